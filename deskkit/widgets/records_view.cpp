/*
 * Paints, measures and sizes record lists, and moves the keyboard through the widgets in their
 * cells. The delegate fills a style option from the model and gives it to the view's style with a
 * look widget; measured sizes are cached until the application's sheet changes. Inside a cell,
 * focusNextPrevChild steps from widget to widget, then lets the table's own key handling move the
 * current cell, after which keyPressEvent may enter the new one. The set-up functions size columns
 * from the model, so it has to be set first, and fit_columns comes after them because it replaces
 * the resize modes they choose.
 */
#include "widgets/records_view.h"

#include "widgets/row_actions.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace widgets {

// ------------------------------------------------------------------ RecordDelegate

RecordDelegate::RecordDelegate(QObject* parent, Look look) : QStyledItemDelegate(parent), m_look_kind(look) {}

RecordDelegate::~RecordDelegate() {
    // The look widget has no parent, so nothing else would delete it; a null pointer is harmless
    // here.
    delete m_look.data();
}

const QWidget* RecordDelegate::look(const QStyleOptionViewItem& option) const {
    if (m_look_kind == Look::View) return option.widget;
    // Made at the first use and never shown. The guarded pointer turns null should the widget be
    // deleted elsewhere, and the next call then makes another.
    if (!m_look) {
        m_look = new QTableWidget();
        m_look->setObjectName(u"RecordLook"_s);
        // A widget is otherwise polished when first shown, which never happens here, and
        // unpolished it would not yet have the sheet's rules.
        m_look->ensurePolished();
    }
    return m_look;
}

void RecordDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    // The style comes from the view but the widget argument is the look widget, since a style
    // sheet picks its rules by the widget it is asked about.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, look(option));
}

QSize RecordDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A size the model gives wins outright and skips both the measuring and the cache.
    const QVariant fixed = index.data(Qt::SizeHintRole);
    if (fixed.isValid()) return fixed.toSize();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    const QString sheet = qApp ? qApp->styleSheet() : QString();
    // Compares the string's data address, not its text, which is cheap enough for each measure.
    // The kept copy holds that data alive, so its address cannot be reused by a later sheet; an
    // equal text in other data merely costs one refill.
    if (!sheet.isSharedWith(m_sheet_seen)) {
        m_sheet_seen = sheet;
        m_sizes.clear();
    }
    const QChar sep(0x1f);
    QString key = opt.text;
    key += sep;
    // Beside the text, the key holds what else changes the measure: features, alignment, icon
    // size, check state, and the addresses of the style and the look widget. The font is left out
    // because it picks the outer hash.
    key += QString::number(int(opt.features), 16) + u',' + QString::number(int(opt.displayAlignment), 16) +
           u',' + QString::number(opt.decorationSize.width()) + u'x' +
           QString::number(opt.decorationSize.height()) + u',' + QString::number(int(opt.checkState)) + u',' +
           QString::number(quintptr(style), 16) + u',' + QString::number(quintptr(look(option)), 16);
    QHash<QString, QSize>& of_font = m_sizes[opt.font];
    auto it = of_font.constFind(key);
    if (it != of_font.constEnd()) return *it;
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), look(option));
    // Bounds the memory of lists with ever new texts: at 8192 entries this font's sizes are
    // dropped together and measured again on demand. Clearing comes before the insert, so the new
    // size is kept.
    if (of_font.size() >= 8192) of_font.clear();
    of_font.insert(key, size);
    return size;
}

QRect RecordDelegate::widget_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (m_look_kind == Look::View) return option.rect;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    // Only the top and bottom of the text rectangle are used; left and right are taken from the
    // cell, so the sheet's vertical padding applies but its side padding does not narrow the
    // widget.
    QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, look(option));
    r.setLeft(option.rect.left());
    r.setRight(option.rect.right());
    return r;
}

// ------------------------------------------------------------------ RecordsView

void ElidingHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    if (orientation() != Qt::Horizontal || textElideMode() == Qt::ElideNone || option->text.isEmpty()) return;
    // The option's rectangle is the section's only once paintSection sets it, after this.
    QStyleOptionHeader section = *option;
    section.rect.setWidth(sectionSize(logicalIndex));
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &section, this);
    // The narrower of the style's label area and the section less its padding counts: a section
    // 100 wide leaves at most 100 - 14 = 86. Below 14 the result is negative, hence the clamp to 0
    // in the next call.
    const int room = std::min(label.width(), section.rect.width() - 2 * HEADER_PADDING);
    option->text = fontMetrics().elidedText(option->text, textElideMode(), std::max(0, room));
}

RecordsView::RecordsView(QWidget* parent) : QTableView(parent) {
    auto* header = new ElidingHeader(Qt::Horizontal, this);
    header->setSectionsClickable(true); // as the table's own header
    setHorizontalHeader(header);
}

QWidget* RecordsView::cell_widget_of(QWidget* w) const {
    // Climbs from the widget to the ancestor that is a direct child of the viewport. A null
    // widget, or one outside the viewport, runs off the top and gives nullptr.
    for (; w; w = w->parentWidget())
        if (w->parentWidget() == viewport()) return w;
    return nullptr;
}

QList<QWidget*> RecordsView::tab_stops(QWidget* cell) {
    QList<QWidget*> stops;
    const auto takes_tab = [cell](QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(cell);
    };
    // A cell widget that takes Tab itself comes first, and the ancestor test below then rejects
    // the widgets inside it, leaving it as the one stop.
    if (takes_tab(cell)) stops.append(cell);
    for (QWidget* w : cell->findChildren<QWidget*>()) {
        if (!takes_tab(w)) continue;
        // A combo box's own line edit is part of it.
        bool inside = false;
        for (QWidget* s : std::as_const(stops))
            inside = inside || s->isAncestorOf(w);
        if (!inside) stops.append(w);
    }
    // Sorted by the left edge within the cell, as creation order need not match the layout. Stops
    // with the same left edge keep the order they were found in.
    std::stable_sort(stops.begin(), stops.end(), [cell](QWidget* a, QWidget* b) {
        return a->mapTo(cell, QPoint(0, 0)).x() < b->mapTo(cell, QPoint(0, 0)).x();
    });
    return stops;
}

void RecordsView::enter_cell(const QModelIndex& index, bool first) {
    if (!index.isValid()) return;
    // No table of cell widgets is kept here: the one covering the centre of the index's rectangle
    // is taken. With none there, or one without stops, the focus stays where it is.
    const QPoint centre = visualRect(index).center();
    for (QObject* o : viewport()->children()) {
        auto* cell = qobject_cast<QWidget*>(o);
        if (!cell || cell->isHidden() || !cell->geometry().contains(centre)) continue;
        const QList<QWidget*> stops = tab_stops(cell);
        if (stops.isEmpty()) return;
        (first ? stops.first() : stops.last())->setFocus(first ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
}

bool RecordsView::focusNextPrevChild(bool next) {
    QWidget* cell = cell_widget_of(QApplication::focusWidget());
    if (!cell) return QTableView::focusNextPrevChild(next);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    const QList<QWidget*> stops = tab_stops(cell);
    QWidget* focus = QApplication::focusWidget();
    qsizetype at = -1;
    // The focus may sit in an inner part of a stop, such as a combo box's line edit, so a stop
    // that contains it matches too.
    for (qsizetype i = 0; i < stops.size() && at < 0; ++i)
        if (stops.at(i) == focus || stops.at(i)->isAncestorOf(focus)) at = i;
    // With three stops and the focus on the last, Tab gives 3, which is out of range, so the cell
    // is left; Shift+Tab gives 1 and stays inside. A focus that matches no stop leaves as well.
    const qsizetype to = at + (next ? 1 : -1);
    if (at >= 0 && to >= 0 && to < stops.size()) {
        stops.at(to)->setFocus(reason);
        return true;
    }
    // The cell is left as a click elsewhere leaves it: the editor loses the focus and commits, and
    // the keyboard goes on from the cell it was in.
    const QModelIndex from = indexAt(cell->geometry().center());
    // Losing the focus may make an editor commit, and the handlers of that may delete this view;
    // the guard tells whether members can still be touched. The index above is taken beforehand
    // because the cell widget may go too.
    QPointer<RecordsView> self(this);
    setFocus(reason);
    if (!self) return true;
    // NoUpdate moves the current cell without touching the selection. The base call below then
    // sends a Tab key through keyPressEvent, starting from this cell.
    if (from.isValid() && selectionModel())
        selectionModel()->setCurrentIndex(from, QItemSelectionModel::NoUpdate);
    return QTableView::focusNextPrevChild(next);
}

void RecordsView::keyPressEvent(QKeyEvent* event) {
    const bool tab = (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
                     !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    // Persistent, because the base class's key handling can lead to model changes that shift rows,
    // after which a plain index could compare wrongly.
    const QPersistentModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    // An unchanged current cell means the key did not move on, as at the end of the table;
    // entering then would put the focus back into the cell just left.
    if (!tab || !m_tab_enters_cells || !event->isAccepted() || currentIndex() == before) return;
    const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
    enter_cell(currentIndex(), !back);
}

QStyleOptionViewItem RecordsView::cell_option(const QModelIndex& index) const {
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    // In viewport coordinates, and empty for a cell that is hidden.
    opt.rect = visualRect(index);
    return opt;
}

// ------------------------------------------------------------------ set-up

void setup_records_view(QTableView* view, const QList<int>& stretch_cols, int row_height,
                        RecordDelegate::Look look) {
    if (!view) return;
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(row_height);
    // A row lower than 18 pixels lowers the minimum with it: 38 gives 18, 14 gives 14.
    view->verticalHeader()->setMinimumSectionSize(qMin(row_height, 18));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setShowGrid(false);
    view->setWordWrap(false);
    // Icons leave 8 pixels of the row free, within 16 to 30: a row of 38 gives 30, one of 32 gives
    // 24, one of 20 gives 16.
    view->setIconSize(QSize(qBound(16, row_height - 8, 30), qBound(16, row_height - 8, 30)));
    // A view does not own its delegate, so the parent passed here is what deletes it.
    view->setItemDelegate(new RecordDelegate(view, look));
    QHeaderView* h = view->horizontalHeader();
    h->setHighlightSections(false);
    h->setStretchLastSection(false);
    // A header text wider than its column ends in "…" (the tool tip names it), not cut at both ends.
    h->setTextElideMode(Qt::ElideRight);
    // Sizing to contents reads a sample of rows only, so long lists stay quick.
    h->setResizeContentsPrecision(200);
    // Resize modes are set per existing column, so without a model none is set here.
    const int columns = view->model() ? view->model()->columnCount() : 0;
    for (int c = 0; c < columns; ++c)
        h->setSectionResizeMode(c, stretch_cols.contains(c) ? QHeaderView::Stretch
                                                            : QHeaderView::ResizeToContents);
    if (stretch_cols.isEmpty()) h->setStretchLastSection(true);
}

namespace {

// Keeps the column widths of one view fitted, as a child of that view. Geometry and style events
// refit at once, while model changes queue one refit for a whole burst.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTableView* view, std::function<QList<int>()> widths, int fill, int fill_min)
        : QObject(view), m_view(view), m_widths(std::move(widths)), m_fill(fill), m_fill_min(fill_min) {
        QHeaderView* h = view->horizontalHeader();
        h->setStretchLastSection(false);
        // Runs once, over the columns present now. Stretching and content-sized columns become
        // fixed, since the header would otherwise override the widths set here; interactive ones
        // stay draggable.
        for (int c = 0; c < h->count(); ++c)
            if (h->sectionResizeMode(c) != QHeaderView::Interactive)
                h->setSectionResizeMode(c, QHeaderView::Fixed);
        h->setTextElideMode(Qt::ElideRight);
        connect(h, &QHeaderView::sectionResized, this,
                [this](int c, int o, int n) { user_resized(c, o, n); });
        // What the columns hold changes their needs.
        if (QAbstractItemModel* m = view->model()) {
            connect(m, &QAbstractItemModel::modelReset, this, &ColumnFitter::schedule);
            connect(m, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::schedule);
            connect(m, &QAbstractItemModel::rowsRemoved, this, &ColumnFitter::schedule);
            connect(m, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::schedule);
            connect(m, &QAbstractItemModel::dataChanged, this, &ColumnFitter::schedule);
        }
        h->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        refit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Resize:
            if (watched == m_view->viewport()) refit();
            break;
        case QEvent::Polish:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            if (watched == m_view->horizontalHeader()) refit();
            break;
        default:
            break;
        }
        // The filter only listens, so the watched widgets still handle their events.
        return false;
    }

private:
    void refit() {
        QHeaderView* h = m_view->horizontalHeader();
        // Resizing a section emits sectionResized and can show or hide a scroll bar, which resizes
        // the viewport; the flag keeps such events from starting a nested fit.
        if (m_refitting) return;
        m_refitting = true;
        // Each column's own need (`widths`) and its header text's; header texts give way first,
        // in proportion, when the viewport lacks room for them and the fill column's minimum.
        const QList<int> widths = m_widths();
        const int fill_min =
            std::max(m_fill_min, m_fill >= 0 && m_fill < widths.size() ? widths.at(m_fill) : 0);
        QList<int> need(h->count(), 0), want(h->count(), 0);
        int need_sum = 0, extra_sum = 0;
        for (int c = 0; c < h->count(); ++c) {
            if (c == m_fill) continue;
            need[c] = c < widths.size() ? widths.at(c) : 0;
            // A dragged width counts only when it exceeds the column's own need, so a column
            // dragged narrower returns to that need at the next fit.
            if (h->sectionResizeMode(c) == QHeaderView::Interactive)
                need[c] = std::max(need[c], m_user.value(c));
            want[c] = std::max(need[c], h->sectionSizeHint(c));
            need_sum += need[c];
            extra_sum += want[c] - need[c];
        }
        // What is left for header texts. With a viewport of 360, a fill minimum of 150 and needs
        // of 100 and 80, room is 30; headers wanting 40 and 20 more get 20 and 10, so the columns
        // are 120 and 90 and the fill column 150.
        const int room = std::max(0, m_view->viewport()->width() - fill_min - need_sum);
        int used = 0;
        for (int c = 0; c < h->count(); ++c) {
            if (c == m_fill) continue;
            const int extra = want[c] - need[c];
            const int w = need[c] + (room >= extra_sum || extra_sum == 0
                                         ? extra
                                         : static_cast<int>(qint64(extra) * room / extra_sum));
            if (h->sectionSize(c) != w) h->resizeSection(c, w);
            used += w;
        }
        if (m_fill >= 0 && m_fill < h->count()) {
            // Taking the widths actually used gives the fill column the pixels lost when the
            // shares above were rounded down.
            int w = std::max(fill_min, m_view->viewport()->width() - used);
            // A fill column the user may drag keeps a width dragged wider than that (the table
            // scrolls); one dragged narrower fills the room again.
            if (m_user.value(m_fill) > w)
                w = m_user.value(m_fill);
            else
                m_user.remove(m_fill);
            if (h->sectionSize(m_fill) != w) h->resizeSection(m_fill, w);
        }
        m_refitting = false;
    }

    void schedule() {
        if (m_scheduled) return;
        m_scheduled = true;
        // Queued, so many row signals in one go end in one fit, run after the model has finished
        // its change. With this object as the context, the call is dropped if the object is
        // destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_scheduled = false;
                refit();
            },
            Qt::QueuedConnection);
    }

    void user_resized(int c, int, int size) {
        // Widths set by refit arrive here too and must not be remembered as the user's.
        if (m_refitting) return;
        m_user[c] = size;
        // Dragging the fill column is answered with a fit, which widens it again if it became too
        // narrow. Other columns only have their width noted for the next fit.
        if (c == m_fill) schedule();
    }

    QTableView* m_view;
    std::function<QList<int>()> m_widths;
    QHash<int, int> m_user; // widths the user dragged interactive columns to
    // An index outside the header's columns, such as -1, means that no column fills the rest.
    int m_fill;
    int m_fill_min;
    bool m_refitting = false;
    bool m_scheduled = false;
};

} // namespace

void fit_columns(QTableView* view, std::function<QList<int>()> widths, int fill, int fill_min) {
    // The view owns the fitter through its parent link, so the pointer is not kept.
    if (view) new ColumnFitter(view, std::move(widths), fill, fill_min);
}

void setup_records_list(QTableView* view, int row_height, RecordDelegate::Look look) {
    if (!view) return;
    setup_records_view(view, {0}, row_height, look);
    view->horizontalHeader()->setVisible(false);
    // The set-up call turned this off because column 0 is named as stretching. The hidden header
    // still decides the column's width.
    view->horizontalHeader()->setStretchLastSection(true);
    view->setAlternatingRowColors(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

} // namespace widgets
