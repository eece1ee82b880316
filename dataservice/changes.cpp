/*
 * Remembers which records each write touched and turns a run of such writes into the smallest
 * answer a client needs to catch up. ChangeLog keeps a chain of entries in which each begins at
 * the version where the one before it ended; since() joins the entries between two versions, and
 * delta_of() fills the joined ids with the records as they are now. Either step answers nullopt
 * when a delta is impossible or not worthwhile. The tokens pair a version with a lineage, so equal
 * version numbers of different lineages can be told apart.
 */
#include "dataservice/changes.h"

#include "core/keys.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

constexpr qsizetype MAX_ENTRIES = 512;        // writes remembered
constexpr qsizetype MAX_LOGGED_IDS = 200'000; // records they name, in all
constexpr qsizetype DELTA_FLOOR = 2000;       // a delta may always name this many records ...
constexpr qsizetype DELTA_SHARE = 4;          // ... or a quarter of the state, whichever is more

// Both lists must be ascending, as set_union requires. An id in both appears once: 1, 3 and 3, 5
// give 1, 3, 5.
QList<qint64> merged(const QList<qint64>& a, const QList<qint64>& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    QList<qint64> out;
    out.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

} // namespace

bool Changes::empty() const {
    if (settings) return false;
    for (int k = 0; k < KindCount; ++k)
        if (cleared[k] || !ids[k].isEmpty()) return false;
    return true;
}

qsizetype Changes::size() const {
    qsizetype n = 0;
    for (const QList<qint64>& l : ids)
        n += l.size();
    return n;
}

// The argument must be the later change. If it cleared a kind, the ids gathered before no longer
// matter and are replaced; a clearing noted earlier stays in force whatever follows.
void Changes::add(const Changes& later) {
    for (int k = 0; k < KindCount; ++k) {
        if (later.cleared[k]) {
            cleared[k] = true;
            ids[k] = later.ids[k];
        } else {
            ids[k] = merged(ids[k], later.ids[k]);
        }
    }
    settings = settings || later.settings;
}

void ChangeLog::clear() {
    m_entries.clear();
    m_ids = 0;
}

void ChangeLog::append(qint64 from_version, qint64 to_version, const Changes& changes) {
    // A gap breaks the chain. If the last entry ends at 7 and the new one starts at 9, the older
    // entries can no longer lead to the present and are dropped.
    if (!m_entries.empty() && m_entries.back().to != from_version) clear();
    m_entries.push_back(Entry{from_version, to_version, changes});
    m_ids += changes.size();
    // The oldest entries go first. The limit on ids always leaves the newest entry, even if it
    // exceeds that limit alone.
    while (m_entries.size() > size_t(MAX_ENTRIES) || (m_ids > MAX_LOGGED_IDS && m_entries.size() > 1)) {
        m_ids -= m_entries.front().changes.size();
        m_entries.pop_front();
    }
}

// Both ends must match entry borders exactly. With entries 4 to 5 and 5 to 6, asking from 4 up to
// 6 joins both, while asking from 3 gives nullopt.
std::optional<Changes> ChangeLog::since(qint64 version, qint64 upto) const {
    if (version == upto) return Changes();
    auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.from == version; });
    if (it == m_entries.end()) return std::nullopt;
    Changes out;
    for (; it != m_entries.end(); ++it) {
        out.add(it->changes);
        if (it->to == upto) return out;
    }
    return std::nullopt;
}

std::optional<QVariantMap> delta_of(const Data& data, const QVariantMap& effective_settings,
                                    const Changes& changes, const QString& base, const QString& state) {
    qsizetype total = 0, named = 0;
    for (int k = 0; k < KindCount; ++k) {
        total += data.tables[k].size();
        // A cleared kind counts with its full table, because its list is sent whole.
        named += changes.cleared[k] ? data.tables[k].size() : changes.ids[k].size();
    }
    // With 12000 records in all, up to 3000 may be named; with 4000 the quarter is only 1000, so
    // the floor of 2000 applies.
    if (named > std::max(DELTA_FLOOR, total / DELTA_SHARE)) return std::nullopt;
    QVariantMap tables;
    for (int k = 0; k < KindCount; ++k) {
        const Table& t = data.tables[k];
        if (changes.cleared[k]) {
            tables.insert(kind_key(Kind(k)), QVariantMap{{u"all"_s, t.records()}});
            continue;
        }
        if (changes.ids[k].isEmpty()) continue;
        QVariantList put, drop;
        // The ids are ascending, so walking backwards puts the highest first. Whether an id was
        // written or dropped is not logged: one that is no longer in the table counts as dropped.
        for (auto it = changes.ids[k].crbegin(); it != changes.ids[k].crend(); ++it) {
            if (const Row* r = t.find(*it))
                put.append(r->compact() ? QVariant(r->record()) : r->rec);
            else
                drop.append(*it);
        }
        QVariantMap table;
        if (!put.isEmpty()) table.insert(u"put"_s, put);
        if (!drop.isEmpty()) table.insert(u"drop"_s, drop);
        tables.insert(kind_key(Kind(k)), table);
    }
    QVariantMap delta{{u"base"_s, base}, {u"state"_s, state}, {u"tables"_s, tables}};
    if (changes.settings) delta.insert(K::settings, effective_settings);
    return delta;
}

// A colon at the very start is refused, as the lineage would be empty. Both outputs are written
// before the number is known to be valid, so use them only when the answer is true.
bool read_token(const QString& token, QString* lineage, qint64* version) {
    const qsizetype colon = token.indexOf(u':');
    if (colon <= 0 || token.size() > 64) return false;
    bool ok = false;
    *version = token.mid(colon + 1).toLongLong(&ok);
    *lineage = token.left(colon);
    return ok;
}

QString make_token(const QString& lineage, qint64 version) {
    return lineage + u':' + QString::number(version);
}

QString new_lineage() {
    // Padding keeps the length at 16 hex digits even for small numbers: 255 becomes fourteen zeros
    // followed by ff.
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
}

} // namespace dataservice::detail
