// A LAN device against the data service and the live page's server, measured: in a network
// namespace of its own (root), where 10.77.0.0/16 sits on the loopback interface and is no loopback
// address, the service runs as "--serve" runs it in a child process with the PIN 1234, the PC
// with the PIN calls from 10.77.0.2, this PC from 127.0.0.1 and the attacker from 10.77.1.x.
//
//   probe_hostile flood    bodies without a PIN (one of 60 MB, 49 of 2 MB, in a loop): the
//                          service's memory (peak and at the end) and the pollers answered
//   probe_hostile bomb     a gzip bomb (about 1 GiB of tiny objects in 1.6 MB) to the import,
//                          from this PC and from the PC with the PIN: memory and outcome
//   probe_hostile conns    16 addresses x 33 connections announcing a body of 2 MB and sending
//                          none: pollers answered, from this PC and from the PC with the PIN
//   probe_hostile live     200 connections "GET /health" announcing 60000 bytes, no token:
//                          live pollers answered
//   probe_hostile all
//
// The service is killed when its memory passes 3 GiB (the machine is shared); that is told.
#include "dataservice/dataservice.h"
#include "farcast/farcast.h"
#include "httpserver/tests/raw_client.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint64 KILL_AT = 3LL * 1024 * 1024 * 1024;
const char* const PIN_PC = "10.77.0.2";
const QByteArray PIN_HEADERS = "X-Tolvane-PC-ID: salon\r\nX-Tolvane-PC: Salon\r\nX-Tolvane-Pin: 1234\r\n";

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Where a caller from `from` reaches the service: this PC at its loopback address, the others at
// its LAN address.
const char* to_of(const char* from) {
    return QByteArray(from).startsWith("127.") ? "127.0.0.1" : "10.77.0.1";
}

// The status of one answer on a new connection within timeout_ms, 0 when none came.
int one_request(const char* from, int port, const QByteArray& request, int timeout_ms) {
    testnet::Raw c(port, from, to_of(from));
    return c.ok() && c.send(request) ? c.answer(timeout_ms).status : 0;
}

qint64 rss_of(pid_t pid, const char* key = "VmRSS:") {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key)) * 1024;
    return -1;
}

// The service in a child process; its memory watched.
struct Service {
    pid_t pid = -1;
    int port = 0;
    QTemporaryDir dir;
    std::atomic<qint64> peak{0};
    std::atomic<bool> killed{false};
    std::atomic<bool> watching{false};
    std::thread watcher;

    bool start() {
        port = 20000 + int(::getpid() % 20000);
        const QByteArray settings =
            "{\"pc_name\": \"Merkez\", \"network_mode\": \"host\", \"lan_pin\": \"1234\"}";
        QFile f(dir.filePath(u"ag_ayarlari.json"_s));
        if (!f.open(QIODevice::WriteOnly) || f.write(settings) != settings.size()) return false;
        f.close();
        const QByteArray folder = dir.path().toLocal8Bit();
        pid = ::fork();
        if (pid == 0) {
            ::setenv("TOLVANE_BIND", "0.0.0.0", 1);
            ::setenv("TOLVANE_DISCOVERY", "127.0.0.1:28765", 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::_exit(dataservice::run_headless(QString::fromLocal8Bit(folder), port, true));
        }
        for (int i = 0; i < 200; ++i) {
            if (one_request("127.0.0.1", port,
                            "GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                            500) == 200)
                break;
            ::usleep(50'000);
        }
        watching = true;
        watcher = std::thread([this] {
            while (watching) {
                const qint64 r = rss_of(pid);
                if (r < 0) break;
                if (r > peak) peak = r;
                if (r > KILL_AT) {
                    killed = true;
                    ::kill(pid, SIGKILL);
                    break;
                }
                ::usleep(5'000);
            }
        });
        // The PC with the PIN proves it once.
        const int proved = one_request(PIN_PC, port, version_request(PIN_HEADERS), 3000);
        if (proved != 200) std::printf("the PC with the PIN got %d\n", proved);
        return proved == 200;
    }
    ~Service() {
        if (pid > 0) stop();
    }
    bool alive() const { return ::kill(pid, 0) == 0 && !killed; }
    QByteArray version_request(const QByteArray& lines) const {
        return "GET /api/state/version HTTP/1.1\r\nHost: 10.77.0.1:" + QByteArray::number(port) + "\r\n" +
               lines + "Connection: close\r\n\r\n";
    }
    void stop() {
        if (pid <= 0) return;
        watching = false;
        if (watcher.joinable()) watcher.join();
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            ::usleep(50'000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

std::string mib(qint64 bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MiB", double(bytes) / (1024.0 * 1024.0));
    return buf;
}

// Pollers: `count` requests one after another (a new connection each, 3 s to answer), at most
// one every `gap_ms`: how many got 200, and the slowest answer.
struct Polled {
    int ok = 0;
    int count = 0;
    int slowest_ms = 0;
    int total_ms = 0;
    std::map<int, int> failed; // the others, by status (0: no answer)
    std::string text() const {
        std::string t = std::to_string(ok) + "/" + std::to_string(count) + " (mean " +
                        std::to_string(total_ms / std::max(1, count)) + " ms, slowest " +
                        std::to_string(slowest_ms) + " ms";
        for (const auto& [status, n] : failed)
            t.append("; ").append(std::to_string(n)).append(" x ").append(std::to_string(status));
        return t + ")";
    }
};
Polled poll_count(const char* from, int port, const QByteArray& request, int count, int gap_ms) {
    Polled p;
    p.count = count;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        const int status = one_request(from, port, request, 3000);
        if (status == 200)
            ++p.ok;
        else
            ++p.failed[status];
        const int spent = int(since(t0) * 1000);
        p.slowest_ms = std::max(p.slowest_ms, spent);
        p.total_ms += spent;
        if (spent < gap_ms) ::usleep(useconds_t(gap_ms - spent) * 1000);
    }
    return p;
}

QByteArray tiny_objects(qsizetype size) {
    QByteArray b = "{\"name\": [";
    while (b.size() < size - 4)
        b += "{},";
    b.chop(1);
    return b + "]}";
}

void flood(int seconds) {
    Service svc;
    if (!svc.start()) {
        std::printf("flood: the service did not start\n");
        return;
    }
    const qint64 before = rss_of(svc.pid);
    const QByteArray small = tiny_objects(2 * 1024 * 1024);
    const QByteArray big = tiny_objects(60 * 1024 * 1024);
    std::atomic<bool> stop{false};
    std::atomic<qint64> sent{0};
    std::vector<std::thread> attackers;
    for (int t = 0; t < 20; ++t)
        attackers.emplace_back([&, t] {
            const std::string from = "10.77.1." + std::to_string(1 + t % 16);
            for (int round = 0; !stop; ++round) {
                const QByteArray& body = round % 50 == 0 ? big : small;
                const QByteArray head =
                    "POST /api/merchant-chars HTTP/1.1\r\nHost: 10.77.0.1:" + QByteArray::number(svc.port) +
                    "\r\nX-Tolvane-PC-ID: x" + QByteArray::number(t) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
                testnet::Raw c(svc.port, from.c_str(), to_of(from.c_str()));
                if (!c.ok()) {
                    ::usleep(10'000);
                    continue;
                }
                if (c.send(head) && c.send(body)) sent += body.size();
                c.closed_within(2000);
            }
        });
    const auto t0 = Clock::now();
    int local_ok = 0, pin_ok = 0, asked = 0;
    while (since(t0) < seconds && svc.alive()) {
        ++asked;
        local_ok += one_request("127.0.0.1", svc.port, svc.version_request({}), 3000) == 200;
        pin_ok += one_request(PIN_PC, svc.port, svc.version_request(PIN_HEADERS), 3000) == 200;
        ::usleep(200'000);
    }
    const double took = since(t0);
    stop = true;
    for (std::thread& t : attackers)
        t.join();
    const bool alive = svc.alive();
    const qint64 after = alive ? rss_of(svc.pid) : -1;
    std::printf("flood (no PIN, 20 senders on 16 addresses, %.0f s, %.0f MB sent): service %s; memory "
                "%s before, peak %s, %s at the end; pollers answered: this PC %d/%d, PC with PIN %d/%d\n",
                took, double(sent) / 1e6, alive ? "alive" : (svc.killed ? "killed at 3 GiB" : "dead"),
                mib(before).c_str(), mib(svc.peak).c_str(), alive ? mib(after).c_str() : "-", local_ok, asked,
                pin_ok, asked);
    svc.stop();
}

// A gzip member of about `size` bytes of tiny objects, made in pieces.
QByteArray bomb(qint64 size) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    QByteArray piece;
    while (piece.size() < 1024 * 1024)
        piece += "{},";
    const QByteArray head = "{\"replace_all\": true, \"losses\": [";
    const QByteArray tail = "{}]}";
    auto feed = [&](const QByteArray& in, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        zs.avail_in = uInt(in.size());
        do {
            char buf[65536];
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, qsizetype(sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (qint64 done = head.size(); done + piece.size() + tail.size() < size; done += piece.size())
        feed(piece, Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

void bomb_run() {
    const QByteArray gz = bomb(1024LL * 1024 * 1024 - 4096);
    for (const char* from : {"127.0.0.1", PIN_PC}) {
        Service svc;
        if (!svc.start()) {
            std::printf("bomb: the service did not start\n");
            return;
        }
        const qint64 before = rss_of(svc.pid);
        const bool local = from[0] == '1' && from[1] == '2';
        const QByteArray request =
            "POST /api/import HTTP/1.1\r\nHost: " + QByteArray(local ? "127.0.0.1:" : "10.77.0.1:") +
            QByteArray::number(svc.port) + "\r\n" + (local ? QByteArray() : PIN_HEADERS) +
            "Content-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
            QByteArray::number(gz.size()) + "\r\nConnection: close\r\n\r\n" + gz;
        const auto t0 = Clock::now();
        std::atomic<int> status{0};
        std::thread sender([&] { status = one_request(from, svc.port, request, 60000); });
        while (status == 0 && svc.alive() && since(t0) < 60)
            ::usleep(20'000);
        const double took = since(t0);
        sender.join();
        const bool alive = svc.alive();
        std::printf("bomb (%.2f MB of gzip, %s): %s after %.1f s; memory %s before, peak %s; a poller "
                    "%s\n",
                    double(gz.size()) / 1e6, local ? "this PC" : "PC with PIN",
                    alive ? ("answered " + std::to_string(status.load())).c_str()
                          : (svc.killed ? "service killed at 3 GiB" : "service dead"),
                    took, mib(before).c_str(), mib(svc.peak).c_str(),
                    alive && one_request("127.0.0.1", svc.port, svc.version_request({}), 3000) == 200
                        ? "is answered"
                        : "gets no answer");
        svc.stop();
    }
}

void conns() {
    Service svc;
    if (!svc.start()) {
        std::printf("conns: the service did not start\n");
        return;
    }
    QList<QByteArray> addresses;
    for (int i = 1; i <= 16; ++i)
        addresses << "10.77.1." + QByteArray::number(i);
    const QByteArray head =
        "POST /api/merchant-chars HTTP/1.1\r\nHost: 10.77.0.1:" + QByteArray::number(svc.port) +
        "\r\nContent-Type: application/json\r\nContent-Length: 2000000\r\n\r\n";
    const Polled calm = poll_count("127.0.0.1", svc.port, svc.version_request({}), 20, 0);
    std::printf("conns: before the attack, this PC %s\n", calm.text().c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> held{0};
    std::thread attack(
        [&] { testnet::hold_heads(addresses, 33, "10.77.0.1", svc.port, head, &stop, &held); });
    ::sleep(2);
    Polled local_ok, pin_ok;
    std::thread local(
        [&] { local_ok = poll_count("127.0.0.1", svc.port, svc.version_request({}), 100, 100); });
    std::thread pin(
        [&] { pin_ok = poll_count(PIN_PC, svc.port, svc.version_request(PIN_HEADERS), 100, 100); });
    local.join();
    pin.join();
    const int open = held;
    stop = true;
    attack.join();
    std::printf("conns (16 addresses x 33 connections announcing 2 MB, sending none; %d open at the end): "
                "answered this PC %s, PC with PIN %s\n",
                open, local_ok.text().c_str(), pin_ok.text().c_str());
    svc.stop();
}

void live() {
    farcast::LiveFarcast server([] { return QVariant(QVariantMap{{u"ok"_s, true}}); }, u"127.0.0.1"_s, 18780);
    const int port = server.start();
    const QByteArray token = server.access_token().toLatin1();
    std::atomic<bool> stop{false};
    std::atomic<int> held{0};
    const QByteArray head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n";
    std::thread attack(
        [&] { testnet::hold_heads({"127.0.0.1"}, 200, "127.0.0.1", port, head, &stop, &held); });
    ::sleep(2);
    const Polled ok = poll_count(
        "127.0.0.1", port, "GET /api/live?k=" + token + "&t=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 60, 250);
    const int open = held;
    stop = true;
    attack.join();
    std::printf(
        "live (200 connections \"GET /health\" announcing 60000 bytes, no token; %d open at the end): "
        "pollers answered %s\n",
        open, ok.text().c_str());
    server.stop();
}

bool enter_namespace() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up && ip addr add 10.77.0.1/16 dev lo && ip route add default dev lo "
                       "src 10.77.0.1") == 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    if (!enter_namespace()) {
        std::fprintf(stderr, "probe_hostile needs root (a network namespace of its own)\n");
        return 2;
    }
    // The service's child is forked before this process starts threads of its own.
    if (what == "flood" || what == "all") flood(30);
    if (what == "bomb" || what == "all") bomb_run();
    if (what == "conns" || what == "all") conns();
    QCoreApplication app(argc, argv);
    if (what == "live" || what == "all") live();
    return 0;
}
