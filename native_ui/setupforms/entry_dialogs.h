#pragma once
// The entry forms of the price archive, the reference price book and the custom catalog items.
// Each fills itself from the AppState and a record, checks its input on OK and leaves its result
// in `result_payload`; the shell saves it.
#include "dealforms/record_form.h"
#include "widgets/fields.h"

#include <QString>
#include <QVariantMap>

class QComboBox;
class QLabel;
class QLineEdit;

namespace widgets {
class ItemSearchInput;
class PriceInput;
} // namespace widgets

namespace setupforms {

// One remembered buy and sell price of an item (PriceArchiveEntry). An empty `edit_ph` adds one.
class PastPriceMemoryDialog : public dealforms::RecordForm {
    Q_OBJECT
public:
    PastPriceMemoryDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                          const QVariantMap& edit_ph = QVariantMap());

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_pick(const QVariantMap& entry);
    void _on_ok();

private:
    QVariantMap m_settings;
    widgets::ItemSearchInput* item_search = nullptr;
    QComboBox* cmb_upg = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_srv = nullptr;
    widgets::CountBox* spn_qty = nullptr;
    widgets::PriceInput* price_buy = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    widgets::RateBox* spn_tax = nullptr;
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
};

// The reference market prices of an item on a server (WatchlistEntry). `edit_w` wins over
// `prefill`; both empty add a blank entry.
class WatchlistDialog : public dealforms::RecordForm {
    Q_OBJECT
public:
    WatchlistDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                    const QVariantMap& edit_w = QVariantMap(), const QVariantMap& prefill = QVariantMap());

    const QVariantMap& settings() const { return m_settings; }

public Q_SLOTS:
    void _on_pick(const QVariantMap& entry);
    void _on_ok();

private:
    QVariantMap m_settings;
    widgets::ItemSearchInput* item_search = nullptr;
    QComboBox* cmb_upg = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_srv = nullptr;
    widgets::PriceInput* price_buy = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    widgets::RateBox* spn_tax = nullptr;
    QLineEdit* edt_notes = nullptr;
};

// A custom catalog item (CustomItemEntry) with an optional picture of its own.
class CustomItemDialog : public dealforms::RecordForm {
    Q_OBJECT
public:
    explicit CustomItemDialog(QWidget* parent);

    const QString& img_uri() const {
        return m_img_uri;
    } // the picture chosen last, as a data URI; "" for none

public Q_SLOTS:
    void _pick_img();
    void _on_ok();

private:
    QString m_img_uri;
    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_upg = nullptr;
    widgets::CountBox* spn_kc = nullptr;
    QLabel* lbl_img = nullptr;
};

} // namespace setupforms
