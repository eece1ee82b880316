// NetworkRuntime's summary of this PC on the LAN and the forwarding of a client's requests to its
// host, with the PIN a host refused held back for a while.
#include "hostlink/hostlink.h"
#include "hostlink/runtime_shared.h"

#include "core/gzip.h"
#include "core/http_client.h"
#include "core/records.h"

using namespace Qt::StringLiterals;

namespace hostlink {

using detail::cfg_text;
using detail::header_safe;
using detail::identity_headers;
using detail::json_line;

namespace {

constexpr qsizetype GZIP_BODY_FROM = 64 * 1024; // forwarded bodies from this size travel in gzip

// For answers this PC gives in the host's place. They use the same JSON content type as the
// host's, so the caller reads an "error" field either way.
ProxyAnswer made_up(int status, const core::OrderedMap& body, bool ascii = false) {
    ProxyAnswer a;
    a.status = status;
    a.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    a.body = json_line(body, ascii);
    return a;
}

bool path_ok(const QString& path) {
    // The path goes onto the request line as it stands, so it must be complete and already
    // percent-encoded. "/list?q=%C3%A7" passes; "/a b" fails on the blank, and a leading "//" is
    // refused because URL rules read what follows it as a host name.
    if (!path.startsWith(u'/') || path.startsWith(u"//"_s)) return false;
    for (QChar c : path)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.unicode() > 0x7e) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------- summary and forwarding

core::OrderedMap NetworkRuntime::get_local_network_summary(bool force_refresh_ip) {
    core::OrderedMap s;
    // Standalone mode answers with fixed values and does not look up addresses. Both branches fill
    // the same keys, so a reader needs no special case.
    if (m_standalone) {
        std::lock_guard<std::mutex> lk(_lock);
        s.insert(u"standalone_mode"_s, true);
        s.insert(u"pc_id"_s, u"local"_s);
        s.insert(u"pc_name"_s, u"Yerel"_s);
        s.insert(u"bound_char"_s, QString());
        s.insert(u"auto_open_bound_char"_s, false);
        s.insert(u"network_mode"_s, u"host"_s);
        s.insert(u"active_role"_s, u"host"_s);
        s.insert(u"master_url"_s, QString());
        s.insert(u"host_address"_s, QString());
        s.insert(u"lan_pin_set"_s, false);
        s.insert(u"keep_running_in_tray"_s, false);
        s.insert(u"http_port"_s, m_http_port);
        s.insert(u"lan_ips"_s, QVariantList());
        s.insert(u"lan_url"_s, QString());
        // An explicit null, so the key is present even when there is no other host.
        s.insert(u"discovered_other_host"_s, QVariant::fromValue(nullptr));
        s.insert(u"data_dir"_s, m_data_dir);
        return s;
    }
    // Looked up before the lock is taken, so a refresh of the addresses does not hold up the other
    // accessors.
    const QStringList ips = get_local_ipv4_addresses(force_refresh_ip);
    std::lock_guard<std::mutex> lk(_lock);
    s.insert(u"standalone_mode"_s, false);
    s.insert(u"pc_id"_s, m_config.value(u"pc_id"_s));
    s.insert(u"pc_name"_s, m_config.value(u"pc_name"_s));
    s.insert(u"bound_char"_s, m_config.value(u"bound_char"_s));
    s.insert(u"auto_open_bound_char"_s, m_config.value(u"auto_open_bound_char"_s));
    s.insert(u"network_mode"_s, m_config.value(u"network_mode"_s));
    s.insert(u"active_role"_s, m_active_role);
    s.insert(u"master_url"_s, m_master_url);
    s.insert(u"host_address"_s, m_config.value(u"host_address"_s));
    // Only the fact that a PIN is set goes out, not the PIN. One that could not be decrypted is
    // empty in m_config, hence the second test, which still reports it as set.
    s.insert(u"lan_pin_set"_s, !cfg_text(m_config, u"lan_pin"_s).isEmpty() || m_unreadable_pin.isValid());
    s.insert(u"keep_running_in_tray"_s, m_config.value(u"keep_running_in_tray"_s));
    s.insert(u"http_port"_s, m_http_port);
    s.insert(u"lan_ips"_s, QVariant(ips));
    // The first address found is used; with none, the loopback address keeps the URL usable on
    // this PC.
    s.insert(u"lan_url"_s, u"http://"_s + ips.value(0, u"127.0.0.1"_s) + u':' + QString::number(m_http_port));
    s.insert(u"discovered_other_host"_s, m_discovered_other_host
                                             ? QVariant::fromValue(*m_discovered_other_host)
                                             : QVariant::fromValue(nullptr));
    s.insert(u"data_dir"_s, m_data_dir);
    return s;
}

ProxyAnswer NetworkRuntime::proxy_to_master(const QString& method, const QString& path_with_query,
                                            const std::optional<QByteArray>& body,
                                            const QString& content_type, const QByteArray& accept_encoding,
                                            const QByteArray& request_id, const QByteArray& state_since) {
    // Everything needed from the shared state is copied here under the lock. The request itself
    // runs without it, as it may wait for up to two minutes.
    QString base;
    core::OrderedMap cfg;
    std::optional<PinRefusal> held;
    {
        std::lock_guard<std::mutex> lk(_lock);
        base = m_master_url;
        cfg = m_config;
        held = m_refusal;
    }
    if (base.isEmpty())
        return made_up(503, {{u"error"_s, u"Ana Sunucu adresi ayarlanmamış."_s}, {u"host_offline"_s, true}});
    if (!path_ok(path_with_query)) return made_up(400, {{u"error"_s, u"Geçersiz istek yolu."_s}});
    // A PIN this host has refused is not sent again, so a polling client cannot lock itself out;
    // one request per window still goes through, in case the host's PIN has changed to it.
    const QByteArray pin_digest = _pin_digest(cfg_text(cfg, u"lan_pin"_s));
    // Held back only for the same host, the same PIN and within PIN_WINDOW; a new PIN or another
    // host goes through at once. The host's own status and body are replayed, so the caller sees
    // the same refusal as the first time. The monotonic clock keeps changes of the system time out
    // of it.
    if (held && held->url == base && held->pin_digest == pin_digest &&
        monotonic_now() - held->at < PIN_WINDOW) {
        ProxyAnswer a;
        a.status = held->status;
        a.headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
        a.body = held->body;
        return a;
    }

    HeaderList headers = identity_headers(cfg);
    // The PIN may contain any characters, so it is percent-encoded to fit a header, not filtered,
    // which could alter it.
    headers.append({QByteArrayLiteral("X-Tolvane-Pin"), percent_encode(cfg_text(cfg, u"lan_pin"_s))});
    if (!request_id.isEmpty())
        headers.append(
            {QByteArrayLiteral("X-Tolvane-Request-ID"), header_safe(QString::fromLatin1(request_id))});
    if (!state_since.isEmpty())
        headers.append(
            {QByteArrayLiteral("X-Tolvane-State-Since"), header_safe(QString::fromLatin1(state_since))});
    // body itself stays untouched, because the timeout below is chosen by its size before
    // compression.
    std::optional<QByteArray> wire_body = body;
    // A body that is present but empty still gets a content type; only a request without a body
    // has none.
    if (body) {
        headers.append({QByteArrayLiteral("Content-Type"), content_type.isEmpty()
                                                               ? QByteArrayLiteral("application/json")
                                                               : header_safe(content_type)});
        // A large body (an import) travels compressed: a heavy export is a fraction of itself in gzip.
        if (body->size() >= GZIP_BODY_FROM) {
            QByteArray gz = core::gzip_compress(*body);
            // When compression yields nothing, the plain body is sent and no Content-Encoding
            // header claims otherwise. The limit is 64 x 1024 = 65536 bytes: a body of 65535 goes
            // plain.
            if (!gz.isEmpty()) {
                wire_body = std::move(gz);
                headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
            }
        }
    }
    // With an Accept-Encoding from the caller, the host's answer is passed on still compressed.
    // Without one, the HTTP client is asked to unpack it, as the caller has not said it can.
    const bool pass_encoded = !accept_encoding.isEmpty();
    if (pass_encoded)
        headers.append(
            {QByteArrayLiteral("Accept-Encoding"), header_safe(QString::fromLatin1(accept_encoding))});

    // Bodies over 8 MiB get 120 seconds, all other requests 10. An import of 20 MiB that shrinks
    // to 2 MiB on the wire still gets 120.
    const double wait = body && body->size() > 8 * 1024 * 1024 ? 120.0 : 10.0;
    core::http::Request req;
    req.base_url = base;
    req.method = header_safe(method);
    // Loses nothing, since path_ok() has let through only printable ASCII.
    req.target = path_with_query.toLatin1();
    req.headers = headers;
    req.body = wire_body;
    req.connect_timeout_ms = req.read_timeout_ms = int(wait * 1000);
    req.decompress = !pass_encoded;
    const core::http::Response ex = core::http::send(req);
    // A write that reached the host and lost its answer may have been stored: that is told as such,
    // and a retry with the same request id is answered from the host's memory of it.
    if (ex.status == 0 && ex.maybe_delivered && method.toUpper() != u"GET"_s)
        return made_up(503, {{u"error"_s, u"Ana Sunucu ("_s + base +
                                              u") isteği aldı, ancak yanıt gelmeden bağlantı koptu; "
                                              u"işlemin kaydedilip kaydedilmediği bilinmiyor."_s},
                             {u"detail"_s, ex.failure_text},
                             {u"host_offline"_s, true},
                             {u"outcome_unknown"_s, true}});
    // What remains here is a request that is not thought to have been delivered, or a GET. Unlike
    // the case above it carries no outcome_unknown.
    if (ex.status == 0)
        return made_up(503, {{u"error"_s,
                              u"Ana Sunucuya ("_s + base + u") ulaşılamıyor. Ana PC açık ve aynı ağda mı?"_s},
                             {u"detail"_s, ex.failure_text},
                             {u"host_offline"_s, true}});
    ProxyAnswer a;
    a.status = ex.status;
    // Non-empty only if the body in hand is still compressed.
    const QByteArray encoding = pass_encoded ? ex.header("Content-Encoding") : QByteArray();
    {
        std::lock_guard<std::mutex> lk(_lock);
        // A refusal is recognised by its body, so a compressed one is not examined. A success from
        // the same host lifts the hold; other statuses, such as 404 or 500, leave it. The URL is
        // compared because the held refusal may belong to another host by the time the answer
        // arrives.
        if (encoding.isEmpty() && is_pin_refusal(ex.status, ex.body))
            m_refusal = PinRefusal{base, pin_digest, monotonic_now(), ex.status, ex.body};
        else if (ex.status >= 200 && ex.status < 300 && m_refusal && m_refusal->url == base)
            m_refusal.reset();
    }
    // Only the headers picked out below are passed on. Those that describe the connection to the
    // host, such as its transfer encoding, would not fit the answer sent from here.
    if (ex.status >= 200 && ex.status < 300) {
        const QByteArray type = ex.header("Content-Type");
        a.headers.append({QByteArrayLiteral("Content-Type"),
                          type.isEmpty() ? QByteArrayLiteral("application/json; charset=utf-8") : type});
        const QByteArray disposition = ex.header("Content-Disposition");
        if (!disposition.isEmpty()) a.headers.append({QByteArrayLiteral("Content-Disposition"), disposition});
        const QByteArray state = ex.header("X-Tolvane-State");
        if (!state.isEmpty())
            a.headers.append({QByteArrayLiteral("X-Tolvane-State"), header_safe(QString::fromLatin1(state))});
        // Has to travel with the body; without it the receiver would take gzip bytes for text.
        if (!encoding.isEmpty()) a.headers.append({QByteArrayLiteral("Content-Encoding"), encoding});
        a.body = ex.body;
        return a;
    }
    // An error without a body gets a JSON one, so the caller has something to show: a bare 502
    // becomes a message ending in (502).
    if (ex.body.isEmpty())
        return made_up(ex.status, {{u"error"_s, u"Sunucu hatası ("_s + QString::number(ex.status) + u')'}},
                       true);
    a.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    if (!encoding.isEmpty()) a.headers.append({QByteArrayLiteral("Content-Encoding"), encoding});
    a.body = ex.body;
    return a;
}

} // namespace hostlink
