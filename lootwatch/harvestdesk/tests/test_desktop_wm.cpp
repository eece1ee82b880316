// The farm window on an X desktop with a window manager (openbox, under Xvfb at 1280 x 720): the
// manager's frame and placement, and another program's window over the chat, as a player's desktop
// has them.
#include "chat_corpus.h"
#include "desktop_kit.h"
#include "fixture.h"
#include "mini_placement.h"

#include "harvestdesk/format.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/worker.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QtTest>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace Qt::StringLiterals;
using harvestdesk::MainWindow;

namespace {

const QColor kPickup(255, 214, 74);
const QRect kChat(20, 400, 600, 250);

corpus::Line coin_line(qint64 amount) {
    return {u"You picked up %1 Coins"_s.arg(harvestdesk::grouped(amount)), kPickup, 14, {}, true, false, {}};
}

// The chat box full: eight rows, the newest lines at the bottom.
QImage chat_of(QList<corpus::Line> lines) {
    while (lines.size() < 8)
        lines.prepend({u"You gave %1 damage to Troll"_s.arg(1200 + lines.size()),
                       QColor(236, 84, 70),
                       14,
                       {},
                       true,
                       true,
                       {}});
    return corpus::render(lines.mid(lines.size() - 8), 7, kChat.width(), kChat.height());
}

// A window manager has said so on the root window.
bool manager_running() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    const xcb_atom_t a = atom->atom;
    std::free(atom);
    if (a == XCB_NONE) return false;
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, a, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool set = p && xcb_get_property_value_length(p) > 0;
    std::free(p);
    return set;
}

} // namespace

class DesktopWmTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        m_manager.setProgram(QStringLiteral(OPENBOX));
        m_manager.setArguments({u"--sm-disable"_s});
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.start();
        QVERIFY(m_manager.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(manager_running(), 15000);
    }
    void cleanupTestCase() {
        m_manager.terminate();
        if (!m_manager.waitForFinished(5000)) m_manager.kill();
    }

    // The window and its frame inside the screen's free area; the mini bar clear of the chat region
    // once the manager has placed it and it has its full width (it was put beside the region at its
    // first, narrower size and grew over it).
    void window_and_mini_bar_are_placed_after_the_manager() {
        farmtest::Farm farm(
            {{u"user_name"_s, corpus::kPlayer}, {u"roi"_s, farmtest::region(700, 0, 580, 300)}});
        MainWindow& w = farm.open();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect avail = w.screen()->availableGeometry();
        QTRY_VERIFY_WITH_TIMEOUT(w.frameGeometry().size() != w.size(), 10000); // the frame is known
        QTRY_VERIFY_WITH_TIMEOUT(avail.contains(w.frameGeometry()), 10000);
        QVERIFY(w.frameGeometry().height() <= 720);

        w.toggle_mini_bar();
        QVERIFY(QTest::qWaitForWindowExposed(w.mini_window()));
        const auto where = [&] {
            const QRect f = w.mini_window()->frameGeometry();
            return u"%1,%2 %3x%4"_s.arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
        };
        const auto placed = [&] {
            return !w.mini_window()->frameGeometry().intersects(QRect(700, 0, 580, 300)) &&
                   avail.contains(w.mini_window()->frameGeometry());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(placed(), qPrintable(where()), 10000);

        // Flush with the screen's right edge, the bar grows with a third pinned item (its size
        // confirmed by the manager only later): it comes back inside the screen.
        const QRect f = w.mini_window()->frameGeometry();
        w.mini_window()->move(avail.right() + 1 - f.width(), f.y());
        QTRY_VERIFY2_WITH_TIMEOUT(w.mini_window()->frameGeometry().right() == avail.right(),
                                  qPrintable(where()), 10000);
        QVERIFY(w.set_mini_pinned_items(QStringList(w.mini_pinned_items()) << u"Opal"_s));
        QTRY_VERIFY2_WITH_TIMEOUT(w.mini_window()->frameGeometry().width() > f.width() && placed(),
                                  qPrintable(where()), 10000);
    }

    // The mini bar opens where the manager's placement and the window's own leave the chat and the
    // farm window's header and controls uncovered (it opened over the header at 1920 x 1080).
    void mini_bar_opens_off_the_chat_and_the_farm_windows_header_data() {
        QTest::addColumn<bool>("restored");
        QTest::newRow("opened with the button") << false;
        QTest::newRow("restored at start-up") << true;
    }
    void mini_bar_opens_off_the_chat_and_the_farm_windows_header() {
        QFETCH(bool, restored);
        farmtest::check_mini_bar_opens_clear(restored);
    }

    // Another program's window over the end of a new line: the line is not booked as far as it
    // shows; once the window leaves it is booked once, whole.
    void a_line_under_another_programs_window_books_once_whole() {
        desktopkit::ChatView view(QStringLiteral(CHATVIEW));
        QVERIFY(view.started());
        QVERIFY(view.place(kChat));
        QList<corpus::Line> lines{coin_line(850)};
        QVERIFY(view.show(chat_of(lines)));

        farmtest::Farm farm(
            {{u"user_name"_s, corpus::kPlayer},
             {u"slot_filter_enabled"_s, false},
             {u"scan_interval"_s, 0.35},
             {u"roi"_s, farmtest::region(kChat.x(), kChat.y(), kChat.width(), kChat.height())}});
        MainWindow& w = farmtest::open_on_screen(farm);
        QVERIFY2(w.scanner()->has_ocr_engine(), qPrintable(w.scanner()->ocr_engine_error()));
        w.start_session();
        QVERIFY(farmtest::passes(w, 2));

        // The new line is the chat's last row: its amount and coin word under the window.
        QVERIFY(view.cover(QRect(kChat.x() + 150, kChat.y() + 212, 400, 34)));
        lines << coin_line(3400000);
        QVERIFY(view.show(chat_of(lines)));
        QVERIFY(farmtest::passes(w, 4));
        QCOMPARE(w.session().counters().total_coins, 0);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);
        QVERIFY(view.uncover());
        QTRY_COMPARE_WITH_TIMEOUT(w.session().counters().total_coins, 3400000, 30000);
        QVERIFY(farmtest::passes(w, 3));
        QCOMPARE(w.session().counters().total_coins, 3400000);
        w.stop_session();
        QCOMPARE(w.session().db().get_session_member_coins(*w.session().session_id()),
                 (QVariantMap{{corpus::kPlayer, qint64(3400000)}}));
    }

private:
    QProcess m_manager;
};

QTEST_MAIN(DesktopWmTest)
#include "test_desktop_wm.moc"
