#pragma once
// Stand-ins on loopback for the runtime's tests: a host that answers HTTP, and UDP sockets.
#include <QByteArray>
#include <QString>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hostlinktest {

using namespace Qt::StringLiterals;

// A stand-in host: answers what the test sets, remembers what it was sent.
class FakeHost {
public:
    FakeHost() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lk(m);
                last = req;
                ++hits;
            }
            // A stalled request gets no answer until the destructor sets released, or for 15
            // seconds, longer than the runtime's own 10-second limit. The wait gives up m, so
            // header() still works meanwhile.
            if (stall) {
                std::unique_lock<std::mutex> lk(m);
                cv.wait_for(lk, std::chrono::seconds(15), [this] { return released; });
                return;
            }
            res.status = status;
            for (const auto& [k, v] : extra_headers)
                res.set_header(k, v);
            // An empty content_type leaves out set_content(), so the test names no type for the
            // body.
            if (!content_type.empty())
                res.set_content(body, content_type.c_str());
            else
                res.body = body;
        };
        srv.Get(".*", handler);
        srv.Post(".*", handler);
        srv.Delete(".*", handler);
        srv.Put(".*", handler);
        // Binding before the thread starts means port and url() are valid as soon as the
        // constructor returns.
        port = srv.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { srv.listen_after_bind(); });
    }
    ~FakeHost() {
        {
            std::lock_guard<std::mutex> lk(m);
            // Must come before stop() and join(): a handler still waiting in a stall would
            // otherwise hold up the join until its 15 seconds are over.
            released = true;
        }
        cv.notify_all();
        srv.stop();
        thread.join();
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(port); }
    QByteArray header(const char* name) {
        std::lock_guard<std::mutex> lk(m);
        return QByteArray::fromStdString(last.get_header_value(name));
    }
    bool has_header(const char* name) {
        std::lock_guard<std::mutex> lk(m);
        return last.has_header(name);
    }

    httplib::Server srv;
    std::thread thread;
    int port = 0;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    httplib::Request last;
    int hits = 0;
    std::atomic<bool> stall{false};
    int status = 200;
    std::string body = R"({"ok": true, "service": "tolvane-data"})";
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

// A UDP socket on an ephemeral loopback port.
struct Udp {
    int fd = -1;
    int port = 0;
    Udp() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The address was bound with port 0, so the kernel chose the port; getsockname() reads it
        // back.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Udp() { ::close(fd); }
    void send_to(int to_port, const QByteArray& data) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(to_port));
        ::sendto(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within `ms`, with its source port; empty on a time-out.
    QByteArray receive(int ms, int* from_port = nullptr) const {
        // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. Zero would mean
        // waiting without limit, so ms has to be positive.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return {};
        if (from_port) *from_port = ntohs(a.sin_port);
        return QByteArray(buf, n);
    }
};

// A free UDP port on loopback (bound and released).
inline int free_udp_port() {
    Udp u;
    return u.port;
}

} // namespace hostlinktest
