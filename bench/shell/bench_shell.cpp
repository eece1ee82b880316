// The merchant desk over a heavy year (5,000 lots, 10,000 sales, 5,000 archive entries, 300
// sessions) and over an empty data set, on the offscreen platform under the application style
// sheet:
//
//   BM_process_start     a new process of the desk (as the launcher starts it, LAN sharing on)
//                        to its first painted window, beside BM_peer_process_hello (a hello
//                        window process); also when it had its state, when its filled tabs were
//                        on screen and when every tab was built (since main()), and when the
//                        process had told all that (tabs_filled_ms)
//   BM_start             desk begun (window built, data service and HTTP front started beside
//                        it) to its first painted window; also when its tabs were filled
//   BM_peer_start        a Qt hello window to its first paint plus the data service's cold load
//   BM_after_sale        one sale through the stock tab's "Satıldı" (form answered at once) until
//                        the window has painted its new state and is ready for the next click
//   BM_peer_sale         the same sale sent to the data service alone
#include "../common/desk_run.h"
#include "../common/sale_request.h"
#include "core/json.h"
#include "dataservice/dataservice.h"
#include "testsupport/heavy_year.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using benchdesk::close_desk;
using benchdesk::lot_to_sell;
using benchdesk::pass_until;
using benchdesk::stock_tab;

// One data folder per data set for the whole run; TOLVANE_BENCH_HEAVY_DIR names a folder that
// already holds the heavy year (seeding takes a while).
const QString& folder(bool heavy) {
    static const QString given = qEnvironmentVariable("TOLVANE_BENCH_HEAVY_DIR");
    if (heavy && !given.isEmpty()) return given;
    static std::unique_ptr<QTemporaryDir> dirs[2];
    std::unique_ptr<QTemporaryDir>& d = dirs[heavy ? 1 : 0];
    if (!d) {
        d = std::make_unique<QTemporaryDir>();
        if (heavy) {
            QString why;
            if (!testsupport::seed_heavy_year(d->path(), 1, &why)) qFatal("seed failed: %s", qPrintable(why));
        }
    }
    static QString paths[2];
    paths[heavy ? 1 : 0] = d->path();
    return paths[heavy ? 1 : 0];
}

// Notes the first paint of a widget: once control is back in the event loop after it, that is,
// with the picture flushed and before anything the paint itself posted (the tabs' fill) runs.
struct PaintWatch : QObject {
    const QElapsedTimer* clock = nullptr;
    bool painted = false;
    bool seen = false;
    qint64 at_ns = 0; // on `clock`
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !seen) {
            seen = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    painted = true;
                    if (clock) at_ns = clock->nsecsElapsed();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

void BM_start(benchmark::State& st) {
    const bool heavy = st.range(0) != 0;
    const QString dir = folder(heavy);
    double filled_total = 0;
    for (auto _ : st) {
        QElapsedTimer clock;
        clock.start();
        bool failed = false;
        std::unique_ptr<shell::Desk> desk = shell::Desk::begin(
            benchdesk::desk_options(dir), [&failed](const QString&, const QString&) { failed = true; });
        PaintWatch watch;
        watch.clock = &clock;
        desk->window()->installEventFilter(&watch);
        desk->window()->resize(1500, 860);
        desk->window()->show();
        pass_until([&] { return watch.painted || failed; });
        st.SetIterationTime(double(watch.at_ns) / 1e9);
        stallbook::StockTab* stock = stock_tab(desk->window());
        pass_until([&] { return failed || !stock || stock->refresh_count() > 0; });
        if (failed) {
            st.SkipWithError("desk did not open");
            return;
        }
        QCoreApplication::processEvents();
        filled_total += double(clock.nsecsElapsed()) / 1e6;
        st.PauseTiming();
        desk->window()->removeEventFilter(&watch);
        close_desk(desk);
        st.ResumeTiming();
    }
    st.counters["tabs_filled_ms"] = filled_total / double(std::max<qint64>(1, st.iterations()));
}

void BM_peer_start(benchmark::State& st) {
    const bool heavy = st.range(0) != 0;
    const QString dir = folder(heavy);
    double load_total = 0;
    for (auto _ : st) {
        QElapsedTimer clock;
        clock.start();
        QString why;
        std::shared_ptr<dataservice::Service> svc = dataservice::Service::open(dir, &why);
        benchmark::DoNotOptimize(svc->state());
        load_total += double(clock.nsecsElapsed()) / 1e6;
        QLabel hello(u"Merhaba"_s);
        PaintWatch watch;
        watch.clock = &clock;
        hello.installEventFilter(&watch);
        hello.show();
        pass_until([&] { return watch.painted; });
        st.SetIterationTime(double(watch.at_ns) / 1e9);
        st.PauseTiming();
        svc.reset();
        st.ResumeTiming();
    }
    st.counters["cold_load_ms"] = load_total / double(std::max<qint64>(1, st.iterations()));
}

// LAN sharing stays on loopback: the front, and discovery on a port of its own.
QProcessEnvironment process_env() {
    static QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TOLVANE_BIND"_s, u"127.0.0.1"_s);
    env.insert(u"TOLVANE_DISCOVERY"_s, u"127.0.0.1:38765"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, config.path());
    return env;
}

// A new process, as a user starts the program: from starting it to its first painted window
// (the desk on a data folder, or a hello window), and to the desk's filled tabs.
void run_process(benchmark::State& st, const QStringList& args) {
    const QString exe = QCoreApplication::applicationDirPath() + u"/desk_first_paint"_s;
    const bool hello = args.value(0) == u"--hello"_s;
    double painted_in = 0, filled_in = 0, since_main = 0, state_in = 0, filled_since_main = 0, all_tabs = 0;
    for (auto _ : st) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setProcessEnvironment(process_env());
        QElapsedTimer clock;
        clock.start();
        const qint64 started_at = QDateTime::currentMSecsSinceEpoch();
        p.start(exe, args);
        QByteArray out;
        double filled = -1;
        while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
            p.waitForReadyRead(20);
            out += p.readAll();
            if (filled < 0 && out.contains(hello ? "painted_at" : "filled"))
                filled = double(clock.nsecsElapsed()) / 1e6;
            if (out.contains(hello ? "painted_at" : "longest_pass")) break;
        }
        p.waitForFinished(30000);
        double painted = -1;
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("painted_at "))
                painted = double(line.mid(11).toLongLong() - started_at);
            else if (line.startsWith("painted "))
                since_main += line.mid(8).toDouble();
            else if (line.startsWith("state "))
                state_in += line.mid(6).toDouble();
            else if (line.startsWith("filled "))
                filled_since_main += line.mid(7).toDouble();
            else if (line.startsWith("all_tabs "))
                all_tabs += line.mid(9).toDouble();
        }
        if (painted < 0) {
            st.SkipWithError("no paint reported");
            return;
        }
        st.SetIterationTime(painted / 1e3);
        painted_in += painted;
        filled_in += filled;
    }
    const double k = double(std::max<qint64>(1, st.iterations()));
    st.counters["first_paint_ms"] = painted_in / k;
    st.counters["since_main_ms"] = since_main / k;
    if (!hello) {
        st.counters["state_since_main_ms"] = state_in / k;
        st.counters["filled_since_main_ms"] = filled_since_main / k;
        st.counters["all_tabs_since_main_ms"] = all_tabs / k;
        st.counters["tabs_filled_ms"] = filled_in / k;
    }
}

void BM_process_start(benchmark::State& st) {
    run_process(st, {folder(st.range(0) != 0)});
}
void BM_peer_process_hello(benchmark::State& st) {
    run_process(st, {u"--hello"_s});
}

// The heavy year's desk, shown at 1500x860 with its trading tabs filled; nullptr when it does not open.
std::unique_ptr<shell::Desk> open_shown_heavy_desk() {
    return benchdesk::open_shown_desk(folder(true));
}

void BM_after_sale(benchmark::State& st) {
    std::unique_ptr<shell::Desk> desk = open_shown_heavy_desk();
    if (!desk) {
        st.SkipWithError("desk did not open");
        return;
    }
    shell::MerchantWindow* win = desk->window();
    win->tabs->setCurrentIndex(int(st.range(0)));
    QCoreApplication::processEvents();

    const uikit::DialogHandler prev = benchdesk::sell_at_once();
    int n = 0;
    for (auto _ : st) {
        const QVariantMap lot = lot_to_sell(win->state, n++ % 50);
        QElapsedTimer clock;
        clock.start();
        win->open_sell_inventory(lot);
        QCoreApplication::processEvents(); // the new state painted
        st.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    uikit::set_dialog_handler(prev);
    st.counters["sales"] = double(win->state.value(u"sales"_s).toList().size());
    desk->shutdown();
}

// The same road in its parts, to show where the time goes: the form, the request, the re-render
// of every tab (apply_new_state) and the paint.
void BM_after_sale_parts(benchmark::State& st) {
    std::unique_ptr<shell::Desk> desk = open_shown_heavy_desk();
    if (!desk) {
        st.SkipWithError("desk did not open");
        return;
    }
    shell::MerchantWindow* win = desk->window();
    double form = 0, request = 0, apply = 0, paint = 0, shared_lots = 0;
    int n = 0;
    for (auto _ : st) {
        const QVariantMap lot = lot_to_sell(win->state, n++ % 50);
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer part;
        part.start();
        std::optional<core::OrderedMap> body;
        {
            dealforms::SellItemDialog dialog(win, win->state, lot);
            benchdesk::confirm_one_piece(&dialog);
            body = dialog.result_payload();
        }
        form += double(part.nsecsElapsed()) / 1e6;
        part.restart();
        const QVariantMap answer =
            win->api->post(bench::sell_path(lot.value(u"id"_s).toLongLong()),
                           core::parse_json(core::write_json(QVariant::fromValue(*body))).toMap());
        request += double(part.nsecsElapsed()) / 1e6;
        {
            // How much of the answer is the very data of the state before (what a memo finds again).
            const QVariantList before = win->state.value(u"inventory"_s).toList();
            const QVariantList after = answer.value(u"inventory"_s).toList();
            int same = 0;
            for (int i = 0; i < std::min(before.size(), after.size()); ++i)
                if (before.at(i).toMap().isSharedWith(after.at(i).toMap())) ++same;
            shared_lots += double(same) / double(std::max<qsizetype>(1, after.size()));
        }
        part.restart();
        win->apply_new_state(answer, u"💰 Satış kaydedildi"_s);
        apply += double(part.nsecsElapsed()) / 1e6;
        part.restart();
        QCoreApplication::processEvents();
        paint += double(part.nsecsElapsed()) / 1e6;
        st.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    const double k = double(std::max<qint64>(1, st.iterations()));
    st.counters["form_ms"] = form / k;
    st.counters["request_ms"] = request / k;
    st.counters["apply_ms"] = apply / k;
    st.counters["paint_ms"] = paint / k;
    st.counters["lots_shared"] = shared_lots / k;
    desk->shutdown();
}

// Each tab's share of the re-render after a sale (the state replaced, then each tab refreshed on
// its own), the stock tab shown.
void BM_after_sale_tabs(benchmark::State& st) {
    std::unique_ptr<shell::Desk> desk = open_shown_heavy_desk();
    if (!desk) {
        st.SkipWithError("desk did not open");
        return;
    }
    shell::MerchantWindow* win = desk->window();
    stallbook::StockTab* stock = stock_tab(win);
    auto* chars = qobject_cast<stallbook::MerchantCharsTab*>(win->tabs->widget(1));
    auto* sales = qobject_cast<stallbook::SalesTab*>(win->tabs->widget(2));
    double t_stock = 0, t_chars = 0, t_sales = 0, t_paint = 0;
    int n = 0;
    for (auto _ : st) {
        const QVariantMap lot = lot_to_sell(win->state, n++ % 50);
        const QVariantMap answer =
            win->api->post(bench::sell_path(lot.value(u"id"_s).toLongLong()), bench::sale_body());
        win->state = answer;
        QElapsedTimer clock, part;
        clock.start();
        part.start();
        stock->refresh();
        t_stock += double(part.nsecsElapsed()) / 1e6;
        part.restart();
        chars->refresh();
        t_chars += double(part.nsecsElapsed()) / 1e6;
        part.restart();
        sales->refresh();
        t_sales += double(part.nsecsElapsed()) / 1e6;
        part.restart();
        QCoreApplication::processEvents();
        t_paint += double(part.nsecsElapsed()) / 1e6;
        st.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    const double k = double(std::max<qint64>(1, st.iterations()));
    st.counters["stock_ms"] = t_stock / k;
    st.counters["chars_ms"] = t_chars / k;
    st.counters["sales_ms"] = t_sales / k;
    st.counters["paint_ms"] = t_paint / k;
    desk->shutdown();
}

void BM_peer_sale(benchmark::State& st) {
    const QString dir = folder(true);
    QString why;
    std::shared_ptr<dataservice::Service> svc = dataservice::Service::open(dir, &why);
    int n = 0;
    for (auto _ : st) {
        const QVariantMap lot = lot_to_sell(svc->state(), n++ % 50);
        wire::Request r;
        r.method = u"POST"_s;
        r.path = bench::sell_path(lot.value(u"id"_s).toLongLong());
        r.body = bench::sale_body();
        QElapsedTimer clock;
        clock.start();
        const wire::Reply reply = svc->handle(r);
        st.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (reply.status != 200) st.SkipWithError("sale refused");
    }
}

} // namespace

// range(0): 0 the empty data set, 1 the heavy year.
BENCHMARK(BM_peer_process_hello)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_process_start)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_peer_start)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_start)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_peer_sale)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
// range(0): the tab shown while selling (0 stock, 1 characters, 2 sales).
BENCHMARK(BM_after_sale)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_after_sale_parts)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_after_sale_tabs)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchdesk::offscreen_as_launched();
    QApplication app(argc, argv);
    shell::apply_app_font(app);
    benchdesk::report_boxes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
