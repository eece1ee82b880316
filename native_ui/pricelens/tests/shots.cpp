// Renders the five analytics tabs with a few months of trading under the application style sheet
// to PNG files, for a look by eye:
//   QT_QPA_PLATFORM=offscreen pricelens_shots [folder] [theme]   (default /tmp/pricelens-shots)
// Not a test: it checks nothing and is not registered with CTest.
#include "merchant/money.h"
#include "pricelens/pricelens.h"
#include "testsupport/fake_app.h"
#include "themes/themes.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTextStream>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// Prices below are written as a number times M, so 120 * M is 120 million coins.
constexpr qint64 M = merchant::COIN_PER_M;

struct Item {
    QString name, level, category;
    qint64 base; // typical buy price in coins
};

const QList<Item> ITEMS{
    {u"Raptor"_s, u"+7"_s, u"Silah"_s, 120 * M},     {u"Chitin Shield"_s, u"+8"_s, u"Silah"_s, 340 * M},
    {u"Iron Bow"_s, u"+7"_s, u"Silah"_s, 95 * M},    {u"Elixir of Warrior"_s, u""_s, u"Diğer"_s, 4 * M},
    {u"Old Rol"_s, u"Reb +3"_s, u"Takı"_s, 760 * M}, {u"Trina's Piece"_s, u""_s, u"Diğer"_s, 45 * M},
    {u"Shard"_s, u"+6"_s, u"Silah"_s, 60 * M},
};

// Builds the shell state that the tabs read, keyed by list name. The fixed seed makes runs of one
// build give the same rows. Every rng() call takes the next number of one shared sequence, so
// adding, removing or moving a draw changes the rows generated after it.
QVariantMap sample_state() {
    std::mt19937 rng(20240517);
    std::uniform_int_distribution<int> pct(-12, 18);
    QVariantList archive, sales, losses;
    qint64 id = 1;
    const QDate start(2024, 1, 8);
    // Steps of 1 to 3 days leave gaps between trading days. Starting on Monday 2024-01-08, the
    // last possible day is offset 129, 2024-05-16, so the data spans five calendar months.
    for (int day = 0; day < 130; day += 1 + static_cast<int>(rng() % 3)) {
        const QDate d = start.addDays(day);
        const int n = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
            const Item& it = ITEMS.at(static_cast<int>(rng() % ITEMS.size()));
            // Prices drift up over the months, with day-to-day noise.
            const qint64 buy = it.base + it.base * day / 400 + it.base * pct(rng) / 200;
            // The sale is 8 to 27 percent above the buy price and the tax 3 percent of the sale,
            // in whole coins. At the smallest margin a buy of 100 M sells for 108 M, pays 3.24 M
            // and still nets 4.76 M, so a generated sale never loses money; red days can only come
            // from the losses list.
            const qint64 sell = buy + buy * (8 + static_cast<int>(rng() % 20)) / 100;
            const qint64 tax = sell * 3 / 100;
            const QString at =
                d.toString(u"yyyy-MM-dd"_s) +
                u" %1:%2:00"_s.arg(9 + rng() % 12, 2, 10, QChar(u'0')).arg(rng() % 60, 2, 10, QChar(u'0'));
            // About three rows in four are on Atlas, which leaves Zero enough rows to show the
            // effect of a server filter.
            const QString srv = rng() % 4 ? u"Atlas"_s : u"Zero"_s;
            // Prepending puts the highest id and the latest day first. Within one day the times
            // are drawn at random, so rows of the same day are not in time order.
            archive.prepend(QVariantMap{{u"id"_s, id},
                                        {u"item_name"_s, it.name},
                                        {u"upgrade_level"_s, it.level},
                                        {u"category"_s, it.category},
                                        {u"server_name"_s, srv},
                                        {u"sold_at"_s, at},
                                        {u"qty"_s, 1 + static_cast<int>(rng() % 3)},
                                        {u"buy_unit_coins"_s, buy},
                                        {u"sell_unit_coins"_s, sell},
                                        {u"net_profit_unit_coins"_s, sell - tax - buy},
                                        {u"notes"_s, rng() % 5 ? QString() : u"Moradon pazarı"_s}});
            // The same trade goes into the sales list under the same id, server, time and one-unit
            // profit as its archive row, so the two lists stay consistent.
            sales.prepend(QVariantMap{{u"id"_s, id},
                                      {u"item_name"_s, it.name},
                                      {u"server_name"_s, srv},
                                      {u"sold_at"_s, at},
                                      {u"net_profit_coins"_s, sell - tax - buy},
                                      {u"tax_coins"_s, tax}});
            ++id;
        }
        // Roughly one trading day in six also gets a loss of one to three times the item's base
        // price. Losses are all on Atlas, so Zero has none. The id comes from the counter that the
        // sales use, which keeps ids distinct across the lists.
        if (rng() % 6 == 0) {
            const Item& it = ITEMS.at(static_cast<int>(rng() % ITEMS.size()));
            losses.prepend(QVariantMap{{u"id"_s, id++},
                                       {u"item_name"_s, it.name},
                                       {u"server_name"_s, u"Atlas"_s},
                                       {u"lost_at"_s, d.toString(u"yyyy-MM-dd 21:00:00"_s)},
                                       {u"loss_coins"_s, it.base * (1 + static_cast<int>(rng() % 3))}});
        }
    }
    // The three entries differ in outcome. The first nets 139 - 4.17 - 118 = 16.83 M after 3
    // percent tax. The second sells above its buy price and still loses: 355 - 10.65 - 350 = -5.65
    // M. The third stores a tax rate of 0 and has no upgrade level, and the second has no notes,
    // so absent keys are shown as well.
    const QVariantList watch{
        QVariantMap{{u"id"_s, 1},
                    {u"item_name"_s, u"Raptor"_s},
                    {u"upgrade_level"_s, u"+7"_s},
                    {u"category"_s, u"Silah"_s},
                    {u"server_name"_s, u"Atlas"_s},
                    {u"ref_buy_coins"_s, 118 * M},
                    {u"ref_sell_coins"_s, 139 * M},
                    {u"tax_rate"_s, 3.0},
                    {u"notes"_s, u"Hafta sonu yükseliyor"_s}},
        QVariantMap{{u"id"_s, 2},
                    {u"item_name"_s, u"Chitin Shield"_s},
                    {u"upgrade_level"_s, u"+8"_s},
                    {u"category"_s, u"Silah"_s},
                    {u"server_name"_s, u"Atlas"_s},
                    {u"ref_buy_coins"_s, 350 * M},
                    {u"ref_sell_coins"_s, 355 * M},
                    {u"tax_rate"_s, 3.0}},
        QVariantMap{{u"id"_s, 3},
                    {u"item_name"_s, u"Elixir of Warrior"_s},
                    {u"category"_s, u"Diğer"_s},
                    {u"server_name"_s, u"Zero"_s},
                    {u"ref_buy_coins"_s, 3'800'000},
                    {u"ref_sell_coins"_s, 4'600'000},
                    {u"tax_rate"_s, 0},
                    {u"notes"_s, u"Elden satış"_s}},
    };
    // Newest first, like the generated lists. Both amounts are positive; log_type alone tells the
    // two kinds of entry apart.
    const QVariantList caps{
        QVariantMap{{u"id"_s, 2},
                    {u"log_type"_s, u"cikis"_s},
                    {u"amount_coins"_s, 500 * M},
                    {u"description"_s, u"Siteye 5 GB satış"_s},
                    {u"created_at"_s, u"2024-04-02 18:40:11"_s}},
        QVariantMap{{u"id"_s, 1},
                    {u"log_type"_s, u"giris"_s},
                    {u"amount_coins"_s, 2000 * M},
                    {u"description"_s, u"Başlangıç GB"_s},
                    {u"created_at"_s, u"2024-01-08 09:00:00"_s}},
    };
    const QVariantList customs{QVariantMap{{u"id"_s, 1},
                                           {u"name"_s, u"Kırmızı Pelerin"_s},
                                           {u"category"_s, u"Zırh"_s},
                                           {u"sub_type"_s, u"Özel"_s},
                                           {u"default_upg"_s, u"+7"_s},
                                           {u"kc_price"_s, 1600},
                                           {u"icon_type"_s, u"chest"_s},
                                           {u"custom_image"_s, u""_s}}};
    // The settings hold just the display unit and the KC rate. Other settings are left out, so the
    // tabs fall back on their own defaults for them.
    return {{u"settings"_s, QVariantMap{{u"display_unit"_s, u"M"_s}, {u"kc_3200_tl_rate"_s, 1280}}},
            {u"price_history"_s, archive},
            {u"sales"_s, sales},
            {u"losses"_s, losses},
            {u"watchlist"_s, watch},
            {u"capital_logs"_s, caps},
            {u"custom_items"_s, customs}};
}

// Showing comes before grabbing: a tab may put off its rebuild until it is visible, and
// processEvents lets the layout and queued updates finish before the picture is taken. A picture
// that cannot be written prints FAILED and the run goes on.
void save(QWidget* w, const QString& dir, const QString& name, QTextStream& out) {
    w->resize(1400, 820);
    w->show();
    QApplication::processEvents();
    const QString path = dir + u"/"_s + name + u".png"_s;
    out << (w->grab().save(path) ? u"saved "_s : u"FAILED "_s) << path << Qt::endl;
}

} // namespace

// Arguments are positional, so a theme can only be given after a folder. The fake shells are
// declared before the tabs that point to them and are therefore destroyed after them.
int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/pricelens-shots"_s;
    const QString theme = argc > 2 ? QString::fromLocal8Bit(argv[2]) : u"matte_dark"_s;
    // mkpath creates missing parent folders too and succeeds when the folder already exists.
    QDir().mkpath(dir);
    QTextStream out(stdout);
    qapp.setStyleSheet(themes::build_qss(theme) + themes::build_platform_qss(theme));

    testsupport::FakeApp app;
    // The shell gets the same theme name as the style sheet above, so that code asking the shell
    // for the theme agrees with the styled widgets.
    app.current_theme = theme;
    app.state = sample_state();

    pricelens::PriceHistoryTab ph(&app);
    ph.refresh();
    // Name and level together must match an entry of ITEMS, from which the archive rows take both.
    ph.select_item_key(u"Raptor"_s, u"+7"_s);
    save(&ph, dir, u"price_history"_s, out);

    // A year and more of one item, more price points than the chart has pixels.
    testsupport::FakeApp busy;
    busy.current_theme = theme;
    {
        // A generator of its own, so changing the loop below leaves the rows of sample_state as
        // they are.
        std::mt19937 rng(7);
        QVariantList archive;
        // Seven sales a day, at 10:00 to 16:00: i / 7 picks the day and i % 7 the hour, so times
        // are unique and rising. 3000 rows fill days 0 to 428, from 2023-01-01 to 2024-03-04.
        for (int i = 0; i < 3000; ++i) {
            // The trend climbs from 120 M to just under 160 M. Each row adds 0 to 15 M of noise to
            // the buy price and sells 8 to 19 M above that.
            const qint64 trend = 120 * M + 40 * M * i / 3000;
            const qint64 buy = trend + static_cast<qint64>(rng() % 16) * M;
            const qint64 sell = buy + static_cast<qint64>(8 + rng() % 12) * M;
            archive.prepend(
                QVariantMap{{u"id"_s, i + 1},
                            {u"item_name"_s, u"Raptor"_s},
                            {u"upgrade_level"_s, u"+7"_s},
                            {u"category"_s, u"Silah"_s},
                            {u"server_name"_s, u"Atlas"_s},
                            {u"sold_at"_s, QDate(2023, 1, 1).addDays(i / 7).toString(u"yyyy-MM-dd"_s) +
                                               u" %1:00:00"_s.arg(10 + i % 7)},
                            {u"qty"_s, 1},
                            {u"buy_unit_coins"_s, buy},
                            {u"sell_unit_coins"_s, sell},
                            {u"net_profit_unit_coins"_s, sell - sell * 3 / 100 - buy}});
        }
        busy.state = {{u"price_history"_s, archive}, {u"settings"_s, QVariantMap{}}};
    }
    pricelens::PriceHistoryTab dense(&busy);
    dense.refresh();
    save(&dense, dir, u"price_history_dense"_s, out);

    pricelens::ReportsTab rep(&app);
    rep.refresh();
    save(&rep, dir, u"reports_daily"_s, out);
    // No refresh() follows, so the weekly picture relies on _set_period to update the tab.
    rep._set_period(u"WEEKLY"_s);
    save(&rep, dir, u"reports_weekly"_s, out);

    pricelens::CatalogTab cat(&app);
    cat.refresh();
    save(&cat, dir, u"catalog"_s, out);

    pricelens::CalculatorTab calc(&app);
    calc.refresh();
    // The inputs are found by object name, so these strings must equal the names that the
    // calculator gives them. 118 and 139 are the reference prices of the first watchlist entry,
    // typed in M because that is the display unit.
    calc.findChild<widgets::PriceInput*>(u"c_buy"_s)->edit()->setText(u"118"_s);
    calc.findChild<widgets::PriceInput*>(u"c_sell"_s)->edit()->setText(u"139"_s);
    calc.findChild<widgets::PriceInput*>(u"p_pus_sell"_s)->edit()->setText(u"110"_s);
    save(&calc, dir, u"calculators"_s, out);

    pricelens::WatchlistTab wl(&app);
    wl.refresh();
    save(&wl, dir, u"watchlist"_s, out);
    return 0;
}
