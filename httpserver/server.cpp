// The server on libmicrohttpd. The library reads and frames requests and answers, a thread per
// connection; what it does not do is ours: a table of the connections (filled from its connection
// notices) that a watchdog thread walks for the head, body, answer and idle deadlines, the caps per
// address and in all with eviction of the oldest idle connection, the worker gate, and the few
// answers written on the socket ourselves — when the library is not speaking on it (before a
// request's head is complete, or while its body is read), so that bytes never interleave.
#include "httpserver/framing.h"

#include <QTemporaryFile>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace httpserver {

using detail::Clock;
using detail::Failure;
using Millis = std::chrono::milliseconds;

namespace {

constexpr int DRAIN_MS = 1000;            // reading what a refused client still sends
constexpr qint64 DRAIN_MAX = 1024 * 1024; // ... at most this much

// Where a connection is. Admitting and Handling belong to the connection's thread and have no
// deadline; Draining has answered on the socket and swallows input until its deadline; Closing
// waits for the library to notice its shut socket.
enum class Phase { Opened, Head, Admitting, Body, Handling, Writing, Idle, Draining, Closing };

// One request, touched by its connection's thread only.
struct Exchange {
    Request req;
    detail::Framing framing;
    bool admitted = false;
    bool writer = false;
    bool large = false; // holds a large-body slot (guarded by Impl::m)
    qint64 max_body = 0;
    std::unique_ptr<QTemporaryFile> file;
};

struct Conn {
    int fd = -1;
    quint64 serial = 0;
    QByteArray addr;
    bool loopback = false;
    // Guarded by Impl::m.
    Phase phase = Phase::Opened;
    Clock::time_point since;
    qint64 bytes = 0;     // body bytes read, or answer bytes to write
    bool counted = false; // counts against the caps (not refused, evicted or timed out)
    std::unique_ptr<Exchange> ex;
};

QByteArray numeric_address(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (!sa) return {};
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6))
            inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    }
    return QByteArray(buf);
}

// Writes what fits at once; a refusal is small and the socket has written nothing else yet.
void send_now(int fd, const QByteArray& bytes) {
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += n;
    }
}

// On the connection's own thread: writes all of `bytes` within a second.
void send_all(int fd, const QByteArray& bytes) {
    const auto end = Clock::now() + Millis(DRAIN_MS);
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return;
    }
}

// Swallows what the client still sends so that the close does not reset the connection before the
// client has read the answer.
void drain(int fd) {
    const auto end = Clock::now() + Millis(DRAIN_MS);
    qint64 swallowed = 0;
    char buf[16384];
    while (swallowed < DRAIN_MAX) {
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0) return;
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        swallowed += n;
    }
}

void free_bytes(void* cls) {
    delete static_cast<QByteArray*>(cls);
}

bool framing_header(const QByteArray& lower) {
    return lower == "content-length" || lower == "connection" || lower == "transfer-encoding" ||
           lower == "content-type";
}

MHD_Response* to_response(Answer& a) {
    auto* keep = new QByteArray(std::move(a.body));
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(size_t(keep->size()),
                                                                             keep->data(), free_bytes, keep);
    if (!r) {
        delete keep;
        return nullptr;
    }
    if (!a.content_type.isEmpty()) MHD_add_response_header(r, "Content-Type", a.content_type.constData());
    for (const auto& [key, value] : a.headers)
        if (!framing_header(key.toLower())) MHD_add_response_header(r, key.constData(), value.constData());
    if (a.close || a.http10) MHD_add_response_header(r, "Connection", "close");
    if (a.http10)
        MHD_set_response_options(r, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
    else if (!a.close)
        MHD_set_response_options(r, MHD_RF_SEND_KEEP_ALIVE_HEADER, MHD_RO_END);
    return r;
}

bool queue(MHD_Connection* connection, Answer& a) {
    const int status = a.status >= 100 && a.status <= 999 ? a.status : 500;
    MHD_Response* r = to_response(a);
    if (!r) return false;
    const MHD_Result q = MHD_queue_response(connection, unsigned(status), r);
    MHD_destroy_response(r);
    return q == MHD_YES;
}

void quiet_log(void*, const char*, va_list) {}

} // namespace

struct Server::Impl {
    Admit admit;
    Handle handle;
    Refusals refusals;
    Limits configured; // what set_limits gave
    Limits limits;     // what the running server uses
    int workers = 4;

    MHD_Daemon* daemon = nullptr;
    int listen_fd = -1;
    std::atomic<int> port{0};
    std::atomic<bool> serving{false};
    std::atomic<bool> stopping{false};

    mutable std::mutex m;
    std::condition_variable changed; // a deadline came nearer, or a connection ended or moved on
    std::unordered_map<Conn*, std::unique_ptr<Conn>> conns;
    std::unordered_map<QByteArray, int> per_addr; // counted connections per address
    int counted = 0;
    int large_in_use = 0;
    quint64 next_serial = 1;
    bool watch_stop = false;
    std::thread watchdog;
    // When the watchdog wakes next (min while it walks the table), and whether stop waits for the
    // answers under way: a change wakes either only when it concerns them.
    Clock::time_point watch_until = Clock::time_point::min();
    bool stop_waits = false;

    // The worker gate: handler calls at once, writers never the last free one, readers first.
    std::mutex gate_m;
    std::condition_variable gate_cv;
    int busy = 0;
    int busy_writers = 0;
    int waiting_readers = 0;
    bool gate_stop = false;

    // ------------------------------------------------ accounting (under m)

    void uncount(Conn& c) {
        if (!c.counted) return;
        c.counted = false;
        --counted;
        auto it = per_addr.find(c.addr);
        if (it != per_addr.end() && --it->second <= 0) per_addr.erase(it);
    }

    void close_soon(Conn& c) {
        uncount(c);
        c.phase = Phase::Closing;
        ::shutdown(c.fd, SHUT_RDWR); // the library sees the end and closes; the descriptor stays its own
    }

    // Answers on the socket while the library does not speak on it, then swallows input for a while.
    void answer_and_drain(Conn& c, int status, const QString& message, Clock::time_point now) {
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
        send_now(c.fd, detail::raw_answer(*a));
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Phase::Draining;
        c.since = now;
    }

    // Closes the oldest connection that holds nobody's work (idle or still sending its head).
    bool evict_one(const QByteArray* addr) {
        Conn* oldest = nullptr;
        for (auto& [key, c] : conns) {
            if (!c->counted) continue;
            if (c->phase != Phase::Opened && c->phase != Phase::Head && c->phase != Phase::Idle) continue;
            if (addr && c->addr != *addr) continue;
            if (!oldest || c->since < oldest->since ||
                (c->since == oldest->since && c->serial < oldest->serial))
                oldest = c.get();
        }
        if (!oldest) return false;
        close_soon(*oldest);
        return true;
    }

    Clock::time_point deadline(const Conn& c) const {
        const auto rate_floor = [&] {
            return c.since + Millis(limits.body_grace_ms) + Millis(c.bytes * 1000 / limits.min_rate);
        };
        switch (c.phase) {
        case Phase::Opened:
        case Phase::Head:
            return c.since + Millis(limits.head_timeout_ms);
        case Phase::Body:
        case Phase::Writing:
            return rate_floor();
        case Phase::Idle:
            return c.since + Millis(limits.idle_timeout_ms);
        case Phase::Draining:
            return c.since + Millis(DRAIN_MS);
        case Phase::Admitting:
        case Phase::Handling:
        case Phase::Closing:
            break;
        }
        return Clock::time_point::max();
    }

    void on_deadline(Conn& c, Clock::time_point now) {
        switch (c.phase) {
        case Phase::Opened:
        case Phase::Head:
        case Phase::Body:
            answer_and_drain(c, 408,
                             u"İstek zamanında tamamlanmadı (bağlantı çok yavaş veya yarıda kaldı)."_s, now);
            break;
        default:
            close_soon(c);
            break;
        }
    }

    // Under m: a connection's deadline is now `due`, or it moved out of the work stop waits for.
    void wake(Clock::time_point due) {
        if (stop_waits || due < watch_until) changed.notify_all();
    }

    void watch() {
        std::unique_lock<std::mutex> lk(m);
        while (!watch_stop) {
            watch_until = Clock::time_point::min();
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto& [key, c] : conns) {
                Clock::time_point due = deadline(*c);
                if (due <= now) {
                    on_deadline(*c, now);
                    due = deadline(*c);
                }
                next = std::min(next, due);
            }
            watch_until = next;
            if (next == Clock::time_point::max())
                changed.wait(lk);
            else
                changed.wait_until(lk, next);
        }
    }

    // ------------------------------------------------ the worker gate

    bool enter_gate(bool writer) {
        std::unique_lock<std::mutex> lk(gate_m);
        if (!writer) ++waiting_readers;
        gate_cv.wait(lk, [&] {
            if (gate_stop) return true;
            if (busy >= workers) return false;
            return !writer || (busy_writers < workers - 1 && waiting_readers == 0);
        });
        if (!writer) --waiting_readers;
        if (gate_stop) {
            gate_cv.notify_all();
            return false;
        }
        ++busy;
        busy_writers += writer;
        return true;
    }

    void leave_gate(bool writer) {
        {
            std::lock_guard<std::mutex> lk(gate_m);
            --busy;
            busy_writers -= writer;
        }
        gate_cv.notify_all();
    }

    // ------------------------------------------------ the library's calls

    static Conn* conn_of(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Conn*>(info->socket_context) : nullptr;
    }

    static MHD_Result accept_policy(void* cls, const sockaddr*, socklen_t) {
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lk(self->m);
        if (self->stopping.load()) return MHD_NO;
        return int(self->conns.size()) < self->limits.max_conns + self->limits.refusal_slack ? MHD_YES
                                                                                             : MHD_NO;
    }

    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            self->opened(connection, socket_context);
        else
            self->closed(static_cast<Conn*>(*socket_context));
    }

    void opened(MHD_Connection* connection, void** socket_context) {
        auto c = std::make_unique<Conn>();
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* addr =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        c->fd = fd ? fd->connect_fd : -1;
        c->addr = numeric_address(addr ? addr->client_addr : nullptr);
        c->loopback = detail::is_loopback(c->addr);
        *socket_context = c.get();
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lk(m);
        Conn& ref = *c;
        ref.serial = next_serial++;
        ref.since = now;
        conns.emplace(c.get(), std::move(c));
        if (stopping.load()) {
            close_soon(ref);
            return;
        }
        bool refuse = false;
        if (per_addr[ref.addr] >= limits.max_conns_per_addr && !evict_one(&ref.addr)) refuse = true;
        if (!refuse && counted >= limits.max_conns && !evict_one(nullptr)) refuse = true;
        if (per_addr[ref.addr] == 0) per_addr.erase(ref.addr);
        if (refuse) {
            answer_and_drain(ref, 503, u"Çok fazla açık bağlantı var; biraz sonra yeniden deneyin."_s, now);
        } else {
            ref.counted = true;
            ++counted;
            ++per_addr[ref.addr];
        }
        wake(deadline(ref));
    }

    void closed(Conn* c) {
        std::unique_ptr<Conn> gone;
        {
            std::lock_guard<std::mutex> lk(m);
            auto it = conns.find(c);
            if (it == conns.end()) return;
            uncount(*c);
            if (c->ex && c->ex->large) {
                c->ex->large = false;
                --large_in_use;
            }
            gone = std::move(it->second);
            conns.erase(it);
            wake(Clock::time_point::max());
        } // the exchange's file goes with it, outside the lock
    }

    static void* on_uri(void* cls, const char* uri, MHD_Connection* connection) {
        auto* self = static_cast<Impl*>(cls);
        Conn* c = conn_of(connection);
        if (!c) return nullptr;
        auto ex = std::make_unique<Exchange>();
        ex->req.target = QByteArray(uri);
        ex->req.peer = c->addr;
        ex->req.peer_loopback = c->loopback;
        Exchange* raw = ex.get();
        std::lock_guard<std::mutex> lk(self->m);
        if (c->phase == Phase::Idle) {
            c->phase = Phase::Head; // a head on a kept-alive connection: its time starts now
            c->since = Clock::now();
            self->wake(self->deadline(*c));
        } else if (c->phase == Phase::Opened) {
            c->phase = Phase::Head;
        }
        c->ex = std::move(ex);
        return raw;
    }

    static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                             MHD_RequestTerminationCode) {
        auto* self = static_cast<Impl*>(cls);
        Conn* c = conn_of(connection);
        *con_cls = nullptr;
        if (!c) return;
        std::unique_ptr<Exchange> gone;
        {
            std::lock_guard<std::mutex> lk(self->m);
            if (c->ex && c->ex->large) {
                c->ex->large = false;
                --self->large_in_use;
            }
            gone = std::move(c->ex);
            if (c->phase == Phase::Writing) {
                c->phase = Phase::Idle; // or closed right after, when the answer ends the connection
                c->since = Clock::now();
            }
            self->wake(self->deadline(*c));
        }
    }

    static MHD_Result on_access(void* cls, MHD_Connection* connection, const char*, const char* method,
                                const char* version, const char* upload_data, size_t* upload_data_size,
                                void** con_cls) {
        auto* self = static_cast<Impl*>(cls);
        Conn* c = conn_of(connection);
        auto* ex = static_cast<Exchange*>(*con_cls);
        if (!c || !ex) return MHD_NO;
        try {
            if (!ex->admitted) return self->first_call(connection, *c, *ex, method, version);
            if (*upload_data_size) {
                const size_t n = *upload_data_size;
                *upload_data_size = 0;
                return self->body_piece(*c, *ex, upload_data, n);
            }
            return self->final_call(connection, *c, *ex);
        } catch (...) {
            return MHD_NO;
        }
    }

    // ------------------------------------------------ one request

    std::optional<Answer> refusal(int status, const QString& message) {
        std::optional<Answer> a;
        try {
            a = refusals(status, message);
        } catch (...) {
        }
        if (a) {
            a->status = status;
            a->close = true;
        }
        return a;
    }

    MHD_Result refuse(MHD_Connection* connection, int status, const QString& message) {
        std::optional<Answer> a = refusal(status, message);
        return a && queue(connection, *a) ? MHD_YES : MHD_NO;
    }

    bool set_phase(Conn& c, Phase from, Phase to) {
        std::lock_guard<std::mutex> lk(m);
        if (c.phase != from) return false;
        c.phase = to;
        c.since = Clock::now();
        c.bytes = 0;
        wake(deadline(c));
        return true;
    }

    bool take_large(Exchange& ex) {
        std::lock_guard<std::mutex> lk(m);
        if (ex.large) return true;
        if (large_in_use >= limits.max_large_bodies) return false;
        ++large_in_use;
        ex.large = true;
        return true;
    }

    void read_head(MHD_Connection* connection, Exchange& ex, const char* method, const char* version) {
        Request& r = ex.req;
        r.method = QByteArray(method);
        r.http10 = std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
        MHD_get_connection_values_n(
            connection, MHD_HEADER_KIND,
            [](void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
               size_t value_size) {
                static_cast<Fields*>(cls)->append({QByteArray(key, qsizetype(key_size)).toLower(),
                                                   QByteArray(value, qsizetype(value_size))});
                return MHD_YES;
            },
            &r.headers);
        const MHD_ConnectionInfo* size =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        r.head_size = size ? qint64(size->header_size) : 0;
    }

    MHD_Result first_call(MHD_Connection* connection, Conn& c, Exchange& ex, const char* method,
                          const char* version) {
        {
            std::lock_guard<std::mutex> lk(m);
            if (stopping.load() || (c.phase != Phase::Opened && c.phase != Phase::Head)) return MHD_NO;
            c.phase = Phase::Admitting;
        }
        read_head(connection, ex, method, version);
        Request& r = ex.req;
        if (const Failure f = detail::check_head(r, limits, &ex.framing))
            return refuse(connection, f.status, f.message);
        r.has_body = ex.framing.chunked || ex.framing.content_length > 0;

        Admission adm;
        try {
            adm = admit(r);
        } catch (...) {
            return refuse(connection, 500, u"Beklenmeyen sunucu hatası."_s);
        }
        if (adm.refusal) {
            Answer a = *adm.refusal;
            a.close = true;
            return queue(connection, a) ? MHD_YES : MHD_NO;
        }
        ex.writer = adm.writer;
        ex.max_body = adm.max_body < 0 ? limits.max_body : adm.max_body;
        if (ex.framing.content_length > ex.max_body) {
            const Failure f = detail::too_large(ex.max_body);
            return refuse(connection, f.status, f.message);
        }
        if (ex.framing.content_length > limits.large_body && !take_large(ex))
            return refuse(connection, 503,
                          u"Sunucu şu anda başka büyük bir isteği işliyor; biraz sonra yeniden deneyin."_s);
        if (r.has_body && !adm.body_dir.isEmpty()) {
            ex.file = std::make_unique<QTemporaryFile>(adm.body_dir + u"/govde-XXXXXX"_s);
            if (!ex.file->open())
                return refuse(connection, 500,
                              u"İstek gövdesi diske yazılamadı: %1"_s.arg(ex.file->errorString()));
        } else if (ex.framing.content_length > 0) {
            r.body.reserve(qsizetype(ex.framing.content_length));
        }
        ex.admitted = true;
        set_phase(c, Phase::Admitting, r.has_body ? Phase::Body : Phase::Admitting);
        return MHD_YES;
    }

    // Refuses a body in mid-flight on the connection's own thread (the library cannot answer
    // before the body ends), then closes.
    MHD_Result refuse_body(Conn& c, const Failure& f) {
        {
            std::lock_guard<std::mutex> lk(m);
            if (c.phase != Phase::Body) return MHD_NO;
            uncount(c);
            c.phase = Phase::Closing;
        }
        if (std::optional<Answer> a = refusal(f.status, f.message)) {
            send_all(c.fd, detail::raw_answer(*a));
            ::shutdown(c.fd, SHUT_WR);
            drain(c.fd);
        }
        return MHD_NO;
    }

    MHD_Result body_piece(Conn& c, Exchange& ex, const char* data, size_t n) {
        {
            std::lock_guard<std::mutex> lk(m);
            if (c.phase != Phase::Body) return MHD_NO; // timed out meanwhile
        }
        Request& r = ex.req;
        if (qint64(n) > ex.max_body - r.body_size) return refuse_body(c, detail::too_large(ex.max_body));
        if (ex.framing.chunked && r.body_size + qint64(n) > limits.large_body && !take_large(ex))
            return refuse_body(
                c, {503, u"Sunucu şu anda başka büyük bir isteği işliyor; biraz sonra yeniden deneyin."_s});
        if (ex.file) {
            if (ex.file->write(data, qint64(n)) != qint64(n))
                return refuse_body(
                    c, {500, u"İstek gövdesi diske yazılamadı: %1"_s.arg(ex.file->errorString())});
        } else {
            r.body.append(data, qsizetype(n));
        }
        r.body_size += qint64(n);
        std::lock_guard<std::mutex> lk(m);
        c.bytes = r.body_size;
        return MHD_YES;
    }

    MHD_Result final_call(MHD_Connection* connection, Conn& c, Exchange& ex) {
        {
            std::lock_guard<std::mutex> lk(m);
            if (stopping.load() || (c.phase != Phase::Body && c.phase != Phase::Admitting)) return MHD_NO;
            c.phase = Phase::Handling;
        }
        Request& r = ex.req;
        if (ex.file) {
            if (!ex.file->flush())
                return refuse(connection, 500,
                              u"İstek gövdesi diske yazılamadı: %1"_s.arg(ex.file->errorString()));
            r.body_file = ex.file->fileName();
        }
        if (!enter_gate(ex.writer)) return MHD_NO;
        Answer a;
        try {
            a = handle(r);
        } catch (...) {
            leave_gate(ex.writer);
            return refuse(connection, 500, u"Beklenmeyen sunucu hatası."_s);
        }
        leave_gate(ex.writer);
        r.body = QByteArray(); // freed before the answer is written
        {
            std::lock_guard<std::mutex> lk(m);
            if (ex.large) {
                ex.large = false;
                --large_in_use;
            }
        }
        if (a.compress && r.accepts_gzip() && a.status >= 200 && a.status < 300 &&
            a.body.size() >= GZIP_MIN &&
            std::none_of(a.headers.cbegin(), a.headers.cend(), [](const auto& h) {
                return h.first.compare("content-encoding", Qt::CaseInsensitive) == 0;
            })) {
            QByteArray gz = gzip(a.body);
            if (!gz.isEmpty()) {
                a.body = std::move(gz);
                a.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
                a.headers.append({QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")});
            }
        }
        {
            std::lock_guard<std::mutex> lk(m);
            c.phase = Phase::Writing;
            c.since = Clock::now();
            c.bytes = a.body.size();
            wake(deadline(c));
        }
        return queue(connection, a) ? MHD_YES : MHD_NO;
    }

    // ------------------------------------------------ start and stop

    void normalise() {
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
        l.max_conns_per_addr = std::max(1, l.max_conns_per_addr);
        l.max_conns = std::max(1, l.max_conns);
        l.refusal_slack = std::max(0, l.refusal_slack);
        l.max_large_bodies = std::max(1, l.max_large_bodies);
        workers = l.workers > 0 ? std::max(2, l.workers)
                                : std::clamp(int(std::thread::hardware_concurrency()), 4, 16);
    }
};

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

    d->normalise();
    const Limits& l = d->limits;
    d->stopping = false;
    d->watch_stop = false;
    d->gate_stop = false;
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                           MHD_USE_ITC | (v6 ? MHD_USE_IPv6 : 0);
    // The library's own head cap sits just above ours, so that ours words the refusal. Up to 32 KiB
    // its memory per connection is one malloc; above, a map of its own (slower to open).
    const size_t memory = size_t(std::max<qint64>(32 * 1024, std::max(l.max_head, l.max_line) + 4096));
    Impl* impl = d.get();
    d->daemon = MHD_start_daemon(flags, 0, &Impl::accept_policy, impl, &Impl::on_access, impl,
                                 MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_NOTIFY_CONNECTION,
                                 &Impl::on_connection, impl, MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed,
                                 impl, MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_uri, impl,
                                 MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_CONNECTION_LIMIT,
                                 unsigned(l.max_conns + l.refusal_slack + 16), MHD_OPTION_CONNECTION_TIMEOUT,
                                 0u, MHD_OPTION_EXTERNAL_LOGGER, &quiet_log, nullptr, MHD_OPTION_END);
    if (!d->daemon || bound <= 0) {
        if (d->daemon) MHD_stop_daemon(d->daemon);
        d->daemon = nullptr;
        ::close(fd);
        *error = u"HTTP sunucusu başlatılamadı: %1:%2 üzerinde dinlenemedi."_s.arg(shown_host).arg(port);
        return false;
    }
    d->listen_fd = fd;
    d->port = bound;
    try {
        d->watchdog = std::thread([impl] { impl->watch(); });
    } catch (const std::system_error& e) {
        stop();
        *error = u"HTTP sunucusu başlatılamadı: iş parçacığı açılamadı (%1)."_s.arg(
            QString::fromLocal8Bit(e.what()));
        return false;
    }
    d->serving = true;
    return true;
}

void Server::stop(int answer_grace_ms) {
    if (!d->daemon) return;
    d->stopping = true;
    {
        std::lock_guard<std::mutex> lk(d->gate_m);
        d->gate_stop = true;
    }
    d->gate_cv.notify_all();
    MHD_quiesce_daemon(d->daemon);
    ::shutdown(d->listen_fd, SHUT_RDWR); // new callers are refused from here on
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
        d->stop_waits = true;
        d->changed.wait_until(lk, Clock::now() + Millis(answer_grace_ms), [&] { return !working(); });
        d->stop_waits = false;
    }
    MHD_stop_daemon(d->daemon); // closes every connection and joins its thread
    d->daemon = nullptr;
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->watch_stop = true;
    }
    d->changed.notify_all();
    if (d->watchdog.joinable()) d->watchdog.join();
    ::close(d->listen_fd);
    d->listen_fd = -1;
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
