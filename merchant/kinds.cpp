/*
 * Maps a record kind to its key text through a table built once on first use.
 */
#include "merchant/registry.h"

#include "core/keys.h"

namespace K = core::keys;

namespace dataservice::detail {

const QString& kind_key(Kind kind) {
    // Entries must follow the order of Kind's values, which index it directly.
    static const QString keys[KindCount] = {K::inventory, K::sales,         K::merchant_chars, K::upgrade_sessions,
                                            K::upgrades,  K::losses,        K::price_history,  K::watchlist,
                                            K::capital_logs, K::custom_items};
    return keys[kind];
}

} // namespace dataservice::detail
