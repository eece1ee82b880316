#pragma once
// The suite's one HTTP/1.1 server, on libmicrohttpd: one thread at a time drives every connection
// and others run the handlers (a handler holds up the I/O for a millisecond or two at most), a
// request handed to the caller's handler once its head was admitted and its body read, and the
// limits that keep slow, broken or greedy callers from holding it (head and body time-outs, header
// and body caps, requests per connection, connection caps per address and in all). When full, a
// new connection takes the place of one that was answered already, or of the oldest that holds
// nobody's work; a caller on this PC, or one whose admission vouched for it, also takes the place
// of an unknown caller's body or answer, and an unknown caller never takes a known one's place. Every head is
// checked before the library reads it, so that all refusals of a head are in the caller's words; only a
// broken chunk size in a body gets the library's own page. A connection that ends after an answer swallows
// what its caller still sends for a moment, so that the caller reads every answer instead of a reset.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace httpserver {

using Fields = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    QByteArray method; // as sent ("GET", "get" ...)
    QByteArray target; // as sent: path and query, nothing decoded
    bool http10 = false;
    Fields headers;       // names in lower case, values without blanks around them, in their order
    qint64 head_size = 0; // bytes of the request line and headers
    QByteArray peer;      // numeric address of the caller ("127.0.0.1", "::1")
    bool peer_loopback = false;

    QByteArray body;   // the body, unless it went to a file
    QString body_file; // the body's file when the admission asked for one; removed after the handler
    qint64 body_size = 0;
    bool has_body = false; // a Content-Length above 0 or a chunked body was announced
    bool trusted = false;  // the admission vouched for the caller (Admission::trusted)

    int count(QByteArrayView name) const;        // `name` in lower case
    QByteArray value(QByteArrayView name) const; // the first such header's value, or empty
    // Whether Accept-Encoding names gzip (or "*") without "q=0".
    bool accepts_gzip() const;
};

struct Answer {
    int status = 200;
    QByteArray content_type;
    Fields headers; // Content-Length, Connection and Transfer-Encoding are the server's own
    QByteArray body;
    // A large body that lies in pieces elsewhere, sent one after the other as they lie (then
    // `body` stays empty and the answer is not compressed); `owner` keeps their bytes unchanged
    // until the answer is out. More than 256 pieces are joined into one buffer first.
    std::vector<std::pair<const char*, qsizetype>> pieces;
    std::shared_ptr<const void> owner;
    bool close = false;    // close the connection after this answer
    bool http10 = false;   // an HTTP/1.0 status line, and the connection closed after it
    bool compress = false; // gzip it when the caller takes gzip, it is 2xx and large enough
};

// What the caller lets in, decided on a request's head alone.
struct Admission {
    std::optional<Answer> refusal; // answered at once; the body is swallowed, never kept; then closed
    qint64 max_body = -1;          // -1: Server::Limits::max_body
    QString body_dir;              // not empty: the body is written to a file in this folder
    bool writer = false;           // a writer never takes the last free worker
    // The caller proved who it is (a PIN, say): its address keeps its connections' places against
    // unknown callers for a while, and the handler sees Request::trusted.
    bool trusted = false;
};

// The bodies of the server's own refusals. `status` is one of 400, 408, 413, 417, 431, 500 and
// 503, `message` a Turkish sentence. No answer: the connection is closed without one.
using Refusals = std::function<std::optional<Answer>(int status, const QString& message)>;
using Admit = std::function<Admission(const Request& head)>;
// Runs on a worker thread, several at once; an exception becomes the 500 refusal. It may take the
// body out of the request, to free it before its own work.
using Handle = std::function<Answer(Request& request)>;

class Server {
public:
    struct Limits {
        int head_timeout_ms = 5000;  // a new connection's head, from the accept
        int idle_timeout_ms = 10000; // a kept-alive connection between two requests
        int body_grace_ms = 5000;    // a body or an answer may lag the rate floor by this much
        qint64 min_rate = 64 * 1024; // bytes per second, reading a body and writing an answer
        qint64 max_body = 64 * 1024 * 1024;
        qint64 max_head = 28 * 1024; // request line and headers; above 28 KiB each connection costs more
        qint64 max_line = 16 * 1024; // the target, and each header line
        int max_header_lines = 100;
        int max_requests = 1000; // on one connection; the last one's answer closes it
        int max_conns_per_addr = 32;
        int max_conns = 512;
        int refusal_slack = 64;              // connections above max_conns that still get a 503 answer
        int workers = 0;                     // handler calls at once; 0: one per core, at least 4, at most 16
        qint64 large_body = 2 * 1024 * 1024; // bodies above this many bytes ...
        int max_large_bodies = 1;            // ... are read and handled this many at a time
    };

    Server(Admit admit, Handle handle, Refusals refusals);
    ~Server(); // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Takes effect at the next start.
    void set_limits(const Limits& limits);
    Limits limits() const;

    // Binds `host` (a name or an address; empty is 127.0.0.1) and `port` (0: any free one), and
    // serves on threads of its own. False with a Turkish message when the address cannot be had.
    bool start(const QString& host, int port, QString* error);
    // Stops listening at once. Connections still reading a request, or idle, are closed; answers
    // being made or written get `answer_grace_ms` to finish, then every connection is closed. A
    // handler call under way is always waited for, and every thread is joined before it returns.
    void stop(int answer_grace_ms = 0);
    int port() const;
    bool running() const;

    // Open connections, those evicted or refused included until they are closed (for tests).
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A body that an admission sends to a file is written to "govde-…" in its folder, removed once the
// request is done. A process that died leaves its files: this removes those that no running
// server of any process is writing or reading.
inline constexpr char BODY_FILE_PREFIX[] = "govde-";
void remove_stale_body_files(const QString& dir);

// Answers below this many bytes fit one packet as they are and are not compressed.
inline constexpr qsizetype GZIP_MIN = 1400;

// The status text of a status code, the one table of the server.
QByteArray reason_phrase(int status);

} // namespace httpserver
