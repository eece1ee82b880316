#pragma once
// Small pieces the dialogs of this module share. Not part of the module's interface.
#include <QString>

class QGroupBox;
class QPushButton;
class QWidget;

namespace setupforms::detail {

// styled_btn with the given `variant` and `size` (empty: not given).
QPushButton* button(const QString& text, const QString& variant = QString(), const QString& size = QString());

// A group box showing `title` as written: an "&" there would otherwise mark a shortcut key.
QGroupBox* group(const QString& title);

// Boxes through the message seam; a text that quotes names, paths or messages from elsewhere is
// kept as it reads, never taken as markup.
void warn(QWidget* parent, const QString& title, const QString& text);
void inform(QWidget* parent, const QString& title, const QString& text);

// A question with Yes, No and Cancel, run through the dialog seam; Cancel is the default and the
// answer of a box closed without a choice.
enum class Answer { Yes, No, Cancel };
Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text);

} // namespace setupforms::detail
