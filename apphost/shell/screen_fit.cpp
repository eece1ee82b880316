#include "shell/screen_fit.h"

#include <algorithm>

namespace shell {

QRect fit_window(QSize wanted, QSize least, QRect available, QMargins frame) {
    const QRect inner = available.marginsRemoved(frame);
    const QRect area = inner.isValid() ? inner : available;
    // Below its least size the window's controls would overlap: a smaller screen gets that size.
    const QSize size = wanted.boundedTo(area.size()).expandedTo(least);
    return QRect(QPoint(area.left() + std::max(0, area.width() - size.width()) / 2,
                        area.top() + std::max(0, area.height() - size.height()) / 2),
                 size);
}

} // namespace shell
