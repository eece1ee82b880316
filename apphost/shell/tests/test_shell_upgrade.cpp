// The upgrade tab inside the merchant window, against the real data service: the stock row's
// hand-over, and the window's hooks for in-place edits (the version poll and shut-down).
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "forgeboard/bulk_page.h"
#include "forgeboard/models.h"
#include "forgeboard/upgrade_tab.h"
#include "merchant/money.h"
#include "shell/desk.h"
#include "shell/shell.h"
#include "stallbook/stallbook.h"
#include "testsupport/named.h"
#include "testsupport/rows.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/records_view.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
// Scales amounts to coins: a lot bought at 4 * M shows "4" in the upgrade form's cost field.
constexpr qint64 M = merchant::COIN_PER_M;

// A widget of the upgrade tab by its object name (a part by its kind); the run stops when it is
// missing.
template <typename T> T* named(const QObject* tab, const QString& name = QString()) {
    // The search goes through all descendants. The default null name matches any object name, so
    // the first child of that type is returned, which suits a type that occurs once in the tab.
    T* found = tab->findChild<T*>(name);
    // qFatal ends the whole run, so callers use the result without a null check.
    if (!found) qFatal("the upgrade tab has no %s '%s'", T::staticMetaObject.className(), qPrintable(name));
    return found;
}
} // namespace

class TestShellUpgrade : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void upgrade_tab_is_built_after_the_trading_tabs();
    void fire_button_of_a_stock_row_reaches_the_tab();
    void poll_waits_for_unsaved_edits_and_shutdown_saves_them();
    void the_tab_shows_inside_the_window();
    void a_hidden_tab_rebuilds_when_shown();

private:
    // Looks the tab up by type on each call, as it is added some time after start() and has no
    // fixed pointer here. Null means it has not been built yet, which lets QTRY_VERIFY wait on it.
    forgeboard::UpgradeTab* upgrade_tab() const {
        for (int i = 0; i < win->tabs->count(); ++i)
            if (auto* t = qobject_cast<forgeboard::UpgradeTab*>(win->tabs->widget(i))) return t;
        return nullptr;
    }
    std::optional<testsupport::RowAction> fire_button(const QString& item_label) const;
    // Both conditions matter: the stock table must have been filled at least once, and the upgrade
    // tab must exist. Tests wait on this before they touch rows or switch tabs.
    bool tabs_filled() const {
        auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
        return stock && stock->refresh_count() > 0 && upgrade_tab(); // the upgrade tab comes after a paint
    }
    qint64 add_lot(const QString& name, qint64 qty);

    // The four members are declared in order of dependence, so default destruction would also run
    // from the window back to the directory.
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> service;
    std::unique_ptr<datadesk::Datadesk> api;
    std::unique_ptr<shell::MerchantWindow> win;
};

// No window is created here. Each test can first write its data through the API and then open a
// window that starts with it.
void TestShellUpgrade::init() {
    dir = std::make_unique<QTemporaryDir>();
    QString err;
    service = dataservice::Service::open(dir->path(), &err);
    QVERIFY2(service, qPrintable(err));
    // The API client and the test share one service in the same process, so a write through `api`
    // can be checked directly in `service`.
    api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(service));
}

void TestShellUpgrade::cleanup() {
    // The window holds a raw pointer to the API client, so it must go first. The client's
    // transport shares the service, and the service works in the directory, which is removed last.
    win.reset();
    api.reset();
    service.reset();
    dir.reset();
}

// Adds a stock lot at +6 with a unit cost of 4 * M; the stock row test later looks for that level
// and cost in the form.
qint64 TestShellUpgrade::add_lot(const QString& name, qint64 qty) {
    const QVariantMap st = api->post(u"/api/inventory"_s, {{u"item_name"_s, name},
                                                           {u"upgrade_level"_s, u"+6"_s},
                                                           {u"category"_s, u"Silah"_s},
                                                           {u"server_name"_s, u"Atlas"_s},
                                                           {u"merchant_char"_s, QString()},
                                                           {u"qty"_s, qty},
                                                           {u"buy_unit_coins"_s, 4 * M},
                                                           {u"buy_type"_s, u"Buy Pazar"_s},
                                                           {u"target_sell_unit_coins"_s, 0},
                                                           {u"notes"_s, QString()},
                                                           {u"bought_at"_s, u"2024-05-01 10:00:00"_s}});
    // The reply carries the inventory, and its first entry is taken as the new lot. That holds
    // because each test adds a single lot to an empty directory.
    return st.value(u"inventory"_s).toList().first().toMap().value(u"id"_s).toLongLong();
}

// Finds the row whose first cell contains the label, then the action in its last column with the
// matching tooltip. Empty means there is no stock tab, no such row or no such action, so the
// caller must check before clicking.
std::optional<testsupport::RowAction> TestShellUpgrade::fire_button(const QString& item_label) const {
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    if (!stock) return std::nullopt;
    auto* table = testsupport::named<widgets::RecordsView>(stock, "table");
    for (int r = 0; r < table->rowCount(); ++r) {
        // A partial match is enough, so the cell may hold more than the bare item name.
        if (!testsupport::cell_text(table, r, 0).contains(item_label)) continue;
        for (const testsupport::RowAction& b : testsupport::row_actions(table, r, table->columnCount() - 1))
            if (b.toolTip() == u"Anvil Upgrade'e Gönder"_s) return b;
    }
    return std::nullopt;
}

void TestShellUpgrade::upgrade_tab_is_built_after_the_trading_tabs() {
    shell::WindowOptions opts;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    QVERIFY(qobject_cast<stallbook::StockTab*>(win->tabs->widget(0)));
    QTRY_VERIFY(upgrade_tab()); // built once the window has painted itself
    // The position is zero-based: three tabs come before this one.
    QCOMPARE(win->tabs->indexOf(upgrade_tab()), 3);
    // The hooks are checked for being set first, because the last check calls one of them.
    QVERIFY(win->tab_links().has_unsaved_inplace_edits);
    QVERIFY(win->tab_links().flush_pending_edits);
    QVERIFY(win->tab_links().upgrade_from_stock);
    // A freshly opened window has nothing typed into it, so it must not report unsaved edits.
    QVERIFY(!win->tab_links().has_unsaved_inplace_edits());
}

void TestShellUpgrade::fire_button_of_a_stock_row_reaches_the_tab() {
    // Added before the window opens, so the lot is already in the stock table when the tabs are
    // first filled.
    const qint64 lot = add_lot(u"Kalkan"_s, 3);
    shell::WindowOptions opts;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    win->resize(1400, 860);
    win->show();
    QTRY_VERIFY(tabs_filled()); // the desk builds and fills its tabs once it has painted
    forgeboard::UpgradeTab* tab = upgrade_tab();
    QVERIFY(tab);

    // No active session: the single form takes the lot.
    uikit::MessageRecorder boxes(true);
    std::optional<testsupport::RowAction> fire = fire_button(u"Kalkan"_s);
    QVERIFY(fire.has_value());
    fire->click();
    QCOMPARE(win->tabs->currentWidget(), tab);
    // Page 1 of the stack is the form for a single upgrade and page 0 the session view, which the
    // second half of this test expects.
    QCOMPARE(named<QStackedWidget>(tab, u"stack"_s)->currentIndex(), 1);
    QCOMPARE(named<QComboBox>(tab, u"cmb_su_stock"_s)->currentData().toLongLong(), lot);
    QCOMPARE(named<QComboBox>(tab, u"cmb_su_from"_s)->currentText(), u"+6"_s);
    QCOMPARE(named<QLineEdit>(tab, u"edt_su_base_m"_s)->text(), u"4"_s);
    // Without an active session there is nothing to choose between, so no question may be asked.
    QCOMPARE(boxes.count(uikit::MsgKind::Question), 0);

    // With an active session, Yes puts one piece into its bag.
    const QVariantMap st =
        api->post(u"/api/upgrade-sessions"_s, {{u"title"_s, u"Açık"_s}, {u"server_name"_s, u"Atlas"_s}});
    // The session was created behind the window's back. Applying the reply tells the window about
    // it; without this step the click would still find no active session.
    win->apply_new_state(st);
    win->tabs->setCurrentIndex(0);
    // Looked up again after the new state, so the click goes to an action of the table as it now
    // stands.
    fire = fire_button(u"Kalkan"_s);
    QVERIFY(fire.has_value());
    fire->click();
    // The recorder counts from its creation, so one here, after zero above, means this click alone
    // asked.
    QCOMPARE(boxes.count(uikit::MsgKind::Question), 1);
    QCOMPARE(win->tabs->currentWidget(), tab);
    QCOMPARE(named<QStackedWidget>(tab, u"stack"_s)->currentIndex(), 0);
    const QVariantMap sess = win->state.value(u"upgrade_sessions"_s).toList().first().toMap();
    const QVariantList bag = sess.value(u"items"_s).toList();
    // The lot holds three pieces, but one click moves a single piece.
    QCOMPARE(bag.size(), 1);
    // The bag entry keeps the id of the lot it came from, which links the piece back to the stock.
    QCOMPARE(bag.first().toMap().value(u"source_inventory_id"_s).toLongLong(), lot);
    QCOMPARE(named<forgeboard::BagModel>(tab, u"bag_model"_s)->rowCount(), 1);
}

void TestShellUpgrade::poll_waits_for_unsaved_edits_and_shutdown_saves_them() {
    const QVariantMap st =
        api->post(u"/api/upgrade-sessions"_s,
                  {{u"title"_s, u"Açık"_s}, {u"server_name"_s, u"Atlas"_s}, {u"scroll_bought_qty"_s, 10}});
    const qint64 sid = st.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    shell::WindowOptions opts;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    win->show();
    QTRY_VERIFY(tabs_filled()); // the desk builds and fills its tabs once it has painted
    forgeboard::UpgradeTab* tab = upgrade_tab();
    win->tabs->setCurrentWidget(tab);
    // The stored value is 10, so 25 can later be told apart from a value that was never saved.
    named<widgets::CountBox>(tab, u"spn_close_bought"_s)->setValue(25);
    QVERIFY(win->tab_links().has_unsaved_inplace_edits());

    // Another PC writes; the poll leaves the typed value alone while it is unsaved.
    api->post(u"/api/merchant-chars"_s, {{u"name"_s, u"Uzak"_s},
                                         {u"server_name"_s, u"Atlas"_s},
                                         {u"role"_s, u"Satıcı"_s},
                                         {u"cash_coins"_s, 0},
                                         {u"notes"_s, QString()}});
    // The write above moved the service ahead of the window, so a poll that did its usual work
    // would have news to fetch.
    const qint64 before = win->last_synced_version;
    win->poll_state_version();
    // An unchanged version shows that the poll held back entirely. It also leaves the window
    // knowingly behind, so the other PC's write is not marked as seen.
    QCOMPARE(win->last_synced_version, before);
    QCOMPARE(named<widgets::CountBox>(tab, u"spn_close_bought"_s)->value(), 25);

    // Shutting down has to flush the typed value; the hook must then report nothing unsaved.
    win->prepare_shutdown();
    QVERIFY(!win->tab_links().has_unsaved_inplace_edits());
    // Read from the service and not from the window's own copy, so the check proves that the value
    // was really written. The session is picked by its id.
    for (const QVariant& v : service->state().value(u"upgrade_sessions"_s).toList())
        if (v.toMap().value(u"id"_s).toLongLong() == sid)
            QCOMPARE(v.toMap().value(u"scroll_bought_qty"_s).toInt(), 25);
}

void TestShellUpgrade::a_hidden_tab_rebuilds_when_shown() {
    shell::WindowOptions opts;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    win->show();
    QTRY_VERIFY(tabs_filled()); // the desk builds and fills its tabs once it has painted
    forgeboard::UpgradeTab* tab = upgrade_tab();
    win->tabs->setCurrentWidget(tab);
    // The baseline is taken after the tab is shown, so the render caused by showing it is already
    // counted. The page is found by type alone.
    const quint64 shown = named<forgeboard::BulkPage>(tab)->render_count();
    win->tabs->setCurrentIndex(0);
    // A write elsewhere while the tab is hidden costs it nothing...
    win->apply_new_state(
        api->post(u"/api/upgrade-sessions"_s, {{u"title"_s, u"Yeni"_s}, {u"server_name"_s, u"Atlas"_s}}));
    QCOMPARE(named<forgeboard::BulkPage>(tab)->render_count(), shown);
    // ...and the tab shows the new state once it is shown.
    win->tabs->setCurrentWidget(tab);
    // Exactly one more: the change missed while hidden is caught up in a single render.
    QCOMPARE(named<forgeboard::BulkPage>(tab)->render_count(), shown + 1);
    QCOMPARE(named<forgeboard::SessionListModel>(tab, u"session_model"_s)->rowCount(), 1);
    // The label joins title and server as "title  [server]", with two spaces between them.
    QCOMPARE(named<QLabel>(tab, u"lbl_sess_title"_s)->text(), u"Yeni  [Atlas]"_s);
}

// With TOLVANE_SHOT_DIR set, the window is also saved as a picture, for a look by eye.
void TestShellUpgrade::the_tab_shows_inside_the_window() {
    // An unset variable reads as an empty string, which turns off both the font setup and the
    // picture.
    const QString shots = qEnvironmentVariable("TOLVANE_SHOT_DIR");
    if (!shots.isEmpty()) shell::apply_app_font(*qApp);
    add_lot(u"Kalkan"_s, 2);
    const QVariantMap st = api->post(u"/api/upgrade-sessions"_s, {{u"title"_s, u"Hafta Sonu Basımı"_s},
                                                                  {u"server_name"_s, u"Atlas"_s},
                                                                  {u"scroll_bought_qty"_s, 50},
                                                                  {u"scroll_unit_coins"_s, 2'400'000}});
    const qint64 sid = st.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    // A quantity of 3 becomes three separate items, each with its own id, so every piece can get
    // its own outcome.
    QVariantMap last =
        api->post(u"/api/upgrade-sessions/%1/items"_s.arg(sid), {{u"item_name"_s, u"Raptor"_s},
                                                                 {u"qty"_s, 3},
                                                                 {u"base_cost_coins"_s, 120 * M},
                                                                 {u"from_level"_s, u"+6"_s},
                                                                 {u"to_level"_s, u"+7"_s}});
    const QVariantList items =
        last.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"items"_s).toList();
    // The first piece passes with a sale target, the second burns and the third is left untouched,
    // so the bag shows pieces in different states.
    api->put(
        u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(items.at(0).toMap().value(u"id"_s).toLongLong()),
        {{u"status"_s, u"passed"_s}, {u"target_sell_coins"_s, 260 * M}});
    api->put(
        u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(items.at(1).toMap().value(u"id"_s).toLongLong()),
        {{u"status"_s, u"burned"_s}});
    shell::WindowOptions opts;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    win->resize(1500, 860);
    win->show();
    QTRY_VERIFY(tabs_filled()); // the desk builds and fills its tabs once it has painted
    win->tabs->setCurrentWidget(upgrade_tab());
    QVERIFY(upgrade_tab()->isVisible());
    // Passed and burned pieces stay listed, so the bag still has all three rows.
    QCOMPARE(named<forgeboard::BagModel>(upgrade_tab(), u"bag_model"_s)->rowCount(), 3);
    if (!shots.isEmpty()) {
        // Lets pending layout and painting finish so that the picture shows the settled window.
        QCoreApplication::processEvents();
        // Saving does not create folders, so the test fails if the named directory does not exist.
        QVERIFY(win->grab().save(shots + u"/desk_upgrade_tab.png"_s));
    }
}

QTEST_MAIN(TestShellUpgrade)
#include "test_shell_upgrade.moc"
