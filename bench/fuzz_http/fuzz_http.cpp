// libFuzzer target of the HTTP front: each input is what one client sends on one connection
// before it half-closes. The front must answer well-formed HTTP or close, never hang, and hand
// the handler only requests that passed its checks.
#include "dataservice/dataservice.h"

#include "core/json.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void finding(const char* what, const QByteArray& detail = QByteArray()) {
    std::fprintf(stderr, "fuzz_http: %s\n%s\n", what, detail.left(2000).constData());
    std::abort();
}

class Echo : public wire::Handler {
public:
    wire::Reply handle(const wire::Request& r) override {
        static const QStringList methods{u"GET"_s, u"POST"_s, u"PUT"_s, u"DELETE"_s};
        if (!methods.contains(r.method)) finding("a method the front does not serve reached the handler");
        if (!r.path.startsWith(u'/') || r.path.contains(u'\0'))
            finding("a malformed path reached the handler");
        if (!r.caller.local) finding("a loopback caller was not taken as local");
        return wire::Reply::json(QVariantMap{{u"path"_s, r.path},
                                             {u"query"_s, r.query},
                                             {u"body"_s, r.body},
                                             {u"pc"_s, r.caller.pc_name},
                                             {u"pin"_s, r.caller.pin}});
    }
};

int front_port() {
    static std::unique_ptr<dataservice::HttpFront> front;
    if (!front) {
        front = std::make_unique<dataservice::HttpFront>(std::make_shared<Echo>());
        dataservice::HttpFront::Limits limits;
        limits.max_body = 32 * 1024; // small enough for inputs to pass it
        limits.large_body = 1024;    // ... and to take the large-body slot
        limits.max_head = 4096;
        limits.max_header_lines = 20;
        limits.workers = 2;
        front->set_limits(limits);
        front->set_extra_hosts({u"192.168.1.42"_s});
        QString err;
        if (!front->start(u"127.0.0.1"_s, 0, &err)) finding("the front did not start", err.toUtf8());
    }
    return front->port();
}

// Every answer starts with a status line and carries its length; bytes after the last one are not allowed.
void check_answers(const QByteArray& got) {
    qsizetype at = 0;
    while (at < got.size()) {
        const qsizetype end = got.indexOf("\r\n\r\n", at);
        if (end < 0 || !got.mid(at, 9).startsWith("HTTP/1.1 "))
            finding("an answer without a status line", got.mid(at));
        const QByteArray head = got.mid(at, end - at);
        const int status = head.mid(9, 3).toInt();
        qsizetype length = 0;
        bool has_length = false;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("access-control-")) finding("an answer with CORS headers", head);
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
                has_length = true;
            }
        }
        if (status != 100 && !has_length) finding("an answer without Content-Length", head);
        at = end + 4 + length;
        if (at > got.size()) finding("an answer shorter than its Content-Length", head);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int port = front_port();
    // The front closes first and keeps TIME_WAIT; many loopback sources keep ports free.
    static unsigned serial = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(0x7f000000u | (1u + (serial++ % 250u)) << 8 | 1u);
    ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    // libFuzzer's time-out alarm interrupts blocking calls; each is resumed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        if (errno != EINTR) finding("connect failed", std::strerror(errno));
        pollfd p{fd, POLLOUT, 0};
        while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err) finding("connect failed", std::strerror(err));
    }
    size_t off = 0;
    while (off < size) {
        const ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the front refused and closed
        off += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int left = 5000 - int(waited.elapsed());
        pollfd p{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, left) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) finding("the front neither answered nor closed within 5 s", got);
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, n);
    }
    check_answers(got);
    const linger hard{1, 0}; // no TIME_WAIT left behind
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    return 0;
}
