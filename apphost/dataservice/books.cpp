/*
 * Turns a write request into changes of the records held by a Work. route_write matches method and
 * path and returns a closure, which later runs one handler against the Work. Handlers merge the
 * body into the record, overwrite the known fields with checked values and recompute derived
 * figures; refuse ends a handler at once, sometimes after earlier writes to the Work. Selling
 * moves pieces from stock lots into sales and the price archive. Upgrades and sessions store a
 * Booking of what they created, which deleting or reopening takes back. Import checks the whole
 * document first, then inserts records in the order their links need.
 */
#include "dataservice/books.h"

#include "dataservice/validate.h"

#include "core/records.h"
#include "datadesk/datadesk.h"
#include "forgeboard/core/session_metrics.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace dataservice::detail {

namespace {

using Body = QVariantMap;

// ---------------------------------------------------------------- small helpers

QString now() { return datadesk::now_str(); }

// A missing, empty or blank date becomes the current time. Other text is returned trimmed, with no
// check here that it is a date.
QString date_or_now(const Body& b, const QString& key) {
    const QString s = get_text(b, key).trimmed();
    return s.isEmpty() ? now() : s;
}

// A percentage, not a fraction: calc_sale_preview divides it by 100. 3.0 is the fallback when the
// settings hold no rate.
double default_tax(const Work& w) { return core::real_or(w.settings(), u"default_tax_rate"_s, 3.0); }

QString default_server(const Work& w) { return core::text_or(w.settings(), u"default_server"_s, u"Atlas"_s); }

// The comparison with zero is exact, so even a rate of 0.1 gets the market label with its
// percentage, and 0 alone gets the label of a trade by hand.
QString sale_method_for(double rate) {
    if (rate == 0.0) return u"Trade / Elden (%0)"_s;
    return u"Pazar (%"_s + core::fmt_g(rate) + u" Vergi)"_s;
}

// Keys a body may not set on a stored record: the id, and what the service works out itself.
Body strip(Body b, std::initializer_list<const char16_t*> extra = {}) {
    // The body is taken by value, so the caller's own copy still holds these keys. Handlers rely
    // on that: they strip request keys such as qty from what they store and then read them from
    // the original body.
    b.remove(u"id"_s);
    // booked_refs names the records that undo_booking drops and the cash it takes back, so a body
    // must not replace the list written at booking time.
    b.remove(u"booked_refs"_s);
    b.remove(u"upgrade_session_id"_s);
    b.remove(u"source_upgrade_id"_s);
    for (const char16_t* k : extra) b.remove(QString::fromUtf16(k));
    return b;
}

// Unknown keys of a body are kept as they came (a newer peer may send more); values are checked
// only for their size.
void check_unknown(const Body& b) {
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
        if (it.key().size() > 200) refuse(u"Geçersiz alan adı (çok uzun)."_s);
        // The limit is the one for images, because custom_image travels as text in the same body.
        // Known text fields meet their own limit later, when the handler reads them through
        // get_text.
        if (it->typeId() == QMetaType::QString && it->toString().size() > MAX_IMAGE)
            refuse_field(it.key(), u"çok uzun."_s);
    }
}

// Refuses an excessive product instead of saturating it. Several callers drop the result and use
// the call as a check alone: once price times quantity has passed here, the saturating sums in
// calc_sale_preview stay exact for the same figures. The last argument names the amount in the
// message.
qint64 checked_mul(qint64 a, qint64 b, const QString& what) {
    qint64 r = 0;
    if (__builtin_mul_overflow(a, b, &r) || r > MAX_COINS) refuse(what + u" çok büyük."_s);
    return r;
}

// Same contract as checked_mul. Nested calls check each partial sum, as upgrade_total does with
// its three parts.
qint64 checked_add(qint64 a, qint64 b, const QString& what) {
    qint64 r = 0;
    if (__builtin_add_overflow(a, b, &r) || r > MAX_COINS) refuse(what + u" çok büyük."_s);
    return r;
}

// ---------------------------------------------------------------- characters and cash

// A character by name: name and server first, then name alone; -1 when none.
qsizetype find_char(const Work& w, const QString& name, const QString& server) {
    // With "A" on server X at index 0 and "A" on Atlas at index 1, asking for Atlas gives 1 and
    // asking for a third server gives 0. The result is an index into the current list, so it must
    // be used before that list changes.
    const QVariantList& chars = w.list(MerchantChars);
    qsizetype by_name = -1;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const QVariantMap c = chars.at(i).toMap();
        if (core::text(c, u"name"_s) != name) continue;
        if (core::text(c, u"server_name"_s) == server) return i;
        // Just the first character of that name is remembered as the fallback; the search goes on
        // because an exact server match may still follow.
        if (by_name < 0) by_name = i;
    }
    return by_name;
}

// Adds delta to a character's cash; refuses an unknown character and cash below 0.
// Answers the character's id.
qint64 change_cash(Work& w, const QString& name, const QString& server, qint64 delta) {
    // The lookup falls back to the name alone when no character matches the server as well,
    // because that is how find_char answers.
    const qsizetype i = find_char(w, name, server);
    if (i < 0) refuse(u"'%1' adlı pazar çarı bulunamadı; çar nakiti güncellenemedi."_s.arg(name));
    QVariantMap c = w.list(MerchantChars).at(i).toMap();
    const qint64 cash = core::integer(c, u"cash_coins"_s);
    qint64 next = 0;
    // The sum is tested for 64-bit overflow before it is compared with the limit, so next is
    // meaningful in the checks that follow.
    if (__builtin_add_overflow(cash, delta, &next) || next > MAX_COINS) refuse(u"Çar nakiti çok büyük."_s);
    // A shortfall comes from a negative delta: cash 500 and delta -700 give -200, and the message
    // names 700 as needed and 500 as present.
    if (next < 0)
        refuse(u"'%1' çarının nakiti yetersiz: gereken %2, mevcut %3."_s.arg(name, datadesk::format_money(-delta),
                                                                             datadesk::format_money(cash)));
    // c is a copy of the stored record, so the new cash takes effect through the put below.
    c.insert(u"cash_coins"_s, next);
    w.put(MerchantChars, c);
    // finalize_session books this id together with the coins, which lets undo_booking find the
    // character without going through its name.
    return c.value(u"id"_s).toLongLong();
}

// ---------------------------------------------------------------- sales and archive

struct SaleInput {
    // make_sale copies six named text fields from here and ignores the rest, so a whole stock lot
    // can be passed as the base.
    QVariantMap base; // item_name, upgrade_level, category, server_name, merchant_char, custom_image ...
    qint64 qty = 1;
    qint64 buy = 0;
    qint64 sell = 0;
    // Percent of the gross amount, as in default_tax.
    double tax = 3.0;
    // Left empty, the method is derived from the tax rate by sale_method_for.
    QString method;
    // Left empty, this becomes the current time in make_sale; bought_at has no such fallback and
    // is stored empty.
    QString sold_at;
    QString bought_at;
    QString source_type = u"Al-Sat"_s;
    QString notes;
};

// Recomputes the three derived figures from the sale's own quantity, prices and rate, so it has to
// run after the last change to those. Buying at 1000 and selling at 1500, two pieces at 3 percent,
// gives gross 3000, tax 90, net cash 2910 and net profit 910.
void apply_sale_figures(QVariantMap& sale) {
    const datadesk::SalePreview p =
        datadesk::calc_sale_preview(core::integer(sale, u"buy_unit_coins"_s), core::integer(sale, u"sell_unit_coins"_s),
                                    core::integer(sale, u"qty"_s, 1), core::real(sale, u"tax_rate"_s, 3.0));
    sale.insert(u"tax_coins"_s, p.tax);
    sale.insert(u"net_cash_coins"_s, p.net_cash);
    sale.insert(u"net_profit_coins"_s, p.net_profit);
}

// Builds a sale record without an id and without storing it; the caller adds links such as
// inventory_id and then hands it to the Work. Fields of the base outside the list below, for
// example a lot's notes or remaining quantity, do not reach the sale.
QVariantMap make_sale(const SaleInput& in) {
    QVariantMap s;
    for (const char16_t* k : {u"item_name", u"upgrade_level", u"category", u"server_name", u"merchant_char", u"custom_image"}) {
        const QString key = QString::fromUtf16(k);
        s.insert(key, core::text(in.base, key));
    }
    s.insert(u"qty"_s, in.qty);
    s.insert(u"buy_unit_coins"_s, in.buy);
    s.insert(u"sell_unit_coins"_s, in.sell);
    s.insert(u"tax_rate"_s, in.tax);
    s.insert(u"sale_method"_s, in.method.isEmpty() ? sale_method_for(in.tax) : in.method);
    s.insert(u"sold_at"_s, in.sold_at.isEmpty() ? now() : in.sold_at);
    s.insert(u"bought_at"_s, in.bought_at);
    s.insert(u"source_type"_s, in.source_type);
    s.insert(u"notes"_s, in.notes);
    // This comes last because it reads quantity, prices and rate back from the record being built.
    apply_sale_figures(s);
    return s;
}

// The tax is rounded on a single piece, so this figure times the quantity can differ from the
// sale's own profit. Bought at 0 and sold at 50 with 3 percent, one piece pays 1.5, rounded to 2,
// and earns 48; two pieces in one sale pay 3 and earn 97.
qint64 unit_profit(qint64 buy, qint64 sell, double tax) {
    return datadesk::calc_sale_preview(buy, sell, 1, tax).net_profit;
}

// The archive entry is a copy with no link back to its sale. put_sale and delete_sale therefore
// leave it alone; an upgrade or a session notes the entry's id in its Booking so that an undo can
// drop it.
QVariantMap archive_from_sale(const QVariantMap& sale) {
    QVariantMap a;
    for (const char16_t* k : {u"item_name", u"upgrade_level", u"category", u"server_name", u"qty", u"buy_unit_coins",
                              u"sell_unit_coins", u"tax_rate", u"sold_at", u"notes"}) {
        const QString key = QString::fromUtf16(k);
        a.insert(key, sale.value(key));
    }
    // The archive keeps profit per piece, whereas the sale holds the profit of its whole quantity.
    a.insert(u"net_profit_unit_coins"_s, unit_profit(core::integer(sale, u"buy_unit_coins"_s),
                                                     core::integer(sale, u"sell_unit_coins"_s),
                                                     core::real(sale, u"tax_rate"_s, 3.0)));
    return a;
}

// ---------------------------------------------------------------- bookings

// What a finalize or a single upgrade added, so that reopening or deleting takes exactly that back.
struct Booking {
    // Quantity and character are a snapshot of the moment of booking. undo_booking compares them
    // with the lot as it is now to see whether it was sold from or moved.
    QVariantList lots;  // {id, qty, merchant_char}: lots created
    QList<qint64> sales, losses, upgrades, archive;
    // These pieces go back to lots that existed before the booking, unlike lots above, whose
    // records are dropped.
    QVariantList taken; // {inventory_id, qty}: pieces taken out of lots
    // One entry for each credited sale, so the same character may occur several times.
    QVariantList cash;  // {char_id, coins}: cash added to characters

    static QVariantList ids(const QList<qint64>& l) {
        QVariantList out;
        for (qint64 v : l) out.append(v);
        return out;
    }
    static QList<qint64> ids(const QVariant& v) {
        QList<qint64> out;
        for (const QVariant& x : v.toList()) out.append(x.toLongLong());
        return out;
    }
    // The stored keys follow the record lists, not the member names: lots go under "inventory" and
    // archive under "price_history". from and the import read the same keys, so a renamed key
    // would cut stored records off from their undo.
    QVariantMap to_map() const {
        return QVariantMap{{u"inventory"_s, lots}, {u"sales"_s, ids(sales)},   {u"losses"_s, ids(losses)},
                           {u"upgrades"_s, ids(upgrades)}, {u"price_history"_s, ids(archive)},
                           {u"taken"_s, taken}, {u"cash"_s, cash}};
    }
    // A record without booked_refs, or with a null there, gives an empty Booking, and undoing that
    // changes nothing.
    static Booking from(const QVariant& v) {
        const QVariantMap m = v.toMap();
        Booking b;
        b.lots = m.value(u"inventory"_s).toList();
        b.sales = ids(m.value(u"sales"_s));
        b.losses = ids(m.value(u"losses"_s));
        b.upgrades = ids(m.value(u"upgrades"_s));
        b.archive = ids(m.value(u"price_history"_s));
        b.taken = m.value(u"taken"_s).toList();
        b.cash = m.value(u"cash"_s).toList();
        return b;
    }
};

// Moves pieces out of a lot and notes them in the Booking. With lot_must_exist a missing lot is
// refused, as for a single upgrade. Otherwise it is skipped without a note, because a session's
// bag may name a lot deleted since, and an undo then has nothing to give back.
void take_piece(Work& w, qint64 lot_id, qint64 qty, Booking& bk, bool lot_must_exist) {
    auto lot = w.find(Inventory, lot_id);
    if (!lot) {
        if (lot_must_exist) refuse(u"Kaynak stok kaydı bulunamadı (no: %1)."_s.arg(lot_id));
        return;
    }
    const qint64 rem = core::integer(*lot, u"remaining_qty"_s);
    if (rem < qty)
        refuse(u"'%1 %2' stok kaydında yeterli adet yok (kalan %3)."_s.arg(core::text(*lot, u"upgrade_level"_s),
                                                                          core::text(*lot, u"item_name"_s))
                   .arg(rem));
    // total_qty stays as it was: the piece was used up, but it still counts as bought.
    lot->insert(u"remaining_qty"_s, rem - qty);
    w.put(Inventory, *lot);
    bk.taken.append(QVariantMap{{u"inventory_id"_s, lot_id}, {u"qty"_s, qty}});
}

// Takes back what a booking added. A lot that has since been sold or moved makes it impossible.
void undo_booking(Work& w, const Booking& bk, const QString& what) {
    // This first pass only checks. No record is dropped until each created lot that still exists
    // has proved to be unchanged, so a lot that was touched stops the undo before it starts.
    for (const QVariant& v : bk.lots) {
        const QVariantMap snap = v.toMap();
        auto lot = w.find(Inventory, snap.value(u"id"_s).toLongLong());
        if (!lot) continue; // deleted by the user meanwhile: nothing left to take back
        const qint64 qty = snap.value(u"qty"_s).toLongLong();
        // A lot booked with one piece that has since been sold has 0 remaining, which differs from
        // 1 and refuses the undo. Its prices and notes are not compared, so editing those does not
        // block it.
        if (core::integer(*lot, u"remaining_qty"_s) != qty || core::integer(*lot, u"total_qty"_s) != qty ||
            core::text(*lot, u"merchant_char"_s) != snap.value(u"merchant_char"_s).toString()) {
            refuse(u"%1 geri alınamaz: eklediği '%2 %3' stok kaydı sonradan satılmış veya başka çara taşınmış. "
                   u"Önce o satışı ya da aktarımı geri alın."_s
                       .arg(what, core::text(*lot, u"upgrade_level"_s), core::text(*lot, u"item_name"_s)),
                   409);
        }
    }
    for (const QVariant& v : bk.lots) w.drop(Inventory, v.toMap().value(u"id"_s).toLongLong());
    for (qint64 id : bk.sales) w.drop(Sales, id);
    for (qint64 id : bk.losses) w.drop(Losses, id);
    for (qint64 id : bk.upgrades) w.drop(Upgrades, id);
    for (qint64 id : bk.archive) w.drop(PriceHistory, id);
    // Pieces go back to the lots they came from; a lot deleted meanwhile is not created again for
    // them.
    for (const QVariant& v : bk.taken) {
        const QVariantMap t = v.toMap();
        auto lot = w.find(Inventory, t.value(u"inventory_id"_s).toLongLong());
        if (!lot) continue;
        const qint64 rem = core::integer(*lot, u"remaining_qty"_s) + t.value(u"qty"_s).toLongLong();
        lot->insert(u"remaining_qty"_s, rem);
        // Keeps remaining at or below total. If a lot of 5 lost one piece and its total was then
        // edited down to 4, returning the piece makes 5 remaining, so the total is raised to 5 as
        // well.
        if (core::integer(*lot, u"total_qty"_s) < rem) lot->insert(u"total_qty"_s, rem);
        w.put(Inventory, *lot);
    }
    // The character is read afresh in each round, so several booked sales of one character are
    // subtracted one after the other. A deleted character is passed over.
    for (const QVariant& v : bk.cash) {
        const QVariantMap c = v.toMap();
        auto ch = w.find(MerchantChars, c.value(u"char_id"_s).toLongLong());
        if (!ch) continue;
        // Taking back less than was booked would leave money that a new finalize books again.
        const qint64 booked = c.value(u"coins"_s).toLongLong();
        const qint64 cash = core::integer(*ch, u"cash_coins"_s);
        // The check is made entry by entry: with 100 in cash and booked sales of 60 and 60, the
        // first is taken back and the second refuses the undo at 40.
        if (cash < booked)
            refuse(u"%1 geri alınamaz: '%2' çarına eklenen %3 nakit geri alınmalı ama çarın nakiti şu an %4. "
                   u"Önce çarın nakitini düzeltin."_s
                       .arg(what, core::text(*ch, u"name"_s), datadesk::format_money(booked), datadesk::format_money(cash)),
                   409);
        ch->insert(u"cash_coins"_s, cash - booked);
        w.put(MerchantChars, *ch);
    }
}

// ---------------------------------------------------------------- stock

const QStringList DISPOSITIONS{u"list_on_market"_s, u"sold_immediately"_s};
// "pending" stands for a missing status throughout the session code, and bulk_status treats a
// status outside this list as pending too.
const QStringList ITEM_STATUSES{u"pending"_s, u"passed"_s, u"burned"_s, u"skipped"_s};
const QStringList COST_MODES{u"absorb_into_passed"_s, u"split_burn_to_loss"_s};

// Writes the known fields of a lot with checked values. When creating, each field is set, with a
// default where the body has none; in an update just the keys present in the body are touched.
// Both callers copy the raw body into the lot beforehand, so a field left out here would be stored
// as it came.
void read_stock_fields(const Work& w, const Body& b, QVariantMap& lot, bool creating) {
    auto text_field = [&](const QString& k, const QString& def) {
        if (creating || b.contains(k)) lot.insert(k, get_text(b, k, creating ? def : core::text(lot, k)));
    };
    if (creating || b.contains(u"item_name"_s)) lot.insert(u"item_name"_s, get_required_text(b, u"item_name"_s));
    if (creating || b.contains(u"upgrade_level"_s))
        lot.insert(u"upgrade_level"_s, get_text(b, u"upgrade_level"_s).trimmed());
    text_field(u"category"_s, QString());
    text_field(u"server_name"_s, default_server(w));
    text_field(u"merchant_char"_s, QString());
    text_field(u"buy_type"_s, u"Buy Pazar"_s);
    if (creating || b.contains(u"custom_image"_s))
        lot.insert(u"custom_image"_s, get_text(b, u"custom_image"_s, QString(), MAX_IMAGE));
    if (creating || b.contains(u"notes"_s)) lot.insert(u"notes"_s, get_text(b, u"notes"_s).trimmed());
    // The fallback is the amount already in the lot, or 0 when there is none.
    if (creating || b.contains(u"buy_unit_coins"_s))
        lot.insert(u"buy_unit_coins"_s, get_coins(b, u"buy_unit_coins"_s, core::integer(lot, u"buy_unit_coins"_s)));
    if (creating || b.contains(u"target_sell_unit_coins"_s))
        lot.insert(u"target_sell_unit_coins"_s,
                   get_coins(b, u"target_sell_unit_coins"_s, core::integer(lot, u"target_sell_unit_coins"_s)));
    // Sending an empty date in an update sets the purchase time to now rather than clearing it.
    if (creating || b.contains(u"bought_at"_s)) lot.insert(u"bought_at"_s, date_or_now(b, u"bought_at"_s));
}

void post_inventory(Work& w, const Body& b) {
    check_unknown(b);
    // One piece is assumed when the body gives no quantity; zero and negative numbers fall outside
    // the range.
    const qint64 qty = get_int(b, u"qty"_s, 1, 1, MAX_COUNT);
    const bool deduct = get_bool(b, u"deduct_char_cash"_s);
    // qty and deduct_char_cash belong to the request and are not stored. The two stored quantities
    // are set from qty below, so a new lot starts with remaining equal to total whatever the body
    // says.
    QVariantMap lot = strip(b, {u"qty", u"deduct_char_cash", u"total_qty", u"remaining_qty"});
    read_stock_fields(w, b, lot, true);
    lot.insert(u"total_qty"_s, qty);
    lot.insert(u"remaining_qty"_s, qty);
    const QString ch = lot.value(u"merchant_char"_s).toString();
    // Without a character there is no cash to take from, so the flag then has no effect.
    if (deduct && !ch.isEmpty()) {
        // Three pieces at 2000000 coins cost 6000000. A product over the limit is refused here,
        // and change_cash refuses when the character holds less than the cost, both before the lot
        // is added.
        const qint64 cost = checked_mul(lot.value(u"buy_unit_coins"_s).toLongLong(), qty, u"Alış maliyeti"_s);
        change_cash(w, ch, lot.value(u"server_name"_s).toString(), -cost);
    }
    w.add(Inventory, lot);
}

void put_inventory(Work& w, qint64 id, const Body& b) {
    check_unknown(b);
    QVariantMap lot = w.need(Inventory, id);
    const Body clean = strip(b, {u"qty", u"deduct_char_cash"});
    // The raw values go in first so that unknown keys are kept; read_stock_fields and the quantity
    // checks then replace the known ones. The order matters, as a later raw copy would undo the
    // checks.
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) lot.insert(it.key(), it.value());
    read_stock_fields(w, b, lot, false);
    const qint64 total = get_int(b, u"total_qty"_s, core::integer(lot, u"total_qty"_s), 0, MAX_COUNT);
    const qint64 rem = get_int(b, u"remaining_qty"_s, core::integer(lot, u"remaining_qty"_s), 0, MAX_COUNT);
    // Both figures are judged after the merge. A lot with total 5 and remaining 4 cannot be cut to
    // total 3 unless the body lowers remaining in the same request.
    if (rem > total) refuse(u"Kalan adet (%1) toplam adetten (%2) büyük olamaz."_s.arg(rem).arg(total));
    lot.insert(u"total_qty"_s, total);
    lot.insert(u"remaining_qty"_s, rem);
    lot.insert(u"id"_s, id);
    w.put(Inventory, lot);
}

// Sells pieces of a lot: the lot shrinks, a sale and an archive entry are added and, on request,
// the character is credited. The body is read field by field and not stored as a whole, hence no
// check_unknown.
void sell_inventory(Work& w, qint64 id, const Body& b) {
    QVariantMap lot = w.need(Inventory, id);
    const qint64 rem = core::integer(lot, u"remaining_qty"_s);
    const qint64 qty = get_int(b, u"qty"_s, 1, 1, MAX_COUNT);
    if (qty > rem)
        refuse(u"Satılmak istenen adet (%1) stoktaki kalan adetten (%2) fazla olamaz."_s.arg(qty).arg(rem));
    SaleInput in;
    in.base = lot;
    in.qty = qty;
    // A negative purchase price in the stored lot counts as 0.
    in.buy = std::max<qint64>(0, core::integer(lot, u"buy_unit_coins"_s));
    in.sell = get_coins(b, u"sell_unit_coins"_s);
    if (in.sell <= 0) refuse(u"Lütfen geçerli bir satış fiyatı girin (sell_unit_coins 0'dan büyük olmalı)."_s);
    // The results are dropped; these two calls refuse totals that calc_sale_preview would
    // otherwise saturate.
    checked_mul(in.sell, qty, u"Satış tutarı"_s);
    checked_mul(in.buy, qty, u"Alış tutarı"_s);
    in.tax = get_rate(b, u"tax_rate"_s, default_tax(w));
    in.method = get_text(b, u"sale_method"_s).trimmed();
    in.sold_at = date_or_now(b, u"sold_at"_s);
    in.bought_at = core::text(lot, u"bought_at"_s);
    in.notes = get_text(b, u"notes"_s).trimmed();
    const bool sync = get_bool(b, u"sync_char_cash"_s);

    QVariantMap sale = make_sale(in);
    // The link to the lot is what lets put_sale and delete_sale move pieces back later.
    sale.insert(u"inventory_id"_s, id);
    // Only the remaining count drops. total_qty goes on counting the pieces bought, so 10 bought
    // and 3 sold reads as 7 of 10.
    lot.insert(u"remaining_qty"_s, rem - qty);
    w.put(Inventory, lot);
    w.add(Sales, sale);
    w.add(PriceHistory, archive_from_sale(sale));
    const QString ch = core::text(lot, u"merchant_char"_s);
    // The credit is the gross less tax, without subtracting the purchase price. For a gross of
    // 3000 at 3 percent the character receives 2910.
    if (sync && !ch.isEmpty())
        change_cash(w, ch, core::text(lot, u"server_name"_s), sale.value(u"net_cash_coins"_s).toLongLong());
}

// Records a purchase and its sale in one step, with no stock lot in between. The sale carries no
// inventory_id, so editing or deleting it later moves no stock.
void quick_flip(Work& w, const Body& b) {
    check_unknown(b);
    SaleInput in;
    in.base.insert(u"item_name"_s, get_required_text(b, u"item_name"_s));
    in.base.insert(u"upgrade_level"_s, get_text(b, u"upgrade_level"_s).trimmed());
    in.base.insert(u"category"_s, get_text(b, u"category"_s));
    in.base.insert(u"server_name"_s, get_text(b, u"server_name"_s, default_server(w)));
    in.base.insert(u"merchant_char"_s, get_text(b, u"merchant_char"_s));
    in.base.insert(u"custom_image"_s, get_text(b, u"custom_image"_s, QString(), MAX_IMAGE));
    in.qty = get_int(b, u"qty"_s, 1, 1, MAX_COUNT);
    in.buy = get_coins(b, u"buy_unit_coins"_s);
    in.sell = get_coins(b, u"sell_unit_coins"_s);
    if (in.sell <= 0) refuse(u"Lütfen geçerli bir satış fiyatı girin (sell_unit_coins 0'dan büyük olmalı)."_s);
    checked_mul(in.sell, in.qty, u"Satış tutarı"_s);
    checked_mul(in.buy, in.qty, u"Alış tutarı"_s);
    in.tax = get_rate(b, u"tax_rate"_s, default_tax(w));
    in.method = get_text(b, u"sale_method"_s).trimmed();
    in.bought_at = date_or_now(b, u"bought_at"_s);
    in.sold_at = date_or_now(b, u"sold_at"_s);
    in.notes = get_text(b, u"notes"_s).trimmed();
    const bool sync = get_bool(b, u"sync_char_profit"_s);
    QVariantMap sale = make_sale(in);
    // make_sale knows no buy_type, so it is set on the finished sale.
    sale.insert(u"buy_type"_s, get_text(b, u"buy_type"_s, u"Buy Pazar"_s));
    w.add(Sales, sale);
    w.add(PriceHistory, archive_from_sale(sale));
    const QString ch = in.base.value(u"merchant_char"_s).toString();
    // The character gets the net profit here, not the net cash as in sell_inventory, because no
    // purchase price was taken from the character for this deal. Two pieces bought at 1000 and
    // sold at 1500 with 3 percent tax add 910. A loss is negative and lowers the cash, and
    // change_cash refuses it when the cash is too small.
    if (sync && !ch.isEmpty())
        change_cash(w, ch, in.base.value(u"server_name"_s).toString(), sale.value(u"net_profit_coins"_s).toLongLong());
}

// Gives a lot, or part of it, to a character. An empty character name is accepted and clears the
// assignment of the pieces concerned.
void assign_inventory(Work& w, qint64 id, const Body& b) {
    QVariantMap lot = w.need(Inventory, id);
    const QString ch = get_text(b, u"merchant_char"_s).trimmed();
    const qint64 rem = core::integer(lot, u"remaining_qty"_s);
    // Without a quantity the whole remainder moves. The floor of 1 lets a sold-out lot be assigned
    // as well: with 0 remaining, qty is 1 and the branch for a full move takes it.
    const qint64 qty = get_int(b, u"qty"_s, std::max<qint64>(rem, 1), 1, MAX_COUNT);
    if (qty > std::max<qint64>(rem, 1))
        refuse(u"Aktarılacak adet (%1) stoktaki kalan adetten (%2) fazla olamaz."_s.arg(qty).arg(rem));
    // Keeps a price that was not sent apart from a price of 0, so the lot's own target price
    // survives when the request names none.
    const bool has_price = has(b, u"target_sell_unit_coins"_s);
    const qint64 price = get_coins(b, u"target_sell_unit_coins"_s);
    // A full move keeps the record, its id and its total, including the pieces already sold from
    // it.
    if (qty >= rem) {
        lot.insert(u"merchant_char"_s, ch);
        if (has_price) lot.insert(u"target_sell_unit_coins"_s, price);
        w.put(Inventory, lot);
        return;
    }
    // A partial move splits the lot. The new part inherits purchase price, purchase date and the
    // remaining fields, and gets an id of its own from add.
    QVariantMap part = lot;
    part.remove(u"id"_s);
    part.insert(u"merchant_char"_s, ch);
    part.insert(u"total_qty"_s, qty);
    part.insert(u"remaining_qty"_s, qty);
    if (has_price) part.insert(u"target_sell_unit_coins"_s, price);
    // The moved pieces leave the total too, so the two records add up to the old one: 10 total
    // with 6 remaining, 2 moved, gives 8 with 4 and a new lot of 2 with 2.
    lot.insert(u"total_qty"_s, core::integer(lot, u"total_qty"_s) - qty);
    lot.insert(u"remaining_qty"_s, rem - qty);
    w.put(Inventory, lot);
    w.add(Inventory, part);
}

// ---------------------------------------------------------------- sales

void put_sale(Work& w, qint64 id, const Body& b) {
    check_unknown(b);
    QVariantMap sale = w.need(Sales, id);
    // Must be read before the body is merged, since the merge overwrites qty and the difference
    // for the lot would come out as zero.
    const qint64 old_qty = core::integer(sale, u"qty"_s, 1);
    // The derived figures are recomputed below, and inventory_id is fixed when the sale is made,
    // so a body cannot point the sale at another lot.
    const Body clean = strip(b, {u"tax_coins", u"net_cash_coins", u"net_profit_coins", u"inventory_id"});
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) sale.insert(it.key(), it.value());
    if (b.contains(u"item_name"_s)) sale.insert(u"item_name"_s, get_required_text(b, u"item_name"_s));
    for (const char16_t* k : {u"upgrade_level", u"category", u"server_name", u"merchant_char", u"sale_method",
                              u"bought_at", u"source_type", u"notes"}) {
        const QString key = QString::fromUtf16(k);
        if (b.contains(key)) sale.insert(key, get_text(b, key).trimmed());
    }
    if (b.contains(u"sold_at"_s)) sale.insert(u"sold_at"_s, date_or_now(b, u"sold_at"_s));
    const qint64 qty = get_int(b, u"qty"_s, old_qty, 1, MAX_COUNT);
    const qint64 buy = get_coins(b, u"buy_unit_coins"_s, core::integer(sale, u"buy_unit_coins"_s));
    const qint64 sell = get_coins(b, u"sell_unit_coins"_s, core::integer(sale, u"sell_unit_coins"_s));
    // Both totals are checked with the new quantity and prices together, since a change to either
    // one can push the product over the limit.
    checked_mul(sell, qty, u"Satış tutarı"_s);
    checked_mul(buy, qty, u"Alış tutarı"_s);
    const double tax = get_rate(b, u"tax_rate"_s, core::real(sale, u"tax_rate"_s, 3.0));
    sale.insert(u"qty"_s, qty);
    sale.insert(u"buy_unit_coins"_s, buy);
    sale.insert(u"sell_unit_coins"_s, sell);
    sale.insert(u"tax_rate"_s, tax);
    if (core::text(sale, u"sale_method"_s).isEmpty()) sale.insert(u"sale_method"_s, sale_method_for(tax));
    // Runs after the four inputs are stored. The archive entry and the character's cash booked at
    // the time of the sale are left as they are.
    apply_sale_figures(sale);

    // A changed quantity moves the difference between the sale and its lot, when that still exists.
    const qint64 delta = qty - old_qty;
    // A sale with no link, such as one from quick_flip, has no lot to adjust.
    if (delta != 0 && sale.contains(u"inventory_id"_s)) {
        if (auto lot = w.find(Inventory, core::integer(sale, u"inventory_id"_s))) {
            // A rise from 2 to 5 takes 3 more pieces from the lot; a drop from 5 to 2 has delta -3
            // and returns 3.
            const qint64 rem = core::integer(*lot, u"remaining_qty"_s) - delta;
            if (rem < 0) refuse(u"Stokta yeterli adet yok: satış adedi en fazla %1 olabilir."_s.arg(qty - rem));
            lot->insert(u"remaining_qty"_s, rem);
            // Returning pieces may lift remaining above a total that was edited down meanwhile;
            // the total follows so that remaining stays within it.
            if (core::integer(*lot, u"total_qty"_s) < rem) lot->insert(u"total_qty"_s, rem);
            w.put(Inventory, *lot);
        }
    }
    w.put(Sales, sale);
}

// Drops the sale and returns its pieces to the lot when that still exists. The archive entry
// stays, and cash credited at the time is not taken back.
void delete_sale(Work& w, qint64 id) {
    const QVariantMap sale = w.need(Sales, id);
    if (sale.contains(u"inventory_id"_s)) {
        if (auto lot = w.find(Inventory, core::integer(sale, u"inventory_id"_s))) {
            // A sale without a quantity returns one piece, and a negative quantity returns none.
            const qint64 rem = core::integer(*lot, u"remaining_qty"_s) + std::max<qint64>(0, core::integer(sale, u"qty"_s, 1));
            lot->insert(u"remaining_qty"_s, rem);
            if (core::integer(*lot, u"total_qty"_s) < rem) lot->insert(u"total_qty"_s, rem);
            w.put(Inventory, *lot);
        }
    }
    w.drop(Sales, id);
}

// ---------------------------------------------------------------- merchant characters

void check_unique_char(const Work& w, const QString& name, const QString& server, qint64 except) {
    // Name and server are compared exactly, letter case included, and the same name on two servers
    // is allowed. except is the id of the record being changed, so that it does not collide with
    // itself; a new record passes 0.
    for (const QVariant& v : w.list(MerchantChars)) {
        const QVariantMap c = v.toMap();
        if (c.value(u"id"_s).toLongLong() != except && core::text(c, u"name"_s) == name &&
            core::text(c, u"server_name"_s) == server)
            refuse(u"'%1' sunucusunda '%2' adlı bir pazar çarı zaten var."_s.arg(server, name));
    }
}

// Follows the scheme of read_stock_fields: defaults when creating, just the sent keys in an
// update.
void read_char_fields(const Work& w, const Body& b, QVariantMap& c, bool creating) {
    if (creating || b.contains(u"name"_s)) c.insert(u"name"_s, get_required_text(b, u"name"_s).trimmed());
    if (creating || b.contains(u"server_name"_s))
        c.insert(u"server_name"_s, get_text(b, u"server_name"_s, default_server(w)));
    if (creating || b.contains(u"role"_s)) {
        const QString role = get_text(b, u"role"_s).trimmed();
        // A blank role falls back to the default in an update too, so the role cannot be emptied.
        c.insert(u"role"_s, role.isEmpty() ? u"Sell Pazar"_s : role);
    }
    if (creating || b.contains(u"cash_coins"_s)) c.insert(u"cash_coins"_s, get_coins(b, u"cash_coins"_s));
    if (creating || b.contains(u"notes"_s)) c.insert(u"notes"_s, get_text(b, u"notes"_s).trimmed());
}

void post_char(Work& w, const Body& b) {
    check_unknown(b);
    QVariantMap c = strip(b);
    read_char_fields(w, b, c, true);
    // Checked after read_char_fields, because the server may have come from the default in the
    // settings rather than from the body.
    check_unique_char(w, c.value(u"name"_s).toString(), c.value(u"server_name"_s).toString(), 0);
    w.add(MerchantChars, c);
}

// A new nick follows into the records that name the character on its server.
void rename_char(Work& w, const QString& from, const QString& to, const QString& server) {
    for (Kind k : {Inventory, Sales}) {
        // Taken as a separate list because put changes the stored one during the loop.
        const QVariantList list = w.list(k);
        for (const QVariant& v : list) {
            QVariantMap r = v.toMap();
            // The server is compared as well, so records of a character with the same name on
            // another server keep their name.
            if (core::text(r, u"merchant_char"_s) != from || core::text(r, u"server_name"_s) != server) continue;
            r.insert(u"merchant_char"_s, to);
            w.put(k, r);
        }
    }
    const QVariantList sessions = w.list(UpgradeSessions);
    for (const QVariant& v : sessions) {
        QVariantMap s = v.toMap();
        // Bag items carry no server of their own; the server of their session decides for them.
        if (core::text(s, u"server_name"_s) != server) continue;
        const qint64 sid = s.value(u"id"_s).toLongLong();
        if (core::text(s, u"default_target_char"_s) == from) {
            s.insert(u"default_target_char"_s, to);
            w.put(UpgradeSessions, s);
        }
        for (const QVariant& iv : s.value(u"items"_s).toList()) {
            QVariantMap it = iv.toMap();
            if (core::text(it, u"target_merchant_char"_s) != from) continue;
            it.insert(u"target_merchant_char"_s, to);
            // Items are saved one by one through put_item, apart from the put of the session that
            // holds them.
            w.put_item(sid, it);
        }
    }
}

void put_char(Work& w, qint64 id, const Body& b) {
    check_unknown(b);
    QVariantMap c = w.need(MerchantChars, id);
    // The old name and server are kept from before the merge, both to see what changed and to find
    // the records that still carry them.
    const QString old_name = core::text(c, u"name"_s);
    const QString old_server = core::text(c, u"server_name"_s);
    const Body clean = strip(b);
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) c.insert(it.key(), it.value());
    read_char_fields(w, b, c, false);
    c.insert(u"id"_s, id);
    const QString name = core::text(c, u"name"_s);
    const QString server = core::text(c, u"server_name"_s);
    // The check runs just when name or server changed, so other fields can be edited without it.
    if (name != old_name || server != old_server) check_unique_char(w, name, server, id);
    w.put(MerchantChars, c);
    // The old server is passed because the stock, sales and sessions to be renamed were stored
    // under it.
    if (name != old_name) rename_char(w, old_name, name, old_server);
}

// ---------------------------------------------------------------- simple records

void post_price(Work& w, const Body& b, qint64 id) {
    check_unknown(b);
    // An id of 0 means a new entry, otherwise the stored one is loaded and refused if unknown. The
    // other handlers called through the Simple table share this convention.
    QVariantMap r = id ? w.need(PriceHistory, id) : QVariantMap();
    const bool creating = id == 0;
    // The profit per piece is worked out below, so a value sent by the client is ignored.
    const Body clean = strip(b, {u"net_profit_unit_coins"});
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) r.insert(it.key(), it.value());
    if (creating || b.contains(u"item_name"_s)) r.insert(u"item_name"_s, get_required_text(b, u"item_name"_s));
    if (creating || b.contains(u"upgrade_level"_s)) r.insert(u"upgrade_level"_s, get_text(b, u"upgrade_level"_s).trimmed());
    if (creating || b.contains(u"category"_s)) r.insert(u"category"_s, get_text(b, u"category"_s));
    if (creating || b.contains(u"server_name"_s)) r.insert(u"server_name"_s, get_text(b, u"server_name"_s, default_server(w)));
    // Quantity, prices and rate are read on each call, unlike the guarded fields above: when the
    // body lacks one, the fallback is the stored value, so an update leaves it unchanged.
    r.insert(u"qty"_s, get_int(b, u"qty"_s, core::integer(r, u"qty"_s, 1), 1, MAX_COUNT));
    r.insert(u"buy_unit_coins"_s, get_coins(b, u"buy_unit_coins"_s, core::integer(r, u"buy_unit_coins"_s)));
    r.insert(u"sell_unit_coins"_s, get_coins(b, u"sell_unit_coins"_s, core::integer(r, u"sell_unit_coins"_s)));
    // A new entry takes the tax rate from the settings, while an update keeps the entry's own, so
    // changing the default later does not alter old entries.
    r.insert(u"tax_rate"_s, get_rate(b, u"tax_rate"_s, creating ? default_tax(w) : core::real(r, u"tax_rate"_s, 3.0)));
    if (creating || b.contains(u"sold_at"_s)) r.insert(u"sold_at"_s, date_or_now(b, u"sold_at"_s));
    if (creating || b.contains(u"notes"_s)) r.insert(u"notes"_s, get_text(b, u"notes"_s).trimmed());
    // Reads the figures back from the record, so it reflects stored and newly sent values
    // together.
    r.insert(u"net_profit_unit_coins"_s,
             unit_profit(core::integer(r, u"buy_unit_coins"_s), core::integer(r, u"sell_unit_coins"_s),
                         core::real(r, u"tax_rate"_s, 3.0)));
    if (creating) w.add(PriceHistory, r);
    else w.put(PriceHistory, r);
}

// Same scheme as post_price, but a reference entry has two prices and no derived profit to
// recompute.
void post_watch(Work& w, const Body& b, qint64 id) {
    check_unknown(b);
    QVariantMap r = id ? w.need(Watchlist, id) : QVariantMap();
    const bool creating = id == 0;
    const Body clean = strip(b);
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) r.insert(it.key(), it.value());
    if (creating || b.contains(u"item_name"_s)) r.insert(u"item_name"_s, get_required_text(b, u"item_name"_s));
    if (creating || b.contains(u"upgrade_level"_s)) r.insert(u"upgrade_level"_s, get_text(b, u"upgrade_level"_s).trimmed());
    if (creating || b.contains(u"category"_s)) r.insert(u"category"_s, get_text(b, u"category"_s));
    if (creating || b.contains(u"server_name"_s)) r.insert(u"server_name"_s, get_text(b, u"server_name"_s, default_server(w)));
    r.insert(u"ref_buy_coins"_s, get_coins(b, u"ref_buy_coins"_s, core::integer(r, u"ref_buy_coins"_s)));
    r.insert(u"ref_sell_coins"_s, get_coins(b, u"ref_sell_coins"_s, core::integer(r, u"ref_sell_coins"_s)));
    r.insert(u"tax_rate"_s, get_rate(b, u"tax_rate"_s, creating ? default_tax(w) : core::real(r, u"tax_rate"_s, 3.0)));
    if (creating || b.contains(u"notes"_s)) r.insert(u"notes"_s, get_text(b, u"notes"_s).trimmed());
    // Not tied to creating, so a new entry without an image gets no custom_image key, in contrast
    // to stock lots and custom items.
    if (b.contains(u"custom_image"_s)) r.insert(u"custom_image"_s, get_text(b, u"custom_image"_s, QString(), MAX_IMAGE));
    if (creating) w.add(Watchlist, r);
    else w.put(Watchlist, r);
}

void post_custom(Work& w, const Body& b, qint64 id) {
    check_unknown(b);
    QVariantMap r = id ? w.need(CustomItems, id) : QVariantMap();
    const bool creating = id == 0;
    const Body clean = strip(b);
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) r.insert(it.key(), it.value());
    if (creating || b.contains(u"name"_s)) r.insert(u"name"_s, get_required_text(b, u"name"_s).trimmed());
    if (creating || b.contains(u"category"_s)) r.insert(u"category"_s, get_text(b, u"category"_s));
    if (creating || b.contains(u"sub_type"_s)) r.insert(u"sub_type"_s, get_text(b, u"sub_type"_s, u"Özel"_s));
    if (creating || b.contains(u"default_upg"_s)) r.insert(u"default_upg"_s, get_text(b, u"default_upg"_s).trimmed());
    // Read as a count, not as coins, so the limit for counts applies.
    r.insert(u"kc_price"_s, get_count(b, u"kc_price"_s, core::integer(r, u"kc_price"_s)));
    if (creating || b.contains(u"icon_type"_s)) r.insert(u"icon_type"_s, get_text(b, u"icon_type"_s, u"chest"_s));
    if (creating || b.contains(u"custom_image"_s))
        r.insert(u"custom_image"_s, get_text(b, u"custom_image"_s, QString(), MAX_IMAGE));
    if (creating) w.add(CustomItems, r);
    else w.put(CustomItems, r);
}

void post_capital(Work& w, const Body& b, qint64 id) {
    check_unknown(b);
    QVariantMap r = id ? w.need(CapitalLogs, id) : QVariantMap();
    const bool creating = id == 0;
    // created_at is set once by the service when the entry is made; a body cannot set or move it.
    const Body clean = strip(b, {u"created_at"});
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) r.insert(it.key(), it.value());
    if (creating || b.contains(u"log_type"_s))
        r.insert(u"log_type"_s, get_enum(b, u"log_type"_s, {u"giris"_s, u"cikis"_s}, QString()));
    // Tested on the merged record, which covers a new entry that names no type as well as a stored
    // one whose type is empty.
    if (core::text(r, u"log_type"_s).isEmpty()) refuse(field_label(u"log_type"_s) + u" seçilmeli (giris veya cikis)."_s);
    const qint64 amount = get_coins(b, u"amount_coins"_s, core::integer(r, u"amount_coins"_s));
    // The amount has to be positive because the direction lies in log_type, not in a sign.
    if (amount <= 0) refuse(u"Geçerli bir tutar girin (amount_coins 0'dan büyük olmalı)."_s);
    r.insert(u"amount_coins"_s, amount);
    if (creating || b.contains(u"description"_s)) r.insert(u"description"_s, get_text(b, u"description"_s).trimmed());
    if (creating) {
        r.insert(u"created_at"_s, now());
        w.add(CapitalLogs, r);
    } else {
        w.put(CapitalLogs, r);
    }
}

void post_loss(Work& w, const Body& b, qint64 id) {
    check_unknown(b);
    QVariantMap r = id ? w.need(Losses, id) : QVariantMap();
    const bool creating = id == 0;
    const Body clean = strip(b);
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) r.insert(it.key(), it.value());
    if (creating || b.contains(u"item_name"_s)) r.insert(u"item_name"_s, get_required_text(b, u"item_name"_s).trimmed());
    if (creating || b.contains(u"server_name"_s)) r.insert(u"server_name"_s, get_text(b, u"server_name"_s, default_server(w)));
    if (creating || b.contains(u"category"_s)) r.insert(u"category"_s, get_text(b, u"category"_s, u"Diğer"_s));
    if (creating || b.contains(u"upgrade_level"_s)) r.insert(u"upgrade_level"_s, get_text(b, u"upgrade_level"_s).trimmed());
    // Zero is accepted here, although finalize_session writes no loss record for a cost of zero.
    r.insert(u"loss_coins"_s, get_coins(b, u"loss_coins"_s, core::integer(r, u"loss_coins"_s)));
    if (creating || b.contains(u"lost_at"_s)) r.insert(u"lost_at"_s, date_or_now(b, u"lost_at"_s));
    if (creating || b.contains(u"notes"_s)) r.insert(u"notes"_s, get_text(b, u"notes"_s).trimmed());
    if (creating) w.add(Losses, r);
    else w.put(Losses, r);
}

// ---------------------------------------------------------------- single upgrades

qint64 upgrade_total(const QVariantMap& r) {
    // Total = item cost + scrolls × scroll price + extra material. An item of 1000 with 2 scrolls
    // at 300 and 50 of extras costs 1650. The product and both sums are checked, so an excessive
    // cost is refused instead of being stored capped.
    const qint64 scrolls = checked_mul(core::integer(r, u"scroll_qty"_s), core::integer(r, u"scroll_unit_coins"_s),
                                       u"Scroll maliyeti"_s);
    return checked_add(checked_add(core::integer(r, u"item_base_cost_coins"_s), scrolls, u"Toplam maliyet"_s),
                       core::integer(r, u"extra_material_coins"_s), u"Toplam maliyet"_s);
}

// Texts follow the scheme of read_stock_fields. The coin amounts and the scroll count are read
// each time with the record's own value as fallback, so upgrade_total finds them set afterwards.
void read_upgrade_fields(const Work& w, const Body& b, QVariantMap& r, bool creating) {
    if (creating || b.contains(u"item_name"_s)) r.insert(u"item_name"_s, get_required_text(b, u"item_name"_s));
    auto text = [&](const QString& k, const QString& def) {
        if (creating || b.contains(k)) r.insert(k, get_text(b, k, def).trimmed());
    };
    text(u"from_level"_s, u"+6"_s);
    text(u"to_level"_s, u"+7"_s);
    text(u"category"_s, u"Silah"_s);
    if (creating || b.contains(u"server_name"_s)) r.insert(u"server_name"_s, get_text(b, u"server_name"_s, default_server(w)));
    text(u"scroll_name"_s, u"BUS"_s);
    text(u"extra_material_name"_s, QString());
    text(u"notes"_s, QString());
    if (creating || b.contains(u"attempted_at"_s)) r.insert(u"attempted_at"_s, date_or_now(b, u"attempted_at"_s));
    for (const char16_t* k : {u"item_base_cost_coins", u"scroll_unit_coins", u"extra_material_coins", u"target_or_sell_coins"}) {
        const QString key = QString::fromUtf16(k);
        r.insert(key, get_coins(b, key, core::integer(r, key)));
    }
    // A missing scroll count means 0 in a new attempt but 1 in a stored record that lacks the
    // field.
    r.insert(u"scroll_qty"_s, get_count(b, u"scroll_qty"_s, core::integer(r, u"scroll_qty"_s, creating ? 0 : 1)));
}

// The lot produced by a successful attempt: a single piece at the level reached. Its purchase
// price is the whole cost of the attempt, so a later sale counts the scrolls and extras against
// the profit.
QVariantMap lot_from_upgrade(const QVariantMap& r, qint64 cost, const QString& custom_image) {
    return QVariantMap{{u"item_name"_s, r.value(u"item_name"_s)},
                       {u"upgrade_level"_s, r.value(u"to_level"_s)},
                       {u"category"_s, r.value(u"category"_s)},
                       {u"server_name"_s, r.value(u"server_name"_s)},
                       {u"merchant_char"_s, r.value(u"merchant_char"_s)},
                       {u"buy_type"_s, u"Upgrade Başarılı"_s},
                       {u"total_qty"_s, 1},
                       {u"remaining_qty"_s, 1},
                       {u"buy_unit_coins"_s, cost},
                       {u"target_sell_unit_coins"_s, r.value(u"target_or_sell_coins"_s)},
                       {u"custom_image"_s, custom_image},
                       {u"notes"_s, u"Upgrade: %1 → %2"_s.arg(core::text(r, u"from_level"_s), core::text(r, u"to_level"_s))},
                       {u"bought_at"_s, r.value(u"attempted_at"_s)}};
}

// Records one upgrade attempt and books its outcome: a stock lot, a finished sale, or a loss. The
// ids of what it creates go into a Booking stored with the attempt, which put_upgrade and
// delete_upgrade read later.
void post_upgrade(Work& w, const Body& b) {
    check_unknown(b);
    QVariantMap r = strip(b, {u"total_cost_coins"});
    read_upgrade_fields(w, b, r, true);
    const auto src = get_opt_id(b, u"source_inventory_id"_s);
    // Stored as an explicit null when there is no source, so the key is present in each record.
    r.insert(u"source_inventory_id"_s, src ? QVariant(*src) : QVariant::fromValue(nullptr));
    r.insert(u"merchant_char"_s, get_text(b, u"merchant_char"_s).trimmed());
    const bool success = get_bool(b, u"is_success"_s);
    r.insert(u"is_success"_s, success);
    const QString disp = get_enum(b, u"sell_disposition"_s, DISPOSITIONS, u"list_on_market"_s);
    r.insert(u"sell_disposition"_s, disp);
    r.insert(u"tax_rate"_s, get_rate(b, u"tax_rate"_s, default_tax(w)));
    const qint64 price = r.value(u"target_or_sell_coins"_s).toLongLong();
    // An item listed on the market may have no price yet, but one already sold needs it for the
    // sale record.
    if (success && disp == u"sold_immediately"_s && price <= 0)
        refuse(u"Zaten satıldı seçeneği için satış fiyatını girin."_s);
    const qint64 total = upgrade_total(r);
    r.insert(u"total_cost_coins"_s, total);

    // The records created below carry this id in source_upgrade_id before the attempt itself is
    // stored. It matches as long as no other upgrade is added between here and the add at the end.
    const qint64 uid = w.peek_id(Upgrades);
    Booking bk;
    QString image;
    if (src) {
        // The image has to come from the source lot, which also proves here that the lot exists.
        image = core::text(w.need(Inventory, *src), u"custom_image"_s);
        // The piece is used up whatever the outcome: on success it returns as the new lot or sale,
        // on failure as the loss.
        take_piece(w, *src, 1, bk, true);
    }
    if (success && disp == u"list_on_market"_s) {
        QVariantMap lot = lot_from_upgrade(r, total, image);
        lot.insert(u"source_upgrade_id"_s, uid);
        const qint64 lid = w.add(Inventory, lot);
        bk.lots.append(QVariantMap{{u"id"_s, lid}, {u"qty"_s, 1}, {u"merchant_char"_s, lot.value(u"merchant_char"_s)}});
    } else if (success) {
        SaleInput in;
        in.base = QVariantMap{{u"item_name"_s, r.value(u"item_name"_s)}, {u"upgrade_level"_s, r.value(u"to_level"_s)},
                              {u"category"_s, r.value(u"category"_s)},   {u"server_name"_s, r.value(u"server_name"_s)},
                              {u"merchant_char"_s, r.value(u"merchant_char"_s)}, {u"custom_image"_s, image}};
        // As with a listed lot, the full cost of the attempt is the purchase price, so the net
        // profit already accounts for it.
        in.buy = total;
        in.sell = price;
        in.tax = r.value(u"tax_rate"_s).toDouble();
        in.sold_at = r.value(u"attempted_at"_s).toString();
        in.bought_at = in.sold_at;
        in.source_type = u"Upgrade Kârı"_s;
        in.notes = u"Upgrade: %1 → %2"_s.arg(core::text(r, u"from_level"_s), core::text(r, u"to_level"_s));
        QVariantMap sale = make_sale(in);
        sale.insert(u"source_upgrade_id"_s, uid);
        // The sale and its archive entry are both booked, so deleting the attempt removes the
        // pair. No character's cash is changed on this path.
        bk.sales.append(w.add(Sales, sale));
        QVariantMap arch = archive_from_sale(sale);
        bk.archive.append(w.add(PriceHistory, arch));
    } else {
        // The loss is recorded at the level the item had before the attempt and for the full cost,
        // scrolls and extras included.
        QVariantMap loss{{u"item_name"_s, r.value(u"item_name"_s)},
                         {u"server_name"_s, r.value(u"server_name"_s)},
                         {u"category"_s, r.value(u"category"_s)},
                         {u"upgrade_level"_s, r.value(u"from_level"_s)},
                         {u"loss_coins"_s, total},
                         {u"lost_at"_s, r.value(u"attempted_at"_s)},
                         {u"notes"_s, u"Upgrade yanması: %1 → %2"_s.arg(core::text(r, u"from_level"_s), core::text(r, u"to_level"_s))},
                         {u"source_upgrade_id"_s, uid}};
        bk.losses.append(w.add(Losses, loss));
    }
    // Has to be in the record before add, as the record is not written again here.
    r.insert(u"booked_refs"_s, bk.to_map());
    w.add(Upgrades, r);
}

void put_upgrade(Work& w, qint64 id, const Body& b) {
    check_unknown(b);
    QVariantMap r = w.need(Upgrades, id);
    // These fields decided which records were booked. Changing them would leave the booked ones
    // describing another outcome, so an update ignores them; deleting the attempt and entering it
    // anew is the way to change them.
    const Body clean = strip(b, {u"total_cost_coins", u"is_success", u"source_inventory_id", u"sell_disposition",
                                 u"merchant_char", u"tax_rate"});
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) r.insert(it.key(), it.value());
    read_upgrade_fields(w, b, r, false);
    const qint64 total = upgrade_total(r);
    r.insert(u"total_cost_coins"_s, total);
    r.insert(u"id"_s, id);
    w.put(Upgrades, r);

    // Keep what the attempt booked in line with its new cost and price.
    const Booking bk = Booking::from(r.value(u"booked_refs"_s));
    // Records the user has deleted since are passed over in this loop and the two that follow.
    for (qint64 lid : bk.losses)
        if (auto loss = w.find(Losses, lid)) {
            loss->insert(u"loss_coins"_s, total);
            w.put(Losses, *loss);
        }
    for (const QVariant& v : bk.lots)
        if (auto lot = w.find(Inventory, v.toMap().value(u"id"_s).toLongLong())) {
            // The lot follows the new cost, while its target price is left to whatever the user
            // has set on it.
            lot->insert(u"buy_unit_coins"_s, total);
            w.put(Inventory, *lot);
        }
    for (qint64 sid : bk.sales)
        if (auto sale = w.find(Sales, sid)) {
            sale->insert(u"buy_unit_coins"_s, total);
            sale->insert(u"sell_unit_coins"_s, r.value(u"target_or_sell_coins"_s));
            // Tax, net cash and profit depend on the two prices just replaced, so they are
            // recomputed before the sale is stored.
            apply_sale_figures(*sale);
            w.put(Sales, *sale);
        }
}

void delete_upgrade(Work& w, qint64 id) {
    const QVariantMap r = w.need(Upgrades, id);
    // The undo comes first because it may refuse, for instance when the upgraded item has already
    // been sold; the attempt then stays on record with its Booking.
    undo_booking(w, Booking::from(r.value(u"booked_refs"_s)), u"Upgrade kaydı silinemedi; bu deneme"_s);
    w.drop(Upgrades, id);
}

// ---------------------------------------------------------------- bulk sessions

bool is_active(const QVariantMap& s) { return core::text(s, u"status"_s) == u"active"_s; }

// Loads a session for a change that is allowed just while it is active, and answers 409 otherwise.
// doing is the phrase that completes the message. An unknown id is refused by need before that.
QVariantMap need_active(const Work& w, qint64 sid, const QString& doing) {
    QVariantMap s = w.need(UpgradeSessions, sid);
    if (!is_active(s)) refuse(u"Bu seans tamamlanmış; %1 için önce seansı geri alın."_s.arg(doing), 409);
    return s;
}

// Leftovers may equal what was bought but not exceed it. The pair is checked together because
// either side can change alone: 10 bought with 6 left over cannot be reduced to 5 bought without
// lowering the leftover too.
void check_leftovers(const QVariantMap& s) {
    if (core::integer(s, u"scroll_leftover_qty"_s) > core::integer(s, u"scroll_bought_qty"_s))
        refuse(u"Kalan BUS adedi alınan adetten fazla olamaz."_s);
    if (core::integer(s, u"extra_material_leftover_qty"_s) > core::integer(s, u"extra_material_qty"_s))
        refuse(u"Kalan ek malzeme adedi alınan adetten fazla olamaz."_s);
}

void read_session_setup(const Work& w, const Body& b, QVariantMap& s, bool creating) {
    auto text = [&](const QString& k, const QString& def) {
        if (creating || b.contains(k)) s.insert(k, get_text(b, k, def).trimmed());
    };
    text(u"server_name"_s, default_server(w));
    text(u"scroll_name"_s, u"BUS"_s);
    text(u"extra_material_name"_s, QString());
    text(u"default_target_char"_s, QString());
    for (const char16_t* k : {u"scroll_bought_qty", u"scroll_leftover_qty", u"extra_material_qty",
                              u"extra_material_leftover_qty"}) {
        const QString key = QString::fromUtf16(k);
        if (creating || b.contains(key)) s.insert(key, get_count(b, key, core::integer(s, key)));
    }
    for (const char16_t* k : {u"scroll_unit_coins", u"extra_material_unit_coins"}) {
        const QString key = QString::fromUtf16(k);
        if (creating || b.contains(key)) s.insert(key, get_coins(b, key, core::integer(s, key)));
    }
    if (creating || b.contains(u"tax_rate"_s)) s.insert(u"tax_rate"_s, get_rate(b, u"tax_rate"_s, core::real(s, u"tax_rate"_s, 3.0)));
    if (creating || b.contains(u"cost_allocation_mode"_s))
        s.insert(u"cost_allocation_mode"_s, get_enum(b, u"cost_allocation_mode"_s, COST_MODES, u"absorb_into_passed"_s));
    // Comes after the loops above so that it judges new and stored figures together.
    check_leftovers(s);
}

QString dated_title() { return u"Toplu Upgrade Seansı "_s + now().left(16); }

void post_session(Work& w, const Body& b) {
    check_unknown(b);
    // Items come in through post_item, and status and completion time change through
    // finalize_session and reopen_session, so a new session starts as active and empty whatever
    // the body holds.
    QVariantMap s = strip(b, {u"items", u"status", u"completed_at"});
    read_session_setup(w, b, s, true);
    const QString title = get_text(b, u"title"_s).trimmed();
    s.insert(u"title"_s, title.isEmpty() ? dated_title() : title);
    s.insert(u"notes"_s, get_text(b, u"notes"_s).trimmed());
    s.insert(u"status"_s, u"active"_s);
    s.insert(u"completed_at"_s, QString());
    s.insert(u"created_at"_s, now());
    w.add(UpgradeSessions, s);
}

void put_session(Work& w, qint64 sid, const Body& b) {
    check_unknown(b);
    QVariantMap s = w.need(UpgradeSessions, sid);
    // A completed session keeps its booked figures: only its title and note change.
    if (b.contains(u"title"_s)) s.insert(u"title"_s, get_text(b, u"title"_s).trimmed());
    if (b.contains(u"notes"_s)) s.insert(u"notes"_s, get_text(b, u"notes"_s).trimmed());
    if (is_active(s)) {
        // created_at is protected as well, since the session exists already. The status stays out
        // of reach here because leaving or entering the active state has to go along with booking
        // or undoing.
        const Body clean = strip(b, {u"items", u"status", u"completed_at", u"created_at"});
        for (auto it = clean.constBegin(); it != clean.constEnd(); ++it) s.insert(it.key(), it.value());
        read_session_setup(w, b, s, false);
    }
    w.put(UpgradeSessions, s);
}

// Same scheme as read_stock_fields, applied to an item of a session's bag.
void read_item_fields(const Body& b, QVariantMap& it, bool creating) {
    if (creating || b.contains(u"item_name"_s)) it.insert(u"item_name"_s, get_required_text(b, u"item_name"_s));
    auto text = [&](const QString& k, const QString& def, qsizetype max = MAX_TEXT) {
        if (creating || b.contains(k)) it.insert(k, get_text(b, k, def, max).trimmed());
    };
    text(u"category"_s, u"Silah"_s);
    text(u"from_level"_s, u"+3"_s);
    text(u"to_level"_s, u"+7"_s);
    text(u"item_extra_name"_s, QString());
    text(u"target_merchant_char"_s, QString());
    text(u"notes"_s, QString());
    text(u"custom_image"_s, QString(), MAX_IMAGE);
    for (const char16_t* k : {u"base_cost_coins", u"item_extra_coins", u"target_sell_coins"}) {
        const QString key = QString::fromUtf16(k);
        if (creating || b.contains(key)) it.insert(key, get_coins(b, key, core::integer(it, key)));
    }
    if (creating || b.contains(u"sell_disposition"_s))
        it.insert(u"sell_disposition"_s, get_enum(b, u"sell_disposition"_s, DISPOSITIONS, u"list_on_market"_s));
    // There is no default for a new item here; post_item sets "pending" itself.
    if (b.contains(u"status"_s)) it.insert(u"status"_s, get_enum(b, u"status"_s, ITEM_STATUSES, u"pending"_s));
}

void post_item(Work& w, qint64 sid, const Body& b) {
    check_unknown(b);
    need_active(w, sid, u"çantaya item eklemek"_s);
    // A quantity of 5 becomes five separate items, because each piece passes or burns by itself.
    const qint64 qty = get_int(b, u"qty"_s, 1, 1, 999);
    QVariantMap it = strip(b, {u"qty", u"status", u"source_inventory_id"});
    read_item_fields(b, it, true);
    // Needed although status was stripped above: read_item_fields reads the original body and
    // would take a status from there.
    it.insert(u"status"_s, u"pending"_s);
    // The lot is checked but not reduced. finalize_session takes the pieces, and take_piece checks
    // the count again then, since the lot may shrink in between.
    if (const auto src = get_opt_id(b, u"source_inventory_id"_s)) {
        const QVariantMap lot = w.need(Inventory, *src);
        if (core::integer(lot, u"remaining_qty"_s) < 1) refuse(u"Seçilen stok kaydında kalan adet yok."_s);
        if (qty > core::integer(lot, u"remaining_qty"_s))
            refuse(u"Stoktan çekilecek adet (%1) kalan adetten fazla olamaz."_s.arg(qty));
        it.insert(u"source_inventory_id"_s, *src);
    }
    for (qint64 i = 0; i < qty; ++i) w.add_item(sid, it);
}

// Fields of an item of a completed session that finalize booked on; they cannot change there.
bool booked_field_changes(const QVariantMap& stored, const Body& b) {
    const QList<QPair<QString, QString>> texts{{u"status"_s, u"pending"_s},
                                               {u"to_level"_s, QString()},
                                               {u"sell_disposition"_s, u"list_on_market"_s},
                                               {u"target_merchant_char"_s, QString()}};
    // Compares values rather than the mere presence of a key, so a form that sends the complete
    // item back unchanged is accepted. A field missing in the stored item counts as its default,
    // for example a missing status as "pending".
    for (const auto& [k, def] : texts)
        if (b.contains(k) && get_text(b, k).trimmed() != core::text(stored, k, def)) return true;
    for (const char16_t* k : {u"base_cost_coins", u"item_extra_coins", u"target_sell_coins"}) {
        const QString key = QString::fromUtf16(k);
        if (b.contains(key) && get_coins(b, key) != core::integer(stored, key)) return true;
    }
    return false;
}

// Returns a copy, so changes have to go back through put_item. refuse does not return, which is
// why no value follows it.
QVariantMap find_item(const QVariantMap& s, qint64 iid) {
    for (const QVariant& v : s.value(u"items"_s).toList())
        if (record_id(v) == iid) return v.toMap();
    refuse(u"Çanta itemi bulunamadı (no: %1)."_s.arg(iid), 404);
}

void put_item(Work& w, qint64 sid, qint64 iid, const Body& b) {
    check_unknown(b);
    const QVariantMap s = w.need(UpgradeSessions, sid);
    QVariantMap it = find_item(s, iid);
    // In a completed session the fields that were not booked, such as the notes, can still be
    // edited.
    if (!is_active(s) && booked_field_changes(it, b))
        refuse(u"Bu seans tamamlanmış; durum, fiyat veya hedef değişikliği için önce seansı geri alın."_s, 409);
    // The source lot is fixed when the item is added, where its remaining count was checked.
    const Body clean = strip(b, {u"qty", u"source_inventory_id"});
    for (auto i = clean.constBegin(); i != clean.constEnd(); ++i) it.insert(i.key(), i.value());
    read_item_fields(b, it, false);
    it.insert(u"id"_s, iid);
    w.put_item(sid, it);
}

void delete_item(Work& w, qint64 sid, qint64 iid) {
    const QVariantMap s = need_active(w, sid, u"çantadan item çıkarmak"_s);
    // Called for its refusal alone: an id that is not in this session's bag is answered with 404.
    find_item(s, iid);
    w.drop_item(sid, iid);
}

void bulk_status(Work& w, qint64 sid, const Body& b) {
    const QVariantMap s = need_active(w, sid, u"toplu işaretleme"_s);
    const QString mode = get_enum(b, u"mode"_s, {u"burn_pending"_s, u"pass_pending"_s, u"reset_all"_s}, QString());
    if (mode.isEmpty()) refuse(field_label(u"mode"_s) + u" eksik."_s);
    // Runs over the session as loaded before the loop, so storing items does not disturb it.
    for (const QVariant& v : s.value(u"items"_s).toList()) {
        QVariantMap it = v.toMap();
        const QString st = core::text(it, u"status"_s, u"pending"_s);
        QString next = st;
        // reset_all returns each item to pending. The other two modes change just undecided items,
        // so one already marked passed, burned or skipped keeps its mark.
        if (mode == u"reset_all"_s) next = u"pending"_s;
        else if (!ITEM_STATUSES.contains(st) || st == u"pending"_s)
            next = mode == u"burn_pending"_s ? u"burned"_s : u"passed"_s;
        // Compares with the raw stored status: an item that has none is not equal to "pending", so
        // reset_all writes the value out for it, while unchanged items cost no write.
        if (next == core::text(it, u"status"_s)) continue;
        it.insert(u"status"_s, next);
        w.put_item(sid, it);
    }
}

// Copies a session, active or completed, into a new active one. The setup is taken over, but
// nothing that records a result.
void clone_session(Work& w, qint64 sid) {
    const QVariantMap s = w.need(UpgradeSessions, sid);
    QVariantMap c;
    for (const char16_t* k : {u"server_name", u"scroll_name", u"scroll_bought_qty", u"scroll_unit_coins",
                              u"extra_material_name", u"extra_material_qty", u"extra_material_unit_coins", u"tax_rate",
                              u"cost_allocation_mode", u"default_target_char"}) {
        const QString key = QString::fromUtf16(k);
        if (s.contains(key)) c.insert(key, s.value(key));
    }
    const QString title = core::text(s, u"title"_s).trimmed();
    c.insert(u"title"_s, title.isEmpty() ? dated_title() : title + u" (Kopya)"_s);
    // Leftovers belong to the finished run; the copy starts with none of its material used.
    c.insert(u"scroll_leftover_qty"_s, 0);
    c.insert(u"extra_material_leftover_qty"_s, 0);
    c.insert(u"notes"_s, QString());
    c.insert(u"status"_s, u"active"_s);
    c.insert(u"completed_at"_s, QString());
    c.insert(u"created_at"_s, now());
    const qint64 nid = w.add(UpgradeSessions, c);
    for (const QVariant& v : s.value(u"items"_s).toList()) {
        QVariantMap it = v.toMap();
        it.remove(u"id"_s);
        // The link to the source lot is dropped because the original item uses that piece; with
        // the link kept, finalizing the copy would take another one.
        it.remove(u"source_inventory_id"_s);
        it.insert(u"status"_s, u"pending"_s);
        w.add_item(nid, it);
    }
    // Passed along beside the records so that the caller can learn which session is the copy.
    w.extras.insert(u"new_session_id"_s, nid);
}

// Closes a session. It takes over the closing figures, refuses an incomplete bag, takes the source
// pieces, books passed items as lots or sales, books losses, adds one upgrade record per attempted
// item and finally stores the session with its Booking. Changes to s reach the Work in that last
// put alone.
void finalize_session(Work& w, qint64 sid, const Body& b) {
    QVariantMap s = w.need(UpgradeSessions, sid);
    if (!is_active(s)) refuse(u"Bu seans aktif değil; yalnızca aktif bir seans tamamlanabilir."_s, 409);
    const QString title = core::text(s, u"title"_s);

    // The closing figures of the body become the session's own.
    for (const char16_t* k : {u"scroll_bought_qty", u"scroll_leftover_qty", u"extra_material_qty",
                              u"extra_material_leftover_qty"}) {
        const QString key = QString::fromUtf16(k);
        if (b.contains(key)) s.insert(key, get_count(b, key));
    }
    for (const char16_t* k : {u"scroll_unit_coins", u"extra_material_unit_coins"}) {
        const QString key = QString::fromUtf16(k);
        if (b.contains(key)) s.insert(key, get_coins(b, key));
    }
    if (b.contains(u"tax_rate"_s)) s.insert(u"tax_rate"_s, get_rate(b, u"tax_rate"_s, 3.0));
    if (b.contains(u"cost_allocation_mode"_s))
        s.insert(u"cost_allocation_mode"_s, get_enum(b, u"cost_allocation_mode"_s, COST_MODES, u"absorb_into_passed"_s));
    if (b.contains(u"default_target_char"_s)) s.insert(u"default_target_char"_s, get_text(b, u"default_target_char"_s).trimmed());
    // The body may have changed either side of a pair, so the rule is tested again on the merged
    // figures.
    check_leftovers(s);
    const bool sync = get_bool(b, u"sync_char_cash"_s);

    const QVariantList items = s.value(u"items"_s).toList();
    if (items.isEmpty()) refuse(u"Seansı tamamlamadan önce çantaya en az 1 item ekleyin."_s);
    // Computed after the closing figures are in s, because costs, prices and the tax rate used
    // below come from this result.
    const forgeboard::SessionMetrics m = forgeboard::compute_session_metrics(s);
    if (!m.pending.isEmpty()) refuse(u"Çantada sonucu henüz işaretlenmemiş %1 item var."_s.arg(m.pending.size()));
    if (m.attempted.isEmpty()) refuse(u"Seansı tamamlamak için en az 1 Geçen veya Yanan item olmalıdır."_s);
    // All prices are checked before the first record is booked, so a forgotten price is reported
    // without a half-made set of bookings.
    for (const QVariant& v : m.passed) {
        const QVariantMap it = v.toMap();
        if (core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s && core::integer(it, u"target_sell_coins"_s) <= 0)
            refuse(u"'%1 %2' için 'Satıldı' seçilmiş ancak satış fiyatı girilmemiş."_s.arg(core::text(it, u"to_level"_s),
                                                                                          core::text(it, u"item_name"_s)));
    }

    const QString server = core::text(s, u"server_name"_s, u"Atlas"_s);
    const QString default_char = core::text(s, u"default_target_char"_s);
    // One time stamp serves sales, lots, losses, upgrades and the session itself, so records of
    // one session carry the same moment.
    const QString stamp = now();
    const QString note = u"Toplu upgrade: "_s + title;
    Booking bk;

    for (const QVariant& v : m.attempted) {
        const QVariantMap it = v.toMap();
        // Passed and burned items alike use up their piece. A lot deleted since the item was added
        // is tolerated, hence the false; a lot with too few pieces still refuses the whole
        // session.
        if (const qint64 src = core::integer(it, u"source_inventory_id"_s); src > 0) take_piece(w, src, 1, bk, false);
    }
    for (const QVariant& v : m.passed) {
        const QVariantMap it = v.toMap();
        const qint64 iid = it.value(u"id"_s).toLongLong();
        QString ch = core::text(it, u"target_merchant_char"_s);
        // The item's own target character goes before the default of the session; both may be
        // empty, and the record then names no one.
        if (ch.isEmpty()) ch = default_char;
        const qint64 cost = m.loaded_cost_by_id.value(iid);
        // Shared by both outcomes: the sale reads it through SaleInput, and the lot is built on
        // top of it.
        QVariantMap base{{u"item_name"_s, core::text(it, u"item_name"_s)}, {u"upgrade_level"_s, core::text(it, u"to_level"_s)},
                         {u"category"_s, core::text(it, u"category"_s)},   {u"server_name"_s, server},
                         {u"merchant_char"_s, ch},                         {u"custom_image"_s, core::text(it, u"custom_image"_s)}};
        if (core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s) {
            SaleInput in;
            in.base = base;
            in.buy = cost;
            in.sell = core::integer(it, u"target_sell_coins"_s);
            in.tax = m.tax_rate;
            in.sold_at = stamp;
            in.bought_at = stamp;
            in.source_type = u"Upgrade Kârı"_s;
            in.notes = note;
            QVariantMap sale = make_sale(in);
            sale.insert(u"upgrade_session_id"_s, sid);
            bk.sales.append(w.add(Sales, sale));
            // Booked next to the sale because the archive entry itself does not say which sale it
            // came from.
            bk.archive.append(w.add(PriceHistory, archive_from_sale(sale)));
            // A character that no longer exists keeps the sale but gets no cash.
            if (sync && !ch.isEmpty() && find_char(w, ch, server) >= 0) {
                // The amount booked is exactly the amount credited, so undo_booking can subtract
                // the same number later.
                const qint64 cash = sale.value(u"net_cash_coins"_s).toLongLong();
                const qint64 cid = change_cash(w, ch, server, cash);
                bk.cash.append(QVariantMap{{u"char_id"_s, cid}, {u"coins"_s, cash}});
            }
        } else {
            QVariantMap lot = base;
            lot.insert(u"buy_type"_s, u"Upgrade Başarılı"_s);
            lot.insert(u"total_qty"_s, 1);
            lot.insert(u"remaining_qty"_s, 1);
            lot.insert(u"buy_unit_coins"_s, cost);
            lot.insert(u"target_sell_unit_coins"_s, m.sell_by_id.value(iid));
            lot.insert(u"notes"_s, note);
            lot.insert(u"bought_at"_s, stamp);
            lot.insert(u"upgrade_session_id"_s, sid);
            const qint64 lid = w.add(Inventory, lot);
            // The snapshot repeats quantity and character as stored in the lot just above; if the
            // two differed, undo_booking would take the lot for changed.
            bk.lots.append(QVariantMap{{u"id"_s, lid}, {u"qty"_s, 1}, {u"merchant_char"_s, ch}});
        }
    }

    auto add_loss = [&](const QString& name, const QString& cat, const QString& level, qint64 coins, const QString& text) {
        // A cost of zero leaves no loss record, and no id is booked for it.
        if (coins <= 0) return;
        QVariantMap loss{{u"item_name"_s, name},   {u"server_name"_s, server}, {u"category"_s, cat},
                         {u"upgrade_level"_s, level}, {u"loss_coins"_s, coins}, {u"lost_at"_s, stamp},
                         {u"notes"_s, text},       {u"upgrade_session_id"_s, sid}};
        bk.losses.append(w.add(Losses, loss));
    };
    // With nothing passed, there is no item to bear the cost, so the whole session becomes a
    // single loss, whichever allocation mode is set. The burned items then get no losses of their
    // own, which would count the cost twice.
    if (m.passed.isEmpty()) {
        add_loss(u"Toplu Upgrade: "_s + title, u"Diğer"_s, QString(), m.total_cost,
                 u"Geçen item yok; seansın toplam maliyeti zarar olarak işlendi."_s);
    } else if (!m.use_absorb) {
        // Reached when something passed and costs are split: each burned item becomes its own loss
        // at the level it started from. In the absorbing mode with a passed item no loss is
        // written.
        for (const QVariant& v : m.burned) {
            const QVariantMap it = v.toMap();
            add_loss(core::text(it, u"item_name"_s), core::text(it, u"category"_s), core::text(it, u"from_level"_s),
                     m.loaded_cost_by_id.value(it.value(u"id"_s).toLongLong()), note + u" (yanan item)"_s);
        }
    }

    for (const QVariant& v : m.attempted) {
        const QVariantMap it = v.toMap();
        const qint64 iid = it.value(u"id"_s).toLongLong();
        const bool passed = core::text(it, u"status"_s) == u"passed"_s;
        QString ch = core::text(it, u"target_merchant_char"_s);
        if (ch.isEmpty()) ch = default_char;
        // The item's own cost, used as the total when the metrics loaded none onto it: a base of
        // 1000 with 200 of extras gives 1200. A negative extra counts as 0.
        const qint64 own = m.base_by_id.value(iid) + std::max<qint64>(0, core::integer(it, u"item_extra_coins"_s));
        const qint64 src = core::integer(it, u"source_inventory_id"_s);
        QVariantMap up{{u"source_inventory_id"_s, src > 0 ? QVariant(src) : QVariant::fromValue(nullptr)},
                       {u"item_name"_s, core::text(it, u"item_name"_s)},
                       {u"from_level"_s, core::text(it, u"from_level"_s)},
                       {u"to_level"_s, core::text(it, u"to_level"_s)},
                       {u"category"_s, core::text(it, u"category"_s)},
                       {u"server_name"_s, server},
                       {u"merchant_char"_s, ch},
                       {u"item_base_cost_coins"_s, m.base_by_id.value(iid)},
                       {u"scroll_name"_s, core::text(s, u"scroll_name"_s, u"BUS"_s)},
                       {u"scroll_qty"_s, 0},
                       {u"scroll_unit_coins"_s, m.bus_unit_coins},
                       {u"extra_material_name"_s, core::text(it, u"item_extra_name"_s)},
                       {u"extra_material_coins"_s, std::max<qint64>(0, core::integer(it, u"item_extra_coins"_s))},
                       {u"is_success"_s, passed},
                       {u"sell_disposition"_s, core::text(it, u"sell_disposition"_s, u"list_on_market"_s)},
                       {u"target_or_sell_coins"_s, m.sell_by_id.value(iid)},
                       {u"tax_rate"_s, m.tax_rate},
                       {u"attempted_at"_s, stamp},
                       {u"notes"_s, note},
                       {u"total_cost_coins"_s, m.loaded_cost_by_id.contains(iid) && m.loaded_cost_by_id.value(iid) > 0
                                                   ? m.loaded_cost_by_id.value(iid)
                                                   : own},
                       {u"upgrade_session_id"_s, sid}};
        // These records carry no booked_refs of their own. The session's Booking lists them, so
        // deleting one of them takes nothing else back, while reopening the session drops them
        // all.
        bk.upgrades.append(w.add(Upgrades, up));
    }

    s.insert(u"status"_s, u"completed"_s);
    s.insert(u"completed_at"_s, stamp);
    // The Booking is stored in the session itself and together with the new status, so a completed
    // session has what reopen_session needs.
    s.insert(u"booked_refs"_s, bk.to_map());
    w.put(UpgradeSessions, s);
}

void reopen_session(Work& w, qint64 sid) {
    QVariantMap s = w.need(UpgradeSessions, sid);
    if (core::text(s, u"status"_s) != u"completed"_s)
        refuse(u"Yalnızca tamamlanmış bir seans geri alınabilir."_s, 409);
    // Refuses when a booked lot was touched or the cash is no longer there. This has to succeed
    // before the status changes, since an active session could be finalized and booked a second
    // time.
    undo_booking(w, Booking::from(s.value(u"booked_refs"_s)), u"Seans"_s);
    // The list is used up by the undo; the next finalize writes a new one. The items keep their
    // passed or burned marks, so they can be corrected one by one.
    s.remove(u"booked_refs"_s);
    s.insert(u"status"_s, u"active"_s);
    s.insert(u"completed_at"_s, QString());
    w.put(UpgradeSessions, s);
}

// ---------------------------------------------------------------- settings, reset, import

void post_settings(Work& w, const Body& b) {
    if (b.size() > 500) refuse(u"Çok fazla ayar anahtarı."_s);
    // This loop checks and the one at the end writes, so a single bad value leaves the settings as
    // they were. A new rule belongs here, before the first set_setting.
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
        const QString& k = it.key();
        const QVariant& v = *it;
        if (k.size() > 200) refuse(u"Geçersiz ayar adı (çok uzun)."_s);
        if (k == u"default_tax_rate"_s || k == u"kc_3200_tl_rate"_s || k == u"gb_tl_rate"_s) {
            bool ok = false;
            const double d = core::to_real(v, 0.0, &ok);
            // Null passes for these rates and for the starting capital below. The upper limit of
            // 100 applies to the tax rate alone, as the other two are prices.
            if (!v.isNull() && (!ok || d < 0 || (k == u"default_tax_rate"_s && d > 100)))
                refuse(u"Geçersiz ayar: %1 sayı olmalı%2."_s.arg(k, k == u"default_tax_rate"_s ? u" (0-100)"_s : QString()));
        } else if (k == u"starting_capital_coins"_s) {
            bool ok = false;
            const qint64 n = core::to_int(v, 0, &ok);
            if (!v.isNull() && (!ok || n < 0 || n > MAX_COINS))
                refuse(u"Geçersiz ayar: başlangıç sermayesi 0 veya daha büyük bir tutar olmalı."_s);
        } else if (k == u"server_gb_rates"_s) {
            if (v.typeId() != QMetaType::QVariantMap) refuse(u"Geçersiz ayar: server_gb_rates bir sözlük olmalı."_s);
            const QVariantMap rates = v.toMap();
            for (auto r = rates.constBegin(); r != rates.constEnd(); ++r) {
                bool ok = false;
                const double d = core::to_real(*r, 0.0, &ok);
                if (!ok || d < 0) refuse(u"Geçersiz ayar: '%1' sunucusunun GB kuru sayı olmalı."_s.arg(r.key().left(60)));
            }
        } else if (k == u"custom_servers"_s) {
            // Both list types are accepted because a list of names may arrive as either.
            if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
                refuse(u"Geçersiz ayar: custom_servers bir liste olmalı."_s);
            for (const QVariant& name : v.toList())
                if (name.typeId() != QMetaType::QString || name.toString().trimmed().isEmpty() || name.toString().size() > 200)
                    refuse(u"Geçersiz ayar: özel sunucu adları boş olmayan metinler olmalı."_s);
        } else if (k == u"display_unit"_s) {
            if (!QStringList{u"M"_s, u"GB"_s, u"COIN"_s}.contains(v.toString()))
                refuse(u"Geçersiz ayar: display_unit M, GB veya COIN olmalı."_s);
        } else if (v.typeId() == QMetaType::QString && v.toString().size() > MAX_TEXT) {
            refuse(u"Geçersiz ayar: %1 çok uzun."_s.arg(k.left(60)));
        }
    }
    // Keys without a rule above are stored as well; for those just the length of the name and of a
    // text value was checked.
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) w.set_setting(it.key(), it.value());
}

void reset_data(Work& w, const Body& b) {
    static const QStringList flags{u"inventory"_s, u"sales"_s,       u"upgrades"_s,  u"losses"_s,        u"char_cash"_s,
                                   u"merchant_chars"_s, u"price_history"_s, u"watchlist"_s, u"custom_items"_s, u"settings"_s};
    QHash<QString, bool> on;
    // Each flag is read before the first list is cleared, so a flag that get_bool refuses stops
    // the reset before it begins.
    for (const QString& f : flags) on.insert(f, get_bool(b, f));
    if (on.value(u"inventory"_s)) w.clear(Inventory);
    if (on.value(u"sales"_s)) w.clear(Sales);
    if (on.value(u"upgrades"_s)) {
        w.clear(Upgrades);
        w.clear(UpgradeSessions); // the bags go with their sessions
    }
    if (on.value(u"losses"_s)) w.clear(Losses);
    // Cash, capital entries and starting capital are reset together, as they describe the same
    // money; the characters themselves stay.
    if (on.value(u"char_cash"_s)) {
        const QVariantList chars = w.list(MerchantChars);
        for (const QVariant& v : chars) {
            QVariantMap c = v.toMap();
            // Characters already at zero are passed over, which avoids needless writes.
            if (core::integer(c, u"cash_coins"_s) == 0) continue;
            c.insert(u"cash_coins"_s, 0);
            w.put(MerchantChars, c);
        }
        w.clear(CapitalLogs);
        w.set_setting(u"starting_capital_coins"_s, 0);
    }
    if (on.value(u"merchant_chars"_s)) w.clear(MerchantChars);
    if (on.value(u"price_history"_s)) w.clear(PriceHistory);
    if (on.value(u"watchlist"_s)) w.clear(Watchlist);
    if (on.value(u"custom_items"_s)) w.clear(CustomItems);
    // Comes last, after the char_cash branch has set the starting capital, so a reset of both
    // leaves no setting behind.
    if (on.value(u"settings"_s)) w.clear_settings();
}

} // namespace

// ---------------------------------------------------------------- import

namespace {

// Fields that check_record holds to whole numbers from 0 to MAX_COUNT, the limit the handlers use
// for quantities.
const QSet<QString>& count_keys() {
    static const QSet<QString> keys{u"qty"_s, u"total_qty"_s, u"remaining_qty"_s, u"scroll_bought_qty"_s,
                                    u"scroll_leftover_qty"_s, u"extra_material_qty"_s, u"extra_material_leftover_qty"_s,
                                    u"scroll_qty"_s, u"kc_price"_s};
    return keys;
}

// Fields that must be strings in an imported record. The handlers read them as text, so a number
// or a list under such a name is refused.
const QSet<QString>& text_keys() {
    static const QSet<QString> keys{u"item_name"_s, u"name"_s, u"upgrade_level"_s, u"category"_s, u"server_name"_s,
                                    u"merchant_char"_s, u"notes"_s, u"title"_s, u"status"_s, u"from_level"_s,
                                    u"to_level"_s, u"sell_disposition"_s, u"target_merchant_char"_s,
                                    u"default_target_char"_s, u"cost_allocation_mode"_s, u"sale_method"_s,
                                    u"source_type"_s, u"buy_type"_s, u"role"_s, u"log_type"_s, u"description"_s,
                                    u"sold_at"_s, u"bought_at"_s, u"lost_at"_s, u"attempted_at"_s, u"created_at"_s,
                                    u"completed_at"_s, u"scroll_name"_s, u"custom_image"_s};
    return keys;
}

// Nesting depth of maps and lists: a plain value is 0, an empty map 1, and {"a": {"b": 1}} is 2.
// limit bounds the recursion, so it has to lie above the depth the caller tests for; a call with
// 20 can return up to 21, enough to tell that 16 is exceeded.
int depth_of(const QVariant& v, int limit) {
    if (limit <= 0) return 1;
    int d = 0;
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        for (const QVariant& x : m) d = std::max(d, depth_of(x, limit - 1));
        return d + 1;
    }
    if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& x : v.toList()) d = std::max(d, depth_of(x, limit - 1));
        return d + 1;
    }
    return 0;
}

// Checks one imported record field by field, since imported records bypass the handlers and their
// getters. where is the start of the message and tells the user which record of which list is
// meant.
void check_record(const QVariant& v, const QString& where) {
    if (v.typeId() != QMetaType::QVariantMap) refuse(where + u": kayıt bir JSON nesnesi olmalı."_s);
    const QVariantMap r = v.toMap();
    for (auto it = r.constBegin(); it != r.constEnd(); ++it) {
        const QString& k = it.key();
        const QVariant& x = *it;
        const QString at = where + u" alanı '"_s + k.left(60) + u"'"_s;
        if (k.size() > 200) refuse(where + u": alan adı çok uzun."_s);
        // These two are nested and have checks of their own: booked_refs at the end of this
        // function, the bag of a session in check_import.
        if (k == u"items"_s || k == u"booked_refs"_s) continue;
        if (x.typeId() == QMetaType::QString && x.toString().size() > (k == u"custom_image"_s ? MAX_IMAGE : MAX_TEXT))
            refuse(at + u": metin çok uzun."_s);
        // A null is accepted for whatever field is left at this point, since stored records hold
        // nulls themselves, such as source_inventory_id without a source.
        if (x.isNull()) continue;
        if (k == u"id"_s) {
            bool ok = false;
            const auto n = strict_int(x, &ok);
            // Ids start above 0: the handlers use 0 for a new record, and the import reads 0 as no
            // id.
            if (!ok || !n || *n <= 0) refuse(where + u": id pozitif bir tamsayı olmalı."_s);
        } else if (k.endsWith(u"_coins"_s) || k == u"inventory_id"_s || k == u"source_inventory_id"_s ||
                   k == u"upgrade_session_id"_s || k == u"source_upgrade_id"_s) {
            bool ok = false;
            const auto n = strict_int(x, &ok);
            if (!ok) refuse(at + u": tamsayı olmalı."_s);
            // A sale below cost has a negative profit, so these two fields may go below zero while
            // the other amounts and the links may not.
            const bool may_be_negative = k == u"net_profit_coins"_s || k == u"net_profit_unit_coins"_s;
            if (n && ((!may_be_negative && *n < 0) || std::llabs(*n) > MAX_COINS))
                refuse(at + u": 0 veya daha büyük bir tamsayı olmalı."_s);
        } else if (count_keys().contains(k)) {
            bool ok = false;
            const auto n = strict_int(x, &ok);
            if (!ok || (n && (*n < 0 || *n > MAX_COUNT))) refuse(at + u": 0 veya daha büyük bir tamsayı olmalı."_s);
        } else if (text_keys().contains(k)) {
            if (x.typeId() != QMetaType::QString) refuse(at + u": metin olmalı."_s);
        } else if (k == u"tax_rate"_s) {
            bool ok = false;
            const double d = core::to_real(x, 0.0, &ok);
            if (!ok || d < 0 || d > 100) refuse(at + u": 0 ile 100 arasında bir sayı olmalı."_s);
        } else if (depth_of(x, 20) > 16) {
            refuse(at + u": iç içe yapı çok derin."_s);
        } else if (x.typeId() == QMetaType::QString && x.toString().size() > MAX_IMAGE) {
            refuse(at + u": metin çok uzun."_s);
        }
    }
    // A stored Booking is three levels deep: the map, its lists and the maps inside them. Anything
    // beyond four is refused, and the limit of 6 is enough to notice that.
    if (r.contains(u"booked_refs"_s) && !r.value(u"booked_refs"_s).isNull() &&
        (r.value(u"booked_refs"_s).typeId() != QMetaType::QVariantMap || depth_of(r.value(u"booked_refs"_s), 6) > 4))
        refuse(where + u": booked_refs geçersiz."_s);
}

} // namespace

// Refuses a document before anything of it is stored. route_write calls it while routing, so a bad
// file fails before the closure is handed out, and import_data calls it again on the document it
// is about to use.
void check_import(const QVariantMap& doc) {
    // Any other JSON object would, with replace_all, wipe the data and put nothing in its place.
    bool known = doc.contains(u"settings"_s);
    // The presence of a key is enough, so a backup whose lists are empty still counts as one.
    for (int k = 0; k < KindCount && !known; ++k) known = doc.contains(kind_key(Kind(k)));
    if (!known)
        refuse(u"Yedek dosyası geçersiz: içinde hiçbir veri listesi (inventory, sales, merchant_chars ...) "
               u"veya ayar yok; bu dosya bir veri yedeği değil."_s);
    for (int k = 0; k < KindCount; ++k) {
        const QString& key = kind_key(Kind(k));
        // A list that is missing or null is treated as empty.
        if (!doc.contains(key) || doc.value(key).isNull()) continue;
        const QVariant& v = doc.value(key);
        if (v.typeId() != QMetaType::QVariantList) refuse(u"Yedek dosyası geçersiz: '%1' bir liste olmalı."_s.arg(key));
        const QVariantList list = v.toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            // Positions are counted from 1 for the reader of the message, as are the bag items
            // below.
            const QString where = u"Yedek dosyası geçersiz: '%1' listesinin %2. kaydı"_s.arg(key).arg(i + 1);
            check_record(list.at(i), where);
            if (k == UpgradeSessions) {
                const QVariant items = list.at(i).toMap().value(u"items"_s);
                if (items.isNull()) continue;
                if (items.typeId() != QMetaType::QVariantList) refuse(where + u": 'items' bir liste olmalı."_s);
                const QVariantList bag = items.toList();
                // Bag items follow the same rules as records, with their place in the bag added to
                // the message.
                for (qsizetype j = 0; j < bag.size(); ++j) check_record(bag.at(j), where + u", %1. çanta itemi"_s.arg(j + 1));
            }
        }
    }
    if (doc.contains(u"settings"_s) && !doc.value(u"settings"_s).isNull() &&
        doc.value(u"settings"_s).typeId() != QMetaType::QVariantMap)
        refuse(u"Yedek dosyası geçersiz: 'settings' bir nesne olmalı."_s);
}

namespace {

using IdMap = QHash<qint64, qint64>;

// A JSON file writes 3.0 as it likes; a tax rate is kept a real like every rate the service stores.
void normalise_rate(QVariantMap& r) {
    // A rate of 3 stored as an integer becomes 3.0. A missing, null or unreadable one is left as
    // it is.
    auto it = r.find(u"tax_rate"_s);
    if (it == r.end() || it->isNull() || it->typeId() == QMetaType::Double) return;
    bool ok = false;
    const double d = core::to_real(*it, 0.0, &ok);
    if (ok) *it = d;
}

// An old id that was not imported becomes null. Left as it was, the number could name an unrelated
// record that already has that id here.
QVariant remap(const QVariant& v, const IdMap& map) {
    const qint64 old = v.toLongLong();
    auto it = map.constFind(old);
    return it == map.constEnd() ? QVariant::fromValue(nullptr) : QVariant(*it);
}

// Translates a Booking from the ids of the file to the ids given here and drops entries whose
// record did not come along, so a later undo cannot reach records that were here before. The maps
// of the lists it names must be filled first. Characters have a map of their own because a merge
// may match them to existing ones.
QVariantMap remap_booking(const QVariantMap& refs, const IdMap maps[], const IdMap& chars) {
    Booking bk = Booking::from(refs);
    auto ids = [](const QList<qint64>& l, const IdMap& m) {
        QList<qint64> out;
        for (qint64 v : l)
            if (m.contains(v)) out.append(m.value(v));
        return out;
    };
    QVariantList lots;
    for (const QVariant& v : bk.lots) {
        QVariantMap l = v.toMap();
        if (!maps[Inventory].contains(l.value(u"id"_s).toLongLong())) continue;
        // The snapshot's quantity and character stay, as undo_booking still compares them with the
        // lot.
        l.insert(u"id"_s, maps[Inventory].value(l.value(u"id"_s).toLongLong()));
        lots.append(l);
    }
    bk.lots = lots;
    bk.sales = ids(bk.sales, maps[Sales]);
    bk.losses = ids(bk.losses, maps[Losses]);
    bk.upgrades = ids(bk.upgrades, maps[Upgrades]);
    bk.archive = ids(bk.archive, maps[PriceHistory]);
    QVariantList taken;
    for (const QVariant& v : bk.taken) {
        QVariantMap t = v.toMap();
        if (!maps[Inventory].contains(t.value(u"inventory_id"_s).toLongLong())) continue;
        t.insert(u"inventory_id"_s, maps[Inventory].value(t.value(u"inventory_id"_s).toLongLong()));
        taken.append(t);
    }
    bk.taken = taken;
    QVariantList cash;
    for (const QVariant& v : bk.cash) {
        QVariantMap c = v.toMap();
        if (!chars.contains(c.value(u"char_id"_s).toLongLong())) continue;
        c.insert(u"char_id"_s, chars.value(c.value(u"char_id"_s).toLongLong()));
        cash.append(c);
    }
    bk.cash = cash;
    return bk.to_map();
}

void import_data(Work& w, const Body& doc) {
    check_import(doc);
    const bool replace = get_bool(doc, u"replace_all"_s);
    // One map per list from the id in the file to the id given here; links are translated through
    // them in a merge.
    IdMap maps[KindCount];

    // A replace empties each list, including those the file does not contain. The settings are
    // replaced just when the file brings some; otherwise the present ones stay.
    if (replace) {
        for (int k = 0; k < KindCount; ++k) {
            if (k == UpgradeSessions) continue;
            w.clear(Kind(k));
        }
        w.clear(UpgradeSessions);
        if (doc.value(u"settings"_s).typeId() == QMetaType::QVariantMap) {
            w.clear_settings();
            const QVariantMap st = doc.value(u"settings"_s).toMap();
            for (auto it = st.constBegin(); it != st.constEnd(); ++it) w.set_setting(it.key(), it.value());
        }
    } else if (doc.value(u"settings"_s).typeId() == QMetaType::QVariantMap) {
        // A merge keeps this PC's settings and only learns the other's custom servers.
        QStringList servers = datadesk::get_custom_servers(w.settings());
        // Blank names, values that are not text and servers already known are passed over.
        for (const QVariant& v : doc.value(u"settings"_s).toMap().value(u"custom_servers"_s).toList())
            if (v.typeId() == QMetaType::QString && !v.toString().trimmed().isEmpty() && !servers.contains(v.toString()))
                servers.append(v.toString());
        QVariantList out;
        for (const QString& s : servers) out.append(s);
        w.set_setting(u"custom_servers"_s, out);
    }

    // Records go in oldest first, so that new ids keep the file's order (lists are newest first).
    auto records = [&](Kind k) {
        QVariantList l = doc.value(kind_key(k)).toList();
        bool all_ids = true;
        for (const QVariant& v : l)
            if (v.toMap().value(u"id"_s).toLongLong() <= 0) all_ids = false;
        if (all_ids) {
            // With a positive id in each record the ids give the age: 9, 7, 8 are inserted as 7,
            // 8, 9. The sort is stable, so records sharing an id keep their order.
            std::stable_sort(l.begin(), l.end(), [](const QVariant& a, const QVariant& b) { return record_id(a) < record_id(b); });
        } else {
            // One record without an id makes the ids useless for ordering, so the list is turned
            // round instead, from newest first to oldest first.
            std::reverse(l.begin(), l.end());
        }
        return l;
    };

    // In a replace, a record keeps its id unless another record of the file took it first.
    QSet<qint64> used[KindCount];
    // Stores one record and returns its id. A merge goes through add and gets new ids; a replace
    // writes to the database and the list directly, because add would not keep the id.
    auto insert = [&](Kind k, QVariantMap r) -> qint64 {
        normalise_rate(r);
        const qint64 old = r.value(u"id"_s).toLongLong();
        qint64 id = 0;
        if (replace && old > 0 && !used[k].contains(old)) {
            id = old;
            r.insert(u"id"_s, id);
            if (k == UpgradeSessions) {
                // The bag is stored apart from its session, so the row goes in without it, while
                // the list in memory gets an empty bag that add_item fills later.
                QVariantMap stored = r;
                stored.remove(u"items"_s);
                w.db().insert(k, id, stored);
                r.insert(u"items"_s, QVariantList());
            } else {
                w.db().insert(k, id, r);
            }
            w.d.lists[k].append(r);
            // The next free id is pushed past each id that was kept: after a record 41 it is at
            // least 42, so a later add does not collide.
            w.d.next_id[k] = std::max(w.d.next_id[k], id + 1);
        } else {
            r.remove(u"id"_s);
            id = w.add(k, r);
        }
        // Ids handed out by add are noted too, so that a later record of the file cannot claim the
        // same one.
        used[k].insert(id);
        if (old > 0) maps[k].insert(old, id);
        return id;
    };

    IdMap chars;
    // Characters go first and fill their own map, which the bookings of upgrades and sessions need
    // for their cash entries.
    for (const QVariant& v : records(MerchantChars)) {
        QVariantMap c = v.toMap();
        const qint64 old = c.value(u"id"_s).toLongLong();
        if (!replace) {
            const qsizetype same = find_char(w, core::text(c, u"name"_s), core::text(c, u"server_name"_s));
            // find_char may answer with a character of the same name on another server, so the
            // server is compared again before the two count as one.
            if (same >= 0 && core::text(w.list(MerchantChars).at(same).toMap(), u"server_name"_s) ==
                                 core::text(c, u"server_name"_s)) {
                // A character already here is kept as it is, cash included; the file's one just
                // lends its id to the map, so that bookings reach the existing record.
                if (old > 0) chars.insert(old, record_id(w.list(MerchantChars).at(same)));
                continue;
            }
        }
        const qint64 id = insert(MerchantChars, c);
        if (old > 0) chars.insert(old, id);
    }
    // These lists hold no links that need translating. They come before sales, upgrades and
    // sessions, whose links and bookings are translated through the maps filled here.
    for (Kind k : {CustomItems, Watchlist, PriceHistory, CapitalLogs, Inventory, Losses})
        for (const QVariant& v : records(k)) insert(k, v.toMap());
    for (const QVariant& v : records(Sales)) {
        QVariantMap s = v.toMap();
        // In a replace the links stay as they are in the file. In a merge a sale whose lot was not
        // imported ends up with a null link.
        if (!replace && s.contains(u"inventory_id"_s)) s.insert(u"inventory_id"_s, remap(s.value(u"inventory_id"_s), maps[Inventory]));
        insert(Sales, s);
    }
    for (const QVariant& v : records(Upgrades)) {
        QVariantMap u = v.toMap();
        if (!replace) {
            if (has(u, u"source_inventory_id"_s)) u.insert(u"source_inventory_id"_s, remap(u.value(u"source_inventory_id"_s), maps[Inventory]));
            if (u.contains(u"booked_refs"_s)) u.insert(u"booked_refs"_s, remap_booking(u.value(u"booked_refs"_s).toMap(), maps, chars));
        }
        insert(Upgrades, u);
    }
    // Bags wait until the sessions are stored and the lists are back in order, as add_item needs
    // the session to exist.
    QList<QPair<qint64, QVariantList>> bags;
    for (const QVariant& v : records(UpgradeSessions)) {
        QVariantMap s = v.toMap();
        const QVariantList bag = s.value(u"items"_s).toList();
        s.remove(u"items"_s);
        // Sessions come after the upgrades because their bookings name upgrade records.
        if (!replace && s.contains(u"booked_refs"_s))
            s.insert(u"booked_refs"_s, remap_booking(s.value(u"booked_refs"_s).toMap(), maps, chars));
        bags.append({insert(UpgradeSessions, s), bag});
    }
    // Inserting appended records at the end and kept ids out of step, so each list is brought back
    // to newest first, that is, highest id first.
    for (QVariantList& list : w.d.lists)
        std::stable_sort(list.begin(), list.end(), [](const QVariant& a, const QVariant& b) { return record_id(a) > record_id(b); });
    for (const auto& [sid, bag] : bags) {
        for (const QVariant& iv : bag) {
            QVariantMap it = iv.toMap();
            // Bag items get new ids even in a replace; the bookings do not refer to items, so no
            // link is lost.
            it.remove(u"id"_s);
            normalise_rate(it);
            if (!replace && has(it, u"source_inventory_id"_s))
                it.insert(u"source_inventory_id"_s, remap(it.value(u"source_inventory_id"_s), maps[Inventory]));
            w.add_item(sid, it);
        }
    }
}

// ---------------------------------------------------------------- routing helpers

using Runner = std::function<void(Work&)>;

// Wraps a handler for a path and method that match. The closure runs after route_write has
// returned, which is why the lambdas below capture the body and ids by value.
WriteRoute found(Runner r) {
    WriteRoute w;
    w.match = WriteRoute::Found;
    w.run = std::move(r);
    return w;
}

// The path exists but does not take this method. A default WriteRoute stands for a path that is
// not known at all, so the caller can tell the two apart.
WriteRoute no_method() {
    WriteRoute w;
    w.match = WriteRoute::NoMethod;
    return w;
}

// The plain record kinds that answer POST on the list and PUT and DELETE by id.
struct Simple {
    const char16_t* path;
    Kind kind;
    // Called with id 0 to create and with the record's id to update.
    void (*save)(Work&, const Body&, qint64);
};

} // namespace

// Matches the path by its first segment and its length and returns what to run; no record is
// touched here. Some refusals already happen during routing, for an empty reset or a bad import
// file.
WriteRoute route_write(const QString& method, const QStringList& seg, const QVariantMap& body) {
    const bool post = method == u"POST"_s, put = method == u"PUT"_s, del = method == u"DELETE"_s;
    const qsizetype n = seg.size();
    if (n == 0) return WriteRoute();
    const QString& head = seg.at(0);

    if (head == u"inventory"_s) {
        if (n == 1) return post ? found([body](Work& w) { post_inventory(w, body); }) : no_method();
        // Compared before parse_id, as this segment is a word and not an id.
        if (n == 2 && seg.at(1) == u"quick-flip"_s) return post ? found([body](Work& w) { quick_flip(w, body); }) : no_method();
        const qint64 id = parse_id(seg.at(1));
        if (n == 2) {
            if (put) return found([=](Work& w) { put_inventory(w, id, body); });
            // need comes first so that an unknown id is refused instead of being dropped without
            // notice.
            if (del) return found([=](Work& w) { w.need(Inventory, id); w.drop(Inventory, id); });
            return no_method();
        }
        if (n == 3 && seg.at(2) == u"sell"_s) return post ? found([=](Work& w) { sell_inventory(w, id, body); }) : no_method();
        if (n == 3 && seg.at(2) == u"assign"_s) return post ? found([=](Work& w) { assign_inventory(w, id, body); }) : no_method();
        return WriteRoute();
    }
    // Sales have no route that creates one directly: they come from selling a lot, a quick flip,
    // an upgrade, a session or an import.
    if (head == u"sales"_s && n == 2) {
        const qint64 id = parse_id(seg.at(1));
        if (put) return found([=](Work& w) { put_sale(w, id, body); });
        if (del) return found([=](Work& w) { delete_sale(w, id); });
        return no_method();
    }
    if (head == u"merchant-chars"_s && n <= 2) {
        if (n == 1) return post ? found([body](Work& w) { post_char(w, body); }) : no_method();
        const qint64 id = parse_id(seg.at(1));
        if (put) return found([=](Work& w) { put_char(w, id, body); });
        // Just the character is dropped here; stock and sales go on naming it.
        if (del) return found([=](Work& w) { w.need(MerchantChars, id); w.drop(MerchantChars, id); });
        return no_method();
    }
    if (head == u"upgrades"_s && n <= 2) {
        if (n == 1) return post ? found([body](Work& w) { post_upgrade(w, body); }) : no_method();
        const qint64 id = parse_id(seg.at(1));
        if (put) return found([=](Work& w) { put_upgrade(w, id, body); });
        if (del) return found([=](Work& w) { delete_upgrade(w, id); });
        return no_method();
    }
    static const Simple simple[] = {
        {u"losses", Losses, &post_loss},
        {u"capital-logs", CapitalLogs, &post_capital},
        {u"price-history", PriceHistory, &post_price},
        {u"watchlist", Watchlist, &post_watch},
        {u"custom-items", CustomItems, &post_custom},
    };
    for (const Simple& s : simple) {
        if (head != QString::fromUtf16(s.path) || n > 2) continue;
        if (n == 1) return post ? found([body, f = s.save](Work& w) { f(w, body, 0); }) : no_method();
        const qint64 id = parse_id(seg.at(1));
        if (put) return found([body, id, f = s.save](Work& w) { f(w, body, id); });
        // Deleting needs nothing but the list, so it uses the kind from the table and no handler.
        if (del) return found([id, k = s.kind](Work& w) { w.need(k, id); w.drop(k, id); });
        return no_method();
    }
    if (head == u"upgrade-sessions"_s) {
        if (n == 1) return post ? found([body](Work& w) { post_session(w, body); }) : no_method();
        const qint64 sid = parse_id(seg.at(1));
        if (n == 2) {
            if (put) return found([=](Work& w) { put_session(w, sid, body); });
            // Dropping a session does not run undo_booking, so sales, lots and losses it booked
            // stay. To take those back, the session has to be reopened first.
            if (del) return found([=](Work& w) { w.need(UpgradeSessions, sid); w.drop(UpgradeSessions, sid); });
            return no_method();
        }
        // Paths of one and two segments have returned above, so there is a third segment to read.
        const QString& op = seg.at(2);
        if (n == 3 && op == u"items"_s) return post ? found([=](Work& w) { post_item(w, sid, body); }) : no_method();
        if (n == 4 && op == u"items"_s) {
            const qint64 iid = parse_id(seg.at(3));
            if (put) return found([=](Work& w) { put_item(w, sid, iid, body); });
            if (del) return found([=](Work& w) { delete_item(w, sid, iid); });
            return no_method();
        }
        if (n == 3 && op == u"bulk-status"_s) return post ? found([=](Work& w) { bulk_status(w, sid, body); }) : no_method();
        if (n == 3 && op == u"clone"_s) return post ? found([=](Work& w) { clone_session(w, sid); }) : no_method();
        if (n == 3 && op == u"finalize"_s) return post ? found([=](Work& w) { finalize_session(w, sid, body); }) : no_method();
        if (n == 3 && op == u"reopen"_s) return post ? found([=](Work& w) { reopen_session(w, sid); }) : no_method();
        return WriteRoute();
    }
    if (head == u"settings"_s && n == 1)
        return post || put ? found([body](Work& w) { post_settings(w, body); }) : no_method();
    if (head == u"reset-data"_s && n == 1) {
        if (!post) return no_method();
        // The ten names repeat the list in reset_data and must be kept in step with it; a flag
        // missing here would make a reset of that list alone look empty.
        bool any = false;
        for (const char16_t* f : {u"inventory", u"sales", u"upgrades", u"losses", u"char_cash", u"merchant_chars",
                                  u"price_history", u"watchlist", u"custom_items", u"settings"})
            if (get_bool(body, QString::fromUtf16(f))) any = true;
        if (!any) refuse(u"Sıfırlanacak veri seçilmedi."_s);
        WriteRoute r = found([body](Work& w) { reset_data(w, body); });
        // Asks the caller for a backup before the closure runs, because a reset cannot be undone
        // from the records.
        r.backup_first = true;
        return r;
    }
    if (head == u"import"_s && n == 1) {
        if (!post) return no_method();
        // Checked already here, so an unusable file is refused before a backup is made for it.
        check_import(body);
        WriteRoute r = found([body](Work& w) { import_data(w, body); });
        // A merge adds to what is there, so a backup is requested just for a replace, which clears
        // the lists first.
        r.backup_first = get_bool(body, u"replace_all"_s);
        return r;
    }
    return WriteRoute();
}

} // namespace dataservice::detail
