// The health probe of a host, and what its refusals of a PIN look like.
#include "hostlink/hostlink.h"

#include "core/http_client.h"
#include "core/json.h"
#include "core/records.h"

#include <QUtf8StringView>

using namespace Qt::StringLiterals;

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

ProbeResult probe_remote_host(const QString& host_url, const QString& pin, double timeout,
                              const HeaderList& identity) {
    ProbeResult r;
    const QString url = normalize_host_url(host_url, DEFAULT_HTTP_PORT);
    if (url.isEmpty()) {
        r.message = u"Geçersiz sunucu adresi."_s;
        return r;
    }
    HeaderList headers = identity;
    headers.append({QByteArrayLiteral("X-Tolvane-Pin"), percent_encode(pin)});
    core::http::Request req;
    req.base_url = url;
    req.target = "/api/health";
    req.headers = headers;
    req.connect_timeout_ms = req.read_timeout_ms = std::max(1, int(timeout * 1000));
    req.decompress = true;
    const core::http::Response ex = core::http::send(req);
    const QString unreachable = u"Ana sunucuya ulaşılamadı ("_s + url + u"): "_s;
    r.status = ex.status;
    if (ex.status == 0) {
        r.message = unreachable + ex.failure_text;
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
        r.message = unreachable +
                    (v.isValid() ? u"yanıt bir JSON nesnesi değil"_s : u"yanıt JSON değil ("_s + err + u')');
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
