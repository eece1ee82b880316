/*
 * Builds one large import document in memory from loop counters alone, with no clock or random
 * source, so the same scale gives the same content on each call. One function fills a list per
 * section and then joins the lists in a single map. Records refer to each other through values
 * worked out from the counters: lots name characters and sales carry lot ids, so the counts and
 * the id and name formulas have to change together.
 */
#pragma once
// The data service benchmarks' year: at scale 1, 20 characters, 5,000 lots of a million pieces each
// (so sells can run on for ever), 10,000 sales, 5,000 archive entries and 300 sessions of 10 items,
// as an import document that replaces everything.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace bench {

inline QVariantMap make_year(int scale) {
    using namespace Qt::StringLiterals;
    // The characters stay at 20 whatever the scale. A scale of 0 leaves the other lists empty, and
    // the modulo by lots in the sales loop is then not reached, as there are no sales either. The
    // counts are int, so 10000 * scale must fit, which holds up to a scale of 214,748.
    const int lots = 5000 * scale, sales = 10000 * scale, archive = 5000 * scale, sessions = 300 * scale;
    const QStringList names{u"Kılıç"_s, u"Kalkan"_s, u"Zırh"_s, u"Yüzük"_s, u"Kolye"_s, u"Küpe"_s};
    QVariantList inv, sal, arc, ses, chars;
    // Ids start at 1 but names at 0, so id 1 is Çar0 and id 20 is Çar19. Lots refer to a character
    // by this name, so both loops must keep the same format and the same 20.
    for (int c = 0; c < 20; ++c)
        chars.append(QVariantMap{{u"id"_s, c + 1},
                                 {u"name"_s, u"Çar%1"_s.arg(c)},
                                 {u"server_name"_s, u"Atlas"_s},
                                 {u"role"_s, u"Sell Pazar"_s},
                                 {u"cash_coins"_s, 1'000'000'000LL},
                                 {u"notes"_s, u""_s}});
    // Names repeat every 6 lots, levels every 10 and characters every 20, so a combination returns
    // after 60 lots. For i = 7 the lot has id 8 and is a Kalkan +7 of Çar7, bought at 1,000,007
    // with a target of 1,500,007.
    for (int i = 0; i < lots; ++i)
        inv.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, names.at(i % names.size())},
                               {u"upgrade_level"_s, u"+%1"_s.arg(i % 10)},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, u"Çar%1"_s.arg(i % 20)},
                               {u"buy_type"_s, u"Buy Pazar"_s},
                               {u"total_qty"_s, 1'000'000},
                               {u"remaining_qty"_s, 1'000'000},
                               {u"buy_unit_coins"_s, 1'000'000 + i},
                               {u"target_sell_unit_coins"_s, 1'500'000 + i},
                               {u"custom_image"_s, u""_s},
                               {u"notes"_s, u"pazar notu %1"_s.arg(i)},
                               {u"bought_at"_s, u"2024-01-01 10:00:00"_s}});
    // The amounts must agree with each other: 3% of 1,500,000 is 45,000 tax, which leaves
    // 1,455,000 cash and, less the cost of 1,000,000, a profit of 455,000. With twice as many
    // sales as lots, each lot id is used twice: at scale 1, i = 0 and i = 5000 both give lot 1.
    // The %3 in the sale method is literal text, as no arg() is applied to it.
    for (int i = 0; i < sales; ++i)
        sal.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, names.at(i % names.size())},
                               {u"upgrade_level"_s, u"+7"_s},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, u"Çar1"_s},
                               {u"qty"_s, 1},
                               {u"buy_unit_coins"_s, 1'000'000},
                               {u"sell_unit_coins"_s, 1'500'000},
                               {u"tax_rate"_s, 3.0},
                               {u"sale_method"_s, u"Pazar (%3 Vergi)"_s},
                               {u"tax_coins"_s, 45'000},
                               {u"net_cash_coins"_s, 1'455'000},
                               {u"net_profit_coins"_s, 455'000},
                               {u"sold_at"_s, u"2024-03-01 10:00:00"_s},
                               {u"bought_at"_s, u"2024-01-01 10:00:00"_s},
                               {u"source_type"_s, u"Al-Sat"_s},
                               {u"notes"_s, u""_s},
                               {u"custom_image"_s, u""_s},
                               {u"inventory_id"_s, i % lots + 1}});
    // The same prices and tax as a sale, so the profit per unit is again 455,000, but the date has
    // no time and there is no lot id.
    for (int i = 0; i < archive; ++i)
        arc.append(QVariantMap{{u"id"_s, i + 1},
                               {u"item_name"_s, names.at(i % names.size())},
                               {u"upgrade_level"_s, u"+7"_s},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"qty"_s, 1},
                               {u"buy_unit_coins"_s, 1'000'000},
                               {u"sell_unit_coins"_s, 1'500'000},
                               {u"tax_rate"_s, 3.0},
                               {u"sold_at"_s, u"2024-03-01"_s},
                               {u"notes"_s, u""_s},
                               {u"net_profit_unit_coins"_s, 455'000}});
    for (int s = 0; s < sessions; ++s) {
        // Declared inside the loop so that each session starts with an empty list.
        QVariantList items;
        // k % 3 is zero for k = 0, 3, 6 and 9, so each session has 4 burned and 6 passed items.
        for (int k = 0; k < 10; ++k)
            items.append(QVariantMap{{u"item_name"_s, names.at(k % names.size())},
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
        ses.append(QVariantMap{{u"id"_s, s + 1},
                               {u"title"_s, u"Seans %1"_s.arg(s)},
                               {u"status"_s, u"completed"_s},
                               {u"completed_at"_s, u"2024-04-01 10:00:00"_s},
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
    // The map orders its keys alphabetically, so the order written here is not the order met when
    // iterating.
    return QVariantMap{{u"replace_all"_s, true}, {u"merchant_chars"_s, chars}, {u"inventory"_s, inv},
                       {u"sales"_s, sal},        {u"price_history"_s, arc},    {u"upgrade_sessions"_s, ses}};
}

} // namespace bench
