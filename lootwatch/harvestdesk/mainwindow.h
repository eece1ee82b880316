#pragma once
// The farm window: it reads the game's chat through a scan worker, books coin pick-ups and drops
// into the farm store, shows the drops and the party's share, splits the loot, and feeds the mini
// bar and the live page. Everything here runs on the GUI thread except get_live_data_payload,
// which the live server calls on its request threads.
//
// The window holds the session's state and frames its parts, each a widget that owns its widgets
// and slots: the top bar and the cards (bars.h), the farm, share and settings tabs (farm_tab.h,
// share_tab.h, settings_tab.h). Their widgets and operations stay reachable here by the names the
// window gives them.
#include "chatreader/scanner.h"
#include "core/json.h"
#include "harvestdesk/payload.h"
#include "harvestdesk/share.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QApplication;
class QCoreApplication;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QComboBox;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QTimer;
class QUrl;

namespace areapick {
class Areapick;
}
namespace database {
class DatabaseManager;
}
namespace farcast {
class LiveFarcast;
}

namespace uikit {
class CellsModel;
}

namespace harvestdesk {

class CardsRow;
class FarmTab;
class MiniWidget;
class SettingsTab;
class ShareTab;
class TopBar;
class TunnelControl;
class WebShareDialog;
class WorkerThread;

// What a test replaces.
struct Seams {
    // The chat scanner's engine, grabber and clock; empty: the real ones.
    std::function<chatreader::ScannerSeams()> scanner_seams;
    // The farm store on the setting "database_path"; empty: database::DatabaseManager.
    std::function<std::unique_ptr<database::DatabaseManager>(const QString& path)> make_database;
    // The public tunnel of a broadcast; empty: the quick-tunnel client manager.
    std::function<std::unique_ptr<TunnelControl>(int port, const QString& token)> make_tunnel;
    // The live server over a payload provider; empty: LiveFarcast on 127.0.0.1 from port 8780.
    std::function<std::unique_ptr<::farcast::LiveFarcast>(std::function<QVariant()> provider)>
        make_live_server;
    // Opens a link in the browser; empty: QDesktopServices.
    std::function<bool(const QUrl& url)> open_url;
    // The watch of the program's own windows that the scan leaves out; empty: the real one.
    std::function<std::shared_ptr<chatreader::OwnWindows>()> own_windows;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `data_dir` empty: the settings module keeps its own folder. `on_closed_cb` runs last when
    // the window closes.
    explicit MainWindow(const QString& data_dir = QString(), std::function<void()> on_closed_cb = {},
                        Seams seams = {});
    ~MainWindow() override;

    // ---- the parts
    TopBar* top_bar() const { return m_top_bar; }
    CardsRow* cards_row() const { return m_cards; }
    FarmTab* farm_part() const { return m_farm; }
    ShareTab* share_part() const { return m_share; }
    SettingsTab* settings_part() const { return m_settings; }

    // ---- frame (window frame and refresh throttle)
    void init_styles();
    void init_ui();
    std::tuple<QFrame*, QLabel*, QLabel*> create_card(const QString& title, const QString& val,
                                                      const QString& sub,
                                                      const QString& col = QStringLiteral("#ffffff"));
    void schedule_ui_refresh();
    void process_pending_ui_refresh();
    void on_tab_changed(int index);
    void refresh_active_tab();

    // ---- farm tab (FarmTab)
    void init_tab_farm();
    void set_member_filter(const QString& mode);
    void switch_party_view(int idx);
    void on_party_member_clicked(int row, int col);
    void on_show_trash_toggled(bool checked);
    void filter_drops_display();
    void refresh_farm_tab();
    // The four cards above the tabs; every refresh writes them, whichever page is shown.
    void refresh_cards();

    // ---- share tab (ShareTab)
    void init_tab_share();
    void refresh_share_tab();
    void recalculate_share_pool();
    void on_share_item_price_changed(int row, int column);
    void on_share_trash_cell_changed(int row, int column);
    void fill_market_prices_for_share();
    void fill_npc_trash_for_share();
    void copy_share_report_to_clipboard();
    QString share_report() const;
    // The amounts typed in the share tab (or set by its fills) that replace the store's.
    ShareOverrides share_overrides() const;
    // Forgets what the share tab was given and shown: typed amounts, refusals and the store's rows.
    void clear_share_state();

    // ---- events and session control
    void handle_event(const chatreader::ChatEvent& ev);
    void start_session();
    void stop_session();
    void reset_session();
    void update_timer_tick();
    void _on_worker_error(const QString& err_msg);
    // Why the running scan reads nothing at the moment; an empty text once it reads again.
    void _on_worker_notice(const QString& text);

    // ---- settings tab (SettingsTab)
    void init_tab_settings();
    // The scanner counts the items the spot counts, when the spot filter is on.
    void sync_slot_filter();
    void save_user_name();
    void save_party_members();
    void clear_party_members();
    void on_slot_changed(const QString& slot_name);
    void on_slot_filter_toggled(bool checked);
    void on_sound_toggled(bool checked);
    void open_areapick();
    void on_roi_selected(const QVariantMap& roi);

    // ---- mini bar
    void toggle_mini_bar();
    void update_mini_data();
    // Moves a shown mini bar off the chat region, so that it never covers the chat it reads.
    void keep_mini_bar_off_region();

    // ---- live page and web share
    QVariant get_live_data_payload() const;
    void open_web_share_dialog();
    struct FarcastStart {
        int port = 0;
        QString access_token;
        QString local_url;
    };
    FarcastStart start_farcast();
    void start_cloudflare_tunnel(int port, const QString& access_token,
                                 std::function<void(const QString&)> on_url,
                                 std::function<void(const QString&)> on_err = {},
                                 std::function<void(const QString&)> on_status = {});
    void stop_farcast();
    // Hands an http or https link to the browser; any other link is refused.
    bool open_link(const QUrl& url);

    // Saves `cfg` whole; a failure is shown in a warning box and answered false.
    bool save_settings();
    // Publishes the members the live payload reads; called after every change of them.
    void publish_live_state();
    LiveState live_state() const;
    // The virtual desktop in physical pixels, as the capture sees it.
    QRect desktop_rect() const;
    // The scan interval the next start uses: "scan_interval" (0.75 when false) within 0.35 to
    // 0.85. Throws std::invalid_argument for a value that is not a number.
    double scan_interval() const;
    // Workers stopped but still finishing a pass; released as each one ends.
    int lingering_workers() const { return int(m_lingering.size()); }
    // The worker of the running session, or a finishing one that a new start waits for.
    bool launch_pending() const { return m_launch_pending; }

    // ---- state (construction order)
    std::function<void()> _on_closed_cb;
    QVariantMap cfg;
    std::unique_ptr<database::DatabaseManager> db;
    std::optional<qint64> session_id;
    bool is_active = false;
    QString my_name;
    QStringList ref_party_members;
    QStringList party_members;
    core::OrderedMap slots; // spot -> (item -> counted)
    QString selected_slot;
    bool slot_filter_enabled = true;
    QStringList mini_pinned_items;
    std::optional<double> start_time;
    QString _last_timer_str = QStringLiteral("00:00:00");
    qint64 _share_members_count = 1;
    qint64 total_coins = 0;
    qint64 my_drops_count = 0;
    qint64 party_drops_count = 0;
    qint64 my_drops_value = 0;
    qint64 party_drops_value = 0;
    qint64 trash_my_count = 0;
    qint64 trash_party_count = 0;
    qint64 trash_my_value = 0;
    qint64 trash_party_value = 0;
    QString last_drop_text;
    QString active_member_filter = QStringLiteral("ALL");
    bool show_trash_drops = false;
    QMap<QString, qint64> share_item_custom_prices;
    QMap<QString, qint64> share_member_trash_coins;
    QMap<QString, qint64> share_member_ground_coins;
    std::optional<QVariantMap> roi;
    std::shared_ptr<chatreader::ChatScanner> scanner;
    std::shared_ptr<chatreader::OwnWindows> own_windows; // what every capture leaves out
    WorkerThread* worker = nullptr;
    bool _pending_ui_refresh = false;
    QTimer* ui_throttle_timer = nullptr;
    QTimer* timer = nullptr;
    MiniWidget* mini_window = nullptr;
    bool is_web_broadcasting = false;
    std::unique_ptr<::farcast::LiveFarcast> farcast;
    std::unique_ptr<TunnelControl> tunnel_manager;
    WebShareDialog* web_share_dialog = nullptr;
    std::unique_ptr<areapick::Areapick> selector;
    int worker_stop_wait_ms = 3000;

    // ---- frame widgets (TopBar, CardsRow)
    QLabel* lbl_status = nullptr;
    QLabel* lbl_timer = nullptr;
    QLabel* lbl_char_badge = nullptr;
    QLabel* lbl_slot_badge = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_reset = nullptr;
    QPushButton* btn_roi = nullptr;
    QPushButton* btn_mini = nullptr;
    QPushButton* btn_web_share = nullptr;
    QLabel* lbl_card_timer = nullptr;
    QLabel* lbl_sub_timer = nullptr;
    QLabel* lbl_card_coin = nullptr;
    QLabel* lbl_sub_coin = nullptr;
    QLabel* lbl_card_drops = nullptr;
    QLabel* lbl_sub_drops = nullptr;
    QLabel* lbl_card_val = nullptr;
    QLabel* lbl_sub_val = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* tab_farm = nullptr;
    QWidget* tab_share = nullptr;
    QWidget* tab_settings = nullptr;

    // ---- farm tab widgets (FarmTab)
    QPushButton* btn_f_all = nullptr;
    QPushButton* btn_f_me = nullptr;
    QPushButton* btn_f_party = nullptr;
    QCheckBox* chk_show_trash = nullptr;
    QLineEdit* txt_search_drops = nullptr;
    QLabel* badge_active_filter = nullptr;
    QTableView* table_drops = nullptr;
    QPushButton* btn_view_summary = nullptr;
    QPushButton* btn_view_columns = nullptr;
    QStackedWidget* stack_party_views = nullptr;
    QTableView* table_party_summary = nullptr;
    QTableView* table_party_columns = nullptr;
    uikit::CellsModel* drops_model = nullptr;
    uikit::CellsModel* party_summary_model = nullptr;
    uikit::CellsModel* party_columns_model = nullptr;

    // ---- share tab widgets (ShareTab)
    QLabel* lbl_share_total_pool = nullptr;
    QSpinBox* spin_share_members = nullptr;
    QLabel* lbl_share_per_person = nullptr;
    QTableView* table_share_items = nullptr;
    QTableView* table_share_trash = nullptr;
    QTableView* table_share_settlement = nullptr;
    uikit::CellsModel* share_items_model = nullptr;
    uikit::CellsModel* share_trash_model = nullptr;
    uikit::CellsModel* share_settlement_model = nullptr;

    // ---- settings tab widgets (SettingsTab)
    QLineEdit* txt_my_name = nullptr;
    QLineEdit* txt_party_members = nullptr;
    QComboBox* combo_slot = nullptr;
    QCheckBox* chk_slot_filter = nullptr;
    QCheckBox* chk_sound = nullptr;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void launch_worker();
    void release_worker();
    void on_lingering_finished(WorkerThread* finished);
    void book_event(const chatreader::ChatEvent& ev);
    void zero_counters();
    void show_stopped_state();

    Seams m_seams;
    LiveBoard m_live;
    TopBar* m_top_bar = nullptr;
    CardsRow* m_cards = nullptr;
    FarmTab* m_farm = nullptr;
    ShareTab* m_share = nullptr;
    SettingsTab* m_settings = nullptr;
    QList<WorkerThread*> m_lingering;
    quint64 m_worker_generation = 0;
    double m_scan_interval = 0.75; // of the latest start, for a worker that waits to launch
    bool m_launch_pending = false;
    bool m_closing_done = false;
    bool m_fitted_on_show = false;
    bool m_fitted_with_frame = false;
};


// The standalone program: Fusion style, "Segoe UI" 9 points, Qt's Turkish texts, one farm window
// without a data folder; returns the event loop's exit code. With `install_hook` (the launcher's
// --farm) the exception hook is installed and `data_dir` is handed to the window; `prepare` runs
// on the new application object before the window is made.
int run_farm_window(int argc, char** argv, const QString& data_dir = QString(), bool install_hook = false,
                    const std::function<void(QApplication&)>& prepare = {});

} // namespace harvestdesk
