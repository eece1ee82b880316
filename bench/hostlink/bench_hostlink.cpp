// A client PC and its host as two processes on loopback, on a heavy year of data (10,000 sales,
// 5,000 lots, 5,000 archive entries, 300 sessions): the client's reload of the whole state, and a
// write made on the client that comes back as the new state; the bytes on the wire beside them.
#include "dataservice/dataservice.h"
#include "dataservice/tests/lan_support.h"

#include "../bench_year.h"
#include "core/json.h"

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using lantest::free_port;
using lantest::write_settings;

// The host process, the client service in this process, and its data client.
struct Pair {
    QTemporaryDir root;
    QProcess host;
    int host_port = 0;
    std::shared_ptr<dataservice::Service> client;
    std::unique_ptr<dataservice::HttpFront> front;
    std::unique_ptr<dataservice::LanShare> share;
    std::unique_ptr<datadesk::Datadesk> api;
    bool ok = false;

    Pair() {
        host_port = free_port(SOCK_STREAM);
        const int udp = free_port(SOCK_DGRAM);
        qputenv("XDG_CONFIG_HOME", (root.path() + u"/config"_s).toLocal8Bit());
        // A host serves other PCs only once a PIN is set.
        write_settings(root.path() + u"/host"_s, "{\"network_mode\": \"host\", \"lan_pin\": \"1234\"}");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOLVANE_BIND"_s, u"127.0.0.1"_s);
        env.insert(u"TOLVANE_DISCOVERY"_s, u"127.0.0.1:%1"_s.arg(udp));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QCoreApplication::applicationFilePath(),
                   {u"--host"_s, root.path() + u"/host"_s, QString::number(host_port)});
        QByteArray out;
        while (!out.contains("LAN: ") && host.waitForReadyRead(30000))
            out += host.readAll();
        datadesk::Datadesk on_host(
            std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(host_port)));
        try {
            on_host.post(u"/api/import"_s, bench::make_year(1));
        } catch (const datadesk::ApiError& e) {
            std::fprintf(stderr, "import: %s\n", qPrintable(e.message()));
            return;
        }
        const QString cdir = root.path() + u"/client"_s;
        write_settings(
            cdir,
            u"{\"network_mode\": \"client\", \"lan_pin\": \"1234\", \"host_address\": \"127.0.0.1:%1\"}"_s
                .arg(host_port)
                .toUtf8());
        QString err;
        client = dataservice::Service::open(cdir, &err);
        front = std::make_unique<dataservice::HttpFront>(client);
        dataservice::LanShare::Options o;
        o.bind = u"127.0.0.1"_s;
        o.port = 0;
        o.discovery_targets = {u"127.0.0.1"_s};
        o.udp_port = udp;
        share = dataservice::LanShare::start(client, *front, o, &err);
        api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(client));
        ok = share != nullptr;
    }
    ~Pair() {
        share.reset();
        front.reset();
        client.reset();
        host.terminate();
        host.waitForFinished(30000);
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
        QVariantMap st =
            p.api->post(u"/api/inventory/%1/sell"_s.arg(lot),
                        {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 1'600'000}, {u"tax_rate"_s, 3.0}});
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
