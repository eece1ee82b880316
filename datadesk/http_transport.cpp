#include "datadesk/datadesk.h"

#include "core/gzip.h"
#include "core/http_client.h"
#include "core/json.h"

#include <QUrl>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

using wire::Caller;
using wire::Reply;
using wire::Request;
using wire::STATE_SINCE_HEADER;

namespace datadesk {

namespace {

constexpr qsizetype GZIP_BODY_FROM = 64 * 1024;

// Names, characters and PINs may be Turkish: they travel percent-encoded from their UTF-8 bytes,
// only the unreserved characters left as they are.
QByteArray encoded(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

// The PC id travels as it is; control characters would break the header block.
QByteArray header_safe(const QString& text) {
    QByteArray out;
    for (char c : text.toUtf8())
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

} // namespace

HttpTransport::HttpTransport(QString base_url, Caller caller, int connect_timeout_ms, int read_timeout_ms)
    : m_base_url(std::move(base_url)), m_caller(std::move(caller)), m_connect_timeout_ms(connect_timeout_ms),
      m_read_timeout_ms(read_timeout_ms) {}

Reply HttpTransport::send(const Request& request) {
    QString base = m_base_url.trimmed();
    if (!base.contains(u"://"_s)) base.prepend(u"http://"_s);
    if (core::http::origin_of(base).isEmpty())
        throw ApiError(u"Geçersiz veri servisi adresi: "_s + m_base_url);

    core::http::Request hreq;
    hreq.base_url = base;
    hreq.method = request.method.toUpper().toLatin1();
    hreq.connect_timeout_ms = m_connect_timeout_ms;
    hreq.read_timeout_ms = m_read_timeout_ms;
    hreq.write_timeout_ms = m_read_timeout_ms;
    hreq.decompress = true;

    QString path = request.path;
    if (!path.startsWith(u'/')) path.prepend(u'/');
    hreq.target = QUrl::toPercentEncoding(path, "/");
    if (!request.query.isEmpty()) {
        QByteArray q;
        for (auto it = request.query.cbegin(); it != request.query.cend(); ++it) {
            const QVariantList values =
                it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList{it.value()};
            for (const QVariant& v : values) {
                if (!q.isEmpty()) q += '&';
                q += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(v.toString());
            }
        }
        hreq.target += '?' + q;
    }

    core::http::Headers& h = hreq.headers;
    h.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // A whole state is several megabytes of JSON; gzip makes it a fraction on the wire, and the
    // client decodes it (zlib).
    h.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip")});
    h.append({QByteArrayLiteral("X-Tolvane-PC-ID"), header_safe(m_caller.pc_id)});
    h.append({QByteArrayLiteral("X-Tolvane-PC"), encoded(m_caller.pc_name)});
    h.append({QByteArrayLiteral("X-Tolvane-Char"), encoded(m_caller.char_name)});
    h.append({QByteArrayLiteral("X-Tolvane-Pin"), encoded(m_caller.pin)});
    if (!request.request_id.isEmpty())
        h.append({QByteArrayLiteral("X-Tolvane-Request-ID"), header_safe(request.request_id)});
    if (!request.state_since.isEmpty()) h.append({STATE_SINCE_HEADER, header_safe(request.state_since)});
    if (request.body.isValid()) {
        core::JsonStyle compact;
        compact.indent = -1;
        QByteArray json = core::write_json(request.body, compact);
        // A large body (an import) goes compressed; the service takes gzip bodies.
        if (json.size() >= GZIP_BODY_FROM) {
            QByteArray gz = core::gzip_compress(json);
            if (!gz.isEmpty()) {
                json = std::move(gz);
                h.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
            }
        }
        // A large import takes the service a while to check and store: the wait for the answer grows with it.
        const qint64 wait_ms = std::max<qint64>(m_read_timeout_ms, json.size() / (1024 * 1024) * 2000);
        hreq.read_timeout_ms = int(std::min<qint64>(wait_ms, 600'000));
        hreq.body = std::move(json);
        h.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    }

    const core::http::Response res = core::http::send(hreq);
    // Sent whole and then no answer: a write may have been stored. Told as not known, not as not sent.
    if (!res.ok() && res.maybe_delivered && request.method.toUpper() != u"GET"_s) {
        Reply lost;
        lost.status = 503;
        lost.body = QVariantMap{
            {u"error"_s,
             u"Veri servisi (%1) isteği aldı, ancak yanıt gelmeden bağlantı koptu (%2); "
             u"işlemin kaydedilip kaydedilmediği bilinmiyor."_s.arg(res.origin, res.failure_text)},
            {u"host_offline"_s, true},
            {u"outcome_unknown"_s, true}};
        return lost;
    }
    if (res.failure == core::http::Failure::BadAddress)
        throw ApiError(u"Geçersiz veri servisi adresi: "_s + m_base_url);
    if (!res.ok())
        throw ApiError(u"Veri servisine ulaşılamadı: %1 (%2)."_s.arg(res.failure_text, res.origin));

    Reply reply;
    reply.status = res.status;
    reply.raw = res.body;
    reply.content_type = res.header("Content-Type");
    static const char* const hop[] = {"content-type", "content-length", "transfer-encoding",
                                      "connection",   "keep-alive",     "content-encoding"};
    for (const auto& [k, value] : res.headers) {
        bool skip = false;
        for (const char* hh : hop)
            skip = skip || k.compare(hh, Qt::CaseInsensitive) == 0;
        if (!skip) reply.headers.append({k, value});
    }
    return reply;
}

} // namespace datadesk
