#pragma once
// The live web broadcast: the signal carrier for the tunnel's reports, the tunnel control the
// window keeps, and the dialog that starts and stops the broadcast and shows its link.
#include <QDialog>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace farcast {
class CloudflareTunnelManager;
struct TunnelSettings;
} // namespace farcast

namespace harvestdesk {

class MainWindow;

// Carries the tunnel manager's three reports, emitted on its threads, to slots on the GUI thread.
class TunnelSignalBridge : public QObject {
    Q_OBJECT
public:
    TunnelSignalBridge() : QObject(nullptr) {}

Q_SIGNALS:
    void url_ready(const QString& url);
    void error_occurred(const QString& text);
    void status_changed(const QString& text);
};

using TextCallback = std::function<void(const QString&)>;

// The public tunnel of one broadcast, as the window uses it.
class TunnelControl {
public:
    virtual ~TunnelControl() = default;
    // Returns at once; the callbacks run later on the tunnel's own threads.
    virtual void start(TextCallback on_url_ready, TextCallback on_error, TextCallback on_status) = 0;
    // Blocks until the tunnel client has ended.
    virtual void stop() = 0;
    // The public link once delivered, else empty.
    virtual QString tunnel_url() const = 0;
};

// The tunnel settings of the farm window: tunel_ayarlari.json in its data folder.
farcast::TunnelSettings farm_tunnel_settings();

// The quick-tunnel client manager for a local port and token, with the farm window's settings.
std::unique_ptr<TunnelControl> make_cloudflare_tunnel(int port, const QString& access_token);

// Only http and https links are handed to the browser.
bool is_browser_link(const QString& text);

// Starts and stops the live broadcast of `main_win` and shows its link.
class WebShareDialog : public QDialog {
    Q_OBJECT
public:
    explicit WebShareDialog(MainWindow* main_win, QWidget* parent = nullptr);
    ~WebShareDialog() override;

    void init_ui();
    void _apply_start_btn_style();
    void _apply_stop_btn_style();
    void _sync_existing_state();
    void toggle_broadcast();
    void start_broadcast();
    void stop_broadcast();
    void on_status_update(const QString& msg);
    void on_url_ready(const QString& url, bool is_local_only = false);
    void on_error(const QString& err_msg);
    void copy_url();
    void open_in_browser();
    // After a failed tunnel: starts the broadcast on this PC only.
    void start_local_instead();
    // Grows the dialog to what its texts need at its width.
    void fit_to_contents();

    // Carries the tunnel's reports to this dialog.
    TunnelSignalBridge* bridge() const { return m_bridge.get(); }
    // Each start of a tunnel gets a new number; reports of an older one are dropped.
    quint64 tunnel_generation() const { return m_generation; }

private:
    void show_failed(const QString& text, bool tunnel_failed = false);

    MainWindow* m_main_win;
    std::unique_ptr<TunnelSignalBridge> m_bridge;
    QLabel* m_status = nullptr;
    QLabel* m_port = nullptr;
    QLineEdit* m_url = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_open = nullptr;
    QCheckBox* m_local_only = nullptr;
    QPushButton* m_toggle = nullptr;
    // Shown after a failed tunnel: the same broadcast on this PC only, through the local page.
    QPushButton* m_local_fallback = nullptr;
    quint64 m_generation = 0;
    // The same number for the tunnel's own threads, so an ended tunnel's callbacks emit nothing.
    std::shared_ptr<std::atomic<quint64>> m_current = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace harvestdesk
