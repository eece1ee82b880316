// A blocking loopback HTTP client on plain sockets for tests of the servers: it sends any bytes,
// stalls, half-closes and may connect from another loopback address, or, inside the network
// namespace of in_lan_namespace, from addresses of the LAN.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QList>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace testnet {

// The address of this PC on the LAN of in_lan_namespace; the other devices are 10.77.x.y.
inline constexpr char LAN_HOST[] = "10.77.0.1";

// Runs `fn` on a thread of its own inside a network namespace of its own, where 10.77.0.0/16 sits
// on the loopback interface: an address of it is no loopback address, as a device of the home
// network would call. False when no namespace can be made here (not root).
inline bool in_lan_namespace(const std::function<void()>& fn) {
    bool made = false;
    std::thread inside([&] {
        if (::unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link set lo up && ip addr add 10.77.0.1/16 dev lo && "
                        "ip route add default dev lo src 10.77.0.1") != 0)
            return;
        made = true;
        fn();
    });
    inside.join();
    return made;
}

struct RawAnswer {
    int status = 0; // 0: nothing arrived
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':')) return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// A blocking loopback client on plain sockets: it sends any bytes, stalls, half-closes and may
// connect from another loopback address.
class Raw {
public:
    explicit Raw(int port, const char* from = "127.0.0.1", const char* to = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, from, &src.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(quint16(port));
        inet_pton(AF_INET, to, &dst.sin_addr);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
    }
    ~Raw() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool ok() const { return m_ok; }

    bool send(QByteArrayView bytes) {
        qsizetype off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += n;
        }
        return true;
    }
    void shut_write() { ::shutdown(m_fd, SHUT_WR); }

    // One answer (head and Content-Length body) within timeout_ms.
    RawAnswer answer(int timeout_ms = 3000) {
        QElapsedTimer t;
        t.start();
        RawAnswer a;
        qsizetype end = -1;
        while ((end = m_buf.indexOf("\r\n\r\n")) < 0)
            if (!fill(timeout_ms - int(t.elapsed()))) return a;
        a.head = m_buf.left(end + 4);
        m_buf.remove(0, end + 4);
        a.status = a.head.mid(9, 3).toInt();
        const qsizetype length = a.header("Content-Length").toLongLong();
        while (m_buf.size() < length)
            if (!fill(timeout_ms - int(t.elapsed()))) return RawAnswer();
        a.body = m_buf.left(length);
        m_buf.remove(0, length);
        return a;
    }

    // True when the server closed the connection within timeout_ms; *got collects what came first.
    bool closed_within(int timeout_ms, QByteArray* got = nullptr) {
        QElapsedTimer t;
        t.start();
        if (got) *got = m_buf;
        while (t.elapsed() < timeout_ms) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(timeout_ms - t.elapsed())) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
            if (got) got->append(buf, n);
        }
        return false;
    }

    // How the server ended the connection within timeout_ms, once what it sent before is read:
    // 0 for a close, the error (ECONNRESET for a reset) otherwise, -1 when it did not end.
    int end_within(int timeout_ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(timeout_ms - t.elapsed())) <= 0) return -1;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n == 0) return 0;
            if (n < 0) return errno;
            m_buf.append(buf, n);
        }
        return -1;
    }

    // Whether an answer or a close is waiting, without blocking.
    bool readable() {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    bool fill(int timeout_ms) {
        if (timeout_ms <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        m_buf.append(buf, n);
        return true;
    }

    int m_fd = -1;
    bool m_ok = false;
    QByteArray m_buf;
};

// `per` connections from each address of `from` to `to`:`port` that send `head` and nothing more,
// each opened again once the server ends it, until *stop; *open counts those open.
inline void hold_heads(const QList<QByteArray>& from, int per, const char* to, int port,
                       const QByteArray& head, const std::atomic<bool>* stop,
                       std::atomic<int>* open = nullptr) {
    std::vector<std::thread> threads;
    for (const QByteArray& address : from)
        threads.emplace_back([=] {
            std::vector<std::unique_ptr<Raw>> conns(static_cast<size_t>(per));
            while (!*stop) {
                for (auto& c : conns) {
                    if (c && (!c->readable() || !c->closed_within(1))) continue; // kept until it ends
                    if (c && open) --*open;
                    c = std::make_unique<Raw>(port, address.constData(), to);
                    if (c->ok() && open) ++*open;
                    if (!c->ok())
                        c.reset();
                    else
                        c->send(head);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (open)
                for (auto& c : conns)
                    if (c) --*open;
        });
    for (std::thread& t : threads)
        t.join();
}

} // namespace testnet
