#pragma once
// Code-point helpers shared by the matcher's files; not part of the module's interface.
#include <QChar>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace itemindex {

inline std::u32string to_u32(const QString& s) {
    const QList<uint> ucs4 = s.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

inline QString from_u32(std::u32string_view s) {
    return QString::fromUcs4(s.data(), qsizetype(s.size()));
}

// Unicode White_Space.
inline bool is_space(char32_t c) {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A word character of the cleaning patterns: a letter or number of any script, or the underscore.
inline bool is_word(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return QChar::isLetterOrNumber(c);
}

inline std::u32string_view trim(std::u32string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        ++b;
    while (e > b && is_space(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

inline std::vector<std::u32string> split_words(std::u32string_view s) {
    std::vector<std::u32string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        const size_t start = i;
        while (i < s.size() && !is_space(s[i]))
            ++i;
        if (i > start) words.emplace_back(s.substr(start, i - start));
    }
    return words;
}

inline std::u32string without_space(std::u32string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (char32_t c : s)
        if (!is_space(c)) out.push_back(c);
    return out;
}

// Matched code points of Ratcliff/Obershelp block matching of `a` against `b`.
int matched_chars(std::u32string_view a, std::u32string_view b);

} // namespace itemindex
