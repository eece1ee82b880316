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
        QTRY_VERIFY((image = scanner.capture_roi({{u"x"_s, 110}, {u"y"_s, 90}, {u"width"_s, 180}, {u"height"_s, 60}}),
                     image && image->at<cv::Vec3b>(10, 10) == cv::Vec3b(10, 40, 200)));
        QCOMPARE(image->cols, 180);
        QCOMPARE(image->rows, 60);
        QCOMPARE(image->channels(), 3);
        QCOMPARE(image->at<cv::Vec3b>(10, 170), cv::Vec3b(90, 180, 10));
    }
};

QTEST_MAIN(QtGrabberTest)
#include "test_qt_grabber.moc"
