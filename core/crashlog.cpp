/*
 * Turns a fatal end into a dated log line, whether it comes through std::terminate, a signal in
 * FATAL_SIGNALS or a fatal Qt message. The terminate and Qt paths run as ordinary code and write
 * through append_crash_line; the signal path uses only buffers that install_crash_handler filled
 * beforehand. on_terminate ends in abort(), which raises SIGABRT into the signal handler, so
 * g_already_logged tells that handler the line is already there. Terminate reports run even when
 * install_crash_handler was never called, but the log line and the box need it.
 */
#include "core/crashlog.h"

#include "core/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <vector>

#include <cxxabi.h>
#include <execinfo.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace core {
namespace {

QMutex g_mutex; // guards g_data_dir and g_box
QString g_data_dir;
FatalBox g_box;
bool g_installed = false;
std::mutex g_reports_m; // guards g_reports
std::vector<TerminateReport> g_reports;
std::once_flag g_terminate_once;
// Every append to a log file holds the writers' turn; a writer waits for it at most two seconds
// (a mutex and a condition rather than a timed mutex, whose timed lock ThreadSanitizer cannot see).
std::mutex g_append_lock;
std::condition_variable g_append_free;
// The turn itself is this flag; g_append_lock is held just long enough to test or change it, never
// during file work.
bool g_append_busy = false;
// True while this thread holds the turn, so a nested append on the same thread is refused at once
// instead of waiting two seconds for itself.
thread_local bool t_in_append = false;
QtMessageHandler g_prev_qt_handler = nullptr;

// What the signal handler may touch: plain memory prepared in advance.
char g_log_path_c[4096] = {};
long g_utc_offset = 0;                           // seconds east of UTC, taken at install
volatile std::sig_atomic_t g_already_logged = 0; // a terminate or Qt fatal line is written; abort() follows
char g_altstack[64 * 1024];

const int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV (bellek erişim hatası)";
    case SIGBUS:
        return "SIGBUS (bellek hatası)";
    case SIGFPE:
        return "SIGFPE (aritmetik hata)";
    case SIGILL:
        return "SIGILL (geçersiz komut)";
    case SIGABRT:
        return "SIGABRT (program durduruldu)";
    }
    return "sinyal";
}

// --- async-signal-safe helpers: no allocation, no locale, no stdio

std::size_t put(char* buf, std::size_t pos, std::size_t cap, const char* s) {
    // Stops one byte short of cap and writes no terminator; the returned position is the length so
    // far, so calls chain and text that does not fit is cut.
    while (*s && pos + 1 < cap)
        buf[pos++] = *s++;
    return pos;
}

// Digits are produced lowest first into tmp, padded with zeros to width, then copied out
// backwards: 7 with width 2 becomes "07".
std::size_t put_num(char* buf, std::size_t pos, std::size_t cap, long long v, int width) {
    char tmp[24];
    int n = 0;
    const bool neg = v < 0;
    // Negating in unsigned arithmetic keeps the smallest long long from overflowing.
    unsigned long long u =
        neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        tmp[n++] = char('0' + u % 10);
        u /= 10;
    } while (u && n < 23);
    while (n < width && n < 23)
        tmp[n++] = '0';
    if (neg && pos + 1 < cap) buf[pos++] = '-';
    while (n > 0 && pos + 1 < cap)
        buf[pos++] = tmp[--n];
    return pos;
}

// Local "YYYY-MM-DD HH:MM:SS" from the clock and the offset taken at install (days-from-civil
// arithmetic instead of localtime, which is not safe in a signal handler).
std::size_t put_stamp(char* buf, std::size_t pos, std::size_t cap) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = static_cast<long long>(ts.tv_sec) + g_utc_offset;
    long long days = t / 86400;
    long long secs = t % 86400;
    // Division truncates toward zero, so a time before 1970 needs borrowing: t = -1 gives days 0
    // and secs -1, corrected to day -1 and 86399.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Days are counted from 1 March of year 0, which puts the leap day at the end of a counted
    // year. For days = 0, z is 719468, era 4, doe 135080, yoe 369 and doy 306; then mp is 10, so d
    // = 1 and m = 1, and the January correction lifts y from 1969 to 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the March before, so the calendar
    // year is one higher.
    if (m <= 2) ++y;
    pos = put(buf, pos, cap, "[");
    pos = put_num(buf, pos, cap, y, 4);
    pos = put(buf, pos, cap, "-");
    pos = put_num(buf, pos, cap, m, 2);
    pos = put(buf, pos, cap, "-");
    pos = put_num(buf, pos, cap, d, 2);
    pos = put(buf, pos, cap, " ");
    pos = put_num(buf, pos, cap, secs / 3600, 2);
    pos = put(buf, pos, cap, ":");
    pos = put_num(buf, pos, cap, (secs / 60) % 60, 2);
    pos = put(buf, pos, cap, ":");
    pos = put_num(buf, pos, cap, secs % 60, 2);
    pos = put(buf, pos, cap, "] ");
    return pos;
}

// write may take only part of the data, so the rest is offered again; an error or a zero result
// drops what remains, as a handler has nowhere to report it.
void write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n <= 0) return;
        data += n;
        len -= std::size_t(n);
    }
}

extern "C" void on_fatal_signal(int sig) {
    if (!g_already_logged) {
        char line[512];
        std::size_t pos = put_stamp(line, 0, sizeof line);
        pos = put(line, pos, sizeof line, "Ölümcül hata: ");
        pos = put(line, pos, sizeof line, signal_name(sig));
        pos = put(line, pos, sizeof line, "; program kapandı.\n");
        // An empty path means no folder was installed; the line then goes to stderr alone.
        if (g_log_path_c[0]) {
            const int fd = ::open(g_log_path_c, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                write_all(fd, line, pos);
                ::close(fd);
            }
        }
        write_all(STDERR_FILENO, line, pos);
    }
    // Die the way the signal means (core dump, exit status), now that the line is written.
    std::signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so the raised one stays pending and takes
    // the default action once this function returns.
    std::raise(sig);
}

// --- the rest runs in ordinary context

// The current call stack, outermost frame first, one indented line a frame.
QString call_stack(int skip) {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    // Without symbols the report simply carries an empty stack.
    if (!symbols) return QString();
    QString out = u"Çağrı yığını (en dıştan en içe):\n"_s;
    // backtrace lists the innermost frame first, hence the walk from the end; the lowest skip
    // entries, the error handling's own frames, are left out.
    for (int i = n - 1; i >= skip; --i)
        out += u"  "_s + QString::fromLocal8Bit(symbols[i]) + u"\n"_s;
    // The names live in the one block that backtrace_symbols allocated, so a single free releases
    // them all.
    std::free(symbols);
    return out;
}

// Starts from the texts for a terminate without an exception, then overwrites type and message
// when one is current.
FatalError current_error() {
    FatalError e{u"std::terminate"_s, u"yakalanmamış hata olmadan sonlandırma"_s, call_stack(3)};
    if (std::exception_ptr ex = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        e.type = demangle(type ? type->name() : nullptr);
        try {
            // An exception_ptr gives no access to its object, so it is thrown again and caught
            // here to reach what().
            std::rethrow_exception(ex);
        } catch (const std::exception& error) {
            e.message = QString::fromUtf8(error.what());
        } catch (...) {
            e.message = u"C++ dışı bir istisna"_s;
        }
    }
    return e;
}

[[noreturn]] void on_terminate() {
    const FatalError error = current_error();
    std::vector<TerminateReport> reports;
    {
        // Reports run from a copy, outside the lock, so a report that itself calls
        // add_terminate_report does not block on g_reports_m.
        std::lock_guard lock(g_reports_m);
        reports = g_reports;
    }
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        try {
            (*it)(error);
        } catch (...) {
        }
    }
    QString dir;
    FatalBox box;
    {
        // Folder and box are copied out because the mutex is not recursive and must be free while
        // the box is open or calls back into this code.
        QMutexLocker lock(&g_mutex);
        dir = g_data_dir;
        box = g_box;
    }
    if (g_installed) {
        const bool uncaught = std::current_exception() != nullptr;
        const QString what = uncaught ? error.message : u"std::terminate çağrıldı"_s;
        const QString text = u"Yakalanmamış hata: "_s + what + u"; program kapandı."_s;
        if (!append_crash_line(dir, text)) std::fprintf(stderr, "%s\n", qPrintable(text));
        // Set before the box and abort(), so the SIGABRT that follows adds no second line.
        g_already_logged = 1;
        if (box && on_gui_thread()) {
            try {
                box(u"Beklenmeyen Hata"_s, u"Program beklenmeyen bir hata yüzünden kapanıyor:\n\n"_s + what +
                                               u"\n\nAyrıntı: "_s + crash_log_path(dir));
            } catch (...) {
            }
        }
    }
    // With the handlers installed, this passes through on_fatal_signal, which restores the default
    // action and raises SIGABRT again.
    std::abort();
}

void put_terminate_handler() {
    // Both install_crash_handler and add_terminate_report come here, in either order; the handler
    // is set once.
    std::call_once(g_terminate_once, [] { std::set_terminate(on_terminate); });
}

void on_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type == QtFatalMsg) {
        // Logged before the message is passed on, since the previous handler may not return from a
        // fatal one.
        append_crash_line(crash_log_dir(), u"Qt ölümcül hata: "_s + msg + u"; program kapandı."_s);
        g_already_logged = 1;
    }
    if (g_prev_qt_handler) {
        g_prev_qt_handler(type, ctx, msg);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, ctx, msg)));
        if (type == QtFatalMsg) std::abort();
    }
}

} // namespace

bool on_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    // The class is tested by name, which needs no widgets header; without an application object
    // the answer is false.
    return app && app->inherits("QApplication") && QThread::currentThread() == app->thread();
}

QString crash_log_dir() {
    QMutexLocker lock(&g_mutex);
    return g_data_dir;
}

QString demangle(const char* name) {
    if (!name) return u"bilinmeyen hata"_s;
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that cannot be demangled is returned as it came. The buffer is malloc'ed by the
    // runtime, and freeing a null one does nothing.
    const QString out = QString::fromUtf8(status == 0 && plain ? plain : name);
    std::free(plain);
    return out;
}

void add_terminate_report(TerminateReport report) {
    {
        std::lock_guard lock(g_reports_m);
        g_reports.push_back(std::move(report));
    }
    // Called after the push, so a handler put in place here already finds this report.
    put_terminate_handler();
}

QString crash_log_path(const QString& data_dir) {
    return QDir(data_dir).filePath(QString::fromLatin1(CRASH_LOG_FILE));
}

QString crash_line(const QDateTime& when, const QString& text) {
    QString flat = text;
    // The pair goes first so that it becomes one blank: "a\r\nb" gives "a b", not two blanks.
    flat.replace(u"\r\n"_s, u" "_s);
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return u"["_s + when.toString(u"yyyy-MM-dd HH:mm:ss"_s) + u"] "_s + flat;
}

bool append_log_record(const QString& path, const QByteArray& record, bool make_folder) {
    if (t_in_append) return false; // a failure inside an append never waits for itself
    const QString folder = QFileInfo(path).absolutePath();
    {
        std::unique_lock lock(g_append_lock);
        // The predicate is checked under the lock, so a true result means the turn is free and can
        // be claimed before another writer sees it.
        if (!g_append_free.wait_for(lock, std::chrono::seconds(2), [] { return !g_append_busy; }))
            return false;
        g_append_busy = true;
    }
    struct Turn { // given back however the append ends
        Turn() { t_in_append = true; }
        ~Turn() {
            t_in_append = false;
            {
                std::lock_guard lock(g_append_lock);
                g_append_busy = false;
            }
            // Notified after the lock is released, so the woken writer can take it at once; one is
            // enough because only one can have the turn.
            g_append_free.notify_one();
        }
    } turn;
    bool ok = false;
    if (make_folder) QDir().mkpath(folder);
    if (QFileInfo(folder).isDir()) {
        QFile file(path);
        // Unbuffered, so the result of write reflects what reached the file rather than Qt's
        // buffer; a short write counts as failure.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            ok = file.write(record) == record.size();
            file.close();
        }
    }
    return ok;
}

bool append_crash_line(const QString& data_dir, const QString& text) {
    if (data_dir.isEmpty()) return false;
    return append_log_record(crash_log_path(data_dir), crash_line(core::now(), text).toUtf8() + '\n', true);
}

void install_crash_handler(const QString& data_dir, FatalBox box) {
    {
        QMutexLocker lock(&g_mutex);
        g_data_dir = data_dir;
        // An empty box leaves the earlier one in place.
        if (box) g_box = std::move(box);
        const QByteArray path = QFile::encodeName(crash_log_path(data_dir));
        // Room is kept for the terminator, so at most 4095 bytes of the path are copied.
        const std::size_t n = std::min<std::size_t>(std::size_t(path.size()), sizeof g_log_path_c - 1);
        std::memcpy(g_log_path_c, path.constData(), n);
        g_log_path_c[n] = '\0';
        g_utc_offset = QDateTime::currentDateTime().offsetFromUtc();
    }
    // Later calls end here. Hooking Qt again would make on_qt_message its own previous handler,
    // and a message would then recurse without end.
    if (g_installed) return;
    g_installed = true;
    QDir().mkpath(data_dir);

    put_terminate_handler();
    g_prev_qt_handler = qInstallMessageHandler(on_qt_message);

    // A stack overflow leaves no stack for the handler; give it one of its own.
    stack_t ss{};
    ss.ss_sp = g_altstack;
    ss.ss_size = sizeof g_altstack;
    ss.ss_flags = 0;
    const bool have_altstack = sigaltstack(&ss, nullptr) == 0;

    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // SA_ONSTACK is asked for only when the alternate stack was accepted; otherwise the handlers
    // run on the interrupted stack.
    sa.sa_flags = have_altstack ? SA_ONSTACK : 0;
    for (int sig : FATAL_SIGNALS)
        sigaction(sig, &sa, nullptr);
}

} // namespace core
