// The live payload read from many request threads while the GUI thread books events: every
// payload is whole and consistent, and nothing races (this test also runs under ThreadSanitizer).
#include "fixture.h"

#include "core/json.h"
#include "harvestdesk/farm_session.h"
#include "testkit.h"

#include <QTimer>

#include <QtTest>
#include <opencv2/core/utility.hpp>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Reads live payloads from several threads while the test's main thread books events, first
// straight from a window's session, then over HTTP from a session that has no window. Readers loop
// until an atomic flag is set and put what they find wrong in a list guarded by a mutex. The main
// thread waits until enough reads have overlapped the booking, sets the flag, joins the readers
// and only then looks at the list. After that nothing is booked any more, so the final payload can
// be compared exactly with the figures. The key list below is compared in order, so a moved key
// fails as a missing one does.
const QStringList kKeys{u"session_id"_s,   u"is_active"_s,     u"timer_str"_s,   u"total_coins"_s,
                        u"total_drops"_s,  u"my_drops"_s,      u"party_drops"_s, u"total_value"_s,
                        u"last_drop"_s,    u"party_members"_s, u"drops"_s,       u"party_summary"_s,
                        u"party_matrix"_s, u"member_coins"_s,  u"share_data"_s};

} // namespace

class PayloadThreadsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The scan worker's image work stays on its own thread: OpenCV's thread pool is not
        // instrumented for ThreadSanitizer, and this test is about the window's data.
        cv::setNumThreads(0);
    }

    void payloads_stay_consistent_while_events_are_booked() {
        farmtest::Farm farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region()}});
        harvestdesk::MainWindow& w = farm.open();
        // The window's timed refresh is switched off, so the loop below decides when the share
        // pool and the clock are worked out again.
        w.ui_throttle_timer()->stop();
        w.start_session();

        // The flag ends the reader loops; the count lets the main thread wait until enough
        // payloads have really been read.
        std::atomic<bool> done{false};
        std::atomic<int> payloads{0};
        std::mutex fail_lock;
        QStringList failures;
        // Called from the reader threads, so the list needs the lock. A check macro there would
        // return only from the lambda, so reasons are collected and checked on the main thread.
        // Ten are kept, as one fault can repeat on every read.
        const auto fail = [&](const QString& why) {
            std::lock_guard l(fail_lock);
            if (failures.size() < 10) failures << why;
        };
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                // Kept by each reader for itself: the total must not fall between two reads of the
                // same thread, while nothing is said about the order of reads in different
                // threads.
                qint64 last_total = 0;
                while (!done.load()) {
                    const core::OrderedMap p = w.session().get_live_data_payload().value<core::OrderedMap>();
                    ++payloads;
                    // With other keys the figures cannot be judged, so the read is reported with
                    // its error text and skipped; last_total keeps its value for the next read.
                    if (p.keys() != kKeys) {
                        fail(u"keys: "_s + p.keys().join(u","_s) + u" "_s + p.value(u"error"_s).toString());
                        continue;
                    }
                    qint64 listed = 0;
                    for (const QVariant& d : p.value(u"drops"_s).toList())
                        listed += d.value<core::OrderedMap>().value(u"qty"_s).toLongLong();
                    const qint64 total = p.value(u"total_drops"_s).toLongLong();
                    const qint64 counted =
                        p.value(u"my_drops"_s).toLongLong() + p.value(u"party_drops"_s).toLongLong();
                    // The store is written before the figures are published: the list is never behind.
                    if (total != listed || listed < counted)
                        fail(u"drops %1 listed %2 counted %3"_s.arg(total).arg(listed).arg(counted));
                    if (total < last_total) fail(u"went back from %1 to %2"_s.arg(last_total).arg(total));
                    last_total = total;
                    // The player counts as a head too, so the least is 1. A missing share map or
                    // key reads as 0 and fails here as well.
                    const core::OrderedMap share = p.value(u"share_data"_s).value<core::OrderedMap>();
                    if (share.value(u"members_count"_s).toLongLong() < 1) fail(u"no head count"_s);
                }
            });
        }

        const QStringList members{u"Ali"_s, u"Veli"_s, u"Ayşe"_s};
        // The four kinds of event take turns while names and quantities go round in threes, so the
        // pairs keep changing: Opal comes with 1, 2 and 3 pieces at i = 0, 4 and 8. Of the trash,
        // i = 2 and 10 are the player's, 6 and 14 a member's.
        for (int i = 0; i < 300; ++i) {
            switch (i % 4) {
            case 0:
                w.handle_event(farmtest::drop(u"Opal"_s, 1 + i % 3));
                break;
            case 1:
                w.handle_event(farmtest::drop(u"Crystal"_s, 2, false, members[i % 3]));
                break;
            case 2:
                w.handle_event(farmtest::drop(u"Rag"_s, 1, i % 8 == 2, members[i % 3], false));
                break;
            default:
                w.handle_event(farmtest::coin(100 + i));
                break;
            }
            // At i = 0, 50, 100 and so on up to 250 an item price, the share pool and the clock
            // change too, so the readers also meet changes that no chat event brings.
            if (i % 50 == 0) {
                w.session().set_share_override(harvestdesk::ShareField::item_price, u"Opal"_s, i);
                w.recalculate_share_pool();
                w.update_timer_tick();
            }
        }
        QTRY_VERIFY(payloads.load() > 200);
        done = true;
        // Joining first means no reader can still write to the list, so it can be read below
        // without the lock.
        for (auto& t : readers)
            t.join();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n"_s)));

        const core::OrderedMap last = w.session().get_live_data_payload().value<core::OrderedMap>();
        // The payload's own-drop figure holds loot and trash together, while the session counts
        // them apart.
        QCOMPARE(last.value(u"my_drops"_s).toLongLong(),
                 w.session().counters().my_drops_count + w.session().counters().trash_my_count);
        QCOMPARE(last.value(u"total_coins"_s).toLongLong(), w.session().counters().total_coins);
        QCOMPARE(last.value(u"party_members"_s).toStringList(), w.session().party_members());
        w.stop_session();
    }

    // The live server's own request threads ask a session that no window holds while it books:
    // every answer is the whole feed, never behind what an earlier one showed, and the last one
    // shows every figure booked.
    void the_live_server_serves_a_session_without_a_window_while_it_books() {
        farmtest::Farm farm;
        // The server's callback holds its own copy of this shared pointer, so the session lives
        // for as long as a request can ask for it.
        auto session = std::make_shared<harvestdesk::FarmSession>(farm.raw_store(), u"Kaan"_s, QVariantMap{});
        // Every name is accepted as a member, which is why Ali is in the party list at the end.
        session->set_member_check([](const QString&) { return true; });
        farcast::LiveFarcast server([session] { return session->get_live_data_payload(); }, u"127.0.0.1"_s,
                                    testkit::free_port_range(50));
        const int port = server.start();
        const QByteArray request = testkit::get_request("/api/live?k=" + server.access_token().toLatin1());
        // One full HTTP exchange for each call. An answer other than 200 becomes an empty map,
        // whose session id reads as 0, so the clients report it as no running session.
        const auto feed = [&] {
            const testkit::Answer a = testkit::parse_answer(testkit::raw_exchange(port, request));
            return a.status() == 200 ? core::parse_json(a.body).toMap() : QVariantMap();
        };
        // The time is handed in rather than taken from a clock: start at 1000, ticks from 1000 to
        // 1160, stop at 1200.
        QVERIFY(session->start(1000.0) == false);

        std::atomic<bool> done{false};
        std::atomic<int> answers{0};
        std::mutex fail_lock;
        QStringList failures;
        std::vector<std::thread> clients;
        for (int t = 0; t < 3; ++t) {
            clients.emplace_back([&] {
                qint64 last_coins = 0;
                while (!done.load()) {
                    const QVariantMap p = feed();
                    ++answers;
                    const qint64 coins = p.value(u"total_coins"_s).toLongLong();
                    QString why;
                    if (p.value(u"session_id"_s).toLongLong() != 1 || !p.value(u"is_active"_s).toBool())
                        why = u"no running session: "_s + QString::fromUtf8(core::write_json(p));
                    else if (coins < last_coins)
                        why = u"coins went back from %1 to %2"_s.arg(last_coins).arg(coins);
                    if (!why.isEmpty()) {
                        std::lock_guard l(fail_lock);
                        if (failures.size() < 10) failures << why;
                    }
                    last_coins = coins;
                }
            });
        }
        // Odd steps book 10 coins and even ones a single Opal for Ali: 100 of each, so 1000 coins
        // and 100 party drops at the end. Ticks fall at i = 0, 40, 80, 120 and 160.
        for (int i = 0; i < 200; ++i) {
            session->handle_event(i % 2 ? farmtest::coin(10) : farmtest::drop(u"Opal"_s, 1, false, u"Ali"_s));
            if (i % 40 == 0) session->tick(1000.0 + i);
        }
        QTRY_VERIFY(answers.load() > 30);
        done = true;
        for (auto& t : clients)
            t.join();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n"_s)));

        const QVariantMap last = feed();
        QCOMPARE(last.value(u"total_coins"_s).toLongLong(), 1000);
        QCOMPARE(last.value(u"party_drops"_s).toLongLong(), 100);
        QCOMPARE(last.value(u"party_members"_s).toStringList(), QStringList{u"Ali"_s});
        QCOMPARE(session->stop(1200.0), std::nullopt);
        // The stop at 1200 does not move the clock: the last tick was at 1160, 160 seconds after
        // the start, which gives 00:02:40 and not 00:03:20.
        const QVariantMap stopped = feed();
        QVERIFY(!stopped.value(u"is_active"_s).toBool());
        QCOMPARE(stopped.value(u"timer_str"_s).toString(), u"00:02:40"_s); // the last tick's clock
        server.stop();
    }
};

QTEST_MAIN(PayloadThreadsTest)
#include "test_payload_threads.moc"
