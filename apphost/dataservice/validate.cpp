/*
 * Turns loosely typed request values into checked C++ values, or throws a Refusal with a message
 * for the user. The readers share one path: has decides whether the key counts as given, a missing
 * one yields the caller's default, and a wrong type or range goes to refuse_field, which adds the
 * label and ends in refuse. Whole numbers pass through strict_int, and get_coins, get_count and
 * get_opt_id are get_int with fixed bounds. No state is kept apart from the constant label table.
 */
#include "dataservice/validate.h"

#include "core/records.h"

#include <QHash>

#include <cmath>

using namespace Qt::StringLiterals;

namespace dataservice::detail {

QString field_label(const QString& key) {
    static const QHash<QString, QString> labels{
        {u"item_name"_s, u"İtem adı"_s},
        {u"name"_s, u"Ad"_s},
        {u"upgrade_level"_s, u"Seviye"_s},
        {u"category"_s, u"Kategori"_s},
        {u"server_name"_s, u"Sunucu"_s},
        {u"merchant_char"_s, u"Pazar çarı"_s},
        {u"qty"_s, u"Adet"_s},
        {u"total_qty"_s, u"Toplam adet"_s},
        {u"remaining_qty"_s, u"Kalan adet"_s},
        {u"buy_unit_coins"_s, u"Birim alış fiyatı"_s},
        {u"sell_unit_coins"_s, u"Birim satış fiyatı"_s},
        {u"target_sell_unit_coins"_s, u"Hedef satış fiyatı"_s},
        {u"buy_type"_s, u"Alış şekli"_s},
        {u"custom_image"_s, u"Özel resim"_s},
        {u"notes"_s, u"Not"_s},
        {u"bought_at"_s, u"Alış tarihi"_s},
        {u"sold_at"_s, u"Satış tarihi"_s},
        {u"tax_rate"_s, u"Vergi oranı"_s},
        {u"sale_method"_s, u"Satış şekli"_s},
        {u"source_type"_s, u"Satış türü"_s},
        {u"deduct_char_cash"_s, u"Çar nakitinden düş"_s},
        {u"sync_char_cash"_s, u"Çar nakitine ekle"_s},
        {u"sync_char_profit"_s, u"Kârı çar nakitine ekle"_s},
        {u"role"_s, u"Görev / rol"_s},
        {u"cash_coins"_s, u"Nakit"_s},
        {u"title"_s, u"Seans adı"_s},
        {u"scroll_name"_s, u"Scroll türü"_s},
        {u"scroll_bought_qty"_s, u"Alınan BUS adedi"_s},
        {u"scroll_leftover_qty"_s, u"Kalan BUS adedi"_s},
        {u"scroll_unit_coins"_s, u"BUS birim fiyatı"_s},
        {u"scroll_qty"_s, u"Scroll adedi"_s},
        {u"extra_material_name"_s, u"Ek malzeme adı"_s},
        {u"extra_material_qty"_s, u"Ek malzeme adedi"_s},
        {u"extra_material_leftover_qty"_s, u"Kalan ek malzeme adedi"_s},
        {u"extra_material_unit_coins"_s, u"Ek malzeme birim fiyatı"_s},
        {u"extra_material_coins"_s, u"Ek malzeme maliyeti"_s},
        {u"cost_allocation_mode"_s, u"Maliyet dağıtım şekli"_s},
        {u"default_target_char"_s, u"Varsayılan hedef çar"_s},
        {u"from_level"_s, u"Başlangıç seviyesi"_s},
        {u"to_level"_s, u"Hedef seviye"_s},
        {u"status"_s, u"Durum"_s},
        {u"base_cost_coins"_s, u"İtem alış maliyeti"_s},
        {u"item_extra_name"_s, u"İteme özel malzeme"_s},
        {u"item_extra_coins"_s, u"İteme özel malzeme maliyeti"_s},
        {u"target_sell_coins"_s, u"Satış fiyatı"_s},
        {u"sell_disposition"_s, u"Geçince yapılacak"_s},
        {u"target_merchant_char"_s, u"Hedef çar"_s},
        {u"source_inventory_id"_s, u"Kaynak stok kaydı"_s},
        {u"mode"_s, u"İşaretleme modu"_s},
        {u"item_base_cost_coins"_s, u"İtem maliyeti"_s},
        {u"is_success"_s, u"Sonuç"_s},
        {u"target_or_sell_coins"_s, u"Hedef / satış fiyatı"_s},
        {u"attempted_at"_s, u"Deneme tarihi"_s},
        {u"loss_coins"_s, u"Zarar tutarı"_s},
        {u"lost_at"_s, u"Zarar tarihi"_s},
        {u"log_type"_s, u"Hareket türü"_s},
        {u"amount_coins"_s, u"Tutar"_s},
        {u"description"_s, u"Açıklama"_s},
        {u"ref_buy_coins"_s, u"Referans alış fiyatı"_s},
        {u"ref_sell_coins"_s, u"Referans satış fiyatı"_s},
        {u"sub_type"_s, u"Alt tür"_s},
        {u"default_upg"_s, u"Varsayılan seviye"_s},
        {u"kc_price"_s, u"KC fiyatı"_s},
        {u"icon_type"_s, u"İkon türü"_s},
        {u"replace_all"_s, u"Üzerine yaz"_s},
    };
    // A key without a label is shown as itself; a known one as label and key, so qty reads "Adet
    // (qty)".
    const QString label = labels.value(key);
    return label.isEmpty() ? key : label + u" ("_s + key + u")"_s;
}

// Does not return: the readers rely on the throw to skip the code after a failed check.
void refuse(const QString& message, int status) { throw Refusal{status, message}; }

void refuse_field(const QString& key, const QString& rule) {
    refuse(u"Geçersiz değer: "_s + field_label(key) + u" "_s + rule);
}

// A key sent as null counts as missing, so the readers below treat both alike.
bool has(const QVariantMap& body, const QString& key) {
    auto it = body.constFind(key);
    return it != body.constEnd() && it->isValid() && !it->isNull();
}

QString get_text(const QVariantMap& body, const QString& key, const QString& def, qsizetype max_len) {
    if (!has(body, key)) return def;
    const QVariant& v = *body.constFind(key);
    if (v.typeId() != QMetaType::QString) refuse_field(key, u"metin olmalı."_s);
    const QString s = v.toString();
    // The limit counts UTF-16 units, not bytes, and a text of exactly max_len passes.
    if (s.size() > max_len) refuse_field(key, u"çok uzun (en fazla %1 karakter)."_s.arg(max_len));
    return s;
}

QString get_required_text(const QVariantMap& body, const QString& key) {
    // A missing or null key comes back as the empty default and is refused like blank text.
    // Accepted text is returned untrimmed.
    const QString s = get_text(body, key);
    if (s.trimmed().isEmpty()) refuse(field_label(key) + u" boş olamaz."_s);
    return s;
}

// Three outcomes: a number with *ok true, nullopt with *ok true for null, and nullopt with *ok
// false for the rest. Text and booleans belong to the rest, so "5" and true are not numbers here.
std::optional<qint64> strict_int(const QVariant& v, bool* ok) {
    *ok = true;
    if (!v.isValid() || v.isNull()) return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort: return v.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // A larger unsigned value would turn negative in qint64.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max())) break;
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Up to 2^53, about 9.007e15, a double holds each whole number exactly, so the bound keeps
        // the cast exact. 3.0 gives 3; 3.5, NaN and 1e16 are junk.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) break;
        return static_cast<qint64>(d);
    }
    default: break;
    }
    *ok = false;
    return std::nullopt;
}

qint64 get_int(const QVariantMap& body, const QString& key, qint64 def, qint64 min, qint64 max) {
    // The default is returned as it is, without the range check below.
    if (!has(body, key)) return def;
    bool ok = false;
    const auto n = strict_int(*body.constFind(key), &ok);
    if (!ok || !n) refuse_field(key, u"tamsayı olmalı."_s);
    if (*n < min || *n > max) {
        // Readers with a lower bound of 0, such as get_coins, get the wording "0 or greater"
        // instead of a range.
        if (min == 0) refuse_field(key, u"0 veya daha büyük bir tamsayı olmalı (en fazla %1)."_s.arg(max));
        refuse_field(key, u"%1 ile %2 arasında bir tamsayı olmalı."_s.arg(min).arg(max));
    }
    return *n;
}

qint64 get_coins(const QVariantMap& body, const QString& key, qint64 def) {
    return get_int(body, key, def, 0, MAX_COINS);
}

qint64 get_count(const QVariantMap& body, const QString& key, qint64 def) {
    return get_int(body, key, def, 0, MAX_COUNT);
}

double get_rate(const QVariantMap& body, const QString& key, double def) {
    if (!has(body, key)) return def;
    const QVariant& v = *body.constFind(key);
    if (!core::is_number(v)) refuse_field(key, u"sayı olmalı."_s);
    const double d = v.toDouble();
    // NaN would slip through both comparisons, so isfinite has to catch it; 0 and 100 themselves
    // are accepted.
    if (!std::isfinite(d) || d < 0.0 || d > 100.0) refuse_field(key, u"0 ile 100 arasında olmalı."_s);
    return d;
}

bool get_bool(const QVariantMap& body, const QString& key, bool def) {
    if (!has(body, key)) return def;
    const QVariant& v = *body.constFind(key);
    // The numbers 0 and 1 and the text "true" are refused; the value must be a real boolean.
    if (v.typeId() != QMetaType::Bool) refuse_field(key, u"true veya false olmalı."_s);
    return v.toBool();
}

// The text must match an entry of allowed exactly, case included; def is returned without being
// checked against the list.
QString get_enum(const QVariantMap& body, const QString& key, const QStringList& allowed, const QString& def) {
    if (!has(body, key)) return def;
    const QString s = get_text(body, key);
    if (!allowed.contains(s)) refuse_field(key, u"şunlardan biri olmalı: "_s + allowed.join(u", "_s) + u"."_s);
    return s;
}

std::optional<qint64> get_opt_id(const QVariantMap& body, const QString& key) {
    // 0 is both the default and a permitted value, so missing, null and 0 end in the same answer,
    // while a negative id is refused by the range.
    const qint64 n = get_int(body, key, 0, 0, std::numeric_limits<qint64>::max());
    if (n == 0) return std::nullopt;
    return n;
}

qint64 parse_id(const QString& segment) {
    // 18 digits stay below the qint64 limit of about 9.22e18, so the conversion cannot overflow;
    // 19 digits could.
    bool digits = !segment.isEmpty() && segment.size() <= 18;
    // toLongLong alone would also take a sign or surrounding spaces. "007" passes and gives 7.
    for (QChar c : segment)
        if (c < u'0' || c > u'9') digits = false;
    const qint64 n = digits ? segment.toLongLong() : 0;
    // Junk and zero both arrive here as 0. The quoted segment is cut to 40 characters to keep the
    // message short.
    if (n <= 0) refuse(u"Geçersiz kayıt numarası: '%1' (pozitif bir tamsayı olmalı)."_s.arg(segment.left(40)));
    return n;
}

} // namespace dataservice::detail
