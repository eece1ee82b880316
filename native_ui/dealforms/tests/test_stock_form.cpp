#include "core/records.h"
#include "dealforms/inventory_dialog.h"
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
using dealforms::AddEditInventoryDialog;

namespace {
const QStringList INVENTORY_KEYS{u"item_name"_s,
                                 u"upgrade_level"_s,
                                 u"category"_s,
                                 u"server_name"_s,
                                 u"merchant_char"_s,
                                 u"qty"_s,
                                 u"total_qty"_s,
                                 u"remaining_qty"_s,
                                 u"buy_unit_coins"_s,
                                 u"buy_type"_s,
                                 u"target_sell_unit_coins"_s,
                                 u"custom_image"_s,
                                 u"notes"_s,
                                 u"bought_at"_s,
                                 u"deduct_char_cash"_s};
const QStringList QUICK_FLIP_KEYS{
    u"item_name"_s,     u"upgrade_level"_s, u"category"_s,       u"server_name"_s,
    u"merchant_char"_s, u"qty"_s,           u"buy_unit_coins"_s, u"sell_unit_coins"_s,
    u"buy_type"_s,      u"tax_rate"_s,      u"sale_method"_s,    u"custom_image"_s,
    u"notes"_s,         u"bought_at"_s,     u"sold_at"_s,        u"sync_char_profit"_s};
constexpr qint64 M = merchant::COIN_PER_M;

QString server(int i) {
    return merchant::get_all_server_names({}).value(i);
}

QVariantMap stored_entry() {
    return {{u"id"_s, 7},
            {u"item_name"_s, u"Raptor"_s},
            {u"category"_s, icons::CATEGORIES().value(1)},
            {u"upgrade_level"_s, u"+7"_s},
            {u"server_name"_s, server(1)},
            {u"merchant_char"_s, u"Berk"_s},
            {u"buy_type"_s, u"Drop / Farm"_s},
            {u"total_qty"_s, 5},
            {u"remaining_qty"_s, 3},
            {u"buy_unit_coins"_s, 10 * M},
            {u"target_sell_unit_coins"_s, 15 * M},
            {u"bought_at"_s, u"2025-01-02 10:00:00"_s},
            {u"notes"_s, u"eski not"_s},
            {u"custom_image"_s, u"data:image/png;base64,AAAA"_s}};
}

QVariantMap archive(const QString& name, const QString& level, qint64 buy, qint64 sell,
                    const QString& sold_at) {
    return {{u"item_name"_s, name},
            {u"upgrade_level"_s, level},
            {u"buy_unit_coins"_s, buy},
            {u"sell_unit_coins"_s, sell},
            {u"sold_at"_s, sold_at}};
}
} // namespace

class StockFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ------------------------------------------------------------ modes and fields

    void stock_form_shows_the_boxes_of_new_prefill_or_edit_mode_data() {
        QTest::addColumn<QVariantMap>("edit_item");
        QTest::addColumn<QVariantMap>("prefill");
        QTest::addColumn<bool>("edit");
        QTest::newRow("new") << QVariantMap() << QVariantMap() << false;
        QTest::newRow("empty edit record counts as new") << QVariantMap() << QVariantMap() << false;
        QTest::newRow("prefill") << QVariantMap() << QVariantMap{{u"item_name"_s, u"Kalkan"_s}} << false;
        QTest::newRow("edit") << stored_entry() << QVariantMap() << true;
    }
    void stock_form_shows_the_boxes_of_new_prefill_or_edit_mode() {
        QFETCH(QVariantMap, edit_item);
        QFETCH(QVariantMap, prefill);
        QFETCH(bool, edit);
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), edit_item, prefill);
        dlg.show();
        QCOMPARE(dlg.windowTitle(),
                 edit ? u"Stok Kaydını Düzenle"_s : u"Yeni Pazar Alışı / Hızlı Al-Sat Ekle"_s);
        QCOMPARE(dlg.minimumWidth(), 560);
        QCOMPARE(dlg.result_mode(), u"inventory"_s);
        QVERIFY(!dlg.result_payload());
        QCOMPARE(named<QCheckBox>(&dlg, "chk_quick_flip")->isVisible(), !edit);
        QCOMPARE(named<QCheckBox>(&dlg, "chk_deduct_cash")->isVisible(), !edit);
        QVERIFY(!named<QCheckBox>(&dlg, "chk_sync_qf_profit")->isVisible());
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_rem_qty")->isVisible(), edit);
        QVERIFY(!named<widgets::RateBox>(&dlg, "spn_tax")->isVisible());
        QCOMPARE(dlg.findChild<QLabel*>(u"lbl_tax_cap"_s) == nullptr, edit);
        QCOMPARE(named<QLabel>(&dlg, "lbl_target_cap")->text(), u"Hedef Satış Fiyatı:"_s);
        QCOMPARE(named<QLabel>(&dlg, "lbl_memory")->property("role").toString(), u"gold"_s);
        QVERIFY(!named<QLabel>(&dlg, "lbl_memory")->isVisible() || edit);
        const auto labels = dlg.findChildren<QLabel*>();
        const auto has_label = [&](const QString& t) {
            return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == t; });
        };
        QCOMPARE(has_label(u"Toplam Adet:"_s), edit);
        QCOMPARE(has_label(u"Adet:"_s), !edit);
        QCOMPARE(has_label(u"Kalan Adet:"_s), edit);
        QCOMPARE(has_label(u"Alış Tarihi:"_s), edit);
        QCOMPARE(has_label(u"Tarih:"_s), !edit);
    }

    void edit_fills_every_field() {
        const QVariantMap e = stored_entry();
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), e);
        QCOMPARE(named<widgets::ItemSearchInput>(&dlg, "item_search")->text(), u"Raptor"_s);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_upgrade")->currentText(), u"+7"_s);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_category")->currentText(), icons::CATEGORIES().value(1));
        QCOMPARE(named<QComboBox>(&dlg, "cmb_server")->currentText(), server(1));
        QCOMPARE(named<QComboBox>(&dlg, "cmb_char")->currentData().toString(), u"Berk"_s);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_buy_type")->currentText(), u"Drop / Farm"_s);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->value(), 5);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_rem_qty")->value(), 3);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_buy")->coins(), 10 * M);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_target")->coins(), 15 * M);
        QCOMPARE(named<QLineEdit>(&dlg, "edt_date")->text(), u"2025-01-02 10:00:00"_s);
        QCOMPARE(named<QLineEdit>(&dlg, "edt_notes")->text(), u"eski not"_s);
        QCOMPARE(dlg.custom_image_data(), u"data:image/png;base64,AAAA"_s);
    }

    void stock_edit_shows_odd_stored_counts_by_their_reading_data() {
        QTest::addColumn<QVariantMap>(
            "changes"); // applied to the stored entry; invalid value removes the key
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        const QVariant drop;
        QTest::newRow("total missing shows 1")
            << QVariantMap{{u"total_qty"_s, drop}} << u"qty"_s << QVariant(1);
        QTest::newRow("a stored total of 0 shows 0")
            << QVariantMap{{u"total_qty"_s, 0}, {u"remaining_qty"_s, 0}} << u"qty"_s << QVariant(0);
        QTest::newRow("a total of a million shows as stored")
            << QVariantMap{{u"total_qty"_s, 1'000'000}} << u"qty"_s << QVariant(1'000'000);
        QTest::newRow("total as text that is no number reads as 1")
            << QVariantMap{{u"total_qty"_s, u"çok"_s}} << u"qty"_s << QVariant(1);
        QTest::newRow("remaining missing counts 1")
            << QVariantMap{{u"remaining_qty"_s, drop}} << u"rem"_s << QVariant(1);
        QTest::newRow("remaining 0 shows 0")
            << QVariantMap{{u"remaining_qty"_s, 0}} << u"rem"_s << QVariant(0);
        QTest::newRow("remaining null counts 0")
            << QVariantMap{{u"remaining_qty"_s, QVariant::fromValue(nullptr)}} << u"rem"_s << QVariant(0);
        QTest::newRow("remaining above total shows as stored")
            << QVariantMap{{u"remaining_qty"_s, 8}} << u"rem"_s << QVariant(8);
        QTest::newRow("category missing selects Silah")
            << QVariantMap{{u"category"_s, drop}} << u"category"_s << QVariant(u"Silah"_s);
        QTest::newRow("unknown category is kept as stored")
            << QVariantMap{{u"category"_s, u"Uydurma"_s}} << u"category"_s << QVariant(u"Uydurma"_s);
        QTest::newRow("level outside the list shows as typed")
            << QVariantMap{{u"upgrade_level"_s, u"+99 özel"_s}} << u"level"_s << QVariant(u"+99 özel"_s);
        QTest::newRow("server missing preselects the active server")
            << QVariantMap{{u"server_name"_s, drop}} << u"server"_s << QVariant(server(2));
        QTest::newRow("empty server preselects the active server")
            << QVariantMap{{u"server_name"_s, u""_s}} << u"server"_s << QVariant(server(2));
        QTest::newRow("unconfigured server is kept")
            << QVariantMap{{u"server_name"_s, u"Eski Sunucu"_s}} << u"server"_s << QVariant(u"Eski Sunucu"_s);
        QTest::newRow("vanished character stays current")
            << QVariantMap{{u"merchant_char"_s, u"Gidenler"_s}} << u"char"_s << QVariant(u"Gidenler"_s);
        QTest::newRow("buy type missing is Buy Pazar")
            << QVariantMap{{u"buy_type"_s, drop}} << u"buy_type"_s << QVariant(u"Buy Pazar"_s);
        QTest::newRow("empty date gets now")
            << QVariantMap{{u"bought_at"_s, u""_s}} << u"date"_s << QVariant(NOW);
        QTest::newRow("coins as text that is no number read 0")
            << QVariantMap{{u"buy_unit_coins"_s, u"bilinmez"_s}} << u"buy"_s << QVariant(qint64(0));
    }
    void stock_edit_shows_odd_stored_counts_by_their_reading() {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        FixedClock clock;
        QVariantMap e = stored_entry();
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it->isValid())
                e[it.key()] = *it;
            else
                e.remove(it.key());
        }
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(2), e);
        QVariant got;
        if (field == u"qty"_s)
            got = named<widgets::CountBox>(&dlg, "spn_qty")->value();
        else if (field == u"rem"_s)
            got = named<widgets::CountBox>(&dlg, "spn_rem_qty")->value();
        else if (field == u"category"_s)
            got = named<QComboBox>(&dlg, "cmb_category")->currentText();
        else if (field == u"level"_s)
            got = named<QComboBox>(&dlg, "cmb_upgrade")->currentText();
        else if (field == u"server"_s)
            got = named<QComboBox>(&dlg, "cmb_server")->currentText();
        else if (field == u"char"_s)
            got = named<QComboBox>(&dlg, "cmb_char")->currentData().toString();
        else if (field == u"buy_type"_s)
            got = named<QComboBox>(&dlg, "cmb_buy_type")->currentText();
        else if (field == u"date"_s)
            got = named<QLineEdit>(&dlg, "edt_date")->text();
        else if (field == u"buy"_s)
            got = named<widgets::PriceInput>(&dlg, "price_buy")->coins();
        QCOMPARE(got, expected);
    }

    // The remainder's maximum follows the total; a remainder above it is refused, never cut down
    // (typing "100" into the total passes through 1 and 10 on the way).
    void remaining_follows_total() {
        QVariantMap e = stored_entry();
        e[u"total_qty"_s] = 10;
        e[u"remaining_qty"_s] = 8;
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), e);
        dlg.show();
        named<widgets::CountBox>(&dlg, "spn_qty")->edit()->selectAll();
        QTest::keyClicks(named<widgets::CountBox>(&dlg, "spn_qty"), u"100"_s);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_qty")->value(), 100);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_rem_qty")->value(), 8);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_rem_qty")->maximum(), 100);
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(5);
        QCOMPARE(named<widgets::CountBox>(&dlg, "spn_rem_qty")->value(), 8);
        QVERIFY(named<widgets::CountBox>(&dlg, "spn_rem_qty")->property("invalid").toBool());
        uikit::MessageRecorder rec;
        dlg._on_save();
        QVERIFY(!dlg.result_payload());
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(rec.last()->title, u"Geçersiz Değer"_s);
        QCOMPARE(rec.last()->text, u"'Kalan Adet' en fazla 5 olabilir (girilen: 8)."_s);
        named<widgets::CountBox>(&dlg, "spn_rem_qty")->setValue(5);
        QVERIFY(!named<widgets::CountBox>(&dlg, "spn_rem_qty")->property("invalid").toBool());
        dlg._on_save();
        QVERIFY(dlg.result_payload());
        QCOMPARE(dlg.result_payload()->value(u"remaining_qty"_s).toLongLong(), 5);
    }

    void prefill_sets_only_the_fields_it_holds_data() {
        QTest::addColumn<QVariantMap>("prefill");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("category");
        QTest::addColumn<qint64>("buy");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("merchant");
        const QString lvl0 = icons::UPGRADE_LEVELS().first();
        const QString cat0 = icons::CATEGORIES().first();
        QTest::newRow("empty level clears the level")
            << QVariantMap{{u"item_name"_s, u"X"_s}, {u"upgrade_level"_s, u""_s}} << QString() << cat0
            << qint64(0) << server(0) << QString();
        QTest::newRow("missing level keeps the first")
            << QVariantMap{{u"item_name"_s, u"X"_s}} << lvl0 << cat0 << qint64(0) << server(0) << QString();
        QTest::newRow("empty category and zero coins leave the fields as they start")
            << QVariantMap{{u"item_name"_s, u"X"_s}, {u"category"_s, u""_s}, {u"buy_unit_coins"_s, 0}} << lvl0
            << cat0 << qint64(0) << server(0) << QString();
        QTest::newRow("character and server only")
            << QVariantMap{{u"merchant_char"_s, u"Ayşe"_s}, {u"server_name"_s, server(3)}} << lvl0 << cat0
            << qint64(0) << server(3) << u"Ayşe"_s;
        QTest::newRow("reference price prefill")
            << QVariantMap{{u"item_name"_s, u"Kalkan"_s},
                           {u"upgrade_level"_s, u"+8"_s},
                           {u"category"_s, icons::CATEGORIES().value(2)},
                           {u"buy_unit_coins"_s, 4 * M}}
            << u"+8"_s << icons::CATEGORIES().value(2) << 4 * M << server(0) << QString();
    }
    void prefill_sets_only_the_fields_it_holds() {
        QFETCH(QVariantMap, prefill);
        QFETCH(QString, level);
        QFETCH(QString, category);
        QFETCH(qint64, buy);
        QFETCH(QString, server);
        QFETCH(QString, merchant);
        AddEditInventoryDialog dlg(nullptr, basic_state(), ::server(0), {}, prefill);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_upgrade")->currentText(), level);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_category")->currentText(), category);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_buy")->coins(), buy);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_server")->currentText(), server);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_char")->currentData().toString(), merchant);
        QCOMPARE(named<widgets::ItemSearchInput>(&dlg, "item_search")->text(),
                 core::text(prefill, u"item_name"_s));
    }

    void edit_picture_falls_back_to_prefill() {
        QVariantMap e = stored_entry();
        e.remove(u"custom_image"_s);
        const QVariantMap prefill{{u"custom_image"_s, u"data:image/png;base64,QQ=="_s},
                                  {u"item_name"_s, u"Yok"_s}};
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), e, prefill);
        QCOMPARE(dlg.custom_image_data(), u"data:image/png;base64,QQ=="_s);
        QCOMPARE(named<widgets::ItemSearchInput>(&dlg, "item_search")->text(), u"Raptor"_s);
    }

    void stock_form_takes_the_display_unit_and_default_tax_of_the_settings_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("tax");
        QTest::newRow("defaults") << QVariantMap() << u"M"_s << 3.0;
        QTest::newRow("GB unit") << QVariantMap{{u"display_unit"_s, u"GB"_s}} << u"GB"_s << 3.0;
        QTest::newRow("unknown unit reads M") << QVariantMap{{u"display_unit"_s, u"TL"_s}} << u"M"_s << 3.0;
        QTest::newRow("18.5") << QVariantMap{{u"default_tax_rate"_s, 18.5}} << u"M"_s << 18.5;
        QTest::newRow("saved text 0.0 is 0")
            << QVariantMap{{u"default_tax_rate"_s, u"0.0"_s}} << u"M"_s << 0.0;
        QTest::newRow("number 0 means 3") << QVariantMap{{u"default_tax_rate"_s, 0}} << u"M"_s << 3.0;
        QTest::newRow("empty text means 3") << QVariantMap{{u"default_tax_rate"_s, u""_s}} << u"M"_s << 3.0;
        QTest::newRow("null means 3") << QVariantMap{{u"default_tax_rate"_s, QVariant()}} << u"M"_s << 3.0;
        QTest::newRow("text that is no number means 3")
            << QVariantMap{{u"default_tax_rate"_s, u"yüzde üç"_s}} << u"M"_s << 3.0;
        QTest::newRow("above 100 is shown as it stands")
            << QVariantMap{{u"default_tax_rate"_s, 150}} << u"M"_s << 150.0;
    }
    void stock_form_takes_the_display_unit_and_default_tax_of_the_settings() {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, unit);
        QFETCH(double, tax);
        AddEditInventoryDialog dlg(nullptr, basic_state(settings), server(0));
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_buy")->unit(), unit);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_target")->unit(), unit);
        QCOMPARE(named<widgets::RateBox>(&dlg, "spn_tax")->value(), tax);
        QCOMPARE(named<widgets::RateBox>(&dlg, "spn_tax")->decimals(), 2);
    }

    void state_without_settings_opens() {
        AddEditInventoryDialog dlg(nullptr, QVariantMap{{u"settings"_s, u"bozuk"_s}}, server(0));
        QVERIFY(dlg.settings().isEmpty());
        QCOMPARE(named<QComboBox>(&dlg, "cmb_char")->count(), 1);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_server")->currentText(), server(0));
    }

    // ------------------------------------------------------------ results

    void new_stock_entry_saves_every_inventory_key() {
        FixedClock clock;
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0));
        named<widgets::ItemSearchInput>(&dlg, "item_search")->setText(u"Raptor"_s);
        named<QComboBox>(&dlg, "cmb_upgrade")->setCurrentText(u"  +7 "_s);
        named<QComboBox>(&dlg, "cmb_char")
            ->setCurrentIndex(named<QComboBox>(&dlg, "cmb_char")->findData(u"Ayşe"_s));
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(4);
        named<widgets::PriceInput>(&dlg, "price_buy")->set_coins(10 * M);
        named<widgets::PriceInput>(&dlg, "price_target")->set_coins(12 * M);
        named<QLineEdit>(&dlg, "edt_notes")->setText(u"  not  "_s);
        named<QLineEdit>(&dlg, "edt_date")->setText(u"   "_s);
        named<QCheckBox>(&dlg, "chk_deduct_cash")->setChecked(true);
        dlg._on_save();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.result_mode(), u"inventory"_s);
        QCOMPARE(keys_of(dlg.result_payload()), INVENTORY_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"item_name"_s).toString(), u"Raptor"_s);
        QCOMPARE(p.value(u"upgrade_level"_s).toString(), u"+7"_s);
        QCOMPARE(p.value(u"category"_s).toString(), icons::CATEGORIES().first());
        QCOMPARE(p.value(u"server_name"_s).toString(), server(0));
        QCOMPARE(p.value(u"merchant_char"_s).toString(), u"Ayşe"_s);
        QCOMPARE(p.value(u"qty"_s).toLongLong(), 4);
        QCOMPARE(p.value(u"total_qty"_s).toLongLong(), 4);
        QCOMPARE(p.value(u"remaining_qty"_s).toLongLong(), 4);
        QCOMPARE(p.value(u"buy_unit_coins"_s).toLongLong(), 10 * M);
        QCOMPARE(p.value(u"buy_type"_s).toString(), u"Buy Pazar"_s);
        QCOMPARE(p.value(u"target_sell_unit_coins"_s).toLongLong(), 12 * M);
        QCOMPARE(p.value(u"custom_image"_s).toString(), QString());
        QCOMPARE(p.value(u"notes"_s).toString(), u"not"_s);
        QCOMPARE(p.value(u"bought_at"_s).toString(), NOW);
        QCOMPARE(p.value(u"deduct_char_cash"_s).toBool(), true);
    }

    void prefilled_stock_entry_saves_the_prefill_values() {
        const QVariantMap prefill{
            {u"item_name"_s, u"Kalkan"_s},        {u"upgrade_level"_s, u"+8"_s},
            {u"server_name"_s, server(1)},        {u"buy_unit_coins"_s, 4 * M},
            {u"target_sell_unit_coins"_s, 6 * M}, {u"custom_image"_s, u"data:image/png;base64,QQ=="_s}};
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), {}, prefill);
        dlg._on_save();
        QCOMPARE(keys_of(dlg.result_payload()), INVENTORY_KEYS);
        QCOMPARE(value_of(dlg.result_payload(), u"item_name"_s).toString(), u"Kalkan"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"upgrade_level"_s).toString(), u"+8"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"server_name"_s).toString(), server(1));
        QCOMPARE(value_of(dlg.result_payload(), u"merchant_char"_s).toString(), QString());
        QCOMPARE(value_of(dlg.result_payload(), u"buy_unit_coins"_s).toLongLong(), 4 * M);
        QCOMPARE(value_of(dlg.result_payload(), u"target_sell_unit_coins"_s).toLongLong(), 6 * M);
        QCOMPARE(value_of(dlg.result_payload(), u"custom_image"_s).toString(),
                 u"data:image/png;base64,QQ=="_s);
        QCOMPARE(value_of(dlg.result_payload(), u"deduct_char_cash"_s).toBool(), false);
    }

    void result_edit_ignores_hidden_boxes() {
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), stored_entry());
        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(true);  // hidden in edit mode; never consulted
        named<QCheckBox>(&dlg, "chk_deduct_cash")->setChecked(true); // hidden as well
        named<widgets::CountBox>(&dlg, "spn_rem_qty")->setValue(2);
        dlg._on_save();
        QCOMPARE(dlg.result_mode(), u"inventory"_s);
        QCOMPARE(keys_of(dlg.result_payload()), INVENTORY_KEYS);
        QCOMPARE(value_of(dlg.result_payload(), u"qty"_s).toLongLong(), 5);
        QCOMPARE(value_of(dlg.result_payload(), u"total_qty"_s).toLongLong(), 5);
        QCOMPARE(value_of(dlg.result_payload(), u"remaining_qty"_s).toLongLong(), 2);
        QCOMPARE(value_of(dlg.result_payload(), u"deduct_char_cash"_s).toBool(), false);
        QCOMPARE(value_of(dlg.result_payload(), u"bought_at"_s).toString(), u"2025-01-02 10:00:00"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"buy_type"_s).toString(), u"Drop / Farm"_s);
        QCOMPARE(value_of(dlg.result_payload(), u"custom_image"_s).toString(),
                 u"data:image/png;base64,AAAA"_s);
        QVERIFY(!dlg.result_payload()->contains(u"id"_s));
    }

    void quick_flip_saves_the_flip_keys_not_an_inventory_entry() {
        FixedClock clock;
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0));
        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(true);
        named<widgets::ItemSearchInput>(&dlg, "item_search")->setText(u"Raptor"_s);
        named<QComboBox>(&dlg, "cmb_char")
            ->setCurrentIndex(named<QComboBox>(&dlg, "cmb_char")->findData(u"Berk"_s));
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(2);
        named<widgets::PriceInput>(&dlg, "price_buy")->set_coins(10 * M);
        named<widgets::PriceInput>(&dlg, "price_target")->set_coins(15 * M);
        named<widgets::RateBox>(&dlg, "spn_tax")->setValue(3.0);
        named<QLineEdit>(&dlg, "edt_date")->clear();
        named<QCheckBox>(&dlg, "chk_sync_qf_profit")->setChecked(true);
        dlg._on_save();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.result_mode(), u"quick_flip"_s);
        QCOMPARE(keys_of(dlg.result_payload()), QUICK_FLIP_KEYS);
        const core::OrderedMap& p = *dlg.result_payload();
        QCOMPARE(p.value(u"qty"_s).toLongLong(), 2);
        QCOMPARE(p.value(u"buy_unit_coins"_s).toLongLong(), 10 * M);
        QCOMPARE(p.value(u"sell_unit_coins"_s).toLongLong(), 15 * M);
        QCOMPARE(p.value(u"tax_rate"_s).toDouble(), 3.0);
        QCOMPARE(p.value(u"sale_method"_s).toString(), u"Pazar (%3 Vergi)"_s);
        QCOMPARE(p.value(u"bought_at"_s).toString(), NOW);
        QCOMPARE(p.value(u"sold_at"_s).toString(), NOW);
        QCOMPARE(p.value(u"merchant_char"_s).toString(), u"Berk"_s);
        QCOMPARE(p.value(u"sync_char_profit"_s).toBool(), true);
    }

    void quick_flip_method_text_follows_the_tax_rate_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("method");
        QTest::newRow("0 is a trade") << 0.0 << u"Trade / Elden (%0)"_s;
        QTest::newRow("3") << 3.0 << u"Pazar (%3 Vergi)"_s;
        QTest::newRow("2.5") << 2.5 << u"Pazar (%2.5 Vergi)"_s;
        QTest::newRow("12.75") << 12.75 << u"Pazar (%12.75 Vergi)"_s;
        QTest::newRow("0.01 is no trade") << 0.01 << u"Pazar (%0.01 Vergi)"_s;
        QTest::newRow("100") << 100.0 << u"Pazar (%100 Vergi)"_s;
    }
    void quick_flip_method_text_follows_the_tax_rate() {
        QFETCH(double, rate);
        QFETCH(QString, method);
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0));
        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(true);
        named<widgets::ItemSearchInput>(&dlg, "item_search")->setText(u"Raptor"_s);
        named<widgets::PriceInput>(&dlg, "price_target")->set_coins(M);
        named<widgets::RateBox>(&dlg, "spn_tax")->setValue(rate);
        dlg._on_save();
        QCOMPARE(value_of(dlg.result_payload(), u"sale_method"_s).toString(), method);
        QCOMPARE(value_of(dlg.result_payload(), u"tax_rate"_s).toDouble(), rate);
    }

    void quick_flip_toggle_switches_rows() {
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0));
        dlg.show();
        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(true);
        QVERIFY(named<QLabel>(&dlg, "lbl_tax_cap")->isVisible());
        QVERIFY(named<widgets::RateBox>(&dlg, "spn_tax")->isVisible());
        QVERIFY(!named<QCheckBox>(&dlg, "chk_deduct_cash")->isVisible());
        QVERIFY(named<QCheckBox>(&dlg, "chk_sync_qf_profit")->isVisible());
        QCOMPARE(named<QLabel>(&dlg, "lbl_target_cap")->text(), u"Satış Birim Fiyatı:"_s);
        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(false);
        QVERIFY(!named<QLabel>(&dlg, "lbl_tax_cap")->isVisible());
        QVERIFY(named<QCheckBox>(&dlg, "chk_deduct_cash")->isVisible());
        QCOMPARE(named<QLabel>(&dlg, "lbl_target_cap")->text(), u"Hedef Satış Fiyatı:"_s);
    }

    // ------------------------------------------------------------ refusals

    void stock_refusals_name_the_first_missing_field_and_stay_open_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("quick_flip");
        QTest::addColumn<QString>("buy_text");
        QTest::addColumn<QString>("target_text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty name") << QString() << false << u"10"_s << u""_s << u"Eksik Bilgi"_s
                                    << u"Lütfen bir item adı girin."_s;
        QTest::newRow("blank name is empty too")
            << u"   "_s << false << u"10"_s << u""_s << u"Eksik Bilgi"_s << u"Lütfen bir item adı girin."_s;
        QTest::newRow("name first even when the flip price is missing")
            << QString() << true << u""_s << u""_s << u"Eksik Bilgi"_s << u"Lütfen bir item adı girin."_s;
        QTest::newRow("quick flip without a sale price")
            << u"Raptor"_s << true << u"10"_s << u""_s << u"Eksik Bilgi"_s
            << u"Hızlı Al-Sat için satış fiyatını girin."_s;
        QTest::newRow("unreadable buy price names its field")
            << u"Raptor"_s << false << u"on iki"_s << u""_s << u"Geçersiz Tutar"_s << u"Birim Alış Fiyatı"_s;
        QTest::newRow("unreadable target price names its field")
            << u"Raptor"_s << false << u"10"_s << u"x5"_s << u"Geçersiz Tutar"_s << u"Hedef Satış Fiyatı"_s;
        QTest::newRow("negative buy price, which the data service refuses, names its field")
            << u"Raptor"_s << false << u"-2"_s << u""_s << u"Geçersiz Tutar"_s
            << u"'Birim Alış Fiyatı' eksi olamaz: '-2'."_s;
        QTest::newRow("unreadable sale price of a quick flip")
            << u"Raptor"_s << true << u"10"_s << u"??"_s << u"Geçersiz Tutar"_s << u"Satış Birim Fiyatı"_s;
    }
    void stock_refusals_name_the_first_missing_field_and_stay_open() {
        QFETCH(QString, name);
        QFETCH(bool, quick_flip);
        QFETCH(QString, buy_text);
        QFETCH(QString, target_text);
        QFETCH(QString, title);
        QFETCH(QString, text);
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0));
        dlg.show();
        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(quick_flip);
        named<widgets::ItemSearchInput>(&dlg, "item_search")->setText(name);
        type_amount(named<widgets::PriceInput>(&dlg, "price_buy"), buy_text);
        type_amount(named<widgets::PriceInput>(&dlg, "price_target"), target_text);
        uikit::MessageRecorder rec;
        dlg._on_save();
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(rec.boxes.first().title, title);
        QVERIFY2(rec.boxes.first().text.contains(text), qPrintable(rec.boxes.first().text));
        QCOMPARE(rec.boxes.first().parent.data(), &dlg);
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.result_payload());
        QCOMPARE(dlg.result_mode(), u"inventory"_s);
        QCOMPARE(named<widgets::ItemSearchInput>(&dlg, "item_search")->edit()->text(), name);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_buy")->edit()->text(), buy_text);
        QCOMPARE(named<widgets::PriceInput>(&dlg, "price_target")->edit()->text(), target_text);
    }

    // Without a character there is no cash to move, whatever the box says.
    void cash_flags_need_a_character() {
        AddEditInventoryDialog plain(nullptr, basic_state(), server(0));
        named<widgets::ItemSearchInput>(&plain, "item_search")->setText(u"Raptor"_s);
        named<QCheckBox>(&plain, "chk_deduct_cash")->setChecked(true);
        plain._on_save();
        QCOMPARE(value_of(plain.result_payload(), u"merchant_char"_s).toString(), QString());
        QCOMPARE(value_of(plain.result_payload(), u"deduct_char_cash"_s).toBool(), false);

        AddEditInventoryDialog flip(nullptr, basic_state(), server(0));
        named<QCheckBox>(&flip, "chk_quick_flip")->setChecked(true);
        named<widgets::ItemSearchInput>(&flip, "item_search")->setText(u"Raptor"_s);
        named<widgets::PriceInput>(&flip, "price_target")->set_coins(M);
        named<QCheckBox>(&flip, "chk_sync_qf_profit")->setChecked(true);
        flip._on_save();
        QCOMPARE(value_of(flip.result_payload(), u"sync_char_profit"_s).toBool(), false);
    }

    // ------------------------------------------------------------ catalog pick and picture

    void catalog_pick_changes_only_what_the_entry_holds() {
        // A new entry that already carries a picture (the prefill's).
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), QVariantMap(),
                                   {{u"custom_image"_s, u"data:image/png;base64,ESKI"_s}});
        QCOMPARE(dlg.custom_image_data(), u"data:image/png;base64,ESKI"_s);
        const QString cat = icons::CATEGORIES().value(2);
        Q_EMIT named<widgets::ItemSearchInput>(&dlg, "item_search")
            ->itemPicked({{u"name"_s, u"Raptor"_s},
                          {u"category"_s, cat},
                          {u"upg"_s, u"+9"_s},
                          {u"custom_image"_s, u""_s}});
        QCOMPARE(named<QComboBox>(&dlg, "cmb_category")->currentText(), cat);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_upgrade")->currentText(), u"+9"_s);
        QCOMPARE(dlg.custom_image_data(), u"data:image/png;base64,ESKI"_s);
        Q_EMIT named<widgets::ItemSearchInput>(&dlg, "item_search")
            ->itemPicked(
                {{u"category"_s, u"Bilinmeyen"_s}, {u"custom_image"_s, u"data:image/png;base64,YENI"_s}});
        QCOMPARE(named<QComboBox>(&dlg, "cmb_category")->currentText(), cat);
        QCOMPARE(named<QComboBox>(&dlg, "cmb_upgrade")->currentText(), u"+9"_s);
        QCOMPARE(dlg.custom_image_data(), u"data:image/png;base64,YENI"_s);
    }

    void picture_button_keeps_picture_on_cancel() {
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0), stored_entry());
        uikit::MessageRecorder rec; // answers the chooser with nothing
        dlg._pick_img();
        QCOMPARE(rec.file_requests.size(), 1);
        QCOMPARE(dlg.custom_image_data(), u"data:image/png;base64,AAAA"_s);
    }

    // ------------------------------------------------------------ price memory

    void price_memory_averages_the_archive_of_the_level_or_all_levels_data() {
        QTest::addColumn<QVariantList>("history"); // newest first
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("scope"); // empty: the line stays hidden
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("avg_buy");
        QTest::addColumn<qint64>("avg_sell");
        QTest::addColumn<QString>("last_date");
        QTest::addColumn<qint64>("last_buy");
        QTest::addColumn<qint64>("last_sell");
        const QVariantList raptor{archive(u"RaPtOr"_s, u"+8"_s, 20, 30, u"2025-03-01 14:22:10"_s),
                                  archive(u"Raptor"_s, u"+7"_s, 10, 15, u"2025-02-01 09:00:00"_s),
                                  archive(u"Kalkan"_s, u"+7"_s, 99, 99, u"2025-01-01 09:00:00"_s)};
        QTest::newRow("level with entries, name case differs")
            << raptor << u"raptor"_s << u"+7"_s << u"+7 "_s << 1 << qint64(10) << qint64(15)
            << u"2025-02-01"_s << qint64(10) << qint64(15);
        QTest::newRow("level without entries: all levels, averages truncate")
            << raptor << u"RAPTOR"_s << u"+9"_s << u"Tüm Seviyeler "_s << 2 << qint64(15) << qint64(22)
            << u"2025-03-01"_s << qint64(20) << qint64(30);
        QTest::newRow("no level: all levels")
            << raptor << u"Raptor"_s << QString() << u"Tüm Seviyeler "_s << 2 << qint64(15) << qint64(22)
            << u"2025-03-01"_s << qint64(20) << qint64(30);
        QTest::newRow("level with blanks matches trimmed and case-blind")
            << QVariantList{archive(u"Raptor"_s, u" reb +1"_s, 1, 2, QString()),
                            archive(u"Raptor"_s, u"+7"_s, 5, 5, QString())}
            << u"Raptor"_s << u"  REB +1 "_s << u"REB +1 "_s << 1 << qint64(1) << qint64(2) << QString()
            << qint64(1) << qint64(2);
        QTest::newRow("name without archive hides the line")
            << raptor << u"Tas"_s << u"+7"_s << QString() << 0 << qint64(0) << qint64(0) << QString()
            << qint64(0) << qint64(0);
        QTest::newRow("empty name hides the line")
            << raptor << QString() << u"+7"_s << QString() << 0 << qint64(0) << qint64(0) << QString()
            << qint64(0) << qint64(0);
        QTest::newRow("buy prices 1 and 2 average to 1; missing keys count as empty and 0")
            << QVariantList{archive(u"Tas"_s, u"+1"_s, 1, 0, u"2025-01-05 10:00:00"_s),
                            QVariantMap{{u"item_name"_s, u"Tas"_s}, {u"buy_unit_coins"_s, 2}}}
            << u"Tas"_s << QString() << u"Tüm Seviyeler "_s << 2 << qint64(1) << qint64(0) << u"2025-01-05"_s
            << qint64(1) << qint64(0);
        QTest::newRow("latest without sold_at shows no date")
            << QVariantList{QVariantMap{{u"item_name"_s, u"Tas"_s}, {u"buy_unit_coins"_s, 4}}} << u"Tas"_s
            << QString() << u"Tüm Seviyeler "_s << 1 << qint64(4) << qint64(0) << QString() << qint64(4)
            << qint64(0);
    }
    void price_memory_averages_the_archive_of_the_level_or_all_levels() {
        QFETCH(QVariantList, history);
        QFETCH(QString, typed);
        QFETCH(QString, level);
        QFETCH(QString, scope);
        QFETCH(int, count);
        QFETCH(qint64, avg_buy);
        QFETCH(qint64, avg_sell);
        QFETCH(QString, last_date);
        QFETCH(qint64, last_buy);
        QFETCH(qint64, last_sell);

        QVariantMap state = basic_state();
        state[u"price_history"_s] = history;
        AddEditInventoryDialog dlg(nullptr, state, server(0));
        dlg.show();
        named<QComboBox>(&dlg, "cmb_upgrade")->setCurrentText(level);
        named<widgets::ItemSearchInput>(&dlg, "item_search")
            ->edit()
            ->setText(typed); // the search field's textChanged refreshes the line
        QCOMPARE(named<QLabel>(&dlg, "lbl_memory")->isVisible(), !scope.isEmpty());
        if (scope.isEmpty()) return;
        const QString u = u"M"_s;
        const QString expected = u"🕒 Geçmiş Hafıza ("_s + scope + u"• "_s + QString::number(count) +
                                 u" kayıt) • Ort. Alış: "_s + merchant::format_money(avg_buy, u) +
                                 u" | Ort. Satış: "_s + merchant::format_money(avg_sell, u) + u" • Son ("_s +
                                 last_date + u"): "_s + merchant::format_money(last_buy, u) + u" → "_s +
                                 merchant::format_money(last_sell, u);
        QCOMPARE(named<QLabel>(&dlg, "lbl_memory")->text(), expected);
    }

    // Archive texts come from other PCs and imports: markup in them is shown, never rendered.
    void price_memory_is_plain_text() {
        QVariantMap state = basic_state();
        state[u"price_history"_s] = QVariantList{archive(u"Raptor"_s, u"+7"_s, 1, 2, u"<b>x</b>"_s)};
        AddEditInventoryDialog dlg(nullptr, state, server(0));
        named<widgets::ItemSearchInput>(&dlg, "item_search")->edit()->setText(u"Raptor"_s);
        QCOMPARE(named<QLabel>(&dlg, "lbl_memory")->textFormat(), Qt::PlainText);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->textFormat(), Qt::PlainText);
        QVERIFY(named<QLabel>(&dlg, "lbl_memory")->text().contains(u"Son (<b>x</b>): "_s));
    }

    void price_memory_hides_again() {
        QVariantMap state = basic_state();
        state[u"price_history"_s] = QVariantList{archive(u"Raptor"_s, u"+7"_s, 1, 2, QString())};
        AddEditInventoryDialog dlg(nullptr, state, server(0));
        dlg.show();
        named<widgets::ItemSearchInput>(&dlg, "item_search")->edit()->setText(u"Raptor"_s);
        QVERIFY(named<QLabel>(&dlg, "lbl_memory")->isVisible());
        named<widgets::ItemSearchInput>(&dlg, "item_search")->edit()->clear();
        QVERIFY(!named<QLabel>(&dlg, "lbl_memory")->isVisible());
    }

    // ------------------------------------------------------------ preview

    void stock_preview_waits_for_a_buy_price_then_shows_cost_and_profit() {
        const QVariantMap settings{{u"default_tax_rate"_s, 10}};
        AddEditInventoryDialog dlg(nullptr, basic_state(settings), server(0));
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->text(), QString());
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"profit"_s);

        named<widgets::PriceInput>(&dlg, "price_target")
            ->set_coins(50 * M); // no buy price: nothing to show, whatever else is typed
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->text(), QString());

        named<widgets::PriceInput>(&dlg, "price_target")->set_coins(0);
        named<widgets::PriceInput>(&dlg, "price_buy")->set_coins(9 * M);
        named<widgets::CountBox>(&dlg, "spn_qty")->setValue(3);
        auto calc = merchant::calc_sale_preview(9 * M, 0, 3, 10.0);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"muted"_s);
        QCOMPARE(spaced(named<QLabel>(&dlg, "lbl_preview")->text()),
                 spaced(u"Toplam Maliyet: "_s + merchant::format_money(27 * M, u"M"_s) + u" ("_s +
                        merchant::format_tl(27 * M, settings, server(0)) + u") • Min. Başabaş (%10): "_s +
                        merchant::format_money(calc.breakeven, u"M"_s)));

        named<widgets::RateBox>(&dlg, "spn_tax")
            ->setValue(0.0); // hidden while no quick flip: the default rate stays in use
        named<widgets::PriceInput>(&dlg, "price_target")->set_coins(9'500'000);
        calc = merchant::calc_sale_preview(9 * M, 9'500'000, 3, 10.0);
        QVERIFY(calc.net_profit < 0);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"loss"_s);
        QCOMPARE(spaced(named<QLabel>(&dlg, "lbl_preview")->text()),
                 spaced(u"Başabaş: "_s + merchant::format_money(calc.breakeven, u"M"_s) +
                        u" | Vergi (%10): -"_s + merchant::format_money(calc.tax, u"M"_s) +
                        u" | Net Kâr: "_s + merchant::format_money(calc.net_profit, u"M"_s, true) + u" ("_s +
                        merchant::format_tl(calc.net_profit, settings, server(0), true) + u")"_s));

        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(true); // the typed rate, 0, takes over at once
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"profit"_s);
        QVERIFY(spaced(named<QLabel>(&dlg, "lbl_preview")->text()).contains(u"| Vergi (%0): 0 M |"_s));

        named<widgets::PriceInput>(&dlg, "price_buy")->set_coins(0);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->text(), QString());
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"profit"_s);
    }

    void preview_break_even_is_profit() {
        AddEditInventoryDialog dlg(nullptr, basic_state(), server(0));
        named<QCheckBox>(&dlg, "chk_quick_flip")->setChecked(true);
        named<widgets::RateBox>(&dlg, "spn_tax")->setValue(0.0);
        named<widgets::PriceInput>(&dlg, "price_buy")->set_coins(5 * M);
        named<widgets::PriceInput>(&dlg, "price_target")->set_coins(5 * M);
        QCOMPARE(merchant::calc_sale_preview(5 * M, 5 * M, 1, 0.0).net_profit, 0);
        QCOMPARE(named<QLabel>(&dlg, "lbl_preview")->property("role").toString(), u"profit"_s);
    }
};

QTEST_MAIN(StockFormTest)
#include "test_stock_form.moc"
