/*
 * Keeps cell widgets alive for the rows near the visible part of a table. Scrolling, resizing or
 * showing the viewport leads to one pass that works out the wanted row range, releases rows
 * outside it and has the factory fill the missing ones. The widgets are remembered by row number,
 * so after a model reset the owner has to call reset before those numbers mean anything again.
 */
#include "forgeboard/on_screen_rows.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace forgeboard {

namespace {
// Rows made beyond the visible ones, so a small scroll shows ready widgets.
constexpr int MARGIN_ROWS = 2;
// Rows made while the view has no height yet (before it is first laid out).
constexpr int UNLAID_ROWS = 12;
} // namespace

OnScreenRows::OnScreenRows(QTableView* view, QList<int> columns, Factory factory)
    : QObject(view), m_view(view), m_columns(std::move(columns)), m_factory(std::move(factory)) {
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { sync(); });
    m_viewport = m_view->viewport();
    m_viewport->installEventFilter(this);
}

bool OnScreenRows::eventFilter(QObject* watched, QEvent* event) {
    // Only the pointer is compared: the view may be half destroyed when its last events come.
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) sync();
    return QObject::eventFilter(watched, event);
}

void OnScreenRows::reset() {
    // The view released the widgets of the old rows with the model reset.
    m_made.clear();
    sync();
}

QWidget* OnScreenRows::widget_at(int row, int column) const {
    auto it = m_made.constFind(row);
    if (it == m_made.constEnd()) return nullptr;
    // A row's widgets are stored in the order of the column list, so the column's place in that
    // list is also the widget's place.
    const int at = static_cast<int>(m_columns.indexOf(column));
    if (at < 0 || at >= it->size()) return nullptr;
    return it->at(at).data();
}

bool OnScreenRows::holds_focus(int row) const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    auto it = m_made.constFind(row);
    if (it == m_made.constEnd()) return false;
    for (const QPointer<QWidget>& w : *it)
        if (w && (w == focus || w->isAncestorOf(focus))) return true;
    return false;
}

void OnScreenRows::release(int row) {
    auto it = m_made.find(row);
    if (it == m_made.end()) return;
    QAbstractItemModel* model = m_view->model();
    for (int i = 0; i < m_columns.size() && i < it->size(); ++i) {
        // Taking the widget off its cell may already destroy it, hence the guarded pointer and the
        // second check below. A row beyond the model's end has no index any more, so its widgets
        // are only hidden and deleted.
        QPointer<QWidget> w = it->at(i);
        if (!w) continue;
        if (model && row < model->rowCount())
            m_view->setIndexWidget(model->index(row, m_columns.at(i)), nullptr);
        if (w) {
            w->hide();
            w->deleteLater();
        }
    }
    m_made.erase(it);
}

void OnScreenRows::ensure(int row) {
    QAbstractItemModel* model = m_view->model();
    if (!model || row < 0 || row >= model->rowCount() || m_made.contains(row)) return;
    QList<QPointer<QWidget>> made;
    made.reserve(m_columns.size());
    for (int col : m_columns) {
        QWidget* w = m_factory(row, col);
        if (w) m_view->setIndexWidget(model->index(row, col), w);
        // A null is stored as well; skipping it would shift the later widgets to the wrong column.
        made.append(QPointer<QWidget>(w));
    }
    m_made.insert(row, made);
}

void OnScreenRows::sync() {
    // Placing or removing widgets can resize or scroll the view and lead back here, so a nested
    // call returns at once.
    if (m_syncing) return;
    m_syncing = true;
    QAbstractItemModel* model = m_view->model();
    const int n = model ? model->rowCount() : 0;
    if (n == 0) {
        const QList<int> rows = m_made.keys();
        for (int r : rows)
            release(r);
        m_syncing = false;
        return;
    }
    const int h = m_view->viewport()->height();
    const int row_h = std::max(1, m_view->verticalHeader()->defaultSectionSize());
    int first = m_view->verticalHeader()->logicalIndexAt(0);
    if (first < 0) first = std::clamp(m_view->verticalScrollBar()->value(), 0, n - 1);
    // Rounded up, so a partly visible row counts. With a height of 300 and rows of 32, 331 / 32
    // gives 10 rows; with row 20 on top the range is 18 to 32, if the table is that long.
    const int shown = h > 0 && m_view->isVisible() ? (h + row_h - 1) / row_h : UNLAID_ROWS;
    const int lo = std::max(0, first - MARGIN_ROWS);
    const int hi = std::min(n - 1, first + shown + MARGIN_ROWS);
    // A copy of the keys, because release erases from the hash during the loop.
    const QList<int> rows = m_made.keys();
    for (int r : rows)
        if ((r < lo || r > hi) && !holds_focus(r)) release(r);
    for (int r = lo; r <= hi; ++r)
        ensure(r);
    m_syncing = false;
}

} // namespace forgeboard
