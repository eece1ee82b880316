// Filters, sort orders and readers of the trading tabs, without widgets.
#include "stallbook/logic.h"
#include "testsupport/fake_app.h"

#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::inv;
using testsupport::sale;

// Qt Test stores data columns through the meta-type system, and this makes StockQuery known to it
// for addColumn and QFETCH. The macro has to stand outside any namespace, after the type is
// complete.
Q_DECLARE_METATYPE(stallbook::StockQuery)

namespace {

// A valid QVariant that holds a null pointer, which is not the same as a default QVariant(), an
// invalid one. The character rows below use both, because the filter has to treat either as no
// value.
const QVariant MISSING = QVariant::fromValue(nullptr);

// Reduces result rows to their ids in result order, so one comparison checks which rows were kept,
// how they were ordered and that none came twice.
QList<qint64> ids_of(const QVariantList& rows) {
    QList<qint64> out;
    for (const QVariant& r : rows)
        out << core::integer(r, u"id"_s);
    return out;
}

// The records held compact, as the data service holds the stock and the sales.
QVariantList held_compact(const QVariantList& list) {
    QVariantList out;
    // Entries that are not records pass through unchanged, so the compact list keeps the length
    // and positions of the plain one and both can share the same expected ids.
    for (const QVariant& v : list)
        out.append(core::is_record(v) ? core::CompactRecord::hold(v.toMap()) : v);
    return out;
}

// Sets nothing but the sort key. The data rows count on the defaults of the other fields: depleted
// lots hidden, and no limit on server, category, character or search text. A row then changes just
// the fields it is about.
stallbook::StockQuery query(const QString& sort = u"newest"_s) {
    stallbook::StockQuery q;
    q.sort_m = sort;
    return q;
}

} // namespace

// Most slots here come in pairs: the slot ending in _data declares columns and rows, and Qt Test
// then runs the slot of the same name once per row, where QFETCH reads the columns. The pairing
// goes by name alone, so both must be renamed together, and a column name must match its QFETCH
// variable.
class TestRows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stock_filter_hides_depleted_matches_fields_exactly_and_searches_in_turkish_case_data();
    void stock_filter_hides_depleted_matches_fields_exactly_and_searches_in_turkish_case();
    void stock_sort_orders_by_cost_profit_or_name_and_keeps_ties_in_stored_order_data();
    void stock_sort_orders_by_cost_profit_or_name_and_keeps_ties_in_stored_order();
    void sales_filter_reads_missing_source_as_al_sat_and_searches_shown_fields_only_data();
    void sales_filter_reads_missing_source_as_al_sat_and_searches_shown_fields_only();
    void record_readers_read_unreadable_values_as_zero_and_saturate_instead_of_overflowing();
    void char_column_width_stays_between_195_and_285_data();
    void char_column_width_stays_between_195_and_285();
    void listed_characters_follow_server_filter();
};

void TestRows::stock_filter_hides_depleted_matches_fields_exactly_and_searches_in_turkish_case_data() {
    QTest::addColumn<QVariantList>("inventory");
    QTest::addColumn<stallbook::StockQuery>("q");
    QTest::addColumn<QList<qint64>>("expected");

    // The quantities left are 2, 0, missing, -1, 3 and the text x. Missing and unreadable ones
    // read as 0, and a lot is listed while more than 0 is left, so just ids 1 and 5 remain.
    const QVariantList depl{
        inv(1, u"A"_s, 2),  inv(2, u"B"_s, 0), inv(3, u"C"_s, 1, {{u"remaining_qty"_s, MISSING}}),
        inv(4, u"D"_s, -1), inv(5, u"E"_s, 3), inv(6, u"F"_s, 1, {{u"remaining_qty"_s, u"x"_s}})};
    QTest::newRow("depleted_hidden_in_stored_order") << depl << query() << QList<qint64>{1, 5};
    {
        auto q = query();
        q.show_dep = true;
        QTest::newRow("depleted_shown_in_their_place") << depl << q << QList<qint64>{1, 2, 3, 4, 5, 6};
    }

    // Record 1 sets no server and still matches Atlas, so that is the helper's default. Record 4
    // spells it in lower case and must not match, and the null server of record 3 matches no named
    // server but stays listed when no server is chosen.
    const QVariantList servers{inv(1, u"A"_s, 1), inv(2, u"A"_s, 1, {{u"server_name"_s, u"Zero"_s}}),
                               inv(3, u"A"_s, 1, {{u"server_name"_s, MISSING}}),
                               inv(4, u"A"_s, 1, {{u"server_name"_s, u"atlas"_s}})};
    {
        auto q = query();
        q.srv_f = u"Atlas"_s;
        QTest::newRow("server_exact_and_missing_never_matches") << servers << q << QList<qint64>{1};
    }
    QTest::newRow("server_all_lists_missing") << servers << query() << QList<qint64>{1, 2, 3, 4};

    const QVariantList cats{inv(1, u"A"_s, 1), inv(2, u"A"_s, 1, {{u"category"_s, u"Zırh"_s}}),
                            inv(3, u"A"_s, 1, {{u"category"_s, MISSING}})};
    {
        auto q = query();
        q.cat_f = u"Zırh"_s;
        QTest::newRow("category_exact_missing_dropped") << cats << q << QList<qint64>{2};
    }

    // Record 1 keeps the helper's default, which counts as general stock just like the null values
    // of records 3 and 6. Records 2 and 4 differ in case alone and belong to two different
    // characters.
    const QVariantList chars{inv(1, u"A"_s, 1),
                             inv(2, u"A"_s, 1, {{u"merchant_char"_s, u"Ali"_s}}),
                             inv(3, u"A"_s, 1, {{u"merchant_char"_s, MISSING}}),
                             inv(4, u"A"_s, 1, {{u"merchant_char"_s, u"ali"_s}}),
                             inv(5, u"A"_s, 1, {{u"merchant_char"_s, u"ALL"_s}}),
                             inv(6, u"A"_s, 1, {{u"merchant_char"_s, QVariant()}})};
    {
        auto q = query();
        q.ch_f.kind = stallbook::CharFilter::General;
        QTest::newRow("general_stock_empty_missing_or_null") << chars << q << QList<qint64>{1, 3, 6};
        q.ch_f.kind = stallbook::CharFilter::Named;
        q.ch_f.name = u"Ali"_s;
        QTest::newRow("character_exact_case") << chars << q << QList<qint64>{2};
        // The kind field carries the choice, so the name is plain data. A character really called
        // ALL finds its own lot 5 instead of lifting the filter.
        q.ch_f.name = u"ALL"_s;
        QTest::newRow("character_named_like_sentinel") << chars << q << QList<qint64>{5};
    }

    const QVariantList hay{
        inv(1, u"Kılıç"_s, 1, {{u"upgrade_level"_s, u"+7"_s}}),
        inv(2, u"Kalkan"_s, 1, {{u"merchant_char"_s, u"Veli"_s}, {u"notes"_s, u"acil satılık"_s}}),
        inv(3, u"IŞIK"_s, 1, {{u"buy_type"_s, u"Drop / Farm"_s}, {u"server_name"_s, u"Zero"_s}}),
        inv(4, u"İstanbul"_s, 1, {{u"upgrade_level"_s, MISSING}}),
    };
    // Typed text goes through search_key, which trims and lowers it, before it enters the query.
    // That is why blanks around a word do not matter and a text of blanks alone filters nothing.
    auto searching = [](const QString& typed) {
        auto q = query();
        q.q = stallbook::search_key(typed);
        return q;
    };
    // The name and the level are joined in that order with a blank between them, giving "kılıç +7"
    // for record 1. The search looks for one connected piece of text and not for separate words,
    // so the reversed order in the next row finds nothing.
    QTest::newRow("search_name_blank_level") << hay << searching(u"kılıç +7"_s) << QList<qint64>{1};
    QTest::newRow("search_level_then_name_misses") << hay << searching(u"+7 kılıç"_s) << QList<qint64>{};
    QTest::newRow("search_character_name") << hay << searching(u"veli"_s) << QList<qint64>{2};
    QTest::newRow("search_note_word") << hay << searching(u"SATILIK"_s) << QList<qint64>{};
    QTest::newRow("search_note_word_lower") << hay << searching(u"  satılık "_s) << QList<qint64>{2};
    QTest::newRow("search_buy_type") << hay << searching(u"drop / farm"_s) << QList<qint64>{3};
    QTest::newRow("search_server") << hay << searching(u"ZERO"_s) << QList<qint64>{3};
    // The stored name IŞIK is lowered to "işik" by the same rule, so it is found with dotted
    // letters and missed with the dotless ones.
    QTest::newRow("search_capital_I_is_dotted_i") << hay << searching(u"işik"_s) << QList<qint64>{3};
    QTest::newRow("search_dotless_misses_capital_I") << hay << searching(u"ışık"_s) << QList<qint64>{};
    // The lowered İ keeps a mark for its dot. Stored and typed text agree on it here, while the
    // plain i of the next row lacks that mark and misses the record.
    QTest::newRow("search_capital_dotted_I_keeps_dot") << hay << searching(u"İSTANBUL"_s) << QList<qint64>{4};
    QTest::newRow("search_plain_i_misses_dotted_I") << hay << searching(u"istanbul"_s) << QList<qint64>{};
    QTest::newRow("search_blanks_only_filter_nothing")
        << hay << searching(u"   "_s) << QList<qint64>{1, 2, 3, 4};
}

// Runs the selection on plain records and then on compact ones. The sort test calls this body too,
// so both data functions must declare the columns inventory, q and expected.
void TestRows::stock_filter_hides_depleted_matches_fields_exactly_and_searches_in_turkish_case() {
    QFETCH(QVariantList, inventory);
    QFETCH(stallbook::StockQuery, q);
    QFETCH(QList<qint64>, expected);
    QCOMPARE(ids_of(stallbook::select_stock(inventory, q)), expected);
    // The same list held compact: the same rows, the records shared, not copied.
    const QVariantList held = held_compact(inventory);
    const QVariantList rows = stallbook::select_stock(held, q);
    QCOMPARE(ids_of(rows), expected);
    for (const QVariant& r : rows)
        QVERIFY(core::compact_of(r));
}

void TestRows::stock_sort_orders_by_cost_profit_or_name_and_keeps_ties_in_stored_order_data() {
    QTest::addColumn<QVariantList>("inventory");
    QTest::addColumn<stallbook::StockQuery>("q");
    QTest::addColumn<QList<qint64>>("expected");

    // Depleted lots stay in, so their place in the order can be checked. The tax rate matters for
    // the profit order, and 3 percent is used unless a row gives another.
    auto with_dep = [](const QString& sort, double tax = 3.0) {
        auto q = query(sort);
        q.show_dep = true;
        q.tax_r = tax;
        return q;
    };
    QTest::newRow("cost_depleted_counts_as_one") << QVariantList{inv(1, u"A"_s, 0), inv(2, u"B"_s, 5)}
                                                 << with_dep(u"cost_desc"_s) << QList<qint64>{2, 1};
    // A costs 2 x 1M. B has nothing left but counts as one piece at 2M, so it ties with A and C
    // and keeps its place between them. Counted as zero pieces it would drop behind C. D has no
    // price and comes last.
    QTest::newRow("cost_ties_keep_stored_order")
        << QVariantList{inv(1, u"A"_s, 2), inv(2, u"B"_s, 0, {{u"buy_unit_coins"_s, 2'000'000}}),
                        inv(3, u"C"_s, 2), inv(4, u"D"_s, 1, {{u"buy_unit_coins"_s, MISSING}})}
        << with_dep(u"cost_desc"_s) << QList<qint64>{1, 2, 3, 4};

    const QVariantMap t500{{u"target_sell_unit_coins"_s, 1'500'000}};
    // At 3 percent tax, lot 2 gains 1,455,000 - 1,000,000 = 455,000 and lot 5 loses 515,000. Even
    // that loss ranks ahead of the lots without a target, where a null and an empty text both
    // count as none.
    QTest::newRow("profit_without_target_last_in_stored_order")
        << QVariantList{inv(1, u"A"_s, 1), inv(2, u"B"_s, 1, t500),
                        inv(3, u"C"_s, 1, {{u"target_sell_unit_coins"_s, MISSING}}),
                        inv(4, u"D"_s, 1, {{u"target_sell_unit_coins"_s, u""_s}}),
                        inv(5, u"E"_s, 1, {{u"target_sell_unit_coins"_s, 500'000}})}
        << with_dep(u"profit_desc"_s) << QList<qint64>{2, 5, 1, 3, 4};
    QTest::newRow("profit_equal_keeps_stored_order")
        << QVariantList{inv(1, u"A"_s, 1, t500),
                        inv(2, u"B"_s, 1, {{u"target_sell_unit_coins"_s, 2'000'000}}),
                        inv(3, u"C"_s, 1, t500)}
        << with_dep(u"profit_desc"_s) << QList<qint64>{2, 1, 3};
    // 10 pieces bought at 1 M, target 1.02 M: +200k without tax, negative at 3 percent. The other
    // batch makes +100k either way, so the tax rate decides the order.
    const QVariantList taxed{
        inv(1, u"A"_s, 1, {{u"buy_unit_coins"_s, 0}, {u"target_sell_unit_coins"_s, 100'000}}),
        inv(2, u"B"_s, 10, {{u"target_sell_unit_coins"_s, 1'020'000}})};
    QTest::newRow("profit_uses_tax_rate_zero")
        << taxed << with_dep(u"profit_desc"_s, 0.0) << QList<qint64>{2, 1};
    // Lot 2 sells for 10.2M, pays 306,000 tax and cost 10M, which leaves -106,000. Lot 1 cost
    // nothing and still gains, so it moves to the front.
    QTest::newRow("profit_uses_tax_rate_three")
        << taxed << with_dep(u"profit_desc"_s, 3.0) << QList<qint64>{1, 2};

    QTest::newRow("name_case_differences_are_ties")
        << QVariantList{inv(1, u"kalkan"_s, 1), inv(2, u"Balta"_s, 1), inv(3, u"KALKAN"_s, 1),
                        inv(4, u"balta"_s, 1)}
        << with_dep(u"name_asc"_s) << QList<qint64>{2, 4, 1, 3};
    // Lowered names are compared by code point and not by the Turkish alphabet: a and z come
    // first, then ç (U+00E7) and ş (U+015F).
    QTest::newRow("name_non_latin_after_latin") << QVariantList{inv(1, u"Şapka"_s, 1), inv(2, u"Zırh"_s, 1),
                                                                inv(3, u"Çekiç"_s, 1), inv(4, u"Ağ"_s, 1)}
                                                << with_dep(u"name_asc"_s) << QList<qint64>{4, 2, 3, 1};
    // The emoji is U+1F525 and sorts after U+FF21. Compared by UTF-16 unit it would come first,
    // because its leading surrogate D83D is smaller than FF21.
    QTest::newRow("name_by_code_point_not_utf16_unit")
        << QVariantList{inv(1, u"\U0001F525 Ateş"_s, 1), inv(2, u"\uFF21"_s, 1)} << with_dep(u"name_asc"_s)
        << QList<qint64>{2, 1};
    QTest::newRow("name_missing_first")
        << QVariantList{inv(1, u"a"_s, 1), inv(2, u"x"_s, 1, {{u"item_name"_s, MISSING}})}
        << with_dep(u"name_asc"_s) << QList<qint64>{2, 1};
    QTest::newRow("unknown_sort_keeps_order") << QVariantList{inv(1, u"b"_s, 1), inv(2, u"a"_s, 1)}
                                              << with_dep(u"whatever"_s) << QList<qint64>{1, 2};
}

void TestRows::stock_sort_orders_by_cost_profit_or_name_and_keeps_ties_in_stored_order() {
    // QFETCH reads from the row of the test that is running, so the shared body picks up the sort
    // rows here.
    stock_filter_hides_depleted_matches_fields_exactly_and_searches_in_turkish_case();
}

void TestRows::sales_filter_reads_missing_source_as_al_sat_and_searches_shown_fields_only_data() {
    QTest::addColumn<QVariantList>("sales");
    QTest::addColumn<QString>("srv_f");
    QTest::addColumn<QString>("src_f");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qint64>>("expected");

    // Sale 1 keeps the helper's defaults: it is found under the server Atlas, the source Al-Sat
    // and the level +7. Sale 3 has no source and sale 4 an empty one, and both count as Al-Sat.
    const QVariantList s{
        sale(1, u"Kılıç"_s),
        sale(2, u"Kalkan"_s, {{u"source_type"_s, u"Upgrade Kârı"_s}, {u"server_name"_s, u"Zero"_s}}),
        sale(3, u"Balta"_s, {{u"source_type"_s, MISSING}, {u"server_name"_s, MISSING}}),
        sale(4, u"IŞIK"_s,
             {{u"source_type"_s, u""_s}, {u"merchant_char"_s, u"Veli"_s}, {u"notes"_s, u"hızlı"_s}}),
    };
    const QString all = u"ALL"_s;
    QTest::newRow("everything") << s << all << all << QString() << QList<qint64>{1, 2, 3, 4};
    QTest::newRow("server_missing_only_under_all")
        << s << u"Atlas"_s << all << QString() << QList<qint64>{1, 4};
    QTest::newRow("source_missing_or_empty_is_al_sat")
        << s << all << u"Al-Sat"_s << QString() << QList<qint64>{1, 3, 4};
    QTest::newRow("source_upgrade") << s << all << u"Upgrade Kârı"_s << QString() << QList<qint64>{2};
    QTest::newRow("search_name_blank_level") << s << all << all << u"KILIÇ +7"_s << QList<qint64>{};
    QTest::newRow("search_name_blank_level_lower") << s << all << all << u"kılıç +7"_s << QList<qint64>{1};
    QTest::newRow("search_level_then_name_misses") << s << all << all << u"+7 kılıç"_s << QList<qint64>{};
    // The joined text of sale 2 contains "+7 zero", so a search can begin at the end of the level
    // and run on into the server.
    QTest::newRow("search_runs_across_fields") << s << all << all << u"7 zer"_s << QList<qint64>{2};
    QTest::newRow("search_character_and_notes") << s << all << all << u"veli hız"_s << QList<qint64>{4};
    QTest::newRow("search_ignores_category_and_source") << s << all << all << u"silah"_s << QList<qint64>{};
    QTest::newRow("search_ignores_amounts") << s << all << all << u"940000"_s << QList<qint64>{};
    QTest::newRow("search_capital_I_is_dotted_i") << s << all << all << u"IŞIK"_s << QList<qint64>{4};
    QTest::newRow("search_dotless_misses") << s << all << all << u"ışık"_s << QList<qint64>{};
    QTest::newRow("search_blanks_only") << s << all << all << u" \t "_s << QList<qint64>{1, 2, 3, 4};
}

void TestRows::sales_filter_reads_missing_source_as_al_sat_and_searches_shown_fields_only() {
    QFETCH(QVariantList, sales);
    QFETCH(QString, srv_f);
    QFETCH(QString, src_f);
    QFETCH(QString, typed);
    QFETCH(QList<qint64>, expected);
    QCOMPARE(ids_of(stallbook::select_sales(sales, srv_f, src_f, stallbook::search_key(typed))), expected);
    QCOMPARE(ids_of(stallbook::select_sales(held_compact(sales), srv_f, src_f, stallbook::search_key(typed))),
             expected);
}

void TestRows::record_readers_read_unreadable_values_as_zero_and_saturate_instead_of_overflowing() {
    using namespace stallbook;
    // Text is trimmed before it is read, so " 12 " gives 12. Fractions are cut towards zero: 12.9
    // gives 12 and -3.7 gives -3, where rounding down would give -4. Text without a number and
    // lists read as 0.
    const QVariantMap r{{u"a"_s, u"abc"_s}, {u"b"_s, u" 12 "_s},  {u"c"_s, 12.9},  {u"d"_s, -3.7},
                        {u"e"_s, 0},        {u"f"_s, QVariant()}, {u"g"_s, u""_s}, {u"h"_s, QVariantList{1}}};
    QCOMPARE(int_field(r, u"a"_s), 0);
    QCOMPARE(int_field(r, u"b"_s), 12);
    QCOMPARE(int_field(r, u"c"_s), 12);
    QCOMPARE(int_field(r, u"d"_s), -3);
    QCOMPARE(int_field(r, u"h"_s), 0);
    QCOMPARE(int_field(r, u"missing"_s), 0);
    // The fallback replaces any value that reads as 0, a stored 0 included, so this reader cannot
    // tell zero from missing. A negative value such as -3 is kept.
    QCOMPARE(int_field_or(r, u"e"_s, 1), 1);
    QCOMPARE(int_field_or(r, u"a"_s, 1), 1);
    QCOMPARE(int_field_or(r, u"g"_s, 1), 1);
    QCOMPARE(int_field_or(r, u"d"_s, 1), -3);

    QCOMPARE(record_id(QVariantMap{{u"id"_s, 7}}), std::optional<qint64>(7));
    // An unreadable id gives no id instead of 0, so it cannot be mistaken for a record whose id is
    // 0.
    QCOMPARE(record_id(QVariantMap{{u"id"_s, u"x"_s}}), std::nullopt);
    QCOMPARE(record_id(QVariantMap{{u"id"_s, QVariant()}}), std::nullopt);
    QCOMPARE(record_id(QVariantMap{}), std::nullopt);

    QCOMPARE(date_head(u"2024-05-01 12:30:45"_s), u"2024-05-01 12:30"_s);
    QCOMPARE(date_head(u"2024-05-01"_s), u"2024-05-01"_s);

    // This is 2 to the power of 62. Doubled, it is just one above the largest qint64, the smallest
    // overflow that sat_add can meet here.
    const qint64 big = std::numeric_limits<qint64>::max() / 2 + 1;
    QCOMPARE(sat_mul(big, 3), std::numeric_limits<qint64>::max());
    QCOMPARE(sat_mul(-big, 3), std::numeric_limits<qint64>::min());
    QCOMPARE(sat_add(big, big), std::numeric_limits<qint64>::max());
}

void TestRows::char_column_width_stays_between_195_and_285_data() {
    QTest::addColumn<int>("px");
    QTest::addColumn<int>("width");
    // The width is the text width plus 58, held between 195 and 285: 100 gives 158 and is raised
    // to 195, 200 gives 258, and 300 gives 358 and is cut to 285.
    QTest::newRow("short_names_get_the_minimum") << 100 << 195;
    QTest::newRow("in_between_adds_58") << 200 << 258;
    QTest::newRow("long_names_get_the_maximum") << 300 << 285;
}

void TestRows::char_column_width_stays_between_195_and_285() {
    QFETCH(int, px);
    QFETCH(int, width);
    QCOMPARE(stallbook::char_col_width(px), width);
}

void TestRows::listed_characters_follow_server_filter() {
    using testsupport::merchant;
    // Two records named Ali give two entries, since names are not merged. The entry that is no
    // record is skipped, and the character with a null server is listed under ALL but not under an
    // empty server text.
    const QVariantList chars{merchant(1, u"Ali"_s, u"Atlas"_s), merchant(2, u"Veli"_s, u"Zero"_s),
                             merchant(3, u"Ali"_s, u"Atlas"_s),
                             merchant(4, u"Nosrv"_s, u""_s, {{u"server_name"_s, MISSING}}),
                             QVariant(u"not a record"_s)};
    QCOMPARE(stallbook::listed_char_names(chars, u"ALL"_s),
             (QStringList{u"Ali"_s, u"Veli"_s, u"Ali"_s, u"Nosrv"_s}));
    QCOMPARE(stallbook::listed_char_names(chars, u"Atlas"_s), (QStringList{u"Ali"_s, u"Ali"_s}));
    QCOMPARE(stallbook::listed_char_names(chars, u""_s), QStringList{});
}

// Runs without creating an application object, which is enough as long as no test here creates a
// widget.
QTEST_APPLESS_MAIN(TestRows)
#include "test_logic.moc"
