/*
 * Puts a row's action buttons into one column of a table, either painted or as real widgets, and
 * reports a press as a row and a button key. The model answers the button list for a cell; the
 * delegate measures it, and row_button_rects places painted and real buttons alike. The painted
 * form draws from hidden look buttons, caches whole cells as pixmaps and filters the view's mouse
 * and key events, hit testing with the same geometry. The widget form fills reusable cell widgets
 * from the same list. The view's own delegate has to be set beforehand, as its look is copied
 * once.
 */
#include "widgets/row_actions.h"

#include "widgets/row_widgets.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace widgets {

// A role without a value, or with one of another type, gives an empty list, so callers need no
// check of their own.
QList<uikit::RowButton> row_buttons_of(const QModelIndex& index) {
    const QVariant v = index.data(uikit::ROW_BUTTONS_ROLE);
    return v.canConvert<QList<uikit::RowButton>>() ? v.value<QList<uikit::RowButton>>()
                                                   : QList<uikit::RowButton>();
}

// True also for an empty button list: such a row still gets a cell, with its background, while a
// row without the value gets nothing.
bool has_row_cell(const QModelIndex& index) {
    return index.data(uikit::ROW_BUTTONS_ROLE).isValid();
}

namespace {

constexpr int ROW_SPACING = 3;

// A box layout item that behaves as a push button does in a layout (width at least its hint and
// free to grow, fixed height), without a widget behind it.
class ButtonSlot : public QLayoutItem {
public:
    explicit ButtonSlot(const QSize& hint) : m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSize() const override { return m_hint; }
    QSize maximumSize() const override { return QSize(QLAYOUTSIZE_MAX, m_hint.height()); }
    // Not expanding, so a stretch placed beside the slots takes the spare width and they stay at
    // their hints.
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& r) override { m_rect = r; }
    QRect geometry() const override { return m_rect; }
    bool isEmpty() const override { return false; }

    // Where a widget of that height is placed in the slot: centred, as a widget item places it.
    QRect placed() const {
        // A slot 40 high with a hint of 28 gives a rectangle 28 high, 6 below the slot's top; a
        // slot lower than the hint limits the height instead.
        const int h = std::min(m_rect.height(), m_hint.height());
        return QRect(m_rect.x(), m_rect.y() + (m_rect.height() - h) / 2, m_rect.width(), h);
    }

private:
    QSize m_hint;
    QRect m_rect;
};

// The action column's delegate: measures a row's buttons as a cell widget holding them, paints
// the cell under them and, when painting is asked for, the buttons themselves. It paints and
// measures its cells in the look of the view's own delegate.
class ActionDelegate : public RecordDelegate {
public:
    // With a null `painted` the delegate draws only the cell, and real widgets lie over it. The
    // owner is also the parent, so the pointer to it lasts as long as the delegate.
    ActionDelegate(RowActions* owner, PaintedRowActions* painted, RecordDelegate::Look look)
        : RecordDelegate(owner, look), m_owner(owner), m_painted(painted) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base paints first, so that the selection and row background lie under the buttons.
        RecordDelegate::paint(painter, option, index);
        if (!m_painted || !has_row_cell(index)) return;
        m_painted->paint_row(painter, option, widget_rect(option, index), index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Taking widest_row() into account gives every cell at least that size, whatever its own
        // buttons. An empty list measures as an invalid size of -1 by -1, which expandedTo() lets
        // the other size outweigh.
        const QSize base = RecordDelegate::sizeHint(option, index);
        const QSize buttons =
            m_owner->cell_size(row_buttons_of(index)).expandedTo(m_owner->cell_size(m_owner->widest_row()));
        return base.expandedTo(buttons);
    }

private:
    RowActions* m_owner;
    PaintedRowActions* m_painted;
};

// Reads the view-wide delegate, not the column's, and only at the time of the call; a delegate of
// another class counts as ItemTable.
RecordDelegate::Look look_of_view(QTableView* view) {
    auto* d = view ? qobject_cast<RecordDelegate*>(view->itemDelegate()) : nullptr;
    return d ? d->look_kind() : RecordDelegate::Look::ItemTable;
}

// Lays a cell widget's buttons out as row_button_rects() places painted ones.
class ButtonsLayout : public QLayout {
public:
    explicit ButtonsLayout(QWidget* parent, const RowButtonsLook& look) : QLayout(parent), m_look(look) {
        setContentsMargins(0, 0, 0, 0);
    }
    // A layout owns its items, and the base class does not know this list, so they are deleted
    // here. The button widgets belong to the cell.
    ~ButtonsLayout() override { qDeleteAll(m_items); }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // An index out of range gives nullptr, which is how Qt's walks over a layout find its end.
    QLayoutItem* itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    QSize sizeHint() const override {
        QSize s(m_look.margins.left() + m_look.margins.right(), 0);
        int shown = 0;
        for (const QLayoutItem* it : m_items) {
            // The item of a hidden widget is empty. Skipping it leaves neither width nor spacing
            // for the spare buttons of a reused cell.
            if (it->isEmpty()) continue;
            const QSize h = it->sizeHint();
            // The spacing is added before each shown button but the first: widths 60 and 50
            // without margins give 60 + 3 + 50 = 113.
            s.rwidth() += h.width() + (shown++ ? ROW_SPACING : 0);
            s.setHeight(std::max(s.height(), h.height()));
        }
        s.rheight() += m_look.margins.top() + m_look.margins.bottom();
        return s;
    }
    QSize minimumSize() const override { return sizeHint(); }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        QList<QLayoutItem*> shown;
        QList<QSize> sizes;
        for (QLayoutItem* it : m_items) {
            if (it->isEmpty()) continue;
            shown.append(it);
            sizes.append(it->sizeHint());
        }
        // The sizes hold shown items only, so rectangle i belongs to shown item i and not to
        // m_items[i].
        const QList<QRect> rects = row_button_rects(r, sizes, m_look);
        for (qsizetype i = 0; i < shown.size(); ++i)
            shown.at(i)->setGeometry(rects.at(i));
    }

private:
    QList<QLayoutItem*> m_items;
    RowButtonsLook m_look;
};

// Gives a cell's option for any table view; the fields set by hand below serve views that are not
// a RecordsView, with the rectangle in viewport coordinates.
QStyleOptionViewItem option_of(QTableView* view, const QModelIndex& index) {
    if (auto* rv = qobject_cast<RecordsView*>(view)) return rv->cell_option(index);
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = view->visualRect(index);
    opt.widget = view;
    return opt;
}

} // namespace

namespace {

// Each button as wide as it needs plus an even share of the spare width; narrowed alike when the
// buttons do not fit, so that every one stays inside the area.
QList<QRect> shared_rects(const QRect& area, QList<QSize> sizes) {
    QList<QRect> out;
    const int n = int(sizes.size());
    // Leaves early, as the number of buttons is a divisor further down.
    if (n == 0) return out;
    int used = ROW_SPACING * (n - 1);
    for (const QSize& s : sizes)
        used += s.width();
    if (used > area.width()) {
        // Too little width: three buttons of 60 in an area of 100 leave 94 after two gaps, and
        // each gets 60 * 94 / 180 = 31. They then use 99, and the pixel left over goes to the
        // first below.
        const int room = std::max(n, area.width() - ROW_SPACING * (n - 1));
        const int wanted = std::max(1, used - ROW_SPACING * (n - 1));
        used = ROW_SPACING * (n - 1);
        for (QSize& s : sizes) {
            // At least one pixel each, so no rectangle becomes empty in a very narrow column.
            s.setWidth(std::max(1, s.width() * room / wanted));
            used += s.width();
        }
    }
    const int spare = std::max(0, area.width() - used);
    const int each = spare / n;
    // The remainder of the division is dealt out one pixel at a time from the left. Widths 50, 60
    // and 40 in 200 use 156 with the gaps; the spare 44 gives 14 each and 2 over, so the result is
    // 65, 75 and 54, which fills the area exactly.
    int extra = spare - each * n;
    int x = area.left();
    for (const QSize& s : sizes) {
        int w = s.width() + each;
        if (extra > 0) {
            ++w;
            --extra;
        }
        const int h = std::min(s.height(), area.height());
        out.append(QRect(x, area.top() + (area.height() - h) / 2, w, h));
        x += w + ROW_SPACING;
    }
    return out;
}

} // namespace

QList<QRect> row_button_rects(const QRect& cell, const QList<QSize>& sizes, const RowButtonsLook& look) {
    if (look.width == RowButtonsLook::Width::Shared)
        return shared_rects(cell.marginsRemoved(look.margins), sizes);
    // The other width modes are left to a real box layout, run without a widget, so that its own
    // rules for sharing and shrinking apply.
    QHBoxLayout lay;
    lay.setContentsMargins(look.margins);
    lay.setSpacing(ROW_SPACING);
    QList<ButtonSlot*> slots_;
    for (const QSize& s : sizes) {
        auto* slot = new ButtonSlot(s);
        slots_.append(slot);
        lay.addItem(slot); // owned by the layout
    }
    // The stretch at the end takes the spare width, which keeps the buttons at their hints on the
    // left. Without it they share that width.
    if (look.width == RowButtonsLook::Width::Natural) lay.addStretch(1);
    lay.setGeometry(cell);
    QList<QRect> out;
    out.reserve(slots_.size());
    // Read before the function returns, since the layout deletes the slots when it goes.
    for (ButtonSlot* slot : slots_)
        out.append(slot->placed());
    return out;
}

// ------------------------------------------------------------------ RowActions

RowActions::RowActions(QTableView* view, int column, const RowButtonsLook& look)
    : QObject(view), m_view(view), m_column(column), m_look(look) {}

RowActions::~RowActions() {
    // The look widgets are never placed in a window, so this object deletes them itself.
    qDeleteAll(m_looks);
    delete m_cell_look;
}

// A plain hidden widget, made at the first use and polished so that the sheet's background rules
// for it are known before painting.
QWidget* RowActions::cell_look() const {
    if (!m_cell_look) {
        m_cell_look = new QWidget();
        m_cell_look->ensurePolished();
    }
    return m_cell_look;
}

StyledButton* RowActions::look_of(const uikit::RowButton& button) const {
    // One hidden button serves all texts of the same variant and size. The separator keeps the two
    // parts from running together: "ab" with "c" differs from "a" with "bc".
    const QString key = button.variant + QChar(0x1f) + button.size;
    auto it = m_looks.constFind(key);
    if (it != m_looks.constEnd()) return *it;
    BtnOpts opts;
    opts.variant = button.variant;
    opts.size = button.size;
    // An unchecked downcast, which relies on styled_btn() creating a StyledButton.
    auto* look = static_cast<StyledButton*>(styled_btn(QString(), opts));
    look->ensurePolished();
    m_looks.insert(key, look);
    return look;
}

QSize RowActions::button_size(const uikit::RowButton& button) const {
    StyledButton* look = look_of(button);
    // The shared look button keeps the last text measured, so its own text means nothing between
    // calls. Setting only a different text spares a new text layout when equal buttons follow each
    // other.
    if (look->text() != button.text) look->setText(button.text);
    return look->sizeHint();
}

QSize RowActions::cell_size(const QList<uikit::RowButton>& buttons) const {
    // Invalid rather than zero, margins included in neither, so a row without buttons asks for no
    // room at all.
    if (buttons.isEmpty()) return QSize();
    // Buttons of 70 by 28 and 50 by 30 without margins give 70 + 3 + 50 = 123 by 30.
    int w = m_look.margins.left() + m_look.margins.right() + ROW_SPACING * int(buttons.size() - 1);
    int h = 0;
    for (const uikit::RowButton& b : buttons) {
        const QSize s = button_size(b);
        w += s.width();
        h = std::max(h, s.height());
    }
    return QSize(w, h + m_look.margins.top() + m_look.margins.bottom());
}

// Null when the view is gone or the column has no delegate of this kind; layout_row then falls
// back to the plain cell rectangle.
RecordDelegate* RowActions::cell_delegate() const {
    if (!m_view) return nullptr;
    return qobject_cast<RecordDelegate*>(m_view->itemDelegateForColumn(m_column));
}

// Places a row's buttons in viewport coordinates with the same sizes and the same cell area as
// painting uses, so a hit test agrees with what is drawn. A missing view, model or row gives an
// empty list.
QList<ShownRowButton> RowActions::layout_row(int row) const {
    QList<ShownRowButton> out;
    if (!m_view || !m_view->model()) return out;
    const QModelIndex index = m_view->model()->index(row, m_column);
    if (!index.isValid()) return out;
    const QList<uikit::RowButton> buttons = row_buttons_of(index);
    if (buttons.isEmpty()) return out;
    const RecordDelegate* d = cell_delegate();
    const QStyleOptionViewItem opt = option_of(m_view, index);
    const QRect cell = d ? d->widget_rect(opt, index) : opt.rect;
    QList<QSize> sizes;
    for (const uikit::RowButton& b : buttons)
        sizes.append(button_size(b));
    const QList<QRect> rects = row_button_rects(cell, sizes, m_look);
    // No widget stands behind these entries, hence the null pointer.
    for (int i = 0; i < buttons.size(); ++i)
        out.append(ShownRowButton{buttons.at(i), rects.at(i), nullptr});
    return out;
}

// ------------------------------------------------------------------ PaintedRowActions

PaintedRowActions::PaintedRowActions(QTableView* view, int column, const RowButtonsLook& look)
    : RowActions(view, column, look) {
    if (!view) return;
    view->setItemDelegateForColumn(column, new ActionDelegate(this, this, look_of_view(view)));
    // Without tracking, move events come only while a mouse button is down, and hovering would go
    // unnoticed.
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    // Follows the selection model the view has now. A view gets one with its model, so the model
    // has to be set before this object is made.
    if (QItemSelectionModel* sel = view->selectionModel()) {
        m_selection = sel;
        connect(sel, &QItemSelectionModel::currentChanged, this, &PaintedRowActions::follow_current);
    }
}

PaintedRowActions::~PaintedRowActions() = default;

QList<ShownRowButton> PaintedRowActions::shown_buttons(int row) {
    return layout_row(row);
}

bool PaintedRowActions::is_hovered(const QModelIndex& index, int button) const {
    if (m_hover.button != button || m_hover.index != index) return false;
    // While a button is held down no other one lights up, as with real buttons; the held one does
    // when the pointer is on it.
    return m_pressed.button < 0 || m_pressed == m_hover;
}

bool PaintedRowActions::is_pressed(const QModelIndex& index, int button) const {
    // Sliding off the held button raises it again, and sliding back sinks it, without ending the
    // press.
    return m_pressed_inside && m_pressed.button == button && m_pressed.index == index;
}

int PaintedRowActions::key_button(const QModelIndex& index) const {
    // The remembered button shows only while the view has the focus, but it is kept, so it
    // reappears when the focus returns.
    if (m_key.button < 0 || m_key.index != index || !view() || !view()->hasFocus()) return -1;
    return m_key.button;
}

void PaintedRowActions::paint_button(QPainter* painter, const QStyleOptionViewItem& cell,
                                     const uikit::RowButton& button, const QRect& rect, bool hovered,
                                     bool pressed) const {
    StyledButton* look = look_of(button);
    QStyleOptionButton opt;
    // Takes palette, direction and font metrics from the look button. Its rectangle and state are
    // those of a hidden widget, so both are replaced below.
    opt.initFrom(look);
    opt.rect = rect;
    opt.text = button.text;
    opt.features = QStyleOptionButton::None;
    // Built anew instead of added to, and only the window's active state is taken over from the
    // cell.
    opt.state = QStyle::State_Enabled | (cell.state & QStyle::State_Active);
    opt.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    if (hovered) opt.state |= QStyle::State_MouseOver;
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip); // a real button paints inside itself only
    // The style draws the text with the painter's font, which would otherwise be the one of the
    // cell.
    painter->setFont(look->font());
    painter->setPen(look->palette().color(QPalette::ButtonText));
    look->style()->drawControl(QStyle::CE_PushButton, &opt, painter, look);
    painter->restore();
}

void PaintedRowActions::paint_row(QPainter* painter, const QStyleOptionViewItem& option, const QRect& cell,
                                  const QModelIndex& index) const {
    const QList<uikit::RowButton> buttons = row_buttons_of(index);
    int hovered = -1;
    int pressed = -1;
    for (int i = 0; i < buttons.size(); ++i) {
        if (is_hovered(index, i)) hovered = i;
        if (is_pressed(index, i)) pressed = i;
    }
    // The button the keyboard is on shows as one under the pointer would.
    const int keyed = key_button(index);
    // The pointer wins: the keyboard's button is highlighted only when no button of this cell is
    // hovered. The range check covers a list that has shrunk since the button was remembered.
    if (hovered < 0 && keyed >= 0 && keyed < buttons.size()) hovered = keyed;
    // A row's cell is painted once per look and kept: the buttons' texts hold colour emoji, whose
    // glyphs the font engine decodes again at every text layout.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QString sheet = qApp ? qApp->styleSheet() : QString();
    // A new sheet can change the look of everything cached. The check is by shared data, and the
    // copy held keeps that data's address from being reused.
    if (!sheet.isSharedWith(m_sheet_seen)) {
        m_sheet_seen = sheet;
        m_cell_cache.clear();
    }
    const QChar sep(0x1f);
    // The key names the look and not the row, so rows with equal buttons and cell size share one
    // pixmap. Hovering a button adds an entry for that state and leaves the plain one in place.
    QString key = QString::number(cell.width()) + u'x' + QString::number(cell.height()) + sep +
                  QString::number(hovered) + sep + QString::number(pressed) + sep +
                  QString::number(int(option.state & QStyle::State_Active)) + sep + QString::number(dpr);
    for (const uikit::RowButton& b : buttons)
        key += sep + b.text + sep + b.variant + sep + b.size;
    auto it = m_cell_cache.constFind(key);
    if (it == m_cell_cache.constEnd()) {
        // Sized in device pixels: a cell of 120 by 38 at a ratio of 2 gives 240 by 76, while the
        // drawing below stays in the cell's units.
        QPixmap pm(cell.size() * dpr);
        pm.setDevicePixelRatio(dpr);
        // The parts the buttons do not cover have to stay clear, since the row's background is
        // already painted beneath.
        pm.fill(Qt::transparent);
        {
            // Ends with the inner block, so that no painter is active on the pixmap when it is
            // copied into the cache.
            QPainter p(&pm);
            // Laid out from the origin instead of the cell's place, which is what lets the picture
            // serve other rows.
            const QRect local(QPoint(0, 0), cell.size());
            paint_cell(&p, local);
            QList<QSize> sizes;
            sizes.reserve(buttons.size());
            for (const uikit::RowButton& b : buttons)
                sizes.append(button_size(b));
            const QList<QRect> rects = row_button_rects(local, sizes, look());
            for (int i = 0; i < buttons.size(); ++i)
                paint_button(&p, option, buttons.at(i), rects.at(i), i == hovered, i == pressed);
        }
        // Emptied before the insert, because clearing afterwards would invalidate the iterator
        // used for drawing.
        if (m_cell_cache.size() >= 512) m_cell_cache.clear();
        it = m_cell_cache.insert(key, pm);
    }
    painter->drawPixmap(cell.topLeft(), *it);
}

void PaintedRowActions::paint_cell(QPainter* painter, const QRect& rect) const {
    if (!look().cell_background) return;
    // What a plain widget paints under its children: nothing, or the sheet's background for it.
    QWidget* look = cell_look();
    // Without this attribute a plain widget draws no background of its own, so there is nothing to
    // imitate.
    if (!look->testAttribute(Qt::WA_StyledBackground)) return;
    QStyleOption opt;
    opt.initFrom(look);
    opt.rect = rect;
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    look->style()->drawPrimitive(QStyle::PE_Widget, &opt, painter, look);
    painter->restore();
}

// Turns a viewport position into a button. Gaps, margins and other columns give a default Hit,
// whose negative button means none.
PaintedRowActions::Hit PaintedRowActions::hit_at(const QPoint& pos) const {
    Hit hit;
    if (!view()) return hit;
    const QModelIndex index = view()->indexAt(pos);
    if (!index.isValid() || index.column() != column()) return hit;
    const QList<ShownRowButton> shown = layout_row(index.row());
    for (int i = 0; i < shown.size(); ++i) {
        if (!shown.at(i).rect.contains(pos)) continue;
        hit.index = index;
        hit.button = i;
        hit.key = shown.at(i).button.key;
        break;
    }
    return hit;
}

void PaintedRowActions::update_cell(const QPersistentModelIndex& index) const {
    // The persistent index follows its row when others are inserted or removed, so the right cell
    // is repainted; one whose row is gone is skipped.
    if (view() && index.isValid()) view()->viewport()->update(view()->visualRect(index));
}

void PaintedRowActions::set_hover(const Hit& hit) {
    if (!(hit == m_hover)) {
        // Copied before the change, as both the cell left and the cell entered need a repaint.
        const Hit old = m_hover;
        m_hover = hit;
        update_cell(old.index);
        update_cell(m_hover.index);
    }
    if (!view()) return;
    // The flag limits cursor changes to crossings of a button's edge and makes sure that only a
    // cursor set here is unset.
    if (hit.button >= 0 && !m_cursor_set) {
        view()->viewport()->setCursor(Qt::PointingHandCursor);
        m_cursor_set = true;
    } else if (hit.button < 0 && m_cursor_set) {
        view()->viewport()->unsetCursor();
        m_cursor_set = false;
    }
}

// Puts the keyboard on a button when the current cell moves into this column and forgets it when
// the cell leaves.
void PaintedRowActions::follow_current(const QModelIndex& current, const QModelIndex& previous) {
    const Hit was = m_key;
    m_key = Hit();
    if (current.isValid() && current.column() == column()) {
        const int n = int(row_buttons_of(current).size());
        if (n > 0) {
            // Come from the right (Shift+Tab, the left arrow): on the last button.
            const bool from_right =
                previous.isValid() && previous.row() == current.row() && previous.column() > current.column();
            // With three buttons, moving left from a later column of the same row lands on button
            // 2; coming from the left or from another row lands on button 0.
            m_key.index = current;
            m_key.button = from_right ? n - 1 : 0;
            m_key.key = row_buttons_of(current).at(m_key.button).key;
        }
    }
    update_cell(was.index);
    update_cell(m_key.index);
}

// Answers whether the key was used up. False lets the view handle it, which is also how Tab and
// the arrows leave the cell.
bool PaintedRowActions::key_pressed(QKeyEvent* event) {
    if (m_key.button < 0 || !m_key.index.isValid() ||
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    const QModelIndex current = view()->currentIndex();
    // The current cell may differ from the remembered one, and a key must not press a button in a
    // cell it is no longer on.
    if (current != m_key.index) return false;
    const QList<uikit::RowButton> buttons = row_buttons_of(current);
    if (buttons.isEmpty()) return false;
    // The row may have fewer buttons than when this one was remembered: with index 2 and two
    // buttons left, the last one, index 1, is meant.
    int at = std::min(m_key.button, int(buttons.size()) - 1);
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A key held down triggers once; its repeats are swallowed so that the view does not act
        // on them either.
        if (event->isAutoRepeat()) return true;
        // The handler may rebuild the model: nothing of this object is read afterwards.
        const int row = current.row();
        const QString key = buttons.at(at).key;
        Q_EMIT triggered(row, key);
        return true;
    }
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Tab:
        step = event->modifiers() & Qt::ShiftModifier ? -1 : 1;
        break;
    case Qt::Key_Backtab:
        step = -1;
        break;
    default:
        return false;
    }
    // On the second of two buttons a step right gives 2, which is not below 2, so the key is
    // passed on.
    if (at + step < 0 || at + step >= buttons.size()) return false; // the view moves on
    at += step;
    m_key.button = at;
    m_key.key = buttons.at(at).key;
    update_cell(m_key.index);
    return true;
}

bool PaintedRowActions::eventFilter(QObject* watched, QEvent* event) {
    if (!view()) return false;
    if (watched == view()) {
        if (event->type() == QEvent::KeyPress) return key_pressed(static_cast<QKeyEvent*>(event));
        // The button's highlight depends on the view's focus, so the cell needs a repaint when
        // that comes or goes.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update_cell(m_key.index);
        return false;
    }
    if (watched != view()->viewport()) return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(event);
        const Hit hit = hit_at(me->position().toPoint());
        set_hover(hit);
        if (m_pressed.button < 0) return false;
        // Only a hit on the very button pressed counts as inside; a neighbour does not take over
        // the press.
        const bool inside = hit == m_pressed;
        if (inside != m_pressed_inside) {
            m_pressed_inside = inside;
            update_cell(m_pressed.index);
        }
        return true; // a pressed button keeps the mouse, as a real one grabs it
    }
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a quick pair as a double click, so without this case every
    // other rapid click would be lost.
    case QEvent::MouseButtonDblClick: {
        const auto* me = static_cast<QMouseEvent*>(event);
        // During a left press the other mouse buttons are swallowed; otherwise they go to the
        // view.
        if (me->button() != Qt::LeftButton) return m_pressed.button >= 0;
        const Hit hit = hit_at(me->position().toPoint());
        // A press beside the buttons goes on to the view, which can select the row. One on a
        // button stops here, so it leaves the selection alone.
        if (hit.button < 0) return false;
        m_pressed = hit;
        m_pressed_inside = true;
        set_hover(hit);
        update_cell(hit.index);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (m_pressed.button < 0) return false;
        if (me->button() != Qt::LeftButton) return true;
        const Hit was = m_pressed;
        // The press is ended before the signal, so a handler that opens a dialog or causes new
        // events finds no button still held.
        m_pressed = Hit();
        m_pressed_inside = false;
        update_cell(was.index);
        const Hit hit = hit_at(me->position().toPoint());
        set_hover(hit);
        // Triggers only when released on the button that was pressed. The index turns invalid if
        // its row was removed in between, and nothing is sent then.
        if (was.index.isValid() && hit == was) {
            // The handler may rebuild the model: nothing of this object is read afterwards.
            const int row = was.index.row();
            const QString key = was.key;
            Q_EMIT triggered(row, key);
        }
        return true;
    }
    case QEvent::Leave:
        set_hover(Hit());
        return false;
    case QEvent::ToolTip: {
        const auto* he = static_cast<QHelpEvent*>(event);
        const Hit hit = hit_at(he->pos());
        // Elsewhere the view shows its own tool tips.
        if (hit.button < 0) return false;
        // Laid out again because a Hit carries no rectangle. Given to the tool tip, the rectangle
        // makes it disappear once the pointer leaves the button.
        const QList<ShownRowButton> shown = layout_row(hit.index.row());
        const ShownRowButton& b = shown.at(hit.button);
        if (b.button.tooltip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(he->globalPos(), b.button.tooltip, view()->viewport(), b.rect);
        return true;
    }
    default:
        return false;
    }
}

// ------------------------------------------------------------------ WidgetRowActions

namespace {
// The key is stored on the button itself, so its one click connection stays right when the button
// is reused for another action.
const char* const KEY_PROP = "row_button_key";
}

WidgetRowActions::WidgetRowActions(QTableView* view, int column, const RowButtonsLook& look)
    : RowActions(view, column, look) {
    if (!view) return;
    // The null argument switches off painted buttons; the delegate still measures the column for
    // them and paints the cell beneath.
    view->setItemDelegateForColumn(column, new ActionDelegate(this, nullptr, look_of_view(view)));
    m_widgets = new OnScreenRowWidgets(
        view, column,
        [look] {
            QWidget* cell = look.cell_background ? new QWidget() : new RowCell();
            // Installs itself as the cell's layout through its parent. The look is captured by
            // value because cells are made after the constructor's argument is gone.
            new ButtonsLayout(cell, look);
            return cell;
        },
        [this](QWidget* cell, const QModelIndex& index) { return bind(cell, index); });
    m_widgets->sync();
}

WidgetRowActions::~WidgetRowActions() = default;

// Fills a cell for a row, reusing the buttons it already holds, so a cell can pass from row to row
// without new widgets. A row without a value leaves the cell untouched and answers false.
bool WidgetRowActions::bind(QWidget* cell, const QModelIndex& index) {
    if (!has_row_cell(index)) return false;
    const QList<uikit::RowButton> buttons = row_buttons_of(index);
    QLayout* lay = cell->layout();
    QList<QPushButton*> have;
    // Hidden buttons are collected as well, so those left over from a longer row are used before
    // new ones are made.
    for (int i = 0; i < lay->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(lay->itemAt(i)->widget())) have.append(b);
    for (int i = 0; i < buttons.size(); ++i) {
        const uikit::RowButton& spec = buttons.at(i);
        QPushButton* b = i < have.size() ? have.at(i) : nullptr;
        if (!b) {
            BtnOpts opts;
            opts.variant = spec.variant;
            opts.size = spec.size;
            b = styled_btn(spec.text, opts, cell);
            // Captures the button but neither row nor key: both are looked up at the click, since
            // the cell may have been bound to another row by then.
            connect(b, &QPushButton::clicked, this, [this, b](bool) {
                QWidget* owner = b->parentWidget();
                const int row = m_widgets->row_of(owner);
                if (row < 0) return;
                // Copied before the signal, as a handler that refreshes the table may bind this
                // button anew.
                const QString key = b->property(KEY_PROP).toString();
                // Stays in scope until the signal has been delivered, so it spans whatever the
                // handlers do to the table.
                const OnScreenRowWidgets::Delivering busy(m_widgets, owner);
                Q_EMIT triggered(row, key);
            });
            lay->addWidget(b);
        } else {
            if (b->property("variant").toString() != spec.variant ||
                b->property("size").toString() != spec.size) {
                // An invalid value removes the property, so a sheet rule that asks for a variant
                // no longer matches.
                b->setProperty("variant", spec.variant.isEmpty() ? QVariant() : QVariant(spec.variant));
                b->setProperty("size", spec.size);
                // Qt does not evaluate a sheet's property rules again when a property changes;
                // polishing anew does.
                repolish(b);
            }
            if (b->text() != spec.text) b->setText(spec.text);
        }
        if (b->toolTip() != spec.tooltip) b->setToolTip(spec.tooltip);
        b->setProperty(KEY_PROP, spec.key);
        // The button may have been hidden while the cell served a shorter row.
        b->setVisible(true);
    }
    // Surplus buttons are hidden, not deleted: a cell going from three buttons to one keeps two
    // for later, and the layout skips them.
    for (int i = int(buttons.size()); i < have.size(); ++i)
        have.at(i)->setVisible(false);
    // Lays out now instead of at the next event, so the buttons do not show at the places of the
    // previous row.
    lay->activate();
    return true;
}

QList<ShownRowButton> WidgetRowActions::shown_buttons(int row) {
    QList<ShownRowButton> out;
    // A row that has no widget at present gives an empty list, unlike the painted form, which can
    // lay out a row that is scrolled away.
    QWidget* cell = m_widgets ? m_widgets->widget_for_row(row) : nullptr;
    if (!cell) return out;
    cell->layout()->activate();
    auto* lay = cell->layout();
    const QList<uikit::RowButton> specs = row_buttons_of(view()->model()->index(row, column()));
    // Counts shown buttons apart from layout positions. bind() fills the buttons in list order and
    // hides those at the end, so the n-th one not hidden belongs to entry n.
    int n = 0;
    for (int i = 0; i < lay->count() && n < specs.size(); ++i) {
        auto* b = qobject_cast<QPushButton*>(lay->itemAt(i)->widget());
        // Tests for being hidden explicitly, so the buttons are still listed when the whole table
        // is not on screen.
        if (!b || b->isHidden()) continue;
        out.append(
            ShownRowButton{specs.at(n), QRect(cell->mapTo(view()->viewport(), b->pos()), b->size()), b});
        ++n;
    }
    return out;
}

} // namespace widgets
