#include "farcast/live_http.h"

#include "core/json.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace farcast::live {

namespace {

constexpr qsizetype max_line = 8192;  // request line and each header line
constexpr qsizetype max_head = 65536; // request line plus header block
constexpr int max_headers = 100;
constexpr int drain_ms = 1000; // lingering close: how long unread input is swallowed
constexpr qsizetype drain_bytes = 262144;

const QByteArray server_software = QByteArrayLiteral("TolvaneLive/1.0");

const char refusal_text[] =
    "Yetkisiz erişim. Lütfen paylaşım linkini tam olarak (anahtarıyla birlikte) açın.";
const char read_only_reason[] = "Method Not Allowed - Read Only Server";

QByteArray reason_phrase(int code) {
    switch (code) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 414:
        return "Request-URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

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

QByteArray status_and_server_headers(int code, const QByteArray& reason) {
    QByteArray head = "HTTP/1.0 " + QByteArray::number(code) + ' ' + reason + "\r\n";
    head += "Server: " + server_software + "\r\n";
    head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
    return head;
}

// White space of the token check: ASCII blanks, the separators 0x1c-0x1f, NEL and NBSP, and Qt's
// notion beyond.
bool is_space(QChar c) {
    const char16_t u = c.unicode();
    if (u == ' ' || (u >= 0x09 && u <= 0x0d) || (u >= 0x1c && u <= 0x1f) || u == 0x85 || u == 0xa0)
        return true;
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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded as UTF-8; other bytes taken as Latin-1 characters, as the request line is read.
QString unquote(const QByteArray& in) {
    QString out;
    QByteArray pending;
    auto flush = [&] {
        if (!pending.isEmpty()) {
            out += QString::fromUtf8(pending);
            pending.clear();
        }
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in.at(i) == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in.at(i + 1)), lo = hex_value(in.at(i + 2));
            if (hi >= 0 && lo >= 0) {
                pending += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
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

// Sends all of `data`; false when the peer is gone or the send time-out passed.
bool send_all(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool send_all(int fd, const QByteArray& data) {
    return send_all(fd, data.constData(), data.size());
}

struct Request {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;

    std::optional<QByteArray> header(const QByteArray& name) const {
        for (const auto& [k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
        return std::nullopt;
    }
};

enum class ReadOutcome { Ok, Close, Answered };

// One connection: reads one request, answers it, closes.
class LiveFarmRequestHandler {
public:
    LiveFarmRequestHandler(int fd, const std::shared_ptr<RunState>& run) : m_fd(fd), m_run(run) {}

    void handle() {
        Request req;
        if (read_request(req) != ReadOutcome::Ok) return;
        if (!enter(Phase::Answering)) return;
        m_req = &req;
        if (req.method == "GET")
            do_GET();
        else if (req.method == "POST")
            do_POST();
        else if (req.method == "PUT")
            do_PUT();
        else if (req.method == "DELETE")
            do_DELETE();
        else if (req.method == "PATCH")
            do_PATCH();
        else
            send_error(501, "Unsupported method", req.method != "HEAD");
    }

    // Swallows what the client still sends so that the close does not reset the connection before
    // the client has read the answer.
    void linger() {
        if (!enter(Phase::Draining)) return;
        ::shutdown(m_fd, SHUT_WR);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_ms);
        qsizetype swallowed = 0;
        char buf[4096];
        while (swallowed < drain_bytes) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            swallowed += n;
        }
    }

private:
    int m_fd;
    std::shared_ptr<RunState> m_run;
    const Request* m_req = nullptr;

    bool enter(Phase phase) {
        std::lock_guard guard(m_run->lock);
        if (m_run->stopping) return false;
        Connection& c = m_run->connections[m_fd];
        if (c.evicted) return false;
        c.phase = phase;
        return true;
    }

    void send_error(int code, const QByteArray& reason, bool with_body = true) {
        send_all(m_fd, error_answer(code, reason, with_body));
    }

    ReadOutcome read_request(Request& req) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(LiveFarcast::read_timeout_ms);
        QByteArray buf;
        qsizetype scan = 0;
        bool have_request_line = false;
        QByteArray request_line;
        char chunk[4096];
        for (;;) {
            const qsizetype nl = buf.indexOf('\n', scan);
            if (nl >= 0) {
                QByteArray line = buf.mid(scan, nl - scan);
                scan = nl + 1;
                if (line.endsWith('\r')) line.chop(1);
                if (!have_request_line) {
                    if (line.size() > max_line) return answered(414, reason_phrase(414));
                    have_request_line = true;
                    request_line = line;
                    continue;
                }
                if (line.isEmpty()) break;
                if (line.size() > max_line || req.headers.size() >= max_headers || scan > max_head)
                    return answered(431, reason_phrase(431));
                if ((line.at(0) == ' ' || line.at(0) == '\t') && !req.headers.isEmpty()) {
                    req.headers.last().second += ' ' + line.trimmed();
                    continue;
                }
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) continue;
                req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                continue;
            }
            const qsizetype pending = buf.size() - scan;
            if (pending > max_line)
                return answered(have_request_line ? 431 : 414, reason_phrase(have_request_line ? 431 : 414));
            if (buf.size() > max_head) return answered(431, reason_phrase(431));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ReadOutcome::Close;
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return ReadOutcome::Close;
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return ReadOutcome::Close;
            buf.append(chunk, n);
        }
        const QList<QByteArray> words = request_line.simplified().split(' ');
        if (request_line.trimmed().isEmpty()) return ReadOutcome::Close;
        if (words.size() != 3) return answered(400, "Bad request syntax");
        const QByteArray& version = words.at(2);
        if (!version.startsWith("HTTP/")) return answered(400, "Bad request version");
        const QList<QByteArray> numbers = version.mid(5).split('.');
        if (numbers.size() != 2) return answered(400, "Bad request version");
        for (const QByteArray& n : numbers) {
            if (n.isEmpty() || n.size() > 10) return answered(400, "Bad request version");
            for (char c : n)
                if (c < '0' || c > '9') return answered(400, "Bad request version");
        }
        if (numbers.at(0).toLongLong() >= 2) return answered(505, "Invalid HTTP version");
        req.method = words.at(0);
        req.target = words.at(1);
        return ReadOutcome::Ok;
    }

    ReadOutcome answered(int code, const QByteArray& reason) {
        if (enter(Phase::Answering)) send_error(code, reason);
        return ReadOutcome::Answered;
    }

    void _send_security_headers(QByteArray& head) const {
        head += "X-Content-Type-Options: nosniff\r\n";
        head += "X-Frame-Options: DENY\r\n";
        head += "Referrer-Policy: no-referrer\r\n";
        head += "Cache-Control: no-cache, no-store, must-revalidate\r\n";
        head += "Pragma: no-cache\r\n";
    }

    bool _is_authorized(const TargetParts& parts) const {
        return is_authorized(parts, m_req->header("X-Live-Token"), m_run->access_token);
    }

    QByteArray head(int code, const char* content_type) const {
        QByteArray h = status_and_server_headers(code, reason_phrase(code));
        if (content_type) h += QByteArray("Content-Type: ") + content_type + "\r\n";
        _send_security_headers(h);
        h += "\r\n";
        return h;
    }

    void do_GET() {
        const TargetParts parts = split_target(m_req->target);
        const QByteArray& path = parts.path;
        if (path == "/health") {
            send_all(m_fd, head(200, "application/json") + R"({"status": "ok"})");
            return;
        }
        const bool page = path == "/" || path == "/index.html";
        if (!page && path != "/api/live") {
            send_all(m_fd, head(404, nullptr) + "Not Found");
            return;
        }
        if (!_is_authorized(parts)) {
            send_all(m_fd, head(403, "text/plain; charset=utf-8") + refusal_text);
            return;
        }
        if (page) {
            QByteArray answer = head(200, "text/html; charset=utf-8");
            answer += HTML_TEMPLATE;
            send_all(m_fd, answer);
            return;
        }
        // The status line and headers leave before the provider runs.
        if (!send_all(m_fd, head(200, "application/json; charset=utf-8"))) return;
        send_all(m_fd, live_body());
    }

    QByteArray live_body() {
        QVariant payload;
        if (!m_run->data_provider) {
            payload =
                QVariant::fromValue(core::OrderedMap{{QStringLiteral("status"), QStringLiteral("waiting")}});
        } else {
            {
                std::lock_guard guard(m_run->lock);
                if (m_run->stopping) return {};
                ++m_run->in_provider;
            }
            try {
                payload = m_run->data_provider();
            } catch (const std::exception& e) {
                payload = error_object(QString::fromUtf8(e.what()));
            } catch (...) {
                payload = error_object(QStringLiteral("Bilinmeyen hata"));
            }
            {
                std::lock_guard guard(m_run->lock);
                --m_run->in_provider;
            }
            m_run->changed.notify_all();
        }
        core::JsonStyle style;
        style.indent = -1;
        style.item_separator = QStringLiteral(", ");
        style.key_separator = QStringLiteral(": ");
        try {
            return core::write_json(payload, style);
        } catch (const std::exception& e) {
            return core::write_json(error_object(QString::fromUtf8(e.what())), style);
        }
    }

    static QVariant error_object(const QString& message) {
        return QVariant::fromValue(core::OrderedMap{{QStringLiteral("error"), message}});
    }

    // Writing methods: the standard error answer; the body is never read.
    void do_POST() { send_error(405, read_only_reason); }
    void do_PUT() { send_error(405, read_only_reason); }
    void do_DELETE() { send_error(405, read_only_reason); }
    void do_PATCH() { send_error(405, read_only_reason); }
};

} // namespace

void serve_connection(int fd, const std::shared_ptr<RunState>& run) {
    try {
        LiveFarmRequestHandler handler(fd, run);
        handler.handle();
        handler.linger();
    } catch (...) {
        // A request that fails ends on its own thread; the server goes on.
    }
    {
        std::lock_guard guard(run->lock);
        run->connections.erase(fd);
        ::close(fd);
    }
    run->changed.notify_all();
}

QByteArray error_answer(int code, const QByteArray& reason, bool with_body) {
    QByteArray body;
    if (with_body) {
        const QByteArray text = html_escape(reason);
        body = "<!DOCTYPE html>\n<html lang=\"tr\">\n<head><meta charset=\"utf-8\"><title>Hata " +
               QByteArray::number(code) + "</title></head>\n<body>\n<h1>Hata " + QByteArray::number(code) +
               "</h1>\n<p>" + text + "</p>\n</body>\n</html>\n";
    }
    QByteArray answer = status_and_server_headers(code, reason);
    answer += "Connection: close\r\n";
    answer += "Content-Type: text/html;charset=utf-8\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    answer += body;
    return answer;
}

TargetParts split_target(const QByteArray& target) {
    TargetParts parts;
    QByteArray rest = target;
    if (rest.startsWith("//")) {
        qsizetype i = 0;
        while (i < rest.size() && rest.at(i) == '/')
            ++i;
        rest = '/' + rest.mid(i);
    }
    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    const qsizetype colon = rest.indexOf(':');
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
    const qsizetype semi = rest.indexOf(';', slash < 0 ? 0 : slash);
    if (semi >= 0) {
        parts.params = rest.mid(semi + 1);
        rest.truncate(semi);
    }
    parts.path = rest;
    return parts;
}

QList<QPair<QString, QString>> parse_form_query(const QByteArray& query) {
    QList<QPair<QString, QString>> out;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) continue;
        QByteArray name = pair.left(eq), value = pair.mid(eq + 1);
        if (value.isEmpty()) continue;
        name.replace('+', ' ');
        value.replace('+', ' ');
        out.append({unquote(name), unquote(value)});
    }
    return out;
}

bool is_authorized(const TargetParts& target, const std::optional<QByteArray>& header_token,
                   const QByteArray& expected) {
    if (expected.isEmpty()) return false;
    QString supplied;
    for (const auto& [name, value] : parse_form_query(target.query)) {
        if (name == QLatin1String("k")) {
            supplied = strip(value);
            break;
        }
    }
    if (supplied.isEmpty() && header_token) supplied = strip(QString::fromLatin1(*header_token));
    if (supplied.isEmpty() || !is_ascii(supplied)) return false;
    return constant_time_equal(supplied.toLatin1(), expected);
}

bool constant_time_equal(const QByteArray& supplied, const QByteArray& expected) {
    volatile unsigned char diff = supplied.size() == expected.size() ? 0 : 1;
    const qsizetype n = expected.size();
    for (qsizetype i = 0; i < supplied.size(); ++i) {
        const unsigned char e = n > 0 ? static_cast<unsigned char>(expected.at(i % n)) : 0;
        diff = diff | (static_cast<unsigned char>(supplied.at(i)) ^ e);
    }
    return diff == 0;
}

QByteArray http_date(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&when, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QByteArray(buf);
}

} // namespace farcast::live
