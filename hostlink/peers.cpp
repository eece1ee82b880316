// NetworkRuntime: the peer table, the PIN check of other PCs with its limits, and the change
// counter.
#include "hostlink/hostlink.h"

#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"

#include <QCryptographicHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hostlink {

namespace {

constexpr size_t PIN_TABLE_MAX = 4096; // addresses whose wrong PINs are remembered at most

QString cfg_text(const core::OrderedMap& cfg, const QString& key) {
    const QVariant v = cfg.value(key);
    if (!v.isValid() || v.isNull()) return {};
    return core::text(cfg.to_map(), key);
}

} // namespace

qint64 NetworkRuntime::bump_state_version(const QString& pc_name, const QString& action) {
    std::lock_guard<std::recursive_mutex> lk(_lock);
    state_version += 1;
    last_change_by =
        core::OrderedMap{{u"pc_name"_s, pc_name.isEmpty() ? config.value(u"pc_name"_s) : QVariant(pc_name)},
                         {u"action"_s, action},
                         {u"at"_s, core::now().time().toString(u"HH:mm:ss"_s)}};
    return state_version;
}

void NetworkRuntime::_refresh_self_peer_unlocked(const std::optional<QString>& primary_ip) {
    const QString key = cfg_text(config, u"pc_id"_s);
    core::OrderedMap entry;
    entry.insert(u"pc_id"_s, key);
    entry.insert(u"pc_name"_s, config.value(u"pc_name"_s));
    entry.insert(u"bound_char"_s, config.value(u"bound_char"_s));
    entry.insert(u"ip"_s, primary_ip ? *primary_ip : get_primary_lan_ip());
    entry.insert(u"role"_s, active_role == u"host"_s ? u"host"_s : u"client"_s);
    entry.insert(u"is_self"_s, true);
    entry.insert(u"last_seen"_s, monotonic_now());
    if (!peers.contains(key)) peer_order.append(key);
    peers.insert(key, entry);
}

void NetworkRuntime::register_peer_heartbeat(const QString& pc_id, const QString& pc_name,
                                             const QString& bound_char, const QString& client_ip) {
    if (pc_id.isEmpty() || pc_id.size() > MAX_PC_ID) return;
    const double now = monotonic_now();
    std::lock_guard<std::recursive_mutex> lk(_lock);
    const QString own = cfg_text(config, u"pc_id"_s);
    if (!peers.contains(pc_id)) {
        // A full table: silent PCs go first, then the one seen longest ago; this PC always stays.
        if (peer_order.size() > MAX_PEERS) {
            QStringList keep;
            for (const QString& id : peer_order) {
                if (id != own &&
                    now - core::to_real(peers.value(id).value(u"last_seen"_s), 0.0) > PEER_EXPIRY_SECONDS)
                    peers.remove(id);
                else
                    keep.append(id);
            }
            peer_order = keep;
        }
        while (peer_order.size() > MAX_PEERS) {
            QString oldest;
            double seen = 0.0;
            for (const QString& id : peer_order) {
                if (id == own) continue;
                const double at = core::to_real(peers.value(id).value(u"last_seen"_s), 0.0);
                if (oldest.isEmpty() || at < seen) {
                    oldest = id;
                    seen = at;
                }
            }
            if (oldest.isEmpty()) break;
            peers.remove(oldest);
            peer_order.removeAll(oldest);
        }
    }
    const QString name = !pc_name.isEmpty() ? pc_name : !client_ip.isEmpty() ? client_ip : u"Ağ-PC"_s;
    core::OrderedMap entry;
    entry.insert(u"pc_id"_s, pc_id);
    entry.insert(u"pc_name"_s, core::strip(name).left(MAX_PC_NAME));
    entry.insert(u"bound_char"_s, core::strip(bound_char).left(MAX_CHAR_NAME));
    entry.insert(u"ip"_s, client_ip.left(64));
    entry.insert(u"role"_s, pc_id == own ? u"host"_s : u"client"_s);
    entry.insert(u"last_seen"_s, now);
    if (!peers.contains(pc_id)) peer_order.append(pc_id);
    peers.insert(pc_id, entry);
}

QList<core::OrderedMap> NetworkRuntime::get_active_peers(const QString& requester_pc_id) {
    const double now = monotonic_now();
    const QString ip = get_primary_lan_ip();
    std::lock_guard<std::recursive_mutex> lk(_lock);
    _refresh_self_peer_unlocked(ip);
    const QString own = cfg_text(config, u"pc_id"_s);
    QStringList stale;
    for (const QString& id : peer_order) {
        if (id == own) continue;
        const QVariant seen = peers.value(id).value(u"last_seen"_s);
        if (now - core::to_real(seen, 0.0) > PEER_EXPIRY_SECONDS) stale.append(id);
    }
    for (const QString& id : stale) {
        peers.remove(id);
        peer_order.removeAll(id);
    }
    const QString marked = requester_pc_id.isEmpty() ? own : requester_pc_id;
    QList<core::OrderedMap> out;
    for (const QString& id : peer_order) {
        const core::OrderedMap& e = peers[id];
        core::OrderedMap row;
        row.insert(u"pc_id"_s, id);
        row.insert(u"pc_name"_s, e.value(u"pc_name"_s));
        row.insert(u"bound_char"_s, e.value(u"bound_char"_s));
        row.insert(u"ip"_s, e.value(u"ip"_s));
        row.insert(u"role"_s, e.value(u"role"_s));
        row.insert(u"is_self"_s, id == marked);
        out.append(row);
    }
    std::stable_sort(out.begin(), out.end(), [](const core::OrderedMap& a, const core::OrderedMap& b) {
        const bool ha = a.value(u"role"_s).toString() == u"host"_s;
        const bool hb = b.value(u"role"_s).toString() == u"host"_s;
        if (ha != hb) return ha;
        return core::lower(a.value(u"pc_name"_s).toString()).toUcs4() <
               core::lower(b.value(u"pc_name"_s).toString()).toUcs4();
    });
    return out;
}

bool NetworkRuntime::check_pin_valid(const QString& supplied_pin) const {
    std::lock_guard<std::recursive_mutex> lk(_lock);
    if (m_unreadable_pin.isValid()) return false;
    const QString stored = core::strip(cfg_text(config, u"lan_pin"_s));
    // No PIN is no way in: a fresh install shares nothing until the user sets one.
    if (stored.isEmpty()) return false;
    return constant_time_equal(core::strip(supplied_pin), stored);
}

double NetworkRuntime::host_pin_lock_left() const {
    const double now = monotonic_now();
    std::lock_guard<std::recursive_mutex> lk(_lock);
    return std::max(0.0, m_host_lock_until - now);
}

PeerPin NetworkRuntime::check_peer_pin(const QString& peer_address, const QString& supplied_pin,
                                       const QString& pc_id) {
    const double now = monotonic_now();
    std::lock_guard<std::recursive_mutex> lk(_lock);
    if (core::strip(cfg_text(config, u"lan_pin"_s)).isEmpty() && !m_unreadable_pin.isValid())
        return PeerPin::NotSet;
    const QString known_key = peer_address + u'|' + pc_id;
    const bool known = !pc_id.isEmpty() && m_known.contains(known_key);
    // While the host is locked only PCs that passed before get their PIN looked at.
    if (!known && now < m_host_lock_until) return PeerPin::HostLocked;

    const std::string key = peer_address.toStdString();
    auto it = m_pin_failures.find(key);
    if (it != m_pin_failures.end() && now - it->second.since >= PIN_WINDOW) {
        m_pin_failures.erase(it);
        it = m_pin_failures.end();
    }
    if (it != m_pin_failures.end() && it->second.wrong.size() >= PIN_TRIES) return PeerPin::Blocked;
    if (check_pin_valid(supplied_pin)) {
        if (it != m_pin_failures.end()) m_pin_failures.erase(it);
        if (!pc_id.isEmpty()) {
            if (!known && size_t(m_known.size()) >= KNOWN_PCS_MAX) {
                auto oldest = std::min_element(m_known.begin(), m_known.end());
                m_known.erase(oldest);
            }
            m_known.insert(known_key, now);
        }
        return PeerPin::Ok;
    }
    if (it == m_pin_failures.end()) {
        if (m_pin_failures.size() >= PIN_TABLE_MAX) {
            for (auto e = m_pin_failures.begin(); e != m_pin_failures.end();)
                e = now - e->second.since >= PIN_WINDOW ? m_pin_failures.erase(e) : std::next(e);
            // Still full: an address flood; the oldest windows make room.
            while (m_pin_failures.size() >= PIN_TABLE_MAX) {
                auto oldest = std::min_element(
                    m_pin_failures.begin(), m_pin_failures.end(),
                    [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
                m_pin_failures.erase(oldest);
            }
        }
        it = m_pin_failures.emplace(key, PinFailures{{}, now}).first;
    }
    // The same wrong PIN again (a PC polling with an old one) is one guess, not another.
    const QByteArray digest = _pin_digest(supplied_pin);
    if (it->second.wrong.contains(digest)) return PeerPin::Wrong;
    it->second.wrong.append(digest);
    if (known) return PeerPin::Wrong; // a known PC's old PIN is no guess at the host
    while (!m_host_wrong.isEmpty() && now - m_host_wrong.first() >= PIN_WINDOW)
        m_host_wrong.removeFirst();
    m_host_wrong.append(now);
    if (m_host_wrong.size() >= HOST_PIN_TRIES) {
        // Guessing went on soon after the last lock ended: this lock is twice as long.
        const bool again = m_host_lock_length > 0.0 && now - m_host_lock_until < HOST_LOCK_FORGET;
        m_host_lock_length = again ? std::min(HOST_LOCK_MAX, m_host_lock_length * 2.0) : HOST_LOCK_FIRST;
        m_host_lock_until = now + m_host_lock_length;
        m_host_wrong.clear();
    }
    return PeerPin::Wrong;
}

} // namespace hostlink
