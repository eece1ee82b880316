// A writer killed with SIGKILL in the middle of its writes leaves a database that opens with
// every committed write and no half of one.
#include "dataservice/dataservice.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

class TestCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_writer_loses_nothing_committed() {
        QTemporaryDir dir;
        qint64 last = 0;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationDirPath() + u"/dataservice_crash_writer"_s, {dir.path()});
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
            QVERIFY2(sales.size() >= last && sales.size() <= last + round + 1, qPrintable(QString::number(sales.size())));
            QCOMPARE(archive.size(), sales.size());
            QCOMPARE(sold_total, qint64(sales.size()));
            QCOMPARE(svc->state_version(), qint64(sales.size()) + round + 1); // one lot per round, one version per sale
            last = sales.size();
        }
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "test_crash.moc"
