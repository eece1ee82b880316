#pragma once
// Texts that the upgrade tab's amount and level fields start with when filled from stored records.
#include <QString>
#include <QVariant>

namespace merchant {

// Coins as the text of an amount field typed in "M": "" for 0 or less, whole M without decimals,
// otherwise at most three decimals without trailing zeros.
QString _fmt_m_input(qint64 coins);
// The same for a value of any kind: a number with a fraction is truncated toward zero; anything
// that is not a number throws a Refusal (without status) naming `coins`.
QString _fmt_m_input(const QVariant& coins);

// The target level proposed for an item at `from_lvl`: "+n" steps to n+1 (at least "+7", at most
// "+10"), "Reb +n" steps to "Reb +" n+1 (at most 21), anything else gives "+7".
QString _suggest_next_level(const QString& from_lvl);
// Throws a Refusal (without status) naming `from_lvl` for a value that is not text.
QString _suggest_next_level(const QVariant& from_lvl);

} // namespace merchant
