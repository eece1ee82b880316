/*
 * Starts a tunnel client process that exposes a local port, and reports its public link through
 * callbacks. start() launches a detached worker, which obtains the verified client, spawns it and
 * reads its log. The first matching link in that log arms a fallback timer. The link is published
 * once, by whichever comes first: the DNS wait that follows a connection marker, the timer's own
 * DNS wait, or the end of the log. Threads share TunnelShared for the current start and process,
 * and StartState for one start's flags and callbacks. stop() clears running, wakes sleepers and
 * closes the callback gate before it ends the client.
 */
#include "farcast/https_get.h"
#include "farcast/tunnel_internal.h"

#include "core/json.h"
#include "core/records.h"

#include <QUrl>
#include <QUrlQuery>

#include <cerrno>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace farcast {

namespace {

const char dns_user_agent[] = "TolvaneSuite/4.0";
// Limit on unfinished log text held in memory. It is tested after a read is appended, so a piece
// handed on can reach 65536 + 4096 = 69632 bytes.
constexpr qsizetype max_log_line = 65536;
constexpr qsizetype max_dns_body = 65536;

const QString text_installing =
    QStringLiteral("🟡 Kendi bilgisayarınızdan Cloudflare HTTPS tüneli kuruluyor...");
const QString text_link_found =
    QStringLiteral("🟡 Cloudflare linki alındı, edge sunucu kaydı tamamlanıyor...");
const QString text_dns = QStringLiteral("🟡 Cloudflare DNS yayılımı doğrulanıyor...");
const QString text_no_address =
    QStringLiteral("Cloudflare tünel adresi alınamadı. İnternet bağlantınızı kontrol edip tekrar deneyin.");

// Error carries its text as a QString, so it is taken as it is; what() of other exceptions is read
// as UTF-8.
QString message_of(const std::exception& e) {
    if (const auto* fe = dynamic_cast<const Error*>(&e)) return fe->message();
    return QString::fromUtf8(e.what());
}

// Counts a thread of the manager from its creation to its end.
class AliveToken {
public:
    // Counted on the creating thread, before the new thread exists, so wait_for_worker() cannot
    // see zero between creation and first run.
    explicit AliveToken(std::shared_ptr<TunnelShared> shared) : m_shared(std::move(shared)) {
        std::lock_guard guard(m_shared->alive_lock);
        ++m_shared->alive;
    }
    // The source is left null and its destructor does nothing, so one count follows the token into
    // the thread's closure. If creating the thread throws, destroying the closure gives the count
    // back.
    AliveToken(AliveToken&& o) noexcept : m_shared(std::move(o.m_shared)) {}
    ~AliveToken() {
        if (!m_shared) return;
        {
            std::lock_guard guard(m_shared->alive_lock);
            --m_shared->alive;
        }
        // The token still owns the shared state here, so the condition variable outlives the
        // notification even when the manager is gone.
        m_shared->alive_cv.notify_all();
    }

private:
    std::shared_ptr<TunnelShared> m_shared;
};

// One DNS-over-HTTPS question; true only for a resolved answer.
bool dns_resolved(const QString& host, const TunnelSettings& settings) {
    QUrl url(settings.dns_resolver_url);
    // Starting from the URL's own query keeps parameters already present in the configured
    // resolver address.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("name"), host);
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
    url.setQuery(query);
    net::GetRequest req;
    req.url = url.toString(QUrl::FullyEncoded);
    req.headers = {{"Accept", "application/dns-json"}, {"User-Agent", dns_user_agent}};
    // Seconds to milliseconds, so 2.5 becomes 2500; the same limit is set for connecting and for
    // reading.
    const int timeout_ms = static_cast<int>(settings.dns_timeout_seconds * 1000);
    req.connect_timeout_ms = timeout_ms;
    req.read_timeout_ms = timeout_ms;
    req.extra_ca_file = settings.extra_ca_file;
    QByteArray body;
    net::GetHandlers handlers;
    // Refuses further data once the body has passed 65536 bytes, so an oversized reply cannot keep
    // growing in memory.
    handlers.on_data = [&](const char* data, size_t size) {
        body.append(data, static_cast<qsizetype>(size));
        return body.size() <= max_dns_body;
    };
    try {
        if (net::https_get(req, handlers) != net::GetOutcome::Done) return false;
    } catch (const std::exception&) {
        // A network failure counts as "not resolved yet", which lets the caller's attempt loop go
        // on.
        return false;
    }
    const QVariant parsed = core::parse_json(body);
    if (parsed.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap answer = parsed.toMap();
    const QVariant status = answer.value(QStringLiteral("Status"));
    // Status 0 is the DNS code for no error. It is not enough alone, since a name can exist
    // without an address record, so Answer is tested as well.
    if (!core::is_number(status) || status.toDouble() != 0.0) return false;
    return !core::is_missing(answer, QStringLiteral("Answer")) &&
           !core::is_false(answer.value(QStringLiteral("Answer")));
}

QString host_of(const QString& link) {
    const qsizetype scheme_end = link.indexOf(QStringLiteral("://"));
    if (scheme_end < 0) return QString();
    const qsizetype start = scheme_end + 3;
    const qsizetype slash = link.indexOf(u'/', start);
    return link.mid(start, slash < 0 ? -1 : slash - start);
}

// Everything a thread of one start needs, as copies and shared pointers. Threads are detached and
// may outlive the manager, so nothing here may point back into it.
struct Worker {
    std::shared_ptr<TunnelShared> shared;
    std::shared_ptr<StartState> st;
    TunnelSettings settings;
    QString exe_dir;
    int local_port = 8780;
    QString access_token;

    // Reports the link once: first of the worker after a marker, the fallback timer, or the log's end.
    void emit_ready() const {
        QString link;
        {
            // Lock order is emit_lock, then shared->lock. The first makes the test and setting of
            // emitted one step between worker and timer.
            std::lock_guard guard(st->emit_lock);
            if (st->emitted || !st->running || st->pending_url.isEmpty()) return;
            std::lock_guard state_guard(shared->lock);
            // stop() clears running under this same lock, and a later start replaces current under
            // it, so an outdated start cannot overwrite tunnel_url.
            if (shared->current != st || !st->running) return;
            st->emitted = true;
            shared->tunnel_url = st->pending_url;
            link = st->pending_url;
        }
        // Both locks are released by now, so the callback may itself call tunnel_url() or stop(),
        // which take shared->lock.
        st->call(st->on_url_ready, link);
    }

    // Waits until public DNS resolves the address (or gives up), then emits.
    void wait_dns_and_emit() const {
        try {
            if (st->running && !st->pending_url.isEmpty()) {
                const QString host = host_of(st->pending_url);
                st->call(st->on_status, text_dns);
                // With 3 attempts and a 2 second pause, up to 6 seconds of pauses are added to the
                // request times. Running out of attempts still leads to emit_ready(). The loop
                // ends early when the other thread has published the link.
                for (int attempt = 0; attempt < settings.dns_attempts; ++attempt) {
                    if (!st->running || st->emitted) break;
                    if (dns_resolved(host, settings)) {
                        // The result can be ignored, because emit_ready() tests running again.
                        st->sleep_for(settings.dns_resolved_wait_seconds);
                        break;
                    }
                    if (!st->sleep_for(settings.dns_pause_seconds)) break;
                }
            }
        } catch (...) {
            // A throwing status callback must not cost the user the link, so it is published
            // before the exception goes on.
            emit_ready();
            throw;
        }
        emit_ready();
    }

    // Called once per start, after pending_url is set; creating the thread makes that value
    // visible to it. The timer works on its own copy of the worker.
    void start_fallback_timer() const {
        AliveToken alive(shared);
        Worker self = *this;
        std::thread([alive = std::move(alive), moved = std::move(self)]() mutable {
            // Released in the body, before the token: once the count says ended, this thread holds
            // nothing shared any more.
            const Worker timer = std::move(moved);
            if (!timer.st->wait_timer(timer.settings.fallback_seconds)) return;
            try {
                timer.wait_dns_and_emit();
            } catch (...) {
                // A failing callback on the timer's thread ends only that thread.
            }
        }).detach();
    }

    void run() const {
        std::shared_ptr<ChildProcess> child;
        try {
            VerifiedClient client = ensure_client(
                exe_dir, settings, [this] { return st->running.load(); },
                [this](const QString& t) { st->call(st->on_status, t); });
            {
                std::lock_guard guard(shared->lock);
                shared->exe_path = client.path;
            }
            // A stop during the client's lookup or download ends the worker quietly, without an
            // error callback.
            if (!st->running) return;
            st->call(st->on_status, text_installing);
            const QStringList args{QStringLiteral("tunnel"),
                                   QStringLiteral("--url"),
                                   QStringLiteral("http://127.0.0.1:%1").arg(local_port),
                                   QStringLiteral("--protocol"),
                                   QStringLiteral("http2"),
                                   QStringLiteral("--no-autoupdate")};
            // Spawned and stored under the lock that stop takes, so no stop can miss the client.
            std::lock_guard guard(shared->lock);
            if (!st->running || shared->current != st) return;
            // Running from the descriptor ties the process to the file whose digest was checked,
            // even if the path is replaced meanwhile. `client` keeps it open until the spawn is
            // done.
            child = ChildProcess::spawn(client.fd.get(), client.path, args);
            shared->process = child;
        } catch (const std::exception& e) {
            // The lock guard of the try block is already gone here, so the error callback runs
            // without shared->lock.
            fail_start(message_of(e));
            return;
        } catch (...) {
            fail_start(QStringLiteral("bilinmeyen hata"));
            return;
        }
        read_log(*child);
    }

    void fail_start(const QString& message) const {
        // Cleared before the callback, so is_running() is already false inside it and a new
        // start() is accepted. This does not mute the callback, since call() looks only at the
        // gate.
        st->running = false;
        try {
            st->call(st->on_error, QStringLiteral("Tünel başlatılamadı: ") + message);
        } catch (...) {
        }
    }

    void read_log(ChildProcess& child) const {
        // Must be set before the first handle_line(). The domain is escaped so that its dots match
        // only dots.
        st->url_pattern = QRegularExpression(QStringLiteral("https://[A-Za-z0-9-]+\\.") +
                                             QRegularExpression::escape(settings.quick_tunnel_domain));
        const int fd = child.error_fd();
        QByteArray buf;
        bool skip_lf = false;
        bool ended = false;
        try {
            char chunk[4096];
            while (!ended) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // The stream may end, or a read may fail, without a final line break; the
                    // remaining text still counts as a line.
                    if (!buf.isEmpty() && !handle_line(buf)) break;
                    buf.clear();
                    ended = true;
                    break;
                }
                qsizetype from = 0;
                for (qsizetype i = 0; i < n; ++i) {
                    const char c = chunk[i];
                    // Drops the LF of a CR LF pair, so "a\r\nb\n" gives "a" and "b" with no empty
                    // line between. The flag lives outside the read loop because the pair can be
                    // split across two reads.
                    if (skip_lf) {
                        skip_lf = false;
                        if (c == '\n') {
                            from = i + 1;
                            continue;
                        }
                    }
                    if (c == '\n' || c == '\r') {
                        buf.append(chunk + from, i - from);
                        from = i + 1;
                        skip_lf = c == '\r';
                        const QByteArray line = std::move(buf);
                        buf = QByteArray();
                        if (!handle_line(line)) {
                            ended = true;
                            break;
                        }
                    }
                }
                if (ended) break;
                // Keeps the unfinished tail for the next read; `from` points just past the last
                // line break.
                buf.append(chunk + from, n - from);
                if (buf.size() > max_log_line) {
                    const QByteArray line = std::move(buf);
                    buf = QByteArray();
                    if (!handle_line(line)) break;
                }
            }
            // The log is over, so the timer is no longer needed: a link that was found but never
            // confirmed by a marker is published at once, without a DNS check.
            st->cancel_timer();
            if (st->running && !st->emitted) {
                if (!st->pending_url.isEmpty()) {
                    emit_ready();
                } else {
                    st->running = false;
                    st->call(st->on_error, text_no_address);
                }
            }
        } catch (const std::exception& e) {
            read_failed(message_of(e));
        } catch (...) {
            read_failed(QStringLiteral("bilinmeyen hata"));
        }
        // The client keeps writing its log: read on so that it never blocks on a full pipe.
        drain(fd);
        child.close_error_stream();
    }

    // Reports only while the start is running and no link is out. Exceptions from the callback are
    // swallowed, because one that left the thread's function would terminate the program.
    void read_failed(const QString& message) const {
        st->cancel_timer();
        if (st->running && !st->emitted) {
            try {
                st->call(st->on_error, QStringLiteral("Tünel okuma hatası: ") + message);
            } catch (...) {
            }
        }
    }

    // Returns at end of stream or on a read error, so the worker normally stays alive, and
    // counted, for as long as the client holds its end of the pipe.
    void drain(int fd) const {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
        }
    }

    // One log line; false when reading is to stop.
    bool handle_line(const QByteArray& raw) const {
        if (!st->running) return false;
        const QString line = QString::fromUtf8(raw);
        if (st->pending_url.isEmpty()) {
            const QRegularExpressionMatch m = st->url_pattern.match(line);
            if (!m.hasMatch()) return true;
            const QString base = m.captured(0);
            st->pending_url = access_token.isEmpty() ? base : base + QStringLiteral("/?k=") + access_token;
            st->call(st->on_status, text_link_found);
            start_fallback_timer();
            return true;
        }
        // Reached only on lines after the one with the link. Cancelling does not stop a timer that
        // has already fired; both may then wait on DNS, and emitted lets one of them publish.
        if (!st->emitted && (line.contains(QLatin1String("Registered tunnel connection")) ||
                             line.contains(QLatin1String("connIndex=0")))) {
            st->cancel_timer();
            wait_dns_and_emit();
        }
        return true;
    }
};

} // namespace

bool StartState::sleep_for(double seconds) {
    std::unique_lock guard(wait_lock);
    const auto span = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    // The predicate is tested before sleeping, so a stopped start returns at once, and zero or
    // negative seconds do not wait.
    wait_cv.wait_for(guard, span, [this] { return !running.load(); });
    return running.load();
}

bool StartState::wait_timer(double seconds) {
    std::unique_lock guard(wait_lock);
    const auto span = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    wait_cv.wait_for(guard, span, [this] { return !running.load() || timer_cancelled; });
    return running.load() && !timer_cancelled;
}

// Call after clearing running. Passing through wait_lock closes the gap between a sleeper's test
// of running and its wait: it either sees false or is already waiting and gets the notification.
void StartState::wake() {
    { std::lock_guard guard(wait_lock); }
    wait_cv.notify_all();
}

void StartState::cancel_timer() {
    {
        std::lock_guard guard(wait_lock);
        timer_cancelled = true;
    }
    wait_cv.notify_all();
}

void StartState::call(const TextCallback& cb, const QString& text) {
    if (!cb) return;
    // Held for the whole callback, which serialises callbacks and lets close_gate() wait for the
    // one under way.
    std::lock_guard guard(gate);
    if (!gate_open) return;
    // Declared after the guard, so it is destroyed first: the thread id is cleared while the gate
    // is still held.
    struct Inside {
        std::atomic<std::thread::id>& id;
        ~Inside() { id = std::thread::id(); } // also when the callback throws
    } inside{in_callback};
    in_callback = std::this_thread::get_id();
    cb(text);
}

// That thread already holds the gate, so locking it again would deadlock; setting the atomic flag
// is enough to silence later calls. Any other thread returns only once no callback is running.
void StartState::close_gate() {
    // Only the thread that holds the gate can be the one inside a callback.
    if (in_callback.load() == std::this_thread::get_id()) {
        gate_open = false;
        return;
    }
    std::lock_guard guard(gate);
    gate_open = false;
}

CloudflareTunnelManager::~CloudflareTunnelManager() {
    // No join is needed: remaining threads own the shared state and see running as false.
    stop();
}

void CloudflareTunnelManager::start(TextCallback on_url_ready, TextCallback on_error,
                                    TextCallback on_status) {
    std::shared_ptr<StartState> st;
    QString known_link;
    {
        std::lock_guard guard(m_shared->lock);
        // A second start while one is running changes nothing. Its callbacks are dropped, except
        // that a link already published is passed to on_url_ready on the caller's thread.
        if (m_shared->current && m_shared->current->running) {
            known_link = m_shared->tunnel_url;
        } else {
            st = std::make_shared<StartState>();
            st->on_url_ready = std::move(on_url_ready);
            st->on_error = std::move(on_error);
            st->on_status = std::move(on_status);
            m_shared->current = st;
            m_shared->tunnel_url.clear();
        }
    }
    if (!st) {
        if (!known_link.isEmpty() && on_url_ready) on_url_ready(known_link);
        return;
    }
    Worker worker{m_shared, st, m_settings, m_exe_dir, m_local_port, m_access_token};
    AliveToken alive(m_shared);
    try {
        std::thread([alive = std::move(alive), moved = std::move(worker)]() mutable {
            const Worker w = std::move(moved); // released before the token
            w.run();
        }).detach();
    } catch (const std::system_error& e) {
        // Without this the failed start would still count as running and block each later start().
        st->running = false;
        throw Error(QStringLiteral("Tünel başlatılamadı: ") + QString::fromLocal8Bit(e.what()));
    }
}

void CloudflareTunnelManager::stop() {
    std::shared_ptr<StartState> st;
    std::shared_ptr<ChildProcess> child;
    {
        // Clearing running and taking the process in one locked step pairs with the spawn in
        // run(): either the client is already stored and taken here, or the worker sees the stop
        // and does not spawn.
        std::lock_guard guard(m_shared->lock);
        st = m_shared->current;
        if (st) st->running = false;
        m_shared->tunnel_url.clear();
        child = std::move(m_shared->process);
        m_shared->process.reset();
    }
    if (st) {
        st->wake();
        // Closed before the client is ended. After stop() returns, no callback of this start
        // begins, and none is still running unless stop() was called from inside it.
        st->close_gate();
    }
    if (child) {
        const int wait_ms = static_cast<int>(m_settings.stop_wait_seconds * 1000);
        // Asks the client to end first, waiting for example 3000 ms for a setting of 3 seconds;
        // kill follows if the request fails or the wait runs out.
        if (!child->terminate() || !child->wait_for_exit(wait_ms)) {
            child->kill();
            child->wait_for_exit(5000);
        }
    }
}

QString CloudflareTunnelManager::tunnel_url() const {
    std::lock_guard guard(m_shared->lock);
    return m_shared->tunnel_url;
}

bool CloudflareTunnelManager::is_running() const {
    std::lock_guard guard(m_shared->lock);
    return m_shared->current && m_shared->current->running;
}

// Waits for timer threads as well as workers, and returns false on timeout. From a callback on one
// of those threads it can only time out, since that thread is itself counted.
bool CloudflareTunnelManager::wait_for_worker(int timeout_ms) const {
    std::unique_lock guard(m_shared->alive_lock);
    return m_shared->alive_cv.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                       [this] { return m_shared->alive == 0; });
}

} // namespace farcast
