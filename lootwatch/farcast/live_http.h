#pragma once
// Inside of the live server: what a run shares with its request threads, and the request handling.
#include "farcast/farcast.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

namespace farcast::live {

enum class Phase { Reading, Answering, Draining };

// An open socket of a request thread.
struct Connection {
    Phase phase = Phase::Reading;
    quint64 order = 0;    // accept order: the oldest has the smallest
    bool evicted = false; // shut down to make room; its thread is ending
};

// One run of the server. Token and provider are set before the accept loop starts and never change;
// the rest is guarded by `lock`.
struct RunState {
    QByteArray access_token;
    DataProvider data_provider;

    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    std::map<int, Connection> connections; // open sockets of request threads
    quint64 accepted = 0;
    int in_provider = 0;              // data provider calls under way
};

// Answers one accepted connection and closes it; the body of a request thread. The socket is
// registered in run->connections before the thread starts.
void serve_connection(int fd, const std::shared_ptr<RunState>& run);

// The error answer of the server: status line with `reason`, Server, Date, Connection, a small HTML
// page as body (left out for HEAD).
QByteArray error_answer(int code, const QByteArray& reason, bool with_body = true);

// A request target split as a URL: scheme, network location, path, parameters of the last path
// segment, query and fragment. Leading slashes are reduced to one.
struct TargetParts {
    QByteArray scheme, netloc, path, params, query, fragment;
};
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

// "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray http_date(std::time_t when);

} // namespace farcast::live
