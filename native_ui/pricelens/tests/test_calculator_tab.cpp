// The calculators tab against the fake shell: the market result, the PUS cost with its settings
// readings and rounding, and the escaping of the server name.
#include "merchant/money.h"
#include "merchant/servers.h"
#include "pricelens/calculator_tab.h"
#include "pricelens/logic.h"
#include "testsupport/fake_app.h"
#include "testsupport/named.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A fake shell whose work server is set apart from the server filter.
class CalcApp : public testsupport::FakeApp {
public:
    // A test may change this at any time; the tab sees the new name when it next asks for the work
    // server.
    QString work = u"Atlas"_s;
    QString get_work_server() override { return work; }
};

// Formats an expected amount in M with the application's own formatter, so the tests pin which
// amount a label shows rather than how money is written. `profit` is passed on for amounts shown
// as a gain or loss.
QString m(qint64 coins, bool profit = false) {
    return merchant::format_money(coins, u"M"_s, profit);
}

} // namespace

// Qt Test runs init and cleanup around every test function and every data row, so no input or
// setting carries over. A slot ending in _data supplies the rows of the slot with the same name
// without that ending.
class TestCalculatorTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void starts_empty_and_fills_on_refresh();
    void market_result_follows_every_input();
    void pus_rate_and_tax_read_zero_numbers_as_default_but_zero_text_as_zero_data();
    void pus_rate_and_tax_read_zero_numbers_as_default_but_zero_text_as_zero();
    void pus_coin_cost_rounds_half_to_even();
    void pus_sale_price_shows_the_net_profit();
    void server_name_is_escaped();
    void inputs_past_a_maximum_show_refused_not_cut_data();
    void inputs_past_a_maximum_show_refused_not_cut();

private:
    // The tab keeps a plain pointer to the shell, so the shell has to outlive it.
    std::unique_ptr<CalcApp> app;
    std::unique_ptr<pricelens::CalculatorTab> tab;
};

// The tab is built but not refreshed. Tests that need the starting texts call refresh()
// themselves; others let their first input change write the results.
void TestCalculatorTab::init() {
    app = std::make_unique<CalcApp>();
    tab = std::make_unique<pricelens::CalculatorTab>(app.get());
}

void TestCalculatorTab::cleanup() {
    // The tab goes first, while the shell it points to still exists.
    tab.reset();
    app.reset();
}

void TestCalculatorTab::starts_empty_and_fills_on_refresh() {
    // Both results stay empty until the first refresh, although the inputs already hold their
    // defaults.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text(), QString());
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text(), QString());
    QCOMPARE(testsupport::named<widgets::CountBox>(tab.get(), "c_qty")->value(), 1);
    QCOMPARE(testsupport::named<widgets::RateBox>(tab.get(), "c_tax")->value(), 3.0);
    QCOMPARE(testsupport::named<widgets::CountBox>(tab.get(), "spn_pus_kc")->value(), 800);
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->styleSheet(),
             u"font-size:13.5px; padding:8px;"_s);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->wordWrap());

    // One GB is 100,000,000 coins, so 320 / 350 GB is 91,428,571.43 coins, rounded to 91,428,571.
    // The break-even price is worked out from that cost at the default tax of 3 percent. Thousands
    // are separated by a no-break space.
    tab->refresh();
    // Defaults: 800 KC at 1280 TL per 3200 KC is 320 TL; Atlas has the default 350 TL per GB.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text(),
             u"• Aktif Sunucu: <b>Atlas</b> (1 GB = 350 ₺ | 3200 KC = 1\u00a0280 ₺)<br>• "
             u"800 KC TL Maliyeti: <b>320.00 ₺"
             u"</b><br>• Coin Karşılığı Maliyet: <b>"_s +
                 m(91'428'571) + u"</b><br>• Vergili Başabaş Satış: <b>"_s +
                 m(merchant::calc_sale_preview(91'428'571, 0, 1, 3.0).breakeven) +
                 u"</b><br>• Oyun içi satış fiyatını girince net kâr hesaplanır."_s);
    // With no prices entered the market result is still written, with a break-even of 0.
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")
                ->text()
                .startsWith(u"• Başabaş (Zararsız Min. Satış): <b>"_s + m(0) + u"</b>"_s));
}

void TestCalculatorTab::market_result_follows_every_input() {
    tab->refresh();
    // From here on no refresh() is called: each change of an input has to rewrite the result by
    // itself. The comma in the next line is a decimal sign, so "1,5" is 1,500,000 coins.
    testsupport::named<widgets::PriceInput>(tab.get(), "c_buy")->edit()->setText(u"1"_s);
    testsupport::named<widgets::PriceInput>(tab.get(), "c_sell")->edit()->setText(u"1,5"_s);
    testsupport::named<widgets::CountBox>(tab.get(), "c_qty")->setValue(4);
    testsupport::named<widgets::RateBox>(tab.get(), "c_tax")->setValue(10.0);
    // Four units sell for 6,000,000; 10 percent tax takes 600,000 and leaves 5,400,000. Less the
    // cost of 4,000,000, the profit is 1,400,000.
    const merchant::SalePreview p = merchant::calc_sale_preview(1'000'000, 1'500'000, 4, 10.0);
    const QVariantMap settings = app->state.value(u"settings"_s).toMap();
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text(),
             u"• Başabaş (Zararsız Min. Satış): <b>"_s + m(p.breakeven) + u"</b><br>• Brüt Satış: <b>"_s +
                 m(p.gross) + u"</b><br>• Kesilen Vergi: <b>-"_s + m(p.tax) +
                 u"</b><br>• Ele Geçen Net Nakit: <b>"_s + m(p.net_cash) +
                 u"</b><br>• <b>NET KÂR / ZARAR: "_s + m(p.net_profit, true) + u"</b> ("_s +
                 merchant::format_tl(p.net_profit, settings, u"Atlas"_s, true) + u")"_s);
    // A literal figure, because the text above is compared with the output of the same function
    // that the preview comes from.
    QCOMPARE(p.net_profit, qint64(1'400'000));

    // The tax field is taken as it stands, 0 included, whatever the settings say.
    app->state[u"settings"_s] = QVariantMap{{u"default_tax_rate"_s, 8}};
    // With no tax, four units gain 500,000 each, 2,000,000 in all. Had the 8 percent of the
    // settings been used, the result would be 1,520,000.
    testsupport::named<widgets::RateBox>(tab.get(), "c_tax")->setValue(0.0);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")
                ->text()
                .contains(u"NET KÂR / ZARAR: "_s + m(2'000'000, true)));
    // No tax taken reads "0 M", without the minus of a deduction.
    QVERIFY(
        testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text().contains(u"Kesilen Vergi: <b>0 M</b>"_s));
    // A change of the PUS inputs rewrites the market result too.
    const QString before = testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text();
    // Only the lira figure can change here: 2,000,000 coins are 0.02 GB, worth 7 TL at the default
    // 350 and 10 TL at 500. The new rate is read when the KC box changes in the next line.
    app->state[u"settings"_s] = QVariantMap{{u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 500}}}};
    testsupport::named<widgets::CountBox>(tab.get(), "spn_pus_kc")->setValue(900);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text() != before);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text().contains(u"• 900 KC TL Maliyeti"_s));
}

// The type of a stored zero decides how it is read: the number 0 gives way to the default, while
// the text "0" counts as a real zero. An invalid QVariant stands for a key that is absent.
void TestCalculatorTab::pus_rate_and_tax_read_zero_numbers_as_default_but_zero_text_as_zero_data() {
    QTest::addColumn<QVariant>("kc_rate");
    QTest::addColumn<QVariant>("tax_rate");
    QTest::addColumn<QString>("rate_text");
    QTest::addColumn<double>("tax_used");
    QTest::newRow("absent") << QVariant() << QVariant() << u"1\u00a0280"_s << 3.0;
    QTest::newRow("stored as the number 0") << QVariant(0) << QVariant(0) << u"1\u00a0280"_s << 3.0;
    QTest::newRow("stored as texts reading zero") << QVariant(u"0"_s) << QVariant(u"0"_s) << u"0"_s << 0.0;
    QTest::newRow("stored as texts") << QVariant(u"1600"_s) << QVariant(u"2.5"_s) << u"1\u00a0600"_s << 2.5;
}

void TestCalculatorTab::pus_rate_and_tax_read_zero_numbers_as_default_but_zero_text_as_zero() {
    QFETCH(QVariant, kc_rate);
    QFETCH(QVariant, tax_rate);
    QFETCH(QString, rate_text);
    QFETCH(double, tax_used);
    QVariantMap settings;
    // An invalid value is kept out of the map, so the "absent" row tests a missing key and not an
    // empty entry.
    if (kc_rate.isValid()) settings[u"kc_3200_tl_rate"_s] = kc_rate;
    if (tax_rate.isValid()) settings[u"default_tax_rate"_s] = tax_rate;
    // The settings must be in place before the inputs change, since those changes are what makes
    // the tab read them.
    app->state[u"settings"_s] = settings;
    // At 3200 KC the cost in lira is the rate itself. A rate of 1280 at 350 TL per GB gives
    // 365,714,286 coins.
    testsupport::named<widgets::CountBox>(tab.get(), "spn_pus_kc")->setValue(3200);
    testsupport::named<widgets::PriceInput>(tab.get(), "p_pus_sell")->edit()->setText(u"500"_s);
    const QString text = testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text();
    QVERIFY2(text.contains(u"3200 KC = "_s + rate_text + u" ₺)"_s), qPrintable(text));
    const double kc3200 = rate_text == u"0"_s ? 0.0 : QString(rate_text).remove(QChar(0x00A0)).toDouble();
    const qint64 cost = pricelens::pus_cost(3200, kc3200, merchant::DEFAULT_GB_TL).cost_coins;
    // The 500 typed above is in M, hence 500,000,000 coins. In the zero-text row both cost and tax
    // are 0, so the whole price is profit.
    const merchant::SalePreview p = merchant::calc_sale_preview(cost, 500'000'000, 1, tax_used);
    QVERIFY2(text.contains(u"Satış Sonrası Net Kâr: "_s + m(p.net_profit, true)), qPrintable(text));
}

void TestCalculatorTab::pus_coin_cost_rounds_half_to_even() {
    // 3200 KC cost the rate in lira, and at 512 TL per GB an odd rate is an exact half coin.
    testsupport::named<widgets::CountBox>(tab.get(), "spn_pus_kc")->setValue(3200);
    // The exact costs are 195,312.5, 585,937.5, 976,562.5 and 1,367,187.5 coins. Rounding halves
    // up would fail for rates 1 and 5, rounding them down for 3 and 7, so the four together allow
    // only half to even.
    for (const auto& [rate, coins] :
         {std::pair{1, 195'312}, std::pair{3, 585'938}, std::pair{5, 976'562}, std::pair{7, 1'367'188}}) {
        // The COIN unit shows single coins; in M a difference of one coin could be lost.
        app->state[u"settings"_s] = QVariantMap{{u"kc_3200_tl_rate"_s, rate},
                                                {u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 512}}},
                                                {u"display_unit"_s, u"COIN"_s}};
        // Only the settings changed, which no input signals, so the tab has to be refreshed by
        // hand.
        tab->refresh();
        QVERIFY2(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")
                     ->text()
                     .contains(u"Coin Karşılığı Maliyet: <b>"_s + merchant::format_money(coins, u"COIN"_s) +
                               u"</b>"_s),
                 qPrintable(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text()));
    }
    // A rate up to 1 TL per GB divides by 1; the first line still shows the stored rate.
    app->state[u"settings"_s] = QVariantMap{{u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 0.6}}}};
    // These settings have no KC rate, so 3200 KC cost the default 1280 TL. Divided by 1 that is
    // 1280 GB, or 128,000,000,000 coins; dividing by 0.6 would give about 213,333,333,333. The 0.6
    // is displayed rounded, as 1.
    tab->refresh();
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text().contains(u"(1 GB = 1 ₺ |"_s));
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")
                ->text()
                .contains(u"Coin Karşılığı Maliyet: <b>"_s + m(128'000'000'000) + u"</b>"_s));
}

void TestCalculatorTab::pus_sale_price_shows_the_net_profit() {
    tab->refresh();
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")
                ->text()
                .endsWith(u"• Oyun içi satış fiyatını girince net kâr hesaplanır."_s));
    testsupport::named<widgets::PriceInput>(tab.get(), "p_pus_sell")->edit()->setText(u"120"_s);
    // The tax on 120,000,000 is 3,600,000, so the net profit is 116,400,000 - 91,428,571 =
    // 24,971,429 coins.
    const merchant::SalePreview p = merchant::calc_sale_preview(91'428'571, 120'000'000, 1, 3.0);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")
                ->text()
                .endsWith(u"• <b>Satış Sonrası Net Kâr: "_s + m(p.net_profit, true) + u" ("_s +
                          merchant::format_tl(p.net_profit, {}, u"Atlas"_s, true) + u")</b>"_s));
    // A sale price of 0 counts as not entered: the hint comes back instead of a loss of the full
    // cost.
    testsupport::named<widgets::PriceInput>(tab.get(), "p_pus_sell")->edit()->setText(u"0"_s);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")
                ->text()
                .endsWith(u"girince net kâr hesaplanır."_s));
}

void TestCalculatorTab::server_name_is_escaped() {
    // The name holds both tag brackets and an ampersand, the characters that would change the
    // meaning of rich text.
    app->work = u"<i>Sunucu</i> & Co"_s;
    tab->refresh();
    // Escaping is right only for a rich text label; as plain text the entities themselves would be
    // visible.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->textFormat(), Qt::RichText);
    QVERIFY(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")
                ->text()
                .startsWith(u"• Aktif Sunucu: <b>&lt;i&gt;Sunucu&lt;/i&gt; &amp; Co</b>"_s));
}

// The quantity stopped at 9,999 and the KC box dropped the keystroke past 99,999 ("150000" read
// as 15,000 KC). Counts take the data service's ranges; what is typed past a maximum, or cannot be
// read, stays as typed and the result names the field instead of figures from another value.
void TestCalculatorTab::inputs_past_a_maximum_show_refused_not_cut_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sell");   // the unit sale price in M
    QTest::addColumn<QString>("market"); // a text of the market result, or empty when unchanged
    QTest::addColumn<QString>("pus");    // likewise for the PUS result
    // 60,000 units at 2,000,000 coins make a gross of 120,000,000,000. An empty last column means
    // that the PUS result must not change.
    QTest::newRow("a large quantity is taken")
        << u"c_qty"_s << u"60000"_s << u"2"_s << u"• Brüt Satış: <b>"_s + m(qint64(60'000) * 2'000'000)
        << QString();
    QTest::newRow("a large KC price is taken")
        << u"spn_pus_kc"_s << u"150000"_s << u"2"_s << QString() << u"• 150000 KC TL Maliyeti"_s;
    QTest::newRow("tax above 100") << u"c_tax"_s << u"150"_s << u"2"_s
                                   << u"⚠️ 'Pazar Vergisi (%)' en fazla 100 olabilir (girilen: 150)."_s
                                   << QString();
    // One above the largest count of 1,000,000,000, to test the limit at its edge. The message
    // repeats the number as typed, without separators.
    QTest::newRow("quantity above the service's largest count")
        << u"c_qty"_s << u"1000000001"_s << u"2"_s
        << u"⚠️ 'Adet' en fazla 1\u00a0000\u00a0000\u00a0000 olabilir (girilen: 1000000001)."_s
        << QString();
    QTest::newRow("KC price above the service's largest count")
        << u"spn_pus_kc"_s << u"1000000001"_s << u"2"_s << QString()
        << u"⚠️ 'PUS İtem KC Bedeli' en fazla 1\u00a0000\u00a0000\u00a0000 olabilir (girilen: 1000000001)."_s;
    QTest::newRow("unreadable sale price")
        << u"c_sell"_s << u"iki"_s << u"2"_s
        << u"⚠️ 'Birim Satış' okunamadı: 'iki' (örnek: 12.5 veya 1,5)."_s << QString();
    // Quantity and unit price are each within their limits, but their product is about 2 × 10^21
    // coins. That is far past the limit of 10^15 and would not even fit a 64-bit integer, so the
    // check cannot rely on a plain product.
    QTest::newRow("a total past the largest amount")
        << u"c_qty"_s << u"999999999"_s << u"2000000"_s
        << u"⚠️ Toplam tutar (birim fiyat × adet) kaydedilebilecek en büyük tutarın ("_s +
               m(1'000'000'000'000'000LL) + u") üstünde."_s
        << QString();
}

void TestCalculatorTab::inputs_past_a_maximum_show_refused_not_cut() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, sell);
    QFETCH(QString, market);
    QFETCH(QString, pus);
    tab->refresh();
    // The sale price is set before the two texts are remembered, so a later difference comes from
    // the field under test alone.
    testsupport::named<widgets::PriceInput>(tab.get(), "c_sell")->edit()->setText(sell);
    const QString market_before = testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text(),
                  pus_before = testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text();
    // c_sell is a price input, while the other fields of the table are found through the NumberBox
    // type that count and rate boxes share.
    QLineEdit* edit = field == u"c_sell"_s
                          ? testsupport::named<widgets::PriceInput>(tab.get(), "c_sell")->edit()
                          : tab->findChild<widgets::NumberBox*>(field)->edit();
    // With everything selected, the first key replaces the old value instead of adding to it.
    edit->selectAll();
    // Real key presses pass through the field's validator, which setText would bypass, so a
    // refused keystroke shows up in the next comparison.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), typed); // no keystroke dropped
    // Three kinds of expectation: empty means unchanged, a warning must be the entire text so that
    // no figures stand beside it, and other texts need only occur in the result.
    if (market.isEmpty())
        QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text(), market_before);
    else if (market.startsWith(u"⚠️"_s))
        QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text(), market);
    else
        QVERIFY2(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text().contains(market),
                 qPrintable(testsupport::named<QLabel>(tab.get(), "lbl_c1_out")->text()));
    // The same three cases for the PUS result, which shows that an error in one calculator leaves
    // the other alone.
    if (pus.isEmpty())
        QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text(), pus_before);
    else if (pus.startsWith(u"⚠️"_s))
        QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text(), pus);
    else
        QVERIFY2(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text().contains(pus),
                 qPrintable(testsupport::named<QLabel>(tab.get(), "lbl_c2_out")->text()));
}

// Supplies main() with an application object, which widgets need. The moc file is included below
// because the test class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestCalculatorTab)
#include "test_calculator_tab.moc"
