/*
 * Decides what the live share answers to each request. admit looks at the head alone and either
 * fills in a finished answer or leaves the refusal unset for a request that needs the page or the
 * feed; do_GET builds the answers for both cases. The token check runs through split_target,
 * parse_form_query and is_authorized, ending in constant_time_equal. live_body turns the data
 * provider's result, or its exception, into JSON. Requests that are refused by method or for a
 * body get the small HTML page of error_answer.
 */
#include "farcast/live_http.h"

#include "core/json.h"

#include <cctype>

namespace farcast::live {

namespace {

const char refusal_text[] =
    "Yetkisiz erişim. Lütfen paylaşım linkini tam olarak (anahtarıyla birlikte) açın.";
const char read_only_reason[] = "Method Not Allowed - Read Only Server";
const char no_body_reason[] = "GET isteği gövde taşıyamaz.";

// Working byte by byte is fine for UTF-8, since the five replaced characters are ASCII and never
// occur inside a multi-byte sequence.
QByteArray html_escape(const QByteArray& in) {
    QByteArray out;
    for (char c : in) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#x27;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// White space of the token check: ASCII blanks, the separators 0x1c-0x1f, NEL and NBSP, and Qt's
// notion beyond.
bool is_space(QChar c) {
    const char16_t u = c.unicode();
    if (u == ' ' || (u >= 0x09 && u <= 0x0d) || (u >= 0x1c && u <= 0x1f) || u == 0x85 || u == 0xa0)
        return true;
    // Characters up to 0xff count as blank only if listed above; Qt decides beyond that.
    return u > 0xff && c.isSpace();
}

QString strip(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && is_space(s.at(b)))
        ++b;
    while (e > b && is_space(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

// Returns -1 for a character that is not a hex digit, which unquote uses to leave a malformed
// escape as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded as UTF-8; other bytes taken as Latin-1 characters, as the request line is read.
QString unquote(const QByteArray& in) {
    QString out;
    // Collects the bytes of adjacent escapes so that a multi-byte character is decoded whole:
    // %C3%A7 gathers C3 A7 and becomes one "ç". Decoding each byte alone would give replacement
    // characters.
    QByteArray pending;
    auto flush = [&] {
        if (!pending.isEmpty()) {
            out += QString::fromUtf8(pending);
            pending.clear();
        }
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape needs two more characters; a trailing "%4" or an invalid "%zz" is kept
        // literally.
        if (in.at(i) == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in.at(i + 1)), lo = hex_value(in.at(i + 2));
            if (hi >= 0 && lo >= 0) {
                pending += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // A literal character ends the run of escapes, so the run must be written out first to
        // keep the order.
        flush();
        out += QChar(char16_t(uchar(in.at(i))));
    }
    flush();
    return out;
}

bool is_ascii(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 0x7f) return false;
    return true;
}

} // namespace

httpserver::Answer LiveFarmRequestHandler::answer(int code, const QByteArray& content_type,
                                                  QByteArray body) const {
    httpserver::Answer a;
    a.status = code;
    a.http10 = true;
    a.content_type = content_type;
    a.headers.append({QByteArrayLiteral("Server"), QByteArray(SERVER_SOFTWARE)});
    _send_security_headers(a);
    a.body = std::move(body);
    return a;
}

void LiveFarmRequestHandler::_send_security_headers(httpserver::Answer& a) const {
    a.headers.append({QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")});
    a.headers.append({QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY")});
    a.headers.append({QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer")});
    a.headers.append(
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache, no-store, must-revalidate")});
    a.headers.append({QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache")});
}

// A missing header is passed on as nullopt; the header matters only when the query supplies no
// token.
bool LiveFarmRequestHandler::_is_authorized(const TargetParts& parts) const {
    std::optional<QByteArray> header;
    if (m_req.count("x-live-token") > 0) header = m_req.value("x-live-token");
    return is_authorized(parts, header, m_run.access_token);
}

// The order matters: /health and unknown paths are answered before the token check, so they need
// no token, while the page and the feed lie behind it. The last line calls the data provider,
// which may take time.
httpserver::Answer LiveFarmRequestHandler::do_GET() const {
    const TargetParts parts = split_target(m_req.target);
    const QByteArray& path = parts.path;
    if (path == "/health") return answer(200, "application/json", R"({"status": "ok"})");
    const bool page = path == "/" || path == "/index.html";
    if (!page && path != "/api/live") return answer(404, QByteArray(), "Not Found");
    if (!_is_authorized(parts)) return answer(403, "text/plain; charset=utf-8", refusal_text);
    if (page) return answer(200, "text/html; charset=utf-8", QByteArray(HTML_TEMPLATE));
    return answer(200, "application/json; charset=utf-8", live_body());
}

// Runs the provider on the calling thread and lets none of its exceptions out. Without a provider
// the feed reports a waiting status.
QByteArray LiveFarmRequestHandler::live_body() const {
    const auto error_object = [](const QString& message) {
        return QVariant::fromValue(core::OrderedMap{{QStringLiteral("error"), message}});
    };
    QVariant payload;
    if (!m_run.data_provider) {
        payload =
            QVariant::fromValue(core::OrderedMap{{QStringLiteral("status"), QStringLiteral("waiting")}});
    } else {
        try {
            payload = m_run.data_provider();
        } catch (const std::exception& e) {
            payload = error_object(QString::fromUtf8(e.what()));
        } catch (...) {
            payload = error_object(QStringLiteral("Bilinmeyen hata"));
        }
    }
    core::JsonStyle style;
    style.indent = -1;
    style.item_separator = QStringLiteral(", ");
    style.key_separator = QStringLiteral(": ");
    // Writing the payload can fail as well; the error text is then sent in its place, so the
    // client still gets a JSON object.
    try {
        return core::write_json(payload, style);
    } catch (const std::exception& e) {
        return core::write_json(error_object(QString::fromUtf8(e.what())), style);
    }
}

httpserver::Answer LiveFarmRequestHandler::do_POST() const {
    return error_answer(405, read_only_reason);
}

httpserver::Answer LiveFarmRequestHandler::do_PUT() const {
    return error_answer(405, read_only_reason);
}

httpserver::Answer LiveFarmRequestHandler::do_DELETE() const {
    return error_answer(405, read_only_reason);
}

httpserver::Answer LiveFarmRequestHandler::do_PATCH() const {
    return error_answer(405, read_only_reason);
}

// Runs before a request is handed to a worker, so it must stay quick. A refusal here is simply an
// answer that is ready now; for /health it is a 200.
httpserver::Admission admit(const httpserver::Request& head, const RunShared& run) {
    httpserver::Admission adm;
    const QByteArray& m = head.method;
    const LiveFarmRequestHandler handler(head, run);
    if (m == "GET") {
        // A GET carries no body: one announced is never read, and nothing is served with it.
        if (head.has_body) {
            adm.refusal = error_answer(400, no_body_reason);
            return adm;
        }
        // What needs neither the page nor the feed (the health check, an unknown path, a missing
        // or wrong token) is answered on the head, by the I/O thread, and holds no worker.
        const TargetParts parts = split_target(head.target);
        // This list must match the paths do_GET serves behind the token. For an authorized request
        // to one of them do_GET is not called here, because that would run the data provider on
        // the I/O thread.
        const bool served = parts.path == "/" || parts.path == "/index.html" || parts.path == "/api/live";
        if (!served || !handler._is_authorized(parts)) adm.refusal = handler.do_GET();
        return adm;
    }
    if (m == "POST")
        adm.refusal = handler.do_POST();
    else if (m == "PUT")
        adm.refusal = handler.do_PUT();
    else if (m == "DELETE")
        adm.refusal = handler.do_DELETE();
    else if (m == "PATCH")
        adm.refusal = handler.do_PATCH();
    else
        adm.refusal = error_answer(501, "Unsupported method"); // a HEAD gets the head alone
    return adm;
}

// A 408 yields no answer at all; other statuses get the error page with their standard reason
// phrase.
std::optional<httpserver::Answer> refusal(int status) {
    if (status == 408) return std::nullopt;
    return error_answer(status, httpserver::reason_phrase(status));
}

// The text is escaped because it is placed inside HTML.
httpserver::Answer error_answer(int code, const QByteArray& text) {
    const QByteArray escaped = html_escape(text);
    httpserver::Answer a;
    a.status = code;
    a.http10 = true;
    a.content_type = "text/html;charset=utf-8";
    a.headers.append({QByteArrayLiteral("Server"), QByteArray(SERVER_SOFTWARE)});
    a.body = "<!DOCTYPE html>\n<html lang=\"tr\">\n<head><meta charset=\"utf-8\"><title>Hata " +
             QByteArray::number(code) + "</title></head>\n<body>\n<h1>Hata " + QByteArray::number(code) +
             "</h1>\n<p>" + escaped + "</p>\n</body>\n</html>\n";
    return a;
}

// Cuts the target from the outside in. For "/api/live;v=1?k=abc#x" the fragment is "x", the query
// "k=abc", the params "v=1" and the path "/api/live". Nothing is percent-decoded here, so an
// escaped path does not match the served ones.
TargetParts split_target(const QByteArray& target) {
    TargetParts parts;
    QByteArray rest = target;
    // Leading slashes shrink to one, so "//host/x" becomes the path "/host/x" and is not taken for
    // a host name.
    if (rest.startsWith("//")) {
        qsizetype i = 0;
        while (i < rest.size() && rest.at(i) == '/')
            ++i;
        rest = '/' + rest.mid(i);
    }
    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    const qsizetype colon = rest.indexOf(':');
    // A colon alone is not enough: in "/a:b" the first character is no letter, so the whole text
    // stays a path.
    if (colon > 0) {
        bool scheme = std::isalpha(uchar(rest.at(0)));
        for (qsizetype i = 1; scheme && i < colon; ++i) {
            const char c = rest.at(i);
            scheme = std::isalnum(uchar(c)) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) {
            parts.scheme = rest.left(colon).toLower();
            rest = rest.mid(colon + 1);
        }
    }
    if (!parts.scheme.isEmpty() && rest.startsWith("//")) {
        qsizetype end = rest.size();
        for (char d : {'/', '?', '#'}) {
            const qsizetype at = rest.indexOf(d, 2);
            if (at >= 0 && at < end) end = at;
        }
        parts.netloc = rest.mid(2, end - 2);
        rest = rest.mid(end);
    }
    // The fragment goes first, since a "?" after "#" belongs to the fragment and must not start a
    // query.
    if (const qsizetype hash = rest.indexOf('#'); hash >= 0) {
        parts.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    if (const qsizetype q = rest.indexOf('?'); q >= 0) {
        parts.query = rest.mid(q + 1);
        rest.truncate(q);
    }
    // Parameters belong to the last path segment only.
    const qsizetype slash = rest.lastIndexOf('/');
    // Searching from the last slash keeps "/a;b/c" whole, while "/a/b;c" is cut to "/a/b".
    const qsizetype semi = rest.indexOf(';', slash < 0 ? 0 : slash);
    if (semi >= 0) {
        parts.params = rest.mid(semi + 1);
        rest.truncate(semi);
    }
    parts.path = rest;
    return parts;
}

// Pairs without "=" or with an empty value are dropped, so "k=&k=abc" yields just the second one.
// Order and duplicates are kept.
QList<QPair<QString, QString>> parse_form_query(const QByteArray& query) {
    QList<QPair<QString, QString>> out;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) continue;
        QByteArray name = pair.left(eq), value = pair.mid(eq + 1);
        if (value.isEmpty()) continue;
        // Plus signs are replaced before the escapes are decoded; the other way round, a "+" sent
        // as %2B would turn into a blank.
        name.replace('+', ' ');
        value.replace('+', ' ');
        out.append({unquote(name), unquote(value)});
    }
    return out;
}

bool is_authorized(const TargetParts& target, const std::optional<QByteArray>& header_token,
                   const QByteArray& expected) {
    // With no token set, every request is refused, whatever it supplies.
    if (expected.isEmpty()) return false;
    QString supplied;
    for (const auto& [name, value] : parse_form_query(target.query)) {
        // The first "k" that has a value decides, and later ones are ignored. If it is blank after
        // stripping, as in "k=%20", the header gets its turn.
        if (name == QLatin1String("k")) {
            supplied = strip(value);
            break;
        }
    }
    if (supplied.isEmpty() && header_token) supplied = strip(QString::fromLatin1(*header_token));
    // The ASCII check must precede toLatin1, which cannot represent every character and would
    // replace some before the comparison.
    if (supplied.isEmpty() || !is_ascii(supplied)) return false;
    return constant_time_equal(supplied.toLatin1(), expected);
}

// Reads every supplied byte instead of stopping at the first difference, so the running time does
// not show how many leading characters were right. volatile keeps the accumulation from being
// optimized into an early exit.
bool constant_time_equal(const QByteArray& supplied, const QByteArray& expected) {
    // A length mismatch is recorded at the start because the index wraps around: "abcabc" against
    // "abc" matches in every byte and is refused by this initial 1 alone.
    volatile unsigned char diff = supplied.size() == expected.size() ? 0 : 1;
    const qsizetype n = expected.size();
    for (qsizetype i = 0; i < supplied.size(); ++i) {
        // The test of n avoids a modulo by zero when expected is empty.
        const unsigned char e = n > 0 ? static_cast<unsigned char>(expected.at(i % n)) : 0;
        diff = diff | (static_cast<unsigned char>(supplied.at(i)) ^ e);
    }
    return diff == 0;
}

} // namespace farcast::live
