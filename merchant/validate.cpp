/*
 * Turns the loosely typed values of a request body into checked C++ values, or throws a Refusal
 * that ends the request. An Input wraps one body; its readers share a pattern: a missing or null
 * key gives the caller's default, then type and range are tested, and a failure goes through
 * refuse() with the field's label in the message. The whole-number readers all funnel into
 * whole(), which relies on strict_int() for the type. check_levels_raised() works on the assembled
 * record instead, using the Input only to see which keys were sent.
 */
#include "merchant/validate.h"

#include "merchant/dates.h"
#include "merchant/money.h"

#include "core/json.h"
#include "core/records.h"
#include "core/rules.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace merchant {

// Never returns, so callers carry on after a failed test without a return or else branch of their
// own.
void refuse(const QString& message, int status) {
    throw Refusal(message, status);
}

bool has_lone_surrogate(const QString& text) {
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        // Ordinary units are skipped. D83D followed by DE00 is a valid pair and both are stepped
        // over; D800 at the end of the text, or DE00 with no high half before it, falls through to
        // true.
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

bool has(const QVariantMap& body, const QString& key) {
    auto it = body.constFind(key);
    return it != body.constEnd() && it->isValid() && !it->isNull();
}

// Null and junk both give nullopt, so a caller has to look at *ok to tell them apart. Strings and
// booleans land in the default branch as junk: "5" is not read as 5.
std::optional<qint64> strict_int(const QVariant& v, bool* ok) {
    *ok = true;
    if (!v.isValid() || v.isNull()) return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // A larger unsigned value would turn negative in the conversion to qint64.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max())) break;
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // 3.0 passes and 3.5 does not. The 9.0e15 limit stays below 2^53, where a double still
        // holds every whole number exactly, and it also keeps the cast below within range.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) break;
        return static_cast<qint64>(d);
    }
    default:
        break;
    }
    *ok = false;
    return std::nullopt;
}

qint64 parse_id(const QString& segment) {
    // Sixteen digits is the length of MAX_ID, so toLongLong cannot overflow; 9999999999999999
    // still gets this far and is refused by the MAX_ID test. "007" and "+7" are not canonical and
    // become 0, which is refused too. The isEmpty test must come first because at(0) needs a
    // character.
    bool canonical = !segment.isEmpty() && segment.size() <= 16 && segment.at(0) != u'0';
    for (QChar c : segment)
        if (c < u'0' || c > u'9') canonical = false;
    const qint64 n = canonical ? segment.toLongLong() : 0;
    if (n <= 0 || n > MAX_ID)
        refuse(u"Geçersiz kayıt numarası: '%1' (pozitif bir tamsayı olmalı)."_s.arg(segment.left(40)));
    return n;
}

QString money_text(qint64 coins, const QString& unit) {
    return format_money(coins, unit);
}

// The body is held by reference and kind_labels by pointer, so both must outlive the Input; the
// unit and the extra labels are its own copies. kind_labels may be null.
Input::Input(const Body& body, const QString& unit, const QHash<QString, QString>* kind_labels,
             QHash<QString, QString> extra)
    : m_body(body), m_unit(unit), m_kind_labels(kind_labels), m_extra(std::move(extra)) {}

// The request's own labels win over those of the record kind. An unknown key stands for itself,
// cut to 60 characters because it may come from the request and ends up in a message.
QString Input::label(const QString& key) const {
    auto e = m_extra.constFind(key);
    if (e != m_extra.constEnd()) return *e;
    if (m_kind_labels) {
        auto k = m_kind_labels->constFind(key);
        if (k != m_kind_labels->constEnd()) return *k;
    }
    return key.left(60);
}

void Input::refuse_field(const QString& key, const QString& rule) const {
    refuse(u"Geçersiz değer: "_s + label(key) + u" "_s + rule);
}

QString Input::text(const QString& key, const QString& def, qsizetype max_len) const {
    if (!has(key)) return def;
    const QVariant& v = *m_body.constFind(key);
    if (v.typeId() != QMetaType::QString) refuse_field(key, u"metin olmalı."_s);
    const QString s = v.toString();
    // Size counts UTF-16 units, so a character outside the basic plane counts as two. Testing it
    // first also bounds the surrogate scan.
    if (s.size() > max_len) refuse_field(key, u"çok uzun (en fazla %1 karakter)."_s.arg(max_len));
    if (has_lone_surrogate(s))
        refuse_field(key, u"geçersiz bir karakter (eşi olmayan UTF-16 vekili) içeriyor."_s);
    return s;
}

// Trimming only decides whether the text is blank; the value is returned with its outer spaces
// intact.
QString Input::required_text(const QString& key) const {
    const QString s = text(key);
    if (s.trimmed().isEmpty()) refuse(label(key) + u" boş olamaz."_s);
    return s;
}

namespace {
// A request value as a user would have typed it, for a message.
QString value_text(const QVariant& v) {
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return core::float_repr(v.toDouble());
    if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList) return u"…"_s;
    return v.toString();
}
} // namespace

qint64 Input::whole(const QString& key, qint64 def, qint64 min, qint64 max, bool money) const {
    // The default is returned without a range test, so a caller may pass one outside min .. max to
    // mean "not given".
    if (!has(key)) return def;
    const QVariant& v = *m_body.constFind(key);
    bool ok = false;
    const auto n = strict_int(v, &ok);
    namespace R = core::rules;
    const QString name = label(key);
    if (!ok || !n)
        refuse(R::field_unreadable(
            name, value_text(v), money ? u"coin cinsinden bir tamsayı, örn: 1500000"_s : R::whole_example()));
    // An amount in the display unit, or in coins where the unit would round it away.
    auto shown = [&](qint64 x) {
        if (!money) return format_count(x);
        // With a unit of 1000 coins, 250 is written as "250 coin", since it is less than one unit;
        // zero still goes through the unit.
        if (x != 0 && x > -unit_size(m_unit) && x < unit_size(m_unit)) return QString::number(x) + u" coin"_s;
        return money_text(x, m_unit);
    };
    // A count as it was given; its bounds grouped as the desk writes counts.
    auto given = [&](qint64 x) { return money ? shown(x) : QString::number(x); };
    // Must precede the minimum test, which would also catch a negative amount but with the general
    // message. Both bounds below are inclusive.
    if (*n < 0 && min >= 0 && money) refuse(R::field_negative(name, shown(*n)));
    if (*n < min) refuse(R::field_below(name, given(*n), shown(min)));
    if (*n > max) refuse(R::field_above(name, given(*n), shown(max)));
    return *n;
}

qint64 Input::integer(const QString& key, qint64 def, qint64 min, qint64 max) const {
    return whole(key, def, min, max, false);
}

qint64 Input::coins(const QString& key, qint64 def) const {
    return whole(key, def, 0, MAX_COINS, true);
}

qint64 Input::count(const QString& key, qint64 def, qint64 min) const {
    return whole(key, def, min, MAX_COUNT, false);
}

double Input::rate(const QString& key, double def) const {
    if (!has(key)) return def;
    const QVariant& v = *m_body.constFind(key);
    namespace R = core::rules;
    if (!core::is_number(v)) refuse(R::field_unreadable(label(key), value_text(v), R::rate_example()));
    const double d = v.toDouble();
    // NaN compares false with both limits below, so it would slip through them if it were not
    // stopped here.
    if (!std::isfinite(d)) refuse(R::field_unreadable(label(key), value_text(v), R::rate_example()));
    if (d < 0.0) refuse(R::field_below(label(key), core::float_repr(d), u"0"_s));
    if (d > 100.0) refuse(R::field_above(label(key), core::float_repr(d), u"100"_s));
    return d;
}

QString Input::date(const QString& key, const QString& blank, const std::optional<QString>& kept) const {
    const QString s = text(key).trimmed();
    // A text of spaces counts as blank, and this comes before the comparison with the kept value.
    // Sending an empty text therefore clears a date rather than refusing it.
    if (s.isEmpty()) return blank;
    // A date stored before this check (an import of old data) goes back as it is.
    if (kept && s == kept->trimmed()) return s;
    if (!parse_dt_safe(s)) refuse(core::rules::field_unreadable(label(key), s, core::rules::date_example()));
    return s;
}

bool Input::boolean(const QString& key, bool def) const {
    if (!has(key)) return def;
    const QVariant& v = *m_body.constFind(key);
    if (v.typeId() != QMetaType::Bool) refuse_field(key, u"true veya false olmalı."_s);
    return v.toBool();
}

// The match is exact, including case. An empty string counts as given, so it is refused unless the
// list holds it; the default is not checked against the list.
QString Input::choice(const QString& key, const QStringList& allowed, const QString& def) const {
    if (!has(key)) return def;
    const QString s = text(key);
    if (!allowed.contains(s))
        refuse_field(key, u"şunlardan biri olmalı: "_s + allowed.join(u", "_s) + u"."_s);
    return s;
}

void check_levels_raised(const Input& in, const QVariantMap& rec, const QVariantMap& stored) {
    // A key counts as changed only if the body names it and its text in rec differs from the
    // stored one; with no stored record, naming it is enough. Editing just the notes of a stored 5
    // to 5 pair therefore passes, while sending a new from_level has both levels of rec judged.
    const bool changed = [&] {
        for (const QString& k : {u"from_level"_s, u"to_level"_s})
            if (in.contains(k) && (stored.isEmpty() || core::text(rec, k) != core::text(stored, k)))
                return true;
        return false;
    }();
    if (!changed) return;
    const QString problem = core::rules::level_not_raised(
        in.label(u"to_level"_s), core::text(rec, u"from_level"_s), core::text(rec, u"to_level"_s));
    if (!problem.isEmpty()) refuse(problem);
}

// Zero serves as both the default and the "no record" value, so a missing key and an explicit 0
// end alike. Negative numbers are refused by the minimum.
std::optional<qint64> Input::opt_id(const QString& key) const {
    const qint64 n = integer(key, 0, 0, MAX_ID);
    if (n == 0) return std::nullopt;
    return n;
}

} // namespace merchant
