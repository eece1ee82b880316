#pragma once
// Text recognition of the enhanced chat image: the engine interface, the rules that turn an
// engine's answer into OcrLine records, the drop-colour test and the Tesseract engine.
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>

namespace chatreader {

// One recognised line as the scan works on it.
struct OcrLine {
    QString text;         // trimmed, at least 3 code points
    double y = 0.0;       // top of the line in the image given to the engine
    double row = 0.0;     // the same top in rows of the captured frame (0 at or above its first row)
    bool color_ok = true; // the line's pixels passed is_drop_color (always true with the filter off)
    // Where the line's text lies in the captured frame: columns left..right, rows row..bottom (the
    // text of the band it was read in, else its word boxes; 0 without either).
    double left = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    bool at_left_edge = false;  // its text reaches the frame's left edge: it may go on beyond it
    bool at_right_edge = false; // its text reaches the frame's right edge: it may be cut there
    double indent = 0.0;        // its text's left less the column where the chat's lines start
    // A second model's reading of a doubtful line, taken only where `text` gives no event; empty
    // without.
    QString again{};
};

// One line as an engine answers it: its text, its confidence from 0 to 1 and its word boxes in
// pixels of the recognised image, in reading order (possibly none); `band` is the index of the
// input's band it was read in (-1 for an engine that finds lines itself).
struct OcrEngineLine {
    QString text;
    double score = 1.0;
    QList<QRectF> words;
    int band = -1;
    // A doubtful line read once more by a second model: its text and confidence; empty without.
    QString again{};
    double again_score = 0.0;
};

// The black margin round the enhanced frame, in pixels.
inline constexpr int kBorder = 16;

// A band of rows holding one line of chat text, with the columns its text covers.
struct TextBand {
    int top = 0;
    int bottom = 0; // exclusive
    int left = 0;
    int right = 0; // exclusive
    // Lit pixels that belong to no glyph (the world behind the chat box), per 100 glyph pixels.
    int clutter = 0;
    int text_left = 0;  // the columns and rows of the text itself, without the margin
    int text_right = 0; // exclusive
    int text_top = 0;
    int text_bottom = 0; // exclusive
    int indent = 0;      // text_left less the chat's margin (where most lines start)
};

// Where the text of a captured frame is. Found once per frame on the captured pixels.
struct TextLayout {
    QList<TextBand> bands; // top to bottom
    int cap_height = 0;    // height of the text's capitals in pixels; 0 without text
    int margin = 0;        // the column where the chat's lines start
    bool sharp = false;    // the text is drawn without smoothing (a bitmap font): its letters' pixels
                           // are all of their full colour
    cv::Mat rules;         // mask of the light frame lines, borders and scroll bars; empty without
    cv::Mat glyphs;        // mask of the pixels taken for glyphs
    cv::Mat colour_bg;     // colour_background of the frame where a light box needed it; else empty
};

// What the engine reads of one frame: the captured frame, its enlargement and the bands of its text
// lines, their text's own rows and columns too, in pixels of the enhanced frame (the frame
// enlarged, sharpened and framed by kBorder).
class OcrInput {
public:
    OcrInput(cv::Mat frame, double scale, const TextLayout& layout);
    const cv::Mat& frame() const { return m_frame; }
    double scale() const { return m_scale; }
    const QList<TextBand>& bands() const { return m_bands; }
    const cv::Mat& rules() const { return m_rules; }   // of the captured frame
    const cv::Mat& glyphs() const { return m_glyphs; } // of the captured frame; empty when unknown
    int cap_height() const { return m_cap_height; }    // of the captured frame
    bool sharp() const { return m_sharp; }             // the text is drawn without smoothing
    // The whole enhanced frame, made on first use.
    const cv::Mat& image() const;

private:
    cv::Mat m_frame;
    double m_scale;
    QList<TextBand> m_bands;
    cv::Mat m_rules;
    cv::Mat m_glyphs;
    int m_cap_height = 0;
    bool m_sharp = false;
    mutable cv::Mat m_image;
};

// A recognition engine. Made once and reused; called on the scan thread only, one call at a time.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // Reads a three-channel 8-bit B, G, R image as it is. Throws std::exception on failure.
    virtual QList<OcrEngineLine> recognize(const cv::Mat& bgr) = 0;
    // Reads a captured frame whose lines are known; word boxes are in pixels of input.image(). An
    // engine that finds lines itself reads the enhanced frame whole.
    virtual QList<OcrEngineLine> recognize(const OcrInput& input) { return recognize(input.image()); }
    // How many lines (or pieces of a line) of the last recognition were not read on their own: the
    // very same pixels as a line of the recognition before, or as one before it in the same frame.
    virtual int lines_reused() const { return 0; }
    // How long, summed over the engine's reading threads, they waited in the last recognition while
    // another was still reading, in milliseconds (0 for an engine that reads on one thread).
    virtual double idle_ms() const { return 0; }
};

// Where engines come from: the recognizer languages on this machine, an engine for one of them or
// for the user's own languages (each may give none).
class OcrPlatform {
public:
    virtual ~OcrPlatform() = default;
    virtual QStringList available_recognizer_languages() = 0;
    virtual std::unique_ptr<OcrEngine> try_create_from_language(const QString& tag) = 0;
    virtual std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() = 0;
    // Why no engine could be made, in Turkish for the user; empty when nothing is known.
    virtual QString unavailable_reason() = 0;
};

// The English languages of `tags` in the order they are tried: "en-us" (any case) first, the others
// in their given order. A tag counts as English when its lower-cased form starts with "en".
QStringList english_languages_first(const QStringList& tags);

// The English engine when one can be made, else the user-profile engine, else none. An exception
// while listing or trying languages ends the English search quietly.
std::unique_ptr<OcrEngine> choose_ocr_engine(OcrPlatform& platform);

// Rows top..bottom-1 and columns left..right-1 of `frame` after dropping fractions and clipping to
// the image; empty when nothing is left.
cv::Mat line_crop(const cv::Mat& frame, double left, double top, double right, double bottom);

// At least `min_pixels` pixels in one of the drop-message colours; true for an absent or empty crop.
bool is_drop_color(const cv::Mat& line_crop, int min_pixels = 6);

// Inclusive lower bound of the confidence a line needs.
inline constexpr double kMinLineScore = 0.35;

// How the engine's image maps to the frame whose colours are tested: its pixel (x, y) shows the
// frame's ((x - border) / scale, (y - border) / scale).
struct FrameMapping {
    double scale = 1.0;
    int border = 0;
};

// The engine's lines made into OcrLine records: trimmed text of 3 or more code points and a score of
// at least kMinLineScore; y = the first word's top (0 without words); color_ok from the crop of
// `frame` over all word boxes while `color_filter` is on (true without words or with an empty crop),
// leaving out the pixels of `rules` (a mask of the frame) and their neighbours. With `glyphs` (a
// mask of the frame's glyph pixels) only the crop's glyph pixels count: at least 6 of them
// drop-coloured and not red, and at least half as many as are normal grey (120 to 174, nearly
// neutral) or red; without, is_drop_color of the crop.
// Each line's place (OcrLine::left and on) is taken from its band of `bands` (of the frame, as
// find_text_layout gives them, with the chat's `margin`), else from its word boxes. `background` is
// colour_background(frame) when it was made beforehand; empty, it is made here when needed.
QList<OcrLine> build_ocr_lines(const QList<OcrEngineLine>& lines, const cv::Mat& frame, bool color_filter,
                               const FrameMapping& mapping = {}, const cv::Mat& rules = {},
                               const cv::Mat& glyphs = {}, const QList<TextBand>& bands = {}, int margin = 0,
                               const cv::Mat& background = {});

// Finds the chat lines of light text on a darker, possibly cluttered background: pixels well above
// their neighbourhood, kept where they form glyph-sized components as bright as the frame's text;
// rows of glyphs make the lines, and a line taller than 1.6 lines is cut at its emptiest rows.
// Rows and columns lit from end to end and vertical strokes taller than two lines (a chat box's
// frame, a border, a scroll bar) are no text and go to the layout's rules.
TextLayout find_text_layout(const cv::Mat& bgr);
// What the text stands on round each pixel of a B, G, R image: the median colour over about 28 x 28
// pixels (the chat box and what shows through it).
cv::Mat colour_background(const cv::Mat& bgr);

// The bands of find_text_layout; `rules` receives its rules.
QList<TextBand> find_text_bands(const cv::Mat& bgr, cv::Mat* rules = nullptr);

// The height the enlargement gives the text's capitals, in pixels.
inline constexpr double kTargetCapHeight = 24.0;

// The enlargement for a frame of `rows` rows whose capitals are `cap_height` high: to
// kTargetCapHeight, at least 1 and never above 2.5; without text, 2.5 up to 480 rows, else 2.0.
double enlargement(int rows, int cap_height);

// `src` enlarged by `scale` (bicubic) and sharpened (1.45 x image - 0.45 x Gaussian blur of sigma 1).
cv::Mat enlarge_and_sharpen(const cv::Mat& src, double scale);

// The lines of a captured frame: its layout, the enlargement for its text, the engine's reading
// of its bands and the colour test on the captured pixels. Word boxes and y are in pixels of the
// enhanced frame. Throws std::invalid_argument for a frame that is not three-channel 8-bit.
QList<OcrLine> read_frame_lines(OcrEngine& engine, const cv::Mat& frame, bool color_filter);

// The Tesseract platform: the language data in Tesseract's data folder (TESSDATA_PREFIX or
// Debian's folder), engines that read each text band as a single line on `workers` threads.
std::unique_ptr<OcrPlatform> make_tesseract_platform(int workers = 0);

} // namespace chatreader
