#pragma once
// The live page's data: a copy of the farm session's figures that the GUI thread publishes
// after every change, and the payload built from such a copy and the farm store on the live
// server's request threads.
#include "harvestdesk/share.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace database {
class DatabaseManager;
}

namespace harvestdesk {

// What a session has booked: the counted drops and the trash apart.
struct FarmCounters {
    qint64 total_coins = 0; // coins the player picked up
    qint64 my_drops_count = 0;
    qint64 party_drops_count = 0;
    qint64 my_drops_value = 0;
    qint64 party_drops_value = 0;
    qint64 trash_my_count = 0;
    qint64 trash_party_count = 0;
    qint64 trash_my_value = 0;
    qint64 trash_party_value = 0;
};

// What of the farm session the payload reads, as one consistent copy.
struct LiveState {
    std::optional<qint64> session_id;
    bool is_active = false;
    std::optional<double> start_time; // seconds since the epoch
    QString last_timer_str = QStringLiteral("00:00:00");
    QString my_name;
    QStringList party_members;
    FarmCounters counters;
    QString last_drop_text;
    ShareOverrides share_overrides; // typed in the share tab
    qint64 share_members_count = 1;
    QVariantMap item_prices; // the setting "item_prices"
};

// Holds the latest published copy; publish and snapshot may run on different threads. Both copy
// every text, so that no text data is shared between threads.
class LiveBoard {
public:
    void publish(const LiveState& state);
    LiveState snapshot() const;

private:
    mutable std::mutex m_lock;
    LiveState m_state;
};

// A configured unit price of `item_prices`: the number stored under exactly `name`; no value when
// the key is missing or its value is not a number.
std::optional<qint64> configured_price(const QVariantMap& item_prices, const QString& name);

// The LiveFarmPayload (a core::OrderedMap with its 15 keys in order) for `state`, reading the store
// only with a session; on any failure the error form {"error", "timer_str": "00:00:00"}.
// `now` is seconds since the epoch.
QVariant build_live_payload(const LiveState& state, database::DatabaseManager* db, double now);

} // namespace harvestdesk
