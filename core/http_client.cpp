/*
 * Turns one Request into one cpp-httplib exchange and reports its outcome in a Response. send()
 * first splits the address into an origin, which the client connects to, and a path prefix, which
 * goes in front of the target. It then sets the time-outs and options, and last hands the request
 * over in a blocking call. The streaming hooks run inside that call and share the Response that is
 * returned, so their reference captures stay valid. origin_of() uses the same parsing, so its text
 * equals the origin a Response carries.
 */
#include "core/http_client.h"

#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <tuple>
#include <utility>

using namespace Qt::StringLiterals;

namespace core::http {

namespace {

// What a failed request is, and the Turkish words for it.
std::pair<Failure, QString> failure_of(httplib::Error error) {
    switch (error) {
    case httplib::Error::Connection:
        return {Failure::Connect, u"bağlantı kurulamadı"_s};
    case httplib::Error::ConnectionTimeout:
        return {Failure::Timeout, u"bağlantı zaman aşımına uğradı"_s};
    case httplib::Error::Read:
        return {Failure::Read, u"yanıt alınamadı (zaman aşımı veya kopan bağlantı)"_s};
    case httplib::Error::Write:
        return {Failure::Write, u"istek gönderilemedi"_s};
    case httplib::Error::BindIPAddress:
        return {Failure::Connect, u"yerel ağ adresi kullanılamadı"_s};
    case httplib::Error::Canceled:
        return {Failure::Cancelled, u"istek iptal edildi"_s};
    case httplib::Error::SSLConnection:
        return {Failure::Tls, u"güvenli bağlantı kurulamadı"_s};
    case httplib::Error::SSLLoadingCerts:
        return {Failure::Tls, u"güvenilen sertifikalar yüklenemedi"_s};
    case httplib::Error::SSLServerVerification:
        return {Failure::Tls, u"sunucunun sertifikası doğrulanamadı"_s};
    case httplib::Error::Compression:
        return {Failure::Other, u"sıkıştırılmış yanıt açılamadı"_s};
    case httplib::Error::ExceedRedirectCount:
        return {Failure::Other, u"yönlendirme izlenmez"_s};
    // Errors without a case of their own, Unknown among them, share these words; send() looks at
    // the raw error again to set maybe_delivered.
    default:
        return {Failure::Other, u"bilinmeyen ağ hatası"_s};
    }
}

// Seconds and microseconds of a time-out in milliseconds; never zero, which would mean no limit.
std::pair<time_t, time_t> split_ms(int ms) {
    // 1500 ms becomes 1 s and 500000 µs; 0 or a negative value becomes 1 ms, that is 0 s and 1000
    // µs.
    const int v = std::max(ms, 1);
    return {time_t(v / 1000), time_t((v % 1000) * 1000)};
}

struct Parsed {
    QUrl url;
    QString origin;
};

std::optional<Parsed> parse(const QString& base_url) {
    const QUrl url(base_url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
        return std::nullopt;
    const int port = url.port(scheme == u"https"_s ? 443 : 80);
    const QString host = url.host(QUrl::FullyEncoded);
    const QString bracketed = host.contains(u':') ? u"["_s + host + u"]"_s : host;
    return Parsed{url, scheme + u"://"_s + bracketed + u':' + QString::number(port)};
}

Headers headers_of(const httplib::Headers& in) {
    Headers out;
    for (const auto& [k, v] : in)
        out.append({QByteArray::fromStdString(k), QByteArray::fromStdString(v)});
    return out;
}

} // namespace

// The first match wins when a name repeats; a missing header and one with an empty value both give
// an empty array.
QByteArray Response::header(QByteArrayView name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

QString origin_of(const QString& base_url) {
    const auto p = parse(base_url);
    return p ? p->origin : QString();
}

Response send(const Request& request) {
    Response out;
    const auto parsed = parse(request.base_url);
    if (!parsed) {
        out.failure = Failure::BadAddress;
        out.failure_text = u"geçersiz adres"_s;
        return out;
    }
    // Set before anything is sent, so a failed response names its origin too.
    out.origin = parsed->origin;
    // A fresh client per request: nothing shared between threads, nothing left half-open.
    httplib::Client cli(parsed->origin.toStdString());
    if (!cli.is_valid()) {
        out.failure = Failure::BadAddress;
        out.failure_text = u"geçersiz adres"_s;
        return out;
    }
    const auto [cs, cus] = split_ms(request.connect_timeout_ms);
    const auto [rs, rus] = split_ms(request.read_timeout_ms);
    const auto [ws, wus] =
        split_ms(request.write_timeout_ms > 0 ? request.write_timeout_ms : request.read_timeout_ms);
    cli.set_connection_timeout(cs, cus);
    cli.set_read_timeout(rs, rus);
    cli.set_write_timeout(ws, wus);
    cli.set_keep_alive(false);
    cli.set_follow_location(false);
    cli.set_url_encode(false); // the target is encoded already
    cli.set_decompress(request.decompress);
    if (parsed->url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0) {
        cli.enable_server_certificate_verification(true);
        if (!request.extra_ca_file.isEmpty()) cli.set_ca_cert_path(request.extra_ca_file.toStdString());
    }

    // Only the path of the base address is used, not its query. Its trailing slashes go, so
    // "/api/" and "/v1?x=1" join as "/api/v1?x=1".
    QByteArray target = parsed->url.path(QUrl::FullyEncoded).toUtf8();
    while (target.endsWith('/'))
        target.chop(1);
    target += request.target;
    // With neither a prefix nor a target the request still needs a path.
    if (target.isEmpty()) target = "/";

    httplib::Request req;
    req.method = request.method.toStdString();
    req.path = target.toStdString();
    for (const auto& [k, v] : request.headers)
        req.headers.emplace(k.toStdString(), v.toStdString());
    if (!req.has_header("Accept-Encoding")) req.set_header("Accept-Encoding", "identity");
    if (request.body) req.body.assign(request.body->constData(), size_t(request.body->size()));
    if (request.on_head) {
        // Status and headers are stored before the hook is asked, so they remain in the Response
        // when it cancels the request.
        req.response_handler = [&](const httplib::Response& res) {
            out.status = res.status;
            out.headers = headers_of(res.headers);
            return request.on_head(res.status, out.headers);
        };
    }
    if (request.on_data) {
        req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
            return request.on_data(data, size);
        };
    }

    httplib::Result res = cli.send(req);
    // Only a missing answer counts as a failure: a 404 or 500 passes this test and returns with
    // Failure::None, its status left to the caller.
    if (!res) {
        std::tie(out.failure, out.failure_text) = failure_of(res.error());
        // Sent whole and then no answer; a failure to connect or to write means it never arrived whole.
        out.maybe_delivered = res.error() == httplib::Error::Read || res.error() == httplib::Error::Unknown;
        return out;
    }
    out.status = res->status;
    out.headers = headers_of(res->headers);
    out.body = QByteArray(res->body.data(), qsizetype(res->body.size()));
    return out;
}

} // namespace core::http
