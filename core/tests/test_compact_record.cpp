// A record held compact reads, converts, writes and compares as the map it was made from.
#include "core/compact_record.h"
#include "core/json.h"
#include "core/records.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using core::CompactRecord;

namespace {

// The eight keys are the same for every i, so all lots fit one key set, while id, upgrade_level
// and buy_unit_coins change with i: lot(7) has "+7", lot(13) "+3". The values cover int, 64-bit
// integer, double, bool, non-ASCII text, an empty text and a null.
QVariantMap lot(int i) {
    return QVariantMap{{u"id"_s, i},
                       {u"item_name"_s, u"Kılıç 🗡"_s},
                       {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                       {u"buy_unit_coins"_s, qint64(1'000'000'000'000) + i},
                       {u"tax_rate"_s, 2.5},
                       {u"sold"_s, false},
                       {u"notes"_s, u""_s},
                       {u"linked_id"_s, QVariant::fromValue(nullptr)}};
}

} // namespace

class CompactRecordTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this table by name alone: the slot name plus "_data". Rename both together, or
    // QFETCH in the test slot finds no row to read.
    void reads_as_the_map_it_was_made_from_data() {
        QTest::addColumn<QVariantMap>("map");
        QTest::newRow("empty") << QVariantMap();
        QTest::newRow("a lot") << lot(7);
        // The three values differ in type: a null pointer, no value at all, and a text of length
        // zero. The type check in the test slot is what tells the first two apart.
        QTest::newRow("a null, an invalid and an empty text are kept apart")
            << QVariantMap{{u"a"_s, QVariant::fromValue(nullptr)}, {u"b"_s, QVariant()}, {u"c"_s, u""_s}};
        // Nested containers stay inside one value of the record, so the list with its empty map
        // and the map of reals must come back unchanged.
        QTest::newRow("a session with its bag") << QVariantMap{
            {u"id"_s, 3},
            {u"status"_s, u"active"_s},
            {u"items"_s, QVariantList{QVariantMap{{u"id"_s, 1}, {u"qty"_s, 2}}, QVariantMap()}},
            {u"rates"_s, QVariantMap{{u"Atlas"_s, 1.5}}}};
    }
    void reads_as_the_map_it_was_made_from() {
        QFETCH(QVariantMap, map);
        const QVariant held = CompactRecord::hold(map);
        QVERIFY(core::compact_of(held));
        QVERIFY(core::is_record(held));
        // Callers that expect a plain map use toMap(), value() or ask canConvert() first, so a
        // held record has to answer all three.
        QCOMPARE(held.toMap(), map);
        QCOMPARE(held.value<QVariantMap>(), map);
        QVERIFY(held.canConvert<QVariantMap>());
        QCOMPARE(core::write_json(held), core::write_json(map));
        QCOMPARE(core::write_json(QVariantList{held}, core::compact_style()),
                 core::write_json(QVariantList{map}, core::compact_style()));
        // The QVERIFY on compact_of() above has already returned from the test if the pointer is
        // null, so it can be dereferenced here.
        const CompactRecord& c = *core::compact_of(held);
        QCOMPARE(c.size(), map.size());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // The RecordRef is a temporary that is gone at the end of this statement while v is
            // still used below, so find() must point into what held owns.
            const QVariant* v = core::RecordRef(held).find(it.key());
            QVERIFY2(v, qPrintable(it.key()));
            // QVariant's equality converts between numeric types, so an int that came back as a
            // double of the same value would pass there. Comparing type ids catches it.
            QCOMPARE(v->typeId(), it.value().typeId());
            QVERIFY(core::same_record(*v, it.value()));
        }
        QVERIFY(!core::RecordRef(held).find(u"missing"_s));
        QVERIFY(!c.contains(u"missing"_s));
        QCOMPARE(c.value(u"missing"_s, 5), QVariant(5));
        // Copies share the values; the copy outlives the original.
        CompactRecord copy;
        {
            // made is destroyed at the closing brace, so to_map() below reads through copy alone.
            const CompactRecord made(map);
            copy = made;
        }
        QCOMPARE(copy.to_map(), map);
    }

    // constData() compares addresses and not characters: equal pointers mean that both records use
    // the same string buffers for their keys, which equal text alone would not show.
    void records_with_the_same_keys_share_them() {
        const CompactRecord a(lot(1)), b(lot(2));
        QCOMPARE(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            QCOMPARE(a.key_at(i).constData(), b.key_at(i).constData());
        QVariantMap fewer = lot(3);
        fewer.remove(u"notes"_s);
        const CompactRecord c(fewer);
        QCOMPARE(c.size(), a.size() - 1);
        QVERIFY(!c.contains(u"notes"_s));
        // Made after a record of the same keys: its key set taken from that one; after a record
        // of other keys: its own, and its values where its keys say.
        const auto made_like = [](const QVariantMap& m, const CompactRecord* like) {
            // QVariantMap keeps its keys sorted, so keys() and values() come in the same ascending
            // order. from_sorted() is given no count for the values, hence there must be one value
            // for each key.
            QStringList keys = m.keys();
            QList<QVariant> values = m.values();
            return CompactRecord::from_sorted(keys, values.data(), like);
        };
        const CompactRecord d = made_like(lot(4), &a);
        QCOMPARE(d.to_map(), lot(4));
        QCOMPARE(d.key_at(0).constData(), a.key_at(0).constData());
        // c lacks "notes", so its key set does not fit. Taken by mistake, it would shift values:
        // "sold" is the sixth key in lot(5) but the fifth in c. The case of f is the reverse, with
        // a model that has one key too many.
        const CompactRecord e = made_like(lot(5), &c);
        QCOMPARE(e.to_map(), lot(5));
        QVERIFY(e.contains(u"notes"_s));
        const CompactRecord f = made_like(fewer, &a);
        QCOMPARE(f.to_map(), fewer);
        QCOMPARE(f.size(), c.size());
        // The model is optional; with a null pointer the record is built from its own keys.
        QCOMPARE(made_like(lot(6), nullptr).to_map(), lot(6));
    }

    void compares_equal_to_the_same_record_in_either_form_data() {
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QVariant>("b");
        QTest::addColumn<bool>("same");
        QVariantMap other = lot(1);
        other.insert(u"notes"_s, u"x"_s);
        QVariantMap extra = lot(1);
        extra.insert(u"more"_s, 1);
        // The key stays and only the kind of empty value changes, from a null pointer to an
        // invalid QVariant. Both are null to QVariant::isNull(), yet same_record() must tell them
        // apart.
        QVariantMap nulled = lot(1);
        nulled.insert(u"linked_id"_s, QVariant());
        const QVariant held = CompactRecord::hold(lot(1));
        QTest::newRow("compact and map") << held << QVariant(lot(1)) << true;
        QTest::newRow("map and compact") << QVariant(lot(1)) << held << true;
        QTest::newRow("two compact") << held << CompactRecord::hold(lot(1)) << true;
        QTest::newRow("a value differs") << held << QVariant(other) << false;
        QTest::newRow("a value differs, both compact") << held << CompactRecord::hold(other) << false;
        QTest::newRow("a key more") << held << CompactRecord::hold(extra) << false;
        QTest::newRow("null against invalid") << held << QVariant(nulled) << false;
        // same_record() has to go down into lists and maps, since the two forms may meet at a
        // depth where the outer containers are both plain.
        QTest::newRow("lists of either form")
            << QVariant(QVariantList{held, 1}) << QVariant(QVariantList{QVariant(lot(1)), 1}) << true;
        QTest::newRow("lists of a different record")
            << QVariant(QVariantList{held}) << QVariant(QVariantList{QVariant(other)}) << false;
        QTest::newRow("a record is no list") << held << QVariant(QVariantList{held}) << false;
        QTest::newRow("nested maps holding compact ones")
            << QVariant(QVariantMap{{u"inventory"_s, QVariantList{held}}})
            << QVariant(QVariantMap{{u"inventory"_s, QVariantList{QVariant(lot(1))}}}) << true;
    }
    void compares_equal_to_the_same_record_in_either_form() {
        QFETCH(QVariant, a);
        QFETCH(QVariant, b);
        QFETCH(bool, same);
        QCOMPARE(core::same_record(a, b), same);
        // Either argument may be the compact one, so both orders are tried and must agree.
        QCOMPARE(core::same_record(b, a), same);
        // QVariant's own == is only held to the same answer when both sides are compact; for a
        // mixed pair same_record() is the comparison to use.
        if (core::compact_of(a) && core::compact_of(b)) QCOMPARE(a == b, same);
    }

    // Records made on several threads at once share their key sets safely.
    void records_made_on_several_threads() {
        std::vector<std::thread> threads;
        // The vector has its four lists before a thread starts and never grows, so the captured
        // reference stays good and each thread appends only to its own list.
        std::vector<QVariantList> made(4);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t, &made] {
                for (int i = 0; i < 500; ++i) {
                    // i % 7 gives the keys k0 to k6, so the four threads keep asking for the same
                    // seven sets of nine keys. The value t differs by thread, so a record with
                    // another thread's value would fail the comparison below.
                    QVariantMap m = lot(i);
                    m.insert(u"k%1"_s.arg(i % 7), t); // a few key sets each
                    made[size_t(t)].append(CompactRecord::hold(m));
                }
            });
        // All threads are joined before the first QCOMPARE, because a failing one returns from the
        // slot and destroying a joinable std::thread ends the process.
        for (std::thread& t : threads)
            t.join();
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 500; ++i) {
                QVariantMap m = lot(i);
                m.insert(u"k%1"_s.arg(i % 7), t);
                QCOMPARE(made[size_t(t)].at(i).toMap(), m);
            }
    }
};

QTEST_GUILESS_MAIN(CompactRecordTest)
#include "test_compact_record.moc"
