/*
 * Drives record dialogs of the dealforms module through Qt Test: market characters, stock splits,
 * single upgrades, losses, bulk upgrade sessions and the items in a session's bag. A test builds a
 * stored record as a QVariantMap, opens the dialog on it with basic_state(), optionally changes
 * widgets looked up by object name, and confirms through _on_ok(), _ok() or the button. What would
 * be saved is then read from result_payload(), which holds nothing when the dialog refused the
 * input. Record builders and key lists at the top are shared by the tests, and the table-driven
 * tests alter one copy of a record per row. Where the current time matters, a FixedClock has to be
 * in place before the dialog is built.
 */
#include "dealforms/char_dialogs.h"
#include "dealforms/upgrade_dialogs.h"
#include "fixtures.h"
#include "icons/icons.h"
#include "merchant/dates.h"
#include "merchant/money.h"
#include "merchant/servers.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace fixtures;
using namespace dealforms;

namespace {
// Amounts are whole coins. Being qint64, this factor makes products such as 250 * M 64-bit
// arithmetic, where plain int factors could overflow.
constexpr qint64 M = merchant::COIN_PER_M;
// Looks a server name up by position so that tests need not spell names out. value() gives an
// empty string for an index past the end instead of asserting, so the tests, which use 0 to 3,
// rely on at least four names being listed.
QString server(int i) {
    return merchant::get_all_server_names({}).value(i);
}

// Merges a table row's changes into a record. An invalid QVariant means "take the key out", any
// valid one overwrites or adds the key, and keys not named in changes keep the builder's value.
void apply(QVariantMap& rec, const QVariantMap& changes) {
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // isValid() is used rather than isNull() because a missing key and a stored null are
        // different cases. QVariant::fromValue(nullptr) is valid, so it lands in the record as
        // null. For scroll_qty the difference shows: missing saves 1, null saves 0.
        if (it->isValid())
            rec[it.key()] = *it;
        else
            rec.remove(it.key());
    }
}

// A complete upgrade record whose numbers agree: 10 M base + 2 scrolls at 3 M + 20 M extra
// material = 36 M total. Server, category and scroll come from index 1, not 0, so a form that fell
// back to the first entry of a list would be noticed. It also carries id, is_success,
// total_cost_coins, merchant_char and tax_rate, which the form must not hand back.
QVariantMap upgrade_entry() {
    return {{u"id"_s, 4},
            {u"item_name"_s, u"Raptor"_s},
            {u"server_name"_s, server(1)},
            {u"category"_s, icons::CATEGORIES().value(1)},
            {u"from_level"_s, u"+7"_s},
            {u"to_level"_s, u"+8"_s},
            {u"scroll_name"_s, icons::SCROLL_OPTIONS().value(1)},
            {u"scroll_qty"_s, 2},
            {u"item_base_cost_coins"_s, 10 * M},
            {u"scroll_unit_coins"_s, 3 * M},
            {u"extra_material_name"_s, u"Trina"_s},
            {u"extra_material_coins"_s, 20 * M},
            {u"target_or_sell_coins"_s, 80 * M},
            {u"attempted_at"_s, u"2025-02-02 12:00:00"_s},
            {u"notes"_s, u"deneme"_s},
            {u"is_success"_s, true},
            {u"total_cost_coins"_s, 36 * M},
            {u"merchant_char"_s, u"Berk"_s},
            {u"tax_rate"_s, 3}};
}

// Only status varies, since it decides whether the form is locked. Leftovers stay within the
// counts they belong to (4 of 10, 1 of 3), otherwise saving an open session would be refused. The
// blanks around the scroll name are deliberate test input: an open session saves the name trimmed,
// a completed one returns it with the blanks.
QVariantMap session(const QString& status) {
    return {{u"id"_s, 9},
            {u"title"_s, u"Hafta sonu"_s},
            {u"server_name"_s, server(1)},
            {u"status"_s, status},
            {u"scroll_name"_s, u" Özel Scroll "_s},
            {u"scroll_bought_qty"_s, 10},
            {u"scroll_leftover_qty"_s, 4},
            {u"scroll_unit_coins"_s, 2 * M},
            {u"extra_material_name"_s, u"Trina"_s},
            {u"extra_material_qty"_s, 3},
            {u"extra_material_leftover_qty"_s, 1},
            {u"extra_material_unit_coins"_s, 5 * M},
            {u"tax_rate"_s, 3},
            {u"cost_allocation_mode"_s, u"split_burn_to_loss"_s},
            {u"default_target_char"_s, u"Ayşe"_s},
            {u"notes"_s, u"n"_s},
            {u"completed_at"_s, u"2025-02-03 10:00:00"_s},
            {u"items"_s, QVariantList{}}};
}

// Status, disposition and levels all differ from what the form falls back to (pending,
// list_on_market, +3 and +7), so a field that was dropped and refilled with its default cannot
// pass for a stored one. id, source_inventory_id and custom_image are there to show that they stay
// out of the payload.
QVariantMap bag_item() {
    return {{u"id"_s, 21},
            {u"item_name"_s, u"Raptor"_s},
            {u"category"_s, icons::CATEGORIES().value(1)},
            {u"from_level"_s, u"+6"_s},
            {u"to_level"_s, u"+8"_s},
            {u"status"_s, u"burned"_s},
            {u"base_cost_coins"_s, 10 * M},
            {u"item_extra_name"_s, u"Karivdis"_s},
            {u"item_extra_coins"_s, 2 * M},
            {u"target_sell_coins"_s, 40 * M},
            {u"sell_disposition"_s, u"sold_immediately"_s},
            {u"target_merchant_char"_s, u"Berk"_s},
            {u"notes"_s, u"çanta"_s},
            {u"source_inventory_id"_s, 5},
            {u"custom_image"_s, u"data:image/png;base64,AAAA"_s}};
}

// Compared with the payload's keys as a list, so order counts as well as content: adding, removing
// or moving a field in the dialog's payload means changing this list too. The 19 keys of
// upgrade_entry() shrink to these 14.
const QStringList UPGRADE_KEYS{u"item_name"_s,
                               u"server_name"_s,
                               u"category"_s,
                               u"from_level"_s,
                               u"to_level"_s,
                               u"item_base_cost_coins"_s,
                               u"scroll_name"_s,
                               u"scroll_qty"_s,
                               u"scroll_unit_coins"_s,
                               u"extra_material_name"_s,
                               u"extra_material_coins"_s,
                               u"target_or_sell_coins"_s,
                               u"attempted_at"_s,
                               u"notes"_s};
// The loss record's id is left out, as the payload holds only the editable fields.
const QStringList LOSS_KEYS{u"item_name"_s,  u"server_name"_s, u"category"_s, u"upgrade_level"_s,
                            u"loss_coins"_s, u"lost_at"_s,     u"notes"_s};
// Applies to open and completed sessions alike: a locked form still returns all of these keys,
// just with the stored values. id, status, completed_at and items are not part of it.
const QStringList SESSION_KEYS{u"title"_s,
                               u"server_name"_s,
                               u"scroll_name"_s,
                               u"scroll_bought_qty"_s,
                               u"scroll_leftover_qty"_s,
                               u"scroll_unit_coins"_s,
                               u"extra_material_name"_s,
                               u"extra_material_qty"_s,
                               u"extra_material_leftover_qty"_s,
                               u"extra_material_unit_coins"_s,
                               u"tax_rate"_s,
                               u"cost_allocation_mode"_s,
                               u"default_target_char"_s,
                               u"notes"_s};
// Twelve of the fifteen keys in bag_item(), in payload order.
const QStringList BAG_KEYS{u"item_name"_s,
                           u"category"_s,
                           u"from_level"_s,
                           u"to_level"_s,
                           u"status"_s,
                           u"base_cost_coins"_s,
                           u"item_extra_name"_s,
                           u"item_extra_coins"_s,
                           u"target_sell_coins"_s,
                           u"sell_disposition"_s,
                           u"target_merchant_char"_s,
                           u"notes"_s};
} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, so the column names and types given to addColumn
// must match the QFETCH lines. A failed QCOMPARE or QVERIFY returns from the slot at once. The
// class has no fields: each run builds its own record and dialog, and no test depends on another
// having run.
class RecordFormsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ------------------------------------------------------------ merchant character

    void new_character_form_starts_blank_on_the_active_server() {
        // Without a record argument the form is in its "add" mode, and the third argument is the
        // server to preselect.
        MerchantCharDialog dlg(nullptr, basic_state(), server(2));
        QCOMPARE(dlg.windowTitle(), u"Yeni Pazar Çarı Ekle"_s);
        QCOMPARE(named<QLineEdit>(&dlg, "edt_name")->text(), QString());
        QCOMPARE(named<QLineEdit>(&dlg, "edt_name")->placeholderText(),
                 u"Karakter Nicki (örn: PazarChar1)"_s);
        QCOMPARE(named<QLineEdit>(&dlg, "edt_notes")->placeholderText(),
                 u"Not (örn: Tolvane Sağ Banka, PC-2...)"_s);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_srv")->currentText(), server(2));
        QCOMPARE(named<QComboBox>(&dlg, "cmb_role")->currentText(), u"Sell Pazar"_s);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_role")->count(), 5);
        // An amount that was never entered shows as an empty box, not as 0.
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_cash")->edit()->text(), QString());
        // A server name that is not in the list cannot be preselected here, so the first server is
        // chosen. This call also shows that an empty record map is accepted.
        MerchantCharDialog unknown(nullptr, basic_state(), u"Yok"_s, QVariantMap());
        QCOMPARE(named<QComboBox>(&unknown, "cmb_srv")->currentText(), server(0));
    }

    // Editing an existing character: the stored values fill the form, one field is changed, and
    // the payload has to show the change next to the untouched values. The record's empty
    // server_name makes the form take the active server, so saving writes server(3) into a record
    // that had none.
    void merchant_edit_and_save() {
        const QVariantMap ch{{u"id"_s, 2},
                             {u"name"_s, u"Ayşe"_s},
                             {u"server_name"_s, u""_s},
                             {u"role"_s, u"Gece Nöbeti"_s},
                             {u"cash_coins"_s, 250 * M},
                             {u"notes"_s, u"PC-2"_s}};
        MerchantCharDialog dlg(nullptr, basic_state(), server(3), ch);
        QCOMPARE(dlg.windowTitle(), u"Pazar Çarını Düzenle"_s);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_srv")->currentText(), server(3)); // empty server: the active one
        QCOMPARE(named<QComboBox>(&dlg, "cmb_role")->currentText(), u"Gece Nöbeti"_s);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_cash")->coins(), 250 * M);
        named<QLineEdit>(&dlg, "edt_name")->setText(u"  Ayşe2 "_s);
        dlg._on_ok();
        // The record's id is not among the keys, and the order is checked along with the names.
        QCOMPARE(keys_of(dlg.result_payload()),
                 (QStringList{u"name"_s, u"server_name"_s, u"role"_s, u"cash_coins"_s, u"notes"_s}));
        // Typed as "  Ayşe2 ", saved without the outer blanks.
        QCOMPARE(value_of(dlg.result_payload(), u"name"_s).toString(), u"Ayşe2"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"server_name"_s).toString(), server(3));
        QCOMPARE(value_of(dlg.result_payload(), u"role"_s).toString(), u"Gece Nöbeti"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"cash_coins"_s).toLongLong(), 250 * M);
        QCOMPARE(value_of(dlg.result_payload(), u"notes"_s).toString(), u"PC-2"_s);
    }

    // A null string, which clears the box, and one of blanks alone both count as no role and save
    // the default. A real role only loses its outer blanks.
    void character_role_is_trimmed_and_a_blank_one_saves_sell_pazar_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("cleared role saves Sell Pazar") << QString() << u"Sell Pazar"_s;
        QTest::newRow("blank role saves Sell Pazar") << u"   "_s << u"Sell Pazar"_s;
        QTest::newRow("role trimmed") << u"  Depo / Kasa Çarı "_s << u"Depo / Kasa Çarı"_s;
    }
    void character_role_is_trimmed_and_a_blank_one_saves_sell_pazar() {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        MerchantCharDialog dlg(nullptr, basic_state(), server(0));
        // The nick has to be filled in first. A blank one is refused, and there would be no
        // payload to read the role from.
        named<QLineEdit>(&dlg, "edt_name")->setText(u"Can"_s);
        // On an editable combo box setCurrentText() writes the text as typed. On one that is not
        // editable it does nothing unless the text matches an entry, so the row with the padded
        // role depends on the box being editable.
        named<QComboBox>(&dlg, "cmb_role")->setCurrentText(typed);
        dlg._on_ok();
        QCOMPARE(value_of(dlg.result_payload(), u"role"_s).toString(), saved);
    }

    // ------------------------------------------------------------ split

    void split_offers_the_stored_remainder_and_shows_it_grouped_data() {
        // An invalid variant means the key is left out of the record, which is a different row
        // from a stored null.
        QTest::addColumn<QVariant>("remaining"); // invalid: missing
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("5 proposes all 5") << QVariant(5) << 5 << 5 << u"5"_s;
        QTest::newRow("missing") << QVariant() << 1 << 1 << u"1"_s;
        QTest::newRow("null") << QVariant::fromValue(nullptr) << 1 << 1 << u"1"_s;
        // The header and the count box part ways here. The header shows the stored 0, while the
        // box cannot go below its minimum of 1, so maximum and value are both 1. The row with -2
        // works the same way.
        QTest::newRow("0") << QVariant(0) << 1 << 1 << u"0"_s;
        QTest::newRow("1") << QVariant(1) << 1 << 1 << u"1"_s;
        QTest::newRow("negative shows as stored") << QVariant(-2) << 1 << 1 << u"-2"_s;
        QTest::newRow("text that is no number reads 1") << QVariant(u"beş"_s) << 1 << 1 << u"1"_s;
        // Groups are separated by U+00A0, the no-break space, so 1234567 reads "1 234 567" without
        // wrapping inside the number. A comparison against ordinary spaces would fail. Neither the
        // maximum nor the proposed value is cut for a lot of this size.
        QTest::newRow("a large lot grouped")
            << QVariant(1'234'567) << 1'234'567 << 1'234'567 << u"1\u00a0234\u00a0567"_s;
    }
    // Opens the split form on a lot with the row's remainder and accepts it without touching
    // anything. The quantity saved must be the one proposed, so confirming straight away hands
    // over the full remainder when it is at least 1.
    void split_offers_the_stored_remainder_and_shows_it_grouped() {
        QFETCH(QVariant, remaining);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, shown);
        QVariantMap inv{{u"id"_s, 3}, {u"item_name"_s, u"Raptor"_s}, {u"upgrade_level"_s, u"+7"_s}};
        // Missing rows skip the key altogether, whereas the null row does store it, because a
        // variant holding nullptr counts as valid.
        if (remaining.isValid()) inv[u"remaining_qty"_s] = remaining;
        SplitAssignCharDialog dlg(nullptr, basic_state(), inv, u"Ayşe"_s);
        QCOMPARE(dlg.windowTitle(), u"Stoktan Çara Adet Aktar"_s);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->minimum(), 1);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->maximum(), maximum);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->value(), value);
        // The header has no object name, so this takes the first label Qt finds in the dialog. A
        // label placed ahead of it would be picked up instead and break the text comparison.
        QLabel* header = dlg.findChild<QLabel*>();
        QVERIFY(header);
        QCOMPARE(header->text(), u"<b>+7 Raptor</b> (Mevcut: "_s + shown + u" Adet) → <b>Ayşe</b>"_s);
        // The lot has no target_sell_unit_coins, which reads as 0, and an untouched 0 is accepted
        // and saved.
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_target")->coins(), 0);
        // Unlike the other forms, the confirm method takes the receiving character as an argument.
        dlg._ok(u"Ayşe"_s);
        QCOMPARE(keys_of(dlg.result_payload()),
                 (QStringList{u"merchant_char"_s, u"qty"_s, u"target_sell_unit_coins"_s}));
        QCOMPARE(value_of(dlg.result_payload(), u"qty"_s).toLongLong(), qint64(value));
        QCOMPARE(value_of(dlg.result_payload(), u"target_sell_unit_coins"_s).toLongLong(), 0);
    }

    // Goes through the real button instead of calling _ok(), so it also covers the wiring between
    // the two and the dialog closing as accepted.
    void split_button_passes_target() {
        const QVariantMap inv{
            {u"remaining_qty"_s, 5}, {u"target_sell_unit_coins"_s, 12 * M}, {u"item_name"_s, u"X"_s}};
        SplitAssignCharDialog dlg(nullptr, basic_state(), inv, QString());
        QLabel* header = dlg.findChild<QLabel*>();
        // An empty target stands for the general stock. "Genel Stok" is only its display text, and
        // the payload further down carries an empty merchant_char rather than that label.
        QVERIFY(header->text().endsWith(u"→ <b>Genel Stok</b>"_s));
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(3);
        // The button is found by its caption. If the caption changes, the pointer stays null and
        // the QVERIFY stops the test before the pointer is used.
        QPushButton* ok = nullptr;
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == u"Aktar"_s) ok = b;
        QVERIFY(ok);
        QCOMPARE(ok->property("variant").toString(), u"gold"_s);
        // click() runs the connected slot before it returns, so the result and the payload can be
        // read right away without exec() or an event loop.
        ok->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(value_of(dlg.result_payload(), u"merchant_char"_s).toString(), QString());
        QCOMPARE(value_of(dlg.result_payload(), u"qty"_s).toLongLong(), 3);
        // The price was not touched, so the record's 12 M per unit comes back even though the
        // quantity was lowered from 5 to 3.
        QCOMPARE(value_of(dlg.result_payload(), u"target_sell_unit_coins"_s).toLongLong(), 12 * M);
    }

    // The header is rich text with its own bold tags, so item name, level and character have to be
    // escaped before they are put in. Unescaped, the "<b>" in "A<b>B" would be taken as markup and
    // vanish from view. Escaped it becomes "A&lt;b&gt;B", and the level "&" becomes "&amp;".
    void split_header_escapes_record_texts() {
        const QVariantMap inv{
            {u"item_name"_s, u"A<b>B"_s}, {u"upgrade_level"_s, u"&"_s}, {u"remaining_qty"_s, 2}};
        SplitAssignCharDialog dlg(nullptr, basic_state(), inv, u"<script>"_s);
        QLabel* header = dlg.findChild<QLabel*>();
        QCOMPARE(header->textFormat(), Qt::RichText);
        QCOMPARE(header->text(), u"<b>&amp; A&lt;b&gt;B</b> (Mevcut: 2 Adet) → <b>&lt;script&gt;</b>"_s);
    }

    // The lira hint under the price has to use the rate of the server the lot belongs to. Only
    // server(2) is given a rate here, and that is the server in the record, so finding 999 in the
    // hint ties the conversion to the record's server_name.
    void split_lira_uses_entry_server() {
        const QVariantMap inv{{u"server_name"_s, server(2)}, {u"remaining_qty"_s, 2}};
        const QVariantMap settings{{u"server_gb_rates"_s, QVariantMap{{server(2), 999.0}}}};
        SplitAssignCharDialog rated(nullptr, basic_state(settings), inv, u"Ayşe"_s);
        named<widgets::PriceInput>(&rated, "price_target")->set_coins(100 * M);
        // The pointer is checked by itself first, because the next check reads the label's text
        // through it.
        QVERIFY(named<widgets::PriceInput>(&rated, "price_target")->lbl_hint());
        QVERIFY(named<widgets::PriceInput>(&rated, "price_target")
                    ->lbl_hint()
                    ->text()
                    .contains(merchant::fmt_num(999.0, 2)));
    }

    // ------------------------------------------------------------ single upgrade

    void untouched_upgrade_edit_saves_the_stored_values() {
        // Opening and confirming must not alter anything: each value has to survive the way from
        // record to widget and back to payload. An error in either direction, such as a combo box
        // falling back to its first entry, shows up as a changed field.
        EditUpgradeDialog dlg(nullptr, basic_state(), upgrade_entry());
        QCOMPARE(dlg.windowTitle(), u"Upgrade Kaydını Düzenle — Raptor"_s);
        dlg._on_ok();
        QCOMPARE(keys_of(dlg.result_payload()), UPGRADE_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"server_name"_s).toString(), server(1));
        QCOMPARE(p.value(u"category"_s).toString(), icons::CATEGORIES().value(1));
        QCOMPARE(p.value(u"from_level"_s).toString(), u"+7"_s);
        QCOMPARE(p.value(u"to_level"_s).toString(), u"+8"_s);
        QCOMPARE(p.value(u"item_base_cost_coins"_s).toLongLong(), 10 * M);
        QCOMPARE(p.value(u"scroll_name"_s).toString(), icons::SCROLL_OPTIONS().value(1));
        QCOMPARE(p.value(u"scroll_qty"_s).toLongLong(), 2);
        QCOMPARE(p.value(u"scroll_unit_coins"_s).toLongLong(), 3 * M);
        QCOMPARE(p.value(u"extra_material_name"_s).toString(), u"Trina"_s);
        QCOMPARE(p.value(u"extra_material_coins"_s).toLongLong(), 20 * M);
        QCOMPARE(p.value(u"target_or_sell_coins"_s).toLongLong(), 80 * M);
        QCOMPARE(p.value(u"attempted_at"_s).toString(), u"2025-02-02 12:00:00"_s);
        QCOMPARE(p.value(u"notes"_s).toString(), u"deneme"_s);
        // Amounts stored as whole multiples of M open with the box set to that unit, so nobody has
        // to read them as long coin figures.
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_base")->unit(), u"M"_s);
    }

    // One odd or absent field per row, with the value the form must save for it. Absent and
    // unreadable values get a fallback, while values that are merely unusual, such as a count of
    // 5000 or an unknown category, are kept, so that editing one field does not rewrite another.
    void upgrade_edit_saves_odd_stored_fields_by_their_reading_data() {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("saved");
        // Default-constructed and therefore invalid, which apply() takes as the order to remove
        // the key.
        const QVariant drop;
        QTest::newRow("scroll count missing: 1")
            << QVariantMap{{u"scroll_qty"_s, drop}} << u"scroll_qty"_s << QVariant(qint64(1));
        // Null reads as 0, while a missing count reads as 1. Treating both as "no value" would
        // break one of the two rows.
        QTest::newRow("scroll count null: 0") << QVariantMap{{u"scroll_qty"_s, QVariant::fromValue(nullptr)}}
                                              << u"scroll_qty"_s << QVariant(qint64(0));
        QTest::newRow("scroll count 0")
            << QVariantMap{{u"scroll_qty"_s, 0}} << u"scroll_qty"_s << QVariant(qint64(0));
        QTest::newRow("scroll count above 999 kept")
            << QVariantMap{{u"scroll_qty"_s, 5000}} << u"scroll_qty"_s << QVariant(qint64(5000));
        QTest::newRow("scroll count that is no number: 1")
            << QVariantMap{{u"scroll_qty"_s, u"iki"_s}} << u"scroll_qty"_s << QVariant(qint64(1));
        QTest::newRow("date missing: now")
            << QVariantMap{{u"attempted_at"_s, drop}} << u"attempted_at"_s << QVariant(NOW);
        QTest::newRow("unknown category: kept")
            << QVariantMap{{u"category"_s, u"Uydurma"_s}} << u"category"_s << QVariant(u"Uydurma"_s);
        QTest::newRow("levels missing: +6")
            << QVariantMap{{u"from_level"_s, drop}} << u"from_level"_s << QVariant(u"+6"_s);
        QTest::newRow("levels missing: +7")
            << QVariantMap{{u"to_level"_s, drop}} << u"to_level"_s << QVariant(u"+7"_s);
        // The level is not limited to the listed ones, but outer blanks go: "  Reb +40 " is saved
        // as "Reb +40".
        QTest::newRow("level outside the list, trimmed")
            << QVariantMap{{u"to_level"_s, u"  Reb +40 "_s}} << u"to_level"_s << QVariant(u"Reb +40"_s);
        QTest::newRow("scroll missing: first option")
            << QVariantMap{{u"scroll_name"_s, drop}} << u"scroll_name"_s
            << QVariant(icons::SCROLL_OPTIONS().first());
        QTest::newRow("amount missing: 0") << QVariantMap{{u"item_base_cost_coins"_s, drop}}
                                           << u"item_base_cost_coins"_s << QVariant(qint64(0));
        // An untouched name comes back with its blanks. The loss form differs: it trims the name
        // even if nobody edited it.
        QTest::newRow("name left alone: as stored")
            << QVariantMap{{u"item_name"_s, u"  Raptor  "_s}} << u"item_name"_s << QVariant(u"  Raptor  "_s);
    }
    // Applies the row to a full record, saves without touching a widget, and looks only at the
    // field in question. The other fields are covered by the untouched-edit test.
    void upgrade_edit_saves_odd_stored_fields_by_their_reading() {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, key);
        QFETCH(QVariant, saved);
        // Created before the dialog, so that the time is fixed both when the form is filled and
        // when it is saved. Without it the row with the missing date could not be compared with
        // NOW.
        FixedClock clock;
        QVariantMap upg = upgrade_entry();
        apply(upg, changes);
        EditUpgradeDialog dlg(nullptr, basic_state(), upg);
        dlg._on_ok();
        // The payload is empty if the form refused the input, so this has to pass before it is
        // dereferenced.
        QVERIFY(dlg.result_payload());
        const QVariant got = dlg.result_payload()->value(key);
        // The expected value's type picks the comparison. Numbers are compared as 64-bit integers,
        // so it does not matter which integer type the payload stores, and the remaining rows are
        // compared as text.
        if (saved.typeId() == QMetaType::LongLong)
            QCOMPARE(got.toLongLong(), saved.toLongLong());
        else
            QCOMPARE(got.toString(), saved.toString());
    }

    // A record without a name gives a title that ends after the dash. A name must then be typed,
    // since a blank one is refused. The point is the date: one cleared to blanks is replaced by
    // the current time instead of being refused.
    void upgrade_cleared_date_and_title() {
        FixedClock clock;
        QVariantMap upg = upgrade_entry();
        upg.remove(u"item_name"_s);
        EditUpgradeDialog dlg(nullptr, basic_state(), upg);
        QCOMPARE(dlg.windowTitle(), u"Upgrade Kaydını Düzenle — "_s);
        named<QLineEdit>(&dlg, "edt_name")->setText(u"X"_s);
        named<QLineEdit>(&dlg, "edt_date")->setText(u"  "_s);
        dlg._on_ok();
        QCOMPARE(value_of(dlg.result_payload(), u"attempted_at"_s).toString(), NOW);
    }

    // ------------------------------------------------------------ loss

    void loss_edit_saves_missing_or_unknown_fields_by_their_reading_data() {
        // Fallbacks of the loss form, which are not those of the other forms: a missing category
        // becomes "Diğer" here but "Silah" in the bag item form.
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("saved");
        const QVariant drop;
        QTest::newRow("missing category: Diğer")
            << QVariantMap{{u"category"_s, drop}} << u"category"_s << QVariant(u"Diğer"_s);
        QTest::newRow("unknown category: kept")
            << QVariantMap{{u"category"_s, u"Uydurma"_s}} << u"category"_s << QVariant(u"Uydurma"_s);
        // Missing and unknown are handled differently. Without a server the form uses Atlas, but a
        // name that is no longer listed is saved back as it was.
        QTest::newRow("missing server asks for Atlas")
            << QVariantMap{{u"server_name"_s, drop}} << u"server_name"_s << QVariant(u"Atlas"_s);
        QTest::newRow("unknown server: kept")
            << QVariantMap{{u"server_name"_s, u"Kapanan"_s}} << u"server_name"_s << QVariant(u"Kapanan"_s);
        QTest::newRow("missing date: now")
            << QVariantMap{{u"lost_at"_s, drop}} << u"lost_at"_s << QVariant(NOW);
        // The date field is free text. It is trimmed but not parsed, so " dün akşam " is saved as
        // "dün akşam".
        QTest::newRow("free date text kept")
            << QVariantMap{{u"lost_at"_s, u" dün akşam "_s}} << u"lost_at"_s << QVariant(u"dün akşam"_s);
        QTest::newRow("amount 0") << QVariantMap{{u"loss_coins"_s, 0}} << u"loss_coins"_s
                                  << QVariant(qint64(0));
        // This concerns stored text, which reads as 0. Unreadable text typed into the box is
        // refused instead, as the refusal table shows.
        QTest::newRow("amount that is no number: 0")
            << QVariantMap{{u"loss_coins"_s, u"çok"_s}} << u"loss_coins"_s << QVariant(qint64(0));
        QTest::newRow("empty level") << QVariantMap{{u"upgrade_level"_s, drop}} << u"upgrade_level"_s
                                     << QVariant(u""_s);
    }
    // No row changes item_name, so the checks on the title and on the saved name hold for each of
    // them, alongside the check of the row's own field.
    void loss_edit_saves_missing_or_unknown_fields_by_their_reading() {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, key);
        QFETCH(QVariant, saved);
        FixedClock clock;
        QVariantMap loss{{u"id"_s, 1},
                         {u"item_name"_s, u" Yanan Raptor "_s},
                         {u"server_name"_s, server(1)},
                         {u"category"_s, icons::CATEGORIES().value(1)},
                         {u"upgrade_level"_s, u"+8"_s},
                         {u"loss_coins"_s, 30 * M},
                         {u"lost_at"_s, u"2025-02-02 12:00:00"_s},
                         {u"notes"_s, u"not"_s}};
        apply(loss, changes);
        EditLossDialog dlg(nullptr, basic_state(), loss);
        // The title uses the stored name untrimmed, hence two blanks after the dash and one at the
        // end. The payload below has the name trimmed.
        QCOMPARE(dlg.windowTitle(), u"Zarar Kaydını Düzenle —  Yanan Raptor "_s);
        // Holds for the rows with amount 0 and with unreadable text as well, so the unit does not
        // depend on there being an amount.
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_loss")->unit(), u"M"_s);
        dlg._on_ok();
        QCOMPARE(keys_of(dlg.result_payload()), LOSS_KEYS);
        QCOMPARE(value_of(dlg.result_payload(), u"item_name"_s).toString(), u"Yanan Raptor"_s);
        const QVariant got = dlg.result_payload()->value(key);
        if (saved.typeId() == QMetaType::LongLong)
            QCOMPARE(got.toLongLong(), saved.toLongLong());
        else
            QCOMPARE(got.toString(), saved.toString());
    }

    // ------------------------------------------------------------ bulk session

    void session_open_edits_everything() {
        // An open session is fully editable: the widgets that get locked after completion are
        // enabled and the lock notice is absent. The test then edits three texts and checks that
        // the other fields come back from the record.
        EditBulkSessionDialog dlg(nullptr, basic_state(), session(u"open"_s));
        QCOMPARE(dlg.windowTitle(), u"Seansı Düzenle — Hafta sonu"_s);
        // The casts give the elements one common type, which the braced list needs because the
        // widgets are of different classes.
        for (QWidget* w : {static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_srv")),
                           static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_scroll")),
                           static_cast<QWidget*>(named<widgets::CountBox>(&dlg, "spn_bought")),
                           static_cast<QWidget*>(named<widgets::PriceInput>(&dlg, "price_sc")),
                           static_cast<QWidget*>(named<widgets::RateBox>(&dlg, "spn_tax")),
                           static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_alloc")),
                           static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_char"))})
            QVERIFY(w->isEnabled());
        // The notice of a completed session starts with this sign, so no label may start with it
        // here.
        for (QLabel* l : dlg.findChildren<QLabel*>())
            QVERIFY(!l->text().startsWith(u"ℹ️"_s));
        // A blank title is not refused. The form replaces it with the default "Toplu Upgrade
        // Seansı", unlike the blank names in the other forms.
        named<QLineEdit>(&dlg, "edt_title")->setText(u"   "_s);
        named<QLineEdit>(&dlg, "edt_extra_nm")->setText(u" Karivdis "_s);
        named<QLineEdit>(&dlg, "edt_notes")->setText(u" not "_s);
        dlg._on_ok();
        QCOMPARE(keys_of(dlg.result_payload()), SESSION_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"title"_s).toString(), u"Toplu Upgrade Seansı"_s);
        QCOMPARE(p.value(u"server_name"_s).toString(), server(1));
        // Saved without the blanks that session() puts around it, although the field was never
        // touched. A completed session keeps them.
        QCOMPARE(p.value(u"scroll_name"_s).toString(), u"Özel Scroll"_s);
        QCOMPARE(p.value(u"scroll_bought_qty"_s).toLongLong(), 10);
        QCOMPARE(p.value(u"scroll_leftover_qty"_s).toLongLong(), 4);
        QCOMPARE(p.value(u"scroll_unit_coins"_s).toLongLong(), 2 * M);
        QCOMPARE(p.value(u"extra_material_name"_s).toString(), u"Karivdis"_s);
        QCOMPARE(p.value(u"extra_material_qty"_s).toLongLong(), 3);
        QCOMPARE(p.value(u"extra_material_leftover_qty"_s).toLongLong(), 1);
        QCOMPARE(p.value(u"extra_material_unit_coins"_s).toLongLong(), 5 * M);
        QCOMPARE(p.value(u"tax_rate"_s).toDouble(), 3.0);
        QCOMPARE(p.value(u"cost_allocation_mode"_s).toString(), u"split_burn_to_loss"_s);
        QCOMPARE(p.value(u"default_target_char"_s).toString(), u"Ayşe"_s);
        QCOMPARE(p.value(u"notes"_s).toString(), u"not"_s);
    }

    // Counts beyond the usual range must survive an edit, and unreadable ones become 0. The other
    // rows cover the fallbacks for tax, allocation mode and scroll, and the names that are kept
    // although the lists no longer offer them.
    void session_edit_keeps_large_counts_and_reads_unreadable_ones_as_zero_data() {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("saved");
        const QVariant drop;
        QTest::newRow("bought above 9999 kept") << QVariantMap{{u"scroll_bought_qty"_s, 12000}}
                                                << u"scroll_bought_qty"_s << QVariant(qint64(12000));
        QTest::newRow("extra above 999 kept") << QVariantMap{{u"extra_material_qty"_s, 1500}}
                                              << u"extra_material_qty"_s << QVariant(qint64(1500));
        // The leftover is set to 0 along with it. The record's leftover of 4 would exceed a bought
        // count that reads 0, and the form would refuse to save. The next row does the same for
        // the extra material.
        QTest::newRow("empty count reads 0")
            << QVariantMap{{u"scroll_bought_qty"_s, u""_s}, {u"scroll_leftover_qty"_s, 0}}
            << u"scroll_bought_qty"_s << QVariant(qint64(0));
        QTest::newRow("count that is no number reads 0")
            << QVariantMap{{u"extra_material_qty"_s, u"üç"_s}, {u"extra_material_leftover_qty"_s, 0}}
            << u"extra_material_qty"_s << QVariant(qint64(0));
        // The template already has 3, so the key is removed to show that the 3 comes from the
        // fallback.
        QTest::newRow("tax missing: 3")
            << QVariantMap{{u"tax_rate"_s, drop}} << u"tax_rate"_s << QVariant(3.0);
        // Zero is a valid rate. A fallback that tested for "zero or missing" would turn it into 3.
        QTest::newRow("tax 0 stays 0") << QVariantMap{{u"tax_rate"_s, 0}} << u"tax_rate"_s << QVariant(0.0);
        QTest::newRow("tax text that is no number: 3")
            << QVariantMap{{u"tax_rate"_s, u"yok"_s}} << u"tax_rate"_s << QVariant(3.0);
        // An editable session replaces an unknown mode with absorb_into_passed. A completed
        // session returns the unknown mode unchanged.
        QTest::newRow("unknown allocation mode")
            << QVariantMap{{u"cost_allocation_mode"_s, u"x"_s}} << u"cost_allocation_mode"_s
            << QVariant(u"absorb_into_passed"_s);
        QTest::newRow("vanished default character kept")
            << QVariantMap{{u"default_target_char"_s, u"Giden"_s}} << u"default_target_char"_s
            << QVariant(u"Giden"_s);
        QTest::newRow("unknown server: kept")
            << QVariantMap{{u"server_name"_s, u"Kapanan"_s}} << u"server_name"_s << QVariant(u"Kapanan"_s);
        QTest::newRow("scroll missing: first option")
            << QVariantMap{{u"scroll_name"_s, drop}} << u"scroll_name"_s
            << QVariant(icons::SCROLL_OPTIONS().first());
        // A stored empty name means no scroll and stays empty. Only a missing key selects the
        // first option.
        QTest::newRow("empty scroll stays empty")
            << QVariantMap{{u"scroll_name"_s, u""_s}} << u"scroll_name"_s << QVariant(u""_s);
    }
    // Runs on a session with status "active", which like "open" leaves the fields editable. Were
    // it locked, stored values would be returned as they are and the fallbacks would not be
    // reached.
    void session_edit_keeps_large_counts_and_reads_unreadable_ones_as_zero() {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, key);
        QFETCH(QVariant, saved);
        QVariantMap s = session(u"active"_s);
        apply(s, changes);
        EditBulkSessionDialog dlg(nullptr, basic_state(), s);
        dlg._on_ok();
        QVERIFY(dlg.result_payload());
        const QVariant got = dlg.result_payload()->value(key);
        // Tax rows expect a double and need their own branch, since reading them as an integer
        // would hide a lost fraction.
        if (saved.typeId() == QMetaType::LongLong)
            QCOMPARE(got.toLongLong(), saved.toLongLong());
        else if (saved.typeId() == QMetaType::Double)
            QCOMPARE(got.toDouble(), saved.toDouble());
        else
            QCOMPARE(got.toString(), saved.toString());
    }

    // The leftover's maximum follows the bought count; a leftover above it is refused, never cut.
    void session_leftover_follows_bought() {
        QVariantMap s = session(u"open"_s);
        s[u"scroll_leftover_qty"_s] = 8;
        EditBulkSessionDialog dlg(nullptr, basic_state(), s);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_left")->value(), 8);
        // Lowering the bought count from 10 to 5 lowers the leftover's maximum to 5, yet the box
        // goes on showing 8. A plain QSpinBox would cut the value to 5 as soon as its maximum
        // dropped, and the user's figure would be gone without notice.
        named<widgets::CountBox>(&dlg, "spn_bought")->setValue(5);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_left")->value(), 8);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_left")->maximum(), 5);
        // Has to exist before saving, so that the warning is recorded and can be read back.
        uikit::MessageRecorder rec;
        dlg._on_ok();
        QVERIFY(!dlg.result_payload());
        // The message names the field, the limit and the value entered, which is still 8 because
        // it was not cut.
        QCOMPARE(rec.last()->text, u"'Artan (Kalan) BUS' en fazla 5 olabilir (girilen: 8)."_s);
        // With 9 bought, a leftover of 8 is allowed again and nothing needs retyping.
        named<widgets::CountBox>(&dlg, "spn_bought")->setValue(9);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_left")->value(), 8);
        // The same rule for the extra material: with none used, the maximum is 0 while the box
        // still holds the stored 1.
        named<widgets::CountBox>(&dlg, "spn_extra_qty")->setValue(0);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_extra_left")->maximum(), 0);
        // Still the single warning from the save attempt. Changing a count past its leftover does
        // not raise a message by itself.
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        // Without this the extra leftover of 1 would exceed its maximum of 0 and the second save
        // would be refused too.
        named<widgets::CountBox>(&dlg, "spn_extra_left")->setValue(0);
        dlg._on_ok();
        QCOMPARE(dlg.result_payload()->value(u"scroll_leftover_qty"_s).toLongLong(), 8);
    }

    // The locked fields of a completed session go back exactly as stored, even where the widgets
    // could not show them (clamped counts, an unknown server or mode, a vanished character).
    void session_completed_lock() {
        // The values are picked so that an editable form would change or refuse them: a leftover
        // of 13000 exceeds the 12000 bought, and eski_mod is an unknown mode. If the payload were
        // read from the widgets, or the leftover rule applied to a locked session, the comparisons
        // at the end would fail.
        QVariantMap s = session(u"completed"_s);
        s[u"server_name"_s] = u"Kapanan Sunucu"_s;
        s[u"scroll_bought_qty"_s] = 12000;
        s[u"scroll_leftover_qty"_s] = 13000;
        s[u"extra_material_qty"_s] = 1500;
        s[u"tax_rate"_s] = 150;
        s[u"cost_allocation_mode"_s] = u"eski_mod"_s;
        s[u"default_target_char"_s] = u"Giden"_s;
        s.remove(u"extra_material_name"_s);
        EditBulkSessionDialog dlg(nullptr, basic_state(), s);
        // Showing the dialog makes Qt run its layouts. Before that the widgets have no real
        // positions, and the check that the notice sits above the title would mean nothing.
        dlg.show();

        QLabel* hint = nullptr;
        for (QLabel* l : dlg.findChildren<QLabel*>())
            if (l->text().startsWith(u"ℹ️ Bu seans tamamlandığı için"_s)) hint = l;
        QVERIFY(hint);
        QCOMPARE(hint->property("role").toString(), u"gold"_s);
        QVERIFY(hint->wordWrap());
        // y() is relative to the parent widget, so this comparison needs the notice and the title
        // field to have the same parent.
        QVERIFY(hint->y() < named<QLineEdit>(&dlg, "edt_title")->y());
        // The fields that went into the finished calculation, all locked. A new locked field
        // belongs in this list, and its stored value in the comparisons below.
        for (QWidget* w : {static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_srv")),
                           static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_scroll")),
                           static_cast<QWidget*>(named<widgets::CountBox>(&dlg, "spn_bought")),
                           static_cast<QWidget*>(named<widgets::CountBox>(&dlg, "spn_left")),
                           static_cast<QWidget*>(named<widgets::PriceInput>(&dlg, "price_sc")),
                           static_cast<QWidget*>(named<QLineEdit>(&dlg, "edt_extra_nm")),
                           static_cast<QWidget*>(named<widgets::CountBox>(&dlg, "spn_extra_qty")),
                           static_cast<QWidget*>(named<widgets::CountBox>(&dlg, "spn_extra_left")),
                           static_cast<QWidget*>(named<widgets::PriceInput>(&dlg, "price_extra")),
                           static_cast<QWidget*>(named<widgets::RateBox>(&dlg, "spn_tax")),
                           static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_alloc")),
                           static_cast<QWidget*>(named<QComboBox>(&dlg, "cmb_char"))})
            QVERIFY(!w->isEnabled());
        // Title and notes remain editable after completion, and they are the only two fields whose
        // typed text is saved, trimmed as usual.
        QVERIFY(named<QLineEdit>(&dlg, "edt_title")->isEnabled());
        QVERIFY(named<QLineEdit>(&dlg, "edt_notes")->isEnabled());

        named<QLineEdit>(&dlg, "edt_title")->setText(u" Yeni Başlık "_s);
        named<QLineEdit>(&dlg, "edt_notes")->setText(u" yeni not "_s);
        dlg._on_ok();
        QCOMPARE(keys_of(dlg.result_payload()), SESSION_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"title"_s).toString(), u"Yeni Başlık"_s);
        QCOMPARE(p.value(u"notes"_s).toString(), u"yeni not"_s);
        // From here on the payload is compared with the record itself, as variants and without
        // converting to number or text first, since locked values must return as they were stored.
        QCOMPARE(p.value(u"server_name"_s), s.value(u"server_name"_s));
        QCOMPARE(p.value(u"scroll_name"_s), s.value(u"scroll_name"_s)); // untrimmed, as stored
        QCOMPARE(p.value(u"scroll_bought_qty"_s), s.value(u"scroll_bought_qty"_s));
        QCOMPARE(p.value(u"scroll_leftover_qty"_s), s.value(u"scroll_leftover_qty"_s));
        QCOMPARE(p.value(u"scroll_unit_coins"_s), s.value(u"scroll_unit_coins"_s));
        // The key was removed from the record, yet the payload still contains it, as the key list
        // requires, with an empty text.
        QCOMPARE(p.value(u"extra_material_name"_s).toString(), QString());
        QCOMPARE(p.value(u"extra_material_qty"_s), s.value(u"extra_material_qty"_s));
        QCOMPARE(p.value(u"extra_material_leftover_qty"_s), s.value(u"extra_material_leftover_qty"_s));
        QCOMPARE(p.value(u"extra_material_unit_coins"_s), s.value(u"extra_material_unit_coins"_s));
        QCOMPARE(p.value(u"tax_rate"_s), s.value(u"tax_rate"_s));
        QCOMPARE(p.value(u"cost_allocation_mode"_s), s.value(u"cost_allocation_mode"_s));
        QCOMPARE(p.value(u"default_target_char"_s), s.value(u"default_target_char"_s));
        // These belong to the record but not to the form, so a save must not carry them along.
        for (const QString& k : {u"id"_s, u"status"_s, u"completed_at"_s, u"items"_s})
            QVERIFY(!p.contains(k));
    }

    // ------------------------------------------------------------ bag item

    void untouched_bag_item_edit_saves_the_stored_values() {
        QVariantMap sess = session(u"completed"_s); // a completed session's item is edited like any other
        EditBulkItemDialog dlg(nullptr, basic_state(), sess, bag_item());
        QCOMPARE(dlg.windowTitle(), u"Çantadaki İtemi Düzenle — Raptor"_s);
        QVERIFY(named<QComboBox>(&dlg, "cmb_status")->isEnabled());
        dlg._on_ok();
        // Neither the item's id nor its source_inventory_id or custom_image is in the payload.
        QCOMPARE(keys_of(dlg.result_payload()), BAG_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"item_name"_s).toString(), u"Raptor"_s);
        QCOMPARE(p.value(u"category"_s).toString(), icons::CATEGORIES().value(1));
        QCOMPARE(p.value(u"from_level"_s).toString(), u"+6"_s);
        QCOMPARE(p.value(u"to_level"_s).toString(), u"+8"_s);
        QCOMPARE(p.value(u"status"_s).toString(), u"burned"_s);
        QCOMPARE(p.value(u"base_cost_coins"_s).toLongLong(), 10 * M);
        QCOMPARE(p.value(u"item_extra_name"_s).toString(), u"Karivdis"_s);
        QCOMPARE(p.value(u"item_extra_coins"_s).toLongLong(), 2 * M);
        QCOMPARE(p.value(u"target_sell_coins"_s).toLongLong(), 40 * M);
        QCOMPARE(p.value(u"sell_disposition"_s).toString(), u"sold_immediately"_s);
        QCOMPARE(p.value(u"target_merchant_char"_s).toString(), u"Berk"_s);
        QCOMPARE(p.value(u"notes"_s).toString(), u"çanta"_s);
    }

    // Fallbacks of the bag item form. Its starting level is +3, where the single upgrade form uses
    // +6, so the two must not share one default. The target level is +7 in both.
    void bag_item_edit_fills_missing_levels_and_status_with_defaults_data() {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("saved");
        const QVariant drop;
        QTest::newRow("from level missing: +3")
            << QVariantMap{{u"from_level"_s, drop}} << u"from_level"_s << u"+3"_s;
        QTest::newRow("to level missing: +7")
            << QVariantMap{{u"to_level"_s, drop}} << u"to_level"_s << u"+7"_s;
        QTest::newRow("level outside the list, trimmed")
            << QVariantMap{{u"to_level"_s, u" Reb +50 "_s}} << u"to_level"_s << u"Reb +50"_s;
        QTest::newRow("status missing: pending")
            << QVariantMap{{u"status"_s, drop}} << u"status"_s << u"pending"_s;
        // Status and disposition are closed sets, so an unknown value turns into the default.
        // Category and character are open: unknown ones are kept.
        QTest::newRow("status unknown: pending")
            << QVariantMap{{u"status"_s, u"lost"_s}} << u"status"_s << u"pending"_s;
        QTest::newRow("disposition unknown")
            << QVariantMap{{u"sell_disposition"_s, u"x"_s}} << u"sell_disposition"_s << u"list_on_market"_s;
        QTest::newRow("no target character")
            << QVariantMap{{u"target_merchant_char"_s, drop}} << u"target_merchant_char"_s << QString();
        QTest::newRow("vanished target character kept")
            << QVariantMap{{u"target_merchant_char"_s, u"Giden"_s}} << u"target_merchant_char"_s
            << u"Giden"_s;
        QTest::newRow("category missing: Silah")
            << QVariantMap{{u"category"_s, drop}} << u"category"_s << u"Silah"_s;
        QTest::newRow("unknown category: kept")
            << QVariantMap{{u"category"_s, u"Uydurma"_s}} << u"category"_s << u"Uydurma"_s;
    }
    // Every expected value is text, so the saved column is a QString and no choice of comparison
    // by type is needed.
    void bag_item_edit_fills_missing_levels_and_status_with_defaults() {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, key);
        QFETCH(QString, saved);
        QVariantMap item = bag_item();
        apply(item, changes);
        EditBulkItemDialog dlg(nullptr, basic_state(), session(u"open"_s), item);
        dlg._on_ok();
        QVERIFY(dlg.result_payload());
        QCOMPARE(dlg.result_payload()->value(key).toString(), saved);
    }

    // Picking an item from the catalogue may set the category but must leave the levels alone,
    // since they describe this particular item and its upgrade.
    void bag_item_catalog_pick_sets_the_category_and_keeps_the_levels() {
        EditBulkItemDialog dlg(nullptr, basic_state(), session(u"open"_s), bag_item());
        const QString cat = icons::CATEGORIES().value(2);
        // The signal is emitted directly, which stands for a pick without typing or waiting for
        // search results. The "+1" in it must not reach the level box, which stays at +6.
        Q_EMIT named<widgets::ItemSearchInput>(&dlg, "item_search")
            ->itemPicked({{u"name"_s, u"Başka"_s}, {u"category"_s, cat}, {u"upg"_s, u"+1"_s}});
        QCOMPARE(named<QComboBox>(&dlg, "cmb_cat")->currentText(), cat);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_from")->currentText(), u"+6"_s);
        // An unknown category in a pick is ignored and the one set before remains. This differs
        // from a stored unknown category, which is kept.
        Q_EMIT named<widgets::ItemSearchInput>(&dlg, "item_search")
            ->itemPicked({{u"category"_s, u"Uydurma"_s}});
        QCOMPARE(named<QComboBox>(&dlg, "cmb_cat")->currentText(), cat);
    }

    // A bag item has no server_name of its own, so the lira hint has to take the rate of the
    // session's server. Only server(2) has one here, and the session is moved to it.
    void bag_item_lira_uses_session_server() {
        const QVariantMap settings{{u"server_gb_rates"_s, QVariantMap{{server(2), 777.0}}}};
        QVariantMap sess = session(u"open"_s);
        sess[u"server_name"_s] = server(2);
        EditBulkItemDialog dlg(nullptr, basic_state(settings), sess, bag_item());
        named<widgets::PriceInput>(&dlg, "price_base")->set_coins(100 * M);
        QVERIFY(named<widgets::PriceInput>(&dlg, "price_base")
                    ->lbl_hint()
                    ->text()
                    .contains(merchant::fmt_num(777.0, 2)));
    }

    // ------------------------------------------------------------ refusals

    void blank_names_and_unreadable_amounts_are_refused_with_their_box_data() {
        // A null amount means the price box is left alone. The name is null for the two forms
        // without a required name. The text column holds a part of the expected message: for
        // amounts, the quoted label of the field at fault.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("character: blank nick")
            << u"char"_s << u"  "_s << QString() << u"Eksik Bilgi"_s << u"Karakter nickini girin."_s;
        QTest::newRow("character: unreadable cash")
            << u"char"_s << u"Can"_s << u"bol"_s << u"Geçersiz Tutar"_s << u"'Üzerindeki Nakit'"_s;
        QTest::newRow("upgrade: blank name")
            << u"upgrade"_s << u"   "_s << QString() << u"Eksik Bilgi"_s << u"İtem adı boş olamaz."_s;
        QTest::newRow("upgrade: unreadable cost")
            << u"upgrade"_s << u"Raptor"_s << u"?"_s << u"Geçersiz Tutar"_s << u"'İtem Maliyeti'"_s;
        QTest::newRow("loss: blank name")
            << u"loss"_s << u" "_s << QString() << u"Eksik Bilgi"_s << u"Açıklama / item adı boş olamaz."_s;
        QTest::newRow("loss: unreadable amount")
            << u"loss"_s << u"Raptor"_s << u"otuz"_s << u"Geçersiz Tutar"_s << u"'Zarar Tutarı'"_s;
        QTest::newRow("bag item: blank name")
            << u"bag"_s << u"   "_s << QString() << u"Eksik Bilgi"_s << u"İtem adı boş olamaz."_s;
        QTest::newRow("bag item: unreadable cost")
            << u"bag"_s << u"Raptor"_s << u"x"_s << u"Geçersiz Tutar"_s << u"'İtem Maliyeti'"_s;
        QTest::newRow("split: unreadable price")
            << u"split"_s << QString() << u"x"_s << u"Geçersiz Tutar"_s << u"'Tezgah Satış Fiyatı'"_s;
        QTest::newRow("session: unreadable scroll price")
            << u"session"_s << QString() << u"x"_s << u"Geçersiz Tutar"_s << u"'BUS Birim Fiyatı'"_s;
    }
    // The dialogs are separate classes, so each branch reduces its own to the same few handles:
    // name field, price box, a call that confirms and one that tells whether there is a payload.
    // The checks after the branches are then written once for all forms.
    void blank_names_and_unreadable_amounts_are_refused_with_their_box() {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QString, amount);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // Owns the dialog, which is created without a parent. The lambdas below capture the raw
        // pointer, so they may only be called while this holds it.
        std::unique_ptr<QDialog> dlg;
        QLineEdit* name_edit = nullptr;
        widgets::PriceInput* price = nullptr;
        std::function<void()> ok;
        std::function<bool()> has_payload;
        if (form == u"char"_s) {
            auto* d = new MerchantCharDialog(nullptr, basic_state(), server(0));
            // The comma operator joins three assignments into one statement, which runs on to the
            // next line. The branches for upgrade, loss and bag item are written the same way.
            name_edit = named<QLineEdit>(d, "edt_name"), price = named<widgets::PriceInput>(d, "price_cash"),
            ok = [d] { d->_on_ok(); };
            has_payload = [d] { return d->result_payload().has_value(); };
            dlg.reset(d);
        } else if (form == u"upgrade"_s) {
            auto* d = new EditUpgradeDialog(nullptr, basic_state(), upgrade_entry());
            name_edit = named<QLineEdit>(d, "edt_name"), price = named<widgets::PriceInput>(d, "price_base"),
            ok = [d] { d->_on_ok(); };
            has_payload = [d] { return d->result_payload().has_value(); };
            dlg.reset(d);
        } else if (form == u"loss"_s) {
            // Only a name is stored, so the other fields open with their fallbacks and the row
            // tests nothing but the field it changes.
            auto* d = new EditLossDialog(nullptr, basic_state(), QVariantMap{{u"item_name"_s, u"x"_s}});
            name_edit = named<QLineEdit>(d, "edt_name"), price = named<widgets::PriceInput>(d, "price_loss"),
            ok = [d] { d->_on_ok(); };
            has_payload = [d] { return d->result_payload().has_value(); };
            dlg.reset(d);
        } else if (form == u"bag"_s) {
            auto* d = new EditBulkItemDialog(nullptr, basic_state(), session(u"open"_s), bag_item());
            // The name field of this form is the line edit inside the search box, not a widget
            // called edt_name.
            name_edit = named<widgets::ItemSearchInput>(d, "item_search")->edit(),
            price = named<widgets::PriceInput>(d, "price_base"), ok = [d] { d->_on_ok(); };
            has_payload = [d] { return d->result_payload().has_value(); };
            dlg.reset(d);
        } else if (form == u"split"_s) {
            // No name field in this form: name_edit stays null, and the steps that use it are
            // skipped.
            auto* d = new SplitAssignCharDialog(nullptr, basic_state(), QVariantMap{{u"remaining_qty"_s, 3}},
                                                u"Ayşe"_s);
            price = named<widgets::PriceInput>(d, "price_target"), ok = [d] { d->_ok(u"Ayşe"_s); };
            has_payload = [d] { return d->result_payload().has_value(); };
            dlg.reset(d);
        } else {
            // The session form has no name row, as a blank title is replaced by a default and not
            // refused.
            auto* d = new EditBulkSessionDialog(nullptr, basic_state(), session(u"open"_s));
            price = named<widgets::PriceInput>(d, "price_sc"), ok = [d] { d->_on_ok(); };
            has_payload = [d] { return d->result_payload().has_value(); };
            dlg.reset(d);
        }
        // Shown first, because the later isVisible() check proves that the refusal left the dialog
        // open only if it was visible before.
        dlg->show();
        if (name_edit) name_edit->setText(name);
        // Tests for null rather than empty, so a row could also ask for an emptied box.
        if (!amount.isNull()) type_amount(price, amount);
        // Started after the fields are filled, so the count below covers only messages raised by
        // confirming.
        uikit::MessageRecorder rec;
        ok();
        // Exactly one warning: the form stops at the first problem instead of opening a box for
        // each.
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(rec.boxes.first().title, title);
        QVERIFY2(rec.boxes.first().text.contains(text), qPrintable(rec.boxes.first().text));
        // The warning must belong to this dialog, so that it opens in front of it and blocks it.
        QCOMPARE(rec.boxes.first().parent.data(), dlg.get());
        QVERIFY(dlg->isVisible());
        QVERIFY(!has_payload());
        // A refusal leaves the input as it was typed, blanks and unreadable text included, so the
        // user can correct it.
        if (name_edit) QCOMPARE(name_edit->text(), name);
        if (!amount.isNull()) QCOMPARE(price->edit()->text(), amount);
    }
};

// Provides main() with the application object that widgets need. The .moc file must be included
// after the class because Q_OBJECT is used in a .cpp file, and its name has to follow this file's
// name.
QTEST_MAIN(RecordFormsTest)
#include "test_record_forms.moc"
