/*
 * Shows one session beside a session list and keeps its parts in step. The constructor makes the
 * parts, places them, then connects their signals. A render empties the bag table, redraws the
 * parts from the current session's record and ends with an update of the live figures; an edit in
 * the closing panel or the bag table reaches that same update by signal. The context's shown state
 * records which session the editors were drawn for, and it decides whether their unsaved values
 * may count for the current one. Saving goes through the closing panel first, then the bag rows.
 */
#include "forgeboard/bulk_page.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "forgeboard/bag_entry.h"
#include "forgeboard/bag_table.h"
#include "forgeboard/closing_panel.h"
#include "forgeboard/empty_state.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "forgeboard/new_session_form.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/session_header.h"
#include "forgeboard/session_sidebar.h"
#include "forgeboard/tab_context.h"
#include "themes/themes.h"
#include "widgets/widgets.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

BulkPage::BulkPage(TabContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {
    // Painted as the plain page it stands for.
    setAttribute(Qt::WA_StyledBackground, true);
    // The closing panel first: the bag entry and the bag table rely on it. The parts are placed
    // in reading order below.
    closing = new ClosingPanel(ctx);
    // The parts get no parent here; placing them in lay_out hands them to the widget tree, which
    // then owns them.
    sidebar = new SessionSidebar(ctx);
    new_form = new NewSessionForm(ctx);
    empty_state = new EmptyState();
    header = new SessionHeader(ctx);
    bag_entry = new BagEntry(ctx, *closing);
    bag_table = new BagTable(ctx, *closing);
    lay_out();
    wire();
}

BulkPage::~BulkPage() {
    // Done in the destructor's body, while this object's members still exist. QWidget's own
    // destructor would delete remaining children only after the BulkPage part is gone.
    drop_widgets(this);
}

void BulkPage::lay_out() {
    auto* root_lay = new QVBoxLayout(this);
    root_lay->setContentsMargins(0, 0, 0, 0);
    root_lay->setSpacing(6);
    bulk_splitter = new QSplitter(Qt::Horizontal);
    bulk_splitter->setObjectName(u"bulk_splitter"_s);
    bulk_splitter->setChildrenCollapsible(false);
    bulk_splitter->addWidget(sidebar);

    auto* right_panel = new QWidget();
    auto* rl = new QVBoxLayout(right_panel);
    rl->setContentsMargins(6, 0, 0, 0);
    rl->setSpacing(6);
    rl->addWidget(new_form);
    // The empty state and the session workspace both stretch, but a render shows just one of them,
    // so the visible one gets the spare height under the form.
    rl->addWidget(empty_state, 1);
    session_workspace = new QWidget();
    session_workspace->setObjectName(u"session_workspace"_s);
    auto* swl = new QVBoxLayout(session_workspace);
    swl->setContentsMargins(0, 0, 0, 0);
    swl->setSpacing(6);
    swl->addWidget(header);
    swl->addWidget(bag_entry);
    swl->addWidget(bag_table, 1);
    swl->addWidget(closing);
    rl->addWidget(session_workspace, 1);

    auto* scroll = new QScrollArea();
    // The panel follows the viewport's size, which lets the stretch factors above work; scroll
    // bars appear once its minimum size no longer fits.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(right_panel);
    bulk_splitter->addWidget(scroll);
    // Indexes follow the order of the addWidget calls: 0 is the sidebar, 1 the scroll area. When
    // the window widens, the extra width goes to the session side. The sizes below are weights, so
    // the start is a 1:4 split at whatever width the splitter has.
    bulk_splitter->setStretchFactor(0, 0);
    bulk_splitter->setStretchFactor(1, 1);
    bulk_splitter->setSizes({240, 960});
    root_lay->addWidget(bulk_splitter, 1);
}

void BulkPage::wire() {
    // The context keeps callbacks that capture this page, so they may be called only while the
    // page lives. In order: save everything pending, tell why the closing panel is unsaved, show
    // the first refused row.
    m_ctx.set_pending_edits({[this] { return _flush_all_pending_edits(); },
                             [this] { return closing->unsaved_reason(); },
                             [this] { return bag_table->show_refused_row(); }});
    connect(sidebar, &SessionSidebar::session_chosen, this, [this] { _render_current_session(); });
    connect(sidebar, &SessionSidebar::meta_changed, this, &BulkPage::meta_changed);
    connect(sidebar, &SessionSidebar::new_form_toggled, new_form, [this] {
        m_ctx.guarded(u"upgrade yeni seans formu"_s, [this] { new_form->_toggle_new_session_panel(); });
    });
    connect(new_form, &NewSessionForm::shown_changed, sidebar, &SessionSidebar::show_form_shown);
    connect(empty_state, &EmptyState::new_wanted, new_form, [this] {
        m_ctx.guarded(u"upgrade yeni seans formu"_s, [this] { new_form->_open_new_session_panel(); });
    });
    connect(empty_state, &EmptyState::show_all_wanted, sidebar, [this] {
        m_ctx.guarded(u"upgrade seans filtresi"_s, [this] { sidebar->_set_session_filter(u"all"_s); });
    });
    connect(new_form, &NewSessionForm::created, bag_entry, &BagEntry::focus_item_search);
    connect(header, &SessionHeader::cloned, new_form, &NewSessionForm::reset_new_form);
    connect(header, &SessionHeader::deleted, closing, &ClosingPanel::drop_edits);
    connect(closing, &ClosingPanel::stock_wanted, header, &SessionHeader::_go_to_stock_tab);
    connect(closing, &ClosingPanel::clone_wanted, header, &SessionHeader::_clone_current_session);
    connect(closing, &ClosingPanel::edited, this, [this] { _update_closing_preview(); });
    connect(bag_table, &BagTable::figures_changed, this, [this] { _update_closing_preview(); });
}

// ---------------------------------------------------------------- from the shell's state

void BulkPage::rebuild(const QString& bound, const QList<widgets::Choice>& stock) {
    // The choices are refilled before the render at the end, which draws the session with them in
    // place.
    new_form->refill_chars(bound);
    bag_entry->refill_stock(stock);
    sidebar->_rebuild_session_sidebar();
    new_form->follow_sessions(m_ctx._get_server_sessions().isEmpty());
    _render_current_session();
}

void BulkPage::fill_servers(const QVariantMap& settings, const QString& srv, bool force) {
    new_form->fill_servers(settings, srv, force);
}

bool BulkPage::take_lot(qint64 sid, const QVariantMap& inv, const std::function<void()>& show_session) {
    if (bag_entry->needs_pull_target(inv)) {
        // The session shows with the lot chosen: the user picks a target and pulls.
        show_session();
        bag_entry->ask_for_pull_target(inv);
        // A lot waiting for its target counts as taken, although nothing is in the bag yet. On the
        // direct path below, show_session is not called.
        return true;
    }
    return bag_entry->_do_pull_inv_into_session(sid, inv);
}

// ---------------------------------------------------------------- render

void BulkPage::_render_current_session() {
    ++m_render_count;
    // Holds until the function returns, the early return and the final figures update included. It
    // restores the previous flag, so a render nested in another drawing scope does not switch the
    // editors' signals back on too early.
    const BagTable::Drawing drawing(*bag_table);

    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    session_workspace->setVisible(sess.has_value());
    empty_state->setVisible(!sess.has_value());

    // Rows drawn for the same session again keep what their editors held and no save took.
    const std::optional<qint64> sid = sess ? read_id(sess->value(core::keys::id)) : std::nullopt;
    const ShownSession& shown = m_ctx.shown();
    // Worked out before set_shown replaces the record. Redrawing session 7 over 7 gives true;
    // going from 7 to 9 gives false and the old rows are dropped. A session without a readable id
    // never matches.
    const bool same_session = sid && shown.sid == sid;
    QList<BagRow> previous = bag_table->take_rows();
    if (!same_session || !shown.active) previous.clear();

    if (!sess) {
        // With no session recorded as shown, has_unsaved_inplace_edits stops asking the bag table
        // about rows.
        m_ctx.set_shown({});
        empty_state->show_for(m_ctx);
        return;
    }

    const QVariantMap& s = *sess;
    const QString u = core::rules::display_unit(core::map(m_ctx.app()->state, core::keys::settings));
    const themes::ThemePalette& t = themes::get_theme(m_ctx.app()->current_theme);
    const bool is_active = is_active_session(s);
    header->show_session(s, t, u);
    bag_entry->setVisible(is_active);
    // Closing panel: unsaved values of the same active session survive a render started elsewhere.
    closing->load_closing_panel(s, is_active, same_session && is_active && closing->_closing_dirty());
    // Must come before the figures update below: _collect_live_metrics compares this id, and with
    // the old one it would compute from the stored record alone.
    m_ctx.set_shown({sid, s, is_active});
    bag_table->show_rows(s, previous, t, u);

    _update_closing_preview();
}

// ---------------------------------------------------------------- live figures

merchant::SessionMetrics BulkPage::_collect_live_metrics(const QVariantMap& sess) const {
    const std::optional<qint64> sid = read_id(sess.value(core::keys::id));
    // The editors count only for an active session that is the one drawn. If session 9 is current
    // while 7 is still drawn, the typed values belong to 7, so the figures of 9 come from its
    // record.
    if (!is_active_session(sess) || !sid || m_ctx.shown().sid != sid)
        return merchant::compute_session_metrics(sess);
    merchant::MetricsOptions o = closing->live_options(sess);
    o.row_overrides = bag_table->live_overrides(sess);
    return merchant::compute_session_metrics(sess, o);
}

void BulkPage::_update_closing_preview() {
    const std::optional<QVariantMap> cur = m_ctx._get_current_session();
    // Covers both no current session and an empty record; the figures on screen then stay as they
    // are.
    if (!cur || cur->isEmpty()) return;
    const QVariantMap& sess = *cur;
    const QVariantMap settings = core::map(m_ctx.app()->state, core::keys::settings);
    const QString u = core::rules::display_unit(settings);
    const QString srv = core::text(sess, core::keys::server_name, u"Atlas"_s);
    const themes::ThemePalette& t = themes::get_theme(m_ctx.app()->current_theme);
    const merchant::SessionMetrics m = _collect_live_metrics(sess);

    header->show_figures(m, settings, u, srv);
    // Metric cells of the rows drawn for this session; the header's setup as the panel holds it.
    if (read_id(sess.value(core::keys::id)) == m_ctx.shown().sid) {
        bag_table->show_figures(sess, m, t, u);
        if (is_active_session(sess)) header->show_setup(sess, m.cost_mode, closing->target_char());
    }
    if (is_active_session(sess))
        bag_entry->show_counts(m.pending.size(), core::list(sess, core::keys::items).size());
    closing->show_figures(sess, m, u);
}

// ---------------------------------------------------------------- pending edits

bool BulkPage::_flush_all_pending_edits() {
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess || !is_active_session(*sess)) return true;
    // A failure here does not stop the row saves: if the panel fails and the rows succeed, the
    // rows are stored and the result is still false.
    bool ok = closing->_flush_closing_if_dirty();
    const std::optional<qint64> sid = read_id(sess->value(core::keys::id));
    // Rows are saved by session id, so without one only the panel's result counts.
    if (!sid) return ok;
    if (!bag_table->save_row_edits(*sid)) ok = false;
    return ok;
}

bool BulkPage::has_unsaved_inplace_edits() const {
    if (closing->_closing_dirty()) return true;
    // Asks about the session that was drawn, not the current one, because the row editors hold the
    // drawn session's values.
    const ShownSession& shown = m_ctx.shown();
    return shown.sid && shown.active && bag_table->has_row_edits(*shown.sid);
}

} // namespace forgeboard
