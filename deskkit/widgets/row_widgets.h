#pragma once
// Real widgets in one column of a list, made only for the rows on screen and reused as the view
// scrolls: a few dozen widgets whatever the number of rows. Each widget is bound to one row at a
// time; the binder fills it from the model, and a handler asks row_of() which row it acts for.
//
// A handler that may rebuild the model (a shell operation re-rendering the tab) holds a
// Delivering guard for its widget: while it does, the widget is never rebound to another row; it
// is taken out of the list and deleted once control returns to the event loop.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include "widgets/records_view.h"

#include <functional>

class QAbstractItemModel;
class QTableView;

namespace widgets {

class RecordDelegate;

// A container of a cell's widgets through which the row's own background shows: the application
// sheet paints the background of plain QWidgets only. Building its children inside it, with the
// container already in the viewport, spares them a restyle each.
class RowCell : public QWidget {
    Q_OBJECT
public:
    explicit RowCell(QWidget* parent = nullptr) : QWidget(parent) {}
};

class OnScreenRowWidgets : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;
    // Fills the widget for the row; false when the row shows no widget (it stays hidden).
    using Binder = std::function<bool(QWidget* widget, const QModelIndex& index)>;

    // The view's model must be set; the widgets become children of its viewport.
    OnScreenRowWidgets(QTableView* view, int column, Factory make, Binder bind);
    ~OnScreenRowWidgets() override;

    QTableView* view() const { return m_view; }
    int column() const { return m_column; }

    // Wheel turns over the widgets scroll the list instead of changing the widget (a selector
    // under the pointer would otherwise change its row's record while the user scrolls).
    void set_wheel_scrolls_list(bool on) { m_wheel_scrolls = on; }
    // A widget holding the keyboard focus keeps its row while the row is scrolled out of view
    // (an editor being typed in is never handed to another row); by default the list takes the
    // focus and the widget goes back to the pool.
    void set_keeps_focused_row(bool on) { m_keep_focused = on; }

    // Binds and places widgets for the rows on screen now; called by itself as the view scrolls,
    // resizes or its model changes.
    void sync();
    // Every bound widget is filled again on the next sync (what the binder reads changed).
    void rebind_all();

    // The widget of a row that is scrolled into view (bound on demand), or nullptr (also for a row
    // that shows none).
    QWidget* widget_for_row(int row);
    // The row a widget (or a child of it) is bound to, -1 when none.
    int row_of(const QObject* widget_or_child) const;
    QList<QWidget*> live_widgets() const;

    class Delivering {
    public:
        Delivering(OnScreenRowWidgets* owner, QWidget* widget);
        ~Delivering();
        Delivering(const Delivering&) = delete;
        Delivering& operator=(const Delivering&) = delete;

    private:
        QPointer<OnScreenRowWidgets> m_owner;
        QWidget* m_raw = nullptr;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        QPointer<QWidget> widget;
        QPersistentModelIndex index;
        bool dirty = true;
        bool shown = true;
    };
    void schedule();
    void release(Slot& slot);
    void hide_widget(QWidget* w);
    void put_away_spares();
    void give_back(Slot& slot);
    QWidget* take_widget();
    void place(QWidget* w, const QModelIndex& index, bool shown);
    bool holds_focus(const QWidget* w) const;
    RecordDelegate* cell_delegate() const;
    std::pair<int, int> rows_on_screen() const;

    ViewRef m_view;
    QPointer<QAbstractItemModel> m_model;
    int m_column;
    Factory m_make;
    Binder m_bind;
    QList<Slot> m_bound;
    QList<QPointer<QWidget>> m_free;   // hidden, ready for a row
    QList<QPointer<QWidget>> m_spare;  // left their row in the current sync, still shown
    QHash<QWidget*, int> m_delivering; // widgets inside one of their signals, with depth
    bool m_wheel_scrolls = false;
    bool m_keep_focused = false;
    bool m_syncing = false;
    bool m_again = false;
    bool m_placing = false;       // a widget is being put in its cell
    bool m_resync_queued = false; // a widget resized itself: it is put back once control returns
};

} // namespace widgets
