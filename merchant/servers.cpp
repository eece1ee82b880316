/*
 * Works out which servers exist and what a GB costs on each, from the settings alone. Names come
 * from the built-in list, the custom list, the keys of the rate map and the default server. The
 * public functions look rates up through stored_rate and fall back on DEFAULT_GB_TL when it finds
 * none.
 */
#include "merchant/servers.h"

#include "core/keys.h"
#include "core/records.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace merchant {
namespace keys = core::keys;

namespace {

// A rate is a number or a numeric text above 0; anything else counts as no rate.
std::optional<double> rate_value(const QVariant& v) {
    bool ok = false;
    const double d = core::to_real(v, 0.0, &ok);
    // Zero and negative rates give no value, so the search in stored_rate goes on to the next
    // source.
    if (!ok || !std::isfinite(d) || d <= 0.0) return std::nullopt;
    return d;
}

QString default_server(const QVariantMap& settings) {
    const QString name = core::text(settings, keys::default_server).trimmed();
    return name.isEmpty() ? builtin_servers().first() : name;
}

// The stored rate of a server: its own entry in server_gb_rates (an entry whose key has stray
// blanks counts too), else gb_tl_rate when it is the default server.
std::optional<double> stored_rate(const QVariantMap& settings, const QString& name) {
    const QVariantMap rates = core::map(settings, keys::server_gb_rates);
    // An exact key goes first, but an unusable rate under it does not end the search. The name
    // must come in trimmed, as the second pass compares it with trimmed keys.
    if (auto it = rates.constFind(name); it != rates.constEnd())
        if (auto r = rate_value(*it)) return r;
    for (auto it = rates.cbegin(); it != rates.cend(); ++it)
        if (it.key() != name && it.key().trimmed() == name)
            if (auto r = rate_value(*it)) return r;
    if (name == default_server(settings)) return rate_value(settings.value(keys::gb_tl_rate));
    return std::nullopt;
}

} // namespace

const QStringList& builtin_servers() {
    static const QStringList names{u"Atlas"_s, u"Zero"_s,   u"Pandora"_s, u"Agartha"_s,
                                   u"Felis"_s, u"Destan"_s, u"Minark"_s,  u"Dryads"_s};
    return names;
}

QStringList get_custom_servers(const QVariantMap& settings) {
    QStringList out;
    for (const QVariant& v : core::list(settings, keys::custom_servers)) {
        const int id = v.typeId();
        // Containers and nulls name no server and are passed over without an error.
        if (id == QMetaType::QVariantMap || id == QMetaType::QVariantList || id == QMetaType::QStringList ||
            v.isNull())
            continue;
        const QString name = v.toString().trimmed();
        if (!name.isEmpty() && !out.contains(name)) out.append(name);
    }
    return out;
}

QStringList get_all_server_names(const QVariantMap& settings) {
    QStringList out = builtin_servers();
    for (const QString& name : get_custom_servers(settings))
        if (!out.contains(name)) out.append(name);
    return out;
}

QMap<QString, double> get_server_rates_map(const QVariantMap& settings) {
    QStringList names = get_all_server_names(settings);
    const QVariantMap rates = core::map(settings, keys::server_gb_rates);
    // A server that has only a rate entry is listed as well, under its trimmed name.
    for (auto it = rates.cbegin(); it != rates.cend(); ++it) {
        const QString key = it.key().trimmed();
        if (!key.isEmpty() && !names.contains(key)) names.append(key);
    }
    const QString def = default_server(settings);
    // The default server may be missing from all the lists.
    if (!names.contains(def)) names.append(def);

    QMap<QString, double> out;
    for (const QString& name : names)
        out.insert(name, stored_rate(settings, name).value_or(DEFAULT_GB_TL));
    return out;
}

double get_server_gb_tl(const QVariantMap& settings, const QString& server) {
    QString name = server.trimmed();
    // A record without a server is priced as one on the default server.
    if (name.isEmpty()) name = default_server(settings);
    return stored_rate(settings, name).value_or(DEFAULT_GB_TL);
}

} // namespace merchant
