#pragma once
// The farm store: sessions, coin pick-ups and drops of the farm window in one SQLite file.
// One connection behind one lock: every operation runs whole under it, so the GUI thread's writes
// and the live server's reads from other threads are serialised and each read sees one state.
// Names and items come from other players' chat and only ever travel as bound parameters.
#include "core/sqlite.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace database {

namespace detail {
struct Snapshot;
}

// Name of the store file when the settings give none; a relative path lies in config::DATA_DIR().
inline constexpr char DEFAULT_DB_NAME[] = "lootwatch.db";

using SessionId = qint64; // never 0

// Every failure of the store: a Turkish message for the user or the log.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Totals written when a session is closed (the farm window's counters; trash left out).
struct SessionTotals {
    qint64 duration_seconds = 0; // seconds of this run; repeated closes add up
    qint64 total_coins = 0;
    qint64 total_drops = 0;
    qint64 my_drops = 0;
    qint64 party_drops = 0;
    qint64 total_value = 0;
};

// One drop to book.
struct DropBooking {
    qint64 quantity = 1;        // at least 1
    QString party_member;       // who got it, as the chat wrote the name
    bool is_me = true;          // the user's own drop
    qint64 estimated_value = 0; // unit price in coins
    int is_filtered = 0;        // 0 counted, 1 trash
};

// Which drops a read covers.
struct DropQuery {
    QString filter_mode = QStringLiteral("ALL"); // "ALL", "ME", "PARTY" or one member's name
    std::optional<int> is_filtered;              // 0 counted only, 1 trash only, none every drop
    QString my_name;                             // the user's name: rows under it count as the user's
};

struct MatrixQuery {
    QStringList registered_members; // the party as the window knows it; listed even without drops
    QString my_name;
    std::optional<int> is_filtered;
};

// One row per item (and per trash flag, when an item was booked both ways).
struct ConsolidatedDropRow {
    QString item_name;
    qint64 quantity = 0;
    QString breakdown;      // who got how many: "Kaan x2, Ali x1"
    qint64 unit_price = 0;  // unit price of the latest such drop
    qint64 total_value = 0; // sum of quantity x unit price over the drops
    QString last_seen;      // time of the latest such drop, "HH:MM:SS"
    bool is_trash = false;

    QVariantList to_list() const; // the seven fields in order
};

// One stored drop.
struct FarmDropRow {
    QString item_name;
    qint64 quantity = 0;
    QString party_member;
    qint64 estimated_value = 0;
    bool is_filtered = false;
    QString dropped_at; // "YYYY-MM-DD HH:MM:SS"

    QVariantList to_list() const; // the six fields in order
};

class DatabaseManager {
public:
    // Opens or creates the store; an empty path means DEFAULT_DB_NAME. Throws DatabaseError when
    // the file cannot be opened or is not a farm store.
    explicit DatabaseManager(const QString& database_path = QString::fromLatin1(DEFAULT_DB_NAME));
    virtual ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // Absolute path of the store file.
    QString db_path() const { return m_path; }

    // Newest open session, else newest session, else none.
    virtual std::optional<SessionId> get_active_or_latest_session_id();
    // Newest open session, or none.
    virtual std::optional<SessionId> get_active_session_id();
    // A new open session.
    virtual SessionId start_new_session();
    // Closes the session with these totals; the duration adds to what earlier closes stored.
    // The session stays readable and may be booked into and closed again.
    virtual void end_session(SessionId id, const SessionTotals& totals);

    // "coins" (the user's own picked-up coins), "my_drops", "party_drops" (quantities of counted
    // drops), "my_val", "party_val" (their values).
    virtual QVariantMap get_session_stats(SessionId id);
    // Names of the session's members other than the user, in order of first appearance.
    virtual QStringList get_session_party_members(SessionId id, const QString& my_name);

    // amount above 0.
    virtual void add_coin(SessionId id, qint64 amount, const QString& party_member, bool is_me);
    virtual void add_drop(SessionId id, const QString& item_name, const DropBooking& drop);

    virtual QList<ConsolidatedDropRow> get_session_drops_consolidated(SessionId id,
                                                                      const DropQuery& query = {});
    // "members": [name, is_me] pairs (the user first, then the registered members, then the other
    // members of the session); "member_totals": name -> {"count", "val"}; "member_item_lists":
    // name -> [{"item", "count"}], largest count first. Every member is in both maps.
    virtual QVariantMap get_party_matrix_data(SessionId id, const MatrixQuery& query = {});
    // Member name -> coins picked up. With `my_name` the user's coins (every row booked as the
    // user's, whatever name it carries, say before a nick change) are summed under `my_name`.
    virtual QVariantMap get_session_member_coins(SessionId id, const QString& my_name = QString());
    // Counted drops per item: {"item_name", "quantity", "unit_price"}.
    virtual QVariantList get_share_items_summary(SessionId id);
    // One row for the user and one for every registered member:
    // {"name", "is_me", "trash_count", "trash_value"}.
    virtual QVariantList get_party_trash_summary(SessionId id, const QStringList& registered_members,
                                                 const QString& my_name);
    // One row per member of the session, the user first, over every drop:
    // {"name", "is_me", "count", "total_val", "items_detail"}.
    virtual QVariantList get_party_summary(SessionId id, const QString& my_name);
    // Every drop of the session in booking order.
    virtual QList<FarmDropRow> get_session_drops(SessionId id, const DropQuery& query = {});

private:
    sqlite3_stmt* statement(const char* sql); // cached; reset and unbound
    void exec(const char* sql);
    [[noreturn]] void fail(const QString& what);
    void require_session(SessionId id);
    std::optional<SessionId> first_id(const char* sql);
    // The session's rows as one state; called with m_lock held.
    detail::Snapshot load(SessionId id, bool with_coins);
    detail::Snapshot snapshot(SessionId id, bool with_coins); // takes m_lock

    std::mutex m_lock; // guards m_db and m_statements; held for the whole of each operation
    core::sqlite::Connection m_db;
    std::unordered_map<std::string, core::sqlite::Statement> m_statements;
    QString m_path;
};

} // namespace database
