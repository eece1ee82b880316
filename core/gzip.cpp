#include "core/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace core {

namespace {

constexpr qsizetype PART = 1024 * 1024; // a large input is compressed in parts this size at once

} // namespace

bool gzip_piece(const char* data, qsizetype n, int level, GzipPiece* out) {
    z_stream zs{};
    // Raw deflate (no zlib or gzip frame of its own), ended by a sync flush: an empty stored block
    // leaves it on a byte boundary and not final.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    QByteArray& bytes = out->deflated;
    bytes.resize(qsizetype(deflateBound(&zs, uLong(n))) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(n);
    zs.next_out = reinterpret_cast<Bytef*>(bytes.data());
    zs.avail_out = uInt(bytes.size());
    const int rc = deflate(&zs, Z_SYNC_FLUSH);
    const bool ok = rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
    bytes.resize(bytes.size() - qsizetype(zs.avail_out));
    bytes.squeeze();
    deflateEnd(&zs);
    out->crc = quint32(crc32(0L, reinterpret_cast<const Bytef*>(data), uInt(n)));
    out->size = n;
    if (!ok) bytes.clear();
    return ok;
}

GzipWriter::GzipWriter(QByteArray* out) : m_out(out), m_crc(quint32(crc32(0L, Z_NULL, 0))) {
    m_out->resize(0);
    static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3}; // no name, no time, Unix
    m_out->append(header, 10);
}

void GzipWriter::add(const GzipPiece& piece) {
    add(piece.deflated, piece.crc, piece.size);
}

void GzipWriter::add(const QByteArray& deflated, quint32 crc, qint64 size) {
    m_out->append(deflated);
    m_crc = quint32(crc32_combine(m_crc, crc, z_off_t(size)));
    m_size += quint64(size);
}

qsizetype GzipWriter::stored_size(qsizetype n) {
    return n + 5 * (n / 65535 + 1);
}

void GzipWriter::add_stored(const char* data, qsizetype n) {
    // A stored block holds at most 65535 bytes: its length, and the length's complement.
    for (qsizetype at = 0; at < n;) {
        const qsizetype k = std::min<qsizetype>(65535, n - at);
        const char head[5] = {0, char(k & 0xff), char(k >> 8), char(~k & 0xff), char((~k >> 8) & 0xff)};
        m_out->append(head, 5);
        m_out->append(data + at, k);
        at += k;
    }
    m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef*>(data), uInt(n)));
    m_size += quint64(n);
}

void GzipWriter::finish() {
    static const char last[5] = {1, 0, 0, '\xff', '\xff'}; // an empty final stored block
    m_out->append(last, 5);
    char trailer[8];
    for (int b = 0; b < 4; ++b) {
        trailer[b] = char((m_crc >> (8 * b)) & 0xff);
        trailer[4 + b] = char((m_size >> (8 * b)) & 0xff);
    }
    m_out->append(trailer, 8);
}

QByteArray gzip_compress(const QByteArray& data, int level) {
    const qsizetype parts = std::max<qsizetype>(1, (data.size() + PART - 1) / PART);
    std::vector<GzipPiece> pieces(static_cast<size_t>(parts));
    std::atomic<bool> failed{false};
    std::atomic<qsizetype> next{0};
    const auto runner = [&] {
        for (qsizetype i; (i = next.fetch_add(1)) < parts;) {
            const qsizetype from = i * PART;
            if (!gzip_piece(data.constData() + from, std::min(PART, data.size() - from), level,
                            &pieces[size_t(i)]))
                failed = true;
        }
    };
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t < std::min<unsigned>(cores, unsigned(parts)); ++t)
            threads.emplace_back(runner);
    } catch (const std::system_error&) {
        // fewer threads: the parts left are done by this one
    }
    runner();
    for (std::thread& t : threads)
        t.join();
    if (failed) return {};
    qsizetype total = GzipWriter::FRAME_SIZE;
    for (const GzipPiece& p : pieces)
        total += p.deflated.size();
    QByteArray out;
    out.reserve(total);
    GzipWriter writer(&out);
    for (const GzipPiece& p : pieces)
        writer.add(p);
    writer.finish();
    return out;
}

bool looks_gzipped(const QByteArray& data) {
    return data.size() >= 2 && uchar(data[0]) == 0x1f && uchar(data[1]) == 0x8b;
}

qint64 gzip_declared_size(const QByteArray& data) {
    if (data.size() < 18) return -1;
    const auto* t = reinterpret_cast<const uchar*>(data.constData() + data.size() - 4);
    return qint64(t[0]) | qint64(t[1]) << 8 | qint64(t[2]) << 16 | qint64(t[3]) << 24;
}

GunzipResult gzip_decompress(const QByteArray& data, qint64 max_out, QByteArray* out) {
    out->clear();
    if (!looks_gzipped(data)) return GunzipResult::Broken;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return GunzipResult::Broken;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    constexpr qsizetype STEP = 1 << 20;
    GunzipResult result = GunzipResult::Broken;
    for (;;) {
        const qsizetype had = out->size();
        char probe = 0;
        const bool full = had >= max_out;
        // At the cap one more byte is asked for: getting it means the body is too large.
        const qsizetype grow = full ? 1 : qsizetype(std::min<qint64>(STEP, max_out - had));
        if (!full) out->resize(had + grow);
        zs.next_out = reinterpret_cast<Bytef*>(full ? &probe : out->data() + had);
        zs.avail_out = uInt(grow);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (!full) out->resize(had + grow - qsizetype(zs.avail_out));
        if (full && zs.avail_out == 0) {
            result = GunzipResult::TooLarge;
            break;
        }
        if (rc == Z_STREAM_END) {
            // One member, nothing after it: what the length in its trailer says is all there is.
            if (zs.avail_in == 0) result = GunzipResult::Ok;
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_out != 0) break; // the input ended inside the stream
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    if (result != GunzipResult::Ok) out->clear();
    return result;
}

} // namespace core
