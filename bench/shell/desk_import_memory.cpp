// The desk's memory before and after an import over its own port: the desk on DIR (seeded with
// YEARS heavy years first when --seed YEARS is given), every tab seen; then its own export sent
// back over HTTP as an import that replaces everything, twice, the desk reloading after each.
// Prints the resident memory in MiB ("before", "after", "after2"), what malloc holds in use before
// and after ("live_before", "live_after2") and the resident memory once malloc_trim has run.
//
//   desk_import_memory [--seed YEARS] DIR
// TOLVANE_BENCH_TABS_UNSEEN: after each import only the shown tab refreshes, as for a user who
// looks at no other; TOLVANE_BENCH_RSS_STEPS: what malloc holds at each step, on stderr;
// TOLVANE_BENCH_HOLDERS: at the end, what malloc holds after each tab, the client's copy and the
// window's state are let go in turn (who keeps what), on stderr; TOLVANE_BENCH_SETTLE_S: after
// each import the window's loop runs that many seconds more before the memory is read (the
// service lets go of a plain client's whole-state answer once nobody asked for it for a while).
#include "../common/desk_run.h"
#include "testsupport/heavy_year.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <httplib.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

double rss_mib() {
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// What malloc holds in use, MiB.
double live_mib() {
    const struct mallinfo2 mi = mallinfo2();
    return double(mi.uordblks + mi.hblkhd) / 1048576.0;
}

// Every tab shown once, then the first again.
void see_every_tab(shell::MerchantWindow* win) {
    for (int i = 0; i < win->tabs->count(); ++i) {
        win->tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
    }
    win->tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();
}

// The export of the desk's own port imported back over it, from a thread of its own while the
// window's loop runs; false with the reason on stderr.
bool reimport(int port) {
    bool ok = false;
    std::atomic<bool> done{false};
    std::thread client([&] {
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } mark{done};
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(600, 0);
        httplib::Result exported = cli.Get("/api/export/json");
        if (!exported || exported->status != 200) {
            std::fprintf(stderr, "export failed\n");
            return;
        }
        std::string body = std::move(exported->body);
        const size_t brace = body.find('{');
        if (brace == std::string::npos) return;
        body.insert(brace + 1, "\"replace_all\": true, ");
        httplib::Result imported = cli.Post("/api/import", body, "application/json");
        if (!imported || imported->status != 200) {
            std::fprintf(stderr, "import: %d %s\n", imported ? imported->status : -1,
                         imported ? imported->body.substr(0, 300).c_str() : "no answer");
            return;
        }
        ok = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    client.join();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    benchdesk::offscreen_as_launched();
    QApplication app(argc, argv);
    shell::apply_app_font(app);
    benchdesk::report_boxes();
    QString dir;
    int seed = 0;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = QByteArray(argv[++i]).toInt();
        else
            dir = QString::fromLocal8Bit(argv[i]);
    }
    if (dir.isEmpty()) return 2;
    if (seed > 0) {
        QString why;
        if (!testsupport::seed_heavy_year(dir, seed, &why)) {
            std::fprintf(stderr, "seed failed: %s\n", qPrintable(why));
            return 1;
        }
    }
    std::unique_ptr<shell::Desk> desk = benchdesk::open_shown_desk(dir);
    if (!desk) return 1;
    shell::MerchantWindow* win = desk->window();
    see_every_tab(win);
    const double before = rss_mib();
    const double live_before = live_mib();
    double after[2] = {0, 0};
    for (double& a : after) {
        if (!reimport(desk->http_port())) return 1;
        const double imported = live_mib();
        win->poll_state_version();
        const double reloaded = live_mib();
        if (!qEnvironmentVariableIsSet("TOLVANE_BENCH_TABS_UNSEEN")) see_every_tab(win);
        QCoreApplication::processEvents(); // the trim after a state replaced whole
        if (const int settle = qEnvironmentVariableIntValue("TOLVANE_BENCH_SETTLE_S"); settle > 0) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < settle * 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (qEnvironmentVariableIsSet("TOLVANE_BENCH_RSS_STEPS"))
            std::fprintf(stderr, "live: imported %.1f reloaded %.1f tabs seen %.1f\n", imported, reloaded,
                         live_mib());
        a = rss_mib();
    }
    const double live_after = live_mib();
    if (qEnvironmentVariableIsSet("TOLVANE_BENCH_HOLDERS")) {
        while (win->tabs->count() > 0) {
            QWidget* w = win->tabs->widget(0);
            const QString t = win->tabs->tabText(0);
            delete w;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            std::fprintf(stderr, "deleted %s: live %.1f\n", qPrintable(t), live_mib());
        }
        win->api->forget_state();
        std::fprintf(stderr, "client forgot: live %.1f\n", live_mib());
        win->apply_new_state(QVariantMap());
        std::fprintf(stderr, "window state empty: live %.1f\n", live_mib());
    }
    malloc_trim(0);
    std::printf("before %.1f after %.1f after2 %.1f live_before %.1f live_after2 %.1f trimmed %.1f\n", before,
                after[0], after[1], live_before, live_after, rss_mib());
    std::fflush(stdout);
    desk->shutdown();
    return 0;
}
