// The settings dialog: its start values, the rates grid, saving, backup, export and import, most of
// it against the real data service in a temporary folder.
#include "core/files.h"
#include "core/records.h"
#include "merchant/money.h"
#include "merchant/servers.h"
#include "setupforms/settings_dialog.h"
#include "support.h"
#include "testsupport/named.h"
#include "testsupport/service_app.h"
#include "wire/paths.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using testsupport::named;
using namespace setupforms;
using support::button;

namespace {
// Typed as qint64 so that amounts such as 160 * M are multiplied in 64 bits, as the service's coin
// counts need.
constexpr qint64 M = merchant::COIN_PER_M;

// Takes the settings out of a whole state, whether the service just answered it or the dialog
// handed it out, so both can be compared key by key.
QVariantMap settings_of(const QVariantMap& state) {
    return core::map(state, u"settings"_s);
}

// The reverse of settings_of: a state that holds nothing but settings, enough to build a dialog
// without a service.
QVariantMap with_settings(const QVariantMap& settings) {
    return {{u"settings"_s, settings}};
}

// The state without what changes on every write.
QVariantMap data_of(QVariantMap state) {
    // The state was passed by value, so these removals work on a copy and the caller's map stays
    // complete.
    state.remove(u"state_version"_s);
    state.remove(u"db_path"_s);
    state.remove(u"backup_path"_s); // a replacing import answers where it backed up first
    return state;
}

// The record lists of a state. The merge test compares these one by one, because a merge keeps the
// target's own settings and whole states would therefore differ.
const QStringList LISTS{u"inventory"_s,    u"sales"_s,       u"merchant_chars"_s, u"upgrade_sessions"_s,
                        u"upgrades"_s,     u"losses"_s,      u"price_history"_s,  u"watchlist"_s,
                        u"capital_logs"_s, u"custom_items"_s};
} // namespace

// Qt Test runs the private slots as tests and takes a slot ending in _data as the row table of its
// namesake. Tests of pure display pass null for window and api; those that need a certain answer
// or failure use FakeDesk; the rest run against ServiceApp and read the state back from it. Each
// test builds its own fixture, so none depends on the order of the slots. Handlers such as _save()
// are mostly called directly, and MessageRecorder collects the message boxes and supplies the file
// chooser's answers.
class SettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Columns are the stored settings, then what the tax box, the KC box and the capital field
    // must show for them.
    void settings_form_starts_from_stored_values_and_defaults_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<double>("tax");
        QTest::addColumn<double>("kc");
        QTest::addColumn<QString>("capital");
        QTest::newRow("empty settings") << QVariantMap() << 3.0 << 1280.0 << u"0"_s;
        // The two zeros are treated differently: a stored tax of 0 is a real rate and stays 0,
        // while a KC rate of 0 counts as not set and gives 1280.
        QTest::newRow("stored zero tax, zero kc")
            << QVariantMap{{u"default_tax_rate"_s, 0}, {u"kc_3200_tl_rate"_s, 0}} << 0.0 << 1280.0 << u"0"_s;
        // The service stores these values as text, so the form must read numbers from strings. The
        // capital is stored in coins and shown in millions: 12500000 becomes 12.5.
        QTest::newRow("saved texts") << QVariantMap{{u"default_tax_rate"_s, u"2.5"_s},
                                                    {u"kc_3200_tl_rate"_s, u"1500.0"_s},
                                                    {u"starting_capital_coins"_s, u"12500000"_s}}
                                     << 2.5 << 1500.0 << u"12.5"_s;
        // A key that is present but null must act like a missing one, so the KC box shows 1280. A
        // capital of -4 coins shows as 0.
        QTest::newRow("null kc, negative capital")
            << QVariantMap{{u"kc_3200_tl_rate"_s, QVariant::fromValue(nullptr)},
                           {u"starting_capital_coins"_s, -4}}
            << 3.0 << 1280.0 << u"0"_s;
        // A plain QDoubleSpinBox would clamp 250 to its maximum, and the next save would then
        // write a tax rate nobody entered.
        QTest::newRow("tax above the range is shown as it stands")
            << QVariantMap{{u"default_tax_rate"_s, 250}} << 250.0 << 1280.0 << u"0"_s;
    }
    void settings_form_starts_from_stored_values_and_defaults() {
        QFETCH(QVariantMap, settings);
        QFETCH(double, tax);
        QFETCH(double, kc);
        QFETCH(QString, capital);
        // Window and api can be null here because the test reads the form and sends nothing.
        SettingsDialog d(nullptr, nullptr, with_settings(settings));
        QCOMPARE(named<widgets::RateBox>(&d, "spn_tax")->value(), tax);
        QCOMPARE(named<widgets::RateBox>(&d, "spn_kc")->value(), kc);
        QCOMPARE(named<QLineEdit>(&d, "edt_cap_m")->text(), capital);
        // No row stores a default server, so this is the fallback choice.
        QCOMPARE(named<QComboBox>(&d, "cmb_def_srv")->currentText(), u"Atlas"_s);
        // updated_state() stays empty until the service has accepted a write, which is how a
        // caller can tell that there is a new state to take over.
        QVERIFY(!d.updated_state());
    }

    void unknown_default_server_is_kept_and_db_path_shows_as_text() {
        SettingsDialog d(nullptr, nullptr,
                         {{u"settings"_s, QVariantMap{{u"default_server"_s, u"Zero"_s}}},
                          {u"db_path"_s, u"/veri/<b>tolvane.db"_s}});
        QCOMPARE(named<QComboBox>(&d, "cmb_def_srv")->currentText(), u"Zero"_s);
        // A default server the list no longer holds (a custom one after a reset) stays the default.
        SettingsDialog unknown(nullptr, nullptr, with_settings({{u"default_server"_s, u"Yok"_s}}));
        // If the missing name were not offered, the combo box would show another server and a save
        // would silently change the default.
        QCOMPARE(named<QComboBox>(&unknown, "cmb_def_srv")->currentText(), u"Yok"_s);
        // The path shows as it is, never as markup.
        bool found = false;
        // The label is found by its full text first, then its format is checked. With Qt's
        // automatic format the <b> in the path could be taken as a tag and vanish from the
        // display.
        for (QLabel* l : d.findChildren<QLabel*>())
            if (l->text() == u"Veritabanı: /veri/<b>tolvane.db"_s) found = l->textFormat() == Qt::PlainText;
        QVERIFY(found);
        // An empty state has no path at all; the label then shows a dash instead of ending after
        // the colon.
        SettingsDialog none(nullptr, nullptr, {});
        found = false;
        for (QLabel* l : none.findChildren<QLabel*>())
            found = found || l->text() == u"Veritabanı: —"_s;
        QVERIFY(found);
    }

    // Three servers to a line, in the order of the server list; stored rates, 350 without one.
    void rate_grid_has_a_box_per_server_and_keeps_stored_fractions() {
        // Two built-in servers have a stored rate, one of them below a whole lira, and the custom
        // servers have none, which covers both the stored and the fallback case.
        const QVariantMap settings{{u"custom_servers"_s, QVariantList{u"PvP-1"_s, u"PvP-2"_s}},
                                   {u"server_gb_rates"_s, QVariantMap{{u"Zero"_s, 410}, {u"Atlas"_s, 0.5}}}};
        SettingsDialog d(nullptr, nullptr, with_settings(settings));
        const QStringList names = merchant::get_all_server_names(settings);
        const QStringList rows = d.rate_servers();
        auto* grid = qobject_cast<QGridLayout*>(named<QWidget>(&d, "_rates_container")->layout());
        // The cast gives null if the container has another kind of layout, so this must hold
        // before the grid is used.
        QVERIFY(grid);
        // Equal sizes are checked first because the loop indexes rows with the positions of names.
        QCOMPARE(rows.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(rows.at(i), names.at(i));
            // The grid holds the widget around each rate box, not the box itself, so the position
            // is looked up through the parent; asking for the box would give -1.
            const int at = grid->indexOf(d.rate_input(rows.at(i))->parentWidget());
            int row = -1, col = -1, rs = 0, cs = 0;
            grid->getItemPosition(at, &row, &col, &rs, &cs);
            // Filled row by row, three across: server 4, counted from 0, belongs in row 1, column
            // 1.
            QCOMPARE(qMakePair(row, col), qMakePair(i / 3, i % 3));
        }
        QCOMPARE(d.rate_input(u"Zero"_s)->value(), 410.0);
        QCOMPARE(d.rate_input(u"Atlas"_s)->value(),
                 0.5); // shown and kept as stored, though the box shows whole lira
        QCOMPARE(d.rate_input(u"PvP-2"_s)->value(), 350.0);
        QCOMPARE(d.rate_input(u"PvP-2"_s)->suffix(), u" ₺"_s);
    }

    // The seven keys reach the service and are stored as sent; the dialog closes accepted.
    void save_stores_the_seven_keys() {
        testsupport::ServiceApp app;
        // On a failed start the message carries the service's own error, and the test stops before
        // using an app that is not open.
        QVERIFY2(app.ok(), qPrintable(app.open_error()));
        uikit::MessageRecorder boxes;
        SettingsDialog d(&app.window, app.api, app.state);
        named<QComboBox>(&d, "cmb_def_srv")->setCurrentText(u"Zero"_s);
        named<widgets::RateBox>(&d, "spn_tax")->setValue(2.5);
        named<widgets::RateBox>(&d, "spn_kc")->setValue(1300);
        d.rate_input(u"Zero"_s)->setValue(420);
        // The dot is a decimal point, not a thousands separator: 1.500 means 1.5 million, so
        // 1500000 coins are expected below, and the reopened dialog shows 1.5.
        named<QLineEdit>(&d, "edt_cap_m")->setText(u"1.500"_s);
        d._save();
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // Must hold before the state is dereferenced below; on failure QVERIFY leaves the test
        // here.
        QVERIFY(d.updated_state());
        // Read afresh from the service, so the next comparison shows that the state the dialog
        // hands out is the one really stored.
        const QVariantMap stored = settings_of(app.desk()->get(wire::paths::state()));
        QCOMPARE(settings_of(*d.updated_state()), stored);
        QCOMPARE(stored.value(u"default_server"_s), QVariant(u"Zero"_s));
        QCOMPARE(stored.value(u"active_server_filter"_s), QVariant(u"Zero"_s)); // the stored filter was ALL
        // The rates come back as text, also for whole numbers: 1300 is stored as 1300.0. Comparing
        // as QVariant checks the type along with the value.
        QCOMPARE(stored.value(u"default_tax_rate"_s), QVariant(u"2.5"_s));
        QCOMPARE(stored.value(u"kc_3200_tl_rate"_s), QVariant(u"1300.0"_s));
        // The single GB rate follows the chosen default server: Zero has 420, whereas Atlas would
        // have given 350.
        QCOMPARE(stored.value(u"gb_tl_rate"_s), QVariant(u"420.0"_s));
        QCOMPARE(stored.value(u"starting_capital_coins"_s), QVariant(u"1500000"_s));
        const QVariantMap rates = stored.value(u"server_gb_rates"_s).toMap();
        // Rates are saved for all servers in the grid, also those nobody touched; Atlas is stored
        // with the 350 its box was showing.
        QCOMPARE(rates.size(), d.rate_servers().size());
        QCOMPARE(rates.value(u"Zero"_s).toDouble(), 420.0);
        QCOMPARE(rates.value(u"Atlas"_s).toDouble(), 350.0);

        // Opened again on what is stored, the same default keeps the new filter.
        SettingsDialog again(&app.window, app.api, *d.updated_state());
        QCOMPARE(named<widgets::RateBox>(&again, "spn_tax")->value(), 2.5);
        QCOMPARE(named<QLineEdit>(&again, "edt_cap_m")->text(), u"1.5"_s);
        again._save();
        QCOMPARE(settings_of(*again.updated_state()).value(u"active_server_filter"_s), QVariant(u"Zero"_s));
    }

    // Coins that the field rounds for showing are sent back as stored unless the field was edited.
    void capital_kept_unless_edited() {
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        // The posted answer becomes the app's state, so the dialog opens on an amount that two
        // decimals cannot express.
        app.state = app.desk()->post(wire::paths::settings(), {{u"starting_capital_coins"_s, 12'345'678}});
        uikit::MessageRecorder boxes;
        SettingsDialog untouched(&app.window, app.api, app.state);
        // 12,345,678 coins are 12.345678 million, which rounds to 12.35 in the field.
        QCOMPARE(named<QLineEdit>(&untouched, "edt_cap_m")->text(), u"12.35"_s);
        // The same text with blanks around it does not count as an edit. Reading it back as an
        // amount would store 12,350,000 and change the capital by 4,322 coins.
        named<QLineEdit>(&untouched, "edt_cap_m")->setText(u" 12.35 "_s);
        untouched._save();
        QCOMPARE(settings_of(*untouched.updated_state()).value(u"starting_capital_coins"_s),
                 QVariant(u"12345678"_s));

        SettingsDialog edited(&app.window, app.api, *untouched.updated_state());
        // One digit less is a real edit, so the field's own value counts now: 12.34 million is
        // 12,340,000 coins, and the old remainder is dropped.
        named<QLineEdit>(&edited, "edt_cap_m")->setText(u"12.34"_s);
        edited._save();
        QCOMPARE(settings_of(*edited.updated_state()).value(u"starting_capital_coins"_s),
                 QVariant(u"12340000"_s));

        SettingsDialog emptied(&app.window, app.api, *edited.updated_state());
        // An emptied field is a valid entry meaning 0, not an unreadable one, so no warning may
        // appear.
        named<QLineEdit>(&emptied, "edt_cap_m")->clear();
        emptied._save();
        QCOMPARE(settings_of(*emptied.updated_state()).value(u"starting_capital_coins"_s), QVariant(u"0"_s));
        QCOMPARE(boxes.boxes.size(), 0);
    }

    void unreadable_or_refused_save_keeps_dialog_data() {
        QTest::addColumn<QString>("capital");
        QTest::addColumn<QString>("title");
        QTest::newRow("unreadable capital") << u"on iki"_s << u"Geçersiz Tutar"_s;
        QTest::newRow("negative capital") << u"-3"_s << u"Geçersiz Tutar"_s;
        // This many millions is about 10^20 coins, more than the roughly 9.2 × 10^18 a qint64 can
        // hold, so it must end in the warning rather than in a wrapped number.
        QTest::newRow("capital above what the service keeps") << u"99999999999999"_s << u"Geçersiz Tutar"_s;
    }
    void unreadable_or_refused_save_keeps_dialog() {
        QFETCH(QString, capital);
        QFETCH(QString, title);
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        // Taken before the dialog writes anything, to compare the stored tax rate at the end.
        const QVariantMap before = app.desk()->get(wire::paths::state());
        uikit::MessageRecorder boxes;
        SettingsDialog d(&app.window, app.api, app.state);
        named<QLineEdit>(&d, "edt_new_srv")->setText(u"PvP-9"_s);
        d._add_custom_server(); // an earlier write: its state must survive the failed save
        const QVariantMap earlier = *d.updated_state();
        // A valid change beside the bad capital: if the save wrote its values piece by piece, this
        // 7 would reach the service.
        named<widgets::RateBox>(&d, "spn_tax")->setValue(7);
        named<QLineEdit>(&d, "edt_cap_m")->setText(capital);
        d._save();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).kind, uikit::MsgKind::Warning);
        QCOMPARE(boxes.boxes.at(0).title, title);
        QVERIFY(!boxes.boxes.at(0).text.isEmpty());
        // Rejected is also the result a QDialog starts with, so this says that the dialog was not
        // accepted, not that it was closed.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(*d.updated_state(), earlier);
        QCOMPARE(named<QLineEdit>(&d, "edt_cap_m")->text(), capital);
        QCOMPARE(named<widgets::RateBox>(&d, "spn_tax")->value(), 7.0);
        // Just the tax rate is compared, since the server added earlier has rightly changed the
        // stored state.
        const QVariantMap after = app.desk()->get(wire::paths::state());
        QCOMPARE(settings_of(after).value(u"default_tax_rate"_s),
                 settings_of(before).value(u"default_tax_rate"_s));
    }

    // Adding a server stores it at once and keeps what was typed but not saved.
    void add_server_keeps_typed_values() {
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        uikit::MessageRecorder boxes;
        SettingsDialog d(&app.window, app.api, app.state);
        // Shown for real, because focus, the key press and the isVisible() check below depend on
        // it.
        d.show();
        named<QComboBox>(&d, "cmb_def_srv")->setCurrentText(u"Pandora"_s);
        d.rate_input(u"Zero"_s)->setValue(777);
        named<widgets::RateBox>(&d, "spn_tax")->setValue(4.5);
        named<QLineEdit>(&d, "edt_new_srv")->setFocus();
        named<QLineEdit>(&d, "edt_new_srv")->setText(u"  PvP-Arena  "_s);
        // The save button is the dialog's default, so a Return that the name field let through
        // would press it, save the typed values and close the dialog.
        QTest::keyClick(named<QLineEdit>(&d, "edt_new_srv"), Qt::Key_Return); // Enter adds; it must not save
        QVERIFY(d.isVisible());
        QCOMPARE(boxes.boxes.size(), 0);
        QVERIFY(d.updated_state());
        QCOMPARE(named<QLineEdit>(&d, "edt_new_srv")->text(), QString());
        // The blanks around the typed name are trimmed before it is sent.
        QCOMPARE(merchant::get_custom_servers(d.settings()), QStringList{u"PvP-Arena"_s});
        QVERIFY(d.rate_input(u"PvP-Arena"_s));
        QCOMPARE(d.rate_input(u"PvP-Arena"_s)->value(), 350.0);
        // The grid has gained a row for the new server, and the unsaved 777 must survive that.
        QCOMPARE(d.rate_input(u"Zero"_s)->value(), 777.0);
        QCOMPARE(named<widgets::RateBox>(&d, "spn_tax")->value(), 4.5);
        QCOMPARE(named<QComboBox>(&d, "cmb_def_srv")->currentText(), u"Pandora"_s);
        QVERIFY(named<QComboBox>(&d, "cmb_def_srv")->findText(u"PvP-Arena"_s) >= 0);
        const QVariantMap stored = settings_of(app.desk()->get(wire::paths::state()));
        QCOMPARE(stored.value(u"custom_servers"_s).toList(), QVariantList{u"PvP-Arena"_s});
        QCOMPARE(stored.value(u"default_server"_s).toString(), u"Atlas"_s); // nothing else was saved
        // The 777 is still just typed: adding sent the server list and not the rates.
        QVERIFY(!stored.value(u"server_gb_rates"_s).toMap().contains(u"Zero"_s));

        // The same name again sends the unchanged list, and still clears the field.
        named<QLineEdit>(&d, "edt_new_srv")->setText(u"PvP-Arena"_s);
        // This time through the button, the other way to add besides Return.
        support::button(&d, u"+ Sunucu Ekle"_s)->click();
        QCOMPARE(named<QLineEdit>(&d, "edt_new_srv")->text(), QString());
        QCOMPARE(merchant::get_custom_servers(d.settings()), QStringList{u"PvP-Arena"_s});
        QCOMPARE(d.rate_input(u"Zero"_s)->value(), 777.0);
        // A blank name is ignored.
        named<QLineEdit>(&d, "edt_new_srv")->setText(u"   "_s);
        // A name of blanks alone sends nothing and shows no message, and the field is left as
        // typed, unlike after a successful add.
        d._add_custom_server();
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(named<QLineEdit>(&d, "edt_new_srv")->text(), u"   "_s);
    }

    void failed_add_keeps_the_name() {
        support::FakeDesk fake;
        // The fake refuses all requests with this text, which must reach the message box
        // unchanged.
        fake.service->answer = [](const wire::Request&) { return wire::Reply::error(500, u"Disk dolu."_s); };
        uikit::MessageRecorder boxes;
        SettingsDialog d(nullptr, fake.api(), {});
        // Counted beforehand, so that a row added ahead of the service's answer would be noticed.
        const int rows = d.rate_servers().size();
        named<QLineEdit>(&d, "edt_new_srv")->setText(u"PvP-X"_s);
        d._add_custom_server();
        QCOMPARE(fake.service->to(u"/api/settings"_s).size(), 1);
        // The request carries the new name inside the complete custom_servers list. Index 0 exists
        // because the count was checked just above.
        QCOMPARE(fake.service->seen.at(0).body.toMap().value(u"custom_servers"_s).toList(),
                 QVariantList{u"PvP-X"_s});
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, u"Hata"_s);
        QCOMPARE(boxes.boxes.at(0).text, u"Disk dolu."_s);
        QCOMPARE(named<QLineEdit>(&d, "edt_new_srv")->text(), u"PvP-X"_s);
        QCOMPARE(d.rate_servers().size(), rows);
        QVERIFY(!d.updated_state());
    }

    void backup_shows_where_it_went() {
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        uikit::MessageRecorder boxes;
        SettingsDialog d(&app.window, app.api, app.state);
        d._backup_now();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, u"Yedek Alındı"_s);
        const QString prefix = u"Veritabanı yedeği kaydedildi:\n"_s;
        QVERIFY(boxes.boxes.at(0).text.startsWith(prefix));
        // What follows the fixed text must be the path of a file that exists, so the message is
        // checked against the disk and not just for its wording.
        QVERIFY(QFile::exists(boxes.boxes.at(0).text.mid(prefix.size())));
        // A backup changes no data, so there is no new state to hand over.
        QVERIFY(!d.updated_state());

        support::FakeDesk fake;
        // A success without a path: the message then names the folder yedekler/ instead of ending
        // in nothing.
        fake.service->answer = [](const wire::Request&) { return wire::Reply::json({{u"ok"_s, true}}); };
        SettingsDialog bare(nullptr, fake.api(), {});
        bare._backup_now();
        QCOMPARE(boxes.last()->text, prefix + u"yedekler/"_s);
        fake.service->answer = [](const wire::Request&) { return wire::Reply::error(500, u"Yer yok."_s); };
        bare._backup_now();
        QCOMPARE(boxes.last()->title, u"Yedekleme Hatası"_s);
        QCOMPARE(boxes.last()->text, u"Yer yok."_s);
    }

    void export_writes_the_download() {
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        // The name has a letter outside ASCII, so that the exported bytes can be checked for it.
        app.add_char(u"Ayşe"_s);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"yedek.json"_s);
        // The target already exists, as when a user picks an old backup: a successful export
        // replaces it, a failed one must not touch it.
        QVERIFY(core::write_file_atomic(path, "eski yedek"));
        uikit::MessageRecorder boxes;
        SettingsDialog d(&app.window, app.api, app.state);

        boxes.file_answers = {QString()}; // cancelled: nothing asked of the service
        d._export_json();
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(boxes.file_requests.at(0).kind, uikit::FileKind::Save);
        QCOMPARE(boxes.file_requests.at(0).caption, u"JSON Yedek Kaydet"_s);
        // The suggested file name travels in the chooser's directory argument.
        QCOMPARE(boxes.file_requests.at(0).dir, u"do_zadoz_yedek.json"_s);
        QCOMPARE(boxes.file_requests.at(0).filter, u"JSON (*.json)"_s);

        boxes.file_answers = {path};
        d._export_json();
        QCOMPARE(boxes.last()->title, u"Başarılı"_s);
        QCOMPARE(boxes.last()->text, u"Yedek kaydedildi:\n"_s + path);
        QByteArray written;
        QVERIFY(core::read_file(path, &written));
        QVERIFY(written.startsWith("{"));
        QVERIFY(written.contains("Ayşe"));

        // A failed download leaves the file as it was.
        support::FakeDesk fake;
        // This fake was given no answer to send, so the export ends in an error before there is
        // anything to write.
        SettingsDialog offline(nullptr, fake.api(), {});
        QVERIFY(core::write_file_atomic(path, "eski yedek"));
        boxes.file_answers = {path};
        offline._export_json();
        QCOMPARE(boxes.last()->title, u"Hata"_s);
        QVERIFY(core::read_file(path, &written));
        QCOMPARE(written, QByteArray("eski yedek"));
        // A target that cannot be written is reported, not claimed as saved.
        boxes.file_answers = {dir.path()};
        // The target is a folder. The service still works here, so it is the writing of the file
        // that fails.
        d._export_json();
        QCOMPARE(boxes.last()->title, u"Hata"_s);
    }

    void export_then_import_round_trip() {
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        app.add_char(u"Ayşe"_s, u"Atlas"_s, 40 * M);
        const qint64 lot = app.add_lot(u"Raptor"_s, 3, 120 * M, u"Ayşe"_s);
        // Selling one of three leaves both a remaining lot and a sale, so the export covers
        // records that belong together.
        app.sell(lot, 1, 160 * M);
        app.desk()->post(wire::paths::watchlist(),
                         {{u"item_name"_s, u"Kalkan"_s}, {u"ref_buy_coins"_s, 5 * M}});
        app.desk()->post(wire::paths::custom_items(),
                         {{u"name"_s, u"Ejder Pulu"_s}, {u"category"_s, u"Diğer"_s}});
        app.state = app.desk()->post(wire::paths::settings(),
                                     {{u"custom_servers"_s, QVariantList{u"PvP-1"_s}},
                                      {u"server_gb_rates"_s, QVariantMap{{u"PvP-1"_s, 500.0}}}});
        // The answer to the last post is the state after all the writes above, so it serves as the
        // reference for both imports.
        const QVariantMap exported = app.state;

        QTemporaryDir dir;
        const QString file = dir.filePath(u"yedek.json"_s);
        uikit::MessageRecorder boxes;
        boxes.file_answers = {file};
        // The temporary dialog lives until the end of this statement, long enough for the export
        // to finish.
        SettingsDialog(&app.window, app.api, app.state)._export_json();

        // Changed after the export, then replaced by it: the exported data comes back whole.
        app.add_lot(u"Fazla"_s, 1, M);
        // With the extra lot above and this deletion, the import has to remove a record and also
        // bring one back.
        app.desk()->del(wire::paths::watchlist(
            core::integer(core::list(exported, u"watchlist"_s).value(0).toMap(), u"id"_s)));
        {
            // Yes means replace. The block ends the life of this answer before the one for the
            // merge is set up.
            support::QuestionAnswer yes(QMessageBox::Yes);
            boxes.file_answers = {file};
            SettingsDialog d(&app.window, app.api, app.state);
            d._import_json();
            QCOMPARE(yes.asked, 1);
            QCOMPARE(yes.title, u"Yedek Yükleme Modu"_s);
            QVERIFY(yes.text.startsWith(u"Mevcut veriler silinip sadece yedekteki veriler mi yazılsın?"_s));
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(boxes.last()->title, u"Başarılı"_s);
            QCOMPARE(boxes.last()->text, u"JSON yedeği başarıyla yüklendi!"_s);
            QVERIFY(d.updated_state());
            // Apart from the keys data_of drops, the whole state must match, settings and record
            // ids included.
            QCOMPARE(data_of(*d.updated_state()), data_of(exported));
            QCOMPARE(data_of(app.desk()->get(wire::paths::state())), data_of(exported));
        }

        // Merged into an empty data set: the same records, this PC's settings plus the file's servers.
        testsupport::ServiceApp other;
        QVERIFY(other.ok());
        // No means merge: records are added to what is there instead of replacing it.
        support::QuestionAnswer no(QMessageBox::No);
        boxes.file_answers = {file};
        SettingsDialog m(&other.window, other.api, other.state);
        m._import_json();
        QCOMPARE(m.result(), int(QDialog::Accepted));
        const QVariantMap merged = other.desk()->get(wire::paths::state());
        // The target was empty, so even the ids can be expected to match those in the file.
        for (const QString& key : LISTS)
            QCOMPARE(core::list(merged, key), core::list(exported, key));
        QCOMPARE(merchant::get_custom_servers(settings_of(merged)), QStringList{u"PvP-1"_s});
        QCOMPARE(*m.updated_state(), merged);
    }

    void broken_import_changes_nothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("answer"); // "" when no question may be asked
        // Cut off in the middle of the list, so the text cannot be parsed and the import ends
        // before the question.
        QTest::newRow("not JSON") << QByteArray("{\"inventory\": [") << QString();
        // The bytes FF and FE cannot occur in UTF-8, so this too fails before the question.
        QTest::newRow("not UTF-8") << QByteArray("{\"notes\": \"\xff\xfe\"}") << QString();
        // Valid JSON of the wrong shape gets past reading: the question is asked, and the refusal
        // comes after it.
        QTest::newRow("a list at the top") << QByteArray("[{\"item_name\": \"Raptor\"}]") << u"yes"_s;
        QTest::newRow("a record the service refuses")
            << QByteArray("{\"inventory\": [{\"item_name\": \"Raptor\", \"qty\": \"çok\"}]}") << u"yes"_s;
        QTest::newRow("no data in it, merged") << QByteArray("{\"kim\": \"ben\"}") << u"no"_s;
    }
    void broken_import_changes_nothing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, answer);
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        // Gives a replacing import something to lose: if the old data were deleted before the new
        // was accepted, this lot would be gone at the end.
        app.add_lot(u"Kalkan"_s, 2, 10 * M);
        const QVariantMap before = app.desk()->get(wire::paths::state());
        QTemporaryDir dir;
        const QString file = dir.filePath(u"bozuk.json"_s);
        QVERIFY(core::write_file_atomic(file, content));
        uikit::MessageRecorder boxes;
        boxes.file_answers = {file};
        // For rows with an empty answer Yes is set up too, but asked must stay 0.
        support::QuestionAnswer question(answer == u"no"_s ? QMessageBox::No : QMessageBox::Yes);
        SettingsDialog d(&app.window, app.api, app.state);
        d._import_json();
        QCOMPARE(question.asked, answer.isEmpty() ? 0 : 1);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, u"Yükleme Hatası"_s);
        QVERIFY(!boxes.boxes.at(0).text.isEmpty());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.updated_state());
        // The complete state is compared, version included, so a write that was undone afterwards
        // would show as well.
        QCOMPARE(app.desk()->get(wire::paths::state()), before);
    }

    void import_sends_the_answer_as_replace_all() {
        support::FakeDesk fake;
        fake.service->answer = [](const wire::Request&) {
            return wire::Reply::json({{u"settings"_s, QVariantMap()}});
        };
        QTemporaryDir dir;
        const QString file = dir.filePath(u"y.json"_s);
        // The file carries its own replace_all set to true, which the user's answer must override.
        // The key "not" checks that other content is passed on with its letters intact.
        QVERIFY(core::write_file_atomic(file, "{\"replace_all\": true, \"sales\": [], \"not\": \"Ş\"}"));
        uikit::MessageRecorder boxes;
        {
            support::QuestionAnswer cancel(QMessageBox::Cancel);
            boxes.file_answers = {file};
            SettingsDialog d(nullptr, fake.api(), {});
            d._import_json();
            QCOMPARE(cancel.asked, 1);
            // Cancel at the question stops the import before any request goes out.
            QCOMPARE(fake.service->seen.size(), 0);
            QCOMPARE(boxes.boxes.size(), 0);
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        support::QuestionAnswer no(QMessageBox::No);
        boxes.file_answers = {file};
        SettingsDialog d(nullptr, fake.api(), {});
        d._import_json();
        QCOMPARE(fake.service->to(u"/api/import"_s).size(), 1);
        const QVariantMap body = fake.service->seen.at(0).body.toMap();
        // The user said No, so false is sent although the file says true.
        QCOMPARE(body.value(u"replace_all"_s), QVariant(false));
        QCOMPARE(body.value(u"not"_s).toString(), u"Ş"_s);
        QCOMPARE(boxes.file_requests.last().kind, uikit::FileKind::Open);
        QCOMPARE(boxes.file_requests.last().caption, u"JSON Yedek Yükle"_s);
        QCOMPARE(boxes.file_requests.last().filter, u"JSON (*.json)"_s);

        // Cancelling the file chooser asks nothing.
        boxes.file_answers = {QString()};
        SettingsDialog idle(nullptr, fake.api(), {});
        idle._import_json();
        // Still the one request of the import before, so nothing was added.
        QCOMPARE(fake.service->seen.size(), 1);
    }

    // The import runs off the window's thread: while the service works, the progress dialog shows
    // the step, without a cancel (the data is changing), and the window's timers keep running.
    void import_shows_its_progress_while_the_service_works() {
        support::FakeDesk fake;
        // Atomic because the answer runs on the import's thread while the timer sets the flag on
        // the window's thread.
        std::atomic<bool> seen{false};
        fake.service->answer = [&seen](const wire::Request&) {
            // Holds the answer back until the progress dialog has been seen, for at most 1000 × 10
            // ms = 10 seconds, so a missing dialog fails the test instead of hanging it.
            for (int i = 0; i < 1000 && !seen; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return wire::Reply::json({{u"settings"_s, QVariantMap()}});
        };
        QTemporaryDir dir;
        const QString file = dir.filePath(u"y.json"_s);
        QVERIFY(core::write_file_atomic(file, "{\"sales\": []}"));
        uikit::MessageRecorder boxes;
        support::QuestionAnswer yes(QMessageBox::Yes);
        boxes.file_answers = {file};
        QString step;
        // Starts as true so that the later check can pass only if the button was really looked at.
        bool cancel_shown = true;
        int ticks = 0;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            ++ticks;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The dialog is recognised by its object name. Once seen is set, the step and
                // button state from the first sighting are kept.
                if (w->objectName() != u"dlg_long_work"_s || !w->isVisible() || seen) continue;
                step = w->findChild<QLabel*>(u"lbl_work_step"_s)->text();
                cancel_shown = w->findChild<QPushButton*>(u"btn_work_cancel"_s)->isVisible();
                seen = true;
            }
        });
        // Started before the import, because _import_json() returns only when the import is over,
        // and the timer fires from the event loop that runs during it.
        look.start(20);
        SettingsDialog d(nullptr, fake.api(), {});
        d._import_json();
        QVERIFY(seen);
        QCOMPARE(step, u"Adım 3 / 3: Veriler veri servisine yükleniyor…"_s);
        QVERIFY(!cancel_shown);
        // At 20 ms a tick, eleven ticks take about 220 ms of a running event loop; a blocked
        // window would not reach that.
        QVERIFY(ticks > 10);
        QCOMPARE(boxes.last()->text, u"JSON yedeği başarıyla yüklendi!"_s);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void reset_button_closes_and_hands_over() {
        int calls = 0;
        // The last argument is the callback that opens the reset; counting its calls shows whether
        // the dialog handed over.
        SettingsDialog d(nullptr, nullptr, {}, [&calls] { ++calls; });
        d.show();
        // Nothing was typed, so the dialog closes without asking.
        button(&d, u"🧹 Verileri Sıfırla..."_s)->click();
        QCOMPARE(calls, 1);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.isVisible());
        SettingsDialog alone(nullptr, nullptr, {});
        // Without a callback the handler must simply close the dialog and not call an empty
        // function.
        alone._open_reset();
        QCOMPARE(alone.result(), int(QDialog::Rejected));
        QVERIFY(button(&d, u"💾 Ayarları Kaydet"_s)->isDefault());
    }

    // Typed settings are not thrown away on the way to the reset: "Hayır" keeps the dialog as it
    // was and opens no reset; "Evet" closes it and hands over.
    void reset_button_asks_for_typed_settings() {
        uikit::MessageRecorder boxes;
        int calls = 0;
        SettingsDialog d(nullptr, nullptr, {}, [&calls] { ++calls; });
        d.show();
        // Real key presses rather than setText, so the field counts as edited by the user. It
        // already shows the stored amount, which is why the check below looks at the end of the
        // text.
        QTest::keyClicks(named<QLineEdit>(&d, "edt_cap_m"), u"250"_s);
        // False stands for "Hayır" and true for "Evet" in the recorded question.
        boxes.answers = {false};
        button(&d, u"🧹 Verileri Sıfırla..."_s)->click();
        QCOMPARE(boxes.count(uikit::MsgKind::Question), 1);
        QCOMPARE(calls, 0);
        QVERIFY(d.isVisible());
        QVERIFY(named<QLineEdit>(&d, "edt_cap_m")->text().endsWith(u"250"_s));
        boxes.answers = {true};
        button(&d, u"🧹 Verileri Sıfırla..."_s)->click();
        QCOMPARE(calls, 1);
        QVERIFY(!d.isVisible());
    }
};

// Creates the QApplication that the widgets need and runs the slots. The class is declared in a
// .cpp file, so the moc output has to be included after it for Q_OBJECT to link.
QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
