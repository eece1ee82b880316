#include "farcast/farcast.h"
#include "farcast/live_http.h"

#include "httpserver/httpserver.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace farcast {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}

namespace {

constexpr int probe_count = 50;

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

constexpr int answer_grace_ms = 2000; // stop lets answers being made or written finish for this long

// The live server's limits on the shared HTTP server: as many workers as connections, so that every
// connection may be inside the provider at once.
httpserver::Server::Limits live_limits() {
    httpserver::Server::Limits l;
    l.head_timeout_ms = LiveFarcast::read_timeout_ms;
    l.max_line = 8192;
    l.max_header_lines = 100;
    l.max_body = 0; // a GET's body is refused on its head, never read
    l.max_conns = LiveFarcast::max_connections;
    l.max_conns_per_addr = LiveFarcast::max_connections; // the tunnel client comes from 127.0.0.1 too
    l.workers = LiveFarcast::max_connections;
    return l;
}

} // namespace

// One run: what its requests share, and the server that answers them.
struct LiveFarcast::Run {
    live::RunShared shared;
    httpserver::Server server{[this](const httpserver::Request& head) { return live::admit(head, shared); },
                              [this](const httpserver::Request& request) {
                                  return live::LiveFarmRequestHandler(request, shared).do_GET();
                              },
                              [](int status, const QString&) { return live::refusal(status); }};
};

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
    m_access_token = new_token();
    auto run = std::make_unique<Run>();
    run->shared.access_token = m_access_token.toLatin1();
    run->shared.data_provider = m_data_provider;
    run->server.set_limits(live_limits());
    // The first of 50 ports from port() that the server opens; another program may take a port
    // between a probe and the bind, so the bind itself is the probe.
    QString error;
    for (int p = m_port; p < m_port + probe_count; ++p) {
        check_port(p);
        if (!run->server.start(m_host, p, &error)) continue;
        m_port = run->server.port();
        m_server = std::move(run);
        m_is_running = true;
        return m_port;
    }
    throw Error(QStringLiteral("Canlı sunucu 127.0.0.1 üzerinde %1-%2 portlarının hiçbirinde açılamadı. %3")
                    .arg(m_port)
                    .arg(m_port + probe_count - 1)
                    .arg(error));
}

void LiveFarcast::stop() {
    if (!m_is_running) return;
    m_is_running = false;
    m_access_token.clear();
    if (!m_server) return;
    // Requests still being read are cut; answers being made or written get a short grace, and a
    // data provider call under way is always waited for.
    m_server->server.stop(answer_grace_ms);
    m_server.reset();
}

QString LiveFarcast::get_local_url() const {
    if (!m_is_running) return QString();
    return QStringLiteral("http://127.0.0.1:%1/?k=%2").arg(m_port).arg(m_access_token);
}

} // namespace farcast
