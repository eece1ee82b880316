// The bulk page over the real in-process data service: sidebar, refresh, session and bag
// operations, the stock hand-over.
#include "datadesk/money.h"
#include "datadesk/servers.h"
#include "fixtures.h"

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
using widgets::MsgKind;

namespace {

QStringList sorted_keys(const QVariantMap& m) {
    QStringList k = m.keys();
    k.sort();
    return k;
}

// A shell whose re-render fails once after the write was done.
class FailingRenderApp : public testsupport::ServiceApp {
public:
    bool fail_render = false;
    void apply_new_state(const QVariantMap& s, const QString& message) override {
        testsupport::ServiceApp::apply_new_state(s, message);
        if (fail_render) {
            fail_render = false;
            throw std::runtime_error("yenileme bozuldu");
        }
    }
};

} // namespace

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
};

void TestBulk::first_refresh_sends_nothing_and_fills_choices() {
    Shell sh;
    QVERIFY2(sh.app.ok(), qPrintable(sh.app.open_error()));
    sh.app.add_char(u"Ali"_s);
    sh.app.add_lot(u"Raptor"_s, 2, 10 * M);
    sh.app.local_info = {{u"bound_char"_s, u"Veli"_s}};
    // A tab built on the seeded state: the first refresh picks the work server and bound character.
    forgeboard::UpgradeTab tab(&sh.app);
    sh.reset_log();
    tab.refresh();
    QVERIFY(sh.rec->writes.isEmpty());
    QCOMPARE(tab.stack->currentIndex(), 0);
    QCOMPARE(tab.btn_mode_bulk->property("active").toBool(), true);
    QCOMPARE(tab.btn_mode_single->property("active").toBool(), false);
    for (QComboBox* c : {tab.cmb_bs_srv, tab.cmb_su_srv, tab.cmb_ml_srv})
        QCOMPARE(c->currentText(), u"Atlas"_s);
    // A bound character that no merchant character has is still listed, and chosen.
    for (QComboBox* c : {tab.cmb_bs_char, tab.cmb_su_char}) {
        QCOMPARE(c->currentData().toString(), u"Veli"_s);
        QCOMPARE(c->currentText(), u"👤 Veli"_s);
    }
    for (QComboBox* c : {tab.cmb_bs_stock_pull, tab.cmb_su_stock}) {
        QCOMPARE(c->count(), 2);
        QCOMPARE(c->currentText(), u"-- Eldeki Stoktan Seç --"_s);
        QCOMPARE(c->itemText(1),
                 u"[Atlas] +7 Raptor (2 Adet • "_s + datadesk::format_money(10 * M, u"M"_s) + u')');
    }
    // No session yet: the form shows by itself.
    QVERIFY(tab.grp_new->isVisibleTo(tab.bulk_page));
    QCOMPARE(tab.btn_toggle_new->text(), u"✖️ Yeni Seans Formunu Gizle"_s);
    QVERIFY(tab.empty_state_frame->isVisibleTo(tab.bulk_page));
    QVERIFY(!tab.session_workspace->isVisibleTo(tab.bulk_page));
    QCOMPARE(tab.lbl_empty_title->text(), u"<b>📦 Henüz Toplu Upgrade Seansı Oluşturulmadı</b>"_s);
    QCOMPARE(tab.lbl_sidebar_hint->text(), u"💡 İlk toplu upgrade seansını yukarıdan başlat."_s);
    QCOMPARE(tab.btn_flt_all->text(), u"Tümü (0)"_s);
    QVERIFY(!tab.active_session_id);
}

void TestBulk::sidebar_picks_and_keeps_the_current_session() {
    Shell sh;
    const qint64 a = sh.new_session(u"A"_s);
    const qint64 b = sh.new_session(u"B"_s);
    sh.add_items(b, u"Raptor"_s, 1, 5 * M);
    sh.seed(u"PUT"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(b).arg(sh.item_ids(b).at(0)),
            {{u"status"_s, u"burned"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(b), {{u"sync_char_cash"_s, true}});
    const qint64 c = sh.new_session(u"C"_s);
    sh.render();
    // Newest first; nothing chosen yet: the first listed active session.
    QCOMPARE(sh.tab->session_model->rowCount(), 3);
    QCOMPARE(*sh.tab->active_session_id, c);
    QCOMPARE(sh.tab->btn_flt_all->text(), u"Tümü (3)"_s);
    QCOMPARE(sh.tab->btn_flt_active->text(), u"🟢 Aktif (2)"_s);
    QCOMPARE(sh.tab->btn_flt_completed->text(), u"✅ Biten (1)"_s);
    QCOMPARE(sh.tab->lbl_mode_meta->text(), u"🟢 2 Aktif Seans  •  ✅ 1 Tamamlanan Seans"_s);
    QCOMPARE(sh.tab->lbl_sidebar_hint->text(), u"🟢 2 aktif seans var. Bitince 'Seansı Tamamla'ya bas."_s);
    QCOMPARE(sh.tab->cmb_sessions->count(), 3);
    QCOMPARE(sh.tab->cmb_sessions->currentData().toLongLong(), c);
    QVERIFY(!sh.tab->cmb_sessions->isVisible());

    // A listed completed session stays current even when an active one is listed too.
    sh.tab->lst_sessions->setCurrentIndex(sh.tab->session_model->index(1, 0));
    QCOMPARE(*sh.tab->active_session_id, b);
    sh.render();
    QCOMPARE(*sh.tab->active_session_id, b);
    QCOMPARE(sh.tab->lbl_sess_badge->property("role").toString(), u"profit"_s);

    // Its session gone: the first listed active session takes over.
    sh.seed(u"DELETE"_s, u"/api/upgrade-sessions/%1"_s.arg(b));
    sh.render();
    QCOMPARE(*sh.tab->active_session_id, c);
    sh.seed(u"DELETE"_s, u"/api/upgrade-sessions/%1"_s.arg(c));
    sh.render();
    QCOMPARE(*sh.tab->active_session_id, a);
    QCOMPARE(sh.tab->lst_sessions->currentIndex().row(), 0);
}

void TestBulk::sidebar_with_a_filter_that_hides_everything() {
    Shell sh;
    const qint64 b = sh.new_session(u"Biten"_s);
    sh.add_items(b, u"Raptor"_s, 1, 5 * M);
    sh.set_item(b, sh.item_ids(b).at(0), {{u"status"_s, u"passed"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(b), {{u"sync_char_cash"_s, true}});
    sh.render();
    sh.tab->btn_flt_active->click();
    QCOMPARE(sh.tab->_session_filter, u"active"_s);
    QCOMPARE(sh.tab->session_model->rowCount(), 0);
    QVERIFY(!sh.tab->active_session_id);
    QCOMPARE(sh.tab->btn_flt_all->text(), u"Tümü (1)"_s);
    QCOMPARE(sh.tab->lbl_sidebar_hint->text(),
             u"✅ Tüm seanslar tamamlandı. Yeni seans açabilir veya kopyalayabilirsin."_s);
    QCOMPARE(sh.tab->lbl_empty_title->text(), u"<b>📭 'Aktif' Filtresinde Seans Bulunamadı</b>"_s);
    QVERIFY(sh.tab->btn_empty_show_all->isVisibleTo(sh.tab->bulk_page));
    QVERIFY(sh.tab->btn_flt_active->property("active").toBool());
    QVERIFY(!sh.tab->btn_flt_all->property("active").toBool());
    QCOMPARE(sh.tab->bag_model->rowCount(), 0);
    sh.tab->btn_empty_show_all->click();
    QCOMPARE(sh.tab->_session_filter, u"all"_s);
    QCOMPARE(*sh.tab->active_session_id, b);
}

void TestBulk::selecting_the_current_session_does_nothing() {
    Shell sh;
    sh.new_session(u"A"_s);
    sh.new_session(u"B"_s);
    sh.render();
    const quint64 renders = sh.tab->render_count();
    sh.tab->_on_session_list_changed(sh.tab->session_model->index(0, 0), QModelIndex());
    QCOMPARE(sh.tab->render_count(), renders);
    sh.tab->_on_session_list_changed(QModelIndex(), QModelIndex());
    QCOMPARE(sh.tab->render_count(), renders);
}

void TestBulk::leaving_a_session_saves_its_edits_first() {
    Shell sh;
    const qint64 a = sh.new_session(u"A"_s);
    const qint64 b = sh.new_session(u"B"_s);
    sh.add_items(b, u"Raptor"_s, 1, 5 * M);
    sh.render();
    QCOMPARE(*sh.tab->active_session_id, b);
    sh.tab->spn_close_bought->setValue(44);
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"7"_s);
    QVERIFY(sh.tab->_closing_dirty);
    sh.reset_log();
    sh.tab->lst_sessions->setCurrentIndex(sh.tab->session_model->index(1, 0));
    // Both saves name the session that was shown; then the other one is shown.
    QCOMPARE(sh.rec->writes.size(), 2);
    QCOMPARE(sh.rec->writes.at(0).path, u"/api/upgrade-sessions/%1"_s.arg(b));
    QCOMPARE(body_of(sh.rec->writes.at(0)).value(u"scroll_bought_qty"_s).toInt(), 44);
    QVERIFY(sh.rec->writes.at(1).path.startsWith(u"/api/upgrade-sessions/%1/items/"_s.arg(b)));
    QCOMPARE(sh.session(b).value(u"scroll_bought_qty"_s).toInt(), 44);
    QCOMPARE(sh.item(b, sh.item_ids(b).at(0)).value(u"base_cost_coins"_s).toLongLong(), 7 * M);
    QCOMPARE(*sh.tab->active_session_id, a);
    QVERIFY(!sh.tab->_closing_dirty);
    QCOMPARE(sh.tab->spn_close_bought->value(), 30);
    QVERIFY(!sh.tab->_closing_save_timer->isActive());

    // The filter switch saves too.
    sh.tab->spn_close_bought->setValue(12);
    sh.reset_log();
    sh.tab->btn_flt_completed->click();
    QCOMPARE(sh.rec->writes.size(), 1);
    QCOMPARE(sh.rec->writes.at(0).path, u"/api/upgrade-sessions/%1"_s.arg(a));
}

void TestBulk::a_failed_save_keeps_the_session_shown() {
    Shell sh;
    sh.new_session(u"A"_s);
    const qint64 b = sh.new_session(u"B"_s);
    sh.render();
    sh.tab->spn_close_bought->setValue(44);
    widgets::MessageRecorder boxes;
    sh.rec->refuse = [](const datadesk::Request&) { return true; };
    sh.tab->lst_sessions->setCurrentIndex(sh.tab->session_model->index(1, 0));
    QCOMPARE(*sh.tab->active_session_id, b);
    QCOMPARE(sh.tab->lst_sessions->currentIndex().row(), 0);
    QVERIFY(sh.tab->_closing_dirty);
    QCOMPARE(sh.tab->spn_close_bought->value(), 44);
    QCOMPARE(sh.tab->lbl_close_saved->text(), u"⚠️ Kayıt hatası"_s);
    QCOMPARE(boxes.count(MsgKind::Warning), 1);
    QCOMPARE(boxes.last()->title, u"Seans Değiştirilemedi"_s);
    QVERIFY(boxes.last()->text.contains(u"Sunucu reddetti"_s));
    // Once the service takes it again, the next save point sends the same values.
    sh.rec->refuse = nullptr;
    QVERIFY(sh.tab->_flush_all_pending_edits());
    QCOMPARE(sh.session(b).value(u"scroll_bought_qty"_s).toInt(), 44);
}

void TestBulk::failed_operations_change_nothing_data() {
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
    sh.tab->active_session_id = op == u"reopen"_s ? done : sid;
    sh.tab->_session_filter = op == u"reopen"_s ? u"completed"_s : u"all"_s;
    sh.render();
    sh.tab->edt_bs_title->setText(u"Yeni Seans"_s);
    sh.tab->bs_item_search->setText(u"Raptor"_s);
    sh.tab->edt_bs_item_cost_m->setText(u"12"_s);
    sh.tab->cmb_bs_stock_pull->setCurrentIndex(1);

    const QVariantMap before = sh.app.state;
    const std::optional<qint64> chosen = sh.tab->active_session_id;
    const QString filter = sh.tab->_session_filter;
    const int renders = sh.app.renders;
    widgets::MessageRecorder boxes(true);
    sh.reset_log();
    sh.rec->refuse = [](const datadesk::Request&) { return true; };
    const QVariantMap first = sh.item(sid, sh.item_ids(sid).at(0));
    if (op == u"create"_s)
        sh.tab->btn_create->click();
    else if (op == u"clone"_s)
        sh.tab->btn_clone_sess->click();
    else if (op == u"reopen"_s)
        sh.tab->btn_reopen_sess->click();
    else if (op == u"delete"_s)
        sh.tab->btn_del_sess->click();
    else if (op == u"add"_s)
        sh.tab->btn_bs_add->click();
    else if (op == u"copy"_s)
        QVERIFY(sh.click_bag(0, 7, u"copy"_s));
    else if (op == u"pull"_s)
        sh.tab->btn_bs_pull->click();
    else if (op == u"bulk"_s)
        sh.tab->btn_bulk_burn->click();
    else if (op == u"remove"_s)
        QVERIFY(sh.click_bag(0, 7, u"delete"_s));
    else if (op == u"status"_s)
        QVERIFY(sh.click_bag(0, 3, u"burned"_s));

    QCOMPARE(sh.rec->writes.size(), 1);
    QCOMPARE(boxes.count(MsgKind::Warning), 1);
    QCOMPARE(boxes.last()->title, title);
    QCOMPARE(boxes.last()->text, u"Sunucu reddetti"_s);
    QCOMPARE(sh.app.state, before);
    QCOMPARE(sh.app.renders, renders);
    QCOMPARE(sh.tab->active_session_id, chosen);
    QCOMPARE(sh.tab->_session_filter, filter);
    QCOMPARE(sh.tab->edt_bs_title->text(), u"Yeni Seans"_s);
    QCOMPARE(sh.tab->bs_item_search->text(), u"Raptor"_s);
    QCOMPARE(sh.tab->edt_bs_item_cost_m->text(), u"12"_s);
    QCOMPARE(sh.tab->cmb_bs_stock_pull->currentIndex(), 1);
    Q_UNUSED(first);
}

void TestBulk::create_sends_the_form_and_shows_the_new_session() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"default_tax_rate"_s, 0}});
    const qint64 old = sh.new_session(u"Eski"_s);
    sh.render();
    sh.tab->_session_filter = u"completed"_s;
    sh.render();
    sh.tab->edt_bs_title->setText(u"  Cuma  "_s);
    sh.tab->cmb_bs_scroll->setEditText(u"  "_s);
    sh.tab->spn_bs_qty->setValue(50);
    sh.tab->edt_bs_unit_m->setText(u"2,5"_s);
    sh.tab->edt_bs_extra_nm->setText(u" Trina "_s);
    sh.tab->spn_bs_extra_qty->setValue(3);
    sh.tab->edt_bs_extra_m->setText(u"10"_s);
    sh.tab->cmb_bs_char->setCurrentIndex(sh.tab->cmb_bs_char->findData(u"Ali"_s));
    sh.tab->cmb_bs_alloc->setCurrentIndex(1);
    sh.reset_log();
    // Enter in the title field creates as the button does.
    QTest::keyClick(sh.tab->edt_bs_title, Qt::Key_Return);
    const auto posts = sh.rec->writes_to(u"POST"_s, u"/api/upgrade-sessions"_s);
    QCOMPARE(posts.size(), 1);
    const QVariantMap body = body_of(posts.at(0));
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

    const qint64 fresh =
        sh.app.state.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    QVERIFY(fresh != old);
    QCOMPARE(*sh.tab->active_session_id, fresh);
    QCOMPARE(sh.tab->_session_filter, u"all"_s);
    QVERIFY(sh.tab->btn_flt_all->property("active").toBool());
    QVERIFY(!sh.tab->btn_flt_completed->property("active").toBool());
    QCOMPARE(sh.tab->lbl_sess_title->text(), u"Cuma  [Atlas]"_s);
    // Only the title and the extra material are cleared.
    QVERIFY(sh.tab->edt_bs_title->text().isEmpty());
    QVERIFY(sh.tab->edt_bs_extra_nm->text().isEmpty());
    QCOMPARE(sh.tab->spn_bs_extra_qty->value(), 0);
    QVERIFY(sh.tab->edt_bs_extra_m->text().isEmpty());
    QCOMPARE(sh.tab->spn_bs_qty->value(), 50);
    QCOMPARE(sh.tab->edt_bs_unit_m->text(), u"2,5"_s);
    QCOMPARE(sh.tab->cmb_bs_alloc->currentIndex(), 1);
    QVERIFY(!sh.tab->_new_form_user_toggled);
    QVERIFY(!sh.tab->grp_new->isVisibleTo(sh.tab->bulk_page));
    QCOMPARE(sh.tab->btn_toggle_new->text(), u"➕ Yeni Toplu Seans Başlat"_s);

    // An empty title: the service names the session.
    sh.tab->btn_create->click();
    const QString named =
        sh.app.state.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"title"_s).toString();
    QVERIFY2(named.startsWith(u"Toplu Upgrade Seansı "_s), qPrintable(named));
}

void TestBulk::clone_and_reopen_follow_the_answer() {
    Shell sh;
    const qint64 sid = sh.new_session(u"Kaynak"_s);
    sh.add_items(sid, u"Raptor"_s, 2, 5 * M);
    sh.set_item(sid, sh.item_ids(sid).at(0), {{u"status"_s, u"passed"_s}});
    sh.set_item(sid, sh.item_ids(sid).at(1), {{u"status"_s, u"burned"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), {{u"sync_char_cash"_s, true}});
    sh.render();
    sh.tab->btn_flt_completed->click();
    QCOMPARE(*sh.tab->active_session_id, sid);
    QVERIFY(sh.tab->btn_reopen_sess->isVisibleTo(sh.tab->bulk_page));

    // Clone: the new session (named by new_session_id) is shown, the filter leaves "completed".
    sh.tab->btn_done_clone->click();
    const qint64 clone =
        sh.app.state.value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    QVERIFY(clone != sid);
    QCOMPARE(*sh.tab->active_session_id, clone);
    QCOMPARE(sh.tab->_session_filter, u"all"_s);
    QCOMPARE(sh.tab->bag_model->rowCount(), 2);
    QCOMPARE(sh.tab->lbl_sess_badge->text(), u"🟢 AKTİF SEANS"_s);

    // Reopen asks first; No sends nothing, and an active session is not reopened at all.
    widgets::MessageRecorder boxes(false);
    sh.reset_log();
    sh.tab->_reopen_current_session(true);
    QCOMPARE(boxes.count(MsgKind::Question), 0);
    sh.tab->active_session_id = sid;
    sh.render();
    sh.tab->btn_reopen_sess->click();
    QCOMPARE(boxes.count(MsgKind::Question), 1);
    QCOMPARE(boxes.last()->title, u"Seansı Geri Al ve Tekrar Aç"_s);
    QVERIFY(boxes.last()->text.startsWith(u"'Kaynak' seansını geri almak istiyor musun?"_s));
    QVERIFY(sh.rec->writes.isEmpty());
    boxes.default_answer = true;
    sh.tab->btn_done_reopen->click();
    QCOMPARE(sh.rec->writes.size(), 1);
    QCOMPARE(sh.rec->writes.at(0).path, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid));
    QCOMPARE(sh.session(sid).value(u"status"_s).toString(), u"active"_s);
    QCOMPARE(*sh.tab->active_session_id, sid);
}

void TestBulk::delete_drops_closing_edits_only_after_success() {
    Shell sh;
    sh.new_session(u"Eski"_s);
    const qint64 sid = sh.new_session(u"Sil<b>beni</b>"_s);
    sh.render();
    sh.tab->spn_close_bought->setValue(45);
    QVERIFY(sh.tab->_closing_save_timer->isActive());
    widgets::MessageRecorder boxes(false);
    sh.reset_log();
    sh.tab->btn_del_sess->click();
    // Answered No: the edits and their pending save stay.
    QCOMPARE(boxes.last()->title, u"Seansı Sil"_s);
    QVERIFY(boxes.last()->text.contains(u"Sil&lt;b&gt;beni&lt;/b&gt;"_s));
    QVERIFY(sh.tab->_closing_dirty);
    QVERIFY(sh.tab->_closing_save_timer->isActive());
    QVERIFY(sh.rec->writes.isEmpty());
    // Yes, but refused: the session is still there and so are its edits.
    boxes.default_answer = true;
    sh.rec->refuse = [](const datadesk::Request& r) { return r.method == u"DELETE"_s; };
    sh.tab->btn_del_sess->click();
    QVERIFY(sh.tab->_closing_dirty);
    QCOMPARE(sh.tab->spn_close_bought->value(), 45);
    QCOMPARE(*sh.tab->active_session_id, sid);
    // Yes and done: the edits go with the session, nothing is saved for it.
    sh.rec->refuse = nullptr;
    sh.reset_log();
    sh.tab->btn_del_sess->click();
    QCOMPARE(sh.rec->writes.size(), 1);
    QCOMPARE(sh.rec->writes.at(0).method, u"DELETE"_s);
    QVERIFY(!sh.tab->_closing_dirty);
    QVERIFY(!sh.tab->_closing_save_timer->isActive());
    QVERIFY(sh.session(sid).isEmpty());
    QVERIFY(sh.tab->active_session_id);
    QVERIFY(*sh.tab->active_session_id != sid);
}

void TestBulk::edit_hands_the_saved_session_to_the_shell() {
    Shell sh;
    const qint64 sid = sh.new_session(u"Düzen"_s);
    sh.render();
    sh.tab->spn_close_bought->setValue(77);
    sh.tab->btn_edit_sess->click();
    const auto calls = sh.app.calls_of(u"open_edit_bulk_session"_s);
    QCOMPARE(calls.size(), 1);
    const QVariantMap handed = calls.at(0).args.at(0).toMap();
    QCOMPARE(handed.value(u"id"_s).toLongLong(), sid);
    QCOMPARE(handed.value(u"scroll_bought_qty"_s).toInt(), 77);
    QVERIFY(!sh.tab->_closing_dirty);
}

void TestBulk::add_copy_and_pull_bodies() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    sh.app.add_char(u"Veli"_s);
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 5, 4 * M, u"Ali"_s, {{u"upgrade_level"_s, QString()}});
    const qint64 plain = sh.app.add_lot(u"Yay"_s, 1, 2 * M, QString(), {{u"notes"_s, u"pazardan"_s}});
    const qint64 sid = sh.new_session(u"Torba"_s, {{u"default_target_char"_s, u"Veli"_s}});
    sh.render();

    // Add: a name the catalog does not know goes as "Silah" without a picture; empty levels as +3/+7.
    sh.tab->bs_item_search->setText(u"  Bilinmeyen Kılıç "_s);
    sh.tab->cmb_bs_from->setEditText(QString());
    sh.tab->cmb_bs_to->setEditText(QString());
    sh.tab->spn_bs_item_qty->setValue(3);
    sh.tab->edt_bs_item_cost_m->setText(u"1.5"_s);
    sh.reset_log();
    sh.tab->btn_bs_add->click();
    auto posts = sh.rec->writes_to(u"POST"_s, u"/items"_s);
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.at(0).path, u"/api/upgrade-sessions/%1/items"_s.arg(sid));
    const QVariantMap add = body_of(posts.at(0));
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
    QCOMPARE(sh.tab->bag_model->rowCount(), 3);
    QVERIFY(sh.tab->bs_item_search->text().isEmpty());
    QCOMPARE(sh.tab->spn_bs_item_qty->value(), 1);
    QVERIFY(sh.tab->edt_bs_item_cost_m->text().isEmpty());

    // Copy: the edited, not yet saved values of the row, one piece, no status.
    const qint64 iid = sh.item_ids(sid).at(0);
    sh.set_item(sid, iid,
                {{u"item_extra_name"_s, u"Trina"_s},
                 {u"item_extra_coins"_s, 3 * M},
                 {u"notes"_s, u"not"_s},
                 {u"status"_s, u"passed"_s},
                 {u"target_sell_coins"_s, 9 * M}});
    sh.render();
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"2"_s);
    sh.reset_log();
    QVERIFY(sh.click_bag(0, 7, u"copy"_s));
    QCOMPARE(sh.rec->writes.size(), 2);
    QCOMPARE(sh.rec->writes.at(0).method, u"PUT"_s);
    const QVariantMap copy = body_of(sh.rec->writes.at(1));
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
    sh.tab->cmb_close_char->setCurrentIndex(sh.tab->cmb_close_char->findData(u"Veli"_s));
    sh.tab->cmb_bs_stock_pull->setCurrentIndex(sh.tab->cmb_bs_stock_pull->findData(lot));
    sh.tab->cmb_bs_pull_to->setCurrentIndex(0);
    sh.reset_log();
    sh.tab->btn_bs_pull->click();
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
    QCOMPARE(sh.item(sid, sh.item_ids(sid).last()).value(u"source_inventory_id"_s).toLongLong(), lot);

    // A typed target level; a lot in general stock takes the panel's character and keeps its note.
    sh.tab->cmb_bs_stock_pull->setCurrentIndex(sh.tab->cmb_bs_stock_pull->findData(plain));
    sh.tab->cmb_bs_pull_to->setEditText(u"Reb +2"_s);
    sh.reset_log();
    sh.tab->btn_bs_pull->click();
    const QVariantMap pulled = body_of(sh.rec->writes_to(u"POST"_s, u"/items"_s).at(0));
    QCOMPARE(pulled.value(u"to_level"_s).toString(), u"Reb +2"_s);
    QCOMPARE(pulled.value(u"target_merchant_char"_s).toString(), u"Veli"_s);
    QCOMPARE(pulled.value(u"notes"_s).toString(), u"pazardan"_s);
    // "Oto" typed by hand means the proposal.
    sh.tab->cmb_bs_stock_pull->setCurrentIndex(sh.tab->cmb_bs_stock_pull->findData(lot));
    sh.tab->cmb_bs_pull_to->setEditText(u"oto Otomatik"_s);
    sh.reset_log();
    sh.tab->btn_bs_pull->click();
    QCOMPARE(body_of(sh.rec->writes_to(u"POST"_s, u"/items"_s).at(0)).value(u"to_level"_s).toString(),
             u"+7"_s);
}

void TestBulk::bag_entry_refusals_keep_the_typed_input() {
    Shell sh;
    sh.new_session(u"Torba"_s);
    sh.render();
    widgets::MessageRecorder boxes;
    sh.reset_log();
    sh.tab->bs_item_search->setText(u"   "_s);
    sh.tab->btn_bs_add->click();
    QCOMPARE(boxes.last()->title, u"Eksik Bilgi"_s);
    QCOMPARE(boxes.last()->text, u"Çantaya eklenecek item adını girin."_s);
    sh.tab->bs_item_search->setText(u"Raptor"_s);
    sh.tab->edt_bs_item_cost_m->setText(u"-3"_s);
    sh.tab->btn_bs_add->click();
    QCOMPARE(boxes.last()->title, u"Geçersiz Tutar"_s);
    QCOMPARE(sh.tab->edt_bs_item_cost_m->text(), u"-3"_s);
    sh.tab->cmb_bs_stock_pull->setCurrentIndex(0);
    sh.tab->btn_bs_pull->click();
    QCOMPARE(boxes.last()->kind, MsgKind::Information);
    QCOMPARE(boxes.last()->title, u"Stok Seçilmedi"_s);
    QVERIFY(sh.rec->writes.isEmpty());
}

// "60" pieces typed into the bag entry booked 6, and the forms stopped at 9,999 scrolls: what is
// typed stays as typed, a value past the box's maximum is refused with the one wording naming the
// field, and a count the service accepts is sent as typed.
void TestBulk::entry_counts_past_a_maximum_are_refused_not_cut_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("fixed");
    QTest::newRow("pieces added to the bag at once")
        << u"spn_bs_item_qty"_s << u"btn_bs_add"_s << u"60"_s
        << u"'Adet' en fazla 50 olabilir (girilen: 60)."_s << u"qty"_s << u"50"_s;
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
    QFETCH(QString, box);
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QString, problem);
    QFETCH(QString, key);
    QFETCH(QString, fixed);
    Shell sh;
    sh.new_session(u"Torba"_s);
    sh.render();
    sh.tab->bs_item_search->setText(u"Raptor"_s);
    sh.tab->su_search->setText(u"Raptor"_s);
    if (button == u"btn_create"_s) sh.tab->_open_new_session_panel();
    if (button == u"btn_su_save"_s) sh.tab->set_submode(u"SINGLE"_s);
    auto* nb = sh.tab->findChild<widgets::NumberBox*>(box);
    auto* send = sh.tab->findChild<QPushButton*>(button);
    QVERIFY(nb && send);
    widgets::MessageRecorder boxes;
    sh.reset_log();
    nb->edit()->selectAll();
    QTest::keyClicks(nb->edit(), typed);
    QCOMPARE(nb->edit()->text(), typed); // no keystroke dropped
    send->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.last()->text, problem);
    QVERIFY(sh.rec->writes.isEmpty());
    QCOMPARE(nb->edit()->text(), typed);

    nb->edit()->selectAll();
    QTest::keyClicks(nb->edit(), fixed);
    send->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(sh.rec->writes.size(), 1);
    QCOMPARE(body_of(sh.rec->writes.at(0)).value(key).toLongLong(), fixed.toLongLong());
}

void TestBulk::bulk_marking_and_remove() {
    Shell sh;
    const qint64 sid = sh.new_session(u"Torba"_s);
    sh.add_items(sid, u"Raptor"_s, 3, 5 * M);
    sh.render();
    QVERIFY(sh.tab->btn_bulk_pass->isEnabled());
    sh.tab->btn_bulk_pass->click();
    for (qint64 iid : sh.item_ids(sid))
        QCOMPARE(sh.item(sid, iid).value(u"status"_s).toString(), u"passed"_s);
    QVERIFY(!sh.tab->btn_bulk_pass->isEnabled());
    QVERIFY(!sh.tab->btn_bulk_burn->isEnabled());
    sh.tab->btn_bulk_reset->click();
    for (qint64 iid : sh.item_ids(sid))
        QCOMPARE(sh.item(sid, iid).value(u"status"_s).toString(), u"pending"_s);

    // Removing a row saves the other rows' edits first (the answer redraws every row), not its own.
    sh.bag_editor<QLineEdit>(0, 2, u"ed_cost"_s)->setText(u"8"_s);
    sh.bag_editor<QLineEdit>(1, 2, u"ed_cost"_s)->setText(u"9"_s);
    sh.tab->spn_close_bought->setValue(31);
    const QList<qint64> ids = sh.item_ids(sid);
    sh.reset_log();
    QVERIFY(sh.click_bag(1, 7, u"delete"_s));
    QCOMPARE(sh.rec->writes.size(), 3);
    QCOMPARE(sh.rec->writes.at(0).path, u"/api/upgrade-sessions/%1"_s.arg(sid));
    QCOMPARE(sh.rec->writes.at(1).path, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(ids.at(0)));
    QCOMPARE(sh.rec->writes.at(2).method, u"DELETE"_s);
    QCOMPARE(sh.rec->writes.at(2).path, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(ids.at(1)));
    QCOMPARE(sh.item(sid, ids.at(0)).value(u"base_cost_coins"_s).toLongLong(), 8 * M);
    QCOMPARE(sh.item_ids(sid).size(), 2);

    // On a completed session the bulk marks do nothing.
    sh.tab->btn_bulk_burn->click();
    for (qint64 iid : sh.item_ids(sid))
        sh.set_item(sid, iid, {{u"status"_s, u"passed"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), {{u"sync_char_cash"_s, true}});
    sh.render();
    sh.reset_log();
    sh.tab->_bulk_mark_items(u"reset_all"_s);
    QVERIFY(sh.rec->writes.isEmpty());
}

void TestBulk::stock_choices_offer_free_pieces() {
    Shell sh;
    const qint64 lot = sh.app.add_lot(u"Raptor"_s, 2, 3 * M);
    const qint64 other = sh.app.add_lot(u"Kalkan"_s, 1, 4 * M);
    const qint64 sid = sh.new_session(u"Torba"_s);
    sh.render();
    auto shown = [&](QComboBox* c) {
        QStringList out;
        for (int i = 1; i < c->count(); ++i)
            out << c->itemText(i).section(u" • "_s, 0, 0);
        return out;
    };
    // Pieces held by an open bag are not offered; the count is of the free ones.
    sh.add_items(sid, u"Raptor"_s, 1, 3 * M, {{u"source_inventory_id"_s, lot}});
    sh.render();
    for (QComboBox* c : {(QComboBox*)sh.tab->cmb_bs_stock_pull, (QComboBox*)sh.tab->cmb_su_stock})
        QCOMPARE(shown(c), (QStringList{u"[Atlas] +7 Kalkan (1 Adet"_s, u"[Atlas] +7 Raptor (1 Adet"_s}));
    sh.tab->cmb_bs_stock_pull->setCurrentIndex(sh.tab->cmb_bs_stock_pull->findData(lot));
    sh.tab->btn_bs_pull->click();
    QCOMPARE(sh.item_ids(sid).size(), 2);
    for (QComboBox* c : {(QComboBox*)sh.tab->cmb_bs_stock_pull, (QComboBox*)sh.tab->cmb_su_stock}) {
        QCOMPARE(shown(c), (QStringList{u"[Atlas] +7 Kalkan (1 Adet"_s}));
        QCOMPARE(c->currentIndex(), 0);
    }
    // A removed bag item frees its piece again.
    sh.seed(u"DELETE"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(sh.item_ids(sid).last()));
    sh.render();
    QCOMPARE(shown(sh.tab->cmb_bs_stock_pull),
             (QStringList{u"[Atlas] +7 Kalkan (1 Adet"_s, u"[Atlas] +7 Raptor (1 Adet"_s}));
    QCOMPARE(sh.tab->cmb_bs_stock_pull->findData(other), 1);
}

// A year's lots: the list is typed into, entries containing the text (any case) are offered, and
// text that names no entry goes back to the chosen one.
void TestBulk::stock_choice_typed_search() {
    Shell sh;
    sh.app.add_lot(u"Raptor"_s, 1, 3 * M);
    const qint64 shield = sh.app.add_lot(u"Chitin Shield"_s, 1, 4 * M);
    sh.app.add_lot(u"Iron Bow"_s, 1, 5 * M);
    sh.new_session(u"Torba"_s);
    sh.render();
    widgets::ChoiceCombo* c = sh.tab->cmb_bs_stock_pull;
    auto* rows = qobject_cast<QListView*>(c->view());
    QVERIFY(rows && rows->uniformItemSizes());
    QVERIFY(c->isEditable());
    sh.tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(sh.tab.get()));
    c->setFocus();
    QTRY_VERIFY(c->hasFocus());
    c->lineEdit()->selectAll();
    QTest::keyClicks(c, u"SHIE"_s);
    QCompleter* completer = c->completer();
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->completionCount(), 1);
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QCOMPARE(c->currentData().toLongLong(), shield);
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
    // Text that names no entry: the choice stays, and its text comes back.
    c->lineEdit()->selectAll();
    QTest::keyClicks(c, u"zzz"_s);
    QTest::keyClick(c, Qt::Key_Return);
    QCOMPARE(c->currentData().toLongLong(), shield);
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
    c->lineEdit()->selectAll();
    QTest::keyClicks(c, u"bow"_s);
    QTRY_VERIFY(completer->popup()->isVisible());
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
    c->lineEdit()->selectAll();
    QTest::keyClicks(c, u"iron"_s);
    QTRY_VERIFY(completer->popup()->isVisible());
    completer->popup()->hide();
    QCOMPARE(c->currentText(), u"iron"_s);
    sh.tab->btn_bs_pull->setFocus();
    QTRY_VERIFY(!c->hasFocus());
    QCOMPARE(c->currentData().toLongLong(), shield);
    QCOMPARE(c->currentText(), c->itemText(c->currentIndex()));
}

// Rows of widgets inside the panels take their looks from the application sheet: no container's
// own sheet overrides its children's (a gold button on a transparent background shows dark text
// on the dark panel).
void TestBulk::panel_rows_keep_the_theme() {
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    {
        Shell sh;
        sh.render();
        QVERIFY(sh.tab->btn_create->isVisible());
        for (QWidget* w : sh.tab->findChildren<QWidget*>()) {
            if (w->findChildren<QWidget*>().isEmpty()) continue;
            QVERIFY2(w->styleSheet().isEmpty() || w->styleSheet().contains(u'{'),
                     qPrintable(w->objectName() + u": "_s + w->styleSheet()));
        }
        const QImage shot = sh.tab->btn_create->grab().toImage();
        const QColor gold = QColor::fromString(color(u"gold_main"_s));
        QCOMPARE(shot.pixelColor(shot.width() / 2, 3).rgb(), gold.rgb());
    }
    qApp->setStyleSheet(QString());
}

// Widths follow the fonts the style sheet gives (wider on some systems than the sizes written
// for them): buttons, choices, placeholders, headers and row editors show their whole text.
void TestBulk::texts_fit_in_the_fonts_they_are_shown_in() {
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    {
        Shell sh;
        const qint64 sid = sh.new_session(u"Torba"_s);
        sh.add_items(sid, u"Raptor"_s, 1, 3 * M);
        sh.set_item(sid, sh.item_ids(sid).at(0), {{u"status"_s, u"passed"_s}});
        sh.tab->_open_new_session_panel();
        sh.tab->resize(1900, 900);
        sh.render();
        QTRY_VERIFY(sh.tab->findChild<QComboBox*>(u"cb_disp"_s) &&
                    sh.tab->findChild<QComboBox*>(u"cb_disp"_s)->isVisible());
        QCoreApplication::processEvents();
        for (int n : {10, 30, 50, 100}) {
            auto* b = sh.tab->findChild<QPushButton*>(u"btn_bus_preset_%1"_s.arg(n));
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        }
        auto fits = [](QWidget* w, const QString& text, int frame) {
            return w->width() >= w->fontMetrics().horizontalAdvance(text) + frame;
        };
        QVERIFY(fits(sh.tab->cmb_bs_pull_to, u"Hedef + (Oto)"_s, 36));
        QVERIFY(fits(sh.tab->edt_bs_item_cost_m, u"Maliyet (M)"_s, 22));
        auto* disp = sh.tab->findChild<QComboBox*>(u"cb_disp"_s);
        QVERIFY(fits(disp, u"Satıldı"_s, 30));
        auto* ch = sh.tab->findChild<QComboBox*>(u"cb_ch"_s);
        QVERIFY(ch->width() >= ch->minimumWidth());
        QVERIFY(ch->geometry().right() < disp->geometry().left());
        // With room, every header shows whole; the market column takes the rest.
        QHeaderView* h = sh.tab->tbl_bag->horizontalHeader();
        int total = 0;
        for (int c = 0; c < h->count(); ++c) {
            if (c != 5) QVERIFY2(h->sectionSize(c) >= h->sectionSizeHint(c), qPrintable(QString::number(c)));
            total += h->sectionSize(c);
        }
        QCOMPARE(total, sh.tab->tbl_bag->viewport()->width());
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
    QFETCH(bool, form);
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    {
        Shell sh;
        const QString title = u"Cumartesi Raptor Basımı"_s + QString(u" (Kopya)"_s).repeated(12);
        const qint64 sid = sh.new_session(
            title,
            {{u"notes"_s, u"Uzun bir not: Trina ve Karivdis alındı, pazardan sonra tekrar basılacak"_s}});
        sh.add_items(sid, u"Raptor"_s, 2, 3 * M);
        sh.set_item(sid, sh.item_ids(sid).at(0), {{u"status"_s, u"passed"_s}});
        sh.tab->resize(1250, 620);
        sh.render();
        if (form) sh.tab->_open_new_session_panel();
        auto* area = sh.tab->bulk_page->findChild<QScrollArea*>();
        QVERIFY(area);
        QTRY_VERIFY(sh.tab->btn_del_sess->isVisible() && sh.tab->btn_del_sess->width() > 0);
        QTRY_COMPARE(area->horizontalScrollBar()->maximum(), 0);
        QList<QPushButton*> ends{sh.tab->btn_del_sess, sh.tab->btn_finalize};
        if (form) ends << sh.tab->btn_cancel_new << sh.tab->btn_create;
        const auto inside = [area](QPushButton* b) {
            const QRect r(b->mapTo(area->viewport(), QPoint(0, 0)), b->size());
            // Sideways only: a page taller than the window scrolls down to its lower buttons.
            return r.left() >= 0 && r.right() < area->viewport()->width() &&
                   b->width() >= b->sizeHint().width();
        };
        for (QPushButton* b : ends)
            QTRY_VERIFY2(inside(b), qPrintable(b->text()));
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        // The title and the meta line keep their whole texts, and say them in the tool tip.
        QCOMPARE(sh.tab->lbl_sess_title->text(), title + u"  [Atlas]"_s);
        QVERIFY(sh.tab->lbl_sess_title->toolTip().contains(title));
        QVERIFY(sh.tab->lbl_sess_meta->text().endsWith(u"tekrar basılacak"_s));
    }
    qApp->setStyleSheet(QString());
}

void TestBulk::refresh_keeps_the_users_choices() {
    Shell sh;
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"custom_servers"_s, QVariantList{u"Özel"_s}}});
    sh.app.add_char(u"Ali"_s);
    const qint64 lot = sh.app.add_lot(u"Raptor"_s, 1, 3 * M);
    sh.app.add_lot(u"Yay"_s, 2, 3 * M, QString(), {{u"server_name"_s, u"Özel"_s}});
    sh.render();
    sh.tab->cmb_su_srv->setCurrentIndex(sh.tab->cmb_su_srv->findText(u"Özel"_s));
    sh.tab->cmb_bs_char->setCurrentIndex(sh.tab->cmb_bs_char->findData(u"Ali"_s));
    sh.tab->cmb_bs_stock_pull->setCurrentIndex(sh.tab->cmb_bs_stock_pull->findData(lot));
    sh.render();
    QCOMPARE(sh.tab->cmb_su_srv->currentText(), u"Özel"_s);
    QCOMPARE(sh.tab->cmb_bs_srv->currentText(), u"Atlas"_s);
    QCOMPARE(sh.tab->cmb_bs_char->currentData().toString(), u"Ali"_s);
    QCOMPARE(sh.tab->cmb_bs_stock_pull->currentData().toLongLong(), lot);
    // Sold out: the placeholder comes back, and no stock pick runs on the single form.
    sh.app.sell(lot, 1, 5 * M);
    sh.tab->edt_su_base_m->setText(u"99"_s);
    sh.render();
    QCOMPARE(sh.tab->cmb_bs_stock_pull->currentIndex(), 0);
    QCOMPARE(sh.tab->edt_su_base_m->text(), u"99"_s);
    // A server filter offers only its own lots.
    sh.app.server_filter = u"Özel"_s;
    sh.render();
    QCOMPARE(sh.tab->cmb_su_stock->count(), 2);
    QVERIFY(sh.tab->cmb_su_stock->itemText(1).startsWith(u"[Özel] +7 Yay"_s));
    // A server that is no longer among the names falls back to the first one.
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"custom_servers"_s, QVariantList()}});
    sh.render();
    QCOMPARE(sh.tab->cmb_su_srv->currentText(), u"Atlas"_s);
    // Moving all three server choices at once.
    sh.tab->sync_work_server(datadesk::builtin_servers().value(1));
    for (QComboBox* c : {sh.tab->cmb_bs_srv, sh.tab->cmb_su_srv, sh.tab->cmb_ml_srv})
        QCOMPARE(c->currentText(), datadesk::builtin_servers().value(1));
}

void TestBulk::stock_handover_into_the_active_session() {
    Shell sh;
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 6 * M);
    const qint64 first_active = sh.new_session(u"İlk"_s, {{u"server_name"_s, u"Zero"_s}});
    const qint64 shown = sh.new_session(u"Gösterilen"_s);
    sh.render();
    sh.tab->_session_filter = u"completed"_s;
    sh.tab->set_submode(u"SINGLE"_s);
    QVariantMap inv;
    for (const QVariant& v : sh.app.state.value(u"inventory"_s).toList())
        if (v.toMap().value(u"id"_s).toLongLong() == lot) inv = v.toMap();
    widgets::MessageRecorder boxes(true);
    sh.tab->prefill_from_stock(inv);
    QCOMPARE(boxes.count(MsgKind::Question), 1);
    QCOMPARE(boxes.last()->title, u"Upgrade Hedefi"_s);
    // Newest first: the first active session in state order is the one made last.
    QCOMPARE(boxes.last()->text,
             u"Aktif Toplu Upgrade Seansı ('Gösterilen') bulundu.\n'+7 Kalkan' itemini bu toplu "
             u"seansın çantasına eklemek ister misin?\n(Hayır = Tekli Upgrade formuna doldur)"_s);
    QCOMPARE(*sh.tab->active_session_id, shown);
    QCOMPARE(sh.tab->_session_filter, u"all"_s);
    QCOMPARE(sh.tab->stack->currentIndex(), 0);
    QCOMPARE(sh.item_ids(shown).size(), 1);
    QCOMPARE(sh.item(shown, sh.item_ids(shown).at(0)).value(u"source_inventory_id"_s).toLongLong(), lot);
    QCOMPARE(sh.tab->bag_model->rowCount(), 1);
    Q_UNUSED(first_active);
}

void TestBulk::stock_handover_to_the_single_form() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 6'500'000, u"Ali"_s, {{u"upgrade_level"_s, u"+8"_s}});
    const qint64 other = sh.app.add_lot(u"Yay"_s, 1, 0, QString(),
                                        {{u"server_name"_s, u"Zero"_s}, {u"upgrade_level"_s, QString()}});
    sh.render();
    auto lot_rec = [&](qint64 id) {
        for (const QVariant& v : sh.app.state.value(u"inventory"_s).toList())
            if (v.toMap().value(u"id"_s).toLongLong() == id) return v.toMap();
        return QVariantMap();
    };
    // No active session: no question, the single form takes the lot through its stock choice.
    widgets::MessageRecorder boxes;
    sh.tab->prefill_from_stock(lot_rec(lot));
    QCOMPARE(boxes.count(MsgKind::Question), 0);
    QCOMPARE(sh.tab->stack->currentIndex(), 1);
    QCOMPARE(sh.tab->cmb_su_stock->currentData().toLongLong(), lot);
    QCOMPARE(sh.tab->su_search->text(), u"Kalkan"_s);
    QCOMPARE(sh.tab->cmb_su_from->currentText(), u"+8"_s);
    QCOMPARE(sh.tab->cmb_su_to->currentText(), u"+9"_s);
    QCOMPARE(sh.tab->edt_su_base_m->text(), u"6.5"_s);
    QCOMPARE(sh.tab->cmb_su_char->currentData().toString(), u"Ali"_s);
    // The same lot again while it is still chosen: nothing is refilled over what was typed.
    sh.tab->edt_su_base_m->setText(u"7"_s);
    sh.tab->prefill_from_stock(lot_rec(lot));
    QCOMPARE(sh.tab->edt_su_base_m->text(), u"7"_s);
    // A lot of another server is not offered: the form is filled directly, and the earlier lot's
    // choice does not travel with it.
    sh.app.server_filter = u"Atlas"_s;
    sh.tab->prefill_from_stock(lot_rec(other));
    QCOMPARE(sh.tab->cmb_su_stock->currentIndex(), 0);
    QCOMPARE(sh.tab->su_search->text(), u"Yay"_s);
    QCOMPARE(sh.tab->cmb_su_from->currentText(), u"+6"_s);
    QCOMPARE(sh.tab->cmb_su_to->currentText(), u"+7"_s);
    QVERIFY(sh.tab->edt_su_base_m->text().isEmpty());
    QCOMPARE(sh.tab->cmb_su_char->currentData().toString(), u"Ali"_s);

    // With an active session, No fills the single form as well.
    sh.new_session(u"Açık"_s);
    widgets::MessageRecorder no(false);
    sh.tab->set_submode(u"BULK"_s);
    sh.app.server_filter = u"ALL"_s;
    sh.render();
    sh.tab->prefill_from_stock(lot_rec(lot));
    QCOMPARE(no.count(MsgKind::Question), 1);
    QCOMPARE(sh.tab->stack->currentIndex(), 1);
    QCOMPARE(sh.tab->cmb_su_stock->currentData().toLongLong(), lot);
}

void TestBulk::stock_handover_pull_refused_restores_the_view() {
    Shell sh;
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 6 * M);
    const qint64 target = sh.new_session(u"Hedef"_s);
    const qint64 done = sh.new_session(u"Biten"_s);
    sh.add_items(done, u"Zırh"_s, 1, 2 * M);
    sh.set_item(done, sh.item_ids(done).at(0), {{u"status"_s, u"burned"_s}});
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(done), {{u"sync_char_cash"_s, true}});
    sh.render();
    sh.tab->btn_flt_completed->click();
    QCOMPARE(*sh.tab->active_session_id, done);
    QVariantMap inv = sh.app.state.value(u"inventory"_s).toList().first().toMap();
    QCOMPARE(inv.value(u"id"_s).toLongLong(), lot);
    widgets::MessageRecorder boxes(true);
    sh.rec->refuse = [](const datadesk::Request& r) { return r.path.endsWith(u"/items"_s); };
    sh.tab->prefill_from_stock(inv);
    QCOMPARE(boxes.last()->title, u"Hata"_s);
    QCOMPARE(*sh.tab->active_session_id, done);
    QCOMPARE(sh.tab->_session_filter, u"completed"_s);
    QVERIFY(sh.tab->btn_flt_completed->property("active").toBool());
    QVERIFY(sh.item_ids(target).isEmpty());
    // A later write goes to the session that is shown.
    sh.rec->refuse = nullptr;
    QCOMPARE(sh.tab->_get_current_session()->value(u"id"_s).toLongLong(), done);
}

void TestBulk::a_top_level_lot_asks_for_a_target_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("target"); // the one the user then types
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
    const qint64 sid = road == u"single"_s ? 0 : sh.new_session(u"Torba"_s);
    sh.render();
    QVariantMap inv;
    for (const QVariant& v : sh.app.state.value(u"inventory"_s).toList())
        if (v.toMap().value(u"id"_s).toLongLong() == lot) inv = v.toMap();
    widgets::MessageRecorder boxes(true);
    sh.reset_log();
    if (road == u"pull"_s) {
        sh.tab->cmb_bs_stock_pull->setCurrentIndex(sh.tab->cmb_bs_stock_pull->findData(lot));
        sh.tab->cmb_bs_pull_to->setCurrentIndex(0); // "Hedef + (Oto)"
        sh.tab->btn_bs_pull->click();
    } else {
        // The stock choice shows another lot before the hand-over.
        sh.tab->cmb_bs_stock_pull->setCurrentIndex(sh.tab->cmb_bs_stock_pull->findData(other));
        sh.tab->prefill_from_stock(inv);
    }
    QVERIFY(sh.rec->writes_to(u"POST"_s, u"/items"_s).isEmpty());
    if (road == u"single"_s) {
        // The form has no target: saving it asks for one and sends nothing.
        QCOMPARE(sh.tab->stack->currentIndex(), 1);
        QCOMPARE(sh.tab->cmb_su_from->currentText(), level);
        QCOMPARE(sh.tab->cmb_su_to->currentText(), QString());
        sh.tab->_submit_single_upgrade();
        QVERIFY(sh.rec->writes_to(u"POST"_s, u"/api/upgrades"_s).isEmpty());
        QCOMPARE(boxes.last()->title, u"Eksik Bilgi"_s);
        QCOMPARE(boxes.last()->text, u"'Hedef +' seviyesini seçin veya yazın: "_s + level +
                                         u" en yüksek seviye, otomatik bir hedef yok."_s);
        return;
    }
    QCOMPARE(boxes.last()->kind, MsgKind::Information);
    QCOMPARE(boxes.last()->title, u"Hedef Seviye Seçin"_s);
    QCOMPARE(boxes.last()->text,
             u"'"_s + level + u" Kalkan' en yüksek seviyede ("_s + level +
                 u"); otomatik bir hedef seviye yok.\n'Hedef +' kutusundan hedef seviyeyi "
                 u"seçin veya yazın, sonra '+ Stoktan Çek' ile çantaya ekleyin."_s);
    // The session and the lot are shown, ready for the target.
    QCOMPARE(sh.tab->stack->currentIndex(), 0);
    QCOMPARE(*sh.tab->active_session_id, sid);
    QCOMPARE(sh.tab->cmb_bs_stock_pull->currentData().toLongLong(), lot);
    boxes.clear();
    sh.tab->cmb_bs_pull_to->setEditText(target);
    sh.tab->btn_bs_pull->click();
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(sh.item_ids(sid).size(), 1);
    const QVariantMap pulled = sh.item(sid, sh.item_ids(sid).at(0));
    QCOMPARE(pulled.value(u"from_level"_s).toString(), level);
    QCOMPARE(pulled.value(u"to_level"_s).toString(), target);
}

void TestBulk::success_then_failed_render_is_no_refused_request() {
    FailingRenderApp app;
    auto rec = std::make_shared<Recorder>(app.desk()->transport());
    app.desk()->set_transport(rec);
    forgeboard::UpgradeTab tab(&app);
    app.tabs_refresh = {[&tab] { tab.refresh(); }};
    tab.refresh();
    tab.edt_bs_title->setText(u"Bir kez"_s);
    widgets::MessageRecorder boxes;
    app.fail_render = true;
    tab.btn_create->click();
    QCOMPARE(rec->writes.size(), 1);
    QCOMPARE(boxes.count(MsgKind::Warning), 0);
    QCOMPARE(app.calls_of(u"report_error"_s).size(), 1);
    QCOMPARE(app.state.value(u"upgrade_sessions"_s).toList().size(), 1);
    app.tabs_refresh.clear();
}

void TestBulk::records_without_readable_ids_send_nothing() {
    // A state whose session id is text: nothing is written to a path made of it.
    testsupport::FakeApp app;
    app.state = {{u"settings"_s, QVariantMap()},
                 {u"upgrade_sessions"_s, QVariantList{QVariantMap{{u"id"_s, u"7/../../inventory"_s},
                                                                  {u"title"_s, u"Bozuk"_s},
                                                                  {u"status"_s, u"active"_s}}}}};
    forgeboard::UpgradeTab tab(&app);
    tab.refresh();
    widgets::MessageRecorder boxes(true);
    tab.active_session_id.reset();
    QVERIFY(tab._get_current_session());
    tab._clone_current_session();
    QCOMPARE(boxes.last()->title, u"Kopyalama Hatası"_s);
    tab._delete_current_session();
    QCOMPARE(boxes.last()->title, u"Hata"_s);
}

QTEST_MAIN(TestBulk)
#include "test_bulk.moc"
