#pragma once
// Readers of string-keyed records (a QVariantMap, or a core::CompactRecord held in a QVariant)
// that tell apart what the record rules tell apart: a missing key, null, an empty text and 0; a
// value that is not a number where one is expected reads as the caller's default, never as a
// crash.
#include "core/compact_record.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace core {

// A record read in place, whichever form holds it; a value that is not a record reads as an empty
// one. It refers to what it was made from, which must outlive it.
class RecordRef {
public:
    RecordRef(const QVariantMap& map) : m_map(&map) {}       // NOLINT(google-explicit-constructor)
    RecordRef(const QVariant& value);                        // NOLINT(google-explicit-constructor)
    RecordRef(const CompactRecord& rec) : m_compact(&rec) {} // NOLINT(google-explicit-constructor)

    bool is_record() const { return m_map || m_compact; }
    // The value of `key`, nullptr when the record has no such key.
    const QVariant* find(const QString& key) const;
    bool contains(const QString& key) const { return find(key) != nullptr; }
    QVariant value(const QString& key, const QVariant& def = QVariant()) const {
        const QVariant* v = find(key);
        return v ? *v : def;
    }
    QVariantMap to_map() const;

private:
    const QVariantMap* m_map = nullptr;
    const CompactRecord* m_compact = nullptr;
};

// True for an absent key or a null/invalid value.
bool is_missing(RecordRef rec, const QString& key);

// The false values of a record: null, false, 0, 0.0, "", an empty list or map.
bool is_false(const QVariant& value);

// Text of a field: `def` when the key is missing or null; numbers are written in their plain form.
QString text(RecordRef rec, const QString& key, const QString& def = QString());
// Text of a field, `def` also when the stored text is empty.
QString text_or(RecordRef rec, const QString& key, const QString& def);

// A value read as a whole number: ints as they are, reals truncated toward zero, numeric texts
// (surrounding blanks allowed) parsed; anything else (null, bool, garbage, NaN, out of range) gives
// `def` and sets *ok to false.
qint64 to_int(const QVariant& value, qint64 def = 0, bool* ok = nullptr);
qint64 integer(RecordRef rec, const QString& key, qint64 def = 0);

// A value read as a real: numbers, numeric texts with '.' as decimal point; otherwise `def`.
double to_real(const QVariant& value, double def = 0.0, bool* ok = nullptr);
double real(RecordRef rec, const QString& key, double def = 0.0);

// A real where every false value (missing, null, 0, "") takes `def`; a text that reads as zero
// ("0", "0.0") is not false and gives 0.
double real_or(RecordRef rec, const QString& key, double def);

bool boolean(RecordRef rec, const QString& key, bool def = false);

QVariantMap map(RecordRef rec, const QString& key);
QVariantList list(RecordRef rec, const QString& key);

// True for the numeric value types (integers of every width, float and double), not bool.
bool is_number(const QVariant& value);

// Whole-number arithmetic that stops at the 64-bit limits instead of wrapping.
qint64 sat_add(qint64 a, qint64 b);
qint64 sat_sub(qint64 a, qint64 b);
qint64 sat_mul(qint64 a, qint64 b);

// Round half to even (banker's rounding).
qint64 round_half_even(double value);

// printf "%g" with the given precision (default six significant digits): 3 -> "3", 2.5 -> "2.5".
QString fmt_g(double value, int precision = 6);

} // namespace core
