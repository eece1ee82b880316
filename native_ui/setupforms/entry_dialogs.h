#pragma once
// The entry forms of the price archive, the reference price book and the custom catalog items.
// Each fills itself from the AppState and a record, checks its input on OK and leaves its result
// in `result_payload`; the shell saves it.
#include "widgets/fields.h"
#include "core/json.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace widgets {
class ItemSearchInput;
class PriceInput;
} // namespace widgets

namespace setupforms {

// One remembered buy and sell price of an item (PriceArchiveEntry). An empty `edit_ph` adds one.
class PastPriceMemoryDialog : public QDialog {
    Q_OBJECT
public:
    PastPriceMemoryDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                          const QVariantMap& edit_ph = QVariantMap());

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload;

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

public Q_SLOTS:
    void _on_pick(const QVariantMap& entry);
    void _on_ok();
};

// The reference market prices of an item on a server (WatchlistEntry). `edit_w` wins over
// `prefill`; both empty add a blank entry.
class WatchlistDialog : public QDialog {
    Q_OBJECT
public:
    WatchlistDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                    const QVariantMap& edit_w = QVariantMap(), const QVariantMap& prefill = QVariantMap());

    QVariantMap settings;
    std::optional<core::OrderedMap> result_payload;

    widgets::ItemSearchInput* item_search = nullptr;
    QComboBox* cmb_upg = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_srv = nullptr;
    widgets::PriceInput* price_buy = nullptr;
    widgets::PriceInput* price_sell = nullptr;
    widgets::RateBox* spn_tax = nullptr;
    QLineEdit* edt_notes = nullptr;

public Q_SLOTS:
    void _on_pick(const QVariantMap& entry);
    void _on_ok();
};

// A custom catalog item (CustomItemEntry) with an optional picture of its own.
class CustomItemDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomItemDialog(QWidget* parent);

    std::optional<core::OrderedMap> result_payload;
    QString img_uri; // the picture chosen last, as a data URI; "" for none

    QLineEdit* edt_name = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_upg = nullptr;
    widgets::CountBox* spn_kc = nullptr;
    QLabel* lbl_img = nullptr;

public Q_SLOTS:
    void _pick_img();
    void _on_ok();
};

} // namespace setupforms
