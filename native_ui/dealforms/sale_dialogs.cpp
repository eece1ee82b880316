/*
 * Builds the form that sells pieces of one stock entry and the form that edits a booked sale, and
 * turns the typed values into an ordered record. Each constructor keeps its own copy of the
 * settings and the source record, fills the fields from them and wires OK to the checks. In the
 * sell form, a change of method, quantity, price or rate also leads to the preview line, which is
 * worked out afresh from the fields. OK stops at a refused check and leaves the form open without
 * a result. Once the checks pass, it stores the record and then accepts the dialog, so the caller
 * finds the result after the run.
 */
#include "dealforms/sale_dialogs.h"
#include "core/keys.h"

#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "dealforms/form_util.h"
#include "dealforms/helpers.h"
#include "icons/icons.h"
#include "merchant/dates.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace dealforms {
namespace keys = core::keys;

using detail::qv;

namespace {
// Tax rates are doubles that pass through an input box, so the sell form compares them within this
// margin instead of with ==. A rate of 3.0000001 still counts as 3, while 3.01 is a rate of its
// own.
constexpr double RATE_EPS = 0.000001;

// One entry of the sale method list. The combo box shows `shown`, but `label` is what the sale
// record gets, and the two may differ: "Sell Pazar (%3 Vergi)" is written as "Pazar (%3 Vergi)".
struct Preset {
    QString shown;
    double rate;
    QString label;
};
// The order is part of the contract: the sell form picks entry 2 for a rate of zero and entry 3
// for a custom rate by number, and relies on entry 0 being the 3 % sale. Moving or inserting an
// entry means changing those indexes too.
const QList<Preset>& presets() {
    static const QList<Preset> p{
        {u"Sell Pazar (%3 Vergi)"_s, 3.0, u"Pazar (%3 Vergi)"_s},
        {u"Buy Pazar (%3 Vergi)"_s, 3.0, u"Buy Pazar (%3 Vergi)"_s},
        {u"Trade / Elden (%0 Vergi)"_s, 0.0, u"Trade / Elden (%0)"_s},
        {u"Özel Vergi Oranı"_s, -1.0, QString()},
    };
    return p;
}

// A stored value as it was read, or `def` when the key is missing.
QVariant as_stored(const QVariantMap& rec, const QString& key, const QVariant& def) {
    // Only a missing key gives `def`. A key that is present with an empty or null value returns
    // that value, so an edit does not fill in something the record deliberately lacks.
    auto it = rec.constFind(key);
    return it == rec.constEnd() ? def : *it;
}
} // namespace

// ---------------------------------------------------------------- SellItemDialog

SellItemDialog::SellItemDialog(QWidget* parent, const QVariantMap& state_, const QVariantMap& inv_item)
    : RecordForm(parent), m_state(state_), m_settings(core::map(state_, keys::settings)), m_inv(inv_item) {
    const QString level = core::text(m_inv, keys::upgrade_level);
    const QString name = core::text(m_inv, keys::item_name);
    // trimmed() removes the blanks left at the end when the entry has no name.
    setWindowTitle((u"Satış İşle — "_s + level + u" "_s + name).trimmed());
    setMinimumWidth(460);

    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(9);
    const QString u = core::rules::display_unit(m_settings);
    const QString srv = core::text(m_inv, keys::server_name, u"Atlas"_s);

    // Record texts may come from another PC or an import: escape them before they become markup.
    auto* header = new QLabel();
    // The format is fixed instead of left to Qt's detection, because the bold tags below must be
    // read as markup whatever the record texts contain.
    header->setTextFormat(Qt::RichText);
    header->setWordWrap(true);
    header->setText(
        u"<b>"_s + core::html_escape(level) + u" "_s + core::html_escape(name) + u"</b> ["_s +
        core::html_escape(srv) + u"] • Kalan: <b>"_s +
        merchant::format_count(core::integer(m_inv, keys::remaining_qty, 1)) +
        u"</b> Adet • Birim Maliyet: <b>"_s +
        core::html_escape(merchant::format_money(core::integer(m_inv, keys::buy_unit_coins, 0), u)) +
        u"</b>"_s);
    lay->addWidget(header);

    auto* form = new QFormLayout();
    form->setSpacing(8);

    // A missing quantity reads as 1 and a stored 0 is raised to 1, so the form opens with at least
    // one piece to sell.
    qint64 remaining = core::integer(m_inv, keys::remaining_qty, 1);
    if (remaining == 0) remaining = 1;
    // More than the lot holds is refused with a message, never cut to what fits.
    spn_qty = new widgets::CountBox(u"Satılan Adet"_s);
    Q_SET_OBJECT_NAME(spn_qty);
    // The upper limit is the lot itself, not a general limit for sales. With 3 pieces left the
    // range is 1 to 3; a negative stored quantity gives 1 to 1, since the maximum must not fall
    // below the minimum.
    spn_qty->setRange(1, std::max<qint64>(1, remaining));
    spn_qty->setValue(1);

    // The callback hands the field the settings and server. `srv` is captured by value because
    // this local is gone once the constructor returns, while the settings are read from the member
    // at call time.
    price_sell =
        new widgets::PriceInput(core::rules::strict_display_unit(m_settings), u"Satış Birim Fiyatı"_s, true,
                                [this, srv] { return qMakePair(m_settings, srv); });
    Q_SET_OBJECT_NAME(price_sell);
    detail::take_range(price_sell, keys::sales, keys::sell_unit_coins);
    // Only a positive target price is offered as the selling price. Otherwise the field is left
    // unfilled, and _on_ok() refuses a price of zero, so the user has to enter one.
    const qint64 target = core::integer(m_inv, keys::target_sell_unit_coins, 0);
    if (target > 0) price_sell->set_coins(target);

    cmb_method = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_method);
    // Each entry carries its rate at position 0 and its record label at position 1;
    // _on_method_changed() and _on_ok() read them back by these positions.
    for (const Preset& p : presets())
        cmb_method->addItem(p.shown, QVariantList{p.rate, p.label});

    spn_tax = new widgets::RateBox(u"Vergi Oranı (%)"_s);
    Q_SET_OBJECT_NAME(spn_tax);
    detail::take_range(spn_tax, keys::sales, keys::tax_rate);

    // The time is taken when the form opens. If the user empties the field, _on_ok() uses the time
    // of the confirmation instead.
    edt_date = widgets::text_field(merchant::now_str());
    Q_SET_OBJECT_NAME(edt_date);
    edt_notes = widgets::text_field(core::text(m_inv, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    // The starting preset follows the default rate as read, before the spin box clamps it.
    const double d = core::rules::tax_rate_or_default(m_settings);
    // The rate is set directly, because the method list is not connected yet and choosing an entry
    // below would not fill it in.
    spn_tax->setValue(d);
    // A default of 0 selects the trade entry, 3 stays on entry 0, and something like 1.5 selects
    // the custom entry, which carries no rate of its own.
    if (std::fabs(d) < RATE_EPS)
        cmb_method->setCurrentIndex(2);
    else if (std::fabs(d - 3.0) > RATE_EPS)
        cmb_method->setCurrentIndex(3);

    form->addRow(u"Satılan Adet:"_s, spn_qty);
    form->addRow(u"Birim Satış Fiyatı:"_s, price_sell);
    form->addRow(u"Satış Yöntemi:"_s, cmb_method);
    form->addRow(u"Vergi Oranı (%):"_s, spn_tax);
    form->addRow(u"Satış Tarihi:"_s, edt_date);
    form->addRow(u"Not:"_s, edt_notes);
    lay->addLayout(form);

    // Without a merchant character there is no cash balance to add to, so the box is still shown,
    // with a text that says why, but is unticked and disabled.
    const QString c = core::text(m_inv, keys::merchant_char);
    if (!c.isEmpty()) {
        chk_sync_cash =
            new QCheckBox(u"🪙 Vergi sonrası gelen net nakiti '"_s + c + u"' çarının nakitine ekle"_s);
        Q_SET_OBJECT_NAME(chk_sync_cash);
        chk_sync_cash->setChecked(true);
        chk_sync_cash->setEnabled(true);
    } else {
        chk_sync_cash = new QCheckBox(u"🪙 Satış nakitini bağlı çara ekle (çar atanmamış)"_s);
        Q_SET_OBJECT_NAME(chk_sync_cash);
        chk_sync_cash->setChecked(false);
        chk_sync_cash->setEnabled(false);
    }
    lay->addWidget(chk_sync_cash);

    lbl_preview = new QLabel(QString());
    Q_SET_OBJECT_NAME(lbl_preview);
    lbl_preview->setTextFormat(Qt::PlainText);
    lbl_preview->setWordWrap(true);
    lay->addWidget(lbl_preview);

    // OK leads to _on_ok() and not straight to accept(), so the dialog cannot be confirmed past
    // the checks.
    detail::Foot foot = detail::make_foot(this, u"💰 Satışı Onayla"_s, u"profit"_s);
    connect(foot.ok, &QPushButton::clicked, this, &SellItemDialog::_on_ok);
    lay->addLayout(foot.row);

    // These connections come after the fields have their start values. An earlier signal would run
    // _update_preview() while lbl_preview or other widgets are still null.
    connect(cmb_method, &QComboBox::currentIndexChanged, this, [this](int) { _on_method_changed(); });
    connect(spn_qty, &widgets::CountBox::valueChanged, this, &SellItemDialog::_update_preview);
    connect(price_sell, &widgets::PriceInput::valueChanged, this, &SellItemDialog::_update_preview);
    connect(spn_tax, &widgets::RateBox::valueChanged, this, &SellItemDialog::_update_preview);

    // Nothing was connected while the start values went in, so the first preview has to be asked
    // for here.
    _update_preview();
}

// Copies the chosen preset's rate into the rate field. The custom entry has a negative rate and
// leaves the field as it is, so the user goes on from the last rate. The preview is called
// directly because this case changes no field that would trigger it.
void SellItemDialog::_on_method_changed() {
    const QVariantList pair = cmb_method->currentData().toList();
    const double rate = pair.value(0).toDouble();
    if (rate >= 0.0) spn_tax->setValue(rate);
    _update_preview();
}

// Recomputes the preview from the current fields and keeps no figures between calls. It runs while
// the user types, so half-typed and refused values are normal input here.
void SellItemDialog::_update_preview() {
    const qint64 price = price_sell->coins();
    const qint64 buy = core::integer(m_inv, keys::buy_unit_coins, 0);
    const qint64 q = spn_qty->value();
    const double tr = spn_tax->value();
    const QString u = core::rules::display_unit(m_settings);
    const QString srv = core::text(m_inv, keys::server_name, u"Atlas"_s);
    // Figures of a refused field, or of a total beyond what can be kept, would be saturated
    // numbers: the preview says what is wrong instead.
    const QString warn = detail::preview_warning(
        {price_sell->problem(u"Birim Satış Fiyatı"_s), spn_qty->problem(), spn_tax->problem()}, {price, buy},
        q, u);
    // The guard runs on both ways out, after the text has been set, so the form's height is fitted
    // to a warning as well as to the figures. It has to be declared before the early return.
    const auto fit = qScopeGuard([this] { detail::fit_height(this); });
    if (!warn.isEmpty()) {
        detail::set_role(lbl_preview, u"loss"_s);
        lbl_preview->setText(warn);
        return;
    }
    using detail::unbroken;
    const merchant::SalePreview calc = merchant::calc_sale_preview(buy, price, q, tr);
    // Breaking even counts as a profit: a net result of exactly 0 gets the profit look.
    detail::set_role(lbl_preview, calc.net_profit >= 0 ? u"profit"_s : u"loss"_s);
    // Each figure is kept in one piece together with its caption, so a narrow form wraps the line
    // at the separators and not inside an amount.
    lbl_preview->setText(
        unbroken(u"Vergi: "_s + merchant::format_deduction(calc.tax, u)) + u" | "_s +
        unbroken(u"Ele Geçen Nakit: "_s + merchant::format_money(calc.net_cash, u)) + u" | "_s +
        unbroken(u"Net Kâr: "_s + merchant::format_money(calc.net_profit, u, true) + u" ("_s +
                 merchant::format_tl(calc.net_profit, m_settings, srv, true) + u")"_s));
}

// Checks in steps and stops at the first refusal. The price comes first and on its own, so that an
// unreadable price gets the field's message and only a readable price of zero or less gets the one
// about a missing price.
void SellItemDialog::_on_ok() {
    // A typed price that cannot be read is a wrong price, not a missing one.
    if (!widgets::accept_fields(this, {widgets::check(price_sell, u"Birim Satış Fiyatı"_s)})) return;
    const qint64 price = price_sell->coins();
    if (price <= 0) {
        uikit::warning(this, u"Eksik Fiyat"_s, u"Lütfen geçerli bir satış fiyatı girin."_s);
        return;
    }
    if (!widgets::accept_fields(this, {widgets::check(spn_qty), widgets::check(spn_tax),
                                       widgets::check_date(edt_date, u"Satış Tarihi"_s)}))
        return;
    const QVariantList pair = cmb_method->currentData().toList();
    const double rate = pair.value(0).toDouble();
    const QString label = pair.value(1).toString();
    const double t = spn_tax->value();
    QString method;
    // The preset's label is kept only while the rate still matches it. "Buy Pazar" at 3 keeps its
    // own name; after the user types 5, the name comes from the rate instead. The custom entry is
    // negative, so it takes that second path too, and a rate within the margin of zero is passed
    // on as exactly 0.0.
    if (rate >= 0.0 && std::fabs(t - rate) < RATE_EPS)
        method = label;
    else
        method = core::rules::sale_method_for_rate(std::fabs(t) < RATE_EPS ? 0.0 : t);

    const QString date = edt_date->text().trimmed();
    core::OrderedMap p;
    p.insert(keys::qty, qv(spn_qty->value()));
    p.insert(keys::sell_unit_coins, qv(price));
    // The rate comes from the field and not from the preset, since the user may have changed it
    // after choosing the method.
    p.insert(keys::tax_rate, t);
    p.insert(keys::sale_method, method);
    p.insert(keys::sold_at, date.isEmpty() ? merchant::now_str() : date);
    p.insert(keys::notes, edt_notes->text().trimmed());
    // The tick alone does not decide: the flag can be true only if the stock entry names a
    // merchant character.
    p.insert(u"sync_char_cash"_s,
             chk_sync_cash->isChecked() && !core::text(m_inv, keys::merchant_char).isEmpty());
    // The result must be in place before accept() ends the run, because the caller reads it right
    // after that.
    set_result(p);
    accept();
}

// ---------------------------------------------------------------- EditSaleDialog

EditSaleDialog::EditSaleDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sale_)
    : RecordForm(parent), m_settings(core::map(state, keys::settings)), m_sale(sale_) {
    setWindowTitle(u"Satışı Düzenle — "_s + core::text(m_sale, keys::item_name));
    setMinimumWidth(520);

    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    grid->setSpacing(8);

    edt_name = widgets::text_field(core::text(m_sale, keys::item_name));
    Q_SET_OBJECT_NAME(edt_name);
    cmb_upg = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_upg);
    // An editable list can show a stored level that is not among its entries. Otherwise
    // setCurrentText() below would select only a matching entry and the form would show another
    // level than the sale has.
    cmb_upg->setEditable(true);
    widgets::take_long_texts(cmb_upg);
    cmb_upg->addItems(icons::UPGRADE_LEVELS());
    cmb_upg->setCurrentText(core::text(m_sale, keys::upgrade_level));
    cmb_cat = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_cat->addItems(icons::CATEGORIES());
    widgets::choose_keeping(cmb_cat, core::text(m_sale, keys::category, u"Silah"_s));
    cmb_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_srv);
    _fill_servers(cmb_srv, m_settings, core::text(m_sale, keys::server_name, u"Atlas"_s), true);
    cmb_char = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_char);
    _fill_chars(cmb_char, state, core::text(m_sale, keys::merchant_char));

    // A missing or zero quantity is shown as 1.
    qint64 qty = core::integer(m_sale, keys::qty, 1);
    if (qty == 0) qty = 1;
    spn_qty = new widgets::CountBox(u"Adet"_s);
    Q_SET_OBJECT_NAME(spn_qty);
    // The range goes in before the value, so the stored quantity is measured against the limits
    // for sales and not against the box's initial ones.
    detail::take_range(spn_qty, keys::sales, keys::qty);
    spn_qty->setValue(qty);

    const QString unit = core::rules::display_unit(m_settings);
    // Both price fields share this callback. It reads the server list when called, so a server
    // chosen later in the form counts, unlike in the sell form, where the server is fixed.
    const widgets::PriceInput::CtxFn ctx_fn = [this] {
        return qMakePair(m_settings, cmb_srv ? cmb_srv->currentText() : QString());
    };
    price_buy = new widgets::PriceInput(unit, u"Alış"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_buy);
    price_buy->set_coins(core::integer(m_sale, keys::buy_unit_coins, 0));
    price_sell = new widgets::PriceInput(unit, u"Satış"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_sell);
    price_sell->set_coins(core::integer(m_sale, keys::sell_unit_coins, 0));
    detail::take_range(price_buy, keys::sales, keys::buy_unit_coins);
    detail::take_range(price_sell, keys::sales, keys::sell_unit_coins);

    spn_tax = new widgets::RateBox(u"Vergi (%)"_s);
    Q_SET_OBJECT_NAME(spn_tax);
    detail::take_range(spn_tax, keys::sales, keys::tax_rate);
    spn_tax->setValue(core::real(m_sale, keys::tax_rate, core::rules::DEFAULT_TAX_RATE));
    // Read back from the field and not from the record, because the field may have adjusted the
    // stored rate. Comparing with the record would make an untouched rate look changed.
    m_shown_rate = spn_tax->value();

    // A sale without a date opens with the current time; otherwise the stored text is shown as it
    // is.
    edt_date = widgets::text_field(
        core::is_missing(m_sale, keys::sold_at) ? merchant::now_str() : core::text(m_sale, keys::sold_at));
    Q_SET_OBJECT_NAME(edt_date);
    edt_notes = widgets::text_field(core::text(m_sale, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    grid->addWidget(new QLabel(u"İtem Adı:"_s), 0, 0);
    grid->addWidget(edt_name, 0, 1, 1, 3);
    grid->addWidget(new QLabel(u"Seviye:"_s), 1, 0);
    grid->addWidget(cmb_upg, 1, 1);
    grid->addWidget(new QLabel(u"Kategori:"_s), 1, 2);
    grid->addWidget(cmb_cat, 1, 3);
    grid->addWidget(new QLabel(u"Sunucu:"_s), 2, 0);
    grid->addWidget(cmb_srv, 2, 1);
    grid->addWidget(new QLabel(u"Pazar Çarı:"_s), 2, 2);
    grid->addWidget(cmb_char, 2, 3);
    grid->addWidget(new QLabel(u"Adet:"_s), 3, 0);
    grid->addWidget(spn_qty, 3, 1);
    grid->addWidget(new QLabel(u"Vergi (%):"_s), 3, 2);
    grid->addWidget(spn_tax, 3, 3);
    grid->addWidget(new QLabel(u"Birim Alış:"_s), 4, 0);
    grid->addWidget(price_buy, 4, 1);
    grid->addWidget(new QLabel(u"Birim Satış:"_s), 4, 2);
    grid->addWidget(price_sell, 4, 3);
    grid->addWidget(new QLabel(u"Satış Tarihi:"_s), 5, 0);
    grid->addWidget(edt_date, 5, 1);
    grid->addWidget(new QLabel(u"Not:"_s), 5, 2);
    grid->addWidget(edt_notes, 5, 3);
    lay->addLayout(grid);

    detail::Foot foot = detail::make_foot(this, u"💾 Güncelle"_s, u"gold"_s);
    connect(foot.ok, &QPushButton::clicked, this, &EditSaleDialog::_on_ok);
    lay->addLayout(foot.row);
}

void EditSaleDialog::_on_ok() {
    // The trimmed copy serves only the test for an empty name. The record gets the name as
    // typed_or_stored() returned it.
    const QString name = widgets::typed_or_stored(edt_name, core::text(m_sale, keys::item_name));
    if (name.trimmed().isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"İtem adı boş olamaz."_s);
        return;
    }
    if (!widgets::accept_fields(
            this, {widgets::check(spn_qty), widgets::check(spn_tax),
                   widgets::check(price_buy, u"Birim Alış"_s), widgets::check(price_sell, u"Birim Satış"_s),
                   widgets::check_date(edt_date, u"Satış Tarihi"_s, core::text(m_sale, keys::sold_at))}))
        return;
    const double rate = spn_tax->value();
    // The sale method follows a changed rate; an untouched rate keeps the method the sale has
    // ("Buy Pazar (%3 Vergi)" stays so).
    const QString stored_method = core::text(m_sale, keys::sale_method);
    // An exact comparison is enough, since both rates come from the same field. Changing 3 to 5
    // and back to 3 counts as untouched. A sale that has no method stored gets one from its rate
    // even if the rate was left alone.
    const QString method = rate == m_shown_rate && !stored_method.isEmpty()
                               ? stored_method
                               : core::rules::sale_method_for_rate(rate);
    const QString date = edt_date->text().trimmed();
    core::OrderedMap p;
    p.insert(keys::item_name, name);
    p.insert(keys::upgrade_level, cmb_upg->currentText().trimmed());
    p.insert(keys::category, cmb_cat->currentText());
    p.insert(keys::server_name, cmb_srv->currentText());
    p.insert(keys::merchant_char, detail::current_data_text(cmb_char));
    p.insert(keys::qty, qv(spn_qty->value()));
    p.insert(keys::buy_unit_coins, qv(price_buy->coins()));
    p.insert(keys::sell_unit_coins, qv(price_sell->coins()));
    p.insert(keys::tax_rate, rate);
    p.insert(keys::sale_method, method);
    p.insert(keys::sold_at, date.isEmpty() ? merchant::now_str() : date);
    // Not shown here: handed back exactly as the sale holds them.
    p.insert(keys::bought_at, as_stored(m_sale, keys::bought_at, u""_s));
    // A sale without a source type is given "Al-Sat", while a stored empty text stays empty.
    p.insert(keys::source_type, as_stored(m_sale, keys::source_type, u"Al-Sat"_s));
    p.insert(keys::notes, widgets::typed_or_stored(edt_notes, core::text(m_sale, keys::notes)));
    set_result(p);
    accept();
}

} // namespace dealforms
