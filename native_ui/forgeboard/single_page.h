#pragma once
// Page 1 of the upgrade tab: one anvil attempt at a time with its preview, manual losses, and the
// two history tables.
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace widgets {
struct Choice;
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

    // The page from the shell's state: the character and stock choices (this PC's character
    // `bound`, the stock choice's entries `stock`), the histories (amounts in `u`) on the server
    // filter `srv_f` and the preview. No typed field changes.
    void rebuild(const QString& bound, const QList<widgets::Choice>& stock, const QString& u,
                 const QString& srv_f);
    // The two server choices (see fill_server_choice).
    void fill_servers(const QVariantMap& settings, const QString& srv, bool force);
    // A stock lot handed over from the stock tab: chosen in the stock choice when it is offered
    // there, else its item, levels and cost typed into the form.
    void take_lot(const QVariantMap& inv);

    // The outcome chosen for the next attempt: "PASS" or "BURN".
    const QString& _single_outcome() const { return m_outcome; }

    void _set_single_outcome(const QString& mode);
    void _update_single_preview();
    void _on_single_stock_picked();
    void _submit_single_upgrade();
    void _submit_manual_loss();

private:
    // The target level for a piece at `from`: the proposed one; none (the user chooses) when
    // `from` is the highest level.
    void propose_target(const QString& from);
    QGroupBox* build_upgrade_form();
    void place_upgrade_form(QGroupBox* grp_upg);
    QGroupBox* build_loss_form();

    TabContext& m_ctx;
    QString m_outcome = QStringLiteral("PASS");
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
};

} // namespace forgeboard
