/*
 * Pins the exact results of the merchant money, date and server helpers: reading typed amounts
 * into coins, writing coins back as text, previewing a sale, and looking up server names and
 * rates. Most checks are tables: a slot ending in _data fills named columns and rows, and Qt Test
 * then runs the slot of the same name once per row, which fetches the columns and compares one
 * call's result. Amounts travel as qint64 coins, so the expected values also fix the rounding
 * (half to even) and the clamping at the ends of the range. The tests are independent of each
 * other; the replaceable clock is the one piece of global state they change, and it is reset after
 * each run.
 */
#include "merchant/dates.h"
#include "merchant/money.h"
#include "merchant/servers.h"

#include "core/clock.h"

#include <QtTest>

#include <limits>

using namespace Qt::StringLiterals;
using merchant::COIN_PER_GB;
using merchant::COIN_PER_M;

namespace {
// Largest coin amount and the bound that oversized results are clamped to. The negative bound is
// expected to be -MAX, one above the type's minimum.
constexpr qint64 MAX = std::numeric_limits<qint64>::max();
// For expected texts that mix both kinds of blank, as in "1 500.25 M": the group separator is a
// no-break space, while the blank before the unit is an ordinary one.
const QString NBSP = QString(QChar(0x00A0));
// A figure as the desk writes it: its groups apart by no-break spaces.
QString grouped(QString text) {
    // Replaces every blank in its own copy of the text, so it suits only figures without a unit;
    // with "1 500 M" it would also change the blank before the M and the comparison would fail.
    return text.replace(u' ', QChar(0x00A0));
}
} // namespace

// The table and its test are tied together by name alone: rename one without the other and the
// test runs without its rows.
class MoneyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, even when a comparison failed
    // and returned early, so a fixed time can't leak into the next test.
    void cleanup() { core::set_clock({}); }

    // An expected -1 marks a text that is refused. A negative result alone is no refusal, since
    // "-2,5" in M gives -2,500,000.
    void to_coins_reads_every_typed_form_refuses_garbage_and_saturates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<qint64>("coins");

        QTest::newRow("empty is zero") << u""_s << u"M"_s << qint64(0);
        QTest::newRow("blanks only is zero") << u"   "_s << u"M"_s << qint64(0);
        QTest::newRow("whole M") << u"12"_s << u"M"_s << 12 * COIN_PER_M;
        QTest::newRow("comma decimal M") << u"1,5"_s << u"M"_s << 1'500'000LL;
        QTest::newRow("point decimal M") << u"1.5"_s << u"M"_s << 1'500'000LL;
        // In M and GB a lone mark is a decimal mark even before three digits: "1.500" is 1.5 M,
        // 1,500,000 coins. Amounts in M are shown with up to three decimals, so reading the mark
        // as a group would make such a text a thousand times larger when typed back.
        QTest::newRow("single mark with three digits is decimal in M") << u"1.500"_s << u"M"_s << 1'500'000LL;
        QTest::newRow("single comma with three digits is decimal in M")
            << u"1,500"_s << u"M"_s << 1'500'000LL;
        QTest::newRow("field text of the suite reads back") << u"12.346"_s << u"M"_s << 12'346'000LL;
        QTest::newRow("long whole part with decimals") << u"1234.568"_s << u"M"_s << 1'234'568'000LL;
        // The same mark twice can't be a decimal mark, so both group: 1,500,000 M, not 1.5 M.
        QTest::newRow("two marks group in M") << u"1.500.000"_s << u"M"_s << 1'500'000 * COIN_PER_M;
        // When both marks occur, the later one is the decimal mark, whichever of the two it is:
        // "1.250,5" and "1,250.5" both give 1250.5 M.
        QTest::newRow("turkish full form") << u"1.250,5"_s << u"M"_s << 1'250'500'000LL;
        QTest::newRow("english full form") << u"1,250.5"_s << u"M"_s << 1'250'500'000LL;
        QTest::newRow("blank groups with decimal") << u"1 250,5"_s << u"M"_s << 1'250'500'000LL;
        // Text copied from a formatted amount carries no-break spaces, so these must group just as
        // typed blanks do.
        QTest::newRow("no-break space groups") << (u"1"_s + NBSP + u"500 M"_s) << u"M"_s << 1500 * COIN_PER_M;
        QTest::newRow("leading decimal mark") << u",25"_s << u"M"_s << 250'000LL;
        QTest::newRow("trailing decimal mark") << u"7."_s << u"M"_s << 7 * COIN_PER_M;
        QTest::newRow("surrounding blanks") << u"  2,5  "_s << u"M"_s << 2'500'000LL;
        QTest::newRow("trailing unit letter") << u"12.5M"_s << u"M"_s << 12'500'000LL;
        // A unit written in the text wins over the unit of the field: 2 GB typed into an M field
        // is 200,000,000 coins.
        QTest::newRow("unit word overrides field unit") << u"2 GB"_s << u"M"_s << 2 * COIN_PER_GB;
        QTest::newRow("lower-case unit word") << u"3 m"_s << u"GB"_s << 3 * COIN_PER_M;
        // The unit word also decides how the mark is read. By the field's M this would be 2.5; as
        // coins the point groups, giving 2,500.
        QTest::newRow("coin word") << u"2.500 coins"_s << u"M"_s << 2'500LL;
        QTest::newRow("unknown unit counts as M") << u"2"_s << u"XYZ"_s << 2 * COIN_PER_M;
        // One coin is 0.000001 M, so this is exactly half a coin and goes to the even 0. The next
        // two rows are 1.5 coins, which goes to 2, and 0.50001 coins, which is past the tie and
        // goes to 1.
        QTest::newRow("sub-coin fraction of M rounds half even down")
            << u"0.0000005"_s << u"M"_s << qint64(0);
        QTest::newRow("sub-coin fraction of M rounds half even up") << u"0.0000015"_s << u"M"_s << qint64(2);
        QTest::newRow("just above a half rounds up") << u"0.00000050001"_s << u"M"_s << qint64(1);
        QTest::newRow("negative amount") << u"-2,5"_s << u"M"_s << -2'500'000LL;
        QTest::newRow("unicode minus") << u"−1"_s << u"M"_s << -COIN_PER_M;
        QTest::newRow("plus sign") << u"+4"_s << u"M"_s << 4 * COIN_PER_M;

        QTest::newRow("GB decimal") << u"1,25"_s << u"GB"_s << 125'000'000LL;
        QTest::newRow("GB single mark three digits is decimal") << u"2.500"_s << u"GB"_s << 250'000'000LL;
        QTest::newRow("GB grouped") << u"1.000.000"_s << u"GB"_s << 1'000'000 * COIN_PER_GB;

        QTest::newRow("coins grouped with points") << u"2.500.000"_s << u"COIN"_s << 2'500'000LL;
        QTest::newRow("coins grouped with commas") << u"2,500,000"_s << u"COIN"_s << 2'500'000LL;
        QTest::newRow("coins grouped with blanks") << u"2 500 000"_s << u"COIN"_s << 2'500'000LL;
        // The opposite of the M and GB rule: coins are whole, so a lone mark before exactly three
        // digits is taken as a group separator.
        QTest::newRow("coins single mark three digits groups") << u"2.500"_s << u"COIN"_s << 2'500LL;
        QTest::newRow("coins blank and point groups") << u"2 500.000"_s << u"COIN"_s << 2'500'000LL;
        // A first group has at most three digits, so "2500" can't be one; the point is then a
        // decimal mark and the value is 2500, not 2,500,000.
        QTest::newRow("coins long head is a decimal") << u"2500.000"_s << u"COIN"_s << 2'500LL;
        // Fractions of a coin are accepted and rounded to the even neighbour: 2.5 gives 2, 3.5
        // gives 4 and 1250.5 gives 1250.
        QTest::newRow("coins fraction half to even") << u"2,5"_s << u"COIN"_s << 2LL;
        QTest::newRow("coins fraction half to even up") << u"3.5"_s << u"COIN"_s << 4LL;
        QTest::newRow("coins turkish full form") << u"1.250,5"_s << u"COIN"_s << 1'250LL;

        // From here to the lira row the whole text must be refused; a reader that stopped at the
        // first odd character would return 1 for "1e6" or "1-2".
        QTest::newRow("garbage") << u"abc"_s << u"M"_s << -1LL;
        QTest::newRow("unit word alone") << u"M"_s << u"M"_s << -1LL;
        QTest::newRow("sign alone") << u"-"_s << u"M"_s << -1LL;
        QTest::newRow("mark alone") << u"."_s << u"M"_s << -1LL;
        QTest::newRow("scientific notation") << u"1e6"_s << u"M"_s << -1LL;
        // The point stands on both sides of the comma, so neither mark can be the decimal one.
        QTest::newRow("two decimal marks of one kind mixed") << u"1.234,567.5"_s << u"M"_s << -1LL;
        // Groups after the first need exactly three digits. Two points rule out a decimal reading,
        // so nothing valid is left.
        QTest::newRow("bad group size") << u"12.34.56"_s << u"COIN"_s << -1LL;
        QTest::newRow("bad blank group") << u"25 00"_s << u"COIN"_s << -1LL;
        QTest::newRow("separators side by side") << u"1.,5"_s << u"M"_s << -1LL;
        QTest::newRow("blank next to a mark") << u"1 .5"_s << u"M"_s << -1LL;
        QTest::newRow("digits after the decimal part") << u"1.5 000"_s << u"M"_s << -1LL;
        QTest::newRow("inner sign") << u"1-2"_s << u"M"_s << -1LL;
        QTest::newRow("lira sign is no unit") << u"5 ₺"_s << u"M"_s << -1LL;

        // About 10^17 M is 10^23 coins, far above the qint64 limit of roughly 9.2 x 10^18; the
        // result must clamp instead of wrapping round.
        QTest::newRow("huge M saturates") << u"99999999999999999"_s << u"M"_s << MAX;
        QTest::newRow("huge coins saturate") << u"9.999.999.999.999.999.999"_s << u"COIN"_s << MAX;
        // 400 digits exceed even the range of a double, so the size has to be handled before or
        // apart from a plain numeric conversion.
        QTest::newRow("endless digits saturate") << QString(400, u'9') << u"GB"_s << MAX;
        // Clamps to -MAX rather than the type's minimum, so the result can still be negated
        // without overflow.
        QTest::newRow("huge negative saturates") << (u"-"_s + QString(40, u'9')) << u"M"_s << -MAX;
        // The bound itself is a valid amount. A double can't hold this number exactly, since its
        // nearest value is one higher and already out of range.
        QTest::newRow("largest coin amount exactly") << u"9223372036854775807"_s << u"COIN"_s << MAX;
        QTest::newRow("one above the largest saturates") << u"9223372036854775808"_s << u"COIN"_s << MAX;
        // 31 digits, but the value is 5: a size check must look at the significant digits, not at
        // the length of the text.
        QTest::newRow("leading zeros do not count as size")
            << (QString(30, u'0') + u"5"_s) << u"M"_s << 5 * COIN_PER_M;
    }
    void to_coins_reads_every_typed_form_refuses_garbage_and_saturates() {
        QFETCH(QString, text);
        QFETCH(QString, unit);
        QFETCH(qint64, coins);
        QCOMPARE(merchant::to_coins(text, unit), coins);
    }

    void to_coins_default_unit_is_m() { QCOMPARE(merchant::to_coins(u"3"_s), 3 * COIN_PER_M); }

    // The profit flag asks for a plus on gains; a minus is shown with or without it.
    void format_money_rounds_half_even_groups_digits_and_signs_profit_data() {
        QTest::addColumn<qint64>("coins");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("profit");
        QTest::addColumn<QString>("text");

        QTest::newRow("M decimal") << 12'500'000LL << u"M"_s << false << u"12.5 M"_s;
        QTest::newRow("M whole") << 3 * COIN_PER_M << u"M"_s << false << u"3 M"_s;
        QTest::newRow("M zero") << 0LL << u"M"_s << false << u"0 M"_s;
        QTest::newRow("M zero with profit has no sign") << 0LL << u"M"_s << true << u"0 M"_s;
        // M shows at most three decimals and drops trailing zeros, so 12,500,000 coins read "12.5
        // M" and not "12.500 M".
        QTest::newRow("M three decimals") << 125'000LL << u"M"_s << false << u"0.125 M"_s;
        // 2,500 coins are 0.0025 M, a tie that goes to the even 0.002; 3,500 are 0.0035 and go to
        // 0.004.
        QTest::newRow("M rounds half to even down") << 2'500LL << u"M"_s << false << u"0.002 M"_s;
        QTest::newRow("M rounds half to even up") << 3'500LL << u"M"_s << false << u"0.004 M"_s;
        QTest::newRow("M grouped") << 1'500'250'000LL << u"M"_s << false << (u"1"_s + NBSP + u"500.25 M"_s);
        QTest::newRow("M profit positive") << 12'500'000LL << u"M"_s << true << u"+12.5 M"_s;
        QTest::newRow("M profit negative") << -12'500'000LL << u"M"_s << true << u"-12.5 M"_s;
        QTest::newRow("M negative without flag") << -2 * COIN_PER_M << u"M"_s << false << u"-2 M"_s;
        // The sign follows the rounded figure, not the coins: -0.0004 M rounds to zero, and "-0 M"
        // must not appear.
        QTest::newRow("M tiny loss shows as zero") << -400LL << u"M"_s << true << u"0 M"_s;
        QTest::newRow("unknown unit shows M") << 12'500'000LL << u"TL"_s << false << u"12.5 M"_s;
        QTest::newRow("GB") << 125'000'000LL << u"GB"_s << false << u"1.25 GB"_s;
        QTest::newRow("GB profit") << 2 * COIN_PER_GB << u"GB"_s << true << u"+2 GB"_s;
        QTest::newRow("GB negative") << -50 * COIN_PER_M << u"GB"_s << true << u"-0.5 GB"_s;
        QTest::newRow("coins grouped") << 12'500'000LL << u"COIN"_s << false << grouped(u"12 500 000"_s);
        QTest::newRow("coins small") << 999LL << u"COIN"_s << false << u"999"_s;
        QTest::newRow("coins profit") << 1'000LL << u"COIN"_s << true << grouped(u"+1 000"_s);
        QTest::newRow("coins negative") << -1'234'567LL << u"COIN"_s << true << grouped(u"-1 234 567"_s);
        // The minimum has no positive counterpart in qint64, so taking its absolute value in that
        // type would overflow before the digits are written.
        QTest::newRow("coins most negative") << std::numeric_limits<qint64>::min() << u"COIN"_s << false
                                             << grouped(u"-9 223 372 036 854 775 808"_s);
    }
    void format_money_rounds_half_even_groups_digits_and_signs_profit() {
        QFETCH(qint64, coins);
        QFETCH(QString, unit);
        QFETCH(bool, profit);
        QFETCH(QString, text);
        QCOMPARE(merchant::format_money(coins, unit, profit), text);
    }

    // A tax or a loss taken off shows its minus, but never on a zero and never twice.
    void format_deduction_shows_one_minus_and_none_on_zero_data() {
        // The amount is shown with its sign turned round, so a positive tax reads as a minus and a
        // negative one as a plus.
        QTest::addColumn<qint64>("coins");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("taken off shows minus") << 150'000LL << u"M"_s << u"-0.15 M"_s;
        QTest::newRow("zero has no minus") << 0LL << u"M"_s << u"0 M"_s;
        QTest::newRow("what rounds to zero has no minus") << 400LL << u"M"_s << u"0 M"_s;
        QTest::newRow("negative tax of a negative price is not --") << -150'000LL << u"M"_s << u"+0.15 M"_s;
        QTest::newRow("zero coins") << 0LL << u"COIN"_s << u"0"_s;
        QTest::newRow("GB") << 50 * COIN_PER_M << u"GB"_s << u"-0.5 GB"_s;
        // Turning the sign of the minimum gives one more than qint64 holds, so the result is
        // clamped: the text ends in 807, not 808.
        QTest::newRow("most negative does not overflow")
            << std::numeric_limits<qint64>::min() << u"COIN"_s << grouped(u"+9 223 372 036 854 775 807"_s);
    }
    void format_deduction_shows_one_minus_and_none_on_zero() {
        QFETCH(qint64, coins);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        QCOMPARE(merchant::format_deduction(coins, unit), text);
    }

    // What is shown can be typed back: a merchant copies an amount from a table into a field.
    void format_money_reads_back_data() {
        // The round trip can be exact only for amounts the unit shows in full, so the rows stay
        // within its decimals: 1,234,568,000 coins are exactly 1234.568 M. An amount such as 2,500
        // coins would come back from M rounded.
        QTest::addColumn<qint64>("coins");
        QTest::addColumn<QString>("unit");
        QTest::newRow("M with decimals") << 1'234'568'000LL << u"M"_s;
        QTest::newRow("M grouped") << 2'500'000 * COIN_PER_M << u"M"_s;
        QTest::newRow("GB") << 1'250 * COIN_PER_GB + 25 * COIN_PER_M << u"GB"_s;
        QTest::newRow("coins with one group") << 1'500LL << u"COIN"_s;
        QTest::newRow("coins with many groups") << 987'654'321LL << u"COIN"_s;
        QTest::newRow("negative") << -12'500'000LL << u"M"_s;
    }
    void format_money_reads_back() {
        QFETCH(qint64, coins);
        QFETCH(QString, unit);
        // Formats with the profit flag on, so the plus sign has to be readable too. The unit is
        // passed again because a coin text names none: "+1 500" read as M would be 1,500 M.
        QCOMPARE(merchant::to_coins(merchant::format_money(coins, unit, true), unit), coins);
    }

    void coins_to_unit_divides_by_the_units_coin_count() {
        QCOMPARE(merchant::coins_to_unit(12'500'000), 12.5);
        QCOMPARE(merchant::coins_to_unit(125'000'000, u"GB"_s), 1.25);
        QCOMPARE(merchant::coins_to_unit(42, u"COIN"_s), 42.0);
        // Pins the number itself; rows that write both amount and expectation with COIN_PER_GB
        // would move along with a changed constant.
        QCOMPARE(merchant::COIN_PER_GB, 100'000'000LL);
    }

    // Breakeven is per piece, buy / (1 - tax), while the other figures cover the whole quantity:
    // gross is sell x qty, tax is taken from gross, net cash is gross less tax, and net profit is
    // net cash less buy x qty.
    void sale_preview_rounds_tax_half_even_counts_at_least_one_piece_and_saturates_data() {
        QTest::addColumn<qint64>("buy");
        QTest::addColumn<qint64>("sell");
        QTest::addColumn<qint64>("qty");
        QTest::addColumn<double>("tax");
        QTest::addColumn<qint64>("breakeven");
        QTest::addColumn<qint64>("gross");
        QTest::addColumn<qint64>("tax_coins");
        QTest::addColumn<qint64>("net_cash");
        QTest::addColumn<qint64>("net_profit");

        // 10 M bought, 12 M sold, 3 %: 12 M x 0.03 = 360,000 tax; 10 M / 0.97 = 10,309,278.35...
        QTest::newRow("market sale at 3 percent")
            << 10 * COIN_PER_M << 12 * COIN_PER_M << 1LL << 3.0 << 10'309'278LL << 12'000'000LL << 360'000LL
            << 11'640'000LL << 1'640'000LL;
        // Tax is worked out on the total: 5 x 1,200,000 = 6,000,000, 3 percent of it is 180,000,
        // and 5,820,000 less 5,000,000 paid leaves 820,000. Breakeven stays at the price of one
        // piece.
        QTest::newRow("quantity multiplies") << 1'000'000LL << 1'200'000LL << 5LL << 3.0 << 1'030'928LL
                                             << 6'000'000LL << 180'000LL << 5'820'000LL << 820'000LL;
        QTest::newRow("tax half rounds to even up")
            << 40LL << 50LL << 1LL << 3.0 << 41LL << 50LL << 2LL << 48LL << 8LL; // 1.5 -> 2
        QTest::newRow("tax half rounds to even down")
            << 0LL << 150LL << 1LL << 3.0 << 0LL << 150LL << 4LL << 146LL << 146LL; // 4.5 -> 4
        QTest::newRow("no tax") << 100LL << 90LL << 2LL << 0.0 << 100LL << 180LL << 0LL << 180LL << -20LL;
        // Zero and negative quantities are raised to one, so the preview shows a single piece
        // instead of zero or reversed figures.
        QTest::newRow("quantity below one counts as one")
            << 100LL << 200LL << 0LL << 0.0 << 100LL << 200LL << 0LL << 200LL << 100LL;
        QTest::newRow("negative quantity counts as one")
            << 100LL << 200LL << -3LL << 0.0 << 100LL << 200LL << 0LL << 200LL << 100LL;
        QTest::newRow("loss") << 5 * COIN_PER_M << 4 * COIN_PER_M << 1LL << 3.0 << 5'154'639LL << 4'000'000LL
                              << 120'000LL << 3'880'000LL << -1'120'000LL;
        QTest::newRow("breakeven half rounds to even")
            << 1LL << 0LL << 1LL << 60.0 << 2LL << 0LL << 0LL << 0LL << -1LL; // 1 / 0.4 = 2.5 -> 2
        // At 100 percent the divisor 1 - tax is zero; MAX stands for a price that can't be
        // reached.
        QTest::newRow("full tax has no breakeven")
            << 100LL << 100LL << 1LL << 100.0 << MAX << 100LL << 100LL << 0LL << -100LL;
        // Four times the price passes the qint64 range, so gross and net cash stay at MAX, and
        // equal prices leave no profit. The expected breakeven is one above the buy price: 2^62 -
        // 1 has no exact double, and the nearest is 2^62.
        QTest::newRow("huge figures saturate")
            << MAX / 2 << MAX / 2 << 4LL << 0.0 << 4'611'686'018'427'387'904LL << MAX << 0LL << MAX << 0LL;
    }
    void sale_preview_rounds_tax_half_even_counts_at_least_one_piece_and_saturates() {
        QFETCH(qint64, buy);
        QFETCH(qint64, sell);
        QFETCH(qint64, qty);
        QFETCH(double, tax);
        const merchant::SalePreview p = merchant::calc_sale_preview(buy, sell, qty, tax);
        QTEST(p.breakeven, "breakeven");
        QTEST(p.gross, "gross");
        QTEST(p.tax, "tax_coins");
        QTEST(p.net_cash, "net_cash");
        QTEST(p.net_profit, "net_profit");
        // The record must agree with the struct. The size check makes a field that is added or
        // dropped fail here, although just two values are compared by key.
        const QVariantMap m = p.to_map();
        QCOMPARE(m.value(u"breakeven"_s).toLongLong(), p.breakeven);
        QCOMPARE(m.value(u"net_profit"_s).toLongLong(), p.net_profit);
        QCOMPARE(m.size(), 5);
    }

    // Unlike amounts in M, these figures keep the requested number of decimals, trailing zeros
    // included.
    void fmt_num_groups_thousands_rounds_half_even_and_shows_nan_as_a_dash_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("grouped one decimal") << 1280.0 << 1 << grouped(u"1 280.0"_s);
        QTest::newRow("no decimals") << 1280.0 << 0 << grouped(u"1 280"_s);
        QTest::newRow("two decimals") << 320.0 << 2 << u"320.00"_s;
        QTest::newRow("millions") << 1234567.891 << 2 << grouped(u"1 234 567.89"_s);
        QTest::newRow("negative") << -1234.5 << 1 << grouped(u"-1 234.5"_s);
        // Plain number formatting would write "-0.00" here; a value that rounds to zero must lose
        // its minus.
        QTest::newRow("negative zero after rounding") << -0.004 << 2 << u"0.00"_s;
        // 0.125 is exact in binary, so this is a true tie and goes to the even 0.12. Most decimal
        // fractions are stored slightly off and would not test the tie.
        QTest::newRow("exact half to even") << 0.125 << 2 << u"0.12"_s;
        QTest::newRow("small") << 7.0 << 0 << u"7"_s;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1 << u"—"_s;
    }
    void fmt_num_groups_thousands_rounds_half_even_and_shows_nan_as_a_dash() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(merchant::fmt_num(value, decimals), text);
    }

    // Counts read as amounts do: "999 500 000/1 000 000 000" beside "4 552.308 M".
    void format_count_groups_like_amounts_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("small") << 7LL << u"7"_s;
        QTest::newRow("a thousand") << 1'000LL << grouped(u"1 000"_s);
        QTest::newRow("the most pieces") << 1'000'000'000LL << grouped(u"1 000 000 000"_s);
        QTest::newRow("negative") << -1'234LL << grouped(u"-1 234"_s);
        // As with amounts, the digits must be produced without negating the minimum in qint64.
        QTest::newRow("most negative")
            << std::numeric_limits<qint64>::min() << grouped(u"-9 223 372 036 854 775 808"_s);
    }
    void format_count_groups_like_amounts() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(merchant::format_count(count), text);
    }

    void format_tl_uses_the_servers_rate_or_the_default_and_signs_profit_data() {
        QTest::addColumn<qint64>("coins");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("profit");
        QTest::addColumn<QString>("text");
        // Zero is the one server with a stored rate, so the Atlas rows exercise the default:
        // 12,500,000 coins are 0.125 GB, and 0.125 x 350 = 43.75. For Zero, 3 GB x 400 = 1,200.
        const QVariantMap rates{{u"server_gb_rates"_s, QVariantMap{{u"Zero"_s, 400}}}};
        QTest::newRow("default rate")
            << 12'500'000LL << QVariantMap() << u"Atlas"_s << false << u"≈ 43.75 ₺"_s;
        QTest::newRow("server rate") << COIN_PER_GB * 3 << rates << u"Zero"_s << false
                                     << (u"≈ 1"_s + NBSP + u"200.00 ₺"_s);
        QTest::newRow("profit positive")
            << 12'500'000LL << QVariantMap() << u"Atlas"_s << true << u"≈ +43.75 ₺"_s;
        QTest::newRow("profit negative")
            << -12'500'000LL << QVariantMap() << u"Atlas"_s << true << u"≈ -43.75 ₺"_s;
        QTest::newRow("zero profit") << 0LL << QVariantMap() << u"Atlas"_s << true << u"≈ 0.00 ₺"_s;
    }
    void format_tl_uses_the_servers_rate_or_the_default_and_signs_profit() {
        QFETCH(qint64, coins);
        QFETCH(QVariantMap, settings);
        QFETCH(QString, server);
        QFETCH(bool, profit);
        QFETCH(QString, text);
        QCOMPARE(merchant::format_tl(coins, settings, server, profit), text);
    }

    // The fixed time has single-digit month, day, hour, minute and second, so missing zero padding
    // would show, and the parser must read the text back to the same second.
    void now_str_uses_the_clock() {
        core::set_clock([] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4)); });
        QCOMPARE(merchant::now_str(), u"2026-03-07 09:05:04"_s);
        const auto back = merchant::parse_dt_safe(merchant::now_str());
        QVERIFY(back.has_value());
        QCOMPARE(*back, QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4)));
    }

    // Day, month and hour must be in range and zero-padded, and the whole text must match; blanks
    // around it are ignored.
    void parse_dt_safe_takes_only_iso_dates_that_exist_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: no date
        QTest::newRow("date and time with seconds")
            << u"2025-12-31 23:59:58"_s << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58));
        QTest::newRow("date and time without seconds")
            << u"2025-01-02 08:30"_s << QDateTime(QDate(2025, 1, 2), QTime(8, 30));
        // 2024 is a leap year, so the day exists, while the same day in 2023 is refused below. A
        // date without a time means midnight.
        QTest::newRow("bare date") << u"2024-02-29"_s << QDateTime(QDate(2024, 2, 29), QTime(0, 0));
        QTest::newRow("surrounding blanks") << u" 2024-05-06 "_s << QDateTime(QDate(2024, 5, 6), QTime(0, 0));
        QTest::newRow("empty") << u""_s << QDateTime();
        QTest::newRow("garbage") << u"dün"_s << QDateTime();
        QTest::newRow("no leap day") << u"2023-02-29"_s << QDateTime();
        QTest::newRow("single digit month") << u"2024-2-03"_s << QDateTime();
        // Hours end at 23; 24:00 is not carried over to midnight of the next day.
        QTest::newRow("hour out of range") << u"2024-02-03 24:00"_s << QDateTime();
        QTest::newRow("trailing text") << u"2024-02-03 10:00:00 extra"_s << QDateTime();
        QTest::newRow("turkish day first") << u"03.02.2024"_s << QDateTime();
    }
    void parse_dt_safe_takes_only_iso_dates_that_exist() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto got = merchant::parse_dt_safe(text);
        // Presence is compared before the value is read: an empty optional must not be
        // dereferenced, and a refused text has no value to compare.
        QCOMPARE(got.has_value(), expected.isValid());
        if (got) QCOMPARE(*got, expected);
    }

    void server_names_are_trimmed_and_deduplicated_after_the_builtins() {
        QCOMPARE(merchant::builtin_servers().first(), u"Atlas"_s);
        QCOMPARE(merchant::get_all_server_names(QVariantMap()), merchant::builtin_servers());

        const QVariantMap settings{
            {u"custom_servers"_s,
             QVariantList{u" Yeni "_s, u""_s, u"Atlas"_s, u"Yeni"_s, u"   "_s, QVariant(), u"Ejder"_s}}};
        // Seven entries shrink to three: blank and null ones drop out, and the trimmed " Yeni "
        // makes the later "Yeni" a duplicate. Atlas stays although it is built in, because this
        // list is compared only with itself.
        QCOMPARE(merchant::get_custom_servers(settings), (QStringList{u"Yeni"_s, u"Atlas"_s, u"Ejder"_s}));
        const QStringList all = merchant::get_all_server_names(settings);
        // The combined list does compare with the built-in names, so the custom Atlas is left out
        // here and the remaining ones follow in stored order.
        QCOMPARE(all, merchant::builtin_servers() + QStringList({u"Yeni"_s, u"Ejder"_s}));

        // The caller extends its copy; the settings stay as they were.
        QStringList mine = merchant::get_custom_servers(settings);
        mine.append(u"Başka"_s);
        QCOMPARE(merchant::get_custom_servers(settings).size(), 3);

        // A plain text where a list belongs yields no servers; it is not taken as a list of one.
        QVERIFY(merchant::get_custom_servers(QVariantMap{{u"custom_servers"_s, u"Yeni"_s}}).isEmpty());
    }

    void server_rates_fall_back_to_the_default_and_read_zero_as_no_rate() {
        // Zero is the default server but has no entry in the rate table, which leaves gb_tl_rate
        // as its source. Rates are stored both as numbers and as text, and both forms must be
        // read.
        const QVariantMap settings{
            {u"custom_servers"_s, QVariantList{u"Yeni"_s}},
            {u"default_server"_s, u"Zero"_s},
            {u"gb_tl_rate"_s, u"410.0"_s},
            {u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 380},
                                               {u"Yeni"_s, u"275.5"_s},
                                               {u"Pandora"_s, 0},
                                               {u"Eski"_s, 300},
                                               {u" Felis"_s, 333}}},
        };
        const QMap<QString, double> rates = merchant::get_server_rates_map(settings);
        QCOMPARE(rates.value(u"Atlas"_s), 380.0);
        QCOMPARE(rates.value(u"Yeni"_s), 275.5);
        QCOMPARE(rates.value(u"Zero"_s), 410.0);    // the default server's own rate
        // The fallback is the general 350, not the 410 of gb_tl_rate, which belongs to the default
        // server alone.
        QCOMPARE(rates.value(u"Pandora"_s), 350.0); // zero is no rate
        // The stored key has a leading blank; keys are trimmed so that the rate is found under the
        // listed name.
        QCOMPARE(rates.value(u"Felis"_s), 333.0);
        QCOMPARE(rates.value(u"Eski"_s), 300.0); // a stored rate of a server no longer listed stays
        // Each listed server needs an entry of its own, since QMap::value would give 0.0 for a
        // missing one.
        for (const QString& name : merchant::get_all_server_names(settings))
            QVERIFY(rates.contains(name));

        QCOMPARE(merchant::get_server_gb_tl(settings, u"Atlas"_s), 380.0);
        QCOMPARE(merchant::get_server_gb_tl(settings, u"Zero"_s), 410.0);
        // The name asked for is trimmed as well, so both sides of the lookup ignore outer blanks.
        QCOMPARE(merchant::get_server_gb_tl(settings, u" Yeni "_s), 275.5);
        QCOMPARE(merchant::get_server_gb_tl(settings, u"Bilinmeyen"_s), 350.0);
        QCOMPARE(merchant::get_server_gb_tl(settings, u""_s), 410.0); // no server: the default one

        // gb_tl_rate does not override an entry of its own server.
        QVariantMap both = settings;
        // Replaces the whole rate table in a copy, leaving Zero with two candidates: 500 from the
        // table and 410 from gb_tl_rate. The table entry wins.
        both[u"server_gb_rates"_s] = QVariantMap{{u"Zero"_s, 500}};
        QCOMPARE(merchant::get_server_gb_tl(both, u"Zero"_s), 500.0);

        // Checks the constant by name and, on the next line, by its number, so a changed default
        // is noticed.
        QCOMPARE(merchant::get_server_gb_tl(QVariantMap(), u"Atlas"_s), merchant::DEFAULT_GB_TL);
        QCOMPARE(merchant::get_server_rates_map(QVariantMap()).value(u"Atlas"_s), 350.0);
    }
};

// Supplies main() with a core application and no GUI, so the tests run without a display. The moc
// file comes after the class because Q_OBJECT is used in a source file and the generated code
// needs the full class definition.
QTEST_GUILESS_MAIN(MoneyTest)
#include "test_money.moc"
