// The shape of a number's digits from their pixels (digit_shapes.h).
#include "chatreader/digit_shapes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>

namespace chatreader {

namespace {

// One piece of a mask: its box and its pixels.
struct Piece {
    cv::Rect box;
    int area = 0;
};

// The pieces of the pixels of `mask` (CV_8U) that equal 255, each filled in place with its number
// (1, 2, ...) and joined across edges only or across corners too (`connectivity` 4 or 8); none
// when there are more than 254. The engine's readers run this side by side: OpenCV's own labelling
// hands an image of a few dozen rows to its thread pool, which costs more than labelling here.
std::vector<Piece> label_pieces(cv::Mat& mask, int connectivity) {
    std::vector<Piece> pieces;
    for (int r = 0; r < mask.rows; ++r)
        for (int c = 0; c < mask.cols; ++c)
            if (mask.at<uchar>(r, c) == 255) {
                if (pieces.size() == 254) return {};
                Piece piece;
                piece.area = cv::floodFill(mask, cv::Point(c, r), cv::Scalar(double(pieces.size() + 1)),
                                           &piece.box, cv::Scalar(0), cv::Scalar(0), connectivity);
                pieces.push_back(piece);
            }
    return pieces;
}

} // namespace

GlyphHoles glyph_holes(const cv::Mat& ink) {
    GlyphHoles out;
    if (ink.empty()) return out;
    cv::Mat background;
    cv::copyMakeBorder(ink == 0, background, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    // Background is joined across edges only: ink that touches at a corner closes a counter.
    cv::floodFill(background, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
    // A counter is a few pixels at least; a speck between blended strokes is none.
    const int least = std::max(3, ink.rows * ink.cols / 40);
    for (const Piece& hole : label_pieces(background, 4)) {
        if (hole.area < least) continue;
        const int top = hole.box.y - 1;
        out.holes.push_back({double(top) / ink.rows, double(top + hole.box.height) / ink.rows});
    }
    // A counter parted by a speck of ink is one counter: only holes one above the other are two
    // (an 8's).
    std::sort(out.holes.begin(), out.holes.end(),
              [](const GlyphHoles::Hole& a, const GlyphHoles::Hole& b) { return a.top < b.top; });
    std::vector<GlyphHoles::Hole> merged;
    for (const GlyphHoles::Hole& h : out.holes)
        if (!merged.empty() && h.top < merged.back().bottom)
            merged.back().bottom = std::max(merged.back().bottom, h.bottom);
        else
            merged.push_back(h);
    out.holes = std::move(merged);
    return out;
}

bool shape_rules_out(QChar digit, const GlyphHoles& holes) {
    const size_t n = holes.holes.size();
    if (n == 0) return false;
    // Where one counter stands tells the round digits apart: a 0's reaches from near the top to
    // near the bottom, a 9's ends about the middle, a 6's starts about the middle; a 4's ends
    // above the bottom fifth. Between these lie margins in which nothing is ruled out.
    const GlyphHoles::Hole& h = holes.holes.front();
    const bool one = n == 1;
    switch (digit.unicode()) {
    case u'0':
        return !one || h.bottom < 0.72 || h.top > 0.25;
    case u'9':
        return !one || h.bottom > 0.8 || h.top > 0.3;
    case u'6':
        return !one || h.top < 0.2 || h.bottom < 0.75;
    case u'8':
        return n > 2 || (h.top < 0.2 && h.bottom > 0.8);
    case u'4':
        return !one || h.bottom > 0.8;
    case u'1':
    case u'2':
    case u'3':
    case u'5':
    case u'7':
        return true;
    default:
        return false;
    }
}

namespace {

// The doubts of digit_shape_doubts with ink taken as the pixels darker than `level`; none where the
// glyphs cannot be matched to the digits. `found` receives the count of pieces of ink.
std::optional<std::vector<bool>> doubts_at(const cv::Mat& grey, const cv::Rect& word,
                                           const std::vector<DigitBox>& digits, int level, size_t* found) {
    std::vector<bool> doubts(digits.size(), false);
    // The word's columns and all rows: the word's box may cut a glyph's top or bottom.
    const cv::Rect area =
        cv::Rect(word.x - 3, 0, word.width + 6, grey.rows) & cv::Rect(0, 0, grey.cols, grey.rows);
    if (area.width < 2) return std::nullopt;
    cv::Mat labels = grey(area) < level;
    const std::vector<Piece> pieces = label_pieces(labels, 8);
    *found = pieces.size();
    const auto box_of = [&](int l) -> const cv::Rect& { return pieces[size_t(l - 1)].box; };
    const int count = int(pieces.size()) + 1;
    // The digits' height: the median of the tall pieces of ink (separators and specks are low).
    int tallest = 0;
    for (const Piece& p : pieces)
        tallest = std::max(tallest, p.box.height);
    std::vector<int> heights, bottoms;
    for (const Piece& p : pieces)
        if (p.box.height * 5 >= tallest * 3) {
            heights.push_back(p.box.height);
            bottoms.push_back(p.box.y + p.box.height);
        }
    if (heights.empty()) return std::nullopt;
    std::nth_element(heights.begin(), heights.begin() + ptrdiff_t(heights.size() / 2), heights.end());
    std::nth_element(bottoms.begin(), bottoms.begin() + ptrdiff_t(bottoms.size() / 2), bottoms.end());
    const int height = heights[heights.size() / 2], bottom = bottoms[bottoms.size() / 2];
    // Below this a counter is a pixel or two and blurs shut or open at random.
    constexpr int kLeastHeight = 14;
    if (height < kLeastHeight) return std::nullopt;
    // The glyphs, left to right: pieces of the digits' height standing on their line. Only where
    // they are as many as the digits read is each glyph the digit read in its place: two digits
    // touching, one broken apart or ink of the line above joined to one leave no shape to judge.
    // Letters glued after the digits ("9,560Coins") start beyond the last digit's box.
    const int end = digits.back().right - area.x;
    std::vector<int> glyphs;
    for (int l = 1; l < count; ++l) {
        const cv::Rect& b = box_of(l);
        if (std::abs(b.height - height) * 8 <= height && std::abs(b.y + b.height - bottom) * 8 <= height &&
            b.x < end)
            glyphs.push_back(l);
    }
    if (glyphs.size() != digits.size()) return std::nullopt;
    std::sort(glyphs.begin(), glyphs.end(), [&](int a, int b) { return box_of(a).x < box_of(b).x; });
    // The count matching by chance (a tall "+" counted, a digit joined to the line above left out)
    // shows in a glyph that stands outside its digit's box, or as wide as high (two glyphs
    // touching).
    for (size_t k = 0; k < digits.size(); ++k) {
        const cv::Rect& b = box_of(glyphs[k]);
        const int centre2 = 2 * (b.x + area.x) + b.width;
        if (centre2 < 2 * (digits[k].left - 2) || centre2 > 2 * (digits[k].right + 2) || b.width >= b.height)
            return std::nullopt;
    }
    for (size_t k = 0; k < digits.size(); ++k)
        doubts[k] = shape_rules_out(digits[k].digit, glyph_holes(labels(box_of(glyphs[k])) == glyphs[k]));
    return doubts;
}

} // namespace

std::vector<bool> digit_shape_doubts(const cv::Mat& grey, const cv::Rect& word,
                                     const std::vector<DigitBox>& digits, bool bitmap) {
    if (digits.empty()) return {};
    size_t pieces = 0;
    if (std::optional<std::vector<bool>> doubts = doubts_at(grey, word, digits, 128, &pieces)) return *doubts;
    // A bitmap font enlarged and smoothed keeps the corners where its strokes meet faint: at
    // mid-grey its glyphs fall apart (more pieces than twice the digits), and they are told at a
    // lighter level. Smoothed text is not: its counters would close there.
    constexpr int kBitmapLevel = 160;
    if (bitmap && pieces > 2 * digits.size())
        if (std::optional<std::vector<bool>> doubts = doubts_at(grey, word, digits, kBitmapLevel, &pieces))
            return *doubts;
    return std::vector<bool>(digits.size(), false);
}

bool any_digit_ruled_out(const cv::Mat& grey, const cv::Rect& word, const std::vector<DigitBox>& digits,
                         bool bitmap) {
    const std::vector<bool> doubts = digit_shape_doubts(grey, word, digits, bitmap);
    return std::find(doubts.begin(), doubts.end(), true) != doubts.end();
}

} // namespace chatreader
