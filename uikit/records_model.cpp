/*
 * Feeds Qt table views from lists of records and tells them as little as possible when a list is
 * replaced. RecordsModel matches the new list to the old one from both ends and sends row
 * removals, insertions and changes, or a reset when too much differs. CellsModel turns a record
 * into cells when one is first read and keeps them in m_made. The base calls rows_reset,
 * rows_inserted, rows_removed and row_changed after changing m_rows and m_keys but before the
 * views are told, so the three lists stay parallel and a view that reads at once finds matching
 * cells.
 */
#include "uikit/records_model.h"

#include <QColor>

using namespace Qt::StringLiterals;

namespace uikit {

QVariant row_buttons_value(const QList<RowButton>& buttons) {
    return QVariant::fromValue(buttons);
}

// ------------------------------------------------------------------ Cell

QVariant Cell::value(int role) const {
    switch (role) {
    case Qt::DisplayRole:
        // A null text gives no value, while an empty but non-null one gives an empty text. A check
        // cell shows its box alone, even if it has text.
        return check || text.isNull() ? QVariant() : QVariant(text);
    case Qt::EditRole:
        return editable && !check ? QVariant(text) : QVariant();
    case Qt::ForegroundRole:
        return color.style() == Qt::NoBrush ? QVariant() : QVariant(color);
    case Qt::FontRole: {
        // An explicit font wins over bold, which starts from the application's default font.
        if (font) return *font;
        if (!bold) return {};
        QFont f;
        f.setBold(true);
        return f;
    }
    case Qt::TextAlignmentRole:
        return align ? QVariant(align) : QVariant();
    case Qt::ToolTipRole:
        return tooltip.isEmpty() ? QVariant() : QVariant(tooltip);
    case Qt::DecorationRole:
        return icon.isNull() ? QVariant() : QVariant(icon);
    case Qt::UserRole:
        return user;
    case Qt::CheckStateRole:
        // Unchecked is a valid value, 0, and draws an empty box; only a cell without a check state
        // has no box.
        return check ? QVariant(int(*check)) : QVariant();
    default:
        return {};
    }
}

// A colour that cannot be parsed gives the same NoBrush as an empty one, so ForegroundRole then
// answers nothing.
QBrush brush_of(const QString& color) {
    if (color.isEmpty()) return QBrush();
    const QColor c = QColor::fromString(color);
    return c.isValid() ? QBrush(c) : QBrush();
}

// ------------------------------------------------------------------ RecordsModel

namespace {

// The very same record data on both sides (a copy of one record), told without reading it.
bool shared(const QVariant& a, const QVariant& b) {
    // Two values without an identity are not taken as shared, hence the test for null.
    const void* id = core::record_identity(a);
    return id && id == core::record_identity(b);
}

} // namespace

RecordsModel::RecordsModel(const QStringList& headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(headers) {}

int RecordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RecordsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The tool tip names a header that a narrow column shows cut short.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) &&
        section >= 0 && section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant RecordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_headers.size()) return {};
    return cell(index.row(), index.column(), role);
}

Qt::ItemFlags RecordsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void RecordsModel::set_headers(const QStringList& headers) {
    // The column count may change, so the views need a full reset although the rows stay.
    beginResetModel();
    m_headers = headers;
    rows_reset();
    endResetModel();
}

std::optional<qint64> RecordsModel::row_key(core::RecordRef record) const {
    return id_key(record);
}

// A record whose id is missing or not a number has no key: "42" gives 42, "abc" gives none.
// set_rows can match such a row only when both sides share the same data.
std::optional<qint64> RecordsModel::id_key(core::RecordRef record) {
    static const QString ID = u"id"_s;
    const QVariant* it = record.find(ID);
    if (!it) return std::nullopt;
    bool ok = false;
    const qint64 id = it->toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

RecordsModel::Update RecordsModel::set_rows(QVariantList rows) {
    Keys keys(static_cast<size_t>(rows.size()));
    for (qsizetype j = 0; j < rows.size(); ++j)
        keys[size_t(j)] = row_key(rows.at(j));
    return set_rows(std::move(rows), std::move(keys));
}

// Finds one run that differs between an equal start of p rows and an equal end of s rows. Old keys
// 1 2 3 4 and new keys 1 2 5 4 give p = 2 and s = 1, so one row is removed and one inserted at row
// 2. Being matched means being the same row, not having the same content; that is compared at the
// end.
RecordsModel::Update RecordsModel::set_rows(QVariantList rows, Keys new_keys) {
    Update up;
    const qsizetype n = m_rows.size();
    const qsizetype m = rows.size();
    Q_ASSERT(qsizetype(new_keys.size()) == m);
    if (n == 0 && m == 0) return up;
    const Keys& old_keys = m_keys;
    auto same = [&](qsizetype i, qsizetype j) {
        if (shared(m_rows.at(i), rows.at(j))) return true; // the very record
        const auto& a = old_keys[size_t(i)];
        const auto& b = new_keys[size_t(j)];
        return a && b && *a == *b;
    };
    qsizetype p = 0;
    while (p < n && p < m && same(p, p))
        ++p;
    qsizetype s = 0;
    // The bounds keep the end from overlapping the start when keys repeat: old 7 7 and new 7 give
    // p = 1, s = 0 and one removed row.
    while (s < n - p && s < m - p && same(n - 1 - s, m - 1 - s))
        ++s;
    const qsizetype removed = n - p - s;
    const qsizetype inserted = m - p - s;

    // With no row matched at either end, as when one list is empty, or with too long a run, a
    // reset replaces everything. The counts then are the full sizes of both lists, not the
    // difference.
    if (p + s == 0 || removed + inserted > MAX_PATCHED_RUN) {
        beginResetModel();
        m_rows = std::move(rows);
        m_keys = std::move(new_keys);
        rows_reset();
        endResetModel();
        up.kind = Update::Reset;
        up.inserted = static_cast<int>(m);
        up.removed = static_cast<int>(n);
        return up;
    }

    // Removal goes first, so p is the right position for both steps.
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), int(p), int(p + removed - 1));
        m_rows.remove(p, removed);
        m_keys.erase(m_keys.begin() + p, m_keys.begin() + p + removed);
        rows_removed(int(p), int(removed));
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows(QModelIndex(), int(p), int(p + inserted - 1));
        // Makes room for the whole run at once, so the rows behind it move a single time.
        m_rows.insert(p, inserted, QVariant());
        for (qsizetype j = 0; j < inserted; ++j)
            m_rows[p + j] = rows.at(p + j);
        m_keys.insert(m_keys.begin() + p, new_keys.begin() + p, new_keys.begin() + p + inserted);
        rows_inserted(int(p), int(inserted));
        endInsertRows();
    }
    up.removed = int(removed);
    up.inserted = int(inserted);

    // The rows kept on both sides of the run: report those whose record differs.
    int run_first = -1;
    // Joins neighbouring changed rows into one signal: changes in rows 4, 5 and 6 send one
    // dataChanged for 4 to 6. run_first is -1 while no run is open.
    auto flush = [&](int last) {
        if (run_first < 0) return;
        Q_EMIT dataChanged(index(run_first, 0), index(last, columnCount() - 1));
        run_first = -1;
    };
    // By now m_rows has m rows, so i names the same row in both lists.
    for (qsizetype i = 0; i < m; ++i) {
        // The views already know the inserted rows from endInsertRows; they only close an open
        // run.
        if (i >= p && i < p + inserted) {
            flush(int(i) - 1);
            continue;
        }
        QVariant& mine = m_rows[i];
        const QVariant& theirs = rows.at(i);
        // The identity test comes first because it spares comparing the contents.
        if (shared(mine, theirs) || core::same_record(mine, theirs)) {
            mine = theirs; // share the newer state's data
            flush(int(i) - 1);
            continue;
        }
        mine = theirs;
        m_keys[size_t(i)] = new_keys[size_t(i)];
        row_changed(int(i));
        ++up.changed;
        if (run_first < 0) run_first = int(i);
    }
    flush(int(m) - 1);
    up.kind = up.inserted || up.removed || up.changed ? Update::Patched : Update::Unchanged;
    return up;
}

// Resets without comparing, even when the rows are the same, so whatever was derived from them is
// made again.
void RecordsModel::reset_rows(QVariantList rows) {
    Keys keys(static_cast<size_t>(rows.size()));
    for (qsizetype j = 0; j < rows.size(); ++j)
        keys[size_t(j)] = row_key(rows.at(j));
    beginResetModel();
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    rows_reset();
    endResetModel();
}

// The edits apply one after another, so each row number counts in the list the earlier edits left:
// to remove rows 2 and 5, pass 2 then 4, or 5 then 2. An edit without a record removes its row.
// Row numbers are not checked here, and the keys passed are the ones later set_rows calls compare
// with.
void RecordsModel::patch_rows(const std::vector<Edit>& edits) {
    for (const Edit& e : edits) {
        if (!e.record) {
            beginRemoveRows(QModelIndex(), e.row, e.row);
            m_rows.removeAt(e.row);
            m_keys.erase(m_keys.begin() + e.row);
            rows_removed(e.row, 1);
            endRemoveRows();
        } else if (e.insert) {
            beginInsertRows(QModelIndex(), e.row, e.row);
            m_rows.insert(e.row, *e.record);
            m_keys.insert(m_keys.begin() + e.row, e.key);
            rows_inserted(e.row, 1);
            endInsertRows();
        } else {
            m_rows[e.row] = *e.record;
            m_keys[size_t(e.row)] = e.key;
            row_changed(e.row);
            Q_EMIT dataChanged(index(e.row, 0), index(e.row, columnCount() - 1));
        }
    }
}

// For when the records stay but what is made from them is out of date. Unlike a reset, dataChanged
// lets the views keep their selection.
void RecordsModel::invalidate_all() {
    rows_reset();
    if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ------------------------------------------------------------------ CellsModel

CellsModel::CellsModel(const QStringList& headers, int action_column, QObject* parent)
    : RecordsModel(headers, parent), m_action_column(action_column) {}

// The maker is set before the base resets, because views may read cells as soon as the reset ends.
// Without a maker the rows are dropped and the table is empty.
void CellsModel::reset_rows(QVariantList rows, MakeRow make) {
    m_given = false;
    m_make = std::move(make);
    if (!m_make) rows.clear();
    RecordsModel::reset_rows(std::move(rows));
}

void CellsModel::reset_cells(QList<QList<Cell>> rows) {
    m_given = true;
    m_make = MakeRow();
    const qsizetype n = rows.size();
    // Carries the cells to rows_reset, which the base calls inside the reset. It is cleared
    // afterwards, or a later rows_reset, such as from set_headers, would take the emptied cells
    // again.
    m_pending = std::move(rows);
    // The rows stand for no record: empty ones, without keys.
    RecordsModel::reset_rows(QVariantList(n));
    m_pending.reset();
}

void CellsModel::rows_reset() {
    if (m_pending) {
        m_made.clear();
        m_made.reserve(size_t(m_pending->size()));
        for (QList<Cell>& cells : *m_pending)
            m_made.emplace_back(CellRow{std::move(cells), {}, false});
        return;
    }
    if (m_given) return; // nothing to make again: the cells are what the caller gave
    m_made.clear();
    // m_rows is already the new list here; the empty slots are filled by row_made when first read.
    m_made.resize(size_t(rowCount()));
}

void CellsModel::rows_inserted(int first, int count) {
    m_made.insert(m_made.begin() + first, size_t(count), std::nullopt);
}

void CellsModel::rows_removed(int first, int count) {
    m_made.erase(m_made.begin() + first, m_made.begin() + first + count);
}

// Empties the slot, so the next read makes the row from its new record; cells written by set_cell
// or setData in that row go with it.
void CellsModel::row_changed(int row) {
    m_made[size_t(row)].reset();
}

// Fills the cache on first read, even from const methods. The reference holds only until the row
// is changed or rows are added or removed, so the maker must not alter this model.
CellRow& CellsModel::row_made(int row) const {
    std::optional<CellRow>& slot = m_made[size_t(row)];
    if (!slot) slot = m_make ? m_make(record(row)) : CellRow();
    return *slot;
}

QVariant CellsModel::cell(int row, int column, int role) const {
    const CellRow& r = row_made(row);
    // The action column answers only the buttons role; cells the row holds at this position are
    // not shown.
    if (column == m_action_column) {
        if (role == ROW_BUTTONS_ROLE && r.has_buttons) return row_buttons_value(r.buttons);
        return {};
    }
    if (column < 0 || column >= r.cells.size()) return {};
    return r.cells.at(column).value(role);
}

// For UserRole a cell's own value wins; otherwise the record's id answers, in the action column
// too, so a view can find the record from whichever column is clicked.
QVariant CellsModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::UserRole && index.isValid() && index.row() < rowCount()) {
        const QVariant own = RecordsModel::data(index, role);
        if (own.isValid()) return own;
        const std::optional<qint64> key = id_key(record(index.row()));
        return key ? QVariant(*key) : QVariant();
    }
    return RecordsModel::data(index, role);
}

const Cell* CellsModel::cell_at(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    const CellRow& r = row_made(row);
    return column < r.cells.size() ? &r.cells.at(column) : nullptr;
}

QString CellsModel::text(int row, int column) const {
    const Cell* c = cell_at(row, column);
    return c ? c->text : QString();
}

// Sends no signal, so the caller must emit dataChanged. A short row grows to the full column
// count: writing column 3 of a row with 2 cells in a table of 6 columns leaves it with 6.
Cell* CellsModel::writable_cell(int row, int column) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    CellRow& r = row_made(row);
    if (column >= r.cells.size()) r.cells.resize(columnCount());
    return &r.cells[column];
}

// Does not emit cell_edited, which is sent by setData alone, so listeners can tell a view's edit
// from a change made by code.
void CellsModel::set_cell(int row, int column, const Cell& cell) {
    Cell* c = writable_cell(row, column);
    if (!c) return;
    *c = cell;
    const QModelIndex at = index(row, column);
    Q_EMIT dataChanged(at, at);
}

void CellsModel::set_column(int column, const QList<Cell>& cells) {
    if (column < 0 || column >= columnCount()) return;
    // Surplus cells are ignored and rows past the list keep theirs: 3 cells for 10 rows change
    // rows 0 to 2, with one signal.
    const int n = std::min(rowCount(), int(cells.size()));
    if (n == 0) return;
    for (int r = 0; r < n; ++r)
        *writable_cell(r, column) = cells.at(r);
    Q_EMIT dataChanged(index(0, column), index(n - 1, column));
}

// Takes text for an editable cell without a check box, or a state for a cell with one. Anything
// else answers false and sends no signal.
bool CellsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return false;
    Cell* c = writable_cell(index.row(), index.column());
    if (role == Qt::EditRole && c->editable && !c->check) {
        c->text = value.toString();
    } else if (role == Qt::CheckStateRole && c->check) {
        c->check = Qt::CheckState(value.toInt());
    } else {
        return false;
    }
    Q_EMIT dataChanged(index, index);
    Q_EMIT cell_edited(index.row(), index.column());
    return true;
}

Qt::ItemFlags CellsModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return Qt::NoItemFlags;
    // A row not yet made is one no view has shown: it holds neither editable nor check cells that
    // anyone could reach, and making it here would cost what a view never asked for.
    const std::optional<CellRow>& made = m_made[size_t(index.row())];
    if (!made) return RecordsModel::flags(index);
    if (index.column() >= made->cells.size()) return RecordsModel::flags(index);
    const Cell& c = made->cells.at(index.column());
    // A check cell can be ticked but not selected or edited as text, even if it is marked
    // editable.
    if (c.check) return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (c.editable) f |= Qt::ItemIsEditable;
    return f;
}

} // namespace uikit
