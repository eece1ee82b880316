// The farm window on a real X desktop (run under Xvfb): chat pictures that another program shows
// are read and booked through the real screen and Tesseract; the program's own windows over them
// never are, and a window of its own that lies under another program's window is no obstacle.
#include "chat_corpus.h"
#include "desktop_kit.h"
#include "fixture.h"
#include "mini_placement.h"

#include "harvestdesk/format.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/worker.h"

#include <QGuiApplication>
#include <QLabel>
#include <QtTest>

using namespace Qt::StringLiterals;
using harvestdesk::MainWindow;

namespace {

const QColor kPickup(255, 214, 74);
const QRect kChat(40, 420, 600, 250);

corpus::Line coin_line(qint64 amount) {
    return {u"You picked up %1 Coins"_s.arg(harvestdesk::grouped(amount)), kPickup, 14, {}, true};
}

QImage chat_of(const QList<corpus::Line>& lines) {
    return corpus::render(lines, 7, kChat.width(), kChat.height());
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without a window manager both windows start at the screen's corner: the mini bar moves off
    // the farm window's header and controls, and off the chat.
    void mini_bar_opens_off_the_chat_and_the_farm_windows_header_data() {
        QTest::addColumn<bool>("restored");
        QTest::newRow("opened with the button") << false;
        QTest::newRow("restored at start-up") << true;
    }
    void mini_bar_opens_off_the_chat_and_the_farm_windows_header() {
        QFETCH(bool, restored);
        farmtest::check_mini_bar_opens_clear(restored);
    }

    void own_windows_over_the_chat_are_never_read() {
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        desktopkit::ChatView view(QStringLiteral(CHATVIEW));
        QVERIFY(view.started());
        QVERIFY(view.place(kChat));
        QList<corpus::Line> lines;
        QVERIFY(view.show(chat_of(lines)));

        farmtest::Farm farm(
            {{u"user_name"_s, corpus::kPlayer},
             {u"party_members"_s, corpus::party()},
             {u"slot_filter_enabled"_s, false},
             {u"scan_interval"_s, 0.35},
             {u"roi"_s, farmtest::region(kChat.x(), kChat.y(), kChat.width(), kChat.height())}});
        MainWindow& w = farmtest::open_on_screen(farm);
        QVERIFY2(w.scanner()->has_ocr_engine(), qPrintable(w.scanner()->ocr_engine_error()));
        w.start_session();
        QVERIFY(farmtest::passes(w, 2));

        lines << coin_line(1000);
        QVERIFY(view.show(chat_of(lines)));
        QTRY_COMPARE_WITH_TIMEOUT(w.session().counters().total_coins, 1000, 30000);

        // The mini bar opens off the chat.
        w.toggle_mini_bar();
        QTRY_VERIFY(w.mini_window()->isVisible() && !w.mini_window()->frameGeometry().intersects(kChat));
        QVERIFY(farmtest::passes(w, 2));
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);

        // Dragged over the chat it is not read, nor what shows under it meanwhile.
        farmtest::drag_mini_bar(*w.mini_window(), QPoint(kChat.x() + 20, kChat.bottom() - 60));
        QTRY_COMPARE_WITH_TIMEOUT(farmtest::lbl_status(w)->text(), u"⏸ OKUMA DURDU"_s, 10000);
        QVERIFY(farmtest::lbl_status(w)->toolTip().contains(u"📌 Mini Bar"_s));
        lines << coin_line(2500);
        QVERIFY(view.show(chat_of(lines)));
        QVERIFY(farmtest::passes(w, 4));
        QCOMPARE(w.session().counters().total_coins, 1000);
        farmtest::drag_mini_bar(*w.mini_window(), QPoint(700, 40));
        QTRY_COMPARE_WITH_TIMEOUT(w.session().counters().total_coins, 3500, 30000);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);
        QVERIFY(farmtest::passes(w, 3));
        QCOMPARE(w.session().counters().total_coins, 3500); // booked once

        // The farm window on top of the chat is not read; under the game's window it is no obstacle.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(kChat.x() + 60, kChat.y() - 200);
        w.raise();
        QTRY_COMPARE_WITH_TIMEOUT(farmtest::lbl_status(w)->text(), u"⏸ OKUMA DURDU"_s, 10000);
        lines << coin_line(700);
        QVERIFY(view.show(chat_of(lines)));
        QVERIFY(farmtest::passes(w, 3));
        QCOMPARE(w.session().counters().total_coins, 3500);
        QVERIFY(view.raise());
        QTRY_COMPARE_WITH_TIMEOUT(w.session().counters().total_coins, 4200, 30000);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);

        // Another program's window over the chat is no own window: the scan goes on.
        QVERIFY(view.cover(QRect(kChat.x() + 300, kChat.y(), 300, 60)));
        QVERIFY(farmtest::passes(w, 2));
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);
        QVERIFY(view.uncover());
        w.stop_session();

        QCOMPARE(w.session().db().get_session_member_coins(*w.session().session_id()),
                 (QVariantMap{{corpus::kPlayer, qint64(4200)}}));
    }
};

QTEST_MAIN(DesktopTest)
#include "test_desktop.moc"
