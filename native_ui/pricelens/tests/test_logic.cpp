// The analytics figures computed from records alone: archive groups and their figures, report
// periods, the catalog match and the calculators.
#include "core/text.h"
#include "merchant/dates.h"
#include "merchant/money.h"
#include "pricelens/logic.h"

#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace pricelens;

namespace {

QVariantMap ph(const QString& name, const QString& level, const QVariantMap& extra = {}) {
    QVariantMap r{{u"item_name"_s, name}, {u"upgrade_level"_s, level}, {u"server_name"_s, u"Atlas"_s}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

QStringList row_texts(const ArchiveGroups& g) {
    QStringList out;
    for (const QString& k : ordered_keys(g))
        out << group_row_text(k, g.by_key.value(k).size());
    return out;
}

QVariantMap sale_on(const QString& date, qint64 profit, const QVariantMap& extra = {}) {
    QVariantMap s{{u"server_name"_s, u"Atlas"_s},
                  {u"sold_at"_s, date},
                  {u"net_profit_coins"_s, profit},
                  {u"tax_coins"_s, 0}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

} // namespace

class TestFigures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void archive_groups_come_largest_first_and_search_ignores_case_data();
    void archive_groups_come_largest_first_and_search_ignores_case();
    void archive_averages_truncate_toward_zero_data();
    void archive_averages_truncate_toward_zero();
    void date_order_is_stable_both_ways();
    void period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown_data();
    void period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown();
    void bucket_keys_agree_with_the_data_client_around_clock_changes();
    void report_amount_reads_empty_and_false_as_zero_data();
    void report_amount_reads_empty_and_false_as_zero();
    void report_counts_and_filters();
    void unknown_period_and_bar_limit_data();
    void unknown_period_and_bar_limit();
    void catalog_match_filters_by_category_and_trimmed_search_data();
    void catalog_match_filters_by_category_and_trimmed_search();
    void kc_rate_reads_absent_zero_and_empty_as_the_default_data();
    void kc_rate_reads_absent_zero_and_empty_as_the_default();
    void pus_cost_rounds_half_to_even_data();
    void pus_cost_rounds_half_to_even();
    void watch_net_profit_per_tax_reading_data();
    void watch_net_profit_per_tax_reading();
    void watch_prefill_carries_stored_prices();
};

void TestFigures::archive_groups_come_largest_first_and_search_ignores_case_data() {
    QTest::addColumn<QVariantList>("archive");
    QTest::addColumn<QString>("srv_f");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("rows");

    const QVariantList mixed{ph(u"Kalkan"_s, u"+7"_s), ph(u"Kılıç"_s, u"+8"_s),  ph(u"Kılıç"_s, u"+8"_s),
                             ph(u"Zırh"_s, u"+1"_s),   ph(u"Kalkan"_s, u"+7"_s), ph(u"Yüzük"_s, u""_s)};
    QTest::newRow("largest first, equal sizes in first-met order")
        << mixed << u"ALL"_s << u""_s
        << QStringList{u"+7 Kalkan  (2)"_s, u"+8 Kılıç  (2)"_s, u"+1 Zırh  (1)"_s, u"Yüzük  (1)"_s};
    QTest::newRow("blank search filters nothing")
        << mixed << u"ALL"_s << u"   "_s
        << QStringList{u"+7 Kalkan  (2)"_s, u"+8 Kılıç  (2)"_s, u"+1 Zırh  (1)"_s, u"Yüzük  (1)"_s};
    QTest::newRow("search ignores case")
        << mixed << u"ALL"_s << u"KALK"_s << QStringList{u"+7 Kalkan  (2)"_s};
    QTest::newRow("search spans the end of the name and the level")
        << mixed << u"ALL"_s << u"ç||+8"_s << QStringList{u"+8 Kılıç  (2)"_s};
    QTest::newRow("search spans the separator only where it is")
        << mixed << u"ALL"_s << u"zırh||+7"_s << QStringList{};

    const QVariantList servers{ph(u"A"_s, u"+1"_s), ph(u"B"_s, u"+1"_s, {{u"server_name"_s, u"Zero"_s}}),
                               QVariantMap{{u"item_name"_s, u"C"_s}, {u"upgrade_level"_s, u"+1"_s}},
                               ph(u"D"_s, u"+1"_s, {{u"server_name"_s, u"atlas"_s}})};
    QTest::newRow("a server filter leaves out other and unnamed servers")
        << servers << u"Atlas"_s << u""_s << QStringList{u"+1 A  (1)"_s};
    QTest::newRow("ALL lists records without a server")
        << servers << u"ALL"_s << u""_s
        << QStringList{u"+1 A  (1)"_s, u"+1 B  (1)"_s, u"+1 C  (1)"_s, u"+1 D  (1)"_s};
    QTest::newRow("a name holding || splits at the first")
        << QVariantList{ph(u"Eski||Kılıç"_s, u"+3"_s)} << u"ALL"_s << u""_s
        << QStringList{u"Kılıç||+3 Eski  (1)"_s};
    QTest::newRow("an empty archive") << QVariantList{} << u"ALL"_s << u""_s << QStringList{};
}

void TestFigures::archive_groups_come_largest_first_and_search_ignores_case() {
    QFETCH(QVariantList, archive);
    QFETCH(QString, srv_f);
    QFETCH(QString, typed);
    QFETCH(QStringList, rows);
    const ArchiveGroups g = group_archive(archive, srv_f, core::lower(core::strip(typed)));
    QCOMPARE(row_texts(g), rows);
}

void TestFigures::archive_averages_truncate_toward_zero_data() {
    QTest::addColumn<QVariantList>("buys");
    QTest::addColumn<QVariantList>("sells");
    QTest::addColumn<QList<qint64>>("avg_buy_avg_sell_min_buy_max_sell");

    QTest::newRow("one record") << QVariantList{7} << QVariantList{9} << QList<qint64>{7, 9, 7, 9};
    QTest::newRow("averages truncate")
        << QVariantList{5, 6} << QVariantList{5, 6} << QList<qint64>{5, 5, 5, 6};
    QTest::newRow("negative averages truncate toward zero")
        << QVariantList{-5, -6} << QVariantList{-5, -6} << QList<qint64>{-5, -5, -6, -5};
    QTest::newRow("a missing price counts as 0")
        << QVariantList{QVariant(), 10} << QVariantList{4, QVariant()} << QList<qint64>{5, 2, 0, 4};
    QTest::newRow("an unreadable price counts as 0")
        << QVariantList{u"abc"_s, 10} << QVariantList{u"12"_s, 3} << QList<qint64>{5, 7, 0, 12};
    // Floating point would round these sums to a neighbour; the average must stay exact.
    const qint64 big = (qint64(1) << 62) + 1;
    QTest::newRow("large prices average exactly") << QVariantList{big, big + 2} << QVariantList{big, big + 1}
                                                  << QList<qint64>{big + 1, big, big, big + 1};
}

void TestFigures::archive_averages_truncate_toward_zero() {
    QFETCH(QVariantList, buys);
    QFETCH(QVariantList, sells);
    QFETCH(QList<qint64>, avg_buy_avg_sell_min_buy_max_sell);
    QList<QVariantMap> recs;
    for (int i = 0; i < buys.size(); ++i) {
        QVariantMap r;
        if (buys[i].isValid()) r[u"buy_unit_coins"_s] = buys[i];
        if (sells[i].isValid()) r[u"sell_unit_coins"_s] = sells[i];
        recs << r;
    }
    const ArchiveStats s = pricelens::archive_stats(recs);
    QCOMPARE(s.n, qint64(buys.size()));
    QCOMPARE((QList<qint64>{s.avg_buy, s.avg_sell, s.min_buy, s.max_sell}),
             avg_buy_avg_sell_min_buy_max_sell);
}

void TestFigures::date_order_is_stable_both_ways() {
    const QStringList dates{u"2024-02-01"_s, u"2024-01-01"_s, u""_s, u"2024-02-01"_s,
                            u"2024-01-01 10:00:00"_s};
    const DateOrder o = date_order(dates);
    QCOMPARE(o.oldest_first, (QList<qsizetype>{2, 1, 4, 0, 3}));
    QCOMPARE(o.newest_first, (QList<qsizetype>{0, 3, 4, 1, 2}));
    // Code point order, not UTF-16 order: U+FFFD comes before an emoji written with surrogates.
    const DateOrder cp = date_order({u"x😀"_s, u"x\uFFFD"_s, u"x😀"_s});
    QCOMPARE(cp.oldest_first, (QList<qsizetype>{1, 0, 2}));
    QCOMPARE(cp.newest_first, (QList<qsizetype>{0, 2, 1}));
    QVERIFY(date_order({}).oldest_first.isEmpty());
}

void TestFigures::period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("daily");
    QTest::addColumn<QString>("weekly");
    QTest::addColumn<QString>("monthly");
    QTest::newRow("mid May") << u"2024-05-17 10:00:00"_s << u"2024-05-17"_s << u"2024-H20"_s << u"2024-05"_s;
    QTest::newRow("30 Dec 2024 is in week 1 of 2025")
        << u"2024-12-30"_s << u"2024-12-30"_s << u"2025-H01"_s << u"2024-12"_s;
    QTest::newRow("1 Jan 2021 is in week 53 of 2020")
        << u"2021-01-01 00:00"_s << u"2021-01-01"_s << u"2020-H53"_s << u"2021-01"_s;
    QTest::newRow("14 Feb 2024") << u"2024-02-14"_s << u"2024-02-14"_s << u"2024-H07"_s << u"2024-02"_s;
    QTest::newRow("31 Dec 2026 is in week 53 of 2026")
        << u"2026-12-31"_s << u"2026-12-31"_s << u"2026-H53"_s << u"2026-12"_s;
    QTest::newRow("empty") << u""_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    QTest::newRow("unreadable") << u"dün"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    QTest::newRow("surrounding blanks")
        << u" 2024-05-17 10:00 "_s << u"2024-05-17"_s << u"2024-H20"_s << u"2024-05"_s;
    QTest::newRow("impossible time") << u"2024-05-17 24:00"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s
                                     << u"Bilinmiyor"_s;
    QTest::newRow("seconds out of range")
        << u"2024-05-17 10:00:61"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    QTest::newRow("digits of another script")
        << u"٢٠٢٤-٠٥-١٧"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
    QTest::newRow("impossible day") << u"2024-02-30"_s << u"Bilinmiyor"_s << u"Bilinmiyor"_s
                                    << u"Bilinmiyor"_s;
}

void TestFigures::period_keys_follow_iso_weeks_and_unreadable_dates_read_unknown() {
    QFETCH(QString, date);
    QFETCH(QString, daily);
    QFETCH(QString, weekly);
    QFETCH(QString, monthly);
    QCOMPARE(bucket_key(date, Period::Daily), daily);
    QCOMPARE(bucket_key(date, Period::Weekly), weekly);
    QCOMPARE(bucket_key(date, Period::Monthly), monthly);
    // Readable exactly when the data client reads it.
    QCOMPARE(daily == u"Bilinmiyor"_s, !merchant::parse_dt_safe(date).has_value());
}

void TestFigures::bucket_keys_agree_with_the_data_client_around_clock_changes() {
    // A zone with clock changes: a local time inside the spring gap may not exist.
    const QByteArray old_tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QStringList texts{u"2024-03-31 02:30"_s, u"2024-03-31 02:30:15"_s, u"2024-03-31 03:30"_s,
                            u"2024-03-31"_s,       u"2024-10-27 02:30:00"_s, u"2024-06-01 12:00:00"_s};
    QVariantList sales;
    for (const QString& t : texts) {
        const bool readable = merchant::parse_dt_safe(t).has_value();
        QCOMPARE(bucket_key(t, Period::Daily) != u"Bilinmiyor"_s, readable);
        sales << sale_on(t, 1);
    }
    // The report's own road, which remembers each day's clock changes, agrees too.
    const Report rep = build_report(sales, {}, u"ALL"_s, Period::Daily);
    qint64 unknown = 0;
    for (const QString& t : texts)
        unknown += merchant::parse_dt_safe(t) ? 0 : 1;
    QCOMPARE(rep.buckets.value(u"Bilinmiyor"_s).sales_cnt, unknown);
    if (old_tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old_tz);
    tzset();
}

void TestFigures::report_amount_reads_empty_and_false_as_zero_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qint64>("added");
    QTest::newRow("none") << QVariant() << qint64(0);
    QTest::newRow("empty text") << QVariant(u""_s) << qint64(0);
    QTest::newRow("false") << QVariant(false) << qint64(0);
    QTest::newRow("real truncates") << QVariant(12.9) << qint64(12);
    QTest::newRow("negative real truncates toward zero") << QVariant(-12.9) << qint64(-12);
    QTest::newRow("whole number text") << QVariant(u" 7 "_s) << qint64(7);
    QTest::newRow("unreadable text") << QVariant(u"yedi"_s) << qint64(0);
    QTest::newRow("a list") << QVariant(QVariantList{1}) << qint64(0);
}

void TestFigures::report_amount_reads_empty_and_false_as_zero() {
    QFETCH(QVariant, stored);
    QFETCH(qint64, added);
    QCOMPARE(report_amount(stored), added);
}

void TestFigures::report_counts_and_filters() {
    const QVariantList sales{
        sale_on(u"2024-05-17 10:00:00"_s, 100, {{u"qty"_s, 5}, {u"tax_coins"_s, 3}}),
        sale_on(u"2024-05-17 11:00:00"_s, 0, {{u"net_profit_coins"_s, u"50"_s}, {u"tax_coins"_s, 2.7}}),
        sale_on(u"2024-05-17"_s, 1000, {{u"server_name"_s, u"Zero"_s}}),
        QVariantMap{{u"sold_at"_s, u"2024-05-17"_s}, {u"net_profit_coins"_s, 7}},
        u"bir satış değil"_s,
    };
    const QVariantList losses{
        QVariantMap{{u"server_name"_s, u"Atlas"_s}, {u"lost_at"_s, u"2024-05-18"_s}, {u"loss_coins"_s, 40}},
        QVariantMap{{u"server_name"_s, u"Atlas"_s},
                    {u"lost_at"_s, u"2024-05-17 09:00"_s},
                    {u"loss_coins"_s, QVariant()}}};
    const Report atlas = build_report(sales, losses, u"Atlas"_s, Period::Daily);
    QCOMPARE(atlas.keys, (QStringList{u"2024-05-18"_s, u"2024-05-17"_s}));
    const PeriodBucket d17 = atlas.buckets.value(u"2024-05-17"_s);
    QCOMPARE(d17.sales_cnt, qint64(2)); // five pieces count as one sale
    QCOMPARE(d17.sales_profit, qint64(150));
    QCOMPARE(d17.tax, qint64(5));
    QCOMPARE(d17.losses, qint64(0));
    const PeriodBucket d18 = atlas.buckets.value(u"2024-05-18"_s);
    QCOMPARE(d18.sales_cnt, qint64(0));
    QCOMPARE(d18.net(), qint64(-40));

    const Report all = build_report(sales, losses, u"ALL"_s, Period::Monthly);
    QCOMPARE(all.keys, QStringList{u"2024-05"_s});
    QCOMPARE(all.buckets.value(u"2024-05"_s).sales_cnt, qint64(4));
    QCOMPARE(all.buckets.value(u"2024-05"_s).net(), qint64(100 + 50 + 1000 + 7 - 40));
}

void TestFigures::unknown_period_and_bar_limit_data() {
    QTest::addColumn<int>("dated_months");
    QTest::addColumn<bool>("undated");
    QTest::addColumn<int>("bars");
    QTest::addColumn<QString>("first_bar");
    QTest::addColumn<QString>("last_bar");
    QTest::newRow("twenty months give the newest fourteen bars")
        << 20 << false << 14 << u"2023-07"_s << u"2024-08"_s;
    QTest::newRow("ten months and undated records") << 10 << true << 11 << u"Bilinmiyor"_s << u"2023-10"_s;
    QTest::newRow("fourteen months push the undated period out of the bars")
        << 14 << true << 14 << u"2023-01"_s << u"2024-02"_s;
    QTest::newRow("only undated records") << 0 << true << 1 << u"Bilinmiyor"_s << u"Bilinmiyor"_s;
}

void TestFigures::unknown_period_and_bar_limit() {
    QFETCH(int, dated_months);
    QFETCH(bool, undated);
    QFETCH(int, bars);
    QFETCH(QString, first_bar);
    QFETCH(QString, last_bar);
    QVariantList sales;
    if (undated) sales << sale_on(u""_s, 5) << sale_on(u"yesterday"_s, 6);
    const QDate start(2023, 1, 15);
    for (int m = 0; m < dated_months; ++m)
        sales << sale_on(start.addMonths(m).toString(u"yyyy-MM-dd"_s), m);
    const Report rep = build_report(sales, {}, u"ALL"_s, Period::Monthly);
    QCOMPARE(rep.keys.size(), dated_months + (undated ? 1 : 0));
    if (undated) QCOMPARE(rep.keys.last(), u"Bilinmiyor"_s);
    const auto b = report_bars(rep);
    QCOMPARE(b.size(), bars);
    QCOMPARE(b.first().first, first_bar);
    QCOMPARE(b.last().first, last_bar);
    if (undated && first_bar == u"Bilinmiyor"_s) QCOMPARE(b.first().second, qint64(11));
}

void TestFigures::catalog_match_filters_by_category_and_trimmed_search_data() {
    QTest::addColumn<QString>("cat_f");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qsizetype>>("rows");
    QTest::newRow("everything") << u"ALL"_s << u""_s << QList<qsizetype>{0, 1, 2, 3};
    QTest::newRow("blank search") << u"ALL"_s << u"  "_s << QList<qsizetype>{0, 1, 2, 3};
    QTest::newRow("a category leaves out rows without one") << u"Silah"_s << u""_s << QList<qsizetype>{0, 1};
    QTest::newRow("case does not count") << u"ALL"_s << u"RAPTOR"_s << QList<qsizetype>{0};
    QTest::newRow("across name and category") << u"ALL"_s << u"raptor si"_s << QList<qsizetype>{0};
    QTest::newRow("across category and sub type") << u"ALL"_s << u"silah yay"_s << QList<qsizetype>{1};
    QTest::newRow("the level is not searched") << u"ALL"_s << u"+7"_s << QList<qsizetype>{};
    QTest::newRow("a sub type that is no text") << u"ALL"_s << u"42"_s << QList<qsizetype>{3};
}

void TestFigures::catalog_match_filters_by_category_and_trimmed_search() {
    QFETCH(QString, cat_f);
    QFETCH(QString, typed);
    QFETCH(QList<qsizetype>, rows);
    const QVariantList items{
        QVariantMap{{u"name"_s, u"Raptor"_s},
                    {u"category"_s, u"Silah"_s},
                    {u"sub"_s, u"Kılıç"_s},
                    {u"upg"_s, u"+7"_s}},
        QVariantMap{{u"name"_s, u"Iron Bow"_s}, {u"category"_s, u"Silah"_s}, {u"sub"_s, u"Yay"_s}},
        QVariantMap{{u"name"_s, u"Trina"_s}},
        QVariantMap{{u"name"_s, u"Kutu"_s}, {u"category"_s, u"Diğer"_s}, {u"sub"_s, 42}},
    };
    QCOMPARE(match_catalog(items, cat_f, core::lower(core::strip(typed))), rows);
}

void TestFigures::kc_rate_reads_absent_zero_and_empty_as_the_default_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("rate");
    QTest::newRow("absent") << QVariant() << 1280.0;
    QTest::newRow("number 0") << QVariant(0) << 1280.0;
    QTest::newRow("empty text") << QVariant(u""_s) << 1280.0;
    QTest::newRow("text reading zero") << QVariant(u"0"_s) << 0.0;
    QTest::newRow("decimal text") << QVariant(u"1500.5"_s) << 1500.5;
    QTest::newRow("number") << QVariant(960) << 960.0;
}

void TestFigures::kc_rate_reads_absent_zero_and_empty_as_the_default() {
    QFETCH(QVariant, stored);
    QFETCH(double, rate);
    QVariantMap settings;
    if (stored.isValid()) settings[u"kc_3200_tl_rate"_s] = stored;
    QCOMPARE(kc3200_rate(settings), rate);
    QCOMPARE(kc_to_tl(3200, kc3200_rate(settings)), rate);
}

void TestFigures::pus_cost_rounds_half_to_even_data() {
    QTest::addColumn<qint64>("kc");
    QTest::addColumn<double>("kc3200");
    QTest::addColumn<double>("gb_tl");
    QTest::addColumn<qint64>("coins");
    // 3200 KC cost exactly the rate in lira; at 512 TL per GB one lira is 390625 / 2 coins, so an
    // odd rate lands exactly halfway between two coins.
    QTest::newRow("195312.5 goes down to even") << qint64(3200) << 1.0 << 512.0 << qint64(195'312);
    QTest::newRow("585937.5 goes up to even") << qint64(3200) << 3.0 << 512.0 << qint64(585'938);
    QTest::newRow("976562.5 goes down to even") << qint64(3200) << 5.0 << 512.0 << qint64(976'562);
    QTest::newRow("1367187.5 goes up to even") << qint64(3200) << 7.0 << 512.0 << qint64(1'367'188);
    QTest::newRow("defaults: 800 KC at 1280 TL and 350 TL per GB")
        << qint64(800) << 1280.0 << 350.0 << qint64(91'428'571);
    QTest::newRow("a rate up to 1 divides by 1") << qint64(3200) << 1.0 << 0.5 << qint64(100'000'000);
}

void TestFigures::pus_cost_rounds_half_to_even() {
    QFETCH(qint64, kc);
    QFETCH(double, kc3200);
    QFETCH(double, gb_tl);
    QFETCH(qint64, coins);
    QCOMPARE(pus_cost(kc, kc3200, gb_tl).cost_coins, coins);
    QCOMPARE(pus_cost(800, 1280.0, 350.0).cost_tl, 320.0);
}

void TestFigures::watch_net_profit_per_tax_reading_data() {
    QTest::addColumn<QVariant>("tax_rate");
    QTest::addColumn<double>("reading");
    QTest::newRow("absent") << QVariant() << 3.0;
    QTest::newRow("none") << QVariant::fromValue(nullptr) << 3.0;
    QTest::newRow("number 0") << QVariant(0.0) << 3.0;
    QTest::newRow("empty text") << QVariant(u""_s) << 3.0;
    QTest::newRow("text reading zero") << QVariant(u"0"_s) << 0.0;
    QTest::newRow("1.5") << QVariant(1.5) << 1.5;
    QTest::newRow("numeric text") << QVariant(u"2.5"_s) << 2.5;
    QTest::newRow("unreadable text") << QVariant(u"yok"_s) << 3.0;
}

void TestFigures::watch_net_profit_per_tax_reading() {
    QFETCH(QVariant, tax_rate);
    QFETCH(double, reading);
    QVariantMap w{{u"ref_buy_coins"_s, 1'000'000}, {u"ref_sell_coins"_s, 1'500'000}};
    if (tax_rate.isValid()) w[u"tax_rate"_s] = tax_rate;
    if (tax_rate.typeId() == QMetaType::Nullptr) w[u"tax_rate"_s] = QVariant();
    QCOMPARE(watch_tax_rate(w), reading);
    QCOMPARE(watch_net_profit(w), merchant::calc_sale_preview(1'000'000, 1'500'000, 1, reading).net_profit);
    // 1.5 M at 3 % leaves 1,455,000; the explicit figures keep the reading honest.
    if (reading == 3.0) QCOMPARE(watch_net_profit(w), qint64(455'000));
    if (reading == 0.0) QCOMPARE(watch_net_profit(w), qint64(500'000));

    const QVariantMap no_prices{{u"tax_rate"_s, 5}};
    QCOMPARE(watch_net_profit(no_prices), qint64(0));
}

void TestFigures::watch_prefill_carries_stored_prices() {
    const QVariantMap w{{u"item_name"_s, u"Kalkan"_s},
                        {u"category"_s, u"Zırh"_s},
                        {u"ref_sell_coins"_s, 2'500'000},
                        {u"server_name"_s, u"Zero"_s}};
    const QVariantMap p = watch_stock_prefill(w);
    QCOMPARE(p.value(u"item_name"_s).toString(), u"Kalkan"_s);
    QCOMPARE(p.value(u"category"_s).toString(), u"Zırh"_s);
    QCOMPARE(p.value(u"upgrade_level"_s).toString(), u""_s);
    QCOMPARE(p.value(u"server_name"_s).toString(), u"Zero"_s);
    QCOMPARE(p.value(u"buy_unit_coins"_s).toLongLong(), 0LL);
    QCOMPARE(p.value(u"target_sell_unit_coins"_s).toLongLong(), 2'500'000LL);
}

QTEST_GUILESS_MAIN(TestFigures)
#include "test_logic.moc"
