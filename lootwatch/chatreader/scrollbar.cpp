// The chat box's scroll bar thumb in a captured frame.
#include "chatreader/scrollbar.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace chatreader {

namespace {

constexpr int kStrip = 40;
constexpr int kMinWidth = 3;
constexpr int kMaxWidth = 20;
constexpr int kMinLength = 8;

struct Run {
    int top = -1;
    int bottom = -1; // exclusive; top < 0: not one run
};

// The one run of lit rows of a column (gaps of one row closed); none when it has several or none.
Run single_run(const cv::Mat& grey, int col, int threshold) {
    Run run;
    int gap = 0;
    for (int r = 0; r < grey.rows; ++r) {
        const bool lit = grey.at<uchar>(r, col) >= threshold;
        if (lit) {
            if (run.top < 0) {
                run.top = r;
            } else if (gap > 1) {
                return {};
            }
            run.bottom = r + 1;
            gap = 0;
        } else if (run.top >= 0) {
            ++gap;
        }
    }
    return run;
}

std::optional<ScrollThumb> thumb_in(const cv::Mat& grey, int from, int to, bool from_right) {
    // The bar's own level: the median of the strip; lit is clearly lighter.
    std::vector<uchar> values;
    for (int r = 0; r < grey.rows; ++r)
        for (int c = from; c < to; ++c)
            values.push_back(grey.at<uchar>(r, c));
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    const int threshold = std::max(80, int(values[values.size() / 2]) + 35);

    const int rows = grey.rows;
    std::vector<Run> runs(size_t(to - from));
    for (int c = from; c < to; ++c)
        runs[size_t(c - from)] = single_run(grey, c, threshold);
    const auto thumb_like = [&](const Run& r) {
        return r.top >= 0 && r.bottom - r.top >= kMinLength && r.bottom - r.top < rows * 92 / 100;
    };
    const auto track_like = [&](const Run& r) { return r.top >= 0 && r.bottom - r.top >= rows * 92 / 100; };

    // Columns with the same run side by side, nearest to the edge first.
    std::optional<ScrollThumb> found;
    for (int k = 0; k < to - from && !found; ++k) {
        const int c = from_right ? to - 1 - k : from + k;
        const Run& r = runs[size_t(c - from)];
        if (!thumb_like(r)) continue;
        int width = 1;
        while (k + width < to - from) {
            const int n = from_right ? c - width : c + width;
            const Run& next = runs[size_t(n - from)];
            if (!thumb_like(next) || std::abs(next.top - r.top) > 1 || std::abs(next.bottom - r.bottom) > 1)
                break;
            ++width;
        }
        if (width < kMinWidth || width > kMaxWidth) {
            k += width - 1;
            continue;
        }
        ScrollThumb t;
        t.left = from_right ? c - width + 1 : c;
        t.right = t.left + width;
        t.top = r.top;
        t.bottom = r.bottom;
        t.track_top = 0;
        t.track_bottom = rows;
        // The track's lines beside the thumb, if the bar draws them.
        for (int d = 1; d <= 4; ++d) {
            for (const int side : {t.left - d, t.right - 1 + d}) {
                if (side < from || side >= to) continue;
                const Run& line = runs[size_t(side - from)];
                if (track_like(line)) {
                    t.track_top = line.top;
                    t.track_bottom = line.bottom;
                }
            }
        }
        found = t;
    }
    return found;
}

} // namespace

std::optional<ScrollThumb> find_scroll_thumb(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.channels() < 3 || bgr.depth() != CV_8U || bgr.rows < 4 * kMinLength ||
        bgr.cols < 2 * kStrip)
        return std::nullopt;
    cv::Mat grey(bgr.rows, bgr.cols, CV_8UC1);
    const int ch = bgr.channels();
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        uchar* g = grey.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += ch)
            g[c] = std::max({p[0], p[1], p[2]});
    }
    if (auto t = thumb_in(grey, bgr.cols - kStrip, bgr.cols, true)) return t;
    return thumb_in(grey, 0, kStrip, false);
}

} // namespace chatreader
