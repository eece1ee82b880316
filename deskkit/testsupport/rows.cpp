/*
 * Turns a row and column of a view into what can be read or clicked there. Cell readers ask the
 * model for one role through index_of, so they need no scrolling or painting. Button and row
 * widget lookups first find the helper object that serves the column, scroll the row into view,
 * and then ask that helper what it shows. A RowAction keeps a copy of what was shown at that
 * moment, so fetch it again after scrolling or changing the model.
 */
#include "testsupport/rows.h"

#include "widgets/row_widgets.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace testsupport {

namespace {

// A null view or model gives an invalid index, whose data() is an empty QVariant; the cell readers
// then answer "", 0, false or a null icon.
QModelIndex index_of(const QAbstractItemView* view, int row, int column) {
    return view && view->model() ? view->model()->index(row, column) : QModelIndex();
}

void scroll_to(QTableView* view, int row, int column) {
    const QModelIndex index = index_of(view, row, column);
    if (!index.isValid()) return;
    view->scrollTo(index);
    // Runs the events that scrolling has queued, so that buttons and widgets are looked up for the
    // new position.
    QCoreApplication::processEvents();
}

} // namespace

RowAction::RowAction(QTableView* view, const widgets::ShownRowButton& shown)
    : m_view(view), m_button(shown.button), m_rect(shown.rect), m_widget(shown.widget) {}

// A real button answers for itself. For a painted one only the two known names are mapped, and an
// empty text becomes an invalid QVariant, like a property that was not set.
QVariant RowAction::property(const char* name) const {
    if (m_widget) return m_widget->property(name);
    const QByteArray n(name);
    if (n == "variant") return m_button.variant.isEmpty() ? QVariant() : QVariant(m_button.variant);
    if (n == "size") return m_button.size.isEmpty() ? QVariant() : QVariant(m_button.size);
    return {};
}

void RowAction::click() const {
    if (m_widget) {
        QTest::mouseClick(m_widget, Qt::LeftButton);
        return;
    }
    // The rectangle is in viewport coordinates, so the click must go to the viewport and not to
    // the view.
    if (m_view) QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, m_rect.center());
}

QList<RowAction> row_actions(QTableView* view, int row, int column) {
    QList<RowAction> out;
    if (!view) return out;
    for (widgets::RowActions* actions :
         view->findChildren<widgets::RowActions*>(Qt::FindDirectChildrenOnly)) {
        if (actions->column() != column) continue;
        scroll_to(view, row, column);
        for (const widgets::ShownRowButton& b : actions->shown_buttons(row))
            out.append(RowAction(view, b));
        break;
    }
    return out;
}

QStringList texts_of(const QList<RowAction>& actions) {
    QStringList out;
    for (const RowAction& a : actions)
        out << a.text();
    return out;
}

QWidget* row_widget(QTableView* view, int row, int column) {
    if (!view) return nullptr;
    for (widgets::OnScreenRowWidgets* pool : view->findChildren<widgets::OnScreenRowWidgets*>()) {
        // The search covers nested children too, so a pool that belongs to another view inside
        // this one is passed over.
        if (pool->column() != column || pool->view() != view) continue;
        scroll_to(view, row, column);
        return pool->widget_for_row(row);
    }
    return nullptr;
}

QString cell_text(const QAbstractItemView* view, int row, int column) {
    return index_of(view, row, column).data(Qt::DisplayRole).toString();
}

QString cell_tooltip(const QAbstractItemView* view, int row, int column) {
    return index_of(view, row, column).data(Qt::ToolTipRole).toString();
}

QString cell_color(const QAbstractItemView* view, int row, int column) {
    const QVariant v = index_of(view, row, column).data(Qt::ForegroundRole);
    // Tells a cell without a colour of its own from one that is painted black.
    if (!v.isValid()) return QString();
    return v.value<QBrush>().color().name();
}

bool cell_bold(const QAbstractItemView* view, int row, int column) {
    const QVariant v = index_of(view, row, column).data(Qt::FontRole);
    return v.isValid() && v.value<QFont>().bold();
}

int cell_alignment(const QAbstractItemView* view, int row, int column) {
    return index_of(view, row, column).data(Qt::TextAlignmentRole).toInt();
}

QIcon cell_icon(const QAbstractItemView* view, int row, int column) {
    return index_of(view, row, column).data(Qt::DecorationRole).value<QIcon>();
}

QString header_text(const QAbstractItemView* view, int column) {
    return view && view->model() ? view->model()->headerData(column, Qt::Horizontal).toString() : QString();
}

} // namespace testsupport
