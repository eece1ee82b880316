// The price archive, reference price and custom item forms: start values (from the real data
// service's state where it matters), the item pick, the checks and the result records.
#include "core/files.h"
#include "core/fixed_clock.h"
#include "icons/icons.h"
#include "merchant/money.h"
#include "setupforms/entry_dialogs.h"
#include "support.h"
#include "testsupport/named.h"
#include "testsupport/service_app.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using testsupport::named;
using namespace setupforms;
using support::button;

namespace {
// Drives the three entry forms through their widgets and compares what they show and what record
// they hand back. A test builds a form from a state, a work server and possibly a stored entry,
// sets fields by object name, presses OK and reads result_payload(), which stays empty until OK
// succeeds. Only the first test uses a real service; the others pass a small or empty state, so
// the forms' own fallbacks become visible. Message boxes and file choices go through a recorder
// that must exist before the action that opens them.
constexpr qint64 M = merchant::COIN_PER_M;
// Despite its name the time is 14:22:10. Uneven minutes and seconds let the tests tell a date-only
// default from a full time stamp.
const QDateTime NOON(QDate(2025, 3, 1), QTime(14, 22, 10));

// A state with nothing but settings; a form must cope with the other keys being absent.
QVariantMap with_settings(const QVariantMap& settings) {
    return {{u"settings"_s, settings}};
}

// Gives an empty list when there is no record. Comparing it with a key list then fails and ends
// the test before the record is dereferenced.
QStringList keys_of(const std::optional<core::OrderedMap>& p) {
    return p ? p->keys() : QStringList();
}

// List comparison is sensitive to order, so the record's key order is checked too. The entry's id
// and net_profit_unit_coins are absent here: the form does not pass them back.
const QStringList ARCHIVE_KEYS{u"item_name"_s, u"upgrade_level"_s,  u"category"_s,        u"server_name"_s,
                               u"qty"_s,       u"buy_unit_coins"_s, u"sell_unit_coins"_s, u"tax_rate"_s,
                               u"sold_at"_s,   u"notes"_s};
// Holds no id and no custom_image, although the stored entry in the watchlist test has both.
const QStringList WATCH_KEYS{u"item_name"_s,     u"upgrade_level"_s,  u"category"_s, u"server_name"_s,
                             u"ref_buy_coins"_s, u"ref_sell_coins"_s, u"tax_rate"_s, u"notes"_s};
} // namespace

// QtTest runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row and fetches the columns by
// name.
class EntryFormsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new entry on the service's own state: its settings give the defaults.
    void new_entries_start_from_the_service_state() {
        // Has to be in place before a form is built, because the date field takes its start value
        // in the constructor.
        core::FixedClock clock(NOON);
        testsupport::ServiceApp app;
        // Ends the test with the service's own error text, since the defaults below depend on a
        // state it delivered.
        QVERIFY2(app.ok(), qPrintable(app.open_error()));
        PastPriceMemoryDialog ph(&app.window, app.state, u"Zero"_s);
        QCOMPARE(ph.windowTitle(), u"Eski Aylardan Alış-Satış Fiyat Hatırası Ekle"_s);
        QCOMPARE(named<widgets::ItemSearchInput>(&ph, "item_search")->text(), QString());
        QCOMPARE(named<QComboBox>(&ph, "cmb_upg")->currentText(), u"+7"_s);
        QCOMPARE(named<QComboBox>(&ph, "cmb_cat")->currentText(), u"Silah"_s);
        QCOMPARE(named<QComboBox>(&ph, "cmb_srv")->currentText(), u"Zero"_s);
        QCOMPARE(named<widgets::CountBox>(&ph, "spn_qty")->value(), 1);
        QCOMPARE(named<widgets::RateBox>(&ph, "spn_tax")->value(), 3.0);
        QCOMPARE(named<QLineEdit>(&ph, "edt_date")->text(), u"2025-03-01"_s);
        QCOMPARE(named<QLineEdit>(&ph, "edt_notes")->text(), QString());
        // An unset price is an empty field, not a shown 0.
        QCOMPARE(named<widgets::PriceInput>(&ph, "price_buy")->edit()->text(), QString());
        QVERIFY(!ph.result_payload());

        WatchlistDialog w(&app.window, app.state, u"Yok"_s);
        QCOMPARE(w.windowTitle(), u"Piyasa Fiyat Defterine İtem Ekle"_s);
        QCOMPARE(named<QComboBox>(&w, "cmb_srv")->currentIndex(),
                 0); // a work server that is not listed: the first
        QCOMPARE(named<QComboBox>(&w, "cmb_upg")->currentText(), u"+7"_s);
        QCOMPARE(named<QComboBox>(&w, "cmb_cat")->currentText(), u"Silah"_s);
        QCOMPARE(named<widgets::RateBox>(&w, "spn_tax")->value(), 3.0);
        QCOMPARE(named<widgets::PriceInput>(&w, "price_sell")->edit()->text(), QString());

        // The settings form saves its rate as text; a new entry takes it.
        app.state = app.desk()->post(wire::paths::settings(), {{u"default_tax_rate"_s, u"2.5"_s}});
        // The forms above keep the 3.0 they were built with, so new ones are constructed on the
        // new state. The rate was posted as the text "2.5" and must still arrive as the number
        // 2.5.
        const PastPriceMemoryDialog past(&app.window, app.state, u"Zero"_s);
        QCOMPARE(named<widgets::RateBox>(&past, "spn_tax")->value(), 2.5);
        const WatchlistDialog watch(&app.window, app.state, u"Zero"_s);
        QCOMPARE(named<widgets::RateBox>(&watch, "spn_tax")->value(), 2.5);

        // This form gets no state, so its category and level lists are compared with the icon
        // catalogue instead.
        CustomItemDialog c(&app.window);
        QCOMPARE(c.windowTitle(), u"Kataloğa Özel İtem / Resim Ekle"_s);
        QCOMPARE(named<QComboBox>(&c, "cmb_cat")->currentText(), icons::CATEGORIES().first());
        QCOMPARE(named<QComboBox>(&c, "cmb_upg")->currentText(), icons::UPGRADE_LEVELS().first());
        // Editable, so that a level outside the catalogue can be typed.
        QVERIFY(named<QComboBox>(&c, "cmb_upg")->isEditable());
        QCOMPARE(named<widgets::CountBox>(&c, "spn_kc")->value(), 0);
        QCOMPARE(named<widgets::CountBox>(&c, "spn_kc")->maximum(),
                 1'000'000'000); // what the data service keeps
        QCOMPARE(c.img_uri(), QString());
        QCOMPARE(named<QLabel>(&c, "lbl_img")->text(),
                 u"Özel resim seçilmedi (otomatik KO ikonu kullanılır)"_s);
    }

    // Covers stored values that are zero, absent, out of range or unknown. The qint64 casts are
    // needed: a bare 4 would be streamed as int and fail QtTest's check against the column type.
    void archive_edit_shows_zero_tax_and_qty_by_their_defaults_data() {
        QTest::addColumn<QVariantMap>("entry");
        QTest::addColumn<qint64>("qty");
        QTest::addColumn<double>("tax");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("category");
        const QVariantMap base{
            {u"item_name"_s, u"Raptor"_s}, {u"server_name"_s, u"Zero"_s}, {u"category"_s, u"Zırh"_s}};
        // Copies the base entry and lays the extra keys over it. insert() replaces an existing
        // key, so a server_name of "Kapanan" takes the place of "Zero".
        auto with = [&](const QVariantMap& extra) {
            QVariantMap e = base;
            for (auto it = extra.cbegin(); it != extra.cend(); ++it)
                e.insert(it.key(), it.value());
            return e;
        };
        // A stored 0 falls back to the fixed 3, not to the 2.5 in the settings.
        QTest::newRow("tax 0 shows 3")
            << with({{u"tax_rate"_s, 0}, {u"qty"_s, 4}}) << qint64(4) << 3.0 << u"Zero"_s << u"Zırh"_s;
        // Here the key is absent altogether, and only then does the settings' 2.5 apply. The
        // quantity is absent too and shows 1.
        QTest::newRow("no tax key: the settings' rate") << base << qint64(1) << 2.5 << u"Zero"_s << u"Zırh"_s;
        QTest::newRow("qty 0 shows 1")
            << with({{u"qty"_s, 0}, {u"tax_rate"_s, 8}}) << qint64(1) << 8.0 << u"Zero"_s << u"Zırh"_s;
        // 5,000,000,000 does not fit in 32 bits, so the count has to stay 64-bit all the way to
        // the box. Neither value may be clamped, or merely opening and saving an old record would
        // change it.
        QTest::newRow("values beyond the ranges are shown as they stand")
            << with({{u"qty"_s, 5'000'000'000LL}, {u"tax_rate"_s, 250}}) << qint64(5'000'000'000LL) << 250.0
            << u"Zero"_s << u"Zırh"_s;
        // A record may name a server or category that is no longer listed. Showing the first list
        // entry instead would silently rewrite the record on the next save.
        QTest::newRow("unknown server and category are kept")
            << with({{u"server_name"_s, u"Kapanan"_s}, {u"category"_s, u"Uydurma"_s}}) << qint64(1) << 2.5
            << u"Kapanan"_s << u"Uydurma"_s;
    }
    void archive_edit_shows_zero_tax_and_qty_by_their_defaults() {
        QFETCH(QVariantMap, entry);
        QFETCH(qint64, qty);
        QFETCH(double, tax);
        QFETCH(QString, server);
        QFETCH(QString, category);
        // The work server "Pandora" occurs in none of the rows, so a match on the server column
        // proves that the entry's own server wins. The default rate is a number here, where the
        // service test has it as text.
        PastPriceMemoryDialog d(nullptr, with_settings({{u"default_tax_rate"_s, 2.5}}), u"Pandora"_s, entry);
        QCOMPARE(d.windowTitle(), u"Fiyat Arşivi Kaydını Düzenle"_s);
        QCOMPARE(named<widgets::ItemSearchInput>(&d, "item_search")->text(), u"Raptor"_s);
        QCOMPARE(named<widgets::CountBox>(&d, "spn_qty")->value(), qty);
        QCOMPARE(named<widgets::RateBox>(&d, "spn_tax")->value(), tax);
        QCOMPARE(named<QComboBox>(&d, "cmb_srv")->currentText(), server);
        QCOMPARE(named<QComboBox>(&d, "cmb_cat")->currentText(), category);
    }

    // Checks the way from a stored entry through the fields and back into a record, then the rules
    // for the date text.
    void archive_form_saves_every_key_with_the_typed_values() {
        core::FixedClock clock(NOON);
        // The blanks around sold_at are deliberate: they show whether trimming happens on display
        // or on saving.
        const QVariantMap entry{{u"id"_s, 7},
                                {u"item_name"_s, u"Raptor"_s},
                                {u"upgrade_level"_s, u"Reb +3"_s},
                                {u"category"_s, u"Silah"_s},
                                {u"server_name"_s, u"Zero"_s},
                                {u"qty"_s, 2},
                                {u"buy_unit_coins"_s, 120 * M},
                                {u"sell_unit_coins"_s, 165'500'000},
                                {u"tax_rate"_s, 3.0},
                                {u"sold_at"_s, u" 2024-11-02 18:00:00 "_s},
                                {u"net_profit_unit_coins"_s, 40 * M}};
        // The state is empty and the work server differs from the entry's, so the values shown
        // have to come from the entry.
        PastPriceMemoryDialog d(nullptr, {}, u"Atlas"_s, entry);
        QCOMPARE(named<QComboBox>(&d, "cmb_upg")->currentText(), u"Reb +3"_s);
        // The field shows the stored text unchanged, blanks included; trimming waits for OK.
        QCOMPARE(named<QLineEdit>(&d, "edt_date")->text(), u" 2024-11-02 18:00:00 "_s);
        // setEditText() stands for free typing and does not need a matching list item. The blanks
        // must be gone in the record, which gets "+9".
        named<QComboBox>(&d, "cmb_upg")->setEditText(u"  +9 "_s);
        named<QLineEdit>(&d, "edt_notes")->setText(u" gece pazarı "_s);
        // Calls the OK slot directly, so the dialog needs no event loop and is never shown.
        d._on_ok();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(keys_of(d.result_payload()), ARCHIVE_KEYS);
        // Refers into the dialog's own optional, so it is valid only while the dialog lives and
        // keeps this record.
        const core::OrderedMap& p = *d.result_payload();
        QCOMPARE(p.value(u"upgrade_level"_s).toString(), u"+9"_s);
        QCOMPARE(p.value(u"qty"_s).toLongLong(), 2);
        QCOMPARE(p.value(u"buy_unit_coins"_s).toLongLong(), 120 * M);
        // The price passed through an edit field untouched and must come back to the coin:
        // 165,500,000, not a value rounded to whole M.
        QCOMPARE(p.value(u"sell_unit_coins"_s).toLongLong(), 165'500'000);
        QCOMPARE(p.value(u"tax_rate"_s).toDouble(), 3.0);
        QCOMPARE(p.value(u"sold_at"_s).toString(), u"2024-11-02 18:00:00"_s);
        QCOMPARE(p.value(u"notes"_s).toString(), u"gece pazarı"_s);

        // An emptied date takes the whole date and time; any other text is the period as the user
        // names it ("2025-10", "dun aksam"), stored trimmed.
        PastPriceMemoryDialog n(nullptr, {}, u"Atlas"_s);
        // A name is required before the date is looked at; without it OK would stop at the warning
        // and leave no record to read.
        named<widgets::ItemSearchInput>(&n, "item_search")->setText(u"Kalkan"_s);
        // Blanks alone count as an emptied date.
        named<QLineEdit>(&n, "edt_date")->setText(u"  "_s);
        n._on_ok();
        QCOMPARE(n.result_payload()->value(u"sold_at"_s).toString(), u"2025-03-01 14:22:10"_s);
        QCOMPARE(n.result_payload()->value(u"buy_unit_coins"_s).toLongLong(), 0); // 0 prices are accepted
        for (const QString& period : {u" 2025-10 "_s, u"dun aksam"_s}) {
            PastPriceMemoryDialog t(nullptr, {}, u"Atlas"_s);
            named<widgets::ItemSearchInput>(&t, "item_search")->setText(u"Kalkan"_s);
            named<QLineEdit>(&t, "edt_date")->setText(period);
            // A new recorder for each round, so an empty list means that this very OK raised no
            // message.
            uikit::MessageRecorder boxes;
            t._on_ok();
            QVERIFY(boxes.boxes.isEmpty());
            QCOMPARE(t.result_payload()->value(u"sold_at"_s).toString(), period.trimmed());
        }
    }

    // One row per refusal: a missing name for each form, then a bad price for the two forms with
    // price fields. Names made of blanks count as missing, and the custom item rows leave the
    // price empty because that form is given none.
    void missing_name_or_bad_price_stays_open_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("archive, no name")
            << u"archive"_s << u"  "_s << QString() << u"Eksik Bilgi"_s << u"İtem adını girin."_s;
        QTest::newRow("watchlist, no name")
            << u"watch"_s << QString() << QString() << u"Eksik Bilgi"_s << u"Lütfen bir item adı girin."_s;
        QTest::newRow("custom item, blank name")
            << u"custom"_s << u"   "_s << QString() << u"Eksik Bilgi"_s << u"İtem adını girin."_s;
        // The name is filled in, so the check gets as far as the price. The message quotes the
        // field's label and the typed text.
        QTest::newRow("archive, unreadable price")
            << u"archive"_s << u"Raptor"_s << u"on iki"_s << u"Geçersiz Tutar"_s
            << u"'Alış Fiyatı' okunamadı: 'on iki' (örnek: 12.5 veya 1,5)."_s;
        // "-5" can be read as a number, so it gets its own message instead of the unreadable one.
        // The label differs from the archive form's.
        QTest::newRow("watchlist, negative price")
            << u"watch"_s << u"Raptor"_s << u"-5"_s << u"Geçersiz Tutar"_s
            << u"'Referans Buy Fiyatı' eksi olamaz: '-5'."_s;
    }
    // Runs the same checks on three different form classes. OK and the record are reached through
    // small functions, since QDialog itself offers neither result_payload() nor _on_ok().
    void missing_name_or_bad_price_stays_open() {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QString, price);
        QFETCH(QString, title);
        QFETCH(QString, text);
        uikit::MessageRecorder boxes;
        // Owns whichever form is built. The functions below hold a plain pointer to it; they are
        // declared later and so are destroyed first.
        std::unique_ptr<QDialog> d;
        std::function<bool()> has_payload;
        std::function<void()> ok;
        if (form == u"archive"_s) {
            auto* f = new PastPriceMemoryDialog(nullptr, {}, u"Atlas"_s);
            named<widgets::ItemSearchInput>(f, "item_search")->setText(name);
            named<widgets::PriceInput>(f, "price_buy")->edit()->setText(price);
            has_payload = [f] { return f->result_payload().has_value(); };
            ok = [f] { f->_on_ok(); };
            d.reset(f);
        } else if (form == u"watch"_s) {
            auto* f = new WatchlistDialog(nullptr, {}, u"Atlas"_s);
            named<widgets::ItemSearchInput>(f, "item_search")->setText(name);
            named<widgets::PriceInput>(f, "price_buy")->edit()->setText(price);
            has_payload = [f] { return f->result_payload().has_value(); };
            ok = [f] { f->_on_ok(); };
            d.reset(f);
        } else {
            auto* f = new CustomItemDialog(nullptr);
            named<QLineEdit>(f, "edt_name")->setText(name);
            has_payload = [f] { return f->result_payload().has_value(); };
            ok = [f] { f->_on_ok(); };
            d.reset(f);
        }
        // Shown for real, because the visibility check further down would otherwise fail even for
        // a form that stayed open.
        d->show();
        // Pressed twice to prove that a refused OK leaves the form usable and does not swallow the
        // next warning.
        ok();
        ok();
        QCOMPARE(boxes.boxes.size(), 2); // every press warns again
        QCOMPARE(boxes.boxes.at(1).kind, uikit::MsgKind::Warning);
        QCOMPARE(boxes.boxes.at(1).title, title);
        QCOMPARE(boxes.boxes.at(1).text, text);
        // The warning must belong to the form itself, so that it opens over it and not over some
        // other window.
        QCOMPARE(boxes.boxes.at(1).parent.data(), d.get());
        QVERIFY(d->isVisible());
        QVERIFY(!has_payload());
        // Cancelling after refused attempts ends as Rejected and still leaves no record.
        button(d.get(), u"Vazgeç"_s)->click();
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!has_payload());
    }

    // The form starts from category "Takı" and level "+8". A row that expects one of these again
    // says that the pick must leave that field alone.
    void item_pick_takes_category_and_level_data() {
        QTest::addColumn<QVariantMap>("picked");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("level");
        QTest::newRow("both") << QVariantMap{{u"category"_s, u"Zırh"_s}, {u"upg"_s, u"+3"_s}} << u"Zırh"_s
                              << u"+3"_s;
        QTest::newRow("no category") << QVariantMap{{u"upg"_s, u"+5"_s}} << u"Takı"_s << u"+5"_s;
        QTest::newRow("no level") << QVariantMap{{u"category"_s, u"Zırh"_s}} << u"Zırh"_s << u"+8"_s;
        // The key is present but holds null, which counts the same as no key: "+8" stays.
        QTest::newRow("null level") << QVariantMap{{u"upg"_s, QVariant::fromValue(nullptr)}} << u"Takı"_s
                                    << u"+8"_s;
        // Empty text is a value, unlike null, and clears the level. An item without levels would
        // otherwise keep the previous "+8".
        QTest::newRow("empty level empties it") << QVariantMap{{u"upg"_s, u""_s}} << u"Takı"_s << QString();
        // A pick can't bring in a category that is not listed, whereas a stored entry with an
        // unknown category is shown as it stands.
        QTest::newRow("unknown category")
            << QVariantMap{{u"category"_s, u"Uydurma"_s}} << u"Takı"_s << u"+8"_s;
    }
    void item_pick_takes_category_and_level() {
        QFETCH(QVariantMap, picked);
        QFETCH(QString, category);
        QFETCH(QString, level);
        // Guards the table's own assumption. If either category left the catalogue, the rows would
        // fail for a reason that has nothing to do with the pick.
        QVERIFY(icons::CATEGORIES().contains(u"Takı"_s) && icons::CATEGORIES().contains(u"Zırh"_s));
        const QVariantMap entry{{u"item_name"_s, u"Yüzük"_s},
                                {u"category"_s, u"Takı"_s},
                                {u"upgrade_level"_s, u"+8"_s},
                                {u"notes"_s, u"not"_s},
                                {u"qty"_s, 3}};
        PastPriceMemoryDialog ph(nullptr, {}, u"Atlas"_s, entry);
        // Emits the search field's signal directly, in place of a choice from its list, so the map
        // can hold combinations such as a null level.
        Q_EMIT named<widgets::ItemSearchInput>(&ph, "item_search")->itemPicked(picked);
        QCOMPARE(named<QComboBox>(&ph, "cmb_cat")->currentText(), category);
        QCOMPARE(named<QComboBox>(&ph, "cmb_upg")->currentText(), level);
        // Quantity and notes are no part of a pick and must survive it.
        QCOMPARE(named<widgets::CountBox>(&ph, "spn_qty")->value(), 3);
        QCOMPARE(named<QLineEdit>(&ph, "edt_notes")->text(), u"not"_s);
        // The same entry and pick go to the watchlist form, which has to follow the same rules for
        // category and level.
        WatchlistDialog w(nullptr, {}, u"Atlas"_s, entry);
        Q_EMIT named<widgets::ItemSearchInput>(&w, "item_search")->itemPicked(picked);
        QCOMPARE(named<QComboBox>(&w, "cmb_cat")->currentText(), category);
        QCOMPARE(named<QComboBox>(&w, "cmb_upg")->currentText(), level);
    }

    // Tells the two sources apart: a stored entry makes the form an edit, a prefill only presets a
    // new entry. The title shows which of them was taken.
    void watchlist_form_starts_from_the_entry_over_the_prefill_data() {
        QTest::addColumn<QVariantMap>("edit_w");
        QTest::addColumn<QVariantMap>("prefill");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("notes");
        const QVariantMap stored{{u"id"_s, 4},
                                 {u"item_name"_s, u"Kalkan"_s},
                                 {u"upgrade_level"_s, u"+9"_s},
                                 {u"notes"_s, u"kayıtlı"_s},
                                 {u"ref_buy_coins"_s, 5 * M}};
        const QVariantMap pre{
            {u"item_name"_s, u"Raptor"_s}, {u"category"_s, u"Silah"_s}, {u"upgrade_level"_s, u"+3"_s}};
        const QString add = u"Piyasa Fiyat Defterine İtem Ekle"_s;
        QTest::newRow("prefilled new entry")
            << QVariantMap() << pre << add << u"Raptor"_s << u"+3"_s << QString();
        // Name and level are in both maps with different values, so the expected "Kalkan" and "+9"
        // can only come from the stored entry.
        QTest::newRow("edit wins over prefill")
            << stored << pre << u"Fiyat Defterini Düzenle"_s << u"Kalkan"_s << u"+9"_s << u"kayıtlı"_s;
        // An empty item name must not make the form discard the rest of the prefill; the level
        // "+2" still arrives.
        QTest::newRow("no name: boxes still preset")
            << QVariantMap() << QVariantMap{{u"item_name"_s, u""_s}, {u"upgrade_level"_s, u"+2"_s}} << add
            << QString() << u"+2"_s << QString();
    }
    void watchlist_form_starts_from_the_entry_over_the_prefill() {
        QFETCH(QVariantMap, edit_w);
        QFETCH(QVariantMap, prefill);
        QFETCH(QString, title);
        QFETCH(QString, name);
        QFETCH(QString, level);
        QFETCH(QString, notes);
        WatchlistDialog d(nullptr, {}, u"Atlas"_s, edit_w, prefill);
        QCOMPARE(d.windowTitle(), title);
        QCOMPARE(named<widgets::ItemSearchInput>(&d, "item_search")->text(), name);
        QCOMPARE(named<QComboBox>(&d, "cmb_upg")->currentText(), level);
        QCOMPARE(named<QLineEdit>(&d, "edt_notes")->text(), notes);
    }

    void watchlist_form_saves_every_key_and_a_zero_price_as_untouched() {
        // Both the sell price and the tax rate are stored as 0, but they are treated differently:
        // the price field stays empty, while the tax shows 3.
        const QVariantMap stored{{u"id"_s, 4},
                                 {u"item_name"_s, u"Kalkan"_s},
                                 {u"server_name"_s, u"Zero"_s},
                                 {u"ref_buy_coins"_s, 5 * M},
                                 {u"ref_sell_coins"_s, 0},
                                 {u"tax_rate"_s, 0},
                                 {u"custom_image"_s, u"data:image/png;base64,AA=="_s}};
        WatchlistDialog d(nullptr, {}, u"Atlas"_s, stored);
        QCOMPARE(named<widgets::PriceInput>(&d, "price_sell")->edit()->text(),
                 QString()); // 0 leaves the field as it starts
        QCOMPARE(named<widgets::RateBox>(&d, "spn_tax")->value(), 3.0);
        QCOMPARE(named<QComboBox>(&d, "cmb_srv")->currentText(), u"Zero"_s);
        // The comma works as decimal sign and the field counts in M, so "7,5" becomes 7,500,000
        // coins in the record.
        named<widgets::PriceInput>(&d, "price_sell")->edit()->setText(u"7,5"_s);
        d._on_ok();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(keys_of(d.result_payload()), WATCH_KEYS);
        // The buy price was not touched, and the stored amount has to come back unchanged.
        QCOMPARE(d.result_payload()->value(u"ref_buy_coins"_s).toLongLong(), 5 * M);
        QCOMPARE(d.result_payload()->value(u"ref_sell_coins"_s).toLongLong(), 7'500'000);
        // The record takes the 3.0 that was shown, not the stored 0: saving writes what the user
        // saw.
        QCOMPARE(d.result_payload()->value(u"tax_rate"_s).toDouble(), 3.0);
    }

    // Follows a picture from the chosen file to the record, with a cancelled second choice between
    // them, then saves a second item that has no picture.
    void custom_item_keeps_its_picture_when_a_new_pick_is_cancelled() {
        QTemporaryDir dir;
        const QString first = dir.filePath(u"ikon.png"_s);
        // Six bytes only, far from a whole image. The form takes them all the same, so this test
        // covers the reading and encoding of the file, not the decoding of a picture. The explicit
        // length leaves out the literal's closing zero byte.
        QVERIFY(core::write_file_atomic(first, QByteArray("\x89PNG\r\n", 6)));
        uikit::MessageRecorder boxes;
        CustomItemDialog d(nullptr);
        named<QLineEdit>(&d, "edt_name")->setText(u"  Ejder Pulu "_s);
        // An emptied level is a valid choice and must be saved as empty, not replaced by the first
        // level of the list.
        named<QComboBox>(&d, "cmb_upg")->setEditText(QString());
        // One answer per file question, in order: the file for the button click, then empty text
        // for a cancelled choice. It has to be set before the click.
        boxes.file_answers = {first, QString()};
        button(&d, u"🖼️ PNG/JPG Resim Seç"_s)->click();
        QCOMPARE(named<QLabel>(&d, "lbl_img")->text(), u"✅ Özel resim yüklendi."_s);
        const QString uri = d.img_uri();
        // The expected text is built from the same bytes, so any change to the content on the way
        // would show.
        QCOMPARE(uri,
                 u"data:image/png;base64,"_s + QString::fromLatin1(QByteArray("\x89PNG\r\n", 6).toBase64()));
        d._pick_img(); // cancelled: the first picture stays
        QCOMPARE(d.img_uri(), uri);
        button(&d, u"💾 Kataloğa Ekle"_s)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(keys_of(d.result_payload()),
                 (QStringList{u"name"_s, u"category"_s, u"sub_type"_s, u"default_upg"_s, u"kc_price"_s,
                              u"icon_type"_s, u"custom_image"_s}));
        const core::OrderedMap& p = *d.result_payload();
        QCOMPARE(p.value(u"name"_s).toString(), u"Ejder Pulu"_s);
        // This value and the icon type below were never set by the test; the form supplies them
        // itself.
        QCOMPARE(p.value(u"sub_type"_s).toString(), u"Özel"_s);
        QCOMPARE(p.value(u"default_upg"_s).toString(), QString());
        QCOMPARE(p.value(u"kc_price"_s).toLongLong(), 0);
        QCOMPARE(p.value(u"icon_type"_s).toString(), u"chest"_s);
        QCOMPARE(p.value(u"custom_image"_s).toString(), uri);

        // Without a picture the custom image reads as empty text, and the label keeps its hint
        // about the automatic icon.
        CustomItemDialog plain(nullptr);
        named<QLineEdit>(&plain, "edt_name")->setText(u"Taş"_s);
        named<widgets::CountBox>(&plain, "spn_kc")->setValue(250);
        plain._on_ok();
        QCOMPARE(plain.result_payload()->value(u"custom_image"_s).toString(), QString());
        QCOMPARE(plain.result_payload()->value(u"kc_price"_s).toLongLong(), 250);
        QCOMPARE(named<QLabel>(&plain, "lbl_img")->text(),
                 u"Özel resim seçilmedi (otomatik KO ikonu kullanılır)"_s);
    }
};

// Supplies main() with the application object that the widgets need. The class is declared in a
// .cpp file, so its generated meta-object code has to be included after it.
QTEST_MAIN(EntryFormsTest)
#include "test_entry_forms.moc"
