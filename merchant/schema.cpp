/*
 * Turns request bodies into records by the field tables of the registry, and checks whole records
 * and settings. read_fields converts the listed keys one by one, taking gaps from default_of,
 * while without_worked strips what a body may not set. check_record runs a Checker over the record
 * and, for a session, a further one over each bag item; check_settings does the like for settings.
 * Both measure nested values with walk, and the first broken rule ends the check through refuse,
 * so a caller gets one message at a time.
 */
#include "merchant/schema.h"

#include "merchant/dates.h"
#include "merchant/field_ranges.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"

#include <cmath>
#include <limits>
#include <type_traits>

using namespace Qt::StringLiterals;
namespace K = core::keys;

namespace merchant {

namespace {

// The rule a field name has wherever it appears: its type in the kinds that describe it (a choice
// reads as a text, since kinds differ in their choices).
const QHash<QString, Field>& shared_rules() {
    // Built on the first call and constant afterwards, so the pointers that Checker::check takes
    // into it stay valid.
    static const QHash<QString, Field> rules = [] {
        QHash<QString, Field> out;
        auto take = [&](const RecordKind& k) {
            for (Field f : k.fields) {
                if (f.type == Type::Choice) f.type = Type::Text;
                // The lower bound of a count belongs to its own kind. Under a foreign kind only a
                // negative count is refused.
                if (f.type == Type::Count) f.min = 0;
                // These two have no shared rule because Checker::check refuses them by name in a
                // kind that does not list them.
                if (f.type == Type::Refs || f.type == Type::Items) continue;
                // The first kind to name a field decides its rule, so the order of the kinds
                // matters where two give one name different types.
                if (!out.contains(f.key)) out.insert(f.key, f);
            }
        };
        for (int k = 0; k < KindCount; ++k)
            take(record_kind(Kind(k)));
        // Bag items come last: a name they have in common with another kind keeps that kind's
        // rule.
        take(record_kind(BagItems));
        return out;
    }();
    return rules;
}

// What walk gathers on its way through one value. Start each value with a fresh Walk: once a flag
// is set, walk does nothing more with it, and size is then only a partial sum. Callers therefore
// test the flags before they rely on size.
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
        // Only containers are held to the depth limit. A text or number directly inside the
        // deepest permitted map or list still passes.
        if (depth >= MAX_DEPTH) {
            w.deep = true;
            return;
        }
        const QVariantMap m = v.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            // The 2 stands for the punctuation around a key. With a number counted as 8, a map
            // holding 5 under "ab" comes to 2 + 2 + 8 = 12.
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
        for (const QVariant& x : l)
            walk(x, depth + 1, w);
        // One character per element for the separator: a list of "abc" and "d" counts 3 + 1 + 2 =
        // 6.
        w.size += l.size();
        return;
    }
    default:
        w.size += 8;
        return;
    }
}

// Checks one record against one kind. The place, the unit and the kind are held by reference, so
// all three must outlive the checker.
class Checker {
public:
    Checker(const Place& p, const QString& unit, const RecordKind& kind)
        : m_place(p), m_unit(unit), m_kind(kind) {}

    // Does not return, and the checks below rely on that: code after a failed test may take the
    // value as valid. The key is cut to 60 characters to keep the message short.
    [[noreturn]] void fail(const QString& key, const QString& rule) const {
        if (m_place.in_file) refuse(m_place.prefix + u" alanı '"_s + key.left(60) + u"': "_s + rule);
        refuse(u"Geçersiz değer: "_s + label(key) + u" "_s + rule);
    }
    [[noreturn]] void fail_record(const QString& rule) const {
        if (m_place.in_file) refuse(m_place.prefix + u": "_s + rule);
        refuse(m_place.prefix + u": "_s + rule);
    }
    // A key without a label in this kind, such as one that is known only from another kind, is
    // shown as itself.
    QString label(const QString& key) const {
        const QString l = m_kind.labels.value(key);
        return l.isEmpty() ? key.left(60) : l;
    }

    // The type is tested before the conversion, since toString would turn a number into text and
    // let it pass. The length is counted in UTF-16 units, as QString does.
    void check_text(const QString& key, const QVariant& x, qsizetype max) const {
        if (x.typeId() != QMetaType::QString) fail(key, u"metin olmalı."_s);
        const QString s = x.toString();
        if (s.size() > max) fail(key, u"metin çok uzun (en fazla %1 karakter)."_s.arg(max));
        if (has_lone_surrogate(s))
            fail(key, u"geçersiz bir karakter (eşi olmayan UTF-16 vekili) içeriyor."_s);
    }
    // `rule`: the message, or what makes it (only for a value that fails: a record has many numbers).
    template <typename Rule>
    qint64 check_int(const QString& key, const QVariant& x, qint64 min, qint64 max, const Rule& rule) const {
        bool ok = false;
        const auto n = strict_int(x, &ok);
        // Both bounds are inclusive. The optional is tested before it is read, and since fail does
        // not return, it surely holds a number at the return below.
        if (!ok || !n || *n < min || *n > max) {
            if constexpr (std::is_invocable_v<Rule>)
                fail(key, rule());
            else
                fail(key, rule);
        }
        return *n;
    }
    void check_field(const Field& f, const QVariant& x) const {
        const QString& k = f.key;
        switch (f.type) {
        case Type::Text:
            check_text(k, x, MAX_TEXT);
            break;
        case Type::Image:
            check_text(k, x, MAX_IMAGE);
            break;
        case Type::Coins:
            check_int(k, x, 0, MAX_COINS, [&] {
                return u"0 veya daha büyük bir tamsayı (coin) olmalı, en fazla %1."_s.arg(
                    money_text(MAX_COINS, m_unit));
            });
            break;
        case Type::SignedCoins:
            check_int(k, x, -MAX_COINS, MAX_COINS, [&] {
                return u"en fazla %1 büyüklüğünde bir tamsayı (coin) olmalı."_s.arg(
                    money_text(MAX_COINS, m_unit));
            });
            break;
        case Type::Count:
            check_int(k, x, f.min, MAX_COUNT, [&] {
                return u"%1 veya daha büyük bir tamsayı olmalı (en fazla %2)."_s.arg(f.min).arg(MAX_COUNT);
            });
            break;
        case Type::Rate: {
            bool ok = false;
            // A bool never reaches to_real: ok stays false and the test below refuses it, so true
            // cannot pass as a rate of 1.
            const double d = x.typeId() == QMetaType::Bool ? -1.0 : core::to_real(x, -1.0, &ok);
            // The finite test is needed for NaN, which is neither below 0 nor above 100. Both 0
            // and 100 are accepted.
            if (!ok || !std::isfinite(d) || d < 0 || d > 100)
                fail(k, u"0 ile 100 arasında bir sayı olmalı."_s);
            break;
        }
        case Type::Bool:
            if (x.typeId() != QMetaType::Bool) fail(k, u"true veya false olmalı."_s);
            break;
        case Type::Choice:
            // The comparison is exact, so a choice that differs only in case is refused.
            if (x.typeId() != QMetaType::QString || !f.allowed.contains(x.toString()))
                fail(k, u"şunlardan biri olmalı: "_s + f.allowed.join(u", "_s) + u"."_s);
            break;
        case Type::Link:
            check_int(k, x, 1, MAX_ID, u"pozitif bir kayıt numarası olmalı."_s);
            break;
        case Type::Refs:
            check_refs(x);
            break;
        case Type::Items:
            if (x.typeId() != QMetaType::QVariantList) fail(k, u"bir liste olmalı."_s);
            break;
        case Type::Real: // the settings' own, checked by check_settings
        case Type::Map:
        case Type::List:
            break;
        }
    }

    // Only the shape; what the references name is the import's and the booking's matter.
    void check_refs(const QVariant& x) const {
        const QString k = u"booked_refs"_s;
        if (x.typeId() != QMetaType::QVariantMap) fail(k, u"geçersiz."_s);
        const QVariantMap m = x.toMap();
        // These lists hold bare record numbers. The other three named below hold objects, each
        // with its own shape.
        static const QStringList id_lists{u"sales"_s, u"losses"_s, u"upgrades"_s, u"price_history"_s};
        static const QStringList all{u"inventory"_s,     u"sales"_s, u"losses"_s, u"upgrades"_s,
                                     u"price_history"_s, u"taken"_s, u"cash"_s};
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            if (!all.contains(it.key())) fail(k, u"bilinmeyen liste '%1'."_s.arg(it.key().left(40)));
            if (it->typeId() != QMetaType::QVariantList) fail(k, u"'%1' bir liste olmalı."_s.arg(it.key()));
            const QVariantList l = it->toList();
            // The limit is for each list by itself and is tested before the elements are visited.
            if (l.size() > 100'000) fail(k, u"çok uzun."_s);
            for (const QVariant& e : l) {
                if (id_lists.contains(it.key())) {
                    check_int(k, e, 1, MAX_ID,
                              [&] { return u"'%1' yalnızca kayıt numaraları içermeli."_s.arg(it.key()); });
                    continue;
                }
                if (e.typeId() != QMetaType::QVariantMap)
                    fail(k, u"'%1' öğeleri nesne olmalı."_s.arg(it.key()));
                const QVariantMap o = e.toMap();
                const auto bad = [&] { return u"'%1' öğesi geçersiz."_s.arg(it.key()); };
                if (it.key() == u"inventory"_s) {
                    // With the number of keys fixed and each expected key read below, an object
                    // has no room for an unknown one. A fourth key beside id, qty and
                    // merchant_char is refused here.
                    if (o.size() != 3 || !o.contains(u"merchant_char"_s)) fail(k, bad());
                    check_int(k, o.value(u"id"_s), 1, MAX_ID, bad);
                    check_int(k, o.value(u"qty"_s), 1, MAX_COUNT, bad);
                    check_text(k, o.value(u"merchant_char"_s), MAX_TEXT);
                } else if (it.key() == u"taken"_s) {
                    if (o.size() != 2) fail(k, bad());
                    check_int(k, o.value(u"inventory_id"_s), 1, MAX_ID, bad);
                    check_int(k, o.value(u"qty"_s), 1, MAX_COUNT, bad);
                } else {
                    if (o.size() != 2) fail(k, bad());
                    check_int(k, o.value(u"char_id"_s), 1, MAX_ID, bad);
                    check_int(k, o.value(u"coins"_s), 0, MAX_COINS, bad);
                }
            }
        }
    }

    // Each field goes through the same stages: its name, its rule, its type, then the walk for
    // depth, stray characters and size. The size is summed over the fields and judged at the end,
    // and the kind's relations run last, when the single values are known to be well formed.
    void check(const QVariantMap& rec) const {
        qsizetype size = 0;
        for (auto it = rec.constBegin(); it != rec.constEnd(); ++it) {
            const QString& k = it.key();
            const QVariant& x = *it;
            if (k.size() > MAX_KEY) fail_record(u"alan adı çok uzun."_s);
            if (has_lone_surrogate(k)) fail_record(u"alan adında geçersiz bir karakter var."_s);
            size += k.size();
            if (k == K::id) {
                // A null id is accepted, as for a record that has no number yet. The value of an
                // id does not count towards the size.
                if (!x.isNull())
                    check_int(k, x, 1, MAX_ID,
                              [] { return u"id pozitif bir tamsayı olmalı (en fazla %1)."_s.arg(MAX_ID); });
                continue;
            }
            const Field* f = m_kind.field(k);
            // The kind does not list this name. The two names that shared_rules leaves out are
            // refused first; any other gets the shared rule if there is one, so a misplaced field
            // still needs a value of its type.
            if (!f) {
                if (k == u"booked_refs"_s)
                    fail(k, u"yalnızca upgrade kayıtlarında ve seanslarda olabilir."_s);
                if (k == K::items) fail(k, u"yalnızca seanslarda olabilir."_s);
                auto r = shared_rules().constFind(k);
                if (r != shared_rules().constEnd()) f = &*r;
            }
            if (x.isNull()) {
                // Null passes for any field that gets this far and counts as the four characters
                // of its JSON text. A record with an id and a null "note" has size 2 + 4 + 4 = 10.
                size += 4;
                continue;
            }
            // Skipping the walk also keeps the bag out of this record's size. Each item is
            // measured as a record of its own by check_record.
            if (f && f->type == Type::Items) continue; // the bag is checked item by item
            // These must not go on to walk, which holds every text to MAX_TEXT, while an image has
            // a limit of its own. check_field has already looked for lone surrogates.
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
            // Reached by typed values other than texts and by fields with no rule at all. For the
            // latter this is the only check, unless the name ends in "_coins".
            Walk w;
            walk(x, 0, w);
            if (w.deep) fail(k, u"iç içe yapı çok derin."_s);
            if (w.surrogate) fail(k, u"geçersiz bir karakter (eşi olmayan UTF-16 vekili) içeriyor."_s);
            if (w.long_text) fail(k, u"metin çok uzun (en fazla %1 karakter)."_s.arg(MAX_TEXT));
            if (w.long_key) fail(k, u"alan adı çok uzun."_s);
            size += w.size;
        }
        if (size > MAX_RECORD_SIZE)
            fail_record(u"kayıt çok büyük (en fazla %1 karakter)."_s.arg(MAX_RECORD_SIZE));
        // The relations compare fields with each other, so they come after the field checks.
        if (m_kind.relations) {
            try {
                m_kind.relations(rec);
            } catch (const Refusal& r) {
                // A message from the relations does not say which record it is about. For a file
                // the place is put in front; for a single write the refusal goes on unchanged.
                if (m_place.in_file) refuse(m_place.prefix + u": "_s + r.message());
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

// A default taken from the settings goes before a fixed one. With neither, a text gives an empty
// string and other types an invalid QVariant, which read_fields converts to 0, false or an empty
// choice.
QVariant default_of(const Field& f, const QVariantMap& settings) {
    switch (f.from) {
    case Default::Server:
        return core::text_or(settings, K::default_server, u"Atlas"_s);
    case Default::Tax:
        return core::rules::tax_rate_or_default(settings);
    case Default::Value:
        break;
    }
    if (f.def.isValid()) return f.def;
    return f.type == Type::Text || f.type == Type::Image ? QVariant(QString()) : QVariant();
}

// The type of a field picks the reader of Input, and for texts the flags pick further. Only the
// listed keys are touched, so anything else in rec stays as it was.
void read_fields(const RecordKind& kind, const Input& in, QVariantMap& rec, bool creating,
                 std::span<const char16_t* const> keys, const QVariantMap& settings,
                 const QVariantMap* stored) {
    for (const char16_t* raw : keys) {
        const QString key = QString::fromUtf16(raw);
        const Field* f = kind.field(key);
        // Listing a key that the kind lacks is a programming error: debug builds stop here,
        // release builds skip the key.
        Q_ASSERT(f);
        if (!f || (!creating && !in.contains(key))) continue;
        const QVariant def = default_of(*f, settings);
        switch (f->type) {
        case Type::Text:
        case Type::Image: {
            QString s;
            // The order of these branches is a precedence: Required outranks Date, and Date
            // outranks Now. A required text therefore never falls back on its default.
            if (f->flags & Required) {
                s = in.required_text(key);
            } else if (f->flags & Date) {
                // Stays empty when there is no earlier record or it lacks the key, which differs
                // from a stored empty text.
                std::optional<QString> kept;
                if (stored && stored->contains(key)) kept = core::text(*stored, key);
                s = in.date(key, (f->flags & Now) ? now_str() : QString(), kept);
            } else if (f->flags & Now) {
                // Without the Date flag the text is not read as a date. Blanks alone count as
                // missing and give the current time.
                s = in.text(key).trimmed();
                if (s.isEmpty()) s = now_str();
            } else {
                s = in.text(key, def.toString(), f->type == Type::Image ? MAX_IMAGE : MAX_TEXT);
            }
            // Runs after defaults are filled in, so a default is trimmed too.
            if (f->flags & Trim) s = s.trimmed();
            rec.insert(key, s);
            break;
        }
        case Type::Coins:
            rec.insert(key, in.coins(key, def.toLongLong()));
            break;
        case Type::Count:
            rec.insert(key, in.count(key, def.toLongLong(), f->min));
            break;
        case Type::Rate:
            rec.insert(key, in.rate(key, def.toDouble()));
            break;
        case Type::Bool:
            rec.insert(key, in.boolean(key, def.toBool()));
            break;
        case Type::Choice:
            rec.insert(key, in.choice(key, f->allowed, def.toString()));
            break;
        case Type::Link: {
            // A missing link is written as an explicit null, so the key is present in the record
            // either way.
            const auto id = in.opt_id(key);
            rec.insert(key, id ? QVariant(*id) : QVariant::fromValue(nullptr));
            break;
        }
        // Not read from a body here: listing such a key leaves the record's value alone.
        case Type::SignedCoins:
        case Type::Refs:
        case Type::Items:
        case Type::Real:
        case Type::Map:
        case Type::List:
            break;
        }
    }
}

// Works on its own copy of the body and returns it. Removing a key that is absent does nothing, so
// the caller need not know which ones the body has.
Body without_worked(const RecordKind& kind, Body body, std::initializer_list<const char16_t*> extra) {
    body.remove(K::id);
    for (const Field& f : kind.fields)
        if (f.flags & Worked) body.remove(f.key);
    // Links of the bookings are the service's whatever the kind.
    body.remove(u"booked_refs"_s);
    body.remove(u"upgrade_session_id"_s);
    body.remove(u"source_upgrade_id"_s);
    for (const char16_t* k : extra)
        body.remove(QString::fromUtf16(k));
    return body;
}

// The record is checked as a whole first, so a fault in a session's own fields is reported before
// one in its bag.
void check_record(const RecordKind& kind, const QVariantMap& rec, const Place& place, const QString& unit) {
    const Checker c(place, unit, kind);
    c.check(rec);
    if (kind.kind != UpgradeSessions) return;
    const QVariant items = rec.value(K::items);
    // A session may lack a bag or have a null one. Both pass here.
    if (items.isNull() || !items.isValid()) return;
    if (items.typeId() != QMetaType::QVariantList) c.fail(K::items, u"bir liste olmalı."_s);
    const QVariantList bag = items.toList();
    for (qsizetype j = 0; j < bag.size(); ++j) {
        // Items are counted from 1 in messages: the element at index 0 is named "1. çanta itemi".
        // The new place must live as long as the checker that refers to it.
        const Place at{place.prefix + u", %1. çanta itemi"_s.arg(j + 1), place.in_file};
        if (bag.at(j).typeId() != QMetaType::QVariantMap)
            refuse(at.prefix + u": kayıt bir JSON nesnesi olmalı."_s);
        Checker(at, unit, record_kind(BagItems)).check(bag.at(j).toMap());
    }
}

// Takes a copy and changes only numbers in rate, real and map fields. Absent keys are not added,
// and values that are not numbers stay as they are.
QVariantMap settings_as_stored(QVariantMap values) {
    for (const Field& f : record_kind(Settings).fields) {
        auto it = values.find(f.key);
        if (it == values.end()) continue;
        if ((f.type == Type::Rate || f.type == Type::Real) && core::is_number(*it)) *it = it->toDouble();
        if (f.type != Type::Map || it->typeId() != QMetaType::QVariantMap) continue;
        QVariantMap m = it->toMap();
        // Iterates by reference so that the converted numbers land in m, which then has to be
        // written back, as toMap gave a copy.
        for (QVariant& v : m)
            if (core::is_number(v)) v = v.toDouble();
        *it = m;
    }
    return values;
}

namespace {
// "M, GB veya COIN"
QString one_of(const QStringList& allowed) {
    // With one choice or none there is nothing to put before "veya", and first() must not be given
    // a negative length.
    if (allowed.size() < 2) return allowed.join(QString());
    return allowed.first(allowed.size() - 1).join(u", "_s) + u" veya "_s + allowed.last();
}
} // namespace

// Each setting passes two stages: the rule of its type, with ranges from the registry, then a walk
// that limits depth and size. Null is accepted for rates, reals and amounts but not for maps and
// lists, whose type is tested outright.
void check_settings(const QVariantMap& b, const QString& prefix, bool in_file, const QString& unit) {
    const RecordKind& kind = record_kind(Settings);
    // For a file the key is added after the label, since the reader has to find the entry in the
    // file.
    auto name = [&](const QString& k) {
        const QString l = kind.labels.value(k);
        if (l.isEmpty()) return k.left(60);
        return in_file ? l + u" ("_s + k + u")"_s : l;
    };
    auto bad = [&](const QString& k, const QString& rule) {
        refuse(prefix + u"Geçersiz ayar: "_s + name(k) + u" "_s + rule);
    };
    // A value that cannot be read as a number fails through ok, so the fallback of 0.0 never
    // passes for a real zero. Both ends of the range are inclusive.
    auto real_in = [](const QVariant& v, const RealRange& range) {
        bool ok = false;
        const double d = core::to_real(v, 0.0, &ok);
        return ok && std::isfinite(d) && d >= range.min && d <= range.max;
    };
    // The number of keys is limited before any of them is examined.
    if (b.size() > MAX_SETTINGS)
        refuse(prefix + u"Çok fazla ayar anahtarı (en fazla %1)."_s.arg(MAX_SETTINGS));
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
        const QString& k = it.key();
        const QVariant& v = *it;
        if (k.size() > MAX_KEY || has_lone_surrogate(k)) refuse(prefix + u"Geçersiz ayar adı."_s);
        const Field* f = kind.field(k);
        // An unknown setting is not an error. Type::Refs leads it to the default branch, which
        // leaves just the limits on its name, depth and size.
        switch (f ? f->type : Type::Refs) {
        case Type::Rate:
            if (!v.isNull() && !real_in(v, real_range(kind.key, k)))
                bad(k, u"0 ile 100 arasında bir sayı olmalı."_s);
            break;
        case Type::Real:
            if (!v.isNull() && !real_in(v, real_range(kind.key, k)))
                bad(k, u"0 veya daha büyük bir sayı olmalı."_s);
            break;
        case Type::Coins: {
            bool ok = false;
            const qint64 n = core::to_int(v, 0, &ok);
            const WholeRange range = whole_range(kind.key, k);
            if (!v.isNull() && (!ok || n < range.min || n > range.max))
                bad(k,
                    u"0 veya daha büyük bir tutar olmalı (en fazla %1)."_s.arg(money_text(MAX_COINS, unit)));
            break;
        }
        case Type::Map: {
            if (v.typeId() != QMetaType::QVariantMap) bad(k, u"sunucu adından kura bir sözlük olmalı."_s);
            const QVariantMap rates = v.toMap();
            // Only the lower end comes from the registry. The upper end is open, though real_in
            // still refuses an infinite rate.
            const RealRange range = real_range(kind.key, k);
            for (auto r = rates.constBegin(); r != rates.constEnd(); ++r)
                if (!real_in(*r, RealRange{range.min, std::numeric_limits<double>::infinity()}))
                    bad(k, u"'%1' sunucusunun GB kuru 0 veya daha büyük bir sayı olmalı."_s.arg(
                               r.key().left(60)));
            break;
        }
        case Type::List:
            if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
                bad(k, u"bir liste olmalı."_s);
            // A name is blank if nothing remains after trimming, but its length is measured with
            // the blanks included.
            for (const QVariant& n : v.toList())
                if (n.typeId() != QMetaType::QString || n.toString().trimmed().isEmpty() ||
                    n.toString().size() > MAX_KEY)
                    bad(k, u"boş olmayan sunucu adları olmalı."_s);
            break;
        case Type::Choice:
            if (!f->allowed.contains(v.toString())) bad(k, one_of(f->allowed) + u" olmalı."_s);
            break;
        default:
            break;
        }
        Walk w;
        // Runs for every setting, including those that passed a type rule, because those rules do
        // not look for lone surrogates or add up sizes.
        walk(v, 0, w);
        if (w.deep) bad(k, u"iç içe yapısı çok derin."_s);
        if (w.surrogate || w.long_key) bad(k, u"geçersiz bir metin içeriyor."_s);
        // walk stops at a text over MAX_TEXT, so its size may be incomplete then. The flag has to
        // count as too long by itself.
        if (w.long_text || w.size > MAX_SETTING_SIZE)
            bad(k, u"çok uzun (en fazla %1 karakter)."_s.arg(MAX_SETTING_SIZE));
    }
}

} // namespace merchant
