// The one writer of log files: records appended from many threads at once each land whole, the
// crash log makes its folder and the farm's log does not, and a line's form is kept.
#include "core/crashlog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

class LogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void records_from_many_threads_land_whole() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"farm_crash_error.log"_s);
        const QByteArray record =
            "[2026-01-02 03:04:05] WorkerThread Hatası: " + QByteArray(3000, 'x') + '\n';
        std::atomic<int> written{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i)
                    written += core::append_log_record(path, record, false);
            });
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(written.load(), 800);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size(), 801); // the last is the empty text after the final line feed
        for (qsizetype i = 0; i < 800; ++i)
            QCOMPARE(lines.at(i) + '\n', record);
    }

    void a_missing_folder_is_made_only_when_asked() {
        QTemporaryDir dir;
        const QString farm = dir.filePath(u"yok/farm_crash_error.log"_s);
        QVERIFY(!core::append_log_record(farm, "x\n", false));
        QVERIFY(!QFile::exists(farm));
        QVERIFY(core::append_crash_line(dir.filePath(u"yeni"_s), u"bir\nhata"_s));
        QFile f(core::crash_log_path(dir.filePath(u"yeni"_s)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray line = f.readAll();
        QVERIFY2(line.endsWith("] bir hata\n") && line.startsWith('['), line.constData());
        QVERIFY(!core::append_crash_line(QString(), u"x"_s));
    }
};

QTEST_GUILESS_MAIN(LogsTest)
#include "test_logs.moc"
