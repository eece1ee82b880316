// From an engine's answer to OcrLine records; the drop-colour test; the search for text bands.
#include "chatreader/ocr.h"

#include "core/text.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace chatreader {

QStringList english_languages_first(const QStringList& tags) {
    QStringList us, rest;
    for (const QString& tag : tags) {
        const QString low = core::lower(tag);
        if (!low.startsWith(u"en"_s)) continue;
        (low == u"en-us"_s ? us : rest).append(tag);
    }
    return us + rest;
}

std::unique_ptr<OcrEngine> choose_ocr_engine(OcrPlatform& platform) {
    std::unique_ptr<OcrEngine> engine;
    try {
        for (const QString& tag : english_languages_first(platform.available_recognizer_languages())) {
            engine = platform.try_create_from_language(tag);
            if (engine) break;
        }
    } catch (const std::exception&) {
        engine.reset();
    }
    if (!engine) {
        try {
            engine = platform.try_create_from_user_profile_languages();
        } catch (const std::exception&) {
            engine.reset();
        }
    }
    return engine;
}

cv::Mat line_crop(const cv::Mat& frame, double left, double top, double right, double bottom) {
    auto trunc = [](double v) {
        if (!std::isfinite(v)) return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
        return int(std::clamp(std::trunc(v), double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    const int x1 = std::max(0, trunc(left));
    const int y1 = std::max(0, trunc(top));
    const int x2 = std::min(frame.cols, trunc(right));
    const int y2 = std::min(frame.rows, trunc(bottom));
    if (x2 <= x1 || y2 <= y1) return cv::Mat();
    return frame(cv::Range(y1, y2), cv::Range(x1, x2));
}

bool is_drop_color(const cv::Mat& crop, int min_pixels) {
    if (crop.empty() || crop.rows == 0 || crop.cols == 0 || crop.channels() == 0) return true;
    if (crop.depth() != CV_8U || crop.channels() < 3) return true;
    const int ch = crop.channels();
    int total = 0;
    for (int r = 0; r < crop.rows; ++r) {
        const uchar* p = crop.ptr<uchar>(r);
        for (int c = 0; c < crop.cols; ++c, p += ch) {
            const int b = p[0], g = p[1], rr = p[2];
            const bool blue = b >= 70 && b - rr >= 8 && b - g >= 8;
            const bool cyan = b >= 115 && g >= 115 && b - rr >= 15;
            const bool yellow = rr >= 125 && g >= 100 && rr - b >= 22;
            const bool green = g >= 125 && g - rr >= 16 && g - b >= 16;
            const bool white = rr >= 175 && g >= 175 && b >= 175;
            if (blue || cyan || yellow || green || white) {
                if (++total >= min_pixels) return true;
            }
        }
    }
    return total >= min_pixels;
}

QList<OcrLine> build_ocr_lines(const QList<OcrEngineLine>& lines, const cv::Mat& frame, bool color_filter) {
    QList<OcrLine> out;
    // A light frame line through a line's words is no drop colour: its pixels and their ringing
    // neighbours are left out of the colour test. Found once, at the first line that needs it.
    std::optional<cv::Mat> rules;
    for (const OcrEngineLine& line : lines) {
        const QString text = core::strip(line.text);
        if (!(line.score >= kMinLineScore)) continue;
        if (core::code_points(text) < 3) continue;
        OcrLine ocr;
        ocr.text = text;
        ocr.y = line.words.isEmpty() ? 0.0 : line.words.first().top();
        if (color_filter && !line.words.isEmpty()) {
            double min_x = line.words.first().left(), min_y = line.words.first().top();
            double max_x = line.words.first().right(), max_y = line.words.first().bottom();
            for (const QRectF& w : line.words) {
                min_x = std::min(min_x, w.left());
                min_y = std::min(min_y, w.top());
                max_x = std::max(max_x, w.left() + w.width());
                max_y = std::max(max_y, w.top() + w.height());
            }
            if (!rules) {
                rules.emplace();
                find_text_bands(frame, &*rules);
                if (!rules->empty()) cv::dilate(*rules, *rules, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
            }
            cv::Mat crop = line_crop(frame, min_x, min_y, max_x, max_y);
            if (!rules->empty() && !crop.empty()) {
                crop = crop.clone();
                crop.setTo(cv::Scalar::all(0), line_crop(*rules, min_x, min_y, max_x, max_y));
            }
            ocr.color_ok = is_drop_color(crop);
        }
        out.append(ocr);
    }
    return out;
}

namespace {

// Rows of at least this many bright pixels belong to text.
constexpr int kRowMinPixels = 3;
// Bright means this much above the image's median of the brightest channel, and at least kMinLevel.
constexpr int kAboveBackground = 45;
constexpr int kMinLevel = 70;
// A row or column lit on this share, in percent, of the span from the first to the last lit row
// (or column) is a rule of the chat box: a frame, a border, a scroll bar's edge.
constexpr int kRulePercent = 85;

struct Run {
    int top;
    int bottom;
};

int median_height(const QList<Run>& runs) {
    QList<int> h;
    for (const Run& r : runs)
        h.append(r.bottom - r.top);
    std::sort(h.begin(), h.end());
    return h.isEmpty() ? 0 : h.at(h.size() / 2);
}

std::vector<int> lit_per_row(const cv::Mat& mask) {
    std::vector<int> n(size_t(mask.rows));
    for (int r = 0; r < mask.rows; ++r)
        n[size_t(r)] = cv::countNonZero(mask.row(r));
    return n;
}

// Stretches of text rows; stretches a row or two apart are one.
QList<Run> row_runs(const std::vector<int>& row_count) {
    QList<Run> runs;
    const int rows = int(row_count.size());
    for (int r = 0; r < rows;) {
        if (row_count[size_t(r)] < kRowMinPixels) {
            ++r;
            continue;
        }
        int e = r;
        while (e < rows && row_count[size_t(e)] >= kRowMinPixels)
            ++e;
        if (!runs.isEmpty() && r - runs.last().bottom <= 2)
            runs.last().bottom = e;
        else
            runs.append({r, e});
        r = e;
    }
    return runs;
}

// Line height from the runs that look like whole lines.
int typical_height(const QList<Run>& runs) {
    QList<Run> tall;
    for (const Run& r : runs)
        if (r.bottom - r.top >= 8) tall.append(r);
    return std::max(8, median_height(tall.isEmpty() ? runs : tall));
}

// The lit pixels of rows and columns lit on nearly their whole span. Columns count only where that
// span holds two lines of text or more, so that a tall glyph of a region cut to one line stays text.
cv::Mat find_rules(const cv::Mat& mask) {
    cv::Mat rules = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::Mat row_sum, col_sum;
    cv::reduce(mask, row_sum, 1, cv::REDUCE_SUM, CV_32S);
    cv::reduce(mask, col_sum, 0, cv::REDUCE_SUM, CV_32S);
    std::vector<int> row_lit(size_t(mask.rows)), col_lit(size_t(mask.cols));
    for (int r = 0; r < mask.rows; ++r)
        row_lit[size_t(r)] = row_sum.at<int>(r, 0) / 255;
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

    std::vector<int> rest = row_lit;
    for (int r = 0; r < mask.rows; ++r)
        if (row_lit[size_t(r)] * 100 >= col_span * kRulePercent) {
            mask.row(r).copyTo(rules.row(r));
            rest[size_t(r)] = 0;
        }
    QList<int> cols;
    for (int c = 0; c < mask.cols; ++c)
        if (col_lit[size_t(c)] * 100 >= row_span * kRulePercent) cols.append(c);
    if (cols.isEmpty()) return rules;
    for (int r = 0; r < mask.rows; ++r) {
        if (rest[size_t(r)] == 0) continue;
        const uchar* p = mask.ptr<uchar>(r);
        for (int c : cols)
            if (p[c]) --rest[size_t(r)];
    }
    const QList<Run> runs = row_runs(rest);
    if (!runs.isEmpty() && row_span < 2 * typical_height(runs)) return rules;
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

// The rules leave the mask, and so do the lit pixels within 2 pixels of them: the sharpened image
// rings beside a line.
void take_rules(cv::Mat& mask, const cv::Mat& rules) {
    cv::Mat grown;
    cv::dilate(rules, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    mask.setTo(0, grown);
}

} // namespace

QList<TextBand> find_text_bands(const cv::Mat& bgr, cv::Mat* rules_out) {
    QList<TextBand> bands;
    if (rules_out) rules_out->release();
    if (bgr.empty() || bgr.depth() != CV_8U || bgr.channels() < 3) return bands;

    cv::Mat level(bgr.rows, bgr.cols, CV_8UC1);
    const int ch = bgr.channels();
    int hist[256] = {};
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        uchar* o = level.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += ch) {
            o[c] = std::max({p[0], p[1], p[2]});
            ++hist[o[c]];
        }
    }
    const long half = long(bgr.rows) * bgr.cols / 2;
    int median = 0;
    for (long seen = 0; median < 255; ++median) {
        seen += hist[median];
        if (seen > half) break;
    }
    const int threshold = std::max(kMinLevel, median + kAboveBackground);
    cv::Mat mask = level >= threshold;

    // Rules would join every row into one line and widen every band: they are no text.
    cv::Mat rules = find_rules(mask);
    const bool ruled = cv::countNonZero(rules) > 0;
    if (ruled) take_rules(mask, rules);
    std::vector<int> row_count = lit_per_row(mask);
    QList<Run> runs = row_runs(row_count);
    if (runs.isEmpty()) return bands;
    int typical = typical_height(runs);
    if (move_long_strokes(mask, rules, 2 * typical)) {
        take_rules(mask, rules);
        row_count = lit_per_row(mask);
        runs = row_runs(row_count);
        if (runs.isEmpty()) return bands;
        typical = typical_height(runs);
    }
    if (rules_out && (ruled || cv::countNonZero(rules) > 0)) *rules_out = rules;
    // Accents and dots join their line.
    QList<Run> merged;
    for (int i = 0; i < runs.size(); ++i) {
        Run r = runs.at(i);
        if (r.bottom - r.top >= typical * 45 / 100) {
            if (!merged.isEmpty() && merged.last().bottom - merged.last().top < typical * 45 / 100 &&
                r.top - merged.last().bottom <= typical * 35 / 100)
                r.top = merged.takeLast().top;
            merged.append(r);
            continue;
        }
        if (!merged.isEmpty() && r.top - merged.last().bottom <= typical * 35 / 100 &&
            merged.last().bottom - merged.last().top >= typical * 45 / 100) {
            merged.last().bottom = r.bottom;
            continue;
        }
        merged.append(r);
    }

    // Lines that touch each other are cut at the emptiest row near each expected boundary.
    QList<Run> lines;
    for (const Run& r : merged) {
        const int h = r.bottom - r.top;
        if (h < typical * 45 / 100) continue;
        const int pieces = h > typical * 16 / 10 ? int(std::lround(double(h) / typical)) : 1;
        int top = r.top;
        for (int k = 1; k < pieces; ++k) {
            const int expected = r.top + h * k / pieces;
            const int lo = std::max(top + typical / 2, expected - typical / 3);
            const int hi = std::min(r.bottom - typical / 2, expected + typical / 3);
            int cut = expected;
            for (int y = lo; y <= hi; ++y)
                if (row_count[size_t(y)] < row_count[size_t(cut)]) cut = y;
            lines.append({top, cut});
            top = cut;
        }
        lines.append({top, r.bottom});
    }

    for (const Run& r : lines) {
        const int h = r.bottom - r.top;
        cv::Mat cols;
        cv::reduce(mask.rowRange(r.top, r.bottom), cols, 0, cv::REDUCE_MAX, CV_8U);
        // Column segments; specks far from any text are left out.
        QList<std::pair<int, int>> segs;
        for (int c = 0; c < cols.cols;) {
            if (!cols.at<uchar>(0, c)) {
                ++c;
                continue;
            }
            int e = c;
            while (e < cols.cols && cols.at<uchar>(0, e))
                ++e;
            if (!segs.isEmpty() && c - segs.last().second <= h)
                segs.last().second = e;
            else
                segs.append({c, e});
            c = e;
        }
        int left = -1, right = -1;
        for (const auto& [a, b] : segs) {
            if (b - a < std::max(3, h / 4) && segs.size() > 1) continue;
            if (left < 0) left = a;
            right = b;
        }
        if (left < 0) continue;
        const int vpad = std::max(4, h / 4), hpad = std::max(8, h / 2);
        bands.append({std::max(0, r.top - vpad), std::min(bgr.rows, r.bottom + vpad), std::max(0, left - hpad),
                      std::min(bgr.cols, right + hpad)});
    }
    return bands;
}

} // namespace chatreader
