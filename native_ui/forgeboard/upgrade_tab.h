#pragma once
// The upgrade tab of the merchant shell: bulk upgrade sessions (sidebar, bag, closing panel and
// finalisation) on page 0, single upgrade attempts and manual losses on page 1.
#include "appapi/app.h"
#include "forgeboard/core/session_metrics.h"
#include "uikit/records_model.h"
#include "widgets/choice_combo.h"

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QFontMetrics;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;

namespace widgets {
class ItemSearchInput;
class KpiCard;
class LazyRefresh;
class OnScreenRowWidgets;
} // namespace widgets

namespace forgeboard {

class BagModel;
class SessionListModel;
struct BagRow;
struct OfferedLot;

class UpgradeTab : public QWidget {
    Q_OBJECT
public:
    explicit UpgradeTab(app::App* app, QWidget* parent = nullptr);
    ~UpgradeTab() override;

    app::App* app;

    // ---- tab state
    std::optional<qint64> active_session_id;
    QString _session_filter = QStringLiteral("all");
    QString _single_outcome = QStringLiteral("PASS");
    bool _closing_dirty = false;
    bool _loading_closing = false;
    bool _new_form_user_toggled = false;
    bool _servers_initialized = false;
    QTimer* _closing_save_timer = nullptr;

    // ---- frame
    QPushButton* btn_mode_bulk = nullptr;
    QPushButton* btn_mode_single = nullptr;
    QLabel* lbl_mode_meta = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* bulk_page = nullptr;
    QWidget* single_page = nullptr;

    // ---- bulk page: sidebar
    QComboBox* cmb_sessions = nullptr;
    QSplitter* bulk_splitter = nullptr;
    QPushButton* btn_toggle_new = nullptr;
    QPushButton* btn_flt_all = nullptr;
    QPushButton* btn_flt_active = nullptr;
    QPushButton* btn_flt_completed = nullptr;
    QTableView* lst_sessions = nullptr;
    SessionListModel* session_model = nullptr;
    QLabel* lbl_sidebar_hint = nullptr;

    // ---- bulk page: new-session form
    QGroupBox* grp_new = nullptr;
    QLineEdit* edt_bs_title = nullptr;
    QComboBox* cmb_bs_srv = nullptr;
    QComboBox* cmb_bs_char = nullptr;
    QComboBox* cmb_bs_scroll = nullptr;
    QSpinBox* spn_bs_qty = nullptr;
    QLineEdit* edt_bs_unit_m = nullptr;
    QComboBox* cmb_bs_alloc = nullptr;
    QLineEdit* edt_bs_extra_nm = nullptr;
    QSpinBox* spn_bs_extra_qty = nullptr;
    QLineEdit* edt_bs_extra_m = nullptr;
    QPushButton* btn_create = nullptr;
    QPushButton* btn_cancel_new = nullptr;

    // ---- bulk page: empty state
    QFrame* empty_state_frame = nullptr;
    QLabel* lbl_empty_title = nullptr;
    QLabel* lbl_empty_desc = nullptr;
    QPushButton* btn_empty_new = nullptr;
    QPushButton* btn_empty_show_all = nullptr;

    // ---- bulk page: session header and completed banner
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

    // ---- bulk page: KPI cards, bag entry, bag table
    widgets::KpiCard* kpi_cost = nullptr;
    widgets::KpiCard* kpi_passed = nullptr;
    widgets::KpiCard* kpi_burned = nullptr;
    widgets::KpiCard* kpi_profit = nullptr;
    QFrame* bag_add_frame = nullptr;
    widgets::ItemSearchInput* bs_item_search = nullptr;
    QComboBox* cmb_bs_from = nullptr;
    QComboBox* cmb_bs_to = nullptr;
    QSpinBox* spn_bs_item_qty = nullptr;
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

    // ---- bulk page: closing panel
    QFrame* closing_frame = nullptr;
    QSpinBox* spn_close_bought = nullptr;
    QSpinBox* spn_close_left = nullptr;
    QLineEdit* edt_close_bus_m = nullptr;
    QLabel* lbl_close_used = nullptr;
    QWidget* extra_close_widget = nullptr;
    QLabel* lbl_close_extra = nullptr;
    QSpinBox* spn_close_extra_left = nullptr;
    QDoubleSpinBox* spn_close_tax = nullptr;
    QLabel* lbl_close_saved = nullptr;
    QComboBox* cmb_close_alloc = nullptr;
    QComboBox* cmb_close_char = nullptr;
    QPushButton* btn_finalize = nullptr;
    QLabel* lbl_close_summary = nullptr;

    // ---- single page
    widgets::ChoiceCombo* cmb_su_stock = nullptr;
    widgets::ItemSearchInput* su_search = nullptr;
    QComboBox* cmb_su_srv = nullptr;
    QComboBox* cmb_su_from = nullptr;
    QComboBox* cmb_su_to = nullptr;
    QComboBox* cmb_su_scroll = nullptr;
    QLineEdit* edt_su_base_m = nullptr;
    QSpinBox* spn_su_bus = nullptr;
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
    widgets::CellsModel* upgrades_model = nullptr;
    widgets::CellsModel* losses_model = nullptr;

    // ---- driven by the shell
    // Rebuilds the tab from the shell's state. While the tab sits hidden in the shell (another
    // tab is shown) the rebuild waits until it is shown again.
    void refresh();
    void sync_work_server(const QString& srv, bool force = true);
    void prefill_from_stock(const QVariantMap& inv);
    void set_submode(const QString& mode);
    // True while the closing panel or a bag row of the open session holds an edit not yet saved.
    bool has_unsaved_inplace_edits() const;

    // ---- session list (sidebar)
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

    // ---- session operations
    void _go_to_stock_tab();
    void _create_bulk_session();
    void _clone_current_session();
    void _reopen_current_session(bool confirm = true);
    void _edit_current_session();
    void _delete_current_session();
    void _finalize_session(bool confirm = false);

    // ---- bag operations
    void _on_bag_item_picked(const QVariantMap& entry);
    void _add_item_to_bag();
    void _duplicate_bag_item(qint64 sid, const QVariantMap& it);
    void _pull_stock_to_bag();
    // False when the pull was refused or could not be sent.
    bool _do_pull_inv_into_session(qint64 sid, const QVariantMap& inv);
    void _bulk_mark_items(const QString& mode);
    void _open_edit_bag_item(const QVariantMap& sess, const QVariantMap& it);
    void _delete_bag_item(qint64 sid, qint64 iid);

    // ---- session view and in-place edits
    void _render_current_session();
    void _update_closing_preview();
    void _sync_state_silently(const QVariantMap& new_state);
    std::optional<QVariantMap> _find_cached_item(qint64 sid, qint64 iid) const;
    QVariantMap _collect_dirty_row_patch(qint64 sid, qint64 iid) const;
    // False when a request was sent and refused.
    bool _save_bag_item_inline(qint64 sid, qint64 iid, const QVariantMap& patch);
    void _set_bag_item_status(qint64 sid, qint64 iid, const QString& new_status);
    void _on_close_bought_changed(int val);
    void _on_close_field_edited();
    QVariantMap _build_closing_patch(const QVariantMap& sess) const;
    // False when the closing panel still holds edits that could not be saved.
    bool _save_closing_fields_now();
    bool _flush_closing_if_dirty();
    // Saves the closing panel and every changed row of the active session. False when something
    // could not be saved: the edits stay pending and the caller must not go on as if stored.
    bool _flush_all_pending_edits();
    // Saves the closing panel and the pending edits of every bag row but `iid`, before an answer
    // re-renders the table. False when something could not be saved, after a warning titled
    // `title` (saying `rows_failed` when rows failed and it is given).
    bool save_other_edits(qint64 sid, qint64 iid, const QString& title, const QString& rows_failed = QString());
    SessionMetrics _collect_live_metrics(const QVariantMap& sess) const;

    // ---- single page
    void _set_single_outcome(const QString& mode);
    void _update_single_preview();
    void _on_single_stock_picked();
    void _submit_single_upgrade();
    void _submit_manual_loss();
    void _render_single_tables(const QString& theme_key, const QString& u, const QString& srv_f);

    // The in-place values of a drawn bag row, or null.
    BagRow* row_editors(qint64 iid) const;
    // Number of completed renders of the session view.
    quint64 render_count() const { return m_render_count; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* _build_bulk_page();
    QWidget* _build_single_page();
    // The in-place editors of the bag's rows on screen: made once, filled for the row they show.
    void make_bag_editors();
    QWidget* make_cost_cell();
    QWidget* make_level_sale_cell();
    QWidget* make_char_disp_cell();
    bool bind_cost_cell(QWidget* cell, int row);
    bool bind_level_sale_cell(QWidget* cell, int row);
    bool bind_char_disp_cell(QWidget* cell, int row);
    // The bag item an editor of column `column` stands for now, or nothing.
    std::optional<qint64> editor_item(int column, const QObject* editor) const;
    // Runs `work(sid, iid)` for the bag item that `editor` (in `cell`, of `column`) stands for;
    // nothing while rows are drawn or when it stands for none. The cell is never handed to another
    // row meanwhile; what `work` throws is reported under `where`.
    void on_row_edit(int column, QWidget* cell, const QObject* editor, const QString& where,
                     const std::function<void(qint64 sid, qint64 iid)>& work);
    // An amount in "M" of a bag row: the typed text is the row's live value (the preview follows
    // it), and leaving the field saves it as `key`; a text that cannot be read is refused with a
    // warning naming `label`, and `kept` stays stored.
    QLineEdit* amount_editor(QWidget* cell, int column, const QString& name, const QString& placeholder,
                             QString BagRow::*typed, const QString& key, const QString& label, const QString& kept);
    void on_bag_action(int column, int row, const QString& key);
    void on_history_action(widgets::CellsModel* model, int row, const QString& key);
    void load_closing_panel(const QVariantMap& sess, bool is_active, bool keep_edits);
    void fill_close_chars(const QString& selected);
    void restyle_filter_pills();
    void reset_new_form();
    // The width of a row's disposition choice, and of the cell holding it beside the character.
    static int disp_combo_width(const QFontMetrics& fm);
    void fit_sidebar();
    // The sidebar card of a session (and its combo entry) drawn again from the stored session,
    // after an answer that is kept without rebuilding the sidebar.
    void update_session_card(qint64 sid);
    static int char_disp_cell_width(const QFontMetrics& fm);
    void refill_stock_choice(widgets::ChoiceCombo* combo, const QList<OfferedLot>& offered, const QString& u);

    // A request through the shell's data client: the answer, or nothing after a refusal, which
    // is shown as a warning over the tab titled `fail_title`.
    std::optional<QVariantMap> send_request(const QString& fail_title, const QString& method,
                                            const QString& path, const QVariantMap& body = QVariantMap());
    // Hands an answer to the shell. The write is done whatever happens here, so a failure of the
    // re-render is reported, never shown as a refused request.
    void hand_to_shell(const QVariantMap& answer, const QString& message);
    // Runs a slot's body; what it throws is reported instead of escaping into Qt.
    void guarded(const QString& where, const std::function<void()>& body);
    // Saves pending edits before an operation that changes data; false (after a warning titled
    // `title`) when they could not be saved.
    bool flush_before(const QString& title);
    void warn_unsaved(const QString& title);
    // The decimal id of a record for a request path, or nothing (after a warning) when it has none.
    std::optional<qint64> path_id(const QVariantMap& rec, const QString& fail_title);

    widgets::OnScreenRowWidgets* m_cost_cells = nullptr;      // column 2
    widgets::OnScreenRowWidgets* m_level_sale_cells = nullptr; // column 4
    widgets::OnScreenRowWidgets* m_char_disp_cells = nullptr;  // column 5
    widgets::LazyRefresh* m_lazy = nullptr; // hidden behind another tab, the rebuild waits for the show
    std::optional<qint64> m_rendered_sid; // session the bag table and closing panel show
    QVariantMap m_rendered_sess;          // that session as drawn (row buttons hand it on)
    QStringList m_char_names;             // merchant character names of the last render
    QStringList m_close_char_entries;     // characters the closing panel's combo was filled with
    bool m_rendered_active = false;
    bool m_rendering = false;   // editors' signals are ignored while rows are rebuilt
    bool m_in_row_save = false; // a row save is under way (its warning may move focus)
    QString m_closing_error;    // why the last closing save failed
    quint64 m_render_count = 0;
};

} // namespace forgeboard
