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

    datadesk::Datadesk* api = nullptr;
    QVariantMap state;

    // Results, set by a successful reset only.
    std::optional<QVariantMap> updated_state;
    QString backup_path;
    bool reset_settings = false;
    bool reset_chars = false;

    QList<QPair<QString, QCheckBox*>> chks; // the ten options in their order
    QLineEdit* edt_word = nullptr;
    QPushButton* btn_go = nullptr;

    QCheckBox* chk(const QString& key) const;
    bool _word_valid() const;

public Q_SLOTS:
    void _apply_preset(const QString& mode);
    void _refresh_btn();
    void _do_reset();
};

} // namespace setupforms
