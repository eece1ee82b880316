#pragma once
// The sell form (part or all of one stock entry) and the edit form of a booked sale.
#include "dealforms/record_form.h"
#include "widgets/fields.h"

#include <QVariantMap>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace widgets {
class PriceInput;
}

namespace dealforms {

// Its result: a SalePayload once confirmed.
class SellItemDialog : public RecordForm {
    Q_OBJECT
public:
    SellItemDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& inv_item);

    const QVariantMap& settings() const { return m_settings; }
    // The shell hands the state in before each run and takes it away while the result is saved.
    void set_state(const QVariantMap& state) { m_state = state; }

public Q_SLOTS:
    void _on_method_changed();
    void _update_preview();
    void _on_ok();

private:
    QVariantMap m_state;
    QVariantMap m_settings;
    QVariantMap m_inv;
    widgets::CountBox* spn_qty = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    QComboBox* cmb_method = nullptr; // item data: [rate, label]; a negative rate marks the custom entry
    widgets::RateBox* spn_tax = nullptr;
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
    QCheckBox* chk_sync_cash = nullptr;
    QLabel* lbl_preview = nullptr;
};

// Its result: the sale's update once saved.
class EditSaleDialog : public RecordForm {
    Q_OBJECT
public:
    EditSaleDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sale);

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_settings;
    QVariantMap m_sale;
    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_upg = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_srv = nullptr;
    QComboBox* cmb_char = nullptr;
    widgets::CountBox* spn_qty = nullptr;
    widgets::PriceInput* price_buy = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    widgets::RateBox* spn_tax = nullptr;
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
    double m_shown_rate = 0.0; // the rate the form opened with
};

} // namespace dealforms
