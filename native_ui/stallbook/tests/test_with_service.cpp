// The three tabs behind a shell that saves through the real data service and re-renders at once.
#include "core/records.h"
#include "dealforms/char_dialogs.h"
#include "merchant/money.h"
#include "stallbook/lists.h"
#include "stallbook/merchant_chars_tab.h"
#include "stallbook/sales_tab.h"
#include "stallbook/stock_tab.h"
#include "tab_helpers.h"
#include "testsupport/rows.h"
#include "testsupport/service_app.h"
#include "uikit/messages.h"
#include "widgets/records_view.h"
#include "widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace stallbook_test;
using namespace testsupport;

namespace {

// Owns the app and the tabs over it. Members are destroyed in reverse order, so the tabs, which
// were given a pointer to `app`, go before it does; keep `app` declared first.
struct Shell {
    ServiceApp app;
    std::unique_ptr<stallbook::StockTab> stock;
    std::unique_ptr<stallbook::MerchantCharsTab> chars;
    std::unique_ptr<stallbook::SalesTab> sales;
    Shell() {
        stock = std::make_unique<stallbook::StockTab>(&app);
        chars = std::make_unique<stallbook::MerchantCharsTab>(&app);
        sales = std::make_unique<stallbook::SalesTab>(&app);
        auto* s = stock.get();
        auto* c = chars.get();
        auto* l = sales.get();
        // The lambdas capture plain pointers. They stay valid because the unique_ptrs keep the
        // same tabs for the Shell's whole life; resetting one would leave a dangling refresh
        // behind.
        app.tabs_refresh = {[s] { s->refresh(); }, [c] { c->refresh(); }, [l] { l->refresh(); }};
        // The tabs are really shown, since a tab out of sight puts off its listing until it is
        // shown.
        for (QWidget* w : {static_cast<QWidget*>(s), static_cast<QWidget*>(c), static_cast<QWidget*>(l)}) {
            w->resize(1400, 700);
            w->show();
        }
    }
    void render() {
        // Iterates over a copy, so a refresh that touched the app's list could not upset the loop.
        const auto fns = app.tabs_refresh;
        for (const auto& fn : fns)
            fn();
    }
    // The character combo box in column 2 of the stock table, null if that cell holds another kind
    // of widget. `r` is a row as now shown. A render may replace the cell widgets, so fetch the
    // box again after each change instead of keeping it.
    QComboBox* selector(int r) const {
        return qobject_cast<QComboBox*>(
            testsupport::row_widget(named<widgets::RecordsView>(stock, "table"), r, 2));
    }
    // Looks a lot up by id in the app's current state. An unknown id gives an empty map, which is
    // how the tests see that a lot is gone. The returned map shares its data with the record in
    // the state until one of them is changed.
    QVariantMap lot(qint64 id) const {
        for (const QVariant& v : app.state.value(u"inventory"_s).toList())
            if (v.toMap().value(u"id"_s).toLongLong() == id) return v.toMap();
        return {};
    }
};

} // namespace

// Each test body builds its own Shell and counts on it starting empty: the row counts and row
// numbers checked below are exact.
class TestWithService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void whole_move_and_split_reach_every_tab();
    void refused_assignment_shows_the_stored_character();
    void row_buttons_rerender_inside_their_clicks();
    void deleting_the_selected_character_resets_the_stall_tab();
    void cash_update_is_saved();
    void sales_totals_follow_the_stored_sales();
    void a_state_replaced_whole_lets_go_of_the_old_records_data();
    void a_state_replaced_whole_lets_go_of_the_old_records();
    void rows_changed_in_place_match_a_fresh_listing_data();
    void rows_changed_in_place_match_a_fresh_listing();
};

// Moves a one-piece lot whole, then splits a five-piece lot through the dialog, and checks after
// each step that the stored record, the stock tab and the stall tab agree.
void TestWithService::whole_move_and_split_reach_every_tab() {
    Shell sh;
    QVERIFY2(sh.app.ok(), qPrintable(sh.app.open_error()));
    sh.app.add_char(u"Ali"_s);
    const qint64 one = sh.app.add_lot(u"Yüzük"_s, 1, 500'000);
    const qint64 five = sh.app.add_lot(u"Kılıç"_s, 5, 1'000'000);
    sh.render();
    QCOMPARE(named<widgets::RecordsView>(sh.stock, "table")->rowCount(), 2);
    // Newest first: the five-piece lot is row 0.
    QCOMPARE(text_at(named<widgets::RecordsView>(sh.stock, "table"), 1, 0), u"+7 Yüzük"_s);

    // The assignment re-renders the table while this box is still emitting its own signal, so the
    // box has to outlive the call. The QPointer turns null on its deletion, which the end of the
    // test checks.
    QPointer<QComboBox> sel = sh.selector(1);
    sel->setCurrentIndex(1); // one piece: moved whole, no dialog
    QCOMPARE(sh.lot(one).value(u"merchant_char"_s).toString(), u"Ali"_s);
    // Asks for the box again: after the render, row 1 may hold another one than `sel`.
    QCOMPARE(sh.selector(1)->currentText(), u"👤 Ali"_s);
    QCOMPARE(named<widgets::RecordsView>(sh.chars, "table")->rowCount(), 1);

    int seen_max = 0;
    // Stands in for the user at the dialog: notes the largest quantity offered, enters 2 pieces at
    // 1'800'000 each, clicks the button labelled "Aktar" and hands back the dialog's result. The
    // handler captures locals by reference, so the previous one is put back right after use.
    auto prev = uikit::set_dialog_handler([&](QDialog* d) -> int {
        auto* dlg = qobject_cast<dealforms::SplitAssignCharDialog*>(d);
        // Read before setValue, so it is the limit the dialog itself set for the lot.
        seen_max = named<widgets::CountBox>(dlg, "spn_qty")->maximum();
        named<widgets::CountBox>(dlg, "spn_qty")->setValue(2);
        named<widgets::PriceInput>(dlg, "price_target")->set_coins(1'800'000, u"M"_s);
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            if (b->text().contains(u"Aktar"_s)) b->click();
        return dlg->result();
    });
    // Five pieces open the split dialog, where the single piece above moved at once.
    sh.selector(0)->setCurrentIndex(1);
    uikit::set_dialog_handler(prev);
    QCOMPARE(seen_max, 5);
    // 5 pieces less the 2 moved leave 3 on the original lot.
    QCOMPARE(sh.lot(five).value(u"remaining_qty"_s).toLongLong(), 3);
    // The moved part became a lot of its own: the ring, the 3 swords left and the 2 moved swords
    // make 3 rows.
    QCOMPARE(named<widgets::RecordsView>(sh.stock, "table")->rowCount(), 3);
    QCOMPARE(named<widgets::RecordsView>(sh.chars, "table")->rowCount(),
             2); // the moved part lies on Ali's stall
    QCOMPARE(text_at(named<widgets::RecordsView>(sh.chars, "table"), 0, 2), u"2"_s);
    QVERIFY(text_at(named<widgets::RecordsView>(sh.chars, "table"), 0, 5)
                .startsWith(merchant::format_money(1'800'000, u"M"_s)));
    // The replaced box is deleted later, not inside its own signal. Once the pending deletions
    // have run it must be gone, or each render would leave old boxes behind.
    flush_deletes();
    QVERIFY(!sel);
}

// A refused write must not leave the combo box showing a choice that was not stored.
void TestWithService::refused_assignment_shows_the_stored_character() {
    Shell sh;
    QVERIFY(sh.app.ok());
    sh.app.add_char(u"Ali"_s);
    const qint64 lot = sh.app.add_lot(u"Kılıç"_s, 1, 1'000'000);
    sh.render();
    // Another PC deletes the lot; this shell still shows it, and its assignment is refused.
    sh.app.behind_the_back(u"DELETE"_s, u"/api/inventory/%1"_s.arg(lot));
    // Records the message boxes, so the warning can be counted and does not wait for a click.
    uikit::MessageRecorder boxes;
    const int renders = sh.app.renders;
    sh.selector(0)->setCurrentIndex(1);
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
    // No render followed the refusal, so the text checked next was put back by the tab itself and
    // not by a new listing.
    QCOMPARE(sh.app.renders, renders);
    QCOMPARE(sh.selector(0)->currentText(), u"Genel Stok"_s);
}

// Each click here changes the records and so rebuilds the very table that holds the clicked
// button. The buttons are looked up again before each click for that reason.
void TestWithService::row_buttons_rerender_inside_their_clicks() {
    Shell sh;
    QVERIFY(sh.app.ok());
    sh.app.add_lot(u"Kalkan"_s, 2, 1'000'000, QString(), {{u"target_sell_unit_coins"_s, 2'000'000}});
    const qint64 b = sh.app.add_lot(u"Balta"_s, 1, 1'000'000);
    sh.render();
    // The last button of column 9 deletes the lot.
    buttons_at(named<widgets::RecordsView>(sh.stock, "table"), 0, 9).last().click(); // Balta, newest
    QVERIFY(sh.lot(b).isEmpty());
    QCOMPARE(named<widgets::RecordsView>(sh.stock, "table")->rowCount(), 1);
    // With Balta gone, row 0 is Kalkan. Its first button sells one piece: the sales tab gains a
    // row and the quantity goes from 2 to "1/2".
    buttons_at(named<widgets::RecordsView>(sh.stock, "table"), 0, 9).first().click();
    QCOMPARE(named<widgets::RecordsView>(sh.sales, "table")->rowCount(), 1);
    QCOMPARE(text_at(named<widgets::RecordsView>(sh.stock, "table"), 0, 3), u"1/2"_s);
    // In the sales table the last button deletes the sale, which empties the list again.
    buttons_at(named<widgets::RecordsView>(sh.sales, "table"), 0, 9).last().click();
    QCOMPARE(named<widgets::RecordsView>(sh.sales, "table")->rowCount(), 0);
}

// Deleting the selected character must send the stall tab back to its view of all characters, and
// the other tabs must forget it as well.
void TestWithService::deleting_the_selected_character_resets_the_stall_tab() {
    Shell sh;
    QVERIFY(sh.app.ok());
    const qint64 ali = sh.app.add_char(u"Ali"_s);
    sh.app.add_char(u"Veli"_s);
    sh.render();
    // The character buttons have no object name to ask for, so they are found by their text. The
    // list holds plain pointers taken before the click, so the loop needs the buttons to stay
    // alive until it ends.
    for (QPushButton* p : sh.chars->findChildren<QPushButton*>())
        if (p->text().startsWith(u"👤 Ali"_s)) p->click();
    QCOMPARE(sh.chars->active_char_name(), u"Ali"_s);
    // The id is checked beside the name, since the deletion acts on a stored record.
    QCOMPARE(sh.chars->active_char_id(), std::optional<qint64>(ali));
    QTest::mouseClick(named<QPushButton>(sh.chars, "btn_del_char"), Qt::LeftButton);
    QCOMPARE(sh.app.state.value(u"merchant_chars"_s).toList().size(), 1);
    // "ALL" is what the tab reports as the active name when no single character is chosen.
    QCOMPARE(sh.chars->active_char_name(), u"ALL"_s);
    // isHidden() asks whether the button itself was hidden, whatever the state of its parents, so
    // the check does not depend on the window being on screen.
    QVERIFY(named<QPushButton>(sh.chars, "btn_del_char")->isHidden());
    QVERIFY(named<QLabel>(sh.chars, "lbl_char_info")->text().startsWith(u"<b>👥 Tüm Pazar Çarları (1 Çar)"_s));
    // The stock tab's filter lost the character too.
    QCOMPARE(named<QComboBox>(sh.stock, "cmb_char")->count(), 3);
}

void TestWithService::cash_update_is_saved() {
    Shell sh;
    QVERIFY(sh.app.ok());
    const qint64 ali = sh.app.add_char(u"Ali"_s, u"Atlas"_s, 5'000'000);
    sh.render();
    // Selecting the character loads its stored cash into the input, which the next line checks
    // before changing it.
    sh.chars->select_char(u"Ali"_s, ali);
    QCOMPARE(named<widgets::PriceInput>(sh.chars, "cash_input")->coins(), 5'000'000);
    named<widgets::PriceInput>(sh.chars, "cash_input")->set_coins(12'500'000, u"M"_s);
    named<QPushButton>(sh.chars, "btn_set_cash")->click();
    const QVariantMap mc = sh.app.state.value(u"merchant_chars"_s).toList().first().toMap();
    QCOMPARE(mc.value(u"cash_coins"_s).toLongLong(), 12'500'000);
    // The input is read again after the save, so a render that put the old 5'000'000 back would be
    // noticed.
    QCOMPARE(named<widgets::PriceInput>(sh.chars, "cash_input")->coins(), 12'500'000);
}

// Checks the summary line against sums taken from the stored sales, and that a server filter
// narrows both the rows and the line.
void TestWithService::sales_totals_follow_the_stored_sales() {
    Shell sh;
    QVERIFY(sh.app.ok());
    const qint64 a = sh.app.add_lot(u"Kılıç"_s, 5, 100'000);
    const qint64 b = sh.app.add_lot(u"Kalkan"_s, 2, 400'000, QString(), {{u"server_name"_s, u"Zero"_s}});
    sh.app.sell(a, 2, 150'000);
    sh.app.sell(b, 1, 300'000);
    sh.render();
    // Summed from the records instead of written as numbers, so the expected text follows what the
    // service stored.
    qint64 cash = 0, tax = 0, profit = 0;
    for (const QVariant& v : sh.app.state.value(u"sales"_s).toList()) {
        cash += core::integer(v.toMap(), u"net_cash_coins"_s);
        tax += core::integer(v.toMap(), u"tax_coins"_s);
        profit += core::integer(v.toMap(), u"net_profit_coins"_s);
    }
    // Both sales gross 300'000 (2 x 150'000 and 1 x 300'000), and each is taxed 9'000, which is
    // 3%.
    QCOMPARE(tax, 9'000 + 9'000);
    const QString expected = u"Toplam 2 satış • Gelen Nakit: "_s + merchant::format_money(cash) +
                             u" • Vergi: -"_s + merchant::format_money(tax) + u" • Satış Net Kârı: "_s +
                             merchant::format_money(profit, u"M"_s, true);
    QCOMPARE(named<QLabel>(sh.sales, "lbl_summary")->text(), expected);
    // Row 0 is the newest sale: 300'000 less 9'000 tax is 291'000, below the cost of 400'000,
    // hence the loss colour.
    QCOMPARE(fg_at(named<widgets::RecordsView>(sh.sales, "table"), 0, 7),
             color_of(u"loss"_s)); // Kalkan sold under cost
    sh.app.server_filter = u"Atlas"_s;
    sh.render();
    // Kalkan was added with the server "Zero" and drops out. Kılıç was added without a server name
    // and still passes the "Atlas" filter.
    QCOMPARE(named<widgets::RecordsView>(sh.sales, "table")->rowCount(), 1);
    QVERIFY(named<QLabel>(sh.sales, "lbl_summary")->text().startsWith(u"Toplam 1 satış"_s));
}

// An import replaces every record: once the tabs have the new state, none of them keeps a record
// of the old one alive (a memo of what the lists read would otherwise hold the old state twice
// over at ten years), also a tab out of sight, which lists the new state when shown.
void TestWithService::a_state_replaced_whole_lets_go_of_the_old_records_data() {
    QTest::addColumn<bool>("hidden");
    QTest::newRow("tabs_shown") << false;
    QTest::newRow("tabs_out_of_sight") << true;
}

void TestWithService::a_state_replaced_whole_lets_go_of_the_old_records() {
    QFETCH(bool, hidden);
    Shell sh;
    QVERIFY(sh.app.ok());
    sh.app.add_char(u"Çar1"_s);
    const qint64 lot = sh.app.add_lot(u"Kılıç"_s, 5, 100'000, u"Çar1"_s);
    sh.app.sell(lot, 2, 150'000);
    sh.render();
    sh.app.sell(lot, 1, 150'000); // a change in place first: the lists patch their rows
    sh.render();
    // These two copies share their data with the records in the state. They serve as probes: while
    // another holder keeps the same record, it counts as shared.
    QVariantMap old_lot = sh.lot(lot);
    QVariantMap old_sale = sh.app.state.value(u"sales"_s).toList().value(0).toMap();
    // Both probes must hold a real record, as an empty map would say nothing about who still keeps
    // one.
    QVERIFY(!old_lot.isEmpty() && !old_sale.isEmpty());

    const QList<QWidget*> tabs{sh.stock.get(), sh.chars.get(), sh.sales.get()};
    if (hidden)
        for (QWidget* w : tabs)
            w->hide();
    // Exporting and importing the same data gives records of equal content but new storage, so
    // sharing can be told apart from equality.
    QVariantMap body = sh.app.desk()->get(u"/api/export/json"_s);
    body.insert(u"replace_all"_s, true);
    sh.app.apply_new_state(sh.app.desk()->post(u"/api/import"_s, body));
    QCOMPARE(sh.lot(lot).value(u"remaining_qty"_s), old_lot.value(u"remaining_qty"_s));
    QVERIFY(!sh.lot(lot).isSharedWith(old_lot)); // the import made new records
    // isDetached() is true when no other map shares the data. With the state replaced, another
    // holder could only be something that still keeps the old record, such as a tab's model or
    // memo. The check comes before show(), so hidden tabs must have let go already.
    QVERIFY(old_lot.isDetached());
    QVERIFY(old_sale.isDetached());
    // Without effect for tabs already shown; hidden ones list the new state now, and the row
    // counts below check that.
    for (QWidget* w : tabs)
        w->show();
    QCOMPARE(named<widgets::RecordsView>(sh.sales, "table")->rowCount(), 2);
    QCOMPARE(named<widgets::RecordsView>(sh.stock, "table")->rowCount(), 1);
}

namespace {

// What a list shows: its rows' keys in order, and its footer.
// The rows a tab's list shows, by their records' keys, and its totals line.
QString listing(const QWidget* tab, const QString& footer_name) {
    // The model is needed because the keys identify records, while two rows may well show the same
    // text.
    const auto* model =
        qobject_cast<const uikit::RecordsModel*>(named<widgets::RecordsView>(tab, "table")->model());
    const QLabel* footer = named<QLabel>(tab, footer_name);
    QStringList keys;
    // A row without a key is written as "-", so it still counts in the comparison. Rows 7 and 3
    // with a keyless one between them give "7 - 3 | " and the footer.
    for (const auto& k : model->keys())
        keys << (k ? QString::number(*k) : u"-"_s);
    return keys.join(u' ') + u" | "_s + footer->text();
}

} // namespace

// `sort` is an index into the stock tab's sort box and `depleted` the state of its check box.
void TestWithService::rows_changed_in_place_match_a_fresh_listing_data() {
    QTest::addColumn<int>("sort");
    QTest::addColumn<bool>("depleted");
    QTest::newRow("newest_first") << 0 << false;
    QTest::newRow("cost_with_used_up") << 1 << true;
    QTest::newRow("target_profit") << 2 << false;
    QTest::newRow("name_with_used_up") << 3 << true;
}

// After each write the tabs change only the rows of what it changed; what they show must be what
// tabs listing every record anew show.
void TestWithService::rows_changed_in_place_match_a_fresh_listing() {
    QFETCH(int, sort);
    QFETCH(bool, depleted);
    Shell sh;
    QVERIFY(sh.app.ok());
    sh.app.add_char(u"Ali"_s, u"Atlas"_s, 1'000'000);
    // A fixed seed lets a failing run be repeated, and adding `sort` gives each data row its own
    // sequence, 97 to 100.
    QRandomGenerator rng(quint32(97 + sort));
    // The moduli mix the cases: names alternate, lots 0, 3, 6 and 9 have no character, and lots 0,
    // 4 and 8 have a target price of 0.
    for (int i = 0; i < 12; ++i)
        sh.app.add_lot(i % 2 ? u"Kılıç"_s : u"Zırh"_s, 1 + rng.bounded(4), 1'000 * (1 + rng.bounded(9)),
                       i % 3 ? u"Ali"_s : QString(),
                       {{u"target_sell_unit_coins"_s, i % 4 ? 5'000 + 1'000 * rng.bounded(5) : 0}});
    named<QComboBox>(sh.stock, "cmb_sort")->setCurrentIndex(sort);
    named<QCheckBox>(sh.stock, "chk_depleted")->setChecked(depleted);
    sh.render();
    uikit::set_message_handler([](const uikit::MsgRecord&) { return true; }); // a refused sale goes on
    for (int step = 0; step < 40; ++step) {
        const QVariantList lots = sh.app.state.value(u"inventory"_s).toList();
        const QVariantList sales = sh.app.state.value(u"sales"_s).toList();
        const qint64 lot = lots.at(rng.bounded(quint32(lots.size()))).toMap().value(u"id"_s).toLongLong();
        // 0 adds a lot, 1 deletes the first listed sale, 2 deletes the drawn lot, 3 changes the
        // cash. 4 and 5 sell, and so does 1 while there are no sales, so sales come up most often.
        const int pick = int(rng.bounded(6));
        if (pick == 0)
            sh.app.add_lot(u"Yay"_s, 1 + rng.bounded(3), 2'000 + rng.bounded(5'000), u"Ali"_s);
        else if (pick == 1 && !sales.isEmpty())
            sh.app.delete_sale(sales.first().toMap().value(u"id"_s).toLongLong());
        else if (pick == 2)
            sh.app.delete_inventory(lot);
        else if (pick == 3)
            sh.app.update_merchant_char(
                sh.app.state.value(u"merchant_chars"_s).toList().first().toMap().value(u"id"_s).toLongLong(),
                {{u"cash_coins"_s, qint64(rng.bounded(99'999))}});
        else
            sh.app.open_sell_inventory(sh.lot(lot));
        sh.render(); // seeding through the service does not re-render by itself
        // Clears the widgets replaced by the render now, so they do not pile up over the 40 steps.
        flush_deletes();
        // The fresh tabs read the same app but are not in its refresh list, so nothing they show
        // comes from patched rows. They live for one step.
        stallbook::StockTab fresh_stock(&sh.app);
        stallbook::SalesTab fresh_sales(&sh.app);
        // Sort order and filter must equal those of the long-lived tab, or the listings would
        // differ for that reason alone.
        named<QComboBox>(&fresh_stock, "cmb_sort")->setCurrentIndex(sort);
        named<QCheckBox>(&fresh_stock, "chk_depleted")->setChecked(depleted);
        fresh_stock.resize(1400, 700);
        fresh_stock.show();
        fresh_sales.show();
        fresh_stock.refresh();
        fresh_sales.refresh();
        QCOMPARE(listing(sh.stock.get(), u"lbl_footer"_s), listing(&fresh_stock, u"lbl_footer"_s));
        QCOMPARE(listing(sh.sales.get(), u"lbl_summary"_s), listing(&fresh_sales, u"lbl_summary"_s));
    }
}

// Creates a QApplication, which the widgets in these tests need.
QTEST_MAIN(TestWithService)
#include "test_with_service.moc"
