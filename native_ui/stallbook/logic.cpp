/*
 * Picks and orders the records that the trading tables show, in two forms that have to agree. The
 * select functions build a whole list, while stock_listed, sale_listed, stock_before and
 * newest_first_place answer for single records, so that a list can be changed in place. Both forms
 * share the filters, but the stock sort keys are written out in each, so a change to one order
 * belongs in both. Stock filters get their lot fields through Lots, from a caller's memo or by a
 * fresh read.
 */
#include "stallbook/logic.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/text.h"
#include "merchant/money.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace stallbook {

namespace keys = core::keys;

namespace {

// The filter value that lets everything through. It is compared exactly, so "all" would be taken
// for the name of a server or category.
const QString ALL = u"ALL"_s;

bool is_record(const QVariant& v) {
    return core::is_record(v) || v.typeId() == QMetaType::QVariantHash;
}

// Each record of the list as it is held (a hash read as the map it stands for).
template <typename Fn> void for_each_record(const QVariantList& list, Fn&& fn) {
    // The hash test comes first so that the callback gets a map instead of the hash. That map is a
    // temporary: a callback may copy the variant but must not keep its address. Entries that are
    // no records are skipped.
    for (const QVariant& v : list) {
        if (v.typeId() == QMetaType::QVariantHash)
            fn(QVariant(v.toMap()));
        else if (is_record(v))
            fn(v);
    }
}

// `q` must already be a search_key, as only the record's side is lower-cased here. The fields are
// joined by blanks in the order of `keys`, so a search can span two of them: name "Sword" and
// level "+7" are found by "sword +7".
bool contains_search(core::RecordRef rec, const QStringList& keys, const QString& q) {
    QStringList parts;
    parts.reserve(keys.size());
    for (const QString& k : keys)
        parts << text_field(rec, k);
    return core::lower(parts.join(u' ')).contains(q);
}

// The reader given, or one that reads each lot anew.
struct Lots {
    // Keeps a reference to the reader, which must outlive this object.
    explicit Lots(const LotReader& r) : read(r) {}
    // Without a reader the result lies in `scratch` and the next call overwrites it, so use one
    // lot's fields before asking for another's.
    const LotFields& operator()(const QVariant& inv) {
        if (read) return read(inv);
        scratch = read_lot(inv);
        return scratch;
    }
    const LotReader& read;
    LotFields scratch;
};

} // namespace

LotFields read_lot(core::RecordRef inv) {
    LotFields f;
    f.id = record_id(inv);
    f.rem = int_field(inv, keys::remaining_qty);
    f.buy = int_field(inv, keys::buy_unit_coins);
    f.tgt = int_field(inv, keys::target_sell_unit_coins);
    f.mc = text_field(inv, keys::merchant_char);
    // Kept apart from the text because text_field gives "" for a missing server too, and the
    // server filters turn such a lot away.
    f.has_server = !core::is_missing(inv, keys::server_name);
    f.server = text_field(inv, keys::server_name);
    return f;
}

qint64 int_field(core::RecordRef rec, const QString& key) {
    return core::integer(rec, key, 0);
}

qint64 int_field_or(core::RecordRef rec, const QString& key, qint64 def) {
    // Negative values pass through; 0 alone gives way to `def`.
    const qint64 v = int_field(rec, key);
    return v == 0 ? def : v;
}

// Callers test whether there is an id, not its value: a stored id of 0 is a readable id and
// differs from none.
std::optional<qint64> record_id(core::RecordRef rec) {
    const QVariant* it = rec.find(keys::id);
    if (!it) return std::nullopt;
    bool ok = false;
    const qint64 id = core::to_int(*it, 0, &ok);
    if (!ok) return std::nullopt;
    return id;
}

QString text_field(core::RecordRef rec, const QString& key) {
    return core::text(rec, key);
}

QString search_key(const QString& typed) {
    // Uses the same core::lower as contains_search; both sides must fold alike or matches are
    // lost.
    return core::lower(core::strip(typed));
}

bool field_equals(core::RecordRef rec, const QString& key, const QString& value) {
    // Without this test a missing field, which reads as "", would equal an empty filter value.
    if (core::is_missing(rec, key)) return false;
    return core::text(rec, key) == value;
}

// The default of 16 characters ends a text of the form yyyy-MM-dd HH:mm:ss after the minutes.
QString date_head(const QString& text, int n) {
    return text.left(n);
}

// ---------------------------------------------------------------- stock tab

qint64 stock_profit_key(core::RecordRef inv, double tax_r) {
    const qint64 tgt = int_field(inv, keys::target_sell_unit_coins);
    // Puts batches without a target behind those with a profit or any loss smaller than 10^18, and
    // makes them tie among themselves.
    if (tgt <= 0) return -1'000'000'000'000'000'000LL;
    // The stock table raises the quantity to 1 in the same way, so a used-up batch sorts by the
    // profit its row shows.
    const qint64 qty = std::max<qint64>(1, int_field(inv, keys::remaining_qty));
    return merchant::calc_sale_preview(int_field(inv, keys::buy_unit_coins), tgt, qty, tax_r).net_profit;
}

// `f` must be the fields of this same `inv`. The tests on fields already read come early; the text
// search, which builds a joined string, comes last.
bool stock_listed(core::RecordRef inv, const LotFields& f, const StockQuery& query) {
    static const QStringList hay_keys{keys::item_name,     keys::upgrade_level, keys::server_name,
                                      keys::merchant_char, keys::notes,         keys::buy_type};
    if (query.srv_f != ALL && (!f.has_server || f.server != query.srv_f)) return false;
    if (!query.show_dep && f.rem <= 0) return false;
    if (query.cat_f != ALL && !field_equals(inv, keys::category, query.cat_f)) return false;
    // General means lots without a character, Named an exact match of the name; All passes both
    // tests.
    if (query.ch_f.kind == CharFilter::General && !f.mc.isEmpty()) return false;
    if (query.ch_f.kind == CharFilter::Named && f.mc != query.ch_f.name) return false;
    if (!query.q.isEmpty() && !contains_search(inv, hay_keys, query.q)) return false;
    return true;
}

bool stock_before(core::RecordRef a, const LotFields& fa, core::RecordRef b, const LotFields& fb,
                  const StockQuery& query) {
    // A missing id counts as 0 and so goes last among equals. Equal ids give false both ways,
    // which keeps this a strict order.
    const auto newer = [&] { return fa.id.value_or(0) > fb.id.value_or(0); };
    if (query.sort_m == u"cost_desc"_s) {
        // A used-up batch counts as one piece: 100 × 3 sorts as 300, 250 × 0 as 250. Products past
        // the range saturate to the same key and fall back to the ids.
        const qint64 ka = sat_mul(fa.buy, std::max<qint64>(1, fa.rem)),
                     kb = sat_mul(fb.buy, std::max<qint64>(1, fb.rem));
        return ka != kb ? ka > kb : newer();
    }
    if (query.sort_m == u"profit_desc"_s) {
        const qint64 ka = stock_profit_key(a, query.tax_r), kb = stock_profit_key(b, query.tax_r);
        return ka != kb ? ka > kb : newer();
    }
    if (query.sort_m == u"name_asc"_s) {
        // Compared by code point: U+1F525 starts with the UTF-16 unit D83D and would otherwise
        // sort before U+FF21.
        const QList<uint> ka = core::lower(text_field(a, keys::item_name)).toUcs4();
        const QList<uint> kb = core::lower(text_field(b, keys::item_name)).toUcs4();
        if (ka != kb) return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
    }
    return newer();
}

QVariantList select_stock(const QVariantList& inventory, const StockQuery& query, const LotReader& read) {
    QVariantList rows;
    rows.reserve(inventory.size());
    Lots lots(read);
    for_each_record(inventory, [&](const QVariant& inv) {
        if (stock_listed(inv, lots(inv), query)) rows.append(inv);
    });

    // Keys are computed once per batch, then the batches are stably reordered by them.
    auto sort_by = [&rows](auto key_of, auto before) {
        using Key = decltype(key_of(rows.first()));
        // Pairs each key with its row's old index, so the sort moves these pairs and not the
        // records.
        QList<std::pair<Key, qsizetype>> keyed;
        keyed.reserve(rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            keyed.append({key_of(rows.at(i)), i});
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const auto& a, const auto& b) { return before(a.first, b.first); });
        // Collected into a new list, since writing into `rows` would overwrite records still to be
        // fetched by index.
        QVariantList sorted;
        sorted.reserve(rows.size());
        for (const auto& k : keyed)
            sorted.append(rows.at(k.second));
        rows = std::move(sorted);
    };
    if (rows.isEmpty()) return rows;

    // "newest" and unknown orders have no branch, so those rows keep their stored order.
    if (query.sort_m == u"cost_desc"_s) {
        sort_by(
            [](core::RecordRef inv) {
                return sat_mul(int_field(inv, keys::buy_unit_coins),
                               std::max<qint64>(1, int_field(inv, keys::remaining_qty)));
            },
            std::greater<qint64>());
    } else if (query.sort_m == u"profit_desc"_s) {
        const double tax_r = query.tax_r;
        sort_by([tax_r](core::RecordRef inv) { return stock_profit_key(inv, tax_r); },
                std::greater<qint64>());
    } else if (query.sort_m == u"name_asc"_s) {
        // Code point order of the lower-cased names, not UTF-16 unit order.
        sort_by([](core::RecordRef inv) { return core::lower(text_field(inv, keys::item_name)).toUcs4(); },
                [](const QList<uint>& a, const QList<uint>& b) {
                    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
                });
    }
    return rows;
}

// Built on listed_chars, so name i belongs to entry i of that list.
QStringList listed_char_names(const QVariantList& merchant_chars, const QString& srv_f) {
    QStringList names;
    for (const QVariant& mc : listed_chars(merchant_chars, srv_f))
        names << text_field(mc, keys::name);
    return names;
}

int char_col_width(int max_name_px) {
    // For example, 100 gives 158 and is raised to 195, 180 gives 238, and 240 gives 298 and is cut
    // to 285.
    return std::max(195, std::min(285, max_name_px + 58));
}

// ---------------------------------------------------------------- merchant characters tab

QVariantList listed_chars(const QVariantList& merchant_chars, const QString& srv_f) {
    QVariantList out;
    for_each_record(merchant_chars, [&](const QVariant& mc) {
        if (srv_f == ALL || field_equals(mc, keys::server_name, srv_f)) out.append(mc);
    });
    return out;
}

QVariantList active_inventory(const QVariantList& inventory, const QString& srv_f, const LotReader& read) {
    QVariantList out;
    Lots lots(read);
    for_each_record(inventory, [&](const QVariant& inv) {
        // The reference is good until the next lot is read, which is after this callback returns.
        const LotFields& f = lots(inv);
        if (f.rem <= 0) return;
        if (srv_f != ALL && (!f.has_server || f.server != srv_f)) return;
        out.append(inv);
    });
    return out;
}

// ---------------------------------------------------------------- sales tab

QString sale_source(core::RecordRef sale) {
    // Sales without a source are thus found under the "Al-Sat" filter as well.
    return core::text_or(sale, keys::source_type, u"Al-Sat"_s);
}

bool sale_listed(core::RecordRef sale, const QString& srv_f, const QString& src_f, const QString& q) {
    static const QStringList hay_keys{keys::item_name, keys::upgrade_level, keys::server_name,
                                      keys::merchant_char, keys::notes};
    if (srv_f != ALL && !field_equals(sale, keys::server_name, srv_f)) return false;
    if (src_f != ALL && sale_source(sale) != src_f) return false;
    if (!q.isEmpty() && !contains_search(sale, hay_keys, q)) return false;
    return true;
}

QVariantList select_sales(const QVariantList& sales, const QString& srv_f, const QString& src_f,
                          const QString& q) {
    QVariantList rows;
    rows.reserve(sales.size());
    for_each_record(sales, [&](const QVariant& sale) {
        if (sale_listed(sale, srv_f, src_f, q)) rows.append(sale);
    });
    return rows;
}

// Binary search for the first entry whose id is not above `id`; `found` must not be null. In a
// list of ids 9, 7, 4, id 7 gives place 1 and found, 5 gives place 2 and not found, 2 gives place
// 3, the end.
qsizetype newest_first_place(const QVariantList& list, qint64 id, bool* found) {
    // The id of the entry at `i`, read in place; none for an entry that is not a record.
    const auto id_at = [&list](qsizetype i) -> std::optional<qint64> {
        const QVariant& v = list.at(i);
        const QVariant* id = core::RecordRef(v).find(keys::id);
        // A record without an id counts as 0 and belongs at the end. An entry that is no record
        // yields none, which steers the search like 0 but never equals the wanted id, even when
        // that is 0.
        if (!id) return core::is_record(v) ? std::optional<qint64>(0) : std::nullopt;
        return id->toLongLong();
    };
    qsizetype lo = 0, hi = list.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        // An equal id moves `hi`, not `lo`, so among equal ids the search ends on the first.
        if (id_at(mid).value_or(0) > id)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < list.size() && id_at(lo) == id;
    return lo;
}

} // namespace stallbook
