// This PC's IPv4 addresses (route probes, then the host name), their cache, host URLs and the
// monotonic clock of the runtime.
#include "hostlink/hostlink.h"

#include <QSysInfo>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

using namespace Qt::StringLiterals;

namespace hostlink {

namespace {

// Held only while g_clock is copied or swapped, never while the clock function itself runs.
std::mutex g_clock_lock;
MonotonicFn g_clock;

std::mutex g_probe_lock;
QString g_public_probe = u"8.8.8.8"_s;

// The address cache: `ips` empty until the first computation.
std::mutex _LAN_IP_CACHE_LOCK;
struct {
    QStringList ips;
    // Seconds on the monotonic_now() scale, so wall clock changes do not age the cache.
    double ts = 0.0;
} _LAN_IP_CACHE;

// An empty text is how route_source reports failure, so callers pass its result here unchecked.
// Loopback, link-local and already listed addresses are dropped too.
bool acceptable(const QString& ip, const QStringList& found) {
    return !ip.isEmpty() && !ip.startsWith(u"127."_s) && !ip.startsWith(u"169.254."_s) && !found.contains(ip);
}

// The local address the routing table picks for a UDP socket connected to the target; no
// datagram is sent.
QString route_source(const QString& target, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    timeval tv{0, 150'000};
    // Without SO_BROADCAST, connect to a broadcast address fails with EACCES and that probe would
    // yield nothing.
    const int one = 1; // 10.255.255.255 is a broadcast address on a /8 network
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    QString out;
    // Connecting a UDP socket only fixes its peer, which makes the kernel choose a source address
    // that getsockname can then read. Any failing step leaves `out` empty and still reaches the
    // close.
    if (::inet_pton(AF_INET, target.toLatin1().constData(), &to.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in me{};
        socklen_t len = sizeof me;
        char buf[INET_ADDRSTRLEN] = {0};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0 &&
            ::inet_ntop(AF_INET, &me.sin_addr, buf, sizeof buf))
            out = QString::fromLatin1(buf);
    }
    ::close(fd);
    return out == u"0.0.0.0"_s ? QString() : out;
}

} // namespace

double monotonic_now() {
    MonotonicFn fn;
    {
        std::lock_guard<std::mutex> lk(g_clock_lock);
        // Copied under the lock and called after its release, so a clock function may itself call
        // set_monotonic_clock without a deadlock.
        fn = g_clock;
    }
    if (fn) return fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns the previous function so that a caller can put it back; an empty `fn` brings back the
// steady clock.
MonotonicFn set_monotonic_clock(MonotonicFn fn) {
    std::lock_guard<std::mutex> lk(g_clock_lock);
    MonotonicFn old = std::move(g_clock);
    g_clock = std::move(fn);
    return old;
}

void set_route_probe_public_address(const QString& address) {
    std::lock_guard<std::mutex> lk(g_probe_lock);
    // An empty address does not parse in route_source, which turns this probe off.
    g_public_probe = address.trimmed();
}

QString route_probe_public_address() {
    std::lock_guard<std::mutex> lk(g_probe_lock);
    return g_public_probe;
}

QStringList compute_local_ipv4_addresses() {
    QStringList found;
    // The order matters: the first accepted result becomes the primary address. Probes answering
    // A, A, B give the list A, B.
    const QList<QPair<QString, int>> targets{
        {u"10.255.255.255"_s, 1}, {u"192.168.1.1"_s, 80}, {route_probe_public_address(), 80}};
    for (const auto& [address, port] : targets) {
        const QString ip = route_source(address, port);
        if (acceptable(ip, found)) found.append(ip);
    }
    if (found.isEmpty()) {
        const QString name = QSysInfo::machineHostName();
        if (!name.isEmpty()) {
            addrinfo hints{};
            // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo* res = nullptr;
            if (::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &res) == 0) {
                for (addrinfo* ai = res; ai; ai = ai->ai_next) {
                    char buf[INET_ADDRSTRLEN] = {0};
                    const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
                    if (!::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
                    const QString ip = QString::fromLatin1(buf);
                    if (acceptable(ip, found)) found.append(ip);
                }
                ::freeaddrinfo(res);
            }
        }
    }
    // The result is never empty, which lets an empty cache list mean "not computed yet".
    if (found.isEmpty()) found.append(u"127.0.0.1"_s);
    return found;
}

// The cache lock is not held while probing, so concurrent callers may each compute and the last
// one to finish fills the cache. A forced refresh skips the cached list but still stores its
// result.
QStringList get_local_ipv4_addresses(bool force_refresh) {
    const double now = monotonic_now();
    if (!force_refresh) {
        std::lock_guard<std::mutex> lk(_LAN_IP_CACHE_LOCK);
        if (!_LAN_IP_CACHE.ips.isEmpty() && now - _LAN_IP_CACHE.ts < LAN_IP_CACHE_TTL) {
            QStringList copy = _LAN_IP_CACHE.ips;
            copy.detach();
            return copy;
        }
    }
    QStringList result = compute_local_ipv4_addresses();
    {
        std::lock_guard<std::mutex> lk(_LAN_IP_CACHE_LOCK);
        _LAN_IP_CACHE.ips = result;
        _LAN_IP_CACHE.ips.detach();
        // The clock is read again because probing and name lookup take time that should not count
        // against the entry's lifetime.
        _LAN_IP_CACHE.ts = monotonic_now();
    }
    return result;
}

QString get_primary_lan_ip(bool force_refresh) {
    return get_local_ipv4_addresses(force_refresh).value(0, u"127.0.0.1"_s);
}

QString normalize_host_url(const QString& raw_addr, int default_port) {
    QString s = raw_addr.trimmed();
    while (s.endsWith(u'/'))
        s.chop(1);
    if (s.isEmpty()) return {};
    if (!s.startsWith(u"http://"_s) && !s.startsWith(u"https://"_s)) s.prepend(u"http://"_s);
    const qsizetype host_from = s.indexOf(u"://"_s) + 3;
    qsizetype host_end = s.indexOf(u'/', host_from);
    if (host_end < 0) host_end = s.size();
    if (QStringView(s).sliced(host_from, host_end - host_from).contains(u':')) return s;
    s.insert(host_end, u':' + QString::number(default_port));
    return s;
}

// Works on UTF-8 bytes, so one character may become several escapes: "ç" is C3 A7 and gives
// "%C3%A7".
QByteArray percent_encode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could give a negative
        // index into `hex`.
        const uchar u = uchar(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
            u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

bool is_lan_source_address(const QString& ipv4) {
    in_addr a{};
    if (::inet_pton(AF_INET, ipv4.toLatin1().constData(), &a) != 1) return false;
    const quint32 v = ntohl(a.s_addr);
    // Compares only the leading `bits` bits, in host byte order. For the 12-bit range, 172.20.x.x
    // shifts to 0xAC1 and matches, while 172.32.x.x shifts to 0xAC2 and does not.
    const auto in = [v](quint32 net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) || in(0xA9FE0000u, 16) ||
           in(0x7F000000u, 8);
}

QStringList broadcast_targets(const QStringList& local_ips) {
    QStringList targets{u"255.255.255.255"_s};
    for (const QString& ip : local_ips) {
        const QStringList parts = ip.split(u'.');
        if (parts.size() != 4 || ip.startsWith(u"127."_s)) continue;
        // Treats each address as part of a /24 network, so two local addresses that differ only in
        // the last number share one target.
        const QString b = parts.at(0) + u'.' + parts.at(1) + u'.' + parts.at(2) + u".255"_s;
        if (!targets.contains(b)) targets.append(b);
    }
    return targets;
}

} // namespace hostlink
