// What every record form shares: the button row, cancel leaving no result, and the settings record.
#include "dealforms/dealforms.h"
#include "fixtures.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace fixtures;
using namespace dealforms;

namespace {
// One record serves as lot, sale, upgrade, loss and bag item alike. It lacks prices and dates, so
// the forms also have to open with those keys absent.
const QVariantMap INV{
    {u"item_name"_s, u"Raptor"_s}, {u"remaining_qty"_s, 3}, {u"merchant_char"_s, u"Ayşe"_s}};

// QDialog knows neither result_payload() nor settings(), so both are kept as functions beside the
// owned dialog. They hold a plain pointer to it and may be called only while this object lives.
struct Made {
    std::unique_ptr<QDialog> dialog;
    std::function<bool()> has_payload;
    std::function<QVariantMap()> settings;
};
using Factory = std::function<Made(const QVariantMap& state)>;

// Takes ownership of d, and is the last place where the form's own type is known; from here on the
// tests treat all forms alike.
template <typename D> Made made(D* d) {
    return {std::unique_ptr<QDialog>(d), [d] { return d->result_payload().has_value(); },
            [d] { return d->settings(); }};
}

// The keys must match the form column of the data rows: value() answers an unknown key with an
// empty function, and calling that throws. Each call of a factory builds a new form, so no test
// sees what another one left behind.
QMap<QString, Factory> factories() {
    return {
        {u"stock"_s,
         [](const QVariantMap& s) { return made(new AddEditInventoryDialog(nullptr, s, u"Atlas"_s)); }},
        {u"sell"_s, [](const QVariantMap& s) { return made(new SellItemDialog(nullptr, s, INV)); }},
        {u"sale"_s, [](const QVariantMap& s) { return made(new EditSaleDialog(nullptr, s, INV)); }},
        {u"char"_s,
         [](const QVariantMap& s) { return made(new MerchantCharDialog(nullptr, s, u"Atlas"_s)); }},
        {u"split"_s,
         [](const QVariantMap& s) { return made(new SplitAssignCharDialog(nullptr, s, INV, u"Ayşe"_s)); }},
        {u"upgrade"_s, [](const QVariantMap& s) { return made(new EditUpgradeDialog(nullptr, s, INV)); }},
        {u"loss"_s, [](const QVariantMap& s) { return made(new EditLossDialog(nullptr, s, INV)); }},
        {u"session"_s, [](const QVariantMap& s) { return made(new EditBulkSessionDialog(nullptr, s, {})); }},
        {u"bag"_s, [](const QVariantMap& s) { return made(new EditBulkItemDialog(nullptr, s, {}, INV)); }},
    };
}

// Searches nested children too and compares the whole text, emoji included. It answers null if no
// button matches.
QPushButton* button(QDialog* d, const QString& text) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}
} // namespace

class ProtocolTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The table is shared with the other tests of this class, which read only the form column.
    void every_form_has_its_save_button_variant_and_a_plain_cancel_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("ok_text");
        QTest::addColumn<QString>("variant");
        QTest::newRow("stock") << u"stock"_s << u"💾 Kaydet"_s << u"gold"_s;
        QTest::newRow("sell") << u"sell"_s << u"💰 Satışı Onayla"_s << u"profit"_s;
        QTest::newRow("sale") << u"sale"_s << u"💾 Güncelle"_s << u"gold"_s;
        QTest::newRow("char") << u"char"_s << u"💾 Kaydet"_s << u"gold"_s;
        QTest::newRow("split") << u"split"_s << u"Aktar"_s << u"gold"_s;
        QTest::newRow("upgrade") << u"upgrade"_s << u"💾 Güncelle"_s << u"gold"_s;
        QTest::newRow("loss") << u"loss"_s << u"💾 Güncelle"_s << u"gold"_s;
        QTest::newRow("session") << u"session"_s << u"💾 Güncelle"_s << u"gold"_s;
        QTest::newRow("bag") << u"bag"_s << u"💾 Kaydet"_s << u"gold"_s;
    }

    void every_form_has_its_save_button_variant_and_a_plain_cancel() {
        QFETCH(QString, form);
        QFETCH(QString, ok_text);
        QFETCH(QString, variant);
        Made m = factories().value(form)(basic_state());
        QPushButton* ok = button(m.dialog.get(), ok_text);
        QPushButton* cancel = button(m.dialog.get(), u"Vazgeç"_s);
        QVERIFY(ok && cancel);
        QCOMPARE(ok->property("variant").toString(), variant);
        // A property never set and one set to an empty text both count as plain.
        QVERIFY(!cancel->property("variant").isValid() || cancel->property("variant").toString().isEmpty());
        QVERIFY(ok->isDefault()); // Enter in a field saves
        QVERIFY(!cancel->isDefault());

        // The last row of the form: a stretch, then cancel, then OK (the stock form's picture button before).
        auto* root = qobject_cast<QBoxLayout*>(m.dialog->layout());
        QVERIFY(root);
        // The button row must be the last item of the form's layout, and a layout rather than a
        // widget; otherwise the cast gives null and the next check fails.
        auto* foot = qobject_cast<QHBoxLayout*>(root->itemAt(root->count() - 1)->layout());
        QVERIFY(foot);
        // Positions are counted from the end, so the stock form's extra button at the front does
        // not shift them: the row has 3 items elsewhere and 4 there.
        const int n = foot->count();
        QCOMPARE(foot->itemAt(n - 1)->widget(), ok);
        QCOMPARE(foot->itemAt(n - 2)->widget(), cancel);
        QVERIFY(foot->itemAt(n - 3)->spacerItem());
        if (form == u"stock"_s) {
            QCOMPARE(n, 4);
            auto* img = qobject_cast<QPushButton*>(foot->itemAt(0)->widget());
            QVERIFY(img);
            QCOMPARE(img->text(), u"🖼️ Özel Resim Seç"_s);
            QCOMPARE(img->property("size").toString(), u"sm"_s);
        } else {
            QCOMPARE(n, 3);
        }
    }

    // Qt Test finds the table by the test's name plus _data, so sharing one takes a slot that
    // passes the call on.
    void cancel_leaves_no_result_data() { every_form_has_its_save_button_variant_and_a_plain_cancel_data(); }
    void cancel_leaves_no_result() {
        QFETCH(QString, form);
        // Pressing the button and closing the window must end alike. Each pass builds its own
        // form, as the first one is already closed.
        for (const bool by_close : {false, true}) {
            Made m = factories().value(form)(basic_state());
            m.dialog->show();
            if (by_close)
                m.dialog->close();
            else
                button(m.dialog.get(), u"Vazgeç"_s)->click();
            // Rejected is also the value a dialog starts with, so this line alone would prove
            // little; the visibility check shows that the form really closed.
            QCOMPARE(m.dialog->result(), int(QDialog::Rejected));
            QVERIFY(!m.dialog->isVisible());
            QVERIFY(!m.has_payload());
        }
    }

    void forms_read_the_settings_record_and_an_odd_one_as_empty_data() {
        every_form_has_its_save_button_variant_and_a_plain_cancel_data();
    }
    void forms_read_the_settings_record_and_an_odd_one_as_empty() {
        QFETCH(QString, form);
        const QVariantMap settings{{u"display_unit"_s, u"GB"_s}, {u"default_tax_rate"_s, 5}};
        // The whole record is compared, so a form may neither drop nor alter a setting. The
        // temporary form lives until the end of the statement, long enough for settings() to use
        // it.
        QVERIFY(factories().value(form)(basic_state(settings)).settings() == settings);
        // A state without settings, or with settings that are no record, gives an empty record.
        QVERIFY(factories().value(form)(QVariantMap()).settings().isEmpty());
        QVERIFY(factories().value(form)(QVariantMap{{u"settings"_s, 42}}).settings().isEmpty());
    }

    // Records from another PC or an import may hold anything; every form still opens.
    void forms_open_on_records_of_the_wrong_types_data() {
        every_form_has_its_save_button_variant_and_a_plain_cancel_data();
    }
    void forms_open_on_records_of_the_wrong_types() {
        QFETCH(QString, form);
        // Each entry has the wrong kind of value: a list for a number, a number for a text, a text
        // or number for a list, and a list whose items are no records.
        const QVariantMap state{
            {u"settings"_s, QVariantMap{{u"default_tax_rate"_s, QVariantList{1}}, {u"display_unit"_s, 7}}},
            {u"merchant_chars"_s, u"bozuk"_s},
            {u"custom_items"_s, 3},
            {u"price_history"_s, QVariantList{u"x"_s, 5}}};
        // Building the form is the actual test, as that is when these values are first read. The
        // checks after it only confirm that opening produced no result.
        Made m = factories().value(form)(state);
        QVERIFY(m.dialog);
        QVERIFY(!m.has_payload());
    }
};

QTEST_MAIN(ProtocolTest)
#include "test_protocol.moc"
