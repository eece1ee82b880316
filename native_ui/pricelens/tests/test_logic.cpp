// The analytics figures computed from records alone: archive groups and their figures, report
// periods, the catalog match and the calculators.
#include "core/compact_record.h"
#include "core/text.h"
#include "merchant/dates.h"
#include "merchant/money.h"
#include "pricelens/logic.h"

#include <QTest>

#include <ctime>
#include <numeric>

using namespace Qt::StringLiterals;
using namespace pricelens;

namespace {

// The default server is "Atlas". Entries in extra replace a default under the same key, which is
// how tests move a record to another server.
QVariantMap ph(const QString& name, const QString& level, const QVariantMap& extra = {}) {
    QVariantMap r{{u"item_name"_s, name}, {u"upgrade_level"_s, level}, {u"server_name"_s, u"Atlas"_s}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// Ordered keys supply the sequence and the member lists the counts, so comparing the result checks
// grouping, order and row wording at once.
QStringList row_texts(const ArchiveGroups& g) {
    QStringList out;
    for (const QString& k : ordered_keys(g))
        out << group_row_text(k, g.by_key.value(k).size());
    return out;
}

// Builds a sale on server "Atlas" with no tax; extra can replace any of these fields, even the
// profit given as an argument.
QVariantMap sale_on(const QString& date, qint64 profit, const QVariantMap& extra = {}) {
    QVariantMap s{{u"server_name"_s, u"Atlas"_s},
                  {u"sold_at"_s, date},
                  {u"net_profit_coins"_s, profit},
                  {u"tax_coins"_s, 0}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

// The archive as an index made afresh sees it: every group's positions and figures, by key.
struct Seen {
    QStringList first_met;
    QMap<QString, QList<qsizetype>> members;
    // One flat list of numbers per group, so that QCOMPARE can compare a whole map. A group of n
    // records gives 5 + 2n numbers: 21 for the eight "Kalkan" records of the sample archive, 13
    // for the four "Kılıç" ones.
    QMap<QString, QList<qint64>> figures; // n, averages, lowest and highest, then both orders
};
// Asks the index for its groups and then for the figures of each one. Calling it before an update
// also makes the index build its groups for this filter and search, which lets a test find out
// whether old groups are served afterwards.
Seen seen_of(ArchiveIndex& index, const QString& srv_f = u"ALL"_s, const QString& q = QString()) {
    const ArchiveGroups& g = index.groups(srv_f, q);
    Seen out;
    out.first_met = g.first_met;
    for (const QString& key : g.first_met) {
        const QList<qsizetype> m = g.by_key.value(key);
        out.members[key] = m;
        const GroupFigures f = index.figures(m);
        QList<qint64> v{f.stats.n, f.stats.avg_buy, f.stats.avg_sell, f.stats.min_buy, f.stats.max_sell};
        // These are places within the group's own member list, not slots in the archive.
        for (const qsizetype i : f.order.oldest_first)
            v << i;
        for (const qsizetype i : f.order.newest_first)
            v << i;
        out.figures[key] = v;
    }
    return out;
}

// The sell price is twice the buy price and the level is "+7", so the group key is the name
// followed by "||+7". In the sample archive the buy price equals the id, so a price tells which
// record it came from.
QVariantMap rec(qint64 id, const QString& name, const QString& date, qint64 buy) {
    return ph(
        name, u"+7"_s,
        {{u"id"_s, id}, {u"sold_at"_s, date}, {u"buy_unit_coins"_s, buy}, {u"sell_unit_coins"_s, buy * 2}});
}

QVariantList sample_archive() {
    // Newest first, with equal dates, a date that is not written by the data client and two groups.
    return {rec(12, u"Kalkan"_s, u"2024-03-05 10:00:00"_s, 12),
            rec(11, u"Kılıç"_s, u"2024-03-05"_s, 11),
            rec(10, u"Kalkan"_s, u"2024-03-05 10:00:00"_s, 10),
            rec(9, u"Kalkan"_s, u"Mart 2024"_s, 9),
            rec(8, u"Kılıç"_s, u"2024-02-01 08:00"_s, 8),
            rec(7, u"Kalkan"_s, u"2024-02-01"_s, 7),
            rec(6, u"Kalkan"_s, u"2023-12-31 23:59:59"_s, 6),
            rec(5, u"Kılıç"_s, u"2024-02-01 08:00"_s, 5),
            rec(4, u"Kalkan"_s, u""_s, 4),
            rec(3, u"Kalkan"_s, u"2024-02-01 07:59"_s, 3),
            rec(2, u"Kılıç"_s, u"2024-01-15"_s, 2),
            rec(1, u"Kalkan"_s, u"2024-01-15"_s, 1)};
}

} // namespace

// The tests call the figures' functions directly, with records built by the helpers above. A slot
// ending in _data supplies the rows for the test of the same name, which Qt Test runs once per
// row.
class TestFigures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void archive_groups_come_largest_first_and_search_ignores_case_data();
    void archive_groups_come_largest_first_and_search_ignores_case();
    void archive_averages_truncate_toward_zero_data();
    void archive_averages_truncate_toward_zero();
    void date_order_is_stable_both_ways();
    void date_rank_sorts_as_the_text_does();
    void archive_index_reads_only_what_a_change_brought_data();
    void archive_index_reads_only_what_a_change_brought();
    void archive_index_reads_compact_records_as_maps();
    void patched_figures_match_a_fresh_sort_data();
    void patched_figures_match_a_fresh_sort();
    void period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown_data();
    void period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown();
    void bucket_keys_agree_with_the_data_client_around_clock_changes();
    void report_amount_reads_empty_and_false_as_zero_data();
    void report_amount_reads_empty_and_false_as_zero();
    void report_counts_and_filters();
    void unknown_period_and_bar_limit_data();
    void unknown_period_and_bar_limit();
    void catalog_match_filters_by_category_and_trimmed_search_data();
    void catalog_match_filters_by_category_and_trimmed_search();
    void kc_rate_reads_absent_zero_and_empty_as_the_default_data();
    void kc_rate_reads_absent_zero_and_empty_as_the_default();
    void pus_cost_rounds_half_to_even_data();
    void pus_cost_rounds_half_to_even();
    void watch_net_profit_per_tax_reading_data();
    void watch_net_profit_per_tax_reading();
    void watch_prefill_carries_stored_prices();
};

void TestFigures::archive_groups_come_largest_first_and_search_ignores_case_data() {
    QTest::addColumn<QVariantList>("archive");
    QTest::addColumn<QString>("srv_f");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("rows");

    // "Kalkan" and "Kılıç" have two records each and "Kalkan" is met first, so it leads. The last
    // record has no level, and its row text must start with the name and not with a blank.
    const QVariantList mixed{ph(u"Kalkan"_s, u"+7"_s), ph(u"Kılıç"_s, u"+8"_s),  ph(u"Kılıç"_s, u"+8"_s),
                             ph(u"Zırh"_s, u"+1"_s),   ph(u"Kalkan"_s, u"+7"_s), ph(u"Yüzük"_s, u""_s)};
    QTest::newRow("largest first, equal sizes in first-met order")
        << mixed << u"ALL"_s << u""_s
        << QStringList{u"+7 Kalkan  (2)"_s, u"+8 Kılıç  (2)"_s, u"+1 Zırh  (1)"_s, u"Yüzük  (1)"_s};
    QTest::newRow("blank search filters nothing")
        << mixed << u"ALL"_s << u"   "_s
        << QStringList{u"+7 Kalkan  (2)"_s, u"+8 Kılıç  (2)"_s, u"+1 Zırh  (1)"_s, u"Yüzük  (1)"_s};
    QTest::newRow("search ignores case")
        << mixed << u"ALL"_s << u"KALK"_s << QStringList{u"+7 Kalkan  (2)"_s};
    // The search runs over the group key, name and level joined by "||", in lower case. So "ç||+8"
    // matches inside "kılıç||+8".
    QTest::newRow("search spans the end of the name and the level")
        << mixed << u"ALL"_s << u"ç||+8"_s << QStringList{u"+8 Kılıç  (2)"_s};
    // The only "Zırh" record is level "+1", so its key holds "zırh||+1" and nothing matches.
    QTest::newRow("search spans the separator only where it is")
        << mixed << u"ALL"_s << u"zırh||+7"_s << QStringList{};

    // Four ways to meet the filter "Atlas": the same name, another name, no server field, and
    // "atlas" in lower case. Just the first passes, so server names are compared with case.
    const QVariantList servers{ph(u"A"_s, u"+1"_s), ph(u"B"_s, u"+1"_s, {{u"server_name"_s, u"Zero"_s}}),
                               QVariantMap{{u"item_name"_s, u"C"_s}, {u"upgrade_level"_s, u"+1"_s}},
                               ph(u"D"_s, u"+1"_s, {{u"server_name"_s, u"atlas"_s}})};
    QTest::newRow("a server filter leaves out other and unnamed servers")
        << servers << u"Atlas"_s << u""_s << QStringList{u"+1 A  (1)"_s};
    QTest::newRow("ALL lists records without a server")
        << servers << u"ALL"_s << u""_s
        << QStringList{u"+1 A  (1)"_s, u"+1 B  (1)"_s, u"+1 C  (1)"_s, u"+1 D  (1)"_s};
    // The key is "Eski||Kılıç||+3". Split at the first "||" the name is "Eski" and everything
    // after it counts as the level, which is then written in front.
    QTest::newRow("a name holding || splits at the first")
        << QVariantList{ph(u"Eski||Kılıç"_s, u"+3"_s)} << u"ALL"_s << u""_s
        << QStringList{u"Kılıç||+3 Eski  (1)"_s};
    QTest::newRow("an empty archive") << QVariantList{} << u"ALL"_s << u""_s << QStringList{};
}

void TestFigures::archive_groups_come_largest_first_and_search_ignores_case() {
    QFETCH(QVariantList, archive);
    QFETCH(QString, srv_f);
    QFETCH(QString, typed);
    QFETCH(QStringList, rows);
    // group_archive gets the search text already stripped and in lower case. That is why three
    // blanks arrive as an empty text and filter nothing.
    const ArchiveGroups g = group_archive(archive, srv_f, core::lower(core::strip(typed)));
    QCOMPARE(row_texts(g), rows);
}

void TestFigures::archive_averages_truncate_toward_zero_data() {
    QTest::addColumn<QVariantList>("buys");
    QTest::addColumn<QVariantList>("sells");
    QTest::addColumn<QList<qint64>>("avg_buy_avg_sell_min_buy_max_sell");

    QTest::newRow("one record") << QVariantList{7} << QVariantList{9} << QList<qint64>{7, 9, 7, 9};
    // 11 / 2 is 5.5 and gives 5.
    QTest::newRow("averages truncate")
        << QVariantList{5, 6} << QVariantList{5, 6} << QList<qint64>{5, 5, 5, 6};
    // -11 / 2 is -5.5 and gives -5; rounding down would give -6. The lowest buy is -6 and the
    // highest sell -5.
    QTest::newRow("negative averages truncate toward zero")
        << QVariantList{-5, -6} << QVariantList{-5, -6} << QList<qint64>{-5, -5, -6, -5};
    // The missing price still counts in the divisor and in the minimum: buys 0 and 10 average 5
    // with a minimum of 0, sells 4 and 0 average 2.
    QTest::newRow("a missing price counts as 0")
        << QVariantList{QVariant(), 10} << QVariantList{4, QVariant()} << QList<qint64>{5, 2, 0, 4};
    // Text that reads as a number is used: sells "12" and 3 sum to 15 and average 7. The
    // unreadable "abc" counts as 0.
    QTest::newRow("an unreadable price counts as 0")
        << QVariantList{u"abc"_s, 10} << QVariantList{u"12"_s, 3} << QList<qint64>{5, 7, 0, 12};
    // Floating point would round these sums to a neighbour; the average must stay exact.
    const qint64 big = (qint64(1) << 62) + 1;
    // big is 2^62 + 1, so the buys sum to 2^63 + 4, which is beyond the range of qint64. The sum
    // has to be kept in something wider or be split up. Half of it is big + 1; the sells sum to
    // one less and truncate to big.
    QTest::newRow("large prices average exactly") << QVariantList{big, big + 2} << QVariantList{big, big + 1}
                                                  << QList<qint64>{big + 1, big, big, big + 1};
}

void TestFigures::archive_averages_truncate_toward_zero() {
    QFETCH(QVariantList, buys);
    QFETCH(QVariantList, sells);
    QFETCH(QList<qint64>, avg_buy_avg_sell_min_buy_max_sell);
    QList<QVariantMap> recs;
    for (int i = 0; i < buys.size(); ++i) {
        QVariantMap r;
        // An invalid QVariant in the data row means the key is left out altogether, so the missing
        // field itself is tested and not an empty value.
        if (buys[i].isValid()) r[u"buy_unit_coins"_s] = buys[i];
        if (sells[i].isValid()) r[u"sell_unit_coins"_s] = sells[i];
        recs << r;
    }
    const ArchiveStats s = pricelens::archive_stats(recs);
    QCOMPARE(s.n, qint64(buys.size()));
    QCOMPARE((QList<qint64>{s.avg_buy, s.avg_sell, s.min_buy, s.max_sell}),
             avg_buy_avg_sell_min_buy_max_sell);
}

void TestFigures::date_order_is_stable_both_ways() {
    // Places 0 and 3 hold the same date, place 2 is empty, and place 4 is the day of place 1 with
    // a time added.
    const QStringList dates{u"2024-02-01"_s, u"2024-01-01"_s, u""_s, u"2024-02-01"_s,
                            u"2024-01-01 10:00:00"_s};
    const DateOrder o = date_order(dates);
    // The empty text comes first, and a bare day comes before the same day with a time, since it
    // is a prefix of it.
    QCOMPARE(o.oldest_first, (QList<qsizetype>{2, 1, 4, 0, 3}));
    // This is not the first order reversed, which would give 3, 0: equal dates keep their input
    // order in both directions, here 0 before 3.
    QCOMPARE(o.newest_first, (QList<qsizetype>{0, 3, 4, 1, 2}));
    // Code point order, not UTF-16 order: U+FFFD comes before an emoji written with surrogates.
    const DateOrder cp = date_order({u"x😀"_s, u"x\uFFFD"_s, u"x😀"_s});
    // The emoji's first surrogate is below U+FFFD, so comparing UTF-16 units would put both emoji
    // texts first and give 0, 2, 1.
    QCOMPARE(cp.oldest_first, (QList<qsizetype>{1, 0, 2}));
    QCOMPARE(cp.newest_first, (QList<qsizetype>{0, 2, 1}));
    QVERIFY(date_order({}).oldest_first.isEmpty());
}

void TestFigures::date_rank_sorts_as_the_text_does() {
    // The written shapes are a day, a day with minutes, and a day with seconds. Digits are not
    // held to the calendar: "9999-99-99 99:99:99" needs a rank too. "2024-01-01", "2024-01-01
    // 00:00" and "2024-01-01 00:00:00" must get three different ranks, rising in that order, as
    // their texts do.
    const QStringList written{u"2024-01-01"_s,          u"2024-01-01 00:00"_s,    u"2024-01-01 00:00:00"_s,
                              u"2024-01-01 00:00:01"_s, u"2024-01-01 00:01"_s,    u"2024-01-01 09:59:59"_s,
                              u"2024-01-01 10:00"_s,    u"2024-01-02"_s,          u"2024-12-31 23:59:59"_s,
                              u"0000-00-00"_s,          u"9999-99-99 99:99:99"_s, u"2025-01-01 00:00"_s};
    for (const QString& a : written) {
        QVERIFY2(date_rank(a) != 0, qPrintable(a));
        for (const QString& b : written) {
            // Both comparisons are brought to -1, 0 or 1, so the check also fails when two
            // different texts share a rank.
            const int text = a < b ? -1 : (a == b ? 0 : 1);
            const int rank = date_rank(a) < date_rank(b) ? -1 : (date_rank(a) == date_rank(b) ? 0 : 1);
            QVERIFY2(text == rank, qPrintable(a + u" / "_s + b));
        }
    }
    // Anything else sorts by its text.
    const QStringList others{u""_s,          u"2024-1-01"_s,   u"2024-01-01T10:00"_s, u"2024-01-01 10:00:0"_s,
                             u"Mart 2024"_s, u" 2024-01-01"_s, u"2024-01-0١"_s};
    // Rank 0 means "no rank", which is why every written text above must give something else. The
    // last sample has one digit from another script, so looking like a digit is not enough.
    for (const QString& other : others)
        QCOMPARE(date_rank(other), quint64(0));

    // The index gives every text back, a written one made again from its rank, also after many
    // records with other texts came and went.
    QVariantList archive;
    for (const QString& d : written + others)
        archive << rec(archive.size() + 1, u"Kalkan"_s, d, 1);
    ArchiveIndex index;
    index.update(archive);
    for (int i = 0; i < 300; ++i) {
        archive.prepend(rec(1000 + i, u"Kalkan"_s, u"Nisan %1"_s.arg(i), 1));
        if (archive.size() > 30) archive.removeFirst();
        index.update(archive);
    }
    // slot_of turns a position in the archive into the index's own slot number, which is what
    // date_text expects.
    for (qsizetype pos = 0; pos < archive.size(); ++pos)
        QCOMPARE(index.date_text(index.slot_of(pos)), archive.at(pos).toMap().value(u"sold_at"_s).toString());
}

void TestFigures::archive_index_reads_only_what_a_change_brought_data() {
    QTest::addColumn<int>("change");
    // The number of records the index has to read during the update, as last_read reports it.
    // Wrong figures show up in the other checks; this one catches an index that is right but reads
    // too much.
    QTest::addColumn<qsizetype>("read");
    // Each change starts from the sample archive and keeps the records it does not touch.
    QTest::newRow("nothing changed") << 0 << qsizetype(0);
    QTest::newRow("a record booked at the front") << 1 << qsizetype(1);
    QTest::newRow("the newest record deleted") << 2 << qsizetype(0);
    QTest::newRow("a record in the middle edited") << 3 << qsizetype(1);
    QTest::newRow("an old month added at the end") << 4 << qsizetype(1);
    // Neither end of the list stays in place, and the ten records that remain are all read again.
    QTest::newRow("changes at both ends: all read again") << 5 << qsizetype(10);
    // The contents are equal but the map data is new. Records are recognised by identity and not
    // by value, so all twelve are read.
    QTest::newRow("the same records as new copies") << 6 << qsizetype(12);
    QTest::newRow("all taken out") << 7 << qsizetype(0);
}

void TestFigures::archive_index_reads_only_what_a_change_brought() {
    QFETCH(int, change);
    QFETCH(qsizetype, read);
    const QVariantList before = sample_archive();
    QVariantList after = before;
    switch (change) {
    case 1: {
        // Of another server: listed under "ALL" only.
        QVariantMap r = rec(13, u"Kılıç"_s, u"2024-02-01 08:00"_s, 13);
        r[u"server_name"_s] = u"Zero"_s;
        after.prepend(r);
        break;
    }
    case 2:
        after.removeFirst();
        break;
    case 3: {
        // Position 5 is the "Kalkan" record with id 7. Its new date equals that of id 1, so the
        // edit also makes a tie in the date order.
        QVariantMap r = after.at(5).toMap();
        r[u"sold_at"_s] = u"2024-01-15"_s;
        after[5] = r;
        break;
    }
    case 4:
        // A new name makes a new group, and its place at the end makes it the oldest record of the
        // archive.
        after.append(rec(0, u"Yay"_s, u"2023-11-01"_s, 1));
        break;
    case 5:
        after.removeFirst();
        after.removeLast();
        break;
    case 6:
        // Going through std::map builds new map data. A plain copy of a QVariantMap would share
        // its data with the old one and count as the same record.
        for (QVariant& v : after)
            v = QVariantMap(v.toMap().toStdMap()); // equal records, none the very same
        break;
    case 7:
        after.clear();
        break;
    default:
        break;
    }
    // The same groups and figures as an index that read everything, under each filter and
    // search: the groups made before the change must not be served after it.
    const QList<QPair<QString, QString>> views{
        {u"ALL"_s, QString()}, {u"Atlas"_s, QString()}, {u"ALL"_s, u"kal"_s}};
    for (const auto& [srv_f, q] : views) {
        ArchiveIndex index;
        index.update(before);
        // The result is not used: the call makes the index build its groups for this view before
        // the change.
        seen_of(index, srv_f, q);
        // Every case but 0 must report a change, including the equal copies of case 6.
        QCOMPARE(index.update(after), change != 0);
        QCOMPARE(index.last_read(), read);
        // The reference is an index that has seen nothing but the new archive.
        ArchiveIndex fresh;
        fresh.update(after);
        const Seen want = seen_of(fresh, srv_f, q);
        const Seen got = seen_of(index, srv_f, q);
        QCOMPARE(got.first_met, want.first_met);
        QCOMPARE(got.members, want.members);
        QCOMPARE(got.figures, want.figures);
    }
    ArchiveIndex index;
    index.update(before);
    // Taken before the update: carry, slots_kept and slots_stay all answer for changes since this
    // generation.
    const quint64 gen = index.generation();
    index.update(after);
    // The index must share the map data it was given and not hold its own copy. The equal copies
    // of case 6 are exempt from this check.
    for (qsizetype pos = 0; pos < after.size(); ++pos)
        QVERIFY(index.record(index.slot_of(pos)).isSharedWith(after.at(pos).toMap()) || change == 6);

    // Slots taken before the change name the same records after it, or -1 when they went.
    QList<qsizetype> old_slots(before.size());
    // The slots 0 to 11 of the archive before the change. Slots count from the oldest record, so
    // slot 0 is the last position of the list, id 1.
    std::iota(old_slots.begin(), old_slots.end(), qsizetype(0));
    const std::optional<QList<qsizetype>> carried = index.carry(old_slots, gen);
    QVERIFY(carried);
    for (qsizetype slot = 0; slot < before.size(); ++slot) {
        const qsizetype now = carried->at(slot);
        // A record that went has no place to compare. This also keeps the line below from indexing
        // the emptied archive of case 7.
        if (now < 0) continue;
        // size - 1 - slot turns a slot back into a position. In case 4 the archive grows to 13
        // records and id 1 stays at position 11, so its slot moves from 0 to 13 - 1 - 11 = 1.
        QVERIFY(before.at(before.size() - 1 - slot)
                    .toMap()
                    .isSharedWith(after.at(after.size() - 1 - now).toMap()));
    }
    // A record booked at the front or taken out anywhere moves no other; one added at the
    // oldest end moves them all.
    QCOMPARE(index.slots_kept(gen), change == 0 || change == 1);
    QCOMPARE(index.slots_stay(gen), change != 4);
    // When all slots are kept, carry must return the list unchanged.
    if (index.slots_kept(gen)) QCOMPARE(*carried, old_slots);
}

// The archive as the data service holds it (each record a core::CompactRecord): the same groups
// and figures as of the maps, the same records back, and what is kept found again by identity.
void TestFigures::archive_index_reads_compact_records_as_maps() {
    const QVariantList maps = sample_archive();
    QVariantList held;
    for (const QVariant& v : maps)
        held.append(core::CompactRecord::hold(v.toMap()));
    for (const auto& [srv_f, q] :
         QList<QPair<QString, QString>>{{u"ALL"_s, QString()}, {u"Atlas"_s, u"kal"_s}}) {
        ArchiveIndex of_maps, of_held;
        of_maps.update(maps);
        of_held.update(held);
        const Seen want = seen_of(of_maps, srv_f, q), got = seen_of(of_held, srv_f, q);
        QCOMPARE(got.first_met, want.first_met);
        QCOMPARE(got.members, want.members);
        QCOMPARE(got.figures, want.figures);
        for (qsizetype pos = 0; pos < maps.size(); ++pos) {
            // A record read back from its compact form must equal the original map, field by
            // field.
            QCOMPARE(of_held.record(of_held.slot_of(pos)), maps.at(pos).toMap());
            QCOMPARE(of_held.date_text(of_held.slot_of(pos)), of_maps.date_text(of_maps.slot_of(pos)));
        }
    }
    ArchiveIndex index;
    index.update(held);
    // The very same list again: update reports no change and reads nothing.
    QVERIFY(!index.update(held));
    QCOMPARE(index.last_read(), qsizetype(0));
    QVariantList after = held;
    // One new record at the front of twelve known ones costs one read, as it does with maps.
    after.prepend(core::CompactRecord::hold(rec(13, u"Kılıç"_s, u"2024-02-01 08:00"_s, 13)));
    QVERIFY(index.update(after));
    QCOMPARE(index.last_read(), qsizetype(1));
    // Equal records made anew are read again: only the very same record data is kept unread.
    QVariantList copies;
    // Holding the maps again makes new compact records with equal content, so all thirteen are
    // read.
    for (const QVariant& v : after)
        copies.append(core::CompactRecord::hold(v.toMap()));
    QVERIFY(index.update(copies));
    QCOMPARE(index.last_read(), after.size());
}

// The third column says whether patch_figures is expected to edit the old figures in place (true)
// or to refuse (false).
void TestFigures::patched_figures_match_a_fresh_sort_data() {
    QTest::addColumn<QVariantList>("added_front");
    QTest::addColumn<int>("removed_front");
    QTest::addColumn<bool>("patched");
    QTest::newRow("a written date between others")
        << QVariantList{rec(20, u"Kalkan"_s, u"2024-02-01 07:00"_s, 20)} << 0 << true;
    QTest::newRow("a date the group holds already goes before the older of them")
        << QVariantList{rec(20, u"Kalkan"_s, u"2024-03-05 10:00:00"_s, 20)} << 0 << true;
    QTest::newRow("a date that is not written")
        << QVariantList{rec(20, u"Kalkan"_s, u"Nisan"_s, 20)} << 0 << true;
    // Price -5 becomes the new lowest buy, and the average must follow: the eight buys sum to 52
    // and average 6, with -5 added 47 / 9 gives 5. The empty date ties with that of id 4.
    QTest::newRow("no date, the lowest price") << QVariantList{rec(20, u"Kalkan"_s, u""_s, -5)} << 0 << true;
    // This record has the highest sell price, 24. Taking it out must bring the maximum down to 20,
    // so the old figure cannot simply be kept.
    QTest::newRow("the newest record taken out") << QVariantList{} << 1 << true;
    QTest::newRow("two taken out, one put in")
        << QVariantList{rec(20, u"Kalkan"_s, u"2024-01-15"_s, 20)} << 2 << true;
    QVariantList many;
    // One record more than the largest run that may be patched. The days run from 01 to 28 and
    // repeat, written with two digits so that each date has the written shape.
    for (int i = 0; i < int(ArchiveIndex::MAX_PATCHED_RUN) + 1; ++i)
        many << rec(100 + i, u"Kalkan"_s, u"2024-01-%1"_s.arg(i % 28 + 1, 2, 10, QChar(u'0')), i);
    QTest::newRow("more than a run: sorted again") << many << 0 << false;
}

void TestFigures::patched_figures_match_a_fresh_sort() {
    QFETCH(QVariantList, added_front);
    QFETCH(int, removed_front);
    QFETCH(bool, patched);
    QVariantList archive;
    // Just the "Kalkan" records are kept, so the whole archive is one group and every change falls
    // into it.
    for (const QVariant& v : sample_archive())
        if (v.toMap().value(u"item_name"_s).toString() == u"Kalkan"_s) archive << v;
    ArchiveIndex index;
    index.update(archive);
    // value returns the list itself and not a reference, so the old members can still be read
    // after the update has changed the groups.
    const QList<qsizetype> before = index.groups(u"ALL"_s, QString()).by_key.value(u"Kalkan||+7"_s);
    // Not const: patch_figures edits this object, and it is later compared with figures made from
    // nothing.
    GroupFigures fig = index.figures(before);
    // The chart's points follow the oldest-first order, the table's rows the newest-first one:
    // the edits bring them along.
    QList<qint64> points, rows;
    // The buy prices stand in for whatever a chart or table holds per record. These two lists are
    // not rebuilt after the patch, just edited step by step.
    for (const qsizetype i : fig.order.oldest_first)
        points << fig.buys.at(i);
    for (const qsizetype i : fig.order.newest_first)
        rows << fig.buys.at(i);
    const quint64 gen = index.generation();

    // mid drops the newest records from the front. The added ones are then prepended in reverse,
    // so that the first of added_front ends up as the first of the archive.
    QVariantList after = archive.mid(removed_front);
    for (auto it = added_front.crbegin(); it != added_front.crend(); ++it)
        after.prepend(*it);
    index.update(after);
    const QList<qsizetype> members = index.groups(u"ALL"_s, QString()).by_key.value(u"Kalkan||+7"_s);
    std::vector<ArchiveIndex::OrderEdit> edits;
    // The old members must first be carried to the slot numbers valid after the update, as
    // patch_figures compares them with the new members. The edits it made to both orders are
    // collected in the last argument.
    QCOMPARE(index.patch_figures(*index.carry(before, gen), members, fig, &edits), patched);
    // After a refusal the contents of fig are not checked; a caller has to compute the figures
    // anew.
    if (!patched) return;

    // The same members, sorted and summed from the start, are the reference for the patched
    // result.
    const GroupFigures want = index.figures(members);
    QCOMPARE(fig.order.oldest_first, want.order.oldest_first);
    QCOMPARE(fig.order.newest_first, want.order.newest_first);
    QCOMPARE(fig.buys, want.buys);
    QCOMPARE(fig.ranks, want.ranks);
    QCOMPARE((QList<qint64>{fig.stats.n, fig.stats.avg_buy, fig.stats.avg_sell, fig.stats.min_buy,
                            fig.stats.max_sell}),
             (QList<qint64>{want.stats.n, want.stats.avg_buy, want.stats.avg_sell, want.stats.min_buy,
                            want.stats.max_sell}));
    // The edits are applied one after the other, so e.at is a place in the list as the edits
    // before it have left it. Applying them in another order would hit the wrong places.
    for (const ArchiveIndex::OrderEdit& e : edits) {
        QList<qint64>& list = e.newest ? rows : points;
        // e.index points into the new member list, so the price of an inserted record comes from
        // the patched figures.
        if (e.insert)
            list.insert(e.at, fig.buys.at(e.index));
        else
            list.remove(e.at);
    }
    QList<qint64> want_points, want_rows;
    for (const qsizetype i : want.order.oldest_first)
        want_points << want.buys.at(i);
    for (const qsizetype i : want.order.newest_first)
        want_rows << want.buys.at(i);
    // Equal lists show that the edits alone are enough to keep a chart or table in step, with no
    // need to fill it again.
    QCOMPARE(points, want_points);
    QCOMPARE(rows, want_rows);
}

void TestFigures::period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("daily");
    QTest::addColumn<QString>("weekly");
    QTest::addColumn<QString>("monthly");
    QTest::newRow("mid May") << u"2024-05-17 10:00:00"_s << u"2024-05-17"_s << u"2024-H20"_s << u"2024-05"_s;
    // This Monday starts the week that holds Thursday 2 January 2025, so the weekly key takes the
    // year 2025 while the monthly key stays in 2024.
    QTest::newRow("30 Dec 2024 is in week 1 of 2025")
        << u"2024-12-30"_s << u"2024-12-30"_s << u"2025-H01"_s << u"2024-12"_s;
    // The Thursday of this week is 31 December 2020, so the weekly key goes back a year while the
    // daily and monthly keys do not.
    QTest::newRow("1 Jan 2021 is in week 53 of 2020")
        << u"2021-01-01 00:00"_s << u"2021-01-01"_s << u"2020-H53"_s << u"2021-01"_s;
    // Week numbers are written with two digits, "H07", so weeks of one year sort correctly as
    // text.
    QTest::newRow("14 Feb 2024") << u"2024-02-14"_s << u"2024-02-14"_s << u"2024-H07"_s << u"2024-02"_s;
    QTest::newRow("31 Dec 2026 is in week 53 of 2026")
        << u"2026-12-31"_s << u"2026-12-31"_s << u"2026-H53"_s << u"2026-12"_s;
    QTest::newRow("empty") << u""_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    QTest::newRow("unreadable") << u"dün"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    QTest::newRow("surrounding blanks")
        << u" 2024-05-17 10:00 "_s << u"2024-05-17"_s << u"2024-H20"_s << u"2024-05"_s;
    QTest::newRow("impossible time") << u"2024-05-17 24:00"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s
                                     << u"Bilinmiyor"_s;
    QTest::newRow("seconds out of range")
        << u"2024-05-17 10:00:61"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    QTest::newRow("digits of another script")
        << u"٢٠٢٤-٠٥-١٧"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    // 2024 is a leap year, but February still ends on the 29th.
    QTest::newRow("impossible day") << u"2024-02-30"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s
                                    << u"Bilinmiyor"_s;
}

void TestFigures::period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown() {
    QFETCH(QString, date);
    QFETCH(QString, daily);
    QFETCH(QString, weekly);
    QFETCH(QString, monthly);
    QCOMPARE(bucket_key(date, Period::Daily), daily);
    QCOMPARE(bucket_key(date, Period::Weekly), weekly);
    QCOMPARE(bucket_key(date, Period::Monthly), monthly);
    // Readable exactly when the data client reads it.
    QCOMPARE(daily == u"Bilinmiyor"_s, !merchant::parse_dt_safe(date).has_value());
}

void TestFigures::bucket_keys_agree_with_the_data_client_around_clock_changes() {
    // A zone with clock changes: a local time inside the spring gap may not exist.
    const QByteArray old_tz = qgetenv("TZ");
    // The zone is set for the whole process, and tzset makes the C library read it again. Both are
    // undone at the end, since later tests would otherwise run in this zone.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // In Berlin the clock jumps from 02:00 to 03:00 on 31 March 2024, so 02:30 is missing that
    // day; on 27 October 02:30 comes twice. The June date is an ordinary one for comparison.
    const QStringList texts{u"2024-03-31 02:30"_s, u"2024-03-31 02:30:15"_s, u"2024-03-31 03:30"_s,
                            u"2024-03-31"_s,       u"2024-10-27 02:30:00"_s, u"2024-06-01 12:00:00"_s};
    QVariantList sales;
    for (const QString& t : texts) {
        // The expected answer comes from the data client's own parser and not from a fixed list,
        // because the test is about the two agreeing and not about which times are readable.
        const bool readable = merchant::parse_dt_safe(t).has_value();
        QCOMPARE(bucket_key(t, Period::Daily) != u"Bilinmiyor"_s, readable);
        sales << sale_on(t, 1);
    }
    // The report's own road, which remembers each day's clock changes, agrees too.
    const Report rep = build_report(sales, {}, u"ALL"_s, Period::Daily);
    qint64 unknown = 0;
    for (const QString& t : texts)
        unknown += merchant::parse_dt_safe(t) ? 0 : 1;
    // value gives an empty bucket when there is no unknown period, so the comparison also holds
    // when every text is readable.
    QCOMPARE(rep.buckets.value(u"Bilinmiyor"_s).sales_cnt, unknown);
    // qgetenv returns a null array for a variable that is not set. That differs from one set to an
    // empty text, so the two are restored differently.
    if (old_tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old_tz);
    tzset();
}

void TestFigures::report_amount_reads_empty_and_false_as_zero_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qint64>("added");
    QTest::newRow("none") << QVariant() << qint64(0);
    QTest::newRow("empty text") << QVariant(u""_s) << qint64(0);
    QTest::newRow("false") << QVariant(false) << qint64(0);
    QTest::newRow("real truncates") << QVariant(12.9) << qint64(12);
    // Dropping the fraction of -12.9 gives -12, where rounding down would give -13.
    QTest::newRow("negative real truncates toward zero") << QVariant(-12.9) << qint64(-12);
    // Blanks around a whole number do not make the text unreadable.
    QTest::newRow("whole number text") << QVariant(u" 7 "_s) << qint64(7);
    QTest::newRow("unreadable text") << QVariant(u"yedi"_s) << qint64(0);
    QTest::newRow("a list") << QVariant(QVariantList{1}) << qint64(0);
}

void TestFigures::report_amount_reads_empty_and_false_as_zero() {
    QFETCH(QVariant, stored);
    QFETCH(qint64, added);
    QCOMPARE(report_amount(stored), added);
}

void TestFigures::report_counts_and_filters() {
    // The second sale has its profit as text and a fractional tax, the third belongs to another
    // server, the fourth has no server, and the last entry is a plain text that must be skipped.
    const QVariantList sales{
        sale_on(u"2024-05-17 10:00:00"_s, 100, {{u"qty"_s, 5}, {u"tax_coins"_s, 3}}),
        sale_on(u"2024-05-17 11:00:00"_s, 0, {{u"net_profit_coins"_s, u"50"_s}, {u"tax_coins"_s, 2.7}}),
        sale_on(u"2024-05-17"_s, 1000, {{u"server_name"_s, u"Zero"_s}}),
        QVariantMap{{u"sold_at"_s, u"2024-05-17"_s}, {u"net_profit_coins"_s, 7}},
        u"bir satış değil"_s,
    };
    const QVariantList losses{
        QVariantMap{{u"server_name"_s, u"Atlas"_s}, {u"lost_at"_s, u"2024-05-18"_s}, {u"loss_coins"_s, 40}},
        QVariantMap{{u"server_name"_s, u"Atlas"_s},
                    {u"lost_at"_s, u"2024-05-17 09:00"_s},
                    {u"loss_coins"_s, QVariant()}}};
    const Report atlas = build_report(sales, losses, u"Atlas"_s, Period::Daily);
    // Newest first. The 18th has no sale, so its bucket exists because of the loss alone.
    QCOMPARE(atlas.keys, (QStringList{u"2024-05-18"_s, u"2024-05-17"_s}));
    const PeriodBucket d17 = atlas.buckets.value(u"2024-05-17"_s);
    QCOMPARE(d17.sales_cnt, qint64(2)); // five pieces count as one sale
    // 100 plus the text "50" read as a number; the sales of the other server and of no server are
    // left out.
    QCOMPARE(d17.sales_profit, qint64(150));
    // The tax of 2.7 reads as 2, so 3 + 2 gives 5.
    QCOMPARE(d17.tax, qint64(5));
    // The loss on this day has an empty amount, which adds 0.
    QCOMPARE(d17.losses, qint64(0));
    const PeriodBucket d18 = atlas.buckets.value(u"2024-05-18"_s);
    QCOMPARE(d18.sales_cnt, qint64(0));
    QCOMPARE(d18.net(), qint64(-40));

    // Without a server filter the sale that names no server counts too, which makes four.
    const Report all = build_report(sales, losses, u"ALL"_s, Period::Monthly);
    QCOMPARE(all.keys, QStringList{u"2024-05"_s});
    QCOMPARE(all.buckets.value(u"2024-05"_s).sales_cnt, qint64(4));
    // The sum is 1117. The tax of 5 is not taken off here, so net is profit less losses.
    QCOMPARE(all.buckets.value(u"2024-05"_s).net(), qint64(100 + 50 + 1000 + 7 - 40));
}

void TestFigures::unknown_period_and_bar_limit_data() {
    QTest::addColumn<int>("dated_months");
    QTest::addColumn<bool>("undated");
    QTest::addColumn<int>("bars");
    QTest::addColumn<QString>("first_bar");
    QTest::addColumn<QString>("last_bar");
    // The months run from January 2023 to August 2024. The newest fourteen start in July 2023, and
    // the bars run from oldest to newest.
    QTest::newRow("twenty months give the newest fourteen bars")
        << 20 << false << 14 << u"2023-07"_s << u"2024-08"_s;
    QTest::newRow("ten months and undated records") << 10 << true << 11 << u"Bilinmiyor"_s << u"2023-10"_s;
    // Fourteen months and the unknown period make fifteen keys. The unknown one counts as the
    // oldest, so it is the one that falls out.
    QTest::newRow("fourteen months push the undated period out of the bars")
        << 14 << true << 14 << u"2023-01"_s << u"2024-02"_s;
    QTest::newRow("only undated records") << 0 << true << 1 << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
}

void TestFigures::unknown_period_and_bar_limit() {
    QFETCH(int, dated_months);
    QFETCH(bool, undated);
    QFETCH(int, bars);
    QFETCH(QString, first_bar);
    QFETCH(QString, last_bar);
    QVariantList sales;
    // An empty date and an unreadable one must land in the same unknown period, which therefore
    // adds up to 5 + 6 = 11.
    if (undated) sales << sale_on(u""_s, 5) << sale_on(u"yesterday"_s, 6);
    // The 15th exists in every month, so addMonths never has to move the day.
    const QDate start(2023, 1, 15);
    for (int m = 0; m < dated_months; ++m)
        sales << sale_on(start.addMonths(m).toString(u"yyyy-MM-dd"_s), m);
    const Report rep = build_report(sales, {}, u"ALL"_s, Period::Monthly);
    QCOMPARE(rep.keys.size(), dated_months + (undated ? 1 : 0));
    // The keys run newest first with the unknown period at the end, which puts it in front of the
    // bars.
    if (undated) QCOMPARE(rep.keys.last(), u"Bilinmiyor"_s);
    const auto b = report_bars(rep);
    QCOMPARE(b.size(), bars);
    QCOMPARE(b.first().first, first_bar);
    QCOMPARE(b.last().first, last_bar);
    if (undated && first_bar == u"Bilinmiyor"_s) QCOMPARE(b.first().second, qint64(11));
}

void TestFigures::catalog_match_filters_by_category_and_trimmed_search_data() {
    QTest::addColumn<QString>("cat_f");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qsizetype>>("rows");
    QTest::newRow("everything") << u"ALL"_s << u""_s << QList<qsizetype>{0, 1, 2, 3};
    QTest::newRow("blank search") << u"ALL"_s << u"  "_s << QList<qsizetype>{0, 1, 2, 3};
    QTest::newRow("a category leaves out rows without one") << u"Silah"_s << u""_s << QList<qsizetype>{0, 1};
    QTest::newRow("case does not count") << u"ALL"_s << u"RAPTOR"_s << QList<qsizetype>{0};
    // Name and category are joined with a blank before the search, so "raptor si" matches inside
    // "raptor silah".
    QTest::newRow("across name and category") << u"ALL"_s << u"raptor si"_s << QList<qsizetype>{0};
    QTest::newRow("across category and sub type") << u"ALL"_s << u"silah yay"_s << QList<qsizetype>{1};
    QTest::newRow("the level is not searched") << u"ALL"_s << u"+7"_s << QList<qsizetype>{};
    // The sub type of row 3 is the number 42, which must be searched as text.
    QTest::newRow("a sub type that is no text") << u"ALL"_s << u"42"_s << QList<qsizetype>{3};
}

void TestFigures::catalog_match_filters_by_category_and_trimmed_search() {
    QFETCH(QString, cat_f);
    QFETCH(QString, typed);
    QFETCH(QList<qsizetype>, rows);
    // The expected rows are places in this list. Row 2 has a name and nothing else, so it passes
    // "ALL" but no named category.
    const QVariantList items{
        QVariantMap{{u"name"_s, u"Raptor"_s},
                    {u"category"_s, u"Silah"_s},
                    {u"sub"_s, u"Kılıç"_s},
                    {u"upg"_s, u"+7"_s}},
        QVariantMap{{u"name"_s, u"Iron Bow"_s}, {u"category"_s, u"Silah"_s}, {u"sub"_s, u"Yay"_s}},
        QVariantMap{{u"name"_s, u"Trina"_s}},
        QVariantMap{{u"name"_s, u"Kutu"_s}, {u"category"_s, u"Diğer"_s}, {u"sub"_s, 42}},
    };
    QCOMPARE(match_catalog(items, cat_f, core::lower(core::strip(typed))), rows);
}

void TestFigures::kc_rate_reads_absent_zero_and_empty_as_the_default_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("rate");
    QTest::newRow("absent") << QVariant() << 1280.0;
    QTest::newRow("number 0") << QVariant(0) << 1280.0;
    QTest::newRow("empty text") << QVariant(u""_s) << 1280.0;
    // The text "0" is not empty and keeps its value, unlike the number 0 two rows up, which means
    // "not set".
    QTest::newRow("text reading zero") << QVariant(u"0"_s) << 0.0;
    QTest::newRow("decimal text") << QVariant(u"1500.5"_s) << 1500.5;
    QTest::newRow("number") << QVariant(960) << 960.0;
}

void TestFigures::kc_rate_reads_absent_zero_and_empty_as_the_default() {
    QFETCH(QVariant, stored);
    QFETCH(double, rate);
    QVariantMap settings;
    if (stored.isValid()) settings[u"kc_3200_tl_rate"_s] = stored;
    QCOMPARE(kc3200_rate(settings), rate);
    // The rate is the price of 3200 KC, so converting exactly 3200 must give the rate back.
    QCOMPARE(kc_to_tl(3200, kc3200_rate(settings)), rate);
}

void TestFigures::pus_cost_rounds_half_to_even_data() {
    QTest::addColumn<qint64>("kc");
    QTest::addColumn<double>("kc3200");
    QTest::addColumn<double>("gb_tl");
    QTest::addColumn<qint64>("coins");
    // 3200 KC cost exactly the rate in lira; at 512 TL per GB one lira is 390625 / 2 coins, so an
    // odd rate lands exactly halfway between two coins.
    QTest::newRow("195312.5 goes down to even") << qint64(3200) << 1.0 << 512.0 << qint64(195'312);
    QTest::newRow("585937.5 goes up to even") << qint64(3200) << 3.0 << 512.0 << qint64(585'938);
    QTest::newRow("976562.5 goes down to even") << qint64(3200) << 5.0 << 512.0 << qint64(976'562);
    QTest::newRow("1367187.5 goes up to even") << qint64(3200) << 7.0 << 512.0 << qint64(1'367'188);
    // 800 KC are a quarter of 3200 and cost 320 TL. At 350 TL for 100,000,000 coins that is
    // 91,428,571.4 coins, rounded to 91,428,571.
    QTest::newRow("defaults: 800 KC at 1280 TL and 350 TL per GB")
        << qint64(800) << 1280.0 << 350.0 << qint64(91'428'571);
    // One lira divided by 1 gives 100,000,000 coins; dividing by the stored 0.5 would give twice
    // that.
    QTest::newRow("a rate up to 1 divides by 1") << qint64(3200) << 1.0 << 0.5 << qint64(100'000'000);
}

void TestFigures::pus_cost_rounds_half_to_even() {
    QFETCH(qint64, kc);
    QFETCH(double, kc3200);
    QFETCH(double, gb_tl);
    QFETCH(qint64, coins);
    QCOMPARE(pus_cost(kc, kc3200, gb_tl).cost_coins, coins);
    // The same for every row: 800 × 1280 / 3200 is 320 TL.
    QCOMPARE(pus_cost(800, 1280.0, 350.0).cost_tl, 320.0);
}

void TestFigures::watch_net_profit_per_tax_reading_data() {
    QTest::addColumn<QVariant>("tax_rate");
    QTest::addColumn<double>("reading");
    QTest::newRow("absent") << QVariant() << 3.0;
    QTest::newRow("none") << QVariant::fromValue(nullptr) << 3.0;
    QTest::newRow("number 0") << QVariant(0.0) << 3.0;
    QTest::newRow("empty text") << QVariant(u""_s) << 3.0;
    // As with the KC rate, the text "0" is a real rate of zero, while the number 0 falls back to
    // 3.
    QTest::newRow("text reading zero") << QVariant(u"0"_s) << 0.0;
    QTest::newRow("1.5") << QVariant(1.5) << 1.5;
    QTest::newRow("numeric text") << QVariant(u"2.5"_s) << 2.5;
    QTest::newRow("unreadable text") << QVariant(u"yok"_s) << 3.0;
}

void TestFigures::watch_net_profit_per_tax_reading() {
    QFETCH(QVariant, tax_rate);
    QFETCH(double, reading);
    QVariantMap w{{u"ref_buy_coins"_s, 1'000'000}, {u"ref_sell_coins"_s, 1'500'000}};
    if (tax_rate.isValid()) w[u"tax_rate"_s] = tax_rate;
    // A null pointer in the row stands for a key that is present but holds an empty value. The
    // absent case above leaves the key out, and both must read as 3.
    if (tax_rate.typeId() == QMetaType::Nullptr) w[u"tax_rate"_s] = QVariant();
    QCOMPARE(watch_tax_rate(w), reading);
    // The profit must be that of one piece in the sale preview, at the tax rate read above.
    QCOMPARE(watch_net_profit(w), merchant::calc_sale_preview(1'000'000, 1'500'000, 1, reading).net_profit);
    // 1.5 M at 3 % leaves 1,455,000; the explicit figures keep the reading honest.
    if (reading == 3.0) QCOMPARE(watch_net_profit(w), qint64(455'000));
    if (reading == 0.0) QCOMPARE(watch_net_profit(w), qint64(500'000));

    // With neither price stored the profit is 0, whatever the tax rate says.
    const QVariantMap no_prices{{u"tax_rate"_s, 5}};
    QCOMPARE(watch_net_profit(no_prices), qint64(0));
}

void TestFigures::watch_prefill_carries_stored_prices() {
    // The level and the reference buy price are left out, so their fallbacks are tested together
    // with the fields that are carried over.
    const QVariantMap w{{u"item_name"_s, u"Kalkan"_s},
                        {u"category"_s, u"Zırh"_s},
                        {u"ref_sell_coins"_s, 2'500'000},
                        {u"server_name"_s, u"Zero"_s}};
    const QVariantMap p = watch_stock_prefill(w);
    QCOMPARE(p.value(u"item_name"_s).toString(), u"Kalkan"_s);
    QCOMPARE(p.value(u"category"_s).toString(), u"Zırh"_s);
    QCOMPARE(p.value(u"upgrade_level"_s).toString(), u""_s);
    QCOMPARE(p.value(u"server_name"_s).toString(), u"Zero"_s);
    QCOMPARE(p.value(u"buy_unit_coins"_s).toLongLong(), 0LL);
    // The reference sell price is handed over as the target sell price, under another key.
    QCOMPARE(p.value(u"target_sell_unit_coins"_s).toLongLong(), 2'500'000LL);
}

// The tests here use no widgets, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestFigures)
#include "test_logic.moc"
