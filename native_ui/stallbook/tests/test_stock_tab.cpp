// The stock tab: frame, character filter, table cells, row controls and character assignment.
#include "dealforms/char_dialogs.h"
#include "icons/icons.h"
#include "merchant/money.h"
#include "stallbook/stock_tab.h"
#include "tab_helpers.h"
#include "testsupport/fake_app.h"
#include "testsupport/rows.h"
#include "themes/themes.h"
#include "uikit/messages.h"
#include "widgets/records_view.h"
#include "widgets/row_widgets.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using namespace stallbook_test;
using namespace testsupport;
using stallbook::StockTab;

namespace {

// A valid variant with a null in it, used as an override for a field that the tab should treat as
// absent.
const QVariant MISSING = QVariant::fromValue(nullptr);

// The fake shell with a visible stock tab on top of it, plus shortcuts to the table and the row
// selectors. The app is declared first, so it is destroyed last and the tab's pointer to it stays
// valid throughout teardown.
struct Fixture {
    FakeApp app;
    std::unique_ptr<StockTab> tab;
    // The given map replaces the app's whole state. With the default there is no inventory,
    // character or settings key at all, which the tab has to cope with as well.
    explicit Fixture(const QVariantMap& state = {}) {
        app.state = state;
        tab = std::make_unique<StockTab>(&app);
        StockTab* t = tab.get();
        // The shell's re-render comes back to the tab through this callback. The refresh and
        // render counts of the assignment tests depend on it being the one registered refresh.
        app.tabs_refresh = {[t] { t->refresh(); }};
        tab->resize(1400, 700);
        tab->show(); // rows are reached on screen, as the user reaches them
    }
    QTableView* table() const { return named<widgets::RecordsView>(tab, "table"); }
    // Returns the combo box in the character column, or null where the row has no widget there, as
    // for a used-up lot. A refresh may replace the selectors, so fetch the pointer again after
    // anything that re-renders instead of keeping it.
    QComboBox* selector(int r) const {
        return qobject_cast<QComboBox*>(
            testsupport::row_widget(named<widgets::RecordsView>(tab, "table"), r, 2));
    }
    // Finds a row by the "#id" its item name carries, or returns -1. It is a substring match that
    // takes the first hit, so "#1" would also be found in "#12"; use it only with ids that are no
    // prefix of each other.
    int row_of(qint64 id) const {
        for (int r = 0; r < named<widgets::RecordsView>(tab, "table")->rowCount(); ++r) {
            // The delete button is the last one of a row whose record has an id; rows are matched
            // by the item name the tests give each batch.
            if (text_at(named<widgets::RecordsView>(tab, "table"), r, 0)
                    .contains(u"#"_s + QString::number(id)))
                return r;
        }
        return -1;
    }
};

// Builds a complete state around the lots. Empty settings mean amounts in "M" and a tax rate of 3,
// which most expected values below rely on.
QVariantMap state_of(const QVariantList& inventory, const QVariantList& chars = {},
                     const QVariantMap& settings = {}) {
    return {{u"inventory"_s, inventory},
            {u"merchant_chars"_s, chars},
            {u"settings"_s, settings},
            {u"sales"_s, QVariantList{}}};
}

QStringList combo_texts(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// Answers the split dialog: accepts with `qty` through its "Aktar" button, or rejects (qty 0).
struct SplitAnswer {
    // Zero or less means reject; any other number is typed as the pieces to move.
    int qty = 0;
    QString price;                            // typed target price, kept when empty
    // An entry is added before the dialog is answered, so a rejected dialog is counted too, and an
    // empty list proves that none was opened.
    QList<QPair<QWidget*, QVariantMap>> seen; // (parent, dialog spin maximum as "max")
    uikit::DialogHandler prev;
    // Installs itself as the dialog handler for as long as it lives. The handler captures this
    // object's address, so the object must stay where it was created and must not be copied.
    explicit SplitAnswer(int q, const QString& p = QString()) : qty(q), price(p) {
        prev = uikit::set_dialog_handler([this](QDialog* d) {
            auto* dlg = qobject_cast<dealforms::SplitAssignCharDialog*>(d);
            // Another kind of dialog gets 0 as its result and is not recorded.
            if (!dlg) return 0;
            seen.append({dlg->parentWidget(),
                         QVariantMap{{u"max"_s, named<widgets::CountBox>(dlg, "spn_qty")->maximum()}}});
            if (qty <= 0) {
                dlg->reject();
                return int(dlg->result());
            }
            named<widgets::CountBox>(dlg, "spn_qty")->setValue(qty);
            // The price has to be typed before the button is clicked, since the click ends the
            // dialog.
            if (!price.isEmpty()) named<widgets::PriceInput>(dlg, "price_target")->edit()->setText(price);
            // Clicking the real button runs the dialog's own accept code. If no caption matched,
            // the result would stay at rejected and the test would see no assignment.
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text().contains(u"Aktar"_s)) b->click();
            return int(dlg->result());
        });
    }
    // Puts the earlier handler back, because the installed one points into this object.
    ~SplitAnswer() { uikit::set_dialog_handler(prev); }
};

} // namespace

// The tests keep their data in their own fixtures. What they share is the application's style
// sheet, so the tests that set one clear it again at the end.
class TestStockTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fresh_tab_offers_every_category_and_sort_and_reads_no_state();
    void frame_buttons_call_the_shell();
    void char_filter_follows_the_server_and_keeps_a_still_listed_choice();
    void char_filter_sentinel_names_do_not_collide();
    void a_long_character_name_leaves_the_search_its_room();
    void filter_changes_refresh_once();
    void search_burst_refreshes_once_after_typing_stops();
    void stock_cells_show_money_colours_tips_and_fallbacks_for_missing_fields();
    void depleted_row_has_no_selector_or_sale_button_and_adds_no_expected_profit();
    void footer_sums_the_listed_lots_and_reads_unreadable_amounts_as_zero();
    void figures_past_the_64_bit_range_are_named_not_shown_saturated_data();
    void figures_past_the_64_bit_range_are_named_not_shown_saturated();
    void tax_rate_reaches_previews_data();
    void tax_rate_reaches_previews();
    void row_selector_lists_the_servers_characters_plus_the_lots_own_and_sizes_the_column();
    void selector_sizes_like_a_plain_combo_data();
    void selector_sizes_like_a_plain_combo();
    void char_column_never_narrows();
    void item_column_keeps_names_readable_and_can_be_widened();
    void row_buttons_bind_their_record();
    void record_without_id_gets_no_edit_or_delete();
    void texts_in_tooltips_are_escaped();
    void refresh_twice_leaves_one_set();
    void char_change_moves_whole_or_asks_for_a_split_and_refreshes_after_a_cancel_data();
    void char_change_moves_whole_or_asks_for_a_split_and_refreshes_after_a_cancel();
    void split_dialog_gets_the_lots_pieces_and_price_and_a_cancel_puts_the_selector_back();
    void failed_assignment_puts_selector_back();
    void selector_change_rerenders_inside_its_signal();
    void row_button_rerenders_inside_its_click();
    void wheel_over_a_selector_scrolls_the_list();
};

// Everything checked here comes from the constructor, as no refresh is made.
void TestStockTab::fresh_tab_offers_every_category_and_sort_and_reads_no_state() {
    Fixture f;
    StockTab& t = *f.tab;
    QCOMPARE(t.app(), &f.app);
    QCOMPARE(t.parentWidget(), nullptr);
    // The character filter is empty, without even its two fixed entries; the first refresh puts
    // those in.
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->count(), 0);
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->minimumWidth(), 185);
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->sizeAdjustPolicy(), QComboBox::AdjustToContents);
    QCOMPARE(named<QComboBox>(&t, "cmb_cat")->itemText(0), u"Tüm Kategoriler"_s);
    QCOMPARE(named<QComboBox>(&t, "cmb_cat")->itemData(0).toString(), u"ALL"_s);
    // One entry more than the category list, for "ALL" at index 0. This is why the loop below
    // compares entry i + 1 with category i.
    QCOMPARE(named<QComboBox>(&t, "cmb_cat")->count(), icons::CATEGORIES().size() + 1);
    for (int i = 0; i < icons::CATEGORIES().size(); ++i) {
        QCOMPARE(named<QComboBox>(&t, "cmb_cat")->itemText(i + 1), icons::CATEGORIES().at(i));
        QCOMPARE(named<QComboBox>(&t, "cmb_cat")->itemData(i + 1).toString(), icons::CATEGORIES().at(i));
    }
    QCOMPARE(combo_texts(named<QComboBox>(&t, "cmb_sort")),
             (QStringList{u"En Yeni Alış"_s, u"Maliyet (Yüksek→Düşük)"_s, u"Hedef Kâr (Yüksek→Düşük)"_s,
                          u"İtem Adı (A→Z)"_s}));
    QCOMPARE(named<QComboBox>(&t, "cmb_sort")->itemData(2).toString(), u"profit_desc"_s);
    QCOMPARE(named<QCheckBox>(&t, "chk_depleted")->text(), u"Tükenenleri göster"_s);
    QVERIFY(!named<QCheckBox>(&t, "chk_depleted")->isChecked());
    QCOMPARE(named<QLineEdit>(&t, "edt_search")->placeholderText(),
             u"🔍 İtem adı, +, sunucu, pazar çarı veya not ara..."_s);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnCount(), 10);
    QCOMPARE(testsupport::header_text(named<widgets::RecordsView>(&t, "table"), 7),
             u"HEDEF SATIŞ & NET KÂR"_s);
    QCOMPARE(testsupport::header_text(named<widgets::RecordsView>(&t, "table"), 9), u"İŞLEM"_s);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 0);
    // Interactive lets the user drag the column, which char_column_never_narrows depends on.
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->horizontalHeader()->sectionResizeMode(2),
             QHeaderView::Interactive);
    // This is only the starting width. The first refresh widens the column to at least 195.
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnWidth(2), 185);
    QCOMPARE(named<QLabel>(&t, "lbl_footer")->text(), QString());
    QCOMPARE(named<QLabel>(&t, "lbl_footer")->property("role").toString(), u"muted"_s);
    QVERIFY(named<QTimer>(&t, "_search_timer")->isSingleShot());
    QCOMPARE(named<QTimer>(&t, "_search_timer")->interval(), 90);
    QCOMPARE(named<QTimer>(&t, "_search_timer")->parent(), &t);
    QCOMPARE(f.app.server_filter_calls, 0); // the constructor reads nothing
}

// The buttons are found by their captions. A changed caption would skip its block silently, and it
// is the call counts at the end that would then fail.
void TestStockTab::frame_buttons_call_the_shell() {
    Fixture f;
    for (QPushButton* b : f.tab->findChildren<QPushButton*>()) {
        if (b->text() == u"+ Yeni Stok Alışı"_s) {
            QCOMPARE(b->property("variant").toString(), u"gold"_s);
            b->click();
        }
        if (b->text() == u"👤 + Çar"_s) {
            QCOMPARE(b->property("size").toString(), u"sm"_s);
            b->click();
        }
    }
    QCOMPARE(f.app.calls_of(u"open_add_inventory"_s).size(), 1);
    // The empty map means that the purchase form is opened without a record to start from.
    QCOMPARE(f.app.calls_of(u"open_add_inventory"_s).first().args.first().toMap(), QVariantMap());
    QCOMPARE(f.app.calls_of(u"open_add_merchant_char"_s).size(), 1);
}

// Each refresh rebuilds the filter's entries, so the choice has to be found again by what it
// stands for. The characters include one name on two servers and one character with no server,
// which is listed when no server is chosen and left out under "Zero".
void TestStockTab::char_filter_follows_the_server_and_keeps_a_still_listed_choice() {
    Fixture f(state_of({}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                            testsupport::merchant(2, u"Veli"_s, u"Zero"_s),
                            testsupport::merchant(3, u"Ali"_s, u"Zero"_s),
                            testsupport::merchant(4, u"Nosrv"_s, u""_s, {{u"server_name"_s, MISSING}})}));
    StockTab& t = *f.tab;
    t.refresh();
    QCOMPARE(combo_texts(named<QComboBox>(&t, "cmb_char")),
             (QStringList{u"Tüm Çarlar"_s, u"📦 Çarsız (Genel Stok)"_s, u"👤 Ali"_s, u"👤 Veli"_s, u"👤 Ali"_s,
                          u"👤 Nosrv"_s}));
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentIndex(), 0);

    f.app.server_filter = u"Zero"_s;
    t.refresh();
    QCOMPARE(combo_texts(named<QComboBox>(&t, "cmb_char")),
             (QStringList{u"Tüm Çarlar"_s, u"📦 Çarsız (Genel Stok)"_s, u"👤 Veli"_s, u"👤 Ali"_s}));

    // A listed choice survives; the general stock entry always does.
    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(3);
    t.refresh();
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentText(), u"👤 Ali"_s);
    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(1);
    f.app.server_filter = u"Atlas"_s;
    t.refresh();
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentData().toString(), u"__NONE__"_s);

    // Two entries of one name: the first is restored. A character no longer listed resets to all.
    f.app.server_filter = u"ALL"_s;
    t.refresh();
    // Index 4 is the second Ali. As the choice is restored by name, it lands on index 2, the first
    // one.
    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(4);
    t.refresh();
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentIndex(), 2);
    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(3); // Veli, on Zero only
    f.app.server_filter = u"Atlas"_s;
    t.refresh();
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentIndex(), 0);

    // No characters at all: the two fixed entries.
    f.app.state.remove(u"merchant_chars"_s);
    t.refresh();
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->count(), 2);
}

// A character named as long as the service allows does not take the search field's place on a
// 1280-pixel screen: the filter grows with ordinary names only.
void TestStockTab::a_long_character_name_leaves_the_search_its_room() {
    Fixture f(state_of({}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    StockTab& t = *f.tab;
    t.resize(1240, 640);
    // Refilling the combo box changes its size hint, and Qt passes that on through a posted layout
    // request. Delivering the request and activating the layout here makes the widths final before
    // they are measured.
    auto laid_out = [&t] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        t.layout()->activate();
    };
    t.refresh();
    laid_out();
    const int search_w = named<QLineEdit>(&t, "edt_search")->width();
    // Guards the comparison below: with a tiny starting width, the allowed loss of 140 pixels
    // would prove nothing.
    QVERIFY(search_w > 200);
    f.app.state.insert(u"merchant_chars"_s,
                       QVariantList{testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                                    testsupport::merchant(2, u"Ç"_s.repeated(65536), u"Atlas"_s)});
    t.refresh();
    // Two fixed entries plus two characters: the name of 65536 letters really is in the list and
    // has not been dropped to save room.
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->count(), 4);
    laid_out();
    // The filter may grow by a bounded amount at the search field's cost, at most 140 pixels,
    // however long the name is.
    QVERIFY2(named<QLineEdit>(&t, "edt_search")->width() >= search_w - 140,
             qPrintable(QString::number(named<QLineEdit>(&t, "edt_search")->width())));
}

// Two characters bear the very words the filter uses for its fixed entries, "ALL" and "__NONE__".
// The entries must be told apart by more than that text, both when lots are filtered and when the
// choice is restored after a refill. The order is: 0 for all, 1 for general stock, 2 and 3 for the
// characters.
void TestStockTab::char_filter_sentinel_names_do_not_collide() {
    Fixture f(state_of({inv(1, u"#1"_s, 1), inv(2, u"#2"_s, 1, {{u"merchant_char"_s, u"ALL"_s}}),
                        inv(3, u"#3"_s, 1, {{u"merchant_char"_s, u"__NONE__"_s}})},
                       {testsupport::merchant(1, u"ALL"_s, u"Atlas"_s),
                        testsupport::merchant(2, u"__NONE__"_s, u"Atlas"_s)}));
    StockTab& t = *f.tab;
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 3);
    // The index change refreshes at once, so the row count can be checked straight away. A mix-up
    // with the entry for all would leave three rows.
    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(2); // the character named "ALL"
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    QCOMPARE(text_at(named<widgets::RecordsView>(&t, "table"), 0, 0), u"+7 #2"_s);
    t.refresh(); // restored as the character, not as "every batch"
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentIndex(), 2);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);

    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(3); // the character named "__NONE__"
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    QCOMPARE(text_at(named<widgets::RecordsView>(&t, "table"), 0, 0), u"+7 #3"_s);
    t.refresh();
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentIndex(), 3);

    // General stock lists only the lot without a character, and not the one whose character is
    // named "__NONE__".
    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(1); // the real general stock
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    QCOMPARE(text_at(named<widgets::RecordsView>(&t, "table"), 0, 0), u"+7 #1"_s);
    t.refresh();
    QCOMPARE(named<QComboBox>(&t, "cmb_char")->currentIndex(), 1);
}

// Each filter change must cost exactly one refresh. The count rises by one per step and nothing
// waits for a timer, unlike the search field.
void TestStockTab::filter_changes_refresh_once() {
    Fixture f(state_of({inv(1, u"#1"_s, 1)}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    StockTab& t = *f.tab;
    t.refresh();
    auto before = t.refresh_count();
    named<QComboBox>(&t, "cmb_sort")->setCurrentIndex(1);
    QCOMPARE(t.refresh_count(), before + 1);
    named<QComboBox>(&t, "cmb_cat")->setCurrentIndex(1);
    QCOMPARE(t.refresh_count(), before + 2);
    named<QComboBox>(&t, "cmb_char")->setCurrentIndex(2);
    QCOMPARE(t.refresh_count(), before + 3);
    named<QCheckBox>(&t, "chk_depleted")->setChecked(true);
    QCOMPARE(t.refresh_count(), before + 4);
    // Clearing and refilling a combo box changes its current index. Those changes must not be
    // taken for a user's choice, or the refresh would start another one from within itself.
    t.refresh(); // refilling the character filter starts no second refresh
    QCOMPARE(t.refresh_count(), before + 5);
}

void TestStockTab::search_burst_refreshes_once_after_typing_stops() {
    Fixture f(state_of({inv(1, u"Kılıç #1"_s, 1), inv(2, u"Kalkan #2"_s, 1)}));
    StockTab& t = *f.tab;
    t.refresh();
    const auto before = t.refresh_count();
    named<QLineEdit>(&t, "edt_search")->setText(u"k"_s);
    named<QLineEdit>(&t, "edt_search")->setText(u"ka"_s);
    named<QLineEdit>(&t, "edt_search")->setText(u"kal"_s);
    // No event loop has run since the first edit, so the timer cannot have fired yet.
    QCOMPARE(t.refresh_count(), before);
    QVERIFY(named<QTimer>(&t, "_search_timer")->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(t.refresh_count(), before + 1, 2000);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 1);
    QVERIFY(
        !named<QTimer>(&t, "_search_timer")->isActive()); // nothing more is due: one refresh for the burst
    QCOMPARE(t.refresh_count(), before + 1);
    // Emptying the field takes the same delayed path as typing and brings both lots back.
    named<QLineEdit>(&t, "edt_search")->clear();
    QTRY_COMPARE_WITH_TIMEOUT(t.refresh_count(), before + 2, 2000);
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 2);
}

// Each lot covers one group of rules: the first has all fields, the second lacks level, total and
// target price, and the third breaks even. Expected amounts come from the same merchant functions
// that the application uses, so the test is about the right inputs reaching the right cells.
void TestStockTab::stock_cells_show_money_colours_tips_and_fallbacks_for_missing_fields() {
    const QVariantMap settings{{u"display_unit"_s, u"M"_s}};
    Fixture f(state_of(
        {
            inv(1, u"Kılıç #1"_s, 3,
                {{u"total_qty"_s, 5},
                 {u"notes"_s, u"  acil  "_s},
                 {u"buy_type"_s, u"Upgrade Başarılı"_s},
                 {u"target_sell_unit_coins"_s, 2'000'000},
                 {u"merchant_char"_s, u"Ali"_s}}),
            inv(2, u"Kalkan #2"_s, 5,
                {{u"upgrade_level"_s, MISSING}, {u"bought_at"_s, u"2024-05"_s}, {u"total_qty"_s, MISSING}}),
            // Breaks even exactly: 1 M bought, target sells so that the net profit is 0.
            inv(3, u"Balta #3"_s, 1,
                {{u"buy_unit_coins"_s, 970'000}, {u"target_sell_unit_coins"_s, 1'000'000}}),
        },
        {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}, settings));
    StockTab& t = *f.tab;
    t.refresh();
    auto* tb = named<widgets::RecordsView>(&t, "table");
    QCOMPARE(tb->rowCount(), 3);

    // The blanks around the stored note are trimmed, in the cell and in the tooltip below.
    QCOMPARE(text_at(tb, 0, 0), u"+7 Kılıç #1  •  acil"_s);
    QVERIFY(bold_at(tb, 0, 0));
    QVERIFY(has_icon(tb, 0, 0));
    // Texts without markup keep plain line feeds in the tooltip; texts_in_tooltips_are_escaped
    // covers those with markup.
    QCOMPARE(tip_at(tb, 0, 0), u"+7 Kılıç #1\nKategori: Silah | Alış: Upgrade Başarılı\nNot: acil"_s);
    QCOMPARE(text_at(tb, 0, 1), u"Atlas • Upgrade Başarılı"_s);
    QCOMPARE(fg_at(tb, 0, 1), color_of(u"gold_bright"_s));
    // Remaining and total are both shown when they differ. The third lot, with 1 of 1, shows a
    // single number.
    QCOMPARE(text_at(tb, 0, 3), u"3/5"_s);
    QCOMPARE(align_at(tb, 0, 3), int(Qt::AlignCenter));
    QCOMPARE(text_at(tb, 0, 4), merchant::format_money(1'000'000, u"M"_s));
    QCOMPARE(align_at(tb, 0, 4), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(tip_at(tb, 0, 4), u"Birim: "_s + merchant::format_tl(1'000'000, settings, u"Atlas"_s));
    // The capital counts the remaining pieces, 3 x 1'000'000, and not the 5 that were bought.
    QCOMPARE(text_at(tb, 0, 5), merchant::format_money(3'000'000, u"M"_s));
    QCOMPARE(fg_at(tb, 0, 5), color_of(u"gold_bright"_s));
    QCOMPARE(tip_at(tb, 0, 5), merchant::format_tl(3'000'000, settings, u"Atlas"_s));
    // The preview takes the purchase price, the target price, the remaining pieces and the tax
    // rate, here the 3 that applies when no rate is stored.
    const auto calc = merchant::calc_sale_preview(1'000'000, 2'000'000, 3, 3.0);
    QCOMPARE(text_at(tb, 0, 6), merchant::format_money(calc.breakeven, u"M"_s));
    QCOMPARE(fg_at(tb, 0, 6), color_of(u"text_secondary"_s));
    QCOMPARE(text_at(tb, 0, 7), merchant::format_money(2'000'000, u"M"_s) + u"  ("_s +
                                    merchant::format_money(calc.net_profit, u"M"_s, true) + u")"_s);
    QCOMPARE(fg_at(tb, 0, 7), color_of(u"profit"_s));
    QCOMPARE(tip_at(tb, 0, 7), u"Satılınca Net Kâr: "_s +
                                   merchant::format_money(calc.net_profit, u"M"_s, true) + u" ("_s +
                                   merchant::format_tl(calc.net_profit, settings, u"Atlas"_s, true) + u")"_s);
    QCOMPARE(text_at(tb, 0, 8), u"2024-05-01 12:30"_s);
    QCOMPARE(fg_at(tb, 0, 8), color_of(u"text_muted"_s));

    QCOMPARE(text_at(tb, 1, 0), u"Kalkan #2"_s);
    // The tooltip keeps the blank between the missing level and the name, while the cell trims it.
    QVERIFY(tip_at(tb, 1, 0).startsWith(u" Kalkan #2\n"_s));
    QVERIFY(tip_at(tb, 1, 0).endsWith(u"\nNot: -"_s));
    QCOMPARE(text_at(tb, 1, 1), u"Atlas • Buy Pazar"_s);
    QCOMPARE(fg_at(tb, 1, 1), color_of(u"text_secondary"_s));
    QCOMPARE(text_at(tb, 1, 3), u"5/1"_s); // total_qty missing counts as 1
    // Without a target price there is nothing to preview, so the cell shows a dash and no profit.
    QCOMPARE(text_at(tb, 1, 7), u"—"_s);
    QCOMPARE(fg_at(tb, 1, 7), color_of(u"text_muted"_s));
    QCOMPARE(text_at(tb, 1, 8), u"2024-05"_s);

    QCOMPARE(text_at(tb, 2, 3), u"1"_s);
    // A tax of 3 percent on 1'000'000 is 30'000, which leaves 970'000, exactly the purchase price.
    // The net profit is 0, and zero is painted as a profit, not as a loss.
    const auto even = merchant::calc_sale_preview(970'000, 1'000'000, 1, 3.0);
    QCOMPARE(even.net_profit, 0);
    QCOMPARE(fg_at(tb, 2, 7), color_of(u"profit"_s));
    // The order fixes the indexes that later tests click: 0 sells, 1 sends to upgrade, 2 edits and
    // 3 deletes. A used-up lot lacks the first two, and there edit moves up to 0.
    QCOMPARE(texts_of(buttons_at(tb, 2, 9)),
             (QStringList{u"💰 Satıldı"_s, u"🔥"_s, u"✏️"_s, u"🗑️"_s}));
    const auto bs = buttons_at(tb, 2, 9);
    QCOMPARE(bs[0].property("variant").toString(), u"profit"_s);
    QCOMPARE(bs[1].toolTip(), u"Anvil Upgrade'e Gönder"_s);
    QCOMPARE(bs[2].toolTip(), u"Düzenle"_s);
    QCOMPARE(bs[3].property("variant").toString(), u"danger"_s);
    QCOMPARE(bs[3].toolTip(), u"Sil"_s);
    for (const auto& b : bs)
        QCOMPARE(b.property("size").toString(), u"xs"_s);
    // Laid out as a cell widget of margins 2 and spacing 3 over the whole cell width.
    QCOMPARE(bs[0].rect().left(), tb->visualRect(tb->model()->index(2, 9)).left() + 2);
    // right() is the last pixel that still belongs to the button, so 1 is taken off to get the
    // free pixels between them.
    QCOMPARE(bs[1].rect().left() - bs[0].rect().right() - 1, 3);
}

// Lots 1 and 2 have no pieces left; one has a character and a target price, the other neither.
// Only lot 3 has stock.
void TestStockTab::depleted_row_has_no_selector_or_sale_button_and_adds_no_expected_profit() {
    Fixture f(state_of(
        {inv(1, u"#1"_s, 0, {{u"merchant_char"_s, u"Ali"_s}, {u"target_sell_unit_coins"_s, 3'000'000}}),
         inv(2, u"#2"_s, 0), inv(3, u"#3"_s, 2)}));
    StockTab& t = *f.tab;
    // Checking the box refreshes the tab, so no explicit refresh is needed.
    named<QCheckBox>(&t, "chk_depleted")->setChecked(true);
    auto* tb = named<widgets::RecordsView>(&t, "table");
    QCOMPARE(tb->rowCount(), 3);
    // With nothing to assign, the cell holds plain text instead of a selector: the stored
    // character, or "Tükendi" where there is none.
    QCOMPARE(testsupport::row_widget(tb, 0, 2), nullptr);
    QCOMPARE(text_at(tb, 0, 2), u"Ali"_s);
    QCOMPARE(fg_at(tb, 0, 2), color_of(u"text_muted"_s));
    QCOMPARE(text_at(tb, 1, 2), u"Tükendi"_s);
    QCOMPARE(texts_of(buttons_at(tb, 0, 9)), (QStringList{u"✏️"_s, u"🗑️"_s}));
    QCOMPARE(text_at(tb, 0, 5), merchant::format_money(0, u"M"_s));
    // The target cell of a used-up lot still previews the sale of one piece. That figure is for
    // the row only, and the footer must not add it up.
    const auto one = merchant::calc_sale_preview(1'000'000, 3'000'000, 1, 3.0);
    QVERIFY(text_at(tb, 0, 7).contains(merchant::format_money(one.net_profit, u"M"_s, true)));
    // Nothing of the used-up batch reaches the expected profit.
    QCOMPARE(named<QLabel>(&t, "lbl_footer")->text(),
             u"Listelenen: 3 kalem • Toplam Bağlı Sermaye: "_s + merchant::format_money(2'000'000, u"M"_s) +
                 u" • Hedeflenen Net Kâr: "_s + merchant::format_money(0, u"M"_s, true));
}

// The three lots bring a gain, a loss and an unreadable price into one footer line.
void TestStockTab::footer_sums_the_listed_lots_and_reads_unreadable_amounts_as_zero() {
    Fixture f(state_of(
        {inv(1, u"#1"_s, 2, {{u"target_sell_unit_coins"_s, 2'000'000}}),
         inv(2, u"#2"_s, 1, {{u"buy_unit_coins"_s, 500'000}, {u"target_sell_unit_coins"_s, 400'000}}),
         inv(3, u"#3"_s, 4, {{u"buy_unit_coins"_s, u"garbage"_s}})},
        {}, {{u"display_unit"_s, u"GB"_s}}));
    f.tab->refresh();
    // The second lot sells below its purchase price, so its loss is taken off the sum. The third
    // has no target and adds nothing.
    const qint64 np = merchant::calc_sale_preview(1'000'000, 2'000'000, 2, 3.0).net_profit +
                      merchant::calc_sale_preview(500'000, 400'000, 1, 3.0).net_profit;
    // Capital is 2 x 1'000'000 + 1 x 500'000 + 4 x 0 = 2'500'000.
    QCOMPARE(named<QLabel>(f.tab, "lbl_footer")->text(),
             u"Listelenen: 3 kalem • Toplam Bağlı Sermaye: "_s + merchant::format_money(2'500'000, u"GB"_s) +
                 u" • Hedeflenen Net Kâr: "_s + merchant::format_money(np, u"GB"_s, true));
    // An unreadable amount reads as 0 and the refresh goes on to the last row.
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 3);
    QCOMPARE(text_at(named<widgets::RecordsView>(f.tab, "table"), 2, 4), merchant::format_money(0, u"GB"_s));

    // The new state has no settings either, so the amounts are back in "M".
    f.app.state = state_of({});
    f.tab->refresh();
    QCOMPARE(named<QLabel>(f.tab, "lbl_footer")->text(),
             u"Listelenen: 0 kalem • Toplam Bağlı Sermaye: "_s + merchant::format_money(0, u"M"_s) +
                 u" • Hedeflenen Net Kâr: "_s + merchant::format_money(0, u"M"_s, true));
}

// The service keeps up to 1,000,000,000 pieces at up to 1,000,000,000 M each: their product passes
// 64 bits. Such a figure is named as too large, in its row and in the footer; a figure that still
// fits is shown exactly.
void TestStockTab::figures_past_the_64_bit_range_are_named_not_shown_saturated_data() {
    QTest::addColumn<qint64>("pieces");
    QTest::addColumn<qint64>("unit");
    QTest::addColumn<bool>("fits");
    QTest::newRow("the largest count at the largest price")
        << qint64(1'000'000'000) << qint64(1'000'000'000'000'000) << false;
    // The 64-bit maximum is 9'223'372'036'854'775'807. 9'224 pieces at 10^15 coins make 9'224 x
    // 10^15, just above it, and 9'223 pieces make 9'223 x 10^15, just below.
    QTest::newRow("just past the range") << qint64(9'224) << qint64(1'000'000'000'000'000) << false;
    QTest::newRow("just inside the range") << qint64(9'223) << qint64(1'000'000'000'000'000) << true;
}
void TestStockTab::figures_past_the_64_bit_range_are_named_not_shown_saturated() {
    QFETCH(qint64, pieces);
    QFETCH(qint64, unit);
    QFETCH(bool, fits);
    // The second, ordinary lot makes the footer add to the large figure. In the fitting case its
    // 2'000'000 coins still leave the sum inside the range.
    Fixture f(state_of(
        {inv(1, u"#1"_s, pieces,
             {{u"total_qty"_s, pieces}, {u"buy_unit_coins"_s, unit}, {u"target_sell_unit_coins"_s, unit}}),
         inv(2, u"#2"_s, 2)}));
    f.tab->refresh();
    auto* tb = named<widgets::RecordsView>(f.tab.get(), "table");
    const int r = f.row_of(1);
    QVERIFY(r >= 0);
    const QString footer = named<QLabel>(f.tab.get(), "lbl_footer")->text();
    // This is what a figure clamped to the maximum would look like. Only its first nine characters
    // are searched for, so the match does not hang on the end of the number or its unit.
    const QString saturated = merchant::format_money(std::numeric_limits<qint64>::max(), u"M"_s);
    QVERIFY2(!footer.contains(saturated.left(9)), qPrintable(footer));
    if (fits) {
        // The product is formed only in this branch. In the other cases it would overflow a signed
        // integer, which C++ leaves undefined.
        QCOMPARE(text_at(tb, r, 5), merchant::format_money(pieces * unit, u"M"_s));
        QVERIFY(!footer.contains(u"çok büyük"_s));
        return;
    }
    QCOMPARE(text_at(tb, r, 5), u"⚠ çok büyük"_s);
    QVERIFY2(text_at(tb, r, 7).contains(u"⚠ çok büyük"_s), qPrintable(text_at(tb, r, 7)));
    // Twice, because both the capital and the expected profit in the footer are past the range,
    // even though the second lot's own figures are small.
    QCOMPARE(footer.count(u"⚠ çok büyük"_s), 2);
}

// A stored 0 is a real rate and must not be mistaken for an unset one; a missing or empty setting
// gives 3.
void TestStockTab::tax_rate_reaches_previews_data() {
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<double>("tax");
    QTest::newRow("stored_zero_is_zero") << QVariantMap{{u"default_tax_rate"_s, 0}} << 0.0;
    QTest::newRow("missing_is_three") << QVariantMap{} << 3.0;
    QTest::newRow("empty_is_three") << QVariantMap{{u"default_tax_rate"_s, u""_s}} << 3.0;
    QTest::newRow("stored_value") << QVariantMap{{u"default_tax_rate"_s, 10.0}} << 10.0;
}

// The rate has to arrive in two places, the break-even price in column 6 and the net profit in
// column 7, so both are compared with a preview calculated at the expected rate.
void TestStockTab::tax_rate_reaches_previews() {
    QFETCH(QVariantMap, settings);
    QFETCH(double, tax);
    Fixture f(state_of({inv(1, u"#1"_s, 2, {{u"target_sell_unit_coins"_s, 1'500'000}})}, {}, settings));
    f.tab->refresh();
    const auto calc = merchant::calc_sale_preview(1'000'000, 1'500'000, 2, tax);
    QCOMPARE(text_at(named<widgets::RecordsView>(f.tab, "table"), 0, 6),
             merchant::format_money(calc.breakeven, u"M"_s));
    QVERIFY(text_at(named<widgets::RecordsView>(f.tab, "table"), 0, 7)
                .endsWith(u"("_s + merchant::format_money(calc.net_profit, u"M"_s, true) + u")"_s));
}

// With no server chosen, a selector offers the characters of every server, here also those on Zero
// for lots on Atlas. A lot's own character is added when the list does not contain it.
void TestStockTab::row_selector_lists_the_servers_characters_plus_the_lots_own_and_sizes_the_column() {
    Fixture f(state_of({inv(1, u"#1"_s, 2), inv(2, u"#2"_s, 2, {{u"merchant_char"_s, u"Gone"_s}}),
                        inv(3, u"#3"_s, 2, {{u"merchant_char"_s, u"Ali"_s}})},
                       {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                        testsupport::merchant(2, u"Veli"_s, u"Zero"_s),
                        testsupport::merchant(3, u"Ali"_s, u"Zero"_s)}));
    StockTab& t = *f.tab;
    t.refresh();
    QComboBox* s0 = f.selector(0);
    QVERIFY(s0);
    QCOMPARE(combo_texts(s0), (QStringList{u"Genel Stok"_s, u"👤 Ali"_s, u"👤 Veli"_s, u"👤 Ali"_s}));
    QCOMPARE(s0->currentIndex(), 0);
    // General stock carries an empty string as its data, the same value that an assignment back to
    // general stock sends.
    QCOMPARE(s0->itemData(0).toString(), QString());
    QCOMPARE(s0->toolTip(), u"Genel Stok"_s);
    QComboBox* s1 = f.selector(1);
    // "Gone" is no longer among the characters. Without the added entry the selector could not
    // show where the lot is stored.
    QCOMPARE(combo_texts(s1).last(), u"👤 Gone"_s);
    QCOMPARE(s1->currentText(), u"👤 Gone"_s);
    QCOMPARE(s1->toolTip(), u"Gone"_s);
    QCOMPARE(f.selector(2)->currentIndex(), 1); // first of two entries of one name

    // Column width from the longest shown name, and the selector's widths from it.
    const QFontMetrics fm = named<widgets::RecordsView>(&t, "table")->fontMetrics();
    int px = fm.horizontalAdvance(u"Genel Stok"_s);
    for (const QString& n : {u"Ali"_s, u"Veli"_s, u"Gone"_s})
        px = std::max(px, fm.horizontalAdvance(u"👤 "_s + n));
    // The text width plus 58 is kept between 195 and 285. A text of 100 pixels gives 195 and one
    // of 200 gives 258; one of 240 would need 298 and stops at 285. The selector takes 8 less than
    // the column, and its popup list 16 more.
    const int w = std::max(195, std::min(285, px + 58));
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnWidth(2), w);
    QCOMPARE(s0->minimumWidth(), w - 8);
    QCOMPARE(s0->view()->minimumWidth(), std::max(w + 16, 200));

    // Under a server filter the list holds that server's characters plus the batch's own.
    f.app.server_filter = u"Zero"_s;
    t.refresh();
    // The lots are on Atlas, so none is left under this filter.
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 0);
    // The new lot is on Zero with a character nobody has registered. Ali on Atlas is not offered,
    // and Ali2 comes last.
    f.app.state[u"inventory"_s] =
        QVariantList{inv(4, u"#4"_s, 2, {{u"server_name"_s, u"Zero"_s}, {u"merchant_char"_s, u"Ali2"_s}})};
    t.refresh();
    QCOMPARE(combo_texts(f.selector(0)),
             (QStringList{u"Genel Stok"_s, u"👤 Veli"_s, u"👤 Ali"_s, u"👤 Ali2"_s}));
}

void TestStockTab::selector_sizes_like_a_plain_combo_data() {
    QTest::addColumn<QString>("sheet");
    QTest::newRow("default_style") << QString();
    // A style sheet changes the padding and the frame of a combo box, so measured widths that are
    // right in the plain style can be wrong here.
    QTest::newRow("app_style_sheet") << themes::build_qss(u"matte_dark"_s);
}

// The selectors share their entries' measured widths; the result must be what the combo box
// itself computes under AdjustToContents.
void TestStockTab::selector_sizes_like_a_plain_combo() {
    QFETCH(QString, sheet);
    qApp->setStyleSheet(sheet);
    // A wide name makes the longest entry, and not the minimum width, decide the size.
    const QString long_name(30, u'W');
    Fixture f(state_of(
        {inv(1, u"#1"_s, 2, {{u"merchant_char"_s, u"Gone"_s}}), inv(2, u"#2"_s, 3)},
        {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s), testsupport::merchant(2, long_name, u"Atlas"_s)}));
    f.tab->show();
    f.tab->refresh();
    for (int r = 0; r < 2; ++r) {
        QComboBox* sel = f.selector(r);
        // The reference box sits in the same viewport, so it takes the same font and style sheet
        // as the selector.
        QComboBox plain(f.table()->viewport());
        plain.setMinimumWidth(sel->minimumWidth());
        plain.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (int i = 0; i < sel->count(); ++i)
            plain.addItem(sel->itemText(i), sel->itemData(i));
        plain.setCurrentIndex(sel->currentIndex());
        // Showing the box applies the style to it; before that its size hints could still be those
        // of an unstyled widget.
        plain.show();
        QCOMPARE(sel->sizeHint(), plain.sizeHint());
        QCOMPARE(sel->minimumSizeHint(), plain.minimumSizeHint());
    }
    // The sheet belongs to the whole application and would otherwise change the widths measured by
    // later tests.
    qApp->setStyleSheet(QString());
}

// A refresh raises the width to what the names need, 195 to 285, but leaves a greater width alone.
// So 240 set by the user stays, 100 goes back to 195, and the name of sixty letters stops at 285.
void TestStockTab::char_column_never_narrows() {
    const QString long_name(60, u'W');
    Fixture f(state_of({inv(1, u"#1"_s, 1)}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    StockTab& t = *f.tab;
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnWidth(2), 195);
    named<widgets::RecordsView>(&t, "table")->setColumnWidth(2, 240); // the user drags it wider
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnWidth(2), 240);
    named<widgets::RecordsView>(&t, "table")->setColumnWidth(2, 100); // narrower: widened again
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnWidth(2), 195);
    f.app.state[u"merchant_chars"_s] = QVariantList{testsupport::merchant(1, long_name, u"Atlas"_s)};
    t.refresh();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->columnWidth(2), 285);
}

// In the desk's window on a 1280-pixel screen, with long characters, servers and notes, the item
// column shrank to 50-85 pixels ("+5 R…") and could not be dragged: it keeps each listed name whole
// (other headers give way, then the table scrolls), takes the room that is left, and keeps a width
// the user drags it to.
void TestStockTab::item_column_keeps_names_readable_and_can_be_widened() {
    // The application's full styling is set, as the room for a name depends on its paddings and
    // fonts. The inner block destroys the tab before the sheet is cleared at the end.
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    {
        const QString name = u"Raptor Kılıcı of Dexterity"_s;
        // Long texts and large amounts make every other column ask for room at once. The amounts
        // are cast to qint64 before the multiplication, because the product would not fit an int.
        QVariantList lots;
        for (int i = 1; i <= 30; ++i)
            lots << inv(i, name, 2,
                        {{u"upgrade_level"_s, u"Reb +10"_s},
                         {u"merchant_char"_s, u"ÇokUzunPazarKarakteriAdı"_s + QString::number(i)},
                         {u"server_name"_s, u"EskiSunucu-Bölge-2"_s},
                         {u"buy_type"_s, u"Upgrade Başarılı"_s},
                         {u"notes"_s, u"Uzun bir not, pazarda satılacak, fiyatı düşerse bekle"_s},
                         {u"buy_unit_coins"_s, qint64(999'500'000) * 1'000'000},
                         {u"target_sell_unit_coins"_s, qint64(999'900'000) * 1'000'000}});
        Fixture f(state_of(lots));
        StockTab& t = *f.tab;
        t.resize(1250, 600);
        t.refresh();
        QHeaderView* h = named<widgets::RecordsView>(&t, "table")->horizontalHeader();
        QFont bold = named<widgets::RecordsView>(&t, "table")->font();
        bold.setBold(true);
        // The item cell is painted in bold, so measuring with the normal font would ask for too
        // little.
        const int text = QFontMetrics(bold).horizontalAdvance(u"Reb +10 "_s + name);
        // The columns may be fitted only after pending events have run, so the check is repeated
        // until it holds. The icon shares the cell with the text and needs its width on top.
        QTRY_VERIFY2(named<widgets::RecordsView>(&t, "table")->columnWidth(0) >=
                         text + named<widgets::RecordsView>(&t, "table")->iconSize().width(),
                     qPrintable(QString::number(named<widgets::RecordsView>(&t, "table")->columnWidth(0))));
        QCOMPARE(h->sectionResizeMode(0), QHeaderView::Interactive);
        // Where there is room it takes all that the others leave.
        t.resize(2400, 600);
        int others = 0;
        // The sum is taken afresh on each try, since the other columns may still be changing. The
        // last value of others is used again below.
        QTRY_VERIFY([&] {
            others = 0;
            for (int c = 1; c < h->count(); ++c)
                others += h->sectionSize(c);
            return others + h->sectionSize(0) ==
                   named<widgets::RecordsView>(&t, "table")->viewport()->width();
        }());
        // Dragged wider than the room, it stays so (the table scrolls) through a refresh.
        const int dragged = named<widgets::RecordsView>(&t, "table")->viewport()->width() - others + 200;
        h->resizeSection(0, dragged);
        t.refresh();
        // Gives a fitting step that was put off to the event loop the chance to run, so that the
        // check below would catch it undoing the drag.
        QCoreApplication::processEvents();
        QCOMPARE(h->sectionSize(0), dragged);
        QVERIFY(named<widgets::RecordsView>(&t, "table")->horizontalScrollBar()->maximum() > 0);
        // Dragged narrower, it fills the room again.
        h->resizeSection(0, 50);
        QTRY_COMPARE(others + h->sectionSize(0),
                     named<widgets::RecordsView>(&t, "table")->viewport()->width());
    }
    qApp->setStyleSheet(QString());
}

// A click must pass on the record as it was when the row was drawn. The app's state is replaced
// without a refresh, and the old records are still expected.
void TestStockTab::row_buttons_bind_their_record() {
    const QVariantMap first = inv(7, u"#7"_s, 2, {{u"notes"_s, u"ilk"_s}});
    Fixture f(state_of({first, inv(8, u"#8"_s, 2)}));
    StockTab& t = *f.tab;
    t.refresh();
    // The shell's state moves on; the row still hands over the record it was drawn from.
    QVariantMap later = f.app.state;
    // The new list has the same id with other contents and no lot 8, so a button that looked its
    // record up again would hand over wrong data or nothing.
    later[u"inventory"_s] = QVariantList{inv(7, u"#7 changed"_s, 9)};
    f.app.state = later;

    buttons_at(named<widgets::RecordsView>(&t, "table"), 0, 9)[2].click(); // edit
    QCOMPARE(f.app.calls_of(u"open_edit_inventory"_s).last().args.first().toMap(), first);
    buttons_at(named<widgets::RecordsView>(&t, "table"), 0, 9)[1].click(); // to the upgrade tab
    QCOMPARE(f.app.calls_of(u"send_stock_to_upgrade"_s).last().args.first().toMap(), first);
    // Delete comes last because it makes the shell re-render, after which the rows would no longer
    // be the ones drawn from the old state.
    buttons_at(named<widgets::RecordsView>(&t, "table"), 1, 9)[3].click(); // delete: the id only
    QCOMPARE(f.app.calls_of(u"delete_inventory"_s).last().args, (QVariantList{qint64(8)}));
}

// A null id and a text id are both unusable. Lot 1 keeps the two buttons that work on the record
// itself; lot 2 is also used up and has none.
void TestStockTab::record_without_id_gets_no_edit_or_delete() {
    Fixture f(state_of({inv(1, u"#1"_s, 2, {{u"id"_s, MISSING}}), inv(2, u"#2"_s, 0, {{u"id"_s, u"x"_s}})}));
    StockTab& t = *f.tab;
    named<QCheckBox>(&t, "chk_depleted")->setChecked(true);
    QCOMPARE(texts_of(buttons_at(named<widgets::RecordsView>(&t, "table"), 0, 9)),
             (QStringList{u"💰 Satıldı"_s, u"🔥"_s}));
    QCOMPARE(buttons_at(named<widgets::RecordsView>(&t, "table"), 1, 9).size(), 0);
    // Its selector cannot assign: the choice goes back to the stored character.
    f.app.state[u"merchant_chars"_s] = QVariantList{testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)};
    t.refresh();
    // The index change reaches the tab as a user's choice would. Without an id there is nothing to
    // assign, so no call is made and the stored value is shown again.
    f.selector(0)->setCurrentIndex(1);
    QCOMPARE(f.app.calls_of(u"assign_inventory_char"_s).size(), 0);
    QCOMPARE(f.selector(0)->currentIndex(), 0);
}

// Tooltips can be rendered as rich text, so names and notes typed by users must not turn into
// markup there. The only tags expected are the tab's own line breaks.
void TestStockTab::texts_in_tooltips_are_escaped() {
    Fixture f(state_of({inv(1, u"<b>Kılıç</b>"_s, 2,
                            {{u"notes"_s, u"a & <i>b</i>"_s}, {u"merchant_char"_s, u"<u>Ali</u>"_s}})}));
    f.tab->refresh();
    const QString tip = tip_at(named<widgets::RecordsView>(f.tab, "table"), 0, 0);
    QVERIFY(tip.contains(u"&lt;b&gt;Kılıç&lt;/b&gt;"_s));
    QVERIFY(tip.contains(u"a &amp; &lt;i&gt;b&lt;/i&gt;"_s));
    QVERIFY(!tip.contains(u"<b>"_s));
    QVERIFY(tip.contains(u"<br>"_s));
    // The selector's tooltip is a second place that shows user text and needs the same escaping.
    QVERIFY(f.selector(0)->toolTip().contains(u"&lt;u&gt;Ali&lt;/u&gt;"_s));
    // The cell itself shows the text as typed.
    QCOMPARE(text_at(named<widgets::RecordsView>(f.tab, "table"), 0, 0),
             u"+7 <b>Kılıç</b>  •  a & <i>b</i>"_s);
}

// Rebuilding the rows must not leave selectors or buttons of the earlier pass behind. Lots 1 and 3
// have stock and get a selector; lot 2 is used up.
void TestStockTab::refresh_twice_leaves_one_set() {
    Fixture f(state_of({inv(1, u"#1"_s, 2), inv(2, u"#2"_s, 0), inv(3, u"#3"_s, 1)},
                       {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    StockTab& t = *f.tab;
    named<QCheckBox>(&t, "chk_depleted")->setChecked(true);
    t.refresh();
    t.refresh();
    // Replaced widgets are released with a delay, so the queue is emptied before the live ones are
    // counted.
    flush_deletes();
    QCOMPARE(named<widgets::RecordsView>(&t, "table")->rowCount(), 3);
    QCOMPARE(named<widgets::OnScreenRowWidgets>(&t, "selectors")->live_widgets().size(), 2);
    int buttons = 0;
    for (int r = 0; r < 3; ++r) {
        // The two sides must differ: a cell holds either a selector or a text. With both, the text
        // would be painted beneath the selector, and with neither the cell would look empty.
        QVERIFY((testsupport::row_widget(named<widgets::RecordsView>(&t, "table"), r, 2) != nullptr) !=
                !text_at(named<widgets::RecordsView>(&t, "table"), r, 2).isEmpty());
        buttons += int(buttons_at(named<widgets::RecordsView>(&t, "table"), r, 9).size());
    }
    // Four buttons for each lot with stock and two, edit and delete, for the used-up one.
    QCOMPARE(buttons, 4 + 2 + 4);
}

// The rows cover three outcomes: nothing happens when the character stays the same, the whole lot
// moves without a question, or a dialog asks how many pieces to move. The dialog comes up for more
// than one piece going to a named character.
void TestStockTab::char_change_moves_whole_or_asks_for_a_split_and_refreshes_after_a_cancel_data() {
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("answer");            // -1: no dialog expected, 0: reject, n: accept n pieces
    QTest::addColumn<QVariantList>("assigned"); // expected payloads
    // Counts the refreshes the tab makes on its own account, apart from those the shell's
    // re-render causes.
    QTest::addColumn<int>("self_refreshes");

    const QVariantMap ali{{u"merchant_char"_s, u"Ali"_s}};
    // The payload of a move without a dialog. It has no target price, unlike the payload of a
    // split.
    auto whole = [](const QString& who, qint64 qty) {
        return QVariantList{QVariantMap{{u"merchant_char"_s, who}, {u"qty"_s, qty}}};
    };
    QTest::newRow("same_character_does_nothing")
        << inv(1, u"#1"_s, 5, ali) << u"Ali"_s << -1 << QVariantList{} << 0;
    QTest::newRow("general_to_general_does_nothing")
        << inv(1, u"#1"_s, 5) << u""_s << -1 << QVariantList{} << 0;
    QTest::newRow("missing_character_is_general")
        << inv(1, u"#1"_s, 5, {{u"merchant_char"_s, MISSING}}) << u""_s << -1 << QVariantList{} << 0;
    QTest::newRow("one_piece_moves_whole") << inv(1, u"#1"_s, 1) << u"Ali"_s << -1 << whole(u"Ali"_s, 1) << 0;
    // A used-up lot is sent as one piece; a quantity of 0 would move nothing.
    QTest::newRow("used_up_counts_as_one") << inv(1, u"#1"_s, 0) << u"Ali"_s << -1 << whole(u"Ali"_s, 1) << 0;
    QTest::newRow("missing_remaining_counts_as_one")
        << inv(1, u"#1"_s, 1, {{u"remaining_qty"_s, MISSING}}) << u"Ali"_s << -1 << whole(u"Ali"_s, 1) << 0;
    // Going back to general stock does not ask, even with 5 pieces; all of them move.
    QTest::newRow("back_to_general_moves_all")
        << inv(1, u"#1"_s, 5, ali) << u""_s << -1 << whole(u""_s, 5) << 0;
    // Two of the five pieces move. The price is 0 because the record has no target and none is
    // typed.
    QTest::newRow("split_accepted") << inv(1, u"#1"_s, 5) << u"Ali"_s << 2
                                    << QVariantList{QVariantMap{{u"merchant_char"_s, u"Ali"_s},
                                                                {u"qty"_s, 2},
                                                                {u"target_sell_unit_coins"_s, 0}}}
                                    << 0;
    // The full amount can also be chosen in the dialog, and the lot's target price is then passed
    // along unchanged.
    QTest::newRow("split_whole_amount_accepted")
        << inv(1, u"#1"_s, 5, {{u"target_sell_unit_coins"_s, 3'000'000}}) << u"Veli"_s << 5
        << QVariantList{QVariantMap{
               {u"merchant_char"_s, u"Veli"_s}, {u"qty"_s, 5}, {u"target_sell_unit_coins"_s, 3'000'000}}}
        << 0;
    // After a cancel nothing is assigned and the shell has no reason to re-render, so the tab must
    // refresh itself to put the selector back.
    QTest::newRow("split_cancelled_refreshes") << inv(1, u"#1"_s, 5) << u"Ali"_s << 0 << QVariantList{} << 1;
    QTest::newRow("between_characters_asks_too")
        << inv(1, u"#1"_s, 5, ali) << u"Veli"_s << 0 << QVariantList{} << 1;
}

void TestStockTab::char_change_moves_whole_or_asks_for_a_split_and_refreshes_after_a_cancel() {
    QFETCH(QVariantMap, record);
    QFETCH(QString, target);
    QFETCH(int, answer);
    QFETCH(QVariantList, assigned);
    QFETCH(int, self_refreshes);

    Fixture f(state_of({record}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                                  testsupport::merchant(2, u"Veli"_s, u"Atlas"_s)}));
    f.tab->refresh();
    // The -1 for no dialog becomes 0, so a dialog that opens by mistake is rejected and then
    // caught by the count below.
    SplitAnswer dialog(std::max(answer, 0));
    const auto before = f.tab->refresh_count();
    const int renders = f.app.renders;
    // The slot is called directly, so rows can be tested that have no selector on screen, such as
    // the used-up lot.
    f.tab->_on_char_changed(record, target);

    QCOMPARE(dialog.seen.size(), answer < 0 ? 0 : 1);
    QVariantList got;
    for (const Call& c : f.app.calls_of(u"assign_inventory_char"_s)) {
        QCOMPARE(c.args.at(0).toLongLong(), qint64(1));
        got << c.args.at(1);
    }
    QCOMPARE(got, assigned);
    // Successful moves are re-rendered by the shell; the tab refreshes itself only after a cancel.
    QCOMPARE(f.app.renders - renders, int(assigned.size()));
    // One assignment gives one shell re-render, which refreshes the tab once through the fixture's
    // callback. A split that goes through therefore counts 0 + 1, and a cancelled one 1 + 0.
    QCOMPARE(f.tab->refresh_count() - before, quint64(self_refreshes + assigned.size()));
}

// Follows a cancelled split from the row's selector through the dialog and back, and checks what
// the dialog is given.
void TestStockTab::split_dialog_gets_the_lots_pieces_and_price_and_a_cancel_puts_the_selector_back() {
    const QVariantMap rec = inv(1, u"#1"_s, 5, {{u"target_sell_unit_coins"_s, 2'500'000}});
    Fixture f(state_of({rec}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    f.tab->refresh();
    // After the handler returns, the pointer is only tested for null. Everything else is read
    // inside the handler, while the dialog is certain to exist.
    dealforms::SplitAssignCharDialog* seen = nullptr;
    int max = 0;
    qint64 price = 0;
    QWidget* parent = nullptr;
    auto prev = uikit::set_dialog_handler([&](QDialog* d) -> int {
        seen = qobject_cast<dealforms::SplitAssignCharDialog*>(d);
        max = named<widgets::CountBox>(seen, "spn_qty")->maximum();
        price = named<widgets::PriceInput>(seen, "price_target")->coins();
        parent = seen->parentWidget();
        d->reject();
        return 0;
    });
    // Through the row's own selector, as the user does it.
    f.selector(0)->setCurrentIndex(1);
    // The handler refers to local variables, so it is taken out before the checks: a failing check
    // returns from the test at once.
    uikit::set_dialog_handler(prev);
    QVERIFY(seen);
    QCOMPARE(parent, f.tab.get());
    QCOMPARE(max, 5);
    QCOMPARE(price, 2'500'000);
    QCOMPARE(f.selector(0)->currentIndex(), 0); // the cancel put it back
    QCOMPARE(f.app.calls_of(u"assign_inventory_char"_s).size(), 0);
}

// The selector has already changed on screen when the shell refuses the move, so it must be set
// back to the stored character. Both ways to assign are covered: a single piece without a dialog,
// then a split of four.
void TestStockTab::failed_assignment_puts_selector_back() {
    Fixture f(state_of({inv(1, u"#1"_s, 1)}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    f.tab->refresh();
    uikit::MessageRecorder boxes;
    f.app.fail_next = true;
    f.selector(0)->setCurrentIndex(1);
    // The user is told exactly once, and the attempt did reach the shell.
    QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
    QCOMPARE(f.app.calls_of(u"assign_inventory_char"_s).size(), 1);
    QCOMPARE(f.selector(0)->currentIndex(), 0);
    QCOMPARE(f.selector(0)->currentText(), u"Genel Stok"_s);

    // The split path too: accepted, the shell fails, the selector shows the stored character.
    f.app.state[u"inventory"_s] = QVariantList{inv(1, u"#1"_s, 4)};
    f.tab->refresh();
    // Accepting 2 of 4 pieces takes the test past the dialog to the failing call.
    SplitAnswer dialog(2);
    f.app.fail_next = true;
    f.selector(0)->setCurrentIndex(1);
    QCOMPARE(dialog.seen.size(), 1);
    QCOMPARE(f.selector(0)->currentIndex(), 0);
}

// A selector's signal leads to a re-render that replaces that same selector while its code is
// still running. Deleting it at once would crash on return from the signal, so it has to live
// until the event queue is processed.
void TestStockTab::selector_change_rerenders_inside_its_signal() {
    Fixture f(
        state_of({inv(1, u"#1"_s, 4), inv(2, u"#2"_s, 1)}, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s)}));
    f.tab->show();
    f.tab->refresh();
    // QPointer turns null when its object is destroyed, which lets the test see the moment of
    // deletion.
    QPointer<QComboBox> old = f.selector(1);
    // Lot 2 has a single piece, so it moves whole without a dialog.
    old->setCurrentIndex(1); // the shell saves and re-renders while the signal is delivered
    QVERIFY(old);            // released later, not inside its own signal
    flush_deletes();
    QVERIFY(!old);
    QCOMPARE(f.app.renders, 1);
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 2);
    QCOMPARE(f.selector(1)->currentText(), u"👤 Ali"_s);

    // Three of the four pieces of lot 1 move. They become a new lot above the old one, so the
    // table grows from two rows to three, and the old lot shows "1/4".
    SplitAnswer dialog(3);
    old = f.selector(0);
    old->setCurrentIndex(1);
    flush_deletes();
    QVERIFY(!old);
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 3); // 3 pieces moved, 1 stayed
    QCOMPARE(f.selector(0)->currentText(), u"👤 Ali"_s);
    QCOMPARE(text_at(named<widgets::RecordsView>(f.tab, "table"), 0, 3), u"3"_s);
    QCOMPARE(text_at(named<widgets::RecordsView>(f.tab, "table"), 1, 3), u"1/4"_s);
}

void TestStockTab::row_button_rerenders_inside_its_click() {
    Fixture f(state_of({inv(1, u"#1"_s, 2), inv(2, u"#2"_s, 3)}));
    f.tab->show();
    f.tab->refresh();
    // Index 3 is delete. The row of the clicked button is gone by the time the click returns.
    buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 9)[3]
        .click(); // the shell deletes and re-renders inside the click
    QCOMPARE(f.app.renders, 1);
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 1);
    // Releases what the first click replaced, so the second one acts on the new row alone.
    flush_deletes();
    buttons_at(named<widgets::RecordsView>(f.tab, "table"), 0, 9)[0]
        .click(); // sold: the row goes while its button is clicked
    QCOMPARE(f.app.calls_of(u"open_sell_inventory"_s).size(), 1);
    QCOMPARE(named<widgets::RecordsView>(f.tab, "table")->rowCount(), 0);
    // Empties the queue while the tab still exists, so a widget released wrongly by the second
    // click would fail here and not in a later test.
    flush_deletes();
}

// A combo box normally changes its entry when the wheel turns over it. Here that would move a lot
// to another character while the user only wants to scroll, so the wheel has to go on to the
// table.
void TestStockTab::wheel_over_a_selector_scrolls_the_list() {
    QVariantList lots;
    // Sixty rows are more than the window shows, which gives the scroll bar a range to move in.
    for (int i = 1; i <= 60; ++i)
        lots.append(inv(i, u"#%1"_s.arg(i), 2));
    Fixture f(state_of(lots, {testsupport::merchant(1, u"Ali"_s, u"Atlas"_s),
                              testsupport::merchant(2, u"Veli"_s, u"Atlas"_s)}));
    f.tab->refresh();
    QComboBox* sel = f.selector(1);
    QVERIFY(sel);
    QScrollBar* bar = f.table()->verticalScrollBar();
    const int before = bar->value();
    const QPointF at(5, 5);
    // An angle of -120 is one notch of a usual wheel, turned downwards.
    QWheelEvent wheel(at, sel->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(sel, &wheel);
    // The list moved; no batch went to another character.
    QVERIFY(bar->value() > before);
    // The missing call and the unchanged text are checked separately, since either could go wrong
    // without the other.
    QCOMPARE(f.app.calls_of(u"assign_inventory_char"_s).size(), 0);
    QCOMPARE(sel->currentText(), u"Genel Stok"_s);
}

QTEST_MAIN(TestStockTab)
#include "test_stock_tab.moc"
