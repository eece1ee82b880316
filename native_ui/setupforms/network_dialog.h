#pragma once
// This PC's place in the local network and the local database: the PC's name and bound merchant
// character, the network mode with the LAN PIN and the host address, the scan for hosts, the
// online PCs, and the backup, data folder and reset buttons. A PC whose data service runs alone
// gets the backup-only view instead.
#include <QDialog>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace datadesk {
class Datadesk;
}
namespace dealforms {
class UnsavedGuard;
}

namespace setupforms {

class NetworkSystemDialog : public QDialog {
    Q_OBJECT
public:
    NetworkSystemDialog(QWidget* parent, datadesk::Datadesk* api, const QVariantMap& state,
                        const QVariantMap& local_info, const QVariantList& peers,
                        std::function<void()> on_open_reset_cb = {});

    // Results, read by the shell whatever the run returned: the summary the service answered last,
    // and whether this PC's settings or its mode were changed.
    const QVariantMap& local_info() const { return m_local_info; }
    bool changed_state() const { return m_changed_state; }

    // The address the copy button hands over: the first address URL, or "".
    QString copy_url() const { return m_copy_url; }

public Q_SLOTS:
    // Escape, the window's close button and "Kapat": changed fields that were not saved ask first.
    void reject() override;
    void _copy_text(const QString& txt);
    void _save_local_pc();
    void _scan_lan();
    void _connect_discovered(QListWidgetItem* item);
    void _apply_mode();
    void _backup_now();
    void _open_folder();
    void _open_reset();

private:
    void build_backup_view();
    void build_lan_panel();
    QGroupBox* build_identity_group();
    QHBoxLayout* build_bottom_row();

    datadesk::Datadesk* m_api = nullptr;
    dealforms::UnsavedGuard* m_unsaved = nullptr;
    QVariantMap m_state;
    QVariantMap m_local_info;
    QVariantList m_peers;
    std::function<void()> m_on_open_reset_cb;
    bool m_changed_state = false;
    QString m_copy_url;

    // The LAN panel's widgets; none in the backup-only view.
    QLineEdit* edt_pc = nullptr;
    QComboBox* cmb_bound_char = nullptr;
    QCheckBox* chk_auto_char = nullptr;
    QCheckBox* chk_tray = nullptr;
    QLabel* lbl_lan_url = nullptr;
    QComboBox* cmb_mode = nullptr;
    QLineEdit* edt_pin = nullptr;
    QCheckBox* chk_clear_pin = nullptr;
    QLabel* lbl_pin_note = nullptr; // shown while no PIN is set: nothing is shared
    QLineEdit* edt_host = nullptr;
    QListWidget* lst_discovered = nullptr;
    QListWidget* lst_peers = nullptr;
};

} // namespace setupforms
