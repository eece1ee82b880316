#include "farcast/https_get.h"

#include "farcast/farcast.h"

#include "core/http_errors.h"

#include <QUrl>

#include <httplib.h>

namespace farcast::net {

namespace {

void set_timeout(int ms, const std::function<void(time_t, time_t)>& setter) {
    const int v = ms > 0 ? ms : 1;
    setter(static_cast<time_t>(v / 1000), static_cast<time_t>((v % 1000) * 1000));
}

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
        const std::string host = url.host(QUrl::FullyEncoded).toStdString();
        httplib::SSLClient cli(host, url.port(443));
        if (!cli.is_valid()) throw Error(QStringLiteral("Güvenli bağlantı hazırlanamadı: ") + url.host());
        cli.enable_server_certificate_verification(true);
        if (!request.extra_ca_file.isEmpty()) cli.set_ca_cert_path(request.extra_ca_file.toStdString());
        set_timeout(request.connect_timeout_ms,
                    [&](time_t s, time_t us) { cli.set_connection_timeout(s, us); });
        set_timeout(request.read_timeout_ms, [&](time_t s, time_t us) { cli.set_read_timeout(s, us); });
        set_timeout(request.read_timeout_ms, [&](time_t s, time_t us) { cli.set_write_timeout(s, us); });
        cli.set_keep_alive(false);
        cli.set_follow_location(false);
        cli.set_url_encode(false);
        cli.set_decompress(false);

        httplib::Headers headers;
        headers.emplace("Accept-Encoding", "identity");
        for (const auto& [k, v] : request.headers)
            headers.emplace(k.toStdString(), v.toStdString());

        QString path = url.path(QUrl::FullyEncoded);
        if (path.isEmpty()) path = QStringLiteral("/");
        if (url.hasQuery()) path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);

        int status = 0;
        QString location;
        bool follow = false;
        bool cancelled = false;
        bool refused_status = false;
        auto on_response = [&](const httplib::Response& res) {
            status = res.status;
            if (is_redirect(status) && request.max_redirects > 0 && res.has_header("Location")) {
                location = QString::fromStdString(res.get_header_value("Location"));
                follow = true;
                return false;
            }
            if (status < 200 || status > 299) {
                refused_status = true;
                return false;
            }
            const QByteArray length = QByteArray::fromStdString(res.get_header_value("Content-Length"));
            if (handlers.on_head && !handlers.on_head(status, length)) {
                cancelled = true;
                return false;
            }
            return true;
        };
        auto on_body = [&](const char* data, size_t size) {
            if (handlers.on_data && !handlers.on_data(data, size)) {
                cancelled = true;
                return false;
            }
            return true;
        };
        const httplib::Result res = cli.Get(path.toStdString(), headers, on_response, on_body);
        if (follow) {
            if (hop + 1 > request.max_redirects)
                throw Error(QStringLiteral("Çok fazla yönlendirme: ") + url.toString(QUrl::RemoveUserInfo));
            url = url.resolved(QUrl(location));
            continue;
        }
        if (refused_status)
            throw Error(QStringLiteral("Sunucu HTTP %1 yanıtı verdi (%2).").arg(status).arg(url.host()));
        if (cancelled) return GetOutcome::Cancelled;
        if (!res)
            throw Error(QStringLiteral("İndirme başarısız: %1 (%2).").arg(core::http_error_text(res.error()), url.host()));
        return GetOutcome::Done;
    }
}

} // namespace farcast::net
