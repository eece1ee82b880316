#pragma once
// Merchant rules that the data service, the record forms and the tabs share, written once.
#include <QString>
#include <QVariantMap>

namespace core::rules {

inline constexpr double DEFAULT_TAX_RATE = 3.0;

// The default tax rate as the forms, the upgrade tab and the calculators read it: 3 when the key
// is absent or false (null, the number 0, an empty text); a text holding a number gives that
// number, "0.0" included.
double tax_rate_or_default(const QVariantMap& settings);

// The default tax rate as the trading tabs and the settings form read it: 3 when the key is
// absent, null or an empty text; a stored 0 is a rate of 0.
double stored_tax_rate(const QVariantMap& settings);

// "Trade / Elden (%0)" for a rate of 0, else "Pazar (%<rate> Vergi)" with the rate written as %g.
QString sale_method_for_rate(double rate);

// The display unit as stored, "M" when the key is missing or null.
QString display_unit(const QVariantMap& settings);
// The display unit when it is one of "M", "GB" and "COIN", else "M".
QString strict_display_unit(const QVariantMap& settings);

} // namespace core::rules
