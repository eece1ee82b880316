#include "dataservice/dataservice.h"

#include "dataservice/service_impl.h"
#include "dataservice/store.h"

#include "core/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <utility>

using namespace Qt::StringLiterals;

namespace dataservice {

using namespace detail;
using wire::Reply;

namespace detail {

QString backup_dir(const QString& data_dir) {
    return data_dir + u"/yedekler"_s;
}

} // namespace detail

namespace {

constexpr int KEEP_NEWEST = 10;                 // the newest backups, whatever their day
constexpr int KEEP_DAYS = 14;                   // ... plus the newest of each of this many days
constexpr int KEEP_WEEKS = 8;                   // ... and of each of this many weeks
constexpr int ALWAYS_NEWEST = 3;                // kept whatever their size
constexpr int ALWAYS_DAYS = 2;                  // ... with the newest of the two newest days
constexpr qint64 MAX_BACKUP_BYTES = 2LL << 30;  // total size of the kept backups
constexpr std::chrono::seconds BACKUP_PAUSE{5}; // between two backups on demand

// One backup as its name tells it: "tolvane_yedek_<date>_<time>_<number>.db". The number counts
// up with every backup made, so the order holds whatever the clock did; older backups without a
// number ("..._<time>.db", "..._<time>_2.db") come before all numbered ones.
struct Backup {
    QString path;
    QDate day;
    QDateTime at;
    qint64 number = 0; // 0 for a backup of the older naming
    int repeat = 0;    // the older naming's "_2", "_3" ...
    qint64 size = 0;
};

constexpr int NUMBER_DIGITS = 6;

std::optional<Backup> read_backup_name(const QFileInfo& f) {
    static const QRegularExpression re(u"^tolvane_yedek_(\\d{8})_(\\d{6})(?:_(\\d{1,18}))?\\.db$"_s);
    const QRegularExpressionMatch m = re.match(f.fileName());
    if (!m.hasMatch()) return std::nullopt;
    Backup b;
    b.path = f.absoluteFilePath();
    b.at = QDateTime(QDate::fromString(m.captured(1), u"yyyyMMdd"_s),
                     QTime::fromString(m.captured(2), u"HHmmss"_s));
    if (!b.at.isValid()) return std::nullopt;
    b.day = b.at.date();
    const QString tail = m.captured(3);
    if (tail.size() >= NUMBER_DIGITS)
        b.number = tail.toLongLong();
    else if (!tail.isEmpty())
        b.repeat = tail.toInt();
    b.size = f.size();
    return b;
}

// The service's backups, newest first: by number, the older naming by the time in its name.
// Never by the file's time, which a clock set back or a copy changes.
std::vector<Backup> backups_in(const QString& dir) {
    std::vector<Backup> list;
    for (const QFileInfo& f : QDir(dir).entryInfoList({u"tolvane_yedek_*.db"_s}, QDir::Files))
        if (auto b = read_backup_name(f)) list.push_back(*b);
    std::sort(list.begin(), list.end(), [](const Backup& a, const Backup& b) {
        if (a.number != b.number) return a.number > b.number;
        if (a.at != b.at) return a.at > b.at;
        return a.repeat > b.repeat;
    });
    return list;
}

QString next_backup_path(const QString& dir) {
    qint64 number = 1;
    const std::vector<Backup> list = backups_in(dir);
    if (!list.empty()) number = list.front().number + 1;
    const QString stamp = core::now().toString(u"yyyyMMdd_HHmmss"_s);
    QString path;
    do {
        path = dir + u"/tolvane_yedek_"_s + stamp + u"_"_s +
               u"%1"_s.arg(number++, NUMBER_DIGITS, 10, QChar(u'0')) + u".db"_s;
    } while (QFileInfo::exists(path));
    return path;
}

// Generations as backup tools keep them: the newest few, the newest of each of the last days and
// weeks that have backups; so a burst of backups never pushes out the last one of an earlier day.
// Within the size cap the oldest kept go first, but never the newest few, the newest of the two
// newest days, nor the newest backup whose data differs from `present` (the data now), so a burst
// of writes that empty the data cannot leave only backups of the empty data.
void prune_backups(const QString& dir, const QByteArray& present,
                   const std::function<QByteArray(const Backup&)>& digest) {
    const std::vector<Backup> list = backups_in(dir);
    std::vector<bool> keep(list.size(), false), firm(list.size(), false);
    if (!present.isEmpty())
        for (size_t i = 0; i < list.size(); ++i) {
            const QByteArray d = digest(list[i]);
            if (!d.isEmpty() && d != present) {
                keep[i] = firm[i] = true;
                break;
            }
        }
    QList<QDate> days;
    QList<QPair<int, int>> weeks;
    for (size_t i = 0; i < list.size(); ++i) {
        const Backup& b = list[i];
        if (i < size_t(KEEP_NEWEST)) keep[i] = true;
        if (i < size_t(ALWAYS_NEWEST)) firm[i] = true;
        if (!days.contains(b.day)) {
            days.append(b.day);
            if (days.size() <= KEEP_DAYS) keep[i] = true;
            if (days.size() <= ALWAYS_DAYS) firm[i] = true;
        }
        int year = 0;
        const int week = b.day.weekNumber(&year);
        const QPair<int, int> key{year, week};
        if (!weeks.contains(key)) {
            weeks.append(key);
            if (weeks.size() <= KEEP_WEEKS) keep[i] = true;
        }
    }
    qint64 bytes = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (keep[i]) bytes += list[i].size;
    for (size_t i = list.size(); i-- > 0 && bytes > MAX_BACKUP_BYTES;)
        if (keep[i] && !firm[i]) {
            keep[i] = false;
            bytes -= list[i].size;
        }
    for (size_t i = 0; i < list.size(); ++i)
        if (!keep[i]) QFile::remove(list[i].path);
}

} // namespace

namespace detail {

bool has_backups(const QString& data_dir) {
    return !backups_in(backup_dir(data_dir)).empty();
}

} // namespace detail

QString Service::Impl::way_back() const {
    const QFileInfo wal(db_path + u"-wal"_s);
    // A -wal left beside the data file belongs to the old file: laid over the backup it would mix
    // the two. It may also hold the last changes, so it is moved aside, never deleted.
    const QString aside =
        wal.exists() || QFileInfo::exists(db_path + u"-shm"_s)
            ? u" Kopyalamadan önce yanındaki tolvane.db-wal ve tolvane.db-shm dosyalarını silmeden başka bir "
              u"klasöre taşıyın (yedeğe karışmasınlar; son değişiklikler onlarda olabilir)."_s
            : QString();
    for (const Backup& b : backups_in(backup_dir(data_dir))) {
        QString problem;
        if (!quick_check_file(b.path, &problem)) continue;
        QString text =
            u"Son sağlam yedek: %1. Programı kapatıp bu dosyayı %2 adıyla veri klasörüne kopyalayın."_s.arg(
                QDir::toNativeSeparators(b.path), QDir::toNativeSeparators(db_path)) +
            aside;
        if (wal.size() > 0 && wal.lastModified() > QFileInfo(b.path).lastModified())
            text +=
                u" Dikkat: tolvane.db-wal bu yedekten sonra değişmiş, son değişikliklerin bir kısmı yedekte "
                u"olmayabilir; silinen veya taşınan tolvane.db dosyasını bulabilirseniz (çöp kutusu, başka "
                u"bir klasör) onu geri koyun."_s;
        return text;
    }
    return u"Sağlam bir yedek bulunamadı (%1)."_s.arg(QDir::toNativeSeparators(backup_dir(data_dir))) + aside;
}

QByteArray Service::Impl::backup_digest(const QString& path) {
    auto it = backup_digests.find(path);
    if (it != backup_digests.end()) return it->second;
    QByteArray d = content_digest_file(path);
    if (!d.isEmpty()) backup_digests[path] = d;
    return d;
}

void Service::Impl::read_for_backup() {
    backup_reads.reset();
    if (!db) return;
    try {
        const qint64 before = db->data_version();
        QString problem;
        if (before < 0 || !db->quick_check(&problem)) return; // the backup checks again and says why
        BackupReads r{data.state_version, before, db->content_digest()};
        if (!r.digest.isEmpty() && db->data_version() == before) backup_reads = std::move(r);
    } catch (const DbFailure&) {
        backup_reads.reset(); // the backup reads for itself
    }
}

QString Service::Impl::make_backup(QString* error) {
    // Read while the write was checked, and nothing written since: the check passed and the digest holds.
    std::optional<BackupReads> reads = std::exchange(backup_reads, std::nullopt);
    if (reads && (reads->state_version != data.state_version || reads->data_version != db->data_version()))
        reads.reset();
    QString problem;
    bool unreadable = false;
    if (!reads && !db->quick_check(&problem, &unreadable)) {
        // A disk that fails to read or is full is no damage: this write waits, later ones may go.
        if (unreadable) {
            *error = u"Veritabanı şu an okunamıyor (disk hatası: %1); yedek alınmadı. "_s.arg(problem) +
                     disk_advice(data_dir);
            return QString();
        }
        damage = problem;
        *error =
            u"Veritabanı bozuk (SQLite denetimi: %1); yedek alınmadı ve değişiklik kaydedilmeyecek. "_s.arg(
                problem) +
            way_back();
        return QString();
    }
    const QString dir = backup_dir(data_dir);
    if (!QDir().mkpath(dir)) {
        *error = u"Yedek klasörü oluşturulamadı: "_s + QDir::toNativeSeparators(dir);
        return QString();
    }
    // The same data as the newest backup is not written again: a burst of writes that change
    // nothing, or that empty the data again and again, cannot push the older backups out.
    const QByteArray present = reads ? reads->digest : db->content_digest();
    const std::vector<Backup> before = backups_in(dir);
    if (!present.isEmpty() && !before.empty() && backup_digest(before.front().path) == present)
        return QDir::toNativeSeparators(before.front().path);
    const QString path = next_backup_path(dir);
    QString err;
    int code = 0;
    if (!db->backup_to(path, &err, &code)) {
        QString disk = storage_failure(code, data_dir);
        *error = u"Veritabanı yedeği alınamadı: "_s +
                 (disk.isEmpty() ? err : disk.replace(u"değişiklik kaydedilmedi"_s, u"yedek yazılmadı"_s));
        return QString();
    }
    if (!present.isEmpty()) backup_digests[path] = present;
    prune_backups(dir, present, [this](const Backup& b) { return backup_digest(b.path); });
    return QDir::toNativeSeparators(path);
}

Reply Service::Impl::backup_now() {
    std::lock_guard<std::mutex> lk(backup_lock);
    const auto now = std::chrono::steady_clock::now();
    if (last_on_demand_backup && now - *last_on_demand_backup < BACKUP_PAUSE)
        return Reply::error(429, u"Az önce yedek alındı; yeni bir yedek için birkaç saniye bekleyin."_s);
    QString path, err;
    thread->run([&] { path = make_backup(&err); });
    if (path.isEmpty()) return Reply::error(500, err);
    last_on_demand_backup = now;
    return Reply::json(QVariantMap{{u"ok"_s, true}, {u"backup_path"_s, path}});
}

Reply Service::Impl::refuse_lost() {
    if (lost.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(data_dir);
        lost =
            u"Veritabanı dosyası (%1) program çalışırken silinmiş veya taşınmış; değişiklik kaydedilmedi ve "
            u"bundan sonra da kaydedilmeyecek. Veri klasörünü denetleyin: %2."_s.arg(
                QDir::toNativeSeparators(db_path), folder);
        // The open connection still reads the old file: what it holds is copied out while it can be.
        if (QFileInfo(data_dir).isDir()) {
            QString err;
            const QString rescue = make_backup(&err);
            rescued = !rescue.isEmpty();
            if (!rescue.isEmpty())
                lost +=
                    u" Açık kalan veriler şu yedeğe kurtarıldı: %1. Programı kapatıp bu dosyayı %2 adıyla "
                    u"veri klasörüne kopyalayın; yanında kalan tolvane.db-wal ile tolvane.db-shm dosyalarını "
                    u"silmeden başka bir klasöre taşıyın."_s.arg(rescue, QDir::toNativeSeparators(db_path));
        }
    }
    return Reply::error(503, lost);
}

void Service::Impl::keep_what_is_open() {
    // The data file deleted or moved while the service was idle: closing would leave what the
    // open file holds nowhere (SQLite does not fold the -wal into a file that has moved), so it is
    // copied into the backups first, as a write that finds the file gone does.
    if (!db || rescued || !db->has_moved()) return;
    QString err;
    rescued = !make_backup(&err).isEmpty();
    if (!rescued)
        std::fprintf(
            stderr, "%s\n",
            (u"Veritabanı dosyası silinmiş veya taşınmış; açık kalan veriler yedeğe kurtarılamadı: "_s + err)
                .toUtf8()
                .constData());
}

} // namespace dataservice
