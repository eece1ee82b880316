/*
 * Builds the page where one upgrade attempt or a manual loss is entered, and posts each as a
 * record to the data service. An attempt's fields are filled by hand, by picking a stock lot, or
 * from outside through take_lot. Edits to its amounts, its scroll count or its outcome redraw a
 * preview that reads the same widgets the save reads, so the widgets themselves hold the form's
 * state, with m_outcome beside them for pass or burn. Saving checks the fields one after another,
 * sends the request, clears part of the form only once an answer has arrived, and then hands that
 * answer to the shell. The widgets must exist before an outcome is set, so the constructor builds
 * and places both forms first and sets the outcome last.
 */
#include "forgeboard/single_page.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "datadesk/datadesk.h"
#include "forgeboard/history_tables.h"
#include "forgeboard/logic.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "icons/icons.h"
#include "merchant/amount_text.h"
#include "merchant/dates.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/choice_combo.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

// The amount of an "M" field, or nothing (after a warning naming the field) when it cannot be read,
// is negative or is above what the data service keeps in `key` of `record`; the typed text stays.
std::optional<qint64> read_amount(QWidget* parent, QLineEdit* edit, const QString& field,
                                  const QString& record, const QString& key) {
    // The conversion runs before the check, but its result leaves this function only when no
    // problem is found, so a caller never gets a number from text that was refused. An empty
    // optional means the user has already been warned, and the caller just returns.
    const qint64 coins = merchant::to_coins(edit->text(), u"M"_s);
    const QString problem =
        widgets::amount_problem(field, edit->text(), u"M"_s, merchant::whole_range(record, key).max);
    if (problem.isEmpty()) return coins;
    uikit::warning(parent, u"Geçersiz Tutar"_s, app::box_text(problem));
    // Focus goes to the refused field after the warning, so the user can correct the text that is
    // still there.
    edit->setFocus();
    return std::nullopt;
}

} // namespace

SinglePage::SinglePage(TabContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {
    // Painted as the plain page it stands for.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    auto* forms_row = new QHBoxLayout();
    forms_row->setSpacing(8);
    // The two steps belong together: the first creates the fields and the group's grid, the second
    // puts the fields into that grid, which also gives them their parent and so their owner.
    QGroupBox* grp_upg = build_upgrade_form();
    place_upgrade_form(grp_upg);
    forms_row->addWidget(grp_upg, 3);
    forms_row->addWidget(build_loss_form(), 2);
    lay->addLayout(forms_row);
    histories = new HistoryTables(ctx);
    // The history tables have the only non-zero stretch in the page's column, so they take the
    // spare height while the forms keep theirs.
    lay->addWidget(histories, 1);
    // This comes last because it restyles the outcome buttons, enables or disables the sale fields
    // and computes the preview, which reads nearly the whole form and the app's state. Until it
    // runs, m_outcome has not been set here.
    _set_single_outcome(u"PASS"_s);
}

SinglePage::~SinglePage() {
    // A destructor's body runs before the members are destroyed and before QWidget deletes its
    // children, so the widget pointers and m_ctx are still usable during this call.
    drop_widgets(this);
}

// Creates the attempt's widgets, gives them their starting values and wires their signals, but
// adds none of them to the grid. Starting values are set before the preview connections are made,
// so filling in the defaults does not trigger a preview on a half-built form.
QGroupBox* SinglePage::build_upgrade_form() {
    auto* grp_upg = new QGroupBox(u"🔥 Tekli Anvil Upgrade Kaydet"_s);
    auto* gu = new QGridLayout(grp_upg);
    gu->setSpacing(6);
    cmb_su_stock = new widgets::ChoiceCombo();
    cmb_su_stock->setObjectName(u"cmb_su_stock"_s);
    // A pick made by the user and one made by take_lot both arrive through this signal. Code that
    // only wants to reset the choice has to block the combo's signals, or the pick handler would
    // run as well.
    connect(cmb_su_stock, &QComboBox::currentIndexChanged, this,
            [this](int) { m_ctx.guarded(u"upgrade stok seçimi"_s, [this] { _on_single_stock_picked(); }); });
    // The custom items come through a callback instead of a list copied now, so each call reads
    // the state as it is at that moment.
    su_search = new widgets::ItemSearchInput(
        [this] { return core::list(m_ctx.app()->state, core::keys::custom_items); },
        u"İtem ara veya yaz..."_s);
    su_search->setObjectName(u"su_search"_s);
    cmb_su_srv = new QComboBox();
    cmb_su_srv->setObjectName(u"cmb_su_srv"_s);
    cmb_su_from = new QComboBox();
    cmb_su_from->setObjectName(u"cmb_su_from"_s);
    // Both level boxes and the scroll box accept typed text as well as their listed options, which
    // is why saving trims what they hold.
    cmb_su_from->setEditable(true);
    cmb_su_from->addItems(icons::UPGRADE_LEVELS());
    cmb_su_from->setCurrentText(u"+6"_s);
    cmb_su_to = new QComboBox();
    cmb_su_to->setObjectName(u"cmb_su_to"_s);
    cmb_su_to->setEditable(true);
    cmb_su_to->addItems(icons::UPGRADE_LEVELS());
    cmb_su_to->setCurrentText(u"+7"_s);
    // lineEdit() returns null for a combo that is not editable, so setEditable(true) has to come
    // before this line. The placeholder shows when propose_target leaves the box empty.
    cmb_su_to->lineEdit()->setPlaceholderText(u"Hedef seçin"_s);
    cmb_su_scroll = new QComboBox();
    cmb_su_scroll->setObjectName(u"cmb_su_scroll"_s);
    cmb_su_scroll->setEditable(true);
    cmb_su_scroll->addItems(icons::SCROLL_OPTIONS());
    cmb_su_scroll->setCurrentIndex(0);
    edt_su_base_m = new QLineEdit();
    edt_su_base_m->setObjectName(u"edt_su_base_m"_s);
    edt_su_base_m->setPlaceholderText(u"İtem (M)"_s);
    // The range is the data service's: a count past it is refused, never cut to fit.
    spn_su_bus = new widgets::CountBox(u"Scroll Adet"_s);
    spn_su_bus->setObjectName(u"spn_su_bus"_s);
    {
        const merchant::WholeRange r = merchant::whole_range(core::keys::upgrades, u"scroll_qty"_s);
        spn_su_bus->setRange(r.min, r.max);
    }
    spn_su_bus->setValue(1);
    fit_number_box(spn_su_bus, u"00000"_s);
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
    // The second argument is the value that is saved. Saving reads currentData(), so the label can
    // be reworded freely, but the data strings must keep matching those compared and sent in
    // _submit_single_upgrade.
    cmb_su_disp->addItem(u"Stoka / Tezgaha Ekle"_s, u"list_on_market"_s);
    cmb_su_disp->addItem(u"Zaten Satıldı (Kazanca İşle)"_s, u"sold_immediately"_s);
    cmb_su_disp->setCurrentIndex(0);
    btn_su_pass = named_button(u"btn_su_pass"_s, u"✅ Geçti"_s, widgets::btn_opts(u"profit"_s, u"sm"_s));
    btn_su_burn = named_button(u"btn_su_burn"_s, u"💥 Yandı"_s, widgets::btn_opts(QString(), u"sm"_s));
    lbl_su_preview = new QLabel(QString());
    lbl_su_preview->setObjectName(u"lbl_su_preview"_s);
    lbl_su_preview->setTextFormat(Qt::RichText);
    lbl_su_preview->setProperty("role", u"small"_s);
    lbl_su_preview->setWordWrap(true);
    btn_su_save =
        named_button(u"btn_su_save"_s, u"💾 Upgrade Kaydet"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));

    connect(btn_su_pass, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade sonuç seçimi"_s, [this] { _set_single_outcome(u"PASS"_s); }); });
    connect(btn_su_burn, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade sonuç seçimi"_s, [this] { _set_single_outcome(u"BURN"_s); }); });
    connect(btn_su_save, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade kaydı"_s, [this] { _submit_single_upgrade(); }); });
    // The lambda captures only the page, so it can be copied into each connection and outlive this
    // function. With the page as the connections' context object, they end when the page is
    // destroyed.
    auto preview = [this] { m_ctx.guarded(u"upgrade önizleme"_s, [this] { _update_single_preview(); }); };
    for (QLineEdit* e : {edt_su_base_m, edt_su_bus_m, edt_su_extra_m, edt_su_sell_m})
        connect(e, &QLineEdit::textChanged, this, [preview](const QString&) { preview(); });
    connect(spn_su_bus, &widgets::CountBox::valueChanged, this, preview);
    return grp_upg;
}

void SinglePage::place_upgrade_form(QGroupBox* grp_upg) {
    // The cast is unchecked and relies on build_upgrade_form having installed a QGridLayout on
    // this group. Another layout type there would make it undefined behaviour.
    auto* gu = static_cast<QGridLayout*>(grp_upg->layout());
    // Packs several widgets into one grid cell. The wrapper becomes their parent, and the grid
    // then makes the wrapper a child of the group.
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
}

QGroupBox* SinglePage::build_loss_form() {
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
    btn_ml_add = named_button(u"btn_ml_add"_s, u"📉 Zarar Kaydet"_s, widgets::btn_opts(u"danger"_s, u"sm"_s));
    // One handler serves the button and Enter in the amount and note fields. Enter in the
    // description field is not connected, so it does not save.
    auto loss = [this] { m_ctx.guarded(u"zarar kaydı"_s, [this] { _submit_manual_loss(); }); };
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
    return grp_loss;
}

// ---------------------------------------------------------------- from the shell's state

void SinglePage::rebuild(const QString& bound, const QList<widgets::Choice>& stock, const QString& u,
                         const QString& srv_f) {
    // Character and stock choices are refilled before the preview is drawn. The preview closes the
    // rebuild because its unit and tax rate come from the settings in the state, which can change
    // without any field signalling an edit.
    refill_char_choice(cmb_su_char, m_ctx.app()->state, bound);
    refill_stock_choice(cmb_su_stock, stock);
    histories->_render_single_tables(m_ctx.app()->current_theme, u, srv_f);
    _update_single_preview();
}

void SinglePage::fill_servers(const QVariantMap& settings, const QString& srv, bool force) {
    // Both forms get the same server list and preferred server, but each keeps its own combo, so
    // an attempt and a loss can be saved for different servers.
    fill_server_choice(cmb_su_srv, settings, srv, force);
    fill_server_choice(cmb_ml_srv, settings, srv, force);
}

// Puts a lot handed in from outside into the attempt's form. If the lot is offered in the stock
// combo, it is selected there and the pick handler fills the fields; otherwise the fields are
// filled here from the record itself, and the attempt is saved without the earlier lot's id.
void SinglePage::take_lot(const QVariantMap& inv) {
    const std::optional<qint64> id = read_id(inv.value(core::keys::id));
    // findData gives -1 when nothing matches, and an unreadable id is given the same value, so
    // both cases take the path below. The id is dereferenced only when it exists.
    const int at = id ? cmb_su_stock->findData(*id) : -1;
    if (at >= 0) {
        cmb_su_stock->setCurrentIndex(at);
        return;
    }
    // Not offered: the earlier lot's choice must not travel with this item.
    {
        // Signals are blocked so that moving to row 0, the row this page uses for no chosen lot,
        // does not start the pick handler while the fields are about to be filled from this
        // record.
        const QSignalBlocker block(cmb_su_stock);
        cmb_su_stock->setCurrentIndex(0);
    }
    const QString level = core::text(inv, core::keys::upgrade_level);
    su_search->setText(core::text(inv, core::keys::item_name), core::text(inv, core::keys::category), level);
    // A lot without a level starts at +6, the same default the form opens with. The search field
    // still receives the empty level, so the default affects only the level boxes.
    const QString from = level.isEmpty() ? u"+6"_s : level;
    cmb_su_from->setCurrentText(from);
    propose_target(from);
    // If the text differs from what was there, textChanged fires and the preview follows, so no
    // explicit preview call is needed.
    edt_su_base_m->setText(merchant::_fmt_m_input(core::integer(inv, core::keys::buy_unit_coins)));
}

// ---------------------------------------------------------------- the attempt's form

void SinglePage::_set_single_outcome(const QString& mode) {
    // The outcome is stored before the preview call at the end, because the preview and the save
    // both decide from m_outcome and not from how the buttons look.
    m_outcome = mode;
    btn_su_pass->setProperty("variant", mode == u"PASS"_s ? u"profit"_s : QString());
    btn_su_burn->setProperty("variant", mode == u"BURN"_s ? u"danger"_s : QString());
    // Qt does not re-evaluate style sheet rules when a dynamic property changes, so each button
    // has to be repolished or it would keep its former colour.
    widgets::repolish(btn_su_pass);
    widgets::repolish(btn_su_burn);
    // Burning disables the sale fields without clearing them, so a price typed earlier is there
    // again when the user switches back to pass.
    edt_su_sell_m->setEnabled(mode == u"PASS"_s);
    cmb_su_disp->setEnabled(mode == u"PASS"_s);
    _update_single_preview();
}

// Gathers the current texts into one input and lets single_preview_text turn it into the label's
// rich text. It shows no warnings and refuses nothing, so it can run on each keystroke while an
// amount is only half typed; the checks belong to the save.
void SinglePage::_update_single_preview() {
    const QVariantMap settings = core::map(m_ctx.app()->state, core::keys::settings);
    SinglePreviewInput in;
    in.base = merchant::to_coins(edt_su_base_m->text(), u"M"_s);
    in.scroll_qty = spn_su_bus->value();
    in.scroll_unit = merchant::to_coins(edt_su_bus_m->text(), u"M"_s);
    in.extra = merchant::to_coins(edt_su_extra_m->text(), u"M"_s);
    in.pass = m_outcome == u"PASS"_s;
    // On a burn the sell amount is left at its default even if the disabled field still holds
    // text, which agrees with the zero that saving sends.
    if (in.pass) in.sell = merchant::to_coins(edt_su_sell_m->text(), u"M"_s);
    in.settings = settings;
    in.unit = core::rules::display_unit(settings);
    in.tax = core::rules::tax_rate_or_default(settings);
    in.server = cmb_su_srv->currentText();
    // Before a server has been chosen or filled in, the app's work server stands in, so the
    // preview has a name to work with.
    if (in.server.isEmpty()) in.server = m_ctx.app()->get_work_server();
    lbl_su_preview->setText(single_preview_text(in));
}

void SinglePage::_on_single_stock_picked() {
    // An unreadable id and a row without a lot both end up as zero or less here, and the fields
    // then stay as they are.
    const qint64 id = read_id(cmb_su_stock->currentData()).value_or(0);
    if (id <= 0) return;
    // The combo carries only the lot's id, so the record is looked up in the current inventory.
    // The first match fills the form and ends the search; if the lot is no longer in the state,
    // nothing changes.
    for (const QVariant& v : core::list(m_ctx.app()->state, core::keys::inventory)) {
        const core::RecordRef inv(v);
        if (!id_matches(inv.value(core::keys::id), id)) continue;
        const QString level_raw = core::text(inv, core::keys::upgrade_level);
        su_search->setText(core::text(inv, core::keys::item_name), core::text(inv, core::keys::category),
                           level_raw);
        const QString level = level_raw.isEmpty() ? u"+6"_s : level_raw;
        cmb_su_from->setCurrentText(level);
        // The target is derived from the defaulted level, not the raw one. A lot with an empty
        // level therefore gets +6 as its start and whatever auto_target_level proposes for +6.
        propose_target(level);
        cmb_su_srv->setCurrentText(core::text(inv, core::keys::server_name, u"Atlas"_s));
        edt_su_base_m->setText(merchant::_fmt_m_input(core::integer(inv, core::keys::buy_unit_coins)));
        const QString mc = core::text(inv, core::keys::merchant_char);
        if (!mc.isEmpty()) {
            const int at = cmb_su_char->findData(mc);
            // A character that is not among the choices leaves the current one selected, since
            // index -1 would clear the combo.
            if (at >= 0) cmb_su_char->setCurrentIndex(at);
        }
        return;
    }
}

void SinglePage::propose_target(const QString& from) {
    const std::optional<QString> to = auto_target_level(from);
    // Without an automatic target the box is emptied instead of keeping the former one. Saving
    // refuses an empty target, so the user has to choose.
    cmb_su_to->setCurrentText(to.value_or(QString()));
}

// ---------------------------------------------------------------- saving

void SinglePage::_submit_single_upgrade() {
    // Checks run in a fixed order, and the first failure returns with the form untouched and
    // nothing sent: name, target present, target above start, item cost, scroll count, scroll
    // price, extra cost, then the sale fields on a pass.
    const QString name = su_search->text().trimmed();
    if (name.isEmpty()) {
        uikit::warning(m_ctx.tab(), u"Eksik Bilgi"_s, u"Upgrade yapılan item adını girin."_s);
        return;
    }
    // An empty target is caught before the levels are compared, so it gets a message of its own.
    // The longer wording, which names the start level, is used when that level has no automatic
    // target.
    if (cmb_su_to->currentText().trimmed().isEmpty()) {
        const QString from = cmb_su_from->currentText().trimmed();
        uikit::warning(m_ctx.tab(), u"Eksik Bilgi"_s,
                       auto_target_level(from) ? u"'Hedef +' seviyesini seçin veya yazın."_s
                                               : u"'Hedef +' seviyesini seçin veya yazın: "_s + from +
                                                     u" en yüksek seviye, otomatik bir hedef yok."_s);
        cmb_su_to->setFocus();
        return;
    }
    // An attempt goes up, as the bag and the data service have it.
    const widgets::FieldCheck levels{
        cmb_su_to,
        core::rules::level_not_raised(u"Hedef +"_s, cmb_su_from->currentText(), cmb_su_to->currentText()),
        u"Geçersiz Değer"_s};
    if (!widgets::accept_fields(m_ctx.tab(), {levels})) return;
    const bool passed = m_outcome == u"PASS"_s;
    const QString ups = core::keys::upgrades;
    const std::optional<qint64> base =
        read_amount(m_ctx.tab(), edt_su_base_m, u"İtem Maliyet (M)"_s, ups, u"item_base_cost_coins"_s);
    if (!base) return;
    // The count is checked separately because it comes from a CountBox and not from an amount
    // text. This has to pass before value() goes into the request.
    if (!widgets::accept_fields(m_ctx.tab(), {widgets::check(spn_su_bus)})) return;
    const std::optional<qint64> bus =
        read_amount(m_ctx.tab(), edt_su_bus_m, u"Scroll (M)"_s, ups, u"scroll_unit_coins"_s);
    if (!bus) return;
    const std::optional<qint64> extra =
        read_amount(m_ctx.tab(), edt_su_extra_m, u"Ek Masraf (M)"_s, ups, u"extra_material_coins"_s);
    if (!extra) return;
    // These are the values a burn sends. For example, with 900 left in the sale field and burn
    // chosen, the request carries is_success false, list_on_market and a price of 0.
    qint64 sell = 0;
    QString disp = u"list_on_market"_s;
    // A burned piece sells nothing: no price or disposition goes with it.
    if (passed) {
        const std::optional<qint64> s =
            read_amount(m_ctx.tab(), edt_su_sell_m, u"Satış Fiyatı (M)"_s, ups, u"target_or_sell_coins"_s);
        if (!s) return;
        sell = *s;
        disp = cmb_su_disp->currentData().toString();
        if (disp.isEmpty()) disp = u"list_on_market"_s;
        // A price of zero is accepted for a piece put into stock, but not for one already sold,
        // because that sale is to be booked as earnings.
        if (disp == u"sold_immediately"_s && sell <= 0) {
            uikit::warning(m_ctx.tab(), u"Eksik Fiyat"_s,
                           u"Zaten satıldı seçeneği için satış fiyatını girin."_s);
            return;
        }
    }
    // The catalog entry is used only for the category below. A name without a category there is
    // saved under Silah.
    const QVariantMap entry =
        icons::lookup_catalog_item(name, core::list(m_ctx.app()->state, core::keys::custom_items));
    QString scroll = cmb_su_scroll->currentText().trimmed();
    // value(0, ...) returns the fallback when the option list is empty, where indexing would read
    // out of bounds.
    if (scroll.isEmpty()) scroll = icons::SCROLL_OPTIONS().value(0, u"BUS"_s);
    const std::optional<qint64> src = read_id(cmb_su_stock->currentData());
    const QVariantMap settings = core::map(m_ctx.app()->state, core::keys::settings);
    // A missing lot is sent as an explicit null, so the key is present in each request. The tax
    // rate is taken from the settings by the same rule the preview uses, so the record is saved
    // with the rate the user was shown.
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
                           {u"attempted_at"_s, merchant::now_str()}};
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"POST"_s, wire::paths::upgrades(), body);
    // No answer means the attempt was not confirmed. Returning here keeps all the input, so the
    // user can try again without retyping.
    if (!answer) return;
    {
        // The lot is released first, so the next attempt does not carry its id by accident.
        // Blocking the signal keeps this reset from running the pick handler.
        const QSignalBlocker block(cmb_su_stock);
        cmb_su_stock->setCurrentIndex(0);
    }
    // Only what belongs to this piece is reset. Levels, scroll type, count, scroll price, server,
    // character and outcome stay, which suits a run of similar attempts.
    su_search->setText(QString());
    edt_su_base_m->clear();
    edt_su_extra_m->setText(u"0"_s);
    edt_su_sell_m->clear();
    // The answer is handed over last, when the form is already reset. The message follows the
    // outcome read at the start of the save.
    m_ctx.hand_to_shell(*answer, passed ? u"✅ Upgrade kaydedildi!"_s : u"💥 Yanma zararlara işlendi!"_s);
}

void SinglePage::_submit_manual_loss() {
    const QString desc = edt_ml_name->text().trimmed();
    const qint64 amount = merchant::to_coins(edt_ml_m->text(), u"M"_s);
    // A zero amount is treated as missing input here, unlike in the attempt's form, where item
    // cost and extras may be zero. A loss of nothing would have no effect on earnings.
    if (desc.isEmpty() || amount == 0) {
        uikit::warning(m_ctx.tab(), u"Eksik Bilgi"_s, u"Açıklama ve zarar tutarını girin."_s);
        return;
    }
    // Amounts that are not zero still have to pass the readability and range check, with the upper
    // limit taken from the losses record. The problem text lives only inside this if, and the
    // typed amount stays for correction.
    if (const QString problem =
            widgets::amount_problem(u"Zarar (M)"_s, edt_ml_m->text(), u"M"_s,
                                    merchant::whole_range(core::keys::losses, u"loss_coins"_s).max);
        !problem.isEmpty()) {
        uikit::warning(m_ctx.tab(), u"Geçersiz Tutar"_s, app::box_text(problem));
        edt_ml_m->setFocus();
        return;
    }
    const QVariantMap body{{u"item_name"_s, desc},
                           {u"server_name"_s, cmb_ml_srv->currentText()},
                           {u"loss_coins"_s, amount},
                           {u"lost_at"_s, merchant::now_str()},
                           {u"notes"_s, edt_ml_notes->text().trimmed()}};
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"POST"_s, wire::paths::losses(), body);
    if (!answer) return;
    // The fields are cleared only after an answer, so a failed request loses nothing. The server
    // choice stays for the next loss.
    edt_ml_name->clear();
    edt_ml_m->clear();
    edt_ml_notes->clear();
    m_ctx.hand_to_shell(*answer, u"📉 Zarar kaydedildi ve net kazançtan düşüldü."_s);
}

} // namespace forgeboard
