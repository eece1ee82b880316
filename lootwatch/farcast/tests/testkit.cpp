#include "testkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

} // namespace

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The deadline is fixed on entry and each pass polls only for the time left, so a peer that
// trickles bytes cannot stretch the wait. Timeout, error and normal close all return whatever has
// arrived so far.
QByteArray read_all(int fd, int timeout_ms) {
    QByteArray out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        // A signal is no reason to give up; the next pass works out the remaining time again.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, n);
    }
    return out;
}

QByteArray raw_exchange(int port, const QByteArray& request, int timeout_ms) {
    const int fd = connect_loopback(port);
    if (fd < 0) return {};
    qsizetype sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process. A failed send still goes on to read, since a server may answer and
        // close before it has taken the whole request.
        const ssize_t n =
            ::send(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    const QByteArray answer = read_all(fd, timeout_ms);
    ::close(fd);
    return answer;
}

int Answer::status() const {
    // "HTTP/1.1 404 Not Found" splits at the spaces and part 1 gives 404; a missing or non-numeric
    // part gives 0.
    const QList<QByteArray> parts = status_line.split(' ');
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// The first match wins when a header is repeated; header_names() still shows the duplicates.
QByteArray Answer::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

QList<QByteArray> Answer::header_names() const {
    QList<QByteArray> names;
    for (const auto& h : headers)
        names << h.first;
    return names;
}

Answer parse_answer(const QByteArray& raw) {
    Answer a;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    // Without the blank line that ends the head, the result stays empty with valid false.
    if (end < 0) return a;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    a.status_line = lines.first().trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) a.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // The body is kept as received, so any chunked framing is still in it.
    a.body = raw.mid(end + 4);
    a.valid = true;
    return a;
}

QByteArray get_request(const QByteArray& target, const QList<QByteArray>& header_lines) {
    QByteArray r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray& h : header_lines)
        r += h + "\r\n";
    r += "\r\n";
    return r;
}

// The caller owns the descriptor, and the port stays taken until it is closed.
int occupy_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Ports are probed and released, not reserved. With count 3 and base 25000 it tries 25000 to
// 25002; one busy port means a new random base, and after 200 failed bases the result is -1.
int free_port_range(int count) {
    // Mixing in the process id gives test processes started at the same moment different
    // sequences.
    std::mt19937 rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     static_cast<unsigned>(::getpid()));
    for (int tries = 0; tries < 200; ++tries) {
        const int base = 20000 + static_cast<int>(rng() % 20000);
        bool all = true;
        for (int p = base; p < base + count && all; ++p) {
            const int fd = occupy_port(p);
            all = fd >= 0;
            if (fd >= 0) ::close(fd);
        }
        if (all) return base;
    }
    return -1;
}

TestCert make_test_cert(const QString& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Starting an hour in the past tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject, which together with signing by its own key makes the certificate
    // self-signed.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // Clients that connect by address look for it among the alternative names, and CA:TRUE lets
    // the same PEM file serve as the trusted root.
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the fields and extensions, so signing has to follow all of them.
    X509_sign(x, key, EVP_sha256());
    TestCert cert{QDir(dir).filePath(QStringLiteral("test-cert.pem")),
                  QDir(dir).filePath(QStringLiteral("test-key.pem"))};
    FILE* f = std::fopen(QFile::encodeName(cert.cert_path).constData(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(QFile::encodeName(cert.key_path).constData(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
    return cert;
}

TlsServer::TlsServer(const TestCert& cert)
    : m_server(std::make_unique<httplib::SSLServer>(cert.cert_path.toStdString().c_str(),
                                                    cert.key_path.toStdString().c_str())) {}

TlsServer::~TlsServer() {
    // Stopping makes listen_after_bind() return so that the join can finish; destroying a joinable
    // std::thread would end the process.
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

void TlsServer::start() {
    // Binding on the calling thread means the port is known when start() returns; only the accept
    // loop moves to the new thread.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

QString TlsServer::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QString sha256_bytes(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString sha256_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return sha256_bytes(f.readAll());
}

QString write_fake_client(const QString& path, const QString& body) {
    // The exit stands before the padding, so the shell never runs into it, and the padding lines
    // are comments anyway.
    QByteArray script = "#!/bin/sh\n" + body.toUtf8() + "\nexit 0\n";
    const QByteArray pad(120, '#');
    while (script.size() <= 500100)
        script += pad + '\n';
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script);
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return sha256_bytes(script);
}

QString sh_quote(const QString& text) {
    QString t = text;
    // A single quote cannot be escaped inside single quotes, so the text closes the quotes, adds
    // an escaped quote and opens them again: it's becomes 'it'\''s'.
    t.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

QString sh_log(const QString& line) {
    // The line is passed as an argument, not as the format, so percent signs and backslashes in it
    // print unchanged.
    return QStringLiteral("printf '%s\\n' ") + sh_quote(line) + QStringLiteral(" >&2");
}

QString sh_wait_file(const QString& path) {
    return QStringLiteral("while [ ! -e %1 ]; do sleep 0.02; done").arg(sh_quote(path));
}

QString sh_stay() {
    return QStringLiteral("while :; do sleep 0.05; done");
}

} // namespace testkit
