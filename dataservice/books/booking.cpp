/*
 * Builds sales with their money figures, changes character cash, and keeps a record of what a
 * booking added or took so that it can be undone. Sale figures and the archive's profit for one
 * piece come from the same preview calculation. take_piece notes each piece it takes in the
 * Booking, and undo_booking later reads the lists back: it checks the created lots, drops the
 * created records, then returns pieces and cash. Changes go through the Work of the current write,
 * and a refusal thrown partway relies on that write to leave everything as it was.
 */
#include "dataservice/books/booking.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "merchant/dates.h"
#include "merchant/money.h"

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

QString now() {
    return merchant::now_str();
}

QString date_or_now(const Input& in, const QString& key) {
    return in.date(key, now());
}

QString default_server(const Work& w) {
    return core::text_or(w.settings(), K::default_server, u"Atlas"_s);
}

double default_tax(const Work& w) {
    return core::rules::tax_rate_or_default(w.settings());
}

Input input_for(const Work& w, const Body& b, Kind kind, QHash<QString, QString> extra) {
    return Input(b, w.unit(), &record_kind(kind).labels, std::move(extra));
}

Input input_for_bag(const Work& w, const Body& b, QHash<QString, QString> extra) {
    return Input(b, w.unit(), &record_kind(BagItems).labels, std::move(extra));
}

qint64 checked_mul(qint64 a, qint64 b, const QString& what) {
    qint64 r = 0;
    // Both tests are needed: a wrapped 64-bit product could land back inside the limits, and a
    // product that fits 64 bits can still pass MAX_COINS. The range holds on both sides, so
    // negative amounts are bounded too.
    if (__builtin_mul_overflow(a, b, &r) || r > MAX_COINS || r < -MAX_COINS) refuse(what + u" çok büyük."_s);
    return r;
}

qint64 checked_add(qint64 a, qint64 b, const QString& what) {
    qint64 r = 0;
    if (__builtin_add_overflow(a, b, &r) || r > MAX_COINS || r < -MAX_COINS) refuse(what + u" çok büyük."_s);
    return r;
}

// ---------------------------------------------------------------- sales

void apply_sale_figures(QVariantMap& sale) {
    // Reads prices, quantity and tax rate from the sale itself and overwrites the three derived
    // fields, so it has to run again after any of those four inputs changes.
    const Record r(Sales, sale);
    const merchant::SalePreview p = merchant::calc_sale_preview(
        r.whole(K::buy_unit_coins), r.whole(K::sell_unit_coins), r.whole(K::qty), r.real(K::tax_rate));
    sale.insert(u"tax_coins"_s, p.tax);
    sale.insert(u"net_cash_coins"_s, p.net_cash);
    sale.insert(u"net_profit_coins"_s, p.net_profit);
}

QVariantMap make_sale(const SaleInput& in) {
    QVariantMap s;
    for (const QString& key :
         {K::item_name, K::upgrade_level, K::category, K::server_name, K::merchant_char, K::custom_image})
        s.insert(key, core::text(in.base, key));
    s.insert(K::qty, in.qty);
    s.insert(K::buy_unit_coins, in.buy);
    s.insert(K::sell_unit_coins, in.sell);
    s.insert(K::tax_rate, in.tax);
    // A blank method is derived from the tax rate; a given one is kept even if it does not match
    // the rate.
    s.insert(K::sale_method, in.method.isEmpty() ? core::rules::sale_method_for_rate(in.tax) : in.method);
    s.insert(K::sold_at, in.sold_at.isEmpty() ? now() : in.sold_at);
    s.insert(K::bought_at, in.bought_at);
    s.insert(u"source_type"_s, in.source_type);
    s.insert(K::notes, in.notes);
    // Comes last because it reads the quantity, prices and rate inserted above.
    apply_sale_figures(s);
    return s;
}

// Runs the preview for a quantity of 1 instead of dividing a sale's total profit by its quantity.
qint64 unit_profit(qint64 buy, qint64 sell, double tax) {
    return merchant::calc_sale_preview(buy, sell, 1, tax).net_profit;
}

QVariantMap archive_from_sale(const QVariantMap& sale) {
    QVariantMap a;
    for (const QString& key : {K::item_name, K::upgrade_level, K::category, K::server_name, K::qty,
                               K::buy_unit_coins, K::sell_unit_coins, K::tax_rate, K::sold_at, K::notes})
        a.insert(key, sale.value(key));
    // An entry that a booking made names the booking's owner, like its sale.
    for (const QString& link : {u"upgrade_session_id"_s, u"source_upgrade_id"_s})
        if (sale.contains(link)) a.insert(link, sale.value(link));
    // The profit for one piece is worked out again from prices and rate, since the sale's own net
    // profit covers its whole quantity.
    const Record r(Sales, sale);
    a.insert(u"net_profit_unit_coins"_s,
             unit_profit(r.whole(K::buy_unit_coins), r.whole(K::sell_unit_coins), r.real(K::tax_rate)));
    return a;
}

// ---------------------------------------------------------------- characters and cash

qsizetype find_char(const Work& w, const QString& name, const QString& server) {
    const QVariantList& chars = w.list(MerchantChars);
    // Remembers the first character with the right name on another server, in case no exact match
    // follows. With the same name at index 0 on server X and index 1 on server Y, asking for Y
    // gives 1 and asking for Z gives 0.
    qsizetype by_name = -1;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const Record c(MerchantChars, chars.at(i).toMap());
        if (c.text(K::name) != name) continue;
        if (c.text(K::server_name) == server) return i;
        if (by_name < 0) by_name = i;
    }
    return by_name;
}

qint64 change_cash(Work& w, const QString& name, const QString& server, qint64 delta) {
    const qsizetype i = find_char(w, name, server);
    if (i < 0) refuse(u"'%1' adlı pazar çarı bulunamadı; çar nakiti güncellenemedi."_s.arg(name));
    QVariantMap c = w.list(MerchantChars).at(i).toMap();
    const qint64 cash = Record(MerchantChars, c).whole(K::cash_coins);
    qint64 next = 0;
    // The sum is checked before it is used, so next is a true total by the time it is compared
    // with 0.
    if (__builtin_add_overflow(cash, delta, &next) || next > MAX_COINS) refuse(u"Çar nakiti çok büyük."_s);
    // With cash 100 and a delta of -150, next is -50 and the refusal names 150 as needed and 100
    // as present. Reaching exactly 0 is allowed.
    if (next < 0)
        refuse(u"'%1' çarının nakiti yetersiz: gereken %2, mevcut %3."_s.arg(
            name, money_text(-delta, w.unit()), money_text(cash, w.unit())));
    c.insert(K::cash_coins, next);
    w.put(MerchantChars, c);
    return c.value(K::id).toLongLong();
}

// ---------------------------------------------------------------- bookings

namespace {

QVariantList id_list(const QList<qint64>& l) {
    QVariantList out;
    for (qint64 v : l)
        out.append(v);
    return out;
}

QList<qint64> ids_of(const QVariant& v) {
    QList<qint64> out;
    for (const QVariant& x : v.toList())
        out.append(x.toLongLong());
    return out;
}

} // namespace

// The keys here must stay the same as those in from(), which reads the map back; the archive ids
// go under the price history key.
QVariantMap Booking::to_map() const {
    return QVariantMap{{K::inventory, lots},
                       {K::sales, id_list(sales)},
                       {K::losses, id_list(losses)},
                       {K::upgrades, id_list(upgrades)},
                       {K::price_history, id_list(archive)},
                       {u"taken"_s, taken},
                       {u"cash"_s, cash}};
}

// A missing key gives an empty list, so an empty or invalid value becomes a booking with nothing
// to undo.
Booking Booking::from(const QVariant& v) {
    const QVariantMap m = v.toMap();
    Booking b;
    b.lots = m.value(K::inventory).toList();
    b.sales = ids_of(m.value(K::sales));
    b.losses = ids_of(m.value(K::losses));
    b.upgrades = ids_of(m.value(K::upgrades));
    b.archive = ids_of(m.value(K::price_history));
    b.taken = m.value(u"taken"_s).toList();
    b.cash = m.value(u"cash"_s).toList();
    return b;
}

void take_piece(Work& w, qint64 lot_id, qint64 qty, Booking& bk, bool lot_must_exist) {
    auto lot = w.find(Inventory, lot_id);
    if (!lot) {
        if (lot_must_exist) refuse(u"Kaynak stok kaydı bulunamadı (no: %1)."_s.arg(lot_id));
        // Nothing is added to bk.taken for a skipped lot, so an undo will not try to return pieces
        // that were never taken.
        return;
    }
    const Record l(Inventory, *lot);
    const qint64 rem = l.whole(K::remaining_qty);
    if (rem < qty)
        refuse(u"'%1 %2' stok kaydında yeterli adet yok (kalan %3)."_s
                   .arg(l.text(K::upgrade_level), l.text(K::item_name))
                   .arg(rem));
    lot->insert(K::remaining_qty, rem - qty);
    w.put(Inventory, *lot);
    // Noted only after the lot has been reduced. Taking 2 from a lot with 5 remaining leaves 3 and
    // records 2, the amount undo_booking adds back.
    bk.taken.append(QVariantMap{{u"inventory_id"_s, lot_id}, {K::qty, qty}});
}

void undo_booking(Work& w, const Booking& bk, const QString& what) {
    const QString unit = w.unit();
    for (const QVariant& v : bk.lots) {
        const QVariantMap snap = v.toMap();
        auto lot = w.find(Inventory, snap.value(K::id).toLongLong());
        if (!lot) continue; // deleted by the user meanwhile: nothing left to take back
        const qint64 qty = snap.value(K::qty).toLongLong();
        const Record l(Inventory, *lot);
        // A created lot may go only while it is untouched: remaining and total must both equal the
        // booked quantity, and the holder must be the same. If 5 were booked and 2 sold since, 3
        // remain and the undo is refused.
        if (l.whole(K::remaining_qty) != qty || l.whole(K::total_qty) != qty ||
            l.text(K::merchant_char) != snap.value(K::merchant_char).toString()) {
            refuse(
                u"%1 geri alınamaz: eklediği '%2 %3' stok kaydı sonradan satılmış veya başka çara taşınmış. "
                u"Önce o satışı ya da aktarımı geri alın."_s.arg(what, l.text(K::upgrade_level),
                                                                 l.text(K::item_name)),
                409);
        }
    }
    // Runs after every created lot has passed the check above. Ids of lots that loop found missing
    // are passed to drop as well.
    bk.for_each_made([&](Kind k, qint64 id) { w.drop(k, id); });
    for (const QVariant& v : bk.taken) {
        const QVariantMap t = v.toMap();
        auto lot = w.find(Inventory, t.value(u"inventory_id"_s).toLongLong());
        if (!lot) continue;
        const qint64 back = t.value(K::qty).toLongLong();
        const Record l(Inventory, *lot);
        qint64 rem = 0;
        if (back < 0 || __builtin_add_overflow(l.whole(K::remaining_qty), back, &rem) || rem > MAX_COUNT)
            refuse(u"%1 geri alınamaz: '%2' stok kaydına geri konacak adet geçersiz."_s.arg(
                       what, l.text(K::item_name)),
                   409);
        lot->insert(K::remaining_qty, rem);
        // Keeps the total from falling below what remains. With a total edited down to 3, 2
        // remaining and 4 coming back, remaining becomes 6 and the total is raised to 6.
        if (l.whole(K::total_qty) < rem) lot->insert(K::total_qty, rem);
        w.put(Inventory, *lot);
    }
    for (const QVariant& v : bk.cash) {
        const QVariantMap c = v.toMap();
        auto ch = w.find(MerchantChars, c.value(u"char_id"_s).toLongLong());
        if (!ch) continue;
        // Taking back less than was booked would leave money that a new finalize books again.
        const qint64 booked = c.value(u"coins"_s).toLongLong();
        const Record holder(MerchantChars, *ch);
        const qint64 cash = holder.whole(K::cash_coins);
        qint64 left = 0;
        if (booked < 0 || booked > MAX_COINS || __builtin_sub_overflow(cash, booked, &left))
            refuse(u"%1 geri alınamaz: '%2' çarından geri alınacak nakit geçersiz."_s.arg(
                       what, holder.text(K::name)),
                   409);
        // The booked cash comes back whole or not at all: with 500 booked and 300 left, the result
        // is -200 and the undo is refused.
        if (left < 0)
            refuse(u"%1 geri alınamaz: '%2' çarına eklenen %3 nakit geri alınmalı ama çarın nakiti şu an %4. "
                   u"Önce çarın nakitini düzeltin."_s.arg(what, holder.text(K::name),
                                                          money_text(booked, unit), money_text(cash, unit)),
                   409);
        ch->insert(K::cash_coins, left);
        w.put(MerchantChars, *ch);
    }
}

} // namespace dataservice::detail
