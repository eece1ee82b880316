#pragma once
// The stock entry form: a new purchase, a quick buy-and-sell, or the edit of a stock entry.
#include "dealforms/record_form.h"
#include "widgets/fields.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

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

class AddEditInventoryDialog : public RecordForm {
    Q_OBJECT
public:
    // An empty `edit_item` means a new entry; an empty `prefill` means none.
    AddEditInventoryDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                           const QVariantMap& edit_item = QVariantMap(),
                           const QVariantMap& prefill = QVariantMap());

    const QVariantMap& settings() const { return m_settings; }
    // "inventory" or "quick_flip": which write the result is (an InventoryEntry or a QuickFlipPayload).
    const QString& result_mode() const { return m_result_mode; }
    const QString& custom_image_data() const { return m_custom_image_data; } // data URI or ""
    // The state the custom items and the price memory are read from; the shell hands it in before
    // each run and takes it away while the result is saved.
    void set_state(const QVariantMap& state) { m_state = state; }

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
    bool is_edit() const { return !m_edit_item.isEmpty(); }
    // The target price caption as the form shows it, without the colon.
    QString target_caption() const;
    void show_preview(); // the preview line's text and look
    // The constructor's steps, in the order it takes them.
    void build_fields(const QVariantMap& src, const QString& active_server);
    void lay_out_grid(QGridLayout* grid);
    void build_cash_preview_and_foot(QVBoxLayout* root);
    void load_start_values(const QVariantMap& prefill, bool with_prefill);
    void connect_fields();

    QVariantMap m_state;
    QVariantMap m_settings;
    QVariantMap m_edit_item;
    QString m_result_mode = QStringLiteral("inventory");
    QString m_custom_image_data;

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
    QLabel* lbl_tax_cap = nullptr; // new entries only; none when editing
    QLineEdit* edt_date = nullptr;
    QLineEdit* edt_notes = nullptr;
    QCheckBox* chk_deduct_cash = nullptr;
    QCheckBox* chk_sync_qf_profit = nullptr;
    QLabel* lbl_preview = nullptr;
    QPointer<QLabel> m_preview_guard;
};

} // namespace dealforms
