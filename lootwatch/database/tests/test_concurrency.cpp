/*
 * Runs one writer and four readers on the same DatabaseManager to show that a session can be read
 * while it is being booked. The test thread books 300 drops and 300 coin amounts; each reader
 * loops over five queries and compares their answers with each other and with its own previous
 * round. The readers share the manager, the session id, the member list and the atomic stop flag,
 * but each writes to its own log. Once the bookings are in, the flag is set and the threads are
 * joined, and after that the logs and the final sums are judged.
 */
#include "fixture.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using database::DropBooking;
using database::DropQuery;
using database::MatrixQuery;

namespace {

// What one reader thread saw; checked on the test thread after the join.
struct ReaderLog {
    int reads = 0;
    QStringList faults;
};

qint64 sum_quantities(const QList<database::ConsolidatedDropRow>& rows) {
    qint64 sum = 0;
    for (const auto& r : rows)
        sum += r.quantity;
    return sum;
}

} // namespace

class DatabaseConcurrencyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The live server's request threads read while the GUI thread books: every read sees one
    // whole state, and what it sees only grows.
    void reads_from_threads_while_booking() {
        farmtest::Store store;
        database::DatabaseManager& db = store.open();
        const auto id = db.start_new_session();
        const QStringList members{u"Kaan"_s, u"Ali"_s, u"Veli"_s, u"O'Brien"_s};
        constexpr int BOOKINGS = 300;

        std::atomic<bool> done{false};
        // The vector has its full size before the first thread starts and is not resized later, so
        // each reader's reference into it stays valid and needs no lock.
        std::vector<ReaderLog> logs(4);
        std::vector<std::thread> readers;
        for (size_t t = 0; t < logs.size(); ++t) {
            readers.emplace_back([&, t] {
                ReaderLog& log = logs[t];
                qint64 last_drops = 0;
                qint64 last_coins = 0;
                try {
                    // The body runs before the flag is tested, so a reader that gets going after
                    // the last booking still makes one round and can meet the reads > 0 check.
                    do {
                        const auto drops = db.get_session_drops_consolidated(
                            id, DropQuery{u"ALL"_s, std::nullopt, u"Kaan"_s});
                        const QVariantList summary = db.get_party_summary(id, u"Kaan"_s);
                        const QVariantMap matrix =
                            db.get_party_matrix_data(id, MatrixQuery{members, u"Kaan"_s, std::nullopt});
                        const QVariantMap coins = db.get_session_member_coins(id);
                        const QVariantList share = db.get_share_items_summary(id);

                        const qint64 seen = sum_quantities(drops);
                        if (seen < last_drops) log.faults.append(u"drops went back"_s);
                        last_drops = seen;

                        // Totals and item lists of one matrix come from the same rows.
                        qint64 by_totals = 0, by_lists = 0;
                        const QVariantMap totals = matrix.value(u"member_totals"_s).toMap();
                        const QVariantMap lists = matrix.value(u"member_item_lists"_s).toMap();
                        for (auto it = totals.cbegin(); it != totals.cend(); ++it)
                            by_totals += it.value().toMap().value(u"count"_s).toLongLong();
                        for (auto it = lists.cbegin(); it != lists.cend(); ++it)
                            for (const QVariant& e : it.value().toList())
                                by_lists += e.toMap().value(u"count"_s).toLongLong();
                        if (by_totals != by_lists) log.faults.append(u"matrix totals and lists differ"_s);

                        qint64 summary_count = 0;
                        for (const QVariant& r : summary)
                            summary_count += r.toMap().value(u"count"_s).toLongLong();
                        // The summary is queried after the drops and bookings are only added, so
                        // its count may be above seen but not below it.
                        if (summary_count < seen)
                            log.faults.append(u"summary older than the drops read before it"_s);

                        qint64 coin_sum = 0;
                        for (auto it = coins.cbegin(); it != coins.cend(); ++it)
                            coin_sum += it.value().toLongLong();
                        if (coin_sum < last_coins) log.faults.append(u"coins went back"_s);
                        last_coins = coin_sum;
                        if (share.size() > 3) log.faults.append(u"unknown item in the share"_s);
                        ++log.reads;
                    } while (!done.load());
                } catch (const database::DatabaseError& e) {
                    // An exception that leaves a thread function ends the whole process, so the
                    // error is turned into a fault for the test thread to report.
                    log.faults.append(e.message());
                }
            });
        }

        const QStringList items{u"Monster Stone"_s, u"Relic"_s, u"Opal"_s};
        for (int i = 0; i < BOOKINGS; ++i) {
            const QString who = members.at(i % members.size());
            // Trash falls on multiples of 7, which makes 43 of the 300 drops. For example, i = 7
            // books one Relic for O'Brien at 107 as trash.
            db.add_drop(id, items.at(i % items.size()),
                        DropBooking{1, who, who == u"Kaan"_s, 100 + i, i % 7 == 0 ? 1 : 0});
            db.add_coin(id, 10, who, who == u"Kaan"_s);
        }
        done = true;
        for (auto& t : readers)
            t.join();

        // A failing QVERIFY returns from the function, so it has to wait for the joins: destroying
        // a thread that is still joinable would terminate the program.
        for (const ReaderLog& log : logs) {
            QVERIFY2(log.faults.isEmpty(), qPrintable(log.faults.join(u"; "_s)));
            QVERIFY(log.reads > 0);
        }
        QCOMPARE(sum_quantities(db.get_session_drops_consolidated(id)), BOOKINGS);
        qint64 coins = 0;
        const QVariantMap per_member = db.get_session_member_coins(id);
        for (auto it = per_member.cbegin(); it != per_member.cend(); ++it)
            coins += it.value().toLongLong();
        QCOMPARE(coins, qint64(BOOKINGS) * 10);
    }
};

QTEST_GUILESS_MAIN(DatabaseConcurrencyTest)
#include "test_concurrency.moc"
