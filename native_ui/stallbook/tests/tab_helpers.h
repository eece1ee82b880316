#pragma once
// Reading the tabs' tables the way a user sees them.
#include "themes/themes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>

namespace stallbook_test {

inline QString color_of(const QString& role) { return themes::get_theme(QStringLiteral("matte_dark"))[role]; }

inline QString text_at(QTableWidget* t, int r, int c) {
    QTableWidgetItem* it = t->item(r, c);
    return it ? it->text() : QString();
}

inline QString fg_at(QTableWidget* t, int r, int c) {
    QTableWidgetItem* it = t->item(r, c);
    if (!it || it->data(Qt::ForegroundRole).isNull()) return QString();
    return it->foreground().color().name();
}

inline bool bold_at(QTableWidget* t, int r, int c) {
    QTableWidgetItem* it = t->item(r, c);
    return it && it->font().bold();
}

// The buttons of an action cell, left to right.
inline QList<QPushButton*> buttons_at(QTableWidget* t, int r, int c) {
    QList<QPushButton*> out;
    QWidget* w = t->cellWidget(r, c);
    if (!w || !w->layout()) return out;
    for (int i = 0; i < w->layout()->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(w->layout()->itemAt(i)->widget())) out << b;
    return out;
}

inline QStringList texts_of(const QList<QPushButton*>& bs) {
    QStringList out;
    for (auto* b : bs) out << b->text();
    return out;
}

// Runs the deferred deletions that a rebuild left behind.
inline void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace stallbook_test
