#pragma once
// One description of each stored record kind (field, type, default, limits, the form's label),
// read by the write handlers and by the check of every record before it is stored or imported, so
// that whatever a write accepted an import of its export accepts too.
#include "merchant/registry.h"
#include "merchant/validate.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <span>

namespace dataservice::detail {

enum class Type {
    Text,        // up to MAX_TEXT characters
    Image,       // a data URI, up to MAX_IMAGE characters
    Coins,       // 0 .. MAX_COINS
    SignedCoins, // -MAX_COINS .. MAX_COINS (profits)
    Count,       // min .. MAX_COUNT
    Rate,        // a percent, 0 .. 100
    Bool,
    Choice,      // one of `allowed`
    Link,        // the id of another record, or null
    Refs,        // what a booking added ("booked_refs")
    Items,       // a session's bag
};

enum FieldFlag : unsigned {
    Required = 1, // a text that may not be blank
    Trim = 2,     // stored trimmed
    Now = 4,      // a blank text gives the current date-time
    Worked = 8,   // worked out by the service; a body never sets it
    Date = 16,    // a date-time text that the date reading reads (a write refuses any other)
};

enum class Default { Value, Server, Tax }; // Server and Tax follow the settings

struct Field {
    QString key;
    Type type;
    QString label;
    QVariant def = QVariant();
    unsigned flags = 0;
    qint64 min = 0;
    QStringList allowed = {};
    Default from = Default::Value;
};

struct RecordKind {
    QString name; // "Stok kaydı"
    QList<Field> fields;
    QHash<QString, qsizetype> index;
    QHash<QString, QString> labels;
    // Rules between fields (remaining pieces within the total ...); throws Refusal.
    void (*relations)(const QVariantMap& rec) = nullptr;

    const Field* field(const QString& key) const {
        auto it = index.constFind(key);
        return it == index.constEnd() ? nullptr : &fields.at(*it);
    }
};

const RecordKind& record_kind(Kind kind);
const RecordKind& bag_kind();

QVariant default_of(const Field& f, const QVariantMap& settings);

// Reads fields of a body into a record. Creating, every listed field is set (missing or null
// gives its default); editing, only those the body names (null gives the default). `stored` is
// the record as it was before the edit: a date it holds comes back unchanged without being read.
void read_fields(const RecordKind& kind, const Input& in, QVariantMap& rec, bool creating,
                 std::span<const char16_t* const> keys, const QVariantMap& settings,
                 const QVariantMap* stored = nullptr);
inline void read_fields(const RecordKind& kind, const Input& in, QVariantMap& rec, bool creating,
                        std::initializer_list<const char16_t*> keys, const QVariantMap& settings,
                        const QVariantMap* stored = nullptr) {
    read_fields(kind, in, rec, creating, std::span<const char16_t* const>(keys.begin(), keys.size()), settings,
                stored);
}

// Fields that the service keeps to itself: removed from a body before it is merged into a record.
Body without_worked(const RecordKind& kind, Body body, std::initializer_list<const char16_t*> extra = {});

// Where a record stands, for messages: a write names fields by their labels, a file by their keys.
struct Place {
    QString prefix;       // "Yedek dosyası geçersiz: 'inventory' listesinin 3. kaydı"
    bool in_file = false;
};

// Checks a whole record: known fields by their type, other fields by the rule their name has in
// any kind (or, for a name ending in "_coins", as an amount), texts free of lone surrogates, values
// nested at most MAX_DEPTH deep, the record at most MAX_RECORD_SIZE characters, and the kind's
// relations. A session's bag is checked item by item.
void check_record(const RecordKind& kind, const QVariantMap& rec, const Place& place, const QString& unit);

// The settings request and an import's settings obey the same rules.
void check_settings(const QVariantMap& values, const QString& prefix, bool in_file, const QString& unit);
// Rates given as whole numbers are kept as reals, as a JSON round trip cannot tell 350 from 350.0.
QVariantMap settings_as_stored(QVariantMap values);

} // namespace dataservice::detail
