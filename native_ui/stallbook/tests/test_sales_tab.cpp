// The sales tab: frame, filters, ledger cells, row buttons and the totals line.
#include "merchant/money.h"
#include "stallbook/sales_tab.h"
#include "tab_helpers.h"
#include "testsupport/fake_app.h"
#include "widgets/records_view.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace stallbook_test;
using namespace testsupport;
using stallbook::SalesTab;

namespace {

// This is a valid variant holding a null, passed as a field override so a sale can be tested as if
// the field were absent. It differs from QVariant(), which is invalid; the totals test feeds both.
const QVariant MISSING = QVariant::fromValue(nullptr);

// The fake shell and a visible sales tab wired to it. The tab is declared after the app, so it is
// destroyed first, while the app it points to still exists. Swapping the two members would leave
// the tab with a dangling pointer during teardown.
struct Fixture {
    FakeApp app;
    std::unique_ptr<SalesTab> tab;
    explicit Fixture(const QVariantList& sales = {}, const QVariantMap& settings = {}) {
        app.state = {{u"sales"_s, sales}, {u"settings"_s, settings}};
        tab = std::make_unique<SalesTab>(&app);
        // The callback is stored in the app, which outlives the tab, so it holds a plain pointer.
        // It must not be called once the tab is gone.
        SalesTab* t = tab.get();
        // This is how a change made through the fake shell reaches the tab: tests that write
        // through the app check the table without calling refresh() themselves.
        app.tabs_refresh = {[t] { t->refresh(); }};
        tab->resize(1400, 700);
        // A hidden tab does not fill its table on refresh(), as hidden_tab_fills_when_shown
        // checks, so without this call the row tests would find no rows.
        tab->show(); // rows are reached on screen, as the user reaches them
    }
    // Refreshes are counted indirectly, by how often the tab asks the app for its server filter.
    // The counts hold only while one refresh asks exactly once; a second read inside refresh()
    // would double them.
    int refreshes() const { return app.server_filter_calls; } // one call per refresh
};

// Expected cell texts come from the application's own formatter, so the tests check which amount
// lands in which cell and not how money is written.
QString money(qint64 c, bool profit = false, const QString& u = u"M"_s) {
    return merchant::format_money(c, u, profit);
}

// Builds the expected totals line from raw coin amounts. Tax is passed as a positive number and
// format_deduction adds the minus, leaving it out for zero; profit goes through the formatter with
// its profit flag set.
QString totals(int n, qint64 cash, qint64 tax, qint64 profit, const QString& u = u"M"_s) {
    return u"Toplam "_s + QString::number(n) + u" satış • Gelen Nakit: "_s + money(cash, false, u) +
           u" • Vergi: "_s + merchant::format_deduction(tax, u) + u" • Satış Net Kârı: "_s +
           money(profit, true, u);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the slot of the same name without the suffix. Each test builds its own Fixture, so no
// sales or filters carry over.
class TestSalesTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fresh_tab_has_its_ten_columns_three_sources_and_reads_no_state();
    void search_debounce_and_source_changes();
    void filters_reach_the_table();
    void ledger_cells_show_money_colours_and_fall_back_for_missing_fields();
    void totals_line_sums_the_listed_sales_and_reads_unreadable_amounts_as_zero_data();
    void totals_line_sums_the_listed_sales_and_reads_unreadable_amounts_as_zero();
    void row_buttons_have_their_tips_and_act_on_the_sale_they_were_drawn_from();
    void record_without_id_gets_no_edit_or_delete();
    void row_button_rerenders_inside_its_click();
    void a_write_keeps_the_selected_sale();
    void hidden_tab_fills_when_shown();
};

// Nothing calls refresh() here, so the checks see what the constructor alone leaves behind.
void TestSalesTab::fresh_tab_has_its_ten_columns_three_sources_and_reads_no_state() {
    Fixture f;
    SalesTab& t = *f.tab;
    QCOMPARE(t.app(), &f.app);
    QCOMPARE(named<QLineEdit>(&t, "edt_search")->placeholderText(),
             u"🔍 Satılan item, sunucu, çar veya not ara..."_s);
    QCOMPARE(named<QComboBox>(&t, "cmb_src")->count(), 3);
    QCOMPARE(named<QComboBox>(&t, "cmb_src")->itemText(2), u"Upgrade Kârı"_s);
    // The filter works on the item data, not the label: index 1 carries "Al-Sat" and index 0
    // carries "ALL". The other tests pick sources by these positions.
    QCOMPARE(named<QComboBox>(&t, "cmb_src")->itemData(1).toString(), u"Al-Sat"_s);
    QCOMPARE(named<QComboBox>(&t, "cmb_src")->currentData().toString(), u"ALL"_s);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnCount(), 10);
    QStringList headers;
    for (int c = 0; c < 10; ++c)
        headers << testsupport::header_text(named<widgets::RecordsView>(&t, "table"), c);
    // The column order matters to the rest of the tests, which address cells by number: 0 is the
    // item, 5 the tax, 7 the profit and 9 the row buttons.
    QCOMPARE(headers, (QStringList{u"İTEM"_s, u"SUNUCU / ÇAR"_s, u"ADET"_s, u"BİRİM ALIŞ"_s, u"BİRİM SATIŞ"_s,
                                   u"VERGİ"_s, u"GELEN NAKİT"_s, u"NET KÂR"_s, u"TARİH"_s, u"İŞLEM"_s}));
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 0);
    // The label stays empty until the first refresh; a refresh over no sales writes a full line
    // with zeros instead.
    QCOMPARE(named<QLabel>(&t, "lbl_summary")->text(), QString());
    QCOMPARE(named<QLabel>(&t, "lbl_summary")->property("role").toString(), u"muted"_s);
    QVERIFY(named<QTimer>(&t, "_search_timer")->isSingleShot());
    QCOMPARE(named<QTimer>(&t, "_search_timer")->interval(), 90);
    QVERIFY(!named<QTimer>(&t, "_search_timer")->isActive());
    // Fixture has already shown the tab, so a count of zero also proves that showing a tab nobody
    // has refreshed reads nothing.
    QCOMPARE(f.refreshes(), 0);
}

// The running count tells the story: 1 after the explicit refresh, still 1 during typing, 2 when
// the timer fires, 3 after a source change, then 4 and 5 when a source change overlaps a pending
// search.
void TestSalesTab::search_debounce_and_source_changes() {
    Fixture f({sale(1, u"Kılıç"_s)});
    SalesTab& t = *f.tab;
    t.refresh();
    QCOMPARE(f.refreshes(), 1);
    // The three edits run without returning to the event loop, so the 90 ms timer cannot fire
    // between them however slow the machine is.
    named<QLineEdit>(&t, "edt_search")->setText(u"k"_s);
    named<QLineEdit>(&t, "edt_search")->setText(u"kı"_s);
    named<QLineEdit>(&t, "edt_search")->setText(u"kıl"_s);
    QCOMPARE(f.refreshes(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.refreshes(), 2, 2000);
    QVERIFY(
        !named<QTimer>(&t, "_search_timer")->isActive()); // nothing more is due: one refresh for the burst
    QCOMPARE(f.refreshes(), 2);

    named<QComboBox>(&t, "cmb_src")->setCurrentIndex(1);
    QCOMPARE(f.refreshes(), 3);
    // QComboBox emits its index change signal only when the index really changes.
    named<QComboBox>(&t, "cmb_src")->setCurrentIndex(1); // already current: nothing
    QCOMPARE(f.refreshes(), 3);

    // A source change while the timer runs: one refresh now, one when it fires.
    named<QLineEdit>(&t, "edt_search")->clear();
    named<QComboBox>(&t, "cmb_src")->setCurrentIndex(0);
    QCOMPARE(f.refreshes(), 4);
    // The fifth refresh shows that the immediate one did not cancel the pending timer.
    QTRY_COMPARE_WITH_TIMEOUT(f.refreshes(), 5, 2000);
}

// The three sales differ so that each filter drops a known one. Balta has neither source nor
// server, which tests how missing values are classed.
void TestSalesTab::filters_reach_the_table() {
    Fixture f({sale(1, u"Kılıç"_s), sale(2, u"Kalkan"_s, {{u"source_type"_s, u"Upgrade Kârı"_s}}),
               sale(3, u"Balta"_s, {{u"source_type"_s, MISSING}, {u"server_name"_s, MISSING}})});
    SalesTab& t = *f.tab;
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 3);
    named<QComboBox>(&t, "cmb_src")->setCurrentIndex(2);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    QCOMPARE(text_at(named<widgets::RecordsView>(&t, "table"), 0, 0), u"+7 Kalkan"_s);
    // Two rows remain because Balta's missing source counts as "Al-Sat", next to Kılıç.
    named<QComboBox>(&t, "cmb_src")->setCurrentIndex(1);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 2);
    // Balta drops out here: a sale without a server does not match a named server filter.
    f.app.server_filter = u"Atlas"_s;
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    named<QComboBox>(&t, "cmb_src")->setCurrentIndex(0);
    // The blanks and capitals check that the search text is trimmed and compared without regard to
    // case. The server filter is still "Atlas".
    named<QLineEdit>(&t, "edt_search")->setText(u"  KAL "_s);
    // Refreshing directly reads the field now, without waiting for the search timer.
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    QCOMPARE(text_at(named<widgets::RecordsView>(&t, "table"), 0, 0), u"+7 Kalkan"_s);
}

// The first sale is complete, the second and third lose fields one by one to reach the fallbacks.
// The first has quantity 3, yet its tax, cash and profit are expected as 60'000, 1'940'000 and
// 940'000, so those cells show stored amounts and are not multiplied by the quantity.
void TestSalesTab::ledger_cells_show_money_colours_and_fall_back_for_missing_fields() {
    const QVariantMap settings{{u"display_unit"_s, u"M"_s}};
    Fixture f(
        {sale(1, u"Kılıç"_s, {{u"merchant_char"_s, u"Ali"_s}, {u"notes"_s, u"pazarlıkla"_s}, {u"qty"_s, 3}}),
         sale(2, u"Kalkan"_s,
              {{u"upgrade_level"_s, MISSING},
               {u"net_profit_coins"_s, -250'000},
               {u"sold_at"_s, u"2024"_s},
               {u"qty"_s, MISSING},
               {u"tax_coins"_s, 0}}),
         sale(3, u""_s,
              {{u"upgrade_level"_s, u""_s},
               {u"notes"_s, u"not"_s},
               {u"server_name"_s, MISSING},
               {u"merchant_char"_s, u"Veli"_s},
               {u"net_profit_coins"_s, 0},
               {u"sold_at"_s, MISSING},
               {u"qty"_s, u"abc"_s}})},
        settings);
    f.tab->refresh();
    auto* tb = named<widgets::RecordsView>(f.tab, "table");
    QCOMPARE(text_at(tb, 0, 0), u"+7 Kılıç  •  pazarlıkla"_s);
    QVERIFY(bold_at(tb, 0, 0));
    QVERIFY(has_icon(tb, 0, 0));
    QCOMPARE(text_at(tb, 0, 1), u"Atlas • Ali"_s);
    QCOMPARE(fg_at(tb, 0, 1), color_of(u"text_secondary"_s));
    QCOMPARE(text_at(tb, 0, 2), u"3"_s);
    QCOMPARE(align_at(tb, 0, 2), int(Qt::AlignCenter));
    QCOMPARE(text_at(tb, 0, 3), money(1'000'000));
    QCOMPARE(align_at(tb, 0, 3), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(text_at(tb, 0, 4), money(2'000'000));
    QCOMPARE(fg_at(tb, 0, 4), color_of(u"gold_bright"_s));
    QCOMPARE(text_at(tb, 0, 5), u"-"_s + money(60'000));
    QCOMPARE(fg_at(tb, 0, 5), color_of(u"tax"_s));
    QCOMPARE(text_at(tb, 0, 6), money(1'940'000));
    QCOMPARE(fg_at(tb, 0, 6), color_of(u"cash"_s));
    QVERIFY(bold_at(tb, 0, 6));
    QCOMPARE(text_at(tb, 0, 7), money(940'000, true));
    QCOMPARE(fg_at(tb, 0, 7), color_of(u"profit"_s));
    QCOMPARE(tip_at(tb, 0, 7), merchant::format_tl(940'000, settings, u"Atlas"_s, true));
    QCOMPARE(text_at(tb, 0, 8), u"2024-05-02 08:15"_s);
    QCOMPARE(fg_at(tb, 0, 8), color_of(u"text_muted"_s));

    // A missing upgrade level leaves neither a prefix nor a leading blank.
    QCOMPARE(text_at(tb, 1, 0), u"Kalkan"_s);
    QCOMPARE(text_at(tb, 1, 1), u"Atlas"_s);
    QCOMPARE(text_at(tb, 1, 2), u"1"_s);   // missing qty shows 1
    QCOMPARE(text_at(tb, 1, 5), u"0 M"_s); // no tax: no minus
    QCOMPARE(fg_at(tb, 1, 7), color_of(u"loss"_s));
    // A date shorter than the usual sixteen characters is shown as it is stored.
    QCOMPARE(text_at(tb, 1, 8), u"2024"_s);

    QCOMPARE(text_at(tb, 2, 0), u"  •  not"_s); // trimmed before the notes are added
    // A missing server leaves its place empty but keeps the separator.
    QCOMPARE(text_at(tb, 2, 1), u" • Veli"_s);
    // Missing and unreadable quantities differ: the first reads as 1, the second as 0.
    QCOMPARE(text_at(tb, 2, 2), u"0"_s); // not a number
    // A profit of exactly zero takes the profit colour; the loss colour is for the -250'000 above.
    QCOMPARE(fg_at(tb, 2, 7), color_of(u"profit"_s));
    QCOMPARE(text_at(tb, 2, 8), QString());
}

void TestSalesTab::totals_line_sums_the_listed_sales_and_reads_unreadable_amounts_as_zero_data() {
    QTest::addColumn<QVariantList>("sales");
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("expected");
    // The second sale stores its tax as text and its cash with a fraction. The text must be read
    // as 15'000 and the fraction cut off, giving 485'000 and not 485'001.
    const QVariantList two{sale(1, u"a"_s), sale(2, u"b"_s,
                                                 {{u"source_type"_s, u"Upgrade Kârı"_s},
                                                  {u"tax_coins"_s, u"15000"_s},
                                                  {u"net_cash_coins"_s, 485'000.9},
                                                  {u"net_profit_coins"_s, -1'200'000}})};
    // No tax reads "0 M", never "-0 M".
    QTest::newRow("no_sales") << QVariantList{} << u"ALL"_s << u"M"_s
                              << u"Toplam 0 satış • Gelen Nakit: 0 M • Vergi: 0 M • Satış Net Kârı: 0 M"_s;
    // Cash is 1'940'000 + 485'000 = 2'425'000, tax is 60'000 + 15'000 = 75'000, and profit is
    // 940'000 - 1'200'000 = -260'000.
    QTest::newRow("all_sales_summed") << two << u"ALL"_s << u"M"_s << totals(2, 2'425'000, 75'000, -260'000);
    QTest::newRow("only_listed_sales")
        << two << u"Upgrade Kârı"_s << u"GB"_s << totals(1, 485'000, 15'000, -1'200'000, u"GB"_s);
    // Three kinds of unreadable amount are covered: text that is no number, an invalid variant and
    // a null. The sale is still counted.
    QTest::newRow("unreadable_amounts_are_zero") << QVariantList{sale(1, u"a"_s,
                                                                      {{u"tax_coins"_s, u"çok"_s},
                                                                       {u"net_cash_coins"_s, QVariant()},
                                                                       {u"net_profit_coins"_s, MISSING}})}
                                                 << u"ALL"_s << u"M"_s << totals(1, 0, 0, 0);
}

void TestSalesTab::totals_line_sums_the_listed_sales_and_reads_unreadable_amounts_as_zero() {
    QFETCH(QVariantList, sales);
    QFETCH(QString, src);
    QFETCH(QString, unit);
    QFETCH(QString, expected);
    Fixture f(sales, {{u"display_unit"_s, unit}});
    // Choosing "ALL" changes nothing, as it is already current, so the explicit refresh below is
    // what fills the line in those rows.
    named<QComboBox>(f.tab, "cmb_src")->setCurrentIndex(named<QComboBox>(f.tab, "cmb_src")->findData(src));
    f.tab->refresh();
    QCOMPARE(named<QLabel>(f.tab, "lbl_summary")->text(), expected);
}

// The buttons must hand over the record the row was drawn from, so the app's list is emptied
// without a refresh before they are clicked.
void TestSalesTab::row_buttons_have_their_tips_and_act_on_the_sale_they_were_drawn_from() {
    const QVariantMap s1 = sale(5, u"Kılıç"_s, {{u"upgrade_level"_s, MISSING}});
    Fixture f({s1, sale(6, u"Kalkan"_s)});
    f.tab->refresh();
    const auto bs = buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 9);
    QCOMPARE(texts_of(bs), (QStringList{u"🕒"_s, u"✏️"_s, u"🗑️"_s}));
    QCOMPARE(bs[0].toolTip(), u"İtem Fiyat Geçmişine Git"_s);
    QCOMPARE(bs[1].toolTip(), u"Satışı Düzenle"_s);
    QCOMPARE(bs[2].toolTip(), u"Satışı Sil"_s);
    QCOMPARE(bs[2].property("variant").toString(), u"danger"_s);
    // Laid out as a cell widget of margins 2 and spacing 3.
    QCOMPARE(bs[0].rect().left(),
             named<widgets::RecordsView>(f.tab, "table")
                     ->visualRect(named<widgets::RecordsView>(f.tab, "table")->model()->index(0, 9))
                     .left() +
                 2);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1 when measuring the
    // gap.
    QCOMPARE(bs[1].rect().left() - bs[0].rect().right() - 1, 3);
    f.app.state[u"sales"_s] = QVariantList{}; // the shell moved on; the row keeps its sale
    bs[0].click();
    // The missing level reaches the shell as an empty string.
    QCOMPARE(f.app.calls_of(u"jump_to_price_history"_s).last().args, (QVariantList{u"Kılıç"_s, u""_s}));
    bs[1].click();
    // Edit passes the whole record, here still with its null level.
    QCOMPARE(f.app.calls_of(u"open_edit_sale"_s).last().args.first().toMap(), s1);
}

// A null id and a text that is no number both count as no id. Price history stays, since it is
// called with name and level and needs no id.
void TestSalesTab::record_without_id_gets_no_edit_or_delete() {
    Fixture f({sale(1, u"a"_s, {{u"id"_s, MISSING}}), sale(2, u"b"_s, {{u"id"_s, u"yok"_s}})});
    f.tab->refresh();
    QCOMPARE(texts_of(buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 9)), QStringList{u"🕒"_s});
    QCOMPARE(texts_of(buttons_at(named<widgets::RecordsView>(f.tab, "table"), 1, 9)), QStringList{u"🕒"_s});
}

void TestSalesTab::row_button_rerenders_inside_its_click() {
    // Sale 2 has a profit of 100 so that deleting a wrong row would show in the totals.
    Fixture f({sale(1, u"a"_s), sale(2, u"b"_s, {{u"net_profit_coins"_s, 100}}), sale(3, u"c"_s)});
    f.tab->show();
    f.tab->refresh();
    buttons_at(named<widgets::RecordsView>(f.tab, "table"), 1, 9)[2]
        .click(); // the shell deletes and re-renders inside the click
    QCOMPARE(f.app.calls_of(u"delete_sale"_s).first().args, (QVariantList{qint64(2)}));
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 2);
    QCOMPARE(text_at(named<widgets::RecordsView>(f.tab, "table"), 1, 0), u"+7 c"_s);
    // The two sales left have the helper's default amounts: cash 2 x 1'940'000, tax 2 x 60'000 and
    // profit 2 x 940'000.
    QCOMPARE(named<QLabel>(f.tab, "lbl_summary")->text(), totals(2, 3'880'000, 120'000, 1'880'000));
}

// A new sale booked on top updates the list in place: the sale the user had selected stays
// selected and on screen.
void TestSalesTab::a_write_keeps_the_selected_sale() {
    QVariantList sales;
    // The ids run down from 99 to 60 while the names count up, so row 20 holds "satış 21".
    for (int i = 1; i <= 40; ++i)
        sales.append(sale(100 - i, u"satış %1"_s.arg(i)));
    Fixture f(sales);
    f.tab->refresh();
    auto* tb = named<widgets::RecordsView>(f.tab, "table");
    tb->selectRow(20);
    tb->scrollTo(tb->model()->index(20, 0));
    const int top = tb->rowAt(0);
    sales.prepend(sale(200, u"yeni"_s));
    // The new state goes in through the app, whose refresh callback updates the table.
    f.app.apply_new_state({{u"sales"_s, sales}, {u"settings"_s, QVariantMap{}}});
    QCOMPARE(tb->rowCount(), 41);
    QCOMPARE(text_at(tb, 0, 0), u"+7 yeni"_s);
    // The row is read from the selection rather than fixed, as the new sale on top shifts the old
    // rows down by one.
    const QModelIndexList selected = tb->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(text_at(tb, selected.first().row(), 0), u"+7 satış 21"_s); // row 20 before the new sale
    QVERIFY(tb->rowAt(0) >= top); // the rows on screen did not jump back to the top
}

// A tab behind another is not rebuilt for every write; shown, it lists the latest state.
void TestSalesTab::hidden_tab_fills_when_shown() {
    Fixture f({sale(1, u"a"_s)});
    f.tab->hide();
    f.tab->refresh();
    f.app.state = {{u"sales"_s, QVariantList{sale(1, u"a"_s), sale(2, u"b"_s)}},
                   {u"settings"_s, QVariantMap{}}};
    f.tab->refresh();
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 0);
    f.tab->show();
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 2);
    QCOMPARE(named<QLabel>(f.tab, "lbl_summary")->text(), totals(2, 3'880'000, 120'000, 1'880'000));
}

// The .moc file must be included because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestSalesTab)
#include "test_sales_tab.moc"
