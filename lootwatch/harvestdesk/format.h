#pragma once
// How the farm window writes numbers and clock texts.
#include <QString>
#include <QVariantMap>

namespace harvestdesk {

// Decimal digits with "," between groups of three: 1000000 -> "1,000,000"; a sign stays in front.
QString grouped(qint64 value);

// grouped(value) + " Coins".
QString coins_text(qint64 value);

// Whole seconds as hours, minutes and seconds of at least two digits each: 3725 -> "01:02:05",
// 360000 -> "100:00:00". Negative values count as 0.
QString clock_text(qint64 elapsed_seconds);

// A chat region in words: "x 120, y 640, 480×220".
QString region_text(const QVariantMap& region);

// Prints one line to standard output (UTF-8); lines of several threads never interleave.
void print_line(const QString& text);

// Whole seconds from `start` to `now` (both seconds since the epoch), cut toward zero.
qint64 elapsed_seconds(double start, double now);

} // namespace harvestdesk
