// The engine's input and its answer made into OcrLine records; the drop-colour test.
#include "chatreader/ocr.h"

#include "chatreader/regex.h"

#include "core/text.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <future>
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
        if (!std::isfinite(v))
            return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
        return int(std::clamp(std::trunc(v), double(std::numeric_limits<int>::min()),
                              double(std::numeric_limits<int>::max())));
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

// A colour whose channels differ by less than kNeutral percent of the brightest is neutral, by less
// than kFaint percent faint; a neutral colour with every channel at least kWhite is white.
constexpr long kNeutral = 12;
constexpr long kFaint = 25;
constexpr long kWhite = 175;

// A pixel this near the background's colour in every channel shows the background.
constexpr int kLikeBackground = 24;

// Grey of normal chat, darker than the white of notices.
bool normal_grey(const uchar* p) {
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    return hi >= 120 && hi < 175 && hi - lo <= 24;
}

// The colours of the chat's channels whose lines are talk, never loot (B, G, R): party, whisper,
// shout, clan, notice and system.
constexpr std::array<std::array<int, 3>, 6> kChannelColours = {
    {{255, 128, 176}, {236, 96, 250}, {40, 140, 255}, {200, 224, 64}, {170, 170, 255}, {230, 170, 150}}};

// A pixel of a channel's colour, whatever its brightness: its channels in the same proportions.
bool channel_coloured(const uchar* p) {
    const int hi = std::max({p[0], p[1], p[2]});
    if (hi < 60) return false;
    for (const auto& c : kChannelColours) {
        const int chi = std::max({c[0], c[1], c[2]});
        bool near = true;
        for (int k = 0; k < 3 && near; ++k)
            near = std::abs(p[k] * chi - c[size_t(k)] * hi) * 100 <= 13 * hi * chi;
        if (near) return true;
    }
    return false;
}

// The colour of the line's letters, decided by their body: the glyph pixels at least 70 % as bright
// as the line's brightest tenth and not of the background's own colour (a light box shows through a
// thin letter), where neither the background nor the world behind the chat box nor the smoothing
// of the edges mixes in. Drop-coloured when at least `min_pixels` of them, and three in five of
// those with a colour of their own, pass the drop colours rather than being red, normal grey or a
// channel's colour (a pink letter's blended edges are few against its body), and their mean colour
// agrees: the red and blue fringes of sub-pixel smoothing average out to a nearly neutral grey, and
// of the neutral colours only white is a drop colour; a colour is judged by its hue at the
// brightness of the body's brightest (a blur or a thin stroke dims the body, not its hue). Without
// glyph pixels the plain test of the crop decides. Unknown: fewer than `min_pixels` glyph pixels
// to tell by (a part of a line too small to judge on its own).
enum class Verdict { drop, other, unknown };

Verdict drop_verdict(const cv::Mat& crop, const cv::Mat& glyphs, const cv::Mat& bg, int min_pixels) {
    cv::Mat bgr = crop;
    if (crop.channels() != 3)
        cv::cvtColor(crop, bgr, crop.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
    int hist[256] = {}, seen = 0;
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        const uchar* g = glyphs.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += 3)
            if (g[c]) {
                ++hist[std::max({p[0], p[1], p[2]})];
                ++seen;
            }
    }
    int brightest = 255;
    for (int n = 0; brightest > 0; --brightest)
        if ((n += hist[brightest]) * 10 > seen) break; // the 90th percentile
    const int body = brightest * 7 / 10;
    long sum[3] = {0, 0, 0}, behind = 0, spread = 0;
    int count = 0, peak = 0, dropped = 0, other = 0;
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        const uchar* b = bg.ptr<uchar>(r);
        const uchar* g = glyphs.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += 3, b += 3) {
            const int level = std::max({p[0], p[1], p[2]});
            if (!g[c] || level < body) continue;
            if (std::max({std::abs(p[0] - b[0]), std::abs(p[1] - b[1]), std::abs(p[2] - b[2])}) <
                kLikeBackground)
                continue;
            for (int k = 0; k < 3; ++k)
                sum[k] += p[k];
            spread += (level - std::min({p[0], p[1], p[2]})) * 100 / std::max(1, level);
            if (red_hue(p) || normal_grey(p) || channel_coloured(p))
                ++other;
            else if (drop_coloured(p))
                ++dropped;
            behind += std::max({b[0], b[1], b[2]});
            peak = std::max(peak, level);
            ++count;
        }
    }
    if (count < min_pixels) return Verdict::unknown;
    if (dropped < min_pixels || dropped * 5 < (dropped + other) * 3) return Verdict::other;
    // The drop colours are bright: letters darker than the light box behind them (grey chat, blended
    // there with the box's own colour) are none.
    const long top = std::max({sum[0], sum[1], sum[2]}), low = std::min({sum[0], sum[1], sum[2]});
    if (top + kLikeBackground * count < behind) return Verdict::other;
    // Grey: nearly neutral, or no more than faintly coloured where its pixels' colours cancel out
    // (sub-pixel fringes of both hues round a grey letter); a colour that compression paled is
    // faint in every pixel alike.
    const long mean_spread = (top - low) * 100 / top, pixel_spread = spread / count;
    if (mean_spread < kNeutral || (mean_spread < kFaint && mean_spread * 10 < pixel_spread * 6))
        return low / count >= kWhite ? Verdict::drop : Verdict::other;
    uchar mean[3];
    for (int k = 0; k < 3; ++k)
        mean[k] = uchar(std::min<long>(255, sum[k] * peak / top));
    return drop_coloured(mean) && !red_hue(mean) && !normal_grey(mean) && !channel_coloured(mean)
               ? Verdict::drop
               : Verdict::other;
}

bool is_drop_coloured_text(const cv::Mat& crop, const cv::Mat& glyphs, const cv::Mat& bg,
                           int min_pixels = 6) {
    if (crop.empty() || glyphs.empty() || glyphs.size() != crop.size() || bg.size() != crop.size())
        return is_drop_color(crop, min_pixels);
    return drop_verdict(crop, glyphs, bg, min_pixels) == Verdict::drop;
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
    static const QRegularExpression opened =
        make_re(uR"([({](\d{1,2}:\d{2}(?::\d{2})?|[A-Za-z0-9_\-<>*]{2,25})\])"_s);
    static const QRegularExpression stamp = make_re(uR"([({\[](\d{1,2}:\d{2}(?::\d{2})?)[)}\]])"_s);
    static const QRegularExpression closed = make_re(uR"(\[([A-Za-z0-9_\-<>*]{2,25})[)}])"_s);
    // Before a name that starts the line (after its time stamp and tag) whose "]" was read as a
    // letter ("(Sulej has obtained"): the name's own "[". (Before two letters the "(" is more
    // likely a "C" misread: "(ag" for "Çağrı".)
    static const QRegularExpression opened_name = make_re(
        uR"(^(\s*(?:[\[({]\d{1,2}:\d{2}(?::\d{2})?[)}\]]\s*)?(?:\[[A-Za-z]+\]\s*)?)[({]([A-Za-z0-9_\-<>*]{3,25}[)}\]]?)(?=\s+(?:has|have)\b|\s*:))"_s);
    QString out = text;
    out.replace(opened_name, u"\\1[\\2"_s);
    out.replace(opened, u"[\\1]"_s);
    out.replace(stamp, u"[\\1]"_s);
    out.replace(closed, u"[\\1]"_s);
    return out;
}

} // namespace

QList<OcrLine> build_ocr_lines(const QList<OcrEngineLine>& lines, const cv::Mat& frame, bool color_filter,
                               const FrameMapping& mapping, const cv::Mat& rules, const cv::Mat& glyphs,
                               const QList<TextBand>& bands, int margin, const cv::Mat& made_background) {
    QList<OcrLine> out;
    // A light frame line through a line's words is no drop colour: its pixels and their neighbours
    // are left out of the colour test.
    cv::Mat grown_rules;
    if (color_filter && !rules.empty() && rules.size() == frame.size())
        cv::dilate(rules, grown_rules, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    const auto to_frame = [&](double v) { return (v - mapping.border) / mapping.scale; };
    // What the letters stand on, for the colour test: the box and the world behind it.
    cv::Mat background;
    if (color_filter && !glyphs.empty() && glyphs.size() == frame.size() && frame.channels() == 3)
        background = made_background.size() == frame.size() ? made_background : colour_background(frame);
    for (const OcrEngineLine& line : lines) {
        QString text = square_brackets(core::strip(line.text));
        QString again = square_brackets(core::strip(line.again));
        if (core::code_points(again) < 3 || !(line.again_score >= kMinLineScore)) again.clear();
        // A line the first reading gave up on is the second's alone.
        if (!(line.score >= kMinLineScore) || core::code_points(text) < 3) {
            text = again;
            again.clear();
        }
        if (core::code_points(text) < 3) continue;
        OcrLine ocr;
        ocr.text = text;
        ocr.again = again;
        ocr.y = line.words.isEmpty() ? 0.0 : line.words.first().top();
        ocr.row = line.words.isEmpty() ? 0.0 : std::max(0.0, to_frame(ocr.y));
        if (line.band >= 0 && line.band < bands.size()) {
            const TextBand& b = bands.at(line.band);
            ocr.left = b.text_left;
            ocr.right = b.text_right;
            ocr.bottom = b.text_bottom;
        } else if (!line.words.isEmpty()) {
            QRectF all = line.words.first();
            for (const QRectF& w : line.words)
                all = all.united(w);
            ocr.left = std::max(0.0, to_frame(all.left()));
            ocr.right = std::max(0.0, to_frame(all.right()));
            ocr.bottom = std::max(0.0, to_frame(all.bottom()));
        }
        if (ocr.right > ocr.left) {
            // A glyph within a pixel of the edge may be a glyph cut there.
            ocr.at_left_edge = ocr.left <= 1.0;
            ocr.at_right_edge = frame.cols > 0 && ocr.right >= frame.cols - 1.0;
            ocr.indent = ocr.left - margin;
        }
        if (color_filter && !line.words.isEmpty()) {
            double min_x = line.words.first().left(), min_y = line.words.first().top();
            double max_x = line.words.first().right(), max_y = line.words.first().bottom();
            for (const QRectF& w : line.words) {
                min_x = std::min(min_x, w.left());
                min_y = std::min(min_y, w.top());
                max_x = std::max(max_x, w.left() + w.width());
                max_y = std::max(max_y, w.top() + w.height());
            }
            const double l = to_frame(min_x), r = to_frame(max_x);
            double t = to_frame(min_y), b = to_frame(max_y);
            if (line.band >= 0 && line.band < bands.size()) {
                // Only the rows of the line's own text: a word's box may reach into the line above
                // or below, whose colour is its own.
                const TextBand& own = bands.at(line.band);
                t = std::max(t, double(own.text_top));
                b = std::min(b, double(own.text_bottom));
            }
            cv::Mat crop = line_crop(frame, l, t, r, b);
            if (!grown_rules.empty() && !crop.empty()) {
                crop = crop.clone();
                crop.setTo(cv::Scalar::all(0), line_crop(grown_rules, l, t, r, b));
            }
            const cv::Mat glyph_crop =
                glyphs.size() == frame.size() ? line_crop(glyphs, l, t, r, b) : cv::Mat();
            const cv::Mat bg_crop = background.empty() ? cv::Mat() : line_crop(background, l, t, r, b);
            ocr.color_ok = is_drop_coloured_text(crop, glyph_crop, bg_crop);
            if (ocr.color_ok && line.words.size() > 1 && !glyph_crop.empty() &&
                bg_crop.size() == crop.size()) {
                // A line is of one colour; a name plate or a glow of the world over part of it is
                // not. Each word is judged on its own, and the line passes only where its words in
                // a loot colour outnumber those in another.
                int drop = 0, other = 0;
                for (const QRectF& w : line.words) {
                    const double wl = to_frame(w.left()) - l, wr = to_frame(w.right()) - l;
                    const cv::Rect part =
                        cv::Rect(int(std::floor(wl)), 0, int(std::ceil(wr - wl)), crop.rows) &
                        cv::Rect(0, 0, crop.cols, crop.rows);
                    if (part.area() <= 0) continue;
                    const Verdict v = drop_verdict(crop(part), glyph_crop(part), bg_crop(part), 6);
                    drop += v == Verdict::drop;
                    other += v == Verdict::other;
                }
                ocr.color_ok = drop > other;
            }
        }
        out.append(ocr);
    }
    return out;
}

OcrInput::OcrInput(cv::Mat frame, double scale, const TextLayout& layout)
    : m_frame(std::move(frame)), m_scale(scale), m_rules(layout.rules), m_glyphs(layout.glyphs),
      m_cap_height(layout.cap_height), m_sharp(layout.sharp) {
    const int width = int(m_frame.cols * scale), height = int(m_frame.rows * scale);
    for (const TextBand& b : layout.bands) {
        TextBand e;
        e.clutter = b.clutter;
        e.top = kBorder + std::clamp(int(std::floor(b.top * scale)), 0, height);
        e.bottom = kBorder + std::clamp(int(std::ceil(b.bottom * scale)), 0, height);
        e.left = kBorder + std::clamp(int(std::floor(b.left * scale)), 0, width);
        e.right = kBorder + std::clamp(int(std::ceil(b.right * scale)), 0, width);
        e.text_top = kBorder + std::clamp(int(std::floor(b.text_top * scale)), 0, height);
        e.text_bottom = kBorder + std::clamp(int(std::ceil(b.text_bottom * scale)), 0, height);
        e.text_left = kBorder + std::clamp(int(std::floor(b.text_left * scale)), 0, width);
        e.text_right = kBorder + std::clamp(int(std::ceil(b.text_right * scale)), 0, width);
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
    if (size == src.size())
        big = src;
    else
        cv::resize(src, big, size, 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(big, blur, cv::Size(0, 0), 1.0, 1.0);
    cv::addWeighted(big, 1.45, blur, -0.45, 0.0, sharp);
    return sharp;
}

QList<OcrLine> read_frame_lines(OcrEngine& engine, const cv::Mat& frame, bool color_filter) {
    if (frame.empty() || frame.depth() != CV_8U || frame.channels() != 3)
        throw std::invalid_argument("görüntü üç kanallı 8 bit değil");
    const TextLayout layout = find_text_layout(frame);
    double scale = enlargement(frame.rows, layout.cap_height);
    // A bitmap font's pixels are enlarged whole, each to a square of the same size.
    if (layout.sharp) scale = std::max(1.0, std::round(kTargetCapHeight / layout.cap_height));
    const OcrInput input(frame, scale, layout);
    // The colour test's background is made on a thread of its own while the engine reads, unless
    // the layout made it already for a light box.
    std::future<cv::Mat> background;
    if (color_filter && layout.glyphs.size() == frame.size() && layout.colour_bg.empty())
        background = std::async(std::launch::async, [&frame] { return colour_background(frame); });
    const QList<OcrEngineLine> lines = engine.recognize(input);
    return build_ocr_lines(lines, frame, color_filter, FrameMapping{input.scale(), kBorder}, layout.rules,
                           layout.glyphs, layout.bands, layout.margin,
                           background.valid() ? background.get() : layout.colour_bg);
}

} // namespace chatreader
