#pragma once
// Reading the tabs' tables the way a user sees them.
#include "testsupport/named.h"
#include "testsupport/rows.h"
#include "themes/themes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTableView>

namespace stallbook_test {

using testsupport::named;
using testsupport::RowAction;
using testsupport::texts_of;

inline QString color_of(const QString& role) {
    return themes::get_theme(QStringLiteral("matte_dark"))[role];
}

inline QString text_at(QTableView* t, int r, int c) {
    return testsupport::cell_text(t, r, c);
}
inline QString fg_at(QTableView* t, int r, int c) {
    return testsupport::cell_color(t, r, c);
}
inline bool bold_at(QTableView* t, int r, int c) {
    return testsupport::cell_bold(t, r, c);
}
inline QString tip_at(QTableView* t, int r, int c) {
    return testsupport::cell_tooltip(t, r, c);
}
inline int align_at(QTableView* t, int r, int c) {
    return testsupport::cell_alignment(t, r, c);
}
inline bool has_icon(QTableView* t, int r, int c) {
    return !testsupport::cell_icon(t, r, c).isNull();
}

inline QStringList texts_of(const QList<QPushButton*>& bs) {
    QStringList out;
    for (auto* b : bs)
        out << b->text();
    return out;
}

// The buttons of an action cell, left to right, with the row scrolled into view.
inline QList<RowAction> buttons_at(QTableView* t, int r, int c) {
    return testsupport::row_actions(t, r, c);
}

// Runs the deferred deletions that a rebuild left behind.
inline void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace stallbook_test
