#pragma once
// The upgrade tab behind a shell that saves through the real data service in a temporary folder,
// with every write request recorded (and, when asked, refused) on its way to the service.
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "datadesk/money.h"
#include "forgeboard/models.h"
#include "forgeboard/upgrade_tab.h"
#include "testsupport/rows.h"
#include "testsupport/service_app.h"
#include "themes/themes.h"
#include "widgets/fields.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace forge_test {

inline constexpr qint64 M = datadesk::COIN_PER_M;

inline QVariantMap body_of(const datadesk::Request& r) {
    return r.body.toMap();
}
inline QString color(const QString& role) {
    return themes::get_theme(QStringLiteral("matte_dark"))[role];
}
inline QVariantList list_of(const QVariantMap& state, const QString& key) {
    return state.value(key).toList();
}

// Records the writes that pass through and can refuse them as the service would.
class Recorder : public datadesk::Transport {
public:
    explicit Recorder(std::shared_ptr<datadesk::Transport> inner) : m_inner(std::move(inner)) {}
    datadesk::Reply send(const datadesk::Request& r) override {
        if (r.method != QStringLiteral("GET")) writes.append(r);
        if (refuse && refuse(r)) return datadesk::Reply::error(400, QStringLiteral("Sunucu reddetti"));
        return m_inner->send(r);
    }
    QList<datadesk::Request> writes;
    std::function<bool(const datadesk::Request&)> refuse;
    QList<datadesk::Request> writes_to(const QString& method, const QString& path_part) const {
        QList<datadesk::Request> out;
        for (const auto& w : writes)
            if (w.method == method && w.path.contains(path_part)) out.append(w);
        return out;
    }

private:
    std::shared_ptr<datadesk::Transport> m_inner;
};

struct Shell {
    testsupport::ServiceApp app;
    std::shared_ptr<Recorder> rec;
    std::unique_ptr<forgeboard::UpgradeTab> tab;

    Shell() {
        rec = std::make_shared<Recorder>(app.desk()->transport());
        app.desk()->set_transport(rec);
        tab = std::make_unique<forgeboard::UpgradeTab>(&app);
        auto* t = tab.get();
        app.tabs_refresh = {[t] { t->refresh(); }};
        tab->resize(1400, 900);
        tab->show();
        tab->refresh();
    }
    ~Shell() {
        app.tabs_refresh.clear();
        tab.reset();
    }
    // Seeding straight through the service; the shell's state and the tab follow.
    QVariantMap seed(const QString& method, const QString& path, const QVariantMap& body = QVariantMap()) {
        QVariantMap st;
        if (method == QStringLiteral("POST"))
            st = app.desk()->post(path, body);
        else if (method == QStringLiteral("PUT"))
            st = app.desk()->put(path, body);
        else
            st = app.desk()->del(path);
        app.state = st;
        return st;
    }
    qint64 new_session(const QString& title, const QVariantMap& extra = QVariantMap()) {
        QVariantMap body{{QStringLiteral("title"), title},
                         {QStringLiteral("server_name"), QStringLiteral("Atlas")},
                         {QStringLiteral("scroll_bought_qty"), 30},
                         {QStringLiteral("scroll_unit_coins"), 2 * M},
                         {QStringLiteral("tax_rate"), 3.0}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body[it.key()] = it.value();
        const QVariantMap st = seed(QStringLiteral("POST"), QStringLiteral("/api/upgrade-sessions"), body);
        return st.value(QStringLiteral("upgrade_sessions"))
            .toList()
            .first()
            .toMap()
            .value(QStringLiteral("id"))
            .toLongLong();
    }
    void add_items(qint64 sid, const QString& name, int qty, qint64 cost,
                   const QVariantMap& extra = QVariantMap()) {
        QVariantMap body{{QStringLiteral("item_name"), name},
                         {QStringLiteral("qty"), qty},
                         {QStringLiteral("base_cost_coins"), cost}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body[it.key()] = it.value();
        seed(QStringLiteral("POST"), QStringLiteral("/api/upgrade-sessions/%1/items").arg(sid), body);
    }
    void set_item(qint64 sid, qint64 iid, const QVariantMap& body) {
        seed(QStringLiteral("PUT"), QStringLiteral("/api/upgrade-sessions/%1/items/%2").arg(sid).arg(iid),
             body);
    }
    void render() { tab->refresh(); }
    void reset_log() { rec->writes.clear(); }

    QVariantMap session(qint64 sid) const {
        for (const QVariant& v : app.state.value(QStringLiteral("upgrade_sessions")).toList())
            if (v.toMap().value(QStringLiteral("id")).toLongLong() == sid) return v.toMap();
        return {};
    }
    QList<qint64> item_ids(qint64 sid) const {
        QList<qint64> out;
        for (const QVariant& v : session(sid).value(QStringLiteral("items")).toList())
            out << v.toMap().value(QStringLiteral("id")).toLongLong();
        return out;
    }
    QVariantMap item(qint64 sid, qint64 iid) const {
        for (const QVariant& v : session(sid).value(QStringLiteral("items")).toList())
            if (v.toMap().value(QStringLiteral("id")).toLongLong() == iid) return v.toMap();
        return {};
    }
    // The in-place editor of a bag row, made on demand as the view makes it for rows on screen.
    template <typename W> W* bag_editor(int row, int column, const QString& name) {
        QWidget* cell = testsupport::row_widget(tab->tbl_bag, row, column);
        return cell ? cell->findChild<W*>(name) : nullptr;
    }
    // A painted row button as the user sees it, scrolled into view; nothing when the row has none.
    static std::optional<testsupport::RowAction> button(QTableView* table, int row, int column,
                                                        const QString& key) {
        for (const testsupport::RowAction& a : testsupport::row_actions(table, row, column))
            if (a.key() == key) return a;
        return std::nullopt;
    }
    // Clicks a painted row button as the user does; false when the row has no such button.
    bool click_bag(int row, int column, const QString& key) {
        const auto b = button(tab->tbl_bag, row, column, key);
        if (b) b->click();
        return b.has_value();
    }
    bool click_history(QTableView* table, int row, const QString& key) {
        const auto b = button(table, row, table->model()->columnCount() - 1, key);
        if (b) b->click();
        return b.has_value();
    }
    QString bag_text(int row, int column) const {
        return tab->bag_model->index(row, column).data().toString();
    }
};

// Answers the next boxes with custom buttons by their text, in order; a box with none left is
// closed without a choice. Records each box's title and text.
class BoxAnswers {
public:
    explicit BoxAnswers(QStringList next = {}) : answers(std::move(next)) {
        m_prev = widgets::set_dialog_handler([this](QDialog* d) -> int {
            auto* box = qobject_cast<QMessageBox*>(d);
            if (!box) return 0;
            titles << box->windowTitle();
            texts << box->text();
            const QString want = answers.isEmpty() ? QString() : answers.takeFirst();
            for (QAbstractButton* b : box->buttons())
                if (!want.isEmpty() && b->text() == want) {
                    b->click();
                    return box->result();
                }
            box->reject();
            return 0;
        });
    }
    ~BoxAnswers() { widgets::set_dialog_handler(std::move(m_prev)); }
    QStringList answers;
    QStringList titles;
    QStringList texts;

private:
    widgets::DialogHandler m_prev;
};

inline void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace forge_test
