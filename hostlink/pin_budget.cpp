// NetworkRuntime: how many wrong PINs other PCs may try, and the change counter that is never
// announced twice. Both are kept in the data folder, so a restart forgets neither.
#include "hostlink/hostlink.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/records.h"
#include "core/text.h"

#include <QDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hostlink {

namespace {

constexpr size_t PIN_TABLE_MAX = 4096;      // addresses whose wrong PINs are remembered at most
constexpr qsizetype WRONG_PER_ADDRESS = 32; // wrong PINs remembered per address
constexpr double GUARD_RESAVE = 3600.0;     // a known PC's last pass is written down this often

const core::JsonStyle FILE_STYLE{2, QStringLiteral(","), QStringLiteral(": "), false};

// A budget that grows by one every `every` seconds up to `cap`.
void refill(double* tokens, double* at, double now, double cap, double every) {
    if (now > *at) *tokens = std::min(cap, *tokens + (now - *at) / every);
    *at = now;
}

} // namespace

QString NetworkRuntime::_guard_path() const {
    return QDir(m_data_dir).filePath(QString::fromLatin1(GUARD_FILE_NAME));
}

// Times are kept as wall-clock seconds in the file and as monotonic seconds in memory. A clock set
// back counts as no time gone by, so it gives no guess back.
void NetworkRuntime::_load_guard_unlocked() {
    const double now = monotonic_now();
    m_host_tokens = HOST_PIN_BURST;
    m_host_tokens_at = now;
    m_known.clear();
    m_pin_failures.clear();
    m_guard_pin.clear();
    m_version_offset.reset();
    m_version_ceiling = 0;
    m_last_stored = -1;
    m_guard_saved_at = now;
    if (m_standalone) return;
    QByteArray bytes;
    if (!core::read_file(_guard_path(), &bytes, 1024 * 1024)) return;
    const QVariantMap doc = core::parse_json(bytes).toMap();
    const double wall = core::epoch_seconds();
    auto mono_of = [&](const QVariant& at) { return now - std::max(0.0, wall - core::to_real(at, wall)); };
    const QVariantMap budget = doc.value(u"pin_budget"_s).toMap();
    if (budget.contains(u"tokens"_s)) {
        m_host_tokens = std::clamp(core::to_real(budget.value(u"tokens"_s), 0.0), 0.0, HOST_PIN_BURST);
        m_host_tokens_at = mono_of(budget.value(u"at"_s));
        refill(&m_host_tokens, &m_host_tokens_at, now, HOST_PIN_BURST, HOST_PIN_REFILL);
    }
    for (const QVariant& v : doc.value(u"known_pcs"_s).toList()) {
        const QVariantMap m = v.toMap();
        const QString key = core::text(m, u"address"_s) + u'|' + core::text(m, u"pc_id"_s);
        KnownPc k;
        k.passed = mono_of(m.value(u"passed_at"_s));
        if (core::text(m, u"pc_id"_s).isEmpty() || now - k.passed > KNOWN_PC_MEMORY) continue;
        k.tokens = std::clamp(core::to_real(m.value(u"tokens"_s), 0.0), 0.0, KNOWN_PC_WRONG_PINS);
        k.tokens_at = mono_of(m.value(u"tokens_at"_s));
        refill(&k.tokens, &k.tokens_at, now, KNOWN_PC_WRONG_PINS, KNOWN_PC_REFILL);
        if (size_t(m_known.size()) < KNOWN_PCS_MAX) m_known.insert(key, k);
    }
    m_version_ceiling = std::max<qint64>(0, core::to_int(doc.value(u"state_version_ceiling"_s), 0));
}

void NetworkRuntime::_save_guard_unlocked() {
    if (m_standalone) return;
    const double now = monotonic_now();
    const double wall = core::epoch_seconds();
    auto wall_of = [&](double mono) { return wall - std::max(0.0, now - mono); };
    QVariantList known;
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
        const qsizetype bar = it.key().lastIndexOf(u'|');
        known.append(QVariant::fromValue(core::OrderedMap{{u"address"_s, it.key().left(bar)},
                                                          {u"pc_id"_s, it.key().mid(bar + 1)},
                                                          {u"passed_at"_s, wall_of(it->passed)},
                                                          {u"tokens"_s, it->tokens},
                                                          {u"tokens_at"_s, wall_of(it->tokens_at)}}));
    }
    const core::OrderedMap doc{
        {u"pin_budget"_s, QVariant::fromValue(core::OrderedMap{{u"tokens"_s, m_host_tokens},
                                                               {u"at"_s, wall_of(m_host_tokens_at)}})},
        {u"known_pcs"_s, known},
        {u"state_version_ceiling"_s, m_version_ceiling}};
    // A folder that cannot be written keeps the counters in memory; the settings save reports it.
    core::write_file_atomic(_guard_path(), core::write_json(QVariant::fromValue(doc), FILE_STYLE));
    m_guard_saved_at = now;
}

double NetworkRuntime::host_pin_lock_left() const {
    const double now = monotonic_now();
    std::lock_guard<std::mutex> lk(_lock);
    double tokens = m_host_tokens;
    double at = m_host_tokens_at;
    refill(&tokens, &at, now, HOST_PIN_BURST, HOST_PIN_REFILL);
    return tokens >= 1.0 ? 0.0 : (1.0 - tokens) * HOST_PIN_REFILL;
}

PeerPin NetworkRuntime::check_peer_pin(const QString& peer_address, const QString& supplied_pin,
                                       const QString& pc_id) {
    const double now = monotonic_now();
    std::lock_guard<std::mutex> lk(_lock);
    const QString stored = core::strip(core::text(m_config.to_map(), u"lan_pin"_s));
    if (stored.isEmpty() && !m_unreadable_pin.isValid()) return PeerPin::NotSet;
    // What was remembered as wrong was wrong for the PIN of its time.
    const QByteArray pin_now = _pin_digest(m_unreadable_pin.isValid() ? u"\n(okunamayan PIN)"_s : stored);
    if (pin_now != m_guard_pin) {
        m_pin_failures.clear();
        m_guard_pin = pin_now;
    }
    refill(&m_host_tokens, &m_host_tokens_at, now, HOST_PIN_BURST, HOST_PIN_REFILL);

    const QString known_key = peer_address + u'|' + pc_id;
    auto known = pc_id.isEmpty() ? m_known.end() : m_known.find(known_key);
    if (known != m_known.end() && now - known->passed > KNOWN_PC_MEMORY) {
        m_known.erase(known);
        known = m_known.end();
    }
    if (known != m_known.end())
        refill(&known->tokens, &known->tokens_at, now, KNOWN_PC_WRONG_PINS, KNOWN_PC_REFILL);

    const std::string key = peer_address.toStdString();
    auto it = m_pin_failures.find(key);
    const QByteArray digest = _pin_digest(supplied_pin);
    if (it != m_pin_failures.end()) {
        PinFailures& f = it->second;
        f.wrong.removeIf(
            [now](const QPair<QByteArray, double>& w) { return now - w.second > WRONG_PIN_MEMORY; });
        const qsizetype recent = std::count_if(f.wrong.cbegin(), f.wrong.cend(),
                                               [now](const auto& w) { return now - w.second < PIN_WINDOW; });
        if (recent >= PIN_TRIES) return PeerPin::Blocked;
        // The same wrong PIN again (a PC polling with an old one) tells nobody anything new.
        if (std::any_of(f.wrong.cbegin(), f.wrong.cend(), [&](const auto& w) { return w.first == digest; })) {
            f.last = now;
            return PeerPin::Wrong;
        }
    }

    // No PIN at all is no guess (a browser, a port scan, a PC whose PIN is not set yet): it is
    // never right, tells nothing, and spends nobody's budget.
    if (core::strip(supplied_pin).isEmpty()) return PeerPin::Wrong;

    // A PIN is looked at only while a guess is left to spend on it, so a refusal never tells
    // whether it was right.
    const bool own_budget = known != m_known.end() && known->tokens >= 1.0;
    if (!own_budget && m_host_tokens < 1.0) return PeerPin::HostLocked;
    if (_check_pin_valid_unlocked(supplied_pin)) {
        if (it != m_pin_failures.end()) m_pin_failures.erase(it);
        if (!pc_id.isEmpty()) {
            const bool fresh = known == m_known.end();
            if (fresh && size_t(m_known.size()) >= KNOWN_PCS_MAX) {
                auto oldest =
                    std::min_element(m_known.begin(), m_known.end(),
                                     [](const KnownPc& a, const KnownPc& b) { return a.passed < b.passed; });
                m_known.erase(oldest);
            }
            KnownPc& k = m_known[known_key];
            if (fresh) k.tokens_at = now;
            k.passed = now;
            if (fresh || now - m_guard_saved_at > GUARD_RESAVE) _save_guard_unlocked();
        }
        return PeerPin::Ok;
    }
    if (own_budget)
        known->tokens -= 1.0;
    else
        m_host_tokens -= 1.0;

    if (it == m_pin_failures.end()) {
        if (m_pin_failures.size() >= PIN_TABLE_MAX) {
            // An address flood: the addresses heard from longest ago make room.
            std::vector<std::pair<double, std::string>> by_age;
            by_age.reserve(m_pin_failures.size());
            for (const auto& [addr, f] : m_pin_failures)
                by_age.emplace_back(f.last, addr);
            std::sort(by_age.begin(), by_age.end());
            for (size_t i = 0; i < by_age.size() / 4; ++i)
                m_pin_failures.erase(by_age[i].second);
        }
        it = m_pin_failures.emplace(key, PinFailures{}).first;
    }
    PinFailures& f = it->second;
    f.wrong.append({digest, now});
    if (f.wrong.size() > WRONG_PER_ADDRESS) f.wrong.removeFirst();
    f.last = now;
    _save_guard_unlocked();
    return PeerPin::Wrong;
}

qint64 NetworkRuntime::announce_state_version(qint64 stored) {
    std::lock_guard<std::mutex> lk(_lock);
    return _announce_state_version_unlocked(stored);
}

qint64 NetworkRuntime::note_change(const QString& pc_name, const QString& action, qint64 stored) {
    std::lock_guard<std::mutex> lk(_lock);
    _bump_state_version_unlocked(pc_name, action);
    return _announce_state_version_unlocked(stored);
}

qint64 NetworkRuntime::_announce_state_version_unlocked(qint64 stored) {
    // Above every number written down before: a restart, or a backup copied back over the data
    // file, never brings back a number that was announced for other data.
    if (!m_version_offset) m_version_offset = std::max<qint64>(1, m_version_ceiling + 1 - stored);
    const qint64 v = stored + *m_version_offset;
    // A state older than the one announced last is not published; the counter stays.
    if (stored < m_last_stored) return v;
    m_last_stored = stored;
    m_state_version = v;
    if (v > m_version_ceiling) {
        m_version_ceiling = v + VERSION_RESERVE;
        _save_guard_unlocked();
    }
    return v;
}

} // namespace hostlink
