#pragma once
// Inside of the live server: the answers of one request on the suite's HTTP server (httpserver),
// and the parsing of the target and the token.
#include "farcast/farcast.h"

#include "httpserver/httpserver.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace farcast::live {

// The software the answers name in their Server header.
inline constexpr char SERVER_SOFTWARE[] = "TolvaneLive/1.0";

// A request target split as a URL: scheme, network location, path, parameters of the last path
// segment, query and fragment. Leading slashes are reduced to one.
struct TargetParts {
    QByteArray scheme, netloc, path, params, query, fragment;
};

// What a run shares with the requests it answers: set before the server starts, never changed.
struct RunShared {
    QByteArray access_token;
    DataProvider data_provider;
};

// Answers one request of a run: a GET on its worker thread; the writing methods already at their
// head, their body never read. Every answer is HTTP/1.0 and closes the connection.
class LiveFarmRequestHandler {
public:
    LiveFarmRequestHandler(const httpserver::Request& request, const RunShared& run)
        : m_req(request), m_run(run) {}

    httpserver::Answer do_GET() const;
    // "Method Not Allowed - Read Only Server", without the security headers.
    httpserver::Answer do_POST() const;
    httpserver::Answer do_PUT() const;
    httpserver::Answer do_DELETE() const;
    httpserver::Answer do_PATCH() const;

    void _send_security_headers(httpserver::Answer& answer) const;
    bool _is_authorized(const TargetParts& parts) const;

private:
    httpserver::Answer answer(int code, const QByteArray& content_type, QByteArray body) const;
    QByteArray live_body() const;

    const httpserver::Request& m_req;
    const RunShared& m_run;
};

// The head of a request, which decides it without reading any body: a GET of the page or the feed
// with the run's token goes on to the handler; any other GET (the health check, an unknown path,
// no or a wrong token) is answered at once, and one that announces a body gets 400; POST, PUT,
// DELETE and PATCH get 405 and any other method (HEAD, "get") 501.
httpserver::Admission admit(const httpserver::Request& head, const RunShared& run);

// The server's own refusals (a broken or oversized head, too many connections): the error page;
// a head that never came (408) is closed without an answer.
std::optional<httpserver::Answer> refusal(int status);

// The error answer: `code`, Server, a small HTML page naming `text` as its body.
httpserver::Answer error_answer(int code, const QByteArray& text);

TargetParts split_target(const QByteArray& target);

// Form decoding of a query: "&" separates pairs, the first "=" separates name and value, "+" is a
// space, percent escapes are UTF-8 (U+FFFD for broken bytes); pairs without "=" or with an empty
// value are dropped.
QList<QPair<QString, QString>> parse_form_query(const QByteArray& query);

// The token check: the first `k` of the query, else the first "X-Live-Token" header, white space
// stripped, compared in constant time with `expected`; empty or non-ASCII never passes.
bool is_authorized(const TargetParts& target, const std::optional<QByteArray>& header_token,
                   const QByteArray& expected);

// Equality whose time depends only on the length of `supplied`.
bool constant_time_equal(const QByteArray& supplied, const QByteArray& expected);

} // namespace farcast::live
