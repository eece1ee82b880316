// The engine's reading of a line and its mends (engine_reading.h).
#include "chatreader/engine_reading.h"

#include "chatreader/textrules.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

// The rows from the first to the last with ink (darker than mid-grey) in the columns of `box`;
// empty without ink.
std::pair<int, int> ink_rows(const cv::Mat& grey, const cv::Rect& box) {
    const cv::Rect cols = cv::Rect(box.x, 0, box.width, grey.rows) & cv::Rect(0, 0, grey.cols, grey.rows);
    int top = -1, bottom = -1;
    for (int r = 0; r < grey.rows && cols.width > 0; ++r) {
        const uchar* p = grey.ptr<uchar>(r) + cols.x;
        if (std::any_of(p, p + cols.width, [](uchar v) { return v < 128; })) {
            if (top < 0) top = r;
            bottom = r + 1;
        }
    }
    return {top, bottom};
}

// A digit, or the "&" a bold 8 is read as.
bool digit_or_ampersand(const Symbol& s) {
    return s.text.size() == 1 && (s.text.at(0).isDigit() || s.text.at(0) == u'&');
}

} // namespace

// The "+" of an amount ("+75,000") is easily read as a 4, a t or a sign: at the start of a word
// whose other symbols are digits and separators, a symbol whose ink stands in the middle of the
// digits' height, clear of their top and bottom, is the "+" the chat wrote.
void restore_plus(QList<Symbol>& word, const cv::Mat& grey) {
    static const QString lookalikes = u"4tf$#*"_s;
    if (word.size() < 2 || word.first().text.size() != 1 || !lookalikes.contains(word.first().text)) return;
    std::vector<int> tops, bottoms;
    for (qsizetype i = 1; i < word.size(); ++i) {
        const QString& t = word.at(i).text;
        if (t.size() != 1 || !(t.at(0).isDigit() || t.at(0) == u',' || t.at(0) == u'.')) return;
        if (!t.at(0).isDigit()) continue;
        const auto [top, bottom] = ink_rows(grey, word.at(i).box);
        if (top < 0) return;
        tops.push_back(top);
        bottoms.push_back(bottom);
    }
    if (tops.empty()) return;
    std::sort(tops.begin(), tops.end());
    std::sort(bottoms.begin(), bottoms.end());
    const int top = tops[tops.size() / 2], bottom = bottoms[bottoms.size() / 2], height = bottom - top;
    const auto [s_top, s_bottom] = ink_rows(grey, word.first().box);
    if (s_top < 0 || height <= 0) return;
    if ((s_top - top) * 5 >= height && (bottom - s_bottom) * 8 >= height) word.first().text = u"+"_s;
}

// A bold 8 is often read as "&": a word of digits with an "&" among them ("&", "&4", "&73") is a
// number whose "&" may be an 8, read as an 8 of no confidence. It stands only as a second reading
// of the number confirms it.
void restore_eight(QList<Symbol>& word) {
    if (word.isEmpty() || !std::all_of(word.begin(), word.end(), digit_or_ampersand)) return;
    for (Symbol& s : word)
        if (s.text == u"&"_s) {
            s.text = u"8"_s;
            s.confidence = 0;
        }
}

// Whether a digit of a word was read with less than `confidence`.
bool digit_read_below(const QList<Symbol>& word, float confidence) {
    return std::any_of(word.begin(), word.end(), [confidence](const Symbol& s) {
        return s.text.size() == 1 && s.text.at(0).isDigit() && s.confidence < confidence;
    });
}

// The numbers of a line whose digits cannot be trusted: a digit read wrong, a separator lost or
// added make a wrong amount that no rule can tell. A number is not trusted when its separators do
// not group its digits as the chat writes them, or when it stands right beside another number or
// a piece of one (a separator read as a gap); nor are digits parted by a mark that no number holds.
// A number with a digit the engine was not sure of is unsure.
std::vector<Trust> untrusted_numbers(const QList<QList<Symbol>>& words, const QStringList& texts) {
    std::vector<Trust> out(size_t(texts.size()), Trust::trusted);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (digits_parted_oddly(texts.at(i))) {
            out[size_t(i)] = Trust::untrusted;
            continue;
        }
        if (!is_number(texts.at(i))) continue;
        const bool unsure = digit_read_below(words.at(i), kSureDigit);
        const bool beside = (i > 0 && is_number_piece(texts.at(i - 1))) ||
                            (i + 1 < texts.size() && is_number_piece(texts.at(i + 1)));
        if (beside || !grouped_as_written(texts.at(i)))
            out[size_t(i)] = Trust::untrusted;
        else if (unsure)
            out[size_t(i)] = Trust::unsure;
    }
    return out;
}

QString text_of(const QList<Symbol>& word) {
    QString w;
    for (const Symbol& symbol : word)
        w += symbol.text;
    return w;
}

// A number the engine read in two words is one again, its boxes joined (number_read_apart): read
// apart, each piece stands beside another and neither can be trusted.
void join_number_read_apart(Reading& reading) {
    for (qsizetype i = 0; i + 1 < reading.words.size();) {
        if (number_read_apart(text_of(reading.words.at(i)), text_of(reading.words.at(i + 1)))) {
            reading.words[i] += reading.words.at(i + 1);
            reading.boxes[i] |= reading.boxes.at(i + 1);
            reading.words.removeAt(i + 1);
            reading.boxes.removeAt(i + 1);
            continue;
        }
        ++i;
    }
}

// A count's "x" glued to a bold 8 read as "&" ("Medal for the Leader x&") is parted from it: the
// "&" is then a number of its own, confirmed as restore_eight has it.
void part_x_from_eight(Reading& reading) {
    for (qsizetype i = 0; i < reading.words.size(); ++i) {
        const QList<Symbol>& word = reading.words.at(i);
        if (word.size() < 2 || word.first().text != u"x"_s ||
            !std::any_of(word.begin() + 1, word.end(), [](const Symbol& s) { return s.text == u"&"_s; }) ||
            !std::all_of(word.begin() + 1, word.end(), digit_or_ampersand))
            continue;
        QList<Symbol> count = word.mid(1);
        cv::Rect box = count.first().box;
        for (const Symbol& s : count)
            box |= s.box;
        const cv::Rect x_box = word.first().box;
        reading.words[i] = word.mid(0, 1);
        reading.boxes[i] = x_box;
        reading.words.insert(i + 1, count);
        reading.boxes.insert(i + 1, box);
    }
}

} // namespace chatreader
