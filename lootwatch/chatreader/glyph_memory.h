#pragma once
// A memory of a bitmap font's glyphs: text drawn without smoothing puts the very same pixels on the
// screen for a character every time, so a line whose glyphs were all read surely before is read
// again from those pixels alone, without the engine.
#include "chatreader/ocr.h"

#include <QList>
#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace chatreader {

// One glyph unit of a band: connected pieces of its ink joined where their columns overlap
// (an i and its dot, a ğ, bold letters that touch), in pixels of the captured frame.
struct GlyphUnit {
    cv::Rect box;
    cv::Mat bits;    // its pixels (255 lit); empty at the band's edge
    std::string key; // its exact bitmap and its top against the line's baseline; empty with no bits
};

// The glyph units of one band, left to right.
struct GlyphCut {
    std::vector<GlyphUnit> units;
    int cap = 0; // the frame's cap height: the font the gaps belong to
};

// What an engine learns of the fonts it reads, kept for its life (it is knowledge of the font, not
// of the chat) and shared by its readers under a lock of its own.
class GlyphMemory {
public:
    // The bands of a frame read: of a sharp one, those whose glyphs are all known and whose gaps
    // are all clear from the memory, the others by `read` (given them in their order; its lines'
    // `band` is the index in that list), which then teach the memory; a smooth one's all by `read`
    // (its edge pixels blend with what is behind the text). The answer keeps the bands' order.
    using ReadBands = std::function<QList<OcrEngineLine>(const QList<TextBand>&)>;
    QList<OcrEngineLine> read_frame(const OcrInput& input, const ReadBands& read);

    // The units of one band of `input`.
    static GlyphCut cut(const OcrInput& input, const TextBand& band);
    // Learns from the engine's reading of a band cut as `cut`, when the reading is sure, its words
    // fall on the widest gaps and each word's symbols share out clearly over its units.
    void learn(const OcrInput& input, const GlyphCut& cut, const OcrEngineLine& line);

    void forget();
    int lines_from_memory() const; // of the last read_frame
    int trusted_units() const;     // learned alike from two lines and never otherwise

private:
    // What a gap is: inside a word, parting words, between the widest gap seen inside a word and
    // the narrowest seen between words (doubtful), or not known.
    enum class Gap { inside, parts, doubtful, unknown };
    // Gaps between units: for each width in columns, how often it was seen inside a word and
    // between words.
    struct Gaps {
        std::map<int, int> inside;
        std::map<int, int> between;
        // Judged by the widest gap inside a word and the narrowest between words, each seen twice.
        Gap judge(int width) const;
    };
    struct Entry {
        QString text;
        size_t first_line = 0; // the text of the first line it was learned from
        bool twice = false;    // learned alike from a second, other line
        bool conflicted = false;
        // The gaps seen after and before it: a bitmap font's glyph keeps its own side bearings.
        Gaps after, before;
    };
    // The gap after unit `left` of a cut, judged by the glyphs on each side of it, else by the font.
    Gap judge_gap(const GlyphCut& cut, size_t left) const;
    // The band read from the memory; no value when a unit is unknown, untrusted or conflicted, a gap
    // doubtful, or a number of the line wants the engine's checks.
    std::optional<OcrEngineLine> read_locked(const OcrInput& input, const GlyphCut& cut) const;
    void learn_locked(const OcrInput& input, const GlyphCut& cut, const OcrEngineLine& line);
    // The texts of the units first..end-1 of `cut` that a word's symbols give; empty when they do
    // not share out clearly.
    std::vector<QString> shared_out(const std::vector<const OcrSymbol*>& symbols, const GlyphCut& cut,
                                    size_t first, size_t end, double scale) const;
    void learn_unit(const GlyphCut& cut, size_t unit, const QString& text, size_t line_id);

    // The text of a trusted unit; no value for any other.
    std::optional<QString> text_of(const std::string& key) const;

    mutable std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_units;
    std::unordered_map<int, Gaps> m_gaps; // of each font, by cap height
    int m_from_memory = 0;
};

} // namespace chatreader
