/*
 * Reads chunked request bodies and gzips answers. ChunkReader is a state machine that keeps its
 * place between calls, so a body may arrive cut at any byte: feed moves payload to the caller's
 * array and gathers each size or trailer line for size_line and trailer_line, which choose the
 * next state. gzip cuts its input into 1 MiB parts, deflates them on several threads and joins
 * them in order between one header and one trailer.
 */
#include "dataservice/http_body.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace dataservice::detail {

namespace {

constexpr qint64 MAX_CHUNK_LINE = 4096; // a chunk size line with its extensions
constexpr qint64 MAX_TRAILERS = 16 * 1024;

constexpr qsizetype GZIP_PART = 1024 * 1024; // large answers are compressed in parts at once
constexpr int GZIP_LEVEL = 1;

// One part of a deflate stream: a raw stream ended on a byte boundary (or finished, for the last),
// so that parts compressed apart join into one valid stream.
QByteArray deflate_part(const char* data, qsizetype n, bool last) {
    z_stream zs{};
    // Negative window bits give a raw stream, without the header and trailer that gzip writes once
    // for all parts.
    if (deflateInit2(&zs, GZIP_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    QByteArray out;
    out.resize(qsizetype(deflateBound(&zs, uLong(n))) + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(n);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK;
    out.resize(out.size() - qsizetype(zs.avail_out));
    deflateEnd(&zs);
    // A good part is never empty, even for no input, so an empty one can stand for failure.
    return ok && zs.avail_in == 0 ? out : QByteArray();
}

} // namespace

QByteArray gzip(const QByteArray& in) {
    // Rounds up: 2.5 MiB make 3 parts, the last of 0.5 MiB. Empty input still needs one part, for
    // the block that ends the stream.
    const qsizetype parts = std::max<qsizetype>(1, (in.size() + GZIP_PART - 1) / GZIP_PART);
    std::vector<QByteArray> out(static_cast<size_t>(parts));
    std::vector<uLong> crcs(static_cast<size_t>(parts));
    // Each index writes only its own slots, so the threads need no lock.
    auto work = [&](qsizetype i) {
        const qsizetype from = i * GZIP_PART;
        const qsizetype n = std::min(GZIP_PART, in.size() - from);
        out[size_t(i)] = deflate_part(in.constData() + from, n, i == parts - 1);
        crcs[size_t(i)] = crc32(0L, reinterpret_cast<const Bytef*>(in.constData() + from), uInt(n));
    };
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    std::vector<std::thread> threads;
    try {
        std::atomic<qsizetype> next{0};
        const auto runner = [&] {
            for (qsizetype i; (i = next.fetch_add(1)) < parts;)
                work(i);
        };
        for (unsigned t = 1; t < std::min<unsigned>(cores, unsigned(parts)); ++t)
            threads.emplace_back(runner);
        runner();
        for (std::thread& t : threads)
            t.join();
    } catch (const std::system_error&) {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
        return {};
    }
    uLong crc = crcs[0];
    for (qsizetype i = 1; i < parts; ++i) {
        const qsizetype n = std::min(GZIP_PART, in.size() - i * GZIP_PART);
        crc = crc32_combine(crc, crcs[size_t(i)], z_off_t(n));
    }
    QByteArray gz;
    qsizetype total = 18;
    for (const QByteArray& p : out) {
        if (p.isEmpty()) return {};
        total += p.size();
    }
    gz.reserve(total);
    gz.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10); // no name, no time, Unix
    for (const QByteArray& p : out)
        gz.append(p);
    // The trailer holds the CRC, then the size modulo 2^32, low byte first: 1.5 MiB, 0x180000,
    // goes out as 00 00 18 00.
    const quint32 size = quint32(in.size());
    for (quint32 v : {quint32(crc), size})
        for (int b = 0; b < 4; ++b)
            gz.append(char((v >> (8 * b)) & 0xFF));
    return gz;
}

// Stops at the end of the body, leaving *used short of n if more bytes follow. *out must be the
// same array from call to call: its size is what counts against the cap.
ChunkReader::Result ChunkReader::feed(const char* p, qsizetype n, qsizetype* used, QByteArray* out,
                                      qint64 cap) {
    qsizetype i = 0;
    Result r = More;
    while (i < n && r == More) {
        switch (m_state) {
        case State::Size:
        case State::Trailer: {
            const char* nl = static_cast<const char*>(std::memchr(p + i, '\n', size_t(n - i)));
            const qsizetype take = nl ? (nl - (p + i)) : (n - i);
            m_line.append(p + i, take);
            i += take;
            // Checked before the line is complete, so a line that never ends can't fill memory.
            const qint64 bound = m_state == State::Size ? MAX_CHUNK_LINE : MAX_TRAILERS - m_trailer_bytes;
            if (m_line.size() > bound) {
                r = Bad;
                break;
            }
            if (!nl) break;
            ++i; // the line feed
            if (m_line.endsWith('\r')) m_line.chop(1);
            r = m_state == State::Size ? size_line(out, cap) : trailer_line();
            m_line.clear();
            break;
        }
        case State::Data: {
            // m_left is at least 1 here, since a size of 0 leads to the trailers. Of a chunk of 5
            // bytes, 3 may come now and 2 with the next call.
            const qsizetype take = qsizetype(std::min<qint64>(m_left, n - i));
            out->append(p + i, take);
            i += take;
            m_left -= take;
            if (m_left == 0) m_state = State::DataEnd;
            break;
        }
        case State::DataEnd:
            if (p[i] == '\r') {
                // The line feed may come only with the next call, hence a state of its own.
                m_state = State::DataEndLf;
                ++i;
            } else if (p[i] == '\n') {
                m_state = State::Size;
                ++i;
            } else {
                r = Bad;
            }
            break;
        case State::DataEndLf:
            if (p[i] != '\n') {
                r = Bad;
                break;
            }
            m_state = State::Size;
            ++i;
            break;
        case State::Finished:
            r = Done;
            break;
        }
        if (m_state == State::Finished) r = Done;
    }
    *used = i;
    return r;
}

ChunkReader::Result ChunkReader::size_line(QByteArray* out, qint64 cap) {
    qsizetype k = 0;
    qint64 size = 0;
    while (k < m_line.size() && hex_value(m_line[k]) >= 0) {
        // Fifteen digits stay below 2^60, so size can't overflow; leading zeros count too.
        if (k >= 15) return TooLarge; // more than 2^60 bytes
        size = size * 16 + hex_value(m_line[k]);
        ++k;
    }
    if (k == 0) return Bad;
    const QByteArrayView rest = trim_blanks(QByteArrayView(m_line).sliced(k));
    if (!rest.isEmpty() && rest.front() != ';') return Bad;
    // Refused on the announced size, before the chunk's payload is read: with a cap of 100 and 90
    // bytes held, 10 more pass and 11 don't.
    if (size > cap - out->size()) return TooLarge;
    if (size == 0) {
        m_state = State::Trailer;
    } else {
        m_left = size;
        m_state = State::Data;
    }
    return More;
}

ChunkReader::Result ChunkReader::trailer_line() {
    if (m_line.isEmpty()) {
        m_state = State::Finished;
        return Done;
    }
    m_trailer_bytes += m_line.size();
    const qsizetype colon = m_line.indexOf(':');
    // A trailer needs a name before its colon; its value is neither checked nor kept.
    if (colon <= 0 || !is_token(QByteArrayView(m_line).first(colon))) return Bad;
    return More;
}

} // namespace dataservice::detail
