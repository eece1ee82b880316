#pragma once
// Edit forms of the upgrade side: a single upgrade attempt, a loss, a bulk session's header and
// one item of a session's bag. Their amounts are always typed in "M". The fields carry their
// names as object names.
#include "dealforms/record_form.h"
#include "widgets/fields.h"

#include <QString>
#include <QVariantMap>

class QComboBox;
class QLineEdit;

namespace widgets {
class ItemSearchInput;
class PriceInput;
} // namespace widgets

namespace dealforms {

// Its result: the entry's changes once saved.
class EditUpgradeDialog : public RecordForm {
    Q_OBJECT
public:
    EditUpgradeDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& upg);

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_settings;
    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_srv = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_from = nullptr;
    QComboBox* cmb_to = nullptr;
    QComboBox* cmb_scroll = nullptr;
    widgets::CountBox* spn_sc_qty = nullptr;
    widgets::PriceInput* price_base = nullptr;
    widgets::PriceInput* price_sc = nullptr;
    QLineEdit* edt_extra_nm = nullptr;
    widgets::PriceInput* price_extra = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
    QString m_stored_date; // a stored date goes back as it is when left alone
    QString m_stored_name;
    QString m_stored_from, m_stored_to; // a pair of levels as stored is not judged again
};

class EditLossDialog : public RecordForm {
    Q_OBJECT
public:
    EditLossDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& loss);

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_settings;
    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_srv = nullptr;
    QComboBox* cmb_cat = nullptr;
    QLineEdit* edt_upg = nullptr;
    widgets::PriceInput* price_loss = nullptr;
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
    QString m_stored_date;
};

class EditBulkSessionDialog : public RecordForm {
    Q_OBJECT
public:
    EditBulkSessionDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sess);

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_settings;
    QLineEdit* edt_title = nullptr;
    QComboBox* cmb_srv = nullptr;
    QComboBox* cmb_scroll = nullptr;
    widgets::CountBox* spn_bought = nullptr;
    widgets::CountBox* spn_left = nullptr;
    widgets::PriceInput* price_sc = nullptr;
    QLineEdit* edt_extra_nm = nullptr;
    widgets::CountBox* spn_extra_qty = nullptr;
    widgets::CountBox* spn_extra_left = nullptr;
    widgets::PriceInput* price_extra = nullptr;
    widgets::RateBox* spn_tax = nullptr;
    QComboBox* cmb_alloc = nullptr;
    QComboBox* cmb_char = nullptr;
    QLineEdit* edt_notes = nullptr;
    QVariantMap m_sess;
    bool m_completed = false;
};

class EditBulkItemDialog : public RecordForm {
    Q_OBJECT
public:
    EditBulkItemDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sess,
                       const QVariantMap& item);

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_settings;
    widgets::ItemSearchInput* item_search = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_from = nullptr;
    QComboBox* cmb_to = nullptr;
    QComboBox* cmb_status = nullptr;
    widgets::PriceInput* price_base = nullptr;
    QLineEdit* edt_extra_nm = nullptr;
    widgets::PriceInput* price_extra = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    QComboBox* cmb_disp = nullptr;
    QComboBox* cmb_char = nullptr;
    QLineEdit* edt_notes = nullptr;
    QVariantMap m_state;                // read anew by the search field's custom-item provider
    QString m_srv;                      // the session's server, for the lira values
    QString m_stored_from, m_stored_to; // the levels as the form opened
    QString m_stored_name;
};

} // namespace dealforms
