#pragma once
// Grabbing the chat region from the screen, in physical desktop pixels.
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QVariantMap>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace chatreader {

// A screen grabber: made, used for any number of grabs, closed, made again at any time.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The virtual desktop in physical pixels; an empty rectangle when there is no screen.
    virtual QRect desktop() = 0;
    // The pixels of `rect` (physical pixels, inside desktop()) as rect.height() x rect.width() B, G,
    // R, A bytes. Throws std::exception with a printable text on failure.
    virtual cv::Mat grab(const QRect& rect) = 0;
    virtual void close() = 0;
};

using GrabberFactory = std::function<std::unique_ptr<ScreenGrabber>()>;

// Seconds on a monotonic clock: the clock of the capture and the scan when they are given none.
double steady_seconds();

// The screens of the running Qt application, each grabbed through Qt and pieced together.
std::unique_ptr<ScreenGrabber> make_qt_grabber();

// No side of a captured rectangle is longer than this.
inline constexpr int kMaxCaptureSide = 4096;

// The rectangle of a ChatRegion ("x", "y", "width", "height"): absent x and y are 0, absent sizes
// 300 by 200, fractions truncated toward zero, sizes at least 50 and at most kMaxCaptureSide.
// Coordinates may be negative (monitors left of or above the primary one). No value for an absent
// or empty region. Throws std::invalid_argument for a value that is not a number.
std::optional<QRect> capture_rect(const QVariantMap& roi);

// The part of `rect` that lies on the desktop; empty when none does.
QRect clip_to_desktop(const QRect& rect, const QRect& desktop);

// The program's own top-level windows (the farm window, the mini bar, dialogs, message boxes, the
// region picker) as the screen shows them, so that a capture never reads them as chat: a frame is
// left unread while one of them lies over the region. Made on the GUI thread, which keeps it
// current from the windows' own events; over() may be called from any thread.
class OwnWindows : public QObject {
public:
    // Whether a part (physical pixels) of the own window `id` shows on screen, or is hidden under
    // other programs' windows; no value when the platform cannot tell. Called from any thread.
    using StackingProbe = std::function<std::optional<bool>(quintptr id, const QRect& part)>;

    // Other programs' windows that show over `region` (physical pixels, each cut to the region),
    // given the own windows' ids, which are left out.
    using CoverProbe = std::function<QList<QRect>(const QRect& region, const QList<quintptr>& own_ids)>;

    // `clock` counts seconds (a monotonic clock when empty). Without a probe the X11 stacking order
    // decides where the platform is X11; elsewhere an own window over the region counts as shown and
    // no other program's window is known.
    explicit OwnWindows(std::function<double()> clock = {}, StackingProbe probe = {}, CoverProbe covers = {});
    ~OwnWindows() override;

    // How long a window that moved away or closed still counts at its old place: a compositing
    // manager may show it there a little longer (fading it out).
    static constexpr double kGraceSeconds = 0.6;

    // Titles (or class names) of the own windows over `rect` now or within the grace; empty when
    // none is.
    QStringList over(const QRect& rect) const;

    // The rectangles of the own windows that over() names for `rect`, cut to it.
    QList<QRect> rects_over(const QRect& rect) const;
    // Other programs' windows over `rect`, cut to it; empty where the platform cannot tell.
    QList<QRect> others_over(const QRect& rect) const;

    // GUI thread: reads every top-level window again (the event filter calls it).
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shown {
        quintptr id = 0;
        QRect rect; // physical pixels
        QString name;
        double left_at = -1; // when it moved away or closed; -1 while it is there
    };
    double now() const;

    std::function<double()> m_clock;
    QList<Shown> shown_over(const QRect& rect) const;

    StackingProbe m_probe;
    CoverProbe m_covers;
    mutable std::mutex m_lock; // guards m_shown
    QList<Shown> m_shown;
    bool m_refresh_queued = false; // GUI thread
};

// The X11 stacking probe: the own window's part is shown unless viewable windows of other
// programs above it cover the part whole. No value where the platform is not X11.
OwnWindows::StackingProbe x11_stacking_probe();

// The X11 cover probe: the chat's window is the topmost other window holding the whole region (else
// the one holding most of it); the viewable windows stacked above it cover the region. Empty where
// the platform is not X11.
OwnWindows::CoverProbe x11_cover_probe();

} // namespace chatreader
