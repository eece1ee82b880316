// The I/O role: it accepts, keeps each new connection in the lobby until its first head came
// whole and passed check_raw_head, then hands it to the library; it drives the library, showing it
// a socket as readable only when no head there waits to be checked; it walks the table for the
// head, body, answer, idle and drain deadlines and holds the caps per address and in all, a new
// connection taking the place of another (victim) when full; it swallows what the caller of a
// connection that ended after an answer still sends. The thread that leads hands the role on when
// it takes a request to handle.
#include "httpserver/server_impl.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace httpserver {

namespace {

constexpr int ACCEPT_PAUSE_MS = 100; // out of descriptors: let closes catch up
// While handlers run, the leader looks again at least this often: a thread that gives its answer
// to the library then moves a deadline (the answer's, the idle one) without waking it.
constexpr int BUSY_LOOK_MS = 1000;
// How long an address that an admission vouched for keeps its standing, and how many are kept.
constexpr auto TRUST_FOR = std::chrono::minutes(15);
constexpr size_t TRUSTED_ADDRS = 1024;

const QString CUT_HEAD = u"İstek yarıda kaldı: bağlantı başlıklar bitmeden kapandı."_s;
const QString HEAD_TOO_LARGE = u"İstek başlıkları çok büyük."_s;

// The first head in `bytes`, or where it fails; *whole is false while more has to come.
Failure first_head(QByteArrayView bytes, qsizetype cap, bool peer_done, const Server::Limits& limits,
                   qint64 at, detail::Walk* walk, bool* whole) {
    qsizetype start = 0;
    *whole = detail::head_end(bytes, &start) >= 0;
    if (!*whole) {
        if (bytes.size() >= cap || bytes.size() - start > limits.max_head) return {431, HEAD_TOO_LARGE};
        if (peer_done) return {400, CUT_HEAD};
        return {};
    }
    // Requests sent at once after it are checked too, as far as they came.
    *walk = detail::walk_heads(bytes, at, limits);
    return walk->ends.empty() ? walk->bad : Failure();
}

} // namespace

// ---------------------------------------------------------------- accounting (under m)

void Server::Impl::uncount(Conn& c) {
    if (!c.counted) return;
    c.counted = false;
    --counted;
    auto it = per_addr.find(c.addr);
    if (it != per_addr.end() && --it->second <= 0) per_addr.erase(it);
}

void Server::Impl::close_soon(Conn& c) {
    uncount(c);
    c.phase = Phase::Closing;
    ::shutdown(c.fd, SHUT_RDWR); // its owner sees the end and closes; the descriptor stays its own
    wake();
}

void Server::Impl::answer_and_drain(Conn& c, int status, const QString& message, Clock::time_point now) {
    uncount(c);
    std::optional<Answer> a;
    try {
        a = refusals(status, message);
    } catch (...) {
    }
    if (!a) {
        close_soon(c);
        return;
    }
    a->status = status;
    send_and_drain(c, *a, now);
}

void Server::Impl::send_and_drain(Conn& c, const Answer& a, Clock::time_point now, qint64 swallow) {
    uncount(c);
    detail::send_now(c.fd, detail::raw_answer(a));
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Draining;
    c.since = now;
    c.drained = 0;
    c.swallow = std::max(swallow, detail::DRAIN_MAX);
}

// Answered connections first (what they swallow is a courtesy), then those that hold nobody's
// work (a head still coming, idle) of unknown callers, then, for a known newcomer only, an unknown
// caller's body or answer, then a known caller's head or idle; the oldest first within each. A
// connection whose request is admitted or handled keeps its place.
Server::Impl::Conn* Server::Impl::victim(const Conn& newcomer, const QByteArray* addr,
                                         bool counted_only) const {
    Conn* best = nullptr;
    int best_rank = 0;
    for (const auto& [key, c] : conns) {
        if (c.get() == &newcomer || (addr && c->addr != *addr) || (counted_only && !c->counted)) continue;
        int rank = -1;
        switch (c->phase) {
        case Phase::Draining:
            rank = 0;
            break;
        case Phase::Opened:
        case Phase::Head:
        case Phase::Idle:
            if (!c->trusted)
                rank = 1;
            else if (newcomer.trusted)
                rank = 3;
            break;
        case Phase::Body:
        case Phase::Writing:
            if (!c->trusted && newcomer.trusted) rank = 2;
            break;
        case Phase::Admitting:
        case Phase::Handling:
        case Phase::Closing:
            break;
        }
        if (rank < 0) continue;
        if (!best || rank < best_rank ||
            (rank == best_rank &&
             (c->since < best->since || (c->since == best->since && c->serial < best->serial)))) {
            best = c.get();
            best_rank = rank;
        }
    }
    return best;
}

bool Server::Impl::evict_for(const Conn& newcomer, const QByteArray* addr, bool counted_only) {
    Conn* v = victim(newcomer, addr, counted_only);
    if (!v) return false;
    close_soon(*v);
    return true;
}

bool Server::Impl::is_trusted_addr(const QByteArray& addr, Clock::time_point now) {
    const auto it = trusted_addrs.find(addr);
    if (it == trusted_addrs.end()) return false;
    if (it->second > now) return true;
    trusted_addrs.erase(it);
    return false;
}

void Server::Impl::vouch(Conn& c, Clock::time_point now) {
    c.trusted = true;
    if (c.loopback) return;
    if (trusted_addrs.size() >= TRUSTED_ADDRS && !trusted_addrs.count(c.addr))
        std::erase_if(trusted_addrs, [&](const auto& e) { return e.second <= now; });
    if (trusted_addrs.size() < TRUSTED_ADDRS || trusted_addrs.count(c.addr))
        trusted_addrs[c.addr] = now + TRUST_FOR;
}

int Server::Impl::open_entries() const {
    return int(std::count_if(conns.begin(), conns.end(),
                             [](const auto& e) { return e.second->phase != Phase::Closing; }));
}

Clock::time_point Server::Impl::deadline(const Conn& c) const {
    switch (c.phase) {
    case Phase::Opened:
    case Phase::Head:
        return c.since + Millis(limits.head_timeout_ms);
    case Phase::Body:
    case Phase::Writing:
        return c.since + Millis(limits.body_grace_ms) + Millis(c.bytes * 1000 / limits.min_rate);
    case Phase::Idle:
        return c.since + Millis(limits.idle_timeout_ms);
    case Phase::Draining:
        return c.since + Millis(detail::DRAIN_MS) +
               Millis((c.swallow - detail::DRAIN_MAX) * 1000 / limits.min_rate);
    case Phase::Admitting:
    case Phase::Handling:
    case Phase::Closing:
        break;
    }
    return Clock::time_point::max();
}

void Server::Impl::on_deadline(Conn& c, Clock::time_point now) {
    switch (c.phase) {
    case Phase::Opened:
    case Phase::Head:
    case Phase::Body:
        answer_and_drain(c, 408, u"İstek zamanında tamamlanmadı (bağlantı çok yavaş veya yarıda kaldı)."_s,
                         now);
        break;
    default:
        close_soon(c);
        break;
    }
}

void Server::Impl::moved(const Conn& c) {
    changed.notify_all();
    const Clock::time_point due = deadline(c);
    if (due < planned) {
        planned = due;
        wake();
    }
}

void Server::Impl::wake() {
    if (is_leader()) return; // it looks again before it waits
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
}

// ---------------------------------------------------------------- the I/O role

void Server::Impl::watch_conn(Conn& c) {
    if (c.polled) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = &c;
    c.polled = ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &ev) == 0;
}

void Server::Impl::unwatch(Conn& c) {
    if (!c.polled) return;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    c.polled = false;
}

bool Server::Impl::is_leader() const {
    return detail::t_leading == this;
}

Server::Impl::Exchange* Server::Impl::lead() {
    detail::t_leading = this;
    std::unique_lock<std::mutex> io(io_m);
    detail::t_io = this;
    if (events.empty()) events.resize(64);
    Exchange* job = nullptr;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lk(m);
            if (watch_stop) break;
            if (stopping.load() && !lobby_closed) close_lobby();
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            walk_deadlines(now, &next);
            if (accept_paused) next = std::min(next, accept_resume);
            if (busy.load() > 0) next = std::min(next, now + Millis(BUSY_LOOK_MS));
            planned = next;
            if (next != Clock::time_point::max())
                timeout = int(std::clamp<qint64>(std::chrono::duration_cast<Millis>(next - now).count() + 1,
                                                 0, 60'000));
        }
        // Also the jobs that a thread giving its answer to the library read behind it.
        if ((job = pass_on())) break;
        run_round(io, timeout);
        if (accept_paused && Clock::now() >= accept_resume) accept_paused = false;
    }
    detail::t_io = nullptr;
    detail::t_leading = nullptr;
    return job;
}

// A request to handle: this thread runs it and the role goes on. A reader's request is mostly
// answered at once: the role is left open for this thread to take back, and the jobs behind it
// wait for it (the keeper calls waiting threads for the role and for them if it takes long); for
// a writer's, waiting threads are called now.
Server::Impl::Exchange* Server::Impl::pass_on() {
    Exchange* job = nullptr;
    qsizetype called = 0;
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lk(job_m);
        if (waiting == 0 || !(job = take_job())) return nullptr;
        leading = false;
        const qsizetype others = reads.size() + writes.size();
        if (job->writer)
            called = std::min<qsizetype>(waiting, 1 + others);
        else
            set_open(now, job);
    }
    for (qsizetype i = 0; i < called; ++i)
        job_cv.notify_one();
    if (!job->writer) {
        last_open = now.time_since_epoch().count();
        if (keeper_asleep) {
            // Taken so that a keeper about to sleep is waiting when it is called.
            std::lock_guard<std::mutex> kl(keeper_m);
            keeper_cv.notify_one();
        }
    }
    std::lock_guard<std::mutex> lk(m);
    planned = std::min(planned, Clock::now() + Millis(BUSY_LOOK_MS)); // as the next leader plans
    return job;
}

void Server::Impl::walk_deadlines(Clock::time_point now, Clock::time_point* next) {
    for (auto it = conns.begin(); it != conns.end();) {
        Conn& c = *it->second;
        if (c.owner == Owner::Lobby && c.phase == Phase::Closing) {
            unwatch(c);
            ::close(c.fd);
            it = conns.erase(it);
            continue;
        }
        if (c.held && c.phase == Phase::Closing) release(c); // the library reads the end and closes
        Clock::time_point due = deadline(c);
        if (due <= now) {
            on_deadline(c, now);
            due = deadline(c);
        }
        *next = std::min(*next, due);
        ++it;
    }
}

// One round: waits for our poller and for the sockets the library waits on, takes our own events,
// then lets the library read and write what is ready. fds[0] is our poller, fds[1] the wake-up,
// fds[2] the listening socket. io_m is left while it polls, so that a thread with an answer gives
// it to the library meanwhile: what it changed is looked at again after the poll.
Server::Impl::Waits Server::Impl::library_waits() const {
    Waits w;
    FD_ZERO(&w.read);
    FD_ZERO(&w.write);
    FD_ZERO(&w.except);
    MHD_get_fdset2(daemon, &w.read, &w.write, &w.except, &w.top, FD_SETSIZE);
    return w;
}

void Server::Impl::run_round(std::unique_lock<std::mutex>& io, int timeout) {
    Waits waits = library_waits();
    fd_set& rs = waits.read;
    fd_set& ws = waits.write;
    fd_set& es = waits.except;
    const MHD_socket top = waits.top;
    using Ms = MHD_UNSIGNED_LONG_LONG;
    Ms library_ms = 0;
    if (MHD_get_timeout(daemon, &library_ms) == MHD_YES)
        timeout = int(std::min<Ms>(library_ms, timeout < 0 ? Ms(60'000) : Ms(timeout)));
    fds.clear();
    fds.push_back({epoll_fd, POLLIN, 0});
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({accept_paused || lobby_closed ? -1 : listen_fd, POLLIN, 0});
    for (int fd = 0; fd <= top; ++fd) {
        short want = 0;
        if (FD_ISSET(fd, &rs) && !held_fds[size_t(fd)]) want |= POLLIN;
        if (FD_ISSET(fd, &ws)) want |= POLLOUT;
        if (!want) continue;
        fds.push_back({fd, want, 0});
        polled[size_t(fd)] = char(((want & POLLIN) ? 1 : 0) | ((want & POLLOUT) ? 2 : 0));
    }
    const fd_set waited_write = ws;
    detail::t_io = nullptr;
    io.unlock();
    const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
    leader_waits = true;
    io.lock();
    leader_waits = false;
    detail::t_io = this;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&es); // the library closes a descriptor in it as broken
    for (size_t i = 3; i < fds.size(); ++i) {
        const int fd = fds[i].fd;
        polled[size_t(fd)] = 0;
        const short got = n > 0 ? fds[i].revents : 0;
        const short want = fds[i].events;
        // A connection held meanwhile has its next head checked before the library reads it.
        if ((want & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR)) && !held_fds[size_t(fd)]) FD_SET(fd, &rs);
        if ((want & POLLOUT) && (got & (POLLOUT | POLLHUP | POLLERR))) FD_SET(fd, &ws);
    }
    if (fds[1].revents) {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
    }
    if (fds[0].revents) our_events();
    if (fds[2].revents) accept_all(Clock::now());
    // A head just handed over or checked is read at once.
    for (int fd : ready_now)
        FD_SET(fd, &rs);
    ready_now.clear();
    MHD_run_from_select(daemon, &rs, &ws, &es); // also takes up the connections given back meanwhile
    run_fresh_writes(waited_write);
}

// An answer just queued goes out at once: the library tries the sockets it newly waits to write on
// (a full one only says so), and again while it still waits on them, so that an answer written
// whole also ends its request in this round (the library completes it in a further call).
void Server::Impl::run_fresh_writes(const fd_set& waited_write) {
    for (int round = 0; round < 3; ++round) {
        const Waits waits = library_waits();
        bool fresh = false;
        fd_set none, out;
        FD_ZERO(&none);
        FD_ZERO(&out);
        for (int fd = 0; fd <= waits.top; ++fd)
            if (FD_ISSET(fd, &waits.write) && !FD_ISSET(fd, &waited_write)) {
                FD_SET(fd, &out);
                fresh = true;
            }
        if (!fresh) return;
        MHD_run_from_select(daemon, &none, &out, &none);
    }
}

void Server::Impl::our_events() {
    const int n = ::epoll_wait(epoll_fd, events.data(), int(events.size()), 0);
    for (int i = 0; i < n; ++i) {
        Conn* c = static_cast<Conn*>(events[size_t(i)].data.ptr);
        if (c->held)
            held_event(c, events[size_t(i)].events);
        else
            lobby_event(c, events[size_t(i)].events);
    }
}

void Server::Impl::close_lobby() {
    for (auto it = conns.begin(); it != conns.end();) {
        Conn& c = *it->second;
        if (c.owner != Owner::Lobby) {
            ++it;
            continue;
        }
        unwatch(c);
        ::close(c.fd);
        uncount(c);
        it = conns.erase(it);
    }
    lobby_closed = true;
    changed.notify_all();
}

void Server::Impl::accept_all(Clock::time_point now) {
    for (int round = 0; round < 64; ++round) {
        auto c = std::make_unique<Conn>();
        c->sa_len = sizeof c->sa;
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&c->sa), &c->sa_len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                accept_paused = true;
                accept_resume = now + Millis(ACCEPT_PAUSE_MS);
            }
            return;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        c->fd = fd;
        c->addr = detail::numeric_address(reinterpret_cast<const sockaddr*>(&c->sa));
        c->loopback = detail::is_loopback(c->addr);
        Conn* const ref = c.get();
        {
            std::lock_guard<std::mutex> lk(m);
            ref->trusted = ref->loopback || is_trusted_addr(ref->addr, now);
            const int table = limits.max_conns + limits.refusal_slack;
            bool full = int(conns.size()) >= table && open_entries() >= table;
            // The victim's entry goes once its owner has closed it.
            if (full && !stopping.load() && evict_for(*ref, nullptr, false)) full = open_entries() >= table;
            if (stopping.load() || full) {
                ::close(fd);
                continue;
            }
            ref->serial = next_serial++;
            ref->since = now;
            conns.emplace(ref, std::move(c));
            // The library watches descriptors below FD_SETSIZE only.
            bool refuse = fd >= FD_SETSIZE;
            if (per_addr[ref->addr] >= limits.max_conns_per_addr && !evict_for(*ref, &ref->addr, true))
                refuse = true;
            if (!refuse && counted >= limits.max_conns && !evict_for(*ref, nullptr, true)) refuse = true;
            if (per_addr[ref->addr] == 0) per_addr.erase(ref->addr);
            if (refuse) {
                answer_and_drain(*ref, 503, u"Çok fazla açık bağlantı var; biraz sonra yeniden deneyin."_s,
                                 now);
            } else {
                ref->counted = true;
                ++counted;
                ++per_addr[ref->addr];
            }
        }
        // A caller that sent its head with the connect is served at once; the others wait in our
        // poller, edge-triggered: the head is only peeked at, so its bytes stay readable until the
        // library reads them, and a new edge comes with each new piece and with the half-close.
        lobby_event(ref, 0);
        bool waits = false;
        {
            std::lock_guard<std::mutex> lk(m);
            waits = conns.count(ref) && ref->owner == Owner::Lobby;
        }
        if (waits) {
            watch_conn(*ref);
            lobby_event(ref, 0); // what came between the look and the watch
        }
    }
}

void Server::Impl::lobby_event(Conn* c, unsigned events) {
    Phase phase;
    {
        std::lock_guard<std::mutex> lk(m);
        phase = c->phase;
    }
    if (phase == Phase::Closing) return lobby_close(c);
    if (phase == Phase::Draining) return lobby_drain(c);
    if (events & (EPOLLERR | EPOLLHUP)) return lobby_close(c); // reset: nobody reads an answer
    lobby_head(c, events & EPOLLRDHUP);
}

void Server::Impl::lobby_head(Conn* c, bool peer_done) {
    const qsizetype cap = qsizetype(limits.max_head) + 4; // enough to see the end of a head at the cap
    if (peek_buf.size() < cap) peek_buf.resize(cap);
    const ssize_t n = ::recv(c->fd, peek_buf.data(), size_t(cap), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return lobby_close(c); // gone before a byte came: nothing to answer
    {
        std::lock_guard<std::mutex> lk(m);
        if (c->phase != Phase::Opened && c->phase != Phase::Head) return;
        c->phase = Phase::Head;
    }
    detail::Walk walk;
    bool whole = false;
    if (const Failure f = first_head(QByteArrayView(peek_buf.constData(), qsizetype(n)), cap, peer_done,
                                     limits, 0, &walk, &whole))
        return lobby_refuse(c, f);
    if (!whole) return; // more to come, within the head's time
    c->ends.assign(walk.ends.begin(), walk.ends.end());
    c->next_head = walk.next_head;
    c->next_failure = walk.bad;
    hand_over(c);
}

void Server::Impl::lobby_refuse(Conn* c, const Failure& f) {
    {
        std::lock_guard<std::mutex> lk(m);
        answer_and_drain(*c, f.status, f.message, Clock::now());
    }
    lobby_drain(c); // the bytes peeked at are still there, and no new edge tells of them
}

void Server::Impl::lobby_drain(Conn* c) {
    {
        std::lock_guard<std::mutex> lk(m);
        if (c->phase != Phase::Draining) return lobby_close(c);
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c->drained += n;
            if (c->drained > c->swallow) return lobby_close(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return lobby_close(c);
    }
}

void Server::Impl::lobby_close(Conn* c) {
    unwatch(*c);
    ::close(c->fd);
    std::lock_guard<std::mutex> lk(m);
    uncount(*c);
    conns.erase(c);
    changed.notify_all();
}

void Server::Impl::hand_over(Conn* c) {
    unwatch(*c);
    {
        std::lock_guard<std::mutex> lk(m);
        if (stopping.load() || c->phase != Phase::Head) {
            ::close(c->fd);
            uncount(*c);
            conns.erase(c);
            return;
        }
        c->owner = Owner::Library;
    }
    // In the library's external mode its notice (opened) comes within this call.
    adding = c;
    const MHD_Result added =
        MHD_add_connection(daemon, c->fd, reinterpret_cast<const sockaddr*>(&c->sa), c->sa_len);
    adding = nullptr;
    if (added != MHD_YES) {
        // The library closed the descriptor itself.
        std::lock_guard<std::mutex> lk(m);
        uncount(*c);
        conns.erase(c);
        return;
    }
    ready_now.push_back(c->fd);
}

// ---------------------------------------------------------------- a kept-alive connection's next head

void Server::Impl::hold(Conn& c) {
    c.held = true;
    held_fds[size_t(c.fd)] = 1;
    // Mostly the next head is there already and passes: then the poller never sees the socket.
    // Added after the look, it still tells of bytes that came in between.
    held_event(&c, 0);
    if (c.held) watch_conn(c);
}

void Server::Impl::release(Conn& c) {
    if (!c.held) return;
    unwatch(c);
    c.held = false;
    held_fds[size_t(c.fd)] = 0;
    ready_now.push_back(c.fd);
}

void Server::Impl::held_event(Conn* c, unsigned events) {
    Phase phase;
    {
        std::lock_guard<std::mutex> lk(m);
        phase = c->phase;
    }
    if (phase == Phase::Closing) return release(*c);
    if (phase == Phase::Draining) {
        // Our answer is out; what the caller still sends is swallowed, then the library closes.
        char buf[16384];
        for (;;) {
            const ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0 && (c->drained += n) <= c->swallow) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            std::lock_guard<std::mutex> lk(m);
            close_soon(*c);
            return release(*c);
        }
    }
    const qsizetype cap = qsizetype(limits.max_head) + 4;
    if (peek_buf.size() < cap) peek_buf.resize(cap);
    const ssize_t n = ::recv(c->fd, peek_buf.data(), size_t(cap), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return release(*c); // the caller is done; the library reads the end
    {
        std::lock_guard<std::mutex> lk(m);
        if (c->phase == Phase::Idle) {
            c->phase = Phase::Head; // its time starts with its first byte
            c->since = Clock::now();
            moved(*c);
        }
    }
    detail::Walk walk;
    bool whole = false;
    const Failure f = first_head(QByteArrayView(peek_buf.constData(), qsizetype(n)), cap, events & EPOLLRDHUP,
                                 limits, c->next_head, &walk, &whole);
    if (!f && !whole) return;
    if (!f) {
        c->ends.assign(walk.ends.begin(), walk.ends.end());
        c->next_head = walk.next_head;
        c->next_failure = walk.bad;
        return release(*c);
    }
    // Answered here, where the library does not speak; it sees nothing of the rest.
    answer_raw(*c, f);
    held_event(c, 0);
}

} // namespace httpserver
