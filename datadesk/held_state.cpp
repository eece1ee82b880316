// The state a data client holds: kept from the answers that carry it, whole or as what changed,
// so that each request can name it and get back only what changed since.
#include "datadesk/datadesk.h"

#include "datadesk/answers.h"

#include "merchant/registry.h"

#include "core/json.h"
#include "core/keys.h"
#include "core/records.h"

#include <array>
#include <deque>
#include <mutex>

using namespace Qt::StringLiterals;
namespace K = core::keys;

using wire::Reply;
using wire::STATE_HEADER;

namespace datadesk {

namespace {

// The state's lists, as the registry of record kinds names them.
const QStringList& list_keys() {
    // Built once, on first use, in the order of merchant::Kind. That order matters: a key's index
    // here is also its slot in Fingerprint::parts.
    static const QStringList keys = [] {
        QStringList out;
        for (int k = 0; k < merchant::KindCount; ++k)
            out.append(merchant::kind_key(merchant::Kind(k)));
        return out;
    }();
    return keys;
}

// Every registry list has to be present and be a list, a missing one failing the type check too;
// an answer with only some of the keys leaves the held state alone.
bool is_whole_state(const QVariantMap& m) {
    if (!m.contains(K::settings) || !m.contains(K::state_version) || !m.contains(K::db_path)) return false;
    for (const QString& k : list_keys())
        if (m.value(k).typeId() != QMetaType::QVariantList) return false;
    return true;
}

// The state alone, without the keys an answer adds beside it (new_session_id, backup_path ...).
void keep_state_keys(QVariantMap& m) {
    // erase() already answers the next entry, so the iterator is advanced only where the key
    // stays.
    for (auto it = m.begin(); it != m.end();) {
        const QString& k = it.key();
        if (k == K::settings || k == K::state_version || k == K::db_path || list_keys().contains(k))
            ++it;
        else
            it = m.erase(it);
    }
}

// 0 stands for a record without a usable id; apply_state_delta() refuses to put such a record.
qint64 id_of(const QVariant& rec) {
    const QVariant* id = core::RecordRef(rec).find(K::id);
    return id ? id->toLongLong() : 0;
}

// The first place in a newest-first list whose id is not above `id`.
qsizetype place_of(const QVariantList& list, qint64 id) {
    // Binary search, right only while ids descend. In 9, 7, 4: id 7 gives 1 (its own place), id 5
    // gives 2 (where it would be inserted), id 3 gives 3, the list's size, so callers check the
    // bound before reading.
    qsizetype lo = 0, hi = list.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (id_of(list.at(mid)) > id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// What identifies the state an owner holds without holding it: the data of its lists and
// settings (shared by every copy of the same state, another for any other) and its version. One
// part for each list of the registry, then the settings'.
constexpr qsizetype SETTINGS_PART = merchant::KindCount;
// Equality compares addresses, not records, so its cost does not grow with the lists. Held::own
// keeps the data alive, so a held address cannot be reused by another list in the meantime.
struct Fingerprint {
    qint64 version = -1;
    std::array<const void*, SETTINGS_PART + 1> parts = {};
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint_of(const QVariantMap& state) {
    Fingerprint f;
    f.version = state.value(K::state_version).toLongLong();
    const QStringList& keys = list_keys();
    Q_ASSERT(keys.size() == SETTINGS_PART);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const auto it = state.constFind(keys.at(i));
        // A missing or wrongly typed list leaves its part null.
        if (it != state.constEnd() && it->typeId() == QMetaType::QVariantList)
            f.parts[i] = static_cast<const QVariantList*>(it->constData())->constData();
    }
    const auto st = state.constFind(K::settings);
    if (st != state.constEnd() && st->typeId() == QMetaType::QVariantMap) {
        const QVariantMap& m = *static_cast<const QVariantMap*>(st->constData());
        // A map has no single data block to point at, so the address of its first value stands for
        // it; an empty map has none and stays null.
        if (!m.isEmpty()) f.parts[SETTINGS_PART] = &m.constBegin().value();
    }
    return f;
}

constexpr size_t JOURNAL = 64; // states whose changes are remembered

// The first match wins. Without the header the result is empty, and take() then keeps a state that
// has no token to name.
QByteArray header_of(const Reply& reply, const char* name) {
    for (const auto& [k, v] : reply.headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

} // namespace

void StateChange::add(const StateChange& later) {
    // A fresh StateChange takes the base of the first change added, and `state` moves on with each
    // one: A to B, then B to C, becomes A to C.
    if (base.isEmpty()) base = later.base;
    state = later.state;
    for (auto it = later.ids.cbegin(); it != later.ids.cend(); ++it) {
        QList<qint64>& mine = ids[it.key()];
        for (qint64 id : it.value())
            if (!mine.contains(id)) mine.append(id);
    }
    whole.unite(later.whole);
    settings = settings || later.settings;
}

// `base` is only copied out, not checked against the state: take() compares it first. Nothing is
// rolled back on nullopt, so the caller must stop using the state.
std::optional<StateChange> apply_state_delta(QVariantMap& state, const QVariantMap& delta,
                                             qint64 state_version) {
    StateChange change;
    change.base = delta.value(u"base"_s).toString();
    change.state = delta.value(u"state"_s).toString();
    const QVariant tables_v = delta.value(u"tables"_s);
    if (tables_v.typeId() != QMetaType::QVariantMap || change.state.isEmpty()) return std::nullopt;
    const QVariantMap tables = tables_v.toMap();
    for (auto t = tables.cbegin(); t != tables.cend(); ++t) {
        if (!list_keys().contains(t.key()) || t->typeId() != QMetaType::QVariantMap) return std::nullopt;
        const QVariantMap what = t->toMap();
        auto slot = state.find(t.key());
        if (slot == state.end()) slot = state.insert(t.key(), QVariantList());
        if (slot->typeId() != QMetaType::QVariantList) *slot = QVariantList();
        // Writing through this reference detaches the list from the copy a caller still holds;
        // lists the delta does not name stay shared.
        QVariantList& list = *static_cast<QVariantList*>(slot->data());
        // A list sent whole wins over any "drop" or "put" beside it, and is reported in `whole`
        // without ids.
        if (what.contains(u"all"_s)) {
            if (what.value(u"all"_s).typeId() != QMetaType::QVariantList) return std::nullopt;
            list = what.value(u"all"_s).toList();
            change.whole.insert(t.key());
            continue;
        }
        QList<qint64>& ids = change.ids[t.key()];
        for (const QVariant& v : what.value(u"drop"_s).toList()) {
            bool ok = false;
            const qint64 id = v.toLongLong(&ok);
            if (!ok) return std::nullopt;
            const qsizetype at = place_of(list, id);
            // Dropping an id the list does not hold is no error; it is still reported as changed.
            if (at < list.size() && id_of(list.at(at)) == id) list.removeAt(at);
            ids.append(id);
        }
        // Puts come after drops, so an id named in both ends up present.
        for (const QVariant& rec : what.value(u"put"_s).toList()) {
            const qint64 id = id_of(rec);
            if (!core::is_record(rec) || id <= 0) return std::nullopt;
            const qsizetype at = place_of(list, id);
            // With 9, 7, 4 held, putting 7 replaces the record at 1, while putting 8 inserts at 1
            // and gives 9, 8, 7, 4: the descending order place_of() needs is kept.
            if (at < list.size() && id_of(list.at(at)) == id)
                list[at] = rec;
            else
                list.insert(at, rec);
            ids.append(id);
        }
    }
    if (delta.contains(K::settings)) {
        if (delta.value(K::settings).typeId() != QMetaType::QVariantMap) return std::nullopt;
        // Settings are replaced as one map, not merged key by key.
        state.insert(K::settings, delta.value(K::settings));
        change.settings = true;
    }
    state.insert(K::state_version, state_version);
    return change;
}

// The methods here do not lock; callers hold `lock` around them and around any access to the
// fields.
struct Datadesk::Held {
    mutable std::mutex lock;
    QVariantMap own;   // the state last answered, its lists shared with the caller's copy
    QString token;     // of the state last answered; empty: none held
    Fingerprint given; // ... and what it looked like
    std::optional<StateChange> last;
    // Rises by one with each note() and never goes back; the first is 1, which leaves 0 free to
    // mean "no state".
    quint64 stamp = 0;                                                  // of the state last answered
    std::deque<std::pair<quint64, std::optional<StateChange>>> journal; // each answered state's change

    void note(std::optional<StateChange> change) {
        // Copied before the move on the next line empties `change`.
        last = change;
        journal.emplace_back(++stamp, std::move(change));
        while (journal.size() > JOURNAL)
            journal.pop_front();
    }
    void keep_whole(const QVariantMap& whole, const QString& state_token) {
        own = whole;
        // Removing the extra keys touches only this map; the lists stay shared with `whole`, so
        // the fingerprint taken below matches the caller's copy too.
        keep_state_keys(own);
        token = state_token;
        given = fingerprint_of(own);
        note(std::nullopt);
    }
    void forget() {
        own = QVariantMap();
        token.clear();
        given = Fingerprint();
        // Forgetting takes a stamp of its own with no change known, so changes_since() cannot
        // bridge from a state before it to one after it.
        note(std::nullopt);
    }
};

void Datadesk::forget_state() {
    std::lock_guard<std::mutex> lk(m_held->lock);
    m_held->forget();
}

quint64 Datadesk::state_stamp(const QVariantMap& state) const {
    std::lock_guard<std::mutex> lk(m_held->lock);
    if (m_held->token.isEmpty() || fingerprint_of(state) != m_held->given) return 0;
    return m_held->stamp;
}

std::optional<StateChange> Datadesk::changes_since(quint64 stamp) const {
    std::lock_guard<std::mutex> lk(m_held->lock);
    const Held& h = *m_held;
    if (stamp == 0 || stamp > h.stamp || h.token.isEmpty()) return std::nullopt;
    if (stamp == h.stamp) return StateChange();
    // The entry right after `stamp` must still be there. At stamp 100 the journal holds 37 to 100:
    // changes since 36 can be told, since 35 not.
    if (h.journal.empty() || h.journal.front().first > stamp + 1) return std::nullopt;
    StateChange out;
    for (const auto& [s, change] : h.journal) {
        if (s <= stamp) continue;
        // One whole state or forgetting in between breaks the chain.
        if (!change) return std::nullopt;
        out.add(*change);
    }
    return out;
}

// Also nullopt before the first answer and after forget_state().
std::optional<StateChange> Datadesk::last_change() const {
    std::lock_guard<std::mutex> lk(m_held->lock);
    return m_held->last;
}

QVariantMap Datadesk::take(const Reply& reply, bool may_reload) {
    if (reply.state) {
        QVariantMap whole = reply.state->to_map();
        std::lock_guard<std::mutex> lk(m_held->lock);
        // Kept before the extras are merged in, so they reach the caller but not the held state.
        m_held->keep_whole(whole, reply.state->token());
        const QVariantMap extras = reply.body.toMap();
        for (auto it = extras.cbegin(); it != extras.cend(); ++it)
            whole.insert(it.key(), it.value());
        return whole;
    }
    QVariantMap answer = detail::as_object(reply);
    if (answer.contains(u"state_delta"_s)) {
        // The delta and version are taken out of the answer, so what remains are extras to lay
        // over the full state.
        const QVariantMap delta = answer.take(u"state_delta"_s).toMap();
        const qint64 version = answer.take(K::state_version).toLongLong();
        {
            // Held for this block only: the reload further down calls take() again, which locks
            // the same non-recursive mutex.
            std::lock_guard<std::mutex> lk(m_held->lock);
            Held& h = *m_held;
            if (!h.token.isEmpty() && delta.value(u"base"_s).toString() == h.token) {
                QVariantMap& state = h.own;
                if (std::optional<StateChange> change = apply_state_delta(state, delta, version)) {
                    h.token = change->state;
                    // Changed lists have new data by now, so the old fingerprint would no longer
                    // match the state handed out.
                    h.given = fingerprint_of(state);
                    h.note(std::move(change));
                    QVariantMap out = state;
                    for (auto it = answer.cbegin(); it != answer.cend(); ++it)
                        out.insert(it.key(), it.value());
                    return out;
                }
            }
            // Reached when the base differs or the delta failed midway. Without a token the
            // possibly half changed state is neither named in a request nor given a stamp.
            h.token.clear();
        }
        // A change of a state this client no longer holds: the whole state instead.
        if (!may_reload)
            throw ApiError(u"Veri servisinden beklenmeyen yanıt geldi (değişiklikler uygulanamadı)."_s);
        // Asks without naming a state, and passes false so that a second unusable delta throws
        // instead of reloading forever.
        QVariantMap whole = take(send(u"GET"_s, u"/api/state"_s, QVariant(), false), false);
        for (auto it = answer.cbegin(); it != answer.cend(); ++it)
            whole.insert(it.key(), it.value());
        return whole;
    }
    if (is_whole_state(answer)) {
        std::lock_guard<std::mutex> lk(m_held->lock);
        m_held->keep_whole(answer, QString::fromLatin1(header_of(reply, STATE_HEADER)));
    }
    return answer;
}

// Held is defined in this file alone, the header only declaring it, so it has to be created here.
std::shared_ptr<Datadesk::Held> Datadesk::make_held() {
    return std::make_shared<Held>();
}

QString Datadesk::held_token() {
    std::lock_guard<std::mutex> lk(m_held->lock);
    return m_held->token;
}

} // namespace datadesk
