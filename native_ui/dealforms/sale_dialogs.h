#pragma once
// The sell form (part or all of one stock entry) and the edit form of a booked sale.
#include "widgets/fields.h"
#include "core/json.h"

#include <QDialog>
#include <QVariantMap>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace widgets {
class PriceInput;
}

namespace dealforms {

class SellItemDialog : public QDialog {
    Q_OBJECT
public:
    SellItemDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& inv_item);

    QVariantMap state;
    QVariantMap settings;
    QVariantMap inv;
    std::optional<core::OrderedMap> result_payload; // SalePayload once confirmed

    widgets::CountBox* spn_qty = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    QComboBox* cmb_method = nullptr; // item data: [rate, label]; a negative rate marks the custom entry
    widgets::RateBox* spn_tax = nullptr;
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
    QCheckBox* chk_sync_cash = nullptr;
    QLabel* lbl_preview = nullptr;

public Q_SLOTS:
    void _on_method_changed();
    void _update_preview();
    void _on_ok();
};

class EditSaleDialog : public QDialog {
    Q_OBJECT
public:
    EditSaleDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sale);

    QVariantMap settings;
    QVariantMap sale;
    std::optional<core::OrderedMap> result_payload; // the sale's update once saved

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

public Q_SLOTS:
    void _on_ok();

private:
    double m_shown_rate = 0.0; // the rate the form opened with
};

} // namespace dealforms
