#pragma once
// The farm session without its widgets: which session of the store the window shows and books
// into, whether it is being scanned, its clock, the player and the party, the counters, the amounts
// typed in the share tab, and the booking of chat events. The farm window, its tabs and the tests
// use it on the GUI thread; the live server reads it on its request threads only through
// get_live_data_payload, which builds the page from a copy that every change publishes under a
// lock of the session's own.
#include "chatreader/chat_event.h"
#include "harvestdesk/payload.h"
#include "harvestdesk/share.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace database {
class DatabaseManager;
}

namespace harvestdesk {

// What handle_event made of one event.
struct EventOutcome {
    bool taken = false;    // a session was running
    bool booked = false;   // the store holds it and the counters follow
    bool valuable = false; // a counted drop worth (unit price x quantity) 1,000,000 coins or more
};

// Which amount of the share tab a typed value replaces.
enum class ShareField { item_price, trash, ground };

class FarmSession : public QObject {
    Q_OBJECT
public:
    // Whether the chat reader takes `name` into the party (it learns the name if it does).
    using MemberCheck = std::function<bool(const QString& name)>;

    // Shows the store's open or latest session, idle: its party, its coins and counted drops (the
    // trash and the last drop are not restored). `item_prices` is the setting "item_prices".
    FarmSession(std::unique_ptr<database::DatabaseManager> db, const QString& my_name,
                const QVariantMap& item_prices);
    ~FarmSession() override;

    database::DatabaseManager& db() const { return *m_db; }
    void set_member_check(MemberCheck check) { m_member_check = std::move(check); }

    // ---- what the window shows
    const std::optional<qint64>& session_id() const { return m_session_id; }
    bool has_session() const { return m_session_id && *m_session_id != 0; }
    bool is_active() const { return m_is_active; }
    const std::optional<double>& start_time() const { return m_start_time; }
    // The clock text last shown; "00:00:00" until the first tick of a session.
    const QString& last_timer_str() const { return m_last_timer_str; }
    const QString& my_name() const { return m_my_name; }
    const QStringList& party_members() const { return m_party_members; }
    const FarmCounters& counters() const { return m_counters; }
    const QString& last_drop_text() const { return m_last_drop_text; }
    // The head count of the share split.
    qint64 share_members_count() const { return m_share_members_count; }
    const ShareOverrides& share_overrides() const { return m_share_overrides; }
    const QVariantMap& item_prices() const { return m_item_prices; }

    // ---- session control, with `now` in seconds since the epoch
    // Makes the store's open session the running one, else goes on with the one shown, else opens
    // a new one. The store is read first: a failure throws (database::DatabaseError) and changes
    // nothing. True when it switched to another session, whose typed share amounts were dropped.
    bool start(double now);
    // Ends the scan and closes the session in the store with its totals (trash left out). The
    // store's refusal is answered as its text; the session is stopped all the same.
    std::optional<QString> stop(double now);
    // A new session in the store, shown idle with nothing booked, nobody in the party and no typed
    // share amount. Throws database::DatabaseError and changes nothing when the store refuses.
    void begin_new();
    // The clock of the running session, stored as the last clock text; no value while idle.
    std::optional<QString> tick(double now);

    // ---- booking
    // Books a chat event of the running session (the store first, then the counters); a member of
    // a drop joins the party when the reader takes the name. A failure is printed and logged and
    // changes no counter.
    EventOutcome handle_event(const chatreader::ChatEvent& ev);
    // The unit price of an item: its entry in "item_prices", else the catalog's.
    qint64 unit_price(const QString& item) const;

    // ---- the player and the party
    // The player's name; a member of the party under it leaves the party, and share amounts typed
    // for the player go on under it. True when the party changed.
    bool rename_player(const QString& name);
    void set_party_members(const QStringList& members);
    // Who holds loot in the session (drops or coins booked) but is neither among `listed` nor the
    // player: they stay in the share whatever the party field says.
    QStringList holding_loot(const QStringList& listed) const;
    // Shows another session, or none, without reading the store.
    void set_session_id(std::optional<qint64> id);
    void set_counters(const FarmCounters& counters);

    // ---- the share
    void set_share_members_count(qint64 count);
    void set_share_override(ShareField field, const QString& name, qint64 amount);
    void remove_share_override(ShareField field, const QString& name);
    void clear_share_overrides();

    // ---- the live page, from any thread
    QVariant get_live_data_payload() const;

Q_SIGNALS:
    // A member of a booked drop joined the party, which now lists `members` names.
    void member_joined(qsizetype members);

private:
    void book(const chatreader::ChatEvent& ev, EventOutcome& out);
    void clear_session_figures();
    void publish();

    std::unique_ptr<database::DatabaseManager> m_db;
    MemberCheck m_member_check;
    std::optional<qint64> m_session_id;
    bool m_is_active = false;
    std::optional<double> m_start_time;
    QString m_last_timer_str = QStringLiteral("00:00:00");
    QString m_my_name;
    QStringList m_party_members;
    FarmCounters m_counters;
    QString m_last_drop_text;
    qint64 m_share_members_count = 1;
    ShareOverrides m_share_overrides;
    QVariantMap m_item_prices;
    LiveBoard m_live; // what the request threads read, under its own lock
};

} // namespace harvestdesk
