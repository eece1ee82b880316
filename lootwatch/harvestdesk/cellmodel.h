#pragma once
// The farm window's tables: a model of plain cells (text, colour, font, alignment, user data, an
// optional check box) shown by a QTableView, which asks only for the rows on screen. A refresh
// replaces the rows in one reset; a cell that the user edits or checks is reported through
// cell_edited, while the program's own writes never are.
#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QTableView;

namespace harvestdesk {

struct Cell {
    QString text;
    QVariant user;               // Qt::UserRole
    std::optional<QColor> color; // text colour
    std::optional<QFont> font;
    Qt::Alignment align; // empty: the view's default
    bool editable = false;
    std::optional<Qt::CheckState> check; // a check cell: checkable and enabled, nothing else
    QString tooltip;
};

class CellModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CellModel(int columns, QObject* parent = nullptr);

    void set_headers(const QStringList& headers); // also sets the column count (resets)
    void set_columns(int columns);                // resets; headers beyond are empty
    // Replaces every row; rows shorter than the column count are padded with empty cells.
    void reset_rows(QList<QList<Cell>> rows);
    void clear_rows();
    void set_cell(int row, int column, const Cell& cell); // a program write: no cell_edited
    // Rows 0.. of one column at once, with a single change report (a view then measures once).
    void set_column(int column, const QList<Cell>& cells);

    const Cell* cell(int row, int column) const;
    QString text(int row, int column) const; // empty for a missing cell
    int rows() const { return int(m_rows.size()); }
    int columns() const { return m_columns; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void cell_edited(int row, int column);

private:
    int m_columns;
    QStringList m_headers;
    QList<QList<Cell>> m_rows;
};

// A header whose titles, given a section narrower than they are, are cut with "…" (the whole title
// as the tooltip) instead of being clipped at both ends. Sections sized to their contents still
// measure the whole title.
class FitHeader : public QHeaderView {
public:
    explicit FitHeader(Qt::Orientation orientation, QWidget* parent = nullptr);
    QString shown_text(int logical_index) const; // the title as painted at the section's size
    // The model's own header tooltip, else the whole title while it is cut, else none.
    QString tooltip_text(int logical_index) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const override;
    bool viewportEvent(QEvent* event) override;

private:
    QString fitted(const QString& title, const QRect& section, int logical_index) const;
    mutable QRect m_painting; // the section being painted
};

// "Segoe UI" at 9 points, bold or normal.
QFont cell_font(bool bold);

// A view over `model` with a FitHeader on top: rows selected whole; editing as `editable` says.
QTableView* make_table_view(CellModel* model, const QString& object_name, bool editable, QWidget* parent);

} // namespace harvestdesk
