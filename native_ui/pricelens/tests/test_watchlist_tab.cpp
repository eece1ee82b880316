// The reference price book and the capital movements: rows under the server filter, their
// buttons, and the capital entry against the real data service.
#include "merchant/money.h"
#include "pricelens/logic.h"
#include "pricelens/watchlist_tab.h"
#include "testsupport/fake_app.h"
#include "testsupport/named.h"
#include "testsupport/service_app.h"
#include "uikit/messages.h"
#include "view_helpers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace pricelens_test;

namespace {

// Builds a complete entry, so a test names just what differs. Values in extra replace the
// defaults, but they cannot take a key away: for a missing field the caller has to use remove() on
// the result.
QVariantMap watch(qint64 id, const QString& name, const QVariantMap& extra = {}) {
    QVariantMap w{{u"id"_s, id},
                  {u"item_name"_s, name},
                  {u"upgrade_level"_s, u"+7"_s},
                  {u"category"_s, u"Silah"_s},
                  {u"server_name"_s, u"Atlas"_s},
                  {u"ref_buy_coins"_s, 1'000'000},
                  {u"ref_sell_coins"_s, 1'500'000},
                  {u"tax_rate"_s, 3.0},
                  {u"notes"_s, u"not %1"_s.arg(id)}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        w.insert(it.key(), it.value());
    return w;
}

// An invalid QVariant, written {} in the calls, leaves the key out of the record altogether. That
// is not the same as an empty text, which is valid and would be stored.
QVariantMap cap(qint64 id, const QVariant& type, qint64 amount, const QVariant& created) {
    QVariantMap c{{u"id"_s, id}, {u"amount_coins"_s, amount}, {u"description"_s, u"hareket %1"_s.arg(id)}};
    if (type.isValid()) c[u"log_type"_s] = type;
    if (created.isValid()) c[u"created_at"_s] = created;
    return c;
}

QPushButton* save_button(QWidget* tab) {
    return tab->findChild<QPushButton*>(u"btn_cap_save"_s);
}

} // namespace

// There is no init() here: each test builds its own app and then a tab on it, so the tab is
// destroyed first. FakeApp serves the tests of rows and buttons, where state is set by hand and
// calls are recorded. ServiceApp serves the capital entry, where a save goes through the data
// service and comes back through the state. The slots ending in _data supply the rows for the test
// of the same name.
class TestWatchlistTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_under_the_server_filter();
    void reference_row_texts();
    void row_buttons_act_on_their_own_row();
    void capital_rows_colour_in_and_out_and_show_stored_dates_as_stored();
    void capital_amount_refusals_data();
    void capital_amount_refusals();
    void capital_saved_through_the_service();
    void enter_in_a_capital_field_saves_data();
    void enter_in_a_capital_field_saves();
    void capital_refused_by_the_service_keeps_the_form();
};

void TestWatchlistTab::rows_under_the_server_filter() {
    testsupport::FakeApp app;
    QVariantMap no_server = watch(3, u"Yüzük"_s);
    no_server.remove(u"server_name"_s);
    // One entry for each case of the filter: the exact name, another server, no server at all, and
    // the right name in lower case.
    app.state[u"watchlist"_s] =
        QVariantList{watch(1, u"Kalkan"_s), watch(2, u"Yay"_s, {{u"server_name"_s, u"Zero"_s}}), no_server,
                     watch(4, u"Zırh"_s, {{u"server_name"_s, u"atlas"_s}})};
    app.state[u"capital_logs"_s] = QVariantList{cap(1, u"giris"_s, 5, {}), cap(2, u"cikis"_s, 6, {})};
    pricelens::WatchlistTab tab(&app);
    tab.refresh();
    // With the app's initial filter nothing is hidden, not even the entry without a server.
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch")), 4);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap")), 2);
    app.server_filter = u"Atlas"_s;
    tab.refresh();
    // The server name must match exactly. "atlas" does not pass for "Atlas", and an entry without
    // a server is hidden as soon as one is chosen.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0),
             QStringList{u"+7 Kalkan"_s});
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap")),
             2); // capital movements belong to no server
    // A server that no entry has gives an empty price book and does not fall back to showing
    // everything.
    app.server_filter = u"Nowhere"_s;
    tab.refresh();
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch")), 0);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap")), 2);
}

void TestWatchlistTab::reference_row_texts() {
    testsupport::FakeApp app;
    // Without an upgrade level the name stands alone, with no space left in front of it: "Yay",
    // not " Yay".
    QVariantMap bare = watch(2, u"Yay"_s, {{u"tax_rate"_s, 0}, {u"ref_sell_coins"_s, 1'000'000}});
    bare.remove(u"upgrade_level"_s);
    // Lacks both price keys, which is different from prices stored as 0 but has to look the same
    // in the table.
    QVariantMap unpriced = watch(3, u"Kutu"_s, {{u"tax_rate"_s, 1.5}});
    unpriced.remove(u"ref_buy_coins"_s);
    unpriced.remove(u"ref_sell_coins"_s);
    // The profit is the selling price less the tax on it and less the buying price. The first
    // entry pays 1.5 % of 1,500,000, which is 22,500, so 1,500,000 - 22,500 - 1,000,000 = 477,500.
    // The last entry has a null tax rate and prices small enough to work out by hand.
    app.state[u"watchlist"_s] = QVariantList{
        watch(1, u"Kalkan"_s, {{u"tax_rate"_s, 1.5}}), bare, unpriced,
        watch(4, u"Zırh"_s,
              {{u"ref_buy_coins"_s, 100}, {u"ref_sell_coins"_s, 100}, {u"tax_rate"_s, QVariant()}})};
    // Texts are in coins here, not millions, because the last row is about a loss of 3 coins.
    app.state[u"settings"_s] = QVariantMap{{u"display_unit"_s, u"COIN"_s}};
    pricelens::WatchlistTab tab(&app);
    tab.refresh();
    // The flag p is passed on for the profit column and left out for the two price columns, which
    // are formatted differently.
    const auto money = [](qint64 c, bool p = false) { return merchant::format_money(c, u"COIN"_s, p); };

    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0),
             (QStringList{u"+7 Kalkan"_s, u"Yay"_s, u"+7 Kutu"_s, u"+7 Zırh"_s}));
    QVERIFY(bold_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 0));
    // The icon is read from the model's decoration role, so this checks that the first cell has
    // one, not which one.
    QVERIFY(!testsupport::named<widgets::RecordsView>(&tab, "tbl_watch")
                 ->model()
                 ->index(0, 0)
                 .data(Qt::DecorationRole)
                 .value<QIcon>()
                 .isNull());
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 1), u"Atlas"_s);
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 1),
             color_of(u"text_secondary"_s));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 2), money(1'000'000));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 3),
             color_of(u"gold_bright"_s));
    // 1.5 % of 1.5 M leaves 477,500 coins of profit.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 4),
             money(477'500, true));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 4), color_of(u"profit"_s));
    // A stored rate of 0 counts as 3 %: 1 M sold for 1 M loses the tax.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 1, 4),
             money(-30'000, true));
    // The tax is 3 % of 1,000,000, so equal prices end in a loss of 30,000, and the colour follows
    // the sign.
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 1, 4), color_of(u"loss"_s));
    // No reference prices: both columns show 0, and so does the profit.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 2, 2), money(0));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 2, 3), money(0));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 2, 4), money(0, true));
    // A profit of exactly 0 takes the profit colour; the loss colour starts below zero.
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 2, 4), color_of(u"profit"_s));
    // A null rate falls back to 3 % just as a stored 0 does: 100 - 3 - 100 = -3.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 3, 4), money(-3, true));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0, 5), u"not 1"_s);
}

void TestWatchlistTab::row_buttons_act_on_their_own_row() {
    testsupport::FakeApp app;
    // Thirty entries whose id is the row number plus one and whose buying price is the id times
    // 1,000, so the data passed on by a button shows which row it came from.
    QVariantList wl;
    for (int i = 1; i <= 30; ++i)
        wl << watch(i, u"Item %1"_s.arg(i), {{u"ref_buy_coins"_s, i * 1000}});
    // toMap() returns a copy, so the changed entry has to be written back into the list below. It
    // is the one in row 20, where the buy button is pressed later.
    QVariantMap bare = wl[20].toMap();
    bare.remove(u"upgrade_level"_s);
    bare.remove(u"ref_sell_coins"_s);
    wl[20] = bare;
    app.state[u"watchlist"_s] = wl;
    app.state[u"capital_logs"_s] = QVariantList{cap(7, u"giris"_s, 5, {}), cap(9, u"cikis"_s, 6, {})};
    pricelens::WatchlistTab tab(&app);
    tab.resize(1200, 800);
    tab.show();
    // The buttons are clicked inside table cells, which need a shown and laid out window to have a
    // place on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.refresh();

    QCOMPARE(action_texts(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 0),
             (QStringList{u"+ Alış"_s, u"✏️"_s, u"🗑️"_s}));
    // Four clicks in different rows and both tables come before the first check, so a button that
    // remembered the wrong row would show up in the recorded calls.
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 20, u"+ Alış"_s));
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 4, u"✏️"_s));
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(&tab, "tbl_watch"), 28, u"🗑️"_s));
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 1, u"🗑️"_s));
    // The entry from row 20 has id 21 and a buying price of 21 x 1,000. Its reference prices
    // arrive under the names of the purchase form, a missing level becomes an empty text and a
    // missing selling price becomes 0. The id, the notes and the tax rate are not passed on.
    QCOMPARE(app.calls_of(u"open_add_inventory"_s).value(0).args.value(0).toMap(),
             (QVariantMap{{u"item_name"_s, u"Item 21"_s},
                          {u"category"_s, u"Silah"_s},
                          {u"upgrade_level"_s, u""_s},
                          {u"server_name"_s, u"Atlas"_s},
                          {u"buy_unit_coins"_s, 21'000},
                          {u"target_sell_unit_coins"_s, 0}}));
    // Editing hands over the whole stored entry, unlike buying, so the id and the notes must be in
    // it as well.
    QCOMPARE(app.calls_of(u"open_edit_watchlist"_s).value(0).args.value(0).toMap(), wl[4].toMap());
    // Deleting passes the id from the entry, not the row: row 28 holds id 29. In the same way row
    // 1 of the capital table gives id 9.
    QCOMPARE(app.calls_of(u"delete_watchlist"_s).value(0).args.value(0).toLongLong(), 29LL);
    QCOMPARE(app.calls_of(u"delete_capital_log"_s).value(0).args.value(0).toLongLong(), 9LL);

    // This button is found by its caption, so a change to the wording also has to be made here.
    QPushButton* add = nullptr;
    for (QPushButton* b : tab.findChildren<QPushButton*>())
        if (b->text() == u"+ Fiyat Defterine İtem Ekle"_s) add = b;
    QVERIFY(add);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(app.calls_of(u"open_add_watchlist"_s).value(0).args.value(0).toMap(), QVariantMap());
}

void TestWatchlistTab::capital_rows_colour_in_and_out_and_show_stored_dates_as_stored() {
    testsupport::FakeApp app;
    // Three kinds of type: the exact "giris", none at all, and the same word in capitals. The
    // first alone counts as money coming in; the other two are shown as going out.
    app.state[u"capital_logs"_s] =
        QVariantList{cap(1, u"giris"_s, 5'000'000, u"2024-05-17 10:11:12"_s),
                     cap(2, {}, 6'000'000, u"2024-05-17"_s), cap(3, u"GIRIS"_s, 7, {})};
    pricelens::WatchlistTab tab(&app);
    tab.refresh();
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 0),
             (QStringList{u"➕ Giriş"_s, u"➖ Çıkış"_s, u"➖ Çıkış"_s}));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 0, 0), color_of(u"profit"_s));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 1, 0), color_of(u"loss"_s));
    // A stored time is cut after the minutes, a date without a time stays as it is, and a missing
    // date gives an empty cell rather than a made-up one.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 3),
             (QStringList{u"2024-05-17 10:11"_s, u"2024-05-17"_s, u""_s}));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 0, 3),
             color_of(u"text_muted"_s));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 0, 1),
             merchant::format_money(5'000'000, u"M"_s));
    QVERIFY(bold_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 0, 1));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 1, 2), u"hareket 2"_s);
    QCOMPARE(action_texts(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 2),
             QStringList{u"🗑️"_s});
    // The height limit is part of the layout: the capital table may not grow past 165 pixels,
    // however many movements it holds.
    QCOMPARE(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap")->maximumHeight(), 165);
}

// Each row gives the text typed into the amount field and the title and text of the one box
// expected for it. Two titles separate an amount that is missing from one that was typed but
// cannot be used.
void TestWatchlistTab::capital_amount_refusals_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString missing = u"Geçerli bir M tutarı girin."_s;
    QTest::newRow("empty") << u""_s << u"Eksik Tutar"_s << missing;
    QTest::newRow("zero") << u"0"_s << u"Eksik Tutar"_s << missing;
    // The comma is read as a decimal mark, and 0.0000001 million is a tenth of a coin. That comes
    // to no whole coin, so it is treated like an empty field.
    QTest::newRow("less than a coin") << u"0,0000001"_s << u"Eksik Tutar"_s << missing;
    // Typed but wrong: the one wording, naming the field.
    QTest::newRow("negative") << u"-5"_s << u"Geçersiz Tutar"_s << u"'Tutar (M)' eksi olamaz: '-5'."_s;
    QTest::newRow("unreadable") << u"beş"_s << u"Geçersiz Tutar"_s
                                << u"'Tutar (M)' okunamadı: 'beş' (örnek: 12.5 veya 1,5)."_s;
    // The amount is 2,000,000,000,000 million, or 2 x 10^18 coins. This still fits a signed 64-bit
    // number, so it is the limit of 10^15 coins that refuses it and not an overflow.
    QTest::newRow("above the service's largest amount")
        << u"2000000000000"_s << u"Geçersiz Tutar"_s
        << u"'Tutar (M)' en fazla "_s + merchant::format_money(1'000'000'000'000'000LL, u"M"_s) +
               u" olabilir (girilen: 2000000000000)."_s;
}

// Runs once for each data row with a new service and tab. A refusal has to show one box, store
// nothing and leave both fields as they were typed.
void TestWatchlistTab::capital_amount_refusals() {
    QFETCH(QString, typed);
    testsupport::ServiceApp app;
    // Stops with the service's own error text if it could not be opened, since the checks below
    // would mean nothing then.
    QVERIFY2(app.ok(), qPrintable(app.open_error()));
    pricelens::WatchlistTab tab(&app);
    // This is how the tab gets redrawn after a save. The lambda holds a reference to the local
    // tab, so it may run just as long as that tab exists.
    app.tabs_refresh.append([&tab] { tab.refresh(); });
    tab.refresh();
    // Has to exist before the click, so that the box is recorded for the checks.
    uikit::MessageRecorder boxes;
    testsupport::named<QLineEdit>(&tab, "edt_cap_m")->setText(typed);
    testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->setText(u"açıklama"_s);
    QTest::mouseClick(save_button(&tab), Qt::LeftButton);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.last()->title, title);
    QCOMPARE(boxes.last()->text, text);
    QCOMPARE(app.renders, 0);
    // Asks the service itself and not app.state, so a movement that was stored without reaching
    // the screen would be found too.
    QVERIFY(app.desk()->get(u"/api/state"_s).value(u"capital_logs"_s).toList().isEmpty());
    QCOMPARE(testsupport::named<QLineEdit>(&tab, "edt_cap_m")->text(), typed);
    QCOMPARE(testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->text(), u"açıklama"_s);
}

// Enter in the amount or the description saves the movement as "Kaydet" does; a refusal keeps
// what was typed.
void TestWatchlistTab::enter_in_a_capital_field_saves_data() {
    // The column holds the object name of the field in which Enter is pressed, so the same steps
    // run once from the amount and once from the description.
    QTest::addColumn<QString>("field");
    QTest::newRow("the amount") << u"edt_cap_m"_s;
    QTest::newRow("the description") << u"edt_cap_desc"_s;
}
void TestWatchlistTab::enter_in_a_capital_field_saves() {
    QFETCH(QString, field);
    testsupport::ServiceApp app;
    QVERIFY2(app.ok(), qPrintable(app.open_error()));
    pricelens::WatchlistTab tab(&app);
    app.tabs_refresh.append([&tab] { tab.refresh(); });
    tab.refresh();
    tab.show();
    uikit::MessageRecorder boxes;
    auto* amount = testsupport::named<QLineEdit>(&tab, "edt_cap_m");
    // In the first data row this is the same widget as amount; in the second it is the
    // description, while the amount is still filled in through its own pointer.
    auto* in = tab.findChild<QLineEdit*>(field);
    QVERIFY(in);
    // 99,999,999,999 million is about 10^17 coins, above the largest amount of 10^15, so the first
    // key press must end in a warning.
    amount->setText(u"99999999999"_s);
    testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->setText(u"Başlangıç"_s);
    QTest::keyClick(in, Qt::Key_Return);
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
    QCOMPARE(amount->text(), u"99999999999"_s);
    amount->setText(u"3"_s);
    // Qt has two key codes for this: Key_Return is the main key and Key_Enter the one on the
    // number pad. The refusal was tried with the first, the save with the second.
    QTest::keyClick(in, Qt::Key_Enter);
    // The count still stands at 1 from the refusal, so the save brought no new warning.
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
    const QVariantList logs = app.state.value(u"capital_logs"_s).toList();
    // One key press must store one movement. If both the field and a default button reacted to it,
    // there would be two.
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logs.first().toMap().value(u"amount_coins"_s).toLongLong(), 3'000'000LL);
    QCOMPARE(amount->text(), QString());
}

void TestWatchlistTab::capital_saved_through_the_service() {
    testsupport::ServiceApp app;
    QVERIFY2(app.ok(), qPrintable(app.open_error()));
    pricelens::WatchlistTab tab(&app);
    app.tabs_refresh.append([&tab] { tab.refresh(); });
    tab.refresh();
    uikit::MessageRecorder boxes;

    // The entry is chosen by its stored value, so the order and the captions of the list may
    // change without breaking the test.
    testsupport::named<QComboBox>(&tab, "cmb_cap_type")
        ->setCurrentIndex(testsupport::named<QComboBox>(&tab, "cmb_cap_type")->findData(u"cikis"_s));
    // 2,5 with a comma means 2.5 million, which is stored as 2,500,000 coins.
    testsupport::named<QLineEdit>(&tab, "edt_cap_m")->setText(u"2,5"_s);
    testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->setText(u"  Siteye GB satış  "_s);
    QTest::mouseClick(save_button(&tab), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 0);
    // One save leads to one redraw, which also runs the refresh callback added above. The table
    // checks below rely on that, as the test does not call refresh() again.
    QCOMPARE(app.renders, 1);
    const QVariantList logs = app.state.value(u"capital_logs"_s).toList();
    QCOMPARE(logs.size(), 1);
    const QVariantMap log = logs.first().toMap();
    QCOMPARE(log.value(u"log_type"_s).toString(), u"cikis"_s);
    QCOMPARE(log.value(u"amount_coins"_s).toLongLong(), 2'500'000LL);
    // The blanks around the description are cut off before it is stored, while those between the
    // words stay.
    QCOMPARE(log.value(u"description"_s).toString(), u"Siteye GB satış"_s);
    QCOMPARE(testsupport::named<QLineEdit>(&tab, "edt_cap_m")->text(), QString());
    QCOMPARE(testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->text(), QString());
    // A save empties the two text fields but leaves the type as chosen, so several movements of
    // one kind can be entered in a row.
    QCOMPARE(testsupport::named<QComboBox>(&tab, "cmb_cap_type")->currentData().toString(), u"cikis"_s);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 0, 0), u"➖ Çıkış"_s);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap"), 0, 2), u"Siteye GB satış"_s);

    // A description of blanks goes as the empty text.
    testsupport::named<QLineEdit>(&tab, "edt_cap_m")->setText(u"1"_s);
    testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->setText(u"   "_s);
    QTest::mouseClick(save_button(&tab), Qt::LeftButton);
    QCOMPARE(app.state.value(u"capital_logs"_s).toList().size(), 2);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(&tab, "tbl_cap")), 2);
    QCOMPARE(boxes.boxes.size(), 0);
}

// The amount is valid here, so the form lets it through and the refusal comes from behind it. The
// typed text must survive that as well.
void TestWatchlistTab::capital_refused_by_the_service_keeps_the_form() {
    testsupport::ServiceApp app;
    QVERIFY2(app.ok(), qPrintable(app.open_error()));
    pricelens::WatchlistTab tab(&app);
    app.tabs_refresh.append([&tab] { tab.refresh(); });
    tab.refresh();
    // A copy of the state taken after the first refresh, so that the comparison below covers all
    // of it and not just the capital movements.
    const QVariantMap before = app.state;
    uikit::MessageRecorder boxes;
    // A description longer than the service keeps.
    const QString desc(70'000, u'a');
    testsupport::named<QLineEdit>(&tab, "edt_cap_m")->setText(u"5"_s);
    // A QLineEdit cuts its text at maxLength, which is 32,767 unless set otherwise. The comparison
    // with desc at the end therefore also needs the field to accept 70,000 characters.
    testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->setText(desc);
    QTest::mouseClick(save_button(&tab), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.last()->title, u"Hata"_s);
    // The wording belongs to the service, so the test asks for some text and not for a certain
    // one.
    QVERIFY(!boxes.last()->text.isEmpty());
    QCOMPARE(app.renders, 0);
    QCOMPARE(app.state, before);
    QCOMPARE(testsupport::named<QLineEdit>(&tab, "edt_cap_m")->text(), u"5"_s);
    QCOMPARE(testsupport::named<QLineEdit>(&tab, "edt_cap_desc")->text(), desc);

    // Without a data client the same road warns and keeps the form.
    testsupport::FakeApp offline;
    // The recorder from above is still in place and collects the box of this second tab too, so
    // last() now refers to the new one.
    pricelens::WatchlistTab tab2(&offline);
    testsupport::named<QLineEdit>(&tab2, "edt_cap_m")->setText(u"5"_s);
    QTest::mouseClick(save_button(&tab2), Qt::LeftButton);
    QCOMPARE(boxes.last()->title, u"Hata"_s);
    QCOMPARE(testsupport::named<QLineEdit>(&tab2, "edt_cap_m")->text(), u"5"_s);
}

// Creates the QApplication before the tests run; without it no widget could be built.
QTEST_MAIN(TestWatchlistTab)
#include "test_watchlist_tab.moc"
