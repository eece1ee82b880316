// The shared HTTP server on real loopback sockets: slow, broken and greedy callers, caps and
// eviction, bodies streamed to disk, compressed answers, and a stop while clients hang on.
#include "httpserver/httpserver.h"
#include "httpserver/tests/raw_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using httpserver::Admission;
using httpserver::Answer;
using httpserver::Request;
using httpserver::Server;

namespace {

using testnet::Raw;
using testnet::RawAnswer;

// Sets status, type and body and leaves the rest at Answer's defaults; the routes in make add
// compression, pieces or further fields to what this returns.
Answer text(int status, const QByteArray& body) {
    Answer a;
    a.status = status;
    a.content_type = "text/plain; charset=utf-8";
    a.body = body;
    return a;
}

// The server's own refusals as a small JSON object, as a front words them.
std::optional<Answer> json_refusal(int status, const QString& message) {
    Answer a;
    a.status = status;
    a.content_type = "application/json; charset=utf-8";
    // Tests tell the server's own refusals from the library's page by the leading {"error":" of
    // the body, so a change of these bytes has to be made in their startsWith checks too.
    a.body = "{\"error\":\"" + message.toUtf8() + "\"}";
    return a;
}

// A copy that shares no data with the original: the server frees its request on its own thread.
QByteArray deep(const QByteArray& b) {
    // The constructor from a pointer and a size copies the bytes, while a plain QByteArray copy
    // would share one buffer by reference count. Passing the size also keeps zero bytes inside the
    // data.
    return QByteArray(b.constData(), b.size());
}

// What the handler saw of the last request, for the tests to look at.
struct Seen {
    // The handler writes the fields below from the server's threads and the tests read them from
    // their own, so both sides hold m. A test must not hold it while it waits for an answer, as
    // the handler needs it to finish.
    std::mutex m;
    // Raised after the gate and after the point where /fail throws, so requests still held and
    // those that failed are not in it.
    int calls = 0;
    QByteArray target;
    QByteArray name; // the X-Name field
    QByteArray peer;
    bool peer_loopback = false;
    QByteArray body;
    qint64 body_size = 0;
    QString body_file;
    // Read inside the handler, because the server removes the file once the request is answered. A
    // request without a body file leaves the bytes of an earlier one here.
    QByteArray file_bytes;
    bool file_existed = false;
};

// Holds every request whose path starts with /hold until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int running = 0;
    // The highest value running has reached since init. It shows how many handler calls the server
    // let run at once, even after they have left.
    int most = 0;
    void pass() {
        std::unique_lock<std::mutex> lk(m);
        // Counted before the wait, so now_running() includes the calls that are held. That is how
        // a test knows a request has reached its handler.
        ++running;
        most = std::max(most, running);
        cv.notify_all();
        // The wait gives m up while it blocks, so further calls can enter and be counted. Once
        // open is true a later call goes straight through, until init closes the gate again.
        cv.wait(lk, [&] { return open; });
        --running;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lk(m);
            // Changed under m, so a thread that has just found the gate closed cannot go to sleep
            // between its check and the notification and miss it. Releasing twice does no harm,
            // which lets a test release by hand and again from its guard.
            open = true;
        }
        cv.notify_all();
    }
    int now_running() {
        std::lock_guard<std::mutex> lk(m);
        return running;
    }
};

// Inflates through a 64 KiB buffer until the stream's end. A damaged or truncated stream gives an
// empty array, so a comparison with the expected body fails instead of passing on a part of it.
QByteArray gunzip(const QByteArray& gz) {
    z_stream zs{};
    // 15 is zlib's largest window, and the added 16 makes it take a gzip wrapper alone, so a bare
    // zlib stream under the gzip label would be caught.
    if (inflateInit2(&zs, 16 + 15) != Z_OK) return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    zs.avail_in = uInt(gz.size());
    QByteArray out;
    int rc = Z_OK;
    char buf[65536];
    // Z_OK means there is more to do. The end of the stream leaves the loop, and so does an error,
    // including the Z_BUF_ERROR that zlib reports when the input runs out early and no progress is
    // possible.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // avail_out is what zlib left unused: with 65000 of the 65536 bytes still free, 536 are
        // appended.
        out.append(buf, qsizetype(sizeof buf - zs.avail_out));
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// HTTP/1.1 without a Connection field, so the connection stays open after the answer. As a
// QByteArray it can be joined with itself or another head to send several requests in one go.
const QByteArray GET = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

} // namespace

// Each test builds its own server with make and talks to it through Raw clients; a slot ending in
// _data supplies the rows of the test with the same name. The handler runs on the server's threads
// and meets the test through m_seen and m_gate, which are members and so outlive the server, a
// local of the test.
class TestServer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    Seen m_seen;
    Gate m_gate;
    // Weak, so that it does not keep the buffer alive itself: it expires when the last copy of the
    // answer's owner is gone, which is what the pieces test waits for.
    std::weak_ptr<const QByteArray> m_pieces_owner; // guarded by m_seen.m

    // A server whose routes: /hold waits at the gate; /big answers 64 KiB of compressible text;
    // /fail throws; /old answers HTTP/1.0; /upload takes a larger body into a file; /refuse is
    // refused on its head; the rest echo what arrived (and their X-Seq). Writes are the methods
    // other than GET; a head with "X-Pin: 1" is vouched for.
    std::unique_ptr<Server> make(const Server::Limits& limits, httpserver::Refusals refusals = json_refusal,
                                 const QString& host = u"127.0.0.1"_s) {
        // Decides on the head alone, before the body is read. Both this and the handler capture
        // the fixture, so the server must be gone before it.
        auto admit = [this](const Request& head) {
            Admission a;
            a.writer = head.method != "GET";
            a.trusted = head.value("x-pin") == "1";
            // A refusal set here ends the request before the handler: the tests of /refuse expect
            // the call count to stay as it was.
            if (head.target == "/refuse") a.refusal = text(403, "nein");
            // Matched by prefix, so that /upload/fail gets a body file as well and then fails in
            // the handler. The 4 MiB are above the caps the tests set for other routes.
            if (head.target.startsWith("/upload")) {
                a.max_body = 4 * 1024 * 1024;
                a.body_dir = m_dir.path();
            }
            return a;
        };
        auto handle = [this](const Request& r) {
            // Waits before m_seen.m is taken. Held while waiting, that lock would stop every other
            // handler call and the tests' own calls() until the gate opened.
            if (r.target.startsWith("/hold")) m_gate.pass();
            // Thrown before the call is counted and matched by suffix, so both /fail and
            // /upload/fail take this path and leave m_seen untouched.
            if (r.target.endsWith("/fail")) throw std::runtime_error("boom");
            {
                // The block ends the lock before the answer is built: the pieces route locks the
                // same mutex again further down, and a std::mutex locked twice by one thread would
                // deadlock.
                std::lock_guard<std::mutex> lk(m_seen.m);
                ++m_seen.calls;
                m_seen.target = deep(r.target);
                m_seen.name = deep(r.value("x-name"));
                m_seen.peer = deep(r.peer);
                m_seen.peer_loopback = r.peer_loopback;
                m_seen.body = deep(r.body);
                m_seen.body_size = r.body_size;
                // Built from pointer and size for the same reason as deep(): the stored path
                // shares nothing with the request the server frees.
                m_seen.body_file = QString(r.body_file.constData(), r.body_file.size());
                m_seen.file_existed = !r.body_file.isEmpty() && QFileInfo::exists(r.body_file);
                if (m_seen.file_existed) {
                    QFile f(r.body_file);
                    f.open(QIODevice::ReadOnly);
                    m_seen.file_bytes = f.readAll();
                }
            }
            if (r.target.startsWith("/pieces/")) { // /pieces/N: N pieces of one buffer, from its end back
                // "/pieces/" is 8 characters long, so mid(8) leaves the number: 256 for
                // /pieces/256.
                const int n = r.target.mid(8).toInt();
                auto base = std::make_shared<QByteArray>();
                for (int i = 0; i < n; ++i)
                    base->append(QByteArray::number(i).rightJustified(5, '0'));
                Answer a = text(200, QByteArray());
                // The buffer is complete before pointers into it are taken, since an append could
                // move it. For N = 3 it holds 00000 00001 00002 and the pieces point at offsets
                // 10, 5 and 0, so the body reads 00002 00001 00000; sending the buffer as it lies
                // would show at once.
                for (int i = n - 1; i >= 0; --i)
                    a.pieces.emplace_back(base->constData() + i * 5, 5);
                // The pieces are bare pointers into the buffer. Once this function returns, the
                // owner is what keeps it alive until the answer is sent.
                a.owner = base;
                std::lock_guard<std::mutex> lk(m_seen.m);
                m_pieces_owner = base;
                return a;
            }
            if (r.target == "/big") {
                Answer a = text(200, QByteArray(64 * 1024, 'z'));
                a.compress = true;
                return a;
            }
            // Method, target and body size in one line, such as "POST /x 5", let a test check from
            // the answer alone which request it belongs to and how many body bytes arrived.
            Answer a = text(200, r.method + ' ' + r.target + ' ' + QByteArray::number(r.body_size));
            a.http10 = r.target == "/old";
            a.headers.append({QByteArrayLiteral("X-Seen"), QByteArrayLiteral("1")});
            // Added when the request carries the field, so that pipelined answers can be matched
            // with their requests.
            if (r.count("x-seq")) a.headers.append({QByteArrayLiteral("X-Seq"), r.value("x-seq")});
            return a;
        };
        auto server = std::make_unique<Server>(admit, handle, std::move(refusals));
        server->set_limits(limits);
        QString err;
        // Port 0 lets the system choose a free port, read back with port(), so tests do not
        // collide with each other or with other programs. A failed start is logged and the server
        // is returned all the same.
        if (!server->start(host, 0, &err)) qWarning("%s", qPrintable(err));
        return server;
    }

    // One request on a connection of its own, closed on return. Status 0 stands for no connection,
    // a failed send or no answer in time; `from` picks another loopback address, which counts as
    // another caller for the caps per address.
    RawAnswer exchange(int port, const QByteArray& bytes, const char* from = "127.0.0.1") {
        Raw c(port, from);
        if (!c.ok() || !c.send(bytes)) return RawAnswer();
        return c.answer();
    }

    int calls() {
        std::lock_guard<std::mutex> lk(m_seen.m);
        return m_seen.calls;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The gate has to be closed
    // again here because release() leaves it open.
    void init() {
        std::lock_guard<std::mutex> lk(m_seen.m);
        m_seen.calls = 0;
        m_seen.target.clear();
        m_seen.body.clear();
        // The one place that holds both locks. The handler passes the gate before it takes
        // m_seen.m, so the order used here cannot deadlock with it.
        std::lock_guard<std::mutex> g(m_gate.m);
        m_gate.open = false;
        m_gate.most = 0;
    }

    void keep_alive_pipelining_and_close() {
        auto s = make({});
        Raw c(s->port());
        QVERIFY(c.send(GET + GET)); // pipelined
        QCOMPARE(c.answer().status, 200);
        // Both answers may arrive in one read. Raw keeps what follows the first one in its buffer,
        // and this call starts from there.
        const RawAnswer second = c.answer();
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray("GET /ping 0"));
        QCOMPARE(second.header("Connection").toLower(), QByteArray("keep-alive"));
        QCOMPARE(second.header("X-Seen"), QByteArray("1"));
        QVERIFY(c.send("GET /ping HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
        QCOMPARE(c.answer().status, 200);
        QVERIFY(c.closed_within(1000));

        // HTTP/1.0 has no kept-alive connections unless they are asked for, so the server has to
        // close after this answer without a Connection: close in the request.
        Raw old(s->port());
        QVERIFY(old.send("GET /ping HTTP/1.0\r\n\r\n"));
        QCOMPARE(old.answer().status, 200);
        QVERIFY(old.closed_within(1000));

        // The request is HTTP/1.1; the status line follows the handler's http10 flag, not the
        // version of the request.
        const RawAnswer ten = exchange(s->port(), "GET /old HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY2(ten.head.startsWith("HTTP/1.0 200 OK\r\n"), ten.head.constData());

        // The target and the fields reach the handler as sent.
        QCOMPARE(
            exchange(s->port(), "GET /a%2Fb?x=%C3%A7&y HTTP/1.1\r\nHost: h\r\nX-Name: Çar\r\n\r\n").status,
            200);
        // Locked after the last exchange: the handler needs the same mutex, so holding it earlier
        // would keep the answer from coming.
        std::lock_guard<std::mutex> lk(m_seen.m);
        QCOMPARE(m_seen.target, QByteArray("/a%2Fb?x=%C3%A7&y"));
        QCOMPARE(m_seen.name, QByteArray("Çar"));
        QCOMPARE(m_seen.peer, QByteArray("127.0.0.1"));
        QVERIFY(m_seen.peer_loopback);
    }

    void broken_framing_refused_before_the_handler_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("our_words"); // false: the library's own refusal page
        // Leaves the head open: each row adds its own fields and the blank line that ends the
        // head.
        const QByteArray post = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n";
        // The two lengths agree and the body fits them, so the refusal comes from the repetition
        // alone.
        QTest::newRow("two lengths") << post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}" << 400
                                     << true;
        QTest::newRow("length and chunked")
            << post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"
            << 400 << true;
        QTest::newRow("unknown coding") << post + "Transfer-Encoding: gzip, chunked\r\n\r\n" << 400 << true;
        QTest::newRow("chunked in HTTP/1.0")
            << QByteArray("POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400 << true;
        QTest::newRow("unknown expectation")
            << post + "Expect: magic\r\nContent-Length: 2\r\n\r\n{}" << 417 << true;
        // The literal is split because a hex escape takes as many hex digits as follow: "\x01b"
        // would be one character, not 0x01 and then b.
        QTest::newRow("control character") << post + "X-A: a\x01"
                                                     "b\r\n\r\n"
                                           << 400 << true;
        QTest::newRow("blank before colon") << post + "X-A : b\r\n\r\n" << 400 << true;
        // 101 short fields and Host stay below 1 KB together, so it is the number of lines that
        // gets refused and not the size of the head.
        QByteArray many = "GET /x HTTP/1.1\r\nHost: h\r\n";
        for (int i = 0; i < 101; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("too many header lines") << many + "\r\n" << 431 << true;
        QTest::newRow("long header line")
            << "GET /x HTTP/1.1\r\nHost: h\r\nX-A: " + QByteArray(17000, 'a') + "\r\n\r\n"
            << 431 << true;
        // As long as the header line in the row before, but in the target, so the status is 414
        // and not 431.
        QTest::newRow("long target") << "GET /" + QByteArray(17000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n"
                                     << 414 << true;
        // A connection's first head is read before the library sees it: these it would refuse in
        // words of its own (a broken length even with its status line twice), or take.
        QTest::newRow("negative length") << post + "Content-Length: -1\r\n\r\n{}" << 400 << true;
        QTest::newRow("length not a number") << post + "Content-Length: 12abc\r\n\r\n{}" << 400 << true;
        QTest::newRow("length as a list") << post + "Content-Length: 2, 2\r\n\r\n{}" << 400 << true;
        QTest::newRow("blank after the length") << post + "Content-Length: 2\t\r\n\r\n{}" << 400 << true;
        // The digits are well formed but the number does not fit in 64 bits. It counts as a body
        // that is too large, 413, and not as a malformed length, 400.
        QTest::newRow("absurd length")
            << post + "Content-Length: 99999999999999999999999\r\n\r\n{}" << 413 << true;
        QTest::newRow("HTTP/2 text") << QByteArray("GET /x HTTP/2.0\r\nHost: h\r\n\r\n") << 505 << true;
        QTest::newRow("HTTP/1.2") << QByteArray("GET /x HTTP/1.2\r\nHost: h\r\n\r\n") << 505 << true;
        QTest::newRow("no version") << QByteArray("GET /x\r\nHost: h\r\n\r\n") << 400 << true;
        QTest::newRow("folded header") << post + "X-A: 1\r\n 2\r\n\r\n" << 400 << true;
        QTest::newRow("line without a colon") << post + "X-A\r\n\r\n" << 400 << true;
        // 1001 query items in a target of about 2 KB, far shorter than the one refused as too
        // long, so their number is what breaks the limit.
        QByteArray items = "GET /x?a";
        for (int i = 0; i < 1000; ++i)
            items += "&a";
        QTest::newRow("more query items than the head's memory holds")
            << items + " HTTP/1.1\r\nHost: h\r\n\r\n"
            << 431 << true;
        // Each line is shorter than the 17000 bytes refused above as a single line; here three of
        // 15000 are too much in sum. The next row does the same with two, closer to the cap.
        QTest::newRow("head far above the cap")
            << "GET /x HTTP/1.1\r\nHost: h\r\nX-A: " + QByteArray(15000, 'a') +
                   "\r\nX-B: " + QByteArray(15000, 'b') + "\r\nX-C: " + QByteArray(15000, 'c') + "\r\n\r\n"
            << 431 << true;
        QTest::newRow("head above the cap")
            << "GET /x HTTP/1.1\r\nHost: h\r\nX-A: " + QByteArray(15000, 'a') +
                   "\r\nX-B: " + QByteArray(15000, 'b') + "\r\n\r\n"
            << 431 << true;
        // Chunk framing comes with the body, which the library reads and refuses itself.
        QTest::newRow("chunk size not hex") << post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
                                            << 400 << false;
        // More hex digits than the 16 that 64 bits hold. As with the absurd length, the answer is
        // 413, while a size that is no number at all gets 400.
        QTest::newRow("chunk size overflow")
            << post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n"
            << 413 << false;
    }
    void broken_framing_refused_before_the_handler() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, our_words);
        auto s = make({});
        QElapsedTimer t;
        t.start();
        Raw c(s->port());
        QVERIFY(c.send(request));
        const RawAnswer a = c.answer();
        QCOMPARE(a.status, status);
        if (our_words) QVERIFY2(a.body.startsWith("{\"error\":\""), a.body.constData());
        QByteArray rest;
        // Starts with what Raw had already buffered behind the answer, so a second status line
        // sent together with the first is found as well.
        QVERIFY(c.closed_within(1000, &rest));
        QVERIFY2(!rest.contains("HTTP/1."), rest.constData());                  // one answer, one status line
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed()))); // the head time-out is 5 s
        QCOMPARE(calls(), 0);
    }

    // The heads after the first on a kept-alive connection pass the same checks before the library
    // reads them, sent after the first answer, at once with the first request, or after the answer
    // in two parts (looked at once it is whole).
    void next_heads_checked_as_the_first_data() {
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<int>("split"); // -1: sent with the first request; above 0: its first part
        QTest::addColumn<int>("status");
        const QByteArray post = "POST /x HTTP/1.1\r\nHost: h\r\n";
        // Five requests times three ways to send them make 15 rows. A split of 20 cuts early in
        // the head: "POST /x HTTP/1.1" and its line end are 18 bytes, so the first part stops
        // after "Ho"; for GET it ends exactly behind the request line.
        const struct {
            int split;
            const char* when;
        } sends[] = {{0, ", sent later"}, {-1, ", sent at once"}, {20, ", later in two parts"}};
        for (const auto& [split, when] : sends) {
            QTest::addRow("negative length%s", when) << post + "Content-Length: -1\r\n\r\n{}" << split << 400;
            QTest::addRow("absurd length%s", when) << post + "Content-Length: 99999999999999999999999\r\n\r\n"
                                                   << split << 413;
            QTest::addRow("folded header%s", when) << post + "X-A: 1\r\n 2\r\n\r\n" << split << 400;
            QTest::addRow("HTTP/2 text%s", when)
                << QByteArray("GET /x HTTP/2.0\r\nHost: h\r\n\r\n") << split << 505;
            QTest::addRow("a good one%s", when) << QByteArray(GET) << split << 200;
        }
    }
    void next_heads_checked_as_the_first() {
        QFETCH(QByteArray, next);
        QFETCH(int, split);
        QFETCH(int, status);
        auto s = make({});
        Raw c(s->port());
        // With a negative split both heads go out in one send, so the second can already be
        // waiting in the socket while the first is being answered.
        QVERIFY(c.send(split < 0 ? GET + next : GET));
        QCOMPARE(c.answer().status, 200);
        if (split > 0) QVERIFY(c.send(next.left(split)) && c.send(next.mid(split)));
        if (split == 0) QVERIFY(c.send(next));
        const RawAnswer a = c.answer();
        QCOMPARE(a.status, status);
        // The row with a good head ends here: its connection stays open, so the checks for a
        // closed one below do not apply.
        if (status == 200) return;
        QVERIFY2(a.body.startsWith("{\"error\":\""), a.body.constData());
        QByteArray rest;
        QVERIFY(c.closed_within(1000, &rest));
        QCOMPARE(rest, QByteArray()); // one answer each, one status line each
        // The first request alone reached the handler; the refused one did not.
        QCOMPARE(calls(), 1);
    }

    // A request cut short by the caller's half-close is told so before the close, on a first head
    // as on a kept-alive connection's next one.
    void cut_requests_told_before_the_close_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("words");
        QTest::newRow("body shorter than its length")
            << QByteArray()
            << QByteArray("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n{\"name\":")
            << QByteArray("Content-Length");
        // The chunk announces 5 bytes and 2 follow, so the input ends in the middle of a chunk.
        QTest::newRow("chunked body cut") << QByteArray()
                                          << QByteArray("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                                                        "chunked\r\n\r\n5\r\nab")
                                          << QByteArray("chunked");
        QTest::newRow("head cut short")
            << QByteArray() << QByteArray("POST /x HTTP/1.1\r\nHost: h\r\nContent-Le")
            << QByteArray("ba\xC5\x9Fl\xC4\xB1klar");
        QTest::newRow("next head cut short") << GET << QByteArray("POST /x HTTP/1.1\r\nHost: h\r\nContent-Le")
                                             << QByteArray("ba\xC5\x9Fl\xC4\xB1klar");
    }
    void cut_requests_told_before_the_close() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, words);
        auto s = make({});
        Raw c(s->port());
        if (!first.isEmpty()) {
            QVERIFY(c.send(first));
            QCOMPARE(c.answer().status, 200);
        }
        // Rows with a first request start at one call and the others at none; comparing with this
        // count suits both.
        const int before = calls();
        QVERIFY(c.send(request));
        // Closes the sending side alone. The server reads an end of input, while the client can
        // still receive the answer.
        c.shut_write();
        const RawAnswer a = c.answer();
        QCOMPARE(a.status, 400);
        // Split for the same reason as the control character above: the d and a that follow are
        // hex digits and would be drawn into the escape.
        QVERIFY2(a.body.contains("yar\xC4\xB1"
                                 "da kald\xC4\xB1") &&
                     a.body.contains(words),
                 a.body.constData());
        QVERIFY(c.closed_within(1000));
        QCOMPARE(calls(), before);
    }

    // Heads that never end wait in the lobby, where they hold no thread of the library.
    void slow_heads_hold_no_thread() {
        auto s = make({});
        // Linux lists one directory per thread of the process under /proc/self/task, so the size
        // of the list is the number of threads.
        const auto threads = [] {
            return QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        // Taken once the server runs, so that its own threads are in the base and the difference
        // below is what the connections add.
        const qsizetype before = threads();
        std::vector<std::unique_ptr<Raw>> slow;
        for (int i = 0; i < 200; ++i) {
            slow.push_back(std::make_unique<Raw>(s->port(), "127.0.0.20"));
            QVERIFY(slow.back()->send("GET /ping HTTP/1.1\r\nHo"));
        }
        QTRY_COMPARE(s->connections(), 32); // the oldest made room for the newest from one address
        // A thread for each of the 32 remaining connections would exceed this bound by far; the
        // slack below 8 is for threads that come and go for other reasons.
        QVERIFY2(threads() - before < 8, qPrintable(QString::number(threads() - before)));
        QCOMPARE(exchange(s->port(), GET).status, 200);
    }

    void slow_head_and_stalled_body_time_out() {
        Server::Limits limits;
        limits.head_timeout_ms = 400;
        limits.body_grace_ms = 400;
        auto s = make(limits);

        // A byte every 50 ms does not stretch the head's time.
        Raw trickle(s->port());
        // 248 bytes, which at one per 50 ms take 12.4 s. The head is therefore still incomplete
        // when its 400 ms are over.
        const QByteArray request =
            "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(200, 'p') + "\r\n\r\n";
        qsizetype at = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, this, [&] {
            if (at < request.size() && trickle.send(request.mid(at, 1))) ++at;
        });
        QElapsedTimer t;
        t.start();
        tick.start(50);
        // QTRY runs the event loop while it waits, and the timer that sends the bytes needs that
        // loop. A blocking answer() here would stop the trickle.
        QTRY_VERIFY_WITH_TIMEOUT(trickle.readable(), 5000);
        tick.stop();
        // Well above the 400 ms for a slow machine and well below the 12.4 s of the whole head. A
        // deadline renewed by each byte would miss it.
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        const RawAnswer late = trickle.answer();
        QCOMPARE(late.status, 408);
        QVERIFY(late.body.contains("zamanında"));

        // The same once the request line is in, on a kept-alive connection.
        Raw kept(s->port());
        QVERIFY(kept.send(GET));
        QCOMPARE(kept.answer().status, 200);
        QVERIFY(kept.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pa"));
        t.restart();
        QCOMPARE(kept.answer(5000).status, 408);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));

        // A body that stops coming.
        Raw stalled(s->port());
        QVERIFY(stalled.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n{\"na"));
        t.restart();
        QCOMPARE(stalled.answer(5000).status, 408);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(stalled.closed_within(2000));
        // The one call is the first request on the kept-alive connection; neither the late heads
        // nor the stalled body reached the handler.
        QCOMPARE(calls(), 1);
    }

    void idle_connection_closed_silently() {
        Server::Limits limits;
        limits.idle_timeout_ms = 300;
        limits.head_timeout_ms = 300;
        // A front that answers no time-out: the connection just ends.
        auto s = make(limits, [](int status, const QString& m) {
            // For 408 the empty optional asks for a close without an answer; other refusals keep
            // their JSON words.
            return status == 408 ? std::nullopt : json_refusal(status, m);
        });
        Raw idle(s->port());
        QVERIFY(idle.send(GET));
        QCOMPARE(idle.answer().status, 200);
        QByteArray got;
        QVERIFY(idle.closed_within(3000, &got));
        QCOMPARE(got, QByteArray());
        Raw silent(s->port());
        QVERIFY(silent.send("GET /ping HTTP/1.1\r\n")); // the head never ends
        QVERIFY(silent.closed_within(3000, &got));
        QCOMPARE(got, QByteArray());
    }

    void bodies_past_the_cap_get_413_and_routes_keep_their_own_cap_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("status");
        QTest::newRow("length over the cap")
            << QByteArray("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n") << qint64(2000)
            << 413;
        QTest::newRow("length over the cap, expecting")
            << QByteArray(
                   "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2000\r\n\r\n")
            << qint64(2000) << 413;
        // The cap is inclusive: exactly 1024 bytes pass.
        QTest::newRow("length at the cap")
            << QByteArray("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1024\r\n\r\n") << qint64(1024)
            << 200;
        // 3000 bytes are above the server's 1024 and below the 4 MiB that admission gives this
        // route, so the route's own cap has to win.
        QTest::newRow("route with a larger cap")
            << QByteArray("POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 3000\r\n\r\n") << qint64(3000)
            << 200;
        // 900 bytes fit the cap, which leaves the route's refusal as the one reason for the
        // status.
        QTest::newRow("refused by the route")
            << QByteArray("POST /refuse HTTP/1.1\r\nHost: h\r\nContent-Length: 900\r\n\r\n") << qint64(900)
            << 403;
    }
    void bodies_past_the_cap_get_413_and_routes_keep_their_own_cap() {
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        QFETCH(int, status);
        Server::Limits limits;
        limits.max_body = 1024;
        auto s = make(limits);
        Raw c(s->port());
        QVERIFY(c.send(head));
        if (head.contains("Expect")) {
            // Refused before the interim answer: the body is never sent.
            const RawAnswer a = c.answer();
            QCOMPARE(a.status, status);
            QVERIFY(c.closed_within(1000));
            return;
        }
        // The result is not checked, because the server may have refused on the head before the
        // body is out. The client must still be able to read that answer.
        c.send(QByteArray(size, 'b'));
        const RawAnswer a = c.answer();
        QCOMPARE(a.status, status);
        if (status == 413) QVERIFY2(a.body.contains("çok büyük"), a.body.constData());
        if (status != 200) {
            QVERIFY(c.closed_within(2000));
            QCOMPARE(calls(), 0);
        }
    }

    void chunked_body_over_the_cap_refused_while_it_comes() {
        Server::Limits limits;
        limits.max_body = 256 * 1024;
        auto s = make(limits);
        const QByteArray head = "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

        // Within the cap: extensions and trailers are read, the body is the chunks' payload.
        const RawAnswer ok =
            exchange(s->port(), head + "3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: 1\r\n\r\n");
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.body, QByteArray("POST /x 5"));

        Raw c(s->port());
        QVERIFY(c.send(head));
        const QByteArray chunk(64 * 1024, 'a');
        // The size line is in hex: 65536 becomes "10000". Four such chunks reach the cap of 256
        // KiB exactly and the fifth goes past it.
        const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        qint64 sent = 0;
        // Sends until an answer is waiting or the socket fails. The bound of 64 caps, 16 MiB, ends
        // the loop even if the server never refuses.
        while (sent < 64 * limits.max_body && !c.readable() && c.send(framed))
            sent += chunk.size();
        const RawAnswer refused = c.answer();
        QCOMPARE(refused.status, 413);
        QVERIFY2(refused.body.contains("çok büyük"), refused.body.constData());
        QVERIFY(c.closed_within(3000));
        QCOMPARE(calls(), 1);
    }

    void body_streamed_to_a_file() {
        auto s = make({});
        QByteArray body;
        // A repeating alphabet instead of one letter, so that lost or reordered pieces change the
        // content and not just the length.
        for (int i = 0; i < 300'000; ++i)
            body += char('a' + i % 26);
        // Announced, and chunked.
        QCOMPARE(exchange(s->port(), "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                         QByteArray::number(body.size()) + "\r\n\r\n" + body)
                     .status,
                 200);
        QString first_file;
        {
            std::lock_guard<std::mutex> lk(m_seen.m);
            QVERIFY(m_seen.file_existed);
            QCOMPARE(m_seen.file_bytes, body);
            // The bytes went to the file, so body stays empty while body_size still gives their
            // number.
            QVERIFY(m_seen.body.isEmpty());
            QCOMPARE(m_seen.body_size, qint64(body.size()));
            QVERIFY(m_seen.body_file.startsWith(m_dir.path()));
            first_file = m_seen.body_file;
        }
        // Waits, because the client can have the whole answer before the server has let go of the
        // request and its file.
        QTRY_VERIFY(!QFileInfo::exists(first_file)); // removed once answered
        QCOMPARE(
            exchange(s->port(), "POST /upload HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n")
                .status,
            200);
        {
            std::lock_guard<std::mutex> lk(m_seen.m);
            QCOMPARE(m_seen.file_bytes, body);
        }
        QTRY_COMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 0);
    }

    void connections_per_address_bounded_oldest_idle_evicted() {
        Server::Limits limits;
        limits.max_conns_per_addr = 4;
        auto s = make(limits);
        std::vector<std::unique_ptr<Raw>> bodies;
        for (int i = 0; i < 4; ++i) {
            bodies.push_back(std::make_unique<Raw>(s->port(), "127.0.0.5"));
            QVERIFY(bodies.back()->send(
                "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n"));
            // The interim answer proves that the server has read the head and waits for the body.
            // Before that the connection would count as an incomplete head, which may be evicted.
            QCOMPARE(bodies.back()->answer().status, 100);
            QVERIFY(bodies.back()->send("{"));
        }
        // The stalled bodies are someone's work and stay; the next caller from there is told so.
        {
            Raw fifth(s->port(), "127.0.0.5");
            QVERIFY(fifth.send(GET));
            const RawAnswer busy = fifth.answer();
            QCOMPARE(busy.status, 503);
            QVERIFY(busy.body.contains("bağlantı"));
        }
        // Idle heads make room for a new caller, the oldest first.
        std::vector<std::unique_ptr<Raw>> heads;
        for (int i = 0; i < 4; ++i) {
            heads.push_back(std::make_unique<Raw>(s->port(), "127.0.0.6"));
            QVERIFY(heads.back()->send("GET /pi"));
        }
        // Four bodies and four heads. The refused fifth connection may take a moment to leave the
        // table, hence the wait.
        QTRY_COMPARE(s->connections(), 8);
        Raw fresh(s->port(), "127.0.0.6");
        QVERIFY(fresh.send(GET));
        QCOMPARE(fresh.answer().status, 200);
        QVERIFY(heads.front()->closed_within(1000));
        QVERIFY(!heads.back()->readable());
        // Another address is not touched at all.
        QCOMPARE(exchange(s->port(), GET, "127.0.0.7").status, 200);
        for (auto& b : bodies)
            QVERIFY(!b->readable());
    }

    void total_cap_evicts_idle_then_refuses() {
        Server::Limits limits;
        limits.max_conns = 4;
        limits.refusal_slack = 2;
        auto s = make(limits);
        std::vector<std::unique_ptr<Raw>> idle;
        for (int i = 0; i < 4; ++i) {
            // Two connections from each of two addresses, so that it is the total that makes the
            // server evict and not one address with too many.
            idle.push_back(std::make_unique<Raw>(s->port(), i % 2 ? "127.0.0.8" : "127.0.0.9"));
            QVERIFY(idle.back()->send(GET));
            QCOMPARE(idle.back()->answer().status, 200); // kept alive, idle now
        }
        // A new caller closes the connection that was idle longest.
        Raw fresh(s->port(), "127.0.0.10");
        QVERIFY(fresh.send(GET));
        QCOMPARE(fresh.answer().status, 200);
        QVERIFY(idle.front()->closed_within(1000));
        QVERIFY(!idle.back()->readable());

        // With only work in hand, callers are refused.
        struct Opener {
            // A failing QCOMPARE returns from the test at once, so the release has to sit in a
            // destructor. Being declared after the server, the guard is destroyed before it.
            Gate* gate;
            ~Opener() { gate->release(); } // before the server's stop waits for the held requests
        } opener{&m_gate};
        std::vector<std::unique_ptr<Raw>> held;
        for (int i = 0; i < 4; ++i) {
            // Each of these takes the place of a connection that is idle by now, until the four
            // places are filled with requests being handled.
            held.push_back(std::make_unique<Raw>(s->port(), "127.0.0.11"));
            QVERIFY(held.back()->send("POST /hold HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"));
            QTRY_COMPARE(m_gate.now_running(), i + 1); // a head not yet read could be evicted itself
        }
        Raw refused(s->port(), "127.0.0.12");
        QVERIFY(refused.send(GET));
        QCOMPARE(refused.answer().status, 503);
        m_gate.release();
        for (auto& h : held)
            QCOMPARE(h->answer().status, 200);
    }

    void many_clients_at_once_all_served() {
        Server::Limits limits;
        auto s = make(limits);
        const int port = s->port();
        std::vector<std::future<int>> clients;
        for (int i = 0; i < 64; ++i)
            clients.push_back(std::async(std::launch::async, [port, i] {
                const QByteArray from = "127.0.1." + QByteArray::number(1 + i % 8);
                Raw c(port, from.constData());
                // Counted instead of compared here: QCOMPARE returns without a value, which a
                // lambda returning int cannot do, and this runs on another thread.
                int ok = 0;
                for (int k = 0; k < 20; ++k)
                    ok += c.send(GET) && c.answer().status == 200;
                return ok;
            }));
        int ok = 0;
        for (auto& f : clients)
            ok += f.get();
        QCOMPARE(ok, 64 * 20);
        QCOMPARE(calls(), 64 * 20);
    }

    void writers_leave_a_worker_for_reads() {
        Server::Limits limits;
        limits.workers = 3;
        auto s = make(limits);
        struct Opener {
            Gate* gate;
            ~Opener() { gate->release(); } // before the server's stop waits for the held writes
        } opener{&m_gate};
        std::vector<std::unique_ptr<Raw>> writers;
        for (int i = 0; i < 5; ++i) {
            writers.push_back(std::make_unique<Raw>(s->port()));
            QVERIFY(writers.back()->send("POST /hold HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"));
        }
        // Of the five writers two run and three wait: with 3 workers one is kept back for readers,
        // and the GET below is answered by it while the gate is still closed.
        QTRY_COMPARE(m_gate.now_running(), 2);
        QElapsedTimer t;
        t.start();
        QCOMPARE(exchange(s->port(), GET).status, 200);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        m_gate.release();
        for (auto& w : writers)
            QCOMPARE(w->answer().status, 200);
        // Checked after the release, so it also covers the three queued writers: they too never
        // ran more than two at a time.
        QCOMPARE(m_gate.most, 2);
    }

    // A reader's handler runs on the thread that read its request; one that takes long leaves the
    // I/O and the requests behind it to other threads, which run at once.
    void slow_readers_hold_up_no_one() {
        Server::Limits limits;
        limits.workers = 4;
        auto s = make(limits);
        struct Opener {
            Gate* gate;
            ~Opener() { gate->release(); }
        } opener{&m_gate};
        std::vector<std::unique_ptr<Raw>> readers;
        for (int i = 0; i < 3; ++i) {
            readers.push_back(std::make_unique<Raw>(s->port()));
            QVERIFY(readers.back()->send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
        }
        // Three readers occupy three of the four workers, so the 20 requests below have one left
        // and must not wait for the gate.
        QTRY_COMPARE(m_gate.now_running(), 3);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 20; ++i)
            QCOMPARE(exchange(s->port(), GET).status, 200);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        m_gate.release();
        for (auto& r : readers)
            QCOMPARE(r->answer().body, QByteArray("GET /hold 0"));
        QCOMPARE(m_gate.most, 3);
    }

    void large_bodies_one_at_a_time() {
        Server::Limits limits;
        limits.large_body = 64 * 1024;
        limits.max_large_bodies = 1;
        auto s = make(limits);
        const QByteArray body(200 * 1024, 'n');
        // Leaves out the blank line that ends the head, so that the first client can add Expect
        // and the others close the head as it is.
        const QByteArray head =
            "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        Raw first(s->port());
        QVERIFY(first.send(head + "Expect: 100-continue\r\n\r\n"));
        QCOMPARE(first.answer().status, 100); // the first holds the one slot
        QVERIFY(first.send(body.left(1000)));
        // Refused on the announced 200 KiB, above large_body, while the first client still holds
        // the slot with most of its body unsent.
        const RawAnswer busy = exchange(s->port(), head + "\r\n" + body);
        QCOMPARE(busy.status, 503);
        QVERIFY(busy.body.contains("büyük"));
        // A chunked one finds out when it grows past the size.
        Raw chunked(s->port());
        // One chunk of 204800 bytes, "32000" in hex. No length is announced, so the head gives no
        // hint of the size.
        QVERIFY(chunked.send("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n"));
        QCOMPARE(chunked.answer().status, 503);
        QVERIFY(first.send(body.mid(1000)));
        QCOMPARE(first.answer().status, 200);
        // The slot is free again once the first body is answered. This request and the first are
        // the two calls counted below.
        QCOMPARE(exchange(s->port(), head + "\r\n" + body).status, 200);
        QCOMPARE(calls(), 2);
    }

    // An answer in pieces of other buffers goes out in their order, whatever their number (as they
    // lie, or joined past what the library's memory for a connection holds), behind a head as large
    // as the cap, and lets go of their owner once it is out.
    void answer_in_pieces_sent_in_order_data() {
        QTest::addColumn<int>("pieces");
        QTest::newRow("as_they_lie") << 256;
        QTest::newRow("more_than_the_library_holds_joined") << 3000;
    }

    void answer_in_pieces_sent_in_order() {
        QFETCH(int, pieces);
        Server::Limits limits;
        auto s = make(limits);
        Raw c(s->port());
        // The head is filled to about its cap in two fields, because a single line has a limit of
        // its own. The 400 bytes held back leave room for the request line and the other fields.
        const QByteArray pad((limits.max_head - 400) / 2, 'p');
        QVERIFY(c.send("GET /pieces/" + QByteArray::number(pieces) + " HTTP/1.1\r\nHost: h\r\nX-Pad: " + pad +
                       "\r\nX-Pad2: " + pad + "\r\nAccept-Encoding: gzip\r\n\r\n"));
        const RawAnswer a = c.answer();
        QCOMPARE(a.status, 200);
        QCOMPARE(a.header("Content-Length"), QByteArray::number(pieces * 5));
        // The request takes gzip, but the route does not set compress, so the pieces have to go
        // out as they are.
        QVERIFY(a.header("Content-Encoding").isEmpty());
        QByteArray want;
        for (int i = pieces - 1; i >= 0; --i)
            want.append(QByteArray::number(i).rightJustified(5, '0'));
        QCOMPARE(a.body, want);
        // QTRY_VERIFY evaluates the lambda anew on each try, so the lock is held just for the look
        // and not during the wait. The server may drop the owner slightly after the client has
        // read the body.
        QTRY_VERIFY([this] {
            std::lock_guard<std::mutex> lk(m_seen.m);
            return m_pieces_owner.expired();
        }());
        QVERIFY(c.send(GET)); // the connection goes on
        QCOMPARE(c.answer().status, 200);
    }

    void gzip_only_when_asked_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("gzipped");
        QTest::newRow("gzip") << QByteArray("Accept-Encoding: gzip, deflate\r\n") << true;
        QTest::newRow("any coding") << QByteArray("Accept-Encoding: *\r\n") << true;
        // A weight of 0 names the coding in order to exclude it, so finding the word gzip in the
        // field is not enough.
        QTest::newRow("gzip refused by weight") << QByteArray("Accept-Encoding: gzip;q=0\r\n") << false;
        QTest::newRow("nothing asked") << QByteArray() << false;
    }
    void gzip_only_when_asked() {
        QFETCH(QByteArray, lines);
        QFETCH(bool, gzipped);
        auto s = make({});
        const RawAnswer a = exchange(s->port(), "GET /big HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n");
        QCOMPARE(a.status, 200);
        QCOMPARE(a.header("Content-Encoding") == "gzip", gzipped);
        QCOMPARE(gzipped ? gunzip(a.body) : a.body, QByteArray(64 * 1024, 'z'));
        // 65536 equal bytes shrink to a small fraction, so a body that is labelled gzip but hardly
        // compressed would fail here.
        if (gzipped) QVERIFY(a.body.size() < 2000);
        // A small answer goes as it is.
        QVERIFY(exchange(s->port(), "GET /ping HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n")
                    .header("Content-Encoding")
                    .isEmpty());
    }

    void handler_failure_and_refused_route() {
        auto s = make({});
        const RawAnswer failed = exchange(s->port(), "GET /fail HTTP/1.1\r\nHost: h\r\n\r\n");
        // The handler threw: the exception has to become an answer in the server's words and must
        // not end the thread or the process.
        QCOMPARE(failed.status, 500);
        QVERIFY(failed.body.contains("Beklenmeyen"));
        const RawAnswer refused = exchange(s->port(), "GET /refuse HTTP/1.1\r\nHost: h\r\n\r\n");
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.body, QByteArray("nein"));
        QCOMPARE(refused.header("Connection").toLower(), QByteArray("close"));
        QCOMPARE(httpserver::reason_phrase(421), QByteArray("Misdirected Request"));
        // 299 is no registered status, so this checks the phrase given to a success code without
        // one of its own.
        QCOMPARE(httpserver::reason_phrase(299), QByteArray("OK"));
    }

    void stop_closes_waiting_clients_at_once() {
        auto s = make({});
        const int port = s->port();
        Raw head(port);
        QVERIFY(head.send("GET /pi"));
        Raw body(port);
        QVERIFY(body.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n{"));
        Raw idle(port);
        QVERIFY(idle.send(GET));
        QCOMPARE(idle.answer().status, 200);
        Raw fresh(port); // accepted, nothing sent
        // Makes sure that the server has accepted all four before the stop, one in each state:
        // head begun, body begun, idle, and nothing sent yet.
        QTRY_COMPARE(s->connections(), 4);
        QElapsedTimer t;
        t.start();
        s->stop();
        QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!s->running());
        QByteArray got;
        for (Raw* c : {&head, &body, &idle, &fresh}) {
            QVERIFY(c->closed_within(1000, &got));
            // closed_within resets got for each client. Empty means that a stop ends these
            // connections without an answer, even where a request had begun.
            QCOMPARE(got, QByteArray());
        }
        QVERIFY(!Raw(port).ok());
        // The object starts again.
        QString err;
        QVERIFY2(s->start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        QCOMPARE(exchange(s->port(), GET).status, 200);
    }

    void stop_lets_an_answer_under_way_out() {
        struct Opener {
            Gate* gate;
            ~Opener() { gate->release(); }
        } opener{&m_gate};
        auto s = make({});
        const int port = s->port();
        // On a thread of its own, because exchange blocks until the gate opens and the test has to
        // go on meanwhile.
        auto answer = std::async(std::launch::async, [this, port] {
            return exchange(port, "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
        });
        QTRY_COMPARE(m_gate.now_running(), 1);
        Raw waiting(port);
        QVERIFY(waiting.send("GET /pi"));
        std::atomic<bool> returned{false};
        std::atomic<int> running_at_return{-1};
        std::thread stopper([&] {
            s->stop(2000);
            // Read before returned is set, so the count belongs to the moment stop came back. The
            // initial -1 would show that it was never stored.
            running_at_return = m_gate.now_running();
            returned = true;
        });
        // Listening ends before stop waits for the handler; a head still coming is cut.
        QTRY_VERIFY(!Raw(port).ok());
        QVERIFY(waiting.closed_within(1000));
        // The gate is still closed, so stop must still be waiting here; coming back now would mean
        // that it had abandoned the running handler.
        QVERIFY(!returned.load());
        m_gate.release();
        stopper.join();
        QCOMPARE(running_at_return.load(), 0);
        const RawAnswer a = answer.get();
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, QByteArray("GET /hold 0"));
    }

    // A full server makes room on the LAN: an unknown device's connections give way to this PC and
    // to a PC that was vouched for, whatever they are doing but being handled; an unknown device
    // never takes a known one's place; answered connections (draining) give way to anyone.
    void a_full_server_makes_room_for_known_callers() {
        // The checks run on the thread inside the namespace, where a failing QVERIFY would just
        // leave the lambda. They are collected as text and judged on the test's own thread after
        // the join.
        QStringList failures;
        const auto expect = [&](const char* what, bool ok) {
            if (!ok) failures << QString::fromLatin1(what);
        };
        const bool made = testnet::in_lan_namespace([&] {
            Server::Limits limits;
            limits.max_conns = 8;
            limits.max_conns_per_addr = 4;
            limits.refusal_slack = 2;
            // 20 s each, so that no time-out frees a place during the test: a place that opens up
            // was given by eviction.
            limits.head_timeout_ms = limits.body_grace_ms = limits.idle_timeout_ms = 20000;
            // Listens on all addresses, since callers come to the LAN address as well as to
            // 127.0.0.1.
            auto s = make(limits, json_refusal, u"0.0.0.0"_s);
            const char* lan = testnet::LAN_HOST;
            const auto get = [&](const char* from, const char* to, const QByteArray& lines = {}) {
                Raw c(s->port(), from, to);
                return c.send("GET /ping HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n") ? c.answer().status : 0;
            };
            expect("the known PC is vouched for", get("10.77.0.2", lan, "X-Pin: 1\r\n") == 200);
            Raw idle(s->port(), "10.77.0.2", lan); // kept alive by the known PC
            expect("the known PC's kept connection", idle.send(GET) && idle.answer().status == 200);
            // Unknown devices fill every place with bodies announced and never sent.
            std::vector<std::unique_ptr<Raw>> bodies;
            // Four from the first address, its full allowance, and three from the second. With the
            // kept connection of the known PC that makes the 8 of max_conns.
            for (int i = 0; i < 7; ++i) {
                bodies.push_back(std::make_unique<Raw>(s->port(), i < 4 ? "10.77.1.1" : "10.77.1.2", lan));
                bodies.back()->send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n");
            }
            QElapsedTimer t;
            t.start();
            while (s->connections() < 8 && t.elapsed() < 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // From an address without other connections, so the refusal comes from the full table
            // and not from the cap per address.
            expect("an unknown device finds no place", get("10.77.1.3", lan) == 503);
            expect("the known PC's kept connection stays", idle.send(GET) && idle.answer().status == 200);
            expect("this PC is served", get("127.0.0.1", "127.0.0.1") == 200);
            expect("the oldest unknown body gave way", bodies.front()->closed_within(2000));
            expect("a newer unknown body stays", !bodies.back()->readable());
            expect("the known PC is served on a new connection", get("10.77.0.2", lan) == 200);
            // Refused heads swallow their bodies a while; they give way to anyone.
            bodies.clear();
            std::vector<std::unique_ptr<Raw>> refused;
            // Ten, as many as max_conns and refusal_slack together. Each has read its 403, but the
            // announced megabyte never comes, so the server is left waiting to swallow it.
            for (int i = 0; i < 10; ++i) {
                refused.push_back(std::make_unique<Raw>(s->port(), i % 2 ? "10.77.2.1" : "10.77.2.2", lan));
                refused.back()->send("POST /refuse HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n");
                refused.back()->answer();
            }
            expect("an unknown device is served past answered connections", get("10.77.3.1", lan) == 200);
            expect("this PC is served past answered connections", get("127.0.0.1", "127.0.0.1") == 200);
        });
        if (!made) QSKIP("no network namespace can be made here");
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"; "_s)));
    }

    // Requests sent at once on one connection are answered in order up to the connection's cap,
    // or as far as their heads were checked; what lies beyond is not handled, and the connection
    // ends with a close, not a reset that would lose the answers sent before.
    void pipelined_requests_answered_in_order_up_to_the_cap_data() {
        QTest::addColumn<int>("body_size");
        QTest::addColumn<bool>("all_to_the_cap");
        QTest::newRow("small requests: up to the cap") << 0 << true;
        QTest::newRow("large requests: as far as checked") << 2000 << false;
    }
    void pipelined_requests_answered_in_order_up_to_the_cap() {
        QFETCH(int, body_size);
        QFETCH(bool, all_to_the_cap);
        Server::Limits limits;
        limits.max_requests = 50;
        auto s = make(limits);
        QByteArray all;
        for (int i = 1; i <= 300; ++i)
            all += "POST /p HTTP/1.1\r\nHost: h\r\nX-Seq: " + QByteArray::number(i) +
                   "\r\nContent-Length: " + QByteArray::number(body_size) + "\r\n\r\n" +
                   QByteArray(body_size, 'b');
        Raw c(s->port());
        QVERIFY(c.send(all));
        int answered = 0;
        // Ends at the first result that is not 200, which includes status 0 when the connection
        // closes or nothing arrives within 2 s.
        for (RawAnswer a; (a = c.answer(2000)).status == 200;) {
            // The numbers start at 1 and must rise by one with each answer, so a skipped, repeated
            // or swapped answer fails at once.
            QCOMPARE(a.header("X-Seq").toInt(), ++answered);
            if (answered == 1) QVERIFY(a.header("Connection").toLower() != "close");
        }
        QCOMPARE(c.end_within(3000), 0); // closed, not reset
        // Without bodies the count must hit the cap of 50 exactly. With 2000 bytes each, less of
        // the input has been checked when the connection ends, so any number from 2 to 49 is
        // right.
        QVERIFY2(all_to_the_cap ? answered == 50 : answered > 1 && answered < 50,
                 qPrintable(QString::number(answered)));
        // Requests beyond the last answer must not have run either: a caller could not tell that
        // they had taken effect.
        QCOMPARE(calls(), answered);
    }

    // A body file goes with its request, however that ends; one a dead process left is removed
    // at the next start, one that a running server writes is not.
    void body_files_removed_after_any_failure_and_stale_ones_at_start() {
        Server::Limits limits;
        limits.body_grace_ms = 300;
        auto s = make(limits);
        const auto files = [&] { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); };
        // A file that has no name yet is found among this process's descriptors.
        const auto held = [&] {
            int n = 0;
            // Each entry in /proc/self/fd is a link to what the descriptor has open, so this
            // counts the open files under the test directory even when a directory listing does
            // not show them.
            for (const QFileInfo& fd : QDir(u"/proc/self/fd"_s).entryInfoList(QDir::System | QDir::Files))
                n += fd.symLinkTarget().startsWith(m_dir.path());
            return n;
        };
        {
            Raw cut(s->port());
            QVERIFY(cut.send("POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" +
                             QByteArray(50000, 'x')));
            // Waits until the server has opened the body file; cutting the request earlier could
            // pass without a file having existed.
            QTRY_COMPARE(held(), 1);
            cut.shut_write();
            QCOMPARE(cut.answer().status, 400);
        }
        QTRY_COMPARE(files().size(), 0);
        {
            Raw stalled(s->port());
            QVERIFY(stalled.send("POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nxx"));
            QCOMPARE(stalled.answer(5000).status, 408);
        }
        QTRY_COMPARE(files().size(), 0);
        {
            Raw over(s->port());
            QVERIFY(over.send("POST /upload HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
            const QByteArray chunk =
                QByteArray::number(1024 * 1024, 16) + "\r\n" + QByteArray(1024 * 1024, 'c') + "\r\n";
            // Five chunks of 1 MiB pass the route's 4 MiB with the last one. The loop stops early
            // if the server has already closed on the sender.
            for (int i = 0; i < 5 && over.send(chunk); ++i) {
            }
            QCOMPARE(over.answer(5000).status, 413);
        }
        QTRY_COMPARE(files().size(), 0);
        QCOMPARE(exchange(s->port(), "POST /upload/fail HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc")
                     .status,
                 500);
        QTRY_COMPARE(files().size(), 0);
        QTRY_COMPARE(held(), 0);
        // None of the cut, stalled or oversized uploads reached the handler, and /upload/fail
        // threw before it was counted.
        QCOMPARE(calls(), 0);

        const QString prefix = m_dir.filePath(QLatin1String(httpserver::BODY_FILE_PREFIX));
        QFile stale(prefix + u"olu"_s), busy(prefix + u"calisan"_s);
        QVERIFY(stale.open(QIODevice::WriteOnly) && busy.open(QIODevice::WriteOnly));
        stale.close();
        // A flock lock belongs to this opening of the file, so another opening meets it even
        // within the same process. The other file is closed and holds no lock, as after a dead
        // process.
        QCOMPARE(::flock(busy.handle(), LOCK_EX | LOCK_NB), 0); // as a running server holds its file
        httpserver::remove_stale_body_files(m_dir.path());
        QCOMPARE(files(), QStringList{QFileInfo(busy).fileName()});
        busy.remove();
    }

    void port_taken_is_told() {
        auto s = make({});
        Server other([](const Request&) { return Admission(); }, [](const Request&) { return Answer(); },
                     json_refusal);
        QString err;
        // The first server still listens on this port, so the start has to fail with a message and
        // leave the second one not running.
        QVERIFY(!other.start(u"127.0.0.1"_s, s->port(), &err));
        QVERIFY2(err.contains(u"kullanılamıyor"_s), qPrintable(err));
        QVERIFY(!other.running());
        // Above 65535, the largest port; it has to be refused and not cut down to 16 bits, which
        // would give 4464.
        QVERIFY(!other.start(u"127.0.0.1"_s, 70000, &err));
        // The .invalid domain is reserved and does not resolve, so this exercises the failed name
        // lookup on any network.
        QVERIFY(!other.start(u"yok.invalid"_s, 0, &err));
        QVERIFY2(err.contains(u"çözülemedi"_s), qPrintable(err));
    }
};

// Runs with a QCoreApplication and no display. The application's event loop is what the QTRY
// macros and the trickle's timer depend on.
QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
