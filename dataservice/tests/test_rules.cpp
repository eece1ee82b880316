// The data service's rules for what a write may hold: dates that the date reading reads, a bag
// item that goes up, number refusals in the one wording of the forms; stored and imported data
// are read as they stand.
#include "dataservice/dataservice.h"
#include "merchant/field_ranges.h"

#include "core/json.h"
#include "merchant/dates.h"
#include "merchant/money.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using wire::Reply;

namespace {

// An empty or missing list gives an empty map, so a later comparison fails instead of crashing.
// Tests that write several sales or archive entries in a row count on the newest standing at the
// front of its list.
QVariantMap first(const QVariantMap& st, const QString& list) {
    return st.value(list).toList().value(0).toMap();
}

// Takes the map by value, so LOT itself is never changed; a key already there gets the new value.
QVariantMap with(QVariantMap m, const QString& key, const QVariant& v) {
    m.insert(key, v);
    return m;
}

// A lot the service takes as it stands, so a test that spoils one field through with() knows which
// field the refusal is about. Its ten pieces cover the four single sales that the date test makes
// from one lot.
const QVariantMap LOT{{u"item_name"_s, u"Kılıç"_s},   {u"upgrade_level"_s, u"+7"_s},
                      {u"server_name"_s, u"Atlas"_s}, {u"qty"_s, 10},
                      {u"buy_unit_coins"_s, 1000},    {u"bought_at"_s, u"2024-05-01 10:00"_s}};

} // namespace

// QtTest runs init and cleanup around each test function and each data row, so every row starts
// with a new folder and a new service, and no record or id carries over. Tests speak to the
// service through call, or through ok and refused, which also judge the reply.
class TestRules : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<dataservice::Service> m_svc;

    // Hands the request straight to the service in this process and returns the reply unjudged,
    // whatever its status.
    Reply call(const QString& method, const QString& path, const QVariant& body = QVariant()) {
        wire::Request r;
        r.method = method;
        r.path = path;
        r.body = body;
        return m_svc->handle(r);
    }
    // For a write that must be taken. Returns the reply's body, in which the tests look up the
    // lists of the state after the write.
    QVariantMap ok(const QString& method, const QString& path, const QVariantMap& body = QVariantMap()) {
        const Reply r = call(method, path, body);
        if (r.status != 200) qWarning() << method << path << r.body.toMap().value(u"error"_s).toString();
        // The macro returns without a value, which a function returning a map cannot do, hence the
        // lambda. A failure is recorded, but the caller still runs on with whatever the body
        // holds.
        [&] { QCOMPARE(r.status, 200); }();
        return r.body.toMap();
    }
    // A refused write leaves every byte of the state as it was.
    QString refused(const QString& method, const QString& path, const QVariantMap& body) {
        // Taken before the call and compared as JSON text, so a change in any list shows, not just
        // in the one the request names.
        const QByteArray before = core::write_json(m_svc->state());
        const Reply r = call(method, path, body);
        [&] {
            // Just 400 counts as a refusal; with another status the lambda returns here and the
            // state is not compared.
            QCOMPARE(r.status, 400);
            QCOMPARE(core::write_json(m_svc->state()), before);
        }();
        // Returned so that the test can check the wording, in whole or in part.
        return r.body.toMap().value(u"error"_s).toString();
    }
    qint64 id_of(const QVariantMap& st, const QString& list) {
        return first(st, list).value(u"id"_s).toLongLong();
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QString err;
        m_svc = dataservice::Service::open(m_dir->path(), &err);
        // A failure here makes QtTest skip the test function, so no test runs with a null service.
        QVERIFY2(m_svc, qPrintable(err));
    }
    void cleanup() {
        // The service goes before its folder, so that nothing is still open in the folder when it
        // is removed.
        m_svc.reset();
        m_dir.reset();
    }

    // ---------------------------------------------------------------- dates

    void unreadable_dates_are_refused_by_writes_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path"); // "{lot}" is the lot made first
        QTest::addColumn<QVariantMap>("body");
        QTest::addColumn<QString>("says");
        // This row expects the message's opening in full, with the label and the refused text; the
        // rows below look for the label alone.
        QTest::newRow("a sale sold tomorrow")
            << u"POST"_s << u"/api/inventory/{lot}/sell"_s
            << QVariantMap{{u"qty"_s, 1}, {u"sell_unit_coins"_s, 5}, {u"sold_at"_s, u"yarin"_s}}
            << u"'Satış Tarihi' okunamadı: 'yarin'"_s;
        QTest::newRow("a sale on the 31st of February")
            << u"POST"_s << u"/api/inventory/{lot}/sell"_s
            << QVariantMap{{u"qty"_s, 1}, {u"sell_unit_coins"_s, 5}, {u"sold_at"_s, u"31.02.2026"_s}}
            << u"Satış Tarihi"_s;
        // The rest of the lot stays valid, so the month without a day is the one reason to refuse
        // it.
        QTest::newRow("a lot bought on a date with no day")
            << u"POST"_s << u"/api/inventory"_s << with(LOT, u"bought_at"_s, u"2026-02"_s)
            << u"Alış Tarihi"_s;
        QTest::newRow("a loss at 25 o'clock")
            << u"POST"_s << u"/api/losses"_s
            << QVariantMap{{u"item_name"_s, u"Zırh"_s}, {u"lost_at"_s, u"2025-01-01 25:00"_s}} << u"Tarih"_s;
        QTest::newRow("a quick flip bought in words") << u"POST"_s << u"/api/inventory/quick-flip"_s
                                                      << QVariantMap{{u"item_name"_s, u"Yay"_s},
                                                                     {u"sell_unit_coins"_s, 9},
                                                                     {u"bought_at"_s, u"geçen hafta"_s}}
                                                      << u"Tarih"_s;
    }
    void unreadable_dates_are_refused_by_writes() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QVariantMap, body);
        QFETCH(QString, says);
        // Made for every row, also for those whose path has no "{lot}"; the replacement then
        // changes nothing.
        const qint64 lot = id_of(ok(u"POST"_s, u"/api/inventory"_s, LOT), u"inventory"_s);
        path.replace(u"{lot}"_s, QString::number(lot));
        const QString msg = refused(method, path, body);
        // A search for a part of the message, so "Tarih" would also be found inside a longer label
        // such as "Satış Tarihi".
        QVERIFY2(msg.contains(says), qPrintable(msg));
        QVERIFY2(msg.contains(u"2026-02-28 14:30"_s), qPrintable(msg)); // what a date looks like
    }

    // Every form of the date reading is taken; a blank date is stamped with the current one.
    void readable_and_blank_dates_are_taken() {
        const qint64 lot = id_of(ok(u"POST"_s, u"/api/inventory"_s, LOT), u"inventory"_s);
        // A day alone, a day with minutes, and a day with seconds and blanks around it.
        for (const QString& d : {u"2026-02-28"_s, u"2026-02-28 14:30"_s, u" 2026-02-28 14:30:05 "_s}) {
            const QVariantMap st = ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                                      {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 5}, {u"sold_at"_s, d}});
            // Stored as typed apart from the outer blanks: "2026-02-28" gains no time of day, and
            // the third form keeps its seconds.
            QCOMPARE(first(st, u"sales"_s).value(u"sold_at"_s).toString(), d.trimmed());
        }
        const QVariantMap st = ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                                  {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 5}, {u"sold_at"_s, u"  "_s}});
        // Checks that the stamp is a date the reading takes, not which moment it names.
        QVERIFY(merchant::parse_dt_safe(first(st, u"sales"_s).value(u"sold_at"_s).toString()));
    }

    // The price archive's period is a name the user gives it ("2025-10", "Ekim başı"), stored as
    // typed; a blank one is stamped with the current date and time.
    void archive_period_is_stored_as_typed() {
        // "2025-10" has the shape of the "2026-02" refused above as a buying date, and here the
        // key is even the sale's own sold_at. The kind of record decides whether the text must be
        // a date.
        for (const QString& period : {u"2025-10"_s, u" Ekim başı "_s, u"2025-10-15 18:00"_s}) {
            const QVariantMap st = ok(u"POST"_s, u"/api/price-history"_s,
                                      {{u"item_name"_s, u"Raptor"_s}, {u"sold_at"_s, period}});
            QCOMPARE(first(st, u"price_history"_s).value(u"sold_at"_s).toString(), period.trimmed());
        }
        const qint64 id = id_of(m_svc->state(), u"price_history"_s);
        // The blank is stamped on an edit too, in place of the period stored last.
        const QVariantMap st = ok(u"PUT"_s, u"/api/price-history/%1"_s.arg(id), {{u"sold_at"_s, u" "_s}});
        QVERIFY(merchant::parse_dt_safe(first(st, u"price_history"_s).value(u"sold_at"_s).toString()));
    }

    // An import of old data keeps its dates as they stand, and an edit that hands such a date back
    // unchanged is taken; a changed one must be a date.
    void old_dates_are_kept_as_they_stand() {
        // The edits below address the records as 4 and 5, so the import has to keep the ids it is
        // given.
        const QVariantMap doc{
            {u"replace_all"_s, true},
            {u"sales"_s, QVariantList{QVariantMap{{u"id"_s, 4},
                                                  {u"item_name"_s, u"Eski"_s},
                                                  {u"qty"_s, 2},
                                                  {u"sell_unit_coins"_s, 10},
                                                  {u"sold_at"_s, u"geçen kış"_s},
                                                  {u"bought_at"_s, u"bilinmiyor"_s}}}},
            {u"losses"_s,
             QVariantList{QVariantMap{{u"id"_s, 5}, {u"item_name"_s, u"Zırh"_s}, {u"lost_at"_s, u"dun"_s}}}}};
        ok(u"POST"_s, u"/api/import"_s, doc);
        QCOMPARE(first(m_svc->state(), u"sales"_s).value(u"sold_at"_s).toString(), u"geçen kış"_s);
        // Both old dates go back along with a changed note, as a form that sends its whole record
        // would do. Were they judged as new input, the note could not be saved.
        const QVariantMap st = ok(
            u"PUT"_s, u"/api/sales/4"_s,
            {{u"notes"_s, u"yeni not"_s}, {u"sold_at"_s, u"geçen kış"_s}, {u"bought_at"_s, u"bilinmiyor"_s}});
        QCOMPARE(first(st, u"sales"_s).value(u"sold_at"_s).toString(), u"geçen kış"_s);
        QCOMPARE(first(st, u"sales"_s).value(u"notes"_s).toString(), u"yeni not"_s);
        ok(u"PUT"_s, u"/api/losses/5"_s,
           {{u"item_name"_s, u"Zırh"_s}, {u"lost_at"_s, u"dun"_s}, {u"notes"_s, u"n"_s}});
        // Neither a date nor the stored text: with "geçen kış" stored, "öbür kış" counts as a
        // change and is judged.
        QVERIFY(refused(u"PUT"_s, u"/api/sales/4"_s, {{u"sold_at"_s, u"öbür kış"_s}})
                    .contains(u"Satış Tarihi"_s));
    }

    // ---------------------------------------------------------------- items go up at the anvil

    // A bag item and a single upgrade alike, with the same words.
    void item_that_does_not_go_up_is_refused_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("taken");
        QTest::newRow("+3 to +1 goes down") << u"+3"_s << u"+1"_s << false;
        // The target must be strictly higher; an equal level is refused with the same words as a
        // lower one.
        QTest::newRow("+7 to +7 stays") << u"+7"_s << u"+7"_s << false;
        // Reb levels rank above the plain ones, so Reb +1 to +10 goes down although the number
        // rises from 1 to 10. The next row is the same pair turned round.
        QTest::newRow("Reb +1 to +10 goes down") << u"Reb +1"_s << u"+10"_s << false;
        QTest::newRow("+10 to Reb +1 goes up") << u"+10"_s << u"Reb +1"_s << true;
        QTest::newRow("+6 to +7 goes up") << u"+6"_s << u"+7"_s << true;
        // Text that is no level has no rank to compare, so the pair is let through.
        QTest::newRow("a level typed as free text is not judged") << u"+3"_s << u"altın"_s << true;
    }
    // Puts one pair of levels through four writes: adding a bag item, editing one, booking a
    // single upgrade and editing one. Either all four take the pair, or all four refuse it with
    // the same sentence.
    void item_that_does_not_go_up_is_refused() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, taken);
        // Both levels go in with one arg call, which fills the two places in a single pass and
        // does not look for markers in the text it has put in.
        const QString says =
            u"'Hedef +' başlangıç seviyesinden yüksek olmalı: %1 → %2 bir yükseltme değil."_s.arg(from, to);
        const qint64 sid =
            id_of(ok(u"POST"_s, u"/api/upgrade-sessions"_s, {{u"title"_s, u"S"_s}}), u"upgrade_sessions"_s);
        const QString items = u"/api/upgrade-sessions/%1/items"_s.arg(sid);
        const QVariantMap add{{u"item_name"_s, u"Kılıç"_s}, {u"from_level"_s, from}, {u"to_level"_s, to}};
        // Added with a target that is not above its start, and edited to one.
        if (taken) {
            ok(u"POST"_s, items, add);
        } else {
            QCOMPARE(refused(u"POST"_s, items, add), says);
        }
        // Added for every row with levels that do go up, so the edit below starts from a sound
        // item even when the first add was refused.
        const QVariantMap st =
            ok(u"POST"_s, items,
               {{u"item_name"_s, u"Kalkan"_s}, {u"from_level"_s, u"+1"_s}, {u"to_level"_s, u"+2"_s}});
        const QVariantList bag = first(st, u"upgrade_sessions"_s).value(u"items"_s).toList();
        // In a taken row the bag already holds the item added first, and new items go to the end,
        // so the one to edit is the last.
        const qint64 iid = bag.last().toMap().value(u"id"_s).toLongLong();
        const QString path = u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(iid);
        const QVariantMap edit{{u"from_level"_s, from}, {u"to_level"_s, to}};
        if (taken) {
            ok(u"PUT"_s, path, edit);
        } else {
            QCOMPARE(refused(u"PUT"_s, path, edit), says);
        }

        // A single upgrade: refused before it books a lot, a sale or a loss.
        const QVariantMap lot = ok(u"POST"_s, u"/api/inventory"_s, LOT);
        // The lot named as source stands at +7 whatever the row's start level is, and the taken
        // rows still expect the upgrade to go through.
        const QVariantMap attempt{{u"item_name"_s, u"Kılıç"_s},
                                  {u"from_level"_s, from},
                                  {u"to_level"_s, to},
                                  {u"is_success"_s, true},
                                  {u"item_base_cost_coins"_s, 5},
                                  {u"source_inventory_id"_s, id_of(lot, u"inventory"_s)}};
        if (taken) {
            const QVariantMap st = ok(u"POST"_s, u"/api/upgrades"_s, attempt);
            // The front lot carries the target level, free text included: in the last row it reads
            // "altın".
            QCOMPARE(first(st, u"inventory"_s).value(u"upgrade_level"_s).toString(), to);
        } else {
            QCOMPARE(refused(u"POST"_s, u"/api/upgrades"_s, attempt), says);
            // The state was already compared as a whole in refused; these two name the lists that
            // a half-done upgrade would have touched.
            QCOMPARE(m_svc->state().value(u"upgrades"_s).toList().size(), 0);
            QCOMPARE(m_svc->state().value(u"inventory"_s).toList().size(),
                     lot.value(u"inventory"_s).toList().size());
        }
        // An upgrade that goes up and has no source lot, stored so that the same edit can be tried
        // on it.
        const QVariantMap up =
            ok(u"POST"_s, u"/api/upgrades"_s,
               {{u"item_name"_s, u"Yay"_s}, {u"from_level"_s, u"+1"_s}, {u"to_level"_s, u"+2"_s}});
        const QString upath = u"/api/upgrades/%1"_s.arg(id_of(up, u"upgrades"_s));
        if (taken) {
            ok(u"PUT"_s, upath, edit);
        } else {
            QCOMPARE(refused(u"PUT"_s, upath, edit), says);
        }
    }

    // A pair stored before the rule (an import) is not judged again when something else changes,
    // nor when the item form hands both levels back unchanged.
    void stored_pair_is_not_judged_again() {
        // Both stored pairs go down, +3 to +1 in the bag and +7 to +3 in the single upgrade. The
        // writes would refuse them as new, and the import takes them.
        const QVariantMap doc{
            {u"replace_all"_s, true},
            {u"upgrade_sessions"_s,
             QVariantList{QVariantMap{{u"id"_s, 3},
                                      {u"title"_s, u"Eski"_s},
                                      {u"status"_s, u"active"_s},
                                      {u"items"_s, QVariantList{QVariantMap{{u"id"_s, 8},
                                                                            {u"item_name"_s, u"Kılıç"_s},
                                                                            {u"from_level"_s, u"+3"_s},
                                                                            {u"to_level"_s, u"+1"_s}}}}}}},
            {u"upgrades"_s, QVariantList{QVariantMap{{u"id"_s, 4},
                                                     {u"item_name"_s, u"Yay"_s},
                                                     {u"from_level"_s, u"+7"_s},
                                                     {u"to_level"_s, u"+3"_s}}}}};
        const QVariantMap st = ok(u"POST"_s, u"/api/import"_s, doc);
        const QString upath = u"/api/upgrades/%1"_s.arg(id_of(st, u"upgrades"_s));
        // Blanks around the level do not make it a change: " +3 " still counts as the stored +3.
        ok(u"PUT"_s, upath, {{u"from_level"_s, u"+7"_s}, {u"to_level"_s, u" +3 "_s}, {u"notes"_s, u"n"_s}});
        // Just the target is sent, so it is judged against the stored start: +7 to +4 still goes
        // down, though +4 is above the old target.
        QVERIFY(refused(u"PUT"_s, upath, {{u"to_level"_s, u"+4"_s}}).contains(u"Hedef +"_s));
        const QVariantMap s = first(st, u"upgrade_sessions"_s);
        const qint64 sid = s.value(u"id"_s).toLongLong();
        const qint64 iid = s.value(u"items"_s).toList().value(0).toMap().value(u"id"_s).toLongLong();
        const QString path = u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(iid);
        // No level is sent, so the stored pair does not stand in the way of the new status.
        ok(u"PUT"_s, path, {{u"status"_s, u"burned"_s}});
        ok(u"PUT"_s, path, {{u"from_level"_s, u"+3"_s}, {u"to_level"_s, u"+1"_s}, {u"notes"_s, u"n"_s}});
        // The same for the bag: +2 is higher than the stored target +1 but not than the stored
        // start +3, so the changed pair is refused.
        QVERIFY(refused(u"PUT"_s, path, {{u"to_level"_s, u"+2"_s}}).contains(u"Hedef +"_s));
    }

    // ---------------------------------------------------------------- numbers

    // The service's refusals of numbers say it as the forms do, naming the field by its label.
    void number_refusals_speak_the_forms_wording_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariantMap>("body");
        QTest::addColumn<QString>("says");
        // Read from the published range, so the row follows the limit if it moves. It is the range
        // of total_qty, although the body sends qty.
        const qint64 max_count = merchant::whole_range(u"inventory"_s, u"total_qty"_s).max;
        // The limit is written by format_count, the number entered as plain digits. One above the
        // limit is the smallest count that has to be refused.
        QTest::newRow("a lot above the largest count")
            << u"/api/inventory"_s << with(LOT, u"qty"_s, max_count + 1)
            << u"'Adet' en fazla %1 olabilir (girilen: %2)."_s.arg(merchant::format_count(max_count))
                   .arg(max_count + 1);
        // A fraction is refused as unreadable and not rounded to 2 or 3.
        QTest::newRow("a count typed as a fraction")
            << u"/api/inventory"_s << with(LOT, u"qty"_s, 2.5) << u"'Adet' okunamadı: '2.5' (örnek: 5)."_s;
        // The body holds the whole number 150, but a rate is shown with a decimal, hence "150.0"
        // in the message.
        QTest::newRow("a tax above 100")
            << u"/api/price-history"_s << QVariantMap{{u"item_name"_s, u"x"_s}, {u"tax_rate"_s, 150}}
            << u"'Vergi (%)' en fazla 100 olabilir (girilen: 150.0)."_s;
        // A negative price gets a sentence of its own instead of a lower limit, with the amount
        // shortened: -5,000,000 reads "-5 M".
        QTest::newRow("a negative price") << u"/api/inventory"_s << with(LOT, u"buy_unit_coins"_s, -5'000'000)
                                          << u"'Birim Alış Fiyatı' eksi olamaz: '-5 M'."_s;
    }
    void number_refusals_speak_the_forms_wording() {
        QFETCH(QString, path);
        QFETCH(QVariantMap, body);
        QFETCH(QString, says);
        // Compared in full, so a change in wording, quotes or number format fails here.
        QCOMPARE(refused(u"POST"_s, path, body), says);
    }

    // The limits the forms read are the ones the writes enforce.
    void published_limits_are_the_enforced_ones() {
        const merchant::WholeRange qty = merchant::whole_range(u"sales"_s, u"qty"_s);
        const merchant::WholeRange coins = merchant::whole_range(u"sales"_s, u"sell_unit_coins"_s);
        QCOMPARE(qty.min, 1);
        // The largest count of a sale is used as a lot's count, so the lot's own limit may not be
        // lower than the sale's.
        const qint64 lot =
            id_of(ok(u"POST"_s, u"/api/inventory"_s, with(LOT, u"qty"_s, qty.max)), u"inventory"_s);
        QCOMPARE(first(m_svc->state(), u"inventory"_s).value(u"total_qty"_s).toLongLong(), qty.max);
        // A price exactly at the limit is taken and, below, one coin more is refused; the two
        // together pin the limit. One piece keeps the sale's total equal to that price.
        ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
           {{u"qty"_s, 1}, {u"sell_unit_coins"_s, coins.max}});
        QVERIFY(refused(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                        {{u"qty"_s, 1}, {u"sell_unit_coins"_s, coins.max + 1}})
                    .contains(u"en fazla"_s));
        const merchant::RealRange tax = merchant::real_range(u"sales"_s, u"tax_rate"_s);
        QCOMPARE(tax.max, 100.0);
        // An infinite maximum is how a range says that it has no upper limit, so code that prints
        // or compares limits must be ready for it.
        QVERIFY(
            std::isinf(merchant::real_range(QString::fromUtf16(merchant::SETTINGS), u"gb_tl_rate"_s).max));
    }
};

// Runs the tests under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestRules)
#include "test_rules.moc"
