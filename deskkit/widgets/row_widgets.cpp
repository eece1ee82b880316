#include "widgets/row_widgets.h"

#include "widgets/records_view.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>

namespace widgets {

OnScreenRowWidgets::OnScreenRowWidgets(QTableView* view, int column, Factory make, Binder bind)
    : QObject(view), m_view(view), m_model(view ? view->model() : nullptr), m_column(column),
      m_make(std::move(make)), m_bind(std::move(bind)) {
    if (!m_view || !m_model) return;
    QAbstractItemModel* model = m_model;
    connect(model, &QAbstractItemModel::modelReset, this, &OnScreenRowWidgets::sync);
    connect(model, &QAbstractItemModel::rowsInserted, this, &OnScreenRowWidgets::sync);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &OnScreenRowWidgets::sync);
    connect(model, &QAbstractItemModel::rowsMoved, this, &OnScreenRowWidgets::sync);
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { rebind_all(); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br) {
                if (m_column < tl.column() || m_column > br.column()) return;
                for (Slot& s : m_bound)
                    if (s.index.isValid() && s.index.row() >= tl.row() && s.index.row() <= br.row())
                        s.dirty = true;
                sync();
            });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &OnScreenRowWidgets::sync);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &OnScreenRowWidgets::sync);
    connect(m_view->horizontalHeader(), &QHeaderView::sectionResized, this, &OnScreenRowWidgets::sync);
    connect(m_view->horizontalHeader(), &QHeaderView::sectionMoved, this, &OnScreenRowWidgets::sync);
    connect(m_view->verticalHeader(), &QHeaderView::sectionResized, this, &OnScreenRowWidgets::sync);
    m_view->viewport()->installEventFilter(this);
}

OnScreenRowWidgets::~OnScreenRowWidgets() = default;

RecordDelegate* OnScreenRowWidgets::cell_delegate() const {
    if (!m_view || !m_model) return nullptr;
    return qobject_cast<RecordDelegate*>(m_view->itemDelegateForIndex(m_model->index(0, m_column)));
}

std::pair<int, int> OnScreenRowWidgets::rows_on_screen() const {
    const int rows = m_model->rowCount();
    const int height = m_view->viewport()->height();
    if (rows == 0 || height <= 0) return {0, -1};
    int first = m_view->rowAt(0);
    if (first < 0) return {0, -1};
    int last = m_view->rowAt(height - 1);
    if (last < 0) last = rows - 1;
    return {first, last};
}

QWidget* OnScreenRowWidgets::take_widget() {
    // One that left its row in this same sync first: it is still shown, so nothing is hidden and
    // shown again for a row that merely changed.
    for (auto* list : {&m_spare, &m_free}) {
        while (!list->isEmpty()) {
            QPointer<QWidget> w = list->takeLast();
            if (w) return w;
        }
    }
    QWidget* w = m_make();
    if (w->parentWidget() != m_view->viewport()) w->setParent(m_view->viewport());
    w->installEventFilter(this);
    return w;
}

bool OnScreenRowWidgets::holds_focus(const QWidget* w) const {
    const QWidget* focus = QApplication::focusWidget();
    return w && focus && (focus == w || w->isAncestorOf(focus));
}

void OnScreenRowWidgets::release(Slot& slot) {
    QWidget* w = slot.widget;
    slot.widget = nullptr;
    if (!w) return;
    // Keys typed next must not reach the row it is handed to: the list takes the focus.
    if (holds_focus(w)) m_view->setFocus(Qt::OtherFocusReason);
    if (m_delivering.contains(w)) {
        // Still inside one of its own signals: it goes once control is back in the event loop.
        hide_widget(w);
        w->deleteLater();
        return;
    }
    m_spare.append(w);
}

void OnScreenRowWidgets::hide_widget(QWidget* w) {
    // Hiding the focus widget would hand the focus on through the view, which moves its current
    // row and scrolls back to it: the list itself keeps the keyboard instead.
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == w || w->isAncestorOf(focus))) m_view->setFocus(Qt::OtherFocusReason);
    if (!w->isHidden()) w->hide();
}

void OnScreenRowWidgets::put_away_spares() {
    while (!m_spare.isEmpty()) {
        QPointer<QWidget> w = m_spare.takeLast();
        if (!w) continue;
        hide_widget(w);
        m_free.append(w);
    }
}

// A row that shows no widget keeps its slot (so it is not bound again until it changes) but
// not the widget.
void OnScreenRowWidgets::give_back(Slot& slot) {
    if (slot.widget) release(slot);
}

void OnScreenRowWidgets::place(QWidget* w, const QModelIndex& index, bool shown) {
    if (!shown) return; // given back right after, hidden at the end of the sync
    QStyleOptionViewItem opt;
    if (auto* rv = qobject_cast<RecordsView*>(m_view.get())) {
        opt = rv->cell_option(index);
    } else {
        opt.initFrom(m_view);
        opt.rect = m_view->visualRect(index);
        opt.widget = m_view;
    }
    const RecordDelegate* d = cell_delegate();
    const QRect r = d ? d->widget_rect(opt, index) : opt.rect;
    m_placing = true;
    if (w->geometry() != r) w->setGeometry(r);
    if (w->isHidden()) w->show();
    m_placing = false;
}

void OnScreenRowWidgets::sync() {
    if (!m_view || !m_model) return;
    if (m_syncing) {
        m_again = true;
        return;
    }
    m_syncing = true;
    int rounds = 0;
    do {
        m_again = false;
        const auto [first, last] = rows_on_screen();
        QList<Slot> kept;
        kept.reserve(m_bound.size());
        QHash<int, int> slot_of_row;
        for (Slot& s : m_bound) {
            const int r = s.index.isValid() ? s.index.row() : -1;
            if (m_keep_focused && r >= 0 && (r < first || r > last) && !slot_of_row.contains(r) && s.widget &&
                s.shown && holds_focus(s.widget)) {
                // Out of view but typed in: it stays with its row, placed where the row lies.
                slot_of_row.insert(r, int(kept.size()));
                kept.append(s);
                place(s.widget, m_model->index(r, m_column), true);
                continue;
            }
            if (r < first || r > last || slot_of_row.contains(r)) {
                release(s);
                continue;
            }
            slot_of_row.insert(r, int(kept.size()));
            kept.append(s);
        }
        m_bound = std::move(kept);
        for (int r = first; r <= last; ++r) {
            const QModelIndex index = m_model->index(r, m_column);
            auto it = slot_of_row.constFind(r);
            if (it == slot_of_row.constEnd()) {
                QWidget* w = take_widget();
                const bool shown = m_bind(w, index);
                m_bound.append(Slot{w, QPersistentModelIndex(index), false, shown});
                place(w, index, shown);
                if (!shown) give_back(m_bound.last());
                continue;
            }
            Slot& s = m_bound[*it];
            if (s.dirty) {
                if (m_delivering.contains(s.widget)) {
                    release(s);
                    s.widget = take_widget();
                }
                if (!s.widget) s.widget = take_widget();
                s.shown = m_bind(s.widget, index);
                s.dirty = false;
            }
            if (s.widget) place(s.widget, index, s.shown);
            if (!s.shown) give_back(s);
        }
    } while (m_again && ++rounds < 8);
    put_away_spares();
    m_syncing = false;
}

void OnScreenRowWidgets::rebind_all() {
    for (Slot& s : m_bound)
        s.dirty = true;
    sync();
}

QWidget* OnScreenRowWidgets::widget_for_row(int row) {
    if (!m_view || !m_model || row < 0 || row >= m_model->rowCount()) return nullptr;
    sync();
    for (const Slot& s : m_bound)
        if (s.index.isValid() && s.index.row() == row && (s.widget || !s.shown))
            return s.shown ? s.widget.data() : nullptr;
    // A row scrolled into view of a view too small to show it (not laid out yet): bound on demand.
    const QModelIndex index = m_model->index(row, m_column);
    QWidget* w = take_widget();
    const bool shown = m_bind(w, index);
    m_bound.append(Slot{w, QPersistentModelIndex(index), false, shown});
    place(w, index, shown);
    if (!shown) {
        give_back(m_bound.last());
        put_away_spares();
        return nullptr;
    }
    return w;
}

int OnScreenRowWidgets::row_of(const QObject* widget_or_child) const {
    for (const QObject* o = widget_or_child; o; o = o->parent()) {
        for (const Slot& s : m_bound)
            if (s.widget == o) return s.index.isValid() ? s.index.row() : -1;
    }
    return -1;
}

QList<QWidget*> OnScreenRowWidgets::live_widgets() const {
    QList<QWidget*> out;
    for (const Slot& s : m_bound)
        if (s.widget && s.shown) out.append(s.widget);
    return out;
}

bool OnScreenRowWidgets::eventFilter(QObject* watched, QEvent* event) {
    if (m_view && watched == m_view->viewport()) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) sync();
        return false;
    }
    if (m_wheel_scrolls && event->type() == QEvent::Wheel && m_view) {
        QCoreApplication::sendEvent(m_view->viewport(), event);
        return true;
    }
    // A widget that resizes itself (a combo box sized to its entries does, a moment after they
    // change) goes back to its cell's size.
    if (event->type() == QEvent::Resize && !m_placing && !m_resync_queued) {
        m_resync_queued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_resync_queued = false;
                sync();
            },
            Qt::QueuedConnection);
    }
    return false;
}

OnScreenRowWidgets::Delivering::Delivering(OnScreenRowWidgets* owner, QWidget* widget)
    : m_owner(owner), m_raw(widget) {
    if (m_owner && m_raw) ++m_owner->m_delivering[m_raw];
}

OnScreenRowWidgets::Delivering::~Delivering() {
    if (!m_owner || !m_raw) return;
    auto it = m_owner->m_delivering.find(m_raw);
    if (it != m_owner->m_delivering.end() && --*it <= 0) m_owner->m_delivering.erase(it);
}

} // namespace widgets
