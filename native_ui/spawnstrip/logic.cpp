/*
 * Turns a slot's stored times into the texts, colours and button state on screen, and finds places
 * for the strips. compute_display sorts the timing into one state name and writes the texts with
 * clock_text and duration_tag. That state name and the button mode are the keys for state_style
 * and button_style, so the strings must match exactly on both sides. Placement works on a
 * ScreenSet passed in, which current_screens fetches from a replaceable provider or from the
 * application.
 */
#include "spawnstrip/logic.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace spawnstrip {

// A stored 0 counts as unset just like an empty optional, so a caller may dereference the value
// once this returned true. Negative times count as set.
bool time_set(const std::optional<double>& t) {
    return t.has_value() && *t != 0.0;
}

// The limit 9.0e18 lies just under the largest qint64, about 9.22e18, so the cast stays in range;
// casting a larger double would be undefined. 75.9 gives 75 and -2.7 gives -2.
qint64 whole_seconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    constexpr double limit = 9.0e18;
    if (seconds >= limit) return static_cast<qint64>(limit);
    if (seconds <= -limit) return -static_cast<qint64>(limit);
    return static_cast<qint64>(std::trunc(seconds));
}

namespace {
QString two(qint64 n) {
    return u"%1"_s.arg(n, 2, 10, QLatin1Char('0'));
}

// Division that rounds toward minus infinity and the remainder that goes with it (the sign of the
// divisor), for the duration texts; neither overflows, whatever duration a file holds.
qint64 floor_div(qint64 a, qint64 b) {
    // C++ division truncates toward zero, so one is taken off when there is a remainder and the
    // signs differ. For -90 and 60 the quotient -1 becomes -2, and floor_mod turns the remainder
    // -30 into 30: -2 * 60 + 30 is -90 again. b must not be 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}
qint64 floor_mod(qint64 a, qint64 b) {
    const qint64 r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}
} // namespace

// Negative input shows as 00:00. Hours appear only from 3600 on and do not wrap at 24: 3725 gives
// 01:02:05 and 360000 gives 100:00:00.
QString clock_text(qint64 n) {
    if (n < 0) n = 0;
    const qint64 h = n / 3600;
    const qint64 mm = (n / 60) % 60;
    const qint64 ss = n % 60;
    if (h > 0) return two(h) + u':' + two(mm) + u':' + two(ss);
    return two(mm) + u':' + two(ss);
}

// floor_mod keeps the seconds between 0 and 59 even for a negative duration, so -90 reads -2m30s.
QString duration_tag(qint64 seconds) {
    const qint64 m = floor_div(seconds, 60);
    const qint64 s = floor_mod(seconds, 60);
    if (s == 0) return QString::number(m) + u'm';
    return QString::number(m) + u'm' + QString::number(s) + u's';
}

QString duration_text(qint64 seconds) {
    const qint64 m = floor_div(seconds, 60);
    const qint64 s = floor_mod(seconds, 60);
    if (s > 0) return QString::number(m) + u" dk "_s + QString::number(s) + u" sn"_s;
    return QString::number(m) + u" dk"_s;
}

// The lower bound matters because compute_display takes a duration of 0 as unmeasured. Without it
// a very quick second press, or a clock set back meanwhile, would leave the slot without a usable
// duration.
qint64 measured_duration(double start, double now) {
    return std::max<qint64>(1, whole_seconds(now - start));
}

// The order of the checks is the priority: a running stopwatch hides everything else, then comes a
// missing duration, then a missing spawn time, and only then the remaining time. is_measuring
// without a start time falls through to the later checks.
DisplayView compute_display(const SlotTiming& t, const QString& name, double now) {
    DisplayView v;
    v.button_text = BTN_TEXT_IDLE;
    v.button_mode = u"idle"_s;
    if (t.is_measuring && time_set(t.measure_start_time)) {
        const qint64 elapsed = std::max<qint64>(0, whole_seconds(now - *t.measure_start_time));
        v.state = u"measuring"_s;
        v.name_text = name + u" ● ÖLÇÜLÜYOR"_s;
        v.timer_text = clock_text(elapsed) + u" ⏱"_s;
        v.button_text = BTN_TEXT_MEASURING;
        v.button_mode = u"measuring"_s;
        return v;
    }
    if (!t.is_measured || t.duration_sec <= 0) {
        v.state = u"idle"_s;
        v.name_text = name;
        v.timer_text = u"--:-- (Süre Yok)"_s;
        return v;
    }
    const QString tag = duration_tag(t.duration_sec);
    // This name with the duration tag stays for the ready and counting texts; the spawned,
    // critical and warning branches replace it.
    v.name_text = name + u" ["_s + tag + u']';
    if (!time_set(t.next_spawn_time)) {
        v.state = u"idle"_s;
        v.timer_text = u"Hazır ("_s + tag + u')';
        return v;
    }
    // The limits are compared with the fraction kept, while the texts cut it off. So 30.5 seconds
    // left is still warning and shows 00:30, 30.0 is critical with the same text, and 0.4 shows
    // 00:00 just before spawned. After that the text counts up: -75.8 gives +01:15.
    const double rem = *t.next_spawn_time - now;
    if (rem <= 0) {
        v.state = u"spawned"_s;
        v.name_text = name + u" ● DOĞDU"_s;
        v.timer_text = u"+"_s + clock_text(whole_seconds(std::fabs(rem)));
    } else if (rem <= 30) {
        v.state = u"critical"_s;
        v.name_text = name + u" ● KRİTİK"_s;
        v.timer_text = u"00:"_s + two(whole_seconds(rem));
    } else if (rem <= 120) {
        const qint64 n = whole_seconds(rem);
        v.state = u"warning"_s;
        v.name_text = name + u" ● YAKIN"_s;
        v.timer_text = two(n / 60) + u':' + two(n % 60);
    } else {
        v.state = u"counting"_s;
        v.timer_text = clock_text(whole_seconds(rem));
    }
    return v;
}

// Only counting and the fallback at the end use the colours of the slot type; the other states
// look alike on both strips. Idle and any unknown state name end in that fallback.
StateStyle state_style(const QString& state, const QString& slot_type) {
    const bool grude = slot_type == u"grude"_s;
    const QString accent = grude ? u"#f59e0b"_s : u"#06b6d4"_s;
    const QString name_color = grude ? u"#fbbf24"_s : u"#38bdf8"_s;
    const QString typed_name = u"color:"_s + name_color + u"; font-weight:bold; font-size:8px;"_s;
    if (state == u"counting"_s)
        return {u"background-color:#0d1e38; border:1px solid #1e3a8a; border-top:2px solid "_s + accent +
                    u"; border-radius:4px;"_s,
                typed_name, u"color:#f8fafc; font-size:11px; font-weight:bold;"_s};
    if (state == u"warning"_s)
        return {
            u"background-color:#3b2005; border:1px solid #d97706; border-top:2px solid #fbbf24; border-radius:4px;"_s,
            u"color:#fef08a; font-weight:bold; font-size:8px;"_s,
            u"color:#fde047; font-size:11px; font-weight:bold;"_s};
    if (state == u"critical"_s)
        return {
            u"background-color:#450a0a; border:1px solid #dc2626; border-top:2px solid #ef4444; border-radius:4px;"_s,
            u"color:#fecaca; font-weight:bold; font-size:8px;"_s,
            u"color:#f87171; font-size:11px; font-weight:bold;"_s};
    if (state == u"spawned"_s)
        return {
            u"background-color:#064e3b; border:1px solid #059669; border-top:2px solid #10b981; border-radius:4px;"_s,
            u"color:#a7f3d0; font-weight:bold; font-size:8px;"_s,
            u"color:#34d399; font-size:11px; font-weight:bold;"_s};
    if (state == u"measuring"_s)
        return {
            u"background-color:#3b0764; border:1px solid #9333ea; border-top:2px solid #c084fc; border-radius:4px;"_s,
            u"color:#e9d5ff; font-weight:bold; font-size:8px;"_s,
            u"color:#f3e8ff; font-size:11px; font-weight:bold;"_s};
    return {u"background-color:#0f172a; border:1px solid #1e293b; border-top:2px solid "_s + accent +
                u"; border-radius:4px;"_s,
            typed_name, u"color:#64748b; font-size:10px; font-weight:bold;"_s};
}

QString button_style(const QString& mode) {
    if (mode == u"measuring"_s)
        return u"QPushButton { background-color: #059669; color: #ffffff; border: 1px solid #10b981; "
               u"border-radius: 3px; "
               "font-weight: bold; font-size: 9px; padding: 0px; } "
               "QPushButton:hover { background-color: #10b981; }"_s;
    return u"QPushButton { background-color: #1e293b; color: #e2e8f0; border: 1px solid #475569; "
           u"border-radius: 3px; "
           "font-weight: bold; font-size: 9px; padding: 0px; } "
           "QPushButton:hover { background-color: #334155; color: #ffffff; border-color: #94a3b8; }"_s;
}

QString menu_style() {
    return u"QMenu { background-color: #0f172a; color: #f8fafc; border: 1px solid #334155; border-radius: "
           u"6px; "
           "padding: 4px; font-family: 'Segoe UI'; font-size: 11px; } "
           "QMenu::item { padding: 6px 20px; border-radius: 4px; } "
           "QMenu::item:selected { background-color: #0284c7; color: #ffffff; } "
           "QMenu::separator { height: 1px; background-color: #334155; margin: 4px 6px; }"_s;
}

// The exact comparison of doubles works as long as the value passed in came unchanged from this
// table. A rounded value would not be found and would restart the cycle, as the manager's initial
// 0.9 does.
double next_opacity(double current) {
    static const double cycle[] = {0.95, 0.8, 0.6, 0.4};
    constexpr int n = int(sizeof cycle / sizeof cycle[0]);
    for (int i = 0; i < n; ++i)
        if (cycle[i] == current) return cycle[(i + 1) % n];
    return cycle[0];
}

namespace {
// Shared by the whole process and without a lock, so it must not be replaced while another thread
// calls current_screens.
ScreenProvider g_screen_provider;

ScreenSet application_screens() {
    ScreenSet set;
    // Without a QGuiApplication there are no screens to ask; the set stays empty and both
    // placement functions then take their path for a missing primary screen.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return set;
    const auto screens = QGuiApplication::screens();
    for (const QScreen* s : screens)
        set.available.append(s->availableGeometry());
    if (const QScreen* p = QGuiApplication::primaryScreen()) {
        set.primary_geometry = p->geometry();
        set.primary_available = p->availableGeometry();
    }
    return set;
}

// Edges count as inside, as QRect::contains does; 64-bit so a far-off saved place cannot overflow.
bool contains(const QRect& r, qint64 px, qint64 py) {
    return px >= r.left() && px <= r.right() && py >= r.top() && py <= r.bottom();
}

// Two opposite corner pixels are enough to test a rectangle. In an area from 0 to 1919 a strip 400
// wide fits at x 1520, where its last pixel is 1919, but not at 1521. An empty size counts as one
// pixel.
bool holds(const QRect& area, const QSize& size, qint64 x, qint64 y) {
    return contains(area, x, y) &&
           contains(area, x + std::max(1, size.width()) - 1, y + std::max(1, size.height()) - 1);
}

// The nearest place to (x, y) where a strip of `size` lies wholly inside `area`, `margin` pixels
// from its edges; where the strip is larger than the area its left and top edges win.
QPoint moved_inside(const QRect& area, const QSize& size, qint64 x, qint64 y, int margin) {
    // QRect::right() is the last pixel inside, hence the + 1. With an area from 0 to 1919, width
    // 400 and margin 10, an x of 1900 becomes 1920 - 10 - 400 = 1510. The maximum must be applied
    // last, or a strip that is too wide would start left of the area.
    const qint64 nx = std::max<qint64>(area.left() + margin,
                                       std::min<qint64>(x, qint64(area.right()) + 1 - margin - size.width()));
    const qint64 ny = std::max<qint64>(
        area.top() + margin, std::min<qint64>(y, qint64(area.bottom()) + 1 - margin - size.height()));
    return QPoint(int(nx), int(ny));
}
} // namespace

ScreenProvider set_screen_provider(ScreenProvider provider) {
    ScreenProvider old = std::move(g_screen_provider);
    g_screen_provider = std::move(provider);
    return old;
}

ScreenSet current_screens() {
    return g_screen_provider ? g_screen_provider() : application_screens();
}

// A strip that straddles two screens side by side is held by neither and goes wholly to the one
// under its grip point, 40 right and 20 down from its corner. Saved at x -30, the grip is at 10,
// so on a screen starting at 0 the strip moves to x 0.
QPoint clamp_to_screens(const ScreenSet& screens, const QSize& size, int x, int y) {
    for (const QRect& r : screens.available)
        if (holds(r, size, x, y)) return QPoint(x, y);
    // Partly off the free area it was left on (beyond its edge, under a panel): moved wholly onto it.
    for (const QRect& r : screens.available)
        if (contains(r, qint64(x) + 40, qint64(y) + 20)) return moved_inside(r, size, x, y, 0);
    if (screens.primary_available) return moved_inside(*screens.primary_available, size, x, y, 10);
    return QPoint(std::max(10, x), std::max(10, y));
}

std::optional<std::pair<QPoint, QPoint>> default_places(const ScreenSet& screens, const QSize& grude,
                                                        const QSize& dispek, const QRect& keep_clear) {
    if (!screens.primary_available && !screens.primary_geometry) return std::nullopt;
    // The free area: a panel or task bar at the top does not cover the strips.
    const QRect g = screens.primary_available ? *screens.primary_available : *screens.primary_geometry;
    // A keep_clear rectangle with its last row at 49 raises the top to 49 + 11 = 60, which leaves
    // ten free rows between them. It counts only where it touches this area.
    qint64 top = qint64(g.top()) + 40;
    if (keep_clear.isValid() && keep_clear.intersects(g))
        top = std::max<qint64>(top, qint64(keep_clear.bottom()) + 11);
    // Centred, but at least 20 pixels from the left edge: 1920 wide with a strip of 500 gives 710.
    // The second strip then starts at 660.
    const qint64 gx = g.left() + std::max<qint64>(20, floor_div(qint64(g.width()) - grude.width(), 2));
    const QPoint first = moved_inside(g, grude, gx, top, 0);
    const QPoint second = moved_inside(g, dispek, std::max<qint64>(g.left() + 20, qint64(first.x()) - 50),
                                       qint64(first.y()) + std::max(75, grude.height() + 10), 0);
    return std::make_pair(first, second);
}

} // namespace spawnstrip
