#pragma once
// The shell double of every tab's tests and benchmarks: it keeps `state`, records every
// operation and, for the operations of the trading tabs that change data, edits the state and
// re-renders the tabs synchronously as the real shell does (inside the handler of the row that
// asked). The other operations are only recorded.
#include "appapi/app.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace testsupport {

struct Call {
    QString op;
    QVariantList args;
};

class FakeApp : public app::App {
public:
    FakeApp();
    ~FakeApp() override;

    QWidget* window_widget() override { return &window; }
    void apply_new_state(const QVariantMap& new_state, const QString& message = QString()) override;
    // This double keeps no account of changes: lists read every record on each refresh.
    quint64 state_stamp() const override { return 0; }
    std::optional<datadesk::StateChange> changes_since(quint64) const override { return std::nullopt; }
    void report_error(const QString& where, const QString& message) override {
        record(u"report_error", {where, message});
    }
    QString get_work_server() override { return server_filter == QStringLiteral("ALL") ? QString() : server_filter; }
    QString get_server_filter() override {
        ++server_filter_calls;
        return server_filter;
    }

    void assign_inventory_char(qint64 inv_id, const QVariantMap& payload) override;
    void update_merchant_char(qint64 char_id, const QVariantMap& changes) override;
    void send_stock_to_upgrade(const QVariantMap& inv) override { record(u"send_stock_to_upgrade", {inv}); }
    void jump_to_price_history(const QString& item_name, const QString& level) override {
        record(u"jump_to_price_history", {item_name, level});
    }
    void open_add_inventory(const QVariantMap& prefill = QVariantMap()) override {
        record(u"open_add_inventory", {prefill});
    }
    void open_edit_inventory(const QVariantMap& inv) override { record(u"open_edit_inventory", {inv}); }
    void open_sell_inventory(const QVariantMap& inv) override;
    void open_add_merchant_char() override { record(u"open_add_merchant_char", {}); }
    void open_edit_merchant_char(const QVariantMap& mc) override { record(u"open_edit_merchant_char", {mc}); }
    void open_edit_sale(const QVariantMap& sale) override { record(u"open_edit_sale", {sale}); }
    void open_edit_upgrade(const QVariantMap& upgrade) override { record(u"open_edit_upgrade", {upgrade}); }
    void open_edit_loss(const QVariantMap& loss) override { record(u"open_edit_loss", {loss}); }
    void open_edit_bulk_session(const QVariantMap& session) override { record(u"open_edit_bulk_session", {session}); }
    void open_edit_bulk_item(const QVariantMap& session, const QVariantMap& item) override {
        record(u"open_edit_bulk_item", {session, item});
    }
    void open_add_price_history() override { record(u"open_add_price_history", {}); }
    void open_edit_price_history(const QVariantMap& entry) override { record(u"open_edit_price_history", {entry}); }
    void open_add_watchlist(const QVariantMap& prefill = QVariantMap()) override {
        record(u"open_add_watchlist", {prefill});
    }
    void open_edit_watchlist(const QVariantMap& entry) override { record(u"open_edit_watchlist", {entry}); }
    void open_add_custom_item() override { record(u"open_add_custom_item", {}); }

    void delete_inventory(qint64 id) override;
    void delete_merchant_char(qint64 id, const QString& name) override;
    void delete_sale(qint64 id) override;
    void delete_upgrade(qint64 id) override { record(u"delete_upgrade", {id}); }
    void delete_loss(qint64 id) override { record(u"delete_loss", {id}); }
    void delete_price_history(qint64 id) override { record(u"delete_price_history", {id}); }
    void delete_watchlist(qint64 id) override { record(u"delete_watchlist", {id}); }
    void delete_custom_item(qint64 id) override { record(u"delete_custom_item", {id}); }
    void delete_capital_log(qint64 id) override { record(u"delete_capital_log", {id}); }

    // Every tab the shell re-renders after a change.
    QList<std::function<void()>> tabs_refresh;
    QString server_filter = QStringLiteral("ALL");
    int server_filter_calls = 0;
    QList<Call> calls;
    // The next data change fails: the shell warns and keeps its old state, without re-rendering.
    bool fail_next = false;
    int renders = 0;
    QWidget window;

    QList<Call> calls_of(const QString& op) const;

protected:
    void record(const char16_t* op, const QVariantList& args) { calls.append({QString::fromUtf16(op), args}); }
    bool failing(const char16_t* op);
    qint64 next_id();
};

// Builders of the stored records used by the tests.
QVariantMap inv(qint64 id, const QString& name, qint64 rem, const QVariantMap& extra = QVariantMap());
QVariantMap merchant(qint64 id, const QString& name, const QString& server, const QVariantMap& extra = QVariantMap());
QVariantMap sale(qint64 id, const QString& name, const QVariantMap& extra = QVariantMap());

} // namespace testsupport
