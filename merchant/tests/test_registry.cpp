// The registry of record kinds: its lists are the state's, a stored value is read by its field's
// rule whatever shape it has, and the settings' checks that it drives refuse as they always did;
// every failure of the merchant rules is the one Refusal.
#include "merchant/amount_text.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "merchant/registry.h"
#include "merchant/schema.h"
#include "merchant/session_metrics.h"

#include "core/keys.h"

#include <QRect>
#include <QTest>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;
namespace K = core::keys;
using namespace merchant;

// Kind and, further down, Failing are used as column types of the test tables. Qt Test stores each
// cell by metatype and checks it against the column's type, so a cell has to be streamed as
// exactly the declared type; a value that would merely convert is not accepted.
Q_DECLARE_METATYPE(merchant::Kind)
using Failing = std::function<void()>;
Q_DECLARE_METATYPE(Failing)

namespace {

// A stored value the record does not hold at all.
const QVariant MISSING = QVariant(QMetaType::fromType<QRect>());

// Builds the smallest record for a reading test: id 4 and at most one field. The mark for absence
// is recognised by its metatype, not its value, so a stored null, made with
// QVariant::fromValue(nullptr), still goes in under its key and stays distinct from a key that is
// not there.
QVariantMap record_with(const QString& key, const QVariant& value) {
    if (value.metaType() == MISSING.metaType()) return {{u"id"_s, 4}};
    return {{u"id"_s, 4}, {key, value}};
}

} // namespace

// Qt Test runs each slot that has a _data partner once per row of that partner's table, and the
// others once. The slots share no members, so each case stands by itself.
class TestRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Ties three things to one number: the enum value, the position in this list and the entry in
    // the registry. Adding or moving a kind in the enum without the same change here makes the
    // comparison at that position fail.
    void the_lists_are_the_states_in_their_order() {
        const QStringList lists{K::inventory,    K::sales,       K::merchant_chars, K::upgrade_sessions,
                                K::upgrades,     K::losses,      K::price_history,  K::watchlist,
                                K::capital_logs, K::custom_items};
        // The sizes are compared first because a failed QCOMPARE leaves the function; the loop
        // below then cannot ask lists.at() for a position past the end.
        QCOMPARE(qsizetype(KindCount), lists.size());
        for (int k = 0; k < KindCount; ++k) {
            QCOMPARE(kind_key(Kind(k)), lists.at(k));
            QVERIFY(record_kind(Kind(k)).is_list());
            // The lookup has to work in both directions: from kind to key above, and from key back
            // to the same kind here.
            QCOMPARE(kind_of(lists.at(k)), std::optional<Kind>(Kind(k)));
        }
        // The entries kept inside and beside the lists are named as the forms' ranges name them.
        QCOMPARE(kind_of(QString::fromUtf16(BAG_ITEMS)), std::optional<Kind>(BagItems));
        QCOMPARE(kind_of(QString::fromUtf16(SETTINGS)), std::optional<Kind>(Settings));
        QVERIFY(!record_kind(BagItems).is_list());
        // The bare key "items" is no kind's name, so the lookup gives an empty optional; bag items
        // are found only under the BAG_ITEMS name.
        QVERIFY(!kind_of(u"items"_s));
        // Goes by EntryCount instead of KindCount, as the checks on position and fields are not
        // limited to the kinds that are lists.
        for (int k = 0; k < EntryCount; ++k) {
            const RecordKind& kind = record_kind(Kind(k));
            QCOMPARE(kind.kind, Kind(k));
            // The field is held by reference because the check compares addresses: looking up a
            // key must return this very element. Two fields with the same key in one kind would
            // fail here, as one lookup cannot return both.
            for (const Field& f : kind.fields)
                QCOMPARE(kind.field(f.key), &f);
        }
    }

    void every_link_names_its_kind() {
        QHash<QString, Kind> found;
        for (const Link& l : links()) {
            // Checked before the insert, since QHash::insert replaces an existing entry and a key
            // listed twice would otherwise vanish before the final comparison.
            QVERIFY2(!found.contains(l.key), qPrintable(l.key));
            found.insert(l.key, l.target);
        }
        // The whole hash is compared, so a link added to or dropped from the registry must be
        // changed here too. Keys are unique but targets are not: two of them lead to Inventory.
        const QHash<QString, Kind> expected{{u"inventory_id"_s, Inventory},
                                            {u"source_inventory_id"_s, Inventory},
                                            {u"upgrade_session_id"_s, UpgradeSessions},
                                            {u"source_upgrade_id"_s, Upgrades}};
        QCOMPARE(found, expected);
    }

    // The type of the "reads" cell also picks the reader under test: QString for text(), qint64
    // for whole(), double for real() and bool for flag(). That is why expected numbers are written
    // as qint64(0) or 3.0 and never as a plain int.
    void reading_rules_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("reads");
        // The QVariant parameters wrap whatever the row passes, such as 7, true or a text, so the
        // cells have the column type QVariant while the value keeps its own type inside.
        const auto row = [](const char* name, Kind kind, const QString& key, const QVariant& stored,
                            const QVariant& reads) { QTest::newRow(name) << kind << key << stored << reads; };
        // Texts: missing and null give the reading default; an empty text stays empty; a number is
        // written in its plain form.
        row("text missing is empty", Inventory, K::merchant_char, MISSING, u""_s);
        row("text null is empty", Inventory, K::server_name, QVariant::fromValue(nullptr), u""_s);
        row("text number in plain form", Inventory, K::upgrade_level, 7, u"7"_s);
        row("mark missing is pending", BagItems, K::status, MISSING, u"pending"_s);
        row("mark null is pending", BagItems, K::status, QVariant::fromValue(nullptr), u"pending"_s);
        // Only a missing or null mark is replaced by "pending"; an empty text counts as a stored
        // value and comes back as it is.
        row("mark empty stays empty", BagItems, K::status, u""_s, u""_s);
        row("disposition missing lists on market", BagItems, K::sell_disposition, MISSING,
            u"list_on_market"_s);
        row("session scroll missing is BUS", UpgradeSessions, K::scroll_name, MISSING, u"BUS"_s);
        row("session status missing is none", UpgradeSessions, K::status, MISSING, u""_s);
        // Whole numbers: missing, null and unreadable give the reading default; reals are cut
        // toward zero and numeric texts read.
        row("count missing is 0", Inventory, K::remaining_qty, MISSING, qint64(0));
        // Spaces around the digits do not make a numeric text unreadable: " 12 " reads as 12.
        row("count as text reads", Inventory, K::remaining_qty, u" 12 "_s, qint64(12));
        row("count real is cut", Inventory, K::total_qty, 2.9, qint64(2));
        row("count unreadable is 0", Inventory, K::total_qty, u"çok"_s, qint64(0));
        row("sale pieces missing are 1", Sales, K::qty, MISSING, qint64(1));
        row("sale pieces null are 1", Sales, K::qty, QVariant::fromValue(nullptr), qint64(1));
        row("sale pieces unreadable are 1", Sales, K::qty, u"x"_s, qint64(1));
        // A stored 0 must not be taken for "no value": the default of 1 stands in for missing,
        // null and unreadable counts only.
        row("sale pieces 0 stay 0", Sales, K::qty, 0, qint64(0));
        row("archive pieces missing are 1", PriceHistory, K::qty, MISSING, qint64(1));
        // A bool is not turned into 1; it counts as unreadable and gives this field's default, 0.
        row("coins bool is unreadable", MerchantChars, K::cash_coins, true, qint64(0));
        row("link null is none", Sales, u"inventory_id"_s, QVariant::fromValue(nullptr), qint64(0));
        row("profit keeps its sign", Sales, u"net_profit_coins"_s, -5, qint64(-5));
        // Rates: missing, null, empty and unreadable give the default tax of sales and archives; 0 is 0.
        row("sale tax missing is default", Sales, K::tax_rate, MISSING, 3.0);
        row("sale tax empty is default", Sales, K::tax_rate, u""_s, 3.0);
        row("sale tax unreadable is default", Sales, K::tax_rate, u"yüzde"_s, 3.0);
        // The whole number 0 is a real rate and reads as 0.0; falling back to 3.0 here would tax a
        // sale recorded as free of tax.
        row("sale tax 0 stays 0", Sales, K::tax_rate, 0, 0.0);
        row("archive tax text reads", PriceHistory, K::tax_rate, u"2.5"_s, 2.5);
        // The same key has another default in another kind: a missing tax_rate is 3.0 for Sales
        // but 0.0 for Upgrades. The default belongs to the kind's field, not to the key.
        row("upgrade tax missing is 0", Upgrades, K::tax_rate, MISSING, 0.0);
        // Flags.
        row("flag missing is false", Upgrades, u"is_success"_s, MISSING, false);
        row("flag true", Upgrades, u"is_success"_s, true, true);
    }
    void reading_rules() {
        QFETCH(Kind, kind);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, reads);
        const Record r(kind, record_with(key, stored));
        // The id is checked in every row, so a missing or odd value in the tested field must not
        // disturb the reading of the others.
        QCOMPARE(r.id(), qint64(4));
        // Chooses the reader by the type of the expected value; qint64 appears as LongLong. An
        // expected value of any other type, a plain int for example, ends in the default branch
        // and fails the row.
        switch (reads.typeId()) {
        case QMetaType::QString:
            QCOMPARE(r.text(key), reads.toString());
            break;
        case QMetaType::LongLong:
            QCOMPARE(r.whole(key), reads.toLongLong());
            break;
        case QMetaType::Double:
            QCOMPARE(r.real(key), reads.toDouble());
            break;
        case QMetaType::Bool:
            QCOMPARE(r.flag(key), reads.toBool());
            break;
        default:
            QFAIL("unknown reading");
        }
    }

    // The lower bound depends on the field, not on its being a count: a sale needs at least 1
    // piece, while a lot's remaining pieces may reach 0. MAX_COUNT and MAX_COINS are streamed
    // without a cast and so must be qint64 like the column.
    void ranges_follow_the_fields_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::newRow("sale pieces from 1") << K::sales << K::qty << qint64(1) << MAX_COUNT;
        QTest::newRow("lot pieces from 0") << K::inventory << K::remaining_qty << qint64(0) << MAX_COUNT;
        QTest::newRow("bag cost") << QString::fromUtf16(BAG_ITEMS) << u"base_cost_coins"_s << qint64(0)
                                  << MAX_COINS;
        QTest::newRow("starting capital")
            << QString::fromUtf16(SETTINGS) << u"starting_capital_coins"_s << qint64(0) << MAX_COINS;
    }
    void ranges_follow_the_fields() {
        QFETCH(QString, record);
        QFETCH(QString, key);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        const WholeRange r = whole_range(record, key);
        QCOMPARE(r.min, min);
        QCOMPARE(r.max, max);
    }
    // Percentages stop at 100, whereas the lira rates have infinity as their upper bound, so a
    // comparison with max can never refuse a finite rate for being too large.
    void rates_of_the_settings_have_no_top() {
        const QString settings = QString::fromUtf16(SETTINGS);
        QCOMPARE(real_range(settings, K::default_tax_rate).max, 100.0);
        for (const QString& key : {u"gb_tl_rate"_s, u"kc_3200_tl_rate"_s, u"server_gb_rates"_s}) {
            QCOMPARE(real_range(settings, key).min, 0.0);
            QVERIFY(std::isinf(real_range(settings, key).max));
        }
        QCOMPARE(real_range(K::upgrade_sessions, K::tax_rate).max, 100.0);
    }

    // The full message is compared, so the wording, the label and the stated bounds are all fixed
    // by these rows.
    void settings_refusals_data() {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("in_file");
        QTest::addColumn<QString>("says"); // empty: taken
        const auto row = [](const char* name, const QVariantMap& values, bool in_file, const QString& says) {
            QTest::newRow(name) << values << in_file << says;
        };
        const QString bad = u"Geçersiz ayar: "_s;
        row("tax above 100", {{K::default_tax_rate, 101}}, false,
            bad + u"Varsayılan Vergi (%) 0 ile 100 arasında bir sayı olmalı."_s);
        // With in_file set the message gives the key in brackets after the label; the row above,
        // without it, shows the label alone.
        row("tax named with its key in a file", {{K::default_tax_rate, u"x"_s}}, true,
            bad + u"Varsayılan Vergi (%) (default_tax_rate) 0 ile 100 arasında bir sayı olmalı."_s);
        row("tax null is taken", {{K::default_tax_rate, QVariant::fromValue(nullptr)}}, false, QString());
        row("lira rate below 0", {{u"gb_tl_rate"_s, -1}}, false,
            bad + u"GB kuru (₺) 0 veya daha büyük bir sayı olmalı."_s);
        row("lira rate without top", {{u"kc_3200_tl_rate"_s, 1e12}}, false, QString());
        // The member call binds tighter than +, so arg() fills %1 in this sentence only, before
        // the prefix is joined on. The limit is formatted from MAX_COINS and follows that
        // constant.
        row("capital unreadable", {{u"starting_capital_coins"_s, u"çok"_s}}, false,
            bad + u"Başlangıç Sermayesi 0 veya daha büyük bir tutar olmalı (en fazla %1)."_s.arg(
                      format_money(MAX_COINS)));
        row("server rates not a map", {{K::server_gb_rates, 5}}, false,
            bad + u"Sunucu GB kurları sunucu adından kura bir sözlük olmalı."_s);
        // The check goes into the map and names the server at fault, so one bad rate refuses the
        // whole set of values.
        row("server rate below 0", {{K::server_gb_rates, QVariantMap{{u"Atlas"_s, -2}}}}, false,
            bad + u"Sunucu GB kurları 'Atlas' sunucusunun GB kuru 0 veya daha büyük bir sayı olmalı."_s);
        row("servers not a list", {{K::custom_servers, u"Zero"_s}}, false,
            bad + u"Özel sunucular bir liste olmalı."_s);
        row("server name blank", {{K::custom_servers, QVariantList{u" "_s}}}, false,
            bad + u"Özel sunucular boş olmayan sunucu adları olmalı."_s);
        row("unit unknown", {{K::display_unit, u"TL"_s}}, false,
            bad + u"Para birimi M, GB veya COIN olmalı."_s);
        row("unit known", {{K::display_unit, u"GB"_s}}, false, QString());
        // A key without a rule is let through, and so is a number given for default_server:
        // nothing is thrown for either.
        row("other keys kept as given", {{u"tema"_s, u"koyu"_s}, {K::default_server, 5}}, false, QString());
    }
    void settings_refusals() {
        QFETCH(QVariantMap, values);
        QFETCH(bool, in_file);
        QFETCH(QString, says);
        // Stays empty when nothing is thrown, which is what a "taken" row expects. Only Refusal is
        // caught, so an exception of another type does not pass as a refusal.
        QString got;
        try {
            check_settings(values, QString(), in_file, u"M"_s);
        } catch (const Refusal& r) {
            got = r.message();
        }
        QCOMPARE(got, says);
    }

    // Every failure of the merchant rules is one Refusal: its Turkish message reaches a caller that
    // catches std::exception unchanged, and only a refused request carries a status (0: none).
    void failures_are_one_refusal_data() {
        // Each cell holds a call that has not run yet; it throws inside the test slot, not while
        // the table is built. The lambdas are wrapped in Failing because the cell must have the
        // column's exact type.
        QTest::addColumn<Failing>("fails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("names");
        // refuse() without a status gives 400; the next row passes 409 and expects it back.
        QTest::newRow("request refused") << Failing([] { refuse(u"Ad boş olamaz."_s); }) << 400 << u"Ad"_s;
        QTest::newRow("request refused with its status")
            << Failing([] { refuse(u"Bu seans aktif değil."_s, 409); }) << 409 << u"seans"_s;
        // The message must use the label "Adet" from the map given to Input, not the body's key
        // "qty".
        QTest::newRow("body field out of range") << Failing([] {
            Input(Body{{u"qty"_s, -1}}, u"M"_s, nullptr, {{u"qty"_s, u"Adet"_s}}).count(u"qty"_s);
        }) << 400 << u"Adet"_s;
        // Rules outside a request throw without a status, which the test reads as 0, and their
        // messages name the field by its stored key.
        QTest::newRow("session figures of a malformed session") << Failing([] {
            compute_session_metrics(QVariantMap{{u"tax_rate"_s, u"yüzde"_s}});
        }) << 0 << u"tax_rate: sayı değil"_s;
        QTest::newRow("amount text of no number")
            << Failing([] { _fmt_m_input(QVariant()); }) << 0 << u"coins"_s;
        QTest::newRow("level text of no text")
            << Failing([] { _suggest_next_level(QVariant(7)); }) << 0 << u"from_lvl"_s;
    }
    void failures_are_one_refusal() {
        QFETCH(Failing, fails);
        QFETCH(int, status);
        QFETCH(QString, names);
        try {
            fails();
            QFAIL("nothing thrown");
        } catch (const std::exception& e) {
            // The exception is caught by reference to its base, so the object keeps its real type
            // and the cast finds the Refusal. For any other exception the cast gives null and the
            // check stops the slot before r is used.
            const auto* r = dynamic_cast<const Refusal*>(&e);
            QVERIFY2(r, e.what());
            QCOMPARE(r->status().value_or(0), status);
            QVERIFY2(r->message().contains(names), qPrintable(r->message()));
            // what() must hold the message as UTF-8; a local encoding would spoil the Turkish
            // letters for callers that know only std::exception.
            QCOMPARE(QString::fromUtf8(e.what()), r->message());
        }
    }

    // Whole numbers given for rates change type to double, also inside the map of server rates,
    // while the coin amount stays an int. Only the stored type is checked here, not the value.
    void whole_rates_are_stored_as_reals() {
        const QVariantMap stored = settings_as_stored({{K::default_tax_rate, 3},
                                                       {K::gb_tl_rate, 350},
                                                       {K::server_gb_rates, QVariantMap{{u"Atlas"_s, 400}}},
                                                       {u"starting_capital_coins"_s, 7}});
        QCOMPARE(stored.value(K::default_tax_rate).typeId(), QMetaType::Double);
        QCOMPARE(stored.value(K::gb_tl_rate).typeId(), QMetaType::Double);
        QCOMPARE(stored.value(K::server_gb_rates).toMap().value(u"Atlas"_s).typeId(), QMetaType::Double);
        QCOMPARE(stored.value(u"starting_capital_coins"_s).typeId(), QMetaType::Int);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry.moc"
