#pragma once
// One loot event read from the chat, in two forms: the parser's string-keyed record (ChatRecord),
// which the frame scan completes and the tests read by the keys of ev::, and the typed
// ChatEvent that the scan hands on to the farm window. Made on the scan worker's thread, never
// changed afterwards, copied across threads.
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace chatreader {

// Coin records hold type, amount, member, is_me; item records type, member, is_me, item,
// quantity, origin, is_allowed; the frame scan adds y and raw.
using ChatRecord = QVariantMap;

namespace ev {
inline const QString type = QStringLiteral("type");
inline const QString amount = QStringLiteral("amount");
inline const QString member = QStringLiteral("member");
inline const QString is_me = QStringLiteral("is_me");
inline const QString item = QStringLiteral("item");
inline const QString quantity = QStringLiteral("quantity");
inline const QString origin = QStringLiteral("origin");
inline const QString is_allowed = QStringLiteral("is_allowed");
inline const QString y = QStringLiteral("y");
inline const QString raw = QStringLiteral("raw");

inline const QString COIN = QStringLiteral("COIN");
inline const QString DROP = QStringLiteral("DROP");
inline const QString PARTY_DROP = QStringLiteral("PARTY_DROP");
inline const QString LOCAL_PICKUP = QStringLiteral("LOCAL_PICKUP");
inline const QString PARTY_BROADCAST = QStringLiteral("PARTY_BROADCAST");
} // namespace ev

struct ChatEvent {
    QString type{};         // "COIN", "DROP", "PARTY_DROP"; anything else is booked by nobody
    qint64 amount = 0;      // coins of a "COIN"
    QString member{};       // who; empty: the player
    bool is_me = true;      // the player's own
    QString item{};         // of an item event
    qint64 quantity = 1;    // of an item event
    QString origin{};       // "LOCAL_PICKUP" or "PARTY_BROADCAST"
    bool is_allowed = true; // false: trash of the selected farm spot
    double y = 0.0;         // the source line's top in the scan image
    QString raw{};          // the piece of the line that was parsed

    bool is_coin() const { return type == ev::COIN; }
    bool is_item() const { return type == ev::DROP || type == ev::PARTY_DROP; }

    // A record read with the farm event handler's defaults for absent keys (is_me and is_allowed
    // true, quantity 1, the rest empty or 0). A whole number is taken from an integer, a real cut
    // toward zero or a text that holds one; a value that is not a number reads as the default.
    static ChatEvent from_record(const ChatRecord& record);
    // The keys of the event's type (a coin's or an item's), as the parser books them.
    ChatRecord parsed_record() const;
    // The same, then y and raw.
    ChatRecord to_record() const;
    // A coin's event and an item's, as the parser makes them.
    static ChatEvent coin(qint64 amount, const QString& member, bool is_me);
    static ChatEvent item_of(const QString& type, const QString& member, bool is_me, const QString& item,
                             qint64 quantity, const QString& origin, bool is_allowed);

    bool operator==(const ChatEvent&) const = default;
};

// Lets a QVariant holding a ChatEvent (a queued signal's argument) be read as its record.
void register_chat_event_type();

} // namespace chatreader

Q_DECLARE_METATYPE(chatreader::ChatEvent)
