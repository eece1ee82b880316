#pragma once
// The merchant desk as one running whole: the data service of the data folder, its HTTP front for
// other PCs and processes, the data client and the shell window, started and shut down in order.
#include "shell/shell.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

class QApplication;
class QCoreApplication;
class QObject;

namespace datadesk {
class Datadesk;
}
namespace dataservice {
class HttpFront;
class LanShare;
class Service;
} // namespace dataservice

namespace shell {

struct DeskOptions {
    QString data_dir;
    QString host = QStringLiteral("127.0.0.1"); // where the front listens without LAN sharing
    int port = 8765;                            // HTTP front; 0 picks a free port, below 0 serves none
    // Share the data with this player's other PCs (the LAN runtime); the front then listens on
    // TOLVANE_BIND, all addresses by default.
    bool lan = false;
    std::function<void()> boot_hook; // tests: runs on the start-up thread before the service opens
    // Opens the data folder for "/api/system/open-folder" (open_folder_with).
    QString folder_opener = QStringLiteral("xdg-open");
    WindowOptions window; // window.data_dir follows data_dir
};

class Desk {
public:
    // A part that could not start: a Turkish title and message.
    using FailureHandler = std::function<void(const QString& title, const QString& text)>;

    // The launcher's start: opens the service, the front and LAN sharing on a thread of their
    // own and builds the window beside it (not shown; its tabs empty and disabled, "Veriler
    // yükleniyor…"), so that the window paints without waiting for them. Once they answer, the
    // window loads its state on the GUI thread. A part that cannot start closes what was started,
    // hides the window and calls on_failure there (also for a state that cannot be loaded, unless
    // this PC is a LAN client waiting for its host); on_failure must not destroy the desk.
    static std::unique_ptr<Desk> begin(const DeskOptions& options, FailureHandler on_failure);
    // Everything started and the state loaded before it returns (the window is not shown). A part
    // that cannot start gives nullptr with a Turkish title and message; what was started is closed
    // again.
    static std::unique_ptr<Desk> open(const DeskOptions& options, QString* error_title, QString* error);
    // As open, but shows the failure in a box (message seam) before it answers nullptr.
    static std::unique_ptr<Desk> open_or_report(const DeskOptions& options);
    ~Desk(); // shutdown()
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    MerchantWindow* window() const { return m_window.get(); }
    dataservice::Service* service() const { return m_service.get(); }
    datadesk::Datadesk* api() const { return m_api.get(); }
    int http_port() const; // 0 without a front
    // The service answers and the window has started (with its state, or waiting for the host).
    bool ready() const { return m_ready; }
    bool failed() const { return m_failed; }

    // Waits for the service's start, then the saves of pending in-place edits and the timer
    // strips, the front stopped, the window gone, the service closed. Idempotent.
    void shutdown();

    struct Boot;

private:
    Desk() = default;
    void build_window(const DeskOptions& options);
    void on_boot_done();
    // On the GUI thread, once the parts have started (or failed): hands them over and starts the
    // window. False, with the failure in *title and *text, when something could not start.
    bool finish(QString* title, QString* text);
    void join_boot();

    std::shared_ptr<Boot> m_boot;
    std::thread m_boot_thread;
    std::unique_ptr<QObject> m_context; // receives the start-up thread's answer
    FailureHandler m_on_failure;
    bool m_ready = false;
    bool m_failed = false;
    std::shared_ptr<dataservice::Service> m_service;
    std::unique_ptr<dataservice::HttpFront> m_front;
    std::unique_ptr<dataservice::LanShare> m_lan;
    std::unique_ptr<datadesk::Datadesk> m_api;
    std::unique_ptr<MerchantWindow> m_window;
};

// Opens `path` in the desktop's file manager: runs `program` with the path as its only argument
// (no shell). True once it exits with 0, or when it still runs after `timeout_ms` (a file manager
// kept in the foreground); false when it cannot start, crashes or exits with an error. Callable
// from any thread: the process runs on the GUI thread, which keeps painting while a caller there
// waits (without taking user input).
bool open_folder_with(const QString& program, const QString& path, int timeout_ms = 3000);
// Openers started by open_folder_with that have not ended yet.
int folder_openers_running();

// The application's font: the platform's sans-serif with an emoji font as fallback.
void apply_app_font(QApplication& app);

} // namespace shell
