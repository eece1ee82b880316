/*
 * Checks the region picker from the pure rectangle rules up to painted pixels. Fake screen
 * layouts, translucency answers and screen grabs are installed for the length of a test, and the
 * former functions are put back after it. Mouse and key events are sent straight to the widget, so
 * its handlers have run when the helper returns. A fresh temporary settings directory for each
 * test row makes a missing config file mean that nothing was saved. The injecting objects must be
 * declared before the picker, which calls the injected functions while it lives.
 */
#include "areapick/areapick.h"

#include "config/config.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using areapick::Areapick;
using areapick::ScreenInfo;
using areapick::ScreenLayout;

Q_DECLARE_METATYPE(ScreenLayout)

namespace {

ScreenLayout layout(std::initializer_list<ScreenInfo> screens, int primary = 0) {
    ScreenLayout l;
    l.screens = screens;
    l.primary = screens.size() ? primary : -1;
    return l;
}

// The screens the picker sees for the length of a test.
class InjectedScreens {
public:
    explicit InjectedScreens(const ScreenLayout& l) {
        // The lambda keeps its own copy of the layout, so a temporary passed by the test may go
        // away.
        m_previous = areapick::set_screen_provider([l] { return l; });
    }
    // Puts the former provider back even when a failed check returns early from the test.
    ~InjectedScreens() { areapick::set_screen_provider(m_previous); }

private:
    areapick::ScreenProvider m_previous;
};

// Whether the desktop shows translucency, and what a screen grab returns, for the length of a test.
class InjectedDesktop {
public:
    InjectedDesktop(bool translucent, areapick::ScreenGrabber grabber) {
        // A grabber that captures test locals by reference needs those locals declared before this
        // object.
        m_check = areapick::set_translucency_check([translucent] { return translucent; });
        m_grabber = areapick::set_screen_grabber(std::move(grabber));
    }
    ~InjectedDesktop() {
        areapick::set_translucency_check(m_check);
        areapick::set_screen_grabber(m_grabber);
    }

private:
    areapick::TranslucencyCheck m_check;
    areapick::ScreenGrabber m_grabber;
};

QPixmap solid(const ScreenInfo& s, const QColor& colour) {
    // Like a real grab this has device pixels: 800 x 600 at ratio 1.5 makes a pixmap of 1200 x
    // 900. The ratio is set as well, so that its logical size is that of the screen.
    QPixmap pixmap(s.geometry.size() * s.device_pixel_ratio);
    pixmap.setDevicePixelRatio(s.device_pixel_ratio);
    pixmap.fill(colour);
    return pixmap;
}

void send_mouse(QWidget* w, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    // The picker reads the global position; the local one is derived from the window's corner to
    // keep the event consistent. With the window at x -800, global -700 is local 100.
    const QPointF local = QPointF(global - w->geometry().topLeft());
    QMouseEvent ev(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

// Two moves come before the release because the picker takes the end corner from the last move and
// not from the release. A move carries no button of its own, just the held ones; on release the
// held set is already empty.
void drag(QWidget* w, const QPoint& from, const QPoint& to, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonPress, from, button, button);
    send_mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
    send_mouse(w, QEvent::MouseMove, to, Qt::NoButton, button);
    send_mouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

void press_key(QWidget* w, int key) {
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

const ScreenLayout ONE_SCREEN = layout({{QRect(0, 0, 1280, 800), 1.0}});

} // namespace

class AreapickTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each test and each data row. Replacing the pointer deletes the directory of the
    // row before, with what was saved there.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        config::set_data_dir(m_dir->path());
    }
    void cleanup() { config::set_data_dir(QString()); }

    // ---- pure rules ------------------------------------------------------------------------------
    void selection_maps_to_device_pixels_of_its_own_screen_data() {
        QTest::addColumn<ScreenLayout>("screens");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QVariantMap>("expected");
        const auto region = areapick::make_chat_region;
        QTest::newRow("ratio 1.0 keeps the logical values, both edges counted")
            << ONE_SCREEN << QPoint(10, 20) << QPoint(50, 60) << region(10, 20, 41, 41);
        // The size is 203 x 101, so 304.5 goes down to 304 and 151.5 up to 152; rounding halves up
        // would give 305.
        QTest::newRow("ratio 1.5 at the origin, halves to even")
            << layout({{QRect(0, 0, 1280, 720), 1.5}}) << QPoint(100, 200) << QPoint(302, 300)
            << region(150, 300, 304, 152);
        QTest::newRow("reversed drag gives the same region")
            << layout({{QRect(0, 0, 1280, 720), 1.5}}) << QPoint(302, 300) << QPoint(100, 200)
            << region(150, 300, 304, 152);
        // The offset from the screen's corner is scaled: 640 + (740 - 640) x 1.25 = 765. Scaling
        // the desktop position itself would give 925.
        QTest::newRow("ratio 1.25 on a screen at x 640")
            << layout({{QRect(0, 0, 640, 480), 1.0}, {QRect(640, 0, 1024, 768), 1.25}}) << QPoint(740, 100)
            << QPoint(839, 199) << region(765, 125, 125, 125);
        // -800 + (-700 + 800) x 1.5 = -650; the size 101 x 101 gives 151.5, rounded to 152.
        QTest::newRow("screen left of the primary, negative x")
            << layout({{QRect(0, 0, 1920, 1080), 1.0}, {QRect(-800, 0, 800, 600), 1.5}}) << QPoint(-700, 100)
            << QPoint(-600, 200) << region(-650, 150, 152, 152);
        QTest::newRow("screen above the primary, negative y")
            << layout({{QRect(0, 0, 1920, 1080), 1.0}, {QRect(0, -600, 800, 600), 1.25}}) << QPoint(100, -500)
            << QPoint(199, -401) << region(125, -475, 125, 125);
        // The centre x is 849, between the screens that end at 800 and start at 1000, so the
        // primary's 1.25 applies: 750 x 1.25 = 937.5, which goes to the even 938.
        QTest::newRow("centre in a gap takes the primary")
            << layout({{QRect(0, 0, 800, 600), 1.25}, {QRect(1000, 0, 800, 600), 2.0}}) << QPoint(750, 100)
            << QPoint(949, 199) << region(938, 125, 250, 125);
        // The centre x is 1049, so the second screen's ratio 2 serves the left edge as well,
        // though that edge lies on the first screen: 1000 + (900 - 1000) x 2 = 800.
        QTest::newRow("a selection into a neighbour uses the centre's screen alone")
            << layout({{QRect(0, 0, 1000, 800), 1.0}, {QRect(1000, 0, 1000, 800), 2.0}}) << QPoint(900, 0)
            << QPoint(1199, 99) << region(800, 0, 600, 200);
        QTest::newRow("no screen at all keeps the logical values")
            << layout({}) << QPoint(5, 5) << QPoint(104, 54) << region(5, 5, 100, 50);
    }
    // Chains the functions in the order mouseReleaseEvent does, without a window.
    void selection_maps_to_device_pixels_of_its_own_screen() {
        QFETCH(ScreenLayout, screens);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QVariantMap, expected);
        const QRect r = areapick::selection_rect(from, to);
        QCOMPARE(areapick::to_chat_region(r, areapick::screen_for(screens, r.center())), expected);
    }

    void selections_under_31_pixels_are_refused_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("click without movement") << QPoint(40, 40) << QPoint(40, 40) << QSize(1, 1) << false;
        // The smallest accepted size: both corners count, so 30 apart means 31 pixels.
        QTest::newRow("corners 30 apart: 31 x 31")
            << QPoint(10, 10) << QPoint(40, 40) << QSize(31, 31) << true;
        QTest::newRow("29 apart across: 30 wide")
            << QPoint(10, 10) << QPoint(39, 80) << QSize(30, 71) << false;
        QTest::newRow("29 apart down: 30 high") << QPoint(10, 10) << QPoint(80, 39) << QSize(71, 30) << false;
        QTest::newRow("reversed 31 x 31") << QPoint(40, 40) << QPoint(10, 10) << QSize(31, 31) << true;
    }
    void selections_under_31_pixels_are_refused() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QSize, size);
        QFETCH(bool, accepted);
        const QRect r = areapick::selection_rect(from, to);
        QCOMPARE(r.size(), size);
        QCOMPARE(areapick::is_large_enough(r), accepted);
        QVERIFY(areapick::selection_rect(std::nullopt, to).isEmpty());
        QVERIFY(areapick::selection_rect(from, std::nullopt).isEmpty());
    }

    // ---- the window --------------------------------------------------------------------------------
    void picker_covers_every_screen_frameless_on_top_and_idle() {
        InjectedScreens screens(layout({{QRect(0, 0, 1280, 800), 1.0}, {QRect(-800, 100, 800, 600), 1.5}}));
        Areapick picker(areapick::make_chat_region(1, 2, 3, 4));
        QVERIFY(!picker.isVisible());
        // x runs from -800 to 1279, which is 2080 wide; the left screen's y range 100 to 699 lies
        // within 0 to 799.
        QCOMPARE(picker.geometry(), QRect(-800, 0, 2080, 800));
        QVERIFY(picker.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(picker.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(picker.windowType(), Qt::Tool);
        QVERIFY(picker.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(picker.cursor().shape(), Qt::CrossCursor);
        QVERIFY(!picker.hasMouseTracking());
        QVERIFY(!picker.is_drawing() && !picker.start_pos() && !picker.current_pos());
        QVERIFY(picker.get_selection_rect().isEmpty());
        QCOMPARE(picker.current_roi(), std::optional<QVariantMap>(areapick::make_chat_region(1, 2, 3, 4)));

        // It takes the keyboard when shown, so Escape reaches it.
        picker.exec();
        QVERIFY(picker.isVisible());
        // Activation is answered by the window system later, so the check is retried while events
        // are processed; the focus check after it relies on that.
        QTRY_VERIFY(picker.isActiveWindow());
        QVERIFY(picker.hasFocus());
    }

    void no_screen_fails_construction() {
        InjectedScreens screens(layout({}));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Areapick());
    }

    void accepted_drag_saves_hides_then_signals() {
        InjectedScreens screens(layout({{QRect(0, 0, 1280, 720), 1.5}}));
        // An unrelated setting is saved first to show that writing "roi" keeps the rest.
        QVERIFY(config::save_config({{u"user_name"_s, u"Kaan"_s}}));
        Areapick picker;
        picker.show();
        int received = 0;
        QVariantMap seen_saved;
        bool visible_in_slot = true;
        // The slot is called directly inside the emit, so it records the settings and the
        // visibility at the moment of the signal.
        connect(&picker, &Areapick::roi_selected, this, [&](const QVariantMap&) {
            ++received;
            seen_saved = config::load_config().value(u"roi"_s).toMap();
            visible_in_slot = picker.isVisible();
        });
        QSignalSpy spy(&picker, &Areapick::roi_selected);
        drag(&picker, QPoint(100, 200), QPoint(302, 300));

        QCOMPARE(received, 1);
        const QVariantMap expected = areapick::make_chat_region(150, 300, 304, 152);
        QCOMPARE(spy.at(0).at(0).toMap(), expected);
        QCOMPARE(seen_saved, expected); // saved before any receiver ran
        QVERIFY(!visible_in_slot);
        QVERIFY(!picker.isVisible());
        const QVariantMap cfg = config::load_config();
        QCOMPARE(cfg.value(u"roi"_s).toMap(), expected);
        QCOMPARE(cfg.value(u"user_name"_s).toString(), u"Kaan"_s);
        // The points stay after the release.
        QCOMPARE(picker.start_pos(), std::optional<QPoint>(QPoint(100, 200)));
        QCOMPARE(picker.current_pos(), std::optional<QPoint>(QPoint(302, 300)));
        QVERIFY(!picker.is_drawing());
    }

    void small_or_right_button_drags_save_nothing_and_keep_the_picker_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("button");
        QTest::newRow("click without movement") << QPoint(50, 50) << QPoint(50, 50) << int(Qt::LeftButton);
        // 50 to 79 is 30 pixels with both edges counted, one short of the minimum; the 101 the
        // other way does not help.
        QTest::newRow("30 wide") << QPoint(50, 50) << QPoint(79, 150) << int(Qt::LeftButton);
        QTest::newRow("30 high") << QPoint(50, 50) << QPoint(150, 79) << int(Qt::LeftButton);
        QTest::newRow("right button") << QPoint(50, 50) << QPoint(400, 300) << int(Qt::RightButton);
    }
    void small_or_right_button_drags_save_nothing_and_keep_the_picker() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(int, button);
        InjectedScreens screens(ONE_SCREEN);
        Areapick picker;
        picker.show();
        QSignalSpy spy(&picker, &Areapick::roi_selected);
        drag(&picker, from, to, Qt::MouseButton(button));
        QCOMPARE(spy.count(), 0);
        QVERIFY(picker.isVisible());
        QVERIFY(!picker.is_drawing());
        QVERIFY(!QFile::exists(config::config_path()));
        // The handler leaves on another button before it stores the point, while a refused left
        // drag keeps its points.
        if (button == Qt::RightButton) QVERIFY(!picker.start_pos());

        // A new drag still works.
        drag(&picker, QPoint(10, 10), QPoint(40, 40));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toMap(), areapick::make_chat_region(10, 10, 31, 31));
    }

    void escape_closes_without_result_data() {
        QTest::addColumn<int>("when");
        QTest::newRow("before a drag") << 0;
        QTest::newRow("during a drag") << 1;
        QTest::newRow("after a rejected drag") << 2;
    }
    void escape_closes_without_result() {
        QFETCH(int, when);
        InjectedScreens screens(ONE_SCREEN);
        Areapick picker;
        picker.show();
        QSignalSpy spy(&picker, &Areapick::roi_selected);
        if (when == 1) {
            send_mouse(&picker, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
            send_mouse(&picker, QEvent::MouseMove, QPoint(300, 300), Qt::NoButton, Qt::LeftButton);
        } else if (when == 2) {
            drag(&picker, QPoint(10, 10), QPoint(20, 20));
        }
        // Another key comes first, to show that the picker reacts to Escape in particular.
        press_key(&picker, Qt::Key_A);
        QVERIFY(picker.isVisible());
        press_key(&picker, Qt::Key_Escape);
        QVERIFY(!picker.isVisible());
        // A release after Escape announces nothing either.
        send_mouse(&picker, QEvent::MouseButtonRelease, QPoint(300, 300), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(spy.count(), when == 1 ? 1 : 0);
        if (when != 1) QVERIFY(!QFile::exists(config::config_path()));
    }

    void failed_save_keeps_the_picker_open() {
        InjectedScreens screens(ONE_SCREEN);
        // A regular file takes the place of a parent directory, so the settings directory
        // "dosya/alt" cannot exist below it and the save fails.
        QFile blocker(m_dir->filePath(u"dosya"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        config::set_data_dir(m_dir->filePath(u"dosya/alt"_s));
        Areapick picker;
        picker.show();
        QSignalSpy spy(&picker, &Areapick::roi_selected);
        drag(&picker, QPoint(10, 10), QPoint(200, 200));
        // The drag is 191 x 191 and large enough, so the failed save is what stops the signal;
        // with is_drawing false again a new drag can start.
        QCOMPARE(spy.count(), 0);
        QVERIFY(picker.isVisible());
        QVERIFY(!picker.is_drawing());
    }

    void dim_banner_and_frame_paint_over_every_screen() {
        // Two screens side by side, one left of the primary: the banner spans both, the frame sits
        // under the pointer on the left screen.
        InjectedScreens screens(layout({{QRect(0, 0, 800, 600), 1.0}, {QRect(-800, 0, 800, 600), 1.5}}));
        Areapick picker;
        picker.show();
        send_mouse(&picker, QEvent::MouseButtonPress, QPoint(-700, 200), Qt::LeftButton, Qt::LeftButton);
        // No release follows: the frame and the hole are painted while a drag is in progress.
        send_mouse(&picker, QEvent::MouseMove, QPoint(-500, 350), Qt::NoButton, Qt::LeftButton);
        // The grab renders the widget through paintEvent into a pixmap, so the desktop below is
        // not part of it and the alpha shows what the picker painted.
        const QImage img = picker.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(1600, 600));
        if (qEnvironmentVariableIsSet("AREAPICK_SHOT")) img.save(qEnvironmentVariable("AREAPICK_SHOT"));

        const QColor overlay = img.pixelColor(1500, 500);
        QCOMPARE(overlay.alpha(), 110);
        QCOMPARE(overlay.red(), 0);
        // The banner lies over the dimmed desktop: its colour over the overlay's.
        const QColor banner_left = img.pixelColor(3, 40);
        QCOMPARE(img.pixelColor(1596, 40), banner_left);
        // Alpha 220 over alpha 110: 220 + 110 x 35 / 255 is about 235; one step is left for
        // rounding.
        QVERIFY(qAbs(banner_left.alpha() - 235) <= 1);
        QVERIFY(banner_left.blue() > banner_left.red());
        // The selection (window x 100..300, y 200..350) is cut out and framed in green.
        QCOMPARE(img.pixelColor(200, 280).alpha(), 0);
        // The pen is 2 wide and centred on y 200, so it covers rows 199 and 200 in full and the
        // colour is unblended.
        const QColor frame = img.pixelColor(200, 200);
        QCOMPARE(frame.green(), 230);
        QCOMPARE(frame.alpha(), 255);
        // The size label stands above the frame.
        bool label = false;
        // The text starts 8 right of the frame's left edge, at 108, with its baseline 8 above the
        // top, at 192. One bright pixel is enough, so the check does not depend on the exact
        // letter shapes.
        for (int x = 108; x < 200 && !label; ++x)
            for (int y = 180; y < 192 && !label; ++y)
                label = img.pixelColor(x, y).green() > 150;
        QVERIFY(label);
    }

    void without_translucency_the_screens_show_under_the_dim_data() {
        QTest::addColumn<bool>("translucent");
        QTest::newRow("desktop shows translucency: nothing grabbed") << true;
        QTest::newRow("no compositor: the screens painted under the dim") << false;
    }
    void without_translucency_the_screens_show_under_the_dim() {
        QFETCH(bool, translucent);
        // The left screen at ratio 1.5 grabs a picture of 1200 x 900 device pixels.
        InjectedScreens screens(layout({{QRect(0, 0, 800, 600), 1.0}, {QRect(-800, 0, 800, 600), 1.5}}));
        int grabs = 0;
        QColor left(200, 40, 40);
        const QColor right(40, 40, 200);
        // The lambda holds left by reference, so a later change of that colour shows in the next
        // grab.
        InjectedDesktop desktop(translucent, [&](const ScreenInfo& s) {
            ++grabs;
            return solid(s, s.geometry.x() < 0 ? left : right);
        });
        Areapick picker;
        QCOMPARE(grabs, 0);
        picker.show();
        // show runs showEvent before it returns, and that takes one picture per screen, or none
        // with translucency.
        QCOMPARE(grabs, translucent ? 0 : 2);
        send_mouse(&picker, QEvent::MouseButtonPress, QPoint(-700, 200), Qt::LeftButton, Qt::LeftButton);
        send_mouse(&picker, QEvent::MouseMove, QPoint(-500, 350), Qt::NoButton, Qt::LeftButton);
        QImage img = picker.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (qEnvironmentVariableIsSet("AREAPICK_SHOT") && !translucent)
            img.save(qEnvironmentVariable("AREAPICK_SHOT"));

        // Dimmed: 110 of 255 black over the picture.
        const auto dimmed = [](const QColor& c) {
            // The share that remains is 255 - 110 = 145: red 200 becomes 200 x 145 / 255 = 113.7,
            // so 114.
            return QColor(qRound(c.red() * 145 / 255.0), qRound(c.green() * 145 / 255.0),
                          qRound(c.blue() * 145 / 255.0));
        };
        const auto near = [](const QColor& a, const QColor& b) {
            // Blending in steps can round differently from the formula, so the colours may differ
            // by 2; the alpha must match exactly.
            return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 &&
                   qAbs(a.blue() - b.blue()) <= 2 && a.alpha() == b.alpha();
        };
        const QColor left_dim = img.pixelColor(700, 500), right_dim = img.pixelColor(900, 500);
        const QColor hole = img.pixelColor(200, 280);
        if (translucent) {
            QCOMPARE(left_dim, QColor(0, 0, 0, 110));
            QCOMPARE(right_dim, QColor(0, 0, 0, 110));
            QCOMPARE(hole.alpha(), 0);
            return;
        }
        QVERIFY2(near(left_dim, dimmed(left)), qPrintable(left_dim.name(QColor::HexArgb)));
        QVERIFY2(near(right_dim, dimmed(right)), qPrintable(right_dim.name(QColor::HexArgb)));
        // The selection shows the picture undimmed, framed as ever.
        QCOMPARE(hole, left);
        QCOMPARE(img.pixelColor(200, 200).green(), 230);
        // The banner (20, 22, 32 at 220 of 255) still lies over the dimmed picture.
        const auto under_banner = [](const QColor& c) {
            // 220 of 255 come from the banner and 35 from below: red on the left is (20 x 220 +
            // 114 x 35) / 255 = 32.9, so 33.
            const auto mix = [](int top, int below) { return qRound((top * 220 + below * 35) / 255.0); };
            return QColor(mix(20, c.red()), mix(22, c.green()), mix(32, c.blue()));
        };
        QVERIFY(near(img.pixelColor(3, 40), under_banner(dimmed(left))));
        QVERIFY(near(img.pixelColor(1596, 40), under_banner(dimmed(right))));

        // Shown again, the picker takes a fresh picture.
        picker.hide();
        left = QColor(30, 160, 30);
        picker.show();
        // Two more grabs: hiding dropped the first pictures and the second show took new ones.
        QCOMPARE(grabs, 4);
        img = picker.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The drag is still in progress across hide and show, so the hole is painted again, now in
        // the new colour.
        QCOMPARE(img.pixelColor(200, 280), left);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AreapickTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_areapick.moc"
