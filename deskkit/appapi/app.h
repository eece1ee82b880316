#pragma once
// What the merchant tabs and dialogs rely on of the shell window. The shell implements it; tabs
// are built with it as their only constructor argument and call it for every change of data.
#include "datadesk/datadesk.h"
#include "merchant/registry.h"

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

class QTabWidget;
class QWidget;

namespace app {

class App {
public:
    virtual ~App() = default;

    // The current AppState. Only the shell writes it (apply_new_state, keep_silently); the tabs, the
    // forms and the data client read it.
    QVariantMap state;
    datadesk::Datadesk* api = nullptr; // the data client
    QVariantMap local_info;            // LocalNodeInfo of this PC ("bound_char", ...)
    QString current_theme = QStringLiteral("matte_dark");
    qint64 last_synced_version = 0; // set after a silent in-place save
    QTabWidget* tabs = nullptr;     // page 0 is the stock tab

    // The shell window itself, parent of every dialog the shell opens.
    virtual QWidget* window_widget() = 0;

    // Replaces `state` before it returns, then refreshes every tab, then shows the message.
    virtual void apply_new_state(const QVariantMap& new_state, const QString& message = QString()) = 0;
    // The answer of an in-place save kept as the state without re-rendering a tab: `state` and
    // `last_synced_version` follow it. An answer that holds no state (no settings) changes nothing;
    // false then.
    bool keep_silently(const QVariantMap& answer);

    // A list that keeps state_stamp() when it lists can ask changes_since() at its next refresh
    // what changed in `state` meanwhile: the ids of the records put or dropped in each list, so
    // that it updates those rows only. 0 and nullopt when that is not known (a whole new state,
    // a state set from elsewhere, or too long ago): the list reads every record again.
    virtual quint64 state_stamp() const = 0;
    virtual std::optional<datadesk::StateChange> changes_since(quint64 stamp) const = 0;
    // Whether the list `key` was replaced whole since the state of `stamp` (an import, a reload,
    // or too long ago to tell): what a tab keeps of its records from then is of no more use, and
    // would keep the old records alive. False without a stamp, when nothing is known.
    bool list_replaced(quint64 stamp, const QString& key) const;

    // A failure that no box has shown (a tab's refresh that threw, for instance): the shell logs
    // it and shows it to the user. `where` names the place in Turkish ("stok sekmesi yenileme").
    virtual void report_error(const QString& where, const QString& message) = 0;

    virtual QString get_work_server() = 0;   // server of new records and lira values
    virtual QString get_server_filter() = 0; // "ALL" or one server name

    virtual void assign_inventory_char(qint64 inv_id, const QVariantMap& char_assign_payload) = 0;
    virtual void update_merchant_char(qint64 char_id, const QVariantMap& changes) = 0;
    virtual void send_stock_to_upgrade(const QVariantMap& inventory_entry) = 0;
    virtual void jump_to_price_history(const QString& item_name, const QString& upgrade_level) = 0;

    // Openers and deleters of every record kind, as the registry of record kinds describes it:
    // open the kind's form, save an accepted result through `api`, apply the answer, and show a
    // failure themselves.
    // A new record: `prefill` fills the form (empty: none); a sale's is the stock entry it sells.
    virtual void open_add(merchant::Kind kind, const QVariantMap& prefill) = 0;
    // A stored record; `owner` is the record it lives in (a bag item's session), else empty.
    virtual void open_edit(merchant::Kind kind, const QVariantMap& record, const QVariantMap& owner) = 0;
    // Asks whether to delete the record of that id (named by `label`, or as the kind names its
    // records), deletes it and applies the answer.
    virtual void delete_record(merchant::Kind kind, qint64 id, const QString& label) = 0;

    // The openers and deleters by the names the tabs call.
    void open_add_inventory(const QVariantMap& prefill = QVariantMap()) {
        open_add(merchant::Inventory, prefill);
    }
    void open_edit_inventory(const QVariantMap& inventory_entry) {
        edit(merchant::Inventory, inventory_entry);
    }
    void open_sell_inventory(const QVariantMap& inventory_entry) {
        open_add(merchant::Sales, inventory_entry);
    }
    void open_add_merchant_char() { open_add(merchant::MerchantChars, QVariantMap()); }
    void open_edit_merchant_char(const QVariantMap& merchant_char) {
        edit(merchant::MerchantChars, merchant_char);
    }
    void open_edit_sale(const QVariantMap& sale) { edit(merchant::Sales, sale); }
    void open_edit_upgrade(const QVariantMap& upgrade) { edit(merchant::Upgrades, upgrade); }
    void open_edit_loss(const QVariantMap& loss) { edit(merchant::Losses, loss); }
    void open_edit_bulk_session(const QVariantMap& session) { edit(merchant::UpgradeSessions, session); }
    void open_edit_bulk_item(const QVariantMap& session, const QVariantMap& item) {
        open_edit(merchant::BagItems, item, session);
    }
    // Entry forms of the price archive, the reference price book and the custom items.
    void open_add_price_history() { open_add(merchant::PriceHistory, QVariantMap()); }
    void open_edit_price_history(const QVariantMap& entry) { edit(merchant::PriceHistory, entry); }
    void open_add_watchlist(const QVariantMap& prefill = QVariantMap()) {
        open_add(merchant::Watchlist, prefill);
    }
    void open_edit_watchlist(const QVariantMap& entry) { edit(merchant::Watchlist, entry); }
    void open_add_custom_item() { open_add(merchant::CustomItems, QVariantMap()); }

    void delete_inventory(qint64 id) { delete_record(merchant::Inventory, id, QString()); }
    void delete_merchant_char(qint64 id, const QString& name) {
        delete_record(merchant::MerchantChars, id, name);
    }
    void delete_sale(qint64 id) { delete_record(merchant::Sales, id, QString()); }
    void delete_upgrade(qint64 id) { delete_record(merchant::Upgrades, id, QString()); }
    void delete_loss(qint64 id) { delete_record(merchant::Losses, id, QString()); }
    void delete_price_history(qint64 id) { delete_record(merchant::PriceHistory, id, QString()); }
    void delete_watchlist(qint64 id) { delete_record(merchant::Watchlist, id, QString()); }
    void delete_custom_item(qint64 id) { delete_record(merchant::CustomItems, id, QString()); }
    void delete_capital_log(qint64 id) { delete_record(merchant::CapitalLogs, id, QString()); }

private:
    void edit(merchant::Kind kind, const QVariantMap& record) { open_edit(kind, record, QVariantMap()); }
};

} // namespace app
