#pragma once
// The farm window: it reads the game's chat through a scan worker, hands every event to the farm
// session (farm_session.h), which books it, and shows the drops and the party's share, feeds the
// mini bar and serves the live page. Everything here runs on the GUI thread; the live server reads
// only the session.
//
// The window frames its parts, each a widget that owns its widgets and state and reports through
// signals: the top bar and the cards (bars.h), the farm, share and settings tabs (farm_tab.h,
// share_tab.h, settings_tab.h), the mini bar (mini.h) and the web share dialog (webshare.h). Their
// widgets are found by their object names.
#include "chatreader/scanner.h"
#include "core/json.h"
#include "farcast/farcast.h"
#include "harvestdesk/farm_session.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QApplication;
class QFrame;
class QLabel;
class QTabWidget;
class QTimer;
class QUrl;

namespace areapick {
class Areapick;
}
namespace database {
class DatabaseManager;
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
    std::function<std::unique_ptr<::farcast::LiveFarcast>(::farcast::DataProvider provider)> make_live_server;
    // Opens a link in the browser; empty: QDesktopServices.
    std::function<bool(const QUrl& url)> open_url;
    // The watch of the program's own windows that the scan leaves out; empty: the real one.
    std::function<std::shared_ptr<chatreader::OwnWindows>()> own_windows;
    // How long a stop waits for the scan worker before leaving it to finish by itself.
    int worker_stop_wait_ms = 3000;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `data_dir` empty: the settings module keeps its own folder. `on_closed_cb` runs last when
    // the window closes.
    explicit MainWindow(const QString& data_dir = QString(), std::function<void()> on_closed_cb = {},
                        Seams seams = {});
    ~MainWindow() override;

    // The session the window shows and books into.
    FarmSession& session() const { return *m_session; }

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
    // A booked event waits for the throttle's next tick.
    bool pending_ui_refresh() const { return m_pending_ui_refresh; }
    QTimer* ui_throttle_timer() const { return m_ui_throttle_timer; }
    // The session clock's one-second timer.
    QTimer* timer() const { return m_timer; }

    // ---- farm tab
    void init_tab_farm();
    void set_member_filter(const QString& mode);
    void switch_party_view(int idx);
    void on_party_member_clicked(int row, int col);
    void on_show_trash_toggled(bool checked);
    void filter_drops_display();
    // The cards and the farm tab's tables.
    void refresh_farm_tab();
    // The four cards above the tabs; every refresh writes them, whichever page is shown.
    void refresh_cards();

    // ---- share tab
    void init_tab_share();
    void refresh_share_tab();
    void recalculate_share_pool();
    void on_share_item_price_changed(int row, int column);
    void on_share_trash_cell_changed(int row, int column);
    void fill_market_prices_for_share();
    void fill_npc_trash_for_share();
    void copy_share_report_to_clipboard();
    QString share_report() const;

    // ---- events and session control
    void handle_event(const chatreader::ChatEvent& ev);
    void start_session();
    void stop_session();
    void reset_session();
    void update_timer_tick();
    void _on_worker_error(const QString& err_msg);
    // Why the running scan reads nothing at the moment; an empty text once it reads again.
    void _on_worker_notice(const QString& text);
    // The scan interval the next start uses: "scan_interval" (0.75 when false) within 0.35 to
    // 0.85. Throws std::invalid_argument for a value that is not a number.
    double scan_interval() const;
    // The worker of the running session; none while idle.
    WorkerThread* worker() const { return m_worker; }
    // Workers stopped but still finishing a pass; released as each one ends.
    int lingering_workers() const { return int(m_lingering.size()); }
    // The worker of the running session, or a finishing one that a new start waits for.
    bool launch_pending() const { return m_launch_pending; }
    const std::shared_ptr<chatreader::ChatScanner>& scanner() const { return m_scanner; }
    // What every capture leaves out.
    const std::shared_ptr<chatreader::OwnWindows>& own_windows() const { return m_own_windows; }

    // ---- settings tab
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
    // The region the next start scans; on_roi_selected also saves it.
    const std::optional<QVariantMap>& roi() const { return m_roi; }
    void set_roi(const std::optional<QVariantMap>& region) { m_roi = region; }
    // The region picker last opened, if any.
    areapick::Areapick* selector() const { return m_selector.get(); }
    // The settings the window keeps apart from the session.
    const QStringList& ref_party_members() const { return m_ref_party_members; }
    const core::OrderedMap& slots() const { return m_slots; } // spot -> (item -> counted)
    const QString& selected_slot() const { return m_selected_slot; }
    bool slot_filter_enabled() const { return m_slot_filter_enabled; }

    // ---- mini bar
    void toggle_mini_bar();
    void update_mini_data();
    // Moves a shown mini bar off the chat region, so that it never covers the chat it reads, and
    // inside the free area of its screen.
    void keep_mini_bar_off_region();
    MiniWidget* mini_window() const { return m_mini_window; }
    const QStringList& mini_pinned_items() const { return m_mini_pinned_items; }
    // Keeps and saves the items the mini bar pins and shows them; false when the settings could not
    // be saved (the warning box has said so).
    bool set_mini_pinned_items(const QStringList& items);

    // ---- live page and web share (the live server reads the session's payload)
    void open_web_share_dialog();
    WebShareDialog* web_share_dialog() const { return m_web_share_dialog; }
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
    bool is_web_broadcasting() const { return m_is_web_broadcasting; }
    // The live server and the public tunnel of the broadcast; none while they do not run.
    const ::farcast::LiveFarcast* farcast() const { return m_farcast.get(); }
    const TunnelControl* tunnel_manager() const { return m_tunnel_manager.get(); }
    // Hands an http or https link to the browser; any other link is refused.
    bool open_link(const QUrl& url);

    // Saves the settings whole; a failure is shown in a warning box and answered false.
    bool save_settings();
    // The virtual desktop in physical pixels, as the capture sees it.
    QRect desktop_rect() const;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connect_parts();
    void launch_worker();
    void release_worker();
    void on_lingering_finished(WorkerThread* finished);
    // The party is now the session's: the scanner and the head count follow, the tabs are drawn again.
    void party_changed();

    std::function<void()> m_on_closed_cb;
    Seams m_seams;
    QVariantMap m_cfg;
    std::shared_ptr<FarmSession> m_session;
    QStringList m_ref_party_members;
    core::OrderedMap m_slots;
    QString m_selected_slot;
    bool m_slot_filter_enabled = true;
    QStringList m_mini_pinned_items;
    std::optional<QVariantMap> m_roi;
    std::shared_ptr<chatreader::ChatScanner> m_scanner;
    std::shared_ptr<chatreader::OwnWindows> m_own_windows;
    WorkerThread* m_worker = nullptr;
    bool m_pending_ui_refresh = false;
    QTimer* m_ui_throttle_timer = nullptr;
    QTimer* m_timer = nullptr;
    MiniWidget* m_mini_window = nullptr;
    bool m_is_web_broadcasting = false;
    std::unique_ptr<::farcast::LiveFarcast> m_farcast;
    std::unique_ptr<TunnelControl> m_tunnel_manager;
    WebShareDialog* m_web_share_dialog = nullptr;
    std::unique_ptr<areapick::Areapick> m_selector;

    QTabWidget* m_tabs = nullptr;
    TopBar* m_top_bar = nullptr;
    CardsRow* m_cards = nullptr;
    FarmTab* m_farm = nullptr;
    ShareTab* m_share = nullptr;
    SettingsTab* m_settings = nullptr;
    QList<WorkerThread*> m_lingering;
    quint64 m_worker_generation = 0;
    double m_scan_interval = 0.75; // of the latest start, for a worker that waits to launch
    bool m_launch_pending = false;
    bool m_fitted_on_show = false;
    bool m_fitted_with_frame = false;
    QElapsedTimer m_mapped_at; // since the window was first on the screen
};

// The standalone program: Fusion style, "Segoe UI" 9 points, Qt's Turkish texts, one farm window
// without a data folder; returns the event loop's exit code, or 2 for an argument that Qt did not
// take (nothing opened or written). With `install_hook` (the launcher's --farm, whose own arguments
// the launcher has read) the exception hook is installed and `data_dir` is handed to the window;
// `prepare` runs on the new application object before the window is made.
int run_farm_window(int argc, char** argv, const QString& data_dir = QString(), bool install_hook = false,
                    const std::function<void(QApplication&)>& prepare = {});

} // namespace harvestdesk
