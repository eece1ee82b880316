// Own pick-ups seen twice in one frame kept once; the events of a frame that are new.
#include "chatreader/scanner.h"

#include "core/records.h"
#include "core/text.h"
#include "itemindex/itemindex.h"

#include <QHash>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

constexpr double kRecentWindow = 1.5;
constexpr double kHistoryWindow = 60.0;
constexpr double kMemberRatio = 0.75;
constexpr double kItemRatio = 0.85;

QString member_key(const QString& member) {
    QString m = core::strip(member);
    m.replace(u'\u0130', u'i');
    m.replace(u'\u0131', u'i');
    return core::lower(m);
}

QString item_key(const ChatRecord& e) {
    return core::lower(core::strip(core::text(e, ev::item)));
}

qint64 amount_of(const ChatRecord& e) {
    return core::integer(e, ev::amount, 0);
}

double y_of(const ChatRecord& e) {
    return core::real(e, ev::y, 0.0);
}

} // namespace

QList<ChatRecord> ChatScanner::pair_user_drops(const QList<ChatRecord>& frame_events) {
    QList<ChatRecord> result;
    QStringList group_order;
    QHash<QString, QList<ChatRecord>> groups;
    for (const ChatRecord& e : frame_events) {
        if (core::text(e, ev::type) == ev::COIN || !core::boolean(e, ev::is_me, false)) {
            result.append(e);
            continue;
        }
        const QString key = item_key(e);
        if (!groups.contains(key)) group_order.append(key);
        groups[key].append(e);
    }
    for (const QString& key : group_order) {
        const QList<ChatRecord>& group = groups.value(key);
        QList<ChatRecord> local, broadcast;
        for (const ChatRecord& e : group) {
            const QString origin = core::text(e, ev::origin);
            if (origin == ev::LOCAL_PICKUP)
                local.append(e);
            else if (origin == ev::PARTY_BROADCAST)
                broadcast.append(e);
        }
        qsizetype kept = std::max(local.size(), broadcast.size());
        if (local.isEmpty() && broadcast.isEmpty()) kept = group.size();
        for (qsizetype p = 0; p < kept; ++p) {
            if (p < local.size())
                result.append(local.at(p));
            else if (p < broadcast.size())
                result.append(broadcast.at(p));
            else
                result.append(group.at(p));
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const ChatRecord& a, const ChatRecord& b) { return y_of(a) < y_of(b); });
    return result;
}

EventKey event_key(const ChatRecord& e) {
    EventKey k;
    k.has_type = !core::is_missing(e, ev::type);
    k.type = core::text(e, ev::type);
    k.is_me = core::boolean(e, ev::is_me, false);
    k.member = member_key(core::text(e, ev::member)).toStdU32String();
    k.amount = amount_of(e);
    k.item = item_key(e).toStdU32String();
    return k;
}

bool events_match(const EventKey& ev1, const EventKey& ev2) {
    if (ev1.has_type != ev2.has_type) return false;
    if (ev1.has_type && ev1.type != ev2.type) return false;
    if (ev1.member != ev2.member && itemindex::ratio(ev1.member, ev2.member) < kMemberRatio) return false;
    if (ev1.type == ev::COIN) {
        const qint64 a1 = ev1.amount, a2 = ev2.amount;
        const qint64 largest = std::max({a1, a2, qint64(1)});
        const qint64 tolerance = std::max<qint64>(10, qint64(std::trunc(0.05 * double(largest))));
        const qint64 diff = a1 > a2 ? a1 - a2 : a2 - a1;
        return diff <= tolerance;
    }
    return ev1.item == ev2.item || itemindex::ratio(ev1.item, ev2.item) >= kItemRatio;
}

bool ChatScanner::_events_match(const ChatRecord& ev1, const ChatRecord& ev2) {
    return events_match(event_key(ev1), event_key(ev2));
}

EventSignature ChatScanner::signature_unlocked(const ChatRecord& e) const {
    EventSignature s;
    s.member = member_key(core::is_missing(e, ev::member) ? m_user_name : core::text(e, ev::member));
    if (core::text(e, ev::type) == ev::COIN) {
        s.kind = ev::COIN;
        s.amount = amount_of(e);
    } else {
        s.kind = ev::DROP;
        s.item = item_key(e);
    }
    return s;
}

EventSignature ChatScanner::_event_signature(const ChatRecord& event) const {
    const std::lock_guard lock(m_state_lock);
    return signature_unlocked(event);
}

// A chat never seen is judged by counting: of several equal events the first ones, as many as
// exceed what the previous frame or the last 1.5 seconds already account for.
QList<ChatRecord> ChatScanner::counted_unlocked(const QList<ChatRecord>& current, double now) const {
    QList<EventSignature> cur_sigs, prev_sigs;
    for (const ChatRecord& e : current)
        cur_sigs.append(signature_unlocked(e));
    for (const ChatRecord& e : m_prev_frame_events)
        prev_sigs.append(signature_unlocked(e));
    QList<ChatRecord> fresh;
    QList<std::pair<EventSignature, qsizetype>> added;
    for (qsizetype i = 0; i < current.size(); ++i) {
        const EventSignature& s = cur_sigs.at(i);
        const qsizetype cur_count = std::count(cur_sigs.begin(), cur_sigs.end(), s);
        const qsizetype prev_count = std::count(prev_sigs.begin(), prev_sigs.end(), s);
        qsizetype recent_count = 0;
        for (const auto& [sig, t] : m_recent_history)
            if (sig == s && now - t < kRecentWindow) ++recent_count;
        const qsizetype need = cur_count - std::max(prev_count, recent_count);
        auto done = std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == s; });
        const qsizetype have = done == added.end() ? 0 : done->second;
        if (need > have) {
            fresh.append(current.at(i));
            if (done == added.end())
                added.append({s, 1});
            else
                ++done->second;
        }
    }
    return fresh;
}

namespace {

struct Candidate {
    ChatRecord event;
    bool fresh = false;
};

// The new events of a frame after the player's pick-ups seen twice are paired: per item, as many as
// the frame keeps beyond what its old lines alone would keep, local pick-ups first. So a party
// broadcast of a pick-up already booked (or the pick-up line of a broadcast already booked) books
// nothing, whichever of the two came first.
QList<ChatRecord> paired_fresh(const QList<Candidate>& all) {
    QList<ChatRecord> out;
    QStringList order;
    QHash<QString, QList<Candidate>> groups;
    for (const Candidate& c : all) {
        if (core::text(c.event, ev::type) == ev::COIN || !core::boolean(c.event, ev::is_me, false)) {
            if (c.fresh) out.append(c.event);
            continue;
        }
        const QString key = item_key(c.event);
        if (!groups.contains(key)) order.append(key);
        groups[key].append(c);
    }
    for (const QString& key : order) {
        QList<Candidate> local, broadcast, other;
        for (const Candidate& c : groups.value(key)) {
            const QString origin = core::text(c.event, ev::origin);
            (origin == ev::LOCAL_PICKUP      ? local
             : origin == ev::PARTY_BROADCAST ? broadcast
                                             : other)
                .append(c);
        }
        auto kept = [&](bool only_old) {
            auto count = [&](const QList<Candidate>& list) {
                return std::count_if(list.begin(), list.end(),
                                     [&](const Candidate& c) { return !only_old || !c.fresh; });
            };
            if (local.isEmpty() && broadcast.isEmpty()) return count(other);
            return std::max(count(local), count(broadcast));
        };
        qsizetype need = kept(false) - kept(true);
        const QList<Candidate> pool = local.isEmpty() && broadcast.isEmpty() ? other : local + broadcast;
        for (const Candidate& c : pool) {
            if (need <= 0) break;
            if (!c.fresh) continue;
            out.append(c.event);
            --need;
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ChatRecord& a, const ChatRecord& b) { return y_of(a) < y_of(b); });
    return out;
}

} // namespace

QList<ChatRecord> ChatScanner::detect_new_lines(const QList<FrameLine>& lines, bool pair_own,
                                                const QList<std::pair<double, double>>& unseen,
                                                const std::optional<ScrollMove>& scroll) {
    const std::lock_guard lock(m_state_lock);
    const double now = m_clock();
    QList<ChatRecord> all;
    for (const FrameLine& line : lines)
        all += line.events;
    const QList<ChatRecord> current = pair_own ? pair_user_drops(all) : all;
    if (m_is_first_scan) {
        m_is_first_scan = false;
        m_seen.read(lines);
        m_seen.mark_unseen(unseen);
        m_prev_frame_events = current;
        for (const ChatRecord& e : current)
            m_recent_history.append({signature_unlocked(e), now});
        return {};
    }
    if (current.isEmpty()) {
        m_prev_frame_events.clear();
        return {};
    }

    const SeenChat::Reading reading = m_seen.read(lines, scroll);
    QList<ChatRecord> fresh;
    if (reading.shares_nothing) {
        fresh = counted_unlocked(current, now);
    } else {
        QList<Candidate> candidates;
        for (qsizetype i = 0; i < lines.size(); ++i)
            for (qsizetype k = 0; k < lines.at(i).events.size(); ++k)
                candidates.append({lines.at(i).events.at(k), reading.fresh.at(i).at(k)});
        if (pair_own) {
            fresh = paired_fresh(candidates);
        } else {
            for (const Candidate& c : candidates)
                if (c.fresh) fresh.append(c.event);
        }
    }

    for (const ChatRecord& e : fresh)
        m_recent_history.append({signature_unlocked(e), now});
    QList<std::pair<EventSignature, double>> kept;
    for (const auto& entry : m_recent_history)
        if (now - entry.second < kHistoryWindow) kept.append(entry);
    m_recent_history.swap(kept);
    m_prev_frame_events = current;
    return fresh;
}

QList<ChatRecord> ChatScanner::_detect_new_events(const QList<ChatRecord>& current) {
    // Events of one row came from one line.
    QList<FrameLine> lines;
    for (const ChatRecord& e : current) {
        if (!lines.isEmpty() && lines.last().y == y_of(e))
            lines.last().events.append(e);
        else
            lines.append({core::text(e, ev::raw), y_of(e), {e}});
    }
    return detect_new_lines(lines, false);
}

} // namespace chatreader
