/*
 * Starts real LiveFarcast servers on loopback ports and checks them over raw sockets: port choice,
 * token and link, the exact bytes of the answers, and behaviour under stalled, flooding or slow
 * clients. Many tests build a Running, which starts a server around a counting provider; its get()
 * swaps the word TOKEN in a target for the live token, sends the request and hands back the raw
 * reply for parse_answer to split. The tables hold the literal TOKEN because a real one exists
 * after start and not before. Gate holds a provider inside a request while the test looks at the
 * server from outside. Providers run on server threads, so what they share with a test is atomic
 * or guarded by a mutex.
 */
#include "farcast/farcast.h"

#include "core/json.h"
#include "httpserver/tests/raw_client.h"
#include "testkit.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using farcast::LiveFarcast;
using testkit::Answer;
using testkit::get_request;
using testkit::parse_answer;
using testkit::raw_exchange;

namespace {

// The order of these lines counts: the route test looks for them in the answer in this sequence.
// It splits the text at the line feeds and trims each piece, which drops the carriage returns left
// behind.
const QByteArray security_headers = "X-Content-Type-Options: nosniff\r\n"
                                    "X-Frame-Options: DENY\r\n"
                                    "Referrer-Policy: no-referrer\r\n"
                                    "Cache-Control: no-cache, no-store, must-revalidate\r\n"
                                    "Pragma: no-cache\r\n";

// The text has 80 characters, seven of them Turkish letters that take two bytes in UTF-8, so its
// length on the wire is 87. The route test checks that number, so an edit here or a change of
// source encoding shows up there.
const QByteArray refusal = "Yetkisiz erişim. Lütfen paylaşım linkini tam olarak (anahtarıyla birlikte) açın.";

// Builds the value with an ordered map, so the keys reach the JSON in insertion order; a
// QVariantMap would sort them and put drops first. The maps are wrapped with fromValue because
// QVariant has no constructor for this type, and a null pointer value stands for JSON null.
QVariant sample_payload() {
    core::OrderedMap drop{{QStringLiteral("name"), QStringLiteral("Şövalye Kılıcı")},
                          {QStringLiteral("qty"), 2}};
    core::OrderedMap p;
    p.insert(QStringLiteral("session_id"), 7);
    p.insert(QStringLiteral("is_active"), true);
    p.insert(QStringLiteral("timer_str"), QStringLiteral("01:02:03"));
    p.insert(QStringLiteral("drops"), QVariantList{QVariant::fromValue(drop)});
    p.insert(QStringLiteral("last_drop"), QVariant::fromValue(nullptr));
    return QVariant::fromValue(p);
}

// These are the exact bytes expected for sample_payload: a blank after each colon and comma, and
// Turkish letters written as themselves, not as escapes. The tests compare whole bodies, so the
// two must change together.
const QByteArray sample_json =
    R"({"session_id": 7, "is_active": true, "timer_str": "01:02:03", "drops": [{"name": "Şövalye Kılıcı", "qty": 2}], "last_drop": null})";

// Works on its own copy, so a shared table row or constant stays as it was. A text without the
// word TOKEN comes back unchanged, and since the token is plain ASCII the Latin-1 conversion loses
// nothing.
QByteArray with_token(QByteArray text, const QString& token) {
    return text.replace("TOKEN", token.toLatin1());
}

// A running server with the sample provider on a port of its own.
struct Running {
    // Declared before the server on purpose: members are built in order and destroyed in reverse,
    // so the counter exists before the provider can run and is still there while the server is
    // being destroyed.
    std::atomic<int> calls{0};
    LiveFarcast live{[this] {
                         ++calls;
                         return sample_payload();
                     },
                     QStringLiteral("127.0.0.1"), testkit::free_port_range(50)};
    Running() { live.start(); }
    // Fills in the token in the target but sends the headers as given. A caller that wants the
    // token in a header must put it there itself, as the token test does.
    QByteArray get(const QByteArray& target, const QList<QByteArray>& headers = {}) {
        return raw_exchange(live.port(), get_request(with_token(target, live.access_token()), headers));
    }
};

// Releases a waiting provider from the test.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The gate does not set this flag itself. The provider sets it around its wait, so a test can
    // tell that a request has got as far as the provider.
    std::atomic<bool> inside{false};
    // The condition is tested before sleeping and after each wakeup, so a stray wakeup does not
    // let the provider through, and a thread that comes after release() passes at once. Nothing
    // closes the gate again, so one Gate serves one test.
    void wait() {
        std::unique_lock g(m);
        cv.wait(g, [this] { return open; });
    }
    // The flag changes under the mutex, so a waiter cannot check it, miss the change and then
    // sleep through the notification. All waiters are woken because one test parks a provider call
    // for every connection the server allows.
    void release() {
        {
            std::lock_guard g(m);
            open = true;
        }
        cv.notify_all();
    }
};

} // namespace

class LiveServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void construction_opens_nothing() {
        LiveFarcast a({});
        QCOMPARE(a.port(), 8780);
        QCOMPARE(a.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(!a.is_running());
        QVERIFY(a.access_token().isEmpty());
        QVERIFY(a.get_local_url().isEmpty());

        // The requested wildcard address is not kept: the host comes back as loopback. When both
        // port numbers are given, the fourth argument is the one that counts, so 9000 gives way to
        // 9100.
        LiveFarcast b({}, QStringLiteral("0.0.0.0"), 9000, 9100);
        QCOMPARE(b.port(), 9100);
        QCOMPARE(b.host(), QStringLiteral("127.0.0.1"));
    }

    void start_makes_token_and_url() {
        Running r;
        const QString token = r.live.access_token();
        // The token has a fixed length and uses letters, digits, underscore and hyphen, so it can
        // stand in the link's query without escaping and be compared there as it is.
        QCOMPARE(token.size(), 22);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{22}$")).match(token).hasMatch());
        QCOMPARE(r.live.get_local_url(),
                 QStringLiteral("http://127.0.0.1:%1/?k=%2").arg(r.live.port()).arg(token));

        // A second start changes nothing.
        const int port = r.live.port();
        // Starting a running server returns the port in use and keeps the token, so a link already
        // handed out goes on working.
        QCOMPARE(r.live.start(), port);
        QCOMPARE(r.live.access_token(), token);

        // Each pass stops and starts once. One token from the first start and five from the
        // restarts make six different values, so a link from an earlier run does not open a later
        // one.
        QSet<QString> tokens{token};
        for (int i = 0; i < 5; ++i) {
            r.live.stop();
            QVERIFY(r.live.access_token().isEmpty());
            QVERIFY(r.live.get_local_url().isEmpty());
            r.live.stop(); // a second stop does nothing
            r.live.start();
            // Nothing was served, so the port of the previous run is free again.
            QCOMPARE(r.live.port(), port);
            tokens.insert(r.live.access_token());
        }
        QCOMPARE(tokens.size(), 6);
    }

    void stopped_server_is_gone() {
        Running r;
        const int port = r.live.port();
        // An answer before the stop shows that the server was reachable, so the refused connection
        // below is the effect of stop() and not of a failed start.
        QVERIFY(parse_answer(r.get("/health")).valid);
        r.live.stop();
        QCOMPARE(testkit::connect_loopback(port), -1);
    }

    void a_taken_port_moves_the_server_to_the_next() {
        const int base = testkit::free_port_range(51);
        QVERIFY(base > 0);
        // The server is built while the port is still free and the port is taken afterwards. The
        // search must therefore look at the ports when it is called, not when the object is made.
        LiveFarcast live({}, QStringLiteral("127.0.0.1"), base);
        const int taken = testkit::occupy_port(base);
        QVERIFY(taken >= 0);
        QCOMPARE(live.find_available_port(), base + 1);
        // start() returns the port it really listens on, and the link must carry that one rather
        // than the port asked for.
        QCOMPARE(live.start(), base + 1);
        QVERIFY(live.get_local_url().startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(base + 1)));
        live.stop();
        ::close(taken);
    }

    void all_ports_taken_fails_the_start_and_a_later_start_works() {
        const int base = testkit::free_port_range(50);
        QVERIFY(base > 0);
        QList<int> fds;
        // The search covers 50 ports, from base to base + 49, so all of them have to be held. One
        // left free would let the start succeed.
        for (int p = base; p < base + 50; ++p)
            fds << testkit::occupy_port(p);
        LiveFarcast live({}, QStringLiteral("127.0.0.1"), base);
        // With nothing free the search does not fail; it gives back the first port. The error
        // comes from start(), when that port cannot be opened.
        QCOMPARE(live.find_available_port(), base);
        QVERIFY_THROWS_EXCEPTION(farcast::Error, live.start());
        QVERIFY(!live.is_running());
        QCOMPARE(live.port(), base);
        // A failed start leaves a token behind but no link. Code that asks whether sharing is
        // under way should therefore look at is_running() or the link, not at the token.
        QCOMPARE(live.access_token().size(), 22);
        QVERIFY(live.get_local_url().isEmpty());
        for (int fd : fds)
            ::close(fd);
        QCOMPARE(live.start(), base); // the object stays usable
    }

    void port_outside_range_is_refused() {
        // Port numbers end at 65535. Cut down to 16 bits, 70000 would quietly become 4464, so the
        // number has to be refused before it reaches the socket.
        LiveFarcast live({}, QStringLiteral("127.0.0.1"), 70000);
        QVERIFY_THROWS_EXCEPTION(farcast::Error, live.find_available_port());
        QVERIFY_THROWS_EXCEPTION(farcast::Error, live.start());
        QVERIFY(!live.is_running());
    }

    // Status line, headers and body of each route. The server adds Date, Content-Length and
    // Connection: close; the route's Content-Type and the security headers come in this order.
    void every_route_answers_its_exact_status_headers_and_body_data() {
        // An empty content type means that the answer must carry no Content-Type header at all, as
        // in the row for the unknown path. The word TOKEN in a target is replaced when the row
        // runs.
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("status_line");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("health needs no token")
            << QByteArray("/health") << QByteArray("HTTP/1.0 200 OK") << QByteArray("application/json")
            << QByteArray(R"({"status": "ok"})");
        // The feed's target also has a time parameter, which changes nothing in the answer.
        QTest::newRow("feed") << QByteArray("/api/live?k=TOKEN&t=1712345678901")
                              << QByteArray("HTTP/1.0 200 OK")
                              << QByteArray("application/json; charset=utf-8") << sample_json;
        QTest::newRow("feed without token") << QByteArray("/api/live") << QByteArray("HTTP/1.0 403 Forbidden")
                                            << QByteArray("text/plain; charset=utf-8") << refusal;
        QTest::newRow("unknown path") << QByteArray("/favicon.ico") << QByteArray("HTTP/1.0 404 Not Found")
                                      << QByteArray() << QByteArray("Not Found");
        // The page is expected to be the template byte for byte, so nothing, the token included,
        // may be filled in when it is served.
        const QByteArray page(farcast::HTML_TEMPLATE);
        QTest::newRow("page") << QByteArray("/?k=TOKEN") << QByteArray("HTTP/1.0 200 OK")
                              << QByteArray("text/html; charset=utf-8") << page;
        QTest::newRow("index.html") << QByteArray("/index.html?k=TOKEN") << QByteArray("HTTP/1.0 200 OK")
                                    << QByteArray("text/html; charset=utf-8") << page;
    }

    void every_route_answers_its_exact_status_headers_and_body() {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, status_line);
        QFETCH(QByteArray, content_type);
        QFETCH(QByteArray, body);
        Running r;
        const Answer a = parse_answer(r.get(target));
        QVERIFY(a.valid);
        QCOMPARE(a.status_line, status_line);
        QCOMPARE(a.body, body);
        // The date differs on each run, so its shape is checked here, for example "Thu, 01 Jan
        // 2026 10:00:00 GMT", and its value is then copied into the expected headers.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                                                  "\\d{2}:\\d{2}:\\d{2} GMT$"))
                    .match(QString::fromLatin1(a.header("Date")))
                    .hasMatch());
        QList<QByteArray> expected{"Connection: close", "Content-Length: " + QByteArray::number(body.size()),
                                   "Date: " + a.header("Date"), "Server: TolvaneLive/1.0"};
        // The headers are compared twice. First the route's own lines are picked out of the answer
        // and must appear in their fixed order. Then both full lists are sorted and compared,
        // which finds a missing, extra or repeated header without tying down where the server puts
        // its own four.
        QList<QByteArray> in_order;
        if (!content_type.isEmpty()) in_order << "Content-Type: " + content_type;
        in_order << security_headers.trimmed().split('\n');
        for (QByteArray& line : in_order)
            line = line.trimmed();
        expected << in_order;
        QList<QByteArray> shown;
        for (const auto& [name, value] : a.headers)
            shown << name + ": " + value;
        QList<QByteArray> ordered_shown;
        for (const QByteArray& line : shown)
            if (in_order.contains(line)) ordered_shown << line;
        QCOMPARE(ordered_shown, in_order);
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, expected);
        QCOMPARE(refusal.size(), 87);
    }

    void only_the_exact_token_opens_the_feed_and_the_page_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<int>("status");
        using H = QList<QByteArray>;
        // The header is a fallback. A k that still has text after decoding and trimming decides
        // alone, so a wrong k gives 403 even beside a right header; a missing or blank k lets the
        // header decide.
        const QByteArray right = "X-Live-Token: TOKEN";
        QTest::newRow("query") << QByteArray("/api/live?k=TOKEN") << H{} << 200;
        QTest::newRow("query with poll time") << QByteArray("/api/live?t=5&k=TOKEN&x=y") << H{} << 200;
        QTest::newRow("header") << QByteArray("/api/live") << H{right} << 200;
        QTest::newRow("header name in any case")
            << QByteArray("/api/live") << H{"x-LIVE-token: TOKEN"} << 200;
        QTest::newRow("header with blanks")
            << QByteArray("/api/live") << H{"X-Live-Token: \t TOKEN  "} << 200;
        // Of two headers with the same name the first one counts, so the wrong second value does
        // no harm here.
        QTest::newRow("first of two headers")
            << QByteArray("/api/live") << H{right, "X-Live-Token: nope"} << 200;
        QTest::newRow("both right") << QByteArray("/?k=TOKEN") << H{right} << 200;
        QTest::newRow("wrong k beats right header") << QByteArray("/api/live?k=nope") << H{right} << 403;
        QTest::newRow("empty k falls back to header") << QByteArray("/api/live?k=") << H{right} << 200;
        // The plus signs and %20 all decode to blanks, trimming leaves nothing, and the header is
        // used instead.
        QTest::newRow("k of blanks falls back to header")
            << QByteArray("/api/live?k=++%20") << H{right} << 200;
        QTest::newRow("k without = falls back to header") << QByteArray("/api/live?k") << H{right} << 200;
        QTest::newRow("plus signs around") << QByteArray("/api/live?k=++TOKEN+") << H{} << 200;
        QTest::newRow("escaped spaces around") << QByteArray("/api/live?k=%20TOKEN%09") << H{} << 200;
        // Empty values of k are passed over and the first one with text is taken. In this row that
        // is the token; in the next it is "nope", and the right value behind it is not tried.
        QTest::newRow("k twice, first empty") << QByteArray("/api/live?k=&k=TOKEN") << H{} << 200;
        QTest::newRow("k twice, first wrong") << QByteArray("/api/live?k=nope&k=TOKEN") << H{} << 403;
        // %6B is the letter k, so parameter names must be decoded before they are compared. The
        // path is treated differently: an escaped slash in it is not decoded, and the row with %2F
        // gets 404.
        QTest::newRow("escaped name") << QByteArray("/api/live?%6B=TOKEN") << H{} << 200;
        QTest::newRow("path parameters") << QByteArray("/api/live;v=2?k=TOKEN") << H{} << 200;
        QTest::newRow("absolute target") << QByteArray("http://127.0.0.1/api/live?k=TOKEN") << H{} << 200;
        QTest::newRow("no token") << QByteArray("/api/live") << H{} << 403;
        QTest::newRow("empty header") << QByteArray("/") << H{"X-Live-Token:"} << 403;
        QTest::newRow("page without token") << QByteArray("/index.html?t=1") << H{} << 403;
        // This value has the token's length and alphabet, so it fails on its content and not on
        // its form.
        QTest::newRow("wrong token") << QByteArray("/api/live?k=AAAAAAAAAAAAAAAAAAAAAA") << H{} << 403;
        QTest::newRow("token cut short") << QByteArray("/api/live?k=TOKEN").chopped(1) << H{} << 403;
        QTest::newRow("token and more") << QByteArray("/api/live?k=TOKENx") << H{} << 403;
        QTest::newRow("escaped non-ASCII") << QByteArray("/api/live?k=TOKEN%C3%B6") << H{} << 403;
        QTest::newRow("raw non-ASCII") << QByteArray("/api/live?k=TOKEN\xc3\xb6") << H{} << 403;
        QTest::newRow("non-ASCII header")
            << QByteArray("/api/live") << H{"X-Live-Token: TOKEN\xc3\xb6"} << 403;
        // Paths are matched exactly, with case and trailing slash. An unknown path answers 404
        // with or without a token, while 403 is kept for known paths without the right one.
        QTest::newRow("trailing slash") << QByteArray("/api/live/?k=TOKEN") << H{} << 404;
        QTest::newRow("capitals") << QByteArray("/API/LIVE?k=TOKEN") << H{} << 404;
        QTest::newRow("index.htm") << QByteArray("/index.htm?k=TOKEN") << H{} << 404;
        QTest::newRow("escaped path") << QByteArray("/api%2Flive?k=TOKEN") << H{} << 404;
        QTest::newRow("other path without token") << QByteArray("/admin") << H{} << 404;
    }

    void only_the_exact_token_opens_the_feed_and_the_page() {
        QFETCH(QByteArray, target);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(int, status);
        Running r;
        QList<QByteArray> lines;
        // The header lines need the token put in here, since get() replaces it in the target
        // alone.
        for (const QByteArray& h : headers)
            lines << with_token(h, r.live.access_token());
        const Answer a = parse_answer(r.get(target, lines));
        QVERIFY(a.valid);
        QCOMPARE(a.status(), status);
        if (status == 403) QCOMPARE(a.body, refusal);
    }

    void writing_methods_refused_data() {
        QTest::addColumn<QByteArray>("method");
        for (const char* m : {"POST", "PUT", "DELETE", "PATCH"})
            QTest::newRow(m) << QByteArray(m);
    }

    void writing_methods_refused() {
        QFETCH(QByteArray, method);
        Running r;
        // The body is announced but never sent: the answer must not wait for it.
        const QByteArray req = method + " /api/live?k=" + r.live.access_token().toLatin1() +
                               " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
        QElapsedTimer t;
        t.start();
        // The exchange itself gives up after five seconds, so an answer within four shows that the
        // server replied by itself and did not wait for the 100000 bytes.
        const Answer a = parse_answer(raw_exchange(r.live.port(), req, 5000));
        QVERIFY(t.elapsed() < 4000);
        QCOMPARE(a.status_line, QByteArray("HTTP/1.0 405 Method Not Allowed"));
        QVERIFY(a.body.contains("Method Not Allowed - Read Only Server"));
        QCOMPARE(a.header("Content-Length").toInt(), a.body.size());
        // The refusal of a writing method comes without the security headers that the routes send,
        // unlike the 404 answer, which has them.
        for (const char* h :
             {"X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy", "Cache-Control", "Pragma"})
            QVERIFY2(a.header(h).isEmpty(), h);
        // The request carried the right token, and still the provider must not have been called.
        QCOMPARE(r.calls.load(), 0);
    }

    void malformed_requests_get_an_error_status_that_echoes_nothing_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("one word") << QByteArray("GARBAGE\r\n\r\n") << 400;
        QTest::newRow("no version") << QByteArray("GET /health\r\n\r\n") << 400;
        QTest::newRow("bad version") << QByteArray("GET /health HTTP/x.1\r\n\r\n") << 400;
        QTest::newRow("version 2") << QByteArray("GET /health HTTP/2.0\r\n\r\n") << 505;
        QTest::newRow("HEAD") << QByteArray("HEAD /health HTTP/1.1\r\n\r\n") << 501;
        QTest::newRow("lower-case get") << QByteArray("get /health HTTP/1.1\r\n\r\n") << 501;
        QTest::newRow("long request line") << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n" << 414;
        QTest::newRow("long header line")
            << "GET /health HTTP/1.1\r\nX-A: " + QByteArray(9000, 'a') + "\r\n\r\n"
            << 431;
        // These 101 headers are a few bytes each, so it is their number that gets the request
        // refused, not its size.
        QByteArray many = "GET /health HTTP/1.1\r\n";
        for (int i = 0; i < 101; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("too many headers") << many + "\r\n" << 431;
        // Here 90 headers of about 808 bytes each make some 72,700 bytes. Their number is below
        // the 101 refused above and each line is far shorter than 9000, so the total size is what
        // trips.
        QByteArray big = "GET /health HTTP/1.1\r\n";
        for (int i = 0; i < 90; ++i)
            big += "X-" + QByteArray::number(i) + ": " + QByteArray(800, 'b') + "\r\n";
        QTest::newRow("header block too large") << big + "\r\n" << 431;
    }

    void malformed_requests_get_an_error_status_that_echoes_nothing() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        Running r;
        const Answer a = parse_answer(raw_exchange(r.live.port(), request));
        QCOMPARE(a.status(), status);
        QCOMPARE(a.header("Connection"), QByteArray("close"));
        // The error page never echoes what the client sent.
        QVERIFY(!a.body.contains("aaaa"));
        QVERIFY(!a.body.contains("GARBAGE"));
        QCOMPARE(r.calls.load(), 0);
    }

    void every_provider_outcome_is_served_as_json_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("provider fails") << 0 << QByteArray(R"({"error": "Veritabanı kilitli"})");
        QTest::newRow("no provider") << 1 << QByteArray(R"({"status": "waiting"})");
        QTest::newRow("no value") << 2 << QByteArray("null");
        // The provider inserts b before a, and the plain map sorts them, so a comes first in the
        // body. Whole numbers and fractions keep their own form, 1 and 2.5.
        QTest::newRow("plain map, sorted") << 3 << QByteArray(R"({"a": [1, 2.5, "ğ"], "b": {}})");
        QTest::newRow("failure form of the window")
            << 4 << QByteArray(R"({"error": "bağlantı yok", "timer_str": "00:00:00"})");
    }

    void every_provider_outcome_is_served_as_json() {
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        // Left empty for kind 1, which is how a server without a provider is made. Its feed
        // answers with the waiting status.
        farcast::DataProvider provider;
        switch (kind) {
        case 0:
            provider = []() -> QVariant { throw std::runtime_error("Veritabanı kilitli"); };
            break;
        case 1:
            break;
        case 2:
            provider = [] { return QVariant(); };
            break;
        case 3:
            provider = [] {
                return QVariant(
                    QVariantMap{{QStringLiteral("b"), QVariantMap{}},
                                {QStringLiteral("a"), QVariantList{1, 2.5, QStringLiteral("ğ")}}});
            };
            break;
        case 4:
            provider = [] {
                return QVariant::fromValue(
                    core::OrderedMap{{QStringLiteral("error"), QStringLiteral("bağlantı yok")},
                                     {QStringLiteral("timer_str"), QStringLiteral("00:00:00")}});
            };
            break;
        }
        LiveFarcast live(provider, QStringLiteral("127.0.0.1"), testkit::free_port_range(50));
        live.start();
        const Answer a = parse_answer(
            raw_exchange(live.port(), get_request("/api/live?k=" + live.access_token().toLatin1())));
        // A provider that throws still gives status 200. The exception's text arrives as the error
        // member of the JSON, so a reader of the feed must look into the body to learn of a
        // failure.
        QCOMPARE(a.status(), 200);
        QCOMPARE(a.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(a.body, body);
    }

    // The provider runs on request threads, several at once.
    void concurrent_feed_requests_each_get_the_whole_payload() {
        Running r;
        const QByteArray req = get_request("/api/live?k=" + r.live.access_token().toLatin1());
        // The futures are declared after the server and the request they refer to. They are
        // destroyed first, and the future of an async task waits for its thread, so no thread
        // outlives what it uses.
        std::vector<std::future<QByteArray>> answers;
        // The async policy gives each request a thread of its own. Without it the library may put
        // the work off until get(), and the requests would then run one after another.
        for (int i = 0; i < 40; ++i)
            answers.push_back(std::async(
                std::launch::async, [&] { return parse_answer(raw_exchange(r.live.port(), req)).body; }));
        for (auto& f : answers)
            QCOMPARE(f.get(), sample_json);
        // Forty requests mean forty provider calls: answers are neither cached nor shared between
        // clients.
        QCOMPARE(r.calls.load(), 40);
    }

    // Stop waits for a provider call under way, lets its answer out, and never calls it again.
    void stop_during_slow_request() {
        Gate gate;
        std::atomic<int> calls{0};
        LiveFarcast live(
            [&] {
                ++calls;
                gate.inside = true;
                gate.wait();
                gate.inside = false;
                return sample_payload();
            },
            QStringLiteral("127.0.0.1"), testkit::free_port_range(50));
        live.start();
        const int port = live.port();
        // The request text is built before the thread starts and is moved in with the port,
        // because stop() clears the token while this thread may still be running.
        auto answer = std::async(std::launch::async,
                                 [port, req = get_request("/api/live?k=" + live.access_token().toLatin1())] {
                                     return raw_exchange(port, req);
                                 });
        // The stop must find the provider at work. Without this wait it could come before the
        // request and the test would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(gate.inside.load(), 10000);

        std::atomic<bool> returned{false};
        // Starts as true, so the check at the end fails unless the stopping thread has really
        // stored a false.
        std::atomic<bool> inside_at_return{true};
        // stop() blocks until the provider is done, so it needs its own thread; called here, it
        // would wait for a gate that this thread has yet to open.
        std::thread stopper([&] {
            live.stop();
            inside_at_return = gate.inside.load();
            returned = true;
        });
        // The listening socket closes before stop waits for the provider.
        QTRY_VERIFY_WITH_TIMEOUT(testkit::connect_loopback(port) < 0, 10000);
        // New connections are already refused, yet stop() has not returned, which shows that it is
        // waiting for the held provider call.
        QVERIFY(!returned.load());
        gate.release();
        stopper.join();
        QVERIFY(!inside_at_return.load());
        const Answer a = parse_answer(answer.get());
        QCOMPARE(a.status(), 200);
        QCOMPARE(a.body, sample_json);
        QCOMPARE(calls.load(), 1);
    }

    // A client that connects and sends nothing holds up neither stop nor its thread.
    void idle_client_does_not_hold_stop() {
        Running r;
        const int fd = testkit::connect_loopback(r.live.port());
        QVERIFY(fd >= 0);
        QElapsedTimer t;
        t.start();
        r.live.stop();
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        // The read ends with no bytes: the server closes an idle connection without sending an
        // error page.
        QCOMPARE(testkit::read_all(fd, 3000), QByteArray());
        ::close(fd);
    }

    void idle_client_is_closed_after_read_timeout() {
        Running r;
        // The request line is 22 bytes long, and the blank line that would end the head is not
        // sent.
        const int fd = testkit::connect_loopback(r.live.port());
        ::send(fd, "GET /health HTTP/1.1\r\n", 22, MSG_NOSIGNAL); // the head never ends
        QElapsedTimer t;
        t.start();
        // The reader waits five seconds longer than the server's limit, so it is the server that
        // ends the connection. The lower bound allows half a second because the clock here starts
        // after the connection was made.
        QCOMPARE(testkit::read_all(fd, LiveFarcast::read_timeout_ms + 5000), QByteArray());
        QVERIFY(t.elapsed() >= LiveFarcast::read_timeout_ms - 500);
        QVERIFY(t.elapsed() < LiveFarcast::read_timeout_ms + 4000);
        ::close(fd);
    }

    // Connections that sent one byte and stopped hold no poller out: each new connection closes the
    // oldest of them, and every poll is answered.
    void half_sent_connections_do_not_lock_out_pollers() {
        Running r;
        QList<int> stalled;
        // Two more than the limit are opened, so the server has to close old ones even before the
        // first poll comes.
        for (int i = 0; i < LiveFarcast::max_connections + 2; ++i) {
            const int fd = testkit::connect_loopback(r.live.port());
            QVERIFY(fd >= 0);
            QCOMPARE(::send(fd, "G", 1, MSG_NOSIGNAL), ssize_t(1));
            stalled << fd;
        }
        for (int poll = 0; poll < 10; ++poll) {
            const testkit::Answer a = parse_answer(r.get("/api/live?k=TOKEN&t=1"));
            QCOMPARE(a.status(), 200);
            QCOMPARE(a.body, sample_json);
        }
        // The oldest stalled connections were the ones closed.
        QCOMPARE(testkit::read_all(stalled.first(), 3000), QByteArray());
        for (int fd : stalled)
            ::close(fd);
    }

    // A GET that announces a body is refused on its head, before a byte of the body comes; a flood
    // of them, without a token, leaves every poller served.
    void announced_bodies_leave_pollers_served() {
        Running r;
        const QByteArray announced =
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n";
        {
            // One such request goes alone first, to show that the 400 arrives promptly while the
            // announced 60000 bytes are still owed.
            const int fd = testkit::connect_loopback(r.live.port());
            QCOMPARE(::send(fd, announced.constData(), size_t(announced.size()), MSG_NOSIGNAL),
                     ssize_t(announced.size()));
            QElapsedTimer t;
            t.start();
            const testkit::Answer a = parse_answer(testkit::read_all(fd, 5000));
            ::close(fd);
            QCOMPARE(a.status(), 400);
            QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        }
        std::atomic<bool> stop{false};
        // The flood runs beside the polls until the stop flag is set, with 72 connections more
        // than the server allows at once.
        std::thread flood([&] {
            testnet::hold_heads({"127.0.0.1"}, LiveFarcast::max_connections + 72, "127.0.0.1", r.live.port(),
                                announced, &stop);
        });
        int served = 0;
        for (int poll = 0; poll < 20; ++poll) {
            const testkit::Answer a = parse_answer(r.get("/api/live?k=TOKEN&t=1"));
            // Results are counted and compared after the join. A failing check inside the loop
            // would leave the function with the flood thread still joinable, and destroying such a
            // thread ends the whole program.
            served += a.status() == 200 && a.body == sample_json;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        flood.join();
        QCOMPARE(served, 20);
    }

    // Connections being answered are never closed to make room: with all of them inside the data
    // provider, a new one gets 503 until one ends.
    void connections_being_answered_are_kept() {
        Gate gate;
        std::atomic<int> inside{0};
        LiveFarcast live(
            [&] {
                ++inside;
                gate.wait();
                return sample_payload();
            },
            QStringLiteral("127.0.0.1"), testkit::free_port_range(50));
        live.start();
        QList<int> waiting;
        const QByteArray feed = get_request(with_token("/api/live?k=TOKEN", live.access_token()));
        for (int i = 0; i < LiveFarcast::max_connections; ++i) {
            const int fd = testkit::connect_loopback(live.port());
            QVERIFY(fd >= 0);
            QCOMPARE(::send(fd, feed.constData(), size_t(feed.size()), MSG_NOSIGNAL), ssize_t(feed.size()));
            waiting << fd;
        }
        // Each connection must have reached the provider before the next step. One whose head was
        // still being read could be closed to make room, and the extra request would then be
        // answered normally.
        QTRY_COMPARE_WITH_TIMEOUT(inside.load(), LiveFarcast::max_connections, 15000);
        QCOMPARE(parse_answer(raw_exchange(live.port(), get_request("/health"))).status(), 503);
        gate.release();
        for (int fd : waiting) {
            QCOMPARE(parse_answer(testkit::read_all(fd)).status(), 200);
            ::close(fd);
        }
        // A place becomes free some time after an answer has been sent, so the request is repeated
        // on new connections until one gets 200.
        QTRY_VERIFY_WITH_TIMEOUT(
            parse_answer(raw_exchange(live.port(), get_request("/health"))).status() == 200, 10000);
        live.stop();
    }
};

// This main function sets up a core application without a display. The generated file is included
// after it because the test class, with its Q_OBJECT, is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(LiveServerTest)
#include "test_live_server.moc"
