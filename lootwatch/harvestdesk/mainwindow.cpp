// Construction of the farm window, its frame, the refresh throttle and the close.
#include "harvestdesk/mainwindow.h"

#include "areapick/areapick.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/records.h"
#include "database/database.h"
#include "farcast/farcast.h"
#include "harvestdesk/cellmodel.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/ui_util.h"
#include "harvestdesk/webshare.h"
#include "harvestdesk/worker.h"
#include "widgets/messages.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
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

const QString kWebShareButtonSheet =
    u"QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6366f1, stop:1 #8b5cf6); "
    u"color: #ffffff; font-weight: bold; border: 1px solid #a855f7; border-radius: 6px; padding: 6px 14px; }"
    u"QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #4f46e5, stop:1 "
    u"#7c3aed); "
    u"border-color: #c084fc; }"_s;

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
    auto* frame = new QFrame();
    frame->setObjectName(u"card"_s);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(10, 8, 10, 8);
    l->setSpacing(3);
    QLabel* lbl_t = plain_label(title);
    lbl_t->setObjectName(u"card_title"_s);
    l->addWidget(lbl_t);
    QLabel* lbl_v = plain_label(val);
    lbl_v->setObjectName(u"card_value"_s);
    lbl_v->setStyleSheet(u"color: "_s + col + u";"_s);
    l->addWidget(lbl_v);
    QLabel* lbl_s = plain_label(sub);
    lbl_s->setObjectName(u"card_sub"_s);
    l->addWidget(lbl_s);
    return {frame, lbl_v, lbl_s};
}

void MainWindow::init_ui() {
    auto* main_widget = new QWidget(this);
    setCentralWidget(main_widget);
    auto* main_layout = new QVBoxLayout(main_widget);
    main_layout->setContentsMargins(14, 12, 14, 12);
    main_layout->setSpacing(10);

    auto* top_bar = new QHBoxLayout();
    top_bar->setSpacing(10);
    lbl_status = plain_label(u"● BEKLEMEDE"_s);
    lbl_status->setStyleSheet(u"color: #94a3b8; font-weight: bold; font-size: 13px;"_s);
    top_bar->addWidget(lbl_status);
    lbl_timer = plain_label(u"00:00:00"_s);
    lbl_timer->setObjectName(u"timer_label"_s);
    top_bar->addWidget(lbl_timer);
    // The names give way when the bar is short of room, the spot's first; the status, the timer and
    // the buttons never do.
    lbl_char_badge = new ElidedLabel(u"👤 "_s + my_name, 4);
    lbl_char_badge->setStyleSheet(
        u"background: #1e293b; color: #38bdf8; border: 1px solid #0284c7; padding: 4px 10px; "
        u"border-radius: 5px; font-weight: bold;"_s);
    top_bar->addWidget(lbl_char_badge);
    lbl_slot_badge = new ElidedLabel(u"🎯 "_s + selected_slot);
    lbl_slot_badge->setStyleSheet(
        u"background: #1e293b; color: #c084fc; border: 1px solid #7c3aed; padding: 4px 10px; "
        u"border-radius: 5px; font-weight: bold;"_s);
    top_bar->addWidget(lbl_slot_badge);
    top_bar->addStretch();

    const auto button = [&](QPushButton*& member, const QString& text, const QString& name, auto slot) {
        member = new QPushButton(text);
        if (!name.isEmpty()) member->setObjectName(name);
        connect(member, &QPushButton::clicked, this, [this, slot] { (this->*slot)(); });
        top_bar->addWidget(member);
    };
    button(btn_start, u"▶ Başlat"_s, u"btn_start"_s, &MainWindow::start_session);
    button(btn_stop, u"⏹ Durdur"_s, u"btn_stop"_s, &MainWindow::stop_session);
    btn_stop->setEnabled(false);
    button(btn_reset, u"🔄 Sıfırla"_s, QString(), &MainWindow::reset_session);
    button(btn_roi, u"🎯 Alan Seç (ROI)"_s, QString(), &MainWindow::open_areapick);
    button(btn_mini, u"📌 Mini Bar"_s, QString(), &MainWindow::toggle_mini_bar);
    btn_web_share = new QPushButton(u"🌐 Canlı Web Yayını"_s);
    btn_web_share->setStyleSheet(kWebShareButtonSheet);
    connect(btn_web_share, &QPushButton::clicked, this, [this] { open_web_share_dialog(); });
    top_bar->addWidget(btn_web_share);
    main_layout->addLayout(top_bar);

    auto* cards_layout = new QHBoxLayout();
    cards_layout->setSpacing(10);
    auto [card1, v1, s1] =
        create_card(u"⏱️ FARM SÜRESİ"_s, u"00:00:00"_s, u"Slot Takip Süresi"_s, u"#38bdf8"_s);
    lbl_card_timer = v1;
    lbl_sub_timer = s1;
    auto [card2, v2, s2] =
        create_card(u"💰 KASAMDAKİ COIN"_s, u"0 Coins"_s, u"Benim Topladığım"_s, u"#10b981"_s);
    lbl_card_coin = v2;
    lbl_sub_coin = s2;
    auto [card3, v3, s3] = create_card(u"📦 TOPLAM DROP"_s, u"0 Adet"_s, u"Ben: 0 • Parti: 0"_s, u"#fbbf24"_s);
    lbl_card_drops = v3;
    lbl_sub_drops = s3;
    auto [card4, v4, s4] =
        create_card(u"💎 TAHMİNİ DEĞER"_s, u"0 Coins"_s, u"Pazar / Katalog Fiyatı"_s, u"#ec4899"_s);
    lbl_card_val = v4;
    lbl_sub_val = s4;
    for (QFrame* card : {card1, card2, card3, card4})
        cards_layout->addWidget(card);
    main_layout->addLayout(cards_layout);

    tabs = new QTabWidget();
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { on_tab_changed(index); });

    // Each page scrolls where the window is smaller than its layout needs (a laptop's screen).
    tab_farm = new QWidget();
    init_tab_farm();
    tabs->addTab(scrolling_page(tab_farm), literal_title(u"🎮 Canlı Farm & Parti Paneli"_s));
    tab_share = new QWidget();
    init_tab_share();
    tabs->addTab(scrolling_page(tab_share), literal_title(u"⚖️ Parti Paylaşım & Hesaplaşma"_s));
    tab_settings = new QWidget();
    init_tab_settings();
    tabs->addTab(scrolling_page(tab_settings), literal_title(u"⚙️ Ayarlar & Slot Yönetimi"_s));
    main_layout->addWidget(tabs, 1);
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
    if (lbl_card_coin) refresh_cards();
    if (index == 1) refresh_share_tab();
}

bool MainWindow::save_settings() {
    QString error;
    if (config::save_config(cfg, &error)) return true;
    print_line(u"save_config hatası: "_s + error);
    widgets::warning(this, u"Ayarlar Kaydedilemedi"_s, box_text(error));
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

} // namespace harvestdesk
