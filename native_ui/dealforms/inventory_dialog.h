#pragma once
// The stock entry form: a new purchase, a quick buy-and-sell, or the edit of a stock entry.
#include "widgets/fields.h"
#include "core/json.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace widgets {
class ItemSearchInput;
class PriceInput;
} // namespace widgets

namespace dealforms {

class AddEditInventoryDialog : public QDialog {
    Q_OBJECT
public:
    // An empty `edit_item` means a new entry; an empty `prefill` means none.
    AddEditInventoryDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                           const QVariantMap& edit_item = QVariantMap(), const QVariantMap& prefill = QVariantMap());

    QVariantMap state;
    QVariantMap settings;
    QVariantMap edit_item;
    QString result_mode = QStringLiteral("inventory"); // "inventory" or "quick_flip"
    std::optional<core::OrderedMap> result_payload;    // InventoryEntry or QuickFlipPayload once saved
    QString custom_image_data;                         // data URI or ""

    QCheckBox* chk_quick_flip = nullptr;
    widgets::ItemSearchInput* item_search = nullptr;
    QLabel* lbl_memory = nullptr;
    QComboBox* cmb_upgrade = nullptr;
    QComboBox* cmb_category = nullptr;
    QComboBox* cmb_server = nullptr;
    QComboBox* cmb_char = nullptr;
    QComboBox* cmb_buy_type = nullptr;
    widgets::CountBox* spn_qty = nullptr;
    widgets::CountBox* spn_rem_qty = nullptr;
    widgets::PriceInput* price_buy = nullptr;
    widgets::PriceInput* price_target = nullptr;
    QLabel* lbl_target_cap = nullptr;
    widgets::RateBox* spn_tax = nullptr;
    QLabel* lbl_tax_cap = nullptr; // new entries only; null when editing
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
    QCheckBox* chk_deduct_cash = nullptr;
    QCheckBox* chk_sync_qf_profit = nullptr;
    QLabel* lbl_preview = nullptr;

public Q_SLOTS:
    void _on_item_picked(const QVariantMap& entry);
    void _on_meta_changed();
    void _on_server_changed();
    void _on_quick_flip_toggled(bool checked);
    void _pick_img();
    void _refresh_price_memory();
    void _update_preview();
    void _on_save();

private:
    bool is_edit() const { return !edit_item.isEmpty(); }
    QString target_caption() const;
    void show_preview(); // the preview line's text and look // the target price caption as the form shows it, without the colon
    // The constructor's steps, in the order it takes them.
    void build_fields(const QVariantMap& src, const QString& active_server);
    void lay_out_grid(QGridLayout* grid);
    void build_cash_preview_and_foot(QVBoxLayout* root);
    void load_start_values(const QVariantMap& prefill, bool with_prefill);
    void connect_fields();
    QPointer<QLabel> m_preview_guard;
};

} // namespace dealforms
