#include "dataservice/state_bytes.h"

#include "dataservice/table.h"

#include "core/json.h"

#include <QMap>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;
namespace dataservice::detail {

namespace {

// A chunk is compressed once and its bytes serve every later answer: the smaller form pays.
constexpr int DEFLATE_LEVEL = 6;
constexpr qsizetype PARALLEL_FROM = 16; // chunks to compress at once before threads help

bool records_json(const Chunk& c, QByteArray* out) {
    for (qsizetype i = 0; i < c.rows.size(); ++i) {
        if (i) out->append(',');
        if (!c.rows.at(i).append_json(out)) return false;
    }
    return true;
}

// Raw deflate ended with a sync flush: an empty stored block leaves it on a byte boundary, not
// final, so that pieces compressed apart join into one stream.
bool deflate_piece(const QByteArray& in, QByteArray* out) {
    z_stream zs{};
    if (deflateInit2(&zs, DEFLATE_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out->resize(qsizetype(deflateBound(&zs, uLong(in.size()))) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out->data());
    zs.avail_out = uInt(out->size());
    const int rc = deflate(&zs, Z_SYNC_FLUSH);
    const bool ok = rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
    out->resize(out->size() - qsizetype(zs.avail_out));
    out->squeeze();
    deflateEnd(&zs);
    return ok;
}

const ChunkBytes& with_deflate(const Chunk& c) {
    ChunkBytes& b = c.bytes;
    std::call_once(b.once, [&] {
        QByteArray json;
        b.broken = !records_json(c, &json);
        b.json_size = json.size();
        b.crc = quint32(crc32(0L, reinterpret_cast<const Bytef*>(json.constData()), uInt(json.size())));
        if (!b.broken) b.broken = !deflate_piece(json, &b.deflated);
        b.made.store(true, std::memory_order_release);
    });
    return b;
}

// Runs `work` over many items at once on a few threads (the first answer after a start).
template <typename Item, typename Work> void in_parallel(const std::vector<Item>& items, Work work) {
    std::atomic<size_t> next{0};
    const auto runner = [&] {
        for (size_t i; (i = next.fetch_add(1)) < items.size();) work(items[i]);
    };
    const unsigned n = items.size() < size_t(PARALLEL_FROM) ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t < n; ++t) threads.emplace_back(runner);
    } catch (const std::system_error&) {
    }
    runner();
    for (std::thread& t : threads) t.join();
}

// The answer as a run of parts: bytes between the chunks, and the chunks themselves.
struct Part {
    QByteArray glue;
    ChunkPtr chunk;
};

std::vector<Part> parts_of(const StateParts& s, const QVariantMap& extras) {
    // Members in the order of a QVariantMap's keys; a table is its chunks, anything else a value.
    QMap<QString, QVariant> values = s.members();
    QMap<QString, const Table*> tables;
    for (const auto& [key, table] : s.tables()) tables.insert(key, table);
    for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
        tables.remove(it.key());
        values.insert(it.key(), it.value());
    }
    QStringList keys = values.keys() + tables.keys();
    std::sort(keys.begin(), keys.end());
    std::vector<Part> parts;
    QByteArray glue = "{";
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        if (i) glue += ',';
        glue += core::write_json(key, core::compact_style());
        glue += ':';
        const auto t = tables.constFind(key);
        if (t == tables.constEnd()) {
            glue += core::write_json(values.value(key), core::compact_style());
            continue;
        }
        glue += '[';
        bool first = true;
        for (const ChunkPtr& c : (*t)->chunks()) {
            if (!first) glue += ',';
            first = false;
            parts.push_back(Part{std::move(glue), nullptr});
            glue = QByteArray();
            parts.push_back(Part{QByteArray(), c});
        }
        glue += ']';
    }
    glue += '}';
    parts.push_back(Part{std::move(glue), nullptr});
    return parts;
}

// Deflate stored blocks holding `bytes` as they are (a block holds at most 65535 bytes).
void append_stored(QByteArray* out, const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = std::min<qsizetype>(65535, bytes.size() - at);
        const char head[5] = {0, char(n & 0xff), char(n >> 8), char(~n & 0xff), char((~n >> 8) & 0xff)};
        out->append(head, 5);
        out->append(bytes.constData() + at, n);
        at += n;
    }
}

} // namespace

StateParts::~StateParts() = default;

StateAnswers::Body StateAnswers::body(const wire::StateRef& state, const QVariantMap& extras, bool gzip_ok) {
    const auto* s = dynamic_cast<const StateParts*>(&state);
    if (!s) {
        QVariantMap whole = state.to_map();
        for (auto it = extras.cbegin(); it != extras.cend(); ++it) whole.insert(it.key(), it.value());
        return Body{core::write_json(whole, core::compact_style()), false};
    }
    const QString key = s->token() + u'\n' + QString::fromUtf8(core::write_json(extras, core::compact_style()));
    std::lock_guard<std::mutex> lk(m_lock);
    Kept& kept = gzip_ok ? m_gzip : m_json;
    if (kept.key != key || kept.bytes.isEmpty()) {
        if (!(gzip_ok ? join_gzip(*s, extras, &kept) : join_json(*s, extras, &kept))) {
            kept = Kept();
            return Body{};
        }
        kept.key = key;
    }
    return Body{kept.bytes, gzip_ok};
}

bool StateAnswers::join_gzip(const StateParts& s, const QVariantMap& extras, Kept* kept) {
    const std::vector<Part> parts = parts_of(s, extras);
    std::vector<const Chunk*> todo;
    for (const Part& p : parts)
        if (p.chunk && !p.chunk->bytes.made.load(std::memory_order_acquire)) todo.push_back(p.chunk.get());
    in_parallel(todo, [](const Chunk* c) { with_deflate(*c); });

    qsizetype total = 10 + 5 + 8;
    for (const Part& p : parts) {
        if (!p.chunk) {
            total += p.glue.size() + 5 * (p.glue.size() / 65535 + 1);
            continue;
        }
        const ChunkBytes& b = with_deflate(*p.chunk);
        if (b.broken) return false;
        total += b.deflated.size();
    }
    // The buffer of the last answer serves again once no answer being sent holds it.
    QByteArray buffer = std::move(kept->bytes);
    *kept = Kept();
    if (!buffer.isDetached()) buffer = QByteArray();
    buffer.resize(0);
    buffer.reserve(total);
    static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    buffer.append(header, 10);
    uLong crc = crc32(0L, Z_NULL, 0);
    quint64 size = 0;
    for (const Part& p : parts) {
        if (p.chunk) {
            const ChunkBytes& b = p.chunk->bytes;
            buffer.append(b.deflated);
            crc = crc32_combine(crc, b.crc, z_off_t(b.json_size));
            size += quint64(b.json_size);
        } else if (!p.glue.isEmpty()) {
            append_stored(&buffer, p.glue);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(p.glue.constData()), uInt(p.glue.size()));
            size += quint64(p.glue.size());
        }
    }
    static const char last[5] = {1, 0, 0, '\xff', '\xff'}; // an empty final stored block
    buffer.append(last, 5);
    const char trailer[8] = {char(crc & 0xff), char((crc >> 8) & 0xff), char((crc >> 16) & 0xff), char((crc >> 24) & 0xff),
                             char(size & 0xff), char((size >> 8) & 0xff), char((size >> 16) & 0xff), char((size >> 24) & 0xff)};
    buffer.append(trailer, 8);
    kept->bytes = std::move(buffer);
    return true;
}

bool StateAnswers::join_json(const StateParts& s, const QVariantMap& extras, Kept* kept) {
    const std::vector<Part> parts = parts_of(s, extras);
    // Where the last answer holds each chunk it had; the others are written anew, straight into
    // the new answer (no piece of it is kept apart).
    std::unordered_map<const Chunk*, const Placed*> before;
    for (const Placed& p : kept->placed) before.emplace(p.chunk.get(), &p);
    const QByteArray old = kept->bytes; // read while the new answer is written
    // Reserved at once, near what it will take: growing a buffer of tens of megabytes step by
    // step would leave the smaller steps behind in the heap.
    qsizetype estimate = 4096;
    for (const Part& p : parts) {
        if (!p.chunk) {
            estimate += p.glue.size();
        } else if (auto b = before.find(p.chunk.get()); b != before.end()) {
            estimate += b->second->size;
        } else if (p.chunk->bytes.made.load(std::memory_order_acquire)) {
            estimate += qsizetype(p.chunk->bytes.json_size);
        } else {
            for (const Row& r : p.chunk->rows) estimate += r.compact() ? r.blob.size() * 3 / 2 + 16 : 2048;
        }
    }
    QByteArray buffer;
    buffer.reserve(estimate);
    std::vector<Placed> placed;
    placed.reserve(parts.size() / 2 + 1);
    for (const Part& p : parts) {
        if (!p.chunk) {
            buffer.append(p.glue);
            continue;
        }
        const qsizetype at = buffer.size();
        if (auto b = before.find(p.chunk.get()); b != before.end())
            buffer.append(old.constData() + b->second->at, b->second->size);
        else if (!records_json(*p.chunk, &buffer))
            return false;
        placed.push_back(Placed{p.chunk, at, buffer.size() - at});
    }
    kept->bytes = std::move(buffer);
    kept->placed = std::move(placed);
    return true;
}

} // namespace dataservice::detail
