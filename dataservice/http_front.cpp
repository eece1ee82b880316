#include "dataservice/dataservice.h"

#include "core/gzip.h"
#include "core/json.h"
#include "dataservice/state_bytes.h"
#include "hostlink/hostlink.h"
#include "httpserver/httpserver.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QUtf8StringView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace dataservice {

namespace {

using Answer = httpserver::Answer;

constexpr qsizetype MAX_REQUEST_ID = 64;
// A compressed body that inflates above this many bytes may grow at most this many times: the
// heaviest export, all alike records, compresses about 55 times; a body of empty objects, 200 to
// 1,000 times, and its reading costs a multiple of its size.
constexpr qint64 INFLATE_RATIO_FROM = 1024 * 1024;
constexpr qint64 MAX_INFLATE_RATIO = 100;

// Character classes of HTTP, in ASCII whatever the locale.
bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_unreserved(char c) {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QByteArrayView trim_blanks(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

// ---------------------------------------------------------------- answers

Answer to_answer(const wire::Reply& reply) {
    Answer a;
    a.status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
    a.headers = reply.headers;
    if (!reply.raw.isEmpty() || !reply.content_type.isEmpty()) {
        a.content_type =
            reply.content_type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : reply.content_type;
        a.body = reply.raw;
        return a;
    }
    a.content_type = QByteArrayLiteral("application/json; charset=utf-8");
    a.body =
        core::write_json(reply.body.isValid() ? reply.body : QVariant(QVariantMap()), core::compact_style());
    return a;
}

Answer refusal(int status, const QString& message) {
    return to_answer(wire::Reply::error(status, message));
}

// The server's own refusals in the front's words: a JSON error, and the service named.
std::optional<Answer> front_refusal(int status, const QString& message) {
    QString words = message;
    if (words.startsWith(u"Sunucu "_s)) words = u"Veri servisi "_s + words.mid(7);
    return refusal(status, words);
}

QList<QByteArray> comma_tokens(const QByteArray& value) {
    QList<QByteArray> out;
    for (const QByteArray& part : value.split(',')) {
        const QByteArray t = trim_blanks(part).toByteArray().toLower();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// ---------------------------------------------------------------- hosts and origins

// The address literal in its one canonical spelling, or the name as it is.
QByteArray canonical_host(const QByteArray& name) {
    in_addr a4;
    if (inet_pton(AF_INET, name.constData(), &a4) == 1) {
        char buf[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &a4, buf, sizeof buf) ? QByteArray(buf) : name;
    }
    in6_addr a6;
    if (inet_pton(AF_INET6, name.constData(), &a6) == 1) {
        char buf[INET6_ADDRSTRLEN];
        return inet_ntop(AF_INET6, &a6, buf, sizeof buf) ? QByteArray(buf) : name;
    }
    return name;
}

// The lower-case name of "name", "name:port", "[v6]" or "[v6]:port"; empty when malformed.
// *port is the port given, or -1.
QByteArray host_name(QByteArrayView v, int* port) {
    *port = -1;
    QByteArrayView name;
    QByteArrayView rest;
    if (v.startsWith('[')) {
        const qsizetype close = v.indexOf(']');
        if (close < 2) return {};
        name = v.sliced(1, close - 1);
        rest = v.sliced(close + 1);
        for (char c : name)
            if (hex_value(c) < 0 && c != ':' && c != '.') return {};
    } else {
        const qsizetype colon = v.indexOf(':');
        if (colon >= 0 && v.indexOf(':', colon + 1) >= 0) return {};
        name = colon < 0 ? v : v.first(colon);
        rest = colon < 0 ? QByteArrayView() : v.sliced(colon);
        if (name.endsWith('.')) name.chop(1);
        for (char c : name)
            if (!is_unreserved(c)) return {};
    }
    if (name.isEmpty()) return {};
    if (!rest.isEmpty()) {
        if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return {};
        int p = 0;
        for (char c : rest.sliced(1)) {
            if (c < '0' || c > '9') return {};
            p = p * 10 + (c - '0');
        }
        if (p < 1 || p > 65535) return {};
        *port = p;
    }
    return canonical_host(name.toByteArray().toLower());
}

// This PC's own names: its host name, and that name in the local network's ".local" (a host name
// with a domain also by its first label).
QSet<QByteArray> own_names() {
    char buf[256] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return {};
    QSet<QByteArray> names;
    int port = -1;
    const QByteArray full = host_name(QByteArray(buf), &port);
    if (full.isEmpty()) return {};
    for (const QByteArray& n : {full, full.left(full.indexOf('.'))})
        if (!n.isEmpty()) names << n << n + ".local";
    return names;
}

bool is_loopback_name(const QByteArray& name) {
    if (name == "localhost") return true;
    in_addr a4;
    if (inet_pton(AF_INET, name.constData(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    if (inet_pton(AF_INET6, name.constData(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
    return false;
}

QString shown(const QByteArray& text) {
    QString s = QString::fromUtf8(text.left(120));
    if (text.size() > 120) s += u"…"_s;
    return s;
}

// ---------------------------------------------------------------- paths and queries

// Decodes the path of a request target. One path has one spelling: an encoded slash, an encoded
// unreserved character, a broken escape, control characters and invalid UTF-8 are refused.
bool decode_path(QByteArrayView raw, QString* out) {
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size()) return false;
            const int hi = hex_value(raw[i + 1]);
            const int lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = char(hi * 16 + lo);
            if (c == '/' || is_unreserved(c)) return false;
            i += 2;
        }
        if (uchar(c) < 0x20 || c == 0x7f) return false;
        bytes += c;
    }
    if (!QUtf8StringView(bytes).isValidUtf8()) return false;
    *out = QString::fromUtf8(bytes);
    return true;
}

// Query items as the data client reads them: a repeated key keeps every value.
QVariantMap decode_query(QByteArrayView raw) {
    QVariantMap query;
    for (const QByteArray& item : raw.toByteArray().split('&')) {
        if (item.isEmpty()) continue;
        const qsizetype eq = item.indexOf('=');
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(eq < 0 ? item : item.left(eq)));
        const QString value =
            eq < 0 ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(eq + 1)));
        auto it = query.find(key);
        if (it == query.end()) {
            query.insert(key, value);
        } else {
            QVariantList values = it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList{*it};
            values.append(value);
            *it = values;
        }
    }
    return query;
}

// ---------------------------------------------------------------- targets and bodies

// The path of a target that Admit has checked, and its query.
struct Target {
    QString path;
    QVariantMap query;
    bool ok = false;
};

Target split_target(const QByteArray& target) {
    Target t;
    const qsizetype q = target.indexOf('?');
    if (!target.startsWith('/') || target.contains('#')) return t;
    t.ok = decode_path(q < 0 ? QByteArrayView(target) : QByteArrayView(target).first(q), &t.path);
    if (t.ok && q >= 0) t.query = decode_query(QByteArrayView(target).sliced(q + 1));
    return t;
}

bool is_import(const httpserver::Request& h, const QString& path) {
    return h.method == "POST" && (path == u"/api/import"_s || path == u"/api/import/"_s);
}

// An answer that goes out: framing is the server's, and no answer grants another site access.
void strip_foreign_headers(Answer& a) {
    a.headers.removeIf([](const QPair<QByteArray, QByteArray>& h) {
        return h.first.toLower().startsWith("access-control-");
    });
}

QString too_large(qint64 cap) {
    return u"İstek gövdesi çok büyük (en fazla %1 MB)."_s.arg(cap / (1024 * 1024));
}

// The body as the handler reads it: in memory, or mapped from the file it was written to.
class Body {
public:
    explicit Body(httpserver::Request& h) {
        if (h.body_file.isEmpty()) {
            m_bytes = std::move(h.body);
            return;
        }
        m_file.setFileName(h.body_file);
        if (!m_file.open(QIODevice::ReadOnly)) return;
        if (uchar* p = m_file.size() > 0 ? m_file.map(0, m_file.size()) : nullptr)
            m_bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(p), qsizetype(m_file.size()));
        else
            m_bytes = m_file.readAll();
    }
    bool readable(const httpserver::Request& h) const { return h.body_file.isEmpty() || m_file.isOpen(); }
    const QByteArray& bytes() const { return m_bytes; }
    void release() {
        m_bytes = QByteArray();
        m_file.close(); // and unmapped
    }

private:
    QFile m_file;
    QByteArray m_bytes;
};

} // namespace

struct HttpFront::Impl {
    std::shared_ptr<wire::Handler> handler;
    QString body_dir;  // where an import's body is written as it comes
    Limits configured; // what set_limits gave
    Limits limits;     // what the running front uses

    std::mutex inflate_lock;       // held while a large gzip body is inflated and parsed
    mutable std::mutex hosts_lock; // also guards `admission`
    QSet<QByteArray> extra_hosts;
    QSet<QByteArray> own_hosts; // set before the server starts, then only read
    Admission admission;

    std::unique_ptr<httpserver::Server> server;

    detail::StateAnswers states; // the bytes of whole-state answers

    Answer answer_for(const wire::Reply& reply, bool gzip_ok) {
        if (reply.state && reply.status == 200 && reply.raw.isEmpty()) {
            detail::StateAnswers::Body body = states.body(*reply.state, reply.body.toMap(), gzip_ok);
            if (body.empty())
                return refusal(500, u"Veritabanındaki bir kayıt okunamadı; veriler gönderilemedi."_s);
            Answer a;
            a.status = 200;
            a.content_type = QByteArrayLiteral("application/json; charset=utf-8");
            a.headers = reply.headers;
            a.headers.append({QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")});
            if (body.gzipped)
                a.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
            a.body = std::move(body.bytes);
            a.pieces = std::move(body.pieces); // the plain form, sent as it lies
            a.owner = std::move(body.owner);
            return a;
        }
        Answer a = to_answer(reply);
        a.compress = gzip_ok; // the server's rule: 2xx, large enough, not encoded already
        return a;
    }

    bool host_allowed(const QByteArray& name) const {
        if (is_loopback_name(name) || own_hosts.contains(name)) return true;
        std::lock_guard<std::mutex> lk(hosts_lock);
        return extra_hosts.contains(name);
    }

    static httpserver::Admission refused(int status, const QString& message) {
        httpserver::Admission a;
        a.refusal = refusal(status, message);
        if (status == 405)
            a.refusal->headers.append(
                {QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, POST, PUT, DELETE")});
        return a;
    }

    // The head's checks in their order: the size of each header, one Host and one Origin, Host and
    // Origin of this PC, the method, the target and its path, the type of a write's body, the LAN
    // headers, the body's coding; then the body's cap and where it goes.
    httpserver::Admission admit(const httpserver::Request& h) const {
        for (const auto& [name, value] : h.headers)
            if (value.size() > limits.max_header_value)
                return refused(431, u"İstek başlığı çok uzun: %1 (en fazla %2 bayt)."_s
                                        .arg(QString::fromLatin1(name.left(64)))
                                        .arg(limits.max_header_value));
        if (h.count("host") > 1) return refused(400, u"İstek reddedildi: birden fazla Host başlığı."_s);
        if (h.count("origin") > 1) return refused(403, u"İstek reddedildi: birden fazla Origin başlığı."_s);
        if (!h.count("host")) return refused(400, u"İstek reddedildi: Host başlığı eksik."_s);
        const QByteArray host = h.value("host");
        int given_port = -1;
        const QByteArray name = host_name(host, &given_port);
        if (name.isEmpty()) return refused(400, u"İstek reddedildi: Host başlığı geçersiz."_s);
        if (!host_allowed(name))
            return refused(
                421,
                u"İstek reddedildi: \"%1\" bu bilgisayarın adı veya adresi değil; veri servisine yalnızca bu "
                u"bilgisayarın adresiyle ulaşılabilir."_s.arg(shown(host)));
        if (h.count("origin")) {
            const QByteArray origin = h.value("origin");
            bool ours = false;
            if (origin.toLower().startsWith("http://")) {
                int oport = -1;
                const QByteArray oname = host_name(QByteArrayView(origin).sliced(7), &oport);
                ours = !oname.isEmpty() && host_allowed(oname) && (oport < 0 ? 80 : oport) == server->port();
            }
            if (!ours)
                return refused(
                    403, u"İstek reddedildi: başka bir siteden (%1) gelen isteklere izin verilmiyor."_s.arg(
                             shown(origin)));
        }
        if (h.method != "GET" && h.method != "POST" && h.method != "PUT" && h.method != "DELETE")
            return refused(405, u"Desteklenmeyen istek yöntemi: %1"_s.arg(shown(h.method)));
        if (!h.target.startsWith('/') || h.target.contains('#'))
            return refused(400, u"İstek yolu geçersiz."_s);
        const Target t = split_target(h.target);
        if (!t.ok) return refused(400, u"İstek yolu geçersiz: %1"_s.arg(shown(h.target)));
        if (h.method == "POST" || h.method == "PUT" || (h.method == "DELETE" && h.has_body)) {
            const QByteArray type = h.value("content-type");
            const qsizetype semi = type.indexOf(';');
            const QByteArray media =
                trim_blanks(semi < 0 ? QByteArrayView(type) : QByteArrayView(type).first(semi))
                    .toByteArray()
                    .toLower();
            if (h.count("content-type") != 1 || media != "application/json")
                return refused(415, u"İstek reddedildi: veri değiştiren istekler yalnızca \"Content-Type: "
                                    u"application/json\" ile kabul edilir."_s);
        }
        if (std::optional<httpserver::Admission> no = lan_headers(h)) return *no;
        if (h.count("content-encoding")) {
            const QList<QByteArray> codings = comma_tokens(h.value("content-encoding"));
            if (h.count("content-encoding") > 1 || h.method == "GET" || codings.size() != 1 ||
                (codings.first() != "gzip" && codings.first() != "identity"))
                return refused(
                    415, u"İstek reddedildi: gövde yalnızca sıkıştırmasız veya gzip ile gönderilebilir."_s);
        }
        httpserver::Admission a;
        a.writer = h.method != "GET";
        const bool from_here = h.peer_loopback && h.value("x-tolvane-pc-id").isEmpty();
        // Another PC is let in on its head alone (its PIN, the route): a refusal reads, keeps and
        // inflates nothing of its body.
        if (!from_here) {
            Admission gate;
            {
                std::lock_guard<std::mutex> lk(hosts_lock);
                gate = admission;
            }
            if (gate) {
                if (std::optional<wire::Reply> no = gate(to_request(h, t))) {
                    httpserver::Admission refused_peer;
                    refused_peer.refusal = to_answer(*no);
                    return refused_peer;
                }
                a.trusted = true;
            }
        }
        // An import may be as large as the largest export; from another PC it comes compressed.
        // It is written to the data folder as it comes, not kept in memory.
        const bool import = is_import(h, t.path);
        a.max_body = import && from_here ? limits.max_import_body : limits.max_body;
        if (import) a.body_dir = body_dir;
        return a;
    }

    // The LAN headers are bounded, so that no PC can make this one keep long names: the PC's id,
    // name and character, the PIN and a write's request id.
    static std::optional<httpserver::Admission> lan_headers(const httpserver::Request& h) {
        struct Bound {
            const char* name; // as the head holds it, in lower case
            const char* shown;
            qsizetype max_chars;
            bool encoded;
            bool cut = false; // a longer name is cut where it is stored, not refused
        };
        static const Bound bounds[] = {
            {"x-tolvane-pc-id", "X-Tolvane-PC-ID", hostlink::MAX_PC_ID, false},
            {"x-tolvane-pc", "X-Tolvane-PC", hostlink::MAX_PC_NAME, true, true},
            {"x-tolvane-char", "X-Tolvane-Char", hostlink::MAX_CHAR_NAME, true, true},
            {"x-tolvane-pin", "X-Tolvane-Pin", hostlink::MAX_PIN, true},
            {"x-tolvane-request-id", "X-Tolvane-Request-ID", MAX_REQUEST_ID, false},
            {"x-tolvane-state-since", "X-Tolvane-State-Since", MAX_REQUEST_ID, false}};
        for (const Bound& b : bounds) {
            if (h.count(b.name) > 1)
                return refused(
                    400, u"İstek reddedildi: birden fazla %1 başlığı."_s.arg(QString::fromLatin1(b.shown)));
            const QByteArray v = h.value(b.name);
            const qsizetype chars =
                b.encoded ? QString::fromUtf8(QByteArray::fromPercentEncoding(v)).size() : v.size();
            if (chars > b.max_chars && !b.cut)
                return refused(431, u"İstek reddedildi: %1 başlığı en fazla %2 karakter olabilir."_s
                                        .arg(QString::fromLatin1(b.shown))
                                        .arg(b.max_chars));
        }
        const QByteArray id = h.value("x-tolvane-request-id");
        if (!std::all_of(id.begin(), id.end(),
                         [](char ch) { return is_alnum(ch) || ch == '-' || ch == '_'; }))
            return refused(
                400, u"İstek reddedildi: X-Tolvane-Request-ID yalnızca harf, rakam, - ve _ içerebilir."_s);
        return std::nullopt;
    }

    static wire::Request to_request(const httpserver::Request& h, const Target& t) {
        wire::Request r;
        r.method = QString::fromLatin1(h.method);
        r.path = t.path;
        r.query = t.query;
        r.caller.pc_id = QString::fromUtf8(h.value("x-tolvane-pc-id"));
        // Names and the PIN travel percent-encoded so that any text survives the header.
        r.caller.pc_name = QString::fromUtf8(QByteArray::fromPercentEncoding(h.value("x-tolvane-pc")));
        r.caller.char_name = QString::fromUtf8(QByteArray::fromPercentEncoding(h.value("x-tolvane-char")));
        r.caller.pin = QString::fromUtf8(QByteArray::fromPercentEncoding(h.value("x-tolvane-pin")));
        r.caller.remote_addr = QString::fromLatin1(h.peer);
        r.caller.local = h.peer_loopback;
        r.request_id = QString::fromLatin1(h.value("x-tolvane-request-id"));
        r.state_since = QString::fromLatin1(h.value("x-tolvane-state-since"));
        r.state_by_reference = true;
        return r;
    }

    // A gzip body inflated, above the common cap only for a caller this PC let in (itself, or a PC
    // whose head passed). *slot is taken for a large one. nullopt when `plain` holds the body.
    std::optional<Answer> inflate(const wire::Request& req, bool import, const QByteArray& gz,
                                  std::unique_lock<std::mutex>* slot, QByteArray* plain) {
        const qint64 decoded_cap = import ? limits.max_import_body : limits.max_body;
        const bool from_here = req.caller.local && req.caller.pc_id.isEmpty();
        const qint64 cap =
            from_here || req.caller.admitted ? decoded_cap : std::min(decoded_cap, limits.max_body);
        // The trailer says how large the body is: too large, or far larger than an export ever
        // compresses, is refused before inflating, and a large one waits its turn, as a large
        // plain body does (one inflated past what the trailer said is no valid gzip).
        const qint64 declared = core::gzip_declared_size(gz);
        if (!core::looks_gzipped(gz) || declared < 0)
            return refusal(400, u"İstek gövdesi geçerli bir gzip değil."_s);
        if (declared > cap) return refusal(413, too_large(cap));
        if (declared > INFLATE_RATIO_FROM && declared / std::max<qint64>(1, gz.size()) >= MAX_INFLATE_RATIO)
            return refusal(
                413,
                u"İstek gövdesi reddedildi: sıkıştırılmış gövde açıldığında %1 katından fazla "
                u"büyüyor (%2 bayt → %3 bayt); bir dışa aktarım bu kadar sıkışmaz."_s.arg(MAX_INFLATE_RATIO)
                    .arg(gz.size())
                    .arg(declared));
        if (declared > limits.large_body && !slot->try_lock())
            return refusal(
                503, u"Veri servisi şu anda başka büyük bir isteği işliyor; biraz sonra yeniden deneyin."_s);
        const core::GunzipResult g = core::gzip_decompress(gz, std::max<qint64>(declared, 0), plain);
        if (g != core::GunzipResult::Ok || plain->size() != declared)
            return refusal(400, u"İstek gövdesi geçerli bir gzip değil."_s);
        return std::nullopt;
    }

    Answer handle(httpserver::Request& h) {
        const Target t = split_target(h.target);
        if (!t.ok) return refusal(400, u"İstek yolu geçersiz: %1"_s.arg(shown(h.target)));
        wire::Request req = to_request(h, t);
        req.caller.admitted = h.trusted; // only a PC that passed the gate on its head
        Body body(h);
        if (!body.readable(h)) return refusal(500, u"İstek gövdesi okunamadı."_s);
        std::unique_lock<std::mutex> slot(inflate_lock, std::defer_lock); // until the handler is done
        QByteArray plain;
        const QByteArray* json = &body.bytes();
        if (comma_tokens(h.value("content-encoding")) == QList<QByteArray>{QByteArrayLiteral("gzip")}) {
            if (std::optional<Answer> no = inflate(req, is_import(h, t.path), body.bytes(), &slot, &plain))
                return *no;
            body.release();
            json = &plain;
        }
        if (!json->isEmpty()) {
            QString err;
            QVariant parsed = core::parse_json(*json, &err);
            plain = QByteArray(); // freed before the handler adds its own copies
            body.release();
            if (!parsed.isValid()) return refusal(400, u"İstek gövdesi geçerli bir JSON değil: "_s + err);
            req.body = std::move(parsed);
        }
        Answer a = answer_for(handler->handle(req), h.accepts_gzip());
        strip_foreign_headers(a);
        return a;
    }
};

HttpFront::HttpFront(std::shared_ptr<wire::Handler> handler, const QString& body_dir)
    : d(std::make_unique<Impl>()) {
    d->handler = std::move(handler);
    d->body_dir = body_dir.isEmpty() ? QDir::tempPath() : body_dir;
    Impl* impl = d.get();
    d->server = std::make_unique<httpserver::Server>(
        [impl](const httpserver::Request& h) { return impl->admit(h); },
        [impl](httpserver::Request& h) { return impl->handle(h); }, &front_refusal);
}

HttpFront::~HttpFront() {
    stop();
}

void HttpFront::set_limits(const Limits& limits) {
    d->configured = limits;
}

HttpFront::Limits HttpFront::limits() const {
    return d->configured;
}

void HttpFront::set_extra_hosts(const QStringList& hosts) {
    QSet<QByteArray> set;
    for (const QString& h : hosts) {
        int port = -1;
        const QByteArray name = host_name(h.trimmed().toUtf8(), &port);
        if (!name.isEmpty()) set.insert(name);
    }
    std::lock_guard<std::mutex> lk(d->hosts_lock);
    d->extra_hosts = std::move(set);
}

void HttpFront::set_admission(Admission admission) {
    std::lock_guard<std::mutex> lk(d->hosts_lock);
    d->admission = std::move(admission);
}

bool HttpFront::start(const QString& host, int port, QString* error) {
    stop();
    Limits& l = d->limits;
    l = d->configured;
    l.max_body = std::max<qint64>(0, l.max_body);
    l.max_import_body = std::max<qint64>(l.max_body, l.max_import_body);
    l.max_header_value = std::max(64, l.max_header_value);
    l.max_head = std::max<qint64>(256, l.max_head);
    d->own_hosts = own_names();
    // What a service that died while a body came left behind.
    httpserver::remove_stale_body_files(d->body_dir);
    httpserver::Server::Limits s;
    s.head_timeout_ms = l.head_timeout_ms;
    s.idle_timeout_ms = l.idle_timeout_ms;
    s.body_grace_ms = l.body_grace_ms;
    s.min_rate = l.min_rate;
    s.max_body = l.max_body;
    s.max_head = l.max_head;
    s.max_line = l.max_head; // a header's value has its own bound, checked on admission
    s.max_header_lines = l.max_header_lines;
    s.max_conns_per_addr = l.max_conns_per_addr;
    s.max_conns = l.max_conns;
    s.workers = l.workers;
    s.large_body = l.large_body;
    s.max_large_bodies = l.max_large_bodies;
    d->server->set_limits(s);
    return d->server->start(host, port, error);
}

void HttpFront::stop() {
    d->server->stop();
}

int HttpFront::port() const {
    return d->server->port();
}

bool HttpFront::running() const {
    return d->server->running();
}

} // namespace dataservice
