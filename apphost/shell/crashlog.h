#pragma once
// The one handler of uncaught errors. Every path (std::terminate, a fatal signal, a fatal Qt
// message, an exception that reached the event dispatch) writes one dated line
// "[YYYY-MM-DD HH:MM:SS] ..." to the crash log in the data folder and, where that is still safe,
// shows a message; none ends the program silently.
#include <QDateTime>
#include <QString>

class QWidget;

namespace shell {

inline constexpr const char* CRASH_LOG_FILE = "tolvane_crash_error.log";

QString crash_log_path(const QString& data_dir);

// "[YYYY-MM-DD HH:MM:SS] text" (line breaks of text become blanks, so one error is one line).
QString crash_line(const QDateTime& when, const QString& text);

// Appends crash_line(core::now(), text) and a line feed; false when the log cannot be written.
bool append_crash_line(const QString& data_dir, const QString& text);

// Installs the handlers for std::terminate, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and fatal Qt
// messages, logging into data_dir. A later call only moves the log to another folder.
void install_crash_handler(const QString& data_dir);

// An exception caught at the top of the event dispatch: logged, and shown in a box on the GUI
// thread (at most one box at a time and one per ten seconds, so an error repeated by every paint
// cannot bury the user in boxes). The program goes on.
void report_uncaught(const QString& where, const QString& what);

// A failure that was caught where it happened but that no box has shown (a tab's refresh that
// threw): one line in the crash log of `data_dir` (the installed folder when empty) and a warning
// naming `where` (Turkish, "stok sekmesi yenileme"), under the same rule of boxes.
void report_failure(const QString& where, const QString& what, QWidget* parent = nullptr,
                    const QString& data_dir = QString());

} // namespace shell
