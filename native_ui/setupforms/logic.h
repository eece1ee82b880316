#pragma once
// The rules of the settings, network and reset dialogs that need no window: what a save, a connect
// or a reset sends, how the start values are read and how rows are worded.
#include "core/json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace setupforms {

// ---------------------------------------------------------------- settings

// The starting capital as stored: 0 when absent, null, unreadable or below 0.
qint64 stored_capital_coins(const QVariantMap& settings);
// The capital field's start text: the stored amount in "M", rounded to two decimals and written as
// the shortest decimal ("12.5", "3.0"); "0" when nothing above 0 is stored.
QString capital_text(const QVariantMap& settings);

// The server filter a save writes: the new default when the default changed or the stored filter
// was not "ALL"; "ALL" stays "ALL" while the default is kept.
QString filter_after_save(const QString& new_default, const QString& stored_default,
                          const QString& stored_filter);

struct SettingsSave {
    QString default_server;
    QVariantMap settings; // as the dialog was opened (or refreshed by an added server)
    double tax_rate = 3.0;
    double kc_rate = 1280.0;
    QList<QPair<QString, double>> rates; // server -> lira per GB, in grid order
    qint64 capital_coins = 0;
};
// The seven keys of a settings save, in their order: decimal texts for the rates ("3.0", "2.5"),
// "350" for the default server's rate when it has no row, numbers in server_gb_rates, the capital
// as a whole-number text.
core::OrderedMap settings_save_body(const SettingsSave& in);

// Row and column of the i-th server in the rates grid (three to a line).
inline QPair<int, int> rate_cell(int i) {
    return {i / 3, i % 3};
}

// ---------------------------------------------------------------- network

// {pc_name, bound_char, auto_open_bound_char, keep_running_in_tray}; "Pazar-PC" for a blank name.
core::OrderedMap local_config_payload(const QString& pc_name, const QString& bound_char, bool auto_open,
                                      bool keep_in_tray);
// {mode, host_address[, lan_pin]}: "" when the PIN is to be removed, the trimmed PIN when one was
// typed, no key otherwise (the stored PIN stays).
core::OrderedMap lan_connect_payload(const QString& mode, const QString& host_address,
                                     const QString& typed_pin, bool clear_pin);

// "http://<ip>:<port>" for each address at which other PCs reach this PC's service: the summary's
// addresses in order, only the one it listens on when it is bound to one, none when it listens on
// this PC only (`lan_reachable` false).
QStringList address_urls(const QVariantMap& local_info);
// "🟢 name (Bu PC)  [role]  IP: ip • 👤 char"
QString peer_line(const QVariantMap& peer);
// "🏠 name — url (n PC) [Bağlanmak için çift tıkla]"
QString host_row_text(const QVariantMap& host);

// ---------------------------------------------------------------- reset

// The ten flags of a reset, in their order.
const QStringList& reset_keys();
// Whether the confirmation word reads "SIFIRLA" whatever the case, the dotted or dotless i and
// the blanks around it.
bool reset_word_valid(const QString& typed);
// The warning text of a failed reset: the message, and a hint when the request was unknown there.
QString reset_error_text(const QString& message);

// ---------------------------------------------------------------- entry forms

// A form's start tax rate: the source's `tax_rate` when it has the key, else the settings' default,
// else 3; any false value (0, "", null) gives 3.
double entry_tax_rate(const QVariantMap& source, const QVariantMap& settings);

} // namespace setupforms
