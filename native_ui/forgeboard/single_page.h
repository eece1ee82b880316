#pragma once
// Page 1 of the upgrade tab: one anvil attempt at a time with its preview, manual losses, and the
// two history tables.
#include <QString>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace widgets {
class ChoiceCombo;
class CountBox;
class ItemSearchInput;
} // namespace widgets

namespace forgeboard {

class HistoryTables;
class TabContext;

class SinglePage : public QWidget {
    Q_OBJECT
public:
    explicit SinglePage(TabContext& ctx, QWidget* parent = nullptr);
    ~SinglePage() override;

    widgets::ChoiceCombo* cmb_su_stock = nullptr;
    widgets::ItemSearchInput* su_search = nullptr;
    QComboBox* cmb_su_srv = nullptr;
    QComboBox* cmb_su_from = nullptr;
    QComboBox* cmb_su_to = nullptr;
    QComboBox* cmb_su_scroll = nullptr;
    QLineEdit* edt_su_base_m = nullptr;
    widgets::CountBox* spn_su_bus = nullptr;
    QLineEdit* edt_su_bus_m = nullptr;
    QLineEdit* edt_su_extra_m = nullptr;
    QComboBox* cmb_su_char = nullptr;
    QLineEdit* edt_su_sell_m = nullptr;
    QComboBox* cmb_su_disp = nullptr;
    QPushButton* btn_su_pass = nullptr;
    QPushButton* btn_su_burn = nullptr;
    QLabel* lbl_su_preview = nullptr;
    QPushButton* btn_su_save = nullptr;
    QLineEdit* edt_ml_name = nullptr;
    QComboBox* cmb_ml_srv = nullptr;
    QLineEdit* edt_ml_m = nullptr;
    QLineEdit* edt_ml_notes = nullptr;
    QPushButton* btn_ml_add = nullptr;
    HistoryTables* histories = nullptr;

    // The outcome chosen for the next attempt: "PASS" or "BURN".
    QString _single_outcome = QStringLiteral("PASS");

    void _set_single_outcome(const QString& mode);
    void _update_single_preview();
    void _on_single_stock_picked();
    // The target level for a piece at `from`: the proposed one; none (the user chooses) when
    // `from` is the highest level.
    void propose_target(const QString& from);
    void _submit_single_upgrade();
    void _submit_manual_loss();

private:
    QGroupBox* build_upgrade_form();
    void place_upgrade_form(QGroupBox* grp_upg);
    QGroupBox* build_loss_form();

    TabContext& m_ctx;
};

} // namespace forgeboard
