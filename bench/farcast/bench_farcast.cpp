// The live server under a party's browsers: 50 pollers, each asking for "/api/live" every 2 s (as the
// live page does) for 60 s, against a provider that builds a full farm payload on every call. Latency
// is measured by the pollers from connect to the end of the answer; the server's CPU time is that of
// this process, the pollers run in a child process of their own. "/health" beside it shows the floor
// of the server without a payload. FARCAST_BENCH_SECONDS shortens the run for a quick look.
#include "farcast/farcast.h"

#include "core/json.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Together the two constants fix the load: 50 requests every 2 s are 25 a second, so a run of 60 s
// plans 30 rounds per poller and 1500 requests in all.
constexpr int pollers = 50;
constexpr auto poll_every = std::chrono::milliseconds(2000);

// An unset variable, a text that atoi reads as 0 and a negative number all fall back to 60; "5"
// gives a run of 5 s.
int run_seconds() {
    const char* s = std::getenv("FARCAST_BENCH_SECONDS");
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? v : 60;
}

// A farm session of 150 kinds of drops among a party of eight, built anew on every call as the farm
// window builds it.
QVariant farm_payload() {
    using core::OrderedMap;
    // Narrow UTF-8 literals, so they go through QString::fromUtf8 below; the first one is the
    // member marked as "me".
    static const char* const members[] = {"Ben",    "Ayşe", "Kılıçusta", "Gölge",
                                          "Şimşek", "Ozan", "Çınar",     "Işık"};
    QVariantList drops, summary, names, matrix_members, items;
    OrderedMap item_lists, totals, coins;
    // Summed over all 150 drops before the member loop starts, because the members' totals and the
    // share data divide the finished sum by 8.
    qint64 value = 0;
    for (int i = 0; i < 150; ++i) {
        // Quantities run 1 to 7 and start over, prices climb by 10000: drop 149 has 149 % 7 = 2,
        // so 3 pieces at 1740000. Nothing here depends on a clock or a random number, so every
        // call builds the same payload.
        const qint64 qty = 1 + i % 7, price = 250000 + 10000LL * i;
        value += qty * price;
        drops.append(QVariant::fromValue(OrderedMap{
            {QStringLiteral("name"), QStringLiteral("Şövalye Eşyası %1").arg(i)},
            {QStringLiteral("qty"), qty},
            {QStringLiteral("breakdown"), QStringLiteral("Ben: 1, Ayşe: %1").arg(qty - 1)},
            {QStringLiteral("unit_price"), price},
            {QStringLiteral("total_value"), qty * price},
            {QStringLiteral("last_seen"), QStringLiteral("12:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("is_trash"), i % 9 == 0}}));
        // The share list takes the first 60 kinds, which keeps it shorter than the full drop list.
        if (i < 60)
            items.append(QVariant::fromValue(
                OrderedMap{{QStringLiteral("name"), QStringLiteral("Şövalye Eşyası %1").arg(i)},
                           {QStringLiteral("qty"), qty},
                           {QStringLiteral("unit_price"), price},
                           {QStringLiteral("total"), qty * price}}));
    }
    for (int m = 0; m < 8; ++m) {
        const QString name = QString::fromUtf8(members[m]);
        names.append(name);
        // The inner list is wrapped in a QVariant so that it is appended as one element, a pair of
        // name and "is me"; appending the bare list would splice its two values into the outer
        // one.
        matrix_members.append(QVariant(QVariantList{name, m == 0}));
        summary.append(QVariant::fromValue(
            OrderedMap{{QStringLiteral("name"), name},
                       {QStringLiteral("is_me"), m == 0},
                       {QStringLiteral("count"), 20 + m},
                       {QStringLiteral("total_val"), value / 8},
                       {QStringLiteral("items_detail"), QStringLiteral("Şövalye Eşyası 1 x2, Eşya 7 x1")}}));
        QVariantList list;
        // The drop numbers are k * 7 + m, from 0 up to 19 * 7 + 7 = 140, so every name listed here
        // also occurs among the 150 drops.
        for (int k = 0; k < 20; ++k)
            list.append(QVariant::fromValue(
                OrderedMap{{QStringLiteral("item"), QStringLiteral("Şövalye Eşyası %1").arg(k * 7 + m)},
                           {QStringLiteral("count"), 1 + k % 3}}));
        item_lists.insert(name, QVariant::fromValue(list));
        totals.insert(name, QVariant::fromValue(OrderedMap{{QStringLiteral("count"), 20 + m},
                                                           {QStringLiteral("val"), value / 8}}));
        coins.insert(name, 1250000LL * (m + 1));
    }
    OrderedMap p;
    p.insert(QStringLiteral("session_id"), 42);
    p.insert(QStringLiteral("is_active"), true);
    p.insert(QStringLiteral("timer_str"), QStringLiteral("02:14:09"));
    p.insert(QStringLiteral("total_coins"), 36000000LL);
    p.insert(QStringLiteral("my_drops"), 310);
    p.insert(QStringLiteral("party_drops"), 290);
    p.insert(QStringLiteral("total_drops"), 600);
    p.insert(QStringLiteral("total_value"), value);
    p.insert(QStringLiteral("last_drop"), QStringLiteral("Şövalye Eşyası 149"));
    p.insert(QStringLiteral("party_members"), names);
    p.insert(QStringLiteral("drops"), drops);
    p.insert(QStringLiteral("party_summary"), summary);
    p.insert(
        QStringLiteral("party_matrix"),
        QVariant::fromValue(OrderedMap{{QStringLiteral("members"), matrix_members},
                                       {QStringLiteral("member_item_lists"), QVariant::fromValue(item_lists)},
                                       {QStringLiteral("member_totals"), QVariant::fromValue(totals)}}));
    p.insert(QStringLiteral("member_coins"), QVariant::fromValue(coins));
    p.insert(QStringLiteral("share_data"),
             QVariant::fromValue(OrderedMap{{QStringLiteral("total_pool"), value},
                                            {QStringLiteral("per_person"), value / 8},
                                            {QStringLiteral("members_count"), 8},
                                            {QStringLiteral("items"), items}}));
    return QVariant::fromValue(p);
}

double cpu_seconds(const rusage& r) {
    // User and system time together. The microsecond parts are added before the division and may
    // pass one million: 1.7 s user and 0.6 s system give 1 + 1300000 / 1e6 = 2.3.
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// One request over a new connection; microseconds until the server closed, or -1.
long one_request(int port, const std::string& request, size_t* bytes) {
    // The clock starts before the socket is made, so the time covers opening it, the connect, the
    // server's work and the transfer.
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Stays -1 unless the whole exchange succeeds. A refused connect, a short send, a receive
    // error or an answer of no bytes all end as a failure, and `bytes` then keeps what the caller
    // had in it.
    long result = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[65536];
        size_t got = 0;
        ssize_t n;
        // The end of the answer is the server closing the connection, not a length in its header,
        // so a server that kept it open would hold the poller here.
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            got += size_t(n);
        // recv gives 0 on an orderly close and -1 on an error, so an answer cut off by a reset
        // does not count as a latency. The size includes the HTTP header.
        if (n == 0 && got > 0) {
            *bytes = got;
            result = long(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    ::close(fd);
    return result;
}

// The pollers, in the child: every latency in microseconds (-1 for a failure) goes to `out`.
[[noreturn]] void run_pollers(int in, int out, int seconds) {
    // This read is the starting gate: the child is forked before the server exists and blocks here
    // until the parent sends "port target" and a newline. The zeroed buffer and the limit of 255
    // characters keep the text terminated for sscanf.
    char line[256] = {};
    ssize_t got = 0;
    while (got < ssize_t(sizeof line) - 1) {
        const ssize_t n = ::read(in, line + got, 1);
        if (n <= 0 || line[got] == '\n') break;
        ++got;
    }
    int port = 0;
    char target[200] = {};
    std::sscanf(line, "%d %199s", &port, target);
    // Guards `samples` and `last_bytes`, which the threads touch once each, after their last
    // request, so waiting for the lock never falls into a measured time.
    std::mutex lock;
    std::vector<long> samples;
    size_t last_bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int p = 0; p < pollers; ++p) {
        // The poller's number is captured by value because the loop changes it while the threads
        // run; everything else is shared by reference and outlives them through the joins below.
        // The numbers spread the first requests 40 ms apart over one interval.
        threads.emplace_back([&, p] {
            // The browsers opened the page at different moments.
            auto next = start + poll_every * p / pollers;
            std::vector<long> mine;
            size_t bytes = 0;
            while (next < end) {
                std::this_thread::sleep_until(next);
                // The time is appended with "&t=", so the target must already contain a "?"; that
                // is why the parent sends "/health?x=1" and not the bare path.
                const std::string req =
                    std::string("GET ") + target +
                    "&t=" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
                mine.push_back(one_request(port, req, &bytes));
                // Counted from the planned moment and not from the end of the answer, so a slow
                // answer does not thin out the load. After an answer of more than 2 s the next
                // request goes out at once.
                next += poll_every;
            }
            std::lock_guard g(lock);
            samples.insert(samples.end(), mine.begin(), mine.end());
            // The last thread to finish wins; the figure is the size of one answer, not a sum.
            last_bytes = bytes;
        });
    }
    for (auto& t : threads)
        t.join();
    // The report is the count, the answer size and then the raw samples, in this machine's own
    // layout. poll_run reads it in the same order and with the same types, so both ends have to
    // change together.
    const size_t count = samples.size();
    [[maybe_unused]] ssize_t w = ::write(out, &count, sizeof count);
    w = ::write(out, &last_bytes, sizeof last_bytes);
    w = ::write(out, samples.data(), count * sizeof(long));
    ::_exit(0);
}

// A pipe may hand over less than was asked for, so the read goes on until `size` bytes are in.
// False means an error or that the writer closed early; a size of 0 succeeds without a read, which
// covers a report with no samples.
bool read_exact(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

void poll_run(benchmark::State& state, bool feed) {
    const int seconds = run_seconds();
    for (auto _ : state) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        // The pollers fork before the server has a thread.
        const pid_t child = ::fork();
        // The child closes the pipe ends it does not use and never comes back from run_pollers.
        // The parent does the same with its own: without closing its copy of the child's writing
        // end, it would wait forever for a report from a child that died.
        if (child == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            run_pollers(to_child[0], from_child[1], seconds);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);

        farcast::LiveFarcast live([] { return farm_payload(); }, QStringLiteral("127.0.0.1"), 18780);
        // The server has to run before the go line is written, since the port and the token sent
        // to the child are asked from it.
        live.start();
        const std::string target =
            feed ? "/api/live?k=" + live.access_token().toStdString() : std::string("/health?x=1");
        // Taken after the start and, at the end, before the stop, so neither is charged to the
        // answers. RUSAGE_SELF adds up all threads of this process and leaves the child out.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string go = std::to_string(live.port()) + " " + target + "\n";
        [[maybe_unused]] const ssize_t w = ::write(to_child[1], go.data(), go.size());

        size_t count = 0, bytes = 0;
        std::vector<long> samples;
        bool ok = read_exact(from_child[0], &count, sizeof count) &&
                  read_exact(from_child[0], &bytes, sizeof bytes);
        if (ok) {
            samples.resize(count);
            ok = read_exact(from_child[0], samples.data(), count * sizeof(long));
        }
        // Runs from just before the go line to the last sample read, so it includes starting the
        // poller threads and is a little longer than the requested seconds.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        live.stop();
        // Waiting reaps the child and gives its own CPU time, apart from the server's.
        rusage child_usage{};
        int status = 0;
        ::wait4(child, &status, 0, &child_usage);
        ::close(to_child[1]);
        ::close(from_child[0]);
        if (!ok) {
            state.SkipWithError("the pollers did not report");
            return;
        }
        // Failures leave the percentiles but stay in the "failed" counter; otherwise their -1
        // would sort first and make the latencies look better.
        std::vector<long> good;
        for (long s : samples)
            if (s >= 0) good.push_back(s);
        std::sort(good.begin(), good.end());
        // The nearest sample by rank, from microseconds to milliseconds: with 1500 good samples
        // p99 is index 0.99 * 1499 + 0.5, cut to 1484. Without any good sample it is 0.
        auto pct = [&](double q) {
            if (good.empty()) return 0.0;
            return double(good[std::min(good.size() - 1, size_t(q * double(good.size() - 1) + 0.5))]) /
                   1000.0;
        };
        const double server_cpu = cpu_seconds(after) - cpu_seconds(before);
        state.counters["requests"] = double(samples.size());
        state.counters["failed"] = double(samples.size() - good.size());
        state.counters["answer_bytes"] = double(bytes);
        state.counters["p50_ms"] = pct(0.50);
        state.counters["p99_ms"] = pct(0.99);
        state.counters["max_ms"] = good.empty() ? 0.0 : double(good.back()) / 1000.0;
        state.counters["server_cpu_s"] = server_cpu;
        // 3 s of CPU over 60 s is 5 %; work on several threads at once can take it above 100.
        state.counters["server_cpu_pct_of_core"] = 100.0 * server_cpu / wall;
        state.counters["pollers_cpu_s"] = cpu_seconds(child_usage);
        // The target is printed for the reader only; a slower run still ends as a success.
        std::printf("%s: %zu requests, %zu failed, p50 %.2f ms, p99 %.2f ms (target < 20 ms), max %.2f ms, "
                    "server CPU %.2f s over %.0f s (%.2f %% of one core)\n",
                    feed ? "/api/live" : "/health", samples.size(), samples.size() - good.size(), pct(0.5),
                    pct(0.99), good.empty() ? 0.0 : double(good.back()) / 1000.0, server_cpu, wall,
                    100.0 * server_cpu / wall);
    }
}

void BM_LiveFeed_50Pollers(benchmark::State& state) {
    poll_run(state, true);
}
void BM_HealthFloor_50Pollers(benchmark::State& state) {
    poll_run(state, false);
}

// The cost of one payload build and its JSON: what each answer costs besides the network.
void BM_PayloadJson(benchmark::State& state) {
    core::JsonStyle style;
    style.indent = -1;
    style.item_separator = QStringLiteral(", ");
    style.key_separator = QStringLiteral(": ");
    size_t bytes = 0;
    for (auto _ : state) {
        // Build and writing both lie inside the timed loop, so the result is their sum.
        const QByteArray out = core::write_json(farm_payload(), style);
        bytes = size_t(out.size());
        benchmark::DoNotOptimize(out.constData());
    }
    state.counters["bytes"] = double(bytes);
}

} // namespace

BENCHMARK(BM_PayloadJson)->Unit(benchmark::kMicrosecond);
// One iteration is already a full run of many requests. Real time is used because the main thread
// spends the run blocked on the pipe, where its own CPU time says next to nothing.
BENCHMARK(BM_LiveFeed_50Pollers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HealthFloor_50Pollers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
