#pragma once
#include "spawnstrip/logic.h"

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QMouseEvent;
class QMenu;

namespace spawnstrip {

class SpawnstripManager;

// Appended to a slot's state style so that its labels do not repeat the frame's border.
extern const QString LABEL_RESET_CSS;

// One spawn timer of a strip: learns its spawn duration by stopwatch or typed minutes, counts down
// from a kill and shows how near the spawn is. The manager owns it; the strip lays it out.
class TimerSlotWidget : public QFrame {
    Q_OBJECT
public:
    TimerSlotWidget(const QString& slot_id, const QString& slot_type, const QString& default_name,
                    SpawnstripManager* manager);

    const QString& slot_id() const { return m_slot_id; }
    const QString& slot_type() const { return m_slot_type; }
    const QString& name() const { return m_name; }
    SlotTiming timing() const { return m_timing; }
    // The spawn of the current countdown was announced (beeped and saved) once.
    bool notified_spawn() const { return m_notified_spawn; }
    const std::optional<QString>& _last_style_state() const { return m_last_style_state; }

    // The name and the countdown as the settings file keeps them: shown as they are, nothing saved.
    // A slot restored while measuring shows its stopwatch button.
    void set_name(const QString& name);
    void restore_timing(const SlotTiming& timing);
    // A spawn duration given by hand: above 0 it counts as measured and a running countdown
    // follows it from its kill; 0 or less forgets it. Neither saves nor redraws.
    void set_duration(qint64 seconds);

    void on_action_button_clicked();
    void start_measurement(std::optional<double> now = std::nullopt);
    void finish_measurement(std::optional<double> now = std::nullopt);
    void record_kill(qint64 offset_seconds = 0);
    void reset_to_unmeasured();
    void update_button_style(const QString& mode);

    void update_display(double now);
    void update_style(const QString& state);

    void show_context_menu(const QPoint& pos);
    void action_rename();
    void action_manual_duration();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void _init_ui();
    void save();
    void fit_width();

    QString m_slot_id;
    QString m_slot_type;
    QString m_name;
    SpawnstripManager* m_manager;
    SlotTiming m_timing;
    bool m_notified_spawn = false;
    std::optional<QString> m_last_style_state;
    std::optional<QString> m_last_btn_mode;
    QString m_fit_key;

    // Each carries its name as its object name.
    QLabel* lbl_name = nullptr;
    QLabel* lbl_timer = nullptr;
    QPushButton* btn_action = nullptr;
};

} // namespace spawnstrip
