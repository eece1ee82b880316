#pragma once
// Inside of the server: the checks of a request's head that the library leaves to us, the answers
// we write on a socket ourselves (refusals before the library speaks, or in mid-body), and the
// listening socket.
#include "httpserver/httpserver.h"

#include <QString>

#include <chrono>

namespace httpserver::detail {

using Clock = std::chrono::steady_clock;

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

Failure too_large(qint64 max_body);

// The bytes of `a` as an answer that closes the connection.
QByteArray raw_answer(const Answer& a);

// "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray http_date();

bool is_loopback(const QByteArray& numeric_address);

QString bind_error(const QString& host, int port, int err);
// A listening socket on `host`:`port` (the first address that binds), or -1 with *error set.
int bind_listener(const QString& host, int port, QString* error, bool* v6);

} // namespace httpserver::detail
