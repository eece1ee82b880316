// The farm window: its construction and frame, its parts under the window's names, the refresh
// throttle, the settings, the mini bar, the live page and the close. Sessions are in session.cpp.
#include "harvestdesk/mainwindow.h"

#include "areapick/areapick.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/records.h"
#include "database/database.h"
#include "farcast/farcast.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/farm_tab.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/settings_tab.h"
#include "harvestdesk/share_tab.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/ui_util.h"
#include "harvestdesk/webshare.h"
#include "harvestdesk/worker.h"
#include "uikit/messages.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <mutex>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

const QString kWindowSheet = uR"(
QMainWindow { background-color: #0b0f19; color: #e2e8f0; font-family: 'Segoe UI', Arial; }
QWidget { background-color: #0b0f19; color: #e2e8f0; font-family: 'Segoe UI', Arial; }
QFrame#card { background-color: #131b2e; border: 1px solid #1e293b; border-radius: 8px; padding: 8px 12px; }
QLabel#card_title { color: #94a3b8; font-size: 11px; font-weight: 700; text-transform: uppercase; letter-spacing: 0.5px; }
QLabel#card_value { color: #ffffff; font-size: 18px; font-weight: bold; }
QLabel#card_sub { color: #64748b; font-size: 11px; font-weight: 500; }
QLabel#timer_label { font-size: 22px; font-weight: bold; font-family: 'Consolas', monospace; color: #38bdf8; padding: 4px 10px; background-color: #131b2e; border: 1px solid #1e293b; border-radius: 6px; }
QPushButton { background-color: #1e293b; color: #ffffff; border: 1px solid #334155; border-radius: 6px; padding: 7px 12px; font-weight: 600; font-size: 12px; }
QPushButton:hover { background-color: #334155; border-color: #475569; }
QPushButton#btn_start { background-color: #059669; border-color: #10b981; }
QPushButton#btn_start:hover { background-color: #10b981; }
QPushButton#btn_stop { background-color: #dc2626; border-color: #ef4444; }
QPushButton#btn_stop:hover { background-color: #ef4444; }
QPushButton:disabled, QPushButton#btn_start:disabled, QPushButton#btn_stop:disabled { background-color: #1e293b; color: #64748b; border-color: #334155; }
QTabWidget::pane { border: 1px solid #1e293b; background: #0f172a; border-radius: 8px; top: -1px; }
QTabBar::tab { background: #131b2e; color: #94a3b8; padding: 9px 18px; border-top-left-radius: 6px; border-top-right-radius: 6px; margin-right: 4px; font-weight: 600; font-size: 12px; }
QTabBar::tab:selected { background: #0f172a; color: #38bdf8; border-top: 2px solid #38bdf8; }
QTableView { background-color: #0f172a; border: none; gridline-color: #1e293b; color: #f1f5f9; selection-background-color: #1e293b; font-size: 12px; }
QHeaderView::section { background-color: #131b2e; color: #94a3b8; padding: 6px; border: none; border-bottom: 2px solid #1e293b; font-weight: bold; font-size: 11px; }
QHeaderView { font-weight: bold; font-size: 11px; }
QLineEdit, QSpinBox { background-color: #131b2e; border: 1px solid #334155; border-radius: 5px; padding: 5px 8px; color: #ffffff; font-size: 12px; }
QComboBox { background-color: #131b2e; border: 1px solid #334155; border-radius: 5px; padding: 5px 8px; color: #ffffff; font-size: 12px; }
QComboBox QAbstractItemView { background-color: #131b2e; color: #ffffff; selection-background-color: #0284c7; }
QScrollBar:vertical { background: #0f172a; width: 10px; margin: 0; }
QScrollBar:horizontal { background: #0f172a; height: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #334155; border-radius: 4px; min-height: 24px; }
QScrollBar::handle:horizontal { background: #334155; border-radius: 4px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)"_s;

const QSize kDocumentedSize(1120, 740);

// The farm spots of the settings, else the default ones.
core::OrderedMap read_slots(const QVariantMap& cfg) {
    const QVariant v = cfg.value(u"slots"_s);
    if (cfg.contains(u"slots"_s) && is_map(v)) {
        core::OrderedMap out;
        for (const auto& [k, val] : map_entries(v))
            out.insert(k, val);
        return out;
    }
    return config::DEFAULT_SLOTS();
}

// The sheet names Windows typefaces; where they are missing, the closest installed ones serve.
void substitute_fonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList families = QFontDatabase::families();
        const auto present = [&](const QStringList& wanted) {
            QStringList out;
            for (const QString& f : wanted)
                if (families.contains(f)) out.append(f);
            return out;
        };
        if (!families.contains(u"Segoe UI"_s))
            QFont::insertSubstitutions(u"Segoe UI"_s,
                                       present({u"Liberation Sans"_s, u"Noto Sans"_s, u"DejaVu Sans"_s}));
        if (!families.contains(u"Consolas"_s))
            QFont::insertSubstitutions(
                u"Consolas"_s, present({u"Liberation Mono"_s, u"Noto Sans Mono"_s, u"DejaVu Sans Mono"_s}));
    });
}

// "&" in a tab or group title is a mnemonic; these titles mean the character itself.
QString literal_title(const QString& title) {
    QString t = title;
    return t.replace(u"&"_s, u"&&"_s);
}

} // namespace

MainWindow::MainWindow(const QString& data_dir, std::function<void()> on_closed_cb, Seams seams)
    : QMainWindow(nullptr), m_seams(std::move(seams)) {
    substitute_fonts();
    if (!data_dir.isEmpty()) config::set_data_dir(data_dir);
    _on_closed_cb = std::move(on_closed_cb);
    setWindowTitle(u"⚔️ Knight Online Gleanview (OBS Chat Overlay)"_s);
    setMinimumSize(680, 440);
    fit_window_to_screen(this, kDocumentedSize);

    cfg = config::load_config();
    const QString db_path =
        core::text(cfg, u"database_path"_s, QString::fromLatin1(database::DEFAULT_DB_NAME));
    db = m_seams.make_database ? m_seams.make_database(db_path)
                               : std::make_unique<database::DatabaseManager>(db_path);

    session_id = db->get_active_or_latest_session_id();
    is_active = false;

    const QString user_name = core::text(cfg, u"user_name"_s);
    const QString character_name = core::text(cfg, u"character_name"_s);
    my_name = !user_name.isEmpty() ? user_name : !character_name.isEmpty() ? character_name : u"Ben"_s;

    ref_party_members = text_list(cfg.value(u"party_members"_s));
    if (session_id) party_members = db->get_session_party_members(*session_id, my_name);

    slots = read_slots(cfg);
    selected_slot = core::text(cfg, u"selected_slot"_s, u"Stone Golem"_s);
    slot_filter_enabled = core::boolean(cfg, u"slot_filter_enabled"_s, true);
    mini_pinned_items = cfg.contains(u"mini_pinned_items"_s)
                            ? text_list(cfg.value(u"mini_pinned_items"_s))
                            : QStringList{u"Blessed Upgrade Scroll"_s, u"Monster Stone"_s};

    start_time.reset();
    _last_timer_str = u"00:00:00"_s;
    _share_members_count = party_members.size() + 1;

    zero_counters();
    last_drop_text = u"Henüz drop yok"_s;
    if (session_id) {
        const QVariantMap stats = db->get_session_stats(*session_id);
        total_coins = core::integer(stats, u"coins"_s);
        my_drops_count = core::integer(stats, u"my_drops"_s);
        party_drops_count = core::integer(stats, u"party_drops"_s);
        my_drops_value = core::integer(stats, u"my_val"_s);
        party_drops_value = core::integer(stats, u"party_val"_s);
    }

    active_member_filter = u"ALL"_s;
    show_trash_drops = false;
    share_item_custom_prices.clear();
    share_member_trash_coins.clear();
    share_member_ground_coins.clear();

    const QVariant stored_roi = cfg.value(u"roi"_s);
    if (is_map(stored_roi) && !core::is_false(stored_roi.toMap())) roi = stored_roi.toMap();

    chatreader::ScannerOptions options;
    options.user_name = my_name;
    options.party_members = party_members;
    options.ref_party_members = ref_party_members;
    options.slot_filter_enabled = slot_filter_enabled;
    scanner = std::make_shared<chatreader::ChatScanner>(
        options, m_seams.scanner_seams ? m_seams.scanner_seams() : chatreader::ScannerSeams{});

    sync_slot_filter();
    worker = nullptr;
    own_windows = m_seams.own_windows ? m_seams.own_windows() : std::make_shared<chatreader::OwnWindows>();

    init_styles();
    init_ui();

    _pending_ui_refresh = false;
    ui_throttle_timer = new QTimer(this);
    ui_throttle_timer->setInterval(300);
    connect(ui_throttle_timer, &QTimer::timeout, this, [this] { process_pending_ui_refresh(); });
    ui_throttle_timer->start();

    timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] { update_timer_tick(); });

    mini_window = nullptr;
    if (core::boolean(cfg, u"mini_window_visible"_s, false)) toggle_mini_bar();

    is_web_broadcasting = false;
    publish_live_state();
}

MainWindow::~MainWindow() {
    // The live server calls back into this window: it goes first, before the store.
    try {
        stop_farcast();
    } catch (...) {
    }
    if (worker) {
        worker->stop();
        worker->wait();
        delete worker;
        worker = nullptr;
    }
    for (WorkerThread* w : std::as_const(m_lingering)) {
        w->disconnect(this);
        w->wait();
        delete w;
    }
    m_lingering.clear();
    delete mini_window;
    mini_window = nullptr;
}

void MainWindow::zero_counters() {
    total_coins = my_drops_count = party_drops_count = my_drops_value = party_drops_value = 0;
    trash_my_count = trash_party_count = trash_my_value = trash_party_value = 0;
}

void MainWindow::init_styles() {
    setStyleSheet(kWindowSheet);
}

std::tuple<QFrame*, QLabel*, QLabel*> MainWindow::create_card(const QString& title, const QString& val,
                                                              const QString& sub, const QString& col) {
    return make_card(title, val, sub, col);
}

void MainWindow::init_ui() {
    auto* main_widget = new QWidget(this);
    setCentralWidget(main_widget);
    auto* main_layout = new QVBoxLayout(main_widget);
    main_layout->setContentsMargins(14, 12, 14, 12);
    main_layout->setSpacing(10);

    m_top_bar = new TopBar(*this);
    lbl_status = m_top_bar->lbl_status;
    lbl_timer = m_top_bar->lbl_timer;
    lbl_char_badge = m_top_bar->lbl_char_badge;
    lbl_slot_badge = m_top_bar->lbl_slot_badge;
    btn_start = m_top_bar->btn_start;
    btn_stop = m_top_bar->btn_stop;
    btn_reset = m_top_bar->btn_reset;
    btn_roi = m_top_bar->btn_roi;
    btn_mini = m_top_bar->btn_mini;
    btn_web_share = m_top_bar->btn_web_share;
    main_layout->addWidget(m_top_bar);

    m_cards = new CardsRow();
    lbl_card_timer = m_cards->lbl_card_timer;
    lbl_sub_timer = m_cards->lbl_sub_timer;
    lbl_card_coin = m_cards->lbl_card_coin;
    lbl_sub_coin = m_cards->lbl_sub_coin;
    lbl_card_drops = m_cards->lbl_card_drops;
    lbl_sub_drops = m_cards->lbl_sub_drops;
    lbl_card_val = m_cards->lbl_card_val;
    lbl_sub_val = m_cards->lbl_sub_val;
    main_layout->addWidget(m_cards);

    tabs = new QTabWidget();
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { on_tab_changed(index); });
    // Each page scrolls where the window is smaller than its layout needs (a laptop's screen).
    init_tab_farm();
    tabs->addTab(scrolling_page(tab_farm), literal_title(u"🎮 Canlı Farm & Parti Paneli"_s));
    init_tab_share();
    tabs->addTab(scrolling_page(tab_share), literal_title(u"⚖️ Parti Paylaşım & Hesaplaşma"_s));
    init_tab_settings();
    tabs->addTab(scrolling_page(tab_settings), literal_title(u"⚙️ Ayarlar & Slot Yönetimi"_s));
    main_layout->addWidget(tabs, 1);
}

void MainWindow::init_tab_farm() {
    m_farm = new FarmTab(*this);
    tab_farm = m_farm;
    btn_f_all = m_farm->btn_f_all;
    btn_f_me = m_farm->btn_f_me;
    btn_f_party = m_farm->btn_f_party;
    chk_show_trash = m_farm->chk_show_trash;
    txt_search_drops = m_farm->txt_search_drops;
    badge_active_filter = m_farm->badge_active_filter;
    table_drops = m_farm->table_drops;
    btn_view_summary = m_farm->btn_view_summary;
    btn_view_columns = m_farm->btn_view_columns;
    stack_party_views = m_farm->stack_party_views;
    table_party_summary = m_farm->table_party_summary;
    table_party_columns = m_farm->table_party_columns;
    drops_model = m_farm->drops_model;
    party_summary_model = m_farm->party_summary_model;
    party_columns_model = m_farm->party_columns_model;
}

void MainWindow::init_tab_share() {
    m_share = new ShareTab(*this);
    tab_share = m_share;
    lbl_share_total_pool = m_share->lbl_share_total_pool;
    spin_share_members = m_share->spin_share_members;
    lbl_share_per_person = m_share->lbl_share_per_person;
    table_share_items = m_share->table_share_items;
    table_share_trash = m_share->table_share_trash;
    table_share_settlement = m_share->table_share_settlement;
    share_items_model = m_share->share_items_model;
    share_trash_model = m_share->share_trash_model;
    share_settlement_model = m_share->share_settlement_model;
}

void MainWindow::init_tab_settings() {
    m_settings = new SettingsTab(*this);
    tab_settings = m_settings;
    txt_my_name = m_settings->txt_my_name;
    txt_party_members = m_settings->txt_party_members;
    combo_slot = m_settings->combo_slot;
    chk_slot_filter = m_settings->chk_slot_filter;
    chk_sound = m_settings->chk_sound;
}

// ---- what the parts do, under the window's names

void MainWindow::set_member_filter(const QString& mode) {
    m_farm->set_member_filter(mode);
}
void MainWindow::switch_party_view(int idx) {
    m_farm->switch_party_view(idx);
}
void MainWindow::on_party_member_clicked(int row, int col) {
    m_farm->on_party_member_clicked(row, col);
}
void MainWindow::on_show_trash_toggled(bool checked) {
    m_farm->on_show_trash_toggled(checked);
}
void MainWindow::filter_drops_display() {
    m_farm->filter_drops_display();
}
void MainWindow::refresh_farm_tab() {
    m_farm->refresh();
}
void MainWindow::refresh_cards() {
    m_cards->show_totals(*this, show_trash_drops);
}

void MainWindow::refresh_share_tab() {
    m_share->refresh();
}
void MainWindow::recalculate_share_pool() {
    m_share->recalculate_share_pool();
}
void MainWindow::on_share_item_price_changed(int row, int column) {
    m_share->on_share_item_price_changed(row, column);
}
void MainWindow::on_share_trash_cell_changed(int row, int column) {
    m_share->on_share_trash_cell_changed(row, column);
}
void MainWindow::fill_market_prices_for_share() {
    m_share->fill_market_prices_for_share();
}
void MainWindow::fill_npc_trash_for_share() {
    m_share->fill_npc_trash_for_share();
}
void MainWindow::copy_share_report_to_clipboard() {
    m_share->copy_share_report_to_clipboard();
}
QString MainWindow::share_report() const {
    return m_share->share_report();
}
ShareOverrides MainWindow::share_overrides() const {
    return {share_item_custom_prices, share_member_trash_coins, share_member_ground_coins};
}
void MainWindow::clear_share_state() {
    m_share->clear_share_state();
}

void MainWindow::save_user_name() {
    m_settings->save_user_name();
}
void MainWindow::save_party_members() {
    m_settings->save_party_members();
}
void MainWindow::clear_party_members() {
    m_settings->clear_party_members();
}
void MainWindow::on_slot_changed(const QString& slot_name) {
    m_settings->on_slot_changed(slot_name);
}
void MainWindow::on_slot_filter_toggled(bool checked) {
    m_settings->on_slot_filter_toggled(checked);
}
void MainWindow::on_sound_toggled(bool checked) {
    m_settings->on_sound_toggled(checked);
}

void MainWindow::schedule_ui_refresh() {
    _pending_ui_refresh = true;
}

void MainWindow::process_pending_ui_refresh() {
    if (!_pending_ui_refresh) return;
    _pending_ui_refresh = false;
    refresh_active_tab();
}

void MainWindow::on_tab_changed(int) {
    refresh_active_tab();
}

void MainWindow::refresh_active_tab() {
    if (!tabs) return;
    const int index = tabs->currentIndex();
    if (index == 0) {
        refresh_farm_tab();
        return;
    }
    // The cards stay current on every page, not only on the farm page.
    refresh_cards();
    if (index == 1) refresh_share_tab();
}

bool MainWindow::save_settings() {
    QString error;
    if (config::save_config(cfg, &error)) return true;
    print_line(u"save_config hatası: "_s + error);
    uikit::warning(this, u"Ayarlar Kaydedilemedi"_s, box_text(error));
    return false;
}

LiveState MainWindow::live_state() const {
    LiveState s;
    s.session_id = session_id;
    s.is_active = is_active;
    s.start_time = start_time;
    s.last_timer_str = _last_timer_str;
    s.my_name = my_name;
    s.party_members = party_members;
    s.total_coins = total_coins;
    s.my_drops_count = my_drops_count;
    s.party_drops_count = party_drops_count;
    s.my_drops_value = my_drops_value;
    s.party_drops_value = party_drops_value;
    s.trash_my_count = trash_my_count;
    s.trash_party_count = trash_party_count;
    s.trash_my_value = trash_my_value;
    s.trash_party_value = trash_party_value;
    s.last_drop_text = last_drop_text;
    s.share_item_custom_prices = share_item_custom_prices;
    s.share_member_trash_coins = share_member_trash_coins;
    s.share_member_ground_coins = share_member_ground_coins;
    s.share_members_count = _share_members_count;
    s.item_prices = core::map(cfg, u"item_prices"_s);
    return s;
}

void MainWindow::publish_live_state() {
    m_live.publish(live_state());
}

QVariant MainWindow::get_live_data_payload() const {
    return build_live_payload(m_live.snapshot(), db.get(), core::epoch_seconds());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The frame is known once the window is on the screen: the whole of it fits there.
    if (!m_fitted_on_show) {
        m_fitted_on_show = true;
        fit_window_to_screen(this, kDocumentedSize);
    }
}

bool MainWindow::event(QEvent* e) {
    const QEvent::Type type = e->type();
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Expose)
        return QMainWindow::event(e);
    const bool handled = QMainWindow::event(e);
    // A window manager adds its frame after the window is shown: the first time it is known the
    // window is fitted again, so that its frame too lies inside the screen's free area.
    if (!m_fitted_with_frame && isVisible() && frameGeometry().size() != size()) {
        m_fitted_with_frame = true;
        QTimer::singleShot(0, this, [this] { fit_window_to_screen(this, kDocumentedSize); });
    }
    return handled;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const auto best_effort = [](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            print_line(u"closeEvent hatası: "_s + QString::fromUtf8(e.what()));
        } catch (...) {
        }
    };
    if (is_active) best_effort([this] { stop_session(); });
    best_effort([this] { ui_throttle_timer->stop(); });
    best_effort([this] { timer->stop(); });
    best_effort([this] {
        if (web_share_dialog) web_share_dialog->close();
    });
    best_effort([this] {
        if (mini_window) mini_window->close();
    });
    if (is_web_broadcasting) best_effort([this] { stop_farcast(); });
    best_effort([this] {
        if (_on_closed_cb) _on_closed_cb();
    });
    event->accept();
}

void MainWindow::sync_slot_filter() {
    QStringList allowed;
    bool any_item = false;
    for (const auto& [item, counted] : map_entries(slots.value(selected_slot))) {
        any_item = true;
        if (counted.toBool()) allowed.append(item);
    }
    // A spot without items gives no list at all; the scanner then counts every item.
    scanner->set_slot_filter(slot_filter_enabled, any_item ? allowed : QStringList());
}

void MainWindow::open_areapick() {
    std::optional<QVariantMap> current;
    const QVariant stored = cfg.value(u"roi"_s);
    if (is_map(stored)) current = stored.toMap();
    try {
        auto picker = std::make_unique<areapick::Areapick>(current);
        connect(picker.get(), &areapick::Areapick::roi_selected, this,
                [this](const QVariantMap& region) { on_roi_selected(region); });
        selector = std::move(picker);
        selector->show();
    } catch (const std::exception& e) {
        uikit::warning(this, u"Alan Seçilemedi"_s, box_text(QString::fromUtf8(e.what())));
    }
}

void MainWindow::on_roi_selected(const QVariantMap& region) {
    roi = region;
    cfg.insert(u"roi"_s, region);
    if (!save_settings()) return;
    if (worker) worker->update_roi(region);
    keep_mini_bar_off_region();
    uikit::information(this, u"Alan Seçildi"_s,
                       u"Chat tarama alanı başarıyla kaydedildi:\n"_s + region_text(region));
}

// ---- mini bar

void MainWindow::keep_mini_bar_off_region() {
    if (!mini_window || !mini_window->isVisible() || !roi) return;
    const std::optional<QRect> region = logical_region(*roi);
    if (!region) return;
    const QScreen* screen = QGuiApplication::screenAt(region->center());
    if (!screen) screen = mini_window->screen();
    if (!screen) return;
    const QRect frame = mini_window->frameGeometry();
    const QPoint to = place_clear_of(frame, *region, screen->availableGeometry());
    if (to != frame.topLeft()) mini_window->move(to);
}

void MainWindow::toggle_mini_bar() {
    if (!mini_window) mini_window = new MiniWidget(this);
    if (mini_window->isVisible()) {
        mini_window->hide();
        cfg.insert(u"mini_window_visible"_s, false);
    } else {
        mini_window->show();
        cfg.insert(u"mini_window_visible"_s, true);
        update_mini_data();
        // The bar never opens over the chat it reads.
        mini_window->adjustSize();
        keep_mini_bar_off_region();
    }
    save_settings();
}

void MainWindow::update_mini_data() {
    if (!mini_window || !mini_window->isVisible()) return;
    mini_window->lbl_coins->setText(u"💰 "_s + coins_text(total_coins));
    mini_window->lbl_my->setText(u"🟢 Ben: "_s + QString::number(my_drops_count));
    mini_window->lbl_party->setText(u"🟠 Parti: "_s + QString::number(party_drops_count));
    mini_window->lbl_last_drop->setText(u"📦 "_s + shorten(last_drop_text));
    mini_window->update_pinned_drops();
}

// ---- live page and web share

void MainWindow::open_web_share_dialog() {
    if (!web_share_dialog) web_share_dialog = new WebShareDialog(this);
    web_share_dialog->show();
    web_share_dialog->raise();
    web_share_dialog->activateWindow();
}

MainWindow::FarcastStart MainWindow::start_farcast() {
    if (!farcast) {
        auto provider = [this] { return get_live_data_payload(); };
        farcast = m_seams.make_live_server
                      ? m_seams.make_live_server(provider)
                      : std::make_unique<::farcast::LiveFarcast>(provider, u"127.0.0.1"_s, 8780);
    }
    const int port = farcast->start();
    is_web_broadcasting = true;
    return {port, farcast->access_token(), farcast->get_local_url()};
}

void MainWindow::start_cloudflare_tunnel(int port, const QString& access_token,
                                         std::function<void(const QString&)> on_url,
                                         std::function<void(const QString&)> on_err,
                                         std::function<void(const QString&)> on_status) {
    if (tunnel_manager) {
        tunnel_manager->stop();
        tunnel_manager.reset();
    }
    tunnel_manager = m_seams.make_tunnel ? m_seams.make_tunnel(port, access_token)
                                         : make_cloudflare_tunnel(port, access_token);
    tunnel_manager->start(std::move(on_url), std::move(on_err), std::move(on_status));
}

void MainWindow::stop_farcast() {
    is_web_broadcasting = false;
    if (tunnel_manager) {
        tunnel_manager->stop();
        tunnel_manager.reset();
    }
    if (farcast) {
        farcast->stop();
        farcast.reset();
    }
}

bool MainWindow::open_link(const QUrl& url) {
    if (!is_browser_link(url.toString())) return false;
    return m_seams.open_url ? m_seams.open_url(url) : QDesktopServices::openUrl(url);
}

} // namespace harvestdesk
