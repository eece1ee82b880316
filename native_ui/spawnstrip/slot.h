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

    QString slot_id;
    QString slot_type;
    QString name;
    SpawnstripManager* manager;
    qint64 duration_sec = 0;
    bool is_measured = false;
    bool is_measuring = false;
    std::optional<double> measure_start_time;
    std::optional<double> kill_time;
    std::optional<double> next_spawn_time;
    bool notified_spawn = false;
    std::optional<QString> _last_style_state;
    std::optional<QString> _last_btn_mode;

    QLabel* lbl_name = nullptr;
    QLabel* lbl_timer = nullptr;
    QPushButton* btn_action = nullptr;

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

    SlotTiming timing() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void _init_ui();
    void save();
    void fit_width();
    QString m_fit_key;
};

} // namespace spawnstrip
