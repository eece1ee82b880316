// The dialogs' rules that need no window.
#include "setupforms/logic.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace setupforms;

// Checks the rules behind the dialogs as plain function calls: structs, maps and texts go in, and
// the returned request body, display text or number is compared. Qt Test runs each private slot as
// a test, and a slot ending in _data first fills the rows that the slot of the same name without
// the suffix then fetches one at a time. Request bodies are compared by their key order as well as
// by value. The tests share no state, so one can be changed or run without the others.
class LogicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Builds one body from a full input and compares its keys, then its values and their types. A
    // second body reuses the same input with a default server that has no rate, which reaches the
    // fallback.
    void save_body_keys_and_format() {
        SettingsSave in;
        in.default_server = u"Zero"_s;
        // The stored default is Atlas and the new one is Zero, so the stored ALL must give way to
        // Zero in the body.
        in.settings = {{u"default_server"_s, u"Atlas"_s}, {u"active_server_filter"_s, u"ALL"_s}};
        in.tax_rate = 3.0;
        in.kc_rate = 1280.5;
        in.rates = {{u"Atlas"_s, 350.0}, {u"Zero"_s, 410.0}};
        in.capital_coins = 12'345'678;
        const core::OrderedMap body = settings_save_body(in);
        // The list comparison fixes the order of the keys too. The extra parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        QCOMPARE(body.keys(), (QStringList{u"default_server"_s, u"active_server_filter"_s,
                                           u"default_tax_rate"_s, u"kc_3200_tl_rate"_s, u"gb_tl_rate"_s,
                                           u"server_gb_rates"_s, u"starting_capital_coins"_s}));
        QCOMPARE(body.value(u"default_server"_s).toString(), u"Zero"_s);
        QCOMPARE(body.value(u"active_server_filter"_s).toString(), u"Zero"_s);
        // Rates go out as decimal texts, the capital as a whole-number text, the grid as numbers.
        QCOMPARE(body.value(u"default_tax_rate"_s), QVariant(u"3.0"_s));
        // Comparing whole QVariants pins the type as well as the content: the number 1280.5 would
        // not equal the text 1280.5.
        QCOMPARE(body.value(u"kc_3200_tl_rate"_s), QVariant(u"1280.5"_s));
        // This single rate is the default server's own row in the grid, here Zero with 410.0.
        QCOMPARE(body.value(u"gb_tl_rate"_s), QVariant(u"410.0"_s));
        QCOMPARE(body.value(u"starting_capital_coins"_s), QVariant(u"12345678"_s));
        const QVariantMap rates = body.value(u"server_gb_rates"_s).toMap();
        QCOMPARE(rates.size(), 2);
        QCOMPARE(rates.value(u"Zero"_s).typeId(), int(QMetaType::Double));
        QCOMPARE(rates.value(u"Zero"_s).toDouble(), 410.0);

        in.default_server = u"Yok"_s; // no row of its own
        in.tax_rate = 2.5;
        const core::OrderedMap other = settings_save_body(in);
        // Yok is not in the rates, so a fallback text goes out. It reads 350, while a rate
        // formatted like Zero's 410.0 would end in .0.
        QCOMPARE(other.value(u"gb_tl_rate"_s), QVariant(u"350"_s));
        QCOMPARE(other.value(u"default_tax_rate"_s), QVariant(u"2.5"_s));
    }

    // The rows describe one rule: a stored ALL survives only while the default server stays the
    // same; otherwise the filter becomes the new default.
    void server_filter_rule_data() {
        QTest::addColumn<QString>("new_default");
        QTest::addColumn<QString>("stored_default");
        QTest::addColumn<QString>("stored_filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing stored: the default") << u"Zero"_s << QString() << QString() << u"Zero"_s;
        QTest::newRow("ALL kept while the default stays") << u"Atlas"_s << u"Atlas"_s << u"ALL"_s << u"ALL"_s;
        QTest::newRow("ALL replaced when the default changes")
            << u"Zero"_s << u"Atlas"_s << u"ALL"_s << u"Zero"_s;
        // The default stays Atlas in this row; it is the stored filter Zero that gives way to it.
        QTest::newRow("another server becomes the default")
            << u"Atlas"_s << u"Atlas"_s << u"Zero"_s << u"Atlas"_s;
        QTest::newRow("missing filter, same default") << u"Atlas"_s << u"Atlas"_s << QString() << u"Atlas"_s;
    }
    void server_filter_rule() {
        QFETCH(QString, new_default);
        QFETCH(QString, stored_default);
        QFETCH(QString, stored_filter);
        QFETCH(QString, expected);
        // Each row is checked twice, first on the rule itself and then through the body builder,
        // so a builder that stopped using the rule would fail here.
        QCOMPARE(filter_after_save(new_default, stored_default, stored_filter), expected);
        QVariantMap settings;
        // Empty columns are left out of the map, so the builder meets missing keys and not empty
        // texts.
        if (!stored_default.isEmpty()) settings.insert(u"default_server"_s, stored_default);
        if (!stored_filter.isEmpty()) settings.insert(u"active_server_filter"_s, stored_filter);
        SettingsSave in;
        in.default_server = new_default;
        in.settings = settings;
        QCOMPARE(settings_save_body(in).value(u"active_server_filter"_s).toString(), expected);
    }

    // Coins are shown in millions: 12'500'000 gives 12.5, and 12'345'678 is rounded to 12.35.
    // Missing, null, zero and negative amounts give a bare 0, while a whole amount keeps one
    // decimal, as in 3.0.
    void capital_text_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QVariant() << u"0"_s;
        // A variant holding nullptr is still valid, so this row stores the key with a null value,
        // unlike the row above, which has no key.
        QTest::newRow("null") << QVariant::fromValue(nullptr) << u"0"_s;
        QTest::newRow("zero") << QVariant(0) << u"0"_s;
        QTest::newRow("negative") << QVariant(-5'000'000) << u"0"_s;
        QTest::newRow("whole amount") << QVariant(3'000'000) << u"3.0"_s;
        QTest::newRow("two decimals") << QVariant(12'500'000) << u"12.5"_s;
        QTest::newRow("rounded to two decimals") << QVariant(12'345'678) << u"12.35"_s;
        QTest::newRow("numeric text") << QVariant(u"1500000"_s) << u"1.5"_s;
    }
    void capital_text() {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QVariantMap settings;
        if (stored.isValid()) settings.insert(u"starting_capital_coins"_s, stored);
        // The qualified name is needed because the slot of the same name hides the free function
        // inside this class.
        QCOMPARE(setupforms::capital_text(settings), shown);
    }

    // The typed word may differ in case, in dotted or dotless i and in surrounding white space,
    // but not in its letters, length or inner spaces.
    void reset_word_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("capitals") << u"SIFIRLA"_s << true;
        QTest::newRow("small with dotless i") << u"sıfırla"_s << true;
        QTest::newRow("small with dotted i") << u"sifirla"_s << true;
        QTest::newRow("dotted capital İ") << u"SİFİRLA"_s << true;
        QTest::newRow("mixed case") << u"SıFıRla"_s << true;
        QTest::newRow("spaces around") << u"  SIFIRLA \t"_s << true;
        QTest::newRow("full stop after") << u"SIFIRLA."_s << false;
        QTest::newRow("longer word") << u"SIFIRLAMA"_s << false;
        QTest::newRow("space inside") << u"SIFIR LA"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void reset_word() {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QCOMPARE(reset_word_valid(typed), valid);
    }

    void reset_hint() {
        QCOMPARE(reset_error_text(u"Disk dolu."_s), u"Disk dolu."_s);
        for (const QString& msg : {u"Endpoint bulunamadı: /api/reset-data"_s, u"ENDPOINT BULUNAMADI"_s}) {
            const QString text = reset_error_text(msg);
            // The service's own message stays in front, and the hint follows after a blank line.
            QVERIFY(text.startsWith(msg + u"\n\nİpucu: "_s));
            QVERIFY(text.contains(u"'Ana Sunucu (Yerel)'"_s));
        }
        // Only the count and the two ends are pinned; a swap among the middle keys would pass.
        QCOMPARE(reset_keys().size(), 10);
        QCOMPARE(reset_keys().first(), u"inventory"_s);
        QCOMPARE(reset_keys().last(), u"settings"_s);
    }

    // The payload has three outcomes for the PIN: no key keeps the stored one, an empty text
    // removes it, and another text sets it. The removal flag is looked at before the typed text.
    void connect_payload_pin_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QVariant>("pin"); // invalid: no key
        QTest::newRow("typed PIN, trimmed") << u" 4321 "_s << false << QVariant(u"4321"_s);
        QTest::newRow("remove wins over a typed PIN") << u"4321"_s << true << QVariant(u""_s);
        QTest::newRow("remove with an empty field") << QString() << true << QVariant(u""_s);
        QTest::newRow("empty field keeps the stored PIN") << QString() << false << QVariant();
        QTest::newRow("blank field keeps the stored PIN") << u"   "_s << false << QVariant();
    }
    void connect_payload_pin() {
        QFETCH(QString, typed);
        QFETCH(bool, clear);
        QFETCH(QVariant, pin);
        const core::OrderedMap p = lan_connect_payload(u"client"_s, u" 192.168.1.42:8765 "_s, typed, clear);
        QStringList expected{u"mode"_s, u"host_address"_s};
        if (pin.isValid()) expected.append(u"lan_pin"_s);
        // An absent key and an empty PIN mean different things but can both read as an empty text,
        // so the key list tells them apart.
        QCOMPARE(p.keys(), expected);
        QCOMPARE(p.value(u"host_address"_s).toString(), u"192.168.1.42:8765"_s);
        if (pin.isValid()) QCOMPARE(p.value(u"lan_pin"_s).toString(), pin.toString());
    }

    void config_payload() {
        // A blank name is replaced by Pazar-PC, while an empty character still goes out under its
        // key.
        const core::OrderedMap p = local_config_payload(u"   "_s, QString(), true, false);
        QCOMPARE(p.keys(), (QStringList{u"pc_name"_s, u"bound_char"_s, u"auto_open_bound_char"_s,
                                        u"keep_running_in_tray"_s}));
        QCOMPARE(p.value(u"pc_name"_s).toString(), u"Pazar-PC"_s);
        QCOMPARE(p.value(u"bound_char"_s).toString(), QString());
        QCOMPARE(p.value(u"auto_open_bound_char"_s).toBool(), true);
        QCOMPARE(p.value(u"keep_running_in_tray"_s).toBool(), false);
        QCOMPARE(local_config_payload(u" Ev PC "_s, u"Ayşe"_s, false, true).value(u"pc_name"_s).toString(),
                 u"Ev PC"_s);
    }

    void rows_of_the_network_panel() {
        // An empty record still gives a full line: ? for the name, the client role, a dash for the
        // address and no character part.
        QCOMPARE(peer_line({}), u"🟢 ?  [İstemci PC]  IP: —"_s);
        QCOMPARE(peer_line({{u"pc_name"_s, u"Salon"_s},
                            {u"is_self"_s, true},
                            {u"role"_s, u"host"_s},
                            {u"ip"_s, u"192.168.1.5"_s},
                            {u"bound_char"_s, u"Ayşe"_s}}),
                 u"🟢 Salon (Bu PC)  [Ana Sunucu]  IP: 192.168.1.5 • 👤 Ayşe"_s);
        // Without peers_count the row says 1 PC.
        QCOMPARE(host_row_text({{u"pc_name"_s, u"Salon"_s}, {u"url"_s, u"http://192.168.1.5:8765"_s}}),
                 u"🏠 Salon — http://192.168.1.5:8765 (1 PC) [Bağlanmak için çift tıkla]"_s);
        QCOMPARE(host_row_text({{u"pc_name"_s, u"S"_s}, {u"url"_s, u"u"_s}, {u"peers_count"_s, 3}}),
                 u"🏠 S — u (3 PC) [Bağlanmak için çift tıkla]"_s);
        // Each address becomes a URL in list order; port 8765 is used when the record has no
        // http_port.
        QCOMPARE(address_urls({{u"lan_ips"_s, QVariantList{u"10.0.0.2"_s, u"192.168.1.5"_s}}}),
                 (QStringList{u"http://10.0.0.2:8765"_s, u"http://192.168.1.5:8765"_s}));
        QCOMPARE(address_urls({{u"lan_ips"_s, QVariantList{u"10.0.0.2"_s}}, {u"http_port"_s, 9001}}),
                 QStringList{u"http://10.0.0.2:9001"_s});
        QVERIFY(address_urls({}).isEmpty());
    }

    // A tax_rate key in the source decides alone, even when it is 0 or null, which both give 3.0.
    // Only without that key are the settings asked, and there a numeric 0 gives 3.0 too.
    void entry_tax_rate_data() {
        QTest::addColumn<QVariantMap>("source");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<double>("expected");
        const QVariantMap s25{{u"default_tax_rate"_s, 2.5}};
        QTest::newRow("nothing anywhere") << QVariantMap() << QVariantMap() << 3.0;
        QTest::newRow("settings default") << QVariantMap() << s25 << 2.5;
        QTest::newRow("settings default 0 gives 3")
            << QVariantMap() << QVariantMap{{u"default_tax_rate"_s, 0}} << 3.0;
        // The save body carries the rate as text, so a zero stored as text counts as a real rate,
        // while the number 0 counts as unset.
        QTest::newRow("saved text 0.0 is a rate of 0")
            << QVariantMap() << QVariantMap{{u"default_tax_rate"_s, u"0.0"_s}} << 0.0;
        QTest::newRow("source wins") << QVariantMap{{u"tax_rate"_s, 5.0}} << s25 << 5.0;
        QTest::newRow("source 0 gives 3, not the default") << QVariantMap{{u"tax_rate"_s, 0}} << s25 << 3.0;
        QTest::newRow("source null gives 3")
            << QVariantMap{{u"tax_rate"_s, QVariant::fromValue(nullptr)}} << s25 << 3.0;
    }
    void entry_tax_rate() {
        QFETCH(QVariantMap, source);
        QFETCH(QVariantMap, settings);
        QFETCH(double, expected);
        QCOMPARE(setupforms::entry_tax_rate(source, settings), expected);
    }

    // Servers fill lines of three, and the pair is line, then place: index 6 gives 6 / 3 = 2 and 6
    // % 3 = 0.
    void rate_cells() {
        QCOMPARE(rate_cell(0), qMakePair(0, 0));
        QCOMPARE(rate_cell(2), qMakePair(0, 2));
        QCOMPARE(rate_cell(3), qMakePair(1, 0));
        QCOMPARE(rate_cell(6), qMakePair(2, 0)); // the seventh server starts the third line
    }
};

// This main creates only a core application, so the test needs no display; code that makes a
// widget or uses the clipboard would not work under it.
QTEST_GUILESS_MAIN(LogicTest)
#include "test_logic.moc"
