/*
 * Shows the items of a session's bag as table rows with in-place editors, and saves what the user
 * changes in them. Editor widgets are reused between rows, so a typed text lives in the model's
 * row: a bind function copies the row into a widget, and the widget's signals write back through
 * on_row_edit. Finishing a field or picking an entry sends just the values that differ from the
 * stored item. A status change or a removal redraws the whole table, so edits in other rows are
 * saved first. On a redraw, take_rows hands out the old rows and show_rows merges their unsaved
 * texts into the new ones. m_rendering and m_in_row_save keep signals raised by a redraw or a
 * running save from being taken for new edits.
 */
#include "forgeboard/bag_table.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "forgeboard/closing_panel.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "icons/icons.h"
#include "merchant/amount_text.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/choice_combo.h"
#include "widgets/fields.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/row_widgets.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

namespace paths = wire::paths;
// A cell holds its alignment as a plain int, and two flags joined with | are no longer one, hence
// the conversion.
constexpr int RIGHT = (Qt::AlignRight | Qt::AlignVCenter).toInt();
// Narrow enough that the market column holds both editors at the desk's own size; the pop-up
// list is wider.
constexpr int CHAR_COMBO_MIN = 90;

// A row's combo box takes wheel turns only once the user has put the focus in it; otherwise the
// turn scrolls the table. Its size is set, not measured from its entries (a character list of
// names with colour emoji is slow to measure, and every row on screen has one).
class RowCombo : public QComboBox {
public:
    // A popup_min_width of 0 leaves the width of the pop-up list to Qt.
    RowCombo(QSize hint, int popup_min_width, QWidget* parent)
        : QComboBox(parent), m_hint(hint), m_popup_min_width(popup_min_width) {
        widgets::uniform_rows(this);
    }
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override {
        // The smaller of the two widths wins: a hint of 90 with a minimum of 90 gives 90, while a
        // box on which no minimum was set gives 0 and may be squeezed freely.
        return QSize(std::min(m_hint.width(), minimumWidth()), m_hint.height());
    }
    void showPopup() override {
        // Set just before each opening, on the list and not on the box, so that long names are
        // readable although the box itself stays narrow.
        if (m_popup_min_width > 0) view()->setMinimumWidth(m_popup_min_width);
        QComboBox::showPopup();
    }

protected:
    void wheelEvent(QWheelEvent* e) override {
        if (!hasFocus()) {
            // An ignored event goes on to the parent widget, and that is how the table gets to
            // scroll.
            e->ignore();
            return;
        }
        QComboBox::wheelEvent(e);
    }

private:
    QSize m_hint;
    int m_popup_min_width;
};

// Made inside the view's viewport and filled with widgets made inside it, so no widget of the
// cell is moved to another parent (each move restyles the widget and everything in it).
QWidget* cell_box(QWidget* viewport, int spacing) {
    auto* w = new widgets::RowCell(viewport);
    // Hidden explicitly, because Qt would otherwise show a child made before its parent together
    // with that parent, before the cell has a row to stand in.
    w->hide();
    auto* l = new QHBoxLayout(w);
    // char_disp_cell_width adds up these side margins and the spacing by hand; a change here has
    // to be made there too.
    l->setContentsMargins(3, 4, 3, 4);
    l->setSpacing(spacing);
    return w;
}

// Values compared as they are: numbers by value, texts exactly, no conversion between the two.
bool same_value(const QVariant& a, const QVariant& b) {
    // A key missing from an item gives an invalid variant, which counts as null: two nulls are
    // equal, a null and a value are not.
    const bool a_null = !a.isValid() || a.isNull();
    const bool b_null = !b.isValid() || b.isNull();
    if (a_null || b_null) return a_null == b_null;
    if (core::is_number(a) && core::is_number(b)) {
        const bool a_real = a.typeId() == QMetaType::Double || a.typeId() == QMetaType::Float;
        const bool b_real = b.typeId() == QMetaType::Double || b.typeId() == QMetaType::Float;
        // As soon as one side is a real number both are compared as doubles, so 5 equals 5.0. Two
        // integers take the next line instead, since a double cannot tell apart neighbouring
        // integers above 2^53.
        if (a_real || b_real) return a.toDouble() == b.toDouble();
        return a.toLongLong() == b.toLongLong();
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    // A number never equals a text here: 5 against "5" counts as a change and would be sent.
    if (core::is_number(a) != core::is_number(b)) return false;
    return a == b;
}

// The suffix after the item name in column 1. An item with a source lot and an extra named X that
// costs more than zero gives "  [Stoktan, +X]"; with neither, the result is empty and the name
// stands alone. _save_bag_item_inline uses it as well when it rebuilds that cell.
QString item_tags(const QVariantMap& it) {
    QStringList tags;
    if (!core::is_false(it.value(u"source_inventory_id"_s))) tags << u"Stoktan"_s;
    if (core::integer(it, u"item_extra_coins"_s) > 0)
        tags << u"+"_s + core::text_or(it, u"item_extra_name"_s, u"Ek"_s);
    return tags.isEmpty() ? QString() : u"  ["_s + tags.join(u", "_s) + u']';
}

// Made once for a whole set of rows, so the palette is not looked up again for each item.
struct RowColours {
    QBrush muted, profit, loss, secondary;
};

// Row `r` of item `it` of session `s`, as stored: the painted cells, and the editors' values of
// an active session.
BagRow bag_row(const QVariantMap& s, const QVariantMap& it, int r, const RowColours& c, const QString& u) {
    BagRow row;
    // The stored item stays with the row: keep_typed needs it at the next redraw to tell an edit
    // by the user from a change in the store.
    row.item = it;
    const bool is_active = is_active_session(s);
    const std::optional<qint64> iid = read_id(it.value(core::keys::id));
    // Edits, lookups and saves all go by the id, so a row cannot exist without one. The exception
    // leaves make_rows before show_rows has handed anything to the model.
    if (!iid) throw std::runtime_error("bag item without a readable id");
    row.iid = *iid;
    row.status = item_status(it);
    const QString nm = core::text(it, core::keys::item_name), fr = core::text(it, u"from_level"_s),
                  to = core::text(it, u"to_level"_s), cat = core::text(it, core::keys::category),
                  cimg = core::text(it, core::keys::custom_image);
    const QString st = row.status;

    row.cells[0] = Cell{u"#"_s + QString::number(r + 1), c.muted, false, Qt::AlignCenter, QString(), QIcon()};
    Cell& c1 = row.cells[1];
    c1.text = fr + u" → "_s + to + u"  "_s + nm + item_tags(it);
    c1.bold = true;
    // The icon shows the level the item has now: the target level once it has passed, the starting
    // level in any other state.
    c1.icon = icons::get_item_icon(nm, cat, st == u"passed"_s ? to : fr, cimg, 30);
    const QString inotes = core::text(it, core::keys::notes);
    if (!inotes.isEmpty()) c1.tooltip = plain_tip(fr + u" → "_s + to + u' ' + nm + u"\nNot: "_s + inotes);

    // An active session gets an editor in column 2 and painted buttons in columns 3 and 7, so
    // those cells stay without text; any other session gets painted texts there.
    if (is_active) {
        row.has_cost = true;
        const QString cost = merchant::_fmt_m_input(core::integer(it, u"base_cost_coins"_s));
        // An empty text from the formatter becomes "0" for the cost. The sale price below has no
        // such step, so an empty one lets the field's placeholder show.
        row.cost_text = cost.isEmpty() ? u"0"_s : cost;
    } else {
        row.cells[2] = Cell{merchant::format_money(core::integer(it, u"base_cost_coins"_s), u),
                            QBrush(),
                            false,
                            RIGHT,
                            QString(),
                            QIcon()};
        Cell& c3 = row.cells[3];
        if (st == u"passed"_s)
            c3 = Cell{u"✅ Geçti"_s, c.profit, true, 0, QString(), QIcon()};
        else if (st == u"burned"_s)
            c3 = Cell{u"💥 Yandı"_s, c.loss, true, 0, QString(), QIcon()};
        else if (st == u"skipped"_s)
            c3 = Cell{u"🚫 İptal"_s, c.secondary, false, 0, QString(), QIcon()};
        else
            c3 = Cell{u"⏳ Bekliyor"_s, c.secondary, false, 0, QString(), QIcon()};
        row.cells[7] =
            Cell{u"🔒"_s,
                 QBrush(),
                 false,
                 Qt::AlignCenter,
                 u"Tamamlanan seansı düzenlemek için yukarıdan '↩️ Geri Al' butonuna tıklayın."_s,
                 QIcon()};
    }

    // The level, sale and market editors exist just for passed items of an active session.
    // has_passed is what the bind functions for columns 4 and 5 ask for; the branches below paint
    // those two cells instead.
    if (st == u"passed"_s && is_active) {
        row.has_passed = true;
        row.level_text = to;
        row.sell_text = merchant::_fmt_m_input(core::integer(it, u"target_sell_coins"_s));
        row.char_data = core::text(it, u"target_merchant_char"_s);
        row.disp_data = core::text(it, u"sell_disposition"_s, u"list_on_market"_s);
    } else if (st == u"passed"_s) {
        // The name shown is the item's own character, then the session's default one, then the
        // general stock, whichever is found first.
        QString ch = core::text(it, u"target_merchant_char"_s);
        if (ch.isEmpty()) ch = core::text(s, u"default_target_char"_s);
        if (ch.isEmpty()) ch = u"Genel Stok"_s;
        const QString disp = core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s
                                 ? u"Satıldı"_s
                                 : u"Stok / Tezgah"_s;
        row.cells[4] =
            Cell{to + u" • "_s + merchant::format_money(core::integer(it, u"target_sell_coins"_s), u),
                 c.profit,
                 true,
                 0,
                 QString(),
                 QIcon()};
        row.cells[5] = Cell{u"👤 "_s + ch + u" • "_s + disp, c.profit, false, 0, QString(), QIcon()};
    } else if (st == u"burned"_s) {
        row.cells[4] = Cell{u"💥 Yandı"_s, c.loss, true, Qt::AlignCenter, QString(), QIcon()};
        row.cells[5] = Cell{u"Maliyet seansa / zarara işlenir"_s, c.loss, false, 0, QString(), QIcon()};
    } else if (st == u"skipped"_s) {
        row.cells[4] = Cell{u"🚫 İptal / Atlandı"_s, c.muted, false, Qt::AlignCenter, QString(), QIcon()};
        row.cells[5] = Cell{u"Seans hesabına dahil edilmez"_s, c.muted, false, 0, QString(), QIcon()};
    } else {
        row.cells[4] = Cell{u"⏳ Sonuç bekliyor"_s, c.muted, false, Qt::AlignCenter, QString(), QIcon()};
        row.cells[5] = Cell{u"Önce Geçti / Yandı işaretleyin"_s, c.muted, false, 0, QString(), QIcon()};
    }
    // A placeholder until show_figures writes the cost and profit, which depend on the whole
    // session and not on this item alone.
    row.cells[6] = Cell{u"—"_s, c.muted, false, RIGHT, QString(), QIcon()};
    return row;
}

// An edit of `old` (the same item drawn before) that no save took stays in `row`, unless the
// stored value changed meanwhile.
void keep_typed(BagRow& row, const BagRow& old) {
    const QVariantMap& it = row.item;
    auto coins_of = [](const QVariantMap& m, const QString& k) { return core::integer(m, k); };
    if (row.has_cost && old.has_cost) {
        // Example: 5000 was stored and the field now reads as 7000. If the new item still has
        // 5000, the typed text stays; if it has 6000 by now, the stored value wins and the typed
        // text is dropped. A text that cannot be read differs from the stored amount too, so it
        // stays in view for the user to correct.
        const qint64 typed = field_coins(old.cost_text, coins_of(old.item, u"base_cost_coins"_s));
        if (typed != coins_of(old.item, u"base_cost_coins"_s) &&
            coins_of(old.item, u"base_cost_coins"_s) == coins_of(it, u"base_cost_coins"_s))
            row.cost_text = old.cost_text;
    }
    if (row.has_passed && old.has_passed) {
        const qint64 typed = field_coins(old.sell_text, coins_of(old.item, u"target_sell_coins"_s));
        if (typed != coins_of(old.item, u"target_sell_coins"_s) &&
            coins_of(old.item, u"target_sell_coins"_s) == coins_of(it, u"target_sell_coins"_s))
            row.sell_text = old.sell_text;
        // The same rule for texts: `was` is kept if it differs from the old stored value and that
        // value is unchanged in the new item. `def` stands in for a missing key on both sides, so
        // a missing disposition and "list_on_market" are not seen as different.
        auto keep = [&](QString& fresh, const QString& was, const QString& key, const QString& def) {
            if (was != core::text(old.item, key, def) &&
                core::text(old.item, key, def) == core::text(it, key, def))
                fresh = was;
        };
        keep(row.level_text, old.level_text, u"to_level"_s, QString());
        keep(row.char_data, old.char_data, u"target_merchant_char"_s, QString());
        keep(row.disp_data, old.disp_data, u"sell_disposition"_s, u"list_on_market"_s);
    }
}

} // namespace

BagTable::BagTable(TabContext& ctx, ClosingPanel& closing, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_closing(closing) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* view = new widgets::RecordsView();
    // Tab goes from editor to editor along a row.
    view->set_tab_enters_cells(true);
    tbl_bag = view;
    tbl_bag->setObjectName(u"tbl_bag"_s);
    tbl_bag->setMinimumHeight(185);
    bag_model = new BagModel(tbl_bag);
    bag_model->setObjectName(u"bag_model"_s);
    tbl_bag->setModel(bag_model);
    widgets::setup_records_view(tbl_bag, {5}, 44, widgets::RecordDelegate::Look::View);
    QHeaderView* h = tbl_bag->horizontalHeader();
    // One mode for each of the columns 0 to 7: the user can resize columns 1 and 6, and column 5
    // stretches.
    const QHeaderView::ResizeMode modes[8] = {
        QHeaderView::Fixed, QHeaderView::Interactive, QHeaderView::Fixed,       QHeaderView::Fixed,
        QHeaderView::Fixed, QHeaderView::Stretch,     QHeaderView::Interactive, QHeaderView::Fixed};
    for (int c = 0; c < 8; ++c)
        h->setSectionResizeMode(c, modes[c]);
    // Each column as wide as written, or as its header text where that is wider and the room
    // allows; the market column takes what is left, never less than its two editors need.
    widgets::fit_columns(
        tbl_bag,
        [this] {
            // A function and not a fixed list, so the width of column 5 is worked out from the
            // font the table has at the time of the call.
            return QList<int>{34, 200, 86, 214, 162, char_disp_cell_width(tbl_bag->fontMetrics()), 168, 102};
        },
        5, 0);
    // Status and action buttons are painted; the in-place editors are widgets for rows on screen.
    for (int column : {3, 7}) {
        // The column is captured with the connection because on_bag_action reads the key
        // differently for each of the two: a status in column 3, a command in column 7.
        auto* buttons = new widgets::PaintedRowActions(tbl_bag, column, row_buttons_look());
        connect(buttons, &widgets::RowActions::triggered, this,
                [this, column](int row, const QString& key) { on_bag_action(column, row, key); });
    }
    make_bag_editors();
    lay->addWidget(tbl_bag);
}

BagTable::~BagTable() {
    // Both flags go up before the widgets are dropped: a line edit that loses the focus on its way
    // out can still emit editingFinished, and that must neither start a save nor touch a table
    // being destroyed.
    m_rendering = true;
    m_in_row_save = true;
    drop_widgets(this);
}

// ---------------------------------------------------------------- rows

QList<BagRow> BagTable::take_rows() {
    // The rows are copied before the model is emptied; the copy is the one place where the unsaved
    // texts remain until it is given to show_rows.
    QList<BagRow> shown = bag_model->rows();
    bag_model->reset_rows({});
    return shown;
}

// `previous` is what take_rows returned. With an empty list nothing is carried over and the rows
// show the stored values alone.
void BagTable::show_rows(const QVariantMap& s, const QList<BagRow>& previous, const themes::ThemePalette& t,
                         const QString& u) {
    bag_model->reset_rows(make_rows(s, previous, t, u));
}

QList<BagRow> BagTable::make_rows(const QVariantMap& s, const QList<BagRow>& previous,
                                  const themes::ThemePalette& t, const QString& u) {
    // Refilled before the new rows reach the model, since bind_char_disp_cell reads this list when
    // the rows get their widgets.
    m_char_names.clear();
    for (const QVariant& v : core::list(m_ctx.app()->state, core::keys::merchant_chars))
        m_char_names << core::text(v.toMap(), core::keys::name);
    const QVariantList items = core::list(s, core::keys::items);
    QList<BagRow> rows;
    rows.reserve(items.size());
    const RowColours colours{uikit::brush_of(t[u"text_muted"_s]), uikit::brush_of(t[u"profit"_s]),
                             uikit::brush_of(t[u"loss"_s]), uikit::brush_of(t[u"text_secondary"_s])};
    for (int r = 0; r < items.size(); ++r) {
        BagRow row = bag_row(s, items.at(r).toMap(), r, colours, u);
        // Old and new rows are matched by item id and not by position, so a typed text follows its
        // item when a removal has moved the rows up.
        for (const BagRow& old : previous) {
            if (old.iid != row.iid) continue;
            keep_typed(row, old);
            break;
        }
        rows.append(std::move(row));
    }
    return rows;
}

// Fills column 6 from the figures in `m`, which are kept by item id and so must belong to the same
// session as `sess`. Items without a readable id or without a row in the model are passed over.
void BagTable::show_figures(const QVariantMap& sess, const merchant::SessionMetrics& m,
                            const themes::ThemePalette& t, const QString& u) {
    auto money = [&](qint64 x, bool profit = false) { return merchant::format_money(x, u, profit); };
    for (const QVariant& v : core::list(sess, core::keys::items)) {
        const QVariantMap it = v.toMap();
        const std::optional<qint64> iid = read_id(it.value(core::keys::id));
        if (!iid) continue;
        const int r = bag_model->index_of(*iid);
        if (r < 0) continue;
        // A reference into the model: the branches below write straight into the row, and the view
        // learns of it from the single metrics_changed after the loop.
        Cell& cell = bag_model->metric_cell(r);
        const QString st = item_status(it);
        if (st == u"passed"_s) {
            const qint64 lc = m.loaded_cost_by_id.value(*iid, 0), sh = m.share_by_id.value(*iid, 0),
                         bc = m.base_by_id.value(*iid, 0), sc = m.sell_by_id.value(*iid, 0),
                         ns = m.net_sell_by_id.value(*iid, 0);
            // No value, either because the id is missing from the map or because the entry itself
            // is empty, means that no profit could be worked out. The cell then shows the cost
            // alone, with a hint to enter a sale price.
            const std::optional<qint64> np = m.net_profit_by_id.value(*iid, std::nullopt);
            if (np) {
                cell.text = u"M:"_s + money(lc) + u" | "_s + money(*np, true);
                // A profit of exactly zero takes the profit colour.
                cell.color = uikit::brush_of(*np >= 0 ? t[u"profit"_s] : t[u"loss"_s]);
                cell.bold = true;
                cell.tooltip =
                    QStringList{u"Taban Maliyet: "_s + money(bc), u"Seans Payı (BUS/Yanan): +"_s + money(sh),
                                u"Toplam Yüklenen Maliyet: "_s + money(lc),
                                u"Brüt Satış: "_s + money(sc) + u" • Net (%"_s + core::fmt_g(m.tax_rate) +
                                    u"): "_s + money(ns),
                                u"Tahmini Net Kâr: "_s + money(*np, true)}
                        .join(u'\n');
            } else {
                cell.text = u"Maliyet: "_s + money(lc);
                cell.color = uikit::brush_of(t[u"gold_bright"_s]);
                cell.tooltip = QStringList{u"Taban Maliyet: "_s + money(bc), u"Seans Payı: +"_s + money(sh),
                                           u"Toplam Yüklenen Maliyet: "_s + money(lc),
                                           u"Satış fiyatı girilince net kâr hesaplanır."_s}
                                   .join(u'\n');
            }
        } else if (st == u"burned"_s && m.use_absorb) {
            // With use_absorb on, the burned item's cost sits in the passed items, so its own row
            // names no amount; a loss here would show the same coins twice.
            cell.text = u"Geçenlere aktarıldı"_s;
            cell.color = uikit::brush_of(t[u"text_muted"_s]);
            cell.tooltip = u"Maliyeti geçen itemlere eklendi — zarar tablosuna çift yazılmaz."_s;
        } else if (st == u"burned"_s) {
            // contains() keeps a loaded cost of 0 apart from a missing one: a stored 0 is shown as
            // 0, and the base cost steps in just when the id has no entry.
            const qint64 lc = m.loaded_cost_by_id.contains(*iid) ? m.loaded_cost_by_id.value(*iid)
                                                                 : m.base_by_id.value(*iid, 0);
            cell.text = u"Zarar: "_s + merchant::format_deduction(lc, u);
            cell.color = uikit::brush_of(t[u"loss"_s]);
            cell.tooltip = u"Seans bitince Yanma & Zararlar tablosuna işlenir."_s;
        } else if (st == u"skipped"_s) {
            cell.text = u"Hariç"_s;
            cell.color = uikit::brush_of(t[u"text_muted"_s]);
            cell.tooltip = u"İptal edilen item maliyete ve stoğa dahil edilmez."_s;
        } else {
            cell.text = u"—"_s;
            cell.color = uikit::brush_of(t[u"text_muted"_s]);
            cell.tooltip = u"Anvil sonucu işaretlenince hesaplanır."_s;
        }
    }
    // Announced once for the whole column after the loop, not once for each cell.
    bag_model->metrics_changed();
}

// The amounts now in the editors, by item id, for a preview that needs no save. A value is put in
// even when it equals the stored one; rows without editors add nothing. If a passed row has a
// readable cost and an unreadable price, just the cost goes in and the stored price keeps
// counting.
QMap<qint64, QVariantMap> BagTable::live_overrides(const QVariantMap& sess) const {
    QMap<qint64, QVariantMap> out;
    for (const QVariant& v : core::list(sess, core::keys::items)) {
        const QVariantMap it = v.toMap();
        const std::optional<qint64> iid = read_id(it.value(core::keys::id));
        if (!iid) continue;
        const BagRow* row = bag_model->row_of(*iid);
        if (!row) continue;
        QVariantMap ov;
        // What cannot be saved does not count either: the preview shows what finalising books.
        if (row->has_cost) {
            const qint64 c = field_coins(row->cost_text, core::integer(it, u"base_cost_coins"_s));
            if (c >= 0) ov.insert(u"base_cost_coins"_s, c);
        }
        if (row->has_passed) {
            const qint64 c = field_coins(row->sell_text, core::integer(it, u"target_sell_coins"_s));
            if (c >= 0) ov.insert(u"target_sell_coins"_s, c);
        }
        if (!ov.isEmpty()) out.insert(*iid, ov);
    }
    return out;
}

BagRow* BagTable::row_editors(qint64 iid) {
    // Null when no row has this id. Writes through the pointer change the model's own row, so it
    // should not be held across a redraw.
    return bag_model->row_of(iid);
}

// Looks for the first amount that a save would refuse, brings its field into view with the focus
// in it, and returns a message that names the row. An empty result means that no amount was
// refused.
QString BagTable::show_refused_row() {
    const QString items = QString::fromUtf16(merchant::BAG_ITEMS);
    const QList<BagRow>& rows = bag_model->rows();
    for (int r = 0; r < rows.size(); ++r) {
        const BagRow& row = rows.at(r);
        struct Field {
            bool shown;
            int column;
            QString editor, label, key, text;
        };
        // The cost comes before the sale price, so within a row the leftmost problem is reported
        // first.
        for (const Field& f :
             {Field{row.has_cost, 2, u"ed_cost"_s, u"Maliyet (M)"_s, u"base_cost_coins"_s, row.cost_text},
              Field{row.has_passed, 4, u"ed_sell"_s, u"Satış (M)"_s, u"target_sell_coins"_s,
                    row.sell_text}}) {
            if (!f.shown) continue;
            // The same check, label and limit as when a field is left in amount_editor; the two
            // have to agree, or a text refused there could pass here.
            const QString problem =
                widgets::amount_problem(f.label, f.text, u"M"_s, merchant::whole_range(items, f.key).max);
            if (problem.isEmpty()) continue;
            // Scrolled to first, because only rows on screen have editor widgets. The message is
            // returned even if no widget turns up for the focus.
            tbl_bag->scrollTo(bag_model->index(r, f.column));
            if (QWidget* cell = cells_of(f.column)->widget_for_row(r))
                if (auto* ed = cell->findChild<QLineEdit*>(f.editor)) ed->setFocus(Qt::OtherFocusReason);
            const QVariantMap& it = row.item;
            return u"#"_s + QString::number(r + 1) + u' ' + core::text(it, u"from_level"_s) + u" → "_s +
                   core::text(it, u"to_level"_s) + u' ' + core::text(it, core::keys::item_name) + u": "_s +
                   problem;
        }
    }
    return QString();
}

// ---------------------------------------------------------------- in-place editors

void BagTable::make_bag_editors() {
    // `make` builds a widget and `bind` fills it for a row; a false from `bind` means that the row
    // has no editor in this column. Since one widget serves different rows in turn, the signal
    // handlers cannot capture a row and ask editor_item for it when the signal arrives.
    auto pool = [this](int column, std::function<QWidget*()> make, std::function<bool(QWidget*, int)> bind) {
        auto* cells = new widgets::OnScreenRowWidgets(
            tbl_bag, column, std::move(make),
            [bind = std::move(bind)](QWidget* w, const QModelIndex& index) { return bind(w, index.row()); });
        // An editor being typed in stays with its row while the row scrolls away.
        cells->set_keeps_focused_row(true);
        return cells;
    };
    // The column numbers here have to match those in cells_of and those passed on by the editors,
    // or an edit would be looked up in the wrong pool.
    m_cost_cells = pool(
        2, [this] { return make_cost_cell(); },
        [this](QWidget* w, int row) { return bind_cost_cell(w, row); });
    m_level_sale_cells = pool(
        4, [this] { return make_level_sale_cell(); },
        [this](QWidget* w, int row) { return bind_level_sale_cell(w, row); });
    m_char_disp_cells = pool(
        5, [this] { return make_char_disp_cell(); },
        [this](QWidget* w, int row) { return bind_char_disp_cell(w, row); });
}

widgets::OnScreenRowWidgets* BagTable::cells_of(int column) const {
    // Whatever is neither 2 nor 4 gets the pool of column 5, so callers must pass one of the three
    // editor columns.
    return column == 2 ? m_cost_cells : column == 4 ? m_level_sale_cells : m_char_disp_cells;
}

std::optional<qint64> BagTable::editor_item(int column, const QObject* editor) const {
    const widgets::OnScreenRowWidgets* cells = cells_of(column);
    // A missing pool and an editor that stands in no row both end as -1, and so as no item.
    const int row = cells ? cells->row_of(editor) : -1;
    if (!m_ctx.shown().sid || row < 0 || row >= bag_model->rows().size()) return std::nullopt;
    return bag_model->rows().at(row).iid;
}

void BagTable::on_row_edit(int column, QWidget* cell, const QObject* editor, const QString& where,
                           const std::function<void(qint64 sid, qint64 iid)>& work) {
    // While the table is being redrawn, the signals come from the code that fills it and not from
    // the user.
    if (m_rendering) return;
    const std::optional<qint64> iid = editor_item(column, editor);
    if (!iid) return;
    // Both ids are taken before `work` runs, since a save inside it can redraw the table and give
    // this cell to another row.
    const qint64 sid = *m_ctx.shown().sid;
    // Lives until the function returns, so the cell is marked as delivering for the whole of
    // `work`, message boxes included.
    const widgets::OnScreenRowWidgets::Delivering busy(cells_of(column), cell);
    m_ctx.guarded(where, [&] { work(sid, *iid); });
}

// Shared by the cost and the sale price: `typed` points to the row member that holds the text,
// `key` names the stored amount. Each change of the text updates the row and the figures, while
// the save waits for editingFinished. Typing 125 thus refreshes the figures three times and saves
// once.
QLineEdit* BagTable::amount_editor(QWidget* cell, int column, const QString& name, const QString& placeholder,
                                   QString BagRow::*typed, const QString& key, const QString& label) {
    auto* ed = new QLineEdit(cell);
    ed->setObjectName(name);
    ed->setPlaceholderText(placeholder);
    ed->setFixedHeight(28);
    ed->setAlignment(Qt::AlignRight);
    connect(ed, &QLineEdit::textChanged, this, [this, cell, column, ed, typed](const QString& text) {
        on_row_edit(column, cell, ed, u"upgrade önizleme"_s, [&](qint64, qint64 iid) {
            // The row takes the text before the signal goes out, because live_overrides reads the
            // amount from the row and not from the widget.
            if (BagRow* live = bag_model->row_of(iid)) live->*typed = text;
            Q_EMIT figures_changed();
        });
    });
    connect(ed, &QLineEdit::editingFinished, this, [this, cell, column, ed, key, label] {
        // A save in progress may open a message box, which takes the focus from the field and
        // makes it emit editingFinished again; without this test the save would start a second
        // time.
        if (m_in_row_save) return;
        on_row_edit(column, cell, ed, u"upgrade satır kaydı"_s, [&](qint64 sid, qint64 iid) {
            const std::optional<QVariantMap> cur = m_ctx._find_cached_item(sid, iid);
            // With no cached item the stored amount counts as 0. A stored 0 is not covered by the
            // shortcut below, but an unchanged 0 is still not sent, as _save_bag_item_inline drops
            // equal values.
            const qint64 stored = cur ? core::integer(*cur, key) : 0;
            // The text shown for the stored amount saves nothing, however it rounds it.
            if (cur && stored > 0 && ed->text() == merchant::_fmt_m_input(stored)) return;
            const qint64 max = merchant::whole_range(QString::fromUtf16(merchant::BAG_ITEMS), key).max;
            if (const QString problem = widgets::amount_problem(label, ed->text(), u"M"_s, max);
                !problem.isEmpty()) {
                // Nothing is sent and the text is left as typed, in the field and in the row, so
                // that it can be corrected.
                uikit::warning(m_ctx.tab(), u"Geçersiz Tutar"_s, app::box_text(problem));
                return;
            }
            _save_bag_item_inline(sid, iid, {{key, merchant::to_coins(ed->text(), u"M"_s)}});
        });
    });
    return ed;
}

QWidget* BagTable::make_cost_cell() {
    QWidget* box = cell_box(tbl_bag->viewport(), 6);
    // The object name is how bind_cost_cell and show_refused_row find the field in the cell again.
    box->layout()->addWidget(amount_editor(box, 2, u"ed_cost"_s, u"0 M"_s, &BagRow::cost_text,
                                           u"base_cost_coins"_s, u"Maliyet (M)"_s));
    return box;
}

bool BagTable::bind_cost_cell(QWidget* cell, int row) {
    // A row without an editable cost gets no editor; its painted text shows instead.
    if (row < 0 || row >= bag_model->rows().size() || !bag_model->rows().at(row).has_cost) return false;
    auto* ed = cell->findChild<QLineEdit*>(u"ed_cost"_s);
    // Filling the field is not typing: unblocked, textChanged would run the edit handler for a
    // mere scroll.
    const QSignalBlocker block(ed);
    // Set only when different, since setText moves the cursor to the end and clears the selection
    // and the undo history of a field in use.
    if (ed->text() != bag_model->rows().at(row).cost_text) ed->setText(bag_model->rows().at(row).cost_text);
    return true;
}

QWidget* BagTable::make_level_sale_cell() {
    QWidget* box = cell_box(tbl_bag->viewport(), 4);
    auto* cb_to = new RowCombo(QSize(64, 28), 0, box);
    cb_to->setObjectName(u"cb_to"_s);
    // Editable, so a level outside the list can be typed as well.
    cb_to->setEditable(true);
    cb_to->addItems(icons::UPGRADE_LEVELS());
    cb_to->setFixedSize(64, 28);
    // Leaves out focus by wheel, which a combo box accepts by default; with it, a turn of the
    // wheel could give the box the focus and then change the level instead of scrolling.
    cb_to->setFocusPolicy(Qt::StrongFocus);
    // Runs after a pick from the list and again when the text field is left. Once the first run
    // has stored the level, the second finds no difference and sends nothing.
    auto save_level = [this, box, cb_to] {
        if (m_in_row_save) return;
        on_row_edit(4, box, cb_to, u"upgrade satır kaydı"_s, [&](qint64 sid, qint64 iid) {
            const QString to = cb_to->currentText().trimmed();
            if (to.isEmpty()) {
                // A level is never saved empty: the stored one shows again.
                const std::optional<QVariantMap> cur = m_ctx._find_cached_item(sid, iid);
                const QString stored = cur ? core::text(*cur, u"to_level"_s) : QString();
                // The blocked box does not report the restored text, so the row's copy is set by
                // hand two lines below.
                const QSignalBlocker block(cb_to);
                cb_to->setCurrentText(stored);
                if (BagRow* live = bag_model->row_of(iid)) live->level_text = stored;
                return;
            }
            _save_bag_item_inline(sid, iid, {{u"to_level"_s, to}});
        });
    };
    // Keeps the text in the row while it is typed, spaces included; it is trimmed only when it is
    // compared or saved.
    connect(cb_to, &QComboBox::currentTextChanged, this, [this, box, cb_to](const QString& text) {
        on_row_edit(4, box, cb_to, u"upgrade satır kaydı"_s, [&](qint64, qint64 iid) {
            if (BagRow* live = bag_model->row_of(iid)) live->level_text = text;
        });
    });
    // activated comes from a pick by the user alone, not from setCurrentText, so binding a row
    // cannot save through it.
    connect(cb_to, &QComboBox::activated, this, [save_level](int) { save_level(); });
    if (QLineEdit* le = cb_to->lineEdit()) connect(le, &QLineEdit::editingFinished, this, save_level);
    box->layout()->addWidget(cb_to);
    // The cast is needed for the stretch argument, which a plain QLayout does not take. With a
    // stretch of 1 the sale field gets the room left beside the fixed level box.
    static_cast<QHBoxLayout*>(box->layout())
        ->addWidget(amount_editor(box, 4, u"ed_sell"_s, u"Satış (M)"_s, &BagRow::sell_text,
                                  u"target_sell_coins"_s, u"Satış (M)"_s),
                    1);
    return box;
}

bool BagTable::bind_level_sale_cell(QWidget* cell, int row) {
    if (row < 0 || row >= bag_model->rows().size() || !bag_model->rows().at(row).has_passed) return false;
    const BagRow& r = bag_model->rows().at(row);
    auto* cb_to = cell->findChild<QComboBox*>(u"cb_to"_s);
    auto* ed_sell = cell->findChild<QLineEdit*>(u"ed_sell"_s);
    {
        // Both are blocked because the text of an editable combo box sits in its line edit, which
        // emits signals of its own.
        const QSignalBlocker block(cb_to);
        const QSignalBlocker block_edit(cb_to->lineEdit());
        if (cb_to->currentText() != r.level_text) cb_to->setCurrentText(r.level_text);
    }
    const QSignalBlocker block(ed_sell);
    if (ed_sell->text() != r.sell_text) ed_sell->setText(r.sell_text);
    return true;
}

int BagTable::disp_combo_width(const QFontMetrics& fm) {
    // The longer entry, the padding and the arrow.
    return std::max(72, std::max(fm.horizontalAdvance(u"Stoka"_s), fm.horizontalAdvance(u"Satıldı"_s)) + 36);
}

int BagTable::char_disp_cell_width(const QFontMetrics& fm) {
    // Left margin, character box, gap, disposition box, right margin, and 4 on top: a disposition
    // box of 76 gives 3 + 90 + 4 + 76 + 3 + 4 = 180. The margins and the gap are those set through
    // cell_box.
    return 3 + CHAR_COMBO_MIN + 4 + disp_combo_width(fm) + 3 + 4;
}

QWidget* BagTable::make_char_disp_cell() {
    QWidget* box = cell_box(tbl_bag->viewport(), 4);
    auto* cb_ch = new RowCombo(QSize(CHAR_COMBO_MIN, 28), 235, box);
    cb_ch->setObjectName(u"cb_ch"_s);
    cb_ch->setFixedHeight(28);
    cb_ch->setMinimumWidth(CHAR_COMBO_MIN);
    cb_ch->setFocusPolicy(Qt::StrongFocus);
    // The style sheet's font is applied on polishing; measured earlier, the box could be sized for
    // another font.
    box->ensurePolished();
    const int disp_w = disp_combo_width(box->fontMetrics());
    auto* cb_disp = new RowCombo(QSize(disp_w, 28), 0, box);
    cb_disp->setObjectName(u"cb_disp"_s);
    cb_disp->setFixedSize(disp_w, 28);
    cb_disp->setFocusPolicy(Qt::StrongFocus);
    // The second argument is the value that is stored, the first just the label. The entries go in
    // before the signal is connected, because the first one becomes current at once and would
    // otherwise look like a pick.
    cb_disp->addItem(u"Stoka"_s, u"list_on_market"_s);
    cb_disp->addItem(u"Satıldı"_s, u"sold_immediately"_s);

    // A pick is the row's live value and is saved at once.
    auto saves = [this, box](QComboBox* cb, QString BagRow::*picked, const QString& key,
                             const QString& none) {
        // This signal also comes from changes made by code, so bind_char_disp_cell has to block it
        // while it fills the boxes.
        connect(cb, &QComboBox::currentIndexChanged, this, [=, this](int) {
            on_row_edit(5, box, cb, u"upgrade satır kaydı"_s, [&](qint64 sid, qint64 iid) {
                QString value = cb->currentData().toString();
                // An empty value is replaced by the key's own default: a disposition falls back to
                // "list_on_market", a character stays empty and so means the general entry.
                if (value.isEmpty()) value = none;
                if (BagRow* live = bag_model->row_of(iid)) live->*picked = value;
                // During another save the pick is only noted in the row; _collect_dirty_row_patch
                // still finds it there later as an unsaved edit.
                if (!m_in_row_save) _save_bag_item_inline(sid, iid, {{key, value}});
            });
        });
    };
    saves(cb_ch, &BagRow::char_data, u"target_merchant_char"_s, QString());
    saves(cb_disp, &BagRow::disp_data, u"sell_disposition"_s, u"list_on_market"_s);
    static_cast<QHBoxLayout*>(box->layout())->addWidget(cb_ch, 1);
    box->layout()->addWidget(cb_disp);
    return box;
}

bool BagTable::bind_char_disp_cell(QWidget* cell, int row) {
    if (row < 0 || row >= bag_model->rows().size() || !bag_model->rows().at(row).has_passed) return false;
    const BagRow& r = bag_model->rows().at(row);
    auto* cb_ch = cell->findChild<QComboBox*>(u"cb_ch"_s);
    auto* cb_disp = cell->findChild<QComboBox*>(u"cb_disp"_s);
    // Blocked for the rest of the function, since clearing, refilling and selecting would each
    // count as a pick and be saved to the item.
    const QSignalBlocker block_ch(cb_ch);
    const QSignalBlocker block_disp(cb_disp);
    // The general entry, the merchant characters, and the item's own character when it is none
    // of them; refilled only when that list changed.
    QStringList names = m_char_names;
    const QString own = core::text(r.item, u"target_merchant_char"_s);
    // Without this, an item whose character is no longer in the list would have no matching entry
    // and would appear under the general one.
    if (!own.isEmpty() && !names.contains(own)) names << own;
    // The names the box was filled with are kept on it as a property, so rows with the same list
    // share the fill. The count is tested too: with no names at all, a new box's unset property
    // would equal the empty list and the general entry would never be added.
    if (cb_ch->count() == 0 || cb_ch->property("char_names").toStringList() != names) {
        cb_ch->clear();
        cb_ch->addItem(u"Vars. Çar"_s, QString());
        for (const QString& name : names)
            cb_ch->addItem(u"👤 "_s + name, name);
        cb_ch->setProperty("char_names", names);
    }
    // Entry 0 is the general one; its data is empty, so it fits an empty character and also serves
    // when no entry matches.
    int at = 0;
    for (int i = 0; i < cb_ch->count(); ++i)
        if (cb_ch->itemData(i).toString() == r.char_data) {
            at = i;
            break;
        }
    cb_ch->setCurrentIndex(at);
    const int d = cb_disp->findData(r.disp_data);
    // An unknown disposition shows the first entry, the one for stock.
    cb_disp->setCurrentIndex(d >= 0 ? d : 0);
    return true;
}

// ---------------------------------------------------------------- row actions

void BagTable::on_bag_action(int column, int row, const QString& key) {
    // A click can arrive with no session shown or for a row that is gone; neither does anything.
    if (!m_ctx.shown().sid || row < 0 || row >= bag_model->rows().size()) return;
    // Copies: the answer of what runs now re-renders the table.
    const BagRow bag_row = bag_model->rows().at(row);
    const qint64 sid = *m_ctx.shown().sid;
    const QVariantMap sess = m_ctx.shown().sess;
    // In column 3 the key is itself the new status. In column 7 it is one of three commands, and
    // any other key is ignored.
    if (column == 3) {
        m_ctx.guarded(u"upgrade durum değişikliği"_s, [&] { _set_bag_item_status(sid, bag_row.iid, key); });
    } else if (key == u"edit"_s) {
        m_ctx.guarded(u"upgrade item düzenleme"_s, [&] { _open_edit_bag_item(sess, bag_row.item); });
    } else if (key == u"copy"_s) {
        m_ctx.guarded(u"upgrade item kopyalama"_s, [&] { _duplicate_bag_item(sid, bag_row.item); });
    } else if (key == u"delete"_s) {
        m_ctx.guarded(u"upgrade item çıkarma"_s, [&] { _delete_bag_item(sid, bag_row.iid); });
    }
}

void BagTable::_duplicate_bag_item(qint64 sid, const QVariantMap& it) {
    // Open edits are flushed before the copy is made, so that the copy starts from saved values;
    // if that fails, nothing is copied.
    if (!m_ctx.flush_before(u"Hata"_s)) return;
    const std::optional<qint64> iid = read_id(it.value(core::keys::id));
    const std::optional<QVariantMap> cached = iid ? m_ctx._find_cached_item(sid, *iid) : std::nullopt;
    // The cached item is newer than `it`, which was taken from the row before the flush; `it`
    // serves only when the cache has no such item.
    const QVariantMap source = cached ? *cached : it;
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"POST"_s, paths::session_items(sid), copy_body(source));
    if (!answer) return;
    m_ctx.hand_to_shell(*answer,
                        u"📋 +1 "_s + core::text(source, core::keys::item_name) + u" çantaya kopyalandı!"_s);
}

void BagTable::_open_edit_bag_item(const QVariantMap& sess_in, const QVariantMap& it) {
    if (!m_ctx.flush_before(u"Güncelleme Hatası"_s)) return;
    // The session is read again because the flush may have changed it; the one passed in is the
    // fallback.
    const std::optional<QVariantMap> cur = m_ctx._get_current_session();
    const QVariantMap sess = cur ? *cur : sess_in;
    const std::optional<qint64> sid = read_id(sess.value(core::keys::id));
    const std::optional<qint64> iid = read_id(it.value(core::keys::id));
    std::optional<QVariantMap> cached;
    if (sid && iid) cached = m_ctx._find_cached_item(*sid, *iid);
    m_ctx.app()->open_edit_bulk_item(sess, cached ? *cached : it);
}

// The edits of the item being removed are left out of the save, since they go with it. If another
// edit cannot be saved, the removal is not sent at all.
void BagTable::_delete_bag_item(qint64 sid, qint64 iid) {
    // The other rows' edits are saved too: the answer re-renders the whole table.
    if (!save_other_edits(
            sid, iid, u"Hata"_s,
            u"Kaydedilmemiş düzenlemeler kaydedilemediği için item çıkarılmadı; düzenlemeler yerinde duruyor."_s))
        return;
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"DELETE"_s, paths::session_item(sid, iid));
    if (!answer) return;
    m_ctx.hand_to_shell(*answer, u"İtem çantadan çıkarıldı."_s);
}

// ---------------------------------------------------------------- inline saves

QVariantMap BagTable::_collect_dirty_row_patch(qint64 sid, qint64 iid) const {
    // The rows in the model belong to the session on show, so for any other session there is
    // nothing to compare.
    if (m_ctx.shown().sid != sid) return {};
    const BagRow* row = bag_model->row_of(iid);
    if (!row || (!row->has_cost && !row->has_passed)) return {};
    // Compared with the cached item and not with the row's own copy, because inline saves bring
    // the cache up to date without rebuilding the row.
    const std::optional<QVariantMap> cur = m_ctx._find_cached_item(sid, iid);
    if (!cur || cur->isEmpty()) return {};
    QVariantMap patch;
    // Unreadable or negative amounts are never sent: the stored value stays.
    if (row->has_cost) {
        const qint64 c = field_coins(row->cost_text, core::integer(*cur, u"base_cost_coins"_s));
        // With 5000 stored, a field that reads as 7000 puts 7000 into the patch, while 5000 or a
        // negative result puts in nothing.
        if (c >= 0 && c != core::integer(*cur, u"base_cost_coins"_s)) patch.insert(u"base_cost_coins"_s, c);
    }
    if (row->has_passed) {
        const qint64 sc = field_coins(row->sell_text, core::integer(*cur, u"target_sell_coins"_s));
        if (sc >= 0 && sc != core::integer(*cur, u"target_sell_coins"_s))
            patch.insert(u"target_sell_coins"_s, sc);
        const QString to = row->level_text.trimmed();
        // A level of blanks alone counts as not entered and is left out, so the stored level
        // stays.
        if (!to.isEmpty() && to != core::text(*cur, u"to_level"_s)) patch.insert(u"to_level"_s, to);
        // An empty character is sent like any other value: going back to the general entry is a
        // real change.
        if (row->char_data != core::text(*cur, u"target_merchant_char"_s))
            patch.insert(u"target_merchant_char"_s, row->char_data);
        // The same default on both sides, so an item stored without a disposition is not taken for
        // edited.
        const QString d = row->disp_data.isEmpty() ? u"list_on_market"_s : row->disp_data;
        if (d != core::text(*cur, u"sell_disposition"_s, u"list_on_market"_s))
            patch.insert(u"sell_disposition"_s, d);
    }
    return patch;
}

// Sends the values of `patch` that differ from the cached item. False means that the save was
// refused or failed, and the user has been told; true also covers the cases with nothing to send.
bool BagTable::_save_bag_item_inline(qint64 sid, qint64 iid, const QVariantMap& patch) {
    const std::optional<QVariantMap> cur = m_ctx._find_cached_item(sid, iid);
    // An item no longer in the cache has nothing to be saved to, and callers that save many rows
    // should not stop for it.
    if (!cur || cur->isEmpty()) return true;
    QVariantMap changed;
    for (auto p = patch.constBegin(); p != patch.constEnd(); ++p)
        if (!same_value(p.value(), cur->value(p.key()))) changed.insert(p.key(), p.value());
    if (changed.isEmpty()) return true;

    QVariantMap answer;
    // Stays up through the request and through the error boxes below, where the field loses the
    // focus. It is lowered by hand on each way out, so a new exit from this block has to lower it
    // as well.
    m_in_row_save = true;
    try {
        // A missing connection is raised as the same kind of error as a refused request, so one
        // handler reports both.
        if (!m_ctx.app()->api) throw datadesk::ApiError(u"Veri servisine bağlantı yok."_s);
        answer = m_ctx.app()->api->put(paths::session_item(sid, iid), changed);
    } catch (const datadesk::ApiError& e) {
        uikit::warning(m_ctx.tab(), u"Güncelleme Hatası"_s, app::box_text(e.message()));
        m_in_row_save = false;
        return false;
    } catch (const std::exception& e) {
        uikit::warning(m_ctx.tab(), u"Güncelleme Hatası"_s, app::box_text(QString::fromUtf8(e.what())));
        m_in_row_save = false;
        return false;
    }
    m_in_row_save = false;
    // Saved: what follows only redraws, and a failure there is not a refused save.
    try {
        // The answer goes into the state first; the item read back below and the figures redrawn
        // after it depend on that.
        m_ctx._sync_state_silently(answer);
        // Of the values the editors can change, the level alone appears in column 1, so that cell
        // is rebuilt here without a redraw of the table.
        if (changed.contains(u"to_level"_s)) {
            const int r = bag_model->index_of(iid);
            if (r >= 0) {
                const std::optional<QVariantMap> fresh = m_ctx._find_cached_item(sid, iid);
                const QVariantMap updated = fresh ? *fresh : *cur;
                const QString to = changed.value(u"to_level"_s).toString();
                Cell& c1 = bag_model->cell_at(r, 1);
                const QString nm = core::text(updated, core::keys::item_name);
                c1.text =
                    core::text(updated, u"from_level"_s) + u" → "_s + to + u"  "_s + nm + item_tags(updated);
                // The new level decides the icon, as in bag_row for a passed item; the level
                // editor exists for passed items only.
                c1.icon = icons::get_item_icon(nm, core::text(updated, core::keys::category), to,
                                               core::text(updated, core::keys::custom_image), 30);
                bag_model->item_cell_changed(r);
            }
        }
        Q_EMIT figures_changed();
    } catch (const std::exception& e) {
        // Reported without returning false: the value is stored, and a caller told otherwise would
        // hold back its own request for no reason.
        m_ctx.app()->report_error(u"upgrade satır kaydı"_s, QString::fromUtf8(e.what()));
    }
    return true;
}

void BagTable::_set_bag_item_status(qint64 sid, qint64 iid, const QString& new_status) {
    // The row's own edits travel with the status in one request, as save_other_edits skips this
    // row. A cost typed as 7000 followed by a click on passed sends both the cost and the status.
    QVariantMap patch = _collect_dirty_row_patch(sid, iid);
    patch.insert(u"status"_s, new_status);
    // The answer re-renders every row: an edit that could not be saved must not be drawn over.
    if (!save_other_edits(sid, iid, u"Güncelleme Hatası"_s)) return;
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Güncelleme Hatası"_s, u"PUT"_s, paths::session_item(sid, iid), patch);
    if (!answer) return;
    m_ctx.hand_to_shell(*answer, QString());
}

// Asks the same function that builds the saves, so an amount that cannot be read does not count as
// an edit here; show_refused_row is the one to find it.
bool BagTable::has_row_edits(qint64 sid) const {
    for (qint64 iid : bag_model->ids())
        if (!_collect_dirty_row_patch(sid, iid).isEmpty()) return true;
    return false;
}

bool BagTable::save_row_edits(qint64 sid, std::optional<qint64> except) {
    // A failed row does not end the loop: the remaining rows are still saved, and the result is
    // false if at least one was refused.
    bool ok = true;
    for (qint64 iid : bag_model->ids()) {
        // An empty `except` equals no id, so then no row is skipped.
        if (iid == except) continue;
        const QVariantMap patch = _collect_dirty_row_patch(sid, iid);
        if (!patch.isEmpty() && !_save_bag_item_inline(sid, iid, patch)) ok = false;
    }
    return ok;
}

bool BagTable::save_other_edits(qint64 sid, qint64 iid, const QString& title, const QString& rows_failed) {
    // The closing panel goes first, and if it cannot be saved the rows are not tried. On false the
    // user has already been warned, so callers just return.
    if (!m_closing._flush_closing_if_dirty()) {
        m_ctx.warn_unsaved(title);
        return false;
    }
    if (save_row_edits(sid, iid)) return true;
    // A caller that gives its own text can say what was not done because of the failure; without
    // one the general warning for unsaved edits is shown.
    if (rows_failed.isEmpty())
        m_ctx.warn_unsaved(title);
    else
        uikit::warning(m_ctx.tab(), title, rows_failed);
    return false;
}

} // namespace forgeboard
