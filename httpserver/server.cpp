// The server on libmicrohttpd: the library's calls (under the I/O role's lock, watch.cpp), the
// threads that lead or run the handlers while a connection is suspended, and start and stop. The
// few answers written on the socket ourselves go out while the library does not speak on it
// (before a request's head is complete, while its body is read, or once an answer is out), so
// that bytes never interleave.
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

using detail::Conn;
using detail::Exchange;
using detail::Owner;
using detail::Phase;

namespace {

void free_bytes(void* cls) {
    delete static_cast<QByteArray*>(cls);
}

bool framing_header(const QByteArray& lower) {
    return lower == "content-length" || lower == "connection" || lower == "transfer-encoding" ||
           lower == "content-type";
}

void free_owner(void* cls) {
    delete static_cast<std::shared_ptr<const void>*>(cls);
}

MHD_Response* body_of(Answer& a) {
    std::vector<MHD_IoVec> iov;
    iov.reserve(a.pieces.size());
    for (const auto& [data, size] : a.pieces)
        if (size > 0) iov.push_back({data, size_t(size)});
    if (qsizetype(iov.size()) > detail::ANSWER_PIECES_MAX) {
        // The library copies the list into the connection's memory, which holds that many.
        for (const MHD_IoVec& v : iov)
            a.body.append(static_cast<const char*>(v.iov_base), qsizetype(v.iov_len));
        iov.clear();
        a.owner.reset();
    }
    if (!iov.empty()) {
        auto* keep = new std::shared_ptr<const void>(std::move(a.owner));
        // The library copies the list, not the bytes.
        MHD_Response* r = MHD_create_response_from_iovec(iov.data(), unsigned(iov.size()), free_owner, keep);
        if (!r) delete keep;
        return r;
    }
    auto* keep = new QByteArray(std::move(a.body));
    // The bytes are read only: constData() keeps them shared with their owner (a cached state,
    // say) where data() would copy them.
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(keep->size()), const_cast<char*>(keep->constData()), free_bytes, keep);
    if (!r) delete keep;
    return r;
}

MHD_Response* to_response(Answer& a) {
    MHD_Response* r = body_of(a);
    if (!r) return nullptr;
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

// ---------------------------------------------------------------- the library's calls

Server::Impl::Conn* Server::Impl::conn_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Conn*>(info->socket_context) : nullptr;
}

void Server::Impl::on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                                 MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        self->opened(connection, socket_context);
    else
        self->closed(static_cast<Conn*>(*socket_context));
}

void Server::Impl::opened(MHD_Connection*, void** socket_context) {
    Conn* c = adding; // the library's external mode tells within MHD_add_connection
    if (!c) return;
    *socket_context = c;
}

void Server::Impl::closed(Conn* c) {
    if (!c) return;
    if (c->held) {
        unwatch(*c);
        held_fds[size_t(c->fd)] = 0;
        c->held = false;
    }
    std::unique_ptr<Conn> gone;
    std::unique_ptr<Exchange> ex;
    bool lingers = false;
    {
        std::lock_guard<std::mutex> lk(m);
        auto it = conns.find(c);
        if (it == conns.end()) return;
        uncount(*c);
        if (c->ex && c->ex->large) {
            c->ex->large = false;
            --large_in_use;
        }
        ex = std::move(c->ex);
        // Only a thread of the I/O role swallows; a stop closes at once.
        lingers = c->linger_fd >= 0 && !stopping.load() && detail::t_io == this;
        if (lingers) {
            c->fd = c->linger_fd;
            c->linger_fd = -1;
            c->owner = Owner::Lobby;
            c->phase = Phase::Draining;
            c->since = Clock::now();
            c->drained = 0;
            c->swallow = detail::DRAIN_MAX;
            moved(*c);
        } else {
            if (c->linger_fd >= 0) ::close(c->linger_fd);
            gone = std::move(it->second);
            conns.erase(it);
        }
    }
    if (lingers) {
        ::shutdown(c->fd, SHUT_WR);
        watch_conn(*c);
        lobby_drain(c);
    }
    changed.notify_all(); // the exchange's file goes with it, outside the lock
}

void* Server::Impl::on_uri(void* cls, const char* uri, MHD_Connection* connection) {
    auto* self = static_cast<Impl*>(cls);
    Conn* c = conn_of(connection);
    if (!c) return nullptr;
    auto ex = std::make_unique<Exchange>();
    ex->connection = connection;
    ex->req.target = QByteArray(uri);
    ex->req.peer = c->addr;
    ex->req.peer_loopback = c->loopback;
    Exchange* raw = ex.get();
    std::lock_guard<std::mutex> lk(self->m);
    if (c->phase == Phase::Idle) {
        c->phase = Phase::Head; // a head on a kept-alive connection: its time starts now
        c->since = Clock::now();
        self->moved(*c);
    } else if (c->phase == Phase::Opened) {
        c->phase = Phase::Head;
    }
    c->ex = std::move(ex);
    return raw;
}

void Server::Impl::on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                                MHD_RequestTerminationCode code) {
    auto* self = static_cast<Impl*>(cls);
    Conn* c = conn_of(connection);
    *con_cls = nullptr;
    if (!c) return;
    // The caller half-closed within the request; the library closes without a word, before it has
    // written anything.
    if (code == MHD_REQUEST_TERMINATED_CLIENT_ABORT) self->answer_cut(*c);
    // A head sent right after this request that did not pass is answered behind this one's
    // answer, before the library shuts the connection.
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && c->ex && c->ex->refuse_next) {
        if (std::optional<Answer> a = self->refusal(c->next_failure.status, c->next_failure.message))
            detail::send_now(c->fd, detail::raw_answer(*a));
    }
    std::unique_ptr<Exchange> gone;
    bool reuse = false;
    {
        std::lock_guard<std::mutex> lk(self->m);
        reuse = code == MHD_REQUEST_TERMINATED_COMPLETED_OK && c->ex && c->ex->reuse;
        // The answer is out and the library closes: what the caller sent after the request (the
        // next ones of a pipeline, a body we did not read) must not turn the close into a reset
        // that destroys the answer before the caller read it.
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && !reuse && c->linger_fd < 0 &&
            !self->stopping.load())
            c->linger_fd = ::fcntl(c->fd, F_DUPFD_CLOEXEC, 0);
        if (c->ex && c->ex->large) {
            c->ex->large = false;
            --self->large_in_use;
        }
        gone = std::move(c->ex);
        if (c->phase == Phase::Writing) {
            c->phase = Phase::Idle; // or closed right after, when the answer ends the connection
            c->since = Clock::now();
        }
        self->moved(*c);
    }
    // The library reads the next head only once it passed, in the socket.
    if (reuse && c->ends.empty() && !self->stopping.load()) self->hold(*c);
}

void Server::Impl::answer_cut(Conn& c) {
    bool chunked = false;
    Phase was;
    {
        std::lock_guard<std::mutex> lk(m);
        was = c.phase;
        if (was != Phase::Head && was != Phase::Body) return;
        chunked = c.ex && c.ex->framing.chunked;
        uncount(c);
        c.phase = Phase::Closing;
    }
    const QString why = was == Phase::Head ? u"bağlantı başlıklar bitmeden kapandı."_s
                        : chunked          ? u"bağlantı chunked gövde bitmeden kapandı."_s
                                           : u"gövde Content-Length'in bildirdiğinden kısa geldi."_s;
    if (std::optional<Answer> a = refusal(400, u"İstek yarıda kaldı: "_s + why))
        detail::send_now(c.fd, detail::raw_answer(*a)); // small, and nothing else waits in the socket
}

MHD_Result Server::Impl::on_access(void* cls, MHD_Connection* connection, const char*, const char* method,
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

// ---------------------------------------------------------------- one request

std::optional<Answer> Server::Impl::refusal(int status, const QString& message) {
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

MHD_Result Server::Impl::refuse(MHD_Connection* connection, int status, const QString& message) {
    std::optional<Answer> a = refusal(status, message);
    return a && queue(connection, *a) ? MHD_YES : MHD_NO;
}

MHD_Result Server::Impl::refuse_head(MHD_Connection* connection, Conn& c, Exchange& ex,
                                     std::optional<Answer> a) {
    if (!a) return MHD_NO;
    if (!ex.req.has_body) return queue(connection, *a) ? MHD_YES : MHD_NO;
    ex.admitted = true; // what comes is swallowed (body_piece), then the library closes
    const qint64 announced = ex.framing.chunked ? limits.max_body : ex.framing.content_length;
    std::lock_guard<std::mutex> lk(m);
    send_and_drain(c, *a, Clock::now(), std::min(announced, limits.max_body));
    return MHD_YES;
}

bool Server::Impl::set_phase(Conn& c, Phase from, Phase to) {
    std::lock_guard<std::mutex> lk(m);
    if (c.phase != from) return false;
    c.phase = to;
    c.since = Clock::now();
    c.bytes = 0;
    moved(c);
    return true;
}

bool Server::Impl::take_large(Exchange& ex) {
    std::lock_guard<std::mutex> lk(m);
    if (ex.large) return true;
    if (large_in_use >= limits.max_large_bodies) return false;
    ++large_in_use;
    ex.large = true;
    return true;
}

void Server::Impl::read_head(MHD_Connection* connection, Exchange& ex, const char* method,
                             const char* version) {
    Request& r = ex.req;
    r.method = QByteArray(method);
    r.http10 = std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value, size_t value_size) {
            // The library takes the blanks before a value off; those after it go too.
            while (value_size > 0 && (value[value_size - 1] == ' ' || value[value_size - 1] == '\t'))
                --value_size;
            static_cast<Fields*>(cls)->append(
                {QByteArray(key, qsizetype(key_size)).toLower(), QByteArray(value, qsizetype(value_size))});
            return MHD_YES;
        },
        &r.headers);
    const MHD_ConnectionInfo* size =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    r.head_size = size ? qint64(size->header_size) : 0;
}

MHD_Result Server::Impl::first_call(MHD_Connection* connection, Conn& c, Exchange& ex, const char* method,
                                    const char* version) {
    {
        std::lock_guard<std::mutex> lk(m);
        if (stopping.load() || (c.phase != Phase::Opened && c.phase != Phase::Head)) return MHD_NO;
        c.phase = Phase::Admitting;
    }
    read_head(connection, ex, method, version);
    Request& r = ex.req;
    if (!r.http10 && std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0) // the library takes 1.2 to 1.9
        return refuse(connection, 505, u"Desteklenmeyen HTTP sürümü."_s);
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
        return refuse_head(connection, c, ex, a);
    }
    ex.writer = adm.writer;
    r.trusted = adm.trusted;
    if (adm.trusted) {
        std::lock_guard<std::mutex> lk(m);
        vouch(c, Clock::now());
    }
    ex.max_body = adm.max_body < 0 ? limits.max_body : adm.max_body;
    if (ex.framing.content_length > ex.max_body) {
        const Failure f = detail::too_large(ex.max_body);
        return refuse_head(connection, c, ex, refusal(f.status, f.message));
    }
    if (ex.framing.content_length > limits.large_body && !take_large(ex))
        return refuse_head(
            connection, c, ex,
            refusal(503, u"Sunucu şu anda başka büyük bir isteği işliyor; biraz sonra yeniden deneyin."_s));
    if (r.has_body && !adm.body_dir.isEmpty()) {
        ex.file = std::make_unique<QTemporaryFile>(adm.body_dir + u"/"_s + QLatin1String(BODY_FILE_PREFIX) +
                                                   u"XXXXXX"_s);
        // Locked while in use: a start removes only the files of a process that is gone.
        if (!ex.file->open() || ::flock(ex.file->handle(), LOCK_EX | LOCK_NB) != 0)
            return refuse_head(
                connection, c, ex,
                refusal(500, u"İstek gövdesi diske yazılamadı: %1"_s.arg(ex.file->errorString())));
    } else if (ex.framing.content_length > 0) {
        // What is announced is not yet sent: a large body grows as it comes.
        r.body.reserve(qsizetype(std::min(ex.framing.content_length, limits.large_body)));
    }
    ex.admitted = true;
    set_phase(c, Phase::Admitting, r.has_body ? Phase::Body : Phase::Admitting);
    return MHD_YES;
}

// Refuses a body in mid-flight on the connection's own thread (the library cannot answer
// before the body ends), then closes.
// A body refused while it comes (the library cannot answer before it ends): the answer goes out on
// the socket, and the library goes on reading what comes, swallowed, until the drain's deadline.
MHD_Result Server::Impl::refuse_body(Conn& c, const Failure& f) {
    answer_raw(c, f);
    return MHD_YES;
}

void Server::Impl::answer_raw(Conn& c, const Failure& f) {
    std::lock_guard<std::mutex> lk(m);
    answer_and_drain(c, f.status, f.message, Clock::now());
}

MHD_Result Server::Impl::body_piece(Conn& c, Exchange& ex, const char* data, size_t n) {
    {
        std::lock_guard<std::mutex> lk(m);
        if (c.phase == Phase::Draining) {
            c.drained += qint64(n); // answered: swallowed, for a while
            return c.drained <= c.swallow ? MHD_YES : MHD_NO;
        }
        if (c.phase != Phase::Body) return MHD_NO;
    }
    Request& r = ex.req;
    if (qint64(n) > ex.max_body - r.body_size) return refuse_body(c, detail::too_large(ex.max_body));
    if (ex.framing.chunked && r.body_size + qint64(n) > limits.large_body && !take_large(ex))
        return refuse_body(
            c, {503, u"Sunucu şu anda başka büyük bir isteği işliyor; biraz sonra yeniden deneyin."_s});
    if (ex.file) {
        if (ex.file->write(data, qint64(n)) != qint64(n))
            return refuse_body(c, {500, u"İstek gövdesi diske yazılamadı: %1"_s.arg(ex.file->errorString())});
    } else {
        r.body.append(data, qsizetype(n));
    }
    r.body_size += qint64(n);
    std::lock_guard<std::mutex> lk(m);
    c.bytes = r.body_size;
    return MHD_YES;
}

// The request is whole: its handler runs on a worker while the connection is suspended; when the
// library calls again the answer is there.
MHD_Result Server::Impl::final_call(MHD_Connection* connection, Conn& c, Exchange& ex) {
    if (ex.dispatched) return answer(connection, c, ex);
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
    ex.dispatched = true;
    MHD_suspend_connection(connection);
    post(&ex);
    return MHD_YES;
}

MHD_Result Server::Impl::answer(MHD_Connection* connection, Conn& c, Exchange& ex) {
    std::optional<Answer> got;
    {
        std::lock_guard<std::mutex> lk(m);
        if (ex.abandoned || !ex.answer) return MHD_NO;
        got = std::move(ex.answer);
        ex.answer.reset();
    }
    Answer& a = *got;
    Request& r = ex.req;
    if (r.http10 || detail::wants_close(r) || ++c.requests >= limits.max_requests) a.close = true;
    if (!a.close && !a.http10 && !may_go_on(c)) a.close = true;
    ex.reuse = !a.close && !a.http10;
    ex.refuse_next = a.close && c.ends.empty() && c.next_failure;
    {
        std::lock_guard<std::mutex> lk(m);
        c.phase = Phase::Writing;
        c.since = Clock::now();
        c.bytes = a.body.size();
        for (const auto& piece : a.pieces)
            c.bytes += piece.second;
        moved(c);
    }
    return queue(connection, a) ? MHD_YES : MHD_NO;
}

bool Server::Impl::may_go_on(Conn& c) {
    if (c.ends.empty()) return false;
    const qint64 end = c.ends.front();
    c.ends.pop_front();
    if (end < 0) return false;        // past a chunked body, where the next head starts is not known
    if (!c.ends.empty()) return true; // the next one passed already
    if (c.next_failure || c.next_head < 0) return false;
    const qint64 taken = detail::bytes_taken(c.fd);
    return taken >= 0 && taken <= c.next_head; // else the library holds bytes of a head not checked
}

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
