#pragma once
// The merchant desk as one running whole: the data service of the data folder, its HTTP front for
// other PCs and processes, the data client and the shell window, started and shut down in order.
#include "shell/shell.h"

#include <QString>

#include <memory>

class QApplication;
class QCoreApplication;

namespace datadesk {
class Datadesk;
}
namespace dataservice {
class HttpFront;
class Service;
} // namespace dataservice

namespace shell {

struct DeskOptions {
    QString data_dir;
    QString host = QStringLiteral("127.0.0.1");
    int port = 8765;              // HTTP front; 0 picks a free port, below 0 serves none
    WindowOptions window;         // window.data_dir follows data_dir
};

class Desk {
public:
    // Opens the service, starts the front, builds the window and loads the state (the window is
    // not shown). A part that cannot start gives nullptr with a Turkish title and message; what
    // was started is closed again.
    static std::unique_ptr<Desk> open(const DeskOptions& options, QString* error_title, QString* error);
    // As open, but shows the failure in a box (message seam) before it answers nullptr.
    static std::unique_ptr<Desk> open_or_report(const DeskOptions& options);
    ~Desk(); // shutdown()

    MerchantWindow* window() const { return m_window.get(); }
    dataservice::Service* service() const { return m_service.get(); }
    datadesk::Datadesk* api() const { return m_api.get(); }
    int http_port() const; // 0 without a front

    // Pending in-place edits and the timer strips saved, the front stopped, the window gone, the
    // service closed. Idempotent.
    void shutdown();

private:
    Desk() = default;
    std::shared_ptr<dataservice::Service> m_service;
    std::unique_ptr<dataservice::HttpFront> m_front;
    std::unique_ptr<datadesk::Datadesk> m_api;
    std::unique_ptr<MerchantWindow> m_window;
};

// The application's font: the platform's sans-serif with an emoji font as fallback.
void apply_app_font(QApplication& app);

// Qt's own texts in Turkish (standard buttons, line-edit menus, file pickers): Qt's translation
// "qtbase_tr" from its translations folder (Debian: qt6-translations-l10n). Installed once; a later
// call answers true again. False, with the reason in *why, when the file cannot be loaded.
bool install_qt_translations(QCoreApplication& app, QString* why = nullptr);

} // namespace shell
