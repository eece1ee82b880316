// Reference records: the price archive, the reference price book, custom catalog items and the
// capital movements. Each is created by POST on its list (id 0 here) and edited by PUT on its id.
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

// The record to change: a new one, or the stored one with the body's other keys merged in.
QVariantMap start(Work& w, Kind kind, qint64 id, const Body& b,
                  std::initializer_list<const char16_t*> extra = {}) {
    // Id 0 starts from an empty map. For a stored record, keys that the body does not send keep
    // their stored values.
    QVariantMap r = id ? w.need(kind, id) : QVariantMap();
    const Body clean = without_worked(record_kind(kind), b, extra);
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// The id only chooses between add and put; the put finds its record by the id inside r.
void store(Work& w, Kind kind, qint64 id, const QVariantMap& r) {
    if (id == 0)
        w.add(kind, r);
    else
        w.put(kind, r);
}

} // namespace

void save_price(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, PriceHistory);
    // Kept apart from r, which start overlays with the body: read_fields gets the record as it was
    // before this request.
    const QVariantMap stored = id ? w.need(PriceHistory, id) : QVariantMap();
    QVariantMap r = start(w, PriceHistory, id, b);
    read_fields(record_kind(PriceHistory), in, r, id == 0,
                {u"item_name", u"upgrade_level", u"category", u"server_name", u"qty", u"buy_unit_coins",
                 u"sell_unit_coins", u"tax_rate", u"sold_at", u"notes"},
                w.settings(), &stored);
    const Record read(PriceHistory, r);
    // Worked out again on each save from the merged record. A PUT that sends only a new sell price
    // is thus reckoned with the stored buy price and tax rate, and a profit sent in the body is
    // overwritten.
    r.insert(u"net_profit_unit_coins"_s, unit_profit(read.whole(K::buy_unit_coins),
                                                     read.whole(K::sell_unit_coins), read.real(K::tax_rate)));
    store(w, PriceHistory, id, r);
}

void save_watch(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, Watchlist);
    QVariantMap r = start(w, Watchlist, id, b);
    // The flag is true for a new record; on an edit only the fields that were sent are read.
    read_fields(record_kind(Watchlist), in, r, id == 0,
                {u"item_name", u"upgrade_level", u"category", u"server_name", u"ref_buy_coins",
                 u"ref_sell_coins", u"tax_rate", u"notes"},
                w.settings());
    read_fields(record_kind(Watchlist), in, r, false, {u"custom_image"}, w.settings()); // only when sent
    store(w, Watchlist, id, r);
}

void save_custom(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, CustomItems);
    QVariantMap r = start(w, CustomItems, id, b);
    read_fields(
        record_kind(CustomItems), in, r, id == 0,
        {u"name", u"category", u"sub_type", u"default_upg", u"kc_price", u"icon_type", u"custom_image"},
        w.settings());
    store(w, CustomItems, id, r);
}

void save_capital(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, CapitalLogs);
    QVariantMap r = start(w, CapitalLogs, id, b);
    read_fields(record_kind(CapitalLogs), in, r, id == 0, {u"log_type", u"description"}, w.settings());
    const Record read(CapitalLogs, r);
    // Tested on the merged record, so an edit that leaves the type out passes with the stored one.
    if (read.text(u"log_type"_s).isEmpty())
        refuse(in.label(u"log_type"_s) + u" seçilmeli (giris veya cikis)."_s);
    // The amount already in r is the fallback: with 500 stored, a PUT without an amount keeps 500.
    // Zero and negative amounts are refused because log_type, not the sign, tells the direction.
    const qint64 amount = in.coins(u"amount_coins"_s, read.whole(u"amount_coins"_s));
    if (amount <= 0)
        refuse(u"Geçerli bir tutar girin (%1 0'dan büyük olmalı)."_s.arg(in.label(u"amount_coins"_s)));
    r.insert(u"amount_coins"_s, amount);
    // Stamped at creation only; an edit does not renew it.
    if (id == 0) r.insert(u"created_at"_s, now());
    store(w, CapitalLogs, id, r);
}

} // namespace dataservice::detail
