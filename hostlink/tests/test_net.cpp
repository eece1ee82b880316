// The runtime on loopback: host URLs, the health probe, forwarding, discovery and its responder,
// and the role decisions. Nothing is sent beyond 127.0.0.1; the address test runs in a network
// namespace of its own.
#include "hostlink/hostlink.h"

#include "core/json.h"
#include "hostlink/tests/loopback.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using hostlink::NetworkRuntime;
using hostlinktest::FakeHost;
using hostlinktest::free_udp_port;
using hostlinktest::Udp;

namespace {

// Answers every request with one fixed answer and keeps the raw head of the last one, as it came
// over the wire.
class RawHost {
public:
    // Serves one connection at a time on a port the kernel picks. It speaks plain sockets and not
    // httplib, so a test sees header lines exactly as they were sent and can answer with headers
    // httplib might have added to.
    RawHost() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                // The destructor's shutdown of the listening socket makes accept() fail, which is
                // how the thread ends.
                if (c < 0) return;
                QByteArray in;
                char buf[4096];
                // Reads up to the blank line that ends the head, which may arrive in several
                // pieces. A request body is not waited for. A client that closes early ends the
                // loop too.
                while (!in.contains("\r\n\r\n")) {
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    in.append(buf, n);
                }
                {
                    std::lock_guard<std::mutex> lk(m);
                    // The + 2 keeps the line break of the last header, so a search for "\r\nName:
                    // value\r\n" also matches when that header comes last. The head is stored
                    // before the answer is sent, so a test whose request has returned finds it
                    // here.
                    head = in.left(in.indexOf("\r\n\r\n") + 2);
                }
                QByteArray out;
                {
                    std::lock_guard<std::mutex> lk(m);
                    out = answer;
                }
                ::send(c, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    // The shutdown wakes the thread out of a blocked accept(); closing the descriptor alone would
    // not do that on Linux, and the join would hang.
    ~RawHost() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    QByteArray last_head() {
        std::lock_guard<std::mutex> lk(m);
        return head;
    }
    void set_answer(const QByteArray& a) {
        std::lock_guard<std::mutex> lk(m);
        answer = a;
    }
    int port = 0;

private:
    // Content-Length is the exact size of {"ok": true}, 12 bytes. This default passes the health
    // probe, so switch_role() accepts this host. Connection: close keeps a client from reusing the
    // connection, which the loop closes after one answer anyway.
    QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                        "Connection: close\r\n\r\n{\"ok\": true}";
    int m_fd = -1;
    std::thread m_thread;
    std::mutex m;
    QByteArray head;
};

// Fake hosts on loopback that answer each discovery request with fixed replies.
class FakeResponders {
public:
    // Each request is answered with the whole list, in order, to the port it came from, so one
    // socket plays several hosts. The thread waits in slices of 50 ms in order to notice m_stop
    // soon.
    explicit FakeResponders(QList<QByteArray> replies) : m_replies(std::move(replies)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                int from = 0;
                const QByteArray req = m_sock.receive(50, &from);
                // Empty means that the 50 ms ran out. Nothing is counted then, so requests holds
                // the number of datagrams that really came.
                if (req.isEmpty()) continue;
                ++requests;
                for (const QByteArray& r : m_replies)
                    m_sock.send_to(from, r);
            }
        });
    }
    ~FakeResponders() {
        m_stop = true;
        m_thread.join();
    }
    int port() const { return m_sock.port; }
    std::atomic<int> requests{0};

private:
    Udp m_sock;
    QList<QByteArray> m_replies;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The datagram of a host as discovery expects it, with the same ", " and ": " separators as the
// runtime's own. It carries no address: the asker takes that from the source of the datagram. A
// test points an entry at a running FakeHost, or at nothing, through port.
QByteArray reply(const QString& pc_id, const QString& name, bool has_data, int port = 8765) {
    core::OrderedMap m{{u"cmd"_s, u"TOLVANE_HOST_HERE_V1"_s},
                       {u"pc_id"_s, pc_id},
                       {u"pc_name"_s, name},
                       {u"port"_s, port},
                       {u"has_data"_s, has_data}};
    return core::write_json(QVariant::fromValue(m), core::JsonStyle{-1, u", "_s, u": "_s, false});
}

// Keeps the order of the rows, so comparing with a list checks both which hosts were found and how
// they were sorted.
QStringList field(const QList<core::OrderedMap>& rows, const QString& key) {
    QStringList out;
    for (const auto& r : rows)
        out << r.value(key).toString();
    return out;
}

} // namespace

// Qt Test runs the private slots one after another, and a slot whose name has a twin ending in
// _data once per row of it. Tests build their runtimes on temporary folders of their own, so
// settings do not leak between them. The monotonic clock is shared by the process, so a test that
// replaces it has to put it back at its end.
class TestNet : public QObject {
    Q_OBJECT
    QTemporaryDir m_keys;

private Q_SLOTS:
    // Runs once before the tests, so the key folder is already the temporary one when the first
    // runtime is built.
    void initTestCase() { hostlink::set_key_dir(m_keys.path()); }

    // ------------------------------------------------ addresses and URLs

    void host_url_gets_scheme_and_port_and_stays_once_normal_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("url");
        QTest::newRow("bare address") << u"192.168.1.42"_s << u"http://192.168.1.42:8765"_s;
        // Blanks around the text and a slash at the end go, and a port that is given is kept in
        // place of 8765.
        QTest::newRow("port and slash, blanks")
            << u"  192.168.1.42:9000/ "_s << u"http://192.168.1.42:9000"_s;
        QTest::newRow("https") << u"https://10.0.0.5"_s << u"https://10.0.0.5:8765"_s;
        // The default port belongs to the host part, so it goes in before the path and not at the
        // end of the text.
        QTest::newRow("path kept") << u"http://10.0.0.5/x"_s << u"http://10.0.0.5:8765/x"_s;
        // The colon alone counts as a port being given, so 8765 is not added.
        QTest::newRow("colon without port") << u"192.168.1.42:"_s << u"http://192.168.1.42:"_s;
        QTest::newRow("already normal") << u"http://192.168.1.42:8765"_s << u"http://192.168.1.42:8765"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blanks") << u"   "_s << QString();
        // Once the slashes are stripped nothing is left, and that is treated like empty input: no
        // scheme or port is put around an empty host.
        QTest::newRow("slashes") << u"///"_s << QString();
        QTest::newRow("scheme case-sensitive") << u"HTTP://x"_s << u"http://HTTP://x"_s;
    }
    void host_url_gets_scheme_and_port_and_stays_once_normal() {
        QFETCH(QString, raw);
        QFETCH(QString, url);
        QCOMPARE(hostlink::normalize_host_url(raw), url);
        // Feeding the result back in must change nothing, because an address that was normalised
        // and saved is normalised again when it is next used. Otherwise a port or scheme could be
        // added twice.
        QCOMPARE(hostlink::normalize_host_url(url), url);
    }

    void broadcast_goes_to_every_lan_subnet_once() {
        QCOMPARE(hostlink::broadcast_targets({u"127.0.0.1"_s}), QStringList{u"255.255.255.255"_s});
        QCOMPARE(hostlink::broadcast_targets({u"192.168.1.20"_s, u"10.0.0.7"_s, u"192.168.1.30"_s}),
                 (QStringList{u"255.255.255.255"_s, u"192.168.1.255"_s, u"10.0.0.255"_s}));
    }

    // Encoding works on the UTF-8 bytes, with capital hex digits: Ç is the two bytes C3 87 and ğ
    // is C4 9F. A slash is encoded as well, while letters, digits and ~ _ . - stay as they are.
    void percent_encoding_and_lan_sources() {
        QCOMPARE(hostlink::percent_encode(u"Kasa PC"_s), QByteArray("Kasa%20PC"));
        QCOMPARE(hostlink::percent_encode(u"a/b~_.-"_s), QByteArray("a%2Fb~_.-"));
        QCOMPARE(hostlink::percent_encode(u"Çağ"_s), QByteArray("%C3%87a%C4%9F"));
        for (const char* ip :
             {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.9", "169.254.3.4", "127.0.0.1"})
            QVERIFY2(hostlink::is_lan_source_address(QString::fromLatin1(ip)), ip);
        for (const char* ip : {"8.8.8.8", "172.32.0.1", "100.64.0.1", "192.169.0.1", "nonsense", ""})
            QVERIFY2(!hostlink::is_lan_source_address(QString::fromLatin1(ip)), ip);
    }

    void address_cache_hands_out_copies() {
        double now = 5000.0;
        // The clock stands still, so cached addresses cannot grow old during the test. The former
        // clock is kept and put back at the end, because this lambda refers to a local variable.
        const hostlink::MonotonicFn old = hostlink::set_monotonic_clock([&now] { return now; });
        QStringList a = hostlink::get_local_ipv4_addresses(true);
        QVERIFY(!a.isEmpty());
        // Changes only the caller's list; the checks below show that the cached one does not pick
        // up 1.2.3.4.
        a.append(u"1.2.3.4"_s);
        QCOMPARE(hostlink::get_local_ipv4_addresses(), hostlink::get_local_ipv4_addresses(true));
        QVERIFY(!hostlink::get_local_ipv4_addresses().contains(u"1.2.3.4"_s));
        QCOMPARE(hostlink::get_primary_lan_ip(), hostlink::get_local_ipv4_addresses().first());
        hostlink::set_monotonic_clock(old);
    }

    // Inside a network namespace of its own: loopback and link-local only, then a VPN on 10.x and a
    // home LAN on 192.168.1.x.
    void local_addresses_skip_link_local_and_order_vpn_and_lan_data() {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("loopback only") << QStringList{} << u"127.0.0.1"_s;
        QTest::newRow("link-local only")
            << QStringList{u"ip link add la type veth peer name lb"_s, u"ip addr add 169.254.7.7/16 dev la"_s,
                           u"ip link set la up"_s, u"ip link set lb up"_s}
            << u"127.0.0.1"_s;
        QTest::newRow("vpn and home lan") << QStringList{u"ip link add va type veth peer name vb"_s,
                                                         u"ip addr add 10.8.0.2/8 dev va"_s,
                                                         u"ip link set va up"_s,
                                                         u"ip link set vb up"_s,
                                                         u"ip link add ha type veth peer name hb"_s,
                                                         u"ip addr add 192.168.1.50/24 dev ha"_s,
                                                         u"ip link set ha up"_s,
                                                         u"ip link set hb up"_s}
                                          << u"10.8.0.2,192.168.1.50"_s;
    }
    // The work is done in a forked child, because a new network namespace replaces the one of the
    // process that asks for it, and the later tests need the real loopback. A failed check in the
    // child would not reach the test's report, so the child sends its result, or a word for why
    // there is none, through a pipe and the parent judges it.
    void local_addresses_skip_link_local_and_order_vpn_and_lan() {
        QFETCH(QStringList, setup);
        QFETCH(QString, expected);
        int pipefd[2];
        QCOMPARE(::pipe(pipefd), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipefd[0]);
            QByteArray out;
            // Making a namespace usually needs root. Without that right the parent skips the test
            // and does not fail it.
            if (::unshare(CLONE_NEWNET) != 0) {
                out = "SKIP";
            } else {
                // In a new namespace even loopback starts switched off. The commands after it run
                // only while the ones before have succeeded, so a failure ends the setup and is
                // reported as SETUP.
                bool ok = std::system("ip link set lo up") == 0;
                for (const QString& cmd : setup)
                    ok = ok && std::system(cmd.toLocal8Bit().constData()) == 0;
                out =
                    ok ? hostlink::compute_local_ipv4_addresses().join(u',').toLatin1() : QByteArray("SETUP");
            }
            // The child leaves through _exit() right after this, so it runs neither the rest of
            // the test program nor the exit handlers it shares with the parent. If the write
            // fails, the parent reads an empty text, which matches no expected value.
            [[maybe_unused]] const ssize_t n = ::write(pipefd[1], out.constData(), size_t(out.size()));
            ::_exit(0);
        }
        ::close(pipefd[1]);
        QByteArray got;
        char buf[256];
        // Reads until end of file. That comes only because the parent has closed its own copy of
        // the write end; with it open, read() would keep waiting after the child is gone. The
        // child is reaped afterwards, so that no zombie is left behind.
        for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
            got.append(buf, n);
        ::close(pipefd[0]);
        ::waitpid(pid, nullptr, 0);
        if (got == "SKIP") QSKIP("no network namespace can be made here (needs root)");
        if (got == "SETUP") QSKIP("the namespace's interfaces cannot be set up here");
        QCOMPARE(QString::fromLatin1(got), expected);
    }

    // ------------------------------------------------ health probe

    void probe_tells_each_health_answer_by_its_own_message_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        // A message ending in * is compared as a beginning only, since the rest is the detail of
        // the failure. An empty message stands for success.
        QTest::addColumn<QString>("message");
        QTest::newRow("200 ok") << 200 << u"{\"ok\": true, \"x\": 1}"_s << true << QString();
        QTest::newRow("200 not ok") << 200 << u"{\"ok\": false}"_s << false << u"Geçersiz sunucu yanıtı."_s;
        QTest::newRow("200 without ok") << 200 << u"{}"_s << false << u"Geçersiz sunucu yanıtı."_s;
        // A body that is no JSON object is reported like a host that cannot be reached. An object
        // without a true "ok", as in the two rows above, is an invalid answer instead.
        QTest::newRow("200 not json") << 200 << u"merhaba"_s << false << u"Ana sunucuya ulaşılamadı (*"_s;
        QTest::newRow("200 json list") << 200 << u"[1]"_s << false << u"Ana sunucuya ulaşılamadı (*"_s;
        // The status decides before the body is looked at: even "ok": true does not turn a 403
        // into a success.
        QTest::newRow("403 whatever body") << 403 << u"{\"ok\": true}"_s << false
                                           << u"Ağ PIN şifresi hatalı! Ana sunucudaki PIN ile aynı olmalı."_s;
        QTest::newRow("500") << 500 << u"{}"_s << false << u"HTTP Hatası (500)"_s;
        // The host's text for the PIN limit is passed on as it is. Another 429, as in the next
        // row, gets the status in front of its text, so the two cannot be mixed up.
        QTest::newRow("429 of the PIN limit")
            << 429 << u"{\"error\": \"Çok fazla hatalı PIN denemesi; bir dakika sonra yeniden deneyin.\"}"_s
            << false << u"Çok fazla hatalı PIN denemesi; bir dakika sonra yeniden deneyin."_s;
        QTest::newRow("429 of something else")
            << 429 << u"{\"error\": \"yavaş\"}"_s << false << u"HTTP Hatası (429): yavaş"_s;
        QTest::newRow("421 with the host's reason")
            << 421 << u"{\"error\": \"İstek bu bilgisayarın adını taşımıyor.\"}"_s << false
            << u"HTTP Hatası (421): İstek bu bilgisayarın adını taşımıyor."_s;
        QTest::newRow("redirect not followed") << 302 << QString() << false << u"HTTP Hatası (302)"_s;
    }
    void probe_tells_each_health_answer_by_its_own_message() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        FakeHost host;
        host.status = status;
        host.body = body.toStdString();
        // The redirect points back at the same host, so following it would show as a second hit
        // and as the path /elsewhere in the checks below.
        if (status == 302) host.extra_headers = {{"Location", host.url().toStdString() + "/elsewhere"}};
        const hostlink::ProbeResult r =
            hostlink::probe_remote_host(u"127.0.0.1:%1"_s.arg(host.port), u"a b/ç"_s);
        QCOMPARE(r.ok, ok);
        if (message.endsWith(u'*'))
            QVERIFY2(r.message.startsWith(u"Ana sunucuya ulaşılamadı ("_s + host.url() + u"): "_s),
                     qPrintable(r.message));
        else
            QCOMPARE(r.message, message);
        if (ok) QCOMPARE(r.health.value(u"x"_s).toInt(), 1);
        // Holds for the rows with a 200 and an unusable body too: the message speaks of a host out
        // of reach, but the status is still the one received.
        QCOMPARE(r.status, status);
        // Set for each 403, and for a 429 only when its text is that of the PIN limit. The row
        // with "yavaş" must leave it false, since a new PIN would not help there.
        QCOMPARE(r.pin_refused, status == 403 || message.startsWith(u"Çok fazla"_s));
        QCOMPARE(host.last.path, std::string("/api/health"));
        QCOMPARE(host.hits, 1);
    }

    // Blanks are refused as an address before anything is sent. A host that takes the connection
    // but stays silent is given up after the time-out passed in, here 0.3 s; the bound of 2500 ms
    // leaves room for a slow machine and is still far below the 15 seconds of the stall.
    void probe_of_nothing_and_of_a_stall() {
        QCOMPARE(hostlink::probe_remote_host(u"  "_s).message, u"Geçersiz sunucu adresi."_s);
        FakeHost host;
        host.stall = true;
        QElapsedTimer t;
        t.start();
        const hostlink::ProbeResult r = hostlink::probe_remote_host(host.url(), QString(), 0.3);
        QVERIFY(!r.ok);
        QVERIFY2(r.message.startsWith(u"Ana sunucuya ulaşılamadı (http://127.0.0.1:"_s),
                 qPrintable(r.message));
        QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
        // No host is started on this number, so the connection fails at once and not by time-out,
        // with the same beginning of the message.
        const hostlink::ProbeResult refused =
            hostlink::probe_remote_host(u"127.0.0.1:%1"_s.arg(free_udp_port()));
        QVERIFY(refused.message.startsWith(u"Ana sunucuya ulaşılamadı ("_s));
    }

    // ------------------------------------------------ forwarding

    void lan_headers_on_the_wire() {
        // The raw head matters here, because a parsed request would no longer show that an empty
        // header was sent or how its value was written.
        RawHost raw;
        const QString url = u"http://127.0.0.1:%1"_s.arg(raw.port);
        QVERIFY(hostlink::probe_remote_host(url, u"a b/ç"_s).ok);
        QVERIFY2(raw.last_head().startsWith("GET /api/health HTTP/1.1\r\n"), raw.last_head().constData());
        // Worked through: the blank becomes %20, the slash %2F and ç its two UTF-8 bytes %C3%A7,
        // so the value is plain ASCII on the wire.
        QVERIFY(raw.last_head().contains("\r\nX-Tolvane-Pin: a%20b%2F%C3%A7\r\n"));
        QVERIFY(hostlink::probe_remote_host(url).ok);
        // Without a PIN the header is still sent, with an empty value.
        QVERIFY2(raw.last_head().contains("\r\nX-Tolvane-Pin: \r\n"), raw.last_head().constData());

        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config(
            {{u"pc_name"_s, u"Kasa PC"_s}, {u"bound_char"_s, u"Çar/1"_s}, {u"lan_pin"_s, u"1 2"_s}});
        // The switch probes the host first and takes the role after a good answer; the request
        // after it then goes to this address. The RawHost's default answer is enough for both.
        QVERIFY(rt.switch_role(u"client"_s, url).first);
        QCOMPARE(rt.proxy_to_master(u"GET"_s, u"/api/state"_s).status, 200);
        const QByteArray head = raw.last_head();
        QVERIFY(head.contains("\r\nX-Tolvane-PC-ID: " + rt.config().value(u"pc_id"_s).toString().toLatin1() +
                              "\r\n"));
        QVERIFY(head.contains("\r\nX-Tolvane-PC: Kasa%20PC\r\n"));
        QVERIFY(head.contains("\r\nX-Tolvane-Char: %C3%87ar%2F1\r\n"));
        QVERIFY(head.contains("\r\nX-Tolvane-Pin: 1%202\r\n"));
        // The runtime's probe names this PC, so that a host on the same computer checks the PIN too.
        QVERIFY(rt.switch_role(u"client"_s, url).first);
        QVERIFY2(raw.last_head().startsWith("GET /api/health HTTP/1.1\r\n"), raw.last_head().constData());
        QVERIFY(raw.last_head().contains(
            "\r\nX-Tolvane-PC-ID: " + rt.config().value(u"pc_id"_s).toString().toLatin1() + "\r\n"));
        QVERIFY(raw.last_head().contains("\r\nX-Tolvane-PC: Kasa%20PC\r\n"));
        QVERIFY(raw.last_head().contains("\r\nX-Tolvane-Pin: 1%202\r\n"));
        // Values that were cleared go out as empty headers and are not left out. The change takes
        // effect with the next request, without a new switch_role().
        rt.update_config({{u"bound_char"_s, QString()}, {u"lan_pin"_s, QString()}});
        rt.proxy_to_master(u"GET"_s, u"/api/state"_s);
        QVERIFY(raw.last_head().contains("\r\nX-Tolvane-Char: \r\n"));
        QVERIFY(raw.last_head().contains("\r\nX-Tolvane-Pin: \r\n"));
    }

    void forwarding_carries_identity_body_and_type() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config(
            {{u"pc_name"_s, u"Kasa PC"_s}, {u"bound_char"_s, u"Çar/1"_s}, {u"lan_pin"_s, u"1 2"_s}});
        FakeHost host;
        QVERIFY(rt.switch_role(u"client"_s, host.url()).first);
        // Set after the switch, so these headers come with the forwarded answer and not with the
        // health probe.
        host.extra_headers = {{"Content-Disposition", "attachment; filename=\"x.json\""},
                              {"Set-Cookie", "a=b"}};
        hostlink::ProxyAnswer a = rt.proxy_to_master(u"POST"_s, u"/api/sales?x=1"_s, QByteArray("{\"a\":1}"));
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, QByteArray(host.body.c_str()));
        QCOMPARE(host.last.path, std::string("/api/sales"));
        QCOMPARE(host.last.get_param_value("x"), std::string("1"));
        QCOMPARE(host.last.body, std::string("{\"a\":1}"));
        QCOMPARE(host.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(host.header("X-Tolvane-PC-ID"), rt.config().value(u"pc_id"_s).toString().toLatin1());
        QCOMPARE(a.header("Content-Disposition"), QByteArray("attachment; filename=\"x.json\""));
        QCOMPARE(a.header("Set-Cookie"), QByteArray()); // only the two headers come back
        // Content-Type and Content-Disposition. Set-Cookie is dropped, although the host sent it.
        QCOMPARE(a.headers.size(), 2);

        // A GET goes out without a Content-Type. The PUT below has one even though its body and
        // its type are both empty: the type then falls back to application/json.
        a = rt.proxy_to_master(u"GET"_s, u"/api/state"_s);
        QVERIFY(!host.has_header("Content-Type"));
        a = rt.proxy_to_master(u"PUT"_s, u"/api/x"_s, QByteArray(), QString());
        QVERIFY(host.has_header("Content-Type"));
        QCOMPARE(host.header("Content-Type"), QByteArray("application/json"));

        RawHost raw;
        QVERIFY(rt.switch_role(u"client"_s, u"http://127.0.0.1:%1"_s.arg(raw.port)).first);
        // Set only after the switch, because {} without "ok" would fail the health probe. The
        // answer names no type, so the one checked below is filled in by the runtime.
        raw.set_answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        a = rt.proxy_to_master(u"GET"_s, u"/api/state"_s);
        QCOMPARE(a.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    }

    void forwarding_made_up_answers() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        // A new runtime is a host and has no master address, so the 503 is made up without a
        // request being sent.
        hostlink::ProxyAnswer a = rt.proxy_to_master(u"GET"_s, u"/api/state"_s);
        QCOMPARE(a.status, 503);
        QCOMPARE(a.body,
                 QByteArray("{\"error\": \"Ana Sunucu adresi ayarlanmamış.\", \"host_offline\": true}"));
        QCOMPARE(a.header("Content-Type"), QByteArray("application/json; charset=utf-8"));

        QString nowhere;
        {
            FakeHost gone; // a host this PC joined, then switched off
            QVERIFY(rt.switch_role(u"client"_s, gone.url()).first);
            // The URL is copied before the closing brace destroys the host, after which nothing
            // listens there while the runtime still holds the address.
            nowhere = gone.url();
        }
        a = rt.proxy_to_master(u"GET"_s, u"/api/state"_s);
        QCOMPARE(a.status, 503);
        const QVariantMap m = core::parse_json(a.body).toMap();
        QVERIFY(m.value(u"host_offline"_s).toBool());
        QCOMPARE(m.value(u"error"_s).toString(),
                 u"Ana Sunucuya ("_s + nowhere + u") ulaşılamıyor. Ana PC açık ve aynı ağda mı?"_s);
        QVERIFY(!m.value(u"detail"_s).toString().isEmpty());

        FakeHost host;
        QVERIFY(rt.switch_role(u"client"_s, host.url()).first);
        host.status = 500;
        host.body.clear();
        host.content_type.clear();
        a = rt.proxy_to_master(u"GET"_s, u"/api/state"_s);
        QCOMPARE(a.status, 500);
        QCOMPARE(a.body, QByteArray("{\"error\": \"Sunucu hatas\\u0131 (500)\"}"));
        host.status = 404;
        host.body = R"({"error":"yok"})";
        host.content_type = "application/json";
        a = rt.proxy_to_master(u"GET"_s, u"/api/nope"_s);
        QCOMPARE(a.status, 404);
        QCOMPARE(a.body, QByteArray(R"({"error":"yok"})"));

        // Only a path of this host is forwarded.
        const int before = host.hits;
        // Refused with 400 before anything is sent, as the unchanged hits show. A path without a
        // leading slash would run into the port, one with two slashes can be read as naming
        // another host, and a blank or a line break would end the request target and let header
        // lines be slipped in.
        for (const QString& bad : {u"api/state"_s, u"//evil.example/x"_s, u"/a b"_s, u"/a\r\nX: y"_s})
            QCOMPARE(rt.proxy_to_master(u"GET"_s, bad).status, 400);
        QCOMPARE(host.hits, before);

        host.stall = true;
        // The 10-second limit is the runtime's; a stalled host is cut off by it, not waited out.
        QElapsedTimer t;
        // The handler would hold the request for 15 seconds, so an answer in less than 12 can only
        // come from the runtime's own limit.
        t.start();
        a = rt.proxy_to_master(u"GET"_s, u"/api/state"_s);
        QCOMPARE(a.status, 503);
        QVERIFY(t.elapsed() < 12000);
    }

    // A PIN the host refused is not sent again until it changes; one request per minute still
    // goes through, and a good answer ends the hold.
    void refused_pin_is_held_back_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("held");
        // Status codes alone do not decide: 403 and 429 each come once with a PIN message and once
        // with another reason. Only the PIN messages may start a hold, since otherwise one refused
        // local-only path would cut this PC off from its host for a minute.
        QTest::newRow("wrong PIN") << 403 << u"Ağ PIN şifresi hatalı!"_s << true;
        QTest::newRow("too many wrong PINs")
            << 429 << u"Çok fazla hatalı PIN denemesi; bir dakika sonra yeniden deneyin."_s << true;
        QTest::newRow("a local-only path")
            << 403 << u"Bu istek yalnızca bu bilgisayardan yapılabilir."_s << false;
        QTest::newRow("another limit") << 429 << u"Az önce yedek alındı."_s << false;
    }
    void refused_pin_is_held_back() {
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, held);
        // The hold is timed by the monotonic clock, so the test moves a minute ahead by adding to
        // now. The lambda refers to this local variable, which is why the clock is reset at the
        // end.
        double now = 1000.0;
        hostlink::set_monotonic_clock([&now] { return now; });
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"1111"_s}});
        FakeHost host;
        QVERIFY(rt.switch_role(u"client"_s, host.url()).first);
        {
            std::lock_guard<std::mutex> lk(host.m);
            host.hits = 0; // the health probe of the switch is not counted
        }
        host.status = status;
        host.body = core::write_json(QVariantMap{{u"ok"_s, false}, {u"error"_s, error}}).toStdString();
        // A caller cannot tell a held request from a sent one: status and error text are the same
        // in each round. The difference shows in the host's count, one request with a hold and
        // five without.
        for (int i = 0; i < 5; ++i) {
            const hostlink::ProxyAnswer a = rt.proxy_to_master(u"GET"_s, u"/api/state/version"_s);
            QCOMPARE(a.status, status);
            QCOMPARE(core::parse_json(a.body).toMap().value(u"error"_s).toString(), error);
        }
        QCOMPARE(host.hits, held ? 1 : 5);
        if (held) {
            now += 61.0; // the hold runs out: one request tries again and is held anew
            // At 1061 s the hold that began at 1000 s is over. The first of these two requests
            // reaches the host and is refused, which starts a new hold; the second is answered
            // from it. So the count goes from 1 to 2.
            rt.proxy_to_master(u"GET"_s, u"/api/state/version"_s);
            rt.proxy_to_master(u"GET"_s, u"/api/state/version"_s);
            QCOMPARE(host.hits, 2);
            // The clock has not moved, so the hold on 1111 would still be running. The new PIN
            // passes because a hold belongs to the PIN that was refused.
            rt.update_config({{u"lan_pin"_s, u"2222"_s}}); // a new PIN is sent at once
            host.status = 200;
            host.body = R"({"state_version": 3})";
            QCOMPARE(rt.proxy_to_master(u"GET"_s, u"/api/state/version"_s).status, 200);
            QCOMPARE(host.header("X-Tolvane-Pin"), QByteArray("2222"));
            rt.update_config(
                {{u"lan_pin"_s, u"1111"_s}}); // the old one is no longer held after a good answer
            // Goes through although less than a minute has passed since 1111 was refused: the good
            // answer to 2222 ended the hold. The four hits are two refused requests and two good
            // ones.
            QCOMPARE(rt.proxy_to_master(u"GET"_s, u"/api/state/version"_s).status, 200);
            QCOMPARE(host.hits, 4);
        }
        hostlink::set_monotonic_clock({});
    }

    // ------------------------------------------------ discovery

    void discovery_collects_and_orders_replies() {
        Udp me;
        // Besides three usual hosts the list holds this PC's own reply, texts that are no JSON
        // object, a reply with another command, one whose port is no number, and two without a
        // name or id. Five rows are to come out of the ten; the one with port "x" adds no row of
        // its own.
        FakeResponders hosts({reply(u"b"_s, u"beta"_s, true), reply(u"a"_s, u"Alpha"_s, false),
                              reply(u"a2"_s, u"alpha2"_s, true), reply(u"self"_s, u"Ben"_s, true),
                              QByteArray("not json"), QByteArray("[1,2]"),
                              QByteArray("{\"cmd\": \"OTHER\", \"pc_id\": \"z\"}"),
                              QByteArray("{\"cmd\": \"TOLVANE_HOST_HERE_V1\", \"port\": \"x\"}"),
                              QByteArray("{\"cmd\": \"TOLVANE_HOST_HERE_V1\", \"ip\": \"9.9.9.9\"}"),
                              QByteArray("{\"cmd\": \"TOLVANE_HOST_HERE_V1\", \"port\": 9000}")});
        QElapsedTimer t;
        t.start();
        const QList<core::OrderedMap> found =
            hostlink::discover_lan_hosts(0.75, u"self"_s, hosts.port(), {u"127.0.0.1"_s});
        const qint64 ms = t.elapsed();
        // The search listens for its whole time, even when replies came at once, because a slower
        // host may still answer.
        QVERIFY2(ms >= 700 && ms < 1100, qPrintable(QString::number(ms)));
        // The request is sent twice in 0.75 s, in case a datagram is lost. So each reply comes
        // twice too, and the list below shows that repeated ones are merged.
        QCOMPARE(hosts.requests.load(), 2);
        QCOMPARE(field(found, u"pc_name"_s),
                 (QStringList{u"alpha2"_s, u"beta"_s, u"127.0.0.1"_s, u"127.0.0.1"_s, u"Alpha"_s}));
        const core::OrderedMap& noname = found.at(2);
        // The columns are complete and in this order even though the reply held only a command and
        // an address; what it leaves out gets a default, such as port 8765 and a count of 1.
        QCOMPARE(noname.keys(),
                 (QStringList{u"pc_id"_s, u"pc_name"_s, u"bound_char"_s, u"ip"_s, u"port"_s, u"url"_s,
                              u"has_data"_s, u"requires_pin"_s, u"peers_count"_s, u"state_version"_s}));
        QCOMPARE(noname.value(u"ip"_s).toString(), u"127.0.0.1"_s); // the source, not the announced 9.9.9.9
        QCOMPARE(field(found, u"url"_s).mid(2, 2),
                 (QStringList{u"http://127.0.0.1:8765"_s, u"http://127.0.0.1:9000"_s}));
        QCOMPARE(noname.value(u"peers_count"_s).toInt(), 1);
        QCOMPARE(noname.value(u"state_version"_s).toInt(), 1);

        // Without an own id, this PC's own reply is listed like any other.
        const QList<core::OrderedMap> all =
            hostlink::discover_lan_hosts(0.3, QString(), hosts.port(), {u"127.0.0.1"_s});
        QVERIFY(field(all, u"pc_id"_s).contains(u"self"_s));
    }

    // The request is compared byte for byte, including the blanks after colon and comma. With
    // nobody answering, the search ends after its 0.3 s with an empty list, and the limit of 700
    // ms shows that it adds no further wait.
    void discovery_request_layout_and_silence_ends_in_time() {
        QCOMPARE(hostlink::discovery_request(u"ab12"_s),
                 QByteArray("{\"cmd\": \"TOLVANE_DISCOVER_V1\", \"from_pc_id\": \"ab12\"}"));
        QElapsedTimer t;
        t.start();
        QVERIFY(hostlink::discover_lan_hosts(0.3, QString(), free_udp_port(), {u"127.0.0.1"_s}).isEmpty());
        QVERIFY(t.elapsed() < 700);
    }

    // ------------------------------------------------ responder

    void responder_ignores_own_and_junk_requests_and_announces_changes() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"pc_name"_s, u"Şirin Kasa"_s}, {u"bound_char"_s, u"Çar"_s}});
        // A port picked for this test keeps it apart from a runtime that may already be answering
        // on this computer.
        const int port = free_udp_port();
        rt.start_udp_beacon(
            9100, [] { return true; }, port);
        QVERIFY(rt.beacon_running());
        const QString own = rt.config().value(u"pc_id"_s).toString();
        Udp asker;

        asker.send_to(port, hostlink::discovery_request(u"other"_s));
        QByteArray got = asker.receive(2000);
        QVERIFY(!got.isEmpty());
        QVERIFY(got.contains("\"pc_name\": \"Şirin Kasa\"")); // UTF-8, not escaped
        QVERIFY(got.startsWith("{\"cmd\": \"TOLVANE_HOST_HERE_V1\", \"pc_id\": \""));
        QVariantMap m = core::parse_json(got).toMap();
        QCOMPARE(m.value(u"port"_s).toInt(), 9100);
        QCOMPARE(m.value(u"has_data"_s).toBool(), true);
        QCOMPARE(m.value(u"requires_pin"_s).toBool(),
                 true);                                 // a host without a PIN serves nobody: one is needed
        QCOMPARE(m.value(u"peers_count"_s).toInt(), 1); // only this PC, from update_config
        QVERIFY(!m.contains(u"state_version"_s));       // nothing of the data without a PIN

        // Its own request, another case of the word, junk: no answer, and it keeps running.
        asker.send_to(port, hostlink::discovery_request(own));
        asker.send_to(port, "{\"cmd\": \"tolvane_discover_v1\"}");
        asker.send_to(port, "[\"TOLVANE_DISCOVER_V1\"]");
        asker.send_to(port, "\xff\xfe");
        QVERIFY(asker.receive(400).isEmpty());
        asker.send_to(port, "{\"cmd\": \"TOLVANE_DISCOVER_V1\"}"); // no from_pc_id: answered
        QVERIFY(!asker.receive(2000).isEmpty());

        // A second start runs no second thread but announces the new port; peers and PIN show.
        rt.start_udp_beacon(
            9200, [] { return false; }, port);
        // Two heartbeats and this PC's own row make the three peers of the next answer.
        rt.register_peer_heartbeat(u"p1"_s, u"A"_s, QString(), QString());
        rt.register_peer_heartbeat(u"p2"_s, u"B"_s, QString(), QString());
        rt.update_config({{u"lan_pin"_s, u"9"_s}});
        // The version is raised and a PIN is set, and the answer still must not carry
        // state_version: it could be read by anyone on the network who asks.
        rt.bump_state_version();
        asker.send_to(port, hostlink::discovery_request(u"other"_s));
        m = core::parse_json(asker.receive(2000)).toMap();
        QCOMPARE(m.value(u"port"_s).toInt(), 9200);
        QCOMPARE(m.value(u"has_data"_s).toBool(), false);
        QCOMPARE(m.value(u"requires_pin"_s).toBool(), true);
        QCOMPARE(m.value(u"peers_count"_s).toInt(), 3);
        QVERIFY(!m.contains(u"state_version"_s));

        // Silent as a client, answering again as host without a restart.
        FakeHost other_host;
        // The switch needs a host that passes the probe; without one the role would not change and
        // the responder would go on answering.
        QVERIFY(rt.switch_role(u"client"_s, other_host.url()).first);
        asker.send_to(port, hostlink::discovery_request(u"other"_s));
        QVERIFY(asker.receive(400).isEmpty());
        // Going back to host takes up the port and the settings of the last start_udp_beacon(),
        // with no new call to it.
        rt.switch_role(u"host"_s);
        asker.send_to(port, hostlink::discovery_request(u"other"_s));
        QVERIFY(!asker.receive(2000).isEmpty());

        // Stopped: the thread has ended and the port is free at once.
        rt.stop_udp_beacon();
        QVERIFY(!rt.beacon_running());
        // Bound without SO_REUSEADDR, so bind() succeeds only if the responder's socket is closed
        // by the time stop_udp_beacon() returns. A stop that merely asked the thread to end would
        // fail here now and then.
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
        rt.start_udp_beacon(
            9200, [] { return false; }, port);
        QVERIFY(rt.beacon_running());
    }

    // Two runtimes on one computer share the discovery port: only the host keeps it bound, so a
    // request to 127.0.0.1 reaches the host whichever bound first.
    void host_and_client_on_one_computer_data() {
        QTest::addColumn<bool>("host_first");
        QTest::newRow("host bound first") << true;
        QTest::newRow("client bound first") << false;
    }
    void host_and_client_on_one_computer() {
        QFETCH(bool, host_first);
        QTemporaryDir hdir;
        QTemporaryDir cdir;
        const int port = free_udp_port();
        // Stands in for the host's HTTP side, which the probe of switch_role() needs; the runtimes
        // here only answer discovery.
        FakeHost health;
        NetworkRuntime host(hdir.path());
        host.update_config({{u"pc_name"_s, u"Merkez"_s}});
        NetworkRuntime client(cdir.path());
        client.set_discovery_targets({u"127.0.0.1"_s}, port);
        if (host_first)
            host.start_udp_beacon(
                9400, [] { return true; }, port);
        client.start_udp_beacon(
            9500, [] { return false; }, port);
        QVERIFY(client.beacon_running()); // a host until it switches
        QVERIFY(client.switch_role(u"client"_s, health.url()).first);
        // Becoming a client stops the responder and gives up the port. In the second row this
        // happens before the host binds.
        QVERIFY(!client.beacon_running());
        if (!host_first)
            host.start_udp_beacon(
                9400, [] { return true; }, port);
        QList<core::OrderedMap> found = client.discover(0.4);
        QCOMPARE(field(found, u"pc_name"_s), QStringList{u"Merkez"_s});
        QCOMPARE(found.at(0).value(u"port"_s).toInt(), 9400);

        // Restarted in client mode: the responder never binds.
        NetworkRuntime again(cdir.path());
        again.set_discovery_targets({u"127.0.0.1"_s}, port);
        QVERIFY(again.auto_configure_on_startup(false).first);
        QCOMPARE(again.active_role(), u"client"_s);
        // Called as a client it binds nothing, but the port is remembered: the later switch to
        // host starts the responder without a second call.
        again.start_udp_beacon(
            9500, [] { return false; }, port);
        QVERIFY(!again.beacon_running());
        QCOMPARE(field(again.discover(0.4), u"pc_name"_s), QStringList{u"Merkez"_s});

        // Becoming host starts it, and it answers; the other host hears it too.
        QVERIFY(again.switch_role(u"host"_s).first);
        QVERIFY(again.beacon_running());
        host.set_discovery_targets({u"127.0.0.1"_s}, port);
        // The host stops answering, so the single host it finds can only be the runtime that has
        // just taken that role. Searching does not need a responder of one's own.
        host.stop_udp_beacon();
        QVERIFY(!host.beacon_running());
        QCOMPARE(host.discover(0.4).size(), 1);
    }

    void standalone_answers_nothing() {
        QTemporaryDir dir;
        // With true as its second argument the runtime keeps off the network: starting the
        // responder has no effect, and a request stays unanswered. The HTTP port passed to it is
        // recorded all the same, as the summary shows.
        NetworkRuntime rt(dir.path(), true);
        const int port = free_udp_port();
        rt.start_udp_beacon(
            9300, [] { return true; }, port);
        QVERIFY(!rt.beacon_running());
        QCOMPARE(rt.get_local_network_summary().value(u"http_port"_s).toInt(), 9300);
        Udp asker;
        asker.send_to(port, hostlink::discovery_request(u"x"_s));
        QVERIFY(asker.receive(300).isEmpty());
    }

    // ------------------------------------------------ roles

    void switch_role_refusals_change_nothing_and_success_is_saved() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"1111"_s}});

        // client without an address, or blanks: refused, nothing changed
        for (const QString& addr : {QString(), u"   "_s}) {
            // The new PIN comes along with the refused address and must not be saved either: a
            // failed switch leaves mode, PIN and role as they were.
            const auto [ok, msg] = rt.switch_role(u"client"_s, addr, u"2222"_s);
            QVERIFY(!ok);
            QCOMPARE(msg, u"Lütfen bağlanılacak Ana Sunucu IP adresini girin (Örn: 192.168.1.42:8765)."_s);
            QCOMPARE(rt.config().value(u"network_mode"_s).toString(), u"host"_s);
            QCOMPARE(rt.config().value(u"lan_pin"_s).toString(), u"1111"_s);
            QCOMPARE(rt.active_role(), u"host"_s);
        }

        // client against a host whose PIN differs: the probe's message, nothing changed
        FakeHost host;
        host.status = 403;
        // The probe has to use the PIN the user has just typed, not the saved one, while saving
        // waits for its success. So the host sees 2222 and the settings keep 1111.
        auto [ok, msg] = rt.switch_role(u"client"_s, u"127.0.0.1:%1"_s.arg(host.port), u"2222"_s);
        QVERIFY(!ok);
        QCOMPARE(msg, u"Ağ PIN şifresi hatalı! Ana sunucudaki PIN ile aynı olmalı."_s);
        QCOMPARE(host.header("X-Tolvane-Pin"), QByteArray("2222")); // the new PIN is the one tried
        QCOMPARE(rt.config().value(u"lan_pin"_s).toString(), u"1111"_s);
        QCOMPARE(rt.config().value(u"network_mode"_s).toString(), u"host"_s);

        // client against a good host: bare address normalised, saved
        host.status = 200;
        host.body = R"({"ok": true, "pc_name": "Merkez"})";
        std::tie(ok, msg) = rt.switch_role(u"client"_s, u"127.0.0.1:%1"_s.arg(host.port));
        QVERIFY(ok);
        QCOMPARE(msg, u"Ana Sunucuya bağlandı ("_s + host.url() + u")."_s);
        QCOMPARE(rt.active_role(), u"client"_s);
        QCOMPARE(rt.master_url(), host.url());
        QCOMPARE(rt.master_info().value(u"pc_name"_s).toString(), u"Merkez"_s);
        // A second runtime on the same folder reads the file, which shows that the switch was
        // saved and not just held in memory. The PIN is still 1111, since this switch passed none.
        NetworkRuntime reread(dir.path());
        QCOMPARE(reread.config().value(u"host_address"_s).toString(), host.url());
        QCOMPARE(reread.config().value(u"network_mode"_s).toString(), u"client"_s);
        QCOMPARE(reread.config().value(u"lan_pin"_s).toString(), u"1111"_s);

        // client with an empty address uses the saved one
        std::tie(ok, msg) = rt.switch_role(u"client"_s);
        QVERIFY(ok);

        // host: a blank PIN clears it, no PIN argument keeps it
        std::tie(ok, msg) = rt.switch_role(u"host"_s);
        QVERIFY(ok);
        QCOMPARE(msg, u"Bu bilgisayar Ana Sunucu (Master) olarak çalışıyor."_s);
        QCOMPARE(rt.config().value(u"lan_pin"_s).toString(), u"1111"_s);
        QCOMPARE(rt.master_url(), QString());
        QVERIFY(rt.master_info().isEmpty());
        // The blanks count as a PIN that was given and come out empty, so the saved one is
        // removed. Leaving the argument out, as in the call before, keeps it.
        rt.switch_role(u"host"_s, QString(), u"   "_s);
        QCOMPARE(rt.config().value(u"lan_pin"_s).toString(), QString());

        // a mode in capitals is "auto": no host around, so this PC stays host
        rt.set_discovery_targets({u"127.0.0.1"_s}, free_udp_port());
        std::tie(ok, msg) = rt.switch_role(u"HOST"_s);
        QVERIFY(ok);
        QCOMPARE(msg, u"Ağda başka sunucu yok — Bu bilgisayar Ana Sunucu (Master) oldu."_s);
        QCOMPARE(rt.config().value(u"network_mode"_s).toString(), u"auto"_s);
    }

    void start_up_joins_the_saved_or_found_host_or_stays_host() {
        QTemporaryDir dir;
        FakeHost host;
        host.body = R"({"ok": true, "pc_name": "Merkez"})";
        const QString host_reply_url = u"http://127.0.0.1:%1"_s.arg(host.port);
        // Both hosts have data, so they are sorted by name and Merkez, the one that really
        // answers, comes first. Zeta has a port where no host was started.
        FakeResponders lan(
            {reply(u"hh"_s, u"Merkez"_s, true, host.port), reply(u"zz"_s, u"Zeta"_s, true, 1)});
        const QString unreachable = u"127.0.0.1:%1"_s.arg(free_udp_port());

        // new settings: host without probe or discovery
        {
            NetworkRuntime rt(dir.path());
            rt.set_discovery_targets({u"127.0.0.1"_s}, lan.port());
            const auto [ok, msg] = rt.auto_configure_on_startup(false);
            QVERIFY(ok);
            QCOMPARE(msg, u"Ana Sunucu (Master) modunda başlatıldı."_s);
            // A first start must not touch the network: no request arrived, although a host would
            // have answered.
            QCOMPARE(lan.requests.load(), 0);
            QCOMPARE(rt.peers().size(), 1);
        }
        // The blocks share one folder, so each finds what the one before it saved. Mode and
        // address are therefore written anew here. The discovery targets are set on each runtime,
        // since a new one does not know them.
        auto fresh = [&](const QString& mode, const QString& address) {
            auto rt = std::make_unique<NetworkRuntime>(dir.path());
            rt->update_config({{u"network_mode"_s, mode}, {u"host_address"_s, address}});
            rt->set_discovery_targets({u"127.0.0.1"_s}, lan.port());
            return rt;
        };
        // client, saved host answers
        {
            auto rt = fresh(u"client"_s, u"127.0.0.1:%1"_s.arg(host.port));
            const auto [ok, msg] = rt->auto_configure_on_startup(false);
            QVERIFY(ok);
            QCOMPARE(msg, u"Kayıtlı Ana Sunucuya bağlandı ("_s + host_reply_url + u")."_s);
            QCOMPARE(rt->master_url(), host_reply_url);
        }
        // client, saved host gone, one found by discovery: joined without a probe and saved
        {
            auto rt = fresh(u"client"_s, unreachable);
            // Compared again after the start: an unchanged count shows that the host found by
            // discovery was joined on the strength of its reply, without a probe.
            const int hits = host.hits;
            const auto [ok, msg] = rt->auto_configure_on_startup(false);
            QVERIFY(ok);
            QCOMPARE(msg, u"Ağdaki Ana Sunucu bulundu ve bağlandı (Merkez)."_s);
            QCOMPARE(rt->master_url(), host_reply_url);
            QCOMPARE(host.hits, hits);
            QCOMPARE(NetworkRuntime(dir.path()).config().value(u"host_address"_s).toString(), host_reply_url);
        }
        // auto with local data and a host around: stays host and remembers the other one
        {
            auto rt = fresh(u"auto"_s, QString());
            // The first argument says that this PC has data of its own. Then "auto" does not join
            // the host it finds, because that would put this PC's data out of use; it stays host
            // and keeps the first one found for discovered_other_host().
            auto [ok, msg] = rt->auto_configure_on_startup(true);
            QVERIFY(ok);
            QCOMPARE(msg, u"Yerel veri korundu; ağda ayrıca Merkez bulundu."_s);
            QCOMPARE(rt->active_role(), u"host"_s);
            QVERIFY(rt->discovered_other_host());
            QCOMPARE(rt->discovered_other_host()->value(u"pc_id"_s).toString(), u"hh"_s);
            // the same forced joins the first host after its probe
            std::tie(ok, msg) = rt->auto_configure_on_startup(true, true);
            QVERIFY(ok);
            QCOMPARE(msg, u"Ağdaki Ana Sunucuya otomatik bağlandı (Merkez)."_s);
            QCOMPARE(rt->active_role(), u"client"_s);
            QVERIFY(!rt->discovered_other_host());
        }
        // auto whose first host fails its probe: this PC becomes host (the second is not tried)
        {
            // The first entry has data, so it sorts first, but nothing listens on its port. The
            // second would answer, and its unchanged count of hits shows that it is not tried
            // after the first has failed.
            FakeResponders bad({reply(u"zz"_s, u"Bozuk"_s, true, free_udp_port()),
                                reply(u"yy"_s, u"Yedek"_s, false, host.port)});
            auto rt = fresh(u"auto"_s, QString());
            rt->set_discovery_targets({u"127.0.0.1"_s}, bad.port());
            const int hits = host.hits;
            const auto [ok, msg] = rt->auto_configure_on_startup(false);
            QVERIFY(ok);
            QCOMPARE(msg, u"Ağda başka sunucu yok — Bu bilgisayar Ana Sunucu (Master) oldu."_s);
            QCOMPARE(rt->active_role(), u"host"_s);
            QCOMPARE(host.hits, hits);
        }
        // client whose saved host refuses the PIN: no discovery, no wait for the host, a new PIN asked for
        {
            FakeHost refusing;
            refusing.status = 403;
            refusing.body = R"({"ok": false, "error": "Ağ PIN şifresi hatalı!"})";
            auto rt = fresh(u"client"_s, refusing.url());
            // Counted before the start, to show that a refused PIN sets off no search: the host
            // was found, and looking for another would not cure a wrong PIN.
            const int asked = lan.requests.load();
            const auto [ok, msg] = rt->auto_configure_on_startup(false);
            QVERIFY(!ok);
            QCOMPARE(
                msg,
                u"Kayıtlı Ana Sunucu ("_s + refusing.url() +
                    u") bu bilgisayarın PIN'ini kabul etmedi: Ağ PIN şifresi hatalı! Ana sunucudaki PIN ile "
                    u"aynı olmalı. Doğru PIN'i 🌐 Ağ / LAN düğmesinden girin."_s);
            // The result is false, yet the PC stays a client of the saved host. Turning into a
            // host would start a second set of data; this way a corrected PIN is enough to go on.
            QCOMPARE(rt->active_role(), u"client"_s);
            QCOMPARE(rt->master_url(), refusing.url());
            QCOMPARE(lan.requests.load(), asked);
            QCOMPARE(refusing.header("X-Tolvane-PC-ID"),
                     rt->config().value(u"pc_id"_s).toString().toLatin1());

            // auto, and the host found refuses the PIN: host, told why, the other host remembered
            FakeResponders found({reply(u"rr"_s, u"Kilitli"_s, true, refusing.port)});
            auto rt2 = fresh(u"auto"_s, QString());
            rt2->set_discovery_targets({u"127.0.0.1"_s}, found.port());
            // In "auto" the refusal is no failure: this PC becomes host and the result is true.
            // The message still has to name the host that was found, so that the user can enter
            // its PIN and join it.
            const auto [ok2, msg2] = rt2->auto_configure_on_startup(false);
            QVERIFY(ok2);
            QVERIFY2(
                msg2.startsWith(u"Ağda Kilitli bulundu, ancak PIN'i kabul etmedi: Ağ PIN şifresi hatalı!"_s),
                qPrintable(msg2));
            QVERIFY(msg2.contains(u"🌐 Ağ / LAN"_s));
            QCOMPARE(rt2->active_role(), u"host"_s);
            QVERIFY(rt2->discovered_other_host());
        }
        // A host that answers and refuses for another reason is told in its own words, not as
        // unreachable, and in "auto" not as no host at all.
        {
            FakeHost wrong_name;
            wrong_name.status = 421;
            wrong_name.body = R"({"error": "İstek bu bilgisayarın adını taşımıyor."})";
            auto rt = fresh(u"client"_s, wrong_name.url());
            // Nobody answers the search here, so the outcome rests on the saved host's refusal
            // alone. The answer has to repeat the host's reason and not say that it is out of
            // reach.
            rt->set_discovery_targets({u"127.0.0.1"_s}, free_udp_port());
            const auto [ok, msg] = rt->auto_configure_on_startup(false);
            QVERIFY(!ok);
            QCOMPARE(msg,
                     u"Kayıtlı Ana Sunucu ("_s + wrong_name.url() +
                         u") isteği reddetti: HTTP Hatası (421): İstek bu bilgisayarın adını taşımıyor."_s);
            FakeResponders found({reply(u"nn"_s, u"Uzak"_s, true, wrong_name.port)});
            auto rt2 = fresh(u"auto"_s, QString());
            rt2->set_discovery_targets({u"127.0.0.1"_s}, found.port());
            const auto [ok2, msg2] = rt2->auto_configure_on_startup(false);
            QVERIFY(ok2);
            QCOMPARE(
                msg2,
                u"Ağda Uzak bulundu, ancak isteği reddetti: HTTP Hatası (421): İstek bu bilgisayarın adını "
                u"taşımıyor. Bu bilgisayar Ana Sunucu (Master) oldu."_s);
            // The host is remembered although its probe failed, because it did answer. The reply
            // from the dead port earlier led to the message that there is no other host.
            QVERIFY(rt2->discovered_other_host());
        }
        // client with nothing reachable: false, and a client of the saved URL
        {
            auto rt = fresh(u"client"_s, unreachable);
            rt->set_discovery_targets({u"127.0.0.1"_s}, free_udp_port());
            const auto [ok, msg] = rt->auto_configure_on_startup(false);
            QVERIFY(!ok);
            QCOMPARE(msg, u"Kayıtlı Ana Sunucuya şu an ulaşılamıyor."_s);
            QCOMPARE(rt->active_role(), u"client"_s);
            QCOMPARE(rt->master_url(), hostlink::normalize_host_url(unreachable));
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNet)
#include "test_net.moc"
