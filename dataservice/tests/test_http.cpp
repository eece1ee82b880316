// The HTTP front on loopback, reached with the data client's own HTTP transport.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"

#include "core/json.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Remembers the caller of the last request.
class Recorder : public wire::Handler {
public:
    // The whole body runs under m, so a reader that takes m sees a complete copy of one request.
    // The body is echoed so that a test can check in the answer how it was decoded.
    wire::Reply handle(const wire::Request& r) override {
        std::lock_guard<std::mutex> lk(m);
        last = r;
        return wire::Reply::json(QVariantMap{{u"echo"_s, r.body}, {u"path"_s, r.path}});
    }
    std::mutex m;
    wire::Request last;
};

} // namespace

// The slots share one service, one front and one client. Qt Test runs slots in the order of their
// declaration, and export_downloads_raw_json relies on that: the character it looks for is stored
// by writes_and_reads_over_http.
class TestHttp : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Members are destroyed from the bottom up, so the folder declared above is removed last,
    // after the service that was opened on it.
    std::shared_ptr<dataservice::Service> m_svc;
    std::unique_ptr<dataservice::HttpFront> m_front;
    std::unique_ptr<datadesk::Datadesk> m_api;

private Q_SLOTS:
    void initTestCase() {
        QString err;
        m_svc = dataservice::Service::open(m_dir.path(), &err);
        QVERIFY2(m_svc, qPrintable(err));
        m_front = std::make_unique<dataservice::HttpFront>(m_svc);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; port() then
        // tells which one it was.
        QVERIFY2(m_front->start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        QVERIFY(m_front->port() > 0);
        // Made after start, because the address needs the port picked there.
        m_api = std::make_unique<datadesk::Datadesk>(
            std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(m_front->port())));
    }
    // The front stops serving before the service is let go.
    void cleanupTestCase() {
        m_front->stop();
        m_svc.reset();
    }

    void writes_and_reads_over_http() {
        // The name has letters outside Latin-1, and the amount does not fit in 32 bits. It stays
        // below 2^53 (about 9.007e15), so even a JSON reader that uses doubles keeps it exact.
        QVariantMap st = m_api->post(u"/api/merchant-chars"_s,
                                     {{u"name"_s, u"Çağrı Ş"_s}, {u"cash_coins"_s, 9'000'000'000'000LL}});
        // The answer to a write carries the state itself. The folder was empty at the start, so
        // the new character is the first in the list.
        QCOMPARE(st.value(u"merchant_chars"_s).toList().first().toMap().value(u"name"_s).toString(),
                 u"Çağrı Ş"_s);
        QCOMPARE(st.value(u"merchant_chars"_s).toList().first().toMap().value(u"cash_coins"_s).toLongLong(),
                 9'000'000'000'000LL);
        const QVariantMap again = m_api->get(u"/api/state"_s);
        // JSON itself does not tell 3.0 from 3, so the comparison goes through one JSON round trip.
        QCOMPARE(core::write_json(again),
                 core::write_json(core::parse_json(core::write_json(m_svc->state()))));
        QCOMPARE(m_api->get(u"/api/state/version"_s).value(u"state_version"_s).toLongLong(),
                 m_svc->state_version());
        QCOMPARE(m_api->get(u"/api/health"_s).value(u"ok"_s).toBool(), true);
    }

    void errors_arrive_as_api_errors() {
        try {
            // "abc" stands where the route wants a record number, so the request has to fail with
            // 400 and a message about that number.
            m_api->put(u"/api/inventory/abc"_s, QVariantMap());
            QFAIL("no error");
        } catch (const datadesk::ApiError& e) {
            QCOMPARE(e.status(), 400);
            QVERIFY2(e.message().contains(u"kayıt numarası"_s), qPrintable(e.message()));
        }
        try {
            m_api->get(u"/api/yok"_s);
            QFAIL("no error");
        } catch (const datadesk::ApiError& e) {
            QVERIFY(e.message().toLower().contains(u"endpoint bulunamad"_s));
        }
    }

    void export_downloads_raw_json() {
        const QByteArray bytes = m_api->download_bytes(u"/api/export/json"_s);
        const QVariantMap doc = core::parse_json(bytes).toMap();
        QVERIFY(doc.contains(u"merchant_chars"_s));
        QVERIFY(bytes.contains("Çağrı Ş"));
    }

    void taken_port_fails_clearly() {
        dataservice::HttpFront second(m_svc);
        QString err;
        // m_front has held this port since initTestCase; the second front must report that instead
        // of sharing it.
        QVERIFY(!second.start(u"127.0.0.1"_s, m_front->port(), &err));
        QVERIFY2(err.contains(QString::number(m_front->port())) && err.contains(u"kullanılamıyor"_s),
                 qPrintable(err));
    }

    void unusable_address_fails_clearly() {
        dataservice::HttpFront front(m_svc);
        QString err;
        QVERIFY(!front.start(u"203.0.113.7"_s, 0, &err)); // not an address of this PC
        QVERIFY2(err.contains(u"203.0.113.7"_s) && err.contains(u"kullanılamıyor"_s), qPrintable(err));
        // A failed start leaves nothing half open: not running, port 0, and the front already
        // serving is not disturbed.
        QVERIFY(!front.running());
        QCOMPARE(front.port(), 0);
        QVERIFY(m_front->running());
    }

    void caller_headers_reach_the_handler() {
        auto rec = std::make_shared<Recorder>();
        // A front of its own with a Recorder behind it, since the caller's fields can then be read
        // directly.
        dataservice::HttpFront front(rec);
        QString err;
        QVERIFY2(front.start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        wire::Caller who;
        who.pc_id = u"pc-7"_s;
        who.pc_name = u"Salon PC"_s;
        who.char_name = u"Ali"_s;
        // A blank, a slash, a non-ASCII letter and a percent sign all have to survive a header. A
        // second decoding would turn "%41" into "A" and fail the comparison below.
        who.pin = u"12 34/ş%41"_s; // decoded once: "%41" stays as typed
        datadesk::Datadesk api(
            std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(front.port()), who));
        const QVariantMap answer = api.post(u"/api/x"_s, {{u"k"_s, u"değer"_s}});
        QCOMPARE(answer.value(u"echo"_s).toMap().value(u"k"_s).toString(), u"değer"_s);
        std::lock_guard<std::mutex> lk(rec->m);
        QCOMPARE(rec->last.caller.pc_id, u"pc-7"_s);
        QCOMPARE(rec->last.caller.pc_name, u"Salon PC"_s);
        QCOMPARE(rec->last.caller.char_name, u"Ali"_s);
        QCOMPARE(rec->last.caller.pin, u"12 34/ş%41"_s);
        // The connection comes over loopback, so the caller counts as local although it gave a PC
        // id.
        QVERIFY(rec->last.caller.local);
        QCOMPARE(rec->last.method, u"POST"_s);
    }

    void broken_json_body_is_400() {
        // A raw socket, since the client always sends valid JSON.
        QTcpSocket s;
        s.connectToHost(u"127.0.0.1"_s, quint16(m_front->port()));
        QVERIFY(s.waitForConnected(2000));
        // An object cut off after its key. Content-Length states its true 14 bytes, so the framing
        // is right and the JSON alone is wrong.
        const QByteArray body = "{\"item_name\": ";
        s.write("POST /api/losses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                "application/json\r\nConnection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray got;
        // "Connection: close" makes the server end the connection, which ends the loop; otherwise
        // two seconds without data do. The readAll after it picks up what came together with the
        // close.
        while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(2000))
            got += s.readAll();
        got += s.readAll();
        QVERIFY2(got.startsWith("HTTP/1.1 400"), got.constData());
        QVERIFY(got.contains("JSON"));
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
