#pragma once
// Where a window opens on the screen it is given: its own size where the screen's available area
// holds it with the window manager's frame, else as much of that area as the frame leaves, but
// never less than its least size.
#include <QMargins>
#include <QRect>
#include <QSize>

namespace shell {

// Room that a window manager's frame (title bar and borders) usually takes around a window.
inline constexpr QMargins USUAL_FRAME{6, 34, 6, 6};

// The window's inner rectangle. `wanted` and `least` are the window's own and least inner sizes,
// `available` the screen's area without panels, `frame` the frame around the window. The window is
// centred on the area (at its top left when it is larger).
QRect fit_window(QSize wanted, QSize least, QRect available, QMargins frame = USUAL_FRAME);

} // namespace shell
