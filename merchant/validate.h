#pragma once
// Limits of what the service stores, the refusal helpers, and the reader of request bodies. Each
// reader either answers the value or throws a Refusal (400) whose message names the field as the
// form labels it, with amounts in the user's display unit, so a refused write changes nothing.
#include "merchant/refusal.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace merchant {

inline constexpr qsizetype MAX_TEXT = 65536;                 // names, notes, levels ...
inline constexpr qsizetype MAX_IMAGE = 1024 * 1024;          // a picture of 512 KiB as a data URI
inline constexpr qint64 MAX_COINS = 1'000'000'000'000'000LL; // far above any real amount, safe to add up
inline constexpr qint64 MAX_COUNT = 1'000'000'000LL;
inline constexpr qint64 MAX_ID = 9'007'199'254'740'991LL; // 2^53 - 1: every JSON reader keeps it exact
inline constexpr qsizetype MAX_KEY = 200;                 // a field or settings name
inline constexpr int MAX_DEPTH = 16;                      // nesting of a value below a record field
inline constexpr qsizetype MAX_RECORD_SIZE = MAX_IMAGE + 8 * MAX_TEXT; // characters of one record
inline constexpr qsizetype MAX_SETTING_SIZE = MAX_TEXT;                // characters of one settings value
inline constexpr qsizetype MAX_SETTINGS = 500;                         // settings keys
inline constexpr qsizetype MAX_IMPORT_RECORDS = 500'000;               // a heavy year is about 25,000

using Body = QVariantMap;

[[noreturn]] void refuse(const QString& message, int status = 400);

// True when a text holds a UTF-16 surrogate without its partner (JSON "\ud800"): such a text
// cannot be stored as UTF-8 without changing it.
bool has_lone_surrogate(const QString& text);

bool has(const QVariantMap& body, const QString& key); // present and not null

// A strict whole-number reading of a stored or imported value (null gives nullopt, *ok false on junk).
std::optional<qint64> strict_int(const QVariant& v, bool* ok);

// A path segment that must be a record id written in canonical decimal: digits only, no leading
// zero, 1 .. MAX_ID.
qint64 parse_id(const QString& segment);

// An amount written for messages, in the display unit.
QString money_text(qint64 coins, const QString& unit);

// Reads the fields of one request body. Labels come from the record kind's description and from
// `extra` (fields of the request that are not stored under that name).
class Input {
public:
    Input(const Body& body, const QString& unit, const QHash<QString, QString>* kind_labels,
          QHash<QString, QString> extra = {});

    const Body& body() const { return m_body; }
    const QString& unit() const { return m_unit; }
    bool contains(const QString& key) const { return m_body.contains(key); }
    bool has(const QString& key) const { return merchant::has(m_body, key); }
    QString label(const QString& key) const;

    [[noreturn]] void refuse_field(const QString& key, const QString& rule) const;

    // Text: missing or null gives `def`; anything but a string is refused; longer than the limit too.
    QString text(const QString& key, const QString& def = QString(), qsizetype max_len = MAX_TEXT) const;
    // A text that must not be empty after trimming.
    QString required_text(const QString& key) const;
    // A whole number (an integral real is accepted); missing or null gives `def`.
    qint64 integer(const QString& key, qint64 def, qint64 min, qint64 max) const;
    qint64 coins(const QString& key, qint64 def = 0) const;                 // 0 .. MAX_COINS
    qint64 count(const QString& key, qint64 def = 0, qint64 min = 0) const; // min .. MAX_COUNT
    double rate(const QString& key, double def) const;                      // 0 .. 100
    // A date-time text that the date reading (parse_dt_safe) reads, trimmed; missing,
    // null or blank gives `blank`. `kept` is the value a stored record already holds: handed back
    // unchanged, it is taken as it stands.
    QString date(const QString& key, const QString& blank,
                 const std::optional<QString>& kept = std::nullopt) const;
    bool boolean(const QString& key, bool def = false) const;
    QString choice(const QString& key, const QStringList& allowed, const QString& def) const;
    // An optional record id: missing, null or 0 gives nullopt.
    std::optional<qint64> opt_id(const QString& key) const;

private:
    qint64 whole(const QString& key, qint64 def, qint64 min, qint64 max, bool money) const;
    const Body& m_body;
    QString m_unit;
    const QHash<QString, QString>* m_kind_labels;
    QHash<QString, QString> m_extra;
};

// An item goes up at the anvil (a bag item, a single upgrade): a `to_level` at or below the
// `from_level` of `rec` is refused, as the forms refuse it. Judged only when the write changes a
// level (against `stored`, the record before an edit), so a pair stored before this rule is never
// refused for a change of something else.
void check_levels_raised(const Input& in, const QVariantMap& rec, const QVariantMap& stored = QVariantMap());

} // namespace merchant
