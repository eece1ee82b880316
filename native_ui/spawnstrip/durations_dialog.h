#pragma once
#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QLabel;

namespace widgets {
class CountBox;
}

namespace spawnstrip {

class SpawnstripManager;

// Modal editor of the spawn durations of all ten slots; nothing in the slots changes before
// save_and_apply.
class MobDurationSettingsDialog : public QDialog {
    Q_OBJECT
public:
    struct Row {
        widgets::CountBox* spin_m = nullptr;
        widgets::CountBox* spin_s = nullptr;
        QLabel* status_lbl = nullptr;
        qint64 shown_m = 0; // what the row showed when the dialog opened
        qint64 shown_s = 0;
    };

    explicit MobDurationSettingsDialog(SpawnstripManager* manager, QWidget* parent = nullptr);

    // The rows in the order of the manager's slots.
    const std::vector<std::pair<QString, Row>>& slot_inputs() const { return m_slot_inputs; }
    const Row* row(const QString& slot_id) const;
    void fill_all_minutes(int minutes);
    // Refuses a typed value outside its box with a message naming the row, and saves nothing then.
    // A row left as it opened keeps the slot's duration exactly, also one longer than the boxes show.
    void save_and_apply();

private:
    SpawnstripManager* m_manager;
    std::vector<std::pair<QString, Row>> m_slot_inputs;
};

} // namespace spawnstrip
