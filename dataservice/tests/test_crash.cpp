// A writer killed with SIGKILL in the middle of its writes leaves a database that opens with
// every committed write and no half of one; one killed after its data file was deleted while it
// was idle leaves a -wal that the next start tells to keep, beside the backup it names.
#include "dataservice/dataservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <QFileInfo>

using namespace Qt::StringLiterals;

class TestCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_writer_loses_nothing_committed() {
        QTemporaryDir dir;
        qint64 last = 0;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationDirPath() + u"/dataservice_crash_writer"_s,
                        {dir.path()});
            QVERIFY(child.waitForStarted(5000));
            qint64 committed = 0;
            QByteArray buf;
            QElapsedTimer t;
            t.start();
            const qint64 target = 40 + round * 17;
            while (committed < target && t.elapsed() < 30000) {
                child.waitForReadyRead(1000);
                buf += child.readAllStandardOutput();
                qsizetype nl;
                while ((nl = buf.indexOf('\n')) >= 0) {
                    const QByteArray line = buf.left(nl);
                    buf.remove(0, nl + 1);
                    if (line.startsWith("committed ")) committed = line.mid(10).toLongLong();
                }
                if (child.state() != QProcess::Running) break;
            }
            QVERIFY2(committed >= target, child.readAllStandardError().constData());
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(5000));
            last += committed;

            QString err;
            auto svc = dataservice::Service::open(dir.path(), &err);
            QVERIFY2(svc, qPrintable(err));
            const QVariantMap st = svc->state();
            const QVariantList sales = st.value(u"sales"_s).toList();
            const QVariantList archive = st.value(u"price_history"_s).toList();
            // Every write reported as committed is there; at most the one in flight got further.
            qint64 sold_total = 0;
            for (const QVariant& lot : st.value(u"inventory"_s).toList())
                sold_total += 1000000 - lot.toMap().value(u"remaining_qty"_s).toLongLong();
            QVERIFY2(sales.size() >= last && sales.size() <= last + round + 1,
                     qPrintable(QString::number(sales.size())));
            QCOMPARE(archive.size(), sales.size());
            QCOMPARE(sold_total, qint64(sales.size()));
            QCOMPARE(svc->state_version(),
                     qint64(sales.size()) + round + 1); // one lot per round, one version per sale
            last = sales.size();
        }
    }

    // The data file deleted while the writer is idle, then the writer killed: nothing could copy
    // what the open file held. The start makes no empty file beside the old -wal, names the
    // backup, says the -wal changed after it and tells to move it aside, not to delete it.
    void killed_after_the_file_went_while_idle_keeps_the_wal_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("names");
        QTest::newRow("a backup on the way") << QStringList{u"60"_s, u"30"_s} << u"Son sağlam yedek"_s;
        QTest::newRow("no backup") << QStringList{u"40"_s} << u"Sağlam bir yedek bulunamadı"_s;
    }
    void killed_after_the_file_went_while_idle_keeps_the_wal() {
        QFETCH(QStringList, args);
        QFETCH(QString, names);
        QTemporaryDir dir;
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + u"/dataservice_crash_writer"_s,
                    QStringList{dir.path()} + args);
        QVERIFY(child.waitForStarted(5000));
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("idle\n") && t.elapsed() < 30000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
        }
        QVERIFY2(out.contains("idle\n"), child.readAllStandardError().constData());
        const QString db = dir.filePath(u"tolvane.db"_s);
        QVERIFY(QFile::remove(db));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));

        QString err;
        QVERIFY(!dataservice::Service::open(dir.path(), &err));
        QVERIFY(!QFileInfo::exists(db));
        QVERIFY(QFileInfo(db + u"-wal"_s).size() > 0);
        QVERIFY2(err.contains(names) && err.contains(u"silmeden başka bir klasöre taşıyın"_s) &&
                     !err.contains(u"dosyalarını silin"_s),
                 qPrintable(err));
        if (args.size() > 1) QVERIFY2(err.contains(u"bu yedekten sonra değişmiş"_s), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "test_crash.moc"
