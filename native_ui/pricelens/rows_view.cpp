#include "pricelens/rows_view.h"

#include "appapi/app.h"
#include "widgets/widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QToolTip>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

namespace {
constexpr int MARGIN = 2;
constexpr int SPACING = 3;
} // namespace

void run_reported(app::App* app, const QString& where, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        if (app) app->report_error(where, QString::fromUtf8(e.what()));
    } catch (...) {
        if (app) app->report_error(where, u"Bilinmeyen hata"_s);
    }
}

widgets::BtnOpts btn_opts(const QString& variant, const QString& size) {
    widgets::BtnOpts o;
    o.variant = variant;
    o.size = size;
    return o;
}

Cell cell(const QString& text, std::optional<Qt::Alignment> align, const QString& color, bool bold) {
    Cell c;
    c.text = text;
    c.align = align;
    c.color = color;
    c.bold = bold;
    return c;
}

// ---------------------------------------------------------------- RowsModel

RowsModel::RowsModel(const QStringList& headers, int action_col, QObject* parent)
    : QAbstractTableModel(parent), m_headers(headers), m_action_col(action_col) {}

void RowsModel::reset(int rows, CellsFn cells, ActionsFn actions) {
    beginResetModel();
    m_rows = cells ? std::max(0, rows) : 0;
    m_cells_fn = std::move(cells);
    m_actions_fn = std::move(actions);
    m_cells.assign(static_cast<size_t>(m_rows), std::nullopt);
    m_actions.assign(static_cast<size_t>(m_rows), std::nullopt);
    endResetModel();
}

int RowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int RowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

const Cell* RowsModel::cell_at(int row, int col) const {
    if (row < 0 || row >= m_rows || col < 0 || col == m_action_col) return nullptr;
    auto& slot = m_cells[static_cast<size_t>(row)];
    if (!slot) slot = m_cells_fn(row);
    return col < slot->size() ? &slot->at(col) : nullptr;
}

const QList<RowAction>& RowsModel::actions(int row) const {
    static const QList<RowAction> none;
    if (row < 0 || row >= m_rows || !m_actions_fn) return none;
    auto& slot = m_actions[static_cast<size_t>(row)];
    if (!slot) slot = m_actions_fn(row);
    return *slot;
}

int RowsModel::rows_made() const {
    int n = 0;
    for (const auto& c : m_cells)
        n += c ? 1 : 0;
    return n;
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Cell* c = cell_at(index.row(), index.column());
    if (!c) return {};
    switch (role) {
    case Qt::DisplayRole:
        return c->text;
    case Qt::TextAlignmentRole:
        if (c->align) return QVariant::fromValue(*c->align);
        return {};
    case Qt::ForegroundRole:
        if (!c->color.isEmpty()) {
            const QColor col = QColor::fromString(c->color);
            if (col.isValid()) return QBrush(col);
        }
        return {};
    case Qt::FontRole:
        if (c->bold) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    case Qt::DecorationRole:
        if (!c->icon.isNull()) return c->icon;
        return {};
    case Qt::ToolTipRole:
        if (!c->tooltip.isEmpty()) return c->tooltip;
        return {};
    default:
        return {};
    }
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags RowsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------- ActionDelegate

ActionDelegate::ActionDelegate(QTableView* view)
    : QStyledItemDelegate(view), m_view_obj(view), m_viewport(view->viewport()), m_view(view) {
    view->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    // Made now: a view asks for sizes while it hides or closes, when no child may be added.
    for (const QString& variant : {QString(), u"gold"_s, u"danger"_s, u"profit"_s, u"cash"_s}) {
        QPushButton* b = widgets::styled_btn(u"x"_s, btn_opts(variant, u"xs"_s), view);
        b->setAttribute(Qt::WA_DontShowOnScreen);
        b->hide();
        m_protos.insert(variant, b);
    }
}

QTableView* ActionDelegate::live_view() const {
    // qobject_cast asks the object's current dynamic type, which stops being QTableView once its
    // destructor has begun.
    return qobject_cast<QTableView*>(m_view_obj.data());
}

const RowsModel* ActionDelegate::rows_model() const {
    QTableView* v = live_view();
    return v ? qobject_cast<const RowsModel*>(v->model()) : nullptr;
}

// Hidden buttons that carry the properties the style sheet's rules select on; painting goes
// through them so a painted button looks like a real one of the same kind.
QPushButton* ActionDelegate::proto(const QString& variant) const {
    QPushButton* b = m_protos.value(variant);
    if (!b) b = m_protos.value(QString());
    if (b) b->ensurePolished();
    return b;
}

QSize ActionDelegate::button_size(const RowAction& a) const {
    const QString key = a.variant + QChar(0x1f) + a.text;
    auto it = m_sizes.constFind(key);
    if (it != m_sizes.constEnd()) return *it;
    QPushButton* b = proto(a.variant);
    if (!b) return QSize(24, 22);
    b->setText(a.text);
    const QSize s = b->sizeHint();
    m_sizes.insert(key, s);
    return s;
}

void ActionDelegate::invalidate() {
    m_sizes.clear();
    for (const QPointer<QPushButton>& b : std::as_const(m_protos))
        if (b) widgets::repolish(b);
}

QList<QRect> ActionDelegate::button_rects(const QRect& cellr, int row) const {
    QList<QRect> out;
    const RowsModel* m = rows_model();
    if (!m) return out;
    int x = cellr.left() + MARGIN;
    const int avail_h = std::max(1, cellr.height() - 2 * MARGIN);
    for (const RowAction& a : m->actions(row)) {
        const QSize s = button_size(a);
        const int h = std::min(s.height(), avail_h);
        const int y = cellr.top() + (cellr.height() - h) / 2;
        out.append(QRect(x, y, s.width(), h));
        x += s.width() + SPACING;
    }
    return out;
}

void ActionDelegate::set_widest_row(const QStringList& texts, const QStringList& variants) {
    m_widest.clear();
    for (qsizetype i = 0; i < texts.size(); ++i)
        m_widest.append({texts.at(i), variants.value(i), QString(), {}});
}

QSize ActionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const RowsModel* m = rows_model();
    if (!m || !index.isValid()) return QStyledItemDelegate::sizeHint(option, index);
    const auto measure = [this](const QList<RowAction>& acts) {
        int w = 2 * MARGIN;
        int h = 0;
        for (qsizetype i = 0; i < acts.size(); ++i) {
            const QSize s = button_size(acts.at(i));
            w += s.width() + (i > 0 ? SPACING : 0);
            h = std::max(h, s.height());
        }
        return QSize(w, h + 2 * MARGIN);
    };
    return measure(m->actions(index.row())).expandedTo(measure(m_widest));
}

void ActionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    // The cell's own background and selection first, as for the other cells.
    QStyleOptionViewItem bg = option;
    initStyleOption(&bg, index);
    bg.text.clear();
    bg.icon = QIcon();
    const QWidget* w = option.widget;
    QStyle* st = w ? w->style() : QApplication::style();
    st->drawControl(QStyle::CE_ItemViewItem, &bg, painter, w);

    const RowsModel* m = rows_model();
    if (!m) return;
    const QList<RowAction>& acts = m->actions(index.row());
    const QList<QRect> rects = button_rects(option.rect, index.row());
    for (qsizetype i = 0; i < acts.size() && i < rects.size(); ++i) {
        QPushButton* b = proto(acts.at(i).variant);
        if (!b) continue;
        QStyleOptionButton o;
        o.initFrom(b);
        o.rect = rects.at(i);
        o.text = acts.at(i).text;
        o.state = QStyle::State_Enabled | QStyle::State_Raised;
        const bool hovered = m_hover_index == index && m_hover_button == i;
        if (hovered) o.state |= QStyle::State_MouseOver;
        if (m_press_index == index && m_press_button == i && hovered) o.state |= QStyle::State_Sunken;
        painter->save();
        painter->setFont(b->font());
        b->style()->drawControl(QStyle::CE_PushButton, &o, painter, b);
        painter->restore();
    }
}

int ActionDelegate::button_at(const QRect& cellr, int row, const QPoint& pos) const {
    const QList<QRect> rects = button_rects(cellr, row);
    for (qsizetype i = 0; i < rects.size(); ++i)
        if (rects.at(i).contains(pos)) return static_cast<int>(i);
    return -1;
}

void ActionDelegate::set_hover(const QModelIndex& index, int button) {
    if (QPersistentModelIndex(index) == m_hover_index && button == m_hover_button) return;
    const QModelIndex old = m_hover_index;
    m_hover_index = button >= 0 ? QPersistentModelIndex(index) : QPersistentModelIndex();
    m_hover_button = button;
    if (old.isValid()) m_view->update(old);
    if (index.isValid()) m_view->update(index);
}

// The viewport's mouse events, before the view sees them: a press on a button neither selects
// nor starts a drag, and the release on the same button runs its action.
bool ActionDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_viewport.data() || !live_view()) return QStyledItemDelegate::eventFilter(watched, event);
    const RowsModel* m = rows_model();
    switch (event->type()) {
    case QEvent::Leave:
        set_hover(QModelIndex(), -1);
        break;
    case QEvent::MouseMove: {
        if (!m) break;
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = m_view->indexAt(pos);
        if (!index.isValid() || index.column() != m->action_col()) {
            set_hover(QModelIndex(), -1);
            break;
        }
        set_hover(index, button_at(m_view->visualRect(index), index.row(), pos));
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!m || me->button() != Qt::LeftButton) break;
        const QPoint pos = me->position().toPoint();
        const QModelIndex index = m_view->indexAt(pos);
        if (!index.isValid() || index.column() != m->action_col()) break;
        const int b = button_at(m_view->visualRect(index), index.row(), pos);
        if (b < 0) break;
        m_press_index = index;
        m_press_button = b;
        m_hover_index = index;
        m_hover_button = b;
        m_view->update(index);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!m || me->button() != Qt::LeftButton || m_press_button < 0) break;
        const QPoint pos = me->position().toPoint();
        const QModelIndex index = m_view->indexAt(pos);
        const bool same = index.isValid() && m_press_index == index &&
                          button_at(m_view->visualRect(index), index.row(), pos) == m_press_button;
        const int b = m_press_button;
        const QModelIndex pressed = m_press_index;
        m_press_index = QPersistentModelIndex();
        m_press_button = -1;
        if (pressed.isValid()) m_view->update(pressed);
        if (!same) return true;
        const QList<RowAction>& acts = m->actions(index.row());
        if (b >= acts.size() || !acts.at(b).run) return true;
        // A copy: the action may re-render the tab, which replaces every row of the model.
        const std::function<void()> run = acts.at(b).run;
        run_reported(m_app, m_where, run);
        return true;
    }
    case QEvent::ToolTip: {
        if (!m) break;
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex index = m_view->indexAt(he->pos());
        if (!index.isValid() || index.column() != m->action_col()) break;
        const int b = button_at(m_view->visualRect(index), index.row(), he->pos());
        const QList<RowAction>& acts = m->actions(index.row());
        if (b >= 0 && b < acts.size() && !acts.at(b).tooltip.isEmpty()) {
            QToolTip::showText(he->globalPos(), acts.at(b).tooltip, m_view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    default:
        break;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// ---------------------------------------------------------------- set-up

ActionDelegate* setup_view(QTableView* view, RowsModel* model, const QList<int>& stretch_cols,
                           int row_height) {
    view->setModel(model);
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(std::min(row_height, 18));
    view->verticalHeader()->setDefaultSectionSize(row_height);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setIconSize(QSize(qBound(16, row_height - 8, 30), qBound(16, row_height - 8, 30)));
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* h = view->horizontalHeader();
    h->setHighlightSections(false);
    h->setStretchLastSection(false);
    // Fitting a column measures the rows on screen and 50 more; each measure under the style
    // sheet costs tens of microseconds per cell.
    h->setResizeContentsPrecision(50);
    for (int c = 0; c < model->columnCount(); ++c)
        h->setSectionResizeMode(c, stretch_cols.contains(c) ? QHeaderView::Stretch
                                                            : QHeaderView::ResizeToContents);
    if (stretch_cols.isEmpty()) h->setStretchLastSection(true);
    if (model->action_col() < 0) return nullptr;
    auto* d = new ActionDelegate(view);
    view->setItemDelegateForColumn(model->action_col(), d);
    return d;
}

} // namespace pricelens
