#pragma once
// JSON with a fixed member order. QJsonObject and QVariantMap sort their keys; files, datagrams and
// answers whose layout is fixed are written from an OrderedMap with write_json.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace core {

class OrderedMap {
public:
    OrderedMap() = default;
    OrderedMap(std::initializer_list<std::pair<QString, QVariant>> items);

    void insert(const QString& key, const QVariant& value); // a known key keeps its place
    bool contains(const QString& key) const { return m_values.contains(key); }
    QVariant value(const QString& key, const QVariant& def = QVariant()) const {
        return m_values.value(key, def);
    }
    void remove(const QString& key);
    const QStringList& keys() const { return m_keys; }
    qsizetype size() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    QVariantMap to_map() const { return m_values; }
    bool operator==(const OrderedMap& o) const { return m_keys == o.m_keys && m_values == o.m_values; }

private:
    QStringList m_keys;
    QVariantMap m_values;
};

struct JsonStyle {
    int indent = 2;                               // < 0: everything on one line
    QString item_separator = QStringLiteral(","); // written as is, then a line break when indented
    QString key_separator = QStringLiteral(": ");
    bool ensure_ascii = false; // true escapes every non-ASCII character as \uXXXX
};

// One line without blanks, non-ASCII kept: the form of the data service's answers and bodies.
const JsonStyle& compact_style();

// Writes null, bools, integers, reals (shortest round-trip form: 3.0, 0.1, 1e+16), texts, lists,
// QVariantMap (sorted keys) and OrderedMap (its own order). Non-finite reals are written as null.
QByteArray write_json(const QVariant& value, const JsonStyle& style = JsonStyle());

// Reads a JSON text into QVariant (objects become QVariantMap, numbers qint64 when integral and in
// range, else double, null QVariant::fromValue(nullptr)) with the results of QJsonDocument::fromJson:
// the top level is an object or an array, at most 1024 levels deep. Returns an invalid QVariant and
// sets *error on a syntax error.
QVariant parse_json(const QByteArray& data, QString* error = nullptr);

// The same value with every OrderedMap inside it (at any depth, in lists and maps too) turned into
// a plain QVariantMap, as a parsed JSON text would hold it. A value without one is returned as is.
QVariant to_plain(const QVariant& value);

// The shortest text that reads back to the same double: "3.0", "0.1", "1e+16", "1e-05".
QString float_repr(double value);

} // namespace core

Q_DECLARE_METATYPE(core::OrderedMap)
