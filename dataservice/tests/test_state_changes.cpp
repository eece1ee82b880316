// A client that holds the state is told only what changed: after any run of writes, imports and
// resets (seeded), the state the data client holds equals the service's whole state byte for byte,
// in process, with the state kept by its owner, and over HTTP (also from a service that keeps its
// records compact); the whole-state bytes the HTTP front joins from its chunks are the bytes of
// the whole state; and the stored records read back as QCborValue reads them.
#include "datadesk/datadesk.h"
#include "dataservice/changes.h"
#include "dataservice/dataservice.h"
#include "dataservice/record_bytes.h"
#include "dataservice/state_bytes.h"
#include "dataservice/store.h"
#include "dataservice/table.h"
#include "dataservice/tests/lan_support.h"
#include "merchant/registry.h"
#include "testsupport/heavy_year.h"

#include "core/compact_record.h"
#include "core/gzip.h"
#include "core/json.h"
#include "core/records.h"

#include <QCborValue>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using dataservice::Service;

namespace {

// The separators carry no blanks because the HTTP body is written that way too:
// held_state_equals_the_whole_state compares compact(svc->state()) with the bytes plain_get
// returns, with no parsing in between. Changing a separator here makes those comparisons fail even
// when the states agree.
const core::JsonStyle COMPACT{-1, u","_s, u":"_s, false};

QByteArray compact(const QVariant& v) {
    return core::write_json(v, COMPACT);
}

// The order matters as well as the names. document_of walks this list to build the expected
// export, leaving out db_path and adding state_version last, so moving an entry changes the order
// of the members the export is compared with. state_only uses the list as a plain set.
const QStringList STATE_KEYS{u"settings"_s,         u"inventory"_s,    u"sales"_s,        u"merchant_chars"_s,
                             u"upgrade_sessions"_s, u"upgrades"_s,     u"losses"_s,       u"price_history"_s,
                             u"watchlist"_s,        u"capital_logs"_s, u"custom_items"_s, u"state_version"_s,
                             u"db_path"_s};

// Drops what an answer carries besides the state, so that it can be compared with
// Service::state(). The map is taken by value, so the caller's answer keeps its other members.
QVariantMap state_only(QVariantMap m) {
    // The loop header has no step of its own: erase already returns the following entry, and
    // moving on once more after it would pass over a key untested.
    for (auto it = m.begin(); it != m.end();)
        it = STATE_KEYS.contains(it.key()) ? std::next(it) : m.erase(it);
    return m;
}

// Types and values alike: QVariant's own == takes 3 for 3.0 and null for an invalid value.
bool same(const QVariant& a, const QVariant& b) {
    // Lists and maps come back here for every element, so a whole number that turned into a real
    // is found at any depth, not only among a record's own fields.
    if (a.typeId() != b.typeId() || a.isValid() != b.isValid()) return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // A QVariantMap is sorted by key, so equal key lists mean equal key sets. Without this
        // test a key held only by y would go unnoticed, and one held only by x would be compared
        // with the invalid value that y.value() returns.
        if (x.keys() != y.keys()) return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (!same(it.value(), y.value(it.key()))) return false;
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same(x.at(i), y.at(i))) return false;
        return true;
    }
    // A plain == would be wrong both ways: NaN differs from itself, and -0.0 equals 0.0. Two NaNs
    // therefore count as the same, while zeros of different sign do not, which matters as the two
    // are written differently.
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    return a == b;
}

// ---------------------------------------------------------------- a seeded run of requests

class Scenario {
public:
    // `state` tells what the service holds now, for picking records to change.
    Scenario(quint32 seed, std::function<QVariantMap()> state) : m_rng(seed), m_state(std::move(state)) {}

    // One request through `api`, picked from what the state holds; a refusal is part of the game.
    void step(datadesk::Datadesk& api) {
        // Read afresh at each step, because earlier steps and a second Scenario on the same
        // service add and remove records. An id picked from an older state would mostly test
        // refusals.
        const QVariantMap st = m_state();
        const QVariantList lots = st.value(u"inventory"_s).toList();
        const QVariantList sessions = st.value(u"upgrade_sessions"_s).toList();
        const QVariantList chars = st.value(u"merchant_chars"_s).toList();
        const int pick = int(m_rng.bounded(100));
        try {
            // The isEmpty() test is what lets the next branches call id_in(lots). It also means
            // that with an empty inventory any pick adds a lot: a pick of 90 right after a reset
            // does not reach the losses branch.
            if (pick < 14 || lots.isEmpty()) {
                api.post(u"/api/inventory"_s, lot_body());
            } else if (pick < 30) {
                // One piece at a time, so a lot of several pieces stays in stock after a sale,
                // with a smaller remainder. The tax rate is given as a real on purpose: 3.0 is the
                // value that reads back from JSON as a whole number.
                api.post(u"/api/inventory/%1/sell"_s.arg(id_in(lots)),
                         {{u"qty"_s, 1},
                          {u"sell_unit_coins"_s, 1'000 + m_rng.bounded(9'000)},
                          {u"tax_rate"_s, 3.0}});
            } else if (pick < 36) {
                // The edit sends a whole lot body with new quantities and a note holding quotes, a
                // line break and letters outside ASCII, so the changed record also has to pass
                // through the JSON escaping.
                QVariantMap body = lot_body();
                body.insert(u"notes"_s, u"düzeltildi \"%1\"\n"_s.arg(m_rng.bounded(100)));
                api.put(u"/api/inventory/%1"_s.arg(id_in(lots)), body);
            } else if (pick < 40) {
                api.del(u"/api/inventory/%1"_s.arg(id_in(lots)));
            } else if (pick < 45 || chars.isEmpty()) {
                // Reached for picks 40 to 44, and for any higher pick while there is no character,
                // so that id_in(chars) below has something to choose from.
                api.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Çar%1"_s.arg(m_rng.bounded(1000))},
                                                    {u"server_name"_s, u"Atlas"_s},
                                                    {u"cash_coins"_s, qint64(m_rng.bounded(1'000'000))}});
            } else if (pick < 50) {
                api.put(u"/api/merchant-chars/%1"_s.arg(id_in(chars)),
                        {{u"cash_coins"_s, qint64(m_rng.bounded(5'000))}});
            } else if (pick < 55 || sessions.isEmpty()) {
                // The same guard for sessions. With the two above it means that the branches after
                // the session ones run only while a lot, a character and a session exist.
                api.post(
                    u"/api/upgrade-sessions"_s,
                    {{u"title"_s, u"Seans"_s}, {u"scroll_bought_qty"_s, 10}, {u"scroll_unit_coins"_s, 100}});
            } else if (pick < 63) {
                api.post(u"/api/upgrade-sessions/%1/items"_s.arg(id_in(sessions)),
                         {{u"item_name"_s, u"Kılıç"_s},
                          {u"qty"_s, 1 + m_rng.bounded(3)},
                          {u"base_cost_coins"_s, 100}});
            } else if (pick < 67) {
                api.post(u"/api/upgrade-sessions/%1/bulk-status"_s.arg(id_in(sessions)),
                         {{u"mode"_s, u"pass_pending"_s}});
            } else if (pick < 70) {
                api.post(u"/api/upgrade-sessions/%1/finalize"_s.arg(id_in(sessions)),
                         {{u"sync_char_cash"_s, false}});
            } else if (pick < 72) {
                api.post(u"/api/upgrade-sessions/%1/reopen"_s.arg(id_in(sessions)), QVariantMap());
            } else if (pick < 74) {
                api.post(u"/api/upgrade-sessions/%1/clone"_s.arg(id_in(sessions)), QVariantMap());
            } else if (pick < 76) {
                api.del(u"/api/upgrade-sessions/%1"_s.arg(id_in(sessions)));
            } else if (pick < 80) {
                api.post(u"/api/price-history"_s, {{u"item_name"_s, u"Zırh"_s},
                                                   {u"upgrade_level"_s, u"+3"_s},
                                                   {u"sell_unit_coins"_s, qint64(m_rng.bounded(1'000'000))}});
            } else if (pick < 84) {
                api.post(u"/api/capital-logs"_s,
                         {{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, qint64(1 + m_rng.bounded(99))}});
            } else if (pick < 88) {
                api.post(u"/api/settings"_s,
                         {{u"default_tax_rate"_s, double(m_rng.bounded(10))}, {u"display_unit"_s, u"M"_s}});
            } else if (pick < 91) {
                api.post(u"/api/losses"_s,
                         {{u"item_name"_s, u"kayıp"_s}, {u"loss_coins"_s, qint64(1 + m_rng.bounded(50))}});
            } else if (pick < 94) {
                // Half of the imports replace everything and half are merged into what is there.
                api.post(u"/api/import"_s, import_doc(m_rng.bounded(2) == 0));
            } else if (pick < 96) {
                QVariantMap sel;
                // Each kind is chosen with a chance of one in three, so a reset may name several
                // kinds or none at all.
                for (const char* k :
                     {"inventory", "sales", "upgrades", "losses", "char_cash", "merchant_chars",
                      "price_history", "watchlist", "custom_items", "settings"})
                    sel.insert(QString::fromLatin1(k), m_rng.bounded(3) == 0);
                api.post(u"/api/reset-data"_s, sel);
            } else {
                // Picks 96 to 99 write nothing, so the caller's next read can meet a state that
                // did not move since this one.
                api.get(u"/api/state"_s);
            }
        } catch (const datadesk::ApiError&) {
            // refused: the state stays as it was, for the client too
        }
    }

private:
    // The list must not be empty, as at() has no element to give then; step() sees to that with
    // its isEmpty() branches. toMap() reads the id from a record held compact as well as from a
    // plain map.
    qint64 id_in(const QVariantList& list) {
        return list.at(qsizetype(m_rng.bounded(quint32(list.size())))).toMap().value(u"id"_s).toLongLong();
    }

    // The three quantities are equal, 1 to 5, so a new lot starts wholly unsold. The values in a
    // braced list are evaluated from left to right, so the draws below come in a fixed order after
    // the one for qty.
    QVariantMap lot_body() {
        const qint64 qty = 1 + m_rng.bounded(5);
        return QVariantMap{{u"item_name"_s, m_rng.bounded(2) ? u"Kılıç"_s : u"Kalkan ✨"_s},
                           {u"upgrade_level"_s, u"+%1"_s.arg(m_rng.bounded(10))},
                           {u"category"_s, u"Silah"_s},
                           {u"server_name"_s, u"Atlas"_s},
                           {u"qty"_s, qty},
                           {u"total_qty"_s, qty},
                           {u"remaining_qty"_s, qty},
                           {u"buy_unit_coins"_s, qint64(1'000 + m_rng.bounded(1'000))},
                           {u"buy_type"_s, u"Buy Pazar"_s},
                           {u"notes"_s, u"not %1"_s.arg(m_rng.bounded(50))},
                           {u"bought_at"_s, u"2024-05-01 10:00:00"_s}};
    }

    // An export-like document: a few records with ids, replacing or merged.
    QVariantMap import_doc(bool replace) {
        // Sales stay empty on purpose and n may be 0, so a document can carry empty lists. The
        // character has the same id in every document, so a later import meets the one an earlier
        // import brought.
        QVariantList inv, sales;
        const int n = int(m_rng.bounded(6));
        for (int i = 0; i < n; ++i) {
            QVariantMap lot = lot_body();
            // Ids fall between 500 and 539. With so few of them, later imports meet lots that are
            // already held, and one document may even name the same id twice.
            lot.insert(u"id"_s, 500 + m_rng.bounded(40));
            inv.append(lot);
        }
        return QVariantMap{{u"replace_all"_s, replace},
                           {u"inventory"_s, inv},
                           {u"sales"_s, sales},
                           {u"merchant_chars"_s,
                            QVariantList{QVariantMap{
                                {u"id"_s, 3}, {u"name"_s, u"Yeni"_s}, {u"server_name"_s, u"Atlas"_s}}}}};
    }

    QRandomGenerator m_rng;
    std::function<QVariantMap()> m_state;
};

// A plain client's whole state: the bytes as they come, inflated when they came gzip-compressed.
QByteArray plain_get(int port, bool gzip) {
    // Failures come back as bytes that cannot equal a state: empty for no reply or a status other
    // than 200, and a short text when the compression is not what was asked for. The caller's
    // QCOMPARE then fails and shows which it was.
    httplib::Client cli("127.0.0.1", port);
    // Without this httplib may inflate the body itself, and the bytes read below would no longer
    // be the ones sent under the Content-Encoding header.
    cli.set_decompress(false);
    const httplib::Result r = cli.Get("/api/state", {{"Accept-Encoding", gzip ? "gzip" : "identity"}});
    if (!r || r->status != 200) return {};
    QByteArray body(r->body.data(), qsizetype(r->body.size()));
    if (r->get_header_value("Content-Encoding") == "gzip") {
        QByteArray plain;
        if (core::gzip_decompress(body, 1 << 30, &plain) != core::GunzipResult::Ok) return "not gzip";
        return plain;
    }
    return gzip ? QByteArray("not compressed") : body;
}

using lantest::free_port;
using lantest::write_settings;

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// ending in _data. There is no shared fixture: a test that needs a service opens it on a temporary
// folder of its own, and reopening that folder shows what was really stored.
class TestStateChanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ------------------------------------------------------------ the stored bytes

    void stored_records_read_as_qcborvalue_reads_them_data() {
        QTest::addColumn<QVariantMap>("rec");
        // Holds 3 and 3.0 side by side: the stored form must keep the integer and the real apart,
        // which same() checks by type.
        QTest::newRow("plain_record")
            << QVariantMap{{u"item_name"_s, u"Kılıç"_s}, {u"qty"_s, 3},   {u"tax_rate"_s, 3.0},
                           {u"notes"_s, QString()},      {u"ok"_s, true}, {u"off"_s, false}};
        // The reals c and i have whole values, b is a negative zero, and e and f are the two ends
        // of the 64-bit range. These are the values where a type, a sign or a digit is most easily
        // lost.
        QTest::newRow("reals_and_limits") << QVariantMap{{u"a"_s, 0.1},
                                                         {u"b"_s, -0.0},
                                                         {u"c"_s, 1e16},
                                                         {u"d"_s, 1e-5},
                                                         {u"e"_s, std::numeric_limits<qint64>::max()},
                                                         {u"f"_s, std::numeric_limits<qint64>::min()},
                                                         {u"g"_s, std::nan("")},
                                                         {u"h"_s, -12345.5},
                                                         {u"i"_s, 999999999999999.0}};
        // Covers the characters JSON escapes with a short form, two control characters that have
        // none, and 0x7f just beyond them, followed by characters that take two, three and four
        // bytes in UTF-8.
        QTest::newRow("escapes_and_unicode")
            << QVariantMap{{u"t"_s, u"\"q\"\\ \n\r\t\b\f\u0001\u001f\u007f é ✨ 😀"_s}};
        // A null and an invalid value are two things to QCborValue, which stores the first as null
        // and the second as undefined. Reading must give back the same two kinds.
        QTest::newRow("null_and_missing_values")
            << QVariantMap{{u"n"_s, QVariant::fromValue(nullptr)}, {u"u"_s, QVariant()}};
        QTest::newRow("nested") << QVariantMap{
            {u"booked_refs"_s,
             QVariantMap{{u"sales"_s, QVariantList{1, 2, 3}}, {u"cash"_s, QVariantMap{{u"Ali"_s, -5}}}}},
            {u"items"_s, QVariantList{QVariantMap{{u"x"_s, 1}}, QVariantList{}, QVariantMap{}}}};
        // The id is not stored but put in on reading, and a map's keys are sorted, so "id" has to
        // land between "ic" and "idx". A reader that only compared the first letters, or always
        // put the id first or last, would fail here.
        QTest::newRow("keys_around_id")
            << QVariantMap{{u"a"_s, 1}, {u"ic"_s, 2}, {u"idx"_s, 3}, {u"zz"_s, 4}};
        // "ölçü" sorts after "z", since ö lies beyond all of ASCII, although it is named first
        // here.
        QTest::newRow("non_ascii_key") << QVariantMap{{u"ölçü"_s, 1}, {u"z"_s, 2}};
        // Nothing is stored but an empty map, so the record read back consists of its id alone.
        QTest::newRow("empty") << QVariantMap();
        QTest::newRow("bytes_value") << QVariantMap{{u"raw"_s, QByteArray("\x01\x02")}};
        // The record's own id 7 must not reach the blob; reading gives 42, the id passed in. The
        // numbers take different CBOR lengths: -24 is the last negative that fits in one byte,
        // 4000000000 needs four bytes after the first, and 2 to the power of 40 needs eight.
        QTest::newRow("id_left_out_and_small_ints") << QVariantMap{
            {u"id"_s, 7}, {u"n"_s, int(-24)}, {u"m"_s, uint(4000000000u)}, {u"big"_s, qint64(1) << 40}};
        // Half of a surrogate pair has no UTF-8 form. Whatever stands in for it must be the same
        // bytes QCborValue writes, as the blobs are compared whole.
        QTest::newRow("lone_surrogate") << QVariantMap{{u"t"_s, QString(QChar(0xd800)) + u"x"_s}};
        // JSON has no number for infinity, so the direct writer has to choose the same replacement
        // as core::write_json.
        QTest::newRow("infinite_real") << QVariantMap{{u"r"_s, std::numeric_limits<double>::infinity()}};
        QTest::newRow("nested_deep_and_wide") << QVariantMap{
            {u"l"_s, QVariantList{QVariantList{QVariantList{1, u"ş"_s, 2.5, QVariant::fromValue(nullptr)}}}},
            {u"m"_s, QVariantMap{{u"b"_s, QVariantMap{{u"c"_s, QVariantList{}}}}, {u"a"_s, true}}}};
    }

    void stored_records_read_as_qcborvalue_reads_them() {
        QFETCH(QVariantMap, rec);
        // Three readers are then held against this one blob: decode_record makes a map,
        // decode_compact a compact record, and append_record_json goes to text without building a
        // record first. They must agree in value, type and bytes.
        const QByteArray blob = dataservice::detail::record_blob(rec);
        // The bytes QCborValue writes for the record without its id, whoever writes them.
        QVariantMap without_id = rec;
        without_id.remove(u"id"_s);
        QCOMPARE(blob.toHex(), QCborValue::fromVariant(without_id).toCbor().toHex());
        // The expected record is read back from the blob rather than taken from rec, because
        // storing widens types: an int 3 comes back as a qint64, and same() would tell the two
        // apart.
        QVariantMap expected = QCborValue::fromCbor(blob).toVariant().toMap();
        expected.insert(u"id"_s, qint64(42));
        QVariantMap fast;
        dataservice::detail::TextPool pool;
        QVERIFY(dataservice::detail::decode_record(blob, 42, &fast, &pool));
        QVERIFY2(same(fast, expected), compact(fast).constData());
        // Held compact: the same record, the same JSON.
        QVariant held;
        QVERIFY(dataservice::detail::decode_compact(blob, 42, &held, &pool));
        // Needed besides the comparison below, because a decoder that quietly fell back to a plain
        // map would hold equal values and pass it.
        QVERIFY(core::compact_of(held));
        QVERIFY2(same(held.toMap(), expected), compact(held).constData());
        QCOMPARE(compact(held), compact(expected));
        // The buffer starts with a bracket to show that the record is appended and what stood
        // there before stays.
        QByteArray json = "[";
        QVERIFY(dataservice::detail::append_record_json(blob, 42, &json));
        QCOMPARE(json, "[" + compact(expected));
        // Nested in a document in write_json's default style, as the export writes a record.
        for (int level : {0, 2}) {
            QByteArray nested = "[";
            QVERIFY(dataservice::detail::append_record_json(blob, 42, &nested, level));
            const QByteArray blanks(2 * level, ' ');
            // At level 2 every line after the first moves in by four blanks; at level 0 nothing is
            // added. Replacing each newline is enough, because a newline inside a text is written
            // as an escape and only those of the layout are left.
            QCOMPARE(nested, "[" + core::write_json(expected).replace("\n", "\n" + blanks));
        }
        // A blob that is no record is told as such.
        QVariantMap none;
        // Being well formed is not enough, and neither is a good beginning: both blobs must be
        // refused. The text writer must also leave its buffer as it was, or a caller that joins
        // records would pass on half of one.
        QVERIFY(!dataservice::detail::decode_record(QByteArray("\x83\x01\x02\x03"), 1, &none));
        QVariant no_record;
        QVERIFY(!dataservice::detail::decode_compact(QByteArray("\x83\x01\x02\x03"), 1, &no_record));
        QByteArray out;
        QVERIFY(!dataservice::detail::append_record_json(QByteArray("\xa1\x61"), 1, &out));
        QVERIFY(out.isEmpty());
    }

    // Blobs another writer made: keys out of a map's order, an id of their own; held compact they
    // read as the map reading does, the row's id winning.
    void odd_blobs_read_compact_as_a_map_data() {
        QTest::addColumn<QByteArray>("blob");
        QTest::newRow("keys_out_of_order") << QByteArray::fromHex("a2616201616102");
        QTest::newRow("id_of_its_own") << QByteArray::fromHex("a261610162696407");
        QTest::newRow("id_last") << QByteArray::fromHex("a2616101626964f6");
        QTest::newRow("key_twice") << QByteArray::fromHex("a3616101616102617a03");
    }
    void odd_blobs_read_compact_as_a_map() {
        QFETCH(QByteArray, blob);
        QVariantMap expected;
        // The map reading is the measure here, as the test above has already held it against
        // QCborValue. No TextPool is passed, so the decoders are also run without one.
        QVERIFY(dataservice::detail::decode_record(blob, 5, &expected));
        // The row's id is 5, whatever the blob says about an id. Checked by itself, because the
        // comparison below would also pass if both readings were wrong in the same way.
        QCOMPARE(expected.value(u"id"_s), QVariant(qint64(5)));
        QVariant held;
        QVERIFY(dataservice::detail::decode_compact(blob, 5, &held));
        QVERIFY(core::compact_of(held));
        QVERIFY2(same(held.toMap(), expected), compact(held).constData());
    }

    // An entry leads from one version to the next, and since() can answer only if the entries form
    // an unbroken chain between the two versions asked for. With 10 to 11 and 11 to 12 in the log,
    // since(10, 12) joins both.
    void change_log_reaches_back_only_as_far_as_it_holds() {
        using namespace dataservice::detail;
        ChangeLog log;
        Changes a, b;
        a.ids[merchant::Sales] = {5};
        b.ids[merchant::Sales] = {3, 7};
        b.ids[merchant::Inventory] = {1};
        log.append(10, 11, a);
        log.append(11, 12, b);
        const std::optional<Changes> both = log.since(10, 12);
        QVERIFY(both);
        // The sales {5} and {3, 7} of the two entries come out as one ascending list, 3, 5, 7, and
        // the lot named only by the second entry is kept.
        QCOMPARE(both->ids[merchant::Sales], (QList<qint64>{3, 5, 7}));
        QCOMPARE(both->ids[merchant::Inventory], QList<qint64>{1});
        // An empty result means that nothing changed, while no result means that the log cannot
        // tell. A caller must keep the two apart, since only the second calls for the whole state.
        QVERIFY(log.since(12, 12) && log.since(12, 12)->empty());
        QVERIFY(!log.since(9, 12)); // older than what the log holds
        log.append(20, 21, a);      // a gap: what came before is no longer a past of this state
        // The log ended at 12 and the new entry starts at 20, so what happened in between is
        // unknown and 10 can no longer be joined to 21. The new entry still answers for itself.
        QVERIFY(!log.since(10, 21));
        QVERIFY(log.since(20, 21));
    }

    // ------------------------------------------------------------ clients against the service

    void held_state_equals_the_whole_state_data() {
        // 0 and 1 run in process, 1 with the caller keeping each answer; 2 and 3 go over HTTP, 3
        // with a service that holds its records compact. The test asks for how >= 2 to start the
        // HTTP front, so a new in-process case cannot simply take the next number.
        QTest::addColumn<int>("how");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("in_process_own_copy") << 0 << 7u;
        QTest::newRow("in_process_caller_keeps_the_answer") << 1 << 11u;
        QTest::newRow("http") << 2 << 23u;
        QTest::newRow("http_compact_service") << 3 << 31u;
    }

    void held_state_equals_the_whole_state() {
        QFETCH(int, how);
        QFETCH(quint32, seed);
        QTemporaryDir dir;
        QString err;
        auto svc =
            Service::open(dir.path(), &err, how == 3 ? Service::Keep::Compact : Service::Keep::Decoded);
        QVERIFY2(svc, qPrintable(err));
        std::unique_ptr<dataservice::HttpFront> front;
        std::shared_ptr<datadesk::Transport> transport = std::make_shared<datadesk::InProcessTransport>(svc);
        if (how >= 2) {
            front = std::make_unique<dataservice::HttpFront>(svc);
            // Port 0 lets the system choose a free one. The front therefore has to be started
            // before the transport is made, as front->port() is known only then.
            QVERIFY2(front->start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
            transport =
                std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(front->port()));
        }
        datadesk::Datadesk api(transport);
        QVariantMap holder; // the caller's own copy, sharing the client's lists until a change
        // Another client writes too, so that answers span several versions.
        datadesk::Datadesk other(std::make_shared<datadesk::InProcessTransport>(svc));
        const auto now = [&svc] { return svc->state(); };
        Scenario run(seed, now);
        Scenario others(seed + 1, now);
        // The first read gives the client a state to hold; only then can a later answer be reduced
        // to what changed.
        QVariantMap held = api.get(u"/api/state"_s);
        int changed_only = 0; // answers that carried what changed rather than the whole state
        for (int i = 0; i < 160; ++i) {
            // In every third round, from round 2 on, another client writes first. The answer api
            // gets must then cover changes it did not make itself, spread over more than one
            // version.
            if (i % 3 == 2) others.step(other);
            QVariantMap answer;
            // step() swallows refusals itself, so an ApiError that arrives here comes from reading
            // the state, which must not fail.
            try {
                run.step(api);
                answer = api.get(u"/api/state"_s);
            } catch (const datadesk::ApiError& e) {
                QFAIL(qPrintable(e.message()));
            }
            // The answer ends with its round, but holder lives into the next one. While the client
            // applies the next change its lists then have a second owner, so it must copy them and
            // cannot rely on changing them in place.
            if (how == 1) holder = answer; // as the shell applies an answer
            if (api.last_change()) ++changed_only;
            // Over HTTP the state is what its JSON reads back as (3.0 comes back a whole number).
            const QByteArray whole = compact(svc->state());
            const QByteArray want = front ? compact(core::parse_json(whole)) : whole;
            const QByteArray got = compact(state_only(answer));
            if (got != want) {
                // The state is far too long to print, so only the surroundings of the first
                // differing byte are shown: 300 bytes starting 200 before it, or from the
                // beginning if it lies nearer. If one text is the start of the other, the position
                // is the shorter one's length.
                qsizetype at = 0;
                while (at < got.size() && at < want.size() && got[at] == want[at])
                    ++at;
                qWarning("step %d differs at %lld: got ...%s... want ...%s...", i, qint64(at),
                         got.mid(std::max<qsizetype>(0, at - 200), 300).constData(),
                         want.mid(std::max<qsizetype>(0, at - 200), 300).constData());
            }
            QCOMPARE(got, want);
            // The plain answer is written over the last one: after every step.
            if (front) QCOMPARE(plain_get(front->port(), false), whole);
            if (front && i % 20 == 0) QCOMPARE(plain_get(front->port(), true), whole);
        }
        // At least 141 of the 160 answers must have carried only the changes. A client that
        // fetched the whole state each time would pass every comparison above, so this count is
        // what shows that the short way is really used.
        QVERIFY2(changed_only > 140, qPrintable(QString::number(changed_only)));
        // What was stored reads back the same, records decoded or kept as stored (completed
        // sessions then join their bags from the stored bytes), and writes itself the same.
        const QByteArray stored = compact(svc->state());
        // Both ways of holding records are opened on the folder whichever way wrote it, so what is
        // stored cannot depend on the mode of the service that stored it.
        for (Service::Keep keep : {Service::Keep::Decoded, Service::Keep::Compact}) {
            auto again = Service::open(dir.path(), &err, keep);
            QVERIFY2(again, qPrintable(err));
            QCOMPARE(compact(again->state()), stored);
            dataservice::HttpFront second(again);
            QVERIFY(second.start(u"127.0.0.1"_s, 0, &err));
            QCOMPARE(plain_get(second.port(), true), compact(again->state()));
            QCOMPARE(plain_get(second.port(), false), compact(again->state()));
        }
        // A client that holds a state the service no longer knows (a new process) gets it whole.
        if (how == 2) {
            // From here the service is opened anew, as after a restart, while api still has the
            // state it got from the old one.
            const QString path = dir.path();
            front->stop();
            front.reset();
            svc.reset();
            svc = Service::open(path, &err);
            QVERIFY(svc);
            front = std::make_unique<dataservice::HttpFront>(svc);
            QVERIFY(front->start(u"127.0.0.1"_s, 0, &err));
            // Only the transport changes. The client is kept because the state it holds is the
            // point of this part.
            api.set_transport(
                std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(front->port())));
            // This write makes the new service's state differ from the one the client holds, so a
            // client that just went on showing its old state would be caught by the comparison
            // below.
            datadesk::Datadesk fresh(std::make_shared<datadesk::InProcessTransport>(svc));
            fresh.post(u"/api/capital-logs"_s, {{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 5}});
            QCOMPARE(compact(state_only(api.get(u"/api/state"_s))),
                     compact(core::parse_json(compact(svc->state()))));
            QVERIFY(!api.last_change()); // a whole state: anything may have changed
        }
    }

    // The plain whole-state answer is sent in pieces as they lie: the chunks the last answer holds
    // are read from where it holds them, only changed ones written anew, and an answer being sent
    // never changes, also when the pieces are joined into one buffer again.
    void plain_answer_reads_kept_chunks_where_they_lie() {
        using dataservice::detail::Row;
        using dataservice::detail::Table;
        // A state of one table and a version number. tables() hands out a pointer to the member,
        // so the object has to stay where it is while StateAnswers reads it, and to_map() must
        // tell the same state as tables() and members(), because want() is built from it.
        struct Parts : dataservice::detail::StateParts {
            Table sales;
            qint64 version = 1;
            QList<QPair<QString, const Table*>> tables() const override { return {{u"sales"_s, &sales}}; }
            QVariantMap members() const override { return {{u"state_version"_s, version}}; }
            QVariantMap to_map() const override {
                return {{u"sales"_s, sales.records()}, {u"state_version"_s, version}};
            }
            // The token names the state. Each write below raises version after changing the table,
            // so that no two states given to answers carry the same token.
            QString token() const override { return QString::number(version); }
        };
        const auto sale = [](qint64 id, const QString& note) {
            Row r;
            r.id = id;
            r.rec = QVariantMap{{u"id"_s, id}, {u"item_name"_s, u"Kılıç"_s}, {u"notes"_s, note}};
            return r;
        };
        // Puts an answer together as a receiver would see it, from pieces that are only addresses
        // with lengths. The Body must still be alive when this runs.
        const auto joined = [](const dataservice::detail::StateAnswers::Body& b) {
            QByteArray all;
            for (const auto& [data, size] : b.pieces)
                all.append(data, size);
            return all;
        };
        std::vector<Row> rows;
        // Rows are given with the highest id first, the order the table keeps, which is why id
        // 12000 further down goes to the front.
        for (qint64 id = 10000; id >= 1; --id)
            rows.push_back(sale(id, u"not %1"_s.arg(id)));
        Parts state;
        state.sales = Table::from_rows(std::move(rows));
        dataservice::detail::StateAnswers answers;
        const QVariantMap extras{{u"new_id"_s, 7}};
        // Merging the extras into the map sorts them among the state's members: new_id comes
        // before sales, and sales before state_version. The joined pieces must follow that order
        // too.
        const auto want = [&] {
            QVariantMap m = state.to_map();
            m.insert(extras);
            return compact(m);
        };
        // A reader that comes back (a poller) has its answers kept for the next one.
        QCOMPARE(joined(answers.body(state, extras, false)), want());
        // The second read is the one to hold on to. After a single read nothing is kept, as
        // plain_answer_let_go_once_unused shows, so only from here on are there bytes that later
        // answers can point into.
        const dataservice::detail::StateAnswers::Body first = answers.body(state, extras, false);
        QCOMPARE(joined(first), want());
        // A copy made now, so that the end of the test can tell whether the bytes behind first
        // were touched by the writes that follow.
        const QByteArray first_bytes = joined(first);
        // Each change as a write makes it: a record longer, shorter, added in a new chunk at the
        // front, taken out; the first answer is still being sent meanwhile.
        const std::vector<Table::Changes> writes = {
            {{500, sale(500, u"çok daha uzun bir not, \"tırnaklı\""_s)}},
            {{20, sale(20, u""_s)}, {900, std::nullopt}},
            {{12000, sale(12000, u"yeni"_s)}},
            {{1, std::nullopt}, {2, std::nullopt}, {9999, sale(9999, u"x"_s)}},
        };
        for (const Table::Changes& w : writes) {
            state.sales.apply(w);
            ++state.version;
            const dataservice::detail::StateAnswers::Body b = answers.body(state, extras, false);
            QCOMPARE(joined(b), want());
            // What no write touched is read from the first answer's bytes, in a few pieces.
            qsizetype from_first = 0;
            for (const auto& [data, size] : b.pieces) {
                // A piece counts only if it lies wholly inside one of the first answer's pieces.
                // The addresses are compared as numbers because comparing pointers into unrelated
                // buffers has no defined order in C++.
                const auto at = quintptr(data);
                for (const auto& [fdata, fsize] : first.pieces)
                    if (at >= quintptr(fdata) && at + quintptr(size) <= quintptr(fdata) + quintptr(fsize))
                        from_first += size;
            }
            // Correct bytes alone would not show any sharing, as an answer written anew each time
            // is just as correct. More than nine tenths must come from the first answer, in fewer
            // than 24 pieces although there are about ten thousand records.
            QVERIFY2(from_first > want().size() * 9 / 10, qPrintable(QString::number(from_first)));
            QVERIFY2(b.pieces.size() < 24, qPrintable(QString::number(b.pieces.size())));
        }
        // More writes: the bytes held grow until the pieces are joined anew.
        for (int i = 0; i < 40; ++i) {
            // The step of 373 scatters the writes: ids 1, 374, 747 and so on, wrapping at 10000,
            // so that i = 27 gives 72. Id 1 was taken out above, so the first round adds it again.
            const qint64 id = 1 + (i * 373) % 10000;
            state.sales.apply({{id, sale(id, u"tur %1"_s.arg(i))}});
            ++state.version;
            QCOMPARE(joined(answers.body(state, extras, false)), want());
        }
        // What is kept stays below one and a half times the answer, so pieces replaced by later
        // writes are not gathered up for ever. The first answer still reads the same although
        // later ones were joined into other buffers.
        QVERIFY(answers.kept_plain_bytes() < want().size() * 3 / 2);
        QCOMPARE(joined(first), first_bytes);
    }

    // ... and let go once nobody asked for it for a while.
    void plain_answer_let_go_once_unused() {
        using dataservice::detail::Row;
        using dataservice::detail::Table;
        // Here the token is set by hand, so the test decides when a state counts as a new one.
        struct Parts : dataservice::detail::StateParts {
            Table sales;
            QList<QPair<QString, const Table*>> tables() const override { return {{u"sales"_s, &sales}}; }
            QVariantMap members() const override { return {}; }
            QVariantMap to_map() const override { return {{u"sales"_s, sales.records()}}; }
            QString token() const override { return tok; }
            QString tok = u"1"_s;
        };
        Parts state;
        Row r;
        r.id = 1;
        r.rec = QVariantMap{{u"id"_s, 1}};
        state.sales = Table::from_rows({r});
        dataservice::detail::StateAnswers answers;
        // A reader met once (an import by a script) leaves no copy of the state behind, though
        // what it was given stays whole while it is sent.
        {
            // Lives only in this block. It shows that nothing kept and an answer still whole go
            // together: the Body itself keeps alive the bytes it points to.
            const dataservice::detail::StateAnswers::Body once = answers.body(state, {}, false);
            QCOMPARE(answers.kept_plain_bytes(), qsizetype(0));
            QByteArray sent;
            for (const auto& [data, size] : once.pieces)
                sent.append(data, size);
            QCOMPARE(sent, QByteArray("{\"sales\":[{\"id\":1}]}"));
        }
        // One that comes back within the keeping time has it kept, until nobody asked for it for a
        // while.
        QVERIFY(!answers.body(state, {}, false).empty());
        QVERIFY(answers.kept_plain_bytes() > 0);
        answers.set_plain_keep_ms(30);
        // QTRY_COMPARE goes on asking while it runs the event loop, so the bytes must be let go
        // without another request for the state.
        QTRY_COMPARE(answers.kept_plain_bytes(), qsizetype(0));
        // Asked again, it is made again.
        QByteArray again;
        // Looping over a member of the returned Body keeps that whole temporary alive until the
        // loop ends, and with it the bytes the pieces point to.
        for (const auto& [data, size] : answers.body(state, {}, false).pieces)
            again.append(data, size);
        QCOMPARE(again, QByteArray("{\"sales\":[{\"id\":1}]}"));
        // A reader coming back at once to a state replaced whole since (an import, then another)
        // shares no record with what it read: nothing is kept for it either.
        answers.set_plain_keep_ms(60'000);
        Row other;
        other.id = 2;
        other.rec = QVariantMap{{u"id"_s, 2}};
        // A table built from new rows, and not the old one changed by apply(), so it has nothing
        // in common with the earlier answer. The new token goes with it.
        state.sales = Table::from_rows({other});
        state.tok = u"2"_s;
        QByteArray replaced;
        for (const auto& [data, size] : answers.body(state, {}, false).pieces)
            replaced.append(data, size);
        QCOMPARE(replaced, QByteArray("{\"sales\":[{\"id\":2}]}"));
        QCOMPARE(answers.kept_plain_bytes(), qsizetype(0));
        // ... and reading that state again, it is kept.
        QVERIFY(!answers.body(state, {}, false).empty());
        QVERIFY(answers.kept_plain_bytes() > 0);
    }

    // The export is written from what the service holds of each record: its bytes are the
    // document core::write_json makes of the whole state, records decoded or kept as stored; a
    // replacing import of many records (kept as stored in one block) reads back as stored.
    void export_is_the_whole_state_as_a_document_data() {
        QTest::addColumn<bool>("compact_service");
        QTest::newRow("decoded") << false;
        QTest::newRow("compact") << true;
    }

    void export_is_the_whole_state_as_a_document() {
        QFETCH(bool, compact_service);
        QTemporaryDir dir;
        QString err;
        const Service::Keep keep = compact_service ? Service::Keep::Compact : Service::Keep::Decoded;
        auto svc = Service::open(dir.path(), &err, keep);
        QVERIFY2(svc, qPrintable(err));
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
        // Calls handle() directly to get the reply as the service made it, with the document's
        // bytes in raw and no client in between.
        const auto export_of = [&svc] {
            wire::Request req;
            req.method = u"GET"_s;
            req.path = u"/api/export/json"_s;
            req.caller.local = true;
            return svc->handle(req);
        };
        // An OrderedMap keeps the order of insertion, where a QVariantMap would sort the keys and
        // the bytes could not match. format, format_version and exported_at come first and
        // state_version closes the document.
        const auto document_of = [](const QVariantMap& st, const QVariant& exported_at) {
            core::OrderedMap doc;
            doc.insert(u"format"_s, u"tolvane-merchant-data"_s);
            doc.insert(u"format_version"_s, 1);
            doc.insert(u"exported_at"_s, exported_at);
            for (const QString& key : STATE_KEYS)
                if (key != u"db_path"_s && key != u"state_version"_s) doc.insert(key, st.value(key));
            doc.insert(u"state_version"_s, st.value(u"state_version"_s));
            return core::write_json(QVariant::fromValue(doc));
        };
        // A failing QCOMPARE returns from this lambda only: the test is marked as failed, but the
        // lines after the call still run.
        const auto check_export = [&] {
            const wire::Reply r = export_of();
            QCOMPARE(r.status, 200);
            // The time of the export is taken from the reply itself, so the comparison covers
            // everything else and does not depend on the clock.
            const QVariant at = core::parse_json(r.raw).toMap().value(u"exported_at"_s);
            QCOMPARE(r.raw, document_of(svc->state(), at));
        };
        check_export(); // nothing stored yet
        Scenario run(41, [&svc] { return svc->state(); });
        for (int i = 0; i < 80; ++i)
            run.step(api);
        check_export();

        // Many records at once, replacing everything, then read back from the file.
        QVariantMap doc = core::parse_json(export_of().raw).toMap();
        QVariantList archive = doc.value(u"price_history"_s).toList();
        for (int i = 0; i < 600; ++i)
            archive.append(QVariantMap{{u"id"_s, 5000 + i},
                                       {u"item_name"_s, u"Zırh ✨ %1"_s.arg(i)},
                                       {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                                       {u"sell_unit_coins"_s, qint64(1000) * i}});
        doc.insert(u"price_history"_s, archive);
        doc.insert(u"replace_all"_s, true);
        api.post(u"/api/import"_s, doc);
        check_export();
        // Taken before the service is let go; afterwards the reopened one has only the file to
        // read from.
        const QByteArray held = compact(svc->state());
        svc.reset();
        auto again = Service::open(dir.path(), &err, keep);
        QVERIFY2(again, qPrintable(err));
        QCOMPARE(compact(again->state()), held);
    }

    // A stored record that cannot be read fails the export with a message: no file that silently
    // lacks it.
    void export_refuses_a_record_it_cannot_read() {
        QTemporaryDir dir;
        QString err;
        {
            // The block ends the first service before the file is changed from outside, so the
            // damaged record is met by a new service that has not read the good one.
            auto svc = Service::open(dir.path(), &err);
            QVERIFY2(svc, qPrintable(err));
            datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
            api.post(u"/api/losses"_s, {{u"item_name"_s, u"Kalkan"_s}, {u"loss_coins"_s, 5}});
        }
        {
            // The database object and its query sit in a block of their own because
            // removeDatabase() must be called only when nothing uses the connection any more. The
            // name keeps it apart from the connections the service opens.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"spoil"_s);
            db.setDatabaseName(dir.path() + u"/tolvane.db"_s);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(u"UPDATE losses SET data = x'a2616101'"_s)); // a map cut short
            // Exactly one row, the loss posted above; if nothing was damaged, the test would say
            // nothing about the export.
            QCOMPARE(q.numRowsAffected(), 1);
            db.close();
        }
        QSqlDatabase::removeDatabase(u"spoil"_s);
        auto svc = Service::open(dir.path(), &err, Service::Keep::Compact);
        // Opening still has to succeed: the damaged record is reported when the export needs it,
        // not by refusing the whole folder.
        QVERIFY2(svc, qPrintable(err));
        wire::Request req;
        req.method = u"GET"_s;
        req.path = u"/api/export/json"_s;
        const wire::Reply r = svc->handle(req);
        QCOMPARE(r.status, 500);
        // The document is built record by record, so this makes sure that the part written before
        // the bad record does not go out with the error.
        QVERIFY(r.raw.isEmpty());
        QVERIFY(r.body.toMap().value(u"error"_s).toString().contains(u"okunamadı"_s));
    }

    // A client PC's desk: its requests go through its own service to the host process, and what
    // changed comes back the same way.
    void lan_client_holds_the_hosts_state() {
        QTemporaryDir root;
        // Set before systemEnvironment() is read below, so the host process started there inherits
        // it along with this process.
        qputenv("XDG_CONFIG_HOME", (root.path() + u"/config"_s).toLocal8Bit());
        // Both ports are chosen before anything starts, because the client's settings must name
        // the host's port and both sides must be given the same discovery port.
        const int host_port = free_port(SOCK_STREAM);
        const int udp = free_port(SOCK_DGRAM);
        write_settings(root.path() + u"/host"_s, "{\"network_mode\": \"host\", \"lan_pin\": \"1234\"}");
        write_settings(
            root.path() + u"/client"_s,
            u"{\"network_mode\": \"client\", \"lan_pin\": \"1234\", \"host_address\": \"127.0.0.1:%1\"}"_s
                .arg(host_port)
                .toUtf8());
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOLVANE_BIND"_s, u"127.0.0.1"_s);
        env.insert(u"TOLVANE_DISCOVERY"_s, u"127.0.0.1:%1"_s.arg(udp));
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        // The host is a program of its own, looked for beside this test's executable, so it has to
        // be built into the same folder.
        host.start(QCoreApplication::applicationDirPath() + u"/dataservice_lan_node"_s,
                   {root.path() + u"/host"_s, QString::number(host_port)});
        QByteArray out;
        // The host prints "LAN: " once it is up, and nothing may be sent to it before. The loop
        // also ends when the process exits or stays silent for 20 seconds; the check then fails
        // and shows what was printed.
        while (!out.contains("LAN: ") && host.waitForReadyRead(20000))
            out += host.readAll();
        QVERIFY2(out.contains("LAN: "), out.constData());

        QString err;
        auto client = Service::open(root.path() + u"/client"_s, &err);
        QVERIFY2(client, qPrintable(err));
        dataservice::HttpFront front(client);
        dataservice::LanShare::Options o;
        o.bind = u"127.0.0.1"_s;
        // The client's own front takes any free port, as nobody needs to know it beforehand. The
        // discovery port is the one handed to the host.
        o.port = 0;
        o.discovery_targets = {u"127.0.0.1"_s};
        o.udp_port = udp;
        auto share = dataservice::LanShare::start(client, front, o, &err);
        QVERIFY2(share, qPrintable(err));
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(client));
        datadesk::Datadesk on_host(
            std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(host_port)));
        // Asks the host directly, past the client service and its Datadesk, so the expected state
        // cannot share a mistake with the answer under test. It also supplies both scenarios with
        // ids the host knows.
        const auto host_state = [&] { return core::parse_json(plain_get(host_port, false)).toMap(); };
        Scenario run(41, host_state);
        Scenario others(43, host_state);
        api.get(u"/api/state"_s);
        int changed_only = 0;
        for (int i = 0; i < 60; ++i) {
            // In every fourth round someone writes straight to the host. The client's service
            // takes no part in that write, yet api's next answer has to include it.
            if (i % 4 == 3) others.step(on_host);
            run.step(api);
            const QVariantMap answer = api.get(u"/api/state"_s);
            if (api.last_change()) ++changed_only;
            QCOMPARE(compact(state_only(answer)), compact(host_state()));
        }
        // More than 50 of the 60 answers must have carried only the changes, so the short form has
        // to survive the way through both services.
        QVERIFY2(changed_only > 50, qPrintable(QString::number(changed_only)));
        // The share was started on top of the front, so it goes first. The host is asked to end
        // only when nothing here talks to it any more; if a check above returns early, QProcess
        // ends the running process when it is destroyed.
        share.reset();
        front.stop();
        host.terminate();
        host.waitForFinished(20000);
    }

    // An import of many records leaves them held as a load reads them: the same state, a text
    // that repeats ("Silah", a date) one copy shared by every record instead of one per record.
    void a_large_import_holds_its_records_as_a_load_does() {
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
        QVariantList lots;
        for (int i = 0; i < 300; ++i)
            lots.append(QVariantMap{{u"id"_s, i + 1},
                                    {u"item_name"_s, u"Kılıç"_s},
                                    {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                                    {u"category"_s, u"Silah"_s},
                                    {u"server_name"_s, u"Atlas"_s},
                                    {u"total_qty"_s, 2},
                                    {u"remaining_qty"_s, 2},
                                    {u"buy_unit_coins"_s, 1'000 + i},
                                    {u"buy_type"_s, u"Buy Pazar"_s},
                                    {u"notes"_s, u"not %1"_s.arg(i)},
                                    {u"bought_at"_s, u"2024-05-01 10:00:00"_s}});
        // As a file's text reads: every key of every record a text of its own.
        const QVariantMap body = core::to_plain(core::parse_json(core::write_json(QVariantMap{
                                                    {u"replace_all"_s, true}, {u"inventory"_s, lots}})))
                                     .toMap();
        api.post(u"/api/import"_s, body);
        const QVariantList held = svc->state().value(u"inventory"_s).toList();
        QCOMPARE(held.size(), 300);
        const QVariantMap first = held.first().toMap(), last = held.last().toMap();
        for (const QString& key : {u"category"_s, u"server_name"_s, u"bought_at"_s}) {
            const QString a = first.value(key).toString(), b = last.value(key).toString();
            QCOMPARE(a, b);
            // Compares addresses, not texts. Copies of a QString share their data, so equal
            // addresses mean one buffer, and the first and last of 300 records show that it is
            // shared across the whole import.
            QCOMPARE(a.constData(), b.constData());
        }
        auto again = Service::open(dir.path(), &err);
        QVERIFY2(again, qPrintable(err));
        QCOMPARE(compact(svc->state().value(u"inventory"_s)), compact(again->state().value(u"inventory"_s)));
    }

    // A large import of every kind (sessions with their bags among them) holds what a load of
    // the same folder holds, record for record, in the same form.
    void an_import_holds_what_a_load_reads() {
        QVariantMap body = testsupport::heavy_year(1);
        // Every list is cut to its first 400 records, which keeps the test short while leaving
        // many of each kind. Members that are not lists stay as they are.
        for (auto it = body.begin(); it != body.end(); ++it)
            if (it->typeId() == QMetaType::QVariantList) *it = it->toList().mid(0, 400);
        body.insert(u"replace_all"_s, true);
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
        api.post(u"/api/import"_s, core::to_plain(core::parse_json(core::write_json(body))).toMap());
        const QVariantMap imported = svc->state();
        // Guards against an empty comparison: without sessions, or with sessions that have no
        // items, the loop below would pass without having tried the bags.
        QVERIFY(!imported.value(u"upgrade_sessions"_s).toList().isEmpty());
        QVERIFY(!core::list(imported.value(u"upgrade_sessions"_s).toList().first(), u"items"_s).isEmpty());
        auto again = Service::open(dir.path(), &err);
        QVERIFY2(again, qPrintable(err));
        const QVariantMap loaded = again->state();
        for (int k = 0; k < merchant::KindCount; ++k) {
            const QString& key = merchant::kind_key(merchant::Kind(k));
            const QVariantList a = imported.value(key).toList(), b = loaded.value(key).toList();
            QCOMPARE(a.size(), b.size());
            QCOMPARE(compact(a), compact(b));
            // Two records can give the same JSON and still be held differently, one as a map and
            // one compact, so the type is compared as well.
            for (qsizetype i = 0; i < a.size(); ++i)
                QCOMPARE(a.at(i).typeId(), b.at(i).typeId());
        }
    }

    // Checks the change set itself and not only the state it leads to: a set naming too much would
    // still give the right state, but would make its receiver refresh more than was touched.
    void a_sale_names_what_it_changed() {
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY(svc);
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
        api.post(u"/api/merchant-chars"_s,
                 {{u"name"_s, u"Ali"_s}, {u"server_name"_s, u"Atlas"_s}, {u"cash_coins"_s, 0}});
        QVariantMap st = api.post(u"/api/inventory"_s, {{u"item_name"_s, u"Kılıç"_s},
                                                        {u"qty"_s, 2},
                                                        {u"total_qty"_s, 2},
                                                        {u"remaining_qty"_s, 2},
                                                        {u"buy_unit_coins"_s, 100},
                                                        {u"merchant_char"_s, u"Ali"_s},
                                                        {u"server_name"_s, u"Atlas"_s}});
        const qint64 lot = st.value(u"inventory"_s).toList().value(0).toMap().value(u"id"_s).toLongLong();
        // Selling one of two pieces touches three records: the lot loses a piece, a sale is added,
        // and the character's cash moves because sync_char_cash is on.
        st = api.post(u"/api/inventory/%1/sell"_s.arg(lot),
                      {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 500}, {u"sync_char_cash"_s, true}});
        const std::optional<datadesk::StateChange> change = api.last_change();
        QVERIFY(change);
        QCOMPARE(change->ids.value(u"inventory"_s), QList<qint64>{lot});
        QCOMPARE(change->ids.value(u"sales"_s),
                 QList<qint64>{st.value(u"sales"_s).toList().value(0).toMap().value(u"id"_s).toLongLong()});
        QCOMPARE(change->ids.value(u"merchant_chars"_s).size(), 1);
        // Nothing was handed over as a whole member, and a kind that was not touched is missing
        // altogether; it does not appear with an empty list.
        QVERIFY(change->whole.isEmpty());
        QVERIFY(!change->ids.contains(u"losses"_s));
        QCOMPARE(compact(state_only(st)), compact(svc->state()));
    }

    // The price archive is held compact on every path that makes it (a load, an import, an edit,
    // a change applied by the client), and reads the same as the records written.
    void the_price_archive_is_held_compact() {
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
        QVariantList prices;
        for (int i = 0; i < 300; ++i)
            prices.append(QVariantMap{{u"id"_s, i + 1},
                                      {u"item_name"_s, u"Kılıç"_s},
                                      {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                                      {u"server_name"_s, u"Atlas"_s},
                                      {u"qty"_s, 1},
                                      {u"buy_unit_coins"_s, 1'000 + i},
                                      {u"sell_unit_coins"_s, 2'000 + i},
                                      {u"notes"_s, i % 2 ? QVariant(u"not"_s) : QVariant()},
                                      {u"sold_at"_s, u"2024-05-01 10:00:00"_s}});
        const QVariantMap body = core::to_plain(core::parse_json(core::write_json(QVariantMap{
                                                    {u"replace_all"_s, true}, {u"price_history"_s, prices}})))
                                     .toMap();
        QVariantMap st = api.post(u"/api/import"_s, body);
        const auto all_compact = [](const QVariant& list) {
            const QVariantList l = list.toList();
            // all_of is true for an empty list, so an archive that lost its records would pass
            // without the first test.
            return !l.isEmpty() && std::all_of(l.cbegin(), l.cend(), [](const QVariant& v) {
                return core::compact_of(v) != nullptr;
            });
        };
        QVERIFY(all_compact(svc->state().value(u"price_history"_s)));
        QVERIFY(all_compact(st.value(u"price_history"_s)));
        const QVariantList imported = svc->state().value(u"price_history"_s).toList();
        QCOMPARE(imported.size(), prices.size());
        for (qsizetype i = 0; i < imported.size(); ++i) {
            // The service lists the highest id first while prices runs upwards, so the order is
            // turned round: i = 0 is compared with index 299, which is id 300, and i = 299 with id
            // 1.
            const QVariantMap want = prices.at(prices.size() - 1 - i).toMap(); // newest first
            for (const QString& key : {u"id"_s, u"upgrade_level"_s, u"buy_unit_coins"_s, u"sold_at"_s})
                QCOMPARE(core::text(imported.at(i), key), core::text(want, key));
        }

        const qint64 id = 7;
        st = api.put(u"/api/price-history/%1"_s.arg(id), {{u"item_name"_s, u"Kalkan"_s},
                                                          {u"qty"_s, 2},
                                                          {u"buy_unit_coins"_s, 10},
                                                          {u"sell_unit_coins"_s, 20},
                                                          {u"server_name"_s, u"Atlas"_s}});
        QVERIFY(all_compact(svc->state().value(u"price_history"_s)));
        QCOMPARE(compact(state_only(st)), compact(svc->state()));
        // Taken from the answer the client put together, not from the service, so an edit that the
        // client applied to the wrong record would show here.
        const QVariantList held = st.value(u"price_history"_s).toList();
        const auto edited = std::find_if(held.cbegin(), held.cend(),
                                         [&](const QVariant& v) { return core::integer(v, u"id"_s) == id; });
        QVERIFY(edited != held.cend());
        QCOMPARE(core::text(*edited, u"item_name"_s), u"Kalkan"_s);
        QCOMPARE(core::integer(*edited, u"qty"_s), 2);

        // The edited record has to come back compact from the file too, and with the same content
        // as the service that made the edit.
        auto again = Service::open(dir.path(), &err);
        QVERIFY2(again, qPrintable(err));
        QVERIFY(all_compact(again->state().value(u"price_history"_s)));
        QCOMPARE(compact(again->state()), compact(svc->state()));
    }

    // The stock and the sales are held compact too, on every path that makes them: a lot added, a
    // sale booked from it, each edited, one deleted, the service opened again; the client's
    // state reads as the service's.
    void stock_and_sales_are_held_compact() {
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
        const auto all_compact = [](const QVariantMap& st, const QString& key) {
            const QVariantList l = st.value(key).toList();
            return !l.isEmpty() && std::all_of(l.cbegin(), l.cend(), [](const QVariant& v) {
                return core::compact_of(v) != nullptr;
            });
        };
        // The quotes in the note check that a text needing escapes is read unchanged from a
        // compact record.
        const auto lot = [](const QString& name) {
            return QVariantMap{{u"item_name"_s, name},        {u"qty"_s, 3},
                               {u"total_qty"_s, 3},           {u"remaining_qty"_s, 3},
                               {u"buy_unit_coins"_s, 100},    {u"server_name"_s, u"Atlas"_s},
                               {u"notes"_s, u"ilk \"not\""_s}};
        };
        api.post(u"/api/inventory"_s, lot(u"Kalkan"_s));
        QVariantMap st = api.post(u"/api/inventory"_s, lot(u"Kılıç"_s));
        // The newest lot stands first, so this is the one added last. It is the lot that is sold
        // from and later deleted; the other stays so that the stock does not become empty.
        const qint64 id = core::integer(st.value(u"inventory"_s).toList().value(0), u"id"_s);
        st = api.post(u"/api/inventory/%1/sell"_s.arg(id), {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 500}});
        const qint64 sale = core::integer(st.value(u"sales"_s).toList().value(0), u"id"_s);
        st = api.put(u"/api/sales/%1"_s.arg(sale), {{u"qty"_s, 1},
                                                    {u"sell_unit_coins"_s, 700},
                                                    {u"buy_unit_coins"_s, 100},
                                                    {u"notes"_s, u"düzeltildi"_s}});
        for (const QString& key : {u"inventory"_s, u"sales"_s}) {
            QVERIFY2(all_compact(svc->state(), key), qPrintable(key));
            QVERIFY2(all_compact(st, key), qPrintable(key));
        }
        // The client's lists were put together from several answers, so this covers the order and
        // content of every record, beyond the form checked above.
        QCOMPARE(compact(state_only(st)), compact(svc->state()));
        const QVariant lot_held = st.value(u"inventory"_s).toList().value(0);
        // Three pieces less the one sold leave 2. The sale below shows 700, the edited price, and
        // not the 500 it was booked with.
        QCOMPARE(core::integer(lot_held, u"remaining_qty"_s), 2);
        QCOMPARE(core::text(lot_held, u"notes"_s), u"ilk \"not\""_s);
        const QVariant sale_held = st.value(u"sales"_s).toList().value(0);
        QCOMPARE(core::integer(sale_held, u"sell_unit_coins"_s), 700);
        QCOMPARE(core::text(sale_held, u"notes"_s), u"düzeltildi"_s);
        st = api.del(u"/api/inventory/%1"_s.arg(id));
        QCOMPARE(st.value(u"inventory"_s).toList().size(), 1);
        // Asked again after the deletion, because removing a record rebuilds part of the list that
        // holds the others.
        QVERIFY(all_compact(svc->state(), u"inventory"_s));

        auto again = Service::open(dir.path(), &err);
        QVERIFY2(again, qPrintable(err));
        // all_compact also wants at least one record of each kind, so this shows that the sale
        // outlives the deletion of its lot.
        for (const QString& key : {u"inventory"_s, u"sales"_s})
            QVERIFY2(all_compact(again->state(), key), qPrintable(key));
        QCOMPARE(compact(again->state()), compact(svc->state()));
    }
};

// Runs without a display: a QCoreApplication is enough for the event loop, the processes and
// applicationDirPath(). The .moc file has to be included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStateChanges)
#include "test_state_changes.moc"
