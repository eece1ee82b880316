// What a write costs at every size of the books: 1, 5 and 10 heavy years (a year: 5,000 lots,
// 10,000 sales, 5,000 archive entries, 300 sessions of 10 items), each measure beside its peer.
//
//   sale_http        a sale sent by the data client over HTTP until it holds the new state;
//                    peer: the same sale by a plain HTTP client that takes the whole-state answer;
//                    and a plain client's sale with the whole state not compressed beside nginx
//                    sending the same bytes
//   sale_serve       the same sale against a service that keeps its records compact (--serve)
//   sale_inprocess   the same sale through the in-process client
//   lan_sale         a client PC's sale (its service hands it to the host process) until the
//                    client holds the new state
//   lan_reload       the client PC's reload of the state
//   get_first        GET /api/state by the data client, the first after the service opened;
//                    peer: the same first answer to a plain client (the bytes only, not read)
//   get_cached       ... and the next ones; peer: the whole-state bytes to a plain client
//   desk_start       the desk begun until its trading tabs are filled
//   desk_sale        a sale through the stock tab until the window is ready again, with the part
//                    the answer's application takes (apply)
//   cold_load        opening the service on the folder; peer: the sqlite3 CLI's JSON dump of the
//                    same tables, run in the same pass
//   export_import    the whole export over HTTP, then sent back as an import that replaces all
//   memory           resident memory of the desk (every tab seen, five sales) and of "--serve"
//                    after whole-state reads, sales and reloads, beside the database file; and of
//                    "--serve" before and after a plain client's whole-state answers
//
// At the end a table prints the median of every measure for every size. TOLVANE_BENCH_YEARS
// picks the sizes ("1,10"); TOLVANE_BENCH_STATE_DIR keeps the seeded folders between runs.
#include "../common/desk_run.h"
#include "../common/lan_pair.h"
#include "../common/nginx_peer.h"
#include "../common/raw_http.h"
#include "../common/sale_request.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "testsupport/heavy_year.h"
#include "years_kit.h"

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using benchyears::master;
using benchyears::median;
using benchyears::ms_since;
using benchyears::note;
using benchyears::samples;
using benchyears::status_mib;
using benchyears::years_to_run;

using bench::sale_body;
using bench::sell_path;
using benchdesk::close_desk;
using benchdesk::lot_to_sell;
using benchdesk::open_shown_desk;
using benchdesk::pass_until;
using benchdesk::sell_at_once;
using benchdesk::stock_tab;
using lantest::free_port;

// ---------------------------------------------------------------- samples and the table

// ---------------------------------------------------------------- data folders

// A folder of its own holding a copy of the size's database, kept until the run ends.
QString fresh_copy(int years) {
    static std::vector<std::unique_ptr<QTemporaryDir>> copies;
    copies.push_back(std::make_unique<QTemporaryDir>());
    const QString dir = copies.back()->path();
    if (!QFile::copy(master(years) + u"/tolvane.db"_s, dir + u"/tolvane.db"_s)) qFatal("copy failed");
    return dir;
}

qint64 db_bytes(int years) {
    return QFileInfo(master(years) + u"/tolvane.db"_s).size();
}

// Lots of the heavy year with at least five pieces left, as the generator makes them.
QList<qint64> lots_to_sell(int years) {
    QList<qint64> out;
    for (int i = 0; i < 5000 * years && out.size() < 400; ++i) {
        const qint64 total = 1 + i % 10;
        const qint64 rem = i % 17 == 0 ? 0 : total - i % 3 % total;
        if (rem >= 5) out.append(i + 1);
    }
    return out;
}

// The sale of the next lot through `api`, timed as the iteration and noted under `row`; the
// answer is dropped outside the timing.
void timed_sale(benchmark::State& st, datadesk::Datadesk& api, const QList<qint64>& lots, int& n,
                const char* row, int years) {
    QElapsedTimer t;
    t.start();
    QVariantMap answer = api.post(sell_path(lots.at(n++ % lots.size())), sale_body());
    benchmark::DoNotOptimize(answer);
    const double ms = ms_since(t);
    st.SetIterationTime(ms / 1e3);
    note(row, years, ms);
    st.PauseTiming();
    answer = QVariantMap();
    st.ResumeTiming();
}

// ---------------------------------------------------------------- the service over HTTP

struct Served {
    std::shared_ptr<dataservice::Service> svc;
    std::unique_ptr<dataservice::HttpFront> front;
    bool open(const QString& dir, dataservice::Service::Keep keep = dataservice::Service::Keep::Decoded) {
        QString err;
        svc = dataservice::Service::open(dir, &err, keep);
        if (!svc) return false;
        front = std::make_unique<dataservice::HttpFront>(svc);
        if (!front->start(u"127.0.0.1"_s, 0, &err)) return false;
        svc->set_http_port(front->port());
        return true;
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(front->port()); }
    ~Served() {
        if (front) front->stop();
    }
};

// A plain client's request: the bytes of the answer as they come (gzip when `gzip`), kept in
// *kept when asked.
qint64 raw_request(int port, const char* method, const std::string& path, bool gzip,
                   const std::string& body = {}, std::string* kept = nullptr) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_decompress(false);
    cli.set_read_timeout(600, 0);
    httplib::Headers h{{"Accept-Encoding", gzip ? "gzip" : "identity"}};
    httplib::Result r =
        std::string(method) == "GET" ? cli.Get(path, h) : cli.Post(path, h, body, "application/json");
    if (!r || r->status != 200) return -1;
    if (kept) *kept = std::move(r->body);
    return kept ? qint64(kept->size()) : qint64(r->body.size());
}

// A plain client's sale: the whole state as its answer, not compressed; beside it nginx sending
// the same bytes from a file, each in turn, each on a connection of its own.
void plain_sales(int port, const QList<qint64>& lots, int& n, int years) {
    std::string whole;
    raw_request(port, "GET", "/api/state", false, {}, &whole);
    bench::NginxPeer nginx;
    QString why;
    const bool peer = nginx.start({{u"/api/state"_s, QByteArray::fromStdString(whole)}}, &why);
    if (!peer) std::fprintf(stderr, "no nginx beside the whole state: %s\n", qPrintable(why));
    whole = std::string();
    const std::string body = "{\"qty\":1,\"sell_unit_coins\":1600000,\"tax_rate\":3.0}";
    for (int i = 0; i < 7; ++i) {
        const std::string sale = "POST " + sell_path(lots.at(n++ % lots.size())).toStdString() +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\n"
                                 "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
        QElapsedTimer t;
        t.start();
        if (bench::exchange_once(port, sale)) note("sale_http_plain", years, ms_since(t));
        if (!peer) continue;
        t.restart();
        if (bench::exchange_once(nginx.port(), "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
            note("sale_http_plain_nginx", years, ms_since(t));
    }
}

void BM_sale_http(benchmark::State& st) {
    const int years = int(st.range(0));
    Served s;
    if (!s.open(fresh_copy(years))) return st.SkipWithError("no service");
    datadesk::Datadesk api(std::make_shared<datadesk::HttpTransport>(s.url()));
    api.get(u"/api/state"_s); // the client holds the state, as a desk does
    const QList<qint64> lots = lots_to_sell(years);
    int n = 0;
    for (auto _ : st) {
        timed_sale(st, api, lots, n, "sale_http", years);
    }
    // The peer: a client that takes the whole state as the answer of its sale.
    const std::string body = "{\"qty\":1,\"sell_unit_coins\":1600000,\"tax_rate\":3.0}";
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const qint64 bytes = raw_request(s.front->port(), "POST",
                                         sell_path(lots.at(n++ % lots.size())).toStdString(), true, body);
        note("sale_http_whole", years, ms_since(t));
        note("sale_http_whole_gzip_MB", years, double(bytes) / 1e6);
    }
    note("state_json_MB", years, double(raw_request(s.front->port(), "GET", "/api/state", false)) / 1e6);
    plain_sales(s.front->port(), lots, n, years);
}

// The same sale by the data client against a service that keeps its records compact, as "--serve".
void BM_sale_serve(benchmark::State& st) {
    const int years = int(st.range(0));
    Served s;
    if (!s.open(fresh_copy(years), dataservice::Service::Keep::Compact))
        return st.SkipWithError("no service");
    datadesk::Datadesk api(std::make_shared<datadesk::HttpTransport>(s.url()));
    api.get(u"/api/state"_s);
    const QList<qint64> lots = lots_to_sell(years);
    int n = 0;
    for (auto _ : st) {
        timed_sale(st, api, lots, n, "sale_serve", years);
    }
}

void BM_sale_inprocess(benchmark::State& st) {
    const int years = int(st.range(0));
    QString err;
    auto svc = dataservice::Service::open(fresh_copy(years), &err);
    if (!svc) return st.SkipWithError("no service");
    datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(svc));
    api.get(u"/api/state"_s);
    const QList<qint64> lots = lots_to_sell(years);
    int n = 0;
    for (auto _ : st)
        timed_sale(st, api, lots, n, "sale_inprocess", years);
}

void BM_get_state(benchmark::State& st) {
    const int years = int(st.range(0));
    const QString dir = fresh_copy(years);
    for (auto _ : st) {
        Served s;
        if (!s.open(dir)) return st.SkipWithError("no service");
        datadesk::Datadesk api(std::make_shared<datadesk::HttpTransport>(s.url()));
        QElapsedTimer t;
        t.start();
        QVariantMap first = api.get(u"/api/state"_s);
        const double ms = ms_since(t);
        note("get_first", years, ms);
        st.SetIterationTime(ms / 1e3);
        for (int i = 0; i < 3; ++i) {
            t.restart();
            QVariantMap again = api.get(u"/api/state"_s);
            benchmark::DoNotOptimize(again);
            note("get_cached", years, ms_since(t));
        }
        for (int i = 0; i < 3; ++i) {
            t.restart();
            raw_request(s.front->port(), "GET", "/api/state", true);
            note("get_cached_whole_gzip", years, ms_since(t));
        }
        // The peer of the first: the whole state's bytes to a plain client, the first after open.
        st.PauseTiming();
        Served again;
        if (!again.open(dir)) return st.SkipWithError("no service");
        t.restart();
        raw_request(again.front->port(), "GET", "/api/state", true);
        note("get_first_whole_gzip", years, ms_since(t));
        st.ResumeTiming();
    }
}

// ---------------------------------------------------------------- a client PC and its host

// The host on a copy of the size's database.
struct LanPair : bench::LanPair {
    explicit LanPair(int years) {
        QFile::copy(master(years) + u"/tolvane.db"_s, host_dir() + u"/tolvane.db"_s);
        start_host(120000);
        start_client();
    }
};

void BM_lan(benchmark::State& st) {
    const int years = int(st.range(0));
    LanPair p(years);
    if (!p.ok) return st.SkipWithError("no host");
    try {
        p.api->get(u"/api/state"_s); // the client desk holds the host's state
    } catch (const datadesk::ApiError& e) {
        std::fprintf(stderr, "lan: %s\n", qPrintable(e.message()));
        return st.SkipWithError("no state from the host");
    }
    const QList<qint64> lots = lots_to_sell(years);
    int n = 0;
    for (auto _ : st) {
        timed_sale(st, *p.api, lots, n, "lan_sale", years);
        QElapsedTimer t;
        t.start();
        QVariantMap again = p.api->get(u"/api/state"_s);
        benchmark::DoNotOptimize(again);
        note("lan_reload", years, ms_since(t));
    }
}

// ---------------------------------------------------------------- cold load beside sqlite3

void BM_cold_load(benchmark::State& st) {
    const int years = int(st.range(0));
    const QString dir = fresh_copy(years);
    const QString sql =
        u"SELECT id, data FROM inventory; SELECT id, data FROM sales; SELECT id, data FROM merchant_chars; "
        u"SELECT id, data FROM upgrade_sessions; SELECT id, data FROM upgrades; SELECT id, data FROM losses; "
        u"SELECT id, data FROM price_history; SELECT id, data FROM watchlist; SELECT id, data FROM "
        u"capital_logs; "
        u"SELECT id, data FROM custom_items; SELECT id, session_id, data FROM session_items; "
        u"SELECT key, value FROM settings;"_s;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        QString err;
        auto svc = dataservice::Service::open(dir, &err);
        if (!svc) return st.SkipWithError("open failed");
        const double ms = ms_since(t);
        st.SetIterationTime(ms / 1e3);
        note("cold_load", years, ms);
        st.PauseTiming();
        svc.reset();
        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice());
        t.restart();
        cli.start(u"sqlite3"_s, {u"-json"_s, u"-readonly"_s, dir + u"/tolvane.db"_s, sql});
        if (!cli.waitForFinished(600000) || cli.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 CLI missing or failed (apt-get install sqlite3)\n");
        } else {
            note("cold_load_sqlite3_json", years, ms_since(t));
        }
        st.ResumeTiming();
    }
}

// ---------------------------------------------------------------- an export imported back

// The whole export of a size, sent back over HTTP as an import (its body goes to a file in the
// data folder as it comes); the state after it must be the state before.
void BM_export_import(benchmark::State& st) {
    const int years = int(st.range(0));
    Served s;
    if (!s.open(fresh_copy(years))) return st.SkipWithError("no service");
    httplib::Client cli("127.0.0.1", s.front->port());
    cli.set_read_timeout(600, 0);
    cli.set_write_timeout(600, 0);
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        httplib::Result exported = cli.Get("/api/export/json");
        if (!exported || exported->status != 200) return st.SkipWithError("export failed");
        note("export_ms", years, ms_since(t));
        note("export_MB", years, double(exported->body.size()) / 1e6);
        const qint64 before = raw_request(s.front->port(), "GET", "/api/state", false);
        // The export as an import document that replaces everything.
        std::string body = std::move(exported->body);
        const size_t open = body.find('{');
        if (open == std::string::npos) return st.SkipWithError("export is no object");
        body.insert(open + 1, "\"replace_all\":true,");
        t.restart();
        httplib::Result imported = cli.Post("/api/import", body, "application/json");
        const double ms = ms_since(t);
        if (!imported || imported->status != 200) {
            std::fprintf(stderr, "import: %d %s\n", imported ? imported->status : -1,
                         imported ? imported->body.substr(0, 300).c_str() : "no answer");
            return st.SkipWithError("import refused");
        }
        st.SetIterationTime(ms / 1e3);
        note("import_ms", years, ms);
        const qint64 after = raw_request(s.front->port(), "GET", "/api/state", false);
        if (std::abs(after - before) > 64)
            std::fprintf(stderr, "import: state %lld bytes, was %lld\n", after, before);
    }
}

// ---------------------------------------------------------------- the desk

void BM_desk_start(benchmark::State& st) {
    const int years = int(st.range(0));
    const QString dir = fresh_copy(years);
    for (auto _ : st) {
        QElapsedTimer clock;
        clock.start();
        bool failed = false;
        std::unique_ptr<shell::Desk> desk = shell::Desk::begin(
            benchdesk::desk_options(dir), [&failed](const QString&, const QString&) { failed = true; });
        desk->window()->resize(1500, 860);
        desk->window()->show();
        pass_until([&] { return failed || desk->ready(); });
        stallbook::StockTab* stock = stock_tab(desk->window());
        pass_until([&] { return failed || !stock || stock->refresh_count() > 0; });
        if (failed) return st.SkipWithError("desk did not open");
        QCoreApplication::processEvents(); // the filled tab painted
        const double ms = ms_since(clock);
        st.SetIterationTime(ms / 1e3);
        note("desk_start", years, ms);
        st.PauseTiming();
        close_desk(desk);
        st.ResumeTiming();
    }
}

void BM_desk_sale(benchmark::State& st) {
    const int years = int(st.range(0));
    std::unique_ptr<shell::Desk> desk = open_shown_desk(fresh_copy(years));
    if (!desk) return st.SkipWithError("desk did not open");
    shell::MerchantWindow* win = desk->window();
    const uikit::DialogHandler prev = sell_at_once();
    int n = 0;
    for (auto _ : st) {
        const QVariantMap lot = lot_to_sell(win->state, n++ % 50);
        QElapsedTimer clock;
        clock.start();
        win->open_sell_inventory(lot);
        note("desk_sale_call", years, ms_since(clock));
        QCoreApplication::processEvents(); // the new state painted
        const double ms = ms_since(clock);
        st.SetIterationTime(ms / 1e3);
        note("desk_sale", years, ms);
    }
    uikit::set_dialog_handler(prev);
    // The same road in its parts: the form, the request, the application of the answer
    // (apply_new_state) and the paint.
    for (int i = 0; i < 10; ++i) {
        const QVariantMap lot = lot_to_sell(win->state, n++ % 50);
        QElapsedTimer part;
        part.start();
        QVariantMap body;
        {
            dealforms::SellItemDialog dialog(win, win->state, lot);
            benchdesk::confirm_one_piece(&dialog);
            body = dialog.result_payload() ? dialog.result_payload()->to_map() : QVariantMap();
        }
        note("desk_sale_form", years, ms_since(part));
        part.restart();
        const QVariantMap answer = win->api->post(sell_path(lot.value(u"id"_s).toLongLong()), body);
        note("desk_sale_request", years, ms_since(part));
        part.restart();
        win->apply_new_state(answer, u"💰 Satış kaydedildi"_s);
        note("desk_sale_apply", years, ms_since(part));
        part.restart();
        QCoreApplication::processEvents();
        note("desk_sale_paint", years, ms_since(part));
    }
    desk->shutdown();
}

// ---------------------------------------------------------------- memory

// A child of this program: the desk on DIR, every tab seen once, five sales; prints its VmRSS.
int desk_rss_main(const QString& dir) {
    std::unique_ptr<shell::Desk> desk = open_shown_desk(dir);
    if (!desk) return 1;
    shell::MerchantWindow* win = desk->window();
    if (qEnvironmentVariableIsSet("TOLVANE_BENCH_RSS_STEPS")) {
        const struct mallinfo2 mi = mallinfo2();
        std::fprintf(stderr, "opened %.1f (malloc in use %.1f, free %.1f, mapped %.1f)\n",
                     status_mib(0, "VmRSS:"), double(mi.uordblks) / 1048576.0,
                     double(mi.fordblks) / 1048576.0, double(mi.hblkhd) / 1048576.0);
    }
    for (int i = 0; i < win->tabs->count(); ++i) {
        win->tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        if (qEnvironmentVariableIsSet("TOLVANE_BENCH_RSS_STEPS"))
            std::fprintf(stderr, "tab %d %.1f\n", i, status_mib(0, "VmRSS:"));
    }
    win->tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();
    const uikit::DialogHandler prev = sell_at_once();
    for (int i = 0; i < 5; ++i) {
        win->open_sell_inventory(lot_to_sell(win->state, i));
        QCoreApplication::processEvents();
    }
    uikit::set_dialog_handler(prev);
    std::printf("%.1f %.1f\n", status_mib(0, "VmRSS:"), status_mib(0, "VmHWM:"));
    std::fflush(stdout);
    desk->shutdown();
    return 0;
}

void BM_memory(benchmark::State& st) {
    const int years = int(st.range(0));
    for (auto _ : st) {
        // "--serve" in a process of its own, after what clients ask of it.
        const int port = free_port(SOCK_STREAM);
        QProcess serve;
        serve.setProcessChannelMode(QProcess::MergedChannels);
        serve.start(QCoreApplication::applicationFilePath(),
                    {u"--serve"_s, fresh_copy(years), QString::number(port)});
        QByteArray out;
        while (!out.contains("listening") && serve.waitForReadyRead(120000))
            out += serve.readAll();
        datadesk::Datadesk api(std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(port)));
        try {
            raw_request(port, "GET", "/api/state", true);
            api.get(u"/api/state"_s);
            // A plain client's whole-state answers and sales: memory before, right after and once
            // the plain answer was let go.
            note("serve_rss_before_plain_MiB", years, status_mib(serve.processId(), "VmRSS:"));
            const QList<qint64> plain_lots = lots_to_sell(years);
            int plain_n = int(plain_lots.size()) - 1;
            raw_request(port, "GET", "/api/state", false);
            for (int i = 0; i < 3; ++i)
                raw_request(port, "POST", sell_path(plain_lots.at(plain_n--)).toStdString(), false,
                            "{\"qty\":1,\"sell_unit_coins\":1600000,\"tax_rate\":3.0}");
            note("serve_rss_after_plain_MiB", years, status_mib(serve.processId(), "VmRSS:"));
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < 11000) // the plain answer is kept 10 s for the next plain client
                QThread::msleep(100);
            note("serve_rss_plain_let_go_MiB", years, status_mib(serve.processId(), "VmRSS:"));
            const QList<qint64> lots = lots_to_sell(years);
            for (int i = 0; i < 5; ++i)
                api.post(sell_path(lots.at(i)), sale_body());
            api.get(u"/api/state"_s);
            raw_request(port, "GET", "/api/state", true);
        } catch (const datadesk::ApiError& e) {
            std::fprintf(stderr, "serve: %s\n", qPrintable(e.message()));
        }
        note("serve_rss_MiB", years, status_mib(serve.processId(), "VmRSS:"));
        serve.terminate();
        serve.waitForFinished(30000);

        QProcess desk;
        desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk.start(QCoreApplication::applicationFilePath(), {u"--desk-rss"_s, fresh_copy(years)});
        desk.waitForFinished(600000);
        const QList<QByteArray> parts = desk.readAllStandardOutput().trimmed().split(' ');
        note("desk_rss_MiB", years, parts.value(0).toDouble());
        note("db_file_MiB", years, double(db_bytes(years)) / (1024.0 * 1024.0));
        st.SetIterationTime(0.001);
    }
}

// ---------------------------------------------------------------- the table

void print_table(const QList<int>& years) {
    struct Row {
        const char* label;
        const char* key;
        const char* peer_label;
        const char* peer;
    };
    const Row rows[] = {
        {"sale over HTTP, ms", "sale_http", "whole-state answer, ms", "sale_http_whole"},
        {"", nullptr, "whole-state answer gzip, MB", "sale_http_whole_gzip_MB"},
        {"", nullptr, "state JSON, MB", "state_json_MB"},
        {"a plain client's sale (whole state, identity), ms", "sale_http_plain",
         "nginx sending the same bytes, ms", "sale_http_plain_nginx"},
        {"sale over HTTP to a compact service (--serve), ms", "sale_serve", nullptr, nullptr},
        {"sale in-process, ms", "sale_inprocess", nullptr, nullptr},
        {"LAN client: sale until it holds the state, ms", "lan_sale", nullptr, nullptr},
        {"LAN client: reload, ms", "lan_reload", nullptr, nullptr},
        {"GET /api/state first after open, ms", "get_first", "whole state gzip to a plain client, ms",
         "get_first_whole_gzip"},
        {"GET /api/state cached, ms", "get_cached", "whole state gzip to a plain client, ms",
         "get_cached_whole_gzip"},
        {"desk: start to tabs filled, ms", "desk_start", nullptr, nullptr},
        {"desk: sale until ready, ms", "desk_sale", "of it the apply step, ms", "desk_sale_apply"},
        {"", nullptr, "of it the call, before the paint, ms", "desk_sale_call"},
        {"", nullptr, "... the form, ms", "desk_sale_form"},
        {"", nullptr, "... the request, ms", "desk_sale_request"},
        {"", nullptr, "... the paint, ms", "desk_sale_paint"},
        {"export over HTTP, ms", "export_ms", "export, MB", "export_MB"},
        {"the export imported back over HTTP, ms", "import_ms", nullptr, nullptr},
        {"cold load of the service, ms", "cold_load", "sqlite3 CLI JSON dump, ms", "cold_load_sqlite3_json"},
        {"memory: desk, MiB", "desk_rss_MiB", nullptr, nullptr},
        {"memory: --serve after requests, MiB", "serve_rss_MiB", "database file, MiB", "db_file_MiB"},
        {"memory: --serve before a plain client, MiB", "serve_rss_before_plain_MiB",
         "right after its answers, MiB", "serve_rss_after_plain_MiB"},
        {"", nullptr, "10 s later (let go), MiB", "serve_rss_plain_let_go_MiB"},
    };
    auto cell = [&](const char* key, int y) {
        if (!key) return std::string();
        const double m = median(samples()[{key, y}]);
        if (m < 0) return std::string("-");
        char buf[32];
        std::snprintf(buf, sizeof buf, m >= 100 ? "%.0f" : "%.1f", m);
        return std::string(buf);
    };
    std::printf("\n%-52s", "measure (median)");
    for (int y : years)
        std::printf(" %9d y", y);
    std::printf("   | %-40s", "peer");
    for (int y : years)
        std::printf(" %9d y", y);
    std::printf("\n");
    for (const Row& r : rows) {
        std::printf("%-52s", r.label);
        for (int y : years)
            std::printf(" %11s", cell(r.key, y).c_str());
        std::printf("   | %-40s", r.peer_label ? r.peer_label : "");
        for (int y : years)
            std::printf(" %11s", cell(r.peer, y).c_str());
        std::printf("\n");
    }
    // Ratios the targets name.
    for (int y : years) {
        const double load = median(samples()[{"cold_load", y}]);
        const double cli = median(samples()[{"cold_load_sqlite3_json", y}]);
        const double serve = median(samples()[{"serve_rss_MiB", y}]);
        const double file = median(samples()[{"db_file_MiB", y}]);
        std::printf("%2d y: cold load / sqlite3 dump %.2f, --serve / database file %.2f\n", y,
                    cli > 0 ? load / cli : -1, file > 0 ? serve / file : -1);
        const double plain = median(samples()[{"sale_http_plain", y}]);
        const double nginx = median(samples()[{"sale_http_plain_nginx", y}]);
        const double before = median(samples()[{"serve_rss_before_plain_MiB", y}]);
        const double after = median(samples()[{"serve_rss_after_plain_MiB", y}]);
        const double let_go = median(samples()[{"serve_rss_plain_let_go_MiB", y}]);
        std::printf("%2d y: plain client's sale / nginx %.2f; --serve memory after a plain client / before "
                    "%.2f, once let go %.2f\n",
                    y, nginx > 0 ? plain / nginx : -1, before > 0 ? after / before : -1,
                    before > 0 ? let_go / before : -1);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--host") == 0)
        return dataservice::run_headless(QString::fromLocal8Bit(argv[2]),
                                         QString::fromLatin1(argv[3]).toInt(), true);
    if (argc == 4 && qstrcmp(argv[1], "--serve") == 0)
        return dataservice::run_headless(QString::fromLocal8Bit(argv[2]),
                                         QString::fromLatin1(argv[3]).toInt(), false);
    benchdesk::offscreen_as_launched();
    QApplication app(argc, argv);
    shell::apply_app_font(app);
    benchdesk::report_boxes();
    if (argc == 3 && qstrcmp(argv[1], "--desk-rss") == 0)
        return desk_rss_main(QString::fromLocal8Bit(argv[2]));

    const QList<int> years = years_to_run();
    for (int y : years)
        master(y); // seeded before anything is timed
    auto add = [&](const char* name, void (*fn)(benchmark::State&), int iterations) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        for (int y : years)
            b->Arg(y);
        b->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    add("sale_http", &BM_sale_http, 20);
    add("sale_serve", &BM_sale_serve, 20);
    add("sale_inprocess", &BM_sale_inprocess, 20);
    add("get_state", &BM_get_state, 3);
    add("lan", &BM_lan, 10);
    add("cold_load", &BM_cold_load, 3);
    add("desk_start", &BM_desk_start, 3);
    add("desk_sale", &BM_desk_sale, 20);
    add("export_import", &BM_export_import, 1);
    add("memory", &BM_memory, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table(years);
    return 0;
}
