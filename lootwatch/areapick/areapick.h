#pragma once
// The chat region picker: a frameless, translucent, always-on-top window over the whole virtual
// desktop in which the user drags the game's chat with the left mouse button. A selection larger
// than 30 x 30 logical pixels becomes a ChatRegion in physical pixels, is saved as the farm setting
// "roi" and then announced with roi_selected. Escape closes the picker without a result.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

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

    std::optional<QVariantMap> current_roi;
    std::optional<QPoint> start_pos;   // desktop position of the latest left press
    std::optional<QPoint> current_pos; // latest pointer position of the drag
    bool is_drawing = false;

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
};

} // namespace areapick
