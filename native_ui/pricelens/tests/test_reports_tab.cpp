// The profit reports tab against the fake shell: period pills, the period rows with their texts
// and colours, the bars and the total.
#include "merchant/money.h"
#include "pricelens/reports_tab.h"
#include "testsupport/fake_app.h"
#include "testsupport/named.h"
#include "themes/themes.h"
#include "view_helpers.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace pricelens_test;

namespace {

// Keys in extra are written last, so they replace a base key of the same name or add a new one.
// The first sale of the rows test adds a qty of 5 in this way.
QVariantMap sale(const QString& srv, const QString& at, qint64 profit, qint64 tax,
                 const QVariantMap& extra = {}) {
    QVariantMap s{
        {u"server_name"_s, srv}, {u"sold_at"_s, at}, {u"net_profit_coins"_s, profit}, {u"tax_coins"_s, tax}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

// The coins come as a QVariant, not a number, so that a test can store a text there. The rows test
// passes an empty text, which has to count as 0 coins.
QVariantMap loss(const QString& srv, const QString& at, const QVariant& coins) {
    return {{u"server_name"_s, srv}, {u"lost_at"_s, at}, {u"loss_coins"_s, coins}};
}

// A button without the property yields an invalid QVariant, and toBool() turns that into false, so
// an unset pill counts as inactive.
bool active(const QPushButton* b) {
    return b->property("active").toBool();
}

} // namespace

// The tests fill app->state first and then make the tab read it, through refresh(), a pill click
// or _set_period(). After that they look up the widgets by object name and compare what these
// show. QtTest runs init() before and cleanup() after each test function, so no state or chosen
// period leaks from one test into the next.
class TestReportsTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void starts_daily_and_empty();
    void period_rows_texts_and_colours();
    void pills_switch_the_period();
    void server_filter_and_lira_rate();
    void bars_follow_the_newest_periods();
    void bar_labels_stay_inside_the_chart();

private:
    // Declared before the tab, which works on a raw pointer to it. Members are destroyed in
    // reverse order, so the app outlives the tab even without cleanup().
    std::unique_ptr<testsupport::FakeApp> app;
    std::unique_ptr<pricelens::ReportsTab> tab;
};

// The settings are in place before the tab is built, so its constructor already finds them. The
// two servers have different lira rates, 400 and 200, which lets the filter test tell whose rate
// was used.
void TestReportsTab::init() {
    app = std::make_unique<testsupport::FakeApp>();
    app->state[u"settings"_s] =
        QVariantMap{{u"display_unit"_s, u"M"_s},
                    {u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 400}, {u"Zero"_s, 200}}}};
    tab = std::make_unique<pricelens::ReportsTab>(app.get());
    tab->resize(1200, 700);
    tab->show();
    // Mouse clicks and grabbed pictures need a window that is really on screen. If this check
    // fails in init(), QtTest skips the test function itself.
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
}

// The tab goes first because it holds the raw pointer to the app. The other order would leave it
// with a dangling pointer while it is being destroyed.
void TestReportsTab::cleanup() {
    tab.reset();
    app.reset();
}

// Two empty states are told apart here: before the first refresh the total label has no text at
// all, and after a refresh without records it shows a total of zero.
void TestReportsTab::starts_daily_and_empty() {
    QCOMPARE(tab->period(), u"DAILY"_s);
    QVERIFY(active(testsupport::named<QPushButton>(tab.get(), "b_day")) &&
            !active(testsupport::named<QPushButton>(tab.get(), "b_week")) &&
            !active(testsupport::named<QPushButton>(tab.get(), "b_month")));
    QVERIFY(testsupport::named<QPushButton>(tab.get(), "b_day")->property("pill").toBool());
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_tot")->text(), QString());

    // The state has no sales or losses key at this point, so missing lists must work like empty
    // ones: no rows and no bars.
    tab->refresh();
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 0);
    QVERIFY(testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")->bars().isEmpty());
    const QVariantMap settings = app->state.value(u"settings"_s).toMap();
    // The money parts are built with the same formatting functions the program offers, so this
    // line fixes the wording, the order and the brackets around them, not the number format.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_tot")->text(),
             u"Dönemler Toplamı: "_s + merchant::format_money(0, u"M"_s, true) + u" ("_s +
                 merchant::format_tl(0, settings, app->get_work_server(), true) + u")"_s);
}

void TestReportsTab::period_rows_texts_and_colours() {
    // Three days come out of these records. The 17th has two sales with 4,000,000 profit and
    // 120,000 tax, the 18th has just a loss of 2,500,000, and on the 19th a sale and a loss of
    // 500,000 cancel out. Times of day are dropped, so 10:00 and 12:00 share a row.
    app->state[u"sales"_s] =
        QVariantList{sale(u"Atlas"_s, u"2024-05-17 10:00:00"_s, 3'000'000, 90'000, {{u"qty"_s, 5}}),
                     sale(u"Atlas"_s, u"2024-05-17 12:00:00"_s, 1'000'000, 30'000),
                     sale(u"Atlas"_s, u"2024-05-19"_s, 500'000, 0)};
    // The last loss has a date that cannot be read and no amount. It still gets a row of its own
    // instead of being dropped, and it adds 0 coins to the total.
    app->state[u"losses"_s] =
        QVariantList{loss(u"Atlas"_s, u"2024-05-18"_s, 2'500'000), loss(u"Atlas"_s, u"2024-05-19"_s, 500'000),
                     loss(u"Atlas"_s, u"bozuk tarih"_s, u""_s)};
    tab->refresh();
    // Newest day first, with the row for unreadable dates at the end, whatever its text would sort
    // as.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"2024-05-19"_s, u"2024-05-18"_s, u"2024-05-17"_s, u"Bilinmiyor"_s}));
    // Column 1 counts sale records, not pieces sold: the 17th shows 2 although one of its sales
    // has a qty of 5. Losses do not count, so the 18th shows 0.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1),
             (QStringList{u"1"_s, u"0"_s, u"2"_s, u"0"_s}));
    QVERIFY(bold_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 0));
    QCOMPARE(align_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 1),
             Qt::Alignment(Qt::AlignCenter));

    // A period of losses only: no sales, a negative net in the loss colour.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 2),
             merchant::format_money(0, u"M"_s, true));
    // Losses are stored as positive amounts and shown as a deduction, so the expected text puts
    // the minus in front of the formatted positive number.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 3),
             u"-"_s + merchant::format_money(2'500'000, u"M"_s));
    // No tax taken reads "0 M": zero never carries the minus of a deduction.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 4), u"0 M"_s);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 5),
             merchant::format_money(-2'500'000, u"M"_s, true));
    // The net in coins and its lira value in column 6 take their colour from the same sign, so
    // they must change together.
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 5), color_of(u"loss"_s));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 6), color_of(u"loss"_s));
    QVERIFY(bold_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 5));
    // A net of exactly 0 takes the profit colour; the columns 2 to 4 keep theirs whatever the sign.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 5),
             merchant::format_money(0, u"M"_s, true));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 5),
             color_of(u"profit"_s));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1, 2),
             color_of(u"profit"_s));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 3), color_of(u"loss"_s));
    QCOMPARE(fg_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 4), color_of(u"tax"_s));
    // The taxes of the day's two sales are summed before formatting: 90,000 + 30,000 = 120,000.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 4),
             u"-"_s + merchant::format_money(120'000, u"M"_s));
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 3),
             u"0 M"_s); // a period without losses
    // Sweeps the whole table for a zero with a minus sign. The row without a date matters here,
    // because its amounts are zero in all columns. On failure the text of the cell is printed.
    for (int r = 0; r < testsupport::named<widgets::RecordsView>(tab.get(), "table")->rowCount(); ++r)
        for (int c = 0; c < testsupport::named<widgets::RecordsView>(tab.get(), "table")->columnCount(); ++c)
            QVERIFY2(!text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), r, c)
                          .startsWith(u"-0 "_s),
                     qPrintable(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), r, c)));
    QCOMPARE(align_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 2, 6),
             Qt::AlignRight | Qt::AlignVCenter);

    // Comes to 1,500,000. The undated loss has no term here because its empty amount counts as 0.
    const qint64 total = 4'000'000 + 500'000 - 2'500'000 - 500'000;
    const QVariantMap settings = app->state.value(u"settings"_s).toMap();
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_tot")->text(),
             u"Dönemler Toplamı: "_s + merchant::format_money(total, u"M"_s, true) + u" ("_s +
                 merchant::format_tl(total, settings, app->get_work_server(), true) + u")"_s);
    // A QLabel left at its default AutoText may take a text for rich text. Plain text shows the
    // characters as they are.
    QCOMPARE(testsupport::named<QLabel>(tab.get(), "lbl_tot")->textFormat(), Qt::PlainText);
}

void TestReportsTab::pills_switch_the_period() {
    // These dates lie where the ISO week year and the calendar year differ. 30 December 2024 is
    // the Monday of week 1 of 2025, which also holds 2 January, while 1 January 2021 still belongs
    // to week 53 of 2020.
    app->state[u"sales"_s] =
        QVariantList{sale(u"Atlas"_s, u"2024-12-30"_s, 1, 0), sale(u"Atlas"_s, u"2025-01-02"_s, 2, 0),
                     sale(u"Atlas"_s, u"2021-01-01"_s, 4, 0)};
    tab->refresh();
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 3);

    // No refresh() follows the click, so the pill itself has to regroup the records and fill the
    // table again.
    QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "b_week"), Qt::LeftButton);
    QCOMPARE(tab->period(), u"WEEKLY"_s);
    QVERIFY(!active(testsupport::named<QPushButton>(tab.get(), "b_day")) &&
            active(testsupport::named<QPushButton>(tab.get(), "b_week")) &&
            !active(testsupport::named<QPushButton>(tab.get(), "b_month")));
    // The year in the key is the ISO week's year. With the calendar year, 30 December would land
    // in a 2024-H01 far from its own week, and 1 January 2021 in a 2021-H53.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"2025-H01"_s, u"2020-H53"_s}));
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 1),
             (QStringList{u"2"_s, u"1"_s}));
    // The call names no period, so the answer depends on the weekly pill chosen above. The week
    // has two digits, which keeps text order equal to time order: H07 sorts before H10, but H7
    // would not.
    QCOMPARE(tab->_bucket_key(u"2024-02-14"_s), u"2024-H07"_s);
    // Choosing it again shows the same.
    QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "b_week"), Qt::LeftButton);
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"2025-H01"_s, u"2020-H53"_s}));

    QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "b_month"), Qt::LeftButton);
    QVERIFY(!active(testsupport::named<QPushButton>(tab.get(), "b_week")) &&
            active(testsupport::named<QPushButton>(tab.get(), "b_month")));
    // By month the two days that shared a week fall apart again, into December and January.
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"2025-01"_s, u"2024-12"_s, u"2021-01"_s}));
    QTest::mouseClick(testsupport::named<QPushButton>(tab.get(), "b_day"), Qt::LeftButton);
    QCOMPARE(tab->period(), u"DAILY"_s);
    QCOMPARE(column_texts(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0),
             (QStringList{u"2025-01-02"_s, u"2024-12-30"_s, u"2021-01-01"_s}));
}

void TestReportsTab::server_filter_and_lira_rate() {
    // The last sale has no server, and neither has the second loss. Their odd amounts of 7 and 3
    // coins leave a trace in a sum: if they slipped through the filter, the net would be
    // 40,000,004 instead of 40,000,000.
    app->state[u"sales"_s] = QVariantList{
        sale(u"Atlas"_s, u"2024-05-17"_s, 100'000'000, 0), sale(u"Zero"_s, u"2024-05-17"_s, 50'000'000, 0),
        QVariantMap{{u"sold_at"_s, u"2024-05-17"_s}, {u"net_profit_coins"_s, 7}}};
    app->state[u"losses"_s] =
        QVariantList{loss(u"Zero"_s, u"2024-05-17"_s, 10'000'000),
                     QVariantMap{{u"lost_at"_s, u"2024-05-17"_s}, {u"loss_coins"_s, 3}}};
    app->server_filter = u"Zero"_s; // the fake's work server follows the filter
    tab->refresh();
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 1);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 1), u"1"_s);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 5),
             merchant::format_money(40'000'000, u"M"_s, true));
    // 0.4 GB at Zero's 200 TL per GB.
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 6), u"≈ +80.00 ₺"_s);
    QCOMPARE(testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")->bars().size(), 1);
    // The bar holds the exact net in coins, 50,000,000 - 10,000,000, so a few stray coins show up
    // here even where a text in millions might round them away.
    QCOMPARE(testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")->bars().first().second,
             qint64(40'000'000));

    // Without a server filter the records that name no server count too: three sales, and a net of
    // 140,000,004.
    app->server_filter = u"ALL"_s;
    tab->refresh();
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 1), u"3"_s);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 0, 5),
             merchant::format_money(150'000'007 - 10'000'003, u"M"_s, true));
}

void TestReportsTab::bars_follow_the_newest_periods() {
    QVariantList sales;
    // Twenty months from January 2023 to August 2024, where month number n earns n million, so a
    // bar's value tells its month. The 10th exists in all months, so addMonths() has no day to
    // shorten.
    for (int m = 0; m < 20; ++m)
        sales << sale(u"Atlas"_s, QDate(2023, 1, 10).addMonths(m).toString(u"yyyy-MM-dd"_s),
                      (m + 1) * 1'000'000, 0);
    // A sale with an empty date, to show that the undated period gets a table row but no bar.
    sales << sale(u"Atlas"_s, u""_s, 1, 0);
    app->state[u"sales"_s] = sales;
    // Changing the period also rebuilds the table and the chart from the state, so no refresh() is
    // needed after it.
    tab->_set_period(u"MONTHLY"_s);
    QCOMPARE(rows_of(testsupport::named<widgets::RecordsView>(tab.get(), "table")), 21);
    QCOMPARE(text_at(testsupport::named<widgets::RecordsView>(tab.get(), "table"), 20, 0), u"Bilinmiyor"_s);
    const auto bars = testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")->bars();
    // The chart keeps the 14 newest dated periods. Of 20 months the first 6 drop out, so it starts
    // with the seventh, July 2023, at 7,000,000. Bars run from old to new, the reverse of the
    // table.
    QCOMPARE(bars.size(), 14);
    QCOMPARE(bars.first().first, u"2023-07"_s);
    QCOMPARE(bars.first().second, qint64(7'000'000));
    QCOMPARE(bars.last().first, u"2024-08"_s);
    QCOMPARE(bars.last().second, qint64(20'000'000));
}

// The dates under the bars were cut in half by the chart's bottom edge in the default theme.
void TestReportsTab::bar_labels_stay_inside_the_chart() {
    // The style sheet is set on the application, so it reaches the tab already on screen and stays
    // in force until it is taken off again below.
    qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    app->state[u"sales"_s] = QVariantList{sale(u"Atlas"_s, u"2024-12-09 10:00:00"_s, 12'000'000, 0),
                                          sale(u"Atlas"_s, u"2024-12-10 10:00:00"_s, -4'000'000, 0)};
    tab->refresh();
    // Lets the pending style and layout events run, so that the picture shows the chart in its
    // settled state.
    QCoreApplication::processEvents();
    const QImage labelled =
        testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")->grab().toImage();
    // A copy of the chart's own data in which just the labels are emptied. The bar values stay, so
    // the second picture can be compared with the first pixel by pixel.
    QList<QPair<QString, qint64>> bars =
        testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")->bars();
    for (auto& b : bars)
        b.first.clear();
    testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")
        ->set_data(bars, app->current_theme, u"M"_s);
    const QImage bare = testsupport::named<widgets::MiniBarChartWidget>(tab.get(), "chart")->grab().toImage();
    // Taken off before the checks, because a failing QVERIFY returns at once and would leave the
    // theme on for whatever runs next.
    qApp->setStyleSheet(QString());

    QVERIFY(labelled != bare); // the labels are drawn
    // ... above the frame's bottom edge: its last rows are the same without them.
    const int h = labelled.height();
    // Compares the last five pixel rows, h - 5 to h - 1. A label reaching the bottom edge would
    // leave ink there that the bare picture lacks. A failure prints the x and y of the pixel.
    for (int y = h - 5; y < h; ++y)
        for (int x = 0; x < labelled.width(); ++x)
            QVERIFY2(labelled.pixel(x, y) == bare.pixel(x, y), qPrintable(u"%1,%2"_s.arg(x).arg(y)));
}

// Supplies a main() with the QApplication that widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestReportsTab)
#include "test_reports_tab.moc"
