// Started as a process by bench_shell: opens the desk on DATA_DIR as the launcher does, and
// prints on standard output when the window's first paint was on screen ("painted N", in
// milliseconds since main() began; "painted_at N", the wall clock in milliseconds since the
// epoch), when the window had its state ("state N": the end of the pass of the event loop in
// which it came), when its tabs were filled and that was on screen ("filled N": the shown tab
// refreshed with the state and painted since), when every tab of the window was built
// ("all_tabs N") and the longest pass of its event loop from the first paint to then
// ("longest_pass N", what a click in that time waits for at most); then quits.
// With --hello instead of a folder it shows a one-label window ("painted N" only).
#include "shell/desk.h"
#include "stallbook/stallbook.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>

#include <algorithm>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

QElapsedTimer g_clock;

// Notes, once control is back in the event loop, that the watched widget has painted (once
// `ready` answers true, when it is given).
struct PaintStamp : QObject {
    qint64 at = -1;
    qint64 wall = -1;
    bool seen = false;
    std::function<bool()> ready;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !seen && (!ready || ready())) {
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
    std::unique_ptr<shell::Desk> desk =
        shell::Desk::begin(opts, [&failed](const QString& title, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
            failed = true;
        });
    shell::MerchantWindow* win = desk->window();
    win->installEventFilter(&stamp);
    win->resize(1500, 860);
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    PaintStamp filled;
    filled.ready = [stock] { return stock && stock->refresh_count() > 0; };
    if (stock) stock->installEventFilter(&filled);
    // One pass of the event loop at a time: when the window had its state (the end of the pass in
    // which it came, its fill included when that pass filled the tabs too) and the longest pass
    // from the first paint on, what a click in that time waits for at most.
    qint64 state_at = -1, longest = 0;
    const auto pass = [&] {
        const qint64 before = g_clock.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 after = g_clock.elapsed();
        if (stamp.at >= 0) longest = std::max(longest, after - before);
        if (state_at < 0 && win->has_state()) state_at = after;
    };
    win->show();
    while (stamp.at < 0 && !failed)
        pass();
    if (failed) return 1;
    say("painted", stamp.at);
    say("painted_at", stamp.wall);
    while (!failed && (!desk->ready() || state_at < 0))
        pass();
    say("state", state_at);
    while (!failed && stock && filled.at < 0)
        pass();
    if (failed) return 1;
    say("filled", filled.at);
    while (!failed && win->tabs->count() < 9)
        pass();
    if (failed) return 1;
    pass();
    say("all_tabs", g_clock.elapsed());
    say("longest_pass", longest);
    win->removeEventFilter(&stamp);
    desk->shutdown();
    return 0;
}
