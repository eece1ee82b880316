#pragma once
// The chat region picker: a frameless, translucent, always-on-top window over the whole virtual
// desktop in which the user drags the game's chat with the left mouse button. A selection larger
// than 30 x 30 logical pixels becomes a ChatRegion in physical pixels, is saved as the farm setting
// "roi" and then announced with roi_selected. Escape closes the picker without a result.
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace areapick {

// A selection must be wider and taller than this, in logical pixels.
inline constexpr int MIN_SELECTION = 30;

// One screen: its logical rectangle on the desktop and its device pixel ratio.
struct ScreenInfo {
    QRect geometry;
    double device_pixel_ratio = 1.0;
};

struct ScreenLayout {
    QList<ScreenInfo> screens;
    int primary = -1;               // index into screens; -1 when there is no screen
    QRect virtual_geometry() const; // bounding rectangle of every screen
};

// Where the picker learns the screens: Qt's own by default; tests inject a layout.
using ScreenProvider = std::function<ScreenLayout()>;
ScreenProvider set_screen_provider(ScreenProvider provider); // empty: Qt's screens; returns the previous one
ScreenLayout current_screens();

// Whether the desktop shows a translucent window over what lies below it. Under X11 that takes a
// running compositing manager (an owner of the selection _NET_WM_CM_S<screen>); without one the
// picker paints a still picture of the screens under its dim layer instead.
using TranslucencyCheck = std::function<bool()>;
TranslucencyCheck
set_translucency_check(TranslucencyCheck check); // empty: ask the desktop; returns the previous one
bool desktop_shows_translucency();

// A still picture of one screen and the logical rectangle it covers on the desktop.
struct ScreenShot {
    QRect geometry;
    QPixmap picture;
};
// Takes the picture of one screen of the layout: QScreen::grabWindow(0) of the matching Qt screen
// by default; tests inject their own.
using ScreenGrabber = std::function<QPixmap(const ScreenInfo& screen)>;
ScreenGrabber set_screen_grabber(ScreenGrabber grabber); // empty: Qt's grab; returns the previous one
QList<ScreenShot> grab_screens(const ScreenLayout& layout);

// The normalized selection between two desktop points, both corners included; empty while either
// point is unset.
QRect selection_rect(const std::optional<QPoint>& a, const std::optional<QPoint>& b);
bool is_large_enough(const QRect& selection);

// The screen that holds `point`, else the primary screen, else none.
std::optional<ScreenInfo> screen_for(const ScreenLayout& layout, const QPoint& point);

// ChatRegion {"x", "y", "width", "height"}.
QVariantMap make_chat_region(qint64 x, qint64 y, qint64 width, qint64 height);

// The selection in physical pixels: with a screen whose ratio D is not 1, each value is
// G + (R - G) x D for the corner and R x D for the size (G the screen's logical top-left), rounded
// half to even; otherwise the logical values. One screen serves all four values.
QVariantMap to_chat_region(const QRect& selection, const std::optional<ScreenInfo>& screen);

class Areapick : public QWidget {
    Q_OBJECT
public:
    // Builds the window without showing it. `current_roi` is the region saved so far; it is kept
    // and not otherwise used. Throws std::runtime_error when there is no screen at all.
    explicit Areapick(const std::optional<QVariantMap>& current_roi = std::nullopt);

    // Shows the picker and returns at once.
    void exec();
    QRect get_selection_rect() const;

    const std::optional<QVariantMap>& current_roi() const { return m_current_roi; }
    // Desktop position of the latest left press, and the pointer's latest one during the drag.
    const std::optional<QPoint>& start_pos() const { return m_start_pos; }
    const std::optional<QPoint>& current_pos() const { return m_current_pos; }
    bool is_drawing() const { return m_is_drawing; }

Q_SIGNALS:
    // After the region has been saved as "roi"; the picker is already hidden, so a message box
    // that a receiver shows is not covered by it.
    void roi_selected(const QVariantMap& region);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void draw_backdrop(QPainter& painter, const QPoint& origin) const;

    std::optional<QVariantMap> m_current_roi;
    std::optional<QPoint> m_start_pos;
    std::optional<QPoint> m_current_pos;
    bool m_is_drawing = false;
    // The screens as they were just before the picker was shown, where translucency does not work.
    QList<ScreenShot> m_backdrop;
};

} // namespace areapick
