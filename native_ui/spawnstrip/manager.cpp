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
    for (const auto& e : m_entries) out.append(e.first);
    return out;
}

SpawnstripManager::SpawnstripManager(const QString& data_dir, VisibilityCallback callback, KeepClear keep)
    : config_path(QDir(data_dir).filePath(u"vovudur_strip_config.json"_s)),
      on_visibility_changed(std::move(callback)), keep_clear(std::move(keep)) {
    sound_enabled = true;
    current_opacity = 0.9;
    is_open = false;

    static const QStringList grude_names = {u"sol"_s, u"bif monu"_s, u"bif gate"_s, u"sağ"_s};
    static const QStringList dispek_names = {u"KARUS GİRİŞ"_s, u"MONU ÇİT"_s, u"SOL"_s,
                                             u"FELO"_s,        u"ORTAA"_s,    u"UZUN ALTI"_s};
    QStringList grude_ids, dispek_ids;
    for (int i = 0; i < grude_names.size(); ++i) {
        const QString id = u"grude_"_s + QString::number(i + 1);
        slots.insert(id, new TimerSlotWidget(id, u"grude"_s, grude_names.at(i), this));
        grude_ids.append(id);
    }
    for (int i = 0; i < dispek_names.size(); ++i) {
        const QString id = u"dispek_"_s + QString::number(i + 1);
        slots.insert(id, new TimerSlotWidget(id, u"dispek"_s, dispek_names.at(i), this));
        dispek_ids.append(id);
    }
    win_grude = new IndependentStripWindow(u"grude"_s, u"GRUDE"_s, u"#f59e0b"_s, grude_ids, this);
    win_dispek = new IndependentStripWindow(u"dispek"_s, u"DİSPEK"_s, u"#06b6d4"_s, dispek_ids, this);

    load_config();

    timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [this] { tick(); });
}

SpawnstripManager::~SpawnstripManager() {
    delete timer;
    timer = nullptr;
    SoundManager::wait_idle();
    // The slots are children of the strips' frames and go with them.
    delete win_grude;
    delete win_dispek;
}

void SpawnstripManager::notify_visibility(bool shown) {
    if (!on_visibility_changed) return;
    try {
        on_visibility_changed(shown);
    } catch (...) {
        // The shell's callback must not break the strips (it may run from a button click).
    }
}

void SpawnstripManager::show_all() {
    is_open = true;
    tick();
    win_grude->show();
    win_dispek->show();
    win_grude->raise();
    win_dispek->raise();
    if (!timer->isActive()) timer->start(500);
    notify_visibility(true);
}

void SpawnstripManager::hide_all() {
    is_open = false;
    save_config();
    timer->stop();
    win_grude->hide();
    win_dispek->hide();
    notify_visibility(false);
}

bool SpawnstripManager::toggle() {
    if (is_open && (win_grude->isVisible() || win_dispek->isVisible())) {
        hide_all();
        return false;
    }
    show_all();
    return true;
}

void SpawnstripManager::shutdown() {
    timer->stop();
    save_config();
    win_grude->close();
    win_dispek->close();
}

void SpawnstripManager::toggle_sound() {
    sound_enabled = !sound_enabled;
    const QString face = sound_enabled ? u"🔊"_s : u"🔇"_s;
    win_grude->btn_sound->setText(face);
    win_dispek->btn_sound->setText(face);
    save_config();
}

void SpawnstripManager::cycle_opacity() {
    current_opacity = next_opacity(current_opacity);
    win_grude->setWindowOpacity(current_opacity);
    win_dispek->setWindowOpacity(current_opacity);
    save_config();
}

void SpawnstripManager::open_global_settings() {
    QPointer<MobDurationSettingsDialog> dlg =
        new MobDurationSettingsDialog(this, win_grude->isVisible() ? win_grude : nullptr);
    uikit::exec_dialog(dlg);
    delete dlg.data();
}

void SpawnstripManager::tick() {
    const double now = core::epoch_seconds();
    for (const auto& [id, s] : slots) s->update_display(now);
}

} // namespace spawnstrip
