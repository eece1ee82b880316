// Opening a form and saving it without a change changes nothing that is stored: every edit form,
// on records at the data service's own limits (the largest counts and amounts, the top tax rate,
// a note longer than a plain line edit holds) whose every choice holds a value the form's list
// does not (a server the settings no longer list, a category, buy type, role, scroll, character
// or level of their own, a name with blanks around it), saved through the real service as the
// shell saves.
#include "core/json.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dealforms/char_dialogs.h"
#include "dealforms/inventory_dialog.h"
#include "dealforms/sale_dialogs.h"
#include "dealforms/upgrade_dialogs.h"
#include "merchant/field_ranges.h"
#include "merchant/servers.h"
#include "setupforms/entry_dialogs.h"
#include "setupforms/settings_dialog.h"
#include "testsupport/named.h"
#include "testsupport/service_app.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using testsupport::named;
namespace paths = wire::paths;

namespace {

// Read from the range table, not written out here, so the test follows when a limit is changed
// there. It also serves as the scroll and material count and as the KC price.
const qint64 MAX_COUNT = merchant::whole_range(u"inventory"_s, u"total_qty"_s).max;
// The largest price of a sale, used for the other coin fields of the records as well, from cash to
// losses.
const qint64 MAX_COINS = merchant::whole_range(u"sales"_s, u"sell_unit_coins"_s).max;
// A form that held this note in a line edit with the usual limit would cut off 40,000 - 32,767 =
// 7,233 characters, and the comparison at the end would show it.
const QString LONG_NOTE = QString(40'000, u'n'); // a plain line edit keeps 32767 characters
// A fixed moment in the past, so a form that put in the current time on saving would show up as a
// difference.
const QString DATE = u"2024-05-01 10:00:00"_s;
// Choices no list of the forms holds.
const QString OLD_SERVER = u"EskiSunucu"_s; // not in the settings (a custom server after a reset)
const QString OLD_CATEGORY = u"Eski Kategori"_s;
const QString GONE_CHAR = u"Giden Çar"_s; // no character of that name
// A form that trims the name would send it back without the blanks, which the final comparison
// reports as a change.
const QString NAME = u" Kalkan "_s;       // blanks the service keeps

// Travels through the data table as an int and is cast back in the test. Stock and Split share one
// stored record, as do Session and BagItem; the other forms have their own.
enum class Form {
    Stock,
    Sale,
    Character,
    Split,
    Upgrade,
    Loss,
    Session,
    BagItem,
    Price,
    Reference,
    Custom,
    Settings
};

// Gives an empty map when the list is missing or holds no such id. The main test relies on that to
// notice that its record was not stored.
QVariantMap record(const QVariantMap& state, const QString& list, qint64 id) {
    for (const QVariant& v : core::list(state, list))
        if (core::integer(v.toMap(), u"id"_s) == id) return v.toMap();
    return {};
}

// Takes the first entry, so it depends on the service listing the latest record first. Called
// right after a post, on the state that post returned.
qint64 newest(const QVariantMap& state, const QString& list) {
    return core::integer(core::list(state, list).value(0).toMap(), u"id"_s);
}

// What a form's OK hands back; the form must accept without a warning.
template <typename Form> QVariantMap accepted(Form& form, void (Form::*ok)()) {
    uikit::MessageRecorder boxes;
    (form.*ok)();
    // QVERIFY leaves its function with a plain return, which a function returning a map cannot do,
    // so the checks sit in a lambda. A failure ends the lambda alone: the code goes on, hands back
    // an empty map if there is no payload, and the caller finds the failure through
    // currentTestFailed().
    [&] {
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.isEmpty() ? QString() : boxes.last()->text));
        QVERIFY(form.result_payload());
    }();
    return form.result_payload() ? form.result_payload()->to_map() : QVariantMap();
}

} // namespace

// The forms here work against the service that testsupport::ServiceApp opens, not a fake one, so
// what is compared is what was stored and read back.
class FormsKeepRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void untouched_form_keeps_the_stored_record_data() {
        QTest::addColumn<int>("form");
        QTest::newRow("stock entry of the most pieces at the largest prices, every choice its own")
            << int(Form::Stock);
        QTest::newRow(
            "sale of the most pieces at the top tax, bought in the buy market, every choice its own")
            << int(Form::Sale);
        QTest::newRow("character with the largest cash on an unlisted server in a role of its own")
            << int(Form::Character);
        QTest::newRow("split of the most pieces, handed over whole") << int(Form::Split);
        QTest::newRow("single upgrade of the most scrolls and the largest costs, every choice its own")
            << int(Form::Upgrade);
        QTest::newRow("loss of the largest amount, every choice its own") << int(Form::Loss);
        QTest::newRow("open session of the most scrolls and material, every choice its own")
            << int(Form::Session);
        QTest::newRow("bag item of the largest costs, burned, sold at once, every choice its own")
            << int(Form::BagItem);
        QTest::newRow("price memory of the most pieces, a month as its period, a custom server after a reset")
            << int(Form::Price);
        QTest::newRow("reference price at the largest prices on a closed server") << int(Form::Reference);
        QTest::newRow("custom item of the highest KC price") << int(Form::Custom);
        QTest::newRow("settings at their limits with a default server the list no longer holds")
            << int(Form::Settings);
    }
    // Each row runs the same steps: the switch stores a record and sets how to open and save its
    // form, then the shared end reads the record, runs the form, reads it again and compares. A
    // new form needs an enum value, a data row and a case here.
    void untouched_form_keeps_the_stored_record() {
        QFETCH(int, form);
        // A new service for each row, so records of one row cannot appear in the lists of another.
        testsupport::ServiceApp app;
        QVERIFY2(app.ok(), qPrintable(app.open_error()));
        datadesk::Datadesk& api = *app.desk();
        QWidget* parent = &app.window;
        // One known character besides the missing one the records name. The split hands its lot to
        // him, so his name must stay the same as in that case.
        api.post(paths::merchant_chars(), {{u"name"_s, u"Ali"_s}, {u"server_name"_s, u"Atlas"_s}});

        QString list;                // where the record lives in the state
        qint64 id = 0;               // and its id
        QVariantMap expected_change; // keys the save is meant to change
        // Captures list and id by reference, so it sees the values the switch sets later. The
        // custom item and the settings replace it, as their result is not one whole record found
        // by its id.
        std::function<QVariantMap(const QVariantMap&)> stored = [&](const QVariantMap& st) {
            return record(st, list, id);
        };
        // Set in the switch but run after it, once the state before the save has been read. It
        // captures by reference, which holds because it is called within this same function.
        std::function<void(const QVariantMap&)> open_and_save;

        switch (Form(form)) {
        case Form::Stock:
        case Form::Split: {
            list = u"inventory"_s;
            // The post returns the whole state, from which the new lot's id is taken. Level,
            // category, server, character and buy type are values of the record's own, so a form
            // that fell back to an entry of its list would save something else.
            id = newest(api.post(paths::inventory(), {{u"item_name"_s, NAME},
                                                      {u"upgrade_level"_s, u"Reb +99"_s},
                                                      {u"category"_s, OLD_CATEGORY},
                                                      {u"server_name"_s, OLD_SERVER},
                                                      {u"merchant_char"_s, GONE_CHAR},
                                                      {u"buy_type"_s, u"Eski Alış Şekli"_s},
                                                      {u"qty"_s, MAX_COUNT},
                                                      {u"buy_unit_coins"_s, MAX_COINS},
                                                      {u"target_sell_unit_coins"_s, MAX_COINS},
                                                      {u"notes"_s, LONG_NOTE},
                                                      {u"bought_at"_s, DATE}}),
                        list);
            if (Form(form) == Form::Stock) {
                open_and_save = [&](const QVariantMap& st) {
                    // The form gets the stored record but is neither shown nor typed into, so what
                    // it hands back is purely how it read the record.
                    dealforms::AddEditInventoryDialog d(parent, st, u"Atlas"_s, stored(st));
                    api.put(paths::inventory(id), accepted(d, &dealforms::AddEditInventoryDialog::_on_save));
                };
            } else {
                // The character is the one thing a split is meant to change. The lot is handed
                // over whole, so the same id must still be there afterwards with its pieces,
                // prices and note as they were.
                expected_change = {{u"merchant_char"_s, u"Ali"_s}};
                open_and_save = [&](const QVariantMap& st) {
                    dealforms::SplitAssignCharDialog d(parent, st, stored(st), u"Ali"_s);
                    uikit::MessageRecorder boxes;
                    // The handler takes the character's name, so accepted() cannot call it. A
                    // failed QVERIFY here leaves just this lambda, before the post; the test
                    // itself stops at the currentTestFailed() check.
                    d._ok(u"Ali"_s);
                    QVERIFY(d.result_payload());
                    api.post(paths::inventory_assign(id), d.result_payload()->to_map());
                };
            }
            break;
        }
        case Form::Sale: {
            // A sale needs a lot to sell from, so one is stored first and then sold completely.
            // The price is MAX_COINS / MAX_COUNT in whole numbers, which rounds down, so count
            // times price cannot pass MAX_COINS: with limits of 10 and 3 it would be 3, and 3 x 3
            // = 9.
            const qint64 lot = newest(api.post(paths::inventory(), {{u"item_name"_s, NAME},
                                                                    {u"category"_s, OLD_CATEGORY},
                                                                    {u"upgrade_level"_s, u"Reb +99"_s},
                                                                    {u"server_name"_s, OLD_SERVER},
                                                                    {u"merchant_char"_s, GONE_CHAR},
                                                                    {u"qty"_s, MAX_COUNT},
                                                                    {u"buy_unit_coins"_s, 1},
                                                                    {u"bought_at"_s, DATE}}),
                                      u"inventory"_s);
            // The largest total the service keeps: the most pieces at the price that fits.
            const QVariantMap st =
                api.post(paths::inventory_sell(lot), {{u"qty"_s, MAX_COUNT},
                                                      {u"sell_unit_coins"_s, MAX_COINS / MAX_COUNT},
                                                      {u"tax_rate"_s, 100.0},
                                                      {u"sale_method"_s, u"Buy Pazar (%100 Vergi)"_s},
                                                      {u"sold_at"_s, DATE},
                                                      {u"notes"_s, LONG_NOTE}});
            list = u"sales"_s;
            // The id comes from the state that the selling post returned; from here on the test
            // follows the sale, not the lot.
            id = newest(st, list);
            open_and_save = [&](const QVariantMap& s) {
                dealforms::EditSaleDialog d(parent, s, stored(s));
                api.put(paths::sale(id), accepted(d, &dealforms::EditSaleDialog::_on_ok));
            };
            break;
        }
        // Server and role are values of this record's own, next to the largest cash. A form that
        // can show just its own list entries would save a different server or role.
        case Form::Character: {
            list = u"merchant_chars"_s;
            id = newest(api.post(paths::merchant_chars(), {{u"name"_s, u"Zengin"_s},
                                                           {u"server_name"_s, OLD_SERVER},
                                                           {u"role"_s, u"Eski Rol"_s},
                                                           {u"cash_coins"_s, MAX_COINS},
                                                           {u"notes"_s, LONG_NOTE}}),
                        list);
            open_and_save = [&](const QVariantMap& st) {
                dealforms::MerchantCharDialog d(parent, st, u"Atlas"_s, stored(st));
                api.put(paths::merchant_char(id), accepted(d, &dealforms::MerchantCharDialog::_on_ok));
            };
            break;
        }
        // The scroll price is 0 at the largest count, so the scrolls add 0 to a base cost that
        // already stands at MAX_COINS. The attempt is stored as failed, and the form has to hand
        // that back too.
        case Form::Upgrade: {
            list = u"upgrades"_s;
            id = newest(api.post(paths::upgrades(), {{u"item_name"_s, NAME},
                                                     {u"from_level"_s, u"Reb +98"_s},
                                                     {u"to_level"_s, u"Reb +99"_s},
                                                     {u"server_name"_s, OLD_SERVER},
                                                     {u"category"_s, OLD_CATEGORY},
                                                     {u"scroll_name"_s, u"Eski Scroll"_s},
                                                     {u"extra_material_name"_s, u"Trina"_s},
                                                     {u"item_base_cost_coins"_s, MAX_COINS},
                                                     {u"scroll_qty"_s, MAX_COUNT},
                                                     {u"scroll_unit_coins"_s, 0},
                                                     {u"target_or_sell_coins"_s, MAX_COINS},
                                                     {u"is_success"_s, false},
                                                     {u"attempted_at"_s, DATE},
                                                     {u"notes"_s, LONG_NOTE}}),
                        list);
            open_and_save = [&](const QVariantMap& st) {
                dealforms::EditUpgradeDialog d(parent, st, stored(st));
                api.put(paths::upgrade(id), accepted(d, &dealforms::EditUpgradeDialog::_on_ok));
            };
            break;
        }
        // The amount goes in directly as loss_coins. Server, category and level are again the
        // record's own, and the form has to return them together with the date and the long note.
        case Form::Loss: {
            list = u"losses"_s;
            id = newest(api.post(paths::losses(), {{u"item_name"_s, u"Zırh"_s},
                                                   {u"loss_coins"_s, MAX_COINS},
                                                   {u"server_name"_s, OLD_SERVER},
                                                   {u"category"_s, OLD_CATEGORY},
                                                   {u"upgrade_level"_s, u"Reb +99"_s},
                                                   {u"lost_at"_s, DATE},
                                                   {u"notes"_s, LONG_NOTE}}),
                        list);
            open_and_save = [&](const QVariantMap& st) {
                dealforms::EditLossDialog d(parent, st, stored(st));
                api.put(paths::loss(id), accepted(d, &dealforms::EditLossDialog::_on_ok));
            };
            break;
        }
        // Both forms need a session with an item in it. All scrolls are left over and all but one
        // piece of material, so by these numbers no scroll and one piece were used, and each
        // leftover stays within the count bought.
        case Form::Session:
        case Form::BagItem: {
            list = u"upgrade_sessions"_s;
            id = newest(
                api.post(paths::upgrade_sessions(), {{u"title"_s, u"Büyük Seans"_s},
                                                     {u"server_name"_s, OLD_SERVER},
                                                     {u"scroll_name"_s, u"Eski Scroll"_s},
                                                     {u"cost_allocation_mode"_s, u"split_burn_to_loss"_s},
                                                     {u"scroll_bought_qty"_s, MAX_COUNT},
                                                     {u"scroll_leftover_qty"_s, MAX_COUNT},
                                                     {u"scroll_unit_coins"_s, MAX_COINS},
                                                     {u"extra_material_name"_s, u"Trina"_s},
                                                     {u"extra_material_qty"_s, MAX_COUNT},
                                                     {u"extra_material_leftover_qty"_s, MAX_COUNT - 1},
                                                     {u"extra_material_unit_coins"_s, MAX_COINS},
                                                     {u"tax_rate"_s, 100.0},
                                                     {u"default_target_char"_s, GONE_CHAR},
                                                     {u"notes"_s, LONG_NOTE}}),
                list);
            const QVariantMap added =
                api.post(paths::session_items(id), {{u"item_name"_s, NAME},
                                                    {u"category"_s, OLD_CATEGORY},
                                                    {u"from_level"_s, u"Reb +98"_s},
                                                    {u"to_level"_s, u"Reb +99"_s},
                                                    {u"base_cost_coins"_s, MAX_COINS},
                                                    {u"item_extra_name"_s, u"Trina"_s},
                                                    {u"item_extra_coins"_s, MAX_COINS},
                                                    {u"target_sell_coins"_s, MAX_COINS},
                                                    {u"sell_disposition"_s, u"sold_immediately"_s},
                                                    {u"target_merchant_char"_s, GONE_CHAR},
                                                    {u"notes"_s, LONG_NOTE}});
            // A mark other than the first choice, as the bag's buttons set it.
            const QVariantMap sess = record(added, list, id);
            // The item's id is read from the state the last post returned. The mark is set by a
            // separate request after the item is stored; a form that fell back to its first choice
            // would undo it, and the comparison would show that.
            api.put(paths::session_item(
                        id, core::integer(core::list(sess, u"items"_s).value(0).toMap(), u"id"_s)),
                    {{u"status"_s, u"burned"_s}});
            if (Form(form) == Form::Session) {
                // The stored session carries its items, so the comparison also covers them: saving
                // the session's own fields must leave the burned item inside as it is.
                open_and_save = [&](const QVariantMap& st) {
                    dealforms::EditBulkSessionDialog d(parent, st, stored(st));
                    api.put(paths::upgrade_session(id),
                            accepted(d, &dealforms::EditBulkSessionDialog::_on_ok));
                };
            } else {
                open_and_save = [&](const QVariantMap& st) {
                    // The item is taken from the session in the state just read. The test goes on
                    // comparing the whole session, so a save that touched a session field along
                    // with the item would be noticed as well.
                    const QVariantMap sess = stored(st);
                    const QVariantMap item = core::list(sess, u"items"_s).value(0).toMap();
                    dealforms::EditBulkItemDialog d(parent, st, sess, item);
                    api.put(paths::session_item(id, core::integer(item, u"id"_s)),
                            accepted(d, &dealforms::EditBulkItemDialog::_on_ok));
                };
            }
            break;
        }
        // The sale date is a month without a day. The form has to hand it back in that shape;
        // filling in a day would count as a change.
        case Form::Price: {
            list = u"price_history"_s;
            id = newest(api.post(paths::price_history(), {{u"item_name"_s, u"Raptor"_s},
                                                          {u"category"_s, OLD_CATEGORY},
                                                          {u"qty"_s, MAX_COUNT},
                                                          {u"upgrade_level"_s, u"Reb +99"_s},
                                                          {u"server_name"_s, u"PVP-1"_s},
                                                          {u"buy_unit_coins"_s, MAX_COINS},
                                                          {u"sell_unit_coins"_s, MAX_COINS},
                                                          {u"tax_rate"_s, 100.0},
                                                          {u"sold_at"_s, u"2025-10"_s},
                                                          {u"notes"_s, LONG_NOTE}}),
                        list);
            open_and_save = [&](const QVariantMap& st) {
                setupforms::PastPriceMemoryDialog d(parent, st, u"Atlas"_s, stored(st));
                api.put(paths::price_history(id), accepted(d, &setupforms::PastPriceMemoryDialog::_on_ok));
            };
            break;
        }
        // No amount of pieces here, just the two reference prices at the limit, the top tax and a
        // server name of the record's own.
        case Form::Reference: {
            list = u"watchlist"_s;
            id = newest(api.post(paths::watchlist(), {{u"item_name"_s, u"Raptor"_s},
                                                      {u"category"_s, OLD_CATEGORY},
                                                      {u"upgrade_level"_s, u"Reb +99"_s},
                                                      {u"server_name"_s, u"KapanmışSunucu"_s},
                                                      {u"ref_buy_coins"_s, MAX_COINS},
                                                      {u"ref_sell_coins"_s, MAX_COINS},
                                                      {u"tax_rate"_s, 100.0},
                                                      {u"notes"_s, LONG_NOTE}}),
                        list);
            open_and_save = [&](const QVariantMap& st) {
                setupforms::WatchlistDialog d(parent, st, u"Atlas"_s, stored(st));
                api.put(paths::watchlist(id), accepted(d, &setupforms::WatchlistDialog::_on_ok));
            };
            break;
        }
        case Form::Custom: {
            // Added only: the form takes the service's largest price and it is stored as typed.
            list = u"custom_items"_s;
            // Nothing is stored beforehand, so the state passed in is not used. The form is filled
            // in as a user would, and the id is set here, after the post, for the second call of
            // stored to find.
            open_and_save = [&](const QVariantMap&) {
                setupforms::CustomItemDialog d(parent);
                named<QLineEdit>(&d, "edt_name")->setText(u"Pahalı Sandık"_s);
                // Selecting the old content first makes the typed digits replace it; without this
                // they would be added to the number already shown.
                named<widgets::CountBox>(&d, "spn_kc")->edit()->selectAll();
                QTest::keyClicks(named<widgets::CountBox>(&d, "spn_kc"), QString::number(MAX_COUNT));
                const QVariantMap st =
                    api.post(paths::custom_items(), accepted(d, &setupforms::CustomItemDialog::_on_ok));
                id = newest(st, list);
            };
            // Cuts the record down to the two values typed, since the stored one holds more, such
            // as its id. Before the save no record is found, and the fixed pair serves as the
            // expected result.
            stored = [&](const QVariantMap& st) {
                QVariantMap r = record(st, list, id);
                if (r.isEmpty())
                    return QVariantMap{{u"kc_price"_s, MAX_COUNT}, {u"name"_s, u"Pahalı Sandık"_s}};
                return QVariantMap{{u"kc_price"_s, r.value(u"kc_price"_s)}, {u"name"_s, r.value(u"name"_s)}};
            };
            break;
        }
        case Form::Settings: {
            // Every server with a rate of its own; rates and the tax as the dialog itself writes them.
            QVariantMap rates;
            // An empty map asks for the names without any settings. Atlas gets a fraction and the
            // others a very large rate, so both a lost decimal and a cut or rounded large number
            // would be seen.
            for (const QString& s : merchant::get_all_server_names(QVariantMap()))
                rates.insert(s, s == u"Atlas"_s ? 0.5 : 1'000'000'000.0);
            // The dialog has to pass on what it does not show: a save that rebuilt the rates from
            // its rows alone would drop this entry and fail the comparison.
            rates.insert(OLD_SERVER, 777.0); // a rate the dialog shows no row for
            // The tax and the two TL rates are stored as text, so they are compared letter by
            // letter: writing 100 in place of 100.0 would count as a change.
            api.post(paths::settings(), {{u"default_server"_s, OLD_SERVER},
                                         {u"active_server_filter"_s, u"ALL"_s},
                                         {u"default_tax_rate"_s, u"100.0"_s},
                                         {u"kc_3200_tl_rate"_s, u"1234567.891"_s},
                                         {u"gb_tl_rate"_s, u"0.5"_s},
                                         {u"server_gb_rates"_s, rates},
                                         {u"starting_capital_coins"_s, QString::number(MAX_COINS)}});
            // Compares the whole settings map, not a chosen few keys, so a value altered along the
            // way is found wherever it sits.
            stored = [](const QVariantMap& st) { return core::map(st, u"settings"_s); };
            open_and_save = [&](const QVariantMap& st) {
                uikit::MessageRecorder boxes;
                setupforms::SettingsDialog d(parent, &api, st);
                // This dialog sends its request itself through the api it was given, so unlike the
                // record forms there is no payload to put here. The checks after it ask for no
                // message and an accepted dialog.
                d._save();
                QVERIFY2(boxes.boxes.isEmpty(),
                         qPrintable(boxes.boxes.isEmpty() ? QString() : boxes.last()->text));
                QCOMPARE(d.result(), int(QDialog::Accepted));
            };
            break;
        }
        }

        const QVariantMap state = api.get(paths::state());
        const QVariantMap before = stored(state);
        // If storing the record had failed, the maps before and after would both be empty and
        // would compare as equal; this stops the row first.
        QVERIFY(!before.isEmpty() || Form(form) == Form::Custom);
        open_and_save(state);
        // A check that fails inside a lambda returns from the lambda alone, so without this line
        // the test would go on to compare and report a second, misleading failure.
        if (QTest::currentTestFailed()) return;
        // Read again from the service, so the comparison is about what was stored, not about what
        // the form handed back.
        QVariantMap after = stored(api.get(paths::state()));
        QVariantMap wanted = before;
        // Lays the intended changes over the old record. For forms other than the split the map is
        // empty, and the record must come back exactly as it was.
        for (auto it = expected_change.cbegin(); it != expected_change.cend(); ++it)
            wanted.insert(it.key(), it.value());
        // Compared as the service would write them, so 5 and 5.0 are the same number.
        QCOMPARE(QString::fromUtf8(core::write_json(after)), QString::fromUtf8(core::write_json(wanted)));
    }

    // The lot of the report: a million pieces with half a million left, saved after appending to
    // its note, keeps its pieces; a sale of half a million saved unchanged keeps its cash and profit.
    void appended_note_keeps_the_pieces() {
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        datadesk::Datadesk& api = *app.desk();
        // A million pieces at a million coins each come to 1,000,000,000,000 coins, far more than
        // a 32-bit number holds, though the count and the price each fit in one.
        const qint64 lot = newest(api.post(paths::inventory(), {{u"item_name"_s, u"Kalkan"_s},
                                                                {u"category"_s, u"Silah"_s},
                                                                {u"qty"_s, 1'000'000},
                                                                {u"buy_unit_coins"_s, 1'000'000},
                                                                {u"notes"_s, u"not"_s}}),
                                  u"inventory"_s);
        // Half the pieces are sold, so total and remaining differ from here on, 1,000,000 against
        // 500,000. The sale's gross is 500,000 x 1,600,000 = 800,000,000,000 coins.
        QVariantMap st = api.post(paths::inventory_sell(lot), {{u"qty"_s, 500'000},
                                                               {u"sell_unit_coins"_s, 1'600'000},
                                                               {u"tax_rate"_s, 3.0},
                                                               {u"sold_at"_s, DATE}});
        // Kept from before either form is saved; its cash and profit are the figures the last
        // checks compare against.
        const QVariantMap sale = core::list(st, u"sales"_s).value(0).toMap();

        dealforms::AddEditInventoryDialog edit(&app.window, st, u"Atlas"_s, record(st, u"inventory"_s, lot));
        // Appends to what the form shows, not to a text written here, so the old note has to have
        // been loaded for the joined one to come out right.
        named<QLineEdit>(&edit, "edt_notes")
            ->setText(named<QLineEdit>(&edit, "edt_notes")->text() + u" — ikinci parti"_s);
        st = api.put(paths::inventory(lot), accepted(edit, &dealforms::AddEditInventoryDialog::_on_save));
        const QVariantMap after = record(st, u"inventory"_s, lot);
        // Both counts are checked, because a form that knew one of them could write it over the
        // other: a total cut to 500,000, or a remainder put back to 1,000,000.
        QCOMPARE(core::integer(after, u"total_qty"_s), 1'000'000);
        QCOMPARE(core::integer(after, u"remaining_qty"_s), 500'000);
        QCOMPARE(core::text(after, u"notes"_s), u"not — ikinci parti"_s);

        // The sale form opens on the state after the lot was saved, but with the sale as read
        // before it, so this also follows the two saves in a row.
        dealforms::EditSaleDialog sd(&app.window, st, sale);
        st = api.put(paths::sale(core::integer(sale, u"id"_s)),
                     accepted(sd, &dealforms::EditSaleDialog::_on_ok));
        // The first entry is the right one, since this test makes a single sale.
        const QVariantMap saved = core::list(st, u"sales"_s).value(0).toMap();
        QCOMPARE(core::integer(saved, u"qty"_s), 500'000);
        // Compared with the figures the service worked out at the time of the sale, so the test
        // does not repeat its tax and profit sums; an unchanged save must leave both the same to
        // the coin.
        QCOMPARE(core::integer(saved, u"net_cash_coins"_s), core::integer(sale, u"net_cash_coins"_s));
        QCOMPARE(core::integer(saved, u"net_profit_coins"_s), core::integer(sale, u"net_profit_coins"_s));
    }
};

QTEST_MAIN(FormsKeepRecordsTest)
#include "test_forms_keep_records.moc"
