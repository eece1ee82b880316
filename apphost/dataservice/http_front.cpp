/*
 * Serves a datadesk::Handler over HTTP/1.1 with one loop thread for the sockets and a pool of
 * workers for the handler calls. The loop polls, accepts, parses requests and writes answers,
 * moving a Conn from Head through Body, Handling and Writing to Idle or Draining. A complete
 * request becomes a Job in the read or the write queue; a worker runs it, files a Done under the
 * connection's id and wakes the loop through an eventfd. Connections belong to the loop thread
 * alone, while the queues, the results and the host list have their own locks. start() builds
 * sockets and threads, and stop() takes them down in a fixed order.
 */
#include "dataservice/dataservice.h"

#include "core/gzip.h"
#include "core/json.h"
#include "dataservice/http_body.h"
#include "dataservice/state_bytes.h"
#include "hostlink/hostlink.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QUtf8StringView>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace dataservice {

namespace {

using detail::ChunkReader;
using detail::gzip;
using detail::hex_value;
using detail::is_digit;
using detail::is_token;
using detail::is_unreserved;
using detail::trim_blanks;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr int DRAIN_MS = 1000;            // reading what a refused client still sends
constexpr qint64 DRAIN_MAX = 1024 * 1024; // ... at most this much
constexpr int REFUSAL_SLACK = 64;         // connections above the cap that get a 503 answer

// ---------------------------------------------------------------- answers

const char* reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        break;
    }
    // A status without an entry gets a phrase by its class: 202 reads "OK", 410 reads "Bad
    // Request" and 302 reads "Error".
    if (status >= 200 && status < 300) return "OK";
    if (status >= 400 && status < 500) return "Bad Request";
    return "Error";
}

// An answer before framing: Content-Length and Connection are not kept in `headers`, since
// answer_head() works them out when the answer is sent.
struct Answer {
    int status = 200;
    QByteArray content_type;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Raw bytes or an explicit content type mean the reply is passed on as it is; otherwise its body
// is written as JSON. A reply with a content type but no raw bytes therefore gives an empty body,
// not "{}".
Answer to_answer(const datadesk::Reply& reply) {
    Answer a;
    // The status line needs three digits, so a status outside 100 to 999 is sent as 500.
    a.status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
    a.headers = reply.headers;
    if (!reply.raw.isEmpty() || !reply.content_type.isEmpty()) {
        a.content_type =
            reply.content_type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : reply.content_type;
        a.body = reply.raw;
        return a;
    }
    static const core::JsonStyle compact{-1, QStringLiteral(","), QStringLiteral(":"), false};
    a.content_type = QByteArrayLiteral("application/json; charset=utf-8");
    a.body = core::write_json(reply.body.isValid() ? reply.body : QVariant(QVariantMap()), compact);
    return a;
}

Answer refusal(int status, const QString& message) {
    return to_answer(datadesk::Reply::error(status, message));
}

// A line break inside a header would end it early and turn the rest into a header of its own, so
// text holding CR, LF or NUL is not written.
bool header_text_ok(const QByteArray& text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Builds the status line and headers up to the blank line. The length comes from the final body,
// so compression must be finished before this is called. Headers the reply brings are compared in
// lower case but sent in their own spelling.
QByteArray answer_head(const Answer& a, bool keep_alive) {
    QByteArray h;
    h.reserve(256);
    h += "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason_phrase(a.status) + "\r\n";
    if (header_text_ok(a.content_type)) h += "Content-Type: " + a.content_type + "\r\n";
    h += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    for (const auto& [key, value] : a.headers) {
        const QByteArray k = key.toLower();
        // Framing is ours, and no answer grants another site access.
        if (k.isEmpty() || !header_text_ok(key) || !header_text_ok(value) || k == "content-type" ||
            k == "content-length" || k == "connection" || k == "transfer-encoding" ||
            k.startsWith("access-control-"))
            continue;
        h += key + ": " + value + "\r\n";
    }
    h += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return h;
}

// ---------------------------------------------------------------- request head

struct Failure {
    // Zero means success, so `if (f)` reads as "if it failed".
    int status = 0;
    QString message;
    explicit operator bool() const { return status != 0; }
};

Failure bad_frame(const QString& why) {
    return {400, u"İstek çerçevesi geçersiz: "_s + why};
}

struct Head {
    QByteArray method;
    QByteArray target;
    bool http10 = false;
    QList<QPair<QByteArray, QByteArray>> fields; // names in lower case, values without surrounding blanks
    // -1 means that no Content-Length was sent, while 0 is a stated empty body.
    qint64 content_length = -1;
    bool chunked = false;
    bool keep_alive = true;
    bool expect_continue = false;

    // Counts how often a header came. Checks use it to refuse repeated headers and to tell an
    // absent header from an empty one, which value() cannot do.
    int count(QByteArrayView name) const {
        int n = 0;
        for (const auto& f : fields)
            n += f.first == name;
        return n;
    }
    // Gives the first match, or an empty array when there is none. `name` must be in lower case,
    // as the fields are.
    QByteArray value(QByteArrayView name) const {
        for (const auto& f : fields)
            if (f.first == name) return f.second;
        return {};
    }
};

// Splits a comma list into trimmed lower-case items and drops empty ones: "GZip, , br" gives
// "gzip" and "br".
QList<QByteArray> comma_tokens(const QByteArray& value) {
    QList<QByteArray> out;
    for (const QByteArray& part : value.split(',')) {
        const QByteArray t = trim_blanks(part).toByteArray().toLower();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// `text` is the head without its closing blank line, starting at the request line.
Failure parse_head(QByteArrayView text, int max_lines, int max_value, Head* h) {
    // Works in two passes: first the lines are split and checked one by one, then the headers that
    // decide framing and connection reuse are judged together. On a failure *h may be half filled,
    // so the caller must not go on with it.
    qsizetype pos = 0;
    bool first = true;
    int lines = 0;
    while (pos < text.size()) {
        // A bare LF ends a line just as CRLF does. Only the one CR before it is removed; another
        // CR in the line gets the request refused.
        qsizetype eol = text.indexOf('\n', pos);
        if (eol < 0) eol = text.size();
        QByteArrayView line = text.sliced(pos, eol - pos);
        pos = eol + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.contains('\r') || line.contains('\0')) return bad_frame(u"başlıkta geçersiz karakter."_s);
        if (first) {
            first = false;
            // The request line must have exactly two spaces with text around them. In "GET /x
            // HTTP/1.1" a is 3 and b is 6, so the target is the two characters from position 4.
            const qsizetype a = line.indexOf(' ');
            const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
            if (a <= 0 || b < 0 || b == a + 1 || line.indexOf(' ', b + 1) >= 0 || b + 1 >= line.size())
                return {400, u"İstek satırı geçersiz."_s};
            const QByteArrayView method = line.first(a);
            const QByteArrayView version = line.sliced(b + 1);
            if (!is_token(method)) return {400, u"İstek satırı geçersiz."_s};
            if (version == "HTTP/1.1") {
                h->http10 = false;
            } else if (version == "HTTP/1.0") {
                h->http10 = true;
            } else if (version.size() == 8 && version.startsWith("HTTP/") &&
                       is_digit(version[5]) && version[6] == '.' &&
                       is_digit(version[7])) {
                // A version of the right shape but another number, such as "HTTP/2.0", gets 505;
                // text of any other shape gets 400.
                return {505, u"Desteklenmeyen HTTP sürümü."_s};
            } else {
                return {400, u"İstek satırı geçersiz."_s};
            }
            h->method = method.toByteArray();
            h->target = line.sliced(a + 1, b - a - 1).toByteArray();
            continue;
        }
        // The request line is not counted here; only header lines use up the allowance.
        if (++lines > max_lines) return {431, u"İstek başlıkları çok büyük."_s};
        // A line starting with a blank would continue the value of the line before. Folding is
        // refused, so one header is one line.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return bad_frame(u"başlık satırı devamı desteklenmiyor."_s);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !is_token(line.first(colon))) return bad_frame(u"başlık satırı okunamadı."_s);
        const QByteArrayView value = trim_blanks(line.sliced(colon + 1));
        if (value.size() > max_value)
            return {431, u"İstek başlığı çok uzun: %1 (en fazla %2 bayt)."_s
                             .arg(QString::fromLatin1(line.first(colon).toByteArray().left(64)))
                             .arg(max_value)};
        // A tab may stand inside a value, but other control characters may not. Bytes from 0x80 up
        // pass, since they may be part of UTF-8 text.
        for (char c : value)
            if ((uchar(c) < 0x20 && c != '\t') || c == 0x7f)
                return bad_frame(u"başlıkta geçersiz karakter."_s);
        h->fields.append({line.first(colon).toByteArray().toLower(), value.toByteArray()});
    }
    if (first) return {400, u"İstek satırı geçersiz."_s};

    const int lengths = h->count("content-length");
    const int codings = h->count("transfer-encoding");
    // The end of the body must have one reading only. With two lengths, or a length next to a
    // transfer coding, the bytes behind the body could be taken for a new request on the same
    // connection.
    if (lengths > 1) return bad_frame(u"birden fazla Content-Length başlığı."_s);
    if (lengths == 1 && codings > 0)
        return bad_frame(u"Content-Length ile Transfer-Encoding birlikte kullanılamaz."_s);
    if (lengths == 1) {
        const QByteArray v = h->value("content-length");
        // Digits only: "+5", "-1" and "5, 5" are refused, and so is an empty value.
        if (v.isEmpty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return bad_frame(u"Content-Length değeri geçersiz."_s);
        // Eighteen digits fit into a qint64, so the conversion below cannot overflow. A longer
        // number is treated as too large without being read.
        if (v.size() > 18) return {413, QString()}; // the caller words it with the cap
        h->content_length = v.toLongLong();
    }
    if (codings > 0) {
        // Codings from repeated headers are joined first, and the whole list must then be the
        // single word "chunked". "gzip, chunked" fails, and so does any transfer coding in
        // HTTP/1.0.
        QList<QByteArray> all;
        for (const auto& f : h->fields)
            if (f.first == "transfer-encoding") all += comma_tokens(f.second);
        if (h->http10 || all != QList<QByteArray>{QByteArrayLiteral("chunked")})
            return bad_frame(u"desteklenmeyen Transfer-Encoding."_s);
        h->chunked = true;
    }
    if (h->count("host") > 1) return {400, u"İstek reddedildi: birden fazla Host başlığı."_s};
    if (h->count("origin") > 1) return {403, u"İstek reddedildi: birden fazla Origin başlığı."_s};

    // HTTP/1.1 keeps the connection unless told "close", HTTP/1.0 closes it unless told
    // "keep-alive". The keep-alive word is ignored for 1.1, so it cannot undo a "close" there.
    h->keep_alive = !h->http10;
    for (const auto& f : h->fields) {
        if (f.first != "connection") continue;
        for (const QByteArray& t : comma_tokens(f.second)) {
            if (t == "close")
                h->keep_alive = false;
            else if (t == "keep-alive" && h->http10)
                h->keep_alive = true;
        }
    }
    if (h->count("expect")) {
        if (h->count("expect") > 1 || h->value("expect").toLower() != "100-continue")
            return {417, u"Desteklenmeyen Expect başlığı."_s};
        // An HTTP/1.0 client does not know interim answers, so its expectation is accepted but no
        // 100 is sent.
        h->expect_continue = !h->http10;
    }
    return {};
}

// ---------------------------------------------------------------- hosts and origins

// The address literal in its one canonical spelling, or the name as it is.
QByteArray canonical_host(const QByteArray& name) {
    // Hosts are compared as bytes, so an address written in several ways needs one form:
    // "0:0:0:0:0:0:0:1" and "::1" both come out as "::1". inet_pton returns 1 only when it could
    // read the whole text.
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
    // Cuts the text into `name` and `rest`, where `rest` is empty or starts at the port's colon.
    // "[::1]:8765" gives "::1" and ":8765"; "LocalHost.:80" gives "localhost" and port 80, because
    // one final dot is dropped.
    QByteArrayView name;
    QByteArrayView rest;
    if (v.startsWith('[')) {
        const qsizetype close = v.indexOf(']');
        // Covers a missing bracket (-1) as well as the empty pair "[]" (1).
        if (close < 2) return {};
        name = v.sliced(1, close - 1);
        rest = v.sliced(close + 1);
        for (char c : name)
            if (hex_value(c) < 0 && c != ':' && c != '.') return {};
    } else {
        const qsizetype colon = v.indexOf(':');
        // Two colons outside brackets leave unclear where a port would begin, so a bare "::1" is
        // refused.
        if (colon >= 0 && v.indexOf(':', colon + 1) >= 0) return {};
        name = colon < 0 ? v : v.first(colon);
        rest = colon < 0 ? QByteArrayView() : v.sliced(colon);
        if (name.endsWith('.')) name.chop(1);
        for (char c : name)
            if (!is_unreserved(c)) return {};
    }
    if (name.isEmpty()) return {};
    if (!rest.isEmpty()) {
        // At most six characters, a colon and five digits, so p stays far below the int limit
        // before its range is checked.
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

// Accepts "localhost", the whole 127 block, "::1" and IPv4 loopback mapped into IPv6, where byte
// 12 is the first IPv4 number. Nothing is looked up by name, so another name that resolves to
// loopback does not count.
bool is_loopback_name(const QByteArray& name) {
    if (name == "localhost") return true;
    in_addr a4;
    if (inet_pton(AF_INET, name.constData(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    if (inet_pton(AF_INET6, name.constData(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
    return false;
}

bool is_loopback_peer(const QByteArray& addr) {
    return is_loopback_name(addr);
}

// Text from the client that goes into a message is cut after 120 bytes, with an ellipsis as the
// sign of the cut.
QString shown(const QByteArray& text) {
    QString s = QString::fromUtf8(text.left(120));
    if (text.size() > 120) s += u"…"_s;
    return s;
}

// ---------------------------------------------------------------- paths and queries

// Decodes the path of a request target. One path has one spelling: an encoded slash, an encoded
// unreserved character, a broken escape, control characters and invalid UTF-8 are refused.
bool decode_path(QByteArrayView raw, QString* out) {
    // "/a%20b" becomes "/a b", while "/%61" is refused because "a" needs no escape. Routing can
    // therefore compare paths as they are, without a second spelling slipping past a comparison.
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
        // Applied to the character after decoding, so "%0A" is refused just like a raw line feed.
        if (uchar(c) < 0x20 || c == 0x7f) return false;
        bytes += c;
    }
    if (!QUtf8StringView(bytes).isValidUtf8()) return false;
    *out = QString::fromUtf8(bytes);
    return true;
}

// Query items as the data client reads them: a repeated key keeps every value.
QVariantMap decode_query(QByteArrayView raw) {
    // "a=1&a=2&b" gives a list of "1" and "2" for a, and an empty value for b. A plus sign stays a
    // plus sign, since only percent escapes are decoded.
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
            // The first value is stored as a plain string and becomes a list only when its key
            // comes a second time.
            QVariantList values = it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList{*it};
            values.append(value);
            *it = values;
        }
    }
    return query;
}

// ---------------------------------------------------------------- compression

// Whether the caller named gzip in Accept-Encoding without "q=0".
bool accepts_gzip(const Head& h) {
    for (const auto& f : h.fields) {
        if (f.first != "accept-encoding") continue;
        for (const QByteArray& item : comma_tokens(f.second)) {
            const QList<QByteArray> parts = item.split(';');
            if (trim_blanks(parts.first()) != "gzip" && trim_blanks(parts.first()) != "*") continue;
            bool zero = false;
            for (qsizetype i = 1; i < parts.size(); ++i) {
                // Blanks are removed so that "q = 0" is read like "q=0". A weight that is no
                // number converts to 0 and so counts as a refusal, while "gzip;q=0.5" is accepted.
                const QByteArray p = trim_blanks(parts.at(i)).toByteArray().replace(' ', "");
                if (p.startsWith("q=")) zero = p.mid(2).toDouble() <= 0.0;
            }
            if (!zero) return true;
        }
    }
    return false;
}

constexpr qsizetype GZIP_MIN = 1400; // smaller answers fit one packet as they are
constexpr qsizetype MAX_REQUEST_ID = 64;

bool has_header(const Answer& a, QByteArrayView name) {
    for (const auto& [k, v] : a.headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// ---------------------------------------------------------------- connections

enum class St { Head, Body, Handling, Writing, Draining, Idle };

// One client connection, touched by the loop thread only. Workers know it by `id` alone, and ids
// are not reused while the front runs, so a late result cannot reach another client.
struct Conn {
    quint64 id = 0;
    int fd = -1;
    QByteArray addr;
    bool local = false;
    // The socket is closed but the object is still in `conns`. It stays there until sweep(), so
    // references held further up the call chain remain valid.
    bool dead = false;

    St st = St::Head;
    Clock::time_point since; // entry into the current state; for a head, its first byte or the accept
    QByteArray in;           // bytes read and not yet consumed
    qsizetype scan = 0;      // how much of `in` was searched for the end of the head

    Head head;
    datadesk::Request req;
    bool is_write = false;
    bool gzip = false;
    bool gzip_body = false; // the body came gzip-compressed
    qint64 wire_cap = 0;    // bytes the body may have on the wire
    qint64 decoded_cap = 0; // ... and once inflated
    QByteArray body;
    qint64 body_left = 0; // with a Content-Length
    ChunkReader chunks;
    bool large = false; // holds a large-body slot

    QByteArray out_head;
    QByteArray out_body;
    qint64 out_off = 0;
    bool close_after = false;
    // Set for refusals: after the answer the connection goes on reading for a while before it is
    // closed.
    bool drain_after = false;
    qint64 drained = 0;
};

// Carries all that a worker needs, moved out of the Conn, so the connection may close while the
// job is waiting or running.
struct Job {
    quint64 conn = 0;
    datadesk::Request req;
    QByteArray body;
    bool is_write = false;
    bool gzip = false; // the caller takes a gzip answer
    bool gzip_body = false;
    qint64 decoded_cap = 0;
    bool large = false; // holds a large-body slot until the handler is done
};

// Goes back to the loop thread by connection id. `large` brings the slot home even when the
// connection is gone.
struct Done {
    quint64 conn = 0;
    Answer answer;
    bool large = false;
};

QString bind_error(const QString& host, int port, int err) {
    // Error 0 means that no system error was recorded; it gets the general wording instead of a
    // meaningless error text.
    if (err == EADDRINUSE || err == EACCES || err == 0)
        return u"HTTP sunucusu başlatılamadı: %1:%2 adresi kullanılamıyor (port başka bir program tarafından "
               u"kullanılıyor olabilir)."_s.arg(host)
                   .arg(port);
    return u"HTTP sunucusu başlatılamadı: %1:%2 adresi kullanılamıyor (%3)."_s.arg(host).arg(port).arg(
        QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace

struct HttpFront::Impl {
    std::shared_ptr<datadesk::Handler> handler;
    Limits configured; // what set_limits gave
    Limits limits;     // what the running front uses, read by the loop thread only
    int workers_n = 4;

    std::mutex inflate_lock;       // held while a large gzip body is inflated and parsed
    mutable std::mutex hosts_lock; // also guards `admission`
    QSet<QByteArray> extra_hosts;
    Admission admission;

    int listen_fd = -1;
    int wake_fd = -1;
    std::thread loop_thread;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    std::atomic<bool> serving{false};
    std::atomic<int> port{0};

    // Handed to the workers; reads go first, and writes never take the last free worker.
    std::mutex job_lock;
    std::condition_variable job_cv;
    std::deque<Job> reads;
    std::deque<Job> writes;
    // Writes now being run by workers, guarded by job_lock. Waiting writes are not counted.
    int busy_writes = 0;
    bool jobs_stop = false;

    std::mutex done_lock;
    std::vector<Done> done;

    // Owned by the loop thread.
    std::unordered_map<quint64, std::unique_ptr<Conn>> conns;
    // Open connections per client address; close_conn() removes an entry when its count reaches
    // zero, so the map does not grow with past clients.
    std::unordered_map<QByteArray, int> per_addr;
    quint64 next_id = 1;
    // Slots held by connections, queued jobs and unread results taken together, compared with
    // max_large_bodies in take_large().
    int large_in_use = 0;
    Clock::time_point accept_pause{};

    // ------------------------------------------------ workers

    void wake() {
        // An eventfd adds up what is written to it, so several wakes before the loop gets round to
        // reading are one event and none is lost.
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }

    detail::StateAnswers states; // the bytes of whole-state answers

    Answer answer_for(const datadesk::Reply& reply, bool gzip_ok) {
        // Whole-state replies take their bytes, plain or gzipped, from `states`; other replies are
        // built by to_answer() and compressed here when it pays.
        if (reply.state && reply.status == 200 && reply.raw.isEmpty()) {
            detail::StateAnswers::Body body = states.body(*reply.state, reply.body.toMap(), gzip_ok);
            if (body.bytes.isEmpty()) return refusal(500, u"Veritabanındaki bir kayıt okunamadı; veriler gönderilemedi."_s);
            Answer a;
            a.status = 200;
            a.content_type = QByteArrayLiteral("application/json; charset=utf-8");
            a.headers = reply.headers;
            // Added to the plain form too, since the same address gives different bytes depending
            // on what the caller accepts.
            a.headers.append({QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")});
            if (body.gzipped) a.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
            a.body = std::move(body.bytes);
            return a;
        }
        Answer a = to_answer(reply);
        if (gzip_ok && a.body.size() >= GZIP_MIN && a.status >= 200 && a.status < 300 &&
            !has_header(a, "content-encoding")) {
            QByteArray gz = gzip(a.body);
            // An empty result means that compression failed; the plain body then goes out without
            // the encoding header.
            if (!gz.isEmpty()) {
                a.body = std::move(gz);
                a.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
                a.headers.append({QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")});
            }
        }
        return a;
    }

    // Runs on a worker thread: inflates, parses, calls the handler and builds the answer. An
    // exception leaving a thread would end the process, so everything thrown becomes a 500.
    Answer run(Job& job) noexcept {
        try {
            // Declared out here and not locked yet, so that a lock taken further down lasts
            // through parsing and the handler call, not just through inflating.
            std::unique_lock<std::mutex> slot(inflate_lock, std::defer_lock); // until the handler is done
            if (job.gzip_body) {
                // Inflated above the common cap only for a caller that may send the request at all.
                qint64 cap = std::min(job.decoded_cap, limits.max_body);
                if (job.decoded_cap > limits.max_body) {
                    // Local means a loopback peer, and a PC id marks a request as coming from
                    // another PC, so both are needed to skip the admission check.
                    const bool from_here = job.req.caller.local && job.req.caller.pc_id.isEmpty();
                    Admission gate;
                    {
                        std::lock_guard<std::mutex> lk(hosts_lock);
                        // The callback is copied under the lock and called after it is released,
                        // so a slow check does not hold up host checks on the loop thread.
                        gate = admission;
                    }
                    if (from_here) {
                        cap = job.decoded_cap;
                    } else if (gate) {
                        // A returned reply is the refusal to send. When no admission callback is
                        // set, a caller from elsewhere keeps the smaller cap.
                        if (std::optional<datadesk::Reply> no = gate(job.req)) return answer_for(*no, false);
                        cap = job.decoded_cap;
                    }
                }
                // The trailer says how large the body is: too large is refused before inflating, and a
                // large one waits its turn, as a large plain body does (one inflated past what the
                // trailer said is no valid gzip).
                const qint64 declared = core::gzip_declared_size(job.body);
                if (!core::looks_gzipped(job.body) || declared < 0)
                    return refusal(400, u"İstek gövdesi geçerli bir gzip değil."_s);
                if (declared > cap) return refusal(413, too_large(cap));
                // Does not wait for the lock: a waiting worker would be lost to other requests, so
                // the caller is told to come back later.
                if (declared > limits.large_body && !slot.try_lock())
                    return refusal(
                        503,
                        u"Veri servisi şu anda başka büyük bir isteği işliyor; biraz sonra yeniden deneyin."_s);
                QByteArray plain;
                const core::GunzipResult g =
                    core::gzip_decompress(job.body, std::max<qint64>(declared, 0), &plain);
                // The compressed bytes are dropped before parsing, so they do not sit in memory
                // next to the plain text and the parsed tree.
                job.body = QByteArray();
                // The size must match exactly; a body that inflates to fewer bytes than it
                // declared is refused as well.
                if (g != core::GunzipResult::Ok || plain.size() != declared)
                    return refusal(400, u"İstek gövdesi geçerli bir gzip değil."_s);
                job.body = std::move(plain);
            }
            // An empty body is not parsed, so a DELETE without one reaches the handler with
            // req.body unset.
            if (!job.body.isEmpty()) {
                QString err;
                QVariant body = core::parse_json(job.body, &err);
                job.body = QByteArray(); // freed before the handler adds its own copies
                if (!body.isValid()) return refusal(400, u"İstek gövdesi geçerli bir JSON değil: "_s + err);
                job.req.body = std::move(body);
            }
            return answer_for(handler->handle(job.req), job.gzip);
        } catch (...) {
            return refusal(500, u"Beklenmeyen sunucu hatası."_s);
        }
    }

    void worker() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lk(job_lock);
                job_cv.wait(lk, [&] {
                    // With 4 workers at most 3 writes run at once, so one worker stays free for
                    // reads even when writes take long.
                    return jobs_stop || !reads.empty() || (!writes.empty() && busy_writes < workers_n - 1);
                });
                // Stopping comes before any queued work; stop() clears the queues itself.
                if (jobs_stop) return;
                if (!reads.empty()) {
                    job = std::move(reads.front());
                    reads.pop_front();
                } else {
                    job = std::move(writes.front());
                    writes.pop_front();
                    ++busy_writes;
                }
            }
            const bool was_write = job.is_write;
            Done result{job.conn, run(job), job.large};
            job = Job();
            {
                // The result must be in the list before wake() is called below, or the loop could
                // wake, find nothing and go back to sleep.
                std::lock_guard<std::mutex> lk(done_lock);
                done.push_back(std::move(result));
            }
            if (was_write) {
                std::lock_guard<std::mutex> lk(job_lock);
                // Lowered before the notify, because a write held back by the limit can be taken
                // only once this count has dropped.
                --busy_writes;
            }
            job_cv.notify_one();
            wake();
        }
    }

    // ------------------------------------------------ the loop

    void close_conn(Conn& c) {
        // Calling it twice does no harm: the second call returns before the descriptor or any
        // counter is touched.
        if (c.dead) return;
        ::close(c.fd);
        c.fd = -1;
        c.dead = true;
        auto it = per_addr.find(c.addr);
        if (it != per_addr.end() && --it->second <= 0) per_addr.erase(it);
        // Gives back a slot only while the connection itself holds it. After dispatch() the flag
        // is off and the job owns the slot.
        if (c.large) {
            c.large = false;
            --large_in_use;
        }
        c.in = QByteArray();
        c.body = QByteArray();
        c.out_body = QByteArray();
    }

    // Erases the connections that were marked dead. Call it only where no Conn reference is still
    // in use, as it ends their lifetime.
    void sweep() {
        for (auto it = conns.begin(); it != conns.end();)
            it = it->second->dead ? conns.erase(it) : std::next(it);
    }

    // Closes the oldest connection that holds nobody's work (idle or still reading its head).
    bool evict_one(const QByteArray* addr) {
        // With an address only that client's connections are considered, with null everyone's.
        // Equal times are settled by the lower id, which was accepted earlier. Returns false when
        // every candidate is busy.
        Conn* oldest = nullptr;
        for (auto& [id, c] : conns) {
            if (c->dead || (c->st != St::Idle && c->st != St::Head)) continue;
            if (addr && c->addr != *addr) continue;
            if (!oldest || c->since < oldest->since || (c->since == oldest->since && c->id < oldest->id))
                oldest = c.get();
        }
        if (!oldest) return false;
        close_conn(*oldest);
        return true;
    }

    void accept_all(Clock::time_point now) {
        // At most 64 new clients per turn, so a rush of connections does not keep the existing
        // ones waiting. The rest stay in the kernel's queue for the next poll.
        for (int round = 0; round < 64; ++round) {
            sockaddr_storage ss;
            socklen_t len = sizeof ss;
            const int fd =
                ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    accept_pause = now + Millis(100); // out of descriptors: let closes catch up
                return;
            }
            // Answers are handed over in as few sends as possible, so the kernel need not hold
            // back small packets in the hope of more data.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            char buf[INET6_ADDRSTRLEN] = {0};
            if (ss.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
            else if (ss.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
            const QByteArray addr(buf);

            bool refuse = false;
            // A client over its own share loses its own oldest waiting connection first; only the
            // overall cap may cost another address one.
            if (per_addr[addr] >= limits.max_conns_per_addr && !evict_one(&addr)) refuse = true;
            if (!refuse && int(conns.size()) >= limits.max_conns && !evict_one(nullptr)) refuse = true;
            sweep();
            // Refused clients still take a connection while their 503 is sent. With max_conns at
            // 100 that goes on up to 164 connections; beyond that the socket is closed without an
            // answer.
            if (refuse && int(conns.size()) >= limits.max_conns + REFUSAL_SLACK) {
                ::close(fd);
                continue;
            }
            auto c = std::make_unique<Conn>();
            c->id = next_id++;
            c->fd = fd;
            c->addr = addr;
            c->local = is_loopback_peer(addr);
            c->since = now;
            ++per_addr[addr];
            // The object stays where it is when its unique_ptr is moved into the map, so this
            // reference stays good.
            Conn& ref = *c;
            conns.emplace(c->id, std::move(c));
            if (refuse) fail(ref, 503, u"Çok fazla açık bağlantı var; biraz sonra yeniden deneyin."_s, now);
        }
    }

    // Sends a refusal and ends the connection. The write starts at once and may already close or
    // drain c, so callers return right after it and do not read on.
    void fail(Conn& c, int status, const QString& message, Clock::time_point now) {
        Answer a = refusal(status, message);
        if (status == 405)
            a.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, POST, PUT, DELETE")});
        c.drain_after = true;
        start_write(c, a, false, now);
    }

    void start_write(Conn& c, const Answer& a, bool keep_alive, Clock::time_point now) {
        c.out_head = answer_head(a, keep_alive);
        c.out_body = a.body;
        c.out_off = 0;
        c.close_after = !keep_alive;
        c.st = St::Writing;
        c.since = now;
        // Tried at once, since a fresh answer mostly fits the socket buffer; only what is left
        // over waits for POLLOUT.
        try_write(c, now);
    }

    void try_write(Conn& c, Clock::time_point now) {
        // Head and body are sent as one stream with a single offset over both. With a head of 200
        // bytes, a body of 1000 and 500 already sent, the body goes on at offset 300 with 700
        // bytes left.
        const qint64 total = c.out_head.size() + c.out_body.size();
        while (c.out_off < total) {
            iovec iov[2];
            int n = 0;
            if (c.out_off < c.out_head.size()) {
                iov[n++] = {c.out_head.data() + c.out_off, size_t(c.out_head.size() - c.out_off)};
                if (!c.out_body.isEmpty()) iov[n++] = {c.out_body.data(), size_t(c.out_body.size())};
            } else {
                const qint64 off = c.out_off - c.out_head.size();
                iov[n++] = {c.out_body.data() + off, size_t(c.out_body.size() - off)};
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = size_t(n);
            // Without MSG_NOSIGNAL a client that has gone away would raise SIGPIPE and end the
            // process; this way it is an ordinary error.
            const ssize_t sent = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR) continue;
                // The state stays Writing, so the loop waits for POLLOUT and comes back here with
                // the offset kept.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                close_conn(c);
                return;
            }
            c.out_off += sent;
        }
        c.out_head = QByteArray();
        c.out_body = QByteArray();
        // Closing a socket with unread input makes TCP reset the connection, and the client could
        // lose the refusal before reading it. So only the sending side is closed, and input is
        // read and dropped for a limited time.
        if (c.drain_after) {
            ::shutdown(c.fd, SHUT_WR);
            c.st = St::Draining;
            c.since = now;
            return;
        }
        if (c.close_after) {
            close_conn(c);
            return;
        }
        c.st = St::Idle;
        c.since = now;
        c.head = Head();
        c.req = datadesk::Request();
        c.body = QByteArray();
        c.chunks = ChunkReader();
        c.scan = 0;
        // A client may send its next request before this answer. Those bytes are already out of
        // the socket, so no POLLIN would announce them and they must be processed now.
        if (!c.in.isEmpty()) process(c, now);
    }

    bool host_allowed(const QByteArray& name) const {
        // Loopback names need no lock, which spares it for the usual local request.
        if (is_loopback_name(name)) return true;
        std::lock_guard<std::mutex> lk(hosts_lock);
        return extra_hosts.contains(name);
    }

    // Checks a whole head and prepares the request; false when it answered a refusal.
    bool accept_head(Conn& c, Clock::time_point now) {
        Head& h = c.head;
        int given_port = -1;
        // The checks run from cheap to costly, and a failing one has already sent its answer, so
        // the caller just returns. Host is required for HTTP/1.0 requests too.
        if (!h.count("host")) {
            fail(c, 400, u"İstek reddedildi: Host başlığı eksik."_s, now);
            return false;
        }
        const QByteArray host = h.value("host");
        const QByteArray name = host_name(host, &given_port);
        if (name.isEmpty()) {
            fail(c, 400, u"İstek reddedildi: Host başlığı geçersiz."_s, now);
            return false;
        }
        // The name must be a loopback one or come from set_extra_hosts(). A foreign name that
        // merely resolves to this PC is turned away, even though the connection reached it.
        if (!host_allowed(name)) {
            fail(
                c, 421,
                u"İstek reddedildi: \"%1\" bu bilgisayarın adı veya adresi değil; veri servisine yalnızca bu "
                u"bilgisayarın adresiyle ulaşılabilir."_s.arg(shown(host)),
                now);
            return false;
        }
        if (h.count("origin")) {
            const QByteArray origin = h.value("origin");
            bool ours = false;
            if (origin.toLower().startsWith("http://")) {
                int oport = -1;
                const QByteArray oname = host_name(QByteArrayView(origin).sliced(7), &oport);
                ours = !oname.isEmpty() && host_allowed(oname) && (oport < 0 ? 80 : oport) == port.load();
            }
            if (!ours) {
                fail(c, 403,
                     u"İstek reddedildi: başka bir siteden (%1) gelen isteklere izin verilmiyor."_s.arg(
                         shown(origin)),
                     now);
                return false;
            }
        }
        const bool known =
            h.method == "GET" || h.method == "POST" || h.method == "PUT" || h.method == "DELETE";
        if (!known) {
            fail(c, 405, u"Desteklenmeyen istek yöntemi: %1"_s.arg(shown(h.method)), now);
            return false;
        }
        QByteArrayView target = h.target;
        // Only a path from the root is accepted, not a full URL, and a fragment never belongs in a
        // request.
        if (!target.startsWith('/') || target.contains('#')) {
            fail(c, 400, u"İstek yolu geçersiz."_s, now);
            return false;
        }
        const qsizetype q = target.indexOf('?');
        QString path;
        if (!decode_path(q < 0 ? target : target.first(q), &path)) {
            fail(c, 400, u"İstek yolu geçersiz: %1"_s.arg(shown(h.target)), now);
            return false;
        }
        const bool has_body = h.chunked || h.content_length > 0;
        // Decides the queue: everything but GET counts as a write and falls under the workers'
        // write limit.
        c.is_write = h.method != "GET";
        // A DELETE without a body needs no content type. Parameters are cut off first, so
        // "application/json; charset=utf-8" passes, but two such headers do not.
        if (h.method == "POST" || h.method == "PUT" || (h.method == "DELETE" && has_body)) {
            const QByteArray type = h.value("content-type");
            const qsizetype semi = type.indexOf(';');
            const QByteArray media =
                trim_blanks(semi < 0 ? QByteArrayView(type) : QByteArrayView(type).first(semi))
                    .toByteArray()
                    .toLower();
            if (h.count("content-type") != 1 || media != "application/json") {
                fail(c, 415,
                     u"İstek reddedildi: veri değiştiren istekler yalnızca \"Content-Type: "
                     u"application/json\" ile "
                     u"kabul edilir."_s,
                     now);
                return false;
            }
        }
        if (!accept_lan_headers(c, now)) return false;
        if (h.count("content-encoding")) {
            const QList<QByteArray> codings = comma_tokens(h.value("content-encoding"));
            // One coding at most, and only on a request that may change data; "gzip, gzip" is
            // refused because run() inflates once.
            if (h.count("content-encoding") > 1 || !c.is_write || codings.size() != 1 ||
                (codings.first() != "gzip" && codings.first() != "identity")) {
                fail(c, 415,
                     u"İstek reddedildi: gövde yalnızca sıkıştırmasız veya gzip ile gönderilebilir."_s, now);
                return false;
            }
            c.gzip_body = codings.first() == "gzip";
        }
        // An import may be as large as the largest export; from another PC it comes compressed.
        const bool import = h.method == "POST" && (path == u"/api/import"_s || path == u"/api/import/"_s);
        // The PC id marks a request from another PC even when its connection arrives over
        // loopback.
        const bool from_here = c.local && h.value("x-tolvane-pc-id").isEmpty();
        // Two caps are kept because a body may grow when inflated. An import from this PC may use
        // the import cap on the wire; one from elsewhere must fit max_body compressed and may
        // reach the import cap only after inflating.
        c.wire_cap = import && from_here ? limits.max_import_body : limits.max_body;
        c.decoded_cap = import ? limits.max_import_body : limits.max_body;
        // Checked from the header alone, so an oversized body is refused before memory is reserved
        // for it.
        if (h.content_length > c.wire_cap) {
            fail(c, 413, too_large(c.wire_cap), now);
            return false;
        }
        if (h.content_length > limits.large_body && !take_large(c, now)) return false;

        datadesk::Request& r = c.req;
        r.method = QString::fromLatin1(h.method);
        r.path = path;
        if (q >= 0) r.query = decode_query(target.sliced(q + 1));
        r.caller.pc_id = QString::fromUtf8(h.value("x-tolvane-pc-id"));
        // Names and the PIN travel percent-encoded so that any text survives the header.
        r.caller.pc_name = QString::fromUtf8(QByteArray::fromPercentEncoding(h.value("x-tolvane-pc")));
        r.caller.char_name = QString::fromUtf8(QByteArray::fromPercentEncoding(h.value("x-tolvane-char")));
        r.caller.pin = QString::fromUtf8(QByteArray::fromPercentEncoding(h.value("x-tolvane-pin")));
        r.caller.remote_addr = QString::fromLatin1(c.addr);
        // Taken from the peer address of the socket, not from a header the caller could fill in.
        r.caller.local = c.local;
        r.request_id = QString::fromLatin1(h.value("x-tolvane-request-id"));
        r.state_since = QString::fromLatin1(h.value("x-tolvane-state-since"));
        r.state_by_reference = true;
        c.gzip = accepts_gzip(h);

        // Sent only after every check has passed, so a refused client need not send its body. A
        // partly sent line could not be continued later, hence the close.
        if (h.expect_continue && has_body) {
            static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (::send(c.fd, cont, sizeof cont - 1, MSG_NOSIGNAL | MSG_DONTWAIT) !=
                ssize_t(sizeof cont - 1)) {
                close_conn(c);
                return false;
            }
        }
        return true;
    }

    static QString too_large(qint64 cap) {
        return u"İstek gövdesi çok büyük (en fazla %1 MB)."_s.arg(cap / (1024 * 1024));
    }

    // The LAN headers are bounded, so that no PC can make this one keep long names: the PC's id,
    // name and character, the PIN and a write's request id.
    bool accept_lan_headers(Conn& c, Clock::time_point now) {
        const Head& h = c.head;
        struct Bound {
            const char* name; // as the head holds it, in lower case
            const char* shown;
            qsizetype max_chars;
            bool encoded;
        };
        static const Bound bounds[] = {
            {"x-tolvane-pc-id", "X-Tolvane-PC-ID", hostlink::MAX_PC_ID, false},
            {"x-tolvane-pc", "X-Tolvane-PC", hostlink::MAX_PC_NAME, true},
            {"x-tolvane-char", "X-Tolvane-Char", hostlink::MAX_CHAR_NAME, true},
            {"x-tolvane-pin", "X-Tolvane-Pin", hostlink::MAX_PIN, true},
            {"x-tolvane-request-id", "X-Tolvane-Request-ID", MAX_REQUEST_ID, false},
            {"x-tolvane-state-since", "X-Tolvane-State-Since", MAX_REQUEST_ID, false}};
        // Encoded values are measured after decoding: "%C3%A7" is six bytes on the wire but one
        // character towards the limit.
        for (const Bound& b : bounds) {
            if (h.count(b.name) > 1) {
                fail(c, 400,
                     u"İstek reddedildi: birden fazla %1 başlığı."_s.arg(QString::fromLatin1(b.shown)), now);
                return false;
            }
            const QByteArray v = h.value(b.name);
            const qsizetype chars =
                b.encoded ? QString::fromUtf8(QByteArray::fromPercentEncoding(v)).size() : v.size();
            if (chars > b.max_chars) {
                fail(c, 431,
                     u"İstek reddedildi: %1 başlığı en fazla %2 karakter olabilir."_s
                         .arg(QString::fromLatin1(b.shown))
                         .arg(b.max_chars),
                     now);
                return false;
            }
        }
        // The id is optional: all_of over an empty value is true, so a request without one passes.
        const QByteArray id = h.value("x-tolvane-request-id");
        if (!std::all_of(id.begin(), id.end(),
                         [](char ch) { return detail::is_alnum(ch) || ch == '-' || ch == '_'; })) {
            fail(c, 400, u"İstek reddedildi: X-Tolvane-Request-ID yalnızca harf, rakam, - ve _ içerebilir."_s,
                 now);
            return false;
        }
        return true;
    }

    bool take_large(Conn& c, Clock::time_point now) {
        // A chunked body asks again with every piece once it is past the threshold, so a
        // connection that has its slot must not take another.
        if (c.large) return true;
        if (large_in_use >= limits.max_large_bodies) {
            fail(c, 503,
                 u"Veri servisi şu anda başka büyük bir isteği işliyor; biraz sonra yeniden deneyin."_s, now);
            return false;
        }
        ++large_in_use;
        c.large = true;
        return true;
    }

    // Hands the request to the workers. From here on the connection has no deadline and reads
    // nothing until collect_done() picks up the result.
    void dispatch(Conn& c, Clock::time_point now) {
        c.st = St::Handling;
        c.since = now;
        Job job;
        job.conn = c.id;
        job.req = std::move(c.req);
        job.body = std::move(c.body);
        job.is_write = c.is_write;
        job.gzip = c.gzip;
        job.gzip_body = c.gzip_body;
        job.decoded_cap = c.decoded_cap;
        job.large = c.large;
        // The slot now belongs to the job. If the flag stayed on, both close_conn() and
        // collect_done() would give it back.
        c.large = false;
        c.req = datadesk::Request();
        c.body = QByteArray();
        {
            std::lock_guard<std::mutex> lk(job_lock);
            (job.is_write ? writes : reads).push_back(std::move(job));
        }
        job_cv.notify_one();
    }

    // Consumes what `in` holds, as far as the state allows.
    void process(Conn& c, Clock::time_point now) {
        // Called after every read and again after an answer when bytes are left over. It runs from
        // Head into Body in one call, so a small request that arrives whole is dispatched at once.
        if (c.dead) return;
        // The first byte of a new request starts the head's own time limit in place of the idle
        // one.
        if (c.st == St::Idle && !c.in.isEmpty()) {
            c.st = St::Head;
            c.since = now;
        }
        if (c.st == St::Head) {
            // Blank lines before a request line are skipped.
            qsizetype blank = 0;
            while (blank < c.in.size() &&
                   (c.in[blank] == '\n' ||
                    (c.in[blank] == '\r' && blank + 1 < c.in.size() && c.in[blank + 1] == '\n')))
                blank += c.in[blank] == '\n' ? 1 : 2;
            if (blank) {
                c.in.remove(0, blank);
                c.scan = 0;
            }
            // The end mark may be split over two reads. Going back two bytes finds "\n\r\n" when
            // the last read ended in "\n\r", without searching the whole head again.
            const qsizetype from = std::max<qsizetype>(0, c.scan - 2);
            const qsizetype a = c.in.indexOf("\n\n", from);
            const qsizetype b = c.in.indexOf("\n\r\n", from);
            qsizetype end = -1;
            qsizetype skip = 0;
            // Whichever blank line comes first ends the head; a later one may already be part of
            // the body. `end` includes the last header's line feed and `skip` covers the blank
            // line itself.
            if (a >= 0 && (b < 0 || a < b)) {
                end = a + 1;
                skip = 1;
            } else if (b >= 0) {
                end = b + 1;
                skip = 2;
            }
            if (end < 0) {
                c.scan = c.in.size();
                // The head is still incomplete but already past its cap, so there is no point in
                // waiting for its end.
                if (c.in.size() > limits.max_head) fail(c, 431, u"İstek başlıkları çok büyük."_s, now);
                return;
            }
            if (end > limits.max_head) {
                fail(c, 431, u"İstek başlıkları çok büyük."_s, now);
                return;
            }
            const Failure f = parse_head(QByteArrayView(c.in).first(end), limits.max_header_lines,
                                         limits.max_header_value, &c.head);
            // Whatever remains in `in` is the start of the body or the next request.
            c.in.remove(0, end + skip);
            c.scan = 0;
            if (f) {
                fail(c, f.status, f.status == 413 ? too_large(limits.max_body) : f.message, now);
                return;
            }
            if (!accept_head(c, now)) return;
            // No length (-1) and a length of 0 both mean there is no body, so the Body state is
            // skipped.
            if (!c.head.chunked && c.head.content_length <= 0) {
                dispatch(c, now);
                return;
            }
            c.st = St::Body;
            c.since = now;
            c.body_left = c.head.chunked ? 0 : c.head.content_length;
            // The length was compared with wire_cap in accept_head(), so this reservation is
            // bounded.
            if (!c.head.chunked) c.body.reserve(qsizetype(c.head.content_length));
        }
        if (c.st == St::Body) {
            if (!c.head.chunked) {
                // Takes no more than the body still lacks. With 10 bytes missing and 14 in the
                // buffer, 4 stay in `in` for the next request.
                const qsizetype take = qsizetype(std::min<qint64>(c.body_left, c.in.size()));
                if (take > 0) {
                    c.body.append(c.in.constData(), take);
                    c.in.remove(0, take);
                    c.body_left -= take;
                }
                if (c.body_left == 0) dispatch(c, now);
                return;
            }
            qsizetype used = 0;
            // The reader keeps its place between calls and reports in `used` how much it took;
            // bytes behind the last chunk stay in `in`.
            const auto r = c.chunks.feed(c.in.constData(), c.in.size(), &used, &c.body, c.wire_cap);
            c.in.remove(0, used);
            if (r == ChunkReader::TooLarge) {
                fail(c, 413, too_large(c.wire_cap), now);
                return;
            }
            if (r == ChunkReader::Bad) {
                fail(c, 400, u"İstek çerçevesi geçersiz: chunked gövde okunamadı."_s, now);
                return;
            }
            // A chunked body does not announce its size, so the slot is asked for only when the
            // data has passed the threshold.
            if (c.body.size() > limits.large_body && !take_large(c, now)) return;
            if (r == ChunkReader::Done) dispatch(c, now);
        }
    }

    void on_readable(Conn& c, Clock::time_point now) {
        qint64 budget = 1024 * 1024; // per wake-up, so one fast sender does not starve the others
        while (budget > 0 && !c.dead) {
            char* dst = nullptr;
            qsizetype room = 0;
            // With a known length and an empty buffer the bytes go straight into the body, without
            // a copy through `in`. The room is limited to what is missing, so bytes of a following
            // request are not read into it.
            const bool direct = c.st == St::Body && !c.head.chunked && c.in.isEmpty() && c.body_left > 0;
            const qsizetype old = direct ? c.body.size() : c.in.size();
            if (direct) {
                room = qsizetype(std::min<qint64>(c.body_left, 256 * 1024));
                // Grown before the read and cut back right after it to what really arrived, also
                // when recv fails.
                c.body.resize(old + room);
                dst = c.body.data() + old;
            } else {
                room = 64 * 1024;
                c.in.resize(old + room);
                dst = c.in.data() + old;
            }
            const ssize_t n = ::recv(c.fd, dst, size_t(room), MSG_DONTWAIT);
            (direct ? c.body : c.in).resize(old + std::max<ssize_t>(n, 0));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) close_conn(c);
                return;
            }
            if (n == 0) {
                on_eof(c, now);
                return;
            }
            budget -= n;
            // Draining input is counted and thrown away; a client that sends more than the limit
            // is cut off.
            if (c.st == St::Draining) {
                c.drained += n;
                c.in.clear();
                if (c.drained > DRAIN_MAX) close_conn(c);
                continue;
            }
            if (direct) {
                c.body_left -= n;
                if (c.body_left == 0) {
                    dispatch(c, now);
                    return;
                }
                continue;
            }
            process(c, now);
            // Once the request is with a worker or an answer is going out, reading stops. Further
            // input stays in the kernel, which slows the sender down instead of filling memory
            // here.
            if (c.st != St::Head && c.st != St::Body && c.st != St::Idle) return;
        }
    }

    void on_eof(Conn& c, Clock::time_point now) {
        // The client may have closed only its sending side, so a half-sent request still gets an
        // answer. An end between requests is the normal way to finish and closes quietly.
        if (c.st == St::Head && !c.in.isEmpty())
            fail(c, 400, u"İstek yarıda kaldı: bağlantı başlıklar bitmeden kapandı."_s, now);
        else if (c.st == St::Body)
            fail(c, 400, u"İstek yarıda kaldı: gövde Content-Length'in bildirdiğinden kısa geldi."_s, now);
        else
            close_conn(c);
    }

    Clock::time_point deadline(const Conn& c) const {
        // Allows the grace time plus the time the bytes so far take at the lowest rate. With a
        // grace of 5000 ms and a rate of 1000 bytes per second, 20000 bytes move the limit to 25
        // seconds after the state began; a stalled transfer stops moving it.
        const auto rate_floor = [&](qint64 bytes) {
            return c.since + Millis(limits.body_grace_ms) + Millis(bytes * 1000 / limits.min_rate);
        };
        switch (c.st) {
        case St::Head:
            return c.since + Millis(limits.head_timeout_ms);
        case St::Idle:
            return c.since + Millis(limits.idle_timeout_ms);
        case St::Body:
            return rate_floor(c.body.size());
        case St::Writing:
            return rate_floor(c.out_off);
        case St::Draining:
            return c.since + Millis(DRAIN_MS);
        case St::Handling:
            break;
        }
        // A request being handled has no time limit here, since the handler alone decides how long
        // it takes.
        return Clock::time_point::max();
    }

    void on_deadline(Conn& c, Clock::time_point now) {
        // A connection that never sent a byte, or is idle, is closed without an answer, since
        // there is no request to answer.
        if ((c.st == St::Head && !c.in.isEmpty()) || c.st == St::Body)
            fail(c, 408, u"İstek zamanında tamamlanmadı (bağlantı çok yavaş veya yarıda kaldı)."_s, now);
        else
            close_conn(c);
    }

    void collect_done(Clock::time_point now) {
        std::vector<Done> ready;
        {
            std::lock_guard<std::mutex> lk(done_lock);
            // The list is swapped out in one step, so workers are not held up while answers are
            // written.
            ready.swap(done);
        }
        for (Done& r : ready) {
            // Returned before the connection is looked up: the client may be gone, and the slot
            // would otherwise be lost.
            if (r.large) --large_in_use;
            auto it = conns.find(r.conn);
            // The id may be unknown because the client left during the handler call; the answer is
            // then dropped.
            if (it == conns.end() || it->second->dead || it->second->st != St::Handling) continue;
            Conn& c = *it->second;
            start_write(c, r.answer, c.head.keep_alive && !stopping.load(), now);
        }
    }

    void loop() {
        std::vector<pollfd> fds;
        std::vector<quint64> ids;
        while (!stopping.load()) {
            Clock::time_point now = Clock::now();
            fds.clear();
            ids.clear();
            const bool accepting = now >= accept_pause;
            // Slots 0 and 1 are fixed for the eventfd and the listening socket, which is why
            // connection i is found at fds[i + 2] below.
            fds.push_back({wake_fd, POLLIN, 0});
            // poll skips a negative descriptor. During the pause a waiting client would otherwise
            // make every poll return at once without being accepted.
            fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
            Clock::time_point next = Clock::time_point::max();
            for (auto& [id, c] : conns) {
                short ev = 0;
                switch (c->st) {
                case St::Head:
                case St::Body:
                case St::Idle:
                case St::Draining:
                    ev = POLLIN;
                    break;
                case St::Writing:
                    ev = POLLOUT;
                    break;
                // No events are asked for, but poll reports errors and hang-ups anyway, so a
                // client that leaves during the handler call is still noticed.
                case St::Handling:
                    break;
                }
                fds.push_back({c->fd, ev, 0});
                ids.push_back(id);
                next = std::min(next, deadline(*c));
            }
            if (!accepting) next = std::min(next, accept_pause);
            int timeout = -1;
            // The conversion drops fractions of a millisecond, so one is added to avoid waking
            // just before the deadline. The cap of 60 seconds keeps the value within an int; an
            // early wake merely runs another round.
            if (next != Clock::time_point::max())
                timeout = int(std::clamp<qint64>(std::chrono::duration_cast<Millis>(next - now).count() + 1,
                                                 0, 60'000));
            const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
            if (n < 0 && errno != EINTR) break;
            now = Clock::now();
            if (fds[0].revents & POLLIN) {
                // Reading sets the eventfd back to zero; left unread, it would make every later
                // poll return at once.
                quint64 count = 0;
                [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
            }
            if (stopping.load()) break;
            collect_done(now);
            for (size_t i = 0; i < ids.size(); ++i) {
                const short rev = fds[i + 2].revents;
                if (!rev) continue;
                // Looked up again because collect_done() may have closed the connection since poll
                // was set up.
                auto it = conns.find(ids[i]);
                if (it == conns.end() || it->second->dead) continue;
                Conn& c = *it->second;
                if (c.st == St::Writing && (rev & (POLLOUT | POLLERR | POLLHUP))) {
                    try_write(c, now);
                } else if (rev & (POLLIN | POLLERR | POLLHUP)) {
                    if (c.st == St::Head || c.st == St::Body || c.st == St::Idle || c.st == St::Draining)
                        on_readable(c, now);
                    else if (rev & (POLLERR | POLLHUP))
                        close_conn(c);
                }
            }
            // Deadlines are judged after the reads and writes of this round, so a transfer that
            // just moved on is measured with its new bytes.
            for (auto& [id, c] : conns)
                if (!c->dead && deadline(*c) <= now) on_deadline(*c, now);
            sweep();
            // Done last, after the sweep, so that connections closed in this round no longer count
            // against the caps.
            if (fds[1].revents & POLLIN) accept_all(now);
            sweep();
        }
        // Open connections are closed without waiting for answers still in the making; the
        // workers' results are cleared in stop().
        for (auto& [id, c] : conns)
            close_conn(*c);
        conns.clear();
        per_addr.clear();
        large_in_use = 0;
        serving = false;
    }
};

HttpFront::HttpFront(std::shared_ptr<datadesk::Handler> handler) : d(std::make_unique<Impl>()) {
    d->handler = std::move(handler);
}

HttpFront::~HttpFront() {
    stop();
}

void HttpFront::set_limits(const Limits& limits) {
    // Takes effect with the next start(); a running front keeps the copy it made.
    d->configured = limits;
}

HttpFront::Limits HttpFront::limits() const {
    return d->configured;
}

void HttpFront::set_extra_hosts(const QStringList& hosts) {
    QSet<QByteArray> set;
    for (const QString& h : hosts) {
        int port = -1;
        // Uses the same normalising as the Host check, so both sides compare equal: "MyPC:8765" is
        // kept as "mypc". A port is dropped, and malformed entries are skipped.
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
    QString dummy;
    if (!error) error = &dummy;
    // A front that is already running is stopped first, so start() also serves as a restart.
    stop();
    const QString shown_host = host.isEmpty() ? u"127.0.0.1"_s : host;
    if (port < 0 || port > 65535) {
        *error = bind_error(shown_host, port, EINVAL);
        return false;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray node = shown_host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(node.constData(), service.constData(), &hints, &found) != 0 || !found) {
        *error = u"HTTP sunucusu başlatılamadı: %1 adresi çözülemedi."_s.arg(shown_host);
        return false;
    }
    int fd = -1;
    int last_errno = 0;
    // One name can stand for several addresses; the first that can be bound is used, and the last
    // error is kept for the message.
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        // Address reuse lets a restart bind at once; no SO_REUSEPORT, so a second service cannot share the
        // port.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            last_errno = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        *error = bind_error(shown_host, port, last_errno);
        return false;
    }
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int bound = 0;
    // With port 0 the system chose the port, so the real one is read back. The Origin check
    // depends on it.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        bound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (bound <= 0 || wake < 0) {
        ::close(fd);
        if (wake >= 0) ::close(wake);
        *error = bind_error(shown_host, port, errno ? errno : EINVAL);
        return false;
    }

    // The copy is made and corrected before any thread exists, so the loop and the workers can
    // read it without a lock.
    d->limits = d->configured;
    Limits& l = d->limits;
    l.head_timeout_ms = std::max(1, l.head_timeout_ms);
    l.idle_timeout_ms = std::max(1, l.idle_timeout_ms);
    l.body_grace_ms = std::max(0, l.body_grace_ms);
    // deadline() divides by this rate, so it must not be zero.
    l.min_rate = std::max<qint64>(1, l.min_rate);
    l.max_body = std::max<qint64>(0, l.max_body);
    // The import cap is never below the ordinary one, whatever was configured.
    l.max_import_body = std::max<qint64>(l.max_body, l.max_import_body);
    l.max_header_value = std::max(64, l.max_header_value);
    l.max_head = std::max<qint64>(256, l.max_head);
    l.max_header_lines = std::max(1, l.max_header_lines);
    l.max_conns_per_addr = std::max(1, l.max_conns_per_addr);
    l.max_conns = std::max(1, l.max_conns);
    l.max_large_bodies = std::max(1, l.max_large_bodies);
    // Two workers at least, because one is kept from writes: with a single one no write would ever
    // run. Without a setting the core count is used within 4 to 16, so 2 cores give 4 workers and
    // 32 give 16.
    d->workers_n =
        l.workers > 0 ? std::max(2, l.workers) : std::clamp(int(std::thread::hardware_concurrency()), 4, 16);

    d->listen_fd = fd;
    d->wake_fd = wake;
    // The flags left by an earlier stop() are reset before the threads start, or they would end at
    // once.
    d->stopping = false;
    d->jobs_stop = false;
    d->busy_writes = 0;
    d->port = bound;
    try {
        for (int i = 0; i < d->workers_n; ++i)
            d->workers.emplace_back([impl = d.get()] { impl->worker(); });
        std::mutex m;
        std::condition_variable cv;
        bool ready = false;
        d->serving = true;
        d->loop_thread = std::thread([impl = d.get(), &m, &cv, &ready] {
            {
                // Told under the lock: start() may return, and its cv end, as soon as it sees `ready`.
                std::lock_guard<std::mutex> lk(m);
                ready = true;
                cv.notify_one();
            }
            impl->loop();
        });
        std::unique_lock<std::mutex> lk(m);
        // Returns only once the loop thread has let go of m, cv and ready, which live on this
        // stack.
        cv.wait(lk, [&] { return ready; });
    } catch (const std::system_error& e) {
        // Some threads may already be running; stop() joins those and closes both descriptors.
        stop();
        *error = u"HTTP sunucusu başlatılamadı: iş parçacığı açılamadı (%1)."_s.arg(
            QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

void HttpFront::stop() {
    // The loop ends first, so no new jobs are queued while the workers are stopped. The flag must
    // be set before the wake, or the loop could look at it too early and sleep on.
    d->stopping = true;
    if (d->wake_fd >= 0) d->wake();
    if (d->loop_thread.joinable()) d->loop_thread.join();
    {
        std::lock_guard<std::mutex> lk(d->job_lock);
        d->jobs_stop = true;
        // Jobs not yet begun are dropped; those already running finish, and the joins below wait
        // for them.
        d->reads.clear();
        d->writes.clear();
    }
    d->job_cv.notify_all();
    for (std::thread& t : d->workers)
        t.join();
    d->workers.clear();
    {
        std::lock_guard<std::mutex> lk(d->done_lock);
        d->done.clear();
    }
    // Closed only after all threads are joined, because a worker still writes to wake_fd when it
    // finishes its last job. The -1 values then make a second stop() harmless.
    if (d->listen_fd >= 0) ::close(d->listen_fd);
    if (d->wake_fd >= 0) ::close(d->wake_fd);
    d->listen_fd = -1;
    d->wake_fd = -1;
    d->serving = false;
    d->port = 0;
}

int HttpFront::port() const {
    return d->port;
}

bool HttpFront::running() const {
    return d->serving.load();
}

} // namespace dataservice
