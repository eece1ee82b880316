// core::parse_json against Qt's own reading (QJsonDocument + toVariantMap/toVariantList), which it
// replaces: the same values, the same types, the same refusals. core::write_json against the
// writer it replaces: the same bytes.
#include "core/json.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The reference reading: an invalid QVariant stands for a refusal, so callers can compare
// acceptance and content through one value.
QVariant qt_parse(const QByteArray& data) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError) return QVariant();
    if (doc.isObject()) return doc.object().toVariantMap();
    if (doc.isArray()) return doc.array().toVariantList();
    // Reached when Qt reports no error but the document is neither object nor array. A null value
    // is still valid, so it is not mistaken for a refusal.
    return QVariant::fromValue(nullptr);
}

// Stricter than QVariant::operator==, which takes 1 and 1.0 (and 0.0 and -0.0) as equal.
QString difference(const QVariant& a, const QVariant& b, const QString& path = u"$"_s) {
    // Once this has passed, both sides have one type and the switch can go by a's. Two invalid
    // values pass too and come out equal in the default case, so two refusals count as agreement.
    if (a.isValid() != b.isValid() || a.typeId() != b.typeId())
        return path + u": type "_s + QString::fromLatin1(a.typeName()) + u" vs "_s +
               QString::fromLatin1(b.typeName());
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // With equal key lists, the lookup of each key in mb below cannot miss and quietly return
        // an invalid value.
        if (ma.keys() != mb.keys()) return path + u": keys differ"_s;
        for (auto it = ma.begin(); it != ma.end(); ++it) {
            // The path grows on the way down, as in $.items[2].id, and the first difference found
            // is returned at once, so a message names one place.
            const QString d = difference(it.value(), mb.value(it.key()), path + u'.' + it.key());
            if (!d.isEmpty()) return d;
        }
        return {};
    }
    case QMetaType::QVariantList: {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size()) return path + u": sizes differ"_s;
        for (qsizetype i = 0; i < la.size(); ++i) {
            const QString d = difference(la.at(i), lb.at(i), path + u'[' + QString::number(i) + u']');
            if (!d.isEmpty()) return d;
        }
        return {};
    }
    // Comparing the bytes keeps 0.0 and -0.0 apart, which == would not. The message prints 17
    // significant digits, enough to tell two different doubles apart.
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0
                   ? QString()
                   : path + u": "_s + QString::number(x, 'g', 17) + u" vs "_s + QString::number(y, 'g', 17);
    }
    case QMetaType::QString:
        return a.toString() == b.toString() ? QString() : path + u": texts differ"_s;
    default:
        return a == b ? QString() : path + u": values differ"_s;
    }
}

// Random documents: nested containers, texts with escapes, surrogates, raw non-ASCII and control
// characters, numbers in every spelling, odd spacing and repeated keys.
class Generator {
public:
    // The seed settles the whole document, so the seed printed by a failing test brings it back.
    // Each pick() advances the same generator: adding or moving one changes what later picks give
    // for the same seed.
    explicit Generator(quint32 seed) : m_rng(seed) {}

    // The top level is an object or an array, since both parsers refuse a bare scalar there.
    QByteArray document() {
        QByteArray out;
        space(out);
        if (pick(2))
            object(out, 0);
        else
            array(out, 0);
        space(out);
        return out;
    }

private:
    QRandomGenerator m_rng;

    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return int(m_rng.bounded(n)); }

    // Three calls in four add nothing; the fourth adds one to three of JSON's four blanks. pick(4)
    // also keeps clear of the literal's closing NUL.
    void space(QByteArray& out) {
        static const char ws[] = " \t\r\n";
        for (int n = pick(4) == 0 ? pick(3) + 1 : 0; n > 0; --n)
            out += ws[pick(4)];
    }

    void value(QByteArray& out, int depth) {
        // From depth 6 on only cases 0 to 4 can come up, which are all scalars, and this ends the
        // recursion. Numbers own two cases and so turn up twice as often as the other kinds.
        const int k = pick(depth > 5 ? 5 : 7);
        switch (k) {
        case 0:
            out += "null";
            break;
        case 1:
            out += pick(2) ? "true" : "false";
            break;
        case 2:
        case 3:
            number(out);
            break;
        case 4:
            text(out);
            break;
        case 5:
            object(out, depth + 1);
            break;
        default:
            array(out, depth + 1);
            break;
        }
    }

    void object(QByteArray& out, int depth) {
        out += '{';
        const int n = pick(7);
        static const char* keys[] = {"id", "name", "qty", "\\u0069d", "", "ş", "a\\nb", "Z", "notes"};
        for (int i = 0; i < n; ++i) {
            if (i) out += ',';
            space(out);
            if (pick(3)) {
                out += '"';
                out += keys[pick(9)];
                out += '"';
            } else {
                text(out);
            }
            space(out);
            out += ':';
            space(out);
            // The depth is passed on unchanged because value() adds one itself when it opens a
            // container.
            value(out, depth);
            space(out);
        }
        out += '}';
    }

    void array(QByteArray& out, int depth) {
        out += '[';
        const int n = pick(7);
        for (int i = 0; i < n; ++i) {
            if (i) out += ',';
            space(out);
            value(out, depth);
            space(out);
        }
        out += ']';
    }

    void number(QByteArray& out) {
        // Spellings at the borders: around the qint64 limits, negative zero, whole reals with
        // exponents, and the smallest and largest doubles. "1." and ".5" are not standard JSON,
        // but Qt reads them. Each entry must be one Qt accepts, as random_documents_same_as_qt()
        // fails on a refused document.
        static const char* fixed[] = {"0",
                                      "-0",
                                      "0.0",
                                      "-0.0",
                                      "1.0",
                                      "1e3",
                                      "1E+2",
                                      "100e-2",
                                      "2.5",
                                      "-1.5e-3",
                                      "0.1",
                                      "9223372036854775807",
                                      "9223372036854775808",
                                      "-9223372036854775808",
                                      "-9223372036854775809",
                                      "12345678901234567890",
                                      "9007199254740993.0",
                                      "1.",
                                      ".5",
                                      "4.9e-324",
                                      "1.7976931348623157e308",
                                      "1e18",
                                      "1e19",
                                      "0.30000000000000004"};
        switch (pick(4)) {
        case 0:
            out += fixed[pick(int(std::size(fixed)))];
            return;
        case 1:
            out += QByteArray::number(qint64(m_rng.generate64()));
            return;
        case 2:
            out += QByteArray::number(pick(2000000) - 1000000);
            return;
        default: {
            // A factor from -0.5 up to 0.5 times a power of ten from -20 to 19 spreads the values
            // over many sizes.
            const double d = (m_rng.generateDouble() - 0.5) * std::pow(10.0, pick(40) - 20);
            // The precision runs from 1 to 18, so some texts carry more digits than a double can
            // keep and test the rounding of the reader.
            out += QByteArray::number(d, pick(2) ? 'g' : 'e', pick(18) + 1);
            return;
        }
        }
    }

    void text(QByteArray& out) {
        // Pieces are joined at random, so the two lone surrogate escapes can also meet and form a
        // pair. Raw bytes occur only as whole UTF-8 characters, which keeps the text valid in
        // whatever order they come.
        static const char* pieces[] = {"a",
                                       "Kılıç",
                                       "Çar1",
                                       " ",
                                       "\\\"",
                                       "\\\\",
                                       "\\/",
                                       "\\n",
                                       "\\t",
                                       "\\b\\f\\r",
                                       "\\u0041",
                                       "\\u00e9",
                                       "\\u015F",
                                       "\\ud83d\\ude00",
                                       "\\ud83d",
                                       "\\ude00",
                                       "\xf0\x9f\x98\x80",
                                       "\xef\xbf\xbf",
                                       "\x01",
                                       "\\u0000",
                                       "\t",
                                       "\\q",
                                       "+7"};
        out += '"';
        for (int n = pick(6); n > 0; --n)
            out += pieces[pick(int(std::size(pieces)))];
        out += '"';
    }
};

// The writer as it was, building a QString: write_json must give the same bytes.
namespace old_writer {

void write_string(QString& out, const QString& s, bool ensure_ascii) {
    out += u'"';
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (u < 0x20 || (ensure_ascii && u > 0x7e))
                out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
}

// Declared ahead because write_object() and write_value() call each other.
void write_value(QString& out, const QVariant& v, const core::JsonStyle& st, int depth);

void newline(QString& out, const core::JsonStyle& st, int depth) {
    // A negative indent means no line breaks at all, while 0 still breaks the lines and adds no
    // spaces.
    if (st.indent < 0) return;
    out += u'\n';
    out += QString(st.indent * depth, u' ');
}

// The caller passes the keys in the order to write and a way to fetch each value, so one body
// serves the sorted QVariantMap and the OrderedMap with its own order.
template <typename Keys, typename Get>
void write_object(QString& out, const Keys& keys, Get get, const core::JsonStyle& st, int depth) {
    // Returning here keeps an empty object as "{}"; going on would put a line break between the
    // braces.
    if (keys.isEmpty()) {
        out += QLatin1String("{}");
        return;
    }
    out += u'{';
    bool first = true;
    for (const QString& k : keys) {
        if (!first) out += st.item_separator;
        first = false;
        newline(out, st, depth + 1);
        write_string(out, k, st.ensure_ascii);
        // The separators are written as the style gives them. They are not escaped, even with
        // ensure_ascii.
        out += st.key_separator;
        write_value(out, get(k), st, depth + 1);
    }
    // Back at the depth of the object itself, so the closing brace stands one level left of its
    // members.
    newline(out, st, depth);
    out += u'}';
}

void write_value(QString& out, const QVariant& v, const core::JsonStyle& st, int depth) {
    // Covers an invalid value and a null pointer. In Qt 6 isNull() does not look into a QString,
    // so QVariant(QString()) passes on and is written as "".
    if (!v.isValid() || v.isNull()) {
        out += QLatin1String("null");
        return;
    }
    const int id = v.typeId();
    // The id of a type declared outside Qt is given at run time, so it cannot be a case label and
    // is tested before the switch.
    if (id == qMetaTypeId<core::OrderedMap>()) {
        const core::OrderedMap m = v.value<core::OrderedMap>();
        write_object(
            out, m.keys(), [&](const QString& k) { return m.value(k); }, st, depth);
        return;
    }
    switch (id) {
    case QMetaType::Bool:
        out += v.toBool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        out += QString::number(v.toLongLong());
        return;
    // Kept apart from the signed types because values above 9223372036854775807 do not fit
    // toLongLong().
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        out += QString::number(v.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // JSON has no spelling for NaN or the infinities, so they are written as null.
        out += std::isfinite(d) ? core::float_repr(d) : QStringLiteral("null");
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        write_object(
            out, m.keys(), [&](const QString& k) { return m.value(k); }, st, depth);
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // toList() also turns a QStringList into a list of values, so both kinds share the loop
        // below.
        const QVariantList l = v.toList();
        if (l.isEmpty()) {
            out += QLatin1String("[]");
            return;
        }
        out += u'[';
        for (qsizetype i = 0; i < l.size(); ++i) {
            if (i) out += st.item_separator;
            newline(out, st, depth + 1);
            write_value(out, l.at(i), st, depth + 1);
        }
        newline(out, st, depth);
        out += u']';
        return;
    }
    default:
        // Takes plain texts and also every type not named above, as far as toString() can convert
        // it: a QDate, for instance, is written as its ISO text.
        write_string(out, v.toString(), st.ensure_ascii);
        return;
    }
}

QByteArray write_json(const QVariant& value, const core::JsonStyle& style) {
    QString out;
    write_value(out, value, style, 0);
    return out.toUtf8();
}

} // namespace old_writer

// Random values of every type the writer knows, with texts of arbitrary UTF-16 units.
class ValueGenerator {
public:
    explicit ValueGenerator(quint32 seed) : m_rng(seed) {}

    QVariant value(int depth = 0) {
        // From depth 5 on only cases 0 to 8 are drawn, which hold no containers, so the recursion
        // ends.
        switch (pick(depth > 4 ? 9 : 13)) {
        case 0:
            return QVariant();
        case 1:
            return QVariant::fromValue(nullptr);
        case 2:
            return pick(2) == 1;
        case 3:
            // Converting all 32 random bits to int gives negative numbers as well as positive
            // ones.
            return int(m_rng.generate());
        case 4:
            return qint64(m_rng.generate64());
        case 5:
            return quint64(m_rng.generate64());
        case 6:
            return real();
        case 7:
            return text();
        case 8:
            // A null QString and a date both end in the writer's default branch. Days stop at 28
            // so that the date is valid in each month.
            return pick(2) ? QVariant(QString()) : QVariant(QDate(2024, 1 + pick(12), 1 + pick(28)));
        case 9: {
            QVariantMap m;
            // An insert with a key already present replaces its value, so the map may end up with
            // fewer members than were drawn.
            for (int n = pick(6); n > 0; --n)
                m.insert(text(), value(depth + 1));
            return m;
        }
        case 10: {
            core::OrderedMap m;
            for (int n = pick(6); n > 0; --n)
                m.insert(text(), value(depth + 1));
            return QVariant::fromValue(m);
        }
        case 11: {
            QStringList l;
            for (int n = pick(4); n > 0; --n)
                l.append(text());
            return l;
        }
        default: {
            QVariantList l;
            for (int n = pick(6); n > 0; --n)
                l.append(value(depth + 1));
            return l;
        }
        }
    }

private:
    QRandomGenerator m_rng;

    int pick(int n) { return int(m_rng.bounded(n)); }

    double real() {
        // 1e15 and 1e16 lie on either side of the point where float_repr() changes to the exponent
        // form; NaN and the infinities must come out as null.
        static const double fixed[] = {0.0,
                                       -0.0,
                                       3.0,
                                       -2.5,
                                       0.1,
                                       1e15,
                                       1e16,
                                       -1e15 + 1,
                                       123456789012345.0,
                                       1e-5,
                                       1e300,
                                       4.9e-324,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
        switch (pick(3)) {
        case 0:
            return fixed[pick(int(std::size(fixed)))];
        case 1:
            // The divisor is 1, 4, 7 or 10, which gives whole numbers, short fractions and endless
            // ones.
            return double(pick(2000000) - 1000000) / (1 + pick(4) * 3);
        default: {
            // Random bits used as a double reach all its forms, including subnormals and NaNs with
            // unusual bits, which arithmetic would seldom produce.
            const quint64 bits = m_rng.generate64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        }
    }

    QString text() {
        // Holds the characters with short escapes, both sides of the points where UTF-8 grows
        // longer (0x7f and 0x80, 0x7ff and 0x800), NUL, and surrogate halves. Drawn one by one,
        // the halves mostly stay unpaired, but can also happen to form a pair.
        static const char16_t units[] = {u'a',  u'Z',  u' ',   u'"',   u'\\',  u'/',   u'\n',  u'\r',  u'\t',
                                         u'\b', u'\f', 0x01,   0x1f,   0x7e,   0x7f,   0x80,   0xe9,   0x15f,
                                         0x7ff, 0x800, 0xfffd, 0xffff, 0xd83d, 0xde00, 0xdbff, 0xdfff, 0};
        QString s;
        for (int n = pick(8); n > 0; --n) {
            // One draw in four adds a proper surrogate pair, so that a correct one is common
            // beside the lone halves.
            if (pick(4) == 0)
                s += QStringLiteral("\U0001F600");
            else
                s += QChar(units[pick(int(std::size(units)))]);
        }
        return s;
    }
};

} // namespace

// The reading tests hold no expected values: Qt's parser gives them at run time, so a change in
// the linked Qt can fail a row although core::parse_json() is unchanged. The writing test compares
// with the writer kept in old_writer in the same way.
class JsonFastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void same_as_qt_data() {
        QTest::addColumn<QByteArray>("doc");
        // A literal passed here is converted to a QByteArray up to its first NUL, so a row that
        // contains a NUL must build its bytes with an explicit length.
        const auto row = [](const char* name, QByteArray doc) { QTest::newRow(name) << doc; };
        row("integers", "[0, -0, 7, -12, 9223372036854775807, -9223372036854775808]");
        row("integers beyond qint64 become doubles or clamp",
            "[9223372036854775808, -9223372036854775809, 12345678901234567890, 18446744073709551616]");
        // The last number is 2^53 + 1, which no double can hold. It is read as the nearest one, so
        // both parsers must give 9007199254740992.
        row("whole reals become integers",
            "[1.0, 0.0, -0.0, 1e3, 1E+2, 100e-2, 1.5e1, 1e18, 0.000001e6, 9007199254740993.0]");
        row("reals",
            "[1.5, 0.1, -1.5e-3, 1e19, 4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1.23e1]");
        // The first rounds up to 2^63 and is just too large for qint64; the second is the largest
        // double below it. The third is exactly the smallest qint64, and the last is the next
        // double beneath that.
        row("qint64 edges as reals",
            "[9223372036854775807.0, 9223372036854774784.0, -9223372036854775808.0, -9223372036854777856.0]");
        row("lenient numbers", "[.5, -.5, 1., -1., 0., 1.e5, .5e1]");
        // "a" is given three times with three different types, so a value left over from an
        // earlier one would show as a type difference at $.a.
        row("duplicate keys keep the last", "{\"b\":1,\"a\":2,\"b\":3,\"a\":{\"x\":1},\"a\":[2]}");
        // Keys are compared after decoding: the escape and the two raw bytes are both é, so one
        // member with the value 2 remains.
        row("escaped and raw keys meet", "{\"\\u00e9\":1,\"\xc3\xa9\":2}");
        row("escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"\\u0041\\u00e9\\u015F\\u0000x\"]");
        // The halves make a pair only in the order high, low. The reversed ones and a high half
        // followed by an ordinary escape stay as separate units.
        row("surrogate pairs and lone halves", "[\"\\ud83d\\ude00\", \"\\uD83D\\uDE00\", \"\\ud83d\", "
                                               "\"\\ude00x\", \"\\ude00\\ud83d\", \"\\ud83d\\u0041\"]");
        row("unknown escapes read as the character", "[\"\\a\\q\\U0041\", \"\\"
                                                     "\x7f\"]");
        // The second part is given its length of 4 because the NUL at its start would otherwise
        // end it.
        row("raw control characters and NUL", QByteArray("[\"a\nb\t\x01\x7f") + QByteArray("\0c\"]", 4));
        row("non-ASCII", "[\"Kılıç \xf0\x9f\x98\x80 \xef\xbf\xbf \xef\xb7\x90 İ\"]");
        row("empty containers", "{\"\":{}, \"a\":[], \"b\":[[]], \"c\":[{}]}");
        row("literals and spacing", " \t\r\n[ true , false ,null ]\n");
        row("BOM", "\xef\xbb\xbf{\"a\":1}");
        // The second record has the keys in another order and the third lacks one, so a reader
        // that reuses keys from record to record must compare them and not rely on their position.
        row("repeated keys across records",
            "[{\"id\":1,\"name\":\"x\"},{\"name\":\"y\",\"id\":2},{\"id\":3}]");
        row("long keys repeated",
            "[{\"" + QByteArray(100, 'k') + "\":1},{\"" + QByteArray(100, 'k') + "\":2}]");
        // 1024 levels are the most that both parsers accept; the rows with 1025 are in the table
        // of refusals.
        row("nesting at the limit", QByteArray(1024, '[') + QByteArray(1024, ']'));
        // 512 arrays around 512 objects make 1024 levels together, so the limit has to count both
        // kinds in one depth.
        row("objects at the limit", QByteArray(512, '[') + QByteArray("{\"a\":").repeated(512) + "1" +
                                        QByteArray(512, '}') + QByteArray(512, ']'));
    }
    void same_as_qt() {
        QFETCH(QByteArray, doc);
        const QVariant expected = qt_parse(doc);
        // Guards the table itself: a row that Qt refuses would have nothing to compare with and
        // belongs among the malformed documents.
        QVERIFY2(expected.isValid(), "Qt refuses the row");
        // Starts with a text in it so that the test shows a successful parse clearing the message.
        QString err = u"stale"_s;
        const QVariant got = core::parse_json(doc, &err);
        QVERIFY2(got.isValid(), qPrintable(err));
        QVERIFY(err.isEmpty());
        const QString d = difference(got, expected);
        QVERIFY2(d.isEmpty(), qPrintable(d));
    }

    void random_documents_same_as_qt() {
        for (quint32 seed = 1; seed <= 3000; ++seed) {
            const QByteArray doc = Generator(seed).document();
            const QVariant expected = qt_parse(doc);
            const QVariant got = core::parse_json(doc);
            // A failure here points to the Generator having made something Qt refuses, not to
            // core::parse_json().
            QVERIFY2(expected.isValid(), doc.constData());
            const QString d = difference(got, expected);
            QVERIFY2(d.isEmpty(),
                     qPrintable(u"seed %1: %2 in %3"_s.arg(seed).arg(d, QString::fromUtf8(doc))));
        }
    }

    void malformed_documents_are_refused_with_a_message_data() {
        QTest::addColumn<QByteArray>("doc");
        const auto row = [](const char* name, QByteArray doc) { QTest::newRow(name) << doc; };
        row("empty", "");
        row("only space", "  \n");
        row("top-level scalars", "1");
        row("top-level text", "\"s\"");
        row("top-level null", "null");
        row("garbage after", "[1] x");
        row("second document", "{}{}");
        // The length of 4 takes in the NUL, so the parser sees a byte after the closing bracket.
        row("NUL after", QByteArray("[1]\0", 4));
        // JSON allows only space, tab, line feed and carriage return between tokens.
        row("vertical tab", "[1\x0b]");
        row("unterminated array", "[1, 2");
        row("unterminated object", "{\"a\":1");
        row("unterminated text", "[\"abc");
        row("backslash at the end", "[\"\\");
        row("trailing comma in array", "[1,]");
        row("trailing comma in object", "{\"a\":1,}");
        row("leading comma", "[,1]");
        row("missing value", "{\"a\":}");
        row("missing colon", "{\"a\" 1}");
        row("missing comma", "[1 2]");
        row("number key", "{1:2}");
        row("leading zero", "[01]");
        row("plus sign", "[+1]");
        row("lone minus", "[-]");
        row("lone dot", "[.]");
        row("empty exponent", "[1e]");
        row("signed empty exponent", "[1e+]");
        // Out of a double's range, in either direction, is a refusal: 1e400 does not become
        // infinity, nor 1e-400 zero. The limits themselves, such as 4.9e-324, are in the accepted
        // table.
        row("overflow", "[1e400]");
        row("underflow", "[1e-400]");
        row("NaN", "[NaN]");
        row("Infinity", "[Infinity]");
        row("truncated literal", "[tru]");
        row("literal with tail", "[truex]");
        row("short unicode escape", "[\"\\u12\"]");
        row("bad unicode escape", "[\"\\uzzzz\"]");
        // Unknown escapes are accepted for a single byte such as \q, but not when the backslash
        // stands before a longer UTF-8 character.
        row("escape of a multi-byte character", "[\"\\\xc3\xa9\"]");
        row("truncated UTF-8", "[\"\xc3\"]");
        row("lone continuation byte", "[\"\x80\"]");
        // These two bytes would decode to NUL, which has a one-byte form; the next row spells "/"
        // in three bytes. UTF-8 allows only the shortest form.
        row("overlong UTF-8", "[\"\xc0\x80\"]");
        row("overlong 3-byte UTF-8", "[\"\xe0\x80\xaf\"]");
        row("UTF-8 surrogate", "[\"\xed\xa0\x80\"]");
        row("beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]");
        row("5-byte form", "[\"\xf8\x88\x80\x80\x80\"]");
        row("0xFF byte", "[\"\xff\"]");
        // The bytes are a no-break space, which is no blank in JSON.
        row("non-ASCII outside texts", "[\xc2\xa0 1]");
        row("too deep", QByteArray(1025, '[') + QByteArray(1025, ']'));
        // The parser has to stop at its depth limit; going one call deeper for each bracket would
        // exhaust the stack.
        row("far too deep", QByteArray(200000, '['));
        row("deep objects", QByteArray("{\"a\":").repeated(1025) + "1" + QByteArray(1025, '}'));
    }
    void malformed_documents_are_refused_with_a_message() {
        QFETCH(QByteArray, doc);
        // Shows first that Qt refuses the row too, so the table cannot demand more strictness than
        // the reference has.
        QVERIFY(!qt_parse(doc).isValid());
        QString err;
        QVERIFY(!core::parse_json(doc, &err).isValid());
        QVERIFY(!err.isEmpty());
    }

    void write_json_same_as_before() {
        // The fields are the indent, the item separator, the key separator and ensure_ascii. An
        // indent of 0 tests line breaks without spaces, and the arrow tests that a non-ASCII
        // separator stays unescaped even with ensure_ascii.
        const core::JsonStyle styles[] = {
            core::JsonStyle(),
            core::JsonStyle{-1, u","_s, u":"_s, false},
            core::JsonStyle{-1, u", "_s, u": "_s, true},
            core::JsonStyle{0, u","_s, u" : "_s, false},
            core::JsonStyle{4, u" ;"_s, u"→"_s, true},
        };
        for (quint32 seed = 1; seed <= 1500; ++seed) {
            // The value may be a scalar as well as a container, so the writer is also tried with
            // bare values at the top level.
            const QVariant v = ValueGenerator(seed).value();
            for (const core::JsonStyle& st : styles) {
                const QByteArray expected = old_writer::write_json(v, st);
                const QByteArray got = core::write_json(v, st);
                QVERIFY2(got == expected, qPrintable(u"seed %1:\n%2\n%3"_s.arg(seed).arg(
                                              QString::fromUtf8(got), QString::fromUtf8(expected))));
            }
        }
    }

    // Every cut of a valid document is refused or read as Qt reads it, without a crash.
    void truncations_same_as_qt() {
        // Contains raw two-byte letters, an escape, a surrogate pair, literals and a negative
        // zero, so cuts fall inside each of them.
        const QByteArray doc =
            "{\"a\":[1,2.5,\"Kılıç\\u00e9\\ud83d\\ude00\",true,null,{\"b\":-0.0}],\"c\":\"\"}";
        // Runs from the empty input up to and including the whole document, so the last round
        // compares a full reading.
        for (qsizetype n = 0; n <= doc.size(); ++n) {
            const QByteArray cut = doc.left(n);
            // When both refuse the cut, both values are invalid and difference() is empty. If only
            // one refuses, the validity check reports it.
            const QString d = difference(core::parse_json(cut), qt_parse(cut));
            QVERIFY2(d.isEmpty(), qPrintable(QString::number(n) + u": "_s + d));
        }
    }
};

QTEST_GUILESS_MAIN(JsonFastTest)
#include "test_json_fast.moc"
