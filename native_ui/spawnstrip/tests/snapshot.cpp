// Renders both strips with a few slots in different states to PNG files, for a look at the real
// drawing under a display server: spawnstrip_snapshot [output folder, default /tmp]
#include "core/clock.h"
#include "spawnstrip/durations_dialog.h"
#include "spawnstrip/manager.h"
#include "spawnstrip/slot.h"
#include "spawnstrip/sound.h"
#include "spawnstrip/strip.h"
#include "testsupport/named.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace spawnstrip;
using testsupport::named;

namespace {
// Refuses every tone and pause, so the overdue slots below make no sound and no audio output is
// needed.
class SilentBeeper : public Beeper {
public:
    bool available() override { return false; }
    bool tone(int, int) override { return false; }
    bool pause(int) override { return false; }
};

// Puts a slot into a countdown with the given seconds left, negative when overdue. The kill time
// is worked back from the spawn: 2700 s with 1234 left means a kill 1466 s ago. Fields not set
// here keep the slot's current values.
void countdown(TimerSlotWidget* s, qint64 duration, double remaining, double now) {
    SlotTiming t = s->timing();
    t.duration_sec = duration;
    t.is_measured = true;
    t.next_spawn_time = now + remaining;
    t.kill_time = *t.next_spawn_time - double(duration);
    s->restore_timing(t);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp"_s;
    set_beeper(std::make_shared<SilentBeeper>());
    const double now = 1700000000.0;
    // Freezes the clock before the manager is built, so the pictures do not depend on when they
    // are taken.
    core::set_clock([now] { return QDateTime::fromMSecsSinceEpoch(qint64(now * 1000)); });

    // Declared before the manager and so destroyed after it; the folder must outlive the object
    // that uses it.
    QTemporaryDir data;
    SpawnstripManager m(data.path());
    countdown(m.slots().value(u"grude_1"_s), 2700, 1234, now);   // counting
    countdown(m.slots().value(u"grude_2"_s), 2700, 95, now);     // warning
    countdown(m.slots().value(u"grude_3"_s), 2730, -61, now);    // spawned
    countdown(m.slots().value(u"dispek_1"_s), 1800, 25, now);    // critical
    countdown(m.slots().value(u"dispek_2"_s), 1800, 3725, now);  // counting, hours
    countdown(m.slots().value(u"dispek_3"_s), 1800, -5, now);    // spawned
    m.slots().value(u"dispek_4"_s)->set_duration(2700);          // ready
    m.slots().value(u"dispek_5"_s)->start_measurement(now - 65); // measuring
    m.win_dispek()->set_locked_state(true, false);
    m.show_all();

    // Stays 1 unless the timer callback runs and saves its pictures.
    int rc = 1;
    // The delay gives the windows time to be laid out and painted. Capturing locals by reference
    // works because main waits in exec().
    QTimer::singleShot(400, &app, [&] {
        const QPixmap g = m.win_grude()->grab();
        const QPixmap d = m.win_dispek()->grab();
        MobDurationSettingsDialog dlg(&m);
        dlg.show();
        const QPixmap dd = dlg.grab();
        const int w = qMax(g.width(), d.width()) + 20;
        // The height is both strips plus three gaps of 10 pixels: above, between and below.
        QPixmap sheet(w, g.height() + d.height() + 30);
        sheet.fill(QColor(u"#3a4a5a"_s)); // a game-like backdrop, so the translucent corners show
        QPainter p(&sheet);
        p.drawPixmap(10, 10, g);
        p.drawPixmap(10, 20 + g.height(), d);
        // The painter has to let go of the pixmap before it is saved.
        p.end();
        // The chain stops at the first failed save, and the later pictures are then not written.
        const bool ok = sheet.save(QDir(out).filePath(u"spawnstrip_strips.png"_s)) &&
                        g.save(QDir(out).filePath(u"spawnstrip_grude.png"_s)) &&
                        dd.save(QDir(out).filePath(u"spawnstrip_durations.png"_s));
        rc = ok ? 0 : 1;
        m.shutdown();
        app.quit();
    });
    app.exec();
    return rc;
}
