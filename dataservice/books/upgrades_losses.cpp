// Single upgrade attempts, which book a lot, a sale or a loss by their outcome, and manual losses.
#include "dataservice/books/books.h"

#include "dataservice/books/booking.h"

#include "core/keys.h"
#include "core/records.h"

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const RecordKind& upgrades() {
    return record_kind(Upgrades);
}
const RecordKind& losses() {
    return record_kind(Losses);
}

// The fields that can still change after the attempt is booked. post_upgrade and put_upgrade share
// the list, while the outcome fields are read by post_upgrade alone.
constexpr const char16_t* UPGRADE_FIELDS[] = {u"item_name",
                                              u"from_level",
                                              u"to_level",
                                              u"category",
                                              u"server_name",
                                              u"scroll_name",
                                              u"extra_material_name",
                                              u"notes",
                                              u"attempted_at",
                                              u"item_base_cost_coins",
                                              u"scroll_unit_coins",
                                              u"extra_material_coins",
                                              u"target_or_sell_coins",
                                              u"scroll_qty"};

// Adds up the cost of one attempt: the item, all scrolls and the extra material. An item of 1000,
// 3 scrolls at 50 and material of 200 give 1350. Each step goes through a checked helper, because
// large prices could overflow the sum as well as the product.
qint64 upgrade_total(const QVariantMap& rec) {
    const Record r(Upgrades, rec);
    const qint64 scrolls =
        checked_mul(r.whole(u"scroll_qty"_s), r.whole(K::scroll_unit_coins), u"Scroll maliyeti"_s);
    return checked_add(checked_add(r.whole(u"item_base_cost_coins"_s), scrolls, u"Toplam maliyet"_s),
                       r.whole(u"extra_material_coins"_s), u"Toplam maliyet"_s);
}

QString levels_of(const QVariantMap& rec) {
    const Record r(Upgrades, rec);
    return r.text(K::from_level) + u" → "_s + r.text(K::to_level);
}

QString upgrade_note(const QVariantMap& r) {
    return u"Upgrade: "_s + levels_of(r);
}

// Describes the upgraded item as a lot of one piece at the level it reached. The whole cost of the
// attempt becomes its unit purchase price, so a later sale sets its profit against item, scrolls
// and material together.
QVariantMap lot_from_upgrade(const QVariantMap& r, qint64 cost, const QString& custom_image) {
    return QVariantMap{{K::item_name, r.value(K::item_name)},
                       {K::upgrade_level, r.value(u"to_level"_s)},
                       {K::category, r.value(K::category)},
                       {K::server_name, r.value(K::server_name)},
                       {K::merchant_char, r.value(K::merchant_char)},
                       {u"buy_type"_s, u"Upgrade Başarılı"_s},
                       {K::total_qty, 1},
                       {K::remaining_qty, 1},
                       {K::buy_unit_coins, cost},
                       {K::target_sell_unit_coins, r.value(u"target_or_sell_coins"_s)},
                       {K::custom_image, custom_image},
                       {K::notes, upgrade_note(r)},
                       {K::bought_at, r.value(u"attempted_at"_s)}};
}

} // namespace

// Records an attempt and books its result in exactly one of three ways: a success to be listed
// becomes a lot, any other success becomes a sale, and a failure becomes a loss. The ids of what
// was booked are gathered in the Booking and stored with the attempt, which put_upgrade and
// delete_upgrade depend on.
void post_upgrade(Work& w, const Body& b) {
    const Input in = input_for(w, b, Upgrades);
    QVariantMap r = without_worked(upgrades(), b);
    read_fields(upgrades(), in, r, true, UPGRADE_FIELDS, w.settings());
    read_fields(upgrades(), in, r, true,
                {u"source_inventory_id", u"merchant_char", u"is_success", u"sell_disposition", u"tax_rate"},
                w.settings());
    check_levels_raised(in, r);
    const auto src = in.opt_id(u"source_inventory_id"_s);
    const Record read(Upgrades, r);
    const bool success = read.flag(u"is_success"_s);
    const QString disp = read.text(K::sell_disposition);
    const qint64 price = read.whole(u"target_or_sell_coins"_s);
    // Only an immediate sale needs a price now. A listed piece may go into stock without one, and
    // for a failure the price plays no part.
    if (success && disp == u"sold_immediately"_s && price <= 0)
        refuse(u"Zaten satıldı seçeneği için satış fiyatını girin."_s);
    const qint64 total = upgrade_total(r);
    r.insert(u"total_cost_coins"_s, total);

    // The booked records name the attempt, and the attempt names them in booked_refs. Its id is
    // therefore looked up first, and the attempt itself is added last. Adding another Upgrades
    // record in between would break this link.
    const qint64 uid = w.peek_id(Upgrades);
    Booking bk;
    QString image;
    if (src) {
        // The picture is read before the piece is taken from its lot. It is the one value carried
        // over from there; name, category, server and level come from the attempt.
        image = Record(Inventory, w.need(Inventory, *src)).text(K::custom_image);
        take_piece(w, *src, 1, bk, true);
    }
    if (success && disp == u"list_on_market"_s) {
        QVariantMap lot = lot_from_upgrade(r, total, image);
        lot.insert(u"source_upgrade_id"_s, uid);
        const qint64 lid = w.add(Inventory, lot);
        bk.lots.append(
            QVariantMap{{K::id, lid}, {K::qty, 1}, {K::merchant_char, lot.value(K::merchant_char)}});
    } else if (success) {
        // The piece counts as bought and sold at the moment of the attempt, so both dates are the
        // same, and the full cost of the attempt is its purchase price.
        SaleInput sale_in;
        sale_in.base = QVariantMap{
            {K::item_name, r.value(K::item_name)},         {K::upgrade_level, r.value(u"to_level"_s)},
            {K::category, r.value(K::category)},           {K::server_name, r.value(K::server_name)},
            {K::merchant_char, r.value(K::merchant_char)}, {K::custom_image, image}};
        sale_in.buy = total;
        sale_in.sell = price;
        sale_in.tax = read.real(K::tax_rate);
        sale_in.sold_at = read.text(K::attempted_at);
        sale_in.bought_at = sale_in.sold_at;
        sale_in.source_type = u"Upgrade Kârı"_s;
        sale_in.notes = upgrade_note(r);
        QVariantMap sale = make_sale(sale_in);
        sale.insert(u"source_upgrade_id"_s, uid);
        bk.sales.append(w.add(Sales, sale));
        bk.archive.append(w.add(PriceHistory, archive_from_sale(sale)));
    } else {
        // The loss is recorded at the level the item had before the attempt, since it never
        // reached the next one, and covers scrolls and material as well as the item.
        const QVariantMap loss{{K::item_name, r.value(K::item_name)},
                               {K::server_name, r.value(K::server_name)},
                               {K::category, r.value(K::category)},
                               {K::upgrade_level, r.value(u"from_level"_s)},
                               {u"loss_coins"_s, total},
                               {u"lost_at"_s, r.value(u"attempted_at"_s)},
                               {K::notes, u"Upgrade yanması: "_s + levels_of(r)},
                               {u"source_upgrade_id"_s, uid}};
        bk.losses.append(w.add(Losses, loss));
    }
    r.insert(u"booked_refs"_s, bk.to_map());
    w.add(Upgrades, r);
}

// Edits an attempt and passes its new cost on to what it booked. If the cost rises from 1350 to
// 1500, the loss, the lot's unit price or the sale's purchase price becomes 1500 too. The kind of
// booking never changes here, because the outcome fields are kept out of the body.
void put_upgrade(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, Upgrades);
    const QVariantMap stored = w.need(Upgrades, id);
    QVariantMap r = stored;
    // The outcome, its stock piece, character and tax stay as booked.
    const Body clean = without_worked(
        upgrades(), b,
        {u"is_success", u"source_inventory_id", u"sell_disposition", u"merchant_char", u"tax_rate"});
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it)
        r.insert(it.key(), it.value());
    read_fields(upgrades(), in, r, false, UPGRADE_FIELDS, w.settings(), &stored);
    check_levels_raised(in, r, stored);
    // Worked out again from the merged record, so a change to a single part, such as the scroll
    // count, is enough to move the total.
    const qint64 total = upgrade_total(r);
    r.insert(u"total_cost_coins"_s, total);
    r.insert(K::id, id);
    w.put(Upgrades, r);

    // Keep what the attempt booked in line with its new cost and price.
    const Booking bk = Booking::from(r.value(u"booked_refs"_s));
    // The booked records are looked up with find in all three loops, because they can be deleted
    // on their own. One that is gone is skipped and the edit still goes through.
    for (qint64 lid : bk.losses)
        if (auto loss = w.find(Losses, lid)) {
            loss->insert(u"loss_coins"_s, total);
            w.put(Losses, *loss);
        }
    for (const QVariant& v : bk.lots)
        if (auto lot = w.find(Inventory, v.toMap().value(K::id).toLongLong())) {
            // Only the purchase price follows the attempt. The lot's counts and its target price
            // stay as they are.
            lot->insert(K::buy_unit_coins, total);
            w.put(Inventory, *lot);
        }
    for (qint64 sid : bk.sales)
        if (auto sale = w.find(Sales, sid)) {
            sale->insert(K::buy_unit_coins, total);
            sale->insert(K::sell_unit_coins, r.value(u"target_or_sell_coins"_s));
            // Cost and price have both been replaced, so the amounts derived from them must be
            // worked out again before the sale is written.
            apply_sale_figures(*sale);
            w.put(Sales, *sale);
        }
}

// The booking is undone while the attempt is still there, since the record holds the only list
// used here to find what it booked. Dropping it first would lose those references if the order
// were changed carelessly.
void delete_upgrade(Work& w, qint64 id) {
    const QVariantMap r = w.need(Upgrades, id);
    undo_booking(w, Booking::from(r.value(u"booked_refs"_s)), u"Upgrade kaydı silinemedi; bu deneme"_s);
    w.drop(Upgrades, id);
}

// Creates a loss when the id is 0 and edits the stored one otherwise. Both cases share one path: a
// new loss starts from an empty record, an edit from the stored one, and the body is laid over it
// before the named fields are read.
void save_loss(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, Losses);
    const bool creating = id == 0;
    const QVariantMap stored = creating ? QVariantMap() : w.need(Losses, id);
    QVariantMap r = stored;
    const Body clean = without_worked(losses(), b);
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it)
        r.insert(it.key(), it.value());
    read_fields(
        losses(), in, r, creating,
        {u"item_name", u"server_name", u"category", u"upgrade_level", u"loss_coins", u"lost_at", u"notes"},
        w.settings(), &stored);
    if (creating)
        w.add(Losses, r);
    else
        w.put(Losses, r);
}

} // namespace dataservice::detail
