/*
 * Formats coin amounts as short decimal text in M and derives a proposed level from a level text.
 * Both jobs have an overload that does the work and a QVariant overload that checks the value's
 * type first, then passes it on or throws a Refusal. No state is kept between calls except the two
 * compiled level patterns.
 */
#include "merchant/amount_text.h"

#include "merchant/money.h"
#include "merchant/refusal.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace merchant {

QString _fmt_m_input(qint64 coins) {
    if (coins <= 0) return QString();
    const double v = coins_to_unit(coins, u"M"_s);
    const double nearest = std::round(v);
    // Within a millionth of a whole number counts as whole, so floating-point noise adds no
    // decimals.
    if (std::fabs(v - nearest) < 1e-6) return QString::number(static_cast<qint64>(nearest));
    QString s = QString::number(v, 'f', 3);
    while (s.endsWith(u'0'))
        s.chop(1);
    // The point ends the zero stripping, so zeros of the whole part survive: 2.5 goes "2.500" to
    // "2.5", and 9.9996 goes "10.000", "10.", "10".
    if (s.endsWith(u'.')) s.chop(1);
    return s;
}

QString _fmt_m_input(const QVariant& coins) {
    switch (coins.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return _fmt_m_input(coins.toLongLong());
    case QMetaType::Bool:
        return _fmt_m_input(static_cast<qint64>(coins.toBool() ? 1 : 0));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = coins.toDouble();
        if (!std::isfinite(d)) throw Refusal(u"coins: sonlu bir sayı değil"_s);
        // Casting a double outside the qint64 range is undefined, so values near the limits are
        // settled before the cast.
        if (d >= 9.2e18) return _fmt_m_input(std::numeric_limits<qint64>::max());
        if (d <= -9.2e18) return QString();
        return _fmt_m_input(static_cast<qint64>(std::trunc(d)));
    }
    default:
        throw Refusal(u"coins: sayı bekleniyor"_s);
    }
}

namespace {

// Value of a run of decimal digits (any script), saturating well above every cap used here.
qint64 digits_value(const QString& digits) {
    qint64 n = 0;
    for (QChar c : digits) {
        n = n * 10 + c.digitValue();
        // Stopping here keeps long digit runs from overflowing n; the callers cap at 10 and 21
        // anyway.
        if (n > 1'000'000) return 1'000'000;
    }
    return n;
}

} // namespace

QString _suggest_next_level(const QString& from_lvl) {
    static const QRegularExpression plus(u"^\\+(\\d+)$"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression reb(u"^reb\\s*\\+(\\d+)$"_s,
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QString s = from_lvl.trimmed();
    QRegularExpressionMatch m = plus.match(s);
    if (m.hasMatch()) {
        const qint64 n = digits_value(m.captured(1));
        // "+3" jumps to "+7", "+8" gives "+9", and "+12" falls back to "+10".
        if (n < 6) return u"+7"_s;
        return u"+"_s + QString::number(std::min<qint64>(n + 1, 10));
    }
    m = reb.match(s);
    if (m.hasMatch()) {
        const qint64 n = digits_value(m.captured(1));
        // No lower floor here: "reb+0" gives "Reb +1", and "REB +21" stays at 21.
        return u"Reb +"_s + QString::number(std::min<qint64>(n + 1, 21));
    }
    return u"+7"_s;
}

QString _suggest_next_level(const QVariant& from_lvl) {
    if (from_lvl.typeId() != QMetaType::QString) throw Refusal(u"from_lvl: metin bekleniyor"_s);
    return _suggest_next_level(from_lvl.toString());
}

} // namespace merchant
