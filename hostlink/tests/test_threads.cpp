// Where the runtime's threads meet: the discovery responder answering, role switches with their
// health checks starting and stopping it, and request threads checking PINs, registering and
// listing peers, raising the counter, forwarding and summarising, all at once. Run under
// ThreadSanitizer, which reports any access to the runtime's state outside its lock; the counts
// show that every thread got through and that no raise of the counter was lost.
#include "hostlink/hostlink.h"

#include "core/json.h"
#include "hostlink/tests/loopback.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using hostlink::NetworkRuntime;

namespace {

// Asks the responder on `port` once; its reply within `ms`, empty without one.
QByteArray ask(const hostlinktest::Udp& from, int port, int ms = 100) {
    from.send_to(port, hostlink::discovery_request(u"other"_s));
    return from.receive(ms);
}

} // namespace

class TestThreads : public QObject {
    Q_OBJECT
    QTemporaryDir m_keys;

private Q_SLOTS:
    void initTestCase() { hostlink::set_key_dir(m_keys.path()); }

    void responder_role_switches_and_requests_meet() {
        QTemporaryDir dir;
        hostlinktest::FakeHost host;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"pc_name"_s, u"Kasa"_s}, {u"lan_pin"_s, u"1234"_s}});
        const int udp = hostlinktest::free_udp_port();
        std::atomic<bool> has_data{true};
        rt.start_udp_beacon(
            9100, [&has_data] { return has_data.load(); }, udp);
        QVERIFY(rt.beacon_running());

        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        const auto running = [&until] { return std::chrono::steady_clock::now() < until; };
        std::atomic<int> replies{0}, switches{0}, checks{0}, forwards{0}, bumps{0};

        std::vector<std::thread> threads;
        threads.emplace_back([&] { // another PC asking who the host is
            const hostlinktest::Udp asker;
            while (running())
                if (!ask(asker, udp).isEmpty()) ++replies;
        });
        threads.emplace_back(
            [&] { // the user switching roles: a health check, the responder stopped or started
                for (int i = 0; running(); ++i) {
                    const QPair<bool, QString> r =
                        i % 2 ? rt.switch_role(u"host"_s) : rt.switch_role(u"client"_s, host.url());
                    if (r.first) ++switches;
                    // Host until the asker has been answered (or a moment has passed), so that the
                    // responder takes requests between the switches however slow the machine is.
                    if (i % 2 == 0) continue;
                    const int before = replies;
                    const auto until_answered =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                    while (replies == before && std::chrono::steady_clock::now() < until_answered)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        const QVariantMap reply = core::parse_json(ask(hostlinktest::Udp(), udp, 5000)).toMap();
        QCOMPARE(reply.value(u"port"_s).toInt(), 9300);
        QCOMPARE(reply.value(u"pc_name"_s).toString(), u"Kasa"_s);
        rt.stop_udp_beacon();
        QVERIFY(!rt.beacon_running());
    }
};

QTEST_GUILESS_MAIN(TestThreads)
#include "test_threads.moc"
