#pragma once
// The runtime's HTTP client, shared by the health probe and the forwarding to the host.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace hostlink::detail {

struct Exchange {
    int status = 0; // 0: no answer; `failure` says why
    QString failure;
    bool maybe_delivered = false; // no answer, but the whole request may have reached the host
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(QByteArrayView name) const;
};

// One request to base_url + path_with_query, never through a proxy and never following a
// redirect; the time-out applies to connecting and to every wait for data.
Exchange send_request(const QString& base_url, const QByteArray& method, const QByteArray& path_with_query,
                      const QList<QPair<QByteArray, QByteArray>>& headers, const std::optional<QByteArray>& body,
                      double timeout_seconds, bool decompress);

} // namespace hostlink::detail
