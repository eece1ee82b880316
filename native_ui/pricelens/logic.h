#pragma once
// What the five analytics tabs compute from the records alone (no widgets): the price archive's
// groups and figures, the report periods, the catalog match, the calculators and the reference
// prices' net profit.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace pricelens {

// ---------------------------------------------------------------- price archive

// item_name + "||" + upgrade_level, each "" when missing.
QString group_key(const QVariantMap& rec);
QString group_key(const QString& item_name, const QString& upgrade_level);
// Name and level of a key, split at its first "||" (a key without one is all name).
QPair<QString, QString> split_key(const QString& key);

struct ArchiveGroups {
    QStringList first_met;                     // keys in the order first met in the archive
    QHash<QString, QList<QVariantMap>> by_key; // each list in archive order
    bool isEmpty() const { return first_met.isEmpty(); }
};

// The archive records under the server filter ("ALL" or one exact name) whose lower-cased group
// key holds `q` (already trimmed and lower-cased; "" matches every record).
ArchiveGroups group_archive(const QVariantList& price_history, const QString& srv_f, const QString& q);

// The keys, largest group first; equal sizes keep the order in which they were first met.
QStringList ordered_keys(const ArchiveGroups& groups);

// "<level> <name>" trimmed, then "  (<n>)".
QString group_row_text(const QString& key, qsizetype count);

struct ArchiveStats {
    qint64 n = 0;
    qint64 avg_buy = 0; // truncated toward zero
    qint64 avg_sell = 0;
    qint64 min_buy = 0;
    qint64 max_sell = 0;
};
// Exact integer figures of a group; a missing or unreadable price counts as 0.
ArchiveStats archive_stats(const QList<QVariantMap>& records);

// Positions of the texts in code point order, equal texts in their given order both ways.
struct DateOrder {
    QList<qsizetype> oldest_first;
    QList<qsizetype> newest_first;
};
DateOrder date_order(const QStringList& dates);

// What the history view shows of a group, each field read once per record: the date text of
// `sold_at` ("" when missing), the unit prices (0 when missing or unreadable), their figures and
// the two date orders.
struct GroupFigures {
    QStringList dates;
    QList<qint64> buys;
    QList<qint64> sells;
    ArchiveStats stats;
    DateOrder order;
};
GroupFigures group_figures(const QList<QVariantMap>& records);

// The first `n` characters of a text (all of it when shorter).
QString head(const QString& text, int n);

// ---------------------------------------------------------------- profit reports

enum class Period { Daily, Weekly, Monthly };
Period period_of(const QString& mode); // "DAILY", "WEEKLY"; anything else is monthly

inline const QString UNKNOWN_PERIOD = QStringLiteral("Bilinmiyor");

// "2024-05-17", "2024-H20" (ISO year and week) or "2024-05"; "Bilinmiyor" for a date the data
// client cannot read.
QString bucket_key(const QString& date_str, Period period);

struct PeriodBucket {
    qint64 sales_cnt = 0;
    qint64 sales_profit = 0;
    qint64 losses = 0;
    qint64 tax = 0;
    qint64 net() const;
};

struct Report {
    QStringList keys; // newest first, "Bilinmiyor" last
    QHash<QString, PeriodBucket> buckets;
};

// A stored amount as the reports add it: false values and unreadable ones are 0, reals are
// truncated toward zero, numeric texts give their number.
qint64 report_amount(const QVariant& value);

Report build_report(const QVariantList& sales, const QVariantList& losses, const QString& srv_f,
                    Period period);

inline constexpr int MAX_BARS = 14;
// The newest 14 periods (all when fewer), oldest first, each with its net result.
QList<QPair<QString, qint64>> report_bars(const Report& report);

// ---------------------------------------------------------------- item catalog

inline constexpr int PAGE_SIZE = 120;

// name + " " + category + " " + sub, lower-cased.
QString catalog_search_text(const QVariantMap& row);

// Positions in `all_items` of the rows under the category filter ("ALL" or one exact name)
// whose search text holds `q` (trimmed and lower-cased already; "" matches every row).
QList<qsizetype> match_catalog(const QVariantList& all_items, const QString& cat_f, const QString& q);

// The lira value of a KC price at the price of 3200 KC.
double kc_to_tl(qint64 kc, double kc3200);
// kc_3200_tl_rate of the settings: 1280 when absent or false.
double kc3200_rate(const QVariantMap& settings);

QVariantMap catalog_stock_prefill(const QVariantMap& row);
QVariantMap catalog_watch_prefill(const QVariantMap& row);

// ---------------------------------------------------------------- calculators

struct PusCost {
    double cost_tl = 0;
    qint64 cost_coins = 0;
};
// KC to lira at `kc3200`, then to coins at `gb_tl` lira per GB (at least 1.0), halves to even.
PusCost pus_cost(qint64 kc, double kc3200, double gb_tl);

// ---------------------------------------------------------------- reference prices

// tax_rate of an entry: 3 when absent or false; a text that reads as zero gives 0.
double watch_tax_rate(const QVariantMap& entry);
// The net profit of one unit bought at ref_buy_coins and sold at ref_sell_coins after the tax.
qint64 watch_net_profit(const QVariantMap& entry);
QVariantMap watch_stock_prefill(const QVariantMap& entry);

} // namespace pricelens
