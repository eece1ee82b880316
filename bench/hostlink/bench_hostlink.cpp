// A client PC and its host as two processes on loopback, on a heavy year of data (10,000 sales,
// 5,000 lots, 5,000 archive entries, 300 sessions): the client's reload of the whole state, and a
// write made on the client that comes back as the new state; the bytes on the wire beside them.
#include "dataservice/dataservice.h"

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

QVariantMap make_year(int scale) {
    const int lots = 5000 * scale, sales = 10000 * scale, archive = 5000 * scale, sessions = 300 * scale;
    const QStringList names{u"Kılıç"_s, u"Kalkan"_s, u"Zırh"_s, u"Yüzük"_s, u"Kolye"_s, u"Küpe"_s};
    QVariantList inv, sal, arc, ses, chars;
    for (int c = 0; c < 20; ++c)
        chars.append(QVariantMap{{u"id"_s, c + 1}, {u"name"_s, u"Çar%1"_s.arg(c)}, {u"server_name"_s, u"Atlas"_s},
                                 {u"role"_s, u"Sell Pazar"_s}, {u"cash_coins"_s, 1'000'000'000LL}, {u"notes"_s, u""_s}});
    for (int i = 0; i < lots; ++i)
        inv.append(QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, names.at(i % names.size())}, {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                               {u"category"_s, u"Silah"_s}, {u"server_name"_s, u"Atlas"_s}, {u"merchant_char"_s, u"Çar%1"_s.arg(i % 20)},
                               {u"buy_type"_s, u"Buy Pazar"_s}, {u"total_qty"_s, 1'000'000}, {u"remaining_qty"_s, 1'000'000},
                               {u"buy_unit_coins"_s, 1'000'000 + i}, {u"target_sell_unit_coins"_s, 1'500'000 + i},
                               {u"custom_image"_s, u""_s}, {u"notes"_s, u"pazar notu %1"_s.arg(i)}, {u"bought_at"_s, u"2024-01-01 10:00:00"_s}});
    for (int i = 0; i < sales; ++i)
        sal.append(QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, names.at(i % names.size())}, {u"upgrade_level"_s, u"+7"_s},
                               {u"category"_s, u"Silah"_s}, {u"server_name"_s, u"Atlas"_s}, {u"merchant_char"_s, u"Çar1"_s},
                               {u"qty"_s, 1}, {u"buy_unit_coins"_s, 1'000'000}, {u"sell_unit_coins"_s, 1'500'000}, {u"tax_rate"_s, 3.0},
                               {u"sale_method"_s, u"Pazar (%3 Vergi)"_s}, {u"tax_coins"_s, 45'000}, {u"net_cash_coins"_s, 1'455'000},
                               {u"net_profit_coins"_s, 455'000}, {u"sold_at"_s, u"2024-03-01 10:00:00"_s},
                               {u"bought_at"_s, u"2024-01-01 10:00:00"_s}, {u"source_type"_s, u"Al-Sat"_s}, {u"notes"_s, u""_s},
                               {u"custom_image"_s, u""_s}, {u"inventory_id"_s, i % lots + 1}});
    for (int i = 0; i < archive; ++i)
        arc.append(QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, names.at(i % names.size())}, {u"upgrade_level"_s, u"+7"_s},
                               {u"category"_s, u"Silah"_s}, {u"server_name"_s, u"Atlas"_s}, {u"qty"_s, 1},
                               {u"buy_unit_coins"_s, 1'000'000}, {u"sell_unit_coins"_s, 1'500'000}, {u"tax_rate"_s, 3.0},
                               {u"sold_at"_s, u"2024-03-01"_s}, {u"notes"_s, u""_s}, {u"net_profit_unit_coins"_s, 455'000}});
    for (int s = 0; s < sessions; ++s) {
        QVariantList items;
        for (int k = 0; k < 10; ++k)
            items.append(QVariantMap{{u"item_name"_s, names.at(k % names.size())}, {u"category"_s, u"Silah"_s},
                                     {u"from_level"_s, u"+6"_s}, {u"to_level"_s, u"+7"_s}, {u"status"_s, k % 3 ? u"passed"_s : u"burned"_s},
                                     {u"base_cost_coins"_s, 900'000}, {u"item_extra_coins"_s, 0}, {u"target_sell_coins"_s, 2'000'000},
                                     {u"sell_disposition"_s, u"list_on_market"_s}, {u"target_merchant_char"_s, u""_s}, {u"notes"_s, u""_s}});
        ses.append(QVariantMap{{u"id"_s, s + 1}, {u"title"_s, u"Seans %1"_s.arg(s)}, {u"status"_s, u"completed"_s},
                               {u"completed_at"_s, u"2024-04-01 10:00:00"_s}, {u"server_name"_s, u"Atlas"_s}, {u"scroll_name"_s, u"BUS"_s},
                               {u"scroll_bought_qty"_s, 30}, {u"scroll_leftover_qty"_s, 5}, {u"scroll_unit_coins"_s, 100'000},
                               {u"extra_material_name"_s, u""_s}, {u"extra_material_qty"_s, 0}, {u"extra_material_leftover_qty"_s, 0},
                               {u"extra_material_unit_coins"_s, 0}, {u"tax_rate"_s, 3.0}, {u"cost_allocation_mode"_s, u"absorb_into_passed"_s},
                               {u"default_target_char"_s, u""_s}, {u"notes"_s, u""_s}, {u"items"_s, items}});
    }
    return QVariantMap{{u"replace_all"_s, true}, {u"merchant_chars"_s, chars}, {u"inventory"_s, inv}, {u"sales"_s, sal},
                       {u"price_history"_s, arc}, {u"upgrade_sessions"_s, ses}};
}


int free_port(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void write_settings(const QString& dir, const QByteArray& json) {
    QDir().mkpath(dir);
    QFile f(dir + u"/ag_ayarlari.json"_s);
    if (f.open(QIODevice::WriteOnly)) f.write(json);
}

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
        write_settings(root.path() + u"/host"_s, "{\"network_mode\": \"host\"}");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOLVANE_BIND"_s, u"127.0.0.1"_s);
        env.insert(u"TOLVANE_DISCOVERY"_s, u"127.0.0.1:%1"_s.arg(udp));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QCoreApplication::applicationFilePath(), {u"--host"_s, root.path() + u"/host"_s, QString::number(host_port)});
        QByteArray out;
        while (!out.contains("LAN: ") && host.waitForReadyRead(30000))
            out += host.readAll();
        datadesk::Datadesk on_host(std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(host_port)));
        try {
            on_host.post(u"/api/import"_s, make_year(1));
        } catch (const datadesk::ApiError& e) {
            std::fprintf(stderr, "import: %s\n", qPrintable(e.message()));
            return;
        }
        const QString cdir = root.path() + u"/client"_s;
        write_settings(cdir, u"{\"network_mode\": \"client\", \"host_address\": \"127.0.0.1:%1\"}"_s.arg(host_port).toUtf8());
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
        QVariantMap st = p.api->post(u"/api/inventory/%1/sell"_s.arg(lot),
                                     {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 1'600'000}, {u"tax_rate"_s, 3.0}});
        benchmark::DoNotOptimize(st);
        state.PauseTiming();
        st = QVariantMap();
        state.ResumeTiming();
        lot = lot % 4000 + 1;
    }
}

} // namespace

BENCHMARK(BM_ClientReload)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientWrite)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--host")
        return dataservice::run_headless(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]).toInt(), true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
