#include "merchant/schema.h"

#include "merchant/field_ranges.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "merchant/dates.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const QStringList DISPOSITIONS{u"list_on_market"_s, u"sold_immediately"_s};
const QStringList ITEM_STATUSES{u"pending"_s, u"passed"_s, u"burned"_s, u"skipped"_s};
const QStringList SESSION_STATUSES{u"active"_s, u"completed"_s};
const QStringList COST_MODES{u"absorb_into_passed"_s, u"split_burn_to_loss"_s};
const QStringList LOG_TYPES{u"giris"_s, u"cikis"_s};

Field text(const QString& key, const QString& label, unsigned flags = 0, const QString& def = QString()) {
    return Field{key, Type::Text, label, def, flags};
}
Field server() { return Field{K::server_name, Type::Text, u"Sunucu"_s, QVariant(), 0, 0, {}, Default::Server}; }
Field image() { return Field{K::custom_image, Type::Image, u"Özel Resim"_s, QString()}; }
Field notes() { return text(K::notes, u"Not"_s, Trim); }
Field date(const QString& key, const QString& label) { return text(key, label, Now | Date); }
Field coins(const QString& key, const QString& label, unsigned flags = 0) {
    return Field{key, Type::Coins, label, qint64(0), flags};
}
Field count(const QString& key, const QString& label, qint64 def = 0, qint64 min = 0) {
    return Field{key, Type::Count, label, def, 0, min};
}
Field tax(const QString& label, Default from = Default::Tax) {
    return Field{K::tax_rate, Type::Rate, label, core::rules::DEFAULT_TAX_RATE, 0, 0, {}, from};
}
Field choice(const QString& key, const QString& label, const QStringList& allowed, const QString& def, unsigned flags = 0) {
    return Field{key, Type::Choice, label, def, flags, 0, allowed};
}
Field link(const QString& key, const QString& label, unsigned flags = Worked) {
    return Field{key, Type::Link, label, QVariant::fromValue(nullptr), flags};
}
Field refs() { return Field{u"booked_refs"_s, Type::Refs, u"Kayıt bağlantıları"_s, QVariant(), Worked}; }

void finish(RecordKind& k) {
    for (qsizetype i = 0; i < k.fields.size(); ++i) {
        k.index.insert(k.fields.at(i).key, i);
        k.labels.insert(k.fields.at(i).key, k.fields.at(i).label);
    }
}

void lot_relations(const QVariantMap& r) {
    const qint64 rem = core::integer(r, K::remaining_qty), total = core::integer(r, K::total_qty);
    if (rem > total) refuse(u"Kalan adet (%1) toplam adetten (%2) büyük olamaz."_s.arg(rem).arg(total));
}

void session_relations(const QVariantMap& s) {
    if (core::integer(s, u"scroll_leftover_qty"_s) > core::integer(s, u"scroll_bought_qty"_s))
        refuse(u"Kalan BUS adedi alınan adetten fazla olamaz."_s);
    if (core::integer(s, u"extra_material_leftover_qty"_s) > core::integer(s, u"extra_material_qty"_s))
        refuse(u"Kalan ek malzeme adedi alınan adetten fazla olamaz."_s);
}

RecordKind make_kind(Kind kind) {
    RecordKind k;
    switch (kind) {
    case Inventory:
        k.name = u"Stok kaydı"_s;
        k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                    text(K::upgrade_level, u"Seviye (+)"_s, Trim),
                    text(K::category, u"Kategori"_s),
                    server(),
                    text(K::merchant_char, u"Pazar Çarı"_s),
                    text(u"buy_type"_s, u"Alış Şekli"_s, 0, u"Buy Pazar"_s),
                    count(K::total_qty, u"Toplam Adet"_s),
                    count(K::remaining_qty, u"Kalan Adet"_s),
                    coins(K::buy_unit_coins, u"Birim Alış Fiyatı"_s),
                    coins(K::target_sell_unit_coins, u"Hedef Satış Fiyatı"_s),
                    image(),
                    notes(),
                    date(K::bought_at, u"Alış Tarihi"_s),
                    link(u"upgrade_session_id"_s, u"Upgrade seansı"_s),
                    link(u"source_upgrade_id"_s, u"Upgrade kaydı"_s)};
        k.relations = &lot_relations;
        break;
    case Sales:
        k.name = u"Satış kaydı"_s;
        k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                    text(K::upgrade_level, u"Seviye"_s, Trim),
                    text(K::category, u"Kategori"_s, Trim),
                    Field{K::server_name, Type::Text, u"Sunucu"_s, QVariant(), Trim, 0, {}, Default::Server},
                    text(K::merchant_char, u"Pazar Çarı"_s, Trim),
                    count(K::qty, u"Adet"_s, 1, 1),
                    coins(K::buy_unit_coins, u"Birim Alış"_s),
                    coins(K::sell_unit_coins, u"Birim Satış"_s),
                    tax(u"Vergi (%)"_s),
                    text(K::sale_method, u"Satış Yöntemi"_s, Trim),
                    date(K::sold_at, u"Satış Tarihi"_s),
                    text(K::bought_at, u"Alış Tarihi"_s, Trim | Date),
                    text(u"source_type"_s, u"Satış Türü"_s, Trim, u"Al-Sat"_s),
                    text(u"buy_type"_s, u"Alış Şekli"_s, 0, u"Buy Pazar"_s),
                    notes(),
                    image(),
                    coins(u"tax_coins"_s, u"Vergi"_s, Worked),
                    coins(u"net_cash_coins"_s, u"Ele Geçen Nakit"_s, Worked),
                    Field{u"net_profit_coins"_s, Type::SignedCoins, u"Net Kâr"_s, qint64(0), Worked},
                    link(u"inventory_id"_s, u"Stok kaydı"_s),
                    link(u"upgrade_session_id"_s, u"Upgrade seansı"_s),
                    link(u"source_upgrade_id"_s, u"Upgrade kaydı"_s)};
        break;
    case MerchantChars:
        k.name = u"Pazar çarı"_s;
        k.fields = {text(K::name, u"Çar Nicki"_s, Required | Trim),
                    server(),
                    text(u"role"_s, u"Görev / Rol"_s, Trim, u"Sell Pazar"_s),
                    coins(K::cash_coins, u"Üzerindeki Nakit"_s),
                    notes()};
        break;
    case UpgradeSessions:
        k.name = u"Upgrade seansı"_s;
        k.fields = {text(u"title"_s, u"Seans Başlığı"_s, Trim),
                    Field{K::server_name, Type::Text, u"Sunucu"_s, QVariant(), Trim, 0, {}, Default::Server},
                    text(u"scroll_name"_s, u"Scroll Türü"_s, Trim, u"BUS"_s),
                    count(u"scroll_bought_qty"_s, u"Alınan BUS Adedi"_s),
                    count(u"scroll_leftover_qty"_s, u"Artan (Kalan) BUS"_s),
                    coins(u"scroll_unit_coins"_s, u"BUS Birim Fiyatı"_s),
                    text(u"extra_material_name"_s, u"Ek Materyal Adı"_s, Trim),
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
        k.relations = &session_relations;
        break;
    case Upgrades:
        k.name = u"Upgrade kaydı"_s;
        k.fields = {link(u"source_inventory_id"_s, u"Kaynak stok kaydı"_s, 0),
                    text(K::item_name, u"İtem Adı"_s, Required),
                    text(u"from_level"_s, u"Başlangıç +"_s, Trim, u"+6"_s),
                    text(u"to_level"_s, u"Hedef +"_s, Trim, u"+7"_s),
                    text(K::category, u"Kategori"_s, Trim, u"Silah"_s),
                    server(),
                    text(K::merchant_char, u"Pazar Çarı"_s, Trim),
                    coins(u"item_base_cost_coins"_s, u"İtem Maliyeti"_s),
                    text(u"scroll_name"_s, u"Scroll Türü"_s, Trim, u"BUS"_s),
                    count(u"scroll_qty"_s, u"Scroll Adet"_s),
                    coins(u"scroll_unit_coins"_s, u"Scroll Birim"_s),
                    text(u"extra_material_name"_s, u"Ek Materyal Adı"_s, Trim),
                    coins(u"extra_material_coins"_s, u"Ek Materyal"_s),
                    Field{u"is_success"_s, Type::Bool, u"Sonuç"_s, false},
                    choice(u"sell_disposition"_s, u"Geçince İşlem"_s, DISPOSITIONS, u"list_on_market"_s),
                    coins(u"target_or_sell_coins"_s, u"Hedef/Satış"_s),
                    tax(u"Vergi (%)"_s),
                    date(u"attempted_at"_s, u"Tarih"_s),
                    text(K::notes, u"Not"_s, Trim),
                    coins(u"total_cost_coins"_s, u"Toplam Maliyet"_s, Worked),
                    link(u"upgrade_session_id"_s, u"Upgrade seansı"_s),
                    refs()};
        break;
    case Losses:
        k.name = u"Zarar kaydı"_s;
        k.fields = {text(K::item_name, u"Açıklama / İtem"_s, Required | Trim),
                    server(),
                    text(K::category, u"Kategori"_s, 0, u"Diğer"_s),
                    text(K::upgrade_level, u"Seviye"_s, Trim),
                    coins(u"loss_coins"_s, u"Zarar Tutarı"_s),
                    date(u"lost_at"_s, u"Tarih"_s),
                    notes(),
                    link(u"upgrade_session_id"_s, u"Upgrade seansı"_s),
                    link(u"source_upgrade_id"_s, u"Upgrade kaydı"_s)};
        break;
    case PriceHistory:
        // Its period is named as the user names it ("2025-10", "Ekim başı"); nothing reads it as a date.
        k.name = u"Fiyat arşivi kaydı"_s;
        k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                    text(K::upgrade_level, u"Seviye (+)"_s, Trim),
                    text(K::category, u"Kategori"_s),
                    server(),
                    count(K::qty, u"Adet"_s, 1, 1),
                    coins(K::buy_unit_coins, u"Alış Fiyatı"_s),
                    coins(K::sell_unit_coins, u"Satış Fiyatı"_s),
                    tax(u"Vergi (%)"_s),
                    text(K::sold_at, u"Dönem / Tarih"_s, Now),
                    notes(),
                    Field{u"net_profit_unit_coins"_s, Type::SignedCoins, u"Birim Net Kâr"_s, qint64(0), Worked},
                    link(u"upgrade_session_id"_s, u"Upgrade seansı"_s),
                    link(u"source_upgrade_id"_s, u"Upgrade kaydı"_s)};
        break;
    case Watchlist:
        k.name = u"Fiyat defteri kaydı"_s;
        k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                    text(K::upgrade_level, u"Seviye (+)"_s, Trim),
                    text(K::category, u"Kategori"_s),
                    server(),
                    coins(u"ref_buy_coins"_s, u"Referans Buy Fiyatı"_s),
                    coins(u"ref_sell_coins"_s, u"Referans Sell Fiyatı"_s),
                    tax(u"Vergi (%)"_s),
                    notes(),
                    image()};
        break;
    case CapitalLogs:
        k.name = u"Kasa hareketi"_s;
        k.fields = {choice(u"log_type"_s, u"Hareket Türü"_s, LOG_TYPES, QString()),
                    coins(u"amount_coins"_s, u"Tutar"_s),
                    text(u"description"_s, u"Açıklama"_s, Trim),
                    text(u"created_at"_s, u"Tarih"_s, Worked)};
        break;
    case CustomItems:
        k.name = u"Özel item"_s;
        k.fields = {text(K::name, u"İtem Adı"_s, Required | Trim),
                    text(K::category, u"Kategori"_s),
                    text(u"sub_type"_s, u"Alt Tür"_s, 0, u"Özel"_s),
                    text(u"default_upg"_s, u"Varsayılan Seviye"_s, Trim),
                    count(u"kc_price"_s, u"KC Fiyatı"_s),
                    text(u"icon_type"_s, u"İkon Türü"_s, 0, u"chest"_s),
                    image()};
        break;
    default: break;
    }
    finish(k);
    return k;
}

RecordKind make_bag_kind() {
    RecordKind k;
    k.name = u"Çanta itemi"_s;
    k.fields = {text(K::item_name, u"İtem Adı"_s, Required),
                text(K::category, u"Kategori"_s, Trim, u"Silah"_s),
                text(u"from_level"_s, u"Başlangıç +"_s, Trim, u"+3"_s),
                text(u"to_level"_s, u"Hedef +"_s, Trim, u"+7"_s),
                choice(K::status, u"Anvil Sonucu"_s, ITEM_STATUSES, u"pending"_s),
                coins(u"base_cost_coins"_s, u"İtem Maliyeti"_s),
                text(u"item_extra_name"_s, u"İteme Özel Ek Adı"_s, Trim),
                coins(u"item_extra_coins"_s, u"İteme Özel Ek Tutar"_s),
                coins(u"target_sell_coins"_s, u"Pazar Satış Fiyatı"_s),
                choice(u"sell_disposition"_s, u"Geçince İşlem"_s, DISPOSITIONS, u"list_on_market"_s),
                text(u"target_merchant_char"_s, u"Hedef Pazar Çarı"_s, Trim),
                notes(),
                Field{K::custom_image, Type::Image, u"Özel Resim"_s, QString(), Trim},
                link(u"source_inventory_id"_s, u"Kaynak stok kaydı"_s)};
    finish(k);
    return k;
}

// The rule a field name has wherever it appears: its type in the kinds that describe it (a choice
// reads as a text, since kinds differ in their choices).
const QHash<QString, Field>& shared_rules() {
    static const QHash<QString, Field> rules = [] {
        QHash<QString, Field> out;
        auto take = [&](const RecordKind& k) {
            for (Field f : k.fields) {
                if (f.type == Type::Choice) f.type = Type::Text;
                if (f.type == Type::Count) f.min = 0;
                if (f.type == Type::Refs || f.type == Type::Items) continue;
                if (!out.contains(f.key)) out.insert(f.key, f);
            }
        };
        for (int k = 0; k < KindCount; ++k) take(record_kind(Kind(k)));
        take(bag_kind());
        return out;
    }();
    return rules;
}

struct Walk {
    qsizetype size = 0;
    bool deep = false;
    bool surrogate = false;
    bool long_text = false;
    bool long_key = false;
};

// Size (characters), depth and texts of a value below a record field.
void walk(const QVariant& v, int depth, Walk& w) {
    if (w.deep || w.surrogate || w.long_text || w.long_key) return;
    switch (v.typeId()) {
    case QMetaType::QString: {
        const QString s = v.toString();
        w.size += s.size();
        if (s.size() > MAX_TEXT) w.long_text = true;
        if (has_lone_surrogate(s)) w.surrogate = true;
        return;
    }
    case QMetaType::QVariantMap: {
        if (depth >= MAX_DEPTH) {
            w.deep = true;
            return;
        }
        const QVariantMap m = v.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            w.size += it.key().size() + 2;
            if (it.key().size() > MAX_KEY) w.long_key = true;
            if (has_lone_surrogate(it.key())) w.surrogate = true;
            walk(*it, depth + 1, w);
        }
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        if (depth >= MAX_DEPTH) {
            w.deep = true;
            return;
        }
        const QVariantList l = v.toList();
        for (const QVariant& x : l) walk(x, depth + 1, w);
        w.size += l.size();
        return;
    }
    default: w.size += 8; return;
    }
}

class Checker {
public:
    Checker(const Place& p, const QString& unit, const RecordKind& kind) : m_place(p), m_unit(unit), m_kind(kind) {}

    [[noreturn]] void fail(const QString& key, const QString& rule) const {
        if (m_place.in_file) refuse(m_place.prefix + u" alanı '"_s + key.left(60) + u"': "_s + rule);
        refuse(u"Geçersiz değer: "_s + label(key) + u" "_s + rule);
    }
    [[noreturn]] void fail_record(const QString& rule) const {
        if (m_place.in_file) refuse(m_place.prefix + u": "_s + rule);
        refuse(m_place.prefix + u": "_s + rule);
    }
    QString label(const QString& key) const {
        const QString l = m_kind.labels.value(key);
        return l.isEmpty() ? key.left(60) : l;
    }

    void check_text(const QString& key, const QVariant& x, qsizetype max) const {
        if (x.typeId() != QMetaType::QString) fail(key, u"metin olmalı."_s);
        const QString s = x.toString();
        if (s.size() > max) fail(key, u"metin çok uzun (en fazla %1 karakter)."_s.arg(max));
        if (has_lone_surrogate(s)) fail(key, u"geçersiz bir karakter (eşi olmayan UTF-16 vekili) içeriyor."_s);
    }
    qint64 check_int(const QString& key, const QVariant& x, qint64 min, qint64 max, const QString& rule) const {
        bool ok = false;
        const auto n = strict_int(x, &ok);
        if (!ok || !n || *n < min || *n > max) fail(key, rule);
        return *n;
    }
    void check_field(const Field& f, const QVariant& x) const {
        const QString& k = f.key;
        switch (f.type) {
        case Type::Text: check_text(k, x, MAX_TEXT); break;
        case Type::Image: check_text(k, x, MAX_IMAGE); break;
        case Type::Coins:
            check_int(k, x, 0, MAX_COINS,
                      u"0 veya daha büyük bir tamsayı (coin) olmalı, en fazla %1."_s.arg(money_text(MAX_COINS, m_unit)));
            break;
        case Type::SignedCoins:
            check_int(k, x, -MAX_COINS, MAX_COINS,
                      u"en fazla %1 büyüklüğünde bir tamsayı (coin) olmalı."_s.arg(money_text(MAX_COINS, m_unit)));
            break;
        case Type::Count:
            check_int(k, x, f.min, MAX_COUNT, u"%1 veya daha büyük bir tamsayı olmalı (en fazla %2)."_s.arg(f.min).arg(MAX_COUNT));
            break;
        case Type::Rate: {
            bool ok = false;
            const double d = x.typeId() == QMetaType::Bool ? -1.0 : core::to_real(x, -1.0, &ok);
            if (!ok || !std::isfinite(d) || d < 0 || d > 100) fail(k, u"0 ile 100 arasında bir sayı olmalı."_s);
            break;
        }
        case Type::Bool:
            if (x.typeId() != QMetaType::Bool) fail(k, u"true veya false olmalı."_s);
            break;
        case Type::Choice:
            if (x.typeId() != QMetaType::QString || !f.allowed.contains(x.toString()))
                fail(k, u"şunlardan biri olmalı: "_s + f.allowed.join(u", "_s) + u"."_s);
            break;
        case Type::Link: check_int(k, x, 1, MAX_ID, u"pozitif bir kayıt numarası olmalı."_s); break;
        case Type::Refs: check_refs(x); break;
        case Type::Items:
            if (x.typeId() != QMetaType::QVariantList) fail(k, u"bir liste olmalı."_s);
            break;
        }
    }

    // Only the shape; what the references name is the import's and the booking's matter.
    void check_refs(const QVariant& x) const {
        const QString k = u"booked_refs"_s;
        if (x.typeId() != QMetaType::QVariantMap) fail(k, u"geçersiz."_s);
        const QVariantMap m = x.toMap();
        static const QStringList id_lists{u"sales"_s, u"losses"_s, u"upgrades"_s, u"price_history"_s};
        static const QStringList all{u"inventory"_s, u"sales"_s, u"losses"_s, u"upgrades"_s, u"price_history"_s,
                                     u"taken"_s, u"cash"_s};
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            if (!all.contains(it.key())) fail(k, u"bilinmeyen liste '%1'."_s.arg(it.key().left(40)));
            if (it->typeId() != QMetaType::QVariantList) fail(k, u"'%1' bir liste olmalı."_s.arg(it.key()));
            const QVariantList l = it->toList();
            if (l.size() > 100'000) fail(k, u"çok uzun."_s);
            for (const QVariant& e : l) {
                if (id_lists.contains(it.key())) {
                    check_int(k, e, 1, MAX_ID, u"'%1' yalnızca kayıt numaraları içermeli."_s.arg(it.key()));
                    continue;
                }
                if (e.typeId() != QMetaType::QVariantMap) fail(k, u"'%1' öğeleri nesne olmalı."_s.arg(it.key()));
                const QVariantMap o = e.toMap();
                const QString bad = u"'%1' öğesi geçersiz."_s.arg(it.key());
                if (it.key() == u"inventory"_s) {
                    if (o.size() != 3 || !o.contains(u"merchant_char"_s)) fail(k, bad);
                    check_int(k, o.value(u"id"_s), 1, MAX_ID, bad);
                    check_int(k, o.value(u"qty"_s), 1, MAX_COUNT, bad);
                    check_text(k, o.value(u"merchant_char"_s), MAX_TEXT);
                } else if (it.key() == u"taken"_s) {
                    if (o.size() != 2) fail(k, bad);
                    check_int(k, o.value(u"inventory_id"_s), 1, MAX_ID, bad);
                    check_int(k, o.value(u"qty"_s), 1, MAX_COUNT, bad);
                } else {
                    if (o.size() != 2) fail(k, bad);
                    check_int(k, o.value(u"char_id"_s), 1, MAX_ID, bad);
                    check_int(k, o.value(u"coins"_s), 0, MAX_COINS, bad);
                }
            }
        }
    }

    void check(const QVariantMap& rec) const {
        qsizetype size = 0;
        for (auto it = rec.constBegin(); it != rec.constEnd(); ++it) {
            const QString& k = it.key();
            const QVariant& x = *it;
            if (k.size() > MAX_KEY) fail_record(u"alan adı çok uzun."_s);
            if (has_lone_surrogate(k)) fail_record(u"alan adında geçersiz bir karakter var."_s);
            size += k.size();
            if (k == K::id) {
                if (!x.isNull()) check_int(k, x, 1, MAX_ID, u"id pozitif bir tamsayı olmalı (en fazla %1)."_s.arg(MAX_ID));
                continue;
            }
            const Field* f = m_kind.field(k);
            if (!f) {
                if (k == u"booked_refs"_s) fail(k, u"yalnızca upgrade kayıtlarında ve seanslarda olabilir."_s);
                if (k == K::items) fail(k, u"yalnızca seanslarda olabilir."_s);
                auto r = shared_rules().constFind(k);
                if (r != shared_rules().constEnd()) f = &*r;
            }
            if (x.isNull()) {
                size += 4;
                continue;
            }
            if (f && f->type == Type::Items) continue; // the bag is checked item by item
            if (f && (f->type == Type::Text || f->type == Type::Image)) {
                check_field(*f, x);
                size += x.toString().size();
                continue;
            }
            if (f) {
                check_field(*f, x);
            } else if (k.endsWith(u"_coins"_s)) {
                check_int(k, x, 0, MAX_COINS, u"0 veya daha büyük bir tamsayı (coin) olmalı."_s);
            }
            Walk w;
            walk(x, 0, w);
            if (w.deep) fail(k, u"iç içe yapı çok derin."_s);
            if (w.surrogate) fail(k, u"geçersiz bir karakter (eşi olmayan UTF-16 vekili) içeriyor."_s);
            if (w.long_text) fail(k, u"metin çok uzun (en fazla %1 karakter)."_s.arg(MAX_TEXT));
            if (w.long_key) fail(k, u"alan adı çok uzun."_s);
            size += w.size;
        }
        if (size > MAX_RECORD_SIZE) fail_record(u"kayıt çok büyük (en fazla %1 karakter)."_s.arg(MAX_RECORD_SIZE));
        if (m_kind.relations) {
            try {
                m_kind.relations(rec);
            } catch (const Refusal& r) {
                if (m_place.in_file) refuse(m_place.prefix + u": "_s + r.message);
                throw;
            }
        }
    }

private:
    const Place& m_place;
    const QString& m_unit;
    const RecordKind& m_kind;
};

} // namespace

const RecordKind& record_kind(Kind kind) {
    static const QList<RecordKind> kinds = [] {
        QList<RecordKind> out;
        for (int k = 0; k < KindCount; ++k) out.append(make_kind(Kind(k)));
        return out;
    }();
    return kinds.at(kind);
}

const RecordKind& bag_kind() {
    static const RecordKind k = make_bag_kind();
    return k;
}

QVariant default_of(const Field& f, const QVariantMap& settings) {
    switch (f.from) {
    case Default::Server: return core::text_or(settings, K::default_server, u"Atlas"_s);
    case Default::Tax: return core::rules::tax_rate_or_default(settings);
    case Default::Value: break;
    }
    if (f.def.isValid()) return f.def;
    return f.type == Type::Text || f.type == Type::Image ? QVariant(QString()) : QVariant();
}

void read_fields(const RecordKind& kind, const Input& in, QVariantMap& rec, bool creating,
                 std::span<const char16_t* const> keys, const QVariantMap& settings, const QVariantMap* stored) {
    for (const char16_t* raw : keys) {
        const QString key = QString::fromUtf16(raw);
        const Field* f = kind.field(key);
        Q_ASSERT(f);
        if (!f || (!creating && !in.contains(key))) continue;
        const QVariant def = default_of(*f, settings);
        switch (f->type) {
        case Type::Text:
        case Type::Image: {
            QString s;
            if (f->flags & Required) {
                s = in.required_text(key);
            } else if (f->flags & Date) {
                std::optional<QString> kept;
                if (stored && stored->contains(key)) kept = core::text(*stored, key);
                s = in.date(key, (f->flags & Now) ? merchant::now_str() : QString(), kept);
            } else if (f->flags & Now) {
                s = in.text(key).trimmed();
                if (s.isEmpty()) s = merchant::now_str();
            } else {
                s = in.text(key, def.toString(), f->type == Type::Image ? MAX_IMAGE : MAX_TEXT);
            }
            if (f->flags & Trim) s = s.trimmed();
            rec.insert(key, s);
            break;
        }
        case Type::Coins: rec.insert(key, in.coins(key, def.toLongLong())); break;
        case Type::Count: rec.insert(key, in.count(key, def.toLongLong(), f->min)); break;
        case Type::Rate: rec.insert(key, in.rate(key, def.toDouble())); break;
        case Type::Bool: rec.insert(key, in.boolean(key, def.toBool())); break;
        case Type::Choice: rec.insert(key, in.choice(key, f->allowed, def.toString())); break;
        case Type::Link: {
            const auto id = in.opt_id(key);
            rec.insert(key, id ? QVariant(*id) : QVariant::fromValue(nullptr));
            break;
        }
        case Type::SignedCoins:
        case Type::Refs:
        case Type::Items: break;
        }
    }
}

Body without_worked(const RecordKind& kind, Body body, std::initializer_list<const char16_t*> extra) {
    body.remove(K::id);
    for (const Field& f : kind.fields)
        if (f.flags & Worked) body.remove(f.key);
    // Links of the bookings are the service's whatever the kind.
    body.remove(u"booked_refs"_s);
    body.remove(u"upgrade_session_id"_s);
    body.remove(u"source_upgrade_id"_s);
    for (const char16_t* k : extra) body.remove(QString::fromUtf16(k));
    return body;
}

void check_record(const RecordKind& kind, const QVariantMap& rec, const Place& place, const QString& unit) {
    const Checker c(place, unit, kind);
    c.check(rec);
    if (&kind != &record_kind(UpgradeSessions)) return;
    const QVariant items = rec.value(K::items);
    if (items.isNull() || !items.isValid()) return;
    if (items.typeId() != QMetaType::QVariantList) c.fail(K::items, u"bir liste olmalı."_s);
    const QVariantList bag = items.toList();
    for (qsizetype j = 0; j < bag.size(); ++j) {
        const Place at{place.prefix + u", %1. çanta itemi"_s.arg(j + 1), place.in_file};
        if (bag.at(j).typeId() != QMetaType::QVariantMap) refuse(at.prefix + u": kayıt bir JSON nesnesi olmalı."_s);
        Checker(at, unit, bag_kind()).check(bag.at(j).toMap());
    }
}

QVariantMap settings_as_stored(QVariantMap values) {
    for (const QString& k : {K::default_tax_rate, u"kc_3200_tl_rate"_s, u"gb_tl_rate"_s}) {
        auto it = values.find(k);
        if (it != values.end() && core::is_number(*it)) *it = it->toDouble();
    }
    auto rates = values.find(u"server_gb_rates"_s);
    if (rates != values.end() && rates->typeId() == QMetaType::QVariantMap) {
        QVariantMap m = rates->toMap();
        for (QVariant& v : m)
            if (core::is_number(v)) v = v.toDouble();
        *rates = m;
    }
    return values;
}

void check_settings(const QVariantMap& b, const QString& prefix, bool in_file, const QString& unit) {
    static const QHash<QString, QString> labels{{K::default_tax_rate, u"Varsayılan Vergi (%)"_s},
                                                {u"kc_3200_tl_rate"_s, u"3200 KC Fiyatı (₺)"_s},
                                                {u"gb_tl_rate"_s, u"GB kuru (₺)"_s},
                                                {u"starting_capital_coins"_s, u"Başlangıç Sermayesi"_s},
                                                {u"server_gb_rates"_s, u"Sunucu GB kurları"_s},
                                                {u"custom_servers"_s, u"Özel sunucular"_s},
                                                {K::display_unit, u"Para birimi"_s}};
    auto name = [&](const QString& k) {
        const QString l = labels.value(k);
        if (l.isEmpty()) return k.left(60);
        return in_file ? l + u" ("_s + k + u")"_s : l;
    };
    auto bad = [&](const QString& k, const QString& rule) { refuse(prefix + u"Geçersiz ayar: "_s + name(k) + u" "_s + rule); };
    if (b.size() > MAX_SETTINGS) refuse(prefix + u"Çok fazla ayar anahtarı (en fazla %1)."_s.arg(MAX_SETTINGS));
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
        const QString& k = it.key();
        const QVariant& v = *it;
        if (k.size() > MAX_KEY || has_lone_surrogate(k)) refuse(prefix + u"Geçersiz ayar adı."_s);
        if (k == K::default_tax_rate || k == u"kc_3200_tl_rate"_s || k == u"gb_tl_rate"_s) {
            bool ok = false;
            const double d = core::to_real(v, 0.0, &ok);
            const bool percent = k == K::default_tax_rate;
            const RealRange range = real_range(QString::fromUtf16(SETTINGS), k);
            if (!v.isNull() && (!ok || !std::isfinite(d) || d < range.min || d > range.max))
                bad(k, percent ? u"0 ile 100 arasında bir sayı olmalı."_s : u"0 veya daha büyük bir sayı olmalı."_s);
        } else if (k == u"starting_capital_coins"_s) {
            bool ok = false;
            const qint64 n = core::to_int(v, 0, &ok);
            const WholeRange range = whole_range(QString::fromUtf16(SETTINGS), k);
            if (!v.isNull() && (!ok || n < range.min || n > range.max))
                bad(k, u"0 veya daha büyük bir tutar olmalı (en fazla %1)."_s.arg(money_text(MAX_COINS, unit)));
        } else if (k == u"server_gb_rates"_s) {
            if (v.typeId() != QMetaType::QVariantMap) bad(k, u"sunucu adından kura bir sözlük olmalı."_s);
            const QVariantMap rates = v.toMap();
            for (auto r = rates.constBegin(); r != rates.constEnd(); ++r) {
                bool ok = false;
                const double d = core::to_real(*r, 0.0, &ok);
                if (!ok || !std::isfinite(d) || d < real_range(QString::fromUtf16(SETTINGS), k).min) bad(k, u"'%1' sunucusunun GB kuru 0 veya daha büyük bir sayı olmalı."_s.arg(r.key().left(60)));
            }
        } else if (k == u"custom_servers"_s) {
            if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) bad(k, u"bir liste olmalı."_s);
            for (const QVariant& n : v.toList())
                if (n.typeId() != QMetaType::QString || n.toString().trimmed().isEmpty() || n.toString().size() > MAX_KEY)
                    bad(k, u"boş olmayan sunucu adları olmalı."_s);
        } else if (k == K::display_unit) {
            if (!QStringList{u"M"_s, u"GB"_s, u"COIN"_s}.contains(v.toString())) bad(k, u"M, GB veya COIN olmalı."_s);
        }
        Walk w;
        walk(v, 0, w);
        if (w.deep) bad(k, u"iç içe yapısı çok derin."_s);
        if (w.surrogate || w.long_key) bad(k, u"geçersiz bir metin içeriyor."_s);
        if (w.long_text || w.size > MAX_SETTING_SIZE) bad(k, u"çok uzun (en fazla %1 karakter)."_s.arg(MAX_SETTING_SIZE));
    }
}

} // namespace dataservice::detail

namespace dataservice {

namespace {
const detail::Field* number_field(const QString& record, const QString& key) {
    using namespace detail;
    const RecordKind* kind = nullptr;
    if (record == QStringView(BAG_ITEMS)) kind = &bag_kind();
    for (int k = 0; !kind && k < KindCount; ++k)
        if (kind_key(Kind(k)) == record) kind = &record_kind(Kind(k));
    return kind ? kind->field(key) : nullptr;
}
} // namespace

// The settings hold no record description; their number rules are these, read by the settings
// check and by the settings form alike.
WholeRange whole_range(const QString& record, const QString& key) {
    using namespace detail;
    if (record == QStringView(SETTINGS)) {
        Q_ASSERT_X(key == u"starting_capital_coins"_s, "whole_range", qPrintable(key));
        return {0, MAX_COINS};
    }
    const Field* f = number_field(record, key);
    Q_ASSERT_X(f && (f->type == Type::Coins || f->type == Type::Count), "whole_range", qPrintable(record + u'/' + key));
    if (f && f->type == Type::Count) return {f->min, MAX_COUNT};
    return {0, MAX_COINS};
}

RealRange real_range(const QString& record, const QString& key) {
    using namespace detail;
    if (record == QStringView(SETTINGS)) {
        if (key == K::default_tax_rate) return {0.0, 100.0};
        Q_ASSERT_X(key == u"kc_3200_tl_rate"_s || key == u"gb_tl_rate"_s || key == u"server_gb_rates"_s, "real_range",
                   qPrintable(key));
        return {0.0, std::numeric_limits<double>::infinity()};
    }
    const Field* f = number_field(record, key);
    Q_ASSERT_X(f && f->type == Type::Rate, "real_range", qPrintable(record + u'/' + key));
    return {0.0, 100.0};
}

} // namespace dataservice
