// The farm program itself, started with arguments it only reads: --help prints what it does, an
// argument it does not know is refused; neither opens a window nor leaves anything on disk.
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Starts the built program as a child process with each row of arguments and checks its exit code,
// its message and the stream it wrote to. Each row gets a new, empty home with the data, config
// and cache folders pointed inside it, so a file or folder the program makes shows up when the
// home is listed at the end. The test needs no window itself and runs without a GUI application.
class TestProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Help ends with 0 and a refused argument with 2. The pair -platform offscreen belongs to Qt
    // and must be passed over, so the argument named in the message is the first one that is
    // neither Qt's nor the program's.
    void arguments_it_only_reads_touch_nothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said"); // on standard output for help, else on standard error
        QTest::newRow("help") << QStringList{u"--help"_s} << 0 << u"Kullanım / Usage: "_s;
        QTest::newRow("help after a Qt option")
            << QStringList{u"-platform"_s, u"offscreen"_s, u"-h"_s} << 0 << u"Kullanım / Usage: "_s;
        QTest::newRow("misspelt option")
            << QStringList{u"--hlep"_s} << 2 << u"Bilinmeyen seçenek / unknown option: --hlep"_s;
        QTest::newRow("stray word") << QStringList{u"oturum.db"_s} << 2
                                    << u"Bilinmeyen seçenek / unknown option: oturum.db"_s;
        QTest::newRow("unknown option after a Qt option")
            << QStringList{u"-platform"_s, u"offscreen"_s, u"--data-dir"_s, u"x"_s} << 2
            << u"Bilinmeyen seçenek / unknown option: --data-dir"_s;
    }
    void arguments_it_only_reads_touch_nothing() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, said);
        QTemporaryDir home, runtime; // the session's runtime folder is the desktop's, not ours
        QVERIFY(home.isValid() && runtime.isValid());
        // Qt expects the runtime folder to be open to its owner alone and warns about it
        // otherwise.
        QVERIFY(
            QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home.path());
        // These folders are named but not created, so even an empty one found later was made by
        // the program.
        env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        env.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        p.start(QStringLiteral(FARM_BIN), args);
        QVERIFY(p.waitForStarted(10000));
        // A program that enters its event loop would not end by itself. It is killed and waited
        // for before QFAIL, which returns from the function at once.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            QFAIL("the program did not end: a window was opened");
        }
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), code);
        // Only the expected stream is read, so the right text on the wrong stream fails.
        const QString out =
            QString::fromUtf8(code == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
        QVERIFY2(out.contains(said), qPrintable(out));
        if (code != 0) QVERIFY2(out.contains(u" --help"_s), qPrintable(out));
        QStringList left;
        // Hidden and system entries are listed as well, since settings often go into dot folders,
        // and folders count even when they are empty.
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
