#pragma once
#include <QString>

namespace core {

// Full Unicode default lower-casing, independent of the locale: "I" -> "i", "İ" -> "i" + U+0307,
// and a capital sigma that ends a word becomes the final sigma ("ΣΟΦΟΣ" -> "σοφος").
QString lower(const QString& s);

// Surrounding Unicode white space removed.
QString strip(const QString& s);

// Length in code points (a surrogate pair counts once).
qsizetype code_points(const QString& s);

// Text made safe for rich-text labels and tool tips.
QString html_escape(const QString& s);

} // namespace core
