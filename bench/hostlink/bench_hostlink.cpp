// A client PC and its host as two processes on loopback, on a heavy year of data (10,000 sales,
// 5,000 lots, 5,000 archive entries, 300 sessions): the client's reload of the whole state, and a
// write made on the client that comes back as the new state; the bytes on the wire beside them.
#include "../bench_year.h"
#include "../common/lan_pair.h"
#include "../common/sale_request.h"

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The host process on a heavy year imported over HTTP, the client service in this process, and
// its data client.
struct Pair : bench::LanPair {
    Pair() {
        start_host(30000);
        datadesk::Datadesk on_host(std::make_shared<datadesk::HttpTransport>(host_url()));
        try {
            on_host.post(u"/api/import"_s, bench::make_year(1));
        } catch (const datadesk::ApiError& e) {
            std::fprintf(stderr, "import: %s\n", qPrintable(e.message()));
            return;
        }
        start_client();
    }
};

Pair& pair() {
    static Pair p;
    return p;
}

void BM_ClientReload(benchmark::State& state) {
    Pair& p = pair();
    if (!p.ok) {
        state.SkipWithError("no host");
        return;
    }
    for (auto _ : state) {
        QVariantMap st = p.api->get(u"/api/state"_s);
        benchmark::DoNotOptimize(st);
        state.PauseTiming();
        st = QVariantMap();
        state.ResumeTiming();
    }
    // What one reload carries on the wire, and the same state unpacked.
    httplib::Client raw("127.0.0.1", p.host_port);
    raw.set_decompress(false);
    const auto gz = raw.Get("/api/state", {{"Accept-Encoding", "gzip"}});
    const auto plain = raw.Get("/api/state", {{"Accept-Encoding", "identity"}});
    state.counters["wire_MB"] = gz ? double(gz->body.size()) / 1e6 : 0;
    state.counters["json_MB"] = plain ? double(plain->body.size()) / 1e6 : 0;
}

void BM_ClientWrite(benchmark::State& state) {
    Pair& p = pair();
    if (!p.ok) {
        state.SkipWithError("no host");
        return;
    }
    qint64 lot = 1;
    for (auto _ : state) {
        QVariantMap st = p.api->post(bench::sell_path(lot), bench::sale_body());
        benchmark::DoNotOptimize(st);
        state.PauseTiming();
        st = QVariantMap();
        state.ResumeTiming();
        lot = lot % 4000 + 1;
    }
}

} // namespace

BENCHMARK(BM_ClientReload)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientWrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--host")
        return dataservice::run_headless(QString::fromLocal8Bit(argv[2]),
                                         QString::fromLatin1(argv[3]).toInt(), true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
