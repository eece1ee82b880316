/*
 * Looks up, lists and rewrites records kept as chunks of rows, with both chunks and rows in
 * descending order. Lookup is two binary searches, first for the id's bucket and then for the id
 * inside that chunk, and writes use the same searches to find where a row goes. A write replaces
 * whole chunks rather than editing them, so copies of the table that share the old pointers see no
 * change. The decoded list cached beside the chunks is carried through a write where possible and
 * dropped otherwise.
 */
#include "dataservice/table.h"

#include "dataservice/record_bytes.h"

#include "core/json.h"
#include "core/records.h"
#include "merchant/registry.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace dataservice::detail {

namespace {

// The first row whose id is not above `id` (rows are in descending order).
qsizetype position_in(const QList<Row>& rows, qint64 id) {
    // For rows 9, 7, 4, id 7 gives 1, where it sits, and id 5 gives 2, where it would be inserted.
    // An id below all rows gives the size, so callers check the bound before reading.
    qsizetype lo = 0, hi = rows.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (rows.at(mid).id > id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The first chunk whose bucket is not above `bucket` (chunks are in descending order).
size_t chunk_position(const std::vector<ChunkPtr>& chunks, qint64 bucket) {
    const auto it = std::lower_bound(chunks.begin(), chunks.end(), bucket,
                                     [](const ChunkPtr& c, qint64 b) { return c->bucket > b; });
    return size_t(it - chunks.begin());
}

// Reads the id in place, without making a map of the record; a record without one counts as 0.
qint64 id_of(const QVariant& rec) {
    static const QString id = QStringLiteral("id");
    const QVariant* v = core::RecordRef(rec).find(id);
    return v ? v->toLongLong() : 0;
}

ChunkPtr make_chunk(qint64 bucket, QList<Row> rows) {
    auto c = std::make_shared<Chunk>();
    c->bucket = bucket;
    c->rows = std::move(rows);
    return c;
}

} // namespace

bool Row::held_compact(int kind) {
    return kind == merchant::PriceHistory || kind == merchant::Sales || kind == merchant::Inventory;
}

// A failed decode returns a fresh empty map, so nothing half read gets out.
QVariantMap Row::record() const {
    if (!compact()) return rec.toMap();
    QVariantMap m;
    if (!decode_record(blob, id, &m)) return {};
    return m;
}

bool Row::append_json(QByteArray* out, int level) const {
    if (compact()) return append_record_json(blob, id, out, level);
    static const core::JsonStyle style{-1, u","_s, u":"_s, false};
    if (level < 0)
        out->append(core::write_json(rec, style));
    else
        append_nested(core::write_json(rec), level, out);
    return true;
}

// The pointer stays valid only while this table or a copy still holds the chunk; a write to the
// same bucket may release it.
const Row* Table::find(qint64 id) const {
    const size_t ci = chunk_position(m_chunks, bucket_of(id));
    if (ci >= m_chunks.size() || m_chunks[ci]->bucket != bucket_of(id)) return nullptr;
    const QList<Row>& rows = m_chunks[ci]->rows;
    const qsizetype at = position_in(rows, id);
    return at < rows.size() && rows.at(at).id == id ? &rows.at(at) : nullptr;
}

QVariantList Table::records() const {
    QVariantList out;
    out.reserve(m_size);
    TextPool pool;
    for_each([&](const Row& r) {
        if (!r.compact()) {
            out.append(r.rec);
            return;
        }
        QVariantMap m;
        decode_record(r.blob, r.id, &m, &pool);
        out.append(std::move(m));
    });
    return out;
}

QVariantList Table::kept_records() const {
    // Held while the list is built, so callers on other copies of the table wait and then take the
    // finished list.
    std::lock_guard<std::mutex> lk(m_kept->lock);
    if (m_kept->list) return *m_kept->list;
    QVariantList out;
    out.reserve(m_size);
    bool decoded = true;
    for_each([&](const Row& r) { decoded = decoded && !r.compact(); });
    if (!decoded) return records();
    for_each([&](const Row& r) { out.append(r.rec); });
    m_kept->list = out;
    return out;
}

void Table::apply(const Changes& changes) {
    if (changes.empty()) return;
    // A list kept of the table before goes on with the change made to it (a copy of its
    // elements, as a list that changes must make), not made again from every row.
    std::optional<QVariantList> kept;
    {
        std::lock_guard<std::mutex> lk(m_kept->lock);
        kept = m_kept->list;
    }
    // A new holder, not a cleared one: copies taken before the write still share the old holder
    // and its list.
    m_kept = std::make_shared<Kept>();
    if (kept) {
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            qsizetype lo = 0, hi = kept->size();
            while (lo < hi) {
                const qsizetype mid = lo + (hi - lo) / 2;
                if (id_of(kept->at(mid)) > it->first)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            const bool found = lo < kept->size() && id_of(kept->at(lo)) == it->first;
            if (it->second && it->second->compact()) {
                // Leaving the loop at once matters, as the next pass would read the list just
                // dropped.
                kept.reset(); // a record kept as stored: no list of decoded records any more
                break;
            }
            if (it->second && found)
                (*kept)[lo] = it->second->rec;
            else if (it->second)
                kept->insert(lo, it->second->rec);
            else if (found)
                kept->removeAt(lo);
        }
        if (kept) m_kept->list = std::move(kept);
    }
    // Changes come in ascending id order, so those of one bucket are neighbours and each chunk is
    // rebuilt once. The position is searched again per bucket because an insert or erase shifts
    // the later chunks.
    for (auto it = changes.cbegin(); it != changes.cend();) {
        const qint64 bucket = bucket_of(it->first);
        const size_t ci = chunk_position(m_chunks, bucket);
        const bool exists = ci < m_chunks.size() && m_chunks[ci]->bucket == bucket;
        // Shares the old chunk's rows until the first edit detaches them, which leaves that chunk
        // untouched.
        QList<Row> rows = exists ? m_chunks[ci]->rows : QList<Row>();
        for (; it != changes.cend() && bucket_of(it->first) == bucket; ++it) {
            const qsizetype at = position_in(rows, it->first);
            const bool found = at < rows.size() && rows.at(at).id == it->first;
            if (it->second) {
                if (found) {
                    rows[at] = *it->second;
                } else {
                    rows.insert(at, *it->second);
                    ++m_size;
                }
            } else if (found) {
                rows.removeAt(at);
                --m_size;
            }
        }
        // Keeps the rule that no chunk is empty.
        if (rows.isEmpty()) {
            if (exists) m_chunks.erase(m_chunks.begin() + qsizetype(ci));
        } else if (exists) {
            m_chunks[ci] = make_chunk(bucket, std::move(rows));
        } else {
            m_chunks.insert(m_chunks.begin() + qsizetype(ci), make_chunk(bucket, std::move(rows)));
        }
    }
}

void Table::clear() {
    m_chunks.clear();
    m_size = 0;
    m_kept = std::make_shared<Kept>();
}

Table Table::from_rows(std::vector<Row> rows) {
    const bool sorted =
        std::is_sorted(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id > b.id; });
    // Stable, so among rows with the same id the first one handed in is the one kept below.
    if (!sorted)
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id > b.id; });
    Table t;
    QList<Row> run;
    qint64 bucket = 0;
    for (Row& r : rows) {
        const qint64 b = bucket_of(r.id);
        // Ids 300, 257 and 255 have buckets 2, 2 and 1, so the third row closes the first chunk.
        if (!run.isEmpty() && b != bucket) {
            t.m_chunks.push_back(make_chunk(bucket, std::move(run)));
            run = QList<Row>();
        }
        if (!run.isEmpty() && run.constLast().id == r.id) continue; // one row per id
        bucket = b;
        run.append(std::move(r));
        ++t.m_size;
    }
    // The loop closes a run only when the bucket changes, so the last one is still open here.
    if (!run.isEmpty()) t.m_chunks.push_back(make_chunk(bucket, std::move(run)));
    return t;
}

} // namespace dataservice::detail
