/*
 * Generates a large trading data set and loads it into a data directory through the service's own
 * import request. Every value derives from loop counters by remainder, with no random source or
 * clock, so the same scale gives the same data on each run. The lists are tied together by
 * position: lots and sales name characters from the first list, and sales refer to lot ids.
 * seed_heavy_year opens the service, posts the generated map as a request body and reports failure
 * through its return value and an optional text.
 */
#include "testsupport/heavy_year.h"

#include "dataservice/dataservice.h"

#include <QStringList>
#include <QVariantList>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Eight names, three categories and ten levels are each picked by remainder, so their combination
// repeats after 120 records.
const QStringList NAMES{u"Kılıç"_s, u"Kalkan"_s, u"Zırh"_s,  u"Yüzük"_s,
                        u"Kolye"_s, u"Küpe"_s,   u"Balta"_s, u"Yay"_s};
const QStringList CATS{u"Silah"_s, u"Zırh"_s, u"Takı"_s};

// Pads to two digits, which keeps the stamps equal in length and sortable as text.
QString two(int v) {
    return QString::number(v).rightJustified(2, u'0');
}

// Counts in months of 28 days, so the date is valid in every month. Day 329 and minute 599 give
// 2024-12-22 17:59:00, while day 0 and minute 0 give 2024-01-01 08:00:00. Days from 336 on wrap to
// January, and hours stay between 08 and 19. Both arguments must not be negative.
QString stamp(int day, int minute) {
    return u"2024-"_s + two(1 + day / 28 % 12) + u'-' + two(1 + day % 28) + u' ' + two(8 + minute / 60 % 12) +
           u':' + two(minute % 60) + u":00"_s;
}

} // namespace

// Scale 1 gives 5,000 lots, 10,000 sales, 5,000 archive rows and 300 sessions of ten items. The
// number of characters stays at 20 for any scale, so a larger scale means more records per
// character.
QVariantMap heavy_year(int scale) {
    const int lots = 5000 * scale, sales = 10000 * scale, archive = 5000 * scale, sessions = 300 * scale;
    const int chars = 20;
    QVariantList mc, inv, sal, arc, ses;
    // The names run from Çar0 to Çar19. Lots and sales build the same text from i % chars, so the
    // pattern must be changed in all three places together.
    for (int c = 0; c < chars; ++c)
        mc.append(QVariantMap{{u"id"_s, c + 1},
                              {u"name"_s, u"Çar%1"_s.arg(c)},
                              {u"server_name"_s, u"Atlas"_s},
                              {u"role"_s, u"Sell Pazar"_s},
                              {u"cash_coins"_s, 1'000'000'000LL + c},
                              {u"notes"_s, u""_s}});
    // The remainders by 3, 4, 7 and 17 decide whether a lot lacks a character, lacks a target
    // price, comes from an upgrade or is sold out. They share no factor, so every mix of these
    // cases turns up within 1,428 lots.
    for (int i = 0; i < lots; ++i) {
        const qint64 total = 1 + i % 10;
        // Every 17th lot is sold out. For the rest the second remainder keeps the deduction below
        // the total, so at least one piece is left: i = 5 has total 6 and 4 remaining, while i =
        // 10 has total 1 and still 1 remaining.
        const qint64 rem = i % 17 == 0 ? 0 : total - i % 3 % total;
        inv.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, NAMES.at(i % NAMES.size())},
                               {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                               {u"category"_s, CATS.at(i % CATS.size())},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, i % 3 ? u"Çar%1"_s.arg(i % chars) : QString()},
                               {u"buy_type"_s, i % 7 ? u"Buy Pazar"_s : u"Upgrade Başarılı"_s},
                               {u"total_qty"_s, total},
                               {u"remaining_qty"_s, rem},
                               {u"buy_unit_coins"_s, 1'000'000 + i * 10},
                               {u"target_sell_unit_coins"_s, i % 4 ? 1'500'000 + i * 10 : 0},
                               {u"custom_image"_s, u""_s},
                               {u"notes"_s, i % 2 ? u"pazar notu %1"_s.arg(i) : QString()},
                               {u"bought_at"_s, stamp(i % 330, i % 600)}});
    }
    for (int i = 0; i < sales; ++i) {
        const qint64 buy = 1'000'000 + (i % 50) * 1000;
        // Every fifth sale goes below cost, so the data holds losses as well. For i = 1 the profit
        // is 1,500,000 - 45,000 - 1,001,000 = 454,000; for i = 5 it is 900,000 - 27,000 -
        // 1,005,000 = -132,000.
        const qint64 sell = i % 5 ? 1'500'000 : 900'000;
        // Multiplied before dividing, since 3 / 100 alone is 0 in integers. The factor has to
        // agree with the tax_rate of 3.0 stored in the record.
        const qint64 tax = sell * 3 / 100;
        // The lot id wraps around the lots, so it always names an existing one; with twice as many
        // sales as lots, each lot is named by two sales.
        sal.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, NAMES.at(i % NAMES.size())},
                               {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                               {u"category"_s, CATS.at(i % CATS.size())},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, i % 4 ? u"Çar%1"_s.arg(i % chars) : QString()},
                               {u"qty"_s, 1},
                               {u"buy_unit_coins"_s, buy},
                               {u"sell_unit_coins"_s, sell},
                               {u"tax_rate"_s, 3.0},
                               {u"sale_method"_s, u"Pazar (%3 Vergi)"_s},
                               {u"tax_coins"_s, tax},
                               {u"net_cash_coins"_s, sell - tax},
                               {u"net_profit_coins"_s, sell - tax - buy},
                               {u"sold_at"_s, stamp(i % 330, i % 700)},
                               {u"bought_at"_s, stamp(i % 300, i % 500)},
                               {u"source_type"_s, i % 6 ? u"Al-Sat"_s : u"Upgrade Kârı"_s},
                               {u"notes"_s, i % 3 ? QString() : u"not %1"_s.arg(i)},
                               {u"custom_image"_s, u""_s},
                               {u"inventory_id"_s, i % lots + 1}});
    }
    // Archive rows carry the date without a time, cut from the first ten characters of the stamp.
    // The fixed profit is 1,500,000 less 3% tax (45,000) and the cost of 1,000,000.
    for (int i = 0; i < archive; ++i)
        arc.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, NAMES.at(i % NAMES.size())},
                               {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                               {u"category"_s, CATS.at(i % CATS.size())},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"qty"_s, 1},
                               {u"buy_unit_coins"_s, 1'000'000},
                               {u"sell_unit_coins"_s, 1'500'000},
                               {u"tax_rate"_s, 3.0},
                               {u"sold_at"_s, stamp(i % 330, 0).left(10)},
                               {u"notes"_s, u""_s},
                               {u"net_profit_unit_coins"_s, 455'000}});
    for (int s = 0; s < sessions; ++s) {
        QVariantList items;
        // Positions 0, 3, 6 and 9 burn, so each session has four burned and six passed items and
        // exercises both outcomes.
        for (int k = 0; k < 10; ++k)
            items.append(QVariantMap{{u"item_name"_s, NAMES.at(k % NAMES.size())},
                                     {u"category"_s, u"Silah"_s},
                                     {u"from_level"_s, u"+6"_s},
                                     {u"to_level"_s, u"+7"_s},
                                     {u"status"_s, k % 3 ? u"passed"_s : u"burned"_s},
                                     {u"base_cost_coins"_s, 900'000},
                                     {u"item_extra_coins"_s, 0},
                                     {u"target_sell_coins"_s, 2'000'000},
                                     {u"sell_disposition"_s, u"list_on_market"_s},
                                     {u"target_merchant_char"_s, u""_s},
                                     {u"notes"_s, u""_s}});
        // Sessions complete on successive days. At scale 1 the last one falls on 2024-11-20; from
        // scale 2 on the dates wrap and several sessions share a day.
        ses.append(QVariantMap{{u"id"_s, s + 1},
                               {u"title"_s, u"Seans %1"_s.arg(s)},
                               {u"status"_s, u"completed"_s},
                               {u"completed_at"_s, stamp(s, 0)},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"scroll_name"_s, u"BUS"_s},
                               {u"scroll_bought_qty"_s, 30},
                               {u"scroll_leftover_qty"_s, 5},
                               {u"scroll_unit_coins"_s, 100'000},
                               {u"extra_material_name"_s, u""_s},
                               {u"extra_material_qty"_s, 0},
                               {u"extra_material_leftover_qty"_s, 0},
                               {u"extra_material_unit_coins"_s, 0},
                               {u"tax_rate"_s, 3.0},
                               {u"cost_allocation_mode"_s, u"absorb_into_passed"_s},
                               {u"default_target_char"_s, u""_s},
                               {u"notes"_s, u""_s},
                               {u"items"_s, items}});
    }
    // The archive rows travel under the price_history key.
    return QVariantMap{{u"replace_all"_s, true}, {u"merchant_chars"_s, mc}, {u"inventory"_s, inv},
                       {u"sales"_s, sal},        {u"price_history"_s, arc}, {u"upgrade_sessions"_s, ses}};
}

// The request is handed to the service object directly, so no server or port is needed. The error
// pointer may be null, and on success its text is left as it was.
bool seed_heavy_year(const QString& data_dir, int scale, QString* error) {
    QString why;
    const std::shared_ptr<dataservice::Service> svc = dataservice::Service::open(data_dir, &why);
    if (!svc) {
        if (error) *error = why;
        return false;
    }
    wire::Request r;
    r.method = u"POST"_s;
    r.path = u"/api/import"_s;
    r.body = heavy_year(scale);
    const wire::Reply reply = svc->handle(r);
    // Any status but 200 counts as failure. The text comes from the error field of the reply and
    // is empty when the reply has none.
    if (reply.status != 200) {
        if (error) *error = reply.body.toMap().value(u"error"_s).toString();
        return false;
    }
    return true;
}

} // namespace testsupport
