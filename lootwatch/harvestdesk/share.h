#pragma once
// The arithmetic of the party share: what the share splits (the session's items with their prices,
// each member's trash money and ground coins, with the amounts typed in the share tab in place of
// the store's), the pool, each member's bag and balance, and the transfers that settle them. No
// widgets: the share tab and the live page call the same functions, so they show the same split.
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace harvestdesk {

// A share-tab amount as the desk's amount fields read it, in coins ("1,5M" is 1,500,000; "2.500"
// is 2,500). No value when it cannot be read, is negative or is larger than the largest typed
// amount; `reason` then says which, in Turkish.
std::optional<qint64> read_share_amount(const QString& text, QString* reason = nullptr);

// The warning for a refused share-tab amount: names the field by its column title and the row.
QString share_refusal_text(const QString& field, const QString& row_name, const QString& typed,
                           const QString& reason);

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

// Amounts typed in the share tab (or set by its fills); they replace the store's amounts by name.
struct ShareOverrides {
    QMap<QString, qint64> item_prices; // actual sale price per item
    QMap<QString, qint64> trash;       // trash money per member
    QMap<QString, qint64> ground;      // ground coins per member
};

struct ShareItem {
    QString name;
    qint64 quantity = 0;
    qint64 reference = 0; // the configured price, else the booked unit price
    qint64 price = 0;     // the typed price, else the reference
    qint64 total = 0;     // quantity x price
};

struct ShareMember {
    QString name;
    bool is_me = false;
    qint64 trash_count = 0;
    qint64 trash = 0;  // the typed trash money, else the store's trash value
    qint64 ground = 0; // the typed ground coins, else the coins the member picked up
    qint64 bag = 0;    // trash + ground
};

struct ShareInputs {
    QList<ShareItem> items;
    QList<ShareMember> members;
};

// The inputs from the store's rows: `items` of get_share_items_summary, `members` of
// get_party_trash_summary, `member_coins` of get_session_member_coins (the player's under the
// player's name), `item_prices` the setting "item_prices".
ShareInputs share_inputs(const QVariantList& items, const QVariantList& members,
                         const QVariantMap& member_coins, const QVariantMap& item_prices,
                         const ShareOverrides& overrides);

struct SettlementRow {
    QString name;
    bool is_me = false;
    qint64 bag = 0;
    QString status;
    QString status_color;
    QString instructions; // joined with " • ", or "✅ Bakiye eşitlendi."
};

struct SharePlan {
    qint64 items_total = 0;
    qint64 trash_total = 0;
    qint64 ground_total = 0;
    qint64 grand_pool = 0;
    Balances member_bags; // one entry a person: the members, the player's last when no row was the player,
                          // then the people counted but not listed
    qint64 member_count = 1;
    qint64 per_person = 0;
    QList<SettlementTransfer> transfers;
    QList<SettlementRow> settlement;
};

// Name of a person counted in the head count but not listed: "Listede Olmayan Kişi 1", ...
QString unlisted_person(int n);

// The split of `inputs` among `head_count` people. The player (`my_name`, or the member row marked
// as the player) holds the item value. Nobody listed is left out of the split: the count is at least
// the number of people listed, and people counted beyond them hold nothing and are owed their share,
// so the transfers settle every debt but the remainder of the division.
SharePlan plan_share(const ShareInputs& inputs, const QString& my_name, qint64 head_count);

} // namespace harvestdesk
