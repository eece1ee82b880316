#pragma once
// Wipes the chosen parts of the merchant data in one request, after the word "SIFIRLA" has been
// typed. The service backs the database up first; where the backup went comes back in `backup_path`.
#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace datadesk {
class Datadesk;
}

namespace setupforms {

class ResetDataDialog : public QDialog {
    Q_OBJECT
public:
    // When `parent` is the shell (an app::App), its `local_info` decides the LAN client warning.
    ResetDataDialog(QWidget* parent, datadesk::Datadesk* api, const QVariantMap& state);

    const QVariantMap& state() const { return m_state; } // the AppState the dialog counts from

    // Results of a successful reset, read by the shell whatever the run returned; a failed or
    // cancelled reset leaves them as they start (no state, "", false, false).
    const std::optional<QVariantMap>& updated_state() const { return m_updated_state; }
    const QString& backup_path() const { return m_backup_path; }
    bool reset_settings() const { return m_reset_settings; }
    bool reset_chars() const { return m_reset_chars; }

    const QList<QPair<QString, QCheckBox*>>& chks() const { return m_chks; } // the ten options in their order
    QCheckBox* chk(const QString& key) const;
    bool _word_valid() const;

public Q_SLOTS:
    void _apply_preset(const QString& mode);
    void _refresh_btn();
    void _do_reset();

private:
    datadesk::Datadesk* m_api = nullptr;
    QVariantMap m_state;
    std::optional<QVariantMap> m_updated_state;
    QString m_backup_path;
    bool m_reset_settings = false;
    bool m_reset_chars = false;
    QList<QPair<QString, QCheckBox*>> m_chks;
    QLineEdit* edt_word = nullptr;
    QPushButton* btn_go = nullptr;
};

} // namespace setupforms
