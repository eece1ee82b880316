#pragma once
// What the merchant tabs and dialogs rely on of the shell window. The shell implements it; tabs
// are built with it as their only constructor argument and call it for every change of data.
#include "datadesk/datadesk.h"

#include <QString>
#include <QtGlobal>
#include <QVariantMap>

#include <optional>

class QTabWidget;
class QWidget;

namespace app {

class App {
public:
    virtual ~App() = default;

    QVariantMap state;                    // the current AppState (the upgrade tab stores silent answers here)
    datadesk::Datadesk* api = nullptr;    // the data client
    QVariantMap local_info;               // LocalNodeInfo of this PC ("bound_char", ...)
    QString current_theme = QStringLiteral("matte_dark");
    qint64 last_synced_version = 0;       // set after a silent in-place save
    QTabWidget* tabs = nullptr;           // page 0 is the stock tab

    // The shell window itself, parent of every dialog the shell opens.
    virtual QWidget* window_widget() = 0;

    // Replaces `state` before it returns, then refreshes every tab, then shows the message.
    virtual void apply_new_state(const QVariantMap& new_state, const QString& message = QString()) = 0;

    // A list that keeps state_stamp() when it lists can ask changes_since() at its next refresh
    // what changed in `state` meanwhile: the ids of the records put or dropped in each list, so
    // that it updates those rows only. 0 and nullopt when that is not known (a whole new state,
    // a state set from elsewhere, or too long ago): the list reads every record again.
    virtual quint64 state_stamp() const = 0;
    virtual std::optional<datadesk::StateChange> changes_since(quint64 stamp) const = 0;

    // A failure that no box has shown (a tab's refresh that threw, for instance): the shell logs
    // it and shows it to the user. `where` names the place in Turkish ("stok sekmesi yenileme").
    virtual void report_error(const QString& where, const QString& message) = 0;

    virtual QString get_work_server() = 0;   // server of new records and lira values
    virtual QString get_server_filter() = 0; // "ALL" or one server name

    virtual void assign_inventory_char(qint64 inv_id, const QVariantMap& char_assign_payload) = 0;
    virtual void update_merchant_char(qint64 char_id, const QVariantMap& changes) = 0;
    virtual void send_stock_to_upgrade(const QVariantMap& inventory_entry) = 0;
    virtual void jump_to_price_history(const QString& item_name, const QString& upgrade_level) = 0;

    // Openers: open the form, save an accepted result through `api`, apply the answer, and show
    // a failure themselves. An empty prefill means none.
    virtual void open_add_inventory(const QVariantMap& prefill = QVariantMap()) = 0;
    virtual void open_edit_inventory(const QVariantMap& inventory_entry) = 0;
    virtual void open_sell_inventory(const QVariantMap& inventory_entry) = 0;
    virtual void open_add_merchant_char() = 0;
    virtual void open_edit_merchant_char(const QVariantMap& merchant_char) = 0;
    virtual void open_edit_sale(const QVariantMap& sale) = 0;
    virtual void open_edit_upgrade(const QVariantMap& upgrade) = 0;
    virtual void open_edit_loss(const QVariantMap& loss) = 0;
    virtual void open_edit_bulk_session(const QVariantMap& session) = 0;
    virtual void open_edit_bulk_item(const QVariantMap& session, const QVariantMap& item) = 0;
    // Entry forms of the price archive, the reference price book and the custom items.
    virtual void open_add_price_history() = 0;
    virtual void open_edit_price_history(const QVariantMap& entry) = 0;
    virtual void open_add_watchlist(const QVariantMap& prefill = QVariantMap()) = 0;
    virtual void open_edit_watchlist(const QVariantMap& entry) = 0;
    virtual void open_add_custom_item() = 0;

    // Deleters: delete the record of that id and apply the answer.
    virtual void delete_inventory(qint64 id) = 0;
    virtual void delete_merchant_char(qint64 id, const QString& name) = 0;
    virtual void delete_sale(qint64 id) = 0;
    virtual void delete_upgrade(qint64 id) = 0;
    virtual void delete_loss(qint64 id) = 0;
    virtual void delete_price_history(qint64 id) = 0;
    virtual void delete_watchlist(qint64 id) = 0;
    virtual void delete_custom_item(qint64 id) = 0;
    virtual void delete_capital_log(qint64 id) = 0;
};

} // namespace app
