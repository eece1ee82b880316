// LAN sharing against a device on the home network and against a host that dies mid-answer: a
// fresh install serves no other PC (also one that names this PC as 127.0.0.1 from another
// address), a hundred addresses guessing the PIN over real sockets get the host's budget and no
// more while a PC that passed is served, the change counter never repeats across restarts, a long
// PC name is cut rather than refused, a write whose answer was lost is told as not known and its
// retry is booked once, and a LAN client's import above the common body cap reaches its host.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "dataservice/tests/lan_support.h"

#include "core/gzip.h"
#include "core/json.h"
#include "hostlink/hostlink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using dataservice::HttpFront;
using dataservice::LanShare;
using dataservice::Service;

namespace {

using lantest::free_port;
void write_settings(const QString& dir, const QString& json) {
    lantest::write_settings(dir, json.toUtf8());
}

const QString NOT_SET = u"Ana Sunucuda ağ PIN'i ayarlanmamış"_s;

LanShare::Options loopback_options() {
    LanShare::Options o;
    o.bind = u"127.0.0.1"_s;
    o.port = 0;
    o.udp_port = free_port(SOCK_DGRAM);
    o.discovery_targets = {u"127.0.0.1"_s};
    return o;
}

// One request on a socket of its own, from `from` to `to`; the status and the answer's "error".
struct Answer {
    int status = 0;
    QString error;
};
Answer exchange(const char* from, const char* to, int port, const QByteArray& request) {
    Answer a;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    inet_pton(AF_INET, to, &dst.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 ||
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != ssize_t(request.size())) {
        ::close(fd);
        return a;
    }
    QByteArray got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0) continue;
        qsizetype length = 0;
        for (const QByteArray& line : got.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (got.size() >= end + 4 + length) {
            a.status = got.mid(9, 3).toInt();
            a.error = core::parse_json(got.mid(end + 4, length)).toMap().value(u"error"_s).toString();
            break;
        }
    }
    ::close(fd);
    return a;
}

QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& host,
                   const QByteArray& lines, const QByteArray& body = QByteArray()) {
    QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + lines;
    if (!body.isEmpty())
        r += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "Connection: close\r\n\r\n" + body;
}

const QByteArray EMPTYING_IMPORT = "{\"merchant_chars\": [], \"inventory\": [], \"replace_all\": true}";

// A TCP relay on loopback between a LAN client and its host. With `drop` it passes the request on
// and, once the host starts to answer, closes both ends: the host stored the write, the client
// never hears of it, as when the host dies at that moment.
class Relay {
public:
    explicit Relay(int target) : m_target(target) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { loop(); });
    }
    ~Relay() { stop(); }
    void stop() {
        if (m_stop.exchange(true)) return;
        m_thread.join();
        for (std::thread& t : m_conns)
            t.join();
        ::close(m_listen);
    }
    int port = 0;
    std::atomic<bool> drop{false};
    std::atomic<int> dropped{0};

private:
    void loop() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) m_conns.emplace_back([this, client] { serve(client); });
        }
    }
    void serve(int client) {
        const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(m_target));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            char buf[65536];
            while (!m_stop) {
                pollfd p[2] = {{client, POLLIN, 0}, {host, POLLIN, 0}};
                if (::poll(p, 2, 50) <= 0) continue;
                if (p[0].revents) {
                    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0 || ::send(host, buf, size_t(n), MSG_NOSIGNAL) != n) break;
                }
                if (p[1].revents) {
                    const ssize_t n = ::recv(host, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    if (drop) {
                        ++dropped;
                        break;
                    }
                    if (::send(client, buf, size_t(n), MSG_NOSIGNAL) != n) break;
                }
            }
        }
        ::close(host);
        ::close(client);
    }

    int m_target;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_conns;
};

// A host and a client PC in this process, each with its folder, service, front and LAN sharing,
// the client reaching its host through a relay. Members end in reverse order: sharing before fronts.
struct LanPair {
    QTemporaryDir root;
    std::shared_ptr<Service> host;
    std::unique_ptr<HttpFront> host_front;
    std::unique_ptr<LanShare> host_lan;
    std::unique_ptr<Relay> relay;
    std::shared_ptr<Service> client;
    std::unique_ptr<HttpFront> client_front;
    std::unique_ptr<LanShare> client_lan;
    QString client_said;

    bool start(QString* err) {
        write_settings(root.filePath(u"host"_s),
                       u"{\"pc_name\": \"Merkez\", \"network_mode\": \"host\", \"lan_pin\": \"1234\"}"_s);
        host = Service::open(root.filePath(u"host"_s), err);
        if (!host) return false;
        host_front = std::make_unique<HttpFront>(host);
        host_lan = LanShare::start(host, *host_front, loopback_options(), err);
        if (!host_lan) return false;
        relay = std::make_unique<Relay>(host_front->port());
        write_settings(root.filePath(u"client"_s),
                       u"{\"pc_name\": \"Salon\", \"network_mode\": \"client\", \"lan_pin\": \"1234\", "
                       u"\"host_address\": \"127.0.0.1:%1\"}"_s.arg(relay->port));
        client = Service::open(root.filePath(u"client"_s), err);
        if (!client) return false;
        client_front = std::make_unique<HttpFront>(client);
        client_lan = LanShare::start(client, *client_front, loopback_options(), err, &client_said);
        return client_lan != nullptr;
    }
    // The desk of the client PC, as the shell makes it.
    datadesk::Datadesk desk() {
        return datadesk::Datadesk(std::make_shared<datadesk::InProcessTransport>(client));
    }
};

// A host on loopback whose PIN is 7391, in a folder of its own (or `dir` when given).
struct PinHost {
    QTemporaryDir own;
    QString dir = own.path();
    std::shared_ptr<Service> svc;
    std::unique_ptr<HttpFront> front;
    std::unique_ptr<LanShare> lan;

    bool start(QString* err) {
        write_settings(dir, u"{\"network_mode\": \"host\", \"lan_pin\": \"7391\"}"_s);
        svc = Service::open(dir, err);
        if (!svc) return false;
        front = std::make_unique<HttpFront>(svc);
        lan = LanShare::start(svc, *front, loopback_options(), err);
        return lan != nullptr;
    }
    void stop() {
        lan.reset();
        if (front) front->stop();
        front.reset();
        svc.reset();
    }
    ~PinHost() { stop(); }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(front->port()); }
    // A request of another PC, from the address `from`.
    Answer ask(const char* from, const QByteArray& id, const QByteArray& name, const QByteArray& pin) const {
        return exchange(from, "127.0.0.1", front->port(),
                        request("GET", "/api/state/version", host(),
                                "X-Tolvane-PC-ID: " + id + "\r\nX-Tolvane-PC: " + name +
                                    "\r\nX-Tolvane-Pin: " + pin + "\r\n"));
    }
    // This PC's request, answered by the service itself.
    QVariantMap local(const QString& method, const QString& path, const QVariantMap& body = {}) const {
        wire::Request r;
        r.method = method;
        r.path = path;
        if (method != u"GET"_s) r.body = body;
        return svc->handle(r).body.toMap();
    }
};

int count(const QVariantMap& st, const QString& list) {
    return int(st.value(list).toList().size());
}

} // namespace

class TestLanGuard : public QObject {
    Q_OBJECT
    QTemporaryDir m_keys;

private Q_SLOTS:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", m_keys.path().toUtf8()); }

    // A new data folder is a host without a PIN: another PC reads nothing, writes nothing and
    // cannot empty the data with an import; it is not listed; discovery says a PIN is needed.
    // This PC works as ever, and once a PIN is set another PC with it is served.
    void a_fresh_install_serves_no_other_pc() {
        QTemporaryDir dir;
        QString err, said;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        HttpFront front(svc);
        const LanShare::Options options = loopback_options();
        auto lan = LanShare::start(svc, front, options, &err, &said);
        QVERIFY2(lan, qPrintable(err));
        QVERIFY2(said.contains(u"Ağ PIN'i ayarlanmadı"_s), qPrintable(said));
        datadesk::Datadesk desk(std::make_shared<datadesk::InProcessTransport>(svc));
        desk.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Ayşe"_s}});
        const QByteArray before = core::write_json(svc->state());

        const QByteArray host = "127.0.0.1:" + QByteArray::number(front.port());
        for (const QByteArray& pin : {QByteArray(), QByteArray("1234")}) {
            const QByteArray peer =
                "X-Tolvane-PC-ID: yabanci\r\nX-Tolvane-PC: Yabanci\r\nX-Tolvane-Pin: " + pin + "\r\n";
            for (const QByteArray& r :
                 {request("GET", "/api/state", host, peer), request("GET", "/api/health", host, peer),
                  request("POST", "/api/merchant-chars", host, peer, "{\"name\": \"Sızma\"}"),
                  request("POST", "/api/import", host, peer, EMPTYING_IMPORT)}) {
                const Answer a = exchange("127.0.0.1", "127.0.0.1", front.port(), r);
                QCOMPARE(a.status, 403);
                QVERIFY2(a.error.startsWith(NOT_SET), qPrintable(a.error));
            }
        }
        QCOMPARE(core::write_json(svc->state()), before);
        QCOMPARE(desk.get(u"/api/local/config"_s).value(u"peers"_s).toList().size(), 1); // this PC only

        // The discovery answer says that a PIN is needed.
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(options.udp_port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray probe = "{\"cmd\": \"TOLVANE_DISCOVER_V1\", \"from_pc_id\": \"yabanci\"}";
        ::sendto(udp, probe.constData(), size_t(probe.size()), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        pollfd p{udp, POLLIN, 0};
        QVERIFY(::poll(&p, 1, 3000) > 0);
        char buf[4096];
        const ssize_t n = ::recv(udp, buf, sizeof buf, 0);
        ::close(udp);
        QVERIFY(n > 0);
        QCOMPARE(core::parse_json(QByteArray(buf, n)).toMap().value(u"requires_pin"_s).toBool(), true);

        // Once this PC sets a PIN, another PC with it is served and listed.
        const QVariantMap set =
            desk.post(u"/api/local/connect"_s, {{u"mode"_s, u"host"_s}, {u"lan_pin"_s, u"2468"_s}});
        QVERIFY(set.value(u"ok"_s).toBool());
        const Answer served =
            exchange("127.0.0.1", "127.0.0.1", front.port(),
                     request("GET", "/api/state/version", host,
                             "X-Tolvane-PC-ID: salon\r\nX-Tolvane-PC: Salon\r\nX-Tolvane-Pin: 2468\r\n"));
        QCOMPARE(served.status, 200);
        QCOMPARE(desk.get(u"/api/local/config"_s).value(u"peers"_s).toList().size(), 2);
    }

    // A hundred addresses (127.0.0.2 to 127.0.0.101) guess the PIN over real connections, each as
    // fast as the host answers, retrying a PIN until it is looked at. The host looks at its
    // burst and nothing more; the PC whose PIN passed before is served throughout, and a new PC
    // with the right PIN is told when guesses are taken again.
    void a_hundred_addresses_get_the_hosts_budget_and_no_more() {
        PinHost h;
        QString err;
        QVERIFY2(h.start(&err), qPrintable(err));
        QCOMPARE(h.ask("127.0.0.200", "salon", "salon", "7391").status, 200);

        QElapsedTimer t;
        t.start();
        int next_pin = 0, looked_at = 0, refused = 0, served = 0, requests = 0;
        // Six seconds and at least a thousand guesses, however slow a loaded machine answers.
        while (t.elapsed() < 6000 || requests < 1000) {
            for (int a = 0; a < 100; ++a, ++requests) {
                const QByteArray from = "127.0.0." + QByteArray::number(a + 2);
                const QByteArray id = "x" + QByteArray::number(a);
                const Answer r =
                    h.ask(from.constData(), id, id, QByteArray::number(next_pin).rightJustified(4, '0'));
                if (r.status == 403) {
                    ++looked_at;
                    ++next_pin;
                } else {
                    QCOMPARE(r.status, 429);
                    ++refused;
                }
            }
            QCOMPARE(h.ask("127.0.0.200", "salon", "salon", "7391").status, 200);
            ++served;
        }
        const double seconds = t.elapsed() / 1000.0;
        qInfo("100 addresses, %d guesses in %.1f s over loopback: %d looked at, %d refused; the PC that "
              "passed was served every one of its %d times",
              requests, seconds, looked_at, refused, served);
        QVERIFY(requests >= 1000);
        QVERIFY2(looked_at <= int(hostlink::HOST_PIN_BURST + seconds / hostlink::HOST_PIN_REFILL) + 1,
                 qPrintable(QString::number(looked_at)));
        const Answer newcomer = h.ask("127.0.0.201", "yeni", "yeni", "7391");
        QCOMPARE(newcomer.status, 429);
        QVERIFY2(newcomer.error.contains(u"dakika sonra"_s), qPrintable(newcomer.error));
    }

    // The change counter that clients compare: announced 1, 2, 3 on a new folder, then after a
    // restart, and after a backup copied back over the data file, never a number seen before.
    void the_change_counter_never_repeats_across_restarts() {
        QTemporaryDir dir;
        QList<qint64> seen;
        QString backup;
        auto run = [&](int writes, bool make_backup) {
            PinHost h;
            h.dir = dir.path();
            QString err;
            QVERIFY2(h.start(&err), qPrintable(err));
            auto version = [&] {
                return h.local(u"GET"_s, u"/api/state/version"_s).value(u"state_version"_s).toLongLong();
            };
            seen << version();
            for (int i = 0; i < writes; ++i) {
                h.local(u"POST"_s, u"/api/losses"_s,
                        {{u"item_name"_s, u"Kayıp %1-%2"_s.arg(seen.size()).arg(i)}});
                seen << version();
                if (make_backup && i == 0)
                    backup = h.local(u"POST"_s, u"/api/backup-now"_s).value(u"backup_path"_s).toString();
            }
        };
        run(2, true);
        QCOMPARE(seen, (QList<qint64>{1, 2, 3}));
        run(2, false);
        QFile::remove(dir.filePath(u"tolvane.db"_s));
        QFile::remove(dir.filePath(u"tolvane.db-wal"_s));
        QFile::remove(dir.filePath(u"tolvane.db-shm"_s));
        QVERIFY(QFile::copy(backup, dir.filePath(u"tolvane.db"_s)));
        run(3, false);
        QStringList shown;
        for (qint64 v : seen)
            shown << QString::number(v);
        qInfo("announced: %s", qPrintable(shown.join(u", "_s)));
        for (qsizetype i = 0; i < seen.size(); ++i)
            QVERIFY2(seen.indexOf(seen[i]) == i, qPrintable(u"%1 twice"_s.arg(seen[i])));
    }

    // A PC that stored a name longer than the host keeps is served, and listed under the first
    // 64 characters of it.
    void a_long_pc_name_is_cut_not_refused() {
        PinHost h;
        QString err;
        QVERIFY2(h.start(&err), qPrintable(err));
        const QString name = u"Salondaki Bilgisayar "_s + QString(100, u'Ç');
        QCOMPARE(h.ask("127.0.0.5", "salon", hostlink::percent_encode(name), "7391").status, 200);
        QStringList names;
        for (const QVariant& p : h.local(u"GET"_s, u"/api/local/config"_s).value(u"peers"_s).toList())
            names << p.toMap().value(u"pc_name"_s).toString();
        QVERIFY2(names.contains(name.left(hostlink::MAX_PC_NAME)), qPrintable(names.join(u", "_s)));
    }

    // A device of the LAN that sends "Host: 127.0.0.1" is still another PC: the socket's address
    // decides, not the header. Run in a network namespace of its own, where 192.168.77.1 sits on
    // the loopback interface and is no loopback address.
    void the_host_header_of_this_pc_from_another_address_is_a_peer() {
        bool skipped = false;
        QStringList failures;
        std::thread inside([&] {
            if (::unshare(CLONE_NEWNET) != 0 ||
                std::system("ip link set lo up && ip addr add 192.168.77.1/24 dev lo") != 0) {
                skipped = true;
                return;
            }
            QTemporaryDir dir;
            QString err;
            auto svc = Service::open(dir.path(), &err);
            if (!svc) {
                failures << err;
                return;
            }
            HttpFront front(svc);
            LanShare::Options options = loopback_options();
            options.bind = u"0.0.0.0"_s;
            auto lan = LanShare::start(svc, front, options, &err);
            if (!lan) {
                failures << err;
                return;
            }
            datadesk::Datadesk desk(std::make_shared<datadesk::InProcessTransport>(svc));
            desk.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Ayşe"_s}});
            const QByteArray before = core::write_json(svc->state());
            const QByteArray host = "127.0.0.1:" + QByteArray::number(front.port());
            auto expect = [&](const char* what, const Answer& a, int status, const QString& error_start) {
                if (a.status != status || !a.error.startsWith(error_start))
                    failures << u"%1: %2 %3"_s.arg(QString::fromLatin1(what)).arg(a.status).arg(a.error);
            };
            for (const QByteArray& r : {request("GET", "/api/state", host, QByteArray()),
                                        request("POST", "/api/import", host, QByteArray(), EMPTYING_IMPORT)})
                expect("no PIN set", exchange("192.168.77.1", "192.168.77.1", front.port(), r), 403, NOT_SET);
            desk.post(u"/api/local/connect"_s, {{u"mode"_s, u"host"_s}, {u"lan_pin"_s, u"2468"_s}});
            expect("wrong PIN",
                   exchange("192.168.77.1", "192.168.77.1", front.port(),
                            request("POST", "/api/import", host, "X-Tolvane-Pin: 1111\r\n", EMPTYING_IMPORT)),
                   403, u"Ağ PIN şifresi hatalı!"_s);
            if (core::write_json(svc->state()) != before) failures << u"the state changed"_s;
            expect("right PIN",
                   exchange("192.168.77.1", "192.168.77.1", front.port(),
                            request("GET", "/api/state/version", host, "X-Tolvane-Pin: 2468\r\n")),
                   200, QString());
            expect("this PC",
                   exchange("127.0.0.1", "127.0.0.1", front.port(),
                            request("GET", "/api/state/version", host, {})),
                   200, QString());
            front.stop();
        });
        inside.join();
        if (skipped) QSKIP("no network namespace can be made here");
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n"_s)));
    }

    // The host stores a write and the answer never reaches the client: the client is told that it
    // is not known whether it was saved, and doing it again is answered from the host's memory, so
    // it is booked once. A write that never left is told as not saved.
    void a_lost_answer_is_not_known_and_its_retry_books_once() {
        LanPair lan;
        QString err;
        QVERIFY2(lan.start(&err), qPrintable(err));
        QVERIFY2(lan.client_said.contains(u"Kayıtlı Ana Sunucuya bağlandı"_s), qPrintable(lan.client_said));
        datadesk::Datadesk desk = lan.desk();
        const QVariantMap loss{{u"item_name"_s, u"Kırık Kalkan"_s}, {u"notes"_s, u"ev"_s}};

        lan.relay->drop = true;
        try {
            desk.post(u"/api/losses"_s, loss);
            QFAIL("a lost answer was taken as an answer");
        } catch (const datadesk::ApiError& e) {
            QVERIFY2(e.message().contains(u"kaydedilip kaydedilmediği bilinmiyor"_s),
                     qPrintable(e.message()));
            QVERIFY2(e.message().contains(u"iki kez kaydedilmez"_s), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(u"ulaşılamıyor"_s), qPrintable(e.message()));
        }
        QVERIFY(lan.relay->dropped > 0);
        QCOMPARE(count(lan.host->state(), u"losses"_s), 1); // it was stored
        QCOMPARE(desk.uncertain_writes(), 1);

        lan.relay->drop = false;
        const QVariantMap again = desk.post(u"/api/losses"_s, loss);
        QVERIFY(again.value(u"replayed"_s).toBool());
        QCOMPARE(count(again, u"losses"_s), 1);
        QCOMPARE(count(lan.host->state(), u"losses"_s), 1);
        QCOMPARE(desk.uncertain_writes(), 0);
        QCOMPARE(count(desk.post(u"/api/losses"_s, loss), u"losses"_s), 2); // a new write is a new one

        lan.relay->stop(); // the host cannot be reached at all now
        try {
            desk.post(u"/api/losses"_s, loss);
            QFAIL("a write to an unreachable host was taken");
        } catch (const datadesk::ApiError& e) {
            QVERIFY2(e.message().contains(u"ulaşılamıyor"_s) &&
                         e.message().contains(u"İşlem kaydedilmedi."_s),
                     qPrintable(e.message()));
        }
        QCOMPARE(count(lan.host->state(), u"losses"_s), 2);
        QCOMPARE(desk.uncertain_writes(), 0);
    }

    // A LAN client imports an export above the 64 MB of every other request: its forwarding sends
    // it compressed and the host takes it once the PIN passed. The same body from another PC with
    // the wrong PIN is refused before it is inflated.
    void a_lan_clients_import_over_the_common_cap_reaches_the_host() {
        LanPair lan;
        QString err;
        QVERIFY2(lan.start(&err), qPrintable(err));
        QRandomGenerator rng(11);
        QVariantList losses;
        for (int i = 0; i < 1150; ++i) {
            QString notes(60000, u' ');
            for (QChar& c : notes)
                c = QChar(u'a' + rng.bounded(26));
            losses.append(
                QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, u"Kayıp %1"_s.arg(i)}, {u"notes"_s, notes}});
        }
        const QVariantMap doc{{u"losses"_s, losses}, {u"replace_all"_s, true}};
        QVERIFY(core::write_json(doc).size() > lan.host_front->limits().max_body);
        datadesk::Datadesk desk = lan.desk();
        // Straight to the host with a wrong PIN: refused before the body is inflated (not "too large").
        const QByteArray gz = core::gzip_compress(core::write_json(doc));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(lan.host_front->port());
        const Answer stranger =
            exchange("127.0.0.1", "127.0.0.1", lan.host_front->port(),
                     "POST /api/import HTTP/1.1\r\nHost: " + host +
                         "\r\nX-Tolvane-PC-ID: yabanci\r\nX-Tolvane-Pin: 9999\r\nContent-Type: "
                         "application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
                         QByteArray::number(gz.size()) + "\r\nConnection: close\r\n\r\n" + gz);
        QCOMPARE(stranger.status, 403);
        QCOMPARE(count(lan.host->state(), u"losses"_s), 0);

        const QVariantMap answer = desk.post(u"/api/import"_s, doc);
        QCOMPARE(count(answer, u"losses"_s), 1150);
        QCOMPARE(count(lan.host->state(), u"losses"_s), 1150);
    }
};

QTEST_GUILESS_MAIN(TestLanGuard)
#include "test_lan_guard.moc"
