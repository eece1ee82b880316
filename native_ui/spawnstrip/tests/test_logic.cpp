/*
 * Checks the strips' pure functions: time texts, countdown states, styles, window placement and
 * the reading of stored JSON values. Most tests are tables, where a _data slot fills rows of
 * inputs and expected results and the slot of the same name runs once for each row. The current
 * time and the screens are passed in as plain values, so no real clock, display or application
 * object is involved. Small helpers build a running countdown, a parsed JSON value and a
 * single-screen setup for the rows.
 */
#include "spawnstrip/config.h"
#include "spawnstrip/logic.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace spawnstrip;

// Lets a ScreenSet travel through QTest columns and QFETCH. The macro has to stand outside the
// namespaces.
Q_DECLARE_METATYPE(spawnstrip::ScreenSet)

namespace {
// A measured slot in mid-countdown, with the kill worked back from the spawn: duration 2700 and a
// spawn in 30 s give a kill 2670 s ago.
SlotTiming counting(qint64 duration, double next) {
    SlotTiming t;
    t.duration_sec = duration;
    t.is_measured = true;
    t.kill_time = next - double(duration);
    t.next_spawn_time = next;
    return t;
}

// For input that must parse: bad text aborts the whole run through qFatal. Tests of rejected text
// call parse_ordered_json themselves.
JsonValue parse(const char* text) {
    const auto v = parse_ordered_json(QByteArray(text));
    if (!v) qFatal("test JSON did not parse: %s", text);
    return *v;
}

// avail is the free area, used both as the only screen and as the primary one; full is the whole
// primary screen including panels.
ScreenSet one_screen(const QRect& avail, const QRect& full) {
    ScreenSet s;
    s.available = {avail};
    s.primary_available = avail;
    s.primary_geometry = full;
    return s;
}
} // namespace

class SpawnstripLogicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The clock gains an hours part only from 3600 s on. The tag and the words drop zero seconds
    // but keep zero minutes, as in 0m59s.
    void durations_show_as_clock_tag_and_words_without_empty_parts_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("duration");
        QTest::newRow("under a minute") << qint64(59) << u"00:59"_s << u"0m59s"_s << u"0 dk 59 sn"_s;
        QTest::newRow("minute and seconds") << qint64(75) << u"01:15"_s << u"1m15s"_s << u"1 dk 15 sn"_s;
        QTest::newRow("whole minutes") << qint64(120) << u"02:00"_s << u"2m"_s << u"2 dk"_s;
        QTest::newRow("below an hour") << qint64(3599) << u"59:59"_s << u"59m59s"_s << u"59 dk 59 sn"_s;
        // 3725 s is 1 h 2 min 5 s on the clock, but 62 * 60 + 5 in the two other forms.
        QTest::newRow("minutes never fold into hours")
            << qint64(3725) << u"01:02:05"_s << u"62m5s"_s << u"62 dk 5 sn"_s;
        QTest::newRow("45 minutes") << qint64(2700) << u"45:00"_s << u"45m"_s << u"45 dk"_s;
        QTest::newRow("45 and a half") << qint64(2730) << u"45:30"_s << u"45m30s"_s << u"45 dk 30 sn"_s;
        QTest::newRow("three-digit hours")
            << qint64(100 * 3600 + 1) << u"100:00:01"_s << u"6000m1s"_s << u"6000 dk 1 sn"_s;
        // A settings file may hold any whole number; negative ones round down, as minutes and seconds.
        QTest::newRow("negative duration") << qint64(-5) << u"00:00"_s << u"-1m55s"_s << u"-1 dk 55 sn"_s;
        // Rounding down gives -153722867280912931 * 60 + 52. Code that negated this value first
        // would overflow, since its positive counterpart does not fit in a qint64.
        QTest::newRow("smallest whole number")
            << std::numeric_limits<qint64>::min() << u"00:00"_s << u"-153722867280912931m52s"_s
            << u"-153722867280912931 dk 52 sn"_s;
    }
    void durations_show_as_clock_tag_and_words_without_empty_parts() {
        QFETCH(qint64, seconds);
        QFETCH(QString, clock);
        QFETCH(QString, tag);
        QFETCH(QString, duration);
        QCOMPARE(clock_text(seconds), clock);
        QCOMPARE(duration_tag(seconds), tag);
        QCOMPARE(duration_text(seconds), duration);
    }

    // Fractions are cut, not rounded, and the result never falls below 1, so even a stopwatch
    // whose end lies before its start yields a usable duration.
    void stopwatch_stores_whole_seconds_and_at_least_one_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("within the first second stores 1") << 0.4 << qint64(1);
        QTest::newRow("59.9 s stores 59") << 59.9 << qint64(59);
        QTest::newRow("120.4 s stores 120") << 120.4 << qint64(120);
        QTest::newRow("start after stop (clock set back) stores 1") << -30.0 << qint64(1);
        QTest::newRow("across a long restart") << 3.0 * 86400 + 0.5 << qint64(3 * 86400);
    }
    void stopwatch_stores_whole_seconds_and_at_least_one() {
        QFETCH(double, elapsed);
        QFETCH(qint64, stored);
        // Near 1.7 billion a double still resolves well under a microsecond, so the tenths in the
        // rows survive the addition and no row lands on the wrong second.
        const double start = 1700000000.25;
        QCOMPARE(measured_duration(start, start + elapsed), stored);
    }

    // The rows pin the limits: up to 0 s left is spawned, up to 30 critical, up to 120 warning,
    // and above that counting. The state follows the exact remainder while the text drops the
    // fraction, so 30.5 s reads 00:30 and is still a warning. Overdue time counts up with a plus
    // sign, -61.5 giving +01:01.
    void countdown_shows_spawned_from_the_due_moment_on_data() {
        QTest::addColumn<double>("rem");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("timer");
        QTest::addColumn<QString>("name");
        const QString tagged = u"Boss [45m]"_s;
        QTest::newRow("exactly due is spawned") << 0.0 << u"spawned"_s << u"+00:00"_s << u"Boss ● DOĞDU"_s;
        QTest::newRow("just past due") << -0.7 << u"spawned"_s << u"+00:00"_s << u"Boss ● DOĞDU"_s;
        QTest::newRow("a minute past") << -61.5 << u"spawned"_s << u"+01:01"_s << u"Boss ● DOĞDU"_s;
        QTest::newRow("an hour past") << -3725.0 << u"spawned"_s << u"+01:02:05"_s << u"Boss ● DOĞDU"_s;
        QTest::newRow("under a second is critical")
            << 0.4 << u"critical"_s << u"00:00"_s << u"Boss ● KRİTİK"_s;
        QTest::newRow("30 s is still critical") << 30.0 << u"critical"_s << u"00:30"_s << u"Boss ● KRİTİK"_s;
        QTest::newRow("30.5 s is warning") << 30.5 << u"warning"_s << u"00:30"_s << u"Boss ● YAKIN"_s;
        QTest::newRow("120 s is still warning") << 120.0 << u"warning"_s << u"02:00"_s << u"Boss ● YAKIN"_s;
        QTest::newRow("120.5 s is counting") << 120.5 << u"counting"_s << u"02:00"_s << tagged;
        QTest::newRow("long countdown") << 3725.9 << u"counting"_s << u"01:02:05"_s << tagged;
    }
    void countdown_shows_spawned_from_the_due_moment_on() {
        QFETCH(double, rem);
        QFETCH(QString, state);
        QFETCH(QString, timer);
        QFETCH(QString, name);
        const double now = 1700000000.0;
        // The duration is 2700 in every row, yet its [45m] tag shows only while counting; in the
        // nearer states a status word takes its place. The button is the same in all of them.
        const DisplayView v = compute_display(counting(2700, now + rem), u"Boss"_s, now);
        QCOMPARE(v.state, state);
        QCOMPARE(v.timer_text, timer);
        QCOMPARE(v.name_text, name);
        QCOMPARE(v.button_text, u"⚔️ Kesildi"_s);
        QCOMPARE(v.button_mode, u"idle"_s);
    }

    void idle_slot_shows_ready_with_its_duration() {
        const double now = 1700000000.0;
        SlotTiming t;
        t.duration_sec = 2700;
        t.is_measured = true;
        DisplayView v = compute_display(t, u"Boss"_s, now);
        QCOMPARE(v.state, u"idle"_s);
        QCOMPARE(v.name_text, u"Boss [45m]"_s);
        QCOMPARE(v.timer_text, u"Hazır (45m)"_s);
        t.duration_sec = 2730;
        QCOMPARE(compute_display(t, u"Boss"_s, now).timer_text, u"Hazır (45m30s)"_s);

        // Measured without a duration, or a countdown kept after the duration was cleared.
        t.duration_sec = 0;
        // The spawn is 10 s overdue, but without a duration the slot must not show as spawned.
        t.next_spawn_time = now - 10;
        v = compute_display(t, u"Boss"_s, now);
        QCOMPARE(v.name_text, u"Boss"_s);
        QCOMPARE(v.timer_text, u"--:-- (Süre Yok)"_s);

        // A stopwatch shows its elapsed time; one without a start time is not measuring.
        t = SlotTiming();
        t.is_measuring = true;
        // 65.9 s elapsed reads 01:05, the fraction being cut here too.
        t.measure_start_time = now - 65.9;
        v = compute_display(t, u"Boss"_s, now);
        QCOMPARE(v.state, u"measuring"_s);
        QCOMPARE(v.timer_text, u"01:05 ⏱"_s);
        QCOMPARE(v.name_text, u"Boss ● ÖLÇÜLÜYOR"_s);
        QCOMPARE(v.button_text, u"🎯 DOĞDU"_s);
        QCOMPARE(v.button_mode, u"measuring"_s);
        t.measure_start_time = now - 3600;
        QCOMPARE(compute_display(t, u"Boss"_s, now).timer_text, u"01:00:00 ⏱"_s);
        // The elapsed time would be -50 s; the display stops at zero instead of showing a negative
        // stopwatch.
        t.measure_start_time = now + 50; // clock went back
        QCOMPARE(compute_display(t, u"Boss"_s, now).timer_text, u"00:00 ⏱"_s);
        t.measure_start_time = std::nullopt;
        QCOMPARE(compute_display(t, u"Boss"_s, now).state, u"idle"_s);

        // A time of 0 counts as not set.
        t = counting(2700, 0.0);
        // Taken as a real time, 0 would be a spawn overdue by 1.7 billion seconds; the slot has to
        // read as ready instead.
        QCOMPARE(compute_display(t, u"Boss"_s, now).timer_text, u"Hazır (45m)"_s);
    }

    // Converting NaN or a double outside the 64-bit range to an integer is undefined in C++, so
    // whole_seconds has to catch such values first. NaN becomes 0, and huge values keep their
    // sign.
    void strange_clock_values_do_not_overflow() {
        const double huge = 1e300;
        QCOMPARE(whole_seconds(std::numeric_limits<double>::quiet_NaN()), qint64(0));
        QVERIFY(whole_seconds(huge) > 0);
        QVERIFY(whole_seconds(-huge) < 0);
        // At 1e300 subtracting 60 changes nothing, so the kill and the spawn are the same number.
        // The slot must still count down and show some text.
        const DisplayView v = compute_display(counting(60, huge), u"x"_s, 0.0);
        QCOMPARE(v.state, u"counting"_s);
        QVERIFY(!v.timer_text.isEmpty());
    }

    void idle_and_counting_take_group_colours_and_other_states_look_alike() {
        // Idle and counting take the group colours; the other states look the same for both groups.
        QVERIFY(state_style(u"idle"_s, u"grude"_s).frame.contains(u"border-top:2px solid #f59e0b;"_s));
        QCOMPARE(state_style(u"idle"_s, u"dispek"_s).name,
                 u"color:#38bdf8; font-weight:bold; font-size:8px;"_s);
        QVERIFY(state_style(u"counting"_s, u"dispek"_s).frame.contains(u"#06b6d4"_s));
        // Only the frame and name styles are compared between the groups here.
        for (const QString& st : {u"warning"_s, u"critical"_s, u"spawned"_s, u"measuring"_s}) {
            const StateStyle a = state_style(st, u"grude"_s);
            const StateStyle b = state_style(st, u"dispek"_s);
            QCOMPARE(a.frame, b.frame);
            QCOMPARE(a.name, b.name);
        }
        // An unknown state falls back to the idle look of the same group.
        QCOMPARE(state_style(u"nonsense"_s, u"grude"_s).frame, state_style(u"idle"_s, u"grude"_s).frame);
        QCOMPARE(state_style(u"idle"_s, u"grude"_s).timer,
                 u"color:#64748b; font-size:10px; font-weight:bold;"_s);
    }

    void opacity_cycles_through_four_steps_and_odd_values_restart_it() {
        QList<double> seen;
        double v = 0.9;
        // Each result feeds the next call. The start value 0.9 is not a step, so it leads to 0.95;
        // the fifth call shows the wrap from 0.4 back to the top.
        for (int i = 0; i < 5; ++i)
            seen.append(v = next_opacity(v));
        QCOMPARE(seen, (QList<double>{0.95, 0.8, 0.6, 0.4, 0.95}));
        QCOMPARE(next_opacity(0.7), 0.95);
    }

    // Two rules meet here. A strip whose grip point is on a screen is moved just far enough to fit
    // that screen's free area, with no margin; otherwise it goes to the primary screen and keeps
    // 10 pixels from the edges.
    void strips_open_wholly_inside_a_screens_free_area_data() {
        QTest::addColumn<ScreenSet>("screens");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("saved");
        QTest::addColumn<QPoint>("placed");
        const ScreenSet s800 = one_screen(QRect(0, 0, 800, 600), QRect(0, 0, 800, 600));
        // With an 800 by 600 area and a 500 by 80 strip, the last corner that fits is (300, 520),
        // so this row sits exactly on the limit.
        QTest::newRow("wholly on the screen is kept")
            << s800 << QSize(500, 80) << QPoint(300, 520) << QPoint(300, 520);
        // A strip whose grip point is on the screen but which runs beyond its edges moves wholly onto it.
        QTest::newRow("grip point on the edge, strip beyond it")
            << s800 << QSize(500, 80) << QPoint(759, 579) << QPoint(300, 520);
        // Only x changes, from 700 to 800 - 500 = 300; y already fits and is kept.
        QTest::newRow("mostly off screen but grip on it")
            << s800 << QSize(500, 80) << QPoint(700, 100) << QPoint(300, 100);
        // Beyond the screen: pulled onto the primary screen, 10 pixels in.
        QTest::newRow("one pixel further is pulled in")
            << s800 << QSize(120, 40) << QPoint(760, 579) << QPoint(670, 550);
        QTest::newRow("lost screen, wide strip")
            << s800 << QSize(500, 80) << QPoint(900, 300) << QPoint(290, 300);
        QTest::newRow("far top-left") << s800 << QSize(500, 80) << QPoint(-500, -500) << QPoint(10, 10);
        // The right-hand limit would be 800 - 1000 - 10 = -210, left of the screen, so the left
        // and top margin of 10 decides.
        QTest::newRow("strip larger than the area: left and top win")
            << s800 << QSize(1000, 700) << QPoint(5000, 5000) << QPoint(10, 10);
        // A panel at the top: the free area starts below it, and a strip under the panel comes out.
        const ScreenSet panel = one_screen(QRect(0, 27, 800, 573), QRect(0, 0, 800, 600));
        QTest::newRow("under a top panel") << panel << QSize(500, 60) << QPoint(100, 10) << QPoint(100, 27);

        // A second screen left of the primary (negative coordinates) keeps its strips.
        ScreenSet two = one_screen(QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1080));
        two.available.append(QRect(-1280, 0, 1280, 1024));
        QTest::newRow("second screen left of the primary")
            << two << QSize(500, 80) << QPoint(-1200, 300) << QPoint(-1200, 300);
        // The grip is on the left screen, whose area ends at x = 0, so the strip goes to 0 - 500 =
        // -500 and no longer spans both.
        QTest::newRow("across the two screens' border")
            << two << QSize(500, 80) << QPoint(-300, 300) << QPoint(-500, 300);
        // A primary screen that does not stand at the origin pulls strips into its own area.
        ScreenSet shifted = one_screen(QRect(1920, 200, 1600, 860), QRect(1920, 200, 1600, 900));
        QTest::newRow("primary not at the origin")
            << shifted << QSize(500, 80) << QPoint(100, 100) << QPoint(1930, 210);
        // With no area to measure against, x is still raised to 10 and y is kept.
        QTest::newRow("no screens at all")
            << ScreenSet() << QSize(500, 80) << QPoint(-5, 300) << QPoint(10, 300);
    }
    void strips_open_wholly_inside_a_screens_free_area() {
        QFETCH(ScreenSet, screens);
        QFETCH(QSize, size);
        QFETCH(QPoint, saved);
        QFETCH(QPoint, placed);
        QCOMPARE(clamp_to_screens(screens, size, saved.x(), saved.y()), placed);
    }

    // The first strip is centred 40 pixels below the top of the free area, the second 50 further
    // left and 75 lower. For width 500 on 800 that is x = (800 - 500) / 2 = 150, then 100.
    void first_places_are_inside_the_free_area_and_below_the_desks_top_bar_data() {
        QTest::addColumn<ScreenSet>("screens");
        QTest::addColumn<int>("width"); // of both strips, 60 high
        QTest::addColumn<QRect>("keep_clear");
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QPoint>("second");
        const ScreenSet s800 = one_screen(QRect(0, 0, 800, 560), QRect(0, 0, 800, 600));
        QTest::newRow("centred on the primary screen")
            << s800 << 500 << QRect() << QPoint(150, 40) << QPoint(100, 115);
        // Centring would give x = 5 and then -45; both are brought to 10, where a strip of 790
        // just ends at the screen's edge.
        QTest::newRow("strips nearly as wide as the screen stay on it")
            << s800 << 790 << QRect() << QPoint(10, 40) << QPoint(10, 115);
        QTest::newRow("primary away from the origin")
            << one_screen(QRect(1920, 200, 800, 560), QRect(1920, 200, 800, 600)) << 500 << QRect()
            << QPoint(2070, 240) << QPoint(2020, 315);
        QTest::newRow("below a top panel") << one_screen(QRect(0, 27, 800, 573), QRect(0, 0, 800, 600)) << 500
                                           << QRect() << QPoint(150, 67) << QPoint(100, 142);
        // The desk's top bar on a laptop's screen: the strips open below it.
        const ScreenSet laptop = one_screen(QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720));
        // The bar covers y 40 to 95, so the first strip starts at 96 + 10 = 106 and the second 75
        // below it.
        QTest::newRow("below the desk's top bar")
            << laptop << 500 << QRect(14, 40, 1252, 56) << QPoint(390, 106) << QPoint(340, 181);
        // The bar begins at x = 1400, outside the 1280-wide primary screen, so the usual 40
        // stands.
        QTest::newRow("a top bar on another screen changes nothing")
            << laptop << 500 << QRect(1400, 40, 1252, 56) << QPoint(390, 40) << QPoint(340, 115);
        // Below the bar the first strip gets y = 100. The second would start at 175, but a 60-high
        // strip must start by 140 to fit in 200, so the two overlap here.
        QTest::newRow("a short screen keeps both inside")
            << one_screen(QRect(0, 0, 800, 200), QRect(0, 0, 800, 200)) << 500 << QRect(0, 30, 800, 60)
            << QPoint(150, 100) << QPoint(100, 140);
    }
    void first_places_are_inside_the_free_area_and_below_the_desks_top_bar() {
        QFETCH(ScreenSet, screens);
        QFETCH(int, width);
        QFETCH(QRect, keep_clear);
        QFETCH(QPoint, first);
        QFETCH(QPoint, second);
        const auto p = default_places(screens, QSize(width, 60), QSize(width, 60), keep_clear);
        QVERIFY(p);
        QCOMPARE(p->first, first);
        QCOMPARE(p->second, second);
        // Without a screen there is no place to offer, and the result is empty.
        QVERIFY(!default_places(ScreenSet(), QSize(width, 60), QSize(width, 60)));
    }

    // Members are kept as a list in file order, so they can be checked by position.
    void ordered_json_keeps_file_order() {
        const JsonValue v = parse(R"({"b": 1, "a": {"z": [1, 2.5, "ş"], "y": null}, "b": 3})");
        QCOMPARE(v.members.size(), size_t(2));
        QCOMPARE(v.members[0].first, u"b"_s);
        QCOMPARE(v.members[0].second.integer, qint64(3)); // repeated key: first place, last value
        QCOMPARE(v.members[1].first, u"a"_s);
        const JsonValue& a = v.members[1].second;
        QCOMPARE(a.members[0].first, u"z"_s);
        QCOMPARE(a.members[0].second.items[2].text, u"ş"_s);
        QCOMPARE(a.members[1].second.kind, JsonValue::Kind::Null);

        // In turn: an unclosed object, a missing value, a trailing comma, a missing colon, a raw
        // control character, a leading zero, text after the value, a cut-off literal and no text
        // at all.
        for (const char* bad : {"{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"\x01\"", "01", "{} x", "nul", ""})
            QVERIFY2(!parse_ordered_json(QByteArray(bad)), bad);
        // The byte 0xFF occurs nowhere in valid UTF-8.
        QVERIFY(!parse_ordered_json(QByteArray("\"\xff\""))); // not UTF-8
        QByteArray deep(10000, '[');
        QVERIFY(!parse_ordered_json(deep)); // nesting is bounded, never a stack overflow
        // NaN and -Infinity are accepted although standard JSON has no such literals. An integer
        // too long for 64 bits is marked as big_integer rather than refused.
        const JsonValue nan = parse("[NaN, -Infinity, 123456789012345678901234567890, \"\\u011f\"]");
        QVERIFY(std::isnan(nan.items[0].real));
        QVERIFY(std::isinf(nan.items[1].real));
        QVERIFY(nan.items[2].big_integer);
        QCOMPARE(nan.items[3].text, u"ğ"_s);
    }

    // Each row reads one value in three ways: as a whole number, as a real and as true or false.
    // They can differ: the text "4.5" is a real but not a whole number, and "abc" is neither, yet
    // counts as true because it is not empty.
    void stored_numbers_truncate_toward_zero_and_read_their_truth_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("whole_ok");
        QTest::addColumn<qint64>("whole");
        QTest::addColumn<bool>("real_ok");
        QTest::addColumn<bool>("truth");
        QTest::newRow("integer") << QByteArray("300") << true << qint64(300) << true << true;
        QTest::newRow("fraction cut toward zero")
            << QByteArray("300.7") << true << qint64(300) << true << true;
        QTest::newRow("negative fraction") << QByteArray("-2.9") << true << qint64(-2) << true << true;
        QTest::newRow("integer text with blanks")
            << QByteArray("\" 42 \"") << true << qint64(42) << true << true;
        QTest::newRow("decimal text is no whole number")
            << QByteArray("\"4.5\"") << false << qint64(0) << true << true;
        QTest::newRow("garbage text") << QByteArray("\"abc\"") << false << qint64(0) << false << true;
        QTest::newRow("true") << QByteArray("true") << true << qint64(1) << true << true;
        QTest::newRow("false") << QByteArray("false") << true << qint64(0) << true << false;
        QTest::newRow("null") << QByteArray("null") << false << qint64(0) << false << false;
        QTest::newRow("empty text") << QByteArray("\"\"") << false << qint64(0) << false << false;
        QTest::newRow("empty list") << QByteArray("[]") << false << qint64(0) << false << false;
        // NaN and Infinity are refused as numbers but still count as true.
        QTest::newRow("NaN") << QByteArray("NaN") << false << qint64(0) << false << true;
        QTest::newRow("Infinity") << QByteArray("Infinity") << false << qint64(0) << false << true;
        // A number beyond 64 bits still is one: it reads as the nearest that fits.
        QTest::newRow("huge integer") << QByteArray("123456789012345678901234567890") << true
                                      << std::numeric_limits<qint64>::max() << true << true;
        QTest::newRow("large real") << QByteArray("1e12") << true << qint64(1000000000000) << true << true;
        QTest::newRow("real beyond 64 bits")
            << QByteArray("1e19") << true << std::numeric_limits<qint64>::max() << true << true;
        QTest::newRow("negative real beyond 64 bits")
            << QByteArray("-1e30") << true << std::numeric_limits<qint64>::min() << true << true;
        QTest::newRow("integer text beyond 64 bits") << QByteArray("\"99999999999999999999\"") << true
                                                     << std::numeric_limits<qint64>::max() << true << true;
        // Unlike the literal Infinity above, a number written out in digits is accepted even when
        // it is too large for a double, and its whole value stops at the 64-bit maximum.
        QTest::newRow("literal beyond a double")
            << QByteArray("1e400") << true << std::numeric_limits<qint64>::max() << true << true;
    }
    void stored_numbers_truncate_toward_zero_and_read_their_truth() {
        QFETCH(QByteArray, json);
        QFETCH(bool, whole_ok);
        QFETCH(qint64, whole);
        QFETCH(bool, real_ok);
        QFETCH(bool, truth);
        const auto v = parse_ordered_json(json);
        QVERIFY(v);
        bool ok = true;
        qint64 got = 0;
        // Only ConversionError counts as a refusal; a different exception would escape and fail
        // the test.
        try {
            got = to_whole(*v);
        } catch (const ConversionError&) {
            ok = false;
        }
        QCOMPARE(ok, whole_ok);
        // In rows that expect a refusal, the 0 in the whole column is just a filler and is not
        // compared.
        if (ok) QCOMPARE(got, whole);
        ok = true;
        try {
            // The number itself is dropped; this checks only whether the conversion is accepted.
            to_real(*v);
        } catch (const ConversionError&) {
            ok = false;
        }
        QCOMPARE(ok, real_ok);
        QCOMPARE(truth_value(*v), truth);
    }

    // Null means no time. Time fields are stricter than the number readings above: text holding
    // digits and true are refused here, although to_real takes both.
    void stored_times_are_taken_as_stored_however_far_off() {
        QCOMPARE(to_time(parse("null")), std::optional<double>());
        QCOMPARE(to_time(parse("1700000000.5")), std::optional<double>(1700000000.5));
        // Times are taken as stored, however far off.
        QCOMPARE(to_time(parse("-5")), std::optional<double>(-5.0));
        QCOMPARE(to_time(parse("1e300")), std::optional<double>(1e300));
        for (const char* bad : {"\"1700000000\"", "true", "NaN", "-Infinity", "{}"})
            QVERIFY_THROWS_EXCEPTION(ConversionError, to_time(parse(bad)));
        QCOMPARE(to_text(parse("\"sağ\"")), u"sağ"_s);
        // A number is not turned into text; the caller gets an exception instead.
        QVERIFY_THROWS_EXCEPTION(ConversionError, to_text(parse("5")));
    }
};

// Runs the tests without creating an application object. The moc file is included after the class
// because Q_OBJECT is used in a source file, and the generated code needs the full class
// definition.
QTEST_APPLESS_MAIN(SpawnstripLogicTest)
#include "test_logic.moc"
