/*
 * Writes QVariant trees as JSON text and reads JSON text back into QVariant trees, in both
 * directions without a document object in between. write_json() lets a Writer recurse through the
 * value into one growing buffer, which take() then hands over, so a Writer serves once.
 * parse_json() lets a Reader move a single cursor through the input; the first failure is recorded
 * with its offset and ends the reading. An OrderedMap is written in the order its keys were
 * inserted, while objects that are read come back as QVariantMaps sorted by key. to_plain() makes
 * the same change for values built in memory.
 */
#include "core/json.h"

#include "core/compact_record.h"

#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace core {

// Goes through insert(), so a repeated key keeps its first place and takes its last value: a=1,
// b=2, a=3 gives a=3, b=2.
OrderedMap::OrderedMap(std::initializer_list<std::pair<QString, QVariant>> items) {
    for (const auto& [k, v] : items)
        insert(k, v);
}

// The test must come before the value is stored; afterwards the key would be found each time and
// would not reach m_keys, which holds the order.
void OrderedMap::insert(const QString& key, const QVariant& value) {
    if (!m_values.contains(key)) m_keys.append(key);
    m_values.insert(key, value);
}

// The search through the whole key list is made only when the map really held the key.
void OrderedMap::remove(const QString& key) {
    if (m_values.remove(key)) m_keys.removeAll(key);
}

// Takes the digits and the decimal exponent from std::to_chars and lays them out itself, so that a
// real keeps a point or an exponent and cannot be mistaken for an integer. The words for NaN and
// infinity are not JSON; Writer::real() keeps such values away from here.
QString float_repr(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Both zeros compare equal to 0.0, so only the sign bit can tell which text is due.
    if (value == 0.0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // Shortest round-trip digits, laid out plain for 1e-4 <= |x| < 1e16 and with an exponent otherwise.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    // Traced for -1234.5: the text is "-1.2345e+03", which gives neg, the digits "12345" and exp
    // 3; four digits go before the point and the sign comes back last.
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::atoi(sci.c_str() + epos + 1);
    const bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    std::string out;
    // 1e16 becomes "1e+16" and 1.5e-7 becomes "1.5e-07": no point after a single digit, and at
    // least two digits in the exponent.
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        // 0.00012 has the digits "12" and exp -4, so three zeros go between the point and the
        // digits.
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        const size_t int_len = static_cast<size_t>(exp) + 1;
        // 1500 has the digits "15" and exp 3, so int_len is 4: two zeros fill the integer part and
        // ".0" follows.
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    if (neg) out.insert(out.begin(), '-');
    return QString::fromLatin1(out.c_str());
}

namespace {

// Writes UTF-8 straight into the output, the same bytes as building a QString and converting it
// (a lone surrogate becomes '?', as QString::toUtf8 writes it).
class Writer {
public:
    // The separators are converted to UTF-8 once here, since they are appended again for each
    // member and item.
    explicit Writer(const JsonStyle& st)
        : m_indent(st.indent), m_item_sep(st.item_separator.toUtf8()), m_key_sep(st.key_separator.toUtf8()),
          m_ensure_ascii(st.ensure_ascii) {}

    // The buffer is kept larger than its content, so the unwritten tail is cut off before it is
    // handed over. m_len and m_buf are not reset, so nothing may be written afterwards.
    QByteArray take() {
        m_out.truncate(m_len);
        m_out.squeeze();
        return std::move(m_out);
    }

    // Writes one value of whatever type, calling itself for nested ones. depth is the level of the
    // value itself: a container's closing bracket is indented by it and its contents by one more.
    void value(const QVariant& v, int depth) {
        // This also catches the nullptr variant the Reader stores for a JSON null, so null
        // survives reading and writing.
        if (!v.isValid() || v.isNull()) {
            append("null", 4);
            return;
        }
        const int id = v.typeId();
        if (const CompactRecord* c = compact_of(v)) {
            object(c->size(), depth, [&](qsizetype i) { member(c->key_at(i), c->value_at(i), depth + 1); });
            return;
        }
        // The id of a registered type is known only at run time, so this cannot be a case of the
        // switch below.
        if (id == qMetaTypeId<OrderedMap>()) {
            // Reads the map in place instead of copying it out of the variant; the cast is valid
            // only because the type id has just been compared.
            const OrderedMap& m = *static_cast<const OrderedMap*>(v.constData());
            const QStringList& keys = m.keys();
            object(keys.size(), depth, [&](qsizetype i) {
                const QString& k = keys.at(i);
                member(k, m.value(k), depth + 1);
            });
            return;
        }
        switch (id) {
        case QMetaType::Bool:
            if (v.toBool())
                append("true", 4);
            else
                append("false", 5);
            return;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UInt:
        case QMetaType::UShort:
            integer(v.toLongLong());
            return;
        // Unsigned 64-bit values go their own way, because those above 2^63 - 1 would turn
        // negative as a long long.
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            integer(v.toULongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            real(v.toDouble());
            return;
        case QMetaType::QVariantMap: {
            const QVariantMap& m = *static_cast<const QVariantMap*>(v.constData());
            auto it = m.constBegin();
            // The index is ignored and the iterator moves instead, which relies on object()
            // calling this once per member, in order.
            object(m.size(), depth, [&](qsizetype) {
                member(it.key(), it.value(), depth + 1);
                ++it;
            });
            return;
        }
        case QMetaType::QVariantList: {
            const QVariantList& l = *static_cast<const QVariantList*>(v.constData());
            array(l.size(), depth, [&](qsizetype i) { value(l.at(i), depth + 1); });
            return;
        }
        case QMetaType::QStringList: {
            const QStringList& l = *static_cast<const QStringList*>(v.constData());
            array(l.size(), depth, [&](qsizetype i) { string(l.at(i)); });
            return;
        }
        case QMetaType::QString:
            string(*static_cast<const QString*>(v.constData()));
            return;
        // Other types are written as their text, a date for instance; one with no conversion to a
        // text comes out as "".
        default:
            string(v.toString());
            return;
        }
    }

private:
    const int m_indent;
    const QByteArray m_item_sep;
    const QByteArray m_key_sep;
    const bool m_ensure_ascii;
    QByteArray m_out; // its first m_len bytes are written
    qsizetype m_len = 0;
    // The start of m_out's bytes, fetched again by room() whenever it resizes the buffer; a
    // pointer got from an earlier room() call may dangle after that.
    char* m_buf = nullptr;

    // Room for n more bytes at the end; the caller then moves the end with done().
    char* room(qsizetype n) {
        if (m_len + n > m_out.size()) {
            // More than doubling keeps the cost of copying spread thin: the size goes from 0 to
            // 4096 and then to 12288, unless one request needs more.
            m_out.resize(std::max(m_len + n, 2 * m_out.size() + 4096));
            m_buf = m_out.data();
        }
        return m_buf + m_len;
    }
    // end must lie within the room asked for last, as it is measured from the current m_buf.
    void done(const char* end) { m_len = end - m_buf; }

    void append(const char* s, qsizetype n) {
        std::memcpy(room(n), s, size_t(n));
        m_len += n;
    }
    void append(char c) {
        *room(1) = c;
        ++m_len;
    }
    void append(const QByteArray& b) { append(b.constData(), b.size()); }

    // A negative indent keeps the whole text on one line, while 0 still breaks lines but adds no
    // spaces. With indent 2 and depth 3 it writes a line break and six spaces.
    void newline(int depth) {
        if (m_indent < 0) return;
        const qsizetype n = qsizetype(m_indent) * depth;
        char* o = room(n + 1);
        *o++ = '\n';
        std::memset(o, ' ', size_t(n));
        done(o + n);
    }

    // Does the brackets, separators and line breaks, and leaves the i-th member to each(i), so
    // that the three kinds of map share one layout. An empty object stays "{}" even in an indented
    // style.
    template <typename Each> void object(qsizetype n, int depth, Each each) {
        if (n == 0) {
            append("{}", 2);
            return;
        }
        append('{');
        for (qsizetype i = 0; i < n; ++i) {
            if (i) append(m_item_sep);
            newline(depth + 1);
            each(i);
        }
        newline(depth);
        append('}');
    }

    // The same layout as object(), except that each(i) writes a bare value without a key.
    template <typename Each> void array(qsizetype n, int depth, Each each) {
        if (n == 0) {
            append("[]", 2);
            return;
        }
        append('[');
        for (qsizetype i = 0; i < n; ++i) {
            if (i) append(m_item_sep);
            newline(depth + 1);
            each(i);
        }
        newline(depth);
        append(']');
    }

    void member(const QString& key, const QVariant& v, int depth) {
        string(key);
        append(m_key_sep);
        value(v, depth);
    }

    template <typename T> void integer(T n) {
        // The longest 64-bit integer takes 20 characters, sign included, so to_chars has room
        // enough and its error code needs no check.
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, n);
        append(buf, res.ptr - buf);
    }

    void real(double d) {
        // JSON has no number for NaN or infinity, so they become null.
        if (!std::isfinite(d)) {
            append("null", 4);
            return;
        }
        // Whole amounts and rates (3.0) are most reals; float_repr writes them "<integer>.0".
        if (d == std::trunc(d) && std::fabs(d) < 1e15 && !(d == 0.0 && std::signbit(d))) {
            // Below 1e15 the cast is exact. Negative zero is kept out by the condition above,
            // because an integer would lose its sign.
            integer(static_cast<long long>(d));
            append(".0", 2);
            return;
        }
        append(float_repr(d).toLatin1());
    }

    // Asks for the worst case once and then writes through a bare pointer without further checks.
    // Nothing in the loop may call room() or append(), which could move the buffer under that
    // pointer; done() gives back what was not used.
    void string(const QString& s) {
        static const char hex[] = "0123456789abcdef";
        const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
        const qsizetype n = s.size();
        // One UTF-16 unit never takes more than six bytes ("\uXXXX").
        char* const begin = room(n * 6 + 2);
        char* o = begin;
        *o++ = '"';
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = p[i];
            if (u >= 0x20 && u < 0x7f) {
                if (u == u'"' || u == u'\\') *o++ = '\\';
                *o++ = char(u);
                continue;
            }
            switch (u) {
            case u'\n':
                *o++ = '\\', *o++ = 'n';
                continue;
            case u'\r':
                *o++ = '\\', *o++ = 'r';
                continue;
            case u'\t':
                *o++ = '\\', *o++ = 't';
                continue;
            case u'\b':
                *o++ = '\\', *o++ = 'b';
                continue;
            case u'\f':
                *o++ = '\\', *o++ = 'f';
                continue;
            default:
                break;
            }
            if (u < 0x20 || (m_ensure_ascii && u > 0x7e)) {
                *o++ = '\\';
                *o++ = 'u';
                *o++ = hex[u >> 12];
                *o++ = hex[(u >> 8) & 0xF];
                *o++ = hex[(u >> 4) & 0xF];
                *o++ = hex[u & 0xF];
            } else if (u < 0x80) {
                *o++ = char(u);
            } else if (u < 0x800) {
                *o++ = char(0xC0 | (u >> 6));
                *o++ = char(0x80 | (u & 0x3F));
            } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                // Two units make one character of four bytes, so the low half is skipped: D83D
                // DE00 is U+1F600 and becomes F0 9F 98 80.
                const char32_t c = QChar::surrogateToUcs4(u, p[i + 1]);
                ++i;
                *o++ = char(0xF0 | (c >> 18));
                *o++ = char(0x80 | ((c >> 12) & 0x3F));
                *o++ = char(0x80 | ((c >> 6) & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isSurrogate(u)) {
                *o++ = '?';
            } else {
                *o++ = char(0xE0 | (u >> 12));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            }
        }
        *o++ = '"';
        done(o);
    }
};

} // namespace

// One line without spaces around the separators, and non-ASCII characters left as UTF-8. The
// object is built on the first call and shared by later ones.
const JsonStyle& compact_style() {
    static const JsonStyle style{-1, QStringLiteral(","), QStringLiteral(":"), false};
    return style;
}

QByteArray write_json(const QVariant& value, const JsonStyle& style) {
    Writer w(style);
    w.value(value, 0);
    return w.take();
}

namespace {

// Reads a JSON text straight into QVariant values, with the grammar and the results of
// QJsonDocument::fromJson + toVariantMap/toVariantList (its leniencies included: a leading BOM,
// raw control characters in texts, an unknown escape read as the character itself, numbers such
// as ".5" and "1."), without building the intermediate QJsonDocument.
class Reader {
public:
    Reader(const char* begin, const char* end) : m_begin(begin), m_p(begin), m_end(end) {}

    // Accepts only an object or an array at the top, so a bare "5" is refused. An invalid QVariant
    // can stand for failure because an accepted document is a map or a list.
    QVariant read_document() {
        if (m_end - m_p >= 3 && uchar(m_p[0]) == 0xEF && uchar(m_p[1]) == 0xBB && uchar(m_p[2]) == 0xBF)
            m_p += 3;
        skip_space();
        QVariant v;
        if (m_p < m_end && (*m_p == '[' || *m_p == '{')) {
            if (!read_value(v)) return QVariant();
        } else {
            return fail(QJsonParseError::IllegalValue);
        }
        skip_space();
        if (m_p != m_end) return fail(QJsonParseError::GarbageAtEnd);
        return v;
    }

    QJsonParseError error() const { return m_error; }

private:
    // Qt's limit: a document may nest 1024 containers deep. It also keeps the recursion bounded.
    static constexpr int max_depth = 1024;

    const char* const m_begin;
    const char* m_p;
    const char* const m_end;
    // Containers open at the moment. It is lowered only when one closes properly; after a failure
    // the reading ends, so the count no longer matters.
    int m_depth = 0;
    QJsonParseError m_error{0, QJsonParseError::NoError};
    // Keys and short values ("Atlas", "+7", a date) repeat from record to record; one shared
    // QString per distinct raw text spares an allocation and a free for each repetition. A direct
    // mapped table of views into the input, which outlives the reader; a new text takes its slot.
    struct Interned {
        // Null marks a slot not used yet.
        const char* raw = nullptr;
        quint32 size = 0;
        quint32 hash = 0;
    };
    // The slot count has to be a power of two, since read_shared_string() picks a slot by masking
    // the hash.
    static constexpr size_t max_intern_slots = size_t(1) << 13;
    // Counted in raw input bytes, not in characters; longer texts are decoded each time.
    static constexpr qsizetype intern_max_size = 40;
    // m_interned[i] describes the raw bytes whose decoded form is m_interned_text[i], so the two
    // vectors are sized and filled together.
    std::vector<Interned> m_interned;
    std::vector<QString> m_interned_text;

    // Keeps the first error only, with the cursor's present offset. Callers that want the error
    // reported elsewhere must move m_p before calling.
    QVariant fail(QJsonParseError::ParseError e) {
        if (m_error.error == QJsonParseError::NoError) m_error = QJsonParseError{int(m_p - m_begin), e};
        return QVariant();
    }
    bool fail_b(QJsonParseError::ParseError e) {
        fail(e);
        return false;
    }

    void skip_space() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // Looks at *m_p without a bounds check, so the caller must make sure that input is left. On
    // success the cursor stands right after the value.
    bool read_value(QVariant& out) {
        switch (*m_p) {
        case '{':
            return read_object(out);
        case '[':
            return read_array(out);
        case '"': {
            ++m_p;
            QString s;
            if (!read_shared_string(s)) return false;
            out = QVariant(std::move(s));
            return true;
        }
        case 'n':
            // Null is stored as a nullptr variant and not as an invalid one, because an invalid
            // QVariant means failure in parse_json().
            return read_literal("null", QVariant::fromValue(nullptr), out);
        case 't':
            return read_literal("true", QVariant(true), out);
        case 'f':
            return read_literal("false", QVariant(false), out);
        case ',':
            return fail_b(QJsonParseError::IllegalValue);
        case ']':
        case '}':
            return fail_b(QJsonParseError::MissingObject);
        default:
            return read_number(out);
        }
    }

    // What follows the word is not looked at: in "[truex]" the word is accepted and the array then
    // fails on the x for want of a comma.
    bool read_literal(std::string_view word, QVariant value, QVariant& out) {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) {
            ++m_p;
            return fail_b(QJsonParseError::IllegalValue);
        }
        m_p += word.size();
        out = std::move(value);
        return true;
    }

    // Starts on the opening brace and leaves the cursor after the closing one. Before each look at
    // *m_p the end is checked, since skip_space() may have used up the input.
    bool read_object(QVariant& out) {
        if (++m_depth > max_depth) return fail_b(QJsonParseError::DeepNesting);
        ++m_p;
        std::map<QString, QVariant> members;
        skip_space();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
        } else {
            for (;;) {
                if (m_p >= m_end) return fail_b(QJsonParseError::UnterminatedObject);
                if (*m_p != '"') return fail_b(QJsonParseError::UnterminatedObject);
                ++m_p;
                QString key;
                if (!read_shared_string(key)) return false;
                skip_space();
                if (m_p >= m_end || *m_p != ':') return fail_b(QJsonParseError::MissingNameSeparator);
                ++m_p;
                skip_space();
                if (m_p >= m_end) return fail_b(QJsonParseError::UnterminatedObject);
                QVariant v;
                if (!read_value(v)) return false;
                // The last of equal keys wins, as with Qt. Members mostly come sorted, so the hint
                // at the end makes most insertions constant time.
                members.insert_or_assign(members.end(), std::move(key), std::move(v));
                skip_space();
                if (m_p >= m_end) return fail_b(QJsonParseError::UnterminatedObject);
                if (*m_p == '}') {
                    ++m_p;
                    break;
                }
                if (*m_p != ',') return fail_b(QJsonParseError::MissingValueSeparator);
                ++m_p;
                skip_space();
                // Refuses a comma before the closing brace, as in {"a":1,}; the loop would
                // otherwise report it as an unterminated object.
                if (m_p < m_end && *m_p == '}') return fail_b(QJsonParseError::MissingObject);
            }
        }
        --m_depth;
        // QMap is built on std::map in Qt 6, so the finished tree is taken over without copying
        // its members.
        out = QVariant(QVariantMap(std::move(members)));
        return true;
    }

    // Follows the same steps as read_object() without the keys; a comma before the closing bracket
    // is refused here as well.
    bool read_array(QVariant& out) {
        if (++m_depth > max_depth) return fail_b(QJsonParseError::DeepNesting);
        ++m_p;
        QVariantList items;
        skip_space();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
        } else {
            for (;;) {
                if (m_p >= m_end) return fail_b(QJsonParseError::UnterminatedArray);
                QVariant v;
                if (!read_value(v)) return false;
                items.emplace_back(std::move(v));
                skip_space();
                if (m_p >= m_end) return fail_b(QJsonParseError::UnterminatedArray);
                if (*m_p == ']') {
                    ++m_p;
                    break;
                }
                if (*m_p != ',') return fail_b(QJsonParseError::MissingValueSeparator);
                ++m_p;
                skip_space();
                if (m_p < m_end && *m_p == ']') return fail_b(QJsonParseError::MissingObject);
            }
        }
        --m_depth;
        out = QVariant(std::move(items));
        return true;
    }

    // Only picks a slot and sorts out most mismatches; equality is settled by comparing the bytes.
    // The words are read in the machine's byte order, so the result must not be stored or sent
    // elsewhere.
    static quint32 hash_text(const char* p, size_t n) {
        // The length goes into the start value, so that short texts which pack into the same word,
        // such as "a" and a zero byte followed by "a", still differ.
        quint64 h = n * 0x9E3779B97F4A7C15ull;
        const auto mix = [&h](quint64 w) {
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        };
        if (n < 8) {
            quint64 w = 0;
            for (size_t i = 0; i < n; ++i)
                w = (w << 8) | uchar(p[i]);
            mix(w);
            return quint32(h ^ (h >> 32));
        }
        // For 20 bytes, last is p + 12: the loop takes the words at 0 and 8, and the final one
        // covers bytes 12 to 19. With exactly 8 bytes the loop does not run.
        const char* const last = p + n - 8;
        for (; p < last; p += 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            mix(w);
        }
        quint64 w; // the last eight bytes, overlapping the previous word when n is not a multiple of 8
        std::memcpy(&w, last, 8);
        mix(w);
        return quint32(h ^ (h >> 32));
    }

    // A text that may be shared with an earlier equal one; after the opening quote.
    bool read_shared_string(QString& out) {
        // Looks for the closing quote without moving m_p, so that read_string() can still start
        // from the same place. A text of 40 bytes has its quote at index 40, hence the one extra
        // byte in stop.
        const char* const start = m_p;
        const char* const stop = m_end - start > intern_max_size ? start + intern_max_size + 1 : m_end;
        const char* q = start;
        while (q < stop && *q != '"' && *q != '\\')
            ++q;
        // A long text, one with a backslash or one without an end is left to read_string(). q ==
        // stop is tested first because stop may be the end of the input.
        if (q == stop || *q != '"') return read_string(out);
        const quint32 size = quint32(q - start);
        const quint32 h = hash_text(start, size);
        if (m_interned.empty()) {
            // A small body gets a small table: about one slot per 64 bytes of input.
            size_t slots = 64;
            // 100000 bytes of input give 2048 slots: 1024 * 64 is 65536 and still too small, 2048
            // * 64 is enough.
            while (slots < max_intern_slots && slots * 64 < size_t(m_end - m_begin))
                slots *= 2;
            m_interned.resize(slots);
            m_interned_text.resize(slots);
        }
        const size_t i = h & (m_interned.size() - 1);
        Interned& slot = m_interned[i];
        // The cheap comparisons come first, and memcmp decides, since different texts can share a
        // hash. Equal raw bytes decode to equal texts, so the bytes may stand for the QString.
        if (slot.raw && slot.hash == h && slot.size == size && std::memcmp(slot.raw, start, size) == 0) {
            out = m_interned_text[i];
            m_p = q + 1;
            return true;
        }
        // The slot is filled only after decoding has succeeded, so a text with malformed UTF-8
        // does not enter the table.
        if (!read_string(out)) return false;
        slot = Interned{start, size, h};
        m_interned_text[i] = out;
        return true;
    }

    // After the opening quote; leaves m_p after the closing one.
    bool read_string(QString& out) {
        const char* const start = m_p;
        const char* q = m_p;
        // Most texts are plain ASCII and end in this first scan; they are converted in one go,
        // without the decoding loop below.
        while (q < m_end && uchar(*q) < 0x80 && *q != '"' && *q != '\\')
            ++q;
        if (q >= m_end) {
            m_p = q;
            return fail_b(QJsonParseError::UnterminatedString);
        }
        if (*q == '"') {
            out = QString::fromLatin1(start, q - start);
            m_p = q + 1;
            return true;
        }
        // Escapes or non-ASCII: at most one UTF-16 unit per input byte.
        const char* e = q;
        // Only estimates the length. A backslash takes the next byte with it, so an escaped quote
        // does not end the text; that step can pass m_end by one, which is why std::min follows.
        while (e < m_end && *e != '"')
            e += (*e == '\\') ? 2 : 1;
        out = QString(qsizetype(std::min(e, m_end) - start), Qt::Uninitialized);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        // The first scan has already shown these bytes to be plain ASCII, so they are widened
        // without being checked again.
        for (const char* a = start; a < q; ++a)
            *o++ = char16_t(uchar(*a));
        m_p = q;
        for (;;) {
            if (m_p >= m_end) return fail_b(QJsonParseError::UnterminatedString);
            const uchar c = uchar(*m_p);
            if (c == '"') {
                ++m_p;
                break;
            }
            if (c == '\\') {
                if (!read_escape(o)) return false;
            } else if (c < 0x80) {
                *o++ = c;
                ++m_p;
            } else if (!read_utf8(o)) {
                return false;
            }
        }
        // Escapes and multi-byte characters give fewer units than bytes, so the uninitialized rest
        // of the string has to be cut off.
        out.truncate(o - reinterpret_cast<const char16_t*>(out.constData()));
        return true;
    }

    // Starts on the backslash and leaves the cursor after the escape. o is taken by reference, so
    // the caller goes on writing behind the new unit.
    bool read_escape(char16_t*& o) {
        ++m_p;
        if (m_p >= m_end) return fail_b(QJsonParseError::UnterminatedString);
        const uchar c = uchar(*m_p++);
        switch (c) {
        case 'b':
            *o++ = u'\b';
            return true;
        case 'f':
            *o++ = u'\f';
            return true;
        case 'n':
            *o++ = u'\n';
            return true;
        case 'r':
            *o++ = u'\r';
            return true;
        case 't':
            *o++ = u'\t';
            return true;
        case 'u': {
            if (m_end - m_p < 4) return fail_b(QJsonParseError::IllegalEscapeSequence);
            char16_t u = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = *m_p++;
                int d;
                if (h >= '0' && h <= '9')
                    d = h - '0';
                else if (h >= 'a' && h <= 'f')
                    d = h - 'a' + 10;
                else if (h >= 'A' && h <= 'F')
                    d = h - 'A' + 10;
                else
                    return fail_b(QJsonParseError::IllegalEscapeSequence);
                // Each digit moves the earlier ones up by four bits: 0, 1, 5, F grow through 0x0,
                // 0x1 and 0x15 to 0x15F.
                u = char16_t((u << 4) | d);
            }
            // Each escape is one UTF-16 unit: pairs join by themselves, a lone half stays as it is.
            *o++ = u;
            return true;
        }
        default:
            // Qt reads an unknown escape as the character itself, but refuses one of a multi-byte
            // character.
            if (c >= 0x80) {
                // Steps back so that the error offset points at the byte itself and not behind it.
                --m_p;
                return fail_b(QJsonParseError::IllegalUTF8String);
            }
            *o++ = c;
            return true;
        }
    }

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool read_utf8(char16_t*& o) {
        // The lead byte tells how many continuation bytes follow and the smallest code point that
        // needs that many. C0 and C1 could only begin overlong forms, and F5 and above would pass
        // U+10FFFF, so neither range is accepted.
        const uchar* s = reinterpret_cast<const uchar*>(m_p);
        const uchar* const end = reinterpret_cast<const uchar*>(m_end);
        const uchar b = s[0];
        int n;
        char32_t cp, min;
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return fail_b(QJsonParseError::IllegalUTF8String);
        }
        // Makes sure the n continuation bytes lie within the input before the loop reads them.
        if (end - s <= n) return fail_b(QJsonParseError::IllegalUTF8String);
        for (int i = 1; i <= n; ++i) {
            if ((s[i] & 0xC0) != 0x80) return fail_b(QJsonParseError::IllegalUTF8String);
            // For C5 9F, cp starts as 5, and 5 shifted by six bits with 0x1F added gives 0x15F.
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // The lead byte alone does not rule out everything: E0 80 80 falls below min, ED A0 80 is
        // a surrogate and F4 90 80 80 lies above the limit.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail_b(QJsonParseError::IllegalUTF8String);
        // Four input bytes give two units here, which still fits the one unit per byte that
        // read_string() has reserved.
        if (cp >= 0x10000) {
            *o++ = QChar::highSurrogate(cp);
            *o++ = QChar::lowSurrogate(cp);
        } else {
            *o++ = char16_t(cp);
        }
        m_p += n + 1;
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Scans what Qt scans as a number, then converts as Qt does: an integer literal that fits is a
    // qint64; anything else goes through QByteArray::toDouble, and a whole double within range
    // becomes a qint64 too ("1.0", "1e3").
    bool read_number(QVariant& out) {
        const char* const start = m_p;
        bool plain_int = true;
        if (m_p < m_end && *m_p == '-') ++m_p;
        // A leading zero ends the integer part, so "012" is read as 0 and the caller then fails on
        // the 1.
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        const char* const int_end = m_p;
        if (m_p < m_end && *m_p == '.') {
            plain_int = false;
            ++m_p;
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            plain_int = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '-' || *m_p == '+')) ++m_p;
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        // A number stands inside an object or an array, so input that ends right after it lacks
        // the closing bracket.
        if (m_p >= m_end) return fail_b(QJsonParseError::TerminationByNumber);
        if (plain_int) {
            const bool neg = *start == '-';
            const char* d = start + (neg ? 1 : 0);
            if (d < int_end && int_end - d <= 19) {
                quint64 v = 0;
                for (; d < int_end; ++d)
                    v = v * 10 + quint64(*d - '0'); // 19 digits cannot wrap
                // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic
                // lets -9223372036854775808 through without signed overflow.
                const quint64 limit = neg ? quint64(1) << 63 : (quint64(1) << 63) - 1;
                if (v <= limit) {
                    out = QVariant(neg ? qint64(0 - v) : qint64(v));
                    return true;
                }
            }
        }
        bool ok = false;
        const double d = QByteArray::fromRawData(start, m_p - start).toDouble(&ok);
        // A character that can start no value also ends here: nothing was scanned, and an empty
        // text does not convert.
        if (!ok) return fail_b(QJsonParseError::IllegalNumber);
        // The upper bound is exclusive because 2^63 is a double but no qint64, and casting it
        // would be undefined. A real written as "3.0" therefore comes back as the integer 3.
        if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            out = QVariant(qint64(d));
        } else {
            out = QVariant(d);
        }
        return true;
    }
};

} // namespace

// On failure the result is invalid and *error holds Qt's words with the byte offset in brackets;
// on success *error is emptied. error may be null.
QVariant parse_json(const QByteArray& data, QString* error) {
    Reader reader(data.constData(), data.constData() + data.size());
    QVariant v = reader.read_document();
    if (!v.isValid()) {
        if (error) {
            const QJsonParseError err = reader.error();
            *error = err.errorString() + QStringLiteral(" (") + QString::number(err.offset) + u')';
        }
        return QVariant();
    }
    if (error) error->clear();
    return v;
}

namespace {
// Searches nested maps and lists and stops at the first OrderedMap. Values of other types are not
// looked into.
bool holds_ordered(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<OrderedMap>()) return true;
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            if (holds_ordered(*it)) return true;
    } else if (v.typeId() == QMetaType::QVariantList) {
        const QVariantList l = v.toList();
        for (const QVariant& x : l)
            if (holds_ordered(x)) return true;
    }
    return false;
}

// Rebuilds the tree from the top down, turning each OrderedMap into a QVariantMap, which gives up
// the insertion order. Children are visited as well, since a plain list may hold ordered maps. The
// non-const iterators detach the copies, so the caller's value stays unchanged.
QVariant plain_copy(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<OrderedMap>()) {
        QVariantMap out = v.value<OrderedMap>().to_map();
        for (auto it = out.begin(); it != out.end(); ++it)
            *it = plain_copy(*it);
        return out;
    }
    if (v.typeId() == QMetaType::QVariantMap) {
        QVariantMap out = v.toMap();
        for (auto it = out.begin(); it != out.end(); ++it)
            *it = plain_copy(*it);
        return out;
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList out = v.toList();
        for (QVariant& x : out)
            x = plain_copy(x);
        return out;
    }
    return v;
}
} // namespace

// Searching first spares the copy when there is nothing to convert; the value is then returned as
// it is.
QVariant to_plain(const QVariant& value) {
    return holds_ordered(value) ? plain_copy(value) : value;
}

} // namespace core
