#pragma once
// The date-time texts of the stored records, and numbers as the tabs write them.
#include <QDateTime>
#include <QString>

#include <optional>

namespace merchant {

QString now_str(); // "YYYY-MM-DD HH:MM:SS", local time (core::now)
std::optional<QDateTime>
parse_dt_safe(const QString& text); // what now_str writes, "YYYY-MM-DD HH:MM", or a bare date
// Grouped by no-break spaces as amounts are, point decimals: fmt_num(1280, 1) == "1 280.0".
QString fmt_num(double value, int decimals = 0);

} // namespace merchant
