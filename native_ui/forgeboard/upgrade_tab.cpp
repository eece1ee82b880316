#include "forgeboard/upgrade_tab.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "datadesk/datadesk.h"
#include "datadesk/paths.h"
#include "dealforms/helpers.h"
#include "forgeboard/core/amount_text.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "icons/icons.h"
#include "themes/themes.h"
#include "widgets/lazy_refresh.h"
#include "widgets/fields.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

const QString ALL = u"ALL"_s;
namespace paths = datadesk::paths;

void set_pill(QPushButton* b, bool active) {
    b->setProperty("active", active);
    widgets::repolish(b);
}

} // namespace

// ---------------------------------------------------------------- frame

UpgradeTab::UpgradeTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    _closing_save_timer = new QTimer(this);
    _closing_save_timer->setObjectName(u"_closing_save_timer"_s);
    _closing_save_timer->setSingleShot(true);
    connect(_closing_save_timer, &QTimer::timeout, this,
            [this] { guarded(u"upgrade kapanış kaydı"_s, [this] { _save_closing_fields_now(); }); });

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);
    auto* pills = new QHBoxLayout();
    pills->setSpacing(6);

    btn_mode_bulk =
        widgets::styled_btn(u"📦 Toplu Upgrade Seansı (Çanta + Kalan BUS)"_s, widgets::btn_opts(QString(), u"sm"_s));
    btn_mode_bulk->setObjectName(u"btn_mode_bulk"_s);
    btn_mode_bulk->setProperty("pill", true);
    btn_mode_bulk->setProperty("active", true);
    btn_mode_single = widgets::styled_btn(u"🔥 Tekli Upgrade && Manuel Zarar"_s, widgets::btn_opts(QString(), u"sm"_s));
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
    bulk_page = _build_bulk_page();
    bulk_page->setObjectName(u"bulk_page"_s);
    single_page = _build_single_page();
    single_page->setObjectName(u"single_page"_s);
    stack->addWidget(bulk_page);
    stack->addWidget(single_page);
    lay->addWidget(stack, 1);

    connect(btn_mode_bulk, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade sayfa geçişi"_s, [this] { set_submode(u"BULK"_s); }); });
    connect(btn_mode_single, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade sayfa geçişi"_s, [this] { set_submode(u"SINGLE"_s); }); });
    // Hidden behind another tab of the shell, nothing of it is seen: the rebuild waits for the
    // show, and a write elsewhere does not pay for this tab.
    m_lazy = new widgets::LazyRefresh(this, [this] { rebuild(); }, widgets::LazyRefresh::Waits::WhileBehindInWindow);
}

UpgradeTab::~UpgradeTab() {
    // The pages go while this tab is whole: their widgets' last signals find it still there and
    // ignore them.
    m_rendering = true;
    m_in_row_save = true;
    _closing_save_timer->stop();
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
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
    if (_closing_dirty) return true;
    if (!m_rendered_sid || !m_rendered_active) return false;
    for (qint64 iid : bag_model->ids())
        if (!_collect_dirty_row_patch(*m_rendered_sid, iid).isEmpty()) return true;
    return false;
}

// ---------------------------------------------------------------- requests

std::optional<QVariantMap> UpgradeTab::send_request(const QString& fail_title, const QString& method,
                                                    const QString& path, const QVariantMap& body) {
    try {
        if (!app->api) throw datadesk::ApiError(u"Veri servisine bağlantı yok."_s);
        if (method == u"POST"_s) return app->api->post(path, body);
        if (method == u"PUT"_s) return app->api->put(path, body);
        if (method == u"DELETE"_s) return app->api->del(path);
        throw datadesk::ApiError(u"Bilinmeyen istek türü: "_s + method);
    } catch (const datadesk::ApiError& e) {
        widgets::warning(this, fail_title, app::box_text(e.message()));
    } catch (const std::exception& e) {
        widgets::warning(this, fail_title, app::box_text(QString::fromUtf8(e.what())));
    }
    return std::nullopt;
}

void UpgradeTab::hand_to_shell(const QVariantMap& answer, const QString& message) {
    try {
        app->apply_new_state(answer, message);
    } catch (const std::exception& e) {
        app->report_error(u"upgrade sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void UpgradeTab::guarded(const QString& where, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        app->report_error(where, QString::fromUtf8(e.what()));
    } catch (...) {
        app->report_error(where, u"Bilinmeyen hata"_s);
    }
}

bool UpgradeTab::flush_before(const QString& title) {
    if (_flush_all_pending_edits()) return true;
    warn_unsaved(title);
    return false;
}

void UpgradeTab::warn_unsaved(const QString& title) {
    QString text =
        u"Kaydedilmemiş düzenlemeler kaydedilemediği için işlem yapılmadı; düzenlemeler yerinde duruyor."_s;
    if (_closing_dirty && !m_closing_error.isEmpty()) text += u"\n\nKapanış paneli: "_s + m_closing_error;
    widgets::warning(this, title, app::box_text(text));
}

std::optional<qint64> UpgradeTab::path_id(const QVariantMap& rec, const QString& fail_title) {
    const std::optional<qint64> id = read_id(rec.value(core::keys::id));
    if (!id)
        widgets::warning(
            this, fail_title,
            u"Bu kaydın numarası okunamadı; istek gönderilmedi. Listeyi yenileyip tekrar deneyin."_s);
    return id;
}

// ---------------------------------------------------------------- session list

QList<QVariantMap> UpgradeTab::_get_server_sessions() const {
    const QString srv_f = app->get_server_filter();
    QList<QVariantMap> out;
    for (const QVariant& v : core::list(app->state, core::keys::upgrade_sessions)) {
        const QVariantMap s = v.toMap();
        if (srv_f == ALL || (!core::is_missing(s, core::keys::server_name) &&
                             core::text(s, core::keys::server_name) == srv_f))
            out.append(s);
    }
    return out;
}

QList<QVariantMap> UpgradeTab::_get_filtered_sessions() const {
    const QList<QVariantMap> server = _get_server_sessions();
    if (_session_filter != u"active"_s && _session_filter != u"completed"_s) return server;
    QList<QVariantMap> out;
    for (const QVariantMap& s : server)
        if (core::text(s, core::keys::status) == _session_filter) out.append(s);
    return out;
}

std::optional<QVariantMap> UpgradeTab::_get_current_session() const {
    const QList<QVariantMap> listed = _get_filtered_sessions();
    if (active_session_id)
        for (const QVariantMap& s : listed)
            if (id_matches(s.value(core::keys::id), *active_session_id)) return s;
    if (listed.isEmpty()) return std::nullopt;
    return listed.first();
}

void UpgradeTab::restyle_filter_pills() {
    set_pill(btn_flt_all, _session_filter == u"all"_s);
    set_pill(btn_flt_active, _session_filter == u"active"_s);
    set_pill(btn_flt_completed, _session_filter == u"completed"_s);
}

void UpgradeTab::_set_session_filter(const QString& mode) {
    // The session shown under the old filter keeps what could not be saved.
    if (!flush_before(u"Filtre Değiştirilemedi"_s)) return;
    _session_filter = mode;
    restyle_filter_pills();
    _rebuild_session_sidebar();
    _render_current_session();
}

void UpgradeTab::fit_sidebar() {
    // The filter pills' counts grow with the year: the sidebar widens so that they show whole.
    QWidget* side = bulk_splitter->widget(0);
    if (!side) return;
    side->ensurePolished();
    // The pills' row keeps its measures until it is invalidated itself.
    for (QLayout* l : side->findChildren<QLayout*>())
        l->invalidate();
    const int need = side->minimumSizeHint().width();
    if (side->maximumWidth() < need) side->setMaximumWidth(need);
    QList<int> sizes = bulk_splitter->sizes();
    if (sizes.size() == 2 && sizes[0] < need) {
        sizes[1] = std::max(0, sizes[1] - (need - sizes[0]));
        sizes[0] = need;
        bulk_splitter->setSizes(sizes);
    }
}

void UpgradeTab::_rebuild_session_sidebar() {
    const QList<QVariantMap> server = _get_server_sessions();
    const SidebarCounts counts = count_sessions(server);
    btn_flt_all->setText(u"Tümü ("_s + QString::number(counts.all) + u')');
    btn_flt_active->setText(u"🟢 Aktif ("_s + QString::number(counts.active) + u')');
    btn_flt_completed->setText(u"✅ Biten ("_s + QString::number(counts.completed) + u')');
    lbl_mode_meta->setText(u"🟢 "_s + QString::number(counts.active) + u" Aktif Seans  •  ✅ "_s +
                           QString::number(counts.completed) + u" Tamamlanan Seans"_s);
    fit_sidebar();

    const QList<QVariantMap> listed = _get_filtered_sessions();
    const QString unit = core::rules::display_unit(core::map(app->state, core::keys::settings));

    bool listed_has_id = false;
    if (active_session_id)
        for (const QVariantMap& s : listed)
            if (id_matches(s.value(core::keys::id), *active_session_id)) listed_has_id = true;
    if (listed.isEmpty()) {
        active_session_id.reset();
    } else if (!listed_has_id) {
        std::optional<qint64> pick;
        for (const QVariantMap& s : listed)
            if (is_active_session(s)) {
                pick = read_id(s.value(core::keys::id));
                break;
            }
        if (!pick) pick = read_id(listed.first().value(core::keys::id));
        active_session_id = pick;
    }

    QList<SessionRow> rows;
    rows.reserve(listed.size());
    for (const QVariantMap& s : listed)
        rows.append(session_row(s, unit));

    int selected = -1;
    {
        const QSignalBlocker block_list(lst_sessions->selectionModel());
        const QSignalBlocker block_combo(cmb_sessions);
        session_model->reset_rows(rows);
        cmb_sessions->clear();
        for (int i = 0; i < rows.size(); ++i) {
            cmb_sessions->addItem(rows.at(i).combo_text, rows.at(i).id);
            if (active_session_id && rows.at(i).id == *active_session_id) selected = i;
        }
        if (selected >= 0) {
            lst_sessions->selectionModel()->setCurrentIndex(session_model->index(selected, 0),
                                                            QItemSelectionModel::ClearAndSelect);
            cmb_sessions->setCurrentIndex(selected);
        }
    }
    lbl_sidebar_hint->setText(sidebar_hint(counts));
}

void UpgradeTab::update_session_card(qint64 sid) {
    const int at = session_model->index_of(sid);
    if (at < 0) return;
    for (const QVariantMap& s : _get_server_sessions()) {
        if (!id_matches(s.value(core::keys::id), sid)) continue;
        const SessionRow row =
            session_row(s, core::rules::display_unit(core::map(app->state, core::keys::settings)));
        const int combo_at = cmb_sessions->findData(sid);
        if (combo_at >= 0) cmb_sessions->setItemText(combo_at, row.combo_text);
        session_model->replace_row(at, row);
        return;
    }
}

void UpgradeTab::_on_session_list_changed(const QModelIndex& current, const QModelIndex& previous) {
    if (!current.isValid()) return;
    const std::optional<qint64> id = read_id(current.data(Qt::UserRole));
    if (!id || (active_session_id && *id == *active_session_id)) return;
    if (!flush_before(u"Seans Değiştirilemedi"_s)) {
        // The session whose edits could not be saved stays shown.
        const QSignalBlocker block(lst_sessions->selectionModel());
        if (previous.isValid())
            lst_sessions->selectionModel()->setCurrentIndex(previous, QItemSelectionModel::ClearAndSelect);
        return;
    }
    active_session_id = id;
    const int at = cmb_sessions->findData(*id);
    if (at >= 0) {
        const QSignalBlocker block(cmb_sessions);
        cmb_sessions->setCurrentIndex(at);
    }
    _render_current_session();
}

void UpgradeTab::_toggle_new_session_panel() {
    _new_form_user_toggled = true;
    const bool was_visible = grp_new->isVisibleTo(bulk_page);
    grp_new->setVisible(!was_visible);
    if (was_visible) {
        btn_toggle_new->setText(u"➕ Yeni Toplu Seans Başlat"_s);
    } else {
        btn_toggle_new->setText(u"✖️ Yeni Seans Formunu Gizle"_s);
        edt_bs_title->setFocus();
    }
}

void UpgradeTab::_open_new_session_panel() {
    _new_form_user_toggled = true;
    grp_new->setVisible(true);
    btn_toggle_new->setText(u"✖️ Yeni Seans Formunu Gizle"_s);
    edt_bs_title->setFocus();
}

void UpgradeTab::_hide_new_session_panel() {
    _new_form_user_toggled = true;
    grp_new->setVisible(false);
    btn_toggle_new->setText(u"➕ Yeni Toplu Seans Başlat"_s);
}

void UpgradeTab::reset_new_form() {
    _new_form_user_toggled = false;
    grp_new->setVisible(false);
    btn_toggle_new->setText(u"➕ Yeni Toplu Seans Başlat"_s);
}

// ---------------------------------------------------------------- refresh

void UpgradeTab::refill_stock_choice(widgets::ChoiceCombo* combo, const QList<OfferedLot>& offered,
                                     const QString& u) {
    const qint64 previous = combo->count() > 0 ? read_id(combo->currentData()).value_or(0) : 0;
    QList<widgets::Choice> entries;
    entries.reserve(offered.size() + 1);
    entries.append({u"-- Eldeki Stoktan Seç --"_s, 0});
    for (const OfferedLot& lot : offered)
        entries.append({stock_choice_text(lot.inv, lot.free, u), read_id(lot.inv.value(core::keys::id)).value_or(0)});
    const QSignalBlocker block(combo);
    combo->choices()->set_choices(std::move(entries));
    const int at = previous > 0 ? combo->findData(previous) : 0;
    combo->setCurrentIndex(at > 0 ? at : 0);
    combo->restore_text();
}

void UpgradeTab::refresh() {
    m_lazy->request();
}

void UpgradeTab::rebuild() {
    guarded(u"upgrade sekmesi yenileme"_s, [this] {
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

        const QList<OfferedLot> offered = offered_stock(core::list(app->state, core::keys::inventory),
                                                        core::list(app->state, core::keys::upgrade_sessions), srv_f);
        refill_stock_choice(cmb_bs_stock_pull, offered, u);
        refill_stock_choice(cmb_su_stock, offered, u);

        _rebuild_session_sidebar();
        if (!_new_form_user_toggled) {
            const bool none = _get_server_sessions().isEmpty();
            grp_new->setVisible(none);
            btn_toggle_new->setText(none ? u"✖️ Yeni Seans Formunu Gizle"_s
                                         : u"➕ Yeni Toplu Seans Başlat"_s);
        }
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

// ---------------------------------------------------------------- session operations

void UpgradeTab::_go_to_stock_tab() {
    try {
        if (app->tabs) app->tabs->setCurrentIndex(0);
    } catch (...) {
    }
}

void UpgradeTab::_create_bulk_session() {
    if (!flush_before(u"Hata"_s)) return;
    const QVariantMap settings = core::map(app->state, core::keys::settings);
    QString scroll = cmb_bs_scroll->currentText().trimmed();
    if (scroll.isEmpty()) scroll = icons::SCROLL_OPTIONS().value(0, u"BUS"_s);
    double tax = core::rules::tax_rate_or_default(settings);
    if (tax == 0.0) tax = core::rules::DEFAULT_TAX_RATE;
    QString alloc = cmb_bs_alloc->currentData().toString();
    if (alloc.isEmpty()) alloc = u"absorb_into_passed"_s;
    const QVariantMap body{
        {u"title"_s, edt_bs_title->text().trimmed()},
        {u"server_name"_s, cmb_bs_srv->currentText()},
        {u"scroll_name"_s, scroll},
        {u"scroll_bought_qty"_s, spn_bs_qty->value()},
        {u"scroll_leftover_qty"_s, 0},
        {u"scroll_unit_coins"_s, datadesk::to_coins(edt_bs_unit_m->text(), u"M"_s)},
        {u"extra_material_name"_s, edt_bs_extra_nm->text().trimmed()},
        {u"extra_material_qty"_s, spn_bs_extra_qty->value()},
        {u"extra_material_leftover_qty"_s, 0},
        {u"extra_material_unit_coins"_s, datadesk::to_coins(edt_bs_extra_m->text(), u"M"_s)},
        {u"tax_rate"_s, tax},
        {u"default_target_char"_s, cmb_bs_char->currentData().toString()},
        {u"cost_allocation_mode"_s, alloc}};
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"POST"_s, paths::upgrade_sessions(), body);
    if (!answer) return;
    edt_bs_title->clear();
    edt_bs_extra_nm->clear();
    spn_bs_extra_qty->setValue(0);
    edt_bs_extra_m->clear();
    const QVariantList sessions = core::list(*answer, core::keys::upgrade_sessions);
    if (!sessions.isEmpty())
        if (const auto id = read_id(sessions.first().toMap().value(core::keys::id))) active_session_id = id;
    if (_session_filter == u"completed"_s) {
        _session_filter = u"all"_s;
        restyle_filter_pills();
    }
    reset_new_form();
    hand_to_shell(*answer, u"📦 Yeni Toplu Upgrade Seansı açıldı! Şimdi çantaya itemleri ekleyebilirsin."_s);
    bs_item_search->edit->setFocus();
}

void UpgradeTab::_clone_current_session() {
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess) return;
    const std::optional<qint64> sid = path_id(*sess, u"Kopyalama Hatası"_s);
    if (!sid) return;
    if (!flush_before(u"Kopyalama Hatası"_s)) return;
    const std::optional<QVariantMap> answer =
        send_request(u"Kopyalama Hatası"_s, u"POST"_s, paths::session_clone(*sid));
    if (!answer) return;
    std::optional<qint64> nid = read_id(answer->value(u"new_session_id"_s));
    if (!nid) {
        const QVariantList sessions = core::list(*answer, core::keys::upgrade_sessions);
        if (!sessions.isEmpty()) nid = read_id(sessions.first().toMap().value(core::keys::id));
    }
    if (nid) active_session_id = nid;
    if (_session_filter == u"completed"_s) {
        _session_filter = u"all"_s;
        restyle_filter_pills();
    }
    reset_new_form();
    hand_to_shell(*answer, u"🔄 Aynı kurulum ve çanta itemleriyle yeni aktif seans oluşturuldu!"_s);
}

void UpgradeTab::_reopen_current_session(bool confirm) {
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess || core::text(*sess, core::keys::status) != u"completed"_s) return;
    if (confirm) {
        const QString text =
            u"'"_s + core::text(*sess, u"title"_s) +
            u"' seansını geri almak istiyor musun?\n\n• Bu seansın eklediği stok, anlık satış, upgrade ve "
            u"zarar "
            u"kayıtları temizlenir.\n• Stoktan çekilen kaynak itemler varsa adedi geri iade edilir.\n• Seans "
            u"tekrar "
            u"'🟢 Aktif' hale gelir ve itemleri/fiyatları/kalan BUS'u düzenleyebilirsin."_s;
        if (!widgets::question(this, u"Seansı Geri Al ve Tekrar Aç"_s, app::box_text(text))) return;
    }
    const std::optional<qint64> sid = path_id(*sess, u"Geri Alma Hatası"_s);
    if (!sid) return;
    const std::optional<QVariantMap> answer =
        send_request(u"Geri Alma Hatası"_s, u"POST"_s, paths::session_reopen(*sid));
    if (!answer) return;
    if (_session_filter == u"completed"_s) {
        _session_filter = u"all"_s;
        restyle_filter_pills();
    }
    hand_to_shell(*answer, u"↩️ Seans geri alındı ve tekrar düzenlemeye açıldı!"_s);
}

void UpgradeTab::_edit_current_session() {
    if (!flush_before(u"Güncelleme Hatası"_s)) return;
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess) return;
    app->open_edit_bulk_session(*sess);
}

void UpgradeTab::_delete_current_session() {
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess) return;
    if (!widgets::question(
            this, u"Seansı Sil"_s,
            app::box_text(u"'"_s + core::text(*sess, u"title"_s) + u"' seansını silmek istiyor musun?"_s)))
        return;
    const std::optional<qint64> sid = path_id(*sess, u"Hata"_s);
    if (!sid) return;
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"DELETE"_s, paths::upgrade_session(*sid));
    // A refused delete keeps the closing panel's edits: the session is still there.
    if (!answer) return;
    _closing_save_timer->stop();
    _closing_dirty = false;
    active_session_id.reset();
    hand_to_shell(*answer, u"Seans silindi."_s);
}

// ---------------------------------------------------------------- bag operations

void UpgradeTab::_on_bag_item_picked(const QVariantMap&) {
    edt_bs_item_cost_m->setFocus();
    edt_bs_item_cost_m->selectAll();
}

void UpgradeTab::_add_item_to_bag() {
    if (!_get_current_session()) return;
    if (!flush_before(u"Hata"_s)) return;
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess) return;
    const QString name = bs_item_search->text().trimmed();
    if (name.isEmpty()) {
        widgets::warning(this, u"Eksik Bilgi"_s, u"Çantaya eklenecek item adını girin."_s);
        bs_item_search->edit->setFocus();
        return;
    }
    const qint64 cost = datadesk::to_coins(edt_bs_item_cost_m->text(), u"M"_s);
    if (const QString problem = widgets::amount_problem(u"Maliyet (M)"_s, edt_bs_item_cost_m->text(), u"M"_s);
        !problem.isEmpty()) {
        widgets::warning(this, u"Geçersiz Tutar"_s, app::box_text(problem));
        edt_bs_item_cost_m->setFocus();
        return;
    }
    const std::optional<qint64> sid = path_id(*sess, u"Hata"_s);
    if (!sid) return;
    const QVariantMap entry =
        icons::lookup_catalog_item(name, core::list(app->state, core::keys::custom_items));
    QString target = cmb_close_char->currentData().toString();
    if (target.isEmpty()) target = core::text(*sess, u"default_target_char"_s);
    QString from = cmb_bs_from->currentText().trimmed();
    if (from.isEmpty()) from = u"+3"_s;
    QString to = cmb_bs_to->currentText().trimmed();
    if (to.isEmpty()) to = u"+7"_s;
    const QVariantMap body{{u"item_name"_s, name},
                           {u"category"_s, core::text_or(entry, core::keys::category, u"Silah"_s)},
                           {u"from_level"_s, from},
                           {u"to_level"_s, to},
                           {u"qty"_s, spn_bs_item_qty->value()},
                           {u"base_cost_coins"_s, cost},
                           {u"target_merchant_char"_s, target},
                           {u"custom_image"_s, core::text(entry, core::keys::custom_image)}};
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"POST"_s, paths::session_items(*sid), body);
    if (!answer) return;
    bs_item_search->setText(QString());
    spn_bs_item_qty->setValue(1);
    edt_bs_item_cost_m->clear();
    hand_to_shell(*answer, u"📦 "_s + name + u" upgrade çantasına eklendi!"_s);
    bs_item_search->edit->setFocus();
}

void UpgradeTab::_duplicate_bag_item(qint64 sid, const QVariantMap& it) {
    if (!flush_before(u"Hata"_s)) return;
    const std::optional<qint64> iid = read_id(it.value(core::keys::id));
    const std::optional<QVariantMap> cached = iid ? _find_cached_item(sid, *iid) : std::nullopt;
    const QVariantMap source = cached ? *cached : it;
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"POST"_s, paths::session_items(sid), copy_body(source));
    if (!answer) return;
    hand_to_shell(*answer,
                  u"📋 +1 "_s + core::text(source, core::keys::item_name) + u" çantaya kopyalandı!"_s);
}

void UpgradeTab::_pull_stock_to_bag() {
    const std::optional<QVariantMap> sess0 = _get_current_session();
    const qint64 entry_id = read_id(cmb_bs_stock_pull->currentData()).value_or(0);
    if (!sess0) return;
    if (entry_id <= 0) {
        widgets::information(this, u"Stok Seçilmedi"_s, u"Lütfen önce listeden stoktaki bir itemi seçin."_s);
        return;
    }
    if (!flush_before(u"Hata"_s)) return;
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess) return;
    for (const QVariant& v : core::list(app->state, core::keys::inventory)) {
        const QVariantMap inv = v.toMap();
        if (!id_matches(inv.value(core::keys::id), entry_id)) continue;
        if (const auto sid = path_id(*sess, u"Hata"_s)) _do_pull_inv_into_session(*sid, inv);
        return;
    }
}

bool UpgradeTab::_do_pull_inv_into_session(qint64 sid, const QVariantMap& inv) {
    if (!read_id(inv.value(core::keys::id))) {
        widgets::warning(this, u"Hata"_s, u"Stok kaydının numarası okunamadı; çantaya aktarılamadı."_s);
        return false;
    }
    QString chosen;
    const QVariant data = cmb_bs_pull_to->currentData();
    // A level typed over the chosen entry counts as typed, Enter pressed or not.
    const bool typed_over =
        cmb_bs_pull_to->currentText() != cmb_bs_pull_to->itemText(cmb_bs_pull_to->currentIndex());
    if (!data.isValid() || data.isNull() || typed_over) {
        const QString typed = cmb_bs_pull_to->currentText().trimmed();
        chosen = typed.contains(u"Oto"_s) ? QString() : typed;
    } else {
        chosen = data.toString();
    }
    const QVariantMap body = pull_body(inv, chosen, cmb_close_char->currentData().toString());
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"POST"_s, paths::session_items(sid), body);
    if (!answer) return false;
    hand_to_shell(*answer, u"📦 "_s + body.value(u"from_level"_s).toString() + u' ' +
                               body.value(u"item_name"_s).toString() + u" → "_s +
                               body.value(u"to_level"_s).toString() + u" çantaya aktarıldı!"_s);
    return true;
}

void UpgradeTab::_bulk_mark_items(const QString& mode) {
    const std::optional<QVariantMap> sess0 = _get_current_session();
    if (!sess0 || !is_active_session(*sess0)) return;
    if (!flush_before(u"Toplu İşaretleme Hatası"_s)) return;
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess) return;
    const std::optional<qint64> sid = path_id(*sess, u"Toplu İşaretleme Hatası"_s);
    if (!sid) return;
    const std::optional<QVariantMap> answer = send_request(
        u"Toplu İşaretleme Hatası"_s, u"POST"_s, paths::session_bulk_status(*sid), {{u"mode"_s, mode}});
    if (!answer) return;
    QString message = u"Toplu güncelleme yapıldı."_s;
    if (mode == u"burn_pending"_s)
        message = u"💥 Bekleyen tüm itemler Yandı olarak işaretlendi."_s;
    else if (mode == u"pass_pending"_s)
        message = u"✅ Bekleyen tüm itemler Geçti olarak işaretlendi."_s;
    else if (mode == u"reset_all"_s)
        message = u"⏳ Tüm itemler tekrar Bekliyor durumuna alındı."_s;
    hand_to_shell(*answer, message);
}

void UpgradeTab::_open_edit_bag_item(const QVariantMap& sess_in, const QVariantMap& it) {
    if (!flush_before(u"Güncelleme Hatası"_s)) return;
    const std::optional<QVariantMap> cur = _get_current_session();
    const QVariantMap sess = cur ? *cur : sess_in;
    const std::optional<qint64> sid = read_id(sess.value(core::keys::id));
    const std::optional<qint64> iid = read_id(it.value(core::keys::id));
    std::optional<QVariantMap> cached;
    if (sid && iid) cached = _find_cached_item(*sid, *iid);
    app->open_edit_bulk_item(sess, cached ? *cached : it);
}

void UpgradeTab::_delete_bag_item(qint64 sid, qint64 iid) {
    // The other rows' edits are saved too: the answer re-renders the whole table.
    if (!save_other_edits(
            sid, iid, u"Hata"_s,
            u"Kaydedilmemiş düzenlemeler kaydedilemediği için item çıkarılmadı; düzenlemeler yerinde duruyor."_s))
        return;
    const std::optional<QVariantMap> answer =
        send_request(u"Hata"_s, u"DELETE"_s, paths::session_item(sid, iid));
    if (!answer) return;
    hand_to_shell(*answer, u"İtem çantadan çıkarıldı."_s);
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
        if (widgets::question(this, u"Upgrade Hedefi"_s, app::box_text(text))) {
            const std::optional<qint64> sid = path_id(*target, u"Hata"_s);
            if (!sid) return;
            // The session shown until now may hold edits; they are saved before another is shown.
            if (!flush_before(u"Hata"_s)) return;
            const std::optional<qint64> prev_id = active_session_id;
            const QString prev_filter = _session_filter;
            const int prev_page = stack->currentIndex();
            active_session_id = sid;
            if (_session_filter == u"completed"_s) _session_filter = u"all"_s;
            restyle_filter_pills();
            set_submode(u"BULK"_s);
            if (!_do_pull_inv_into_session(*sid, inv)) {
                // Nothing was added: the page shows again what it showed, so later writes hit it.
                active_session_id = prev_id;
                _session_filter = prev_filter;
                restyle_filter_pills();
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
    cmb_su_to->setCurrentText(_suggest_next_level(from));
    edt_su_base_m->setText(_fmt_m_input(core::integer(inv, core::keys::buy_unit_coins)));
}

} // namespace forgeboard
