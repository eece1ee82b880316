#pragma once
// The buttons of a list row ("Sil", "Düzenle", ...), described by the model and shown either
// painted by a delegate or as real buttons made only for the rows on screen. By default both look
// and click the same as a row of styled_btn() buttons in a cell widget (margins 2, spacing 3);
// RowButtonsLook gives the other looks a list may have. Both report a click as
// triggered(row, key); the handler reads the row's record from the model.
//
//   RowButton / ROW_BUTTONS_ROLE   what the model answers for the action column of a row
//   RowButtonsLook                 margins, how the buttons share the cell's width, background
//   PaintedRowActions              paints them; hover, press, click, tool tip, cursor and keys by hand
//   WidgetRowActions               real buttons for the rows on screen, reused as the view scrolls
//   row_button_rects               where a row's buttons sit inside its cell
#include "widgets/records_view.h"

#include <QHash>
#include <QList>
#include <QMargins>
#include <QMetaType>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

class QPushButton;
class QTableView;

namespace widgets {

class OnScreenRowWidgets;
class StyledButton;

QList<uikit::RowButton> row_buttons_of(const QModelIndex& index);
bool has_row_cell(const QModelIndex& index);

// How a row's buttons sit in their cell. Spacing is 3 in every look.
struct RowButtonsLook {
    enum class Width {
        Layout,  // as push buttons in a box layout share the cell (a cell widget holding them)
        Natural, // each as wide as it needs, from the left
        Shared,  // each as wide as it needs plus an even share of the spare width; narrowed alike
                 // when the cell is too narrow, so that every button stays inside it
    };
    QMargins margins{2, 2, 2, 2};
    Width width = Width::Layout;
    // The cell painted as a plain widget holding the buttons would paint it; else the row's own
    // background shows under them.
    bool cell_background = true;
};

// Geometry of buttons of `sizes` in `cell` (the widget rectangle of the cell) for that look; by
// default what a cell widget holding those buttons (margins 2, spacing 3) would show.
QList<QRect> row_button_rects(const QRect& cell, const QList<QSize>& sizes,
                              const RowButtonsLook& look = RowButtonsLook());

// One shown button of a row, in viewport coordinates; `widget` is the real button when there is one.
struct ShownRowButton {
    uikit::RowButton button;
    QRect rect;
    QPushButton* widget = nullptr;
};

// An action column of a view. Created with the view as parent; the view's model must be set.
class RowActions : public QObject {
    Q_OBJECT
public:
    RowActions(QTableView* view, int column, const RowButtonsLook& look = RowButtonsLook());
    ~RowActions() override;

    QTableView* view() const { return m_view; }
    int column() const { return m_column; }
    const RowButtonsLook& look() const { return m_look; }

    // The row's buttons as they are on screen now; the row must be scrolled into view first.
    virtual QList<ShownRowButton> shown_buttons(int row) = 0;

    // The measures of one button as styled_btn() makes it.
    QSize button_size(const uikit::RowButton& button) const;
    // The width a cell needs for `buttons` in this look.
    QSize cell_size(const QList<uikit::RowButton>& buttons) const;

    // The fullest set of buttons a row may have: the column is at least that wide, also when the
    // rows it was fitted to have fewer.
    void set_widest_row(const QList<uikit::RowButton>& buttons) { m_widest = buttons; }
    const QList<uikit::RowButton>& widest_row() const { return m_widest; }

Q_SIGNALS:
    // A button was clicked. May be followed, inside the handler, by a rebuild of the model.
    void triggered(int row, const QString& key);

protected:
    StyledButton* look_of(const uikit::RowButton& button) const;
    QWidget* cell_look() const; // a plain widget, as the cell widget holding the buttons
    RecordDelegate* cell_delegate() const;
    QList<ShownRowButton> layout_row(int row) const;

private:
    ViewRef m_view;
    int m_column;
    RowButtonsLook m_look;
    mutable QHash<QString, StyledButton*> m_looks; // hidden buttons the style is asked about
    mutable QWidget* m_cell_look = nullptr;
    QList<uikit::RowButton> m_widest;
};

// Buttons painted by the column's delegate. The keyboard reaches them too: with the view's
// current cell in the action column (Tab or the arrow keys move it there), one button shows as
// under the pointer; Tab and the arrow keys move among the row's buttons before they move on, and
// Space or Enter clicks it.
class PaintedRowActions : public RowActions {
    Q_OBJECT
public:
    PaintedRowActions(QTableView* view, int column, const RowButtonsLook& look = RowButtonsLook());
    ~PaintedRowActions() override;

    QList<ShownRowButton> shown_buttons(int row) override;

    // What the delegate paints in a button's state.
    bool is_hovered(const QModelIndex& index, int button) const;
    bool is_pressed(const QModelIndex& index, int button) const;
    // The button the keyboard is on in that cell, -1 when none.
    int key_button(const QModelIndex& index) const;
    // Paints the row's cell widget: its background and its buttons, `cell` being the widget's place.
    void paint_row(QPainter* painter, const QStyleOptionViewItem& option, const QRect& cell,
                   const QModelIndex& index) const;
    void paint_cell(QPainter* painter, const QRect& rect) const;
    void paint_button(QPainter* painter, const QStyleOptionViewItem& cell, const uikit::RowButton& button,
                      const QRect& rect, bool hovered, bool pressed) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Hit {
        QPersistentModelIndex index;
        int button = -1;
        QString key;
        bool operator==(const Hit& o) const { return index == o.index && button == o.button; }
    };
    Hit hit_at(const QPoint& pos) const;
    void set_hover(const Hit& hit);
    void update_cell(const QPersistentModelIndex& index) const;
    void follow_current(const QModelIndex& current, const QModelIndex& previous);
    bool key_pressed(QKeyEvent* event);

    mutable QHash<QString, QPixmap> m_cell_cache; // painted cells by size, state and buttons
    mutable QString m_sheet_seen;
    Hit m_hover;
    Hit m_pressed;
    Hit m_key; // the button the keyboard is on
    bool m_pressed_inside = false;
    bool m_cursor_set = false;
    QPointer<QObject> m_selection; // the selection model followed for the current cell
};

// Real styled buttons for the rows on screen. The column's delegate still measures the cells and
// paints their background; the buttons sit above it.
class WidgetRowActions : public RowActions {
    Q_OBJECT
public:
    WidgetRowActions(QTableView* view, int column, const RowButtonsLook& look = RowButtonsLook());
    ~WidgetRowActions() override;

    QList<ShownRowButton> shown_buttons(int row) override;
    OnScreenRowWidgets* widgets() const { return m_widgets; }

private:
    bool bind(QWidget* cell, const QModelIndex& index);
    OnScreenRowWidgets* m_widgets = nullptr;
};

} // namespace widgets
