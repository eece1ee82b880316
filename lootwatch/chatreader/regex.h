#pragma once
// Regular expressions with the Unicode meaning of \d, \s, \w and \b, compiled once so that one
// instance may be matched from several threads.
#include <QRegularExpression>
#include <QString>

namespace chatreader {

inline QRegularExpression make_re(const QString& pattern, bool icase = false) {
    QRegularExpression::PatternOptions opts = QRegularExpression::UseUnicodePropertiesOption;
    if (icase) opts |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(pattern, opts);
    re.optimize();
    return re;
}

inline bool re_search(const QRegularExpression& re, const QString& text) {
    return re.match(text).hasMatch();
}

// A match that must start at the first character.
inline QRegularExpressionMatch re_match_start(const QRegularExpression& re, const QString& text) {
    return re.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
}

// Every non-overlapping match replaced, scanning from the left.
inline QString re_sub(const QRegularExpression& re, const QString& after, const QString& text) {
    QString out = text;
    out.replace(re, after);
    return out;
}

} // namespace chatreader
