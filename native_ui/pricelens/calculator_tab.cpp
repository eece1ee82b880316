/*
 * Works out two independent results from typed values: a market sale after tax, and an item paid
 * for in KC and sold for coins. A change in any input runs refresh(), which calls rebuild() for
 * both halves and reports what it throws. Each half first checks its own inputs and shows a
 * refusal in its own label, so a bad value in one leaves the other working. Valid values of both
 * halves end in the same sale preview. Settings and work server are read again on each run, so a
 * change to them shows with the next refresh.
 */
#include "pricelens/calculator_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "merchant/dates.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "merchant/servers.h"
#include "pricelens/logic.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

namespace {

QLabel* result_label(const QString& name) {
    // Starts empty and is filled by rebuild(), either with figures or with a refusal.
    auto* l = new QLabel(QString());
    l->setObjectName(name);
    l->setWordWrap(true);
    // The texts are built here with markup; the one text taken from the settings is escaped.
    l->setTextFormat(Qt::RichText);
    l->setStyleSheet(u"font-size:13.5px; padding:8px;"_s);
    return l;
}

// The first of `problems` that is not empty, as the result label shows it instead of figures that
// a refused value would give.
QString first_problem(std::initializer_list<QString> problems) {
    // The order of the list decides which problem is shown when several fields are refused. The
    // text is escaped because the label reads markup, where a '<' in a message would be taken as a
    // tag.
    for (const QString& p : problems)
        if (!p.isEmpty()) return u"⚠️ "_s + core::html_escape(p);
    // Empty means that no field was refused; both callers test for it before they calculate.
    return QString();
}

} // namespace

CalculatorTab::CalculatorTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(12);

    // The ranges are those of a sale, of a custom item's KC price and of an amount the data
    // service keeps: a value past them is shown as refused, never cut to fit.
    const QString sales = core::keys::sales;
    c_buy = new widgets::PriceInput(u"M"_s, u"Alış Fiyatı"_s, false);
    c_buy->setObjectName(u"c_buy"_s);
    // The limit comes from the record's own range, so the calculator follows when that range
    // changes.
    c_buy->set_maximum(merchant::whole_range(sales, core::keys::buy_unit_coins).max);
    c_sell = new widgets::PriceInput(u"M"_s, u"Satış Fiyatı"_s, false);
    c_sell->setObjectName(u"c_sell"_s);
    c_sell->set_maximum(merchant::whole_range(sales, core::keys::sell_unit_coins).max);
    c_qty = new widgets::CountBox(u"Adet"_s);
    c_qty->setObjectName(u"c_qty"_s);
    {
        const merchant::WholeRange r = merchant::whole_range(sales, core::keys::qty);
        c_qty->setRange(r.min, r.max);
    }
    c_qty->setValue(1);
    c_tax = new widgets::RateBox(u"Pazar Vergisi (%)"_s, 2);
    c_tax->setObjectName(u"c_tax"_s);
    {
        const merchant::RealRange r = merchant::real_range(sales, core::keys::tax_rate);
        c_tax->setRange(r.min, r.max);
    }
    // Only a starting value for this box; the KC half takes its tax rate from the settings
    // instead.
    c_tax->setValue(3.0);
    lbl_c1_out = result_label(u"lbl_c1_out"_s);

    // "&&": a single '&' in a group box title would mark a shortcut letter instead of showing.
    auto* g1 = new QGroupBox(u"🧮 Pazar Vergisi && Net Kâr Hesaplayıcı"_s);
    auto* f1 = new QFormLayout(g1);
    f1->setSpacing(9);
    f1->addRow(u"Birim Alış:"_s, c_buy);
    f1->addRow(u"Birim Satış:"_s, c_sell);
    f1->addRow(u"Adet:"_s, c_qty);
    f1->addRow(u"Pazar Vergisi (%):"_s, c_tax);
    f1->addRow(u"Sonuç:"_s, lbl_c1_out);
    lay->addWidget(g1, 1);

    spn_pus_kc = new widgets::CountBox(u"PUS İtem KC Bedeli"_s);
    spn_pus_kc->setObjectName(u"spn_pus_kc"_s);
    {
        const merchant::WholeRange r = merchant::whole_range(core::keys::custom_items, u"kc_price"_s);
        // The price starts at 1 even if the record range allows less: a minimum of 0 gives 1, a
        // minimum of 5 stays 5.
        spn_pus_kc->setRange(std::max<qint64>(1, r.min), r.max);
    }
    spn_pus_kc->setValue(800);
    p_pus_sell = new widgets::PriceInput(u"M"_s, u"Oyun İçi Satış (M)"_s, false);
    p_pus_sell->setObjectName(u"p_pus_sell"_s);
    p_pus_sell->set_maximum(merchant::whole_range(sales, core::keys::sell_unit_coins).max);
    lbl_c2_out = result_label(u"lbl_c2_out"_s);

    auto* g2 = new QGroupBox(u"💎 PUS (NPoint / KC) Al-Sat Hesaplayıcı"_s);
    auto* f2 = new QFormLayout(g2);
    f2->setSpacing(9);
    f2->addRow(u"PUS İtem KC Bedeli:"_s, spn_pus_kc);
    f2->addRow(u"Pazar Satış Fiyatı:"_s, p_pus_sell);
    f2->addRow(u"Hesaplama:"_s, lbl_c2_out);
    lay->addWidget(g2, 1);

    // Connected last, so the starting values set above do not run refresh() while inputs and
    // labels are still being made. The constructor does not call it either: the labels stay empty
    // until the first refresh or edit.
    connect(c_buy, &widgets::PriceInput::valueChanged, this, &CalculatorTab::refresh);
    connect(c_sell, &widgets::PriceInput::valueChanged, this, &CalculatorTab::refresh);
    connect(c_qty, &widgets::CountBox::valueChanged, this, &CalculatorTab::refresh);
    connect(c_tax, &widgets::RateBox::valueChanged, this, &CalculatorTab::refresh);
    connect(spn_pus_kc, &widgets::CountBox::valueChanged, this, &CalculatorTab::refresh);
    connect(p_pus_sell, &widgets::PriceInput::valueChanged, this, &CalculatorTab::refresh);
}

void CalculatorTab::refresh() {
    // This also runs as a slot, and an exception must not pass from it into Qt's event loop. If
    // rebuild() throws midway, a label it had not reached keeps its old text.
    try {
        rebuild();
    } catch (const std::exception& e) {
        app->report_error(u"hesaplayıcı sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void CalculatorTab::rebuild() {
    const QVariantMap settings = core::map(app->state, core::keys::settings);
    const QString u = core::rules::display_unit(settings);
    const QString srv = app->get_work_server();

    // The largest unit sell price also serves as the ceiling for the buy and sell totals below.
    const qint64 max_coins = merchant::whole_range(core::keys::sales, core::keys::sell_unit_coins).max;
    QString market_refused =
        first_problem({c_buy->problem(u"Birim Alış"_s), c_sell->problem(u"Birim Satış"_s), c_qty->problem(),
                       c_tax->problem()});
    // The totals are looked at only when each field is fine by itself, so a field's own message
    // comes first.
    if (market_refused.isEmpty()) {
        const qint64 q = c_qty->value();
        // Dividing the limit avoids a product of price and quantity that could overflow 64 bits.
        // With a limit of 1000 and a quantity of 3 the bound is 333: a price of 333 passes (total
        // 999), 334 is refused (total 1002). The test for q > 0 comes first and keeps a zero out
        // of the division.
        if (q > 0 && (c_buy->coins() > max_coins / q || c_sell->coins() > max_coins / q))
            market_refused =
                u"⚠️ Toplam tutar (birim fiyat × adet) kaydedilebilecek en büyük tutarın ("_s +
                merchant::format_money(max_coins, u) + u") üstünde."_s;
    }
    if (!market_refused.isEmpty()) {
        lbl_c1_out->setText(market_refused);
    } else {
        // For a positive quantity, both totals are at most max_coins here.
        const merchant::SalePreview calc =
            merchant::calc_sale_preview(c_buy->coins(), c_sell->coins(), c_qty->value(), c_tax->value());
        lbl_c1_out->setText(
            u"• Başabaş (Zararsız Min. Satış): <b>"_s + merchant::format_money(calc.breakeven, u) +
            u"</b><br>• Brüt Satış: <b>"_s + merchant::format_money(calc.gross, u) +
            u"</b><br>• Kesilen Vergi: <b>"_s + merchant::format_deduction(calc.tax, u) +
            u"</b><br>• Ele Geçen Net Nakit: <b>"_s + merchant::format_money(calc.net_cash, u) +
            u"</b><br>• <b>NET KÂR / ZARAR: "_s + merchant::format_money(calc.net_profit, u, true) +
            u"</b> ("_s + merchant::format_tl(calc.net_profit, settings, srv, true) + u")"_s);
    }

    if (const QString refused =
            first_problem({spn_pus_kc->problem(), p_pus_sell->problem(u"Pazar Satış Fiyatı"_s)});
        !refused.isEmpty()) {
        lbl_c2_out->setText(refused);
        // The first label is already set, so only the KC half stops. Code added below this point
        // does not run for refused input.
        return;
    }
    const qint64 kc = spn_pus_kc->value();
    const double kc3200 = kc3200_rate(settings);
    const double gb_tl = merchant::get_server_gb_tl(settings, srv);
    // Turns the KC price into money and coins, using the price of 3200 KC and the work server's
    // price of 1 GB; both rates are shown in the result so the user can see what it rests on.
    const PusCost cost = pus_cost(kc, kc3200, gb_tl);
    const qint64 sell_c = p_pus_sell->coins();
    // The rate box of the first half has no effect here: changing it leaves this result as it was.
    const double tr = core::rules::tax_rate_or_default(settings);
    // With the cost already in coins, the KC purchase is treated like a market sale of one piece,
    // so the sell total is the unit price itself.
    const merchant::SalePreview pus = merchant::calc_sale_preview(cost.cost_coins, sell_c, 1, tr);

    QString text = u"• Aktif Sunucu: <b>"_s + core::html_escape(srv) + u"</b> (1 GB = "_s +
                   merchant::fmt_num(gb_tl, 0) + u" ₺ | 3200 KC = "_s + merchant::fmt_num(kc3200, 0) +
                   u" ₺)<br>• "_s + QString::number(kc) + u" KC TL Maliyeti: <b>"_s +
                   merchant::fmt_num(cost.cost_tl, 2) + u" ₺</b><br>• Coin Karşılığı Maliyet: <b>"_s +
                   merchant::format_money(cost.cost_coins, u) + u"</b><br>• Vergili Başabaş Satış: <b>"_s +
                   merchant::format_money(pus.breakeven, u) + u"</b><br>"_s;
    // A price of 0 counts as not entered: a hint takes the place of the profit line, while the
    // cost and break-even lines above still show.
    if (sell_c > 0)
        text += u"• <b>Satış Sonrası Net Kâr: "_s + merchant::format_money(pus.net_profit, u, true) +
                u" ("_s + merchant::format_tl(pus.net_profit, settings, srv, true) + u")</b>"_s;
    else
        text += u"• Oyun içi satış fiyatını girince net kâr hesaplanır."_s;
    lbl_c2_out->setText(text);
}

} // namespace pricelens
