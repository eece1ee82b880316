// The server on libmicrohttpd: the threads that lead or run the handlers while a connection is
// suspended, and start and stop. The library's calls and the way of one request through them are
// in requests.cpp, the I/O role in watch.cpp.
#include "httpserver/server_impl.h"

#include "core/gzip.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace httpserver {

namespace {

void quiet_log(void*, const char*, va_list) {}

} // namespace

// ---------------------------------------------------------------- the threads

void Server::Impl::post(Exchange* ex) {
    {
        std::lock_guard<std::mutex> lk(job_m);
        if (!jobs_stop) {
            (ex->writer ? writes : reads).push_back(ex);
            return; // the thread that drives the library looks at the jobs once it is done
        }
    }
    {
        std::lock_guard<std::mutex> lk(m);
        ex->abandoned = true;
    }
    MHD_resume_connection(ex->connection); // the library closes it in its next run
}

Server::Impl::Exchange* Server::Impl::take_job() {
    if (jobs_stop) return nullptr;
    std::deque<Exchange*>* q = nullptr;
    if (!reads.empty())
        q = &reads;
    else if (!writes.empty() && busy_writers < workers - 1)
        q = &writes;
    if (!q) return nullptr;
    Exchange* ex = q->front();
    q->pop_front();
    ++busy;
    if (ex->writer) ++busy_writers;
    return ex;
}

// Every thread of the server: it leads while nobody does, else runs a job, else waits.
void Server::Impl::serve() {
    std::unique_lock<std::mutex> lk(job_m);
    for (;;) {
        if (threads_stop) return;
        Exchange* ex = nullptr;
        if (!leading) {
            leading = true;
            set_open(Clock::time_point::max(), nullptr);
            lk.unlock();
            ex = lead(); // with a job it took, having handed the role on; nullptr at the stop
            if (!ex) {
                lk.lock();
                continue;
            }
        } else if ((ex = take_job())) {
            const bool more = waiting > 0 && !(reads.empty() && writes.empty());
            lk.unlock();
            if (more) job_cv.notify_one();
        } else {
            ++waiting;
            job_cv.wait(lk);
            --waiting;
            continue;
        }
        const bool writer = ex->writer;
        run_handler(*ex); // ex is the library's again once this returns
        lk.lock();
        --busy;
        if (writer) --busy_writers;
        if (jobs_stop) job_done.notify_all();
    }
}

// While the role was left open lately, looks every LOOK_MS: when a reader's request held it longer
// than that, waiting threads are called to lead and to run the jobs behind it, so that no handler
// holds up the I/O or the other requests for long, while the most requests, answered at once, cost
// no thread's wake-up at all.
void Server::Impl::keep_lead() {
    std::unique_lock<std::mutex> kl(keeper_m);
    while (!keeper_stop) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point late = now - Millis(detail::LOOK_MS);
        if (open_hint.load() <= late.time_since_epoch().count()) {
            std::lock_guard<std::mutex> lk(job_m);
            if (!leading && open_since <= late && waiting > 0) {
                set_open(Clock::time_point::max(), nullptr);
                const qsizetype called = std::min<qsizetype>(waiting, 1 + reads.size() + writes.size());
                for (qsizetype i = 0; i < called; ++i)
                    job_cv.notify_one();
            }
        }
        const Clock::rep quiet = (now - Millis(detail::KEEP_LOOKING_MS)).time_since_epoch().count();
        if (last_open.load() < quiet) {
            // Said before looking again: a leader that opens the role meanwhile sees it and calls.
            keeper_asleep = true;
            if (last_open.load() < quiet) keeper_cv.wait(kl);
            keeper_asleep = false;
        } else {
            keeper_cv.wait_for(kl, Millis(detail::LOOK_MS));
        }
    }
}

void Server::Impl::set_open(Clock::time_point since, const Exchange* ex) {
    open_since = since;
    open_hint = since.time_since_epoch().count();
    open_for = ex;
}

void Server::Impl::run_handler(Exchange& ex) {
    Request& r = ex.req;
    std::optional<Answer> out;
    try {
        out = handle(r);
    } catch (...) {
        out = refusal(500, u"Beklenmeyen sunucu hatası."_s); // nothing: closed without a word
    }
    r.body = QByteArray(); // freed before the answer is written
    {
        std::lock_guard<std::mutex> lk(job_m);
        if (open_for == &ex) set_open(Clock::time_point::max(), nullptr);
    }
    if (out) compress(*out, r);
    MHD_Connection* connection = ex.connection;
    // Not waited for: a leader in its round gives the answer to the library itself, and one that
    // has polled goes first.
    std::unique_lock<std::mutex> io(io_m, std::defer_lock);
    if (!leader_waits.load()) io.try_lock();
    {
        std::lock_guard<std::mutex> lk(m);
        if (ex.large) {
            ex.large = false;
            --large_in_use;
        }
        ex.answer = std::move(out);
        ex.abandoned = !ex.answer;
    }
    MHD_resume_connection(connection);
    if (!io.owns_lock()) {
        wake();
        return;
    }
    // The library calls final_call again within this run, which queues the answer; the answer
    // goes out as far as the socket takes it, and requests sent behind it are read on.
    detail::t_io = this;
    fd_set waited_write;
    FD_ZERO(&waited_write);
    for (size_t i = 3; i < fds.size(); ++i) // the leader's poll, while it polls
        if (polled[size_t(fds[i].fd)] & 2) FD_SET(fds[i].fd, &waited_write);
    for (int round = 0; round < 4; ++round) {
        fd_set rs, ws, es;
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        FD_ZERO(&es);
        for (int fd : ready_now)
            FD_SET(fd, &rs);
        ready_now.clear();
        MHD_run_from_select(daemon, &rs, &ws, &es);
        run_fresh_writes(waited_write);
        MHD_UNSIGNED_LONG_LONG library_ms = 1;
        if (ready_now.empty() && (MHD_get_timeout(daemon, &library_ms) != MHD_YES || library_ms > 0)) break;
    }
    after_foreign_run();
    detail::t_io = nullptr;
}

void Server::Impl::after_foreign_run() {
    bool wanted = !ready_now.empty();
    const Waits waits = library_waits();
    for (int fd = 0; fd <= waits.top && !wanted; ++fd) {
        const char got = polled[size_t(fd)];
        wanted = (FD_ISSET(fd, &waits.read) && !held_fds[size_t(fd)] && !(got & 1)) ||
                 (FD_ISSET(fd, &waits.write) && !(got & 2));
    }
    MHD_UNSIGNED_LONG_LONG library_ms = 0;
    if (!wanted && MHD_get_timeout(daemon, &library_ms) == MHD_YES && library_ms == 0) wanted = true;
    if (wanted) wake();
}

void Server::Impl::compress(Answer& a, const Request& r) {
    if (a.compress && r.accepts_gzip() && a.status >= 200 && a.status < 300 && a.body.size() >= GZIP_MIN &&
        std::none_of(a.headers.cbegin(), a.headers.cend(), [](const auto& h) {
            return h.first.compare("content-encoding", Qt::CaseInsensitive) == 0;
        })) {
        QByteArray gz = core::gzip_compress(a.body);
        if (!gz.isEmpty()) {
            a.body = std::move(gz);
            a.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
            a.headers.append({QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")});
        }
    }
}

void Server::Impl::stop_jobs() {
    std::deque<Exchange*> dropped;
    {
        std::unique_lock<std::mutex> lk(job_m);
        jobs_stop = true;
        dropped.swap(reads);
        dropped.insert(dropped.end(), writes.begin(), writes.end());
        writes.clear();
        job_done.wait(lk, [&] { return busy == 0; });
    }
    if (!dropped.empty()) {
        std::lock_guard<std::mutex> io(io_m); // the leader leaves it while it polls
        for (Exchange* ex : dropped) {
            {
                std::lock_guard<std::mutex> lk(m);
                ex->abandoned = true;
            }
            MHD_resume_connection(ex->connection);
        }
    }
    wake();
}

void Server::Impl::stop_threads() {
    {
        std::lock_guard<std::mutex> lk(m);
        watch_stop = true;
    }
    {
        std::lock_guard<std::mutex> lk(job_m);
        threads_stop = true;
    }
    {
        std::lock_guard<std::mutex> lk(keeper_m);
        keeper_stop = true;
    }
    job_cv.notify_all();
    keeper_cv.notify_all();
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    for (std::thread& t : threads)
        t.join();
    threads.clear();
}

void remove_stale_body_files(const QString& dir) {
    const QStringList names =
        QDir(dir).entryList({QLatin1String(BODY_FILE_PREFIX) + u"*"_s}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(dir + u"/"_s + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.constData());
        ::close(fd);
    }
}

// ---------------------------------------------------------------- start and stop

void Server::Impl::normalise() {
    Limits& l = limits;
    l = configured;
    l.head_timeout_ms = std::max(1, l.head_timeout_ms);
    l.idle_timeout_ms = std::max(1, l.idle_timeout_ms);
    l.body_grace_ms = std::max(0, l.body_grace_ms);
    l.min_rate = std::max<qint64>(1, l.min_rate);
    l.max_body = std::max<qint64>(0, l.max_body);
    l.max_head = std::max<qint64>(256, l.max_head);
    l.max_line = std::max<qint64>(64, l.max_line);
    l.max_header_lines = std::max(1, l.max_header_lines);
    l.max_requests = std::max(1, l.max_requests);
    l.max_conns_per_addr = std::max(1, l.max_conns_per_addr);
    l.max_conns = std::max(1, l.max_conns);
    l.refusal_slack = std::max(0, l.refusal_slack);
    l.max_large_bodies = std::max(1, l.max_large_bodies);
    workers =
        l.workers > 0 ? std::max(2, l.workers) : std::clamp(int(std::thread::hardware_concurrency()), 4, 16);
}

Server::Server(Admit admit, Handle handle, Refusals refusals) : d(std::make_unique<Impl>()) {
    d->admit = std::move(admit);
    d->handle = std::move(handle);
    d->refusals = std::move(refusals);
}

Server::~Server() {
    stop();
}

void Server::set_limits(const Limits& limits) {
    d->configured = limits;
}

Server::Limits Server::limits() const {
    return d->configured;
}

bool Server::start(const QString& host, int port, QString* error) {
    QString dummy;
    if (!error) error = &dummy;
    stop();
    const QString shown_host = host.isEmpty() ? u"127.0.0.1"_s : host;
    if (port < 0 || port > 65535) {
        *error = detail::bind_error(shown_host, port, EINVAL);
        return false;
    }
    bool v6 = false;
    const int fd = detail::bind_listener(shown_host, port, error, &v6);
    if (fd < 0) return false;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int bound = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        bound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    const auto fail = [&](const QString& why) {
        if (d->daemon) MHD_stop_daemon(d->daemon);
        d->daemon = nullptr;
        for (int f : {fd, wake, poller})
            if (f >= 0) ::close(f);
        d->listen_fd = d->wake_fd = d->epoll_fd = -1;
        *error = why;
        return false;
    };
    const QString no_listen =
        u"HTTP sunucusu başlatılamadı: %1:%2 üzerinde dinlenemedi."_s.arg(shown_host).arg(port);
    if (bound <= 0 || wake < 0 || poller < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
        return fail(no_listen);

    d->normalise();
    const Limits& l = d->limits;
    d->stopping = false;
    d->watch_stop = false;
    d->jobs_stop = false;
    d->threads_stop = false;
    d->leading = false;
    d->set_open(Clock::time_point::max(), nullptr);
    d->last_open = 0;
    d->keeper_asleep = false;
    d->keeper_stop = false;
    d->busy = 0;
    d->busy_writers = 0;
    d->waiting = 0;
    d->lobby_closed = false;
    d->accept_paused = false;
    d->planned = Clock::time_point::max();
    d->held_fds.assign(FD_SETSIZE, 0);
    d->polled.assign(FD_SETSIZE, 0);
    d->ready_now.clear();
    // The leader accepts, hands each connection over once its first head came whole, and drives
    // the library, which has no thread of its own.
    const unsigned flags = MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
    const size_t memory = size_t(detail::pool_bytes(l));
    // The table holds the caps; the library's own limit only has to take what the table lets in
    // and the connections given up in a round of accepts that it closes in the next round.
    const unsigned library_limit = unsigned(FD_SETSIZE);
    Impl* impl = d.get();
    d->daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::on_access, impl, MHD_OPTION_NOTIFY_CONNECTION,
                         &Impl::on_connection, impl, MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, impl,
                         MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_uri, impl, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                         memory, MHD_OPTION_CONNECTION_LIMIT, library_limit, MHD_OPTION_CONNECTION_TIMEOUT,
                         0u, MHD_OPTION_EXTERNAL_LOGGER, &quiet_log, nullptr, MHD_OPTION_END);
    if (!d->daemon) return fail(no_listen);
    d->listen_fd = fd;
    d->wake_fd = wake;
    d->epoll_fd = poller;
    d->port = bound;
    try {
        for (int i = 0; i <= d->workers; ++i)
            d->threads.emplace_back([impl] { impl->serve(); });
        d->threads.emplace_back([impl] { impl->keep_lead(); });
    } catch (const std::system_error& e) {
        d->stop_jobs();
        d->stop_threads();
        d->port = 0;
        return fail(u"HTTP sunucusu başlatılamadı: iş parçacığı açılamadı (%1)."_s.arg(
            QString::fromLocal8Bit(e.what())));
    }
    d->serving = true;
    return true;
}

void Server::stop(int answer_grace_ms) {
    if (!d->daemon) return;
    d->stopping = true;
    ::shutdown(d->listen_fd, SHUT_RDWR); // new callers are refused from here on
    {
        // The leader closes the connections still in the lobby and hands no more over.
        std::unique_lock<std::mutex> lk(d->m);
        d->wake();
        d->changed.wait(lk, [&] { return d->lobby_closed; });
    }
    if (answer_grace_ms > 0) {
        std::unique_lock<std::mutex> lk(d->m);
        for (auto& [key, c] : d->conns)
            if (c->phase != Phase::Admitting && c->phase != Phase::Handling && c->phase != Phase::Writing)
                d->close_soon(*c);
        const auto working = [&] {
            return std::any_of(d->conns.begin(), d->conns.end(), [](const auto& e) {
                const Phase p = e.second->phase;
                return p == Phase::Admitting || p == Phase::Handling || p == Phase::Writing;
            });
        };
        d->changed.wait_until(lk, Clock::now() + Millis(answer_grace_ms), [&] { return !working(); });
    }
    d->stop_jobs(); // a handler call under way is waited for
    d->stop_threads();
    MHD_stop_daemon(d->daemon); // closes every connection
    d->daemon = nullptr;
    for (int* f : {&d->listen_fd, &d->epoll_fd, &d->wake_fd}) {
        ::close(*f);
        *f = -1;
    }
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->conns.clear();
        d->per_addr.clear();
        d->counted = 0;
        d->large_in_use = 0;
    }
    d->serving = false;
    d->port = 0;
}

int Server::port() const {
    return d->port;
}

bool Server::running() const {
    return d->serving.load();
}

int Server::connections() const {
    std::lock_guard<std::mutex> lk(d->m);
    return int(d->conns.size());
}

} // namespace httpserver
