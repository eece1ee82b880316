// The library's calls (under the I/O role's lock, watch.cpp) and one request's way through them:
// its head read and admitted, its body taken, its answer given to the library. The few answers
// written on the socket ourselves go out while the library does not speak on it (before a
// request's head is complete, while its body is read, or once an answer is out), so that bytes
// never interleave.
#include "httpserver/server_impl.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace httpserver {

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

} // namespace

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

} // namespace httpserver
