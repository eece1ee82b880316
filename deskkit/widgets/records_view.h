#pragma once
// Lists of records that cost what is on screen: a table model over the records a tab selected and
// sorted, cells computed only when the view asks for them, and a view set up as every merchant
// list is (compact rows, whole-row selection, columns sized to their contents).
//
//   Cell, RecordsModel, CachedRecordsModel, CellsModel   the models, from uikit/records_model.h
//   RecordDelegate      paints a cell as the style sheet paints a table widget's items, or the view's
//   RecordsView         a QTableView with the option of its cells at hand
//   setup_records_view  headers, stretching columns, fixed row height, selection, delegate
//   setup_records_list  the same for a list of one column without headers
//
// Beside them: row_actions.h (a row's buttons, painted or as real buttons for the rows on
// screen), row_widgets.h (any real widget in a column, only for the rows on screen),
// record_memo.h (what a list reads of each record, kept while the record does not change) and
// lazy_refresh.h (a page's refresh that waits while the page is out of sight).
#include "uikit/records_model.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVariantMap>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class QTableWidget;

namespace widgets {

// Paints and measures a cell as the application's style sheet paints the items of a table widget
// (their padding included), so a model/view list looks as the item tables of the other pages; or,
// with Look::View, as the view itself paints its items.
class RecordDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Look { ItemTable, View };
    explicit RecordDelegate(QObject* parent = nullptr, Look look = Look::ItemTable);
    ~RecordDelegate() override;

    Look look_kind() const { return m_look_kind; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a widget placed in the cell goes: the whole width of the cell, the item's height (the
    // whole cell for Look::View).
    QRect widget_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The widget the style is asked about: a hidden table widget under the application's sheet,
    // or (Look::View) the view the option names.
    const QWidget* look(const QStyleOptionViewItem& option) const;

private:
    Look m_look_kind;
    mutable QPointer<QTableWidget> m_look;
    // Measures by what they depend on: sizing columns to their contents measures a sample of rows
    // at every change, and a text with a colour emoji costs a decoded glyph picture per measure.
    mutable QHash<QFont, QHash<QString, QSize>> m_sizes;
    mutable QString m_sheet_seen;
};

// A view held by a helper that lives as its child: null once the view is being destroyed (its
// children go, and their filters still see events, while it is only a QWidget any more).
class ViewRef {
public:
    ViewRef(QTableView* view = nullptr) : m_obj(view) {}
    QTableView* get() const { return qobject_cast<QTableView*>(m_obj.data()); }
    operator QTableView*() const { return get(); }
    QTableView* operator->() const { return get(); }

private:
    QPointer<QObject> m_obj;
};

// A header that cuts a text wider than its section itself, with its own font, ending it in "…" as
// its elide mode says: under a style sheet Qt draws such a text whole, centred and clipped at both
// ends. The style sheet gives the header the font of its sections.
class ElidingHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;
    static constexpr int HEADER_PADDING = 7; // the sections' side padding in the style sheet

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
};

// A table view over a RecordsModel (its header an ElidingHeader); the option of its cells is at
// hand for row widgets. Tab and Shift+Tab in a widget of a cell (an editor of row_widgets.h) go to
// the cell's next widget, else leave the cell as a click elsewhere does (an editor commits) and
// make the next (previous) cell current; with set_tab_enters_cells the focus then goes into that
// cell's first (last) widget, if it has one.
class RecordsView : public QTableView {
    Q_OBJECT
public:
    explicit RecordsView(QWidget* parent = nullptr);
    QStyleOptionViewItem cell_option(const QModelIndex& index) const;
    int rowCount() const { return model() ? model()->rowCount() : 0; }
    int columnCount() const { return model() ? model()->columnCount() : 0; }
    void set_tab_enters_cells(bool on) { m_tab_enters_cells = on; }
    // The width a column's cells need, from a sample of rows (the header's resize precision).
    int content_width(int column) const { return sizeHintForColumn(column); }

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The widget of the viewport that holds `w` (a cell's widget), or nullptr.
    QWidget* cell_widget_of(QWidget* w) const;
    // The widgets of a cell the keyboard stops at, left to right.
    static QList<QWidget*> tab_stops(QWidget* cell);
    void enter_cell(const QModelIndex& index, bool first);
    bool m_tab_enters_cells = false;
};

// Column widths that follow the fonts and style: every column but `fill` is as wide as `widths()`
// answers (asked again at each fit; a column the user widened keeps its width) and, room allowing,
// as its header text. `fill` takes what the viewport has left, never less than `fill_min` nor what
// `widths()` answers for it; made interactive before, it can be dragged wider. When room lacks,
// header texts give way first (elided, the tool tip naming them), then the table scrolls. Kept up
// on resizes, font or style changes and changes of the model's rows.
void fit_columns(QTableView* view, std::function<QList<int>()> widths, int fill, int fill_min);

// Compact table set-up for a view whose model is set: headers from the model, no vertical
// header, fixed row height, whole-row single selection, no editing, alternating rows, columns
// sized to their contents (from a sample of rows) except `stretch_cols`, and a RecordDelegate.
void setup_records_view(QTableView* view, const QList<int>& stretch_cols = {}, int row_height = 38,
                        RecordDelegate::Look look = RecordDelegate::Look::ItemTable);

// A list of one column: as setup_records_view, without headers or alternating rows, the column as
// wide as the view, scrolled by pixels.
void setup_records_list(QTableView* view, int row_height,
                        RecordDelegate::Look look = RecordDelegate::Look::View);

} // namespace widgets
