// NetworkRuntime: the peer table, the PIN check and the change counter.
#include "hostlink/hostlink.h"

#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hostlink {

namespace {

// A missing key and a null value both come back as an empty string, so callers need a single
// isEmpty test for "not set".
QString cfg_text(const core::OrderedMap& cfg, const QString& key) {
    const QVariant v = cfg.value(key);
    if (!v.isValid() || v.isNull()) return {};
    return core::text(cfg.to_map(), key);
}

} // namespace

// Takes the lock and leaves the work to the unlocked twin. note_change already holds _lock and
// calls the twin directly, because one thread cannot lock a std::mutex twice.
qint64 NetworkRuntime::bump_state_version(const QString& pc_name, const QString& action) {
    std::lock_guard<std::mutex> lk(_lock);
    return _bump_state_version_unlocked(pc_name, action);
}

qint64 NetworkRuntime::_bump_state_version_unlocked(const QString& pc_name, const QString& action) {
    m_state_version += 1;
    // An empty pc_name credits the change to this PC's configured name. The time is wall-clock
    // without a date, so it cannot put changes in order.
    m_last_change_by =
        core::OrderedMap{{u"pc_name"_s, pc_name.isEmpty() ? m_config.value(u"pc_name"_s)
                                                          : QVariant(cut_text(pc_name, MAX_PC_NAME))},
                         {u"action"_s, action},
                         {u"at"_s, core::now().time().toString(u"HH:mm:ss"_s)}};
    return m_state_version;
}

// The caller must hold _lock. The entry is rebuilt from the settings and replaces the old one
// whole, so a changed name or character shows after the next call. Passing primary_ip avoids
// looking up the address under the lock.
void NetworkRuntime::_refresh_self_peer_unlocked(const std::optional<QString>& primary_ip) {
    const QString key = cfg_text(m_config, u"pc_id"_s);
    core::OrderedMap entry;
    entry.insert(u"pc_id"_s, key);
    entry.insert(u"pc_name"_s, m_config.value(u"pc_name"_s));
    entry.insert(u"bound_char"_s, m_config.value(u"bound_char"_s));
    entry.insert(u"ip"_s, primary_ip ? *primary_ip : get_primary_lan_ip());
    entry.insert(u"role"_s, m_active_role == u"host"_s ? u"host"_s : u"client"_s);
    entry.insert(u"is_self"_s, true);
    entry.insert(u"last_seen"_s, monotonic_now());
    // m_peer_order lists the keys of m_peers in order of arrival; this test keeps a repeated
    // refresh from listing the PC twice.
    if (!m_peers.contains(key)) m_peer_order.append(key);
    m_peers.insert(key, entry);
}

void NetworkRuntime::register_peer_heartbeat(const QString& pc_id, const QString& pc_name,
                                             const QString& bound_char, const QString& client_ip) {
    // Overlong ids are refused, not cut: two long ids with the same beginning would otherwise
    // share one entry.
    if (pc_id.isEmpty() || pc_id.size() > MAX_PC_ID) return;
    const double now = monotonic_now();
    std::lock_guard<std::mutex> lk(_lock);
    const QString own = cfg_text(m_config, u"pc_id"_s);
    if (!m_peers.contains(pc_id)) {
        // A full table: silent PCs go first, then the one seen longest ago; this PC always stays.
        if (m_peer_order.size() > MAX_PEERS) {
            // The ids to keep go into a new list, since removing from m_peer_order inside the loop
            // over it would upset the iteration.
            QStringList keep;
            for (const QString& id : m_peer_order) {
                if (id != own &&
                    now - core::to_real(m_peers.value(id).value(u"last_seen"_s), 0.0) > PEER_EXPIRY_SECONDS)
                    m_peers.remove(id);
                else
                    keep.append(id);
            }
            m_peer_order = keep;
        }
        // A size of exactly MAX_PEERS passes, so with the new id this call leaves at most
        // MAX_PEERS + 1 entries. Each round drops the smallest last_seen: with A seen at 100 and B
        // at 40, B goes.
        while (m_peer_order.size() > MAX_PEERS) {
            QString oldest;
            double seen = 0.0;
            for (const QString& id : m_peer_order) {
                if (id == own) continue;
                const double at = core::to_real(m_peers.value(id).value(u"last_seen"_s), 0.0);
                if (oldest.isEmpty() || at < seen) {
                    oldest = id;
                    seen = at;
                }
            }
            // Nobody but this PC is left to drop; without the break the loop would never end.
            if (oldest.isEmpty()) break;
            m_peers.remove(oldest);
            m_peer_order.removeAll(oldest);
        }
    }
    const QString name = !pc_name.isEmpty() ? pc_name : !client_ip.isEmpty() ? client_ip : u"Ağ-PC"_s;
    core::OrderedMap entry;
    entry.insert(u"pc_id"_s, pc_id);
    entry.insert(u"pc_name"_s, cut_text(core::strip(name), MAX_PC_NAME));
    entry.insert(u"bound_char"_s, cut_text(core::strip(bound_char), MAX_CHAR_NAME));
    entry.insert(u"ip"_s, client_ip.left(64));
    entry.insert(u"role"_s, pc_id == own ? u"host"_s : u"client"_s);
    entry.insert(u"last_seen"_s, now);
    if (!m_peers.contains(pc_id)) m_peer_order.append(pc_id);
    m_peers.insert(pc_id, entry);
}

// Refreshes this PC's entry first, so the list includes it even when no heartbeat has arrived.
// Silent peers are deleted from the table here, not just left out of the answer.
QList<core::OrderedMap> NetworkRuntime::get_active_peers(const QString& requester_pc_id) {
    const double now = monotonic_now();
    const QString ip = get_primary_lan_ip();
    std::lock_guard<std::mutex> lk(_lock);
    _refresh_self_peer_unlocked(ip);
    const QString own = cfg_text(m_config, u"pc_id"_s);
    QStringList stale;
    for (const QString& id : m_peer_order) {
        if (id == own) continue;
        const QVariant seen = m_peers.value(id).value(u"last_seen"_s);
        if (now - core::to_real(seen, 0.0) > PEER_EXPIRY_SECONDS) stale.append(id);
    }
    for (const QString& id : stale) {
        m_peers.remove(id);
        m_peer_order.removeAll(id);
    }
    // is_self marks the PC that asked, so a client sees its own row marked and not the host's.
    const QString marked = requester_pc_id.isEmpty() ? own : requester_pc_id;
    QList<core::OrderedMap> out;
    for (const QString& id : m_peer_order) {
        const core::OrderedMap& e = m_peers[id];
        core::OrderedMap row;
        row.insert(u"pc_id"_s, id);
        row.insert(u"pc_name"_s, e.value(u"pc_name"_s));
        row.insert(u"bound_char"_s, e.value(u"bound_char"_s));
        row.insert(u"ip"_s, e.value(u"ip"_s));
        row.insert(u"role"_s, e.value(u"role"_s));
        row.insert(u"is_self"_s, id == marked);
        out.append(row);
    }
    // Hosts come first, then names without regard to case; equal names keep their order of
    // arrival. Comparing code points instead of UTF-16 units puts characters beyond U+FFFF after
    // all others.
    std::stable_sort(out.begin(), out.end(), [](const core::OrderedMap& a, const core::OrderedMap& b) {
        const bool ha = a.value(u"role"_s).toString() == u"host"_s;
        const bool hb = b.value(u"role"_s).toString() == u"host"_s;
        if (ha != hb) return ha;
        return core::lower(a.value(u"pc_name"_s).toString()).toUcs4() <
               core::lower(b.value(u"pc_name"_s).toString()).toUcs4();
    });
    return out;
}

// Counts UTF-16 units and never splits a surrogate pair: "ab" plus an emoji is 4 units, and with
// max 3 the third is a high surrogate, so only "ab" is kept.
QString cut_text(const QString& text, qsizetype max) {
    if (text.size() <= max) return text;
    return text.left(max > 0 && text.at(max - 1).isHighSurrogate() ? max - 1 : max);
}

bool NetworkRuntime::check_pin_valid(const QString& supplied_pin) const {
    std::lock_guard<std::mutex> lk(_lock);
    return _check_pin_valid_unlocked(supplied_pin);
}

// The caller must hold _lock. While m_unreadable_pin is set nothing matches, whatever lan_pin
// holds. The empty test has to precede the comparison, or an empty guess would equal an empty PIN.
bool NetworkRuntime::_check_pin_valid_unlocked(const QString& supplied_pin) const {
    if (m_unreadable_pin.isValid()) return false;
    const QString stored = core::strip(cfg_text(m_config, u"lan_pin"_s));
    // No PIN is no way in: a fresh install shares nothing until the user sets one.
    if (stored.isEmpty()) return false;
    return constant_time_equal(core::strip(supplied_pin), stored);
}

} // namespace hostlink
