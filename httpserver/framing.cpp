/*
 * Judges request heads twice, first as raw bytes and later as the fields the library parsed, and
 * holds the socket work around that. On the raw side walk_heads leads: head_end finds a head,
 * check_raw_head judges it, and raw_framing tells how far to step over its body to the next one.
 * check_head then works on a Request and fills the Framing that the body's reading relies on.
 * Refusals become bytes in raw_answer, go out through send_now or send_all, and drain empties the
 * socket before a close. The functions keep no state between calls; limits and descriptors come
 * from the caller.
 */
#include "httpserver/framing.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>

using namespace Qt::StringLiterals;

namespace httpserver {

namespace {

// Gives a view into the same bytes, so they must outlive the result. CR is not a blank here;
// raw_framing takes it off separately.
QByteArrayView trim_blanks(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

// Tokens come out in lower case and empty ones are dropped: "gzip, ,BR" gives "gzip" and "br".
// Callers can therefore compare them with lower-case literals.
QList<QByteArray> comma_tokens(const QByteArray& value) {
    QList<QByteArray> out;
    for (const QByteArray& part : value.split(',')) {
        const QByteArray t = trim_blanks(part).toByteArray().toLower();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// Character classes of HTTP, in ASCII whatever the locale.
bool is_tchar(char c) {
    // strchr also finds the terminating NUL of its string, so without the test for '\0' a NUL byte
    // would pass as a token character.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The empty check matters because all_of is true for an empty range.
bool is_token(QByteArrayView t) {
    return !t.isEmpty() && std::all_of(t.begin(), t.end(), is_tchar);
}

// A line break inside a value would end its header line early and turn the rest into a line of its
// own.
bool header_text_ok(QByteArrayView text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

} // namespace

// Compares bytes exactly, which works because the names were stored in lower case.
int Request::count(QByteArrayView name) const {
    int n = 0;
    for (const auto& f : headers)
        n += f.first == name;
    return n;
}

// A missing header and one with an empty value both give an empty result; count() tells them
// apart.
QByteArray Request::value(QByteArrayView name) const {
    for (const auto& f : headers)
        if (f.first == name) return f.second;
    return {};
}

// One acceptable item is enough: "br, gzip;q=0.5" is true, while "gzip; q=0" alone is false.
bool Request::accepts_gzip() const {
    for (const auto& f : headers) {
        if (f.first != "accept-encoding") continue;
        for (const QByteArray& item : comma_tokens(f.second)) {
            const QList<QByteArray> parts = item.split(';');
            const QByteArrayView coding = trim_blanks(parts.first());
            if (coding != "gzip" && coding != "*") continue;
            bool zero = false;
            for (qsizetype i = 1; i < parts.size(); ++i) {
                // Spaces go so that "q = 0" reads as "q=0". A weight that is no number converts to
                // 0.0 and so counts as a refusal of the coding.
                const QByteArray p = trim_blanks(parts.at(i)).toByteArray().replace(' ', "");
                if (p.startsWith("q=")) zero = p.mid(2).toDouble() <= 0.0;
            }
            if (!zero) return true;
        }
    }
    return false;
}

QByteArray reason_phrase(int status) {
    const char* text = MHD_get_reason_phrase_for(unsigned(status));
    // The library answers "Unknown" for a code it has no text for; such a code gets a text by its
    // class, so the status line always carries one.
    if (text && *text && std::strcmp(text, "Unknown") != 0) return QByteArray(text);
    if (status >= 200 && status < 300) return "OK";
    if (status >= 400 && status < 500) return "Bad Request";
    return "Error";
}

namespace detail {

namespace {

Failure bad_frame(const QString& why) {
    return {400, u"İstek çerçevesi geçersiz: "_s + why};
}

} // namespace

// Returns the first failure found; a Failure with status 0 means the head passed. Sizes are judged
// before contents, so an overlong target gives 414 even when it also holds bad characters. Without
// a body header, *framing is left as the caller gave it.
Failure check_head(const Request& h, const Server::Limits& limits, Framing* framing) {
    if (h.target.size() > limits.max_line) return {414, u"İstek satırı çok uzun."_s};
    if (h.headers.size() > limits.max_header_lines || h.head_size > limits.max_head)
        return {431, u"İstek başlıkları çok büyük."_s};
    // The cast matters where char is signed: a byte from 0x80 up would be negative and look like a
    // control character. As written, such bytes pass.
    for (char c : h.target)
        if (uchar(c) <= 0x20 || c == 0x7f) return {400, u"İstek satırı geçersiz."_s};
    for (const auto& [name, value] : h.headers) {
        // The 2 stands for the ": " between name and value, which the parsed fields no longer
        // hold.
        if (name.size() + value.size() + 2 > limits.max_line) return {431, u"İstek başlıkları çok büyük."_s};
        if (!is_token(name)) return bad_frame(u"başlık satırı okunamadı."_s);
        for (char c : value)
            if ((uchar(c) < 0x20 && c != '\t') || c == 0x7f)
                return bad_frame(u"başlıkta geçersiz karakter."_s);
    }

    const int lengths = h.count("content-length");
    const int codings = h.count("transfer-encoding");
    // Two are refused even when their values agree, so that the body has exactly one announced
    // length.
    if (lengths > 1) return bad_frame(u"birden fazla Content-Length başlığı."_s);
    if (lengths == 1 && codings > 0)
        return bad_frame(u"Content-Length ile Transfer-Encoding birlikte kullanılamaz."_s);
    if (lengths == 1) {
        // The first head's values were checked before the library read them (check_raw_head); on
        // a kept-alive connection the library refuses what is not a number itself.
        const QByteArray v = trim_blanks(h.value("content-length")).toByteArray();
        bool ok = false;
        // An empty value or one beyond 64 bits leaves ok false, so it is refused rather than read
        // as 0.
        framing->content_length = v.toLongLong(&ok);
        if (!ok || framing->content_length < 0) return bad_frame(u"Content-Length değeri geçersiz."_s);
    }
    if (codings > 0) {
        // Codings are gathered over repeated headers before the comparison, so "gzip, chunked" and
        // the same two split over two headers both fail, as does a header that names no coding.
        QList<QByteArray> all;
        for (const auto& f : h.headers)
            if (f.first == "transfer-encoding") all += comma_tokens(f.second);
        if (h.http10 || all != QList<QByteArray>{QByteArrayLiteral("chunked")})
            return bad_frame(u"desteklenmeyen Transfer-Encoding."_s);
        framing->chunked = true;
    }
    if (h.count("expect") && (h.count("expect") > 1 || h.value("expect").toLower() != "100-continue"))
        return {417, u"Desteklenmeyen Expect başlığı."_s};
    return {};
}

// For "GET / HTTP/1.1\r\n\r\n" the first line feed is at 15, then CR at 16 and LF at 17, so the
// result is 18. Both CRLF and bare LF line ends are understood.
qsizetype head_end(QByteArrayView bytes, qsizetype* start) {
    qsizetype at = 0;
    while (at < bytes.size() &&
           (bytes[at] == '\n' || (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')))
        at += bytes[at] == '\n' ? 1 : 2;
    *start = at;
    // The search starts at the request line, so blank lines skipped before it cannot be taken for
    // the end of the head. The bounds checks make a head cut off within its last line end give -1,
    // and the caller can try again with more bytes.
    for (qsizetype nl = bytes.indexOf('\n', at); nl >= 0; nl = bytes.indexOf('\n', nl + 1)) {
        if (nl + 1 < bytes.size() && bytes[nl + 1] == '\n') return nl + 2;
        if (nl + 2 < bytes.size() && bytes[nl + 1] == '\r' && bytes[nl + 2] == '\n') return nl + 3;
    }
    return -1;
}

// With the default limits 28 KiB + 4 KiB is exactly the floor of 32 KiB, so a larger max_head
// raises the memory of each connection.
qint64 head_pool_bytes(const Server::Limits& limits) {
    return std::max<qint64>(32 * 1024, std::max(limits.max_head, limits.max_line) + 4096);
}

// With the default limits this is 32768 + 256 * 16 = 36864 bytes.
qint64 pool_bytes(const Server::Limits& limits) {
    return head_pool_bytes(limits) + ANSWER_PIECES_ROOM;
}

// One pass over the lines, ending at the first failure. Passing here is what lets raw_framing
// convert the length without checks of its own.
Failure check_raw_head(QByteArrayView head, const Server::Limits& limits) {
    if (head.size() > limits.max_head) return {431, u"İstek başlıkları çok büyük."_s};
    qsizetype pos = 0;
    bool first = true;
    int lines = 0;
    qsizetype entries = 8; // the library keeps each field and each query item in the memory of the head

    while (pos < head.size()) {
        qsizetype eol = head.indexOf('\n', pos);
        // A last line without a line feed runs to the end of the view; pos then lies past the end
        // and the loop stops.
        if (eol < 0) eol = head.size();
        QByteArrayView line = head.sliced(pos, eol - pos);
        pos = eol + 1;
        // Just one CR belongs to the line end; another one is still in the line and is refused
        // below.
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) break; // the blank line that ends the head
        if (line.contains('\r') || line.contains('\0')) return bad_frame(u"başlıkta geçersiz karakter."_s);
        if (first) {
            first = false;
            const qsizetype a = line.indexOf(' ');
            const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
            // Wants exactly three parts with single spaces between them. In "GET / HTTP/1.1" a is
            // 3 and b is 5, so the target is the one byte between them; a doubled space makes b
            // equal a + 1 and fails.
            if (a <= 0 || b < 0 || b == a + 1 || line.indexOf(' ', b + 1) >= 0 || b + 1 >= line.size() ||
                !is_token(line.first(a)))
                return {400, u"İstek satırı geçersiz."_s};
            const QByteArrayView target = line.sliced(a + 1, b - a - 1);
            if (target.size() > limits.max_line) return {414, u"İstek satırı çok uzun."_s};
            // "/s?a=1&b=2" has one '&' and adds 2 entries.
            if (const qsizetype q = target.indexOf('?'); q >= 0) entries += target.sliced(q).count('&') + 1;
            const QByteArrayView version = line.sliced(b + 1);
            if (version == "HTTP/1.1" || version == "HTTP/1.0") continue;
            const auto digit = [](char c) { return c >= '0' && c <= '9'; };
            // A well-formed version that is not served gets 505, as "HTTP/2.0" does; anything
            // else, such as "HTTP/2", is a broken request line and gets 400.
            if (version.size() == 8 && version.startsWith("HTTP/") && digit(version[5]) &&
                version[6] == '.' && digit(version[7]))
                return {505, u"Desteklenmeyen HTTP sürümü."_s};
            return {400, u"İstek satırı geçersiz."_s};
        }
        // The request line has left the loop body by now, so this counts header lines alone.
        if (++lines > limits.max_header_lines) return {431, u"İstek başlıkları çok büyük."_s};
        if (line.size() > limits.max_line) return {431, u"İstek başlıkları çok büyük."_s};
        if (line.startsWith(' ') || line.startsWith('\t'))
            return bad_frame(u"başlık satırı devamı desteklenmiyor."_s);
        const qsizetype colon = line.indexOf(':');
        // A blank between name and colon, as in "Host :", fails here because a blank is no token
        // character.
        if (colon <= 0 || !is_token(line.first(colon))) return bad_frame(u"başlık satırı okunamadı."_s);
        ++entries;
        if (line.first(colon).compare("content-length", Qt::CaseInsensitive) != 0) continue;
        // The library takes blanks before the value only.
        QByteArrayView value = line.sliced(colon + 1);
        while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
            value = value.sliced(1);
        // A trailing blank, a sign or a list fails: "5 ", "+5" and "5, 5" are all refused.
        if (value.isEmpty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return bad_frame(u"Content-Length değeri geçersiz."_s);
        // Up to 18 digits fit a qint64 with room to add offsets to them, so raw_framing and
        // walk_heads cannot overflow. Digits are counted, leading zeros included.
        if (value.size() > 18) return too_large(limits.max_body);
    }
    // Still set when the head was empty or began with a blank line.
    if (first) return {400, u"İstek satırı geçersiz."_s};
    // Where the library's memory for the head would run out, it closes without a word.
    if (head.size() + entries * 64 > head_pool_bytes(limits)) return {431, u"İstek başlıkları çok büyük."_s};
    return {};
}

// Expects a head that passed check_raw_head. Without either header the length stays 0 and is
// known, so the next head follows directly.
RawFraming raw_framing(QByteArrayView head) {
    RawFraming f;
    bool length_seen = false;
    for (QByteArrayView rest = head; !rest.isEmpty();) {
        qsizetype eol = rest.indexOf('\n');
        if (eol < 0) eol = rest.size();
        const QByteArrayView line = rest.first(eol);
        // The min keeps the slice in range when the last line has no line feed.
        rest = rest.sliced(std::min(eol + 1, rest.size()));
        const qsizetype colon = line.indexOf(':');
        // An absolute target has a colon too, but the "name" before it is then method and scheme,
        // which matches neither header.
        if (colon <= 0) continue; // the request line, or the blank line
        const QByteArrayView name = line.first(colon);
        // As the library reads it: any Transfer-Encoding, else the first Content-Length.
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) return {0, false};
        if (!length_seen && name.compare("content-length", Qt::CaseInsensitive) == 0) {
            QByteArrayView value = trim_blanks(line.sliced(colon + 1));
            // The line still ends in CR, which trim_blanks does not remove, so blanks before it
            // need a second trim.
            if (value.endsWith('\r')) value = trim_blanks(value.chopped(1));
            f.length = value.toLongLong();
            length_seen = true;
        }
    }
    return f;
}

// `at` is the stream position of the first byte; pos counts within `bytes`, and results are stream
// positions. With at 100, a head of 50 bytes and a Content-Length of 10, ends gets 160. That holds
// even if only 55 bytes are here: the entry tells where the body will end, and next_head is 160 as
// well.
Walk walk_heads(QByteArrayView bytes, qint64 at, const Server::Limits& limits) {
    Walk w;
    qint64 pos = 0;
    for (;;) {
        qsizetype start = 0;
        const qsizetype end = head_end(bytes.sliced(qsizetype(pos)), &start);
        // The head has not come whole: next_head points at its start, leading blank lines
        // included, and bad stays empty.
        if (end < 0) {
            w.next_head = at + pos;
            return w;
        }
        const QByteArrayView head = bytes.sliced(qsizetype(pos) + start, end - start);
        // A failed head adds nothing to ends, so ends holds only requests that passed.
        if (Failure f = check_raw_head(head, limits)) {
            w.bad = f;
            w.next_head = at + pos;
            return w;
        }
        const RawFraming framing = raw_framing(head);
        if (!framing.known) {
            // The -1 still stands for a request that passed; may_go_on takes it from the queue and
            // ends the connection after that answer.
            w.ends.push_back(-1);
            w.next_head = -1;
            return w;
        }
        // end counts from pos and already covers skipped blank lines, so start must not be added
        // again.
        const qint64 request_end = pos + end + framing.length;
        w.ends.push_back(at + request_end);
        if (request_end >= bytes.size()) {
            w.next_head = at + request_end;
            return w;
        }
        pos = request_end;
    }
}

// Looks at each token of each Connection header, so "keep-alive, Close" counts too.
bool wants_close(const Request& head) {
    for (const auto& f : head.headers)
        if (f.first == "connection" && comma_tokens(f.second).contains(QByteArrayLiteral("close")))
            return true;
    return false;
}

// What the kernel received less what still waits unread: 500 received and 120 unread give 380.
// may_go_on compares this with next_head to see whether the library already holds bytes of an
// unchecked head.
qint64 bytes_taken(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    int unread = 0;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) ||
        ::ioctl(fd, SIOCINQ, &unread) != 0)
        return -1;
    return qint64(info.tcpi_bytes_received) - unread;
}

// Whole megabytes, rounded down but at least 1, so a cap of 500000 bytes does not read as 0 MB.
Failure too_large(qint64 max_body) {
    return {413, u"İstek gövdesi çok büyük (en fazla %1 MB)."_s.arg(
                     std::max<qint64>(1, max_body / (1024 * 1024)))};
}

QByteArray http_date() {
    // Names are spelled out here because HTTP wants English ones, while strftime follows the
    // locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The _r form fills the caller's own struct, so threads do not share a result buffer.
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QByteArray(buf);
}

// Takes the body from `body` alone; pieces, close and compress are not looked at, and the
// connection is announced as closing in any case.
QByteArray raw_answer(const Answer& a) {
    QByteArray h;
    h.reserve(256 + a.body.size());
    h += (a.http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + QByteArray::number(a.status) + ' ' +
         reason_phrase(a.status) + "\r\n";
    h += "Date: " + http_date() + "\r\n";
    if (!a.content_type.isEmpty() && header_text_ok(a.content_type))
        h += "Content-Type: " + a.content_type + "\r\n";
    for (const auto& [key, value] : a.headers) {
        const QByteArray k = key.toLower();
        // Fields written by this function are dropped here so that they do not appear twice. A bad
        // name or value costs its own line only; the rest of the answer still goes out.
        if (!is_token(key) || !header_text_ok(value) || k == "content-type" || k == "content-length" ||
            k == "connection" || k == "transfer-encoding")
            continue;
        h += key + ": " + value + "\r\n";
    }
    h += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    h += a.body;
    return h;
}

QString bind_error(const QString& host, int port, int err) {
    if (err == EADDRINUSE || err == EACCES || err == 0)
        return u"HTTP sunucusu başlatılamadı: %1:%2 adresi kullanılamıyor (port başka bir program tarafından "
               u"kullanılıyor olabilir)."_s.arg(host)
                   .arg(port);
    return u"HTTP sunucusu başlatılamadı: %1:%2 adresi kullanılamıyor (%3)."_s.arg(host).arg(port).arg(
        QString::fromLocal8Bit(std::strerror(err)));
}

// On success the caller owns the descriptor and *v6 is set; on failure *error is set and *v6 stays
// untouched. Port 0 lets the kernel choose one.
int bind_listener(const QString& host, int port_wanted, QString* error, bool* v6) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray node = host.toUtf8();
    const QByteArray service = QByteArray::number(port_wanted);
    if (::getaddrinfo(node.constData(), service.constData(), &hints, &found) != 0 || !found) {
        *error = u"HTTP sunucusu başlatılamadı: %1 adresi çözülemedi."_s.arg(host);
        return -1;
    }
    int fd = -1;
    int last_errno = 0;
    // Stops at the first address that listens; when none does, the error reported is that of the
    // last one tried.
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        // Close-on-exec keeps a program started later from inheriting the socket and holding the
        // port.
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        // Address reuse lets a restart bind at once; no SO_REUSEPORT, so nobody else shares the port.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            // Saved before close(), which may overwrite errno.
            last_errno = errno;
            ::close(fd);
            fd = -1;
        } else {
            *v6 = ai->ai_family == AF_INET6;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) *error = bind_error(host, port_wanted, last_errno);
    return fd;
}

// A null pointer or another address family gives an empty result.
QByteArray numeric_address(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (!sa) return {};
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6))
            inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    }
    return QByteArray(buf);
}

// Must not wait, since the library's callbacks call it. When the socket's buffer is full or the
// peer is gone, the rest is dropped and the caller is not told. MSG_NOSIGNAL turns a write to a
// closed peer into an error instead of a SIGPIPE.
void send_now(int fd, const QByteArray& bytes) {
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += n;
    }
}

void send_all(int fd, const QByteArray& bytes) {
    // One deadline for the whole answer, not for each write, so a client that reads a few bytes at
    // a time cannot stretch it.
    const auto end = Clock::now() + Millis(DRAIN_MS);
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
        // Reached when the socket's buffer is full: waits for room, but no longer than what is
        // left of the deadline.
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return;
    }
}

// Ends at whichever comes first: the deadline, DRAIN_MAX, the client's end of stream or an error.
// The cap is tested before each read, so the last one may pass it by less than one buffer.
void drain(int fd) {
    const auto end = Clock::now() + Millis(DRAIN_MS);
    qint64 swallowed = 0;
    char buf[16384];
    while (swallowed < DRAIN_MAX) {
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0) return;
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // poll can report data that is gone by the time of the read; that goes back to waiting and
        // does not end the drain.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        swallowed += n;
    }
}

bool is_loopback(const QByteArray& name) {
    in_addr a4;
    if (inet_pton(AF_INET, name.constData(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    if (inet_pton(AF_INET6, name.constData(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
    return false;
}

} // namespace detail

} // namespace httpserver
