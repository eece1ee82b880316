#pragma once
// The arithmetic of the party share: amounts read back from cell texts, the pool, each member's
// bag and balance, and the transfers that settle the balances. No widgets; the share tab reads its
// tables into the inputs, calls plan_share and then writes the plan back.
#include <QList>
#include <QString>

#include <utility>

namespace harvestdesk {

// Only the ASCII digits of a cell text, read as a decimal number; 0 without digits. A number too
// large for 64 bits reads as the largest one.
qint64 digit_amount(const QString& text);

// A member name cell without its markers: every "🟢", "🟠" and "(Ben)" removed, then trimmed.
QString clean_member_name(const QString& cell_text);

// The name cell of a member row: "🟢 name (Ben)" for the player, "🟠 name" for the others.
QString member_label(const QString& name, bool is_me);

struct SettlementTransfer {
    QString from;
    QString to;
    qint64 amount = 0;
    bool operator==(const SettlementTransfer&) const = default;
};

using Balances = QList<std::pair<QString, qint64>>; // in member order

// Greedy settlement: debtors (balance > 0) and creditors (< 0), each sorted by amount largest
// first (stable), paired from the top until one list runs out.
QList<SettlementTransfer> calculate_settlement_transfers(const Balances& member_balances);

struct ShareItemInput {
    QString name;     // column 0 text
    QString quantity; // column 1 text
    QString price;    // column 3 text
};

struct ShareMemberInput {
    QString name;   // column 0 text
    QString trash;  // column 2 text
    QString ground; // column 3 text
};

struct SettlementRow {
    QString name;
    bool is_me = false;
    qint64 bag = 0;
    QString status;
    QString status_color;
    QString instructions; // joined with " • ", or "✅ Bakiye eşitlendi."
};

struct SharePlan {
    QList<std::pair<QString, qint64>> item_prices; // per item row: cleaned name, price read
    QList<qint64> item_totals;                     // per item row
    struct Member {
        QString name;
        qint64 trash = 0;
        qint64 ground = 0;
        qint64 bag = 0;
    };
    QList<Member> members; // per member row
    Balances member_bags;  // one entry a name, the player's last when no row was the player
    qint64 grand_pool = 0;
    qint64 member_count = 1;
    qint64 per_person = 0;
    QList<SettlementTransfer> transfers;
    QList<SettlementRow> settlement;
};

// The whole recalculation over the table texts, without writing anything.
SharePlan plan_share(const QList<ShareItemInput>& items, const QList<ShareMemberInput>& members,
                     const QString& my_name, qint64 head_count);

} // namespace harvestdesk
