#include "farcast/farcast.h"
#include "farcast/live_http.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace farcast {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}

namespace {

constexpr int probe_count = 50;
constexpr int answer_grace_ms = 2000; // stop lets answers being written finish for this long
constexpr int send_timeout_s = 10;

QString os_error(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

void check_port(int port) {
    if (port < 0 || port > 65535) throw Error(QStringLiteral("Port 0-65535 aralığında olmalı: %1").arg(port));
}

QString new_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(QStringLiteral("Güvenli rastgele sayı üretilemedi: ") + os_error(errno));
        }
        got += static_cast<size_t>(n);
    }
    const QByteArray raw(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// One run: the listening socket, the wake-up pipe of the accept loop and what request threads share.
struct LiveFarcast::Run {
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    std::shared_ptr<live::RunState> state = std::make_shared<live::RunState>();

    ~Run() {
        for (int fd : {listen_fd, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
    }
};

namespace {

// Connections shut down to make room that may still be ending, besides max_connections.
constexpr int eviction_slack = 64;

// Room for one more connection: below the limit, or made by shutting the oldest connection that
// holds nobody's work (still reading its head, or lingering after its answer). Called with the
// run's lock held; false when every connection is being answered.
bool make_room(live::RunState& state) {
    int open = 0;
    int oldest = -1;
    quint64 oldest_order = 0;
    for (const auto& [fd, c] : state.connections) {
        if (c.evicted) continue;
        ++open;
        if (c.phase == live::Phase::Answering) continue;
        if (oldest < 0 || c.order < oldest_order) {
            oldest = fd;
            oldest_order = c.order;
        }
    }
    if (open < LiveFarcast::max_connections) return true;
    if (oldest < 0 || static_cast<int>(state.connections.size()) >= LiveFarcast::max_connections + eviction_slack)
        return false;
    state.connections[oldest].evicted = true;
    ::shutdown(oldest, SHUT_RDWR); // its thread sees the end of its input and closes it
    return true;
}

// Accepts until the wake-up pipe is written; every connection gets a thread of its own.
void accept_loop(int listen_fd, int wake_fd, std::shared_ptr<live::RunState> state) {
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLNVAL)) return;
            continue;
        }
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ::poll(nullptr, 0, 50); // out of descriptors: let request threads close some
            }
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval send_timeout{send_timeout_s, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

        std::unique_lock guard(state->lock);
        if (state->stopping) {
            ::close(fd);
            continue;
        }
        if (!make_room(*state)) {
            guard.unlock();
            const QByteArray busy = live::error_answer(503, "Service Unavailable");
            ::send(fd, busy.constData(), static_cast<size_t>(busy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        state->connections[fd] = live::Connection{live::Phase::Reading, ++state->accepted, false};
        guard.unlock();
        try {
            std::thread([fd, state] { live::serve_connection(fd, state); }).detach();
        } catch (...) {
            guard.lock();
            state->connections.erase(fd);
            ::close(fd);
        }
    }
}

} // namespace

LiveFarcast::LiveFarcast(DataProvider data_provider, const QString& /*host*/, int port,
                         std::optional<int> start_port)
    : m_data_provider(std::move(data_provider)), m_port(start_port ? *start_port : port) {}

LiveFarcast::~LiveFarcast() {
    stop();
}

int LiveFarcast::find_available_port() const {
    for (int p = m_port; p < m_port + probe_count; ++p) {
        check_port(p);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const sockaddr_in addr = loopback(p);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (bound) return p;
    }
    return m_port;
}

int LiveFarcast::start() {
    if (m_is_running) return m_port;
    m_port = find_available_port();
    m_access_token = new_token();

    auto run = std::make_shared<Run>();
    run->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (run->listen_fd < 0) throw Error(QStringLiteral("Canlı sunucu açılamadı: ") + os_error(errno));
    const int one = 1;
    ::setsockopt(run->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback(m_port);
    if (::bind(run->listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(run->listen_fd, 128) != 0)
        throw Error(QStringLiteral("Canlı sunucu 127.0.0.1:%1 üzerinde açılamadı: %2")
                        .arg(m_port)
                        .arg(os_error(errno)));
    if (::pipe2(run->wake, O_CLOEXEC) != 0)
        throw Error(QStringLiteral("Canlı sunucu açılamadı: ") + os_error(errno));

    run->state->access_token = m_access_token.toLatin1();
    run->state->data_provider = m_data_provider;
    try {
        m_thread = std::thread(accept_loop, run->listen_fd, run->wake[0], run->state);
    } catch (const std::system_error& e) {
        throw Error(QStringLiteral("Canlı sunucu başlatılamadı: ") + QString::fromLocal8Bit(e.what()));
    }
    m_server = std::move(run);
    m_is_running = true;
    return m_port;
}

void LiveFarcast::stop() {
    if (!m_is_running) return;
    m_is_running = false;
    m_access_token.clear();
    if (!m_server) return;
    const std::shared_ptr<Run> run = std::move(m_server);
    const std::shared_ptr<live::RunState> state = run->state;
    {
        std::lock_guard guard(state->lock);
        state->stopping = true;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t w = ::write(run->wake[1], &byte, 1);
    if (m_thread.joinable()) m_thread.join();
    ::close(run->listen_fd);
    run->listen_fd = -1;

    // Requests still being read or lingering are cut; answers being written get a short grace, and
    // a data provider call under way is always waited for.
    std::unique_lock guard(state->lock);
    for (const auto& [fd, c] : state->connections)
        if (c.phase != live::Phase::Answering) ::shutdown(fd, SHUT_RDWR);
    const auto grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_grace_ms);
    state->changed.wait_until(guard, grace_end, [&] { return state->connections.empty(); });
    state->changed.wait(guard, [&] { return state->in_provider == 0; });
    for (const auto& [fd, c] : state->connections)
        ::shutdown(fd, SHUT_RDWR);
    state->changed.wait(guard, [&] { return state->connections.empty(); });
}

QString LiveFarcast::get_local_url() const {
    if (!m_is_running) return QString();
    return QStringLiteral("http://127.0.0.1:%1/?k=%2").arg(m_port).arg(m_access_token);
}

} // namespace farcast
