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

// The column of a row's buttons (-1: none), whatever model the view shows.
inline int action_column(const QTableView* v, int r) {
    const QAbstractItemModel* m = v->model();
    if (!m || r < 0 || r >= m->rowCount()) return -1;
    for (int c = 0; c < m->columnCount(); ++c)
        if (widgets::has_row_cell(m->index(r, c))) return c;
    return -1;
}

// The button texts of a row, left to right.
inline QStringList action_texts(const QTableView* v, int r) {
    QStringList out;
    const int column = action_column(v, r);
    if (column < 0) return out;
    for (const uikit::RowButton& b : widgets::row_buttons_of(v->model()->index(r, column)))
        out << b.text;
    return out;
}

// Scrolls to the row and clicks its button with that text where it is painted. False when the
// row has no such button (or the view is not on screen).
inline bool click_action(QTableView* v, int r, const QString& text) {
    const int column = action_column(v, r);
    if (column < 0) return false;
    QCoreApplication::processEvents(); // the rows laid out before the view scrolls among them
    for (const testsupport::RowAction& a : testsupport::row_actions(v, r, column)) {
        if (a.text() != text) continue;
        if (!v->viewport()->rect().contains(a.rect().center())) return false;
        a.click();
        return true;
    }
    return false;
}

} // namespace pricelens_test
