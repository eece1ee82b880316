/*
 * Shows the buttons a model describes for each row, either as cached pictures with mouse handling
 * of their own or as real push buttons in a cell widget. Both ways read ROW_BUTTONS_ROLE, measure
 * with sample buttons and use the same margins and spacing, so the column width fits what is
 * shown. The painted way sends painting, hit testing and tool tips through one box layout, so a
 * click lands on the button the user sees. Either way a click ends in triggered() with the row and
 * the button's key, and the handler may change the model.
 */
#include "widgets/row_actions.h"

#include "widgets/row_widgets.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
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

// Answers an empty list both for a row without an action cell and for an action cell without
// buttons; has_row_cell() tells the two apart.
QList<RowButton> row_buttons_of(const QModelIndex& index) {
    const QVariant v = index.data(ROW_BUTTONS_ROLE);
    return v.canConvert<QList<RowButton>>() ? v.value<QList<RowButton>>() : QList<RowButton>();
}

bool has_row_cell(const QModelIndex& index) {
    return index.data(ROW_BUTTONS_ROLE).isValid();
}

namespace {

// Used by the size hint, the painted layout and the real cell's layout; a value changed in only
// one of them would make the column too narrow or too wide for its buttons.
constexpr int ROW_MARGIN = 2;
constexpr int ROW_SPACING = 3;

// A box layout item that behaves as a push button does in a layout (width at least its hint and
// free to grow, fixed height), without a widget behind it.
class ButtonSlot : public QLayoutItem {
public:
    explicit ButtonSlot(const QSize& hint) : m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSize() const override { return m_hint; }
    QSize maximumSize() const override { return QSize(QLAYOUTSIZE_MAX, m_hint.height()); }
    // No direction expands, yet the maximum width is open, so the layout still shares spare width
    // among the slots, as it does among push buttons.
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& r) override { m_rect = r; }
    QRect geometry() const override { return m_rect; }
    // A box layout gives no room to an item that calls itself empty.
    bool isEmpty() const override { return false; }

    // Where a widget of that height is placed in the slot: centred, as a widget item places it.
    QRect placed() const {
        // A slot 30 high at y 2 with a hint of 24 gives a button 24 high at y 5; a slot lower than
        // the hint shrinks the button to the slot.
        const int h = std::min(m_rect.height(), m_hint.height());
        return QRect(m_rect.x(), m_rect.y() + (m_rect.height() - h) / 2, m_rect.width(), h);
    }

private:
    QSize m_hint;
    QRect m_rect;
};

// The action column's delegate: measures a row's buttons as a cell widget holding them, paints
// the cell under them and, when painting is asked for, the buttons themselves.
class ActionDelegate : public RecordDelegate {
public:
    // The owner is also the QObject parent, so the delegate goes with it. `painted` is null when
    // real widgets show the buttons; the delegate then only measures and paints the cell under
    // them.
    ActionDelegate(RowActions* owner, PaintedRowActions* painted)
        : RecordDelegate(owner), m_owner(owner), m_painted(painted) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        RecordDelegate::paint(painter, option, index);
        // Tests for the action cell, not for buttons: an empty list still goes to paint_row(),
        // which draws the cell's background.
        if (!m_painted || !has_row_cell(index)) return;
        m_painted->paint_row(painter, option, widget_rect(option, index), index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize base = RecordDelegate::sizeHint(option, index);
        const QList<RowButton> buttons = row_buttons_of(index);
        if (buttons.isEmpty()) return base;
        // Two buttons 40 and 50 wide need 2 * 2 + 3 * 1 + 90 = 97 pixels. The early return above
        // keeps the count at one or more, so the spacing never turns negative.
        int w = 2 * ROW_MARGIN + ROW_SPACING * int(buttons.size() - 1);
        int h = 0;
        for (const RowButton& b : buttons) {
            const QSize s = m_owner->button_size(b);
            w += s.width();
            h = std::max(h, s.height());
        }
        return QSize(std::max(base.width(), w), std::max(base.height(), h + 2 * ROW_MARGIN));
    }

private:
    RowActions* m_owner;
    PaintedRowActions* m_painted;
};

// A view that is not a RecordsView gets a plain option carrying only its own look and the cell's
// rectangle, which is enough to place the buttons.
QStyleOptionViewItem option_of(QTableView* view, const QModelIndex& index) {
    if (auto* rv = qobject_cast<RecordsView*>(view)) return rv->cell_option(index);
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = view->visualRect(index);
    opt.widget = view;
    return opt;
}

} // namespace

// Answers one rectangle per size, in the coordinates of `cell`: the viewport's for hit testing,
// the picture's own for painting. The layout has no widget and lives only for this call, so the
// rectangles are read before it deletes its slots.
QList<QRect> row_button_rects(const QRect& cell, const QList<QSize>& sizes) {
    QHBoxLayout lay;
    lay.setContentsMargins(ROW_MARGIN, ROW_MARGIN, ROW_MARGIN, ROW_MARGIN);
    lay.setSpacing(ROW_SPACING);
    // The underscore keeps the name clear of Qt's `slots` macro.
    QList<ButtonSlot*> slots_;
    for (const QSize& s : sizes) {
        auto* slot = new ButtonSlot(s);
        slots_.append(slot);
        lay.addItem(slot); // owned by the layout
    }
    lay.setGeometry(cell);
    QList<QRect> out;
    out.reserve(slots_.size());
    for (ButtonSlot* slot : slots_)
        out.append(slot->placed());
    return out;
}

// ------------------------------------------------------------------ RowActions

RowActions::RowActions(QTableView* view, int column) : QObject(view), m_view(view), m_column(column) {}

RowActions::~RowActions() {
    qDeleteAll(m_looks);
    delete m_cell_look;
}

QWidget* RowActions::cell_look() const {
    if (!m_cell_look) {
        m_cell_look = new QWidget();
        // Polishing normally waits until a widget is shown; this one is only asked about, so the
        // style has to be applied by hand.
        m_cell_look->ensurePolished();
    }
    return m_cell_look;
}

// Keeps one sample button per variant and size, made at first use. The separator keeps pairs apart
// whose joined texts would be equal. The cast relies on styled_btn() making a StyledButton.
StyledButton* RowActions::look_of(const RowButton& button) const {
    const QString key = button.variant + QChar(0x1f) + button.size;
    auto it = m_looks.constFind(key);
    if (it != m_looks.constEnd()) return *it;
    BtnOpts opts;
    opts.variant = button.variant;
    opts.size = button.size;
    auto* look = static_cast<StyledButton*>(styled_btn(QString(), opts));
    look->ensurePolished();
    m_looks.insert(key, look);
    return look;
}

// Leaves the measured text in the shared sample, so a sample's text is that of the last button
// measured; painting takes its text from the RowButton instead.
QSize RowActions::button_size(const RowButton& button) const {
    StyledButton* look = look_of(button);
    if (look->text() != button.text) look->setText(button.text);
    return look->sizeHint();
}

// Null when the view is gone or another kind of delegate was set for the column; layout_row() then
// uses the plain cell rectangle.
RecordDelegate* RowActions::cell_delegate() const {
    if (!m_view) return nullptr;
    return qobject_cast<RecordDelegate*>(m_view->itemDelegateForColumn(m_column));
}

// The row's buttons with their places in viewport coordinates, worked out anew at each call, so
// scrolling or resizing leaves nothing stale. Empty without a view, a model, a valid row or
// buttons.
QList<ShownRowButton> RowActions::layout_row(int row) const {
    QList<ShownRowButton> out;
    if (!m_view || !m_view->model()) return out;
    const QModelIndex index = m_view->model()->index(row, m_column);
    if (!index.isValid()) return out;
    const QList<RowButton> buttons = row_buttons_of(index);
    if (buttons.isEmpty()) return out;
    const RecordDelegate* d = cell_delegate();
    const QStyleOptionViewItem opt = option_of(m_view, index);
    const QRect cell = d ? d->widget_rect(opt, index) : opt.rect;
    QList<QSize> sizes;
    for (const RowButton& b : buttons)
        sizes.append(button_size(b));
    const QList<QRect> rects = row_button_rects(cell, sizes);
    for (int i = 0; i < buttons.size(); ++i)
        out.append(ShownRowButton{buttons.at(i), rects.at(i), nullptr});
    return out;
}

// ------------------------------------------------------------------ PaintedRowActions

PaintedRowActions::PaintedRowActions(QTableView* view, int column) : RowActions(view, column) {
    if (!view) return;
    view->setItemDelegateForColumn(column, new ActionDelegate(this, this));
    // Without tracking, moves arrive only while a mouse button is held, and hovering would show
    // nothing.
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
}

PaintedRowActions::~PaintedRowActions() = default;

QList<ShownRowButton> PaintedRowActions::shown_buttons(int row) {
    return layout_row(row);
}

// While a button is held, no other one lights up: after a press on button 0, dragging over button
// 1 leaves both without the hover look.
bool PaintedRowActions::is_hovered(const QModelIndex& index, int button) const {
    if (m_hover.button != button || m_hover.index != index) return false;
    return m_pressed.button < 0 || m_pressed == m_hover;
}

// A held button that the mouse has left is drawn raised again, though it stays the pressed one
// until release.
bool PaintedRowActions::is_pressed(const QModelIndex& index, int button) const {
    return m_pressed_inside && m_pressed.button == button && m_pressed.index == index;
}

void PaintedRowActions::paint_button(QPainter* painter, const QStyleOptionViewItem& cell,
                                     const RowButton& button, const QRect& rect, bool hovered,
                                     bool pressed) const {
    StyledButton* look = look_of(button);
    QStyleOptionButton opt;
    // initFrom() copies the sample's own rectangle and state, so what belongs to the cell has to
    // be set after it.
    opt.initFrom(look);
    opt.rect = rect;
    opt.text = button.text;
    opt.features = QStyleOptionButton::None;
    // Of the cell's state only the active flag is used; paint_row() relies on this for its cache
    // key, and any further flag read here must be added there.
    opt.state = QStyle::State_Enabled | (cell.state & QStyle::State_Active);
    opt.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    if (hovered) opt.state |= QStyle::State_MouseOver;
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip); // a real button paints inside itself only
    painter->setFont(look->font());
    painter->setPen(look->palette().color(QPalette::ButtonText));
    look->style()->drawControl(QStyle::CE_PushButton, &opt, painter, look);
    painter->restore();
}

void PaintedRowActions::paint_row(QPainter* painter, const QStyleOptionViewItem& option, const QRect& cell,
                                  const QModelIndex& index) const {
    const QList<RowButton> buttons = row_buttons_of(index);
    int hovered = -1;
    int pressed = -1;
    for (int i = 0; i < buttons.size(); ++i) {
        if (is_hovered(index, i)) hovered = i;
        if (is_pressed(index, i)) pressed = i;
    }
    // A row's cell is painted once per look and kept: the buttons' texts hold colour emoji, whose
    // glyphs the font engine decodes again at every text layout.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QString sheet = qApp ? qApp->styleSheet() : QString();
    // Compares the buffers, not the texts, so the check is cheap at every paint. The copy kept in
    // m_sheet_seen holds its buffer alive, so a new sheet cannot turn up at the same address.
    if (!sheet.isSharedWith(m_sheet_seen)) {
        m_sheet_seen = sheet;
        m_cell_cache.clear();
    }
    const QChar sep(0x1f);
    // Holds what the picture depends on, but neither row nor position, so rows with equal buttons
    // share one picture. The buttons' keys and tool tips are left out because they do not show.
    QString key = QString::number(cell.width()) + u'x' + QString::number(cell.height()) + sep +
                  QString::number(hovered) + sep + QString::number(pressed) + sep +
                  QString::number(int(option.state & QStyle::State_Active)) + sep + QString::number(dpr);
    for (const RowButton& b : buttons)
        key += sep + b.text + sep + b.variant + sep + b.size;
    auto it = m_cell_cache.constFind(key);
    if (it == m_cell_cache.constEnd()) {
        // At a ratio of 2 a cell of 120 x 38 gets 240 x 76 pixels, while painting goes on in the
        // cell's own units.
        QPixmap pm(cell.size() * dpr);
        pm.setDevicePixelRatio(dpr);
        // A new pixmap's contents are undefined, and what the delegate painted under the buttons
        // must show through.
        pm.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the picture is stored and drawn.
            QPainter p(&pm);
            const QRect local(QPoint(0, 0), cell.size());
            paint_cell(&p, local);
            QList<QSize> sizes;
            sizes.reserve(buttons.size());
            for (const RowButton& b : buttons)
                sizes.append(button_size(b));
            const QList<QRect> rects = row_button_rects(local, sizes);
            for (int i = 0; i < buttons.size(); ++i)
                paint_button(&p, option, buttons.at(i), rects.at(i), i == hovered, i == pressed);
        }
        // Bounds the memory, as each step of a column being resized brings a new width and so a
        // new key. Clearing comes before the insert, so `it` stays valid for the drawing below.
        if (m_cell_cache.size() >= 512) m_cell_cache.clear();
        it = m_cell_cache.insert(key, pm);
    }
    painter->drawPixmap(cell.topLeft(), *it);
}

void PaintedRowActions::paint_cell(QPainter* painter, const QRect& rect) const {
    // What a plain widget paints under its children: nothing, or the sheet's background for it.
    QWidget* look = cell_look();
    if (!look->testAttribute(Qt::WA_StyledBackground)) return;
    QStyleOption opt;
    opt.initFrom(look);
    opt.rect = rect;
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    look->style()->drawPrimitive(QStyle::PE_Widget, &opt, painter, look);
    painter->restore();
}

// Finds the button under a viewport position through the layout that painting uses. A miss, be it
// another column or the gap between buttons, answers a default Hit, which callers recognise by its
// negative button.
PaintedRowActions::Hit PaintedRowActions::hit_at(const QPoint& pos) const {
    Hit hit;
    if (!m_view) return hit;
    const QModelIndex index = m_view->indexAt(pos);
    if (!index.isValid() || index.column() != m_column) return hit;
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

// The index is persistent: once its row is removed it turns invalid and there is nothing left to
// repaint.
void PaintedRowActions::update_cell(const QPersistentModelIndex& index) const {
    if (m_view && index.isValid()) m_view->viewport()->update(m_view->visualRect(index));
}

void PaintedRowActions::set_hover(const Hit& hit) {
    if (!(hit == m_hover)) {
        // The old hit is kept because both cells need repainting, the one left and the one
        // entered.
        const Hit old = m_hover;
        m_hover = hit;
        update_cell(old.index);
        update_cell(m_hover.index);
    }
    if (!m_view) return;
    // The flag limits cursor calls to real changes, and makes sure that only a cursor set here is
    // taken back.
    if (hit.button >= 0 && !m_cursor_set) {
        m_view->viewport()->setCursor(Qt::PointingHandCursor);
        m_cursor_set = true;
    } else if (hit.button < 0 && m_cursor_set) {
        m_view->viewport()->unsetCursor();
        m_cursor_set = false;
    }
}

// Answering true keeps an event from the view. Events beside the buttons pass on, so the view
// still selects rows there; a press on a button is kept, so it does not change the selection.
bool PaintedRowActions::eventFilter(QObject* watched, QEvent* event) {
    if (!m_view || watched != m_view->viewport()) return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(event);
        const Hit hit = hit_at(me->position().toPoint());
        set_hover(hit);
        if (m_pressed.button < 0) return false;
        const bool inside = hit == m_pressed;
        if (inside != m_pressed_inside) {
            m_pressed_inside = inside;
            update_cell(m_pressed.index);
        }
        return true; // a pressed button keeps the mouse, as a real one grabs it
    }
    case QEvent::MouseButtonPress:
    // Qt reports the second press of two quick clicks as a double click; handled as a press, it
    // gives both clicks their effect.
    case QEvent::MouseButtonDblClick: {
        const auto* me = static_cast<QMouseEvent*>(event);
        // Other mouse buttons are swallowed while a button is held and left to the view otherwise.
        if (me->button() != Qt::LeftButton) return m_pressed.button >= 0;
        const Hit hit = hit_at(me->position().toPoint());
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
        // The pressed state is cleared before anything is emitted, so a handler that runs its own
        // event loop does not find the button still held.
        const Hit was = m_pressed;
        m_pressed = Hit();
        m_pressed_inside = false;
        update_cell(was.index);
        const Hit hit = hit_at(me->position().toPoint());
        set_hover(hit);
        // The persistent index follows its record when rows move between press and release, and
        // turns invalid when the row is removed, so a click never reports a row that is gone.
        if (was.index.isValid() && hit == was) {
            // The handler may rebuild the model: nothing of this object is read afterwards.
            const int row = was.index.row();
            const QString key = was.key;
            Q_EMIT triggered(row, key);
        }
        return true;
    }
    case QEvent::Leave:
        // Only the hover ends here; a held button stays pressed until its release.
        set_hover(Hit());
        return false;
    case QEvent::ToolTip: {
        const auto* he = static_cast<QHelpEvent*>(event);
        const Hit hit = hit_at(he->pos());
        if (hit.button < 0) return false;
        const QList<ShownRowButton> shown = layout_row(hit.index.row());
        const ShownRowButton& b = shown.at(hit.button);
        // A button without a tool tip takes down the one a neighbour may still be showing. Passing
        // the button's rectangle below makes the tip go when the mouse leaves that button.
        if (b.button.tooltip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(he->globalPos(), b.button.tooltip, m_view->viewport(), b.rect);
        return true;
    }
    default:
        return false;
    }
}

// ------------------------------------------------------------------ WidgetRowActions

namespace {
// The key is stored on the button because one button serves different rows in turn.
const char* const KEY_PROP = "row_button_key";
}

WidgetRowActions::WidgetRowActions(QTableView* view, int column) : RowActions(view, column) {
    if (!view) return;
    view->setItemDelegateForColumn(column, new ActionDelegate(this, nullptr));
    m_widgets = new OnScreenRowWidgets(
        view, column,
        [] {
            auto* cell = new QWidget();
            auto* lay = new QHBoxLayout(cell);
            lay->setContentsMargins(ROW_MARGIN, ROW_MARGIN, ROW_MARGIN, ROW_MARGIN);
            lay->setSpacing(ROW_SPACING);
            return cell;
        },
        [this](QWidget* cell, const QModelIndex& index) { return bind(cell, index); });
    m_widgets->sync();
}

WidgetRowActions::~WidgetRowActions() = default;

// Fits a cell widget to a row, reusing the buttons it already has and making only those lacking.
// Answers false for a row without an action cell; an empty list still gets its cell.
bool WidgetRowActions::bind(QWidget* cell, const QModelIndex& index) {
    if (!has_row_cell(index)) return false;
    const QList<RowButton> buttons = row_buttons_of(index);
    auto* lay = static_cast<QHBoxLayout*>(cell->layout());
    // Includes the buttons hidden by an earlier row, so they are used again in layout order.
    QList<QPushButton*> have;
    for (int i = 0; i < lay->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(lay->itemAt(i)->widget())) have.append(b);
    for (int i = 0; i < buttons.size(); ++i) {
        const RowButton& spec = buttons.at(i);
        QPushButton* b = i < have.size() ? have.at(i) : nullptr;
        if (!b) {
            BtnOpts opts;
            opts.variant = spec.variant;
            opts.size = spec.size;
            b = styled_btn(spec.text, opts, cell);
            // Connected once, when the button is made, so it captures neither row nor key: both
            // are looked up at the click, after any rebinding, and copied before the signal lets a
            // handler change the rows.
            connect(b, &QPushButton::clicked, this, [this, b](bool) {
                QWidget* owner = b->parentWidget();
                const int row = m_widgets->row_of(owner);
                if (row < 0) return;
                const QString key = b->property(KEY_PROP).toString();
                const OnScreenRowWidgets::Delivering busy(m_widgets, owner);
                Q_EMIT triggered(row, key);
            });
            lay->addWidget(b);
        } else {
            // Style sheet rules that select by property are not applied again when the property
            // changes, hence the repolish, done only on a real difference because it is costly. An
            // invalid QVariant removes the variant property altogether.
            if (b->property("variant").toString() != spec.variant ||
                b->property("size").toString() != spec.size) {
                b->setProperty("variant", spec.variant.isEmpty() ? QVariant() : QVariant(spec.variant));
                b->setProperty("size", spec.size);
                repolish(b);
            }
            if (b->text() != spec.text) b->setText(spec.text);
        }
        if (b->toolTip() != spec.tooltip) b->setToolTip(spec.tooltip);
        b->setProperty(KEY_PROP, spec.key);
        // A reused button may have been hidden for a row with fewer buttons.
        b->setVisible(true);
    }
    // Surplus buttons are hidden, not deleted: going from three buttons to one hides the second
    // and third for later use.
    for (int i = int(buttons.size()); i < have.size(); ++i)
        have.at(i)->setVisible(false);
    lay->activate();
    return true;
}

QList<ShownRowButton> WidgetRowActions::shown_buttons(int row) {
    QList<ShownRowButton> out;
    QWidget* cell = m_widgets ? m_widgets->widget_for_row(row) : nullptr;
    if (!cell) return out;
    // Places the buttons now; otherwise a pending layout could leave old positions to be read
    // below.
    cell->layout()->activate();
    auto* lay = cell->layout();
    const QList<RowButton> specs = row_buttons_of(m_view->model()->index(row, m_column));
    int n = 0;
    for (int i = 0; i < lay->count() && n < specs.size(); ++i) {
        auto* b = qobject_cast<QPushButton*>(lay->itemAt(i)->widget());
        // isHidden() tells of a button hidden by bind() even while the whole view is not shown,
        // which isVisible() would not. Skipping such buttons keeps `n` in step with the model's
        // list.
        if (!b || b->isHidden()) continue;
        out.append(
            ShownRowButton{specs.at(n), QRect(cell->mapTo(m_view->viewport(), b->pos()), b->size()), b});
        ++n;
    }
    return out;
}

} // namespace widgets
