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
    QString text;        // trimmed, at least 3 code points
    double y = 0.0;      // top of the line in the image given to the engine
    bool color_ok = true; // the line's pixels passed is_drop_color (always true with the filter off)
};

// One line as an engine answers it: its text, its confidence from 0 to 1 and its word boxes in
// pixels of the recognised image, in reading order (possibly none).
struct OcrEngineLine {
    QString text;
    double score = 1.0;
    QList<QRectF> words;
};

// A recognition engine. Made once and reused; called on the scan thread only, one call at a time.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // Reads a three-channel 8-bit B, G, R image. Throws std::exception on failure.
    virtual QList<OcrEngineLine> recognize(const cv::Mat& bgr) = 0;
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

// The engine's lines made into OcrLine records: trimmed text of 3 or more code points and a score of
// at least kMinLineScore; y = the first word's top (0 without words); color_ok from the crop over all
// word boxes while `color_filter` is on (true without words or with an empty crop).
QList<OcrLine> build_ocr_lines(const QList<OcrEngineLine>& lines, const cv::Mat& frame, bool color_filter);

// A band of image rows holding one line of chat text, with the columns its text covers.
struct TextBand {
    int top = 0;
    int bottom = 0; // exclusive
    int left = 0;
    int right = 0;  // exclusive
};

// Finds the chat lines of a light-on-dark image from the rows and columns that hold bright pixels.
// Rows and columns lit from end to end and vertical strokes taller than two lines (a chat box's
// frame, a border, a scroll bar) are not text; when `rules` is given it receives the mask of their
// bright pixels, or stays empty when there are none.
QList<TextBand> find_text_bands(const cv::Mat& bgr, cv::Mat* rules = nullptr);

// The Tesseract platform: the language data in Tesseract's data folder (TESSDATA_PREFIX or
// Debian's folder), engines that read each text band as a single line on `workers` threads.
std::unique_ptr<OcrPlatform> make_tesseract_platform(int workers = 0);

} // namespace chatreader
