#pragma once
// The stored record kinds and the refusal of a request, shared by the record descriptions and the
// data service's storage.
#include <QString>

namespace dataservice::detail {

enum Kind {
    Inventory,
    Sales,
    MerchantChars,
    UpgradeSessions,
    Upgrades,
    Losses,
    PriceHistory,
    Watchlist,
    CapitalLogs,
    CustomItems,
    KindCount
};

// The state key of a kind, also its table name.
const QString& kind_key(Kind kind);

// A refused or failed request; `message` is shown to the user as it is.
struct Refusal {
    int status;
    QString message;
};

} // namespace dataservice::detail
