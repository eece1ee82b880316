#pragma once
// The upgrade tab of the merchant shell: bulk upgrade sessions (sidebar, bag, closing panel and
// finalisation) on page 0, single upgrade attempts and manual losses on page 1. The tab frames
// the two pages and drives them from the shell; each page is made of parts that own their
// widgets and their slots (bulk_page.h, single_page.h).
#include "appapi/app.h"
#include "merchant/session_metrics.h"
#include "forgeboard/tab_context.h"
#include "uikit/records_model.h"
#include "widgets/choice_combo.h"

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;

namespace widgets {
class CountBox;
class RateBox;
class ItemSearchInput;
class KpiCard;
class LazyRefresh;
} // namespace widgets

namespace forgeboard {

class BagModel;
class BulkPage;
class SessionListModel;
class SinglePage;
struct BagRow;

class UpgradeTab : public QWidget {
    Q_OBJECT
private:
    // Declared first: the pages and the state below are made from it.
    TabContext m_ctx;
    BulkPage* const m_bulk;
    SinglePage* const m_single;

public:
    explicit UpgradeTab(app::App* app, QWidget* parent = nullptr);
    ~UpgradeTab() override;

    app::App* app;

    // ---- tab state, held by the parts that use it
    std::optional<qint64>& active_session_id;
    QString& _session_filter;
    QString& _single_outcome;
    bool& _closing_dirty;
    bool& _loading_closing;
    bool& _new_form_user_toggled;
    bool _servers_initialized = false;
    QTimer* _closing_save_timer = nullptr;

    // ---- frame
    QPushButton* btn_mode_bulk = nullptr;
    QPushButton* btn_mode_single = nullptr;
    QLabel* lbl_mode_meta = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* bulk_page = nullptr;
    QWidget* single_page = nullptr;

    // ---- the parts' widgets under the names the tab gives them
    // sidebar
    QComboBox* cmb_sessions = nullptr;
    QSplitter* bulk_splitter = nullptr;
    QPushButton* btn_toggle_new = nullptr;
    QPushButton* btn_flt_all = nullptr;
    QPushButton* btn_flt_active = nullptr;
    QPushButton* btn_flt_completed = nullptr;
    QTableView* lst_sessions = nullptr;
    SessionListModel* session_model = nullptr;
    QLabel* lbl_sidebar_hint = nullptr;
    // new-session form
    QGroupBox* grp_new = nullptr;
    QLineEdit* edt_bs_title = nullptr;
    QComboBox* cmb_bs_srv = nullptr;
    QComboBox* cmb_bs_char = nullptr;
    QComboBox* cmb_bs_scroll = nullptr;
    widgets::CountBox* spn_bs_qty = nullptr;
    QLineEdit* edt_bs_unit_m = nullptr;
    QComboBox* cmb_bs_alloc = nullptr;
    QLineEdit* edt_bs_extra_nm = nullptr;
    widgets::CountBox* spn_bs_extra_qty = nullptr;
    QLineEdit* edt_bs_extra_m = nullptr;
    QPushButton* btn_create = nullptr;
    QPushButton* btn_cancel_new = nullptr;
    // empty state
    QFrame* empty_state_frame = nullptr;
    QLabel* lbl_empty_title = nullptr;
    QLabel* lbl_empty_desc = nullptr;
    QPushButton* btn_empty_new = nullptr;
    QPushButton* btn_empty_show_all = nullptr;
    // session header, completed banner and KPI cards
    QWidget* session_workspace = nullptr;
    QFrame* sess_header_frame = nullptr;
    QLabel* lbl_sess_badge = nullptr;
    QLabel* lbl_sess_title = nullptr;
    QLabel* lbl_sess_meta = nullptr;
    QPushButton* btn_edit_sess = nullptr;
    QPushButton* btn_clone_sess = nullptr;
    QPushButton* btn_reopen_sess = nullptr;
    QPushButton* btn_del_sess = nullptr;
    QFrame* completed_banner = nullptr;
    QLabel* lbl_completed_info = nullptr;
    QPushButton* btn_go_stock = nullptr;
    QPushButton* btn_done_clone = nullptr;
    QPushButton* btn_done_reopen = nullptr;
    widgets::KpiCard* kpi_cost = nullptr;
    widgets::KpiCard* kpi_passed = nullptr;
    widgets::KpiCard* kpi_burned = nullptr;
    widgets::KpiCard* kpi_profit = nullptr;
    // bag entry and bag table
    QFrame* bag_add_frame = nullptr;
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
    QTableView* tbl_bag = nullptr;
    BagModel* bag_model = nullptr;
    // closing panel
    QFrame* closing_frame = nullptr;
    widgets::CountBox* spn_close_bought = nullptr;
    widgets::CountBox* spn_close_left = nullptr;
    QLineEdit* edt_close_bus_m = nullptr;
    QLabel* lbl_close_used = nullptr;
    QWidget* extra_close_widget = nullptr;
    QLabel* lbl_close_extra = nullptr;
    widgets::CountBox* spn_close_extra_left = nullptr;
    widgets::RateBox* spn_close_tax = nullptr;
    QLabel* lbl_close_saved = nullptr;
    QComboBox* cmb_close_alloc = nullptr;
    QComboBox* cmb_close_char = nullptr;
    QPushButton* btn_finalize = nullptr;
    QLabel* lbl_close_summary = nullptr;
    // single page and its histories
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
    QTableView* tbl_upgrades = nullptr;
    QTableView* tbl_losses = nullptr;
    uikit::CellsModel* upgrades_model = nullptr;
    uikit::CellsModel* losses_model = nullptr;

    // ---- driven by the shell
    // Rebuilds the tab from the shell's state. While the tab sits hidden in the shell (another
    // tab is shown) the rebuild waits until it is shown again.
    void refresh();
    void sync_work_server(const QString& srv, bool force = true);
    void prefill_from_stock(const QVariantMap& inv);
    void set_submode(const QString& mode);
    // True while the closing panel or a bag row of the open session holds an edit not yet saved.
    bool has_unsaved_inplace_edits() const;

    // ---- the parts' operations under the names the tab gives them
    // session list (sidebar)
    QList<QVariantMap> _get_server_sessions() const;
    QList<QVariantMap> _get_filtered_sessions() const;
    // A copy of the current session: every save replaces the shell's state.
    std::optional<QVariantMap> _get_current_session() const;
    void _set_session_filter(const QString& mode);
    void _rebuild_session_sidebar();
    void _on_session_list_changed(const QModelIndex& current, const QModelIndex& previous);
    void _toggle_new_session_panel();
    void _open_new_session_panel();
    void _hide_new_session_panel();
    // session operations
    void _go_to_stock_tab();
    void _create_bulk_session();
    void _clone_current_session();
    void _reopen_current_session(bool confirm = true);
    void _edit_current_session();
    void _delete_current_session();
    void _finalize_session(bool confirm = false);
    // bag operations
    void _on_bag_item_picked(const QVariantMap& entry);
    void _add_item_to_bag();
    void _duplicate_bag_item(qint64 sid, const QVariantMap& it);
    void _pull_stock_to_bag();
    // False when the pull was refused or could not be sent.
    bool _do_pull_inv_into_session(qint64 sid, const QVariantMap& inv);
    void _bulk_mark_items(const QString& mode);
    void _open_edit_bag_item(const QVariantMap& sess, const QVariantMap& it);
    void _delete_bag_item(qint64 sid, qint64 iid);
    // session view and in-place edits
    void _render_current_session();
    void _update_closing_preview();
    void _sync_state_silently(const QVariantMap& new_state);
    std::optional<QVariantMap> _find_cached_item(qint64 sid, qint64 iid) const;
    QVariantMap _collect_dirty_row_patch(qint64 sid, qint64 iid) const;
    // False when a request was sent and refused.
    bool _save_bag_item_inline(qint64 sid, qint64 iid, const QVariantMap& patch);
    void _set_bag_item_status(qint64 sid, qint64 iid, const QString& new_status);
    void _on_close_bought_changed(qint64 val);
    void _on_close_field_edited();
    QVariantMap _build_closing_patch(const QVariantMap& sess) const;
    // What the data service would refuse among the closing panel's fields, in the one wording
    // naming the field; empty when every field may be sent.
    QString closing_problem(const QVariantMap& sess) const;
    // False when the closing panel still holds edits that could not be saved.
    bool _save_closing_fields_now();
    bool _flush_closing_if_dirty();
    // Saves the closing panel and every changed row of the active session. False when something
    // could not be saved: the edits stay pending and the caller must not go on as if stored.
    bool _flush_all_pending_edits();
    merchant::SessionMetrics _collect_live_metrics(const QVariantMap& sess) const;
    // single page
    void _set_single_outcome(const QString& mode);
    void _update_single_preview();
    void _on_single_stock_picked();
    void _submit_single_upgrade();
    void _submit_manual_loss();
    void _render_single_tables(const QString& theme_key, const QString& u, const QString& srv_f);

    // The in-place values of a drawn bag row, or null.
    BagRow* row_editors(qint64 iid) const;
    // Number of completed renders of the session view.
    quint64 render_count() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void build_frame();
    void name_parts();

    widgets::LazyRefresh* m_lazy = nullptr; // hidden behind another tab, the rebuild waits for the show
};

} // namespace forgeboard
