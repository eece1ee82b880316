/*
 * Notes the values of a dialog's input widgets when it is first shown and, when the form is about
 * to close, compares them with a fresh reading. Each noted entry pairs a guarded widget pointer
 * with its value as text, and entries are matched by widget, not by position. Until a first
 * reading exists, the form counts as unchanged.
 */
#include "dealforms/unsaved.h"

#include "uikit/messages.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace dealforms {

UnsavedGuard::UnsavedGuard(QDialog* form) : QObject(form), m_form(form) {
    // The filter must be in place before the form is shown, or the first Show event is missed and
    // changed() stays false.
    form->installEventFilter(this);
}

bool UnsavedGuard::eventFilter(QObject* watched, QEvent* event) {
    // Taken on the first show, once the form has filled itself and its caller set what it brings.
    if (watched == m_form && event->type() == QEvent::Show && !m_seen) {
        m_seen = true;
        m_taken = values();
    }
    return QObject::eventFilter(watched, event);
}

// What the user can change: texts, choices, number boxes and ticks; a field inside a choice or a
// number box is that field's.
UnsavedGuard::Values UnsavedGuard::values() const {
    Values out;
    for (QWidget* w : m_form->findChildren<QWidget*>()) {
        QString v;
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            v = c->currentText();
        } else if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
            v = s->text();
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (qobject_cast<QComboBox*>(e->parentWidget()) ||
                qobject_cast<QAbstractSpinBox*>(e->parentWidget()))
                continue;
            v = e->text();
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            v = p->toPlainText();
        } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
            v = t->toPlainText();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
            // Ticks become text so that every kind of field fits the same pair type.
            v = b->isChecked() ? u"1"_s : u"0"_s;
        } else {
            continue;
        }
        out.emplace_back(w, v);
    }
    return out;
}

// Only the end values count: "+6" changed to "+7" and back to "+6" is no change.
bool UnsavedGuard::changed() const {
    if (!m_seen) return false;
    const Values now = values();
    for (const auto& [w, was] : m_taken) {
        if (!w) continue; // a field the form rebuilt is judged by what replaced it
        const auto it = std::find_if(now.cbegin(), now.cend(), [&](const auto& n) { return n.first == w; });
        if (it != now.cend() && it->second != was) return true;
    }
    return false;
}

void UnsavedGuard::mark_saved(const QWidget* within) {
    // With no reading yet there are no entries to update one by one, so the whole form is read
    // even when `within` is given. Setting m_seen keeps a later first show from replacing this
    // reading.
    if (!within || !m_seen) {
        m_seen = true;
        m_taken = values();
        return;
    }
    const Values now = values();
    for (auto& [w, was] : m_taken) {
        if (!w || (w != within && !within->isAncestorOf(w))) continue;
        const auto it = std::find_if(now.cbegin(), now.cend(), [&](const auto& n) { return n.first == w; });
        // Only entries already noted are refreshed; a field created since then is not added.
        if (it != now.cend()) was = it->second;
    }
}

bool UnsavedGuard::may_close() {
    if (!changed()) return true;
    return uikit::question(
        m_form, u"Kaydedilmemiş Değişiklikler"_s,
        u"Bu formda yaptığınız değişiklikler kaydedilmedi.\n\nForm kapatılırsa yazdıklarınız "
        u"kaybolur. Değişiklikler silinip form kapatılsın mı?"_s);
}

} // namespace dealforms
