/*
 * Moves records between their stored CBOR bytes, QVariant values and JSON text. Each direction has
 * a fast path that walks the bytes or values once and gives up with false on whatever it does not
 * handle. The exported functions then cut off partial output where there is some and take a slower
 * route through QCborValue or a QVariantMap; session_blob alone just reports false. Decoder,
 * JsonOut and splice_map read through a Cursor that moves forward and is not rewound, so each
 * attempt builds a fresh one. Readers and writers must agree on sorted keys and on which id wins,
 * or the two routes would give different answers.
 */
#include "dataservice/record_bytes.h"

#include "core/compact_record.h"
#include "core/json.h"
#include "core/keys.h"

#include <QCborValue>
#include <QHashFunctions>
#include <QUtf8StringView>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

using namespace Qt::StringLiterals;

namespace dataservice::detail {

namespace {

constexpr int MAX_DEPTH = 64; // deeper blobs go through QCborValue, which reads up to its own limit

// One CBOR data item's head: major type, and the argument (a value, a length or a count).
struct Head {
    int major = 0;
    int info = 0;
    // For a float item this holds its raw bits, not a number to count with; real_of turns them
    // into a double.
    quint64 arg = 0;
};

class Cursor {
public:
    // Keeps bare pointers into the blob, as do the texts it hands out, so the QByteArray must stay
    // alive and unchanged while either is in use. A failed read may leave the position in the
    // middle of an item, so callers give up the whole attempt then.
    Cursor(const QByteArray& blob)
        : m_p(reinterpret_cast<const uchar*>(blob.constData())), m_end(m_p + blob.size()) {}

    bool at_end() const { return m_p == m_end; }

    // Definite lengths only: an indefinite item (info 31) or a reserved one is not ours.
    bool head(Head* h) {
        if (m_p >= m_end) return false;
        const uchar b = *m_p++;
        // The top three bits are the major type and the low five the info. The bytes 19 01 f4
        // (hex) give major 0 and info 25, so two more bytes follow and arg becomes 0x01f4, that is
        // 500.
        h->major = b >> 5;
        h->info = b & 0x1f;
        if (h->info < 24) {
            h->arg = quint64(h->info);
            return true;
        }
        int n = 0;
        switch (h->info) {
        case 24:
            n = 1;
            break;
        case 25:
            n = 2;
            break;
        case 26:
            n = 4;
            break;
        case 27:
            n = 8;
            break;
        default:
            return false;
        }
        // Tested before any argument byte is read, so a head cut off at the end of the blob fails
        // instead of reading past it.
        if (m_end - m_p < n) return false;
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | m_p[i];
        m_p += n;
        h->arg = v;
        return true;
    }

    // The bytes of a text of `n` bytes, valid UTF-8; nullptr otherwise.
    const char* text(quint64 n) {
        // Compares with the bytes left rather than adding n to the pointer: a huge length from a
        // damaged head could overflow the pointer and seem to fit.
        if (quint64(m_end - m_p) < n) return nullptr;
        const char* s = reinterpret_cast<const char*>(m_p);
        bool ascii = true;
        // Most texts are plain ASCII, which is valid UTF-8 as it stands; the full check runs when
        // a byte of 0x80 or more turns up.
        for (quint64 i = 0; i < n && ascii; ++i)
            ascii = uchar(s[i]) < 0x80;
        if (!ascii && !QUtf8StringView(s, qsizetype(n)).isValidUtf8()) return nullptr;
        m_p += n;
        return s;
    }

    // A count of items that the rest of the blob can hold (each item takes a byte at least).
    bool plausible(quint64 count) const { return count <= quint64(m_end - m_p); }

    const uchar* here() const { return m_p; }
    // Steps over one whole data item of the kinds records hold.
    bool skip(int depth = 0) {
        // Bounds the recursion, since a few bytes of nested list heads could otherwise use up the
        // stack.
        if (depth > MAX_DEPTH) return false;
        Head h;
        if (!head(&h)) return false;
        switch (h.major) {
        // Nothing more to step over: head() has already consumed the argument, which for these
        // types is the whole item, including the eight bytes of a double.
        case 0:
        case 1:
        case 7:
            return true;
        case 2:
        case 3:
            if (quint64(m_end - m_p) < h.arg) return false;
            m_p += h.arg;
            return true;
        case 4:
            for (quint64 i = 0; i < h.arg; ++i)
                if (!skip(depth + 1)) return false;
            return true;
        case 5:
            // A map's count is of pairs, so key and value are skipped as two items each.
            for (quint64 i = 0; i < 2 * h.arg; ++i)
                if (!skip(depth + 1)) return false;
            return true;
        default:
            return false;
        }
    }

private:
    const uchar* m_p;
    const uchar* m_end;
};

double real_of(const Head& h, bool* ok) {
    *ok = h.info == 27; // the store writes reals as doubles; half and single floats are not ours
    double d = 0;
    // head() put the big-endian bytes together into a native integer, so copying its bits gives
    // the double on a machine of either byte order.
    if (*ok) std::memcpy(&d, &h.arg, sizeof d);
    return d;
}

// ---------------------------------------------------------------- to QVariant

class Decoder {
public:
    Decoder(const QByteArray& blob, TextPool* pool) : m_c(blob), m_pool(pool) {}

    // Fills a local map and moves it to *out at the end, so a failed attempt leaves *out as it
    // was. A key met twice keeps its later value, as insert replaces.
    bool map(QVariantMap* out, qint64 id, bool with_id) {
        Head h;
        if (!m_c.head(&h) || h.major != 5 || !m_c.plausible(h.arg)) return false;
        QVariantMap m;
        // Stored keys normally come sorted, so the place just after the last insert is the right
        // hint and spares a search from the root. A wrong hint costs time but not correctness.
        auto hint = m.cend();
        for (quint64 i = 0; i < h.arg; ++i) {
            QString k;
            QVariant v;
            if (!key(&k, int(i)) || !value(&v, 1, int(i))) return false;
            hint = std::next(m.insert(hint, k, v));
        }
        // Bytes left after the map mean the blob is not one plain record, so the fast path
        // declines it.
        if (!m_c.at_end()) return false;
        // Done after the stored members, so the row's id replaces an "id" that the blob may hold.
        if (with_id) m.insert(core::keys::id, id);
        *out = std::move(m);
        return true;
    }

    // The same record as a core::CompactRecord; false (the caller reads it as a map instead) also
    // when its keys are not in the order a map keeps them.
    bool compact(QVariant* out, qint64 id) {
        // Builds keys and values as two parallel arrays, sorted by key, with the row's id merged
        // in at its place. With stored keys "bought_at" and "name", the id goes in when "name" is
        // met, giving "bought_at", "id", "name".
        Head h;
        if (!m_c.head(&h) || h.major != 5 || !m_c.plausible(h.arg)) return false;
        const QString& id_key = core::keys::id;
        QStringList keys;
        std::vector<QVariant> values;
        // The count has passed plausible(), so a damaged head cannot ask for more entries than the
        // blob has bytes; the extra one is for the id.
        keys.reserve(qsizetype(h.arg) + 1);
        values.reserve(size_t(h.arg) + 1);
        bool id_in = false;
        for (quint64 i = 0; i < h.arg; ++i) {
            QString k;
            QVariant v;
            if (!key(&k, int(i)) || !value(&v, 1, int(i))) return false;
            // Refuses equal keys as well as unsorted ones. The last key may be the id just merged
            // in, which is still below the key that follows it.
            if (!keys.isEmpty() && !(keys.constLast() < k)) return false;
            if (!id_in && !(k < id_key)) {
                keys.append(id_key);
                values.emplace_back(id);
                id_in = true;
                // The stored value has been read to move the cursor on, and is dropped here; the
                // id from the row is already in its place.
                if (k == id_key) continue; // the record's id is the row's
            }
            keys.append(std::move(k));
            values.push_back(std::move(v));
        }
        if (!m_c.at_end()) return false;
        // Each stored key sorts before "id", or the record is empty, so the id comes last.
        if (!id_in) {
            keys.append(id_key);
            values.emplace_back(id);
        }
        core::CompactRecord made =
            core::CompactRecord::from_sorted(keys, values.data(), m_pool ? &m_pool->last_compact() : nullptr);
        // Copied into the pool before the move below, which would leave nothing to keep. The next
        // compact() passes it to from_sorted.
        if (m_pool) m_pool->last_compact() = made;
        *out = QVariant::fromValue(std::move(made));
        return true;
    }

private:
    // Reads a key, which must be a text. The place goes to the pool, which remembers the last key
    // met there; nested maps pass -1.
    bool key(QString* k, int place) {
        Head h;
        if (!m_c.head(&h) || h.major != 3) return false;
        const char* s = m_c.text(h.arg);
        if (!s) return false;
        *k = m_pool ? m_pool->key(place, s, qsizetype(h.arg)) : QString::fromUtf8(s, qsizetype(h.arg));
        return true;
    }

    // Reads one item of any supported kind, calling itself for lists and maps. A record's own
    // values are at depth 1, so depth 64 is still read and 65 makes the whole attempt fail. Nested
    // calls leave place at -1, as positions inside lists do not line up from record to record.
    bool value(QVariant* v, int depth, int place = -1) {
        if (depth > MAX_DEPTH) return false;
        Head h;
        if (!m_c.head(&h)) return false;
        switch (h.major) {
        case 0:
            // The argument is unsigned and can go up to 2^64-1, while qint64 ends at 2^63-1;
            // larger numbers are left to the slow route.
            if (h.arg > quint64(std::numeric_limits<qint64>::max())) return false;
            *v = QVariant(qint64(h.arg));
            return true;
        case 1:
            // A negative number is stored as -1 minus the argument: 0 stands for -1 and 499 for
            // -500. With the largest argument let through, 2^63-1, the result is exactly the
            // smallest qint64, so nothing overflows.
            if (h.arg > quint64(std::numeric_limits<qint64>::max())) return false;
            *v = QVariant(qint64(-1) - qint64(h.arg));
            return true;
        case 3: {
            const char* s = m_c.text(h.arg);
            if (!s) return false;
            *v = m_pool ? m_pool->value(place, s, qsizetype(h.arg)) : QString::fromUtf8(s, qsizetype(h.arg));
            return true;
        }
        case 4: {
            // Must come before reserve(): a count beyond the bytes left would otherwise ask for a
            // huge allocation.
            if (!m_c.plausible(h.arg)) return false;
            QVariantList l;
            l.reserve(qsizetype(h.arg));
            for (quint64 i = 0; i < h.arg; ++i) {
                QVariant item;
                if (!value(&item, depth + 1)) return false;
                l.append(std::move(item));
            }
            *v = std::move(l);
            return true;
        }
        case 5: {
            if (!m_c.plausible(h.arg)) return false;
            QVariantMap m;
            auto hint = m.cend();
            for (quint64 i = 0; i < h.arg; ++i) {
                QString k;
                QVariant item;
                if (!key(&k, -1) || !value(&item, depth + 1)) return false;
                hint = std::next(m.insert(hint, k, item));
            }
            *v = std::move(m);
            return true;
        }
        case 7:
            switch (h.info) {
            case 20:
                *v = QVariant(false);
                return true;
            case 21:
                *v = QVariant(true);
                return true;
            // Null and undefined stay apart here, as a nullptr variant and an invalid one. CborOut
            // writes the first back as null and refuses the second; JsonOut writes null for both.
            case 22:
                *v = QVariant::fromValue(nullptr);
                return true;
            case 23:
                *v = QVariant();
                return true;
            default: {
                bool ok = false;
                const double d = real_of(h, &ok);
                if (ok) *v = QVariant(d);
                return ok;
            }
            }
        default:
            return false; // byte strings and tags: QCborValue knows what they become
        }
    }

    Cursor m_c;
    TextPool* m_pool;
};

// ---------------------------------------------------------------- to JSON

// Writes what core::write_json writes for the values Decoder reads: compact (`level` < 0), or in
// its default style (indent 2, ": " between key and value) with the record at nesting `level`.
class JsonOut {
public:
    JsonOut(const QByteArray& blob, QByteArray* out, int level = -1)
        : m_c(blob), m_out(out), m_level(level) {}

    // The flush matters because Sink has no destructor that would do it: without it the tail of
    // the text would be lost. On failure part of the record may already be in the output, and the
    // caller cuts it off.
    bool record(qint64 id) {
        const bool ok = write_record(id);
        m_out.flush();
        return ok;
    }

private:
    // Appends to a QByteArray through a buffer of its own: QByteArray::append is a call per byte.
    class Sink {
    public:
        explicit Sink(QByteArray* out) : m_out(out) {}
        void append(char c) {
            if (m_n == CAP) flush();
            m_buf[m_n++] = c;
        }
        void append(const char* s, qsizetype n) {
            // A piece that does not fit empties the buffer first, so the order of the bytes is
            // kept. One longer than the whole buffer then goes straight to the array.
            if (m_n + n > CAP) {
                flush();
                if (n > CAP) {
                    m_out->append(s, n);
                    return;
                }
            }
            std::memcpy(m_buf + m_n, s, size_t(n));
            m_n += n;
        }
        void append(const QByteArray& b) { append(b.constData(), b.size()); }
        void flush() {
            if (m_n) m_out->append(m_buf, m_n);
            m_n = 0;
        }

    private:
        static constexpr qsizetype CAP = 4096;
        QByteArray* m_out;
        char m_buf[CAP];
        qsizetype m_n = 0;
    };

    // Merges the id into the stored keys while writing, much as Decoder::compact does. The braces
    // are never empty, since the id is written even for a record without members.
    bool write_record(qint64 id) {
        Head h;
        if (!m_c.head(&h) || h.major != 5 || !m_c.plausible(h.arg)) return false;
        put('{');
        bool id_done = false;
        bool first = true;
        const auto sep = [&] {
            item(first, 0);
            first = false;
        };
        // A view into the blob, not a copy, so comparing neighbouring keys allocates nothing.
        QByteArrayView last;
        for (quint64 i = 0; i < h.arg; ++i) {
            QByteArrayView k;
            if (!key(&k, last)) return false;
            if (k == "id") return false; // a stored id: the map's reading decides which one stays
            // The first key above "id" is the moment to write the id: with "bought_at" and "name"
            // it lands between them. id_done keeps it from being written again at later keys.
            if (!id_done && k.compare("id") > 0) {
                sep();
                put_id(id);
                id_done = true;
            }
            sep();
            put_key(k);
            if (!value(1)) return false;
            last = k;
        }
        if (!id_done) {
            sep();
            put_id(id);
        }
        close('}', 0);
        return m_c.at_end();
    }

    // Keys in the order a QVariantMap keeps them: plain ASCII, each greater than the one before
    // (byte order is then the order of QString), so the blob's order is the answer's order.
    bool key(QByteArrayView* k, QByteArrayView last) {
        Head h;
        if (!m_c.head(&h) || h.major != 3) return false;
        const char* s = m_c.text(h.arg);
        if (!s) return false;
        *k = QByteArrayView(s, qsizetype(h.arg));
        for (char c : *k)
            if (uchar(c) >= 0x80) return false;
        return last.isNull() || k->compare(last) > 0;
    }

    // Must accept and print each kind as Decoder::value and core::write_json do together, because
    // append_record_json uses either route for the same record. A kind added here without its
    // match there would make the text depend on the route taken.
    bool value(int depth) {
        if (depth > MAX_DEPTH) return false;
        Head h;
        if (!m_c.head(&h)) return false;
        switch (h.major) {
        case 0:
            if (h.arg > quint64(std::numeric_limits<qint64>::max())) return false;
            put_int(qint64(h.arg));
            return true;
        case 1:
            if (h.arg > quint64(std::numeric_limits<qint64>::max())) return false;
            put_int(qint64(-1) - qint64(h.arg));
            return true;
        case 3: {
            const char* s = m_c.text(h.arg);
            if (!s) return false;
            put_text(QByteArrayView(s, qsizetype(h.arg)));
            return true;
        }
        case 4: {
            if (!m_c.plausible(h.arg)) return false;
            // An empty list is written as a bare pair of brackets even in the indented style;
            // going on would put a line break between them.
            if (h.arg == 0) {
                m_out.append("[]", 2);
                return true;
            }
            put('[');
            for (quint64 i = 0; i < h.arg; ++i) {
                item(i == 0, depth);
                if (!value(depth + 1)) return false;
            }
            close(']', depth);
            return true;
        }
        case 5: {
            if (!m_c.plausible(h.arg)) return false;
            if (h.arg == 0) {
                m_out.append("{}", 2);
                return true;
            }
            put('{');
            QByteArrayView last;
            for (quint64 i = 0; i < h.arg; ++i) {
                QByteArrayView k;
                if (!key(&k, last)) return false;
                item(i == 0, depth);
                put_key(k);
                if (!value(depth + 1)) return false;
                last = k;
            }
            close('}', depth);
            return true;
        }
        case 7:
            switch (h.info) {
            case 20:
                m_out.append("false", 5);
                return true;
            case 21:
                m_out.append("true", 4);
                return true;
            case 22:
            case 23:
                // JSON has no undefined, so it reads as null too.
                m_out.append("null", 4);
                return true;
            default: {
                bool ok = false;
                const double d = real_of(h, &ok);
                if (ok) put_real(d);
                return ok;
            }
            }
        default:
            return false;
        }
    }

    void put(char c) { m_out.append(c); }
    void newline(int level) {
        // One run of 144 blanks, built on first use, serves every indent; level 3 takes six of
        // them.
        static const std::string blanks(2 * (MAX_DEPTH + 8), ' ');
        m_out.append('\n');
        m_out.append(blanks.data(), std::min(qsizetype(2 * level), qsizetype(blanks.size())));
    }
    // Before an item of a list or map at `depth` below the record.
    void item(bool first, int depth) {
        if (!first) put(',');
        // Members of the record have depth 0 and sit one step inside it. At m_level 0 they get two
        // blanks, and the items of a list among them, at depth 1, get four.
        if (m_level >= 0) newline(m_level + depth + 1);
    }
    void close(char c, int depth) {
        // One step less than item() for the same depth, so the closing bracket lines up with the
        // line that opened it.
        if (m_level >= 0) newline(m_level + depth);
        put(c);
    }
    void put_key(QByteArrayView k) {
        put_text(k);
        if (m_level >= 0)
            m_out.append(": ", 2);
        else
            put(':');
    }
    void put_id(qint64 id) {
        put_key("id");
        put_int(id);
    }
    void put_int(qint64 n) {
        // The longest qint64 takes 20 characters with its sign. to_chars writes no ending zero, so
        // the length comes from the returned pointer.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, n);
        m_out.append(buf, r.ptr - buf);
    }
    void put_real(double d) {
        // JSON has no form for infinities or NaN.
        if (!std::isfinite(d)) {
            m_out.append("null", 4);
            return;
        }
        // Whole numbers below 1e15 in size are printed through the integer path with ".0" after
        // them, so 3.0 gives 3.0 and stays a real. Negative zero is kept out, because the cast to
        // an integer would lose its sign.
        if (d == std::trunc(d) && std::fabs(d) < 1e15 && !(d == 0.0 && std::signbit(d))) {
            put_int(static_cast<long long>(d));
            m_out.append(".0", 2);
            return;
        }
        m_out.append(core::float_repr(d).toLatin1());
    }
    // Valid UTF-8 as it is, with the escapes of core::write_json.
    void put_text(QByteArrayView s) {
        static const char hex[] = "0123456789abcdef";
        put('"');
        qsizetype run = 0; // bytes copied as they are, not yet appended
        const char* p = s.data();
        // Appends the pending run that ends just before `at`. For a"b the quote at index 1 first
        // sends out a, then its escape, and the b goes out with the flush after the loop.
        const auto flush = [&](qsizetype at) {
            if (run) m_out.append(p + at - run, run);
            run = 0;
        };
        for (qsizetype i = 0; i < s.size(); ++i) {
            const uchar c = uchar(p[i]);
            if (c >= 0x20 && c != '"' && c != '\\') {
                ++run;
                continue;
            }
            flush(i);
            switch (c) {
            case '"':
                m_out.append("\\\"", 2);
                break;
            case '\\':
                m_out.append("\\\\", 2);
                break;
            case '\n':
                m_out.append("\\n", 2);
                break;
            case '\r':
                m_out.append("\\r", 2);
                break;
            case '\t':
                m_out.append("\\t", 2);
                break;
            case '\b':
                m_out.append("\\b", 2);
                break;
            case '\f':
                m_out.append("\\f", 2);
                break;
            default: {
                // Only control characters below 0x20 get here, so the first two hex digits are
                // always 0: byte 0x01 gives 0001.
                const char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                m_out.append(e, 6);
            }
            }
        }
        flush(s.size());
        put('"');
    }

    Cursor m_c;
    Sink m_out;
    const int m_level;
};

// The head of a data item with its argument, in the shortest form (as QCborStreamWriter writes it).
void put_head(QByteArray* out, int major, quint64 arg) {
    // The type goes in the top three bits and either the argument or its size code below it. Type
    // 0 with 500 gives 19 01 f4 (hex), and a text of five bytes starts with 65. Arguments follow
    // with the highest byte first.
    const uchar m = uchar(major << 5);
    if (arg < 24) {
        out->append(char(m | arg));
        return;
    }
    int n = 8;
    uchar info = 27;
    if (arg <= 0xff)
        n = 1, info = 24;
    else if (arg <= 0xffff)
        n = 2, info = 25;
    else if (arg <= 0xffffffffULL)
        n = 4, info = 26;
    out->append(char(m | info));
    for (int i = n - 1; i >= 0; --i)
        out->append(char((arg >> (8 * i)) & 0xff));
}

void put_int(QByteArray* out, qint64 v) {
    // Negative numbers are stored as -1 minus the value, so -500 is written as type 1 with 499.
    // Even the smallest qint64 fits, as -1 - v cannot overflow for a negative v.
    if (v >= 0)
        put_head(out, 0, quint64(v));
    else
        put_head(out, 1, quint64(-1 - v));
}

void put_text(QByteArray* out, QByteArrayView t) {
    put_head(out, 3, quint64(t.size()));
    out->append(t.data(), t.size());
}

// A stored map with extra members put at their places among its sorted keys: the raw bytes of its
// own members are copied as they are. False when the map is not one with plain ASCII keys in
// order, or already holds a key of the extras.
bool splice_map(const QByteArray& blob, const QList<QPair<QByteArray, QByteArray>>& extras, QByteArray* out,
                QByteArray* status = nullptr) {
    // The extras must be sorted by key, and their values must be whole encoded CBOR items, since
    // they are appended unread. On failure *out keeps what was written so far; session_blob passes
    // local arrays that it then drops.
    Cursor c(blob);
    Head h;
    if (!c.head(&h) || h.major != 5) return false;
    // The new count is written before any member is read. It holds because each stored member and
    // each extra is written exactly once, or the function returns false.
    put_head(out, 5, h.arg + quint64(extras.size()));
    qsizetype next = 0; // the next extra to place
    QByteArrayView last;
    for (quint64 i = 0; i < h.arg; ++i) {
        const uchar* start = c.here();
        Head kh;
        if (!c.head(&kh) || kh.major != 3) return false;
        const char* k = c.text(kh.arg);
        if (!k) return false;
        const QByteArrayView key(k, qsizetype(kh.arg));
        for (char ch : key)
            if (uchar(ch) >= 0x80) return false;
        // Strictly rising order is what lets one pass place the extras, and it also rules out a
        // key met twice.
        if (!last.isNull() && key.compare(last) <= 0) return false;
        last = key;
        // Writes the extras that sort before this key: "items" goes out just before "status" if no
        // key lies between them. An equal key means that the map already has that member.
        for (; next < extras.size() && QByteArrayView(extras.at(next).first).compare(key) <= 0; ++next) {
            if (QByteArrayView(extras.at(next).first) == key) return false;
            put_text(out, extras.at(next).first);
            out->append(extras.at(next).second);
        }
        if (status && key == "status") {
            Head vh;
            // A copy of the cursor reads the text, so c stays at the start of the value and skip()
            // below still steps over all of it. A status that is not a text leaves *status as it
            // was.
            Cursor probe = c;
            if (probe.head(&vh) && vh.major == 3)
                if (const char* t = probe.text(vh.arg)) *status = QByteArray(t, qsizetype(vh.arg));
        }
        if (!c.skip()) return false;
        // Copies from the head of the key to the end of the value in one piece.
        out->append(reinterpret_cast<const char*>(start), c.here() - start);
    }
    for (; next < extras.size(); ++next) {
        put_text(out, extras.at(next).first);
        out->append(extras.at(next).second);
    }
    return c.at_end();
}

// Writes the CBOR QCborValue::fromVariant(v).toCbor() writes, for the values records hold (texts,
// whole numbers, doubles, true, false, null, lists and maps of them) without building its tree.
// False for anything else, which goes through QCborValue.
class CborOut {
public:
    explicit CborOut(QByteArray* out) : m_out(out) {}

    // `real_key`: a key whose value is written as `real` instead.
    bool map(const QVariantMap& m, bool without_id, const QString* real_key = nullptr, double real = 0) {
        qsizetype n = m.size();
        // CBOR gives the number of pairs before the pairs, so whether an id will be left out must
        // be known first.
        const bool skip = without_id && m.contains(core::keys::id);
        if (skip) --n;
        put_head(m_out, 5, quint64(n));
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            if (skip && it.key() == core::keys::id) continue;
            if (!text(it.key())) return false;
            // The replacement takes the place of the stored value while writing, so `m` stays as
            // it is. A key that the map lacks is not added here.
            const bool as_real = real_key && it.key() == *real_key;
            if (!value(as_real ? QVariant(real) : it.value(), 1)) return false;
        }
        return true;
    }

private:
    // Texts of plain ASCII (keys, most values) are copied a byte a character.
    bool text(const QString& s) {
        const qsizetype n = s.size();
        const QChar* p = s.constData();
        // Writes the head as if each character took one byte. If one does not, both the length and
        // the copied bytes would be wrong, so everything back to this mark is dropped and
        // utf8_text starts again.
        const qsizetype mark = m_out->size();
        put_head(m_out, 3, quint64(n));
        const qsizetype at = m_out->size();
        m_out->resize(at + n);
        // Taken after resize(), which may move the array's data.
        char* o = m_out->data() + at;
        for (qsizetype i = 0; i < n; ++i) {
            if (p[i].unicode() >= 0x80) {
                m_out->truncate(mark);
                return utf8_text(s);
            }
            o[i] = char(p[i].unicode());
        }
        return true;
    }

    bool utf8_text(const QString& s) {
        // An unpaired surrogate has no UTF-8 form, and toUtf8() would quietly put another
        // character in its place.
        if (!s.isValidUtf16()) return false;
        const QByteArray u = s.toUtf8();
        put_head(m_out, 3, quint64(u.size()));
        m_out->append(u);
        return true;
    }

    bool value(const QVariant& v, int depth) {
        if (depth > MAX_DEPTH) return false;
        switch (v.typeId()) {
        case QMetaType::QString:
            // The case has fixed the type, so the variant's own storage can be read in place
            // without copying a text, list or map.
            return text(*static_cast<const QString*>(v.constData()));
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt: {
            const qint64 n = v.toLongLong();
            if (n >= 0)
                put_head(m_out, 0, quint64(n));
            else
                put_head(m_out, 1, quint64(-1 - n));
            return true;
        }
        case QMetaType::Double: {
            const double d = *static_cast<const double*>(v.constData());
            // Infinities and NaN are left to QCborValue, so that their bytes are the ones it
            // writes.
            if (!std::isfinite(d)) return false;
            quint64 bits = 0;
            std::memcpy(&bits, &d, sizeof d);
            // Type 7 with info 27, the one form of a real that real_of accepts on the way back.
            m_out->append(char(0xfb));
            for (int i = 7; i >= 0; --i)
                m_out->append(char((bits >> (8 * i)) & 0xff));
            return true;
        }
        case QMetaType::Bool:
            m_out->append(char(v.toBool() ? 0xf5 : 0xf4));
            return true;
        case QMetaType::Nullptr:
            m_out->append(char(0xf6));
            return true;
        case QMetaType::QVariantList: {
            const QVariantList& l = *static_cast<const QVariantList*>(v.constData());
            put_head(m_out, 4, quint64(l.size()));
            for (const QVariant& item : l)
                if (!value(item, depth + 1)) return false;
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap& m = *static_cast<const QVariantMap*>(v.constData());
            put_head(m_out, 5, quint64(m.size()));
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                if (!text(it.key()) || !value(it.value(), depth + 1)) return false;
            return true;
        }
        default:
            return false;
        }
    }

    QByteArray* m_out;
};

// An invalid QVariant stands for a parse error; decode_record turns it into false with the same
// type test that refuses blobs that are not maps.
QVariant slow_decode(const QByteArray& blob) {
    QCborParserError err;
    const QCborValue v = QCborValue::fromCbor(blob, &err);
    if (err.error != QCborError::NoError) return QVariant();
    return v.toVariant();
}

} // namespace

QString TextPool::key(int place, const char* utf8, qsizetype n) {
    if (place < 0 || place >= PLACES) return pooled(utf8, n, LONGEST_KEY);
    Recent& r = m_keys[place];
    // The null test tells a slot not used yet from one that holds an empty text, since views of
    // the two compare equal. Texts refused by pooled() for their length are still shared here
    // while they repeat at one place.
    if (QByteArrayView(r.bytes) == QByteArrayView(utf8, n) && !r.bytes.isNull()) return r.text;
    r.text = pooled(utf8, n, LONGEST_KEY);
    r.bytes = QByteArray(utf8, n);
    return r.text;
}

QString TextPool::value(int place, const char* utf8, qsizetype n) {
    // Long values leave before the recent slot is touched, so the last short value met at this
    // place stays there.
    if (n > LONGEST_VALUE) return QString::fromUtf8(utf8, n);
    if (place < 0 || place >= PLACES) return pooled(utf8, n, LONGEST_VALUE);
    Recent& r = m_values[place];
    if (QByteArrayView(r.bytes) == QByteArrayView(utf8, n) && !r.bytes.isNull()) return r.text;
    r.text = pooled(utf8, n, LONGEST_VALUE);
    r.bytes = QByteArray(utf8, n);
    return r.text;
}

// Finds or adds a text in a hash table with linear probing; a null `bytes` marks a free slot. An
// empty text does not look free, because QByteArray made from a non-null pointer is not null.
QString TextPool::pooled(const char* utf8, qsizetype n, qsizetype longest) {
    if (n > longest) return QString::fromUtf8(utf8, n);
    if (m_slots.empty()) m_slots.resize(1024);
    const size_t hash = qHashBits(utf8, size_t(n));
    // Works as a remainder because the size is a power of two: it starts at 1024 and only doubles.
    size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Entry& e = m_slots[i];
        if (e.bytes.isNull()) break;
        if (e.hash == hash && QByteArrayView(e.bytes) == QByteArrayView(utf8, n)) return e.text;
    }
    // A reader of a huge set of distinct texts stops sharing instead of growing without end.
    if (m_used >= (size_t(1) << 16)) return QString::fromUtf8(utf8, n);
    // Keeps at least half of the slots free, which also ensures that the probing loops meet a free
    // one and end. At 1024 slots the 513th text makes the table grow to 2048. At the limit of
    // 65536 texts it has 131072.
    if (2 * (m_used + 1) > m_slots.size()) {
        std::vector<Entry> old(m_slots.size() * 2);
        old.swap(m_slots);
        mask = m_slots.size() - 1;
        for (Entry& e : old) {
            if (e.bytes.isNull()) continue;
            // The stored hash is masked anew for the larger table, without reading the text again.
            // No comparison is needed, as the old entries were all distinct.
            size_t i = e.hash & mask;
            while (!m_slots[i].bytes.isNull())
                i = (i + 1) & mask;
            m_slots[i] = std::move(e);
        }
    }
    // Probes again, since growing changes both the mask and the places of the entries, so the free
    // slot found by the search above may no longer be the right one.
    size_t i = hash & mask;
    while (!m_slots[i].bytes.isNull())
        i = (i + 1) & mask;
    Entry& e = m_slots[i];
    e.hash = hash;
    e.bytes = QByteArray(utf8, n);
    e.text = QString::fromUtf8(utf8, n);
    ++m_used;
    return e.text;
}

bool session_blob(const QByteArray& session, const QList<QPair<qint64, QByteArray>>& items, QByteArray* out,
                  bool* open) {
    QByteArray bag;
    // The bag is a list of the item maps, each with its row id spliced in. Without items it is the
    // single head byte of an empty list. The finished bag then goes into the session as the value
    // of "items".
    put_head(&bag, 4, quint64(items.size()));
    for (const auto& [iid, item] : items) {
        QByteArray idv;
        put_int(&idv, iid);
        if (!splice_map(item, {{QByteArrayLiteral("id"), idv}}, &bag)) return false;
    }
    QByteArray status;
    QByteArray whole;
    // The eight bytes leave room for the key "items", which takes six with its head, and for a map
    // head that may grow with the count.
    whole.reserve(session.size() + bag.size() + 8);
    if (!splice_map(session, {{QByteArrayLiteral("items"), bag}}, &whole, &status)) return false;
    *open = status == "active";
    *out = std::move(whole);
    return true;
}

void append_record_cbor(const QVariantMap& rec, QByteArray* out) {
    // CborOut may fail after writing part of the record, so the array is cut back to this length
    // before the slow route appends. What the caller had there before is kept.
    const qsizetype mark = out->size();
    if (CborOut(out).map(rec, true)) return;
    out->truncate(mark);
    QVariantMap copy = rec;
    copy.remove(core::keys::id);
    out->append(QCborValue::fromVariant(copy).toCbor());
}

QByteArray encode_record_with(const QVariantMap& rec, const QString& key, double real) {
    QByteArray out;
    out.reserve(256);
    if (CborOut(&out).map(rec, true, &key, real)) return out;
    // Reached when some value is outside what CborOut writes, or when `real` is not finite. The
    // changed copy goes through encode_record, which leaves out the id and falls back to
    // QCborValue.
    QVariantMap copy = rec;
    copy.insert(key, real);
    return encode_record(copy);
}

QByteArray encode_record(const QVariantMap& rec) {
    QByteArray out;
    out.reserve(256);
    append_record_cbor(rec, &out);
    return out;
}

bool decode_record(const QByteArray& blob, qint64 id, QVariantMap* out, TextPool* pool) {
    if (Decoder(blob, pool).map(out, id, true)) return true;
    const QVariant v = slow_decode(blob);
    if (v.typeId() != QMetaType::QVariantMap) return false;
    QVariantMap m = v.toMap();
    // As on the fast path, the row's id replaces one found in the blob.
    m.insert(core::keys::id, id);
    *out = std::move(m);
    return true;
}

bool decode_compact(const QByteArray& blob, qint64 id, QVariant* out, TextPool* pool) {
    if (Decoder(blob, pool).compact(out, id)) return true;
    QVariantMap m;
    // Keys out of order make compact() fail though the record is sound, so it is read as a map,
    // which sorts them, and the compact form is made from that.
    if (!decode_record(blob, id, &m, pool)) return false;
    *out = core::CompactRecord::hold(m);
    return true;
}

bool append_record_json(const QByteArray& blob, qint64 id, QByteArray* out, int level) {
    const qsizetype mark = out->size();
    if (JsonOut(blob, out, level).record(id)) return true;
    // Drops whatever JsonOut wrote before it gave up. This also makes good on appending nothing
    // when decode_record fails below.
    out->truncate(mark);
    QVariantMap m;
    if (!decode_record(blob, id, &m)) return false;
    if (level < 0)
        out->append(core::write_json(m, core::compact_style()));
    else
        append_nested(core::write_json(m), level, out);
    return true;
}

// Copies the text line by line, each line break included, and puts 2 * level blanks after each
// break. At level 1 a member indented by two blanks gets four, and the closing brace gets two.
// Text without a line break is appended whole, so `{}` is unchanged. The level must not be
// negative.
void append_nested(const QByteArray& json, int level, QByteArray* out) {
    // A JSON text holds a line break only between its tokens, never inside a string.
    const QByteArray blanks(2 * level, ' ');
    qsizetype from = 0;
    for (qsizetype nl = json.indexOf('\n'); nl >= 0; nl = json.indexOf('\n', from)) {
        out->append(json.constData() + from, nl + 1 - from);
        out->append(blanks);
        from = nl + 1;
    }
    out->append(json.constData() + from, json.size() - from);
}

} // namespace dataservice::detail
