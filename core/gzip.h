#pragma once
// gzip (RFC 1952): the one writer of gzip members, and the bounded reader of request bodies.
//
// A member is written from pieces, each a raw deflate stream compressed on its own and ended on a
// byte boundary, so that pieces made apart (on several threads, or once and kept for every later
// answer) join into one valid stream; bytes not worth compressing go in as stored blocks. The
// writer puts the header in front, the final block and the trailer (the CRC combined from the
// pieces' own) behind.
#include <QByteArray>

#include <optional>

namespace core {

// One piece of a member's deflate stream: its deflate bytes, and the CRC-32 and length of the
// bytes it holds.
struct GzipPiece {
    QByteArray deflated;
    quint32 crc = 0;
    qint64 size = 0;
};

// Deflates `n` bytes at `level` into *out; false when zlib fails.
bool gzip_piece(const char* data, qsizetype n, int level, GzipPiece* out);

class GzipWriter {
public:
    // Writes into *out, emptied first (its capacity is kept, so a buffer serves again).
    explicit GzipWriter(QByteArray* out);
    void add(const GzipPiece& piece);
    void add(const QByteArray& deflated, quint32 crc, qint64 size);
    void add_stored(const char* data, qsizetype n); // bytes as they are, in stored blocks
    void finish();                                  // the final block and the trailer

    // What a member takes around its pieces, and what `n` stored bytes take.
    static constexpr qsizetype FRAME_SIZE = 10 + 5 + 8;
    static qsizetype stored_size(qsizetype n);

private:
    QByteArray* m_out;
    quint32 m_crc;
    quint64 m_size = 0;
};

// The gzip form of the bytes (a large input is deflated in parts on threads of their own); empty
// when zlib fails.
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
