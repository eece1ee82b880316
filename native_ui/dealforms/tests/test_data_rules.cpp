// What the record forms refuse before they hand a record back: a value typed past a box's
// maximum (kept as typed, named in the warning), a date the date reading cannot read, a bag item
// that does not go up. Each refusal keeps the form open with what was typed.
#include "dealforms/char_dialogs.h"
#include "dealforms/inventory_dialog.h"
#include "dealforms/sale_dialogs.h"
#include "dealforms/upgrade_dialogs.h"
#include "fixtures.h"
#include "merchant/money.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace fixtures;
using namespace dealforms;

namespace {

// The records hold prices in coins, so 10 * M stands for a price of ten M.
constexpr qint64 M = merchant::COIN_PER_M;

// Total and remaining are the same number, so nothing of the lot has gone yet. That number is what
// the warnings quote as the maximum: with lot(10), both the sale form and the split form refuse 12
// or 99 with "en fazla 10".
QVariantMap lot(qint64 remaining) {
    return {{u"id"_s, 3},
            {u"item_name"_s, u"Raptor"_s},
            {u"upgrade_level"_s, u"+7"_s},
            {u"server_name"_s, u"Atlas"_s},
            {u"total_qty"_s, remaining},
            {u"remaining_qty"_s, remaining},
            {u"buy_unit_coins"_s, 10 * M},
            {u"target_sell_unit_coins"_s, 15 * M}};
}

// The stored date is a readable one, so in the date test only the text typed over it can be the
// reason for a refusal.
QVariantMap sale() {
    return {{u"id"_s, 11},        {u"item_name"_s, u"Raptor"_s},
            {u"qty"_s, 2},        {u"sell_unit_coins"_s, 15 * M},
            {u"tax_rate"_s, 3.0}, {u"sold_at"_s, u"2025-01-03 09:30:00"_s}};
}

// Types into a widget the way a user does: select what is there, then the keys.
void retype(QWidget* w, QLineEdit* edit, const QString& text) {
    // Selecting first lets the first key replace the old content. Without it the keys would be
    // added to what is there, and a box holding 1 could end up with 199 instead of 99.
    edit->selectAll();
    // The keys go to the box and not to its line edit, so they pass through the box's own key
    // handling.
    QTest::keyClicks(w, text);
}

// Runs the OK slot of a form; answers the one warning it showed, or an empty text if it closed.
template <typename Form> QString refusal(Form& form, void (Form::*ok)()) {
    // It must exist before the slot runs, because the boxes read below are the ones it collected
    // during that call.
    uikit::MessageRecorder boxes;
    (form.*ok)();
    // The empty answer rests on the absence of a box alone. A caller that cares about the result
    // has to look at result_payload() itself.
    if (boxes.boxes.isEmpty()) return QString();
    // QCOMPARE and QVERIFY leave the enclosing function with a bare return, which does not compile
    // in a function returning QString, so they sit in a void lambda. A failed check marks the test
    // as failed but ends only the lambda. The visibility check also means that a form expected to
    // refuse must have been shown by the caller.
    [&] {
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(!form.result_payload());
        QVERIFY(form.isVisible());
    }();
    // Title and text are joined so that one comparison covers both.
    return boxes.last()->title + u" | "_s + boxes.last()->text;
}

} // namespace

// The slots come in pairs: Qt Test calls the one ending in _data first to build a table, then runs
// its partner once per row, where QFETCH reads the columns by name.
class DataRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "99" with 10 pieces left once booked a sale of 9; "150" as a tax once stored 15 %.
    void typed_past_the_maximum_is_refused_as_typed_data() {
        // The form column picks the branch, and thereby the dialog and the box, in the test below;
        // says is the title and text as refusal() joins them.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("says");
        QTest::newRow("99 pieces sold of 10 left")
            << u"sell qty"_s << u"99"_s
            << u"Geçersiz Değer | 'Satılan Adet' en fazla 10 olabilir (girilen: 99)."_s;
        QTest::newRow("a sale tax of 150")
            << u"sell tax"_s << u"150"_s
            << u"Geçersiz Değer | 'Vergi Oranı (%)' en fazla 100 olabilir (girilen: 150)."_s;
        QTest::newRow("a quick flip tax of 150")
            << u"flip tax"_s << u"150"_s
            << u"Geçersiz Değer | 'Satış Vergisi (%)' en fazla 100 olabilir (girilen: 150)."_s;
        QTest::newRow("12 pieces handed over of 10")
            << u"split qty"_s << u"12"_s
            << u"Geçersiz Değer | 'Aktarılacak Adet' en fazla 10 olabilir (girilen: 12)."_s;
        // The maximum is printed in groups of three with no-break spaces, while the typed number
        // comes back ungrouped, exactly as it was entered. A plain space in the expected text
        // would not match.
        QTest::newRow("a sale edited to more pieces than are ever kept")
            << u"sale qty"_s << u"2000000000"_s
            << u"Geçersiz Değer | 'Adet' en fazla 1\u00a0000\u00a0000\u00a0000 olabilir (girilen: 2000000000)."_s;
        // Twenty digits are more than a qint64 can hold (its largest value has nineteen), so the
        // refusal must not depend on the text first becoming a number of that type. Amounts also
        // have their own title, "Geçersiz Tutar", and name the unit M.
        QTest::newRow("a price beyond any amount")
            << u"char cash"_s << u"99999999999999999999"_s
            << u"Geçersiz Tutar | 'Üzerindeki Nakit' en fazla 1\u00a0000\u00a0000\u00a0000 M olabilir (girilen: 99999999999999999999)."_s;
    }
    void typed_past_the_maximum_is_refused_as_typed() {
        QFETCH(QString, form);
        QFETCH(QString, typed);
        QFETCH(QString, says);
        const QVariantMap state = basic_state();
        // Both "sell qty" and "sell tax" land here; "sale qty" does not begin with "sell" and has
        // its own branch further down.
        if (form.startsWith(u"sell"_s)) {
            SellItemDialog d(nullptr, state, lot(10));
            d.show();
            // The two arms yield different pointer types, so one is cast to the common base to
            // give the conditional a single type.
            widgets::NumberBox* box =
                form == u"sell qty"_s
                    ? static_cast<widgets::NumberBox*>(named<widgets::CountBox>(&d, "spn_qty"))
                    : named<widgets::RateBox>(&d, "spn_tax");
            retype(box, box->edit(), typed);
            // Compared before OK is pressed: the box must neither cut 99 down to 10 nor swallow a
            // key while the user is typing.
            QCOMPARE(box->edit()->text(), typed);
            QCOMPARE(refusal(d, &SellItemDialog::_on_ok), says);
            QVERIFY(named<QLabel>(&d, "lbl_preview")
                        ->text()
                        .startsWith(u"⚠️ "_s)); // no figures of a value that is refused
        } else if (form == u"flip tax"_s) {
            AddEditInventoryDialog d(nullptr, state, u"Atlas"_s);
            d.show();
            // Item and target price are filled in so that the tax is the one value left to refuse;
            // refusal() accepts exactly one box.
            named<QCheckBox>(&d, "chk_quick_flip")->setChecked(true);
            named<widgets::ItemSearchInput>(&d, "item_search")->setText(u"Raptor"_s);
            named<widgets::PriceInput>(&d, "price_target")->set_coins(5 * M);
            retype(named<widgets::RateBox>(&d, "spn_tax"), named<widgets::RateBox>(&d, "spn_tax")->edit(),
                   typed);
            QCOMPARE(refusal(d, &AddEditInventoryDialog::_on_save), says);
        } else if (form == u"split qty"_s) {
            SplitAssignCharDialog d(nullptr, state, lot(10), u"Ayşe"_s);
            d.show();
            retype(named<widgets::CountBox>(&d, "spn_qty"), named<widgets::CountBox>(&d, "spn_qty")->edit(),
                   typed);
            // The split form's _ok takes the character's name, so it does not fit the
            // argument-less slot that refusal() expects, and the checks are written out here.
            uikit::MessageRecorder boxes;
            d._ok(u"Ayşe"_s);
            QVERIFY(!d.result_payload());
            QCOMPARE(boxes.last()->title + u" | "_s + boxes.last()->text, says);
        } else if (form == u"sale qty"_s) {
            EditSaleDialog d(nullptr, state, sale());
            d.show();
            retype(named<widgets::CountBox>(&d, "spn_qty"), named<widgets::CountBox>(&d, "spn_qty")->edit(),
                   typed);
            QCOMPARE(refusal(d, &EditSaleDialog::_on_ok), says);
        } else {
            // The "char cash" row ends up here, as would a row whose form name matches none of the
            // branches above.
            MerchantCharDialog d(nullptr, state, u"Atlas"_s);
            d.show();
            named<QLineEdit>(&d, "edt_name")->setText(u"Zengin"_s);
            type_amount(named<widgets::PriceInput>(&d, "price_cash"), typed);
            QCOMPARE(refusal(d, &MerchantCharDialog::_on_ok), says);
            // The twenty digits are still in the field after the refusal, not replaced by the
            // maximum.
            QCOMPARE(named<widgets::PriceInput>(&d, "price_cash")->edit()->text(), typed);
        }
    }

    // A date field takes what the date reading reads ("31.02.2026" once filed a sale under
    // "Bilinmiyor"); an emptied one is stamped, a stored one left alone goes back as it stands.
    void unreadable_date_is_refused_by_name_data() {
        // The label is the field's name as the warning quotes it, and it differs from form to
        // form.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("label");
        QTest::newRow("sell form") << u"sell"_s << u"Satış Tarihi"_s;
        QTest::newRow("sale edit") << u"sale"_s << u"Satış Tarihi"_s;
        // One dialog serves this row and the next, but it calls the field "Tarih" for a new entry
        // and "Alış Tarihi" when it opens on a stored lot.
        QTest::newRow("new stock entry") << u"stock"_s << u"Tarih"_s;
        QTest::newRow("stock edit") << u"stock edit"_s << u"Alış Tarihi"_s;
        QTest::newRow("single upgrade") << u"upgrade"_s << u"Tarih"_s;
        QTest::newRow("loss") << u"loss"_s << u"Tarih"_s;
    }
    void unreadable_date_is_refused_by_name() {
        QFETCH(QString, form);
        QFETCH(QString, label);
        FixedClock clock;
        const QVariantMap state = basic_state();
        // The shape is that of a proper date and only the day does not exist, so a check of the
        // pattern alone would let it through.
        const QString bad = u"31.02.2026"_s;
        const QString says =
            u"Geçersiz Tarih | '%1' okunamadı: '31.02.2026' (örnek: 2026-02-28 veya 2026-02-28 14:30)."_s.arg(
                label);
        // Each form: type the bad date, refuse; an old stored date kept as it stands; then a good date.
        auto run = [&](auto& d, auto ok, QLineEdit* date, const QString& key) {
            // The generic lambda takes any of the forms: ok is the slot handed to refusal(), key
            // the payload field in which the date must arrive. The form is shown first because
            // refusal() checks that it is still visible.
            d.show();
            date->setText(bad);
            QCOMPARE(refusal(d, ok), says);
            QCOMPARE(date->text(), bad);
            // The same form goes on after its refusal, which shows that the user can correct the
            // field and save without starting again.
            date->setText(u"2026-02-28 14:30"_s);
            QCOMPARE(refusal(d, ok), QString());
            // The date arrives as typed, to the minute, with no seconds added.
            QCOMPARE(d.result_payload()->value(key).toString(), u"2026-02-28 14:30"_s);
        };
        if (form == u"sell"_s) {
            SellItemDialog d(nullptr, state, lot(5));
            run(d, &SellItemDialog::_on_ok, named<QLineEdit>(&d, "edt_date"), u"sold_at"_s);
        } else if (form == u"sale"_s) {
            EditSaleDialog d(nullptr, state, sale());
            run(d, &EditSaleDialog::_on_ok, named<QLineEdit>(&d, "edt_date"), u"sold_at"_s);
            QVariantMap old = sale();
            old[u"sold_at"_s] = u"geçen kış"_s; // imported from older data
            // This form need not be shown, since refusal() looks at visibility only when a warning
            // came.
            EditSaleDialog kept(nullptr, state, old);
            QCOMPARE(refusal(kept, &EditSaleDialog::_on_ok), QString());
            QCOMPARE(kept.result_payload()->value(u"sold_at"_s).toString(), u"geçen kış"_s);
        } else if (form == u"stock"_s) {
            AddEditInventoryDialog d(nullptr, state, u"Atlas"_s);
            named<widgets::ItemSearchInput>(&d, "item_search")->setText(u"Raptor"_s);
            run(d, &AddEditInventoryDialog::_on_save, named<QLineEdit>(&d, "edt_date"), u"bought_at"_s);
        } else if (form == u"stock edit"_s) {
            // The fourth argument is the stored lot, which turns the form from a new entry into an
            // edit.
            AddEditInventoryDialog d(nullptr, state, u"Atlas"_s, lot(5));
            named<widgets::ItemSearchInput>(&d, "item_search")->setText(u"Raptor"_s);
            run(d, &AddEditInventoryDialog::_on_save, named<QLineEdit>(&d, "edt_date"), u"bought_at"_s);
        } else if (form == u"upgrade"_s) {
            EditUpgradeDialog d(nullptr, state,
                                {{u"item_name"_s, u"Raptor"_s}, {u"attempted_at"_s, u"dün"_s}});
            QCOMPARE(refusal(d, &EditUpgradeDialog::_on_ok), QString()); // the stored text, left alone
            QCOMPARE(d.result_payload()->value(u"attempted_at"_s).toString(), u"dün"_s);
            // The save just above left a payload behind, and refusal() requires that there is none
            // after a refused save. Without this call the bad date in run() would fail that check.
            d.forget_result();
            run(d, &EditUpgradeDialog::_on_ok, named<QLineEdit>(&d, "edt_date"), u"attempted_at"_s);
        } else {
            // This record has no lost_at at all, so the form also has to open without a stored
            // date.
            EditLossDialog d(nullptr, state, {{u"item_name"_s, u"Zırh"_s}});
            run(d, &EditLossDialog::_on_ok, named<QLineEdit>(&d, "edt_date"), u"lost_at"_s);
        }
    }

    // "+3 → +1" was accepted: a target at or below the start is refused when the levels change, in
    // the bag item form and the single upgrade form alike; a record stored so before is saved
    // unchanged when only something else changes.
    void target_must_go_up_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("refused");
        // The four cases run for both forms, which makes eight rows; the form's name goes into the
        // row name to keep them apart.
        for (const QString& form : {u"bag item"_s, u"single upgrade"_s}) {
            QTest::addRow("%s: +3 to +1", qPrintable(form)) << form << u"+3"_s << u"+1"_s << true;
            QTest::addRow("%s: +7 to +7", qPrintable(form)) << form << u"+7"_s << u"+7"_s << true;
            // Levels are ranked by their place in the upgrade order and not by the number they
            // show: "Reb +1" counts as higher than "+10".
            QTest::addRow("%s: +10 to Reb +1", qPrintable(form)) << form << u"+10"_s << u"Reb +1"_s << false;
            QTest::addRow("%s: +6 to +8", qPrintable(form)) << form << u"+6"_s << u"+8"_s << false;
        }
    }
    void target_must_go_up() {
        QFETCH(QString, form);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, refused);
        const auto check = [&](auto& d, auto ok) {
            d.show();
            // On a combo that is not editable, setCurrentText() selects the matching item and
            // changes nothing if there is none, so the texts in the rows have to match the items
            // exactly.
            named<QComboBox>(&d, "cmb_from")->setCurrentText(from);
            named<QComboBox>(&d, "cmb_to")->setCurrentText(to);
            const QString got = refusal(d, ok);
            if (refused)
                QCOMPARE(
                    got,
                    u"Geçersiz Değer | 'Hedef +' başlangıç seviyesinden yüksek olmalı: %1 → %2 bir yükseltme değil."_s
                        .arg(from, to));
            else
                QCOMPARE(got, QString());
        };
        // Only the note is changed. The same +3 to +1 that check() sees refused when it is picked
        // must pass here, and must come back unaltered in the payload.
        const auto keeps_old = [](auto& old, auto ok) {
            old.show();
            named<QLineEdit>(&old, "edt_notes")->setText(u"eski kayıt"_s);
            QCOMPARE(refusal(old, ok), QString());
            QCOMPARE(old.result_payload()->value(u"to_level"_s).toString(), u"+1"_s);
        };
        // The forms under check() start from +6 to +8, so the "+6 to +8" row picks the levels
        // already stored, while the other rows change them.
        const QVariantMap rec{
            {u"item_name"_s, u"Raptor"_s}, {u"from_level"_s, u"+6"_s}, {u"to_level"_s, u"+8"_s}};
        const QVariantMap old_rec{
            {u"item_name"_s, u"Raptor"_s}, {u"from_level"_s, u"+3"_s}, {u"to_level"_s, u"+1"_s}};
        if (form == u"bag item"_s) {
            const QVariantMap sess{{u"server_name"_s, u"Atlas"_s}};
            EditBulkItemDialog d(nullptr, basic_state(), sess, rec);
            check(d, &EditBulkItemDialog::_on_ok);
            EditBulkItemDialog old(nullptr, basic_state(), sess, old_rec);
            keeps_old(old, &EditBulkItemDialog::_on_ok);
        } else {
            EditUpgradeDialog d(nullptr, basic_state(), rec);
            check(d, &EditUpgradeDialog::_on_ok);
            EditUpgradeDialog old(nullptr, basic_state(), old_rec);
            keeps_old(old, &EditUpgradeDialog::_on_ok);
        }
    }
};

// Provides main() with an application object, which widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(DataRulesTest)
#include "test_data_rules.moc"
