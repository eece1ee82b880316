/*
 * Checks launcher::parse_args and launcher::help_text by calling them directly, without starting
 * the program. Qt Test runs each slot ending in _data first and then calls the slot of the same
 * name once per row. Accepted command lines are compared field by field with their row, refused
 * ones by what their error text mentions. The help text is checked on its own, against a fixed
 * program name and folder.
 */
#include "launcher/options.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads_options_data();
    void reads_options();
    void refuses_bad_command_lines_data();
    void refuses_bad_command_lines();
    void help_names_every_option();
};

void TestOptions::reads_options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("data_dir");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("serve");
    QTest::addColumn<bool>("farm");
    QTest::addColumn<bool>("help");
    QTest::newRow("nothing gives the defaults")
        << QStringList{} << QString() << 8765 << false << false << false;
    // The arguments arrive already split, so a path with a space stays one value and needs no
    // quotes.
    QTest::newRow("separate values") << QStringList{u"--data-dir"_s, u"/tmp/x y"_s, u"--port"_s, u"9000"_s}
                                     << u"/tmp/x y"_s << 9000 << false << false << false;
    // Port 1 here and 65535 in the next row are the two ends of the accepted range.
    QTest::newRow("inline values") << QStringList{u"--data-dir=/d"_s, u"--port=1"_s} << u"/d"_s << 1 << false
                                   << false << false;
    QTest::newRow("headless service")
        << QStringList{u"--serve"_s, u"--port"_s, u"65535"_s} << QString() << 65535 << true << false << false;
    QTest::newRow("farm window") << QStringList{u"--farm"_s} << QString() << 8765 << false << true << false;
    QTest::newRow("short help") << QStringList{u"-h"_s} << QString() << 8765 << false << false << true;
    QTest::newRow("last value wins") << QStringList{u"--port"_s, u"1000"_s, u"--port"_s, u"2000"_s}
                                     << QString() << 2000 << false << false << false;
}

void TestOptions::reads_options() {
    QFETCH(QStringList, args);
    const launcher::LaunchOptions o = launcher::parse_args(args);
    // Checked first, so a line refused by mistake shows its message rather than a mismatched
    // field.
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
    QTEST(o.data_dir, "data_dir");
    QTEST(o.port, "port");
    QTEST(o.serve, "serve");
    QTEST(o.farm, "farm");
    QTEST(o.help, "help");
}

void TestOptions::refuses_bad_command_lines_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("unknown option") << QStringList{u"--verbose"_s} << u"--verbose"_s;
    QTest::newRow("stray argument") << QStringList{u"foo"_s} << u"foo"_s;
    QTest::newRow("missing port value") << QStringList{u"--port"_s} << u"--port"_s;
    QTest::newRow("port not a number") << QStringList{u"--port"_s, u"abc"_s} << u"abc"_s;
    // The row looks for 65535, so the message has to name the upper limit and not just repeat the
    // 0.
    QTest::newRow("port zero") << QStringList{u"--port=0"_s} << u"65535"_s;
    QTest::newRow("port too big") << QStringList{u"--port"_s, u"70000"_s} << u"70000"_s;
    // An empty data_dir means the default folder in LaunchOptions, so an empty value given
    // outright must be an error or it would pass for that default.
    QTest::newRow("empty data dir") << QStringList{u"--data-dir="_s} << u"--data-dir"_s;
    QTest::newRow("flag with a value") << QStringList{u"--serve=yes"_s} << u"--serve"_s;
    QTest::newRow("serve and farm together") << QStringList{u"--serve"_s, u"--farm"_s} << u"--farm"_s;
}

void TestOptions::refuses_bad_command_lines() {
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    const launcher::LaunchOptions o = launcher::parse_args(args);
    QVERIFY(!o.error.isEmpty());
    QVERIFY2(o.error.contains(mentions), qPrintable(o.error));
    QVERIFY2(o.error.contains(u" / "_s), "Turkish and English");
}

void TestOptions::help_names_every_option() {
    const QString help = launcher::help_text(u"tolvane"_s, u"/home/u/.local/share/TolvaneSuite"_s);
    for (const QString& opt : {u"--data-dir"_s, u"--port"_s, u"--serve"_s, u"--farm"_s, u"--help"_s})
        QVERIFY2(help.contains(opt), qPrintable(opt));
    QVERIFY(help.contains(u"/home/u/.local/share/TolvaneSuite"_s));
    // Written as a number rather than DEFAULT_PORT, so a changed default fails here.
    QVERIFY(help.contains(u"8765"_s));
}

QTEST_GUILESS_MAIN(TestOptions)
#include "test_options.moc"
