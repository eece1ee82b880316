#pragma once
// Money of the merchant side: coins, the display units, typed amounts, their texts and the sale
// arithmetic every merchant module shares.
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

namespace merchant {

inline constexpr qint64 COIN_PER_M = 1'000'000;
inline constexpr qint64 COIN_PER_GB = 100 * COIN_PER_M;

// Coins in one display unit: "M", "GB", "COIN"; anything else counts as "M".
qint64 unit_size(const QString& unit);

// A typed amount in a unit to integer coins. Accepts what a player types: "1,5" and "1.5" alike,
// thousands separators ("2.500.000", "2,500,000", "2 500 000", "1.250,5"), a sign, blanks and a
// trailing unit word ("M", "GB", "COIN"), which replaces `unit`. A single "." or "," is the decimal
// mark in "M" and "GB" ("1.500" M is 1.5 M); in "COIN" it groups when exactly three digits follow
// ("2.500" is 2500 coins). Empty text gives 0; unreadable text gives -1; never throws. Saturates
// instead of overflowing; fractions of a coin round half to even.
qint64 to_coins(const QString& text, const QString& unit = QStringLiteral("M"));

double coins_to_unit(qint64 coins, const QString& unit = QStringLiteral("M"));

// "12.5 M", "1.25 GB" (at most three decimals, whole part grouped by no-break spaces: "1 500 M"),
// "12 500 000" coins; negative amounts get "-", and with profit true a positive amount gets a "+".
// Its text reads back through to_coins, to the precision shown.
QString format_money(qint64 coins, const QString& unit = QStringLiteral("M"), bool profit = false);

// A count of pieces, scrolls or records grouped as amounts are: "999 500 000".
QString format_count(qint64 count);

// An amount taken off (tax, a loss) as a figure with its minus: "-12.5 M". An amount that shows as
// zero has no sign ("0 M", never "-0 M"), and a negative one, which adds, shows "+".
QString format_deduction(qint64 coins, const QString& unit = QStringLiteral("M"));

// Lira value of an amount at the server's rate (lira per GB), e.g. "≈ 15 933.08 ₺".
QString format_tl(qint64 coins, const QVariantMap& settings, const QString& server, bool profit = false);

struct SalePreview {
    qint64 breakeven = 0;  // unit price that breaks even after tax
    qint64 gross = 0;      // sell unit x qty
    qint64 tax = 0;        // tax taken from gross
    qint64 net_cash = 0;   // gross - tax
    qint64 net_profit = 0; // net_cash - buy unit x qty
    QVariantMap to_map() const;
};
SalePreview calc_sale_preview(qint64 buy_unit_coins, qint64 sell_unit_coins, qint64 qty, double tax_percent);

} // namespace merchant
