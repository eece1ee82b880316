/*
 * Keeps records, session items and settings in one SQLite file, and turns its failures into
 * Turkish messages. Db::open() checks that the folder and file can be written, connects, sets the
 * journal and sync modes, and creates the tables in one transaction. A write runs between begin()
 * and commit(); a failed statement throws DbFailure, after which rollback() ends the transaction.
 * Inserts collect the next id of their table in m_seq, and commit() stores those counters together
 * with the rows. Prepared statements are cached per connection, so close() drops them first. The
 * remaining functions check and digest database files and judge disk space.
 */
#include "dataservice/store.h"

#include "dataservice/record_bytes.h"

#include "core/keys.h"
#include "core/records.h"

#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

// Blobs are CBOR: unlike JSON it keeps 3.0 a real and 3 an integer across a reload, and it is
// quicker to read back at start-up.
QVariant decode_value(const QByteArray& blob) {
    QCborParserError err;
    const QCborValue v = QCborValue::fromCbor(blob, &err);
    // Bytes that do not parse give an invalid QVariant rather than an error, so find_request(),
    // which calls toMap() on the result, gets an empty map from them.
    if (err.error != QCborError::NoError) return QVariant();
    return v.toVariant();
}

namespace {

constexpr qint64 SCHEMA_VERSION = 1;

QByteArray encode(const QVariant& v) {
    return QCborValue::fromVariant(v).toCbor();
}

// Makes what was written to a file or a folder's entries durable.
bool sync_path(const QString& path) {
    // A folder can only be opened for reading, and fsync accepts such a descriptor, so the same
    // call serves the backup file and the folder that holds its name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Whether an SQLite error means the file could not be read or written, not that it is damaged.
bool is_access_failure(int code) {
    // Extended codes keep the primary code in their low byte: 266 & 0xff is 10, which is
    // SQLITE_IOERR, so each variant of a read or write error is covered by its primary code.
    switch (code & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false; // damage (corrupt, not a database) or anything the file itself says
    }
}

// Runs PRAGMA quick_check on a raw connection.
bool run_quick_check(sqlite3* db, QString* problem, bool* unreadable) {
    if (unreadable) *unreadable = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(5)", -1, &st, nullptr) != SQLITE_OK) {
        *problem = QString::fromUtf8(sqlite3_errmsg(db));
        if (unreadable) *unreadable = is_access_failure(sqlite3_extended_errcode(db));
        return false;
    }
    QStringList lines;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        lines.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    const bool failed = rc != SQLITE_DONE;
    if (failed) lines.append(QString::fromUtf8(sqlite3_errmsg(db)));
    // Taken before the finalize, while the connection's last error is still that of the failed
    // step.
    const int code = failed ? sqlite3_extended_errcode(db) : SQLITE_OK;
    sqlite3_finalize(st);
    // The list must be exactly one "ok". If the step failed after some rows, the error text was
    // appended to the list, so an interrupted check cannot pass.
    if (lines == QStringList{u"ok"_s}) return true;
    *problem = lines.isEmpty() ? u"denetim yanıt vermedi"_s : lines.join(u"; "_s).left(400);
    // Rows that name problems are damage; a check that stopped on a read is not, and neither are
    // pages it could not read ("unable to get the page. error code=266" of a failing disk).
    bool access = failed && is_access_failure(code);
    static const QRegularExpression page_error(u"error code=(\\d+)"_s);
    int read_code = 0;
    for (const QString& line : std::as_const(lines))
        for (auto it = page_error.globalMatch(line); it.hasNext();) {
            // For a row ending in "error code=266" the captured 266 masks to SQLITE_IOERR, so the
            // problem is reported as unreadable, not as damage. A code outside the access group
            // leaves read_code alone.
            const int c = it.next().captured(1).toInt();
            if (is_access_failure(c)) read_code = c;
        }
    if (read_code != 0) {
        access = true;
        *problem = u"sayfalar okunamadı (%1)"_s.arg(QString::fromUtf8(sqlite3_errstr(read_code)));
    }
    if (unreadable) *unreadable = access;
    return false;
}

} // namespace

// Sessions are judged by their current status, so the answer for one record changes when its
// session stops being active.
bool kept_compact(Kind kind, const QVariantMap& rec, bool compact) {
    if (!compact || kind == MerchantChars) return false;
    return kind != UpgradeSessions || rec.value(K::status).toString() != u"active"_s;
}

QByteArray record_blob(const QVariantMap& rec) {
    return encode_record(rec);
}

// A record without an id gives 0, the same as a stored id of 0.
qint64 record_id(const QVariant& rec) {
    const QVariant* id = core::RecordRef(rec).find(K::id);
    return id ? id->toLongLong() : 0;
}

// Works on the half-open range [lo, hi) and needs ids strictly descending. In 9, 7, 4, 2, a search
// for 7 first looks at index 2 (4, too small, so hi = 2), then at index 1 and returns it. A search
// for 5 takes the same two looks, then sets lo = 2 and ends with -1. An empty list gives -1 at
// once.
qsizetype find_index(const QVariantList& list, qint64 id) {
    qsizetype lo = 0, hi = list.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        const qint64 v = record_id(list.at(mid));
        if (v == id) return mid;
        if (v > id)
            lo = mid + 1; // descending order
        else
            hi = mid;
    }
    return -1;
}

Db::~Db() {
    close();
}

// SQLite refuses to close a connection that still has unfinalized statements, so both caches are
// emptied before m_db. connect() calls this as well, so no statement of an earlier connection
// outlives it.
void Db::close() {
    m_prepared.clear();
    for (core::sqlite::Statement& q : m_insert)
        q = core::sqlite::Statement();
    m_db.close();
}

void Db::fail() const {
    const QString msg = m_db.error().trimmed();
    throw DbFailure(msg.isEmpty() ? u"bilinmeyen hata"_s : msg, sqlite3_extended_errcode(m_db.get()));
}

// Leaves the statement where it stopped, so that a caller can read the columns of a returned row.
// Such a caller resets it afterwards; an unfinished read would keep its read transaction open.
int Db::exec(core::sqlite::Statement& q) {
    const int rc = q.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // The code and message are copied before the reset, because later calls on the connection
        // can replace them.
        const int code = sqlite3_extended_errcode(m_db.get());
        const QString msg = m_db.error().trimmed();
        q.reset();
        throw DbFailure(msg.isEmpty() ? u"bilinmeyen hata"_s : msg, code);
    }
    return rc;
}

void Db::exec_sql(const QString& sql) {
    QString err;
    if (!m_db.exec(sql.toUtf8().constData(), &err))
        throw DbFailure(err.trimmed().isEmpty() ? u"bilinmeyen hata"_s : err.trimmed(),
                        sqlite3_extended_errcode(m_db.get()));
}

// The SQL text is the key, so a table name inside the text gives each kind its own statement. Map
// entries do not move when others are added, so a returned reference stays good until close(). Two
// uses of the same text share one statement and must not overlap.
core::sqlite::Statement& Db::prepared(const QString& sql) {
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        core::sqlite::Statement st(m_db.get(), sql.toUtf8());
        if (!st) fail();
        it = m_prepared.emplace(sql, std::move(st)).first;
    } else {
        it->second.reset();
    }
    return it->second;
}

// NOMUTEX leaves out SQLite's own locking of the connection, so one Db must not be used by two
// threads at once; another thread needs its own.
bool Db::connect(const QString& path, QString* error) {
    close();
    m_path = path;
    QString why;
    if (!m_db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, 5000, &why)) {
        *error = u"Veritabanı açılamadı (%1): %2"_s.arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    // Codes that tell a full disk from a failing one.
    sqlite3_extended_result_codes(m_db.get(), 1);
    return true;
}

bool Db::open(const QString& path, QString* error) {
    // Done before connecting, because the connection is opened with SQLITE_OPEN_CREATE and a
    // folder that refuses files would otherwise show up as a less clear SQLite error.
    if (const QString why = unwritable_reason(QFileInfo(path).absolutePath(), path); !why.isEmpty()) {
        *error = why;
        return false;
    }
    if (!connect(path, error)) return false;
    try {
        // A file that is not a database fails on the first statement that reads it.
        {
            core::sqlite::Statement probe(m_db.get(), "SELECT count(*) FROM sqlite_master");
            const int rc = probe ? probe.step() : SQLITE_ERROR;
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                throw DbFailure(u"dosya bir SQLite veritabanı değil veya bozuk: "_s + m_db.error(),
                                sqlite3_extended_errcode(m_db.get()));
        }
        exec_sql(u"PRAGMA journal_mode=WAL"_s);
        // SQLite enforces foreign keys per connection and by this setting; without it the ON
        // DELETE CASCADE of session_items would do nothing. It has no effect inside a transaction,
        // so it comes before begin().
        exec_sql(u"PRAGMA foreign_keys=ON"_s);
        // Every acknowledged write survives a power loss.
        exec_sql(u"PRAGMA synchronous=FULL"_s);

        exec_sql(u"CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL)"_s);
        // Stays 0 for a new file, whose meta table has no row yet. With SCHEMA_VERSION at 1,
        // version 0 creates the tables, 1 skips that block and 2 is refused.
        qint64 version = 0;
        {
            core::sqlite::Statement v(m_db.get(), "SELECT value FROM meta WHERE key='schema_version'");
            if (v && v.step() == SQLITE_ROW) version = v.int64(0);
        }
        if (version > SCHEMA_VERSION) {
            *error =
                u"Veritabanı bu programdan daha yeni bir sürümle oluşturulmuş (şema %1, desteklenen %2). "
                u"Programı güncelleyin."_s.arg(version)
                    .arg(SCHEMA_VERSION);
            close();
            return false;
        }
        // A file of this version is only read here: it is checked before anything writes on it.
        if (version < SCHEMA_VERSION) {
            // Table creation is transactional in SQLite, so the tables and the schema_version row
            // appear together or not at all. After a crash in between, the next open reads 0 again
            // and repeats the work.
            begin();
            for (int k = 0; k < KindCount; ++k)
                exec_sql(u"CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, data BLOB NOT NULL)"_s.arg(
                    kind_key(Kind(k))));
            // Deleting a session row deletes its items too, so remove() and clear() on sessions
            // need no separate delete here.
            exec_sql(
                u"CREATE TABLE IF NOT EXISTS session_items (id INTEGER PRIMARY KEY, "
                u"session_id INTEGER NOT NULL REFERENCES upgrade_sessions(id) ON DELETE CASCADE, data BLOB NOT NULL)"_s);
            exec_sql(
                u"CREATE INDEX IF NOT EXISTS session_items_by_session ON session_items(session_id, id)"_s);
            exec_sql(u"CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value BLOB NOT NULL)"_s);
            set_meta(u"schema_version"_s, SCHEMA_VERSION);
            commit();
        }
    } catch (const DbFailure& f) {
        rollback();
        *error = u"Veritabanı hazırlanamadı (%1): %2"_s.arg(QDir::toNativeSeparators(path), f.message());
        close();
        return false;
    }
    return true;
}

bool Db::open_reader(const QString& path, QString* error) {
    return connect(path, error);
}

bool Db::quick_check(QString* problem, bool* unreadable) {
    sqlite3* h = m_db.get();
    // Without a connection nothing was checked, so this counts as unreadable and not as damage.
    if (!h) {
        *problem = u"SQLite bağlantısına erişilemedi"_s;
        if (unreadable) *unreadable = true;
        return false;
    }
    return run_quick_check(h, problem, unreadable);
}

bool Db::has_moved() {
    sqlite3* h = m_db.get();
    // Stays 0 when the file control call is not supported or fails; the existence check of the
    // path then decides alone.
    int moved = 0;
    if (h && sqlite3_file_control(h, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
        return true;
    // The check above compares the path with the open file; a path that is gone counts as well.
    return !QFileInfo::exists(m_path);
}

std::optional<QVariantMap> Db::find_request(const QString& id, qint64 now_seconds) {
    // The request_log table is created by the first note_request(). Until it exists no request can
    // be known, so the answer is nullopt and not an error, and the lookup is repeated on the next
    // call.
    if (!m_log_ready) {
        core::sqlite::Statement t(
            m_db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'request_log'");
        if (!t || t.step() != SQLITE_ROW) return std::nullopt;
        m_log_ready = true;
    }
    core::sqlite::Statement& q = prepared(u"SELECT extras FROM request_log WHERE id = ? AND at >= ?"_s);
    q.bind(1, id);
    // The window is 7 * 24 * 3600 = 604800 seconds: with now at 1000000, a row noted at 395200 is
    // still found and one at 395199 is not.
    q.bind(2, now_seconds - REQUEST_MEMORY_SECONDS);
    std::optional<QVariantMap> found;
    // A row with unreadable extras still gives a value, an empty map, so the request counts as
    // known. Only a missing or expired row gives nullopt.
    if (exec(q) == SQLITE_ROW) found = decode_value(q.blob(0).toByteArray()).toMap();
    q.reset();
    return found;
}

void Db::note_request(const QString& id, const QVariantMap& extras, qint64 now_seconds) {
    if (!m_log_ready) {
        exec_sql(
            u"CREATE TABLE IF NOT EXISTS request_log (id TEXT PRIMARY KEY, at INTEGER NOT NULL, extras BLOB NOT NULL)"_s);
        exec_sql(u"CREATE INDEX IF NOT EXISTS request_log_by_time ON request_log(at)"_s);
        m_log_ready = true;
    }
    // Uses the same limit as find_request(), so it deletes just the rows that a lookup at this
    // time would ignore, and the log stays bounded by its time window.
    core::sqlite::Statement& old = prepared(u"DELETE FROM request_log WHERE at < ?"_s);
    old.bind(1, now_seconds - REQUEST_MEMORY_SECONDS);
    exec(old);
    // An id that is already logged gets the new time and extras instead of failing on the primary
    // key.
    core::sqlite::Statement& q =
        prepared(u"INSERT OR REPLACE INTO request_log (id, at, extras) VALUES (?, ?, ?)"_s);
    q.bind(1, id);
    q.bind(2, now_seconds);
    q.bind_blob(3, encode(extras));
    exec(q);
}

bool quick_check_file(const QString& path, QString* problem, bool* unreadable) {
    if (unreadable) *unreadable = false;
    core::sqlite::Connection db;
    // Read-write where allowed, so that a WAL file left by a crash can be read; the check writes nothing.
    const int flags = QFileInfo(path).isWritable() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int code = 0;
    if (!db.open(path, flags, 5000, problem, &code)) {
        // Judged by the code of the failed open, since there is no connection to run the check on.
        if (unreadable) *unreadable = is_access_failure(code);
        return false;
    }
    return run_quick_check(db.get(), problem, unreadable);
}

namespace {

// Each row of each table that holds data, in a fixed order, with the length of every value.
bool digest_data(sqlite3* db, QCryptographicHash* hash) {
    QList<QByteArray> statements;
    for (int k = 0; k < KindCount; ++k)
        statements << "SELECT id, data FROM " + kind_key(Kind(k)).toUtf8() + " ORDER BY id";
    // state_version is left out so that equal data gives equal digests whatever its version. ORDER
    // BY in each statement makes the digest independent of the order SQLite would otherwise
    // return.
    statements << "SELECT id, session_id, data FROM session_items ORDER BY id"
               << "SELECT key, value FROM settings ORDER BY key"
               << "SELECT key, value FROM meta WHERE key <> 'state_version' ORDER BY key";
    for (const QByteArray& sql : std::as_const(statements)) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK) return false;
        // The statement text marks where one table ends and the next begins, so the same rows in
        // another table give another digest.
        hash->addData(sql);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
                // Each length goes in before its bytes: without it, "ab" followed by "c" would
                // hash like "a" followed by "bc". NULL gives -1 and an empty value 0, which keeps
                // them apart. Integers are read as text, so 12 counts as two bytes; the type is
                // asked first because that conversion makes it undefined.
                const qint64 size =
                    sqlite3_column_type(st, c) == SQLITE_NULL ? -1 : sqlite3_column_bytes(st, c);
                hash->addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
                if (size > 0)
                    hash->addData(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(st, c)), size));
            }
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return false;
    }
    return true;
}

QByteArray digest_of(sqlite3* db) {
    // Only ever compared with digests of this process (they are never stored): BLAKE2b reads a
    // decade's data three times as fast as SHA-256, and every write that backs up first waits for it.
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    // One read snapshot, so that a writer of another process never shows half its write.
    const core::sqlite::ReadTransaction snapshot(db);
    if (!snapshot.open() || !digest_data(db, &hash)) return {};
    // An empty result stands for a failed read, so two empty digests say nothing about equal data.
    return hash.result();
}

} // namespace

QByteArray Db::content_digest() {
    sqlite3* h = m_db.get();
    return h ? digest_of(h) : QByteArray();
}

QByteArray content_digest_file(const QString& path) {
    core::sqlite::Connection db;
    return db.open(path, SQLITE_OPEN_READONLY, 5000, nullptr) ? digest_of(db.get()) : QByteArray();
}

namespace {
// 4194304 bytes; disk_is_full() counts anything below it as full, because a write can fail before
// free space reaches zero.
constexpr qint64 LOW_DISK = 4 * 1024 * 1024;

qint64 free_bytes(const QString& dir) {
    const QStorageInfo disk(dir);
    // -1 means unknown, and the callers test for free >= 0 so that an unknown size is not taken
    // for a full disk.
    return disk.isValid() ? disk.bytesAvailable() : -1;
}

// Divisions round down: 1536 bytes read as "1 KB". Kilobytes are kept up to 10 MB, so 5 MB reads
// as "5120 KB" and small remainders stay visible.
QString size_text(qint64 bytes) {
    if (bytes < 1024) return u"%1 bayt"_s.arg(bytes);
    if (bytes < 10LL * 1024 * 1024) return u"%1 KB"_s.arg(bytes / 1024);
    return u"%1 MB"_s.arg(bytes / (1024 * 1024));
}
} // namespace

QString storage_failure(int code, const QString& dir, int* status) {
    const QString folder = QDir::toNativeSeparators(dir);
    // A failure that came without its code counts as the disk's when the disk has no room left.
    if (code == 0 && disk_is_full(dir)) code = SQLITE_FULL;
    // Extended codes are reduced to their primary one, so 778, a failed write, lands in
    // SQLITE_IOERR. For other codes the text is empty and *status is left untouched.
    switch (code & 0xff) {
    case SQLITE_FULL: {
        if (status) *status = 507;
        const qint64 free = free_bytes(dir);
        return u"Diskte yer kalmadığı için değişiklik kaydedilmedi; hiçbir şey yarım kaydedilmedi. Veri "
               u"klasörü: "
               u"%1%2. Diskte yer açıp işlemi yeniden yapın."_s.arg(
                   folder, free >= 0 ? u" (boş yer: %1)"_s.arg(size_text(free)) : QString());
    }
    case SQLITE_IOERR:
        if (status) *status = 500;
        return u"Disk hatası nedeniyle değişiklik kaydedilmedi; hiçbir şey yarım kaydedilmedi. Veri klasörü: "
               u"%1. "
               u"Diski denetleyip işlemi yeniden yapın."_s.arg(folder);
    default:
        return QString();
    }
}

bool disk_is_full(const QString& dir) {
    const qint64 free = free_bytes(dir);
    return free >= 0 && free < LOW_DISK;
}

QString disk_advice(const QString& dir) {
    const qint64 free = free_bytes(dir);
    if (free >= 0 && free < LOW_DISK)
        return u"Diskte yer kalmamış (%1 boş): yer açıp programı yeniden başlatın."_s.arg(size_text(free));
    return u"Disk okunamıyor veya dosyaya erişilemiyor (disk hatası, çıkarılmış disk ya da başka bir "
           u"programın "
           u"kilidi): diski denetleyip programı yeniden başlatın."_s;
}

QString unwritable_reason(const QString& dir, const QString& file) {
    // Creating a real file also catches a read-only mount or a full disk, which permission bits do
    // not show. QTemporaryFile deletes it when the function returns.
    QTemporaryFile probe(dir + u"/.yazma_denemesi_XXXXXX"_s);
    if (!probe.open() && disk_is_full(dir))
        return u"Veri klasörüne yazılamıyor: %1. "_s.arg(QDir::toNativeSeparators(dir)) + disk_advice(dir);
    if (!probe.isOpen())
        return u"Veri klasörü salt okunur, içine dosya yazılamıyor: %1. Klasöre yazma izni verin veya başka "
               u"bir "
               u"veri klasörü seçin."_s.arg(QDir::toNativeSeparators(dir));
    probe.close();
    // A missing file is fine, since open() creates it. ReadWrite without Truncate leaves the
    // contents of an existing one as they are.
    if (QFileInfo::exists(file)) {
        QFile f(file);
        if (!f.open(QIODevice::ReadWrite))
            return u"Veritabanı dosyası salt okunur, değişiklik kaydedilemez: %1. Dosyaya yazma izni verin."_s
                .arg(QDir::toNativeSeparators(file));
    }
    return QString();
}

// IMMEDIATE takes the write lock now, so a conflict with another writer shows here and not halfway
// through the changes. m_in_tx is set only after the statement succeeds, so a failed begin leaves
// nothing to roll back.
void Db::begin() {
    exec(prepared(u"BEGIN IMMEDIATE"_s));
    m_in_tx = true;
    std::fill(std::begin(m_seq), std::end(m_seq), 0);
}

// With DEFERRED the snapshot starts at the first read, not at this statement.
void Db::begin_read() {
    exec(prepared(u"BEGIN DEFERRED"_s));
    m_in_tx = true;
}

// The counters are written before COMMIT and so belong to the same transaction as their rows.
// After inserts with ids 5 and 7, m_seq holds 8 and seq_ for that table becomes at least 8. After
// begin_read() all entries are 0, so nothing is written.
void Db::commit() {
    // The id counters that the inserts raised, once per table rather than once per row.
    for (int t = 0; t <= ITEMS; ++t)
        if (m_seq[t] > 0) raise_seq(t == ITEMS ? u"session_items"_s : kind_key(Kind(t)), m_seq[t]);
    std::fill(std::begin(m_seq), std::end(m_seq), 0);
    exec(prepared(u"COMMIT"_s));
    // Reached only when COMMIT succeeded; if it throws, the flag stays set and rollback() still
    // ends the transaction.
    m_in_tx = false;
}

// Can be called with no transaction open. The pending counters are dropped with the rows they came
// from, and the result of ROLLBACK is ignored because this must not throw.
void Db::rollback() noexcept {
    std::fill(std::begin(m_seq), std::end(m_seq), 0);
    if (!m_in_tx) return;
    m_in_tx = false;
    m_db.exec("ROLLBACK");
}

// Looked up by table number, which spares the many inserts of a large write from building SQL text
// and searching the map for each row.
core::sqlite::Statement& Db::insert_statement(int table) {
    core::sqlite::Statement& q = m_insert[table];
    if (!q) {
        const QString sql = table == ITEMS
                                ? u"INSERT INTO session_items (id, session_id, data) VALUES (?, ?, ?)"_s
                                : u"INSERT INTO %1 (id, data) VALUES (?, ?)"_s.arg(kind_key(Kind(table)));
        q = core::sqlite::Statement(m_db.get(), sql.toUtf8());
        if (!q) fail();
    } else {
        q.reset();
    }
    return q;
}

void Db::insert(Kind kind, qint64 id, const QByteArray& blob) {
    core::sqlite::Statement& q = insert_statement(kind);
    q.bind(1, id);
    // Bound without a copy: the blob outlives the step.
    sqlite3_bind_blob(q.get(), 2, blob.constData(), int(blob.size()), SQLITE_STATIC);
    exec(q);
    // The maximum keeps the counter right when ids arrive in descending order: 9 and then 4 leave
    // 10.
    m_seq[kind] = std::max(m_seq[kind], id + 1);
}

void Db::update(Kind kind, qint64 id, const QByteArray& blob) {
    core::sqlite::Statement& q = prepared(u"UPDATE %1 SET data = ? WHERE id = ?"_s.arg(kind_key(kind)));
    q.bind_blob(1, blob);
    q.bind(2, id);
    exec(q);
    // An UPDATE that matches no row is not an SQLite error, so the count is checked. The exception
    // then carries code 0, as SQLite reported no failure.
    if (sqlite3_changes(m_db.get()) != 1)
        throw DbFailure(u"%1 kaydı %2 veritabanında yok"_s.arg(kind_key(kind)).arg(id));
}

// An id that is not there deletes nothing and raises no error, unlike update().
void Db::remove(Kind kind, qint64 id) {
    core::sqlite::Statement& q = prepared(u"DELETE FROM %1 WHERE id = ?"_s.arg(kind_key(kind)));
    q.bind(1, id);
    exec(q);
}

// The table's seq_ row in meta stays, so the stored id counter does not fall back when the table
// is emptied.
void Db::clear(Kind kind) {
    core::sqlite::Statement& q = prepared(u"DELETE FROM %1"_s.arg(kind_key(kind)));
    exec(q);
}

// The session row must be inserted first, even within one transaction, because the foreign key is
// checked when this statement ends.
void Db::insert_item(qint64 id, qint64 session_id, const QByteArray& blob) {
    core::sqlite::Statement& q = insert_statement(ITEMS);
    q.bind(1, id);
    q.bind(2, session_id);
    sqlite3_bind_blob(q.get(), 3, blob.constData(), int(blob.size()), SQLITE_STATIC);
    exec(q);
    m_seq[ITEMS] = std::max(m_seq[ITEMS], id + 1);
}

// Unlike update(), an unknown id passes silently.
void Db::update_item(qint64 id, const QByteArray& blob) {
    core::sqlite::Statement& q = prepared(u"UPDATE session_items SET data = ? WHERE id = ?"_s);
    q.bind_blob(1, blob);
    q.bind(2, id);
    exec(q);
}

void Db::remove_item(qint64 id) {
    core::sqlite::Statement& q = prepared(u"DELETE FROM session_items WHERE id = ?"_s);
    q.bind(1, id);
    exec(q);
}

void Db::set_setting(const QString& key, const QVariant& value) {
    core::sqlite::Statement& q = prepared(u"INSERT INTO settings (key, value) VALUES (?, ?) "
                                          u"ON CONFLICT(key) DO UPDATE SET value = excluded.value"_s);
    q.bind(1, key);
    q.bind_blob(2, encode(value));
    exec(q);
}

void Db::clear_settings() {
    exec(prepared(u"DELETE FROM settings"_s));
}

// Never lowers a counter: with 12 stored, a next of 9 leaves 12.
void Db::raise_seq(const QString& table, qint64 next) {
    core::sqlite::Statement& s =
        prepared(u"INSERT INTO meta (key, value) VALUES (?, ?) "
                 u"ON CONFLICT(key) DO UPDATE SET value = max(value, excluded.value)"_s);
    s.bind(1, u"seq_"_s + table);
    s.bind(2, next);
    exec(s);
}

// Overwrites whatever is stored, even with a smaller value; counters go through raise_seq()
// instead.
void Db::set_meta(const QString& key, qint64 value) {
    core::sqlite::Statement& q = prepared(u"INSERT INTO meta (key, value) VALUES (?, ?) "
                                          u"ON CONFLICT(key) DO UPDATE SET value = excluded.value"_s);
    q.bind(1, key);
    q.bind(2, value);
    exec(q);
}

bool Db::backup_to(const QString& path, QString* error, int* code) {
    // The online backup API copies page by page under SQLite's own locks, so a writer of another
    // process never leaves the copy half old, half new (a file copy of a live WAL database could).
    sqlite3* src = m_db.get();
    if (!src) {
        *error = u"SQLite bağlantısına erişilemedi"_s;
        return false;
    }
    // The copy is built under a temporary name, so an interrupted backup does not leave a partial
    // file at the final path. A leftover from an earlier attempt is removed first.
    const QString part = path + u".part"_s;
    QFile::remove(part);
    sqlite3* dst = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(part).constData(), &dst,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        if (!b) {
            rc = sqlite3_errcode(dst);
        } else {
            do {
                // -1 asks for all remaining pages in one step. A busy or locked database is tried
                // again after 50 ms; SQLITE_DONE or another error ends the loop.
                rc = sqlite3_backup_step(b, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            // Has to be called after a failed copy as well, to release the backup. Its result
            // replaces only SQLITE_DONE, so an earlier error is kept.
            const int fin = sqlite3_backup_finish(b);
            if (rc == SQLITE_DONE) rc = fin;
        }
    }
    QString msg;
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        msg = QString::fromUtf8(dst ? sqlite3_errmsg(dst) : sqlite3_errstr(rc));
    // The copy keeps the rollback journal: one self-contained file, readable without its -wal.
    if (msg.isEmpty() &&
        sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        msg = QString::fromUtf8(sqlite3_errmsg(dst));
        rc = sqlite3_errcode(dst);
    }
    if (code) *code = msg.isEmpty() ? SQLITE_OK : rc;
    // SQLite usually hands out a connection even when opening fails, so it is closed on that path
    // too. This comes before the sync, so that the file is complete when it is flushed.
    if (dst && sqlite3_close(dst) != SQLITE_OK && msg.isEmpty()) msg = u"yedek dosyası kapatılamadı"_s;
    // The copy is on the disk before its name is, and the name before the answer.
    if (msg.isEmpty() && !sync_path(part)) {
        msg = u"yedek dosyası diske yazılamadı"_s;
        if (code) *code = SQLITE_IOERR;
    }
    // QFile::rename does not replace an existing file, so path must be a name not yet in use.
    if (msg.isEmpty() && !QFile::rename(part, path))
        msg = u"yedek dosyası yerine konamadı: "_s + QDir::toNativeSeparators(path);
    if (msg.isEmpty() && !sync_path(QFileInfo(path).absolutePath()))
        msg = u"yedek klasörü diske yazılamadı"_s;
    if (!msg.isEmpty()) {
        QFile::remove(part);
        *error = msg;
        return false;
    }
    return true;
}

qint64 Db::stored_version() {
    core::sqlite::Statement& q = prepared(u"SELECT value FROM meta WHERE key = 'state_version'"_s);
    // 0 when no state_version was ever stored. The reset that follows ends the read, which would
    // otherwise hold on to an old snapshot.
    const qint64 v = exec(q) == SQLITE_ROW ? q.int64(0) : 0;
    q.reset();
    return v;
}

qint64 Db::data_version() {
    core::sqlite::Statement& q = prepared(u"PRAGMA data_version"_s);
    // Steps directly instead of through exec(), so a failed step gives -1 and does not throw. The
    // number has meaning only when compared with earlier values from this same connection.
    const int rc = q.step();
    const qint64 v = rc == SQLITE_ROW ? q.int64(0) : -1;
    q.reset();
    return v;
}

} // namespace dataservice::detail
