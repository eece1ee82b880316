/*
 * Drives the sell form and the sale edit form through Qt Test: a case builds a record map, opens a
 * dialog on it, sets its widgets by name and calls _on_ok() directly, without exec(). What follows
 * is read from result_payload(), which stays empty when the input is refused, or from the warnings
 * a MessageRecorder collects. The two record builders return a fresh map per call, so a case can
 * drop or change keys without touching another. FixedClock has to be alive before a dialog is
 * built wherever a case compares a date with NOW.
 */
#include "dealforms/sale_dialogs.h"
#include "fixtures.h"
#include "icons/icons.h"
#include "merchant/money.h"
#include "merchant/servers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace fixtures;
using dealforms::EditSaleDialog;
using dealforms::SellItemDialog;

namespace {
// As a qint64 it makes products such as 15 * M 64-bit, both in the comparisons and inside the
// QVariants of the records.
constexpr qint64 M = merchant::COIN_PER_M;
// value(i) gives an empty string for an index past the end instead of asserting, so a shorter
// server list would turn the tests' server name into blank text.
QString server(int i) {
    return merchant::get_all_server_names({}).value(i);
}

// A complete lot, from which tests remove or replace single keys. The numbers are used further
// down: 7 pieces cap the quantity, 10 M is the unit cost and 15 M becomes the starting sale price.
// The character being present is what makes the cash checkbox usable.
QVariantMap stock_entry() {
    return {{u"id"_s, 3},
            {u"item_name"_s, u"Raptor"_s},
            {u"upgrade_level"_s, u"+7"_s},
            {u"server_name"_s, server(1)},
            {u"remaining_qty"_s, 7},
            {u"buy_unit_coins"_s, 10 * M},
            {u"target_sell_unit_coins"_s, 15 * M},
            {u"notes"_s, u"stok notu"_s},
            {u"merchant_char"_s, u"Ayşe"_s}};
}

// A complete sale whose derived figures agree with each other when M is 1,000,000: 2 × 15 M is
// 30,000,000, 3 % of it is 900,000 tax, which leaves 29,100,000 cash, and taking off the 2 × 10 M
// cost gives 9,100,000 profit. Change the quantity, a price or the rate and these three need
// changing too.
QVariantMap booked_sale() {
    return {{u"id"_s, 11},
            {u"item_name"_s, u"Raptor"_s},
            {u"upgrade_level"_s, u"+7"_s},
            {u"category"_s, icons::CATEGORIES().value(1)},
            {u"server_name"_s, server(1)},
            {u"merchant_char"_s, u"Berk"_s},
            {u"source_type"_s, u"Upgrade Kârı"_s},
            {u"qty"_s, 2},
            {u"buy_unit_coins"_s, 10 * M},
            {u"sell_unit_coins"_s, 15 * M},
            {u"tax_rate"_s, 3.0},
            {u"sale_method"_s, u"Buy Pazar (%3 Vergi)"_s},
            {u"tax_coins"_s, 900000},
            {u"net_cash_coins"_s, 29'100'000},
            {u"net_profit_coins"_s, 9'100'000},
            {u"bought_at"_s, u"2025-01-01 08:00:00"_s},
            {u"sold_at"_s, u"2025-01-03 09:30:00"_s},
            {u"notes"_s, u"satış notu"_s},
            {u"custom_image"_s, u"data:image/png;base64,AAAA"_s}};
}

// QStringList equality compares order as well as content, so a key that is added, dropped or moved
// in the payload fails the test that uses this list.
const QStringList SALE_KEYS{u"qty"_s,     u"sell_unit_coins"_s, u"tax_rate"_s,      u"sale_method"_s,
                            u"sold_at"_s, u"notes"_s,           u"sync_char_cash"_s};
// Compared in order, like SALE_KEYS. It has no sync_char_cash, and the record's id, tax, net cash,
// profit and image are left out as well, because the edit payload must not carry them.
const QStringList EDIT_SALE_KEYS{
    u"item_name"_s, u"upgrade_level"_s,  u"category"_s,        u"server_name"_s, u"merchant_char"_s,
    u"qty"_s,       u"buy_unit_coins"_s, u"sell_unit_coins"_s, u"tax_rate"_s,    u"sale_method"_s,
    u"sold_at"_s,   u"bought_at"_s,      u"source_type"_s,     u"notes"_s};
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row, so both names must change
// together.
class SaleFormsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ------------------------------------------------------------ sell form

    void sell_form_starts_on_the_preset_of_the_default_tax_data() {
        QTest::addColumn<QVariant>("default_tax"); // invalid: key missing
        QTest::addColumn<int>("preset");
        QTest::addColumn<double>("tax");
        QTest::newRow("3 starts on preset 0") << QVariant(3) << 0 << 3.0;
        // Text and number differ here: the text 0.0 is taken as a real zero rate and selects the
        // trade preset, while the number 0 in the next row counts as not set and falls back to 3.
        QTest::newRow("text 0.0 starts on the trade preset") << QVariant(u"0.0"_s) << 2 << 0.0;
        QTest::newRow("number 0 reads as 3") << QVariant(0) << 0 << 3.0;
        // A rate that belongs to no fixed preset lands on index 3, the custom one. With 5 the box
        // shows 5.0, and even 150 is shown uncut.
        QTest::newRow("5 starts on the custom preset") << QVariant(5) << 3 << 5.0;
        QTest::newRow("missing") << QVariant() << 0 << 3.0;
        QTest::newRow("empty text") << QVariant(u""_s) << 0 << 3.0;
        QTest::newRow("150: custom preset, shown as it stands") << QVariant(150) << 3 << 150.0;
        QTest::newRow("text that is no number reads as 3") << QVariant(u"üç"_s) << 0 << 3.0;
    }
    void sell_form_starts_on_the_preset_of_the_default_tax() {
        QFETCH(QVariant, default_tax);
        QFETCH(int, preset);
        QFETCH(double, tax);
        QVariantMap settings;
        // The key is inserted only for a valid variant, so the "missing" row tests an absent key,
        // which is a different input from an empty text.
        if (default_tax.isValid()) settings[u"default_tax_rate"_s] = default_tax;
        SellItemDialog dlg(nullptr, basic_state(settings), stock_entry());
        QCOMPARE(named<QComboBox>(&dlg, "cmb_method")->currentIndex(), preset);
        QCOMPARE(named<widgets::RateBox>(&dlg, "spn_tax")->value(), tax);
    }

    // The link runs one way: choosing a preset can write the rate, but editing the rate leaves the
    // combo box alone. The saved method text therefore cannot be taken from the preset alone.
    void sell_presets_set_the_rate_and_typing_never_changes_the_preset() {
        SellItemDialog dlg(nullptr, basic_state(), stock_entry());
        QStringList shown;
        for (int i = 0; i < named<QComboBox>(&dlg, "cmb_method")->count(); ++i)
            shown << named<QComboBox>(&dlg, "cmb_method")->itemText(i);
        QCOMPARE(shown, (QStringList{u"Sell Pazar (%3 Vergi)"_s, u"Buy Pazar (%3 Vergi)"_s,
                                     u"Trade / Elden (%0 Vergi)"_s, u"Özel Vergi Oranı"_s}));
        // The steps depend on each other: the form starts at 3.0, the custom preset must leave
        // that in place, and the trade preset must then overwrite it with 0.0. Going to the trade
        // preset first would leave 0.0 for the custom check.
        named<QComboBox>(&dlg, "cmb_method")->setCurrentIndex(3); // the custom preset keeps the rate shown
        QCOMPARE(named<widgets::RateBox>(&dlg, "spn_tax")->value(), 3.0);
        named<QComboBox>(&dlg, "cmb_method")->setCurrentIndex(2);
        QCOMPARE(named<widgets::RateBox>(&dlg, "spn_tax")->value(), 0.0);
        named<widgets::RateBox>(&dlg, "spn_tax")->setValue(4.0); // typing never changes the preset
        QCOMPARE(named<QComboBox>(&dlg, "cmb_method")->currentIndex(), 2);
    }

    void sell_saves_the_method_text_of_the_preset_and_rate_data() {
        QTest::addColumn<int>("preset");
        // A negative number serves as the marker because 0.0 is a rate that rows really type.
        QTest::addColumn<double>("typed"); // < 0: keep what the preset set
        QTest::addColumn<QString>("method");
        QTest::addColumn<double>("rate");
        QTest::newRow("preset 0 at 3") << 0 << -1.0 << u"Pazar (%3 Vergi)"_s << 3.0;
        // "Buy" survives only with preset 1 at its own 3 %. Typing 2.5 on the same preset gives
        // the plain "Pazar (%2.5 Vergi)", and preset 0 saves "Pazar" although its label in the
        // list says "Sell Pazar".
        QTest::newRow("preset 1 at 3 keeps Buy") << 1 << -1.0 << u"Buy Pazar (%3 Vergi)"_s << 3.0;
        QTest::newRow("preset 2 sets 0") << 2 << -1.0 << u"Trade / Elden (%0)"_s << 0.0;
        QTest::newRow("preset 0 typed 2.50") << 0 << 2.5 << u"Pazar (%2.5 Vergi)"_s << 2.5;
        QTest::newRow("preset 1 typed 2.50 loses Buy") << 1 << 2.5 << u"Pazar (%2.5 Vergi)"_s << 2.5;
        // The final rate outweighs the preset: 0 typed on a market preset saves the trade text,
        // and 3 typed on the trade preset saves a market text. The number is written without
        // trailing zeros, so 100.0 becomes %100 and 2.50 becomes %2.5.
        QTest::newRow("preset 0 typed 0") << 0 << 0.0 << u"Trade / Elden (%0)"_s << 0.0;
        QTest::newRow("preset 2 typed 3") << 2 << 3.0 << u"Pazar (%3 Vergi)"_s << 3.0;
        QTest::newRow("custom 12.75") << 3 << 12.75 << u"Pazar (%12.75 Vergi)"_s << 12.75;
        QTest::newRow("custom 100") << 3 << 100.0 << u"Pazar (%100 Vergi)"_s << 100.0;
        QTest::newRow("custom 0") << 3 << 0.0 << u"Trade / Elden (%0)"_s << 0.0;
    }
    void sell_saves_the_method_text_of_the_preset_and_rate() {
        QFETCH(int, preset);
        QFETCH(double, typed);
        QFETCH(QString, method);
        QFETCH(double, rate);
        SellItemDialog dlg(nullptr, basic_state(), stock_entry());
        // The preset has to be chosen before the rate is typed, since choosing presets 0 to 2 sets
        // the rate and would overwrite a typed 2.5.
        named<QComboBox>(&dlg, "cmb_method")->setCurrentIndex(preset);
        if (typed >= 0) named<widgets::RateBox>(&dlg, "spn_tax")->setValue(typed);
        dlg._on_ok();
        QCOMPARE(value_of(dlg.result_payload(), u"sale_method"_s).toString(), method);
        QCOMPARE(value_of(dlg.result_payload(), u"tax_rate"_s).toDouble(), rate);
    }

    void sell_quantity_past_the_lot_is_refused_as_typed_data() {
        // The upper limit is the remaining quantity but at least 1, so 7 gives 7, while 0, -4 and
        // unreadable text all give 1. An empty lot still opens with a valid range of 1 to 1.
        QTest::addColumn<QVariant>("remaining"); // invalid: key missing
        QTest::addColumn<int>("maximum");
        QTest::newRow("7 allows 1 to 7") << QVariant(7) << 7;
        QTest::newRow("0 allows exactly 1") << QVariant(0) << 1;
        QTest::newRow("missing allows exactly 1") << QVariant() << 1;
        // A QVariant holding nullptr is still valid, so this row stores the key with a null value
        // instead of removing it as the row above does.
        QTest::newRow("null allows exactly 1") << QVariant::fromValue(nullptr) << 1;
        QTest::newRow("negative allows exactly 1") << QVariant(-4) << 1;
        QTest::newRow("text that is no number allows exactly 1") << QVariant(u"yedi"_s) << 1;
    }
    void sell_quantity_past_the_lot_is_refused_as_typed() {
        QFETCH(QVariant, remaining);
        QFETCH(int, maximum);
        QVariantMap inv = stock_entry();
        // isValid() separates the missing key from the other rows. Without the remove() the lot
        // would keep its 7 pieces and the expected maximum of 1 would be wrong.
        if (remaining.isValid())
            inv[u"remaining_qty"_s] = remaining;
        else
            inv.remove(u"remaining_qty"_s);
        SellItemDialog dlg(nullptr, basic_state(), inv);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->minimum(), 1);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->maximum(), maximum);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->value(), 1);
        // More than the lot holds is refused and stays as typed, never cut to what fits.
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(maximum + 5);
        // The recorder must exist before _on_ok() is called, because the warning raised there is
        // what it has to catch.
        uikit::MessageRecorder rec;
        dlg._on_ok();
        QVERIFY(!dlg.result_payload());
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        // The message names both the limit and the typed number. For the lot of 7 the box holds 7
        // + 5 = 12, so the text reads at most 7, entered 12.
        QCOMPARE(rec.last()->text,
                 u"'Satılan Adet' en fazla %1 olabilir (girilen: %2)."_s.arg(maximum).arg(maximum + 5));
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->value(), maximum + 5);
        // A refusal must not leave the dialog unusable: the same instance accepts the exact
        // maximum on the next try, which also shows that the limit itself is allowed.
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(maximum);
        dlg._on_ok();
        QCOMPARE(value_of(dlg.result_payload(), u"qty"_s).toLongLong(), qint64(maximum));
    }

    // A missing price is missing; a typed one that cannot be taken is named in the one wording.
    void sell_without_a_sound_price_is_refused_and_stays_open_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString missing = u"Lütfen geçerli bir satış fiyatı girin."_s;
        QTest::newRow("no price") << QString() << u"Eksik Fiyat"_s << missing;
        // A typed 0 counts as no price and gets the same title and text as an empty box, unlike
        // -3, which is reported as a negative amount.
        QTest::newRow("zero") << u"0"_s << u"Eksik Fiyat"_s << missing;
        // Here the whole message is compared, including the field label and the rejected text in
        // quotes, so a change of wording in the form has to be repeated in this row.
        QTest::newRow("unreadable") << u"on beş"_s << u"Geçersiz Tutar"_s
                                    << u"'Birim Satış Fiyatı' okunamadı: 'on beş' (örnek: 12.5 veya 1,5)."_s;
        QTest::newRow("negative") << u"-3"_s << u"Geçersiz Tutar"_s
                                  << u"'Birim Satış Fiyatı' eksi olamaz: '-3'."_s;
    }
    void sell_without_a_sound_price_is_refused_and_stays_open() {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QVariantMap inv = stock_entry();
        // The lot's target price would otherwise fill the box with 15 M, and the "no price" row
        // would have nothing missing to report.
        inv.remove(u"target_sell_unit_coins"_s);
        SellItemDialog dlg(nullptr, basic_state(), inv);
        // The dialog has to be shown first, because isVisible() is false for one that was never
        // shown and the later check that it stayed open would fail.
        dlg.show();
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_sell")->edit()->text(),
                 QString()); // no starting price
        type_amount(named<widgets::PriceInput>(&dlg, "price_sell"), typed);
        named<QLineEdit>(&dlg, "edt_notes")->setText(u"yazılan"_s);
        uikit::MessageRecorder rec;
        dlg._on_ok();
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(rec.boxes.first().title, title);
        QCOMPARE(rec.boxes.first().text, text);
        // The warning must belong to this dialog, so that it opens over the form it is about.
        QCOMPARE(rec.boxes.first().parent.data(), &dlg);
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.result_payload());
        // The price and the notes are both read back after the refusal, so the user can correct
        // one field without typing the others again.
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_sell")->edit()->text(), typed);
        QCOMPARE(named<QLineEdit>(&dlg, "edt_notes")->text(), u"yazılan"_s);
    }

    void sell_starts_from_the_lot_and_saves_every_key() {
        // The date box is filled while the dialog is built and a blank date is filled in on
        // saving, so the clock must be fixed before both moments.
        FixedClock clock;
        SellItemDialog dlg(nullptr, basic_state(), stock_entry());
        QCOMPARE(dlg.windowTitle(), u"Satış İşle — +7 Raptor"_s);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_sell")->coins(), 15 * M);
        QCOMPARE(named<QLineEdit>(&dlg, "edt_notes")->text(), u"stok notu"_s);
        QCOMPARE(named<QLineEdit>(&dlg, "edt_date")->text(), NOW);
        QVERIFY(named<QCheckBox>(&dlg, "chk_sync_cash")->isChecked());
        QVERIFY(named<QCheckBox>(&dlg, "chk_sync_cash")->isEnabled());
        QCOMPARE(named<QCheckBox>(&dlg, "chk_sync_cash")->text(),
                 u"🪙 Vergi sonrası gelen net nakiti 'Ayşe' çarının nakitine ekle"_s);
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(3);
        // A date of blanks only counts as empty and is saved as NOW. The notes below lose their
        // outer blanks, so "  not  " is saved as "not".
        named<QLineEdit>(&dlg, "edt_date")->setText(u"   "_s);
        named<QLineEdit>(&dlg, "edt_notes")->setText(u"  not  "_s);
        dlg._on_ok();
        // accept() sets the result code even though exec() never ran, so Accepted proves that the
        // form closed through its normal path.
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(keys_of(dlg.result_payload()), SALE_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"qty"_s).toLongLong(), 3);
        QCOMPARE(p.value(u"sell_unit_coins"_s).toLongLong(), 15 * M);
        QCOMPARE(p.value(u"tax_rate"_s).toDouble(), 3.0);
        QCOMPARE(p.value(u"sale_method"_s).toString(), u"Pazar (%3 Vergi)"_s);
        QCOMPARE(p.value(u"sold_at"_s).toString(), NOW);
        QCOMPARE(p.value(u"notes"_s).toString(), u"not"_s);
        QCOMPARE(p.value(u"sync_char_cash"_s).toBool(), true);
    }

    // With no character on the lot the checkbox is off and disabled, its text says that none is
    // assigned, and the payload must say false whatever the box shows.
    void sell_without_character() {
        QVariantMap inv = stock_entry();
        inv.remove(u"merchant_char"_s);
        SellItemDialog dlg(nullptr, basic_state(), inv);
        QCOMPARE(named<QCheckBox>(&dlg, "chk_sync_cash")->text(),
                 u"🪙 Satış nakitini bağlı çara ekle (çar atanmamış)"_s);
        QVERIFY(!named<QCheckBox>(&dlg, "chk_sync_cash")->isChecked());
        QVERIFY(!named<QCheckBox>(&dlg, "chk_sync_cash")->isEnabled());
        // setChecked() works on a disabled checkbox, which lets the test create a state that a
        // user cannot reach by clicking.
        named<QCheckBox>(&dlg, "chk_sync_cash")
            ->setChecked(true); // even forced on, there is no character to pay
        dlg._on_ok();
        QCOMPARE(value_of(dlg.result_payload(), u"sync_char_cash"_s).toBool(), false);
    }

    // The title puts level and name after the dash with a blank between them. A missing level
    // leaves two blanks in a row, while with both missing the trailing blanks are gone and the
    // title ends at the dash.
    void sell_title_keeps_the_blanks_of_missing_level_or_name_data() {
        QTest::addColumn<QVariant>("level");
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("no level: two blanks")
            << QVariant() << QVariant(u"Raptor"_s) << u"Satış İşle —  Raptor"_s;
        QTest::newRow("neither") << QVariant() << QVariant() << u"Satış İşle —"_s;
    }
    void sell_title_keeps_the_blanks_of_missing_level_or_name() {
        QFETCH(QVariant, level);
        QFETCH(QVariant, name);
        QFETCH(QString, title);
        QVariantMap inv = stock_entry();
        // Both keys are removed first and put back only when the row gives a value, so an invalid
        // variant stands for an absent key and not for an empty one.
        inv.remove(u"upgrade_level"_s);
        inv.remove(u"item_name"_s);
        if (level.isValid()) inv[u"upgrade_level"_s] = level;
        if (name.isValid()) inv[u"item_name"_s] = name;
        SellItemDialog dlg(nullptr, basic_state(), inv);
        QCOMPARE(dlg.windowTitle(), title);
    }

    // Names come from records of other PCs or imports; markup in them must show as text.
    void sell_header_escapes_record_texts() {
        // The name carries a tag and an ampersand and the server name a tag, so the test fails if
        // either of the two is put into the header unescaped.
        QVariantMap inv = stock_entry();
        inv[u"item_name"_s] = u"<img src=x>Kılıç & Kalkan"_s;
        inv[u"server_name"_s] = u"<b>S</b>"_s;
        SellItemDialog dlg(nullptr, basic_state(), inv);
        QLabel* header = nullptr;
        // The header is found by its text "Kalan:". If more than one label contained that text,
        // the last one found would be used.
        for (QLabel* l : dlg.findChildren<QLabel*>())
            if (l->text().contains(u"Kalan:"_s)) header = l;
        QVERIFY(header);
        // The label has to be rich text for its own bold tags to work, and that is why the
        // record's texts must be escaped before they are joined in.
        QCOMPARE(header->textFormat(), Qt::RichText);
        QCOMPARE(
            header->text(),
            u"<b>+7 &lt;img src=x&gt;Kılıç &amp; Kalkan</b> [&lt;b&gt;S&lt;/b&gt;] • Kalan: <b>7</b> Adet • Birim Maliyet: <b>"_s +
                merchant::format_money(10 * M, u"M"_s).toHtmlEscaped() + u"</b>"_s);
    }

    // The preview's role property is "profit" or "loss", and a result of exactly zero belongs to
    // profit. The form starts at quantity 1, hence the 1 passed to calc_sale_preview: 3 % of 15 M
    // is 0.45 M tax, leaving 14.55 M cash and 4.55 M profit.
    void sell_preview_shows_tax_and_net_and_breaks_even_as_profit() {
        const QVariantMap settings{{u"default_tax_rate"_s, 3}};
        QVariantMap inv = stock_entry();
        SellItemDialog dlg(nullptr, basic_state(settings), inv);
        auto calc = merchant::calc_sale_preview(10 * M, 15 * M, 1, 3.0);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"profit"_s);
        QCOMPARE(spaced(named<QLabel>(&dlg, "lbl_preview")->text()),
                 spaced(u"Vergi: -"_s + merchant::format_money(calc.tax, u"M"_s) + u" | Ele Geçen Nakit: "_s +
                        merchant::format_money(calc.net_cash, u"M"_s) + u" | Net Kâr: "_s +
                        merchant::format_money(calc.net_profit, u"M"_s, true) + u" ("_s +
                        merchant::format_tl(calc.net_profit, settings, server(1), true) + u")"_s));
        // Setting the price alone must refresh the preview: 5 M is below the 10 M unit cost, so
        // the role turns to loss without a call to _on_ok().
        named<widgets::PriceInput>(&dlg, "price_sell")->set_coins(5 * M);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"loss"_s);
        // The trade preset takes the rate to 0 before the price is set to cost. At 3 % a sale at
        // 10 M would bring only 9.7 M and count as a loss, so the break-even case would not be
        // reached.
        named<QComboBox>(&dlg, "cmb_method")->setCurrentIndex(2);
        named<widgets::PriceInput>(&dlg, "price_sell")->set_coins(10 * M); // net profit exactly 0
        // Confirms that these inputs really give zero, so the role check below tests the border
        // and not a small profit.
        QCOMPARE(merchant::calc_sale_preview(10 * M, 10 * M, 1, 0.0).net_profit, 0);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"profit"_s);
    }

    // ------------------------------------------------------------ sale edit form

    void untouched_sale_edit_saves_the_stored_values() {
        // Nothing is typed between opening and saving, so a difference in the payload would mean
        // that the form itself altered a stored value. The title shows the item name without the
        // level, unlike the sell form's.
        EditSaleDialog dlg(nullptr, basic_state(), booked_sale());
        QCOMPARE(dlg.windowTitle(), u"Satışı Düzenle — Raptor"_s);
        dlg._on_ok();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(keys_of(dlg.result_payload()), EDIT_SALE_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"item_name"_s).toString(), u"Raptor"_s);
        QCOMPARE(p.value(u"upgrade_level"_s).toString(), u"+7"_s);
        QCOMPARE(p.value(u"category"_s).toString(), icons::CATEGORIES().value(1));
        QCOMPARE(p.value(u"server_name"_s).toString(), server(1));
        QCOMPARE(p.value(u"merchant_char"_s).toString(), u"Berk"_s);
        QCOMPARE(p.value(u"qty"_s).toLongLong(), 2);
        QCOMPARE(p.value(u"buy_unit_coins"_s).toLongLong(), 10 * M);
        QCOMPARE(p.value(u"sell_unit_coins"_s).toLongLong(), 15 * M);
        QCOMPARE(p.value(u"tax_rate"_s).toDouble(), 3.0);
        // The rate is untouched, so the stored method stays, "Buy" and all.
        QCOMPARE(p.value(u"sale_method"_s).toString(), u"Buy Pazar (%3 Vergi)"_s);
        QCOMPARE(p.value(u"sold_at"_s).toString(), u"2025-01-03 09:30:00"_s);
        QCOMPARE(p.value(u"bought_at"_s).toString(), u"2025-01-01 08:00:00"_s);
        QCOMPARE(p.value(u"source_type"_s).toString(), u"Upgrade Kârı"_s);
        QCOMPARE(p.value(u"notes"_s).toString(), u"satış notu"_s);
    }

    void sale_edit_reads_a_missing_rate_as_three_and_makes_the_method_from_it_data() {
        QTest::addColumn<QVariant>("stored"); // invalid: key missing
        QTest::addColumn<double>("typed");    // < 0: unchanged
        QTest::addColumn<double>("shown");
        QTest::addColumn<QString>("method");
        // A stored 0 is kept as a real zero rate here, whereas the sell form reads a default rate
        // of 0 as 3. Treating both alike would turn booked trades into taxed sales.
        QTest::newRow("0 % stays a trade") << QVariant(0) << -1.0 << 0.0 << u"Trade / Elden (%0)"_s;
        QTest::newRow("missing rate reads 3") << QVariant() << -1.0 << 3.0 << u"Pazar (%3 Vergi)"_s;
        QTest::newRow("null rate reads 3")
            << QVariant::fromValue(nullptr) << -1.0 << 3.0 << u"Pazar (%3 Vergi)"_s;
        QTest::newRow("empty text reads 3") << QVariant(u""_s) << -1.0 << 3.0 << u"Pazar (%3 Vergi)"_s;
        QTest::newRow("text that is no number reads 3")
            << QVariant(u"üç"_s) << -1.0 << 3.0 << u"Pazar (%3 Vergi)"_s;
        QTest::newRow("numeric text is read") << QVariant(u"2.5"_s) << -1.0 << 2.5 << u"Pazar (%2.5 Vergi)"_s;
        QTest::newRow("typed 2.5") << QVariant(3) << 2.5 << 2.5 << u"Pazar (%2.5 Vergi)"_s;
        // Only a rate of exactly 0 gives the trade text in these rows. The smallest typed rate,
        // 0.01, is still a market sale and keeps both decimals in its text.
        QTest::newRow("typed 0.01 is no trade") << QVariant(3) << 0.01 << 0.01 << u"Pazar (%0.01 Vergi)"_s;
        QTest::newRow("typed 12.25") << QVariant(3) << 12.25 << 12.25 << u"Pazar (%12.25 Vergi)"_s;
        QTest::newRow("typed 100") << QVariant(3) << 100.0 << 100.0 << u"Pazar (%100 Vergi)"_s;
    }
    void sale_edit_reads_a_missing_rate_as_three_and_makes_the_method_from_it() {
        QFETCH(QVariant, stored);
        QFETCH(double, typed);
        QFETCH(double, shown);
        QFETCH(QString, method);
        QVariantMap sale = booked_sale();
        sale.remove(u"sale_method"_s); // a sale without a method gets one made from its rate
        if (stored.isValid())
            sale[u"tax_rate"_s] = stored;
        else
            sale.remove(u"tax_rate"_s);
        EditSaleDialog dlg(nullptr, basic_state(), sale);
        // Typing comes before the check, so "shown" means the stored or default rate in the rows
        // with -1.0 and the typed rate in the others. The same number must then be saved.
        if (typed >= 0) named<widgets::RateBox>(&dlg, "spn_tax")->setValue(typed);
        QCOMPARE(named<widgets::RateBox>(&dlg, "spn_tax")->value(), shown);
        dlg._on_ok();
        QCOMPARE(value_of(dlg.result_payload(), u"tax_rate"_s).toDouble(), shown);
        QCOMPARE(value_of(dlg.result_payload(), u"sale_method"_s).toString(), method);
    }

    void sale_edit_keeps_every_stored_choice_data() {
        QTest::addColumn<QVariantMap>("changes"); // invalid value removes the key
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("saved");
        const QVariant drop;
        QTest::newRow("vanished character kept") << QVariantMap{{u"merchant_char"_s, u"Eski Çar"_s}}
                                                 << u"merchant_char"_s << QVariant(u"Eski Çar"_s);
        // A sale without a character is saved with an empty text under merchant_char, so the key
        // is still present in the payload.
        QTest::newRow("general stock")
            << QVariantMap{{u"merchant_char"_s, drop}} << u"merchant_char"_s << QVariant(u""_s);
        QTest::newRow("unknown server: kept")
            << QVariantMap{{u"server_name"_s, u"Kapanan"_s}} << u"server_name"_s << QVariant(u"Kapanan"_s);
        QTest::newRow("unknown category: kept")
            << QVariantMap{{u"category"_s, u"Uydurma"_s}} << u"category"_s << QVariant(u"Uydurma"_s);
        QTest::newRow("missing category: Silah")
            << QVariantMap{{u"category"_s, drop}} << u"category"_s << QVariant(u"Silah"_s);
        // The expected quantity is a qint64 on purpose: its type decides further down that the
        // values are compared as numbers. 123456 must come through uncut, while 0, empty text and
        // a missing key become 1.
        QTest::newRow("quantity above 9999 kept")
            << QVariantMap{{u"qty"_s, 123456}} << u"qty"_s << QVariant(qint64(123456));
        QTest::newRow("quantity 0 reads 1") << QVariantMap{{u"qty"_s, 0}} << u"qty"_s << QVariant(qint64(1));
        QTest::newRow("quantity empty text reads 1")
            << QVariantMap{{u"qty"_s, u""_s}} << u"qty"_s << QVariant(qint64(1));
        QTest::newRow("quantity missing reads 1")
            << QVariantMap{{u"qty"_s, drop}} << u"qty"_s << QVariant(qint64(1));
        QTest::newRow("missing source type")
            << QVariantMap{{u"source_type"_s, drop}} << u"source_type"_s << QVariant(u"Al-Sat"_s);
        QTest::newRow("missing purchase date")
            << QVariantMap{{u"bought_at"_s, drop}} << u"bought_at"_s << QVariant(u""_s);
        QTest::newRow("missing sale date: now")
            << QVariantMap{{u"sold_at"_s, drop}} << u"sold_at"_s << QVariant(NOW);
        // A level the list does not offer is kept, with its outer blanks removed: " Reb +99 " is
        // saved as "Reb +99".
        QTest::newRow("level outside the list") << QVariantMap{{u"upgrade_level"_s, u" Reb +99 "_s}}
                                                << u"upgrade_level"_s << QVariant(u"Reb +99"_s);
    }
    void sale_edit_keeps_every_stored_choice() {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, key);
        QFETCH(QVariant, saved);
        // Needed for the row without a sale date, which expects NOW. The other rows do not depend
        // on the time.
        FixedClock clock;
        QVariantMap sale = booked_sale();
        // The changes are laid over a complete sale, so a row differs from a normal record in the
        // named key alone.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it->isValid())
                sale[it.key()] = *it;
            else
                sale.remove(it.key());
        }
        EditSaleDialog dlg(nullptr, basic_state(), sale);
        dlg._on_ok();
        QVERIFY(dlg.result_payload());
        const QVariant got = dlg.result_payload()->value(key);
        // The comparison follows the type of the expected value: LongLong rows compare as
        // integers, the rest as text, so the exact type the payload stores for a quantity does not
        // matter.
        if (saved.typeId() == QMetaType::LongLong)
            QCOMPARE(got.toLongLong(), saved.toLongLong());
        else
            QCOMPARE(got.toString(), saved.toString());
    }

    // Outer blanks are cut from the name and the notes. Clearing the date saves NOW instead of
    // going back to the stored 2025-01-03, and index 0 of the character box stands for no
    // character, which replaces the stored "Berk" with an empty text.
    void sale_edit_saves_what_was_typed_and_no_extra_keys() {
        FixedClock clock;
        EditSaleDialog dlg(nullptr, basic_state(), booked_sale());
        named<QLineEdit>(&dlg, "edt_name")->setText(u"  Yeni Ad  "_s);
        named<QLineEdit>(&dlg, "edt_date")->clear();
        named<QLineEdit>(&dlg, "edt_notes")->setText(u"  n "_s);
        named<QComboBox>(&dlg, "cmb_char")->setCurrentIndex(0);
        dlg._on_ok();
        QCOMPARE(value_of(dlg.result_payload(), u"item_name"_s).toString(), u"Yeni Ad"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"sold_at"_s).toString(), NOW);
        QCOMPARE(value_of(dlg.result_payload(), u"notes"_s).toString(), u"n"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"merchant_char"_s).toString(), QString());
        // These keys are all in the opened record, so the loop shows that they are not passed
        // through. The tax and profit figures in particular would be out of date after a change of
        // price or quantity.
        for (const QString& k :
             {u"id"_s, u"tax_coins"_s, u"net_cash_coins"_s, u"net_profit_coins"_s, u"custom_image"_s})
            QVERIFY(!dlg.result_payload()->contains(k));
    }

    // The rows spoil one field each and leave the other two usable, so the single expected warning
    // can be traced to that field. "1x" shows that a number followed by other characters is
    // refused whole and not read as 1.
    void sale_edit_refusals_keep_the_typed_input_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("buy");
        QTest::addColumn<QString>("sell");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("blank name") << u"   "_s << u"10"_s << u"15"_s << u"Eksik Bilgi"_s
                                    << u"İtem adı boş olamaz."_s;
        QTest::newRow("unreadable buy price")
            << u"Raptor"_s << u"on"_s << u"15"_s << u"Geçersiz Tutar"_s << u"'Birim Alış'"_s;
        QTest::newRow("unreadable sale price")
            << u"Raptor"_s << u"10"_s << u"1x"_s << u"Geçersiz Tutar"_s << u"'Birim Satış'"_s;
    }
    void sale_edit_refusals_keep_the_typed_input() {
        QFETCH(QString, name);
        QFETCH(QString, buy);
        QFETCH(QString, sell);
        QFETCH(QString, title);
        QFETCH(QString, text);
        EditSaleDialog dlg(nullptr, basic_state(), booked_sale());
        dlg.show();
        named<QLineEdit>(&dlg, "edt_name")->setText(name);
        // The amounts go in as text through type_amount, because set_coins takes a number and
        // could not produce unreadable input such as "on".
        type_amount(named<widgets::PriceInput>(&dlg, "price_buy"), buy);
        type_amount(named<widgets::PriceInput>(&dlg, "price_sell"), sell);
        uikit::MessageRecorder rec;
        dlg._on_ok();
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(rec.boxes.first().title, title);
        // Only a part of the message is looked for, since the price rows give just the quoted
        // field label and not the full sentence.
        QVERIFY(rec.boxes.first().text.contains(text));
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.result_payload());
        QCOMPARE(named<QLineEdit>(&dlg, "edt_name")->text(), name);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_buy")->edit()->text(), buy);
    }
};

// Supplies main() with the Qt application object that widgets need before they can be created. The
// .moc include after it is required because a class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(SaleFormsTest)
#include "test_sale_forms.moc"
