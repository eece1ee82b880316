/*
 * Builds the table that describes each kind of record and reads stored records through it. Small
 * makers produce Field values, one builder per kind gathers them into a RecordKind, and finish()
 * adds the lookups by key. registry() runs all this once, on first use, and the table is constant
 * from then on, so references and pointers into it stay good for the rest of the program. The
 * lookups and links() search that table, while Record takes a field's type and reading default
 * from it before fetching the value through core.
 */
#include "merchant/registry.h"

#include "merchant/validate.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"

#include <algorithm>

using namespace Qt::StringLiterals;
namespace K = core::keys;

namespace merchant {

namespace {

// These lists are filled during static initialisation and copied into the fields when registry()
// first runs. A first call from another file's static initialiser could therefore copy them while
// they are still empty.
const QStringList DISPOSITIONS{u"list_on_market"_s, u"sold_immediately"_s};
const QStringList ITEM_STATUSES{u"pending"_s, u"passed"_s, u"burned"_s, u"skipped"_s};
const QStringList SESSION_STATUSES{u"active"_s, u"completed"_s};
const QStringList COST_MODES{u"absorb_into_passed"_s, u"split_burn_to_loss"_s};
const QStringList LOG_TYPES{u"giris"_s, u"cikis"_s};
const QStringList UNITS{u"M"_s, u"GB"_s, u"COIN"_s};

// ---------------------------------------------------------------- field makers

Field text(const QString& key, const QString& label, unsigned flags = 0, const QString& def = QString()) {
    // The maker takes flags before the default, the reverse of the member order in Field, so mind
    // the positions when switching between the two forms.
    return Field{key, Type::Text, label, def, flags};
}
Field server(unsigned flags = 0) {
    // The invalid default leaves the value to Default::Server. The 0 and {} only fill min and
    // allowed, because `from` comes after them in the aggregate.
    return Field{K::server_name, Type::Text, u"Sunucu"_s, QVariant(), flags, 0, {}, Default::Server};
}
Field image(unsigned flags = 0) {
    return Field{K::custom_image, Type::Image, u"Özel Resim"_s, QString(), flags};
}
Field notes() {
    return text(K::notes, u"Not"_s, Trim);
}
Field date(const QString& key, const QString& label) {
    // Now fills in a blank date and Date restricts what may be typed. A field that needs only one
    // of the two calls text() itself, as bought_at of a sale and sold_at of the price archive do.
    return text(key, label, Now | Date);
}
Field coins(const QString& key, const QString& label, unsigned flags = 0) {
    // The cast matters: a plain 0 would make the variant hold an int instead of a 64-bit integer.
    return Field{key, Type::Coins, label, qint64(0), flags};
}
Field profit(const QString& key, const QString& label) {
    // Worked is fixed here, so a profit can't be declared as something a request body sets.
    return Field{key, Type::SignedCoins, label, qint64(0), Worked};
}
Field count(const QString& key, const QString& label, qint64 def = 0, qint64 min = 0) {
    return Field{key, Type::Count, label, def, 0, min};
}
Field tax(const QString& label, Default from = Default::Tax) {
    // This sets only what a new record gets. A missing stored rate still reads as 0, through
    // zero_of(), unless the field is made with tax_read().
    return Field{K::tax_rate, Type::Rate, label, core::rules::DEFAULT_TAX_RATE, 0, 0, {}, from};
}
Field choice(const QString& key, const QString& label, const QStringList& allowed, const QString& def,
             unsigned flags = 0) {
    return Field{key, Type::Choice, label, def, flags, 0, allowed};
}
Field link(const QString& key, const QString& label, Kind target, unsigned flags = Worked) {
    // A variant holding nullptr is valid but null, which differs from the invalid variant that
    // stands for no default at all.
    Field f{key, Type::Link, label, QVariant::fromValue(nullptr), flags};
    // Set by name because target is the last member; giving it by position would mean spelling out
    // every member before it.
    f.target = target;
    return f;
}
Field session_link() {
    return link(u"upgrade_session_id"_s, u"Upgrade seansı"_s, UpgradeSessions);
}
Field upgrade_link() {
    return link(u"source_upgrade_id"_s, u"Upgrade kaydı"_s, Upgrades);
}
Field refs() {
    return Field{u"booked_refs"_s, Type::Refs, u"Kayıt bağlantıları"_s, QVariant(), Worked};
}

// A stored value that is missing reads as `value`, as the bookings have always read it.
Field reads(Field f, const QVariant& value) {
    // Only the reading default changes; def, which new records get, stays as the maker set it. The
    // field comes in by value, so a maker's result can be wrapped directly.
    f.read_def = value;
    return f;
}
// The pieces of a sale or an archived price: a record without them counts one.
Field pieces() {
    // The arguments 1, 1 are the default and the minimum of a new record, and qint64(1) is what a
    // missing stored count reads as. All three are needed, since neither default implies the
    // other.
    return reads(count(K::qty, u"Adet"_s, 1, 1), qint64(1));
}
Field tax_read(const QString& label, Default from = Default::Tax) {
    return reads(tax(label, from), core::rules::DEFAULT_TAX_RATE);
}

// ---------------------------------------------------------------- relations

void lot_relations(const QVariantMap& r) {
    // Equal figures pass, as in an untouched lot: 5 left of 5 is accepted, 6 left of 5 is refused.
    const qint64 rem = core::integer(r, K::remaining_qty), total = core::integer(r, K::total_qty);
    if (rem > total) refuse(u"Kalan adet (%1) toplam adetten (%2) büyük olamaz."_s.arg(rem).arg(total));
}

// The checks run in order and refuse() leaves by throwing, so a session that breaks both rules
// reports only the scrolls. Using up nothing is allowed: 10 bought and 10 left over passes.
void session_relations(const QVariantMap& s) {
    if (core::integer(s, u"scroll_leftover_qty"_s) > core::integer(s, u"scroll_bought_qty"_s))
        refuse(u"Kalan BUS adedi alınan adetten fazla olamaz."_s);
    if (core::integer(s, u"extra_material_leftover_qty"_s) > core::integer(s, u"extra_material_qty"_s))
        refuse(u"Kalan ek malzeme adedi alınan adetten fazla olamaz."_s);
}

// ---------------------------------------------------------------- the kinds

RecordKind inventory() {
    // The first initialiser must be the Kind at whose position registry() lists this builder. The
    // same holds for every builder below.
    RecordKind k{Inventory, K::inventory, u"Stok kaydı"_s};
    // The two links at the end are Worked by the default of link(), so a request body can't tie a
    // lot to a session or an upgrade.
    k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                text(K::upgrade_level, u"Seviye (+)"_s, Trim),
                text(K::category, u"Kategori"_s),
                server(),
                text(K::merchant_char, u"Pazar Çarı"_s),
                text(K::buy_type, u"Alış Şekli"_s, 0, u"Buy Pazar"_s),
                count(K::total_qty, u"Toplam Adet"_s),
                count(K::remaining_qty, u"Kalan Adet"_s),
                coins(K::buy_unit_coins, u"Birim Alış Fiyatı"_s),
                coins(K::target_sell_unit_coins, u"Hedef Satış Fiyatı"_s),
                image(),
                notes(),
                date(K::bought_at, u"Alış Tarihi"_s),
                session_link(),
                upgrade_link()};
    // A plain function pointer to a check across fields. Kinds that leave it null have no such
    // rule, so a caller must test it before calling.
    k.relations = &lot_relations;
    k.add_route = u"inventory"_s;
    k.record_route = u"inventory/{id}"_s;
    k.add_form = k.edit_form = Form::Inventory;
    k.desk_deletes = true;
    return k;
}

RecordKind sales() {
    RecordKind k{Sales, K::sales, u"Satış kaydı"_s};
    // Tax, net cash and net profit are Worked: they are derived from the prices, pieces and rate,
    // and a body can't set them. bought_at has Date without Now, so a blank purchase date isn't
    // replaced by the current time.
    k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                text(K::upgrade_level, u"Seviye"_s, Trim),
                text(K::category, u"Kategori"_s, Trim),
                server(Trim),
                text(K::merchant_char, u"Pazar Çarı"_s, Trim),
                pieces(),
                coins(K::buy_unit_coins, u"Birim Alış"_s),
                coins(K::sell_unit_coins, u"Birim Satış"_s),
                tax_read(u"Vergi (%)"_s),
                text(K::sale_method, u"Satış Yöntemi"_s, Trim),
                date(K::sold_at, u"Satış Tarihi"_s),
                text(K::bought_at, u"Alış Tarihi"_s, Trim | Date),
                text(K::source_type, u"Satış Türü"_s, Trim, u"Al-Sat"_s),
                text(K::buy_type, u"Alış Şekli"_s, 0, u"Buy Pazar"_s),
                notes(),
                image(),
                coins(u"tax_coins"_s, u"Vergi"_s, Worked),
                coins(u"net_cash_coins"_s, u"Ele Geçen Nakit"_s, Worked),
                profit(u"net_profit_coins"_s, u"Net Kâr"_s),
                link(u"inventory_id"_s, u"Stok kaydı"_s, Inventory),
                session_link(),
                upgrade_link()};
    // A sale is made of pieces of a lot; the desk adds one from its stock entry.
    k.add_route = u"inventory/{id}/sell"_s;
    // The id here is the sale's own, while the one in add_route is the lot's. The two forms differ
    // for the same reason: adding starts from a lot, editing from a booked sale.
    k.record_route = u"sales/{id}"_s;
    k.add_form = Form::SaleOfLot;
    k.edit_form = Form::Sale;
    k.desk_deletes = true;
    return k;
}

RecordKind merchant_chars() {
    RecordKind k{MerchantChars, K::merchant_chars, u"Pazar çarı"_s};
    // The name is Required and Trim together, unlike the item names of the stock and sales, which
    // are Required alone and so not marked for trimming.
    k.fields = {text(K::name, u"Çar Nicki"_s, Required | Trim), server(),
                text(u"role"_s, u"Görev / Rol"_s, Trim, u"Sell Pazar"_s),
                coins(K::cash_coins, u"Üzerindeki Nakit"_s), notes()};
    k.add_route = u"merchant-chars"_s;
    k.record_route = u"merchant-chars/{id}"_s;
    k.add_form = k.edit_form = Form::MerchantChar;
    k.desk_deletes = true;
    return k;
}

RecordKind upgrade_sessions() {
    RecordKind k{UpgradeSessions, K::upgrade_sessions, u"Upgrade seansı"_s};
    // The rate takes Default::Value, so a new session starts from the constant in core::rules and
    // not from the settings. Status, completion date and bag are Worked, so an edit of the
    // session's own fields can't close it or replace its items; bag items have their own routes.
    k.fields = {text(u"title"_s, u"Seans Başlığı"_s, Trim),
                server(Trim),
                reads(text(K::scroll_name, u"Scroll Türü"_s, Trim, u"BUS"_s), u"BUS"_s),
                count(u"scroll_bought_qty"_s, u"Alınan BUS Adedi"_s),
                count(u"scroll_leftover_qty"_s, u"Artan (Kalan) BUS"_s),
                coins(K::scroll_unit_coins, u"BUS Birim Fiyatı"_s),
                text(K::extra_material_name, u"Ek Materyal Adı"_s, Trim),
                count(u"extra_material_qty"_s, u"Alınan Ek Adet"_s),
                count(u"extra_material_leftover_qty"_s, u"Kalan Ek Adet"_s),
                coins(u"extra_material_unit_coins"_s, u"Ek Materyal Birim"_s),
                tax(u"Vergi Oranı (%)"_s, Default::Value),
                choice(u"cost_allocation_mode"_s, u"Maliyet Modu"_s, COST_MODES, u"absorb_into_passed"_s),
                text(u"default_target_char"_s, u"Varsayılan Pazar Çarı"_s, Trim),
                notes(),
                choice(K::status, u"Durum"_s, SESSION_STATUSES, u"active"_s, Worked),
                text(u"completed_at"_s, u"Tamamlanma tarihi"_s, Worked),
                text(u"created_at"_s, u"Oluşturulma tarihi"_s, Worked),
                Field{K::items, Type::Items, u"Çanta"_s, QVariant(), Worked},
                refs()};
    // Leftover counts are compared with bought counts across fields, which the range of a single
    // field can't express.
    k.relations = &session_relations;
    k.add_route = u"upgrade-sessions"_s;
    k.record_route = u"upgrade-sessions/{id}"_s;
    // The upgrade tab opens and deletes sessions itself; the desk's form edits one.
    k.edit_form = Form::BulkSession;
    return k;
}

RecordKind bag_items() {
    // The dotted key is a name for lookup, not a list of the state: BagItems equals KindCount, so
    // is_list() is false for it.
    RecordKind k{BagItems, K::upgrade_sessions + u".items"_s, u"Çanta itemi"_s};
    // Status and disposition carry their default twice, once for new items and once through
    // reads(). Without the second, an item stored without a status would read as an empty text,
    // which is none of ITEM_STATUSES.
    k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                text(K::category, u"Kategori"_s, Trim, u"Silah"_s),
                text(K::from_level, u"Başlangıç +"_s, Trim, u"+3"_s),
                text(K::to_level, u"Hedef +"_s, Trim, u"+7"_s),
                reads(choice(K::status, u"Anvil Sonucu"_s, ITEM_STATUSES, u"pending"_s), u"pending"_s),
                coins(u"base_cost_coins"_s, u"İtem Maliyeti"_s),
                text(u"item_extra_name"_s, u"İteme Özel Ek Adı"_s, Trim),
                coins(u"item_extra_coins"_s, u"İteme Özel Ek Tutar"_s),
                coins(u"target_sell_coins"_s, u"Pazar Satış Fiyatı"_s),
                reads(choice(K::sell_disposition, u"Geçince İşlem"_s, DISPOSITIONS, u"list_on_market"_s),
                      u"list_on_market"_s),
                text(u"target_merchant_char"_s, u"Hedef Pazar Çarı"_s, Trim),
                notes(),
                image(Trim),
                link(u"source_inventory_id"_s, u"Kaynak stok kaydı"_s, Inventory)};
    k.add_route = u"upgrade-sessions/{id}/items"_s;
    k.record_route = u"upgrade-sessions/{id}/items/{id}"_s;
    k.edit_form = Form::BagItem;
    return k;
}

RecordKind upgrades() {
    RecordKind k{Upgrades, K::upgrades, u"Upgrade kaydı"_s};
    // The explicit 0 lifts the Worked flag that link() would set, so a body may name the lot an
    // attempt uses. In a bag item the field of the same key stays Worked.
    k.fields = {link(u"source_inventory_id"_s, u"Kaynak stok kaydı"_s, Inventory, 0),
                text(K::item_name, u"İtem Adı"_s, Required),
                text(K::from_level, u"Başlangıç +"_s, Trim, u"+6"_s),
                text(K::to_level, u"Hedef +"_s, Trim, u"+7"_s),
                text(K::category, u"Kategori"_s, Trim, u"Silah"_s),
                server(),
                text(K::merchant_char, u"Pazar Çarı"_s, Trim),
                coins(u"item_base_cost_coins"_s, u"İtem Maliyeti"_s),
                text(K::scroll_name, u"Scroll Türü"_s, Trim, u"BUS"_s),
                count(u"scroll_qty"_s, u"Scroll Adet"_s),
                coins(K::scroll_unit_coins, u"Scroll Birim"_s),
                text(K::extra_material_name, u"Ek Materyal Adı"_s, Trim),
                coins(u"extra_material_coins"_s, u"Ek Materyal"_s),
                Field{u"is_success"_s, Type::Bool, u"Sonuç"_s, false},
                choice(K::sell_disposition, u"Geçince İşlem"_s, DISPOSITIONS, u"list_on_market"_s),
                coins(u"target_or_sell_coins"_s, u"Hedef/Satış"_s),
                tax(u"Vergi (%)"_s),
                date(K::attempted_at, u"Tarih"_s),
                text(K::notes, u"Not"_s, Trim),
                coins(u"total_cost_coins"_s, u"Toplam Maliyet"_s, Worked),
                session_link(),
                refs()};
    k.add_route = u"upgrades"_s;
    k.record_route = u"upgrades/{id}"_s;
    // The upgrade tab's single page adds attempts; the desk's form edits one.
    k.edit_form = Form::Upgrade;
    k.desk_deletes = true;
    return k;
}

RecordKind losses() {
    RecordKind k{Losses, K::losses, u"Zarar kaydı"_s};
    // The category default has to be given after an explicit 0 for the flags. This category is
    // stored as typed, with no trimming.
    k.fields = {text(K::item_name, u"Açıklama / İtem"_s, Required | Trim),
                server(),
                text(K::category, u"Kategori"_s, 0, u"Diğer"_s),
                text(K::upgrade_level, u"Seviye"_s, Trim),
                coins(K::loss_coins, u"Zarar Tutarı"_s),
                date(K::lost_at, u"Tarih"_s),
                notes(),
                session_link(),
                upgrade_link()};
    k.add_route = u"losses"_s;
    k.record_route = u"losses/{id}"_s;
    k.edit_form = Form::Loss;
    k.desk_deletes = true;
    return k;
}

RecordKind price_history() {
    // Its period is named as the user names it ("2025-10", "Ekim başı"); nothing reads it as a date.
    RecordKind k{PriceHistory, K::price_history, u"Fiyat arşivi kaydı"_s};
    // sold_at has Now without Date: a blank period becomes the current date-time, yet free text is
    // accepted. Adding Date would make writes refuse names such as "Ekim başı".
    k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                text(K::upgrade_level, u"Seviye (+)"_s, Trim),
                text(K::category, u"Kategori"_s),
                server(),
                pieces(),
                coins(K::buy_unit_coins, u"Alış Fiyatı"_s),
                coins(K::sell_unit_coins, u"Satış Fiyatı"_s),
                tax_read(u"Vergi (%)"_s),
                text(K::sold_at, u"Dönem / Tarih"_s, Now),
                notes(),
                profit(u"net_profit_unit_coins"_s, u"Birim Net Kâr"_s),
                session_link(),
                upgrade_link()};
    k.add_route = u"price-history"_s;
    k.record_route = u"price-history/{id}"_s;
    k.add_form = k.edit_form = Form::PriceHistory;
    k.desk_deletes = true;
    return k;
}

RecordKind watchlist() {
    RecordKind k{Watchlist, K::watchlist, u"Fiyat defteri kaydı"_s};
    // The rate is made by tax(), not tax_read(): a new entry follows the settings, but a stored
    // one without a rate reads as 0.
    k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                text(K::upgrade_level, u"Seviye (+)"_s, Trim),
                text(K::category, u"Kategori"_s),
                server(),
                coins(u"ref_buy_coins"_s, u"Referans Buy Fiyatı"_s),
                coins(u"ref_sell_coins"_s, u"Referans Sell Fiyatı"_s),
                tax(u"Vergi (%)"_s),
                notes(),
                image()};
    k.add_route = u"watchlist"_s;
    k.record_route = u"watchlist/{id}"_s;
    k.add_form = k.edit_form = Form::Watchlist;
    k.desk_deletes = true;
    return k;
}

RecordKind capital_logs() {
    RecordKind k{CapitalLogs, K::capital_logs, u"Kasa hareketi"_s};
    // The default lies outside LOG_TYPES, so a movement whose type is left out isn't silently
    // taken as money in or out.
    k.fields = {choice(u"log_type"_s, u"Hareket Türü"_s, LOG_TYPES, QString()),
                coins(u"amount_coins"_s, u"Tutar"_s), text(u"description"_s, u"Açıklama"_s, Trim),
                text(u"created_at"_s, u"Tarih"_s, Worked)};
    k.add_route = u"capital-logs"_s;
    k.record_route = u"capital-logs/{id}"_s;
    // The price book's own form writes movements; the desk deletes them.
    k.desk_deletes = true;
    // Both forms stay None, so nothing here names a desk dialog for adding or editing a movement.
    return k;
}

RecordKind custom_items() {
    RecordKind k{CustomItems, K::custom_items, u"Özel item"_s};
    k.fields = {text(K::name, u"İtem Adı"_s, Required | Trim),
                text(K::category, u"Kategori"_s),
                text(u"sub_type"_s, u"Alt Tür"_s, 0, u"Özel"_s),
                text(u"default_upg"_s, u"Varsayılan Seviye"_s, Trim),
                count(u"kc_price"_s, u"KC Fiyatı"_s),
                text(u"icon_type"_s, u"İkon Türü"_s, 0, u"chest"_s),
                image()};
    k.add_route = u"custom-items"_s;
    k.record_route = u"custom-items/{id}"_s;
    // Only adding has a form. The record route still serves changes and deletion, and edit_form
    // stays None.
    k.add_form = Form::CustomItem;
    k.desk_deletes = true;
    return k;
}

// The settings keys whose values the service checks; any other key is kept as it is given.
RecordKind settings() {
    RecordKind k{Settings, K::settings, u"Ayarlar"_s};
    // The fields have no default except display_unit, whose two zeros only fill flags and min so
    // that UNITS lands in allowed.
    k.fields = {Field{K::default_tax_rate, Type::Rate, u"Varsayılan Vergi (%)"_s},
                Field{u"kc_3200_tl_rate"_s, Type::Real, u"3200 KC Fiyatı (₺)"_s},
                Field{K::gb_tl_rate, Type::Real, u"GB kuru (₺)"_s},
                Field{u"starting_capital_coins"_s, Type::Coins, u"Başlangıç Sermayesi"_s},
                Field{K::server_gb_rates, Type::Map, u"Sunucu GB kurları"_s},
                Field{K::custom_servers, Type::List, u"Özel sunucular"_s},
                Field{K::display_unit, Type::Choice, u"Para birimi"_s, u"M"_s, 0, 0, UNITS}};
    // There is one set of settings, not a list of records with ids, so record_route stays empty.
    k.add_route = u"settings"_s;
    return k;
}

// Must run once the field list is final: the index holds positions, so inserting or moving a field
// later would make field() return the wrong one. In the stock kind, item_name maps to 0 and
// upgrade_level to 1. A key used twice in one kind would resolve to its last field.
void finish(RecordKind& k) {
    for (qsizetype i = 0; i < k.fields.size(); ++i) {
        k.index.insert(k.fields.at(i).key, i);
        k.labels.insert(k.fields.at(i).key, k.fields.at(i).label);
    }
}

// The local static is built by the first caller, and the language makes concurrent first calls
// wait for it. Record keeps a pointer into this list, which works because the list is never
// changed or destroyed before the program ends.
const QList<RecordKind>& registry() {
    static const QList<RecordKind> all = [] {
        // The order must be that of Kind, because record_kind() looks entries up by position. Bag
        // items therefore come right after the ten lists, at 10, and the settings at 11.
        QList<RecordKind> out{inventory(),    sales(),        merchant_chars(), upgrade_sessions(),
                              upgrades(),     losses(),       price_history(),  watchlist(),
                              capital_logs(), custom_items(), bag_items(),      settings()};
        for (qsizetype i = 0; i < out.size(); ++i) {
            // Checked only in builds with assertions on; elsewhere a misplaced entry would answer
            // for another kind without notice.
            Q_ASSERT(out.at(i).kind == Kind(i));
            finish(out[i]);
        }
        return out;
    }();
    return all;
}

// The groups match the types that the readers of Record accept. The default branch serves whole(),
// where 0 also means that a link names nothing.
QVariant zero_of(Type type) {
    switch (type) {
    case Type::Text:
    case Type::Image:
    case Type::Choice:
        return QString();
    case Type::Rate:
    case Type::Real:
        return 0.0;
    case Type::Bool:
        return false;
    default:
        return qint64(0);
    }
}

QVariant read_default(const Field& f) {
    // Testing isValid() and not the value lets a field ask for 0 or an empty text on purpose. A
    // sale's pieces read as 1 when missing, a lot's total, which has no reading default, as 0.
    return f.read_def.isValid() ? f.read_def : zero_of(f.type);
}

} // namespace

const RecordKind& record_kind(Kind kind) {
    // EntryCount is a bound and not an entry. KindCount passes, because it is the same number as
    // BagItems.
    Q_ASSERT(kind >= 0 && kind < EntryCount);
    return registry().at(kind);
}

const QString& kind_key(Kind kind) {
    return record_kind(kind).key;
}

std::optional<Kind> kind_of(const QString& key) {
    // The match is exact, including case. A linear scan is enough for twelve entries.
    for (const RecordKind& k : registry())
        if (k.key == key) return k.kind;
    return std::nullopt;
}

const QList<Link>& links() {
    // One key is listed once, with the target of the first field that has it. source_inventory_id
    // occurs in upgrades and in bag items, and both name Inventory, so a single entry covers them.
    // A key reused for a different kind would lose its second target, so one link key must mean
    // one kind everywhere.
    static const QList<Link> all = [] {
        QList<Link> out;
        for (const RecordKind& k : registry())
            for (const Field& f : k.fields)
                if (f.type == Type::Link &&
                    std::none_of(out.cbegin(), out.cend(), [&](const Link& l) { return l.key == f.key; }))
                    out.append({f.key, f.target});
        return out;
    }();
    return all;
}

// ---------------------------------------------------------------- reading a stored record

const Field& Record::field(const QString& key, std::initializer_list<Type> types) const {
    // Each reader comes through here, so a misspelt key or a reader of the wrong type stops at the
    // assertions below, with the kind and key in the message.
    const Field* f = m_kind->field(key);
    Q_ASSERT_X(f, "merchant::Record", qPrintable(m_kind->key + u'/' + key));
    Q_ASSERT_X(f && std::find(types.begin(), types.end(), f->type) != types.end(), "merchant::Record",
               qPrintable(u"type of "_s + m_kind->key + u'/' + key));
    // Without assertions an unknown key gets this neutral field, and the reader goes on with "", 0
    // or false as its default. It is static because a reference to it is returned. A known key of
    // the wrong type isn't replaced: its own field is returned.
    static const Field none{QString(), Type::Text, QString()};
    return f ? *f : none;
}

qint64 Record::id() const {
    return core::integer(m_rec, K::id);
}

QString Record::text(const QString& key) const {
    const Field& f = field(key, {Type::Text, Type::Image, Type::Choice});
    const QString def = read_default(f).toString();
    // text_or() also swaps an empty stored text for the default, whereas text() keeps it, so a
    // text the user cleared stays blank under Read::Given.
    return f.read == Read::FalseIsDefault ? core::text_or(m_rec, key, def) : core::text(m_rec, key, def);
}

qint64 Record::whole(const QString& key) const {
    const Field& f = field(key, {Type::Coins, Type::SignedCoins, Type::Count, Type::Link});
    const qint64 def = read_default(f).toLongLong();
    const qint64 v = core::integer(m_rec, key, def);
    // The rule for 0 is applied here, after the read. With a default of 1, a stored 0 gives 1
    // under FalseIsDefault and stays 0 under Given; negative values pass through either way.
    return f.read == Read::FalseIsDefault && v == 0 ? def : v;
}

double Record::real(const QString& key) const {
    const Field& f = field(key, {Type::Rate, Type::Real});
    const double def = read_default(f).toDouble();
    // The same choice as in text(), made between two core readers: real_or() treats a stored 0 as
    // missing, real() keeps it as a true rate of zero.
    return f.read == Read::FalseIsDefault ? core::real_or(m_rec, key, def) : core::real(m_rec, key, def);
}

bool Record::flag(const QString& key) const {
    const Field& f = field(key, {Type::Bool});
    // The reading rule isn't consulted, since false is a real answer here and can't double as a
    // sign of a missing value.
    return core::boolean(m_rec, key, read_default(f).toBool());
}

} // namespace merchant
