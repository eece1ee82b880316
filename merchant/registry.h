#pragma once
// The registry of record kinds: for every kind of record the merchant data holds, its list in the
// state, its fields (type, default, range, label and how a stored value is read), the requests
// that write it and the desk's forms for it. The service's checks, the desk's data client, the
// shell's openers and deleters and the forms' ranges follow from it; a new kind is its entry here,
// its book in the data service and its form in the desk.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <optional>
#include <utility>

namespace merchant {

enum Kind : int {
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
    // The lists of the state (one table each) come before this; what follows is kept inside them
    // or beside them.
    KindCount,
    BagItems = KindCount, // a session's bag (its "items")
    Settings,             // the settings
    EntryCount
};

enum class Type {
    Text,        // up to MAX_TEXT characters
    Image,       // a data URI, up to MAX_IMAGE characters
    Coins,       // 0 .. MAX_COINS
    SignedCoins, // -MAX_COINS .. MAX_COINS (profits)
    Count,       // min .. MAX_COUNT
    Rate,        // a percent, 0 .. 100
    Real,        // a number from min up (the lira rates of the settings)
    Bool,
    Choice, // one of `allowed`
    Link,   // the id of another record, or null
    Refs,   // what a booking added ("booked_refs")
    Items,  // a session's bag
    Map,    // a dictionary (the lira rate of each server)
    List,   // a list of texts (the servers the user added)
};

enum FieldFlag : unsigned {
    Required = 1, // a text that may not be blank
    Trim = 2,     // stored trimmed
    Now = 4,      // a blank text gives the current date-time
    Worked = 8,   // worked out by the service; a body never sets it
    Date = 16,    // a date-time text that the date reading reads (a write refuses any other)
};

enum class Default { Value, Server, Tax }; // Server and Tax follow the settings

// How a stored value is read back: missing, null or unreadable (a text where a number belongs)
// gives the field's reading default; with FalseIsDefault an empty text or 0 gives it too.
enum class Read { Given, FalseIsDefault };

struct Field {
    QString key;
    Type type;
    QString label;
    QVariant def = QVariant(); // what a new record gets when the body leaves the field out
    unsigned flags = 0;
    qint64 min = 0;
    QStringList allowed = {};
    Default from = Default::Value;
    QVariant read_def = QVariant(); // what a read of a missing value gives; invalid: "", 0 or false
    Read read = Read::Given;
    Kind target = Inventory; // the kind a Link names
};

// The desk's forms, as identities that its higher layers map to their dialogs.
enum class Form {
    None,
    Inventory, // a stock entry (a new one may also be a quick buy-and-sell)
    SaleOfLot, // a sale of pieces of a stock entry
    Sale,      // a sale as booked
    MerchantChar,
    Upgrade,
    Loss,
    BulkSession,
    BagItem,
    PriceHistory,
    Watchlist,
    CustomItem,
};

struct RecordKind {
    Kind kind = Inventory;
    QString key =
        QString(); // its list in the state and its table ("inventory"); "upgrade_sessions.items", "settings"
    QString name = QString(); // in messages: "Stok kaydı"
    QList<Field> fields = {};
    // Rules between fields (remaining pieces within the total ...); throws Refusal.
    void (*relations)(const QVariantMap& rec) = nullptr;

    // The service's routes ("{id}" holes as in its route table): POST of a new record ("inventory";
    // a sale comes from its lot: "inventory/{id}/sell"), and PUT and DELETE of a stored one
    // ("inventory/{id}"; a bag item "upgrade-sessions/{id}/items/{id}", its session's id first).
    // Empty: no such request.
    QString add_route = QString();
    QString record_route = QString();

    // The desk's forms: the one that adds a record (given a prefill, or the record it comes from)
    // and the one that edits a stored record; whether the desk deletes records of the kind itself.
    Form add_form = Form::None;
    Form edit_form = Form::None;
    bool desk_deletes = false;

    QHash<QString, qsizetype> index = {};
    QHash<QString, QString> labels = {};

    const Field* field(const QString& key) const {
        auto it = index.constFind(key);
        return it == index.constEnd() ? nullptr : &fields.at(*it);
    }
    bool is_list() const { return kind < KindCount; }
};

// Every entry, in the order of Kind.
const RecordKind& record_kind(Kind kind);
// The state key of a list kind, also its table name.
const QString& kind_key(Kind kind);
// The entry of a state key ("inventory", "upgrade_sessions.items", "settings"); nullopt for none.
std::optional<Kind> kind_of(const QString& key);

// Every link field of the records, whatever the kind, with the kind of record it names.
struct Link {
    QString key;
    Kind target;
};
const QList<Link>& links();

// A record read through its kind's description: each reader answers the field's value as its
// type says, and what its reading rule gives for a missing, null or unreadable one. The key must
// name a field of the kind with a matching type.
class Record {
public:
    Record(Kind kind, QVariantMap rec) : m_kind(&record_kind(kind)), m_rec(std::move(rec)) {}

    qint64 id() const;                      // 0 when it has none
    QString text(const QString& key) const; // texts, images, choices; numbers in their plain form
    qint64 whole(const QString& key) const; // coins, counts, links (0 for none)
    double real(const QString& key) const;  // rates
    bool flag(const QString& key) const;
    const QVariantMap& map() const { return m_rec; }

private:
    const Field& field(const QString& key, std::initializer_list<Type> types) const;
    const RecordKind* m_kind;
    QVariantMap m_rec;
};

} // namespace merchant
