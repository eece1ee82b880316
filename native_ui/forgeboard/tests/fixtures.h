#pragma once
// The upgrade tab behind a shell that saves through the real data service in a temporary folder,
// with every write request recorded (and, when asked, refused) on its way to the service.
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "forgeboard/bag_entry.h"
#include "forgeboard/bag_table.h"
#include "forgeboard/bulk_page.h"
#include "forgeboard/closing_panel.h"
#include "forgeboard/empty_state.h"
#include "forgeboard/models.h"
#include "forgeboard/new_session_form.h"
#include "forgeboard/session_header.h"
#include "forgeboard/session_sidebar.h"
#include "forgeboard/single_page.h"
#include "forgeboard/tab_context.h"
#include "forgeboard/upgrade_tab.h"
#include "merchant/money.h"
#include "testsupport/rows.h"
#include "testsupport/service_app.h"
#include "themes/themes.h"
#include "uikit/messages.h"
#include "widgets/choice_combo.h"
#include "widgets/fields.h"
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

inline constexpr qint64 M = merchant::COIN_PER_M;

// The object named `name` under `root` (a widget of the tab by the name the documents give it);
// the run stops, naming what is missing, when there is none.
template <typename T> T* find(const QObject* root, const QString& name) {
    T* found = root ? root->findChild<T*>(name) : nullptr;
    if (!found) qFatal("no %s named '%s' under the tab", T::staticMetaObject.className(), qPrintable(name));
    return found;
}
template <typename T, typename R> T* find(const std::unique_ptr<R>& root, const QString& name) {
    return find<T>(root.get(), name);
}

// The one part of kind T of the tab (a part whose object name is a style hook has no name of
// its own); the run stops when there is none or more than one.
template <typename T> T* part(const QObject* root) {
    const QList<T*> all = root ? root->findChildren<T*>() : QList<T*>();
    if (all.size() != 1)
        qFatal("%lld parts of kind %s under the tab, not one", static_cast<long long>(all.size()),
               T::staticMetaObject.className());
    return all.first();
}
template <typename T, typename R> T* part(const std::unique_ptr<R>& root) {
    return part<T>(root.get());
}

// Picks the entry of the named choice whose item data is `data`.
template <typename R> void choose(const R& tab, const QString& name, const QVariant& data) {
    auto* combo = find<QComboBox>(tab, name);
    combo->setCurrentIndex(combo->findData(data));
}

// The session chosen in the tab's sidebar and the one its view shows.
inline forgeboard::TabContext& ctx(const QObject* tab) {
    return *find<forgeboard::TabContext>(tab, QStringLiteral("tab_context"));
}
template <typename R> forgeboard::TabContext& ctx(const std::unique_ptr<R>& tab) {
    return ctx(tab.get());
}

inline QVariantMap body_of(const wire::Request& r) {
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
    wire::Reply send(const wire::Request& r) override {
        if (r.method != QStringLiteral("GET")) m_writes.append(r);
        if (m_refuse && m_refuse(r)) return wire::Reply::error(400, QStringLiteral("Sunucu reddetti"));
        return m_inner->send(r);
    }
    const QList<wire::Request>& writes() const { return m_writes; }
    void clear() { m_writes.clear(); }
    // Refuses the requests `refuse` picks; none when it is empty.
    void refuse_when(std::function<bool(const wire::Request&)> refuse) { m_refuse = std::move(refuse); }
    QList<wire::Request> writes_to(const QString& method, const QString& path_part) const {
        QList<wire::Request> out;
        for (const auto& w : m_writes)
            if (w.method == method && w.path.contains(path_part)) out.append(w);
        return out;
    }

private:
    std::shared_ptr<datadesk::Transport> m_inner;
    QList<wire::Request> m_writes;
    std::function<bool(const wire::Request&)> m_refuse;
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
    void reset_log() { rec->clear(); }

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
        QWidget* cell =
            testsupport::row_widget(find<QTableView>(tab, QStringLiteral("tbl_bag")), row, column);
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
        const auto b = button(find<QTableView>(tab, QStringLiteral("tbl_bag")), row, column, key);
        if (b) b->click();
        return b.has_value();
    }
    bool click_history(QTableView* table, int row, const QString& key) {
        const auto b = button(table, row, table->model()->columnCount() - 1, key);
        if (b) b->click();
        return b.has_value();
    }
    QString bag_text(int row, int column) const {
        return find<forgeboard::BagModel>(tab, QStringLiteral("bag_model"))
            ->index(row, column)
            .data()
            .toString();
    }
};

// Answers the next boxes with custom buttons by their text, in order; a box with none left is
// closed without a choice. Records each box's title and text.
class BoxAnswers {
public:
    explicit BoxAnswers(QStringList next = {}) : m_answers(std::move(next)) {
        m_prev = uikit::set_dialog_handler([this](QDialog* d) -> int {
            auto* box = qobject_cast<QMessageBox*>(d);
            if (!box) return 0;
            m_titles << box->windowTitle();
            m_texts << box->text();
            const QString want = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
            for (QAbstractButton* b : box->buttons())
                if (!want.isEmpty() && b->text() == want) {
                    b->click();
                    return box->result();
                }
            box->reject();
            return 0;
        });
    }
    ~BoxAnswers() { uikit::set_dialog_handler(std::move(m_prev)); }
    const QStringList& titles() const { return m_titles; }
    const QStringList& texts() const { return m_texts; }

private:
    QStringList m_answers;
    QStringList m_titles;
    QStringList m_texts;
    uikit::DialogHandler m_prev;
};

inline void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace forge_test
