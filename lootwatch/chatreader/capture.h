#pragma once
// Grabbing the chat region from the screen, in physical desktop pixels.
#include <QRect>
#include <QVariantMap>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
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

} // namespace chatreader
