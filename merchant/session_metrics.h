#pragma once
// Figures of one bulk upgrade session: scroll and material usage, the shared cost pool, how it is
// spread over the bag, sales after tax and the session's profit. Pure: the upgrade tab's preview
// and the data service's finalize booking call the same function, so they can never disagree.
#include "merchant/refusal.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace merchant {

// The optional named arguments; an empty optional means "use the session's stored field".
struct MetricsOptions {
    std::optional<qint64> bought_qty;
    std::optional<qint64> leftover_qty;
    std::optional<qint64> bus_unit_coins;
    std::optional<qint64> extra_leftover_qty;
    std::optional<double> tax_rate;
    std::optional<QString> cost_mode;        // an empty text counts as not given
    QMap<qint64, QVariantMap> row_overrides; // item id -> {base_cost_coins, target_sell_coins}
};

struct SessionMetrics {
    qint64 bought_bus = 0;
    qint64 leftover_bus = 0;
    qint64 used_bus = 0;
    qint64 bus_unit_coins = 0;
    qint64 total_bus_coins = 0;
    qint64 extra_qty = 0;
    qint64 extra_leftover = 0;
    qint64 used_extra = 0;
    qint64 total_extra_coins = 0;
    qint64 total_shared_coins = 0;
    qint64 items_cost_all = 0;
    qint64 burned_base_sum = 0;
    qint64 total_cost = 0;
    qint64 gross_sell = 0;
    qint64 net_sell = 0;
    qint64 est_net = 0;
    double roi_pct = 0.0;
    qint64 per_passed = 0;
    double tax_rate = 3.0;
    QString cost_mode;
    bool use_absorb = false;
    // The bag's own item records, in bag order.
    QVariantList passed, burned, pending, skipped, attempted, active_items;
    double success_rate = 0.0;
    QMap<qint64, qint64> base_by_id;
    QMap<qint64, qint64> sell_by_id;
    QMap<qint64, qint64> share_by_id;
    QMap<qint64, qint64> loaded_cost_by_id;
    QMap<qint64, qint64> net_sell_by_id;
    QMap<qint64, std::optional<qint64>> net_profit_by_id; // nullopt = no profit figure

    // The 34 figures as a string-keyed record (maps keyed by the id's decimal text, null for a
    // missing profit figure).
    QVariantMap to_map() const;
};

// Throws a Refusal without status, naming the field, for a malformed session (an item without id,
// an amount or override that is not an integer, a null or non-numeric stored tax rate, `items`
// null or not a list of records).
SessionMetrics compute_session_metrics(const QVariantMap& sess,
                                       const MetricsOptions& options = MetricsOptions());

// The 34 figures of a session given as a QVariant; anything but a record is refused naming `sess`.
SessionMetrics compute_session_metrics(const QVariant& sess,
                                       const MetricsOptions& options = MetricsOptions());

} // namespace merchant
