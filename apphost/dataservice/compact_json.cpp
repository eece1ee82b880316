/*
 * Writes a QVariant tree as compact JSON by appending UTF-8 bytes to a std::string.
 * write_compact_json() makes room and hands the tree to put_value(), which calls itself for maps
 * and lists and sends keys and strings to put_string(). That one escapes and converts UTF-16 in a
 * single pass through the two small byte writers. Types the switch does not know go to
 * core::write_json with the same separators.
 */
#include "dataservice/compact_json.h"

#include "core/json.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace dataservice::detail {

namespace {

// Expects c of 0x80 or more, since ASCII is handled by the caller; returns the position after the
// last byte. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
char* put_utf8(char* o, char32_t c) {
    if (c < 0x800) {
        *o++ = char(0xC0 | (c >> 6));
        *o++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    } else {
        *o++ = char(0xF0 | (c >> 18));
        *o++ = char(0x80 | ((c >> 12) & 0x3F));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    }
    return o;
}

char* put_escape(char* o, char c) {
    *o++ = '\\';
    *o++ = c;
    return o;
}

void put_string(std::string& out, QStringView s) {
    static const char hex[] = "0123456789abcdef";
    const char16_t* p = s.utf16();
    const qsizetype n = s.size();
    // One UTF-16 unit never takes more than six bytes ("\u00XX"), so the room is made once.
    const size_t at = out.size();
    // Six bytes per unit plus the two quotes is the upper bound, so the raw pointer never has to
    // be checked or moved while writing. The final resize cuts the string back to what was used.
    out.resize(at + size_t(n) * 6 + 2);
    char* const begin = out.data() + at;
    char* o = begin;
    *o++ = '"';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u >= 0x20 && u < 0x80) {
            if (u == u'"' || u == u'\\') o = put_escape(o, char(u));
            else *o++ = char(u);
            continue;
        }
        switch (u) {
        case u'\n': o = put_escape(o, 'n'); continue;
        case u'\r': o = put_escape(o, 'r'); continue;
        case u'\t': o = put_escape(o, 't'); continue;
        case u'\b': o = put_escape(o, 'b'); continue;
        case u'\f': o = put_escape(o, 'f'); continue;
        default: break;
        }
        if (u < 0x20) {
            *o++ = '\\';
            *o++ = 'u';
            *o++ = '0';
            *o++ = '0';
            *o++ = hex[u >> 4];
            *o++ = hex[u & 0xF];
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            o = put_utf8(o, QChar::surrogateToUcs4(u, p[i + 1]));
            // The low half was consumed together with the high one, so it must be skipped.
            ++i;
        } else if (QChar::isSurrogate(u)) {
            *o++ = '?'; // a lone half of a pair, as QString::toUtf8 writes it
        } else {
            o = put_utf8(o, u);
        }
    }
    *o++ = '"';
    out.resize(at + size_t(o - begin));
}

void put_value(std::string& out, const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        out += "null";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        // The type id was just tested, so the stored map is read in place through constData()
        // instead of being converted into a copy.
        const QVariantMap& m = *static_cast<const QVariantMap*>(v.constData());
        out.push_back('{');
        bool first = true;
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            put_string(out, it.key());
            out.push_back(':');
            put_value(out, it.value());
        }
        out.push_back('}');
        return;
    }
    case QMetaType::QVariantList: {
        const QVariantList& l = *static_cast<const QVariantList*>(v.constData());
        out.push_back('[');
        for (qsizetype i = 0; i < l.size(); ++i) {
            if (i) out.push_back(',');
            put_value(out, l.at(i));
        }
        out.push_back(']');
        return;
    }
    case QMetaType::QString: put_string(out, *static_cast<const QString*>(v.constData())); return;
    case QMetaType::Bool: out += v.toBool() ? "true" : "false"; return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort: out += std::to_string(v.toLongLong()); return;
    case QMetaType::ULongLong:
    case QMetaType::ULong: out += std::to_string(v.toULongLong()); return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // JSON has no spelling for infinity or NaN, so both become null.
        if (!std::isfinite(d)) {
            out += "null";
            return;
        }
        // Whole rates and amounts (3.0) are most reals of a state; float_repr writes them "<integer>.0".
        if (d == std::trunc(d) && std::fabs(d) < 1e15 && !(d == 0.0 && std::signbit(d))) {
            // Below 1e15 the cast to an integer is exact, so 3.0 is written "3.0". Negative zero
            // is kept out of this branch because the integer would lose its sign.
            out += std::to_string(static_cast<long long>(d));
            out += ".0";
            return;
        }
        out += core::float_repr(d).toStdString();
        return;
    }
    default: break;
    }
    // Anything rarer (ordered maps, string lists ...) goes through the shared writer as it is.
    static const core::JsonStyle compact{-1, QStringLiteral(","), QStringLiteral(":"), false};
    const QByteArray b = core::write_json(v, compact);
    out.append(b.constData(), size_t(b.size()));
}

} // namespace

void write_compact_json(std::string& out, const QVariant& value) {
    // Text already in `out` stays; the answer is appended behind it.
    out.reserve(out.size() + 64 * 1024);
    put_value(out, value);
}

} // namespace dataservice::detail
