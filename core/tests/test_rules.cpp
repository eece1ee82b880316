/*
 * Checks how a settings record's tax rate and display unit are read and how a sale method is named
 * for a rate. Qt Test pairs each slot ending in _data with the slot of the same name without the
 * suffix: the first fills a table, and the second runs once per row and fetches its columns by
 * name. Every row brings its own input, so rows share nothing.
 */
#include "core/rules.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class RulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Both tax readings over the values a settings record can hold.
    void tax_rate_reads_missing_empty_and_unreadable_as_the_default_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<double>("or_default");
        QTest::addColumn<double>("stored");
        // Builds a record that holds only the tax key, so nothing but the row's value can decide
        // the result.
        const auto with = [](const QVariant& v) { return QVariantMap{{u"default_tax_rate"_s, v}}; };
        QTest::newRow("missing") << QVariantMap() << 3.0 << 3.0;
        QTest::newRow("null") << with(QVariant()) << 3.0 << 3.0;
        QTest::newRow("empty text") << with(u""_s) << 3.0 << 3.0;
        // Here the two readings part: a stored number 0 gives the default 3.0 in the first and a
        // real 0.0 in the second. The text "0.0" below is zero for both.
        QTest::newRow("number 0") << with(0) << 3.0 << 0.0;
        QTest::newRow("text 0.0") << with(u"0.0"_s) << 0.0 << 0.0;
        QTest::newRow("number") << with(18.5) << 18.5 << 18.5;
        QTest::newRow("numeric text") << with(u"2.5"_s) << 2.5 << 2.5;
        QTest::newRow("not a number") << with(u"çok"_s) << 3.0 << 3.0;
        // The list is not unwrapped: its 1 would otherwise give 1.0, not 3.0.
        QTest::newRow("a list") << with(QVariantList{1}) << 3.0 << 3.0;
    }
    void tax_rate_reads_missing_empty_and_unreadable_as_the_default() {
        QFETCH(QVariantMap, settings);
        QFETCH(double, or_default);
        QFETCH(double, stored);
        QCOMPARE(core::rules::tax_rate_or_default(settings), or_default);
        QCOMPARE(core::rules::stored_tax_rate(settings), stored);
    }

    void sale_method_names_trade_at_zero_and_the_market_tax_otherwise() {
        QCOMPARE(core::rules::sale_method_for_rate(0.0), u"Trade / Elden (%0)"_s);
        // A whole rate loses its decimals, so 3.0 shows as %3, while 2.5 keeps its fraction.
        QCOMPARE(core::rules::sale_method_for_rate(3.0), u"Pazar (%3 Vergi)"_s);
        QCOMPARE(core::rules::sale_method_for_rate(2.5), u"Pazar (%2.5 Vergi)"_s);
    }

    void unknown_display_unit_is_kept_as_stored_but_read_strictly_as_M_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("as_stored");
        QTest::addColumn<QString>("strict");
        QTest::newRow("missing") << QVariant() << u"M"_s << u"M"_s;
        QTest::newRow("GB") << QVariant(u"GB"_s) << u"GB"_s << u"GB"_s;
        QTest::newRow("COIN") << QVariant(u"COIN"_s) << u"COIN"_s << u"COIN"_s;
        QTest::newRow("unknown unit") << QVariant(u"TL"_s) << u"TL"_s << u"M"_s;
        // Empty text counts as stored, so the first reading returns it unchanged; M replaces it
        // only in the strict one.
        QTest::newRow("empty") << QVariant(u""_s) << u""_s << u"M"_s;
    }
    void unknown_display_unit_is_kept_as_stored_but_read_strictly_as_M() {
        QFETCH(QVariant, stored);
        QFETCH(QString, as_stored);
        QFETCH(QString, strict);
        QVariantMap settings;
        // The "missing" row leaves the key out altogether instead of storing a null under it.
        if (stored.isValid()) settings.insert(u"display_unit"_s, stored);
        QCOMPARE(core::rules::display_unit(settings), as_stored);
        QCOMPARE(core::rules::strict_display_unit(settings), strict);
    }
};

QTEST_APPLESS_MAIN(RulesTest)
#include "test_rules.moc"
