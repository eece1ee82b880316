#include "widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace widgets {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    // No width of its own: an item wider than the width given is cut to it (arrange), so one very
    // long item (a name as long as the service keeps) never makes the window wider than the screen.
    int height = 0;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) height = std::max(height, item->minimumSize().height());
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One row's height at the widest item: the width is what the parent gives.
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::gap() const {
    const int s = spacing();
    return s >= 0 ? s : 6;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int g = gap();
    int x = area.x();
    int y = area.y();
    int row_h = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        QSize hint = item->sizeHint();
        hint.setWidth(std::min(hint.width(), std::max(area.width(), 1)));
        if (x > area.x() && x + hint.width() > area.x() + area.width()) {
            x = area.x();
            y += row_h + g;
            row_h = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + g;
        row_h = std::max(row_h, hint.height());
    }
    const QMargins m = contentsMargins();
    return y + row_h - rect.y() + m.bottom();
}

} // namespace widgets
