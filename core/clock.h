#pragma once
// The one clock of the suite, so tests can set the time.
#include <QDateTime>
#include <functional>

namespace core {

QDateTime now();        // local date-time
double epoch_seconds(); // seconds since 1970, with fractions

// Replaces the clock (an empty function restores the system clock). Returns the previous one.
using ClockFn = std::function<QDateTime()>;
ClockFn set_clock(ClockFn fn);

} // namespace core
