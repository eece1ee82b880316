#pragma once
// The buttons of a list row ("Sil", "Düzenle", ...), described by the model and shown either
// painted by a delegate or as real buttons made only for the rows on screen. Both look and click
// the same as a row of styled_btn() buttons in a cell widget (margins 2, spacing 3), and both
// report a click as triggered(row, key); the handler reads the row's record from the model.
//
//   RowButton / ROW_BUTTONS_ROLE   what the model answers for the action column of a row
//   PaintedRowActions              paints them; hover, press, click, tool tip and cursor by hand
//   WidgetRowActions               real buttons for the rows on screen, reused as the view scrolls
//   row_button_rects               where a row's buttons sit inside its cell
#include "widgets/records_view.h"

#include <QHash>
#include <QList>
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

struct RowButton {
    QString key;     // what triggered() reports
    QString text;    // as a button shows it ('&&' for a literal '&')
    QString variant; // "gold", "profit", "cash", "danger" or none
    QString size;    // "sm", "xs" or none
    QString tooltip;
    bool operator==(const RowButton&) const = default;
};

// Role of the action column: a QList<RowButton>. A row answering nothing has no action cell; an
// empty list is an action cell without buttons (its background still shows, as an empty cell
// widget's would).
inline constexpr int ROW_BUTTONS_ROLE = Qt::UserRole + 0x5200;

inline QVariant row_buttons_value(const QList<RowButton>& buttons) {
    return QVariant::fromValue(buttons);
}
QList<RowButton> row_buttons_of(const QModelIndex& index);
bool has_row_cell(const QModelIndex& index);

// Geometry of `sizes` laid out as a horizontal box of margins 2 and spacing 3 over `cell` (the
// widget rectangle of the cell): what a cell widget holding those buttons would show.
QList<QRect> row_button_rects(const QRect& cell, const QList<QSize>& sizes);

// One shown button of a row, in viewport coordinates; `widget` is the real button when there is one.
struct ShownRowButton {
    RowButton button;
    QRect rect;
    QPushButton* widget = nullptr;
};

// An action column of a view. Created with the view as parent; the view's model must be set.
class RowActions : public QObject {
    Q_OBJECT
public:
    RowActions(QTableView* view, int column);
    ~RowActions() override;

    QTableView* view() const { return m_view; }
    int column() const { return m_column; }

    // The row's buttons as they are on screen now; the row must be scrolled into view first.
    virtual QList<ShownRowButton> shown_buttons(int row) = 0;

    // The measures of one button as styled_btn() makes it.
    QSize button_size(const RowButton& button) const;

Q_SIGNALS:
    // A button was clicked. May be followed, inside the handler, by a rebuild of the model.
    void triggered(int row, const QString& key);

protected:
    StyledButton* look_of(const RowButton& button) const;
    QWidget* cell_look() const; // a plain widget, as the cell widget holding the buttons
    RecordDelegate* cell_delegate() const;
    QList<ShownRowButton> layout_row(int row) const;

    ViewRef m_view;
    int m_column;

private:
    mutable QHash<QString, StyledButton*> m_looks; // hidden buttons the style is asked about
    mutable QWidget* m_cell_look = nullptr;
};

// Buttons painted by the column's delegate.
class PaintedRowActions : public RowActions {
    Q_OBJECT
public:
    PaintedRowActions(QTableView* view, int column);
    ~PaintedRowActions() override;

    QList<ShownRowButton> shown_buttons(int row) override;

    // What the delegate paints in a button's state.
    bool is_hovered(const QModelIndex& index, int button) const;
    bool is_pressed(const QModelIndex& index, int button) const;
    // Paints the row's cell widget: its background and its buttons, `cell` being the widget's place.
    void paint_row(QPainter* painter, const QStyleOptionViewItem& option, const QRect& cell,
                   const QModelIndex& index) const;
    void paint_cell(QPainter* painter, const QRect& rect) const;
    void paint_button(QPainter* painter, const QStyleOptionViewItem& cell, const RowButton& button,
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

    mutable QHash<QString, QPixmap> m_cell_cache; // painted cells by size, state and buttons
    mutable QString m_sheet_seen;
    Hit m_hover;
    Hit m_pressed;
    bool m_pressed_inside = false;
    bool m_cursor_set = false;
};

// Real styled buttons for the rows on screen. The column's delegate still measures the cells and
// paints their background; the buttons sit above it.
class WidgetRowActions : public RowActions {
    Q_OBJECT
public:
    WidgetRowActions(QTableView* view, int column);
    ~WidgetRowActions() override;

    QList<ShownRowButton> shown_buttons(int row) override;
    OnScreenRowWidgets* widgets() const { return m_widgets; }

private:
    bool bind(QWidget* cell, const QModelIndex& index);
    OnScreenRowWidgets* m_widgets = nullptr;
};

} // namespace widgets

Q_DECLARE_METATYPE(widgets::RowButton)
