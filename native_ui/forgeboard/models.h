#pragma once
// The upgrade tab's lists as models: the bag of the open session, the session sidebar and the
// two history tables of the single page. Views ask only for what they show.
#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <optional>

namespace forgeboard {

// One painted cell: text, colour ("#rrggbb", empty for the view's own), font, alignment, tip.
struct Cell {
    QString text;
    QString color;
    bool bold = false;
    std::optional<Qt::Alignment> align;
    QString tip;
    QIcon icon;
};

// A table of painted cells; subclasses say what each cell holds.
class CellModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CellModel(QStringList headers, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    virtual int row_count() const = 0;
    virtual const Cell& cell(int row, int column) const = 0;

private:
    QStringList m_headers;
};

// The in-place values of one drawn bag row, keyed by the bag item's id: what its editors hold,
// whether or not a widget shows them at the moment (widgets exist only for rows on screen).
struct BagRow {
    qint64 iid = 0;
    QVariantMap item;      // the item as drawn
    QString status;        // "pending" when the item has none
    Cell cells[8];         // what is painted where no editor covers the cell
    bool has_cost = false; // the cost editor: rows of an active session
    bool has_passed =
        false;         // level, sale, character and disposition editors: passed items of an active session
    QString cost_text; // amounts in "M" as typed
    QString sell_text;
    QString level_text;
    QString char_data;
    QString disp_data;
};

class BagModel : public CellModel {
    Q_OBJECT
public:
    explicit BagModel(QObject* parent = nullptr);
    void reset_rows(QList<BagRow> rows);
    const QList<BagRow>& rows() const { return m_rows; }
    BagRow* row_of(qint64 iid);
    const BagRow* row_of(qint64 iid) const;
    int index_of(qint64 iid) const;
    QList<qint64> ids() const; // in table order
    // The painted metric and item cells are changed in place; views are told once.
    Cell& metric_cell(int row) { return m_rows[row].cells[6]; }
    Cell& cell_at(int row, int column) { return m_rows[row].cells[column]; }
    void metrics_changed();
    void item_cell_changed(int row);

protected:
    int row_count() const override { return static_cast<int>(m_rows.size()); }
    const Cell& cell(int row, int column) const override { return m_rows.at(row).cells[column]; }

private:
    QList<BagRow> m_rows;
};

// One session of the sidebar: its id and its three lines, tool tip and combo text.
struct SessionRow {
    qint64 id = 0;
    bool active = false;
    Cell cell;
    QString combo_text;
};

class SessionListModel : public CellModel {
    Q_OBJECT
public:
    explicit SessionListModel(QObject* parent = nullptr);
    void reset_rows(QList<SessionRow> rows);
    const QList<SessionRow>& rows() const { return m_rows; }
    int index_of(qint64 id) const;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    int row_count() const override { return static_cast<int>(m_rows.size()); }
    const Cell& cell(int row, int) const override { return m_rows.at(row).cell; }

private:
    QList<SessionRow> m_rows;
};

// Records of a history table; a row's cells are made when a view first asks for them.
class HistoryModel : public CellModel {
    Q_OBJECT
public:
    using CellFn = std::function<Cell(const QVariantMap& rec, int column)>;
    HistoryModel(QStringList headers, QObject* parent = nullptr);
    void reset_records(QList<QVariantMap> records, CellFn fn);
    const QList<QVariantMap>& records() const { return m_records; }

protected:
    int row_count() const override { return static_cast<int>(m_records.size()); }
    const Cell& cell(int row, int column) const override;

private:
    QList<QVariantMap> m_records;
    CellFn m_fn;
    int m_columns;
    mutable QVector<std::optional<Cell>> m_cache;
};

} // namespace forgeboard
