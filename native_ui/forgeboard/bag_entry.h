#pragma once
// The open session's bag entry: an item typed or picked from the catalog, a stock lot pulled into
// the bag, and the buttons that mark every pending item at once.
#include <QFrame>
#include <QList>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace widgets {
struct Choice;
class ChoiceCombo;
class CountBox;
class ItemSearchInput;
} // namespace widgets

namespace forgeboard {

class ClosingPanel;
class TabContext;

class BagEntry : public QFrame {
    Q_OBJECT
public:
    // New items go to the closing panel's character, or else to the session's.
    BagEntry(TabContext& ctx, const ClosingPanel& closing, QWidget* parent = nullptr);
    ~BagEntry() override;

    // The stock choice from `stock` (see refill_stock_choice).
    void refill_stock(const QList<widgets::Choice>& stock);
    // The focus in the item search, for the next item.
    void focus_item_search();
    // The bulk-mark buttons for a bag of `items` items, `pending` of them without a result.
    void show_counts(qsizetype pending, qsizetype items);

    void _on_bag_item_picked(const QVariantMap& entry);
    void _add_item_to_bag();
    void _pull_stock_to_bag();
    // False when the pull was refused or could not be sent, or a target must be chosen first.
    bool _do_pull_inv_into_session(qint64 sid, const QVariantMap& inv);
    // True when pulling `inv` with the target now chosen needs a target the user picks: the
    // choice is automatic and the lot is at the highest level.
    bool needs_pull_target(const QVariantMap& inv) const;
    // Says so, with `inv` chosen in the stock choice and the focus on the target.
    void ask_for_pull_target(const QVariantMap& inv);
    void _bulk_mark_items(const QString& mode);

private:
    // The target level the user chose for a pull; empty for the automatic one.
    QString chosen_pull_target() const;
    void build_entry_row();
    void build_stock_row();

    TabContext& m_ctx;
    const ClosingPanel& m_closing;
    widgets::ItemSearchInput* bs_item_search = nullptr;
    QComboBox* cmb_bs_from = nullptr;
    QComboBox* cmb_bs_to = nullptr;
    widgets::CountBox* spn_bs_item_qty = nullptr;
    QLineEdit* edt_bs_item_cost_m = nullptr;
    QPushButton* btn_bs_add = nullptr;
    widgets::ChoiceCombo* cmb_bs_stock_pull = nullptr;
    QComboBox* cmb_bs_pull_to = nullptr;
    QPushButton* btn_bs_pull = nullptr;
    QPushButton* btn_bulk_burn = nullptr;
    QPushButton* btn_bulk_pass = nullptr;
    QPushButton* btn_bulk_reset = nullptr;
};

} // namespace forgeboard
