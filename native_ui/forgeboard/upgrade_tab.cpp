/*
 * Frames two stacked pages with a pill button for each and feeds both from one read of the app
 * state. A refresh passes through the lazy refresher to rebuild(), which gathers settings, servers
 * and stock and hands them to the pages. Going to the single page or hiding the tab first tries to
 * save the bulk page's pending edits. A stock lot handed over goes to an active bulk session if
 * the user agrees, otherwise into the single form. Tab and pages share one TabContext, which
 * carries the active session id and the session filter.
 */
#include "forgeboard/upgrade_tab.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "forgeboard/bulk_page.h"
#include "forgeboard/logic.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/single_page.h"
#include "uikit/messages.h"
#include "widgets/lazy_refresh.h"
#include "widgets/widgets.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace forgeboard {

// ---------------------------------------------------------------- frame

UpgradeTab::UpgradeTab(app::App* app, QWidget* parent)
    : QWidget(parent), m_ctx(app, this), m_bulk(new BulkPage(m_ctx)), m_single(new SinglePage(m_ctx)) {
    // Must come before the connects: the buttons and the meta label are null until build_frame()
    // has made them.
    build_frame();
    connect(m_bulk, &BulkPage::meta_changed, lbl_mode_meta, &QLabel::setText);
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
    m_ctx.tear_down();
    // Left to QWidget's own destructor, the children would be deleted only after m_ctx and the
    // other members are gone.
    drop_widgets(this);
}

void UpgradeTab::build_frame() {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);
    auto* pills = new QHBoxLayout();
    pills->setSpacing(6);
    btn_mode_bulk = named_button(u"btn_mode_bulk"_s, u"📦 Toplu Upgrade Seansı (Çanta + Kalan BUS)"_s,
                                 widgets::btn_opts(QString(), u"sm"_s));
    btn_mode_bulk->setProperty("pill", true);
    // Set to match the stack, which starts on its first added page, the bulk one.
    btn_mode_bulk->setProperty("active", true);
    // "&&" draws one '&'; a single one would mark a shortcut letter.
    btn_mode_single = named_button(u"btn_mode_single"_s, u"🔥 Tekli Upgrade && Manuel Zarar"_s,
                                   widgets::btn_opts(QString(), u"sm"_s));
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
    m_bulk->setObjectName(u"bulk_page"_s);
    m_single->setObjectName(u"single_page"_s);
    // The order of adding fixes the indexes, bulk 0 and single 1, which set_submode() and
    // prefill_from_stock() rely on.
    stack->addWidget(m_bulk);
    stack->addWidget(m_single);
    lay->addWidget(stack, 1);
}

// Any text other than BULK, an empty one included, selects the single page.
void UpgradeTab::set_submode(const QString& mode) {
    const bool is_bulk = mode == u"BULK"_s;
    // The bulk page keeps its widgets while hidden: what could not be saved here stays pending.
    if (!is_bulk) _flush_all_pending_edits();
    stack->setCurrentIndex(is_bulk ? 0 : 1);
    set_pill(btn_mode_bulk, is_bulk);
    set_pill(btn_mode_single, !is_bulk);
}

void UpgradeTab::hideEvent(QHideEvent* event) {
    // Qt calls this handler, and an exception must not travel back through its event dispatch, so
    // failures end here.
    try {
        _flush_all_pending_edits();
    } catch (const std::exception& e) {
        m_ctx.app()->report_error(u"upgrade sekmesi gizleme"_s, QString::fromUtf8(e.what()));
    } catch (...) {
    }
    QWidget::hideEvent(event);
}

// Only the bulk page is asked: text typed into the single form does not count as unsaved.
bool UpgradeTab::has_unsaved_inplace_edits() const {
    return m_bulk->has_unsaved_inplace_edits();
}

bool UpgradeTab::_flush_all_pending_edits() {
    return m_bulk->_flush_all_pending_edits();
}

// ---------------------------------------------------------------- refresh

void UpgradeTab::refresh() {
    m_lazy->request();
}

void UpgradeTab::rebuild() {
    m_ctx.guarded(u"upgrade sekmesi yenileme"_s, [this] {
        app::App* app = m_ctx.app();
        const QVariantMap settings = core::map(app->state, core::keys::settings);
        const QString work = app->get_work_server();
        // The two server values differ in use: the work server fills the pages' server choices,
        // the filter narrows the offered stock and is passed to the single page.
        const QString srv_f = app->get_server_filter();
        const QString u = core::rules::display_unit(settings);

        // The flag is read before the call sets it, so the first fill is forced and later rebuilds
        // pass false. An earlier sync_work_server() call from the shell counts as that first fill.
        sync_work_server(work, !_servers_initialized);

        const QString bound = core::text(app->local_info, u"bound_char"_s);
        // One list of entries for both stock choices.
        const QList<widgets::Choice> stock =
            stock_choices(offered_stock(core::list(app->state, core::keys::inventory),
                                        core::list(app->state, core::keys::upgrade_sessions), srv_f),
                          u);
        m_bulk->rebuild(bound, stock);
        m_single->rebuild(bound, stock, u, srv_f);
    });
}

void UpgradeTab::sync_work_server(const QString& srv, bool force) {
    const QVariantMap settings = core::map(m_ctx.app()->state, core::keys::settings);
    m_bulk->fill_servers(settings, srv, force);
    m_single->fill_servers(settings, srv, force);
    // Set after both fills: if one throws, the next rebuild forces again.
    _servers_initialized = true;
}

// ---------------------------------------------------------------- stock hand-over

void UpgradeTab::prefill_from_stock(const QVariantMap& inv) {
    std::optional<QVariantMap> target;
    // The first active session in list order is the target, whichever session the bulk page shows
    // now.
    for (const QVariant& v : core::list(m_ctx.app()->state, core::keys::upgrade_sessions)) {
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
            // Without a usable id the hand-over ends before anything has changed, and the single
            // form is not filled either.
            const std::optional<qint64> sid = m_ctx.path_id(*target, u"Hata"_s);
            if (!sid) return;
            // The session shown until now may hold edits; they are saved before another is shown.
            if (!m_ctx.flush_before(u"Hata"_s)) return;
            // Session, filter and page are noted before the switch so that a lot the bulk page
            // does not take can be undone completely.
            const std::optional<qint64> prev_id = m_ctx.active_session_id();
            const QString prev_filter = m_ctx._session_filter();
            const int prev_page = stack->currentIndex();
            m_ctx.set_active_session_id(sid);
            // The target is an active session, which does not belong under "completed", so that
            // filter becomes "all"; another filter stays as it is.
            m_ctx.set_session_filter(prev_filter == u"completed"_s ? u"all"_s : prev_filter);
            set_submode(u"BULK"_s);
            // A lot that waits for its target shows with the session rebuilt around it.
            if (!m_bulk->take_lot(*sid, inv, [this] { rebuild(); })) {
                // Nothing was added: the page shows again what it showed, so later writes hit it.
                m_ctx.set_active_session_id(prev_id);
                m_ctx.set_session_filter(prev_filter);
                // set_submode() takes a name, so the noted index is turned back: 0 gives BULK, 1
                // gives SINGLE.
                set_submode(prev_page == 0 ? u"BULK"_s : u"SINGLE"_s);
            }
            // Ends the hand-over whether or not the lot was taken; going on would also fill it
            // into the single form.
            return;
        }
    }
    // Reached when no session is active or the user answered no.
    set_submode(u"SINGLE"_s);
    // Called directly because refresh() may postpone the work: the page is rebuilt before the lot
    // is filled in.
    rebuild();
    m_single->take_lot(inv);
}

} // namespace forgeboard
