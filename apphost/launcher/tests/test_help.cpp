// The program itself, given --help: it prints its usage and leaves no trace on disk.
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestHelp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void help_prints_usage_and_writes_nothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("long") << QStringList{u"--help"_s};
        QTest::newRow("short") << QStringList{u"-h"_s};
        // The @ is swapped for the temporary home, whose path exists only once the test body runs.
        // With that home at /tmp/t the program gets /tmp/t/veri, a folder it must not make when
        // --help comes along.
        QTest::newRow("with a data folder") << QStringList{u"--data-dir"_s, u"@/veri"_s, u"--help"_s};
        QTest::newRow("with the service") << QStringList{u"--serve"_s, u"--help"_s};
    }

    void help_prints_usage_and_writes_nothing() {
        QFETCH(QStringList, args);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        for (QString& a : args)
            a.replace(u'@', home.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME and the XDG folders all point below the temporary home, so a file written to a
        // default place lands where the sweep at the end finds it.
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        env.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"run"_s));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        p.start(QStringLiteral(TOLVANE_BIN), args);
        // A run that went on to open a window or serve would still be going after 30 seconds and
        // fail here.
        QVERIFY(p.waitForFinished(30000));
        // The exit code means something only after a normal exit, so that is checked first.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(out.startsWith(u"Kullanım / Usage: "_s), qPrintable(out));
        for (const QString& opt : {u"--data-dir"_s, u"--port"_s, u"--serve"_s, u"--help"_s})
            QVERIFY2(out.contains(opt), qPrintable(opt));
        QVERIFY2(out.contains(home.filePath(u"data"_s)), "the default data folder is named");
        // The service shares the data on the LAN: the help says where it listens.
        for (const QString& fact : {u"TOLVANE_BIND"_s, u"0.0.0.0"_s, u"18765"_s, u"ag_ayarlari.json"_s,
                                    u"PIN belirlenene kadar diğer PC'lere hiçbir veri sunulmaz"_s})
            QVERIFY2(out.contains(fact), qPrintable(fact));
        QVERIFY2(!out.contains(u"127.0.0.1 üzerindeki"_s) && !out.contains(u"on 127.0.0.1 ("_s),
                 qPrintable(out));
        QStringList left;
        // Hidden and System bring in dot files and broken links too, and an empty folder counts as
        // a trace as much as a file does.
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
    }
};

// Runs on a QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(TestHelp)
#include "test_help.moc"
