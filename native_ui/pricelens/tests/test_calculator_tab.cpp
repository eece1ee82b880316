// The calculators tab against the fake shell: the market result, the PUS cost with its settings
// readings and rounding, and the escaping of the server name.
#include "datadesk/money.h"
#include "datadesk/servers.h"
#include "pricelens/calculator_tab.h"
#include "pricelens/logic.h"
#include "testsupport/fake_app.h"
#include "widgets/widgets.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A fake shell whose work server is set apart from the server filter.
class CalcApp : public testsupport::FakeApp {
public:
    QString work = u"Atlas"_s;
    QString get_work_server() override { return work; }
};

QString m(qint64 coins, bool profit = false) {
    return datadesk::format_money(coins, u"M"_s, profit);
}

} // namespace

class TestCalculatorTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void starts_empty_and_fills_on_refresh();
    void market_result_follows_every_input();
    void pus_settings_readings_data();
    void pus_settings_readings();
    void pus_coin_cost_rounds_half_to_even();
    void pus_sale_price_shows_the_net_profit();
    void server_name_is_escaped();

private:
    std::unique_ptr<CalcApp> app;
    std::unique_ptr<pricelens::CalculatorTab> tab;
};

void TestCalculatorTab::init() {
    app = std::make_unique<CalcApp>();
    tab = std::make_unique<pricelens::CalculatorTab>(app.get());
}

void TestCalculatorTab::cleanup() {
    tab.reset();
    app.reset();
}

void TestCalculatorTab::starts_empty_and_fills_on_refresh() {
    QCOMPARE(tab->lbl_c1_out->text(), QString());
    QCOMPARE(tab->lbl_c2_out->text(), QString());
    QCOMPARE(tab->c_qty->value(), 1);
    QCOMPARE(tab->c_tax->value(), 3.0);
    QCOMPARE(tab->spn_pus_kc->value(), 800);
    QCOMPARE(tab->lbl_c1_out->styleSheet(), u"font-size:13.5px; padding:8px;"_s);
    QVERIFY(tab->lbl_c1_out->wordWrap());

    tab->refresh();
    // Defaults: 800 KC at 1280 TL per 3200 KC is 320 TL; Atlas has the default 350 TL per GB.
    QCOMPARE(tab->lbl_c2_out->text(), u"• Aktif Sunucu: <b>Atlas</b> (1 GB = 350 ₺ | 3200 KC = 1,280 ₺)<br>• "
                                      u"800 KC TL Maliyeti: <b>320.00 ₺"
                                      u"</b><br>• Coin Karşılığı Maliyet: <b>"_s +
                                          m(91'428'571) + u"</b><br>• Vergili Başabaş Satış: <b>"_s +
                                          m(datadesk::calc_sale_preview(91'428'571, 0, 1, 3.0).breakeven) +
                                          u"</b><br>• Oyun içi satış fiyatını girince net kâr hesaplanır."_s);
    QVERIFY(tab->lbl_c1_out->text().startsWith(u"• Başabaş (Zararsız Min. Satış): <b>"_s + m(0) + u"</b>"_s));
}

void TestCalculatorTab::market_result_follows_every_input() {
    tab->refresh();
    tab->c_buy->edit->setText(u"1"_s);
    tab->c_sell->edit->setText(u"1,5"_s);
    tab->c_qty->setValue(4);
    tab->c_tax->setValue(10.0);
    const datadesk::SalePreview p = datadesk::calc_sale_preview(1'000'000, 1'500'000, 4, 10.0);
    const QVariantMap settings = app->state.value(u"settings"_s).toMap();
    QCOMPARE(tab->lbl_c1_out->text(),
             u"• Başabaş (Zararsız Min. Satış): <b>"_s + m(p.breakeven) + u"</b><br>• Brüt Satış: <b>"_s +
                 m(p.gross) + u"</b><br>• Kesilen Vergi: <b>-"_s + m(p.tax) +
                 u"</b><br>• Ele Geçen Net Nakit: <b>"_s + m(p.net_cash) +
                 u"</b><br>• <b>NET KÂR / ZARAR: "_s + m(p.net_profit, true) + u"</b> ("_s +
                 datadesk::format_tl(p.net_profit, settings, u"Atlas"_s, true) + u")"_s);
    QCOMPARE(p.net_profit, qint64(1'400'000));

    // The tax field is taken as it stands, 0 included, whatever the settings say.
    app->state[u"settings"_s] = QVariantMap{{u"default_tax_rate"_s, 8}};
    tab->c_tax->setValue(0.0);
    QVERIFY(tab->lbl_c1_out->text().contains(u"NET KÂR / ZARAR: "_s + m(2'000'000, true)));
    // No tax taken reads "0 M", without the minus of a deduction.
    QVERIFY(tab->lbl_c1_out->text().contains(u"Kesilen Vergi: <b>0 M</b>"_s));
    // A change of the PUS inputs rewrites the market result too.
    const QString before = tab->lbl_c1_out->text();
    app->state[u"settings"_s] = QVariantMap{{u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 500}}}};
    tab->spn_pus_kc->setValue(900);
    QVERIFY(tab->lbl_c1_out->text() != before);
    QVERIFY(tab->lbl_c2_out->text().contains(u"• 900 KC TL Maliyeti"_s));
}

void TestCalculatorTab::pus_settings_readings_data() {
    QTest::addColumn<QVariant>("kc_rate");
    QTest::addColumn<QVariant>("tax_rate");
    QTest::addColumn<QString>("rate_text");
    QTest::addColumn<double>("tax_used");
    QTest::newRow("absent") << QVariant() << QVariant() << u"1,280"_s << 3.0;
    QTest::newRow("stored as the number 0") << QVariant(0) << QVariant(0) << u"1,280"_s << 3.0;
    QTest::newRow("stored as texts reading zero") << QVariant(u"0"_s) << QVariant(u"0"_s) << u"0"_s << 0.0;
    QTest::newRow("stored as texts") << QVariant(u"1600"_s) << QVariant(u"2.5"_s) << u"1,600"_s << 2.5;
}

void TestCalculatorTab::pus_settings_readings() {
    QFETCH(QVariant, kc_rate);
    QFETCH(QVariant, tax_rate);
    QFETCH(QString, rate_text);
    QFETCH(double, tax_used);
    QVariantMap settings;
    if (kc_rate.isValid()) settings[u"kc_3200_tl_rate"_s] = kc_rate;
    if (tax_rate.isValid()) settings[u"default_tax_rate"_s] = tax_rate;
    app->state[u"settings"_s] = settings;
    tab->spn_pus_kc->setValue(3200);
    tab->p_pus_sell->edit->setText(u"500"_s);
    const QString text = tab->lbl_c2_out->text();
    QVERIFY2(text.contains(u"3200 KC = "_s + rate_text + u" ₺)"_s), qPrintable(text));
    const double kc3200 = rate_text == u"0"_s ? 0.0 : QString(rate_text).remove(u',').toDouble();
    const qint64 cost = pricelens::pus_cost(3200, kc3200, datadesk::DEFAULT_GB_TL).cost_coins;
    const datadesk::SalePreview p = datadesk::calc_sale_preview(cost, 500'000'000, 1, tax_used);
    QVERIFY2(text.contains(u"Satış Sonrası Net Kâr: "_s + m(p.net_profit, true)), qPrintable(text));
}

void TestCalculatorTab::pus_coin_cost_rounds_half_to_even() {
    // 3200 KC cost the rate in lira, and at 512 TL per GB an odd rate is an exact half coin.
    tab->spn_pus_kc->setValue(3200);
    for (const auto& [rate, coins] :
         {std::pair{1, 195'312}, std::pair{3, 585'938}, std::pair{5, 976'562}, std::pair{7, 1'367'188}}) {
        app->state[u"settings"_s] = QVariantMap{{u"kc_3200_tl_rate"_s, rate},
                                                {u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 512}}},
                                                {u"display_unit"_s, u"COIN"_s}};
        tab->refresh();
        QVERIFY2(tab->lbl_c2_out->text().contains(u"Coin Karşılığı Maliyet: <b>"_s +
                                                  datadesk::format_money(coins, u"COIN"_s) + u"</b>"_s),
                 qPrintable(tab->lbl_c2_out->text()));
    }
    // A rate up to 1 TL per GB divides by 1; the first line still shows the stored rate.
    app->state[u"settings"_s] = QVariantMap{{u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 0.6}}}};
    tab->refresh();
    QVERIFY(tab->lbl_c2_out->text().contains(u"(1 GB = 1 ₺ |"_s));
    QVERIFY(
        tab->lbl_c2_out->text().contains(u"Coin Karşılığı Maliyet: <b>"_s + m(128'000'000'000) + u"</b>"_s));
}

void TestCalculatorTab::pus_sale_price_shows_the_net_profit() {
    tab->refresh();
    QVERIFY(tab->lbl_c2_out->text().endsWith(u"• Oyun içi satış fiyatını girince net kâr hesaplanır."_s));
    tab->p_pus_sell->edit->setText(u"120"_s);
    const datadesk::SalePreview p = datadesk::calc_sale_preview(91'428'571, 120'000'000, 1, 3.0);
    QVERIFY(tab->lbl_c2_out->text().endsWith(
        u"• <b>Satış Sonrası Net Kâr: "_s + m(p.net_profit, true) + u" ("_s +
        datadesk::format_tl(p.net_profit, {}, u"Atlas"_s, true) + u")</b>"_s));
    tab->p_pus_sell->edit->setText(u"0"_s);
    QVERIFY(tab->lbl_c2_out->text().endsWith(u"girince net kâr hesaplanır."_s));
}

void TestCalculatorTab::server_name_is_escaped() {
    app->work = u"<i>Sunucu</i> & Co"_s;
    tab->refresh();
    QCOMPARE(tab->lbl_c2_out->textFormat(), Qt::RichText);
    QVERIFY(
        tab->lbl_c2_out->text().startsWith(u"• Aktif Sunucu: <b>&lt;i&gt;Sunucu&lt;/i&gt; &amp; Co</b>"_s));
}

QTEST_MAIN(TestCalculatorTab)
#include "test_calculator_tab.moc"
