// The real Qt grabber on the screens of the running platform: a window of known colours is grabbed
// back at its place in physical pixels.
#include "fakes.h"

#include "chatreader/capture.h"
#include "chatreader/scanner.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

class Swatch : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), QColor(200, 40, 10));
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), QColor(10, 180, 90));
    }
};

} // namespace

class QtGrabberTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void grabs_a_window_in_place() {
        Swatch w;
        w.setFlags(Qt::FramelessWindowHint);
        w.setGeometry(100, 80, 200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.isExposed());

        auto grabber = make_qt_grabber();
        const QRect desktop = grabber->desktop();
        QVERIFY(!desktop.isEmpty());
        QVERIFY(desktop.contains(QRect(100, 80, 200, 100)));

        ScannerSeams seams;
        seams.ocr_platform = std::make_unique<fakes::Platform>();
        seams.make_grabber = make_qt_grabber;
        ChatScanner scanner({}, std::move(seams));
        std::optional<cv::Mat> image;
        // The first frame of a new window may still be on its way to the screen.
        QTRY_VERIFY(
            (image = scanner.capture_roi({{u"x"_s, 110}, {u"y"_s, 90}, {u"width"_s, 180}, {u"height"_s, 60}}),
             image && image->at<cv::Vec3b>(10, 10) == cv::Vec3b(10, 40, 200)));
        QCOMPARE(image->cols, 180);
        QCOMPARE(image->rows, 60);
        QCOMPARE(image->channels(), 3);
        QCOMPARE(image->at<cv::Vec3b>(10, 170), cv::Vec3b(90, 180, 10));
    }

    // The program's own windows over a region, as the platform's stacking says; a window that
    // moved away or closed still counts at its old place for the grace.
    void own_windows_follow_the_stacking_and_keep_their_old_place_for_the_grace_data() {
        QTest::addColumn<int>("stacking"); // -1 the platform cannot tell, 0 hidden under others, 1 shown
        QTest::addColumn<bool>("listed");
        QTest::newRow("no stacking known: counts as shown") << -1 << true;
        QTest::newRow("shown on top") << 1 << true;
        QTest::newRow("under another program's window") << 0 << false;
    }
    void own_windows_follow_the_stacking_and_keep_their_old_place_for_the_grace() {
        QFETCH(int, stacking);
        QFETCH(bool, listed);
        double clock = 50.0;
        QList<QRect> asked;
        OwnWindows own([&] { return clock; },
                       [&](quintptr, const QRect& part) -> std::optional<bool> {
                           asked.append(part);
                           if (stacking < 0) return std::nullopt;
                           return stacking == 1;
                       });
        Swatch w;
        w.setTitle(u"Mini Bar"_s);
        w.setFlags(Qt::FramelessWindowHint);
        w.setGeometry(100, 80, 200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect chat(150, 120, 300, 200);
        QTRY_COMPARE(own.over(chat), listed ? QStringList{u"Mini Bar"_s} : QStringList());
        QCOMPARE(asked.last(), QRect(150, 120, 150, 60)); // only the part over the region is asked
        QCOMPARE(own.over(QRect(400, 300, 50, 50)), QStringList());

        w.setPosition(500, 400);
        const QRect there(520, 420, 5, 5);
        QTRY_VERIFY(!own.over(listed ? there : chat).isEmpty()); // the move has been seen
        QCOMPARE(own.over(there), listed ? QStringList{u"Mini Bar"_s} : QStringList());
        QCOMPARE(own.over(chat),
                 QStringList{u"Mini Bar"_s}); // the old place counts for the grace, whatever the stacking was
        clock += OwnWindows::kGraceSeconds + 0.1;
        QCOMPARE(own.over(chat), QStringList());

        w.hide();
        QTRY_COMPARE(own.over(QRect(520, 420, 5, 5)), QStringList{u"Mini Bar"_s}); // just closed
        clock += OwnWindows::kGraceSeconds + 0.1;
        QCOMPARE(own.over(QRect(520, 420, 5, 5)), QStringList());
    }

    // The scan asks from its own thread while the windows move, show and hide on the GUI thread.
    void own_windows_asked_from_another_thread() {
        std::atomic<double> clock{10.0};
        OwnWindows own([&] { return clock.load(); },
                       [](quintptr, const QRect&) { return std::optional<bool>(true); });
        Swatch w;
        w.setTitle(u"Mini Bar"_s);
        w.setGeometry(100, 80, 200, 100);
        std::atomic<bool> done{false};
        std::atomic<int> asked{0};
        std::thread scan([&] {
            while (!done) {
                own.over(QRect(0, 0, 400, 300));
                ++asked;
            }
        });
        for (int i = 0; i < 40; ++i) {
            w.setVisible(i % 3 != 2);
            w.setPosition(100 + i * 7, 80 + i % 5);
            clock = clock + 0.2;
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(asked > 10);
        done = true;
        scan.join();
    }
};

QTEST_MAIN(QtGrabberTest)
#include "test_qt_grabber.moc"
