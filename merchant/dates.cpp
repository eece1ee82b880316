/*
 * Writes the current time as text and reads such text back, checking the shape by pattern first
 * and the calendar and clock values after.
 */
#include "merchant/dates.h"

#include "core/clock.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace merchant {

QString now_str() {
    return core::now().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

// Strict on purpose: a date that only looks like one ("2024-2-3", "2024-02-30") is no date.
std::optional<QDateTime> parse_dt_safe(const QString& text) {
    static const QRegularExpression re(
        u"^(\\d{4})-(\\d{2})-(\\d{2})(?: (\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"_s);
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    // The pattern only checks digit counts, so month 13 gets this far and is rejected by QDate.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    QTime time(0, 0, 0);
    // A bare date keeps midnight; "14:05" without seconds becomes 14:05:00.
    if (m.hasCaptured(4)) {
        time =
            QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.hasCaptured(6) ? m.captured(6).toInt() : 0);
        if (!time.isValid()) return std::nullopt;
    }
    const QDateTime dt(date, time);
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

} // namespace merchant
