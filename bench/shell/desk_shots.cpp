// Saves pictures of the desk as it opens on the screen it is given: every tab, each list scrolled
// to its middle, and with --forms the record forms, system dialogs and a message box over it.
// Usage: desk_shots DATA_DIR OUT_PREFIX [--seed] [--open-session] [--forms] [--strips]
// [--theme-round-trip]. With --seed the folder first receives a heavy year of data; --open-session
// opens a copy of the newest upgrade session (in that folder) and passes its first items.
// Pictures are of the whole screen, so what lies off it is not in them: OUT_PREFIX-<tab index>.png
// for the tabs (0 stock, 1 characters, 2 sales, ...; -3-new with the upgrade page's new-session
// form open, -3-single its single-upgrade page), OUT_PREFIX-form-<name>.png for the forms,
// OUT_PREFIX-strips.png with the timer strips shown, and with --theme-round-trip OUT_PREFIX-0-theme.png after
// the theme went to each other one and back (the pixels that changed are printed). The window's geometry,
// what each tab needs at least and what scrolls sideways are printed; with DESK_SHOTS_COLUMNS set also each
// table's column and header widths, with DESK_SHOTS_WIDE the widgets that ask for more than 600
// pixels.
#include "core/keys.h"
#include "core/records.h"
#include "dealforms/char_dialogs.h"
#include "setupforms/network_dialog.h"
#include "shell/desk.h"
#include "shell/shell.h"
#include "stallbook/stallbook.h"
#include "testsupport/heavy_year.h"
#include "testsupport/named.h"
#include "themes/themes.h"
#include "uikit/messages.h"
#include "wire/paths.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Pictures that could not be saved. save_screen raises it and carries on, so one bad picture does
// not cost the rest; main turns any count above zero into exit code 1.
int g_failures = 0;

// Turns the event loop for about ms milliseconds, so that the timers, layouts and paints set off
// by the step before are done before a size is read or a picture taken. A plain sleep would leave
// those events waiting. The time is looked at only between rounds, so a slow handler makes it last
// longer.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The widget only picks which screen is grabbed; it is not cut out of the picture. What is grabbed
// is what has been painted by then, so callers settle first.
void save_screen(QWidget* on, const QString& path) {
    QScreen* screen = on->screen() ? on->screen() : QGuiApplication::primaryScreen();
    // Window id 0 stands for the whole screen, which is how dialogs and strips, being windows of
    // their own, get into the picture.
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(path, "PNG")) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("saved %s\n", qPrintable(path));
}

QString size_text(const QSize& s) {
    return u"%1x%2"_s.arg(s.width()).arg(s.height());
}

// Width x height, then the position: a 300 by 200 rectangle at (10, 20) reads "300x200+10+20".
QString rect_text(const QRect& r) {
    return u"%1x%2+%3+%4"_s.arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// An empty list gives an empty map, so a caller may get a record with no id or fields in it.
QVariantMap first_of(const QVariantMap& state, const QString& key) {
    const QVariantList l = core::list(state, key);
    return l.isEmpty() ? QVariantMap() : l.first().toMap();
}

// Page scroll areas that scroll sideways: what they hide of their page.
void print_scrolls(QWidget* tab) {
    // The search goes through all levels of the tab, and isVisible leaves out areas on pages not
    // shown now. The bar's maximum is the page's width less the viewport's: a page 1000 wide in a
    // viewport of 900 hides 100 px, and one that fits has 0 and is not printed.
    for (QScrollArea* area : tab->findChildren<QScrollArea*>())
        if (area->isVisible() && area->horizontalScrollBar()->maximum() > 0)
            std::printf("  scrolls sideways: %s hides %d px\n", qPrintable(area->objectName()),
                        area->horizontalScrollBar()->maximum());
}

// The first tab after the theme went to each other one and back: it must look as at first.
void theme_round_trip(shell::MerchantWindow* win, const QString& prefix) {
    // Both images must show the same tab, so the first one is chosen here and again at the end of
    // each theme's turn.
    win->tabs->setCurrentIndex(0);
    settle(300);
    // The widget draws itself into this image, unlike save_screen's pictures, so other windows
    // lying over the desk cannot show up as changed pixels.
    const QImage before = win->centralWidget()->grab().toImage();
    const QString first = win->current_theme;
    QComboBox* themes_box = testsupport::named<QComboBox>(win, "cmb_theme");
    for (const themes::Theme& t : themes::THEMES())
        if (t.key != first) {
            // Times only the change of the box's index with the handlers that run inside that
            // call; work they leave to the event loop falls into the settle after it and is not
            // counted.
            QElapsedTimer took;
            took.start();
            // The box holds the theme's key as each entry's data, so the entry is found by key and
            // not by its shown text or place.
            themes_box->setCurrentIndex(themes_box->findData(t.key));
            std::printf("theme %s applied in %lld ms\n", qPrintable(t.key),
                        static_cast<long long>(took.elapsed()));
            settle(300);
            // Each page is shown under each theme, so that the way back starts from pages that
            // were really laid out and painted in the other one, not only from the first tab.
            for (int page = 0; page < win->tabs->count(); ++page) {
                win->tabs->setCurrentIndex(page);
                settle(100);
            }
            win->tabs->setCurrentIndex(0);
        }
    themes_box->setCurrentIndex(themes_box->findData(first));
    settle(400);
    save_screen(win, prefix + u"-0-theme.png"_s);
    const QImage after = win->centralWidget()->grab().toImage();
    // Keeps the two images that are compared. They differ from -0-theme.png, which is a grab of
    // the screen.
    if (qEnvironmentVariableIsSet("DESK_SHOTS_KEEP")) {
        before.save(prefix + u"-0-theme-before.png"_s);
        after.save(prefix + u"-0-theme-after.png"_s);
    }
    // Starts as a null rectangle and grows to the box around all differing pixels: (3, 4) and (10,
    // 6) give 8x3+3+4. It may therefore take in many pixels that did not change.
    QRect changed;
    // Only the area both images share is compared; a change of size shows in the two sizes printed
    // below, even when "nothing" changed.
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    std::printf("theme round trip: %s %s changed (of %s)\n", qPrintable(size_text(after.size())),
                changed.isEmpty() ? "nothing" : qPrintable(rect_text(changed)),
                qPrintable(size_text(before.size())));
}

// Each form the shell opens is shown, pictured and cancelled; a message box is pictured and closed.
void shoot_forms(shell::MerchantWindow* win, const QString& prefix) {
    // The handler below holds this by reference, so the loop over the forms has to set it before
    // it opens each one.
    QString name;
    // Takes the place of a dialog's modal run: the form is shown without blocking, pictured once
    // its layout has settled, then rejected. The code that opened it gets Rejected as after a
    // cancel and returns, which lets the loop go on to the next form.
    auto prev = uikit::set_dialog_handler([&](QDialog* dlg) {
        dlg->show();
        settle(400);
        std::printf("form %s: %s\n", qPrintable(name), qPrintable(rect_text(dlg->geometry())));
        save_screen(dlg, prefix + u"-form-"_s + name + u".png"_s);
        dlg->reject();
        return int(QDialog::Rejected);
    });
    // One copy of the state serves all forms, so the records they show stay the same throughout
    // the loop.
    const QVariantMap st = win->state;
    const QVariantMap inv = first_of(st, core::keys::inventory);
    const QVariantMap sess = first_of(st, core::keys::upgrade_sessions);
    // Begins as the first session, so the form for a finished one still has a record to show when
    // no session has the status "completed".
    QVariantMap completed = sess;
    for (const QVariant& v : core::list(st, core::keys::upgrade_sessions))
        if (core::text(v.toMap(), core::keys::status) == u"completed"_s) {
            completed = v.toMap();
            break;
        }
    // Name and opener of each form; nothing opens while the list is built. The openers hold the
    // locals above by reference, so they may run only inside this function.
    const QList<std::pair<QString, std::function<void()>>> forms{
        {u"stock_new"_s, [&] { win->open_add_inventory(); }},
        {u"stock_edit"_s, [&] { win->open_edit_inventory(inv); }},
        {u"sell"_s, [&] { win->open_sell_inventory(inv); }},
        {u"char_new"_s, [&] { win->open_add_merchant_char(); }},
        {u"char_edit"_s, [&] { win->open_edit_merchant_char(first_of(st, core::keys::merchant_chars)); }},
        {u"sale_edit"_s, [&] { win->open_edit_sale(first_of(st, core::keys::sales)); }},
        {u"split"_s,
         [&] {
             // Built here and not by a method of the window, so it has to go through exec_dialog
             // itself for the handler to get it.
             dealforms::SplitAssignCharDialog split(win, st, inv, u"Çar1"_s);
             uikit::exec_dialog(&split);
         }},
        {u"upgrade_edit"_s, [&] { win->open_edit_upgrade(first_of(st, core::keys::upgrades)); }},
        {u"loss_edit"_s, [&] { win->open_edit_loss(first_of(st, core::keys::losses)); }},
        {u"session_edit"_s, [&] { win->open_edit_bulk_session(sess); }},
        {u"session_edit_completed"_s, [&] { win->open_edit_bulk_session(completed); }},
        {u"bag_item_edit"_s,
         [&] { win->open_edit_bulk_item(sess, core::list(sess, core::keys::items).value(0).toMap()); }},
        {u"price_new"_s, [&] { win->open_add_price_history(); }},
        {u"price_edit"_s, [&] { win->open_edit_price_history(first_of(st, core::keys::price_history)); }},
        {u"watch_new"_s, [&] { win->open_add_watchlist(); }},
        {u"watch_edit"_s, [&] { win->open_edit_watchlist(first_of(st, core::keys::watchlist)); }},
        {u"custom_item_new"_s, [&] { win->open_add_custom_item(); }},
        {u"settings"_s, [&] { win->open_settings_dialog(); }},
        {u"network"_s, [&] { win->open_network_dialog(); }},
        {u"network_lan"_s,
         [&] {
             // The LAN panel as a PC in a shared network sees it (the pictured desk is on its own).
             const QVariantMap lan{{u"standalone_mode"_s, false},
                                   {u"pc_name"_s, u"Salon-PC"_s},
                                   {u"network_mode"_s, u"auto"_s},
                                   {u"active_role"_s, u"host"_s},
                                   {u"lan_ips"_s, QVariantList{u"192.168.1.42"_s}},
                                   {u"http_port"_s, 8765}};
             // Gets the made-up map above as its network data, so what is handed to it does not
             // depend on the machine the pictures are taken on.
             setupforms::NetworkSystemDialog lan_dialog(win, nullptr, st, lan, QVariantList{lan});
             uikit::exec_dialog(&lan_dialog);
         }},
        {u"reset"_s, [&] { win->open_reset_dialog(); }},
    };
    for (const auto& [n, open] : forms) {
        name = n;
        open();
    }
    // The handler refers to locals of this function, so it must be gone before the function
    // returns.
    uikit::set_dialog_handler(prev);

    // A small box as the seam shows it, without a recording handler.
    auto prev_msg = uikit::set_message_handler(uikit::MsgHandler());
    // Has to be set before the box opens: the call that shows it blocks in a loop of its own, and
    // this timer fires inside that loop. Closing the box is what lets the call return.
    QTimer::singleShot(300, win, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            std::printf("box: %s\n", qPrintable(rect_text(box->geometry())));
            save_screen(box, prefix + u"-form-message.png"_s);
            box->close();
        }
    });
    uikit::information(win, u"Başarılı"_s, u"Kayıt güncellendi."_s);
    // Puts back main's handler, which prints boxes; without it a later box would open and wait for
    // a click.
    uikit::set_message_handler(prev_msg);
}

} // namespace

// The order of the passes matters. Seeding comes before the desk opens, the theme comparison
// before an open session is added, and the forms come last because they may book new records,
// which would otherwise show in the tab pictures. Returns 2 for missing arguments, 1 when seeding,
// opening or saving a picture failed, and 0 otherwise.
int main(int argc, char** argv) {
    // Set before any widget paints, since Qt reads it once and keeps the answer. With it Qt no
    // longer leaves out the parts of a widget that opaque siblings cover. A value already in the
    // environment stays as it is.
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
    QApplication app(argc, argv);
    app.setApplicationDisplayName(u"Tolvane"_s);
    // Read from the application and not from argv: Qt has by now taken out its own options, such
    // as -platform, so the two paths stand at 1 and 2.
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: desk_shots DATA_DIR OUT_PREFIX [--seed] [--open-session] [--forms] "
                             "[--strips] [--theme-round-trip]\n");
        return 2;
    }
    // The folder and prefix go by position, so options must follow them; among themselves the
    // options may come in any order.
    const QString dir = args.at(1);
    const QString prefix = args.at(2);
    if (args.contains(u"--seed"_s)) {
        QString why;
        if (!testsupport::seed_heavy_year(dir, 1, &why)) {
            std::fprintf(stderr, "seed failed: %s\n", qPrintable(why));
            return 1;
        }
    }
    shell::apply_app_font(app);
    // Boxes go to stderr, as nobody is there to click them away and a modal one would stop the
    // run. It is set before the desk opens, so that a box raised while opening is caught too.
    uikit::set_message_handler([](const uikit::MsgRecord& rec) {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(rec.title), qPrintable(rec.text));
        return false;
    });

    QElapsedTimer clock;
    clock.start();
    shell::DeskOptions opts;
    opts.data_dir = dir;
    opts.port = -1;
    std::unique_ptr<shell::Desk> desk = shell::Desk::open_or_report(opts);
    if (!desk) return 1;
    shell::MerchantWindow* win = desk->window();
    win->show();
    // The desk fills its tabs once it has painted itself.
    auto* stock = win->tabs->count() > 0 ? qobject_cast<stallbook::StockTab*>(win->tabs->widget(0)) : nullptr;
    // Waits for the stock tab's first refresh and not for a fixed time, so that slow machines do
    // not get pictures of empty tabs. When the first tab is of another type the pointer is null
    // and the wait is skipped.
    while (stock && stock->refresh_count() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle(300);
    // The figure includes the 300 ms settle just before it.
    std::printf("open and show: %lld ms\n", static_cast<long long>(clock.elapsed()));
    // The available rectangle leaves out panels and taskbars. A least size larger than it means
    // the window cannot fit on this screen.
    std::printf("screen %s, available %s; window %s, least %s\n",
                qPrintable(size_text(win->screen()->size())),
                qPrintable(rect_text(win->screen()->availableGeometry())),
                qPrintable(rect_text(win->geometry())), qPrintable(size_text(win->minimumSizeHint())));
    std::printf("top bar least %s, tab bar %s, status bar %s\n",
                qPrintable(size_text(testsupport::named<QFrame>(win, "TopBar")->minimumSizeHint())),
                qPrintable(size_text(win->tabs->tabBar()->sizeHint())),
                qPrintable(size_text(win->statusBar()->sizeHint())));

    if (args.contains(u"--theme-round-trip"_s)) theme_round_trip(win, prefix);

    // A heavy year's sessions are all finished; the upgrade tab is pictured with an open one too,
    // its first items passed, so that its row editors show.
    if (args.contains(u"--open-session"_s)) {
        // The calls to the desk's API may throw; the run then goes on and pictures the tabs
        // without an open session.
        try {
            const QVariantMap newest = first_of(win->state, core::keys::upgrade_sessions);
            // A copy is worked on, so the finished session itself keeps its items as they were.
            const QVariantMap answer = desk->api()->post(
                wire::paths::session_clone(core::integer(newest, core::keys::id)), QVariantMap());
            const qint64 sid = answer.value(u"new_session_id"_s).toLongLong();
            win->apply_new_state(answer);
            // The copy is looked up by the id in the answer, so its place in the list does not
            // matter.
            QVariantMap fresh;
            for (const QVariant& v : core::list(win->state, core::keys::upgrade_sessions))
                if (core::integer(v.toMap(), core::keys::id) == sid) fresh = v.toMap();
            // Begins as the clone's answer, so there is a whole state to apply below even when the
            // session has no items.
            QVariantMap last = answer;
            int n = 0;
            for (const QVariant& it : core::list(fresh, core::keys::items))
                if (n++ < 4)
                    last = desk->api()->put(
                        wire::paths::session_item(sid, core::integer(it.toMap(), core::keys::id)),
                        {{u"status"_s, n % 3 == 0 ? u"burned"_s : u"passed"_s},
                         {u"target_sell_coins"_s, 2'000'000}});
            // Each answer replaces the one before, and only the last is applied, so the window
            // refreshes once and not after every item.
            win->apply_new_state(last);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no open session: %s\n", e.what());
        }
        settle(300);
    }

    for (int page = 0; page < win->tabs->count(); ++page) {
        win->tabs->setCurrentIndex(page);
        // The scroll bars get their range when the page is laid out; without this wait the maximum
        // read below could still be an old one.
        settle(200);
        QWidget* tab = win->tabs->widget(page);
        // Half of the maximum is the middle: 900 gives 450. A table that fits has a maximum of 0
        // and stays where it is.
        for (QTableView* v : tab->findChildren<QTableView*>())
            v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum() / 2);
        settle(400);
        std::printf("tab %d %s: shown %s, least %s\n", page, qPrintable(win->tabs->tabText(page)),
                    qPrintable(size_text(tab->size())), qPrintable(size_text(tab->minimumSizeHint())));
        if (qEnvironmentVariableIsSet("DESK_SHOTS_COLUMNS"))
            for (QTableView* v : tab->findChildren<QTableView*>()) {
                if (!v->isVisible()) continue;
                QHeaderView* h = v->horizontalHeader();
                // One pair for each column, the width it has and the width its header asks for:
                // "80/95" means the header text is short of 15 px.
                QString cols;
                for (int c = 0; c < h->count(); ++c)
                    cols += u" %1/%2"_s.arg(h->sectionSize(c)).arg(h->sectionSizeHint(c));
                std::printf("  table %s viewport %d: width/header%s\n", qPrintable(v->objectName()),
                            v->viewport()->width(), qPrintable(cols));
            }
        // All levels are searched, so a wide widget usually brings the parents around it into the
        // list as well.
        if (qEnvironmentVariableIsSet("DESK_SHOTS_WIDE"))
            for (QWidget* w : tab->findChildren<QWidget*>())
                if (w->isVisible() && w->minimumSizeHint().width() > 600) {
                    std::printf("  wide %s %s: least %d, min %d\n", w->metaObject()->className(),
                                qPrintable(w->objectName()), w->minimumSizeHint().width(), w->minimumWidth());
                    // Only direct children, each with the larger of its hint and its set minimum:
                    // a hint of 200 with a minimum of 250 prints 250. Following the largest part
                    // from entry to entry leads to the widget that makes the page wide.
                    QString parts;
                    for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                        if (c->isVisible() && c->minimumSizeHint().width() > 0)
                            parts += u" %1/%2"_s
                                         .arg(c->objectName().isEmpty()
                                                  ? QString::fromLatin1(c->metaObject()->className())
                                                  : c->objectName())
                                         .arg(std::max(c->minimumSizeHint().width(), c->minimumWidth()));
                    std::printf("    parts:%s\n", qPrintable(parts));
                }
        save_screen(win, prefix + u"-%1.png"_s.arg(page));
        print_scrolls(tab);
        // The upgrade page once more with its new-session form open.
        if (auto* toggle = tab->findChild<QPushButton*>(u"btn_toggle_new"_s); toggle && toggle->isVisible()) {
            // The button opens and closes the form, so the second click below is what folds it
            // again before the next pictures.
            toggle->click();
            settle(400);
            save_screen(win, prefix + u"-%1-new.png"_s.arg(page));
            print_scrolls(tab);
            if (qEnvironmentVariableIsSet("DESK_SHOTS_WIDE"))
                if (auto* form = tab->findChild<QWidget*>(u"grp_new"_s))
                    if (auto* grid = qobject_cast<QGridLayout*>(form->layout())) {
                        QString cols;
                        // Measured on the grid's first row; the widths are those of the laid-out
                        // columns, which is why they are read after the settle.
                        for (int c = 0; c < grid->columnCount(); ++c)
                            cols += u" %1"_s.arg(grid->cellRect(0, c).width());
                        std::printf("  new-session form %d wide, least %d, columns%s\n", form->width(),
                                    form->minimumSizeHint().width(), qPrintable(cols));
                    }
            toggle->click();
            settle(200);
        }
        // And its single-upgrade page.
        if (auto* single = tab->findChild<QPushButton*>(u"btn_mode_single"_s);
            single && single->isVisible()) {
            single->click();
            settle(400);
            save_screen(win, prefix + u"-%1-single.png"_s.arg(page));
            print_scrolls(tab);
            // Goes back to the bulk page, so that later pictures of this tab do not start from the
            // single-upgrade one.
            if (auto* bulk = tab->findChild<QPushButton*>(u"btn_mode_bulk"_s)) bulk->click();
            settle(200);
        }
    }
    // The timer strips where they first open, over the desk.
    if (args.contains(u"--strips"_s)) {
        win->tabs->setCurrentIndex(0);
        settle(200);
        // The strips may not exist yet, so they get another half second; if there are still none,
        // this pass is left out and does not count as a failure.
        if (!win->strips()) settle(500);
        if (win->strips()) {
            testsupport::named<QPushButton>(win, "btn_strips")->click();
            settle(400);
            // The strips are top-level windows of their own and not children of the desk, so they
            // are found among the application's windows by the start of their title.
            for (QWidget* strip : QApplication::topLevelWidgets())
                if (strip != win && strip->isVisible() && strip->windowTitle().startsWith(u"KO Boss Takip"_s))
                    std::printf("strip %s: %s\n", qPrintable(strip->windowTitle()),
                                qPrintable(rect_text(strip->frameGeometry())));
            save_screen(win, prefix + u"-strips.png"_s);
            // The second click puts the strips away; the forms are pictured with the whole screen,
            // and the strips would lie in those pictures too.
            testsupport::named<QPushButton>(win, "btn_strips")->click();
            settle(200);
        }
    }
    if (args.contains(u"--forms"_s)) {
        // A heavy year books no single upgrade, loss or reference price: one of each for their forms.
        try {
            // Each entry pairs the state's list with the path and body that would add a record to
            // it.
            const QList<std::pair<QString, std::pair<QString, QVariantMap>>> one_each{
                {core::keys::upgrades,
                 {wire::paths::upgrades(),
                  {{u"item_name"_s, u"Raptor"_s},
                   {u"from_level"_s, u"+7"_s},
                   {u"to_level"_s, u"+8"_s},
                   {u"item_base_cost_coins"_s, 12'500'000'000LL},
                   {u"scroll_qty"_s, 4},
                   {u"scroll_unit_coins"_s, 2'400'000},
                   {u"is_success"_s, false}}}},
                {core::keys::losses,
                 {wire::paths::losses(),
                  {{u"item_name"_s, u"Yanan Kalkan"_s}, {u"loss_coins"_s, 4'552'308'000LL}}}},
                {core::keys::watchlist,
                 {wire::paths::watchlist(),
                  {{u"item_name"_s, u"Raptor"_s},
                   {u"ref_buy_coins"_s, 1'593'308'000LL},
                   {u"ref_sell_coins"_s, 1'700'000'000LL}}}},
            };
            // Writes only where the list is empty, so data already in the folder gets no extra
            // record. Each answer is applied at once, because the forms take their records from
            // the window's state.
            for (const auto& [list, write] : one_each)
                if (core::list(win->state, list).isEmpty())
                    win->apply_new_state(desk->api()->post(write.first, write.second));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no records for the forms: %s\n", e.what());
        }
        // Gives all the forms the same page behind them, whichever tab was shown last.
        win->tabs->setCurrentIndex(0);
        settle(200);
        shoot_forms(win, prefix);
    }
    // Comes after the last use of the window and the API, and runs whether or not pictures failed.
    desk->shutdown();
    return g_failures == 0 ? 0 : 1;
}
