// tolvane --serve as a host PC runs it: the lean service binary takes the launcher's place, serves,
// and holds none of the desk's window, image, OCR or multimedia libraries.
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

// Port 0 lets the system pick a free port. The socket closes on return, which releases the number
// for the program to bind. TCP and UDP ports are counted apart, so the probe uses the kind that
// will be needed.
int free_port(bool udp) {
    if (udp) {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0);
        return s.localPort();
    }
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

class TestServe : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serve_runs_the_lean_binary_without_a_window_stack();
};

void TestServe::serve_runs_the_lean_binary_without_a_window_stack() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const int port = free_port(false);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In a build with the address sanitizer a leak report would change the exit code checked at
    // the end.
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    env.insert(u"TOLVANE_BIND"_s, u"127.0.0.1"_s);
    env.insert(u"TOLVANE_DISCOVERY"_s, u"127.0.0.1:%1"_s.arg(free_port(true)));
    env.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
    // Declared after the folder, so it is destroyed first: when a check fails early, the process
    // is killed before its data folder is removed.
    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(TOLVANE_BIN),
               {u"--serve"_s, u"--data-dir"_s, root.filePath(u"veri"_s), u"--port"_s, QString::number(port)});
    QByteArray out;
    // Each readAll() drains the channel, so the output is gathered in out. An early end of the
    // process also stops the wait, and the next check then shows what it printed.
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += host.readAll()).contains("LAN: ") || host.state() == QProcess::NotRunning, 20000);
    QVERIFY2(out.contains("data service listening: http://127.0.0.1:" + QByteArray::number(port)),
             out.constData());

    // The process id is still that of the started TOLVANE_BIN, so a different exe behind it means
    // the program was replaced in place, not run as a child.
    const QString proc = u"/proc/%1/"_s.arg(host.processId());
    QVERIFY2(QFile::symLinkTarget(proc + u"exe"_s).endsWith(u"/tolvane-serve"_s),
             qPrintable(QFile::symLinkTarget(proc + u"exe"_s)));
    QFile maps(proc + u"maps"_s);
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray loaded = maps.readAll();
    // Shows that the map was really read before missing names count as proof.
    QVERIFY(loaded.contains("libdataservice.so"));
    for (const char* lib : {"libQt6Widgets", "libQt6Gui", "libQt6Multimedia", "libtesseract", "libopencv",
                            "libxcb", "libX11", "libGL", "libshell.so", "libharvestdesk.so"})
        QVERIFY2(!loaded.contains(lib), lib);

    // Ctrl+C or SIGTERM ends it the ordinary way.
    host.terminate();
    QVERIFY(host.waitForFinished(20000));
    out += host.readAll();
    // A process killed by the signal itself would report CrashExit.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    QVERIFY2(out.contains("Kapatılıyor / shutting down"), out.constData());
}

QTEST_GUILESS_MAIN(TestServe)
#include "test_serve.moc"
