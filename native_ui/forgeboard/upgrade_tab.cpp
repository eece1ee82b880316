#include "forgeboard/upgrade_tab.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "dealforms/helpers.h"
#include "forgeboard/bag_entry.h"
#include "forgeboard/bag_table.h"
#include "forgeboard/bulk_page.h"
#include "forgeboard/closing_panel.h"
#include "merchant/amount_text.h"
#include "forgeboard/empty_state.h"
#include "forgeboard/history_tables.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "forgeboard/new_session_form.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/session_header.h"
#include "forgeboard/session_sidebar.h"
#include "forgeboard/single_page.h"
#include "widgets/choice_combo.h"
#include "widgets/lazy_refresh.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

void set_pill(QPushButton* b, bool active) {
    b->setProperty("active", active);
    widgets::repolish(b);
}

} // namespace

// ---------------------------------------------------------------- frame

UpgradeTab::UpgradeTab(app::App* app_, QWidget* parent)
    : QWidget(parent), m_ctx(app_, this), m_bulk(new BulkPage(m_ctx)), m_single(new SinglePage(m_ctx)),
      app(app_), active_session_id(m_ctx.active_session_id), _session_filter(m_ctx._session_filter),
      _single_outcome(m_single->_single_outcome), _closing_dirty(m_bulk->closing->_closing_dirty),
      _loading_closing(m_bulk->closing->_loading_closing),
      _new_form_user_toggled(m_bulk->new_form->_new_form_user_toggled) {
    build_frame();
    name_parts();
    connect(m_bulk->sidebar, &SessionSidebar::meta_changed, lbl_mode_meta, &QLabel::setText);
    connect(btn_mode_bulk, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade sayfa geçişi"_s, [this] { set_submode(u"BULK"_s); }); });
    connect(btn_mode_single, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade sayfa geçişi"_s, [this] { set_submode(u"SINGLE"_s); }); });
    // Hidden behind another tab of the shell, nothing of it is seen: the rebuild waits for the
    // show, and a write elsewhere does not pay for this tab.
    m_lazy = new widgets::LazyRefresh(
        this, [this] { rebuild(); }, widgets::LazyRefresh::Waits::WhileBehindInWindow);
}

UpgradeTab::~UpgradeTab() {
    // The pages go while this tab is whole: their widgets' last signals find it still there and
    // ignore them.
    m_ctx.tearing_down = true;
    _closing_save_timer->stop();
    drop_widgets(this);
}

void UpgradeTab::build_frame() {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);
    auto* pills = new QHBoxLayout();
    pills->setSpacing(6);
    btn_mode_bulk = widgets::styled_btn(u"📦 Toplu Upgrade Seansı (Çanta + Kalan BUS)"_s,
                                        widgets::btn_opts(QString(), u"sm"_s));
    btn_mode_bulk->setObjectName(u"btn_mode_bulk"_s);
    btn_mode_bulk->setProperty("pill", true);
    btn_mode_bulk->setProperty("active", true);
    btn_mode_single =
        widgets::styled_btn(u"🔥 Tekli Upgrade && Manuel Zarar"_s, widgets::btn_opts(QString(), u"sm"_s));
    btn_mode_single->setObjectName(u"btn_mode_single"_s);
    btn_mode_single->setProperty("pill", true);
    btn_mode_single->setProperty("active", false);
    lbl_mode_meta = new QLabel(QString());
    lbl_mode_meta->setObjectName(u"lbl_mode_meta"_s);
    lbl_mode_meta->setProperty("role", u"small"_s);
    pills->addWidget(btn_mode_bulk);
    pills->addWidget(btn_mode_single);
    pills->addStretch(1);
    pills->addWidget(lbl_mode_meta);
    lay->addLayout(pills);

    stack = new QStackedWidget();
    stack->setObjectName(u"stack"_s);
    bulk_page = m_bulk;
    bulk_page->setObjectName(u"bulk_page"_s);
    single_page = m_single;
    single_page->setObjectName(u"single_page"_s);
    stack->addWidget(bulk_page);
    stack->addWidget(single_page);
    lay->addWidget(stack, 1);
}

void UpgradeTab::name_parts() {
    const SessionSidebar* sb = m_bulk->sidebar;
    cmb_sessions = sb->cmb_sessions;
    bulk_splitter = m_bulk->bulk_splitter;
    btn_toggle_new = sb->btn_toggle_new;
    btn_flt_all = sb->btn_flt_all;
    btn_flt_active = sb->btn_flt_active;
    btn_flt_completed = sb->btn_flt_completed;
    lst_sessions = sb->lst_sessions;
    session_model = sb->session_model;
    lbl_sidebar_hint = sb->lbl_sidebar_hint;

    const NewSessionForm* f = m_bulk->new_form;
    grp_new = m_bulk->new_form;
    edt_bs_title = f->edt_bs_title;
    cmb_bs_srv = f->cmb_bs_srv;
    cmb_bs_char = f->cmb_bs_char;
    cmb_bs_scroll = f->cmb_bs_scroll;
    spn_bs_qty = f->spn_bs_qty;
    edt_bs_unit_m = f->edt_bs_unit_m;
    cmb_bs_alloc = f->cmb_bs_alloc;
    edt_bs_extra_nm = f->edt_bs_extra_nm;
    spn_bs_extra_qty = f->spn_bs_extra_qty;
    edt_bs_extra_m = f->edt_bs_extra_m;
    btn_create = f->btn_create;
    btn_cancel_new = f->btn_cancel_new;

    const EmptyState* e = m_bulk->empty_state;
    empty_state_frame = m_bulk->empty_state;
    lbl_empty_title = e->lbl_empty_title;
    lbl_empty_desc = e->lbl_empty_desc;
    btn_empty_new = e->btn_empty_new;
    btn_empty_show_all = e->btn_empty_show_all;

    const SessionHeader* h = m_bulk->header;
    session_workspace = m_bulk->session_workspace;
    sess_header_frame = h->sess_header_frame;
    lbl_sess_badge = h->lbl_sess_badge;
    lbl_sess_title = h->lbl_sess_title;
    lbl_sess_meta = h->lbl_sess_meta;
    btn_edit_sess = h->btn_edit_sess;
    btn_clone_sess = h->btn_clone_sess;
    btn_reopen_sess = h->btn_reopen_sess;
    btn_del_sess = h->btn_del_sess;
    completed_banner = h->completed_banner;
    lbl_completed_info = h->lbl_completed_info;
    btn_go_stock = h->btn_go_stock;
    btn_done_clone = h->btn_done_clone;
    btn_done_reopen = h->btn_done_reopen;
    kpi_cost = h->kpi_cost;
    kpi_passed = h->kpi_passed;
    kpi_burned = h->kpi_burned;
    kpi_profit = h->kpi_profit;

    const BagEntry* b = m_bulk->bag_entry;
    bag_add_frame = m_bulk->bag_entry;
    bs_item_search = b->bs_item_search;
    cmb_bs_from = b->cmb_bs_from;
    cmb_bs_to = b->cmb_bs_to;
    spn_bs_item_qty = b->spn_bs_item_qty;
    edt_bs_item_cost_m = b->edt_bs_item_cost_m;
    btn_bs_add = b->btn_bs_add;
    cmb_bs_stock_pull = b->cmb_bs_stock_pull;
    cmb_bs_pull_to = b->cmb_bs_pull_to;
    btn_bs_pull = b->btn_bs_pull;
    btn_bulk_burn = b->btn_bulk_burn;
    btn_bulk_pass = b->btn_bulk_pass;
    btn_bulk_reset = b->btn_bulk_reset;
    tbl_bag = m_bulk->bag_table->tbl_bag;
    bag_model = m_bulk->bag_table->bag_model;

    const ClosingPanel* c = m_bulk->closing;
    closing_frame = m_bulk->closing;
    spn_close_bought = c->spn_close_bought;
    spn_close_left = c->spn_close_left;
    edt_close_bus_m = c->edt_close_bus_m;
    lbl_close_used = c->lbl_close_used;
    extra_close_widget = c->extra_close_widget;
    lbl_close_extra = c->lbl_close_extra;
    spn_close_extra_left = c->spn_close_extra_left;
    spn_close_tax = c->spn_close_tax;
    lbl_close_saved = c->lbl_close_saved;
    cmb_close_alloc = c->cmb_close_alloc;
    cmb_close_char = c->cmb_close_char;
    btn_finalize = c->btn_finalize;
    lbl_close_summary = c->lbl_close_summary;
    _closing_save_timer = c->_closing_save_timer;

    const SinglePage* s = m_single;
    cmb_su_stock = s->cmb_su_stock;
    su_search = s->su_search;
    cmb_su_srv = s->cmb_su_srv;
    cmb_su_from = s->cmb_su_from;
    cmb_su_to = s->cmb_su_to;
    cmb_su_scroll = s->cmb_su_scroll;
    edt_su_base_m = s->edt_su_base_m;
    spn_su_bus = s->spn_su_bus;
    edt_su_bus_m = s->edt_su_bus_m;
    edt_su_extra_m = s->edt_su_extra_m;
    cmb_su_char = s->cmb_su_char;
    edt_su_sell_m = s->edt_su_sell_m;
    cmb_su_disp = s->cmb_su_disp;
    btn_su_pass = s->btn_su_pass;
    btn_su_burn = s->btn_su_burn;
    lbl_su_preview = s->lbl_su_preview;
    btn_su_save = s->btn_su_save;
    edt_ml_name = s->edt_ml_name;
    cmb_ml_srv = s->cmb_ml_srv;
    edt_ml_m = s->edt_ml_m;
    edt_ml_notes = s->edt_ml_notes;
    btn_ml_add = s->btn_ml_add;
    tbl_upgrades = s->histories->tbl_upgrades;
    tbl_losses = s->histories->tbl_losses;
    upgrades_model = s->histories->upgrades_model;
    losses_model = s->histories->losses_model;
}

void UpgradeTab::set_submode(const QString& mode) {
    const bool is_bulk = mode == u"BULK"_s;
    // The bulk page keeps its widgets while hidden: what could not be saved here stays pending.
    if (!is_bulk) _flush_all_pending_edits();
    stack->setCurrentIndex(is_bulk ? 0 : 1);
    set_pill(btn_mode_bulk, is_bulk);
    set_pill(btn_mode_single, !is_bulk);
}

void UpgradeTab::hideEvent(QHideEvent* event) {
    try {
        _flush_all_pending_edits();
    } catch (const std::exception& e) {
        app->report_error(u"upgrade sekmesi gizleme"_s, QString::fromUtf8(e.what()));
    } catch (...) {
    }
    QWidget::hideEvent(event);
}

bool UpgradeTab::has_unsaved_inplace_edits() const {
    return m_bulk->has_unsaved_inplace_edits();
}

// ---------------------------------------------------------------- refresh

void UpgradeTab::refresh() {
    m_lazy->request();
}

void UpgradeTab::rebuild() {
    m_ctx.guarded(u"upgrade sekmesi yenileme"_s, [this] {
        const QVariantMap settings = core::map(app->state, core::keys::settings);
        const QString work = app->get_work_server();
        const QString srv_f = app->get_server_filter();
        const QString u = core::rules::display_unit(settings);

        sync_work_server(work, !_servers_initialized);

        const QString bound = core::text(app->local_info, u"bound_char"_s);
        for (QComboBox* combo : {cmb_bs_char, cmb_su_char}) {
            const QString keep = combo->count() > 0 ? combo->currentData().toString() : bound;
            dealforms::_fill_chars(combo, app->state, keep);
        }

        const QList<OfferedLot> offered =
            offered_stock(core::list(app->state, core::keys::inventory),
                          core::list(app->state, core::keys::upgrade_sessions), srv_f);
        refill_stock_choice(cmb_bs_stock_pull, offered, u);
        refill_stock_choice(cmb_su_stock, offered, u);

        _rebuild_session_sidebar();
        if (!_new_form_user_toggled)
            m_bulk->new_form->show_while_no_session(m_ctx.server_sessions().isEmpty());
        _render_current_session();
        _render_single_tables(app->current_theme, u, srv_f);
        _update_single_preview();
    });
}

void UpgradeTab::sync_work_server(const QString& srv, bool force) {
    const QVariantMap settings = core::map(app->state, core::keys::settings);
    for (QComboBox* combo : {cmb_bs_srv, cmb_su_srv, cmb_ml_srv}) {
        QString pick = srv;
        if (!force && !combo->currentText().isEmpty()) pick = combo->currentText();
        dealforms::_fill_servers(combo, settings, pick);
    }
    _servers_initialized = true;
}

// ---------------------------------------------------------------- stock hand-over

void UpgradeTab::prefill_from_stock(const QVariantMap& inv) {
    std::optional<QVariantMap> target;
    for (const QVariant& v : core::list(app->state, core::keys::upgrade_sessions)) {
        const QVariantMap s = v.toMap();
        if (is_active_session(s)) {
            target = s;
            break;
        }
    }
    if (target) {
        const QString text =
            u"Aktif Toplu Upgrade Seansı ('"_s + core::text(*target, u"title"_s) + u"') bulundu.\n'"_s +
            core::text(inv, core::keys::upgrade_level) + u' ' + core::text(inv, core::keys::item_name) +
            u"' itemini bu toplu seansın çantasına eklemek ister misin?\n(Hayır = Tekli Upgrade formuna doldur)"_s;
        if (uikit::question(this, u"Upgrade Hedefi"_s, app::box_text(text))) {
            const std::optional<qint64> sid = m_ctx.path_id(*target, u"Hata"_s);
            if (!sid) return;
            // The session shown until now may hold edits; they are saved before another is shown.
            if (!m_ctx.flush_before(u"Hata"_s)) return;
            const std::optional<qint64> prev_id = active_session_id;
            const QString prev_filter = _session_filter;
            const int prev_page = stack->currentIndex();
            active_session_id = sid;
            m_ctx.set_session_filter(_session_filter == u"completed"_s ? u"all"_s : _session_filter);
            set_submode(u"BULK"_s);
            if (!_do_pull_inv_into_session(*sid, inv)) {
                // Nothing was added: the page shows again what it showed, so later writes hit it.
                active_session_id = prev_id;
                m_ctx.set_session_filter(prev_filter);
                set_submode(prev_page == 0 ? u"BULK"_s : u"SINGLE"_s);
            }
            return;
        }
    }
    set_submode(u"SINGLE"_s);
    rebuild();
    const std::optional<qint64> id = read_id(inv.value(core::keys::id));
    const int at = id ? cmb_su_stock->findData(*id) : -1;
    if (at >= 0) {
        cmb_su_stock->setCurrentIndex(at);
        return;
    }
    // Not offered: the earlier lot's choice must not travel with this item.
    {
        const QSignalBlocker block(cmb_su_stock);
        cmb_su_stock->setCurrentIndex(0);
    }
    const QString level = core::text(inv, core::keys::upgrade_level);
    su_search->setText(core::text(inv, core::keys::item_name), core::text(inv, core::keys::category), level);
    const QString from = level.isEmpty() ? u"+6"_s : level;
    cmb_su_from->setCurrentText(from);
    cmb_su_to->setCurrentText(merchant::_suggest_next_level(from));
    edt_su_base_m->setText(merchant::_fmt_m_input(core::integer(inv, core::keys::buy_unit_coins)));
}

// ---------------------------------------------------------------- the parts' operations

QList<QVariantMap> UpgradeTab::_get_server_sessions() const {
    return m_ctx.server_sessions();
}
QList<QVariantMap> UpgradeTab::_get_filtered_sessions() const {
    return m_ctx.filtered_sessions();
}
std::optional<QVariantMap> UpgradeTab::_get_current_session() const {
    return m_ctx.current_session();
}
void UpgradeTab::_set_session_filter(const QString& mode) {
    m_bulk->sidebar->_set_session_filter(mode);
}
void UpgradeTab::_rebuild_session_sidebar() {
    m_bulk->sidebar->_rebuild_session_sidebar();
}
void UpgradeTab::_on_session_list_changed(const QModelIndex& current, const QModelIndex& previous) {
    m_bulk->sidebar->_on_session_list_changed(current, previous);
}
void UpgradeTab::_toggle_new_session_panel() {
    m_bulk->new_form->_toggle_new_session_panel();
}
void UpgradeTab::_open_new_session_panel() {
    m_bulk->new_form->_open_new_session_panel();
}
void UpgradeTab::_hide_new_session_panel() {
    m_bulk->new_form->_hide_new_session_panel();
}

void UpgradeTab::_go_to_stock_tab() {
    m_bulk->header->_go_to_stock_tab();
}
void UpgradeTab::_create_bulk_session() {
    m_bulk->new_form->_create_bulk_session();
}
void UpgradeTab::_clone_current_session() {
    m_bulk->header->_clone_current_session();
}
void UpgradeTab::_reopen_current_session(bool confirm) {
    m_bulk->header->_reopen_current_session(confirm);
}
void UpgradeTab::_edit_current_session() {
    m_bulk->header->_edit_current_session();
}
void UpgradeTab::_delete_current_session() {
    m_bulk->header->_delete_current_session();
}
void UpgradeTab::_finalize_session(bool confirm) {
    m_bulk->closing->_finalize_session(confirm);
}

void UpgradeTab::_on_bag_item_picked(const QVariantMap& entry) {
    m_bulk->bag_entry->_on_bag_item_picked(entry);
}
void UpgradeTab::_add_item_to_bag() {
    m_bulk->bag_entry->_add_item_to_bag();
}
void UpgradeTab::_duplicate_bag_item(qint64 sid, const QVariantMap& it) {
    m_bulk->bag_table->_duplicate_bag_item(sid, it);
}
void UpgradeTab::_pull_stock_to_bag() {
    m_bulk->bag_entry->_pull_stock_to_bag();
}
bool UpgradeTab::_do_pull_inv_into_session(qint64 sid, const QVariantMap& inv) {
    return m_bulk->bag_entry->_do_pull_inv_into_session(sid, inv);
}
void UpgradeTab::_bulk_mark_items(const QString& mode) {
    m_bulk->bag_entry->_bulk_mark_items(mode);
}
void UpgradeTab::_open_edit_bag_item(const QVariantMap& sess, const QVariantMap& it) {
    m_bulk->bag_table->_open_edit_bag_item(sess, it);
}
void UpgradeTab::_delete_bag_item(qint64 sid, qint64 iid) {
    m_bulk->bag_table->_delete_bag_item(sid, iid);
}

void UpgradeTab::_render_current_session() {
    m_bulk->_render_current_session();
}
void UpgradeTab::_update_closing_preview() {
    m_bulk->_update_closing_preview();
}
void UpgradeTab::_sync_state_silently(const QVariantMap& new_state) {
    m_ctx.sync_state_silently(new_state);
}
std::optional<QVariantMap> UpgradeTab::_find_cached_item(qint64 sid, qint64 iid) const {
    return m_ctx.find_cached_item(sid, iid);
}
QVariantMap UpgradeTab::_collect_dirty_row_patch(qint64 sid, qint64 iid) const {
    return m_bulk->bag_table->_collect_dirty_row_patch(sid, iid);
}
bool UpgradeTab::_save_bag_item_inline(qint64 sid, qint64 iid, const QVariantMap& patch) {
    return m_bulk->bag_table->_save_bag_item_inline(sid, iid, patch);
}
void UpgradeTab::_set_bag_item_status(qint64 sid, qint64 iid, const QString& new_status) {
    m_bulk->bag_table->_set_bag_item_status(sid, iid, new_status);
}
void UpgradeTab::_on_close_bought_changed(qint64 val) {
    m_bulk->closing->_on_close_bought_changed(val);
}
void UpgradeTab::_on_close_field_edited() {
    m_bulk->closing->_on_close_field_edited();
}
QVariantMap UpgradeTab::_build_closing_patch(const QVariantMap& sess) const {
    return m_bulk->closing->_build_closing_patch(sess);
}
QString UpgradeTab::closing_problem(const QVariantMap& sess) const {
    return m_bulk->closing->closing_problem(sess);
}
bool UpgradeTab::_save_closing_fields_now() {
    return m_bulk->closing->_save_closing_fields_now();
}
bool UpgradeTab::_flush_closing_if_dirty() {
    return m_bulk->closing->_flush_closing_if_dirty();
}
bool UpgradeTab::_flush_all_pending_edits() {
    return m_bulk->_flush_all_pending_edits();
}
merchant::SessionMetrics UpgradeTab::_collect_live_metrics(const QVariantMap& sess) const {
    return m_bulk->_collect_live_metrics(sess);
}

void UpgradeTab::_set_single_outcome(const QString& mode) {
    m_single->_set_single_outcome(mode);
}
void UpgradeTab::_update_single_preview() {
    m_single->_update_single_preview();
}
void UpgradeTab::_on_single_stock_picked() {
    m_single->_on_single_stock_picked();
}
void UpgradeTab::_submit_single_upgrade() {
    m_single->_submit_single_upgrade();
}
void UpgradeTab::_submit_manual_loss() {
    m_single->_submit_manual_loss();
}
void UpgradeTab::_render_single_tables(const QString& theme_key, const QString& u, const QString& srv_f) {
    m_single->histories->_render_single_tables(theme_key, u, srv_f);
}

BagRow* UpgradeTab::row_editors(qint64 iid) const {
    return m_bulk->bag_table->row_editors(iid);
}
quint64 UpgradeTab::render_count() const {
    return m_bulk->render_count();
}

} // namespace forgeboard
