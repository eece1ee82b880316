// The single page over the real in-process data service: the form, its preview, the stock pick,
// the two entries and the history tables.
#include "fixtures.h"
#include "merchant/money.h"

#include "icons/icons.h"
#include "themes/themes.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace forge_test;
using uikit::MsgKind;

namespace {

void fill_form(forgeboard::UpgradeTab& tab, const QString& name, const QString& base, const QString& sell) {
    find<widgets::ItemSearchInput>(&tab, u"su_search"_s)->setText(name);
    find<QLineEdit>(&tab, u"edt_su_base_m"_s)->setText(base);
    find<QLineEdit>(&tab, u"edt_su_sell_m"_s)->setText(sell);
}

} // namespace

class TestSinglePage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void page_starts_as_built();
    void outcome_switch_keeps_the_sale_fields();
    void preview_follows_the_form_data();
    void preview_follows_the_form();
    void stock_pick_fills_the_form();
    void upgrade_body_has_seventeen_keys();
    void burned_attempt_sends_no_sale();
    void refusals_keep_the_typed_input_data();
    void refusals_keep_the_typed_input();
    void manual_loss_body_and_refusals();
    void history_tables_filter_and_bind_their_rows();
    void booked_then_deleted_leaves_the_books_as_before_data();
    void booked_then_deleted_leaves_the_books_as_before();
};

void TestSinglePage::page_starts_as_built() {
    testsupport::FakeApp app;
    app.state = {{u"settings"_s, QVariantMap()}};
    forgeboard::UpgradeTab tab(&app);
    QCOMPARE(find<QStackedWidget>(&tab, u"stack"_s)->indexOf(find<QWidget>(&tab, u"single_page"_s)), 1);
    QCOMPARE(part<forgeboard::SinglePage>(&tab)->_single_outcome(), u"PASS"_s);
    QCOMPARE(find<QPushButton>(&tab, u"btn_su_pass"_s)->property("variant").toString(), u"profit"_s);
    QCOMPARE(find<QPushButton>(&tab, u"btn_su_burn"_s)->property("variant").toString(), QString());
    QVERIFY(find<QLineEdit>(&tab, u"edt_su_sell_m"_s)->isEnabled());
    QVERIFY(find<QComboBox>(&tab, u"cmb_su_disp"_s)->isEnabled());
    QCOMPARE(find<QComboBox>(&tab, u"cmb_su_disp"_s)->currentData().toString(), u"list_on_market"_s);
    QCOMPARE(find<QComboBox>(&tab, u"cmb_su_from"_s)->currentText(), u"+6"_s);
    QCOMPARE(find<QComboBox>(&tab, u"cmb_su_to"_s)->currentText(), u"+7"_s);
    QCOMPARE(find<QComboBox>(&tab, u"cmb_su_scroll"_s)->currentText(), icons::SCROLL_OPTIONS().first());
    QCOMPARE(find<widgets::CountBox>(&tab, u"spn_su_bus"_s)->value(), 1);
    QCOMPARE(find<QLineEdit>(&tab, u"edt_su_bus_m"_s)->text(), u"2.4"_s);
    QCOMPARE(find<QLineEdit>(&tab, u"edt_su_extra_m"_s)->text(), u"0"_s);
    QVERIFY(find<QLineEdit>(&tab, u"edt_su_base_m"_s)->text().isEmpty());
    QVERIFY(find<QLineEdit>(&tab, u"edt_ml_m"_s)->text().isEmpty());
    QCOMPARE(find<widgets::ChoiceCombo>(&tab, u"cmb_su_stock"_s)->count(), 0);
    QCOMPARE(find<QComboBox>(&tab, u"cmb_su_srv"_s)->count(), 0);
    QCOMPARE(find<uikit::CellsModel>(&tab, u"upgrades_model"_s)->rowCount(), 0);
    QCOMPARE(find<uikit::CellsModel>(&tab, u"losses_model"_s)->columnCount(), 4);
    // Building already showed the empty form's preview.
    QVERIFY(find<QLabel>(&tab, u"lbl_su_preview"_s)->text().startsWith(u"Toplam Maliyet: <b>"_s));
}

void TestSinglePage::outcome_switch_keeps_the_sale_fields() {
    testsupport::FakeApp app;
    app.state = {{u"settings"_s, QVariantMap()}};
    forgeboard::UpgradeTab tab(&app);
    find<QLineEdit>(&tab, u"edt_su_sell_m"_s)->setText(u"50"_s);
    find<QComboBox>(&tab, u"cmb_su_disp"_s)->setCurrentIndex(1);
    find<QPushButton>(&tab, u"btn_su_burn"_s)->click();
    QCOMPARE(part<forgeboard::SinglePage>(&tab)->_single_outcome(), u"BURN"_s);
    QCOMPARE(find<QPushButton>(&tab, u"btn_su_burn"_s)->property("variant").toString(), u"danger"_s);
    QCOMPARE(find<QPushButton>(&tab, u"btn_su_pass"_s)->property("variant").toString(), QString());
    QVERIFY(!find<QLineEdit>(&tab, u"edt_su_sell_m"_s)->isEnabled());
    QVERIFY(!find<QComboBox>(&tab, u"cmb_su_disp"_s)->isEnabled());
    QVERIFY(find<QLabel>(&tab, u"lbl_su_preview"_s)->text().startsWith(u"Yanma Zararı: <b>-"_s));
    find<QPushButton>(&tab, u"btn_su_pass"_s)->click();
    QCOMPARE(find<QLineEdit>(&tab, u"edt_su_sell_m"_s)->text(), u"50"_s);
    QCOMPARE(find<QComboBox>(&tab, u"cmb_su_disp"_s)->currentIndex(), 1);
    QVERIFY(find<QLabel>(&tab, u"lbl_su_preview"_s)->text().contains(u"Tahmini Net Kâr"_s));
}

void TestSinglePage::preview_follows_the_form_data() {
    QTest::addColumn<QVariant>("tax");
    QTest::addColumn<double>("used");
    QTest::newRow("number_zero_reads_as_default") << QVariant(0) << 3.0;
    QTest::newRow("missing_reads_as_default") << QVariant() << 3.0;
    QTest::newRow("text_zero_is_zero") << QVariant(u"0"_s) << 0.0;
    QTest::newRow("five") << QVariant(5) << 5.0;
    QTest::newRow("unreadable_text_reads_as_default") << QVariant(u"yüzde beş"_s) << 3.0;
}

void TestSinglePage::preview_follows_the_form() {
    QFETCH(QVariant, tax);
    QFETCH(double, used);
    testsupport::FakeApp app;
    QVariantMap settings{{u"display_unit"_s, u"M"_s}};
    if (tax.isValid()) settings.insert(u"default_tax_rate"_s, tax);
    app.state = {{u"settings"_s, settings}};
    forgeboard::UpgradeTab tab(&app);
    tab.refresh();
    find<QLineEdit>(&tab, u"edt_su_base_m"_s)->setText(u"100"_s);
    find<widgets::CountBox>(&tab, u"spn_su_bus"_s)->setValue(3);
    find<QLineEdit>(&tab, u"edt_su_bus_m"_s)->setText(u"2"_s);
    find<QLineEdit>(&tab, u"edt_su_extra_m"_s)->setText(u"0.5"_s);
    const qint64 total = 106'500'000;
    const QString server = find<QComboBox>(&tab, u"cmb_su_srv"_s)->currentText();
    QCOMPARE(find<QLabel>(&tab, u"lbl_su_preview"_s)->text(),
             u"Toplam Maliyet: <b>"_s + merchant::format_money(total, u"M"_s) + u"</b> ("_s +
                 merchant::format_tl(total, settings, server) + u')');
    find<QLineEdit>(&tab, u"edt_su_sell_m"_s)->setText(u"200"_s);
    const qint64 profit = merchant::calc_sale_preview(total, 200 * M, 1, used).net_profit;
    QVERIFY(find<QLabel>(&tab, u"lbl_su_preview"_s)
                ->text()
                .endsWith(u" • Tahmini Net Kâr: <b>"_s + merchant::format_money(profit, u"M"_s, true) +
                          u"</b>"_s));
}

void TestSinglePage::stock_pick_fills_the_form() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    sh.seed(u"POST"_s, u"/api/settings"_s, {{u"custom_servers"_s, QVariantList{u"Özel"_s}}});
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 7'250'000, u"Ali"_s,
                                      {{u"upgrade_level"_s, u"Reb +3"_s}, {u"server_name"_s, u"Özel"_s}});
    const qint64 plain = sh.app.add_lot(u"Yay"_s, 1, 0, QString(), {{u"upgrade_level"_s, QString()}});
    sh.render();
    sh.tab->set_submode(u"SINGLE"_s);
    find<QComboBox>(sh.tab, u"cmb_su_char"_s)->setCurrentIndex(0);
    find<QLineEdit>(sh.tab, u"edt_su_sell_m"_s)->setText(u"99"_s);
    choose(sh.tab, u"cmb_su_stock"_s, lot);
    QCOMPARE(find<widgets::ItemSearchInput>(sh.tab, u"su_search"_s)->text(), u"Kalkan"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_from"_s)->currentText(), u"Reb +3"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_to"_s)->currentText(), u"Reb +4"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_srv"_s)->currentText(), u"Özel"_s);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text(), u"7.25"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_char"_s)->currentData().toString(), u"Ali"_s);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_sell_m"_s)->text(), u"99"_s); // the pick leaves the sale alone
    // A lot in general stock keeps the chosen character; a lot without price empties the cost.
    choose(sh.tab, u"cmb_su_stock"_s, plain);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_char"_s)->currentData().toString(), u"Ali"_s);
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text().isEmpty());
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_from"_s)->currentText(), u"+6"_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_to"_s)->currentText(), u"+7"_s);
    // The placeholder changes nothing.
    find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->setText(u"1"_s);
    find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)->setCurrentIndex(0);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text(), u"1"_s);
}

void TestSinglePage::upgrade_body_has_seventeen_keys() {
    Shell sh;
    sh.app.add_char(u"Ali"_s);
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 5 * M, u"Ali"_s);
    sh.render();
    choose(sh.tab, u"cmb_su_stock"_s, lot);
    find<QComboBox>(sh.tab, u"cmb_su_from"_s)->setEditText(u" +7 "_s);
    find<QComboBox>(sh.tab, u"cmb_su_to"_s)->setEditText(u" +8 "_s);
    find<QComboBox>(sh.tab, u"cmb_su_scroll"_s)->setEditText(u"   "_s);
    find<widgets::CountBox>(sh.tab, u"spn_su_bus"_s)->setValue(4);
    find<QLineEdit>(sh.tab, u"edt_su_bus_m"_s)->setText(u"2"_s);
    find<QLineEdit>(sh.tab, u"edt_su_extra_m"_s)->setText(u"1"_s);
    find<QLineEdit>(sh.tab, u"edt_su_sell_m"_s)->setText(u"40"_s);
    find<QComboBox>(sh.tab, u"cmb_su_disp"_s)->setCurrentIndex(1);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_su_save"_s)->click();
    const auto posts = sh.rec->writes_to(u"POST"_s, u"/api/upgrades"_s);
    QCOMPARE(posts.size(), 1);
    const QVariantMap body = body_of(posts.at(0));
    QCOMPARE(body.size(), 17);
    QCOMPARE(body.value(u"source_inventory_id"_s).toLongLong(), lot);
    QCOMPARE(body.value(u"item_name"_s).toString(), u"Kalkan"_s);
    QCOMPARE(body.value(u"from_level"_s).toString(), u"+7"_s);
    QCOMPARE(body.value(u"to_level"_s).toString(), u"+8"_s);
    QCOMPARE(body.value(u"category"_s).toString(), u"Silah"_s);
    QCOMPARE(body.value(u"server_name"_s).toString(), u"Atlas"_s);
    QCOMPARE(body.value(u"merchant_char"_s).toString(), u"Ali"_s);
    QCOMPARE(body.value(u"item_base_cost_coins"_s).toLongLong(), 5 * M);
    QCOMPARE(body.value(u"scroll_name"_s).toString(), icons::SCROLL_OPTIONS().first());
    QCOMPARE(body.value(u"scroll_qty"_s).toInt(), 4);
    QCOMPARE(body.value(u"scroll_unit_coins"_s).toLongLong(), 2 * M);
    QCOMPARE(body.value(u"extra_material_coins"_s).toLongLong(), M);
    QCOMPARE(body.value(u"is_success"_s).toBool(), true);
    QCOMPARE(body.value(u"sell_disposition"_s).toString(), u"sold_immediately"_s);
    QCOMPARE(body.value(u"target_or_sell_coins"_s).toLongLong(), 40 * M);
    QCOMPARE(body.value(u"tax_rate"_s).toDouble(), 3.0);
    QVERIFY(!body.value(u"attempted_at"_s).toString().isEmpty());
    // After the save: no lot is chosen (and the form is not refilled), the item fields are empty.
    QCOMPARE(find<widgets::ChoiceCombo>(sh.tab, u"cmb_su_stock"_s)->currentIndex(), 0);
    QVERIFY(find<widgets::ItemSearchInput>(sh.tab, u"su_search"_s)->text().isEmpty());
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text().isEmpty());
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_su_sell_m"_s)->text().isEmpty());
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_extra_m"_s)->text(), u"0"_s);
    QCOMPARE(find<widgets::CountBox>(sh.tab, u"spn_su_bus"_s)->value(), 4);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_to"_s)->currentText(), u" +8 "_s);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_disp"_s)->currentIndex(), 1);
    QCOMPARE(list_of(sh.app.state, u"upgrades"_s).size(), 1);
    // The next attempt without a lot sends none, and general stock sends the empty character.
    fill_form(*sh.tab, u"Raptor"_s, u"3"_s, u"10"_s);
    find<QComboBox>(sh.tab, u"cmb_su_char"_s)->setCurrentIndex(0);
    find<QComboBox>(sh.tab, u"cmb_su_disp"_s)->setCurrentIndex(0);
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_su_save"_s)->click();
    const QVariantMap next = body_of(sh.rec->writes_to(u"POST"_s, u"/api/upgrades"_s).at(0));
    QVERIFY(next.value(u"source_inventory_id"_s).isNull());
    QCOMPARE(next.value(u"merchant_char"_s).toString(), QString());
}

void TestSinglePage::burned_attempt_sends_no_sale() {
    Shell sh;
    sh.render();
    fill_form(*sh.tab, u"Raptor"_s, u"10"_s, u"80"_s);
    find<QComboBox>(sh.tab, u"cmb_su_disp"_s)->setCurrentIndex(1);
    find<QPushButton>(sh.tab, u"btn_su_burn"_s)->click();
    sh.reset_log();
    const QVariantMap before = sh.app.state;
    find<QPushButton>(sh.tab, u"btn_su_save"_s)->click();
    const QVariantMap body = body_of(sh.rec->writes_to(u"POST"_s, u"/api/upgrades"_s).at(0));
    QCOMPARE(body.size(), 17);
    QCOMPARE(body.value(u"is_success"_s).toBool(), false);
    QCOMPARE(body.value(u"sell_disposition"_s).toString(), u"list_on_market"_s);
    QCOMPARE(body.value(u"target_or_sell_coins"_s).toLongLong(), 0);
    // Booked as a loss, not as a sale.
    QCOMPARE(list_of(sh.app.state, u"sales"_s), list_of(before, u"sales"_s));
    QCOMPARE(list_of(sh.app.state, u"losses"_s).size(), list_of(before, u"losses"_s).size() + 1);
}

void TestSinglePage::refusals_keep_the_typed_input_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("sell");
    QTest::addColumn<int>("disposition");
    QTest::addColumn<QString>("to"); // the target level; the start is +6
    QTest::addColumn<QString>("title");
    QTest::newRow("blank_name") << u"   "_s << u"1"_s << u"2"_s << 0 << u"+7"_s << u"Eksik Bilgi"_s;
    QTest::newRow("sold_without_price")
        << u"Raptor"_s << u"1"_s << QString() << 1 << u"+7"_s << u"Eksik Fiyat"_s;
    QTest::newRow("unreadable_cost") << u"Raptor"_s << u"bir"_s << u"2"_s << 0 << u"+7"_s
                                     << u"Geçersiz Tutar"_s;
    QTest::newRow("negative_sale") << u"Raptor"_s << u"1"_s << u"-2"_s << 0 << u"+7"_s << u"Geçersiz Tutar"_s;
    QTest::newRow("target_below_the_start")
        << u"Raptor"_s << u"1"_s << u"2"_s << 0 << u"+3"_s << u"Geçersiz Değer"_s;
    QTest::newRow("target_at_the_start")
        << u"Raptor"_s << u"1"_s << u"2"_s << 0 << u"+6"_s << u"Geçersiz Değer"_s;
}

void TestSinglePage::refusals_keep_the_typed_input() {
    QFETCH(QString, name);
    QFETCH(QString, base);
    QFETCH(QString, sell);
    QFETCH(int, disposition);
    QFETCH(QString, to);
    QFETCH(QString, title);
    Shell sh;
    sh.render();
    fill_form(*sh.tab, name, base, sell);
    find<QComboBox>(sh.tab, u"cmb_su_disp"_s)->setCurrentIndex(disposition);
    find<QComboBox>(sh.tab, u"cmb_su_to"_s)->setCurrentText(to);
    uikit::MessageRecorder boxes;
    sh.reset_log();
    find<QPushButton>(sh.tab, u"btn_su_save"_s)->click();
    QCOMPARE(boxes.count(MsgKind::Warning), 1);
    QCOMPARE(boxes.last()->title, title);
    QVERIFY(sh.rec->writes().isEmpty());
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text(), base);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_sell_m"_s)->text(), sell);
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_su_to"_s)->currentText(), to);
    // The bag's and the service's words for a target that does not go up.
    if (title == u"Geçersiz Değer"_s)
        QCOMPARE(boxes.last()->text,
                 u"'Hedef +' başlangıç seviyesinden yüksek olmalı: +6 → %1 bir yükseltme değil."_s.arg(to));
    // A refusal by the service keeps everything as well.
    if (title != u"Eksik Bilgi"_s) return;
    fill_form(*sh.tab, u"Raptor"_s, u"1"_s, u"2"_s);
    sh.rec->refuse_when([](const wire::Request&) { return true; });
    find<QPushButton>(sh.tab, u"btn_su_save"_s)->click();
    QCOMPARE(boxes.last()->title, u"Hata"_s);
    QCOMPARE(boxes.last()->text, u"Sunucu reddetti"_s);
    QCOMPARE(find<widgets::ItemSearchInput>(sh.tab, u"su_search"_s)->text(), u"Raptor"_s);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_su_base_m"_s)->text(), u"1"_s);
}

void TestSinglePage::manual_loss_body_and_refusals() {
    Shell sh;
    sh.render();
    uikit::MessageRecorder boxes;
    sh.reset_log();
    find<QLineEdit>(sh.tab, u"edt_ml_name"_s)->setText(u"   "_s);
    find<QLineEdit>(sh.tab, u"edt_ml_m"_s)->setText(u"5"_s);
    find<QPushButton>(sh.tab, u"btn_ml_add"_s)->click();
    QCOMPARE(boxes.last()->text, u"Açıklama ve zarar tutarını girin."_s);
    find<QLineEdit>(sh.tab, u"edt_ml_name"_s)->setText(u"Gem"_s);
    find<QLineEdit>(sh.tab, u"edt_ml_m"_s)->setText(u"0"_s);
    find<QPushButton>(sh.tab, u"btn_ml_add"_s)->click();
    QCOMPARE(boxes.last()->title, u"Eksik Bilgi"_s);
    find<QLineEdit>(sh.tab, u"edt_ml_m"_s)->setText(u"beş"_s);
    find<QPushButton>(sh.tab, u"btn_ml_add"_s)->click();
    QCOMPARE(boxes.last()->title, u"Geçersiz Tutar"_s);
    QCOMPARE(find<QLineEdit>(sh.tab, u"edt_ml_m"_s)->text(), u"beş"_s);
    QVERIFY(sh.rec->writes().isEmpty());
    // Enter in the amount field records it, trimmed.
    find<QLineEdit>(sh.tab, u"edt_ml_name"_s)->setText(u"  Mavi Kutu  "_s);
    find<QLineEdit>(sh.tab, u"edt_ml_m"_s)->setText(u"12"_s);
    find<QLineEdit>(sh.tab, u"edt_ml_notes"_s)->setText(u" not "_s);
    QTest::keyClick(find<QLineEdit>(sh.tab, u"edt_ml_m"_s), Qt::Key_Return);
    const auto posts = sh.rec->writes_to(u"POST"_s, u"/api/losses"_s);
    QCOMPARE(posts.size(), 1);
    const QVariantMap body = body_of(posts.at(0));
    QCOMPARE(body.size(), 5);
    QCOMPARE(body.value(u"item_name"_s).toString(), u"Mavi Kutu"_s);
    QCOMPARE(body.value(u"server_name"_s).toString(), u"Atlas"_s);
    QCOMPARE(body.value(u"loss_coins"_s).toLongLong(), 12 * M);
    QCOMPARE(body.value(u"notes"_s).toString(), u"not"_s);
    QVERIFY(!body.value(u"lost_at"_s).toString().isEmpty());
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_ml_name"_s)->text().isEmpty());
    QVERIFY(find<QLineEdit>(sh.tab, u"edt_ml_m"_s)->text().isEmpty());
    QCOMPARE(find<QComboBox>(sh.tab, u"cmb_ml_srv"_s)->currentText(), u"Atlas"_s);
    QCOMPARE(find<uikit::CellsModel>(sh.tab, u"losses_model"_s)->rowCount(), 1);
    // Enter in the description does nothing.
    sh.reset_log();
    find<QLineEdit>(sh.tab, u"edt_ml_name"_s)->setText(u"X"_s);
    find<QLineEdit>(sh.tab, u"edt_ml_m"_s)->setText(u"1"_s);
    QTest::keyClick(find<QLineEdit>(sh.tab, u"edt_ml_name"_s), Qt::Key_Return);
    QVERIFY(sh.rec->writes().isEmpty());
}

void TestSinglePage::history_tables_filter_and_bind_their_rows() {
    testsupport::FakeApp app;
    app.state = {{u"settings"_s, QVariantMap()},
                 {u"upgrades"_s, QVariantList{QVariantMap{{u"id"_s, 1},
                                                          {u"item_name"_s, u"Raptor"_s},
                                                          {u"from_level"_s, u"+6"_s},
                                                          {u"to_level"_s, u"+7"_s},
                                                          {u"server_name"_s, u"Atlas"_s},
                                                          {u"is_success"_s, true},
                                                          {u"total_cost_coins"_s, 5 * M},
                                                          {u"attempted_at"_s, u"2024-06-01 12:34:56"_s}},
                                              QVariantMap{{u"id"_s, 2},
                                                          {u"item_name"_s, u"Yay"_s},
                                                          {u"server_name"_s, u"atlas"_s},
                                                          {u"is_success"_s, 0}},
                                              QVariantMap{{u"id"_s, 3},
                                                          {u"item_name"_s, u"Kalkan"_s},
                                                          {u"from_level"_s, u"+3"_s},
                                                          {u"to_level"_s, u"+4"_s},
                                                          {u"attempted_at"_s, u"2024-06-01"_s}}}},
                 {u"losses"_s, QVariantList{QVariantMap{{u"id"_s, 8},
                                                        {u"item_name"_s, u"Gem"_s},
                                                        {u"upgrade_level"_s, QString()},
                                                        {u"server_name"_s, u"Atlas"_s},
                                                        {u"loss_coins"_s, 0},
                                                        {u"lost_at"_s, u"2024-06-02 10:00:00"_s}}}}};
    forgeboard::UpgradeTab tab(&app);
    tab.resize(1400, 900);
    tab.show();
    tab.refresh();
    tab.set_submode(u"SINGLE"_s);
    // "ALL": every record, a record without server too.
    uikit::CellsModel* ups = find<uikit::CellsModel>(&tab, u"upgrades_model"_s);
    uikit::CellsModel* losses = find<uikit::CellsModel>(&tab, u"losses_model"_s);
    QCOMPARE(ups->rowCount(), 3);
    auto text = [&](int r, int c) { return ups->index(r, c).data().toString(); };
    QCOMPARE(text(0, 0), u"+6→+7 Raptor"_s);
    QCOMPARE(text(0, 1), u"✅ Geçti"_s);
    QCOMPARE(ups->index(0, 1).data(Qt::ForegroundRole).value<QBrush>().color().name(), color(u"profit"_s));
    QCOMPARE(text(0, 2), merchant::format_money(5 * M, u"M"_s));
    QCOMPARE(text(0, 3), u"2024-06-01 12:34"_s);
    QCOMPARE(text(1, 1), u"💥 Yandı"_s);
    QCOMPARE(ups->index(1, 1).data(Qt::ForegroundRole).value<QBrush>().color().name(), color(u"loss"_s));
    QCOMPARE(text(2, 3), u"2024-06-01"_s);
    QCOMPARE(losses->index(0, 0).data().toString(), u"Gem"_s);
    // A loss of 0 reads "0 M", not "-0 M".
    QCOMPARE(losses->index(0, 1).data().toString(), u"0 M"_s);
    // A server: exact match only.
    app.server_filter = u"Atlas"_s;
    tab.refresh();
    QCOMPARE(ups->rowCount(), 1);
    app.server_filter = u"ALL"_s;
    tab.refresh();

    // Each row's buttons hand on their own record, also after other rows were drawn.
    QVERIFY(Shell::button(find<QTableView>(&tab, u"tbl_upgrades"_s), 2, 4, u"edit"_s));
    Shell::button(find<QTableView>(&tab, u"tbl_upgrades"_s), 1, 4, u"delete"_s)->click();
    Shell::button(find<QTableView>(&tab, u"tbl_upgrades"_s), 2, 4, u"edit"_s)->click();
    Shell::button(find<QTableView>(&tab, u"tbl_losses"_s), 0, 3, u"delete"_s)->click();
    QCOMPARE(app.calls_of(u"delete_upgrade"_s).size(), 1);
    QCOMPARE(app.calls_of(u"delete_upgrade"_s).at(0).args.at(0).toLongLong(), 2);
    QCOMPARE(app.calls_of(u"open_edit_upgrade"_s).at(0).args.at(0).toMap().value(u"id"_s).toLongLong(), 3);
    QCOMPARE(app.calls_of(u"delete_loss"_s).at(0).args.at(0).toLongLong(), 8);
}

void TestSinglePage::booked_then_deleted_leaves_the_books_as_before_data() {
    QTest::addColumn<bool>("pass");
    QTest::addColumn<int>("disposition");
    QTest::addColumn<bool>("from_lot");
    QTest::newRow("passed_to_stock_from_a_lot") << true << 0 << true;
    QTest::newRow("passed_sold_at_once") << true << 1 << false;
    QTest::newRow("burned_from_a_lot") << false << 0 << true;
}

void TestSinglePage::booked_then_deleted_leaves_the_books_as_before() {
    QFETCH(bool, pass);
    QFETCH(int, disposition);
    QFETCH(bool, from_lot);
    Shell sh;
    sh.app.add_char(u"Ali"_s, u"Atlas"_s, 7 * M);
    const qint64 lot = sh.app.add_lot(u"Kalkan"_s, 2, 5 * M, u"Ali"_s);
    sh.render();
    const QVariantMap before = sh.app.state;
    if (from_lot) choose(sh.tab, u"cmb_su_stock"_s, lot);
    fill_form(*sh.tab, u"Kalkan"_s, u"5"_s, u"30"_s);
    find<QComboBox>(sh.tab, u"cmb_su_disp"_s)->setCurrentIndex(disposition);
    if (!pass) find<QPushButton>(sh.tab, u"btn_su_burn"_s)->click();
    find<QPushButton>(sh.tab, u"btn_su_save"_s)->click();
    const QVariantList ups = list_of(sh.app.state, u"upgrades"_s);
    QCOMPARE(ups.size(), 1);
    QVERIFY(sh.app.state.value(u"inventory"_s) != before.value(u"inventory"_s) ||
            sh.app.state.value(u"sales"_s) != before.value(u"sales"_s) ||
            sh.app.state.value(u"losses"_s) != before.value(u"losses"_s));
    sh.seed(u"DELETE"_s, u"/api/upgrades/%1"_s.arg(ups.first().toMap().value(u"id"_s).toLongLong()));
    for (const QString& key :
         {u"inventory"_s, u"sales"_s, u"losses"_s, u"merchant_chars"_s, u"price_history"_s, u"upgrades"_s})
        QCOMPARE(list_of(sh.app.state, key), list_of(before, key));
}

QTEST_MAIN(TestSinglePage)
#include "test_single_page.moc"
