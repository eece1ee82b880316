// Two data services in two processes on loopback, each with its own data folder: a host, and a
// client whose "ag_ayarlari.json" names the host.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "dataservice/tests/lan_support.h"

#include "core/json.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using lantest::free_port;
using lantest::write_settings;

// One service process; its output is read until it says it listens.
class Node {
public:
    // The child gets this process's environment with four values replaced. QProcess::start returns
    // at once, so a program that fails to launch is not noticed here: started() then comes back
    // without the expected line and the caller's check fails.
    Node(const QString& dir, int port, int udp_port, const QString& config_home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOLVANE_BIND"_s, u"127.0.0.1"_s);
        env.insert(u"TOLVANE_DISCOVERY"_s, u"127.0.0.1:%1"_s.arg(udp_port));
        env.insert(u"XDG_CONFIG_HOME"_s, config_home);
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        proc.setProcessEnvironment(env);
        // started() reads one channel only; merging puts what the child writes to stderr into the
        // same text.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        // The node program has to lie in the same folder as this test's executable.
        proc.start(QCoreApplication::applicationDirPath() + u"/dataservice_lan_node"_s,
                   {dir, QString::number(port)});
    }
    // A failed QVERIFY returns from the test early; the child is still ended on that path.
    ~Node() { stop(); }
    // The start-up lines, once it listens.
    QString started() {
        // The marker alone is not enough: a read may end inside its line, so reading goes on until
        // the text also ends in a newline. The 20 seconds apply to each wait, not to the whole
        // start. On a timeout or an exit of the child the loop ends and the text so far is
        // returned.
        while (!out.contains("LAN: ") || !out.endsWith('\n')) {
            if (!proc.waitForReadyRead(20000)) break;
            out += proc.readAll();
        }
        return QString::fromUtf8(out);
    }
    // Waits for the exit, so that the port and the data folder are free for a next process. A
    // second call, as from the destructor, finds the process not running and returns.
    void stop() {
        if (proc.state() == QProcess::NotRunning) return;
        proc.terminate();
        proc.waitForFinished(20000);
    }
    QProcess proc;
    // Kept as raw bytes across reads and decoded as a whole, since one read may end in the middle
    // of a UTF-8 letter such as "ş". Failing checks print it.
    QByteArray out;
};

datadesk::Datadesk client_of(int port, wire::Caller who = wire::Caller()) {
    return datadesk::Datadesk(
        std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(port), who));
}

// Keeps the order of the state's list, so comparisons with it check order as well as content. A
// state without the list gives no names.
QStringList char_names(const QVariantMap& state) {
    QStringList out;
    for (const QVariant& c : state.value(u"merchant_chars"_s).toList())
        out << c.toMap().value(u"name"_s).toString();
    return out;
}

} // namespace

class TestLan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The state answer is written once per version from the bytes of its records; it must read
    // exactly as the whole state written at once, plain or gzipped.
    void state_answer_built_per_version_reads_as_the_whole_state_plain_and_gzipped() {
        // Declared first so that it is destroyed last: the folder is removed after the front and
        // the service are gone.
        QTemporaryDir dir;
        QString err;
        auto svc = dataservice::Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        dataservice::HttpFront front(svc);
        // Port 0 lets the system choose a free port, so front.port() is read only after the start.
        QVERIFY2(front.start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        datadesk::Datadesk api = client_of(front.port());
        // Quotes and Turkish letters put JSON escaping and UTF-8 to the test; the 200 equal
        // letters in each of the 40 records make the answer compress well, which the size check
        // below relies on.
        for (int i = 0; i < 40; ++i)
            api.post(u"/api/merchant-chars"_s,
                     {{u"name"_s, u"Çar %1 \"tırnak\""_s.arg(i)}, {u"notes"_s, QString(200, u'x')}});
        httplib::Client raw("127.0.0.1", front.port());
        // Leaves the body as it was sent; inflated by the library, the gzipped answer would be as
        // long as the plain one.
        raw.set_decompress(false);
        // The comparison is byte for byte, so the expected text needs the same separators as the
        // answer, with no space after a comma or colon.
        const core::JsonStyle compact{-1, u","_s, u":"_s, false};
        // Round 0 reads the 40 posted records; rounds 1 and 2 each read after the rename at the
        // end of the round before.
        for (int round = 0; round < 3; ++round) {
            const auto plain = raw.Get("/api/state", {{"Accept-Encoding", "identity"}});
            QVERIFY(plain && plain->status == 200);
            QCOMPARE(QByteArray::fromStdString(plain->body), core::write_json(svc->state(), compact));
            const auto gz = raw.Get("/api/state", {{"Accept-Encoding", "gzip, deflate"}});
            QVERIFY(gz && gz->get_header_value("Content-Encoding") == "gzip");
            QVERIFY(gz->body.size() < plain->body.size() / 3);
            httplib::Client dec("127.0.0.1", front.port()); // decodes as the data client does
            const auto back = dec.Get("/api/state", {{"Accept-Encoding", "gzip"}});
            QVERIFY(back && back->body == plain->body);
            // A write changes one record; the next answer still matches the whole state.
            const qint64 id = svc->state()
                                  .value(u"merchant_chars"_s)
                                  .toList()
                                  .at(round)
                                  .toMap()
                                  .value(u"id"_s)
                                  .toLongLong();
            api.put(u"/api/merchant-chars/%1"_s.arg(id), {{u"name"_s, u"Yeni %1"_s.arg(round)}});
        }
        QVERIFY(
            !raw.Get("/api/state/version", {{"Accept-Encoding", "gzip"}})->has_header("Content-Encoding"));
    }

    void host_and_client_share_one_data_set() {
        QTemporaryDir root;
        // All the nodes share this configuration folder, which lies under the temporary root and
        // so apart from the user's own.
        const QString keys = root.path() + u"/config"_s;
        // The number must be known before any process starts, because the client's settings name
        // it.
        const int host_port = free_port(SOCK_STREAM);
        const int udp = free_port(SOCK_DGRAM);
        write_settings(root.path() + u"/host"_s,
                       "{\"pc_name\": \"Merkez\", \"network_mode\": \"host\", \"lan_pin\": \"1234\"}");
        write_settings(root.path() + u"/client"_s,
                       u"{\"pc_name\": \"Salon PC\", \"network_mode\": \"client\", \"lan_pin\": \"1234\", "
                       u"\"host_address\": \"127.0.0.1:%1\"}"_s.arg(host_port)
                           .toUtf8());

        auto host = std::make_unique<Node>(root.path() + u"/host"_s, host_port, udp, keys);
        // The host has to be listening before the client starts, as the client is expected to
        // report its connection in its start-up lines.
        QVERIFY2(host->started().contains(u"Ana Sunucu (Master) modunda başlatıldı."_s),
                 host->out.constData());
        const int client_port = free_port(SOCK_STREAM);
        Node client(root.path() + u"/client"_s, client_port, udp, keys);
        QVERIFY2(client.started().contains(
                     u"Kayıtlı Ana Sunucuya bağlandı (http://127.0.0.1:%1)."_s.arg(host_port)),
                 client.out.constData());

        // A write made on the client is stored on the host, and the answer is the host's state.
        datadesk::Datadesk via_client = client_of(client_port);
        datadesk::Datadesk on_host = client_of(host_port);
        const QVariantMap answer =
            via_client.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Çağrı"_s}, {u"cash_coins"_s, 5}});
        QCOMPARE(char_names(answer), QStringList{u"Çağrı"_s});
        QCOMPARE(char_names(on_host.get(u"/api/state"_s)), QStringList{u"Çağrı"_s});

        // The client's version poll sees a change made on the host.
        const qint64 v1 = via_client.get(u"/api/state/version"_s).value(u"state_version"_s).toLongLong();
        on_host.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Ayşe"_s}});
        const qint64 v2 = via_client.get(u"/api/state/version"_s).value(u"state_version"_s).toLongLong();
        QVERIFY2(v2 > v1, qPrintable(u"%1 -> %2"_s.arg(v1).arg(v2)));
        // Equal, not just larger than before: the client passes on the host's counter. This holds
        // because nothing writes between the two reads.
        QCOMPARE(v2, on_host.get(u"/api/state/version"_s).value(u"state_version"_s).toLongLong());

        // The host lists the client among the PCs online.
        const QVariantList peers = on_host.get(u"/api/local/config"_s).value(u"peers"_s).toList();
        QStringList names;
        for (const QVariant& p : peers)
            names << p.toMap().value(u"pc_name"_s).toString();
        // Exactly two names: the requests this test sends straight to the host add no entry of
        // their own.
        QCOMPARE(names, (QStringList{u"Merkez"_s, u"Salon PC"_s}));

        // Another PC with a wrong PIN is refused, and the host's state is unchanged.
        wire::Caller stranger;
        stranger.pc_id = u"yabanci"_s;
        stranger.pc_name = u"Yabancı"_s;
        stranger.pin = u"9999"_s;
        datadesk::Datadesk wrong = client_of(host_port, stranger);
        // Taken after the last accepted write, so any trace of the refused requests would change
        // the text.
        const QByteArray before = core::write_json(on_host.get(u"/api/state"_s));
        try {
            wrong.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Sızma"_s}});
            // QFAIL ends the test and is no ApiError, so the catch below does not swallow it.
            QFAIL("a wrong PIN was served");
        } catch (const datadesk::ApiError& e) {
            QCOMPARE(e.status(), 403);
        }
        try {
            wrong.get(u"/api/local/config"_s);
            QFAIL("another PC reached this PC's own settings");
        } catch (const datadesk::ApiError& e) {
            QCOMPARE(e.status(), 403);
        }
        QCOMPARE(core::write_json(on_host.get(u"/api/state"_s)), before);
        QVERIFY(!char_names(on_host.get(u"/api/state"_s)).contains(u"Sızma"_s));

        // The host goes away: a client started now says so, and works again once the host is up.
        host.reset();
        write_settings(
            root.path() + u"/late"_s,
            u"{\"network_mode\": \"client\", \"lan_pin\": \"1234\", \"host_address\": \"127.0.0.1:%1\"}"_s
                .arg(host_port)
                .toUtf8());
        const int late_port = free_port(SOCK_STREAM);
        Node late(root.path() + u"/late"_s, late_port, udp, keys);
        QVERIFY2(late.started().contains(u"Kayıtlı Ana Sunucuya şu an ulaşılamıyor."_s),
                 late.out.constData());
        datadesk::Datadesk via_late = client_of(late_port);
        try {
            via_late.get(u"/api/state"_s);
            QFAIL("a client without its host answered a state");
        } catch (const datadesk::ApiError& e) {
            // 503 tells a host that cannot be reached from one that refuses the PIN, which is 403.
            QCOMPARE(e.status(), 503);
            QVERIFY2(e.message().contains(u"ulaşılamıyor"_s), qPrintable(e.message()));
        }
        // The same folder brings the stored records back, and the same port keeps the address in
        // the late client's settings valid.
        host = std::make_unique<Node>(root.path() + u"/host"_s, host_port, udp, keys);
        QVERIFY(host->started().contains(u"LAN: "_s));
        // The late client was not restarted; its next request finds the host. "Ayşe" was added
        // second but is listed first, so the list is not in order of insertion.
        QCOMPARE(char_names(via_late.get(u"/api/state"_s)), (QStringList{u"Ayşe"_s, u"Çağrı"_s}));
    }

    // A client with an old PIN: told so at start, not locked out by its own polling, and a connect
    // with a PIN is only reported done once the host has accepted it.
    void client_with_a_stale_pin_is_told_at_start_and_connects_once_the_host_accepts() {
        QTemporaryDir root;
        const QString keys = root.path() + u"/config"_s;
        const int host_port = free_port(SOCK_STREAM);
        const int udp = free_port(SOCK_DGRAM);
        write_settings(root.path() + u"/host"_s,
                       "{\"pc_name\": \"Merkez\", \"network_mode\": \"host\", \"lan_pin\": \"1234\"}");
        write_settings(root.path() + u"/client"_s,
                       u"{\"pc_name\": \"Salon PC\", \"network_mode\": \"client\", \"lan_pin\": \"1111\", "
                       u"\"host_address\": \"127.0.0.1:%1\"}"_s.arg(host_port)
                           .toUtf8());
        Node host(root.path() + u"/host"_s, host_port, udp, keys);
        QVERIFY2(host.started().contains(u"Ana Sunucu (Master) modunda başlatıldı."_s), host.out.constData());
        const int client_port = free_port(SOCK_STREAM);
        Node client(root.path() + u"/client"_s, client_port, udp, keys);
        const QString said = client.started();
        QVERIFY2(said.contains(u"PIN'ini kabul etmedi: Ağ PIN şifresi hatalı!"_s), qPrintable(said));
        QVERIFY2(said.contains(u"Doğru PIN'i 🌐 Ağ / LAN düğmesinden girin."_s), qPrintable(said));
        // The refused client must not claim a connection anywhere in its start-up lines.
        QVERIFY(!said.contains(u"bağlandı"_s));

        datadesk::Datadesk via_client = client_of(client_port);
        // Each of the twelve polls must get the same 403 and text; a lockout that changed the
        // answer, say to 429 on the tenth, would fail here.
        for (int i = 0; i < 12; ++i) { // the desk's poll with the old PIN
            try {
                via_client.get(u"/api/state/version"_s);
                QFAIL("a wrong PIN was served");
            } catch (const datadesk::ApiError& e) {
                QCOMPARE(e.status(), 403);
                QCOMPARE(e.message(), u"Ağ PIN şifresi hatalı!"_s);
            }
        }
        const QString target = u"127.0.0.1:%1"_s.arg(host_port);
        // A refused connect comes back as a normal answer with "ok" false and a message, unlike
        // the polls above, which throw.
        QVariantMap answer = via_client.post(
            u"/api/local/connect"_s,
            {{u"mode"_s, u"client"_s}, {u"host_address"_s, target}, {u"lan_pin"_s, u"5555"_s}});
        QVERIFY(!answer.value(u"ok"_s).toBool());
        QCOMPARE(answer.value(u"message"_s).toString(),
                 u"Ağ PIN şifresi hatalı! Ana sunucudaki PIN ile aynı olmalı."_s);
        // Accepted right after twelve polls with the old PIN and one wrong connect, so those have
        // not used up the client's chances.
        answer = via_client.post(
            u"/api/local/connect"_s,
            {{u"mode"_s, u"client"_s}, {u"host_address"_s, target}, {u"lan_pin"_s, u"1234"_s}});
        QVERIFY2(answer.value(u"ok"_s).toBool(), qPrintable(answer.value(u"message"_s).toString()));
        QCOMPARE(answer.value(u"message"_s).toString(),
                 u"Ana Sunucuya bağlandı (http://"_s + target + u")."_s);
        // Shows that the new PIN is really in use: the write goes in through the client and is
        // read back from the host directly.
        via_client.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Çağrı"_s}});
        QCOMPARE(char_names(client_of(host_port).get(u"/api/state"_s)), QStringList{u"Çağrı"_s});

        // The client keeps no discovery port bound, so its scan reaches the host on this computer.
        QStringList found;
        for (const QVariant& h : via_client.get(u"/api/local/discover"_s).value(u"hosts"_s).toList())
            found << h.toMap().value(u"pc_name"_s).toString();
        // Compared as a whole list, so the client finding itself, or the host twice, would fail.
        QCOMPARE(found, QStringList{u"Merkez"_s});
    }
};

// Needs no display, yet creates the QCoreApplication that applicationDirPath() in Node depends on.
QTEST_GUILESS_MAIN(TestLan)
#include "test_lan.moc"
