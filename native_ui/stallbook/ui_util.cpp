#include "stallbook/ui_util.h"

#include "core/text.h"

#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace stallbook {

QString safe_tip(const QString& plain) {
    if (!Qt::mightBeRichText(plain)) return plain;
    QString html = core::html_escape(plain);
    html.replace(u'\n', u"<br>"_s);
    return u"<p style=\"white-space:pre\">"_s + html + u"</p>"_s;
}

QString button_text(const QString& plain) {
    QString out = plain;
    out.replace(u'&', u"&&"_s);
    return out;
}

} // namespace stallbook
