// The scan worker over a scanner whose engine and screen the test controls.
#include "fixture.h"

#include "core/records.h"
#include "harvestdesk/worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <condition_variable>

using namespace Qt::StringLiterals;
using harvestdesk::WorkerThread;

namespace {

// Lets a test hold the engine or the screen inside a call until it opens the gate.
class Gate {
public:
    // Publishes that the call has arrived, then sleeps until open(). The condition variable gives
    // up the lock while waiting, so entered() and open() can still take it. The predicate covers
    // spurious wake-ups and a gate opened before anyone arrived, where the call goes straight
    // through.
    void wait() {
        std::unique_lock l(m_lock);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait(l, [this] { return m_open; });
    }
    bool entered() {
        std::lock_guard l(m_lock);
        return m_entered;
    }
    // The gate latches: nothing sets m_open back to false, so later calls of wait() return at once
    // and the worker is held a single time per test.
    void open() {
        std::lock_guard l(m_lock);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_entered = false;
    bool m_open = false;
};

// Stacks the texts as boxes 30 high, one every 40 pixels: three texts get tops 20, 60 and 100, so
// they stay separate rows in reading order.
QList<chatreader::OcrEngineLine> lines(const QStringList& texts) {
    QList<chatreader::OcrEngineLine> out;
    for (int i = 0; i < texts.size(); ++i)
        out.append({texts[i], 0.99, {QRectF(20, 20 + 40 * i, 300, 30)}});
    return out;
}

// A line of the 600 x 250 region (read enlarged 2.5 times and framed by 16) with its words from
// column `left` to `right` and rows `top` to top + 14 of the region.
chatreader::OcrEngineLine line_at(const QString& text, double top, double left = 6, double right = 300) {
    // Turns region coordinates into those of the enlarged, framed picture that the engine sees.
    // Top 20 becomes 16 + 2.5 * 20 = 66, and columns 6 to 300 become x 31 with width 735. The
    // height 35 is the 14 rows times 2.5.
    const auto at = [](double v) { return 16 + 2.5 * v; };
    return {text, 0.99, {QRectF(at(left), at(top), at(right) - at(left), 35)}};
}

// The chat's lines from `first` on, one every 40 rows of the region.
QList<chatreader::OcrEngineLine> chat_rows(const QStringList& chat, qsizetype first, qsizetype count) {
    // Stops at the end of the chat, so asking for more rows than remain is harmless. Six rows have
    // tops 20 to 220, and the last one ends at 234, still inside the 250 high region.
    QList<chatreader::OcrEngineLine> out;
    for (qsizetype i = 0; i < count && first + i < chat.size(); ++i)
        out.append(line_at(chat.at(first + i), 20 + 40 * double(i)));
    return out;
}

// One line for each kind of event the tests expect: COIN, PARTY_DROP and DROP, in this order. The
// middle one depends on the party member that Rig::make sets.
const QStringList kThree{u"You picked up 12,500 Coins"_s, u"Ahmet has obtained Black Pearl."_s,
                         u"You picked up 3 x Chitin Shield"_s};

// Everything one test needs around a worker. The data directory is global configuration, so the
// constructor points it at a temporary folder and the destructor resets it for the next test.
struct Rig {
    Rig() { config::set_data_dir(dir.path()); }
    ~Rig() {
        // The thread has to end before the members are destroyed, because the engine callback runs
        // on it and uses scan and calls. stop() only asks for the end; wait() blocks until run()
        // has returned.
        if (worker) {
            worker->stop();
            worker->wait();
        }
        config::set_data_dir(QString());
    }
    // Builds the worker but does not start it, so a test can attach its spies first and miss no
    // signal. Without `own` the worker gets a null pointer and knows of no covering windows.
    std::unique_ptr<WorkerThread>& make(const QVariantMap& roi, double interval,
                                        std::shared_ptr<const chatreader::OwnWindows> own = {}) {
        chatreader::ScannerOptions o;
        o.user_name = u"Kaan"_s;
        o.ref_party_members = {u"Ahmet"_s};
        scanner = std::make_shared<chatreader::ChatScanner>(o, scan.seams());
        worker = std::make_unique<WorkerThread>(scanner, roi, interval, std::move(own));
        return worker;
    }
    // Gives an empty string both for a missing file and for an empty one, so isEmpty() means that
    // no error was logged.
    QString log() {
        QFile f(QDir(dir.path()).filePath(u"farm_crash_error.log"_s));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
    farmtest::FakeScan scan;
    std::shared_ptr<chatreader::ChatScanner> scanner;
    std::unique_ptr<WorkerThread> worker;
    // Atomic because the engine callback counts on the worker's thread while the test polls from
    // its own.
    std::atomic<int> calls{0};
};

} // namespace

// Each test builds its own Rig, so no state passes between them. The worker runs on a second
// thread, so outcomes are awaited with the QTRY macros, which keep the event loop turning; a plain
// QCOMPARE follows once a counter shows that the pass in question is over.
class WorkerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void new_lines_send_their_events_once_and_in_order() {
        Rig rig;
        *rig.scan.lines = [&rig](const cv::Mat&) {
            // The first look at a chat only records what already stands there. It has to be empty
            // here, or the three lines would count as old and send nothing.
            return ++rig.calls == 1 ? QList<chatreader::OcrEngineLine>{} : lines(kThree);
        };
        auto& w = rig.make(farmtest::region(), 0.1);
        QSignalSpy events(w.get(), &WorkerThread::event_detected);
        w->start();
        QTRY_COMPARE(events.count(), 3);
        // The second call delivers the lines and the third repeats them. When the fourth begins,
        // the third pass has been fully handled, so a doubled event would already be counted.
        QTRY_VERIFY(rig.calls >= 4); // the same lines again are nothing new
        QCOMPARE(events.count(), 3);
        QStringList types;
        for (const auto& args : events)
            types << core::text(args.at(0).toMap(), u"type"_s);
        QCOMPARE(types, (QStringList{u"COIN"_s, u"PARTY_DROP"_s, u"DROP"_s}));
    }

    // While one of the program's own windows lies over the region nothing of it is read: no frame
    // is recognised, the window hears why; once the window has gone (and its grace with it) the
    // lines shown meanwhile are read.
    void own_windows_over_the_region_are_never_read() {
        Rig rig;
        std::atomic<int> recognised{0};
        *rig.scan.lines = [&](const cv::Mat&) {
            ++recognised;
            return recognised == 1 ? QList<chatreader::OcrEngineLine>{} : lines(kThree);
        };
        // The grace period runs on this clock, which moves only when the test sets it. The old
        // place of the window therefore cannot expire early on a slow machine.
        std::atomic<double> clock{100.0};
        QWidget bar;
        bar.setWindowTitle(u"📌 Mini Bar"_s);
        bar.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
        // Lies inside the region, which spans 600 x 250 from the origin.
        bar.setGeometry(40, 30, 300, 40);
        auto own = std::make_shared<chatreader::OwnWindows>(
            [&] { return clock.load(); }, [](quintptr, const QRect&) { return std::optional<bool>(); });
        auto& w = rig.make(farmtest::region(), 0.1, own);
        QSignalSpy events(w.get(), &WorkerThread::event_detected);
        QSignalSpy notices(w.get(), &WorkerThread::notice_changed);
        w->start();
        QTRY_VERIFY(recognised >= 1); // the empty chat is read while nothing covers it
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QTRY_VERIFY(!notices.isEmpty() && notices.last().at(0).toString().contains(u"📌 Mini Bar"_s));
        // Taken only after the notice has arrived, when the worker is known to have noticed the
        // window. Read earlier, the count could still grow from a pass begun before the window
        // appeared.
        const int seen = recognised;
        {
            // The worker records its grabs from its own thread, hence the lock. Clearing the list
            // here lets the later isEmpty() check speak for the covered time alone.
            std::lock_guard l(rig.scan.screen->lock);
            rig.scan.screen->grabs.clear();
        }
        QTRY_VERIFY(notices.count() >= 1 && recognised == seen); // passes go by without a recognition
        bar.move(800, 700); // off the region; the old place counts for the grace
        // Waits until the new place is known. The next check then shows that the old place still
        // counts as covered, since the clock has not moved since.
        QTRY_VERIFY(!own->over(QRect(810, 710, 10, 10)).isEmpty());
        QVERIFY(!own->over(farmtest::capture(farmtest::region())).isEmpty());
        QCOMPARE(events.count(), 0);
        {
            std::lock_guard l(rig.scan.screen->lock);
            QVERIFY(rig.scan.screen->grabs.isEmpty()); // nothing was even grabbed
        }
        // Steps just past the grace, which frees the old place. The three lines were not in the
        // empty first look, so they are now booked as new, and an empty notice clears the message.
        clock = clock + chatreader::OwnWindows::kGraceSeconds + 0.1;
        QTRY_COMPARE(events.count(), 3);
        QCOMPARE(notices.last().at(0).toString(), QString());
    }

    // The session's first look at a chat that the program's own window partly covers reads what the
    // window leaves: the lines under it were there before, what arrives meanwhile books once the
    // window has gone.
    void the_first_look_reads_around_an_own_window() {
        Rig rig;
        QStringList chat;
        for (const char* amount :
             {"12,500", "850", "40,000", "75", "9,999", "2,750,000", "310,400", "1,250,000"})
            chat.append(u"You picked up %1 Coins"_s.arg(QLatin1String(amount)));
        std::atomic<int> shown_from{0};
        std::atomic<bool> covered{true};
        *rig.scan.lines = [&](const cv::Mat&) {
            QList<chatreader::OcrEngineLine> rows = chat_rows(chat, shown_from, 6);
            if (covered) {
                // Matches the window placed at y 150 below: rows with tops 20, 60 and 100 are
                // free, the one from 140 to 154 is cut, and those at 180 and 220 are hidden. The
                // cut row reads differently from its real text, so it must neither be booked nor
                // spoil the match with the later frame.
                rows = rows.mid(0, 4); // the window hides the last two rows and cuts the one above
                rows[3].text = u"You picked up 10"_s;
            }
            return rows;
        };
        std::atomic<double> clock{100.0};
        QWidget bar;
        bar.setWindowTitle(u"📌 Mini Bar"_s);
        bar.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
        bar.setGeometry(0, 150, 600, 100);
        // Shown before the worker starts, so that the very first scan meets the covered region.
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        auto own = std::make_shared<chatreader::OwnWindows>(
            [&] { return clock.load(); }, [](quintptr, const QRect&) { return std::optional<bool>(); });
        auto& w = rig.make(farmtest::region(), 0.1, own);
        QSignalSpy events(w.get(), &WorkerThread::event_detected);
        QSignalSpy notices(w.get(), &WorkerThread::notice_changed);
        w->start();
        // The two new lines may arrive only after the first scan is done. If they came sooner they
        // would belong to the starting chat and never be booked.
        QTRY_VERIFY(!rig.scanner->is_first_scan());
        QVERIFY(notices.last().at(0).toString().startsWith(u"⏸"_s));
        shown_from = 2; // two lines arrive under the window
        bar.move(800, 700);
        QTRY_VERIFY(!own->over(QRect(810, 710, 10, 10)).isEmpty());
        clock = clock + chatreader::OwnWindows::kGraceSeconds + 0.1;
        covered = false;
        // The uncovered frame shows 40,000, 75, 9,999, 2,750,000, 310,400 and 1,250,000. The four
        // upper lines were in the chat at the first look, two of them hidden and one cut, so only
        // the last two are booked.
        QTRY_COMPARE(events.count(), 2);
        QCOMPARE(core::integer(events.at(0).at(0).toMap(), u"amount"_s), 310400);
        QCOMPARE(core::integer(events.at(1).at(0).toMap(), u"amount"_s), 1250000);
        // Further passes over the same rows must add nothing. Waiting for three more counts makes
        // sure that whole passes have run since the number was read.
        const quint64 after = w->passes();
        QTRY_VERIFY(w->passes() >= after + 3);
        QCOMPARE(events.count(), 2);
    }

    // Another program's window over a line's end: the line is not booked as far as it shows, but
    // once, whole, when the window leaves. Lines cut at the region's edge frame after frame say so.
    void lines_under_another_window_or_at_the_edge_wait_until_whole() {
        Rig rig;
        std::atomic<bool> window_over{false}, at_edge{false};
        std::atomic<int> frames{0};
        *rig.scan.lines = [&](const cv::Mat&) {
            ++frames;
            QList<chatreader::OcrEngineLine> rows{line_at(u"You picked up Opal"_s, 20)};
            // Makes the Opal line part of the starting chat. It stays in each later frame as an
            // anchor and sends no event.
            if (frames == 1) return rows; // the chat when the session starts
            if (window_over)
                rows.append(line_at(u"You picked up 3,40"_s, 60, 6, 180));
            else if (at_edge)
                rows.append(line_at(u"You picked up 3,400,0"_s, 60, 6, 599));
            else
                rows.append(line_at(u"You picked up 3,400,000 Coins"_s, 60, 6, 320));
            return rows;
        };
        std::atomic<bool> cover{false};
        auto own = std::make_shared<chatreader::OwnWindows>(
            std::function<double()>{}, [](quintptr, const QRect&) { return std::optional<bool>(); },
            [&](const QRect& region, const QList<quintptr>&) {
                // The foreign window spans columns 190 to 589 and rows 50 to 109. The short
                // reading at row 60 ends at column 180, right beside it, so its text may go on
                // underneath, while the Opal line at row 20 is clear.
                return cover ? QList<QRect>{QRect(190, 50, 400, 60).intersected(region)} : QList<QRect>{};
            });
        window_over = true;
        cover = true;
        auto& w = rig.make(farmtest::region(), 0.1, own);
        QSignalSpy events(w.get(), &WorkerThread::event_detected);
        QSignalSpy notices(w.get(), &WorkerThread::notice_changed);
        w->start();
        // Frame 1 is the starting chat, so by the fourth frame the cut line has been seen and
        // handled at least twice without being booked as 3,40.
        QTRY_VERIFY(frames >= 4);
        QCOMPARE(events.count(), 0);
        window_over = false;
        cover = false;
        QTRY_COMPARE(events.count(), 1);
        QCOMPARE(core::integer(events.at(0).at(0).toMap(), u"amount"_s), 3400000);

        // The same at the region's edge, and the window is told why.
        Rig edge;
        frames = 0;
        at_edge = true;
        *edge.scan.lines = *rig.scan.lines;
        // No window tracker is passed, so column 599 of a 600 wide region is the only sign that
        // the line is cut.
        auto& e = edge.make(farmtest::region(), 0.1);
        QSignalSpy edge_events(e.get(), &WorkerThread::event_detected);
        QSignalSpy edge_notices(e.get(), &WorkerThread::notice_changed);
        e->start();
        QTRY_VERIFY(!edge_notices.isEmpty() &&
                    edge_notices.last().at(0).toString().startsWith(WorkerThread::kCutNotice));
        QCOMPARE(edge_events.count(), 0);
        at_edge = false;
        QTRY_COMPARE(edge_events.count(), 1);
        QTRY_COMPARE(edge_notices.last().at(0).toString(), QString());
    }

    // A region that no capture can take (off every screen) is said, not passed over in silence.
    void a_region_off_the_screens_is_told() {
        Rig rig;
        rig.scan.screen->desktop = QRect(0, 0, 1920, 1080);
        // The region starts at 3000, 2000, wholly outside the 1920 x 1080 desktop, so no part of
        // it can be captured.
        auto& w = rig.make(farmtest::region(3000, 2000, 600, 250), 0.1);
        QSignalSpy notices(w.get(), &WorkerThread::notice_changed);
        w->start();
        QTRY_COMPARE(notices.count(), 1);
        QVERIFY(notices.first().at(0).toString().startsWith(u"⚠️ Chat alanı yakalanamıyor"_s));
        w->update_roi(farmtest::region());
        // The failing passes repeat every 0.1 s, yet the count goes from 1 to 2. The notice is
        // sent when it changes, not on each pass, and the second one is the empty text that clears
        // it.
        QTRY_COMPARE(notices.count(), 2);
        QCOMPARE(notices.last().at(0).toString(), QString());
    }

    // An empty map stands for no region chosen yet. The thread keeps running without grabbing and
    // takes up the region as soon as update_roi() supplies one.
    void an_empty_region_is_not_scanned() {
        Rig rig;
        *rig.scan.lines = [&rig](const cv::Mat&) {
            ++rig.calls;
            return QList<chatreader::OcrEngineLine>{};
        };
        auto& w = rig.make(QVariantMap(), 0.1);
        QSignalSpy errors(w.get(), &WorkerThread::error_occurred);
        w->start();
        QTRY_VERIFY(w->isRunning());
        w->update_roi(farmtest::region());
        QTRY_VERIFY(rig.calls >= 1);
        // Declared after rig and so released before ~Rig() waits for the thread. Held any longer,
        // it could block a worker that needs the lock for its next grab, and the wait would not
        // end.
        std::lock_guard l(rig.scan.screen->lock);
        QVERIFY(!rig.scan.screen->grabs.isEmpty());
        QCOMPARE(rig.scan.screen->grabs.first(),
                 QRect(0, 0, 600, 250)); // nothing grabbed before the region came
        QCOMPARE(errors.count(), 0);
        QVERIFY(rig.log().isEmpty());
    }

    // The second recognition is held inside the engine while stop() is called. Its three lines
    // would be new, so zero events shows that the result is dropped once a stop has been asked
    // for.
    void stop_during_recognition_sends_nothing() {
        Rig rig;
        Gate gate;
        *rig.scan.lines = [&](const cv::Mat&) {
            if (++rig.calls == 1) return QList<chatreader::OcrEngineLine>{};
            gate.wait();
            return lines(kThree);
        };
        auto& w = rig.make(farmtest::region(), 0.1);
        QSignalSpy events(w.get(), &WorkerThread::event_detected);
        QSignalSpy finished(w.get(), &QThread::finished);
        w->start();
        QTRY_VERIFY(gate.entered());
        // Makes a pause after the pass easy to detect: with 5 s the thread could not finish within
        // the 1.5 s allowed below.
        w->update_interval(5.0);
        w->stop();
        QElapsedTimer t;
        t.start();
        gate.open();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed()))); // no 5 s pause after the pass
        QCOMPARE(events.count(), 0);
    }

    // The 5 s pause is slept in short slices with a look at the stop request between them. The
    // thread therefore ends well within a second, and no second recognition takes place.
    void stop_during_a_pause_ends_within_a_slice() {
        Rig rig;
        *rig.scan.lines = [&rig](const cv::Mat&) {
            ++rig.calls;
            return QList<chatreader::OcrEngineLine>{};
        };
        auto& w = rig.make(farmtest::region(), 5.0);
        QSignalSpy finished(w.get(), &QThread::finished);
        w->start();
        QTRY_VERIFY(rig.calls >= 1);
        QElapsedTimer t;
        t.start();
        w->stop();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(rig.calls.load(), 1);
    }

    // A stop asked for before start() has to survive it. If run() cleared the request on entry,
    // the thread would begin grabbing and never finish by itself.
    void stop_before_start_captures_nothing() {
        Rig rig;
        auto& w = rig.make(farmtest::region(), 0.75);
        QSignalSpy finished(w.get(), &QThread::finished);
        w->stop();
        w->start();
        QTRY_COMPARE(finished.count(), 1);
        std::lock_guard l(rig.scan.screen->lock);
        QVERIFY(rig.scan.screen->grabs.isEmpty());
    }

    // Slices are tenths of a second, rounded down, with a minimum of one: 0.75 gives 7 and 0.19
    // gives 1. The 1.2 row guards against rounding, since 1.2 / 0.1 in doubles falls just below 12
    // and would be cut to 11. A NaN fails every ordinary comparison, so it needs its own row.
    void pause_is_sliced_and_never_into_fewer_than_one_slice_data() {
        QTest::addColumn<double>("interval");
        QTest::addColumn<int>("slices");
        QTest::newRow("default setting") << 0.75 << 7;
        QTest::newRow("lower clamp") << 0.35 << 3;
        QTest::newRow("upper clamp") << 0.85 << 8;
        QTest::newRow("constructor default") << 1.2 << 12;
        QTest::newRow("under 0.2") << 0.19 << 1;
        QTest::newRow("zero") << 0.0 << 1;
        QTest::newRow("negative") << -3.0 << 1;
        QTest::newRow("not a number") << std::nan("") << 1;
    }
    void pause_is_sliced_and_never_into_fewer_than_one_slice() {
        QFETCH(double, interval);
        QFETCH(int, slices);
        QCOMPARE(WorkerThread::pause_slices(interval), slices);
    }

    void an_error_is_reported_logged_and_scanning_goes_on() {
        Rig rig;
        *rig.scan.lines = [&rig](const cv::Mat&) -> QList<chatreader::OcrEngineLine> {
            // Only the first call throws. The calls after it succeed, which shows that the thread
            // survives the exception and that one failure is reported once.
            if (++rig.calls == 1) throw std::runtime_error("motor çöktü");
            return {};
        };
        auto& w = rig.make(farmtest::region(), 0.1);
        QSignalSpy errors(w.get(), &WorkerThread::error_occurred);
        w->start();
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), u"motor çöktü"_s);
        QTRY_VERIFY(rig.calls >= 3);
        QCOMPARE(errors.count(), 1);
        const QString log = rig.log();
        // Anchored at both ends, so the log must hold exactly one entry with its line break. The
        // six-digit fraction of the second is optional.
        QVERIFY2(QRegularExpression(
                     u"^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?\\] WorkerThread Hatası: "
                     u"motor çöktü\\n$"_s)
                     .match(log)
                     .hasMatch(),
                 qPrintable(log));
    }

    void a_new_region_waits_for_the_next_capture() {
        Rig rig;
        Gate gate;
        std::atomic<int> grabs{0};
        rig.scan.screen->frame = [&](const QRect& r) {
            // Holds the first grab open while the region is changed. That grab was asked for with
            // the old rectangle and must keep it; the new one applies from the second grab on.
            if (++grabs == 1) gate.wait();
            return cv::Mat(r.height(), r.width(), CV_8UC4, cv::Scalar(0, 0, 0, 255));
        };
        auto& w = rig.make(farmtest::region(0, 0, 600, 250), 0.1);
        w->start();
        QTRY_VERIFY(gate.entered());
        w->update_roi(farmtest::region(100, 200, 300, 120));
        gate.open();
        QTRY_VERIFY(grabs >= 2);
        std::lock_guard l(rig.scan.screen->lock);
        QCOMPARE(rig.scan.screen->grabs.at(0), QRect(0, 0, 600, 250));
        QCOMPARE(rig.scan.screen->grabs.at(1), QRect(100, 200, 300, 120));
    }
};

// With Qt Widgets in the build this macro creates a QApplication, which the tests that show a
// QWidget need. The moc include after it is required because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(WorkerTest)
#include "test_worker.moc"
