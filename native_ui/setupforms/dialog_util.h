#pragma once
// Small pieces the dialogs of this module share. Not part of the module's interface.
#include <QString>

#include <exception>
#include <functional>

class QDialog;
class QGroupBox;
class QPushButton;
class QWidget;

namespace datadesk {
class Datadesk;
}

namespace setupforms::detail {

// styled_btn with the given `variant` and `size` (empty: not given).
QPushButton* button(const QString& text, const QString& variant = QString(), const QString& size = QString());

// Enter in `field` runs `action` and goes no further: a field whose own action is not the
// dialog's default one (adding a server, saving this PC's name) never presses that button too.
void enter_runs(QWidget* field, std::function<void()> action);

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

// The dialog's data service; without one, the datadesk::ApiError that says so.
datadesk::Datadesk& service(datadesk::Datadesk* api);
// What a failure says: the service's own message, or the error's text.
QString error_text(const std::exception& e);
// Asks the service for a backup now: the file it names follows `saved` in an information box, a
// failure is a warning titled `fail_title`.
void backup_now(QWidget* parent, datadesk::Datadesk* api, const QString& fail_title, const QString& saved);
// Closes `dialog` and opens the reset form through `open_reset`; what that throws is a warning
// over the dialog's parent.
void hand_over_to_reset(QDialog* dialog, const std::function<void()>& open_reset);

} // namespace setupforms::detail
