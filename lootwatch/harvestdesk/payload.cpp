/*
 * Copies the farm session's figures between threads and turns one such copy, together with the
 * farm store, into the live page's ordered map. publish and snapshot both pass the state through
 * detached, so the stored copy and a caller's copy have separate text data. build_live_payload
 * takes no lock and works on the state it is given: build lays configured prices over the stored
 * ones, runs the share split and merges the store's sums with the session's counters. Whatever
 * build throws becomes the error form, so a caller gets a map in either case.
 */
#include "harvestdesk/payload.h"

#include "core/json.h"
#include "core/records.h"
#include "database/database.h"
#include "harvestdesk/format.h"
#include "harvestdesk/share.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// Texts with data of their own: no text of the board shares its data with another thread's.
QString own(const QString& s) {
    // The pointer-and-length constructor copies the characters, where a plain QString copy would
    // only add a reference to the same data. An empty text comes back as a null QString.
    return s.isEmpty() ? QString() : QString(s.constData(), s.size());
}

QStringList own(const QStringList& list) {
    QStringList out;
    out.reserve(list.size());
    for (const QString& s : list)
        out.append(own(s));
    return out;
}

QVariant own(const QVariant& v) {
    if (v.typeId() == QMetaType::QString) return own(v.toString());
    if (core::is_number(v) || v.typeId() == QMetaType::Bool) return v;
    return core::to_int(v, 0); // prices are read as numbers; nothing else is kept
}

// The first copy still shares its texts with `s`; the lines after it replace them one by one. A
// text or text-keyed map added to LiveState needs its own line here, or two threads would share
// its data.
LiveState detached(const LiveState& s) {
    LiveState d = s;
    d.last_timer_str = own(s.last_timer_str);
    d.my_name = own(s.my_name);
    d.party_members = own(s.party_members);
    d.last_drop_text = own(s.last_drop_text);
    const auto own_keys = [](const QMap<QString, qint64>& from) {
        QMap<QString, qint64> out;
        for (auto it = from.constBegin(); it != from.constEnd(); ++it)
            out.insert(own(it.key()), it.value());
        return out;
    };
    d.share_overrides.item_prices = own_keys(s.share_overrides.item_prices);
    d.share_overrides.trash = own_keys(s.share_overrides.trash);
    d.share_overrides.ground = own_keys(s.share_overrides.ground);
    // Emptied before refilling, because inserting under an equal key keeps the key already in the
    // map, and that key still shares its data with `s`.
    d.item_prices.clear();
    for (auto it = s.item_prices.constBegin(); it != s.item_prices.constEnd(); ++it)
        d.item_prices.insert(own(it.key()), own(it.value()));
    return d;
}

} // namespace

// The deep copy is made before the lock is taken, so the lock covers only the swap. `copy` is
// declared before the guard and therefore frees the old state after the lock is released.
void LiveBoard::publish(const LiveState& state) {
    LiveState copy = detached(state);
    std::lock_guard lock(m_lock);
    std::swap(m_state, copy);
}

LiveState LiveBoard::snapshot() const {
    std::lock_guard lock(m_lock);
    // Here the deep copy must run under the lock, since it reads m_state while publish may be
    // about to swap it.
    return detached(m_state);
}

// Zero and negative prices are returned as they are; it is up to the caller to decide whether they
// count.
std::optional<qint64> configured_price(const QVariantMap& item_prices, const QString& name) {
    const auto it = item_prices.constFind(name);
    if (it == item_prices.constEnd() || !core::is_number(*it)) return std::nullopt;
    bool ok = false;
    const qint64 v = core::to_int(*it, 0, &ok);
    if (!ok) return std::nullopt;
    return v;
}

namespace {

QVariant error_form(const QString& message) {
    return QVariant::fromValue(core::OrderedMap{{u"error"_s, message}, {u"timer_str"_s, u"00:00:00"_s}});
}

QVariant build(const LiveState& s, database::DatabaseManager* db, double now) {
    // A missing id, the id 0 and a null store all count as no session: the lists stay empty and
    // the totals rest on the counters alone.
    const bool with_session = s.session_id.has_value() && *s.session_id != 0 && db;

    qint64 qty_sum = 0, value_sum = 0;
    QVariantList drops;
    QVariantList party_summary;
    QVariantMap party_matrix;
    QVariantMap member_coins;
    QVariantList share_items;
    ShareInputs inputs;

    if (with_session) {
        const qint64 id = *s.session_id;
        database::DropQuery all;
        all.filter_mode = u"ALL"_s;
        all.is_filtered = std::nullopt;
        all.my_name = s.my_name;
        for (const database::ConsolidatedDropRow& row : db->get_session_drops_consolidated(id, all)) {
            qint64 unit = row.unit_price;
            qint64 total = row.total_value;
            // A positive configured price replaces the stored one and the total is worked out
            // again: 3 pieces at a configured 500 give 1500, whatever total the row carries. At 0
            // or below, both stored figures stand.
            const std::optional<qint64> set = configured_price(s.item_prices, row.item_name);
            if (set && *set > 0) {
                unit = *set;
                total = core::sat_mul(row.quantity, *set);
            }
            qty_sum = core::sat_add(qty_sum, row.quantity);
            value_sum = core::sat_add(value_sum, total);
            drops.append(QVariant::fromValue(core::OrderedMap{
                {u"name"_s, row.item_name},
                {u"qty"_s, row.quantity},
                {u"breakdown"_s, row.breakdown.isEmpty() ? u"-"_s : row.breakdown},
                {u"unit_price"_s, unit},
                {u"total_value"_s, total},
                {u"last_seen"_s, row.last_seen},
                {u"is_trash"_s, row.is_trash},
            }));
        }
        party_summary = db->get_party_summary(id, s.my_name);
        database::MatrixQuery mq;
        mq.registered_members = s.party_members;
        mq.my_name = s.my_name;
        mq.is_filtered = std::nullopt;
        party_matrix = db->get_party_matrix_data(id, mq);
        member_coins = db->get_session_member_coins(id, s.my_name);
        const QVariantList share_rows = db->get_share_items_summary(id);
        for (const QVariant& v : share_rows) {
            const QVariantMap row = v.toMap();
            // One incomplete row fails the whole payload, so the page gets the error form instead
            // of a split worked out from partial data.
            if (!row.contains(u"item_name"_s) || !row.contains(u"quantity"_s) ||
                !row.contains(u"unit_price"_s))
                throw std::runtime_error("paylaşım satırında eksik alan");
        }
        // The same split as the share tab's: items, trash money and ground coins.
        inputs = share_inputs(share_rows, db->get_party_trash_summary(id, s.party_members, s.my_name),
                              member_coins, s.item_prices, s.share_overrides);
        for (const ShareItem& it : inputs.items)
            share_items.append(QVariant::fromValue(core::OrderedMap{{u"name"_s, it.name},
                                                                    {u"qty"_s, it.quantity},
                                                                    {u"unit_price"_s, it.price},
                                                                    {u"total"_s, it.total}}));
    }
    // Runs without a session too, on default inputs, so share_data has the same keys either way.
    const SharePlan plan = plan_share(inputs, s.my_name, s.share_members_count);

    QString timer = s.last_timer_str;
    // A running clock is worked out from `now`, so it does not wait for the next publish; a
    // stopped one shows the last published text. The lower bound of 0 covers a `now` that lies
    // before the start.
    if (s.is_active && s.start_time)
        timer = clock_text(std::max<qint64>(0, elapsed_seconds(*s.start_time, now)));

    // Trash is included in these counts, unlike in the totals that stop_session saves.
    const qint64 my_drops = core::sat_add(s.counters.my_drops_count, s.counters.trash_my_count);
    const qint64 party_drops = core::sat_add(s.counters.party_drops_count, s.counters.trash_party_count);
    const qint64 counted_value =
        core::sat_add(core::sat_add(s.counters.my_drops_value, s.counters.party_drops_value),
                      core::sat_add(s.counters.trash_my_value, s.counters.trash_party_value));

    QVariantList members;
    for (const QString& m : s.party_members)
        members.append(m);

    // Total drops and total value each take the larger of the store's sum and the counters' sum:
    // 12 pieces in the store against 10 counted show as 12. The two can differ, for instance
    // because the rows use the prices configured now while the counters keep the prices of the
    // moment of booking.
    return QVariant::fromValue(core::OrderedMap{
        {u"session_id"_s, s.session_id ? QVariant(*s.session_id) : QVariant()},
        {u"is_active"_s, s.is_active},
        {u"timer_str"_s, timer},
        {u"total_coins"_s, s.counters.total_coins},
        {u"total_drops"_s, std::max(qty_sum, core::sat_add(my_drops, party_drops))},
        {u"my_drops"_s, my_drops},
        {u"party_drops"_s, party_drops},
        {u"total_value"_s, std::max(value_sum, counted_value)},
        {u"last_drop"_s, s.last_drop_text},
        {u"party_members"_s, members},
        {u"drops"_s, drops},
        {u"party_summary"_s, party_summary},
        {u"party_matrix"_s, party_matrix},
        {u"member_coins"_s, member_coins},
        {u"share_data"_s, QVariant::fromValue(core::OrderedMap{{u"total_pool"_s, plan.grand_pool},
                                                               {u"per_person"_s, plan.per_person},
                                                               {u"members_count"_s, plan.member_count},
                                                               {u"items"_s, share_items},
                                                               {u"items_total"_s, plan.items_total},
                                                               {u"trash_total"_s, plan.trash_total},
                                                               {u"ground_total"_s, plan.ground_total}})},
    });
}

} // namespace

QVariant build_live_payload(const LiveState& state, database::DatabaseManager* db, double now) {
    try {
        return build(state, db, now);
    } catch (const database::DatabaseError& e) {
        // DatabaseError has its own handler ahead of std::exception because its text comes from
        // message() and not from what().
        return error_form(e.message());
    } catch (const std::exception& e) {
        return error_form(QString::fromUtf8(e.what()));
    } catch (...) {
        return error_form(u"bilinmeyen hata"_s);
    }
}

} // namespace harvestdesk
