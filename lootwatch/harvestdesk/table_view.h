#pragma once
// The farm window's tables: uikit's cell model (rows of cells given whole; a refresh replaces them
// in one reset, a cell the user edits or checks is reported through cell_edited, the program's own
// writes never are) shown by a QTableView, which asks only for the rows on screen.
#include "uikit/records_model.h"

#include <QFont>
#include <QHeaderView>
#include <QString>

class QTableView;

namespace harvestdesk {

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

using uikit::Cell;

// "Segoe UI" at 9 points, bold or normal.
QFont cell_font(bool bold);

// A view over `model` with a FitHeader on top: rows selected whole; editing as `editable` says.
QTableView* make_table_view(uikit::CellsModel* model, const QString& object_name, bool editable,
                            QWidget* parent);

} // namespace harvestdesk
