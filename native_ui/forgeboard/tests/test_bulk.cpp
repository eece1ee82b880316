// The bulk page over the real in-process data service: sidebar, refresh, session and bag
// operations, the stock hand-over.
#include "fixtures.h"
#include "merchant/money.h"
#include "merchant/servers.h"

#include "icons/icons.h"

#include <QCompleter>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace forge_test;
using uikit::MsgKind;

namespace {

// QVariantMap hands out its keys in ascending order already; the sort makes the order explicit for
// comparison with a list written by hand. Comparing whole key lists catches an extra key in a
// request body as well as a missing one, which lookups of single values would let through.
QStringList sorted_keys(const QVariantMap& m) {
    QStringList k = m.keys();
    k.sort();
    return k;
}

// A shell whose re-render fails once after the write was done.
class FailingRenderApp : public testsupport::ServiceApp {
public:
    // One-shot switch: the next apply_new_state after it is set throws, and the flag is cleared on
    // the way, so renders after that one work again.
    bool fail_render = false;
    // The base class runs first, so the new state is stored and drawn before the exception leaves.
    // The caller therefore sees a request that succeeded and a failure that came after it, which
    // is the case the test at the end of the class needs.
    void apply_new_state(const QVariantMap& s, const QString& message) override {
        testsupport::ServiceApp::apply_new_state(s, message);
        if (fail_render) {
            // Cleared before the throw, because nothing after the throw runs. Otherwise each later
            // render would fail as well.
            fail_render = false;
            throw std::runtime_error("yenileme bozuldu");
        }
    }
};

} // namespace

// Qt Test runs the private slots as tests in the order they are declared; a slot ending in _data
// fills the table for the slot of the same name and is no test itself. Each test builds its own
// shell or app, so sessions, lots and recorded requests do not carry over. The style sheet on qApp
// is the one thing shared by the whole process, and the tests that set it clear it at their end.
class TestBulk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void first_refresh_sends_nothing_and_fills_choices();
    void sidebar_picks_and_keeps_the_current_session();
    void sidebar_with_a_filter_that_hides_everything();
    void selecting_the_current_session_does_nothing();
    void leaving_a_session_saves_its_edits_first();
    void a_failed_save_keeps_the_session_shown();
    void failed_operations_change_nothing_data();
    void failed_operations_change_nothing();
    void create_sends_the_form_and_shows_the_new_session();
    void clone_and_reopen_follow_the_answer();
    void delete_drops_closing_edits_only_after_success();
    void edit_hands_the_saved_session_to_the_shell();
    void add_copy_and_pull_bodies();
    void bag_entry_refusals_keep_the_typed_input();
    void entry_counts_past_a_maximum_are_refused_not_cut_data();
    void entry_counts_past_a_maximum_are_refused_not_cut();
    void bulk_marking_and_remove();
    void refresh_keeps_the_users_choices();
    void stock_choices_offer_free_pieces();
    void stock_choice_typed_search();
    void panel_rows_keep_the_theme();
    void texts_fit_in_the_fonts_they_are_shown_in();
    void the_page_fits_a_laptops_window_data();
    void the_page_fits_a_laptops_window();
    void stock_handover_into_the_active_session();
    void stock_handover_to_the_single_form();
    void stock_handover_pull_refused_restores_the_view();
    void a_top_level_lot_asks_for_a_target_data();
    void a_top_level_lot_asks_for_a_target();
    void success_then_failed_render_is_no_refused_request();
    void records_without_readable_ids_send_nothing();
    void each_named_widget_is_found_once_by_its_name();
};

// Builds its own tab instead of using the shell's, so that the very first refresh can be watched.
// The state holds one character and one lot but no session, which leads to the empty page with the
// new-session form open.
void TestBulk::first_refresh_sends_nothing_and_fills_choices() {
    Shell sh;
    QVERIFY2(sh.app.ok(), qPrintable(sh.app.open_error()));
    sh.app.add_char(u"Ali"_s);
    sh.app.add_lot(u"Raptor"_s, 2, 10 * M);
    // The bound character is Veli while the only merchant character added is Ali. The character
    // choices must therefore take in a name that the character list does not have.
    sh.app.local_info = {{u"bound_char"_s, u"Veli"_s}};
    // A tab built on the seeded state: the first refresh picks the work server and bound character.
    forgeboard::UpgradeTab tab(&sh.app);
    // Emptied after the tab is built, so the check below covers just what refresh() sends. Filling
    // the choices moves their current entries, and none of those moves may be taken for an edit by
    // the user and written to the service.
    sh.reset_log();
    tab.refresh();
    QVERIFY(sh.rec->writes().isEmpty());
    // Page 0 of the stack is the bulk page and page 1 the single form; the hand-over tests below
    // rely on the same two indexes.
    QCOMPARE(find<QStackedWidget>(&tab, u"stack"_s)->currentIndex(), 0);
    QCOMPARE(find<QPushButton>(&tab, u"btn_mode_bulk"_s)->property("active").toBool(), true);
    QCOMPARE(find<QPushButton>(&tab, u"btn_mode_single"_s)->property("active").toBool(), false);
    for (QComboBox* c : {find<QComboBox>(&tab, u"cmb_bs_srv"_s), find<QComboBox>(&tab, u"cmb_su_srv"_s),
                         find<QComboBox>(&tab, u"cmb_ml_srv"_s)})
        QCOMPARE(c->currentText(), u"Atlas"_s);
    // A bound character that no merchant character has is still listed, and chosen.
    for (QComboBox* c : {find<QComboBox>(&tab, u"cmb_bs_char"_s), find<QComboBox>(&tab, u"cmb_su_char"_s)}) {
        // The entry's data is the bare name and its text carries the icon. Code that needs the
        // character has to read currentData(), since the text would put the icon into the name.
        QCOMPARE(c->currentData().toString(), u"Veli"_s);
        QCOMPARE(c->currentText(), u"👤 Veli"_s);
    }
    for (QComboBox* c : {find<widgets::ChoiceCombo>(&tab, u"cmb_bs_stock_pull"_s),
                         find<widgets::ChoiceCombo>(&tab, u"cmb_su_stock"_s)}) {
        // Two entries: the placeholder at index 0 and the one lot at index 1. Its two pieces make
        // one entry with a count, not two entries.
        QCOMPARE(c->count(), 2);
        QCOMPARE(c->currentText(), u"-- Eldeki Stoktan Seç --"_s);
        QCOMPARE(c->itemText(1),
                 u"[Atlas] +7 Raptor (2 Adet • "_s + merchant::format_money(10 * M, u"M"_s) + u')');
    }
    // No session yet: the form shows by itself.
    QVERIFY(find<QGroupBox>(&tab, u"grp_new"_s)->isVisibleTo(find<QWidget>(&tab, u"bulk_page"_s)));
    QCOMPARE(find<QPushButton>(&tab, u"btn_toggle_new"_s)->text(), u"✖️ Yeni Seans Formunu Gizle"_s);
    // isVisibleTo(page) asks whether the widget would show if the page did. The tab in this test
    // is never shown, so a plain isVisible() would be false for every widget and prove nothing.
    QVERIFY(part<forgeboard::EmptyState>(&tab)->isVisibleTo(find<QWidget>(&tab, u"bulk_page"_s)));
    QVERIFY(!find<QWidget>(&tab, u"session_workspace"_s)->isVisibleTo(find<QWidget>(&tab, u"bulk_page"_s)));
    QCOMPARE(find<QLabel>(&tab, u"lbl_empty_title"_s)->text(),
             u"<b>📦 Henüz Toplu Upgrade Seansı Oluşturulmadı</b>"_s);
    QCOMPARE(find<QLabel>(&tab, u"lbl_sidebar_hint"_s)->text(),
             u"💡 İlk toplu upgrade seansını yukarıdan başlat."_s);
    QCOMPARE(find<QPushButton>(&tab, u"btn_flt_all"_s)->text(), u"Tümü (0)"_s);
    // With no session there is no current id at all: the optional is empty, not 0. Code that reads
    // it has to test it before using the value.
    QVERIFY(!ctx(&tab).active_session_id());
}

// Follows the choice of the current session through its cases: nothing chosen yet, a listed choice
// that must survive a refresh, and a choice whose session was deleted. The sessions are made in
// the order A, B, C and listed as C, B, A.
void TestBulk::sidebar_picks_and_keeps_the_current_session() {
    Shell sh;
    const qint64 a = sh.new_session(u"A"_s);
    const qint64 b = sh.new_session(u"B"_s);
    sh.add_items(b, u"Raptor"_s, 1, 5 * M);
    // B gets one item with a final status and is then finalized, so it counts as completed. A and
    // C stay active, which gives the counts 3, 2 and 1 on the filter buttons below.
    sh.seed(u"PUT"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(b).arg(sh.item_ids(b).at(0)),
            {{u"status"_s, u"burned"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(b), {{u"sync_char_cash"_s, true}});
    const qint64 c = sh.new_session(u"C"_s);
    sh.render();
    // Newest first; nothing chosen yet: the first listed active session.
    QCOMPARE(find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->rowCount(), 3);
    // Both C and A are active; C is picked because it stands first in the list.
    QCOMPARE(*ctx(sh.tab).active_session_id(), c);
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_flt_all"_s)->text(), u"Tümü (3)"_s);
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_flt_active"_s)->text(), u"🟢 Aktif (2)"_s);
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_flt_completed"_s)->text(), u"✅ Biten (1)"_s);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_mode_meta"_s)->text(),
             u"🟢 2 Aktif Seans  •  ✅ 1 Tamamlanan Seans"_s);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sidebar_hint"_s)->text(),
             u"🟢 2 aktif seans var. Bitince 'Seansı Tamamla'ya bas."_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_sessions"_s)->count(), 3);
    // The combo holds the same three sessions and the same current id as the table, though it is
    // not visible. Both have to be kept in step.
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_sessions"_s)->currentData().toLongLong(), c);
    QVERIFY(!find<QComboBox>(sh.tab, u"cmb_sessions"_s)->isVisible());

    // A listed completed session stays current even when an active one is listed too.
    find<QTableView>(sh.tab, u"lst_sessions"_s)
        ->setCurrentIndex(find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->index(1, 0));
    // Row 1 is B, the completed session between C and A. The next render must not fall back to the
    // "first active" rule, which holds only while the current choice is not in the list.
    QCOMPARE(*ctx(sh.tab).active_session_id(), b);
    sh.render();
    QCOMPARE(*ctx(sh.tab).active_session_id(), b);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_badge"_s)->property("role").toString(), u"profit"_s);

    // Its session gone: the first listed active session takes over.
    sh.seed(u"DELETE"_s, u"/api/upgrade-sessions/%1"_s.arg(b));
    // The delete went straight to the service, so the tab learns of it only through this render.
    // It then finds that its current id is no longer listed.
    sh.render();
    QCOMPARE(*ctx(sh.tab).active_session_id(), c);
    sh.seed(u"DELETE"_s, u"/api/upgrade-sessions/%1"_s.arg(c));
    sh.render();
    // With C gone too, A is the one session left. The table's selection has to move with it, hence
    // the row check that follows.
    QCOMPARE(*ctx(sh.tab).active_session_id(), a);
    QCOMPARE(find<QTableView>(sh.tab, u"lst_sessions"_s)->currentIndex().row(), 0);
}

// The only session is completed, so the "active" filter leaves an empty list while a session does
// exist. The page must tell this apart from having no sessions at all: it has its own title and a
// button that takes the filter away.
void TestBulk::sidebar_with_a_filter_that_hides_everything() {
    Shell sh;
    const qint64 b = sh.new_session(u"Biten"_s);
    sh.add_items(b, u"Raptor"_s, 1, 5 * M);
    sh.set_item(b, sh.item_ids(b).at(0), {{u"status"_s, u"passed"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(b), {{u"sync_char_cash"_s, true}});
    sh.render();
    find<QPushButton>(sh.tab, u"btn_flt_active"_s)->click();
    QCOMPARE(ctx(sh.tab)._session_filter(), u"active"_s);
    QCOMPARE(find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->rowCount(), 0);
    // A session hidden by the filter does not stay current behind the user's back; otherwise the
    // buttons would work on something that is not on screen.
    QVERIFY(!ctx(sh.tab).active_session_id());
    // The counts on the filter buttons are taken over all sessions, not over the filtered list, so
    // this one still says 1 while the list has no rows.
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_flt_all"_s)->text(), u"Tümü (1)"_s);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sidebar_hint"_s)->text(),
             u"✅ Tüm seanslar tamamlandı. Yeni seans açabilir veya kopyalayabilirsin."_s);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_empty_title"_s)->text(),
             u"<b>📭 'Aktif' Filtresinde Seans Bulunamadı</b>"_s);
    QVERIFY(find<QPushButton>(sh.tab, u"btn_empty_show_all"_s)
                ->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));
    QVERIFY(find<QPushButton>(sh.tab, u"btn_flt_active"_s)->property("active").toBool());
    QVERIFY(!find<QPushButton>(sh.tab, u"btn_flt_all"_s)->property("active").toBool());
    // The bag table is emptied along with the choice, so no rows of the hidden session are left to
    // click on.
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->rowCount(), 0);
    find<QPushButton>(sh.tab, u"btn_empty_show_all"_s)->click();
    QCOMPARE(ctx(sh.tab)._session_filter(), u"all"_s);
    // No active session is listed now, so the choice falls to the completed one: "first active" is
    // a preference, not a condition.
    QCOMPARE(*ctx(sh.tab).active_session_id(), b);
}

// A selection signal can arrive for the session that is already shown, for example while the list
// is being refilled. A render for it would redraw the page for nothing, so the render count must
// stay where it was.
void TestBulk::selecting_the_current_session_does_nothing() {
    Shell sh;
    sh.new_session(u"A"_s);
    sh.new_session(u"B"_s);
    sh.render();
    const quint64 renders = part<forgeboard::BulkPage>(sh.tab)->render_count();
    // The slot is called directly because setCurrentIndex() on the row that is already current
    // would emit no signal. Row 0 is B, the newest session and the current one.
    part<forgeboard::SessionSidebar>(sh.tab)->_on_session_list_changed(
        find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->index(0, 0), QModelIndex());
    QCOMPARE(part<forgeboard::BulkPage>(sh.tab)->render_count(), renders);
    // An invalid index is what a selection model reports when nothing is current, for example
    // after its model was reset. It must not clear the chosen session.
    part<forgeboard::SessionSidebar>(sh.tab)->_on_session_list_changed(QModelIndex(), QModelIndex());
    QCOMPARE(part<forgeboard::BulkPage>(sh.tab)->render_count(), renders);
}

// Edits wait in the closing panel and in the bag rows before they are sent. Changing the session
// has to send both kinds first, under the id of the session they were typed for, because the
// widgets are then refilled from the other one.
void TestBulk::leaving_a_session_saves_its_edits_first() {
    Shell sh;
    const qint64 a = sh.new_session(u"A"_s);
    const qint64 b = sh.new_session(u"B"_s);
    sh.add_items(b, u"Raptor"_s, 1, 5 * M);
    sh.render();
    QCOMPARE(*ctx(sh.tab).active_session_id(), b);
    // The new session starts with 30 bought scrolls, so 44 is a real change. It marks the closing
    // panel as dirty and needs no focus change to do so.
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(44);
    // Row 0, column 2 holds the cost editor. Its text is in millions: "7" is expected to come back
    // from the service as 7 * M coins.
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"7"_s);
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    sh.reset_log();
    find<QTableView>(sh.tab, u"lst_sessions"_s)
        ->setCurrentIndex(find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->index(1, 0));
    // Both saves name the session that was shown; then the other one is shown.
    QCOMPARE(sh.rec->writes().size(), 2);
    // The order is fixed: the closing values go first as a request on the session itself, the bag
    // row second as one on its item. Other tests here count and index the writes on the same
    // order.
    QCOMPARE(sh.rec->writes().at(0).path, u"/api/upgrade-sessions/%1"_s.arg(b));
    QCOMPARE(body_of(sh.rec->writes().at(0)).value(u"scroll_bought_qty"_s).toInt(), 44);
    QVERIFY(sh.rec->writes().at(1).path.startsWith(u"/api/upgrade-sessions/%1/items/"_s.arg(b)));
    QCOMPARE(sh.session(b).value(u"scroll_bought_qty"_s).toInt(), 44);
    QCOMPARE(sh.item(b, sh.item_ids(b).at(0)).value(u"base_cost_coins"_s).toLongLong(), 7 * M);
    QCOMPARE(*ctx(sh.tab).active_session_id(), a);
    QVERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    // The box shows A's own 30 again. Were it still 44, B's number would be one save away from
    // being stored in A.
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->value(), 30);
    // The pending save was stopped as well. A timer still running would fire while A is on screen.
    QVERIFY(!find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());

    // The filter switch saves too.
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(12);
    // The log is cleared after the edit and before the click, so the single write counted below
    // comes from the filter switch.
    sh.reset_log();
    // A is active and so disappears under the "completed" filter. Its edit must reach A's path
    // before that happens, because afterwards there is no current session to save it for.
    find<QPushButton>(sh.tab, u"btn_flt_completed"_s)->click();
    QCOMPARE(sh.rec->writes().size(), 1);
    QCOMPARE(sh.rec->writes().at(0).path, u"/api/upgrade-sessions/%1"_s.arg(a));
}

// The counterpart of the test above: if the save is refused, the switch must not happen, since
// showing the other session would overwrite the typed values.
void TestBulk::a_failed_save_keeps_the_session_shown() {
    Shell sh;
    sh.new_session(u"A"_s);
    const qint64 b = sh.new_session(u"B"_s);
    sh.render();
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(44);
    uikit::MessageRecorder boxes;
    // The predicate decides for each request whether it is answered with a refusal; this one
    // refuses them all until refuse_when(nullptr) takes it away.
    sh.rec->refuse_when([](const wire::Request&) { return true; });
    find<QTableView>(sh.tab, u"lst_sessions"_s)
        ->setCurrentIndex(find<forgeboard::SessionListModel>(sh.tab, u"session_model"_s)->index(1, 0));
    QCOMPARE(*ctx(sh.tab).active_session_id(), b);
    // The click had already moved the table's selection to row 1. It has to be put back to row 0,
    // B's row, or the list would mark one session while the page shows another.
    QCOMPARE(find<QTableView>(sh.tab, u"lst_sessions"_s)->currentIndex().row(), 0);
    // The panel stays dirty after the refusal, so 44 is still known to be unsaved and is not lost
    // at the next save point.
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->value(), 44);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_close_saved"_s)->text(), u"⚠️ Kayıt hatası"_s);
    QCOMPARE(boxes.count(MsgKind::Warning), 1);
    QCOMPARE(boxes.last()->title, u"Seans Değiştirilemedi"_s);
    QVERIFY(boxes.last()->text.contains(u"Sunucu reddetti"_s));
    // Once the service takes it again, the next save point sends the same values.
    sh.rec->refuse_when(nullptr);
    // The flush returns true only if everything pending could be stored, which is how callers know
    // whether they may go on. Nothing is typed again here: the 44 that reaches the service is the
    // value kept from the refused attempt.
    QVERIFY(sh.tab->_flush_all_pending_edits());
    QCOMPARE(sh.session(b).value(u"scroll_bought_qty"_s).toInt(), 44);
}

void TestBulk::failed_operations_change_nothing_data() {
    // Each row names an operation and the title of the warning expected when the service refuses
    // it. Only the titles differ; the text of the warning is the service's own message in every
    // row.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("title");
    QTest::newRow("create") << u"create"_s << u"Hata"_s;
    QTest::newRow("clone") << u"clone"_s << u"Kopyalama Hatası"_s;
    QTest::newRow("reopen") << u"reopen"_s << u"Geri Alma Hatası"_s;
    QTest::newRow("delete_session") << u"delete"_s << u"Hata"_s;
    QTest::newRow("add_item") << u"add"_s << u"Hata"_s;
    QTest::newRow("copy_item") << u"copy"_s << u"Hata"_s;
    QTest::newRow("pull_from_stock") << u"pull"_s << u"Hata"_s;
    QTest::newRow("bulk_mark") << u"bulk"_s << u"Toplu İşaretleme Hatası"_s;
    QTest::newRow("remove_item") << u"remove"_s << u"Hata"_s;
    QTest::newRow("status_click") << u"status"_s << u"Güncelleme Hatası"_s;
}

// Runs one operation per data row against a service that refuses everything, then compares
// everything the user could lose: the state, the chosen session, the filter and the typed form
// values. An operation that clears its form or moves the choice before it has the answer fails
// here.
void TestBulk::failed_operations_change_nothing() {
    QFETCH(QString, op);
    QFETCH(QString, title);
    Shell sh;
    sh.app.add_lot(u"Kalkan"_s, 3, 4 * M);
    const qint64 done = sh.new_session(u"Biten"_s);
    sh.add_items(done, u"Zırh"_s, 1, 2 * M);
    sh.set_item(done, sh.item_ids(done).at(0), {{u"status"_s, u"passed"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(done), {{u"sync_char_cash"_s, true}});
    const qint64 sid = sh.new_session(u"Açık"_s);
    sh.add_items(sid, u"Raptor"_s, 2, 5 * M);
    sh.render();
    // Reopening applies to a completed session only, so that row works on the finished session
    // under the "completed" filter. The other rows work on the open one, whose two pending items
    // the bag and marking operations need.
    ctx(sh.tab).set_active_session_id(op == u"reopen"_s ? done : sid);
    ctx(sh.tab).set_session_filter(op == u"reopen"_s ? u"completed"_s : u"all"_s);
    sh.render();
    find<QLineEdit>(sh.tab, u"edt_bs_title"_s)->setText(u"Yeni Seans"_s);
    find<widgets::ItemSearchInput>(sh.tab, u"bs_item_search"_s)->setText(u"Raptor"_s);
    find<QLineEdit>(sh.tab, u"edt_bs_item_cost_m"_s)->setText(u"12"_s);
    // Index 1 is the Kalkan lot; index 0 would be the placeholder, and the pull would stop at
    // "nothing chosen" without sending a request.
    find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)->setCurrentIndex(1);

    // The snapshots are taken after the forms are filled and before the service starts refusing,
    // so each difference found later was made by the operation itself.
    const QVariantMap before = sh.app.state;
    const std::optional<qint64> chosen = ctx(sh.tab).active_session_id();
    const QString filter = ctx(sh.tab)._session_filter();
    const int renders = sh.app.renders;
    // Answers Yes to each question. Deleting and reopening ask first, and with a No they would
    // never reach the refusal that is tested here.
    uikit::MessageRecorder boxes(true);
    sh.reset_log();
    sh.rec->refuse_when([](const wire::Request&) { return true; });
    const QVariantMap first = sh.item(sid, sh.item_ids(sid).at(0));
    if (op == u"create"_s)
        find<QPushButton>(sh.tab, u"btn_create"_s)->click();
    else if (op == u"clone"_s)
        find<QPushButton>(sh.tab, u"btn_clone_sess"_s)->click();
    else if (op == u"reopen"_s)
        find<QPushButton>(sh.tab, u"btn_reopen_sess"_s)->click();
    else if (op == u"delete"_s)
        find<QPushButton>(sh.tab, u"btn_del_sess"_s)->click();
    else if (op == u"add"_s)
        find<QPushButton>(sh.tab, u"btn_bs_add"_s)->click();
    else if (op == u"copy"_s)
        QVERIFY(sh.click_bag(0, 7, u"copy"_s));
    else if (op == u"pull"_s)
        find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    else if (op == u"bulk"_s)
        find<QPushButton>(sh.tab, u"btn_bulk_burn"_s)->click();
    else if (op == u"remove"_s)
        QVERIFY(sh.click_bag(0, 7, u"delete"_s));
    else if (op == u"status"_s)
        QVERIFY(sh.click_bag(0, 3, u"burned"_s));

    // Exactly one request: no second try after the refusal. No edits are pending in this setup
    // either, so the saves that some operations make first add nothing to the count.
    QCOMPARE(sh.rec->writes().size(), 1);
    // Only warnings are counted, so the question asked before a delete or a reopen does not
    // disturb the number.
    QCOMPARE(boxes.count(MsgKind::Warning), 1);
    QCOMPARE(boxes.last()->title, title);
    QCOMPARE(boxes.last()->text, u"Sunucu reddetti"_s);
    QCOMPARE(sh.app.state, before);
    // Equal state alone would not show a needless redraw, which could take the focus or the typed
    // text away; the render count does.
    QCOMPARE(sh.app.renders, renders);
    QCOMPARE(ctx(sh.tab).active_session_id(), chosen);
    QCOMPARE(ctx(sh.tab)._session_filter(), filter);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_bs_title"_s)->text(), u"Yeni Seans"_s);
    QCOMPARE(find<widgets::ItemSearchInput>(sh.tab, u"bs_item_search"_s)->text(), u"Raptor"_s);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_bs_item_cost_m"_s)->text(), u"12"_s);
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)->currentIndex(), 1);
    Q_UNUSED(first);
}

// Follows the form into the request body and the answer back into the page. The values are picked
// so that each conversion shows: surrounding blanks, a decimal comma, an empty choice and a stored
// tax of 0.
void TestBulk::create_sends_the_form_and_shows_the_new_session() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"default_tax_rate"_s, 0}});
    const qint64 old = sh.new_session(u"Eski"_s);
    sh.render();
    // With the "completed" filter on, a new active session would be hidden as soon as it is made.
    // Creating therefore has to set the filter back to "all", which is checked below.
    ctx(sh.tab).set_session_filter(u"completed"_s);
    sh.render();
    find<QLineEdit>(sh.tab, u"edt_bs_title"_s)->setText(u"  Cuma  "_s);
    // Blanks only in the editable choice count as no scroll name. The body must then carry the
    // first of the scroll options and not an empty string.
    find<QComboBox>(sh.tab, u"cmb_bs_scroll"_s)->setEditText(u"  "_s);
    find<widgets::CountBox>(sh.tab, u"spn_bs_qty"_s)->setValue(50);
    // Amounts are typed in millions and a comma works as the decimal sign: "2,5" becomes 2'500'000
    // coins.
    find<QLineEdit>(sh.tab, u"edt_bs_unit_m"_s)->setText(u"2,5"_s);
    find<QLineEdit>(sh.tab, u"edt_bs_extra_nm"_s)->setText(u" Trina "_s);
    find<widgets::CountBox>(sh.tab, u"spn_bs_extra_qty"_s)->setValue(3);
    find<QLineEdit>(sh.tab, u"edt_bs_extra_m"_s)->setText(u"10"_s);
    choose(sh.tab, u"cmb_bs_char"_s, u"Ali"_s);
    // Entry 1 stands for the mode sent as "split_burn_to_loss". The index is kept after the
    // create, as the last checks on the form show.
    find<QComboBox>(sh.tab, u"cmb_bs_alloc"_s)->setCurrentIndex(1);
    sh.reset_log();
    // Enter in the title field creates as the button does.
    QTest::keyClick(find<QLineEdit>(sh.tab, u"edt_bs_title"_s), Qt::Key_Return);
    const auto posts = sh.rec->writes_to(u"POST"_s, u"/api/upgrade-sessions"_s);
    QCOMPARE(posts.size(), 1);
    const QVariantMap body = body_of(posts.at(0));
    // The number of keys is checked as well, so a field added to the form and sent without a check
    // in this list makes the test fail.
    QCOMPARE(body.size(), 13);
    QCOMPARE(body.value(u"title"_s).toString(), u"Cuma"_s);
    QCOMPARE(body.value(u"server_name"_s).toString(), u"Atlas"_s);
    QCOMPARE(body.value(u"scroll_name"_s).toString(), icons::SCROLL_OPTIONS().first());
    QCOMPARE(body.value(u"scroll_bought_qty"_s).toInt(), 50);
    QCOMPARE(body.value(u"scroll_leftover_qty"_s).toInt(), 0);
    QCOMPARE(body.value(u"scroll_unit_coins"_s).toLongLong(), 2'500'000);
    QCOMPARE(body.value(u"extra_material_name"_s).toString(), u"Trina"_s);
    QCOMPARE(body.value(u"extra_material_qty"_s).toInt(), 3);
    QCOMPARE(body.value(u"extra_material_leftover_qty"_s).toInt(), 0);
    QCOMPARE(body.value(u"extra_material_unit_coins"_s).toLongLong(), 10 * M);
    QCOMPARE(body.value(u"tax_rate"_s).toDouble(), 3.0); // a stored 0 reads as the default
    QCOMPARE(body.value(u"default_target_char"_s).toString(), u"Ali"_s);
    QCOMPARE(body.value(u"cost_allocation_mode"_s).toString(), u"split_burn_to_loss"_s);

    // The service puts the newest session first in its state, so the first entry is the one just
    // created. The page is expected to follow that id.
    const qint64 fresh =
        sh.app.state.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    QVERIFY(fresh != old);
    QCOMPARE(*ctx(sh.tab).active_session_id(), fresh);
    QCOMPARE(ctx(sh.tab)._session_filter(), u"all"_s);
    QVERIFY(find<QPushButton>(sh.tab, u"btn_flt_all"_s)->property("active").toBool());
    QVERIFY(!find<QPushButton>(sh.tab, u"btn_flt_completed"_s)->property("active").toBool());
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_title"_s)->text(), u"Cuma  [Atlas]"_s);
    // Only the title and the extra material are cleared.
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_bs_title"_s)->text().isEmpty());
    // The extra material belongs to one session, so its name, count and price are emptied. Count
    // 50 and price 2,5 stay, as they are likely to be used for the next session too.
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_bs_extra_nm"_s)->text().isEmpty());
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_bs_extra_qty"_s)->value(), 0);
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_bs_extra_m"_s)->text().isEmpty());
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_bs_qty"_s)->value(), 50);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_bs_unit_m"_s)->text(), u"2,5"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_bs_alloc"_s)->currentIndex(), 1);
    // The form counts as not opened by the user any more. Now that a session exists it folds away
    // by itself, and its toggle button offers to open it again.
    QVERIFY(!part<forgeboard::NewSessionForm>(sh.tab)->_new_form_user_toggled());
    QVERIFY(!find<QGroupBox>(sh.tab, u"grp_new"_s)->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));
    QCOMPARE(find<QPushButton>(sh.tab, u"btn_toggle_new"_s)->text(), u"➕ Yeni Toplu Seans Başlat"_s);

    // An empty title: the service names the session.
    find<QPushButton>(sh.tab, u"btn_create"_s)->click();
    // The title was cleared by the first create, so this second one sends an empty title. The
    // date-like rest of the name is left out of the check: only the fixed beginning is compared.
    const QString named =
        sh.app.state.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"title"_s).toString();
    QVERIFY2(named.startsWith(u"Toplu Upgrade Seansı "_s), qPrintable(named));
}

// Both operations end on the session named by the service's answer: for a clone that is a new one,
// for a reopen the same one with a new status. Cloning is tried from the completed session's
// banner, reopening from the header and from the banner.
void TestBulk::clone_and_reopen_follow_the_answer() {
    Shell sh;
    const qint64 sid = sh.new_session(u"Kaynak"_s);
    sh.add_items(sid, u"Raptor"_s, 2, 5 * M);
    sh.set_item(sid, sh.item_ids(sid).at(0), {{u"status"_s, u"passed"_s}});
    sh.set_item(sid, sh.item_ids(sid).at(1), {{u"status"_s, u"burned"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), {{u"sync_char_cash"_s, true}});
    sh.render();
    find<QPushButton>(sh.tab, u"btn_flt_completed"_s)->click();
    QCOMPARE(*ctx(sh.tab).active_session_id(), sid);
    QVERIFY(
        find<QPushButton>(sh.tab, u"btn_reopen_sess"_s)->isVisibleTo(find<QWidget>(sh.tab, u"bulk_page"_s)));

    // Clone: the new session (named by new_session_id) is shown, the filter leaves "completed".
    find<QPushButton>(sh.tab, u"btn_done_clone"_s)->click();
    const qint64 clone =
        sh.app.state.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    QVERIFY(clone != sid);
    QCOMPARE(*ctx(sh.tab).active_session_id(), clone);
    QCOMPARE(ctx(sh.tab)._session_filter(), u"all"_s);
    // The clone takes over both bag items, though one had passed and the other had burned in the
    // source.
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->rowCount(), 2);
    QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_badge"_s)->text(), u"🟢 AKTİF SEANS"_s);

    // Reopen asks first; No sends nothing, and an active session is not reopened at all.
    uikit::MessageRecorder boxes(false);
    sh.reset_log();
    // The clone is current and active, so there is nothing to take back. The call has to return
    // before the question, not only before the request.
    part<forgeboard::SessionHeader>(sh.tab)->_reopen_current_session(true);
    QCOMPARE(boxes.count(MsgKind::Question), 0);
    // The completed source session is chosen again by its id; the filter stands on "all" since the
    // clone, so it is in the list.
    ctx(sh.tab).set_active_session_id(sid);
    sh.render();
    find<QPushButton>(sh.tab, u"btn_reopen_sess"_s)->click();
    QCOMPARE(boxes.count(MsgKind::Question), 1);
    QCOMPARE(boxes.last()->title, u"Seansı Geri Al ve Tekrar Aç"_s);
    QVERIFY(boxes.last()->text.startsWith(u"'Kaynak' seansını geri almak istiyor musun?"_s));
    QVERIFY(sh.rec->writes().isEmpty());
    // The same recorder answers Yes from here on. The two clicks use different buttons, one in the
    // header and one in the banner, which must lead to the same question.
    boxes.default_answer = true;
    find<QPushButton>(sh.tab, u"btn_done_reopen"_s)->click();
    QCOMPARE(sh.rec->writes().size(), 1);
    QCOMPARE(sh.rec->writes().at(0).path, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid));
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"active"_s);
    QCOMPARE(*ctx(sh.tab).active_session_id(), sid);
}

// Goes through the three ends of a delete: answered No, refused by the service, and done. In the
// first two the typed 45 and its dirty mark must survive; in the last they must vanish without
// being saved.
void TestBulk::delete_drops_closing_edits_only_after_success() {
    Shell sh;
    sh.new_session(u"Eski"_s);
    // The title contains markup on purpose. Message boxes can show rich text, so the question must
    // carry the title escaped, as &lt;b&gt;, or part of the name would be read as formatting.
    const qint64 sid = sh.new_session(u"Sil<b>beni</b>"_s);
    sh.render();
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(45);
    // The edit has started the delayed save. This timer is the danger in the whole test: firing
    // after the delete, it would write to a session that no longer exists.
    QVERIFY(find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());
    uikit::MessageRecorder boxes(false);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_del_sess"_s)->click();
    // Answered No: the edits and their pending save stay.
    QCOMPARE(boxes.last()->title, u"Seansı Sil"_s);
    QVERIFY(boxes.last()->text.contains(u"Sil&lt;b&gt;beni&lt;/b&gt;"_s));
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QVERIFY(find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());
    QVERIFY(sh.rec->writes().isEmpty());
    // Yes, but refused: the session is still there and so are its edits.
    boxes.default_answer = true;
    // Only DELETE is refused, so a save of the closing edits would go through. That the panel is
    // still dirty afterwards shows that the delete did not save them on its way.
    sh.rec->refuse_when([](const wire::Request& r) { return r.method == u"DELETE"_s; });
    find<QPushButton>(sh.tab, u"btn_del_sess"_s)->click();
    QVERIFY(part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->value(), 45);
    QCOMPARE(*ctx(sh.tab).active_session_id(), sid);
    // Yes and done: the edits go with the session, nothing is saved for it.
    sh.rec->refuse_when(nullptr);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_del_sess"_s)->click();
    // One write, the DELETE itself. Saving the 45 first would be a request for data that is about
    // to be removed.
    QCOMPARE(sh.rec->writes().size(), 1);
    QCOMPARE(sh.rec->writes().at(0).method, u"DELETE"_s);
    QVERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
    QVERIFY(!find<QTimer>(sh.tab, u"_closing_save_timer"_s)->isActive());
    QVERIFY(sh.session(sid).isEmpty());
    // The older session takes over as the current one, so the page does not fall back to empty
    // while a session is left.
    QVERIFY(ctx(sh.tab).active_session_id());
    QVERIFY(*ctx(sh.tab).active_session_id() != sid);
}

// The shell's editor gets a copy of the session as a map, so edits still waiting in the closing
// panel have to be saved before it is handed over. Without that the editor would open with the old
// count and could write it back over the new one.
void TestBulk::edit_hands_the_saved_session_to_the_shell() {
    Shell sh;
    const qint64 sid = sh.new_session(u"Düzen"_s);
    sh.render();
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(77);
    find<QPushButton>(sh.tab, u"btn_edit_sess"_s)->click();
    const auto calls = sh.app.calls_of(u"open_edit_bulk_session"_s);
    QCOMPARE(calls.size(), 1);
    // The first argument is the session record itself. Its 77 shows that it was read again after
    // the save and not taken from before it.
    const QVariantMap handed = calls.at(0).args.at(0).toMap();
    QCOMPARE(handed.value(u"id"_s).toLongLong(), sid);
    QCOMPARE(handed.value(u"scroll_bought_qty"_s).toInt(), 77);
    QVERIFY(!part<forgeboard::ClosingPanel>(sh.tab)->_closing_dirty());
}

// Checks the bodies of the three ways into the bag: typed by hand, copied from a row, pulled from
// stock. They differ in where the character, the levels, the cost and the notes come from.
void TestBulk::add_copy_and_pull_bodies() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    sh.app.add_char(u"Veli"_s);
    // The two lots are opposites: this one has an owner and an empty level, the next one has a
    // note and no owner. Between them they reach both branches of the rules for the character and
    // for the note.
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 5, 4 * M, u"Ali"_s, {{u"upgrade_level"_s, QString()}});
    const qint64 plain = sh.app.add_lot(u"Yay"_s, 1, 2 * M, QString(), {{u"notes"_s, u"pazardan"_s}});
    const qint64 sid = sh.new_session(u"Torba"_s, {{u"default_target_char"_s, u"Veli"_s}});
    sh.render();

    // Add: a name the catalog does not know goes as "Silah" without a picture; empty levels as +3/+7.
    find<widgets::ItemSearchInput>(sh.tab, u"bs_item_search"_s)->setText(u"  Bilinmeyen Kılıç "_s);
    find<QComboBox>(sh.tab, u"cmb_bs_from"_s)->setEditText(QString());
    find<QComboBox>(sh.tab, u"cmb_bs_to"_s)->setEditText(QString());
    find<widgets::CountBox>(sh.tab, u"spn_bs_item_qty"_s)->setValue(3);
    find<QLineEdit>(sh.tab, u"edt_bs_item_cost_m"_s)->setText(u"1.5"_s);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_bs_add"_s)->click();
    auto posts = sh.rec->writes_to(u"POST"_s, u"/items"_s);
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.at(0).path, u"/api/upgrade-sessions/%1/items"_s.arg(sid));
    const QVariantMap add = body_of(posts.at(0));
    // The whole key list is compared, so a typed item must not bring along fields that belong to a
    // copy or a pull, such as source_inventory_id or notes.
    QCOMPARE(sorted_keys(add),
             (QStringList{u"base_cost_coins"_s, u"category"_s, u"custom_image"_s, u"from_level"_s,
                          u"item_name"_s, u"qty"_s, u"target_merchant_char"_s, u"to_level"_s}));
    QCOMPARE(add.value(u"item_name"_s).toString(), u"Bilinmeyen Kılıç"_s);
    QCOMPARE(add.value(u"category"_s).toString(), u"Silah"_s);
    QCOMPARE(add.value(u"from_level"_s).toString(), u"+3"_s);
    QCOMPARE(add.value(u"to_level"_s).toString(), u"+7"_s);
    QCOMPARE(add.value(u"qty"_s).toInt(), 3);
    QCOMPARE(add.value(u"base_cost_coins"_s).toLongLong(), 1'500'000);
    QCOMPARE(add.value(u"target_merchant_char"_s).toString(), u"Veli"_s); // the panel's character
    QCOMPARE(add.value(u"custom_image"_s).toString(), QString());
    // A count of 3 is sent as one request and comes back as three rows, one for each piece. That
    // is why a copied or pulled item is sent with qty 1.
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->rowCount(), 3);
    QVERIFY(find<widgets::ItemSearchInput>(sh.tab, u"bs_item_search"_s)->text().isEmpty());
    // After a success the entry row is ready for the next item: no name, no cost, count back at 1.
    // The refusal tests check that the same fields stay filled when nothing was added.
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_bs_item_qty"_s)->value(), 1);
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_bs_item_cost_m"_s)->text().isEmpty());

    // Copy: the edited, not yet saved values of the row, one piece, no status.
    const qint64 iid = sh.item_ids(sid).at(0);
    // The row is given a status on purpose: "passed" must not appear in the copy's body, while the
    // extra material, the note and the selling price must.
    sh.set_item(sid, iid,
                {{u"item_extra_name"_s, u"Trina"_s},
                 {u"item_extra_coins"_s, 3 * M},
                 {u"notes"_s, u"not"_s},
                 {u"status"_s, u"passed"_s},
                 {u"target_sell_coins"_s, 9 * M}});
    sh.render();
    // Typed but not saved. The copy has to store this edit first and then use it, so both the
    // original and the copy end at 2 * M.
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"2"_s);
    sh.reset_log();
    QVERIFY(sh.click_bag(0, 7, u"copy"_s));
    // Two writes in this order: the PUT that stores the typed cost, then the POST with the copy.
    // The whole map is compared below, which also rules out further keys.
    QCOMPARE(sh.rec->writes().size(), 2);
    QCOMPARE(sh.rec->writes().at(0).method, u"PUT"_s);
    const QVariantMap copy = body_of(sh.rec->writes().at(1));
    QCOMPARE(copy, (QVariantMap{{u"item_name"_s, u"Bilinmeyen Kılıç"_s},
                                {u"category"_s, u"Silah"_s},
                                {u"from_level"_s, u"+3"_s},
                                {u"to_level"_s, u"+7"_s},
                                {u"qty"_s, 1},
                                {u"base_cost_coins"_s, 2 * M},
                                {u"target_sell_coins"_s, 9 * M},
                                {u"item_extra_name"_s, u"Trina"_s},
                                {u"item_extra_coins"_s, 3 * M},
                                {u"target_merchant_char"_s, u"Veli"_s},
                                {u"custom_image"_s, QString()},
                                {u"notes"_s, u"not"_s}}));

    // Pull: the lot's own character wins over the panel's; a lot without level goes +6 → +7.
    choose(sh.tab, u"cmb_close_char"_s, u"Veli"_s);
    // The panel is set to Veli just above while this lot belongs to Ali, so the body tells which
    // of the two was used.
    choose(sh.tab, u"cmb_bs_stock_pull"_s, lot);
    // Index 0 is the automatic target. The lot has no level, so it is read as +6 and the proposal
    // is one step up, +7.
    find<QComboBox>(sh.tab, u"cmb_bs_pull_to"_s)->setCurrentIndex(0);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    posts = sh.rec->writes_to(u"POST"_s, u"/items"_s);
    QCOMPARE(posts.size(), 1);
    QCOMPARE(body_of(posts.at(0)), (QVariantMap{{u"source_inventory_id"_s, lot},
                                                {u"item_name"_s, u"Kalkan"_s},
                                                {u"category"_s, u"Silah"_s},
                                                {u"from_level"_s, u"+6"_s},
                                                {u"to_level"_s, u"+7"_s},
                                                {u"qty"_s, 1},
                                                {u"base_cost_coins"_s, 4 * M},
                                                {u"target_merchant_char"_s, u"Ali"_s},
                                                {u"custom_image"_s, QString()},
                                                {u"notes"_s, u"Stoktan aktarıldı"_s}}));
    // The new item is the last one in the bag and keeps the id of its lot. That link is what lets
    // the stock choices count the piece as taken.
    QCOMPARE(sh.item(sid, sh.item_ids(sid).last()).value(u"source_inventory_id"_s).toLongLong(), lot);

    // A typed target level; a lot in general stock takes the panel's character and keeps its note.
    choose(sh.tab, u"cmb_bs_stock_pull"_s, plain);
    // The target choice is editable, and text that is not in the list is sent as typed.
    find<QComboBox>(sh.tab, u"cmb_bs_pull_to"_s)->setEditText(u"Reb +2"_s);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    const QVariantMap pulled = body_of(sh.rec->writes_to(u"POST"_s, u"/items"_s).at(0));
    QCOMPARE(pulled.value(u"to_level"_s).toString(), u"Reb +2"_s);
    QCOMPARE(pulled.value(u"target_merchant_char"_s).toString(), u"Veli"_s);
    QCOMPARE(pulled.value(u"notes"_s).toString(), u"pazardan"_s);
    // "Oto" typed by hand means the proposal.
    choose(sh.tab, u"cmb_bs_stock_pull"_s, lot);
    // The typed text is no exact entry and starts in lower case, yet it is still read as the
    // automatic choice and not sent as a level called "oto Otomatik".
    find<QComboBox>(sh.tab, u"cmb_bs_pull_to"_s)->setEditText(u"oto Otomatik"_s);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    QCOMPARE(body_of(sh.rec->writes_to(u"POST"_s, u"/items"_s).at(0)).value(u"to_level"_s).toString(),
             u"+7"_s);
}

// Three inputs are stopped in the page itself: a blank name, a negative cost and a pull without a
// lot. None may reach the service, and what was typed has to stay so that it can be corrected.
void TestBulk::bag_entry_refusals_keep_the_typed_input() {
    Shell sh;
    sh.new_session(u"Torba"_s);
    sh.render();
    uikit::MessageRecorder boxes;
    sh.reset_log();
    // Blanks only: the name is trimmed before it is tested, so three spaces count as empty.
    find<widgets::ItemSearchInput>(sh.tab, u"bs_item_search"_s)->setText(u"   "_s);
    find<QPushButton>(sh.tab, u"btn_bs_add"_s)->click();
    QCOMPARE(boxes.last()->title, u"Eksik Bilgi"_s);
    QCOMPARE(boxes.last()->text, u"Çantaya eklenecek item adını girin."_s);
    find<widgets::ItemSearchInput>(sh.tab, u"bs_item_search"_s)->setText(u"Raptor"_s);
    find<QLineEdit>(sh.tab, u"edt_bs_item_cost_m"_s)->setText(u"-3"_s);
    find<QPushButton>(sh.tab, u"btn_bs_add"_s)->click();
    QCOMPARE(boxes.last()->title, u"Geçersiz Tutar"_s);
    // The text stays as "-3". Clearing it or turning it into 0 would hide what was wrong.
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_bs_item_cost_m"_s)->text(), u"-3"_s);
    find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)->setCurrentIndex(0);
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    // Choosing no lot is told as a piece of information, not as a warning, unlike the refusals
    // that come from the service.
    QCOMPARE(boxes.last()->kind, MsgKind::Information);
    QCOMPARE(boxes.last()->title, u"Stok Seçilmedi"_s);
    QVERIFY(sh.rec->writes().isEmpty());
}

// "60" pieces typed into the bag entry booked 6, and the forms stopped at 9,999 scrolls: what is
// typed stays as typed, a value past the box's maximum is refused with the one wording naming the
// field, and a count the service accepts is sent as typed.
void TestBulk::entry_counts_past_a_maximum_are_refused_not_cut_data() {
    // "typed" is one value past the maximum and "problem" the exact text of the refusal; "key" is
    // the field in the request body that must then carry "fixed". Each row gives the box and the
    // button that sends it.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("fixed");
    QTest::newRow("pieces added to the bag at once")
        << u"spn_bs_item_qty"_s << u"btn_bs_add"_s << u"60"_s
        << u"'Adet' en fazla 50 olabilir (girilen: 60)."_s << u"qty"_s << u"50"_s;
    // 1000000001 is just one more than the limit, so the edge itself is tested. The limit in the
    // message is grouped with no-break spaces while the typed number is repeated as it was
    // entered. 12000 is a count above the old stop at 9,999.
    QTest::newRow("scrolls bought for a new session")
        << u"spn_bs_qty"_s << u"btn_create"_s << u"1000000001"_s
        << u"'Alınan BUS' en fazla 1\u00a0000\u00a0000\u00a0000 olabilir (girilen: 1000000001)."_s
        << u"scroll_bought_qty"_s << u"12000"_s;
    QTest::newRow("extra material bought for a new session")
        << u"spn_bs_extra_qty"_s << u"btn_create"_s << u"1000000001"_s
        << u"'Ek Adet' en fazla 1\u00a0000\u00a0000\u00a0000 olabilir (girilen: 1000000001)."_s
        << u"extra_material_qty"_s << u"2500"_s;
    QTest::newRow("scrolls of a single attempt")
        << u"spn_su_bus"_s << u"btn_su_save"_s << u"1000000001"_s
        << u"'Scroll Adet' en fazla 1\u00a0000\u00a0000\u00a0000 olabilir (girilen: 1000000001)."_s
        << u"scroll_qty"_s << u"150"_s;
}

void TestBulk::entry_counts_past_a_maximum_are_refused_not_cut() {
    // Runs two rounds on the same box: the first value must be refused with nothing sent, the
    // second must go out unchanged.
    QFETCH(QString, box);
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QString, problem);
    QFETCH(QString, key);
    QFETCH(QString, fixed);
    Shell sh;
    sh.new_session(u"Torba"_s);
    sh.render();
    // Both item names are filled in whichever form the row uses. Otherwise the refusal could come
    // from the missing name, and the count would never be looked at.
    find<widgets::ItemSearchInput>(sh.tab, u"bs_item_search"_s)->setText(u"Raptor"_s);
    find<widgets::ItemSearchInput>(sh.tab, u"su_search"_s)->setText(u"Raptor"_s);
    // The session made above keeps the new-session form folded, so it has to be opened; the single
    // form needs its own mode in the same way.
    if (button == u"btn_create"_s) part<forgeboard::NewSessionForm>(sh.tab)->_open_new_session_panel();
    if (button == u"btn_su_save"_s) sh.tab->set_submode(u"SINGLE"_s);
    auto* nb = sh.tab->findChild<widgets::NumberBox*>(box);
    auto* send = sh.tab->findChild<QPushButton*>(button);
    QVERIFY(nb && send);
    uikit::MessageRecorder boxes;
    sh.reset_log();
    // Selecting everything makes the first key replace the old number. Without it the digits would
    // be added to the value already in the box.
    nb->edit()->selectAll();
    QTest::keyClicks(nb->edit(), typed);
    // The box must accept digits past its maximum while they are typed. A validator that drops
    // them would turn 60 into 6 and leave a wrong number that looks valid.
    QCOMPARE(nb->edit()->text(), typed); // no keystroke dropped
    send->click();
    // Exactly one message for one click; the last check on the count shows that the second click
    // adds none.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.last()->text, problem);
    QVERIFY(sh.rec->writes().isEmpty());
    QCOMPARE(nb->edit()->text(), typed);

    nb->edit()->selectAll();
    QTest::keyClicks(nb->edit(), fixed);
    send->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(sh.rec->writes().size(), 1);
    // Compared as numbers: the body has to carry the full 12000 or 50, not a value cut to some
    // narrower range.
    QCOMPARE(body_of(sh.rec->writes().at(0)).value(key).toLongLong(), fixed.toLongLong());
}

// Covers the marks that act on the whole bag and the removal of one row, with the saves that have
// to come before it.
void TestBulk::bulk_marking_and_remove() {
    Shell sh;
    const qint64 sid = sh.new_session(u"Torba"_s);
    sh.add_items(sid, u"Raptor"_s, 3, 5 * M);
    sh.render();
    QVERIFY(find<QPushButton>(sh.tab, u"btn_bulk_pass"_s)->isEnabled());
    find<QPushButton>(sh.tab, u"btn_bulk_pass"_s)->click();
    for (qint64 iid : sh.item_ids(sid))
        QCOMPARE(sh.item(sid, iid).value(u"status"_s).toString(), u"passed"_s);
    // No item is pending any more, so the two marks have nothing to act on and are switched off.
    // Reset stays usable, as the next click shows.
    QVERIFY(!find<QPushButton>(sh.tab, u"btn_bulk_pass"_s)->isEnabled());
    QVERIFY(!find<QPushButton>(sh.tab, u"btn_bulk_burn"_s)->isEnabled());
    find<QPushButton>(sh.tab, u"btn_bulk_reset"_s)->click();
    for (qint64 iid : sh.item_ids(sid))
        QCOMPARE(sh.item(sid, iid).value(u"status"_s).toString(), u"pending"_s);

    // Removing a row saves the other rows' edits first (the answer redraws every row), not its own.
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"8"_s);
    // This is the row about to be deleted, so its "9" must not be sent: it would be a write to an
    // item removed right after.
    sh.bag_editor<QLineEdit>(1, 2, u"ed_cost"_s)->setText(u"9"_s);
    find<widgets::CountBox>(sh.tab, u"spn_close_bought"_s)->setValue(31);
    // The ids are read before the removal, since afterwards the deleted one could no longer be
    // looked up by its position.
    const QList<qint64> ids = sh.item_ids(sid);
    sh.reset_log();
    QVERIFY(sh.click_bag(1, 7, u"delete"_s));
    // Three writes: the closing values with 31 scrolls, the edit of row 0, and the DELETE of row
    // 1. An edit of row 1 would have made it four.
    QCOMPARE(sh.rec->writes().size(), 3);
    QCOMPARE(sh.rec->writes().at(0).path, u"/api/upgrade-sessions/%1"_s.arg(sid));
    QCOMPARE(sh.rec->writes().at(1).path, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(ids.at(0)));
    QCOMPARE(sh.rec->writes().at(2).method, u"DELETE"_s);
    QCOMPARE(sh.rec->writes().at(2).path, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(ids.at(1)));
    QCOMPARE(sh.item(sid, ids.at(0)).value(u"base_cost_coins"_s).toLongLong(), 8 * M);
    QCOMPARE(sh.item_ids(sid).size(), 2);

    // On a completed session the bulk marks do nothing.
    find<QPushButton>(sh.tab, u"btn_bulk_burn"_s)->click();
    // Every item gets a final status through the service before the session is finalized, so it is
    // a completed one when the mark is tried.
    for (qint64 iid : sh.item_ids(sid))
        sh.set_item(sid, iid, {{u"status"_s, u"passed"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), {{u"sync_char_cash"_s, true}});
    sh.render();
    sh.reset_log();
    // Called directly and not through a button, so it is the operation's own check for a completed
    // session that is tested and not the state of the buttons.
    part<forgeboard::BagEntry>(sh.tab)->_bulk_mark_items(u"reset_all"_s);
    QVERIFY(sh.rec->writes().isEmpty());
}

// A lot with two pieces is taken into a bag piece by piece. The choices must count only what is
// left: two, then one, then no entry at all, and one again after a removal.
void TestBulk::stock_choices_offer_free_pieces() {
    Shell sh;
    const qint64 lot = sh.app.add_lot(u"Raptor"_s, 2, 3 * M);
    const qint64 other = sh.app.add_lot(u"Kalkan"_s, 1, 4 * M);
    const qint64 sid = sh.new_session(u"Torba"_s);
    sh.render();
    // Leaves out the placeholder at index 0 and cuts each text at the first bullet, so "[Atlas] +7
    // Raptor (1 Adet • …" becomes "[Atlas] +7 Raptor (1 Adet". The price does not matter in these
    // checks.
    auto shown = [&](QComboBox* c) {
        QStringList out;
        for (int i = 1; i < c->count(); ++i)
            out << c->itemText(i).section(u" • "_s, 0, 0);
        return out;
    };
    // Pieces held by an open bag are not offered; the count is of the free ones.
    sh.add_items(sid, u"Raptor"_s, 1, 3 * M, {{u"source_inventory_id"_s, lot}});
    // Two pieces less the one in the open bag leaves one, in the bulk page's choice and in the
    // single form's alike.
    sh.render();
    for (QComboBox* c : {(QComboBox*)find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s),
                         (QComboBox*)find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)})
        QCOMPARE(shown(c), (QStringList{u"[Atlas] +7 Kalkan (1 Adet"_s, u"[Atlas] +7 Raptor (1 Adet"_s}));
    choose(sh.tab, u"cmb_bs_stock_pull"_s, lot);
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    // The pull takes the last free piece. The lot itself still has two in stock, but both are held
    // by the bag, so it is no longer offered.
    QCOMPARE(sh.item_ids(sid).size(), 2);
    for (QComboBox* c : {(QComboBox*)find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s),
                         (QComboBox*)find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)}) {
        QCOMPARE(shown(c), (QStringList{u"[Atlas] +7 Kalkan (1 Adet"_s}));
        // The chosen lot has vanished from the list, so the choice must go back to the
        // placeholder. Keeping the index would silently select Kalkan, which has moved up into its
        // place.
        QCOMPARE(c->currentIndex(), 0);
    }
    // A removed bag item frees its piece again.
    sh.seed(u"DELETE"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(sh.item_ids(sid).last()));
    sh.render();
    QCOMPARE(shown(find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)),
             (QStringList{u"[Atlas] +7 Kalkan (1 Adet"_s, u"[Atlas] +7 Raptor (1 Adet"_s}));
    // The lookup goes by the lot's id in the entry's data. Kalkan stands at 1, right after the
    // placeholder and before Raptor.
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)->findData(other), 1);
}

// A year's lots: the list is typed into, entries containing the text (any case) are offered, and
// text that names no entry goes back to the chosen one.
void TestBulk::stock_choice_typed_search() {
    // Three lots with different names, so that a piece of text can match exactly one of them. The
    // test then goes through the ways of leaving the field: picking, Enter on unknown text,
    // Escape, and moving the focus away.
    Shell sh;
    sh.app.add_lot(u"Raptor"_s, 1, 3 * M);
    const qint64 shield = sh.app.add_lot(u"Chitin Shield"_s, 1, 4 * M);
    sh.app.add_lot(u"Iron Bow"_s, 1, 5 * M);
    sh.new_session(u"Torba"_s);
    sh.render();
    widgets::ChoiceCombo* c = find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s);
    auto* rows = qobject_cast<QListView*>(c->view());
    // With uniform item sizes the list view measures one row and uses its height for all.
    // Otherwise it would measure every entry, which is slow with a long list.
    QVERIFY(rows && rows->uniformItemSizes());
    QVERIFY(c->isEditable());
    sh.tab->activateWindow();
    // Keyboard focus is given only inside an active window, so the test waits for the window
    // system before it types. Without this the focus and popup checks below could fail by chance.
    QVERIFY(QTest::qWaitForWindowActive(sh.tab.get()));
    c->setFocus();
    QTRY_VERIFY(c->hasFocus());
    c->lineEdit()->selectAll();
    // Upper case, and found in the middle of "Chitin Shield": the search is neither bound to the
    // start of the text nor to its case.
    QTest::keyClicks(c, u"SHIE"_s);
    QCompleter* completer = c->completer();
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->completionCount(), 1);
    // Down moves to the first entry of the popup and Return takes it, as a user without a mouse
    // would. The choice must then hold the lot's id, not just its text.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QCOMPARE(c->currentData().toLongLong(), shield);
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
    // Text that names no entry: the choice stays, and its text comes back.
    c->lineEdit()->selectAll();
    // Return on text that matches nothing must not add a new entry, which an editable combo box
    // does by default.
    QTest::keyClicks(c, u"zzz"_s);
    QTest::keyClick(c, Qt::Key_Return);
    QCOMPARE(c->currentData().toLongLong(), shield);
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
    c->lineEdit()->selectAll();
    QTest::keyClicks(c, u"bow"_s);
    QTRY_VERIFY(completer->popup()->isVisible());
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    // Escape gives up the search: although "bow" matches a lot, the text returns to the chosen
    // shield.
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
    c->lineEdit()->selectAll();
    QTest::keyClicks(c, u"iron"_s);
    QTRY_VERIFY(completer->popup()->isVisible());
    // Hidden without a key, so the half-typed "iron" stays in the field. That leaves the loss of
    // focus as the only thing that can bring the text back.
    completer->popup()->hide();
    QCOMPARE(c->currentText(), u"iron"_s);
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->setFocus();
    // The focus change may need a turn of the event loop, hence the retrying check. Afterwards the
    // id is still the shield's: a partial match is not accepted as a choice.
    QTRY_VERIFY(!c->hasFocus());
    QCOMPARE(c->currentData().toLongLong(), shield);
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
}

// Rows of widgets inside the panels take their looks from the application sheet: no container's
// own sheet overrides its children's (a gold button on a transparent background shows dark text
// on the dark panel).
void TestBulk::panel_rows_keep_the_theme() {
    // The real sheet is set on the whole application, because the fault this guards against shows
    // only when the theme and a widget's own sheet meet. The block below ends the shell's life
    // before the sheet is taken away again.
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    {
        Shell sh;
        sh.render();
        QVERIFY(find<QPushButton>(sh.tab, u"btn_create"_s)->isVisible());
        for (QWidget* w : sh.tab->findChildren<QWidget*>()) {
            // Only widgets with children matter: a sheet on a leaf has no one below it to pass its
            // looks on to.
            if (w->findChildren<QWidget*>().isEmpty()) continue;
            // A sheet without braces is a bare list of properties, and Qt applies it to the widget
            // and to everything inside it. With a selector and braces it can be kept to the
            // container, so those are let through.
            QVERIFY2(w->styleSheet().isEmpty() || w->styleSheet().contains(u'{'),
                     qPrintable(w->objectName() + u": "_s + w->styleSheet()));
        }
        const QImage shot = find<QPushButton>(sh.tab, u"btn_create"_s)->grab().toImage();
        // The pixel is taken in the middle of the button's width, 3 pixels below its top edge:
        // past the border and above the text, so it shows the background.
        const QColor gold = QColor::fromString(color(u"gold_main"_s));
        QCOMPARE(shot.pixelColor(shot.width() / 2, 3).rgb(), gold.rgb());
    }
    qApp->setStyleSheet(QString());
}

// Widths follow the fonts the style sheet gives (wider on some systems than the sizes written
// for them): buttons, choices, placeholders, headers and row editors show their whole text.
void TestBulk::texts_fit_in_the_fonts_they_are_shown_in() {
    // Text widths depend on the fonts in the application sheet, so the measurements mean something
    // only with the sheet in place.
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    {
        Shell sh;
        const qint64 sid = sh.new_session(u"Torba"_s);
        sh.add_items(sid, u"Raptor"_s, 1, 3 * M);
        // A passed item gives its row the two editors cb_disp and cb_ch, which are measured below.
        sh.set_item(sid, sh.item_ids(sid).at(0), {{u"status"_s, u"passed"_s}});
        part<forgeboard::NewSessionForm>(sh.tab)->_open_new_session_panel();
        sh.tab->resize(1900, 900);
        sh.render();
        // The row editors are waited for, since they need not be there as soon as the render
        // returns. The processEvents() after it lets outstanding layout work finish before widths
        // are read.
        QTRY_VERIFY(sh.tab->findChild<QComboBox*>(u"cb_disp"_s) &&
                    sh.tab->findChild<QComboBox*>(u"cb_disp"_s)->isVisible());
        QCoreApplication::processEvents();
        for (int n : {10, 30, 50, 100}) {
            auto* b = sh.tab->findChild<QPushButton*>(u"btn_bus_preset_%1"_s.arg(n));
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        }
        // "frame" is the room in pixels that the widget needs besides its text, such as borders,
        // padding and the arrow. A text 90 pixels wide in a choice with 36 needs a widget of at
        // least 126.
        auto fits = [](QWidget* w, const QString& text, int frame) {
            return w->width() >= w->fontMetrics().horizontalAdvance(text) + frame;
        };
        QVERIFY(fits(find<QComboBox>(sh.tab, u"cmb_bs_pull_to"_s), u"Hedef + (Oto)"_s, 36));
        QVERIFY(fits(find<QLineEdit>(sh.tab, u"edt_bs_item_cost_m"_s), u"Maliyet (M)"_s, 22));
        auto* disp = sh.tab->findChild<QComboBox*>(u"cb_disp"_s);
        QVERIFY(fits(disp, u"Satıldı"_s, 30));
        auto* ch = sh.tab->findChild<QComboBox*>(u"cb_ch"_s);
        QVERIFY(ch->width() >= ch->minimumWidth());
        // The two editors share one cell. The end of the first must lie before the start of the
        // second, or one would cover part of the other.
        QVERIFY(ch->geometry().right() < disp->geometry().left());
        // With room, every header shows whole; the market column takes the rest.
        QHeaderView* h = find<QTableView>(sh.tab, u"tbl_bag"_s)->horizontalHeader();
        int total = 0;
        for (int c = 0; c < h->count(); ++c) {
            // Column 5 is the one that stretches, so its width comes from what the others leave
            // and says nothing about its header.
            if (c != 5) QVERIFY2(h->sectionSize(c) >= h->sectionSizeHint(c), qPrintable(QString::number(c)));
            total += h->sectionSize(c);
        }
        // The columns fill the viewport exactly: a smaller sum would leave a gap at the right, a
        // larger one would make the table scroll sideways.
        QCOMPARE(total, find<QTableView>(sh.tab, u"tbl_bag"_s)->viewport()->width());
    }
    qApp->setStyleSheet(QString());
}

void TestBulk::the_page_fits_a_laptops_window_data() {
    QTest::addColumn<bool>("form");
    QTest::newRow("session shown") << false;
    QTest::newRow("new-session form open") << true;
}

// At the width the tab has in a 1280-pixel window the page does not scroll sideways and its end
// buttons show whole: "✖️ Kapat" and "Sil" were cut. A long title or a long note is cut with
// "…" instead of pushing them off.
void TestBulk::the_page_fits_a_laptops_window() {
    // Runs once with just the session shown and once with the new-session form open above it, as
    // the form adds its own row of buttons to the width.
    QFETCH(bool, form);
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    {
        Shell sh;
        // Twelve times " (Kopya)" adds 96 characters, far more than the header has room for. A
        // label that asked for its full width would push the buttons beside it out of the window.
        const QString title = u"Cumartesi Raptor Basımı"_s + QString(u" (Kopya)"_s).repeated(12);
        const qint64 sid = sh.new_session(
            title,
            {{u"notes"_s, u"Uzun bir not: Trina ve Karivdis alındı, pazardan sonra tekrar basılacak"_s}});
        sh.add_items(sid, u"Raptor"_s, 2, 3 * M);
        sh.set_item(sid, sh.item_ids(sid).at(0), {{u"status"_s, u"passed"_s}});
        sh.tab->resize(1250, 620);
        sh.render();
        if (form) part<forgeboard::NewSessionForm>(sh.tab)->_open_new_session_panel();
        auto* area = find<QWidget>(sh.tab, u"bulk_page"_s)->findChild<QScrollArea*>();
        QVERIFY(area);
        QTRY_VERIFY(find<QPushButton>(sh.tab, u"btn_del_sess"_s)->isVisible() &&
                    find<QPushButton>(sh.tab, u"btn_del_sess"_s)->width() > 0);
        // A maximum of 0 means that there is nothing to scroll to sideways. It is retried because
        // the layout settles only after some events have been handled.
        QTRY_COMPARE(area->horizontalScrollBar()->maximum(), 0);
        // These are the buttons at the right end of their rows, the first to be cut when a row is
        // too wide. The form's two are added only when it is open.
        QList<QPushButton*> ends{find<QPushButton>(sh.tab, u"btn_del_sess"_s),
                                 find<QPushButton>(sh.tab, u"btn_finalize"_s)};
        if (form)
            ends << find<QPushButton>(sh.tab, u"btn_cancel_new"_s)
                 << find<QPushButton>(sh.tab, u"btn_create"_s);
        // QRect::right() is left + width - 1, so "<" is the right test: a button at 100 with a
        // width of 80 ends at 179 and just fits a viewport of 180. The width is compared with the
        // size hint too, since a button squeezed below it lies inside but loses part of its text.
        const auto inside = [area](QPushButton* b) {
            const QRect r(b->mapTo(area->viewport(), QPoint(0, 0)), b->size());
            // Sideways only: a page taller than the window scrolls down to its lower buttons.
            return r.left() >= 0 && r.right() < area->viewport()->width() &&
                   b->width() >= b->sizeHint().width();
        };
        for (QPushButton* b : ends)
            QTRY_VERIFY2(inside(b), qPrintable(b->text()));
        // Checked again, because the waits for the buttons may have let further layout changes
        // through.
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        // The title and the meta line keep their whole texts, and say them in the tool tip.
        QCOMPARE(find<QLabel>(sh.tab, u"lbl_sess_title"_s)->text(), title + u"  [Atlas]"_s);
        // The label shortens only what it draws; text() still returns everything. The tool tip is
        // where the user can read the part that is cut.
        QVERIFY(find<QLabel>(sh.tab, u"lbl_sess_title"_s)->toolTip().contains(title));
        QVERIFY(find<QLabel>(sh.tab, u"lbl_sess_meta"_s)->text().endsWith(u"tekrar basılacak"_s));
    }
    qApp->setStyleSheet(QString());
}

// Each render fills the choices anew, so what was chosen has to be found again by its value. The
// second half removes the chosen values one by one and checks what each choice falls back to.
void TestBulk::refresh_keeps_the_users_choices() {
    Shell sh;
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"custom_servers"_s, QVariantList{u"Özel"_s}}});
    sh.app.add_char(u"Ali"_s);
    const qint64 lot = sh.app.add_lot(u"Raptor"_s, 1, 3 * M);
    sh.app.add_lot(u"Yay"_s, 2, 3 * M, QString(), {{u"server_name"_s, u"Özel"_s}});
    sh.render();
    // Chosen on the single form only, so the check after the render also shows that the server
    // choices are kept apart and one does not drag the others along.
    find<QComboBox>(sh.tab, u"cmb_su_srv"_s)
        ->setCurrentIndex(find<QComboBox>(sh.tab, u"cmb_su_srv"_s)->findText(u"Özel"_s));
    choose(sh.tab, u"cmb_bs_char"_s, u"Ali"_s);
    choose(sh.tab, u"cmb_bs_stock_pull"_s, lot);
    sh.render();
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_srv"_s)->currentText(), u"Özel"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_bs_srv"_s)->currentText(), u"Atlas"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_bs_char"_s)->currentData().toString(), u"Ali"_s);
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)->currentData().toLongLong(), lot);
    // Sold out: the placeholder comes back, and no stock pick runs on the single form.
    sh.app.sell(lot, 1, 5 * M);
    // A mark to detect an unwanted pick: choosing a lot on the single form fills in its cost, so
    // if the refill were taken for a pick, this 99 would be overwritten.
    find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->setText(u"99"_s);
    sh.render();
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)->currentIndex(), 0);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text(), u"99"_s);
    // A server filter offers only its own lots.
    sh.app.server_filter = u"Özel"_s;
    sh.render();
    // The placeholder and the Yay lot. The filter is set to the one server that has just this lot.
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)->count(), 2);
    QVERIFY(
        find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)->itemText(1).startsWith(u"[Özel] +7 Yay"_s));
    // A server that is no longer among the names falls back to the first one.
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"custom_servers"_s, QVariantList()}});
    // The chosen server is no longer known to the settings. Keeping the name would let a form send
    // a server that the list does not offer.
    sh.render();
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_srv"_s)->currentText(), u"Atlas"_s);
    // Moving all three server choices at once.
    sh.tab->sync_work_server(merchant::builtin_servers().value(1));
    // The call sets the bulk form, the single form and the third server choice together, whatever
    // each of them showed before.
    for (QComboBox* c : {find<QComboBox>(sh.tab, u"cmb_bs_srv"_s), find<QComboBox>(sh.tab, u"cmb_su_srv"_s),
                         find<QComboBox>(sh.tab, u"cmb_ml_srv"_s)})
        QCOMPARE(c->currentText(), merchant::builtin_servers().value(1));
}

// A lot handed over from the stock page goes into a bag if the user agrees. The page starts in the
// wrong mode and under the wrong filter on purpose, so the hand-over has to bring the target
// session into view itself.
void TestBulk::stock_handover_into_the_active_session() {
    Shell sh;
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 6 * M);
    const qint64 first_active = sh.new_session(u"İlk"_s, {{u"server_name"_s, u"Zero"_s}});
    const qint64 shown = sh.new_session(u"Gösterilen"_s);
    sh.render();
    ctx(sh.tab).set_session_filter(u"completed"_s);
    sh.tab->set_submode(u"SINGLE"_s);
    // The hand-over takes the whole lot record, as the stock page would pass it, so the record is
    // looked up in the state by its id.
    QVariantMap inv;
    for (const QVariant& v : sh.app.state.value(u"inventory"_s).toList())
        if (v.toMap().value(u"id"_s).toLongLong() == lot) inv = v.toMap();
    uikit::MessageRecorder boxes(true);
    sh.tab->prefill_from_stock(inv);
    QCOMPARE(boxes.count(MsgKind::Question), 1);
    QCOMPARE(boxes.last()->title, u"Upgrade Hedefi"_s);
    // Newest first: the first active session in state order is the one made last.
    QCOMPARE(boxes.last()->text,
             u"Aktif Toplu Upgrade Seansı ('Gösterilen') bulundu.\n'+7 Kalkan' itemini bu toplu "
             u"seansın çantasına eklemek ister misin?\n(Hayır = Tekli Upgrade formuna doldur)"_s);
    QCOMPARE(*ctx(sh.tab).active_session_id(), shown);
    // Left on "completed", the filter would hide the active session that has just received the
    // item.
    QCOMPARE(ctx(sh.tab)._session_filter(), u"all"_s);
    QCOMPARE(find<QStackedWidget>(sh.tab, u"stack"_s)->currentIndex(), 0);
    QCOMPARE(sh.item_ids(shown).size(), 1);
    // The item keeps the lot's id, as it does with a pull through the button, so its piece counts
    // as taken.
    QCOMPARE(sh.item(shown, sh.item_ids(shown).at(0)).value(u"source_inventory_id"_s).toLongLong(), lot);
    QCOMPARE(find<forgeboard::BagModel>(sh.tab, u"bag_model"_s)->rowCount(), 1);
    Q_UNUSED(first_active);
}

// The single form can be filled in two ways: through its stock choice when the lot is offered
// there, or directly from the record when it is not. Both are tried, and then the way through a
// question answered No.
void TestBulk::stock_handover_to_the_single_form() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    // The values are chosen to show the conversions: 6'500'000 coins must appear as "6.5" and
    // level +8 must propose +9.
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 6'500'000, u"Ali"_s, {{u"upgrade_level"_s, u"+8"_s}});
    // No cost, no owner, no level and another server: each field tests what the form does with a
    // missing value.
    const qint64 other = sh.app.add_lot(u"Yay"_s, 1, 0, QString(),
                                        {{u"server_name"_s, u"Zero"_s}, {u"upgrade_level"_s, QString()}});
    sh.render();
    // Reads the record from the current state at each call, and returns an empty map if the id is
    // not there.
    auto lot_rec = [&](qint64 id) {
        for (const QVariant& v : sh.app.state.value(u"inventory"_s).toList())
            if (v.toMap().value(u"id"_s).toLongLong() == id) return v.toMap();
        return QVariantMap();
    };
    // No active session: no question, the single form takes the lot through its stock choice.
    uikit::MessageRecorder boxes;
    sh.tab->prefill_from_stock(lot_rec(lot));
    QCOMPARE(boxes.count(MsgKind::Question), 0);
    QCOMPARE(find<QStackedWidget>(sh.tab, u"stack"_s)->currentIndex(), 1);
    // The stock choice itself is set to the lot, not just the fields, so the saved upgrade can be
    // tied to its piece in stock.
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)->currentData().toLongLong(), lot);
    QCOMPARE(find<widgets::ItemSearchInput>(sh.tab, u"su_search"_s)->text(), u"Kalkan"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_from"_s)->currentText(), u"+8"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_to"_s)->currentText(), u"+9"_s);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text(), u"6.5"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_char"_s)->currentData().toString(), u"Ali"_s);
    // The same lot again while it is still chosen: nothing is refilled over what was typed.
    find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->setText(u"7"_s);
    // The choice already stands on this lot, so setting it again changes nothing and triggers no
    // refill. The typed "7" is newer than the lot's 6.5 and has to win.
    sh.tab->prefill_from_stock(lot_rec(lot));
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text(), u"7"_s);
    // A lot of another server is not offered: the form is filled directly, and the earlier lot's
    // choice does not travel with it.
    sh.app.server_filter = u"Atlas"_s;
    sh.tab->prefill_from_stock(lot_rec(other));
    // Back on the placeholder. If the earlier lot stayed chosen, the upgrade of the Yay would be
    // booked against the Kalkan lot.
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)->currentIndex(), 0);
    QCOMPARE(find<widgets::ItemSearchInput>(sh.tab, u"su_search"_s)->text(), u"Yay"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_from"_s)->currentText(), u"+6"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_to"_s)->currentText(), u"+7"_s);
    // A cost of 0 is shown as an empty field, and the old "7" must not be left standing beside the
    // new item.
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text().isEmpty());
    // The lot names no owner, so the character chosen before stays: Ali comes from the first lot.
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_char"_s)->currentData().toString(), u"Ali"_s);

    // With an active session, No fills the single form as well.
    sh.new_session(u"Açık"_s);
    // A second recorder, set to No, takes the question that the active session brings up. The
    // first one above had to see none.
    uikit::MessageRecorder no(false);
    sh.tab->set_submode(u"BULK"_s);
    sh.app.server_filter = u"ALL"_s;
    sh.render();
    // The filter is open again, so the lot is in the stock choice and the form is filled through
    // it, as in the first case.
    sh.tab->prefill_from_stock(lot_rec(lot));
    QCOMPARE(no.count(MsgKind::Question), 1);
    QCOMPARE(find<QStackedWidget>(sh.tab, u"stack"_s)->currentIndex(), 1);
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)->currentData().toLongLong(), lot);
}

// A hand-over moves the page to the target session in order to pull the lot in. If the pull is
// refused, the user must find the page as it was, and not in front of a session they did not
// choose.
void TestBulk::stock_handover_pull_refused_restores_the_view() {
    Shell sh;
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 6 * M);
    const qint64 target = sh.new_session(u"Hedef"_s);
    // The completed session is the newer one and the one on screen; the target is the only active
    // one. So the hand-over has to leave both the session and the filter, and has two things to
    // restore.
    const qint64 done = sh.new_session(u"Biten"_s);
    sh.add_items(done, u"Zırh"_s, 1, 2 * M);
    sh.set_item(done, sh.item_ids(done).at(0), {{u"status"_s, u"burned"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(done), {{u"sync_char_cash"_s, true}});
    sh.render();
    find<QPushButton>(sh.tab, u"btn_flt_completed"_s)->click();
    QCOMPARE(*ctx(sh.tab).active_session_id(), done);
    QVariantMap inv = sh.app.state.value(u"inventory"_s).toList().first().toMap();
    QCOMPARE(inv.value(u"id"_s).toLongLong(), lot);
    uikit::MessageRecorder boxes(true);
    // Only paths ending in "/items" are refused, which hits the pull and lets any other request
    // through.
    sh.rec->refuse_when([](const wire::Request& r) { return r.path.endsWith(u"/items"_s); });
    sh.tab->prefill_from_stock(inv);
    QCOMPARE(boxes.last()->title, u"Hata"_s);
    QCOMPARE(*ctx(sh.tab).active_session_id(), done);
    QCOMPARE(ctx(sh.tab)._session_filter(), u"completed"_s);
    // The button's mark is checked as well as the stored filter, as the two are set separately and
    // could drift apart.
    QVERIFY(find<QPushButton>(sh.tab, u"btn_flt_completed"_s)->property("active").toBool());
    QVERIFY(sh.item_ids(target).isEmpty());
    // A later write goes to the session that is shown.
    sh.rec->refuse_when(nullptr);
    // Reads the record that the page's own operations use, not just the stored id: the two have to
    // agree, or a later write would go to the target session.
    QCOMPARE(ctx(sh.tab)._get_current_session()->value(u"id"_s).toLongLong(), done);
}

// Three levels by three roads make nine rows. The roads are the pull button, the hand-over with an
// active session, and the hand-over without one, which ends on the single form.
void TestBulk::a_top_level_lot_asks_for_a_target_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("target"); // the one the user then types
    // Each pair is a level with no automatic next step and a target that the user types for it.
    // "+10" and "+12" both go on with "Reb +1", so the proposal does not simply count up within
    // the plain levels.
    for (const auto& [level, target] :
         {std::pair{u"+10"_s, u"Reb +1"_s}, std::pair{u"Reb +21"_s, u"Reb +22"_s},
          std::pair{u"+12"_s, u"Reb +1"_s}})
        for (const QString& road : {u"pull"_s, u"handover"_s, u"single"_s})
            QTest::newRow(qPrintable(level + u" by "_s + road)) << level << road << target;
}

// A lot at the highest level has no level above it to propose: the automatic target sends
// nothing, says why and waits for a target; one chosen is sent.
void TestBulk::a_top_level_lot_asks_for_a_target() {
    QFETCH(QString, level);
    QFETCH(QString, road);
    QFETCH(QString, target);
    Shell sh;
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 6 * M, QString(), {{u"upgrade_level"_s, level}});
    const qint64 other = sh.app.add_lot(u"Yay"_s, 1, 2 * M);
    // The road "single" gets no session, and so the hand-over has no bag to offer and goes to the
    // single form. The 0 is never looked up, since that road returns early.
    const qint64 sid = road == u"single"_s ? 0 : sh.new_session(u"Torba"_s);
    sh.render();
    QVariantMap inv;
    for (const QVariant& v : sh.app.state.value(u"inventory"_s).toList())
        if (v.toMap().value(u"id"_s).toLongLong() == lot) inv = v.toMap();
    // Answers Yes, so on the hand-over road the question about the active session leads on to the
    // pull.
    uikit::MessageRecorder boxes(true);
    sh.reset_log();
    if (road == u"pull"_s) {
        choose(sh.tab, u"cmb_bs_stock_pull"_s, lot);
        find<QComboBox>(sh.tab, u"cmb_bs_pull_to"_s)->setCurrentIndex(0); // "Hedef + (Oto)"
        find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    } else {
        // The stock choice shows another lot before the hand-over.
        choose(sh.tab, u"cmb_bs_stock_pull"_s, other);
        // The other lot was chosen just before, so the check further down shows that the hand-over
        // moved the choice to its own lot. Otherwise the user would type a target and pull the
        // wrong item.
        sh.tab->prefill_from_stock(inv);
    }
    // Holds for all three roads: without a target no item may be sent, and no level may be made up
    // for it.
    QVERIFY(sh.rec->writes_to(u"POST"_s, u"/items"_s).isEmpty());
    if (road == u"single"_s) {
        // The form has no target: saving it asks for one and sends nothing.
        QCOMPARE(find<QStackedWidget>(sh.tab, u"stack"_s)->currentIndex(), 1);
        QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_from"_s)->currentText(), level);
        // The target is left empty and does not keep an earlier value or repeat the lot's own
        // level, which could be saved without anyone noticing.
        QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_to"_s)->currentText(), QString());
        part<forgeboard::SinglePage>(sh.tab)->_submit_single_upgrade();
        QVERIFY(sh.rec->writes_to(u"POST"_s, u"/api/upgrades"_s).isEmpty());
        QCOMPARE(boxes.last()->title, u"Eksik Bilgi"_s);
        QCOMPARE(boxes.last()->text, u"'Hedef +' seviyesini seçin veya yazın: "_s + level +
                                         u" en yüksek seviye, otomatik bir hedef yok."_s);
        // The rest concerns the bag, which this road does not reach.
        return;
    }
    QCOMPARE(boxes.last()->kind, MsgKind::Information);
    QCOMPARE(boxes.last()->title, u"Hedef Seviye Seçin"_s);
    QCOMPARE(boxes.last()->text,
             u"'"_s + level + u" Kalkan' en yüksek seviyede ("_s + level +
                 u"); otomatik bir hedef seviye yok.\n'Hedef +' kutusundan hedef seviyeyi "
                 u"seçin veya yazın, sonra '+ Stoktan Çek' ile çantaya ekleyin."_s);
    // The session and the lot are shown, ready for the target.
    QCOMPARE(find<QStackedWidget>(sh.tab, u"stack"_s)->currentIndex(), 0);
    QCOMPARE(*ctx(sh.tab).active_session_id(), sid);
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_bs_stock_pull"_s)->currentData().toLongLong(), lot);
    // Cleared so that the count of 0 below speaks only of the second try.
    boxes.clear();
    // With a target typed, the same button sends the pull without a further question, and the item
    // keeps the lot's level as its starting point.
    find<QComboBox>(sh.tab, u"cmb_bs_pull_to"_s)->setEditText(target);
    find<QPushButton>(sh.tab, u"btn_bs_pull"_s)->click();
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(sh.item_ids(sid).size(), 1);
    const QVariantMap pulled = sh.item(sid, sh.item_ids(sid).at(0));
    QCOMPARE(pulled.value(u"from_level"_s).toString(), level);
    QCOMPARE(pulled.value(u"to_level"_s).toString(), target);
}

// The create is stored by the service, but drawing the new state fails. Shown as a refusal, this
// would lead the user to press the button again and create the session twice.
void TestBulk::success_then_failed_render_is_no_refused_request() {
    FailingRenderApp app;
    // The recorder wraps the transport that was in place, so requests still reach the real service
    // and are only noted on the way. It is put in before the tab is built.
    auto rec = std::make_shared<Recorder>(app.desk()->transport());
    app.desk()->set_transport(rec);
    forgeboard::UpgradeTab tab(&app);
    // Gives the app a way to refresh this tab when a new state arrives. The lambda holds a
    // reference to the local tab, which is destroyed before the app, so the list is emptied at the
    // end of the test.
    app.tabs_refresh = {[&tab] { tab.refresh(); }};
    tab.refresh();
    find<QLineEdit>(&tab, u"edt_bs_title"_s)->setText(u"Bir kez"_s);
    uikit::MessageRecorder boxes;
    // Set after the first refresh, so it is the render following the create that fails.
    app.fail_render = true;
    find<QPushButton>(&tab, u"btn_create"_s)->click();
    QCOMPARE(rec->writes().size(), 1);
    QCOMPARE(boxes.count(MsgKind::Warning), 0);
    // The failure goes to the shell's error report instead of a warning box: it is a fault in the
    // program and not an answer from the service.
    QCOMPARE(app.calls_of(u"report_error"_s).size(), 1);
    // The new session is in the state all the same, because the base class stored it before the
    // exception was thrown.
    QCOMPARE(app.state.value(u"upgrade_sessions"_s).toList().size(), 1);
    app.tabs_refresh.clear();
}

void TestBulk::records_without_readable_ids_send_nothing() {
    // A state whose session id is text: nothing is written to a path made of it.
    testsupport::FakeApp app;
    // The state is written by hand, since the real service would not give out such an id. The text
    // starts with a digit and contains path parts: a loose conversion could read it as 7, and
    // pasting it into a path would point at another resource.
    app.state = {{u"settings"_s, QVariantMap()},
                 {u"upgrade_sessions"_s, QVariantList{QVariantMap{{u"id"_s, u"7/../../inventory"_s},
                                                                  {u"title"_s, u"Bozuk"_s},
                                                                  {u"status"_s, u"active"_s}}}}};
    forgeboard::UpgradeTab tab(&app);
    tab.refresh();
    uikit::MessageRecorder boxes(true);
    // With no id chosen, the record is found through the "first active session" rule. So there is
    // a current session without a number to address it by, which is just the case the operations
    // must refuse.
    ctx(&tab).set_active_session_id(std::nullopt);
    QVERIFY(ctx(&tab)._get_current_session());
    part<forgeboard::SessionHeader>(&tab)->_clone_current_session();
    QCOMPARE(boxes.last()->title, u"Kopyalama Hatası"_s);
    // The recorder answers Yes, so the delete gets past its question. The warning then has to come
    // from the unreadable id.
    part<forgeboard::SessionHeader>(&tab)->_delete_current_session();
    QCOMPARE(boxes.last()->title, u"Hata"_s);
}

// Tools, style rules and tests find the tab's widgets by the names the documents give them; the
// frames whose object name is a style hook keep that name.
void TestBulk::each_named_widget_is_found_once_by_its_name() {
    Shell sh;
    // Each group gives a class name and the object names that must belong to it. Renaming a widget
    // in the page breaks this list first, before the tools and style rules that look for the old
    // name.
    const QList<std::pair<const char*, QStringList>> named{
        {"QPushButton",
         {u"btn_mode_bulk"_s,   u"btn_mode_single"_s,    u"btn_toggle_new"_s, u"btn_flt_all"_s,
          u"btn_flt_active"_s,  u"btn_flt_completed"_s,  u"btn_create"_s,     u"btn_cancel_new"_s,
          u"btn_empty_new"_s,   u"btn_empty_show_all"_s, u"btn_edit_sess"_s,  u"btn_clone_sess"_s,
          u"btn_reopen_sess"_s, u"btn_del_sess"_s,       u"btn_go_stock"_s,   u"btn_done_clone"_s,
          u"btn_done_reopen"_s, u"btn_bs_add"_s,         u"btn_bs_pull"_s,    u"btn_bulk_burn"_s,
          u"btn_bulk_pass"_s,   u"btn_bulk_reset"_s,     u"btn_finalize"_s,   u"btn_su_pass"_s,
          u"btn_su_burn"_s,     u"btn_su_save"_s,        u"btn_ml_add"_s}},
        {"QLabel",
         {u"lbl_mode_meta"_s, u"lbl_sidebar_hint"_s, u"lbl_empty_title"_s, u"lbl_empty_desc"_s,
          u"lbl_sess_badge"_s, u"lbl_sess_title"_s, u"lbl_sess_meta"_s, u"lbl_completed_info"_s,
          u"lbl_close_used"_s, u"lbl_close_extra"_s, u"lbl_close_saved"_s, u"lbl_close_summary"_s,
          u"lbl_su_preview"_s}},
        {"QStackedWidget", {u"stack"_s}},
        {"QWidget", {u"bulk_page"_s, u"single_page"_s, u"session_workspace"_s, u"extra_close_widget"_s}},
        {"QComboBox",
         {u"cmb_sessions"_s, u"cmb_bs_srv"_s, u"cmb_bs_char"_s, u"cmb_bs_scroll"_s, u"cmb_bs_alloc"_s,
          u"cmb_bs_from"_s, u"cmb_bs_to"_s, u"cmb_bs_stock_pull"_s, u"cmb_bs_pull_to"_s, u"cmb_close_alloc"_s,
          u"cmb_close_char"_s, u"cmb_su_stock"_s, u"cmb_su_srv"_s, u"cmb_su_from"_s, u"cmb_su_to"_s,
          u"cmb_su_scroll"_s, u"cmb_su_char"_s, u"cmb_su_disp"_s, u"cmb_ml_srv"_s}},
        {"QSplitter", {u"bulk_splitter"_s}},
        {"QTableView", {u"lst_sessions"_s, u"tbl_bag"_s, u"tbl_upgrades"_s, u"tbl_losses"_s}},
        {"QAbstractItemModel", {u"session_model"_s, u"bag_model"_s, u"upgrades_model"_s, u"losses_model"_s}},
        {"QGroupBox", {u"grp_new"_s}},
        {"QLineEdit",
         {u"edt_bs_title"_s, u"edt_bs_unit_m"_s, u"edt_bs_extra_nm"_s, u"edt_bs_extra_m"_s,
          u"edt_bs_item_cost_m"_s, u"edt_close_bus_m"_s, u"edt_su_base_m"_s, u"edt_su_bus_m"_s,
          u"edt_su_extra_m"_s, u"edt_su_sell_m"_s, u"edt_ml_name"_s, u"edt_ml_m"_s, u"edt_ml_notes"_s}},
        {"widgets::CountBox",
         {u"spn_bs_qty"_s, u"spn_bs_extra_qty"_s, u"spn_bs_item_qty"_s, u"spn_close_bought"_s,
          u"spn_close_left"_s, u"spn_close_extra_left"_s, u"spn_su_bus"_s}},
        {"widgets::KpiCard", {u"kpi_cost"_s, u"kpi_passed"_s, u"kpi_burned"_s, u"kpi_profit"_s}},
        {"widgets::ItemSearchInput", {u"bs_item_search"_s, u"su_search"_s}},
        {"widgets::RateBox", {u"spn_close_tax"_s}},
        {"QTimer", {u"_closing_save_timer"_s}}};
    for (const auto& [kind, names] : named)
        for (const QString& name : names) {
            // Searched as plain QObject and through all levels, so a second object of any kind
            // with the same name is found too. With two of them, findChild() would return
            // whichever comes first.
            const QList<QObject*> found = sh.tab->findChildren<QObject*>(name);
            QVERIFY2(found.size() == 1, qPrintable(name));
            // inherits() also accepts derived classes: a ChoiceCombo passes as a QComboBox, and
            // the session model as a QAbstractItemModel. The name is compared with the class name
            // in the meta-object, which is why the widgets' namespace is written out.
            QVERIFY2(found.first()->inherits(kind), qPrintable(name));
        }
    // These frames carry names that the style sheet selects by, and several share one. They can
    // therefore not be found by name, and are reached by their type or through a child.
    const QList<std::pair<QObject*, QString>> hooked{
        {part<forgeboard::EmptyState>(sh.tab), u"Card"_s},
        {part<forgeboard::CompletedBanner>(sh.tab), u"Card"_s},
        {part<forgeboard::BagEntry>(sh.tab), u"SubPanel"_s},
        {part<forgeboard::ClosingPanel>(sh.tab), u"Card"_s},
        {find<QLabel>(sh.tab, u"lbl_sess_badge"_s)->parentWidget(), u"SubPanel"_s}};
    for (const auto& [frame, hook] : hooked)
        QCOMPARE(frame->objectName(), hook);
}

// Creates the application object and runs the slots of the class. The .moc file is included below
// because a class with Q_OBJECT that is declared in a .cpp file needs its generated code in the
// same file.
QTEST_MAIN(TestBulk)
#include "test_bulk.moc"
