#include "harvestdesk/ui_util.h"

#include "core/json.h"
#include "core/text.h"

#include <QLabel>
#include <QTextDocument>

#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace harvestdesk {

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString box_text(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QString html = core::html_escape(text);
    html.replace(QLatin1Char('\n'), u"<br>"_s);
    return u"<p>"_s + html + u"</p>"_s;
}

bool is_map(const QVariant& value) {
    return value.userType() == qMetaTypeId<core::OrderedMap>() || value.typeId() == QMetaType::QVariantMap;
}

QList<std::pair<QString, QVariant>> map_entries(const QVariant& value) {
    QList<std::pair<QString, QVariant>> out;
    if (value.userType() == qMetaTypeId<core::OrderedMap>()) {
        const core::OrderedMap m = value.value<core::OrderedMap>();
        for (const QString& k : m.keys())
            out.append({k, m.value(k)});
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = value.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            out.append({it.key(), it.value()});
    }
    return out;
}

QStringList text_list(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) return {value.toString()};
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& v : value.toList())
            out.append(v.toString());
        return out;
    }
    return {};
}

void print_line(const QString& text) {
    static std::mutex lock;
    const std::lock_guard guard(lock);
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace harvestdesk
