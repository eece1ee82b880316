/*
 * Computes the figures behind the price archive, the profit reports, the item catalog and the
 * reference prices from record lists, keeping nothing between calls. Archive records are filtered
 * and grouped under a joined name and level key; the groups can then be ordered by size, averaged,
 * or sorted by date. Reports add sales and losses into period buckets, list the period keys newest
 * first, and turn the first of them into chart bars. Integer sums and differences stop at the
 * 64-bit limits instead of wrapping round.
 */
#include "pricelens/figures.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/text.h"
#include "datadesk/datadesk.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace pricelens {

namespace {

const QString SEP = u"||"_s;
const QString ALL = u"ALL"_s;

// Code point order: UTF-16 order except that surrogates sort above U+E000..U+FFFF.
inline char16_t cp_rank(char16_t u) {
    // The two upper blocks trade places without overlapping: 0xE000 becomes 0xD800 and 0xFFFF
    // becomes 0xF7FF, while the surrogates 0xD800 to 0xDFFF become 0xF800 to 0xFFFF.
    if (u < 0xD800) return u;
    return u < 0xE000 ? char16_t(u + 0x2000) : char16_t(u - 0x800);
}

int cp_compare(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = pa[i].unicode();
        const char16_t y = pb[i].unicode();
        // The first differing unit decides; when none differs, the shorter text is a prefix of the
        // longer and sorts first.
        if (x != y) return cp_rank(x) < cp_rank(y) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A record's field under the server filter: every record under "ALL", else only those whose
// stored server name equals the filter.
bool passes_server(const QVariantMap& rec, const QString& srv_f) {
    if (srv_f == ALL) return true;
    // Tested before the text is read, so a record without a server name fails a named filter even
    // if that filter is an empty text.
    if (core::is_missing(rec, core::keys::server_name)) return false;
    return core::text(rec, core::keys::server_name) == srv_f;
}

qint64 sat_sub(qint64 a, qint64 b) {
    qint64 r = 0;
    // A difference can overflow upward only when b is negative and downward only when b is
    // positive, so the sign of b tells which limit to return. The largest value minus -1 stays the
    // largest value.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

// A plain cast would drop the high bits of a value outside the 64-bit range and could even turn
// its sign.
qint64 clamp128(__int128 v) {
    if (v > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
    if (v < std::numeric_limits<qint64>::min()) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(v);
}

} // namespace

// ---------------------------------------------------------------- price archive

QString group_key(const QString& item_name, const QString& upgrade_level) {
    // The separator is written even when the level is empty, giving "Raptor||", so split_key() can
    // take the two parts apart again.
    return item_name + SEP + upgrade_level;
}

QString group_key(const QVariantMap& rec) {
    return group_key(core::text(rec, core::keys::item_name), core::text(rec, core::keys::upgrade_level));
}

QPair<QString, QString> split_key(const QString& key) {
    const qsizetype at = key.indexOf(SEP);
    // A text without the separator is taken as a bare name with an empty level.
    if (at < 0) return {key, QString()};
    return {key.left(at), key.mid(at + SEP.size())};
}

// The query must already be in lower case, since only the key is lowered here. It is searched in
// the joined key, so it can match the name or the level.
ArchiveGroups group_archive(const QVariantList& price_history, const QString& srv_f, const QString& q) {
    ArchiveGroups out;
    QHash<QString, bool> matches; // lower-casing once per key, not per record
    for (const QVariant& v : price_history) {
        if (v.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap rec = v.toMap();
        if (!passes_server(rec, srv_f)) continue;
        const QString key = group_key(rec);
        if (!q.isEmpty()) {
            auto m = matches.constFind(key);
            if (m == matches.constEnd()) m = matches.insert(key, core::lower(key).contains(q));
            if (!*m) continue;
        }
        auto it = out.by_key.find(key);
        if (it == out.by_key.end()) {
            // A key is noted once, when its first record passes the filters; this list keeps the
            // order of appearance that ordered_keys() uses to settle ties.
            out.first_met.append(key);
            it = out.by_key.insert(key, {});
        }
        it->append(rec);
    }
    return out;
}

QStringList ordered_keys(const ArchiveGroups& groups) {
    std::vector<std::pair<qsizetype, qsizetype>> sized; // (size, first-met position)
    sized.reserve(static_cast<size_t>(groups.first_met.size()));
    for (qsizetype i = 0; i < groups.first_met.size(); ++i)
        sized.emplace_back(groups.by_key.value(groups.first_met.at(i)).size(), i);
    // Being stable, the sort leaves groups of equal size in first-met order: sizes 2, 5, 2 give
    // positions 1, 0, 2.
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList keys;
    keys.reserve(groups.first_met.size());
    for (const auto& s : sized) keys.append(groups.first_met.at(s.second));
    return keys;
}

QString group_row_text(const QString& key, qsizetype count) {
    const auto [name, level] = split_key(key);
    // The key "Raptor||+8" with 12 records becomes "+8 Raptor  (12)". Stripping removes the
    // leading space left by an empty level.
    return core::strip(level + u' ' + name) + u"  ("_s + QString::number(count) + u')';
}

ArchiveStats archive_stats(const QList<QVariantMap>& records) {
    ArchiveStats s;
    s.n = records.size();
    // Leaves the default figures for an empty group; going on would divide by zero and show the
    // starting extremes as prices.
    if (records.isEmpty()) return s;
    // The sums are 128 bits wide because a few large 64-bit prices could overflow a 64-bit total
    // before the division brings it back into range.
    __int128 sum_buy = 0, sum_sell = 0;
    // Starting at the far ends lets the first record replace both values. A price that reads as 0
    // counts like any other, so it can become the lowest purchase.
    qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
    for (const QVariantMap& r : records) {
        const qint64 b = core::integer(r, core::keys::buy_unit_coins, 0);
        const qint64 sl = core::integer(r, core::keys::sell_unit_coins, 0);
        sum_buy += b;
        sum_sell += sl;
        lo = std::min(lo, b);
        hi = std::max(hi, sl);
    }
    // Integer division truncates toward zero, as the average is shown.
    s.avg_buy = clamp128(sum_buy / s.n);
    s.avg_sell = clamp128(sum_sell / s.n);
    s.min_buy = lo;
    s.max_sell = hi;
    return s;
}

QList<QVariantMap> by_date(const QList<QVariantMap>& records, bool ascending) {
    // The date texts are read once up front, since the comparison below runs many times for each
    // record.
    std::vector<QString> dates;
    dates.reserve(static_cast<size_t>(records.size()));
    for (const QVariantMap& r : records) dates.push_back(core::text(r, core::keys::sold_at));
    std::vector<qsizetype> order(static_cast<size_t>(records.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // Indexes are sorted, not the maps. Equal dates keep their input order in both directions, so
    // descending is not the mirror of ascending: for x on 1 May and y, z on 2 May it gives y, z,
    // x.
    std::stable_sort(order.begin(), order.end(), [&dates, ascending](qsizetype a, qsizetype b) {
        const int c = cp_compare(dates[static_cast<size_t>(a)], dates[static_cast<size_t>(b)]);
        return ascending ? c < 0 : c > 0;
    });
    QList<QVariantMap> out;
    out.reserve(records.size());
    for (qsizetype i : order) out.append(records.at(i));
    return out;
}

QString head(const QString& text, int n) {
    // The length counts UTF-16 units, so a character outside the basic plane takes two of them.
    return text.size() <= n ? text : text.left(n);
}

// ---------------------------------------------------------------- profit reports

Period period_of(const QString& mode) {
    if (mode == u"DAILY"_s) return Period::Daily;
    if (mode == u"WEEKLY"_s) return Period::Weekly;
    // Any mode other than the two above, an empty one included, is read as monthly.
    return Period::Monthly;
}

QString bucket_key(const QString& date_str, Period period) {
    const std::optional<QDateTime> dt = datadesk::parse_dt_safe(date_str);
    if (!dt) return UNKNOWN_PERIOD;
    const QDate d = dt->date();
    switch (period) {
    case Period::Daily: return d.toString(u"yyyy-MM-dd"_s);
    case Period::Weekly: {
        int year = 0;
        // The year comes from the week, not from the date: 2024-12-30 lies in week 1 of 2025 and
        // gets "2025-H01". Padding the week keeps H09 before H10 when the keys are sorted as text.
        const int week = d.weekNumber(&year);
        return QString::number(year) + u"-H"_s + QString::number(week).rightJustified(2, u'0');
    }
    case Period::Monthly: break;
    }
    return d.toString(u"yyyy-MM"_s);
}

qint64 PeriodBucket::net() const {
    // Saturates, because both totals may already stand at a 64-bit limit.
    return sat_sub(sales_profit, losses);
}

qint64 report_amount(const QVariant& value) {
    if (core::is_false(value)) return 0;
    return core::to_int(value, 0);
}

Report build_report(const QVariantList& sales, const QVariantList& losses, const QString& srv_f, Period period) {
    Report rep;
    // Finds or creates a period's bucket. The reference is used up before the next lookup, as a
    // later insert may move the entries.
    const auto bucket = [&rep](const QString& key) -> PeriodBucket& {
        auto it = rep.buckets.find(key);
        if (it == rep.buckets.end()) it = rep.buckets.insert(key, PeriodBucket());
        return *it;
    };
    for (const QVariant& v : sales) {
        const QVariantMap s = v.toMap();
        if (!passes_server(s, srv_f)) continue;
        PeriodBucket& b = bucket(bucket_key(core::text(s, core::keys::sold_at), period));
        b.sales_cnt = core::sat_add(b.sales_cnt, 1);
        b.sales_profit = core::sat_add(b.sales_profit, report_amount(s.value(u"net_profit_coins"_s)));
        b.tax = core::sat_add(b.tax, report_amount(s.value(u"tax_coins"_s)));
    }
    for (const QVariant& v : losses) {
        const QVariantMap l = v.toMap();
        if (!passes_server(l, srv_f)) continue;
        // Losses are filed under their own date, so a period may hold losses without a single
        // sale.
        PeriodBucket& b = bucket(bucket_key(core::text(l, u"lost_at"_s), period));
        b.losses = core::sat_add(b.losses, report_amount(l.value(u"loss_coins"_s)));
    }
    bool unknown = false;
    for (auto it = rep.buckets.constBegin(); it != rep.buckets.constEnd(); ++it) {
        if (it.key() == UNKNOWN_PERIOD)
            unknown = true;
        else
            rep.keys.append(it.key());
    }
    // Text order is time order here because the keys put the year first and pad the parts after
    // it, so descending means newest first.
    std::sort(rep.keys.begin(), rep.keys.end(), [](const QString& a, const QString& b) { return cp_compare(a, b) > 0; });
    // Kept out of the sort and added last, so undated records do not land among the real periods.
    if (unknown) rep.keys.append(UNKNOWN_PERIOD);
    return rep;
}

QList<QPair<QString, qint64>> report_bars(const Report& report) {
    QList<QPair<QString, qint64>> bars;
    const qsizetype n = std::min<qsizetype>(MAX_BARS, report.keys.size());
    // The newest periods are at the front of the keys; walking back from the last one taken makes
    // the bars run from old to new. The unknown period, last in the keys, becomes the first bar
    // when it fits.
    for (qsizetype i = n - 1; i >= 0; --i) {
        const QString& key = report.keys.at(i);
        bars.append({key, report.buckets.value(key).net()});
    }
    return bars;
}

// ---------------------------------------------------------------- item catalog

QString catalog_search_text(const QVariantMap& row) {
    // The spaces keep the end of one field from joining the start of the next into a false match,
    // and let a query run across two fields.
    return core::lower(core::text(row, core::keys::name) + u' ' + core::text(row, core::keys::category) + u' ' +
                       core::text(row, u"sub"_s));
}

QList<qsizetype> match_catalog(const QVariantList& all_items, const QString& cat_f, const QString& q) {
    QList<qsizetype> out;
    for (qsizetype i = 0; i < all_items.size(); ++i) {
        const QVariantMap row = all_items.at(i).toMap();
        if (cat_f != ALL) {
            if (core::is_missing(row, core::keys::category) || core::text(row, core::keys::category) != cat_f)
                continue;
        }
        if (!q.isEmpty() && !catalog_search_text(row).contains(q)) continue;
        out.append(i);
    }
    return out;
}

double kc_to_tl(qint64 kc, double kc3200) {
    // The rate is the price of 3200 KC, so 800 KC at 1280 cost 320 TL.
    return static_cast<double>(kc) / 3200.0 * kc3200;
}

double kc3200_rate(const QVariantMap& settings) {
    return core::real_or(settings, u"kc_3200_tl_rate"_s, 1280.0);
}

// Translates the catalog's field names into those of a stock entry: "upg" becomes the upgrade
// level.
QVariantMap catalog_stock_prefill(const QVariantMap& row) {
    return {{core::keys::item_name, core::text(row, core::keys::name)},
            {core::keys::category, core::text(row, core::keys::category)},
            {core::keys::upgrade_level, core::text(row, u"upg"_s)},
            {core::keys::custom_image, core::text(row, core::keys::custom_image)}};
}

// Unlike the stock prefill, this one carries no image.
QVariantMap catalog_watch_prefill(const QVariantMap& row) {
    return {{core::keys::item_name, core::text(row, core::keys::name)},
            {core::keys::category, core::text(row, core::keys::category)},
            {core::keys::upgrade_level, core::text(row, u"upg"_s)}};
}

// ---------------------------------------------------------------- calculators

PusCost pus_cost(qint64 kc, double kc3200, double gb_tl) {
    PusCost c;
    c.cost_tl = kc_to_tl(kc, kc3200);
    // A rate of 1 or less, or one that is not a number, is replaced by 1, which rules out dividing
    // by zero or by a negative rate.
    const double d = gb_tl > 1.0 ? gb_tl : 1.0;
    c.cost_coins = core::round_half_even(c.cost_tl / d * static_cast<double>(datadesk::COIN_PER_GB));
    return c;
}

// ---------------------------------------------------------------- reference prices

double watch_tax_rate(const QVariantMap& entry) {
    return core::real_or(entry, core::keys::tax_rate, 3.0);
}

qint64 watch_net_profit(const QVariantMap& entry) {
    // Read through report_amount(), so a stored false counts as a price of 0.
    const qint64 b = report_amount(entry.value(u"ref_buy_coins"_s));
    const qint64 s = report_amount(entry.value(u"ref_sell_coins"_s));
    return datadesk::calc_sale_preview(b, s, 1, watch_tax_rate(entry)).net_profit;
}

// The reference purchase price becomes the purchase price of the new stock entry and the reference
// sale price its target.
QVariantMap watch_stock_prefill(const QVariantMap& entry) {
    return {{core::keys::item_name, core::text(entry, core::keys::item_name)},
            {core::keys::category, core::text(entry, core::keys::category)},
            {core::keys::upgrade_level, core::text(entry, core::keys::upgrade_level)},
            {core::keys::server_name, core::text(entry, core::keys::server_name)},
            {core::keys::buy_unit_coins, report_amount(entry.value(u"ref_buy_coins"_s))},
            {core::keys::target_sell_unit_coins, report_amount(entry.value(u"ref_sell_coins"_s))}};
}

} // namespace pricelens
