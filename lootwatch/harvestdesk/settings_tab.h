#pragma once
// The settings tab: the player's name, the party, the farm spot and its filter, the sound alert,
// the chat region and the mini bar. Each change is saved to the settings at once.
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace harvestdesk {

class MainWindow;

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTab(MainWindow& window, QWidget* parent = nullptr);

    void save_user_name();
    void save_party_members();
    void clear_party_members();
    void on_slot_changed(const QString& slot_name);
    void on_slot_filter_toggled(bool checked);
    void on_sound_toggled(bool checked);

    QLineEdit* txt_my_name = nullptr;
    QLineEdit* txt_party_members = nullptr;
    QComboBox* combo_slot = nullptr;
    QCheckBox* chk_slot_filter = nullptr;
    QCheckBox* chk_sound = nullptr;

private:
    void build_party_group(QVBoxLayout* group);
    void build_spot_group(QVBoxLayout* group);
    void build_screen_group(QVBoxLayout* group);
    // The party is now `names`: the scanner and the head count follow, the tabs are drawn again.
    void party_changed(const QStringList& names);
    // Who holds loot in the session (drops or coins booked) but is not among `listed` nor the
    // player: they stay in the share whatever the party field says.
    QStringList holding_loot(const QStringList& listed) const;

    MainWindow& m_w;
};

} // namespace harvestdesk
