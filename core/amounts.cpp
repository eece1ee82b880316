/*
 * Turns typed text into whole coins by taking it apart step by step: the unit word comes off the
 * end, the sign off the front, and the rest is cut into digit runs and the separators between
 * them. The decimal mark is chosen before the grouping is checked, because the runs to its right
 * do not have to come in threes. The digits are then summed in 128-bit integers, without floating
 * point, so the rounding and the range check are exact.
 */
#include "core/amounts.h"

#include "core/text.h"

#include <QList>
#include <QStringList>

#include <limits>

using namespace Qt::StringLiterals;

namespace core {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

struct Split {
    QStringList groups; // digit runs
    QList<QChar> seps;  // '.', ',' or ' ' between them
};

// Looks at the first `count` runs, so the caller can leave out the fraction. A lone run may have
// any length: "1234567" passes.
bool grouped_ok(const QStringList& groups, qsizetype count) {
    if (count <= 1) return true;
    if (groups[0].isEmpty() || groups[0].size() > 3) return false;
    for (qsizetype i = 1; i < count; ++i)
        if (groups[i].size() != 3) return false;
    return true;
}

} // namespace

std::optional<qint64> read_typed_coins(const QString& text, int unit_exponent, bool* saturated) {
    // Cleared before the first return, so the caller does not see a flag from an earlier call.
    if (saturated) *saturated = false;
    QString s = text.trimmed();
    if (s.isEmpty()) return 0;

    int exponent = unit_exponent;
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
            return std::nullopt;
        s = s.left(letters).trimmed();
        if (s.isEmpty()) return std::nullopt;
    }

    bool negative = false;
    if (s[0] == u'-' || s[0] == u'+' || s[0] == QChar(0x2212)) {
        negative = s[0] != u'+';
        s = s.mid(1).trimmed();
        if (s.isEmpty()) return std::nullopt;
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
            // A run of blanks counts as one separator. A blank after a mark is still recorded and
            // leaves an empty run, so "1. 250" is refused below.
            if (!sp.seps.isEmpty() && sp.seps.last() == u' ' && sp.groups.last().isEmpty()) continue;
            sp.seps.append(u' ');
            sp.groups.append(QString());
        } else {
            return std::nullopt;
        }
    }
    const qsizetype n = sp.seps.size();
    // Only the decimal mark may stand at either end (".5", "5."); nothing stands between two separators.
    for (qsizetype i = 0; i <= n; ++i) {
        if (!sp.groups[i].isEmpty()) continue;
        const bool lead = i == 0 && n > 0 && sp.seps[0] != u' ';
        const bool trail = i == n && n > 0 && sp.seps[n - 1] != u' ';
        if (!lead && !trail) return std::nullopt;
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
        // The decimal mark must not have occurred earlier: "1,250.5,3" is unreadable.
        for (qsizetype m : marks)
            if (m != dec && sp.seps[m] == kind) return std::nullopt;
    } else if (marks.size() == 1) {
        // The run before the mark counts too: ".500" has an empty first run, so its dot stays a
        // decimal mark even in coins.
        const qsizetype k = marks[0];
        const bool thousands =
            exponent == 0 && sp.groups[k + 1].size() == 3 && grouped_ok(sp.groups, sp.groups.size());
        if (!thousands) dec = k;
    }
    // No separator may follow the decimal mark, so "1,5 000" is refused.
    if (dec >= 0 && dec != n - 1) return std::nullopt;
    const qsizetype int_groups = dec >= 0 ? dec + 1 : n + 1;
    if (!grouped_ok(sp.groups, int_groups)) return std::nullopt;

    QString int_digits;
    for (qsizetype i = 0; i < int_groups; ++i)
        int_digits += sp.groups[i];
    const QString frac = dec >= 0 ? sp.groups[dec + 1] : QString();
    if (int_digits.isEmpty() && frac.isEmpty()) return std::nullopt;

    qsizetype lead_zeros = 0;
    while (lead_zeros < int_digits.size() && int_digits[lead_zeros] == u'0')
        ++lead_zeros;
    int_digits = int_digits.mid(lead_zeros);
    const auto saturate = [&]() -> qint64 {
        if (saturated) *saturated = true;
        return negative ? -kMax : kMax;
    };
    // Twenty significant digits are beyond 64 bits in any unit. With 19 at most, the 8 places of
    // the largest unit word still fit easily into 128 bits.
    if (int_digits.size() > 19) return saturate();

    // Whole units, then the fraction's first `exponent` digits are whole coins, the rest rounds.
    unsigned __int128 coins = 0;
    for (const QChar c : int_digits)
        coins = coins * 10 + static_cast<unsigned>(c.unicode() - u'0');
    // Missing places count as zeros: with exponent 6, "1,5" becomes 1, then 15, and ends at
    // 1500000.
    for (int i = 0; i < exponent; ++i) {
        const unsigned d = i < frac.size() ? static_cast<unsigned>(frac[i].unicode() - u'0') : 0;
        coins = coins * 10 + d;
    }
    if (frac.size() > exponent) {
        const unsigned first = frac[exponent].unicode() - u'0';
        bool beyond = false;
        for (qsizetype i = exponent + 1; i < frac.size(); ++i)
            beyond = beyond || frac[i] != u'0';
        // In coins, "2,5" stays 2, "3,5" becomes 4 and "2,51" becomes 3.
        if (first > 5 || (first == 5 && (beyond || (coins & 1u)))) ++coins;
    }
    if (coins > static_cast<unsigned __int128>(kMax)) return saturate();
    const qint64 v = static_cast<qint64>(coins);
    return negative ? -v : v;
}

} // namespace core
