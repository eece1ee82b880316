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
    QString get_work_server() override {
        return server_filter == QStringLiteral("ALL") ? QString() : server_filter;
    }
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
    // Recorded under the names the tabs call ("open_add_inventory", "delete_sale" ...); a sale of a
    // stock entry, and the deletes of lots, characters and sales, also change the state.
    void open_add(merchant::Kind kind, const QVariantMap& prefill) override;
    void open_edit(merchant::Kind kind, const QVariantMap& record, const QVariantMap& owner) override;
    void delete_record(merchant::Kind kind, qint64 id, const QString& label) override;
    // The name of the opener or deleter that `open_add`, `open_edit` or `delete_record` of `kind` is.
    static QString opener_name(const char16_t* op, merchant::Kind kind);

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
    void record(const char16_t* op, const QVariantList& args) { record(QString::fromUtf16(op), args); }
    void record(const QString& op, const QVariantList& args) { calls.append({op, args}); }
    virtual void sell_lot(const QVariantMap& inv);
    virtual void delete_lot(qint64 id);
    virtual void delete_char(qint64 id, const QString& name);
    virtual void delete_sale_record(qint64 id);
    bool failing(const char16_t* op);
    qint64 next_id();
};

// Builders of the stored records used by the tests.
QVariantMap inv(qint64 id, const QString& name, qint64 rem, const QVariantMap& extra = QVariantMap());
QVariantMap merchant(qint64 id, const QString& name, const QString& server,
                     const QVariantMap& extra = QVariantMap());
QVariantMap sale(qint64 id, const QString& name, const QVariantMap& extra = QVariantMap());

} // namespace testsupport
