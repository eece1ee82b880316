// The merchant window against the real data service in a temporary data folder.
#include "core/files.h"
#include "core/records.h"
#include "core/translations.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "dealforms/dealforms.h"
#include "shell/crashlog.h"
#include "shell/desk.h"
#include "shell/prefs.h"
#include "shell/shell.h"
#include "testsupport/named.h"
#include "themes/themes.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include "stallbook/stallbook.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using testsupport::named;

namespace {

// A page that counts its refreshes and notes the state it saw.
struct CountingTab {
    // Created without a parent and handed to the window through `add_tab`. This struct keeps just
    // the pointer and does not delete the widget.
    QWidget* page = nullptr;
    int refreshes = 0;
    // Stays -1 until the first refresh, and is -1 again if the state carries no `state_version`,
    // so it cannot be mistaken for a version the tests expect.
    qint64 seen_version = -1;
};

// Answers every form through the dialog seam with `fill` (which presses OK or cancel) and restores
// the previous handler afterwards.
class FormAnswer {
public:
    using Fill = std::function<void(QDialog*)>;
    // While this object lives, a form that would open is passed to `fill` instead. `fill` has to
    // end it by accepting or rejecting, because the dialog's result is what the opener gets back;
    // an untouched dialog has the result 0, which counts as cancelled. The handler holds `this`,
    // so the object must stay where it was made.
    explicit FormAnswer(Fill fill) {
        m_prev = uikit::set_dialog_handler([this, fill](QDialog* dialog) {
            ++opened;
            // Noted before `fill` runs, so that tests can compare the parent after the dialog
            // itself is gone.
            parent_was = dialog->parentWidget();
            fill(dialog);
            return dialog->result();
        });
    }
    // Answers nest like a stack: an inner one, such as the quick flip's, gives the handler back to
    // the outer one when its scope ends. They therefore have to be destroyed in the reverse order
    // of their creation.
    ~FormAnswer() { uikit::set_dialog_handler(m_prev); }
    int opened = 0;
    QWidget* parent_was = nullptr;

private:
    uikit::DialogHandler m_prev;
};

// A form of another type ends the whole run and not just one test. The usual check macros return
// without a value, so they cannot be used in a function that returns a pointer.
template <typename D> D* as(QDialog* dialog) {
    D* form = qobject_cast<D*>(dialog);
    if (!form) qFatal("unexpected form: %s", dialog->metaObject()->className());
    return form;
}

QVariantList records(const QVariantMap& state, const QString& key) {
    return core::list(state, key);
}

// Fields are compared as text and the first match wins. No match gives an empty map, which is how
// the tests recognise a record that is gone, so a searched name has to be unique within its list.
QVariantMap find_by(const QVariantMap& state, const QString& list, const QString& field,
                    const QString& value) {
    for (const QVariant& v : records(state, list))
        if (core::text(v.toMap(), field) == value) return v.toMap();
    return {};
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void start_loads_state_and_builds_tabs();
    void first_paint_comes_before_the_tabs_fill();
    void later_tabs_come_after_the_filled_tabs_are_on_screen();
    void apply_new_state_refreshes_every_tab_once();
    void a_write_refreshes_only_the_tabs_that_show_it_data();
    void a_write_refreshes_only_the_tabs_that_show_it();
    void opener_saves_form_result_data();
    void opener_saves_form_result();
    void edit_opener_puts_to_its_record_data();
    void edit_opener_puts_to_its_record();
    void cancelled_form_saves_nothing();
    void failed_save_keeps_state_and_warns();
    void refused_save_reopens_form_as_typed_data();
    void refused_save_reopens_form_as_typed();
    void failed_assignment_rerenders_tabs();
    void failed_tab_refresh_reaches_the_user_and_the_log();
    void confirmation_box_speaks_turkish();
    void deleter_asks_first_data();
    void deleter_asks_first();
    void every_deleter_removes_its_record_data();
    void every_deleter_removes_its_record();
    void version_poll_picks_up_other_client_write();
    void work_server_and_filter_are_stored();
    void theme_choice_is_applied_and_kept();
    void strip_button_toggles_and_shutdown_saves_the_strips();
    void unreadable_ui_prefs_give_the_default_theme_and_saving_writes_them_whole_data();
    void unreadable_ui_prefs_give_the_default_theme_and_saving_writes_them_whole();
    void missing_pages_answer_with_information();
    void startup_failure_shows_message_and_no_window_data();
    void startup_failure_shows_message_and_no_window();
    void desk_starts_and_shuts_down_in_order();

private:
    void make_window(bool module_tabs = true, bool strips = false);
    CountingTab* add_counting_tab(const QString& title, const QStringList& shows = {});
    // Writes through the client and past the window: the service changes, while `win->state` stays
    // as it was until an answer is applied or a poll is made. Most tests therefore seed their
    // records before `make_window()`.
    QVariantMap post(const QString& path, const QVariantMap& body) { return api->post(path, body); }
    qint64 add_char(const QString& name);
    void seed_every_record();
    // Gives the price archive its one entry. The test of the later tabs counts exactly one group
    // in the archive's list because of it.
    void post_archive_entry() {
        post(u"/api/price-history"_s, {{u"item_name"_s, u"Arşiv Yayı"_s},
                                       {u"upgrade_level"_s, u"+7"_s},
                                       {u"category"_s, u"Silah"_s},
                                       {u"server_name"_s, u"Atlas"_s},
                                       {u"qty"_s, 1},
                                       {u"buy_unit_coins"_s, 1000},
                                       {u"sell_unit_coins"_s, 2000},
                                       {u"tax_rate"_s, 3.0},
                                       {u"sold_at"_s, u"2024-01-02"_s},
                                       {u"notes"_s, QString()}});
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> service;
    std::unique_ptr<datadesk::Datadesk> api;
    std::unique_ptr<shell::MerchantWindow> win;
    QList<std::shared_ptr<CountingTab>> counters;
};

void TestShell::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QString err;
    service = dataservice::Service::open(dir->path(), &err);
    QVERIFY2(service, qPrintable(err));
    // The client talks to the service object directly, without HTTP. Both look at the same data,
    // so a test can write through `api` and check the outcome with `service->state()`.
    api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(service));
}

void TestShell::cleanup() {
    // The order matters. The window's refresh callbacks hold raw pointers to the counters and the
    // window holds a raw pointer to the client, so the window goes first. The folder goes last,
    // since the service keeps its database in it.
    win.reset();
    counters.clear();
    api.reset();
    service.reset();
    dir.reset();
    // The style sheet belongs to the application and outlives the window, so without this the
    // theme of one test would carry over into the next.
    qApp->setStyleSheet(QString());
}

void TestShell::make_window(bool module_tabs, bool strips) {
    shell::WindowOptions opts;
    // The window reads and keeps its theme choice and writes its error log in this folder, the
    // same one the service uses. Tests look for those files under `dir`.
    opts.data_dir = dir->path();
    opts.with_strips = strips;
    opts.with_module_tabs = module_tabs;
    opts.poll_interval_ms = 0; // the tests poll by hand
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
}

// `shows` names the lists of the state that the page displays. Left empty, the page counts as
// showing everything and is refreshed on each change. Adding the tab refreshes it once, so the
// counts in the tests start at 1 and not at 0.
CountingTab* TestShell::add_counting_tab(const QString& title, const QStringList& shows) {
    auto counter = std::make_shared<CountingTab>();
    counter->page = new QWidget();
    CountingTab* c = counter.get();
    // Plain pointers are enough for the callback: it is stored in the window it points to, and
    // `counters` keeps the struct alive until after the window is gone.
    shell::MerchantWindow* w = win.get();
    win->add_tab(
        counter->page, title,
        [c, w] {
            ++c->refreshes;
            c->seen_version = core::integer(w->state, u"state_version"_s, -1);
        },
        shows);
    counters.append(counter);
    return c;
}

// The answer to the post carries the list of characters, so the new id is looked up there by name;
// 0 means it was not found. Each character starts with no cash on the server Atlas, and the
// refused-save test relies on both.
qint64 TestShell::add_char(const QString& name) {
    const QVariantMap st = post(u"/api/merchant-chars"_s, {{u"name"_s, name},
                                                           {u"server_name"_s, u"Atlas"_s},
                                                           {u"role"_s, u"Sell Pazar"_s},
                                                           {u"cash_coins"_s, 0},
                                                           {u"notes"_s, QString()}});
    return core::integer(find_by(st, u"merchant_chars"_s, u"name"_s, name), u"id"_s, 0);
}

// One record of every kind the openers and deleters act on.
void TestShell::seed_every_record() {
    // A lot of four pieces at 100,000 coins each. The sale and the upgrade attempt below both
    // refer to it by id, so it has to be posted first and its id read from the answer.
    const QVariantMap lot{{u"item_name"_s, u"Kalkan"_s},
                          {u"upgrade_level"_s, u"+7"_s},
                          {u"category"_s, u"Silah"_s},
                          {u"server_name"_s, u"Atlas"_s},
                          {u"merchant_char"_s, QString()},
                          {u"qty"_s, 4},
                          {u"total_qty"_s, 4},
                          {u"remaining_qty"_s, 4},
                          {u"buy_unit_coins"_s, 100'000},
                          {u"buy_type"_s, u"Buy Pazar"_s},
                          {u"target_sell_unit_coins"_s, 0},
                          {u"custom_image"_s, QString()},
                          {u"notes"_s, QString()},
                          {u"bought_at"_s, u"2024-05-01 10:00:00"_s}};
    const qint64 lot_id = core::integer(
        find_by(post(u"/api/inventory"_s, lot), u"inventory"_s, u"item_name"_s, u"Kalkan"_s), u"id"_s);
    // Sells one of the four pieces, which gives the sales list its record and leaves the lot in
    // stock for the stock editor and deleter. The lot names no character, and the cash sync is off
    // to match.
    post(u"/api/inventory/"_s + QString::number(lot_id) + u"/sell"_s,
         {{u"qty"_s, 1},
          {u"sell_unit_coins"_s, 150'000},
          {u"tax_rate"_s, 3.0},
          {u"sale_method"_s, u"Pazar (%3 Vergi)"_s},
          {u"sold_at"_s, u"2024-06-01 12:00:00"_s},
          {u"notes"_s, QString()},
          {u"sync_char_cash"_s, false}});
    post(u"/api/upgrades"_s, {{u"source_inventory_id"_s, lot_id},
                              {u"item_name"_s, u"Kalkan"_s},
                              {u"from_level"_s, u"+7"_s},
                              {u"to_level"_s, u"+8"_s},
                              {u"category"_s, u"Silah"_s},
                              {u"server_name"_s, u"Atlas"_s},
                              {u"merchant_char"_s, QString()},
                              {u"item_base_cost_coins"_s, 100'000},
                              {u"scroll_name"_s, u"BUS"_s},
                              {u"scroll_qty"_s, 1},
                              {u"scroll_unit_coins"_s, 20'000},
                              {u"extra_material_coins"_s, 0},
                              {u"is_success"_s, true},
                              {u"sell_disposition"_s, u"list_on_market"_s},
                              {u"target_or_sell_coins"_s, 300'000},
                              {u"tax_rate"_s, 3.0},
                              {u"attempted_at"_s, u"2024-06-01 10:00:00"_s}});
    post(u"/api/losses"_s, {{u"item_name"_s, u"Düşen Zırh"_s},
                            {u"server_name"_s, u"Atlas"_s},
                            {u"loss_coins"_s, 500},
                            {u"lost_at"_s, u"2024-06-02 09:00:00"_s},
                            {u"notes"_s, QString()}});
    // An item can be added only under an existing session, because the session's id is part of the
    // path. The id is therefore taken from this answer before the item is posted.
    const QVariantMap st =
        post(u"/api/upgrade-sessions"_s, {{u"title"_s, u"Akşam Seansı"_s},
                                          {u"server_name"_s, u"Atlas"_s},
                                          {u"scroll_name"_s, u"BUS"_s},
                                          {u"scroll_bought_qty"_s, 10},
                                          {u"scroll_leftover_qty"_s, 0},
                                          {u"scroll_unit_coins"_s, 1000},
                                          {u"tax_rate"_s, 3.0},
                                          {u"cost_allocation_mode"_s, u"absorb_into_passed"_s}});
    const qint64 sid =
        core::integer(find_by(st, u"upgrade_sessions"_s, u"title"_s, u"Akşam Seansı"_s), u"id"_s);
    post(u"/api/upgrade-sessions/"_s + QString::number(sid) + u"/items"_s, {{u"item_name"_s, u"Kılıç"_s},
                                                                            {u"category"_s, u"Silah"_s},
                                                                            {u"from_level"_s, u"+6"_s},
                                                                            {u"to_level"_s, u"+7"_s},
                                                                            {u"qty"_s, 1},
                                                                            {u"base_cost_coins"_s, 10'000}});
    post_archive_entry();
    post(u"/api/watchlist"_s, {{u"item_name"_s, u"Takip Küpesi"_s},
                               {u"upgrade_level"_s, QString()},
                               {u"category"_s, u"Takı"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"ref_buy_coins"_s, 10},
                               {u"ref_sell_coins"_s, 20},
                               {u"tax_rate"_s, 3.0},
                               {u"notes"_s, QString()}});
    post(u"/api/custom-items"_s, {{u"name"_s, u"Özel Taş"_s},
                                  {u"category"_s, u"Diğer"_s},
                                  {u"sub_type"_s, u"Özel"_s},
                                  {u"default_upg"_s, QString()},
                                  {u"kc_price"_s, 90},
                                  {u"icon_type"_s, u"chest"_s},
                                  {u"custom_image"_s, QString()}});
    // The deleter test expects this movement to be named "Giriş 5 M – Başlangıç", so the type, the
    // 5,000,000 coins and the description all show up in a question there.
    post(u"/api/capital-logs"_s,
         {{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 5'000'000}, {u"description"_s, u"Başlangıç"_s}});
}

void TestShell::start_loads_state_and_builds_tabs() {
    make_window();
    QVERIFY(win->state.contains(u"settings"_s));
    // The window has to note the version of the state it loaded, because the poll decides by
    // comparing versions whether there is anything to fetch.
    QCOMPARE(win->last_synced_version, core::integer(service->state(), u"state_version"_s));
    QCOMPARE(win->get_server_filter(), u"ALL"_s);
    QVERIFY(!win->get_work_server().isEmpty());
    QCOMPARE(testsupport::named<QFrame>(win, "TopBar")->objectName(), u"TopBar"_s);
    QCOMPARE(testsupport::named<QComboBox>(win, "ServerCombo")->objectName(), u"ServerCombo"_s);
    QCOMPARE(testsupport::named<QComboBox>(win, "cmb_theme")->count(), int(themes::THEMES().size()));
    // The three trading tabs at once, the upgrade tab and the five price-side tabs after the first paint.
    QTRY_COMPARE(win->tabs->count(), 3 + 1 + 5);
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    QVERIFY2(stock, "page 0 is the stock tab");
    QTRY_COMPARE(stock->refresh_count(), quint64(1)); // refreshed once, after the first paint
    QVERIFY(qobject_cast<stallbook::MerchantCharsTab*>(win->tabs->widget(1)));
    QVERIFY(qobject_cast<stallbook::SalesTab*>(win->tabs->widget(2)));
}

void TestShell::first_paint_comes_before_the_tabs_fill() {
    make_window();
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    QVERIFY(stock);
    // Records how far the tabs were filled when the window painted first.
    struct Watch : QObject {
        stallbook::StockTab* tab = nullptr;
        int painted = 0;
        // 99 is a value the real count does not have here. If no paint were ever recorded, the
        // comparison with 0 below would fail instead of passing by accident.
        quint64 refreshes_at_paint = 99;
        bool eventFilter(QObject*, QEvent* e) override {
            // The type is tested first, so `painted` counts paint events and nothing else, and
            // only the first of them takes the reading. Later paints leave it alone.
            if (e->type() == QEvent::Paint && painted++ == 0) refreshes_at_paint = tab->refresh_count();
            return false;
        }
    } watch;
    watch.tab = stock;
    // Installed before `show()`, as the first paint could otherwise pass unseen. The filter
    // returns false, so the window still handles its events as usual.
    win->installEventFilter(&watch);
    win->show();
    QTRY_VERIFY(watch.painted > 0);
    QCOMPARE(watch.refreshes_at_paint, quint64(0));
    QTRY_COMPARE(stock->refresh_count(), quint64(1));
    // `watch` is a local and dies with this function, while the window lives on until `cleanup()`.
    win->removeEventFilter(&watch);
}

void TestShell::later_tabs_come_after_the_filled_tabs_are_on_screen() {
    // Posted before the window starts, so the archive entry is part of the first state and no
    // later refresh is needed to bring it in.
    post_archive_entry();
    make_window();
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    QVERIFY(stock);
    // How many tabs the window held when the filled stock tab was first painted.
    struct Watch : QObject {
        stallbook::StockTab* tab = nullptr;
        QTabWidget* tabs = nullptr;
        int tabs_at_filled_paint = -1;
        bool eventFilter(QObject*, QEvent* e) override {
            // Three conditions together pick one moment: a paint, not yet recorded, of a stock tab
            // that has been refreshed. A paint of the still empty tab is passed over, and -1 marks
            // that nothing was recorded so far.
            if (e->type() == QEvent::Paint && tabs_at_filled_paint < 0 && tab->refresh_count() > 0)
                tabs_at_filled_paint = tabs->count();
            return false;
        }
    } watch;
    watch.tab = stock;
    watch.tabs = win->tabs;
    stock->installEventFilter(&watch);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    // One pass of the event loop at a time: the upgrade tab and the analytics tabs are built in
    // passes of their own, so input between them is served.
    QList<int> seen{win->tabs->count()};
    QElapsedTimer clock;
    clock.start();
    // The time limit turns a tab that is never built into a failed comparison below instead of an
    // endless loop.
    while (win->tabs->count() < 3 + 1 + 5 && clock.elapsed() < 10'000) {
        QCoreApplication::processEvents();
        // Only changes are noted. The three trading tabs are there at the start, the upgrade tab
        // makes 4, and the five price-side tabs arrive within one pass and make 9, hence 3, 4, 9
        // and no steps in between.
        if (seen.last() != win->tabs->count()) seen << win->tabs->count();
    }
    QCOMPARE(watch.tabs_at_filled_paint, 3);
    QCOMPARE(seen, (QList<int>{3, 4, 9}));
    stock->removeEventFilter(&watch);

    // A page built behind the stock tab fills when it is first shown: the price archive.
    QWidget* prices = win->tabs->widget(4);
    // Page 4 is the first of the price-side tabs: pages 0 to 2 are the trading tabs and page 3 is
    // the upgrade tab.
    auto* groups = prices->findChild<QListWidget*>(u"lst_items"_s);
    QVERIFY(groups);
    QVERIFY(prices->isEnabled());
    QCOMPARE(groups->count(), 0);
    win->tabs->setCurrentWidget(prices);
    // No event loop runs between the switch and this check, so the page has to fill during the
    // switch itself, before the user could see it empty.
    QCOMPARE(groups->count(), 1);
}

void TestShell::apply_new_state_refreshes_every_tab_once() {
    make_window();
    CountingTab* a = add_counting_tab(u"A"_s);
    CountingTab* b = add_counting_tab(u"B"_s);
    QCOMPARE(a->refreshes, 1); // refreshed right after being added
    QCOMPARE(b->refreshes, 1);
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    // Taken as a starting value because the stock tab fills on its own schedule around the first
    // paint. The check below asks for exactly one more refresh, whatever the count is now.
    const quint64 stock_before = stock->refresh_count();
    QVariantMap next = win->state;
    // A made-up version that the fresh service is not at. It shows that the window takes over the
    // map it is handed, without asking the service.
    next[u"state_version"_s] = 4242;
    win->apply_new_state(next, u"✅ Deneme"_s);

    QCOMPARE(a->refreshes, 2);
    QCOMPARE(b->refreshes, 2);
    QCOMPARE(a->seen_version, 4242); // the state was replaced before the refresh
    QCOMPARE(b->seen_version, 4242);
    QCOMPARE(stock->refresh_count(), stock_before + 1);
    QCOMPARE(win->last_synced_version, 4242);
    QCOMPARE(win->statusBar()->currentMessage(), u"✅ Deneme"_s);
}

void TestShell::a_write_refreshes_only_the_tabs_that_show_it_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("body");
    QTest::addColumn<bool>("sales_tab");
    QTest::addColumn<bool>("cash_tab");
    // The last two columns say whether a tab that shows only the sales, or only the cash entries,
    // has to be refreshed by the write. A settings change concerns both, since amounts and filters
    // depend on settings.
    const QVariantMap log{{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 5}};
    QTest::newRow("a cash entry leaves a sales list alone") << u"/api/capital-logs"_s << log << false << true;
    QTest::newRow("a reset of the sales reaches only the sales list")
        << u"/api/reset-data"_s << QVariantMap{{u"sales"_s, true}} << true << false;
    QTest::newRow("a settings change reaches every tab")
        << u"/api/settings"_s << QVariantMap{{u"display_unit"_s, u"GB"_s}} << true << true;
}

void TestShell::a_write_refreshes_only_the_tabs_that_show_it() {
    QFETCH(QString, path);
    QFETCH(QVariantMap, body);
    QFETCH(bool, sales_tab);
    QFETCH(bool, cash_tab);
    // No module tabs, so the three counting tabs are the pages under test.
    make_window(false);
    CountingTab* sales = add_counting_tab(u"S"_s, {u"sales"_s});
    CountingTab* cash = add_counting_tab(u"K"_s, {u"capital_logs"_s});
    CountingTab* all = add_counting_tab(u"A"_s);
    // A write of another client first: the tabs of the lists it touched are refreshed on the
    // next answer that carries it.
    datadesk::Datadesk(std::make_shared<datadesk::InProcessTransport>(service))
        .post(u"/api/watchlist"_s, {{u"item_name"_s, u"Kılıç"_s}});
    // The answer brings two changes at once: this write and the other client's watchlist entry.
    // The watchlist belongs to neither named tab, so it adds nothing to their counts, and the tab
    // without a list is refreshed once for both changes, going from 1 to 2.
    win->apply_new_state(api->post(path, body));
    QCOMPARE(sales->refreshes, sales_tab ? 2 : 1);
    QCOMPARE(cash->refreshes, cash_tab ? 2 : 1);
    QCOMPARE(all->refreshes, 2);
    // The version seen has to be the service's latest, which proves that the other client's write
    // was not left behind.
    QCOMPARE(all->seen_version, core::integer(service->state(), u"state_version"_s));
    // A whole state (the client cannot tell what changed) reaches every tab.
    win->apply_new_state(api->get(u"/api/state"_s));
    // Only the version differs from what the window already holds. The two whole states applied
    // here add exactly one refresh between them: the sales count goes from 2 to 3 in the rows that
    // touched it, and from 1 to 2 in the others.
    QVariantMap whole = win->state;
    whole[u"state_version"_s] = 4242;
    win->apply_new_state(whole);
    QCOMPARE(sales->refreshes, sales_tab ? 3 : 2);
    QCOMPARE(cash->refreshes, cash_tab ? 3 : 2);
}

// Passed through the data table as an int, which QtTest can store and print without registering
// the type, and turned back into the enum in the test.
enum class Opener { AddStock, QuickFlip, AddChar, EditChar, SellStock };

void TestShell::opener_saves_form_result_data() {
    QTest::addColumn<int>("opener");
    QTest::addColumn<QString>("message");
    QTest::newRow("new stock entry is posted") << int(Opener::AddStock) << u"✅ Stok eklendi"_s;
    QTest::newRow("quick flip goes to its own request")
        << int(Opener::QuickFlip) << u"⚡ Hızlı al-sat kaydedildi"_s;
    QTest::newRow("new character is posted") << int(Opener::AddChar) << u"✅ Karakter eklendi"_s;
    QTest::newRow("edited character is put") << int(Opener::EditChar) << u"✅ Karakter güncellendi"_s;
    QTest::newRow("sale of a stock entry is booked") << int(Opener::SellStock) << u"💰 Satış kaydedildi"_s;
}

void TestShell::opener_saves_form_result() {
    QFETCH(int, opener);
    QFETCH(QString, message);
    uikit::MessageRecorder boxes;
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);

    // Records the edit and sell rows start from.
    if (Opener(opener) == Opener::EditChar) add_char(u"Eski Nick"_s);
    // The sale needs a lot in stock, so one is made through the add form: three pieces at
    // 2,000,000 each. The helper has its own scope and hands the dialog handler back before
    // `answer` below takes it.
    if (Opener(opener) == Opener::SellStock) {
        FormAnswer seed([](QDialog* d) {
            auto* f = as<dealforms::AddEditInventoryDialog>(d);
            named<widgets::ItemSearchInput>(f, "item_search")->setText(u"Kalkan"_s);
            named<widgets::PriceInput>(f, "price_buy")->set_coins(2'000'000);
            named<widgets::CountBox>(f, "spn_qty")->setValue(3);
            f->_on_save();
        });
        win->open_add_inventory();
    }
    // `add_char` writes past the window, so the window is brought up to date here. The refresh
    // count is read after that, which leaves the opener's own refresh as the only one measured.
    win->apply_new_state(api->get(u"/api/state"_s));
    const int refreshes_before = tab->refreshes;

    // One answer serves all rows and acts by the form that opens. A form it does not know is
    // rejected, so the test goes on to fail at its checks instead of saving something unplanned.
    FormAnswer answer([](QDialog* d) {
        if (auto* f = qobject_cast<dealforms::AddEditInventoryDialog*>(d)) {
            named<widgets::ItemSearchInput>(f, "item_search")->setText(u"Kırmızı Kılıç"_s);
            named<widgets::PriceInput>(f, "price_buy")->set_coins(5'000'000);
            f->_on_save();
        } else if (auto* c = qobject_cast<dealforms::MerchantCharDialog*>(d)) {
            named<QLineEdit>(c, "edt_name")->setText(u"Yeni Nick"_s);
            c->_on_ok();
        } else if (auto* s = qobject_cast<dealforms::SellItemDialog*>(d)) {
            named<widgets::PriceInput>(s, "price_sell")->set_coins(3'000'000);
            named<widgets::CountBox>(s, "spn_qty")->setValue(2);
            s->_on_ok();
        } else {
            d->reject();
        }
    });

    switch (Opener(opener)) {
    case Opener::AddStock:
        win->open_add_inventory();
        break;
    case Opener::QuickFlip: {
        // The flip box is ticked from inside the form answer.
        FormAnswer flip([](QDialog* d) {
            // Name, ticked flip box, buying price and selling price are what turn this into a
            // finished trade. The box is ticked before the target price is filled in.
            auto* f = as<dealforms::AddEditInventoryDialog>(d);
            named<widgets::ItemSearchInput>(f, "item_search")->setText(u"Kırmızı Kılıç"_s);
            named<QCheckBox>(f, "chk_quick_flip")->setChecked(true);
            named<widgets::PriceInput>(f, "price_buy")->set_coins(5'000'000);
            named<widgets::PriceInput>(f, "price_target")->set_coins(7'000'000);
            f->_on_save();
        });
        win->open_add_inventory();
        QCOMPARE(flip.opened, 1);
        // The comparison macro wants the same type on both sides, hence the cast of the window to
        // its base class.
        QCOMPARE(flip.parent_was, static_cast<QWidget*>(win.get()));
        break;
    }
    case Opener::AddChar:
        win->open_add_merchant_char();
        break;
    case Opener::EditChar:
        win->open_edit_merchant_char(find_by(win->state, u"merchant_chars"_s, u"name"_s, u"Eski Nick"_s));
        break;
    case Opener::SellStock:
        win->open_sell_inventory(find_by(win->state, u"inventory"_s, u"item_name"_s, u"Kalkan"_s));
        break;
    }

    // In the quick flip row the inner answer took the form, so this one was not called and its
    // count is still 0. That row made the same two checks on `flip` above.
    if (Opener(opener) != Opener::QuickFlip) {
        QCOMPARE(answer.opened, 1);
        QCOMPARE(answer.parent_was, static_cast<QWidget*>(win.get())); // the shell is the parent
    }
    QVERIFY2(boxes.count(uikit::MsgKind::Warning) == 0,
             boxes.last() ? qPrintable(boxes.last()->title + u": "_s + boxes.last()->text) : "");
    QCOMPARE(win->statusBar()->currentMessage(), message);
    // One save means one refresh. A second one would show that the answer was applied twice or
    // that the state was fetched again.
    QCOMPARE(tab->refreshes, refreshes_before + 1);
    QCOMPARE(win->state, service->state()); // the answer was applied whole

    const QVariantMap st = win->state;
    switch (Opener(opener)) {
    case Opener::AddStock:
        QCOMPARE(core::integer(find_by(st, u"inventory"_s, u"item_name"_s, u"Kırmızı Kılıç"_s),
                               u"buy_unit_coins"_s),
                 5'000'000);
        break;
    case Opener::QuickFlip:
        // A quick flip is bought and sold in one request, so it must leave a sale and no lot in
        // stock.
        QVERIFY(find_by(st, u"inventory"_s, u"item_name"_s, u"Kırmızı Kılıç"_s).isEmpty());
        QVERIFY(!find_by(st, u"sales"_s, u"item_name"_s, u"Kırmızı Kılıç"_s).isEmpty());
        break;
    case Opener::AddChar:
        QVERIFY(!find_by(st, u"merchant_chars"_s, u"name"_s, u"Yeni Nick"_s).isEmpty());
        break;
    case Opener::EditChar:
        QVERIFY(find_by(st, u"merchant_chars"_s, u"name"_s, u"Eski Nick"_s).isEmpty());
        QVERIFY(!find_by(st, u"merchant_chars"_s, u"name"_s, u"Yeni Nick"_s).isEmpty());
        // The size separates an edit from an addition: had the form been posted as a new
        // character, the old record would still be there and the list would hold two.
        QCOMPARE(records(st, u"merchant_chars"_s).size(), 1);
        break;
    case Opener::SellStock:
        // Three pieces were bought and two sold, so one has to remain in the lot.
        QCOMPARE(core::integer(find_by(st, u"inventory"_s, u"item_name"_s, u"Kalkan"_s), u"remaining_qty"_s),
                 1);
        QVERIFY(!find_by(st, u"sales"_s, u"item_name"_s, u"Kalkan"_s).isEmpty());
        break;
    }
}

enum class Editor { Stock, Sale, Upgrade, Loss, Session, BagItem };

void TestShell::edit_opener_puts_to_its_record_data() {
    QTest::addColumn<int>("editor");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("message");
    QTest::newRow("stock entry") << int(Editor::Stock) << u"inventory"_s << u"✅ Stok güncellendi"_s;
    QTest::newRow("sale") << int(Editor::Sale) << u"sales"_s << u"✅ Satış güncellendi"_s;
    QTest::newRow("upgrade attempt") << int(Editor::Upgrade) << u"upgrades"_s
                                     << u"✅ Upgrade kaydı güncellendi"_s;
    QTest::newRow("loss") << int(Editor::Loss) << u"losses"_s << u"✅ Zarar kaydı güncellendi"_s;
    QTest::newRow("upgrade session") << int(Editor::Session) << u"upgrade_sessions"_s
                                     << u"✅ Seans güncellendi"_s;
    QTest::newRow("bag item of a session")
        << int(Editor::BagItem) << u"upgrade_sessions"_s << u"✅ Çanta itemi güncellendi"_s;
}

// Each edit form's accepted result reaches its own record: a wrong request would be refused.
void TestShell::edit_opener_puts_to_its_record() {
    QFETCH(int, editor);
    QFETCH(QString, list);
    QFETCH(QString, message);
    uikit::MessageRecorder boxes;
    seed_every_record();
    make_window();
    // The first record of the list will do, as the seed made them. With an empty list `value(0)`
    // gives an invalid value and so an empty map, which the next check catches.
    const QVariantMap rec = records(win->state, list).value(0).toMap();
    QVERIFY(!rec.isEmpty());
    // Needed by the bag item row alone, where `rec` is the session and the item is its first
    // entry. That row checks for itself that an item was found.
    const QVariantMap bag_item = core::list(rec, u"items"_s).value(0).toMap();

    FormAnswer answer([](QDialog* d) {
        // The stock form's slot has another name than the slot of the other forms. Calling it by
        // name through the meta-object lets one answer serve all six forms; a renamed slot makes
        // `invokeMethod` return false and fails the check.
        const char* ok_slot = qobject_cast<dealforms::AddEditInventoryDialog*>(d) ? "_on_save" : "_on_ok";
        QVERIFY(QMetaObject::invokeMethod(d, ok_slot));
    });
    switch (Editor(editor)) {
    case Editor::Stock:
        win->open_edit_inventory(rec);
        break;
    case Editor::Sale:
        win->open_edit_sale(rec);
        break;
    case Editor::Upgrade:
        win->open_edit_upgrade(rec);
        break;
    case Editor::Loss:
        win->open_edit_loss(rec);
        break;
    case Editor::Session:
        win->open_edit_bulk_session(rec);
        break;
    case Editor::BagItem:
        QVERIFY(!bag_item.isEmpty());
        win->open_edit_bulk_item(rec, bag_item);
        break;
    }
    QCOMPARE(answer.opened, 1);
    QCOMPARE(answer.parent_was, static_cast<QWidget*>(win.get()));
    // No box of any kind is accepted here, so a form's own complaint about the loaded values is
    // caught as well as a refusal by the service. The failure message quotes the last box.
    QVERIFY2(boxes.boxes.isEmpty(),
             boxes.last() ? qPrintable(boxes.last()->title + u": "_s + boxes.last()->text) : "");
    QCOMPARE(win->statusBar()->currentMessage(), message);
    QCOMPARE(win->state, service->state());
}

void TestShell::cancelled_form_saves_nothing() {
    uikit::MessageRecorder boxes;
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);
    // Taken from the service and not from the window, so the checks below show both that nothing
    // was sent and that the window still matches.
    const QVariantMap before = service->state();
    FormAnswer cancel([](QDialog* d) {
        if (auto* c = qobject_cast<dealforms::MerchantCharDialog*>(d))
            named<QLineEdit>(c, "edt_name")->setText(u"Vazgeçilen"_s);
        // Rejected after a name was typed in, so that the test covers input that is thrown away
        // and not just an untouched form.
        d->reject();
    });
    win->open_add_merchant_char();
    win->open_add_inventory();
    QCOMPARE(cancel.opened, 2);
    QCOMPARE(service->state(), before);
    QCOMPARE(win->state, before);
    QCOMPARE(tab->refreshes, 1);
    QCOMPARE(boxes.boxes.size(), 0);
}

void TestShell::failed_save_keeps_state_and_warns() {
    uikit::MessageRecorder boxes;
    const qint64 id = add_char(u"Silinecek"_s);
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);
    // A copy of the record as the window knows it. It keeps the id after the character is deleted
    // on the service, which is what makes the later save fail.
    const QVariantMap stale = find_by(win->state, u"merchant_chars"_s, u"name"_s, u"Silinecek"_s);
    QCOMPARE(core::integer(stale, u"id"_s), id);

    // Another PC deletes the character while this window still shows it.
    api->del(u"/api/merchant-chars/"_s + QString::number(id));
    // Read after the deletion, but still with the character in it: the delete went through the
    // client and the window has not been told.
    const QVariantMap shown = win->state;
    const qint64 shown_version = win->last_synced_version;

    // The refused form comes back with the new name still typed; the user gives up.
    QString typed_again;
    FormAnswer answer([&](QDialog* d) {
        auto* c = as<dealforms::MerchantCharDialog>(d);
        // The name field tells the two openings apart. The first shows the stored name, so a new
        // one is typed and sent. The second already shows "Yeni Ad", so it is noted and the form
        // is cancelled. Without that cancel the form would be sent, refused and opened again
        // without end.
        if (named<QLineEdit>(c, "edt_name")->text() == u"Yeni Ad"_s) {
            typed_again = named<QLineEdit>(c, "edt_name")->text();
            c->reject();
            return;
        }
        named<QLineEdit>(c, "edt_name")->setText(u"Yeni Ad"_s);
        c->_on_ok();
    });
    win->open_edit_merchant_char(stale);

    // Twice: once for the edit and once after the refusal. Any other count means that the form did
    // not come back, or came back after the cancel.
    QCOMPARE(answer.opened, 2);
    QCOMPARE(typed_again, u"Yeni Ad"_s);
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
    QCOMPARE(boxes.last()->title, u"Güncelleme Hatası"_s);
    QVERIFY(!boxes.last()->text.isEmpty());
    QCOMPARE(boxes.last()->parent.data(), static_cast<QWidget*>(win.get()));
    QCOMPARE(win->state, shown); // the old state stays
    QCOMPARE(win->last_synced_version, shown_version);
    QCOMPARE(tab->refreshes, 1);
    QVERIFY(find_by(service->state(), u"merchant_chars"_s, u"name"_s, u"Yeni Ad"_s).isEmpty());
}

namespace {
// What a form shows, field by field in child order: the texts of line edits and combo boxes, spin
// box values and check marks.
QStringList shown_fields(QDialog* d) {
    QStringList out;
    for (QWidget* w : d->findChildren<QWidget*>()) {
        // Each entry reads as object name, bar, class name, equals sign and value. Two openings of
        // the same form list their children in the same order, so the lists can be compared as a
        // whole, and a difference names the field it comes from.
        const QString name =
            w->objectName() + u'|' + QString::fromLatin1(w->metaObject()->className()) + u'=';
        if (auto* e = qobject_cast<QLineEdit*>(w))
            out << name + e->text();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            out << name + c->currentText();
        else if (auto* sp = qobject_cast<QAbstractSpinBox*>(w))
            out << name + sp->text();
        else if (auto* ch = qobject_cast<QCheckBox*>(w))
            out << name + (ch->isChecked() ? u"1"_s : u"0"_s);
    }
    return out;
}
} // namespace

// Over-large single amounts are the forms' own refusals now; what reaches the service here is what
// a form cannot know: names taken, a character's cash, a text longer than the service keeps.
enum class Refused { DuplicateChar, RenamedToTaken, ShortCash, LongSaleNote };

void TestShell::refused_save_reopens_form_as_typed_data() {
    QTest::addColumn<int>("refused");
    QTest::addColumn<QString>("title");
    QTest::newRow("character that already exists on the server")
        << int(Refused::DuplicateChar) << u"Karakter Ekleme Hatası"_s;
    QTest::newRow("character renamed to a taken name")
        << int(Refused::RenamedToTaken) << u"Güncelleme Hatası"_s;
    QTest::newRow("purchase paid from a character short of cash")
        << int(Refused::ShortCash) << u"Stok Ekleme Hatası"_s;
    QTest::newRow("sale with a note longer than any text kept")
        << int(Refused::LongSaleNote) << u"Satış Hatası"_s;
}

// The service refuses what the form sent: its message is shown, the same form opens again with
// every field as the user left it, and cancelling it then saves nothing.
void TestShell::refused_save_reopens_form_as_typed() {
    QFETCH(int, refused);
    QFETCH(QString, title);
    // The seed supplies the lot "Kalkan" that the sale row sells. The two characters without cash
    // serve the other rows: "Ali" is the taken name, while "Veli" is renamed to it in one row and
    // cannot pay in another.
    seed_every_record();
    add_char(u"Ali"_s);
    add_char(u"Veli"_s);
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);
    const QVariantMap before = service->state();
    uikit::MessageRecorder boxes;

    QVariantMap sent; // what the form handed over, to ask the service for its own message afterwards
    const auto fill = [refused, &sent](QDialog* d) {
        switch (Refused(refused)) {
        case Refused::DuplicateChar:
        case Refused::RenamedToTaken: {
            auto* c = as<dealforms::MerchantCharDialog>(d);
            // Both character rows type the same values. In the first a second "Ali" on Atlas is
            // added, in the other "Veli" is renamed to "Ali", so one filling leads to two
            // different requests.
            named<QLineEdit>(c, "edt_name")->setText(u"Ali"_s);
            named<QComboBox>(c, "cmb_srv")->setCurrentText(u"Atlas"_s);
            // The price goes in as typed text with a decimal comma, and the note below has spaces
            // at both ends. A form reopened from tidied or converted values would differ here from
            // what the user typed.
            named<widgets::PriceInput>(c, "price_cash")->edit()->setText(u"12,5"_s);
            named<QLineEdit>(c, "edt_notes")->setText(u"  sabah tezgahı "_s);
            break;
        }
        case Refused::ShortCash: {
            auto* f = as<dealforms::AddEditInventoryDialog>(d);
            named<widgets::ItemSearchInput>(f, "item_search")->setText(u"Pahalı Kalkan"_s);
            named<QComboBox>(f, "cmb_char")
                ->setCurrentIndex(named<QComboBox>(f, "cmb_char")->findData(u"Veli"_s));
            named<widgets::PriceInput>(f, "price_buy")->edit()->setText(u"2000"_s);
            named<widgets::CountBox>(f, "spn_qty")->setValue(3);
            // With this ticked the purchase is to be paid from Veli's cash, which is 0, so the
            // service has to refuse it.
            named<QCheckBox>(f, "chk_deduct_cash")->setChecked(true);
            named<QLineEdit>(f, "edt_notes")->setText(u"not"_s);
            break;
        }
        case Refused::LongSaleNote: {
            auto* f = as<dealforms::SellItemDialog>(d);
            named<widgets::PriceInput>(f, "price_sell")->edit()->setText(u"2"_s);
            // 70,000 characters, which the form lets through and the service does not.
            named<QLineEdit>(f, "edt_notes")->setText(QString(70'000, u'n'));
            break;
        }
        }
        const char* ok_slot = qobject_cast<dealforms::AddEditInventoryDialog*>(d) ? "_on_save" : "_on_ok";
        QVERIFY(QMetaObject::invokeMethod(d, ok_slot));
        // The form itself has to accept the input. Otherwise the test would be looking at the
        // form's own check and not at a refusal by the service.
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // The payload is read after the form was accepted, since it is the result of that step.
        // One of the three casts fits, and `sent` keeps a copy that outlives the dialog.
        if (auto* c = qobject_cast<dealforms::MerchantCharDialog*>(d)) sent = c->result_payload()->to_map();
        if (auto* f = qobject_cast<dealforms::AddEditInventoryDialog*>(d))
            sent = f->result_payload()->to_map();
        if (auto* f = qobject_cast<dealforms::SellItemDialog*>(d)) sent = f->result_payload()->to_map();
    };

    QStringList typed;
    QStringList reopened;
    int warnings_at_reopen = -1;
    FormAnswer answer([&](QDialog* d) {
        // `typed` is still empty at the first opening and filled from then on, so it also serves
        // as the mark of which opening this is.
        if (typed.isEmpty()) {
            fill(d);
            typed = shown_fields(d);
            return;
        }
        reopened = shown_fields(d);
        // Read inside the second opening. A count of 1 at that moment proves the order: first the
        // message, then the form again.
        warnings_at_reopen = boxes.count(uikit::MsgKind::Warning);
        d->reject();
    });

    const QVariantMap lot = find_by(win->state, u"inventory"_s, u"item_name"_s, u"Kalkan"_s);
    const QVariantMap veli = find_by(win->state, u"merchant_chars"_s, u"name"_s, u"Veli"_s);
    // Repeats the window's request by hand, outside the window. The path differs from row to row,
    // so each case stores its own call and it is run at the end.
    std::function<void()> resend;
    switch (Refused(refused)) {
    case Refused::DuplicateChar:
        win->open_add_merchant_char();
        resend = [&] { api->post(wire::paths::merchant_chars(), sent); };
        break;
    case Refused::RenamedToTaken:
        win->open_edit_merchant_char(veli);
        resend = [&] { api->put(wire::paths::merchant_char(core::integer(veli, u"id"_s)), sent); };
        break;
    case Refused::ShortCash:
        win->open_add_inventory();
        resend = [&] { api->post(wire::paths::inventory(), sent); };
        break;
    case Refused::LongSaleNote:
        win->open_sell_inventory(lot);
        resend = [&] { api->post(wire::paths::inventory_sell(core::integer(lot, u"id"_s)), sent); };
        break;
    }

    QCOMPARE(answer.opened, 2);
    QVERIFY(!typed.isEmpty());
    QCOMPARE(reopened, typed);
    QCOMPARE(warnings_at_reopen, 1); // the message came before the form opened again
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.last()->title, title);
    // The box shows the service's own refusal of exactly what the form sent.
    QString service_says;
    try {
        // If this request went through, `service_says` would stay empty and the next check would
        // fail. The state is compared after it, so both attempts together must have changed
        // nothing.
        resend();
    } catch (const datadesk::ApiError& e) {
        service_says = e.message();
    }
    QVERIFY(!service_says.isEmpty());
    QCOMPARE(boxes.last()->text, service_says);
    QCOMPARE(service->state(), before);
    QCOMPARE(win->state, before);
    QCOMPARE(tab->refreshes, 1);
}

void TestShell::failed_assignment_rerenders_tabs() {
    uikit::MessageRecorder boxes;
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);
    const QVariantMap before = win->state;
    // No lot with this id exists in the fresh data, so the service has to refuse the request.
    win->assign_inventory_char(987654, {{u"merchant_char"_s, u"Kimse"_s}, {u"qty"_s, 1}});
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
    QCOMPARE(boxes.last()->title, u"Aktarma Hatası"_s);
    QCOMPARE(win->state, before);
    // The row selector that already shows the new name is rebuilt from the stored state.
    QCOMPARE(tab->refreshes, 2);
}

// A tab's refresh that throws, or that reports its own failure, is seen: a warning naming the
// place, a line in the error log of the data folder; the other tabs still show the new state.
void TestShell::failed_tab_refresh_reaches_the_user_and_the_log() {
    uikit::MessageRecorder boxes;
    make_window(false);
    CountingTab* before = add_counting_tab(u"A"_s);
    auto* broken = new QWidget();
    // Throws at each refresh. It is added between two working tabs, so the test sees both a tab
    // that is refreshed before the failure and one that comes after it.
    win->add_tab(broken, u"B"_s, [] { throw std::runtime_error("liste okunamadı"); });
    CountingTab* after = add_counting_tab(u"C"_s);
    // Its first refresh, right after it was added, already fails.
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
    QVERIFY2(boxes.last()->text.contains(u"sekme yenileme"_s), qPrintable(boxes.last()->text));
    QVERIFY(boxes.last()->text.contains(u"liste okunamadı"_s));
    QCOMPARE(boxes.last()->parent.data(), static_cast<QWidget*>(win.get()));
    // The same failure at the next re-render is logged but not shown again at once.
    QVariantMap next = win->state;
    // A new version makes the window refresh its tabs. Both neighbours have to report 77, which
    // means that the exception of the middle tab did not end the round.
    next[u"state_version"_s] = 77;
    win->apply_new_state(next);
    QCOMPARE(before->seen_version, 77);
    QCOMPARE(after->seen_version, 77);
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);

    // A tab that catches its own failure hands it over the same way.
    win->report_error(u"stok sekmesi yenileme"_s, u"fiyatlar okunamadı"_s);
    // Another place and another text are shown at once, even though a warning came up shortly
    // before. Only the repetition of the same failure is held back.
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 2);
    QVERIFY(boxes.last()->text.contains(u"stok sekmesi yenileme"_s));
    QFile log(core::crash_log_path(dir->path()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    // Twice in the log against one box: the first failure came when the tab was added and the
    // second at the new state. The log keeps both, the user is told once.
    QCOMPARE(lines.count(u"(sekme yenileme): liste okunamadı"_s), 2);
    QVERIFY2(lines.contains(u"(stok sekmesi yenileme): fiyatlar okunamadı"_s), qPrintable(lines));
}

// The real question box of a deleter, with Qt's Turkish translation loaded as at start-up.
void TestShell::confirmation_box_speaks_turkish() {
    QString why;
    QVERIFY2(core::install_qt_translations(*qApp, &why), qPrintable(why));
    // The second call covers a start-up path that runs again in the same process, which must
    // report success and not an error.
    QVERIFY(core::install_qt_translations(*qApp)); // once is enough; again is no error
    const qint64 id = add_char(u"Tezgahçı"_s);
    make_window();
    win->show();

    // Answers the box from inside its own event loop: reads the buttons, keeps a picture, says no.
    QStringList buttons;
    QString title;
    QTimer answer;
    int polls = 0;
    // No recorder is used in this test, so a real message box opens and the deleter does not
    // return until it is closed. The timer keeps firing inside the box's own event loop, which is
    // the one place from which it can be answered.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // At 10 ms a tick this gives up after about five seconds without a box. The title and
            // the buttons then stay empty and the comparisons below fail.
            if (++polls > 500) answer.stop();
            return;
        }
        // Stopped before the click, so no further tick can act on a box that is closing.
        answer.stop();
        title = box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text().remove(u'&');
        // Saves a picture when the variable names a folder. It has to be taken before the click,
        // while the box is still on the screen.
        if (const QByteArray shots = qgetenv("TOLVANE_SHOT_DIR"); !shots.isEmpty())
            box->grab().save(QString::fromLocal8Bit(shots) + u"/confirm_box_tr.png"_s);
        box->button(QMessageBox::No)->click();
    });
    answer.start(10);
    win->delete_merchant_char(id, u"Tezgahçı"_s);
    answer.stop();

    QCOMPARE(title, u"Silme Onayı"_s);
    // The order of the buttons depends on the platform's style, so they are sorted before the
    // comparison. The `&` that marks a shortcut key was already removed from each text.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{u"Evet"_s, u"Hayır"_s}));
    QVERIFY(!find_by(service->state(), u"merchant_chars"_s, u"name"_s, u"Tezgahçı"_s)
                 .isEmpty()); // "Hayır" keeps it
}

void TestShell::deleter_asks_first_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("refused question keeps the record") << false;
    QTest::newRow("confirmed question deletes it") << true;
}

void TestShell::deleter_asks_first() {
    QFETCH(bool, answer);
    // The recorder answers the question with the row's value, so the deleter gets its yes or no
    // without a box on the screen.
    uikit::MessageRecorder boxes(answer);
    // The markup in the name is deliberate. It is stored as it stands, while the question has to
    // show `<b>` as `&lt;b&gt;`, so both forms are checked below.
    const qint64 id = add_char(u"Tezgahçı <b>Ali</b>"_s);
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);

    win->delete_merchant_char(id, u"Tezgahçı <b>Ali</b>"_s);

    QCOMPARE(boxes.count(uikit::MsgKind::Question), 1);
    const uikit::MsgRecord& q = boxes.boxes.first();
    QCOMPARE(q.title, u"Silme Onayı"_s);
    // The name is shown as typed: escaped, never as markup.
    QVERIFY2(q.text.contains(u"Tezgahçı &lt;b&gt;Ali&lt;/b&gt;"_s), qPrintable(q.text));
    const bool still_there =
        !find_by(service->state(), u"merchant_chars"_s, u"name"_s, u"Tezgahçı <b>Ali</b>"_s).isEmpty();
    QCOMPARE(still_there, !answer);
    QCOMPARE(!find_by(win->state, u"merchant_chars"_s, u"name"_s, u"Tezgahçı <b>Ali</b>"_s).isEmpty(),
             !answer);
    // A confirmed deletion adds one refresh to the one from adding the tab. A refused one must not
    // touch the tabs at all.
    QCOMPARE(tab->refreshes, answer ? 2 : 1);
    if (answer) QCOMPARE(win->statusBar()->currentMessage(), u"🗑️ Karakter silindi"_s);
}

enum class Deleter { Stock, Sale, Upgrade, Loss, Price, Watch, Custom, Capital };

// `list`, `field` and `value` find the record in the state. `named` is the text the question has
// to quote, and `message` is what the status bar shows after the deletion.
void TestShell::every_deleter_removes_its_record_data() {
    QTest::addColumn<int>("deleter");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("message");
    const QString item = u"item_name"_s;
    // Looked up by its level +7 and not by its name, unlike the rows that search by item name. The
    // question joins name and level to "Kalkan +7".
    QTest::newRow("stock entry") << int(Deleter::Stock) << u"inventory"_s << u"upgrade_level"_s << u"+7"_s
                                 << u"Kalkan +7"_s << u"🗑️ Stok kaydı silindi"_s;
    QTest::newRow("sale") << int(Deleter::Sale) << u"sales"_s << item << u"Kalkan"_s << u"Kalkan +7"_s
                          << u"🗑️ Satış kaydı silindi"_s;
    // An attempt is named with both of its levels, so the seed's from +7 to +8 becomes "Kalkan +7
    // → +8".
    QTest::newRow("upgrade attempt") << int(Deleter::Upgrade) << u"upgrades"_s << item << u"Kalkan"_s
                                     << u"Kalkan +7 → +8"_s << u"🗑️ Upgrade kaydı silindi"_s;
    QTest::newRow("loss") << int(Deleter::Loss) << u"losses"_s << item << u"Düşen Zırh"_s << u"Düşen Zırh"_s
                          << u"🗑️ Zarar kaydı silindi"_s;
    QTest::newRow("price archive entry")
        << int(Deleter::Price) << u"price_history"_s << item << u"Arşiv Yayı"_s << u"Arşiv Yayı +7"_s
        << u"🗑️ Fiyat kaydı silindi"_s;
    QTest::newRow("reference price") << int(Deleter::Watch) << u"watchlist"_s << item << u"Takip Küpesi"_s
                                     << u"Takip Küpesi"_s << u"🗑️ Referans fiyat silindi"_s;
    QTest::newRow("custom item") << int(Deleter::Custom) << u"custom_items"_s << u"name"_s << u"Özel Taş"_s
                                 << u"Özel Taş"_s << u"🗑️ Özel item silindi"_s;
    QTest::newRow("capital movement")
        << int(Deleter::Capital) << u"capital_logs"_s << u"description"_s << u"Başlangıç"_s
        << u"Giriş 5 M – Başlangıç"_s << u"🗑️ Sermaye hareketi silindi"_s;
}

void TestShell::every_deleter_removes_its_record() {
    QFETCH(int, deleter);
    QFETCH(QString, list);
    QFETCH(QString, field);
    QFETCH(QString, value);
    // Inside this test `named` is the expected text and hides the lookup helper of the same name.
    QFETCH(QString, named);
    QFETCH(QString, message);
    uikit::MessageRecorder boxes(true);
    seed_every_record();
    make_window();
    const qint64 id = core::integer(find_by(win->state, list, field, value), u"id"_s);
    // A record that was not found gives an id that is not positive. Without this stop the deleter
    // would run on nothing, and the search at the end would pass for the wrong reason.
    QVERIFY(id > 0);
    switch (Deleter(deleter)) {
    case Deleter::Stock:
        win->delete_inventory(id);
        break;
    case Deleter::Sale:
        win->delete_sale(id);
        break;
    case Deleter::Upgrade:
        win->delete_upgrade(id);
        break;
    case Deleter::Loss:
        win->delete_loss(id);
        break;
    case Deleter::Price:
        win->delete_price_history(id);
        break;
    case Deleter::Watch:
        win->delete_watchlist(id);
        break;
    case Deleter::Custom:
        win->delete_custom_item(id);
        break;
    case Deleter::Capital:
        win->delete_capital_log(id);
        break;
    }
    QCOMPARE(boxes.count(uikit::MsgKind::Question), 1);
    QVERIFY2(boxes.boxes.first().text.startsWith(u"'"_s + named + u"' "_s),
             qPrintable(boxes.boxes.first().text));
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 0);
    QCOMPARE(win->statusBar()->currentMessage(), message);
    // Looks for the id and does not ask for an empty list, since other records of the same kind
    // may rightly remain.
    for (const QVariant& v : records(service->state(), list))
        QVERIFY(core::integer(v.toMap(), u"id"_s) != id);
    QCOMPARE(win->state, service->state());
}

void TestShell::version_poll_picks_up_other_client_write() {
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);
    // The same service is opened to HTTP as well. Port 0 lets the system choose a free one, which
    // is read back for the address below, so parallel runs do not collide.
    dataservice::HttpFront front(service);
    QString err;
    QVERIFY2(front.start(u"127.0.0.1"_s, 0, &err), qPrintable(err));

    // Nothing changed: the poll is one cheap request and no re-render.
    win->poll_state_version();
    QCOMPARE(tab->refreshes, 1);

    // A client of its own over HTTP. The window learns nothing of its write except through the
    // poll, just as with another computer.
    datadesk::Datadesk other(
        std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:"_s + QString::number(front.port())));
    other.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Uzak PC Çarı"_s},
                                          {u"server_name"_s, u"Atlas"_s},
                                          {u"role"_s, u"Sell Pazar"_s},
                                          {u"cash_coins"_s, 0},
                                          {u"notes"_s, QString()}});

    // An unsaved in-place edit of the upgrade tab holds the reload back.
    bool dirty = true;
    // The links are copied, one entry is changed and the whole set is handed back, so the other
    // entries that the tabs have put there stay in force.
    shell::MerchantWindow::TabLinks links = win->tab_links();
    // Holds a reference to the local flag, so that the test can flip it between polls. This is why
    // the entry is cleared further down, before the flag goes out of scope.
    links.has_unsaved_inplace_edits = [&dirty] { return dirty; };
    win->set_tab_links(links);
    win->poll_state_version();
    // The version has moved on, yet nothing is reloaded: a reload now would overwrite what the
    // user is typing. The write is not lost, as the next poll after the edit picks it up.
    QCOMPARE(tab->refreshes, 1);
    QVERIFY(find_by(win->state, u"merchant_chars"_s, u"name"_s, u"Uzak PC Çarı"_s).isEmpty());

    dirty = false;
    win->poll_state_version();
    QCOMPARE(tab->refreshes, 2);
    QVERIFY(!find_by(win->state, u"merchant_chars"_s, u"name"_s, u"Uzak PC Çarı"_s).isEmpty());
    // The window has to note the version it fetched, or the next poll would load the same state
    // once more.
    QCOMPARE(win->last_synced_version, service->state_version());

    win->poll_state_version(); // caught up
    QCOMPARE(tab->refreshes, 2);
    links.has_unsaved_inplace_edits = nullptr;
    win->set_tab_links(links);

    // The timer does the same by itself.
    other.post(u"/api/merchant-chars"_s, {{u"name"_s, u"İkinci Çar"_s},
                                          {u"server_name"_s, u"Atlas"_s},
                                          {u"role"_s, u"Sell Pazar"_s},
                                          {u"cash_coins"_s, 0},
                                          {u"notes"_s, QString()}});
    // The window was opened with the interval 0, so its timer is given a short interval and
    // started by hand. It is stopped again before the front closes, so that no poll meets a closed
    // port.
    testsupport::named<QTimer>(win, "sync_timer")->setInterval(50);
    testsupport::named<QTimer>(win, "sync_timer")->start();
    QTRY_VERIFY(!find_by(win->state, u"merchant_chars"_s, u"name"_s, u"İkinci Çar"_s).isEmpty());
    testsupport::named<QTimer>(win, "sync_timer")->stop();
    front.stop();
}

void TestShell::work_server_and_filter_are_stored() {
    uikit::MessageRecorder boxes;
    make_window();
    CountingTab* tab = add_counting_tab(u"C"_s);
    QVERIFY(testsupport::named<QComboBox>(win, "ServerCombo")->count() >= 2);
    const QString second = testsupport::named<QComboBox>(win, "ServerCombo")->itemText(1);

    // A change of index sends the same signal as a choice with the mouse, so the window stores the
    // server as it would for the user.
    testsupport::named<QComboBox>(win, "ServerCombo")->setCurrentIndex(1); // as the user picks it
    QCOMPARE(win->get_work_server(), second);
    QCOMPARE(core::text(core::map(service->state(), u"settings"_s), u"default_server"_s), second);
    QCOMPARE(tab->refreshes, 2);

    const int at = testsupport::named<QComboBox>(win, "cmb_server_filter")->findData(second);
    // `findData` gives -1 for a missing entry, and entry 0 is "ALL", so a real server has to be
    // above 0.
    QVERIFY(at > 0);
    testsupport::named<QComboBox>(win, "cmb_server_filter")->setCurrentIndex(at);
    QCOMPARE(win->get_server_filter(), second);
    QCOMPARE(core::text(core::map(service->state(), u"settings"_s), u"active_server_filter"_s), second);
    // One refresh for adding the tab, one for the work server and one for the filter. A combo box
    // that reacted to being set by the window itself would push the count higher.
    QCOMPARE(tab->refreshes, 3);
    QCOMPARE(boxes.boxes.size(), 0);

    // A new window on the same data shows both choices.
    win.reset();
    // Cleared after the window is gone, for the same reason as in `cleanup()`: its callbacks point
    // into these counters.
    counters.clear();
    make_window();
    QCOMPARE(win->get_work_server(), second);
    QCOMPARE(win->get_server_filter(), second);
    QCOMPARE(testsupport::named<QComboBox>(win, "cmb_server_filter")->itemData(0).toString(), u"ALL"_s);
}

void TestShell::theme_choice_is_applied_and_kept() {
    // The application's sheet is the theme's part followed by the platform's part, so the expected
    // text is put together in the same order.
    const auto sheet = [](const QString& key) {
        return themes::build_qss(key) + themes::build_platform_qss(key);
    };
    make_window();
    QCOMPARE(win->current_theme, u"matte_dark"_s);
    QCOMPARE(qApp->styleSheet(), sheet(u"matte_dark"_s));
    CountingTab* tab = add_counting_tab(u"C"_s);

    testsupport::named<QComboBox>(win, "cmb_theme")
        ->setCurrentIndex(testsupport::named<QComboBox>(win, "cmb_theme")->findData(u"sepia_night"_s));
    QCOMPARE(win->current_theme, u"sepia_night"_s);
    QCOMPARE(qApp->styleSheet(), sheet(u"sepia_night"_s));
    QCOMPARE(tab->refreshes, 2); // cell colours follow the theme
    // Read back while the window is still open, so the choice has to be written when it is made
    // and not at shutdown.
    QCOMPARE(shell::load_ui_prefs(dir->path()).theme, u"sepia_night"_s);

    win.reset();
    counters.clear();
    // Emptied so that the last comparison proves the new window sets the sheet itself. Otherwise
    // the sheet left over from the first window would satisfy it.
    qApp->setStyleSheet(QString());
    make_window();
    QCOMPARE(win->current_theme, u"sepia_night"_s);
    QCOMPARE(testsupport::named<QComboBox>(win, "cmb_theme")->currentData().toString(), u"sepia_night"_s);
    QCOMPARE(qApp->styleSheet(), sheet(u"sepia_night"_s));
}

void TestShell::strip_button_toggles_and_shutdown_saves_the_strips() {
    make_window(true, true);
    QTRY_VERIFY(win->strips() || !testsupport::named<QPushButton>(win, "btn_strips")
                                      ->isVisibleTo(win.get())); // made after the first paint
    // The wait above ends in one of two ways: the strips exist, or the button is hidden because
    // there are none. In the second case there is nothing to test.
    if (!win->strips()) QSKIP("built without the timer strips");
    // Removes a file that may have been written when the strips were made, so that the one found
    // at the end must have been written after this line.
    QFile::remove(dir->filePath(u"vovudur_strip_config.json"_s));
    // The window is not shown in this test, so `isVisible()` would be false for each of its
    // children. `isVisibleTo` tells whether the button would show if the window did.
    QVERIFY(testsupport::named<QPushButton>(win, "btn_strips")->isVisibleTo(win.get()));
    QCOMPARE(testsupport::named<QPushButton>(win, "btn_strips")->text(), u"⏱️ Zamanlayıcıları Aç"_s);
    testsupport::named<QPushButton>(win, "btn_strips")->click();
    QCOMPARE(testsupport::named<QPushButton>(win, "btn_strips")->text(),
             u"⏱️ Zamanlayıcıları Gizle"_s);
    testsupport::named<QPushButton>(win, "btn_strips")->click();
    QCOMPARE(testsupport::named<QPushButton>(win, "btn_strips")->text(), u"⏱️ Zamanlayıcıları Aç"_s);
    win->prepare_shutdown();
    QVERIFY(QFileInfo::exists(dir->filePath(u"vovudur_strip_config.json"_s)));
}

void TestShell::unreadable_ui_prefs_give_the_default_theme_and_saving_writes_them_whole_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("theme");
    // `write` is false here, so no file exists at all. The last row has equally empty content but
    // does create the file, which is a case of its own.
    QTest::newRow("missing file gives the default") << QByteArray() << false << u"matte_dark"_s;
    QTest::newRow("stored theme") << QByteArray(R"({"theme": "soft_sage"})") << true << u"soft_sage"_s;
    QTest::newRow("broken json gives the default")
        << QByteArray(R"({"theme": "soft_sa)") << true << u"matte_dark"_s;
    // This and the next two rows are well-formed JSON with an unusable content: a theme that does
    // not exist, a number in place of a text, and an array in place of an object.
    QTest::newRow("unknown theme gives the default")
        << QByteArray(R"({"theme": "neon"})") << true << u"matte_dark"_s;
    QTest::newRow("theme not a text gives the default")
        << QByteArray(R"({"theme": 3})") << true << u"matte_dark"_s;
    QTest::newRow("not an object gives the default")
        << QByteArray(R"(["soft_sage"])") << true << u"matte_dark"_s;
    QTest::newRow("empty file gives the default") << QByteArray("") << true << u"matte_dark"_s;
}

void TestShell::unreadable_ui_prefs_give_the_default_theme_and_saving_writes_them_whole() {
    QFETCH(QByteArray, content);
    QFETCH(bool, write);
    QFETCH(QString, theme);
    if (write) QVERIFY(core::write_file_atomic(shell::ui_prefs_path(dir->path()), content));
    QCOMPARE(shell::load_ui_prefs(dir->path()).theme, theme);

    // Saving writes the file whole, indented, and reads back.
    QVERIFY(shell::save_ui_prefs(dir->path(), shell::UiPrefs{u"astigmat_paper"_s}));
    QByteArray raw;
    QVERIFY(core::read_file(shell::ui_prefs_path(dir->path()), &raw));
    // Compared byte for byte: two spaces of indent and no line break at the end. Remains of the
    // earlier content, which some rows make longer or broken, would show up here.
    QCOMPARE(raw, QByteArray("{\n  \"theme\": \"astigmat_paper\"\n}"));
    QCOMPARE(shell::load_ui_prefs(dir->path()).theme, u"astigmat_paper"_s);
}

void TestShell::missing_pages_answer_with_information() {
    uikit::MessageRecorder boxes;
    // Without the module tabs nobody has registered the upgrade page or the price archive, so both
    // calls have to tell the user instead of doing nothing.
    make_window(false);
    win->send_stock_to_upgrade({{u"id"_s, 1}, {u"item_name"_s, u"Kalkan"_s}});
    win->jump_to_price_history(u"Kalkan"_s, u"+7"_s);
    QCOMPARE(boxes.count(uikit::MsgKind::Information), 2);
    QVERIFY(boxes.boxes.at(0).text.contains(u"Upgrade"_s));
    QVERIFY(boxes.boxes.at(1).text.contains(u"Fiyat arşivi"_s));

    // Once a tab provides the page, the call goes there instead.
    QVariantMap handed;
    shell::MerchantWindow::TabLinks links = win->tab_links();
    links.upgrade_from_stock = [&handed](const QVariantMap& e) { handed = e; };
    win->set_tab_links(links);
    win->send_stock_to_upgrade({{u"id"_s, 2}});
    QCOMPARE(core::integer(handed, u"id"_s), 2);
    // Still the two boxes from before, so the third call went to the registered page and did not
    // show a message as well.
    QCOMPARE(boxes.count(uikit::MsgKind::Information), 2);
}

void TestShell::startup_failure_shows_message_and_no_window_data() {
    QTest::addColumn<bool>("broken_db");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("unreadable database") << true << u"tolvane.db"_s;
    QTest::newRow("port already taken") << false << u"port"_s;
}

void TestShell::startup_failure_shows_message_and_no_window() {
    QFETCH(bool, broken_db);
    QFETCH(QString, mentions);
    // The desk opens a service and a client of its own on another folder, so the ones from
    // `init()` are given up first.
    service.reset();
    api.reset();
    QTemporaryDir fresh;
    QTcpServer squatter;
    shell::DeskOptions opts;
    opts.data_dir = fresh.path();
    opts.window.with_strips = false;
    opts.window.poll_interval_ms = 0;
    if (broken_db) {
        // A file of one repeated byte stands where the service expects its database, so opening it
        // has to fail. The message must name the file.
        QVERIFY(core::write_file_atomic(fresh.filePath(u"tolvane.db"_s), QByteArray(4096, '\x5a')));
        opts.port = -1;
    } else {
        // The system picks a free port and `squatter` holds it until the function ends. Asking for
        // that same port is then sure to find it taken.
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        opts.port = squatter.serverPort();
    }

    uikit::MessageRecorder boxes;
    std::unique_ptr<shell::Desk> desk = shell::Desk::open_or_report(opts);
    QVERIFY(!desk);
    QCOMPARE(boxes.count(uikit::MsgKind::Critical), 1);
    QCOMPARE(boxes.last()->title, u"Veri Servisi Başlatılamadı"_s);
    QVERIFY2(boxes.last()->text.contains(mentions, Qt::CaseInsensitive), qPrintable(boxes.last()->text));
    // A window that was built before the failure and left behind would still be among the
    // top-level widgets, even if it was never shown.
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<shell::MerchantWindow*>(w), "no window after a failed start");
}

void TestShell::desk_starts_and_shuts_down_in_order() {
    service.reset();
    api.reset();
    QTemporaryDir fresh;
    shell::DeskOptions opts;
    opts.data_dir = fresh.path();
    // Port 0 asks for a free port. The one that was really opened is read from `http_port()`, and
    // the second client below uses it.
    opts.port = 0;
    opts.window.poll_interval_ms = 0;
    uikit::MessageRecorder boxes;
    std::unique_ptr<shell::Desk> desk = shell::Desk::open_or_report(opts);
    QVERIFY(desk);
    QVERIFY(desk->window());
    QVERIFY(desk->http_port() > 0);
    QVERIFY(QFileInfo::exists(fresh.filePath(u"tolvane.db"_s)));

    // Another process reaches the same data through the front.
    datadesk::Datadesk other(std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:"_s +
                                                                       QString::number(desk->http_port())));
    QVERIFY(other.get(u"/api/state"_s).contains(u"settings"_s));

    // A guarded pointer turns null when its object is deleted, so the test can ask after the
    // shutdown whether the window is gone without touching freed memory.
    QPointer<shell::MerchantWindow> window = desk->window();
    desk->shutdown();
    QVERIFY(window.isNull());
    QVERIFY(!desk->service());
    // The client object outlives the front it was talking to. Its request now finds nobody
    // listening and has to end in an `ApiError`.
    QVERIFY_THROWS_EXCEPTION(datadesk::ApiError, other.get(u"/api/state"_s)); // the front is closed
    QCOMPARE(boxes.boxes.size(), 0);

    // The data set opens again: the database was closed cleanly.
    QString err;
    // The service returned here is released at the end of the statement, before the temporary
    // folder is removed.
    QVERIFY2(dataservice::Service::open(fresh.path(), &err), qPrintable(err));
}

QTEST_MAIN(TestShell)
#include "test_shell.moc"
