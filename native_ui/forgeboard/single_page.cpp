// The single page: one anvil attempt at a time with its preview, manual losses, and the two
// history tables.
#include "forgeboard/upgrade_tab.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "datadesk/datadesk.h"
#include "datadesk/paths.h"
#include "forgeboard/core/amount_text.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "icons/icons.h"
#include "themes/themes.h"
#include "widgets/fields.h"
#include "uikit/messages.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

// A history table. Column 0 takes the free width; the others are as wide as their widest text can
// be, measured once here: sizing them to the rows' contents would measure texts with colour emoji
// again each time a row's buttons are placed.
QTableView* history_table(const QString& name, widgets::CellsModel* model,
                          const QList<QPair<QString, bool>>& samples) {
    auto* v = new widgets::RecordsView();
    v->setObjectName(name);
    v->setModel(model);
    model->setParent(v);
    widgets::setup_records_view(v, {0}, 34, widgets::RecordDelegate::Look::View);
    QHeaderView* h = v->horizontalHeader();
    v->ensurePolished(); // measured in the font the cells are painted in
    QFont bold = v->font();
    bold.setBold(true);
    for (int c = 1; c < model->columnCount(); ++c) {
        const auto& [sample, is_bold] = samples.value(c - 1);
        const int text_w = QFontMetrics(is_bold ? bold : v->font()).horizontalAdvance(sample) + 18;
        const int head_w =
            QFontMetrics(bold).horizontalAdvance(model->headerData(c, Qt::Horizontal).toString()) + 24;
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        h->resizeSection(c, std::max(text_w, head_w));
    }
    return v;
}

// The amount of an "M" field, or nothing (after a warning naming the field) when it cannot be read
// or is negative; the typed text stays.
std::optional<qint64> read_amount(QWidget* parent, QLineEdit* edit, const QString& field) {
    const qint64 coins = datadesk::to_coins(edit->text(), u"M"_s);
    const QString problem = widgets::amount_problem(field, edit->text(), u"M"_s);
    if (problem.isEmpty()) return coins;
    widgets::warning(parent, u"Geçersiz Tutar"_s, app::box_text(problem + u" Düzeltip tekrar deneyin."_s));
    edit->setFocus();
    return std::nullopt;
}

} // namespace

QWidget* UpgradeTab::_build_single_page() {
    auto* page = new QWidget();
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    auto* forms_row = new QHBoxLayout();
    forms_row->setSpacing(8);
    auto* grp_upg = new QGroupBox(u"🔥 Tekli Anvil Upgrade Kaydet"_s);
    auto* gu = new QGridLayout(grp_upg);
    gu->setSpacing(6);

    cmb_su_stock = new widgets::ChoiceCombo();
    cmb_su_stock->setObjectName(u"cmb_su_stock"_s);
    connect(cmb_su_stock, &QComboBox::currentIndexChanged, this,
            [this](int) { guarded(u"upgrade stok seçimi"_s, [this] { _on_single_stock_picked(); }); });
    su_search = new widgets::ItemSearchInput(
        [this] { return core::list(app->state, core::keys::custom_items); }, u"İtem ara veya yaz..."_s);
    su_search->setObjectName(u"su_search"_s);
    cmb_su_srv = new QComboBox();
    cmb_su_srv->setObjectName(u"cmb_su_srv"_s);
    cmb_su_from = new QComboBox();
    cmb_su_from->setObjectName(u"cmb_su_from"_s);
    cmb_su_from->setEditable(true);
    cmb_su_from->addItems(icons::UPGRADE_LEVELS());
    cmb_su_from->setCurrentText(u"+6"_s);
    cmb_su_to = new QComboBox();
    cmb_su_to->setObjectName(u"cmb_su_to"_s);
    cmb_su_to->setEditable(true);
    cmb_su_to->addItems(icons::UPGRADE_LEVELS());
    cmb_su_to->setCurrentText(u"+7"_s);
    cmb_su_scroll = new QComboBox();
    cmb_su_scroll->setObjectName(u"cmb_su_scroll"_s);
    cmb_su_scroll->setEditable(true);
    cmb_su_scroll->addItems(icons::SCROLL_OPTIONS());
    cmb_su_scroll->setCurrentIndex(0);
    edt_su_base_m = new QLineEdit();
    edt_su_base_m->setObjectName(u"edt_su_base_m"_s);
    edt_su_base_m->setPlaceholderText(u"İtem (M)"_s);
    spn_su_bus = new QSpinBox();
    spn_su_bus->setObjectName(u"spn_su_bus"_s);
    spn_su_bus->setRange(0, 99);
    spn_su_bus->setValue(1);
    edt_su_bus_m = new QLineEdit(u"2.4"_s);
    edt_su_bus_m->setObjectName(u"edt_su_bus_m"_s);
    edt_su_extra_m = new QLineEdit(u"0"_s);
    edt_su_extra_m->setObjectName(u"edt_su_extra_m"_s);
    cmb_su_char = new QComboBox();
    cmb_su_char->setObjectName(u"cmb_su_char"_s);
    edt_su_sell_m = new QLineEdit();
    edt_su_sell_m->setObjectName(u"edt_su_sell_m"_s);
    edt_su_sell_m->setPlaceholderText(u"Pazar Satış (M)"_s);
    cmb_su_disp = new QComboBox();
    cmb_su_disp->setObjectName(u"cmb_su_disp"_s);
    cmb_su_disp->addItem(u"Stoka / Tezgaha Ekle"_s, u"list_on_market"_s);
    cmb_su_disp->addItem(u"Zaten Satıldı (Kazanca İşle)"_s, u"sold_immediately"_s);
    cmb_su_disp->setCurrentIndex(0);
    btn_su_pass = widgets::styled_btn(u"✅ Geçti"_s, widgets::btn_opts(u"profit"_s, u"sm"_s));
    btn_su_pass->setObjectName(u"btn_su_pass"_s);
    btn_su_burn = widgets::styled_btn(u"💥 Yandı"_s, widgets::btn_opts(QString(), u"sm"_s));
    btn_su_burn->setObjectName(u"btn_su_burn"_s);
    lbl_su_preview = new QLabel(QString());
    lbl_su_preview->setObjectName(u"lbl_su_preview"_s);
    lbl_su_preview->setTextFormat(Qt::RichText);
    lbl_su_preview->setProperty("role", u"small"_s);
    lbl_su_preview->setWordWrap(true);
    btn_su_save = widgets::styled_btn(u"💾 Upgrade Kaydet"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));
    btn_su_save->setObjectName(u"btn_su_save"_s);

    connect(btn_su_pass, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade sonuç seçimi"_s, [this] { _set_single_outcome(u"PASS"_s); }); });
    connect(btn_su_burn, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade sonuç seçimi"_s, [this] { _set_single_outcome(u"BURN"_s); }); });
    connect(btn_su_save, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade kaydı"_s, [this] { _submit_single_upgrade(); }); });
    auto preview = [this] { guarded(u"upgrade önizleme"_s, [this] { _update_single_preview(); }); };
    for (QLineEdit* e : {edt_su_base_m, edt_su_bus_m, edt_su_extra_m, edt_su_sell_m})
        connect(e, &QLineEdit::textChanged, this, [preview](const QString&) { preview(); });
    connect(spn_su_bus, &QSpinBox::valueChanged, this, [preview](int) { preview(); });

    auto inline_box = [](std::initializer_list<QWidget*> ws) {
        auto* w = new widgets::InlineRow();
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        for (QWidget* x : ws)
            l->addWidget(x);
        return w;
    };
    gu->addWidget(new QLabel(u"Stoktan Seç:"_s), 0, 0);
    gu->addWidget(cmb_su_stock, 0, 1, 1, 3);
    gu->addWidget(new QLabel(u"İtem:"_s), 1, 0);
    gu->addWidget(su_search, 1, 1, 1, 3);
    gu->addWidget(new QLabel(u"Sunucu:"_s), 2, 0);
    gu->addWidget(cmb_su_srv, 2, 1);
    gu->addWidget(new QLabel(u"Seviye:"_s), 2, 2);
    gu->addWidget(inline_box({cmb_su_from, new QLabel(u"→"_s), cmb_su_to}), 2, 3);
    gu->addWidget(new QLabel(u"İtem Maliyet (M):"_s), 3, 0);
    gu->addWidget(edt_su_base_m, 3, 1);
    gu->addWidget(new QLabel(u"Scroll Türü:"_s), 3, 2);
    gu->addWidget(cmb_su_scroll, 3, 3);
    gu->addWidget(new QLabel(u"Scroll Adet / (M):"_s), 4, 0);
    gu->addWidget(inline_box({spn_su_bus, edt_su_bus_m}), 4, 1);
    gu->addWidget(new QLabel(u"Ek Masraf (M):"_s), 4, 2);
    gu->addWidget(edt_su_extra_m, 4, 3);
    gu->addWidget(new QLabel(u"Sonuç:"_s), 5, 0);
    gu->addWidget(inline_box({btn_su_pass, btn_su_burn}), 5, 1);
    gu->addWidget(new QLabel(u"Satış Fiyatı (M):"_s), 5, 2);
    gu->addWidget(edt_su_sell_m, 5, 3);
    gu->addWidget(new QLabel(u"Hedef Çar:"_s), 6, 0);
    gu->addWidget(cmb_su_char, 6, 1);
    gu->addWidget(new QLabel(u"İşlem:"_s), 6, 2);
    gu->addWidget(cmb_su_disp, 6, 3);
    gu->addWidget(lbl_su_preview, 7, 0, 1, 2);
    gu->addWidget(btn_su_save, 7, 2, 1, 2);
    forms_row->addWidget(grp_upg, 3);

    auto* grp_loss = new QGroupBox(u"📉 Manuel Zarar / Masraf Ekle"_s);
    auto* gl = new QGridLayout(grp_loss);
    gl->setSpacing(6);
    edt_ml_name = new QLineEdit();
    edt_ml_name->setObjectName(u"edt_ml_name"_s);
    edt_ml_name->setPlaceholderText(u"Örn: Mavi Kutu kırdırma zararı, Gem..."_s);
    cmb_ml_srv = new QComboBox();
    cmb_ml_srv->setObjectName(u"cmb_ml_srv"_s);
    edt_ml_m = new QLineEdit();
    edt_ml_m->setObjectName(u"edt_ml_m"_s);
    edt_ml_m->setPlaceholderText(u"Zarar Tutarı (M)"_s);
    edt_ml_notes = new QLineEdit();
    edt_ml_notes->setObjectName(u"edt_ml_notes"_s);
    edt_ml_notes->setPlaceholderText(u"Opsiyonel not"_s);
    btn_ml_add = widgets::styled_btn(u"📉 Zarar Kaydet"_s, widgets::btn_opts(u"danger"_s, u"sm"_s));
    btn_ml_add->setObjectName(u"btn_ml_add"_s);
    auto loss = [this] { guarded(u"zarar kaydı"_s, [this] { _submit_manual_loss(); }); };
    connect(btn_ml_add, &QPushButton::clicked, this, loss);
    connect(edt_ml_m, &QLineEdit::returnPressed, this, loss);
    connect(edt_ml_notes, &QLineEdit::returnPressed, this, loss);
    gl->addWidget(new QLabel(u"Açıklama:"_s), 0, 0);
    gl->addWidget(edt_ml_name, 0, 1);
    gl->addWidget(new QLabel(u"Sunucu:"_s), 1, 0);
    gl->addWidget(cmb_ml_srv, 1, 1);
    gl->addWidget(new QLabel(u"Zarar (M):"_s), 2, 0);
    gl->addWidget(edt_ml_m, 2, 1);
    gl->addWidget(new QLabel(u"Not:"_s), 3, 0);
    gl->addWidget(edt_ml_notes, 3, 1);
    gl->addWidget(btn_ml_add, 4, 0, 1, 2);
    forms_row->addWidget(grp_loss, 2);
    lay->addLayout(forms_row);

    auto* tbls_row = new QHBoxLayout();
    tbls_row->setSpacing(8);
    auto* left_box = new QVBoxLayout();
    auto* right_box = new QVBoxLayout();
    upgrades_model =
        new widgets::CellsModel({u"İTEM"_s, u"SONUÇ"_s, u"MALİYET"_s, u"TARİH"_s, u"İŞLEM"_s}, 4);
    losses_model = new widgets::CellsModel({u"AÇIKLAMA / İTEM"_s, u"ZARAR"_s, u"TARİH"_s, u"İŞLEM"_s}, 3);
    const QString money_sample = u"-9 999 999.999 M"_s, date_sample = u"2024-06-01 12:00"_s;
    const QString buttons_sample = u"✏️ 🗑️ ✏️"_s;
    tbl_upgrades = history_table(
        u"tbl_upgrades"_s, upgrades_model,
        {{u"💥 Yandı"_s, true}, {money_sample, false}, {date_sample, false}, {buttons_sample, false}});
    tbl_losses = history_table(u"tbl_losses"_s, losses_model,
                               {{money_sample, true}, {date_sample, false}, {buttons_sample, false}});
    for (auto [table, model] : {std::pair{tbl_upgrades, upgrades_model}, std::pair{tbl_losses, losses_model}}) {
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
    lay->addLayout(tbls_row, 1);

    _set_single_outcome(u"PASS"_s);
    return page;
}

void UpgradeTab::_set_single_outcome(const QString& mode) {
    _single_outcome = mode;
    btn_su_pass->setProperty("variant", mode == u"PASS"_s ? u"profit"_s : QString());
    btn_su_burn->setProperty("variant", mode == u"BURN"_s ? u"danger"_s : QString());
    widgets::repolish(btn_su_pass);
    widgets::repolish(btn_su_burn);
    edt_su_sell_m->setEnabled(mode == u"PASS"_s);
    cmb_su_disp->setEnabled(mode == u"PASS"_s);
    _update_single_preview();
}

void UpgradeTab::_update_single_preview() {
    const QVariantMap settings = core::map(app->state, core::keys::settings);
    SinglePreviewInput in;
    in.base = datadesk::to_coins(edt_su_base_m->text(), u"M"_s);
    in.scroll_qty = spn_su_bus->value();
    in.scroll_unit = datadesk::to_coins(edt_su_bus_m->text(), u"M"_s);
    in.extra = datadesk::to_coins(edt_su_extra_m->text(), u"M"_s);
    in.pass = _single_outcome == u"PASS"_s;
    if (in.pass) in.sell = datadesk::to_coins(edt_su_sell_m->text(), u"M"_s);
    in.settings = settings;
    in.unit = core::rules::display_unit(settings);
    in.tax = core::rules::tax_rate_or_default(settings);
    in.server = cmb_su_srv->currentText();
    if (in.server.isEmpty()) in.server = app->get_work_server();
    lbl_su_preview->setText(single_preview_text(in));
}

void UpgradeTab::_on_single_stock_picked() {
    const qint64 id = read_id(cmb_su_stock->currentData()).value_or(0);
    if (id <= 0) return;
    for (const QVariant& v : core::list(app->state, core::keys::inventory)) {
        const QVariantMap inv = v.toMap();
        if (!id_matches(inv.value(core::keys::id), id)) continue;
        const QString level_raw = core::text(inv, core::keys::upgrade_level);
        su_search->setText(core::text(inv, core::keys::item_name), core::text(inv, core::keys::category),
                           level_raw);
        const QString level = level_raw.isEmpty() ? u"+6"_s : level_raw;
        cmb_su_from->setCurrentText(level);
        cmb_su_to->setCurrentText(_suggest_next_level(level));
        cmb_su_srv->setCurrentText(core::text(inv, core::keys::server_name, u"Atlas"_s));
        edt_su_base_m->setText(_fmt_m_input(core::integer(inv, core::keys::buy_unit_coins)));
        const QString mc = core::text(inv, core::keys::merchant_char);
        if (!mc.isEmpty()) {
            const int at = cmb_su_char->findData(mc);
            if (at >= 0) cmb_su_char->setCurrentIndex(at);
        }
        return;
    }
}

void UpgradeTab::_submit_single_upgrade() {
    const QString name = su_search->text().trimmed();
    if (name.isEmpty()) {
        widgets::warning(this, u"Eksik Bilgi"_s, u"Upgrade yapılan item adını girin."_s);
        return;
    }
    const bool passed = _single_outcome == u"PASS"_s;
    const std::optional<qint64> base = read_amount(this, edt_su_base_m, u"İtem Maliyet (M)"_s);
    if (!base) return;
    const std::optional<qint64> bus = read_amount(this, edt_su_bus_m, u"Scroll (M)"_s);
    if (!bus) return;
    const std::optional<qint64> extra = read_amount(this, edt_su_extra_m, u"Ek Masraf (M)"_s);
    if (!extra) return;
    qint64 sell = 0;
    QString disp = u"list_on_market"_s;
    // A burned piece sells nothing: no price or disposition goes with it.
    if (passed) {
        const std::optional<qint64> s = read_amount(this, edt_su_sell_m, u"Satış Fiyatı (M)"_s);
        if (!s) return;
        sell = *s;
        disp = cmb_su_disp->currentData().toString();
        if (disp.isEmpty()) disp = u"list_on_market"_s;
        if (disp == u"sold_immediately"_s && sell <= 0) {
            widgets::warning(this, u"Eksik Fiyat"_s, u"Zaten satıldı seçeneği için satış fiyatını girin."_s);
            return;
        }
    }
    const QVariantMap entry =
        icons::lookup_catalog_item(name, core::list(app->state, core::keys::custom_items));
    QString scroll = cmb_su_scroll->currentText().trimmed();
    if (scroll.isEmpty()) scroll = icons::SCROLL_OPTIONS().value(0, u"BUS"_s);
    const std::optional<qint64> src = read_id(cmb_su_stock->currentData());
    const QVariantMap settings = core::map(app->state, core::keys::settings);
    const QVariantMap body{{u"source_inventory_id"_s, src ? QVariant(*src) : QVariant::fromValue(nullptr)},
                           {u"item_name"_s, name},
                           {u"from_level"_s, cmb_su_from->currentText().trimmed()},
                           {u"to_level"_s, cmb_su_to->currentText().trimmed()},
                           {u"category"_s, core::text_or(entry, core::keys::category, u"Silah"_s)},
                           {u"server_name"_s, cmb_su_srv->currentText()},
                           {u"merchant_char"_s, cmb_su_char->currentData().toString()},
                           {u"item_base_cost_coins"_s, *base},
                           {u"scroll_name"_s, scroll},
                           {u"scroll_qty"_s, spn_su_bus->value()},
                           {u"scroll_unit_coins"_s, *bus},
                           {u"extra_material_coins"_s, *extra},
                           {u"is_success"_s, passed},
                           {u"sell_disposition"_s, disp},
                           {u"target_or_sell_coins"_s, sell},
                           {u"tax_rate"_s, core::rules::tax_rate_or_default(settings)},
                           {u"attempted_at"_s, datadesk::now_str()}};
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"POST"_s, datadesk::paths::upgrades(), body);
    if (!answer) return;
    {
        const QSignalBlocker block(cmb_su_stock);
        cmb_su_stock->setCurrentIndex(0);
    }
    su_search->setText(QString());
    edt_su_base_m->clear();
    edt_su_extra_m->setText(u"0"_s);
    edt_su_sell_m->clear();
    hand_to_shell(*answer, passed ? u"✅ Upgrade kaydedildi!"_s : u"💥 Yanma zararlara işlendi!"_s);
}

void UpgradeTab::_submit_manual_loss() {
    const QString desc = edt_ml_name->text().trimmed();
    const qint64 amount = datadesk::to_coins(edt_ml_m->text(), u"M"_s);
    if (desc.isEmpty() || amount == 0) {
        widgets::warning(this, u"Eksik Bilgi"_s, u"Açıklama ve zarar tutarını girin."_s);
        return;
    }
    if (const QString problem = widgets::amount_problem(u"Zarar (M)"_s, edt_ml_m->text(), u"M"_s); !problem.isEmpty()) {
        widgets::warning(this, u"Geçersiz Tutar"_s, app::box_text(problem + u" Düzeltip tekrar deneyin."_s));
        edt_ml_m->setFocus();
        return;
    }
    const QVariantMap body{{u"item_name"_s, desc},
                           {u"server_name"_s, cmb_ml_srv->currentText()},
                           {u"loss_coins"_s, amount},
                           {u"lost_at"_s, datadesk::now_str()},
                           {u"notes"_s, edt_ml_notes->text().trimmed()}};
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"POST"_s, datadesk::paths::losses(), body);
    if (!answer) return;
    edt_ml_name->clear();
    edt_ml_m->clear();
    edt_ml_notes->clear();
    hand_to_shell(*answer, u"📉 Zarar kaydedildi ve net kazançtan düşüldü."_s);
}

void UpgradeTab::_render_single_tables(const QString& theme_key, const QString& u, const QString& srv_f) {
    const themes::ThemePalette& t = themes::get_theme(theme_key);
    auto on_server = [&](const QVariantMap& rec) {
        if (srv_f == u"ALL"_s) return true;
        return !core::is_missing(rec, core::keys::server_name) &&
               core::text(rec, core::keys::server_name) == srv_f;
    };
    QList<QVariantMap> ups, losses;
    for (const QVariant& v : core::list(app->state, core::keys::upgrades))
        if (on_server(v.toMap())) ups.append(v.toMap());
    for (const QVariant& v : core::list(app->state, core::keys::losses))
        if (on_server(v.toMap())) losses.append(v.toMap());
    const QBrush c_profit = widgets::brush_of(t[u"profit"_s]), c_loss = widgets::brush_of(t[u"loss"_s]),
                 c_gold = widgets::brush_of(t[u"gold_bright"_s]), c_muted = widgets::brush_of(t[u"text_muted"_s]);
    constexpr int RIGHT = (Qt::AlignRight | Qt::AlignVCenter).toInt();
    // Every row can be edited; one whose id cannot be read for a request path cannot be deleted.
    auto with_buttons = [](widgets::CellRow row, const QVariantMap& rec) {
        row.has_buttons = true;
        row.buttons << widgets::RowButton{u"edit"_s, u"✏️"_s, QString(), u"xs"_s, u"Düzenle"_s};
        if (read_id(rec.value(core::keys::id)))
            row.buttons << widgets::RowButton{u"delete"_s, u"🗑️"_s, u"danger"_s, u"xs"_s, u"Sil"_s};
        return row;
    };

    upgrades_model->reset_rows(ups, [=](const QVariantMap& rec) {
        const bool passed = !core::is_false(rec.value(u"is_success"_s));
        const QString from = core::text(rec, u"from_level"_s), to = core::text(rec, u"to_level"_s),
                      name = core::text(rec, core::keys::item_name);
        widgets::CellRow row;
        row.cells = {
            Cell{from + u"→"_s + to + u' ' + name, QBrush(), true, 0, QString(),
                 icons::get_item_icon(name, core::text(rec, core::keys::category), passed ? to : from, QString(),
                                      28)},
            Cell{passed ? u"✅ Geçti"_s : u"💥 Yandı"_s, passed ? c_profit : c_loss, true, Qt::AlignCenter,
                 QString(), QIcon()},
            Cell{datadesk::format_money(core::integer(rec, u"total_cost_coins"_s), u), c_gold, false, RIGHT,
                 QString(), QIcon()},
            Cell{core::text(rec, u"attempted_at"_s).left(16), c_muted, false, Qt::AlignCenter, QString(), QIcon()},
        };
        return with_buttons(row, rec);
    });
    losses_model->reset_rows(losses, [=](const QVariantMap& rec) {
        widgets::CellRow row;
        row.cells = {
            Cell{(core::text(rec, core::keys::item_name) + u' ' + core::text(rec, core::keys::upgrade_level))
                     .trimmed(),
                 QBrush(), true, 0, QString(), QIcon()},
            Cell{datadesk::format_deduction(core::integer(rec, u"loss_coins"_s), u), c_loss, true, RIGHT,
                 QString(), QIcon()},
            Cell{core::text(rec, u"lost_at"_s).left(16), c_muted, false, Qt::AlignCenter, QString(), QIcon()},
        };
        return with_buttons(row, rec);
    });
}

void UpgradeTab::on_history_action(widgets::CellsModel* model, int row, const QString& key) {
    if (row < 0 || row >= model->rowCount()) return;
    // The row's own record, copied: what the shell does next re-renders the table.
    const QVariantMap rec = model->record(row);
    const bool is_upgrade = model == upgrades_model;
    guarded(u"upgrade geçmişi"_s, [&] {
        if (key == u"edit"_s) {
            if (is_upgrade)
                app->open_edit_upgrade(rec);
            else
                app->open_edit_loss(rec);
        } else if (key == u"delete"_s) {
            const std::optional<qint64> id = read_id(rec.value(core::keys::id));
            if (!id) return;
            if (is_upgrade)
                app->delete_upgrade(*id);
            else
                app->delete_loss(*id);
        }
    });
}

} // namespace forgeboard
