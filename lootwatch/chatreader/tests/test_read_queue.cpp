// The queue that spreads a frame's readings over the reading threads: the widest first, readings
// that follow from one made as soon as it is, one reading at a time by the shared second model,
// and an error kept for the caller once every other reading is made. Run under the thread checker
// as well.
#include "chatreader/read_queue.h"

#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace chatreader;

namespace {

struct Worker {
    int id = 0;
};

// Some work that takes a while without sleeping, so that readers overlap.
int busy(int rounds) {
    volatile int sum = 0;
    for (int i = 0; i < rounds; ++i)
        sum = sum + i % 7;
    return sum;
}

// Every worker works the queue on a thread of its own, the first on the calling thread.
void work_on(std::vector<std::unique_ptr<Worker>>& workers, ReadQueue<Worker>& queue) {
    on_workers(workers, workers.size(), [&](Worker& w, size_t) { queue.work(w); });
}

std::vector<std::unique_ptr<Worker>> workers(int count) {
    std::vector<std::unique_ptr<Worker>> out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::make_unique<Worker>(Worker{i}));
    return out;
}

} // namespace

class ReadQueueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One reader takes the widest reading first; the second model's reading is taken as soon as
    // it is queued and the model is free, before wider readings of the first model.
    void widest_first_and_the_second_model_as_soon_as_it_is_free() {
        ReadQueue<Worker> queue;
        std::vector<int> order;
        for (int width : {30, 90, 10, 50})
            queue.push(width, false, [&order, width](Worker&) { order.push_back(width); });
        queue.push(5, true, [&order](Worker&) { order.push_back(-5); });
        Worker one;
        queue.work(one);
        queue.rethrow();
        QCOMPARE(order, (std::vector<int>{-5, 90, 50, 30, 10}));
    }

    // Readings queued by a reading (an amount read again once its line is read) are all made
    // before work ends, on any reader; the second model never reads for two readers at once,
    // while the first model's readings go on beside it.
    void follow_up_readings_are_made_and_the_second_model_reads_one_at_a_time() {
        auto readers = workers(4);
        ReadQueue<Worker> queue;
        std::atomic<int> made{0}, in_second{0}, most_in_second{0};
        std::atomic<int> lines{0};
        for (int line = 0; line < 24; ++line)
            queue.push(100 + line, false, [&, line](Worker&) {
                busy(2000);
                ++lines;
                // Every line queues an amount read again; every third a reading of the second model.
                queue.push(10, false, [&](Worker&) {
                    busy(5000);
                    ++made;
                });
                if (line % 3 == 0)
                    queue.push(10, true, [&](Worker&) {
                        const int now = ++in_second;
                        int most = most_in_second;
                        while (now > most && !most_in_second.compare_exchange_weak(most, now)) {
                        }
                        busy(200000);
                        --in_second;
                        ++made;
                    });
            });
        work_on(readers, queue);
        queue.rethrow();
        QCOMPARE(lines.load(), 24);
        QCOMPARE(made.load(), 24 + 8);
        QCOMPARE(most_in_second.load(), 1);
        QVERIFY(queue.idle_ms() >= 0.0);
    }

    // A reading queued by a reader that is still busy is taken at once by one that waits, not
    // left until the busy one is done: from a reading of the first model and from one of the
    // shared second model, whose own next reading waits for it and is made after.
    void a_reading_queued_by_a_busy_reader_is_taken_by_a_waiting_one_data() {
        QTest::addColumn<bool>("from_second");
        QTest::newRow("queued by the first model's reading") << false;
        QTest::newRow("queued by the second model's reading") << true;
    }
    void a_reading_queued_by_a_busy_reader_is_taken_by_a_waiting_one() {
        QFETCH(bool, from_second);
        auto readers = workers(3);
        ReadQueue<Worker> queue;
        std::atomic<bool> taken{false}, second_after{false};
        bool taken_while_busy = false;
        queue.push(100, from_second, [&](Worker&) {
            if (from_second) queue.push(50, true, [&](Worker&) { second_after = taken.load(); });
            queue.push(10, false, [&](Worker&) { taken = true; });
            QDeadlineTimer deadline(5000);
            while (!taken && !deadline.hasExpired())
                std::this_thread::yield();
            taken_while_busy = taken;
        });
        work_on(readers, queue);
        queue.rethrow();
        QVERIFY(taken_while_busy);
        QCOMPARE(second_after.load(), from_second);
    }

    // A reading that fails does not stop the others: its error is thrown to the caller once all
    // are made, and a queue whose readings all succeed throws nothing.
    void an_error_is_thrown_once_every_other_reading_is_made() {
        auto readers = workers(3);
        ReadQueue<Worker> queue;
        std::atomic<int> made{0};
        for (int i = 0; i < 12; ++i)
            queue.push(i, i % 4 == 0, [&, i](Worker&) {
                if (i == 5) throw std::runtime_error("okunamadı");
                busy(2000);
                ++made;
            });
        work_on(readers, queue);
        QCOMPARE(made.load(), 11);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, queue.rethrow());

        ReadQueue<Worker> fine;
        fine.push(1, false, [](Worker&) {});
        work_on(readers, fine);
        fine.rethrow();
    }
};

QTEST_MAIN(ReadQueueTest)
#include "test_read_queue.moc"
