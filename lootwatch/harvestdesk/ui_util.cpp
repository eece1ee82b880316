/*
 * Builds and fits widgets for the farm window and turns loosely typed QVariant values into plain
 * lists. Text that may come from the chat is kept from being read as markup, by a plain-text
 * format in the labels and by escaping in box_text(). ElidedLabel takes both its painting and its
 * tooltip from shown_text(), so the two agree on whether the text is cut. is_map() and
 * map_entries() accept the same two map types and have to change together.
 */
#include "harvestdesk/ui_util.h"

#include "core/json.h"
#include "core/text.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace harvestdesk {

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// At least one letter is kept after the first word, even if the caller passes zero or less.
ElidedLabel::ElidedLabel(const QString& text, int keep, QWidget* parent)
    : QLabel(parent), m_keep(qMax(1, keep)) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

// The one rectangle used for measuring, cutting and painting, so the cut text fits exactly where
// it is drawn.
QRect ElidedLabel::text_rect() const {
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    const QString full = text();
    const QFontMetrics fm = fontMetrics();
    // The frame, the style's padding and the margins around the text.
    const int chrome = qMax(0, width() - text_rect().width());
    const qsizetype space = full.indexOf(u' ');
    // Counts the first word, its space and m_keep letters: "Black Pearl" with 1 gives "Black P…".
    // Without a space it starts at 0, so "Chitin" gives "C…". A surrogate pair counts as one
    // letter and is never split.
    qsizetype keep = space < 0 ? 0 : space + 1;
    for (int letters = 0; letters < m_keep && keep < full.size(); ++letters)
        keep += full.at(keep).isHighSurrogate() ? 2 : 1;
    if (keep >= full.size()) return whole;
    const int least = chrome + fm.horizontalAdvance(full.left(keep) + u"…"_s);
    // Never asks for more than the whole text needs, which a short remainder plus the "…" could
    // exceed.
    return QSize(qMin(whole.width(), least), whole.height());
}

QString ElidedLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, text_rect().width());
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    const QString shown = shown_text();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    // QLabel would paint the full text(), so only the frame is left to the base class and the cut
    // text is drawn here. visualAlignment() mirrors left and right for right-to-left layouts, as
    // QLabel does.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, text_rect(), int(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), shown, foregroundRole());
}

QString ElidedLabel::tooltip_text() const {
    if (!toolTip().isEmpty()) return toolTip();
    return shown_text() != text() ? text() : QString();
}

bool ElidedLabel::event(QEvent* event) {
    // A tooltip set by the caller is left to QLabel. Otherwise the tip is worked out at the moment
    // of hovering, since resizing can cut the text or free it, and a tip still open is hidden when
    // the text fits.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString tip = tooltip_text();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        return true;
    }
    return QLabel::event(event);
}

QString box_text(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Escaping has to come before the line breaks are inserted, or the inserted tags would be
    // escaped too and show as text.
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

void fit_window_to_screen(QWidget* window, const QSize& documented) {
    // A hidden window has no dependable screen yet, so the one under its planned centre is used.
    const QScreen* screen = window->isVisible() ? window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(documented);
        return;
    }
    const QRect avail = screen->availableGeometry();
    const QSize frame = window->isVisible() ? window->frameGeometry().size() - window->size() : QSize(0, 0);
    // With 1366 x 728 available and a 16 x 39 frame, a documented 1200 x 800 becomes 1200 x 689.
    // The window's minimum size wins over the screen.
    const QSize room = (avail.size() - frame).expandedTo(window->minimumSize());
    window->resize(documented.boundedTo(room));
    if (!window->isVisible()) return;
    const QRect now = window->frameGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow; a window wider than the
    // screen then sits at its left edge.
    const int x = std::clamp(now.x(), avail.left(), std::max(avail.left(), avail.right() - now.width() + 1));
    const int y = std::clamp(now.y(), avail.top(), std::max(avail.top(), avail.bottom() - now.height() + 1));
    if (QPoint(x, y) != now.topLeft()) window->move(x, y);
}

QWidget* scrolling_page(QWidget* page) {
    auto* area = new QScrollArea();
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // The area takes ownership of the page. The area itself has no parent yet, so the caller must
    // give it one.
    area->setWidget(page);
    return area;
}

} // namespace harvestdesk
