#include "merchant/money.h"

#include "merchant/dates.h"
#include "merchant/servers.h"

#include "core/amounts.h"
#include "core/records.h"
#include "core/text.h"

#include <cmath>
#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

namespace merchant {

namespace {

constexpr qint64 MAX_COINS = std::numeric_limits<qint64>::max();

// Every display unit is a power of ten of coins; this is that power.
int unit_exponent(const QString& unit) {
    if (unit == u"COIN"_s) return 0;
    if (unit == u"GB"_s) return 8;
    return 6;
}

QString unit_label(const QString& unit) {
    if (unit == u"COIN"_s || unit == u"GB"_s) return unit;
    return u"M"_s;
}

qint64 pow10(int e) {
    qint64 p = 1;
    while (e-- > 0)
        p *= 10;
    return p;
}

quint64 magnitude(qint64 v) {
    return v < 0 ? quint64(0) - quint64(v) : quint64(v);
}

// Magnitude divided by step, halves to the even quotient.
quint64 div_half_even(quint64 value, quint64 step) {
    quint64 q = value / step;
    const quint64 r = value % step;
    if (r > step - r || (r == step - r && (q & 1u))) ++q;
    return q;
}

QString group_digits(quint64 value, QChar sep) {
    const QString digits = QString::number(value);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

// Sign in front of a shown amount: nothing for an amount that shows as zero.
QString sign_of(qint64 value, bool shown_zero, bool profit) {
    if (shown_zero) return QString();
    if (value < 0) return u"-"_s;
    return profit ? u"+"_s : QString();
}

} // namespace

qint64 unit_size(const QString& unit) {
    return pow10(unit_exponent(unit));
}

// The rule of a typed amount is written once, in core.
qint64 to_coins(const QString& text, const QString& unit) {
    return core::read_typed_coins(text, unit_exponent(unit)).value_or(-1);
}

double coins_to_unit(qint64 coins, const QString& unit) {
    return static_cast<double>(coins) / static_cast<double>(unit_size(unit));
}

// Every figure of the desk groups its thousands by no-break spaces and writes decimals after a
// point: amounts, lira and counts read alike, and what is shown reads back through to_coins.
constexpr QChar GROUP = QChar(0x00A0);

// "M" and "GB" show at most three decimals (trailing zeros dropped, halves to even): "12.5 M",
// "1 500 M", "1.25 GB". "COIN" shows whole coins: "12 500 000".
QString format_money(qint64 coins, const QString& unit, bool profit) {
    const int e = unit_exponent(unit);
    const quint64 mag = magnitude(coins);
    if (e == 0) return sign_of(coins, mag == 0, profit) + group_digits(mag, GROUP);

    const quint64 thousandths = div_half_even(mag, static_cast<quint64>(pow10(e - 3)));
    const quint64 whole = thousandths / 1000;
    const quint64 part = thousandths % 1000;
    QString out = sign_of(coins, thousandths == 0, profit) + group_digits(whole, GROUP);
    if (part != 0) {
        QString decimals = u"%1"_s.arg(part, 3, 10, QChar(u'0'));
        while (decimals.endsWith(u'0'))
            decimals.chop(1);
        out += u'.' + decimals;
    }
    return out + u' ' + unit_label(unit);
}

QString format_count(qint64 count) {
    return (count < 0 ? u"-"_s : QString()) + group_digits(magnitude(count), GROUP);
}

QString format_deduction(qint64 coins, const QString& unit) {
    return format_money(coins == std::numeric_limits<qint64>::min() ? MAX_COINS : -coins, unit, true);
}

// "≈ 43.75 ₺": the amount in GB times the server's lira per GB, two decimals, grouped as fmt_num.
QString format_tl(qint64 coins, const QVariantMap& settings, const QString& server, bool profit) {
    const double lira =
        static_cast<double>(coins) / static_cast<double>(COIN_PER_GB) * get_server_gb_tl(settings, server);
    QString num = fmt_num(lira, 2);
    if (profit && lira > 0 && num != u"0.00"_s) num.prepend(u'+');
    return u"≈ "_s + num + u" ₺"_s;
}

// Integer coins throughout. Rounding, halves to even (core::round_half_even), happens in two places:
// the tax (gross × percent / 100) and the break-even unit price (buy / (1 − percent / 100)).
// A tax of 100 % or more leaves no price that breaks even: breakeven saturates for a positive cost.
SalePreview calc_sale_preview(qint64 buy_unit_coins, qint64 sell_unit_coins, qint64 qty, double tax_percent) {
    if (qty < 1) qty = 1;
    if (!std::isfinite(tax_percent)) tax_percent = 0.0;
    SalePreview p;
    const double keep = 1.0 - tax_percent / 100.0;
    if (keep > 0.0)
        p.breakeven = core::round_half_even(static_cast<double>(buy_unit_coins) / keep);
    else
        p.breakeven = buy_unit_coins > 0 ? MAX_COINS : 0;
    p.gross = core::sat_mul(sell_unit_coins, qty);
    p.tax = core::round_half_even(static_cast<double>(p.gross) * tax_percent / 100.0);
    p.net_cash = core::sat_sub(p.gross, p.tax);
    p.net_profit = core::sat_sub(p.net_cash, core::sat_mul(buy_unit_coins, qty));
    return p;
}

QVariantMap SalePreview::to_map() const {
    return QVariantMap{{u"breakeven"_s, breakeven},
                       {u"gross"_s, gross},
                       {u"tax"_s, tax},
                       {u"net_cash"_s, net_cash},
                       {u"net_profit"_s, net_profit}};
}

// printf's fixed notation rounds the exact binary value, halves to even; a shown "-0" loses its sign.
QString fmt_num(double value, int decimals) {
    if (!std::isfinite(value)) return u"—"_s;
    decimals = qBound(0, decimals, 20);
    // The longest finite double in fixed notation: a sign, 309 digits, a point and 20 decimals.
    char buf[400];
    const int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    if (len <= 0 || len >= int(sizeof buf)) return u"—"_s;
    QString s = QString::fromLatin1(buf, len);

    bool negative = s.startsWith(u'-');
    if (negative) s.remove(0, 1);
    const qsizetype point = s.indexOf(u'.');
    const QString whole = point < 0 ? s : s.left(point);
    const QString rest = point < 0 ? QString() : s.mid(point);
    QString out;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += GROUP;
        out += whole[i];
    }
    out += rest;
    if (negative) {
        bool zero = true;
        for (const QChar c : s)
            zero = zero && (c == u'0' || c == u'.');
        if (!zero) out.prepend(u'-');
    }
    return out;
}

} // namespace merchant
