#include "pricelens/logic.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/text.h"
#include "merchant/dates.h"
#include "merchant/money.h"

#include <QTimeZone>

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
        if (x != y) return cp_rank(x) < cp_rank(y) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A record's field under the server filter: every record under "ALL", else only those whose
// stored server name equals the filter.
bool passes_server(const QVariantMap& rec, const QString& srv_f) {
    if (srv_f == ALL) return true;
    if (core::is_missing(rec, core::keys::server_name)) return false;
    return core::text(rec, core::keys::server_name) == srv_f;
}

qint64 sat_sub(qint64 a, qint64 b) {
    qint64 r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 clamp128(__int128 v) {
    if (v > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
    if (v < std::numeric_limits<qint64>::min()) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(v);
}

} // namespace

// ---------------------------------------------------------------- price archive

QString group_key(const QString& item_name, const QString& upgrade_level) {
    return item_name + SEP + upgrade_level;
}

QString group_key(const QVariantMap& rec) {
    return group_key(core::text(rec, core::keys::item_name), core::text(rec, core::keys::upgrade_level));
}

QPair<QString, QString> split_key(const QString& key) {
    const qsizetype at = key.indexOf(SEP);
    if (at < 0) return {key, QString()};
    return {key.left(at), key.mid(at + SEP.size())};
}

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
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList keys;
    keys.reserve(groups.first_met.size());
    for (const auto& s : sized)
        keys.append(groups.first_met.at(s.second));
    return keys;
}

QString group_row_text(const QString& key, qsizetype count) {
    const auto [name, level] = split_key(key);
    return core::strip(level + u' ' + name) + u"  ("_s + merchant::format_count(count) + u')';
}

namespace {

ArchiveStats stats_of(const QList<qint64>& buys, const QList<qint64>& sells) {
    ArchiveStats s;
    s.n = buys.size();
    if (buys.isEmpty()) return s;
    __int128 sum_buy = 0, sum_sell = 0;
    qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < buys.size(); ++i) {
        sum_buy += buys.at(i);
        sum_sell += sells.at(i);
        lo = std::min(lo, buys.at(i));
        hi = std::max(hi, sells.at(i));
    }
    // Integer division truncates toward zero, as the average is shown.
    s.avg_buy = clamp128(sum_buy / s.n);
    s.avg_sell = clamp128(sum_sell / s.n);
    s.min_buy = lo;
    s.max_sell = hi;
    return s;
}

bool has_surrogates(const QString& s) {
    for (const QChar c : s)
        if (c.isSurrogate()) return true;
    return false;
}

} // namespace

ArchiveStats archive_stats(const QList<QVariantMap>& records) {
    return group_figures(records).stats;
}

DateOrder date_order(const QStringList& dates) {
    const qsizetype n = dates.size();
    std::vector<qsizetype> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), qsizetype(0));
    // Without surrogates UTF-16 order is code point order, and the library compare is faster.
    bool surrogates = false;
    for (const QString& d : dates)
        surrogates = surrogates || has_surrogates(d);
    if (surrogates)
        std::stable_sort(idx.begin(), idx.end(), [&dates](qsizetype a, qsizetype b) {
            return cp_compare(dates.at(a), dates.at(b)) < 0;
        });
    else
        std::stable_sort(idx.begin(), idx.end(),
                         [&dates](qsizetype a, qsizetype b) { return dates.at(a) < dates.at(b); });

    DateOrder out;
    out.oldest_first = QList<qsizetype>(idx.begin(), idx.end());
    // Newest first: the runs of equal dates in reverse order, each run keeping its own order.
    out.newest_first.reserve(n);
    qsizetype end = n;
    while (end > 0) {
        qsizetype start = end - 1;
        while (start > 0 &&
               dates.at(idx[static_cast<size_t>(start - 1)]) == dates.at(idx[static_cast<size_t>(end - 1)]))
            --start;
        for (qsizetype k = start; k < end; ++k)
            out.newest_first.append(idx[static_cast<size_t>(k)]);
        end = start;
    }
    return out;
}

GroupFigures group_figures(const QList<QVariantMap>& records) {
    GroupFigures g;
    g.dates.reserve(records.size());
    g.buys.reserve(records.size());
    g.sells.reserve(records.size());
    for (const QVariantMap& r : records) {
        g.dates.append(core::text(r, core::keys::sold_at));
        g.buys.append(core::integer(r, core::keys::buy_unit_coins, 0));
        g.sells.append(core::integer(r, core::keys::sell_unit_coins, 0));
    }
    g.stats = stats_of(g.buys, g.sells);
    g.order = date_order(g.dates);
    return g;
}

QString head(const QString& text, int n) {
    return text.size() <= n ? text : text.left(n);
}

// ---------------------------------------------------------------- profit reports

Period period_of(const QString& mode) {
    if (mode == u"DAILY"_s) return Period::Daily;
    if (mode == u"WEEKLY"_s) return Period::Weekly;
    return Period::Monthly;
}

namespace {

// Days on which the local clock changes; only there can a written time fail to exist.
class ClockChanges {
public:
    bool on(const QDate& d) {
        const qint64 jd = d.toJulianDay();
        auto it = m_days.constFind(jd);
        if (it != m_days.constEnd()) return *it;
        const QTimeZone zone = QTimeZone::systemTimeZone();
        bool changes = true; // unknown: check each time in full
        if (zone.isValid() && zone.hasTransitions()) {
            const QDateTime from = d.startOfDay(Qt::UTC).addDays(-1);
            changes = !zone.transitions(from, from.addDays(3)).isEmpty();
        } else if (zone.isValid()) {
            changes = false;
        }
        m_days.insert(jd, changes);
        return changes;
    }

private:
    QHash<qint64, bool> m_days;
};

// The date of a text that has exactly the data client's written shape, "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" in ASCII digits with nothing around it, checked
// as parse_dt_safe checks it; *shaped stays false for any other text, which goes to
// parse_dt_safe itself. A report reads ten thousand dates, and a pattern match and a time zone
// lookup for each would cost most of its time.
std::optional<QDate> canonical_date(const QString& t, bool* shaped, ClockChanges& clock) {
    *shaped = false;
    const qsizetype n = t.size();
    if (n != 10 && n != 16 && n != 19) return std::nullopt;
    const QChar* c = t.constData();
    static constexpr char SHAPE[] = "dddd-dd-dd dd:dd:dd";
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        if (SHAPE[i] == 'd' ? (u < u'0' || u > u'9') : u != char16_t(SHAPE[i])) return std::nullopt;
    }
    *shaped = true;
    const auto num = [c](qsizetype i, int len) {
        int v = 0;
        for (int k = 0; k < len; ++k)
            v = v * 10 + (c[i + k].unicode() - u'0');
        return v;
    };
    const QDate d(num(0, 4), num(5, 2), num(8, 2));
    if (!d.isValid()) return std::nullopt;
    const QTime time(n >= 16 ? num(11, 2) : 0, n >= 16 ? num(14, 2) : 0, n == 19 ? num(17, 2) : 0);
    if (!time.isValid()) return std::nullopt;
    if (clock.on(d) && !QDateTime(d, time).isValid()) return std::nullopt;
    return d;
}

std::optional<QDate> report_date(const QString& date_str, ClockChanges& clock) {
    bool shaped = false;
    const std::optional<QDate> fast = canonical_date(date_str, &shaped, clock);
    if (shaped) return fast;
    const std::optional<QDateTime> dt = merchant::parse_dt_safe(date_str);
    if (!dt) return std::nullopt;
    return dt->date();
}

QString two(int v) {
    return QString::number(v).rightJustified(2, u'0');
}

} // namespace

namespace {

QString bucket_key_of(const QString& date_str, Period period, ClockChanges& clock) {
    const std::optional<QDate> date = report_date(date_str, clock);
    if (!date) return UNKNOWN_PERIOD;
    const QDate d = *date;
    switch (period) {
    case Period::Daily:
        return QString::number(d.year()).rightJustified(4, u'0') + u'-' + two(d.month()) + u'-' +
               two(d.day());
    case Period::Weekly: {
        int year = 0;
        const int week = d.weekNumber(&year);
        return QString::number(year) + u"-H"_s + two(week);
    }
    case Period::Monthly:
        break;
    }
    return QString::number(d.year()).rightJustified(4, u'0') + u'-' + two(d.month());
}

} // namespace

QString bucket_key(const QString& date_str, Period period) {
    ClockChanges clock;
    return bucket_key_of(date_str, period, clock);
}

qint64 PeriodBucket::net() const {
    return sat_sub(sales_profit, losses);
}

qint64 report_amount(const QVariant& value) {
    if (core::is_false(value)) return 0;
    return core::to_int(value, 0);
}

Report build_report(const QVariantList& sales, const QVariantList& losses, const QString& srv_f,
                    Period period) {
    Report rep;
    ClockChanges clock;
    const auto bucket = [&rep](const QString& key) -> PeriodBucket& {
        auto it = rep.buckets.find(key);
        if (it == rep.buckets.end()) it = rep.buckets.insert(key, PeriodBucket());
        return *it;
    };
    for (const QVariant& v : sales) {
        if (v.typeId() != QMetaType::QVariantMap) continue; // no record, no sale
        const QVariantMap s = v.toMap();
        if (!passes_server(s, srv_f)) continue;
        PeriodBucket& b = bucket(bucket_key_of(core::text(s, core::keys::sold_at), period, clock));
        b.sales_cnt = core::sat_add(b.sales_cnt, 1);
        b.sales_profit = core::sat_add(b.sales_profit, report_amount(s.value(u"net_profit_coins"_s)));
        b.tax = core::sat_add(b.tax, report_amount(s.value(u"tax_coins"_s)));
    }
    for (const QVariant& v : losses) {
        if (v.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap l = v.toMap();
        if (!passes_server(l, srv_f)) continue;
        PeriodBucket& b = bucket(bucket_key_of(core::text(l, u"lost_at"_s), period, clock));
        b.losses = core::sat_add(b.losses, report_amount(l.value(u"loss_coins"_s)));
    }
    bool unknown = false;
    for (auto it = rep.buckets.constBegin(); it != rep.buckets.constEnd(); ++it) {
        if (it.key() == UNKNOWN_PERIOD)
            unknown = true;
        else
            rep.keys.append(it.key());
    }
    std::sort(rep.keys.begin(), rep.keys.end(),
              [](const QString& a, const QString& b) { return cp_compare(a, b) > 0; });
    if (unknown) rep.keys.append(UNKNOWN_PERIOD);
    return rep;
}

QList<QPair<QString, qint64>> report_bars(const Report& report) {
    QList<QPair<QString, qint64>> bars;
    const qsizetype n = std::min<qsizetype>(MAX_BARS, report.keys.size());
    for (qsizetype i = n - 1; i >= 0; --i) {
        const QString& key = report.keys.at(i);
        bars.append({key, report.buckets.value(key).net()});
    }
    return bars;
}

// ---------------------------------------------------------------- item catalog

QString catalog_search_text(const QVariantMap& row) {
    return core::lower(core::text(row, core::keys::name) + u' ' + core::text(row, core::keys::category) +
                       u' ' + core::text(row, u"sub"_s));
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
    return static_cast<double>(kc) / 3200.0 * kc3200;
}

double kc3200_rate(const QVariantMap& settings) {
    return core::real_or(settings, u"kc_3200_tl_rate"_s, 1280.0);
}

QVariantMap catalog_stock_prefill(const QVariantMap& row) {
    return {{core::keys::item_name, core::text(row, core::keys::name)},
            {core::keys::category, core::text(row, core::keys::category)},
            {core::keys::upgrade_level, core::text(row, u"upg"_s)},
            {core::keys::custom_image, core::text(row, core::keys::custom_image)}};
}

QVariantMap catalog_watch_prefill(const QVariantMap& row) {
    return {{core::keys::item_name, core::text(row, core::keys::name)},
            {core::keys::category, core::text(row, core::keys::category)},
            {core::keys::upgrade_level, core::text(row, u"upg"_s)}};
}

// ---------------------------------------------------------------- calculators

PusCost pus_cost(qint64 kc, double kc3200, double gb_tl) {
    PusCost c;
    c.cost_tl = kc_to_tl(kc, kc3200);
    const double d = gb_tl > 1.0 ? gb_tl : 1.0;
    c.cost_coins = core::round_half_even(c.cost_tl / d * static_cast<double>(merchant::COIN_PER_GB));
    return c;
}

// ---------------------------------------------------------------- reference prices

double watch_tax_rate(const QVariantMap& entry) {
    return core::real_or(entry, core::keys::tax_rate, 3.0);
}

qint64 watch_net_profit(const QVariantMap& entry) {
    const qint64 b = report_amount(entry.value(u"ref_buy_coins"_s));
    const qint64 s = report_amount(entry.value(u"ref_sell_coins"_s));
    return merchant::calc_sale_preview(b, s, 1, watch_tax_rate(entry)).net_profit;
}

QVariantMap watch_stock_prefill(const QVariantMap& entry) {
    return {{core::keys::item_name, core::text(entry, core::keys::item_name)},
            {core::keys::category, core::text(entry, core::keys::category)},
            {core::keys::upgrade_level, core::text(entry, core::keys::upgrade_level)},
            {core::keys::server_name, core::text(entry, core::keys::server_name)},
            {core::keys::buy_unit_coins, report_amount(entry.value(u"ref_buy_coins"_s))},
            {core::keys::target_sell_unit_coins, report_amount(entry.value(u"ref_sell_coins"_s))}};
}

} // namespace pricelens
