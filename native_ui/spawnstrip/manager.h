#pragma once
// The timer overlay strips: two floating strips of monster spawn countdowns. The shell creates one
// SpawnstripManager with its data folder and an optional visibility callback and drives it with
// show_all, hide_all, toggle and shutdown; everything runs on the GUI thread.
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTimer;

namespace spawnstrip {

class TimerSlotWidget;
class IndependentStripWindow;

// The ten slots by id, in their fixed order (grude_1..4, dispek_1..6).
class SlotMap {
public:
    using Entry = std::pair<QString, TimerSlotWidget*>;
    void insert(const QString& id, TimerSlotWidget* slot);
    TimerSlotWidget* value(const QString& id) const; // null for an unknown id
    bool contains(const QString& id) const { return value(id) != nullptr; }
    QStringList keys() const;
    qsizetype size() const { return qsizetype(m_entries.size()); }
    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
};

class SpawnstripManager {
public:
    using VisibilityCallback = std::function<void(bool)>;
    // Where on the desktop the strips' first places must not lie (the desk's top bar), or an
    // empty rectangle.
    using KeepClear = std::function<QRect()>;

    // Builds the slots and both strips (hidden) and loads "vovudur_strip_config.json" from data_dir.
    // The callback hears true after every show_all and false after every hide_all, never on shutdown.
    explicit SpawnstripManager(const QString& data_dir, VisibilityCallback on_visibility_changed = {},
                               KeepClear keep_clear = {});
    // Stops the tick, waits for beeps still playing and destroys the strips. Call shutdown first to save.
    ~SpawnstripManager();
    SpawnstripManager(const SpawnstripManager&) = delete;
    SpawnstripManager& operator=(const SpawnstripManager&) = delete;

    const QString& config_path() const { return m_config_path; }
    bool sound_enabled() const { return m_sound_enabled; }
    double current_opacity() const { return m_current_opacity; }
    bool is_open() const { return m_is_open; }
    const SlotMap& slots() const { return m_slots; }
    IndependentStripWindow* win_grude() const { return m_win_grude; }
    IndependentStripWindow* win_dispek() const { return m_win_dispek; }
    const QTimer* timer() const { return m_timer; } // the 500 ms tick while the strips are shown

    void show_all();
    void hide_all();
    bool toggle(); // true when it showed the strips
    void shutdown();
    void toggle_sound();
    void cycle_opacity();
    void open_global_settings();
    void tick();

    void save_config();
    void load_config();
    void default_positions();
    void _clamp_window_to_screens(IndependentStripWindow* win, int x, int y);

private:
    void notify_visibility(bool shown);
    void apply_config_file();
    void show_sound(); // both strips' sound buttons show the switch

    QString m_config_path;
    VisibilityCallback m_on_visibility_changed;
    KeepClear m_keep_clear;
    bool m_sound_enabled = true;
    double m_current_opacity = 0.9;
    bool m_is_open = false;
    SlotMap m_slots;
    IndependentStripWindow* m_win_grude = nullptr;
    IndependentStripWindow* m_win_dispek = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace spawnstrip
