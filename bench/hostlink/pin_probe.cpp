// A PIN-guessing device on the LAN, in real time: a host with a PIN on loopback, and a hundred
// source addresses (127.0.0.2 to 127.0.0.101) that each send a guess every second over a
// connection of their own, retrying a PIN until the host looks at it; beside them a PC whose PIN
// passed polls as the desk does. Prints, every minute and at the end, how many guesses the host
// looked at and what that makes a day.
//
//     pin_probe [SECONDS (default 1800)] [ADDRESSES (default 100)]
#include "dataservice/dataservice.h"
#include "dataservice/tests/lan_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The status of one request sent from `from` to the host; 0 when nothing came back.
int status_of(const QByteArray& from, int port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from.constData(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n >= 12) status = QByteArray(buf + 9, 3).toInt();
        }
    }
    ::close(fd);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1800.0;
    const int addresses = argc > 2 ? std::atoi(argv[2]) : 100;
    QTemporaryDir dir;
    if (!lantest::write_settings(dir.path(), "{\"network_mode\": \"host\", \"lan_pin\": \"7391\"}")) return 1;
    qputenv("XDG_CONFIG_HOME", dir.filePath(u"anahtar"_s).toUtf8());
    QString err;
    auto svc = dataservice::Service::open(dir.path(), &err);
    if (!svc) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 2;
    }
    dataservice::HttpFront front(svc);
    dataservice::LanShare::Options options;
    options.bind = u"127.0.0.1"_s;
    options.port = 0;
    options.udp_port = lantest::free_port(SOCK_DGRAM);
    options.discovery_targets = {u"127.0.0.1"_s};
    auto lan = dataservice::LanShare::start(svc, front, options, &err);
    if (!lan) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 3;
    }
    const QByteArray host = "127.0.0.1:" + QByteArray::number(front.port());
    auto request = [&](const QByteArray& id, const QByteArray& pin) {
        return "GET /api/state/version HTTP/1.1\r\nHost: " + host + "\r\nX-Tolvane-PC-ID: " + id +
               "\r\nX-Tolvane-PC: " + id + "\r\nX-Tolvane-Pin: " + pin + "\r\nConnection: close\r\n\r\n";
    };
    if (status_of("127.0.0.250", front.port(), request("salon", "7391")) != 200) return 4;

    QElapsedTimer t;
    t.start();
    long sent = 0, looked_at = 0, refused = 0, other = 0, known_ok = 0, known_failed = 0;
    int next_pin = 0;
    double next_report = 60.0;
    // The host takes a burst of ten at once; the rate is what it looks at beyond that.
    auto report = [&](const char* what) {
        const double s = t.elapsed() / 1000.0;
        const double per_day = double(std::max(0L, looked_at - 10)) / s * 86400.0;
        std::printf(
            "%s %.0f s: %ld guesses sent, %ld looked at (beyond the burst: %.0f a day), %ld refused, %ld "
            "other; the PC that passed: %ld served, %ld not\n",
            what, s, sent, looked_at, per_day, refused, other, known_ok, known_failed);
        std::fflush(stdout);
    };
    for (long round = 0; t.elapsed() < qint64(seconds * 1000.0); ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int a = 0; a < addresses; ++a, ++sent) {
            const QByteArray from =
                "127.0." + QByteArray::number((a + 2) / 256) + '.' + QByteArray::number((a + 2) % 256);
            const int s = status_of(
                from, front.port(),
                request("x" + QByteArray::number(a), QByteArray::number(next_pin).rightJustified(4, '0')));
            if (s == 403) {
                ++looked_at;
                ++next_pin;
            } else if (s == 429) {
                ++refused;
            } else {
                ++other;
            }
        }
        if (round % 2 == 0)
            (status_of("127.0.0.250", front.port(), request("salon", "7391")) == 200 ? known_ok
                                                                                     : known_failed)++;
        if (t.elapsed() / 1000.0 >= next_report) {
            next_report += 60.0;
            report("after");
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
    report("end:");
    const double per_day = double(std::max(0L, looked_at - 10)) / (t.elapsed() / 1000.0) * 86400.0;
    if (per_day > 0)
        std::printf("all 10,000 PINs take %.0f days at %.0f guesses a day\n", 10000.0 / per_day, per_day);
    front.stop();
    return 0;
}
