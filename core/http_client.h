#pragma once
// The one HTTP client of the suite (cpp-httplib underneath), shared by the data client, the LAN
// runtime and the farm's downloads: one request to an http or https origin, straight to it (no
// system proxy is ever read), no redirect followed, a time-out on connecting and on every wait
// for data. Failures come back in the response, in Turkish; nothing is thrown.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace core::http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    // "http://host:port/prefix" (or https); the target is appended to its path.
    QString base_url;
    QByteArray method = "GET";
    QByteArray target; // path and query, already encoded
    Headers headers;   // "Accept-Encoding: identity" unless one is given
    std::optional<QByteArray> body;
    int connect_timeout_ms = 10000;
    int read_timeout_ms = 10000; // each wait for data
    int write_timeout_ms = 0;    // each wait to send; 0: the read time-out
    bool decompress = false;     // inflate a gzip answer
    QString extra_ca_file;       // https: trusted besides the system's store

    // A streamed answer: on_head once its head is in, on_data for each piece of its body (then
    // not kept); either returning false cancels the request.
    std::function<bool(int status, const Headers& headers)> on_head;
    std::function<bool(const char* data, size_t size)> on_data;
};

enum class Failure { None, BadAddress, Connect, Timeout, Write, Read, Tls, Cancelled, Other };

struct Response {
    int status = 0; // the answer's status; 0 without an answer
    Headers headers;
    QByteArray body;
    Failure failure = Failure::None;
    QString failure_text; // Turkish words for the failure
    // No answer, but the whole request may have reached the other side (a write may be stored).
    bool maybe_delivered = false;
    QString origin; // "scheme://host:port" the request went to

    bool ok() const { return failure == Failure::None; }
    QByteArray header(QByteArrayView name) const;
};

Response send(const Request& request);

// "scheme://host:port" of an address, empty when it is no http or https address with a host.
QString origin_of(const QString& base_url);

} // namespace core::http
