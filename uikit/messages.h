#pragma once
// The one seam for every message box, file chooser and modal dialog of the suite. By default it shows
// QMessageBox / QFileDialog; tests install a handler that answers and records instead of blocking.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QDialog;
class QMessageBox;

#include <functional>

namespace uikit {

enum class MsgKind { Warning, Information, Question, Critical };

struct MsgRecord {
    MsgKind kind;
    QString title;
    QString text;
    QPointer<QWidget> parent;
};

// A handler answers a box; for a question, true means "Yes".
using MsgHandler = std::function<bool(const MsgRecord&)>;
MsgHandler set_message_handler(MsgHandler handler); // empty: back to QMessageBox; returns the previous

void warning(QWidget* parent, const QString& title, const QString& text);
void information(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
bool question(QWidget* parent, const QString& title, const QString& text); // Yes/No, No is the default

// A window's title as the platform shows it: Qt adds the application's display name after it
// ("Başarılı — Tolvane") unless the title already ends with that name.
QString shown_title(const QString& title);
// The width a title bar needs to show that title whole, with the window manager's icon and buttons.
int title_bar_width(const QString& title);
// Widens a message box, once its contents are set, so that its title shows whole: QMessageBox sizes
// itself to its text and gives the title little room. Every box of the seam gets it.
void fit_title(QMessageBox& box);

enum class FileKind { Open, Save, Directory };
struct FileRequest {
    FileKind kind;
    QString caption;
    QString dir;    // start folder or suggested file
    QString filter; // "Resimler (*.png *.jpg)"
    QPointer<QWidget> parent;
};
// Answers the chosen path, or an empty text for a cancelled choice.
using FileHandler = std::function<QString(const FileRequest&)>;
FileHandler set_file_handler(FileHandler handler);

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter);
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter);
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir);

// Runs a modal dialog: QDialog::exec by default. Tests install a handler that fills the dialog's
// fields and accepts or rejects it (call dialog->accept()/reject() or its OK slot) and answers
// the dialog's result code, instead of blocking.
using DialogHandler = std::function<int(QDialog*)>;
DialogHandler set_dialog_handler(DialogHandler handler); // empty: back to exec; returns the previous
int exec_dialog(QDialog* dialog);

// What a recorder saw, and the answers it gives next: a plain record the test reads and fills.
struct RecordedMessages {
    QList<MsgRecord> boxes;
    QList<FileRequest> file_requests;
    QList<bool> answers;      // next question answers, front first
    QStringList file_answers; // next file chooser answers, front first
    bool default_answer = true;

    int count(MsgKind kind) const;
    const MsgRecord* last() const { return boxes.isEmpty() ? nullptr : &boxes.last(); }
    void clear() {
        boxes.clear();
        file_requests.clear();
    }
};

// For tests: records every box and answers questions from a queue (default answer when empty);
// file requests are answered from their own queue (empty text when empty). Restores on destruction.
class MessageRecorder : public RecordedMessages {
public:
    explicit MessageRecorder(bool default_answer = true);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

private:
    MsgHandler m_prev_msg;
    FileHandler m_prev_file;
};

} // namespace uikit
