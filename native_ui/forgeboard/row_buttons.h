#pragma once
// Row buttons painted by a delegate: they look like the style sheet's buttons (drawn through a
// hidden button of the same variant and size), show hover, press and tool tip, and report a click
// with the cell and the button's key. A long table pays for the buttons on screen only, and no
// widget per row is made, polished or deleted.
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>

class QAbstractItemView;
class QPushButton;

namespace forgeboard {

struct RowButton {
    QString key;
    QString text;
    QString variant; // "" for the plain look
    QString tip;
};

class RowButtonsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The buttons of a cell, left to right; none for a cell painted as usual.
    using ButtonsFn = std::function<QList<RowButton>(const QModelIndex&)>;
    RowButtonsDelegate(QAbstractItemView* view, ButtonsFn buttons);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Widgets placed in cells take the whole cell.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override;

    // Where each button of a cell lies within the cell's rectangle.
    QList<QRect> button_rects(const QRect& cell, const QList<RowButton>& buttons) const;
    // The same in viewport coordinates, for the cell's current place in the view; empty when the
    // cell has no such button.
    QRect button_rect(const QModelIndex& index, const QString& key) const;

Q_SIGNALS:
    void clicked(const QModelIndex& index, const QString& key);

private:
    QPushButton* templ(const QString& variant) const;
    int hit(const QModelIndex& index, const QRect& cell, const QPoint& pos, QList<RowButton>* out) const;

    QAbstractItemView* m_view;
    ButtonsFn m_buttons;
    mutable QHash<QString, QPushButton*> m_templates;
    mutable QHash<QString, QSize> m_sizes; // by variant and text
    QPersistentModelIndex m_hover;
    QString m_hover_key;
    QPersistentModelIndex m_pressed;
    QString m_pressed_key;
};

} // namespace forgeboard
