/*
 * Reads loosely typed record fields into definite types, and does the whole-number arithmetic and
 * rounding that go with them. A RecordRef points at a map or a compact record without copying it;
 * the field readers call its find and turn the result into text, a number, a bool or a container.
 * Number fields pass through to_int or to_real, which hold the rules on type and range, so a bad
 * value ends as the caller's default. No state is kept between calls.
 */
#include "core/records.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace core {

// constData points at the map inside the variant, so nothing is copied; the variant must stay
// unchanged while the reference is in use.
RecordRef::RecordRef(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap)
        m_map = static_cast<const QVariantMap*>(value.constData());
    else
        m_compact = compact_of(value);
}

// The pointer leads into the record itself and is good only as long as the record is neither
// changed nor destroyed.
const QVariant* RecordRef::find(const QString& key) const {
    if (m_compact) return m_compact->find(key);
    if (!m_map) return nullptr;
    auto it = m_map->constFind(key);
    return it == m_map->constEnd() ? nullptr : &it.value();
}

QVariantMap RecordRef::to_map() const {
    if (m_compact) return m_compact->to_map();
    return m_map ? *m_map : QVariantMap();
}

bool is_missing(RecordRef rec, const QString& key) {
    const QVariant* it = rec.find(key);
    return !it || !it->isValid() || it->isNull();
}

// Types not listed count as true. So do the text "0", a text of blanks and NaN, which does not
// compare equal to 0.0.
bool is_false(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return true;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return !v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong() == 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble() == 0.0;
    case QMetaType::QString:
        return v.toString().isEmpty();
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return v.toList().isEmpty();
    case QMetaType::QVariantMap:
        return v.toMap().isEmpty();
    default:
        if (const CompactRecord* c = compact_of(v)) return c->isEmpty();
        return false;
    }
}

static bool is_number_type(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool is_number(const QVariant& value) {
    return is_number_type(value.typeId());
}

qint64 sat_add(qint64 a, qint64 b) {
    qint64 r = 0;
    // A sum overflows only when both terms have the same sign, so the sign of a alone tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r))
        return a > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 sat_sub(qint64 a, qint64 b) {
    qint64 r = 0;
    // The sign of b decides, because a may be 0: 0 minus the smallest qint64 overflows upward and
    // must give the maximum.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 sat_mul(qint64 a, qint64 b) {
    qint64 r = 0;
    // Neither factor can be 0 after an overflow, so different signs mean a negative product. The
    // smallest qint64 times -1 gives the maximum.
    if (__builtin_mul_overflow(a, b, &r))
        return ((a < 0) != (b < 0)) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return r;
}

QString text(RecordRef rec, const QString& key, const QString& def) {
    const QVariant* it = rec.find(key);
    if (!it || !it->isValid() || it->isNull()) return def;
    if (it->typeId() == QMetaType::Double || it->typeId() == QMetaType::Float) {
        double d = it->toDouble();
        // Whole reals keep a ".0", so 3.0 reads "3.0" and differs from the integer 3. The 1e16
        // bound keeps the cast to qint64 in range. Others get up to 17 significant digits: 2.5
        // gives "2.5", but 0.1 gives "0.10000000000000001".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16)
            return QString::number(static_cast<qint64>(d)) + QStringLiteral(".0");
        return QString::number(d, 'g', 17);
    }
    // boolean() lowercases a text before comparing, so it reads these words back correctly.
    if (it->typeId() == QMetaType::Bool)
        return it->toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return it->toString();
}

QString text_or(RecordRef rec, const QString& key, const QString& def) {
    QString t = text(rec, key, def);
    return t.isEmpty() ? def : t;
}

qint64 to_int(const QVariant& v, qint64 def, bool* ok) {
    // Cleared first, so that each early return of def reports failure without further code.
    if (ok) *ok = false;
    if (!v.isValid() || v.isNull()) return def;
    const int id = v.typeId();
    if (id == QMetaType::Double || id == QMetaType::Float) {
        double d = v.toDouble();
        // The largest qint64 is about 9.223e18; stopping at 9.2e18 keeps the cast below defined.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return def;
        if (ok) *ok = true;
        return static_cast<qint64>(std::trunc(d));
    }
    // Must come before the general integer case, where toLongLong would turn a value above the
    // qint64 maximum into a negative number.
    if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
        quint64 u = v.toULongLong();
        if (u > static_cast<quint64>(std::numeric_limits<qint64>::max())) return def;
        if (ok) *ok = true;
        return static_cast<qint64>(u);
    }
    if (is_number_type(id)) {
        if (ok) *ok = true;
        return v.toLongLong();
    }
    if (id == QMetaType::QString || id == QMetaType::QByteArray) {
        const QString s = v.toString().trimmed();
        bool good = false;
        // Whole texts are parsed as integers first because a double would lose digits:
        // "9007199254740993" would come back ending in 2. Only what fails here is tried as a real,
        // so "12.7" gives 12 and "1e3" gives 1000.
        qint64 n = s.toLongLong(&good);
        if (good) {
            if (ok) *ok = true;
            return n;
        }
        double d = s.toDouble(&good);
        if (good && std::isfinite(d) && std::fabs(d) < 9.2e18) {
            if (ok) *ok = true;
            return static_cast<qint64>(std::trunc(d));
        }
    }
    return def;
}

qint64 integer(RecordRef rec, const QString& key, qint64 def) {
    const QVariant* it = rec.find(key);
    if (!it) return def;
    return to_int(*it, def);
}

double to_real(const QVariant& v, double def, bool* ok) {
    if (ok) *ok = false;
    if (!v.isValid() || v.isNull()) return def;
    const int id = v.typeId();
    if (is_number_type(id)) {
        double d = v.toDouble();
        if (!std::isfinite(d)) return def;
        if (ok) *ok = true;
        return d;
    }
    if (id == QMetaType::QString || id == QMetaType::QByteArray) {
        bool good = false;
        double d = v.toString().trimmed().toDouble(&good);
        if (good && std::isfinite(d)) {
            if (ok) *ok = true;
            return d;
        }
    }
    return def;
}

double real(RecordRef rec, const QString& key, double def) {
    const QVariant* it = rec.find(key);
    if (!it) return def;
    return to_real(*it, def);
}

double real_or(RecordRef rec, const QString& key, double def) {
    const QVariant* it = rec.find(key);
    // Tested before to_real, which would accept a stored 0 as a valid number and never reach def.
    // A text of blanks passes this test but fails to parse, so it gives def too.
    if (!it || is_false(*it)) return def;
    return to_real(*it, def);
}

// An unknown word such as "yes" gives def, while an empty text gives false. Other types follow
// is_false, so 2.5 and a non-empty list are true.
bool boolean(RecordRef rec, const QString& key, bool def) {
    const QVariant* it = rec.find(key);
    if (!it || !it->isValid() || it->isNull()) return def;
    if (it->typeId() == QMetaType::QString) {
        const QString s = it->toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
        if (s == QLatin1String("false") || s == QLatin1String("0") || s.isEmpty()) return false;
        return def;
    }
    return !is_false(*it);
}

QVariantMap map(RecordRef rec, const QString& key) {
    const QVariant* it = rec.find(key);
    if (!it || !is_record(*it)) return {};
    return it->toMap();
}

// A single value is not wrapped into a list: a text or number under the key gives an empty one.
QVariantList list(RecordRef rec, const QString& key) {
    const QVariant* it = rec.find(key);
    if (!it) return {};
    if (it->typeId() == QMetaType::QVariantList || it->typeId() == QMetaType::QStringList)
        return it->toList();
    return {};
}

// 2.5 gives 2 and 3.5 gives 4. NaN and the infinities give 0, while finite values from 9.2e18 up
// in size go to the qint64 limit of their sign.
qint64 round_half_even(double value) {
    if (!std::isfinite(value)) return 0;
    double r = std::nearbyint(value); // default rounding mode is to-nearest-even
    if (std::fabs(r) >= 9.2e18)
        return r < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return static_cast<qint64>(r);
}

QString fmt_g(double value, int precision) {
    // With the default precision 1234567 becomes "1.23457e+06".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    return QString::fromLatin1(buf);
}

} // namespace core
