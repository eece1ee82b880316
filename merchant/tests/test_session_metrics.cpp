/*
 * Checks the figures worked out for an upgrade session: the session goes in as a plain map,
 * compute_session_metrics() returns totals plus amounts per item id, and the slots compare these
 * with numbers worked by hand. Small builders supply the bag items and one worked example that
 * several slots reuse. MetricsOptions can replace stored values for one calculation, and its cases
 * show where a given value is treated differently from a stored one. The last slots cover two text
 * helpers, one writing coins as an amount in millions and one proposing the next upgrade level.
 * Malformed input must end in a Refusal, not in a silent default.
 */
#include "merchant/amount_text.h"
#include "merchant/session_metrics.h"

#include <QTest>

using namespace Qt::StringLiterals;
using merchant::compute_session_metrics;
using merchant::MetricsOptions;
using merchant::SessionMetrics;

namespace {

// Builds one bag record with every amount present. Cases about missing keys write their maps by
// hand instead.
QVariantMap item(qint64 id, const QString& status, qint64 base, qint64 extra, qint64 sell) {
    return QVariantMap{{u"id"_s, id},
                       {u"status"_s, status},
                       {u"base_cost_coins"_s, base},
                       {u"item_extra_coins"_s, extra},
                       {u"target_sell_coins"_s, sell}};
}

// The worked example: A passed, B burned, C passed without a price.
QVariantMap example_session(const QString& mode) {
    // Used scrolls are 30 - 10 = 20 at 1000 coins, used extra material 5 - 2 = 3 at 333. The
    // shared pool is therefore 20000 + 999 = 20999, a number that leaves a remainder when split by
    // 2 or by 3 and so shows who receives it.
    QVariantMap s{{u"scroll_bought_qty"_s, 30},
                  {u"scroll_leftover_qty"_s, 10},
                  {u"scroll_unit_coins"_s, 1000},
                  {u"extra_material_qty"_s, 5},
                  {u"extra_material_leftover_qty"_s, 2},
                  {u"extra_material_unit_coins"_s, 333},
                  {u"tax_rate"_s, 3}};
    // With an empty mode the key is left out altogether, so the session takes the path for a
    // missing mode, which reads as absorb.
    if (!mode.isEmpty()) s.insert(u"cost_allocation_mode"_s, mode);
    // A costs 10000, B 8000 + 1000 = 9000 and C 12000. B has a target price although it burned,
    // which shows that such a price does not count as income.
    s.insert(u"items"_s,
             QVariantList{item(1, u"passed"_s, 10000, 0, 40000), item(2, u"burned"_s, 8000, 1000, 30000),
                          item(3, u"passed"_s, 12000, 0, 0)});
    return s;
}

// Folds three outcomes into one comparable value: no entry for the id, an entry without a profit,
// or a number. contains() has to come first, because value() on an unknown id returns an empty
// optional that would look just like "null".
QVariant opt_profit(const SessionMetrics& m, qint64 id) {
    if (!m.net_profit_by_id.contains(id)) return u"absent"_s;
    const auto v = m.net_profit_by_id.value(id);
    return v ? QVariant(*v) : QVariant(u"null"_s);
}

} // namespace

class TestSessionMetrics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void worked_example_common_figures();
    void worked_example_allocation_data();
    void worked_example_allocation();
    void empty_bag_costs_only_the_shared_pool_data();
    void empty_bag_costs_only_the_shared_pool();
    void absorb_without_passed_falls_back_to_split();
    void unknown_cost_mode_reads_as_absorb_and_odd_status_as_pending_data();
    void unknown_cost_mode_reads_as_absorb_and_odd_status_as_pending();
    void scroll_counts_stay_within_zero_and_the_bought_count_data();
    void scroll_counts_stay_within_zero_and_the_bought_count();
    void tax_ties_round_to_even();
    void zero_tax_is_kept_and_missing_tax_reads_three_percent();
    void row_overrides_replace_base_and_sell_but_never_the_extra_cost();
    void per_passed_cost_ties_round_to_even();
    void negative_pool_floor_division();
    void malformed_records_raise_an_error_naming_the_field_data();
    void malformed_records_raise_an_error_naming_the_field();
    void to_map_has_34_keys();
    void fmt_m_input_drops_fractions_and_refuses_no_value_data();
    void fmt_m_input_drops_fractions_and_refuses_no_value();
    void next_level_steps_up_from_seven_and_stops_at_ten_data();
    void next_level_steps_up_from_seven_and_stops_at_ten();
};

// Items cost 10000 + 9000 + 12000 = 31000, and with the pool of 20999 the total is 51999. Only A
// brings income: 40000 less 3 % is 38800, so the estimate is 38800 - 51999 = -13199.
void TestSessionMetrics::worked_example_common_figures() {
    const SessionMetrics m = compute_session_metrics(example_session(u"absorb_into_passed"_s));
    QCOMPARE(m.used_bus, 20);
    QCOMPARE(m.total_bus_coins, 20000);
    QCOMPARE(m.used_extra, 3);
    QCOMPARE(m.total_extra_coins, 999);
    QCOMPARE(m.total_shared_coins, 20999);
    QCOMPARE(m.items_cost_all, 31000);
    QCOMPARE(m.burned_base_sum, 9000);
    QCOMPARE(m.total_cost, 51999);
    QCOMPARE(m.gross_sell, 40000);
    QCOMPARE(m.net_sell, 38800);
    QCOMPARE(m.est_net, -13199);
    // Compared within a tolerance, since the last digits of a double depend on the order in which
    // the terms are worked out.
    QVERIFY(qAbs(m.roi_pct - (-13199.0 / 51999.0 * 100.0)) < 1e-12);
    // The total cost over the two passed items: 51999 / 2 = 25999.5, which rounds to 26000.
    QCOMPARE(m.per_passed, 26000);
    QVERIFY(qAbs(m.success_rate - 200.0 / 3.0) < 1e-9);
    QCOMPARE(m.passed.size(), 2);
    // Passed and burned items both count as attempted, hence 3 here and a success rate of 2 in 3.
    QCOMPARE(m.attempted.size(), 3);
    // The lists hold the bag's own records, in bag order.
    QCOMPARE(m.attempted.at(1).toMap().value(u"id"_s).toLongLong(), 2);
}

// The lists are in the order of ids 1, 2, 3. Profit is a QVariantList because an item may have
// none: C passed but has no price, so its profit is null in both modes.
void TestSessionMetrics::worked_example_allocation_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<qint64>>("share");
    QTest::addColumn<QList<qint64>>("loaded");
    QTest::addColumn<QList<qint64>>("net");
    QTest::addColumn<QVariantList>("profit");
    QTest::addColumn<bool>("absorb");
    // Absorb puts pool and burned cost on the passed items: 20999 + 9000 = 29999, over two is
    // 14999 with 1 left, and the first item takes the rest, 15000. A then costs 10000 + 15000 =
    // 25000 and earns 38800 - 25000 = 13800. B carries nothing and has no profit figure.
    QTest::newRow("absorb_loads_pool_and_burns_on_passed")
        << u"absorb_into_passed"_s << QList<qint64>{15000, 0, 14999} << QList<qint64>{25000, 0, 26999}
        << QList<qint64>{38800, 0, 0} << QVariantList{13800, u"null"_s, u"null"_s} << true;
    // Split divides the pool alone over the three attempts: 20999 / 3 = 6999 with 2 left. The
    // first item takes the whole rest, 7001, not one coin for each of two items. B keeps its own
    // cost and shows it as a loss: 9000 + 6999 = 15999.
    QTest::newRow("split_spreads_pool_over_attempts")
        << u"split_burn_to_loss"_s << QList<qint64>{7001, 6999, 6999} << QList<qint64>{17001, 15999, 18999}
        << QList<qint64>{38800, 0, 0} << QVariantList{21799, -15999, u"null"_s} << false;
}

void TestSessionMetrics::worked_example_allocation() {
    QFETCH(QString, mode);
    QFETCH(QList<qint64>, share);
    QFETCH(QList<qint64>, loaded);
    QFETCH(QList<qint64>, net);
    QFETCH(QVariantList, profit);
    QFETCH(bool, absorb);
    const SessionMetrics m = compute_session_metrics(example_session(mode));
    QCOMPARE(m.use_absorb, absorb);
    QCOMPARE(m.cost_mode, mode);
    // Ids start at 1 and list positions at 0, hence id - 1 in the lookups.
    for (qint64 id = 1; id <= 3; ++id) {
        QCOMPARE(m.share_by_id.value(id), share.at(id - 1));
        QCOMPARE(m.loaded_cost_by_id.value(id), loaded.at(id - 1));
        QCOMPARE(m.net_sell_by_id.value(id), net.at(id - 1));
        // QVariant compares numbers by value across integer widths, so the int written in the
        // table equals the qint64 in the result.
        QCOMPARE(opt_profit(m, id), profit.at(id - 1));
    }
    // Totals do not depend on the mode.
    QCOMPARE(m.total_cost, 51999);
    QCOMPARE(m.est_net, -13199);
}

void TestSessionMetrics::empty_bag_costs_only_the_shared_pool_data() {
    QTest::addColumn<QVariantMap>("sess");
    QTest::addColumn<double>("roi");
    // The pool is 2 * 50 = 100 with no income, so the whole outlay is lost: -100 %. A missing
    // items key is read as an empty bag.
    QTest::newRow("no_items_key_with_shared_cost")
        << QVariantMap{{u"scroll_bought_qty"_s, 2}, {u"scroll_unit_coins"_s, 50}} << -100.0;
    // With a total cost of 0 the return has no divisor; the result must be 0.0, not NaN.
    QTest::newRow("empty_items_without_cost") << QVariantMap{{u"items"_s, QVariantList()}} << 0.0;
}

void TestSessionMetrics::empty_bag_costs_only_the_shared_pool() {
    QFETCH(QVariantMap, sess);
    QFETCH(double, roi);
    const SessionMetrics m = compute_session_metrics(sess);
    QVERIFY(m.passed.isEmpty() && m.burned.isEmpty() && m.pending.isEmpty() && m.skipped.isEmpty());
    QVERIFY(m.attempted.isEmpty() && m.active_items.isEmpty());
    QVERIFY(m.share_by_id.isEmpty() && m.net_profit_by_id.isEmpty() && m.base_by_id.isEmpty());
    QCOMPARE(m.items_cost_all, 0);
    QCOMPARE(m.gross_sell, 0);
    // No passed item means nothing to divide by, so the cost per passed item is 0.
    QCOMPARE(m.per_passed, 0);
    QCOMPARE(m.total_cost, m.total_shared_coins);
    QCOMPARE(m.est_net, -m.total_shared_coins);
    QCOMPARE(m.roi_pct, roi);
    QCOMPARE(m.success_rate, 0.0);
    // The missing mode reads as absorb, yet absorbing needs a passed item to carry the cost.
    // use_absorb tells what was applied, not what was asked for.
    QVERIFY(!m.use_absorb);
}

// The pool is 3 * 100 = 300 and nothing passed, so the two burned items share it at 150 each.
// Their losses are 1000 + 150 = 1150 and 510 + 150 = 660.
void TestSessionMetrics::absorb_without_passed_falls_back_to_split() {
    QVariantMap s{{u"scroll_bought_qty"_s, 3},
                  {u"scroll_unit_coins"_s, 100},
                  {u"cost_allocation_mode"_s, u"absorb_into_passed"_s}};
    s.insert(u"items"_s, QVariantList{item(7, u"burned"_s, 1000, 0, 0), item(8, u"burned"_s, 500, 10, 0),
                                      item(9, u"pending"_s, 40, 0, 0), item(10, u"skipped"_s, 99, 0, 0)});
    const SessionMetrics m = compute_session_metrics(s);
    QVERIFY(!m.use_absorb);
    QCOMPARE(m.share_by_id.value(7), 150);
    QCOMPARE(m.share_by_id.value(8), 150);
    QCOMPARE(opt_profit(m, 7), QVariant(-1150));
    QCOMPARE(opt_profit(m, 8), QVariant(-660));
    // Pending and skipped items never appear in the allocation; pending costs count in the total.
    QVERIFY(!m.share_by_id.contains(9) && !m.share_by_id.contains(10));
    // The pending item's 40 is in the total of 1850, the skipped item's 99 is not.
    QCOMPARE(m.total_cost, 300 + 1000 + 510 + 40);
    // The map of base costs still holds the skipped item, so being in base_by_id does not mean
    // that an item's cost was counted.
    QVERIFY(m.base_by_id.contains(10));
}

void TestSessionMetrics::unknown_cost_mode_reads_as_absorb_and_odd_status_as_pending_data() {
    QTest::addColumn<QVariant>("stored_mode");
    QTest::addColumn<QString>("given_mode");
    QTest::addColumn<QString>("expected");
    // An invalid QVariant means that the session has no mode key, and a null QString means that no
    // option is given; the test slot turns both into absence.
    QTest::newRow("missing_mode_absorbs") << QVariant() << QString() << u"absorb_into_passed"_s;
    QTest::newRow("misspelt_mode_absorbs")
        << QVariant(u"split_burn"_s) << QString() << u"absorb_into_passed"_s;
    QTest::newRow("stored_split_kept")
        << QVariant(u"split_burn_to_loss"_s) << QString() << u"split_burn_to_loss"_s;
    // This text is empty but not null, so the option really is set; an empty option must fall back
    // to the stored mode instead of reading as an unknown one.
    QTest::newRow("empty_given_mode_uses_stored")
        << QVariant(u"split_burn_to_loss"_s) << u""_s << u"split_burn_to_loss"_s;
    QTest::newRow("given_mode_wins") << QVariant(u"split_burn_to_loss"_s) << u"absorb_into_passed"_s
                                     << u"absorb_into_passed"_s;
}

void TestSessionMetrics::unknown_cost_mode_reads_as_absorb_and_odd_status_as_pending() {
    QFETCH(QVariant, stored_mode);
    QFETCH(QString, given_mode);
    QFETCH(QString, expected);
    QVariantMap s;
    // Inserting an invalid variant would create the key with an empty value, which is another case
    // than a missing key.
    if (stored_mode.isValid()) s.insert(u"cost_allocation_mode"_s, stored_mode);
    // The status is matched with its letter case: "Passed" is not "passed", so the item counts as
    // pending.
    QVariantMap odd = item(5, u"Passed"_s, 10, 0, 0);
    QVariantMap none{{u"id"_s, 6}, {u"base_cost_coins"_s, 20}};
    s.insert(u"items"_s, QVariantList{odd, none});
    MetricsOptions o;
    if (!given_mode.isNull()) o.cost_mode = given_mode;
    const SessionMetrics m = compute_session_metrics(s, o);
    QCOMPARE(m.cost_mode, expected);
    // Another letter case and a missing status are pending, and their costs count.
    QCOMPARE(m.pending.size(), 2);
    QCOMPARE(m.active_items.size(), 2);
    QCOMPARE(m.items_cost_all, 30);
}

void TestSessionMetrics::scroll_counts_stay_within_zero_and_the_bought_count_data() {
    QTest::addColumn<QVariantMap>("sess");
    QTest::addColumn<qint64>("bought");
    QTest::addColumn<qint64>("leftover");
    QTest::addColumn<qint64>("used");
    // A stored leftover of 40 is cut to the 30 bought, so the used count ends at 0 and not at -10.
    QTest::newRow("leftover_above_bought")
        << QVariantMap{{u"scroll_bought_qty"_s, 30}, {u"scroll_leftover_qty"_s, 40}} << qint64(30)
        << qint64(30) << qint64(0);
    // A stored leftover has no lower limit: -2 stays and raises the used count to 10 - (-2) = 12.
    // Only a leftover given as an option is raised to 0.
    QTest::newRow("negative_stored_leftover_stays")
        << QVariantMap{{u"scroll_bought_qty"_s, 10}, {u"scroll_leftover_qty"_s, -2}} << qint64(10)
        << qint64(-2) << qint64(12);
    // A numeric text is read despite its spaces, and a null leftover counts as 0.
    QTest::newRow("null_and_text_counts")
        << QVariantMap{{u"scroll_bought_qty"_s, u" 7 "_s},
                       {u"scroll_leftover_qty"_s, QVariant::fromValue(nullptr)}}
        << qint64(7) << qint64(0) << qint64(7);
    QTest::newRow("fraction_truncated")
        << QVariantMap{{u"scroll_bought_qty"_s, 5.9}} << qint64(5) << qint64(0) << qint64(5);
}

void TestSessionMetrics::scroll_counts_stay_within_zero_and_the_bought_count() {
    QFETCH(QVariantMap, sess);
    QFETCH(qint64, bought);
    QFETCH(qint64, leftover);
    QFETCH(qint64, used);
    const SessionMetrics m = compute_session_metrics(sess);
    QCOMPARE(m.bought_bus, bought);
    QCOMPARE(m.leftover_bus, leftover);
    QCOMPARE(m.used_bus, used);

    // Given arguments are clamped: a bought count of -5 gives 0, a leftover is kept within 0..bought.
    MetricsOptions o;
    // The options win over the stored counts in every row. With bought at 0 the range for the
    // leftover is 0..0, so -3 becomes 0 as well.
    o.bought_qty = -5;
    o.leftover_qty = -3;
    QCOMPARE(compute_session_metrics(sess, o).bought_bus, 0);
    QCOMPARE(compute_session_metrics(sess, o).leftover_bus, 0);
}

// At 3 % the tax on 50 is 1.5 and the rest 48.5; on 150 they are 4.5 and 145.5. Rounding ties to
// even gives 48 and 146 whether it is applied to the tax or to the rest, while rounding halves up
// would miss one of the two.
void TestSessionMetrics::tax_ties_round_to_even() {
    QVariantMap s{{u"tax_rate"_s, 3}};
    s.insert(u"items"_s, QVariantList{item(1, u"passed"_s, 0, 0, 50), item(2, u"passed"_s, 0, 0, 150)});
    SessionMetrics m = compute_session_metrics(s);
    QCOMPARE(m.net_sell_by_id.value(1), 48);
    QCOMPARE(m.net_sell_by_id.value(2), 146);
    s.insert(u"items"_s, QVariantList{item(1, u"passed"_s, 0, 0, 50), item(2, u"passed"_s, 0, 0, 50)});
    m = compute_session_metrics(s);
    QCOMPARE(m.net_sell_by_id.value(1), 48);
    QCOMPARE(m.net_sell_by_id.value(2), 48);
    // The total is taxed on the summed price, 100 - 3 = 97, and not added up from the rounded
    // items, which would give 48 + 48 = 96. The two may differ by a coin or so, and neither can be
    // derived from the other.
    QCOMPARE(m.net_sell, 97);
}

void TestSessionMetrics::zero_tax_is_kept_and_missing_tax_reads_three_percent() {
    QVariantMap s;
    s.insert(u"items"_s, QVariantList{item(1, u"passed"_s, 0, 0, 1000)});
    QCOMPARE(compute_session_metrics(s).net_sell, 970); // missing rate: 3 %
    // A stored 0 is a valid rate and must not be replaced by the default that a missing key gets.
    s.insert(u"tax_rate"_s, 0);
    QCOMPARE(compute_session_metrics(s).net_sell, 1000);
    s.insert(u"tax_rate"_s, u"10"_s);
    QCOMPARE(compute_session_metrics(s).net_sell, 900);
    MetricsOptions o;
    // The same holds for the option: 0.0 counts as given and wins over the stored 3.
    o.tax_rate = 0.0;
    s.insert(u"tax_rate"_s, 3);
    QCOMPARE(compute_session_metrics(s, o).net_sell, 1000);
    QCOMPARE(compute_session_metrics(s, o).tax_rate, 0.0);
}

// Overrides are found by item id, and each replaces only the keys it holds; all other amounts come
// from the stored item.
void TestSessionMetrics::row_overrides_replace_base_and_sell_but_never_the_extra_cost() {
    QVariantMap s{{u"tax_rate"_s, 0}};
    s.insert(u"items"_s, QVariantList{item(1, u"passed"_s, 500, 0, 900), item(2, u"passed"_s, 300, 0, 0)});
    MetricsOptions o;
    o.row_overrides.insert(1, QVariantMap{{u"base_cost_coins"_s, -100}});
    // The 999 under item_extra_coins must have no effect: the items cost 0 + 300 = 300. Sales
    // become 900 + 700 = 1600.
    o.row_overrides.insert(2, QVariantMap{{u"target_sell_coins"_s, 700}, {u"item_extra_coins"_s, 999}});
    const SessionMetrics m = compute_session_metrics(s, o);
    QCOMPARE(m.base_by_id.value(1), 0);   // a negative override counts as 0
    QCOMPARE(m.sell_by_id.value(1), 900); // key the entry lacks: stored value
    QCOMPARE(m.base_by_id.value(2), 300);
    QCOMPARE(m.sell_by_id.value(2), 700);
    QCOMPARE(m.items_cost_all, 300); // the item extra cost is never overridden
    QCOMPARE(m.gross_sell, 1600);
}

// The two items cost 2 + 3 = 5 and there is no pool, so each passed item stands at 2.5. Rounding
// halves up would give 3.
void TestSessionMetrics::per_passed_cost_ties_round_to_even() {
    QVariantMap s;
    s.insert(u"items"_s, QVariantList{item(1, u"passed"_s, 2, 0, 0), item(2, u"passed"_s, 3, 0, 0)});
    QCOMPARE(compute_session_metrics(s).per_passed, 2); // 2.5 to even
}

// The division must round down: -7 / 2 gives -4 with 1 left, and the first item gets -4 + 1 = -3.
// The / of C++ cuts toward zero, to -3 with -1 left, which would swap the two shares while their
// sum stayed right.
void TestSessionMetrics::negative_pool_floor_division() {
    // A stored negative unit price makes the pool negative; shares still add up to the pool.
    QVariantMap s{{u"scroll_bought_qty"_s, 1},
                  {u"scroll_unit_coins"_s, -7},
                  {u"cost_allocation_mode"_s, u"split_burn_to_loss"_s}};
    s.insert(u"items"_s, QVariantList{item(1, u"burned"_s, 0, 0, 0), item(2, u"burned"_s, 0, 0, 0)});
    const SessionMetrics m = compute_session_metrics(s);
    QCOMPARE(m.share_by_id.value(1), -3); // q = -4, r = 1
    QCOMPARE(m.share_by_id.value(2), -4);
}

void TestSessionMetrics::malformed_records_raise_an_error_naming_the_field_data() {
    QTest::addColumn<QVariantMap>("sess");
    QTest::addColumn<QString>("names");
    // An item without an id cannot be entered in the maps that are keyed by id, so the whole
    // calculation is refused.
    QTest::newRow("item_without_id") << QVariantMap{{u"items"_s,
                                                     QVariantList{QVariantMap{{u"status"_s, u"passed"_s}}}}}
                                     << u"id"_s;
    QTest::newRow("amount_not_integer")
        << QVariantMap{{u"scroll_unit_coins"_s, u"abc"_s}} << u"scroll_unit_coins"_s;
    // A null rate is refused although a missing one reads as 3 %. This is stricter than
    // Record::real(), which gives a sale's default tax for null and unreadable values alike.
    QTest::newRow("null_tax_rate") << QVariantMap{{u"tax_rate"_s, QVariant::fromValue(nullptr)}}
                                   << u"tax_rate"_s;
    QTest::newRow("text_tax_rate") << QVariantMap{{u"tax_rate"_s, u"yüzde"_s}} << u"tax_rate"_s;
    // Null differs from a missing key here too: a session without items is an empty bag, one with
    // null items is malformed.
    QTest::newRow("items_null") << QVariantMap{{u"items"_s, QVariant::fromValue(nullptr)}} << u"items"_s;
    QTest::newRow("items_not_records") << QVariantMap{{u"items"_s, QVariantList{1, 2}}} << u"items"_s;
}

void TestSessionMetrics::malformed_records_raise_an_error_naming_the_field() {
    QFETCH(QVariantMap, sess);
    QFETCH(QString, names);
    try {
        compute_session_metrics(sess);
        // Reached only when nothing was thrown; without it a calculation that accepts the bad
        // record would pass the row.
        QFAIL("no error raised");
    } catch (const merchant::Refusal& e) {
        QVERIFY2(e.message().contains(names), qPrintable(e.message()));
    }
    // An override that is not an integer fails as well; a session that is no record is refused.
    MetricsOptions o;
    // An empty text is neither 0 nor "not given": an override that is present must hold a whole
    // number.
    o.row_overrides.insert(1, QVariantMap{{u"base_cost_coins"_s, u""_s}});
    QVERIFY_THROWS_EXCEPTION(
        merchant::Refusal,
        compute_session_metrics(QVariantMap{{u"items"_s, QVariantList{item(1, u"passed"_s, 1, 0, 0)}}}, o));
    QVERIFY_THROWS_EXCEPTION(merchant::Refusal, compute_session_metrics(QVariant(u"x"_s)));
}

void TestSessionMetrics::to_map_has_34_keys() {
    // Leaving out the mode also shows that absorb is the default, as the share of 15000 checked
    // below comes from that mode.
    const QVariantMap m = compute_session_metrics(example_session(QString())).to_map();
    // The number of keys is part of the contract, so adding a figure to to_map() means changing it
    // here.
    QCOMPARE(m.size(), 34);
    // The ids become text keys in the map, hence "2" and "1". Item 2 burned under absorb and
    // therefore has no profit.
    QVERIFY(m.value(u"net_profit_by_id"_s).toMap().value(u"2"_s).isNull());
    QCOMPARE(m.value(u"share_by_id"_s).toMap().value(u"1"_s).toLongLong(), 15000);
}

void TestSessionMetrics::fmt_m_input_drops_fractions_and_refuses_no_value_data() {
    QTest::addColumn<qint64>("coins");
    QTest::addColumn<QString>("text");
    // Zero and negative amounts give an empty text, not "0".
    QTest::newRow("zero_is_empty") << qint64(0) << QString();
    QTest::newRow("negative_is_empty") << qint64(-5) << QString();
    QTest::newRow("whole_m") << qint64(3'000'000) << u"3"_s;
    QTest::newRow("near_whole") << qint64(2'999'999) << u"3"_s; // 2.999999 rounds at three decimals
    QTest::newRow("one_decimal") << qint64(2'400'000) << u"2.4"_s;
    QTest::newRow("half") << qint64(500'000) << u"0.5"_s;
    // Up to three decimals are shown, one step being 1000 coins: 125000 is 0.125.
    QTest::newRow("three_decimals") << qint64(125'000) << u"0.125"_s;
    QTest::newRow("rounded_to_three") << qint64(12'345'600) << u"12.346"_s;
    // The whole part has no thousands separator: 1234.5678 rounds to 1234.568.
    QTest::newRow("large_rounded") << qint64(1'234'567'800) << u"1234.568"_s;
    // 2.0004 rounds to 2.000, and then the zeros and the point are dropped.
    QTest::newRow("finest_step_drops") << qint64(2'000'400) << u"2"_s;
    // The amount is above zero, so it gets a text, though 0.0004 rounds to 0. The test for an
    // empty result therefore looks at the coins and not at the rounded figure.
    QTest::newRow("tiny_shows_zero") << qint64(400) << u"0"_s;
}

void TestSessionMetrics::fmt_m_input_drops_fractions_and_refuses_no_value() {
    QFETCH(qint64, coins);
    QFETCH(QString, text);
    QCOMPARE(merchant::_fmt_m_input(coins), text);
    // The fraction of a coin is cut before anything else. The zero row shows it best: 0.75 becomes
    // 0 and gives an empty text, whereas a positive amount that small would give "0".
    QCOMPARE(merchant::_fmt_m_input(QVariant(static_cast<double>(coins) + 0.75)),
             merchant::_fmt_m_input(coins));
    // No value at all is an error, unlike the amount 0, which gives an empty text.
    QVERIFY_THROWS_EXCEPTION(merchant::Refusal, merchant::_fmt_m_input(QVariant()));
}

void TestSessionMetrics::next_level_steps_up_from_seven_and_stops_at_ten_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // Empty text and levels below +7 all lead to +7; from there the level rises by one up to +10.
    QTest::newRow("empty") << u""_s << u"+7"_s;
    QTest::newRow("plus3") << u"+3"_s << u"+7"_s;
    QTest::newRow("plus5") << u"+5"_s << u"+7"_s;
    QTest::newRow("plus6") << u"+6"_s << u"+7"_s;
    QTest::newRow("plus7") << u"+7"_s << u"+8"_s;
    QTest::newRow("leading_zero") << u"+07"_s << u"+8"_s;
    QTest::newRow("plus9") << u"+9"_s << u"+10"_s;
    QTest::newRow("plus10_caps") << u"+10"_s << u"+10"_s;
    // A level above the top is brought back to +10, so the proposal can be lower than the level
    // given.
    QTest::newRow("plus12_caps") << u"+12"_s << u"+10"_s;
    QTest::newRow("spaces_around") << u"  +8 "_s << u"+9"_s;
    // The Reb levels form a series of their own: they rise by one from any number, without the
    // start at 7, and stop at +21.
    QTest::newRow("reb3") << u"Reb +3"_s << u"Reb +4"_s;
    // Letter case and the spaces before the plus do not matter on input; the result is always
    // written in the form "Reb +21".
    QTest::newRow("reb_lower_no_space") << u"reb+20"_s << u"Reb +21"_s;
    QTest::newRow("reb_upper_many_spaces") << u"REB   +21"_s << u"Reb +21"_s;
    QTest::newRow("reb_caps") << u"Reb +25"_s << u"Reb +21"_s;
    // Without a plus directly before the digits the text is not read as a level, and the proposal
    // starts over at +7. The same goes for the bare "7" below, which does not become +8.
    QTest::newRow("reb_without_plus") << u"Reb 5"_s << u"+7"_s;
    QTest::newRow("reb_space_after_plus") << u"Reb + 5"_s << u"+7"_s;
    QTest::newRow("bare_number") << u"7"_s << u"+7"_s;
    // These digits do not fit in 64 bits. They must count as a level above the top, not as an
    // unreadable text, which would give +7.
    QTest::newRow("huge_number") << u"+99999999999999999999999"_s << u"+10"_s;
}

void TestSessionMetrics::next_level_steps_up_from_seven_and_stops_at_ten() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QCOMPARE(merchant::_suggest_next_level(from), to);
    // The number 7 is not turned into the text "7"; anything but a text is refused.
    QVERIFY_THROWS_EXCEPTION(merchant::Refusal, merchant::_suggest_next_level(QVariant(7)));
}

// Runs the slots under a QCoreApplication without a display; the .moc include below supplies the
// meta-object code of the class declared in this .cpp.
QTEST_GUILESS_MAIN(TestSessionMetrics)
#include "test_session_metrics.moc"
