// The runtime's one HTTP client: straight to the LAN address (no proxy is ever read), no redirect
// followed, a time-out on every step. Used by the health probe and by the forwarding to the host.
#include "hostlink/http_client.h"
#include "hostlink/hostlink.h"

#include "core/http_errors.h"
#include "core/json.h"
#include "core/records.h"

#include <QUrl>
#include <QUtf8StringView>

#include <httplib.h>

using namespace Qt::StringLiterals;

namespace hostlink::detail {

namespace {

void set_timeouts(httplib::Client& cli, double seconds) {
    const qint64 us = std::max<qint64>(1000, qint64(seconds * 1e6));
    const time_t s = time_t(us / 1'000'000);
    const time_t rest = time_t(us % 1'000'000);
    cli.set_connection_timeout(s, rest);
    cli.set_read_timeout(s, rest);
    cli.set_write_timeout(s, rest);
}

} // namespace

Exchange send_request(const QString& base_url, const QByteArray& method, const QByteArray& path_with_query,
                      const QList<QPair<QByteArray, QByteArray>>& headers, const std::optional<QByteArray>& body,
                      double timeout_seconds, bool decompress) {
    Exchange ex;
    const QUrl url(base_url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s)) {
        ex.failure = u"geçersiz adres"_s;
        return ex;
    }
    const int port = url.port(scheme == u"https"_s ? 443 : 80);
    const QString host = url.host().contains(u':') ? u"["_s + url.host() + u"]"_s : url.host();
    const std::string origin = (scheme + u"://"_s + host + u':' + QString::number(port)).toStdString();
    // A fresh client per request: nothing shared between threads, nothing left half-open.
    httplib::Client cli(origin);
    if (!cli.is_valid()) {
        ex.failure = u"geçersiz adres"_s;
        return ex;
    }
    set_timeouts(cli, timeout_seconds);
    cli.set_keep_alive(false);
    cli.set_follow_location(false);
    cli.set_url_encode(false);
    cli.set_decompress(decompress);

    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    while (target.endsWith('/'))
        target.chop(1);
    target += path_with_query;

    httplib::Request req;
    req.method = method.toStdString();
    req.path = target.toStdString();
    for (const auto& [k, v] : headers)
        req.headers.emplace(k.toStdString(), v.toStdString());
    if (!req.has_header("Accept-Encoding")) req.set_header("Accept-Encoding", "identity");
    if (body) req.body.assign(body->constData(), size_t(body->size()));

    httplib::Result res = cli.send(req);
    if (!res) {
        ex.failure = core::http_error_text(res.error());
        // Sent whole and then no answer; a failure to connect or to write means it never arrived whole.
        ex.maybe_delivered = res.error() == httplib::Error::Read || res.error() == httplib::Error::Unknown;
        return ex;
    }
    ex.status = res->status;
    ex.body = QByteArray(res->body.data(), qsizetype(res->body.size()));
    for (const auto& [k, v] : res->headers)
        ex.headers.append({QByteArray::fromStdString(k), QByteArray::fromStdString(v)});
    return ex;
}

QByteArray Exchange::header(QByteArrayView name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

} // namespace hostlink::detail

namespace hostlink {

namespace {
QString error_of(const QByteArray& body) {
    return core::parse_json(body).toMap().value(u"error"_s).toString();
}
} // namespace

bool is_pin_refusal(int status, const QByteArray& body) {
    if (status != 403 && status != 429) return false;
    const QString error = error_of(body);
    return status == 403 ? error.startsWith(QString::fromUtf8(PIN_WRONG_TEXT))
                         : error.startsWith(QString::fromUtf8(PIN_LIMIT_PREFIX));
}

ProbeResult probe_remote_host(const QString& host_url, const QString& pin, double timeout, const HeaderList& identity) {
    ProbeResult r;
    const QString url = normalize_host_url(host_url, DEFAULT_HTTP_PORT);
    if (url.isEmpty()) {
        r.message = u"Geçersiz sunucu adresi."_s;
        return r;
    }
    HeaderList headers = identity;
    headers.append({QByteArrayLiteral("X-Tolvane-Pin"), percent_encode(pin)});
    const detail::Exchange ex = detail::send_request(url, "GET", "/api/health", headers, std::nullopt, timeout, true);
    const QString unreachable = u"Ana sunucuya ulaşılamadı ("_s + url + u"): "_s;
    r.status = ex.status;
    if (ex.status == 0) {
        r.message = unreachable + ex.failure;
        return r;
    }
    if (ex.status == 403) {
        // A host without a PIN of its own says so; any other 403 is a wrong PIN.
        const bool unset = error_of(ex.body) == QString::fromUtf8(PIN_NOT_SET_TEXT);
        r.message = unset ? QString::fromUtf8(PIN_NOT_SET_TEXT)
                          : u"Ağ PIN şifresi hatalı! Ana sunucudaki PIN ile aynı olmalı."_s;
        r.pin_refused = true;
        return r;
    }
    if (is_pin_refusal(ex.status, ex.body)) { // the host's own words: how long the block lasts
        r.message = error_of(ex.body);
        r.pin_refused = true;
        return r;
    }
    if (ex.status < 200 || ex.status >= 300) {
        // The host's own reason, when it gave one (a name it does not take, a folder it cannot read).
        const QString why = error_of(ex.body).trimmed();
        r.message = u"HTTP Hatası ("_s + QString::number(ex.status) + u')' +
                    (why.isEmpty() ? QString() : u": "_s + why);
        return r;
    }
    if (!QUtf8StringView(ex.body).isValidUtf8()) {
        r.message = unreachable + u"yanıt UTF-8 değil"_s;
        return r;
    }
    QString err;
    const QVariant v = core::parse_json(ex.body, &err);
    if (v.typeId() != QMetaType::QVariantMap) {
        r.message = unreachable + (v.isValid() ? u"yanıt bir JSON nesnesi değil"_s : u"yanıt JSON değil ("_s + err + u')');
        return r;
    }
    const QVariantMap health = v.toMap();
    if (core::is_false(health.value(u"ok"_s))) {
        r.message = u"Geçersiz sunucu yanıtı."_s;
        return r;
    }
    r.ok = true;
    r.health = health;
    return r;
}

} // namespace hostlink
