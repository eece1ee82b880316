#pragma once
// Widget-free rules of the timer strips: what a slot shows for a time, its colours, the opacity
// cycle and where a strip may stand on the screens.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace spawnstrip {

// The timing fields of one slot. Times are epoch seconds; no value or 0 means "not set".
struct SlotTiming {
    qint64 duration_sec = 0;
    bool is_measured = false;
    bool is_measuring = false;
    std::optional<double> measure_start_time;
    std::optional<double> kill_time;
    std::optional<double> next_spawn_time;
};

bool time_set(const std::optional<double>& t);

// Cuts toward zero to whole seconds; non-finite values give 0 and huge ones are clamped, so a
// strange clock or file never overflows.
qint64 whole_seconds(double seconds);

QString clock_text(qint64 seconds);    // 00:59, 59:59, 01:02:05
QString duration_tag(qint64 seconds);  // 45m, 45m30s
QString duration_text(qint64 seconds); // "1 dk 15 sn", "2 dk"

// The duration a stopwatch learns: whole seconds since its start, at least 1.
qint64 measured_duration(double start, double now);

struct DisplayView {
    QString state; // idle, counting, warning, critical, spawned, measuring
    QString name_text;
    QString timer_text;
    QString button_text;
    QString button_mode; // idle or measuring
};
DisplayView compute_display(const SlotTiming& timing, const QString& name, double now);

struct StateStyle {
    QString frame; // without the "QFrame { ... }" wrapper
    QString name;
    QString timer;
};
StateStyle state_style(const QString& state, const QString& slot_type);
QString button_style(const QString& mode);
QString menu_style();

inline const QString BTN_TEXT_IDLE = QStringLiteral("⚔️ Kesildi");
inline const QString BTN_TEXT_MEASURING = QStringLiteral("🎯 DOĞDU");

// 0.95 -> 0.8 -> 0.6 -> 0.4 -> 0.95; anything else starts the cycle at 0.95.
double next_opacity(double current);

// The screens a strip can be placed on: available areas in the system's order, and the primary
// screen's full and available geometry when there is one.
struct ScreenSet {
    QList<QRect> available;
    std::optional<QRect> primary_geometry;
    std::optional<QRect> primary_available;
};
using ScreenProvider = std::function<ScreenSet()>;
// Replaces where the screens come from (empty: the application's screens). Returns the previous.
ScreenProvider set_screen_provider(ScreenProvider provider);
ScreenSet current_screens();

// The place a strip of `size` saved at (x, y) gets: kept while it lies wholly on a screen's free
// area (its available geometry); moved wholly onto the free area its grip point is on when it runs
// beyond it; pulled onto the primary screen's free area, 10 pixels in, when its grip point is on no
// screen.
QPoint clamp_to_screens(const ScreenSet& screens, const QSize& size, int x, int y);
// First places of the two strips, wholly inside the primary screen's free area: the first centred
// 40 pixels below its top, the second 75 pixels lower and 50 to the left; both below `keep_clear`
// (the desk's top bar) where that lies on the screen. None without a primary screen.
std::optional<std::pair<QPoint, QPoint>> default_places(const ScreenSet& screens, const QSize& grude,
                                                        const QSize& dispek,
                                                        const QRect& keep_clear = QRect());

} // namespace spawnstrip
