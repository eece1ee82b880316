/*
 * Runs the boss timer strips against a hand-set clock, a hand-set screen layout and a beeper that
 * records instead of sounding. A test builds a manager on a temporary folder, presses buttons or
 * calls slot methods, then compares the slot's timing, its label texts, the recorded tones and the
 * settings file. The clock, screens and beeper are process-wide hooks, so they are installed
 * before a manager exists and removed at the end. Beeps play on other threads, so recorded tones
 * are read after waiting for those threads. Menus and dialogs block their caller, so the answer is
 * queued before the call that opens them.
 */
#include "core/clock.h"
#include "spawnstrip/config.h"
#include "spawnstrip/durations_dialog.h"
#include "spawnstrip/manager.h"
#include "spawnstrip/slot.h"
#include "spawnstrip/sound.h"
#include "spawnstrip/strip.h"
#include "testsupport/named.h"
#include "uikit/messages.h"
#include "widgets/fields.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace spawnstrip;
using testsupport::named;

// Settings text that must come back byte for byte when it is loaded and saved again. It is
// declared by hand here, so the signature has to stay in step with its definition.
QString round_trip_settings_text(); // fixtures.cpp

namespace {

// Start of the hand-set clock in epoch seconds. Expected times are written as offsets from it, so
// a check such as T0 - 300 reads as five minutes before the test began.
constexpr double T0 = 1700000000.0;

// Records every tone and pause instead of playing it.
class RecordingBeeper : public Beeper {
public:
    // Returned by available(). A test that wants silence clears it before the first play call.
    bool can_sound = true;
    int fail_tone = -1; // index of the tone that fails, -1: none
    bool available() override {
        ++availability_checks;
        return can_sound;
    }
    // Called from the beep threads, hence the lock. The step is stored before the result is
    // decided, so a failing tone is recorded as well. With fail_tone 1 the first call compares 0
    // and succeeds, the second compares 1 and returns false; with -1 no index matches and every
    // tone succeeds.
    bool tone(int f, int ms) override {
        std::lock_guard<std::mutex> l(m);
        steps.push_back({f, ms});
        return tones++ != fail_tone;
    }
    // Stores a pause as frequency 0, which keeps tones and pauses in one ordered list. It leaves
    // the tone index alone, so fail_tone counts tones and not steps.
    bool pause(int ms) override {
        std::lock_guard<std::mutex> l(m);
        steps.push_back({0, ms});
        return true;
    }
    // Waits for the beep threads, then hands over what they played.
    std::vector<std::pair<int, int>> take() {
        // The wait must come before the lock. A beep thread needs the same mutex to record its
        // next step, so waiting while holding it would deadlock.
        SoundManager::wait_idle();
        std::lock_guard<std::mutex> l(m);
        auto out = std::move(steps);
        // A moved-from vector has no guaranteed content, so it is cleared explicitly. Resetting
        // the tone index as well makes fail_tone count from the start of the next batch.
        steps.clear();
        tones = 0;
        return out;
    }
    // Counts the steps at one frequency and throws the whole batch away, because it goes through
    // take(). Two calls in a row for different frequencies would not see the same beeps; a test
    // that needs both calls take() once and counts by itself.
    int count(int freq) {
        const auto all = take();
        int n = 0;
        for (const auto& s : all)
            n += s.first == freq ? 1 : 0;
        return n;
    }
    std::atomic<int> availability_checks{0};

private:
    std::mutex m;
    std::vector<std::pair<int, int>> steps;
    int tones = 0;
};

// First tones of the click, the recorded chime and the spawn alert. Each occurs once in its own
// pattern and in neither of the others, so counting that frequency counts how often the pattern
// was played.
constexpr int CLICK = 1500, RECORDED = 1200, ALERT = 880;

// Gives a null string when the file cannot be opened, so a contains() check on a missing file
// fails normally. A missing file and an empty one compare equal here, which is why tests ask
// QFile::exists() when the difference matters.
QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Replaces the whole file; the folder must exist already, as QFile creates none. A failing QVERIFY
// in a helper marks the test as failed but returns from this function alone, so the calling test
// runs on.
void write_text(const QString& path, const QString& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Finds a button by its exact text, icon characters included, and returns null if there is none.
// Buttons that change their text have to be looked up again by the new one, as the sound switch is
// after being turned off.
QPushButton* button_with_text(QWidget* root, const QString& text) {
    const auto buttons = root->findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        if (b->text() == text) return b;
    return nullptr;
}

// Builds the local position from the global one, so a test can describe a drag in screen
// coordinates while the window moves underneath. The button is the one that caused the event and
// held is the state after it: a move has no button but the left one held, a release has the button
// but none held.
void send_mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                const QPoint& global) {
    QMouseEvent ev(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    // Delivery is synchronous: the handler has finished on return. If the handler opens a menu or
    // dialog, this call blocks until that is closed.
    QApplication::sendEvent(w, &ev);
}

// Runs `answer` on the next modal widget or popup once the event loop spins.
void answer_next(std::function<void(QWidget*)> answer) {
    auto tries = std::make_shared<int>(0);
    // The function is held through a shared pointer because it schedules itself again after
    // answer_next() has returned.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [answer, tries, poll] {
        // The popup is asked for first because a menu is a popup and does not show up as the
        // active modal widget.
        QWidget* w = QApplication::activePopupWidget();
        if (!w) w = QApplication::activeModalWidget();
        if (w) {
            answer(w);
            return;
        }
        if (++*tries < 200) QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// Puts a slot's countdown as a test needs it, the way the settings file restores one.
template <typename Change> void set_timing(TimerSlotWidget* s, Change change) {
    // Starts from the slot's present timing, so fields the change does not touch survive.
    // Restoring does not recompute the countdown text; a test that checks it afterwards calls
    // tick() or update_display() first.
    SlotTiming t = s->timing();
    change(t);
    s->restore_timing(t);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. init() and cleanup() run around every row, so rows do not share a folder, a beeper
// or a clock position.
class SpawnstripWidgetsTest : public QObject {
    Q_OBJECT
    std::shared_ptr<RecordingBeeper> beeper;
    // New for every test, so the settings file is absent until the test writes it or something
    // saves. That makes the file's existence a usable sign that a save took place.
    std::unique_ptr<QTemporaryDir> dir;
    // Epoch seconds that the installed clock reads at each call. Assigning to it moves time for
    // the slots, but nothing on screen changes until the next tick or display update.
    double now = T0;
    // Handed out by the screen provider as it stands at the time of the call. init() does not
    // reset it, so a test that adds a screen must take it away again.
    ScreenSet screens;
    std::unique_ptr<uikit::MessageRecorder> stray_boxes; // no test may block on a box

    // The manager reads the settings file while it is being constructed, so a test writes the file
    // first. Calling this twice within one test uses the same folder and so acts as a restart of
    // the program.
    std::unique_ptr<SpawnstripManager> make(SpawnstripManager::VisibilityCallback cb = {}) {
        return std::make_unique<SpawnstripManager>(dir->path(), std::move(cb));
    }
    QString cfg() const { return dir->filePath(u"vovudur_strip_config.json"_s); }

private Q_SLOTS:
    void initTestCase() {
        // Installed once for all tests. The lambda reads the member at each call, so tests move
        // time by changing the number and need not install the clock again. Times pass through
        // whole milliseconds on the way.
        core::set_clock([this] { return QDateTime::fromMSecsSinceEpoch(qint64(now * 1000.0)); });
        // The usable area is 40 pixels lower than the full screen (860 against 900), so placement
        // code that mixed up the two would give different positions.
        screens.available = {QRect(0, 0, 1600, 860)};
        screens.primary_available = QRect(0, 0, 1600, 860);
        screens.primary_geometry = QRect(0, 0, 1600, 900);
        set_screen_provider([this] { return screens; });
    }
    void cleanupTestCase() {
        // The clock and screen hooks hold a pointer to this test object, so they are taken out
        // before it is destroyed.
        set_screen_provider({});
        core::set_clock({});
        set_beeper(nullptr);
    }
    void init() {
        beeper = std::make_shared<RecordingBeeper>();
        // Installed before a test creates its manager, so the first beep already lands in this
        // test's recorder and not in that of the test before.
        set_beeper(beeper);
        dir = std::make_unique<QTemporaryDir>();
        now = T0;
        stray_boxes = std::make_unique<uikit::MessageRecorder>();
    }
    void cleanup() {
        stray_boxes.reset();
        // Patterns may still be playing when a test ends. Waiting first lets them finish on this
        // test's recorder; otherwise late tones could reach whatever beeper is installed next.
        SoundManager::wait_idle();
        set_beeper(nullptr);
        beeper.reset();
    }

    // ---- beeps ----

    void each_beep_plays_its_whole_pattern_afresh_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("fail_tone");
        // A point serves as a pair here: x is the frequency and y the length. The steps add up to
        // the times in the row names: 110 + 30 + 110 + 30 + 220 = 500 ms for the alert and 80 + 20
        // + 120 = 220 ms for the chime.
        QTest::addColumn<QList<QPoint>>("expected"); // (Hz or 0 for a pause, ms)
        QTest::newRow("alert rises over 500 ms")
            << 0 << -1 << QList<QPoint>{{880, 110}, {0, 30}, {1175, 110}, {0, 30}, {1568, 220}};
        QTest::newRow("click") << 1 << -1 << QList<QPoint>{{1500, 25}};
        // The two failure rows further down use tone indexes that start at 0. A failing first
        // alert tone leaves just {880, 110}, as not even the pause follows. A failing second chime
        // tone is the last step anyway and is still recorded, so the list equals that of a full
        // chime.
        QTest::newRow("chime over 220 ms") << 2 << -1 << QList<QPoint>{{1200, 80}, {0, 20}, {1600, 120}};
        QTest::newRow("failing first tone skips the rest") << 0 << 0 << QList<QPoint>{{880, 110}};
        QTest::newRow("failing second tone of the chime")
            << 2 << 1 << QList<QPoint>{{1200, 80}, {0, 20}, {1600, 120}};
    }
    void each_beep_plays_its_whole_pattern_afresh() {
        QFETCH(int, which);
        QFETCH(int, fail_tone);
        QFETCH(QList<QPoint>, expected);
        beeper->fail_tone = fail_tone;
        if (which == 0) SoundManager::play_spawn_alert();
        if (which == 1) SoundManager::play_click();
        if (which == 2) SoundManager::play_recorded();
        QList<QPoint> got;
        for (const auto& [f, ms] : beeper->take())
            got.append(QPoint(f, ms));
        QCOMPARE(got, expected);
        // A later call plays its whole pattern afresh.
        beeper->fail_tone = -1;
        // A failure must leave nothing behind that silences later beeps. The click is one tone, so
        // exactly one step is expected.
        SoundManager::play_click();
        QCOMPARE(beeper->take().size(), size_t(1));
    }

    void without_audio_nothing_plays() {
        beeper->can_sound = false;
        QVERIFY(!HAS_WINSOUND());
        SoundManager::play_spawn_alert();
        SoundManager::play_click();
        SoundManager::play_recorded();
        // take() waits for the beep threads before it looks, so an empty list means that nothing
        // was played and not merely that a thread was late.
        QVERIFY(beeper->take().empty());
    }

    void patterns_play_on_threads_of_their_own() {
        // Each tone blocks until three patterns are playing at once: only separate threads get there.
        struct Overlap : Beeper {
            std::mutex m;
            std::condition_variable cv;
            int inside = 0;
            int most = 0;
            // Taken while the object is built on the test's own thread, so tone() can tell whether
            // it was called there.
            std::thread::id gui = std::this_thread::get_id();
            std::atomic<bool> on_gui{false};
            bool available() override { return true; }
            bool tone(int, int) override {
                if (std::this_thread::get_id() == gui) on_gui = true;
                std::unique_lock<std::mutex> l(m);
                // The peak is raised before the others are woken, under the same lock, so the
                // third thread to enter makes the condition true for all three.
                most = std::max(most, ++inside);
                cv.notify_all();
                // Waits on the peak and not on the current number. The current number drops as
                // soon as one thread leaves, and a slower one would then miss the moment; the peak
                // stays at 3. If patterns ran one after another, the peak would stay at 1 and each
                // tone would time out after 3 s instead of hanging.
                cv.wait_for(l, std::chrono::seconds(3), [this] { return most >= 3; });
                --inside;
                return false; // one tone each is enough
            }
            bool pause(int) override { return true; }
        };
        auto overlap = std::make_shared<Overlap>();
        set_beeper(overlap);
        const auto t0 = std::chrono::steady_clock::now();
        SoundManager::play_spawn_alert();
        SoundManager::play_spawn_alert();
        SoundManager::play_spawn_alert();
        // If the first call played its tone itself, it would sit in the 3 s wait and break the 1 s
        // limit.
        QVERIFY(std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)); // the callers never wait
        // Once the threads are done, the peak can be read without taking the lock.
        SoundManager::wait_idle();
        QCOMPARE(overlap->most, 3);
        QVERIFY(!overlap->on_gui);
    }

    void system_beeper_is_safe_without_a_device() {
        // Whatever this machine has, playing through the real beeper must neither hang nor crash.
        set_beeper(nullptr);
        const bool first = HAS_WINSOUND();
        QCOMPARE(HAS_WINSOUND(), first); // detected once
        SoundManager::play_click();
        SoundManager::wait_idle();
    }

    // ---- slot actions ----

    void first_press_measures_and_second_stores_the_duration() {
        // A recorder of its own lets the test count the boxes and read the last one; it also keeps
        // the information box from blocking the second press.
        uikit::MessageRecorder rec;
        auto m = make();
        TimerSlotWidget* s = m->slots().value(u"grude_4"_s);
        QCOMPARE(s->name(), u"sağ"_s);

        // The same button has three meanings, chosen from the slot's state: start the stopwatch
        // when no duration is known, stop and store while measuring, and record a kill once a
        // duration exists. The three presses below walk through them in that order.
        s->on_action_button_clicked(); // no duration yet: starts the stopwatch
        QVERIFY(s->timing().is_measuring);
        QCOMPARE(s->timing().measure_start_time, std::optional<double>(T0));
        QCOMPARE(named<QPushButton>(s, "btn_action")->text(), u"🎯 DOĞDU"_s);
        // Counting also empties the recorder, so the next check sees just the beeps of the next
        // press.
        QCOMPARE(beeper->count(CLICK), 1);
        QVERIFY(read_text(cfg()).contains(u"\"is_measuring\": true"_s));

        // The part of a second is dropped and not rounded: 75.6 s is stored as 75 and shown as
        // 1m15s.
        now += 75.6;
        s->on_action_button_clicked(); // learns 75 s
        QVERIFY(!s->timing().is_measuring);
        QVERIFY(s->timing().is_measured);
        QCOMPARE(s->timing().duration_sec, qint64(75));
        QVERIFY(!s->timing().measure_start_time && !s->timing().kill_time && !s->timing().next_spawn_time);
        QCOMPARE(named<QPushButton>(s, "btn_action")->text(), u"⚔️ Kesildi"_s);
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"Hazır (1m15s)"_s);
        QCOMPARE(beeper->count(RECORDED), 1);
        QCOMPARE(rec.count(uikit::MsgKind::Information), 1);
        QCOMPARE(rec.last()->title, u"Süre Tespit Edildi & Kaydedildi"_s);
        QCOMPARE(
            rec.last()->text,
            u"🎯 <b>sağ</b> için çıkış süresi kaydedildi:<br><br>⏱ <b>1 dk 15 sn</b> (75 saniye)<br><br>Artık "
            u"mob "
            "kesildiğinde <b>[ ⚔️ Kesildi ]</b> butonuna bastığınızda bu 1 dk 15 sn'den geriye doğru sayacaktır."_s);
        QCOMPARE(rec.last()->parent.data(), static_cast<QWidget*>(s));
        QVERIFY(read_text(cfg()).contains(u"\"duration_sec\": 75"_s)); // saved before the box

        now += 10;
        s->on_action_button_clicked(); // now a kill
        QCOMPARE(s->timing().kill_time, std::optional<double>(T0 + 85.6));
        // The kill happens at 75.6 + 10 = 85.6 s after the start, and the next spawn is that
        // moment plus the stored 75 s.
        QCOMPARE(s->timing().next_spawn_time, std::optional<double>(T0 + 85.6 + 75));
        QCOMPARE(beeper->count(CLICK), 1);
        // Still one box: recording a kill shows none.
        QCOMPARE(rec.count(uikit::MsgKind::Information), 1);
    }

    void stopping_a_stopwatch_that_never_started_does_nothing() {
        uikit::MessageRecorder rec;
        auto m = make();
        TimerSlotWidget* s = m->slots().value(u"dispek_1"_s);

        // Stopping without a start time does nothing at all.
        s->finish_measurement(T0);
        QVERIFY(!s->timing().is_measured);
        QVERIFY(beeper->take().empty());
        QVERIFY(rec.boxes.isEmpty());
        // No file means that the call did not save either.
        QVERIFY(!QFile::exists(cfg()));

        // Measured but with a zero duration: the button measures instead of counting.
        set_timing(s, [&](SlotTiming& t) { t.is_measured = true; });
        s->on_action_button_clicked();
        QVERIFY(s->timing().is_measuring);
        QVERIFY(!s->timing().kill_time);

        // A name with markup is escaped in the box.
        s->set_name(u"<i>Boss & co</i>"_s);
        // Dropping the fraction of 0.3 s would give 0, which counts as having no duration. The
        // stored value is therefore at least 1 s.
        s->finish_measurement(T0 + 0.3);
        QCOMPARE(s->timing().duration_sec, qint64(1));
        QVERIFY(rec.last()->text.startsWith(u"🎯 <b>&lt;i&gt;Boss &amp; co&lt;/i&gt;</b>"_s));

        // Re-measuring a counting slot drops the countdown and keeps the old duration until it stops.
        set_timing(s, [&](SlotTiming& t) { t.duration_sec = 3600; });
        // The argument is an offset in seconds from now: 0 is a kill at this moment, -300 one five
        // minutes ago.
        s->record_kill(0);
        s->start_measurement();
        QVERIFY(!s->timing().kill_time && !s->timing().next_spawn_time);
        QCOMPARE(s->timing().duration_sec, qint64(3600));
        // A kill while measuring abandons the stopwatch without storing a duration.
        s->record_kill(-300);
        QVERIFY(!s->timing().is_measuring && !s->timing().measure_start_time);
        QCOMPARE(s->timing().duration_sec, qint64(3600));
        QCOMPARE(*s->timing().kill_time, T0 - 300);
        // Worked through: the kill at T0 - 300 plus 3600 s gives T0 + 3300, and 3300 s left are
        // shown as 55:00.
        QCOMPARE(*s->timing().next_spawn_time, T0 + 3300);
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"55:00"_s);

        // The reset forgets everything but the name, silently.
        beeper->take();
        s->reset_to_unmeasured();
        QVERIFY(!s->timing().is_measured && !s->timing().kill_time && s->timing().duration_sec == 0);
        QCOMPARE(s->name(), u"<i>Boss & co</i>"_s);
        QVERIFY(beeper->take().empty());
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"--:-- (Süre Yok)"_s);
        // The name still holds markup characters, so the label must show them as typed and not
        // format them.
        QCOMPARE(named<QLabel>(s, "lbl_name")->textFormat(), Qt::PlainText);

        // Without a duration the kill is due at once.
        s->record_kill(0);
        // The next spawn is the kill time plus the duration, and after the reset that duration is
        // 0, so both times are equal.
        QCOMPARE(s->timing().next_spawn_time, s->timing().kill_time);
    }

    void spawn_alert_once_and_saved_data() {
        QTest::addColumn<bool>("sound");
        QTest::newRow("sound on beeps once") << true;
        QTest::newRow("sound off stays silent but saves once") << false;
    }
    void spawn_alert_once_and_saved() {
        QFETCH(bool, sound);
        auto m = make();
        if (!sound) { // switched off as a user does; that save is not the one counted here
            m->toggle_sound();
            QFile::remove(cfg());
        }
        TimerSlotWidget* s = m->slots().value(u"grude_1"_s);
        set_timing(s, [&](SlotTiming& t) {
            t.duration_sec = 180;
            t.is_measured = true;
        });
        // The slot takes 180 s and was killed 300 s ago, so it has been due for 120 s and shows
        // +02:00. Recording the kill refreshes the display at once, which is why the alert sounds
        // without a tick.
        s->record_kill(-300); // older than its duration: spawned at once
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"+02:00"_s);
        QCOMPARE(named<QLabel>(s, "lbl_name")->text(), u"sol ● DOĞDU"_s);
        QVERIFY(s->notified_spawn());
        // Taken once and counted by hand, because count() would throw the other kind of beep away.
        const auto played = beeper->take();
        int alerts = 0, clicks = 0;
        for (const auto& st : played) {
            alerts += st.first == ALERT;
            clicks += st.first == CLICK;
        }
        QCOMPARE(alerts, sound ? 1 : 0);
        QCOMPARE(clicks, 1); // action beeps ignore the sound switch

        // Later displays of the same spawn neither beep nor save.
        QFile::remove(cfg());
        now += 5;
        m->tick();
        m->tick();
        QVERIFY(beeper->take().empty());
        QVERIFY(!QFile::exists(cfg()));
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"+02:05"_s);

        // A new kill arms the alert again.
        s->record_kill(-200);
        QVERIFY(QFile::exists(cfg()));
        QCOMPARE(beeper->count(ALERT), sound ? 1 : 0);
    }

    void styles_apply_only_on_change() {
        auto m = make();
        TimerSlotWidget* s = m->slots().value(u"dispek_2"_s);
        s->update_style(u"counting"_s);
        QVERIFY(s->styleSheet().startsWith(
            u"QFrame { background-color:#0d1e38; border:1px solid #1e3a8a; border-top:2px solid #06b6d4; "
            "border-radius:4px; }"_s));
        QCOMPARE(named<QLabel>(s, "lbl_name")->styleSheet(),
                 u"color:#38bdf8; font-weight:bold; font-size:8px;"_s);
        {
            // The labels sit on the frame's background; they draw no border of their own.
            s->resize(120, 58);
            s->ensurePolished();
            const QImage img = s->grab().toImage();
            const QRect timer = named<QLabel>(s, "lbl_timer")->geometry();
            QCOMPARE(QColor(img.pixel(timer.left(), timer.center().y())), QColor(u"#0d1e38"_s));
            QCOMPARE(QColor(img.pixel(timer.center().x(), timer.top())), QColor(u"#0d1e38"_s));
        }
        // The marker makes a needless write visible: setting the style for the same state again
        // would replace it. Qt recomputes a widget's look on each style change, and the display is
        // refreshed twice a second.
        s->setStyleSheet(u"/* marker */"_s);
        s->update_style(u"counting"_s);
        QCOMPARE(s->styleSheet(), u"/* marker */"_s);
        s->update_style(u"warning"_s);
        QVERIFY(s->styleSheet().contains(u"#3b2005"_s));

        named<QPushButton>(s, "btn_action")->setStyleSheet(u"/* marker */"_s);
        // Idle is the state the button was built in, so this request changes nothing and the
        // marker survives.
        s->update_button_style(u"idle"_s);
        QCOMPARE(named<QPushButton>(s, "btn_action")->styleSheet(), u"/* marker */"_s);
        s->update_button_style(u"measuring"_s);
        QVERIFY(named<QPushButton>(s, "btn_action")
                    ->styleSheet()
                    .startsWith(u"QPushButton { background-color: #059669;"_s));
        // A slot without a duration and without a running stopwatch is idle, so one refresh takes
        // both the frame and the button back from the states forced above.
        s->update_display(T0); // unmeasured: back to idle
        QVERIFY(named<QPushButton>(s, "btn_action")->styleSheet().contains(u"#1e293b"_s));
        QCOMPARE(s->_last_style_state(), std::optional<QString>(u"idle"_s));
    }

    // ---- context menu and typed entries ----

    void context_menu_entries_and_back_dated_kill() {
        auto m = make();
        TimerSlotWidget* s = m->slots().value(u"grude_2"_s);
        s->set_name(u"Boss & Co"_s);
        set_timing(s, [&](SlotTiming& t) {
            t.duration_sec = 45 * 60;
            t.is_measured = true;
        });
        QStringList texts, sub_texts;
        QString sub_style;
        // The lambda captures locals by reference. That holds because show_context_menu() returns
        // only after the menu has been closed, and the lambda runs before that.
        answer_next([&](QWidget* w) {
            auto* menu = qobject_cast<QMenu*>(w);
            QVERIFY(menu);
            QMenu* sub = nullptr;
            for (QAction* a : menu->actions()) {
                texts.append(a->isSeparator() ? u"---"_s : a->text());
                if (a->menu()) sub = a->menu();
            }
            QVERIFY(sub);
            // styleSheet() returns what was set on that very widget and not what it inherits, so
            // this proves that the submenu was given the style itself.
            sub_style = sub->styleSheet();
            for (QAction* a : sub->actions())
                sub_texts.append(a->text());
            sub->actions().last()->trigger(); // -10 minutes
            // Closing the main menu ends its event loop, which lets show_context_menu() return.
            menu->close();
        });
        s->show_context_menu(QPoint(100, 100));
        // The name's single ampersand is doubled in the menu text, because Qt would otherwise take
        // it for a shortcut mark and hide it.
        QCOMPARE(texts,
                 (QStringList{u"⚡ Kesildi (Geri Sayımı Başlat)"_s,
                              u"⏱️ Süreyi Yeniden Ölç (Kronometre Modu)"_s,
                              u"🕒 Süreyi Manuel Gir..."_s, u"✏️ İsmi Değiştir ('Boss && Co')..."_s,
                              u"---"_s, u"⏪ Geçmişe Dönük Kesildi"_s, u"---"_s, u"❌ Bu Slotu Sıfırla"_s}));
        QCOMPARE(sub_texts, (QStringList{u"-1 dakika önce kesildi"_s, u"-2 dakika önce kesildi"_s,
                                         u"-3 dakika önce kesildi"_s, u"-5 dakika önce kesildi"_s,
                                         u"-10 dakika önce kesildi"_s}));
        QVERIFY(sub_style.contains(u"QMenu::separator"_s));
        // The entry for ten minutes sets the kill to T0 - 600. Of the 2700 s duration, 2100 s are
        // left, shown as 35:00.
        QCOMPARE(*s->timing().kill_time, T0 - 600);
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"35:00"_s);
    }

    void right_press_opens_menu_left_double_click_renames() {
        auto m = make();
        m->win_grude()->move(300, 300);
        TimerSlotWidget* s = m->slots().value(u"grude_1"_s);
        const QPoint global = s->mapToGlobal(QPoint(10, 10));
        bool menu_seen = false;
        answer_next([&](QWidget* w) {
            menu_seen = qobject_cast<QMenu*>(w) != nullptr;
            w->close();
        });
        // The press opens the menu and blocks until the queued answer closes it, so menu_seen is
        // settled when this returns.
        send_mouse(s, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, global);
        QVERIFY(menu_seen);

        bool rename_seen = false;
        answer_next([&](QWidget* w) {
            rename_seen = w->windowTitle() == u"İsim Değiştir"_s;
            static_cast<QDialog*>(w)->reject();
        });
        send_mouse(s, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, global);
        QVERIFY(rename_seen);

        // A left press on a slot neither moves the strip nor starts its drag.
        const QPoint before = m->win_grude()->pos();
        // The slot sits inside the strip, so a press that it passed on would start a drag in the
        // strip. An unchanged drag point and position show that it keeps the press to itself.
        send_mouse(s, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, global);
        QCOMPARE(m->win_grude()->drag_position(), QPoint());
        QCOMPARE(m->win_grude()->pos(), before);
    }

    void rename_trims_blanks_and_keeps_the_name_on_blank_or_cancel_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        // Whether the settings file must exist afterwards. A name that is kept must not cause a
        // save.
        QTest::addColumn<bool>("saved");
        QTest::newRow("blanks around are trimmed") << true << u"  Boss  "_s << u"Boss"_s << true;
        QTest::newRow("blanks only keep the name") << true << u"   "_s << u"sol"_s << false;
        QTest::newRow("cancel keeps the name") << false << u"Other"_s << u"sol"_s << false;
    }
    void rename_trims_blanks_and_keeps_the_name_on_blank_or_cancel() {
        QFETCH(bool, accept);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(bool, saved);
        auto m = make();
        TimerSlotWidget* s = m->slots().value(u"grude_1"_s);
        QString label, initial;
        Qt::TextFormat format = Qt::AutoText;
        answer_next([&](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            QVERIFY(d);
            label = d->labelText();
            // The first label in the dialog is its prompt, which contains the slot's name.
            if (auto* l = d->findChild<QLabel*>()) format = l->textFormat();
            initial = d->textValue();
            d->setTextValue(typed);
            accept ? d->accept() : d->reject();
        });
        s->action_rename();
        QCOMPARE(label, u"'sol' için yeni isim:"_s);
        QCOMPARE(format, Qt::PlainText); // the name is never taken for markup
        QCOMPARE(initial, u"sol"_s);
        QCOMPARE(s->name(), name);
        QCOMPARE(named<QLabel>(s, "lbl_name")->text(), name);
        // The folder is new and nothing else in this test saves, so the file exists exactly when
        // the rename was stored.
        QCOMPARE(QFile::exists(cfg()), saved);
    }

    void manual_duration_proposes_whole_minutes_within_1_to_999_data() {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<double>("killed_ago"); // < 0: never killed
        QTest::addColumn<bool>("measuring");
        QTest::addColumn<int>("proposed");
        QTest::addColumn<int>("typed");
        QTest::addColumn<QString>("timer");
        QTest::newRow("no duration proposes 45")
            << qint64(0) << -1.0 << false << 45 << 30 << u"Hazır (30m)"_s;
        // The proposal is the stored duration in whole minutes, rounded down and then held at 1 or
        // more: 2730 s are 45.5 minutes and give 45, while 30 s would give 0 and become 1. Without
        // a duration it is 45.
        QTest::newRow("45.5 minutes propose 45")
            << qint64(2730) << -1.0 << false << 45 << 45 << u"Hazır (45m)"_s;
        QTest::newRow("under a minute proposes 1")
            << qint64(30) << -1.0 << false << 1 << 1 << u"Hazır (1m)"_s;
        // A kill 1200 s ago with 3600 s was not due yet. Typing 15 minutes makes the duration 900
        // s, so the spawn is now 300 s past and reads +05:00.
        QTest::newRow("re-timed kill already due")
            << qint64(3600) << 1200.0 << false << 60 << 15 << u"+05:00"_s;
        QTest::newRow("stopwatch keeps running") << qint64(0) << -1.0 << true << 45 << 10 << u"00:00 ⏱"_s;
    }
    void manual_duration_proposes_whole_minutes_within_1_to_999() {
        QFETCH(qint64, duration);
        QFETCH(double, killed_ago);
        QFETCH(bool, measuring);
        QFETCH(int, proposed);
        QFETCH(int, typed);
        QFETCH(QString, timer);
        auto m = make();
        TimerSlotWidget* s = m->slots().value(u"dispek_3"_s);
        set_timing(s, [&](SlotTiming& t) {
            t.duration_sec = duration;
            t.is_measured = duration > 0;
        });
        if (killed_ago >= 0) {
            // The countdown is restored and not recorded, so the kill can be placed without a beep
            // or an alert before the dialog opens.
            set_timing(s, [&](SlotTiming& t) {
                t.kill_time = T0 - killed_ago;
                t.next_spawn_time = *t.kill_time + double(duration);
            });
        }
        if (measuring) s->start_measurement();
        int shown = 0, lo = 0, hi = 0;
        QString label;
        answer_next([&](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            QVERIFY(d);
            shown = d->intValue();
            lo = d->intMinimum();
            hi = d->intMaximum();
            label = d->labelText();
            d->setIntValue(typed);
            d->accept();
        });
        s->action_manual_duration();
        QCOMPARE(shown, proposed);
        QCOMPARE(lo, 1);
        QCOMPARE(hi, 999);
        QCOMPARE(label, u"'SOL' Çıkış Süresi (Dakika):"_s);
        QCOMPARE(s->timing().duration_sec, qint64(typed) * 60);
        QVERIFY(s->timing().is_measured);
        // Typing a duration does not stop a running stopwatch; the slot is then measured and
        // measuring at the same time, and the label goes on showing the stopwatch.
        QCOMPARE(s->timing().is_measuring, measuring);
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), timer);
        if (killed_ago >= 0)
            QCOMPARE(*s->timing().next_spawn_time, T0 - killed_ago + typed * 60);
        else
            QVERIFY(!s->timing().next_spawn_time);

        // Cancelling changes nothing.
        answer_next([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        s->action_manual_duration();
        QCOMPARE(s->timing().duration_sec, qint64(typed) * 60);
    }

    // ---- strips ----

    void strip_lock_and_drag() {
        auto m = make();
        IndependentStripWindow* w = m->win_grude();
        w->move(200, 200);
        QCOMPARE(w->windowTitle(), u"KO Boss Takip - GRUDE"_s);
        QCOMPARE(m->win_dispek()->windowTitle(), u"KO Boss Takip - DİSPEK"_s);
        QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(named<QPushButton>(w, "btn_lock")->toolTip(),
                 u"Bu GRUDE Şeridinin Pozisyonunu Kilitle/Aç"_s);
        QCOMPARE(named<QLabel>(m->win_dispek(), "btn_drag")->toolTip(),
                 u"DİSPEK Şeridini Taşımak İçin Sürükleyin"_s);

        // The second argument turns saving off, so the lock changes without a file being written.
        w->set_locked_state(true, false);
        QCOMPARE(named<QPushButton>(w, "btn_lock")->text(), u"🔒"_s);
        QVERIFY(named<QPushButton>(w, "btn_lock")->styleSheet().contains(u"#7f1d1d"_s));
        QVERIFY(!QFile::exists(cfg()));

        // Locked: no drag, and the release writes nothing.
        send_mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(210, 210));
        send_mouse(w, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(400, 410));
        send_mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(400, 410));
        QCOMPARE(w->pos(), QPoint(200, 200));
        QCOMPARE(w->drag_position(), QPoint());
        QVERIFY(!QFile::exists(cfg()));

        // The lock button still works and unlocking saves at once.
        named<QPushButton>(w, "btn_lock")->click();
        QVERIFY(!w->is_locked());
        QCOMPARE(named<QPushButton>(w, "btn_lock")->text(), u"🔓"_s);
        QVERIFY(read_text(cfg()).contains(u"\"is_locked\": false"_s));

        // Unlocked: a right press keeps the drag point, but its release saves.
        QFile::remove(cfg());
        send_mouse(w, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPoint(210, 210));
        QCOMPARE(w->drag_position(), QPoint());
        send_mouse(w, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, QPoint(210, 210));
        QVERIFY(QFile::exists(cfg()));

        // A left drag moves the strip by the grabbed point and saves the new place on release.
        send_mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(210, 215));
        // The drag point is the press position relative to the window: (210, 215) - (200, 200) =
        // (10, 15). Each move places the window at the mouse position minus that point, so (510,
        // 615) gives (500, 600) and the strip stays under the cursor.
        QCOMPARE(w->drag_position(), QPoint(10, 15));
        send_mouse(w, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(510, 615));
        QCOMPARE(w->pos(), QPoint(500, 600));
        send_mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(510, 615));
        // The text includes the line break and indentation, so this check also depends on the
        // layout of the saved file.
        QVERIFY(read_text(cfg()).contains(u"\"x\": 500,\n      \"y\": 600"_s));
    }

    void strips_differ_only_in_width() {
        auto m = make();
        QCOMPARE(m->win_grude()->findChildren<TimerSlotWidget*>().size(), 4);
        QCOMPARE(m->win_dispek()->findChildren<TimerSlotWidget*>().size(), 6);
        QVERIFY(m->win_dispek()->width() > m->win_grude()->width());
        QCOMPARE(m->win_dispek()->height(), m->win_grude()->height());
        // The manager hands out the slots, but the strip's frame is the parent of the slot widget
        // in Qt's object tree.
        QVERIFY(m->slots().value(u"grude_1"_s)->parentWidget() == named<QFrame>(m->win_grude(), "mainFrame"));
        // A strip takes its slots from the manager by key. An unknown key makes the constructor
        // throw instead of building a strip with a gap.
        QVERIFY_THROWS_EXCEPTION(
            std::out_of_range, IndependentStripWindow(u"x"_s, u"X"_s, u"#000000"_s, {u"nope_1"_s}, m.get()));
    }

    void slot_texts_are_never_cut_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("measuring") << 0;
        QTest::newRow("critical") << 1;
        QTest::newRow("no duration") << 2;
        QTest::newRow("ready with a long tag") << 3;
    }
    void slot_texts_are_never_cut() {
        QFETCH(int, state);
        auto m = make();
        m->slots().value(u"dispek_1"_s)->set_name(u"KARUS GİRİŞ ÜST KAPI"_s); // a long name from a rename
        for (const auto& [id, s] : m->slots()) {
            // A start 3725 s in the past gives a stopwatch of 1 h 2 min 5 s, a much longer text
            // than one that has just begun.
            if (state == 0) s->start_measurement(T0 - 3725);
            if (state == 1 || state == 3) {
                set_timing(s, [&](SlotTiming& t) {
                    // 59999 s are 999 minutes and 59 seconds, the longest duration the minute and
                    // second fields can express, so the ready text is at its widest.
                    t.duration_sec = 59999;
                    t.is_measured = true;
                });
            }
            // With 29 s left the slot shows its critical look, whose text must fit as well. The
            // state with no duration needs no setup, as it is how a slot starts.
            if (state == 1) set_timing(s, [&](SlotTiming& t) { t.next_spawn_time = T0 + 29; });
        }
        m->show_all();
        // Sizes settle once the layout has run, so the pending events are handled before any width
        // is read.
        QCoreApplication::processEvents();
        for (const auto& [id, s] : m->slots()) {
            QVERIFY2(named<QLabel>(s, "lbl_name")->width() >=
                         named<QLabel>(s, "lbl_name")->sizeHint().width(),
                     qPrintable(named<QLabel>(s, "lbl_name")->text()));
            QVERIFY2(named<QLabel>(s, "lbl_timer")->width() >=
                         named<QLabel>(s, "lbl_timer")->sizeHint().width(),
                     qPrintable(named<QLabel>(s, "lbl_timer")->text()));
        }
        m->hide_all();
    }

    // ---- manager ----

    void first_start_without_file() {
        auto m = make();
        QVERIFY(!m->win_grude()->isVisible() && !m->win_dispek()->isVisible());
        // Nothing ticks while the strips are hidden; the timer starts when they are shown.
        QVERIFY(!m->timer()->isActive());
        QVERIFY(m->sound_enabled());
        QCOMPARE(named<QPushButton>(m->win_grude(), "btn_sound")->text(), u"🔊"_s);
        QCOMPARE(named<QPushButton>(m->win_dispek(), "btn_sound")->text(), u"🔊"_s);
        // Compared with a tolerance, because a window may hold its opacity in coarser steps than a
        // double.
        QVERIFY(qAbs(m->win_grude()->windowOpacity() - 0.9) < 0.01);
        // The first places depend on the sizes of both strips, so the expected ones are computed
        // from the real windows and not written as numbers.
        const auto places = default_places(screens, m->win_grude()->size(), m->win_dispek()->size());
        QCOMPARE(m->win_grude()->pos(), places->first);
        QCOMPARE(m->win_dispek()->pos(), places->second);
        // The keys keep the order in which the slots were added. Sorted keys would put dispek
        // before grude, and the durations dialog relies on grude_1 coming first.
        QCOMPARE(m->slots().keys(),
                 (QStringList{u"grude_1"_s, u"grude_2"_s, u"grude_3"_s, u"grude_4"_s, u"dispek_1"_s,
                              u"dispek_2"_s, u"dispek_3"_s, u"dispek_4"_s, u"dispek_5"_s, u"dispek_6"_s}));
        QCOMPARE(m->slots().value(u"dispek_1"_s)->name(), u"KARUS GİRİŞ"_s);
        QVERIFY(!QFile::exists(cfg())); // nothing written until something changes
    }

    void show_hide_toggle_and_callback() {
        QList<bool> heard;
        auto m = make([&heard](bool shown) { heard.append(shown); });
        TimerSlotWidget* s = m->slots().value(u"dispek_6"_s);
        set_timing(s, [&](SlotTiming& t) {
            t.duration_sec = 60;
            t.is_measured = true;
            t.kill_time = T0 - 100;
            t.next_spawn_time = T0 - 40;
        }); // ran out while hidden
        // No tick runs while the strips are hidden, so the label still has its first text although
        // the spawn is 40 s past.
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"--:--"_s);

        QVERIFY(m->toggle());
        QVERIFY(m->is_open() && m->win_grude()->isVisible() && m->win_dispek()->isVisible());
        QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"+00:40"_s); // ticked before showing
        QVERIFY(m->timer()->isActive());
        QCOMPARE(m->timer()->interval(), 500);
        QCOMPARE(heard, (QList<bool>{true}));

        // Showing is not skipped when the strips are already visible, so a listener must cope with
        // hearing the same state twice.
        m->show_all(); // again: ticks, shows and tells once more
        QCOMPARE(heard, (QList<bool>{true, true}));

        QVERIFY(!m->toggle());
        QVERIFY(!m->is_open() && !m->win_grude()->isVisible() && !m->timer()->isActive());
        QVERIFY(QFile::exists(cfg()));
        QCOMPARE(heard.last(), false);

        m->hide_all(); // hidden already: saves and tells again
        // Two shows and two hides, each reported once.
        QCOMPARE(heard.size(), 4);

        // is_open false but a strip visible: toggle shows.
        m->win_dispek()->show();
        // toggle() hides only when the manager counts as open and a strip is really visible. Here
        // the flag is off and a strip is visible; after shutdown the flag is on and no strip is.
        // Both cases lead to showing.
        QVERIFY(m->toggle());
        // The close button hides both and tells the shell.
        button_with_text(m->win_dispek(), u"✕"_s)->click();
        QVERIFY(!m->win_grude()->isVisible() && !m->win_dispek()->isVisible());
        QCOMPARE(heard.last(), false);

        // shutdown saves and closes, leaves is_open, never tells.
        m->show_all();
        // The number of reports so far, to prove that shutdown adds none.
        const int before = heard.size();
        QFile::remove(cfg());
        m->shutdown();
        QVERIFY(QFile::exists(cfg()));
        QVERIFY(!m->win_grude()->isVisible() && !m->timer()->isActive());
        QVERIFY(m->is_open());
        QCOMPARE(heard.size(), before);
        // After shutdown the strips come back with a toggle.
        QVERIFY(m->toggle());
        QVERIFY(m->win_grude()->isVisible());
    }

    void tick_refreshes_every_slot_with_one_time() {
        auto m = make();
        for (const auto& [id, s] : m->slots()) {
            set_timing(s, [&](SlotTiming& t) {
                t.duration_sec = 600;
                t.is_measured = true;
                t.next_spawn_time = T0 + 600;
            });
        }
        // 598.5 s are left, and the fraction is dropped for 09:58. All ten slots must agree, as
        // they are refreshed with one time.
        now = T0 + 1.5;
        m->tick();
        for (const auto& [id, s] : m->slots())
            QCOMPARE(named<QLabel>(s, "lbl_timer")->text(), u"09:58"_s);
    }

    void sound_switch_and_opacity_cycle() {
        auto m = make();
        m->toggle_sound();
        QVERIFY(!m->sound_enabled());
        QCOMPARE(named<QPushButton>(m->win_grude(), "btn_sound")->text(), u"🔇"_s);
        QCOMPARE(named<QPushButton>(m->win_dispek(), "btn_sound")->text(), u"🔇"_s);
        QVERIFY(read_text(cfg()).contains(u"\"sound_enabled\": false"_s));
        // The switch belongs to the manager, so pressing it on one strip must change the icon on
        // both.
        button_with_text(m->win_dispek(), u"🔇"_s)->click();
        QVERIFY(m->sound_enabled());
        QCOMPARE(named<QPushButton>(m->win_grude(), "btn_sound")->text(), u"🔊"_s);
        QVERIFY(read_text(cfg()).contains(u"\"sound_enabled\": true"_s));
        QVERIFY(beeper->take().empty()); // switching never beeps

        QList<double> seen;
        for (int i = 0; i < 5; ++i) {
            // Alternates between the two strips to show that they step through one shared opacity.
            // The starting 0.9 is not a step of the cycle; the first press goes to 0.95, then 0.8,
            // 0.6 and 0.4, and back to 0.95.
            button_with_text(i % 2 ? m->win_grude() : m->win_dispek(), u"🪟"_s)->click();
            seen.append(m->current_opacity());
            QVERIFY(qAbs(m->win_grude()->windowOpacity() - m->current_opacity()) < 0.01);
            QVERIFY(qAbs(m->win_dispek()->windowOpacity() - m->current_opacity()) < 0.01);
        }
        QCOMPARE(seen, (QList<double>{0.95, 0.8, 0.6, 0.4, 0.95}));
        QVERIFY(read_text(cfg()).contains(u"\"opacity\": 0.95"_s));
    }

    // ---- settings file ----

    void settings_round_trip_is_exact() {
        const QString text = round_trip_settings_text();
        // Must be in place before the manager is built, since stored positions are checked against
        // the screens while loading. Without this screen the strip saved at x = -1200 would be
        // pulled onto the primary one.
        screens.available.append(QRect(-1280, 0, 1280, 1024)); // a second screen left of the primary
        write_text(cfg(), text);
        auto m = make();
        // The positions are applied by now, and the screens outlive the test, so the extra one is
        // removed here for those that follow.
        screens.available.removeLast();
        QCOMPARE(m->win_grude()->pos(), QPoint(300, 40));
        QCOMPARE(m->win_dispek()->pos(), QPoint(-1200, 115));
        QVERIFY(m->win_grude()->is_locked());
        QCOMPARE(named<QPushButton>(m->win_grude(), "btn_lock")->text(), u"🔒"_s);
        QCOMPARE(named<QPushButton>(m->win_dispek(), "btn_sound")->text(), u"🔇"_s);
        TimerSlotWidget* g2 = m->slots().value(u"grude_2"_s);
        QCOMPARE(named<QPushButton>(g2, "btn_action")->text(),
                 u"🎯 DOĞDU"_s); // a stopwatch restored before the first tick
        QVERIFY(named<QPushButton>(g2, "btn_action")->styleSheet().contains(u"#059669"_s));
        QCOMPARE(named<QLabel>(m->slots().value(u"grude_4"_s), "lbl_name")->text(), u"sağ çıkış \"üst\""_s);

        m->save_config();
        // Compares every character, so key order, indentation, number format and escaping must all
        // survive loading and saving.
        QCOMPARE(read_text(cfg()), text);

        // After a restart the stopwatch includes the time the program was closed.
        now = T0 + 100;
        m->tick();
        // Reading 01:49 at T0 + 100 means the stored start lies between nine and ten seconds
        // before T0. The stopwatch works from that stored start, so closed time counts; stopping
        // it stores the same 109 s.
        QCOMPARE(named<QLabel>(g2, "lbl_timer")->text(), u"01:49 ⏱"_s);
        g2->on_action_button_clicked();
        QCOMPARE(g2->timing().duration_sec, qint64(109));
    }

    void restart_with_countdown_due_alerts_once() {
        {
            // The inner scope destroys the first manager before the second one reads the file that
            // shutdown() wrote.
            auto m = make();
            TimerSlotWidget* s = m->slots().value(u"dispek_4"_s);
            set_timing(s, [&](SlotTiming& t) {
                t.duration_sec = 60;
                t.is_measured = true;
            });
            s->record_kill(0);
            s->update_display(T0); // not due yet
            m->shutdown();
        }
        // Discards the click of the recorded kill, so the count below covers the restart alone.
        beeper->take();
        now = T0 + 3600; // the program was closed meanwhile
        auto m = make();
        m->show_all();
        // Due at T0 + 60 and looked at from T0 + 3600, so it is 3540 s late, shown as +59:00.
        QCOMPARE(named<QLabel>(m->slots().value(u"dispek_4"_s), "lbl_timer")->text(), u"+59:00"_s);
        QCOMPARE(beeper->count(ALERT), 1);
        m->tick();
        // The first display marked the spawn as announced, so the next tick stays silent.
        QCOMPARE(beeper->count(ALERT), 0);
    }

    void broken_settings_files_give_first_places_and_defaults_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("default_places"); // both strips at their first places
        QTest::addColumn<bool>("sound");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QStringList>("names");       // grude_1..grude_4
        QTest::addColumn<QList<qint64>>("durations"); // grude_1..grude_4

        const QStringList built = {u"sol"_s, u"bif monu"_s, u"bif gate"_s, u"sağ"_s};
        const QList<qint64> zero = {0, 0, 0, 0};
        // Valid window entries, joined into many rows. The checking test searches for "x": 700 to
        // recognise them, so that number must stay the same in both places.
        const QString win =
            uR"("windows": {"grude": {"x": 700, "y": 500, "is_locked": true}, "dispek": {"x": 30, "y": 600}})"_s;
        const QString gen = uR"("general": {"sound_enabled": false, "opacity": 0.4})"_s;

        QTest::newRow("not JSON") << u"{ nope"_s << true << true << 0.9 << built << zero;
        QTest::newRow("not an object") << u"[1, 2]"_s << true << true << 0.9 << built << zero;
        QTest::newRow("empty file") << QString() << true << true << 0.9 << built << zero;
        // Values are applied as they are read, and reading ends at the first bad one. Slot 3 has
        // taken its name C before its duration fails, and slot 4 keeps its built-in name. The
        // general settings were read earlier and stay, but both strips go to their first places.
        // The text " 200 " counts as 200.
        QTest::newRow("bad text in the third slot entry stops there")
            << u"{"_s + win + u", "_s + gen +
                   uR"(, "slots": {"grude_1": {"name": "A", "duration_sec": 100}, "grude_2": {"name": "B", "duration_sec": " 200 "},
                   "grude_3": {"name": "C", "duration_sec": "abc"}, "grude_4": {"name": "D", "duration_sec": 400}}})"_s
            << true << false << 0.4 << QStringList{u"A"_s, u"B"_s, u"C"_s, u"sağ"_s}
            << QList<qint64>{100, 200, 0, 0};
        // A missing section is no error, so the rest is still read. 300.7 is cut to 300, and a
        // slot key the program does not know is passed over.
        QTest::newRow("no windows: first places, rest restored")
            << u"{"_s + gen + uR"(, "slots": {"grude_1": {"duration_sec": 300.7}, "zzz_9": {"name": "X"}}})"_s
            << true << false << 0.4 << built << QList<qint64>{300, 0, 0, 0};
        // The sound switch comes before the opacity and is kept, while the slots come after it and
        // are not read, so the name A does not appear.
        QTest::newRow("NaN opacity is refused")
            << u"{"_s + win +
                   uR"(, "general": {"sound_enabled": false, "opacity": NaN}, "slots": {"grude_1": {"name": "A"}}})"_s
            << true << false << 0.9 << built << zero;
        QTest::newRow("opacity above 1 is kept as stored")
            << u"{"_s + win + uR"(, "general": {"opacity": 5}})"_s << false << true << 5.0 << built << zero;
        QTest::newRow("opacity as text") << u"{"_s + win + uR"(, "general": {"opacity": " 0.8 "}})"_s << false
                                         << true << 0.8 << built << zero;
        // A huge number is not a bad value: the position is pulled in and reading goes on, unlike
        // with NaN or Infinity.
        QTest::newRow("position beyond a screen coordinate is pulled onto the screen, the rest kept")
            << uR"({"windows": {"grude": {"x": 1e30, "y": 5}}, "general": {"opacity": 0.4}})"_s << false
            << true << 0.4 << built << zero;
        // The duration is cut down to the largest allowed one instead of ending the load, so slot
        // 2 and the window entries are still applied.
        QTest::newRow("a duration of 1e30 seconds keeps every place, lock and name")
            << u"{"_s + win + u", "_s + gen +
                   uR"(, "slots": {"grude_1": {"name": "A", "duration_sec": 1e30, "is_measured": true}, "grude_2": {"name": "B", "duration_sec": 200}}})"_s
            << false << false << 0.4 << QStringList{u"A"_s, u"B"_s, u"bif gate"_s, u"sağ"_s}
            << QList<qint64>{spawnstrip::MAX_DURATION, 200, 0, 0};
        QTest::newRow("negative duration is kept as stored")
            << u"{"_s + win + uR"(, "slots": {"grude_1": {"name": "A", "duration_sec": -5}}})"_s << false
            << true << 0.9 << QStringList{u"A"_s, u"bif monu"_s, u"bif gate"_s, u"sağ"_s}
            << QList<qint64>{-5, 0, 0, 0};
        // The duration is read before the kill time, so its 60 s are kept although the load stops
        // right after it.
        QTest::newRow("infinite kill time is refused")
            << u"{"_s + win + uR"(, "slots": {"grude_1": {"duration_sec": 60, "kill_time": Infinity}}})"_s
            << true << true << 0.9 << built << QList<qint64>{60, 0, 0, 0};
        // Truth values are read as numbers, so false gives 0 and true gives 1. None of the three
        // ends the load, and the stored places stay.
        QTest::newRow("null and false durations are 0")
            << u"{"_s + win +
                   uR"(, "slots": {"grude_1": {"duration_sec": null}, "grude_2": {"duration_sec": false}, "grude_3": {"duration_sec": true}}})"_s
            << false << true << 0.9 << built << QList<qint64>{0, 0, 1, 0};
        QTest::newRow("name that is no text is refused")
            << u"{"_s + win + uR"(, "slots": {"grude_1": {"name": 5}}})"_s << true << true << 0.9 << built
            << zero;
        // The windows are read first, so a failure there leaves the opacity at its default
        // although the stored 0.4 is valid.
        QTest::newRow("windows that is no object is refused")
            << uR"({"windows": [1], "general": {"opacity": 0.4}})"_s << true << true << 0.9 << built << zero;
    }
    void broken_settings_files_give_first_places_and_defaults() {
        QFETCH(QString, text);
        QFETCH(bool, default_places);
        QFETCH(bool, sound);
        QFETCH(double, opacity);
        QFETCH(QStringList, names);
        QFETCH(QList<qint64>, durations);
        write_text(cfg(), text);
        auto m = make();
        // The function needs its namespace here because the fetched column of the same name hides
        // it.
        const auto places =
            spawnstrip::default_places(screens, m->win_grude()->size(), m->win_dispek()->size());
        // Three outcomes: the load was given up and the first places apply, the valid entries were
        // used as stored, or the stored place was kept but pulled in. The last has no fixed
        // expected position, so it is checked just for not being the first place.
        if (default_places) {
            QCOMPARE(m->win_grude()->pos(), places->first);
            QCOMPARE(m->win_dispek()->pos(), places->second);
        } else if (text.contains(u"\"x\": 700"_s)) {
            QCOMPARE(m->win_grude()->pos(), QPoint(700, 500));
            QVERIFY(m->win_grude()->is_locked());
        } else if (text.contains(u"\"windows\""_s)) {
            // Kept, and pulled onto the primary screen: not the first places.
            QVERIFY(m->win_grude()->pos() != places->first);
        }
        QCOMPARE(m->sound_enabled(), sound);
        QCOMPARE(m->current_opacity(), opacity);
        QCOMPARE(named<QPushButton>(m->win_dispek(), "btn_sound")->text(), sound ? u"🔊"_s : u"🔇"_s);
        QStringList got_names;
        QList<qint64> got_durations;
        for (int i = 1; i <= 4; ++i) {
            const TimerSlotWidget* s = m->slots().value(u"grude_"_s + QString::number(i));
            got_names.append(s->name());
            got_durations.append(s->timing().duration_sec);
        }
        QCOMPARE(got_names, names);
        QCOMPARE(got_durations, durations);
        QVERIFY(std::isfinite(m->current_opacity()));
        // The broken file stays as it was until the first save replaces it whole.
        QCOMPARE(read_text(cfg()), text);
        m->save_config();
        QVERIFY(read_text(cfg()).startsWith(u"{\n  \"windows\": {"_s));
    }

    void partial_windows_entry_and_lost_screen() {
        write_text(
            cfg(),
            uR"({"windows": {"grude": {"x": 5000, "y": 300}, "dispek": {"x": 40, "is_locked": 1}}})"_s);
        // A window that was not moved and not shown reports this position, which tells it apart
        // from one sent to its first place.
        const QPoint system_place(0, 0);
        auto m = make();
        // Saved on a screen that is gone: pulled onto the primary screen.
        QCOMPARE(m->win_grude()->pos(), clamp_to_screens(screens, m->win_grude()->size(), 5000, 300));
        // Pulled in to ten pixels from the right edge of the 1600 pixel wide area, measured at the
        // strip's right side.
        QCOMPARE(m->win_grude()->x(), 1600 - 10 - m->win_grude()->width());
        // "x" without "y": not moved, but the lock applies.
        QCOMPARE(m->win_dispek()->pos(), system_place);
        // The stored lock is the number 1 and not true; it still locks. The other entry has no
        // lock value and stays unlocked.
        QVERIFY(m->win_dispek()->is_locked());
        QVERIFY(!m->win_grude()->is_locked());
    }

    // Values that no rule bounds are taken as they stand and written back unchanged; the placement
    // rule alone pulls a far-off strip onto the screen.
    void out_of_range_values_are_taken_as_stored() {
        // The dispek y value is the largest 32-bit integer, so placement code that adds a height
        // to it in int would overflow. The far-off times in the slots must likewise get through
        // loading, display and saving.
        write_text(
            cfg(),
            uR"({"windows": {"grude": {"x": 5000000, "y": -3000000}, "dispek": {"x": 40, "y": 2147483647}},
            "general": {"opacity": -2},
            "slots": {"grude_1": {"duration_sec": 2000000000, "is_measured": true, "kill_time": -100, "next_spawn_time": 1e12},
                      "grude_2": {"duration_sec": -60, "is_measured": true, "is_measuring": true, "measure_start_time": 5e11}}})"_s);
        auto m = make();
        QCOMPARE(m->win_grude()->pos(), clamp_to_screens(screens, m->win_grude()->size(), 5000000, -3000000));
        QCOMPARE(m->win_dispek()->pos(), clamp_to_screens(screens, m->win_dispek()->size(), 40, 2147483647));
        QCOMPARE(m->current_opacity(), -2.0);
        // Qt limits a window's opacity to the range 0 to 1, so -2 becomes 0 on screen. The manager
        // keeps its own value, and that is what gets saved.
        QCOMPARE(m->win_grude()->windowOpacity(), 0.0);
        const TimerSlotWidget* g1 = m->slots().value(u"grude_1"_s);
        const TimerSlotWidget* g2 = m->slots().value(u"grude_2"_s);
        QCOMPARE(g1->timing().duration_sec, qint64(2000000000));
        QCOMPARE(g1->timing().kill_time, std::optional<double>(-100.0));
        QCOMPARE(g1->timing().next_spawn_time, std::optional<double>(1e12));
        QCOMPARE(g2->timing().duration_sec, qint64(-60));
        QCOMPARE(g2->timing().measure_start_time, std::optional<double>(5e11));
        QCOMPARE(named<QPushButton>(g2, "btn_action")->text(), BTN_TEXT_MEASURING);
        m->show_all(); // the first tick shows every slot without a fault
        QCOMPARE(named<QLabel>(g1, "lbl_timer")->text().isEmpty(), false);
        m->hide_all();

        // Read after hide_all(), which saves. Large whole numbers must be written as plain digits,
        // so 5e11 comes back as 500000000000.
        const QString saved = read_text(cfg());
        QVERIFY2(saved.contains(u"\"opacity\": -2"_s), qPrintable(saved));
        QVERIFY2(saved.contains(u"\"duration_sec\": 2000000000"_s), qPrintable(saved));
        QVERIFY2(saved.contains(u"\"duration_sec\": -60"_s), qPrintable(saved));
        QVERIFY2(saved.contains(u"\"kill_time\": -100"_s), qPrintable(saved));
        QVERIFY2(saved.contains(u"\"measure_start_time\": 500000000000"_s), qPrintable(saved));
    }

    void save_failures_are_silent_and_folders_are_made() {
        // The first save creates missing folders.
        const QString deep = dir->filePath(u"a/b/c"_s);
        {
            // A scope of its own ends this manager before the next part. toggle_sound() serves as
            // the shortest way to trigger a save.
            SpawnstripManager m(deep);
            m.toggle_sound();
            QVERIFY(QFile::exists(deep + u"/vovudur_strip_config.json"_s));
        }
        // A folder that cannot be made (a file stands in its place): nothing breaks.
        const QString blocker = dir->filePath(u"blocker"_s);
        write_text(blocker, u"x"_s);
        SpawnstripManager m(blocker + u"/sub"_s);
        // The save fails, but the change in memory holds, and hide_all() tries to save a second
        // time.
        m.toggle_sound();
        m.hide_all();
        QVERIFY(!m.sound_enabled());
        // The file in the way must be neither replaced nor emptied.
        QCOMPARE(read_text(blocker), u"x"_s);
    }

    // ---- durations dialog ----

    void durations_dialog_rows() {
        auto m = make();
        auto* g1 = m->slots().value(u"grude_1"_s);
        // 2730 s are split into 45 minutes and 30 seconds for the two fields.
        set_timing(g1, [&](SlotTiming& t) {
            t.duration_sec = 2730;
            t.is_measured = true;
        });
        auto* g2 = m->slots().value(u"grude_2"_s);
        set_timing(g2, [&](SlotTiming& t) { t.duration_sec = 300; }); // not measured: shown as 0
        auto* g3 = m->slots().value(u"grude_3"_s);
        set_timing(g3, [&](SlotTiming& t) { t.is_measured = true; }); // measured, no duration
        auto* d1 = m->slots().value(u"dispek_1"_s);
        // 60000 s are 1000 minutes, one more than the minute field takes, so it shows 999.
        set_timing(d1, [&](SlotTiming& t) {
            t.duration_sec = 60000;
            t.is_measured = true;
        });
        d1->set_name(u"<b>x</b>"_s);

        MobDurationSettingsDialog dlg(m.get());
        QCOMPARE(dlg.windowTitle(), u"Dispek & Grude Çıkış Süreleri (10 Slot Bağımsız)"_s);
        QCOMPARE(int(dlg.slot_inputs().size()), 10);
        QCOMPARE(dlg.slot_inputs().front().first, u"grude_1"_s);
        QCOMPARE(dlg.row(u"grude_1"_s)->spin_m->value(), 45);
        QCOMPARE(dlg.row(u"grude_1"_s)->spin_s->value(), 30);
        QCOMPARE(dlg.row(u"grude_1"_s)->status_lbl->text(), u"✅ Tespit Edildi"_s);
        QCOMPARE(dlg.row(u"grude_2"_s)->spin_m->value(), 0);
        QCOMPARE(dlg.row(u"grude_2"_s)->status_lbl->text(), u"⚠️ Belirsiz"_s);
        QCOMPARE(dlg.row(u"grude_3"_s)->status_lbl->text(), u"⚠️ Belirsiz"_s);
        QCOMPARE(dlg.row(u"dispek_1"_s)->spin_m->value(), 999);
        QCOMPARE(dlg.row(u"dispek_1"_s)->spin_m->suffix(), u" dk"_s);
        QCOMPARE(dlg.row(u"dispek_1"_s)->spin_s->maximum(), 59);
        // Row titles are bold markup, so a name with its own tags has to be escaped inside them.
        // The label is searched by its text.
        bool escaped = false;
        for (QLabel* l : dlg.findChildren<QLabel*>())
            escaped |= l->text() == u"<b>&lt;b&gt;x&lt;/b&gt;</b>"_s;
        QVERIFY(escaped);

        // Typing leaves the status; a row clear and the bulk fills change it.
        dlg.row(u"grude_2"_s)->spin_m->setValue(7);
        QCOMPARE(dlg.row(u"grude_2"_s)->status_lbl->text(), u"⚠️ Belirsiz"_s);
        QList<QPushButton*> clears;
        // Clear buttons are found by object name, as the ten of them cannot be told apart by that;
        // the row each belongs to is worked out later from its parent widget.
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->objectName() == u"btnResetSingle"_s) clears.append(b);
        QCOMPARE(clears.size(), 10);

        // Saving: a row cleared becomes unmeasured, a row left alone is written again.
        set_timing(g1, [&](SlotTiming& t) {
            t.kill_time = T0 - 100;
            t.next_spawn_time = T0 + 2630;
        });
        set_timing(d1, [&](SlotTiming& t) {
            t.kill_time = T0 - 50;
            t.next_spawn_time = T0 + 59950;
        });
        // A row's clear button and its minute field share a parent widget, which picks out the
        // button for dispek_1.
        for (QPushButton* b : clears)
            if (b->parentWidget() == dlg.row(u"dispek_1"_s)->spin_m->parentWidget()) b->click();
        QCOMPARE(dlg.row(u"dispek_1"_s)->status_lbl->text(), u"⚠️ Belirsiz"_s);
        dlg.row(u"grude_1"_s)->spin_m->setValue(1); // re-timed kill is now due
        dlg.row(u"grude_1"_s)->spin_s->setValue(0);
        button_with_text(&dlg, u"💾 Değişiklikleri Kaydet"_s)->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(g1->timing().duration_sec, qint64(60));
        // The kill at T0 - 100 stays and the duration becomes 60 s, so the spawn moves to T0 - 40
        // and is already 40 s late.
        QCOMPARE(*g1->timing().next_spawn_time, T0 - 40);
        QCOMPARE(named<QLabel>(g1, "lbl_timer")->text(), u"+00:40"_s); // ticked after saving
        QCOMPARE(g2->timing().duration_sec, qint64(7 * 60));
        QVERIFY(g2->timing().is_measured);
        // The row stood at zero and was not touched. Saving writes it too, and a zero duration
        // takes away the measured mark that the slot had before.
        QCOMPARE(g3->timing().duration_sec, qint64(0));
        QVERIFY(!g3->timing().is_measured);
        QVERIFY(!d1->timing().is_measured);
        QCOMPARE(d1->timing().duration_sec, qint64(0));
        QCOMPARE(*d1->timing().next_spawn_time, T0 + 59950); // a cleared row keeps its countdown times
        QCOMPARE(named<QLabel>(d1, "lbl_timer")->text(), u"--:-- (Süre Yok)"_s);
        QVERIFY(read_text(cfg()).contains(u"\"duration_sec\": 420"_s));
    }

    void durations_dialog_bulk_fill_and_cancel() {
        auto m = make();
        auto* g1 = m->slots().value(u"grude_1"_s);
        // Its spawn announced once (due 10 s ago: beeped and saved), then counting from a kill 10 s
        // ago with the announcement left as it was.
        set_timing(g1, [&](SlotTiming& t) {
            t.duration_sec = 2730;
            t.is_measured = true;
            t.kill_time = T0 - 2740;
            t.next_spawn_time = T0 - 10;
        });
        // Announces the overdue spawn and sets the mark that the last part of this test looks for.
        // The save this causes is removed next, so that a later file can only come from the
        // dialog.
        g1->update_display(T0);
        QFile::remove(cfg());
        set_timing(g1, [&](SlotTiming& t) {
            t.kill_time = T0 - 10;
            t.next_spawn_time = T0 - 10 + 2730;
        });
        {
            MobDurationSettingsDialog dlg(m.get());
            button_with_text(&dlg, u"Toplu 45 dk Yap"_s)->click();
            for (const auto& [id, r] : dlg.slot_inputs()) {
                QCOMPARE(r.spin_m->value(), 45);
                QCOMPARE(r.spin_s->value(), 0);
                QCOMPARE(r.status_lbl->text(), u"✅ Manuel"_s);
            }
            button_with_text(&dlg, u"İptal"_s)->click();
            // Cancelling drops what the fields hold; slots are written on saving alone, so the
            // checks below find the old duration and no file.
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
        QCOMPARE(g1->timing().duration_sec, qint64(2730));
        QVERIFY(!m->slots().value(u"grude_2"_s)->timing().is_measured);
        QVERIFY(!QFile::exists(cfg()));

        MobDurationSettingsDialog dlg(m.get());
        dlg.fill_all_minutes(60);
        // Called directly, so the dialog is neither shown nor run as a modal one.
        dlg.save_and_apply();
        for (const auto& [id, s] : m->slots())
            QCOMPARE(s->timing().duration_sec, qint64(3600));
        // The kill at T0 - 10 is kept and the new 3600 s are counted from it. The spawn still lies
        // ahead, so the announced mark is not touched.
        QCOMPARE(*g1->timing().next_spawn_time, T0 - 10 + 3600);
        QVERIFY(g1->notified_spawn()); // left alone: no second alert for this countdown
        QVERIFY(QFile::exists(cfg()));
    }

    void settings_dialog_parent_follows_grude_strip() {
        auto m = make();
        m->win_dispek()->show();
        // A made-up pointer that is compared but not followed. Since it is not null, finding null
        // afterwards proves that the answer ran and that the dialog had no parent.
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        answer_next([&](QWidget* w) {
            parent = w->parentWidget();
            static_cast<QDialog*>(w)->reject();
        });
        // The grude strip is hidden at this point, so the dialog gets no parent, although the
        // other strip is visible.
        m->open_global_settings();
        QCOMPARE(parent, static_cast<QWidget*>(nullptr));

        m->show_all();
        answer_next([&](QWidget* w) {
            parent = w->parentWidget();
            QVERIFY(m->timer()->isActive()); // the tick goes on meanwhile
            static_cast<QDialog*>(w)->reject();
        });
        // The dialog is opened from the dispek strip and must still belong to the grude one, which
        // is now visible.
        button_with_text(m->win_dispek(), u"⚙"_s)->click();
        QCOMPARE(parent, static_cast<QWidget*>(m->win_grude()));
    }
};

// Supplies main() with a QApplication, which widgets need. The generated moc source has to be
// included below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(SpawnstripWidgetsTest)
#include "test_widgets.moc"
