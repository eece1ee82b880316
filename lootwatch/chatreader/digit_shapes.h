#pragma once
// A check of each digit of a number from its own pixels, independent of the engine: the holes of a
// glyph and where they stand tell a 0 from a 9 or a 6, and an 8 from a 3, however sure the engine
// was of the digit it read.
#include <QChar>

#include <opencv2/core.hpp>

#include <vector>

namespace chatreader {

// The enclosed background of one glyph, each hole by the rows it spans as a share of the glyph's
// height (0 at its top, 1 at its bottom).
struct GlyphHoles {
    struct Hole {
        double top = 0;
        double bottom = 0;
    };
    std::vector<Hole> holes;
};

// The holes of the ink (non-zero pixels) of `ink`, one glyph cut to its box; specks of background
// too small to be a digit's counter are left out.
GlyphHoles glyph_holes(const cv::Mat& ink);

// Whether a glyph's holes rule the digit read out: a 0's counter spans its middle, a 9's stands in
// its upper part and a 6's in its lower, an 8 has two, a 1, 2, 3, 5 or 7 none. A glyph whose
// counters closed (bold, blurred) rules nothing out.
bool shape_rules_out(QChar digit, const GlyphHoles& holes);

// One digit of a number as the engine read it, with the columns of its symbol box in the image.
struct DigitBox {
    QChar digit;
    int left = 0;
    int right = 0;
};

// For each digit of a number within `word` of `grey` (dark text on white): whether its glyph rules
// the digit read out. A digit whose glyph cannot be told alone (touching its neighbour or a line
// above, broken apart, not found) is not doubted. `bitmap`: the image is a bitmap font enlarged and
// smoothed, whose glyphs are told at a lighter level where they fall apart at mid-grey.
std::vector<bool> digit_shape_doubts(const cv::Mat& grey, const cv::Rect& word,
                                     const std::vector<DigitBox>& digits, bool bitmap = false);

// Whether the glyph of any digit rules it out: the engine erred on it, however surely its readings
// agree (they err alike on the same pixels).
bool any_digit_ruled_out(const cv::Mat& grey, const cv::Rect& word, const std::vector<DigitBox>& digits,
                         bool bitmap = false);

// The digits of a word read symbol by symbol, each symbol with its `text` and its `box`.
template <typename Symbols> std::vector<DigitBox> digit_boxes(const Symbols& word) {
    std::vector<DigitBox> digits;
    for (const auto& s : word)
        if (s.text.size() == 1 && s.text.at(0).isDigit())
            digits.push_back({s.text.at(0), s.box.x, s.box.x + s.box.width});
    return digits;
}

} // namespace chatreader
