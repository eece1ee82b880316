#pragma once
// Reaching the rows of a model/view list as a user does: the row scrolled into view, its cells
// read as shown, its buttons clicked with the mouse (real buttons, or where the delegate paints
// them), its row widget taken from the column that shows one.
#include "widgets/row_actions.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariant>

class QAbstractItemView;
class QTableView;
class QWidget;

namespace testsupport {

// One button of a row as the user sees it.
class RowAction {
public:
    RowAction(QTableView* view, const widgets::ShownRowButton& shown);

    QString key() const { return m_button.key; }
    QString text() const { return m_button.text; }
    QString toolTip() const { return m_button.tooltip; }
    // "variant" and "size" as the button carries them.
    QVariant property(const char* name) const;
    QPushButton* widget() const { return m_widget; } // null for a painted button
    QRect rect() const { return m_rect; }            // in the view's viewport

    // A left click with the mouse, as the user gives it.
    void click() const;

private:
    QPointer<QTableView> m_view;
    uikit::RowButton m_button;
    QRect m_rect;
    QPointer<QPushButton> m_widget;
};

// The buttons of the row in the action column, left to right, after scrolling the row into view;
// empty when the row has none (or the column has no row actions).
QList<RowAction> row_actions(QTableView* view, int row, int column);
QStringList texts_of(const QList<RowAction>& actions);

// The widget of the row in a column that shows real row widgets, after scrolling the row into
// view; nullptr when that row shows none.
QWidget* row_widget(QTableView* view, int row, int column);

// A cell as the view shows it.
QString cell_text(const QAbstractItemView* view, int row, int column);
QString cell_tooltip(const QAbstractItemView* view, int row, int column);
QString cell_color(const QAbstractItemView* view, int row, int column); // "#rrggbb", "" when the default
bool cell_bold(const QAbstractItemView* view, int row, int column);
int cell_alignment(const QAbstractItemView* view, int row, int column); // 0 when the default
QIcon cell_icon(const QAbstractItemView* view, int row, int column);
QString header_text(const QAbstractItemView* view, int column);

} // namespace testsupport
