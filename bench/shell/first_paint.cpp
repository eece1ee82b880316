// Started as a process by bench_shell: opens the desk on DATA_DIR as the launcher does, and
// prints on standard output when the window's first paint was on screen ("painted N", in
// milliseconds since main() began; "painted_at N", the wall clock in milliseconds since the
// epoch), when the window had its state ("state N") and when its tabs were filled ("filled N");
// then quits.
// With --hello instead of a folder it shows a one-label window ("painted N" only).
#include "shell/desk.h"
#include "stallbook/stallbook.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QElapsedTimer g_clock;

// Notes, once control is back in the event loop, that the watched window has painted.
struct PaintStamp : QObject {
    qint64 at = -1;
    qint64 wall = -1;
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !seen) {
            seen = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    at = g_clock.elapsed();
                    wall = QDateTime::currentMSecsSinceEpoch();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

void say(const char* what, qint64 ms) {
    std::printf("%s %lld\n", what, static_cast<long long>(ms));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    g_clock.start();
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString arg = QString::fromLocal8Bit(argv[1]);
    PaintStamp stamp;
    if (arg == u"--hello"_s) {
        QLabel hello(u"Merhaba"_s);
        hello.installEventFilter(&stamp);
        hello.show();
        while (stamp.at < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        say("painted", stamp.at);
        say("painted_at", stamp.wall);
        return 0;
    }
    shell::apply_app_font(app);
    uikit::set_message_handler([](const uikit::MsgRecord& rec) {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(rec.title), qPrintable(rec.text));
        return false;
    });
    // As the launcher starts it: LAN sharing on, the window shown while the service starts.
    shell::DeskOptions opts;
    opts.data_dir = arg;
    opts.port = 0;
    opts.lan = true;
    bool failed = false;
    std::unique_ptr<shell::Desk> desk = shell::Desk::begin(opts, [&failed](const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        failed = true;
    });
    shell::MerchantWindow* win = desk->window();
    win->installEventFilter(&stamp);
    win->resize(1500, 860);
    win->show();
    while (stamp.at < 0 && !failed)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (failed) return 1;
    say("painted", stamp.at);
    say("painted_at", stamp.wall);
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    while (!failed && !desk->ready())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    say("state", g_clock.elapsed());
    while (!failed && stock && stock->refresh_count() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (failed) return 1;
    QCoreApplication::processEvents();
    say("filled", g_clock.elapsed());
    win->removeEventFilter(&stamp);
    desk->shutdown();
    return 0;
}
