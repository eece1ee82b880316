// The data folder's opener: its exit code decides, the path is one argument, and a failure reaches
// the network dialog's "Hata" box through the real service.
#include "core/records.h"
#include "setupforms/setupforms.h"
#include "shell/desk.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A stand-in for xdg-open: a shell script with `body`.
QString write_opener(const QTemporaryDir& dir, const QString& name, const QString& body) {
    // An empty return means the script could not be created. Otherwise the caller gets the full
    // path inside `dir`, so the script lives exactly as long as the temporary folder does.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    f.close();
    // The execute bit lets the script be started as a program in its own right. The file is closed
    // before this, because Linux refuses to execute a file that is still open for writing.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A missing file and an empty one both come back as an empty array, so a comparison with the
// expected text fails in either case.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Matches the whole label, emoji included, and gives the first hit in child order, or null when no
// button carries the text.
QPushButton* button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

} // namespace

class TestFolderOpen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answer_follows_the_exit_data();
    void answer_follows_the_exit();
    void path_is_one_argument();
    void kept_running_counts_as_opened_and_is_not_killed();
    void a_request_thread_gets_the_openers_real_answer();
    void failure_reaches_the_dialog();
};

void TestFolderOpen::answer_follows_the_exit_data() {
    QTest::addColumn<QString>("body"); // empty: no such program
    QTest::addColumn<bool>("opened");
    QTest::newRow("exits 0") << u"exit 0"_s << true;
    QTest::newRow("no file manager (xdg-open exits 3)")
        << u"echo 'no method available' >&2; exit 3"_s << false;
    QTest::newRow("the action failed (exits 4)") << u"exit 4"_s << false;
    // `$$` is the script's own process number, so it dies by a signal and leaves no exit code of
    // its own. That ending has to count as a failure too.
    QTest::newRow("killed") << u"kill -9 $$"_s << false;
    QTest::newRow("not installed") << QString() << false;
}
void TestFolderOpen::answer_follows_the_exit() {
    QFETCH(QString, body);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    // The folder `yok` is never created inside the fresh temporary folder, so this path names no
    // program whatever is installed on the machine.
    const QString program =
        body.isEmpty() ? dir.filePath(u"yok/xdg-open"_s) : write_opener(dir, u"opener"_s, body);
    QCOMPARE(shell::open_folder_with(program, dir.path(), 10000), opened);
    QTRY_COMPARE(shell::folder_openers_running(), 0);
}

void TestFolderOpen::path_is_one_argument() {
    QTemporaryDir dir;
    const QString seen = dir.filePath(u"seen"_s);
    // The script writes the argument count, a bar and the first argument. A path handed over whole
    // gives `1|<path>`, while one split at its spaces would show a higher count and a shorter
    // text.
    const QString program =
        write_opener(dir, u"opener"_s, u"printf '%s|%s' \"$#\" \"$1\" > '"_s + seen + u"'"_s);
    // Spaces, a semicolon, a command substitution, both kinds of quote and a star: each would
    // change meaning if a shell read the path. The folder itself is not created, since the script
    // only records the name it was given.
    const QString folder = dir.filePath(u"Veri Klasörü; $(touch bozuk) 'x' \"y\" *"_s);
    QVERIFY(shell::open_folder_with(program, folder, 10000));
    QCOMPARE(QString::fromUtf8(read_all(seen)), u"1|"_s + folder);
    QVERIFY(!QFile::exists(dir.filePath(u"bozuk"_s)));
}

// A file manager that stays in the foreground: the wait ends, the process goes on and ends by itself.
void TestFolderOpen::kept_running_counts_as_opened_and_is_not_killed() {
    QTemporaryDir dir;
    const QString go = dir.filePath(u"go"_s);
    const QString ended = dir.filePath(u"ended"_s);
    const QString program = write_opener(
        dir, u"opener"_s, u"while [ ! -e '"_s + go + u"' ]; do sleep 0.05; done; touch '"_s + ended + u"'"_s);
    // The script loops until `go` exists, which is not yet the case, so the 200 ms run out with
    // the process alive. That has to be answered with true, and the process must still be counted
    // afterwards.
    QVERIFY(shell::open_folder_with(program, dir.path(), 200));
    QCOMPARE(shell::folder_openers_running(), 1);
    // Opening for writing creates the file, which is all the script waits for. Its `touch` of
    // `ended` is the last command, so that file proves the script was not cut short.
    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY(QFile::exists(ended));
    QTRY_COMPARE(shell::folder_openers_running(), 0);
}

// A request over HTTP asks on a thread of its own; the GUI thread keeps running meanwhile.
void TestFolderOpen::a_request_thread_gets_the_openers_real_answer() {
    QTemporaryDir dir;
    const QString good = write_opener(dir, u"good"_s, u"exit 0"_s);
    const QString bad = write_opener(dir, u"bad"_s, u"exit 3"_s);
    std::atomic<int> answers{0};
    // Both start values are the opposite of what is expected, so an answer that was never written
    // fails the checks below.
    bool good_answer = false;
    bool bad_answer = true;
    std::thread asker([&] {
        good_answer = shell::open_folder_with(good, dir.path(), 10000);
        bad_answer = shell::open_folder_with(bad, dir.path(), 10000);
        answers = 2;
    });
    // Waiting this way keeps the GUI thread's event loop turning while the other thread asks. The
    // two plain bools are read after the join, which makes the thread's writes visible here.
    QTRY_COMPARE(answers.load(), 2);
    asker.join();
    QVERIFY(good_answer);
    QVERIFY(!bad_answer);
    QTRY_COMPARE(shell::folder_openers_running(), 0);
}

void TestFolderOpen::failure_reaches_the_dialog() {
    QTemporaryDir dir;
    shell::DeskOptions opts;
    opts.data_dir = dir.path();
    opts.port = -1;
    opts.window.with_strips = false;
    opts.window.with_module_tabs = false;
    opts.window.poll_interval_ms = 0;
    opts.folder_opener = write_opener(dir, u"opener"_s, u"exit 3"_s);
    QString title;
    QString error;
    std::unique_ptr<shell::Desk> desk = shell::Desk::open(opts, &title, &error);
    QVERIFY2(desk, qPrintable(error));

    uikit::MessageRecorder boxes;
    const QVariantMap local{{u"standalone_mode"_s, true}, {u"data_dir"_s, opts.data_dir}};
    setupforms::NetworkSystemDialog dialog(nullptr, desk->api(), desk->window()->state, local, {});
    QPushButton* open = button(&dialog, u"📂 Klasörü Aç"_s);
    QVERIFY(open);
    open->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.at(0).kind, uikit::MsgKind::Warning);
    QCOMPARE(boxes.boxes.at(0).title, u"Hata"_s);
    QVERIFY2(boxes.boxes.at(0).text.startsWith(u"Klasör açılamadı"_s), qPrintable(boxes.boxes.at(0).text));

    // An opener that works says nothing.
    desk.reset();
    // The first desk is released before another opens on the same data folder. The recorder is
    // then cleared, so the count of 0 at the end speaks of the second click alone.
    opts.folder_opener = write_opener(dir, u"works"_s, u"exit 0"_s);
    desk = shell::Desk::open(opts, &title, &error);
    QVERIFY2(desk, qPrintable(error));
    boxes.clear();
    setupforms::NetworkSystemDialog again(nullptr, desk->api(), desk->window()->state, local, {});
    button(&again, u"📂 Klasörü Aç"_s)->click();
    QCOMPARE(boxes.boxes.size(), 0);
    QTRY_COMPARE(shell::folder_openers_running(), 0);
}

QTEST_MAIN(TestFolderOpen)
#include "test_folder_open.moc"
