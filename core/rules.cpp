#include "core/rules.h"

#include "core/keys.h"
#include "core/records.h"

namespace core::rules {

double tax_rate_or_default(const QVariantMap& settings) {
    return core::real_or(settings, keys::default_tax_rate, DEFAULT_TAX_RATE);
}

double stored_tax_rate(const QVariantMap& settings) {
    auto it = settings.constFind(keys::default_tax_rate);
    if (it == settings.constEnd() || !it->isValid() || it->isNull()) return DEFAULT_TAX_RATE;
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
    if (u == QLatin1String("M") || u == QLatin1String("GB") || u == QLatin1String("COIN")) return u;
    return QStringLiteral("M");
}

} // namespace core::rules
