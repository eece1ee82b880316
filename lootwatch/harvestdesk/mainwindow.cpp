// The farm window: its construction and frame, its parts and their connections, the refresh
// throttle, the mini bar, the live page and the close. Session control is in session_control.cpp,
// the settings tab's handlers in settings_handlers.cpp.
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

#include <algorithm>
#include <exception>
#include <mutex>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// Selectors with # match object names, so a widget gets its look only while its objectName stays
// in step with this sheet. The disabled rule names the start and stop buttons again because an id
// selector outranks plain QPushButton:disabled; without them a disabled start button would stay
// green.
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

// The preferred size for each fitting: in the constructor, on the first show and once the frame is
// known.
const QSize kDocumentedSize(1120, 740);

// The farm spots of the settings, else the default ones.
core::OrderedMap read_slots(const QVariantMap& cfg) {
    // A stored map wins even when it is empty, which leaves no spots at all. The defaults serve
    // only when the key is absent or its value is not a map.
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
    // Font substitutions belong to the whole process, so a second window must not add them again.
    // Only installed families are inserted, in the order of preference in which they are listed.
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

// The order of the steps matters: the settings feed the session, the session feeds the chat
// scanner, and the tabs are built from all of them. Each seam that is set replaces a real part
// (store, scanner, own windows), and an empty one selects the built-in part.
MainWindow::MainWindow(const QString& data_dir, std::function<void()> on_closed_cb, Seams seams)
    : QMainWindow(nullptr), m_on_closed_cb(std::move(on_closed_cb)), m_seams(std::move(seams)) {
    substitute_fonts();
    // Must come before load_config(), which would otherwise read the settings before the requested
    // folder is set. An empty data_dir leaves the configured folder alone.
    if (!data_dir.isEmpty()) config::set_data_dir(data_dir);
    setWindowTitle(u"⚔️ Knight Online Gleanview (OBS Chat Overlay)"_s);
    setMinimumSize(680, 440);
    fit_window_to_screen(this, kDocumentedSize);

    m_cfg = config::load_config();
    const QString db_path =
        core::text(m_cfg, u"database_path"_s, QString::fromLatin1(database::DEFAULT_DB_NAME));
    std::unique_ptr<database::DatabaseManager> db =
        m_seams.make_database ? m_seams.make_database(db_path)
                              : std::make_unique<database::DatabaseManager>(db_path);

    const QString user_name = core::text(m_cfg, u"user_name"_s);
    const QString character_name = core::text(m_cfg, u"character_name"_s);
    // The first name that is not empty wins: user_name, then character_name, then "Ben". The
    // session and the scanner get the same result, so both mean the same player.
    const QString my_name = !user_name.isEmpty()        ? user_name
                            : !character_name.isEmpty() ? character_name
                                                        : u"Ben"_s;
    m_session = std::make_shared<FarmSession>(std::move(db), my_name, core::map(m_cfg, u"item_prices"_s));

    m_ref_party_members = text_list(m_cfg.value(u"party_members"_s));
    m_slots = read_slots(m_cfg);
    m_selected_slot = core::text(m_cfg, u"selected_slot"_s, u"Stone Golem"_s);
    m_slot_filter_enabled = core::boolean(m_cfg, u"slot_filter_enabled"_s, true);
    // Asking whether the key exists keeps a list the user emptied apart from one that was never
    // stored; only the latter gets the two default items.
    m_mini_pinned_items = m_cfg.contains(u"mini_pinned_items"_s)
                              ? text_list(m_cfg.value(u"mini_pinned_items"_s))
                              : QStringList{u"Blessed Upgrade Scroll"_s, u"Monster Stone"_s};

    const QVariant stored_roi = m_cfg.value(u"roi"_s);
    // Without a usable stored region m_roi stays unset, and the mini bar's placement then works
    // with an empty rectangle.
    if (is_map(stored_roi) && !core::is_false(stored_roi.toMap())) m_roi = stored_roi.toMap();

    chatreader::ScannerOptions options;
    options.user_name = my_name;
    options.party_members = m_session->party_members();
    options.ref_party_members = m_ref_party_members;
    options.slot_filter_enabled = m_slot_filter_enabled;
    m_scanner = std::make_shared<chatreader::ChatScanner>(
        options, m_seams.scanner_seams ? m_seams.scanner_seams() : chatreader::ScannerSeams{});
    // The reader decides who is in the party: it learns a member's name or refuses it as a misreading.
    m_session->set_member_check(
        [scanner = m_scanner](const QString& name) { return scanner->takes_into_party(name); });

    sync_slot_filter();
    m_own_windows = m_seams.own_windows ? m_seams.own_windows() : std::make_shared<chatreader::OwnWindows>();

    init_styles();
    init_ui();

    // However many refreshes are requested, the active page is redrawn for them at most once per
    // 300 ms tick. The timer runs from here until the window closes.
    m_pending_ui_refresh = false;
    m_ui_throttle_timer = new QTimer(this);
    m_ui_throttle_timer->setInterval(300);
    connect(m_ui_throttle_timer, &QTimer::timeout, this, [this] { process_pending_ui_refresh(); });
    m_ui_throttle_timer->start();

    // Only set up here, not started, unlike the throttle timer above.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, [this] { update_timer_tick(); });

    // Comes last because showing the bar reads the session's counters and the window's parts. No
    // bar exists yet, so the toggle can only show it.
    if (core::boolean(m_cfg, u"mini_window_visible"_s, false)) toggle_mini_bar();
}

// Ends whatever may still call into the window or its session before the members go away. The live
// page is stopped first, then the threads are waited for, so destruction can block until they have
// finished.
MainWindow::~MainWindow() {
    try {
        // An exception leaving a destructor would end the program, so a failed stop is swallowed
        // and the threads below are still joined.
        stop_farcast();
    } catch (...) {
    }
    if (m_worker) {
        m_worker->stop();
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
    // These threads are cut off from the window first, so nothing they emit while finishing
    // reaches a window that is being torn down. A QThread must not be deleted while it runs, hence
    // the wait.
    for (WorkerThread* w : std::as_const(m_lingering)) {
        w->disconnect(this);
        w->wait();
        delete w;
    }
    m_lingering.clear();
    // Deleted while this window's members still exist, because the bar was built with a pointer to
    // the window.
    delete m_mini_window;
    m_mini_window = nullptr;
}

void MainWindow::init_styles() {
    setStyleSheet(kWindowSheet);
}

std::tuple<QFrame*, QLabel*, QLabel*> MainWindow::create_card(const QString& title, const QString& val,
                                                              const QString& sub, const QString& col) {
    return make_card(title, val, sub, col);
}

// Builds the parts from top to bottom and connects them at the end, when every pointer that
// connect_parts() uses is set. The parts are created without a parent; the layout and the tab
// widget take ownership as they are added.
void MainWindow::init_ui() {
    auto* main_widget = new QWidget(this);
    setCentralWidget(main_widget);
    auto* main_layout = new QVBoxLayout(main_widget);
    main_layout->setContentsMargins(14, 12, 14, 12);
    main_layout->setSpacing(10);

    m_top_bar = new TopBar(m_session->my_name(), m_selected_slot);
    main_layout->addWidget(m_top_bar);
    m_cards = new CardsRow();
    main_layout->addWidget(m_cards);

    m_tabs = new QTabWidget();
    m_tabs->setObjectName(u"tabs"_s);
    // Adding the first page already emits currentChanged with index 0, which refreshes the cards
    // and the farm tab. Both must therefore exist before that addTab call, while the share tab may
    // still be null.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { on_tab_changed(index); });
    // Each page scrolls where the window is smaller than its layout needs (a laptop's screen).
    init_tab_farm();
    m_tabs->addTab(scrolling_page(m_farm), literal_title(u"🎮 Canlı Farm & Parti Paneli"_s));
    init_tab_share();
    m_tabs->addTab(scrolling_page(m_share), literal_title(u"⚖️ Parti Paylaşım & Hesaplaşma"_s));
    init_tab_settings();
    m_tabs->addTab(scrolling_page(m_settings), literal_title(u"⚙️ Ayarlar & Slot Yönetimi"_s));
    main_layout->addWidget(m_tabs, 1);
    connect_parts();
}

void MainWindow::init_tab_farm() {
    m_farm = new FarmTab(*m_session);
    // Built before the tab widget refreshes it for the first time, when it is added.
    connect(m_farm, &FarmTab::refresh_wanted, this, [this] { refresh_farm_tab(); });
}

void MainWindow::init_tab_share() {
    m_share = new ShareTab(*m_session);
}

void MainWindow::init_tab_settings() {
    // The tab gets its starting values in one struct and reports later changes through the signals
    // wired in connect_parts(). The name and party come from the session rather than the settings,
    // so they match what is booked.
    SettingsTab::Start start;
    start.my_name = m_session->my_name();
    start.party_members = m_session->party_members();
    start.slots = m_slots.keys();
    start.selected_slot = m_selected_slot;
    start.slot_filter_enabled = m_slot_filter_enabled;
    start.sound_alerts = core::boolean(m_cfg, u"sound_alerts"_s, true);
    m_settings = new SettingsTab(start);
}

// Each connection has the window as its context object, so it ends with the window. That matters
// for the session, which the live server's provider shares and can keep alive.
void MainWindow::connect_parts() {
    connect(m_top_bar, &TopBar::start_clicked, this, [this] { start_session(); });
    connect(m_top_bar, &TopBar::stop_clicked, this, [this] { stop_session(); });
    connect(m_top_bar, &TopBar::reset_clicked, this, [this] { reset_session(); });
    connect(m_top_bar, &TopBar::region_clicked, this, [this] { open_areapick(); });
    connect(m_top_bar, &TopBar::mini_bar_clicked, this, [this] { toggle_mini_bar(); });
    connect(m_top_bar, &TopBar::web_share_clicked, this, [this] { open_web_share_dialog(); });

    connect(m_settings, &SettingsTab::save_name_clicked, this, [this] { save_user_name(); });
    connect(m_settings, &SettingsTab::save_party_clicked, this, [this] { save_party_members(); });
    connect(m_settings, &SettingsTab::clear_party_clicked, this, [this] { clear_party_members(); });
    connect(m_settings, &SettingsTab::slot_changed, this,
            [this](const QString& name) { on_slot_changed(name); });
    connect(m_settings, &SettingsTab::slot_filter_toggled, this,
            [this](bool checked) { on_slot_filter_toggled(checked); });
    connect(m_settings, &SettingsTab::sound_toggled, this,
            [this](bool checked) { on_sound_toggled(checked); });
    connect(m_settings, &SettingsTab::region_clicked, this, [this] { open_areapick(); });
    connect(m_settings, &SettingsTab::mini_bar_clicked, this, [this] { toggle_mini_bar(); });

    // A member learned from a booked drop joins the split at once.
    connect(m_session.get(), &FarmSession::member_joined, this,
            [this](qsizetype members) { m_share->follow_party(members); });
}

// ---- what the parts do, under the window's names for it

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
// The cards and the drops list are drawn together because both depend on the tab's trash switch;
// refreshing only one could leave totals that disagree with the rows.
void MainWindow::refresh_farm_tab() {
    refresh_cards();
    m_farm->refresh();
}
void MainWindow::refresh_cards() {
    m_cards->show_totals(m_session->counters(), m_farm->show_trash_drops());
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

// Only raises a flag, so it costs next to nothing per event. Fifty drops within one 300 ms tick
// lead to a single redraw.
void MainWindow::schedule_ui_refresh() {
    m_pending_ui_refresh = true;
}

void MainWindow::process_pending_ui_refresh() {
    if (!m_pending_ui_refresh) return;
    // Cleared before the redraw, so a request raised while the page is being drawn survives until
    // the next tick.
    m_pending_ui_refresh = false;
    refresh_active_tab();
}

void MainWindow::on_tab_changed(int) {
    refresh_active_tab();
}

// The indexes follow the order of the addTab calls in init_ui(): 0 farm, 1 share, 2 settings. The
// settings page redraws nothing but the cards, so values being typed there are left alone. A new
// page placed before the others would shift these numbers.
void MainWindow::refresh_active_tab() {
    if (!m_tabs) return;
    const int index = m_tabs->currentIndex();
    if (index == 0) {
        refresh_farm_tab();
        return;
    }
    // The cards stay current on every page, not only on the farm page.
    refresh_cards();
    if (index == 1) refresh_share_tab();
}

// Writes the whole of m_cfg. On failure the user is told and false is returned, but the changed
// values stay in m_cfg, so the next successful save writes them too.
bool MainWindow::save_settings() {
    QString error;
    if (config::save_config(m_cfg, &error)) return true;
    print_line(u"save_config hatası: "_s + error);
    uikit::warning(this, u"Ayarlar Kaydedilemedi"_s, box_text(error));
    return false;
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
    // Every other event goes straight to the base class. For these three the base class runs
    // first, so the geometry read below is already up to date.
    const QEvent::Type type = e->type();
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Expose)
        return QMainWindow::event(e);
    const bool handled = QMainWindow::event(e);
    // A window manager adds its frame after the window is shown: the first time it is known the
    // window is fitted again, so that its frame too lies inside the screen's free area.
    if (!m_fitted_with_frame && isVisible() && frameGeometry().size() != size()) {
        m_fitted_with_frame = true;
        // Put off until this event has been handled, because resizing here would send new move and
        // resize events from inside their own handler. The flag is raised first, so those events
        // do not queue another fitting.
        QTimer::singleShot(0, this, [this] { fit_window_to_screen(this, kDocumentedSize); });
    }
    // A mini bar shown before this window was placed (restored at start-up) moves off it once the
    // window manager has put the window where it stays.
    if (type == QEvent::Expose && isVisible() && !m_mapped_at.isValid()) m_mapped_at.start();
    const bool placed = type == QEvent::Move || type == QEvent::Resize || type == QEvent::Expose;
    // Only for kPlacementMs after the first exposure, while the window manager may still be moving
    // things. Later, dragging or resizing this window no longer pushes the bar around.
    if (placed && m_mini_window && m_mapped_at.isValid() && m_mapped_at.elapsed() <= kPlacementMs)
        QTimer::singleShot(0, this, [this] { keep_mini_bar_off_region(); });
    return handled;
}

// Each step runs in its own guard, so one that throws does not keep the later ones from running,
// and the close is accepted in any case. The session is stopped first, while the dialog, the mini
// bar and the live page still exist; the owner's callback comes last, when the rest has been shut
// down.
void MainWindow::closeEvent(QCloseEvent* event) {
    const auto best_effort = [](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            print_line(u"closeEvent hatası: "_s + QString::fromUtf8(e.what()));
        } catch (...) {
        }
    };
    if (m_session->is_active()) best_effort([this] { stop_session(); });
    best_effort([this] { m_ui_throttle_timer->stop(); });
    best_effort([this] { m_timer->stop(); });
    best_effort([this] {
        if (m_web_share_dialog) m_web_share_dialog->close();
    });
    best_effort([this] {
        if (m_mini_window) m_mini_window->close();
    });
    if (m_is_web_broadcasting) best_effort([this] { stop_farcast(); });
    best_effort([this] {
        if (m_on_closed_cb) m_on_closed_cb();
    });
    event->accept();
}

// ---- mini bar

void MainWindow::keep_mini_bar_off_region() {
    // Also covers the deferred call from event(), by which time the bar may have been hidden.
    if (!m_mini_window || !m_mini_window->isVisible()) return;
    // An unset region, or one that cannot be mapped to the screen, becomes an empty rectangle, and
    // then no fallback screen is looked up from it.
    const QRect region = m_roi ? logical_region(*m_roi).value_or(QRect()) : QRect();
    const QRect frame = m_mini_window->frameGeometry();
    // The bar stays on the screen it stands on; one off every screen goes to the chat's.
    const QScreen* fallback = region.isEmpty() ? nullptr : QGuiApplication::screenAt(region.center());
    const QRect free = free_area_under(frame, fallback ? fallback : m_mini_window->screen());
    if (free.isEmpty()) return;
    // A bar the program placed keeps off this window too, at least off its header and controls;
    // one the user dragged stays where they left it.
    QRect farm, head;
    // Both rectangles stay null when the user has moved the bar or this window is hidden or
    // minimized; then only the chat region and the screen's free area are left to respect.
    if (!m_mini_window->moved_by_user() && isVisible() && !isMinimized()) {
        farm = frameGeometry();
        const QRect top(m_top_bar->mapToGlobal(QPoint(0, 0)), m_top_bar->size());
        // The strip runs across the whole frame, from its top edge to the bottom of the top bar.
        // With the frame at y 100, a 30 pixel title bar, the 12 pixel margin and a top bar 50
        // high, it covers y 100 to 191. The max keeps it from turning inside out if the top bar is
        // reported above the frame.
        head = QRect(farm.topLeft(), QPoint(farm.right(), std::max(farm.top(), top.bottom())));
    }
    const QPoint to = place_mini_bar(frame, region, farm, head, free);
    if (to != frame.topLeft()) m_mini_window->move(to);
}

// The bar is built on first use and only hidden afterwards, so it is the same widget each time.
// The new state is saved at once, and the constructor reads it at the next start.
void MainWindow::toggle_mini_bar() {
    if (!m_mini_window) m_mini_window = new MiniWidget(this);
    if (m_mini_window->isVisible()) {
        m_mini_window->hide();
        m_cfg.insert(u"mini_window_visible"_s, false);
    } else {
        // Shown before it is filled, because update_mini_data() does nothing for a hidden bar.
        // Filling comes before adjustSize(), and that before the placement, so the position is
        // worked out from the bar's real size.
        m_mini_window->show();
        m_cfg.insert(u"mini_window_visible"_s, true);
        update_mini_data();
        // The bar never opens over the chat it reads.
        m_mini_window->adjustSize();
        keep_mini_bar_off_region();
    }
    save_settings();
}

void MainWindow::update_mini_data() {
    // A hidden bar is not kept up to date; toggle_mini_bar() fills it when it is shown again.
    if (!m_mini_window || !m_mini_window->isVisible()) return;
    const FarmCounters& c = m_session->counters();
    m_mini_window->show_figures(c.total_coins, c.my_drops_count, c.party_drops_count,
                                m_session->last_drop_text());
    m_mini_window->update_pinned_drops();
}

// The new list is in force in memory even when saving fails. False then tells the caller that it
// was not stored, and the bar is not redrawn here.
bool MainWindow::set_mini_pinned_items(const QStringList& items) {
    m_mini_pinned_items = items;
    m_cfg.insert(u"mini_pinned_items"_s, items);
    if (!save_settings()) return false;
    update_mini_data();
    return true;
}

// ---- live page and web share

void MainWindow::open_web_share_dialog() {
    // One dialog serves every call. When it is already open, show() changes nothing, and the next
    // two calls bring it to the front and give it the focus.
    if (!m_web_share_dialog) m_web_share_dialog = new WebShareDialog(this);
    m_web_share_dialog->show();
    m_web_share_dialog->raise();
    m_web_share_dialog->activateWindow();
}

// Creates the server on the first call and reuses it until stop_farcast() drops it. The built-in
// server is given the loopback address, so it is reached from this machine only; a tunnel is what
// carries the page further.
MainWindow::FarcastStart MainWindow::start_farcast() {
    if (!m_farcast) {
        // The server asks the session, never the window; it keeps the session for as long as it
        // may ask.
        ::farcast::DataProvider provider = [session = std::shared_ptr<const FarmSession>(m_session)] {
            return session->get_live_data_payload();
        };
        m_farcast = m_seams.make_live_server
                        ? m_seams.make_live_server(std::move(provider))
                        : std::make_unique<::farcast::LiveFarcast>(std::move(provider), u"127.0.0.1"_s, 8780);
    }
    // Callers get the port that start() reports, not the 8780 asked for above. The broadcasting
    // flag is raised only afterwards, so a start that throws does not mark the page as live.
    const int port = m_farcast->start();
    m_is_web_broadcasting = true;
    return {port, m_farcast->access_token(), m_farcast->get_local_url()};
}

void MainWindow::start_cloudflare_tunnel(int port, const QString& access_token,
                                         std::function<void(const QString&)> on_url,
                                         std::function<void(const QString&)> on_err,
                                         std::function<void(const QString&)> on_status) {
    // One tunnel at a time: the old one is stopped and released before the next is made. The port
    // and token are those returned by start_farcast(), so the server has to be started first.
    if (m_tunnel_manager) {
        m_tunnel_manager->stop();
        m_tunnel_manager.reset();
    }
    m_tunnel_manager = m_seams.make_tunnel ? m_seams.make_tunnel(port, access_token)
                                           : make_cloudflare_tunnel(port, access_token);
    m_tunnel_manager->start(std::move(on_url), std::move(on_err), std::move(on_status));
}

// The tunnel goes before the server it forwards to, so it never points at a port that has stopped
// answering. Released pointers are null, which makes a second call do nothing; the close and the
// destructor may both get here.
void MainWindow::stop_farcast() {
    m_is_web_broadcasting = false;
    if (m_tunnel_manager) {
        m_tunnel_manager->stop();
        m_tunnel_manager.reset();
    }
    if (m_farcast) {
        m_farcast->stop();
        m_farcast.reset();
    }
}

// The desktop opens whatever it is handed, local files and other programs' schemes included, so
// the link is checked first. False means either that it was refused or that opening it failed.
bool MainWindow::open_link(const QUrl& url) {
    if (!is_browser_link(url.toString())) return false;
    return m_seams.open_url ? m_seams.open_url(url) : QDesktopServices::openUrl(url);
}

} // namespace harvestdesk
