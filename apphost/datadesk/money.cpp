#include "datadesk/datadesk.h"

#include "core/records.h"
#include "core/text.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace datadesk {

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

// ---- to_coins

struct Split {
    QStringList groups; // digit runs
    QList<QChar> seps;  // '.', ',' or ' ' between them
};

bool grouped_ok(const QStringList& groups, qsizetype count) {
    if (count <= 1) return true;
    if (groups[0].isEmpty() || groups[0].size() > 3) return false;
    for (qsizetype i = 1; i < count; ++i)
        if (groups[i].size() != 3) return false;
    return true;
}

} // namespace

qint64 unit_size(const QString& unit) {
    return pow10(unit_exponent(unit));
}

// How a typed amount is read (the rule is the same in every field of the suite):
// - blanks around the text are dropped; empty text is 0;
// - a leading "+", "-" or "−" gives the sign; a trailing unit word ("M", "GB", "COIN", "COINS",
//   any letter case, a blank before it allowed) replaces the field's unit; any other letters
//   make the text unreadable (-1);
// - ".", "," and blanks may stand between digits. When both "." and "," occur, the last of them is
//   the decimal mark and the other one groups thousands ("1.250,5" and "1,250.5" alike). A mark
//   that occurs more than once groups thousands ("2.500.000", "2,500,000"). Blanks always group.
// - A single mark is the decimal mark in "M" and "GB" ("1,5" and "1.5" and "1.500" are one and a
//   half M): the suite itself fills M fields with point decimals such as "12.346", and reading that
//   back as twelve thousand would silently multiply the amount. In "COIN", where fractions are
//   meaningless, a single mark followed by exactly three digits groups thousands ("2.500" coins is
//   2500), any other single mark is a decimal mark.
// - Grouped digits must come in threes after a first group of one to three digits; anything else
//   is unreadable. A fraction finer than one coin is rounded half to even.
// - Amounts beyond the 64-bit range saturate.
qint64 to_coins(const QString& text, const QString& unit) {
    QString s = text.trimmed();
    if (s.isEmpty()) return 0;

    int exponent = unit_exponent(unit);
    qsizetype letters = s.size();
    while (letters > 0 && s[letters - 1].isLetter())
        --letters;
    if (letters < s.size()) {
        const QString word = core::lower(s.mid(letters));
        if (word == u"m"_s)
            exponent = 6;
        else if (word == u"gb"_s)
            exponent = 8;
        else if (word == u"coin"_s || word == u"coins"_s)
            exponent = 0;
        else
            return -1;
        s = s.left(letters).trimmed();
        if (s.isEmpty()) return -1;
    }

    bool negative = false;
    if (s[0] == u'-' || s[0] == u'+' || s[0] == QChar(0x2212)) {
        negative = s[0] != u'+';
        s = s.mid(1).trimmed();
        if (s.isEmpty()) return -1;
    }

    Split sp;
    sp.groups.append(QString());
    for (const QChar c : s) {
        if (c >= u'0' && c <= u'9') {
            sp.groups.last().append(c);
        } else if (c == u'.' || c == u',') {
            sp.seps.append(c);
            sp.groups.append(QString());
        } else if (c.isSpace()) {
            if (!sp.seps.isEmpty() && sp.seps.last() == u' ' && sp.groups.last().isEmpty()) continue;
            sp.seps.append(u' ');
            sp.groups.append(QString());
        } else {
            return -1;
        }
    }
    const qsizetype n = sp.seps.size();
    // Only the decimal mark may stand at either end (".5", "5."); nothing stands between two separators.
    for (qsizetype i = 0; i <= n; ++i) {
        if (!sp.groups[i].isEmpty()) continue;
        const bool lead = i == 0 && n > 0 && sp.seps[0] != u' ';
        const bool trail = i == n && n > 0 && sp.seps[n - 1] != u' ';
        if (!lead && !trail) return -1;
    }

    QList<qsizetype> marks;
    bool dots = false, commas = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (sp.seps[i] == u' ') continue;
        marks.append(i);
        (sp.seps[i] == u'.' ? dots : commas) = true;
    }
    qsizetype dec = -1; // index of the decimal mark among the separators
    if (dots && commas) {
        dec = marks.last();
        const QChar kind = sp.seps[dec];
        for (qsizetype m : marks)
            if (m != dec && sp.seps[m] == kind) return -1;
    } else if (marks.size() == 1) {
        const qsizetype k = marks[0];
        const bool thousands =
            exponent == 0 && sp.groups[k + 1].size() == 3 && grouped_ok(sp.groups, sp.groups.size());
        if (!thousands) dec = k;
    }
    if (dec >= 0 && dec != n - 1) return -1;
    const qsizetype int_groups = dec >= 0 ? dec + 1 : n + 1;
    if (!grouped_ok(sp.groups, int_groups)) return -1;

    QString int_digits;
    for (qsizetype i = 0; i < int_groups; ++i)
        int_digits += sp.groups[i];
    const QString frac = dec >= 0 ? sp.groups[dec + 1] : QString();
    if (int_digits.isEmpty() && frac.isEmpty()) return -1;

    qsizetype lead_zeros = 0;
    while (lead_zeros < int_digits.size() && int_digits[lead_zeros] == u'0')
        ++lead_zeros;
    int_digits = int_digits.mid(lead_zeros);
    if (int_digits.size() > 19) return negative ? -MAX_COINS : MAX_COINS;

    // Whole units, then the fraction's first `exponent` digits are whole coins, the rest rounds.
    unsigned __int128 coins = 0;
    for (const QChar c : int_digits)
        coins = coins * 10 + static_cast<unsigned>(c.unicode() - u'0');
    for (int i = 0; i < exponent; ++i) {
        const unsigned d = i < frac.size() ? static_cast<unsigned>(frac[i].unicode() - u'0') : 0;
        coins = coins * 10 + d;
    }
    if (frac.size() > exponent) {
        const unsigned first = frac[exponent].unicode() - u'0';
        bool beyond = false;
        for (qsizetype i = exponent + 1; i < frac.size(); ++i)
            beyond = beyond || frac[i] != u'0';
        if (first > 5 || (first == 5 && (beyond || (coins & 1u)))) ++coins;
    }
    if (coins > static_cast<unsigned __int128>(MAX_COINS)) return negative ? -MAX_COINS : MAX_COINS;
    const qint64 v = static_cast<qint64>(coins);
    return negative ? -v : v;
}

double coins_to_unit(qint64 coins, const QString& unit) {
    return static_cast<double>(coins) / static_cast<double>(unit_size(unit));
}

// "M" and "GB" show at most three decimals (trailing zeros dropped, halves to even) with the
// whole part grouped by no-break spaces, so that what is shown reads back through to_coins:
// "12.5 M", "1 500 M", "1.25 GB". "COIN" shows whole coins grouped with points: "12.500.000".
QString format_money(qint64 coins, const QString& unit, bool profit) {
    const int e = unit_exponent(unit);
    const quint64 mag = magnitude(coins);
    if (e == 0) return sign_of(coins, mag == 0, profit) + group_digits(mag, u'.');

    const quint64 thousandths = div_half_even(mag, static_cast<quint64>(pow10(e - 3)));
    const quint64 whole = thousandths / 1000;
    const quint64 part = thousandths % 1000;
    QString out = sign_of(coins, thousandths == 0, profit) + group_digits(whole, QChar(0x00A0));
    if (part != 0) {
        QString decimals = u"%1"_s.arg(part, 3, 10, QChar(u'0'));
        while (decimals.endsWith(u'0'))
            decimals.chop(1);
        out += u'.' + decimals;
    }
    return out + u' ' + unit_label(unit);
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
    const int len = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    std::vector<char> buf(static_cast<size_t>(len) + 1);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
    QString s = QString::fromLatin1(buf.data(), len);

    bool negative = s.startsWith(u'-');
    if (negative) s.remove(0, 1);
    const qsizetype point = s.indexOf(u'.');
    const QString whole = point < 0 ? s : s.left(point);
    const QString rest = point < 0 ? QString() : s.mid(point);
    QString out;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += u',';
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

} // namespace datadesk
