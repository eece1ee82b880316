#pragma once
// Edit forms of the upgrade side: a single upgrade attempt, a loss, a bulk session's header and
// one item of a session's bag. Their amounts are always typed in "M".
#include "widgets/fields.h"
#include "core/json.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <optional>

class QComboBox;
class QLineEdit;

namespace widgets {
class ItemSearchInput;
class PriceInput;
} // namespace widgets

namespace dealforms {

class EditUpgradeDialog : public QDialog {
    Q_OBJECT
public:
    EditUpgradeDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& upg);

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload; // the entry's changes once saved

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

public Q_SLOTS:
    void _on_ok();

private:
    QString m_stored_date; // a stored date goes back as it is when left alone
    QString m_stored_name;
    QString m_stored_from, m_stored_to; // a pair of levels as stored is not judged again
};

class EditLossDialog : public QDialog {
    Q_OBJECT
public:
    EditLossDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& loss);

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload;

    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_srv = nullptr;
    QComboBox* cmb_cat = nullptr;
    QLineEdit* edt_upg = nullptr;
    widgets::PriceInput* price_loss = nullptr;
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;

public Q_SLOTS:
    void _on_ok();

private:
    QString m_stored_date;
};

class EditBulkSessionDialog : public QDialog {
    Q_OBJECT
public:
    EditBulkSessionDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sess);

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload;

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

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_sess;
    bool m_completed = false;
};

class EditBulkItemDialog : public QDialog {
    Q_OBJECT
public:
    EditBulkItemDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sess, const QVariantMap& item);

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload;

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

public Q_SLOTS:
    void _on_ok();

private:
    QVariantMap m_state; // read anew by the search field's custom-item provider
    QString m_srv;       // the session's server, for the lira values
    QString m_stored_from, m_stored_to; // the levels as the form opened
    QString m_stored_name;
};

} // namespace dealforms
