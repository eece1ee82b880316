/*
 * Turns numbers, durations and chat regions into the text the window shows, and prints lines to
 * standard output. The text builders keep no state, and the printing function holds one lock for
 * the whole process.
 */
#include "harvestdesk/format.h"

#include "core/records.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace harvestdesk {

QString grouped(qint64 value) {
    const bool negative = value < 0;
    // The magnitude as unsigned, so that the smallest 64-bit value is written right too.
    const quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    const QString digits = QString::number(magnitude);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    // The first group has `lead` digits: "12345" gives lead 2, so the comma goes before index 2
    // and the result is "12,345". With "123456" lead is 0, and the i > 0 test keeps a comma from
    // opening the text.
    const qsizetype lead = digits.size() % 3;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i - lead) % 3 == 0) out += QLatin1Char(',');
        out += digits.at(i);
    }
    return negative ? u"-"_s + out : out;
}

QString coins_text(qint64 value) {
    return grouped(value) + u" Coins"_s;
}

QString clock_text(qint64 elapsed) {
    if (elapsed < 0) elapsed = 0;
    const qint64 h = elapsed / 3600, m = (elapsed % 3600) / 60, s = elapsed % 60;
    return u"%1:%2:%3"_s.arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

qint64 elapsed_seconds(double start, double now) {
    const double d = std::trunc(now - start);
    // NaN and infinity count as 0. The limits are compared with >= and <= because the largest
    // qint64 rounds up to 2^63 as a double, and casting that value back would overflow.
    if (!std::isfinite(d)) return 0;
    if (d >= double(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
    if (d <= double(std::numeric_limits<qint64>::min())) return std::numeric_limits<qint64>::min();
    return qint64(d);
}

QString region_text(const QVariantMap& region) {
    const auto n = [&](const QString& key) { return QString::number(core::integer(region, key)); };
    return u"x "_s + n(u"x"_s) + u", y "_s + n(u"y"_s) + u", "_s + n(u"width"_s) + u"×"_s + n(u"height"_s);
}

void print_line(const QString& text) {
    static std::mutex lock;
    const std::lock_guard guard(lock);
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace harvestdesk
