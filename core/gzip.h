#pragma once
// gzip (RFC 1952) of request and answer bodies.
#include <QByteArray>

#include <optional>

namespace core {

// The gzip form of the bytes; empty when zlib fails.
QByteArray gzip_compress(const QByteArray& data, int level = 1);

// Whether bytes start like a gzip member.
bool looks_gzipped(const QByteArray& data);

enum class GunzipResult { Ok, Broken, TooLarge };

// Inflates one gzip member (bytes after it are Broken) into *out, stopping as soon as the output
// would pass `max_out` bytes (TooLarge), so a small hostile body cannot make a huge one.
GunzipResult gzip_decompress(const QByteArray& data, qint64 max_out, QByteArray* out);

// The length the member's trailer gives for its inflated bytes (modulo 2^32); -1 when too short.
qint64 gzip_declared_size(const QByteArray& data);

} // namespace core
