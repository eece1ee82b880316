/*
 * Turns loot rows and typed amounts into a party split and the payments that settle it.
 * share_inputs merges the stored rows with the overrides, plan_share forms bags, pool and equal
 * share from them, and calculate_settlement_transfers pairs those who hold too much with those who
 * hold too little. People are matched by name throughout, so plan_share first makes the names
 * unique. The functions share no state, and sums and products saturate instead of wrapping around.
 */
#include "harvestdesk/share.h"

#include "core/amounts.h"
#include "core/records.h"
#include "core/text.h"
#include "harvestdesk/format.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace harvestdesk {

std::optional<qint64> read_share_amount(const QString& text, QString* reason) {
    const auto refuse = [reason](const QString& why) -> std::optional<qint64> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    bool saturated = false;
    const std::optional<qint64> coins = core::read_typed_coins(text, 0, &saturated);
    // The order of the checks decides the reason shown: unreadable, then negative, then too large.
    // A saturated value is refused even if the number itself would pass the limit check.
    if (!coins) return refuse(u"okunamadı"_s);
    if (*coins < 0) return refuse(u"negatif olamaz"_s);
    if (saturated || *coins > core::MAX_TYPED_COINS)
        return refuse(u"çok büyük (en fazla "_s + grouped(core::MAX_TYPED_COINS) + u")"_s);
    if (reason) reason->clear();
    return coins;
}

QString share_refusal_text(const QString& field, const QString& row_name, const QString& typed,
                           const QString& reason) {
    return u"'"_s + field + u"' alanındaki tutar "_s + reason + u": '"_s + typed + u"' ("_s + row_name +
           u").\nÖrnek: 1,250,000 veya 1,5M. Hesap, önceki tutarla yapılıyor."_s;
}

// Undoes member_label: "🟢 Ali (Ben)" becomes "Ali". The markers are removed wherever they stand,
// so a name that contains one itself does not come back whole.
QString clean_member_name(const QString& cell_text) {
    QString s = cell_text;
    s.remove(u"🟢"_s);
    s.remove(u"🟠"_s);
    s.remove(u"(Ben)"_s);
    return core::strip(s);
}

QString member_label(const QString& name, bool is_me) {
    return is_me ? u"🟢 "_s + name + u" (Ben)"_s : u"🟠 "_s + name;
}

QString unlisted_person(int n) {
    return u"Listede Olmayan Kişi "_s + QString::number(n);
}

// Balances of A +100, B -70 and C -30 give two transfers, A to B 70 and A to C 30.
QList<SettlementTransfer> calculate_settlement_transfers(const Balances& member_balances) {
    struct Side {
        QString name;
        qint64 amount;
    };
    QList<Side> debtors, creditors;
    for (const auto& [name, balance] : member_balances) {
        if (balance > 0)
            debtors.append({name, balance});
        else if (balance < 0)
            creditors.append({name, balance == std::numeric_limits<qint64>::min()
                                        ? std::numeric_limits<qint64>::max()
                                        : -balance});
    }
    // With a stable sort, equal amounts keep the member order, so the same balances give the same
    // transfers each time.
    const auto larger = [](const Side& a, const Side& b) { return a.amount > b.amount; };
    std::stable_sort(debtors.begin(), debtors.end(), larger);
    std::stable_sort(creditors.begin(), creditors.end(), larger);

    QList<SettlementTransfer> out;
    qsizetype d = 0, c = 0;
    while (d < debtors.size() && c < creditors.size()) {
        // The smaller amount is paid in full, so at least one side reaches zero and its index
        // moves on; this is what ends the loop.
        const qint64 pay = std::min(debtors[d].amount, creditors[c].amount);
        if (pay > 0) {
            out.append({debtors[d].name, creditors[c].name, pay});
            debtors[d].amount -= pay;
            creditors[c].amount -= pay;
        }
        if (debtors[d].amount == 0) ++d;
        if (creditors[c].amount == 0) ++c;
    }
    // What is left when one list runs out is not assigned. A pool of 100 held by one of three
    // people gives balances of 67, -33 and -33; two transfers of 33 leave 1 with the holder.
    return out;
}

ShareInputs share_inputs(const QVariantList& items, const QVariantList& members,
                         const QVariantMap& member_coins, const QVariantMap& item_prices,
                         const ShareOverrides& overrides) {
    ShareInputs in;
    for (const QVariant& v : items) {
        const QVariantMap row = v.toMap();
        ShareItem it;
        it.name = core::text(row, u"item_name"_s);
        it.quantity = std::max<qint64>(0, core::integer(row, u"quantity"_s));
        it.reference = core::integer(row, u"unit_price"_s);
        if (item_prices.contains(it.name))
            it.reference = core::to_int(item_prices.value(it.name), it.reference);
        it.reference = std::max<qint64>(0, it.reference);
        // A typed price wins over the reference. The lower limit of zero is applied to the stored
        // amounts only; typed ones are taken as they come, also for trash and ground coins below.
        it.price = overrides.item_prices.value(it.name, it.reference);
        it.total = core::sat_mul(it.quantity, it.price);
        in.items.append(it);
    }
    for (const QVariant& v : members) {
        const QVariantMap row = v.toMap();
        ShareMember m;
        m.name = core::text(row, u"name"_s);
        m.is_me = core::boolean(row, u"is_me"_s);
        m.trash_count = core::integer(row, u"trash_count"_s);
        m.trash = overrides.trash.value(m.name, std::max<qint64>(0, core::integer(row, u"trash_value"_s)));
        m.ground = overrides.ground.contains(m.name)
                       ? overrides.ground.value(m.name)
                       : std::max<qint64>(0, core::to_int(member_coins.value(m.name), 0));
        m.bag = core::sat_add(m.trash, m.ground);
        in.members.append(m);
    }
    return in;
}

// For example, the player holds items worth 900, another member has 300 ground coins and the head
// count is 4. The pool is 1,200 and the share 300, so the other member is even and the player pays
// 300 to each of the two unlisted people.
SharePlan plan_share(const ShareInputs& inputs, const QString& my_name, qint64 head_count) {
    SharePlan plan;
    for (const ShareItem& it : inputs.items)
        plan.items_total = core::sat_add(plan.items_total, core::sat_mul(it.quantity, it.price));

    // Runs parallel to plan.member_bags: an entry added to one must be added to the other.
    QList<bool> is_me;
    const auto bag_index = [&plan](const QString& name) -> qsizetype {
        for (qsizetype i = 0; i < plan.member_bags.size(); ++i)
            if (plan.member_bags.at(i).first == name) return i;
        return -1;
    };
    qsizetype me = -1;
    for (const ShareMember& m : inputs.members) {
        plan.trash_total = core::sat_add(plan.trash_total, m.trash);
        plan.ground_total = core::sat_add(plan.ground_total, m.ground);
        const qint64 bag = core::sat_add(m.trash, m.ground);
        const qsizetype at = bag_index(m.name);
        // Rows with the same name become one person with the sum of their bags, so that bag_index
        // points to one entry without doubt.
        if (at >= 0) {
            plan.member_bags[at].second = core::sat_add(plan.member_bags[at].second, bag);
            is_me[at] = is_me[at] || m.is_me;
        } else {
            plan.member_bags.append({m.name, bag});
            is_me.append(m.is_me);
        }
    }
    // The first marked row receives the item value. Only when none is marked does the name decide,
    // and a player found neither way gets an entry of their own.
    for (qsizetype i = 0; i < is_me.size(); ++i)
        if (is_me[i]) {
            me = i;
            break;
        }
    if (me < 0) me = bag_index(my_name);
    if (me >= 0) {
        plan.member_bags[me].second = core::sat_add(plan.member_bags[me].second, plan.items_total);
        is_me[me] = true;
    } else {
        plan.member_bags.append({my_name, plan.items_total});
        is_me.append(true);
    }

    plan.grand_pool = core::sat_add(core::sat_add(plan.items_total, plan.trash_total), plan.ground_total);
    // The 1 keeps the division below from dividing by zero, whatever head count is passed in.
    plan.member_count = std::max<qint64>({head_count, 1, plan.member_bags.size()});
    for (int n = 1; plan.member_bags.size() < plan.member_count; ++n) {
        QString name = unlisted_person(n);
        // A listed member may already bear such a name; stars are added until it is free, as a
        // second entry with that name would never be found by bag_index.
        while (bag_index(name) >= 0)
            name += u"*"_s;
        plan.member_bags.append({name, 0});
        is_me.append(false);
    }
    plan.per_person = plan.grand_pool / plan.member_count;

    Balances balances;
    // Positive means the person holds more than the share and has to pay, negative that they are
    // owed.
    for (const auto& [name, bag] : plan.member_bags)
        balances.append({name, bag - plan.per_person});
    plan.transfers = calculate_settlement_transfers(balances);

    QList<QStringList> instructions(plan.member_bags.size());
    for (const SettlementTransfer& t : plan.transfers) {
        const QString amount = grouped(t.amount);
        const qsizetype giver = bag_index(t.from), taker = bag_index(t.to);
        if (giver >= 0) instructions[giver].append(u"👉 "_s + t.to + u"'e "_s + amount + u" Coins vermeli"_s);
        if (taker >= 0)
            instructions[taker].append(u"👈 "_s + t.from + u"'den "_s + amount + u" Coins alacak"_s);
    }

    for (qsizetype i = 0; i < plan.member_bags.size(); ++i) {
        const auto& [name, bag] = plan.member_bags.at(i);
        SettlementRow row;
        row.name = name;
        row.is_me = is_me.at(i);
        row.bag = bag;
        // Taken from the balance and not from the transfers, so it includes the remainder: in the
        // case of 100 among three, the status says 67 while the payments add up to 66.
        const qint64 diff = bag - plan.per_person;
        if (diff > 0) {
            row.status = u"🔴 Borçlu (-"_s + grouped(diff) + u")"_s;
            row.status_color = u"#ef4444"_s;
        } else if (diff < 0) {
            row.status = u"🟢 Alacaklı (+"_s + grouped(-diff) + u")"_s;
            row.status_color = u"#10b981"_s;
        } else {
            row.status = u"⚪ Dengeli (0)"_s;
            row.status_color = u"#94a3b8"_s;
        }
        row.instructions =
            instructions.at(i).isEmpty() ? u"✅ Bakiye eşitlendi."_s : instructions.at(i).join(u" • "_s);
        plan.settlement.append(row);
    }
    return plan;
}

} // namespace harvestdesk
