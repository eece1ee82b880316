#pragma once
// The general settings: default server, default tax rate, the lira price of 3200 KC, the starting
// capital and the lira price of 1 GB on every server; adding a server; the database backup and
// the JSON export and import. Writes leave the service's new state in `updated_state`.
#include "widgets/fields.h"
#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace datadesk {
class Datadesk;
}
namespace dealforms {
class UnsavedGuard;
}

namespace setupforms {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(QWidget* parent, datadesk::Datadesk* api, const QVariantMap& state,
                   std::function<void()> on_open_reset_cb = {});

    const QVariantMap& settings() const { return m_settings; }
    // The latest AppState a write of this dialog got back; read by the shell whatever the run returned.
    const std::optional<QVariantMap>& updated_state() const { return m_updated_state; }
    // Set by a successful import: true when it replaced the data.
    const std::optional<bool>& imported_replacing() const { return m_imported_replacing; }

    widgets::RateBox* rate_input(const QString& server) const; // null when the server has no row
    // The servers of the rate rows, in grid order.
    QStringList rate_servers() const;

    // Empties and refills the rate rows; typed values in `preserved_rates` are laid over the stored ones.
    void _rebuild_rates_grid(const QMap<QString, double>& preserved_rates = {});

public Q_SLOTS:
    // Escape, the window's close button and "Kapat": changed fields that were not saved ask first.
    void reject() override;
    void _add_custom_server();
    void _save();
    void _backup_now();
    void _export_json();
    void _import_json();
    void _open_reset();

private:
    void take_state(const QVariantMap& answer);

    datadesk::Datadesk* m_api = nullptr;
    dealforms::UnsavedGuard* m_unsaved = nullptr;
    QVariantMap m_state;
    QVariantMap m_settings;
    std::function<void()> m_on_open_reset_cb;
    std::optional<QVariantMap> m_updated_state;
    std::optional<bool> m_imported_replacing;
    QString m_capital_shown; // the capital text as the dialog showed it

    QComboBox* cmb_def_srv = nullptr;
    widgets::RateBox* spn_tax = nullptr;
    widgets::RateBox* spn_kc = nullptr;
    QLineEdit* edt_cap_m = nullptr;
    QWidget* _rates_container = nullptr;
    QGridLayout* _rates_grid = nullptr;
    QList<QPair<QString, widgets::RateBox*>> _rate_inputs; // the rows shown, in grid order
    QLineEdit* edt_new_srv = nullptr;
    QPushButton* btn_save = nullptr;
};

} // namespace setupforms
