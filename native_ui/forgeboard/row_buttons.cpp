/*
 * Paints rows of push buttons into the cells of an item view and turns mouse events over them into
 * clicked(index, key) signals. The callback given to the constructor is asked again for a cell's
 * buttons on each paint, mouse event and tool tip, and button_rects() lays that list out, so
 * drawing and hit testing share one geometry. Hover and press are each kept as a persistent index
 * plus a button key: editorEvent() changes them and asks the view to repaint, and paint() reads
 * them.
 */
#include "forgeboard/row_buttons.h"

#include "widgets/widgets.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolTip>

namespace forgeboard {

namespace {
constexpr int MARGIN_X = 3;
constexpr int MARGIN_Y = 4;
constexpr int SPACING = 3;
} // namespace

RowButtonsDelegate::RowButtonsDelegate(QAbstractItemView* view, ButtonsFn buttons)
    : QStyledItemDelegate(view), m_view(view), m_buttons(std::move(buttons)) {
    // Without tracking, moves arrive only while a mouse button is held, and editorEvent() could
    // not follow the hover.
    m_view->setMouseTracking(true);
}

void RowButtonsDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    if (editor->geometry() != option.rect) editor->setGeometry(option.rect);
}

QPushButton* RowButtonsDelegate::templ(const QString& variant) const {
    QPushButton*& b = m_templates[variant];
    if (!b) {
        widgets::BtnOpts o;
        o.variant = variant;
        o.size = QStringLiteral("xs");
        b = widgets::styled_btn(QString(), o, m_view);
        // Hidden explicitly, because a child widget that was never hidden is shown together with
        // its parent.
        b->hide();
    }
    return b;
}

QList<QRect> RowButtonsDelegate::button_rects(const QRect& cell, const QList<RowButton>& buttons) const {
    QList<QRect> out;
    if (buttons.isEmpty()) return out;
    QList<QSize> sizes;
    int used = 0;
    for (const RowButton& b : buttons) {
        // A new entry is an invalid QSize, which isEmpty() reports, so each variant and text pair
        // is measured once and then reused. The separator keeps variant "a" with text "bc" apart
        // from "ab" with "c".
        QSize& s = m_sizes[b.variant + QChar(0x1f) + b.text];
        if (s.isEmpty()) {
            QPushButton* t = templ(b.variant);
            t->setText(b.text);
            s = t->sizeHint();
        }
        sizes << s;
        used += s.width();
    }
    const QRect area = cell.adjusted(MARGIN_X, MARGIN_Y, -MARGIN_X, -MARGIN_Y);
    used += SPACING * (static_cast<int>(buttons.size()) - 1);
    // Spare width is shared out as a row of buttons in a box layout shares it; buttons that do not
    // fit are narrowed alike, so every button stays inside its cell.
    const int n = static_cast<int>(buttons.size());
    if (used > area.width()) {
        // Only the button widths shrink, the gaps stay. In an area 60 wide, buttons of 30 and 60
        // with one gap need 93: room is 57, wanted is 90, and they become 19 and 38.
        const int room = std::max(n, area.width() - SPACING * (n - 1));
        const int wanted = used - SPACING * (n - 1);
        for (QSize& s : sizes)
            s.setWidth(std::max(1, s.width() * room / std::max(1, wanted)));
        used = SPACING * (n - 1);
        for (const QSize& s : sizes)
            used += s.width();
    }
    // Pixels left by the division go one each to the leftmost buttons. In an area 100 wide,
    // buttons of 30 and 40 use 73: of the spare 27 each gets 13 and the first one more, giving 44
    // and 53.
    const int spare = std::max(0, area.width() - used);
    const int each = spare / n;
    int extra = spare - each * n;
    int x = area.left();
    for (const QSize& s : sizes) {
        int w = s.width() + each;
        if (extra > 0) {
            ++w;
            --extra;
        }
        const int h = std::min(s.height(), area.height());
        out << QRect(x, area.top() + (area.height() - h) / 2, w, h);
        x += w + SPACING;
    }
    return out;
}

QRect RowButtonsDelegate::button_rect(const QModelIndex& index, const QString& key) const {
    if (!index.isValid()) return {};
    const QList<RowButton> buttons = m_buttons(index);
    // The rectangles come back in the order of the buttons, so one index serves both lists. With
    // duplicate keys the first button is found.
    const QList<QRect> rects = button_rects(m_view->visualRect(index), buttons);
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons.at(i).key == key) return rects.at(i);
    return {};
}

void RowButtonsDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The base class draws the background and selection first; the buttons go on top.
    QStyledItemDelegate::paint(p, option, index);
    const QList<RowButton> buttons = m_buttons(index);
    if (buttons.isEmpty()) return;
    const QList<QRect> rects = button_rects(option.rect, buttons);
    for (int i = 0; i < buttons.size(); ++i) {
        const RowButton& b = buttons.at(i);
        QPushButton* t = templ(b.variant);
        QStyleOptionButton o;
        o.initFrom(t);
        o.rect = rects.at(i);
        o.text = b.text;
        // Replaces the state that initFrom() copied from the hidden template, which says nothing
        // about this cell.
        o.state = QStyle::State_Enabled;
        const bool on = m_hover == index && m_hover_key == b.key;
        if (on) o.state |= QStyle::State_MouseOver;
        // A pressed button looks sunken only while the pointer is on it; dragging off raises it
        // again, matching the release rule in editorEvent().
        if (on && m_pressed == index && m_pressed_key == b.key)
            o.state |= QStyle::State_Sunken;
        else
            o.state |= QStyle::State_Raised;
        t->style()->drawControl(QStyle::CE_PushButton, &o, p, t);
    }
}

// Returns the position of the button under `pos`, or -1 for a gap, a margin or a cell without
// buttons. `out` receives the list that was tested, so the caller can look the button up without
// asking the callback again.
int RowButtonsDelegate::hit(const QModelIndex& index, const QRect& cell, const QPoint& pos,
                            QList<RowButton>* out) const {
    *out = m_buttons(index);
    const QList<QRect> rects = button_rects(cell, *out);
    for (int i = 0; i < rects.size(); ++i)
        if (rects.at(i).contains(pos)) return i;
    return -1;
}

bool RowButtonsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* me = static_cast<QMouseEvent*>(event);
    QList<RowButton> buttons;
    const int at = hit(index, option.rect, me->position().toPoint(), &buttons);
    const QString key = at >= 0 ? buttons.at(at).key : QString();
    // Moves inside the same button change nothing and cost no repaint. When the hover does move,
    // the cell it left is repainted too, unless its row has gone and the persistent index is
    // invalid.
    if (m_hover != QPersistentModelIndex(index) || m_hover_key != key) {
        const QModelIndex old = m_hover;
        m_hover = index;
        m_hover_key = key;
        if (old.isValid()) m_view->update(old);
        m_view->update(index);
        m_view->viewport()->setCursor(at >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (at < 0) {
        // Releasing beside the buttons cancels the press, so a later release on the button cannot
        // count as its click.
        if (type == QEvent::MouseButtonRelease) {
            m_pressed = QPersistentModelIndex();
            m_pressed_key.clear();
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    // A move reports no button of its own, hence the exception. Other mouse buttons are swallowed
    // here without a press or click.
    if (me->button() != Qt::LeftButton && type != QEvent::MouseMove) return true;
    // The second press of a quick pair arrives as a double click; counting it as a press lets both
    // clicks be reported.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        m_pressed = index;
        m_pressed_key = key;
        m_view->update(index);
    } else if (type == QEvent::MouseButtonRelease) {
        // Compared before the press is cleared: pressing one button and releasing on another gives
        // no click.
        const bool same = m_pressed == QPersistentModelIndex(index) && m_pressed_key == key;
        m_pressed = QPersistentModelIndex();
        m_pressed_key.clear();
        m_view->update(index);
        // The click may re-render the table: nothing of this index is used afterwards.
        if (same) Q_EMIT clicked(index, key);
    }
    return true;
}

bool RowButtonsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip) {
        QList<RowButton> buttons;
        const int at = hit(index, option.rect, event->pos(), &buttons);
        if (at >= 0) {
            // An empty tip hides whatever tip is still up from a neighbouring button. Returning
            // true keeps the item's own tool tip for places outside the buttons.
            if (buttons.at(at).tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(event->globalPos(), buttons.at(at).tip, view->viewport(), option.rect);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace forgeboard
