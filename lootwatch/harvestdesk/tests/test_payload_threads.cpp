// The live payload read from many request threads while the GUI thread books events: every
// payload is whole and consistent, and nothing races (this test also runs under ThreadSanitizer).
#include "fixture.h"

#include "core/json.h"

#include <QTimer>

#include <QtTest>
#include <opencv2/core/utility.hpp>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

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
        w.ui_throttle_timer()->stop();
        w.start_session();

        std::atomic<bool> done{false};
        std::atomic<int> payloads{0};
        std::mutex fail_lock;
        QStringList failures;
        const auto fail = [&](const QString& why) {
            std::lock_guard l(fail_lock);
            if (failures.size() < 10) failures << why;
        };
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                qint64 last_total = 0;
                while (!done.load()) {
                    const core::OrderedMap p = w.get_live_data_payload().value<core::OrderedMap>();
                    ++payloads;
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
                    const core::OrderedMap share = p.value(u"share_data"_s).value<core::OrderedMap>();
                    if (share.value(u"members_count"_s).toLongLong() < 1) fail(u"no head count"_s);
                }
            });
        }

        const QStringList members{u"Ali"_s, u"Veli"_s, u"Ayşe"_s};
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
            if (i % 50 == 0) {
                w.session().set_share_override(harvestdesk::ShareField::item_price, u"Opal"_s, i);
                w.recalculate_share_pool();
                w.update_timer_tick();
            }
        }
        QTRY_VERIFY(payloads.load() > 200);
        done = true;
        for (auto& t : readers)
            t.join();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n"_s)));

        const core::OrderedMap last = w.get_live_data_payload().value<core::OrderedMap>();
        QCOMPARE(last.value(u"my_drops"_s).toLongLong(),
                 w.session().counters().my_drops_count + w.session().counters().trash_my_count);
        QCOMPARE(last.value(u"total_coins"_s).toLongLong(), w.session().counters().total_coins);
        QCOMPARE(last.value(u"party_members"_s).toStringList(), w.session().party_members());
        w.stop_session();
    }
};

QTEST_MAIN(PayloadThreadsTest)
#include "test_payload_threads.moc"
