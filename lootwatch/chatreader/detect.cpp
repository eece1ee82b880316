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

QString item_key(const ChatEvent& e) { return core::lower(core::strip(core::text(e, ev::item))); }

qint64 amount_of(const ChatEvent& e) { return core::integer(e, ev::amount, 0); }

double y_of(const ChatEvent& e) { return core::real(e, ev::y, 0.0); }

} // namespace

QList<ChatEvent> ChatScanner::pair_user_drops(const QList<ChatEvent>& frame_events) {
    QList<ChatEvent> result;
    QStringList group_order;
    QHash<QString, QList<ChatEvent>> groups;
    for (const ChatEvent& e : frame_events) {
        if (core::text(e, ev::type) == ev::COIN || !core::boolean(e, ev::is_me, false)) {
            result.append(e);
            continue;
        }
        const QString key = item_key(e);
        if (!groups.contains(key)) group_order.append(key);
        groups[key].append(e);
    }
    for (const QString& key : group_order) {
        const QList<ChatEvent>& group = groups.value(key);
        QList<ChatEvent> local, broadcast;
        for (const ChatEvent& e : group) {
            const QString origin = core::text(e, ev::origin);
            if (origin == ev::LOCAL_PICKUP) local.append(e);
            else if (origin == ev::PARTY_BROADCAST) broadcast.append(e);
        }
        qsizetype kept = std::max(local.size(), broadcast.size());
        if (local.isEmpty() && broadcast.isEmpty()) kept = group.size();
        for (qsizetype p = 0; p < kept; ++p) {
            if (p < local.size()) result.append(local.at(p));
            else if (p < broadcast.size()) result.append(broadcast.at(p));
            else result.append(group.at(p));
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const ChatEvent& a, const ChatEvent& b) { return y_of(a) < y_of(b); });
    return result;
}

bool ChatScanner::_events_match(const ChatEvent& ev1, const ChatEvent& ev2) {
    const bool has1 = !core::is_missing(ev1, ev::type), has2 = !core::is_missing(ev2, ev::type);
    if (has1 != has2) return false;
    const QString type = core::text(ev1, ev::type);
    if (has1 && type != core::text(ev2, ev::type)) return false;

    const QString m1 = member_key(core::text(ev1, ev::member));
    const QString m2 = member_key(core::text(ev2, ev::member));
    if (m1 != m2 && itemindex::ratio(m1, m2) < kMemberRatio) return false;

    if (type == ev::COIN) {
        const qint64 a1 = amount_of(ev1), a2 = amount_of(ev2);
        const qint64 largest = std::max({a1, a2, qint64(1)});
        const qint64 tolerance = std::max<qint64>(10, qint64(std::trunc(0.05 * double(largest))));
        const qint64 diff = a1 > a2 ? a1 - a2 : a2 - a1;
        return diff <= tolerance;
    }
    const QString i1 = item_key(ev1), i2 = item_key(ev2);
    return i1 == i2 || itemindex::ratio(i1, i2) >= kItemRatio;
}

EventSignature ChatScanner::signature_unlocked(const ChatEvent& e) const {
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

EventSignature ChatScanner::_event_signature(const ChatEvent& event) const {
    const std::lock_guard lock(state_lock);
    return signature_unlocked(event);
}

QList<ChatEvent> ChatScanner::_detect_new_events(const QList<ChatEvent>& current) {
    const std::lock_guard lock(state_lock);
    const double now = m_clock();
    if (m_is_first_scan) {
        m_is_first_scan = false;
        m_prev_frame_events = current;
        for (const ChatEvent& e : current)
            m_recent_history.append({signature_unlocked(e), now});
        return {};
    }
    if (current.isEmpty()) {
        m_prev_frame_events.clear();
        return {};
    }

    const QList<ChatEvent>& prev = m_prev_frame_events;
    const qsizetype n = current.size(), m = prev.size();
    QList<ChatEvent> fresh;
    bool decided = false;
    for (qsizetype k = std::min(n, m); k >= 1 && !decided; --k) {
        bool all = true;
        for (qsizetype j = 0; j < k && all; ++j)
            all = _events_match(prev.at(m - k + j), current.at(j));
        if (all) {
            fresh = current.mid(k);
            decided = true;
        }
    }
    if (!decided && m >= n) {
        for (qsizetype i = 0; i <= m - n && !decided; ++i) {
            bool all = true;
            for (qsizetype j = 0; j < n && all; ++j)
                all = _events_match(prev.at(i + j), current.at(j));
            decided = all;
        }
    }
    if (!decided) {
        QList<EventSignature> cur_sigs, prev_sigs;
        for (const ChatEvent& e : current)
            cur_sigs.append(signature_unlocked(e));
        for (const ChatEvent& e : prev)
            prev_sigs.append(signature_unlocked(e));
        QList<std::pair<EventSignature, qsizetype>> added;
        auto added_for = [&](const EventSignature& s) -> qsizetype* {
            for (auto& [sig, count] : added)
                if (sig == s) return &count;
            return nullptr;
        };
        for (qsizetype i = 0; i < n; ++i) {
            const EventSignature& s = cur_sigs.at(i);
            const qsizetype cur_count = std::count(cur_sigs.begin(), cur_sigs.end(), s);
            const qsizetype prev_count = std::count(prev_sigs.begin(), prev_sigs.end(), s);
            qsizetype recent_count = 0;
            for (const auto& [sig, t] : m_recent_history)
                if (sig == s && now - t < kRecentWindow) ++recent_count;
            const qsizetype need = cur_count - std::max(prev_count, recent_count);
            qsizetype* done = added_for(s);
            const qsizetype have = done ? *done : 0;
            if (need > have) {
                fresh.append(current.at(i));
                if (done) ++*done;
                else added.append({s, 1});
            }
        }
    }
    for (const ChatEvent& e : fresh)
        m_recent_history.append({signature_unlocked(e), now});
    QList<std::pair<EventSignature, double>> kept;
    for (const auto& entry : m_recent_history)
        if (now - entry.second < kHistoryWindow) kept.append(entry);
    m_recent_history.swap(kept);
    m_prev_frame_events = current;
    return fresh;
}

} // namespace chatreader
