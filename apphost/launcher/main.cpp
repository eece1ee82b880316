// tolvane: starts the data service of the data folder and the merchant desk on top of it, or the
// service alone (--serve).
#include "core/translations.h"
#include "dataservice/dataservice.h"
#include "harvestdesk/opener.h"
#include "launcher/options.h"
#include "shell/crashlog.h"
#include "shell/desk.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// An exception that reached the event dispatch is logged and shown instead of ending the program.
class TolvaneApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            shell::report_uncaught(where(receiver), QString::fromUtf8(e.what()));
        } catch (...) {
            shell::report_uncaught(where(receiver), u"bilinmeyen hata"_s);
        }
        return false;
    }

private:
    static QString where(QObject* receiver) {
        return receiver ? QString::fromLatin1(receiver->metaObject()->className()) : u"?"_s;
    }
};

// Ctrl+C and SIGTERM close the window the ordinary way, so everything pending is saved.
int g_quit_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_quit_pipe[1], &c, 1);
}

void install_quit_signals(QObject* context, const std::function<void()>& on_quit) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quit_pipe) != 0) return;
    ::fcntl(g_quit_pipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_quit_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [on_quit] {
        char buf[16];
        [[maybe_unused]] const ssize_t n = ::read(g_quit_pipe[0], buf, sizeof buf);
        on_quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// --serve runs the lean service binary beside this one in this process's place, before any window
// library is touched: a PC that only serves keeps Tesseract, OpenCV, the multimedia and the X11
// stacks out of its memory. Returns only when it could not be started.
void exec_lean_service(char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    std::string path(self);
    path.erase(path.rfind('/') + 1);
    path += "tolvane-serve";
    ::execv(path.c_str(), argv);
    launcher::print_err(u"Hafif servis başlatılamadı, servis bu programda çalışacak / cannot start "_s +
                        QString::fromLocal8Bit(path.c_str()) + u": "_s +
                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const launcher::LaunchOptions opts = launcher::parse_args(args);
    const QString program = QString::fromLocal8Bit(argc > 0 ? argv[0] : "tolvane");
    if (const std::optional<int> rc = launcher::answer_help_or_error(opts, program)) return *rc;
    if (opts.serve) exec_lean_service(argv);

    QString text;
    const QString data_dir = launcher::make_data_dir(opts, &text);
    if (data_dir.isEmpty()) {
        launcher::print_err(text);
        if (!opts.serve) {
            // Started from a desktop there is no terminal to read the line in.
            QApplication app(argc, argv);
            core::install_qt_translations(app);
            uikit::critical(nullptr, u"Veri Klasörü Açılamadı"_s, text + u"\n\nProgram kapanacak."_s);
        }
        return 1;
    }
    shell::install_crash_handler(data_dir);

    if (opts.farm)
        return harvestdesk::run_farm_window(argc, argv, data_dir, true, [](QApplication& farm_app) {
            core::install_qt_translations(farm_app);
        });

    if (opts.serve) return dataservice::run_headless(data_dir, opts.port, true);

    // The lists hold a widget on every row, thousands of siblings side by side that never overlap;
    // Qt's search for opaque siblings covering each repainted one grows with the square of their
    // number and buys nothing here. Read once, when the first widget is painted.
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");

    TolvaneApplication app(argc, argv);
    app.setApplicationDisplayName(u"Tolvane"_s);
    app.setQuitOnLastWindowClosed(false); // the timer strips are windows too; the desk window decides
    shell::apply_app_font(app);
    QString why;
    if (!core::install_qt_translations(app, &why)) {
        launcher::print_err(why);
        core::append_crash_line(data_dir, why);
    }

    shell::DeskOptions desk_opts;
    desk_opts.data_dir = data_dir;
    desk_opts.port = opts.port;
    desk_opts.lan = true;
    // The window paints at once; the data service, its front and LAN sharing start beside it.
    std::unique_ptr<shell::Desk> desk =
        shell::Desk::begin(desk_opts, [&app, data_dir](const QString& title, const QString& text) {
            launcher::print_err(title + u": "_s + text);
            core::append_crash_line(data_dir, title + u": "_s + text);
            uikit::critical(nullptr, title, text);
            app.exit(1);
        });

    shell::MerchantWindow* window = desk->window();
    QObject::connect(window, &shell::MerchantWindow::closing, &app, &QCoreApplication::quit);
    install_quit_signals(&app, [window] { window->close(); });
    window->show();
    const int rc = app.exec();

    desk->shutdown(); // edits and strips saved, front stopped, service closed
    desk.reset();
    return rc;
}
