#include "core/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace core {

QByteArray gzip_compress(const QByteArray& data, int level) {
    z_stream zs{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    QByteArray out;
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size()))) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(out.size() - qsizetype(zs.avail_out));
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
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
