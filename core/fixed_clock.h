#pragma once
// The suite's clock held at a set time for the length of a test; advance() moves it on.
#include "core/clock.h"

#include <QDateTime>

#include <memory>

namespace core {

class FixedClock {
public:
    explicit FixedClock(const QDateTime& start) : m_now(std::make_shared<QDateTime>(start)) {
        auto now = m_now;
        m_previous = core::set_clock([now] { return *now; });
    }
    ~FixedClock() { core::set_clock(m_previous); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    void set(const QDateTime& t) { *m_now = t; }
    void advance_ms(qint64 ms) { *m_now = m_now->addMSecs(ms); }
    QDateTime now() const { return *m_now; }

private:
    std::shared_ptr<QDateTime> m_now;
    core::ClockFn m_previous;
};

} // namespace core
