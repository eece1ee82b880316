// What the upgrade tab shows and sends, computed from records alone.
#include "forgeboard/logic.h"
#include "merchant/money.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace forgeboard;

namespace {

// One million coins per M: a sale of 20 * M less 3 % is written as 19'400'000 further down. All
// amounts below are whole coins, and M only keeps them short.
constexpr qint64 M = merchant::COIN_PER_M;

// Expected texts go through the same formatter as the code under test, so a failing comparison
// points at the wrong amount or the wrong sign style, not at the layout of a money text.
QString money(qint64 c, bool profit = false) {
    return merchant::format_money(c, u"M"_s, profit);
}

// An item record with just the keys the tests read. An empty `status` leaves the key out
// altogether, which is how a record without any outcome is made.
QVariantMap item(qint64 id, const QString& status, qint64 base = 0, qint64 sell = 0,
                 const QVariantMap& extra = QVariantMap()) {
    QVariantMap it{{u"id"_s, id},
                   {u"base_cost_coins"_s, base},
                   {u"target_sell_coins"_s, sell},
                   {u"item_name"_s, u"Raptor"_s},
                   {u"to_level"_s, u"+7"_s}};
    if (!status.isEmpty()) it.insert(u"status"_s, status);
    // Extras go in last, so they can replace a default as well as add a key.
    for (auto e = extra.begin(); e != extra.end(); ++e)
        it[e.key()] = e.value();
    return it;
}

// A session whose defaults use 30 - 20 = 10 scrolls at 1 M each. The expected totals below
// therefore carry 10 M on top of the item costs unless a row overrides the scroll figures.
QVariantMap session(const QVariantList& items, const QVariantMap& extra = QVariantMap()) {
    QVariantMap s{{u"id"_s, 9},
                  {u"title"_s, u"Cuma"_s},
                  {u"server_name"_s, u"Atlas"_s},
                  {u"status"_s, u"active"_s},
                  {u"scroll_bought_qty"_s, 30},
                  {u"scroll_leftover_qty"_s, 20},
                  {u"scroll_unit_coins"_s, M},
                  {u"tax_rate"_s, 3.0},
                  {u"items"_s, items}};
    // Overrides win over the defaults for the same reason as in item(): they are written after
    // them.
    for (auto e = extra.begin(); e != extra.end(); ++e)
        s[e.key()] = e.value();
    return s;
}

} // namespace

// Pure tests: records go in as QVariantMap, texts and numbers come out, and no widget or service
// takes part. Qt Test runs a slot ending in _data first and then calls its partner once for each
// row it added.
class TestLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sidebar_card_shows_counts_and_scrolls_and_drops_empty_brackets_data();
    void sidebar_card_shows_counts_and_scrolls_and_drops_empty_brackets();
    void sidebar_tip_and_completion_time();
    void offered_stock_and_choice_text();
    void ids_are_whole_positive_numbers_data();
    void ids_are_whole_positive_numbers();
    void automatic_target_stops_at_the_highest_level_data();
    void automatic_target_stops_at_the_highest_level();
    void fixed_decimals_tie_to_even_data();
    void fixed_decimals_tie_to_even();
    void finalize_summary_names_session_scrolls_cost_and_outcomes();
    void finalize_summary_tail_and_losses();
    void closing_figures_replace_the_stored_ones();
    void single_preview_text_follows_outcome_and_price_data();
    void single_preview_text_follows_outcome_and_price();
};

void TestLogic::sidebar_card_shows_counts_and_scrolls_and_drops_empty_brackets_data() {
    QTest::addColumn<QVariantMap>("sess");
    QTest::addColumn<QString>("line2");
    QTest::addColumn<QString>("line3");
    // Four items are counted, but the brackets name only passed and pending ones. Item 3 has no
    // status and counts as pending, which gives 2⏳; the skipped item shows up in the total alone.
    // The item costs are zero, so the 10 M are the ten used scrolls.
    QTest::newRow("counts_and_scrolls")
        << session({item(1, u"passed"_s), item(2, u"pending"_s), item(3, QString()), item(4, u"skipped"_s)},
                   {{u"scroll_bought_qty"_s, 30}, {u"scroll_leftover_qty"_s, 20}})
        << u"   4 item (1✅ 2⏳) • 10/30 BUS"_s << u"   Maliyet: "_s + money(10 * M);
    // With nothing bought the text is "0 BUS" without a slash, and an empty bag leaves out the
    // brackets. No cost yet means the third line says the session is being prepared.
    QTest::newRow("no_scrolls_bought")
        << session({}, {{u"scroll_bought_qty"_s, 0}, {u"scroll_unit_coins"_s, 0}}) << u"   0 item • 0 BUS"_s
        << u"   Hazırlanıyor"_s;
    // The default leftover of 20 stays in the record while 0 were bought. The card must not turn
    // that into -20 used scrolls or a negative cost.
    QTest::newRow("all_skipped_no_brackets")
        << session({item(1, u"skipped"_s), item(2, u"skipped"_s)}, {{u"scroll_bought_qty"_s, 0}})
        << u"   2 item • 0 BUS"_s << u"   Hazırlanıyor"_s;
    // The sale brings 20 M less 3 % = 19.4 M; the costs are 50 + 5 + 10 = 65 M. The net of -45.6 M
    // is shown as it is, because a sale price exists and the sign does not matter.
    QTest::newRow("passed_with_sale_shows_net_even_negative")
        << session({item(1, u"passed"_s, 50 * M, 20 * M), item(2, u"burned"_s, 5 * M)})
        << u"   2 item (1✅ 1💥) • 10/30 BUS"_s << u"   Net: "_s + money(19'400'000 - 65 * M, true);
    // Without a sale price there is no net to show, so the line falls back to the cost: 5 M for
    // the item and 10 M for scrolls.
    QTest::newRow("passed_without_sale_shows_cost")
        << session({item(1, u"passed"_s, 5 * M)}) << u"   1 item (1✅) • 10/30 BUS"_s
        << u"   Maliyet: "_s + money(15 * M);
}

void TestLogic::sidebar_card_shows_counts_and_scrolls_and_drops_empty_brackets() {
    QFETCH(QVariantMap, sess);
    QFETCH(QString, line2);
    QFETCH(QString, line3);
    const SessionRow row = session_row(sess, u"M"_s);
    const QStringList lines = row.cell.text.split(u'\n');
    // A failed QCOMPARE leaves the function, so the at() calls below cannot run past the end of a
    // shorter list.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), u"🟢 Cuma  [Atlas]"_s);
    QCOMPARE(lines.at(1), line2);
    QCOMPARE(lines.at(2), line3);
    QCOMPARE(row.id, 9);
}

void TestLogic::sidebar_tip_and_completion_time() {
    // The title holds markup on purpose: the same record feeds a plain-text cell, a tooltip and a
    // combo entry, and each treats it differently.
    QVariantMap s = session({item(1, u"passed"_s, 5 * M)}, {{u"status"_s, u"completed"_s},
                                                            {u"completed_at"_s, u"2024-06-01 12:34:56"_s},
                                                            {u"title"_s, u"<b>Kalın</b>"_s}});
    SessionRow row = session_row(s, u"M"_s);
    QVERIFY(row.cell.text.startsWith(u"✅ <b>Kalın</b>  [Atlas]\n"_s)); // painted as plain text
    // The cell cuts the completion time to the minute; the tooltip checked below keeps the
    // seconds.
    QVERIFY(row.cell.text.endsWith(u" • 2024-06-01 12:34"_s));
    // The tooltip escapes the title, since a Qt tooltip that looks like rich text is rendered as
    // such.
    QVERIFY(row.cell.tooltip.contains(u"&lt;b&gt;Kalın&lt;/b&gt;"_s));
    QVERIFY(row.cell.tooltip.contains(u"Durum: Tamamlandı (2024-06-01 12:34:56)"_s));
    // The combo entry has one blank before the server, the cell has two, and neither escapes the
    // title.
    QCOMPARE(row.combo_text, u"✅ <b>Kalın</b> [Atlas] (1 item)"_s);
    // An active session never shows a completion time; a session without a title is "Seans".
    s.insert(u"status"_s, u"active"_s);
    // The completion time stays in the record while the status goes back to active, so its absence
    // below is decided by the status and not by a missing value.
    s.remove(u"title"_s);
    row = session_row(s, u"M"_s);
    QVERIFY(!row.cell.text.contains(u"2024-06-01"_s));
    QVERIFY(row.cell.text.startsWith(u"🟢 Seans  [Atlas]"_s));
    QCOMPARE(row.cell.tooltip, u" [Atlas]\nDurum: Aktif\nToplam Maliyet: "_s + money(15 * M) +
                                   u" • Net Satış: "_s + money(0) + u"\nTahmini Net Kâr: "_s +
                                   money(-15 * M, true));
}

void TestLogic::offered_stock_and_choice_text() {
    // One lot per way a quantity or server can be stored: a number as text (1), zero (2), empty
    // text (3), no quantity (4), a server in lower case (5) and no server (6).
    const QVariantList inv{
        QVariantMap{{u"id"_s, 1},
                    {u"item_name"_s, u"A"_s},
                    {u"remaining_qty"_s, u"3"_s},
                    {u"server_name"_s, u"Atlas"_s}},
        QVariantMap{
            {u"id"_s, 2}, {u"item_name"_s, u"B"_s}, {u"remaining_qty"_s, 0}, {u"server_name"_s, u"Atlas"_s}},
        QVariantMap{{u"id"_s, 3},
                    {u"item_name"_s, u"C"_s},
                    {u"remaining_qty"_s, u""_s},
                    {u"server_name"_s, u"Atlas"_s}},
        QVariantMap{{u"id"_s, 4}, {u"item_name"_s, u"D"_s}, {u"server_name"_s, u"Atlas"_s}},
        QVariantMap{
            {u"id"_s, 5}, {u"item_name"_s, u"E"_s}, {u"remaining_qty"_s, 1}, {u"server_name"_s, u"atlas"_s}},
        QVariantMap{{u"id"_s, 6}, {u"item_name"_s, u"F"_s}, {u"remaining_qty"_s, 2}},
    };
    // Reduces the offered lots to their ids, which checks the selection and its order in one
    // comparison.
    auto ids = [](const QList<OfferedLot>& l) {
        QList<qint64> out;
        for (const OfferedLot& lot : l)
            out << core::integer(lot.inv, u"id"_s);
        return out;
    };
    // Lots 2, 3 and 4 have nothing left: zero, empty and missing quantities all read as none. The
    // text "3" of lot 1 reads as a number.
    QCOMPARE(ids(offered_stock(inv, {}, u"ALL"_s)), (QList<qint64>{1, 5, 6}));
    // A named server matches exactly, so "atlas" is not "Atlas", and a lot without a server is
    // offered only under ALL.
    QCOMPARE(ids(offered_stock(inv, {}, u"Atlas"_s)), (QList<qint64>{1}));
    // Without a level the choice text has two blanks before the name.
    QCOMPARE(stock_choice_text(inv.at(0).toMap(), 3, u"M"_s), u"[Atlas]  A (3 Adet • "_s + money(0) + u')');

    // Pieces in bags of open sessions are not free; a finalized session's items have left the lot.
    auto bag = [](const QString& status, const QVariantList& sources) {
        QVariantList items;
        for (const QVariant& src : sources)
            items.append(QVariantMap{{u"status"_s, u"pending"_s}, {u"source_inventory_id"_s, src}});
        return QVariantMap{{u"status"_s, status}, {u"items"_s, items}};
    };
    // The first bag holds two pieces of lot 1 and one of lot 6, the last one the single piece of
    // lot 5. An item without a source and the unknown lot 99 change nothing, and the completed bag
    // is not counted.
    const QVariantList sessions{bag(u"active"_s, {1, 1, QVariant(), 6}), bag(u"completed"_s, {1, 6, 6}),
                                bag(u"active"_s, {5, 99})};
    const QList<OfferedLot> offered = offered_stock(inv, sessions, u"ALL"_s);
    // Lot 5 had one piece and one is in a bag, so it drops out of the offer instead of staying
    // with zero free.
    QCOMPARE(ids(offered), (QList<qint64>{1, 6}));
    // Lot 1: 3 remaining - 2 in the active bag = 1. Counting the completed bag too would have left
    // 0.
    QCOMPARE(offered.at(0).free, 1);
    // Lot 6: 2 remaining - 1 in the active bag = 1, though the completed bag names it twice.
    QCOMPARE(offered.at(1).free, 1);
}

// Zero in the "id" column stands for a refused value. That is unambiguous because zero is itself
// refused as an id.
void TestLogic::ids_are_whole_positive_numbers_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("id");
    QTest::newRow("int") << QVariant(qint64(12)) << qint64(12);
    QTest::newRow("whole_real") << QVariant(12.0) << qint64(12);
    // A fraction is refused and not rounded to a neighbouring id.
    QTest::newRow("fraction") << QVariant(12.5) << qint64(0);
    QTest::newRow("zero") << QVariant(0) << qint64(0);
    QTest::newRow("negative") << QVariant(-3) << qint64(0);
    // Text is refused whatever it holds, plain digits included; only numeric values can become an
    // id.
    QTest::newRow("digits_text") << QVariant(u"12"_s) << qint64(0);
    QTest::newRow("path_text") << QVariant(u"1/../2"_s) << qint64(0);
    QTest::newRow("null") << QVariant() << qint64(0);
    // A QVariant holding true converts to 1 without complaint, so the type has to be looked at
    // before the value.
    QTest::newRow("bool") << QVariant(true) << qint64(0);
}

void TestLogic::ids_are_whole_positive_numbers() {
    QFETCH(QVariant, value);
    QFETCH(qint64, id);
    QCOMPARE(read_id(value).value_or(0), id);
    // Refused rows skip this check, as they have no id to match.
    if (id) QVERIFY(id_matches(value, id));
    // Repeated for each row because it does not depend on the row: id_matches applies the same
    // strictness and does not take the text "12" for 12.
    QVERIFY(!id_matches(QVariant(u"12"_s), 12));
}

void TestLogic::automatic_target_stops_at_the_highest_level_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to"); // empty: no automatic target
    // Low levels do not go up by one: from +3 the target is +7 straight away.
    QTest::newRow("below +6 jumps to +7") << u"+3"_s << u"+7"_s;
    QTest::newRow("one up") << u"+9"_s << u"+10"_s;
    // Plain levels end at +10 and "Reb" levels at +21. At or beyond its own top a level has no
    // automatic target.
    QTest::newRow("+10 is the top") << u"+10"_s << QString();
    QTest::newRow("beyond +10") << u"+12"_s << QString();
    QTest::newRow("reb one up") << u"Reb +20"_s << u"Reb +21"_s;
    // Lower case and a missing blank are still read as a "Reb" level. Taken for a plain one, +21
    // would be past the top as well, so the "one up" row above is what tells the two scales apart.
    QTest::newRow("reb +21 is the top") << u"reb+21"_s << QString();
    QTest::newRow("beyond reb +21") << u"Reb +25"_s << QString();
    // A text without a number, like an empty one, gets the same start target as a low level.
    QTest::newRow("no level text") << u"Kırık"_s << u"+7"_s;
    QTest::newRow("empty") << QString() << u"+7"_s;
}

void TestLogic::automatic_target_stops_at_the_highest_level() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    // An absent target compares as an empty string, matching the empty cells of the table.
    QCOMPARE(forgeboard::auto_target_level(from).value_or(QString()), to);
}

void TestLogic::fixed_decimals_tie_to_even_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("sign");
    QTest::addColumn<QString>("text");
    // 62.5 and 37.5 have exact binary forms, so they are true ties: the first goes down to 62 and
    // the second up to 38, the even neighbour each time. Rounding halves upwards would give 63.
    QTest::newRow("half_down_to_even") << 62.5 << 0 << false << u"62"_s;
    QTest::newRow("half_up_to_even") << 37.5 << 0 << false << u"38"_s;
    QTest::newRow("two_thirds") << 200.0 / 3.0 << 0 << false << u"67"_s;
    QTest::newRow("roi_positive") << 12.34 << 1 << true << u"+12.3"_s;
    QTest::newRow("roi_loss") << -5.0 << 1 << true << u"-5.0"_s;
    // With the sign flag a zero also gets a plus.
    QTest::newRow("roi_zero") << 0.0 << 1 << true << u"+0.0"_s;
}

void TestLogic::fixed_decimals_tie_to_even() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(bool, sign);
    QFETCH(QString, text);
    QCOMPARE(fmt_fixed(value, decimals, sign), text);
}

void TestLogic::finalize_summary_names_session_scrolls_cost_and_outcomes() {
    // One item for each destination the summary can name: sold at once, stock of a named
    // character, general stock, burned and skipped.
    const QVariantMap s =
        session({item(1, u"passed"_s, 10 * M, 40 * M, {{u"sell_disposition"_s, u"sold_immediately"_s}}),
                 item(2, u"passed"_s, 10 * M, 0, {{u"target_merchant_char"_s, u"Ali"_s}}),
                 item(3, u"passed"_s, 10 * M, 0), item(4, u"burned"_s, 5 * M), item(5, u"skipped"_s, 99 * M)},
                {{u"server_name"_s, u"Zero"_s}});
    const merchant::SessionMetrics m = merchant::compute_session_metrics(s);
    // Empty settings go to both the summary and the expected format_tl text, so both convert with
    // the same defaults.
    const QVariantMap settings;
    const QStringList lines = finalize_summary(s, m, settings, u"M"_s, QString());
    QCOMPARE(lines.at(0), u"Seans: Cuma [Zero]"_s);
    QCOMPARE(lines.at(1), u"Harcanan BUS: 10 / 30 ("_s + money(10 * M) + u')');
    // The total is compared with the metrics passed in: the summary has to print those figures and
    // not work out its own.
    QCOMPARE(lines.at(2), u"Toplam Seans Maliyeti: "_s + money(m.total_cost) + u" ("_s +
                              merchant::format_tl(m.total_cost, settings, u"Zero"_s) + u')');
    // Five items give 3 + 1 + 1. The cancelled part appears only when there is one, as the
    // burned-only case of the next test shows.
    QCOMPARE(lines.at(3), u"Sonuç: 3 Geçti • 1 Yandı • 1 İptal"_s);
    QCOMPARE(lines.at(4), QString());
    QCOMPARE(lines.at(5), u"📦 Sisteme Eklenecek Geçen İtemler:"_s);
    // Each passed item shows its loaded cost, looked up by item id, and not its base cost of 10 M.
    QCOMPARE(lines.at(6), u"  • +7 Raptor → Satışlara | Maliyet: "_s + money(m.loaded_cost_by_id.value(1)) +
                              u" | Satış: "_s + money(40 * M));
    QCOMPARE(lines.at(7), u"  • +7 Raptor → Stok (Ali) | Maliyet: "_s + money(m.loaded_cost_by_id.value(2)));
    QCOMPARE(lines.at(8),
             u"  • +7 Raptor → Stok (Genel Stok) | Maliyet: "_s + money(m.loaded_cost_by_id.value(3)));
    QCOMPARE(lines.at(9), QString());
    // The net line and the blank before it are there because one item has a sale price. The rate
    // is printed as 3, without decimals.
    QCOMPARE(lines.at(10), u"Net Satış (%3 vergi): "_s + money(m.net_sell) + u"  |  Tahmini Net Kâr: "_s +
                               money(m.est_net, true));
    QCOMPARE(lines.size(), 11);
    // The panel's character stands for items without one of their own.
    QVERIFY(finalize_summary(s, m, settings, u"M"_s, u"Veli"_s).at(8).contains(u"Stok (Veli)"_s));
}

void TestLogic::finalize_summary_tail_and_losses() {
    QVariantList eight, nine;
    // Fills two bags in one pass: items 1 to 8 go into both, and item 9 only into `nine`.
    for (int i = 1; i <= 9; ++i) {
        (i <= 8 ? eight : nine) << item(i, u"passed"_s, M);
        if (i <= 8) nine << item(i, u"passed"_s, M);
    }
    auto lines_of = [](const QVariantList& items) {
        const QVariantMap s = session(items);
        return finalize_summary(s, merchant::compute_session_metrics(s), QVariantMap(), u"M"_s, QString());
    };
    // No sale price anywhere: no net line.
    QCOMPARE(lines_of(eight).size(), 6 + 8);
    // Six lines come before the list: session, scrolls, cost, outcome, a blank and the heading.
    // Eight items are listed, and the ninth is folded into one tail line.
    QCOMPARE(lines_of(nine).size(), 6 + 8 + 1);
    QCOMPARE(lines_of(nine).last(), u"  ... ve 1 item daha"_s);
    const QStringList burned = lines_of({item(1, u"burned"_s, 4 * M)});
    QCOMPARE(burned.at(3), u"Sonuç: 0 Geçti • 1 Yandı"_s);
    // Nothing passed, so the whole cost becomes a loss: 4 M for the item plus 10 M for scrolls.
    QCOMPARE(burned.last(), u"💥 Geçen item yok — "_s + money(14 * M) + u" toplam zarar olarak işlenecek."_s);
}

void TestLogic::closing_figures_replace_the_stored_ones() {
    const QVariantMap s = session({item(1, u"passed"_s, M)});
    // The closing map takes the place of the stored leftover 20 and tax 3.0. A tax of 0.0 is a
    // real value here and must not fall back to the stored rate.
    const QVariantMap booked = session_with_closing(
        s, {{u"scroll_leftover_qty"_s, 5}, {u"tax_rate"_s, 0.0}, {u"sync_char_cash"_s, true}});
    QCOMPARE(booked.value(u"scroll_leftover_qty"_s).toInt(), 5);
    QCOMPARE(booked.value(u"tax_rate"_s).toDouble(), 0.0);
    // The cash flag is a request option and not a session value, so it must not end up in the
    // record.
    QVERIFY(!booked.contains(u"sync_char_cash"_s));
    QCOMPARE(booked.value(u"items"_s), s.value(u"items"_s));
}

void TestLogic::single_preview_text_follows_outcome_and_price_data() {
    QTest::addColumn<bool>("pass");
    QTest::addColumn<qint64>("qty");
    QTest::addColumn<qint64>("sell");
    QTest::addColumn<QString>("text");
    const QVariantMap settings;
    const QString tl = merchant::format_tl(1650, settings, u"Atlas"_s);
    // The expected profit uses 3 % tax. The test sets no tax on its input, so the priced row also
    // relies on the default of SinglePreviewInput being that rate.
    const qint64 profit = merchant::calc_sale_preview(1650, 3000, 1, 3.0).net_profit;
    QTest::newRow("pass_without_price")
        << true << qint64(3) << qint64(0)
        << u"Toplam Maliyet: <b>"_s + merchant::format_money(1650, u"M"_s) + u"</b> ("_s + tl + u')';
    QTest::newRow("pass_with_price") << true << qint64(3) << qint64(3000)
                                     << u"Toplam Maliyet: <b>"_s + merchant::format_money(1650, u"M"_s) +
                                            u"</b> ("_s + tl + u") • Tahmini Net Kâr: <b>"_s +
                                            merchant::format_money(profit, u"M"_s, true) + u"</b>"_s;
    // A burn ignores the sale price of 3000. The minus is written in front of the money text,
    // while format_tl receives the negative amount itself.
    QTest::newRow("burn") << false << qint64(3) << qint64(3000)
                          << u"Yanma Zararı: <b>-"_s + merchant::format_money(1650, u"M"_s) + u"</b> ("_s +
                                 merchant::format_tl(-1650, settings, u"Atlas"_s, true) + u')';
    // Without scrolls the cost is 1000 + 0 × 200 + 50 = 1050.
    QTest::newRow("no_scrolls") << false << qint64(0) << qint64(0)
                                << u"Yanma Zararı: <b>-"_s + merchant::format_money(1050, u"M"_s) +
                                       u"</b> ("_s + merchant::format_tl(-1050, settings, u"Atlas"_s, true) +
                                       u')';
}

void TestLogic::single_preview_text_follows_outcome_and_price() {
    QFETCH(bool, pass);
    QFETCH(qint64, qty);
    QFETCH(qint64, sell);
    QFETCH(QString, text);
    SinglePreviewInput in;
    // These fixed inputs give the 1650 of the table: 1000 base + 3 scrolls × 200 + 50 extra.
    in.base = 1000;
    in.scroll_qty = qty;
    in.scroll_unit = 200;
    in.extra = 50;
    in.sell = sell;
    in.pass = pass;
    in.server = u"Atlas"_s;
    QCOMPARE(single_preview_text(in), text);
}

// The .moc include below is needed because the Q_OBJECT class is declared in this source file;
// without it the program does not link.
QTEST_MAIN(TestLogic)
#include "test_logic.moc"
