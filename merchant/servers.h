#pragma once
// The game servers a record can be booked on, and their lira rates.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace merchant {

const QStringList& builtin_servers(); // "Atlas" first
inline constexpr double DEFAULT_GB_TL = 350.0;

QStringList get_all_server_names(const QVariantMap& settings); // built-in, then custom_servers, each once
QStringList get_custom_servers(const QVariantMap& settings);   // a copy the caller may extend
// Server name to lira per GB: every known server, DEFAULT_GB_TL where settings give none.
QMap<QString, double> get_server_rates_map(const QVariantMap& settings);
double get_server_gb_tl(const QVariantMap& settings, const QString& server);

} // namespace merchant
