#include "forgeboard/models.h"

#include <QBrush>
#include <QColor>
#include <QFont>

namespace forgeboard {

CellModel::CellModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers)) {}

int CellModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : row_count();
}

int CellModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

Qt::ItemFlags CellModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant CellModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= row_count() || index.column() >= m_headers.size())
        return QVariant();
    const Cell& c = cell(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
        return c.text;
    case Qt::ToolTipRole:
        return c.tip.isEmpty() ? QVariant() : QVariant(c.tip);
    case Qt::ForegroundRole: {
        if (c.color.isEmpty()) return QVariant();
        const QColor col = QColor::fromString(c.color);
        return col.isValid() ? QVariant(QBrush(col)) : QVariant();
    }
    case Qt::FontRole: {
        if (!c.bold) return QVariant();
        QFont f;
        f.setBold(true);
        return f;
    }
    case Qt::TextAlignmentRole:
        return c.align ? QVariant(static_cast<int>(c.align->toInt())) : QVariant();
    case Qt::DecorationRole:
        return c.icon.isNull() ? QVariant() : QVariant(c.icon);
    default:
        return QVariant();
    }
}

QVariant CellModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers.at(section);
    return QVariant();
}

// ---------------------------------------------------------------- bag

BagModel::BagModel(QObject* parent)
    : CellModel({QStringLiteral("#"), QStringLiteral("İTEM"), QStringLiteral("MALİYET (M)"),
                 QStringLiteral("ANVİL SONUCU"), QStringLiteral("HEDEF + / SATIŞ (M)"),
                 QStringLiteral("PAZAR ÇARI & İŞLEM"), QStringLiteral("YÜKLENEN MALİYET / KÂR"),
                 QStringLiteral("İŞLEM")},
                parent) {}

void BagModel::reset_rows(QList<BagRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int BagModel::index_of(qint64 iid) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).iid == iid) return i;
    return -1;
}

BagRow* BagModel::row_of(qint64 iid) {
    const int i = index_of(iid);
    return i < 0 ? nullptr : &m_rows[i];
}

const BagRow* BagModel::row_of(qint64 iid) const {
    const int i = index_of(iid);
    return i < 0 ? nullptr : &m_rows.at(i);
}

QList<qint64> BagModel::ids() const {
    QList<qint64> out;
    out.reserve(m_rows.size());
    for (const BagRow& r : m_rows)
        out.append(r.iid);
    return out;
}

void BagModel::metrics_changed() {
    if (m_rows.isEmpty()) return;
    Q_EMIT dataChanged(index(0, 6), index(static_cast<int>(m_rows.size()) - 1, 6));
}

void BagModel::item_cell_changed(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    Q_EMIT dataChanged(index(row, 1), index(row, 1));
}

// ---------------------------------------------------------------- sessions

SessionListModel::SessionListModel(QObject* parent) : CellModel({QString()}, parent) {}

void SessionListModel::reset_rows(QList<SessionRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int SessionListModel::index_of(qint64 id) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == id) return i;
    return -1;
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::UserRole) {
        if (!index.isValid() || index.row() >= m_rows.size()) return QVariant();
        return m_rows.at(index.row()).id;
    }
    return CellModel::data(index, role);
}

// ---------------------------------------------------------------- history

HistoryModel::HistoryModel(QStringList headers, QObject* parent)
    : CellModel(headers, parent), m_columns(static_cast<int>(headers.size())) {}

void HistoryModel::reset_records(QList<QVariantMap> records, CellFn fn) {
    beginResetModel();
    m_records = std::move(records);
    m_fn = std::move(fn);
    m_cache.clear();
    m_cache.resize(m_records.size() * m_columns);
    endResetModel();
}

const Cell& HistoryModel::cell(int row, int column) const {
    std::optional<Cell>& slot = m_cache[row * m_columns + column];
    if (!slot) slot = m_fn ? m_fn(m_records.at(row), column) : Cell();
    return *slot;
}

} // namespace forgeboard
