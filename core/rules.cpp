/*
 * Turns the settings map into a usable tax rate and display unit, words the messages for refused
 * form fields, and orders upgrade levels. The settings functions rest on the record readers and
 * differ only in which stored values give way to the default. The message functions pass what the
 * user typed through shown before putting it into the sentence. level_not_raised compares two
 * level_rank results and returns a message, or an empty text when there is nothing to refuse.
 */
#include "core/rules.h"

#include "core/keys.h"
#include "core/records.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace core::rules {

double tax_rate_or_default(const QVariantMap& settings) {
    return core::real_or(settings, keys::default_tax_rate, DEFAULT_TAX_RATE);
}

double stored_tax_rate(const QVariantMap& settings) {
    auto it = settings.constFind(keys::default_tax_rate);
    if (it == settings.constEnd() || !it->isValid() || it->isNull()) return DEFAULT_TAX_RATE;
    // Only texts are tested for emptiness, so a stored number 0 goes on to to_real and stays 0. An
    // unreadable text still ends as 3.
    if (it->typeId() == QMetaType::QString && it->toString().trimmed().isEmpty()) return DEFAULT_TAX_RATE;
    return core::to_real(*it, DEFAULT_TAX_RATE);
}

QString sale_method_for_rate(double rate) {
    if (rate == 0.0) return QStringLiteral("Trade / Elden (%0)");
    return QStringLiteral("Pazar (%") + core::fmt_g(rate) + QStringLiteral(" Vergi)");
}

QString display_unit(const QVariantMap& settings) {
    if (core::is_missing(settings, keys::display_unit)) return QStringLiteral("M");
    return core::text(settings, keys::display_unit);
}

QString strict_display_unit(const QVariantMap& settings) {
    const QString u = core::text(settings, keys::display_unit);
    // The match is exact: "gb" or " GB" gives "M".
    if (u == QLatin1String("M") || u == QLatin1String("GB") || u == QLatin1String("COIN")) return u;
    return QStringLiteral("M");
}

namespace {
// A typed value inside a message: on one line and short enough for a box.
QString shown(const QString& typed) {
    QString t = typed.simplified();
    // 39 characters plus the ellipsis make 40, the longest text let through uncut.
    if (t.size() > 40) t = t.left(39) + u'…';
    return t;
}
} // namespace

QString field_unreadable(const QString& label, const QString& typed, const QString& example) {
    // One arg call fills all places in a single pass, so a "%3" typed by the user is shown as it
    // is and not replaced.
    return u"'%1' okunamadı: '%2' (örnek: %3)."_s.arg(label, shown(typed), example);
}

QString field_empty(const QString& label) {
    return u"'%1' boş bırakılamaz."_s.arg(label);
}

QString field_negative(const QString& label, const QString& typed) {
    return u"'%1' eksi olamaz: '%2'."_s.arg(label, shown(typed));
}

QString field_above(const QString& label, const QString& typed, const QString& max_text) {
    return u"'%1' en fazla %2 olabilir (girilen: %3)."_s.arg(label, max_text, shown(typed));
}

QString field_below(const QString& label, const QString& typed, const QString& min_text) {
    return u"'%1' en az %2 olabilir (girilen: %3)."_s.arg(label, min_text, shown(typed));
}

QString field_taken(const QString& label, const QString& typed, const QString& held_by) {
    return u"'%1' zaten kullanılıyor: '%2' (%3)."_s.arg(label, shown(typed), held_by);
}

QString amount_example() {
    return u"12.5 veya 1,5"_s;
}
QString date_example() {
    return u"2026-02-28 veya 2026-02-28 14:30"_s;
}
QString whole_example() {
    return u"5"_s;
}
QString rate_example() {
    return u"3 veya 2.5"_s;
}

int level_rank(const QString& level) {
    static const QRegularExpression plus(u"^\\+\\s*(\\d{1,3})$"_s);
    static const QRegularExpression reb(u"^reb\\s*\\+\\s*(\\d{1,3})$"_s,
                                        QRegularExpression::CaseInsensitiveOption);
    const QString t = level.trimmed();
    // Capped at 99 to stay below the Reb levels, which start from 100: "+120" ranks 99, "Reb +1"
    // ranks 101. At most three digits match, so toInt cannot overflow.
    if (const auto m = plus.match(t); m.hasMatch()) return std::min(m.captured(1).toInt(), 99);
    if (const auto m = reb.match(t); m.hasMatch()) return 100 + m.captured(1).toInt();
    return -1;
}

QString level_not_raised(const QString& to_label, const QString& from, const QString& to) {
    const int f = level_rank(from), t = level_rank(to);
    // "+9" to "Reb +1" compares 9 with 101 and passes; "+7" to "+7" is refused. Free text ranks -1
    // and is let through.
    if (f < 0 || t < 0 || t > f) return QString();
    return u"'%1' başlangıç seviyesinden yüksek olmalı: %2 → %3 bir yükseltme değil."_s.arg(
        to_label, from.trimmed(), to.trimmed());
}

} // namespace core::rules
