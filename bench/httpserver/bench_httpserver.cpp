// The shared HTTP server beside the data service's own front on the same GET with the same answer:
// one kept-alive client (on a new connection when the server's cap of requests on one ends it),
// eight at once, and a new connection per request, for a small answer and
// a state-sized one. Each pair ends with the ratio of their times per request (shared / front).
#include "dataservice/dataservice.h"
#include "httpserver/httpserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace Qt::StringLiterals;

namespace {

enum Kind { Front = 0, Shared = 1 };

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
    int front_port = 0;
    int shared_port = 0;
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
        s.front_port = s.front->port();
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
        s.shared_port = s.shared->port();
    }
    return s;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One GET on `fd`; false when the answer did not come whole.
bool get(int fd, const std::string& request, std::string& buf) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
    buf.clear();
    size_t head_end = std::string::npos;
    size_t need = 0;
    char chunk[65536];
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = buf.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const size_t at = buf.find("Content-Length: ");
                if (at == std::string::npos || at > head_end) return false;
                need = head_end + 4 + std::stoul(buf.substr(at + 16));
            }
        }
        if (head_end != std::string::npos && buf.size() >= need) return buf.compare(9, 3, "200") == 0;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, size_t(n));
    }
}

std::mutex results_lock;
std::map<std::string, double> results; // ns per request, by benchmark name without the kind

void record(benchmark::State& state, const std::string& name, double seconds) {
    if (state.thread_index() != 0 || state.iterations() == 0) return;
    std::lock_guard<std::mutex> lk(results_lock);
    results[name + (state.range(0) == Front ? "/front" : "/shared")] =
        seconds * 1e9 / double(state.iterations());
}

// Whether the answer in `buf` ends its connection (the server's cap of requests on one).
bool closes(const std::string& buf) {
    const size_t head_end = buf.find("\r\n\r\n");
    const size_t at = buf.find("Connection: close");
    return at != std::string::npos && at < head_end;
}

void BM_KeptAlive(benchmark::State& state) {
    Servers& s = servers(state.range(1));
    const int port = state.range(0) == Front ? s.front_port : s.shared_port;
    int fd = connect_to(port);
    const std::string request = "GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string buf;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!get(fd, request, buf)) {
            state.SkipWithError("no answer");
            break;
        }
        if (closes(buf)) { // as a client does: the next request on a new connection
            ::close(fd);
            fd = connect_to(port);
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(buf.size()));
    record(state,
           "kept_alive/" + std::to_string(state.range(1)) + "/threads:" + std::to_string(state.threads()),
           secs);
}

void BM_NewConnection(benchmark::State& state) {
    Servers& s = servers(state.range(1));
    const int port = state.range(0) == Front ? s.front_port : s.shared_port;
    const std::string request =
        "GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string buf;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int fd = connect_to(port);
        const bool ok = fd >= 0 && get(fd, request, buf);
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

void args(benchmark::internal::Benchmark* b) {
    for (int size : {64, 1024 * 1024})
        for (int kind : {Front, Shared})
            b->Args({kind, size});
    b->ArgNames({"shared", "bytes"});
}

} // namespace

BENCHMARK(BM_KeptAlive)->Apply(args)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KeptAlive)->Apply(args)->UseRealTime()->Threads(8)->MinTime(1.0);
BENCHMARK(BM_NewConnection)->Apply(args)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-44s %12s %12s %8s\n", "time per request (us)", "front", "shared", "ratio");
    for (const auto& [name, ns] : results) {
        if (name.size() < 6 || name.compare(name.size() - 6, 6, "/front") != 0) continue;
        const std::string base = name.substr(0, name.size() - 6);
        const auto shared = results.find(base + "/shared");
        if (shared == results.end()) continue;
        std::printf("%-44s %12.1f %12.1f %8.2f\n", base.c_str(), ns / 1000.0, shared->second / 1000.0,
                    shared->second / ns);
    }
    benchmark::Shutdown();
    return 0;
}
