/*
 * Turns stored settings, the service's network summary and user input into request bodies and
 * display texts, using nothing but the arguments. For settings, stored_capital_coins and
 * capital_text give the start values, and settings_save_body builds the save, with
 * filter_after_save choosing its server filter. The network functions work both ways: two build
 * bodies to post, and three word the summary, its peers and found hosts for display. The reset and
 * tax functions are small tolerant readers, which accept several spellings or fall back to a fixed
 * value.
 */
#include "setupforms/logic.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/text.h"
#include "merchant/money.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace setupforms {
namespace keys = core::keys;

namespace {
const QString STARTING_CAPITAL = u"starting_capital_coins"_s;
const QString KC_RATE = u"kc_3200_tl_rate"_s;
} // namespace

qint64 stored_capital_coins(const QVariantMap& settings) {
    const qint64 coins = core::integer(settings, STARTING_CAPITAL, 0);
    return coins > 0 ? coins : 0;
}

QString capital_text(const QVariantMap& settings) {
    const qint64 coins = stored_capital_coins(settings);
    if (coins <= 0) return u"0"_s;
    // Two decimals of the amount, then the shortest text of that number.
    const double rounded = QString::number(merchant::coins_to_unit(coins, u"M"_s), 'f', 2).toDouble();
    // An amount of 12.504 M becomes "12.50", then 12.5 and at last "12.5". A positive amount below
    // 0.005 M ends as "0.0", so "0" marks the case where nothing is stored.
    return core::float_repr(rounded);
}

QString filter_after_save(const QString& new_default, const QString& stored_default,
                          const QString& stored_filter) {
    // A changed default is tested first, so it also replaces a stored "ALL". With the default kept
    // at A, a stored filter of C still gives A.
    if (new_default != stored_default) return new_default;
    if (stored_filter == u"ALL"_s) return u"ALL"_s;
    return new_default;
}

core::OrderedMap settings_save_body(const SettingsSave& in) {
    const QString stored_default = core::text(in.settings, keys::default_server);
    const QString stored_filter = core::text(in.settings, keys::active_server_filter);

    // The rates of servers the dialog shows no row for (a custom server no longer listed) stay as
    // stored, and so does the lira of a default server without a row: saving changes what it shows.
    QVariantMap rates = core::map(in.settings, keys::server_gb_rates);
    // Being optional keeps "this server has no row" apart from a row whose rate is 0.
    std::optional<QVariant> default_rate;
    for (const auto& [name, value] : in.rates) {
        rates.insert(name, value);
        // The same rate is written twice in two forms: a row of 350 for the default server gives
        // the number 350 in the map and the text "350.0" here.
        if (name == in.default_server) default_rate = core::float_repr(value);
    }
    if (!default_rate && !core::is_missing(in.settings, keys::gb_tl_rate))
        default_rate = in.settings.value(keys::gb_tl_rate);

    core::OrderedMap body;
    body.insert(keys::default_server, in.default_server);
    body.insert(keys::active_server_filter,
                filter_after_save(in.default_server, stored_default, stored_filter));
    body.insert(keys::default_tax_rate, core::float_repr(in.tax_rate));
    body.insert(KC_RATE, core::float_repr(in.kc_rate));
    body.insert(keys::gb_tl_rate, default_rate ? *default_rate : QVariant(u"350"_s));
    body.insert(keys::server_gb_rates, rates);
    body.insert(STARTING_CAPITAL, QString::number(in.capital_coins));
    return body;
}

core::OrderedMap local_config_payload(const QString& pc_name, const QString& bound_char, bool auto_open,
                                      bool keep_in_tray) {
    const QString name = pc_name.trimmed();
    core::OrderedMap body;
    body.insert(u"pc_name"_s, name.isEmpty() ? u"Pazar-PC"_s : name);
    body.insert(u"bound_char"_s, bound_char);
    body.insert(u"auto_open_bound_char"_s, auto_open);
    body.insert(u"keep_running_in_tray"_s, keep_in_tray);
    return body;
}

core::OrderedMap lan_connect_payload(const QString& mode, const QString& host_address,
                                     const QString& typed_pin, bool clear_pin) {
    core::OrderedMap body;
    body.insert(u"mode"_s, mode);
    body.insert(u"host_address"_s, host_address.trimmed());
    const QString pin = typed_pin.trimmed();
    // Removal wins over typing: with the box ticked and "1234" typed, the body carries an empty
    // PIN.
    if (clear_pin)
        body.insert(u"lan_pin"_s, QString(u""_s));
    else if (!pin.isEmpty())
        body.insert(u"lan_pin"_s, pin);
    return body;
}

QStringList address_urls(const QVariantMap& local_info) {
    const QString port = core::text(local_info, u"http_port"_s, u"8765"_s);
    QStringList urls;
    // A service that listens on this PC only, or on one address, is reached there only.
    if (local_info.contains(u"lan_reachable"_s) && core::is_false(local_info.value(u"lan_reachable"_s)))
        return urls;
    const QString listen = core::text(local_info, u"listen_address"_s).trimmed();
    // The two wildcard addresses mean every interface and cannot be dialled, so they fall through
    // to the listed addresses, as an absent listen address does.
    if (!listen.isEmpty() && listen != u"0.0.0.0"_s && listen != u"::"_s)
        return {u"http://"_s + listen + u':' + port};
    for (const QVariant& ip : core::list(local_info, u"lan_ips"_s))
        urls.append(u"http://"_s + ip.toString() + u':' + port);
    return urls;
}

QString peer_line(const QVariantMap& peer) {
    QString line = u"🟢 "_s + core::text(peer, u"pc_name"_s, u"?"_s);
    if (!core::is_false(peer.value(u"is_self"_s))) line += u" (Bu PC)"_s;
    // Any role but "host", an absent one included, is worded as a client.
    line += u"  ["_s + (core::text(peer, u"role"_s) == u"host"_s ? u"Ana Sunucu"_s : u"İstemci PC"_s) +
            u"]  IP: "_s;
    line += core::text(peer, u"ip"_s, u"—"_s);
    const QString ch = core::text(peer, u"bound_char"_s);
    if (!ch.isEmpty()) line += u" • 👤 "_s + ch;
    return line;
}

QString host_row_text(const QVariantMap& host) {
    return u"🏠 "_s + core::text(host, u"pc_name"_s) + u" — "_s + core::text(host, u"url"_s) + u" ("_s +
           core::text(host, u"peers_count"_s, u"1"_s) + u" PC) [Bağlanmak için çift tıkla]"_s;
}

const QStringList& reset_keys() {
    // The list is static, so the returned reference stays valid after the call.
    static const QStringList k{u"inventory"_s,    u"sales"_s,          u"upgrades"_s,      u"losses"_s,
                               u"char_cash"_s,    u"merchant_chars"_s, u"price_history"_s, u"watchlist"_s,
                               u"custom_items"_s, u"settings"_s};
    return k;
}

bool reset_word_valid(const QString& typed) {
    QString word = core::strip(typed);
    // Both letters are mapped before lowering, because Unicode lowercases İ to an i followed by a
    // combining dot, which would not match. So "sıfırla" and "SİFİRLA" both end as "sifirla".
    word.replace(u'ı', u'i');
    word.replace(u'İ', u'i');
    return core::lower(word) == u"sifirla"_s;
}

QString reset_error_text(const QString& message) {
    // The search text stops before the last letter of the Turkish word, so the match does not
    // depend on which i it ends with.
    if (!core::lower(message).contains(u"endpoint bulunamad"_s)) return message;
    return message + u"\n\nİpucu: Ağdaki başka bir bilgisayara (LAN İstemci) bağlıysanız, o bilgisayarda "
                     u"eski sürüm çalışıyor "
                     u"olabilir. Üstteki Ağ/LAN menüsünden 'Ana Sunucu (Yerel)' moduna geçin veya diğer "
                     u"PC'deki programı "
                     u"güncelleyin."_s;
}

double entry_tax_rate(const QVariantMap& source, const QVariantMap& settings) {
    QVariant v = 3.0;
    // The presence of the key decides, not its value: a source with a `tax_rate` of 0 gives 3,
    // even when the settings hold a default of 5.
    if (source.contains(keys::tax_rate))
        v = source.value(keys::tax_rate);
    else if (settings.contains(keys::default_tax_rate))
        v = settings.value(keys::default_tax_rate);
    if (core::is_false(v)) return 3.0;
    const double d = core::to_real(v, 3.0);
    // Infinity and NaN count as numbers to a conversion but would spoil later sums, so they end as
    // 3 too.
    return std::isfinite(d) ? d : 3.0;
}

} // namespace setupforms
