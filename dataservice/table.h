#pragma once
// The records of one kind as the service keeps them: newest first (ids descending), in chunks of
// neighbouring ids. A chunk never changes once made: a copy of a table copies its chunk pointers,
// and a write makes new chunks only where it touched a record, so a reader keeps the table it
// took while writes go on, and the bytes made from a chunk (its JSON, its deflated form) serve
// every later state that still holds it.
#include "core/compact_record.h"

#include <QByteArray>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dataservice::detail {

// One record: decoded (with its id; a session with its bag) as a QVariantMap or, for the kinds
// held_compact(), a core::CompactRecord; or kept as stored (the CBOR blob without the id) by a
// service that holds records compact.
struct Row {
    qint64 id = 0;
    QVariant rec; // the record as the state's lists hold it
    QByteArray blob;

    // The record held as its kind's records are (held_compact).
    void set(int kind, const QVariantMap& map) {
        if (held_compact(kind))
            rec = core::CompactRecord::hold(map);
        else
            rec = map;
    }
    // Whether the records of a kind (merchant::Kind) are held as core::CompactRecord: those whose
    // readers on the desk read them in place, without a map per record.
    static bool held_compact(int kind);

    bool compact() const { return !blob.isNull(); }
    // The record as the state holds it; a blob that cannot be read gives an empty map.
    QVariantMap record() const;
    // Appends the record's JSON (compact, sorted keys), the bytes core::write_json writes for
    // record(); with `level` 0 or more in write_json's default style, nested that deep (see
    // append_record_json). False when the blob cannot be read.
    bool append_json(QByteArray* out, int level = -1) const;
};

// Ids per chunk: a write of one record makes the JSON and the deflated bytes of at most this
// many records again.
inline constexpr qint64 CHUNK_IDS = 128;

// What the answers make of a chunk, once, when first asked for (state_bytes.cpp).
struct ChunkBytes {
    std::once_flag once;
    std::atomic<bool> made{false};
    QByteArray
        deflated;    // raw deflate of the records' JSON joined by ",", ended on a byte boundary, not final
    quint32 crc = 0; // CRC-32 of that JSON
    qint64 json_size = 0;
    bool broken = false; // a record could not be read
};

struct Chunk {
    qint64 bucket = 0; // floor(id / CHUNK_IDS) of each of its rows
    QList<Row> rows;   // ids descending, never empty
    mutable ChunkBytes bytes;
};
using ChunkPtr = std::shared_ptr<const Chunk>;

class Table {
public:
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const std::vector<ChunkPtr>& chunks() const { return m_chunks; }
    const Row* find(qint64 id) const;

    template <typename Fn> void for_each(Fn&& fn) const {
        for (const ChunkPtr& c : m_chunks)
            for (const Row& r : c->rows)
                fn(r);
    }
    // Every record, newest first.
    QVariantList records() const;
    // The same list kept with the table and its copies until it changes, for callers that take
    // the whole state after each write: a write then makes the lists of what it touched only. A
    // table of records kept as stored makes its list anew each time instead (it would hold every
    // record decoded).
    QVariantList kept_records() const;

    // Changes by id, made at once: a row puts (replaces or adds) the record of its id, nullopt
    // takes it out.
    using Changes = std::map<qint64, std::optional<Row>>;
    void apply(const Changes& changes);
    void clear();
    // A table of rows in descending id order, as the database hands them out.
    static Table from_rows(std::vector<Row> rows);

    static qint64 bucket_of(qint64 id) { return id >= 0 ? id / CHUNK_IDS : -((-(id + 1)) / CHUNK_IDS) - 1; }

private:
    std::vector<ChunkPtr> m_chunks; // buckets descending
    qsizetype m_size = 0;
    struct Kept {
        std::mutex lock;
        std::optional<QVariantList> list;
    };
    mutable std::shared_ptr<Kept> m_kept = std::make_shared<Kept>(); // shared by the copies of one table
};

} // namespace dataservice::detail
