#pragma once
// Lists of records that cost what is on screen: a table model over the records a tab selected and
// sorted, cells computed only when the view asks for them, and a view set up as every merchant
// list is (compact rows, whole-row selection, columns sized to their contents).
//
//   Cell                one shown cell: text, colour, weight, alignment, tool tip, icon
//   RecordsModel        rows of records; set_rows() updates only what changed between refreshes
//   CachedRecordsModel  the same, with one computed row (texts, colours) kept per shown record
//   CellsModel          a CachedRecordsModel whose rows of cells a function makes from the records
//   RecordDelegate      paints a cell as the style sheet paints a table widget's items, or the view's
//   RecordsView         a QTableView with the option of its cells at hand
//   setup_records_view  headers, stretching columns, fixed row height, selection, delegate
//   setup_records_list  the same for a list of one column without headers
//
// Beside them: row_actions.h (a row's buttons, painted or as real buttons for the rows on
// screen), row_widgets.h (any real widget in a column, only for the rows on screen),
// record_memo.h (what a list reads of each record, kept while the record does not change) and
// lazy_refresh.h (a page's refresh that waits while the page is out of sight).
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

// A button of a list row ("Sil", "Düzenle", ...), as the model describes it; row_actions.h shows it.
struct RowButton {
    QString key;     // what a click reports
    QString text;    // as a button shows it ('&&' for a literal '&')
    QString variant; // "gold", "profit", "cash", "danger" or none
    QString size;    // "sm", "xs" or none
    QString tooltip;
    bool operator==(const RowButton&) const = default;
};

// Role of an action column: a QList<RowButton>. A row answering nothing has no action cell; an
// empty list is an action cell without buttons (its background still shows, as an empty cell
// widget's would).
inline constexpr int ROW_BUTTONS_ROLE = Qt::UserRole + 0x5200;

// One shown cell; what is left empty answers nothing, so the view's own look shows.
struct Cell {
    QString text;
    QBrush color; // Qt::NoBrush: the view's own text colour
    bool bold = false;
    int align = 0; // 0: the item's default
    QString tooltip;
    QIcon icon;
    QVariant value(int role) const;
};

// The brush of a "#rrggbb" colour; no brush for a text that is not a colour.
QBrush brush_of(const QString& color);

class RecordsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordsModel(const QStringList& headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // What one set_rows() did to the view.
    struct Update {
        enum Kind { Unchanged, Patched, Reset };
        Kind kind = Unchanged;
        int inserted = 0;
        int removed = 0;
        int changed = 0;
    };

    // Replaces the rows with `rows`, in that order. Rows are matched by their key (the record's
    // id): when the new list keeps the old rows in their order but for a run added or taken out
    // (a sale booked, a record deleted), only that run is inserted or removed and the rows whose
    // record differs are reported changed, so the view keeps its scroll position and selection;
    // any other change resets the model.
    Update set_rows(QList<QVariantMap> rows);
    // The same, with the rows' keys already read (one per row, in order) by a caller that walked
    // the records anyway: a list of ten thousand records costs one walk instead of two.
    using Keys = std::vector<std::optional<qint64>>;
    Update set_rows(QList<QVariantMap> rows, Keys keys);
    // Replaces the rows with `rows` in one reset: the view starts over at the top, without a
    // selection.
    void reset_rows(QList<QVariantMap> rows);
    // One edit of patch_rows(): the row taken out (no record), the record put into the row, or
    // (insert) the record added before the row; its row counted after the edits before it.
    struct Edit {
        int row = 0;
        std::optional<QVariantMap> record;
        std::optional<qint64> key;
        bool insert = false;
    };
    // A few rows changed in place, for a caller that knows which records changed: only those rows
    // are touched, the others keep their place, the scroll position and the selection.
    void patch_rows(const std::vector<Edit>& edits);
    const Keys& keys() const { return m_keys; }
    // The key of a record by its id, as row_key() reads it by default.
    static std::optional<qint64> id_key(const QVariantMap& record);
    // Something every cell shows besides its record changed (theme, display unit): every cell is
    // computed again when next shown.
    void invalidate_all();

    const QVariantMap& record(int row) const { return m_rows.at(row); }
    const QList<QVariantMap>& records() const { return m_rows; }

    // The largest run (added plus removed rows) that set_rows() patches instead of resetting.
    static constexpr int MAX_PATCHED_RUN = 1024;

protected:
    // The cell's value for the role; 0 <= row < rowCount().
    virtual QVariant cell(int row, int column, int role) const = 0;
    // Identity of a record across refreshes; rows without one are never matched.
    virtual std::optional<qint64> row_key(const QVariantMap& record) const;
    // Hooks for what a subclass keeps per row, called as the rows change.
    virtual void rows_reset() {}
    virtual void rows_inserted(int first, int count) {
        Q_UNUSED(first)
        Q_UNUSED(count)
    }
    virtual void rows_removed(int first, int count) {
        Q_UNUSED(first)
        Q_UNUSED(count)
    }
    virtual void row_changed(int row) { Q_UNUSED(row) }

private:
    QStringList m_headers;
    QList<QVariantMap> m_rows;
    Keys m_keys; // row_key() of each row
};

// A RecordsModel whose cells come from one computed `Row` per record, made the first time one of
// its cells is shown and kept until the record or invalidate_all() changes it.
template <typename Row> class CachedRecordsModel : public RecordsModel {
public:
    using RecordsModel::RecordsModel;

protected:
    virtual Row make_row(const QVariantMap& record) const = 0;
    virtual QVariant row_cell(const Row& row, int column, int role) const = 0;

    const Row& row_view(int row) const {
        std::unique_ptr<Row>& slot = m_cache[static_cast<size_t>(row)];
        if (!slot) slot = std::make_unique<Row>(make_row(record(row)));
        return *slot;
    }

    QVariant cell(int row, int column, int role) const final { return row_cell(row_view(row), column, role); }

    void rows_reset() override {
        m_cache.clear();
        m_cache.resize(static_cast<size_t>(rowCount()));
    }
    void rows_inserted(int first, int count) override {
        std::vector<std::unique_ptr<Row>> fresh(static_cast<size_t>(count));
        m_cache.insert(m_cache.begin() + first, std::make_move_iterator(fresh.begin()),
                       std::make_move_iterator(fresh.end()));
    }
    void rows_removed(int first, int count) override {
        m_cache.erase(m_cache.begin() + first, m_cache.begin() + first + count);
    }
    void row_changed(int row) override { m_cache[static_cast<size_t>(row)].reset(); }

private:
    mutable std::vector<std::unique_ptr<Row>> m_cache;
};

// The cells of a CellsModel row, and the buttons of its action column.
struct CellRow {
    QList<Cell> cells; // by column; the action column's is not shown
    QList<RowButton> buttons;
    bool has_buttons = false; // false: the row has no action cell
};

// Rows of records whose cells a function makes, the first time a row is shown: for lists whose
// rows a tab computes in one place. Qt::UserRole of any cell answers the row's key (its id).
class CellsModel : public CachedRecordsModel<CellRow> {
    Q_OBJECT
public:
    using MakeRow = std::function<CellRow(const QVariantMap& record)>;
    // `action_column` holds the row buttons (-1: none).
    CellsModel(const QStringList& headers, int action_column = -1, QObject* parent = nullptr);

    // The rows and how their cells are made, in one reset; every row is made anew when shown.
    void reset_rows(QList<QVariantMap> rows, MakeRow make);
    void clear() { reset_rows({}, MakeRow()); }
    int action_column() const { return m_action_column; }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    CellRow make_row(const QVariantMap& record) const override;
    QVariant row_cell(const CellRow& row, int column, int role) const override;

private:
    int m_action_column;
    MakeRow m_make;
};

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
// hand for row widgets.
class RecordsView : public QTableView {
    Q_OBJECT
public:
    explicit RecordsView(QWidget* parent = nullptr);
    QStyleOptionViewItem cell_option(const QModelIndex& index) const;
    int rowCount() const { return model() ? model()->rowCount() : 0; }
    int columnCount() const { return model() ? model()->columnCount() : 0; }
};

// Column widths that follow the fonts and style: every column but `fill` is as wide as `widths()`
// answers (asked again at each fit; a column the user widened keeps its width) and, room allowing,
// as its header text. `fill` takes what the viewport has left, never less than `fill_min` nor what
// `widths()` answers for it. When room lacks, header texts give way first (elided, the tool tip
// naming them), then the table scrolls. Kept up on resizes and font or style changes.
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

Q_DECLARE_METATYPE(widgets::RowButton)
