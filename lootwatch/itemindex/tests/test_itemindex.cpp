/*
 * Pins the item catalog, the default prices, the similarity ratio and the canonical name matcher
 * to literal expected values. The catalog checks come first because the later price and matching
 * rows depend on particular names, row positions and prices in that table. Matching is tested in
 * two ways: hand-built cases compare both the bounded and the exhaustive search with a written
 * answer, and a seeded set of misread names compares the two searches with each other. A change to
 * a catalog row, a weight or a threshold can therefore move expectations in several tests at once.
 */
#include "itemindex/itemindex.h"
#include "noisy_names.h"

#include "core/text.h"

#include <QSet>
#include <QtTest>

#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using itemindex::find_canonical_item;
using itemindex::find_canonical_item_reference;
using itemindex::get_default_price;
using itemindex::KO_ITEMS_DATA;
using itemindex::ratio;

using OptText = std::optional<QString>;
// Lets the optional serve as a column type for addColumn and QFETCH, so a row can hold "absent" as
// a value separate from empty text.
Q_DECLARE_METATYPE(OptText)

namespace {

// The quotes keep an empty text apart from an absent one in failure messages; the lenient input
// guard can return either.
QString show(const OptText& v) {
    return v ? u"\""_s + *v + u"\""_s : u"<absent>"_s;
}

// Gives the absent value the exact column type, since streaming a bare std::nullopt into a row
// would not match OptText.
OptText absent() {
    return std::nullopt;
}

} // namespace

// Qt Test pairs a slot named X_data with the slot X: the first fills a table, and the second runs
// once per row and reads its columns by name with QFETCH. A column's name and type must therefore
// agree in both slots.
class ItemIndexTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- catalog table -------------------------------------------------------------------------
    void catalog_has_its_rows_names_and_prices_without_stray_blanks() {
        const auto& rows = KO_ITEMS_DATA();
        QCOMPARE(rows.size(), 653);
        QSet<QString> names, folded;
        QSet<qint64> prices;
        for (const auto& row : rows) {
            names.insert(row.name);
            folded.insert(core::lower(row.name));
            prices.insert(row.default_price);
            QVERIFY2(!row.name.isEmpty() && row.name == row.name.trimmed(), qPrintable(row.name));
            QVERIFY(row.default_price >= 200 && row.default_price <= 600000000);
            // Catalog names this short stay far below the 96 characters covered by the matcher's
            // coverage table and the 255 its histograms allow, which leaves the slower paths to
            // long inputs and long caller names.
            QVERIFY(core::code_points(row.name) <= 34);
        }
        // 653 rows with 643 distinct names leave ten surplus rows, one for each repeated name.
        // Folding case merges just one more pair, "Piece Of Rage" and "Piece of Rage", which gives
        // 642.
        QCOMPARE(names.size(), 643);
        QCOMPARE(folded.size(), 642);
        QCOMPARE(prices.size(), 115);
        QCOMPARE(rows.at(0).name, u"Dark Knight Crossbow"_s);
        QCOMPARE(rows.at(79).name, u"Ruahue"_s);
        QCOMPARE(rows.at(652).name, u"Warrior Chitin Shell Pauldron"_s);
        // Indexes here count from 0, so this is the row right after the one that the repeated-name
        // table below calls 463. Its spelling with U+011F is a name of its own and must not be
        // merged with "Strengthened Darkness Spirit Stone".
        QCOMPARE(rows.at(463).name, u"Strengthened Darknes\u011FSpirit Stone"_s);
    }

    void catalog_categories_come_in_their_rows_and_runs() {
        // Label, rows, runs, in the order of each label's first row.
        const QList<std::tuple<QString, int, int>> expected = {
            {u"Dark Knight Silah"_s, 6, 1},
            {u"Fragment"_s, 8, 3},
            {u"Kalkan"_s, 16, 1},
            {u"Kemer"_s, 16, 1},
            {u"Kolye"_s, 20, 1},
            {u"Krowaz/UTC Silah"_s, 20, 1},
            {u"Kutu/Gem"_s, 23, 1},
            {u"Küpe"_s, 13, 1},
            {u"Maden/Bar"_s, 9, 1},
            {u"Maden/Cevher"_s, 6, 1},
            {u"Materyal"_s, 139, 4},
            {u"Pot/Tüketim"_s, 23, 2},
            {u"Görev / Materyal"_s, 12, 4},
            {u"Old Takı"_s, 47, 1},
            {u"Scroll"_s, 28, 1},
            {u"Silah"_s, 80, 1},
            {u"Unique Silah"_s, 31, 1},
            {u"Yüzük"_s, 19, 1},
            {u"Zırh"_s, 137, 1},
        };
        QStringList order;
        QHash<QString, int> count, runs;
        QString previous;
        for (const auto& row : KO_ITEMS_DATA()) {
            if (!order.contains(row.category)) order.append(row.category);
            ++count[row.category];
            // A run begins wherever the label differs from the row before, and the empty starting
            // value makes the first row open one. "Fragment" with 8 rows in 3 runs thus sits in
            // three separate stretches, so regrouping the rows by category would fail here even
            // with unchanged totals.
            if (row.category != previous) ++runs[row.category];
            previous = row.category;
        }
        QCOMPARE(order.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const auto& [label, rows, run_count] = expected.at(i);
            QCOMPARE(order.at(i), label);
            QCOMPARE(count.value(label), rows);
            QCOMPARE(runs.value(label), run_count);
        }
    }

    // Row numbers in this table count from 1, so "Blood of Glyph" at 149 is rows.at(148). Some
    // pairs differ only in price and one only in category, which is why both are checked for each
    // row.
    void a_repeated_name_keeps_both_rows_with_their_own_category_and_price_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("first_row");
        QTest::addColumn<QString>("first_category");
        QTest::addColumn<qint64>("first_price");
        QTest::addColumn<int>("second_row");
        QTest::addColumn<QString>("second_category");
        QTest::addColumn<qint64>("second_price");
        const QString mat = u"Materyal"_s, quest = u"Görev / Materyal"_s, pot = u"Pot/Tüketim"_s;
        QTest::newRow("Blood of Glyph")
            << u"Blood of Glyph"_s << 149 << mat << qint64(250000) << 455 << quest << qint64(200000);
        QTest::newRow("Medal for the Leader")
            << u"Medal for the Leader"_s << 158 << mat << qint64(100000) << 459 << quest << qint64(300000);
        QTest::newRow("Piece Of Rage") << u"Piece Of Rage"_s << 160 << u"Fragment"_s << qint64(200000) << 458
                                       << u"Fragment"_s << qint64(500000);
        QTest::newRow("Strengthened Darkness Spirit Stone")
            << u"Strengthened Darkness Spirit Stone"_s << 161 << mat << qint64(500000) << 463 << quest
            << qint64(500000);
        QTest::newRow("Water of Favors")
            << u"Water of Favors"_s << 163 << pot << qint64(20000) << 342 << pot << qint64(1000);
        QTest::newRow("Apples of Tolvane")
            << u"Apples of Tolvane"_s << 164 << quest << qint64(10000) << 326 << pot << qint64(500);
        QTest::newRow("Broken Horn of Centaurus") << u"Broken Horn of Centaurus"_s << 165 << mat
                                                  << qint64(100000) << 461 << quest << qint64(250000);
        QTest::newRow("Unstable Centaur' Heart") << u"Unstable Centaur' Heart"_s << 166 << quest
                                                 << qint64(100000) << 460 << quest << qint64(250000);
        QTest::newRow("Dungeon Key") << u"Dungeon Key"_s << 185 << mat << qint64(50000) << 456 << quest
                                     << qint64(100000);
        QTest::newRow("Spell Stone of Powder")
            << u"Spell Stone of Powder"_s << 245 << mat << qint64(150000) << 466 << quest << qint64(80000);
    }
    void a_repeated_name_keeps_both_rows_with_their_own_category_and_price() {
        QFETCH(QString, name);
        QFETCH(int, first_row);
        QFETCH(QString, first_category);
        QFETCH(qint64, first_price);
        QFETCH(int, second_row);
        QFETCH(QString, second_category);
        QFETCH(qint64, second_price);
        const auto& rows = KO_ITEMS_DATA();
        QList<int> at;
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows.at(i).name == name) at.append(int(i) + 1);
        // Comparing the whole list of positions also fails on a third row with the same name, not
        // just on a moved one.
        QCOMPARE(at, (QList<int>{first_row, second_row}));
        QCOMPARE(rows.at(first_row - 1).category, first_category);
        QCOMPARE(rows.at(first_row - 1).default_price, first_price);
        QCOMPARE(rows.at(second_row - 1).category, second_category);
        QCOMPARE(rows.at(second_row - 1).default_price, second_price);
        // The lookup answers with the first row, the map with the last.
        QCOMPARE(get_default_price(name), first_price);
        QCOMPARE(itemindex::get_default_item_prices_dict().value(name).toLongLong(), second_price);
    }

    void only_these_names_repeat() {
        QHash<QString, int> seen;
        for (const auto& row : KO_ITEMS_DATA())
            ++seen[row.name];
        int repeated = 0;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            // With no name allowed more than twice, the count of ten below accounts for the whole
            // gap between 653 rows and 643 names.
            QVERIFY(it.value() <= 2);
            repeated += it.value() == 2;
        }
        QCOMPARE(repeated, 10);
    }

    // ---- default prices ------------------------------------------------------------------------
    void default_price_is_the_first_rows_and_unknown_names_get_the_fallback_data() {
        QTest::addColumn<OptText>("name");
        QTest::addColumn<qint64>("price");
        // The fallback equals the real price of some rows, such as the first "Medal for the
        // Leader", so a caller cannot tell an unknown name from a known one by the price alone.
        QTest::newRow("absent") << absent() << qint64(100000);
        QTest::newRow("empty") << OptText(u""_s) << qint64(100000);
        QTest::newRow("blanks only") << OptText(u"   \t "_s) << qint64(100000);
        QTest::newRow("exact") << OptText(u"Dark Knight Crossbow"_s) << qint64(400000000);
        QTest::newRow("mixed case") << OptText(u"dARK kNIGHT cROSSBOW"_s) << qint64(400000000);
        QTest::newRow("surrounding blanks, tab, line break")
            << OptText(u" \tDark Knight Crossbow\n "_s) << qint64(400000000);
        // Trimming covers Unicode blanks such as U+00A0 and U+3000 as well as the ASCII ones.
        QTest::newRow("no-break space trimmed")
            << OptText(u"\u00A0Dark Knight Crossbow\u3000"_s) << qint64(400000000);
        QTest::newRow("inner blanks not collapsed") << OptText(u"Dark  Knight Crossbow"_s) << qint64(100000);
        QTest::newRow("first of two rows") << OptText(u"Water of Favors"_s) << qint64(20000);
        // The spelling "Piece of Rage" has its own row priced at 500000, but the lookup key is
        // lower-cased and row 160, "Piece Of Rage", claimed that key first with 200000.
        QTest::newRow("case-only twin answers row 160") << OptText(u"Piece of Rage"_s) << qint64(200000);
        QTest::newRow("case-only twin upper") << OptText(u"PIECE OF RAGE"_s) << qint64(200000);
        QTest::newRow("Apples first row") << OptText(u"Apples of Tolvane"_s) << qint64(10000);
        QTest::newRow("Apple singular") << OptText(u"Apple of Tolvane"_s) << qint64(1000);
        QTest::newRow("non-ASCII row")
            << OptText(u"Strengthened Darknes\u011FSpirit Stone"_s) << qint64(500000);
        QTest::newRow("capitals") << OptText(u"IRON SHIELD"_s) << qint64(300000);
        // The folded key does not equal "iron shield", so the price lookup falls back. The name
        // matcher still reaches "Iron Shield" from the same text, because it goes on to score
        // after its exact passes miss.
        QTest::newRow("dotted capital I is not i") << OptText(u"\u0130RON SHIELD"_s) << qint64(100000);
        QTest::newRow("dotless i is not i") << OptText(u"\u0131ron Shield"_s) << qint64(100000);
        QTest::newRow("lowest") << OptText(u"Bread"_s) << qint64(200);
        QTest::newRow("highest ROF") << OptText(u"ROF"_s) << qint64(600000000);
        QTest::newRow("highest Felankor") << OptText(u"Ring of the Felankor"_s) << qint64(600000000);
        QTest::newRow("unknown") << OptText(u"Zombie Eyes"_s) << qint64(100000);
    }
    void default_price_is_the_first_rows_and_unknown_names_get_the_fallback() {
        QFETCH(OptText, name);
        QFETCH(qint64, price);
        QCOMPARE(get_default_price(name), price);
    }

    void price_table_follows_first_row_order_and_copies_stay_apart() {
        core::OrderedMap prices = itemindex::get_default_item_prices_dict();
        QCOMPARE(prices.size(), 643);
        // Order of each name's first row.
        QStringList first_order;
        for (const auto& row : KO_ITEMS_DATA())
            if (!first_order.contains(row.name)) first_order.append(row.name);
        QCOMPARE(prices.keys(), first_order);
        // The table keeps case, so the twins are two keys. The first gets 500000 because row 458
        // replaces the 200000 of row 160; the second has that price from its own row.
        QCOMPARE(prices.value(u"Piece Of Rage"_s).toLongLong(), qint64(500000));
        QCOMPARE(prices.value(u"Piece of Rage"_s).toLongLong(), qint64(500000));
        // A changed copy leaves the table and later answers alone.
        prices.insert(u"Bread"_s, qint64(1));
        prices.insert(u"Extra"_s, qint64(5));
        const core::OrderedMap again = itemindex::get_default_item_prices_dict();
        QCOMPARE(again.size(), 643);
        QCOMPARE(again.value(u"Bread"_s).toLongLong(), qint64(200));
        QCOMPARE(get_default_price(u"Bread"_s), qint64(200));
    }

    // ---- similarity ratio ----------------------------------------------------------------------
    void similarity_ratio_matches_the_reference_values_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<double>("expected");
        const QString x199 = QString(199, u'x');
        const QString x200 = QString(200, u'x');
        QTest::newRow("both empty") << u""_s << u""_s << 1.0;
        QTest::newRow("one empty") << u"abc"_s << u""_s << 0.0;
        QTest::newRow("equal") << u"blue gem"_s << u"blue gem"_s << 1.0;
        // Only "em" matches, as the ratio does not fold case: 2 × 2 / 6. Callers have to
        // lower-case both texts first, as the matcher does.
        QTest::newRow("case counts") << u"Gem"_s << u"gem"_s << 4.0 / 6.0;
        QTest::newRow("overlap") << u"abcd"_s << u"bcde"_s << 0.75;
        // The first single-character match found is "t", at the start of a but the end of b, so
        // nothing is left to compare on either side and the result is 2 × 1 / 8. The other way
        // round, "d" matches first and leaves "iet" against "e", which adds a second match and
        // gives 2 × 2 / 8.
        QTest::newRow("tide vs diet") << u"tide"_s << u"diet"_s << 0.25;
        QTest::newRow("diet vs tide") << u"diet"_s << u"tide"_s << 0.5;
        // The first "a" pairs with the first "a" of b, leaving "a" against "ba" for a second
        // match: 4 / 5. Pairing it with the last "a" of b would leave nothing to the right and
        // give 2 / 5.
        QTest::newRow("ties: earliest block in a, then in b") << u"aa"_s << u"aba"_s << 0.8;
        QTest::newRow("gem in redgem") << u"gem"_s << u"redgem"_s << 6.0 / 9.0;
        QTest::newRow("chitin in chitinbow") << u"chitin"_s << u"chitinbow"_s << 0.8;
        // 28 / 34 is about 0.824 and just clears the matcher's 0.82 gate for inputs with fewer
        // words than the candidate. The next row, 26 / 33 or about 0.788, falls short, and the two
        // matching cases further down rest on this difference.
        QTest::newRow("whitespace-free blessed upgrade")
            << u"blessedupgrade"_s << u"blessedupgradescroll"_s << 28.0 / 34.0;
        QTest::newRow("whitespace-free blessed scroll")
            << u"blessedscroll"_s << u"blessedupgradescroll"_s << 26.0 / 33.0;
        // The character takes two UTF-16 units, so counting units would give 4 / 5 instead of 2 /
        // 3.
        QTest::newRow("code points, not UTF-16 units") << u"\U0001D538"_s << u"a\U0001D538"_s << 2.0 / 3.0;
        QTest::newRow("combining dot is its own character") << u"i\u0307ron"_s << u"iron"_s << 8.0 / 9.0;
        // A second text of 200 or more: its frequent characters cannot seed a block.
        QTest::newRow("short second text: normal matching") << u"yxx"_s << x199 << 4.0 / 202.0;
        // Every "x" in b is too frequent to seed a block, and widening starts from the beginning
        // of both texts, where "y" meets "x", so nothing matches.
        QTest::newRow("long second text: no seed, no widening match") << u"yxx"_s << x200 << 0.0;
        QTest::newRow("long first text: rule not applied") << x200 << u"yxx"_s << 4.0 / 203.0;
        // No seed exists here either, but the empty block at the start of both texts widens over
        // two equal "x" and so counts 2 of 203 characters.
        QTest::newRow("long second text: widened from the start") << u"xxy"_s << x200 << 4.0 / 203.0;
        // The seed "q" is last in a and first in b, so it has no room to widen and leaves no range
        // on either side that is non-empty in both texts. Without the frequency rule the five "x"
        // would match and give 10 / 206.
        QTest::newRow("long second text: rare seed only") << u"xxxxxq"_s << (u"q"_s + x199) << 2.0 / 206.0;
        // The seed "q" grows by two "x" on each side, so all five characters of a match.
        QTest::newRow("long second text: seed widened over frequent neighbours")
            << u"xxqxx"_s << (QString(100, u'x') + u"q"_s + QString(99, u'x')) << 10.0 / 205.0;
    }
    void similarity_ratio_matches_the_reference_values() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(double, expected);
        // QCOMPARE allows a tiny relative difference between doubles, so expectations can be
        // written as twice the matched count over the total length.
        QCOMPARE(ratio(a, b), expected);
    }

    // ---- canonical item names ------------------------------------------------------------------
    void canonical_match_is_the_same_fast_and_plain_for_every_guard_data() {
        QTest::addColumn<OptText>("input");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("slot");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<OptText>("expected");
        const QStringList none;
        const QStringList slot_bus = {u"blessed upgrade scroll"_s};
        // Puts the often omitted lists last as defaults, then streams the values in the order the
        // columns were added, which differs from the parameter order.
        const auto row = [&](const char* name, OptText input, bool strict, OptText expected,
                             const QStringList& existing = {}, const QStringList& slot = {}) {
            QTest::newRow(name) << input << existing << slot << strict << expected;
        };
        // Input guard.
        row("absent, lenient", absent(), false, absent());
        row("absent, strict", absent(), true, absent());
        row("empty, lenient", OptText(u""_s), false, OptText(u""_s));
        row("empty, strict", OptText(u""_s), true, absent());
        // The length guard looks at the trimmed text before cleaning, and lenient mode answers it
        // with empty text. "x." below has two characters, passes the guard and is returned as its
        // cleaned form "x" when nothing matches.
        row("one character after trim, lenient", OptText(u" x "_s), false, OptText(u""_s));
        row("one character after trim, strict", OptText(u" x "_s), true, absent());
        row("cleaned to one character, lenient", OptText(u"x."_s), false, OptText(u"x"_s));
        row("cleaned to one character, strict", OptText(u"x."_s), true, absent());
        // Stripping the punctuation would leave nothing, so the matcher goes back to the trimmed
        // input.
        row("punctuation only keeps raw, lenient", OptText(u"***"_s), false, OptText(u"***"_s));
        row("punctuation only, strict", OptText(u"***"_s), true, absent());
        // Cleaning then the exact catalog pass.
        row("digit marker", OptText(u"1. Blue Gem"_s), true, OptText(u"Blue Gem"_s));
        row("letter marker", OptText(u"x Blue Gem"_s), true, OptText(u"Blue Gem"_s));
        row("colon marker", OptText(u"a: Blue Gem"_s), true, OptText(u"Blue Gem"_s));
        row("dashes at both ends", OptText(u"- Blue Gem -"_s), true, OptText(u"Blue Gem"_s));
        row("brackets", OptText(u"[Blue Gem]"_s), true, OptText(u"Blue Gem"_s));
        row("trailing full stop", OptText(u"Blue Gem."_s), true, OptText(u"Blue Gem"_s));
        row("capitals", OptText(u"BLUE GEM"_s), true, OptText(u"Blue Gem"_s));
        // Only a lower-case letter or a digit counts as a list marker, so "b. blue gem" reaches
        // the scoring. Its eight-character window "blue gem" matches fully and scores (8 /
        // 11)^0.35, about 0.89, which beats the whole-text ratio of 16 / 19.
        row("upper-case marker stays, scored", OptText(u"B. Blue Gem"_s), true, OptText(u"Blue Gem"_s));
        row("two-digit marker stays, scored", OptText(u"10. Blue Gem"_s), true, OptText(u"Blue Gem"_s));
        row("inner hyphen stays, lenient", OptText(u"Blue-Gem"_s), false, OptText(u"Blue-Gem"_s));
        row("cleaned text in its own case", OptText(u"[Qwzjv Kxq]"_s), false, OptText(u"Qwzjv Kxq"_s));
        row("non-ASCII punctuation at the ends", OptText(u"\u00ABQwzjv\u2026"_s), false, OptText(u"Qwzjv"_s));
        row("underscore is a word character", OptText(u"_qwzjv_"_s), false, OptText(u"_qwzjv_"_s));
        row("digit then blank is a marker", OptText(u"3 Blue Gem"_s), true, OptText(u"Blue Gem"_s));
        row("no-break space separates words", OptText(u"Blue\u00A0Gem"_s), true, OptText(u"Blue Gem"_s));
        // Multi-word gate.
        row("one word against two-word gems", OptText(u"Gem"_s), true, absent());
        row("prefix of many chitin names", OptText(u"Chitin"_s), true, absent());
        // "bluegem" reaches 8 / 11 against "blue", over the 0.7 needed, but only 6 / 10 against
        // "gem". One word of two is a share of 0.5, under the required 0.6.
        row("glued words match 1 of 2", OptText(u"Bluegem"_s), true, absent());
        // The hyphen makes the input longer, so "blue" drops to 8 / 12 and no longer counts as
        // present.
        row("hyphenated words match 0 of 2", OptText(u"Blue-Gem"_s), true, absent());
        // Two of three candidate words are present, a share of about 0.67, and the whitespace-free
        // ratio passes as well.
        row("two of three words", OptText(u"Blessed Upgrade"_s), true, OptText(u"Blessed Upgrade Scroll"_s));
        row("whitespace-free ratio under 0.82", OptText(u"Blessed Scroll"_s), true, absent());
        // Worked example and case-only twins.
        row("misspelt scroll", OptText(u"Blesed Upgrade Scrol"_s), true,
            OptText(u"Blessed Upgrade Scroll"_s));
        row("twin by exact pass", OptText(u"piece of rage"_s), true, OptText(u"Piece Of Rage"_s));
        // Both twins are the same text once lower-cased and so score equally; the one earlier in
        // the table wins. The bounded search visits candidates in a different order and needs its
        // index comparison to keep this rule.
        row("equal scores go to the first", OptText(u"Piece of Rag"_s), true, OptText(u"Piece Of Rage"_s));
        row("dotted capital I scored", OptText(u"\u0130RON SHIELD"_s), true, OptText(u"Iron Shield"_s));
        // Letters the chat's fonts draw alike.
        row("m read for rn", OptText(u"Hom Bow"_s), true, OptText(u"Horn Bow"_s));
        // Both sides are folded from "rn" to "m" before comparing, so the answer is found without
        // scoring and comes back in the catalog's spelling.
        row("m read for rn, last word", OptText(u"Solid Hom"_s), true, OptText(u"Solid Horn"_s));
        row("m read for rn, lower case", OptText(u"booro hom"_s), true, OptText(u"Booro Horn"_s));
        // The catalog also holds "Broken Horn of Centaurus", which folds to the same text. The
        // plain exact pass has to run before the look-alike pass, or this row could be answered
        // with the other name.
        row("a catalog row spelt with m stays", OptText(u"Broken Hom of Centaurus"_s), true,
            OptText(u"Broken Hom of Centaurus"_s));
        // Within the look-alike pass the caller's lists are tried before the catalog, and the
        // entry is returned in the caller's own case.
        row("m read for rn in a slot name", OptText(u"Hom Crossbow"_s), true, OptText(u"horn crossbow"_s),
            none, QStringList{u"horn crossbow"_s});
        // Caller lists.
        row("slot outweighs the catalog", OptText(u"Blesed Upgrade Scrol"_s), true,
            OptText(u"blessed upgrade scroll"_s), none, slot_bus);
        row("slot exact pass first", OptText(u"Blessed Upgrade Scroll"_s), true,
            OptText(u"blessed upgrade scroll"_s), none, slot_bus);
        row("existing exact as written", OptText(u"blue gem"_s), true, OptText(u"BLUE GEM"_s),
            QStringList{u"BLUE GEM"_s});
        // All three spellings fold to the same text, so the answer shows the search order:
        // existing items, then slot items, then the catalog.
        row("existing before slot", OptText(u"Blue Gem"_s), true, OptText(u"Blue gem"_s),
            QStringList{u"Blue gem"_s}, QStringList{u"blue gem"_s});
        // The blank entry is skipped, and the other is returned without its surrounding blanks
        // rather than as the caller wrote it.
        row("entries trimmed", OptText(u"Blue Gem"_s), true, OptText(u"blue gem"_s), none,
            QStringList{u"   "_s, u"  blue gem \t"_s});
        // Catalog names are looked up with case, so "blue gem" becomes an extra candidate with
        // weight 1.2 beside the catalog's "Blue Gem" at 1.0. Passing "Blue Gem" itself would raise
        // the weight of the catalog entry instead.
        row("copy of a catalog name wins at equal similarity", OptText(u"Blue Gemm"_s), true,
            OptText(u"blue gem"_s), none, QStringList{u"blue gem"_s});
        // Seven of nine characters match, a ratio of 14 / 18. That is under the 0.8 a word needs,
        // so only the metric part counts: 0.778 × 0.7 = 0.544, and the slot weight of 1.2 lifts it
        // to 0.653.
        row("slot weight lifts 0.544 over 0.65", OptText(u"qwzjvkxab"_s), true, OptText(u"qwzjvkxcd"_s), none,
            QStringList{u"qwzjvkxcd"_s});
        row("unweighted 0.544 is refused", OptText(u"qwzjvkxab"_s), true, absent());
        // Six of eight characters give 0.75 × 0.7 = 0.525. The slot weight makes that 0.63, still
        // refused, while the existing-item weight of 1.35 in the next case makes it about 0.709.
        row("slot weight not enough for 0.525", OptText(u"qwzjvkab"_s), true, absent(), none,
            QStringList{u"qwzjvkcd"_s});
        row("existing weight enough for 0.525", OptText(u"qwzjvkab"_s), true, OptText(u"qwzjvkcd"_s),
            QStringList{u"qwzjvkcd"_s});
        // Both entries score 0.75 × 0.7 × 1.35, so the order in the caller's list decides, as the
        // next case confirms by swapping them.
        row("equal caller names: first listed", OptText(u"abcz"_s), true, OptText(u"abcx"_s),
            QStringList{u"abcx"_s, u"abcy"_s});
        row("equal caller names: order decides", OptText(u"abcz"_s), true, OptText(u"abcy"_s),
            QStringList{u"abcy"_s, u"abcx"_s});
        // Only the word gate refuses this pair. Its text ratio of 22 / 30 and one matched word of
        // two would score about 0.66 before weighting and 0.9 after it.
        row("candidate word share 1 of 2 fails", OptText(u"qwertyuiop zxcv"_s), true, absent(),
            QStringList{u"qwertyuiop asdf"_s});
        // "asdx" against "asdf" is 0.75: enough for the gate's 0.7, but below the 0.8 that would
        // add it to the word part of the score.
        row("candidate word at 0.75 counts", OptText(u"qwertyuiop asdx"_s), true,
            OptText(u"qwertyuiop asdf"_s), QStringList{u"qwertyuiop asdf"_s});
        // The share is exactly 0.6, and the gate refuses only what lies below it.
        row("candidate word share 3 of 5 passes", OptText(u"qwertyuiop asdfghjkl zxcvbnm yyyy zzzz"_s), true,
            OptText(u"qwertyuiop asdfghjkl zxcvbnm mnbv lkjh"_s),
            QStringList{u"qwertyuiop asdfghjkl zxcvbnm mnbv lkjh"_s});
        row("candidate word share 2 of 5 fails", OptText(u"qwertyuiop asdfghjkl xxxx yyyy zzzz"_s), true,
            absent(), QStringList{u"qwertyuiop asdfghjkl zxcvbnm mnbv lkjh"_s});
    }
    void canonical_match_is_the_same_fast_and_plain_for_every_guard() {
        QFETCH(OptText, input);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, slot);
        QFETCH(bool, strict);
        QFETCH(OptText, expected);
        const OptText fast = find_canonical_item(input, existing, slot, strict);
        // Both searches are held to the written answer, because a mistake in the cleaning or exact
        // passes they share would leave them in agreement with each other.
        QVERIFY2(fast == expected, qPrintable(show(fast) + u" != "_s + show(expected)));
        const OptText plain = find_canonical_item_reference(input, existing, slot, strict);
        QVERIFY2(plain == expected, qPrintable(u"plain: "_s + show(plain)));
    }

    void entry_names_take_the_first_text_and_refuse_empty_entries() {
        const QVariantList entries = {u"Blue Gem"_s, QVariant(QVariantList{u"Red Gem"_s, 3}),
                                      QVariant(QStringList{u"Opal"_s}), 42};
        QCOMPARE(itemindex::item_entry_names(entries),
                 (QStringList{u"Blue Gem"_s, u"Red Gem"_s, u"Opal"_s, u"42"_s}));
        // The first entry is valid, so the exception shows that one empty entry rejects the whole
        // list instead of being skipped.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 itemindex::item_entry_names({u"Opal"_s, QVariant(QVariantList{})}));
    }

    // The bounded search must pick exactly what scoring every candidate in order picks.
    void fast_equals_plain() {
        const QStringList names = itemindex_testing::noisy_names(1000);
        QStringList slot;
        for (qsizetype i = 0; i < 12; ++i)
            slot.append(core::lower(names.at(i * 7)));
        slot.append(core::lower(KO_ITEMS_DATA().at(300).name));
        slot.append(u"blue gem"_s);
        // At 235 characters this entry still fits the histograms but is long enough for the
        // frequent-character rule of the ratio and lies beyond the precomputed coverage table, so
        // both of those paths take part in the comparison.
        slot.append(QString(130, u'e') + u" scroll of the long name "_s + QString(80, u'a'));
        // "Blue Gem" raises the catalog entry to 1.35 while "blue gem" in the slot list stays a
        // separate candidate at 1.2, so raised catalog weights and extra candidates compete in one
        // call.
        const QStringList existing = {u"Blue Gem"_s, u"Lion Scrol"_s, names.at(3)};
        int accepted = 0;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString& n = names.at(i);
            // Strict mode turns a refusal into an absent result, which is what lets has_value()
            // count the accepted names.
            const OptText fast = find_canonical_item(n, {}, {}, true);
            const OptText plain = find_canonical_item_reference(n, {}, {}, true);
            QVERIFY2(fast == plain, qPrintable(n + u": "_s + show(fast) + u" vs "_s + show(plain)));
            accepted += fast.has_value();
            if (i % 4 == 0) {
                const OptText fast_lists = find_canonical_item(n, existing, slot, false);
                const OptText plain_lists = find_canonical_item_reference(n, existing, slot, false);
                QVERIFY2(fast_lists == plain_lists, qPrintable(n + u" with lists: "_s + show(fast_lists) +
                                                               u" vs "_s + show(plain_lists)));
            }
        }
        // The generator must produce mostly recoverable names for the comparison to mean much.
        QVERIFY(accepted > 700);
        // Some names must also be refused, so that the two searches are compared on rejection as
        // well.
        QVERIFY(accepted < 1000);
    }
};

// Runs on a core application without a GUI, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ItemIndexTest)
#include "test_itemindex.moc"
