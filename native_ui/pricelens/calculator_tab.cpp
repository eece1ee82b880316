#include "pricelens/calculator_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "datadesk/dates.h"
#include "datadesk/money.h"
#include "datadesk/servers.h"
#include "pricelens/logic.h"
#include "widgets/widgets.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include <exception>

using namespace Qt::StringLiterals;

namespace pricelens {

namespace {

QLabel* result_label(const QString& name) {
    auto* l = new QLabel(QString());
    l->setObjectName(name);
    l->setWordWrap(true);
    // The texts are built here with markup; the one text taken from the settings is escaped.
    l->setTextFormat(Qt::RichText);
    l->setStyleSheet(u"font-size:13.5px; padding:8px;"_s);
    return l;
}

} // namespace

CalculatorTab::CalculatorTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(12);

    c_buy = new widgets::PriceInput(u"M"_s, u"Alış Fiyatı"_s, false);
    c_buy->setObjectName(u"c_buy"_s);
    c_sell = new widgets::PriceInput(u"M"_s, u"Satış Fiyatı"_s, false);
    c_sell->setObjectName(u"c_sell"_s);
    c_qty = new QSpinBox();
    c_qty->setObjectName(u"c_qty"_s);
    c_qty->setRange(1, 9999);
    c_qty->setValue(1);
    c_tax = new QDoubleSpinBox();
    c_tax->setObjectName(u"c_tax"_s);
    c_tax->setRange(0.0, 100.0);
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

    spn_pus_kc = new QSpinBox();
    spn_pus_kc->setObjectName(u"spn_pus_kc"_s);
    spn_pus_kc->setRange(1, 99999);
    spn_pus_kc->setValue(800);
    p_pus_sell = new widgets::PriceInput(u"M"_s, u"Oyun İçi Satış (M)"_s, false);
    p_pus_sell->setObjectName(u"p_pus_sell"_s);
    lbl_c2_out = result_label(u"lbl_c2_out"_s);

    auto* g2 = new QGroupBox(u"💎 PUS (NPoint / KC) Al-Sat Hesaplayıcı"_s);
    auto* f2 = new QFormLayout(g2);
    f2->setSpacing(9);
    f2->addRow(u"PUS İtem KC Bedeli:"_s, spn_pus_kc);
    f2->addRow(u"Pazar Satış Fiyatı:"_s, p_pus_sell);
    f2->addRow(u"Hesaplama:"_s, lbl_c2_out);
    lay->addWidget(g2, 1);

    connect(c_buy, &widgets::PriceInput::valueChanged, this, &CalculatorTab::refresh);
    connect(c_sell, &widgets::PriceInput::valueChanged, this, &CalculatorTab::refresh);
    connect(c_qty, &QSpinBox::valueChanged, this, [this](int) { refresh(); });
    connect(c_tax, &QDoubleSpinBox::valueChanged, this, [this](double) { refresh(); });
    connect(spn_pus_kc, &QSpinBox::valueChanged, this, [this](int) { refresh(); });
    connect(p_pus_sell, &widgets::PriceInput::valueChanged, this, &CalculatorTab::refresh);
}

void CalculatorTab::refresh() {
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

    const datadesk::SalePreview calc =
        datadesk::calc_sale_preview(c_buy->coins(), c_sell->coins(), c_qty->value(), c_tax->value());
    lbl_c1_out->setText(u"• Başabaş (Zararsız Min. Satış): <b>"_s +
                        datadesk::format_money(calc.breakeven, u) + u"</b><br>• Brüt Satış: <b>"_s +
                        datadesk::format_money(calc.gross, u) + u"</b><br>• Kesilen Vergi: <b>"_s +
                        datadesk::format_deduction(calc.tax, u) + u"</b><br>• Ele Geçen Net Nakit: <b>"_s +
                        datadesk::format_money(calc.net_cash, u) + u"</b><br>• <b>NET KÂR / ZARAR: "_s +
                        datadesk::format_money(calc.net_profit, u, true) + u"</b> ("_s +
                        datadesk::format_tl(calc.net_profit, settings, srv, true) + u")"_s);

    const qint64 kc = spn_pus_kc->value();
    const double kc3200 = kc3200_rate(settings);
    const double gb_tl = datadesk::get_server_gb_tl(settings, srv);
    const PusCost cost = pus_cost(kc, kc3200, gb_tl);
    const qint64 sell_c = p_pus_sell->coins();
    const double tr = core::rules::tax_rate_or_default(settings);
    const datadesk::SalePreview pus = datadesk::calc_sale_preview(cost.cost_coins, sell_c, 1, tr);

    QString text = u"• Aktif Sunucu: <b>"_s + core::html_escape(srv) + u"</b> (1 GB = "_s +
                   datadesk::fmt_num(gb_tl, 0) + u" ₺ | 3200 KC = "_s + datadesk::fmt_num(kc3200, 0) +
                   u" ₺)<br>• "_s + QString::number(kc) + u" KC TL Maliyeti: <b>"_s +
                   datadesk::fmt_num(cost.cost_tl, 2) + u" ₺</b><br>• Coin Karşılığı Maliyet: <b>"_s +
                   datadesk::format_money(cost.cost_coins, u) + u"</b><br>• Vergili Başabaş Satış: <b>"_s +
                   datadesk::format_money(pus.breakeven, u) + u"</b><br>"_s;
    if (sell_c > 0)
        text += u"• <b>Satış Sonrası Net Kâr: "_s + datadesk::format_money(pus.net_profit, u, true) +
                u" ("_s + datadesk::format_tl(pus.net_profit, settings, srv, true) + u")</b>"_s;
    else
        text += u"• Oyun içi satış fiyatını girince net kâr hesaplanır."_s;
    lbl_c2_out->setText(text);
}

} // namespace pricelens
