// The price archive tab against the fake shell: groups, selection across refreshes, the selected
// group's figures, chart and records, its row buttons and the search delay.
#include "merchant/money.h"
#include "pricelens/price_history_tab.h"
#include "testsupport/fake_app.h"
#include "testsupport/named.h"
#include "view_helpers.h"
#include "widgets/widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace pricelens_test;

namespace {

// Compared whole with lbl_detail, so any change to the tab's wording must be made here too. The
// tab shows this same text whether the archive is empty or its records are only hidden by a filter
// or search.
const QString EMPTY_TEXT =
    u"Henüz kayıtlı fiyat geçmişi yok. Satış yaptıkça otomatik arşivlenir veya üstten eski ayları ekleyebilirsin."_s;

// Source of record ids for ph(). init() sets it back to 1, so the first record built in a test
// body has id 1. Qt Test runs a _data slot before init(), so records built there take their ids
// from the count left by the test before and may share ids with records of the body.
qint64 g_next_id = 1;

// Builds one sale record with every field filled; name and level decide its group. The net profit
// is a fixed figure, not worked out from the two prices, so a test that overrides the prices and
// cares about profit must override net_profit_unit_coins as well.
QVariantMap ph(const QString& name, const QString& level, const QVariantMap& extra = {}) {
    QVariantMap r{{u"id"_s, g_next_id++},
                  {u"item_name"_s, name},
                  {u"upgrade_level"_s, level},
                  {u"category"_s, u"Silah"_s},
                  {u"server_name"_s, u"Atlas"_s},
                  {u"sold_at"_s, u"2024-03-01 10:00:00"_s},
                  {u"qty"_s, 1},
                  {u"buy_unit_coins"_s, 1'000'000},
                  {u"sell_unit_coins"_s, 1'500'000},
                  {u"net_profit_unit_coins"_s, 455'000}};
    // insert() replaces a value already under the key, so extra wins over the defaults. An
    // override of QVariant() leaves the key present with a null value; a field that should be
    // missing has to be removed by the caller afterwards.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

QStringList list_texts(const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

// Gives the record id behind each table row, in row order, by looking up the text of column 6 in
// the archive. Result index and row number agree only while every note matches exactly one record:
// a shared note adds several ids and an unknown one adds none, so the caller checks the size
// first.
QList<qint64> table_ids(const pricelens::PriceHistoryTab& tab, const QVariantList& archive) {
    // Rows are told apart by their note, which the fixtures make unique.
    QList<qint64> out;
    for (int r = 0; r < rows_of(testsupport::named<widgets::RecordsView>(&tab, "table")); ++r) {
        const QString note = text_at(testsupport::named<widgets::RecordsView>(&tab, "table"), r, 6);
        for (const QVariant& v : archive)
            if (v.toMap().value(u"notes"_s).toString() == note) out << v.toMap().value(u"id"_s).toLongLong();
    }
    return out;
}

// What a tab shows of the selected group: the detail line, the chart and every cell's text and
// colour.
QStringList shown(const pricelens::PriceHistoryTab& tab) {
    // Everything goes into one flat list, so two tabs compare equal only if the number and order
    // of chart points and rows match too. The group list on the left is not included and has to be
    // compared separately.
    QStringList out{tab.selected_key(), testsupport::named<QLabel>(&tab, "lbl_detail")->text()};
    for (const widgets::PricePoint& p :
         testsupport::named<widgets::PriceHistoryChartWidget>(&tab, "chart")->points())
        out << p.date + u' ' + QString::number(p.buy) + u' ' + QString::number(p.sell);
    for (int r = 0; r < rows_of(testsupport::named<widgets::RecordsView>(&tab, "table")); ++r)
        for (int c = 0; c < 7; ++c)
            out << text_at(testsupport::named<widgets::RecordsView>(&tab, "table"), r, c) + u' ' +
                       fg_at(testsupport::named<widgets::RecordsView>(&tab, "table"), r, c);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each one and around
// each row of a data-driven one. A slot named like a test plus _data supplies that test's rows.
// Every run therefore starts with a new shell and a new tab.
class TestPriceHistoryTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void groups_largest_first_and_selection_kept();
    void emptied_history_clears_every_part_of_the_detail_data();
    void emptied_history_clears_every_part_of_the_detail();
    void selected_group_figures_chart_and_rows();
    void row_buttons_act_on_their_own_record();
    void a_change_shows_what_a_fresh_tab_shows_data();
    void a_change_shows_what_a_fresh_tab_shows();
    void a_failing_shell_operation_is_reported();
    void selecting_a_group_clears_a_hiding_search_without_a_second_refresh_data();
    void selecting_a_group_clears_a_hiding_search_without_a_second_refresh();
    void typing_refreshes_once_after_the_pause();
    void unreadable_fields_read_as_defaults();
    void record_texts_are_plain_text();
    void add_button_opens_the_archive_form();

private:
    // Only writes the shell's state; the tab shows it after the next refresh(). The settings map
    // is replaced as a whole with the unit M, so a test that wants another unit must set it after
    // this call.
    void set_archive(const QVariantList& archive) {
        app->state[u"price_history"_s] = archive;
        app->state[u"settings"_s] = QVariantMap{{u"display_unit"_s, u"M"_s}};
    }
    // Declared before tab because the tab is built on a raw pointer to it: members are destroyed
    // in reverse order, so the shell outlives the tab.
    std::unique_ptr<testsupport::FakeApp> app;
    std::unique_ptr<pricelens::PriceHistoryTab> tab;
};

// The tab is built before a test fills the state, which is why the tests call refresh() after
// setting the archive. Waiting for the exposed window matters to the tests that click or scroll.
// If the wait fails, Qt Test skips the test body.
void TestPriceHistoryTab::init() {
    g_next_id = 1;
    app = std::make_unique<testsupport::FakeApp>();
    tab = std::make_unique<pricelens::PriceHistoryTab>(app.get());
    tab->resize(1200, 700);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
}

// Same order as the members' own destruction: the tab goes first, while the shell it points to
// still exists.
void TestPriceHistoryTab::cleanup() {
    tab.reset();
    app.reset();
}

void TestPriceHistoryTab::groups_largest_first_and_selection_kept() {
    // Group sizes are Kılıç 3, Zırh 2 and Kalkan 1, yet Kalkan comes first in the archive. The
    // expected list is thus the reverse of the order of first appearance, and only sorting by size
    // can produce it.
    QVariantList archive{ph(u"Kalkan"_s, u"+7"_s), ph(u"Kılıç"_s, u"+8"_s), ph(u"Zırh"_s, u"+1"_s),
                         ph(u"Kılıç"_s, u"+8"_s),  ph(u"Zırh"_s, u"+1"_s),  ph(u"Kılıç"_s, u"+8"_s)};
    set_archive(archive);
    tab->refresh();
    QCOMPARE(list_texts(testsupport::named<QListWidget>(tab.get(), "lst_items")),
             (QStringList{u"+8 Kılıç  (3)"_s, u"+1 Zırh  (2)"_s, u"+7 Kalkan  (1)"_s}));
    // A key is written name||level, while the list text puts the level first. With nothing
    // selected before, the refresh picks the first row.
    QCOMPARE(tab->selected_key(), u"Kılıç||+8"_s);
    QCOMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->currentRow(), 0);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 3);
    QCOMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->item(2)->data(Qt::UserRole).toString(),
             u"Kalkan||+7"_s);
    QVERIFY(!testsupport::named<QListWidget>(tab.get(), "lst_items")->item(2)->icon().isNull());

    // A click selects the group and renders it.
    testsupport::named<QListWidget>(tab.get(), "lst_items")->setCurrentRow(2);
    // No refresh() or event loop turn lies between the row change and these checks, so the tab
    // must react to the list's current row directly.
    QCOMPARE(tab->selected_key(), u"Kalkan||+7"_s);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 1);

    // The group grows to the top: it stays selected, at its new row, with its new records.
    for (int i = 0; i < 3; ++i)
        archive.prepend(ph(u"Kalkan"_s, u"+7"_s));
    // Kalkan now has 1 + 3 = 4 records against 3 for Kılıç and 2 for Zırh, so its group moves from
    // row 2 to row 0. A selection kept by row number would end up on Zırh.
    set_archive(archive);
    tab->refresh();
    QCOMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->item(0)->text(), u"+7 Kalkan  (4)"_s);
    QCOMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->currentRow(), 0);
    QCOMPARE(tab->selected_key(), u"Kalkan||+7"_s);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 4);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_detail")->text().startsWith(u"+7 Kalkan (4 Kayıt)"_s));

    testsupport::named<QListWidget>(tab.get(), "lst_items")->setCurrentRow(2);
    QCOMPARE(tab->selected_key(), u"Zırh||+1"_s);
    // Nothing has changed in the state, so this refresh must leave the user's choice alone and not
    // fall back to the first row.
    tab->refresh();
    QCOMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->currentRow(), 2);
    QCOMPARE(tab->selected_key(), u"Zırh||+1"_s);

    // Hidden by the server filter: the first listed group takes its place and is not remembered.
    archive.append(ph(u"Yay"_s, u"+2"_s, {{u"server_name"_s, u"Zero"_s}}));
    // Yay is the only group with a record on Zero. The selected Zırh has records on Atlas alone
    // and drops out of the list under that filter.
    set_archive(archive);
    app->server_filter = u"Zero"_s;
    tab->refresh();
    QCOMPARE(tab->selected_key(), u"Yay||+2"_s);
    // Lifting the filter does not bring Zırh back. Yay has become the selection in its own right
    // and stays so, although with one record it is now the smallest of the four groups (4, 3, 2,
    // 1).
    app->server_filter = u"ALL"_s;
    tab->refresh();
    QCOMPARE(tab->selected_key(), u"Yay||+2"_s);
    QCOMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->currentItem()->text(),
             u"+2 Yay  (1)"_s);
}

void TestPriceHistoryTab::emptied_history_clears_every_part_of_the_detail_data() {
    QTest::addColumn<QVariantList>("archive");
    QTest::addColumn<QString>("server_filter");
    QTest::addColumn<QString>("search");
    QTest::newRow("empty archive") << QVariantList{} << u"ALL"_s << u""_s;
    // The second record has no server_name at all. It must be hidden by a filter on one server
    // just like the record from Atlas.
    QTest::newRow("all hidden by the server filter")
        << QVariantList{ph(u"Kalkan"_s, u"+7"_s), QVariantMap{{u"id"_s, 99}, {u"item_name"_s, u"Yay"_s}}}
        << u"Zero"_s << u""_s;
    QTest::newRow("all hidden by the search")
        << QVariantList{ph(u"Kalkan"_s, u"+7"_s)} << u"ALL"_s << u"yay"_s;
}

void TestPriceHistoryTab::emptied_history_clears_every_part_of_the_detail() {
    QFETCH(QVariantList, archive);
    QFETCH(QString, server_filter);
    QFETCH(QString, search);
    // A group shown first, so that every part of the empty state must be cleared.
    set_archive({ph(u"Önce"_s, u"+1"_s)});
    tab->refresh();
    // Makes sure there is something to clear; without a filled table first, the checks below would
    // also pass on a tab that had not cleared anything.
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 1);

    set_archive(archive);
    app->server_filter = server_filter;
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(search);
    // Changing the text starts the delayed refresh. Stopping it leaves the explicit refresh()
    // below as the only one, so the result does not depend on timing.
    testsupport::named<QTimer>(tab.get(), "_search_timer")->stop();
    tab->refresh();
    QCOMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->count(), 0);
    QCOMPARE(tab->selected_key(), QString());
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_detail")->text(), EMPTY_TEXT);
    QVERIFY(testsupport::named<widgets::PriceHistoryChartWidget>(tab.get(), "chart")->points().isEmpty());
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 0);
}

// Four records share the key made of the name and an empty level, though one was sold on another
// server: the server is not part of the key. Their notes a to d identify them in the checks.
// Lowest purchase (5, record a) and highest sale (12, record b) come from different records.
void TestPriceHistoryTab::selected_group_figures_chart_and_rows() {
    const QVariantList archive{
        ph(u"Kılıç"_s, u""_s,
           {{u"sold_at"_s, u"2024-02-10 08:30:45"_s},
            {u"buy_unit_coins"_s, 5},
            {u"sell_unit_coins"_s, 9},
            {u"notes"_s, u"a"_s},
            {u"net_profit_unit_coins"_s, QVariant()},
            {u"qty"_s, 4}}),
        ph(u"Kılıç"_s, u""_s,
           {{u"sold_at"_s, u"2024-01-05"_s},
            {u"buy_unit_coins"_s, 6},
            {u"sell_unit_coins"_s, 12},
            {u"notes"_s, u"b"_s},
            {u"net_profit_unit_coins"_s, -3},
            {u"server_name"_s, u"Zero"_s}}),
        ph(u"Kılıç"_s, u""_s,
           {{u"sold_at"_s, u"2024-02-10 08:30:45"_s},
            {u"buy_unit_coins"_s, 8},
            {u"sell_unit_coins"_s, 10},
            {u"notes"_s, u"c"_s},
            {u"net_profit_unit_coins"_s, 0}}),
        ph(u"Kılıç"_s, u""_s, {{u"buy_unit_coins"_s, 7}, {u"sell_unit_coins"_s, 7}, {u"notes"_s, u"d"_s}}),
    };
    // ph() fills sold_at and qty on every record, so they are taken out of a copy of record d,
    // which then goes back to the end. This covers a missing key, whereas record a covers a key
    // that is present with a null profit.
    QVariantList with_undated = archive;
    QVariantMap undated = with_undated.takeLast().toMap();
    undated.remove(u"sold_at"_s);
    undated.remove(u"qty"_s);
    with_undated.append(undated);
    set_archive(with_undated);
    // Has to follow set_archive(), which has just written the unit M into the settings.
    app->state[u"settings"_s] = QVariantMap{{u"display_unit"_s, u"COIN"_s}};
    tab->refresh();

    // Averages of 26/4 and 38/4, truncated; the level is empty, so the line starts with a blank.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_detail")->text(),
             u" Kılıç (4 Kayıt) — Ort. Alış: "_s + merchant::format_money(6, u"COIN"_s) +
                 u" | Ort. Satış: "_s + merchant::format_money(9, u"COIN"_s) + u" | En Düşük Alış: "_s +
                 merchant::format_money(5, u"COIN"_s) + u" | En Yüksek Satış: "_s +
                 merchant::format_money(12, u"COIN"_s));

    // Chart: oldest first by the date text, the undated record first; equal dates keep their order.
    const QList<widgets::PricePoint> pts =
        testsupport::named<widgets::PriceHistoryChartWidget>(tab.get(), "chart")->points();
    QCOMPARE(pts.size(), 4);
    QCOMPARE(pts[0].date, u""_s);
    QCOMPARE(pts[1].date, u"2024-01-05"_s);
    // The chart keeps the day only: 2024-02-10 08:30:45 becomes 2024-02-10.
    QCOMPARE(pts[2].date, u"2024-02-10"_s);
    // The purchase prices identify the records: d (7, undated), b (6, January), then a (5) and c
    // (8), which share the same second and so stay in archive order.
    QCOMPARE((QList<qint64>{pts[0].buy, pts[1].buy, pts[2].buy, pts[3].buy}), (QList<qint64>{7, 6, 5, 8}));
    QCOMPARE(pts[1].sell, qint64(12));

    // Table: newest first, equal dates keep their group order, the undated record last.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 6),
             (QStringList{u"a"_s, u"c"_s, u"b"_s, u"d"_s}));
    // Times are cut to the minute, so 08:30:45 reads 08:30. A bare date stays as it is and a
    // missing one gives an empty cell.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"2024-02-10 08:30"_s, u"2024-02-10 08:30"_s, u"2024-01-05"_s, u""_s}));
    // Record a carries 4, while c and b have the 1 from ph(). Record d has no qty and reads as 1
    // too, not as 0.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2),
             (QStringList{u"4"_s, u"1"_s, u"1"_s, u"1"_s}));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 1), u"Zero"_s);
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 1),
             color_of(u"text_secondary"_s));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 3),
             merchant::format_money(5, u"COIN"_s));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 4),
             color_of(u"gold_bright"_s));
    QCOMPARE(align_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 3),
             Qt::AlignRight | Qt::AlignVCenter);
    // Qt::AlignCenter is a plain enum value and QCOMPARE needs both sides to have one type, hence
    // the conversion; the combined flags above already are a Qt::Alignment.
    QCOMPARE(align_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 0),
             Qt::Alignment(Qt::AlignCenter));
    // Net unit profit: none reads 0 in the profit colour, a negative one in the loss colour.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 5),
             merchant::format_money(0, u"COIN"_s, true));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 5),
             color_of(u"profit"_s));
    // Row 1 is record c with a profit of exactly 0: only amounts below zero take the loss colour.
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 5),
             color_of(u"profit"_s));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 5),
             merchant::format_money(-3, u"COIN"_s, true));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 5), color_of(u"loss"_s));
    QVERIFY(bold_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 5));
    QCOMPARE(action_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"✏️"_s, u"🗑️"_s}));
}

void TestPriceHistoryTab::row_buttons_act_on_their_own_record() {
    // Days run from 01 to 28 and start again at i = 28, so days 01 to 12 occur twice and the
    // newest-first table differs from the archive order. The zero padding makes the text order
    // equal the date order. Row 2 holds n25 (day 26, id 26), and row 37 holds n29 (the second
    // record of day 02, id 30).
    QVariantList archive;
    for (int i = 0; i < 40; ++i)
        archive << ph(u"Kalkan"_s, u"+7"_s,
                      {{u"sold_at"_s, u"2024-01-%1"_s.arg(i % 28 + 1, 2, 10, QChar(u'0'))},
                       {u"notes"_s, u"n%1"_s.arg(i)}});
    set_archive(archive);
    tab->refresh();
    const QList<qint64> ids = table_ids(*tab, archive);
    // Shows that each row's note was found once, which the use of ids[37] and ids[2] as row
    // lookups relies on.
    QCOMPARE(ids.size(), 40);

    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 37, u"✏️"_s));
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, u"🗑️"_s));
    const auto edits = app->calls_of(u"open_edit_price_history"_s);
    const auto dels = app->calls_of(u"delete_price_history"_s);
    QCOMPARE(edits.size(), 1);
    // Editing hands over the whole record, whereas deleting passes just the id. The row numbers
    // differ so that a button bound to the wrong row shows up as a wrong id.
    QCOMPARE(edits[0].args[0].toMap().value(u"id"_s).toLongLong(), ids[37]);
    QCOMPARE(edits[0].args[0].toMap().value(u"notes"_s).toString(),
             text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 37, 6));
    QCOMPARE(dels.size(), 1);
    QCOMPARE(dels[0].args[0].toLongLong(), ids[2]);

    // Another order after a refresh: the same row now holds another record, and so does its button.
    std::reverse(archive.begin(), archive.end());
    // With one date for all, the table order comes from the reversed archive alone, so row 0
    // changes from n27 (id 28) to n39 (id 40). toMap() returns a copy, which is why the changed
    // map has to be stored back.
    for (QVariant& v : archive) {
        QVariantMap r = v.toMap();
        r[u"sold_at"_s] = u"2024-02-01"_s;
        v = r;
    }
    set_archive(archive);
    tab->refresh();
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, u"🗑️"_s));
    // last() is needed because the call list still holds the deletion of row 2 from before.
    QCOMPARE(app->calls_of(u"delete_price_history"_s).last().args[0].toLongLong(),
             archive.first().toMap().value(u"id"_s).toLongLong());
}

void TestPriceHistoryTab::a_change_shows_what_a_fresh_tab_shows_data() {
    // The number selects the case in the test's switch. Values 0 to 3 also mean that records
    // changed while the group stayed selected, and only for those is the scroll position checked,
    // so a new row must be numbered with that in mind.
    QTest::addColumn<int>("change");
    QTest::newRow("a record booked into the shown group") << 0;
    QTest::newRow("the newest record deleted") << 1;
    QTest::newRow("a record of the shown group edited") << 2;
    QTest::newRow("a record of another group booked") << 3;
    QTest::newRow("another theme") << 4;
    QTest::newRow("another display unit") << 5;
    QTest::newRow("a search, then none") << 6;
}

void TestPriceHistoryTab::a_change_shows_what_a_fresh_tab_shows() {
    QFETCH(int, change);
    // Every tenth record goes to Yay, giving 270 Kalkan and 30 Yay. Dates fall by one day per
    // record over months of 28 days: i = 0 is 2024-12-28, i = 28 is 2024-11-28 and i = 299 is
    // 2024-02-09. The archive is thus newest first with no equal dates, and profits cycle through
    // -1, 0 and 1 so that both colours occur.
    QVariantList archive;
    for (int i = 0; i < 300; ++i)
        archive << ph(i % 10 ? u"Kalkan"_s : u"Yay"_s, u"+7"_s,
                      {{u"sold_at"_s, u"2024-%1-%2 10:00:00"_s.arg(12 - i / 28 % 12, 2, 10, QChar(u'0'))
                                          .arg(28 - i % 28, 2, 10, QChar(u'0'))},
                       {u"buy_unit_coins"_s, 1000 + i},
                       {u"net_profit_unit_coins"_s, i % 3 - 1},
                       {u"notes"_s, u"n%1"_s.arg(i)}});
    set_archive(archive);
    tab->refresh();
    QCOMPARE(tab->selected_key(), u"Kalkan||+7"_s);
    // The scroll range is filled in once the layout has run, so the macro keeps the event loop
    // going until there is one.
    QTRY_VERIFY(testsupport::named<widgets::RecordsView>(tab.get(), "table")->verticalScrollBar()->maximum() >
                0); // laid out
    testsupport::named<widgets::RecordsView>(tab.get(), "table")
        ->verticalScrollBar()
        ->setValue(
            testsupport::named<widgets::RecordsView>(tab.get(), "table")->verticalScrollBar()->maximum() / 2);
    const int scrolled =
        testsupport::named<widgets::RecordsView>(tab.get(), "table")->verticalScrollBar()->value();
    // The middle position must differ from 0, or a table thrown back to the top would still pass
    // the last check.
    QVERIFY(scrolled > 0);

    // As the data client changes the state: the records it does not touch stay the very same.
    QVariantList after = app->state[u"price_history"_s].toList();
    switch (change) {
    case 0:
        // Its date equals that of n181, so the record belongs inside the sorted table, not at its
        // top: 162 Kalkan records are newer, which puts it at row 162.
        after.prepend(
            ph(u"Kalkan"_s, u"+7"_s, {{u"sold_at"_s, u"2024-06-15 10:00:00"_s}, {u"notes"_s, u"yeni"_s}}));
        break;
    case 1:
        // Record 0 belongs to Yay (0 % 10 is 0), so the group list changes from 30 to 29 for Yay
        // while the shown Kalkan table keeps its 270 rows.
        after.removeFirst();
        break;
    case 2: {
        // Index 7 is a Kalkan record and thus in the shown table. The edit changes the sale price
        // and note but not the date, so the row keeps its place while its cells, its chart point
        // and the averages must follow.
        QVariantMap r = after.at(7).toMap();
        r[u"sell_unit_coins"_s] = 99;
        r[u"notes"_s] = u"düzeltildi"_s;
        after[7] = r;
        break;
    }
    case 3:
        // Only the other group's count changes, from 30 to 31; the shown table must stay as it
        // was.
        after.prepend(ph(u"Yay"_s, u"+7"_s, {{u"notes"_s, u"yeni yay"_s}}));
        break;
    case 4:
        app->current_theme = u"sepia_night"_s;
        break;
    case 5:
        app->state[u"settings"_s] = QVariantMap{{u"display_unit"_s, u"GB"_s}};
        break;
    case 6:
        testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(u"yay"_s);
        // The search hides Kalkan, so Yay takes over the selection. The wait covers the search
        // delay, and so does the one for both groups to return after clearing. Yay is still
        // selected then.
        QTRY_COMPARE(tab->selected_key(), u"Yay||+7"_s);
        testsupport::named<QLineEdit>(tab.get(), "edt_search")->clear();
        QTRY_COMPARE(testsupport::named<QListWidget>(tab.get(), "lst_items")->count(), 2);
        break;
    default:
        break;
    }
    app->state[u"price_history"_s] = after;
    tab->refresh();

    // The reference: this tab has no earlier content to update, so whatever it shows is derived
    // from the current state alone. A leftover in the updated tab appears as a difference.
    pricelens::PriceHistoryTab fresh(app.get());
    fresh.resize(tab->size());
    fresh.show();
    // Left to itself the new tab would take the first group, while after the search change the old
    // one shows Yay. select_item_key() also does the refresh, so none is called for the new tab.
    const auto [name, level] = pricelens::split_key(tab->selected_key());
    fresh.select_item_key(name, level);
    QCOMPARE(shown(*tab), shown(fresh));
    QCOMPARE(list_texts(testsupport::named<QListWidget>(tab.get(), "lst_items")),
             list_texts(testsupport::named<QListWidget>(&fresh, "lst_items")));
    // Records booked or deleted in place leave the table where the user scrolled it.
    if (change <= 3)
        QCOMPARE(testsupport::named<widgets::RecordsView>(tab.get(), "table")->verticalScrollBar()->value(),
                 scrolled);
}

void TestPriceHistoryTab::a_failing_shell_operation_is_reported() {
    // A shell whose operations throw: the click must not carry it out of the event handler.
    struct Throwing : testsupport::FakeApp {
        // Only the delete and add operations fail; report_error stays that of the base class,
        // whose recorded calls the test reads at the end.
        void delete_record(merchant::Kind, qint64, const QString&) override {
            throw std::runtime_error("silinemedi");
        }
        void open_add(merchant::Kind, const QVariantMap&) override {
            throw std::runtime_error("form açılamadı");
        }
    } shell;
    shell.state[u"price_history"_s] = QVariantList{ph(u"Kalkan"_s, u"+7"_s)};
    // The fixture's tab is bound to the plain shell, so a page of its own is needed. It is
    // declared after the shell and hence destroyed before it.
    pricelens::PriceHistoryTab page(&shell);
    page.resize(1000, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.refresh();
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(&page, "table"), 0, u"🗑️"_s));
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == u"+ Eski Aylardan Fiyat Hatırası Ekle"_s) QTest::mouseClick(b, Qt::LeftButton);
    const auto reports = shell.calls_of(u"report_error"_s);
    // One report for each click, in click order. The exception's own text must arrive as the
    // second argument.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[0].args[1].toString(), u"silinemedi"_s);
    QCOMPARE(reports[1].args[1].toString(), u"form açılamadı"_s);
}

void TestPriceHistoryTab::selecting_a_group_clears_a_hiding_search_without_a_second_refresh_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("selected");
    QTest::newRow("a listed group, empty search") << u""_s << u"Zırh"_s << u"+1"_s << u"Zırh||+1"_s;
    QTest::newRow("a listed group hidden by the search")
        << u"kalkan"_s << u"Zırh"_s << u"+1"_s << u"Zırh||+1"_s;
    QTest::newRow("a search of blanks is cleared too") << u"   "_s << u"Zırh"_s << u"+1"_s << u"Zırh||+1"_s;
    // Before the call the search lists Zırh alone. Getting Kalkan, the larger group with two
    // records, shows that the search was cleared and the full list rebuilt even though the wanted
    // item does not exist.
    QTest::newRow("an item without a group selects the first row")
        << u"zırh"_s << u"Yok"_s << u"+9"_s << u"Kalkan||+7"_s;
    // The search ignores case but the key does not, so zırh does not find the group Zırh and the
    // first row is taken.
    QTest::newRow("keys compare exactly") << u""_s << u"zırh"_s << u"+1"_s << u"Kalkan||+7"_s;
}

void TestPriceHistoryTab::selecting_a_group_clears_a_hiding_search_without_a_second_refresh() {
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(QString, level);
    QFETCH(QString, selected);
    set_archive({ph(u"Kalkan"_s, u"+7"_s), ph(u"Kalkan"_s, u"+7"_s), ph(u"Zırh"_s, u"+1"_s)});
    tab->refresh();
    QSignalSpy edits(testsupport::named<QLineEdit>(tab.get(), "edt_search"), &QLineEdit::textChanged);
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(typed); // typing leaves a refresh pending
    // Is 0 for the row with an empty search, since setting the same text emits nothing, and 1 for
    // the others.
    const int typed_signals = static_cast<int>(edits.size());
    // The tab asks the shell for the server filter once per refresh, so this counter stands for
    // the number of refreshes.
    const int before = app->server_filter_calls;

    tab->select_item_key(name, level);
    QCOMPARE(testsupport::named<QLineEdit>(tab.get(), "edt_search")->text(), QString());
    QCOMPARE(edits.size(), typed_signals); // cleared without a signal, or left alone
    // The refresh left pending by the typing must be cancelled, or it would run a second time
    // after the pause.
    QVERIFY(!testsupport::named<QTimer>(tab.get(), "_search_timer")->isActive());
    QCOMPARE(app->server_filter_calls, before + 1);
    QCOMPARE(tab->selected_key(), selected);
    QCOMPARE(
        testsupport::named<QListWidget>(tab.get(), "lst_items")->currentItem()->data(Qt::UserRole).toString(),
        selected);
}

void TestPriceHistoryTab::typing_refreshes_once_after_the_pause() {
    set_archive({ph(u"Kalkan"_s, u"+7"_s), ph(u"Zırh"_s, u"+1"_s)});
    tab->refresh();
    const int before = app->server_filter_calls;
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(u"z"_s);
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(u"zı"_s);
    testsupport::named<QLineEdit>(tab.get(), "edt_search")->setText(u"zır"_s);
    // No events are processed between the three changes, so the timer cannot have fired yet and no
    // refresh may have run directly from the typing.
    QCOMPARE(app->server_filter_calls, before);
    QVERIFY(testsupport::named<QTimer>(tab.get(), "_search_timer")->isActive());
    QCOMPARE(testsupport::named<QTimer>(tab.get(), "_search_timer")->interval(), 90);
    QTRY_VERIFY(!testsupport::named<QTimer>(tab.get(), "_search_timer")->isActive());
    QCOMPARE(app->server_filter_calls, before + 1);
    // The lower-case zır finds Zırh, and the one refresh uses the last text typed.
    QCOMPARE(list_texts(testsupport::named<QListWidget>(tab.get(), "lst_items")),
             QStringList{u"+1 Zırh  (1)"_s});
}

void TestPriceHistoryTab::unreadable_fields_read_as_defaults() {
    // What an old or hand-edited data file may hold: none of it may stop the refresh.
    app->state[u"price_history"_s] = QVariantList{
        u"bir kayıt değil"_s,
        QVariantMap{{u"id"_s, u"yedi"_s},
                    {u"item_name"_s, u"Kalkan"_s},
                    {u"upgrade_level"_s, 7},
                    {u"sold_at"_s, 20240501},
                    {u"qty"_s, u"çok"_s},
                    {u"buy_unit_coins"_s, u"pahalı"_s},
                    {u"sell_unit_coins"_s, QVariantList{1}},
                    {u"net_profit_unit_coins"_s, u"12.9"_s},
                    {u"server_name"_s, u"Atlas"_s},
                    {u"notes"_s, QVariant()}},
        QVariantMap{{u"item_name"_s, u"Kalkan"_s},
                    {u"upgrade_level"_s, 7},
                    {u"buy_unit_coins"_s, 8.9},
                    {u"sell_unit_coins"_s, u"10"_s}},
    };
    // Settings that are not a map must not stop the refresh either; amounts then appear in the
    // unit M, as the checks below expect.
    app->state[u"settings"_s] = u"ayar değil"_s;
    tab->refresh();
    QCOMPARE(app->calls_of(u"report_error"_s).size(), 0);
    // The bare string in the archive is skipped and does not count, leaving two records. The
    // numeric level 7 reads as the text 7, so both fall into one group.
    QCOMPARE(list_texts(testsupport::named<QListWidget>(tab.get(), "lst_items")),
             QStringList{u"7 Kalkan  (2)"_s});
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 2);
    // Unreadable numbers read as their defaults: quantity 1, prices 0; reals are cut to whole coins.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 2), u"1"_s);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 3),
             merchant::format_money(0, u"M"_s));
    // The profit is given as the text 12.9, which is read as a number and cut to 12.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 5),
             merchant::format_money(12, u"M"_s, true));
    // The unreadable price counts as 0 and 8.9 is cut to 8, so the average is (0 + 8) / 2 = 4.
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_detail")
                ->text()
                .contains(u"Ort. Alış: "_s + merchant::format_money(4, u"M"_s)));
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_detail")
                ->text()
                .contains(u"En Yüksek Satış: "_s + merchant::format_money(10, u"M"_s)));
    QVERIFY(click_action(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, u"🗑️"_s));
    QCOMPARE(app->calls_of(u"delete_price_history"_s).value(0).args.value(0).toLongLong(), 0LL);

    // An archive that is not a list at all is treated like an empty one.
    app->state[u"price_history"_s] = QVariantMap{{u"not"_s, u"a list"_s}};
    tab->refresh();
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_detail")->text(), EMPTY_TEXT);
}

void TestPriceHistoryTab::record_texts_are_plain_text() {
    set_archive({ph(u"<b>Kılıç</b>"_s, u"<i>+7</i>"_s)});
    tab->refresh();
    // text() returns the tags unchanged in any format, so the format has to be checked as well: a
    // QLabel left on its automatic format would draw such a name as rich text.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_detail")->textFormat(), Qt::PlainText);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_detail")
                ->text()
                .startsWith(u"<i>+7</i> <b>Kılıç</b> (1 Kayıt)"_s));
}

void TestPriceHistoryTab::add_button_opens_the_archive_form() {
    QPushButton* add = nullptr;
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        if (b->text() == u"+ Eski Aylardan Fiyat Hatırası Ekle"_s) add = b;
    // Stops the test when no button carries the label, before the null pointer reaches the click.
    QVERIFY(add);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(app->calls_of(u"open_add_price_history"_s).size(), 1);
}

// The .moc file included below holds the meta-object code for the test class; it is needed here
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestPriceHistoryTab)
#include "test_price_history_tab.moc"
