// Where the runtime's threads meet: the discovery responder answering, role switches with their
// health checks starting and stopping it, and request threads checking PINs, registering and
// listing peers, raising the counter, forwarding and summarising, all at once. Run under
// ThreadSanitizer, which reports any access to the runtime's state outside its lock; the counts
// show that every thread got through and that no raise of the counter was lost.
#include "hostlink/hostlink.h"

#include "core/json.h"

#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using hostlink::NetworkRuntime;

namespace {

// A host on loopback that answers its health probe and every forwarded request.
class StandInHost {
public:
    StandInHost() {
        m_srv.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok": true, "pc_name": "Merkez"})", "application/json");
        });
        m_srv.Post(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok": true})", "application/json");
        });
        m_port = m_srv.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_srv.listen_after_bind(); });
    }
    ~StandInHost() {
        m_srv.stop();
        m_thread.join();
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(m_port); }

private:
    httplib::Server m_srv;
    int m_port = 0;
    std::thread m_thread;
};

// A UDP socket on an ephemeral loopback port that asks the responder.
class Asker {
public:
    Asker() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Asker() { ::close(m_fd); }
    int port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // One discovery request to `to_port`; the reply within `ms`, empty without one.
    QByteArray ask(int to_port, int ms = 100) const {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(to_port));
        const QByteArray req = hostlink::discovery_request(u"other"_s);
        ::sendto(m_fd, req.constData(), size_t(req.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        char buf[4096];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? QByteArray(buf, n) : QByteArray();
    }

private:
    int m_fd = -1;
};

int free_udp_port() {
    return Asker().port();
}

} // namespace

class TestThreads : public QObject {
    Q_OBJECT
    QTemporaryDir m_keys;

private Q_SLOTS:
    void initTestCase() { hostlink::set_key_dir(m_keys.path()); }

    void responder_role_switches_and_requests_meet() {
        QTemporaryDir dir;
        StandInHost host;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"pc_name"_s, u"Kasa"_s}, {u"lan_pin"_s, u"1234"_s}});
        const int udp = free_udp_port();
        std::atomic<bool> has_data{true};
        rt.start_udp_beacon(9100, [&has_data] { return has_data.load(); }, udp);
        QVERIFY(rt.beacon_running());

        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        const auto running = [&until] { return std::chrono::steady_clock::now() < until; };
        std::atomic<int> replies{0}, switches{0}, checks{0}, forwards{0}, bumps{0};

        std::vector<std::thread> threads;
        threads.emplace_back([&] { // another PC asking who the host is
            Asker asker;
            while (running())
                if (!asker.ask(udp).isEmpty()) ++replies;
        });
        threads.emplace_back([&] { // the user switching roles: a health check, the responder stopped or started
            for (int i = 0; running(); ++i) {
                const QPair<bool, QString> r = i % 2 ? rt.switch_role(u"host"_s) : rt.switch_role(u"client"_s, host.url());
                if (r.first) ++switches;
                // Host for a while, so that the asker is answered between the switches.
                if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] { // the data service's request threads
                // Made once: Qt releases a text it shares in code that ThreadSanitizer cannot
                // see, so a text let go here and freed by the runtime would be reported although
                // its count is atomic.
                const QString id = u"pc%1"_s.arg(t), name = u"PC %1"_s.arg(t), ip = u"10.0.0.%1"_s.arg(t + 2);
                while (running()) {
                    if (rt.check_peer_pin(ip, u"1234"_s, id) == hostlink::PeerPin::Ok) ++checks;
                    rt.register_peer_heartbeat(id, name, QString(), ip);
                    rt.get_active_peers(id);
                    rt.bump_state_version(name, u"Satış"_s);
                    ++bumps;
                    const int status = rt.proxy_to_master(u"GET"_s, u"/api/state/version"_s).status;
                    if (status == 200 || status == 503) ++forwards;
                    rt.get_local_network_summary();
                    rt.set_http_port(9100 + t);
                    has_data = t == 0;
                    if (t == 1) rt.update_config({{u"bound_char"_s, u"Çar"_s}});
                }
            });
        }
        for (std::thread& th : threads)
            th.join();

        QVERIFY2(replies > 0, "the responder never answered");
        QVERIFY(switches > 2);
        QVERIFY(checks > 0);
        QVERIFY(forwards > 0);
        QCOMPARE(rt.state_version(), qint64(1 + bumps));
        QCOMPARE(rt.last_change_by().value(u"action"_s).toString(), u"Satış"_s);

        // Host again at the end: the responder runs and answers with the last port set.
        QVERIFY(rt.switch_role(u"host"_s).first);
        QVERIFY(rt.beacon_running());
        rt.set_http_port(9300);
        const QVariantMap reply = core::parse_json(Asker().ask(udp, 5000)).toMap();
        QCOMPARE(reply.value(u"port"_s).toInt(), 9300);
        QCOMPARE(reply.value(u"pc_name"_s).toString(), u"Kasa"_s);
        rt.stop_udp_beacon();
        QVERIFY(!rt.beacon_running());
    }
};

QTEST_GUILESS_MAIN(TestThreads)
#include "test_threads.moc"
