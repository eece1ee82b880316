#pragma once
// Readers of request bodies. Each either answers the value or throws a Refusal (400) whose
// message names the field in Turkish, so a refused write changes nothing.
#include "dataservice/store.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace dataservice::detail {

inline constexpr qsizetype MAX_TEXT = 65536;          // names, notes, levels ...
inline constexpr qsizetype MAX_IMAGE = 1024 * 1024;   // a picture of 512 KiB as a data URI
inline constexpr qint64 MAX_COINS = 1'000'000'000'000'000LL; // far above any real amount, safe to add up
inline constexpr qint64 MAX_COUNT = 1'000'000'000LL;

// "İtem adı (item_name)".
QString field_label(const QString& key);
[[noreturn]] void refuse(const QString& message, int status = 400);
[[noreturn]] void refuse_field(const QString& key, const QString& rule);

bool has(const QVariantMap& body, const QString& key); // present and not null

// Text: missing or null gives `def`; anything but a string is refused; longer than the limit too.
QString get_text(const QVariantMap& body, const QString& key, const QString& def = QString(), qsizetype max_len = MAX_TEXT);
// A text that must not be empty after trimming.
QString get_required_text(const QVariantMap& body, const QString& key);
// A whole number (an integral real is accepted); missing or null gives `def`.
qint64 get_int(const QVariantMap& body, const QString& key, qint64 def, qint64 min, qint64 max);
qint64 get_coins(const QVariantMap& body, const QString& key, qint64 def = 0);   // 0 .. MAX_COINS
qint64 get_count(const QVariantMap& body, const QString& key, qint64 def = 0);   // 0 .. MAX_COUNT
double get_rate(const QVariantMap& body, const QString& key, double def);       // 0 .. 100
bool get_bool(const QVariantMap& body, const QString& key, bool def = false);
QString get_enum(const QVariantMap& body, const QString& key, const QStringList& allowed, const QString& def);
// An optional record id: missing, null or 0 gives nullopt.
std::optional<qint64> get_opt_id(const QVariantMap& body, const QString& key);

// A path segment that must be a decimal id.
qint64 parse_id(const QString& segment);

// A strict whole-number reading of a stored or imported value (null gives nullopt, *ok false on junk).
std::optional<qint64> strict_int(const QVariant& v, bool* ok);

} // namespace dataservice::detail
