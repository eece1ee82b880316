#pragma once
// A stored record's bytes (CBOR, as the store writes a record: a map without its id) read
// straight into what the service hands out: the record as a QVariantMap, or its JSON text as
// core::write_json writes the map in the compact style of the answers. QCborValue builds a tree
// of its own first and allocates every key anew, which made reading a database of ten years take
// seconds; here only the values records hold are read (maps with text keys, lists, texts, whole
// numbers, reals, true, false, null), and a blob with anything else goes through QCborValue.
#include "core/compact_record.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace dataservice::detail {

// Shares texts among the records one reader decodes: every key, and values short enough to
// repeat ("Atlas", "+7", "Silah"), so that a year of records holds one copy of each. Records of
// one kind repeat their keys in the same order and many values field by field, so the text met
// last at the same place of a record is tried first. Used by one thread at a time.
class TextPool {
public:
    // The last compact record read with this pool: the next one of the same keys shares its key
    // set without a lookup.
    core::CompactRecord& last_compact() { return m_last_compact; }

    // `place`: the key's position in its record (0, 1, ...), or -1 inside nested values.
    QString key(int place, const char* utf8, qsizetype n);
    QString value(int place, const char* utf8, qsizetype n);

private:
    static constexpr int PLACES = 48;
    static constexpr qsizetype LONGEST_KEY = 64;
    static constexpr qsizetype LONGEST_VALUE = 24;
    QString pooled(const char* utf8, qsizetype n, qsizetype longest);
    struct Entry {
        size_t hash = 0;
        QByteArray bytes;
        QString text;
    };
    struct Recent {
        QByteArray bytes;
        QString text;
    };
    Recent m_keys[PLACES];
    Recent m_values[PLACES];
    std::vector<Entry> m_slots; // open addressing, a power of two long
    size_t m_used = 0;
    core::CompactRecord m_last_compact;
};

// A record's stored bytes: the CBOR of the map without its "id", the bytes
// QCborValue::fromVariant(map).toCbor() gives, written without building QCborValue's tree.
QByteArray encode_record(const QVariantMap& rec);
void append_record_cbor(const QVariantMap& rec, QByteArray* out); // the same bytes, appended
// The bytes of the record with `key` set to `real` (a key it holds), without copying the record.
QByteArray encode_record_with(const QVariantMap& rec, const QString& key, double real);

// The record of a blob, with `id` added (a session's bag is not in its blob). False when the blob
// is not a CBOR map.
bool decode_record(const QByteArray& blob, qint64 id, QVariantMap* out, TextPool* pool = nullptr);

// The CBOR of a session with its bag, as decode_record() reads it (without the session's id, each
// item with its own), joined from the stored bytes of the session and of its items (in bag order)
// without reading their values; *open tells whether its status is "active". False when a blob is
// not a stored record of plain keys in order.
bool session_blob(const QByteArray& session, const QList<QPair<qint64, QByteArray>>& items, QByteArray* out,
                  bool* open);

// The same record held as a core::CompactRecord in *out.
bool decode_compact(const QByteArray& blob, qint64 id, QVariant* out, TextPool* pool = nullptr);

// Appends the record's JSON (`{"bought_at":"...","id":12,...}`: sorted keys, no blanks) to *out:
// the bytes core::write_json writes for what decode_record reads. With `level` 0 or more, in
// write_json's default style instead (indent 2), as the record reads nested that many levels deep
// in a larger document (its first line not indented). False, with nothing appended, when the
// blob is not a CBOR map.
bool append_record_json(const QByteArray& blob, qint64 id, QByteArray* out, int level = -1);

// Appends `json` (as core::write_json writes a value in its default style) nested `level` levels
// deep in a larger document: each line after the first indented by that many steps.
void append_nested(const QByteArray& json, int level, QByteArray* out);

} // namespace dataservice::detail
