#pragma once
// The sale the benchmarks send straight to the service: one piece at 1.6M with 3% tax.
#include <QString>
#include <QVariantMap>

namespace bench {

inline QString sell_path(qint64 lot) {
    return QStringLiteral("/api/inventory/%1/sell").arg(lot);
}

inline const QVariantMap& sale_body() {
    static const QVariantMap body{{QStringLiteral("qty"), 1},
                                  {QStringLiteral("sell_unit_coins"), 1'600'000},
                                  {QStringLiteral("tax_rate"), 3.0}};
    return body;
}

} // namespace bench
