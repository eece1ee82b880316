// The crash log: dated lines, and one line per fatal end whatever the path (signal, terminate,
// fatal Qt message). The fatal paths run in a forked child so the test process lives on.
#include "core/clock.h"
#include "shell/crashlog.h"
#include "uikit/messages.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QStringList log_lines(const QString& dir) {
    QFile f(core::crash_log_path(dir));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

enum class Fatal { Segv, Fpe, Terminate, QtFatal };

// Runs the fatal path in a child; answers the signal that ended it (0 for a normal exit).
int run_fatal_child(const QString& dir, Fatal how) {
    const pid_t pid = fork();
    if (pid == 0) {
        shell::install_crash_handler(dir);
        switch (how) {
        case Fatal::Segv:
            std::raise(SIGSEGV);
            break;
        case Fatal::Fpe:
            std::raise(SIGFPE);
            break;
        case Fatal::Terminate:
            try {
                throw std::runtime_error("kasa defteri bozuk");
            } catch (...) {
                std::terminate();
            }
        case Fatal::QtFatal:
            qFatal("sahne kurulamadı");
            break;
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

class TestCrashlog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void line_is_dated_and_flat();
    void fatal_end_leaves_one_dated_line_data();
    void fatal_end_leaves_one_dated_line();
    void uncaught_event_error_is_logged_and_shown_once();
    void terminate_runs_window_reports_once_before_the_line();
};

void TestCrashlog::line_is_dated_and_flat() {
    const QDateTime when(QDate(2024, 3, 9), QTime(7, 5, 3));
    QCOMPARE(core::crash_line(when, u"bir\nhata\r\nçıktı"_s), u"[2024-03-09 07:05:03] bir hata çıktı"_s);

    QTemporaryDir dir;
    const core::ClockFn prev = core::set_clock([when] { return when; });
    QVERIFY(core::append_crash_line(dir.path() + u"/yeni"_s, u"ilk"_s)); // the folder is created
    QVERIFY(core::append_crash_line(dir.path() + u"/yeni"_s, u"ikinci"_s));
    core::set_clock(prev);
    QCOMPARE(log_lines(dir.path() + u"/yeni"_s),
             QStringList({u"[2024-03-09 07:05:03] ilk"_s, u"[2024-03-09 07:05:03] ikinci"_s}));
    QVERIFY(!core::append_crash_line(QString(), u"x"_s));
}

void TestCrashlog::fatal_end_leaves_one_dated_line_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("segmentation fault") << int(Fatal::Segv) << int(SIGSEGV) << u"SIGSEGV"_s;
    QTest::newRow("arithmetic fault") << int(Fatal::Fpe) << int(SIGFPE) << u"SIGFPE"_s;
    QTest::newRow("uncaught exception, not logged twice by abort")
        << int(Fatal::Terminate) << int(SIGABRT) << u"kasa defteri bozuk"_s;
    QTest::newRow("fatal Qt message, not logged twice by abort")
        << int(Fatal::QtFatal) << int(SIGABRT) << u"sahne kurulamadı"_s;
}

void TestCrashlog::fatal_end_leaves_one_dated_line() {
    QFETCH(int, how);
    QFETCH(int, signal);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    uikit::MessageRecorder boxes; // a box the child might show is answered, never blocks
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    QCOMPARE(run_fatal_child(dir.path(), Fatal(how)), signal); // it still ends as the fault means
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);

    const QStringList lines = log_lines(dir.path());
    QCOMPARE(lines.size(), 1);
    const QRegularExpression re(u"^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\] (.+)$"_s);
    const QRegularExpressionMatch m = re.match(lines.first());
    QVERIFY2(m.hasMatch(), qPrintable(lines.first()));
    QVERIFY2(m.captured(2).contains(mentions), qPrintable(lines.first()));
    // The stamp is local time, also when written from inside a signal handler.
    const QDateTime stamp = QDateTime::fromString(m.captured(1), u"yyyy-MM-dd HH:mm:ss"_s);
    QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after, qPrintable(m.captured(1)));
}

// The farm window started by the launcher hooks its record into the one terminate handler: each
// report runs once, the latest first, with the error's type and message, and the log still gets
// its one line.
void TestCrashlog::terminate_runs_window_reports_once_before_the_line() {
    QTemporaryDir dir;
    const QString reports = dir.filePath(u"reports.txt"_s);
    const QString log = core::crash_log_path(dir.path());
    uikit::MessageRecorder boxes;
    const pid_t pid = fork();
    if (pid == 0) {
        shell::install_crash_handler(dir.path());
        for (const char* name : {"ilk", "son"}) {
            core::add_terminate_report([reports, log, name](const core::FatalError& e) {
                QFile f(reports);
                if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
                f.write(QByteArray(name) + ' ' + e.type.toUtf8() + ": " + e.message.toUtf8() + '\n');
                if (QFile::exists(log)) f.write("the line came first\n");
            });
        }
        try {
            throw std::runtime_error("kasa defteri bozuk");
        } catch (...) {
            std::terminate();
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    QFile f(reports);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()),
             u"son std::runtime_error: kasa defteri bozuk\nilk std::runtime_error: kasa defteri bozuk\n"_s);
    const QStringList lines = log_lines(dir.path());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(u"kasa defteri bozuk"_s), qPrintable(lines.first()));
}

void TestCrashlog::uncaught_event_error_is_logged_and_shown_once() {
    QTemporaryDir dir;
    shell::install_crash_handler(dir.path());
    uikit::MessageRecorder boxes;
    shell::report_uncaught(u"QPushButton"_s, u"stok listesi okunamadı"_s);
    shell::report_uncaught(u"QPushButton"_s, u"stok listesi okunamadı"_s); // a repeat: logged, no second box
    QCOMPARE(boxes.count(uikit::MsgKind::Critical), 1);
    QVERIFY(boxes.last()->text.contains(u"stok listesi okunamadı"_s));
    QVERIFY(boxes.last()->text.contains(core::crash_log_path(dir.path())));
    const QStringList lines = log_lines(dir.path());
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.first().contains(u"QPushButton"_s));
    // Another failure is not held back by the first one's box.
    shell::report_uncaught(u"QPushButton"_s, u"satış listesi okunamadı"_s);
    QCOMPARE(boxes.count(uikit::MsgKind::Critical), 2);
}

QTEST_MAIN(TestCrashlog)
#include "test_crashlog.moc"
