/*
 * Shows lists of records in table views while touching only the rows that changed. RecordsModel
 * keeps the records beside their keys; set_rows() compares a new list with the kept one and
 * reports a patch or a reset, calling the rows_* and row_changed hooks on the way so that what
 * subclasses hold per row stays in step. CellsModel makes its cells with a function handed over at
 * reset, and RecordDelegate paints and measures them. The functions at the end prepare a view;
 * they read its columns, so the model must be set before.
 */
#include "widgets/records_view.h"

#include "widgets/row_actions.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableWidget>

using namespace Qt::StringLiterals;

namespace widgets {

// ------------------------------------------------------------------ Cell

QVariant Cell::value(int role) const {
    // An attribute that was not set answers an invalid QVariant, which leaves the view's own
    // default in force.
    switch (role) {
    case Qt::DisplayRole:
        // Only a null text counts as unset; an empty but non-null one is passed on as an empty
        // string.
        return text.isNull() ? QVariant() : QVariant(text);
    case Qt::ForegroundRole:
        return color.style() == Qt::NoBrush ? QVariant() : QVariant(color);
    case Qt::FontRole: {
        if (!bold) return {};
        QFont f;
        f.setBold(true);
        return f;
    }
    case Qt::TextAlignmentRole:
        return align ? QVariant(align) : QVariant();
    case Qt::ToolTipRole:
        return tooltip.isEmpty() ? QVariant() : QVariant(tooltip);
    case Qt::DecorationRole:
        return icon.isNull() ? QVariant() : QVariant(icon);
    default:
        return {};
    }
}

// An empty or unreadable colour gives a brush without style, which Cell::value() treats as no
// colour.
QBrush brush_of(const QString& color) {
    if (color.isEmpty()) return QBrush();
    const QColor c = QColor::fromString(color);
    return c.isValid() ? QBrush(c) : QBrush();
}

// ------------------------------------------------------------------ RecordsModel

RecordsModel::RecordsModel(const QStringList& headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(headers) {}

// The table is flat: a valid parent is a cell, and cells have no children.
int RecordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RecordsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The tool tip names a header that a narrow column shows cut short.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) && section >= 0 &&
        section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant RecordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_headers.size()) return {};
    return cell(index.row(), index.column(), role);
}

Qt::ItemFlags RecordsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

std::optional<qint64> RecordsModel::row_key(const QVariantMap& record) const {
    return id_key(record);
}

// A text such as "12" converts to 12. A record with no id, or one that is not a number, has no
// key, and set_rows() can then match it only when both lists share its very data.
std::optional<qint64> RecordsModel::id_key(const QVariantMap& record) {
    const auto it = record.constFind(u"id"_s);
    if (it == record.constEnd()) return std::nullopt;
    bool ok = false;
    const qint64 id = it->toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

RecordsModel::Update RecordsModel::set_rows(QList<QVariantMap> rows) {
    Keys keys(static_cast<size_t>(rows.size()));
    for (qsizetype j = 0; j < rows.size(); ++j)
        keys[size_t(j)] = row_key(rows.at(j));
    return set_rows(std::move(rows), std::move(keys));
}

// Keeps the common head and tail and replaces the run between them. Ids 1 2 3 4 becoming 1 2 9 3 4
// give a head of 2, a tail of 2 and one row inserted at 2. A moved row counts as removed and
// inserted. `new_keys` must hold one key for each row, in the same order.
RecordsModel::Update RecordsModel::set_rows(QList<QVariantMap> rows, Keys new_keys) {
    Update up;
    const qsizetype n = m_rows.size();
    const qsizetype m = rows.size();
    Q_ASSERT(qsizetype(new_keys.size()) == m);
    if (n == 0 && m == 0) return up;
    const Keys& old_keys = m_keys;
    auto same = [&](qsizetype i, qsizetype j) {
        if (m_rows.at(i).isSharedWith(rows.at(j))) return true; // the very record
        const auto& a = old_keys[size_t(i)];
        const auto& b = new_keys[size_t(j)];
        return a && b && *a == *b;
    };
    qsizetype p = 0;
    while (p < n && p < m && same(p, p))
        ++p;
    qsizetype s = 0;
    // The limits stop the tail from reaching into the head, so repeated keys are not counted
    // twice: 5 5 becoming 5 gives a head of 1, no tail and one row removed.
    while (s < n - p && s < m - p && same(n - 1 - s, m - 1 - s))
        ++s;
    const qsizetype removed = n - p - s;
    const qsizetype inserted = m - p - s;

    // With no row in common, or too long a run, one reset replaces the single steps. The counts
    // then tell the whole old and new lists.
    if (p + s == 0 || removed + inserted > MAX_PATCHED_RUN) {
        beginResetModel();
        m_rows = std::move(rows);
        m_keys = std::move(new_keys);
        // The hooks run between Qt's begin and end calls, so whatever a subclass keeps per row is
        // in step before the view asks for data again.
        rows_reset();
        endResetModel();
        up.kind = Update::Reset;
        up.inserted = static_cast<int>(m);
        up.removed = static_cast<int>(n);
        return up;
    }

    // Removal goes first; after it row `p` is exactly where the new run belongs. Qt's last row is
    // inclusive, hence the -1.
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), int(p), int(p + removed - 1));
        m_rows.remove(p, removed);
        m_keys.erase(m_keys.begin() + p, m_keys.begin() + p + removed);
        rows_removed(int(p), int(removed));
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows(QModelIndex(), int(p), int(p + inserted - 1));
        // Opens the whole gap in one go, so the tail is moved once and not for each row.
        m_rows.insert(p, inserted, QVariantMap());
        for (qsizetype j = 0; j < inserted; ++j)
            m_rows[p + j] = rows.at(p + j);
        m_keys.insert(m_keys.begin() + p, new_keys.begin() + p, new_keys.begin() + p + inserted);
        rows_inserted(int(p), int(inserted));
        endInsertRows();
    }
    up.removed = int(removed);
    up.inserted = int(inserted);

    // The rows kept on both sides of the run: report those whose record differs.
    int run_first = -1;
    // Joins neighbouring changed rows in one signal: rows 3, 4 and 5 changed and 6 equal give a
    // single dataChanged for 3 to 5. A run_first of -1 means no run is open.
    auto flush = [&](int last) {
        if (run_first < 0) return;
        Q_EMIT dataChanged(index(run_first, 0), index(last, columnCount() - 1));
        run_first = -1;
    };
    // After the removal and insertion both lists have `m` rows, so the same index means the same
    // row in each.
    for (qsizetype i = 0; i < m; ++i) {
        if (i >= p && i < p + inserted) {
            flush(int(i) - 1);
            continue;
        }
        QVariantMap& mine = m_rows[i];
        const QVariantMap& theirs = rows.at(i);
        // The sharing test is quick and spares comparing field by field. Taking the newer copy of
        // an equal record lets the next refresh pass this test at once.
        if (mine.isSharedWith(theirs) || mine == theirs) {
            mine = theirs; // share the newer state's data
            flush(int(i) - 1);
            continue;
        }
        mine = theirs;
        m_keys[size_t(i)] = new_keys[size_t(i)];
        row_changed(int(i));
        ++up.changed;
        if (run_first < 0) run_first = int(i);
    }
    flush(int(m) - 1);
    up.kind = up.inserted || up.removed || up.changed ? Update::Patched : Update::Unchanged;
    return up;
}

// Compares nothing, so every row is made anew even when its record is equal; CellsModel needs that
// when the function making its rows changes.
void RecordsModel::reset_rows(QList<QVariantMap> rows) {
    Keys keys(static_cast<size_t>(rows.size()));
    for (qsizetype j = 0; j < rows.size(); ++j)
        keys[size_t(j)] = row_key(rows.at(j));
    beginResetModel();
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    rows_reset();
    endResetModel();
}

// Applies the edits one after another, so each row number counts in the list as the earlier edits
// left it: to drop rows 2 and 5, give 5 then 2, or 2 then 4. An edit without a record removes;
// with one it inserts or replaces.
void RecordsModel::patch_rows(const std::vector<Edit>& edits) {
    for (const Edit& e : edits) {
        if (!e.record) {
            beginRemoveRows(QModelIndex(), e.row, e.row);
            m_rows.removeAt(e.row);
            m_keys.erase(m_keys.begin() + e.row);
            rows_removed(e.row, 1);
            endRemoveRows();
        } else if (e.insert) {
            beginInsertRows(QModelIndex(), e.row, e.row);
            m_rows.insert(e.row, *e.record);
            m_keys.insert(m_keys.begin() + e.row, e.key);
            rows_inserted(e.row, 1);
            endInsertRows();
        } else {
            m_rows[e.row] = *e.record;
            m_keys[size_t(e.row)] = e.key;
            row_changed(e.row);
            Q_EMIT dataChanged(index(e.row, 0), index(e.row, columnCount() - 1));
        }
    }
}

// For when the records are the same but what is shown of them is not. Unlike a model reset,
// dataChanged leaves the view's selection and scroll position alone.
void RecordsModel::invalidate_all() {
    rows_reset();
    if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ------------------------------------------------------------------ CellsModel

CellsModel::CellsModel(const QStringList& headers, int action_column, QObject* parent)
    : CachedRecordsModel<CellRow>(headers, parent), m_action_column(action_column) {}

void CellsModel::reset_rows(QList<QVariantMap> rows, MakeRow make) {
    // The new function must be in place before the base class resets, as the view may ask for
    // cells as soon as that ends. Without a function there are no rows.
    m_make = std::move(make);
    if (!m_make) rows.clear();
    RecordsModel::reset_rows(std::move(rows));
}

CellRow CellsModel::make_row(const QVariantMap& record) const {
    return m_make ? m_make(record) : CellRow();
}

QVariant CellsModel::row_cell(const CellRow& row, int column, int role) const {
    // The action column answers nothing but the row's buttons, so no text or colour is painted
    // under them.
    if (column == m_action_column) {
        if (role == ROW_BUTTONS_ROLE && row.has_buttons) return row_buttons_value(row.buttons);
        return {};
    }
    // A row may have fewer cells than there are headers; the rest stay blank.
    if (column < 0 || column >= row.cells.size()) return {};
    return row.cells.at(column).value(role);
}

QVariant CellsModel::data(const QModelIndex& index, int role) const {
    // Every column answers the record's id here, the action column too, so callers can find the
    // record from whichever cell was clicked.
    if (role == Qt::UserRole && index.isValid() && index.row() < rowCount()) {
        const std::optional<qint64> key = id_key(record(index.row()));
        return key ? QVariant(*key) : QVariant();
    }
    return CachedRecordsModel<CellRow>::data(index, role);
}

// ------------------------------------------------------------------ RecordDelegate

RecordDelegate::RecordDelegate(QObject* parent, Look look) : QStyledItemDelegate(parent), m_look_kind(look) {}

RecordDelegate::~RecordDelegate() {
    // The table made in look() has no parent, so the delegate has to delete it; when none was made
    // this deletes null, which does nothing.
    delete m_look.data();
}

// The widget whose style sheet rules the cells follow: the view itself, or a QTableWidget made on
// first use and not shown, so that rules written for that class apply to other views too.
// Polishing makes those rules take effect on a widget that is never shown.
const QWidget* RecordDelegate::look(const QStyleOptionViewItem& option) const {
    if (m_look_kind == Look::View) return option.widget;
    if (!m_look) {
        m_look = new QTableWidget();
        m_look->setObjectName(u"RecordLook"_s);
        m_look->ensurePolished();
    }
    return m_look;
}

void RecordDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    // The style object is the view's; only the widget passed last decides which sheet rules are
    // used.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, look(option));
}

// A size given by the model wins. Otherwise the style measures the cell, and the result is kept
// under everything it was measured from, since long lists repeat many texts.
QSize RecordDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant fixed = index.data(Qt::SizeHintRole);
    if (fixed.isValid()) return fixed.toSize();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    const QString sheet = qApp ? qApp->styleSheet() : QString();
    // Compares buffers, not the long text. The kept copy holds the old buffer alive, so a new
    // sheet cannot turn up at the same address; an equal text in another buffer merely costs a new
    // measuring.
    if (!sheet.isSharedWith(m_sheet_seen)) {
        m_sheet_seen = sheet;
        m_sizes.clear();
    }
    // A control character parts the text from the numbers after it, so that the two cannot run
    // together.
    const QChar sep(0x1f);
    QString key = opt.text;
    key += sep;
    key += QString::number(int(opt.features), 16) + u',' + QString::number(int(opt.displayAlignment), 16) +
           u',' + QString::number(opt.decorationSize.width()) + u'x' +
           QString::number(opt.decorationSize.height()) + u',' + QString::number(int(opt.checkState)) + u',' +
           QString::number(quintptr(style), 16) + u',' + QString::number(quintptr(look(option)), 16);
    QHash<QString, QSize>& of_font = m_sizes[opt.font];
    auto it = of_font.constFind(key);
    if (it != of_font.constEnd()) return *it;
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), look(option));
    // Bounds the memory for each font: at 8192 sizes they are dropped and gathered afresh.
    if (of_font.size() >= 8192) of_font.clear();
    of_font.insert(key, size);
    return size;
}

// Where a widget laid over the cell goes: the height the style gives the text, but the cell's full
// width.
QRect RecordDelegate::widget_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (m_look_kind == Look::View) return option.rect;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, look(option));
    r.setLeft(option.rect.left());
    r.setRight(option.rect.right());
    return r;
}

// ------------------------------------------------------------------ RecordsView

void ElidingHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    if (orientation() != Qt::Horizontal || textElideMode() == Qt::ElideNone || option->text.isEmpty()) return;
    // The option's rectangle is the section's only once paintSection sets it, after this.
    QStyleOptionHeader section = *option;
    section.rect.setWidth(sectionSize(logicalIndex));
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &section, this);
    // The smaller of the style's label area and the section less its padding on both sides; a very
    // narrow column gives no room, not a negative one.
    const int room = std::min(label.width(), section.rect.width() - 2 * HEADER_PADDING);
    option->text = fontMetrics().elidedText(option->text, textElideMode(), std::max(0, room));
}

// The header is replaced here, before any set-up, because the set-up functions put their settings
// on whichever header the view has then.
RecordsView::RecordsView(QWidget* parent) : QTableView(parent) {
    auto* header = new ElidingHeader(Qt::Horizontal, this);
    header->setSectionsClickable(true); // as the table's own header
    setHorizontalHeader(header);
}

// The view-wide values and the cell's place in the viewport; whether the cell is selected is not
// filled in.
QStyleOptionViewItem RecordsView::cell_option(const QModelIndex& index) const {
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(index);
    return opt;
}

// ------------------------------------------------------------------ set-up

void setup_records_view(QTableView* view, const QList<int>& stretch_cols, int row_height,
                        RecordDelegate::Look look) {
    if (!view) return;
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(row_height);
    // A style's own minimum could be taller than a low row and stretch it: a height of 14 lowers
    // the minimum to 14, while 24 keeps it at 18.
    view->verticalHeader()->setMinimumSectionSize(qMin(row_height, 18));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setShowGrid(false);
    view->setWordWrap(false);
    // The icon leaves 8 pixels of the row free, within 16 to 30: a row of 34 gives 26, one of 20
    // gives 16 and one of 48 gives 30.
    view->setIconSize(QSize(qBound(16, row_height - 8, 30), qBound(16, row_height - 8, 30)));
    // setItemDelegate() does not take ownership, so the view is made the parent as well.
    view->setItemDelegate(new RecordDelegate(view, look));
    QHeaderView* h = view->horizontalHeader();
    h->setHighlightSections(false);
    h->setStretchLastSection(false);
    // A header text wider than its column ends in "…" (the tool tip names it), not cut at both ends.
    h->setTextElideMode(Qt::ElideRight);
    // Sizing to contents reads a sample of rows only, so long lists stay quick.
    h->setResizeContentsPrecision(200);
    const int columns = view->model() ? view->model()->columnCount() : 0;
    for (int c = 0; c < columns; ++c)
        h->setSectionResizeMode(c, stretch_cols.contains(c) ? QHeaderView::Stretch
                                                            : QHeaderView::ResizeToContents);
    if (stretch_cols.isEmpty()) h->setStretchLastSection(true);
}


namespace {

// Sizes the columns from the widths the caller reports, not from the contents, and does so again
// when the viewport's size or the header's font or style changes.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTableView* view, std::function<QList<int>()> widths, int fill, int fill_min)
        : QObject(view), m_view(view), m_widths(std::move(widths)), m_fill(fill), m_fill_min(fill_min) {
        QHeaderView* h = view->horizontalHeader();
        h->setStretchLastSection(false);
        // Qt would override set widths in stretching or content-sized columns, so these become
        // fixed. A column the user may drag must be Interactive before this runs; the fill column
        // never is.
        for (int c = 0; c < h->count(); ++c)
            if (h->sectionResizeMode(c) != QHeaderView::Interactive || c == fill)
                h->setSectionResizeMode(c, QHeaderView::Fixed);
        h->setTextElideMode(Qt::ElideRight);
        connect(h, &QHeaderView::sectionResized, this, [this](int c, int o, int n) { user_resized(c, o, n); });
        h->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        refit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Resize:
            if (watched == m_view->viewport()) refit();
            break;
        case QEvent::Polish:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            if (watched == m_view->horizontalHeader()) refit();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void refit() {
        QHeaderView* h = m_view->horizontalHeader();
        // Resizing a section can lead back here through an event; the flag stops that, and tells
        // user_resized() that the change is not the user's.
        if (m_refitting) return;
        m_refitting = true;
        // Each column's own need (`widths`) and its header text's; header texts give way first,
        // in proportion, when the viewport lacks room for them and the fill column's minimum.
        const QList<int> widths = m_widths();
        const int fill_min =
            std::max(m_fill_min, m_fill >= 0 && m_fill < widths.size() ? widths.at(m_fill) : 0);
        QList<int> need(h->count(), 0), want(h->count(), 0);
        int need_sum = 0, extra_sum = 0;
        for (int c = 0; c < h->count(); ++c) {
            if (c == m_fill) continue;
            need[c] = c < widths.size() ? widths.at(c) : 0;
            // A drag can widen a column but not hold it below its own need; a column never dragged
            // counts as 0.
            if (h->sectionResizeMode(c) == QHeaderView::Interactive) need[c] = std::max(need[c], m_user.value(c));
            want[c] = std::max(need[c], h->sectionSizeHint(c));
            need_sum += need[c];
            extra_sum += want[c] - need[c];
        }
        // With a viewport of 500, a fill minimum of 200 and needs of 100 and 150, the room is 50.
        // Header texts wanting 40 and 60 more then get 20 and 30, so the widths are 120 and 180
        // and the fill column takes 200.
        const int room = std::max(0, m_view->viewport()->width() - fill_min - need_sum);
        int used = 0;
        for (int c = 0; c < h->count(); ++c) {
            if (c == m_fill) continue;
            const int extra = want[c] - need[c];
            // The product is taken in 64 bits so that it cannot overflow. The division rounds
            // down, so the columns never exceed the room; spare pixels go to the fill column.
            const int w = need[c] + (room >= extra_sum || extra_sum == 0
                                         ? extra
                                         : static_cast<int>(qint64(extra) * room / extra_sum));
            if (h->sectionSize(c) != w) h->resizeSection(c, w);
            used += w;
        }
        if (m_fill >= 0 && m_fill < h->count()) {
            // Never below its minimum, even if the columns together then become wider than the
            // viewport.
            const int w = std::max(fill_min, m_view->viewport()->width() - used);
            if (h->sectionSize(m_fill) != w) h->resizeSection(m_fill, w);
        }
        m_refitting = false;
    }

    void user_resized(int c, int, int size) {
        if (!m_refitting) m_user[c] = size;
    }

    QTableView* m_view;
    std::function<QList<int>()> m_widths;
    QHash<int, int> m_user; // widths the user dragged interactive columns to
    // A number outside the header's columns, such as -1, means that no column takes the rest.
    int m_fill;
    int m_fill_min;
    bool m_refitting = false;
};

} // namespace

void fit_columns(QTableView* view, std::function<QList<int>()> widths, int fill, int fill_min) {
    // The fitter belongs to the view and goes with it. Call this once for a view, after its column
    // modes are set, as each call adds another fitter.
    if (view) new ColumnFitter(view, std::move(widths), fill, fill_min);
}

// One column without a header. The settings below must follow setup_records_view(), which sets the
// alternating colours and the last section the other way.
void setup_records_list(QTableView* view, int row_height, RecordDelegate::Look look) {
    if (!view) return;
    setup_records_view(view, {0}, row_height, look);
    view->horizontalHeader()->setVisible(false);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setAlternatingRowColors(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

} // namespace widgets
