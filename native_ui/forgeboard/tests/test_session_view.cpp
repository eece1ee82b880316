// The open session over the real in-process data service: rows and their in-place edits, the
// closing panel's debounced save, the live preview and the finalisation.
#include "fixtures.h"
#include "merchant/money.h"

#include "forgeboard/logic.h"
#include "themes/themes.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace forge_test;
using uikit::MsgKind;

namespace {

// Formats in M whatever the display unit is set to, so tests that switch the unit to GB use
// format_money directly.
QString money(qint64 c, bool profit = false) {
    return merchant::format_money(c, u"M"_s, profit);
}

// A session with items of the given statuses (in bag order), each costing `cost` and, once passed,
// selling for `sell`.
qint64 session_with(Shell& sh, const QStringList& statuses, qint64 cost = 10 * M, qint64 sell = 0,
                    const QVariantMap& extra = QVariantMap()) {
    // The session's defaults are 30 scrolls at 2 M with none left over. A session from here
    // therefore costs 60 M before its items, which explains most totals below.
    const qint64 sid = sh.new_session(u"Açık"_s, extra);
    if (statuses.isEmpty()) {
        // With an empty list there is nothing to add, and the tab is drawn with an empty bag.
        sh.render();
        return sid;
    }
    sh.add_items(sid, u"Raptor"_s, static_cast<int>(statuses.size()), cost);
    const QList<qint64> ids = sh.item_ids(sid);
    // The ids come back in bag order, so status i belongs to row i. Tests rely on this when they
    // address a row by its number.
    for (int i = 0; i < statuses.size(); ++i) {
        QVariantMap patch{{u"status"_s, statuses.at(i)}};
        // The price is written to each item whatever its status; a burned item simply has no use
        // for it.
        if (sell > 0) patch.insert(u"target_sell_coins"_s, sell);
        // New items are already pending, so a pending item without a price needs no write.
        if (statuses.at(i) != u"pending"_s || sell > 0) sh.set_item(sid, ids.at(i), patch);
    }
    sh.render();
    return sid;
}

} // namespace

// Most tests drive the real widgets by object name over a Shell, then compare three things: what
// is shown, which requests went out, and what the service holds afterwards. Tests of records the
// service would not produce use a FakeApp with a hand-written state instead. Row edits and the
// closing panel are saved separately, and finalising has to flush both first.
class TestSessionView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_of_an_active_and_a_completed_session();
    void header_banner_and_escaped_record_texts();
    void row_patch_sends_only_readable_changed_cells_data();
    void row_patch_sends_only_readable_changed_cells();
    void inline_save_sends_only_what_changed();
    void unreadable_amounts_never_overwrite_and_levels_never_empty();
    void failed_row_save_keeps_the_edit_for_the_next_save_point();
    void tab_leaves_a_row_editor_and_saves_it_data();
    void tab_leaves_a_row_editor_and_saves_it();
    void tab_walks_a_row_from_editor_to_editor();
    void status_click_saves_everything_first_then_one_put();
    void sync_state_silently_answers_data();
    void sync_state_silently_answers();
    void closing_panel_debounces_to_one_put();
    void header_setup_follows_the_closing_panel();
    void sidebar_card_follows_every_saved_change();
    void closing_panel_failure_label_and_resend();
    void closing_panel_load_clamps_and_locks();
    void closing_save_at_the_service_limits_keeps_every_other_value_data();
    void closing_save_at_the_service_limits_keeps_every_other_value();
    void closing_values_past_a_maximum_are_refused_not_cut_data();
    void closing_values_past_a_maximum_are_refused_not_cut();
    void refresh_from_elsewhere_keeps_unsaved_panel_values();
    void wheel_over_row_combos_needs_focus();
    void finalize_button_and_summary_follow_what_the_bag_holds_data();
    void finalize_button_and_summary_follow_what_the_bag_holds();
    void preview_cards_and_metric_cells();
    void finalize_gating_and_payload();
    void finalize_stops_when_edits_cannot_be_saved();
    void finalize_stops_at_a_row_showing_a_refused_value_data();
    void finalize_stops_at_a_row_showing_a_refused_value();
    void finalize_burns_pending_through_the_question();
    void finalize_failure_and_success_boxes();
    void success_box_closes_with_escape_and_the_close_button_data();
    void success_box_closes_with_escape_and_the_close_button();
    void finalize_books_what_the_preview_showed_data();
    void finalize_books_what_the_preview_showed();
    void finalize_then_reopen_restores_everything();
    void a_broken_record_is_reported_not_thrown();
};

void TestSessionView::rows_of_an_active_and_a_completed_session() {
    Shell sh;
    // Stock for the fifth row: one piece of this lot is pulled into the bag below.
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 3 * M);
    const qint64 sid = session_with(sh, {u"passed"_s, u"burned"_s, u"skipped"_s, u"pending"_s}, 10 * M, 0,
                                    {{u"default_target_char"_s, QString()}});
    // The burned item gets an extra cost and a note, so that the same row shows the "[+Ek]" mark
    // in its cell and the note in its tooltip.
    sh.set_item(sid, sh.item_ids(sid).at(1), {{u"item_extra_coins"_s, 2 * M}, {u"notes"_s, u"çatlak"_s}});
    choose(sh.tab, u"cmb_bs_stock_pull"_s, lot);
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    // Four added items plus the pulled piece, which goes to the end of the bag.
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->rowCount(), 5);
    QCOMPARE(sh.bag_text(0, 0), u"#1"_s);
    QCOMPARE(sh.bag_text(4, 0), u"#5"_s);
    QCOMPARE(sh.bag_text(0, 1), u"+3 → +7  Raptor"_s);
    QCOMPARE(sh.bag_text(1, 1), u"+3 → +7  Raptor  [+Ek]"_s);
    // A pulled piece takes its level from the lot, hence +7 → +8 here and not the +3 → +7 of the
    // added items.
    QCOMPARE(sh.bag_text(4, 1), u"+7 → +8  Kalkan  [Stoktan]"_s);
    // The tooltip has one blank between level and name where the cell has two, and it carries the
    // note that the cell leaves out.
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->index(1, 1).data(Qt::ToolTipRole).toString(),
             u"+3 → +7 Raptor\nNot: çatlak"_s);
    // Active: editors and buttons; texts only where an item has no editor.
    QVERIFY(sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s));
    // Editors show M: the stored 10'000'000 coins appear as "10".
    QCOMPARE(sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->text(), u"10"_s);
    QVERIFY(sh.bag_editor<QComboBox>(0, 4, u"cb_to"_s));
    QVERIFY(sh.bag_editor<QComboBox>(0, 5, u"cb_ch"_s));
    // Only a passed item has a level and a price to edit; the other outcomes explain themselves
    // with a text in these columns.
    QVERIFY(!testsupport::row_widget(find<QTableView>(sh.tab, u"tbl_bag"_s), 1, 4));
    QCOMPARE(sh.bag_text(1, 4), u"💥 Yandı"_s);
    QCOMPARE(sh.bag_text(2, 5), u"Seans hesabına dahil edilmez"_s);
    QCOMPARE(sh.bag_text(3, 4), u"⏳ Sonuç bekliyor"_s);
    for (const QString& k : {u"passed"_s, u"burned"_s, u"pending"_s, u"skipped"_s})
        QVERIFY(Shell::button(find<QTableView>(sh.tab, u"tbl_bag"_s), 0, 3, k));
    QVERIFY(Shell::button(find<QTableView>(sh.tab, u"tbl_bag"_s), 0, 7, u"delete"_s));
    // The two flags describe which editors a row has: has_passed covers level, price, character
    // and disposition, has_cost the cost field.
    QCOMPARE(part<forgeboard::BagTable>(sh.tab)->row_editors(sh.item_ids(sid).at(0))->has_passed, true);
    QCOMPARE(part<forgeboard::BagTable>(sh.tab)->row_editors(sh.item_ids(sid).at(1))->has_passed, false);
    // The model lists ids in bag order. The row-based lookups in these tests depend on it.
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->ids(), sh.item_ids(sid));

    // Completed: no editor and no button; status labels, costs in the display unit, a lock.
    for (qint64 iid : sh.item_ids(sid).mid(3))
        sh.set_item(sid, iid, {{u"status"_s, u"burned"_s}});
    // The items from the fourth on have just been burned, since a pending item has no result to
    // book. The unit changes to GB so that the texts of the completed rows can be told from
    // amounts in M.
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"display_unit"_s, u"GB"_s}});
    // Finalised directly through the service, not through the button, because only the drawing of
    // a completed session matters here.
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), {{u"sync_char_cash"_s, true}});
    sh.render();
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->rowCount(), 5);
    QVERIFY(!testsupport::row_widget(find<QTableView>(sh.tab, u"tbl_bag"_s), 0, 2));
    QVERIFY(!Shell::button(find<QTableView>(sh.tab, u"tbl_bag"_s), 0, 3, u"passed"_s));
    // Completed rows follow the display unit, unlike the editors of an active row, which work in
    // M.
    QCOMPARE(sh.bag_text(0, 2), merchant::format_money(10 * M, u"GB"_s));
    QCOMPARE(sh.bag_text(0, 3), u"✅ Geçti"_s);
    QCOMPARE(sh.bag_text(2, 3), u"🚫 İptal"_s);
    // A passed item without a price still shows its level and a zero amount.
    QCOMPARE(sh.bag_text(0, 4), u"+7 • "_s + merchant::format_money(0, u"GB"_s));
    QCOMPARE(sh.bag_text(0, 5), u"👤 Genel Stok • Stok / Tezgah"_s);
    QCOMPARE(sh.bag_text(0, 7), u"🔒"_s);
    // row_editors() still answers for a completed row, but says it has no cost editor; nothing can
    // be collected from it.
    QVERIFY(!part<forgeboard::BagTable>(sh.tab)->row_editors(sh.item_ids(sid).at(0))->has_cost);
}

void TestSessionView::header_banner_and_escaped_record_texts() {
    Shell sh;
    sh.app.add_char(u"<i>Ali</i>"_s);
    // Markup in the title, note, item name and character, so each place that draws record texts is
    // tested for what it does with it. The extra material has a quantity but no name.
    const qint64 sid =
        sh.new_session(u"<b>Cuma</b>"_s, {{u"extra_material_name"_s, QString()},
                                          {u"extra_material_qty"_s, 2},
                                          {u"notes"_s, u"<u>not</u>"_s},
                                          {u"cost_allocation_mode"_s, u"split_burn_to_loss"_s}});
    // Five items, because the completed banner lists three and sums up the others.
    sh.add_items(sid, u"<s>Yay</s>"_s, 5, 10 * M);
    for (qint64 iid : sh.item_ids(sid))
        sh.set_item(sid, iid, {{u"status"_s, u"passed"_s}, {u"target_merchant_char"_s, u"<i>Ali</i>"_s}});
    sh.render();
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_badge"_s)->text(), u"🟢 AKTİF SEANS"_s);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_badge"_s)->property("role").toString(), u"gold"_s);
    // Plain-text format makes the label draw the tags literally, so the title goes in unescaped.
    // The banner further down is rich text and has to escape instead.
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_title"_s)->textFormat(), Qt::PlainText);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_title"_s)->text(), u"<b>Cuma</b>  [Atlas]"_s);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_meta"_s)->textFormat(), Qt::PlainText);
    // The unnamed extra material appears as "Materyal", and the empty default character as the
    // general stock.
    QCOMPARE(
        find<QLabel>(sh.tab, u"lbl_sess_meta"_s)->text(),
        u"📜 BUS  •  👤 Vars. Çar: Genel Stok  •  ⚙️ Yananlar Ayrı Zarar Yazılır  •  Ek: "
        u"Materyal x2  •  📝 <u>not</u>"_s);
    // isVisibleTo() asks whether the widget would show if the page did, so the result does not
    // depend on a visible window.
    QVERIFY(!part<forgeboard::CompletedBanner>(sh.tab)->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));
    QVERIFY(part<forgeboard::BagEntry>(sh.tab)->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));

    // After this the entry area and the banner change places: a completed session takes no new
    // items and offers reopening instead.
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), {{u"sync_char_cash"_s, true}});
    sh.render();
    // The first 16 characters are the date and time down to the minute, as the badge shows them.
    const QString done = sh.session(sid).value(u"completed_at"_s).toString().left(16);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_badge"_s)->text(), u"✅ TAMAMLANDI ("_s + done + u')');
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_badge"_s)->property("role").toString(), u"profit"_s);
    QVERIFY(part<forgeboard::CompletedBanner>(sh.tab)->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));
    QVERIFY(
        find<QPushButton>(sh.tab, u"btn_reopen_sess"_s)->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));
    QVERIFY(!part<forgeboard::BagEntry>(sh.tab)->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));
    // The colour is looked up in the active theme, so the check holds with a changed palette too.
    QVERIFY(part<forgeboard::CompletedBanner>(sh.tab)->styleSheet().contains(color(u"profit_bg"_s)));
    const QString info = find<QLabel>(sh.tab, u"lbl_completed_info"_s)->text();
    // Record texts go into the rich text escaped; five passed items show three and the rest.
    QVERIFY(info.contains(u"&lt;s&gt;Yay&lt;/s&gt;"_s));
    QVERIFY(info.contains(u"👤 &lt;i&gt;Ali&lt;/i&gt;"_s));
    // Beside the escaped text above, no raw tag may remain: one unescaped copy elsewhere in the
    // label would be drawn as strike-through.
    QVERIFY(!info.contains(u"<s>"_s));
    // Each listed item ends its bold name with this piece of markup, so counting it counts the
    // items shown.
    QCOMPARE(info.count(u"</b> → "_s), 3);
    QVERIFY(info.contains(u" (+2 item daha)"_s));
    // No leftover was set, so all 30 bought scrolls count as spent.
    QVERIFY(info.contains(u"Harcanan: <b>30/30 BUS</b>"_s));
}

void TestSessionView::row_patch_sends_only_readable_changed_cells_data() {
    // `field` picks the editor value to change, `value` is the text as typed, and `patch` is
    // exactly what may be sent for it. An empty patch means that nothing goes out.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QVariantMap>("patch");
    // The text is compared by value: "10" is the stored 10 M.
    QTest::newRow("cost_unchanged") << u"cost"_s << u"10"_s << QVariantMap();
    // A decimal comma is read like a point: 12,5 M is 12'500'000 coins.
    QTest::newRow("cost_changed") << u"cost"_s << u"12,5"_s
                                  << QVariantMap{{u"base_cost_coins"_s, 12'500'000}};
    // A text that gives no amount must leave the stored one alone; reading it as zero would erase
    // a cost.
    QTest::newRow("cost_unreadable_is_not_sent") << u"cost"_s << u"on iki"_s << QVariantMap();
    QTest::newRow("cost_negative_is_not_sent") << u"cost"_s << u"-3"_s << QVariantMap();
    QTest::newRow("sell_changed") << u"sell"_s << u"40"_s << QVariantMap{{u"target_sell_coins"_s, 40 * M}};
    // An empty price reads as zero, and the item has no stored price, which is zero too. There is
    // no difference to send.
    QTest::newRow("sell_cleared_to_zero") << u"sell"_s << QString() << QVariantMap();
    // A level of blanks counts as not given, so it cannot overwrite the stored "+7".
    QTest::newRow("level_blank_never_sent") << u"level"_s << u"   "_s << QVariantMap();
    QTest::newRow("level_trimmed") << u"level"_s << u" +8 "_s << QVariantMap{{u"to_level"_s, u"+8"_s}};
    // The stored character is null and the choice for general stock is empty. They mean the same,
    // so merely showing the row makes no change.
    QTest::newRow("char_general_matches_missing") << u"char"_s << QString() << QVariantMap();
    QTest::newRow("char_named") << u"char"_s << u"Ali"_s
                                << QVariantMap{{u"target_merchant_char"_s, u"Ali"_s}};
    // An item without a disposition counts as listed, and so does an empty choice.
    QTest::newRow("disposition_without_data_is_list") << u"disp"_s << QString() << QVariantMap();
    QTest::newRow("disposition_sold")
        << u"disp"_s << u"sold_immediately"_s << QVariantMap{{u"sell_disposition"_s, u"sold_immediately"_s}};
}

void TestSessionView::row_patch_sends_only_readable_changed_cells() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QVariantMap, patch);
    // A cached item without disposition and with a null character, as an older store may hold.
    testsupport::FakeApp app;
    const QVariantMap item{{u"id"_s, 5},
                           {u"status"_s, u"passed"_s},
                           {u"item_name"_s, u"Raptor"_s},
                           {u"to_level"_s, u"+7"_s},
                           {u"base_cost_coins"_s, 10 * M},
                           {u"target_merchant_char"_s, QVariant::fromValue(nullptr)}};
    // The state is set by hand, since no service call is involved: the patch is worked out from
    // the cached record and the editor values alone.
    app.state = {{u"settings"_s, QVariantMap()},
                 {u"upgrade_sessions"_s,
                  QVariantList{QVariantMap{
                      {u"id"_s, 3}, {u"status"_s, u"active"_s}, {u"items"_s, QVariantList{item}}}}}};
    forgeboard::UpgradeTab tab(&app);
    tab.refresh();
    // The returned row holds the editor values of item 5. Changing its members stands in for
    // typing, without signals or saving.
    forgeboard::BagRow* row = part<forgeboard::BagTable>(&tab)->row_editors(5);
    QVERIFY(row && row->has_cost && row->has_passed);
    // An untouched row gives no patch even though the record lacks a price and a disposition.
    // Otherwise opening such a session would already count as an edit.
    QVERIFY(part<forgeboard::BagTable>(&tab)->_collect_dirty_row_patch(3, 5).isEmpty());
    if (field == u"cost"_s)
        row->cost_text = value;
    else if (field == u"sell"_s)
        row->sell_text = value;
    else if (field == u"level"_s)
        row->level_text = value;
    else if (field == u"char"_s)
        row->char_data = value;
    else
        row->disp_data = value;
    // The whole map is compared, so an extra key in the patch fails as surely as a wrong value.
    QCOMPARE(part<forgeboard::BagTable>(&tab)->_collect_dirty_row_patch(3, 5), patch);
    // Another session's id, or an item the cache lacks, has nothing pending.
    QVERIFY(part<forgeboard::BagTable>(&tab)->_collect_dirty_row_patch(4, 5).isEmpty());
    QVERIFY(part<forgeboard::BagTable>(&tab)->_collect_dirty_row_patch(3, 6).isEmpty());
}

void TestSessionView::inline_save_sends_only_what_changed() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s, u"pending"_s});
    const QList<qint64> ids = sh.item_ids(sid);
    // The set-up wrote through the same recorded connection; clearing the log here leaves only the
    // writes of the steps below.
    sh.reset_log();
    // Leaving a cost field with the stored amount sends nothing and redraws nothing.
    QVERIFY(part<forgeboard::BagTable>(sh.tab)->_save_bag_item_inline(sid, ids.at(0),
                                                                      {{u"base_cost_coins"_s, 10 * M}}));
    // The call above returned true without a request: a save with nothing to do is a success.
    QVERIFY(sh.rec->writes().isEmpty());
    // Two keys, one of them as stored: only the other goes.
    QVERIFY(part<forgeboard::BagTable>(sh.tab)->_save_bag_item_inline(
        sid, ids.at(0), {{u"base_cost_coins"_s, 10 * M}, {u"to_level"_s, u"+8"_s}}));
    QCOMPARE(sh.rec->writes().size(), 1);
    // The unchanged cost is dropped from the body. Sending it too could overwrite a newer value
    // with the one this tab happens to hold.
    QCOMPARE(body_of(sh.rec->writes().at(0)), (QVariantMap{{u"to_level"_s, u"+8"_s}}));
    // The answer is stored without a re-render; the item cell follows the new level.
    QCOMPARE(sh.item(sid, ids.at(0)).value(u"to_level"_s).toString(), u"+8"_s);
    // Only the item cell is updated, as its text contains the target level.
    QCOMPARE(sh.bag_text(0, 1), u"+3 → +8  Raptor"_s);
    // Both counters are taken before the edit: the first must stay, the second must rise.
    const int renders = sh.app.renders;
    const qint64 version = sh.app.last_synced_version;
    auto* ed = sh.bag_editor<QLineEdit>(1, 2, u"ed_cost"_s);
    // setText() does not emit editingFinished, so the test emits it to stand for leaving the
    // field.
    ed->setText(u"3"_s);
    Q_EMIT ed->editingFinished();
    QCOMPARE(sh.app.renders, renders);
    // The answer's state version is taken over although nothing was rendered; the tab then already
    // counts as up to date with its own write.
    QVERIFY(sh.app.last_synced_version > version);
    QCOMPARE(sh.item(sid, ids.at(1)).value(u"base_cost_coins"_s).toLongLong(), 3 * M);
    // An item that left the cache: nothing is sent, nothing is said.
    uikit::MessageRecorder boxes;
    // An unknown item id makes the call return true as well, so a late signal from a row that is
    // gone ends quietly.
    sh.reset_log();
    QVERIFY(
        part<forgeboard::BagTable>(sh.tab)->_save_bag_item_inline(sid, 99999, {{u"base_cost_coins"_s, M}}));
    QVERIFY(sh.rec->writes().isEmpty());
    QCOMPARE(boxes.boxes.size(), 0);
}

void TestSessionView::unreadable_amounts_never_overwrite_and_levels_never_empty() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s}, 10 * M, 20 * M);
    const qint64 iid = sh.item_ids(sid).at(0);
    // While this recorder lives, message boxes are noted down and can be counted, instead of
    // waiting for a user.
    uikit::MessageRecorder boxes;
    sh.reset_log();
    // The cost card is read before the bad text goes in, to show that the preview does not treat
    // "on" as zero.
    const QString kpi_before = find<widgets::KpiCard>(sh.tab, u"kpi_cost"_s)->lbl_value()->text();
    auto* cost = sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s);
    cost->setText(u"on"_s);
    // The preview keeps the stored cost for a text it cannot read.
    QCOMPARE(find<widgets::KpiCard>(sh.tab, u"kpi_cost"_s)->lbl_value()->text(), kpi_before);
    // Leaving the field reports the problem, but the typed text stays so that the user can correct
    // it.
    Q_EMIT cost->editingFinished();
    QCOMPARE(boxes.last()->title, u"Geçersiz Tutar"_s);
    QCOMPARE(cost->text(), u"on"_s);
    auto* sell = sh.bag_editor<QLineEdit>(0, 4, u"ed_sell"_s);
    sell->setText(u"-5"_s);
    Q_EMIT sell->editingFinished();
    // One warning for the cost and one for the sale price.
    QCOMPARE(boxes.count(MsgKind::Warning), 2);
    auto* level = sh.bag_editor<QComboBox>(0, 4, u"cb_to"_s);
    // A blank level is treated differently from a bad amount: the editor goes back to the stored
    // "+7".
    level->setEditText(u"  "_s);
    Q_EMIT level->lineEdit()->editingFinished();
    QCOMPARE(level->currentText(), u"+7"_s);
    // Nothing was sent, and no save point sends these later.
    QVERIFY(sh.tab->_flush_all_pending_edits());
    QVERIFY(sh.rec->writes().isEmpty());
    // The stored 10 M and 20 M are read from the service's data, not from the editors, which still
    // show the refused texts.
    QCOMPARE(sh.item(sid, iid).value(u"base_cost_coins"_s).toLongLong(), 10 * M);
    QCOMPARE(sh.item(sid, iid).value(u"target_sell_coins"_s).toLongLong(), 20 * M);
}

void TestSessionView::failed_row_save_keeps_the_edit_for_the_next_save_point() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"pending"_s, u"pending"_s});
    const qint64 iid = sh.item_ids(sid).at(0);
    uikit::MessageRecorder boxes;
    // Refusing by method lets reads through and fails each save.
    sh.rec->refuse_when([](const wire::Request& r) { return r.method == u"PUT"_s; });
    auto* cost = sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s);
    cost->setText(u"7"_s);
    Q_EMIT cost->editingFinished();
    QCOMPARE(boxes.last()->title, u"Güncelleme Hatası"_s);
    // The box carries the service's own message.
    QCOMPARE(boxes.last()->text, u"Sunucu reddetti"_s);
    // The edit stays pending after the failure. This is what lets a later save point send it
    // again.
    QVERIFY(sh.tab->has_unsaved_inplace_edits());
    // A refresh started elsewhere draws the row again with the edit still in it.
    sh.render();
    // The editor is fetched again because a render may build new ones; the typed "7" has to
    // survive that and not fall back to the stored 10.
    QCOMPARE(sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->text(), u"7"_s);
    // From here on the service accepts writes again.
    sh.rec->refuse_when(nullptr);
    sh.reset_log();
    QVERIFY(sh.tab->_flush_all_pending_edits());
    // One request: the edited row alone, not its untouched neighbour.
    QCOMPARE(sh.rec->writes().size(), 1);
    QCOMPARE(sh.item(sid, iid).value(u"base_cost_coins"_s).toLongLong(), 7 * M);
    QVERIFY(!sh.tab->has_unsaved_inplace_edits());
}

void TestSessionView::tab_leaves_a_row_editor_and_saves_it_data() {
    // `key` is the stored field that the editor in `column` writes, so one test body serves both
    // the cost and the sale price.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("back"); // Shift+Tab
    // Both directions are tested for both fields, as Tab and Shift+Tab arrive as different keys.
    QTest::newRow("cost, Tab") << 2 << u"ed_cost"_s << u"base_cost_coins"_s << false;
    QTest::newRow("cost, Shift+Tab") << 2 << u"ed_cost"_s << u"base_cost_coins"_s << true;
    QTest::newRow("sale, Tab") << 4 << u"ed_sell"_s << u"target_sell_coins"_s << false;
    QTest::newRow("sale, Shift+Tab") << 4 << u"ed_sell"_s << u"target_sell_coins"_s << true;
}

// "56", Tab, "7" gave "567": Tab stayed in the field. It leaves the field as a click elsewhere does,
// the value is saved, and what is typed next goes elsewhere.
void TestSessionView::tab_leaves_a_row_editor_and_saves_it() {
    QFETCH(int, column);
    QFETCH(QString, editor);
    QFETCH(QString, key);
    QFETCH(bool, back);
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s, u"passed"_s}, 10 * M, 20 * M);
    const qint64 iid = sh.item_ids(sid).at(0);
    // Keyboard focus needs an active window; without the wait the focus checks would depend on the
    // window system's timing.
    sh.tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(sh.tab.get()));
    auto* ed = sh.bag_editor<QLineEdit>(0, column, editor);
    ed->setFocus();
    QTRY_VERIFY(ed->hasFocus());
    // The old amount is selected, so that typing replaces it and does not add to it.
    ed->selectAll();
    QTest::keyClicks(ed, u"56"_s);
    // Cleared after typing: the one write counted below must come from leaving the field.
    sh.reset_log();
    // The key goes to the widget that really has the focus, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab,
                    back ? Qt::ShiftModifier : Qt::NoModifier);
    QVERIFY(!ed->hasFocus());
    // Exactly one save, even though leaving the field may reach the row through more than one
    // signal.
    QCOMPARE(sh.rec->writes_to(u"PUT"_s, u"/items/"_s).size(), 1);
    QCOMPARE(sh.item(sid, iid).value(key).toLongLong(), 56 * M);
    // Typed into whatever has the focus now. If that were still the amount field, it would read
    // "567".
    QTest::keyClicks(QApplication::focusWidget(), u"7"_s);
    QCOMPARE(sh.bag_editor<QLineEdit>(0, column, editor)->text(), u"56"_s);
    QCOMPARE(sh.item(sid, iid).value(key).toLongLong(), 56 * M);
}

// Along a passed row: the cost, the four status buttons (painted, reached through the table),
// the level and the sale, the character and the disposition, then the cells after them; Shift+Tab
// comes back into the last editor of a cell.
void TestSessionView::tab_walks_a_row_from_editor_to_editor() {
    Shell sh;
    session_with(sh, {u"passed"_s}, 10 * M, 20 * M);
    sh.reset_log();
    sh.tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(sh.tab.get()));
    auto* cost = sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s);
    cost->setFocus();
    QTRY_VERIFY(cost->hasFocus());
    // Presses Tab, or Shift+Tab, in the focused widget and returns where the focus landed, so each
    // line below is one step of the walk.
    const auto tab = [](bool back = false) {
        QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
        return QApplication::focusWidget();
    };
    // The status buttons are painted and cannot take the focus themselves; the table takes it,
    // with column 3 as its current cell.
    QCOMPARE(tab(), find<QTableView>(sh.tab, u"tbl_bag"_s));
    QCOMPARE(find<QTableView>(sh.tab, u"tbl_bag"_s)->currentIndex().column(), 3);
    // The first press reached button 0; these three go through buttons 1 to 3 while the focus
    // stays on the table.
    for (int button = 1; button < 4; ++button)
        QCOMPARE(tab(), find<QTableView>(sh.tab, u"tbl_bag"_s));
    // The next press leaves the painted buttons and enters the first real editor of column 4.
    QCOMPARE(tab(), sh.bag_editor<QComboBox>(0, 4, u"cb_to"_s));
    QCOMPARE(tab(), sh.bag_editor<QLineEdit>(0, 4, u"ed_sell"_s));
    QCOMPARE(tab(), sh.bag_editor<QComboBox>(0, 5, u"cb_ch"_s));
    QCOMPARE(tab(), sh.bag_editor<QComboBox>(0, 5, u"cb_disp"_s));
    QCOMPARE(tab(), find<QTableView>(sh.tab, u"tbl_bag"_s));
    // Behind the last editor the walk goes on through cells without editors, starting with column
    // 6.
    QCOMPARE(find<QTableView>(sh.tab, u"tbl_bag"_s)->currentIndex().column(), 6);
    // Going back enters the cell at its end: the disposition and not the character, though both
    // are in column 5.
    QCOMPARE(tab(true), sh.bag_editor<QComboBox>(0, 5, u"cb_disp"_s));
    QCOMPARE(sh.rec->writes().size(), 0); // nothing changed, nothing sent
}

void TestSessionView::status_click_saves_everything_first_then_one_put() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"pending"_s, u"pending"_s, u"pending"_s});
    const QList<qint64> ids = sh.item_ids(sid);
    // Three rows are edited without leaving their fields, so all of them are still unsaved when
    // the button is clicked.
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"1"_s);
    sh.bag_editor<QLineEdit>(1, 2, u"ed_cost"_s)->setText(u"2"_s);
    sh.bag_editor<QLineEdit>(2, 2, u"ed_cost"_s)->setText(u"3"_s);
    // The closing panel becomes dirty too, with its own timer still waiting.
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(40);
    sh.reset_log();
    const int renders = sh.app.renders;
    const quint64 drawn = part<forgeboard::BulkPage>(sh.tab)->render_count();
    QVERIFY(sh.click_bag(1, 3, u"passed"_s));
    // Four writes: the closing panel, row 0, row 2 and the clicked row. The clicked row comes
    // last, so its status change meets a service that already holds the other edits.
    QCOMPARE(sh.rec->writes().size(), 4);
    QCOMPARE(sh.rec->writes().at(0).path, u"/api/upgrade-sessions/%1"_s.arg(sid));
    QCOMPARE(sh.rec->writes().at(1).path, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(ids.at(0)));
    QCOMPARE(sh.rec->writes().at(2).path, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(ids.at(2)));
    QCOMPARE(sh.rec->writes().at(3).path, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(ids.at(1)));
    // The clicked row's own cost travels together with the status. As two requests, a failure
    // between them could leave only one of the values stored.
    QCOMPARE(body_of(sh.rec->writes().at(3)),
             (QVariantMap{{u"base_cost_coins"_s, 2 * M}, {u"status"_s, u"passed"_s}}));
    // Four saves but one redraw: the first three are stored silently, and only the status change
    // rebuilds the page.
    QCOMPARE(sh.app.renders, renders + 1);
    QCOMPARE(part<forgeboard::BulkPage>(sh.tab)->render_count(), drawn + 1);
    QCOMPARE(sh.item(sid, ids.at(1)).value(u"status"_s).toString(), u"passed"_s);
    QCOMPARE(sh.session(sid).value(u"scroll_bought_qty"_s).toInt(), 40);
    // The status the item already has is sent again all the same.
    sh.reset_log();
    // The row was passed already. This differs from the inline saves, where an unchanged value is
    // left out.
    QVERIFY(sh.click_bag(1, 3, u"passed"_s));
    QCOMPARE(sh.rec->writes().size(), 1);
    QCOMPARE(body_of(sh.rec->writes().at(0)), (QVariantMap{{u"status"_s, u"passed"_s}}));
    // A refused status change redraws nothing; the other rows' saves stay.
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"5"_s);
    // Only bodies with a status are refused, so the cost of row 0 can still be saved before the
    // refused request.
    sh.rec->refuse_when([&](const wire::Request& r) { return r.body.toMap().contains(u"status"_s); });
    uikit::MessageRecorder boxes;
    const quint64 before = part<forgeboard::BulkPage>(sh.tab)->render_count();
    QVERIFY(sh.click_bag(2, 3, u"burned"_s));
    QCOMPARE(boxes.last()->title, u"Güncelleme Hatası"_s);
    // After a refusal the page is not drawn again.
    QCOMPARE(part<forgeboard::BulkPage>(sh.tab)->render_count(), before);
    // The save that went ahead of the refused one is kept; a status click is not all or nothing.
    QCOMPARE(sh.item(sid, ids.at(0)).value(u"base_cost_coins"_s).toLongLong(), 5 * M);
}

void TestSessionView::sync_state_silently_answers_data() {
    // `stored` tells whether the answer replaces the cached state, `version` which version is held
    // afterwards. The test starts from version 5.
    QTest::addColumn<QVariantMap>("answer");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<qint64>("version");
    const QVariantMap settings{{u"display_unit"_s, u"M"_s}};
    QTest::newRow("full_answer") << QVariantMap{{u"settings"_s, settings}, {u"state_version"_s, 9}} << true
                                 << qint64(9);
    // A version sent as text is read as a number.
    QTest::newRow("version_text") << QVariantMap{{u"settings"_s, settings}, {u"state_version"_s, u"12"_s}}
                                  << true << qint64(12);
    // Zero, empty and missing versions keep the 5 while the state itself is still taken over.
    QTest::newRow("version_zero_keeps")
        << QVariantMap{{u"settings"_s, settings}, {u"state_version"_s, 0}} << true << qint64(5);
    QTest::newRow("version_empty_keeps")
        << QVariantMap{{u"settings"_s, settings}, {u"state_version"_s, QString()}} << true << qint64(5);
    QTest::newRow("no_version") << QVariantMap{{u"settings"_s, settings}} << true << qint64(5);
    // An answer without settings is not taken for a state: neither its data nor its version 9 is
    // used.
    QTest::newRow("no_settings_ignored") << QVariantMap{{u"state_version"_s, 9}} << false << qint64(5);
}

void TestSessionView::sync_state_silently_answers() {
    QFETCH(QVariantMap, answer);
    QFETCH(bool, stored);
    QFETCH(qint64, version);
    testsupport::FakeApp app;
    // The marker is in none of the answers, so a comparison that succeeds shows the state was
    // replaced and not merged.
    app.state = {{u"settings"_s, QVariantMap()}, {u"marker"_s, 1}};
    app.last_synced_version = 5;
    forgeboard::UpgradeTab tab(&app);
    ctx(&tab)._sync_state_silently(answer);
    QCOMPARE(app.state == answer, stored);
    QCOMPARE(app.last_synced_version, version);
    // Silent means just this: the cache changes without a render.
    QCOMPARE(app.renders, 0);
}

void TestSessionView::closing_panel_debounces_to_one_put() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s});
    QLineEdit* bus = find<QLineEdit>(sh.tab, u"edt_close_bus_m"_s);
    // The stored 2'000'000 coins per scroll, shown in M.
    QCOMPARE(bus->text(), u"2"_s);
    sh.reset_log();
    // Watching the timer itself tells a save by timeout from one made by a flush.
    QSignalSpy fired(find<QTimer>(sh.tab, u"_closing_save_timer"_s), &QTimer::timeout);
    bus->selectAll();
    QTest::keyClicks(bus, u"3.5"_s);
    QCOMPARE(bus->text(), u"3.5"_s);
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"⏳ Kaydediliyor..."_s);
    QVERIFY(find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());
    // Each keystroke starts the 450 ms again. The three keys of "3.5" therefore end in one timeout
    // and not in three saves.
    QCOMPARE(find<QTimer>(sh.tab, u"_closing_save_timer"_s)->interval(), 450);
    QVERIFY(find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isSingleShot());
    // Nothing has been sent so far, although the panel already says it is saving.
    QVERIFY(sh.rec->writes().isEmpty());
    // The preview follows each keystroke before anything is saved.
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_used"_s)->text(),
             u"Harcanan: 30 BUS ("_s + money(105 * M) + u')');
    // The limit of 3 s is only an upper bound; wait() returns as soon as the timer fires.
    QVERIFY(fired.wait(3000));
    QCOMPARE(fired.size(), 1);
    QCOMPARE(sh.rec->writes().size(), 1);
    const QVariantMap patch = body_of(sh.rec->writes().at(0));
    QCOMPARE(sh.rec->writes().at(0).path, u"/api/upgrade-sessions/%1"_s.arg(sid));
    // The panel sends all its eight values, not only the changed one. A value it showed wrongly
    // would therefore be written back with any other change.
    QCOMPARE(patch.size(), 8);
    QCOMPARE(patch.value(u"scroll_unit_coins"_s).toLongLong(), 3'500'000);
    // The bag has no leftover and no extra material, and these are sent as zeros.
    QCOMPARE(patch.value(u"scroll_leftover_qty"_s).toInt(), 0);
    QCOMPARE(patch.value(u"extra_material_leftover_qty"_s).toInt(), 0);
    QCOMPARE(patch.value(u"cost_allocation_mode"_s).toString(), u"absorb_into_passed"_s);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"💾 Kaydedildi"_s);
    // Only after the answer does the panel count as clean; the failure test below shows that it
    // stays dirty otherwise.
    QVERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QCOMPARE(sh.session(sid).value(u"scroll_unit_coins"_s).toLongLong(), 3'500'000);

    // A flush before the timer saves at once and the timer sends nothing later.
    find<widgets::CountBox>(sh.tab, u"spn_close_left"_s)->setValue(5);
    // The leftover of 5 has just been set, so the panel is dirty and the timer is running again.
    sh.reset_log();
    // A flush does not wait for the timer; save points such as a status click or finalising need
    // the values stored now.
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_flush_closing_if_dirty());
    QCOMPARE(sh.rec->writes().size(), 1);
    // A timer left running would send the same values a second time.
    QVERIFY(!find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());
    // A clean panel sends nothing.
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_flush_closing_if_dirty());
    // Still one write: flushing a clean panel succeeds without a request.
    QCOMPARE(sh.rec->writes().size(), 1);
}

// The header's meta line named the stored cost mode and character after both were changed in the
// closing panel: it follows the panel as the user picks, and keeps what was saved.
void TestSessionView::header_setup_follows_the_closing_panel() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    session_with(sh, {u"passed"_s});
    QLabel* meta = find<QLabel>(sh.tab, u"lbl_sess_meta"_s);
    // Start values: no default character, and the costs of burned items carried by the passed
    // ones.
    QVERIFY(meta->text().contains(
        u"👤 Vars. Çar: Genel Stok  •  ⚙️ Toplam Maliyet Geçen İteme Yüklenir"_s));
    // The spy exists before the first change, so the timeout cannot be missed.
    QSignalSpy saved(find<QTimer>(sh.tab, u"_closing_save_timer"_s), &QTimer::timeout);
    choose(sh.tab, u"cmb_close_alloc"_s, u"split_burn_to_loss"_s);
    // The line changes at once, before the timer has saved anything.
    QVERIFY(meta->text().contains(u"⚙️ Yananlar Ayrı Zarar Yazılır"_s));
    choose(sh.tab, u"cmb_close_char"_s, u"Ali"_s);
    // The second pick is shown too, and the checks after the save expect both, so one change does
    // not undo the other.
    QVERIFY(meta->text().contains(u"👤 Vars. Çar: Ali  •  "_s));
    QVERIFY(saved.wait(3000));
    // Once it is clean, the line below comes from values the service has accepted.
    QVERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QVERIFY(meta->text().contains(u"👤 Vars. Çar: Ali  •  ⚙️ Yananlar Ayrı Zarar Yazılır"_s));
    // Drawn again from the stored session: the same line.
    sh.render();
    QVERIFY(meta->text().contains(u"👤 Vars. Çar: Ali  •  ⚙️ Yananlar Ayrı Zarar Yazılır"_s));
}

// The sidebar kept "30/30 BUS • Maliyet: 80 M" after the leftover scrolls were saved, until the
// session was finished: its card follows each saved change, of the closing panel and of a row.
void TestSessionView::sidebar_card_follows_every_saved_change() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"pending"_s, u"pending"_s}); // 2 × 10 M, 30 scrolls at 2 M
    // The index is looked up again on each call: the card is found by session id, so the checks
    // hold if the model changes its rows between two saves.
    auto card = [&] {
        return find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)
            ->index(find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->index_of(sid), 0);
    };
    // Two items at 10 M and 30 scrolls at 2 M make 80 M.
    QVERIFY(card().data().toString().contains(u"30/30 BUS\n   Maliyet: "_s + money(80 * M)));
    const int renders = sh.app.renders;

    // 30 - 6 = 24 scrolls used, which is 48 M; with the items that is 68 M.
    find<widgets::CountBox>(sh.tab, u"spn_close_left"_s)->setValue(6); // saved by the panel's own timer
    // Waits for the panel to become clean, which happens only after the timed save was answered.
    QTRY_VERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QCOMPARE(sh.app.renders, renders); // a silent save: nothing else is rebuilt
    QVERIFY(card().data().toString().contains(u"24/30 BUS\n   Maliyet: "_s + money(68 * M)));
    // The tooltip is part of the same card and has to follow with it.
    QVERIFY(card().data(Qt::ToolTipRole).toString().contains(u"Toplam Maliyet: "_s + money(68 * M)));

    auto* ed = sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s);
    // The first item rises from 10 M to 15 M, and the total from 68 M to 73 M.
    ed->setText(u"15"_s);
    Q_EMIT ed->editingFinished();
    QVERIFY(card().data().toString().contains(u"Maliyet: "_s + money(73 * M)));
    // The card is the shown one still.
    QCOMPARE(find<QTableView>(sh.tab, u"lst_sessions"_s)->currentIndex().row(), card().row());
    // The card is updated in place: a second row for the same session would also pass the text
    // checks.
    QCOMPARE(find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->rowCount(), 1);
}

void TestSessionView::closing_panel_failure_label_and_resend() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s});
    // Reads still work; only the saves fail.
    sh.rec->refuse_when([](const wire::Request& r) { return r.method == u"PUT"_s; });
    uikit::MessageRecorder boxes;
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(50);
    QSignalSpy fired(find<QTimer>(sh.tab, u"_closing_save_timer"_s), &QTimer::timeout);
    // The timer runs out and tries to save; what follows shows how a failed background save is
    // treated.
    QVERIFY(fired.wait(3000));
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"⚠️ Kayıt hatası"_s);
    // Dirty after the failure, so the next save point tries again without the user touching the
    // field.
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QCOMPARE(boxes.boxes.size(), 0); // the label only
    sh.rec->refuse_when(nullptr);
    sh.reset_log();
    // The flush sends the same pending value; the typed 50 is not lost.
    QVERIFY(sh.tab->_flush_all_pending_edits());
    QCOMPARE(sh.rec->writes().size(), 1);
    QCOMPARE(body_of(sh.rec->writes().at(0)).value(u"scroll_bought_qty"_s).toInt(), 50);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"💾 Kaydedildi"_s);
    QCOMPARE(sh.session(sid).value(u"scroll_bought_qty"_s).toInt(), 50);
    // An unreadable scroll price is never sent: it stays pending, the label naming the field.
    find<QLineEdit>(sh.tab, u"edt_close_bus_m"_s)->setText(u"iki"_s);
    sh.reset_log();
    // False here means that something on the panel could not be stored. Callers such as finalising
    // stop on it.
    QVERIFY(!sh.tab->_flush_all_pending_edits());
    QVERIFY(sh.rec->writes().isEmpty());
    // The label names the field, repeats the text and gives an example, as no message box appears
    // for a timed save.
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(),
             u"⚠️ 'BUS (M)' okunamadı: 'iki' (örnek: 12.5 veya 1,5)."_s);
}

void TestSessionView::closing_panel_load_clamps_and_locks() {
    // Stored values the forms never write, as an import may bring them.
    testsupport::FakeApp app;
    // More was left over than bought (15 of 10, and 9 of 4), the cost mode is unknown, the
    // character does not exist, and the scroll price and tax are missing.
    app.state = {{u"settings"_s, QVariantMap()},
                 {u"merchant_chars"_s,
                  QVariantList{QVariantMap{{u"name"_s, u"Ali"_s}, {u"server_name"_s, u"Atlas"_s}}}},
                 {u"upgrade_sessions"_s, QVariantList{QVariantMap{{u"id"_s, 1},
                                                                  {u"status"_s, u"active"_s},
                                                                  {u"scroll_bought_qty"_s, 10},
                                                                  {u"scroll_leftover_qty"_s, 15},
                                                                  {u"extra_material_qty"_s, 4},
                                                                  {u"extra_material_leftover_qty"_s, 9},
                                                                  {u"extra_material_name"_s, u"Trina"_s},
                                                                  {u"cost_allocation_mode"_s, u"garip"_s},
                                                                  {u"default_target_char"_s, u"Eski"_s},
                                                                  {u"items"_s, QVariantList()}}}}};
    forgeboard::UpgradeTab tab(&app);
    tab.refresh();
    // Loading cuts the leftover to the bought count: 15 becomes 10.
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_close_left"_s)->value(), 10);
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_close_left"_s)->maximum(), 10);
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_close_extra_left"_s)->maximum(), 4);
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_close_extra_left"_s)->value(), 4);
    QVERIFY(find<QWidget>(&tab, u"extra_close_widget"_s)->isVisibleTo(find<QWidget>(&tab, u"bulk_page"_s)));
    // The label names the material and how many were bought, which is the largest leftover
    // allowed.
    QCOMPARE(find<QLabel>(&tab, u"lbl_close_extra"_s)->text(), u"Kalan Trina (/4):"_s);
    QCOMPARE(find<widgets::RateBox>(&tab, u"spn_close_tax"_s)->value(), 3.0); // missing tax reads as 3
    QCOMPARE(find<QLineEdit>(&tab, u"edt_close_bus_m"_s)->text(), u"0"_s);
    // An unknown mode shows as the first entry, which is the absorbing one.
    QCOMPARE(find<QComboBox>(&tab, u"cmb_close_alloc"_s)->currentIndex(), 0);
    QCOMPARE(find<QComboBox>(&tab, u"cmb_close_char"_s)->currentData().toString(),
             u"Eski"_s); // kept, though no character has it
    // Correcting values while loading is not an edit. If it counted as one, merely opening the
    // session would start the timer and write to the record.
    QVERIFY(!part<forgeboard::ClosingPanel>(&tab)->_closing_dirty());
    QVERIFY(!find<QTimer>(&tab, u"_closing_save_timer"_s)->isActive());
    // Lowering the bought count below the leftover keeps the leftover, which is refused until one
    // of the two is corrected: typing "40" over "30" passes through 4 and must not cut it.
    find<widgets::CountBox>(&tab, u"spn_close_bought"_s)->setValue(6);
    // The maximum follows the bought count down to 6 at once, while the entered 10 stays visible
    // above it.
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_close_left"_s)->maximum(), 6);
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_close_left"_s)->value(), 10);
    // The conflict is reported with both figures, so the user can decide which of the two is
    // wrong.
    QCOMPARE(part<forgeboard::ClosingPanel>(&tab)->closing_problem(*ctx(&tab)._get_current_session()),
             u"'Kalan BUS' en fazla 6 olabilir (girilen: 10)."_s);
    // With 60 bought the same 10 is valid again, without having been typed anew.
    find<widgets::CountBox>(&tab, u"spn_close_bought"_s)->setValue(60);
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_close_left"_s)->value(), 10);
    QCOMPARE(part<forgeboard::ClosingPanel>(&tab)->closing_problem(*ctx(&tab)._get_current_session()),
             QString());
    // The extra leftover goes out as 4, the value cut at load, and not as the 9 of the record.
    QCOMPARE(part<forgeboard::ClosingPanel>(&tab)
                 ->_build_closing_patch(*ctx(&tab)._get_current_session())
                 .value(u"extra_material_leftover_qty"_s)
                 .toInt(),
             4);

    // Not active: the panel is locked and takes no edit.
    QVariantMap s = app.state.value(u"upgrade_sessions"_s).toList().first().toMap();
    // The same record as completed, so the lock depends on the status alone.
    s.insert(u"status"_s, u"completed"_s);
    app.state.insert(u"upgrade_sessions"_s, QVariantList{s});
    tab.refresh();
    QCOMPARE(find<QLabel>(&tab, u"lbl_close_saved"_s)->text(), u"🔒 Tamamlandı"_s);
    // All seven inputs of the panel are checked; one left enabled could change a session that is
    // already booked.
    for (QWidget* w : QList<QWidget*>{
             find<widgets::CountBox>(&tab, u"spn_close_bought"_s),
             find<widgets::CountBox>(&tab, u"spn_close_left"_s), find<QLineEdit>(&tab, u"edt_close_bus_m"_s),
             find<widgets::CountBox>(&tab, u"spn_close_extra_left"_s),
             find<widgets::RateBox>(&tab, u"spn_close_tax"_s), find<QComboBox>(&tab, u"cmb_close_alloc"_s),
             find<QComboBox>(&tab, u"cmb_close_char"_s)})
        QVERIFY(!w->isEnabled());
    // Called directly, as a late signal would do it. The handler has to look at the status itself
    // and cannot rely on disabled widgets.
    part<forgeboard::ClosingPanel>(&tab)->_on_close_field_edited();
    QVERIFY(!part<forgeboard::ClosingPanel>(&tab)->_closing_dirty());
    QVERIFY(!find<QPushButton>(&tab, u"btn_finalize"_s)->isEnabled());
}

// The closing panel cut 12,000 bought scrolls to 9,999 and a 2.55 % tax to 2.6 %, and the next
// timed save of any change wrote them back. One unrelated change, saved through the service by the
// panel's own timer, leaves every other stored value as it was, the rounded-looking ones included.
void TestSessionView::closing_save_at_the_service_limits_keeps_every_other_value_data() {
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("change"); // the one key the user changes
    // The largest count and the largest amount used for the stored values here; the expected texts
    // and refusals further down use the same limits.
    const qint64 max_count = 1'000'000'000, max_coins = 1'000'000'000'000'000;
    QTest::newRow("large counts, a two-decimal tax, a new cost mode")
        << QVariantMap{{u"scroll_bought_qty"_s, 12'000},    {u"scroll_leftover_qty"_s, 11'500},
                       {u"extra_material_qty"_s, 250'000},  {u"extra_material_leftover_qty"_s, 120'000},
                       {u"scroll_unit_coins"_s, 2'345'678}, {u"tax_rate"_s, 2.55}}
        << u"cost_allocation_mode"_s;
    // The scroll leftover is one below the maximum and the extra leftover equals it, so both sides
    // of the limit are covered.
    QTest::newRow("the service's largest values, a new character")
        << QVariantMap{{u"scroll_bought_qty"_s, max_count},  {u"scroll_leftover_qty"_s, max_count - 1},
                       {u"extra_material_qty"_s, max_count}, {u"extra_material_leftover_qty"_s, max_count},
                       {u"scroll_unit_coins"_s, max_coins},  {u"tax_rate"_s, 99.99}}
        << u"default_target_char"_s;
    // 2.555 has one decimal more than the two-decimal rates above: the value sent must be the
    // stored one, not what the box displays.
    QTest::newRow("a rate finer than shown, a new scroll price")
        << QVariantMap{{u"scroll_bought_qty"_s, 30},        {u"scroll_leftover_qty"_s, 7},
                       {u"extra_material_qty"_s, 4},        {u"extra_material_leftover_qty"_s, 1},
                       {u"scroll_unit_coins"_s, 2'000'000}, {u"tax_rate"_s, 2.555}}
        << u"scroll_unit_coins"_s;
}

void TestSessionView::closing_save_at_the_service_limits_keeps_every_other_value() {
    QFETCH(QVariantMap, stored);
    QFETCH(QString, change);
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    sh.app.add_char(u"Veli"_s);
    // The row's figures are completed with a material name, its price and a character, so the
    // panel shows all its fields.
    QVariantMap setup = stored;
    setup.insert(u"extra_material_name"_s, u"Trina"_s);
    setup.insert(u"extra_material_unit_coins"_s, 15 * M);
    setup.insert(u"default_target_char"_s, u"Ali"_s);
    const qint64 sid = sh.new_session(u"Sınırda"_s, setup);
    // The leftovers are the closing panel's own: the session is opened with none.
    sh.seed(u"PUT"_s, u"/api/upgrade-sessions/%1"_s.arg(sid), stored);
    // A bag row whose amounts the field shows rounded ("1.235", "2.346").
    sh.add_items(sid, u"Raptor"_s, 1, 1'234'567);
    // The price joins a cost of 1'234'567: both are amounts that the editors can only show
    // rounded.
    sh.set_item(sid, sh.item_ids(sid).at(0),
                {{u"status"_s, u"passed"_s}, {u"target_sell_coins"_s, 2'345'678}});
    sh.render();
    const QVariantMap before = sh.session(sid);
    // Checks the set-up first: if the service had changed one of the values, the comparisons below
    // would prove nothing.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        QCOMPARE(before.value(it.key()), it.value());
    // The count is shown with all its digits, not cut at a display limit.
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->edit()->text(),
             QString::number(stored.value(u"scroll_bought_qty"_s).toLongLong()));
    QVERIFY(!find<widgets::RateBox>(sh.tab, u"spn_close_tax"_s)->edit()->text().isEmpty());
    // Showing a value in rounded form must not make the panel dirty.
    QVERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());

    sh.reset_log();
    QSignalSpy fired(find<QTimer>(sh.tab, u"_closing_save_timer"_s), &QTimer::timeout);
    // Becomes the one value expected to differ in the stored session afterwards.
    QVariant changed;
    if (change == u"cost_allocation_mode"_s) {
        find<QComboBox>(sh.tab, u"cmb_close_alloc"_s)->setCurrentIndex(1);
        changed = u"split_burn_to_loss"_s;
    } else if (change == u"default_target_char"_s) {
        choose(sh.tab, u"cmb_close_char"_s, u"Veli"_s);
        changed = u"Veli"_s;
    } else {
        // The price is typed key by key, so this branch also passes through the unfinished texts
        // "3" and "3.".
        find<QLineEdit>(sh.tab, u"edt_close_bus_m"_s)->selectAll();
        QTest::keyClicks(find<QLineEdit>(sh.tab, u"edt_close_bus_m"_s), u"3.5"_s);
        changed = qint64(3'500'000);
    }
    QVERIFY(fired.wait(3000));
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"💾 Kaydedildi"_s);
    QCOMPARE(sh.rec->writes().size(), 1);
    const QVariantMap put = body_of(sh.rec->writes().at(0));
    // The panel sends its untouched values as well. They have to be the stored ones in full
    // precision, for example 2.555 and not a rate read back from the text.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        if (it.key() != change) QCOMPARE(put.value(it.key()), it.value());

    // The complete record from before with one key replaced: any other difference fails, including
    // in fields the panel does not show.
    QVariantMap expected = before;
    expected.insert(change, changed);
    QCOMPARE(sh.session(sid), expected);
    // The rounded row amounts were not touched either: flushing and leaving the field send nothing.
    sh.reset_log();
    // A cost of 1'234'567 shown as "1.235" would read back as 1'235'000. The flush must notice
    // that the text was not edited.
    QVERIFY(sh.tab->_flush_all_pending_edits());
    // Leaving the fields without typing is tested separately, as it takes the inline save and not
    // the flush.
    Q_EMIT sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->editingFinished();
    Q_EMIT sh.bag_editor<QLineEdit>(0, 4, u"ed_sell"_s)->editingFinished();
    QVERIFY(sh.rec->writes().isEmpty());
    QCOMPARE(sh.session(sid), expected);
}

// A box dropped the keystroke that would pass its maximum ("45" as 4 left over, "150" as a 15 %
// tax). What is typed stays as typed; the timed save refuses it, naming the field, and sends
// nothing until it is corrected.
void TestSessionView::closing_values_past_a_maximum_are_refused_not_cut_data() {
    // `typed` is above the maximum, `problem` the message it must cause, and `fixed` a value
    // accepted in the same box afterwards.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("fixed");
    // The session has 30 scrolls, so 45 left over is impossible.
    QTest::newRow("leftover above the bought count")
        << u"spn_close_left"_s << u"45"_s << u"'Kalan BUS' en fazla 30 olabilir (girilen: 45)."_s << u"25"_s;
    QTest::newRow("extra leftover above the extra bought")
        << u"spn_close_extra_left"_s << u"60"_s << u"'Kalan Trina' en fazla 50 olabilir (girilen: 60)."_s
        << u"45"_s;
    QTest::newRow("tax above 100") << u"spn_close_tax"_s << u"150"_s
                                   << u"'Vergi' en fazla 100 olabilir (girilen: 150)."_s << u"15"_s;
    // The limit is grouped with no-break spaces, while the entered number is repeated just as it
    // was typed.
    QTest::newRow("bought above the service's largest count")
        << u"spn_close_bought"_s << u"1000000001"_s
        << u"'Alınan BUS' en fazla 1\u00a0000\u00a0000\u00a0000 olabilir (girilen: 1000000001)."_s
        << u"1000000000"_s;
}

void TestSessionView::closing_values_past_a_maximum_are_refused_not_cut() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, problem);
    QFETCH(QString, fixed);
    Shell sh;
    // Fifty pieces of extra material make its leftover box usable and give the second row its
    // limit.
    const qint64 sid = session_with(sh, {u"passed"_s}, 10 * M, 0,
                                    {{u"extra_material_name"_s, u"Trina"_s}, {u"extra_material_qty"_s, 50}});
    const QVariantMap before = sh.session(sid);
    // Counts and the tax rate use different box classes; searching by the common base finds either
    // by name.
    auto* nb = sh.tab->findChild<widgets::NumberBox*>(box);
    QVERIFY(nb);
    sh.reset_log();
    QSignalSpy fired(find<QTimer>(sh.tab, u"_closing_save_timer"_s), &QTimer::timeout);
    // The four texts that depend on the panel's figures: spent scrolls, total cost, passed items
    // and profit.
    auto preview = [&] {
        return QStringList{find<QLabel>(sh.tab, u"lbl_close_used"_s)->text(),
                           find<widgets::KpiCard>(sh.tab, u"kpi_cost"_s)->lbl_value()->text(),
                           find<widgets::KpiCard>(sh.tab, u"kpi_passed"_s)->lbl_sub()->text(),
                           find<widgets::KpiCard>(sh.tab, u"kpi_profit"_s)->lbl_value()->text()};
    };
    // Taken before typing, while all values are still valid.
    const QStringList shown = preview();
    nb->edit()->selectAll();
    QTest::keyClicks(nb->edit(), typed);
    QVERIFY(nb->edit()->text().startsWith(typed)); // no keystroke dropped
    // The box marks itself as invalid, which warns the user before any save is tried.
    QVERIFY(nb->property("invalid").toBool());
    QCOMPARE(preview(), shown); // the preview shows what could be booked, not the refused value
    // The timer runs for a refused value too; the refusal comes when the save is tried.
    QVERIFY(fired.wait(3000));
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"⚠️ "_s + problem);
    QVERIFY(sh.rec->writes().isEmpty());
    QCOMPARE(sh.session(sid), before);
    // Finalising cannot book it either.
    uikit::MessageRecorder boxes;
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    // The same rule guards the button: finalising has to flush the panel first, and that flush
    // fails.
    QCOMPARE(boxes.last()->title, u"Seans Kapatma Hatası"_s);
    QVERIFY(boxes.last()->text.contains(problem));
    QVERIFY(sh.rec->writes().isEmpty());

    nb->edit()->selectAll();
    QTest::keyClicks(nb->edit(), fixed);
    // The spy has seen one timeout already; wait() returns on the next one, started by the
    // correction.
    QVERIFY(fired.wait(3000));
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"💾 Kaydedildi"_s);
    // One write in the whole test, the corrected one. None of the partly typed numbers was sent on
    // the way.
    QCOMPARE(sh.rec->writes().size(), 1);
    QVERIFY(!nb->property("invalid").toBool());
}

void TestSessionView::refresh_from_elsewhere_keeps_unsaved_panel_values() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s});
    // A change that is waiting for its timer when the refresh arrives.
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(61);
    QVERIFY(find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());
    // Another tab's write re-renders this one before the save ran.
    sh.app.add_char(u"Yeni"_s);
    sh.render();
    // Reloading the panel from the stored session would put back 30.
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->value(), 61);
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    // The pending save survives as well; a kept value without a running timer would wait for the
    // next save point.
    QVERIFY(find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());
    // The lists are renewed although the values are kept, so the new character can be chosen at
    // once.
    QVERIFY(find<QComboBox>(sh.tab, u"cmb_close_char"_s)->findData(u"Yeni"_s) >= 0);
    QVERIFY(sh.tab->_flush_all_pending_edits());
    QCOMPARE(sh.session(sid).value(u"scroll_bought_qty"_s).toInt(), 61);
}

void TestSessionView::wheel_over_row_combos_needs_focus() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    const qint64 sid = session_with(sh, {u"passed"_s});
    auto* ch = sh.bag_editor<QComboBox>(0, 5, u"cb_ch"_s);
    // With a single entry the wheel could not change anything, and the test would pass for the
    // wrong reason.
    QVERIFY(ch && ch->count() >= 2);
    sh.reset_log();
    const int before = ch->currentIndex();
    // One wheel notch downwards, which in an ordinary combo box selects the next entry.
    QWheelEvent down(QPointF(5, 5), ch->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    // Delivered straight to the combo, which does not have the focus, as when scrolling the table
    // with the pointer above it.
    QCoreApplication::sendEvent(ch, &down);
    QCOMPARE(ch->currentIndex(), before);
    // An index changed by scrolling would also have saved another character, so the log is checked
    // too.
    QVERIFY(sh.rec->writes().isEmpty());
    Q_UNUSED(sid);
}

void TestSessionView::finalize_button_and_summary_follow_what_the_bag_holds_data() {
    // The button and the summary are chosen from the bag's statuses. The mode changes only the
    // summary, as the two "ready" rows show.
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("summary_start");
    QTest::newRow("empty_bag") << QStringList() << u"absorb_into_passed"_s << u"📦 Önce Çantaya İtem Ekleyin"_s
                               << u"ℹ️ Yukarıdan item ara"_s;
    // One pending item outweighs the passed and the skipped one. The doubled && is how a Qt button
    // shows a single &.
    QTest::newRow("pending_wins") << QStringList{u"passed"_s, u"pending"_s, u"skipped"_s}
                                  << u"absorb_into_passed"_s << u"⚡ 1 Bekleyen Var — İşaretle && Tamamla"_s
                                  << u"⏳ 1 bekleyen item var."_s;
    // Skipped items are not attempts, so a bag full of them has nothing to book.
    QTest::newRow("all_skipped") << QStringList{u"skipped"_s, u"skipped"_s} << u"absorb_into_passed"_s
                                 << u"⚠️ En Az 1 Geçen/Yanan İşaretle"_s
                                 << u"⚠️ Tüm itemler İptal durumunda."_s;
    QTest::newRow("ready_absorb") << QStringList{u"passed"_s, u"burned"_s} << u"absorb_into_passed"_s
                                  << u"✅ Seansı Tamamla ve Sisteme İşle"_s
                                  << u"✅ Hazır! Tamamlayınca 1 geçen item toplam "_s;
    QTest::newRow("ready_split") << QStringList{u"passed"_s, u"burned"_s} << u"split_burn_to_loss"_s
                                 << u"✅ Seansı Tamamla ve Sisteme İşle"_s
                                 << u"✅ Hazır! Tamamlayınca 1 geçen item stoka/satışa, 1 yanan item"_s;
    // A session where all burned can be finished; the summary warns that its whole cost becomes a
    // loss.
    QTest::newRow("burned_only") << QStringList{u"burned"_s} << u"absorb_into_passed"_s
                                 << u"✅ Seansı Tamamla ve Sisteme İşle"_s
                                 << u"⚠️ Geçen item yok — Tamamlayınca tüm seans"_s;
}

void TestSessionView::finalize_button_and_summary_follow_what_the_bag_holds() {
    QFETCH(QStringList, statuses);
    QFETCH(QString, mode);
    QFETCH(QString, button);
    QFETCH(QString, summary_start);
    Shell sh;
    session_with(sh, statuses, 10 * M, 0, {{u"cost_allocation_mode"_s, mode}});
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_finalize"_s)->text(), button);
    // Only the start is compared, since amounts follow in the text; the full text is printed when
    // the check fails.
    QVERIFY2(find<QLabel>(sh.tab, u"lbl_close_summary"_s)->text().startsWith(summary_start),
             qPrintable(find<QLabel>(sh.tab, u"lbl_close_summary"_s)->text()));
    // The button stays usable in each of these states. A click on an unfinished bag then explains
    // what is missing.
    QVERIFY(find<QPushButton>(sh.tab, u"btn_finalize"_s)->isEnabled());
    const bool pending = statuses.contains(u"pending"_s);
    // Burning or passing the rest needs a pending item; resetting needs only a bag that is not
    // empty.
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_bulk_burn"_s)->isEnabled(), pending);
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_bulk_pass"_s)->isEnabled(), pending);
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_bulk_reset"_s)->isEnabled(), !statuses.isEmpty());
    // Only the row with a passed item in the absorbing mode promises that its cost goes to stock.
    if (button.startsWith(u"✅"_s) && mode == u"absorb_into_passed"_s && statuses.contains(u"passed"_s))
        QVERIFY(find<QLabel>(sh.tab, u"lbl_close_summary"_s)
                    ->text()
                    .contains(u") 👤 Genel Stok / seçili çara işlenir."_s));
}

void TestSessionView::preview_cards_and_metric_cells() {
    Shell sh;
    const qint64 sid =
        session_with(sh,
                     {u"passed"_s, u"passed"_s, u"passed"_s, u"burned"_s, u"burned"_s, u"pending"_s,
                      u"pending"_s, u"skipped"_s},
                     10 * M, 0, {{u"extra_material_qty"_s, 2}, {u"extra_material_unit_coins"_s, 5 * M}});
    const auto* cost = find<widgets::KpiCard>(sh.tab, u"kpi_cost"_s);
    const auto* passed = find<widgets::KpiCard>(sh.tab, u"kpi_passed"_s);
    const auto* burned = find<widgets::KpiCard>(sh.tab, u"kpi_burned"_s);
    const auto* profit = find<widgets::KpiCard>(sh.tab, u"kpi_profit"_s);
    const auto* bag = find<forgeboard::BagModel>(sh.tab, u"bag_model"_s);
    // Three passed out of five with a result is 60 %. Pending and skipped items do not enter the
    // rate.
    QCOMPARE(burned->lbl_badge()->text(), u"%60 Başarı"_s);
    QCOMPARE(burned->lbl_value()->text(), u"2 Yandı • 2 Bekliyor"_s);
    // Two burned items at 10 M each, without their share of scrolls or extras.
    QCOMPARE(burned->lbl_sub()->text(), u"Yanan Taban: "_s + money(20 * M) + u" • 1 İptal"_s);
    QCOMPARE(burned->role(), u"loss"_s);
    QVERIFY(cost->lbl_sub()->text().endsWith(u" + Ek: "_s + money(10 * M)));
    // Here the pending items do count: 7 are the eight items less the skipped one.
    QCOMPARE(passed->lbl_badge()->text(), u"3 / 7 Geçti"_s);
    // No price has been entered yet, so the card stays muted; it changes once a price is typed
    // below.
    QCOMPARE(passed->role(), u"muted"_s);
    QCOMPARE(profit->role(), u"loss"_s);
    QVERIFY(profit->lbl_sub()->text().endsWith(u" • Maliyet Geçene Yüklü"_s));
    // Costs without any sale make the return negative.
    QVERIFY(profit->lbl_badge()->text().startsWith(u"ROI %-"_s));
    // Cells: passed without price, burned in the absorb mode, pending, skipped.
    QVERIFY(sh.bag_text(0, 6).startsWith(u"Maliyet: "_s));
    QCOMPARE(bag->index(0, 6).data(Qt::ForegroundRole).value<QBrush>().color().name(),
             color(u"gold_bright"_s));
    // In the absorbing mode a burned row has no loss of its own, as its cost is carried by the
    // passed ones.
    QCOMPARE(sh.bag_text(3, 6), u"Geçenlere aktarıldı"_s);
    QCOMPARE(sh.bag_text(5, 6), u"—"_s);
    QCOMPARE(sh.bag_text(7, 6), u"Hariç"_s);
    // Typing a price turns the first cell into a bold profit figure before any save.
    sh.reset_log();
    // The text change alone has to update the preview; no editingFinished is emitted here.
    sh.bag_editor<QLineEdit>(0, 4, u"ed_sell"_s)->setText(u"500"_s);
    QVERIFY(sh.bag_text(0, 6).startsWith(u"M:"_s));
    QVERIFY(bag->index(0, 6).data(Qt::FontRole).value<QFont>().bold());
    // The tooltip breaks the profit figure down into five lines.
    QCOMPARE(bag->index(0, 6).data(Qt::ToolTipRole).toString().split(u'\n').size(), 5);
    QCOMPARE(passed->role(), u"cash"_s);
    QVERIFY(sh.rec->writes().isEmpty());
    // The separate-loss mode from the panel: burned rows book their own loss.
    find<QComboBox>(sh.tab, u"cmb_close_alloc"_s)->setCurrentIndex(1);
    // The same burned row now shows an amount, because in this mode its cost is no longer passed
    // on.
    QVERIFY(sh.bag_text(3, 6).startsWith(u"Zarar: -"_s));
    QVERIFY(profit->lbl_sub()->text().endsWith(u" • Ayrı Zarar Modu"_s));
    // The scroll line is always in M, the cards in the display unit.
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"display_unit"_s, u"GB"_s}});
    // The price and the mode are saved before the render, so the page is drawn from stored values.
    sh.tab->_flush_all_pending_edits();
    sh.render();
    // 30 scrolls at 2 M are 60 M, written in M although the unit is GB now.
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_used"_s)->text(),
             u"Harcanan: 30 BUS ("_s + money(60 * M) + u')');
    QVERIFY(cost->lbl_value()->text().endsWith(u"GB"_s));
    Q_UNUSED(sid);
}

void TestSessionView::finalize_gating_and_payload() {
    Shell sh;
    // Catches the refusals one after the other; last() is therefore the box of the latest click.
    uikit::MessageRecorder boxes;
    // Empty bag, then no attempt, then a sale without a price: each refused before any request.
    const qint64 empty = sh.new_session(u"Boş"_s);
    sh.render();
    // Cleared once for all three refusals. Because the set-up also writes, only the two request
    // paths of finalising are checked afterwards.
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(boxes.last()->title, u"Boş Çanta"_s);
    // The same session gets items, all of them skipped next, which changes the reason for the
    // refusal from an empty bag to no valid attempt.
    sh.add_items(empty, u"Raptor"_s, 2, 5 * M);
    for (qint64 iid : sh.item_ids(empty))
        sh.set_item(empty, iid, {{u"status"_s, u"skipped"_s}});
    sh.render();
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(boxes.last()->title, u"Geçerli Deneme Yok"_s);
    const QList<qint64> ids = sh.item_ids(empty);
    for (qint64 iid : ids)
        sh.set_item(empty, iid, {{u"status"_s, u"passed"_s}, {u"sell_disposition"_s, u"sold_immediately"_s}});
    // The second item gets another level so that the message can show which of the two it names.
    sh.set_item(empty, ids.at(1), {{u"to_level"_s, u"+9"_s}});
    sh.render();
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(boxes.last()->title, u"Satış Fiyatı Eksik"_s);
    QVERIFY(boxes.last()->text.startsWith(u"'+7 Raptor' için 'Satıldı' seçilmiş"_s)); // the first one only
    QVERIFY(sh.rec->writes_to(u"POST"_s, u"/finalize"_s).isEmpty());
    QVERIFY(sh.rec->writes_to(u"POST"_s, u"/bulk-status"_s).isEmpty());
    // Without `confirm` the same refusals are silent.
    const int shown = static_cast<int>(boxes.boxes.size());
    part<forgeboard::ClosingPanel>(sh.tab)->_finalize_session(false);
    QCOMPARE(boxes.boxes.size(), shown);

    // The payload: leftover above bought is clamped, no extra material sends 0, an empty mode
    // sends the absorbing one.
    for (qint64 iid : ids)
        sh.set_item(empty, iid, {{u"sell_disposition"_s, u"list_on_market"_s}});
    sh.render();
    // Normally 45 would be refused against a maximum of 30. A raised maximum lets it pass the box,
    // so the limit applied when the payload is built comes into play.
    find<widgets::CountBox>(sh.tab, u"spn_close_left"_s)->setMaximum(9999);
    find<widgets::CountBox>(sh.tab, u"spn_close_left"_s)->setValue(45);
    // The session has no extra material, so these 7 have nothing to be left over from and are sent
    // as 0.
    find<widgets::CountBox>(sh.tab, u"spn_close_extra_left"_s)->setValue(7);
    // Takes the mode out of the first entry, as if the choice carried no data.
    find<QComboBox>(sh.tab, u"cmb_close_alloc"_s)->setItemData(0, QVariant());
    find<QComboBox>(sh.tab, u"cmb_close_alloc"_s)->setCurrentIndex(0);
    sh.tab->_flush_all_pending_edits();
    sh.reset_log();
    // Without `confirm` the session is finalised directly when nothing stands in the way, with no
    // question and no summary.
    part<forgeboard::ClosingPanel>(sh.tab)->_finalize_session(false);
    const auto posts = sh.rec->writes_to(u"POST"_s, u"/finalize"_s);
    QCOMPARE(posts.size(), 1);
    const QVariantMap body = body_of(posts.at(0));
    // Ten keys, two more than the panel's timed save sends.
    QCOMPARE(body.size(), 10);
    // The leftover of 45 is cut to the 30 bought; otherwise the used count would be -15.
    QCOMPARE(body.value(u"scroll_leftover_qty"_s).toInt(), 30);
    QCOMPARE(body.value(u"extra_material_qty"_s).toInt(), 0);
    QCOMPARE(body.value(u"extra_material_leftover_qty"_s).toInt(), 0);
    QCOMPARE(body.value(u"cost_allocation_mode"_s).toString(), u"absorb_into_passed"_s);
    QCOMPARE(body.value(u"sync_char_cash"_s).toBool(), true);
    QCOMPARE(sh.session(empty).value(u"status"_s).toString(), u"completed"_s);
    // A completed session: nothing is flushed, nothing is sent, nothing is shown.
    sh.reset_log();
    // The button is disabled for a completed session, so the click has no effect.
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QVERIFY(sh.rec->writes().isEmpty());
}

void TestSessionView::finalize_stops_when_edits_cannot_be_saved() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s});
    // An unsaved panel value, together with a service that refuses each PUT.
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(70);
    sh.rec->refuse_when([](const wire::Request& r) { return r.method == u"PUT"_s; });
    uikit::MessageRecorder boxes;
    // The answer would confirm the summary if it were asked for. An empty title list below
    // therefore shows that the question was never reached.
    BoxAnswers answers({u"✅ Evet, Seansı Tamamla"_s});
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(boxes.last()->title, u"Seans Kapatma Hatası"_s);
    QVERIFY(answers.titles().isEmpty()); // no summary of values the service does not hold
    QVERIFY(sh.rec->writes_to(u"POST"_s, u"/finalize"_s).isEmpty());
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"active"_s);
    // The typed 70 is still pending, so the user can try again.
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
}

void TestSessionView::finalize_stops_at_a_row_showing_a_refused_value_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("problem");
    QTest::newRow("cost that cannot be read")
        << 2 << u"ed_cost"_s << u"abc"_s << u"'Maliyet (M)' okunamadı: 'abc' (örnek: 12.5 veya 1,5)."_s;
    QTest::newRow("negative sale") << 4 << u"ed_sell"_s << u"-5"_s << u"'Satış (M)' eksi olamaz: '-5'."_s;
    // 2'000'000'000 M are 2 × 10^15 coins, twice the largest amount of 10^15. Only the start of
    // the message is given here, as the limit follows in it.
    QTest::newRow("cost above the service's limit")
        << 2 << u"ed_cost"_s << u"2000000000"_s << u"'Maliyet (M)' en fazla"_s;
}

// Finalising while a row shows a value its save refused booked the stored value without a word:
// it stops, naming the row, and the editor keeps what was typed.
void TestSessionView::finalize_stops_at_a_row_showing_a_refused_value() {
    // Unlike the flush tested earlier, which skips an unreadable amount without failing,
    // finalising has to stop at it: booking cannot be undone by typing on.
    QFETCH(int, column);
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    QFETCH(QString, problem);
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s, u"passed"_s}, 10 * M, 20 * M);
    // The second row is used, so that the row number in the message must really be worked out.
    auto* ed = sh.bag_editor<QLineEdit>(1, column, editor);
    // The field is not left, so no earlier warning is given; finalising is the first to meet the
    // value.
    ed->setText(typed);
    uikit::MessageRecorder boxes;
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    // One box for the whole attempt, not one for the field and another for the session.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.last()->title, u"Seans Kapatma Hatası"_s);
    // The levels are taken from the stored item, so the expected text does not depend on the
    // service's defaults.
    const QVariantMap it = sh.item(sid, sh.item_ids(sid).at(1));
    const QString row = u"#2 "_s + it.value(u"from_level"_s).toString() + u" → "_s +
                        it.value(u"to_level"_s).toString() + u" Raptor: "_s;
    // The message starts with the row, for example "#2", then its levels and its name, and only
    // then says what is wrong.
    QVERIFY2(boxes.last()->text.startsWith(row + problem), qPrintable(boxes.last()->text));
    QVERIFY(boxes.last()->text.endsWith(u"\nSeans tamamlanmadı: değeri düzeltip tekrar deneyin."_s));
    QVERIFY(sh.rec->writes().isEmpty());
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"active"_s);
    QCOMPARE(sh.bag_editor<QLineEdit>(1, column, editor)->text(), typed);
    // Corrected, the session finishes.
    sh.bag_editor<QLineEdit>(1, column, editor)->setText(u"12"_s);
    BoxAnswers answers({u"✅ Evet, Seansı Tamamla"_s});
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"completed"_s);
}

void TestSessionView::finalize_burns_pending_through_the_question() {
    Shell sh;
    uikit::MessageRecorder boxes;
    // The skipped item is there to show that the question counts only the two pending ones.
    const qint64 sid = session_with(sh, {u"skipped"_s, u"pending"_s, u"pending"_s});
    // Cancelled (or closed): nothing changes.
    {
        // The cancelling button has to leave the pending items as they are.
        BoxAnswers answers({u"İptal (Kendim İşaretleyeceğim)"_s});
        sh.reset_log();
        find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
        QCOMPARE(answers.titles(), QStringList{u"Bekleyen İtemler Var"_s});
        QCOMPARE(answers.texts().first(), u"Çantada sonucu henüz işaretlenmemiş 2 item var."_s);
        QVERIFY(sh.rec->writes().isEmpty());
    }
    {
        // No answer is prepared, which stands for closing the question.
        BoxAnswers answers;
        find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
        QVERIFY(sh.rec->writes().isEmpty());
    }
    // Without `confirm`, pending items stop it silently.
    part<forgeboard::ClosingPanel>(sh.tab)->_finalize_session(false);
    QVERIFY(sh.rec->writes().isEmpty());
    // Burned through the question, the burned pieces count as attempts and the summary follows.
    BoxAnswers answers({u"💥 Kalanları Yandı Yap ve Devam Et"_s, u"Vazgeç"_s});
    // The first answer burns the rest, the second declines the summary. Burning therefore happens
    // even if finalising is called off afterwards.
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(answers.titles(), (QStringList{u"Bekleyen İtemler Var"_s, u"Seansı Tamamla ve Sisteme İşle"_s}));
    // One request for both items together, and no finalize request after it.
    QCOMPARE(sh.rec->writes().size(), 1);
    QCOMPARE(sh.rec->writes().at(0).path, u"/api/upgrade-sessions/%1/bulk-status"_s.arg(sid));
    QCOMPARE(body_of(sh.rec->writes().at(0)), (QVariantMap{{u"mode"_s, u"burn_pending"_s}}));
    // The summary is built after the burn: 0 + 2 + 1 items, with none left pending.
    QVERIFY(answers.texts().at(1).contains(u"Sonuç: 0 Geçti • 2 Yandı • 1 İptal"_s));
    QVERIFY(answers.texts().at(1).contains(u"💥 Geçen item yok — "_s));
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"active"_s);
}

void TestSessionView::finalize_failure_and_success_boxes() {
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s, u"burned"_s}, 10 * M, 50 * M);
    // The filter is set so that the change after a success, and its absence after a failure, can
    // be seen.
    find<QPushButton>(sh.tab, u"btn_flt_active"_s)->click();
    QCOMPARE(ctx(sh.tab)._session_filter(), u"active"_s);
    uikit::MessageRecorder boxes;
    // Only the finalize request fails; the saves before it would still go through.
    sh.rec->refuse_when([](const wire::Request& r) { return r.path.endsWith(u"/finalize"_s); });
    {
        BoxAnswers answers({u"✅ Evet, Seansı Tamamla"_s});
        find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    }
    QCOMPARE(boxes.last()->title, u"Seans Kapatma Hatası"_s);
    QCOMPARE(boxes.last()->text, u"Sunucu reddetti"_s);
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"active"_s);
    // A failed attempt leaves the filter alone, so the session stays in the list that the user is
    // looking at.
    QCOMPARE(ctx(sh.tab)._session_filter(), u"active"_s);
    sh.rec->refuse_when(nullptr);
    // Done: the filter leaves "active", the shell's message, then the success box; its second
    // button starts a session of the same setup.
    BoxAnswers answers({u"✅ Evet, Seansı Tamamla"_s, u"🔄 Aynı Kurulumla Yeni Seans"_s});
    // Two questions follow this click: the summary, and after the booking the success box.
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(answers.titles().last(), u"Seans Başarıyla Tamamlandı!"_s);
    QVERIFY(answers.texts().last().startsWith(u"✅ 'Açık' seansı tamamlandı ve veritabanına işlendi!"_s));
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"completed"_s);
    // The finished session would vanish from a list of active ones; "all" keeps it in sight.
    QCOMPARE(ctx(sh.tab)._session_filter(), u"all"_s);
    QVERIFY(find<QPushButton>(sh.tab, u"btn_flt_all"_s)->property("active").toBool());
    QVERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    // The new session is the first of the list.
    const qint64 clone =
        sh.app.state.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    QVERIFY(clone != sid);
    // The tab has moved on to the copy, so the user goes on there and not in the finished session.
    QCOMPARE(*ctx(sh.tab).active_session_id(), clone);
    // The service refuses a second finalize of the same session; the tab never asks for one.
    sh.reset_log();
    // Goes back to the finished session and calls the method itself, as the disabled button would
    // stop a click.
    ctx(sh.tab).set_active_session_id(sid);
    sh.render();
    part<forgeboard::ClosingPanel>(sh.tab)->_finalize_session(true);
    QVERIFY(sh.rec->writes().isEmpty());
}

void TestSessionView::success_box_closes_with_escape_and_the_close_button_data() {
    QTest::addColumn<bool>("escape"); // else the title bar's close button
    QTest::newRow("escape") << true;
    QTest::newRow("title bar close button") << false;
}

// The success box offers two follow-ups and "Tamam"; Escape and the title bar's × close it as
// "Tamam" does, starting neither.
void TestSessionView::success_box_closes_with_escape_and_the_close_button() {
    QFETCH(bool, escape);
    Shell sh;
    const qint64 sid = session_with(sh, {u"passed"_s}, 10 * M, 50 * M);
    // Remembered because one of the follow-ups may lead to another page; -1 stands for a shell
    // without pages.
    const int page = sh.app.tabs ? sh.app.tabs->currentIndex() : -1;
    bool closed = false;
    QString title;
    // The handler takes the place of running a dialog and returns its result. It gets all dialogs
    // of the click in turn: the summary first, then the success box.
    auto prev = uikit::set_dialog_handler([&](QDialog* d) -> int {
        auto* box = qobject_cast<QMessageBox*>(d);
        // Other dialogs are answered with 0.
        if (!box) return 0;
        // The summary has to be confirmed, or the success box would not appear at all.
        if (box->windowTitle() == u"Seansı Tamamla ve Sisteme İşle"_s) {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == u"✅ Evet, Seansı Tamamla"_s) b->click();
            return box->result();
        }
        title = box->windowTitle();
        // The box must be shown first: only a visible window can take the key or be closed.
        box->show();
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
        // Read inside the handler, since the box need not exist any more after the click returns.
        closed = !box->isVisible();
        return box->result();
    });
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    // The handler refers to local variables, so it has to be replaced before they go out of scope.
    uikit::set_dialog_handler(prev);
    QCOMPARE(title, u"Seans Başarıyla Tamamlandı!"_s);
    QVERIFY(closed);
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"completed"_s);
    // One session in the list: the follow-up for a new one was not triggered.
    QCOMPARE(sh.app.state.value(u"upgrade_sessions"_s).toList().size(), 1); // no copy started
    QCOMPARE(sh.app.tabs ? sh.app.tabs->currentIndex() : -1, page);
}

void TestSessionView::finalize_books_what_the_preview_showed_data() {
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<qint64>("sell");
    // The rows cover both modes with burned items, a session without a passed one and a passed
    // item without a price. In each case the booked sum has to equal the shown cost.
    QTest::newRow("absorb_with_burned")
        << QStringList{u"passed"_s, u"burned"_s, u"passed"_s} << u"absorb_into_passed"_s << qint64(40 * M);
    QTest::newRow("split_with_burned")
        << QStringList{u"passed"_s, u"burned"_s, u"burned"_s} << u"split_burn_to_loss"_s << qint64(40 * M);
    QTest::newRow("nothing_passed") << QStringList{u"burned"_s, u"burned"_s} << u"absorb_into_passed"_s
                                    << qint64(0);
    QTest::newRow("passed_without_price")
        << QStringList{u"passed"_s, u"skipped"_s} << u"split_burn_to_loss"_s << qint64(0);
}

void TestSessionView::finalize_books_what_the_preview_showed() {
    QFETCH(QStringList, statuses);
    QFETCH(QString, mode);
    QFETCH(qint64, sell);
    Shell sh;
    uikit::MessageRecorder boxes;
    // Three extras at 1'333'333 coins make 3'999'999, an amount that tests the division among
    // items down to the single coin.
    const qint64 sid = session_with(sh, statuses, 7 * M, sell,
                                    {{u"cost_allocation_mode"_s, mode},
                                     {u"extra_material_qty"_s, 3},
                                     {u"extra_material_unit_coins"_s, 1'333'333}});
    // An unsaved cost and leftover: finalising saves them first, and the preview shows them.
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"9.5"_s);
    // 26 of the 30 scrolls are used: 52 M. In the first row, with items of 9.5 + 7 + 7 M and the
    // extras, that is 79'499'999 coins. Being odd, it cannot be split into two equal whole shares.
    find<widgets::CountBox>(sh.tab, u"spn_close_left"_s)->setValue(4);
    // The metrics are taken from what is on screen, including the two unsaved values.
    const merchant::SessionMetrics shown =
        part<forgeboard::BulkPage>(sh.tab)->_collect_live_metrics(*ctx(sh.tab)._get_current_session());
    QCOMPARE(find<widgets::KpiCard>(sh.tab, u"kpi_cost"_s)->lbl_value()->text(), money(shown.total_cost));
    // A copy of the whole state, compared below to find what the booking added. It does not change
    // with the live one.
    const QVariantMap before = sh.app.state;
    BoxAnswers answers({u"✅ Evet, Seansı Tamamla"_s, u"Tamam"_s});
    find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"completed"_s);
    // The summary repeats the previewed total, so the user confirms the figure that is booked.
    QVERIFY(answers.texts().first().contains(u"Toplam Seans Maliyeti: "_s + money(shown.total_cost)));

    // What was booked: new lots at their loaded cost, losses; together the whole session cost.
    auto new_records = [&](const QString& key) {
        QVariantList out;
        const QVariantList old = list_of(before, key);
        // Whole records are compared, so one that was merely changed would count as new too. The
        // test starts without any stock, which keeps the lists clear.
        for (const QVariant& v : list_of(sh.app.state, key))
            if (!old.contains(v)) out << v;
        return out;
    };
    qint64 booked = 0;
    for (const QVariant& v : new_records(u"inventory"_s)) {
        const QVariantMap lot = v.toMap();
        // The unit cost is added once per lot: each passed item becomes a lot of its own.
        booked += lot.value(u"buy_unit_coins"_s).toLongLong();
        // Each new lot must carry exactly one of the loaded costs shown, not just contribute to a
        // correct sum.
        bool matched = false;
        for (auto it = shown.loaded_cost_by_id.constBegin(); it != shown.loaded_cost_by_id.constEnd(); ++it)
            matched = matched || it.value() == lot.value(u"buy_unit_coins"_s).toLongLong();
        QVERIFY(matched);
    }
    for (const QVariant& v : new_records(u"losses"_s))
        booked += v.toMap().value(u"loss_coins"_s).toLongLong();
    // No coin may be lost or added by the rounding of the shares; lots and losses together give
    // the full cost.
    QCOMPARE(booked, shown.total_cost);
}

void TestSessionView::finalize_then_reopen_restores_everything() {
    Shell sh;
    uikit::MessageRecorder boxes;
    // Ali starts with 5 M in cash, so both the booking and its reversal can be read from one
    // number.
    const qint64 ali = sh.app.add_char(u"Ali"_s, u"Atlas"_s, 5 * M);
    // The default character owns this lot, and one piece of it goes through the session.
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 3, 4 * M, u"Ali"_s);
    const qint64 sid = sh.new_session(u"Geri"_s, {{u"default_target_char"_s, u"Ali"_s}});
    sh.render();
    choose(sh.tab, u"cmb_bs_stock_pull"_s, lot);
    // Pulled before the other items are added, so the piece from stock is ids.at(0).
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    sh.add_items(sid, u"Raptor"_s, 3, 10 * M);
    const QList<qint64> ids = sh.item_ids(sid);
    sh.set_item(sid, ids.at(0), {{u"status"_s, u"passed"_s}, {u"target_sell_coins"_s, 30 * M}});
    // Sold at once: this item creates the sale and the cash that reopening has to take back, while
    // the first one is only listed.
    sh.set_item(sid, ids.at(1),
                {{u"status"_s, u"passed"_s},
                 {u"target_sell_coins"_s, 60 * M},
                 {u"sell_disposition"_s, u"sold_immediately"_s}});
    // With the burned items there are losses to undo as well.
    sh.set_item(sid, ids.at(2), {{u"status"_s, u"burned"_s}});
    sh.set_item(sid, ids.at(3), {{u"status"_s, u"burned"_s}});
    sh.render();
    // Taken after all outcomes are set and just before finalising: this is the state that
    // reopening has to restore.
    const QVariantMap before = sh.app.state;
    {
        BoxAnswers answers({u"✅ Evet, Seansı Tamamla"_s, u"Tamam"_s});
        find<QPushButton>(sh.tab, u"btn_finalize"_s)->click();
    }
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"completed"_s);
    // Before looking at the reversal, the test makes sure that the booking did something;
    // otherwise equal lists would prove nothing.
    QVERIFY(list_of(sh.app.state, u"sales"_s).size() > list_of(before, u"sales"_s).size());
    // Finds the cash by character id; -1 marks a character that is missing, which no real balance
    // here equals.
    auto cash = [&](const QVariantMap& st) {
        for (const QVariant& v : list_of(st, u"merchant_chars"_s))
            if (v.toMap().value(u"id"_s).toLongLong() == ali)
                return v.toMap().value(u"cash_coins"_s).toLongLong();
        return qint64(-1);
    };
    QVERIFY(cash(sh.app.state) > cash(before));
    // Answers yes to the question that comes before reopening.
    uikit::MessageRecorder yes(true);
    find<QPushButton>(sh.tab, u"btn_reopen_sess"_s)->click();
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"active"_s);
    // These are the lists a booking can write to, price history included. They are compared whole,
    // so a leftover record or a changed balance fails.
    for (const QString& key :
         {u"inventory"_s, u"sales"_s, u"losses"_s, u"upgrades"_s, u"merchant_chars"_s, u"price_history"_s})
        QCOMPARE(list_of(sh.app.state, key), list_of(before, key));
}

void TestSessionView::a_broken_record_is_reported_not_thrown() {
    testsupport::FakeApp app;
    // The only item has no id, and each row of the bag is addressed by one.
    app.state = {{u"settings"_s, QVariantMap()},
                 {u"upgrade_sessions"_s,
                  QVariantList{QVariantMap{
                      {u"id"_s, 1},
                      {u"status"_s, u"active"_s},
                      {u"items"_s, QVariantList{QVariantMap{{u"item_name"_s, u"kimliksiz"_s}}}}}}}};
    forgeboard::UpgradeTab tab(&app);
    // An exception leaving refresh() would end the test here; the broken record must be caught
    // inside.
    tab.refresh();
    // Reported once, so the user hears of it without a series of messages for one bad record.
    QCOMPARE(app.calls_of(u"report_error"_s).size(), 1);
}

// The slots need a running application because they create widgets, and the .moc include after
// this line supplies the code for the Q_OBJECT class above.
QTEST_MAIN(TestSessionView)
#include "test_session_view.moc"
