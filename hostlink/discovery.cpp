// UDP discovery of the hosts on the LAN: the request, the two bursts and the reading of replies.
#include "hostlink/hostlink.h"

#include "core/records.h"
#include "core/text.h"

#include <QUtf8StringView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace hostlink {

namespace {

const core::JsonStyle DATAGRAM_STYLE{-1, QStringLiteral(", "), QStringLiteral(": "), false};

// A text member as text: strings as they are, numbers and truth values in their JSON form;
// nullopt for null, lists and objects.
std::optional<QString> member_text(const QVariantMap& m, const QString& key, const QString& def) {
    // An absent key takes the default, but a key that is present with null falls through to
    // nullopt. A reply without pc_name is therefore listed under its address, while one with
    // "pc_name": null is dropped whole by parse_discovery_reply.
    if (!m.contains(key)) return def;
    const QVariant v = m.value(key);
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? u"true"_s : u"false"_s;
    if (core::is_number(v)) return core::text(m, key);
    return std::nullopt;
}

std::optional<qint64> member_int(const QVariantMap& m, const QString& key, qint64 def) {
    if (!m.contains(key)) return def;
    const QVariant v = m.value(key);
    // Truth values are turned away before the conversion, so true can never pass as a port or
    // count of 1.
    if (v.typeId() == QMetaType::Bool) return std::nullopt;
    bool ok = false;
    const qint64 n = core::to_int(v, def, &ok);
    if (!ok) return std::nullopt;
    return n;
}

// Reads errno as it is now, so it must run before any other call that may overwrite it.
QString errno_text() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QByteArray discovery_request(const QString& own_pc_id) {
    const core::OrderedMap req{{u"cmd"_s, QString::fromLatin1(DISCOVER_MAGIC)}, {u"from_pc_id"_s, own_pc_id}};
    return core::write_json(QVariant::fromValue(req), DATAGRAM_STYLE);
}

std::optional<core::OrderedMap> parse_discovery_reply(const QByteArray& datagram, const QString& source_ip) {
    // The raw bytes are checked before parsing, so a datagram that is not valid UTF-8 is dropped
    // whole.
    if (!QUtf8StringView(datagram).isValidUtf8()) return std::nullopt;
    const QVariant v = core::parse_json(datagram);
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = v.toMap();
    if (m.value(u"cmd"_s).typeId() != QMetaType::QString ||
        m.value(u"cmd"_s).toString() != QLatin1String(REPLY_MAGIC))
        return std::nullopt;
    // The address the datagram came from wins over the one the reply claims; the reply's own "ip"
    // counts only when the caller passes no source.
    const QString ip = source_ip.isEmpty() ? core::text(m, u"ip"_s) : source_ip;
    const auto pc_id = member_text(m, u"pc_id"_s, QString());
    const auto pc_name = member_text(m, u"pc_name"_s, ip);
    const auto bound_char = member_text(m, u"bound_char"_s, QString());
    const auto port = member_int(m, u"port"_s, DEFAULT_HTTP_PORT);
    const auto peers_count = member_int(m, u"peers_count"_s, 1);
    const auto state_version = member_int(m, u"state_version"_s, 1);
    // One member of an unusable type discards the whole reply. Absent members do not, since they
    // already hold their defaults.
    if (!pc_id || !pc_name || !bound_char || !port || !peers_count || !state_version) return std::nullopt;
    core::OrderedMap host;
    host.insert(u"pc_id"_s, *pc_id);
    host.insert(u"pc_name"_s, *pc_name);
    host.insert(u"bound_char"_s, *bound_char);
    host.insert(u"ip"_s, ip);
    host.insert(u"port"_s, *port);
    host.insert(u"url"_s, u"http://"_s + ip + u':' + QString::number(*port));
    // An absent flag counts as false, and so does one that core::is_false accepts; any other value
    // present counts as true.
    host.insert(u"has_data"_s, m.contains(u"has_data"_s) && !core::is_false(m.value(u"has_data"_s)));
    host.insert(u"requires_pin"_s,
                m.contains(u"requires_pin"_s) && !core::is_false(m.value(u"requires_pin"_s)));
    host.insert(u"peers_count"_s, *peers_count);
    host.insert(u"state_version"_s, *state_version);
    return host;
}

QList<core::OrderedMap> discover_lan_hosts(double timeout, const QString& own_pc_id, int udp_port,
                                           const QStringList& targets) {
    const QStringList to = targets.isEmpty() ? broadcast_targets(get_local_ipv4_addresses()) : targets;
    const QByteArray request = discovery_request(own_pc_id);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw DiscoveryError(u"Ağ keşfi soketi açılamadı: "_s + errno_text());
    const int one = 1;
    timeval tv{0, 150'000};
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free port. Both bursts leave from this one socket, so late
    // answers to the first are still received during the second.
    any.sin_port = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        // The text is taken before close, which may itself change errno.
        const QString why = errno_text();
        ::close(fd);
        throw DiscoveryError(u"Ağ keşfi soketi hazırlanamadı: "_s + why);
    }

    QStringList order;
    QHash<QString, core::OrderedMap> found;
    for (int burst = 0; burst < 2; ++burst) {
        for (const QString& target : to) {
            sockaddr_in dst{};
            dst.sin_family = AF_INET;
            dst.sin_port = htons(quint16(udp_port));
            // Only dotted IPv4 text is accepted; a host name or malformed entry is skipped and the
            // other targets are still tried.
            if (::inet_pton(AF_INET, target.toLatin1().constData(), &dst.sin_addr) != 1) continue;
            // A target without a route costs only itself.
            [[maybe_unused]] const ssize_t n =
                ::sendto(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&dst), sizeof dst);
        }
        // Each burst listens for half the timeout: 0.75 gives two windows of 0.375 seconds.
        const double end = monotonic_now() + timeout * 0.5;
        for (double now = monotonic_now(); now < end; now = monotonic_now()) {
            pollfd p{fd, POLLIN, 0};
            // The lower bound of 1 ms keeps a remainder such as 0.4 ms from becoming a zero wait
            // and a busy loop; the upper bound has the clock read again at least every 150 ms.
            const int wait_ms = int(std::clamp((end - now) * 1000.0, 1.0, 150.0));
            if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // Readiness from poll is no promise that a datagram can still be read, so the call
            // must return at once instead of blocking.
            const ssize_t n =
                ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            char ipbuf[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &from.sin_addr, ipbuf, sizeof ipbuf);
            const auto host =
                parse_discovery_reply(QByteArray(buf, qsizetype(n)), QString::fromLatin1(ipbuf));
            if (!host) continue;
            const QString pid = host->value(u"pc_id"_s).toString();
            // This PC's own answer is left out; with an empty own id nothing is filtered.
            if (!own_pc_id.isEmpty() && pid == own_pc_id) continue;
            const QString key =
                pid.isEmpty() ? host->value(u"ip"_s).toString() + u':' + host->value(u"port"_s).toString()
                              : pid;
            // A host that answers both bursts appears once: it keeps the place of its first answer
            // and the contents of its latest.
            if (!found.contains(key)) order.append(key);
            found.insert(key, *host);
        }
    }
    ::close(fd);

    QList<core::OrderedMap> hosts;
    for (const QString& key : order)
        hosts.append(found.value(key));
    // Being stable, the sort leaves hosts with equal flag and name in the order they first
    // answered.
    std::stable_sort(hosts.begin(), hosts.end(), [](const core::OrderedMap& a, const core::OrderedMap& b) {
        const bool da = a.value(u"has_data"_s).toBool();
        const bool db = b.value(u"has_data"_s).toBool();
        if (da != db) return da;
        // Names compare by whole code points. In UTF-16 units a character above U+FFFF, whose
        // first unit is at most 0xDBFF, would sort before U+FF21.
        return core::lower(a.value(u"pc_name"_s).toString()).toUcs4() <
               core::lower(b.value(u"pc_name"_s).toString()).toUcs4();
    });
    return hosts;
}

} // namespace hostlink
