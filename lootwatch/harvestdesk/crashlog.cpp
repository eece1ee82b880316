/*
 * Formats error reports, appends them to the farm error log and passes uncaught errors on to a
 * replaceable handler. The error_report overloads narrow down to the one taking strings, so
 * reports share one layout. Uncaught errors arrive through the callback registered by
 * install_exception_hook and caught ones through report_exception; both end in exception_hook,
 * which prints, logs and forwards in that order. The handler is the shared state and is touched
 * only under its lock.
 */
#include "harvestdesk/crashlog.h"

#include "config/config.h"
#include "core/clock.h"
#include "core/crashlog.h"

#include <QDir>

#include <cstdio>
#include <mutex>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// Guards g_default. An empty g_default means that default_handler is used.
std::mutex g_default_lock;
DefaultHandler g_default;

std::once_flag g_install_once;

void write_out(FILE* stream, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
    std::fflush(stream);
}

} // namespace

QString crash_timestamp(const QDateTime& when) {
    QString text = when.toString(u"yyyy-MM-dd HH:mm:ss"_s);
    const int ms = when.time().msec();
    // Milliseconds become six digits padded with zeros: 45 ms gives 45000, written as ".045000".
    if (ms != 0) text += u".%1"_s.arg(qint64(ms) * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

QString crash_log_path() {
    return QDir(config::DATA_DIR()).filePath(QString::fromLatin1(CRASH_LOG_FILE));
}

bool append_crash_record(const QString& record) {
    return core::append_log_record(crash_log_path(), record.toUtf8(), false);
}

bool log_worker_error(const QString& text) {
    return append_crash_record(u"["_s + crash_timestamp(core::now()) + u"] WorkerThread Hatası: "_s + text +
                               u"\n"_s);
}

bool log_handle_event_error(const QString& report) {
    return append_crash_record(u"["_s + crash_timestamp(core::now()) + u"] handle_event Hatası:\n"_s +
                               report + u"\n"_s);
}

QString error_report(const QString& type_name, const QString& message, const QString& stack) {
    QString out = stack;
    // A stack without a final line feed gets one, so the type and message start on a line of their
    // own.
    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
    return out + type_name + u": "_s + message + u"\n"_s;
}

QString type_name_of(const std::exception& error) {
    return core::demangle(typeid(error).name());
}

QString error_report(const std::exception& error) {
    return error_report(type_name_of(error), QString::fromUtf8(error.what()));
}

QString error_report(const std::exception_ptr& error) {
    if (!error) return error_report(u"bilinmeyen hata"_s, QString());
    try {
        // The only way to look inside an exception_ptr is to throw it again and catch it by type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return error_report(e);
    } catch (...) {
        return error_report(u"bilinmeyen hata"_s, u"C++ dışı bir istisna"_s);
    }
}

void default_handler(const QString& exctype, const QString& value, const QString& tb) {
    write_out(stderr, error_report(exctype, value, tb));
}

DefaultHandler set_default_handler(DefaultHandler handler) {
    std::lock_guard lock(g_default_lock);
    DefaultHandler old = std::move(g_default);
    g_default = std::move(handler);
    return old;
}

void exception_hook(const QString& exctype, const QString& value, const QString& tb) {
    const QString report = error_report(exctype, value, tb);
    write_out(stdout, u"KRİTİK HATA: "_s + report + u"\n"_s);
    try {
        append_crash_record(u"\n["_s + crash_timestamp(core::now()) + u"] "_s + report + u"\n"_s);
    } catch (...) {
        // The log is best effort; the report has been printed already.
    }
    // The handler is copied under the lock and called after its release; a handler that calls
    // set_default_handler would otherwise block on the mutex its own thread holds.
    DefaultHandler forward;
    {
        std::lock_guard lock(g_default_lock);
        forward = g_default;
    }
    if (forward)
        forward(exctype, value, tb);
    else
        default_handler(exctype, value, tb);
}

void install_exception_hook() {
    std::call_once(g_install_once, [] {
        core::add_terminate_report(
            [](const core::FatalError& error) { exception_hook(error.type, error.message, error.stack); });
    });
}

void report_exception(const std::exception_ptr& error, const QString& where) {
    // These texts stay for a null pointer and for anything not derived from std::exception.
    QString type = u"bilinmeyen hata"_s, message = u"C++ dışı bir istisna"_s;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        type = type_name_of(e);
        message = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // The place of the error travels in the stack argument, so the report shows it above the type
    // and message.
    const QString stack = where.isEmpty() ? QString() : u"Olay işlenirken: "_s + where + u"\n"_s;
    exception_hook(type, message, stack);
}

} // namespace harvestdesk
