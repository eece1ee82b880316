#pragma once
// The service's storage: the SQLite layer (used only on the database thread) and the in-memory
// copy of every table that the answers are made from.
#include "dataservice/table.h"
#include "merchant/registry.h"

#include "core/sqlite.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <stdexcept>

namespace dataservice::detail {

// A database statement failed; the write is rolled back.
class DbFailure : public std::runtime_error {
public:
    explicit DbFailure(const QString& message, int code = 0)
        : std::runtime_error(message.toStdString()), m_message(message), m_code(code) {}
    const QString& message() const { return m_message; }
    int code() const { return m_code; } // SQLite's (extended) result code, when it gave one

private:
    QString m_message;
    int m_code = 0;
};

// Everything the state is made of. Tables are newest first (ids descending); a session carries its
// bag under "items" in bag order (ids ascending). Copies share their chunks.
struct Data {
    QVariantMap settings; // as stored, without the defaults
    Table tables[merchant::KindCount];
    // The bytes read from the database that compact rows point into (QByteArray::fromRawData):
    // kept by every copy of the data, so a row's blob lives as long as any state that holds it.
    std::vector<std::shared_ptr<const void>> stored;
    qint64 next_id[merchant::KindCount] = {};
    qint64 next_item_id = 1;
    qint64 state_version = 0;
};

// Whether a service that holds records compact keeps a record as CBOR and reads it when asked:
// every record but the merchant characters (every sale reads them) and the sessions still open
// (the bags of open sessions are read by every pull from stock). A session kept so holds its bag
// in its CBOR.
bool kept_compact(merchant::Kind kind, const QVariantMap& rec, bool compact);

// A setting or a request's answer as stored (CBOR); invalid when the bytes do not read.
QVariant decode_value(const QByteArray& blob);

// Record blobs as stored: CBOR of the record without its id.
QByteArray record_blob(const QVariantMap& rec);

class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    bool open(const QString& path, QString* error);
    // A second connection that only reads (no schema work), for another thread.
    bool open_reader(const QString& path, QString* error);
    void close();
    // Reads every table; `compact` keeps the records of kept_compact() kinds as stored.
    bool load(Data* out, QString* error, bool compact = false);

    void begin();
    void begin_read(); // a read snapshot: many readers, no write lock
    void commit();
    void rollback() noexcept;

    // A record's stored bytes (record_blob) under its id; the table's id counter follows at the commit.
    void insert(merchant::Kind kind, qint64 id, const QByteArray& blob);
    void update(merchant::Kind kind, qint64 id, const QByteArray& blob);
    void remove(merchant::Kind kind, qint64 id);
    void clear(merchant::Kind kind);

    void insert_item(qint64 id, qint64 session_id, const QByteArray& blob);
    void update_item(qint64 id, const QByteArray& blob);
    void remove_item(qint64 id);

    void set_setting(const QString& key, const QVariant& value);
    void clear_settings();
    void set_meta(const QString& key, qint64 value);
    void raise_seq(const QString& table, qint64 next); // the next id of a table is at least `next`

    // SQLite's quick check of the open database: true when it answers "ok", else the first problem.
    // *unreadable tells a check that could not read the file (a disk error, a full disk, a lock)
    // from one that found damage.
    bool quick_check(QString* problem, bool* unreadable = nullptr);

    // The file this connection has open was deleted, renamed or replaced since it was opened.
    bool has_moved();

    // Writes already stored, by the request id their sender gave: the keys their answer added
    // beside the state. Remembered for REQUEST_MEMORY_SECONDS.
    std::optional<QVariantMap> find_request(const QString& id, qint64 now_seconds);
    void note_request(const QString& id, const QVariantMap& extras,
                      qint64 now_seconds); // inside the write's transaction

    // A consistent copy of the live database through SQLite's backup API, never inside a transaction.
    // *code gets SQLite's result code of a failure.
    bool backup_to(const QString& path, QString* error, int* code = nullptr);

    // The digest of the data this database holds (see content_digest_file); empty when it cannot
    // be read. Never inside a transaction.
    QByteArray content_digest();

    // The state version on disk; another process writing the same file moves it.
    qint64 stored_version();
    // SQLite's data_version: moves when another connection commits to the file; -1 when unknown.
    qint64 data_version();

private:
    bool connect(const QString& path, QString* error);
    core::sqlite::Statement& prepared(const QString& sql); // cached; reset and unbound
    static constexpr int ITEMS = merchant::KindCount;      // the bag items' table, after the kinds'
    core::sqlite::Statement& insert_statement(int table);  // a kind's, or ITEMS; reset and unbound
    int exec(core::sqlite::Statement& q);                  // one step: SQLITE_ROW or SQLITE_DONE
    void exec_sql(const QString& sql);
    [[noreturn]] void fail() const;

    QString m_path;
    core::sqlite::Connection m_db;
    std::map<QString, core::sqlite::Statement> m_prepared;
    core::sqlite::Statement m_insert[merchant::KindCount + 1]; // by kind, then ITEMS
    qint64 m_seq[merchant::KindCount + 1] = {};                // next ids the open transaction's inserts need
    bool m_in_tx = false;
    bool m_log_ready = false; // the request log's table exists
};

inline constexpr qint64 REQUEST_MEMORY_SECONDS = 7 * 24 * 3600;

// The quick check of a database file opened read-only (a backup, or the data file before it is
// loaded): true when it answers "ok"; otherwise *problem says why, and *unreadable whether the
// file could not be read (disk error, full disk, lock) rather than found damaged.
bool quick_check_file(const QString& path, QString* problem, bool* unreadable = nullptr);

// The digest of what a database file holds: its records, bags, settings and id counters, but not
// its state version or its memory of requests, so two files with the same data have the same
// digest whatever their versions. Empty when the file cannot be read.
QByteArray content_digest_file(const QString& path);

// A write or backup that SQLite refused because the disk is full or fails (or, without a code,
// on a disk with no room left), told in Turkish with the data folder; empty for any other
// failure. *status gets the answer's status.
QString storage_failure(int code, const QString& dir, int* status = nullptr);

// What to do about a disk that fails: full (with the space left) or failing to read.
QString disk_advice(const QString& dir);
bool disk_is_full(const QString& dir); // less than a few megabytes left

// Why a data folder or file cannot be written, or the empty text when it can.
QString unwritable_reason(const QString& dir, const QString& file);

// Binary search in a newest-first list; -1 when the id is not there.
qsizetype find_index(const QVariantList& list, qint64 id);
qint64 record_id(const QVariant& rec);

} // namespace dataservice::detail
