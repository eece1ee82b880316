// The analytics pages in the merchant window over the real data service: where they stand, and
// the sales row's "🕒" that shows that item's price archive.
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "pricelens/pricelens.h"
#include "shell/shell.h"
#include "stallbook/stallbook.h"
#include "testsupport/named.h"
#include "testsupport/rows.h"
#include "uikit/messages.h"
#include "widgets/records_view.h"
#include "widgets/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The sales row's history button, found by the item shown in the row.
std::optional<testsupport::RowAction> history_button(stallbook::SalesTab* sales, const QString& item_cell) {
    // Matches on the text of column 0, level first as in "+8 Kılıç", and takes the actions from
    // column 9. The button is picked by its caption among the row's actions. When several rows
    // show the same item, as the two "+7 Kalkan" sales do, the first one with the button is
    // returned; with no match the result is empty.
    widgets::RecordsView* t = testsupport::named<widgets::RecordsView>(sales, "table");
    for (int r = 0; r < t->rowCount(); ++r) {
        if (testsupport::cell_text(t, r, 0) != item_cell) continue;
        for (const testsupport::RowAction& b : testsupport::row_actions(t, r, 9))
            if (b.text() == u"🕒"_s) return b;
    }
    return std::nullopt;
}

// The window builds its pages behind the trading ones, and fills them all, once it has painted.
bool pages_ready(shell::MerchantWindow* win) {
    // Waits on two signs: the archive page exists, and the stock page has been refreshed at least
    // once. Existence alone would not do, since the pages are filled as a separate step.
    auto* stock = win->findChild<stallbook::StockTab*>();
    return win->findChild<pricelens::PriceHistoryTab*>() && stock && stock->refresh_count() > 0;
}

} // namespace

// Each test opens its own window, because the records it needs must be in the service before
// start() or be handed over afterwards on purpose. The fixture therefore prepares only the folder,
// the service and the client; sell() puts finished sales into the service through that client
// without touching the window.
class TestShellPricelens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void pages_follow_the_sales_page();
    void history_button_of_a_sale_shows_its_group();
    void history_of_an_item_without_a_group_shows_the_first();
    void offscreen_pages_catch_up_when_shown();

private:
    void sell(const QString& name, const QString& level, qint64 buy, qint64 sell_price, const QString& at);
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> service;
    std::unique_ptr<datadesk::Datadesk> api;
    std::unique_ptr<shell::MerchantWindow> win;
};

void TestShellPricelens::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QString err;
    service = dataservice::Service::open(dir->path(), &err);
    QVERIFY2(service, qPrintable(err));
    // The transport shares ownership of the service and calls it in this process, so no network
    // port is needed.
    api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(service));
}

void TestShellPricelens::cleanup() {
    // The window was given a bare pointer to the client, so it has to go before the client does.
    // The folder goes last, once the service that was opened on it has been released.
    win.reset();
    api.reset();
    service.reset();
    dir.reset();
}

// Makes one finished sale in two requests: it buys a lot of a single piece, finds the lot's id in
// the answer, then sells that piece. Both steps carry the same time, so the sale's date is the one
// passed in.
void TestShellPricelens::sell(const QString& name, const QString& level, qint64 buy, qint64 sell_price,
                              const QString& at) {
    const QVariantMap lot{{u"item_name"_s, name},
                          {u"upgrade_level"_s, level},
                          {u"category"_s, u"Silah"_s},
                          {u"server_name"_s, u"Atlas"_s},
                          {u"merchant_char"_s, QString()},
                          {u"qty"_s, 1},
                          {u"total_qty"_s, 1},
                          {u"remaining_qty"_s, 1},
                          {u"buy_unit_coins"_s, buy},
                          {u"buy_type"_s, u"Buy Pazar"_s},
                          {u"target_sell_unit_coins"_s, 0},
                          {u"custom_image"_s, QString()},
                          {u"notes"_s, QString()},
                          {u"bought_at"_s, at}};
    // The answer to the purchase carries the inventory list, so the new lot can be looked up
    // without another request.
    const QVariantMap st = api->post(u"/api/inventory"_s, lot);
    qint64 id = 0;
    for (const QVariant& v : core::list(st, u"inventory"_s)) {
        const QVariantMap r = v.toMap();
        // The level is not compared, so the name alone can match more than one lot. Keeping the
        // largest id picks the latest of those with one piece remaining, as ids grow with each
        // purchase.
        if (core::text(r, u"item_name"_s) == name && core::integer(r, u"remaining_qty"_s) == 1)
            id = std::max(id, core::integer(r, u"id"_s));
    }
    // An id still at 0 means no lot matched. QVERIFY then leaves sell() here, so no sale is posted
    // for a lot that does not exist.
    QVERIFY(id > 0);
    api->post(u"/api/inventory/"_s + QString::number(id) + u"/sell"_s,
              {{u"qty"_s, 1},
               {u"sell_unit_coins"_s, sell_price},
               {u"tax_rate"_s, 3.0},
               {u"sale_method"_s, u"Pazar (%3 Vergi)"_s},
               {u"sold_at"_s, at},
               {u"notes"_s, QString()},
               {u"sync_char_cash"_s, false}});
}

void TestShellPricelens::pages_follow_the_sales_page() {
    shell::WindowOptions opts;
    opts.data_dir = dir->path();
    opts.with_strips = false;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    // start() returns before the later pages exist. The macro keeps the event loop running until
    // they are built, and the lookups below depend on that.
    QTRY_VERIFY(pages_ready(win.get()));
    // After the trading pages (and the upgrade page, where it is built in), in this order.
    const int sales_at = win->tabs->indexOf(win->findChild<stallbook::SalesTab*>());
    const int first = win->tabs->indexOf(win->findChild<pricelens::PriceHistoryTab*>());
    // indexOf() gives -1 for a page that is not there, so this catches a missing sales page before
    // its index is used in the comparison below.
    QVERIFY(sales_at >= 0);
    QVERIFY(first > sales_at);
    // Positions are counted from the archive page and not from the left edge, so a tab more or
    // less among the earlier ones does not disturb the check.
    QCOMPARE(win->tabs->indexOf(win->findChild<pricelens::ReportsTab*>()), first + 1);
    QCOMPARE(win->tabs->indexOf(win->findChild<pricelens::CatalogTab*>()), first + 2);
    QCOMPARE(win->tabs->indexOf(win->findChild<pricelens::CalculatorTab*>()), first + 3);
    QCOMPARE(win->tabs->indexOf(win->findChild<pricelens::WatchlistTab*>()), first + 4);
    // In a tab caption Qt shows "&&" as a single "&"; one alone would mark a keyboard shortcut.
    QCOMPARE(win->tabs->tabText(first + 4), u"📓 Fiyat Defteri && Kasa"_s);
    // Building the other pages in the background must not move the user away from the first tab.
    QCOMPARE(win->tabs->currentIndex(), 0);

    // Each page is filled by the start and follows every change of the data.
    auto* catalog = win->findChild<pricelens::CatalogTab*>();
    QVERIFY(testsupport::named<widgets::RecordsView>(catalog, "table")->model()->rowCount() > 0);
    auto* calc = win->findChild<pricelens::CalculatorTab*>();
    QVERIFY(!testsupport::named<QLabel>(calc, "lbl_c2_out")->text().isEmpty());
    // Has to exist before the click, so that a box raised by the save is recorded. The count of 0
    // further down then means the entry was accepted without complaint.
    uikit::MessageRecorder boxes;
    auto* book = win->findChild<pricelens::WatchlistTab*>();
    testsupport::named<QLineEdit>(book, "edt_cap_m")->setText(u"5"_s);
    QTest::mouseClick(testsupport::named<QPushButton>(book, "btn_cap_save"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 0);
    // The saved entry is checked at both ends: once in the service, and once in the page's own
    // table, which got its row without the test refreshing anything.
    QCOMPARE(core::list(service->state(), u"capital_logs"_s).size(), 1);
    QCOMPARE(testsupport::named<widgets::RecordsView>(book, "tbl_cap")->model()->rowCount(), 1);
}

void TestShellPricelens::history_button_of_a_sale_shows_its_group() {
    // The four sales make three groups: "Kalkan" +7 with two records, "Kılıç" +8 with one and
    // "Kılıç" +7 with one. Two levels of one name show that the level is part of the group's key.
    sell(u"Kalkan"_s, u"+7"_s, 1'000'000, 1'500'000, u"2024-05-01 10:00:00"_s);
    sell(u"Kalkan"_s, u"+7"_s, 1'100'000, 1'600'000, u"2024-05-02 10:00:00"_s);
    sell(u"Kılıç"_s, u"+8"_s, 2'000'000, 2'900'000, u"2024-05-03 10:00:00"_s);
    sell(u"Kılıç"_s, u"+7"_s, 1'800'000, 2'500'000, u"2024-05-04 10:00:00"_s);
    // Another group with more records, so the sale's group is not the first row.
    for (int i = 0; i < 3; ++i)
        api->post(u"/api/price-history"_s, {{u"item_name"_s, u"Arşiv Yayı"_s},
                                            {u"upgrade_level"_s, u"+7"_s},
                                            {u"category"_s, u"Silah"_s},
                                            {u"server_name"_s, u"Atlas"_s},
                                            {u"qty"_s, 1},
                                            {u"buy_unit_coins"_s, 1000},
                                            {u"sell_unit_coins"_s, 2000},
                                            {u"tax_rate"_s, 3.0},
                                            {u"sold_at"_s, u"2024-01-02"_s},
                                            {u"notes"_s, QString()}});

    shell::WindowOptions opts;
    opts.data_dir = dir->path();
    opts.with_strips = false;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    win->resize(1400, 860);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    QTRY_VERIFY(pages_ready(win.get()));

    auto* sales = win->findChild<stallbook::SalesTab*>();
    auto* prices = win->findChild<pricelens::PriceHistoryTab*>();
    QVERIFY(sales && prices);
    win->tabs->setCurrentWidget(prices); // a page behind the stock page fills when it comes in front
    // The group with three records stands first, against two, one and one for the others, and is
    // selected by default. A later change of the key can therefore only come from the history
    // button.
    QCOMPARE(prices->selected_key(), u"Arşiv Yayı||+7"_s);
    // A search typed on the archive page must not hide the group the sale asks for.
    testsupport::named<QLineEdit>(prices, "edt_search")->setText(u"yay"_s);
    win->tabs->setCurrentWidget(sales);

    std::optional<testsupport::RowAction> hist = history_button(sales, u"+8 Kılıç"_s);
    QVERIFY(hist);
    QCOMPARE(hist->toolTip(), u"İtem Fiyat Geçmişine Git"_s);
    hist->click();

    // The click is followed by plain comparisons with no waiting, so the jump, the cleared search
    // and the new selection must all be done when click() returns.
    QCOMPARE(win->tabs->currentWidget(), prices);
    QCOMPARE(testsupport::named<QLineEdit>(prices, "edt_search")->text(), QString());
    // Typing "yay" is what sets the search delay going. Clearing the text is not enough: a timer
    // left running could still fire and filter the list after the jump.
    QVERIFY(!testsupport::named<QTimer>(prices, "_search_timer")->isActive());
    QCOMPARE(prices->selected_key(), u"Kılıç||+8"_s);
    // The highlighted list row carries the key in its user data. Comparing it too shows that the
    // list and the page agree on the selected group.
    QCOMPARE(
        testsupport::named<QListWidget>(prices, "lst_items")->currentItem()->data(Qt::UserRole).toString(),
        u"Kılıç||+8"_s);
    // Only the +8 sale counts here; the +7 sale of the same name would make it two rows.
    QCOMPARE(testsupport::named<widgets::RecordsView>(prices, "table")->model()->rowCount(), 1);
    QVERIFY(testsupport::named<QLabel>(prices, "lbl_detail")->text().startsWith(u"+8 Kılıç (1 Kayıt)"_s));
    QCOMPARE(testsupport::named<widgets::PriceHistoryChartWidget>(prices, "chart")->points().size(), 1);
    // The chart point holds the sale price per piece just as it was given to sell() for the +8
    // item.
    QCOMPARE(testsupport::named<widgets::PriceHistoryChartWidget>(prices, "chart")->points().first().sell,
             qint64(2'900'000));

    // The other level of the same item is its own group.
    win->tabs->setCurrentWidget(sales);
    // value() throws if the row has no history button, so a missing button ends the test instead
    // of being passed over.
    history_button(sales, u"+7 Kılıç"_s).value().click();
    QCOMPARE(prices->selected_key(), u"Kılıç||+7"_s);
    QCOMPARE(testsupport::named<widgets::RecordsView>(prices, "table")->model()->rowCount(), 1);
    win->tabs->setCurrentWidget(sales);
    history_button(sales, u"+7 Kalkan"_s).value().click();
    QCOMPARE(prices->selected_key(), u"Kalkan||+7"_s);
    // Both "+7 Kalkan" sales fall into one group, though their prices and days differ.
    QCOMPARE(testsupport::named<widgets::RecordsView>(prices, "table")->model()->rowCount(), 2);
}

void TestShellPricelens::history_of_an_item_without_a_group_shows_the_first() {
    // One archive record gives the page a single group, so there is something to fall back on.
    api->post(u"/api/price-history"_s, {{u"item_name"_s, u"Arşiv Yayı"_s},
                                        {u"upgrade_level"_s, u"+7"_s},
                                        {u"category"_s, u"Silah"_s},
                                        {u"server_name"_s, u"Atlas"_s},
                                        {u"qty"_s, 1},
                                        {u"buy_unit_coins"_s, 1000},
                                        {u"sell_unit_coins"_s, 2000},
                                        {u"tax_rate"_s, 3.0},
                                        {u"sold_at"_s, u"2024-01-02"_s},
                                        {u"notes"_s, QString()}});
    shell::WindowOptions opts;
    opts.data_dir = dir->path();
    opts.with_strips = false;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    QTRY_VERIFY(pages_ready(win.get()));
    uikit::MessageRecorder boxes;
    // Called directly, since an item that was never sold has no sales row whose button could be
    // clicked.
    win->jump_to_price_history(u"Hiç Satılmamış"_s, u"+1"_s);
    auto* prices = win->findChild<pricelens::PriceHistoryTab*>();
    QCOMPARE(win->tabs->currentWidget(), prices);
    // With no group under the wanted name and level, the page still comes to the front and shows
    // its first group.
    QCOMPARE(prices->selected_key(), u"Arşiv Yayı||+7"_s);
    QCOMPARE(boxes.boxes.size(), 0); // the page exists now: no box saying it is missing
}

void TestShellPricelens::offscreen_pages_catch_up_when_shown() {
    shell::WindowOptions opts;
    opts.data_dir = dir->path();
    opts.with_strips = false;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(api.get(), opts);
    QString err;
    QVERIFY2(win->start(&err), qPrintable(err));
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    QTRY_VERIFY(pages_ready(win.get()));
    auto* prices = win->findChild<pricelens::PriceHistoryTab*>();
    auto* reports = win->findChild<pricelens::ReportsTab*>();
    // Nothing has been sold yet, so the list is empty. Rows that appear later can only come from
    // the sale below.
    QCOMPARE(testsupport::named<QListWidget>(prices, "lst_items")->count(), 0);

    // A sale made while the stock page is in front: the analytics pages wait until they are shown.
    sell(u"Kalkan"_s, u"+7"_s, 1'000'000, 1'500'000, u"2024-05-01 10:00:00"_s);
    // sell() goes through the client and not through the window, so the window learns of the sale
    // only when the fetched state is handed to it here.
    win->apply_new_state(api->get(u"/api/state"_s), u"satış"_s);
    // The window already holds the sale, yet the hidden pages still show the old data: their
    // refresh is put off, not lost.
    QCOMPARE(testsupport::named<QListWidget>(prices, "lst_items")->count(), 0);
    QCOMPARE(testsupport::named<widgets::RecordsView>(reports, "table")->model()->rowCount(), 0);

    win->tabs->setCurrentWidget(prices);
    // Bringing the page to the front fills it at once, within the tab change, so no waiting is
    // needed.
    QCOMPARE(testsupport::named<QListWidget>(prices, "lst_items")->count(), 1);
    QCOMPARE(prices->selected_key(), u"Kalkan||+7"_s);
    win->tabs->setCurrentWidget(reports);
    // The reports page was not filled along with the archive page; it catches up by itself when
    // its own turn comes.
    QCOMPARE(testsupport::named<widgets::RecordsView>(reports, "table")->model()->rowCount(), 1);
    // The sale of "2024-05-01 10:00:00" is listed under its day alone, without the time.
    QCOMPARE(
        testsupport::named<widgets::RecordsView>(reports, "table")->model()->index(0, 0).data().toString(),
        u"2024-05-01"_s);

    // The page in front follows every change at once.
    sell(u"Kılıç"_s, u"+8"_s, 2'000'000, 2'900'000, u"2024-05-03 10:00:00"_s);
    win->apply_new_state(api->get(u"/api/state"_s), u"satış"_s);
    // The second sale falls on another day, 3 May after 1 May, and adds a second row while the
    // page stays in front with no tab change.
    QCOMPARE(testsupport::named<widgets::RecordsView>(reports, "table")->model()->rowCount(), 2);
}

QTEST_MAIN(TestShellPricelens)
#include "test_shell_pricelens.moc"
