// Stock lots, quick flips, character hand-over of lots, and the sales ledger.
#include "dataservice/books/books.h"

#include "dataservice/books/booking.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const RecordKind& lots() {
    return record_kind(Inventory);
}
const RecordKind& sales() {
    return record_kind(Sales);
}

// What the stock form sends besides the pieces.
constexpr const char16_t* STOCK_FIELDS[] = {
    u"item_name", u"upgrade_level", u"category", u"server_name",    u"merchant_char",
    u"buy_type",  u"custom_image",  u"notes",    u"buy_unit_coins", u"target_sell_unit_coins",
    u"bought_at"};

// Lays the body's values over the record: a key in both takes the body's value, and a key the body
// does not name keeps what the record had. That is what lets the edit functions below accept a
// partial body.
void merge(QVariantMap& rec, const Body& clean) {
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it)
        rec.insert(it.key(), it.value());
}

} // namespace

void drop_record(Work& w, Kind kind, qint64 id) {
    w.need(kind, id);
    w.drop(kind, id);
}

// Books a new lot from one quantity, which becomes both its total and its remaining count. With a
// quantity of 5 at a unit price of 200 and the cash flag set, the lot starts as 5 of 5 and the
// character's cash changes by -1000.
void post_inventory(Work& w, const Body& b) {
    const Input in =
        input_for(w, b, Inventory, {{K::qty, u"Adet"_s}, {u"deduct_char_cash"_s, u"Çar nakitinden düş"_s}});
    const qint64 qty = in.count(K::qty, 1, 1);
    const bool deduct = in.boolean(u"deduct_char_cash"_s);
    // These names are kept out of the copied body because the code handles them itself: the two
    // counts are set below from the quantity, and the cash flag is an instruction for this
    // request, not a fact about the lot.
    QVariantMap lot =
        without_worked(lots(), b, {u"qty", u"deduct_char_cash", u"total_qty", u"remaining_qty"});
    read_fields(lots(), in, lot, true, STOCK_FIELDS, w.settings());
    lot.insert(K::total_qty, qty);
    lot.insert(K::remaining_qty, qty);
    const QString ch = lot.value(K::merchant_char).toString();
    // A lot without a character has no cash to draw on, so the flag has no effect there and the
    // lot is still added.
    if (deduct && !ch.isEmpty()) {
        const qint64 cost = checked_mul(lot.value(K::buy_unit_coins).toLongLong(), qty, u"Alış maliyeti"_s);
        change_cash(w, ch, lot.value(K::server_name).toString(), -cost);
    }
    w.add(Inventory, lot);
}

// Edits a lot in layers: the stored record, then the body's values, then the form fields, then the
// two counts. A count missing from the body falls back to the merged record, so changing only a
// note leaves the stock numbers alone. No cash is moved here, whatever price or quantity changes.
void put_inventory(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, Inventory);
    const QVariantMap stored = w.need(Inventory, id);
    QVariantMap lot = stored;
    merge(lot, without_worked(lots(), b, {u"qty", u"deduct_char_cash"}));
    read_fields(lots(), in, lot, false, STOCK_FIELDS, w.settings(), &stored);
    const Record merged(Inventory, lot);
    const qint64 total = in.count(K::total_qty, merged.whole(K::total_qty));
    const qint64 rem = in.count(K::remaining_qty, merged.whole(K::remaining_qty));
    lot.insert(K::total_qty, total);
    lot.insert(K::remaining_qty, rem);
    // Set after all the merging, so that the id given by the caller decides which record is
    // written, whatever the body carried.
    lot.insert(K::id, id);
    w.put(Inventory, lot);
}

// Sells pieces from a lot. All input is read and checked before the first write, then the lot, the
// sale, the price archive and, if asked for, the character's cash follow. Selling 4 from a lot
// with 10 remaining leaves 6 and adds a sale of 4 that is built on a copy of the lot's fields.
void sell_inventory(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, Sales,
                               {{K::qty, u"Satılan Adet"_s},
                                {K::sell_unit_coins, u"Birim Satış Fiyatı"_s},
                                {K::tax_rate, u"Vergi Oranı (%)"_s},
                                {u"sync_char_cash"_s, u"Çar nakitine ekle"_s}});
    QVariantMap lot = w.need(Inventory, id);
    const Record stored(Inventory, lot);
    const qint64 rem = stored.whole(K::remaining_qty);
    const qint64 qty = in.count(K::qty, 1, 1);
    // A sold-out lot has 0 remaining, so even the default quantity of 1 is refused here.
    if (qty > rem)
        refuse(u"Satılmak istenen adet (%1) stoktaki kalan adetten (%2) fazla olamaz."_s.arg(qty).arg(rem));
    SaleInput sale_in;
    sale_in.base = lot;
    sale_in.qty = qty;
    // A negative stored price counts as 0, so it cannot turn the cost of the sale into a gain.
    sale_in.buy = std::max<qint64>(0, stored.whole(K::buy_unit_coins));
    sale_in.sell = in.coins(K::sell_unit_coins);
    if (sale_in.sell <= 0) refuse(u"Lütfen geçerli bir satış fiyatı girin."_s);
    // The two products are not used. The calls are made for their overflow check, before make_sale
    // works out amounts from the same numbers.
    checked_mul(sale_in.sell, qty, u"Satış tutarı"_s);
    checked_mul(sale_in.buy, qty, u"Alış tutarı"_s);
    sale_in.tax = in.rate(K::tax_rate, default_tax(w));
    sale_in.method = in.text(K::sale_method).trimmed();
    sale_in.sold_at = date_or_now(in, K::sold_at);
    sale_in.bought_at = stored.text(K::bought_at);
    sale_in.notes = in.text(K::notes).trimmed();
    const bool sync = in.boolean(u"sync_char_cash"_s);

    QVariantMap sale = make_sale(sale_in);
    // This link is what put_sale and delete_sale follow to give pieces back to the lot or take
    // more from it.
    sale.insert(u"inventory_id"_s, id);
    lot.insert(K::remaining_qty, rem - qty);
    w.put(Inventory, lot);
    w.add(Sales, sale);
    w.add(PriceHistory, archive_from_sale(sale));
    const QString ch = stored.text(K::merchant_char);
    // The character receives the net cash of the sale, not just the profit, because the purchase
    // was a separate booking that may already have lowered the cash.
    if (sync && !ch.isEmpty())
        change_cash(w, ch, stored.text(K::server_name), Record(Sales, sale).whole(u"net_cash_coins"_s));
}

// Books a purchase and its sale in one step. No lot is written and the sale gets no inventory_id,
// so later edits or deletion of it leave the stock untouched. The item's fields come from the
// body, as there is no lot to copy them from.
void quick_flip(Work& w, const Body& b) {
    const Input in = input_for(w, b, Sales,
                               {{K::upgrade_level, u"Seviye (+)"_s},
                                {u"buy_type"_s, u"Alış Şekli"_s},
                                {K::buy_unit_coins, u"Birim Alış Fiyatı"_s},
                                {K::sell_unit_coins, u"Satış Birim Fiyatı"_s},
                                {K::tax_rate, u"Satış Vergisi (%)"_s},
                                {K::sold_at, u"Tarih"_s},
                                {K::bought_at, u"Tarih"_s},
                                {u"sync_char_profit"_s, u"Net kârı çar nakitine ekle"_s}});
    SaleInput sale_in;
    sale_in.base.insert(K::item_name, in.required_text(K::item_name));
    sale_in.base.insert(K::upgrade_level, in.text(K::upgrade_level).trimmed());
    sale_in.base.insert(K::category, in.text(K::category));
    sale_in.base.insert(K::server_name, in.text(K::server_name, default_server(w)));
    sale_in.base.insert(K::merchant_char, in.text(K::merchant_char));
    sale_in.base.insert(K::custom_image, in.text(K::custom_image, QString(), MAX_IMAGE));
    sale_in.qty = in.count(K::qty, 1, 1);
    sale_in.buy = in.coins(K::buy_unit_coins);
    sale_in.sell = in.coins(K::sell_unit_coins);
    if (sale_in.sell <= 0) refuse(u"Lütfen geçerli bir satış fiyatı girin."_s);
    checked_mul(sale_in.sell, sale_in.qty, u"Satış tutarı"_s);
    checked_mul(sale_in.buy, sale_in.qty, u"Alış tutarı"_s);
    sale_in.tax = in.rate(K::tax_rate, default_tax(w));
    sale_in.method = in.text(K::sale_method).trimmed();
    sale_in.bought_at = date_or_now(in, K::bought_at);
    sale_in.sold_at = date_or_now(in, K::sold_at);
    sale_in.notes = in.text(K::notes).trimmed();
    const bool sync = in.boolean(u"sync_char_profit"_s);
    QVariantMap sale = make_sale(sale_in);
    sale.insert(u"buy_type"_s, in.text(u"buy_type"_s, u"Buy Pazar"_s));
    w.add(Sales, sale);
    w.add(PriceHistory, archive_from_sale(sale));
    const QString ch = sale_in.base.value(K::merchant_char).toString();
    // Only the profit is added, since the purchase cost was not taken from the character in this
    // request. Adding the whole net cash would count that cost as income.
    if (sync && !ch.isEmpty())
        change_cash(w, ch, sale_in.base.value(K::server_name).toString(),
                    sale.value(u"net_profit_coins"_s).toLongLong());
}

// Hands a lot, or part of it, to a character. Moving 2 pieces of a lot with total 10 and remaining
// 6 leaves the lot at 8 and 4 and adds a new lot of 2 and 2, so both sums stay the same.
void assign_inventory(Work& w, qint64 id, const Body& b) {
    const Input in =
        input_for(w, b, Inventory,
                  {{K::qty, u"Aktarılacak Adet"_s}, {K::target_sell_unit_coins, u"Tezgah Satış Fiyatı"_s}});
    QVariantMap lot = w.need(Inventory, id);
    const Record stored(Inventory, lot);
    const QString ch = in.text(K::merchant_char).trimmed();
    const qint64 rem = stored.whole(K::remaining_qty);
    // Without a quantity everything that remains is moved. The floor of 1 lets an empty lot change
    // hands too: with 0 remaining the quantity is 1, passes the limit below and takes the
    // whole-lot branch.
    const qint64 qty = in.count(K::qty, std::max<qint64>(rem, 1), 1);
    if (qty > std::max<qint64>(rem, 1))
        refuse(u"Aktarılacak adet (%1) stoktaki kalan adetten (%2) fazla olamaz."_s.arg(qty).arg(rem));
    const bool has_price = in.has(K::target_sell_unit_coins);
    const qint64 price = in.coins(K::target_sell_unit_coins);
    // A whole lot keeps its record and id, so sales that point to it still find it, and its counts
    // do not change.
    if (qty >= rem) {
        lot.insert(K::merchant_char, ch);
        if (has_price) lot.insert(K::target_sell_unit_coins, price);
        w.put(Inventory, lot);
        return;
    }
    QVariantMap part = lot;
    // The part must not carry the lot's id, because it is added as a record of its own.
    part.remove(K::id);
    part.insert(K::merchant_char, ch);
    part.insert(K::total_qty, qty);
    part.insert(K::remaining_qty, qty);
    if (has_price) part.insert(K::target_sell_unit_coins, price);
    // The total shrinks along with the remainder, so the number already sold stays with the old
    // lot: 10 - 6 before and 8 - 4 after are both 4.
    lot.insert(K::total_qty, stored.whole(K::total_qty) - qty);
    lot.insert(K::remaining_qty, rem - qty);
    w.put(Inventory, lot);
    w.add(Inventory, part);
}

// Edits a sale, works out its figures again and carries a changed quantity over to its lot.
void put_sale(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, Sales);
    const QVariantMap stored = w.need(Sales, id);
    QVariantMap sale = stored;
    // Taken from the stored record before the body is merged, because the stock difference below
    // needs the quantity that was really booked.
    const qint64 old_qty = Record(Sales, stored).whole(K::qty);
    // The lot link is left out of the body's values, so an edit cannot point the sale at a
    // different lot.
    merge(sale, without_worked(sales(), b, {u"inventory_id"}));
    read_fields(sales(), in, sale, false,
                {u"item_name", u"upgrade_level", u"category", u"server_name", u"merchant_char",
                 u"sale_method", u"bought_at", u"source_type", u"notes", u"sold_at"},
                w.settings(), &stored);
    const Record merged(Sales, sale);
    const qint64 qty = in.count(K::qty, old_qty, 1);
    const qint64 buy = in.coins(K::buy_unit_coins, merged.whole(K::buy_unit_coins));
    const qint64 sell = in.coins(K::sell_unit_coins, merged.whole(K::sell_unit_coins));
    checked_mul(sell, qty, u"Satış tutarı"_s);
    checked_mul(buy, qty, u"Alış tutarı"_s);
    const double tax = in.rate(K::tax_rate, merged.real(K::tax_rate));
    sale.insert(K::qty, qty);
    sale.insert(K::buy_unit_coins, buy);
    sale.insert(K::sell_unit_coins, sell);
    sale.insert(K::tax_rate, tax);
    if (Record(Sales, sale).text(K::sale_method).isEmpty())
        sale.insert(K::sale_method, core::rules::sale_method_for_rate(tax));
    // Must come after quantity, prices, tax and method are in place, since the figures are worked
    // out from the record as it stands.
    apply_sale_figures(sale);

    // A changed quantity moves the difference between the sale and its lot, when that still exists.
    const qint64 delta = qty - old_qty;
    // Raising a sale from 3 to 5 takes 2 more pieces from the lot. With only 1 remaining the
    // result is -1, and the refusal names 5 - 1 = 4 as the most that can be sold.
    if (delta != 0 && sale.contains(u"inventory_id"_s)) {
        if (auto lot = w.find(Inventory, merged.whole(u"inventory_id"_s))) {
            const Record l(Inventory, *lot);
            const qint64 rem = l.whole(K::remaining_qty) - delta;
            if (rem < 0)
                refuse(u"Stokta yeterli adet yok: satış adedi en fazla %1 olabilir."_s.arg(qty - rem));
            lot->insert(K::remaining_qty, rem);
            // Lowering a sale returns pieces, which may lift the remainder above the total. The
            // total is then raised to match.
            if (l.whole(K::total_qty) < rem) lot->insert(K::total_qty, rem);
            w.put(Inventory, *lot);
        }
    }
    w.put(Sales, sale);
}

// Puts the sold pieces back into the lot, if the sale has a link and the lot still exists, and
// then drops the sale.
void delete_sale(Work& w, qint64 id) {
    const QVariantMap stored = w.need(Sales, id);
    const Record sale(Sales, stored);
    if (stored.contains(u"inventory_id"_s)) {
        if (auto lot = w.find(Inventory, sale.whole(u"inventory_id"_s))) {
            const qint64 back = std::max<qint64>(0, sale.whole(K::qty));
            const Record l(Inventory, *lot);
            qint64 rem = 0;
            // The overflow test comes first, so the sum is compared with the limit only when it is
            // a valid number.
            if (__builtin_add_overflow(l.whole(K::remaining_qty), back, &rem) || rem > MAX_COUNT)
                refuse(u"Satış silinemedi: stok kaydının adedi çok büyük olur."_s);
            lot->insert(K::remaining_qty, rem);
            if (l.whole(K::total_qty) < rem) lot->insert(K::total_qty, rem);
            w.put(Inventory, *lot);
        }
    }
    w.drop(Sales, id);
}

} // namespace dataservice::detail
