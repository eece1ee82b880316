// The shared HTTP server beside the data service's own front and nginx (one worker, from Debian)
// on the same GET with the same answer: one kept-alive client (on a new connection when the
// server's cap of requests on one ends it), eight at once, and a new connection per request, for a
// small answer, a state-sized one and, kept alive, one the size of ten years' whole state. The
// table at the end gives the time per request of each and their ratios.
#include "../common/nginx_peer.h"
#include "../common/raw_http.h"
#include "dataservice/dataservice.h"
#include "httpserver/httpserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

enum Kind { Front = 0, Shared = 1, Nginx = 2 };
const char* const KIND_NAMES[] = {"front", "shared", "nginx"};

constexpr int SMALL = 64;
constexpr int STATE_SIZED = 1024 * 1024;
constexpr int WHOLE_STATE = 80 * 1000 * 1000; // ten heavy years

QByteArray answer_body(qsizetype size) {
    QByteArray body = "{\"state_version\":12345,\"pad\":\"";
    while (body.size() < size - 2)
        body += char('a' + body.size() % 26);
    return body + "\"}";
}

// The same answer from both: a fixed JSON body.
class Fixed : public wire::Handler {
public:
    explicit Fixed(QByteArray body) : m_body(std::move(body)) {}
    wire::Reply handle(const wire::Request&) override {
        wire::Reply r;
        r.raw = m_body;
        r.content_type = "application/json; charset=utf-8";
        return r;
    }

private:
    QByteArray m_body;
};

struct Servers {
    std::unique_ptr<dataservice::HttpFront> front;
    std::unique_ptr<httpserver::Server> shared;
    std::unique_ptr<bench::NginxPeer> nginx;
    int ports[3] = {0, 0, 0}; // by Kind; 0: not running
};

Servers& servers(qsizetype size) {
    static std::map<qsizetype, Servers> all;
    static std::mutex m;
    std::lock_guard<std::mutex> lk(m);
    Servers& s = all[size];
    if (!s.front) {
        const QByteArray body = answer_body(size);
        s.front = std::make_unique<dataservice::HttpFront>(std::make_shared<Fixed>(body));
        QString err;
        if (!s.front->start(u"127.0.0.1"_s, 0, &err)) qFatal("%s", qPrintable(err));
        s.ports[Front] = s.front->port();
        s.shared = std::make_unique<httpserver::Server>(
            [](const httpserver::Request&) { return httpserver::Admission(); },
            [body](const httpserver::Request&) {
                httpserver::Answer a;
                a.content_type = "application/json; charset=utf-8";
                a.body = body;
                return a;
            },
            [](int status, const QString& m) {
                httpserver::Answer a;
                a.status = status;
                a.body = m.toUtf8();
                return std::optional<httpserver::Answer>(a);
            });
        if (!s.shared->start(u"127.0.0.1"_s, 0, &err)) qFatal("%s", qPrintable(err));
        s.ports[Shared] = s.shared->port();
        s.nginx = std::make_unique<bench::NginxPeer>();
        if (s.nginx->start({{u"/api/state/version"_s, body}}, &err))
            s.ports[Nginx] = s.nginx->port();
        else
            std::fprintf(stderr, "no nginx beside us: %s\n", qPrintable(err));
    }
    return s;
}

std::mutex results_lock;
// ns per request, by benchmark name and server: one sample per run (repetitions, interleaved with
// --benchmark_enable_random_interleaving=true, give several).
std::map<std::string, std::vector<double>> results;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    if (state.thread_index() != 0 || state.iterations() == 0) return;
    std::lock_guard<std::mutex> lk(results_lock);
    results[name + "/" + KIND_NAMES[state.range(0)]].push_back(seconds * 1e9 / double(state.iterations()));
}

// Whether the answer's head ends its connection (the server's cap of requests on one).
bool closes(const std::string& head) {
    return head.find("Connection: close") != std::string::npos;
}

int port_of(benchmark::State& state) {
    const int port = servers(state.range(1)).ports[state.range(0)];
    if (!port) state.SkipWithError("server not running");
    return port;
}

void BM_KeptAlive(benchmark::State& state) {
    const int port = port_of(state);
    if (!port) return;
    int fd = bench::connect_to(port);
    const std::string request = "GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string buf;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!bench::exchange(fd, request, buf)) {
            state.SkipWithError("no answer");
            break;
        }
        if (closes(buf)) { // as a client does: the next request on a new connection
            ::close(fd);
            fd = bench::connect_to(port);
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(1));
    record(state,
           "kept_alive/" + std::to_string(state.range(1)) + "/threads:" + std::to_string(state.threads()),
           secs);
}

void BM_NewConnection(benchmark::State& state) {
    const int port = port_of(state);
    if (!port) return;
    const std::string request =
        "GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string buf;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int fd = bench::connect_to(port);
        const bool ok = fd >= 0 && bench::exchange(fd, request, buf);
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("no answer");
            break;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(state.iterations());
    record(state, "new_connection/" + std::to_string(state.range(1)), secs);
}

// Each size runs its three servers one after the other, so that they share the machine's moment.
void args(benchmark::internal::Benchmark* b) {
    for (int size : {SMALL, STATE_SIZED})
        for (int kind : {Front, Shared, Nginx})
            b->Args({kind, size});
    b->ArgNames({"server", "bytes"});
}

void whole_state(benchmark::internal::Benchmark* b) {
    for (int kind : {Front, Shared, Nginx})
        b->Args({kind, WHOLE_STATE});
    b->ArgNames({"server", "bytes"});
}

} // namespace

BENCHMARK(BM_KeptAlive)->Apply(args)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KeptAlive)->Apply(args)->UseRealTime()->Threads(8)->MinTime(1.0);
BENCHMARK(BM_NewConnection)->Apply(args)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KeptAlive)->Apply(whole_state)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-36s %10s %10s %10s %13s %12s %13s\n", "time per request (us, median)", "front", "shared",
                "nginx", "shared/front", "front/nginx", "shared/nginx");
    std::map<std::string, std::map<std::string, double>> rows;
    for (const auto& [name, ns] : results) {
        const size_t slash = name.rfind('/');
        rows[name.substr(0, slash)][name.substr(slash + 1)] = median(ns) / 1000.0;
    }
    const auto cell = [](const std::map<std::string, double>& r, const char* kind) {
        const auto it = r.find(kind);
        return it == r.end() ? -1.0 : it->second;
    };
    const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; };
    for (const auto& [base, r] : rows) {
        const double front = cell(r, "front"), shared = cell(r, "shared"), nginx = cell(r, "nginx");
        std::printf("%-36s %10.1f %10.1f %10.1f %13.2f %12.2f %13.2f\n", base.c_str(), front, shared, nginx,
                    ratio(shared, front), ratio(front, nginx), ratio(shared, nginx));
    }
    benchmark::Shutdown();
    return 0;
}
