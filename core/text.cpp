#include "core/text.h"

namespace core {

QString lower(const QString& s) {
    // QString::toLower applies the full (special-casing) mapping, so U+0130 becomes "i\u0307".
    return s.toLower();
}

QString strip(const QString& s) { return s.trimmed(); }

qsizetype code_points(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString html_escape(const QString& s) { return s.toHtmlEscaped(); }

} // namespace core
