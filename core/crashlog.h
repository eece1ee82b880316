#pragma once
// The program's one crash log and its one handler of a fatal end. Every fatal path (std::terminate,
// a fatal signal, a fatal Qt message) writes one dated line "[YYYY-MM-DD HH:MM:SS] ..." to the
// crash log of the data folder; none ends the program silently. Windows hook in: a terminate
// report (the farm window's record of the error with its call stack) and a box that tells the
// user, shown where that is still safe.
#include <QDateTime>
#include <QString>

#include <functional>

namespace core {

inline constexpr const char* CRASH_LOG_FILE = "tolvane_crash_error.log";

QString crash_log_path(const QString& data_dir);

// "[YYYY-MM-DD HH:MM:SS] text" (line breaks of text become blanks, so one error is one line).
QString crash_line(const QDateTime& when, const QString& text);

// Appends crash_line(core::now(), text) and a line feed to the crash log of data_dir, making the
// folder when it is missing; false when the log cannot be written.
bool append_crash_line(const QString& data_dir, const QString& text);

// Appends `record` to the log file at `path` with one write: the one writer of the program's
// logs (this crash log and the farm window's). Every append, from any thread, goes through one
// process-wide lock held only for one open, write and close; a writer that cannot get it within
// two seconds, or that fails inside an append of its own, drops its record rather than wait, so no
// path into a log can deadlock. The folder is made first when `make_folder`, else a missing folder
// gets nothing. False when nothing was written.
bool append_log_record(const QString& path, const QByteArray& record, bool make_folder);

// The folder that install_crash_handler logs into (empty before).
QString crash_log_dir();

// Shows a fatal error to the user: a title and a text. Called on the GUI thread only.
using FatalBox = std::function<void(const QString& title, const QString& text)>;
// Whether the calling thread is the GUI thread of a widget application (boxes may be shown).
bool on_gui_thread();

// Installs the handlers for std::terminate, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and fatal Qt
// messages, logging into data_dir; an uncaught exception is also shown with `box` on the GUI
// thread. A later call only moves the log to another folder (and replaces the box when given one).
void install_crash_handler(const QString& data_dir, FatalBox box = {});

// What std::terminate found: the uncaught exception's type and message, and the call stack.
struct FatalError {
    QString type;    // demangled; "std::terminate" without an exception
    QString message; // what(), or a Turkish sentence
    QString stack;   // "Çağrı yığını (en dıştan en içe):\n  frame\n..."
};
using TerminateReport = std::function<void(const FatalError& error)>;
// Adds a report that std::terminate runs (the latest added first, before the crash log's line),
// and puts the terminate handler in place if nothing did yet. The program then aborts.
void add_terminate_report(TerminateReport report);

// The readable name of a mangled type name; "bilinmeyen hata" for none.
QString demangle(const char* name);

} // namespace core
