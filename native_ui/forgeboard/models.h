#pragma once
// The upgrade tab's lists as models over the shared list pieces: the bag of the open session
// (with what its in-place editors hold) and the session sidebar. The history tables of the single
// page are uikit::CellsModel. Views ask only for what they show.
#include "widgets/records_view.h"
#include "widgets/row_actions.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace forgeboard {

using Cell = uikit::Cell;

// The look of the tab's row buttons: margins 3 and 4, each button as wide as it needs plus an even
// share of the spare width, on the row's own background.
widgets::RowButtonsLook row_buttons_look();

// The in-place values of one drawn bag row, keyed by the bag item's id: what its editors hold,
// whether or not a widget shows them at the moment (widgets exist only for rows on screen).
struct BagRow {
    qint64 iid = 0;
    QVariantMap item;      // the item as drawn
    QString status;        // "pending" when the item has none
    Cell cells[8];         // what is painted where no editor covers the cell
    bool has_cost = false; // the cost editor, the status and action buttons: rows of an active session
    bool has_passed =
        false;         // level, sale, character and disposition editors: passed items of an active session
    QString cost_text; // amounts in "M" as typed
    QString sell_text;
    QString level_text;
    QString char_data;
    QString disp_data;
};

// The bag: eight columns; column 3 holds the status buttons ("passed", "burned", "pending",
// "skipped") and column 7 the actions ("edit", "copy", "delete") of the rows of an active session.
class BagModel : public uikit::RecordsModel {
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
    QVariant cell(int row, int column, int role) const override;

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

// The sidebar: one column; Qt::UserRole answers the session's id.
class SessionListModel : public uikit::RecordsModel {
    Q_OBJECT
public:
    explicit SessionListModel(QObject* parent = nullptr);
    void reset_rows(QList<SessionRow> rows);
    const QList<SessionRow>& rows() const { return m_rows; }
    int index_of(qint64 id) const;
    // Row `row` of the same session drawn anew; views are told.
    void replace_row(int row, SessionRow r);

protected:
    QVariant cell(int row, int column, int role) const override;

private:
    QList<SessionRow> m_rows;
};

} // namespace forgeboard
