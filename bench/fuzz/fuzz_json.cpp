// Fuzz target of the JSON reader: it accepts exactly what Qt's reader accepts, and what it reads,
// written back and read again, is the same value.
#include "core/json.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool lone(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        else if (s.at(i).isSurrogate())
            return true;
    }
    return false;
}

bool has_lone_surrogate(const QVariant& v) {
    if (v.typeId() == QMetaType::QString) return lone(v.toString());
    if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& x : v.toList())
            if (has_lone_surrogate(x)) return true;
    }
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            if (lone(it.key()) || has_lone_surrogate(*it)) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const QVariant value = core::parse_json(in, &error);
    QJsonParseError qt_error;
    QJsonDocument::fromJson(in, &qt_error);
    // Known difference: Qt's reader takes a backslash before any byte as an escape of that byte,
    // a byte that is not UTF-8 included (a backslash and 0xA7 read as U+00A7); parse_json refuses it.
    const bool lenient_escape = [&] {
        for (qsizetype i = 0; i + 1 < in.size(); ++i)
            if (in.at(i) == '\\' && static_cast<unsigned char>(in.at(i + 1)) >= 0x80) return true;
        return false;
    }();
    if (value.isValid() != (qt_error.error == QJsonParseError::NoError) &&
        !(lenient_escape && !value.isValid())) {
        std::fprintf(stderr, "parse_json %s what Qt's reader %s (%s)\n",
                     value.isValid() ? "accepts" : "refuses", value.isValid() ? "refuses" : "accepts",
                     qPrintable(value.isValid() ? qt_error.errorString() : error));
        std::abort();
    }
    if (!value.isValid()) return 0;
    // write_json writes a lone surrogate as '?' (as QString::toUtf8 does), which can also move a
    // key in its map's order; such a value reads back the same from its second writing on.
    const QByteArray written = core::write_json(value);
    const QVariant again = core::parse_json(written, &error);
    const QByteArray rewritten = again.isValid() ? core::write_json(again) : QByteArray();
    const bool exact = !has_lone_surrogate(value);
    if (!again.isValid() || (exact && rewritten != written) ||
        (!exact && core::write_json(core::parse_json(rewritten)) != rewritten)) {
        std::fprintf(stderr, "written JSON does not read back: %s\n", qPrintable(error));
        std::abort();
    }
    return 0;
}
