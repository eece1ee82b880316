#pragma once
// Table models that cost what is on screen, for the lists of both windows: rows of records whose
// cells are computed only when a view asks for them, or rows of cells a caller made whole.
//
//   Cell                one shown cell: text, colour, weight or font, alignment, tool tip, icon,
//                       user data, and whether the user may edit or check it
//   RowButton           a button of a row's action column, as the model describes it
//   RecordsModel        rows of records as the state holds them (a QVariantMap or a compact record,
//                       read in place); set_rows() updates only what changed between refreshes
//   CachedRecordsModel  the same, with one computed row (texts, colours) kept per shown record
//   CellsModel          rows of cells: made from the records by a function when first shown, or
//                       given whole; edits and check marks reported as cell_edited
//
// The views that show them (delegate, headers, row buttons) are each window's own.
#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "core/records.h"

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace uikit {

// A button of a list row ("Sil", "Düzenle", ...).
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

QVariant row_buttons_value(const QList<RowButton>& buttons);

// One shown cell; what is left empty answers nothing, so the view's own look shows.
struct Cell {
    QString text;
    QBrush color{}; // Qt::NoBrush: the view's own text colour
    bool bold = false;
    int align = 0; // 0: the item's default
    QString tooltip{};
    QIcon icon{};
    std::optional<QFont> font{};           // the whole font; wins over `bold`
    QVariant user{};                       // Qt::UserRole; none: the row's key
    bool editable = false;                 // the user may type into it (Qt::EditRole)
    std::optional<Qt::CheckState> check{}; // a check cell: checkable and enabled, no text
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

    // New headers, and with them the column count; the model is reset, its rows kept.
    void set_headers(const QStringList& headers);
    const QStringList& headers() const { return m_headers; }

    // What one set_rows() did to the view.
    struct Update {
        enum Kind { Unchanged, Patched, Reset };
        Kind kind = Unchanged;
        int inserted = 0;
        int removed = 0;
        int changed = 0;
    };

    // Replaces the rows with `rows` (records, each a QVariantMap or a compact record, shared with
    // the caller's list rather than copied), in that order. Rows are matched by their key (the record's
    // id): when the new list keeps the old rows in their order but for a run added or taken out
    // (a sale booked, a record deleted), only that run is inserted or removed and the rows whose
    // record differs are reported changed, so the view keeps its scroll position and selection;
    // any other change resets the model.
    Update set_rows(QVariantList rows);
    // The same, with the rows' keys already read (one per row, in order) by a caller that walked
    // the records anyway: a list of ten thousand records costs one walk instead of two.
    using Keys = std::vector<std::optional<qint64>>;
    Update set_rows(QVariantList rows, Keys keys);
    // Replaces the rows with `rows` in one reset: the view starts over at the top, without a
    // selection.
    void reset_rows(QVariantList rows);
    // One edit of patch_rows(): the row taken out (no record), the record put into the row, or
    // (insert) the record added before the row; its row counted after the edits before it.
    struct Edit {
        int row = 0;
        std::optional<QVariant> record;
        std::optional<qint64> key;
        bool insert = false;
    };
    // A few rows changed in place, for a caller that knows which records changed: only those rows
    // are touched, the others keep their place, the scroll position and the selection.
    void patch_rows(const std::vector<Edit>& edits);
    const Keys& keys() const { return m_keys; }
    // The key of a record by its id, as row_key() reads it by default.
    static std::optional<qint64> id_key(core::RecordRef record);
    // Something every cell shows besides its record changed (theme, display unit): every cell is
    // computed again when next shown.
    void invalidate_all();

    // The row's record as held (read it through core::RecordRef); record_map() makes a map of it,
    // for a caller that hands it on (an edit dialog).
    const QVariant& record(int row) const { return m_rows.at(row); }
    QVariantMap record_map(int row) const { return core::RecordRef(m_rows.at(row)).to_map(); }
    const QVariantList& records() const { return m_rows; }

    // The largest run (added plus removed rows) that set_rows() patches instead of resetting.
    static constexpr int MAX_PATCHED_RUN = 1024;

protected:
    // The cell's value for the role; 0 <= row < rowCount().
    virtual QVariant cell(int row, int column, int role) const = 0;
    // Identity of a record across refreshes; rows without one are never matched.
    virtual std::optional<qint64> row_key(core::RecordRef record) const;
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
    QVariantList m_rows;
    Keys m_keys; // row_key() of each row
};

// A RecordsModel whose cells come from one computed `Row` per record, made the first time one of
// its cells is shown and kept until the record or invalidate_all() changes it.
template <typename Row> class CachedRecordsModel : public RecordsModel {
public:
    using RecordsModel::RecordsModel;

protected:
    virtual Row make_row(core::RecordRef record) const = 0;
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

// Rows of cells, in one of two ways. Made from records: a function makes a row's cells the first
// time the row is shown, for lists whose rows a tab computes in one place (Qt::UserRole of a cell
// without user data answers the row's key, its id). Given whole: the caller made every cell, for
// small tables that show computed figures; such rows change only through reset_cells(), the
// program's writes (set_cell, set_column) and the user's edits.
class CellsModel : public RecordsModel {
    Q_OBJECT
public:
    using MakeRow = std::function<CellRow(core::RecordRef record)>;
    // `action_column` holds the row buttons (-1: none).
    explicit CellsModel(const QStringList& headers, int action_column = -1, QObject* parent = nullptr);

    // The rows and how their cells are made, in one reset; every row is made anew when shown.
    void reset_rows(QVariantList rows, MakeRow make);
    // Rows given whole, in one reset.
    void reset_cells(QList<QList<Cell>> rows);
    void clear() { reset_rows({}, MakeRow()); }
    int action_column() const { return m_action_column; }

    // A program write, reported to the views but not as cell_edited.
    void set_cell(int row, int column, const Cell& cell);
    // Rows 0.. of one column at once, with a single change report (a view then measures once).
    void set_column(int column, const QList<Cell>& cells);
    // The cell as shown (its row made if it was not yet); null outside the rows and columns.
    const Cell* cell_at(int row, int column) const;
    QString text(int row, int column) const; // empty for a missing cell

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // The user edited or checked the cell.
    void cell_edited(int row, int column);

protected:
    QVariant cell(int row, int column, int role) const override;
    void rows_reset() override;
    void rows_inserted(int first, int count) override;
    void rows_removed(int first, int count) override;
    void row_changed(int row) override;

private:
    CellRow& row_made(int row) const;
    Cell* writable_cell(int row, int column);

    int m_action_column;
    MakeRow m_make;
    bool m_given = false;                        // the rows were given whole
    std::optional<QList<QList<Cell>>> m_pending; // rows of a reset_cells() under way
    mutable std::vector<std::optional<CellRow>> m_made;
};

} // namespace uikit

Q_DECLARE_METATYPE(uikit::RowButton)
