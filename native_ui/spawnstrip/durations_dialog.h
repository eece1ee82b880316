#pragma once
#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QLabel;
class QSpinBox;

namespace spawnstrip {

class SpawnstripManager;

// Modal editor of the spawn durations of all ten slots; nothing in the slots changes before
// save_and_apply.
class MobDurationSettingsDialog : public QDialog {
    Q_OBJECT
public:
    struct Row {
        QSpinBox* spin_m = nullptr;
        QSpinBox* spin_s = nullptr;
        QLabel* status_lbl = nullptr;
    };

    explicit MobDurationSettingsDialog(SpawnstripManager* manager, QWidget* parent = nullptr);

    SpawnstripManager* manager;
    std::vector<std::pair<QString, Row>> slot_inputs; // in the order of the manager's slots

    const Row* row(const QString& slot_id) const;
    void fill_all_minutes(int minutes);
    void save_and_apply();
};

} // namespace spawnstrip
