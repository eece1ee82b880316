/*
 * Plays the shell for tab tests by working on an in-memory state map. A request is first recorded,
 * then, where the operation supports it, refused once if fail_next is set; otherwise a copy of the
 * state is edited and handed to apply_new_state. That call installs the new state and runs the tab
 * refreshers before it returns, so tabs are rebuilt while their own handler is still on the stack.
 * The free builders at the end supply complete records that tests adjust through an extra map.
 */
#include "testsupport/fake_app.h"

#include <QHash>

#include "core/records.h"
#include "merchant/registry.h"
#include "uikit/messages.h"

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Keeps the order of the remaining records; an id that is not present gives back an equal list.
QVariantList without_id(const QVariantList& list, qint64 id) {
    QVariantList out;
    for (const QVariant& v : list)
        if (core::integer(v.toMap(), u"id"_s, -1) != id) out.append(v);
    return out;
}

} // namespace

FakeApp::FakeApp() = default;
FakeApp::~FakeApp() = default;

// Matches the operation name exactly and keeps call order. Refused operations are included, since
// recording comes before the failure check.
QList<Call> FakeApp::calls_of(const QString& op) const {
    QList<Call> out;
    for (const Call& c : calls)
        if (c.op == op) out.append(c);
    return out;
}

// The state is replaced before the refreshers run because they read it back. renders goes up once
// per change, however many tabs are registered, and stays put when an operation is refused.
void FakeApp::apply_new_state(const QVariantMap& new_state, const QString& message) {
    Q_UNUSED(message);
    state = new_state;
    ++renders;
    // Copied: a tab may be gone by the time its turn comes in a real shell as well.
    const auto refreshers = tabs_refresh;
    for (const auto& fn : refreshers)
        fn();
}

// Clears the flag as it reports, so one setting refuses one operation. A caller that gets true
// must return without touching the state; the warning has been shown by then.
bool FakeApp::failing(const char16_t* op) {
    if (!fail_next) return false;
    fail_next = false;
    uikit::warning(&window, u"Hata"_s, QString::fromUtf16(op) + u" başarısız"_s);
    return true;
}

// One above the highest inventory id, or 1 for an empty inventory: ids 3 and 8 give 9. It reads
// the member state, so an edit still held in a local copy is not counted.
qint64 FakeApp::next_id() {
    qint64 top = 0;
    for (const QVariant& v : state.value(u"inventory"_s).toList())
        top = std::max(top, core::integer(v.toMap(), u"id"_s, 0));
    return top + 1;
}

// Moves a whole lot to a character or splits it. With 10 remaining and a qty of 4, a new lot of 4
// goes to the character and the old one keeps 6 with its character and total_qty unchanged; a qty
// of 10 or more just renames the owner. An unknown id changes no record but still re-renders.
void FakeApp::assign_inventory_char(qint64 inv_id, const QVariantMap& payload) {
    record(u"assign_inventory_char", {inv_id, payload});
    if (failing(u"assign_inventory_char")) return;
    QVariantMap s = state;
    QVariantList list = s.value(u"inventory"_s).toList();
    for (int i = 0; i < list.size(); ++i) {
        QVariantMap rec = list.at(i).toMap();
        if (core::integer(rec, u"id"_s, -1) != inv_id) continue;
        const qint64 rem = core::integer(rec, u"remaining_qty"_s, 0);
        const qint64 qty = core::integer(payload, u"qty"_s, 0);
        const QString target = payload.value(u"merchant_char"_s).toString();
        if (qty >= rem) {
            rec[u"merchant_char"_s] = target;
            // Without this key in the payload the lot keeps its present target price, rather than
            // having it overwritten by an invalid value.
            if (payload.contains(u"target_sell_unit_coins"_s))
                rec[u"target_sell_unit_coins"_s] = payload.value(u"target_sell_unit_coins"_s);
            list[i] = rec;
        } else {
            // Starts as a full copy, so the split-off lot inherits item, level, buy price and
            // date, and only the fields set below differ.
            QVariantMap part = rec;
            part[u"id"_s] = next_id();
            part[u"merchant_char"_s] = target;
            part[u"remaining_qty"_s] = qty;
            part[u"total_qty"_s] = qty;
            if (payload.contains(u"target_sell_unit_coins"_s))
                part[u"target_sell_unit_coins"_s] = payload.value(u"target_sell_unit_coins"_s);
            rec[u"remaining_qty"_s] = rem - qty;
            // The reduced lot is written back before the prepend, which shifts every index by one;
            // afterwards i would point at a different record. The break that follows also keeps
            // the loop off the shifted list.
            list[i] = rec;
            list.prepend(part);
        }
        break;
    }
    s[u"inventory"_s] = list;
    apply_new_state(s, u"Çar ataması güncellendi"_s);
}

// Merges the changes key by key: keys not named keep their value, and new keys are added.
void FakeApp::update_merchant_char(qint64 char_id, const QVariantMap& changes) {
    record(u"update_merchant_char", {char_id, changes});
    if (failing(u"update_merchant_char")) return;
    QVariantMap s = state;
    QVariantList list = s.value(u"merchant_chars"_s).toList();
    for (QVariant& v : list) {
        QVariantMap rec = v.toMap();
        if (core::integer(rec, u"id"_s, -1) != char_id) continue;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            rec[it.key()] = it.value();
        // toMap returned a copy, so the edited record has to be stored back in the list.
        v = rec;
    }
    s[u"merchant_chars"_s] = list;
    apply_new_state(s);
}

// Joins operation and noun, so open_edit with BagItems gives "open_edit_bulk_item" and delete with
// Sales gives "delete_sale". Adding a sale is the exception, as it starts from a stock lot. A kind
// outside the table falls back to its kind_key.
QString FakeApp::opener_name(const char16_t* op, merchant::Kind kind) {
    static const QHash<merchant::Kind, QString> one{{merchant::Inventory, u"inventory"_s},
                                                    {merchant::Sales, u"sale"_s},
                                                    {merchant::MerchantChars, u"merchant_char"_s},
                                                    {merchant::UpgradeSessions, u"bulk_session"_s},
                                                    {merchant::BagItems, u"bulk_item"_s},
                                                    {merchant::Upgrades, u"upgrade"_s},
                                                    {merchant::Losses, u"loss"_s},
                                                    {merchant::PriceHistory, u"price_history"_s},
                                                    {merchant::Watchlist, u"watchlist"_s},
                                                    {merchant::CustomItems, u"custom_item"_s},
                                                    {merchant::CapitalLogs, u"capital_log"_s}};
    const QString what = QString::fromUtf16(op);
    if (what == u"open_add"_s && kind == merchant::Sales) return u"open_sell_inventory"_s;
    return what + u'_' + one.value(kind, merchant::kind_key(kind));
}

void FakeApp::open_add(merchant::Kind kind, const QVariantMap& prefill) {
    // The openers without a prefill are recorded without arguments, as the tabs call them.
    const bool takes_prefill =
        kind == merchant::Inventory || kind == merchant::Watchlist || kind == merchant::Sales;
    record(opener_name(u"open_add", kind), takes_prefill ? QVariantList{prefill} : QVariantList());
    if (kind == merchant::Sales) sell_lot(prefill);
}

// A bag item is recorded with its owner first and the item second; for other kinds the owner is
// dropped. Tests that read args by index depend on this order.
void FakeApp::open_edit(merchant::Kind kind, const QVariantMap& rec, const QVariantMap& owner) {
    if (kind == merchant::BagItems)
        record(opener_name(u"open_edit", kind), {owner, rec});
    else
        record(opener_name(u"open_edit", kind), {rec});
}

// Records the request, then lets the three kinds with a delete helper change the state. The label
// is recorded for characters only.
void FakeApp::delete_record(merchant::Kind kind, qint64 id, const QString& label) {
    if (kind == merchant::MerchantChars)
        record(opener_name(u"delete", kind), {id, label});
    else
        record(opener_name(u"delete", kind), {id});
    switch (kind) {
    case merchant::Inventory:
        delete_lot(id);
        return;
    case merchant::MerchantChars:
        delete_char(id, label);
        return;
    case merchant::Sales:
        delete_sale_record(id);
        return;
    default:
        return;
    }
}

void FakeApp::sell_lot(const QVariantMap& inv) {
    // The sale is saved and the state re-rendered while the row's click is still running.
    QVariantMap s = state;
    QVariantList sales = s.value(u"sales"_s).toList();
    // The id is computed from the size before the prepend: with no sales yet it is 900, with one
    // it is 901. Only the id and item name are filled in, so a tab must cope with a sale that
    // lacks the other fields.
    sales.prepend(QVariantMap{{u"id"_s, 900 + sales.size()}, {u"item_name"_s, inv.value(u"item_name"_s)}});
    s[u"sales"_s] = sales;
    // The lot disappears whatever quantity it had left. This is also the last read of inv, ahead
    // of the re-render that may destroy the row it came from.
    s[u"inventory"_s] = without_id(s.value(u"inventory"_s).toList(), core::integer(inv, u"id"_s, -1));
    apply_new_state(s);
}

void FakeApp::delete_lot(qint64 id) {
    if (failing(u"delete_inventory")) return;
    QVariantMap s = state;
    s[u"inventory"_s] = without_id(s.value(u"inventory"_s).toList(), id);
    apply_new_state(s);
}

// Removes the character record alone; lots and sales that carry its name keep it.
void FakeApp::delete_char(qint64 id, const QString& name) {
    Q_UNUSED(name);
    if (failing(u"delete_merchant_char")) return;
    QVariantMap s = state;
    s[u"merchant_chars"_s] = without_id(s.value(u"merchant_chars"_s).toList(), id);
    apply_new_state(s);
}

void FakeApp::delete_sale_record(qint64 id) {
    if (failing(u"delete_sale")) return;
    QVariantMap s = state;
    s[u"sales"_s] = without_id(s.value(u"sales"_s).toList(), id);
    apply_new_state(s);
}

// Total and remaining quantity both start at rem. For a partly sold lot pass the total in extra,
// for instance rem 3 with total_qty 10.
QVariantMap inv(qint64 id, const QString& name, qint64 rem, const QVariantMap& extra) {
    QVariantMap m{{u"id"_s, id},
                  {u"item_name"_s, name},
                  {u"upgrade_level"_s, u"+7"_s},
                  {u"category"_s, u"Silah"_s},
                  {u"server_name"_s, u"Atlas"_s},
                  {u"merchant_char"_s, QString()},
                  {u"buy_type"_s, u"Buy Pazar"_s},
                  {u"total_qty"_s, rem},
                  {u"remaining_qty"_s, rem},
                  {u"buy_unit_coins"_s, 1'000'000},
                  {u"target_sell_unit_coins"_s, 0},
                  {u"custom_image"_s, QString()},
                  {u"notes"_s, QString()},
                  {u"bought_at"_s, u"2024-05-01 12:30:45"_s}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // Only a variant holding nullptr drops the key. A default-constructed QVariant has another
        // type and is stored as an invalid value, which lets tests tell a missing key from an
        // empty one.
        if (it.value().metaType().id() == QMetaType::Nullptr)
            m.remove(it.key()); // nullptr: key left out
        else
            m[it.key()] = it.value();
    }
    return m;
}

QVariantMap merchant(qint64 id, const QString& name, const QString& server, const QVariantMap& extra) {
    QVariantMap m{{u"id"_s, id},
                  {u"name"_s, name},
                  {u"server_name"_s, server},
                  {u"role"_s, u"Satıcı"_s},
                  {u"cash_coins"_s, 0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().metaType().id() == QMetaType::Nullptr)
            m.remove(it.key());
        else
            m[it.key()] = it.value();
    }
    return m;
}

// The default amounts agree: 2,000,000 less 60,000 tax is 1,940,000 net, and less the 1,000,000
// cost leaves 940,000 profit. Nothing is recalculated after extra is merged, so a test that
// changes one amount must pass the dependent ones too.
QVariantMap sale(qint64 id, const QString& name, const QVariantMap& extra) {
    QVariantMap m{{u"id"_s, id},
                  {u"item_name"_s, name},
                  {u"upgrade_level"_s, u"+7"_s},
                  {u"category"_s, u"Silah"_s},
                  {u"server_name"_s, u"Atlas"_s},
                  {u"merchant_char"_s, QString()},
                  {u"source_type"_s, u"Al-Sat"_s},
                  {u"qty"_s, 1},
                  {u"buy_unit_coins"_s, 1'000'000},
                  {u"sell_unit_coins"_s, 2'000'000},
                  {u"tax_coins"_s, 60'000},
                  {u"net_cash_coins"_s, 1'940'000},
                  {u"net_profit_coins"_s, 940'000},
                  {u"custom_image"_s, QString()},
                  {u"notes"_s, QString()},
                  {u"sold_at"_s, u"2024-05-02 08:15:59"_s}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().metaType().id() == QMetaType::Nullptr)
            m.remove(it.key());
        else
            m[it.key()] = it.value();
    }
    return m;
}

} // namespace testsupport
