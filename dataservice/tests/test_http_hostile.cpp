// The HTTP front against callers that are not the desk: web pages on the same PC, slow or broken
// clients, oversized bodies, and a stop while such clients hang on.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"

#include "core/gzip.h"
#include "core/json.h"
#include "httpserver/tests/raw_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using testnet::Raw;
using testnet::RawAnswer;

// A JSON answer without an "error" field gives an empty string, which the checks below treat as no
// message.
QString error_of(const RawAnswer& a) {
    return core::parse_json(a.body).toMap().value(u"error"_s).toString();
}

// Echoes what reached it.
class Recorder : public wire::Handler {
public:
    // Answers with the size of the body written out again, not the body, so a test can prove that
    // megabytes arrived whole without sending them back.
    wire::Reply handle(const wire::Request& r) override {
        std::lock_guard<std::mutex> lk(m);
        last = r;
        ++calls;
        return wire::Reply::json(
            QVariantMap{{u"path"_s, r.path}, {u"size"_s, core::write_json(r.body).size()}});
    }
    std::mutex m;
    wire::Request last;
    // Stays at zero when the front refuses a request by itself, which is how the tests tell a
    // refusal before the handler from one by it.
    int calls = 0;
};

// Holds every write until opened; reads pass.
class Gate : public wire::Handler {
public:
    wire::Reply handle(const wire::Request& r) override {
        // Reads return before the lock is taken, so a held write cannot delay them here; if a read
        // waits, it waits for a worker of the front.
        if (r.method == u"GET"_s) return wire::Reply::json(QVariantMap{{u"ok"_s, true}});
        std::unique_lock<std::mutex> lk(m);
        ++running;
        // The highest number of writes inside at one moment, kept after they have left.
        most = std::max(most, running);
        // The wait gives up m while it sleeps, so further writes can come in and be counted. The
        // condition is checked first, so a write that arrives after release() does not sleep at
        // all.
        cv.wait(lk, [&] { return open; });
        --running;
        return wire::Reply::json(QVariantMap{{u"ok"_s, true}});
    }
    // Opens for good: open is never set back. It is changed under m so that no writer can miss it
    // between its check and its sleep, and the notice goes out after the unlock so that woken
    // writers can take m.
    void release() {
        {
            std::lock_guard<std::mutex> lk(m);
            open = true;
        }
        cv.notify_all();
    }
    int now_running() {
        std::lock_guard<std::mutex> lk(m);
        return running;
    }
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int running = 0;
    int most = 0;
};

QByteArray json_body(const QString& name) {
    return core::write_json(
        QVariantMap{{u"name"_s, name}, {u"server_name"_s, u"Atlas"_s}, {u"cash_coins"_s, 0}});
}

// This PC's host name, as the Host header of a browser that was given it.
QByteArray own_name() {
    // Zero-filled and filled by at most 255 bytes, so the text ends in a zero even if the name is
    // cut to fit.
    char buf[256] = {0};
    ::gethostname(buf, sizeof buf - 1);
    return QByteArray(buf);
}

// A node that lets another PC in with the PIN 1234, and counts how often it was asked.
class PinNode : public dataservice::LocalNode {
public:
    QVariantMap info() override { return {}; }
    wire::Reply save_config(const QVariantMap&) override { return wire::Reply::error(501, u"-"_s); }
    wire::Reply discover() override { return wire::Reply::error(501, u"-"_s); }
    wire::Reply connect(const QVariantMap&) override { return wire::Reply::error(501, u"-"_s); }
    // An empty optional lets the caller in, a reply turns it away. The count goes up before the
    // PIN is looked at, so refusals are counted too.
    std::optional<wire::Reply> admit_peer(const wire::Caller& c, const dataservice::RouteInfo&) override {
        ++asked;
        if (c.pin != u"1234"_s) return wire::Reply::error(403, u"Ağ PIN şifresi hatalı!"_s);
        return std::nullopt;
    }
    // An empty optional leaves the request to the service itself.
    std::optional<wire::Reply> forward(const wire::Request&, const dataservice::RouteInfo&) override {
        return std::nullopt;
    }
    // Hands back the stored version unchanged, as note_change does, so this node adds nothing to
    // the service's own count.
    qint64 state_version(qint64 stored) override { return stored; }
    qint64 note_change(const wire::Caller&, const QString&, qint64 stored) override { return stored; }
    void set_http_port(int) override {}
    // Atomic, since the front's threads raise it while the test reads it.
    std::atomic<int> asked{0};
};

// A gzip member of about `size` bytes of empty objects: it compresses a thousand times.
const QByteArray& gzip_bomb(qsizetype size) {
    // Built on the first call and kept, because level 9 over so much text takes time and each data
    // row needs it; the size of that first call therefore holds for later ones. For 16 MiB,
    // 16777216 / 3 gives 5592405 copies of the three bytes "{},", and the closing "{}" spares the
    // list a trailing comma.
    static const QByteArray gz = core::gzip_compress(
        "{\"replace_all\": true, \"losses\": [" + QByteArray("{},").repeated(size / 3) + "{}]}", 9);
    return gz;
}

} // namespace

// Most slots use one shared front with default limits; those that need tight limits or another
// handler make a front of their own. A refusal is proved twice where the real service is behind
// it: by the status, and by a state equal to the one taken before.
class TestHttpHostile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The front is declared after the service and so is destroyed before it.
    std::shared_ptr<dataservice::Service> m_svc;
    std::unique_ptr<dataservice::HttpFront> m_front;
    int m_port = 0;
    // Numbers the created characters ("Çar 1", "Çar 2"), so no two requests carry the same name.
    int m_serial = 0;

    // The Host value that the shared front takes as its own.
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    // Puts the real port in place of the word PORT, so the tables can be written with fixed texts:
    // on port 40001, "Host: localhost:PORT" becomes "Host: localhost:40001". It works on a copy
    // and replaces each occurrence.
    QByteArray with_port(QByteArray text) const { return text.replace("PORT", QByteArray::number(m_port)); }

    // A write that creates a character, with the given extra head lines.
    QByteArray create_char(const QByteArray& lines,
                           const QByteArray& type = "Content-Type: application/json\r\n") {
        // No Host line is added here, so the caller decides whether there is none, one or two.
        // Each extra line must bring its own CRLF. The length is counted in UTF-8 bytes: "Ç"
        // counts as two.
        const QByteArray body = json_body(u"Çar %1"_s.arg(++m_serial));
        return "POST /api/merchant-chars HTTP/1.1\r\n" + lines + type +
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // Port 0 means the shared front. If the connection or the send fails, the result is an empty
    // answer, and the caller's status check then fails.
    RawAnswer exchange(const QByteArray& bytes, int port = 0) {
        Raw c(port ? port : m_port);
        if (!c.ok() || !c.send(bytes)) return RawAnswer();
        return c.answer();
    }

    std::unique_ptr<dataservice::HttpFront> make_front(std::shared_ptr<wire::Handler> h,
                                                       const dataservice::HttpFront::Limits& limits) {
        auto front = std::make_unique<dataservice::HttpFront>(std::move(h));
        // Limits are set before start, so they hold from the first connection.
        front->set_limits(limits);
        QString err;
        // A helper that returns a value cannot use QVERIFY, so the reason is printed and the
        // caller's own requests fail.
        if (!front->start(u"127.0.0.1"_s, 0, &err)) qWarning("%s", qPrintable(err));
        return front;
    }

private Q_SLOTS:
    void initTestCase() {
        QString err;
        m_svc = dataservice::Service::open(m_dir.path(), &err);
        QVERIFY2(m_svc, qPrintable(err));
        m_front = std::make_unique<dataservice::HttpFront>(m_svc);
        QVERIFY2(m_front->start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        QVERIFY(m_front->running());
        // Kept for the helpers above, which build addresses and connections from it.
        m_port = m_front->port();
    }
    void cleanupTestCase() {
        // Front first: nothing may still be serving when the service goes.
        m_front.reset();
        m_svc.reset();
    }

    // The rows keep two refusals apart: 421 for a well-formed Host that names someone else, 400
    // for one that is absent, doubled or malformed. The accepted rows show which spellings count
    // as this PC.
    void foreign_missing_or_doubled_host_is_refused_before_the_service_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("status");
        QTest::newRow("foreign name") << QByteArray("Host: evil.example\r\n") << 421;
        QTest::newRow("foreign name, our port") << QByteArray("Host: evil.example:PORT\r\n") << 421;
        // Begins with the loopback address but is another site's name, so comparing just the start
        // of the text would let it through.
        QTest::newRow("rebinding name") << QByteArray("Host: 127.0.0.1.evil.example:PORT\r\n") << 421;
        QTest::newRow("LAN address not given") << QByteArray("Host: 192.168.1.42:PORT\r\n") << 421;
        QTest::newRow("no Host") << QByteArray() << 400;
        QTest::newRow("two Hosts") << QByteArray("Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n") << 400;
        QTest::newRow("user in Host") << QByteArray("Host: a@127.0.0.1\r\n") << 400;
        QTest::newRow("loopback address") << QByteArray("Host: 127.0.0.1:PORT\r\n") << 200;
        QTest::newRow("localhost, upper case") << QByteArray("Host: LOCALHOST:PORT\r\n") << 200;
        QTest::newRow("IPv6 loopback") << QByteArray("Host: [::1]:PORT\r\n") << 200;
        // The port may be left out; the name alone decides here.
        QTest::newRow("localhost, no port") << QByteArray("Host: localhost\r\n") << 200;
        QTest::newRow("blanks around the name") << QByteArray("Host: \t127.0.0.1:PORT \r\n") << 200;
        // The machine's own name is read at run time and accepted as it is, in capitals and with
        // ".local" added.
        QTest::newRow("this PC's name") << "Host: " + own_name() + ":PORT\r\n" << 200;
        QTest::newRow("this PC's name in capitals") << "Host: " + own_name().toUpper() + ":PORT\r\n" << 200;
        QTest::newRow("this PC's name, .local") << "Host: " + own_name() + ".local:PORT\r\n" << 200;
        // The counterpart of the rebinding row: comparing just the end of the name would accept
        // this one.
        QTest::newRow("a name that ends in this PC's") << "Host: x" + own_name() + ":PORT\r\n" << 421;
    }
    void foreign_missing_or_doubled_host_is_refused_before_the_service() {
        QFETCH(QByteArray, lines);
        QFETCH(int, status);
        // Taken before the request, so that a refusal can be compared with the whole state and not
        // just with one list.
        const QVariantMap before = m_svc->state();
        const RawAnswer a = exchange(create_char(with_port(lines)));
        QCOMPARE(a.status, status);
        // Checked for accepted requests too: without such a header a browser does not let a page
        // of another origin read the answer.
        QVERIFY(!a.head.contains("Access-Control"));
        if (status == 200) {
            // One accepted creation raises the version by exactly one, which also shows that the
            // write was not carried out twice.
            QCOMPARE(m_svc->state_version(), before.value(u"state_version"_s).toLongLong() + 1);
        } else {
            QVERIFY2(error_of(a).startsWith(u"İstek reddedildi"_s), qPrintable(error_of(a)));
            QCOMPARE(m_svc->state(), before);
        }
    }

    void extra_hosts_are_this_pcs_only() {
        // Host and Origin both name the LAN address, so the 200 below needs both checks to accept
        // it. While it is not listed the answer is 421 and not 403: the Host is judged before the
        // Origin.
        const QByteArray version = "GET /api/state/version HTTP/1.1\r\nHost: 192.168.1.42:PORT\r\n"
                                   "Origin: http://192.168.1.42:PORT\r\n\r\n";
        QCOMPARE(exchange(with_port(version)).status, 421);
        // The list is changed while the front runs, and the next connection already sees it.
        m_front->set_extra_hosts({u"192.168.1.42"_s});
        QCOMPARE(exchange(with_port(version)).status, 200);
        // Replaces the last part in Host and Origin alike; a neighbouring address must not pass
        // because .42 does.
        QCOMPARE(exchange(with_port(QByteArray(version).replace(".42", ".43"))).status, 421);
        // An empty list takes the address back, so the later slots find the shared front as it
        // was.
        m_front->set_extra_hosts({});
        QCOMPARE(exchange(with_port(version)).status, 421);
    }

    // An origin is scheme, host and port together. The refused rows each miss in one way: another
    // host, another port, another scheme, or a path that an origin never has.
    void cross_site_origin_is_refused_for_writes_and_reads_data() {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<int>("status");
        QTest::newRow("another site") << QByteArray("http://evil.example") << 403;
        // Browsers send the word "null" for pages without an origin of their own, such as
        // sandboxed frames; it must not be taken for a missing header, which is accepted elsewhere
        // in these tests.
        QTest::newRow("opaque origin") << QByteArray("null") << 403;
        QTest::newRow("another local port") << QByteArray("http://127.0.0.1:1") << 403;
        QTest::newRow("https") << QByteArray("https://127.0.0.1:PORT") << 403;
        QTest::newRow("a path") << QByteArray("http://127.0.0.1:PORT/x") << 403;
        QTest::newRow("ours, loopback") << QByteArray("http://127.0.0.1:PORT") << 200;
        QTest::newRow("ours, localhost") << QByteArray("http://localhost:PORT") << 200;
    }
    void cross_site_origin_is_refused_for_writes_and_reads() {
        QFETCH(QByteArray, origin);
        QFETCH(int, status);
        const QVariantMap before = m_svc->state();
        const RawAnswer a =
            exchange(create_char("Host: " + host() + "\r\nOrigin: " + with_port(origin) + "\r\n"));
        QCOMPARE(a.status, status);
        QVERIFY(!a.head.contains("Access-Control"));
        if (status != 200) {
            QVERIFY2(error_of(a).contains(u"başka bir siteden"_s), qPrintable(error_of(a)));
            QCOMPARE(m_svc->state(), before);
            // Reads are refused as well.
            const RawAnswer read = exchange("GET /api/state HTTP/1.1\r\nHost: " + host() +
                                            "\r\nOrigin: " + with_port(origin) + "\r\n\r\n");
            QCOMPARE(read.status, 403);
        }
    }

    void non_json_writes_preflights_and_unknown_methods_are_refused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // A valid body for all the write rows, so a refusal comes from the head and not from the
        // JSON.
        const QByteArray body = json_body(u"Tip"_s);
        // Ends the head with its blank line and carries the body, so it has to be the last piece
        // of a request.
        const QByteArray len = "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // text/plain, the form type and multipart are the three types a page may post to another
        // origin without asking first. Refusing them means that a page must send a preflight, and
        // that is refused as well.
        QTest::newRow("text/plain POST")
            << "POST /api/merchant-chars HTTP/1.1\r\nHost: H\r\nContent-Type: text/plain\r\n" + len << 415;
        QTest::newRow("form POST") << "POST /api/merchant-chars HTTP/1.1\r\nHost: H\r\nContent-Type: "
                                      "application/x-www-form-urlencoded\r\n" +
                                          len
                                   << 415;
        QTest::newRow("multipart POST") << "POST /api/merchant-chars HTTP/1.1\r\nHost: H\r\nContent-Type: "
                                           "multipart/form-data; boundary=x\r\n" +
                                               len
                                        << 415;
        // An empty body does not lift the rule: this route needs no data to do its work, so a bare
        // POST from a page would be enough.
        QTest::newRow("POST without type or body")
            << QByteArray("POST /api/reset-data HTTP/1.1\r\nHost: H\r\n\r\n") << 415;
        QTest::newRow("PUT without type") << "PUT /api/merchant-chars/1 HTTP/1.1\r\nHost: H\r\n" + len << 415;
        // The first type alone would pass; with two of them there is no telling which one holds,
        // so the request is refused.
        QTest::newRow("two types")
            << "POST /api/merchant-chars HTTP/1.1\r\nHost: H\r\nContent-Type: application/json\r\n"
               "Content-Type: text/plain\r\n" +
                   len
            << 415;
        // The preflight gets 403 and no Access-Control header, so a browser does not go on to send
        // the real request.
        QTest::newRow("preflight")
            << QByteArray("OPTIONS /api/reset-data HTTP/1.1\r\nHost: H\r\nOrigin: http://evil.example\r\n"
                          "Access-Control-Request-Method: POST\r\n\r\n")
            << 403;
        QTest::newRow("unknown method")
            << QByteArray("PATCH /api/merchant-chars/1 HTTP/1.1\r\nHost: H\r\n\r\n") << 405;
        // Media types ignore case and may carry parameters; both have to be accepted.
        QTest::newRow("json with charset") << "POST /api/merchant-chars HTTP/1.1\r\nHost: H\r\nContent-Type: "
                                              "Application/JSON; charset=utf-8\r\n" +
                                                  len
                                           << 200;
        // No page can send a DELETE without a preflight, and the data client sends it bare.
        QTest::newRow("bare DELETE reaches the service")
            << QByteArray("DELETE /api/merchant-chars/999999 HTTP/1.1\r\nHost: H\r\n\r\n") << 404;
    }
    void non_json_writes_preflights_and_unknown_methods_are_refused() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const QVariantMap before = m_svc->state();
        // "H" stands for the host in the table and is replaced here by the real address and port.
        const RawAnswer a = exchange(request.replace("Host: H", "Host: " + host()));
        QCOMPARE(a.status, status);
        QVERIFY(!a.head.contains("Access-Control"));
        if (status == 415) QVERIFY2(error_of(a).contains(u"application/json"_s), qPrintable(error_of(a)));
        // Covers the 404 row too: a DELETE that reaches the service and finds no record changes
        // nothing.
        if (status != 200) QCOMPARE(m_svc->state(), before);
    }

    // half_close marks the requests that just stop: there the server could go on waiting, and the
    // closed sending side tells it that nothing more comes. The other rows are wrong in themselves
    // and must fail with the connection still open.
    void broken_framing_fails_at_once_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("half_close");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("our_words"); // false: the HTTP library's own refusal page
        // Has no blank line at the end, so each row can add its own framing headers.
        const QByteArray post =
            "POST /api/merchant-chars HTTP/1.1\r\nHost: H\r\nContent-Type: application/json\r\n";
        QTest::newRow("negative length") << post + "Content-Length: -1\r\n\r\n{}" << false << 400 << true;
        QTest::newRow("length not a number")
            << post + "Content-Length: 12abc\r\n\r\n{}" << false << 400 << true;
        QTest::newRow("length as a list") << post + "Content-Length: 2, 2\r\n\r\n{}" << false << 400 << true;
        // Too big for a 64-bit number. It has to count as too large (413) and must not wrap round
        // to a small length.
        QTest::newRow("absurd length")
            << post + "Content-Length: 99999999999999999999999\r\n\r\n{}" << false << 413 << true;
        // 64 × 1024 × 1024 + 1, one byte above the cap. Two bytes of body follow, so the refusal
        // rests on the announced length alone.
        QTest::newRow("length above the cap")
            << post + "Content-Length: 67108865\r\n\r\n{}" << false << 413 << true;
        // Refused even though both lengths agree.
        QTest::newRow("two lengths") << post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}" << false
                                     << 400 << true;
        // The length says two bytes, the chunks say something else about where the body ends. If
        // both were allowed, the rest could be read as a second request.
        QTest::newRow("length and chunked")
            << post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"
            << false << 400 << true;
        // Chunked is known, but the coding before it is not, and the request is refused without
        // waiting for a body.
        QTest::newRow("unknown coding") << post + "Transfer-Encoding: gzip, chunked\r\n\r\n"
                                        << false << 400 << true;
        // The body's chunk framing is read by the HTTP library, which refuses it in its own words.
        QTest::newRow("chunk size not hex") << post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
                                            << false << 400 << false;
        // More hex digits than the sixteen a 64-bit size can have; like the absurd length, it must
        // end as too large and not wrap.
        QTest::newRow("chunk size overflow")
            << post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n"
            << false << 413 << false;
        // Announces 100 bytes, sends a few and closes its sending side, so the rest can never
        // come.
        QTest::newRow("body shorter than its length")
            << post + "Content-Length: 100\r\n\r\n{\"name\":" << true << 400 << true;
        QTest::newRow("head cut short")
            << QByteArray("POST /api/merchant-chars HTTP/1.1\r\nHost: H\r\nContent-Le") << true << 400
            << true;
        // A line that starts with a blank continues the header before it in old HTTP; here it is
        // an error.
        QTest::newRow("folded header") << post + "X-A: 1\r\n 2\r\n\r\n" << false << 400 << true;
        QTest::newRow("HTTP/2 text") << QByteArray("GET /api/state HTTP/2.0\r\nHost: H\r\n\r\n") << false
                                     << 505 << true;
        // The target names a whole address on another host while the Host header is right; the two
        // must not be able to disagree.
        QTest::newRow("absolute target")
            << QByteArray("GET http://evil.example/api/state HTTP/1.1\r\nHost: H\r\n\r\n") << false << 400
            << true;
    }
    void broken_framing_fails_at_once() {
        QFETCH(QByteArray, request);
        QFETCH(bool, half_close);
        QFETCH(int, status);
        QFETCH(bool, our_words);
        const QVariantMap before = m_svc->state();
        QElapsedTimer t;
        // Started before the connection is made, so the limit below covers the whole exchange.
        t.start();
        Raw c(m_port);
        QVERIFY(c.send(request.replace("Host: H", "Host: " + host())));
        if (half_close) c.shut_write();
        const RawAnswer a = c.answer();
        QCOMPARE(a.status, status);
        if (our_words) QVERIFY2(!error_of(a).isEmpty(), a.body.constData());
        // Bytes left over after the refusal, such as the "{}" of a bad length, must not be taken
        // for a further request. A second answer would show up in the body read here.
        QVERIFY(!a.body.contains("HTTP/1.")); // one status line
        // After broken framing nobody knows where the next request starts, so the connection has
        // to end.
        QVERIFY(c.closed_within(1000));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed()))); // the head time-out is 5 s
        QCOMPARE(m_svc->state(), before);
    }

    void chunked_body_is_read_within_the_cap_and_refused_while_it_arrives_past_it() {
        dataservice::HttpFront::Limits limits;
        // Small enough to pass quickly, and with the threshold for large bodies below the cap, so
        // the body crosses one and then the other as it grows.
        limits.max_body = 1024 * 1024;
        limits.large_body = 512 * 1024;
        auto front = make_front(m_svc, limits);
        const QByteArray head =
            "POST /api/merchant-chars HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n";

        // Within the cap: extensions and trailers are read, the body is the chunks' payload.
        const QByteArray body = json_body(u"Parça Çar"_s);
        // Cut after five bytes, in the middle of the JSON, so neither chunk can be parsed alone.
        // Chunk sizes are written in hex.
        const QByteArray a = body.left(5), b = body.mid(5);
        RawAnswer ok =
            exchange(head + QByteArray::number(a.size(), 16) + ";x=1\r\n" + a + "\r\n" +
                         QByteArray::number(b.size(), 16) + "\r\n" + b + "\r\n0\r\nX-Trailer: 1\r\n\r\n",
                     front->port());
        QCOMPARE(ok.status, 200);
        QVERIFY(ok.body.contains("Parça Çar"));

        // Past the cap: refused while it arrives, nothing parsed, nothing stored.
        const QVariantMap before = m_svc->state();
        Raw c(front->port());
        // Opens a string that is never closed, and the final empty chunk is never sent: the
        // refusal can come from neither the parser nor the end of the body.
        const QByteArray start = "{\"name\": \"x\", \"notes\": \"";
        QVERIFY(c.send(head + QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n"));
        // 64 KiB is 10000 in hex, so each frame starts with "10000". Sixteen of them reach the cap
        // of 1 MiB.
        const QByteArray chunk = QByteArray(64 * 1024, 'a');
        const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        qint64 sent = 0;
        // Stops as soon as an answer is there or the server stops taking data. The bound of 64
        // times the cap ends the loop even if no refusal comes.
        while (sent < 64 * limits.max_body && !c.readable() && c.send(framed))
            sent += chunk.size();
        const RawAnswer refused = c.answer();
        QCOMPARE(refused.status, 413);
        QVERIFY2(error_of(refused).contains(u"çok büyük"_s), qPrintable(error_of(refused)));
        QCOMPARE(m_svc->state(), before);
    }

    void large_bodies_one_at_a_time() {
        dataservice::HttpFront::Limits limits;
        // The body below is a little over 200 KiB and so counts as large, and there is one slot
        // for such bodies.
        limits.large_body = 64 * 1024;
        limits.max_large_bodies = 1;
        auto rec = std::make_shared<Recorder>();
        auto front = make_front(rec, limits);
        const QByteArray body = "{\"notes\": \"" + QByteArray(200 * 1024, 'n') + "\"}";
        // Left without the blank line, so that the Expect header can be added for the first
        // client.
        const QByteArray head = "POST /api/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/json\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n";
        // The interim answer tells that the first body holds the one slot.
        Raw first(front->port());
        QVERIFY(first.send(head + "Expect: 100-continue\r\n\r\n"));
        QCOMPARE(first.answer().status, 100);
        // A part of the body is enough to keep the slot: the front must wait for the rest.
        QVERIFY(first.send(body.left(1000)));
        // Sends its body complete and is still refused, with 503: the slot is not queued for.
        const RawAnswer busy = exchange(head + "\r\n" + body, front->port());
        QCOMPARE(busy.status, 503);
        QVERIFY2(error_of(busy).contains(u"büyük"_s), qPrintable(error_of(busy)));
        // The refusal of the other client must not have touched the first body, which is now
        // finished and answered.
        QVERIFY(first.send(body.mid(1000)));
        QCOMPARE(first.answer().status, 200);
        // With the first one answered, the slot has to be free again.
        Raw second(front->port());
        QVERIFY(second.send(head + "\r\n" + body));
        QCOMPARE(second.answer().status, 200);
        std::lock_guard<std::mutex> lk(rec->m);
        // The first and the second request; the refused one never came to the handler.
        QCOMPARE(rec->calls, 2);
    }

    void slow_head_and_stalled_body_time_out() {
        dataservice::HttpFront::Limits limits;
        // Both limits are short so that the test is quick, and are checked one after the other.
        limits.head_timeout_ms = 400;
        limits.body_grace_ms = 400;
        auto front = make_front(m_svc, limits);

        // A byte every 50 ms does not stretch the head's time.
        Raw trickle(front->port());
        // 261 bytes, and at one byte every 50 ms the head would take about 13 seconds. A limit
        // that began anew with each byte would never fire.
        const QByteArray request =
            "GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(200, 'p') +
            "\r\n\r\n";
        qsizetype at = 0;
        QTimer tick;
        // Runs inside the event loop that the QTRY macro turns, so sending goes on while the test
        // waits. The position moves on after a successful send alone.
        QObject::connect(&tick, &QTimer::timeout, this, [&] {
            if (at < request.size() && trickle.send(request.mid(at, 1))) ++at;
        });
        QElapsedTimer t;
        t.start();
        tick.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(trickle.readable(), 5000);
        // Stopped before the answer is read, so no more bytes go to a connection that is being
        // closed.
        tick.stop();
        // Well above the 400 ms limit to allow for a busy machine, and far below the 13 seconds of
        // the whole head.
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(trickle.answer().status, 408);

        // A body that stops coming.
        Raw stalled(front->port());
        // The head is complete, so from here the body's limit applies; a few of the 1000 announced
        // bytes come and then nothing.
        QVERIFY(stalled.send(
            "POST /api/merchant-chars HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 1000\r\n\r\n{\"na"));
        t.restart();
        const RawAnswer a = stalled.answer(5000);
        QCOMPARE(a.status, 408);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(stalled.closed_within(1000));
    }

    void slow_clients_leave_others_served() {
        // The shared front with its default limits; the number per address is needed for the count
        // at the end.
        const dataservice::HttpFront::Limits limits = m_front->limits();
        std::vector<std::unique_ptr<Raw>> slow;
        // Heads that never end, from this caller's address and from another one...
        for (int i = 0; i < 100; ++i) {
            slow.push_back(std::make_unique<Raw>(m_port, i % 2 ? "127.0.0.1" : "127.0.0.2"));
            slow.back()->send("POST /api/reset-data HTTP/1.1\r\nHo");
        }
        // ... and bodies that stall after their first byte.
        for (int i = 0; i < 20; ++i) {
            slow.push_back(std::make_unique<Raw>(m_port, "127.0.0.3"));
            slow.back()->send(
                "POST /api/merchant-chars HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: 1000\r\n\r\n{");
        }
        // An ordinary client that starts after all the slow ones and must find both a connection
        // and a worker.
        datadesk::Datadesk api(
            std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(m_port)));
        QElapsedTimer t;
        t.start();
        const qint64 version = api.get(u"/api/state/version"_s).value(u"state_version"_s).toLongLong();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        t.restart();
        const QVariantMap st =
            api.post(u"/api/merchant-chars"_s, {{u"name"_s, u"Hızlı Çar"_s}, {u"server_name"_s, u"Atlas"_s}});
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        // Exactly one more: the client's write went in, and none of the unfinished requests had an
        // effect.
        QCOMPARE(st.value(u"state_version"_s).toLongLong(), version + 1);

        // Each address holds at most its share: the oldest idle heads made room.
        int closed = 0;
        for (auto& c : slow)
            closed += c->readable();
        // A closed connection counts as readable. Two addresses may keep max_conns_per_addr each,
        // so of 100 heads at least the rest must be gone: with a limit of 16, that would be 100 -
        // 32 = 68.
        QVERIFY2(closed >= 100 - 2 * limits.max_conns_per_addr, qPrintable(QString::number(closed)));
    }

    void a_worker_stays_free_for_reads() {
        dataservice::HttpFront::Limits limits;
        // Three workers: two may be held by writes, and the third is what the read below needs.
        limits.workers = 3;
        auto gate = std::make_shared<Gate>();
        auto front = make_front(gate, limits);
        struct Opener {
            Gate* gate;
            // opener is declared after front and so is destroyed before it, also when a failed
            // check leaves the slot early. Without it the front's stop would wait for writes that
            // nobody lets go.
            ~Opener() { gate->release(); } // before the front's stop waits for the held writes
        } opener{gate.get()};
        const QByteArray write =
            "POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\n\r\n{}";
        std::vector<std::unique_ptr<Raw>> writers;
        for (int i = 0; i < 5; ++i) {
            // Five writes for two places: two enter the gate and three have to wait outside it.
            writers.push_back(std::make_unique<Raw>(front->port()));
            QVERIFY(writers.back()->send(write));
        }
        // Waits until the gate is as full as it gets, so the read that follows meets the worst
        // case.
        QTRY_COMPARE(gate->now_running(), 2);
        QElapsedTimer t;
        t.start();
        QCOMPARE(exchange("GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", front->port()).status,
                 200);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        // The held writes finish and the waiting ones follow; all five must be answered, so
        // waiting did not lose any.
        gate->release();
        for (auto& w : writers)
            QCOMPARE(w->answer().status, 200);
        // Even with the gate open and five writes to get through, never more than two were inside
        // together.
        QCOMPARE(gate->most, 2);
    }

    // Every header is bounded, the LAN ones to what the host keeps; a body comes plain or in gzip.
    void headers_and_body_codings_are_bounded_data() {
        // Each row adds lines to an otherwise valid creation, so the added header alone decides.
        // The error column is a part of the message; it is empty where the request is accepted.
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("a header of 9 kB") << "X-Not: " + QByteArray(9000, 'a') + "\r\n"
                                          << 431 << u"İstek başlığı çok uzun"_s;
        // An id over its bound is refused, whereas the 1,000-character PC name in the last row is
        // accepted.
        QTest::newRow("a PC id of 65 characters") << "X-Tolvane-PC-ID: " + QByteArray(65, 'a') + "\r\n"
                                                  << 431 << u"X-Tolvane-PC-ID"_s;
        QTest::newRow("a PIN of 300 characters") << "X-Tolvane-Pin: " + QByteArray(300, '1') + "\r\n"
                                                 << 431 << u"X-Tolvane-Pin"_s;
        // Each line is fine alone; the fault is that the caller would have two names.
        QTest::newRow("two PC names")
            << QByteArray("X-Tolvane-PC: a\r\nX-Tolvane-PC: b\r\n") << 400 << u"birden fazla"_s;
        QTest::newRow("a request id with a slash")
            << QByteArray("X-Tolvane-Request-ID: a/b\r\n") << 400 << u"X-Tolvane-Request-ID"_s;
        QTest::newRow("an unknown body coding") << QByteArray("Content-Encoding: br\r\n") << 415 << u"gzip"_s;
        // The body that follows is plain JSON, so the announced coding is known but untrue: 400,
        // where an unknown coding gives 415.
        QTest::newRow("gzip that is not gzip")
            << QByteArray("Content-Encoding: gzip\r\n") << 400 << u"gzip"_s;
        // 64 Turkish letters are 64 characters, though 384 bytes on the wire.
        QTest::newRow("a long Turkish name within the bound")
            << "X-Tolvane-PC: " + QByteArray("%C3%87").repeated(64) + "\r\n"
            << 200 << QString();
        // Letters, digits, "-" and "_" pass, in contrast to the slash above.
        QTest::newRow("a request id")
            << QByteArray("X-Tolvane-Request-ID: 1f2e-AB_9\r\n") << 200 << QString();
        // A longer name is cut where it is kept: a PC that stored one keeps its host.
        QTest::newRow("a PC name of 1,000 characters") << "X-Tolvane-PC: " + QByteArray(1000, 'A') + "\r\n"
                                                       << 200 << QString();
    }
    void headers_and_body_codings_are_bounded() {
        QFETCH(QByteArray, lines);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QVariantMap before = m_svc->state();
        const RawAnswer a = exchange(create_char("Host: " + host() + "\r\n" + lines));
        QCOMPARE(a.status, status);
        if (status != 200) {
            // The message names the header or the reason, so the caller can tell which of its
            // lines was turned down.
            QVERIFY2(error_of(a).contains(error), qPrintable(error_of(a)));
            QCOMPARE(m_svc->state(), before);
        }
    }

    // The import alone may be as large as the largest export: from this PC as it is, from another
    // PC compressed and inflated only after the service admits that PC; other requests and gzip
    // bombs keep the common cap.
    void the_import_alone_takes_large_bodies() {
        dataservice::HttpFront::Limits limits;
        // The common cap is 1 MiB, the import's is 8 MiB. The test body of 3 MiB lies between the
        // two, so the route alone decides whether it fits.
        limits.max_body = 1024 * 1024;
        limits.max_import_body = 8 * 1024 * 1024;
        limits.large_body = 64 * 1024;
        auto rec = std::make_shared<Recorder>();
        auto front = make_front(rec, limits);
        QByteArray notes(3 * 1024 * 1024, 'n');
        // A fixed seed gives the same text in each run. The unsigned product wraps, which is well
        // defined, and % 4 picks one of the letters a to d. Four letters carry two bits each, so
        // gzip can shrink the text to about a quarter: below the common cap, yet far from the
        // ratio of a bomb.
        quint32 seed = 7;
        for (char& ch : notes)
            ch = char('a' + (seed = seed * 1103515245 + 12345) / 65536 % 4); // compresses as text does
        const QByteArray big = "{\"notes\": \"" + notes + "\"}";
        const QByteArray gz = core::gzip_compress(big);
        // 20 MiB of blanks, above even the import's cap once inflated, but tiny on the wire.
        const QByteArray bomb = core::gzip_compress(QByteArray(20 * 1024 * 1024, ' '));
        // The peer and coding lines are passed in separately, so the calls below differ in just
        // one thing at a time.
        auto post = [&](const QByteArray& path, const QByteArray& lines, const QByteArray& body) {
            return exchange("POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + lines +
                                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                            front->port());
        };
        const QByteArray peer = "X-Tolvane-PC-ID: salon\r\n";
        const QByteArray zipped = "Content-Encoding: gzip\r\n";
        // From this PC, uncompressed and above the common cap: the import route takes it.
        QCOMPARE(post("/api/import", {}, big).status, 200);
        QCOMPARE(post("/api/merchant-chars", {}, big).status, 413);
        // The compressed bytes are below 1 MiB, but the 3 MiB they inflate to are not: the cap
        // holds for the inflated size too.
        QCOMPARE(post("/api/merchant-chars", zipped, gz).status, 413);
        QCOMPARE(post("/api/import", zipped, bomb).status, 413);
        QCOMPARE(post("/api/import", peer, big).status, 413);         // another PC: compressed only
        QCOMPARE(post("/api/import", peer + zipped, gz).status, 413); // ... and not inflated unadmitted
        // Installed while the front runs. It sees the request's head, which carries the PIN,
        // before the body is dealt with.
        front->set_admission([](const wire::Request& head) -> std::optional<wire::Reply> {
            if (head.caller.pin != u"1234"_s) return wire::Reply::error(403, u"Ağ PIN şifresi hatalı!"_s);
            return std::nullopt;
        });
        // The lock is held for this one read. Kept over the posts below it would block the
        // handler, and the test would wait for itself.
        const int calls = [&] {
            std::lock_guard<std::mutex> lk(rec->m);
            return rec->calls;
        }();
        // The same request that got 413 before: now that somebody can decide on the peer, the
        // missing PIN is the reason.
        QCOMPARE(post("/api/import", peer + zipped, gz).status, 403);
        const RawAnswer taken = post("/api/import", peer + "X-Tolvane-Pin: 1234\r\n" + zipped, gz);
        QCOMPARE(taken.status, 200);
        QCOMPARE(core::parse_json(taken.body).toMap().value(u"size"_s).toLongLong(),
                 core::write_json(core::parse_json(big)).size()); // the whole body arrived
        std::lock_guard<std::mutex> lk(rec->m);
        // Just the admitted import reached the handler; the one without the PIN did not.
        QCOMPARE(rec->calls, calls + 1);
    }

    // A large import does not sit in memory while it comes: it is written to the folder given (the
    // data folder, for the service's own front) and removed once answered.
    void an_import_body_goes_to_a_file_as_it_comes() {
        QTemporaryDir dir;
        auto rec = std::make_shared<Recorder>();
        // The folder is the second argument, which make_front does not pass on, so the front is
        // built by hand here.
        dataservice::HttpFront front(rec, dir.path());
        QFile left(dir.filePath(u"govde-kalan"_s)); // a service that died while it read a body
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        QString err;
        QVERIFY2(front.start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        // Start clears what an earlier run left behind, so broken-off bodies do not pile up in the
        // folder.
        QVERIFY(!left.exists());
        const QByteArray body = "{\"notes\": \"" + QByteArray(300 * 1024, 'n') + "\"}";
        Raw c(front.port());
        // Announces about 300 KiB and sends the first 100, so the front is caught in the middle of
        // the body.
        QVERIFY(c.send("POST /api/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body.left(100 * 1024)));
        // The file may have no name until the body is whole: it is found among this process's files.
        const auto bytes_on_disk = [&] {
            // -1 means that no open file lies in the folder, which differs from an open file that
            // is still empty.
            qint64 most = -1;
            // The front runs in this process, so its open files are listed here as links to their
            // targets.
            for (const QFileInfo& fd : QDir(u"/proc/self/fd"_s).entryInfoList(QDir::System | QDir::Files)) {
                char target[4096];
                const ssize_t n =
                    ::readlink(fd.filePath().toLocal8Bit().constData(), target, sizeof target - 1);
                struct stat st;
                // readlink adds no final zero, so the text is taken by its length. stat follows
                // the link to the open file itself and gives its size even if it has no name in
                // the folder.
                if (n > 0 && QByteArray(target, n).startsWith(dir.path().toLocal8Bit()) &&
                    ::stat(fd.filePath().toLocal8Bit().constData(), &st) == 0)
                    most = std::max<qint64>(most, st.st_size);
            }
            return most;
        };
        // Repeated until it holds, because the front writes on its own thread.
        QTRY_VERIFY(bytes_on_disk() >= 64 * 1024); // what came, but for a write buffer
        QVERIFY(c.send(body.mid(100 * 1024)));
        const RawAnswer a = c.answer();
        QCOMPARE(a.status, 200);
        QCOMPARE(core::parse_json(a.body).toMap().value(u"size"_s).toLongLong(),
                 core::write_json(core::parse_json(body)).size());
        // The file may be closed a moment after the answer went out, so this is waited for as
        // well.
        QTRY_COMPARE(bytes_on_disk(), -1);
        // Hidden files are listed too, so a leftover cannot escape by its name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void connections_per_address_bounded() {
        dataservice::HttpFront::Limits limits;
        limits.max_conns_per_addr = 4;
        auto front = make_front(m_svc, limits);
        std::vector<std::unique_ptr<Raw>> bodies;
        for (int i = 0; i < 4; ++i) {
            bodies.push_back(std::make_unique<Raw>(front->port(), "127.0.0.5"));
            // The interim answer proves that the front has read this head and now waits for the
            // body. Without it, the fifth caller might come while these still count as idle heads,
            // which would be closed to make room.
            QVERIFY(bodies.back()->send(
                "POST /api/merchant-chars HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n"));
            QCOMPARE(bodies.back()->answer().status, 100);
            QVERIFY(bodies.back()->send("{"));
        }
        // The stalled bodies are someone's work and stay; the next caller from there is told so.
        {
            // In a block of its own, so this connection is gone before the next part begins.
            Raw fifth(front->port(), "127.0.0.5");
            QVERIFY(fifth.send("GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            QCOMPARE(fifth.answer().status, 503);
        }
        // Idle heads make room for a new caller, the oldest first.
        std::vector<std::unique_ptr<Raw>> heads;
        // Four unfinished heads fill the share of another address, this time with nothing that
        // counts as work.
        for (int i = 0; i < 4; ++i) {
            heads.push_back(std::make_unique<Raw>(front->port(), "127.0.0.6"));
            QVERIFY(heads.back()->send("GET /api/sta"));
        }
        Raw fresh(front->port(), "127.0.0.6");
        QVERIFY(fresh.send("GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(fresh.answer().status, 200);
        // The first of the four had to go, and the last is still open and unanswered: one place
        // was needed, and one was made.
        QVERIFY(heads.front()->closed_within(1000));
        QVERIFY(!heads.back()->readable());
        // Another address is not affected at all.
        Raw other(front->port(), "127.0.0.7");
        QVERIFY(other.send("GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(other.answer().status, 200);
    }

    void pipelined_keep_alive_close_and_100_continue_are_each_honoured() {
        const QByteArray get = "GET /api/state/version HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
        Raw c(m_port);
        // Both requests arrive in one piece, so the second is already waiting while the first is
        // handled. Neither may be lost or mixed with the other.
        QVERIFY(c.send(get + get)); // pipelined
        QCOMPARE(c.answer().status, 200);
        QCOMPARE(c.answer().status, 200);
        // The same connection takes a third request after the two, so it was kept open.
        QVERIFY(c.send(get));
        const RawAnswer third = c.answer();
        QCOMPARE(third.status, 200);
        QVERIFY(third.head.toLower().contains("connection: keep-alive")); // the library writes "Keep-Alive"
        QVERIFY(c.send("GET /api/health HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"));
        QCOMPARE(c.answer().status, 200);
        QVERIFY(c.closed_within(1000));

        // HTTP/1.0 closes by default; the client does not have to ask for it.
        Raw old(m_port);
        QVERIFY(old.send("GET /api/state/version HTTP/1.0\r\nHost: " + host() + "\r\n\r\n"));
        QCOMPARE(old.answer().status, 200);
        QVERIFY(old.closed_within(1000));

        const QByteArray body = json_body(u"Bekleyen Çar"_s);
        Raw expect(m_port);
        QVERIFY(expect.send("POST /api/merchant-chars HTTP/1.1\r\nHost: " + host() +
                            "\r\nContent-Type: application/json\r\n"
                            "Expect: 100-continue\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n"));
        // The body is sent after this interim answer. A front that waited for the body first would
        // leave both sides waiting.
        QCOMPARE(expect.answer().status, 100);
        QVERIFY(expect.send(body));
        const RawAnswer stored = expect.answer();
        QCOMPARE(stored.status, 200);
        QVERIFY(stored.body.contains("Bekleyen Çar"));
    }

    void encoded_paths_that_would_change_the_route_are_refused_and_queries_decoded_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("path"); // empty: refused with 400
        QTest::newRow("encoded Turkish") << QByteArray("/api/%C3%A7ar") << u"/api/çar"_s;
        QTest::newRow("plain") << QByteArray("/api/inventory/12/sell") << u"/api/inventory/12/sell"_s;
        // Decoded, this would read "1/sell" and land on the route of the plain row above, although
        // the sender's path had one part fewer.
        QTest::newRow("encoded slash") << QByteArray("/api/inventory/1%2Fsell") << QString();
        // "%31" is just "1". An escape that nothing requires would give one route two spellings,
        // so it is refused.
        QTest::newRow("encoded digit") << QByteArray("/api/inventory/%31") << QString();
        QTest::newRow("broken escape") << QByteArray("/api/%zz") << QString();
        QTest::newRow("cut escape") << QByteArray("/api/%4") << QString();
        QTest::newRow("encoded control") << QByteArray("/api/%0A") << QString();
        // C3 opens a two-byte letter and the second byte is missing; in the first row it is
        // followed by A7 and gives "ç".
        QTest::newRow("invalid UTF-8") << QByteArray("/api/%C3") << QString();
    }
    void encoded_paths_that_would_change_the_route_are_refused_and_queries_decoded() {
        QFETCH(QByteArray, target);
        QFETCH(QString, path);
        auto rec = std::make_shared<Recorder>();
        auto front = make_front(rec, {});
        // The query is the same and valid in each row, so a refusal comes from the path.
        const RawAnswer a = exchange(
            "GET " + target + "?x=1&x=2&ad=%C5%9F&bos HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", front->port());
        if (path.isEmpty()) {
            QCOMPARE(a.status, 400);
            QVERIFY(error_of(a).contains(u"yolu geçersiz"_s));
            QCOMPARE(rec->calls, 0);
            return;
        }
        QCOMPARE(a.status, 200);
        std::lock_guard<std::mutex> lk(rec->m);
        QCOMPARE(rec->last.path, path);
        // A repeated name keeps all its values in their order, and a name without "=" is still
        // present.
        QCOMPARE(rec->last.query.value(u"x"_s).toList(), (QVariantList{u"1"_s, u"2"_s}));
        QCOMPARE(rec->last.query.value(u"ad"_s).toString(), u"ş"_s);
        QVERIFY(rec->last.query.contains(u"bos"_s));
    }

    // Another PC is decided on its head: without the PIN it is refused before it sends a byte
    // of its body (a huge write, a gzip bomb), and with it the gate is asked once, not again once
    // the body came. This PC is not asked at all.
    void a_peer_is_decided_on_its_head() {
        QTemporaryDir dir;
        QString err;
        // A service of its own, so that the node's count and the list of characters both start
        // from nothing.
        auto svc = dataservice::Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        auto node = std::make_shared<PinNode>();
        svc->set_local_node(node);
        dataservice::HttpFront front(svc);
        // The front asks the service with the head alone. The plain pointer stays valid because
        // svc is declared before front and so outlives it.
        front.set_admission([raw = svc.get()](const wire::Request& head) { return raw->admit(head); });
        QVERIFY2(front.start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(front.port()) + "\r\n";
        const auto chars = [&] { return svc->state().value(u"merchant_chars"_s).toList().size(); };

        // Three ways to ask without the right PIN: a huge write, a compressed import with a wrong
        // one, and a client that waits for leave to send. The last must get 403 in place of the
        // interim 100, or it would start sending.
        for (const QByteArray& head :
             {"POST /api/merchant-chars HTTP/1.1\r\n" + host +
                  "X-Tolvane-PC-ID: yabanci\r\nContent-Type: application/json\r\nContent-Length: "
                  "60000000\r\n\r\n",
              "POST /api/import HTTP/1.1\r\n" + host +
                  "X-Tolvane-PC-ID: yabanci\r\nX-Tolvane-Pin: 0000\r\nContent-Type: application/json\r\n"
                  "Content-Encoding: gzip\r\nContent-Length: 1600000\r\n\r\n",
              "POST /api/merchant-chars HTTP/1.1\r\n" + host +
                  "X-Tolvane-PC-ID: yabanci\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                  "Content-Length: 500\r\n\r\n"}) {
            Raw c(front.port());
            QVERIFY(c.send(head)); // and not a byte of the body
            const RawAnswer a = c.answer(2000);
            QCOMPARE(a.status, 403);
            QCOMPARE(error_of(a), u"Ağ PIN şifresi hatalı!"_s);
        }
        // One question for each refused head.
        QCOMPARE(node->asked.load(), 3);
        QCOMPARE(chars(), 0);

        QCOMPARE(
            exchange(create_char(host + "X-Tolvane-PC-ID: salon\r\nX-Tolvane-Pin: 1234\r\n"), front.port())
                .status,
            200);
        // One more for a request with head and body. A second check once the body had come would
        // make it 5.
        QCOMPARE(node->asked.load(), 4);
        QCOMPARE(exchange(create_char(host), front.port()).status, 200);
        // No PC id and a loopback address: this PC's own request is stored without a question to
        // the node.
        QCOMPARE(node->asked.load(), 4);
        QCOMPARE(chars(), 2);
    }

    // A compressed body that would inflate far more than an export compresses is refused before it
    // is inflated, from this PC and from a PC let in alike; one whose trailer lies is no gzip.
    void a_gzip_bomb_is_refused_before_it_is_inflated_data() {
        // Two rows are honest about their size and fail on it with 413; the third claims to be
        // small and fails with 400, since its content contradicts the claim.
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("lying_trailer");
        QTest::addColumn<int>("status");
        QTest::newRow("from this PC") << QByteArray() << false << 413;
        QTest::newRow("from a PC with the PIN")
            << QByteArray("X-Tolvane-PC-ID: salon\r\nX-Tolvane-Pin: 1234\r\n") << false << 413;
        QTest::newRow("a trailer that says it is small") << QByteArray() << true << 400;
    }
    void a_gzip_bomb_is_refused_before_it_is_inflated() {
        QFETCH(QByteArray, lines);
        QFETCH(bool, lying_trailer);
        QFETCH(int, status);
        auto rec = std::make_shared<Recorder>();
        auto front = make_front(rec, {});
        front->set_admission([](const wire::Request& head) -> std::optional<wire::Reply> {
            if (head.caller.pin != u"1234"_s) return wire::Reply::error(403, u"Ağ PIN şifresi hatalı!"_s);
            return std::nullopt;
        });
        // A copy, so changing its trailer below leaves the kept bomb as it is for the other rows.
        QByteArray gz = gzip_bomb(16 * 1024 * 1024);
        // 16 MiB in less than 50 KiB is a ratio above 300, so the body is far below any limit on
        // the wire.
        QVERIFY(gz.size() < 50 * 1024);
        // A gzip member ends with the length of its content as four bytes, lowest first: 00 00 01
        // 00 is 65536. The ratio then looks modest, and the lie comes out when the content is
        // inflated.
        if (lying_trailer) gz.replace(gz.size() - 4, 4, QByteArray("\x00\x00\x01\x00", 4)); // 64 KiB
        const RawAnswer a = exchange("POST /api/import HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines +
                                         "Content-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                         "Content-Length: " +
                                         QByteArray::number(gz.size()) + "\r\n\r\n" + gz,
                                     front->port());
        QCOMPARE(a.status, status);
        if (status == 413) QVERIFY2(error_of(a).contains(u"katından fazla"_s), qPrintable(error_of(a)));
        std::lock_guard<std::mutex> lk(rec->m);
        // No row reaches the handler, not even the one that carries the right PIN.
        QCOMPARE(rec->calls, 0);
    }

    // Writes sent at once on one connection: each answered one is stored, in order, and none
    // stored goes unanswered; the connection ends with a close after the last answer.
    void pipelined_writes_answered_in_order_or_not_stored() {
        const qsizetype before = m_svc->state().value(u"capital_logs"_s).toList().size();
        QByteArray all;
        // The amounts run from 1 to 1000. All the requests are joined and sent before a single
        // answer is read.
        for (int i = 1; i <= 1000; ++i) {
            const QByteArray body =
                "{\"log_type\": \"giris\", \"amount_coins\": " + QByteArray::number(i) + "}";
            all += "POST /api/capital-logs HTTP/1.1\r\nHost: " + host() +
                   "\r\nContent-Type: application/json\r\nX-Tolvane-State-Since: x\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        }
        Raw c(m_port);
        QVERIFY(c.send(all));
        int answered = 0;
        qint64 last_version = 0;
        RawAnswer last;
        // Ends at the first answer that is not a 200. last is set after each full round, so it
        // holds the final good answer and not the one that ended the loop.
        for (RawAnswer a; (a = c.answer(5000)).status == 200; last = a) {
            ++answered;
            const qint64 version = core::parse_json(a.body).toMap().value(u"state_version"_s).toLongLong();
            // Each answer must show a later version than the one before, which proves that the
            // writes were carried out in the order sent.
            QVERIFY2(version > last_version, qPrintable(QString::number(version)));
            last_version = version;
        }
        QCOMPARE(c.end_within(3000), 0); // closed, not reset
        // How many are answered before the close is left open; the checks below hold for any
        // number.
        QVERIFY(answered >= 1);
        // The last answer announces the end, so a client knows that what it sent after that was
        // not taken.
        QCOMPARE(last.header("Connection").toLower(), QByteArray("close"));
        // The stored entries are exactly the answered ones: a write stored without an answer would
        // make this larger, an answered but lost one smaller.
        QCOMPARE(m_svc->state().value(u"capital_logs"_s).toList().size(), before + answered);
    }

    // A device of the home network that holds hundreds of connections announcing bodies it never
    // sends leaves this PC and the PC with the PIN served: it is refused on its heads, and what it
    // holds gives way. Run in a network namespace of its own, where 10.77.x.y are LAN addresses.
    void connection_floods_leave_this_pc_and_the_pin_pc_served() {
        // Settings that follow XDG_CONFIG_HOME go to a temporary folder and stay out of the user's
        // own.
        QTemporaryDir keys;
        qputenv("XDG_CONFIG_HOME", keys.path().toUtf8());
        // Filled inside the lambda and judged after it, since QVERIFY in there would leave just
        // the lambda and the slot would go on.
        QStringList failures;
        const bool made = testnet::in_lan_namespace([&] {
            QTemporaryDir dir;
            QFile settings(dir.filePath(u"ag_ayarlari.json"_s));
            // Written before the service opens the folder. Its PIN is the one that pin_request
            // sends.
            settings.open(QIODevice::WriteOnly);
            settings.write("{\"pc_name\": \"Merkez\", \"network_mode\": \"host\", \"lan_pin\": \"1234\"}");
            settings.close();
            QString err;
            auto svc = dataservice::Service::open(dir.path(), &err);
            if (!svc) {
                failures << err;
                return;
            }
            dataservice::HttpFront front(svc);
            dataservice::LanShare::Options options;
            // Free ports for both, and discovery is aimed at loopback, so nothing outside the test
            // is addressed.
            options.port = 0;
            options.udp_port = 0;
            options.discovery_targets = {u"127.0.0.1"_s};
            // Takes the front without a start by the test; the port is read after this call.
            auto lan = dataservice::LanShare::start(svc, front, options, &err);
            if (!lan) {
                failures << err;
                return;
            }
            const QByteArray port = QByteArray::number(front.port());
            // The socket's address makes a peer, not the header (the address cache of this process
            // may hold the addresses from outside the namespace).
            const QByteArray lan_host = "Host: 127.0.0.1:" + port + "\r\n";
            const QByteArray pin_request = "GET /api/state/version HTTP/1.1\r\n" + lan_host +
                                           "X-Tolvane-PC-ID: salon\r\nX-Tolvane-Pin: 1234\r\n\r\n";
            {
                // Shows that the PC with the PIN is served while it is quiet, so a failure later
                // on is due to the flood.
                Raw proof(front.port(), "10.77.0.2", testnet::LAN_HOST); // before the attack
                if (!proof.send(pin_request) || proof.answer().status != 200) failures << u"the PIN PC"_s;
            }
            // Shared with the flood thread and atomic, because one thread sets it while the other
            // reads it.
            std::atomic<bool> stop{false};
            QList<QByteArray> addresses;
            for (int i = 1; i <= 16; ++i)
                addresses << "10.77.1." + QByteArray::number(i);
            std::thread attack([&] {
                // Sixteen addresses with 33 connections each come to 528. No address gives a PIN,
                // and the announced bodies of 2,000,000 bytes never follow.
                testnet::hold_heads(addresses, 33, testnet::LAN_HOST, front.port(),
                                    "POST /api/merchant-chars HTTP/1.1\r\n" + lan_host +
                                        "Content-Type: application/json\r\nContent-Length: 2000000\r\n\r\n",
                                    &stop);
            });
            // Time for the flood to build up, so the rounds below meet it at work.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            int here = 0, pin_pc = 0, pin_status = 0;
            for (int i = 0; i < 10; ++i) {
                // New connections in each round: a kept one would show nothing about whether a
                // newcomer still gets in.
                Raw local(front.port());
                here +=
                    local.send("GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n") &&
                    local.answer().status == 200;
                Raw peer(front.port(), "10.77.0.2", testnet::LAN_HOST);
                // The inner assignment keeps the status for the failure text, and the comparison
                // adds one for a 200.
                if (peer.send(pin_request)) pin_pc += (pin_status = peer.answer().status) == 200;
            }
            stop = true;
            // Joined before the addresses and the flag go out of scope, since the thread works on
            // them by reference.
            attack.join();
            if (here != 10 || pin_pc != 10)
                failures << u"served: this PC %1/10, the PIN PC %2/10 (%3)"_s.arg(here).arg(pin_pc).arg(
                    pin_status);
            if (!svc->state().value(u"merchant_chars"_s).toList().isEmpty()) failures << u"a write got in"_s;
            // The LAN share was started on this front and is ended before the front stops.
            lan.reset();
            front.stop();
        });
        // Making a namespace needs rights that not each machine gives; the test is then skipped,
        // not failed.
        if (!made) QSKIP("no network namespace can be made here");
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"; "_s)));
    }

    void stop_closes_slow_connections_at_once() {
        auto front = make_front(m_svc, {});
        // Three connections in the three states a stop can meet: in the middle of a head, in the
        // middle of a body, and idle after a finished request.
        Raw head(front->port());
        QVERIFY(head.send("GET /api/sta"));
        Raw body(front->port());
        QVERIFY(body.send(
            "POST /api/merchant-chars HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 1000\r\n\r\n{"));
        Raw idle(front->port());
        QVERIFY(idle.send("GET /api/state/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(idle.answer().status, 200);
        QElapsedTimer t;
        t.start();
        front->stop();
        // Far below the time-outs of the head and the body, so the stop has to end these
        // connections itself and cannot just wait for them to expire.
        QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!front->running());
        QVERIFY(head.closed_within(1000));
        QVERIFY(body.closed_within(1000));
        QVERIFY(idle.closed_within(1000));
    }

    void sigterm_stops_the_service_cleanly_despite_a_slow_client() {
        QTemporaryDir dir;
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program again; main sees the two arguments and runs the service in
        // place of the tests. A separate process is needed because the signal would otherwise end
        // the test run.
        p.start(QCoreApplication::applicationFilePath(), {u"--headless"_s, dir.path()});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        // The output may come in pieces, so it is gathered until a whole line is there.
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains('\n'), 20000);
        const qsizetype at = out.indexOf("http://127.0.0.1:");
        QVERIFY2(at >= 0, out.constData());
        const int port = out.mid(at + 17).split(' ').first().trimmed().toInt();
        Raw slow(port);
        QVERIFY(slow.send("POST /api/merchant-chars HTTP/1.1\r\nHo"));
        Raw body(port);
        QVERIFY(body.send(
            "POST /api/merchant-chars HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 1000\r\n\r\n{"));
        QElapsedTimer t;
        t.start();
        // On Unix this sends SIGTERM, while one client is stuck in its head and another in its
        // body.
        p.terminate();
        QVERIFY(p.waitForFinished(5000));
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        // A process that the signal simply killed would not count as a normal exit; this one has
        // to catch it and end by itself with 0.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(slow.closed_within(1000));
    }
};

int main(int argc, char** argv) {
    // Checked before anything of Qt Test is set up. It must match exactly three arguments, so the
    // usual options of a test run are not mistaken for it. Port 0 makes the child pick a free
    // port, which it then prints.
    if (argc == 3 && qstrcmp(argv[1], "--headless") == 0)
        return dataservice::run_headless(QString::fromLocal8Bit(argv[2]), 0);
    QCoreApplication app(argc, argv);
    TestHttpHostile test;
    // Needed because this main is written by hand; the QTEST_MAIN macros would otherwise set the
    // source path that Qt Test uses to find its data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_http_hostile.moc"
