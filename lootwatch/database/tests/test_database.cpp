/*
 * Checks DatabaseManager against real database files in a temporary folder, from opening the file
 * through booking to the summaries read back. Each test makes its own Store, so no rows pass from
 * one test to the next, and the tests that compare times or order also install a StepClock before
 * book_sample fills the session. Most expected values can be worked out by hand from the nine
 * bookings of that sample. Where the manager's own getters do not show a stored value, the test
 * reads the file through a second connection. Failures are expected as DatabaseError with a
 * message that is not empty.
 */
#include "fixture.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace Qt::StringLiterals;
using database::DatabaseError;
using database::DatabaseManager;
using database::DropBooking;
using database::DropQuery;
using database::MatrixQuery;
using database::SessionTotals;
using farmtest::book_sample;
using farmtest::StepClock;
using farmtest::Store;

using OptFlag = std::optional<int>;
// QTest carries column values through Qt's meta type system, and this makes the optional flag
// known to it. In the queries an empty flag asks for both kinds of drops, 0 for counted ones and 1
// for trash.
Q_DECLARE_METATYPE(OptFlag)

namespace {

// "item:quantity:c" for a counted row, ":t" for trash, joined by "|".
QString signature(const QList<database::ConsolidatedDropRow>& rows) {
    // The rows are taken in the order they come, so comparing signatures checks the sorting as
    // well as the content. A result without rows gives an empty string.
    QStringList parts;
    for (const auto& r : rows)
        parts.append(u"%1:%2:%3"_s.arg(r.item_name).arg(r.quantity).arg(r.is_trash ? u"t"_s : u"c"_s));
    return parts.join(u'|');
}

// Reads the first column of the first row through a connection of its own, past the manager. If
// opening or running the statement fails, or there is no row, the answer is -1, which cannot be
// mistaken for the counts of 0 that callers expect.
qint64 stored(const QString& db_path, const QString& sql) {
    qint64 value = -1;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"peek"_s);
        raw.setDatabaseName(db_path);
        if (raw.open()) {
            QSqlQuery q(raw);
            if (q.exec(sql) && q.next()) value = q.value(0).toLongLong();
        }
        raw.close();
    }
    // The connection may be removed only when no QSqlDatabase or QSqlQuery object uses it any
    // more, which is why both live in the inner block above.
    QSqlDatabase::removeDatabase(u"peek"_s);
    return value;
}

// Finds a member's row wherever it was sorted. An empty map means that no row has this name, so a
// test can check for absence with isEmpty().
QVariantMap row_of(const QVariantList& rows, const QString& name) {
    for (const QVariant& r : rows)
        if (r.toMap().value(u"name"_s).toString() == name) return r.toMap();
    return {};
}

} // namespace

// A slot whose name ends in _data fills the table for the slot of the same name without the
// ending, and QTest runs that slot once per row, each time with a new Store.
class DatabaseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void session_lifecycle() {
        Store store;
        DatabaseManager& db = store.open();
        // A store without sessions answers with an empty optional and does not throw.
        QCOMPARE(db.get_active_or_latest_session_id(), std::nullopt);
        QCOMPARE(db.get_active_session_id(), std::nullopt);

        const auto first = db.start_new_session();
        QVERIFY(first > 0);
        QCOMPARE(db.get_active_session_id(), first);
        QCOMPARE(db.get_active_or_latest_session_id(), first);

        db.end_session(first, SessionTotals{.duration_seconds = 90, .total_coins = 5});
        QCOMPARE(db.get_active_session_id(), std::nullopt);
        QCOMPARE(db.get_active_or_latest_session_id(), first);

        // A closed session takes bookings and closes again; its time adds up, its totals follow
        // the latest close.
        db.add_coin(first, 40, u"Kaan"_s, true);
        db.add_drop(first, u"Opal"_s,
                    DropBooking{.quantity = 2, .party_member = u"Kaan"_s, .estimated_value = 7});
        // The stats add up the booked rows: the close above reported 5 coins, but the only coin
        // booking is 40, so 40 is the answer.
        QCOMPARE(db.get_session_stats(first).value(u"coins"_s).toLongLong(), 40);
        db.end_session(first, SessionTotals{.duration_seconds = 30,
                                            .total_coins = 45,
                                            .total_drops = 2,
                                            .my_drops = 2,
                                            .party_drops = 0,
                                            .total_value = 14});
        // A negative duration adds nothing instead of taking time away: 90 + 30 + 0 gives the 120
        // checked below. The coins are not summed, so 5, 45 and 45 leave 45.
        db.end_session(first, SessionTotals{.duration_seconds = -20, .total_coins = 45}); // clock set back
        QCOMPARE(
            stored(db.db_path(), u"SELECT duration_seconds FROM farm_sessions WHERE id = %1"_s.arg(first)),
            120);
        QCOMPARE(stored(db.db_path(), u"SELECT total_coins FROM farm_sessions WHERE id = %1"_s.arg(first)),
                 45);

        // The newest open session wins over an older open one.
        const auto second = db.start_new_session();
        const auto third = db.start_new_session();
        QVERIFY(second > first && third > second);
        QCOMPARE(db.get_active_session_id(), third);
        // Closing the newest session makes the older open one active again. An open session also
        // goes before a newer closed one, so the next two checks both expect second.
        db.end_session(third, {});
        QCOMPARE(db.get_active_session_id(), second);
        QCOMPARE(db.get_active_or_latest_session_id(), second);
        db.end_session(second, {});
        // With both closed, the session started last is the latest, although second was the last
        // to be closed.
        QCOMPARE(db.get_active_or_latest_session_id(), third);
    }

    void unknown_session_and_bad_bookings_fail_data() {
        QTest::addColumn<int>("what");
        QTest::newRow("coin into an unknown session") << 0;
        QTest::newRow("drop into an unknown session") << 1;
        QTest::newRow("closing an unknown session") << 2;
        QTest::newRow("coin amount 0") << 3;
        QTest::newRow("negative coin amount") << 4;
        QTest::newRow("drop quantity 0") << 5;
        QTest::newRow("blank item name") << 6;
    }
    void unknown_session_and_bad_bookings_fail() {
        QFETCH(int, what);
        Store store;
        DatabaseManager& db = store.open();
        const auto id = db.start_new_session();
        // The store is new and holds one session, so this id cannot exist.
        const auto missing = id + 99;
        const DropBooking one{.party_member = u"Kaan"_s, .estimated_value = 5};
        bool thrown = false;
        try {
            // The numbers are those of the data table. Cases 0 to 2 fail because of the session
            // id, cases 3 to 6 use the valid session with a bad amount, quantity or name.
            switch (what) {
            case 0:
                db.add_coin(missing, 10, u"Kaan"_s, true);
                break;
            case 1:
                db.add_drop(missing, u"Opal"_s, one);
                break;
            case 2:
                db.end_session(missing, {});
                break;
            case 3:
                db.add_coin(id, 0, u"Kaan"_s, true);
                break;
            case 4:
                db.add_coin(id, -5, u"Kaan"_s, true);
                break;
            case 5:
                db.add_drop(id, u"Opal"_s, DropBooking{.quantity = 0, .party_member = u"Kaan"_s});
                break;
            case 6:
                db.add_drop(id, u"   "_s, one);
                break;
            }
        } catch (const DatabaseError& e) {
            thrown = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(thrown);
        // A refused call must leave no trace: no row in either table, and the one real session is
        // still open.
        QCOMPARE(stored(db.db_path(), u"SELECT COUNT(*) FROM farm_drops"_s), 0);
        QCOMPARE(stored(db.db_path(), u"SELECT COUNT(*) FROM farm_coins"_s), 0);
        QCOMPARE(db.get_active_session_id(), id);
    }

    void stats_and_members() {
        Store store;
        StepClock clock;
        DatabaseManager& db = store.open();
        const auto id = book_sample(db, clock);
        const QVariantMap stats = db.get_session_stats(id);
        // Trash is left out of these sums. Kaan's two stones at 500 make 1000; Ali's Relic at 1000
        // and stone at 600 make 1600. The coins are the user's 100 alone, without the 30 and 7 of
        // the others.
        QCOMPARE(stats, (QVariantMap{{u"coins"_s, qint64(100)},
                                     {u"my_drops"_s, qint64(2)},
                                     {u"party_drops"_s, qint64(2)},
                                     {u"my_val"_s, qint64(1000)},
                                     {u"party_val"_s, qint64(1600)}}));
        // The user's name in another letter case is the user, not a member; coin-only members count.
        QCOMPARE(db.get_session_party_members(id, u"Kaan"_s), (QStringList{u"Ali"_s, u"Veli"_s, u"Zed"_s}));
        // Seen as Ali, the row booked as "kaan" without the user flag is a member of its own,
        // while the rows flagged as the user's stay out under whatever name they carry.
        QCOMPARE(db.get_session_party_members(id, u"Ali"_s), (QStringList{u"Veli"_s, u"kaan"_s, u"Zed"_s}));

        // An empty session reads as zeros and no members.
        const auto empty = db.start_new_session();
        QCOMPARE(db.get_session_stats(empty).value(u"coins"_s).toLongLong(), 0);
        QVERIFY(db.get_session_party_members(empty, u"Kaan"_s).isEmpty());
        QVERIFY(db.get_session_drops_consolidated(empty).isEmpty());
    }

    void consolidated_filters_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<OptFlag>("flag");
        QTest::addColumn<QString>("expected");
        const OptFlag all;
        QTest::newRow("all counted") << u"ALL"_s << OptFlag(0) << u"Monster Stone:3:c|Relic:1:c"_s;
        // An item with both counted and trash drops gives two rows, as Relic does here. Within
        // each kind the higher total value comes first: 1600 before 1000, then 1000 before 40.
        QTest::newRow("all drops, counted before trash")
            << u"ALL"_s << all << u"Monster Stone:3:c|Relic:1:c|Relic:1:t|Opal:4:t"_s;
        QTest::newRow("all trash only") << u"ALL"_s << OptFlag(1) << u"Relic:1:t|Opal:4:t"_s;
        QTest::newRow("me counted") << u"ME"_s << OptFlag(0) << u"Monster Stone:2:c"_s;
        QTest::newRow("me with trash, my name in lower case included")
            << u"ME"_s << all << u"Monster Stone:2:c|Relic:1:t|Opal:1:t"_s;
        // Ali's single stone is worth 600 here, so Relic at 1000 moves ahead of it, unlike in the
        // rows for everyone.
        QTest::newRow("party counted, by value")
            << u"PARTY"_s << OptFlag(0) << u"Relic:1:c|Monster Stone:1:c"_s;
        QTest::newRow("party with trash") << u"PARTY"_s << all << u"Relic:1:c|Monster Stone:1:c|Opal:3:t"_s;
        QTest::newRow("one member") << u"Ali"_s << all << u"Relic:1:c|Monster Stone:1:c"_s;
        QTest::newRow("member with trash only, counted asked") << u"Veli"_s << OptFlag(0) << QString();
        QTest::newRow("member with trash only") << u"Veli"_s << all << u"Opal:3:t"_s;
        QTest::newRow("my own name as member")
            << u"Kaan"_s << all << u"Monster Stone:2:c|Relic:1:t|Opal:1:t"_s;
        // The user's name matches in any of the letter cases tried here, but another member's must
        // match exactly, as the next row shows with "ali".
        QTest::newRow("my own name in capitals") << u"KAAN"_s << OptFlag(0) << u"Monster Stone:2:c"_s;
        QTest::newRow("member names are exact") << u"ali"_s << all << QString();
        QTest::newRow("member with coins only") << u"Zed"_s << all << QString();
        QTest::newRow("unknown member") << u"Nobody"_s << all << QString();
    }
    void consolidated_filters() {
        QFETCH(QString, mode);
        QFETCH(OptFlag, flag);
        QFETCH(QString, expected);
        Store store;
        StepClock clock;
        DatabaseManager& db = store.open();
        const auto id = book_sample(db, clock);
        const auto rows = db.get_session_drops_consolidated(id, DropQuery{mode, flag, u"Kaan"_s});
        QCOMPARE(signature(rows), expected);
    }

    void consolidated_row_fields() {
        Store store;
        StepClock clock;
        DatabaseManager& db = store.open();
        const auto id = book_sample(db, clock);
        const auto rows = db.get_session_drops_consolidated(id, DropQuery{u"ALL"_s, std::nullopt, u"Kaan"_s});
        QCOMPARE(rows.size(), 4);
        // Price of the latest drop, total over every drop at its own price, the user first.
        const auto& stone = rows.at(0);
        // The unit price is that of the drop at 14:04, yet the total keeps each drop's own price:
        // 2 x 500 + 1 x 600 = 1600, not 3 x 600.
        QCOMPARE(stone.to_list(), (QVariantList{u"Monster Stone"_s, qint64(3), u"Kaan x2, Ali x1"_s,
                                                qint64(600), qint64(1600), u"14:04:00"_s, false}));
        const auto& opal = rows.at(3);
        // The lower case booking is shown under the user's name and put first, even though Veli
        // has the larger quantity.
        QCOMPARE(opal.breakdown, u"Kaan x1, Veli x3"_s);
        QCOMPARE(opal.total_value, 40);
        QCOMPARE(opal.last_seen, u"14:07:00"_s);
        QVERIFY(opal.is_trash);

        // Without the user's name the rows keep the names as booked.
        const auto plain = db.get_session_drops_consolidated(id);
        QCOMPARE(plain.size(), 4);
        QCOMPARE(plain.at(3).breakdown, u"Veli x3, kaan x1"_s);
        QCOMPARE(plain.at(0).breakdown, u"Kaan x2, Ali x1"_s);
    }

    void party_matrix() {
        Store store;
        StepClock clock;
        DatabaseManager& db = store.open();
        const auto id = book_sample(db, clock);
        // The list is untidy on purpose of the checks below: blanks around Mehmet are trimmed,
        // "KAAN" merges into the user, the empty name is dropped and the second Ali adds nothing.
        const QStringList registered{u"Ali"_s, u" Mehmet "_s, u"KAAN"_s, QString(), u"Ali"_s};

        const QVariantMap counted = db.get_party_matrix_data(id, MatrixQuery{registered, u"Kaan"_s, 0});
        // Registered members follow the user, then come those known only from bookings. Veli has
        // only trash and Zed only coins, and both are listed although the query asks for counted
        // drops.
        QCOMPARE(counted.value(u"members"_s).toList(),
                 (QVariantList{QVariantList{u"Kaan"_s, true}, QVariantList{u"Ali"_s, false},
                               QVariantList{u"Mehmet"_s, false}, QVariantList{u"Veli"_s, false},
                               QVariantList{u"Zed"_s, false}}));
        const QVariantMap totals = counted.value(u"member_totals"_s).toMap();
        QCOMPARE(totals.size(), 5);
        QCOMPARE(totals.value(u"Kaan"_s).toMap(),
                 (QVariantMap{{u"count"_s, qint64(2)}, {u"val"_s, qint64(1000)}}));
        QCOMPARE(totals.value(u"Ali"_s).toMap(),
                 (QVariantMap{{u"count"_s, qint64(2)}, {u"val"_s, qint64(1600)}}));
        QCOMPARE(totals.value(u"Mehmet"_s).toMap(),
                 (QVariantMap{{u"count"_s, qint64(0)}, {u"val"_s, qint64(0)}}));
        const QVariantMap lists = counted.value(u"member_item_lists"_s).toMap();
        QCOMPARE(lists.size(), 5);
        QCOMPARE(lists.value(u"Ali"_s).toList(),
                 (QVariantList{QVariantMap{{u"item"_s, u"Relic"_s}, {u"count"_s, qint64(1)}},
                               QVariantMap{{u"item"_s, u"Monster Stone"_s}, {u"count"_s, qint64(1)}}}));
        // The key is there with an empty list, as the size of 5 above shows, so a reader of the
        // map finds an entry for each member.
        QVERIFY(lists.value(u"Veli"_s).toList().isEmpty());

        const QVariantMap everything = db.get_party_matrix_data(id, MatrixQuery{{}, u"Kaan"_s, std::nullopt});
        QCOMPARE(everything.value(u"members"_s).toList().size(), 4);
        const QVariantMap all_totals = everything.value(u"member_totals"_s).toMap();
        // With trash included the user has 2 stones, 1 Opal from the "kaan" row and 1 Relic: count
        // 4, value 1000 + 10 + 1000 = 2010.
        QCOMPARE(all_totals.value(u"Kaan"_s).toMap(),
                 (QVariantMap{{u"count"_s, qint64(4)}, {u"val"_s, qint64(2010)}}));
        QCOMPARE(all_totals.value(u"Veli"_s).toMap(),
                 (QVariantMap{{u"count"_s, qint64(3)}, {u"val"_s, qint64(30)}}));
        QVariantList mine;
        for (const QVariant& e : everything.value(u"member_item_lists"_s).toMap().value(u"Kaan"_s).toList())
            mine.append(e.toMap().value(u"item"_s));
        // The items stand in the order they were booked, 14:02, 14:07 and 14:09; sorted by value,
        // Relic would come before Opal.
        QCOMPARE(mine, (QVariantList{u"Monster Stone"_s, u"Opal"_s, u"Relic"_s}));

        // No session rows: the user alone, at zero.
        const auto empty = db.start_new_session();
        const QVariantMap alone = db.get_party_matrix_data(empty, MatrixQuery{{}, u"Kaan"_s, 0});
        QCOMPARE(alone.value(u"members"_s).toList(), (QVariantList{QVariantList{u"Kaan"_s, true}}));
    }

    void coins_share_and_summaries() {
        Store store;
        StepClock clock;
        DatabaseManager& db = store.open();
        const auto id = book_sample(db, clock);

        QCOMPARE(db.get_session_member_coins(id),
                 (QVariantMap{{u"Kaan"_s, qint64(100)}, {u"Ali"_s, qint64(30)}, {u"Zed"_s, qint64(7)}}));
        // After a nick change the user's coins booked under the old name stay the user's.
        db.add_coin(id, 11, u"KaanYeni"_s, true);
        // Given the current name, the query gathers all coins flagged as the user's under it: 100
        // + 11 = 111. The stored rows are not renamed, which the call without a name shows next.
        QCOMPARE(db.get_session_member_coins(id, u"KaanYeni"_s),
                 (QVariantMap{{u"KaanYeni"_s, qint64(111)}, {u"Ali"_s, qint64(30)}, {u"Zed"_s, qint64(7)}}));
        QCOMPARE(db.get_session_member_coins(id).value(u"Kaan"_s).toLongLong(), 100); // booked as it was

        // Counted drops of everyone, one row per item, at the latest price.
        QCOMPARE(db.get_share_items_summary(id),
                 (QVariantList{QVariantMap{{u"item_name"_s, u"Monster Stone"_s},
                                           {u"quantity"_s, qint64(3)},
                                           {u"unit_price"_s, qint64(600)}},
                               QVariantMap{{u"item_name"_s, u"Relic"_s},
                                           {u"quantity"_s, qint64(1)},
                                           {u"unit_price"_s, qint64(1000)}}}));

        // The user and every registered member, no one else.
        const QVariantList trash =
            db.get_party_trash_summary(id, {u"Ali"_s, u"Mehmet"_s, u"kaan"_s}, u"Kaan"_s);
        // "kaan" in the list is the user and gets no second row, which leaves Kaan, Ali and
        // Mehmet. Veli has three trash items but is not registered, so he is missing.
        QCOMPARE(trash.size(), 3);
        QCOMPARE(trash.at(0).toMap(), (QVariantMap{{u"name"_s, u"Kaan"_s},
                                                   {u"is_me"_s, true},
                                                   {u"trash_count"_s, qint64(2)},
                                                   {u"trash_value"_s, qint64(1010)}}));
        QCOMPARE(trash.at(1).toMap(), (QVariantMap{{u"name"_s, u"Ali"_s},
                                                   {u"is_me"_s, false},
                                                   {u"trash_count"_s, qint64(0)},
                                                   {u"trash_value"_s, qint64(0)}}));
        QCOMPARE(row_of(trash, u"Mehmet"_s).value(u"trash_count"_s).toLongLong(), 0);
        QVERIFY(row_of(trash, u"Veli"_s).isEmpty());

        const QVariantList summary = db.get_party_summary(id, u"Kaan"_s);
        QCOMPARE(summary.size(), 4);
        // Unlike the stats, this summary includes trash, hence 4 items worth 2010 instead of 2
        // worth 1000.
        QCOMPARE(summary.at(0).toMap(),
                 (QVariantMap{{u"name"_s, u"Kaan"_s},
                              {u"is_me"_s, true},
                              {u"count"_s, qint64(4)},
                              {u"total_val"_s, qint64(2010)},
                              {u"items_detail"_s, u"2x Monster Stone, 1x Opal, 1x Relic"_s}}));
        QCOMPARE(row_of(summary, u"Ali"_s).value(u"items_detail"_s).toString(),
                 u"1x Relic, 1x Monster Stone"_s);
        QCOMPARE(row_of(summary, u"Veli"_s).value(u"total_val"_s).toLongLong(), 30);
        QCOMPARE(row_of(summary, u"Zed"_s).value(u"items_detail"_s).toString(), QString());

        const auto drops = db.get_session_drops(id);
        QCOMPARE(drops.size(), 6);
        QCOMPARE(drops.at(0).to_list(), (QVariantList{u"Monster Stone"_s, qint64(2), u"Kaan"_s, qint64(500),
                                                      false, u"2024-05-01 14:02:00"_s}));
        QCOMPARE(drops.at(3).item_name, u"Opal"_s);
        // The user's three are the stones, the Opal under the lower case name and the trash Relic.
        QCOMPARE(db.get_session_drops(id, DropQuery{u"ME"_s, std::nullopt, u"Kaan"_s}).size(), 3);
    }

    void hostile_names_are_stored_as_text_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("apostrophe") << u"O'Brien"_s;
        QTest::newRow("statement break") << u"Robert'); DROP TABLE farm_drops;--"_s;
        QTest::newRow("double quote") << u"\"; DELETE FROM farm_sessions; --"_s;
        QTest::newRow("wildcards") << u"%_*?[a]"_s;
        QTest::newRow("turkish and emoji") << u"Ağaç Şövalyesi 🐉"_s;
        QTest::newRow("line break") << u"iki\nsatır"_s;
    }
    void hostile_names_are_stored_as_text() {
        QFETCH(QString, name);
        Store store;
        DatabaseManager& db = store.open();
        const auto id = db.start_new_session();
        db.add_coin(id, 5, name, false);
        // The same text serves as item name and member name, and below also as the member filter,
        // so it has to survive both storing and comparing without being read as SQL or as a
        // pattern.
        db.add_drop(id, name,
                    DropBooking{.quantity = 2, .party_member = name, .is_me = false, .estimated_value = 3});

        QCOMPARE(db.get_session_party_members(id, u"Kaan"_s), QStringList{name});
        QCOMPARE(db.get_session_member_coins(id), (QVariantMap{{name, qint64(5)}}));
        const auto rows = db.get_session_drops_consolidated(id, DropQuery{name, std::nullopt, u"Kaan"_s});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).item_name, name);
        QCOMPARE(rows.at(0).breakdown, name + u" x2"_s);
        // Every table is still there and still works.
        QCOMPARE(db.get_active_session_id(), id);
        QCOMPARE(db.get_session_drops(id).size(), 1);
        QVERIFY(db.start_new_session() > id);
    }

    void store_file_place_and_reopen() {
        Store store;
        {
            // A relative path lies in the data folder, never in the working folder.
            DatabaseManager& db = store.open(u"lootwatch.db"_s);
            QCOMPARE(db.db_path(), store.dir.filePath(u"lootwatch.db"_s));
            const auto id = db.start_new_session();
            // The blanks around the name are not kept: after reopening, the drop reads as "Opal".
            db.add_drop(id, u"  Opal  "_s, DropBooking{.party_member = u"Kaan"_s, .estimated_value = 9});
            db.end_session(id, SessionTotals{.duration_seconds = 10});
        }
        // Store::open builds the new manager before it releases the old one, so without this reset
        // two managers would have the file open at once.
        store.db.reset();
        {
            // An empty path leads to the same file as the relative name did, so the closed session
            // from before is found again.
            DatabaseManager& db = store.open(QString());
            QCOMPARE(db.db_path(), store.dir.filePath(u"lootwatch.db"_s));
            const auto id = db.get_active_or_latest_session_id();
            QVERIFY(id);
            QCOMPARE(db.get_active_session_id(), std::nullopt);
            QCOMPARE(db.get_session_drops(*id).at(0).item_name, u"Opal"_s);
        }
        store.db.reset();
        const QString nested = store.dir.filePath(u"alt/klasor/farm.db"_s);
        // An absolute path is used as it is, and the folders alt and klasor, which do not exist
        // yet, are created on the way.
        QCOMPARE(store.open(nested).db_path(), nested);
        QVERIFY(QFile::exists(nested));
    }

    void unusable_files_fail_at_opening_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("as_folder_parent");
        QTest::newRow("not a database") << QByteArray("bu bir veritabanı değil\n").repeated(50) << false;
        QTest::newRow("folder cannot be made") << QByteArray("x") << true;
    }
    void unusable_files_fail_at_opening() {
        QFETCH(QByteArray, content);
        QFETCH(bool, as_folder_parent);
        Store store;
        const QString file = store.dir.filePath(u"dosya.db"_s);
        {
            // The file object closes at the end of this block, so the content is on disk before
            // the manager tries to open it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // In the second case the path runs through dosya.db as if it were a folder. It is a plain
        // file, so no folder can be created beneath it.
        const QString target = as_folder_parent ? file + u"/ic/farm.db"_s : file;
        bool thrown = false;
        try {
            store.open(target);
        } catch (const DatabaseError& e) {
            thrown = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(thrown);
        // The foreign file is left as it was.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }

    void huge_amounts_saturate() {
        Store store;
        DatabaseManager& db = store.open();
        const auto id = db.start_new_session();
        const qint64 big = std::numeric_limits<qint64>::max() / 2;
        // Four times half the maximum is about twice what a qint64 holds; plain 64-bit arithmetic
        // would wrap round to -4, but the value is expected to stop at the maximum.
        db.add_drop(id, u"Platinum Bar"_s,
                    DropBooking{.quantity = 4, .party_member = u"Kaan"_s, .estimated_value = big});
        db.add_coin(id, big, u"Kaan"_s, true);
        db.add_coin(id, big, u"Kaan"_s, true);
        // Two of these amounts still fit, at one below the maximum. The third takes the sum over
        // the limit.
        db.add_coin(id, big, u"Kaan"_s, true);
        const QVariantMap stats = db.get_session_stats(id);
        QCOMPARE(stats.value(u"my_val"_s).toLongLong(), std::numeric_limits<qint64>::max());
        QCOMPARE(stats.value(u"coins"_s).toLongLong(), std::numeric_limits<qint64>::max());
        QCOMPARE(db.get_session_drops_consolidated(id).at(0).total_value, std::numeric_limits<qint64>::max());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(DatabaseTest)
#include "test_database.moc"
