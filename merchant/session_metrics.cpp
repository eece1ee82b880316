/*
 * Computes the cost, sale and profit figures of an upgrade session from its stored record, with
 * options that can replace stored values for a what-if. The scrolls and extra material used up
 * form a shared pool; the bag is then sorted by status, and the pool is split in whole coins over
 * the items by the cost mode. Each helper fills its part of one SessionMetrics and relies on the
 * parts before it, so the order of calls in compute_session_metrics matters. Malformed input
 * raises a Refusal instead of giving partial figures.
 */
#include "merchant/session_metrics.h"

#include "merchant/registry.h"

#include "core/keys.h"
#include "core/records.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace merchant {

namespace {

// Stored counts and amounts: absent, null, "", false and 0 give 0; reals are truncated toward
// zero; decimal integer text is read as its value; anything else is malformed.
qint64 stored_int(const QVariant& v, const QString& what) {
    // Handles a stored number by its type. Text is trimmed first, so " 12 " gives 12, but "12.5"
    // is refused even though the real 12.5 gives 12.
    if (!v.isValid() || v.isNull()) return 0;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        if (s.isEmpty()) return 0;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (!ok) throw Refusal(what + u": tamsayı değil ("_s + s.left(40) + u")"_s);
        return n;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // The bound lies just under the largest qint64, about 9.22e18. Casting a larger or
        // non-finite double to an integer would be undefined.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw Refusal(what + u": geçersiz sayı"_s);
        return static_cast<qint64>(std::trunc(d));
    }
    default:
        break;
    }
    bool ok = false;
    const qint64 n = core::to_int(v, 0, &ok);
    if (!ok) throw Refusal(what + u": tamsayı değil"_s);
    return n;
}

// An absent field counts as 0. A present one must be readable, and what names it in the refusal.
qint64 field_int(const QVariantMap& rec, const QString& key, const QString& what) {
    auto it = rec.constFind(key);
    return it == rec.constEnd() ? 0 : stored_int(*it, what);
}

// An override value: no empty-means-zero rule, so null and "" are malformed.
qint64 override_int(const QVariant& v, const QString& what) {
    // Someone who overrides a value has to give one. Reading a blank as 0 would silently make an
    // item free.
    if (!v.isValid() || v.isNull()) throw Refusal(what + u": boş değer"_s);
    if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
        throw Refusal(what + u": boş değer"_s);
    return stored_int(v, what);
}

// Only an absent rate gives 3 percent. A null or an empty text is refused, unlike in stored_int,
// where both count as 0.
double stored_tax(const QVariantMap& sess) {
    auto it = sess.constFind(u"tax_rate"_s);
    if (it == sess.constEnd()) return 3.0;
    const QVariant& v = *it;
    if (!v.isValid() || v.isNull()) throw Refusal(u"tax_rate: boş değer"_s);
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
    bool ok = false;
    double d = 0.0;
    if (v.typeId() == QMetaType::QString) {
        d = v.toString().trimmed().toDouble(&ok);
    } else if (v.canConvert<double>() && v.typeId() != QMetaType::QVariantList &&
               v.typeId() != QMetaType::QVariantMap) {
        d = v.toDouble(&ok);
    }
    if (!ok) throw Refusal(u"tax_rate: sayı değil"_s);
    return d;
}

// Floor division: the remainder is never negative.
void floor_divmod(qint64 pool, qint64 n, qint64* q, qint64* r) {
    // C++ division rounds toward zero, so a negative remainder is moved up by one divisor: -7 by 3
    // gives -2 and -1, corrected to -3 and 2. In all cases q * n + r equals the pool. The divisor
    // must be above 0, which callers ensure by testing for an empty list.
    qint64 quot = pool / n;
    qint64 rem = pool % n;
    if (rem < 0) {
        quot -= 1;
        rem += n;
    }
    *q = quot;
    *r = rem;
}

// What is left of an amount after tax, in whole coins: 1000 at a factor of 0.97 gives 970.
qint64 net_of(qint64 amount, double factor) {
    return core::round_half_even(static_cast<double>(amount) * factor);
}

} // namespace

SessionMetrics compute_session_metrics(const QVariant& sess, const MetricsOptions& options) {
    if (!core::is_record(sess)) throw Refusal(u"sess: kayıt (sözlük) bekleniyor"_s);
    return compute_session_metrics(sess.toMap(), options);
}

namespace {

// The bag sorted by status, with the per-item extras the allocation needs.
struct BagIds {
    // attempted_passed runs parallel to attempted_ids: the entry at one index tells whether the
    // item at that index passed. Both must be appended together.
    QMap<qint64, qint64> extra_by_id;
    QList<qint64> passed_ids, burned_ids, attempted_ids, active_ids;
    QList<bool> attempted_passed;
};

// An option replaces the stored value and is raised to 0 if negative. Leftovers are capped at the
// amount bought, so 10 bought with 12 left over counts as 10 left and none used. With 3 left at
// 500 coins each, 7 are used and cost 3500.
void read_scrolls_and_extra(const QVariantMap& sess, const MetricsOptions& o, SessionMetrics& m) {
    // Scrolls.
    m.bought_bus = o.bought_qty ? std::max<qint64>(0, *o.bought_qty)
                                : field_int(sess, u"scroll_bought_qty"_s, u"scroll_bought_qty"_s);
    if (o.leftover_qty) {
        m.leftover_bus = std::max<qint64>(0, std::min(m.bought_bus, *o.leftover_qty));
    } else {
        m.leftover_bus =
            std::min(m.bought_bus, field_int(sess, u"scroll_leftover_qty"_s, u"scroll_leftover_qty"_s));
    }
    m.used_bus = std::max<qint64>(0, m.bought_bus - m.leftover_bus);
    m.bus_unit_coins = o.bus_unit_coins ? std::max<qint64>(0, *o.bus_unit_coins)
                                        : field_int(sess, u"scroll_unit_coins"_s, u"scroll_unit_coins"_s);
    m.total_bus_coins = m.used_bus * m.bus_unit_coins;

    // Extra material.
    m.extra_qty = field_int(sess, u"extra_material_qty"_s, u"extra_material_qty"_s);
    // For the extra material only the leftover can be overridden. Its quantity and unit price come
    // from the record.
    if (o.extra_leftover_qty) {
        m.extra_leftover = std::max<qint64>(0, std::min(m.extra_qty, *o.extra_leftover_qty));
    } else {
        m.extra_leftover = std::min(
            m.extra_qty, field_int(sess, u"extra_material_leftover_qty"_s, u"extra_material_leftover_qty"_s));
    }
    m.used_extra = std::max<qint64>(0, m.extra_qty - m.extra_leftover);
    m.total_extra_coins =
        m.used_extra * field_int(sess, u"extra_material_unit_coins"_s, u"extra_material_unit_coins"_s);
    // This pool is what allocate_shares distributes, so it has to be complete before that call.
    m.total_shared_coins = m.total_bus_coins + m.total_extra_coins;
}

// Sets the tax rate and the cost mode; returns the net factor of the tax.
double read_tax_and_mode(const QVariantMap& sess, const MetricsOptions& o, SessionMetrics& m) {
    // With an override the stored rate is not read at all, so a malformed one raises no refusal
    // then.
    m.tax_rate = o.tax_rate ? *o.tax_rate : stored_tax(sess);
    QString mode;
    // An empty mode in the options counts as not given and leaves the choice to the record.
    if (o.cost_mode && !o.cost_mode->isEmpty()) {
        mode = *o.cost_mode;
    } else {
        auto it = sess.constFind(u"cost_allocation_mode"_s);
        if (it != sess.constEnd() && !core::is_false(*it)) mode = core::text(sess, u"cost_allocation_mode"_s);
    }
    // Any unknown mode becomes absorb_into_passed, so later code has just two to tell apart.
    if (mode != u"absorb_into_passed"_s && mode != u"split_burn_to_loss"_s) mode = u"absorb_into_passed"_s;
    m.cost_mode = mode;
    // A tax of 3 percent gives 3 / -100 + 1 = 0.97.
    return m.tax_rate / -100.0 + 1.0;
}

// One pass over the bag: amounts per id (overrides applied) and the status lists.
BagIds sort_bag(const QVariantMap& sess, const MetricsOptions& o, SessionMetrics& m) {
    QVariantList items;
    auto items_it = sess.constFind(u"items"_s);
    if (items_it != sess.constEnd()) {
        // An absent bag is an empty one, but a null bag is not a list and is refused.
        if (items_it->typeId() != QMetaType::QVariantList) throw Refusal(u"items: liste bekleniyor"_s);
        items = items_it->toList();
    }
    BagIds bag;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariant& iv = items.at(i);
        if (!core::is_record(iv)) throw Refusal(u"items: her öğe bir kayıt olmalı"_s);
        const QVariantMap it = iv.toMap();
        auto id_it = it.constFind(u"id"_s);
        // The amounts are kept by id, so an item without one could not be followed. Ids should be
        // unique within a bag, as each map holds one entry per id.
        if (id_it == it.constEnd() || !id_it->isValid() || id_it->isNull())
            throw Refusal(u"items: id alanı olmayan item"_s);
        const qint64 id = stored_int(*id_it, u"items.id"_s);
        const QString what = u"items["_s + QString::number(id) + u"]."_s;

        QVariantMap ov;
        // An override may change the base cost and the sale price of a row. The extra cost is read
        // from the stored item in any case.
        auto ov_it = o.row_overrides.constFind(id);
        if (ov_it != o.row_overrides.constEnd()) ov = *ov_it;

        const QString status = Record(BagItems, it).text(core::keys::status);
        qint64 base = ov.contains(u"base_cost_coins"_s)
                          ? override_int(ov.value(u"base_cost_coins"_s), u"row_overrides.base_cost_coins"_s)
                          : field_int(it, u"base_cost_coins"_s, what + u"base_cost_coins"_s);
        const qint64 extra = field_int(it, u"item_extra_coins"_s, what + u"item_extra_coins"_s);
        qint64 sell =
            ov.contains(u"target_sell_coins"_s)
                ? override_int(ov.value(u"target_sell_coins"_s), u"row_overrides.target_sell_coins"_s)
                : field_int(it, u"target_sell_coins"_s, what + u"target_sell_coins"_s);
        // Negative amounts count as 0, whether stored or overridden.
        m.base_by_id.insert(id, std::max<qint64>(0, base));
        bag.extra_by_id.insert(id, std::max<qint64>(0, extra));
        m.sell_by_id.insert(id, std::max<qint64>(0, sell));

        // A stored null status is no text and counts as pending.
        const bool null_status = it.contains(u"status"_s) && (it.value(u"status"_s).isNull());
        const QString st = null_status ? QString() : status;
        if (st == u"passed"_s) {
            // The lists receive the item as it was stored. Overridden amounts show only in the
            // maps by id.
            m.passed.append(iv);
            bag.passed_ids.append(id);
        } else if (st == u"burned"_s) {
            m.burned.append(iv);
            bag.burned_ids.append(id);
        } else if (st == u"skipped"_s) {
            m.skipped.append(iv);
        } else {
            // Besides null and missing ones, any status not named above lands here.
            m.pending.append(iv);
        }
        // Passed and burned items together, in bag order. The order matters because the first of
        // them takes the remainder of the pool.
        if (st == u"passed"_s || st == u"burned"_s) {
            m.attempted.append(iv);
            bag.attempted_ids.append(id);
            bag.attempted_passed.append(st == u"passed"_s);
        }
        // Pending items are active too, so their cost enters the session's total even though no
        // share of the pool goes to them.
        if (st != u"skipped"_s) {
            m.active_items.append(iv);
            bag.active_ids.append(id);
        }
    }
    return bag;
}

// Base 100, extra 20 and share 30 make a loaded cost of 150. Sold for 200 at a factor of 0.97, the
// item nets 194 and earns 44.
void book_passed(SessionMetrics& m, const BagIds& bag, double f, qint64 id, qint64 share) {
    const qint64 loaded = m.base_by_id.value(id) + bag.extra_by_id.value(id) + share;
    const qint64 s = m.sell_by_id.value(id);
    m.share_by_id.insert(id, share);
    m.loaded_cost_by_id.insert(id, loaded);
    if (s > 0) {
        const qint64 net = net_of(s, f);
        m.net_sell_by_id.insert(id, net);
        m.net_profit_by_id.insert(id, net - loaded);
    } else {
        m.net_sell_by_id.insert(id, 0);
        // Without a sale price the profit is unknown, which is kept apart from a profit of 0.
        m.net_profit_by_id.insert(id, std::nullopt);
    }
}

// Shares of the pool per item, by the cost mode.
void allocate_shares(SessionMetrics& m, const BagIds& bag, double f) {
    // use_absorb is set only when an item has passed, so the division below has a divisor above 0.
    if (m.use_absorb) {
        // The passed items carry the shared pool and everything the burned items cost.
        const qint64 pool = m.total_shared_coins + m.burned_base_sum;
        qint64 q = 0, r = 0;
        floor_divmod(pool, bag.passed_ids.size(), &q, &r);
        for (qsizetype k = 0; k < bag.passed_ids.size(); ++k)
            book_passed(m, bag, f, bag.passed_ids.at(k), q + (k == 0 ? r : 0));
        for (qint64 id : bag.burned_ids) {
            // The burned items' cost already sits in the pool, so they show 0 here. Giving them
            // their own cost as well would count it twice.
            m.share_by_id.insert(id, 0);
            m.loaded_cost_by_id.insert(id, 0);
            m.net_sell_by_id.insert(id, 0);
            m.net_profit_by_id.insert(id, std::nullopt);
        }
    } else if (!bag.attempted_ids.isEmpty()) {
        // The shared pool over every attempted item; a burned item's loaded cost is its loss.
        qint64 q = 0, r = 0;
        floor_divmod(m.total_shared_coins, bag.attempted_ids.size(), &q, &r);
        for (qsizetype k = 0; k < bag.attempted_ids.size(); ++k) {
            const qint64 id = bag.attempted_ids.at(k);
            const qint64 share = q + (k == 0 ? r : 0);
            if (bag.attempted_passed.at(k)) {
                book_passed(m, bag, f, id, share);
            } else {
                const qint64 loaded = m.base_by_id.value(id) + bag.extra_by_id.value(id) + share;
                m.share_by_id.insert(id, share);
                m.loaded_cost_by_id.insert(id, loaded);
                m.net_sell_by_id.insert(id, 0);
                // Nothing was sold, so the whole loaded cost is the loss.
                m.net_profit_by_id.insert(id, -loaded);
            }
        }
    }
}

void fill_totals(SessionMetrics& m, const BagIds& bag, double f) {
    for (qint64 id : bag.passed_ids)
        m.gross_sell += m.sell_by_id.value(id);
    // Tax is taken from the sum and rounded once, so the result can differ by a few coins from the
    // sum of the nets per item.
    m.net_sell = net_of(m.gross_sell, f);
    m.total_cost = m.items_cost_all + m.total_shared_coins;
    m.est_net = m.net_sell - m.total_cost;
    // A session that cost nothing has no meaningful ratio and reports 0.
    m.roi_pct =
        m.total_cost > 0 ? static_cast<double>(m.est_net) / static_cast<double>(m.total_cost) * 100.0 : 0.0;
    // The whole cost, pending items included, spread evenly over the passed ones. It is an average
    // and not tied to the shares by item.
    m.per_passed = bag.passed_ids.isEmpty()
                       ? 0
                       : core::round_half_even(static_cast<double>(m.total_cost) /
                                               static_cast<double>(bag.passed_ids.size()));
    // Pending and skipped items do not count: two passed and one burned give about 66.7 percent,
    // however many are still waiting.
    m.success_rate = bag.attempted_ids.isEmpty() ? 0.0
                                                 : static_cast<double>(bag.passed_ids.size()) /
                                                       static_cast<double>(bag.attempted_ids.size()) * 100.0;
}

} // namespace

// The pool, the tax factor and the sorted bag are needed first. The two sums and use_absorb must
// be set before allocate_shares, which reads them, and fill_totals needs items_cost_all.
SessionMetrics compute_session_metrics(const QVariantMap& sess, const MetricsOptions& o) {
    SessionMetrics m;
    read_scrolls_and_extra(sess, o, m);
    const double f = read_tax_and_mode(sess, o, m);
    const BagIds bag = sort_bag(sess, o, m);

    for (qint64 id : bag.active_ids)
        m.items_cost_all += m.base_by_id.value(id) + bag.extra_by_id.value(id);
    // These coins are part of items_cost_all as well. This sum only tells how much of it the
    // passed items take over in absorb mode.
    for (qint64 id : bag.burned_ids)
        m.burned_base_sum += m.base_by_id.value(id) + bag.extra_by_id.value(id);
    m.use_absorb = m.cost_mode == u"absorb_into_passed"_s && !bag.passed_ids.isEmpty();

    allocate_shares(m, bag, f);
    fill_totals(m, bag, f);
    return m;
}

namespace {
// A QVariantMap has text keys, so ids become decimal text and are ordered as text: "10" comes
// before "9".
QVariantMap id_map(const QMap<qint64, qint64>& src) {
    QVariantMap out;
    for (auto it = src.constBegin(); it != src.constEnd(); ++it)
        out.insert(QString::number(it.key()), it.value());
    return out;
}
} // namespace

QVariantMap SessionMetrics::to_map() const {
    QVariantMap out;
    out.insert(u"bought_bus"_s, bought_bus);
    out.insert(u"leftover_bus"_s, leftover_bus);
    out.insert(u"used_bus"_s, used_bus);
    out.insert(u"bus_unit_coins"_s, bus_unit_coins);
    out.insert(u"total_bus_coins"_s, total_bus_coins);
    out.insert(u"extra_qty"_s, extra_qty);
    out.insert(u"extra_leftover"_s, extra_leftover);
    out.insert(u"used_extra"_s, used_extra);
    out.insert(u"total_extra_coins"_s, total_extra_coins);
    out.insert(u"total_shared_coins"_s, total_shared_coins);
    out.insert(u"items_cost_all"_s, items_cost_all);
    out.insert(u"burned_base_sum"_s, burned_base_sum);
    out.insert(u"total_cost"_s, total_cost);
    out.insert(u"gross_sell"_s, gross_sell);
    out.insert(u"net_sell"_s, net_sell);
    out.insert(u"est_net"_s, est_net);
    out.insert(u"roi_pct"_s, roi_pct);
    out.insert(u"per_passed"_s, per_passed);
    out.insert(u"tax_rate"_s, tax_rate);
    out.insert(u"cost_mode"_s, cost_mode);
    out.insert(u"use_absorb"_s, use_absorb);
    out.insert(u"passed"_s, passed);
    out.insert(u"burned"_s, burned);
    out.insert(u"pending"_s, pending);
    out.insert(u"skipped"_s, skipped);
    out.insert(u"attempted"_s, attempted);
    out.insert(u"active_items"_s, active_items);
    out.insert(u"success_rate"_s, success_rate);
    out.insert(u"base_by_id"_s, id_map(base_by_id));
    out.insert(u"sell_by_id"_s, id_map(sell_by_id));
    out.insert(u"share_by_id"_s, id_map(share_by_id));
    out.insert(u"loaded_cost_by_id"_s, id_map(loaded_cost_by_id));
    out.insert(u"net_sell_by_id"_s, id_map(net_sell_by_id));
    // Done here and not by id_map because a profit may be unknown. That becomes an explicit null,
    // so the id still appears in the result.
    QVariantMap np;
    for (auto it = net_profit_by_id.constBegin(); it != net_profit_by_id.constEnd(); ++it)
        np.insert(QString::number(it.key()),
                  it.value() ? QVariant(*it.value()) : QVariant::fromValue(nullptr));
    out.insert(u"net_profit_by_id"_s, np);
    return out;
}

} // namespace merchant
