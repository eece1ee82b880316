/*
 * Makes record text show literally in tool tips and on buttons, and builds labels whose new texts
 * leave the surrounding layout alone.
 */
#include "stallbook/ui_util.h"

#include "core/text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace stallbook {

QString safe_tip(const QString& plain) {
    if (!Qt::mightBeRichText(plain)) return plain;
    // Escape first: done later, it would also escape the added tags.
    QString html = core::html_escape(plain);
    html.replace(u'\n', u"<br>"_s);
    return u"<p style=\"white-space:pre\">"_s + html + u"</p>"_s;
}

QString button_text(const QString& plain) {
    QString out = plain;
    // "A&B" becomes "A&&B", drawn as "A&B".
    out.replace(u'&', u"&&"_s);
    return out;
}

namespace {

class LabelHolder : public QWidget {
public:
    explicit LabelHolder(QLabel* label) : m_label(label) {
        label->setParent(this);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // Width 0 keeps the text's length from reaching the outer layout.
    QSize sizeHint() const override { return QSize(0, m_label->sizeHint().height()); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Without a layout, this alone sizes the label.
    void resizeEvent(QResizeEvent*) override { m_label->setGeometry(rect()); }

private:
    QLabel* m_label;
};

} // namespace

QLabel* quiet_label(QBoxLayout* lay) {
    auto* label = new QLabel(QString());
    lay->addWidget(new LabelHolder(label));
    return label;
}

} // namespace stallbook
