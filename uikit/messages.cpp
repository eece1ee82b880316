/*
 * Sends message boxes, file choosers and modal dialogs through three replaceable handlers. The
 * public calls meet in show, choose and exec_dialog, which pass the request to an installed
 * handler and open the blocking Qt dialog only when there is none. Each setter returns the handler
 * it replaces, which lets MessageRecorder step in front and restore the earlier state when it
 * ends. The handlers are plain globals without a lock, so set them and open dialogs on the GUI
 * thread.
 */
#include "uikit/messages.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

using namespace Qt::StringLiterals;

namespace uikit {
namespace {
MsgHandler g_msg_handler;
FileHandler g_file_handler;
DialogHandler g_dialog_handler;

// Room in a title bar besides the title: the window manager's icon, its three buttons and margins.
constexpr int TITLE_BAR_EXTRA = 150;

// An installed handler's answer is returned as it is, whatever the kind. Without one, only a
// question can answer false: the other kinds return true however the box was closed.
bool show(MsgKind kind, QWidget* parent, const QString& title, const QString& text) {
    const MsgRecord rec{kind, title, text, QPointer<QWidget>(parent)};
    if (g_msg_handler) return g_msg_handler(rec);
    QMessageBox::Icon icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case MsgKind::Warning:
        break;
    case MsgKind::Information:
        icon = QMessageBox::Information;
        break;
    case MsgKind::Critical:
        icon = QMessageBox::Critical;
        break;
    case MsgKind::Question:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    // No is the default, so pressing Enter at once does not confirm a question; Escape counts as
    // No too.
    box.setDefaultButton(kind == MsgKind::Question ? QMessageBox::No : QMessageBox::Ok);
    fit_title(box);
    const int answer = box.exec();
    return kind != MsgKind::Question || answer == QMessageBox::Yes;
}

QString choose(FileKind kind, QWidget* parent, const QString& caption, const QString& dir,
               const QString& filter) {
    const FileRequest req{kind, caption, dir, filter, QPointer<QWidget>(parent)};
    if (g_file_handler) return g_file_handler(req);
    switch (kind) {
    case FileKind::Open:
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    case FileKind::Save:
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    case FileKind::Directory:
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    }
    return QString();
}
} // namespace

QString shown_title(const QString& title) {
    // Qt puts the application's display name after a window's own title, unless it ends with it.
    const QString name = QGuiApplication::applicationDisplayName();
    // An empty title gets past this line when a display name is set, and the next line then shows
    // the name alone. "About Tolvane" under the name "Tolvane" stays as it is.
    if (name.isEmpty() || title.endsWith(name)) return title.isEmpty() ? name : title;
    return title.isEmpty() ? name : title + u" \u2014 "_s + name;
}

// An estimate, as the platform may draw the title bar in another font: a title 200 pixels wide in
// the bold application font asks for 350.
int title_bar_width(const QString& title) {
    QFont f = QApplication::font();
    f.setBold(true);
    return QFontMetrics(f).horizontalAdvance(shown_title(title)) + TITLE_BAR_EXTRA;
}

void fit_title(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    int need = title_bar_width(box.windowTitle());
    // With 1366 usable pixels the spacer is at most 1326 wide, so the box still fits and a longer
    // title is cut.
    if (const QScreen* screen = box.screen()) need = std::min(need, screen->availableGeometry().width() - 40);
    // The box sizes itself to its layout's minimum width when shown; a spacer row widens that.
    grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  std::max(1, grid->columnCount()));
}

MsgHandler set_message_handler(MsgHandler handler) {
    // The moved-from global is in an unspecified state until the next line assigns it.
    MsgHandler old = std::move(g_msg_handler);
    g_msg_handler = std::move(handler);
    return old;
}

FileHandler set_file_handler(FileHandler handler) {
    FileHandler old = std::move(g_file_handler);
    g_file_handler = std::move(handler);
    return old;
}

void warning(QWidget* parent, const QString& title, const QString& text) {
    show(MsgKind::Warning, parent, title, text);
}
void information(QWidget* parent, const QString& title, const QString& text) {
    show(MsgKind::Information, parent, title, text);
}
void critical(QWidget* parent, const QString& title, const QString& text) {
    show(MsgKind::Critical, parent, title, text);
}
bool question(QWidget* parent, const QString& title, const QString& text) {
    return show(MsgKind::Question, parent, title, text);
}

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
    return choose(FileKind::Open, parent, caption, dir, filter);
}
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
    return choose(FileKind::Save, parent, caption, dir, filter);
}
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    return choose(FileKind::Directory, parent, caption, dir, QString());
}

DialogHandler set_dialog_handler(DialogHandler handler) {
    DialogHandler old = std::move(g_dialog_handler);
    g_dialog_handler = std::move(handler);
    return old;
}

int exec_dialog(QDialog* dialog) {
    // 0 is QDialog::Rejected, so a null dialog reads as a cancelled one, and the handler is not
    // asked.
    if (!dialog) return 0;
    if (g_dialog_handler) return g_dialog_handler(dialog);
    return dialog->exec();
}

// Both handlers capture this, so recorders that overlap must end in reverse order, each putting
// back what it found. The dialog handler is left alone: exec_dialog still blocks unless a test
// sets its own.
MessageRecorder::MessageRecorder(bool default_answer_) {
    default_answer = default_answer_;
    m_prev_msg = set_message_handler([this](const MsgRecord& rec) {
        boxes.append(rec);
        // Only questions use up a queued answer; other boxes are recorded and answered true.
        if (rec.kind != MsgKind::Question) return true;
        if (!answers.isEmpty()) return answers.takeFirst();
        return default_answer;
    });
    m_prev_file = set_file_handler([this](const FileRequest& req) {
        file_requests.append(req);
        return file_answers.isEmpty() ? QString() : file_answers.takeFirst();
    });
}

MessageRecorder::~MessageRecorder() {
    set_message_handler(std::move(m_prev_msg));
    set_file_handler(std::move(m_prev_file));
}

int RecordedMessages::count(MsgKind kind) const {
    int n = 0;
    for (const auto& b : boxes)
        if (b.kind == kind) ++n;
    return n;
}

} // namespace uikit
