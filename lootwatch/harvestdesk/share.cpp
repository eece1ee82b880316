#include "harvestdesk/share.h"

#include "core/records.h"
#include "core/text.h"
#include "harvestdesk/format.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace harvestdesk {

qint64 digit_amount(const QString& text) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (QChar ch : text) {
        const ushort u = ch.unicode();
        if (u < '0' || u > '9') continue;
        const qint64 d = qint64(u - '0');
        if (value > (kMax - d) / 10) return kMax;
        value = value * 10 + d;
    }
    return value;
}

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
    const auto larger = [](const Side& a, const Side& b) { return a.amount > b.amount; };
    std::stable_sort(debtors.begin(), debtors.end(), larger);
    std::stable_sort(creditors.begin(), creditors.end(), larger);

    QList<SettlementTransfer> out;
    qsizetype d = 0, c = 0;
    while (d < debtors.size() && c < creditors.size()) {
        const qint64 pay = std::min(debtors[d].amount, creditors[c].amount);
        if (pay > 0) {
            out.append({debtors[d].name, creditors[c].name, pay});
            debtors[d].amount -= pay;
            creditors[c].amount -= pay;
        }
        if (debtors[d].amount == 0) ++d;
        if (creditors[c].amount == 0) ++c;
    }
    return out;
}

SharePlan plan_share(const QList<ShareItemInput>& items, const QList<ShareMemberInput>& members,
                     const QString& my_name, qint64 head_count) {
    SharePlan plan;
    qint64 total_items = 0;
    for (const ShareItemInput& row : items) {
        const QString name = core::strip(row.name);
        const qint64 qty = digit_amount(row.quantity);
        const qint64 price = digit_amount(row.price);
        const qint64 total = core::sat_mul(qty, price);
        plan.item_prices.append({name, price});
        plan.item_totals.append(total);
        total_items = core::sat_add(total_items, total);
    }

    qint64 total_trash = 0, total_ground = 0;
    const auto bag_index = [&plan](const QString& name) -> qsizetype {
        for (qsizetype i = 0; i < plan.member_bags.size(); ++i)
            if (plan.member_bags.at(i).first == name) return i;
        return -1;
    };
    for (const ShareMemberInput& row : members) {
        SharePlan::Member m;
        m.name = clean_member_name(row.name);
        m.trash = digit_amount(row.trash);
        m.ground = digit_amount(row.ground);
        m.bag = core::sat_add(m.trash, m.ground);
        total_trash = core::sat_add(total_trash, m.trash);
        total_ground = core::sat_add(total_ground, m.ground);
        const qsizetype at = bag_index(m.name);
        if (at >= 0)
            plan.member_bags[at].second = m.bag;
        else
            plan.member_bags.append({m.name, m.bag});
        plan.members.append(m);
    }

    const qsizetype me = bag_index(my_name);
    if (me >= 0)
        plan.member_bags[me].second = core::sat_add(plan.member_bags[me].second, total_items);
    else
        plan.member_bags.append({my_name, total_items});

    plan.grand_pool = core::sat_add(core::sat_add(total_items, total_trash), total_ground);
    plan.member_count = head_count > 1 ? head_count : 1;
    plan.per_person = plan.grand_pool / plan.member_count;

    Balances balances;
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

    const QString my_lower = core::lower(my_name);
    for (qsizetype i = 0; i < plan.member_bags.size(); ++i) {
        const auto& [name, bag] = plan.member_bags.at(i);
        SettlementRow row;
        row.name = name;
        row.is_me = core::lower(name) == my_lower;
        row.bag = bag;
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
