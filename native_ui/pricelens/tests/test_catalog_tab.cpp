// The item catalog tab against the fake shell: pages of 120, the search and category filter, the
// KC and level columns, and the row buttons.
#include "icons/icons.h"
#include "merchant/money.h"
#include "pricelens/catalog_tab.h"
#include "testsupport/fake_app.h"
#include "testsupport/named.h"
#include "view_helpers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace pricelens_test;

namespace {

// Custom items whose name no built-in item holds, so a search picks exactly them.
QVariantList customs(int n, const QVariantMap& extra = {}) {
    QVariantList out;
    for (int i = 0; i < n; ++i) {
        // The id is one more than the number in the name, so "Zqxw 40" has id 41. The delete check
        // in row_buttons_hand_over_their_row uses that gap to tell an id from a row number.
        QVariantMap c{{u"id"_s, i + 1},
                      {u"name"_s, u"Zqxw %1"_s.arg(i)},
                      {u"category"_s, u"Silah"_s},
                      {u"sub_type"_s, u"Özel"_s},
                      {u"default_upg"_s, u"+7"_s},
                      {u"kc_price"_s, 0},
                      {u"icon_type"_s, u"chest"_s},
                      {u"custom_image"_s, u""_s}};
        // QVariantMap::insert replaces a value already stored under the key, so extra can override
        // the defaults above as well as add fields.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            c.insert(it.key(), it.value());
        out << c;
    }
    return out;
}

// The three counts go in as shown, matched, total. They pass through merchant::format_count, so
// the expected label groups its digits in the way that function does.
QString info(int shown, int matched, int total) {
    return u"Gösterilen: %1 / %2 item (Toplam Katalog: %3)"_s.arg(
        merchant::format_count(shown), merchant::format_count(matched), merchant::format_count(total));
}

// Counted at run time, so the totals expected below follow the built-in list when items are added
// to it or removed.
int builtin_count() {
    return static_cast<int>(icons::builtin_items().size());
}

} // namespace

// Qt Test calls init before and cleanup after every test function, and around each data row of a
// data-driven one. The page limit, search text and custom items of one run therefore never reach
// the next.
class TestCatalogTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void catalog_shows_120_rows_a_page_and_more_only_when_left_data();
    void catalog_shows_120_rows_a_page_and_more_only_when_left();
    void page_survives_data_changes_until_search_or_category();
    void no_match_shows_zero_counts();
    void category_filter_and_columns();
    void row_buttons_hand_over_their_row();
    void typing_refreshes_once_after_the_pause();

private:
    // Setting the text starts the pause timer. Stopping it and calling _reset_and_refresh directly
    // gives the result at once, and no late second refresh can arrive in the middle of a test's
    // checks.
    void search_now(const QString& text) {
        testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(text);
        testsupport::named<QTimer>(tab.get(), "_search_timer")->stop();
        tab->_reset_and_refresh();
    }
    // Declared before tab, because members are destroyed in reverse order and the tab is built on
    // a raw pointer to this object.
    std::unique_ptr<testsupport::FakeApp> app;
    std::unique_ptr<pricelens::CatalogTab> tab;
};

void TestCatalogTab::init() {
    app = std::make_unique<testsupport::FakeApp>();
    tab = std::make_unique<pricelens::CatalogTab>(app.get());
    tab->resize(1200, 700);
    tab->show();
    // When the window is not exposed in time this fails and Qt Test skips the test body. The
    // clicks and column widths below are taken from a window that is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
}

void TestCatalogTab::cleanup() {
    // The tab goes first, while the app it points to still exists.
    tab.reset();
    app.reset();
}

void TestCatalogTab::catalog_shows_120_rows_a_page_and_more_only_when_left_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("shown_first");
    QTest::addColumn<bool>("more_first");
    QTest::addColumn<int>("shown_after_press");
    // The three rows sit around the page size of 120: exactly one page, one item over, and one
    // item over two pages. The last, 241, shows that a press adds one page (240) and not all the
    // rest.
    QTest::newRow("120 rows fit one page") << 120 << 120 << false << 120;
    QTest::newRow("121 rows need a second page") << 121 << 120 << true << 121;
    QTest::newRow("241 rows need a third page") << 241 << 120 << true << 240;
}

void TestCatalogTab::catalog_shows_120_rows_a_page_and_more_only_when_left() {
    QFETCH(int, items);
    QFETCH(int, shown_first);
    QFETCH(bool, more_first);
    QFETCH(int, shown_after_press);
    // Writing to the fake's state does not tell the tab anything; the refresh inside search_now
    // makes it read the new items.
    app->state[u"custom_items"_s] = customs(items);
    search_now(u"zqxw"_s);
    // The catalog total counts built-in and custom items whatever the search, while the matched
    // count is just the custom ones.
    const int total = builtin_count() + items;
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), shown_first);
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_info")->text(), info(shown_first, items, total));
    // isHidden reports whether the button itself was hidden, so the answer does not depend on
    // whether its parents are visible.
    QCOMPARE(!testsupport::named<QPushButton>(tab.get(), "btn_more")->isHidden(), more_first);

    // With 120 items there is nothing to press, and the checks below then repeat the first page's
    // figures.
    if (more_first) QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "btn_more"), Qt::LeftButton);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), shown_after_press);
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_info")->text(),
             info(shown_after_press, items, total));
    // After one press 121 items are all shown (121 < 121 is false) and the button goes away; with
    // 241 items 240 are shown and it stays.
    QCOMPARE(!testsupport::named<QPushButton>(tab.get(), "btn_more")->isHidden(), shown_after_press < items);
}

void TestCatalogTab::page_survives_data_changes_until_search_or_category() {
    app->state[u"custom_items"_s] = customs(130);
    search_now(u"zqxw"_s);
    QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "btn_more"), Qt::LeftButton);
    // The limit is a cap and not a row count: one press raises it from 120 to 240, though just 130
    // rows exist to fill it.
    QCOMPARE(tab->shown_limit(), 240);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 130);

    app->state[u"custom_items"_s] = customs(250);
    tab->refresh(); // what the shell does after a change of the data
    // With 250 matches the kept limit of 240 decides. A refresh that reset the page would give 120
    // rows, and one without a limit 250.
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 240);

    // The entry is found by its stored key, not its visible text. All 250 custom items are in this
    // category, so the drop to 120 rows comes from the page reset and not from the filter.
    testsupport::named<QComboBox>(tab.get(), "cmb_cat")
        ->setCurrentIndex(testsupport::named<QComboBox>(tab.get(), "cmb_cat")->findData(u"Silah"_s));
    QCOMPARE(tab->shown_limit(), 120);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 120);

    // Raises the limit again, since the check after the next search would prove nothing if it were
    // still 120.
    QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "btn_more"), Qt::LeftButton);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 240);
    // This matches "Zqxw 1", 10 to 19 and 100 to 199, which is 111 names and fewer than a page. So
    // the limit is checked here and not the row count.
    search_now(u"zqxw 1"_s);
    QCOMPARE(tab->shown_limit(), 120);
}

void TestCatalogTab::no_match_shows_zero_counts() {
    search_now(u"hiçbir eşyada olmayan"_s);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 0);
    // Shown and matched fall to zero, but the catalog total still counts the built-in items.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_info")->text(), info(0, 0, builtin_count()));
    QVERIFY(testsupport::named<QPushButton>(tab.get(), "btn_more")->isHidden());
}

void TestCatalogTab::category_filter_and_columns() {
    QCOMPARE(testsupport::named<QComboBox>(tab.get(), "cmb_cat")->itemData(0).toString(), u"ALL"_s);
    QCOMPARE(testsupport::named<QComboBox>(tab.get(), "cmb_cat")->itemText(0), u"Tüm Kategoriler"_s);
    // The extra entry is the "ALL" one checked above.
    QCOMPARE(testsupport::named<QComboBox>(tab.get(), "cmb_cat")->count(), icons::CATEGORIES().size() + 1);

    // Row 0 gets a KC price, row 1 loses its level and gets a negative price, and row 2 moves to
    // another category. Each map is copied out, changed and put back, because toMap returns a
    // copy.
    QVariantList items = customs(3);
    QVariantMap kc_row = items[0].toMap();
    kc_row[u"kc_price"_s] = 3200;
    items[0] = kc_row;
    QVariantMap bare = items[1].toMap();
    bare[u"default_upg"_s] = u""_s;
    bare[u"kc_price"_s] = -5;
    items[1] = bare;
    QVariantMap other = items[2].toMap();
    other[u"category"_s] = u"Takı"_s;
    items[2] = other;
    app->state[u"custom_items"_s] = items;
    app->state[u"settings"_s] = QVariantMap{{u"kc_3200_tl_rate"_s, 0}};
    search_now(u"zqxw"_s);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 3);

    // 3200 KC at the default 1280 TL (a stored 0 reads as the default).
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 4),
             u"3200 KC (≈ 1\u00a0280.0 ₺)"_s);
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 4), color_of(u"cash"_s));
    QVERIFY(bold_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 4));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 3), u"+7"_s);
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 3),
             color_of(u"gold_bright"_s));
    QVERIFY(bold_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 0));
    // An icon missing from the decoration role converts to a null QIcon, which is what this rules
    // out.
    QVERIFY(!testsupport::named<widgets::RecordsView>(tab.get(), "table")
                 ->model()
                 ->index(0, 0)
                 .data(Qt::DecorationRole)
                 .value<QIcon>()
                 .isNull());
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 2), u"Özel"_s);
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 2),
             color_of(u"text_muted"_s));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 1),
             color_of(u"text_secondary"_s));
    // No level and a negative KC price: dashes, the price one muted and not bold.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 3), u"—"_s);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 4), u"—"_s);
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 4),
             color_of(u"text_muted"_s));
    QVERIFY(!bold_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 4));

    // The search text is still in the box, so both filters apply: "zqxw" leaves out the built-in
    // items of this category and the category leaves out rows 0 and 1.
    testsupport::named<QComboBox>(tab.get(), "cmb_cat")
        ->setCurrentIndex(testsupport::named<QComboBox>(tab.get(), "cmb_cat")->findData(u"Takı"_s));
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             QStringList{u"Zqxw 2"_s});
}

void TestCatalogTab::row_buttons_hand_over_their_row() {
    // 130 items put row 125 on the second page, so the buttons are also tried on a row that
    // appears after "more" is pressed.
    QVariantList items = customs(130);
    QVariantMap no_id = items[5].toMap();
    // A missing id and an id of 0 must behave alike: without a usable id the row offers no delete
    // button.
    no_id.remove(u"id"_s);
    items[5] = no_id;
    QVariantMap zero_id = items[6].toMap();
    zero_id[u"id"_s] = 0;
    items[6] = zero_id;
    QVariantMap pictured = items[125].toMap();
    pictured[u"custom_image"_s] = u"data:image/png;base64,AAAA"_s;
    pictured[u"default_upg"_s] = u""_s;
    items[125] = pictured;
    app->state[u"custom_items"_s] = items;
    search_now(u"zqxw"_s);
    QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "btn_more"), Qt::LeftButton);

    QCOMPARE(action_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"+ Alış"_s, u"📓 Defter"_s, u"🗑️"_s}));
    QCOMPARE(action_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 5),
             (QStringList{u"+ Alış"_s, u"📓 Defter"_s}));
    QCOMPARE(action_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 6),
             (QStringList{u"+ Alış"_s, u"📓 Defter"_s}));

    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 125, u"+ Alış"_s));
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 3, u"📓 Defter"_s));
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 40, u"🗑️"_s));
    // value(0) gives an empty entry when no call was recorded, so a button that did nothing fails
    // the comparison below instead of reading past the end.
    const QVariantMap stock = app->calls_of(u"open_add_inventory"_s).value(0).args.value(0).toMap();
    QCOMPARE(stock, (QVariantMap{{u"item_name"_s, u"Zqxw 125"_s},
                                 {u"category"_s, u"Silah"_s},
                                 {u"upgrade_level"_s, u""_s},
                                 {u"custom_image"_s, u"data:image/png;base64,AAAA"_s}}));
    // Row 3 has an empty picture, and the map expected here has no custom_image key at all, unlike
    // the one handed to the inventory form.
    const QVariantMap watch = app->calls_of(u"open_add_watchlist"_s).value(0).args.value(0).toMap();
    QCOMPARE(watch,
             (QVariantMap{
                 {u"item_name"_s, u"Zqxw 3"_s}, {u"category"_s, u"Silah"_s}, {u"upgrade_level"_s, u"+7"_s}}));
    // Row 40 holds id 41, so handing over the row number would fail here.
    QCOMPARE(app->calls_of(u"delete_custom_item"_s).value(0).args.value(0).toLongLong(), 41LL);

    // Lets pending layout work finish, so the width read next is the settled one. The same is done
    // before the second reading.
    QCoreApplication::processEvents();
    const int width_with_delete =
        testsupport::named<widgets::RecordsView>(tab.get(), "table")->columnWidth(5);

    // Built-in rows never offer a delete; their column stays wide enough for the custom rows
    // further down, which the column was not fitted to.
    search_now(QString());
    QCOMPARE(action_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"+ Alış"_s, u"📓 Defter"_s}));
    QCoreApplication::processEvents();
    QCOMPARE(testsupport::named<widgets::RecordsView>(tab.get(), "table")->columnWidth(5), width_with_delete);

    // The button is looked up by its text, and the check for null below keeps the click from using
    // a missing button.
    QPushButton* add = nullptr;
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        if (b->text() == u"✨ + Özel İtem / Resim Ekle"_s) add = b;
    QVERIFY(add);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(app->calls_of(u"open_add_custom_item"_s).size(), 1);
}

void TestCatalogTab::typing_refreshes_once_after_the_pause() {
    // Fills the table before the spy is attached, so this reset is not counted.
    tab->refresh();
    QSignalSpy resets(testsupport::named<widgets::RecordsView>(tab.get(), "table")->model(),
                      &QAbstractItemModel::modelReset);
    // No event loop runs between these three edits, so the timer cannot fire. The zero resets
    // below show that typing alone does not refresh the table.
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(u"r"_s);
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(u"ra"_s);
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(u"rap"_s);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(testsupport::named<QTimer>(tab.get(), "_search_timer")->interval(), 120);
    QVERIFY(testsupport::named<QTimer>(tab.get(), "_search_timer")->isActive());
    // Runs the event loop until the timer has fired. Three edits then end in a single model reset.
    QTRY_VERIFY(!testsupport::named<QTimer>(tab.get(), "_search_timer")->isActive());
    QCOMPARE(resets.size(), 1);
    // Without this an empty table would pass the loop below with nothing checked.
    QVERIFY(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")) > 0);
    for (int r = 0; r < rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")); ++r) {
        // Name, category and sub type are joined with blanks because a search may run across them;
        // the KC price and level columns are left out.
        const QString hay =
            text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), r, 0) + u' ' +
            text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), r, 1) + u' ' +
            text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), r, 2);
        QVERIFY2(hay.contains(u"rap"_s, Qt::CaseInsensitive), qPrintable(hay));
    }
}

QTEST_MAIN(TestCatalogTab)
#include "test_catalog_tab.moc"
