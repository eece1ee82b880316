/*
 * Performs a GET and follows redirects itself, one request per hop, so that every address passes
 * the https check before it is contacted. For each hop the URL is split into origin and target,
 * and two lambdas sit between the HTTP client and the caller's handlers: redirect and error
 * answers stop at the head, and the caller sees just the head and body of a 2xx answer. Flags set
 * by the lambdas then decide between the next hop, an exception and a GetOutcome.
 */
#include "farcast/https_get.h"

#include "farcast/farcast.h"

#include "core/http_client.h"

#include <QUrl>

#include <optional>

namespace farcast::net {

namespace {

// Other 3xx codes, such as 304, are not followed and end as a refused status.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

bool is_https_url(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !u.host().isEmpty() && u.userInfo().isEmpty();
}

GetOutcome https_get(const GetRequest& request, const GetHandlers& handlers) {
    QUrl url(request.url, QUrl::StrictMode);
    for (int hop = 0;; ++hop) {
        if (!is_https_url(url.toString(QUrl::FullyEncoded)))
            throw Error((hop == 0
                             ? QStringLiteral("Güvenli olmayan adres reddedildi (yalnızca https): ")
                             : QStringLiteral("Güvenli olmayan yönlendirme reddedildi (yalnızca https): ")) +
                        url.toString(QUrl::RemoveUserInfo));
        QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        core::http::Request req;
        req.base_url = origin.toString(QUrl::FullyEncoded);
        req.target = url.path(QUrl::FullyEncoded).toUtf8();
        if (req.target.isEmpty()) req.target = "/";
        if (url.hasQuery()) req.target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        // Asks for an unencoded body, so that chunks and Content-Length refer to the file's own
        // bytes.
        req.headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
        req.headers.append(request.headers);
        req.connect_timeout_ms = request.connect_timeout_ms;
        req.read_timeout_ms = request.read_timeout_ms;
        req.extra_ca_file = request.extra_ca_file;

        // These are fresh for each hop and record why a lambda stopped the transfer.
        QString location;
        bool follow = false;
        bool cancelled = false;
        bool refused_status = false;
        req.on_head = [&](int status, const core::http::Headers& headers) {
            QByteArray length;
            std::optional<QByteArray> location_header;
            for (const auto& [k, v] : headers) {
                if (k.compare("Location", Qt::CaseInsensitive) == 0) location_header = v;
                if (k.compare("Content-Length", Qt::CaseInsensitive) == 0) length = v;
            }
            // With max_redirects at 0, or without a Location header, a redirect falls through to
            // the status check below and is refused.
            if (is_redirect(status) && request.max_redirects > 0 && location_header) {
                location = QString::fromUtf8(*location_header);
                follow = true;
                return false;
            }
            if (status < 200 || status > 299) {
                refused_status = true;
                return false;
            }
            if (handlers.on_head && !handlers.on_head(status, length)) {
                cancelled = true;
                return false;
            }
            return true;
        };
        req.on_data = [&](const char* data, size_t size) {
            if (handlers.on_data && !handlers.on_data(data, size)) {
                cancelled = true;
                return false;
            }
            return true;
        };
        const core::http::Response res = core::http::send(req);
        // The flags are tested before res.ok(), so a stop requested here is not reported as a
        // failed download.
        if (follow) {
            // With max_redirects = 2, hops 0 and 1 may each lead on; a redirect received on hop 2
            // throws.
            if (hop + 1 > request.max_redirects)
                throw Error(QStringLiteral("Çok fazla yönlendirme: ") + url.toString(QUrl::RemoveUserInfo));
            url = url.resolved(QUrl(location));
            continue;
        }
        if (refused_status)
            throw Error(QStringLiteral("Sunucu HTTP %1 yanıtı verdi (%2).").arg(res.status).arg(url.host()));
        if (cancelled) return GetOutcome::Cancelled;
        if (res.failure == core::http::Failure::BadAddress)
            throw Error(QStringLiteral("Güvenli bağlantı hazırlanamadı: ") + url.host());
        if (!res.ok())
            throw Error(QStringLiteral("İndirme başarısız: %1 (%2).").arg(res.failure_text, url.host()));
        return GetOutcome::Done;
    }
}

} // namespace farcast::net
