// The images the chat reader's Tesseract engine is given (engine_band.h).
#include "chatreader/engine_band.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace chatreader {

namespace {

// The level below which `percent` percent of the `total` pixels counted in `hist` lie.
int hist_percentile(const int (&hist)[256], long total, int percent) {
    const long want = total * percent / 100;
    int v = 0;
    for (long seen = 0; v < 255; ++v) {
        seen += hist[v];
        if (seen > want) break;
    }
    return v;
}

} // namespace

// The band as Tesseract reads best: dark text on light, the brightest channel as grey, stretched
// against the band's background m (the median of its brightest channel): v' = (v - m) * 255 /
// (255 - m), so that the background is white whatever its brightness. Where the world behind the
// chat box shows through (`clutter`), levels up to kClutterCut of the way from m to the text's
// own level are background too, and the text's level is full black.
constexpr int kClutterMin = 2;
constexpr int kClutterCut = 30; // percent
cv::Mat engine_input(const cv::Mat& band, int clutter) {
    cv::Mat level(band.rows, band.cols, CV_8UC1);
    const int ch = band.channels();
    int hist[256] = {};
    for (int r = 0; r < band.rows; ++r) {
        const uchar* p = band.ptr<uchar>(r);
        uchar* o = level.ptr<uchar>(r);
        for (int c = 0; c < band.cols; ++c, p += ch) {
            o[c] = std::max({p[0], p[1], p[2]});
            ++hist[o[c]];
        }
    }
    const auto percentile = [&](int percent) {
        return hist_percentile(hist, long(band.rows) * band.cols, percent);
    };
    const int m = percentile(50);
    int lo = m, hi = 255;
    if (clutter >= kClutterMin) {
        const int text = percentile(97);
        lo = m + (text - m) * kClutterCut / 100;
        hi = std::max(lo + 1, text);
    }
    uchar lut[256];
    for (int v = 0; v < 256; ++v) {
        const int stretched = v <= lo ? 0 : std::min(255, (v - lo) * 255 / std::max(1, hi - lo));
        lut[v] = uchar(255 - stretched);
    }
    cv::Mat grey;
    cv::LUT(level, cv::Mat(1, 256, CV_8UC1, lut), grey);
    return grey;
}

namespace {

// How much of each pixel of `bgr` is the text's, 0 to 255, where `glyphs` holds its glyphs (on a
// light box, where the world behind it is nearly as bright as the text): glyph pixels wholly; a
// pixel beside a glyph by how far its colour lies from the background's towards the text's (a
// smoothed edge, a blend of both), but not beyond it (the dark shadow behind grey text); a pixel
// up to seven away by how near its colour is to the text's (a stroke of the letter over a tree or a
// character of the world, or a whole letter, where the glyphs were not found).
cv::Mat coverage(const cv::Mat& bgr, const cv::Mat& glyphs) {
    cv::Mat ink(bgr.size(), CV_8UC1, cv::Scalar(0));
    std::array<std::vector<int>, 3> text_channels;
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        const uchar* g = glyphs.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += 3)
            if (g[c])
                for (size_t k = 0; k < 3; ++k)
                    text_channels[k].push_back(p[k]);
    }
    if (text_channels[0].empty()) return ink;
    double text[3];
    for (size_t k = 0; k < 3; ++k) {
        std::vector<int>& v = text_channels[k];
        std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
        text[k] = v[v.size() / 2];
    }
    constexpr double kBeyondText = 1.4; // of the way from the background to the text
    constexpr double kKeyDistance = 50; // of a channel from the text's colour
    const cv::Mat bg = colour_background(bgr);
    cv::Mat beside, near;
    cv::dilate(glyphs, beside, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    // On a light box the glyph mask misses whole letters that stood out too little from the scene;
    // their pixels of the text's own colour are looked for up to seven pixels from the found ones.
    cv::dilate(glyphs, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        const uchar* b = bg.ptr<uchar>(r);
        const uchar* g = glyphs.ptr<uchar>(r);
        const uchar* s = beside.ptr<uchar>(r);
        const uchar* n = near.ptr<uchar>(r);
        uchar* o = ink.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += 3, b += 3) {
            if (!n[c]) continue;
            if (g[c]) {
                o[c] = 255;
                continue;
            }
            double t = 0, far = 0;
            if (s[c]) {
                double along = 0, length = 0;
                for (int k = 0; k < 3; ++k) {
                    const double d = text[k] - b[k];
                    along += (p[k] - b[k]) * d;
                    length += d * d;
                }
                t = length > 0 ? along / length : 0.0;
                if (t > kBeyondText) t = 0;
            }
            for (int k = 0; k < 3; ++k)
                far = std::max(far, std::abs(p[k] - text[k]));
            t = std::max(t, 1.0 - far / kKeyDistance);
            o[c] = uchar(std::clamp(t, 0.0, 1.0) * 255);
        }
    }
    return ink;
}

// The glyphs of `glyphs` (8-connected) that reach the rows top..bottom: a line's own, without the
// letters of the lines above and below that reach into its band's margin.
cv::Mat glyphs_reaching(const cv::Mat& glyphs, int top, int bottom) {
    cv::Mat labels;
    const int n = cv::connectedComponents(glyphs, labels, 8, CV_32S);
    std::vector<uchar> reaches(size_t(n), 0);
    for (int r = std::max(0, top); r < std::min(bottom, labels.rows); ++r) {
        const int* l = labels.ptr<int>(r);
        for (int c = 0; c < labels.cols; ++c)
            reaches[size_t(l[c])] = 255;
    }
    reaches[0] = 0;
    cv::Mat own(glyphs.size(), CV_8UC1);
    for (int r = 0; r < labels.rows; ++r) {
        const int* l = labels.ptr<int>(r);
        uchar* o = own.ptr<uchar>(r);
        for (int c = 0; c < labels.cols; ++c)
            o[c] = reaches[size_t(l[c])];
    }
    return own;
}

// The median and the 97th percentile of a B, G, R image's brightest channel.
std::pair<int, int> levels_of(const cv::Mat& bgr) {
    int hist[256] = {};
    const int ch = bgr.channels();
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += ch)
            ++hist[std::max({p[0], p[1], p[2]})];
    }
    const long total = long(bgr.rows) * bgr.cols;
    return {hist_percentile(hist, total, 50), hist_percentile(hist, total, 97)};
}

} // namespace

// The band as Tesseract reads it best, from the captured pixels round it: the text's glyphs in full
// black on white, their smoothed edges as the band's stretched levels show them (engine_input),
// everything else (the box, the world behind it, the text's shadow) white; then enlarged to the
// input's scale. Without a glyph mask, the band enlarged, sharpened and stretched.
cv::Mat engine_band(const OcrInput& input, const TextBand& b) {
    const cv::Mat& frame = input.frame();
    const double scale = input.scale();
    // Enough of the frame round the band for the cubic kernel and the blur to see past its edges.
    constexpr int kMargin = 3;
    const int fx0 = std::max(0, int(std::floor((b.left - kBorder) / scale)) - kMargin);
    const int fy0 = std::max(0, int(std::floor((b.top - kBorder) / scale)) - kMargin);
    const int fx1 = std::min(frame.cols, int(std::ceil((b.right - kBorder) / scale)) + kMargin);
    const int fy1 = std::min(frame.rows, int(std::ceil((b.bottom - kBorder) / scale)) + kMargin);
    const cv::Rect region(fx0, fy0, fx1 - fx0, fy1 - fy0);
    const cv::Size big_size(int(region.width * scale), int(region.height * scale));
    // The band's place in the enlarged region, which starts at the enhanced frame's pixel of the
    // region's corner.
    const int ox = kBorder + int(std::lround(fx0 * scale)), oy = kBorder + int(std::lround(fy0 * scale));
    const cv::Rect inside = cv::Rect(b.left - ox, b.top - oy, b.right - b.left, b.bottom - b.top) &
                            cv::Rect(cv::Point(), big_size);
    cv::Mat out(b.bottom - b.top, b.right - b.left, CV_8UC1, cv::Scalar(255));
    if (inside.empty()) return out;
    const cv::Rect dst(inside.x - (b.left - ox), inside.y - (b.top - oy), inside.width, inside.height);

    cv::Mat band(out.size(), CV_8UC3, cv::Scalar::all(0));
    if (input.sharp()) {
        // A bitmap font: each pixel enlarged to a square of its own, the squares' corners rounded
        // by a blur of half a pixel, as a smoothed font of that size would draw its strokes.
        cv::Mat big;
        cv::resize(frame(region), big, big_size, 0, 0, cv::INTER_NEAREST);
        cv::GaussianBlur(big, big, cv::Size(0, 0), 0.5 * scale);
        big(inside).copyTo(band(dst));
    } else {
        enlarge_and_sharpen(frame(region), scale)(inside).copyTo(band(dst));
    }
    const cv::Mat& glyphs = input.glyphs();
    const auto [median, text] = levels_of(band);
    if (!glyphs.empty() && glyphs.size() == frame.size() && median * 2 > text) {
        // On a box nearly as light as the text its levels tell little: the glyphs found by their
        // shadow or their colour are the text, their edges as much of it as their colour is. Only
        // the line's own glyphs count: on a light box a neighbour line's letters, which reach into
        // the band's margin, are as dark as its own and would be read into it. (The text's rows are
        // taken back to the frame's pixels; the enhanced band's were rounded outwards.)
        const int text_top = int(std::ceil((b.text_top - kBorder) / scale - 1e-6)) - fy0;
        const int text_bottom = int(std::floor((b.text_bottom - kBorder) / scale + 1e-6)) - fy0;
        const cv::Mat own = b.text_bottom > b.text_top
                                ? glyphs_reaching(glyphs(region), text_top, text_bottom)
                                : glyphs(region);
        cv::Mat big;
        cv::resize(coverage(frame(region), own), big, big_size, 0, 0, cv::INTER_CUBIC);
        cv::Mat(255 - big(inside)).copyTo(out(dst));
    } else {
        out = engine_input(band, b.clutter);
    }
    if (!input.rules().empty()) {
        // The enlargement spreads a rule's light a little to both sides: where the rule's mask,
        // enlarged alike, is a quarter lit or more is blanked.
        constexpr int spread = 64;
        cv::Mat grown;
        cv::resize(input.rules()(region), grown, big_size, 0, 0, cv::INTER_LINEAR);
        out(dst).setTo(255, grown(inside) >= spread);
    }
    return out;
}

// Tesseract's network sees a line 36 pixels high and gives a letter far more steps than it needs:
// text whose capitals the enlargement brought to kTargetCapHeight is read at 70 % of its width, a
// third less work for nearly the same reading; smaller text (the enlargement at its limit) keeps
// more of its width.
double narrowing(double enlarged_cap) {
    return std::clamp(0.7 + (kTargetCapHeight - enlarged_cap) * 0.3 / 6.5, 0.7, 1.0);
}

// The column at the middle of the widest gap between words (a run of columns without ink at least
// a quarter of the band's height wide) in the middle 40 % of the band; 0 without one.
int word_gap_near_middle(const cv::Mat& grey) {
    const int w = grey.cols, min_gap = std::max(4, grey.rows / 4);
    cv::Mat darkest;
    cv::reduce(grey, darkest, 0, cv::REDUCE_MIN, CV_8U);
    const uchar* ink = darkest.ptr<uchar>(0);
    int best = 0, best_len = 0;
    for (int c = w * 3 / 10; c < w * 7 / 10;) {
        if (ink[c] < 160) {
            ++c;
            continue;
        }
        int e = c;
        while (e < w && ink[e] >= 160)
            ++e;
        const int len = e - c, mid = (c + e) / 2;
        if (len >= min_gap &&
            (len > best_len || (len == best_len && std::abs(mid - w / 2) < std::abs(best - w / 2)))) {
            best = mid;
            best_len = len;
        }
        c = e;
    }
    return best;
}

cv::Mat narrowed(const cv::Mat& band, double narrow) {
    if (narrow >= 1.0) return band;
    cv::Mat grey;
    cv::resize(band, grey, cv::Size(std::max(1, int(band.cols * narrow)), band.rows), 0, 0, cv::INTER_AREA);
    return grey;
}

// A number of `band` (its columns left..right, as read at `narrow` of the band's width) as the
// second model reads it: at that width, on white of its own, without a piece of the words beside it.
cv::Mat number_alone(const cv::Mat& band, int left, int right, double narrow) {
    const int l = std::clamp(left - 2, 0, band.cols), r = std::clamp(right + 2, 0, band.cols);
    if (r - l < 2) return cv::Mat();
    cv::Mat alone;
    const int pad = std::max(4, band.rows / 3);
    cv::copyMakeBorder(narrowed(band.colRange(l, r), narrow), alone, 0, 0, pad, pad, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
    return alone;
}

// The same number cut to its own rows (the word's box and a little more) on white: ink of the line
// above or below that reached into the band is left out, and the number is read at its whole
// width.
cv::Mat number_tight(const cv::Mat& band, int left, int right, int top, int bottom) {
    const int l = std::clamp(left - 2, 0, band.cols), r = std::clamp(right + 2, 0, band.cols);
    const int t = std::clamp(top - 3, 0, band.rows), b = std::clamp(bottom + 3, 0, band.rows);
    if (r - l < 3 || b - t < 3) return cv::Mat();
    cv::Mat tight;
    cv::copyMakeBorder(band(cv::Range(t, b), cv::Range(l, r)), tight, 8, 8, 10, 10, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
    return tight;
}

// The very same pixels (a line moved up by the next one over a box that did not change, the same
// frame again, the same line twice): the engine reads them alike, so one reading serves both.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const size_t row = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (!std::equal(a.ptr<uchar>(y), a.ptr<uchar>(y) + row, b.ptr<uchar>(y))) return false;
    return true;
}

OcrEngineLine joined(const OcrEngineLine& left, const OcrEngineLine& right) {
    OcrEngineLine line = left;
    if (right.text.trimmed().isEmpty()) return line;
    // Either piece read once more makes the whole line's second reading.
    if (!line.again.isEmpty() || !right.again.isEmpty()) {
        const bool l = !line.again.isEmpty(), r = !right.again.isEmpty();
        line.again_score = std::min(l ? line.again_score : line.score, r ? right.again_score : right.score);
        line.again = (l ? line.again : line.text).trimmed() + u' ' + (r ? right.again : right.text).trimmed();
    }
    line.text = line.text.trimmed() + u' ' + right.text.trimmed();
    line.score = std::min(line.score, right.score);
    line.words += right.words;
    return line;
}

} // namespace chatreader
