#pragma once
// The suite's one way to SQLite: its own C API, with the few owners below so that no connection,
// statement or transaction is left open on an early return or a throw. Header only: a module that
// uses it links SQLite itself.
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <utility>

namespace core::sqlite {

// SQLite's message for the last failure on `db`, or for `rc` without a connection.
inline QString error_text(sqlite3* db, int rc = SQLITE_ERROR) {
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// An open connection, closed when it goes (statements still open are closed with their owners).
class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(Connection&& o) noexcept : m_db(std::exchange(o.m_db, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            close();
            m_db = std::exchange(o.m_db, nullptr);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `path` with `flags`, waiting up to `busy_ms` for another connection's lock. False with
    // *error set (SQLite's words) when it cannot; nothing stays open then.
    bool open(const QString& path, int flags, int busy_ms, QString* error, int* code = nullptr) {
        close();
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK) {
            if (error) *error = error_text(m_db, rc);
            if (code) *code = m_db ? sqlite3_extended_errcode(m_db) : rc;
            close();
            return false;
        }
        sqlite3_busy_timeout(m_db, busy_ms);
        return true;
    }
    void close() {
        if (m_db) sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }
    QString error() const { return error_text(m_db); }

    // Runs statements that return no rows; false with *error set when one fails.
    bool exec(const char* sql, QString* error = nullptr) {
        char* msg = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
        if (error) *error = msg ? QString::fromUtf8(msg) : this->error();
        sqlite3_free(msg);
        return false;
    }

private:
    sqlite3* m_db = nullptr;
};

// A prepared statement, finalised when it goes. Texts and blobs are bound as copies.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, QByteArrayView sql) {
        sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &m_st, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(Statement&& o) noexcept : m_st(std::exchange(o.m_st, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept {
        if (this != &o) {
            sqlite3_finalize(m_st);
            m_st = std::exchange(o.m_st, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_st != nullptr; }
    sqlite3_stmt* get() const { return m_st; }

    // Back to before its first row, with nothing bound.
    void reset() {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_st, index, value); }
    void bind(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind_blob(int index, const QByteArray& bytes) {
        sqlite3_bind_blob(m_st, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_st); }

    qint64 int64(int col) const { return sqlite3_column_int64(m_st, col); }
    QString text(int col) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_st, col)),
                                 sqlite3_column_bytes(m_st, col));
    }
    // The column's bytes, valid until the next step or reset.
    QByteArrayView blob(int col) const {
        const void* p = sqlite3_column_blob(m_st, col);
        return QByteArrayView(static_cast<const char*>(p), sqlite3_column_bytes(m_st, col));
    }

private:
    sqlite3_stmt* m_st = nullptr;
};

// A read of several statements that sees one state of the file, also while another process
// writes it; ended when it goes.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : m_db(db) {
        m_open = sqlite3_exec(m_db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ReadTransaction() {
        if (m_open) sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    bool open() const { return m_open; }

private:
    sqlite3* m_db;
    bool m_open = false;
};

} // namespace core::sqlite
