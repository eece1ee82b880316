#pragma once
// The records of the registry's kinds as the service takes them: a body read into a record, and
// the check of every record before it is stored or imported, so that whatever a write accepted an
// import of its export accepts too.
#include "merchant/registry.h"
#include "merchant/validate.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <span>

namespace merchant {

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
    read_fields(kind, in, rec, creating, std::span<const char16_t* const>(keys.begin(), keys.size()),
                settings, stored);
}

// Fields that the service keeps to itself: removed from a body before it is merged into a record.
Body without_worked(const RecordKind& kind, Body body, std::initializer_list<const char16_t*> extra = {});

// Where a record stands, for messages: a write names fields by their labels, a file by their keys.
struct Place {
    QString prefix; // "Yedek dosyası geçersiz: 'inventory' listesinin 3. kaydı"
    bool in_file = false;
};

// Checks a whole record: known fields by their type, other fields by the rule their name has in
// any kind (or, for a name ending in "_coins", as an amount), texts free of lone surrogates, values
// nested at most MAX_DEPTH deep, the record at most MAX_RECORD_SIZE characters, and the kind's
// relations. A session's bag is checked item by item.
void check_record(const RecordKind& kind, const QVariantMap& rec, const Place& place, const QString& unit);

// The settings request and an import's settings obey the same rules, their entry's in the registry.
void check_settings(const QVariantMap& values, const QString& prefix, bool in_file, const QString& unit);
// Rates given as whole numbers are kept as reals, as a JSON round trip cannot tell 350 from 350.0.
QVariantMap settings_as_stored(QVariantMap values);

} // namespace merchant
