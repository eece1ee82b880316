#include "datadesk/datadesk.h"

#include "core/gzip.h"
#include "core/http_errors.h"
#include "core/json.h"

#include <QUrl>

#include <httplib.h>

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
std::string encoded(const QString& text) {
    return QUrl::toPercentEncoding(text).toStdString();
}

// The PC id travels as it is; control characters would break the header block.
std::string header_safe(const QString& text) {
    std::string out;
    for (char c : text.toUtf8().toStdString())
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

void set_timeout(int ms, const std::function<void(time_t, time_t)>& setter) {
    const int v = ms > 0 ? ms : 1;
    setter(static_cast<time_t>(v / 1000), static_cast<time_t>((v % 1000) * 1000));
}

} // namespace

HttpTransport::HttpTransport(QString base_url, Caller caller, int connect_timeout_ms, int read_timeout_ms)
    : m_base_url(std::move(base_url)), m_caller(std::move(caller)), m_connect_timeout_ms(connect_timeout_ms),
      m_read_timeout_ms(read_timeout_ms) {}

Reply HttpTransport::send(const Request& request) {
    QString base = m_base_url.trimmed();
    if (!base.contains(u"://"_s)) base.prepend(u"http://"_s);
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
        throw ApiError(u"Geçersiz veri servisi adresi: "_s + m_base_url);
    const int port = url.port(scheme == u"https"_s ? 443 : 80);
    const QString host = url.host().contains(u':') ? u"["_s + url.host() + u"]"_s : url.host();
    const std::string origin = (scheme + u"://"_s + host + u":"_s + QString::number(port)).toStdString();

    // A fresh client per request: no shared socket between threads, nothing left half-open.
    // cpp-httplib never reads the system's proxy settings, so every request goes straight to the host.
    httplib::Client cli(origin);
    if (!cli.is_valid()) throw ApiError(u"Geçersiz veri servisi adresi: "_s + m_base_url);
    set_timeout(m_connect_timeout_ms, [&](time_t s, time_t us) { cli.set_connection_timeout(s, us); });
    set_timeout(m_read_timeout_ms, [&](time_t s, time_t us) { cli.set_read_timeout(s, us); });
    set_timeout(m_read_timeout_ms, [&](time_t s, time_t us) { cli.set_write_timeout(s, us); });
    cli.set_keep_alive(false);
    cli.set_follow_location(false);
    cli.set_url_encode(false); // the target below is encoded already
    cli.set_decompress(true);

    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    while (target.endsWith('/'))
        target.chop(1);
    QString path = request.path;
    if (!path.startsWith(u'/')) path.prepend(u'/');
    target += QUrl::toPercentEncoding(path, "/");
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
        target += '?' + q;
    }

    httplib::Request hreq;
    hreq.method = request.method.toUpper().toStdString();
    hreq.path = target.toStdString();
    hreq.set_header("Accept", "application/json");
    // A whole state is several megabytes of JSON; gzip makes it a fraction on the wire, and the
    // client decodes it (zlib).
    hreq.set_header("Accept-Encoding", "gzip");
    hreq.set_header("X-Tolvane-PC-ID", header_safe(m_caller.pc_id));
    hreq.set_header("X-Tolvane-PC", encoded(m_caller.pc_name));
    hreq.set_header("X-Tolvane-Char", encoded(m_caller.char_name));
    hreq.set_header("X-Tolvane-Pin", encoded(m_caller.pin));
    if (!request.request_id.isEmpty())
        hreq.set_header("X-Tolvane-Request-ID", header_safe(request.request_id));
    if (!request.state_since.isEmpty()) hreq.set_header(STATE_SINCE_HEADER, header_safe(request.state_since));
    if (request.body.isValid()) {
        core::JsonStyle compact;
        compact.indent = -1;
        QByteArray json = core::write_json(request.body, compact);
        // A large body (an import) goes compressed; the service takes gzip bodies.
        if (json.size() >= GZIP_BODY_FROM) {
            QByteArray gz = core::gzip_compress(json);
            if (!gz.isEmpty()) {
                json = std::move(gz);
                hreq.set_header("Content-Encoding", "gzip");
            }
        }
        // A large import takes the service a while to check and store: the wait for the answer grows with it.
        const qint64 wait_ms = std::max<qint64>(m_read_timeout_ms, json.size() / (1024 * 1024) * 2000);
        set_timeout(int(std::min<qint64>(wait_ms, 600'000)),
                    [&](time_t s, time_t us) { cli.set_read_timeout(s, us); });
        hreq.body = json.toStdString();
        hreq.set_header("Content-Type", "application/json; charset=utf-8");
    }

    httplib::Result res = cli.send(hreq);
    // Sent whole and then no answer: a write may have been stored. Told as not known, not as not sent.
    if (!res && request.method.toUpper() != u"GET"_s &&
        (res.error() == httplib::Error::Read || res.error() == httplib::Error::Unknown)) {
        Reply lost;
        lost.status = 503;
        lost.body = QVariantMap{
            {u"error"_s, u"Veri servisi (%1) isteği aldı, ancak yanıt gelmeden bağlantı koptu (%2); "
                         u"işlemin kaydedilip kaydedilmediği bilinmiyor."_s.arg(
                             QString::fromStdString(origin), core::http_error_text(res.error()))},
            {u"host_offline"_s, true},
            {u"outcome_unknown"_s, true}};
        return lost;
    }
    if (!res)
        throw ApiError(u"Veri servisine ulaşılamadı: %1 (%2)."_s.arg(core::http_error_text(res.error()),
                                                                     QString::fromStdString(origin)));

    Reply reply;
    reply.status = res->status;
    reply.raw = QByteArray(res->body.data(), static_cast<qsizetype>(res->body.size()));
    reply.content_type = QByteArray::fromStdString(res->get_header_value("Content-Type"));
    static const char* const hop[] = {"content-type", "content-length", "transfer-encoding",
                                      "connection",   "keep-alive",     "content-encoding"};
    for (const auto& [key, value] : res->headers) {
        const QByteArray k = QByteArray::fromStdString(key);
        bool skip = false;
        for (const char* h : hop)
            skip = skip || k.compare(h, Qt::CaseInsensitive) == 0;
        if (!skip) reply.headers.append({k, QByteArray::fromStdString(value)});
    }
    return reply;
}

} // namespace datadesk
