/*
 * Keeps the state of one farm session in step with the store and with a copy read by other
 * threads. Chat events enter through handle_event, which lets book write to the store and then
 * raise the counters; start, stop and begin_new move between sessions. Public methods that change
 * the shown state end in publish, which copies the members into m_live, and get_live_data_payload
 * builds its answer from that copy. Events are taken only after start and until stop. Where a
 * store call may throw, it comes before the members it would leave half changed.
 */
#include "harvestdesk/farm_session.h"

#include "chatreader/textrules.h"
#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/crashlog.h"
#include "harvestdesk/format.h"
#include "itemindex/itemindex.h"

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

const QString kNoDropYet = u"Henüz drop yok"_s;

// Builds the last drop line: three trash pieces of a member read "🗑️ item x3 [member]", one
// counted piece of the player reads "item (Ben)". A quantity of 1 is not shown.
QString drop_text(const QString& item, qint64 quantity, bool is_me, const QString& member, bool trash) {
    QString text = trash ? u"🗑️ "_s : QString();
    text += item;
    if (quantity > 1) text += u" x"_s + QString::number(quantity);
    text += is_me ? u" (Ben)"_s : u" ["_s + member + u"]"_s;
    return text;
}

// The coins and counted drops of a session as the store sums them; trash is not restored.
FarmCounters stored_counters(const QVariantMap& stats) {
    FarmCounters c;
    c.total_coins = core::integer(stats, u"coins"_s);
    c.my_drops_count = core::integer(stats, u"my_drops"_s);
    c.party_drops_count = core::integer(stats, u"party_drops"_s);
    c.my_drops_value = core::integer(stats, u"my_val"_s);
    c.party_drops_value = core::integer(stats, u"party_val"_s);
    return c;
}

// Maps a field to its map inside `o`, by reference, so that set and remove work on the overrides
// themselves. The ground case leaves the switch for the last return, which gives the function a
// result on every path.
QMap<QString, qint64>& field_of(ShareOverrides& o, ShareField field) {
    switch (field) {
    case ShareField::item_price:
        return o.item_prices;
    case ShareField::trash:
        return o.trash;
    case ShareField::ground:
        break;
    }
    return o.ground;
}

} // namespace

FarmSession::FarmSession(std::unique_ptr<database::DatabaseManager> db, const QString& my_name,
                         const QVariantMap& item_prices)
    : m_db(std::move(db)), m_my_name(my_name), m_last_drop_text(kNoDropYet), m_item_prices(item_prices) {
    m_session_id = m_db->get_active_or_latest_session_id();
    if (m_session_id) {
        m_party_members = m_db->get_session_party_members(*m_session_id, m_my_name);
        m_counters = stored_counters(m_db->get_session_stats(*m_session_id));
    }
    // The player is not in m_party_members, hence the one added: three members make a split of
    // four.
    m_share_members_count = m_party_members.size() + 1;
    publish();
}

// Defined here because the header only forward-declares DatabaseManager, and unique_ptr needs the
// complete type to delete it.
FarmSession::~FarmSession() = default;

bool FarmSession::start(double now) {
    // Everything the store may refuse comes before any change.
    std::optional<qint64> switch_to;
    QVariantMap stats;
    QStringList members;
    std::optional<qint64> fresh;
    const std::optional<qint64> active = m_db->get_active_session_id();
    // An empty m_session_id also compares unequal to an open session, so a window showing nothing
    // switches to it. If neither branch applies, the session shown goes on with its counters as
    // they are.
    if (active && active != m_session_id) {
        switch_to = active;
        stats = m_db->get_session_stats(*active);
        members = m_db->get_session_party_members(*active, m_my_name);
    } else if (!active && !m_session_id) {
        fresh = m_db->start_new_session();
    }

    if (switch_to) {
        m_session_id = switch_to;
        m_counters = stored_counters(stats);
        m_party_members = members;
        m_share_members_count = m_party_members.size() + 1;
        // The previous session's last drop and typed share amounts do not belong here.
        m_last_drop_text = kNoDropYet;
        m_share_overrides = {};
    } else if (fresh) {
        m_session_id = fresh;
        // Only the trash figures outlive the reset. The coins and counted drops start from zero
        // like the new session in the store.
        const FarmCounters trash = m_counters;
        m_counters = {};
        m_counters.trash_my_count = trash.trash_my_count;
        m_counters.trash_party_count = trash.trash_party_count;
        m_counters.trash_my_value = trash.trash_my_value;
        m_counters.trash_party_value = trash.trash_party_value;
    }
    m_is_active = true;
    // The clock counts from this start, also when an earlier session goes on.
    m_start_time = now;
    publish();
    return switch_to.has_value();
}

std::optional<QString> FarmSession::stop(double now) {
    // Cleared before the store is called, so no event is taken afterwards even if closing the
    // session fails.
    m_is_active = false;
    std::optional<QString> failure;
    if (m_session_id) {
        database::SessionTotals totals;
        // A clock set back between start and stop would give a negative duration; it is stored as
        // 0, as is a session without a start time.
        totals.duration_seconds = m_start_time ? std::max<qint64>(0, elapsed_seconds(*m_start_time, now)) : 0;
        totals.total_coins = m_counters.total_coins;
        totals.total_drops = core::sat_add(m_counters.my_drops_count, m_counters.party_drops_count);
        totals.my_drops = m_counters.my_drops_count;
        totals.party_drops = m_counters.party_drops_count;
        totals.total_value = core::sat_add(m_counters.my_drops_value, m_counters.party_drops_value);
        try {
            m_db->end_session(*m_session_id, totals);
        } catch (const database::DatabaseError& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    publish();
    return failure;
}

void FarmSession::begin_new() {
    // Held in a local first: if this throws, no member has been touched yet.
    const qint64 fresh = m_db->start_new_session();
    m_session_id = fresh;
    clear_session_figures();
    // Without a start time tick answers nothing until start sets one.
    m_start_time.reset();
    m_last_timer_str = u"00:00:00"_s;
    m_share_members_count = 1;
    m_party_members.clear();
    m_share_overrides = {};
    publish();
}

void FarmSession::clear_session_figures() {
    m_counters = {};
    m_last_drop_text = kNoDropYet;
}

std::optional<QString> FarmSession::tick(double now) {
    if (!m_is_active || !m_start_time) return std::nullopt;
    m_last_timer_str = clock_text(std::max<qint64>(0, elapsed_seconds(*m_start_time, now)));
    publish();
    return m_last_timer_str;
}

EventOutcome FarmSession::handle_event(const chatreader::ChatEvent& ev) {
    EventOutcome out;
    if (!m_is_active || !has_session()) return out;
    // Set before booking, so a failed event still counts as taken while booked stays false.
    out.taken = true;
    try {
        book(ev, out);
        out.booked = true;
    } catch (const std::exception& e) {
        // The pointer form of the cast gives null for other exceptions instead of throwing. It is
        // needed to reach message(), which DatabaseError has beside what().
        const auto* db_error = dynamic_cast<const database::DatabaseError*>(&e);
        const QString message = db_error ? db_error->message() : QString::fromUtf8(e.what());
        print_line(u"handle_event hatası: "_s + message);
        log_handle_event_error(error_report(type_name_of(e), message));
        // book may have set this before a later step threw; an event that was not booked must not
        // be reported as valuable.
        out.valuable = false;
    }
    publish();
    return out;
}

// The catalog price is looked up first because it serves twice: for an item without an entry, and
// as the fallback handed to to_int for the entry's value.
qint64 FarmSession::unit_price(const QString& item) const {
    const qint64 default_price = itemindex::get_default_price(item);
    return m_item_prices.contains(item) ? core::to_int(m_item_prices.value(item), default_price)
                                        : default_price;
}

void FarmSession::book(const chatreader::ChatEvent& ev, EventOutcome& out) {
    const qint64 id = *m_session_id;
    // An event without a member name is booked under the player's name.
    const QString member = ev.member.isEmpty() ? m_my_name : ev.member;

    if (ev.is_coin()) {
        if (ev.amount <= 0) return;
        if (ev.is_me) {
            m_db->add_coin(id, ev.amount, m_my_name, true);
            m_counters.total_coins = core::sat_add(m_counters.total_coins, ev.amount);
        } else {
            // Coins of other members go to the store only; total_coins counts the player's own.
            m_db->add_coin(id, ev.amount, member, false);
        }
        return;
    }
    if (!ev.is_item()) return;

    const QString item = core::strip(ev.item);
    if (item.isEmpty()) return;
    // A drop reported with quantity 0 or less counts as one piece.
    const qint64 quantity = std::max<qint64>(1, ev.quantity);

    // The reader decides who is in the party: a member of a drop joins only once the reader's party
    // holds that name (a misreading it refused never joins).
    if (!ev.is_me && core::lower(member) != core::lower(m_my_name) && !chatreader::is_monster_name(member) &&
        !m_party_members.contains(member) && m_member_check && m_member_check(member)) {
        m_party_members.append(member);
        Q_EMIT member_joined(m_party_members.size());
    }

    const qint64 unit = unit_price(item);
    const qint64 worth = core::sat_mul(quantity, unit);
    database::DropBooking drop;
    drop.quantity = quantity;
    drop.party_member = member;
    drop.is_me = ev.is_me;
    // The store gets the price of one piece, while the counters below add the worth of the whole
    // drop.
    drop.estimated_value = unit;
    drop.is_filtered = ev.is_allowed ? 0 : 1;
    // Must stay ahead of the counters: if the store throws, they keep their values and still match
    // it.
    m_db->add_drop(id, item, drop);

    FarmCounters& c = m_counters;
    if (ev.is_allowed) {
        qint64& count = ev.is_me ? c.my_drops_count : c.party_drops_count;
        qint64& value = ev.is_me ? c.my_drops_value : c.party_drops_value;
        count = core::sat_add(count, quantity);
        value = core::sat_add(value, worth);
        // Three pieces at 400,000 are worth 1,200,000 and pass; two are worth 800,000 and do not.
        // Trash never gets here, whatever its price.
        out.valuable = worth >= 1000000;
    } else {
        qint64& count = ev.is_me ? c.trash_my_count : c.trash_party_count;
        qint64& value = ev.is_me ? c.trash_my_value : c.trash_party_value;
        count = core::sat_add(count, quantity);
        value = core::sat_add(value, worth);
    }
    m_last_drop_text = drop_text(item, quantity, ev.is_me, member, !ev.is_allowed);
}

bool FarmSession::rename_player(const QString& name) {
    const QString old_name = m_my_name;
    m_my_name = name;
    const qsizetype before = m_party_members.size();
    // Compared without regard to case, so "ali" leaves the party when the player becomes "Ali".
    m_party_members.removeIf([&](const QString& m) { return core::lower(m) == core::lower(name); });
    if (old_name != name) {
        // Prices typed for items are left alone. An amount already typed under the new name is
        // replaced by the one moved from the old name.
        for (auto* typed : {&m_share_overrides.trash, &m_share_overrides.ground})
            if (typed->contains(old_name)) typed->insert(name, typed->take(old_name));
    }
    publish();
    return m_party_members.size() != before;
}

void FarmSession::set_party_members(const QStringList& members) {
    m_party_members = members;
    publish();
}

QStringList FarmSession::holding_loot(const QStringList& listed) const {
    if (!has_session()) return {};
    QStringList held;
    try {
        // The store is asked rather than m_party_members, which set_party_members may have cut
        // down. If the store fails, that list is the next best answer.
        held = m_db->get_session_party_members(*m_session_id, m_my_name);
    } catch (const database::DatabaseError& e) {
        print_line(u"save_party_members hatası: "_s + e.message());
        held = m_party_members;
    }
    QStringList out;
    for (const QString& name : held) {
        // Names differing only in case count as one, against `listed` and against the result: of
        // "Ali" and "ali" only the first is kept.
        const auto same = [&](const QString& n) { return core::lower(n) == core::lower(name); };
        if (core::lower(name) != core::lower(m_my_name) && std::none_of(listed.begin(), listed.end(), same) &&
            std::none_of(out.begin(), out.end(), same))
            out.append(name);
    }
    return out;
}

void FarmSession::set_session_id(std::optional<qint64> id) {
    // Only the id changes; counters, party and share stay those of the previous session until the
    // caller sets them.
    m_session_id = id;
    publish();
}

void FarmSession::set_counters(const FarmCounters& counters) {
    m_counters = counters;
    publish();
}

void FarmSession::set_share_members_count(qint64 count) {
    m_share_members_count = count;
    publish();
}

void FarmSession::set_share_override(ShareField field, const QString& name, qint64 amount) {
    field_of(m_share_overrides, field).insert(name, amount);
    publish();
}

void FarmSession::remove_share_override(ShareField field, const QString& name) {
    field_of(m_share_overrides, field).remove(name);
    publish();
}

void FarmSession::clear_share_overrides() {
    m_share_overrides = {};
    publish();
}

// Copies the whole state at once, so a reader never sees a mix of two changes. A new member that
// the live page needs must be added here and in LiveState, and a method changing it must call
// this.
void FarmSession::publish() {
    LiveState s;
    s.session_id = m_session_id;
    s.is_active = m_is_active;
    s.start_time = m_start_time;
    s.last_timer_str = m_last_timer_str;
    s.my_name = m_my_name;
    s.party_members = m_party_members;
    s.counters = m_counters;
    s.last_drop_text = m_last_drop_text;
    s.share_overrides = m_share_overrides;
    s.share_members_count = m_share_members_count;
    s.item_prices = m_item_prices;
    m_live.publish(s);
}

QVariant FarmSession::get_live_data_payload() const {
    // Runs on request threads, so it must not read the plain members, which the GUI thread changes
    // without a lock. Only the snapshot and the database pointer, fixed since construction, are
    // used.
    return build_live_payload(m_live.snapshot(), m_db.get(), core::epoch_seconds());
}

} // namespace harvestdesk
