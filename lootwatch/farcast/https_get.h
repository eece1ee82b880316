#pragma once
// GET over HTTPS only: every address, redirects included, must be https; certificates are checked
// against the system's store (and an extra file when given).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace farcast::net {

struct GetRequest {
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    int connect_timeout_ms = 60000;
    int read_timeout_ms = 60000;
    int max_redirects = 0; // 0: a redirect is an error status like any other
    QString extra_ca_file;
};

struct GetHandlers {
    // Called once the final answer's head is in: its status and its Content-Length text (empty when
    // missing). Returning false cancels.
    std::function<bool(int status, const QByteArray& content_length)> on_head;
    // One chunk of the body; returning false cancels.
    std::function<bool(const char* data, size_t size)> on_data;
};

enum class GetOutcome { Done, Cancelled };

// Throws farcast::Error with a Turkish text for a refused address, a failed connection, a broken
// transfer or too many redirects. A cancel by a handler returns Cancelled.
GetOutcome https_get(const GetRequest& request, const GetHandlers& handlers);

// Only "https" addresses with a host pass.
bool is_https_url(const QString& url);

} // namespace farcast::net
