/*
 * Shows upgrade attempts and losses side by side, read from the shell's state and narrowed to one
 * server. The constructor builds both tables and routes their painted row buttons to one handler.
 * Each render filters the records and hands them to the two models together with a function that
 * turns a record into cells. A click takes the record back from the model and calls the shell's
 * edit or delete, so nothing is changed here directly.
 */
#include "forgeboard/history_tables.h"

#include "core/keys.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "icons/icons.h"
#include "merchant/money.h"
#include "themes/themes.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

// A history table. Column 0 takes the free width; the others are as wide as their widest text can
// be, measured once here: sizing them to the rows' contents would measure texts with colour emoji
// again each time a row's buttons are placed.
QTableView* history_table(const QString& name, uikit::CellsModel* model,
                          const QList<QPair<QString, bool>>& samples) {
    auto* v = new widgets::RecordsView();
    v->setObjectName(name);
    v->setModel(model);
    // The view becomes the model's owner, so both go together when the table is destroyed.
    model->setParent(v);
    widgets::setup_records_view(v, {0}, 34, widgets::RecordDelegate::Look::View);
    QHeaderView* h = v->horizontalHeader();
    v->ensurePolished(); // measured in the font the cells are painted in
    QFont bold = v->font();
    bold.setBold(true);
    // Column 0 has no sample, so column c reads entry c - 1. A column without an entry gets an
    // empty sample, and its heading then sets the width.
    for (int c = 1; c < model->columnCount(); ++c) {
        const auto& [sample, is_bold] = samples.value(c - 1);
        // The wider of cell text and heading wins, each with its own padding. A 70 px sample and a
        // 50 px heading give 88 and 74, so the column becomes 88 px wide.
        const int text_w = QFontMetrics(is_bold ? bold : v->font()).horizontalAdvance(sample) + 18;
        const int head_w =
            QFontMetrics(bold).horizontalAdvance(model->headerData(c, Qt::Horizontal).toString()) + 24;
        // Interactive mode keeps the width set below until someone drags it, where a contents mode
        // would measure the rows again.
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        h->resizeSection(c, std::max(text_w, head_w));
    }
    return v;
}

} // namespace

HistoryTables::HistoryTables(TabContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {
    auto* tbls_row = new QHBoxLayout(this);
    tbls_row->setContentsMargins(0, 0, 0, 0);
    tbls_row->setSpacing(8);
    auto* left_box = new QVBoxLayout();
    auto* right_box = new QVBoxLayout();
    upgrades_model = new uikit::CellsModel({u"İTEM"_s, u"SONUÇ"_s, u"MALİYET"_s, u"TARİH"_s, u"İŞLEM"_s}, 4);
    losses_model = new uikit::CellsModel({u"AÇIKLAMA / İTEM"_s, u"ZARAR"_s, u"TARİH"_s, u"İŞLEM"_s}, 3);
    upgrades_model->setObjectName(u"upgrades_model"_s);
    losses_model->setObjectName(u"losses_model"_s);
    // The samples have to stay at least as wide as real values. The date sample has 16 characters,
    // the same length the render cuts dates to.
    const QString money_sample = u"-9 999 999.999 M"_s, date_sample = u"2024-06-01 12:00"_s;
    const QString buttons_sample = u"✏️ 🗑️ ✏️"_s;
    // Samples are listed from column 1 on, and the flag must match how the cell is painted. The
    // result and the loss amount are bold, so they are measured in bold, while the upgrade cost is
    // not.
    tbl_upgrades = history_table(
        u"tbl_upgrades"_s, upgrades_model,
        {{u"💥 Yandı"_s, true}, {money_sample, false}, {date_sample, false}, {buttons_sample, false}});
    tbl_losses = history_table(u"tbl_losses"_s, losses_model,
                               {{money_sample, true}, {date_sample, false}, {buttons_sample, false}});
    // Both tables share one slot. The lambda keeps the model pointer by value, and that pointer
    // later tells the handler which table was clicked.
    for (auto [table, model] :
         {std::pair{tbl_upgrades, upgrades_model}, std::pair{tbl_losses, losses_model}}) {
        auto* buttons = new widgets::PaintedRowActions(table, model->action_column(), row_buttons_look());
        connect(buttons, &widgets::RowActions::triggered, this,
                [this, model](int row, const QString& key) { on_history_action(model, row, key); });
    }
    auto* lbl_up = new QLabel(u"<b>🔥 Upgrade Deneme Geçmişi</b>"_s);
    lbl_up->setTextFormat(Qt::RichText);
    auto* lbl_loss = new QLabel(u"<b>📉 Yanma & Zararlar</b>"_s);
    lbl_loss->setTextFormat(Qt::RichText);
    left_box->addWidget(lbl_up);
    left_box->addWidget(tbl_upgrades, 1);
    right_box->addWidget(lbl_loss);
    right_box->addWidget(tbl_losses, 1);
    tbls_row->addLayout(left_box, 1);
    tbls_row->addLayout(right_box, 1);
}

HistoryTables::~HistoryTables() {
    drop_widgets(this);
}

// Rebuilds both tables from the current state. `srv_f` is a server name or "ALL", and `u` is the
// unit the amounts are written in.
void HistoryTables::_render_single_tables(const QString& theme_key, const QString& u, const QString& srv_f) {
    const themes::ThemePalette& t = themes::get_theme(theme_key);
    auto on_server = [&](core::RecordRef rec) {
        if (srv_f == u"ALL"_s) return true;
        // A record without a server name is listed under "ALL" only, whatever its other fields
        // hold.
        return !core::is_missing(rec, core::keys::server_name) &&
               core::text(rec, core::keys::server_name) == srv_f;
    };
    QVariantList ups, losses;
    // An entry that is not a record is replaced by an empty one, so the row builders and the click
    // handler always work on a map.
    for (const QVariant& v : core::list(m_ctx.app()->state, core::keys::upgrades))
        if (on_server(v)) ups.append(core::is_record(v) ? v : QVariant(QVariantMap()));
    for (const QVariant& v : core::list(m_ctx.app()->state, core::keys::losses))
        if (on_server(v)) losses.append(core::is_record(v) ? v : QVariant(QVariantMap()));
    // The brushes are made once per render, not once per cell. The row builders below capture them
    // by value, so the copies stay valid even if a model keeps its builder after this method
    // returns.
    const QBrush c_profit = uikit::brush_of(t[u"profit"_s]), c_loss = uikit::brush_of(t[u"loss"_s]),
                 c_gold = uikit::brush_of(t[u"gold_bright"_s]), c_muted = uikit::brush_of(t[u"text_muted"_s]);
    constexpr int RIGHT = (Qt::AlignRight | Qt::AlignVCenter).toInt();
    // Every row can be edited; one whose id cannot be read for a request path cannot be deleted.
    auto with_buttons = [](uikit::CellRow row, core::RecordRef rec) {
        row.has_buttons = true;
        row.buttons << uikit::RowButton{u"edit"_s, u"✏️"_s, QString(), u"xs"_s, u"Düzenle"_s};
        if (read_id(rec.value(core::keys::id)))
            row.buttons << uikit::RowButton{u"delete"_s, u"🗑️"_s, u"danger"_s, u"xs"_s, u"Sil"_s};
        return row;
    };

    upgrades_model->reset_rows(ups, [=](core::RecordRef rec) {
        // An attempt reads as burned only when is_success tests as false; any other value reads as
        // passed.
        const bool passed = !core::is_false(rec.value(u"is_success"_s));
        const QString from = core::text(rec, u"from_level"_s), to = core::text(rec, u"to_level"_s),
                      name = core::text(rec, core::keys::item_name);
        uikit::CellRow row;
        // The icon shows the level the item ended on: a passed +6→+7 gets the +7 icon, a burned
        // one keeps +6. The date is cut to 16 characters, so "2024-06-01 12:00:45" shows without
        // its seconds.
        row.cells = {
            Cell{from + u"→"_s + to + u' ' + name, QBrush(), true, 0, QString(),
                 icons::get_item_icon(name, core::text(rec, core::keys::category), passed ? to : from,
                                      QString(), 28)},
            Cell{passed ? u"✅ Geçti"_s : u"💥 Yandı"_s, passed ? c_profit : c_loss, true, Qt::AlignCenter,
                 QString(), QIcon()},
            Cell{merchant::format_money(core::integer(rec, u"total_cost_coins"_s), u), c_gold, false, RIGHT,
                 QString(), QIcon()},
            Cell{core::text(rec, u"attempted_at"_s).left(16), c_muted, false, Qt::AlignCenter, QString(),
                 QIcon()},
        };
        return with_buttons(row, rec);
    });
    losses_model->reset_rows(losses, [=](core::RecordRef rec) {
        uikit::CellRow row;
        // Trimming removes the joining space when the name or the level is empty.
        row.cells = {
            Cell{(core::text(rec, core::keys::item_name) + u' ' + core::text(rec, core::keys::upgrade_level))
                     .trimmed(),
                 QBrush(), true, 0, QString(), QIcon()},
            Cell{merchant::format_deduction(core::integer(rec, u"loss_coins"_s), u), c_loss, true, RIGHT,
                 QString(), QIcon()},
            Cell{core::text(rec, u"lost_at"_s).left(16), c_muted, false, Qt::AlignCenter, QString(), QIcon()},
        };
        return with_buttons(row, rec);
    });
}

void HistoryTables::on_history_action(uikit::CellsModel* model, int row, const QString& key) {
    // The click carries only a row number, so it is checked against the rows the model holds now
    // before a record is read.
    if (row < 0 || row >= model->rowCount()) return;
    // The row's own record, copied: what the shell does next re-renders the table.
    const QVariantMap rec = model->record_map(row);
    const bool is_upgrade = model == upgrades_model;
    m_ctx.guarded(u"upgrade geçmişi"_s, [&] {
        if (key == u"edit"_s) {
            if (is_upgrade)
                m_ctx.app()->open_edit_upgrade(rec);
            else
                m_ctx.app()->open_edit_loss(rec);
        } else if (key == u"delete"_s) {
            // The id is read again here, not taken from the button's presence, so a delete call
            // never goes out without a usable id. A key other than "edit" or "delete" does
            // nothing.
            const std::optional<qint64> id = read_id(rec.value(core::keys::id));
            if (!id) return;
            if (is_upgrade)
                m_ctx.app()->delete_upgrade(*id);
            else
                m_ctx.app()->delete_loss(*id);
        }
    });
}

} // namespace forgeboard
