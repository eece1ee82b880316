#pragma once
// Real widgets in table cells only for the rows on screen: they are made when a row scrolls into
// view and released when it leaves, so a long list costs what the view shows. A row whose widget
// holds the keyboard focus keeps its widgets until the focus moves on.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTableView;

namespace forgeboard {

// The container of one cell's widgets. A class of its own: the application sheet paints its
// QWidget background only on plain QWidgets, so the cell's colours show through without a style
// sheet on the container, which would make every widget inside polish and measure itself anew.
class CellBox : public QWidget {
    Q_OBJECT
public:
    explicit CellBox(QWidget* parent = nullptr) : QWidget(parent) {}
};

class OnScreenRows : public QObject {
    Q_OBJECT
public:
    // Makes the widget of a cell, or null for a cell that has none.
    using Factory = std::function<QWidget*(int row, int column)>;
    OnScreenRows(QTableView* view, QList<int> columns, Factory factory);

    void set_columns(QList<int> columns) { m_columns = std::move(columns); }
    // The model was reset: forget the rows made for it, then make the visible ones.
    void reset();
    // Makes the rows that came into view, releases those that left it.
    void sync();
    // Makes the widgets of a row now, visible or not.
    void ensure(int row);
    QWidget* widget_at(int row, int column) const;
    int made_rows() const { return static_cast<int>(m_made.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release(int row);
    bool holds_focus(int row) const;
    QTableView* m_view;
    QObject* m_viewport = nullptr;
    QList<int> m_columns;
    Factory m_factory;
    QHash<int, QList<QPointer<QWidget>>> m_made;
    bool m_syncing = false;
};

} // namespace forgeboard
