#pragma once
// Lists of records that cost what is on screen: a table model over the records a tab selected and
// sorted, cells computed only when the view asks for them, and a view set up as every merchant
// list is (compact rows, whole-row selection, columns sized to their contents).
//
//   RecordsModel        rows of records; set_rows() updates only what changed between refreshes
//   CachedRecordsModel  the same, with one computed row (texts, colours) kept per shown record
//   RecordDelegate      paints a cell as the style sheet paints a table widget's items
//   RecordsView         a QTableView with the option of its cells at hand
//   setup_records_view  headers, stretching columns, fixed row height, selection, delegate
//
// Beside them: row_actions.h (a row's buttons, painted or as real buttons for the rows on
// screen), row_widgets.h (any real widget in a column, only for the rows on screen),
// record_memo.h (what a list reads of each record, kept while the record does not change) and
// lazy_refresh.h (a page's refresh that waits while the page is out of sight).
#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVariantMap>

#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class QTableWidget;

namespace widgets {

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

// Paints and measures a cell as the application's style sheet paints the items of a table widget
// (their padding included), so a model/view list looks as the item tables of the other pages.
class RecordDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RecordDelegate(QObject* parent = nullptr);
    ~RecordDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a widget placed in the cell goes: the whole width of the cell, the item's height.
    QRect widget_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The widget the style is asked about: a hidden table widget under the application's sheet.
    QWidget* look() const;

private:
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

// A table view over a RecordsModel; the option of its cells is at hand for row widgets.
class RecordsView : public QTableView {
    Q_OBJECT
public:
    explicit RecordsView(QWidget* parent = nullptr);
    QStyleOptionViewItem cell_option(const QModelIndex& index) const;
    int rowCount() const { return model() ? model()->rowCount() : 0; }
    int columnCount() const { return model() ? model()->columnCount() : 0; }
};

// Compact table set-up for a view whose model is set: headers from the model, no vertical
// header, fixed row height, whole-row single selection, no editing, alternating rows, columns
// sized to their contents (from a sample of rows) except `stretch_cols`, and a RecordDelegate.
void setup_records_view(QTableView* view, const QList<int>& stretch_cols = {}, int row_height = 38);

} // namespace widgets
