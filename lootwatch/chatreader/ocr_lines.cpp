// The engine's input and its answer made into OcrLine records; the drop-colour test.
#include "chatreader/ocr.h"

#include "chatreader/regex.h"

#include "core/text.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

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

namespace {

bool drop_coloured(const uchar* p) {
    const int b = p[0], g = p[1], r = p[2];
    const bool blue = b >= 70 && b - r >= 8 && b - g >= 8;
    const bool cyan = b >= 115 && g >= 115 && b - r >= 15;
    const bool yellow = r >= 125 && g >= 100 && r - b >= 22;
    const bool green = g >= 125 && g - r >= 16 && g - b >= 16;
    const bool white = r >= 175 && g >= 175 && b >= 175;
    return blue || cyan || yellow || green || white;
}

// Red and orange-red, with their pale forms (a compressed or blended red edge passes the yellow
// rule): red well above green and blue, green no further above blue than a quarter of red's lead.
bool red_hue(const uchar* p) {
    const int b = p[0], g = p[1], r = p[2];
    return r >= 100 && r > g && r - std::min(g, b) >= 40 && (g - b) * 4 < r - b && g >= b - 10;
}

// Grey of normal chat, darker than the white of notices.
bool normal_grey(const uchar* p) {
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    return hi >= 120 && hi < 175 && hi - lo <= 24;
}

// The colour of the line's own glyph pixels, where neither the background nor the world behind the
// chat box mixes in: drop-coloured (and not red) on at least `min_pixels` of them and on at least
// half as many as are normal grey or red. Without glyph pixels the plain test of the crop decides.
bool is_drop_coloured_text(const cv::Mat& crop, const cv::Mat& glyphs, int min_pixels = 6) {
    if (crop.empty() || glyphs.empty() || glyphs.size() != crop.size()) return is_drop_color(crop, min_pixels);
    const int ch = crop.channels();
    int seen = 0, dropped = 0, normal = 0;
    for (int r = 0; r < crop.rows; ++r) {
        const uchar* p = crop.ptr<uchar>(r);
        const uchar* g = glyphs.ptr<uchar>(r);
        for (int c = 0; c < crop.cols; ++c, p += ch) {
            if (!g[c]) continue;
            ++seen;
            if (red_hue(p) || normal_grey(p)) ++normal;
            else if (drop_coloured(p)) ++dropped;
        }
    }
    if (seen == 0) return is_drop_color(crop, min_pixels);
    return dropped >= min_pixels && 2 * dropped >= normal;
}

} // namespace

bool is_drop_color(const cv::Mat& crop, int min_pixels) {
    if (crop.empty() || crop.rows == 0 || crop.cols == 0 || crop.channels() == 0) return true;
    if (crop.depth() != CV_8U || crop.channels() < 3) return true;
    const int ch = crop.channels();
    int total = 0;
    for (int r = 0; r < crop.rows; ++r) {
        const uchar* p = crop.ptr<uchar>(r);
        for (int c = 0; c < crop.cols; ++c, p += ch) {
            if (drop_coloured(p) && ++total >= min_pixels) return true;
        }
    }
    return total >= min_pixels;
}

namespace {

// The chat's square brackets as the engine reads them: an opening "(" or "{" before a time stamp
// or a name that a "]" closes, and a closing ")" or "}" after a "[" and a name, become "[" and "]".
QString square_brackets(const QString& text) {
    static const QRegularExpression opened = make_re(uR"([({](\d{1,2}:\d{2}(?::\d{2})?|[A-Za-z0-9_\-<>*]{2,25})\])"_s);
    static const QRegularExpression stamp = make_re(uR"([({\[](\d{1,2}:\d{2}(?::\d{2})?)[)}\]])"_s);
    static const QRegularExpression closed = make_re(uR"(\[([A-Za-z0-9_\-<>*]{2,25})[)}])"_s);
    QString out = text;
    out.replace(opened, u"[\\1]"_s);
    out.replace(stamp, u"[\\1]"_s);
    out.replace(closed, u"[\\1]"_s);
    return out;
}

} // namespace

QList<OcrLine> build_ocr_lines(const QList<OcrEngineLine>& lines, const cv::Mat& frame, bool color_filter,
                               const FrameMapping& mapping, const cv::Mat& rules, const cv::Mat& glyphs) {
    QList<OcrLine> out;
    // A light frame line through a line's words is no drop colour: its pixels and their neighbours
    // are left out of the colour test.
    cv::Mat grown_rules;
    if (color_filter && !rules.empty() && rules.size() == frame.size())
        cv::dilate(rules, grown_rules, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    const auto to_frame = [&](double v) { return (v - mapping.border) / mapping.scale; };
    for (const OcrEngineLine& line : lines) {
        const QString text = square_brackets(core::strip(line.text));
        if (!(line.score >= kMinLineScore)) continue;
        if (core::code_points(text) < 3) continue;
        OcrLine ocr;
        ocr.text = text;
        ocr.y = line.words.isEmpty() ? 0.0 : line.words.first().top();
        ocr.row = line.words.isEmpty() ? 0.0 : std::max(0.0, to_frame(ocr.y));
        if (!line.words.isEmpty()) {
            double min_x = line.words.first().left(), min_y = line.words.first().top();
            double max_x = line.words.first().right(), max_y = line.words.first().bottom();
            for (const QRectF& w : line.words) {
                min_x = std::min(min_x, w.left());
                min_y = std::min(min_y, w.top());
                max_x = std::max(max_x, w.left() + w.width());
                max_y = std::max(max_y, w.top() + w.height());
            }
            const double l = to_frame(min_x), t = to_frame(min_y), r = to_frame(max_x), b = to_frame(max_y);
            ocr.left = std::max(0.0, l);
            ocr.right = std::max(0.0, r);
            ocr.bottom = std::max(0.0, b);
            if (!color_filter) {
                out.append(ocr);
                continue;
            }
            cv::Mat crop = line_crop(frame, l, t, r, b);
            if (!grown_rules.empty() && !crop.empty()) {
                crop = crop.clone();
                crop.setTo(cv::Scalar::all(0), line_crop(grown_rules, l, t, r, b));
            }
            const cv::Mat glyph_crop =
                glyphs.size() == frame.size() ? line_crop(glyphs, l, t, r, b) : cv::Mat();
            ocr.color_ok = is_drop_coloured_text(crop, glyph_crop);
        }
        out.append(ocr);
    }
    return out;
}

OcrInput::OcrInput(cv::Mat frame, double scale, const TextLayout& layout)
    : m_frame(std::move(frame)), m_scale(scale), m_rules(layout.rules), m_cap_height(layout.cap_height) {
    const int width = int(m_frame.cols * scale), height = int(m_frame.rows * scale);
    for (const TextBand& b : layout.bands) {
        TextBand e;
        e.clutter = b.clutter;
        e.top = kBorder + std::clamp(int(std::floor(b.top * scale)), 0, height);
        e.bottom = kBorder + std::clamp(int(std::ceil(b.bottom * scale)), 0, height);
        e.left = kBorder + std::clamp(int(std::floor(b.left * scale)), 0, width);
        e.right = kBorder + std::clamp(int(std::ceil(b.right * scale)), 0, width);
        if (e.bottom > e.top && e.right > e.left) m_bands.append(e);
    }
}

const cv::Mat& OcrInput::image() const {
    if (m_image.empty()) {
        cv::copyMakeBorder(enlarge_and_sharpen(m_frame, m_scale), m_image, kBorder, kBorder, kBorder, kBorder,
                           cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    }
    return m_image;
}

namespace {

constexpr double kMaxScale = 2.5;
constexpr double kMinScale = 1.0;

} // namespace

double enlargement(int rows, int cap_height) {
    if (cap_height <= 0) return rows <= 480 ? 2.5 : 2.0;
    return std::clamp(kTargetCapHeight / cap_height, kMinScale, kMaxScale);
}

cv::Mat enlarge_and_sharpen(const cv::Mat& src, double scale) {
    cv::Mat big, blur, sharp;
    const cv::Size size(int(src.cols * scale), int(src.rows * scale));
    if (size == src.size()) big = src;
    else cv::resize(src, big, size, 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(big, blur, cv::Size(0, 0), 1.0, 1.0);
    cv::addWeighted(big, 1.45, blur, -0.45, 0.0, sharp);
    return sharp;
}

QList<OcrLine> read_frame_lines(OcrEngine& engine, const cv::Mat& frame, bool color_filter) {
    if (frame.empty() || frame.depth() != CV_8U || frame.channels() != 3)
        throw std::invalid_argument("görüntü üç kanallı 8 bit değil");
    const TextLayout layout = find_text_layout(frame);
    const OcrInput input(frame, enlargement(frame.rows, layout.cap_height), layout);
    const QList<OcrEngineLine> lines = engine.recognize(input);
    return build_ocr_lines(lines, frame, color_filter, FrameMapping{input.scale(), kBorder}, layout.rules,
                           layout.glyphs);
}

} // namespace chatreader
