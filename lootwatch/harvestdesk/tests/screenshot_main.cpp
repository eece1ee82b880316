// Not a test: books a farm session of drops in a temporary folder and saves the farm window's
// pages, the mini bar and the pin dialog as pictures into the folder given as the argument.
#include "fixture.h"

#include "harvestdesk/mini.h"
#include "harvestdesk/webshare.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool g_screen = false; // on a real desktop (X11): the whole screen is saved too

void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
}

void save(QWidget* w, const QString& path) {
    settle();
    w->grab().save(path);
    std::printf("%s\n", qPrintable(path));
    if (!g_screen) return;
    QString screen_path = path;
    screen_path.replace(u".png"_s, u"_screen.png"_s);
    QGuiApplication::primaryScreen()->grabWindow(0).save(screen_path);
    std::printf("%s\n", qPrintable(screen_path));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"."_s;
    QDir().mkpath(out);
    farmtest::Farm farm({{u"user_name"_s, u"Kaan"_s},
                         {u"party_members"_s, QStringList{u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s}},
                         {u"roi"_s, farmtest::region(1130, 300, 140, 250)},
                         {u"item_prices"_s, QVariantMap{{u"Black Pearl"_s, 450000}}}});
    harvestdesk::MainWindow& w = farm.open();
    w.ui_throttle_timer()->stop();
    w.start_session();
    using farmtest::coin;
    using farmtest::drop;
    for (const chatreader::ChatEvent& e :
         {coin(12500), drop(u"Blessed Upgrade Scroll"_s, 2), drop(u"Black Pearl"_s, 1, false, u"Ahmet"_s),
          drop(u"Monster Stone"_s, 3), drop(u"Opal"_s, 1, false, u"Mehmet"_s), coin(850),
          coin(4000, false, u"Ayşe"_s), drop(u"Crystal"_s, 2, false, u"Ahmet"_s),
          drop(u"Golem Core"_s, 1, false, u"Ayşe"_s), drop(u"Iron Bar"_s, 4, true, QString(), false),
          drop(u"Black Pearl"_s, 2), coin(2750000), drop(u"Upgrade Scroll"_s, 5, false, u"Mehmet"_s)})
        w.handle_event(e);
    g_screen = QGuiApplication::platformName() == u"xcb"_s;
    w.show();
    w.move(0, 0);
    w.refresh_farm_tab();
    farmtest::top_bar(w)->show_time(u"00:42:17"_s);
    farmtest::cards(w)->show_time(u"00:42:17"_s);
    app.processEvents();
    save(&w, out + u"/farm_tab.png"_s);
    farmtest::tabs(w)->setCurrentIndex(1);
    w.fill_market_prices_for_share();
    app.processEvents();
    save(&w, out + u"/share_tab.png"_s);
    // Where the window is shorter than the page, the page scrolls down to the settlement table.
    if (auto* area = qobject_cast<QScrollArea*>(farmtest::tabs(w)->currentWidget())) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        save(&w, out + u"/share_tab_scrolled.png"_s);
    }
    farmtest::tabs(w)->setCurrentIndex(2);
    app.processEvents();
    save(&w, out + u"/settings_tab.png"_s);
    w.toggle_mini_bar();
    app.processEvents();
    save(w.mini_window(), out + u"/mini_bar.png"_s);
    harvestdesk::MiniPinDialog pins(&w);
    pins.show();
    app.processEvents();
    save(&pins, out + u"/pin_dialog.png"_s);
    w.open_web_share_dialog();
    app.processEvents();
    save(w.web_share_dialog(), out + u"/web_share.png"_s);
    // A tunnel that failed: the local page is offered.
    w.web_share_dialog()->on_error(u"Tünel başlatılamadı: Tünel bileşeninin resmi sürüm bilgisi okunamadı"_s);
    save(w.web_share_dialog(), out + u"/web_share_failed.png"_s);
    w.web_share_dialog()->close();
    w.stop_session();
    farmtest::tabs(w)->setCurrentIndex(0);
    app.processEvents();
    save(&w, out + u"/farm_stopped.png"_s);
    w.close();
    return 0;
}
