/*
 * Shows the current upgrade session at the top of the tab and carries out the actions on the
 * session as a whole. The constructor stacks the header line, the banner for completed sessions
 * and the row of figure cards; show_session() and show_figures() then fill them from a session map
 * and from computed metrics. Header and banner buttons lead to the same private operations, which
 * take the current session from the TabContext, send a request or open the edit dialog, and pass a
 * server answer on to hand_to_shell(). An operation stops at the first step that yields nothing,
 * before it touches the selection or the filter.
 */
#include "forgeboard/session_header.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "forgeboard/logic.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace paths = wire::paths;

// The layout must exist before the build functions run, since each appends its piece to layout().
// Their order is the order on screen.
SessionHeader::SessionHeader(TabContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    build_header();
    build_banner();
    build_kpi_row();
}

SessionHeader::~SessionHeader() {
    // Left to the QWidget destructor, the children would go only after the SessionHeader part of
    // the object had ended, while their connections to it still stood.
    drop_widgets(this);
}

void SessionHeader::build_header() {
    auto* sess_header_frame = new QFrame();
    sess_header_frame->setObjectName(u"SubPanel"_s);
    auto* hl = new QHBoxLayout(sess_header_frame);
    hl->setContentsMargins(10, 7, 10, 7);
    hl->setSpacing(8);
    auto* title_col = new QVBoxLayout();
    title_col->setSpacing(2);
    auto* title_top = new QHBoxLayout();
    title_top->setSpacing(8);
    lbl_sess_badge = new QLabel(u"🟢 AKTİF SEANS"_s);
    lbl_sess_badge->setObjectName(u"lbl_sess_badge"_s);
    // The badge can carry the completion time out of the session data; plain text keeps that from
    // being read as markup.
    lbl_sess_badge->setTextFormat(Qt::PlainText);
    // A long title or meta line is cut with "…" rather than pushing the buttons off a laptop's screen.
    lbl_sess_title = new widgets::ElidedLabel();
    lbl_sess_title->setObjectName(u"lbl_sess_title"_s);
    lbl_sess_title->setStyleSheet(u"font-size: 14px; font-weight: 800;"_s);
    title_top->addWidget(lbl_sess_badge);
    title_top->addWidget(lbl_sess_title, 1);
    lbl_sess_meta = new widgets::ElidedLabel();
    lbl_sess_meta->setObjectName(u"lbl_sess_meta"_s);
    lbl_sess_meta->setProperty("role", u"small"_s);
    title_col->addLayout(title_top);
    title_col->addWidget(lbl_sess_meta);
    // The title column takes the stretch, so the action buttons keep their size at the right edge.
    hl->addLayout(title_col, 1);
    btn_edit_sess = named_button(
        u"btn_edit_sess"_s, u"✏️ Düzenle"_s,
        widgets::btn_opts(QString(), u"sm"_s, u"Seans başlığı, BUS, ek materyal ve ayarlarını düzenle"_s));
    btn_clone_sess = named_button(
        u"btn_clone_sess"_s, u"🔄 Kopyala"_s,
        widgets::btn_opts(QString(), u"sm"_s, u"Aynı BUS ve item listesiyle yeni aktif seans aç"_s));
    btn_reopen_sess = named_button(
        u"btn_reopen_sess"_s, u"↩️ Geri Al"_s,
        widgets::btn_opts(u"cash"_s, u"sm"_s, u"Tamamlanan seansı geri al ve tekrar düzenlemeye aç"_s));
    btn_del_sess = named_button(u"btn_del_sess"_s, u"🗑️ Sil"_s,
                                widgets::btn_opts(u"danger"_s, u"sm"_s, u"Bu seansı sil"_s));
    // The action clicks run inside guarded(), with a label naming the operation. The banner's
    // clone and reopen buttons use the same labels and methods.
    connect(btn_edit_sess, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade seans düzenleme"_s, [this] { _edit_current_session(); }); });
    connect(btn_clone_sess, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade seans kopyalama"_s, [this] { _clone_current_session(); }); });
    connect(btn_reopen_sess, &QPushButton::clicked, this, [this] {
        m_ctx.guarded(u"upgrade seans geri alma"_s, [this] { _reopen_current_session(true); });
    });
    connect(btn_del_sess, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade seans silme"_s, [this] { _delete_current_session(); }); });
    for (QPushButton* b : {btn_edit_sess, btn_clone_sess, btn_reopen_sess, btn_del_sess})
        hl->addWidget(b);
    layout()->addWidget(sess_header_frame);
}

// The banner only displays and emits signals; SessionHeader connects them in build_banner() and
// does the work. The object name set here is the one the style sheet in show_session() selects by,
// so the two must change together.
CompletedBanner::CompletedBanner(QWidget* parent) : QFrame(parent) {
    setObjectName(u"Card"_s);
    auto* cbl = new QHBoxLayout(this);
    cbl->setContentsMargins(12, 9, 12, 9);
    cbl->setSpacing(10);
    lbl_completed_info = new QLabel(QString());
    lbl_completed_info->setObjectName(u"lbl_completed_info"_s);
    // The text is built as HTML in show_session(), which therefore has to escape the names it
    // inserts.
    lbl_completed_info->setTextFormat(Qt::RichText);
    lbl_completed_info->setWordWrap(true);
    cbl->addWidget(lbl_completed_info, 1);
    auto* cb_btns = new QHBoxLayout();
    cb_btns->setSpacing(6);
    btn_go_stock = named_button(u"btn_go_stock"_s, u"📦 Stokta / Tezgahta Gör"_s,
                                widgets::btn_opts(u"profit"_s, u"sm"_s));
    btn_done_clone = named_button(u"btn_done_clone"_s, u"🔄 Aynı Kurulumla Yeni Seans"_s,
                                  widgets::btn_opts(u"gold"_s, u"sm"_s));
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut.
    btn_done_reopen = named_button(u"btn_done_reopen"_s, u"↩️ Geri Al && Düzenle"_s,
                                   widgets::btn_opts(QString(), u"sm"_s));
    connect(btn_go_stock, &QPushButton::clicked, this, &CompletedBanner::stock_wanted);
    connect(btn_done_clone, &QPushButton::clicked, this, &CompletedBanner::clone_wanted);
    connect(btn_done_reopen, &QPushButton::clicked, this, &CompletedBanner::reopen_wanted);
    cb_btns->addWidget(btn_go_stock);
    cb_btns->addWidget(btn_done_clone);
    cb_btns->addWidget(btn_done_reopen);
    cbl->addLayout(cb_btns);
}

void SessionHeader::build_banner() {
    completed_banner = new CompletedBanner();
    // This one does not go through guarded(): it checks for teardown itself, and
    // _go_to_stock_tab() catches its own exceptions.
    connect(completed_banner, &CompletedBanner::stock_wanted, this, [this] {
        if (!m_ctx.tearing_down()) _go_to_stock_tab();
    });
    connect(completed_banner, &CompletedBanner::clone_wanted, this,
            [this] { m_ctx.guarded(u"upgrade seans kopyalama"_s, [this] { _clone_current_session(); }); });
    connect(completed_banner, &CompletedBanner::reopen_wanted, this, [this] {
        m_ctx.guarded(u"upgrade seans geri alma"_s, [this] { _reopen_current_session(true); });
    });
    // Stays hidden until show_session() is given a session that is not active.
    completed_banner->hide();
    layout()->addWidget(completed_banner);
}

void SessionHeader::build_kpi_row() {
    auto* kpi_row = new QHBoxLayout();
    kpi_row->setSpacing(6);
    kpi_cost = new widgets::KpiCard(u"TOPLAM SEANS MALİYETİ"_s, QString(), u"gold"_s);
    kpi_passed = new widgets::KpiCard(u"GEÇENLER & NET SATIŞ"_s, QString(), u"cash"_s);
    kpi_burned = new widgets::KpiCard(u"YANAN & BEKLEYEN"_s, QString(), u"muted"_s);
    kpi_profit = new widgets::KpiCard(u"TAHMİNİ SEANS NET KÂR"_s, QString(), u"profit"_s);
    kpi_cost->setObjectName(u"kpi_cost"_s);
    kpi_passed->setObjectName(u"kpi_passed"_s);
    kpi_burned->setObjectName(u"kpi_burned"_s);
    kpi_profit->setObjectName(u"kpi_profit"_s);
    for (widgets::KpiCard* k : {kpi_cost, kpi_passed, kpi_burned, kpi_profit})
        kpi_row->addWidget(k, 1);
    // The cast relies on the QVBoxLayout installed by the constructor; QLayout itself has no
    // addLayout().
    static_cast<QVBoxLayout*>(layout())->addLayout(kpi_row);
}

// ---------------------------------------------------------------- showing a session

void SessionHeader::show_session(const QVariantMap& s, const themes::ThemePalette& t, const QString& u) {
    const bool is_active = is_active_session(s);
    // Sixteen characters keep a timestamp of the form YYYY-MM-DD HH:MM:SS up to its minutes and
    // drop the seconds. The same shortened text goes to the badge and the banner.
    const QString completed_at = core::text(s, u"completed_at"_s).left(16);
    if (is_active) {
        lbl_sess_badge->setText(u"🟢 AKTİF SEANS"_s);
        lbl_sess_badge->setProperty("role", u"gold"_s);
    } else {
        lbl_sess_badge->setText(completed_at.isEmpty() ? u"✅ TAMAMLANDI"_s
                                                       : u"✅ TAMAMLANDI ("_s + completed_at + u')');
        lbl_sess_badge->setProperty("role", u"profit"_s);
    }
    // A changed dynamic property does not restyle a widget by itself; the style sheet rule for the
    // new role applies only after the repolish.
    widgets::repolish(lbl_sess_badge);
    lbl_sess_title->setText(core::text(s, u"title"_s, u"Toplu Upgrade Seansı"_s) + u"  ["_s +
                            core::text(s, core::keys::server_name) + u']');
    show_setup(s, core::text(s, u"cost_allocation_mode"_s, u"absorb_into_passed"_s),
               core::text(s, u"default_target_char"_s));
    // Editing, cloning and deleting are offered for active and completed sessions alike, reopening
    // only for completed ones.
    btn_edit_sess->setEnabled(true);
    btn_clone_sess->setEnabled(true);
    btn_del_sess->setEnabled(true);
    btn_reopen_sess->setVisible(!is_active);
    completed_banner->setVisible(!is_active);
    // The banner computes metrics and builds its text, so it is filled only when it is visible.
    if (!is_active) completed_banner->show_session(s, t, u, completed_at);
}

// Cost mode and default character are arguments rather than read from `s`, so a caller may show
// values that differ from the map's. An empty character reads "Genel Stok", and a mode other than
// "absorb_into_passed" is described as booking burned items as a separate loss.
void SessionHeader::show_setup(const QVariantMap& s, const QString& cost_mode, const QString& default_char) {
    QString meta = u"📜 "_s + core::text(s, u"scroll_name"_s, u"BUS"_s) + u"  •  👤 Vars. Çar: "_s +
                   (default_char.isEmpty() ? u"Genel Stok"_s : default_char) + u"  •  ⚙️ "_s +
                   (cost_mode == u"absorb_into_passed"_s ? u"Toplam Maliyet Geçen İteme Yüklenir"_s
                                                         : u"Yananlar Ayrı Zarar Yazılır"_s);
    // Material appears only with a quantity above zero: 3 of "Taş" adds "Ek: Taş x3".
    if (core::integer(s, u"extra_material_qty"_s) > 0)
        meta += u"  •  Ek: "_s + core::text_or(s, u"extra_material_name"_s, u"Materyal"_s) + u" x"_s +
                core::text(s, u"extra_material_qty"_s);
    const QString notes = core::text(s, core::keys::notes);
    if (!notes.isEmpty()) meta += u"  •  📝 "_s + notes;
    // Setting the text only when it differs spares the label needless work if this is called again
    // with the same setup.
    if (lbl_sess_meta->text() != meta) lbl_sess_meta->setText(meta);
}

// Fills the banner for a completed session. It computes its metrics from `s` itself, independently
// of those passed to SessionHeader::show_figures(), and `u` is handed to format_money() for each
// amount.
void CompletedBanner::show_session(const QVariantMap& s, const themes::ThemePalette& t, const QString& u,
                                   const QString& completed_at) {
    // Set on each call because the colours come from the palette passed in, which may differ from
    // the last one.
    setStyleSheet(u"QFrame#Card { border: 2px solid "_s + t[u"profit"_s] + u"; background-color: "_s +
                  t[u"profit_bg"_s] + u"; }"_s);
    const merchant::SessionMetrics m_done = merchant::compute_session_metrics(s);
    QStringList descs;
    for (const QVariant& v : m_done.passed) {
        const QVariantMap it = v.toMap();
        QString ch = core::text(it, u"target_merchant_char"_s);
        // The item's own character wins, then the session's default, then the general stock label.
        // An item sold immediately shows "Satıldı" instead of a character.
        if (ch.isEmpty()) ch = core::text(s, u"default_target_char"_s);
        if (ch.isEmpty()) ch = u"Genel Stok"_s;
        const QString place =
            core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s ? u"Satıldı"_s : u"👤 "_s + ch;
        // An unreadable id becomes 0. The contains() test separates a recorded loaded cost of
        // zero, which is shown, from a missing one, for which the item's base cost stands in.
        const qint64 iid = read_id(it.value(core::keys::id)).value_or(0);
        const qint64 loaded = m_done.loaded_cost_by_id.contains(iid)
                                  ? m_done.loaded_cost_by_id.value(iid)
                                  : core::integer(it, u"base_cost_coins"_s);
        // Level, item name and place are escaped because the label renders rich text. The bracket
        // opened before the cost is closed when the entry is appended, after the optional sale
        // price.
        QString d = u"<b>"_s + core::text(it, u"to_level"_s).toHtmlEscaped() + u' ' +
                    core::text(it, core::keys::item_name).toHtmlEscaped() + u"</b> → "_s +
                    place.toHtmlEscaped() + u" (Maliyet: "_s + merchant::format_money(loaded, u);
        // A target price of zero counts as not set and is left out.
        if (core::integer(it, u"target_sell_coins"_s) != 0)
            d += u", Satış: "_s + merchant::format_money(core::integer(it, u"target_sell_coins"_s), u);
        descs << d + u')';
    }
    // At most three items are named: with five passed, three are listed and "(+2 item daha)"
    // follows.
    QString passed_line = QStringList(descs.mid(0, 3)).join(u" • "_s);
    if (descs.size() > 3) passed_line += u" (+"_s + QString::number(descs.size() - 3) + u" item daha)"_s;
    // With nothing passed, the line gives the number of burned items instead of staying blank.
    if (passed_line.isEmpty())
        passed_line = u"Geçen item yok — "_s + QString::number(m_done.burned.size()) +
                      u" yanan item zararlara işlendi."_s;
    lbl_completed_info->setText(
        u"<b>✅ Bu Seans Tamamlandı ve Sisteme İşlendi!</b> <span style='color:"_s + t[u"text_muted"_s] +
        u";'>("_s + (completed_at.isEmpty() ? u"Kaydedildi"_s : completed_at.toHtmlEscaped()) +
        u")</span><br>"_s + passed_line + u"<br><span style='color:"_s + t[u"text_secondary"_s] +
        u";'>Harcanan: <b>"_s + QString::number(m_done.used_bus) + u'/' + QString::number(m_done.bought_bus) +
        u" BUS</b> • Toplam Maliyet: <b>"_s + merchant::format_money(m_done.total_cost, u) +
        u"</b> • Tahmini Net Kâr: <b>"_s + merchant::format_money(m_done.est_net, u, true) +
        u"</b></span>"_s);
}

// Writes metrics the caller has already computed into the four cards. `u` goes into the coin
// amounts, `settings` and `srv` into the lira amounts, and the `profit` flag is passed on for the
// net result only.
void SessionHeader::show_figures(const merchant::SessionMetrics& m, const QVariantMap& settings,
                                 const QString& u, const QString& srv) {
    auto money = [&](qint64 x, bool profit = false) { return merchant::format_money(x, u, profit); };
    auto lira = [&](qint64 x, bool profit = false) { return merchant::format_tl(x, settings, srv, profit); };
    QStringList cost_parts{u"İtem: "_s + money(m.items_cost_all),
                           merchant::format_count(m.used_bus) + u" BUS: "_s + money(m.total_bus_coins)};
    // The breakdown under the total always names items and BUS; extra material joins it only when
    // it cost something.
    if (m.total_extra_coins > 0) cost_parts << u"Ek: "_s + money(m.total_extra_coins);
    kpi_cost->set_data(money(m.total_cost), cost_parts.join(u" + "_s), lira(m.total_cost), u"gold"_s);

    const qsizetype p_cnt = m.passed.size(), b_cnt = m.burned.size(), w_cnt = m.pending.size(),
                    sk_cnt = m.skipped.size(), act_cnt = m.active_items.size();
    // The cost per passed item makes sense only once an item has passed, so until then a hint
    // takes its place. The count is set against the active items: 3 passed of 10 reads "3 / 10
    // Geçti".
    kpi_passed->set_data(money(m.net_sell),
                         p_cnt > 0 ? u"Geçen Başı: "_s + money(m.per_passed) + u" • %"_s +
                                         core::fmt_g(m.tax_rate) + u" vergili"_s
                                   : u"Geçen item işaretlenince satış & maliyet görünür"_s,
                         QString::number(p_cnt) + u" / "_s + QString::number(act_cnt) + u" Geçti"_s,
                         m.net_sell > 0 ? u"cash"_s : u"muted"_s);
    QString burned_sub = u"Yanan Taban: "_s + money(m.burned_base_sum);
    if (sk_cnt > 0) burned_sub += u" • "_s + QString::number(sk_cnt) + u" İptal"_s;
    // Without an attempt there is no rate to give, so "Deneme Yok" is shown rather than a zero
    // percentage that would look like failure.
    kpi_burned->set_data(
        QString::number(b_cnt) + u" Yandı • "_s + QString::number(w_cnt) + u" Bekliyor"_s, burned_sub,
        m.attempted.isEmpty() ? u"Deneme Yok"_s : u"%"_s + fmt_fixed(m.success_rate, 0) + u" Başarı"_s,
        b_cnt > 0 ? u"loss"_s : u"muted"_s);
    // The return is a ratio to the total cost, so a cost of zero shows a dash. A net result of
    // exactly zero takes the "profit" look.
    kpi_profit->set_data(money(m.est_net, true),
                         lira(m.est_net, true) +
                             (m.use_absorb ? u" • Maliyet Geçene Yüklü"_s : u" • Ayrı Zarar Modu"_s),
                         m.total_cost > 0 ? u"ROI %"_s + fmt_fixed(m.roi_pct, 1, true) : u"—"_s,
                         m.est_net >= 0 ? u"profit"_s : u"loss"_s);
}

// ---------------------------------------------------------------- session operations

void SessionHeader::_go_to_stock_tab() {
    try {
        // Relies on the stock tab being the first one: reordering the tabs means changing this
        // index. Nothing happens when there is no tab widget.
        if (m_ctx.app()->tabs) m_ctx.app()->tabs->setCurrentIndex(0);
    } catch (...) {
    }
}

// Asks the service for a copy of the current session and makes that copy the active one. No
// confirmation is asked, since the source session is not what gets replaced.
void SessionHeader::_clone_current_session() {
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess) return;
    const std::optional<qint64> sid = m_ctx.path_id(*sess, u"Kopyalama Hatası"_s);
    if (!sid) return;
    // Has to succeed before the request goes out; on false nothing is sent and the selection
    // stays.
    if (!m_ctx.flush_before(u"Kopyalama Hatası"_s)) return;
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Kopyalama Hatası"_s, u"POST"_s, paths::session_clone(*sid));
    if (!answer) return;
    // When the answer has no readable "new_session_id", the first entry of its session list is
    // taken, which relies on the new session being listed first. If that fails too, the selection
    // is left alone.
    std::optional<qint64> nid = read_id(answer->value(u"new_session_id"_s));
    if (!nid) {
        const QVariantList sessions = core::list(*answer, core::keys::upgrade_sessions);
        if (!sessions.isEmpty()) nid = read_id(sessions.first().toMap().value(core::keys::id));
    }
    if (nid) m_ctx.set_active_session_id(nid);
    // The copy is an active session, which a filter on completed ones would leave out.
    if (m_ctx._session_filter() == u"completed"_s) m_ctx.set_session_filter(u"all"_s);
    // Sent after the new id and filter are set, so a listener that asks the context already gets
    // the copy.
    Q_EMIT cloned();
    m_ctx.hand_to_shell(*answer, u"🔄 Aynı kurulum ve çanta itemleriyle yeni aktif seans oluşturuldu!"_s);
}

// Turns a completed session back into an active one; for a session in another state it returns
// silently. `confirm` decides whether the user is asked first, and both buttons here pass true.
void SessionHeader::_reopen_current_session(bool confirm) {
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess || core::text(*sess, core::keys::status) != u"completed"_s) return;
    if (confirm) {
        const QString text =
            u"'"_s + core::text(*sess, u"title"_s) +
            u"' seansını geri almak istiyor musun?\n\n• Bu seansın eklediği stok, anlık satış, upgrade ve "
            u"zarar "
            u"kayıtları temizlenir.\n• Stoktan çekilen kaynak itemler varsa adedi geri iade edilir.\n• Seans "
            u"tekrar "
            u"'🟢 Aktif' hale gelir ve itemleri/fiyatları/kalan BUS'u düzenleyebilirsin."_s;
        if (!uikit::question(m_ctx.tab(), u"Seansı Geri Al ve Tekrar Aç"_s, app::box_text(text))) return;
    }
    // The id comes from the copy taken before the question, so the session reopened is the one
    // whose title the user saw.
    const std::optional<qint64> sid = m_ctx.path_id(*sess, u"Geri Alma Hatası"_s);
    if (!sid) return;
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Geri Alma Hatası"_s, u"POST"_s, paths::session_reopen(*sid));
    if (!answer) return;
    // Once reopened, the session no longer matches the completed filter and would drop out of
    // view.
    if (m_ctx._session_filter() == u"completed"_s) m_ctx.set_session_filter(u"all"_s);
    m_ctx.hand_to_shell(*answer, u"↩️ Seans geri alındı ve tekrar düzenlemeye açıldı!"_s);
}

void SessionHeader::_edit_current_session() {
    // Flushing comes before the session is fetched, so the dialog is given the data as it stands
    // after the flush. Cloning can fetch first because it uses only the id.
    if (!m_ctx.flush_before(u"Güncelleme Hatası"_s)) return;
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess) return;
    m_ctx.app()->open_edit_bulk_session(*sess);
}

// Deletes the current session after a question. Refusing it, an id that path_id() does not yield
// or a failed request each end the method with the selection unchanged.
void SessionHeader::_delete_current_session() {
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess) return;
    if (!uikit::question(
            m_ctx.tab(), u"Seansı Sil"_s,
            app::box_text(u"'"_s + core::text(*sess, u"title"_s) + u"' seansını silmek istiyor musun?"_s)))
        return;
    const std::optional<qint64> sid = m_ctx.path_id(*sess, u"Hata"_s);
    if (!sid) return;
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"DELETE"_s, paths::upgrade_session(*sid));
    // A refused delete keeps the closing panel's edits: the session is still there.
    if (!answer) return;
    // Sent only after the service has accepted the delete, and while the deleted session's id is
    // still the active one; listeners run before the selection is cleared.
    Q_EMIT deleted();
    // Cleared before the answer is handed on, so code run by hand_to_shell() does not find the
    // deleted id selected.
    m_ctx.set_active_session_id(std::nullopt);
    m_ctx.hand_to_shell(*answer, u"Seans silindi."_s);
}

} // namespace forgeboard
