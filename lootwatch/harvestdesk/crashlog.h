#pragma once
// The farm window's records of errors, "farm_crash_error.log" in the farm data folder, and the hook
// of uncaught errors that writes them; the one terminate handler that runs the hook, and the one
// writer of log files (its lock, and why no path into a log can deadlock), are the crash log's in
// core/crashlog.h.
#include <QDateTime>
#include <QString>

#include <exception>
#include <functional>

namespace harvestdesk {

inline constexpr char CRASH_LOG_FILE[] = "farm_crash_error.log";

// Local date and time as YYYY-MM-DD HH:MM:SS.ffffff, without the point and fraction when the
// fraction is zero. The clock holds milliseconds, so the last three digits are always 0.
QString crash_timestamp(const QDateTime& when);

// The log file in the current farm data folder (config::DATA_DIR(), read now).
QString crash_log_path();

// Appends `record` with core::append_log_record. The folder is never created: without it nothing
// is written. False when nothing was written.
bool append_crash_record(const QString& record);

// "[ts] WorkerThread Hatası: <text>\n".
bool log_worker_error(const QString& text);
// "[ts] handle_event Hatası:\n<report>\n".
bool log_handle_event_error(const QString& report);

// The report of an error: its type and message on the last line, after the call stack when one is
// known; every line ends with a line feed.
QString error_report(const QString& type_name, const QString& message, const QString& stack = QString());
QString error_report(const std::exception& error);
QString error_report(const std::exception_ptr& error);
QString type_name_of(const std::exception& error);

// Prints "KRİTİK HATA: <report>" to standard output, appends "\n[ts] <report>\n" to the log (its
// failures swallowed) and hands the values to the default handler, which writes the report to
// standard error. It neither ends the program nor raises again.
void exception_hook(const QString& exctype, const QString& value, const QString& tb);

// The handler the hook forwards to; the one in place at start writes the report to standard error.
using DefaultHandler = std::function<void(const QString& exctype, const QString& value, const QString& tb)>;
DefaultHandler set_default_handler(DefaultHandler handler); // empty: back to standard error
void default_handler(const QString& exctype, const QString& value, const QString& tb);

// Has the one terminate handler (core/crashlog.h) run exception_hook for the uncaught exception,
// with the call stack, before the crash log's own line; the program then aborts. Idempotent.
void install_exception_hook();

// For the event loop boundary: exception_hook for a caught exception.
void report_exception(const std::exception_ptr& error, const QString& where = QString());

} // namespace harvestdesk
