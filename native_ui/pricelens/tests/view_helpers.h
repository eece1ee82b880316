#pragma once
// Reading the tabs' tables as a user sees them and clicking their painted row buttons through
// the view, as a mouse does.
#include "pricelens/rows_view.h"
#include "testsupport/rows.h"
#include "themes/themes.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QFont>
#include <QHeaderView>
#include <QItemDelegate>
#include <QTableView>
#include <QTest>

namespace pricelens_test {

inline QString color_of(const QString& role) {
    return themes::get_theme(QStringLiteral("matte_dark"))[role];
}

inline QString text_at(const QAbstractItemView* v, int r, int c) {
    return v->model()->index(r, c).data(Qt::DisplayRole).toString();
}

inline QString fg_at(const QAbstractItemView* v, int r, int c) {
    const QVariant fg = v->model()->index(r, c).data(Qt::ForegroundRole);
    return fg.isNull() ? QString() : fg.value<QBrush>().color().name();
}

inline bool bold_at(const QAbstractItemView* v, int r, int c) {
    const QVariant f = v->model()->index(r, c).data(Qt::FontRole);
    return !f.isNull() && f.value<QFont>().bold();
}

inline Qt::Alignment align_at(const QAbstractItemView* v, int r, int c) {
    return v->model()->index(r, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
}

inline int rows_of(const QAbstractItemView* v) {
    return v->model()->rowCount();
}

inline QStringList column_texts(const QAbstractItemView* v, int c) {
    QStringList out;
    for (int r = 0; r < rows_of(v); ++r)
        out << text_at(v, r, c);
    return out;
}

inline const uikit::CellsModel* rows_model(const QTableView* v) {
    return qobject_cast<const uikit::CellsModel*>(v->model());
}

// The button texts of a row, left to right.
inline QStringList action_texts(const QTableView* v, int r) {
    QStringList out;
    const uikit::CellsModel* m = rows_model(v);
    if (!m || m->action_column() < 0) return out;
    for (const uikit::RowButton& b : widgets::row_buttons_of(m->index(r, m->action_column())))
        out << b.text;
    return out;
}

// Scrolls to the row and clicks its button with that text where it is painted. False when the
// row has no such button (or the view is not on screen).
inline bool click_action(QTableView* v, int r, const QString& text) {
    const uikit::CellsModel* m = rows_model(v);
    if (!m || m->action_column() < 0 || r < 0 || r >= m->rowCount()) return false;
    QCoreApplication::processEvents(); // the rows laid out before the view scrolls among them
    for (const testsupport::RowAction& a : testsupport::row_actions(v, r, m->action_column())) {
        if (a.text() != text) continue;
        if (!v->viewport()->rect().contains(a.rect().center())) return false;
        a.click();
        return true;
    }
    return false;
}

} // namespace pricelens_test
