/*
 * Owns the two strip windows, the table of their ten slots and the timer that refreshes them. The
 * constructor builds the slots, then the windows from the slots' ids, and then loads the
 * configuration; show_all starts the tick and hide_all stops it. Sound and opacity changes go to
 * both windows and are then saved.
 */
#include "spawnstrip/manager.h"

#include "core/clock.h"
#include "spawnstrip/durations_dialog.h"
#include "spawnstrip/logic.h"
#include "spawnstrip/slot.h"
#include "spawnstrip/sound.h"
#include "spawnstrip/strip.h"
#include "uikit/messages.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace spawnstrip {

// A known id gets the new pointer in its old place, so the order of iteration does not change; the
// previous widget is not deleted.
void SlotMap::insert(const QString& id, TimerSlotWidget* slot) {
    for (auto& e : m_entries)
        if (e.first == id) {
            e.second = slot;
            return;
        }
    m_entries.emplace_back(id, slot);
}

TimerSlotWidget* SlotMap::value(const QString& id) const {
    for (const auto& e : m_entries)
        if (e.first == id) return e.second;
    return nullptr;
}

QStringList SlotMap::keys() const {
    QStringList out;
    for (const auto& e : m_entries)
        out.append(e.first);
    return out;
}

SpawnstripManager::SpawnstripManager(const QString& data_dir, VisibilityCallback callback, KeepClear keep)
    : m_config_path(QDir(data_dir).filePath(u"vovudur_strip_config.json"_s)),
      m_on_visibility_changed(std::move(callback)), m_keep_clear(std::move(keep)) {

    static const QStringList grude_names = {u"sol"_s, u"bif monu"_s, u"bif gate"_s, u"sağ"_s};
    static const QStringList dispek_names = {u"KARUS GİRİŞ"_s, u"MONU ÇİT"_s, u"SOL"_s,
                                             u"FELO"_s,        u"ORTAA"_s,    u"UZUN ALTI"_s};
    QStringList grude_ids, dispek_ids;
    for (int i = 0; i < grude_names.size(); ++i) {
        const QString id = u"grude_"_s + QString::number(i + 1);
        // The id comes from the place in the name list, counted from 1, so moving a name there
        // gives it another id.
        m_slots.insert(id, new TimerSlotWidget(id, u"grude"_s, grude_names.at(i), this));
        grude_ids.append(id);
    }
    for (int i = 0; i < dispek_names.size(); ++i) {
        const QString id = u"dispek_"_s + QString::number(i + 1);
        m_slots.insert(id, new TimerSlotWidget(id, u"dispek"_s, dispek_names.at(i), this));
        dispek_ids.append(id);
    }
    m_win_grude = new IndependentStripWindow(u"grude"_s, u"GRUDE"_s, u"#f59e0b"_s, grude_ids, this);
    m_win_dispek = new IndependentStripWindow(u"dispek"_s, u"DİSPEK"_s, u"#06b6d4"_s, dispek_ids, this);

    // m_timer is still null while this runs, so nothing called from here may use the timer.
    load_config();

    m_timer = new QTimer();
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { tick(); });
}

SpawnstripManager::~SpawnstripManager() {
    // The timer goes first so that no tick can reach slots that are being destroyed.
    delete m_timer;
    m_timer = nullptr;
    SoundManager::wait_idle();
    // The slots are children of the strips' frames and go with them.
    delete m_win_grude;
    delete m_win_dispek;
}

void SpawnstripManager::notify_visibility(bool shown) {
    if (!m_on_visibility_changed) return;
    try {
        m_on_visibility_changed(shown);
    } catch (...) {
        // The shell's callback must not break the strips (it may run from a button click).
    }
}

void SpawnstripManager::show_all() {
    m_is_open = true;
    // The timer stands still while the strips are hidden, so the texts are brought up to date
    // before they appear. A spawn that passed meanwhile and was not yet announced sounds now.
    tick();
    m_win_grude->show();
    m_win_dispek->show();
    m_win_grude->raise();
    m_win_dispek->raise();
    if (!m_timer->isActive()) m_timer->start(500);
    notify_visibility(true);
}

void SpawnstripManager::hide_all() {
    m_is_open = false;
    save_config();
    m_timer->stop();
    m_win_grude->hide();
    m_win_dispek->hide();
    notify_visibility(false);
}

bool SpawnstripManager::toggle() {
    // The flag alone is not enough: if both windows were hidden some other way, this call shows
    // them again.
    if (m_is_open && (m_win_grude->isVisible() || m_win_dispek->isVisible())) {
        hide_all();
        return false;
    }
    show_all();
    return true;
}

void SpawnstripManager::shutdown() {
    m_timer->stop();
    save_config();
    m_win_grude->close();
    m_win_dispek->close();
}

void SpawnstripManager::toggle_sound() {
    m_sound_enabled = !m_sound_enabled;
    show_sound();
    save_config();
}

void SpawnstripManager::show_sound() {
    m_win_grude->show_sound(m_sound_enabled);
    m_win_dispek->show_sound(m_sound_enabled);
}

void SpawnstripManager::cycle_opacity() {
    m_current_opacity = next_opacity(m_current_opacity);
    m_win_grude->setWindowOpacity(m_current_opacity);
    m_win_dispek->setWindowOpacity(m_current_opacity);
    save_config();
}

void SpawnstripManager::open_global_settings() {
    QPointer<MobDurationSettingsDialog> dlg =
        new MobDurationSettingsDialog(this, m_win_grude->isVisible() ? m_win_grude : nullptr);
    uikit::exec_dialog(dlg);
    // The QPointer is null if the dialog was already destroyed with its parent while open;
    // deleting null does nothing.
    delete dlg.data();
}

void SpawnstripManager::tick() {
    const double now = core::epoch_seconds();
    // All slots get the same clock reading. update_display may save through the manager, so
    // nothing on that path may insert into m_slots during the loop.
    for (const auto& [id, s] : m_slots)
        s->update_display(now);
}

} // namespace spawnstrip
