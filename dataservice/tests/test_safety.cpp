// The store against accidents: a burst of backups, a clock set back, the data file deleted or
// moved while the service runs or while it is idle before a stop, a full disk at start and while
// writing, a write whose answer was lost and is sent again, and an export larger than the common
// body cap that must import back.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"

#include "core/clock.h"
#include "core/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using dataservice::Service;
using wire::Reply;

namespace {

Reply call(Service& svc, const QString& method, const QString& path, const QVariant& body = QVariant(),
           const QString& request_id = QString()) {
    wire::Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.request_id = request_id;
    return svc.handle(r);
}

QVariantMap ok(Service& svc, const QString& method, const QString& path, const QVariant& body = QVariant(),
               const QString& request_id = QString()) {
    const Reply r = call(svc, method, path, body, request_id);
    if (r.status != 200) qWarning() << path << r.status << r.body.toMap().value(u"error"_s).toString();
    return r.status == 200 ? r.body.toMap() : QVariantMap();
}

QString error_of(const Reply& r) {
    return r.body.toMap().value(u"error"_s).toString();
}

int count(const QVariantMap& st, const QString& list) {
    return int(st.value(list).toList().size());
}

// The data of a state: what an export carries, without the version and the file's path.
QByteArray data_of(const QVariantMap& st) {
    QVariantMap m = st;
    m.remove(u"state_version"_s);
    m.remove(u"db_path"_s);
    return core::write_json(m);
}

// The data file deleted (no new name) or renamed, as a user does beside the running program.
bool take_away(const QString& db, const QString& new_name) {
    return new_name.isEmpty() ? QFile::remove(db)
                              : QFile::rename(db, QFileInfo(db).absolutePath() + u'/' + new_name);
}

// A backup copied back as the data file, as the start's message says: the -wal and -shm beside
// the data file moved to a folder of their own first.
bool put_back(const QString& backup, const QString& db) {
    const QString aside = QFileInfo(db).absolutePath() + u"/eski_wal"_s;
    QDir().mkpath(aside);
    for (const QString& tail : {u"-wal"_s, u"-shm"_s})
        QFile::rename(db + tail, aside + u"/tolvane.db"_s + tail);
    return QFile::copy(backup, db);
}

QStringList backups(const QString& data_dir) {
    return QDir(data_dir + u"/yedekler"_s).entryList({u"tolvane_yedek_*.db"_s}, QDir::Files, QDir::Name);
}

// What a backup holds, opened as the data file of a folder of its own.
QVariantMap state_of_backup(const QString& path) {
    QTemporaryDir dir;
    dir.setAutoRemove(true);
    if (!QFile::copy(path, dir.filePath(u"tolvane.db"_s))) return {};
    QString err;
    auto svc = Service::open(dir.path(), &err);
    if (!svc) qWarning() << err;
    return svc ? svc->state() : QVariantMap();
}

// A disk that fails to read: SQLite's default file layer, with reads past the first page of one
// file answering an I/O error while `on` is set.
namespace failing_disk {

sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
std::atomic<bool> on{false};
QByteArray target;

struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool target;
};

sqlite3_file* inner(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}

int x_close(sqlite3_file* f) {
    return inner(f)->pMethods->xClose(inner(f));
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    if (on && reinterpret_cast<File*>(f)->target && at >= 4096) return SQLITE_IOERR_READ;
    return inner(f)->pMethods->xRead(inner(f), buf, n, at);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    return inner(f)->pMethods->xWrite(inner(f), buf, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return inner(f)->pMethods->xTruncate(inner(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
    return inner(f)->pMethods->xSync(inner(f), flags);
}
int x_size(sqlite3_file* f, sqlite3_int64* size) {
    return inner(f)->pMethods->xFileSize(inner(f), size);
}
int x_lock(sqlite3_file* f, int l) {
    return inner(f)->pMethods->xLock(inner(f), l);
}
int x_unlock(sqlite3_file* f, int l) {
    return inner(f)->pMethods->xUnlock(inner(f), l);
}
int x_reserved(sqlite3_file* f, int* out) {
    return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int x_control(sqlite3_file* f, int op, void* arg) {
    return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int x_sector(sqlite3_file* f) {
    return inner(f)->pMethods->xSectorSize(inner(f));
}
int x_device(sqlite3_file* f) {
    return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int x_shm_map(sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
    return inner(f)->pMethods->xShmMap(inner(f), i, sz, ext, p);
}
int x_shm_lock(sqlite3_file* f, int off, int n, int flags) {
    return inner(f)->pMethods->xShmLock(inner(f), off, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
    inner(f)->pMethods->xShmBarrier(inner(f));
}
int x_shm_unmap(sqlite3_file* f, int del) {
    return inner(f)->pMethods->xShmUnmap(inner(f), del);
}

const sqlite3_io_methods methods = {2,        x_close,   x_read,     x_write,       x_truncate,  x_sync,
                                    x_size,   x_lock,    x_unlock,   x_reserved,    x_control,   x_sector,
                                    x_device, x_shm_map, x_shm_lock, x_shm_barrier, x_shm_unmap, nullptr,
                                    nullptr};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->target = name && target == QByteArray(name);
    const int rc = real->xOpen(real, name, file->real, flags, out_flags);
    file->base.pMethods = rc == SQLITE_OK ? &methods : nullptr;
    return rc;
}

// Takes the place of the default file layer for the rest of the test run; off until asked.
void install() {
    if (real) return;
    real = sqlite3_vfs_find(nullptr);
    vfs = *real;
    vfs.zName = "failing_disk";
    vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
    vfs.xOpen = x_open;
    vfs.pAppData = nullptr;
    sqlite3_vfs_register(&vfs, 1);
}

} // namespace failing_disk

// A test run again in a mount namespace of its own on a tmpfs of 4 MiB: inside, `dir` is that
// disk; outside, the inner run's failure or the reason it cannot run here.
struct SmallDisk {
    QString dir;
    QString failure;
    QString skip;
};
SmallDisk small_disk(const char* test) {
    SmallDisk d;
    d.dir = qEnvironmentVariable("TOLVANE_FULL_DISK_DIR");
    if (!d.dir.isEmpty()) return d;
    QTemporaryDir mount_point;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    p.setProcessEnvironment(env);
    p.start(u"unshare"_s,
            {u"-rm"_s, u"sh"_s, u"-c"_s,
             u"mount -t tmpfs -o size=4m tmpfs \"$0\" || exit 77; "
             u"TOLVANE_FULL_DISK_DIR=\"$0\" exec \"$1\" \"$2\""_s,
             mount_point.path(), QCoreApplication::applicationFilePath(), QString::fromLatin1(test)});
    if (!p.waitForStarted(10000)) {
        d.skip = u"unshare cannot be run here"_s;
        return d;
    }
    if (!p.waitForFinished(120000)) d.failure = u"the run on the small disk did not end"_s;
    const QByteArray out = p.readAll();
    if (p.exitCode() == 77 || (p.exitCode() != 0 && out.contains("unshare:")))
        d.skip = u"no mount namespace with a tmpfs can be made here"_s;
    else if (p.exitCode() != 0)
        d.failure = QString::fromUtf8(out);
    return d;
}

// Fills the disk of `dir` to the last byte.
bool fill_disk(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir + u"/dolgu"_s).constData(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return false;
    const QByteArray block(64 * 1024, 'z');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    while (::write(fd, block.constData(), 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

const QVariantMap EMPTY_REPLACE{{u"merchant_chars"_s, QVariantList()}, {u"replace_all"_s, true}};

} // namespace

class TestSafety : public QObject {
    Q_OBJECT
    QDateTime m_clock;

private Q_SLOTS:
    void init() {
        m_clock = QDateTime(QDate(2024, 5, 9), QTime(20, 0));
        core::set_clock([this] { return m_clock; });
    }
    void cleanup() { core::set_clock({}); }

    // The clock set back a day: the backups made after it carry earlier times in their names, but
    // their numbers go on, so the newest made is the one named for the way back and kept by pruning.
    void backups_follow_their_number_when_the_clock_goes_back() {
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        // Each replace import of the data's own export, after a loss that it takes away again: a
        // backup of other data every time.
        int losses = 0;
        auto import_again = [&](const QVariantMap& doc) {
            ok(*svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Ara %1"_s.arg(++losses)}});
            return ok(*svc, u"POST"_s, u"/api/import"_s, doc).value(u"backup_path"_s).toString();
        };
        auto own_export = [&] {
            QVariantMap doc = core::parse_json(call(*svc, u"GET"_s, u"/api/export/json"_s).raw).toMap();
            doc.insert(u"replace_all"_s, true);
            return doc;
        };
        QVERIFY(
            !ok(*svc, u"POST"_s, u"/api/merchant-chars"_s, QVariantMap{{u"name"_s, u"Önce"_s}}).isEmpty());
        QVariantMap doc = own_export();
        for (int i = 0; i < 12; ++i) {
            m_clock = m_clock.addSecs(60);
            QVERIFY(!import_again(doc).isEmpty());
        }
        m_clock = QDateTime(QDate(2024, 5, 8), QTime(8, 0)); // back by more than a day
        QVERIFY(
            !ok(*svc, u"POST"_s, u"/api/merchant-chars"_s, QVariantMap{{u"name"_s, u"Sonra"_s}}).isEmpty());
        doc = own_export();
        QString newest;
        for (int i = 0; i < 12; ++i) {
            m_clock = m_clock.addSecs(60);
            newest = import_again(doc);
        }
        const QStringList left = backups(dir.path());
        QVERIFY2(left.contains(QFileInfo(newest).fileName()), qPrintable(left.join(u", "_s)));
        QVERIFY2(QFileInfo(newest).fileName().endsWith(u"_000024.db"_s), qPrintable(newest));
        // The newest made holds both characters; the latest good backup named at a damaged start is it.
        QCOMPARE(count(state_of_backup(newest), u"merchant_chars"_s), 2);
        svc.reset();
        {
            QFile f(dir.filePath(u"tolvane.db"_s));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(8192, 'x'));
        }
        QFile::remove(dir.filePath(u"tolvane.db-wal"_s));
        QFile::remove(dir.filePath(u"tolvane.db-shm"_s));
        QVERIFY(!Service::open(dir.path(), &err));
        QVERIFY2(err.contains(QDir::toNativeSeparators(newest)), qPrintable(err));
    }

    // The data file deleted or renamed while the service runs: the next write is refused with a
    // message that names the folder, no later write is taken either, and what the open file still
    // held is copied out. A restart does not make an empty data file beside the backups: it names
    // the latest one, which holds every confirmed write.
    void data_file_gone_while_running_refuses_writes_and_restart_names_the_backup_data() {
        QTest::addColumn<QString>("moved_to");
        QTest::newRow("deleted") << QString();
        QTest::newRow("renamed") << u"tolvane_eski.db"_s;
    }
    void data_file_gone_while_running_refuses_writes_and_restart_names_the_backup() {
        QFETCH(QString, moved_to);
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        for (int i = 0; i < 5; ++i)
            QVERIFY(
                !ok(*svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Kayıp %1"_s.arg(i)}})
                     .isEmpty());
        const QByteArray confirmed = data_of(svc->state());
        const QString db = dir.filePath(u"tolvane.db"_s);
        QVERIFY(take_away(db, moved_to));

        const QVariantMap before = svc->state();
        const Reply refused =
            call(*svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Kaybolan"_s}});
        QCOMPARE(refused.status, 503);
        QVERIFY2(error_of(refused).contains(QDir::toNativeSeparators(dir.path())),
                 qPrintable(error_of(refused)));
        QVERIFY2(error_of(refused).contains(u"silinmiş veya taşınmış"_s), qPrintable(error_of(refused)));
        QVERIFY2(error_of(refused).contains(u"kurtarıldı"_s), qPrintable(error_of(refused)));
        QCOMPARE(svc->state(), before);
        QCOMPARE(call(*svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Yine"_s}}).status,
                 503);
        QCOMPARE(call(*svc, u"GET"_s, u"/api/state"_s).status, 200); // what is known can still be read
        QVERIFY(!QFileInfo::exists(db));
        svc.reset();

        QVERIFY(!Service::open(dir.path(), &err));
        QVERIFY(!QFileInfo::exists(db)); // no empty file made in its place
        QVERIFY2(err.contains(u"Veritabanı dosyası bulunamadı"_s), qPrintable(err));
        QVERIFY2(err.contains(u"yedekler"_s), qPrintable(err));
        const QStringList left = backups(dir.path());
        QCOMPARE(left.size(), 1);
        const QString rescue = dir.filePath(u"yedekler/"_s + left.first());
        QVERIFY2(err.contains(QDir::toNativeSeparators(rescue)), qPrintable(err));
        qInfo("restart after the file was %s: %s", moved_to.isEmpty() ? "deleted" : "renamed",
              qPrintable(err));
        // Doing as the message says brings every confirmed write back; the -wal is moved, not deleted.
        QVERIFY2(err.contains(u"silmeden başka bir klasöre taşıyın"_s) &&
                     !err.contains(u"dosyalarını silin"_s),
                 qPrintable(err));
        QVERIFY(put_back(rescue, db));
        svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        QCOMPARE(data_of(svc->state()), confirmed);
    }

    // The data file deleted or renamed while the service is idle, and then a normal stop: the stop
    // copies what the open file holds into the backups, and the next start names that copy (not
    // the older backup made on the way), never tells to delete the -wal, and following it brings
    // every confirmed write back.
    void gone_while_idle_then_stopped_loses_nothing_data() {
        data_file_gone_while_running_refuses_writes_and_restart_names_the_backup_data();
    }
    void gone_while_idle_then_stopped_loses_nothing() {
        QFETCH(QString, moved_to);
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        const int writes = 661; // with a backup after the 623rd
        QString older;
        for (int i = 0; i < writes; ++i) {
            QCOMPARE(
                call(*svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Kayıp %1"_s.arg(i)}})
                    .status,
                200);
            if (i == 622)
                older = ok(*svc, u"POST"_s, u"/api/backup-now"_s).value(u"backup_path"_s).toString();
        }
        const QByteArray confirmed = data_of(svc->state());
        const QString db = dir.filePath(u"tolvane.db"_s);
        QVERIFY(take_away(db, moved_to));
        svc.reset(); // a normal stop, with nothing written since

        QVERIFY(!Service::open(dir.path(), &err));
        QVERIFY(!QFileInfo::exists(db));
        const QStringList left = backups(dir.path());
        QCOMPARE(left.size(), 2);
        const QString rescue = dir.filePath(u"yedekler/"_s + left.last());
        QVERIFY2(err.contains(QDir::toNativeSeparators(rescue)), qPrintable(err));
        QVERIFY2(!err.contains(QDir::toNativeSeparators(older)), qPrintable(err));
        QVERIFY2(!err.contains(u"dosyalarını silin"_s), qPrintable(err));
        QVERIFY(put_back(rescue, db));
        svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        const int found = count(svc->state(), u"losses"_s);
        qInfo("file %s while idle, then a normal stop: %d writes confirmed, %d found after the restart "
              "(the backup made on the way holds %d)",
              moved_to.isEmpty() ? "deleted" : "renamed", writes, found,
              count(state_of_backup(older), u"losses"_s));
        QCOMPARE(data_of(svc->state()), confirmed);
    }

    // Thirty imports that empty the data, each with its backup first, seconds after a backup or on
    // the next day: the backup that holds the data stays, and the empty data is backed up once,
    // not thirty times.
    void a_burst_of_emptying_imports_keeps_the_backup_before_it_data() {
        QTest::addColumn<int>("later");
        QTest::newRow("seconds later") << 2;
        QTest::newRow("the next day") << 13 * 3600;
    }
    void a_burst_of_emptying_imports_keeps_the_backup_before_it() {
        QFETCH(int, later);
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        for (const QString& name : {u"Ayşe"_s, u"Çağrı"_s, u"Kaan"_s})
            QVERIFY(!ok(*svc, u"POST"_s, u"/api/merchant-chars"_s, QVariantMap{{u"name"_s, name}}).isEmpty());
        QVERIFY(!ok(*svc, u"POST"_s, u"/api/backup-now"_s, QVariantMap()).isEmpty());
        const QByteArray held = data_of(svc->state());
        m_clock = m_clock.addSecs(later);
        for (int i = 0; i < 30; ++i) {
            m_clock = m_clock.addSecs(2);
            QVERIFY(!ok(*svc, u"POST"_s, u"/api/import"_s, EMPTY_REPLACE).isEmpty());
        }
        QCOMPARE(count(svc->state(), u"merchant_chars"_s), 0);
        const QStringList left = backups(dir.path());
        QCOMPARE(left.size(), 2); // the data, then the emptied data once
        QCOMPARE(data_of(state_of_backup(dir.filePath(u"yedekler/"_s + left.first()))), held);
        QCOMPARE(count(state_of_backup(dir.filePath(u"yedekler/"_s + left.last())), u"merchant_chars"_s), 0);

        // Imports of other data each time keep the backups bounded, and the newest one whose data
        // differs from what is there now stays.
        for (int i = 0; i < 30; ++i) {
            m_clock = m_clock.addSecs(2);
            const QVariantMap doc{{u"merchant_chars"_s,
                                   QVariantList{QVariantMap{{u"id"_s, 1}, {u"name"_s, u"Çar %1"_s.arg(i)}}}},
                                  {u"replace_all"_s, true}};
            QVERIFY(!ok(*svc, u"POST"_s, u"/api/import"_s, doc).isEmpty());
        }
        const QStringList after = backups(dir.path());
        QVERIFY2(after.size() <= 11, qPrintable(after.join(u", "_s)));
        const QVariantMap newest = state_of_backup(dir.filePath(u"yedekler/"_s + after.last()));
        QVERIFY(data_of(newest) != data_of(svc->state()));
    }

    // A disk that fills up: a write is refused in Turkish naming the data folder, nothing of it is
    // kept (in memory or in the file), a backup is refused the same way and leaves no part of
    // itself, and once there is room again writes go on and a restart finds what was confirmed.
    void a_full_disk_refuses_a_write_and_keeps_nothing_half() {
        const SmallDisk disk = small_disk("a_full_disk_refuses_a_write_and_keeps_nothing_half");
        if (!disk.skip.isEmpty()) QSKIP(qPrintable(disk.skip));
        if (disk.dir.isEmpty()) QVERIFY2(disk.failure.isEmpty(), qPrintable(disk.failure));
        if (disk.dir.isEmpty()) return;
        const QString dir = disk.dir + u"/veri"_s;
        QString err;
        auto svc = Service::open(dir, &err);
        QVERIFY2(svc, qPrintable(err));
        for (int i = 0; i < 30; ++i)
            QCOMPARE(
                call(*svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Kayıp %1"_s.arg(i)}})
                    .status,
                200);
        QVERIFY(fill_disk(disk.dir));
        // Writes of long notes, until the room left in SQLite's own files is used up.
        int confirmed = 30;
        QVariantMap before = svc->state();
        Reply refused;
        for (int i = 0; i < 200; ++i, ++confirmed) {
            refused =
                call(*svc, u"POST"_s, u"/api/losses"_s,
                     QVariantMap{{u"item_name"_s, u"Büyük %1"_s.arg(i)}, {u"notes"_s, QString(60000, u'n')}});
            if (refused.status != 200) break;
            before = svc->state();
        }
        qInfo("a write on a full disk: %d %s", refused.status, qPrintable(error_of(refused)));
        QCOMPARE(refused.status, 507);
        QVERIFY2(error_of(refused).contains(u"Diskte yer kalmadığı için değişiklik kaydedilmedi"_s) &&
                     error_of(refused).contains(QDir::toNativeSeparators(dir)) &&
                     !error_of(refused).contains(u"disk is full"_s),
                 qPrintable(error_of(refused)));
        QCOMPARE(svc->state(), before);
        const Reply backup = call(*svc, u"POST"_s, u"/api/backup-now"_s, QVariantMap());
        QVERIFY2(backup.status >= 500 &&
                     error_of(backup).contains(u"Diskte yer kalmadığı için yedek yazılmadı"_s),
                 qPrintable(error_of(backup)));
        QVERIFY(QDir(dir + u"/yedekler"_s).entryList(QDir::Files).isEmpty());

        QVERIFY(QFile::remove(disk.dir + u"/dolgu"_s));
        QCOMPARE(call(*svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Sonra"_s}}).status,
                 200);
        svc.reset();
        svc = Service::open(dir, &err);
        QVERIFY2(svc, qPrintable(err));
        QCOMPARE(count(svc->state(), u"losses"_s), confirmed + 1);
    }

    // A full disk at start is told as such, not as damage; the file is left as it was and opens
    // once space is back. Runs in a mount namespace of its own on a small tmpfs.
    void a_full_disk_at_start_is_no_damage() {
        const SmallDisk disk = small_disk("a_full_disk_at_start_is_no_damage");
        if (!disk.skip.isEmpty()) QSKIP(qPrintable(disk.skip));
        if (disk.dir.isEmpty()) QVERIFY2(disk.failure.isEmpty(), qPrintable(disk.failure));
        if (disk.dir.isEmpty()) return;
        const QString inner = disk.dir;
        const QString dir = inner + u"/veri"_s;
        QString err;
        {
            auto svc = Service::open(dir, &err);
            QVERIFY2(svc, qPrintable(err));
            for (int i = 0; i < 40; ++i)
                QVERIFY(!ok(*svc, u"POST"_s, u"/api/losses"_s,
                            QVariantMap{{u"item_name"_s, u"Kayıp %1"_s.arg(i)}})
                             .isEmpty());
        }
        QFile db(dir + u"/tolvane.db"_s);
        QVERIFY(db.open(QIODevice::ReadOnly));
        const QByteArray bytes = db.readAll();
        db.close();
        QVERIFY(fill_disk(inner));
        QVERIFY(!Service::open(dir, &err));
        qInfo("a full disk at start: %s", qPrintable(err));
        QVERIFY2(!err.contains(u"Veritabanı bozuk"_s), qPrintable(err));
        QVERIFY2(err.contains(u"Diskte yer kalmamış"_s), qPrintable(err));
        QVERIFY(db.open(QIODevice::ReadOnly));
        QCOMPARE(db.readAll(), bytes);
        db.close();
        QVERIFY(QFile::remove(inner + u"/dolgu"_s));
        auto svc = Service::open(dir, &err);
        QVERIFY2(svc, qPrintable(err));
        QCOMPARE(count(svc->state(), u"losses"_s), 40);
    }

    // A disk that fails to read the data file at start is told as a disk error, not as damage, and
    // the file opens again once the disk reads.
    void a_failing_read_at_start_is_no_damage() {
        QTemporaryDir dir;
        QString err;
        {
            auto svc = Service::open(dir.path(), &err);
            QVERIFY2(svc, qPrintable(err));
            for (int i = 0; i < 200; ++i)
                QVERIFY(!ok(*svc, u"POST"_s, u"/api/losses"_s,
                            QVariantMap{{u"item_name"_s, QString(300, QChar(u'a' + i % 26))}})
                             .isEmpty());
        }
        failing_disk::install();
        failing_disk::target = QFile::encodeName(dir.filePath(u"tolvane.db"_s));
        failing_disk::on = true;
        const bool opened = Service::open(dir.path(), &err) != nullptr;
        failing_disk::on = false;
        QVERIFY(!opened);
        qInfo("a failing read at start: %s", qPrintable(err));
        QVERIFY2(!err.contains(u"Veritabanı bozuk"_s), qPrintable(err));
        QVERIFY2(err.contains(u"disk hatası"_s) && err.contains(u"Disk okunamıyor"_s), qPrintable(err));
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        QCOMPARE(count(svc->state(), u"losses"_s), 200);
    }

    // A write sent again with the request id it had: answered from the store's memory of it, even
    // after a restart, and booked once. Another id is another write; after a week the id is gone.
    void a_write_sent_again_is_booked_once() {
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        const QVariantMap loss{{u"item_name"_s, u"Kırık Kılıç"_s}};
        const QVariantMap first = ok(*svc, u"POST"_s, u"/api/losses"_s, loss, u"a1b2-c3"_s);
        QCOMPARE(count(first, u"losses"_s), 1);
        const QVariantMap again = ok(*svc, u"POST"_s, u"/api/losses"_s, loss, u"a1b2-c3"_s);
        QCOMPARE(count(again, u"losses"_s), 1);
        QVERIFY(again.value(u"replayed"_s).toBool());
        QCOMPARE(again.value(u"state_version"_s), first.value(u"state_version"_s));
        QCOMPARE(count(ok(*svc, u"POST"_s, u"/api/losses"_s, loss, u"other_id"_s), u"losses"_s), 2);

        // A session's new id is part of the answer a retry gets back.
        const QVariantMap session =
            ok(*svc, u"POST"_s, u"/api/upgrade-sessions"_s, QVariantMap{{u"title"_s, u"Seans"_s}});
        const QString clone = u"/api/upgrade-sessions/%1/clone"_s.arg(
            session.value(u"upgrade_sessions"_s).toList().value(0).toMap().value(u"id"_s).toLongLong());
        const QVariantMap made = ok(*svc, u"POST"_s, clone, QVariantMap(), u"s1"_s);
        const QVariantMap made_again = ok(*svc, u"POST"_s, clone, QVariantMap(), u"s1"_s);
        QVERIFY(made.contains(u"new_session_id"_s));
        QCOMPARE(made_again.value(u"new_session_id"_s), made.value(u"new_session_id"_s));
        QCOMPARE(count(svc->state(), u"upgrade_sessions"_s), 2);

        // An import's backup is made once; the retry names the same one.
        const int before = int(backups(dir.path()).size());
        const QString backup =
            ok(*svc, u"POST"_s, u"/api/import"_s, EMPTY_REPLACE, u"imp"_s).value(u"backup_path"_s).toString();
        QCOMPARE(
            ok(*svc, u"POST"_s, u"/api/import"_s, EMPTY_REPLACE, u"imp"_s).value(u"backup_path"_s).toString(),
            backup);
        QCOMPARE(int(backups(dir.path()).size()), before + 1);

        svc.reset();
        svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        QVERIFY(ok(*svc, u"POST"_s, u"/api/losses"_s, loss, u"a1b2-c3"_s).value(u"replayed"_s).toBool());
        QCOMPARE(call(*svc, u"POST"_s, u"/api/losses"_s, loss, u"kötü/kimlik"_s).status, 400);
        m_clock = m_clock.addDays(8);
        const QVariantMap later = ok(*svc, u"POST"_s, u"/api/losses"_s, loss, u"a1b2-c3"_s);
        QVERIFY(!later.value(u"replayed"_s).toBool());
        QCOMPARE(count(later, u"losses"_s), 1); // the import emptied the list; this is a new write
    }

    // An export above the 64 MB that every other request may carry imports back over HTTP: the data
    // client sends it gzip-compressed, and the import alone takes bodies this large.
    void an_export_over_the_common_cap_imports_back() {
        QTemporaryDir dir;
        QString err;
        auto svc = Service::open(dir.path(), &err);
        QVERIFY2(svc, qPrintable(err));
        dataservice::HttpFront front(svc);
        QVERIFY2(front.start(u"127.0.0.1"_s, 0, &err), qPrintable(err));
        datadesk::Datadesk api(
            std::make_shared<datadesk::HttpTransport>(u"http://127.0.0.1:%1"_s.arg(front.port())));
        // 1,150 losses with notes of 60,000 characters: about 69 MB of JSON.
        QRandomGenerator rng(7);
        QVariantList losses;
        for (int i = 0; i < 1150; ++i) {
            QString notes(60000, u' ');
            for (QChar& c : notes)
                c = QChar(u'a' + rng.bounded(26));
            losses.append(
                QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, u"Kayıp %1"_s.arg(i)}, {u"notes"_s, notes}});
        }
        QVERIFY(!ok(*svc, u"POST"_s, u"/api/import"_s,
                    QVariantMap{{u"losses"_s, losses}, {u"replace_all"_s, true}})
                     .isEmpty());
        losses.clear();
        const QByteArray exported = api.download_bytes(u"/api/export/json"_s);
        QVERIFY2(exported.size() > front.limits().max_body, qPrintable(QString::number(exported.size())));
        const QByteArray data = data_of(svc->state());
        QVERIFY(!ok(*svc, u"POST"_s, u"/api/import"_s, EMPTY_REPLACE).isEmpty());

        QVariantMap doc = core::parse_json(exported).toMap();
        doc.insert(u"replace_all"_s, true);
        const QVariantMap back = api.post(u"/api/import"_s, doc);
        QCOMPARE(count(back, u"losses"_s), 1150);
        QCOMPARE(data_of(svc->state()), data);
    }
};

QTEST_GUILESS_MAIN(TestSafety)
#include "test_safety.moc"
