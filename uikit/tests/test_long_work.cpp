/*
 * Runs pieces of work through run_long_work() and checks how they end, what the progress dialog
 * shows meanwhile and until when a cancel still counts. The test's own thread is the window's: the
 * call holds it until the work has ended, so a look at the dialog is set up beforehand as a timer
 * with on_window(). The work runs on another thread and waits in wait_for() for an atomic flag the
 * look sets, which fixes the order of the two sides. Plain locals are compared after the call has
 * returned.
 */
#include "uikit/long_work.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using End = uikit::WorkOutcome::End;

namespace {

QDialog* work_dialog() {
    // Found by object name among the visible top-level widgets, so a dialog already hidden but not
    // yet deleted counts as gone; null when there is none.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == u"dlg_long_work"_s && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
}

// The work's side of a hand-shake with the window: waits (bounded) until the window has looked.
void wait_for(const std::atomic<bool>& flag) {
    // At most 1000 waits of 10 ms, about 10 seconds. The work then goes on without the flag, so a
    // look that never succeeds ends in a failed comparison instead of a hang.
    for (int i = 0; i < 1000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Runs `look` on the window's thread, every few milliseconds, until it answers true.
void on_window(QObject* owner, std::function<bool()> look) {
    auto* timer = new QTimer(owner);
    // The timer is deleted later because it is still emitting its own signal here. A look that
    // never answers true goes on until the owner is destroyed.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, look] {
        if (look()) timer->deleteLater();
    });
    timer->start(5);
}

} // namespace

class LongWorkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // How the work ended reaches the caller; nothing it throws crosses the thread.
    void ends_data() {
        // 0 returns normally, 1 throws a std::runtime_error whose text must arrive unchanged, 2
        // throws an int, which carries no text and so gets the general message.
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("done_with_result") << 0 << int(End::Done) << QString();
        QTest::newRow("failure_text_kept") << 1 << int(End::Failed) << u"Yedek dosyası okunamadı: izin yok"_s;
        QTest::newRow("unknown_throw") << 2 << int(End::Failed) << u"Beklenmeyen bir hata oluştu."_s;
    }
    void ends() {
        QFETCH(int, how);
        QFETCH(int, end);
        QFETCH(QString, error);
        qint64 result = 0;
        const uikit::WorkOutcome out = uikit::run_long_work(nullptr, u"İş"_s, [&](uikit::WorkProgress& p) {
            p.step(1, 1, u"Sayılıyor"_s);
            if (how == 1) throw std::runtime_error("Yedek dosyası okunamadı: izin yok");
            if (how == 2) throw 42;
            result = 7;
        });
        QCOMPARE(int(out.end), end);
        QCOMPARE(out.error, error);
        // The assignment comes after both throws, so a failed run leaves the initial 0.
        QCOMPARE(result, how == 0 ? 7 : 0);
        QVERIFY(!work_dialog());
    }

    // The dialog shows the step and count; cancel stops the work where nothing has changed yet.
    void cancel_before_change() {
        QObject owner;
        std::atomic<bool> looked{false};
        bool changed = false;
        QString step_seen, count_seen;
        bool cancel_offered = false;
        // Set up before the call below, which does not return until the work has ended; the timer
        // fires while that call waits.
        on_window(&owner, [&] {
            QDialog* d = work_dialog();
            if (!d) return false;
            auto* bar = d->findChild<QProgressBar*>(u"bar_work"_s);
            // The dialog can be up before the count reaches it, so the look is repeated until 1250
            // of 4480 shows, grouped with dots. The step was reported earlier and is read only
            // then.
            if (bar->format() != u"1.250 / 4.480"_s) return false;
            step_seen = d->findChild<QLabel*>(u"lbl_work_step"_s)->text();
            count_seen = bar->format();
            auto* cancel = d->findChild<QPushButton*>(u"btn_work_cancel"_s);
            cancel_offered = cancel->isVisible() && cancel->isEnabled();
            // The click comes before the flag: released first, the work could pass
            // stop_if_cancelled() before the cancel was asked and set `changed`.
            cancel->click();
            looked = true;
            return true;
        });
        const uikit::WorkOutcome out = uikit::run_long_work(
            nullptr, u"JSON Yedek Yükle"_s,
            [&](uikit::WorkProgress& p) {
                p.step(1, 3, u"Yedek dosyası okunuyor…"_s);
                p.count(1250, 4480);
                wait_for(looked);
                p.stop_if_cancelled();
                changed = true;
            },
            0);
        QCOMPARE(int(out.end), int(End::Cancelled));
        QVERIFY(!changed);
        QCOMPARE(step_seen, u"Adım 1 / 3: Yedek dosyası okunuyor…"_s);
        QCOMPARE(count_seen, u"1.250 / 4.480"_s);
        QVERIFY(cancel_offered);
        QVERIFY(!work_dialog());
    }

    // A cancel asked just before the change still stops it: no_way_back checks first.
    void cancel_caught_at_no_way_back() {
        QObject owner;
        std::atomic<bool> looked{false};
        bool changed = false;
        on_window(&owner, [&] {
            QDialog* d = work_dialog();
            if (!d) return false;
            d->close(); // the title bar's button asks as "İptal" does
            looked = true;
            return true;
        });
        const uikit::WorkOutcome out = uikit::run_long_work(
            nullptr, u"İş"_s,
            [&](uikit::WorkProgress& p) {
                // Holds the work until the close has been asked, so no_way_back() finds the cancel
                // pending and leaves the function before `changed` is set.
                wait_for(looked);
                p.no_way_back();
                changed = true;
            },
            0);
        QCOMPARE(int(out.end), int(End::Cancelled));
        QVERIFY(!changed);
    }

    // Once the work changes something the cancel goes, closing the dialog does not end it, and the
    // window's timers run throughout.
    void no_cancel_after_change_window_alive() {
        QObject owner;
        std::atomic<bool> looked{false};
        std::atomic<bool> changing{false};
        std::atomic<int> ticks{0};
        // `cancelled` starts true, unlike the others, so each check at the end fails unless its
        // variable was really written.
        bool cancel_hidden = false, still_open = false, ticked = false, cancelled = true;
        QTimer tick;
        connect(&tick, &QTimer::timeout, &owner, [&] { ++ticks; });
        tick.start(5);
        on_window(&owner, [&] {
            QDialog* d = work_dialog();
            // `changing` is set after no_way_back() has returned. The button is hidden on this
            // thread, perhaps a little later, so a button still visible means another look, not a
            // failure.
            if (!d || !changing) return false;
            auto* cancel = d->findChild<QPushButton*>(u"btn_work_cancel"_s);
            if (cancel->isVisible()) return false;
            cancel_hidden = true;
            d->close();
            still_open = d->isVisible();
            looked = true;
            return true;
        });
        const uikit::WorkOutcome out = uikit::run_long_work(
            nullptr, u"İş"_s,
            [&](uikit::WorkProgress& p) {
                p.step(2, 2, u"Veriler yükleniyor…"_s);
                p.no_way_back();
                changing = true;
                wait_for(looked);
                // Counts from here, while the work is still running: three more ticks within about
                // 5 seconds show that the window's event loop is not blocked by it.
                const int before = ticks;
                for (int i = 0; i < 1000 && ticks < before + 3; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ticked = ticks >= before + 3;
                // Read after the dialog was asked to close, so it also shows that such a close is
                // not kept as a cancel.
                cancelled = p.cancelled();
            },
            0);
        QCOMPARE(int(out.end), int(End::Done));
        QVERIFY(cancel_hidden);
        QVERIFY(still_open);
        QVERIFY(ticked);
        QVERIFY(!cancelled);
    }

    // Quick work never shows a dialog.
    void quick_work_shows_nothing() {
        QObject owner;
        bool seen = false;
        on_window(&owner, [&] {
            // Answers false every time, so the looking goes on for the whole run and one sighting
            // is enough to set `seen`.
            seen = seen || work_dialog();
            return false;
        });
        std::atomic<int> passes{0};
        const uikit::WorkOutcome out = uikit::run_long_work(
            nullptr, u"İş"_s,
            [&](uikit::WorkProgress& p) {
                p.step(1, 1, u"x"_s);
                // 30 ms leaves room for several looks 5 ms apart, yet stays far below the 60'000
                // given as the last argument, where the other tests pass 0 to get the dialog at
                // once.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ++passes;
            },
            60'000);
        QVERIFY(out.done());
        QCOMPARE(passes.load(), 1);
        QVERIFY(!seen);
    }
};

QTEST_MAIN(LongWorkTest)
#include "test_long_work.moc"
