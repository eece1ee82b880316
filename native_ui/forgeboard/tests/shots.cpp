// Renders the upgrade tab offscreen to PNG files for a look by eye, over the real data service:
//   QT_QPA_PLATFORM=offscreen forgeboard_shots [folder]   (default /tmp/forge-shots)
// Not a test: it checks nothing and is not registered with CTest.
#include "fixtures.h"
#include "themes/themes.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

using namespace Qt::StringLiterals;
using namespace forge_test;

namespace {

// Draws one widget to `dir`/`name`.png and prints the path. No event loop runs in this program, so
// posted layout and paint work happens only when events are processed by hand. Widgets waiting for
// deferred deletion are removed as well, or they could still appear in the picture.
void save(QWidget* w, const QString& dir, const QString& name) {
    QCoreApplication::processEvents();
    flush_deletes();
    const QString path = dir + u'/' + name + u".png"_s;
    w->grab().save(path);
    QTextStream(stdout) << path << Qt::endl;
}

} // namespace

// Takes all pictures from one shell whose data keeps growing, so the blocks depend on their order:
// a later picture shows the sessions, sizes and typed values left by the earlier ones.
int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/forge-shots"_s;
    QDir().mkpath(dir);
    qapp.setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    // Declared before the shell and therefore destroyed after it, so it is still there while the
    // tab is taken down.
    uikit::MessageRecorder boxes;

    Shell sh;
    sh.tab->resize(1480, 860);
    sh.app.add_char(u"PazarÇarı1"_s);
    sh.app.add_char(u"Şükrü"_s);
    sh.app.add_lot(u"Raptor"_s, 4, 120 * M, u"PazarÇarı1"_s);
    sh.app.add_lot(u"Iron Bow"_s, 2, 35 * M);

    // The extra map overrides the fixture's defaults: 20 scrolls here instead of 30, with server,
    // scroll price and tax rate kept.
    const qint64 done = sh.new_session(u"Cuma Anvil"_s, {{u"scroll_bought_qty"_s, 20}});
    sh.add_items(done, u"Chitin Shield"_s, 3, 8 * M);
    // Ids can be read only after the add, which replaces the shell's state. The three indexes
    // below rely on a quantity of 3 giving three separate items.
    const QList<qint64> d_ids = sh.item_ids(done);
    sh.set_item(done, d_ids.at(0), {{u"status"_s, u"passed"_s}, {u"target_sell_coins"_s, 60 * M}});
    sh.set_item(done, d_ids.at(1), {{u"status"_s, u"burned"_s}});
    sh.set_item(done, d_ids.at(2), {{u"status"_s, u"passed"_s}, {u"target_sell_coins"_s, 55 * M}});
    // Comes last for this session, once each of its three pieces has an outcome.
    sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(done),
            {{u"scroll_leftover_qty"_s, 4}, {u"sync_char_cash"_s, true}});

    const qint64 sid =
        sh.new_session(u"Cumartesi Raptor Basımı"_s, {{u"extra_material_name"_s, u"Trina"_s},
                                                      {u"extra_material_qty"_s, 2},
                                                      {u"extra_material_unit_coins"_s, 15 * M},
                                                      {u"default_target_char"_s, u"PazarÇarı1"_s}});
    sh.add_items(sid, u"Raptor"_s, 3, 110 * M, {{u"from_level"_s, u"+6"_s}, {u"to_level"_s, u"+7"_s}});
    sh.add_items(sid, u"Iron Bow"_s, 2, 30 * M,
                 {{u"from_level"_s, u"+5"_s},
                  {u"to_level"_s, u"+7"_s},
                  {u"item_extra_name"_s, u"Karivdis"_s},
                  {u"item_extra_coins"_s, 5 * M}});
    // Five ids are expected, three for Raptor and then two for Iron Bow. The last one gets no
    // status below, so the open session also shows a piece still undecided, next to passed, burned
    // and skipped ones.
    const QList<qint64> ids = sh.item_ids(sid);
    sh.set_item(sid, ids.at(0), {{u"status"_s, u"passed"_s}, {u"target_sell_coins"_s, 260 * M}});
    sh.set_item(sid, ids.at(1), {{u"status"_s, u"burned"_s}});
    sh.set_item(sid, ids.at(2), {{u"status"_s, u"passed"_s}});
    sh.set_item(sid, ids.at(3), {{u"status"_s, u"skipped"_s}});
    sh.render();
    // This only stores the id and emits nothing, so the view changes with the render that follows.
    ctx(sh.tab).set_active_session_id(sid);
    sh.render();
    save(sh.tab.get(), dir, u"bulk_open_session"_s);

    ctx(sh.tab).set_active_session_id(done);
    sh.render();
    save(sh.tab.get(), dir, u"bulk_completed_session"_s);

    sh.seed(u"POST"_s, u"/api/upgrades"_s,
            {{u"item_name"_s, u"Raptor"_s},
             {u"from_level"_s, u"+7"_s},
             {u"to_level"_s, u"+8"_s},
             {u"server_name"_s, u"Atlas"_s},
             {u"item_base_cost_coins"_s, 300 * M},
             {u"scroll_qty"_s, 2},
             {u"scroll_unit_coins"_s, 3 * M},
             {u"is_success"_s, false},
             {u"attempted_at"_s, u"2024-06-02 18:40:11"_s}});
    // Fixed times for the attempt and the loss keep the two history rows from depending on the day
    // of the run.
    sh.seed(u"POST"_s, u"/api/losses"_s,
            {{u"item_name"_s, u"Mavi Kutu kırdırma"_s},
             {u"server_name"_s, u"Atlas"_s},
             {u"loss_coins"_s, 12 * M},
             {u"lost_at"_s, u"2024-06-03 10:00:00"_s},
             {u"notes"_s, QString()}});
    sh.render();
    sh.tab->set_submode(u"SINGLE"_s);
    find<widgets::ItemSearchInput>(sh.tab, u"su_search"_s)->setText(u"Iron Bow"_s, u"Silah"_s, u"+5"_s);
    find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->setText(u"30"_s);
    find<QLineEdit>(sh.tab, u"edt_su_sell_m"_s)->setText(u"80"_s);
    save(sh.tab.get(), dir, u"single_page"_s);

    // A year's worth: three hundred finished sessions and a full open bag, at the window's default
    // size and at 1280x800.
    for (int i = 0; i < 300; ++i) {
        // Four writes per session, 1200 in all. Seeding replaces the state without drawing the
        // tab, so the single render after the loops shows the whole lot.
        const qint64 old = sh.new_session(u"Eski %1"_s.arg(i));
        sh.add_items(old, u"Raptor"_s, 1, 10 * M);
        sh.set_item(old, sh.item_ids(old).at(0), {{u"status"_s, u"burned"_s}});
        sh.seed(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(old), {{u"scroll_leftover_qty"_s, 0}});
    }
    // The number in the name makes sixty differently named lots rather than repeats of one.
    for (int i = 0; i < 60; ++i)
        sh.app.add_lot(u"Chitin Shield %1"_s.arg(i), 2, 20 * M);
    // Brings the open session's bag from 5 pieces to 13.
    sh.add_items(sid, u"Chitin Shield"_s, 8, 12 * M);
    sh.tab->set_submode(u"BULK"_s);
    // Needed again because the finished session was the last one chosen.
    ctx(sh.tab).set_active_session_id(sid);
    sh.render();
    // The smaller size comes last and stays in force, which the new-session picture after the loop
    // relies on for its 1280x800 name.
    for (const QSize size : {QSize(1480, 860), QSize(1280, 800)}) {
        sh.tab->resize(size);
        save(sh.tab.get(), dir, u"bulk_year_%1x%2"_s.arg(size.width()).arg(size.height()));
    }
    part<forgeboard::NewSessionForm>(sh.tab)->_open_new_session_panel();
    save(sh.tab.get(), dir, u"bulk_year_new_form_1280x800"_s);

    // A session at the data service's limits in a laptop's window: the closing panel's boxes hold
    // their numbers whole; then a leftover typed past the bought count, refused by the timed save.
    const qint64 big = sh.new_session(u"Büyük Basım"_s, {{u"scroll_bought_qty"_s, 12'000},
                                                         {u"extra_material_name"_s, u"Trina"_s},
                                                         {u"extra_material_qty"_s, 250'000},
                                                         {u"tax_rate"_s, 2.55}});
    // Both leftovers stay below what was bought, 11500 of 12000 scrolls and 120000 of 250000
    // materials, so the boxes hold long but valid numbers.
    sh.seed(u"PUT"_s, u"/api/upgrade-sessions/%1"_s.arg(big),
            {{u"scroll_leftover_qty"_s, 11'500}, {u"extra_material_leftover_qty"_s, 120'000}});
    sh.add_items(big, u"Raptor"_s, 2, 110 * M);
    // The form opened for the previous picture would otherwise stay open in the closing panel's
    // pictures.
    part<forgeboard::NewSessionForm>(sh.tab)->_hide_new_session_panel();
    ctx(sh.tab).set_active_session_id(big);
    sh.render();
    sh.tab->resize(1280 - 30, 720 - 170); // the tab's share of a 1280x720 screen
    // Events are processed first because a scroll bar's maximum is only right after the pending
    // layout; read earlier, it could stop short of the bottom.
    auto to_bottom = [&] {
        QCoreApplication::processEvents();
        for (QScrollArea* area : find<QWidget>(sh.tab, u"bulk_page"_s)->findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    };
    to_bottom();
    save(sh.tab.get(), dir, u"closing_limits_1280x720"_s);
    // 12500 is 500 more than the 12000 bought. The save is then called directly, so the picture
    // does not have to wait for the timer.
    find<widgets::CountBox>(sh.tab, u"spn_close_left"_s)->edit()->setText(u"12500"_s);
    part<forgeboard::ClosingPanel>(sh.tab)->_save_closing_fields_now();
    to_bottom();
    save(sh.tab.get(), dir, u"closing_refused_1280x720"_s);
    // The refused value is still in its box; only the size changes, to 1890 by 910, and with it
    // the scroll range, hence another scroll to the bottom.
    sh.tab->resize(1920 - 30, 1080 - 170);
    to_bottom();
    save(sh.tab.get(), dir, u"closing_refused_1920x1080"_s);
    return 0;
}
