// Where the text lines of a captured chat frame are: glyphs told from the background and from the
// world behind a translucent chat box, then grouped into lines.
#include "chatreader/ocr.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace chatreader {

namespace {

// Lit means this much above the local background, and at least kMinLevel.
constexpr int kAboveLocal = 40;
constexpr int kMinLevel = 60;
// The local background: the median over about 7 x 7 cells of kCell x kCell pixel means.
constexpr int kCell = 4;
constexpr int kCells = 7;
// A glyph stands out from its background by at least this share of what the frame's text does.
constexpr double kPeakShare = 0.5;
// Letter-sized components in a row that make a dimmer line.
constexpr int kWeakRow = 6;
// A pixel this much brighter than its own shadow, where that is dark and the background light
// enough for a shadow to show, is lit whatever the background's brightness.
constexpr int kRimContrast = 60;
constexpr int kShadowShows = 50;
// A chat box whose background is at least this bright is light; there a colour this far from the
// background's in one channel against another is lit too.
constexpr int kLightBox = 110;
constexpr int kColourContrast = 70;
// A letter is drawn without smoothing when this share (percent) of its pixels, or more, are at
// least kFullColour percent as bright as its brightest.
constexpr int kSharpShare = 85;
constexpr int kFullColour = 88;
// A row or column lit on this share, in percent, of the span from the first to the last lit row
// (or column) is a rule of the chat box: a frame, a border, a scroll bar's edge.
constexpr int kRulePercent = 85;

struct Run {
    int top;
    int bottom;
    int height() const { return bottom - top; }
};

int median_of(std::vector<int> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

int percentile_of(std::vector<int> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
    return v[k];
}

cv::Mat brightest_channel(const cv::Mat& bgr) {
    std::vector<cv::Mat> ch;
    cv::split(bgr, ch);
    cv::Mat level;
    cv::max(ch[0], ch[1], level);
    cv::max(level, ch[2], level);
    return level;
}

// What the text stands on around each pixel: the chat box and what shows through it.
cv::Mat local_background(const cv::Mat& level) {
    // Per channel for a colour image.
    const cv::Size cells((level.cols + kCell - 1) / kCell, (level.rows + kCell - 1) / kCell);
    cv::Mat small, bg;
    cv::resize(level, small, cells, 0, 0, cv::INTER_AREA);
    cv::medianBlur(small, small, kCells);
    cv::resize(small, bg, level.size(), 0, 0, cv::INTER_LINEAR);
    return bg;
}

std::vector<int> lit_per_row(const cv::Mat& mask) {
    cv::Mat sum;
    cv::reduce(mask, sum, 1, cv::REDUCE_SUM, CV_32S);
    std::vector<int> n(size_t(mask.rows));
    for (int r = 0; r < mask.rows; ++r)
        n[size_t(r)] = sum.at<int>(r, 0) / 255;
    return n;
}

// Stretches of rows with at least `min_pixels` lit pixels; stretches `gap` rows apart or closer are one.
QList<Run> row_runs(const std::vector<int>& row_count, int min_pixels = 1, int gap = 1) {
    QList<Run> runs;
    const int rows = int(row_count.size());
    for (int r = 0; r < rows;) {
        if (row_count[size_t(r)] < min_pixels) {
            ++r;
            continue;
        }
        int e = r;
        while (e < rows && row_count[size_t(e)] >= min_pixels)
            ++e;
        if (!runs.isEmpty() && r - runs.last().bottom <= gap)
            runs.last().bottom = e;
        else
            runs.append({r, e});
        r = e;
    }
    return runs;
}

// The lit pixels of rows and columns lit without a break on nearly their whole span. Columns count
// only where that span holds two lines of text or more, so that a tall glyph of a region cut to one
// line stays text.
cv::Mat find_rules(const cv::Mat& mask) {
    cv::Mat rules = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::Mat col_sum;
    cv::reduce(mask, col_sum, 0, cv::REDUCE_SUM, CV_32S);
    const std::vector<int> row_lit = lit_per_row(mask);
    std::vector<int> col_lit(size_t(mask.cols));
    for (int c = 0; c < mask.cols; ++c)
        col_lit[size_t(c)] = col_sum.at<int>(0, c) / 255;
    const auto span = [](const std::vector<int>& lit) {
        const auto first = std::find_if(lit.begin(), lit.end(), [](int n) { return n > 0; });
        if (first == lit.end()) return 0;
        const auto last = std::find_if(lit.rbegin(), lit.rend(), [](int n) { return n > 0; });
        return int(lit.rend() - last) - int(first - lit.begin());
    };
    const int row_span = span(row_lit), col_span = span(col_lit);
    if (row_span == 0) return rules;

    // A rule is lit without a break, or across the whole frame; a row of text, however dense
    // (blurred small letters run together), breaks between its words.
    std::vector<int> row_run(size_t(mask.rows), 0), col_run(size_t(mask.cols), 0),
        col_now(size_t(mask.cols), 0);
    for (int r = 0; r < mask.rows; ++r) {
        const uchar* p = mask.ptr<uchar>(r);
        for (int c = 0, now = 0; c < mask.cols; ++c) {
            now = p[c] ? now + 1 : 0;
            row_run[size_t(r)] = std::max(row_run[size_t(r)], now);
            col_now[size_t(c)] = p[c] ? col_now[size_t(c)] + 1 : 0;
            col_run[size_t(c)] = std::max(col_run[size_t(c)], col_now[size_t(c)]);
        }
    }
    std::vector<int> rest = row_lit;
    for (int r = 0; r < mask.rows; ++r)
        if (row_lit[size_t(r)] * 100 >= col_span * kRulePercent &&
            (row_run[size_t(r)] * 100 >= col_span * kRulePercent ||
             row_lit[size_t(r)] * 100 >= mask.cols * kRulePercent)) {
            mask.row(r).copyTo(rules.row(r));
            rest[size_t(r)] = 0;
        }
    QList<int> cols;
    for (int c = 0; c < mask.cols; ++c)
        if (col_lit[size_t(c)] * 100 >= row_span * kRulePercent &&
            (col_run[size_t(c)] * 100 >= row_span * kRulePercent ||
             col_lit[size_t(c)] * 100 >= mask.rows * kRulePercent))
            cols.append(c);
    if (cols.isEmpty()) return rules;
    for (int r = 0; r < mask.rows; ++r) {
        if (rest[size_t(r)] == 0) continue;
        const uchar* p = mask.ptr<uchar>(r);
        for (int c : cols)
            if (p[c]) --rest[size_t(r)];
    }
    // The span must hold two lines or more; a line is taken to be at least 8 rows.
    const QList<Run> runs = row_runs(rest, 1, 2);
    std::vector<int> heights;
    for (const Run& r : runs)
        if (r.height() >= 8) heights.push_back(r.height());
    const int typical = std::max(8, median_of(heights));
    if (!runs.isEmpty() && row_span < 2 * typical) return rules;
    for (int c : cols)
        mask.col(c).copyTo(rules.col(c));
    return rules;
}

// Vertical strokes longer than `limit` (taller than any glyph: a scroll bar's thumb, part of a
// frame) move from the mask to the rules; true when there was one.
bool move_long_strokes(cv::Mat& mask, cv::Mat& rules, int limit) {
    std::vector<int> run(size_t(mask.cols), 0);
    bool found = false;
    const auto end_run = [&](int c, int end) {
        const int len = run[size_t(c)];
        run[size_t(c)] = 0;
        if (len <= limit) return;
        for (int y = end - len; y < end; ++y) {
            mask.at<uchar>(y, c) = 0;
            rules.at<uchar>(y, c) = 255;
        }
        found = true;
    };
    for (int r = 0; r < mask.rows; ++r) {
        const uchar* p = mask.ptr<uchar>(r);
        for (int c = 0; c < mask.cols; ++c) {
            if (p[c])
                ++run[size_t(c)];
            else if (run[size_t(c)])
                end_run(c, r);
        }
    }
    for (int c = 0; c < mask.cols; ++c)
        if (run[size_t(c)]) end_run(c, mask.rows);
    return found;
}

// The rules leave the mask, and so do the lit pixels right beside them.
void take_rules(cv::Mat& mask, const cv::Mat& rules) {
    cv::Mat grown;
    cv::dilate(rules, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    mask.setTo(0, grown);
}

struct Component {
    int left, top, width, height, area;
    int peak; // how far its brightest pixel stands above what it stands on
};

// What the pixels of one frame are measured against.
struct Levels {
    cv::Mat level; // brightest channel
    cv::Mat bg;    // the local background: the chat box and what shows through it
    cv::Mat base;  // what a pixel stands out from: the background, or its darker shadow
};

// The connected lit regions with their brightest contrast; index 0 is the background.
std::vector<Component> components(const cv::Mat& mask, const Levels& lv, cv::Mat& labels) {
    cv::Mat stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<Component> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = {stats.at<int>(i, cv::CC_STAT_LEFT),  stats.at<int>(i, cv::CC_STAT_TOP),
                          stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT),
                          stats.at<int>(i, cv::CC_STAT_AREA),  0};
    for (int r = 0; r < mask.rows; ++r) {
        const int* l = labels.ptr<int>(r);
        const uchar* v = lv.level.ptr<uchar>(r);
        const uchar* b = lv.base.ptr<uchar>(r);
        for (int c = 0; c < mask.cols; ++c)
            if (l[c]) out[size_t(l[c])].peak = std::max(out[size_t(l[c])].peak, int(v[c]) - int(b[c]));
    }
    return out;
}

// Not a speck, nor a stroke of the world lying flat: what letters look like.
bool letter_shaped(const Component& c) {
    return c.height >= 4 && c.width <= 3 * c.height;
}

// The height of the text's capitals: most glyphs are either as high as a small x or as high as a
// capital, so a high percentile of the heights of letter-shaped components gives the capitals.
int cap_height_of(const std::vector<Component>& comps, int min_peak) {
    std::vector<int> heights;
    for (size_t i = 1; i < comps.size(); ++i) {
        const Component& c = comps[i];
        if (letter_shaped(c) && c.peak >= min_peak) heights.push_back(c.height);
    }
    if (heights.size() < 3) return 0;
    return percentile_of(heights, 0.8);
}

// A band of one line is at most this many capitals high: a capital with a descender below, a
// bracket or an accent above. Two lines, however close, are taller.
constexpr int kOneLinePercent = 185;
// Whole letters a piece of a cut band needs to be a line.
constexpr int kLettersOfALine = 3;

// The glyph pixels of each row, and the rows of the letters: glyphs of a letter's size and shape.
struct RowProfile {
    std::vector<int> count;
    std::vector<Run> letters;
    // Letters wholly within the rows.
    int letters_in(int top, int bottom) const {
        return int(std::count_if(letters.begin(), letters.end(),
                                 [&](const Run& l) { return l.top >= top && l.bottom <= bottom; }));
    }
};

// `r` cut at its emptiest rows until no piece is taller than one line can be. A cut leaves at
// least 0.7 capitals on either side and whole letters on both: a piece of descenders or of the
// world's strokes beside a line is no line of its own.
void cut_tall(const Run& r, const RowProfile& rows, int cap, QList<Run>& out) {
    if (r.height() * 100 <= cap * kOneLinePercent) {
        out.append(r);
        return;
    }
    const int lo = r.top + cap * 7 / 10, hi = r.bottom - cap * 7 / 10;
    std::vector<int> candidates;
    for (int y = lo; y <= hi; ++y)
        candidates.push_back(y);
    const int mid = (lo + hi) / 2;
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        const int na = rows.count[size_t(a)], nb = rows.count[size_t(b)];
        return na != nb ? na < nb : std::abs(a - mid) < std::abs(b - mid);
    });
    for (size_t k = 0; k < candidates.size() && k < 4; ++k) {
        const int cut = candidates[k];
        if (rows.letters_in(r.top, cut + 1) < kLettersOfALine ||
            rows.letters_in(cut, r.bottom) < kLettersOfALine)
            continue;
        cut_tall({r.top, cut}, rows, cap, out);
        cut_tall({cut, r.bottom}, rows, cap, out);
        return;
    }
    out.append(r);
}

// Runs of glyph rows made into lines: accents and dots join their line, and runs taller than one
// line are cut at their emptiest rows.
QList<Run> text_lines(const QList<Run>& runs, const RowProfile& rows, int cap) {
    QList<Run> merged;
    const int small = cap / 2, near = std::max(1, cap * 45 / 100);
    for (Run r : runs) {
        if (r.height() >= small) {
            if (!merged.isEmpty() && merged.last().height() < small && r.top - merged.last().bottom <= near)
                r.top = merged.takeLast().top;
            merged.append(r);
            continue;
        }
        if (!merged.isEmpty() && r.top - merged.last().bottom <= near && merged.last().height() >= small) {
            merged.last().bottom = r.bottom;
            continue;
        }
        merged.append(r);
    }
    QList<Run> lines;
    for (const Run& r : merged)
        if (r.height() >= small) cut_tall(r, rows, cap, lines);
    return lines;
}

// A dimmer line (grey chat on a brighter box, thin letters blurred) is a row of letter-sized
// components less bright than the text: taken where at least kWeakRow of them, half as bright as
// the text or more, stand side by side at one height.
void keep_dim_lines(const std::vector<Component>& comps, std::vector<uchar>& keep, int rows, int cap,
                    int min_peak, const std::function<bool(const Component&)>& glyph_sized) {
    std::vector<size_t> weak;
    for (size_t i = 1; i < comps.size(); ++i) {
        const Component& c = comps[i];
        if (!keep[i] && glyph_sized(c) && c.height * 3 >= cap && c.peak * 2 >= min_peak) weak.push_back(i);
    }
    std::vector<int> at_row(size_t(rows), 0);
    const auto centre = [&](size_t i) { return comps[i].top + comps[i].height / 2; };
    for (size_t i : weak)
        ++at_row[size_t(centre(i))];
    const int reach = std::max(1, cap * 3 / 10);
    for (size_t i : weak) {
        int n = 0;
        for (int y = std::max(0, centre(i) - reach); y <= std::min(rows - 1, centre(i) + reach); ++y)
            n += at_row[size_t(y)];
        if (n >= kWeakRow) keep[i] = 255;
    }
}

// The mask of the kept components' pixels. A stroke of the world that touches glyphs makes them one
// large component; its text is brighter than the stroke, so its pixels above the middle of the
// component's median and peak contrast are looked at once more on their own.
cv::Mat glyph_mask(const std::vector<Component>& comps, const std::vector<uchar>& keep, const cv::Mat& labels,
                   const Levels& lv, int min_peak, const std::function<bool(const Component&)>& glyph_sized) {
    std::vector<int> recover(comps.size(), 0); // the contrast a pixel of a large component needs
    std::vector<std::vector<int>> contrasts(comps.size());
    bool any_large = false;
    for (size_t i = 1; i < comps.size(); ++i)
        if (!keep[i] && comps[i].peak >= min_peak && !glyph_sized(comps[i])) {
            recover[i] = 1;
            any_large = true;
        }
    const auto each_pixel = [&](const auto& fn) {
        for (int r = 0; r < labels.rows; ++r) {
            const int* l = labels.ptr<int>(r);
            const uchar* v = lv.level.ptr<uchar>(r);
            const uchar* b = lv.base.ptr<uchar>(r);
            for (int c = 0; c < labels.cols; ++c)
                fn(r, c, size_t(l[c]), int(v[c]) - int(b[c]));
        }
    };
    if (any_large) {
        each_pixel([&](int, int, size_t l, int contrast) {
            if (recover[l]) contrasts[l].push_back(contrast);
        });
        for (size_t i = 1; i < comps.size(); ++i)
            if (recover[i])
                recover[i] = std::max(kAboveLocal + 1, (median_of(contrasts[i]) + comps[i].peak) / 2);
    }
    cv::Mat glyphs(labels.size(), CV_8UC1), bright;
    if (any_large) bright = cv::Mat::zeros(labels.size(), CV_8UC1);
    each_pixel([&](int r, int c, size_t l, int contrast) {
        glyphs.at<uchar>(r, c) = keep[l];
        if (recover[l] && contrast >= recover[l]) bright.at<uchar>(r, c) = 255;
    });
    if (!any_large) return glyphs;
    cv::Mat bright_labels;
    const std::vector<Component> parts = components(bright, lv, bright_labels);
    std::vector<uchar> keep_part(parts.size(), 0);
    for (size_t i = 1; i < parts.size(); ++i)
        keep_part[i] = glyph_sized(parts[i]) ? 255 : 0;
    for (int r = 0; r < glyphs.rows; ++r) {
        const int* l = bright_labels.ptr<int>(r);
        uchar* g = glyphs.ptr<uchar>(r);
        for (int c = 0; c < glyphs.cols; ++c)
            g[c] |= keep_part[size_t(l[c])];
    }
    return glyphs;
}

// The runs of glyph columns of the line in rows `r`: glyphs closer than `gap` are one run, and specks
// far from any text are left out. A line of broken letters (a blurred or crossed line) is all
// specks: then they make one run.
QList<std::pair<int, int>> glyph_runs(const Run& r, const cv::Mat& glyphs, int gap) {
    const int h = r.height();
    cv::Mat cols;
    cv::reduce(glyphs.rowRange(r.top, r.bottom), cols, 0, cv::REDUCE_MAX, CV_8U);
    QList<std::pair<int, int>> segs;
    const uchar* p = cols.ptr<uchar>(0);
    for (int c = 0; c < cols.cols;) {
        if (!p[c]) {
            ++c;
            continue;
        }
        int e = c;
        while (e < cols.cols && p[e])
            ++e;
        if (!segs.isEmpty() && c - segs.last().second <= gap)
            segs.last().second = e;
        else
            segs.append({c, e});
        c = e;
    }
    QList<std::pair<int, int>> runs;
    for (const auto& seg : segs)
        if (seg.second - seg.first >= std::max(3, h / 2) || segs.size() == 1) runs.append(seg);
    if (runs.isEmpty() && segs.size() >= 3) runs.append({segs.first().first, segs.last().second});
    return runs;
}

// The band of the line in rows `r` over the columns left..right of its text, with a margin.
TextBand band_of(const Run& r, int left, int right, const cv::Mat& glyphs, const cv::Mat& mask) {
    const int h = r.height();
    const int vpad = std::max(2, h / 4), hpad = std::max(3, h / 2);
    TextBand band{std::max(0, r.top - vpad), std::min(glyphs.rows, r.bottom + vpad), std::max(0, left - hpad),
                  std::min(glyphs.cols, right + hpad)};
    band.text_left = left;
    band.text_right = right;
    band.text_top = r.top;
    band.text_bottom = r.bottom;
    const cv::Rect area(band.left, band.top, band.right - band.left, band.bottom - band.top);
    const int glyph_pixels = cv::countNonZero(glyphs(area));
    const int lit = cv::countNonZero(mask(area));
    band.clutter = glyph_pixels ? (lit - glyph_pixels) * 100 / glyph_pixels : 0;
    return band;
}

// Whether the letters are drawn without smoothing: then nearly all pixels of a letter have its full
// colour, where a smoothed letter's edges fade. Judged on the median letter.
bool drawn_sharp(const std::vector<Component>& comps, const std::vector<uchar>& keep, const cv::Mat& labels,
                 const cv::Mat& level, int cap) {
    std::vector<int> brightest(comps.size(), 0), full(comps.size(), 0);
    const auto letter = [&](size_t i) {
        return keep[i] && letter_shaped(comps[i]) && comps[i].height * 2 >= cap;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 0; r < labels.rows; ++r) {
            const int* l = labels.ptr<int>(r);
            const uchar* v = level.ptr<uchar>(r);
            for (int c = 0; c < labels.cols; ++c) {
                const size_t i = size_t(l[c]);
                if (!i || !letter(i)) continue;
                if (pass == 0)
                    brightest[i] = std::max(brightest[i], int(v[c]));
                else if (v[c] * 100 >= brightest[i] * kFullColour)
                    ++full[i];
            }
        }
    std::vector<int> shares;
    for (size_t i = 1; i < comps.size(); ++i)
        if (letter(i)) shares.push_back(full[i] * 100 / std::max(1, comps[i].area));
    return !shares.empty() && median_of(shares) >= kSharpShare;
}

// The usual gap between words of the frame's lines: the median of the gaps between their glyph
// columns that are wider than a fifth of a capital (letters touch or nearly so) and narrower than
// three capitals.
int word_gap(const QList<Run>& lines, const cv::Mat& glyphs, int cap) {
    std::vector<int> gaps;
    for (const Run& r : lines) {
        cv::Mat cols;
        cv::reduce(glyphs.rowRange(r.top, r.bottom), cols, 0, cv::REDUCE_MAX, CV_8U);
        const uchar* p = cols.ptr<uchar>(0);
        int last = -1;
        for (int c = 0; c < cols.cols; ++c) {
            if (!p[c]) continue;
            const int gap = last < 0 ? 0 : c - last - 1;
            if (gap * 5 > cap && gap < 3 * cap) gaps.push_back(gap);
            last = c;
        }
    }
    return median_of(gaps);
}

// The rows of a line's text within its own columns: an object of the world beside the line (a name
// plate, a character, a tree) made the line's rows reach above or below its text. Of the stretches of
// rows with glyphs in those columns (accents joined to their letters), the one with the most glyph
// pixels.
Run own_rows(const Run& r, int left, int right, const cv::Mat& glyphs, int cap) {
    if (right <= left || r.height() <= 0) return r;
    cv::Mat sums;
    cv::reduce(glyphs(cv::Range(r.top, r.bottom), cv::Range(left, right)), sums, 1, cv::REDUCE_SUM, CV_32S);
    std::vector<int> count(size_t(r.height()));
    for (int y = 0; y < r.height(); ++y)
        count[size_t(y)] = sums.at<int>(y, 0) / 255;
    const QList<Run> runs = row_runs(count, 1, std::max(1, cap * 45 / 100));
    long best_sum = -1;
    Run best = r;
    for (const Run& run : runs) {
        long sum = 0;
        for (int y = run.top; y < run.bottom; ++y)
            sum += count[size_t(y)];
        if (sum > best_sum) {
            best_sum = sum;
            best = {r.top + run.top, r.top + run.bottom};
        }
    }
    return best;
}

// The right end of a line's text without a name plate of the world read on at its end: a chat line
// is written in one colour, a plate over the scene beside it in its own and in a smaller font. The
// glyphs at the line's end of a colour far from the line's (the median of its glyphs') and no
// taller than its capitals are no part of it, while they are two or more and fewer than half of
// its glyphs. Glyphs are measured whole: a plate may reach into the line's rows with a part of its
// letters only. `plate_start` receives the column where the plate starts, where there is one.
int without_plate_at_end(const Run& r, int left, int right, const cv::Mat& glyphs, const cv::Mat& bgr,
                         int cap, int* plate_start) {
    if (right - left <= 0 || r.height() <= 0) return right;
    const int top = std::max(0, r.top - cap), bottom = std::min(glyphs.rows, r.bottom + cap);
    const cv::Rect window(left, top, right - left, bottom - top);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(glyphs(window), labels, stats, centroids, 8, CV_32S);
    // The glyphs that reach into the line's rows, with their mean colour.
    std::vector<uchar> in(size_t(n), 0);
    for (int y = r.top - top; y < r.bottom - top; ++y) {
        const int* l = labels.ptr<int>(y);
        for (int c = 0; c < labels.cols; ++c)
            in[size_t(l[c])] = 1;
    }
    in[0] = 0;
    std::vector<std::array<long, 4>> sums(size_t(n), {0, 0, 0, 0});
    for (int y = 0; y < labels.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(top + y) + left;
        for (int c = 0; c < labels.cols; ++c)
            if (in[size_t(l[c])]) {
                auto& s = sums[size_t(l[c])];
                for (int k = 0; k < 3; ++k)
                    s[size_t(k)] += p[c][k];
                ++s[3];
            }
    }
    std::vector<int> ids;
    std::array<std::vector<int>, 3> channels;
    for (int i = 1; i < n; ++i)
        if (in[size_t(i)]) {
            ids.push_back(i);
            for (size_t k = 0; k < 3; ++k)
                channels[k].push_back(int(sums[size_t(i)][k] / sums[size_t(i)][3]));
        }
    if (ids.size() < 4) return right;
    const int line_colour[3] = {median_of(channels[0]), median_of(channels[1]), median_of(channels[2])};
    const auto far_in_colour = [&](int i) {
        const auto& s = sums[size_t(i)];
        for (size_t k = 0; k < 3; ++k)
            if (std::abs(int(s[k] / s[3]) - line_colour[k]) >= kColourContrast) return true;
        return false;
    };
    const auto right_of = [&](int i) {
        return stats.at<int>(i, cv::CC_STAT_LEFT) + stats.at<int>(i, cv::CC_STAT_WIDTH);
    };
    std::sort(ids.begin(), ids.end(), [&](int a, int b) { return right_of(a) > right_of(b); });
    size_t plate = 0;
    while (plate < ids.size() && far_in_colour(ids[plate]) &&
           stats.at<int>(ids[plate], cv::CC_STAT_HEIGHT) <= cap)
        ++plate;
    if (plate < 2 || plate * 2 > ids.size()) return right;
    // The line ends where the plate starts, or with the rightmost of its own glyphs where that
    // reaches past the plate's first.
    int end = right - left;
    for (size_t k = 0; k < plate; ++k)
        end = std::min(end, stats.at<int>(ids[k], cv::CC_STAT_LEFT));
    if (plate_start) *plate_start = left + end;
    return left + std::max(end, right_of(ids[plate]));
}

// The bands of the lines: each over its text's own run of glyphs. The chat's lines start at one
// margin; a run far from the text of its line (a name plate of the world beside a short line, a
// glow at the box's edge) is no part of it. The run a line keeps is the one that starts nearest the
// margin, where one starts within two capitals of it, else its widest.
QList<TextBand> line_bands(const QList<Run>& lines, const cv::Mat& glyphs, const cv::Mat& mask,
                           const cv::Mat& bgr, int cap, int& margin) {
    // Glyphs a capital and a half apart are one run; wider word gaps (those of a monospaced bitmap
    // font) widen it to two and a half of the frame's word gaps.
    const int gap = std::max(cap * 3 / 2, word_gap(lines, glyphs, cap) * 5 / 2);
    QList<QList<std::pair<int, int>>> runs;
    std::vector<int> firsts;
    for (const Run& r : lines) {
        runs.append(glyph_runs(r, glyphs, gap));
        if (!runs.last().isEmpty()) firsts.push_back(runs.last().first().first);
    }
    margin = firsts.empty() ? 0 : percentile_of(firsts, 0.5);
    QList<TextBand> bands;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QList<std::pair<int, int>>& line = runs.at(i);
        if (line.isEmpty()) continue;
        const std::pair<int, int>* kept = nullptr;
        for (const auto& run : line)
            if (std::abs(run.first - margin) <= 2 * cap &&
                (!kept || std::abs(run.first - margin) < std::abs(kept->first - margin)))
                kept = &run;
        if (!kept)
            for (const auto& run : line)
                if (!kept || run.second - run.first > kept->second - kept->first) kept = &run;
        // No line starts left of the margin: what lies there is the world beside the chat box.
        int left = kept->first;
        if (left < margin - cap / 2) {
            cv::Mat cols;
            cv::reduce(glyphs(cv::Range(lines.at(i).top, lines.at(i).bottom),
                              cv::Range(margin - cap / 2, kept->second)),
                       cols, 0, cv::REDUCE_MAX, CV_8U);
            const uchar* p = cols.ptr<uchar>(0);
            int c = 0;
            while (c < cols.cols && !p[c])
                ++c;
            if (c < cols.cols) left = margin - cap / 2 + c;
        }
        // A short run far right of the margin in rows of its own is the world's text (a name plate
        // above a character), not a line of the chat: a chat line starts at the margin.
        if (left - margin > 4 * cap && kept->second - left < 12 * cap) continue;
        const Run rows = own_rows(lines.at(i), left, kept->second, glyphs, cap);
        int plate = glyphs.cols;
        const int right = without_plate_at_end(rows, left, kept->second, glyphs, bgr, cap, &plate);
        TextBand band = band_of(rows, left, right, glyphs, mask);
        // The band's margin shows none of the plate.
        band.right = std::min(band.right, std::max(right, plate));
        band.indent = left - margin;
        bands.append(band);
    }
    return bands;
}

} // namespace

TextLayout find_text_layout(const cv::Mat& bgr) {
    TextLayout layout;
    if (bgr.empty() || bgr.depth() != CV_8U || bgr.channels() < 3) return layout;
    Levels lv;
    lv.level = brightest_channel(bgr);
    lv.bg = local_background(lv.level);
    // Each pixel's neighbour below and right of it: a text's shadow where it has one.
    cv::Mat shadow(lv.level.size(), CV_8UC1, cv::Scalar(255));
    lv.level(cv::Rect(1, 1, lv.level.cols - 1, lv.level.rows - 1))
        .copyTo(shadow(cv::Rect(0, 0, lv.level.cols - 1, lv.level.rows - 1)));
    // On a light box the text may be no brighter than the box: there it stands out from its shadow.
    lv.base = lv.bg.clone();
    cv::Mat to_shadow;
    cv::min(lv.bg, shadow, to_shadow);
    to_shadow.copyTo(lv.base, lv.bg >= kLightBox);
    // Lit: well above the local background, or, where the box is light enough for a shadow to show,
    // well above its own dark shadow.
    cv::Mat above, mask;
    cv::add(lv.bg, cv::Scalar(kAboveLocal), above);
    mask = lv.level >= cv::max(above, cv::Scalar(kMinLevel));
    cv::Mat rim_limit, scaled_shadow, scaled_bg;
    cv::add(shadow, cv::Scalar(kRimContrast), rim_limit);
    shadow.convertTo(scaled_shadow, CV_16U, 5);
    lv.bg.convertTo(scaled_bg, CV_16U, 3);
    mask |= (lv.level >= cv::max(rim_limit, cv::Scalar(kMinLevel))) & (scaled_shadow <= scaled_bg) &
            (lv.bg >= kShadowShows);
    // On a light box the text differs from the world behind in colour more than in brightness: lit
    // is also a colour far from the local background's that is not darker in every channel (as a
    // shadow or a dark object is).
    const cv::Mat light = lv.bg >= kLightBox;
    if (cv::countNonZero(light) > 0) {
        layout.colour_bg = colour_background(bgr);
        cv::Mat diff;
        cv::subtract(bgr, layout.colour_bg, diff, cv::noArray(), CV_16S);
        std::vector<cv::Mat> d;
        cv::split(diff, d);
        cv::Mat hi = cv::max(cv::max(d[0], d[1]), d[2]), lo = cv::min(cv::min(d[0], d[1]), d[2]);
        cv::Mat spread = hi - lo;
        mask |= light & (spread >= kColourContrast) & (hi >= -kColourContrast / 2) & (lv.level >= kMinLevel);
    }

    // Rules would join every row into one line and widen every band: they are no text.
    cv::Mat rules = find_rules(mask);
    if (cv::countNonZero(rules) > 0) take_rules(mask, rules);

    cv::Mat labels;
    std::vector<Component> comps = components(mask, lv, labels);
    if (comps.size() <= 1) return layout;
    // How far the frame's text stands out: the contrast of most letter-shaped components.
    std::vector<int> peaks;
    for (size_t i = 1; i < comps.size(); ++i)
        if (letter_shaped(comps[i])) peaks.push_back(comps[i].peak);
    const int min_peak = int(kPeakShare * percentile_of(peaks, 0.75));
    int cap = cap_height_of(comps, min_peak);
    if (cap == 0) return layout;

    // Long vertical strokes are frame lines, not glyphs.
    if (move_long_strokes(mask, rules, 3 * cap)) {
        take_rules(mask, rules);
        comps = components(mask, lv, labels);
        cap = cap_height_of(comps, min_peak);
        if (cap == 0) return layout;
    }
    if (cv::countNonZero(rules) > 0) layout.rules = rules;

    // Glyphs: not taller than a tall letter, not wider than a few letters run together, as bright
    // as the text.
    const std::function<bool(const Component&)> glyph_sized = [cap](const Component& c) {
        return c.height <= cap * 16 / 10 && c.width <= 6 * cap;
    };
    std::vector<uchar> keep(comps.size(), 0);
    for (size_t i = 1; i < comps.size(); ++i)
        keep[i] = glyph_sized(comps[i]) && comps[i].peak >= min_peak ? 255 : 0;
    keep_dim_lines(comps, keep, mask.rows, cap, min_peak, glyph_sized);
    layout.glyphs = glyph_mask(comps, keep, labels, lv, min_peak, glyph_sized);

    RowProfile profile;
    profile.count = lit_per_row(layout.glyphs);
    for (size_t i = 1; i < comps.size(); ++i) {
        const Component& c = comps[i];
        if (keep[i] && c.height * 2 >= cap && c.height * 10 <= cap * 13 && c.width * 2 <= cap * 3)
            profile.letters.push_back({c.top, c.top + c.height});
    }
    layout.sharp = drawn_sharp(comps, keep, labels, lv.level, cap);
    layout.bands = line_bands(text_lines(row_runs(profile.count), profile, cap), layout.glyphs, mask, bgr,
                              cap, layout.margin);
    layout.cap_height = layout.bands.isEmpty() ? 0 : cap;
    return layout;
}

cv::Mat colour_background(const cv::Mat& bgr) {
    return local_background(bgr);
}

QList<TextBand> find_text_bands(const cv::Mat& bgr, cv::Mat* rules) {
    TextLayout layout = find_text_layout(bgr);
    if (rules) *rules = layout.rules;
    return layout.bands;
}

} // namespace chatreader
