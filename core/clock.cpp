/*
 * Hands out the time from a replaceable function, which is copied under the lock but called
 * outside it, so it may itself call set_clock().
 */
#include "core/clock.h"

#include <QMutex>

namespace core {
namespace {
QMutex g_lock;
ClockFn g_clock;
} // namespace

QDateTime now() {
    ClockFn fn;
    {
        QMutexLocker l(&g_lock);
        fn = g_clock;
    }
    return fn ? fn() : QDateTime::currentDateTime();
}

double epoch_seconds() {
    return static_cast<double>(now().toMSecsSinceEpoch()) / 1000.0;
}

ClockFn set_clock(ClockFn fn) {
    QMutexLocker l(&g_lock);
    ClockFn old = std::move(g_clock);
    g_clock = std::move(fn);
    return old;
}

} // namespace core
