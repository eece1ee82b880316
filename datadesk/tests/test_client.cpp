/*
 * Runs the data service client against small fake services and checks the answers, error texts,
 * headers and bookkeeping it shows to its callers. A Datadesk sits on a transport: one that calls
 * a handler in this process, one that speaks HTTP to loopback servers, or one that plays back a
 * list of replies. The in-process and HTTP tests follow a call into a request and a reply into a
 * map, bytes or an ApiError. The scripted tests follow what the client remembers between calls:
 * ids of writes with an unknown outcome, and the last whole state. The raw socket servers fill
 * their buffers on their own threads, so a test joins the thread before it reads one.
 */
#include "datadesk/datadesk.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/records.h"

#include <QElapsedTimer>
#include <QtTest>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using datadesk::ApiError;
using datadesk::Datadesk;
using wire::Reply;
using wire::Request;

namespace {

// A small stand-in for the data service's router.
class TestHandler : public wire::Handler {
public:
    // The request as it arrived, overwritten by each call, so a test can check what the answer
    // does not show, such as a delete without a body.
    Request last;
    // The first matching line wins, and paths are compared without a query. The state and
    // inventory lines also check the method, so a POST to /api/state falls through to the 404 at
    // the end.
    Reply handle(const Request& r) override {
        last = r;
        if (r.path == u"/api/state"_s && r.method == u"GET"_s)
            return Reply::json({{u"state_version"_s, 3}, {u"owner"_s, u"Şahin"_s}});
        // Answers whatever the method is, because the tests read the method back from the answer.
        if (r.path == u"/api/echo"_s) {
            return Reply::json({{u"method"_s, r.method},
                                {u"body"_s, r.body},
                                {u"query"_s, r.query},
                                {u"char"_s, r.caller.char_name},
                                {u"local"_s, r.caller.local}});
        }
        if (r.path == u"/api/inventory/12"_s && r.method == u"DELETE"_s)
            return Reply::json({{u"deleted"_s, 12}});
        if (r.path == u"/api/fail"_s) return Reply::error(400, u"Stok kaydı bulunamadı."_s);
        // Neither body nor message: the client has to word the error itself.
        if (r.path == u"/api/bare404"_s) return Reply{404, {}, {}, {}, {}, {}};
        // Carries its text as raw bytes, so there is no JSON error message for the client to take
        // over.
        if (r.path == u"/api/plain500"_s) return Reply{500, {}, "kaput", "text/plain", {}, {}};
        if (r.path == u"/api/list"_s) {
            // The status is left at its default and the body is a list, which a caller expecting a
            // map cannot use even though the request succeeded.
            Reply reply;
            reply.body = QVariantList{1, 2};
            return reply;
        }
        if (r.path == u"/api/raw"_s) {
            Reply reply;
            // The length is given because the first byte is zero, where a plain C string would
            // already end.
            reply.raw = QByteArray("\x00\x01binary", 8);
            reply.content_type = "application/octet-stream";
            return reply;
        }
        if (r.path == u"/api/export/json"_s) return Reply::json({{u"ad"_s, u"Çağrı"_s}});
        // Leaves handle() as an exception; the test expects it back as an ApiError with status 500
        // and this text in the message.
        if (r.path == u"/api/throws"_s) throw std::runtime_error("disk dolu");
        return Reply::error(404, u"Endpoint bulunamadı: "_s + r.path);
    }
};

// Answers from a script, keeping every request; a step may be a failure to reach the service.
class Scripted : public datadesk::Transport {
public:
    // Taken from the front, one for each send. A test must queue as many as the client will
    // request, including the reloads it makes by itself, since taking from an empty list is not
    // allowed.
    QList<std::optional<Reply>> replies; // nullopt: the service cannot be reached
    QList<Request> seen;
    Reply send(const Request& r) override {
        // Kept before the reply is looked at, so a request that fails to get through still has its
        // place in the list and the indexes match the script.
        seen.append(r);
        const std::optional<Reply> next = replies.takeFirst();
        if (!next) throw ApiError(u"Veri servisine ulaşılamadı: bağlantı reddedildi (http://127.0.0.1:9)."_s);
        return *next;
    }
};

// The outcome_unknown flag is what sets this apart from host_down(), which has the same status and
// host_offline flag. After this answer the client has to keep the write's request id.
Reply lost_answer() {
    return Reply::json(
        {{u"error"_s, u"Ana Sunucu (http://h:8765) isteği aldı, ancak yanıt gelmeden bağlantı koptu; "
                      u"işlemin kaydedilip kaydedilmediği bilinmiyor."_s},
         {u"host_offline"_s, true},
         {u"outcome_unknown"_s, true}},
        503);
}

// A whole state of `version` (named "lineage:<version>"): the settings and one record in each list.
Reply whole_state_reply(qint64 version) {
    QVariantMap whole{{u"settings"_s, QVariantMap{{u"display_unit"_s, u"M"_s}}},
                      {u"state_version"_s, version},
                      {u"db_path"_s, u"/tmp/x.db"_s}};
    // One record with id 1 in each list gives a test something to change: a list whose record has
    // id 2 must no longer pass for the answered state.
    for (const QString& k :
         {u"inventory"_s, u"sales"_s, u"merchant_chars"_s, u"upgrade_sessions"_s, u"upgrades"_s, u"losses"_s,
          u"price_history"_s, u"watchlist"_s, u"capital_logs"_s, u"custom_items"_s})
        whole.insert(k, QVariantList{QVariantMap{{u"id"_s, 1}}});
    Reply answer = Reply::json(whole);
    // The header gives the state its name, for example "lineage:7" for version 7. A later delta
    // refers to that name as its base.
    answer.headers.append(
        qMakePair(QByteArray(wire::STATE_HEADER), "lineage:" + QByteArray::number(version)));
    return answer;
}

// Without outcome_unknown the write is known not to have been stored, so the client may say so,
// unless an earlier try of the same write is still uncertain.
Reply host_down() {
    return Reply::json(
        {{u"error"_s, u"Ana Sunucuya (http://h:8765) ulaşılamıyor. Ana PC açık ve aynı ağda mı?"_s},
         {u"host_offline"_s, true}},
        503);
}

// Takes one request whole and closes without a word, as a host that dies after storing it.
class MuteServer {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns. The port in the address stays zero, which lets the system choose
    // a free one.
    MuteServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        // Reads back the port the system chose; it is in network byte order until ntohs.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Serves a single connection and ends. A test needs one server for each request, and has
        // to make that request, because wait() and the destructor block until a client has
        // connected.
        m_thread = std::thread([this] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            char buf[4096];
            ssize_t n = 0;
            // The header may come in several pieces, so reading goes on until the blank line is
            // there or the client stops sending. The last piece may already hold part of the body.
            while (!head.contains("\r\n\r\n") && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
                head.append(buf, n);
            // The whole request is read before the close: unread bytes would make the close a reset
            // that can reach the client while it still sends, a request that never arrived.
            const qsizetype end = head.indexOf("\r\n\r\n");
            // Header names may come in either case. Lowering ASCII text keeps its length, so
            // positions found here also fit the received bytes.
            const QByteArray lower = head.left(end).toLower();
            const qsizetype at = lower.indexOf("content-length:");
            // A request without a length, such as a GET, has no body to wait for.
            if (end >= 0 && at >= 0) {
                const qsizetype eol = lower.indexOf("\r\n", at);
                // The name with its colon is 15 characters long. For "content-length: 22" the part
                // after it is " 22", which gives 22 once trimmed.
                const qint64 length = lower.mid(at + 15, eol - at - 15).trimmed().toLongLong();
                // Counts the body bytes that came along with the header. With 200 bytes read and
                // the blank line found at 170, 200 - 174 = 26 of them belong to the body.
                qint64 body = head.size() - (end + 4);
                while (body < length && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
                    body += n;
            }
            ::close(c);
        });
    }
    // The thread is joined before the listening socket is closed, since it may still be using it.
    ~MuteServer() {
        wait();
        ::close(m_fd);
    }
    // Returns once the connection has been closed. The joinable test allows a second call, as when
    // a test waits and the destructor then waits again.
    void wait() {
        if (m_thread.joinable()) m_thread.join();
    }
    int port = 0;
    // Written by the thread, so read it after wait(). It holds the header and the body bytes that
    // came with it; later body bytes are counted but not kept.
    QByteArray head;

private:
    int m_fd = -1;
    std::thread m_thread;
};

std::string json_text(const QVariantMap& m) {
    return core::write_json(m).toStdString();
}

// A real loopback HTTP server on a free port, for the HTTP transport.
class LoopbackServer {
public:
    // The routes are set and the port is bound before the thread starts listening, so port and
    // url() are valid as soon as the constructor returns.
    LoopbackServer() {
        // Captures nothing, so the copies held by the routes stay valid after the constructor has
        // returned.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            // A header that was not sent gives an empty string here. The delete test relies on
            // that to see that no content type was sent.
            QVariantMap headers;
            for (const char* h :
                 {"X-Tolvane-PC-ID", "X-Tolvane-PC", "X-Tolvane-Char", "X-Tolvane-Pin", "Content-Type"})
                headers.insert(QString::fromLatin1(h), QString::fromStdString(req.get_header_value(h)));
            QVariantMap query;
            // A repeated name would keep one value here, since inserting into the map replaces the
            // earlier one.
            for (const auto& [k, v] : req.params)
                query.insert(QString::fromStdString(k), QString::fromStdString(v));
            const QVariantMap answer{{u"method"_s, QString::fromStdString(req.method)},
                                     {u"path"_s, QString::fromStdString(req.path)},
                                     {u"headers"_s, headers},
                                     {u"query"_s, query},
                                     {u"body"_s, core::parse_json(QByteArray::fromStdString(req.body))}};
            res.set_content(json_text(answer), "application/json; charset=utf-8");
        };
        // Lies under a path prefix, for the test whose configured address has a base path.
        svr.Get("/base/api/echo", echo);
        svr.Get("/api/echo", echo);
        svr.Post("/api/echo", echo);
        svr.Put("/api/echo", echo);
        svr.Delete("/api/echo", echo);
        svr.Post("/api/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 422;
            res.set_content(json_text({{u"error"_s, u"Geçersiz miktar: sıfırdan büyük olmalı."_s}}),
                            "application/json; charset=utf-8");
        });
        svr.Get("/api/plain500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("kaput", "text/plain");
        });
        svr.Get("/api/slow", [](const httplib::Request&, httplib::Response& res) {
            // Much longer than the 300 ms read timeout of the test that calls it, and longer than
            // the 1400 ms that test allows in all.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("{}", "application/json");
        });
        svr.Get("/api/download", [](const httplib::Request&, httplib::Response& res) {
            // The length counts the zero byte, the 0xff byte and the five letters: 7.
            res.set_content(std::string("\x00\xffyedek", 7), "application/octet-stream");
            res.set_header("Content-Disposition", "attachment; filename=\"yedek.json\"");
        });
        // Binding here rather than in the thread gives the constructor the port number at once.
        port = svr.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr.listen_after_bind(); });
    }
    ~LoopbackServer() {
        // Stopping makes the listening call return; without it the join would wait forever.
        svr.stop();
        thread.join();
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(port); }

    httplib::Server svr;
    int port = -1;
    std::thread thread;
};

// Address and port are stored in network byte order. Port 0 asks the system for a free one when
// the socket is bound.
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// A port that nothing listens on: bound once, then released.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    // Stays -1 when binding or reading the address back fails, which the calling test checks
    // before it goes on.
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Takes one request as it comes over the wire (the HTTP server library decodes header values,
// which would hide how they were sent) and answers an empty JSON object.
class WireCapture {
public:
    // Listens before the thread starts, so the client can connect at once and the connection waits
    // until serve() accepts it.
    WireCapture() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 1);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~WireCapture() {
        ::shutdown(m_listen, SHUT_RDWR); // wakes a pending accept when no request came
        m_thread.join();
        ::close(m_listen);
    }
    // Blocks until serve() has ended, so the request is complete and no longer written to. The
    // client must have sent its request before this is called.
    QByteArray request() {
        m_thread.join();
        // Joining a thread twice throws. An empty thread takes the place of the joined one, so the
        // destructor can still join.
        m_thread = std::thread([] {});
        return m_request;
    }
    int port = -1;

private:
    void serve() {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        // Reached when the destructor shuts the listening socket down and no client has come.
        if (fd < 0) return;
        char buf[4096];
        // The size of the whole request, or -1 while the header is incomplete. With the blank line
        // at 200 and a body of 18 bytes it becomes 200 + 4 + 18 = 222, and reading stops there.
        qsizetype need = -1;
        while (need < 0 || m_request.size() < need) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            m_request.append(buf, n);
            const qsizetype end = m_request.indexOf("\r\n\r\n");
            if (need < 0 && end >= 0) {
                qsizetype length = 0;
                // Splitting at the newline leaves a carriage return at the end of each line, which
                // trimming removes before the number is read. Without a length line the length
                // stays 0.
                for (const QByteArray& line : m_request.left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                need = end + 4 + length;
            }
        }
        // A char array also holds the closing zero, so one byte less is sent. The announced length
        // of 2 is the empty object.
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\n{}";
        ::send(fd, answer, sizeof answer - 1, 0);
        ::close(fd);
    }
    int m_listen = -1;
    std::thread m_thread;
    QByteArray m_request;
};

// The values need different treatment in a header: the id can go as it is, the PC name has a
// space, the character name has letters outside ASCII and the pin has a slash.
wire::Caller peer() {
    wire::Caller c;
    c.pc_id = u"a1b2c3"_s;
    c.pc_name = u"Salon PC"_s;
    c.char_name = u"Şahin Öz"_s;
    c.pin = u"12/34"_s;
    return c;
}

} // namespace

// Each test builds its own client and transport, so nothing the client remembers passes from one
// test to another. A slot ending in _data supplies the rows, and Qt runs the slot of the same name
// once for each of them.
class ClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void in_process_calls_reach_the_handler_with_body_query_and_caller() {
        auto handler = std::make_shared<TestHandler>();
        wire::Caller caller;
        caller.char_name = u"Yerel"_s;
        Datadesk api(std::make_shared<datadesk::InProcessTransport>(handler, caller));

        const QVariantMap state = api.get(u"/api/state"_s);
        QCOMPARE(state.value(u"state_version"_s).toLongLong(), 3);
        QCOMPARE(state.value(u"owner"_s).toString(), u"Şahin"_s);

        // The amount is far beyond the 32-bit range of about 2.1 billion, so a narrowing on the
        // way would change it.
        const QVariantMap body{{u"item_name"_s, u"Kılıç"_s},
                               {u"buy_unit_coins"_s, qint64(9'000'000'000'000LL)}};
        // The query has to be split from the path and decoded: srv comes once and stays a string,
        // tag comes twice and becomes a list, and b%20c becomes "b c".
        const QVariantMap echo = api.post(u"/api/echo?srv=Atlas&tag=a&tag=b%20c"_s, body);
        QCOMPARE(echo.value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(echo.value(u"body"_s).toMap(), body);
        QCOMPARE(echo.value(u"char"_s).toString(), u"Yerel"_s);
        QCOMPARE(echo.value(u"local"_s).toBool(), true);
        QCOMPARE(handler->last.path, u"/api/echo"_s);
        const QVariantMap query = echo.value(u"query"_s).toMap();
        QCOMPARE(query.value(u"srv"_s).toString(), u"Atlas"_s);
        QCOMPARE(query.value(u"tag"_s).toList(), (QVariantList{u"a"_s, u"b c"_s}));

        QCOMPARE(api.put(u"/api/echo"_s, {}).value(u"method"_s).toString(), u"PUT"_s);
        QCOMPARE(api.del(u"/api/inventory/12"_s).value(u"deleted"_s).toInt(), 12);
        QVERIFY(!handler->last.body.isValid()); // a delete carries no body
    }

    void in_process_download_keeps_binary_and_utf8_bytes() {
        Datadesk api(std::make_shared<datadesk::InProcessTransport>(std::make_shared<TestHandler>()));
        QCOMPARE(api.download_bytes(u"/api/raw"_s), QByteArray("\x00\x01binary", 8));
        // This reply has a JSON body instead of raw bytes, so the download is the body written out
        // as JSON.
        const QByteArray exported = api.download_bytes(u"/api/export/json"_s);
        QCOMPARE(core::parse_json(exported).toMap().value(u"ad"_s).toString(), u"Çağrı"_s);
        QVERIFY(exported.contains("Çağrı")); // non-ASCII kept as UTF-8
    }

    void in_process_failures_raise_the_services_message_and_status_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("service error message") << u"/api/fail"_s << u"Stok kaydı bulunamadı."_s << 400;
        QTest::newRow("unknown request") << u"/api/yok"_s << u"Endpoint bulunamadı: /api/yok"_s << 404;
        // The client builds the text from the path, so the error reads the same as when the
        // service words it.
        QTest::newRow("404 without a message")
            << u"/api/bare404"_s << u"Endpoint bulunamadı: /api/bare404"_s << 404;
        QTest::newRow("error without JSON")
            << u"/api/plain500"_s << u"Veri servisi isteği başarısız oldu (HTTP 500)."_s << 500;
        // The status stays 200 because the request itself succeeded; it is the shape of the answer
        // that raises the error.
        QTest::newRow("answer that is no object")
            << u"/api/list"_s << u"Veri servisinden beklenmeyen yanıt geldi (JSON nesnesi bekleniyordu)."_s
            << 200;
        QTest::newRow("handler that throws")
            << u"/api/throws"_s << u"Veri servisinde beklenmeyen hata: disk dolu"_s << 500;
    }
    void in_process_failures_raise_the_services_message_and_status() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(int, status);
        Datadesk api(std::make_shared<datadesk::InProcessTransport>(std::make_shared<TestHandler>()));
        try {
            api.get(path);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.status(), status);
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // Callers recognise an unsupported request by this text, so the wording must stay. The
    // compared part is in lower case and stops before the final dotless ı.
    void unknown_request_text_is_what_callers_look_for() {
        Datadesk api(std::make_shared<datadesk::InProcessTransport>(std::make_shared<TestHandler>()));
        try {
            api.post(u"/api/yeni-ozellik"_s);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QVERIFY(e.message().toLower().contains(u"endpoint bulunamad"_s));
        }
    }

    // A client without a transport and a transport without a handler both have to raise an
    // ApiError rather than crash or return an empty answer.
    void missing_transport_or_handler_raises_instead_of_answering() {
        Datadesk none(nullptr);
        QVERIFY_THROWS_EXCEPTION(ApiError, none.get(u"/api/state"_s));
        Datadesk empty(std::make_shared<datadesk::InProcessTransport>(nullptr));
        try {
            empty.get(u"/api/state"_s);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QVERIFY(!e.message().isEmpty());
        }
    }

    void http_headers_and_body_round_trip() {
        LoopbackServer server;
        Datadesk api(std::make_shared<datadesk::HttpTransport>(server.url(), peer()));
        // Mixes text outside ASCII, a small and a very large integer, and a nested list with a
        // fraction, to show that none of them is altered on the way to JSON and back.
        const QVariantMap body{{u"notes"_s, u"Çift tıklama → ✅"_s},
                               {u"qty"_s, 3},
                               {u"sell_unit_coins"_s, qint64(9'000'000'000'000LL)},
                               {u"items"_s, QVariantList{u"a"_s, 1.5}}};
        const QVariantMap echo = api.post(u"/api/echo"_s, body);
        QCOMPARE(echo.value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(echo.value(u"body"_s).toMap(), body);

        const QVariantMap headers = echo.value(u"headers"_s).toMap();
        QCOMPARE(headers.value(u"X-Tolvane-PC-ID"_s).toString(), u"a1b2c3"_s);
        QCOMPARE(headers.value(u"X-Tolvane-Char"_s).toString(), u"Şahin Öz"_s); // decoded by the server
        QCOMPARE(headers.value(u"Content-Type"_s).toString(), u"application/json; charset=utf-8"_s);

        QCOMPARE(api.put(u"/api/echo"_s, {{u"a"_s, 1}}).value(u"method"_s).toString(), u"PUT"_s);
        // A delete has no body and therefore names no content type.
        const QVariantMap del = api.del(u"/api/echo"_s);
        QCOMPARE(del.value(u"method"_s).toString(), u"DELETE"_s);
        QVERIFY(del.value(u"headers"_s).toMap().value(u"Content-Type"_s).toString().isEmpty());
    }

    // Compares the bytes as sent. The values are UTF-8 with percent encoding: Ş is %C5%9E, Ö is
    // %C3%96, a space is %20 and the slash in the pin is %2F.
    void http_identity_headers_on_the_wire() {
        WireCapture wire;
        Datadesk api(
            std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(wire.port), peer()));
        QVERIFY(api.post(u"/api/echo"_s, {{u"ad"_s, u"Kılıç"_s}}).isEmpty());
        const QByteArray raw = wire.request();
        QVERIFY2(raw.startsWith("POST /api/echo HTTP/1.1\r\n"), raw.constData());
        QVERIFY(raw.contains("\r\nX-Tolvane-PC-ID: a1b2c3\r\n"));
        QVERIFY(raw.contains("\r\nX-Tolvane-PC: Salon%20PC\r\n"));
        QVERIFY(raw.contains("\r\nX-Tolvane-Char: %C5%9Eahin%20%C3%96z\r\n"));
        QVERIFY(raw.contains("\r\nX-Tolvane-Pin: 12%2F34\r\n"));
        // Matching the end of the request shows that the body follows the blank line directly and
        // that its letters are sent as UTF-8, not as escapes.
        QVERIFY(raw.endsWith(QByteArray("\r\n\r\n") + "{\"ad\": \"Kılıç\"}"));
    }

    void http_address_without_scheme_keeps_its_base_path_and_decodes_the_query() {
        LoopbackServer server;
        // No scheme, a path prefix and a trailing slash in the configured address.
        Datadesk api(std::make_shared<datadesk::HttpTransport>(u"127.0.0.1:%1/base/"_s.arg(server.port)));
        // The base path and the request path each bring a slash, and the result must have one:
        // /base/api/echo. In the query %C4%B1 is ı and %C3%A7 is ç.
        const QVariantMap echo = api.get(u"/api/echo?ad=K%C4%B1l%C4%B1%C3%A7&srv=Atlas"_s);
        QCOMPARE(echo.value(u"path"_s).toString(), u"/base/api/echo"_s);
        const QVariantMap query = echo.value(u"query"_s).toMap();
        QCOMPARE(query.value(u"ad"_s).toString(), u"Kılıç"_s);
        QCOMPARE(query.value(u"srv"_s).toString(), u"Atlas"_s);
    }

    void http_error_status_raises_the_message_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("service message")
            << u"POST"_s << u"/api/fail"_s << u"Geçersiz miktar: sıfırdan büyük olmalı."_s << 422;
        // No route matches, so the HTTP library answers 404 by itself and the client has to supply
        // the text.
        QTest::newRow("unknown path")
            << u"GET"_s << u"/api/yok"_s << u"Endpoint bulunamadı: /api/yok"_s << 404;
        QTest::newRow("plain text error")
            << u"GET"_s << u"/api/plain500"_s << u"Veri servisi isteği başarısız oldu (HTTP 500)."_s << 500;
    }
    void http_error_status_raises_the_message() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(int, status);
        LoopbackServer server;
        Datadesk api(std::make_shared<datadesk::HttpTransport>(server.url()));
        try {
            // A row with a method other than POST is sent as a GET, so a new method needs its own
            // branch here.
            if (method == u"POST"_s)
                api.post(path, {{u"qty"_s, 0}});
            else
                api.get(path);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.status(), status);
        }
    }

    void http_download_keeps_bytes_and_headers() {
        LoopbackServer server;
        auto transport = std::make_shared<datadesk::HttpTransport>(server.url());
        Datadesk api(transport);
        QCOMPARE(api.download_bytes(u"/api/download"_s), QByteArray("\x00\xffyedek", 7));

        // The download call returns bytes alone. Sending the request through the transport itself
        // gives the whole reply, with its content type and headers.
        Request req;
        req.method = u"GET"_s;
        req.path = u"/api/download"_s;
        const Reply reply = transport->send(req);
        QCOMPARE(reply.content_type, QByteArray("application/octet-stream"));
        bool disposition = false;
        // Header names are compared without regard to case, and one match is enough.
        for (const auto& h : reply.headers)
            disposition = disposition || (h.first.compare("Content-Disposition", Qt::CaseInsensitive) == 0 &&
                                          h.second.contains("yedek.json"));
        QVERIFY(disposition);
    }

    void http_closed_port_fails_quickly() {
        const int port = closed_port();
        QVERIFY(port > 0);
        Datadesk api(std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(port)));
        QElapsedTimer timer;
        timer.start();
        try {
            api.get(u"/api/state"_s);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QVERIFY2(e.message().startsWith(u"Veri servisine ulaşılamadı: "_s), qPrintable(e.message()));
            QVERIFY(e.message().contains(QString::number(port)));
            // Status 0 stands for no HTTP answer at all, unlike the service's own errors.
            QCOMPARE(e.status(), 0);
        }
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    void http_stalled_answer_fails_at_the_read_timeout() {
        LoopbackServer server;
        // The read timeout of 300 ms ends the call long before the answer, which comes after 1500
        // ms. Staying below 1400 ms shows that the client gave up instead of waiting.
        Datadesk api(std::make_shared<datadesk::HttpTransport>(server.url(), wire::Caller(), 1000, 300));
        QElapsedTimer timer;
        timer.start();
        try {
            api.get(u"/api/slow"_s);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QVERIFY2(e.message().startsWith(u"Veri servisine ulaşılamadı: "_s), qPrintable(e.message()));
        }
        QVERIFY2(timer.elapsed() < 1400, qPrintable(QString::number(timer.elapsed())));
    }

    // A write whose answer was lost keeps its request id: the same write again carries it (also
    // after a try that did not get through), a definitive answer forgets it, another write or
    // the same write a day later gets a new one. Reads carry none. The three outcomes read apart.
    void a_write_of_unknown_outcome_keeps_its_id_for_a_retry() {
        QDateTime now(QDate(2024, 5, 10), QTime(12, 0));
        // The clock reads the local variable by reference, so assigning to it moves the client's
        // time without waiting.
        core::set_clock([&now] { return now; });
        auto script = std::make_shared<Scripted>();
        Datadesk api(script);
        const QVariantMap a{{u"item_name"_s, u"Kalkan"_s}};
        const QVariantMap b{{u"item_name"_s, u"Kılıç"_s}};
        // Gives the error text of a write, or an empty string when it succeeded, so each step
        // below can be checked in one line.
        auto message_of = [&](const QVariantMap& body) -> QString {
            try {
                api.post(u"/api/losses"_s, body);
            } catch (const ApiError& e) {
                return e.message();
            }
            return QString();
        };
        // The answers serve the writes a, a, a, b, a, a in that order: lost, host down,
        // unreachable, stored, replayed, stored as new.
        script->replies = {lost_answer(),
                           host_down(),
                           std::nullopt,
                           Reply::json({{u"ok"_s, true}}),
                           Reply::json({{u"replayed"_s, true}}),
                           Reply::json({})};
        QVERIFY(message_of(a).endsWith(
            u"bilinmiyor. Aynı işlemi yeniden yaptığınızda iki kez kaydedilmez: kaydedildiyse "
            u"kayıt gösterilir, kaydedilmediyse şimdi kaydedilir."_s));
        // Counts writes and not tries: the two failed retries that follow concern the same write.
        QCOMPARE(api.uncertain_writes(), 1);
        QVERIFY(
            message_of(a).contains(u"ulaşılamıyor. Ana PC açık ve aynı ağda mı? Önceki denemenin kaydedilip "
                                   u"kaydedilmediği hâlâ bilinmiyor"_s));
        QVERIFY(message_of(a).startsWith(u"Veri servisine ulaşılamadı"_s));
        // Another body is another write. Its success must leave the uncertain one alone.
        QCOMPARE(message_of(b), QString());
        QCOMPARE(message_of(a), QString()); // answered from the service's memory
        QCOMPARE(api.uncertain_writes(), 0);
        QCOMPARE(message_of(a), QString());
        const QList<Request>& seen = script->seen;
        QCOMPARE(seen.size(), 6);
        QVERIFY(!seen[0].request_id.isEmpty());
        // Tries 1, 2 and 4 repeat the first write while its outcome is open. Try 3 is the other
        // write, and try 5 comes after a definitive answer, so both have ids of their own.
        for (int i : {1, 2, 4})
            QCOMPARE(seen[i].request_id, seen[0].request_id);
        QVERIFY(seen[3].request_id != seen[0].request_id);
        QVERIFY(seen[5].request_id != seen[0].request_id);

        script->replies = {lost_answer(), Reply::json({}), Reply::json({{u"state_version"_s, 1}})};
        QVERIFY(!message_of(a).isEmpty());
        // 25 hours is past the day for which an id is kept, so the same body now counts as a new
        // write.
        now = now.addSecs(25 * 3600);
        QCOMPARE(message_of(a), QString());
        QVERIFY(script->seen[7].request_id != script->seen[6].request_id); // the service forgets too
        api.get(u"/api/state"_s);
        QVERIFY(script->seen[8].request_id.isEmpty());
        // A write that never left says so plainly.
        script->replies = {host_down()};
        // This write has no earlier try in doubt, so the client can say that it was not saved.
        QVERIFY(message_of(b).endsWith(u"ulaşılamıyor. Ana PC açık ve aynı ağda mı? İşlem kaydedilmedi."_s));
        // The clock refers to a local variable and has to be replaced before the function returns.
        core::set_clock({});
    }

    // Over HTTP: the service took the write and closed without an answer. A write is told as not
    // known, and its id was on the wire; a read is told as unreachable.
    void http_lost_answer_of_a_write_is_not_known() {
        {
            MuteServer mute;
            Datadesk api(std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(mute.port)));
            try {
                api.post(u"/api/losses"_s, {{u"item_name"_s, u"Kalkan"_s}});
                QFAIL("no error raised");
            } catch (const ApiError& e) {
                QVERIFY2(e.message().contains(u"kaydedilip kaydedilmediği bilinmiyor"_s),
                         qPrintable(e.message()));
            }
            QCOMPARE(api.uncertain_writes(), 1);
            // The thread fills the header text, so it is joined before the text is read.
            mute.wait();
            QVERIFY2(mute.head.contains("X-Tolvane-Request-ID: "), mute.head.constData());
        }
        // The first server has served its one connection, so the read gets a server of its own.
        MuteServer mute;
        Datadesk api(std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(mute.port)));
        try {
            api.get(u"/api/state"_s);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QVERIFY2(e.message().startsWith(u"Veri servisine ulaşılamadı"_s), qPrintable(e.message()));
        }
    }

    // A state's stamp tells whether it is the state answered last by every list of the state and
    // its settings: a copy with any of them changed, the last list included, has none.
    void state_stamp_notices_every_list_and_the_settings_data() {
        QTest::addColumn<QString>("key");
        // The keys are the ten lists filled by whole_state_reply() and the settings. A list added
        // there needs a row here to be covered.
        for (const QString& k : {u"inventory"_s, u"sales"_s, u"merchant_chars"_s, u"upgrade_sessions"_s,
                                 u"upgrades"_s, u"losses"_s, u"price_history"_s, u"watchlist"_s,
                                 u"capital_logs"_s, u"custom_items"_s, u"settings"_s})
            QTest::newRow(qPrintable(k)) << k;
    }
    void state_stamp_notices_every_list_and_the_settings() {
        QFETCH(QString, key);
        auto script = std::make_shared<Scripted>();
        script->replies = {whole_state_reply(7)};
        Datadesk api(script);
        QVariantMap mine = api.get(u"/api/state"_s);
        // Stamp 0 means that the map is not the state answered last, so an untouched answer must
        // have another value.
        QVERIFY(api.state_stamp(mine) != 0);
        // The settings are a map and the others are lists, so the changed value keeps the shape of
        // the one it replaces.
        if (key == u"settings"_s)
            mine.insert(key, QVariantMap{{u"display_unit"_s, u"GB"_s}});
        else
            mine.insert(key, QVariantList{QVariantMap{{u"id"_s, 2}}});
        QCOMPARE(api.state_stamp(mine), quint64(0));
    }

    // The caller owns its state: a change the service answers is applied to the client's own copy,
    // never to the caller's, and the caller learns what changed since the state it shows. A delta
    // the client cannot apply leaves the caller's state as it was and reloads the whole state.
    void a_change_leaves_the_callers_copy_alone() {
        auto script = std::make_shared<Scripted>();
        const QVariantMap put{{u"id"_s, 9}, {u"item_name"_s, u"Kalkan"_s}};
        // The base names the state held after the first reply, "lineage:7", so the delta can be
        // applied. It adds record 9 to the sales and leads to "lineage:8".
        QVariantMap delta{
            {u"base"_s, u"lineage:7"_s},
            {u"state"_s, u"lineage:8"_s},
            {u"tables"_s, QVariantMap{{u"sales"_s, QVariantMap{{u"put"_s, QVariantList{put}}}}}}};
        QVariantMap broken = delta;
        broken.insert(u"base"_s, u"lineage:8"_s);
        broken.insert(u"state"_s, u"lineage:9"_s);
        // The sales are changed before the unknown list is met: the client's copy is half changed.
        broken.insert(
            u"tables"_s,
            QVariantMap{{u"sales"_s, QVariantMap{{u"put"_s, QVariantList{QVariantMap{{u"id"_s, 10}}}}}},
                        {u"zzz"_s, QVariantMap()}});
        // Five replies serve four calls: the second post uses two of them, the delta that cannot
        // be applied and the whole state fetched in its place.
        script->replies = {whole_state_reply(7),
                           Reply::json({{u"state_delta"_s, delta}, {u"state_version"_s, 8}}),
                           Reply::json({{u"state_delta"_s, broken}, {u"state_version"_s, 9}}),
                           whole_state_reply(9), Reply::json({{u"ok"_s, true}})};
        Datadesk api(script);
        const QVariantMap mine = api.get(u"/api/state"_s);
        const QVariantMap copy = mine;
        const quint64 shown = api.state_stamp(mine);

        // The answer is the full state with the delta applied: the sales held record 1, record 9
        // is added, and so there are 2.
        const QVariantMap after = api.post(u"/api/sales"_s, {{u"qty"_s, 1}});
        QCOMPARE(mine, copy);
        QCOMPARE(core::list(mine, u"sales"_s).size(), 1);
        QCOMPARE(core::list(after, u"sales"_s).size(), 2);
        QCOMPARE(api.state_stamp(mine), quint64(0));
        // Stamps grow with each new state, so the one shown earlier can be handed to
        // changes_since() to learn which records changed.
        QVERIFY(api.state_stamp(after) > shown);
        const std::optional<datadesk::StateChange> since = api.changes_since(shown);
        QVERIFY(since);
        QCOMPARE(since->ids.value(u"sales"_s), QList<qint64>{9});

        // The post returns the reloaded state, so the caller gets version 9 without noticing that
        // the delta failed.
        const QVariantMap reloaded = api.post(u"/api/sales"_s, {{u"qty"_s, 2}});
        QCOMPARE(core::list(after, u"sales"_s).size(), 2); // untouched by the half-applied delta
        QCOMPARE(reloaded.value(u"state_version"_s).toLongLong(), 9);
        QCOMPARE(script->seen.last().path, u"/api/state"_s);
        QVERIFY(api.state_stamp(reloaded) != 0);

        // After this no map matches a held state, and the next request must not name one, or the
        // service could answer with a delta that has nothing to apply to.
        api.forget_state();
        QCOMPARE(api.state_stamp(reloaded), quint64(0));
        api.get(u"/api/echo"_s);
        QCOMPARE(script->seen.last().state_since, QString()); // names no state it let go of
    }

    // Long work: the request is made on this thread (naming the state held then), sent from
    // another, and its answer taken here; a lost answer keeps its id for the same write's retry.
    void a_call_sent_from_another_thread() {
        QVariantMap whole{
            {u"settings"_s, QVariantMap()}, {u"state_version"_s, 7}, {u"db_path"_s, u"/tmp/x.db"_s}};
        for (const QString& k :
             {u"inventory"_s, u"sales"_s, u"merchant_chars"_s, u"upgrade_sessions"_s, u"upgrades"_s,
              u"losses"_s, u"price_history"_s, u"watchlist"_s, u"capital_logs"_s, u"custom_items"_s})
            whole.insert(k, QVariantList());
        Reply state = Reply::json(whole);
        state.headers.append(qMakePair(QByteArray(wire::STATE_HEADER), QByteArray("lineage:7")));
        QVariantMap imported = whole;
        imported.insert(u"state_version"_s, 8);
        imported.insert(u"sales"_s, QVariantList{QVariantMap{{u"id"_s, 5}}});
        Reply after = Reply::json(imported);
        after.headers.append(qMakePair(QByteArray(wire::STATE_HEADER), QByteArray("lineage:8")));
        auto script = std::make_shared<Scripted>();
        script->replies = {state, lost_answer(), after};
        Datadesk api(script);
        api.get(u"/api/state"_s);

        const QVariantMap body{{u"replace_all"_s, true},
                               {u"sales"_s, QVariantList{QVariantMap{{u"id"_s, 5}}}}};
        // An exception that leaves a thread's function ends the program, so the error is caught
        // inside and handed back as text. The join comes before the return because the thread
        // writes to local variables.
        auto send_off = [](Datadesk::Call& call) {
            std::optional<Reply> reply;
            QString error;
            std::thread worker([&] {
                try {
                    reply = call.send();
                } catch (const ApiError& e) {
                    error = e.message();
                }
            });
            worker.join();
            return std::make_pair(reply, error);
        };
        // The request is complete once call() returns: it has its id and the name of the state
        // held at that moment.
        Datadesk::Call lost = api.call(u"POST"_s, u"/api/import"_s, body);
        const auto [none, why] = send_off(lost);
        QVERIFY(!none);
        QVERIFY(why.contains(u"iki kez kaydedilmez"_s));
        QCOMPARE(api.uncertain_writes(), 1);

        // Method, path and body equal those of the lost call, so this call gets the same id.
        Datadesk::Call retry = api.call(u"POST"_s, u"/api/import"_s, body);
        const auto [reply, error] = send_off(retry);
        QCOMPARE(error, QString());
        QVERIFY(reply);
        // Runs on this thread after the worker has ended. It takes in the answered state and
        // settles the uncertain write.
        const QVariantMap answer = api.finish(*reply);
        QCOMPARE(answer.value(u"state_version"_s).toLongLong(), 8);
        QCOMPARE(core::list(answer, u"sales"_s).size(), 1);
        QVERIFY(api.state_stamp(answer) != 0); // the answer's state is held here
        QCOMPARE(api.uncertain_writes(), 0);
        const QList<Request>& seen = script->seen;
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[1].state_since, u"lineage:7"_s);
        QCOMPARE(seen[1].body.toMap(), body);
        QCOMPARE(seen[2].request_id, seen[1].request_id);
        QVERIFY(!seen[1].request_id.isEmpty());
        try { // a second send has nothing left to send
            retry.send();
            QFAIL("sent twice");
        } catch (const ApiError&) {
        }
    }

    void http_address_of_another_scheme_is_refused_clearly() {
        // Building the transport with this address does not fail; the error comes with the first
        // request.
        Datadesk api(std::make_shared<datadesk::HttpTransport>(u"ftp://127.0.0.1:21"_s));
        try {
            api.get(u"/api/state"_s);
            QFAIL("no error raised");
        } catch (const ApiError& e) {
            QVERIFY(e.message().startsWith(u"Geçersiz veri servisi adresi"_s));
        }
    }
};

// Supplies a main function without a GUI application, so the tests run where there is no display.
// The generated file included after it is needed because the class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(ClientTest)
#include "test_client.moc"
