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

// ---------------------------------------------------------------- one wording of a refused field
// Every form and every refusal of the data service that names a field says what is wrong with the
// same words, naming the field by its label as the form shows it (without the colon). `typed` is
// what the user (or the request) gave, shortened for the message.
QString field_unreadable(const QString& label, const QString& typed, const QString& example);
QString field_empty(const QString& label);
QString field_negative(const QString& label, const QString& typed);
QString field_above(const QString& label, const QString& typed, const QString& max_text);
QString field_below(const QString& label, const QString& typed, const QString& min_text);
// A value that must be unique and is already held by another record (`held_by` says where).
QString field_taken(const QString& label, const QString& typed, const QString& held_by);

// What a readable value of each kind looks like, for field_unreadable.
QString amount_example(); // "12.5 veya 1,5"
QString date_example();   // what the date reading accepts
QString whole_example();
QString rate_example();

// ---------------------------------------------------------------- upgrade levels

// The order of upgrade levels: "+0" .. "+10" by their number, "Reb +1" and above after them;
// -1 for a text that names no level (the level fields also take free text).
int level_rank(const QString& level);
// The refusal of an upgrade that does not go up: a target at or below the starting level, both
// being levels. Empty when the pair is fine or cannot be ordered.
QString level_not_raised(const QString& to_label, const QString& from, const QString& to);

} // namespace core::rules
