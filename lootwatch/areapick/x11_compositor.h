#pragma once
#include <optional>

namespace areapick::detail {

// Whether a compositing manager owns _NET_WM_CM_S<n> for the default X screen; no value when the
// application does not run on X11 or the server did not answer.
std::optional<bool> x11_compositor_running();

} // namespace areapick::detail
