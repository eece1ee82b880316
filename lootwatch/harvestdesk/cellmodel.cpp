/*
 * Keeps a table of cells in memory for a QTableView and supplies a header that shortens titles too
 * wide for their section. Changes of shape or of all rows go through a model reset, while writes
 * to single cells or a column report just the range they touch. Each stored row is kept exactly as
 * long as the column count, which lets the accessors check a column against that count alone. User
 * edits arrive through setData, which is where cell_edited is sent. The header measures and paints
 * through the same style option, so a flag set during painting decides whether the title is cut.
 */
#include "harvestdesk/cellmodel.h"

#include <QBrush>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QToolTip>

namespace harvestdesk {

CellModel::CellModel(int columns, QObject* parent) : QAbstractTableModel(parent), m_columns(columns) {}

// Existing rows are resized inside the reset, so a view never sees rows and column count disagree.
// Going from 5 headers to 3 drops the last two cells of each row for good; returning to 5 adds
// empty ones.
void CellModel::set_headers(const QStringList& headers) {
    beginResetModel();
    m_headers = headers;
    m_columns = int(headers.size());
    for (QList<Cell>& row : m_rows)
        row.resize(m_columns);
    endResetModel();
}

void CellModel::set_columns(int columns) {
    beginResetModel();
    // A negative count becomes 0. The header texts stay as they are, so titles hidden by a smaller
    // count return with a larger one.
    m_columns = std::max(0, columns);
    for (QList<Cell>& row : m_rows)
        row.resize(m_columns);
    endResetModel();
}

// Takes the rows by value and moves them in, so a caller can hand over its list without a copy.
// Rows longer than the column count are cut. As with any reset, views lose their selection and
// current cell.
void CellModel::reset_rows(QList<QList<Cell>> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    for (QList<Cell>& row : m_rows)
        row.resize(m_columns);
    endResetModel();
}

void CellModel::clear_rows() {
    reset_rows({});
}

void CellModel::set_cell(int row, int column, const Cell& cell) {
    if (row < 0 || row >= rows() || column < 0 || column >= m_columns) return;
    m_rows[row][column] = cell;
    const QModelIndex at = index(row, column);
    Q_EMIT dataChanged(at, at);
}

// The shorter of the two lengths counts: with 10 rows and 4 cells, rows 4 to 9 keep what they had.
void CellModel::set_column(int column, const QList<Cell>& cells) {
    if (column < 0 || column >= m_columns) return;
    const int n = std::min(rows(), int(cells.size()));
    // With nothing to write there is no last row, and index(n - 1, column) would be invalid.
    if (n == 0) return;
    for (int r = 0; r < n; ++r)
        m_rows[r][column] = cells.at(r);
    Q_EMIT dataChanged(index(0, column), index(n - 1, column));
}

// The pointer leads into the model's own storage, so use it at once and do not keep it across a
// write or reset.
const Cell* CellModel::cell(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= m_columns) return nullptr;
    return &m_rows.at(row).at(column);
}

QString CellModel::text(int row, int column) const {
    const Cell* c = cell(row, column);
    return c ? c->text : QString();
}

int CellModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : rows();
}

int CellModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

QVariant CellModel::data(const QModelIndex& index, int role) const {
    const Cell* c = cell(index.row(), index.column());
    if (!c) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // A check cell reports no text, so only its box is drawn even if text is set.
        return c->check ? QVariant() : QVariant(c->text);
    case Qt::UserRole:
        return c->user;
    case Qt::ForegroundRole:
        // An invalid QVariant for an unset property leaves the choice to the view's defaults; the
        // font, alignment and tooltip below work alike.
        return c->color ? QVariant(QBrush(*c->color)) : QVariant();
    case Qt::FontRole:
        return c->font ? QVariant(*c->font) : QVariant();
    case Qt::TextAlignmentRole:
        return c->align ? QVariant(int(c->align)) : QVariant();
    case Qt::CheckStateRole:
        return c->check ? QVariant(int(*c->check)) : QVariant();
    case Qt::ToolTipRole:
        return c->tooltip.isEmpty() ? QVariant() : QVariant(c->tooltip);
    default:
        return {};
    }
}

// A cell takes either text or a check state, never both: a check cell refuses text even when
// marked editable, and a plain cell refuses a check state. A refused write returns false and sends
// no signal.
bool CellModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (index.row() < 0 || index.row() >= rows() || index.column() < 0 || index.column() >= m_columns)
        return false;
    Cell& c = m_rows[index.row()][index.column()];
    if (role == Qt::EditRole && c.editable && !c.check) {
        c.text = value.toString();
    } else if (role == Qt::CheckStateRole && c.check) {
        c.check = Qt::CheckState(value.toInt());
    } else {
        return false;
    }
    // The new value is stored before both signals, so a handler of cell_edited can read it from
    // the model. A handler may correct it with set_cell without setting off cell_edited again.
    Q_EMIT dataChanged(index, index);
    Q_EMIT cell_edited(index.row(), index.column());
    return true;
}

Qt::ItemFlags CellModel::flags(const QModelIndex& index) const {
    const Cell* c = cell(index.row(), index.column());
    if (!c) return Qt::NoItemFlags;
    if (c->check) return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (c->editable) f |= Qt::ItemIsEditable;
    return f;
}

QVariant CellModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section >= 0 && section < m_headers.size()) return m_headers.at(section);
        // A column without a title gets an empty text here, because the base class would show its
        // number instead. Row headers do fall through to the base class and are numbered from 1.
        return QString();
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

QFont cell_font(bool bold) {
    QFont f(QStringLiteral("Segoe UI"), 9);
    f.setBold(bold);
    return f;
}

FitHeader::FitHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {}

QString FitHeader::fitted(const QString& title, const QRect& section, int logical_index) const {
    QStyleOptionHeader opt;
    // The base version is named on purpose. The override in this class calls fitted while
    // painting, so a virtual call here would recurse without end.
    QHeaderView::initStyleOptionForIndex(&opt, logical_index);
    opt.rect = section;
    // The style says how much of the section is left for text once its margins are taken off.
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
    return fontMetrics().elidedText(title, Qt::ElideRight, label.width());
}

QString FitHeader::shown_text(int logical_index) const {
    if (!model()) return QString();
    const QString title = model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString();
    const QRect section = orientation() == Qt::Horizontal ? QRect(0, 0, sectionSize(logical_index), height())
                                                          : QRect(0, 0, width(), sectionSize(logical_index));
    return fitted(title, section, logical_index);
}

void FitHeader::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    // Tells initStyleOptionForIndex, which the base class calls during painting, how wide the
    // section is. It is cleared afterwards so that later size measurements see the whole title; it
    // is mutable because painting is const.
    m_painting = rect;
    QHeaderView::paintSection(painter, rect, logical_index);
    m_painting = QRect();
}

void FitHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const {
    QHeaderView::initStyleOptionForIndex(option, logical_index);
    // Only while painting: a section sized to its contents measures the whole title.
    if (m_painting.isValid()) option->text = fitted(option->text, m_painting, logical_index);
}

QString FitHeader::tooltip_text(int logical_index) const {
    if (!model() || logical_index < 0) return QString();
    const QVariant own = model()->headerData(logical_index, orientation(), Qt::ToolTipRole);
    // A tooltip supplied by the model wins even when it is an empty string, which then shows none.
    if (own.isValid()) return own.toString();
    const QString title = model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString();
    return shown_text(logical_index) != title ? title : QString();
}

// Tooltip events are answered here in full and not passed on. Over a section with nothing to tell,
// or beyond the last one where the index is -1, a tip left from a neighbour is hidden.
bool FitHeader::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tooltip_text(logicalIndexAt(help->pos()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QHeaderView::viewportEvent(event);
}

// The view does not take ownership of the model, which must outlive its use here. Without a
// parent, the caller owns the view.
QTableView* make_table_view(CellModel* model, const QString& object_name, bool editable, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(object_name);
    auto* header = new FitHeader(Qt::Horizontal, view);
    // A header made by hand starts with both of these off, unlike the one QTableView creates for
    // itself.
    header->setSectionsClickable(true);
    header->setHighlightSections(true);
    view->setHorizontalHeader(header);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // This stops text editing for the whole view, yet check boxes can still be toggled. An
    // editable view keeps Qt's usual triggers, and each cell must still be marked editable.
    if (!editable) view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->setVisible(true);
    // Columns sized to their contents measure the rows on screen only, so that a long list
    // costs what is shown.
    view->horizontalHeader()->setResizeContentsPrecision(0);
    view->verticalHeader()->setResizeContentsPrecision(0);
    return view;
}

} // namespace harvestdesk
