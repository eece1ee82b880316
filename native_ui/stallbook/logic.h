#pragma once
// What the three trading tabs list, computed from the records alone (no widgets), so that the
// filters and sort orders are tested without a window.
#include "core/records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace stallbook {

// ---------------------------------------------------------------- record readers

// A whole number field; a missing, empty or unreadable value reads as 0.
qint64 int_field(core::RecordRef rec, const QString& key);
// The same, with `def` standing in for 0 (missing, empty, unreadable or a stored zero).
qint64 int_field_or(core::RecordRef rec, const QString& key, qint64 def);
// The record's `id` when it carries a readable one.
std::optional<qint64> record_id(core::RecordRef rec);
// A text field; "" when missing or null.
QString text_field(core::RecordRef rec, const QString& key);

// Saturating coin arithmetic: stored amounts are not trusted to stay in range.
using core::sat_add;
using core::sat_mul;

// Search text as the filters compare it: surrounding blanks removed, lower-cased.
QString search_key(const QString& typed);
// True when `field` of the record equals the filter value; a record without the field matches
// only "ALL" (the caller checks "ALL" first).
bool field_equals(core::RecordRef rec, const QString& key, const QString& value);

// The first `n` characters of a date-time text (all of it when shorter).
QString date_head(const QString& text, int n = 16);

// ---------------------------------------------------------------- stock lots

// What the lists read of a stock lot, read once.
struct LotFields {
    std::optional<qint64> id;
    qint64 rem = 0; // remaining_qty
    qint64 buy = 0; // buy_unit_coins
    qint64 tgt = 0; // target_sell_unit_coins
    QString mc;     // merchant_char
    QString server; // server_name
    bool has_server = false;
};
LotFields read_lot(core::RecordRef inv);
// Where the lists take a lot's fields from (a memo kept across refreshes); none: read them.
using LotReader = std::function<const LotFields&(const QVariant&)>;

// ---------------------------------------------------------------- stock tab

struct CharFilter {
    enum Kind { All, General, Named };
    Kind kind = All;
    QString name; // for Named
    bool operator==(const CharFilter&) const = default;
};

struct StockQuery {
    QString srv_f = QStringLiteral("ALL");
    bool show_dep = false;
    QString cat_f = QStringLiteral("ALL");
    CharFilter ch_f;
    QString q; // already a search_key
    QString sort_m = QStringLiteral("newest");
    double tax_r = 3.0;
    bool operator==(const StockQuery&) const = default;
};

// The listed stock batches (the records as the list holds them): filtered in stored order, then
// stably sorted.
QVariantList select_stock(const QVariantList& inventory, const StockQuery& query,
                          const LotReader& read = LotReader());
// Whether select_stock lists the batch.
bool stock_listed(core::RecordRef inv, const LotFields& f, const StockQuery& query);
// Whether batch `a` lists before batch `b`: by the query's sort order, and batches that sort
// alike newest (highest id) first, which is select_stock's order over stock stored newest first.
bool stock_before(core::RecordRef a, const LotFields& fa, core::RecordRef b, const LotFields& fb,
                  const StockQuery& query);

// Sort key of "profit_desc": the target net profit, -10^18 for a batch without a target price.
qint64 stock_profit_key(core::RecordRef inv, double tax_r);

// Names of the merchant characters under the server filter, in stored order (duplicates stay).
QStringList listed_char_names(const QVariantList& merchant_chars, const QString& srv_f);

// Wanted width of the character column for the longest measured name.
int char_col_width(int max_name_px);

// ---------------------------------------------------------------- merchant characters tab

// The merchant characters under the server filter, in stored order.
QVariantList listed_chars(const QVariantList& merchant_chars, const QString& srv_f);
// The batches in stock (remaining above 0) under the server filter, in stored order.
QVariantList active_inventory(const QVariantList& inventory, const QString& srv_f,
                              const LotReader& read = LotReader());

// ---------------------------------------------------------------- sales tab

// `source_type` of a sale, "Al-Sat" where missing or empty.
QString sale_source(core::RecordRef sale);
QVariantList select_sales(const QVariantList& sales, const QString& srv_f, const QString& src_f,
                          const QString& q);
// Whether select_sales lists the sale.
bool sale_listed(core::RecordRef sale, const QString& srv_f, const QString& src_f, const QString& q);

// ---------------------------------------------------------------- lists changed in place

// The place of the record `id` in a list stored newest first (ids descending): its index, or
// where it would go, and whether it is there.
qsizetype newest_first_place(const QVariantList& list, qint64 id, bool* found);
// A sum kept exact while records come and go, as long as no part and no total passes the 64-bit
// range; once one does it saturates as sat_add does, and the list sums its records again.
struct ExactSum {
    qint64 total = 0;
    bool exact = true;
    void add(qint64 v) {
        qint64 r = 0;
        if (exact && !__builtin_add_overflow(total, v, &r)) {
            total = r;
        } else {
            exact = false;
            total = core::sat_add(total, v);
        }
    }
    void sub(qint64 v) {
        qint64 r = 0;
        if (exact && !__builtin_sub_overflow(total, v, &r))
            total = r;
        else
            exact = false;
    }
};
// A product for an ExactSum: the saturated one, which the sum can no longer take exactly.
inline qint64 exact_mul(qint64 a, qint64 b, ExactSum* into) {
    qint64 r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        into->exact = false;
        return core::sat_mul(a, b);
    }
    return r;
}

// Whether unit x qty is a figure a list can show: past the 64-bit range the figure is named as too
// large (TOO_LARGE), never shown as its saturated number or a difference of two of them.
inline bool product_fits(qint64 a, qint64 b) {
    qint64 r = 0;
    return !__builtin_mul_overflow(a, b, &r);
}
inline constexpr char16_t TOO_LARGE[] = u"⚠ çok büyük";
inline constexpr char16_t TOO_LARGE_TIP[] = u"Birim fiyat × adet gösterilebilecek en büyük tutarı aşıyor; "
                                            u"kaydın birim fiyatını veya adedini düzeltin.";

} // namespace stallbook
