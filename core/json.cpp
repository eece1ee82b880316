#include "core/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace core {

OrderedMap::OrderedMap(std::initializer_list<std::pair<QString, QVariant>> items) {
    for (const auto& [k, v] : items) insert(k, v);
}

void OrderedMap::insert(const QString& key, const QVariant& value) {
    if (!m_values.contains(key)) m_keys.append(key);
    m_values.insert(key, value);
}

void OrderedMap::remove(const QString& key) {
    if (m_values.remove(key)) m_keys.removeAll(key);
}

QString float_repr(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0.0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // Shortest round-trip digits, then Python's layout: plain for 1e-4 <= |x| < 1e16, else exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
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
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        const size_t int_len = static_cast<size_t>(exp) + 1;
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

void write_string(QString& out, const QString& s, bool ensure_ascii) {
    out += u'"';
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        default:
            if (u < 0x20 || (ensure_ascii && u > 0x7e)) {
                out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += u'"';
}

void write_value(QString& out, const QVariant& v, const JsonStyle& st, int depth);

void newline(QString& out, const JsonStyle& st, int depth) {
    if (st.indent < 0) return;
    out += u'\n';
    out += QString(st.indent * depth, u' ');
}

template <typename Keys, typename Get>
void write_object(QString& out, const Keys& keys, Get get, const JsonStyle& st, int depth) {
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
        out += st.key_separator;
        write_value(out, get(k), st, depth + 1);
    }
    newline(out, st, depth);
    out += u'}';
}

void write_value(QString& out, const QVariant& v, const JsonStyle& st, int depth) {
    if (!v.isValid() || v.isNull()) {
        out += QLatin1String("null");
        return;
    }
    const int id = v.typeId();
    if (id == qMetaTypeId<OrderedMap>()) {
        const OrderedMap m = v.value<OrderedMap>();
        write_object(out, m.keys(), [&](const QString& k) { return m.value(k); }, st, depth);
        return;
    }
    switch (id) {
    case QMetaType::Bool: out += v.toBool() ? QLatin1String("true") : QLatin1String("false"); return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort: out += QString::number(v.toLongLong()); return;
    case QMetaType::ULongLong:
    case QMetaType::ULong: out += QString::number(v.toULongLong()); return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        out += std::isfinite(d) ? float_repr(d) : QStringLiteral("null");
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        write_object(out, m.keys(), [&](const QString& k) { return m.value(k); }, st, depth);
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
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
    default: write_string(out, v.toString(), st.ensure_ascii); return;
    }
}

} // namespace

QByteArray write_json(const QVariant& value, const JsonStyle& style) {
    QString out;
    write_value(out, value, style, 0);
    return out.toUtf8();
}

QVariant parse_json(const QByteArray& data, QString* error) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError) {
        if (error) *error = err.errorString() + QStringLiteral(" (") + QString::number(err.offset) + u')';
        return QVariant();
    }
    if (error) error->clear();
    if (doc.isObject()) return doc.object().toVariantMap();
    if (doc.isArray()) return doc.array().toVariantList();
    return QVariant::fromValue(nullptr);
}

} // namespace core
