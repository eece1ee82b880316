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
#include <vector>

namespace pricelens {

// ---------------------------------------------------------------- price archive

// item_name + "||" + upgrade_level, each "" when missing.
QString group_key(const QVariantMap& rec);
QString group_key(const QString& item_name, const QString& upgrade_level);
// Name and level of a key, split at its first "||" (a key without one is all name).
QPair<QString, QString> split_key(const QString& key);

// The groups of the archive: each key with the positions of its records in the archive list.
struct ArchiveGroups {
    QStringList first_met;                   // keys in the order first met in the archive
    QHash<QString, QList<qsizetype>> by_key; // each list in archive order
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

// A date text as one number that sorts as the text does in code point order, for the texts the
// data client writes ("YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" in ASCII digits);
// 0 for any other text, which sorts by its text.
quint64 date_rank(const QString& date);

// What the archive tab reads of one record, each field read once (its key and server are kept
// beside, for the grouping).
struct ArchiveFact {
    quint64 rank = 0; // date_rank() of sold_at ("" when missing)
    qint64 buy = 0;   // 0 when missing or unreadable
    qint64 sell = 0;
    int category = 0;  // ArchiveIndex::category_text()
    int odd_date = -1; // a sold_at text that date_rank() cannot tell, by number; -1: none
};

// Where two lists differ: the length of their common head and of their common tail (not
// overlapping); between them a run was taken out of `before` and put into `after`.
struct ChangedRun {
    qsizetype head = 0;
    qsizetype tail = 0;
};
ChangedRun changed_run(const QList<qsizetype>& before, const QList<qsizetype>& after);

// A group's figures and its two date orders, by index in the group's list of slots (records of
// one date in the archive's order, so at falling indexes), with the group's dates (as
// date_rank()) and prices by the same index.
struct GroupFigures {
    ArchiveStats stats;
    DateOrder order;
    QList<quint64> ranks;
    QList<qint64> buys;
    QList<qint64> sells;
};

// The archive as the tab reads it, kept between refreshes. A state answered after a write
// shares every untouched record with the one before, so only the records that are new are read
// (found by identity at the ends of the list, where writes add and remove). A record keeps its
// slot, counted from the archive's oldest end, while the records after it stay: a record booked
// at the front moves no other one, and the groups and figures change by what came and went.
// The records are held one by one (not the list), so that an old list goes with the state that
// held it.
class ArchiveIndex {
public:
    // Takes the archive list; false when it holds the very records already taken, in order.
    bool update(const QVariantList& price_history);

    qsizetype size() const { return qsizetype(m_facts.size()); }
    // Slot of the record at a position of the archive list, and back.
    qsizetype slot_of(qsizetype pos) const { return size() - 1 - pos; }
    QVariantMap record(qsizetype slot) const { return m_records[static_cast<size_t>(slot)].toMap(); }
    const ArchiveFact& fact(qsizetype slot) const { return m_facts[static_cast<size_t>(slot)]; }
    const QString& key_text(int key) const { return m_keys.at(key); }
    const QString& server_text(int server) const { return m_servers.at(server); }
    const QString& category_text(int category) const { return m_categories.at(category); }
    // The record's sold_at text ("" when missing).
    QString date_text(qsizetype slot) const;

    // Counts the updates that changed something. Slots of one generation name the same records;
    // carry() brings slots of the generation before into this one.
    quint64 generation() const { return m_generation; }
    // Whether slots taken at generation `gen` still name the same records, all of them; or all
    // of them but those taken out since.
    bool slots_kept(quint64 gen) const;
    bool slots_stay(quint64 gen) const;
    // Slots taken at generation `gen`, in this generation (-1 for records taken out since); none
    // when they are older than the generation before.
    std::optional<QList<qsizetype>> carry(const QList<qsizetype>& slots, quint64 gen) const;

    // The groups under the server filter and the search (trimmed and lower-cased); the same
    // object until one of them, or the records, change.
    const ArchiveGroups& groups(const QString& srv_f, const QString& q);

    // Figures of the records in `slots` (a group's list).
    GroupFigures figures(const QList<qsizetype>& slots) const;

    // One edit of an order made by patch_figures(), in the order made: the group index taken
    // out at `at`, or put in there, of the oldest-first order or of the newest-first one.
    struct OrderEdit {
        bool insert = false;
        qsizetype at = 0;
        qsizetype index = 0;
        bool newest = false;
    };
    static constexpr qsizetype MAX_PATCHED_RUN = 64;
    // Carries `fig`, made for a group whose slots were `before` (carried into this generation,
    // -1 for records taken out), over to the group at `members`: a run of up to
    // MAX_PATCHED_RUN records taken out and put in is found a place in the orders by search,
    // not by sorting the group again. False (and `fig` spoilt) when the change is no such run.
    bool patch_figures(const QList<qsizetype>& before, const QList<qsizetype>& members, GroupFigures& fig,
                       std::vector<OrderEdit>* edits = nullptr) const;

    // How many records the last update read (the others were kept).
    qsizetype last_read() const { return m_last_read; }

private:
    ArchiveFact read(const QVariant& value, QVariant* kept, std::pair<int, int>* group_of);
    int intern(QHash<QString, int>& ids, QStringList& texts, const QString& text);
    void forget_texts();
    void order_first_met(ArchiveGroups& groups);

    std::vector<QVariant> m_records;    // by slot, in the form the list holds; invalid: not a record
    std::vector<ArchiveFact> m_facts;   // by slot
    // What the grouping reads of each record, by slot, apart so that its walk stays in cache:
    // the key (-1: not a record) and the server (-1: none).
    std::vector<std::pair<int, int>> m_group_of;
    // Date texts that their rank does not give back; a written date is made again from its rank,
    // so ten years of records do not each keep a text.
    QStringList m_odd_dates;
    QHash<QString, int> m_key_ids, m_server_ids, m_category_ids;
    QStringList m_keys, m_servers, m_categories;
    QStringList m_lower_keys; // lower-cased keys, made when a search first needs them
    qsizetype m_last_read = 0;
    quint64 m_generation = 0;
    // The last change: of `m_before` records, the oldest `m_kept_tail` and the newest
    // `m_kept_head` stayed; the keys of those taken out between (while they are few).
    qsizetype m_kept_head = 0, m_kept_tail = 0, m_before = 0;
    std::vector<int> m_gone_keys;

    quint64 m_groups_gen = 0; // the generation m_groups were made or brought to; 0: none
    QString m_groups_srv, m_groups_q;
    ArchiveGroups m_groups;
};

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
