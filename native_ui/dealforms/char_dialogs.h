#pragma once
// The merchant character form and the form that moves part of a stock entry to a character.
#include "dealforms/record_form.h"
#include "widgets/fields.h"

#include <QString>
#include <QVariantMap>

class QComboBox;
class QLineEdit;

namespace widgets {
class PriceInput;
}

namespace dealforms {

// Its result: a MerchantCharEntry without id, once saved.
class MerchantCharDialog : public RecordForm {
    Q_OBJECT
public:
    // An empty `edit_char` adds a new character.
    MerchantCharDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                       const QVariantMap& edit_char = QVariantMap());

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_settings;
    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_srv = nullptr;
    QComboBox* cmb_role = nullptr;
    widgets::PriceInput* price_cash = nullptr;
    QLineEdit* edt_notes = nullptr;
};

// Its result: a CharAssignPayload once confirmed.
class SplitAssignCharDialog : public RecordForm {
    Q_OBJECT
public:
    SplitAssignCharDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& inv_item,
                          const QString& target_char);

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _ok(const QString& target_char);

private:
    QVariantMap m_settings;
    widgets::CountBox* spn_qty = nullptr;
    widgets::PriceInput* price_target = nullptr;
    QVariantMap m_inv_item;
    QString m_target_char;
};

} // namespace dealforms
