#pragma once
// What the chat reader's Tesseract engine read of one line, symbol by symbol, and the mends made to
// it from the image before its numbers are checked: a "+" read as a look-alike, a bold 8 read as
// "&", a number read in two words, and how far each number's digits can be trusted.
#include <QList>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <vector>

namespace chatreader {

// One symbol of a reading and its box in the image read.
struct Symbol {
    QString text;
    cv::Rect box;
    float confidence = 0; // 0 to 100
};

// How far the digits of a word can be trusted.
enum class Trust {
    trusted,
    unsure,   // a digit read with less than kSureDigit: trusted only when the second model reads
              // the same digits surely
    untrusted // no reading can mend it
};

// What the engine read of one image: its words symbol by symbol with their boxes, in pixels of the
// image read, and the mean confidence from 0 to 1.
struct Reading {
    QList<QList<Symbol>> words;
    QList<cv::Rect> boxes;
    double score = 0;
};

// The "+" of an amount ("+75,000") is easily read as a 4, a t or a sign: at the start of a word
// whose other symbols are digits and separators, a symbol whose ink stands in the middle of the
// digits' height, clear of their top and bottom, is the "+" the chat wrote.
void restore_plus(QList<Symbol>& word, const cv::Mat& grey);

// A bold 8 is often read as "&": a word of digits with an "&" among them ("&", "&4", "&73") is a
// number whose "&" may be an 8, read as an 8 of no confidence. It stands only as a second reading
// of the number confirms it.
void restore_eight(QList<Symbol>& word);

// Whether a digit of a word was read with less than `confidence`.
bool digit_read_below(const QList<Symbol>& word, float confidence);

// The numbers of a line whose digits cannot be trusted: a digit read wrong, a separator lost or
// added make a wrong amount that no rule can tell. A number is not trusted when its separators do
// not group its digits as the chat writes them, or when it stands right beside another number or
// a piece of one (a separator read as a gap); nor are digits parted by a mark that no number holds.
// A number with a digit the engine was not sure of is unsure.
std::vector<Trust> untrusted_numbers(const QList<QList<Symbol>>& words, const QStringList& texts);

// A word's text, its symbols' in order.
QString text_of(const QList<Symbol>& word);

// A number the engine read in two words is one again, its boxes joined (number_read_apart): read
// apart, each piece stands beside another and neither can be trusted.
void join_number_read_apart(Reading& reading);

// A count's "x" glued to a bold 8 read as "&" ("Medal for the Leader x&") is parted from it: the
// "&" is then a number of its own, confirmed as restore_eight has it.
void part_x_from_eight(Reading& reading);

} // namespace chatreader
