/*
 * Holds back a page's refresh while the page is hidden: requests made meanwhile merge into one,
 * run at its next Show event, while a visible page refreshes at once.
 */
#include "widgets/lazy_refresh.h"

#include <QEvent>

namespace widgets {

LazyRefresh::LazyRefresh(QWidget* page, std::function<void()> work)
    : QObject(page), m_page(page), m_work(std::move(work)) {
    if (m_page) m_page->installEventFilter(this);
}

void LazyRefresh::request() {
    if (m_page && !m_page->isVisible()) {
        m_pending = true;
        return;
    }
    m_pending = false;
    m_work();
}

bool LazyRefresh::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_page && event->type() == QEvent::Show && m_pending) {
        m_pending = false;
        m_work();
    }
    return false;
}

} // namespace widgets
