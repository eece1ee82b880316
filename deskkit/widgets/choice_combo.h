#pragma once
// A combo box for a long list of choices (a year's stock lots): the entries live in a list model,
// the drop-down lays rows out at one height, and typing shows the entries containing the text.
#include <QAbstractListModel>
#include <QComboBox>
#include <QList>
#include <QString>
#include <QVariant>

namespace widgets {

// Gives the combo a drop-down whose rows share one height: a style change then lays its rows out
// without measuring each entry's text (slow for many entries or colour emoji).
void uniform_rows(QComboBox* combo);

struct Choice {
    QString text;
    QVariant value;
    bool operator==(const Choice&) const = default;
};

// One text and one value (Qt::UserRole) per row.
class ChoiceModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Replaces the rows; false (and no reset) when they are the same.
    bool set_choices(QList<Choice> choices);
    const QList<Choice>& choices() const { return m_choices; }

private:
    QList<Choice> m_choices;
};

// An editable combo over a ChoiceModel. Typed text opens a completer of the entries that contain
// it (any case); a pick sets the current entry. Text left typed without a pick goes back to the
// current entry's text, so what is shown is always what is chosen.
class ChoiceCombo : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceCombo(QWidget* parent = nullptr);
    ChoiceModel* choices() const { return m_model; }
    // The current entry's text shown again when the typed text names no entry.
    void restore_text();

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    ChoiceModel* m_model;
};

} // namespace widgets
