// Timings of the data service on a heavy year of data (scale 1: 10,000 sales, 5,000 lots, 5,000
// archive entries, 300 sessions of 10 items) and on ten times that (scale 10). Every write is
// synced to the disk before it is answered; BM_DiskSync times one such sync of the same folder,
// the floor under a sell.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"

#include "../bench_year.h"
#include "core/json.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

wire::Reply call(dataservice::Service& svc, const QString& method, const QString& path,
                 const QVariantMap& body = {}) {
    wire::Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    return svc.handle(r);
}

// One prepared data folder per scale and use, kept for the whole run. The writing benchmarks add
// records as they go, so the reading ones (HTTP, cold load) get folders of their own that stay at
// the nominal size.
struct Fixture {
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> svc;
};

std::map<int, Fixture>& fixtures() {
    static std::map<int, Fixture> all;
    return all;
}

enum Use { Writes = 0, Reads = 1000 };

Fixture& fixture(int scale, Use use) {
    Fixture& f = fixtures()[scale + use];
    if (!f.svc) {
        f.dir = std::make_unique<QTemporaryDir>();
        QString err;
        f.svc = dataservice::Service::open(f.dir->path(), &err);
        const wire::Reply r = call(*f.svc, u"POST"_s, u"/api/import"_s, bench::make_year(scale));
        if (r.status != 200)
            qFatal("import failed: %s", qPrintable(r.body.toMap().value(u"error"_s).toString()));
    }
    return f;
}

double status_mib(const char* key) {
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray k(key);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(k)) return line.mid(k.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void BM_Sell(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), Writes);
    qint64 lot = 1;
    for (auto _ : state) {
        const wire::Reply r = call(*f.svc, u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                                   {{u"qty"_s, 1},
                                    {u"sell_unit_coins"_s, 1'600'000},
                                    {u"tax_rate"_s, 3.0},
                                    {u"sync_char_cash"_s, true}});
        if (r.status != 200) state.SkipWithError("sell failed");
        lot = lot % 4000 + 1;
    }
}

// 16 KiB appended and made durable in the fixture's folder, as a commit appends to the write-ahead
// log: what a synced commit costs at least.
void BM_DiskSync(benchmark::State& state) {
    Fixture& f = fixture(1, Writes);
    QFile file(f.svc->data_dir() + u"/sync_probe.bin"_s);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        state.SkipWithError("no probe file");
        return;
    }
    const QByteArray frames(16384, 'x');
    for (auto _ : state) {
        if (file.pos() >= 4 << 20) file.seek(0);
        file.write(frames);
        file.flush();
        ::fdatasync(file.handle());
    }
    file.close();
    file.remove();
}

void BM_Finalize(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), Writes);
    for (auto _ : state) {
        state.PauseTiming();
        wire::Reply r =
            call(*f.svc, u"POST"_s, u"/api/upgrade-sessions"_s,
                 {{u"title"_s, u"b"_s}, {u"scroll_bought_qty"_s, 30}, {u"scroll_unit_coins"_s, 100'000}});
        const qint64 sid =
            r.body.toMap().value(u"upgrade_sessions"_s).toList().first().toMap().value(u"id"_s).toLongLong();
        call(*f.svc, u"POST"_s, u"/api/upgrade-sessions/%1/items"_s.arg(sid),
             {{u"item_name"_s, u"Kılıç"_s},
              {u"qty"_s, 10},
              {u"base_cost_coins"_s, 900'000},
              {u"source_inventory_id"_s, 7}});
        call(*f.svc, u"POST"_s, u"/api/upgrade-sessions/%1/bulk-status"_s.arg(sid),
             {{u"mode"_s, u"pass_pending"_s}});
        state.ResumeTiming();
        r = call(*f.svc, u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid),
                 {{u"scroll_bought_qty"_s, 30},
                  {u"scroll_leftover_qty"_s, 4},
                  {u"scroll_unit_coins"_s, 100'000},
                  {u"tax_rate"_s, 3.0},
                  {u"cost_allocation_mode"_s, u"absorb_into_passed"_s},
                  {u"sync_char_cash"_s, true}});
        if (r.status != 200) state.SkipWithError("finalize failed");
    }
}

void BM_HttpFullState(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), Reads);
    dataservice::HttpFront front(f.svc);
    QString err;
    if (!front.start(u"127.0.0.1"_s, 0, &err)) {
        state.SkipWithError("no http");
        return;
    }
    datadesk::Datadesk api(
        std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(front.port())));
    qint64 bytes = 0;
    for (auto _ : state) {
        QVariantMap st = api.get(u"/api/state"_s);
        bytes = st.size();
        benchmark::DoNotOptimize(bytes);
        // The round trip ends with the state in hand; freeing it is the next state's business.
        state.PauseTiming();
        st = QVariantMap();
        state.ResumeTiming();
    }
    state.counters["state_bytes"] =
        double(core::write_json(f.svc->state(), core::JsonStyle{-1, u","_s, u":"_s, false}).size());
}

// Resident memory of a fresh process that has only opened the service on `dir` (nothing else
// of the benchmark in it); answers {rss, peak} in MiB.
QPair<double, double> rss_of_service(const QString& dir) {
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {u"--rss-of"_s, dir});
    if (!p.waitForFinished(600'000)) return {0, 0};
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    return {parts.value(0).toDouble(), parts.value(1).toDouble()};
}

void BM_ColdLoad(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), Reads);
    const QString dir = f.svc->data_dir();
    f.svc.reset(); // one connection at a time, as in real use
    for (auto _ : state) {
        QString err;
        auto svc = dataservice::Service::open(dir, &err);
        if (!svc) state.SkipWithError("open failed");
        state.PauseTiming();
        svc.reset();
        state.ResumeTiming();
    }
    QTemporaryDir empty;
    const auto loaded = rss_of_service(dir);
    const auto bare = rss_of_service(empty.path());
    state.counters["rss_MiB"] = loaded.first;
    state.counters["rss_peak_MiB"] = loaded.second;
    state.counters["rss_empty_MiB"] = bare.first;
    QString err;
    f.svc = dataservice::Service::open(dir, &err);
}

} // namespace

BENCHMARK(BM_Sell)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DiskSync)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Finalize)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HttpFullState)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ColdLoad)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--rss-of") == 0) {
        QString err;
        auto svc = dataservice::Service::open(QString::fromLocal8Bit(argv[2]), &err);
        if (!svc) return 1;
        std::printf("%.1f %.1f\n", status_mib("VmRSS:"), status_mib("VmHWM:"));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixtures().clear(); // the services close while the application still exists
    return 0;
}
