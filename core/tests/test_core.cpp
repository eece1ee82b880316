/*
 * Checks core's small helpers by their results: reading numbers and texts out of variants,
 * rounding and formatting, writing and parsing JSON, lower-casing, the clock and file access. The
 * slots do not build on each other; where one has a table, its _data partner fills the rows and
 * QFETCH reads them by column name. The clock is state that outlives a slot, so the test that
 * replaces it must put the old one back. File tests write only below a temporary directory that is
 * removed with its owner.
 */
#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "core/records.h"
#include "core/text.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace Qt::StringLiterals;

class CoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In the failing rows -1 is the fallback the test slot passes to to_int(), not a number that
    // was read; the ok column separates the two.
    void to_int_reads_numbers_and_flags_unreadable_values_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("ok");
        QTest::newRow("int") << QVariant(42) << qint64(42) << true;
        QTest::newRow("big") << QVariant(qint64(9'000'000'000'000LL)) << qint64(9'000'000'000'000LL) << true;
        // Flooring would give -3 here.
        QTest::newRow("real truncates toward zero") << QVariant(-2.9) << qint64(-2) << true;
        QTest::newRow("numeric text") << QVariant(u" 17 "_s) << qint64(17) << true;
        // Text with a fraction is read as a real and then cut, so "3.7" gives 3 and is not refused
        // as a malformed integer.
        QTest::newRow("decimal text") << QVariant(u"3.7"_s) << qint64(3) << true;
        QTest::newRow("garbage text") << QVariant(u"abc"_s) << qint64(-1) << false;
        QTest::newRow("empty text") << QVariant(u""_s) << qint64(-1) << false;
        QTest::newRow("null") << QVariant() << qint64(-1) << false;
        // NaN and 1e30 have no qint64 value (the largest is about 9.2e18), and a plain cast of
        // them is undefined in C++, so both must be caught before the conversion.
        QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << qint64(-1) << false;
        QTest::newRow("huge real") << QVariant(1e30) << qint64(-1) << false;
        QTest::newRow("list") << QVariant(QVariantList{1}) << qint64(-1) << false;
    }
    void to_int_reads_numbers_and_flags_unreadable_values() {
        QFETCH(QVariant, value);
        QFETCH(qint64, expected);
        QFETCH(bool, ok);
        // Starts as true so that the failing rows pass only if to_int() really writes false.
        bool got_ok = true;
        QCOMPARE(core::to_int(value, -1, &got_ok), expected);
        QCOMPARE(got_ok, ok);
    }

    void falsy_values_read_as_defaults_but_zero_text_does_not() {
        QVERIFY(core::is_false(QVariant()));
        QVERIFY(core::is_false(QVariant(0)));
        QVERIFY(core::is_false(QVariant(0.0)));
        QVERIFY(core::is_false(QVariant(u""_s)));
        // Only an empty text counts as false. "0" has a character in it, so it is a value, even
        // though the number 0 is false.
        QVERIFY(!core::is_false(QVariant(u"0"_s)));
        QVERIFY(!core::is_false(QVariant(u"0.0"_s)));
        const QVariantMap r{
            {u"a"_s, 0}, {u"b"_s, u"0.0"_s}, {u"c"_s, u""_s}, {u"d"_s, u"2.5"_s}, {u"n"_s, QVariant()}};
        // The stored number 0 is false and gives way to the fallback 3.0, whereas the text "0.0"
        // is not false, so it is read and gives 0.0.
        QCOMPARE(core::real_or(r, u"a"_s, 3.0), 3.0);
        QCOMPARE(core::real_or(r, u"b"_s, 3.0), 0.0);
        QCOMPARE(core::real_or(r, u"c"_s, 3.0), 3.0);
        QCOMPARE(core::real_or(r, u"d"_s, 3.0), 2.5);
        QCOMPARE(core::real_or(r, u"missing"_s, 3.0), 3.0);
        // text() falls back for a null but keeps an empty text; text_or() also replaces the empty
        // one.
        QCOMPARE(core::text(r, u"n"_s, u"def"_s), u"def"_s);
        QCOMPARE(core::text(r, u"c"_s, u"def"_s), u""_s);
        QCOMPARE(core::text_or(r, u"c"_s, u"def"_s), u"def"_s);
        // The key "n" is present, but its value is invalid, and that already counts as missing.
        QVERIFY(core::is_missing(r, u"n"_s));
        QVERIFY(!core::is_missing(r, u"c"_s));
    }

    // These halves are exact in binary, so they are true ties: 1.5 and 2.5 both go to 2. The last
    // case lies just past the tie and goes up to 3.
    void round_half_even_sends_ties_to_the_even_neighbour() {
        QCOMPARE(core::round_half_even(0.5), 0);
        QCOMPARE(core::round_half_even(1.5), 2);
        QCOMPARE(core::round_half_even(2.5), 2);
        QCOMPARE(core::round_half_even(-2.5), -2);
        QCOMPARE(core::round_half_even(2.5000001), 3);
    }

    // The six digits are significant digits, not decimals, as with printf's %g.
    void fmt_g_drops_trailing_zeros_at_six_digits() {
        QCOMPARE(core::fmt_g(3.0), u"3"_s);
        QCOMPARE(core::fmt_g(2.5), u"2.5"_s);
        QCOMPARE(core::fmt_g(12.25), u"12.25"_s);
        QCOMPARE(core::fmt_g(100), u"100"_s);
        QCOMPARE(core::fmt_g(1.0 / 3.0), u"0.333333"_s);
    }

    void float_repr_gives_the_shortest_exact_text_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // A whole number keeps its ".0", so the text still reads as a real.
        QTest::newRow("whole") << 3.0 << u"3.0"_s;
        QTest::newRow("tenth") << 0.1 << u"0.1"_s;
        QTest::newRow("small") << 0.0001 << u"0.0001"_s;
        // The exponent form starts below 0.0001 and has at least two exponent digits. At the large
        // end it starts at 1e16, as the rows for 1e15 and 1e16 show.
        QTest::newRow("smaller") << 0.00001 << u"1e-05"_s;
        QTest::newRow("1e15") << 1e15 << u"1000000000000000.0"_s;
        QTest::newRow("1e16") << 1e16 << u"1e+16"_s;
        QTest::newRow("neg") << -2.75 << u"-2.75"_s;
        // Sixteen digits are needed here: with fewer, the text would read back as another double.
        QTest::newRow("third") << 1.0 / 3.0 << u"0.3333333333333333"_s;
    }
    void float_repr_gives_the_shortest_exact_text() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(core::float_repr(value), text);
    }

    void ordered_json_keeps_member_order_indent_and_escapes() {
        // "z" stands before "a" on purpose: a QVariantMap would sort them, so the order in the
        // output shows that the insertion order was kept.
        core::OrderedMap inner{{u"z"_s, 1}, {u"a"_s, QVariantList{}}};
        core::OrderedMap m{{u"name"_s, u"Çağrı \"x\"\n"_s},
                           {u"inner"_s, QVariant::fromValue(inner)},
                           {u"list"_s, QVariantList{1, 2.5, true, QVariant()}},
                           {u"empty"_s, QVariantMap{}}};
        // The default style indents by two spaces for each level, leaves non-ASCII letters as
        // UTF-8 and puts an empty container on one line at whatever depth it stands.
        const QByteArray expected = "{\n"
                                    "  \"name\": \"Çağrı \\\"x\\\"\\n\",\n"
                                    "  \"inner\": {\n"
                                    "    \"z\": 1,\n"
                                    "    \"a\": []\n"
                                    "  },\n"
                                    "  \"list\": [\n"
                                    "    1,\n"
                                    "    2.5,\n"
                                    "    true,\n"
                                    "    null\n"
                                    "  ],\n"
                                    "  \"empty\": {}\n"
                                    "}";
        QCOMPARE(core::write_json(QVariant::fromValue(m)), expected);
        // A negative indent puts everything on one line. Only the item separator is replaced here,
        // so the ": " after the key is the default one.
        core::JsonStyle flat;
        flat.indent = -1;
        flat.item_separator = u", "_s;
        QCOMPARE(core::write_json(QVariant::fromValue(inner), flat), QByteArray("{\"z\": 1, \"a\": []}"));
        core::JsonStyle ascii = flat;
        ascii.ensure_ascii = true;
        // A lone text can be written at the top level, although parse_json() refuses one when
        // reading. The escape has four lower-case hex digits.
        QCOMPARE(core::write_json(QVariant(u"ş"_s), ascii), QByteArray("\"\\u015f\""));
    }

    void ordered_maps_become_plain() {
        const core::OrderedMap inner{{u"b"_s, 2}, {u"a"_s, 1}};
        const QVariantMap body{{u"rec"_s, QVariant::fromValue(inner)},
                               {u"list"_s, QVariantList{QVariant::fromValue(inner), 3}},
                               {u"n"_s, 5}};
        // The ordered maps sit at the top, in a map and in a list, so to_plain() has to search
        // containers as well as convert the value it is given.
        const QVariant plain = core::to_plain(QVariant(body));
        const QVariantMap expected{
            {u"rec"_s, inner.to_map()}, {u"list"_s, QVariantList{inner.to_map(), 3}}, {u"n"_s, 5}};
        QCOMPARE(plain.toMap(), expected);
        // toMap() may also succeed on a type that merely converts to a map, so the type id is what
        // proves that the nested record is a QVariantMap itself.
        QCOMPARE(plain.toMap().value(u"rec"_s).typeId(), int(QMetaType::QVariantMap));
        QCOMPARE(core::to_plain(QVariant::fromValue(inner)).toMap(), inner.to_map());
        const QVariantMap already{{u"x"_s, QVariantList{1, u"y"_s}}};
        QCOMPARE(core::to_plain(QVariant(already)).toMap(), already);
    }

    void parse_json_keeps_64_bit_integers_and_reports_broken_text() {
        QString err;
        const QVariant v = core::parse_json("{\"a\": 12345678901234, \"b\": 1.5, \"c\": [\"İ\"]}", &err);
        QVERIFY(err.isEmpty());
        const QVariantMap m = v.toMap();
        // The number is past 32 bits, yet a double could hold it exactly too, so the value alone
        // would not show that it stayed an integer. The type id does.
        QCOMPARE(m.value(u"a"_s).typeId(), int(QMetaType::LongLong));
        QCOMPARE(m.value(u"a"_s).toLongLong(), 12345678901234LL);
        QCOMPARE(m.value(u"b"_s).toDouble(), 1.5);
        // A refusal is an invalid QVariant together with a message; after a success the message is
        // empty.
        QVERIFY(!core::parse_json("{broken", &err).isValid());
        QVERIFY(!err.isEmpty());
    }

    void lower_keeps_the_dot_of_capital_i_and_ends_words_with_final_sigma_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lowered");
        // One capital becomes two code points, i and the combining dot U+0307, so the result is
        // longer than the input: 8 units become 9.
        QTest::newRow("dotted capital I keeps its dot") << u"İSTANBUL"_s << u"i\u0307stanbul"_s;
        QTest::newRow("capital I is never dotless") << u"IĞDIR"_s << u"iğdir"_s;
        QTest::newRow("sigma ending a word") << u"ΣΟΦΟΣ"_s << u"σοφος"_s;
        QTest::newRow("sigma ending each word") << u"ΟΔΟΣ ΚΑΙ ΝΟΜΟΣ"_s << u"οδος και νομος"_s;
        QTest::newRow("sigma before punctuation") << u"ΛΟΓΟΣ, ΟΧΙ"_s << u"λογος, οχι"_s;
        // The final form needs a letter before the sigma. Alone, at the start of a word or after a
        // digit there is none, so it becomes the ordinary σ.
        QTest::newRow("sigma alone") << u"Σ"_s << u"σ"_s;
        QTest::newRow("sigma opening a word") << u"ΣΑ"_s << u"σα"_s;
        QTest::newRow("sigma after a digit") << u"1Σ"_s << u"1σ"_s;
        // The apostrophe does not end the word: the letter after it makes this sigma a middle one.
        // In the next row the letter before the apostrophe counts, so the sigma is final.
        QTest::newRow("apostrophe is looked through after") << u"ΑΣ'Α"_s << u"ασ'α"_s;
        QTest::newRow("apostrophe is looked through before") << u"Α'Σ"_s << u"α'ς"_s;
        QTest::newRow("combining mark before the end") << u"ΑΣ\u0301"_s << u"ας\u0301"_s;
        // U+10400 takes two UTF-16 units. Looking back by one unit would find half a pair and no
        // letter, so the search has to go by code points.
        QTest::newRow("sigma after a supplementary letter") << u"\U00010400Σ"_s << u"\U00010428ς"_s;
        // Only a capital sigma is given its form by position; a σ already in the text is left
        // alone, even at the end of a word.
        QTest::newRow("lower-case sigma stays") << u"σοφοσ"_s << u"σοφοσ"_s;
        QTest::newRow("no sigma") << u"Kırmızı KILIÇ"_s << u"kırmızı kiliç"_s;
    }

    void lower_keeps_the_dot_of_capital_i_and_ends_words_with_final_sigma() {
        QFETCH(QString, text);
        QTEST(core::lower(text), "lowered");
    }

    void unicode_blanks_are_stripped_and_code_points_counted() {
        QCOMPARE(core::strip(u"\u2003 ad \u00a0"_s), u"ad"_s);
        // The emoji takes two UTF-16 units, so size() would give 4 here.
        QCOMPARE(core::code_points(u"a\U0001F600b"_s), 3);
        QCOMPARE(core::html_escape(u"<b>&"_s), u"&lt;b&gt;&amp;"_s);
    }

    void set_clock_fixes_now_until_the_old_clock_is_back() {
        const QDateTime fixed(QDate(2026, 1, 2), QTime(3, 4, 5));
        // set_clock() hands back the clock it replaces. The lambda refers to the local variable
        // fixed, so it must not stay installed after this slot returns.
        auto old = core::set_clock([&] { return fixed; });
        QCOMPARE(core::now(), fixed);
        core::set_clock(old);
        QVERIFY(core::now() != fixed);
    }

    void atomic_write_replaces_the_file_and_leaves_no_temporary() {
        QTemporaryDir dir;
        // Neither "sub" nor "folder" exists yet, so the first write has to create them; the second
        // meets an existing file and must replace it.
        const QString path = dir.filePath(u"sub/folder/file.json"_s);
        QVERIFY(core::write_file_atomic(path, "one"));
        QVERIFY(core::write_file_atomic(path, "two"));
        QByteArray back;
        QVERIFY(core::read_file(path, &back));
        QCOMPARE(back, QByteArray("two"));
        // The file has three bytes and the limit is two, so the read fails and does not return a
        // shortened text.
        QVERIFY(!core::read_file(path, &back, 2));
        QVERIFY(!core::read_file(dir.filePath(u"none"_s), &back));
        // After two writes the folder must list the target file alone.
        QCOMPARE(QDir(dir.filePath(u"sub/folder"_s)).entryList(QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(CoreTest)
#include "test_core.moc"
