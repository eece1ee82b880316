// Bulk upgrade sessions: their set-up, their bag, cloning, and the finalize that books the results
// (and the reopen that takes them back).
#include "dataservice/books/books.h"

#include "dataservice/books/booking.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "merchant/session_metrics.h"

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const RecordKind& sessions() {
    return record_kind(UpgradeSessions);
}
const RecordKind& items() {
    return record_kind(BagItems);
}

// Read in full by post_session and, for the fields sent, by put_session. Title and notes are left
// out because both functions trim them on their own, and put_session accepts them for a completed
// session too.
constexpr const char16_t* SETUP_FIELDS[] = {u"server_name",
                                            u"scroll_name",
                                            u"extra_material_name",
                                            u"default_target_char",
                                            u"scroll_bought_qty",
                                            u"scroll_leftover_qty",
                                            u"extra_material_qty",
                                            u"extra_material_leftover_qty",
                                            u"scroll_unit_coins",
                                            u"extra_material_unit_coins",
                                            u"tax_rate",
                                            u"cost_allocation_mode"};

// The closing panel's figures; finalize makes them the session's own.
constexpr const char16_t* CLOSING_FIELDS[] = {u"scroll_bought_qty",  u"scroll_leftover_qty",
                                              u"extra_material_qty", u"extra_material_leftover_qty",
                                              u"scroll_unit_coins",  u"extra_material_unit_coins",
                                              u"tax_rate",           u"cost_allocation_mode",
                                              u"default_target_char"};

// Status, quantity and source lot are left out on purpose. post_item fixes the status and links
// the lot only after its stock checks, and put_item reads the status in a step of its own.
constexpr const char16_t* ITEM_FIELDS[] = {u"item_name",
                                           u"category",
                                           u"from_level",
                                           u"to_level",
                                           u"item_extra_name",
                                           u"target_merchant_char",
                                           u"notes",
                                           u"custom_image",
                                           u"base_cost_coins",
                                           u"item_extra_coins",
                                           u"target_sell_coins",
                                           u"sell_disposition"};

bool is_active(const QVariantMap& s) {
    return Record(UpgradeSessions, s).text(K::status) == u"active"_s;
}

// Guard for changes that only make sense before finalize. The text in doing names the refused
// action in the message; the returned session is a copy, so changes to it must be written back.
QVariantMap need_active(const Work& w, qint64 sid, const QString& doing) {
    QVariantMap s = w.need(UpgradeSessions, sid);
    if (!is_active(s)) refuse(u"Bu seans tamamlanmış; %1 için önce seansı geri alın."_s.arg(doing), 409);
    return s;
}

// Pieces of a lot that wait in the bags of sessions not yet finalized, whatever their mark.
qint64 pieces_in_open_bags(const Work& w, qint64 lot_id) {
    // One bag item stands for one piece. Stock is not reduced until finalize, so this count is
    // what keeps two open sessions from claiming the same piece.
    qint64 n = 0;
    for (const QVariant& sv : w.open_sessions()) {
        const QVariantMap s = sv.toMap();
        for (const QVariant& v : s.value(K::items).toList())
            if (Record(BagItems, v.toMap()).whole(u"source_inventory_id"_s) == lot_id) ++n;
    }
    return n;
}

QString dated_title() {
    return u"Toplu Upgrade Seansı "_s + now().left(16);
}

// Gives back a copy, or refuses with 404; a changed item has to go through w.put_item.
QVariantMap find_item(const QVariantMap& s, qint64 iid) {
    for (const QVariant& v : s.value(K::items).toList())
        if (record_id(v) == iid) return v.toMap();
    refuse(u"Çanta itemi bulunamadı (no: %1)."_s.arg(iid), 404);
}

// Fields of an item of a completed session that finalize booked on; they cannot change there.
bool booked_field_changes(const Input& in, const QVariantMap& stored) {
    // A value sent again unchanged is no change, so a form that submits the whole item still
    // passes: with a base cost of 500 stored, sending 500 is accepted and 600 is not. Fields
    // outside the two lists, such as the notes, stay editable after finalize.
    const Record item(BagItems, stored);
    for (const QString& k : {K::status, K::to_level, K::sell_disposition, u"target_merchant_char"_s})
        if (in.contains(k) && in.text(k).trimmed() != item.text(k)) return true;
    for (const QString& key : {u"base_cost_coins"_s, u"item_extra_coins"_s, u"target_sell_coins"_s})
        if (in.contains(key) && in.coins(key) != item.whole(key)) return true;
    return false;
}

// ---------------------------------------------------------------- finalize, step by step

// What every booking of one finalize shares.
struct Closing {
    // Written as upgrade_session_id into the sales, lots, losses and upgrade records, which ties
    // them to their session.
    qint64 sid = 0;
    QString server;
    // Used for items that name no character of their own; see target_char.
    QString default_char;
    // Read from the clock once, so the booked records and the session's completed_at carry the
    // same moment.
    QString stamp;
    QString note;
    bool sync_cash = false;
};

// The closing figures of the body become the session's own.
void take_closing_figures(const Input& in, QVariantMap& s, const QVariantMap& settings) {
    // Figures that the body leaves out keep the values from the set-up. Only the caller's copy
    // changes here; finalize_session stores it at its end.
    read_fields(sessions(), in, s, false, CLOSING_FIELDS, settings);
    // Looks at the session as a whole, so it runs after the closing figures are in place.
    sessions().relations(s);
}

// Runs before the first booking, so a refusal here comes before stock, cash or sales are touched.
void check_ready(const merchant::SessionMetrics& m, const QVariantList& bag) {
    if (bag.isEmpty()) refuse(u"Seansı tamamlamadan önce çantaya en az 1 item ekleyin."_s);
    if (!m.pending.isEmpty())
        refuse(u"Çantada sonucu henüz işaretlenmemiş %1 item var."_s.arg(m.pending.size()));
    if (m.attempted.isEmpty()) refuse(u"Seansı tamamlamak için en az 1 Geçen veya Yanan item olmalıdır."_s);
    // The price becomes the sale price in book_passed, so it must be above zero. A passed item
    // that goes to stock may still have no target price.
    for (const QVariant& v : m.passed) {
        const Record it(BagItems, v.toMap());
        if (it.text(K::sell_disposition) == u"sold_immediately"_s && it.whole(u"target_sell_coins"_s) <= 0)
            refuse(u"'%1 %2' için 'Satıldı' seçilmiş ancak satış fiyatı girilmemiş."_s.arg(
                it.text(K::to_level), it.text(K::item_name)));
    }
}

// The item's own character wins over the session's default. The result is empty when both are
// blank, and callers have to cope with that.
QString target_char(const QVariantMap& it, const Closing& c) {
    const QString ch = Record(BagItems, it).text(u"target_merchant_char"_s);
    return ch.isEmpty() ? c.default_char : ch;
}

// Pieces pulled from stock leave their lots; a lot deleted meanwhile is skipped.
void take_pulled_pieces(Work& w, const merchant::SessionMetrics& m, Booking& bk) {
    // One piece goes per attempted item: three attempted items from the same lot take three
    // pieces, one call each. A source id of 0 or less means that the item did not come from stock.
    // The booking is passed along so that a reopen can give the pieces back.
    for (const QVariant& v : m.attempted) {
        const Record it(BagItems, v.toMap());
        if (const qint64 src = it.whole(u"source_inventory_id"_s); src > 0) take_piece(w, src, 1, bk, false);
    }
}

// A passed item is sold at once (a sale, its archive entry and, when asked, the character's cash)
// or goes to stock as a lot of one piece at its loaded cost.
void book_passed(Work& w, const merchant::SessionMetrics& m, const Closing& c, Booking& bk) {
    for (const QVariant& v : m.passed) {
        const QVariantMap it = v.toMap();
        const Record item(BagItems, it);
        const qint64 iid = item.id();
        const QString ch = target_char(it, c);
        // The loaded cost comes from the metrics and serves as the buy price in both branches, so
        // a sale and a lot are valued alike.
        const qint64 cost = m.loaded_cost_by_id.value(iid);
        // Shared by the sale and the lot. The level is to_level because the item passed.
        const QVariantMap base{{K::item_name, item.text(K::item_name)},
                               {K::upgrade_level, item.text(K::to_level)},
                               {K::category, item.text(K::category)},
                               {K::server_name, c.server},
                               {K::merchant_char, ch},
                               {K::custom_image, item.text(K::custom_image)}};
        if (item.text(K::sell_disposition) == u"sold_immediately"_s) {
            SaleInput in;
            in.base = base;
            in.buy = cost;
            in.sell = item.whole(u"target_sell_coins"_s);
            in.tax = m.tax_rate;
            in.sold_at = c.stamp;
            // Bought and sold at the same moment: the item never waits in stock.
            in.bought_at = c.stamp;
            in.source_type = u"Upgrade Kârı"_s;
            in.notes = c.note;
            QVariantMap sale = make_sale(in);
            // The link goes in before both adds, so the stored sale carries it and the archive
            // entry is made from a sale that already has it.
            sale.insert(u"upgrade_session_id"_s, c.sid);
            bk.sales.append(w.add(Sales, sale));
            bk.archive.append(w.add(PriceHistory, archive_from_sale(sale)));
            // A character that no longer exists keeps the sale but gets no cash.
            if (c.sync_cash && !ch.isEmpty() && find_char(w, ch, c.server) >= 0) {
                // The character gets the sale's net_cash_coins, not the asking price.
                const qint64 cash = Record(Sales, sale).whole(u"net_cash_coins"_s);
                const qint64 cid = change_cash(w, ch, c.server, cash);
                // Character id and amount are both noted, so the booking itself tells how much
                // went to whom. Without a payment nothing is noted here.
                bk.cash.append(QVariantMap{{u"char_id"_s, cid}, {u"coins"_s, cash}});
            }
        } else {
            QVariantMap lot = base;
            lot.insert(u"buy_type"_s, u"Upgrade Başarılı"_s);
            lot.insert(K::total_qty, 1);
            lot.insert(K::remaining_qty, 1);
            lot.insert(K::buy_unit_coins, cost);
            lot.insert(K::target_sell_unit_coins, m.sell_by_id.value(iid));
            lot.insert(K::notes, c.note);
            lot.insert(K::bought_at, c.stamp);
            lot.insert(u"upgrade_session_id"_s, c.sid);
            const qint64 lid = w.add(Inventory, lot);
            // Quantity and character are noted beside the id as they stand at booking time.
            bk.lots.append(QVariantMap{{K::id, lid}, {K::qty, 1}, {K::merchant_char, ch}});
        }
    }
}

// Without a passed item the whole cost is a loss; when burns are split out, each burned item's share is.
void book_losses(Work& w, const merchant::SessionMetrics& m, const Closing& c, const QString& title,
                 Booking& bk) {
    auto add_loss = [&](const QString& name, const QString& cat, const QString& level, qint64 coins,
                        const QString& text) {
        // An item without cost leaves no loss record, so there can be fewer losses than burned
        // items.
        if (coins <= 0) return;
        const QVariantMap loss{{K::item_name, name},     {K::server_name, c.server},
                               {K::category, cat},       {K::upgrade_level, level},
                               {u"loss_coins"_s, coins}, {u"lost_at"_s, c.stamp},
                               {K::notes, text},         {u"upgrade_session_id"_s, c.sid}};
        bk.losses.append(w.add(Losses, loss));
    };
    // Three cases. With nothing passed, a total cost of 900 becomes one loss of 900. With a pass
    // and use_absorb off, burned items with loaded costs of 300 and 0 give a single loss of 300.
    // With a pass and use_absorb on, neither branch runs and no loss is booked.
    if (m.passed.isEmpty()) {
        add_loss(u"Toplu Upgrade: "_s + title, u"Diğer"_s, QString(), m.total_cost,
                 u"Geçen item yok; seansın toplam maliyeti zarar olarak işlendi."_s);
    } else if (!m.use_absorb) {
        for (const QVariant& v : m.burned) {
            const Record it(BagItems, v.toMap());
            add_loss(it.text(K::item_name), it.text(K::category), it.text(K::from_level),
                     m.loaded_cost_by_id.value(it.id()), c.note + u" (yanan item)"_s);
        }
    }
}

// One upgrade record per attempted item, so the single-upgrade history shows the session's tries.
void record_attempts(Work& w, const QVariantMap& s, const merchant::SessionMetrics& m, const Closing& c,
                     Booking& bk) {
    for (const QVariant& v : m.attempted) {
        const QVariantMap it = v.toMap();
        const Record item(BagItems, it);
        const qint64 iid = item.id();
        const bool passed = item.text(K::status) == u"passed"_s;
        // A negative extra cost counts as zero, so it cannot lower the item's own cost.
        const qint64 extra = std::max<qint64>(0, item.whole(u"item_extra_coins"_s));
        // Base cost plus extra, the fallback for the total below; checked_add guards the sum
        // against overflow.
        const qint64 own = checked_add(m.base_by_id.value(iid), extra, u"İtem maliyeti"_s);
        // Reads as 0 when the metrics hold no entry for the item. The total cost takes this value
        // only when it is above zero: with base 100 and extra 20, a loaded cost of 150 gives 150,
        // while 0 gives 120.
        const qint64 loaded = m.loaded_cost_by_id.value(iid);
        const qint64 src = item.whole(u"source_inventory_id"_s);
        // An item that did not come from stock gets an explicit null as its source lot, not 0.
        const QVariantMap up{
            {u"source_inventory_id"_s, src > 0 ? QVariant(src) : QVariant::fromValue(nullptr)},
            {K::item_name, item.text(K::item_name)},
            {K::from_level, item.text(K::from_level)},
            {K::to_level, item.text(K::to_level)},
            {K::category, item.text(K::category)},
            {K::server_name, c.server},
            {K::merchant_char, target_char(it, c)},
            {u"item_base_cost_coins"_s, m.base_by_id.value(iid)},
            {K::scroll_name, Record(UpgradeSessions, s).text(K::scroll_name)},
            {u"scroll_qty"_s, 0},
            {K::scroll_unit_coins, m.bus_unit_coins},
            {K::extra_material_name, item.text(u"item_extra_name"_s)},
            {u"extra_material_coins"_s, extra},
            {u"is_success"_s, passed},
            {K::sell_disposition, item.text(K::sell_disposition)},
            {u"target_or_sell_coins"_s, m.sell_by_id.value(iid)},
            {K::tax_rate, m.tax_rate},
            {u"attempted_at"_s, c.stamp},
            {K::notes, c.note},
            {u"total_cost_coins"_s, m.loaded_cost_by_id.contains(iid) && loaded > 0 ? loaded : own},
            {u"upgrade_session_id"_s, c.sid}};
        bk.upgrades.append(w.add(Upgrades, up));
    }
}

} // namespace

void post_session(Work& w, const Body& b) {
    const Input in = input_for(w, b, UpgradeSessions);
    QVariantMap s = without_worked(sessions(), b);
    read_fields(sessions(), in, s, true, SETUP_FIELDS, w.settings());
    // A blank title, or one of spaces only, is replaced by a dated one.
    const QString title = in.text(u"title"_s).trimmed();
    s.insert(u"title"_s, title.isEmpty() ? dated_title() : title);
    s.insert(K::notes, in.text(K::notes).trimmed());
    // Set after the body's keys were taken over, so a new session starts out active whatever
    // status the body sends.
    s.insert(K::status, u"active"_s);
    s.insert(u"completed_at"_s, QString());
    s.insert(u"created_at"_s, now());
    w.add(UpgradeSessions, s);
}

void put_session(Work& w, qint64 sid, const Body& b) {
    const Input in = input_for(w, b, UpgradeSessions);
    QVariantMap s = w.need(UpgradeSessions, sid);
    // A completed session keeps its booked figures: only its title and note change.
    if (in.contains(u"title"_s)) s.insert(u"title"_s, in.text(u"title"_s).trimmed());
    if (in.contains(K::notes)) s.insert(K::notes, in.text(K::notes).trimmed());
    // So far s has taken only a title and a note, so this tests the stored status. Merging the
    // body first would let a sent status decide.
    if (is_active(s)) {
        const Body clean = without_worked(sessions(), b);
        for (auto it = clean.constBegin(); it != clean.constEnd(); ++it)
            s.insert(it.key(), it.value());
        read_fields(sessions(), in, s, false, SETUP_FIELDS, w.settings());
    }
    w.put(UpgradeSessions, s);
}

void post_item(Work& w, qint64 sid, const Body& b) {
    const Input in =
        input_for_bag(w, b, {{K::qty, u"Adet"_s}, {u"source_inventory_id"_s, u"Stoktan çekilecek kayıt"_s}});
    // Called for its refusal only; the returned session is not needed.
    need_active(w, sid, u"çantaya item eklemek"_s);
    // One piece when the body gives no quantity; the range is 1 to 999.
    const qint64 qty = in.integer(K::qty, 1, 1, 999);
    // These three keys are handled by hand: the quantity only says how many items to add, the
    // status is fixed below, and the lot is linked after its checks.
    QVariantMap it = without_worked(items(), b, {u"qty", u"status", u"source_inventory_id"});
    read_fields(items(), in, it, true, ITEM_FIELDS, w.settings());
    check_levels_raised(in, it);
    it.insert(K::status, u"pending"_s);
    if (const auto src = in.opt_id(u"source_inventory_id"_s)) {
        const Record lot(Inventory, w.need(Inventory, *src));
        // Pieces in open bags still count in remaining_qty, so they are added to the request. With
        // 5 left and 3 held, 2 more fit exactly (3 + 2 = 5), while 3 more make 6 and are refused.
        // The two plain checks come first because they have simpler messages.
        const qint64 rem = lot.whole(K::remaining_qty), held = pieces_in_open_bags(w, *src);
        if (rem < 1) refuse(u"Seçilen stok kaydında kalan adet yok."_s);
        if (qty > rem) refuse(u"Stoktan çekilecek adet (%1) kalan adetten fazla olamaz."_s.arg(qty));
        if (held + qty > rem)
            refuse(
                u"'%1 %2' stok kaydından %3 adet daha çekilemez: kalan %4 adedin %5 tanesi açık seansların çantalarında bekliyor."_s
                    .arg(lot.text(K::upgrade_level), lot.text(K::item_name))
                    .arg(qty)
                    .arg(rem)
                    .arg(held));
        // Only a link: the lot keeps its quantity until finalize takes the pieces.
        it.insert(u"source_inventory_id"_s, *src);
    }
    // Each piece becomes an item of its own, since each one passes or burns separately.
    for (qint64 i = 0; i < qty; ++i)
        w.add_item(sid, it);
}

void put_item(Work& w, qint64 sid, qint64 iid, const Body& b) {
    const Input in = input_for_bag(w, b);
    const QVariantMap s = w.need(UpgradeSessions, sid);
    const QVariantMap stored = find_item(s, iid);
    QVariantMap it = stored;
    // Compared before the body is merged into the item; afterwards there would be no difference
    // left to find.
    if (!is_active(s) && booked_field_changes(in, it))
        refuse(u"Bu seans tamamlanmış; durum, fiyat veya hedef değişikliği için önce seansı geri alın."_s,
               409);
    // The source lot cannot be changed here, as that would get past the stock checks of post_item.
    // A quantity has no meaning for a single item.
    const Body clean = without_worked(items(), b, {u"qty", u"source_inventory_id"});
    for (auto i = clean.constBegin(); i != clean.constEnd(); ++i)
        it.insert(i.key(), i.value());
    read_fields(items(), in, it, false, ITEM_FIELDS, w.settings());
    check_levels_raised(in, it, stored);
    // For a completed session a status that gets this far equals the stored one; anything else was
    // refused above.
    if (in.contains(K::status)) read_fields(items(), in, it, false, {u"status"}, w.settings());
    // Set again after the merge, so an id in the body cannot turn the write to another item.
    it.insert(K::id, iid);
    w.put_item(sid, it);
}

void delete_item(Work& w, qint64 sid, qint64 iid) {
    const QVariantMap s = need_active(w, sid, u"çantadan item çıkarmak"_s);
    // The result is dropped; the call is there to refuse an unknown item with 404.
    find_item(s, iid);
    // No stock is given back, because none was taken: the piece just stops counting as held.
    w.drop_item(sid, iid);
}

void bulk_status(Work& w, qint64 sid, const Body& b) {
    const Input in = input_for_bag(w, b, {{u"mode"_s, u"İşaretleme modu"_s}});
    const QVariantMap s = need_active(w, sid, u"toplu işaretleme"_s);
    const QString mode =
        in.choice(u"mode"_s, {u"burn_pending"_s, u"pass_pending"_s, u"reset_all"_s}, QString());
    // A missing mode arrives as the empty fallback and is refused here.
    if (mode.isEmpty()) refuse(in.label(u"mode"_s) + u" eksik."_s);
    static const QStringList statuses{u"pending"_s, u"passed"_s, u"burned"_s, u"skipped"_s};
    for (const QVariant& v : s.value(K::items).toList()) {
        QVariantMap it = v.toMap();
        const QString st = Record(BagItems, it).text(K::status);
        QString next = st;
        // A reset touches all marks, skipped ones included. The other two modes change only items
        // that are pending or carry an unknown mark: with pass_pending, a bag of pending, burned
        // and skipped becomes passed, burned and skipped.
        if (mode == u"reset_all"_s)
            next = u"pending"_s;
        else if (!statuses.contains(st) || st == u"pending"_s)
            next = mode == u"burn_pending"_s ? u"burned"_s : u"passed"_s;
        // Against the mark as stored: an item without one gets it written out.
        if (next == core::text(it, K::status)) continue;
        it.insert(K::status, next);
        w.put_item(sid, it);
    }
}

void clone_session(Work& w, qint64 sid) {
    const QVariantMap s = w.need(UpgradeSessions, sid);
    // Starts empty and takes only the listed keys, so the id, the booked_refs and the completion
    // of the source do not come along.
    QVariantMap c;
    for (const QString& key :
         {u"server_name"_s, u"scroll_name"_s, u"scroll_bought_qty"_s, u"scroll_unit_coins"_s,
          u"extra_material_name"_s, u"extra_material_qty"_s, u"extra_material_unit_coins"_s, u"tax_rate"_s,
          u"cost_allocation_mode"_s, u"default_target_char"_s})
        if (s.contains(key)) c.insert(key, s.value(key));
    const QString title = Record(UpgradeSessions, s).text(u"title"_s).trimmed();
    c.insert(u"title"_s, title.isEmpty() ? dated_title() : title + u" (Kopya)"_s);
    // Leftovers are known only at the end of a session, so the copy starts at zero.
    c.insert(u"scroll_leftover_qty"_s, 0);
    c.insert(u"extra_material_leftover_qty"_s, 0);
    c.insert(K::notes, QString());
    c.insert(K::status, u"active"_s);
    c.insert(u"completed_at"_s, QString());
    c.insert(u"created_at"_s, now());
    // The session is added first because its items need the new id.
    const qint64 nid = w.add(UpgradeSessions, c);
    for (const QVariant& v : s.value(K::items).toList()) {
        QVariantMap it = v.toMap();
        it.remove(K::id);
        // The stock link is dropped: a copied one would hold pieces of the lot without the checks
        // that post_item makes. The item's costs stay as they were.
        it.remove(u"source_inventory_id"_s);
        it.insert(K::status, u"pending"_s);
        w.add_item(nid, it);
    }
    w.add_extra(u"new_session_id"_s, nid);
}

void finalize_session(Work& w, qint64 sid, const Body& b) {
    const Input in = input_for(w, b, UpgradeSessions, {{u"sync_char_cash"_s, u"Çar nakitine ekle"_s}});
    QVariantMap s = w.need(UpgradeSessions, sid);
    if (!is_active(s)) refuse(u"Bu seans aktif değil; yalnızca aktif bir seans tamamlanabilir."_s, 409);
    const QString title = Record(UpgradeSessions, s).text(u"title"_s);
    // Must come before the metrics, which are computed from s with the closing figures in it.
    take_closing_figures(in, s, w.settings());

    // Computed once and shared by the booking steps, so their costs, prices and tax rate agree.
    const merchant::SessionMetrics m = merchant::compute_session_metrics(s);
    check_ready(m, s.value(K::items).toList());

    Closing c;
    c.sid = sid;
    const Record session(UpgradeSessions, s);
    // A session stored without a server books on the first built-in one.
    c.server = core::text(s, K::server_name, u"Atlas"_s);
    c.default_char = session.text(u"default_target_char"_s);
    c.stamp = now();
    c.note = u"Toplu upgrade: "_s + title;
    c.sync_cash = in.boolean(u"sync_char_cash"_s);

    // Collects what the four steps below do to stock, sales, losses, upgrades and cash;
    // reopen_session works back from it.
    Booking bk;
    take_pulled_pieces(w, m, bk);
    book_passed(w, m, c, bk);
    book_losses(w, m, c, title, bk);
    record_attempts(w, s, m, c, bk);

    s.insert(K::status, u"completed"_s);
    s.insert(u"completed_at"_s, c.stamp);
    // Stored with the session, since a reopen has no other list of what was booked.
    s.insert(u"booked_refs"_s, bk.to_map());
    w.put(UpgradeSessions, s);
}

void reopen_session(Work& w, qint64 sid) {
    QVariantMap s = w.need(UpgradeSessions, sid);
    // An active session has no booking to take back.
    if (Record(UpgradeSessions, s).text(K::status) != u"completed"_s)
        refuse(u"Yalnızca tamamlanmış bir seans geri alınabilir."_s, 409);
    // Undone before the session is changed, so if this refuses, the session has not been written
    // as active.
    undo_booking(w, Booking::from(s.value(u"booked_refs"_s)), u"Seans"_s);
    // Removed so that the same booking cannot be taken back twice. The closing figures and the
    // marks in the bag are left as they are, so the session can be corrected and finalized again.
    s.remove(u"booked_refs"_s);
    s.insert(K::status, u"active"_s);
    s.insert(u"completed_at"_s, QString());
    w.put(UpgradeSessions, s);
}

} // namespace dataservice::detail
