// The number boxes of the forms: what is typed stays as typed, a value beyond the range is refused
// by name and never shortened, and a value left alone is handed back exactly as it was set.
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

class FieldsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "99" typed with 10 pieces left: the second 9 is kept, the box refuses the value by name.
    void typing_past_the_maximum_keeps_every_keystroke_data() {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("problem");
        QTest::newRow("99 pieces of 10")
            << 0 << 10.0 << u"99"_s << 99.0 << u"'Adet' en fazla 10 olabilir (girilen: 99)."_s;
        QTest::newRow("a tax of 150")
            << 2 << 100.0 << u"150"_s << 150.0 << u"'Adet' en fazla 100 olabilir (girilen: 150)."_s;
        QTest::newRow("within the range") << 0 << 10.0 << u"7"_s << 7.0 << QString();
        QTest::newRow("comma decimal") << 2 << 100.0 << u"2,5"_s << 2.5 << QString();
        QTest::newRow("point decimal") << 2 << 100.0 << u"2.5"_s << 2.5 << QString();
        QTest::newRow("grouped thousands") << 0 << 1e9 << u"1.000.000"_s << 1e6 << QString();
        QTest::newRow("a fraction of a piece is no count")
            << 0 << 10.0 << u"1.5"_s << 0.0 << u"'Adet' okunamadı: '1.5' (örnek: 5)."_s;
        QTest::newRow("a negative count") << 0 << 10.0 << u"-3"_s << -3.0 << u"'Adet' eksi olamaz: '-3'."_s;
        QTest::newRow("an emptied box") << 0 << 10.0 << QString() << 0.0 << u"'Adet' boş bırakılamaz."_s;
    }
    void typing_past_the_maximum_keeps_every_keystroke() {
        QFETCH(int, decimals);
        QFETCH(double, max);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, problem);
        widgets::NumberBox box(u"Adet"_s, decimals);
        box.set_number_range(0, max);
        box.set_number(0);
        box.show();
        box.edit()->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(&box, Qt::Key_Backspace);
        else
            QTest::keyClicks(&box, typed);
        QCOMPARE(box.edit()->text(), typed);
        if (box.problem().isEmpty() || value != 0.0) QCOMPARE(box.number(), value);
        QCOMPARE(box.problem(), problem);
        QCOMPARE(box.property("invalid").toBool(), !problem.isEmpty());
        // Leaving the box keeps the text: nothing is cut back to what fits.
        QWidget other;
        other.show();
        other.setFocus();
        box.clearFocus();
        QCOMPARE(box.edit()->text(), typed);
    }

    // A value set by a form and left alone comes back exactly, whatever the box shows.
    void untouched_value_is_answered_as_set() {
        widgets::RateBox tax(u"Vergi (%)"_s, 2);
        tax.setRange(0, 100);
        tax.setValue(3.125);
        QCOMPARE(tax.edit()->text(), u"3.13"_s);
        QCOMPARE(tax.value(), 3.125);
        QVERIFY(tax.is_acceptable());
        tax.edit()->setText(u"3.13"_s); // typed the same text: still the value set
        QCOMPARE(tax.value(), 3.125);
        tax.edit()->setText(u"3.14"_s);
        QCOMPARE(tax.value(), 3.14);
        tax.edit()->setText(u"3.13"_s); // typed back to what was shown: the value set again
        QCOMPARE(tax.value(), 3.125);

        widgets::CountBox qty(u"Adet"_s);
        qty.setRange(1, 1'000'000'000);
        qty.setValue(1'000'000'000);
        QCOMPARE(qty.value(), 1'000'000'000);
        QCOMPARE(qty.edit()->text(), u"1000000000"_s);
        QVERIFY(qty.is_acceptable());
    }

    // A value set outside the range is shown as it is and refused, never pulled into the range;
    // a range change that leaves the value outside refuses it the same way.
    void range_never_changes_a_value() {
        widgets::CountBox rem(u"Kalan Adet"_s);
        rem.setRange(0, 10);
        rem.setValue(8);
        QSignalSpy changed(&rem, &widgets::NumberBox::valueChanged);
        rem.setMaximum(5);
        QCOMPARE(rem.value(), 8);
        QCOMPARE(rem.problem(), u"'Kalan Adet' en fazla 5 olabilir (girilen: 8)."_s);
        QCOMPARE(changed.count(), 1); // its judgement changed
        rem.setMaximum(20);
        QVERIFY(rem.is_acceptable());
        rem.setValue(50);
        QCOMPARE(rem.edit()->text(), u"50"_s);
        QVERIFY(!rem.is_acceptable());
    }

    // The arrows and the wheel step within the range.
    void steps_stop_at_the_ends() {
        widgets::CountBox qty(u"Adet"_s);
        qty.setRange(1, 3);
        qty.setValue(2);
        qty.stepBy(5);
        QCOMPARE(qty.value(), 3);
        qty.stepBy(-10);
        QCOMPARE(qty.value(), 1);
        QVERIFY(qty.is_acceptable());
    }

    void suffix_is_read_and_shown() {
        widgets::RateBox rate(u"Atlas GB kuru"_s, 0);
        rate.setRange(0, std::numeric_limits<double>::infinity());
        rate.set_suffix(u" ₺"_s);
        rate.setValue(410.5);
        QCOMPARE(rate.edit()->text(), u"411 ₺"_s); // whole lira shown ...
        QCOMPARE(rate.value(), 410.5);             // ... the stored rate kept
        rate.edit()->setText(u"420 ₺"_s);
        QCOMPARE(rate.value(), 420.0);
        rate.edit()->setText(u"1000000000000"_s);
        QVERIFY(rate.is_acceptable()); // no upper bound
    }

    // One box names the first refused field of a form; what was typed stays and it has the focus.
    void accept_fields_names_the_first_refused_field() {
        QDialog form;
        auto* lay = new QVBoxLayout(&form);
        auto* qty = new widgets::CountBox(u"Satılan Adet"_s);
        qty->setRange(1, 10);
        qty->setValue(1);
        auto* price = new widgets::PriceInput(u"M"_s, u"Satış"_s, false);
        price->set_maximum(1'000'000'000'000'000LL);
        auto* date = widgets::text_field(u"31.02.2026"_s);
        lay->addWidget(qty);
        lay->addWidget(price);
        lay->addWidget(date);
        form.show();
        uikit::MessageRecorder rec;
        QVERIFY(!widgets::accept_fields(&form, {widgets::check(qty), widgets::check(price, u"Birim Satış"_s),
                                                widgets::check_date(date, u"Satış Tarihi"_s)}));
        QCOMPARE(rec.last()->title, u"Geçersiz Tarih"_s);
        QCOMPARE(rec.last()->text,
                 u"'Satış Tarihi' okunamadı: '31.02.2026' (örnek: 2026-02-28 veya 2026-02-28 14:30)."_s);
        QCOMPARE(date->text(), u"31.02.2026"_s);
        price->edit()->setText(u"99999999999999999999"_s);
        QVERIFY(!widgets::accept_fields(&form, {widgets::check(price, u"Birim Satış"_s)}));
        QCOMPARE(rec.last()->title, u"Geçersiz Tutar"_s);
        QVERIFY2(rec.last()->text.startsWith(u"'Birim Satış' en fazla 1"_s), qPrintable(rec.last()->text));
        QCOMPARE(price->lbl_hint()->text(), u"⚠️ Çok büyük"_s);
        QVERIFY(price->lbl_hint()->toolTip().contains(u"en fazla"_s));
        // A stored date handed back untouched is taken as it stands.
        date->setText(u"geçen kış"_s);
        QVERIFY(
            widgets::accept_fields(&form, {widgets::check_date(date, u"Satış Tarihi"_s, u"geçen kış"_s)}));
    }

    // A line edit would cut a text at 32767 characters; a form's text field keeps it whole.
    void text_field_keeps_a_long_text() {
        const QString note(40'000, u'n');
        QLineEdit* e = widgets::text_field(note);
        QCOMPARE(e->text().size(), note.size());
        delete e;
    }
};

QTEST_MAIN(FieldsTest)
#include "test_fields.moc"
