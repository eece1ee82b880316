#include "widgets/choice_combo.h"

#include <QCompleter>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTimer>

namespace widgets {

int ChoiceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_choices.size());
}

QVariant ChoiceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_choices.size()) return {};
    const Choice& c = m_choices.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole) return c.text;
    if (role == Qt::UserRole) return c.value;
    return {};
}

bool ChoiceModel::set_choices(QList<Choice> choices) {
    if (choices == m_choices) return false;
    beginResetModel();
    m_choices = std::move(choices);
    endResetModel();
    return true;
}

namespace {

// Rows of one height: laying out thousands of rows then costs no text measuring.
QListView* uniform_view() {
    auto* view = new QListView();
    view->setUniformItemSizes(true);
    view->setTextElideMode(Qt::ElideRight);
    return view;
}

} // namespace

void uniform_rows(QComboBox* combo) {
    combo->setView(uniform_view());
}

ChoiceCombo::ChoiceCombo(QWidget* parent) : QComboBox(parent), m_model(new ChoiceModel(this)) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setView(uniform_view());
    setModel(m_model);
    // The width comes from the layout, not from measuring every entry.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(24);
    auto* completer = new QCompleter(m_model, this);
    completer->setCompletionRole(Qt::DisplayRole);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setMaxVisibleItems(12);
    completer->setPopup(uniform_view());
    setCompleter(completer);
}

void ChoiceCombo::restore_text() {
    const QString shown = currentIndex() >= 0 ? itemText(currentIndex()) : QString();
    if (lineEdit() && lineEdit()->text() != shown) {
        lineEdit()->setText(shown);
        lineEdit()->setCursorPosition(0);
    }
}

void ChoiceCombo::focusInEvent(QFocusEvent* e) {
    QComboBox::focusInEvent(e);
    // Typing replaces the shown entry; after the click that gave focus has placed the cursor.
    if (e->reason() != Qt::PopupFocusReason && lineEdit())
        QTimer::singleShot(0, lineEdit(), &QLineEdit::selectAll);
}

void ChoiceCombo::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    if (e->reason() != Qt::PopupFocusReason) restore_text();
}

void ChoiceCombo::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && lineEdit() && lineEdit()->text() != itemText(currentIndex())) {
        restore_text();
        return;
    }
    QComboBox::keyPressEvent(e);
    // Enter on a text that names no entry: the choice stays, and so does its text.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) restore_text();
}

} // namespace widgets
