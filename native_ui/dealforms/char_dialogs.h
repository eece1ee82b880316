#pragma once
// The merchant character form and the form that moves part of a stock entry to a character.
#include "widgets/fields.h"
#include "core/json.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <optional>

class QComboBox;
class QLineEdit;

namespace widgets {
class PriceInput;
}

namespace dealforms {

class MerchantCharDialog : public QDialog {
    Q_OBJECT
public:
    // An empty `edit_char` adds a new character.
    MerchantCharDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                       const QVariantMap& edit_char = QVariantMap());

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload; // MerchantCharEntry without id, once saved

    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_srv = nullptr;
    QComboBox* cmb_role = nullptr;
    widgets::PriceInput* price_cash = nullptr;
    QLineEdit* edt_notes = nullptr;

public Q_SLOTS:
    void _on_ok();
};

class SplitAssignCharDialog : public QDialog {
    Q_OBJECT
public:
    SplitAssignCharDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& inv_item,
                          const QString& target_char);

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload; // CharAssignPayload once confirmed

    widgets::CountBox* spn_qty = nullptr;
    widgets::PriceInput* price_target = nullptr;

public Q_SLOTS:
    void _ok(const QString& target_char);

private:
    QVariantMap m_inv_item;
    QString m_target_char;
};

} // namespace dealforms
