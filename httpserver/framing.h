#pragma once
// Inside of the server: the checks of a request's head that the library leaves to us, the answers
// we write on a socket ourselves (refusals before the library speaks, or in mid-body), and the
// listening socket.
#include "httpserver/httpserver.h"

#include <QString>

#include <sys/socket.h>

#include <chrono>
#include <vector>

namespace httpserver::detail {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr int DRAIN_MS = 1000;            // reading what a refused client still sends
constexpr int LOOK_MS = 1;                // a handler holds the I/O role at most about twice this
constexpr int KEEP_LOOKING_MS = 1000;     // ... looked at while the role was left open this lately
constexpr qint64 DRAIN_MAX = 1024 * 1024; // ... at most this much

struct Failure {
    int status = 0;
    QString message;
    explicit operator bool() const { return status != 0; }
};

// What a head announces about its body.
struct Framing {
    qint64 content_length = -1;
    bool chunked = false;
};

// The rules of a head beyond those the library holds: sizes and counts, characters of the
// target and the fields, one Content-Length or one chunked coding, Expect.
Failure check_head(const Request& head, const Server::Limits& limits, Framing* framing);

// The first head of a connection, checked as it came before the library reads it: what the library
// would refuse in words of its own (a request line or version it does not take, a folded or broken
// header line, a Content-Length that is no plain number, a head above the cap). `head` runs from
// the request line through the blank line.
Failure check_raw_head(QByteArrayView head, const Server::Limits& limits);
// Past the blank line that ends the head in `bytes`, or -1 when it has not come whole; *start is
// where its request line begins (blank lines before it are skipped, as the library does).
qsizetype head_end(QByteArrayView bytes, qsizetype* start);

// The library's memory for one connection: the head, its fields and query items, the answer's head
// (head_pool_bytes), and the list of an answer's pieces (the library copies it there).
inline constexpr qsizetype ANSWER_PIECES_MAX = 256; // more are joined into one buffer
inline constexpr qint64 ANSWER_PIECES_ROOM = ANSWER_PIECES_MAX * 16;
qint64 head_pool_bytes(const Server::Limits& limits);
qint64 pool_bytes(const Server::Limits& limits);

// What a head that passed check_raw_head tells of its body: its length, or that it is not known
// (a Transfer-Encoding).
struct RawFraming {
    qint64 length = 0;
    bool known = true;
};
RawFraming raw_framing(QByteArrayView head);

// The requests that came whole in `bytes` (the connection's bytes from `at` on), followed as far as
// they can be: each head checked with check_raw_head, a body of known length stepped over.
struct Walk {
    std::vector<qint64> ends; // where each request that passed ends, past its body; -1: not known
    qint64 next_head = 0;     // where the first head not checked begins; -1: not known
    Failure bad;              // that head's failure, when it came whole and did not pass
};
Walk walk_heads(QByteArrayView bytes, qint64 at, const Server::Limits& limits);

// Whether the request asks for the connection to end after its answer.
bool wants_close(const Request& head);

// How many bytes of the connection the reader of the socket has taken, or -1 when the system does
// not tell. After the caller's half-close it is one more.
qint64 bytes_taken(int fd);

Failure too_large(qint64 max_body);

// The bytes of `a` as an answer that closes the connection.
QByteArray raw_answer(const Answer& a);

// "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray http_date();

bool is_loopback(const QByteArray& numeric_address);
// "127.0.0.1", "::1"; an IPv4 address mapped into IPv6 as IPv4.
QByteArray numeric_address(const sockaddr* sa);

// Writes what fits at once; a refusal is small and the socket has written nothing else yet.
void send_now(int fd, const QByteArray& bytes);
// Writes all of `bytes` within a second (on a thread that may wait).
void send_all(int fd, const QByteArray& bytes);
// Swallows what the client still sends, for a second at most, so that the close does not reset
// the connection before the client has read the answer.
void drain(int fd);

QString bind_error(const QString& host, int port, int err);
// A listening socket on `host`:`port` (the first address that binds), or -1 with *error set.
int bind_listener(const QString& host, int port, QString* error, bool* v6);

} // namespace httpserver::detail
