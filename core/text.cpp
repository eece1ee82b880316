#include "core/text.h"

#include <QChar>

#include <iterator>

namespace core {
namespace {

constexpr char16_t CAPITAL_SIGMA = 0x03A3;
constexpr char16_t SMALL_SIGMA = 0x03C3;
constexpr char16_t FINAL_SIGMA = 0x03C2;

struct Range {
    char32_t first;
    char32_t last;
};

bool in(const Range* ranges, std::size_t n, char32_t c) {
    for (std::size_t i = 0; i < n; ++i)
        if (c >= ranges[i].first && c <= ranges[i].last) return true;
    return false;
}

// Letters that count as lower or upper case without being Ll or Lu (Other_Lowercase and
// Other_Uppercase of the Unicode character database).
constexpr Range OTHER_CASED[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},
    {0x1D9B, 0x1DBF},   {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},
    {0x24B6, 0x24E9},   {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780}, {0x10783, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169},
    {0x1F170, 0x1F189},
};

// Punctuation inside words that casing looks through (Word_Break MidLetter, MidNumLet, Single_Quote).
constexpr Range MID_WORD[] = {
    {0x0027, 0x0027}, {0x002E, 0x002E}, {0x003A, 0x003A}, {0x00B7, 0x00B7},
    {0x0387, 0x0387}, {0x055F, 0x055F}, {0x05F4, 0x05F4}, {0x2018, 0x2019},
    {0x2024, 0x2024}, {0x2027, 0x2027}, {0xFE13, 0xFE13}, {0xFE52, 0xFE52},
    {0xFE55, 0xFE55}, {0xFF07, 0xFF07}, {0xFF0E, 0xFF0E}, {0xFF1A, 0xFF1A},
};

bool is_cased(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
        return true;
    default:
        break;
    }
    return in(OTHER_CASED, std::size(OTHER_CASED), c);
}

bool is_case_ignorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    return in(MID_WORD, std::size(MID_WORD), c);
}

// The code point that ends just before `end` (a surrogate pair counts once); *start gets its index.
char32_t code_point_before(const QString& s, qsizetype end, qsizetype* start) {
    const QChar low = s.at(end - 1);
    if (low.isLowSurrogate() && end >= 2 && s.at(end - 2).isHighSurrogate()) {
        *start = end - 2;
        return QChar::surrogateToUcs4(s.at(end - 2), low);
    }
    *start = end - 1;
    return low.unicode();
}

char32_t code_point_at(const QString& s, qsizetype at, qsizetype* next) {
    const QChar high = s.at(at);
    if (high.isHighSurrogate() && at + 1 < s.size() && s.at(at + 1).isLowSurrogate()) {
        *next = at + 2;
        return QChar::surrogateToUcs4(high, s.at(at + 1));
    }
    *next = at + 1;
    return high.unicode();
}

// A capital sigma at `at` ends a word when a cased letter comes before it and none after it,
// looking through case-ignorable characters on both sides.
bool is_final_sigma(const QString& s, qsizetype at) {
    qsizetype j = at;
    char32_t c = 0;
    bool found = false;
    while (j > 0) {
        c = code_point_before(s, j, &j);
        if (!is_case_ignorable(c)) {
            found = true;
            break;
        }
    }
    if (!found || !is_cased(c)) return false;
    j = at + 1;
    while (j < s.size()) {
        c = code_point_at(s, j, &j);
        if (!is_case_ignorable(c)) return !is_cased(c);
    }
    return true;
}

} // namespace

QString lower(const QString& s) {
    // QString::toLower applies the full mapping (U+0130 becomes "i\u0307") but not the one rule
    // that depends on context: a capital sigma at the end of a word becomes the final sigma.
    qsizetype sigma = s.indexOf(QChar(CAPITAL_SIGMA));
    if (sigma < 0) return s.toLower();
    QString out;
    out.reserve(s.size());
    qsizetype done = 0;
    while (sigma >= 0) {
        out += QStringView(s).mid(done, sigma - done).toString().toLower();
        out += QChar(is_final_sigma(s, sigma) ? FINAL_SIGMA : SMALL_SIGMA);
        done = sigma + 1;
        sigma = s.indexOf(QChar(CAPITAL_SIGMA), done);
    }
    out += QStringView(s).mid(done).toString().toLower();
    return out;
}

QString strip(const QString& s) {
    return s.trimmed();
}

qsizetype code_points(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString html_escape(const QString& s) {
    return s.toHtmlEscaped();
}

} // namespace core
