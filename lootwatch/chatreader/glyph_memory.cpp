// A memory of a bitmap font's glyphs (glyph_memory.h).
#include "chatreader/glyph_memory.h"

#include "chatreader/digit_shapes.h"
#include "chatreader/textrules.h"

#include <opencv2/imgproc.hpp>

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace chatreader {

namespace {

// A line teaches only when the engine was sure of it and of each of its symbols.
constexpr double kSureLine = 0.85;
constexpr double kSureSymbol = 90.0;
// Enough for the glyphs of many fonts; beyond it nothing new is learned.
constexpr size_t kMostUnits = 50000;

struct Piece {
    int left, top, right, bottom; // right and bottom exclusive
};

// The 8-connected pieces of the non-zero pixels of `mask`.
std::vector<Piece> pieces_of(const cv::Mat& mask) {
    std::vector<Piece> pieces;
    cv::Mat seen = cv::Mat::zeros(mask.size(), CV_8UC1);
    std::vector<cv::Point> stack;
    for (int r = 0; r < mask.rows; ++r)
        for (int c = 0; c < mask.cols; ++c) {
            if (!mask.at<uchar>(r, c) || seen.at<uchar>(r, c)) continue;
            Piece p{c, r, c + 1, r + 1};
            seen.at<uchar>(r, c) = 1;
            stack.assign(1, cv::Point(c, r));
            while (!stack.empty()) {
                const cv::Point q = stack.back();
                stack.pop_back();
                p.left = std::min(p.left, q.x);
                p.right = std::max(p.right, q.x + 1);
                p.top = std::min(p.top, q.y);
                p.bottom = std::max(p.bottom, q.y + 1);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int x = q.x + dx, y = q.y + dy;
                        if (x < 0 || y < 0 || x >= mask.cols || y >= mask.rows) continue;
                        if (!mask.at<uchar>(y, x) || seen.at<uchar>(y, x)) continue;
                        seen.at<uchar>(y, x) = 1;
                        stack.emplace_back(x, y);
                    }
            }
            pieces.push_back(p);
        }
    return pieces;
}

// The key of a unit: its size, its top against the baseline and its pixels, one bit each.
std::string key_of(const cv::Mat& bits, int top_vs_baseline) {
    std::string key;
    const auto put16 = [&key](int v) {
        key.push_back(char(v & 0xff));
        key.push_back(char((v >> 8) & 0xff));
    };
    put16(bits.cols);
    put16(bits.rows);
    put16(top_vs_baseline);
    unsigned char byte = 0;
    int n = 0;
    for (int r = 0; r < bits.rows; ++r)
        for (int c = 0; c < bits.cols; ++c) {
            byte = uchar(byte << 1 | (bits.at<uchar>(r, c) ? 1 : 0));
            if (++n == 8) {
                key.push_back(char(byte));
                byte = 0;
                n = 0;
            }
        }
    if (n) key.push_back(char(byte << (8 - n)));
    return key;
}

// The size and vertical place a key holds.
struct KeyShape {
    int width = 0, height = 0, top = 0;
};
KeyShape shape_of(const std::string& key) {
    const auto get16 = [&key](size_t at) { return int(short(uchar(key[at]) | uchar(key[at + 1]) << 8)); };
    return {get16(0), get16(2), get16(4)};
}

// The counters each digit has when its glyph is drawn whole.
int counters_of(QChar digit) {
    switch (digit.unicode()) {
    case u'0':
    case u'4':
    case u'6':
    case u'9':
        return 1;
    case u'8':
        return 2;
    default:
        return 0;
    }
}

// Whether a unit can be the digit it was read as: it stands on the baseline as tall as a digit,
// with the digit's counters where the digit has them. A "+" read as a 4 stands clear of the
// baseline; an 8 read as a 6 has two counters.
bool fits_digit(QChar digit, const cv::Mat& bits, int top_vs_baseline, int cap) {
    if (top_vs_baseline + bits.rows != 0 || bits.rows * 4 < cap * 3) return false;
    const GlyphHoles holes = glyph_holes(bits);
    return int(holes.holes.size()) == counters_of(digit) && !shape_rules_out(digit, holes);
}

// The ink of `area` of a frame: its glyph mask, and the pixels of the text's own colour that the
// mask left out (a bitmap font's dots and commas are drawn whole in it, but the mask may miss a
// glyph of a pixel or two).
cv::Mat ink_of(const cv::Mat& frame, const cv::Mat& glyphs, const cv::Rect& area) {
    cv::Mat ink = glyphs(area).clone();
    std::array<std::vector<int>, 3> channels;
    for (int r = 0; r < ink.rows; ++r)
        for (int c = 0; c < ink.cols; ++c)
            if (ink.at<uchar>(r, c)) {
                const cv::Vec3b& p = frame.at<cv::Vec3b>(area.y + r, area.x + c);
                for (size_t k = 0; k < 3; ++k)
                    channels[k].push_back(p[int(k)]);
            }
    if (channels[0].empty()) return ink;
    int text[3];
    for (size_t k = 0; k < 3; ++k) {
        std::vector<int>& v = channels[k];
        std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
        text[k] = v[v.size() / 2];
    }
    constexpr int kNear = 24; // of each channel from the text's colour
    for (int r = 0; r < ink.rows; ++r)
        for (int c = 0; c < ink.cols; ++c) {
            const cv::Vec3b& p = frame.at<cv::Vec3b>(area.y + r, area.x + c);
            if (std::abs(p[0] - text[0]) <= kNear && std::abs(p[1] - text[1]) <= kNear &&
                std::abs(p[2] - text[2]) <= kNear)
                ink.at<uchar>(r, c) = 255;
        }
    return ink;
}

// Whether the engine's rules for numbers would have more to say of a line than its glyphs: a number
// grouped otherwise than the chat writes it, one beside another number's piece, digits parted by an
// odd mark, or a mark glued after a number. Such a line is left to the engine.
bool numbers_want_engine(const QStringList& words) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words.at(i);
        if (digits_parted_oddly(w)) return true;
        if (is_number(w)) {
            const bool beside = (i > 0 && is_number_piece(words.at(i - 1))) ||
                                (i + 1 < words.size() && is_number_piece(words.at(i + 1)));
            if (beside || !grouped_as_written(w)) return true;
            continue;
        }
        qsizetype e = w.startsWith(u'+') ? 1 : 0;
        while (e < w.size() && (w.at(e).isDigit() || w.at(e) == u',' || w.at(e) == u'.'))
            ++e;
        qsizetype n = e;
        while (n > 0 && (w.at(n - 1) == u',' || w.at(n - 1) == u'.'))
            --n;
        if (e < w.size() && is_number(w.left(n)) && !w.at(e).isLetterOrNumber()) return true;
    }
    return false;
}

} // namespace

GlyphMemory::Gap GlyphMemory::Gaps::judge(int width) const {
    int widest_inside = -1, narrowest_between = -1;
    for (const auto& [w, seen] : inside)
        if (seen >= 2) widest_inside = w;
    for (const auto& [w, seen] : between)
        if (seen >= 2) {
            narrowest_between = w;
            break;
        }
    const bool in = widest_inside >= 0 && width <= widest_inside;
    const bool parts = narrowest_between >= 0 && width >= narrowest_between;
    if (in && parts) return Gap::doubtful;
    if (in) return Gap::inside;
    if (parts) return Gap::parts;
    // Wider than any inside a word and narrower than any between, both known: doubtful.
    return widest_inside >= 0 && narrowest_between >= 0 ? Gap::doubtful : Gap::unknown;
}

GlyphMemory::Gap GlyphMemory::judge_gap(const GlyphCut& cut, size_t left) const {
    const int width = cut.units[left + 1].box.x - cut.units[left].box.br().x;
    const auto side = [&](size_t u, bool after) {
        const auto e = m_units.find(cut.units[u].key);
        return e == m_units.end() ? Gap::unknown : (after ? e->second.after : e->second.before).judge(width);
    };
    const Gap a = side(left, true), b = side(left + 1, false);
    if (a == Gap::doubtful || b == Gap::doubtful) return Gap::doubtful;
    if (a != Gap::unknown && b != Gap::unknown) return a == b ? a : Gap::doubtful;
    if (a != Gap::unknown || b != Gap::unknown) return a != Gap::unknown ? a : b;
    // Neither glyph has seen such a gap: the font's gaps judge.
    const auto font = m_gaps.find(cut.cap);
    return font == m_gaps.end() ? Gap::unknown : font->second.judge(width);
}

GlyphCut GlyphMemory::cut(const OcrInput& input, const TextBand& band) {
    GlyphCut out;
    out.cap = input.cap_height();
    const cv::Mat& glyphs = input.glyphs();
    const double scale = input.scale();
    if (glyphs.empty() || glyphs.size() != input.frame().size() || scale <= 0) return out;
    const int x0 = std::max(0, int(std::floor((band.left - kBorder) / scale)));
    const int x1 = std::min(glyphs.cols, int(std::ceil((band.right - kBorder) / scale)));
    const int y0 = std::max(0, int(std::floor((band.top - kBorder) / scale)));
    const int y1 = std::min(glyphs.rows, int(std::ceil((band.bottom - kBorder) / scale)));
    if (x1 <= x0 || y1 <= y0) return out;
    const cv::Mat mask = ink_of(input.frame(), glyphs, cv::Rect(x0, y0, x1 - x0, y1 - y0));
    std::vector<Piece> pieces = pieces_of(mask);
    // Pieces wholly above or below the line's own rows are the lines' beside it (a descender of the
    // line above); a piece reaching out of them, though, may join a glyph of this line to one of
    // those: its unit stays unknown.
    const int text_top = int(std::floor((band.text_top - kBorder) / scale)) - y0,
              text_bottom = int(std::ceil((band.text_bottom - kBorder) / scale)) - y0;
    const bool rows_known = band.text_bottom > band.text_top;
    std::erase_if(
        pieces, [&](const Piece& p) { return rows_known && (p.bottom <= text_top || p.top >= text_bottom); });
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.left < b.left; });
    std::vector<Piece> units;
    for (const Piece& p : pieces)
        if (!units.empty() && p.left < units.back().right) {
            Piece& u = units.back();
            u = {u.left, std::min(u.top, p.top), std::max(u.right, p.right), std::max(u.bottom, p.bottom)};
        } else {
            units.push_back(p);
        }
    // The baseline: where most units end.
    std::map<int, int> bottoms;
    for (const Piece& u : units)
        ++bottoms[u.bottom];
    int baseline = 0, most = 0;
    for (const auto& [bottom, count] : bottoms)
        if (count >= most) {
            baseline = bottom;
            most = count;
        }
    for (const Piece& u : units) {
        GlyphUnit unit;
        unit.box = cv::Rect(x0 + u.left, y0 + u.top, u.right - u.left, u.bottom - u.top);
        // A unit at the band's edge may go on beyond it: it has no key.
        const bool at_edge = u.left == 0 || u.top == 0 || u.right == mask.cols || u.bottom == mask.rows ||
                             (rows_known && (u.top < text_top || u.bottom > text_bottom));
        if (!at_edge) {
            unit.bits = mask(cv::Range(u.top, u.bottom), cv::Range(u.left, u.right));
            unit.key = key_of(unit.bits, u.top - baseline);
        }
        out.units.push_back(std::move(unit));
    }
    return out;
}

std::optional<QString> GlyphMemory::text_of(const std::string& key) const {
    const auto known = key.empty() ? m_units.end() : m_units.find(key);
    if (known == m_units.end() || !known->second.twice || known->second.conflicted) return std::nullopt;
    return known->second.text;
}

std::optional<OcrEngineLine> GlyphMemory::read_locked(const OcrInput& input, const GlyphCut& cut) const {
    if (cut.units.empty()) return std::nullopt;
    QStringList words;
    QList<cv::Rect> boxes;
    for (size_t i = 0; i < cut.units.size(); ++i) {
        const GlyphUnit& u = cut.units[i];
        const std::optional<QString> text = text_of(u.key);
        if (!text) return std::nullopt;
        bool space = i == 0;
        if (i > 0) {
            const Gap gap = judge_gap(cut, i - 1);
            if (gap != Gap::inside && gap != Gap::parts) return std::nullopt;
            space = gap == Gap::parts;
        }
        if (space) {
            words.append(QString());
            boxes.append(u.box);
        }
        words.last() += *text;
        boxes.last() |= u.box;
    }
    if (numbers_want_engine(words)) return std::nullopt;
    OcrEngineLine line;
    line.text = words.join(u' ');
    const double s = input.scale();
    for (const cv::Rect& b : boxes)
        line.words.append(QRectF(kBorder + b.x * s, kBorder + b.y * s, b.width * s, b.height * s));
    return line;
}

void GlyphMemory::learn(const OcrInput& input, const GlyphCut& cut, const OcrEngineLine& line) {
    const std::lock_guard lock(m_lock);
    learn_locked(input, cut, line);
}

void GlyphMemory::learn_locked(const OcrInput& input, const GlyphCut& cut, const OcrEngineLine& line) {
    // Only a sure reading, its numbers confirmed, nothing unknown and no second model's say.
    if (cut.units.empty() || line.symbols.isEmpty() || !line.again.isEmpty() || line.text.contains(u'?') ||
        line.score < kSureLine)
        return;
    // The symbols of each word; they must spell the text. A word with a symbol the engine was not
    // sure of teaches nothing.
    std::vector<std::vector<const OcrSymbol*>> words(1);
    std::vector<char> sure(1, 1);
    {
        const QString text = line.text.simplified();
        qsizetype at = 0;
        for (const OcrSymbol& s : line.symbols) {
            if (s.text.isEmpty()) return;
            if (at < text.size() && text.at(at) == u' ') {
                words.emplace_back();
                sure.push_back(1);
                ++at;
            }
            if (s.confidence < kSureSymbol) sure.back() = 0;
            if (text.mid(at, s.text.size()) != s.text) return;
            at += s.text.size();
            words.back().push_back(&s);
        }
        if (at != text.size()) return;
    }
    // The words' breaks are the widest gaps between units, each wider than any gap left inside a
    // word; else the reading and the pixels disagree on the words and nothing is learned.
    const size_t n = cut.units.size();
    if (words.size() > n) return;
    std::vector<int> gaps(n - 1);
    for (size_t u = 1; u < n; ++u)
        gaps[u - 1] = cut.units[u].box.x - cut.units[u - 1].box.br().x;
    std::vector<size_t> order(gaps.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return gaps[a] > gaps[b]; });
    const size_t breaks = words.size() - 1;
    if (breaks < order.size() && breaks > 0 && gaps[order[breaks - 1]] <= gaps[order[breaks]]) return;
    std::vector<char> is_break(gaps.size(), 0);
    for (size_t k = 0; k < breaks; ++k)
        is_break[order[k]] = 1;

    // Each word's symbols shared out over its units, one for one or, where letters touch, several
    // to a unit.
    const size_t line_id = qHash(line.text);
    size_t first = 0;
    for (size_t w = 0; w < words.size(); ++w) {
        size_t last = first;
        while (last + 1 < n && !is_break[last])
            ++last;
        if (sure[w]) {
            const std::vector<QString> texts = shared_out(words[w], cut, first, last + 1, input.scale());
            for (size_t k = 0; k < texts.size(); ++k)
                learn_unit(cut, first + k, texts[k], line_id);
        }
        first = last + 1;
    }
    // The gaps, of the font and of the glyphs each side of them, where every word was sure.
    if (std::find(sure.begin(), sure.end(), 0) != sure.end()) return;
    Gaps& font = m_gaps[cut.cap];
    for (size_t k = 0; k < gaps.size(); ++k) {
        const auto count = [&](Gaps& g) { ++(is_break[k] ? g.between : g.inside)[gaps[k]]; };
        count(font);
        if (const auto e = m_units.find(cut.units[k].key); e != m_units.end()) count(e->second.after);
        if (const auto e = m_units.find(cut.units[k + 1].key); e != m_units.end()) count(e->second.before);
    }
}

std::vector<QString> GlyphMemory::shared_out(const std::vector<const OcrSymbol*>& symbols,
                                             const GlyphCut& cut, size_t first, size_t end,
                                             double scale) const {
    const size_t m = end - first, n = symbols.size();
    std::vector<QString> texts;
    if (n < m) return texts;
    // A symbol's box nearly always ends where its glyph does (its start is the network's guess): a
    // word whose symbols end elsewhere than its units may be matched to other pixels than it was
    // read from, and is not learned.
    const auto ends_in = [&](const OcrSymbol* s, const cv::Rect& unit) {
        return std::abs((s->box.right() - kBorder) / scale - unit.br().x) <= 1.5;
    };
    if (!ends_in(symbols.back(), cut.units[end - 1].box)) return texts;
    if (n == m) {
        for (size_t k = 0; k < n; ++k) {
            if (!ends_in(symbols[k], cut.units[first + k].box)) return {};
            texts.push_back(symbols[k]->text);
        }
        return texts;
    }
    // Touching letters: the trusted units take their texts from each end of the word, and one unit
    // left between them takes the symbols left (the symbols' boxes are too rough to part them).
    texts.assign(m, QString());
    const auto trusted = [&](size_t u) { return text_of(cut.units[first + u].key); };
    const auto spelled = [&](size_t from, size_t to) {
        QString t;
        for (size_t i = from; i < to; ++i)
            t += symbols[i]->text;
        return t;
    };
    size_t u = 0, i = 0;
    for (; u < m; ++u) {
        const std::optional<QString> t = trusted(u);
        size_t k = i;
        while (t && k < n && spelled(i, k) != *t && spelled(i, k).size() < t->size())
            ++k;
        if (!t || spelled(i, k) != *t) break;
        texts[u] = *t;
        i = k;
    }
    size_t v = m, j = n;
    for (; v > u; --v) {
        const std::optional<QString> t = trusted(v - 1);
        size_t k = j;
        while (t && k > i && spelled(k, j) != *t && spelled(k, j).size() < t->size())
            --k;
        if (!t || spelled(k, j) != *t) break;
        texts[v - 1] = *t;
        j = k;
    }
    if (v - u != 1 || j <= i || !ends_in(symbols[j - 1], cut.units[first + u].box)) return {};
    texts[u] = spelled(i, j);
    // As wide as so many letters can be.
    const int width = cut.units[first + u].box.width, count = int(j - i);
    if (width < count * std::max(1, cut.cap / 4) || width > count * cut.cap * 3 / 2) return {};
    return texts;
}

void GlyphMemory::learn_unit(const GlyphCut& cut, size_t u, const QString& text, size_t line_id) {
    const std::string& key = cut.units[u].key;
    if (key.empty()) return;
    // Digits are learned one by one.
    const bool digits = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (digits && text.size() > 1) return;
    auto found = m_units.find(key);
    if (found == m_units.end()) {
        if (m_units.size() >= kMostUnits) return;
        found = m_units.emplace(key, Entry{}).first;
    }
    Entry& e = found->second;
    if (e.conflicted) return;
    // A glyph the engine read as a digit it cannot be ("+" read 4, an 8 read 6) was misread surely:
    // it is never read from the memory.
    if (digits && !fits_digit(text.at(0), cut.units[u].bits, shape_of(key).top, cut.cap)) {
        e.conflicted = true;
        return;
    }
    if (e.text.isEmpty()) {
        e.text = text;
        e.first_line = line_id;
    } else if (e.text != text) {
        e.conflicted = true;
    } else if (line_id != e.first_line) {
        e.twice = true;
    }
}

QList<OcrEngineLine> GlyphMemory::read_frame(const OcrInput& input, const ReadBands& read) {
    const QList<TextBand>& bands = input.bands();
    if (!input.sharp()) {
        {
            const std::lock_guard lock(m_lock);
            m_from_memory = 0;
        }
        return read(bands);
    }
    std::vector<GlyphCut> cuts(size_t(bands.size()));
    QList<OcrEngineLine> out(bands.size());
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i].band = int(i);
    QList<TextBand> rest;
    std::vector<qsizetype> rest_at;
    {
        const std::lock_guard lock(m_lock);
        m_from_memory = 0;
        for (qsizetype i = 0; i < bands.size(); ++i) {
            cuts[size_t(i)] = cut(input, bands.at(i));
            if (std::optional<OcrEngineLine> line = read_locked(input, cuts[size_t(i)])) {
                line->band = int(i);
                out[i] = std::move(*line);
                ++m_from_memory;
            } else {
                rest.append(bands.at(i));
                rest_at.push_back(i);
            }
        }
    }
    if (rest.isEmpty()) return out;
    QList<OcrEngineLine> read_lines = read(rest);
    const std::lock_guard lock(m_lock);
    for (OcrEngineLine& line : read_lines) {
        if (line.band < 0 || line.band >= rest.size()) continue;
        const qsizetype at = rest_at[size_t(line.band)];
        learn_locked(input, cuts[size_t(at)], line);
        line.band = int(at);
        out[at] = std::move(line);
    }
    return out;
}

void GlyphMemory::forget() {
    const std::lock_guard lock(m_lock);
    m_units.clear();
    m_gaps.clear();
}

int GlyphMemory::lines_from_memory() const {
    const std::lock_guard lock(m_lock);
    return m_from_memory;
}

int GlyphMemory::trusted_units() const {
    const std::lock_guard lock(m_lock);
    return int(std::count_if(m_units.begin(), m_units.end(),
                             [](const auto& e) { return e.second.twice && !e.second.conflicted; }));
}

} // namespace chatreader
