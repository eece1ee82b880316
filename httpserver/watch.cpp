// The watch thread: it accepts, keeps each new connection in the lobby until its first head came
// whole and passed check_raw_head, then hands it to the library; it walks the table for the head,
// body, answer and idle deadlines and holds the caps per address and in all, evicting the oldest
// connection that holds nobody's work. A head that never ends costs no thread of the library.
#include "httpserver/server_impl.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

using namespace Qt::StringLiterals;

namespace httpserver {

using detail::Conn;
using detail::Owner;
using detail::Phase;

namespace {

constexpr int ACCEPT_PAUSE_MS = 100; // out of descriptors: let closes catch up

const QString CUT_HEAD = u"İstek yarıda kaldı: bağlantı başlıklar bitmeden kapandı."_s;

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
    // Its owner sees the end and closes; the descriptor stays its own. One being handed over may
    // already be closed by the library and its number taken again.
    if (c.owner != Owner::Handing) ::shutdown(c.fd, SHUT_RDWR);
    if (c.owner == Owner::Lobby) wake();
}

// Answers on the socket while the library does not speak on it, then swallows input for a while.
void Server::Impl::answer_and_drain(Conn& c, int status, const QString& message, Clock::time_point now) {
    uncount(c);
    std::optional<Answer> a;
    try {
        a = refusals(status, message);
    } catch (...) {
    }
    if (!a || c.owner == Owner::Handing) {
        close_soon(c);
        return;
    }
    a->status = status;
    detail::send_now(c.fd, detail::raw_answer(*a));
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Draining;
    c.since = now;
}

// Closes the oldest connection that holds nobody's work (idle or still sending its head).
bool Server::Impl::evict_one(const QByteArray* addr) {
    Conn* oldest = nullptr;
    for (auto& [key, c] : conns) {
        if (!c->counted || c->owner == Owner::Handing) continue;
        if (c->phase != Phase::Opened && c->phase != Phase::Head && c->phase != Phase::Idle) continue;
        if (addr && c->addr != *addr) continue;
        if (!oldest || c->since < oldest->since || (c->since == oldest->since && c->serial < oldest->serial))
            oldest = c.get();
    }
    if (!oldest) return false;
    close_soon(*oldest);
    return true;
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
        return c.since + Millis(detail::DRAIN_MS);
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
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
}

// ---------------------------------------------------------------- the watch thread

void Server::Impl::watch() {
    std::vector<epoll_event> events(64);
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lk(m);
            if (watch_stop) break;
            if (stopping.load() && !lobby_closed) close_lobby();
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = conns.begin(); it != conns.end();) {
                Conn& c = *it->second;
                if (c.owner == Owner::Lobby && c.phase == Phase::Closing) {
                    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
                    ::close(c.fd);
                    it = conns.erase(it);
                    continue;
                }
                Clock::time_point due = deadline(c);
                if (due <= now && c.owner == Owner::Handing) {
                    // The library never took it up (it failed and closed the descriptor itself).
                    uncount(c);
                    handing.erase(c.fd);
                    it = conns.erase(it);
                    continue;
                }
                if (due <= now) {
                    on_deadline(c, now);
                    due = deadline(c);
                }
                next = std::min(next, due);
                ++it;
            }
            if (accept_paused) next = std::min(next, accept_resume);
            planned = next;
            if (next != Clock::time_point::max())
                timeout = int(std::clamp<qint64>(std::chrono::duration_cast<Millis>(next - now).count() + 1,
                                                 0, 60'000));
        }
        const int n = ::epoll_wait(epoll_fd, events.data(), int(events.size()), timeout);
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < n; ++i) {
            void* const p = events[size_t(i)].data.ptr;
            if (p == &wake_fd) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
            } else if (p == &listen_fd) {
                accept_all(now);
            } else {
                lobby_event(static_cast<Conn*>(p), events[size_t(i)].events);
            }
        }
        if (accept_paused && now >= accept_resume && !stopping.load()) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = &listen_fd;
            ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
            accept_paused = false;
        }
    }
}

void Server::Impl::close_lobby() {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
    for (auto it = conns.begin(); it != conns.end();) {
        Conn& c = *it->second;
        if (c.owner != Owner::Lobby) {
            ++it;
            continue;
        }
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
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
                epoll_event ev{};
                ev.data.ptr = &listen_fd;
                ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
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
            if (stopping.load() || int(conns.size()) >= limits.max_conns + limits.refusal_slack) {
                ::close(fd);
                continue;
            }
            ref->serial = next_serial++;
            ref->since = now;
            conns.emplace(ref, std::move(c));
            bool refuse = false;
            if (per_addr[ref->addr] >= limits.max_conns_per_addr && !evict_one(&ref->addr)) refuse = true;
            if (!refuse && counted >= limits.max_conns && !evict_one(nullptr)) refuse = true;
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
        // Edge-triggered: the head is only peeked at, so its bytes stay readable until the library
        // reads them; a new edge comes with each new piece and with the caller's half-close.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = ref;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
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
    const QByteArrayView bytes(peek_buf.constData(), qsizetype(n));
    qsizetype start = 0;
    if (detail::head_end(bytes, &start) < 0) {
        if (n >= cap || n - start > limits.max_head)
            return lobby_refuse(c, {431, u"İstek başlıkları çok büyük."_s});
        if (peer_done) return lobby_refuse(c, {400, CUT_HEAD});
        return; // more to come, within the head's time
    }
    // Requests sent at once after the first are checked here too, as far as they came.
    detail::Walk walk = detail::walk_heads(bytes, 0, limits);
    if (walk.ends.empty()) return lobby_refuse(c, walk.bad);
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
            if (c->drained > detail::DRAIN_MAX) return lobby_close(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return lobby_close(c);
    }
}

void Server::Impl::lobby_close(Conn* c) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    std::lock_guard<std::mutex> lk(m);
    uncount(*c);
    conns.erase(c);
    changed.notify_all();
}

void Server::Impl::hand_over(Conn* c) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
    bool refused = false;
    {
        std::lock_guard<std::mutex> lk(m);
        refused = stopping.load() || c->phase != Phase::Head;
        if (!refused) {
            c->owner = Owner::Handing;
            handing[c->fd] = c;
        }
    }
    if (refused) {
        ::close(c->fd);
        std::lock_guard<std::mutex> lk(m);
        uncount(*c);
        conns.erase(c);
        return;
    }
    // The library queues it to its own thread, which sends the notice (opened) and starts the
    // connection's thread; it closes the descriptor itself when it cannot.
    if (MHD_add_connection(daemon, c->fd, reinterpret_cast<const sockaddr*>(&c->sa), c->sa_len) != MHD_YES) {
        std::lock_guard<std::mutex> lk(m);
        auto it = handing.find(c->fd);
        if (it != handing.end() && it->second == c) {
            handing.erase(it);
            uncount(*c);
            conns.erase(c);
        }
    }
}

} // namespace httpserver
