/*
 * Writes the whole state as compact JSON, plain or gzipped, by joining bytes that each chunk of
 * records keeps with short text made fresh for the answer. StateAnswers::body looks for a kept
 * answer first; failing that, join takes the order of text and chunks from parts_of, has make_all
 * fill in missing chunk bytes on several threads, and appends the parts. In the gzip form chunks
 * bring finished deflate pieces and the text goes in as stored blocks. Chunk bytes are filled
 * under once flags, the kept answers under m_lock.
 */
#include "dataservice/state_bytes.h"

#include "dataservice/service_impl.h"

#include "core/json.h"
#include "core/keys.h"

#include <QMap>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const core::JsonStyle COMPACT{-1, u","_s, u":"_s, false};
// A chunk is compressed once and its bytes serve every later answer: the smaller form pays.
constexpr int DEFLATE_LEVEL = 6;
constexpr qsizetype PARALLEL_FROM = 16; // chunks to make at once before threads help

bool records_json(const Chunk& c, QByteArray* out) {
    for (qsizetype i = 0; i < c.rows.size(); ++i) {
        if (i) out->append(',');
        if (!c.rows.at(i).append_json(out)) return false;
    }
    return true;
}

const ChunkBytes& with_json(const Chunk& c) {
    ChunkBytes& b = c.bytes;
    // Threads asking for the same chunk wait here while one of them does the work. A failure is
    // remembered too: json_broken stays set and the records are not read again.
    std::call_once(b.json_once, [&] {
        QByteArray json;
        b.json_broken = !records_json(c, &json);
        b.json = std::move(json);
        b.json_made.store(true, std::memory_order_release);
    });
    return b;
}

// Raw deflate ended with a sync flush: an empty stored block leaves it on a byte boundary, not
// final, so that pieces compressed apart join into one stream.
bool deflate_piece(const QByteArray& in, QByteArray* out) {
    z_stream zs{};
    // Negative window bits ask zlib for raw deflate; a header or checksum around each piece would
    // stop them joining into one stream.
    if (deflateInit2(&zs, DEFLATE_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out->resize(qsizetype(deflateBound(&zs, uLong(in.size()))) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out->data());
    zs.avail_out = uInt(out->size());
    const int rc = deflate(&zs, Z_SYNC_FLUSH);
    // Space left over shows that the flush was finished: with avail_out at 0 zlib may still hold
    // output, and the piece would be cut short.
    const bool ok = rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
    out->resize(out->size() - qsizetype(zs.avail_out));
    out->squeeze();
    deflateEnd(&zs);
    return ok;
}

const ChunkBytes& with_deflate(const Chunk& c) {
    ChunkBytes& b = c.bytes;
    std::call_once(b.deflate_once, [&] {
        // The JSON itself is kept only for answers that are not compressed.
        QByteArray scratch;
        const QByteArray* json = &scratch;
        // JSON already made is used again, but with_json is not called for it, since that would
        // keep the text with the chunk. The acquire load pairs with the release store there, so a
        // true flag means json and json_broken are complete.
        if (b.json_made.load(std::memory_order_acquire)) {
            json = &b.json;
            b.deflate_broken = b.json_broken;
        } else {
            b.deflate_broken = !records_json(c, &scratch);
        }
        // Size and CRC describe the uncompressed text, which join needs for the trailer after
        // scratch is gone.
        b.json_size = json->size();
        b.crc = quint32(crc32(0L, reinterpret_cast<const Bytef*>(json->constData()), uInt(json->size())));
        if (!b.deflate_broken) b.deflate_broken = !deflate_piece(*json, &b.deflated);
        b.deflate_made.store(true, std::memory_order_release);
    });
    return b;
}

// Makes the bytes of many chunks at once on a few threads (the first answer after a start).
void make_all(const std::vector<const Chunk*>& chunks, bool gzip) {
    std::vector<const Chunk*> todo;
    for (const Chunk* c : chunks)
        if (!(gzip ? c->bytes.deflate_made : c->bytes.json_made).load(std::memory_order_acquire)) todo.push_back(c);
    if (qsizetype(todo.size()) < PARALLEL_FROM) return;
    std::atomic<size_t> next{0};
    const auto runner = [&] {
        for (size_t i; (i = next.fetch_add(1)) < todo.size();) {
            if (gzip) with_deflate(*todo[i]);
            else with_json(*todo[i]);
        }
    };
    // hardware_concurrency may answer 0, which becomes 1: no thread is started and the caller
    // makes all the chunks itself.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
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
    const Chunk* chunk = nullptr;
};

std::vector<Part> parts_of(const Snapshot& s, const QVariantMap& extras) {
    // Members in the order of a QVariantMap's keys; a table is its chunks, anything else a value.
    QMap<QString, QVariant> values;
    QMap<QString, int> tables;
    values.insert(K::settings, s.settings);
    values.insert(K::state_version, s.version);
    values.insert(K::db_path, s.db_path);
    for (int k = 0; k < KindCount; ++k) tables.insert(kind_key(Kind(k)), k);
    for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
        // An extra with the name of a table takes its place; left in both maps, the key would be
        // written twice.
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
        glue += core::write_json(key, COMPACT);
        glue += ':';
        const auto t = tables.constFind(key);
        if (t == tables.constEnd()) {
            glue += core::write_json(values.value(key), COMPACT);
            continue;
        }
        glue += '[';
        bool first = true;
        for (const ChunkPtr& c : s.data.tables[*t].chunks()) {
            if (!first) glue += ',';
            first = false;
            // The text so far is closed before each chunk. A table with chunks A and B gives text
            // ending in '[', then A, ',' and B, and its ']' begins the next text.
            parts.push_back(Part{std::move(glue), nullptr});
            glue = QByteArray();
            parts.push_back(Part{QByteArray(), c.get()});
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
        // The zero byte marks a stored block that is not final; the length and its complement
        // follow, low byte first. 300 bytes give 00, 2C 01, D3 FE in hex. The stream must stand on
        // a byte boundary here, as deflate_piece leaves it.
        const char head[5] = {0, char(n & 0xff), char(n >> 8), char(~n & 0xff), char((~n >> 8) & 0xff)};
        out->append(head, 5);
        out->append(bytes.constData() + at, n);
        at += n;
    }
}

} // namespace

StateAnswers::Body StateAnswers::body(const datadesk::StateRef& state, const QVariantMap& extras, bool gzip_ok) {
    // Any other kind of state has no chunks to join and goes out as plain JSON even when gzip_ok
    // is set, with gzipped false.
    const auto* s = dynamic_cast<const Snapshot*>(&state);
    if (!s) {
        QVariantMap whole = state.to_map();
        for (auto it = extras.cbegin(); it != extras.cend(); ++it) whole.insert(it.key(), it.value());
        return Body{core::write_json(whole, COMPACT), false};
    }
    const QString key = s->token() + u'\n' + QString::fromUtf8(core::write_json(extras, COMPACT));
    // Held during join as well, so a second reader of the same state waits and then gets the kept
    // bytes.
    std::lock_guard<std::mutex> lk(m_lock);
    Kept& kept = gzip_ok ? m_gzip : m_json;
    if (kept.key != key || kept.bytes.isEmpty()) {
        // The buffer of the last answer serves again once no answer being sent holds it.
        QByteArray buffer = std::move(kept.bytes);
        kept = Kept();
        // Bytes still shared with an earlier Body must not be written over, so a new buffer is
        // started instead.
        if (!buffer.isDetached()) buffer = QByteArray();
        buffer = join(*s, extras, gzip_ok, std::move(buffer));
        if (buffer.isEmpty()) return Body{};
        kept = Kept{key, std::move(buffer)};
    }
    return Body{kept.bytes, gzip_ok};
}

QByteArray StateAnswers::join(const Snapshot& s, const QVariantMap& extras, bool gzip, QByteArray buffer) {
    const std::vector<Part> parts = parts_of(s, extras);
    std::vector<const Chunk*> chunks;
    for (const Part& p : parts)
        if (p.chunk) chunks.push_back(p.chunk);
    make_all(chunks, gzip);

    qsizetype total = gzip ? 10 + 5 + 8 : 0;
    for (const Part& p : parts) {
        if (!p.chunk) {
            // An upper bound for the block heads: 70000 bytes of text count 70000 / 65535 + 1 = 2
            // heads, 10 bytes more.
            total += p.glue.size() + (gzip ? 5 * (p.glue.size() / 65535 + 1) : 0);
            continue;
        }
        // Chunks that make_all left alone are made here. Nothing is written yet, so a broken chunk
        // gives an empty answer, not a partial one.
        const ChunkBytes& b = gzip ? with_deflate(*p.chunk) : with_json(*p.chunk);
        if (gzip ? b.deflate_broken : b.json_broken) return QByteArray();
        total += gzip ? b.deflated.size() : b.json.size();
    }
    buffer.resize(0);
    buffer.reserve(total);
    if (!gzip) {
        for (const Part& p : parts) buffer.append(p.chunk ? p.chunk->bytes.json : p.glue);
        return buffer;
    }
    static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    buffer.append(header, 10);
    uLong crc = crc32(0L, Z_NULL, 0);
    quint64 size = 0;
    for (const Part& p : parts) {
        if (p.chunk) {
            const ChunkBytes& b = p.chunk->bytes;
            buffer.append(b.deflated);
            // Extends the running CRC by the chunk's CRC and length, without needing its text.
            // Parts must pass through here in the order they are written.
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
    // The trailer holds CRC and size in 32 bits each, low byte first; a size of 2^32 + 5 is
    // written as 5.
    const char trailer[8] = {char(crc & 0xff), char((crc >> 8) & 0xff), char((crc >> 16) & 0xff), char((crc >> 24) & 0xff),
                             char(size & 0xff), char((size >> 8) & 0xff), char((size >> 16) & 0xff), char((size >> 24) & 0xff)};
    buffer.append(trailer, 8);
    return buffer;
}

} // namespace dataservice::detail
