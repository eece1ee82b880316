#pragma once
// The settings tab: the player's name, the party, the farm spot and its filter, the sound alert,
// the chat region and the mini bar. It owns its fields and reports what the user asks for; the
// window saves each change.
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace harvestdesk {

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    // What the fields show first.
    struct Start {
        QString my_name;
        QStringList party_members;
        QStringList slots; // the farm spots, in their order
        QString selected_slot;
        bool slot_filter_enabled = true;
        bool sound_alerts = true;
    };
    explicit SettingsTab(const Start& start, QWidget* parent = nullptr);

    // The texts of the name and the party fields as typed.
    QString typed_name() const;
    QString typed_party() const;
    void clear_party_text();

Q_SIGNALS:
    void save_name_clicked();
    void save_party_clicked();
    void clear_party_clicked();
    void slot_changed(const QString& slot_name);
    void slot_filter_toggled(bool checked);
    void sound_toggled(bool checked);
    void region_clicked();
    void mini_bar_clicked();

private:
    void build_party_group(QVBoxLayout* group, const Start& start);
    void build_spot_group(QVBoxLayout* group, const Start& start);
    void build_screen_group(QVBoxLayout* group);

    QLineEdit* m_name = nullptr;
    QLineEdit* m_party = nullptr;
};

} // namespace harvestdesk
