#include "dataservice/compact_json.h"

#include "core/json.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace dataservice::detail {

namespace {

void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

void put_string(std::string& out, QStringView s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char16_t* p = s.utf16();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        switch (u) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        case u'\b': out += "\\b"; continue;
        case u'\f': out += "\\f"; continue;
        default: break;
        }
        if (u < 0x20) {
            out += "\\u00";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0xF]);
        } else if (u < 0x80) {
            out.push_back(char(u));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            put_utf8(out, QChar::surrogateToUcs4(u, p[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            out.push_back('?'); // a lone half of a pair, as QString::toUtf8 writes it
        } else {
            put_utf8(out, u);
        }
    }
    out.push_back('"');
}

void put_value(std::string& out, const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        out += "null";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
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
        if (!std::isfinite(d)) {
            out += "null";
            return;
        }
        // Whole rates and amounts (3.0) are most reals of a state; float_repr writes them "<integer>.0".
        if (d == std::trunc(d) && std::fabs(d) < 1e15 && !(d == 0.0 && std::signbit(d))) {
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
    out.reserve(out.size() + 4096);
    put_value(out, value);
}

} // namespace dataservice::detail
