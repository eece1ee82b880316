#pragma once
// A record held compact: its keys shared by every record with the same keys (one sorted list per
// key set), its values in one flat array, instead of a map node per field (about a third of the
// memory). It reads as the QVariantMap it was made from: QVariant::toMap() and value<QVariantMap>()
// convert it, write_json writes it as that map, and equal records compare equal whatever form
// each is held in (same_record).
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace core {

class CompactRecord {
public:
    CompactRecord() = default;
    explicit CompactRecord(const QVariantMap& map);
    CompactRecord(const CompactRecord& o) noexcept;
    CompactRecord(CompactRecord&& o) noexcept : d(o.d) { o.d = nullptr; }
    CompactRecord& operator=(CompactRecord o) noexcept {
        std::swap(d, o.d);
        return *this;
    }
    ~CompactRecord();

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // Keys in the order QVariantMap keeps them.
    const QString& key_at(qsizetype i) const;
    const QVariant& value_at(qsizetype i) const;
    // The value of `key`, nullptr when the record has no such key.
    const QVariant* find(const QString& key) const;
    bool contains(const QString& key) const { return find(key) != nullptr; }
    QVariant value(const QString& key, const QVariant& def = QVariant()) const {
        const QVariant* v = find(key);
        return v ? *v : def;
    }
    QVariantMap to_map() const;

    // The same record data (a copy of one record), told without reading it.
    bool is_shared_with(const CompactRecord& o) const { return d && d == o.d; }
    // The address of the record data, the same for every copy of it (nullptr for an empty one).
    const void* identity() const { return d; }
    bool operator==(const CompactRecord& o) const;
    bool operator!=(const CompactRecord& o) const { return !(*this == o); }

    // A record of `keys` (sorted as QVariantMap sorts them, no key twice), values[i] the value
    // of keys[i], moved from. A record `like` of the same keys lends its key set, found without a
    // lookup in the shared table (a reader making thousands of records of one kind in a row).
    static CompactRecord from_sorted(const QStringList& keys, QVariant* values,
                                     const CompactRecord* like = nullptr);
    // A map as a QVariant holding its compact record (maps nested in its values stay maps).
    static QVariant hold(const QVariantMap& map);
    // Registers the type and its conversion to QVariantMap (done by every maker of one).
    static void register_type();

private:
    struct Layout;
    struct Data;
    void make(QStringList keys);
    void make(std::shared_ptr<const Layout> layout);
    Data* d = nullptr;
};

// True for a record in either form (QVariantMap or CompactRecord).
bool is_record(const QVariant& v);
// The compact record a QVariant holds, nullptr for any other value.
const CompactRecord* compact_of(const QVariant& v);
// Equality of two values where a record may be held in either form, at any depth.
bool same_record(const QVariant& a, const QVariant& b);
// What names a record's data while it is alive, the same for every copy of it: a compact record's
// data, a map's first value; nullptr for an empty record or a value that is none.
const void* record_identity(const QVariant& v);

} // namespace core

Q_DECLARE_TYPEINFO(core::CompactRecord, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(core::CompactRecord)
