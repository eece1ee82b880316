/*
 * Runs a page's work at once, or keeps one pending flag that the page's next Show event turns into
 * a single run, however many requests came meanwhile.
 */
#include "widgets/lazy_refresh.h"

#include <QEvent>

namespace widgets {

LazyRefresh::LazyRefresh(QWidget* page, std::function<void()> work, Waits waits)
    : QObject(page), m_page(page), m_work(std::move(work)), m_waits(waits) {
    if (m_page) m_page->installEventFilter(this);
}

bool LazyRefresh::waits() const {
    if (!m_page || m_page->isVisible()) return false;
    if (m_waits == Waits::WhileHidden) return true;
    const QWidget* window = m_page->window();
    return window != m_page && window->isVisible();
}

void LazyRefresh::request() {
    if (waits()) {
        m_pending = true;
        return;
    }
    m_pending = false;
    m_work();
}

bool LazyRefresh::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_page && event->type() == QEvent::Show && m_pending) {
        // Cleared before the work runs, so that a request the work makes and that has to wait
        // stays pending.
        m_pending = false;
        m_work();
    }
    return false;
}

} // namespace widgets
