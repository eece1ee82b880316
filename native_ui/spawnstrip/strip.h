#pragma once
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QMouseEvent;

namespace spawnstrip {

class SpawnstripManager;

// One floating, frameless, always-on-top bar with the slots of one monster group. It owns no timer
// state: the slots belong to the manager, the strip lays them out and can be dragged and locked.
class IndependentStripWindow : public QWidget {
    Q_OBJECT
public:
    // Every id of slot_keys must be among the manager's slots (std::out_of_range otherwise).
    IndependentStripWindow(const QString& group_id, const QString& title_text, const QString& accent_color,
                           const QStringList& slot_keys, SpawnstripManager* manager);

    bool is_locked() const { return m_is_locked; }
    // Where the pointer held the strip when a drag began, from its top left corner.
    const QPoint& drag_position() const { return m_drag_position; }

    void set_locked_state(bool locked, bool save = true);
    void toggle_lock();
    // The sound button's face: on or off.
    void show_sound(bool on);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void build_layout();

    QString m_group_id;
    QString m_title_text;
    QString m_accent_color;
    QStringList m_slot_keys;
    SpawnstripManager* m_manager;
    bool m_is_locked = false;
    QPoint m_drag_position;

    // Each carries its name as its object name; the frame, styled by it, "mainFrame".
    QFrame* main_frame = nullptr;
    QLabel* btn_drag = nullptr;
    QPushButton* btn_sound = nullptr;
    QPushButton* btn_lock = nullptr;
};

} // namespace spawnstrip
