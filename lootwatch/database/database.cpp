/*
 * Stores farm sessions, coin pick-ups and drops in SQLite and turns a session's rows into
 * summaries. Writes hold m_lock for their whole run, and those that touch an existing session
 * first confirm that it is there. Summaries go another way: snapshot() copies the session's rows
 * into a Snapshot under the lock, and the sums are then worked out on that copy with the lock
 * released. On the copy, People gives each row a key (the user, or the index of a name),
 * DropFilter and the per-member tallies work on those keys, and Members decides which names are
 * listed and in what order.
 */
#include "database/database.h"

#include "config/config.h"
#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <string_view>

using namespace Qt::StringLiterals;

namespace database {

namespace {

constexpr int SCHEMA_VERSION = 1;

// Run on every opening. IF NOT EXISTS leaves existing tables as they are, so a column changed here
// reaches new files only. AUTOINCREMENT ids only grow, which is why ordering by id gives booking
// order. The total columns of farm_sessions are written by end_session alone; the summaries add up
// the coin and drop rows instead of reading them.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS farm_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    duration_seconds INTEGER NOT NULL DEFAULT 0,
    total_coins INTEGER NOT NULL DEFAULT 0,
    total_drops INTEGER NOT NULL DEFAULT 0,
    my_drops INTEGER NOT NULL DEFAULT 0,
    party_drops INTEGER NOT NULL DEFAULT 0,
    total_value INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS farm_coins (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES farm_sessions(id),
    amount INTEGER NOT NULL,
    party_member TEXT NOT NULL,
    is_me INTEGER NOT NULL,
    picked_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS farm_drops (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES farm_sessions(id),
    item_name TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    party_member TEXT NOT NULL,
    is_me INTEGER NOT NULL,
    estimated_value INTEGER NOT NULL,
    is_filtered INTEGER NOT NULL,
    dropped_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS farm_coins_session ON farm_coins(session_id);
CREATE INDEX IF NOT EXISTS farm_drops_session ON farm_drops(session_id);
)sql";

// The width and field order are relied on elsewhere: pack_stamp reads the digits in this order and
// stamp_text rebuilds exactly these 19 characters.
QString now_text() {
    return core::now().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

void bind_text(sqlite3_stmt* st, int index, const QString& value, QByteArray* keep) {
    *keep = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes during the call, so the binding
    // does not depend on how long the buffer lives. The length is passed, so the text is not cut
    // at a zero byte.
    sqlite3_bind_text(st, index, keep->constData(), int(keep->size()), SQLITE_TRANSIENT);
}

// The view points into SQLite's own memory and holds only until the statement is stepped or reset,
// so its bytes must be copied or parsed before the next row. An empty value gives a view of length
// 0.
std::string_view column_view(sqlite3_stmt* st, int col) {
    // The braces fix the order of evaluation from left to right: the blob is fetched first and its
    // size after it, the order SQLite asks for.
    return {static_cast<const char*>(sqlite3_column_blob(st, col)), size_t(sqlite3_column_bytes(st, col))};
}

// "yyyy-MM-dd HH:mm:ss" read as the number yyyyMMddHHmmss, so rows carry no text of their own.
qint64 pack_stamp(std::string_view text) {
    // Digits are taken from left to right and the rest is skipped, so a time part 13:07:09 ends up
    // as the last six digits, 130709. A full stamp has 14 digits, which fits a qint64, and text
    // without digits gives 0.
    qint64 v = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
    return v;
}

// The packed stamp written back as "yyyy-MM-dd HH:mm:ss".
QString stamp_text(qint64 v) {
    // Exactly full at the end: 14 digits and 5 separators.
    char16_t out[19];
    // Parts run from the seconds up to the year, because the number is taken apart from its lowest
    // digits.
    const int widths[6] = {2, 2, 2, 2, 2, 4};
    // The separator that stands in front of each part, in the same order as widths. Nothing stands
    // in front of the year, so the last entry is not used.
    const char16_t before[6] = {u':', u':', u' ', u'-', u'-', 0};
    int pos = 19;
    // Fills the buffer from the back. For a number ending in 130709 the first round writes 9, then
    // 0, then the colon before them, and the next round goes on with 07. Zeros are written like
    // other digits, so each part keeps its width.
    for (int part = 0; part < 6; ++part) {
        for (int i = 0; i < widths[part]; ++i) {
            out[--pos] = char16_t(u'0' + v % 10);
            v /= 10;
        }
        if (part < 5) out[--pos] = before[part];
    }
    return QString(reinterpret_cast<const QChar*>(out), 19);
}

// The fallback keeps the user's label from being empty, which Members needs to be able to list the
// user first even when no name is set.
QString user_label(const QString& my_name) {
    return my_name.isEmpty() ? u"Ben"_s : my_name;
}

} // namespace

namespace detail {

// load() fills this by position, so the order of the fields matters: swapping two of the qint64
// fields would still compile and mix up their values.
struct Drop {
    int item;   // index into Snapshot::texts
    int member; // index into Snapshot::texts
    qint64 quantity;
    bool is_me;
    qint64 unit;
    bool trash;
    qint64 at; // packed stamp
    // The stored price is per piece, so 3 pieces at 250 are worth 750. The product goes through
    // core::sat_mul rather than a plain multiplication.
    qint64 value() const { return core::sat_mul(quantity, unit); }
};

struct Coin {
    int member;
    qint64 amount;
    bool is_me;
};

// One read of a session: its rows in booking order, every distinct name or item text once.
struct Snapshot {
    // Items and members share this list. An index stays valid while rows are read, since texts are
    // only appended.
    QStringList texts;
    std::vector<Drop> drops;
    std::vector<Coin> coins;

    // Lets the map be searched with a string_view without building a std::string for each row.
    // That needs is_transparent here and in std::equal_to<> alike, and keys and views must hash
    // the same, which they do because both are hashed as views.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> index;

    // Returns the index of the text and adds it on first sight. Texts are compared as raw UTF-8
    // bytes, so names that differ only in case get separate indexes; joining the user's spellings
    // is left to People.
    int intern(std::string_view raw) {
        auto it = index.find(raw);
        if (it != index.end()) return it->second;
        // Appended before the map entry is made, so the new index is the last position of the
        // list. The map keeps its own copy of the bytes, because the view ends with the row.
        texts.append(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
        return index.emplace(std::string(raw), int(texts.size() - 1)).first->second;
    }
    // -1 for a text no row carries.
    int find(const QString& text) const {
        const QByteArray raw = text.toUtf8();
        const auto it = index.find(std::string_view(raw.constData(), size_t(raw.size())));
        return it == index.end() ? -1 : it->second;
    }
};

} // namespace detail

using detail::Coin;
using detail::Drop;
using detail::Snapshot;

namespace {

// Who a row belongs to. The user is key USER: rows booked as the user's own and rows under the
// user's name in another letter case. Every other member is the index of its name.
constexpr int USER = -1;

// Decides whose row a row is, for one snapshot and one user name. With the name "Kaan", a row
// under "kaan" and a row booked as the user's own under some other nick both get USER, while a row
// under "Ali" gets the index of "Ali". With no name set, only the is_me flag makes a row the
// user's.
class People {
public:
    // The snapshot must be fully loaded first, because m_me gets one slot per text here, and it
    // must outlive this object, which keeps a reference to it.
    People(const Snapshot& s, const QString& my_name)
        : m_snap(s), m_lowered(core::lower(my_name)), m_label(user_label(my_name)),
          m_me(size_t(s.texts.size()), -1) {}

    // The empty check matters: without it, an unset user name would match rows with an empty
    // member name.
    bool name_is_me(const QString& name) const {
        return !m_lowered.isEmpty() && core::lower(name) == m_lowered;
    }
    int key(int member, bool is_me) const { return is_me || text_is_me(member) ? USER : member; }
    int key(const Drop& d) const { return key(d.member, d.is_me); }
    int key(const Coin& c) const { return key(c.member, c.is_me); }
    // Takes USER or a valid index. The -2 of key_of_name has no label and must be sorted out
    // before this call.
    const QString& label(int key) const { return key == USER ? m_label : m_snap.texts.at(key); }
    // Key of a name the caller gives (a registered member); -2 when no row carries it.
    int key_of_name(const QString& name) const {
        if (name_is_me(name)) return USER;
        // The lookup is exact. The index it gives stands for rows under that name that were not
        // booked as the user's own, since those carry USER.
        const int idx = m_snap.find(name);
        return idx < 0 ? -2 : key(idx, false);
    }

private:
    bool text_is_me(int member) const {
        if (m_lowered.isEmpty()) return false;
        // Remembers the answer per text: -1 not asked yet, 0 another member, 1 the user. A name
        // repeated over many rows is lowered once.
        signed char& known = m_me[size_t(member)];
        if (known < 0) known = core::lower(m_snap.texts.at(member)) == m_lowered ? 1 : 0;
        return known == 1;
    }

    const Snapshot& m_snap;
    QString m_lowered;
    QString m_label;
    mutable std::vector<signed char> m_me;
};

// The user first, then members in the order they are added, each once.
class Members {
public:
    // The user goes in before anything else can, which is what puts the user at the head of every
    // list, even in a session without rows.
    explicit Members(const People& people) : m_people(people) { add_key(USER); }
    // A member of the rows.
    void add_key(int key) {
        // -2 is turned away here because it has no label; add_name lists such names itself.
        if (key == -2 || m_keys.contains(key)) return;
        const QString name = m_people.label(key);
        // A blank name is not listed, and a name already in the list is not added again, so names
        // are unique. get_party_matrix_data relies on that, since its maps are keyed by name.
        if (name.isEmpty() || m_names.contains(name)) return;
        m_keys.insert(key);
        m_names.insert(name);
        m_list.append({name, key});
    }
    // A name the caller gives; kept also when no row carries it.
    void add_name(const QString& raw) {
        const QString name = core::strip(raw);
        if (name.isEmpty()) return;
        const int key = m_people.key_of_name(name);
        // No row carries this name, so there is no index to remember and only the name guards
        // against a repeat. The entry keeps the key -2, which no row has, so lookups in the
        // tallies find nothing and the member is shown with zeros.
        if (key == -2) {
            if (m_names.contains(name)) return;
            m_names.insert(name);
            m_list.append({name, -2});
        } else {
            add_key(key);
        }
    }
    // Drops are walked before coins, so members with drops come first in order of their first
    // drop, followed by those who only picked up coins. The coin part adds nothing when the
    // snapshot was loaded without coins.
    void add_session_members(const Snapshot& s) {
        for (const Drop& d : s.drops)
            add_key(m_people.key(d));
        for (const Coin& c : s.coins)
            add_key(m_people.key(c));
    }
    struct Entry {
        QString name;
        int key;
    };
    const QList<Entry>& list() const { return m_list; }

private:
    const People& m_people;
    QSet<int> m_keys;
    QSet<QString> m_names;
    QList<Entry> m_list;
};

// Which drops a read covers.
class DropFilter {
public:
    // The three mode words are matched exactly; other text is taken as a member's name.
    DropFilter(const DropQuery& q, const People& people) : m_flag(q.is_filtered) {
        if (q.filter_mode == u"ALL"_s)
            m_mode = All;
        else if (q.filter_mode == u"ME"_s)
            m_mode = Me;
        else if (q.filter_mode == u"PARTY"_s)
            m_mode = Party;
        else {
            // Member names are exact; only the user's own name is read without regard to case.
            m_mode = One;
            // A name no row carries gives -2, and since row keys are USER or an index, the filter
            // then accepts nothing instead of failing.
            m_key = people.key_of_name(q.filter_mode);
        }
    }
    // The key must come from the same People the filter was built with, as indexes mean something
    // only within one snapshot.
    bool accepts(const Drop& d, int key) const {
        // Without a flag, counted drops and trash both pass; with one, 0 keeps the counted drops
        // and a non-zero value keeps the trash.
        if (m_flag && d.trash != (*m_flag != 0)) return false;
        switch (m_mode) {
        case All:
            return true;
        case Me:
            return key == USER;
        case Party:
            return key != USER;
        case One:
            return key == m_key;
        }
        return false;
    }

private:
    enum Mode { All, Me, Party, One } m_mode = All;
    std::optional<int> m_flag;
    int m_key = -2;
};

// Sums per item, kept in order of the item's first row; the sorts are stable.
struct ItemTally {
    int item;
    qint64 count = 0;
    qint64 value = 0;
    qint64 unit = 0; // of the latest row
    qint64 last = 0; // stamp of the latest row
};

// Drops must be added in booking order, because the price and stamp of the last one added are kept
// as the latest. Two pieces at 100 followed by one at 150 give count 3, value 350 and unit 150, so
// value is not count times unit.
class ItemTallies {
public:
    void add(const Drop& d) {
        auto it = m_index.find(d.item);
        if (it == m_index.end()) {
            // Stores the position the new entry is about to take. Positions are kept rather than
            // pointers because the vector moves its entries when it grows.
            it = m_index.emplace(d.item, m_items.size()).first;
            m_items.push_back(ItemTally{d.item});
        }
        ItemTally& t = m_items[it->second];
        t.count = core::sat_add(t.count, d.quantity);
        t.value = core::sat_add(t.value, d.value());
        t.unit = d.unit;
        t.last = d.at;
    }
    // Equal values are ordered by count, and entries equal in both stay in the order of their
    // first rows. Sorting a copy leaves the positions in m_index valid.
    std::vector<ItemTally> by_value() const {
        std::vector<ItemTally> out = m_items;
        std::stable_sort(out.begin(), out.end(), [](const ItemTally& a, const ItemTally& b) {
            if (a.value != b.value) return a.value > b.value;
            return a.count > b.count;
        });
        return out;
    }
    std::vector<ItemTally> by_count() const {
        std::vector<ItemTally> out = m_items;
        std::stable_sort(out.begin(), out.end(),
                         [](const ItemTally& a, const ItemTally& b) { return a.count > b.count; });
        return out;
    }

private:
    std::vector<ItemTally> m_items;
    std::unordered_map<int, size_t> m_index;
};

// One member's totals along with the split by item. Both are fed from the same drops, so the item
// counts add up to the member's count as long as no sum reaches the limit of its type.
struct MemberTally {
    qint64 count = 0;
    qint64 value = 0;
    ItemTallies items;
    void add(const Drop& d) {
        count = core::sat_add(count, d.quantity);
        value = core::sat_add(value, d.value());
        items.add(d);
    }
};

} // namespace

// what() carries the message as UTF-8 bytes, and the QString is kept beside it so that message()
// needs no conversion back.
DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

QVariantList ConsolidatedDropRow::to_list() const {
    return {item_name, quantity, breakdown, unit_price, total_value, last_seen, is_trash};
}

QVariantList FarmDropRow::to_list() const {
    return {item_name, quantity, party_member, estimated_value, is_filtered, dropped_at};
}

DatabaseManager::DatabaseManager(const QString& database_path) {
    // Trimming serves only to recognise a blank path; any other path is used with its spaces as
    // given.
    const QString wanted =
        database_path.trimmed().isEmpty() ? QString::fromLatin1(DEFAULT_DB_NAME) : database_path;
    const QFileInfo info(wanted);
    m_path = QDir::cleanPath(info.isAbsolute() ? wanted : QDir(config::DATA_DIR()).absoluteFilePath(wanted));

    // Opening can create the file but not the folders above it. mkpath also succeeds when the
    // folder is already there.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) throw DatabaseError(u"Farm veritabanı klasörü oluşturulamadı: "_s + folder);

    QString why;
    // NOMUTEX turns off SQLite's own locking of the connection, so m_lock is what keeps two
    // threads from using it at once.
    if (!m_db.open(m_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, 5000, &why))
        throw DatabaseError(u"Farm veritabanı açılamadı (%1): %2"_s.arg(m_path, why));
    try {
        exec("PRAGMA foreign_keys = ON");
        // WAL keeps each booking cheap; a folder that cannot hold it stays on the rollback journal.
        sqlite3_exec(m_db.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        exec("PRAGMA synchronous = NORMAL");
        // IMMEDIATE takes the write lock at once, so another process opening the same file cannot
        // come in between creating the tables, reading the version and writing it.
        exec("BEGIN IMMEDIATE");
        try {
            exec(SCHEMA);
            // A new file reports 0, which is below SCHEMA_VERSION and so gets the number written
            // below.
            sqlite3_stmt* v = statement("PRAGMA user_version");
            const int version = sqlite3_step(v) == SQLITE_ROW ? sqlite3_column_int(v, 0) : 0;
            // Ends the read now, so that the cached statement does not keep it open past COMMIT.
            sqlite3_reset(v);
            // The tables were created before this check, but in the same transaction, so the
            // rollback takes them out again and a newer file is left as it was.
            if (version > SCHEMA_VERSION)
                throw DatabaseError(u"Farm veritabanı bu programdan yeni bir sürümle yazılmış: "_s + m_path);
            if (version < SCHEMA_VERSION) exec("PRAGMA user_version = 1");
            exec("COMMIT");
        } catch (...) {
            // The result is ignored on purpose of the flow here: throwing again would replace the
            // error that led to this point.
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the steps of the destructor are
        // taken here as well.
        m_statements.clear();
        m_db.close();
        throw;
    }
}

DatabaseManager::~DatabaseManager() {
    std::lock_guard guard(m_lock);
    // Prepared statements belong to their connection and must be gone before it is closed.
    m_statements.clear();
    m_db.close();
}

// The text comes from the connection's latest error, so this has to be called before other work on
// the connection replaces it. A sqlite3_reset in between does no harm, since it reports the failed
// step's error again.
void DatabaseManager::fail(const QString& what) {
    throw DatabaseError(
        u"Farm veritabanı hatası (%1): %2"_s.arg(what, QString::fromUtf8(sqlite3_errmsg(m_db.get()))));
}

// Prepares each SQL text once and keeps it under that text. The pointer belongs to the cache, and
// equal text gives the same statement, so one must not be requested again while its rows are still
// being read. Outside the constructor the caller holds m_lock.
sqlite3_stmt* DatabaseManager::statement(const char* sql) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        // An earlier use may have left by an exception before its own reset, as first_id does on
        // an error, so the statement is reset again before it is handed out.
        it->second.reset();
        return it->second.get();
    }
    core::sqlite::Statement st(m_db.get(), sql);
    if (!st) fail(QString::fromUtf8(sql).simplified());
    return m_statements.emplace(sql, std::move(st)).first->second.get();
}

void DatabaseManager::exec(const char* sql) {
    QString why;
    if (!m_db.exec(sql, &why))
        throw DatabaseError(u"Farm veritabanı hatası: "_s + why + u" ("_s + m_path + u")"_s);
}

// Expects SQL without parameters whose first column is an id. No row is a normal answer and gives
// an empty optional; other results than a row or the end throw.
std::optional<SessionId> DatabaseManager::first_id(const char* sql) {
    sqlite3_stmt* st = statement(sql);
    const int rc = sqlite3_step(st);
    std::optional<SessionId> id;
    if (rc == SQLITE_ROW)
        id = sqlite3_column_int64(st, 0);
    else if (rc != SQLITE_DONE)
        fail(u"oturum okuma"_s);
    sqlite3_reset(st);
    return id;
}

// end_session needs this because an UPDATE that matches no row still counts as a success. For the
// inserts it turns a foreign key error into a message that names the session. Called with m_lock
// held, so no other thread writes through this manager between the check and the write.
void DatabaseManager::require_session(SessionId id) {
    sqlite3_stmt* st = statement("SELECT 1 FROM farm_sessions WHERE id = ?");
    sqlite3_bind_int64(st, 1, id);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) throw DatabaseError(u"Farm oturumu bulunamadı: #%1"_s.arg(id));
    if (rc != SQLITE_ROW) fail(u"oturum okuma"_s);
}

// An unknown session id is not an error here: it gives a snapshot without rows, and the summaries
// built on it show zeros or empty lists.
Snapshot DatabaseManager::load(SessionId id, bool with_coins) {
    Snapshot s;
    // Puts both queries into one read transaction, so a write by another process between them
    // cannot pair older drops with newer coins.
    core::sqlite::ReadTransaction tx(m_db.get());
    sqlite3_stmt* st =
        statement("SELECT item_name, quantity, party_member, is_me, estimated_value, is_filtered, dropped_at "
                  "FROM farm_drops WHERE session_id = ? ORDER BY id");
    sqlite3_bind_int64(st, 1, id);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Both texts are interned before the next step, because the views into the row end there.
        const int item = s.intern(column_view(st, 0));
        const int member = s.intern(column_view(st, 2));
        s.drops.push_back(Drop{item, member, sqlite3_column_int64(st, 1), sqlite3_column_int(st, 3) != 0,
                               sqlite3_column_int64(st, 4), sqlite3_column_int(st, 5) != 0,
                               pack_stamp(column_view(st, 6))});
    }
    sqlite3_reset(st);
    // The loop also stops on an error. Throwing here keeps a half-read session from being summed
    // as if it were whole.
    if (rc != SQLITE_DONE) fail(u"drop okuma"_s);
    if (!with_coins) return s;

    st = statement("SELECT amount, party_member, is_me FROM farm_coins WHERE session_id = ? ORDER BY id");
    sqlite3_bind_int64(st, 1, id);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        s.coins.push_back(
            Coin{s.intern(column_view(st, 1)), sqlite3_column_int64(st, 0), sqlite3_column_int(st, 2) != 0});
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"coin okuma"_s);
    return s;
}

// Holds the lock for the read alone; callers compute on the returned copy, so a long summary does
// not hold up a booking. It must not be called with m_lock already held, since a std::mutex cannot
// be taken twice by one thread.
Snapshot DatabaseManager::snapshot(SessionId id, bool with_coins) {
    std::lock_guard guard(m_lock);
    return load(id, with_coins);
}

std::optional<SessionId> DatabaseManager::get_active_or_latest_session_id() {
    std::lock_guard guard(m_lock);
    // Repeats the query of get_active_session_id instead of calling it, because that method takes
    // m_lock itself and would block here.
    if (auto id = first_id("SELECT id FROM farm_sessions WHERE is_active = 1 ORDER BY id DESC LIMIT 1"))
        return id;
    return first_id("SELECT id FROM farm_sessions ORDER BY id DESC LIMIT 1");
}

std::optional<SessionId> DatabaseManager::get_active_session_id() {
    std::lock_guard guard(m_lock);
    return first_id("SELECT id FROM farm_sessions WHERE is_active = 1 ORDER BY id DESC LIMIT 1");
}

// Sessions that are still open stay open. The lookups take the highest id, so the new session
// becomes the current one.
SessionId DatabaseManager::start_new_session() {
    std::lock_guard guard(m_lock);
    sqlite3_stmt* st = statement("INSERT INTO farm_sessions (started_at, is_active) VALUES (?, 1)");
    QByteArray keep;
    bind_text(st, 1, now_text(), &keep);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"oturum açma"_s);
    // The last row id belongs to the connection and changes with each insert, so it has to be read
    // under the same lock as the INSERT.
    return sqlite3_last_insert_rowid(m_db.get());
}

// The duration is added, while the other totals and the end time replace what was stored. Closing
// with 600 seconds and later with 300 leaves 900 seconds, but the coins and drops of the second
// call alone, so the caller passes totals for the whole session.
void DatabaseManager::end_session(SessionId id, const SessionTotals& totals) {
    std::lock_guard guard(m_lock);
    require_session(id);
    sqlite3_stmt* st = statement(
        "UPDATE farm_sessions SET is_active = 0, ended_at = ?, duration_seconds = duration_seconds + ?, "
        "total_coins = ?, total_drops = ?, my_drops = ?, party_drops = ?, total_value = ? WHERE id = ?");
    QByteArray keep;
    bind_text(st, 1, now_text(), &keep);
    // A clock set back must not take time off the session.
    sqlite3_bind_int64(st, 2, std::max<qint64>(0, totals.duration_seconds));
    sqlite3_bind_int64(st, 3, totals.total_coins);
    sqlite3_bind_int64(st, 4, totals.total_drops);
    sqlite3_bind_int64(st, 5, totals.my_drops);
    sqlite3_bind_int64(st, 6, totals.party_drops);
    sqlite3_bind_int64(st, 7, totals.total_value);
    sqlite3_bind_int64(st, 8, id);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"oturum kapatma"_s);
}

// The amount is checked before the lock is taken, so a bad value costs other threads no wait. The
// member name is stored as given, and the time is that of the booking.
void DatabaseManager::add_coin(SessionId id, qint64 amount, const QString& party_member, bool is_me) {
    if (amount <= 0) throw DatabaseError(u"Geçersiz coin miktarı: %1"_s.arg(amount));
    std::lock_guard guard(m_lock);
    require_session(id);
    sqlite3_stmt* st = statement(
        "INSERT INTO farm_coins (session_id, amount, party_member, is_me, picked_at) VALUES (?, ?, ?, ?, ?)");
    QByteArray keep_member, keep_time;
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_int64(st, 2, amount);
    bind_text(st, 3, party_member, &keep_member);
    sqlite3_bind_int(st, 4, is_me ? 1 : 0);
    bind_text(st, 5, now_text(), &keep_time);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"coin kaydı"_s);
}

void DatabaseManager::add_drop(SessionId id, const QString& item_name, const DropBooking& drop) {
    // Summaries group items by their exact text, so the name is brought into the form core::strip
    // gives before it is stored.
    const QString item = core::strip(item_name);
    if (item.isEmpty()) throw DatabaseError(u"Drop kaydı için item adı boş."_s);
    if (drop.quantity < 1) throw DatabaseError(u"Geçersiz drop adedi: %1"_s.arg(drop.quantity));
    std::lock_guard guard(m_lock);
    require_session(id);
    sqlite3_stmt* st = statement(
        "INSERT INTO farm_drops (session_id, item_name, quantity, party_member, is_me, estimated_value, "
        "is_filtered, dropped_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    QByteArray keep_item, keep_member, keep_time;
    sqlite3_bind_int64(st, 1, id);
    bind_text(st, 2, item, &keep_item);
    sqlite3_bind_int64(st, 3, drop.quantity);
    bind_text(st, 4, drop.party_member, &keep_member);
    sqlite3_bind_int(st, 5, drop.is_me ? 1 : 0);
    sqlite3_bind_int64(st, 6, drop.estimated_value);
    // Reduces the flag to 0 or 1, whatever non-zero number the caller used.
    sqlite3_bind_int(st, 7, drop.is_filtered != 0 ? 1 : 0);
    bind_text(st, 8, now_text(), &keep_time);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"drop kaydı"_s);
}

// Goes by the stored is_me flag alone. No user name is passed in, so rows under the user's name
// that were not booked as own count for the party here, unlike in the summaries that use People.
QVariantMap DatabaseManager::get_session_stats(SessionId id) {
    const Snapshot s = snapshot(id, true);
    qint64 coins = 0, my_drops = 0, party_drops = 0, my_val = 0, party_val = 0;
    for (const Coin& c : s.coins)
        if (c.is_me) coins = core::sat_add(coins, c.amount);
    for (const Drop& d : s.drops) {
        if (d.trash) continue;
        // The references pick the pair of counters once, so that quantity and value go to the same
        // side.
        qint64& count = d.is_me ? my_drops : party_drops;
        qint64& value = d.is_me ? my_val : party_val;
        count = core::sat_add(count, d.quantity);
        value = core::sat_add(value, d.value());
    }
    return {{u"coins"_s, coins},
            {u"my_drops"_s, my_drops},
            {u"party_drops"_s, party_drops},
            {u"my_val"_s, my_val},
            {u"party_val"_s, party_val}};
}

// Loads the coins too, so a member who only picked up coins is named as well.
QStringList DatabaseManager::get_session_party_members(SessionId id, const QString& my_name) {
    const Snapshot s = snapshot(id, true);
    const People people(s, my_name);
    Members members(people);
    members.add_session_members(s);
    QStringList names;
    // The user is left out by key and not by name, which also covers rows booked as own under
    // another nick.
    for (const auto& m : members.list())
        if (m.key != USER) names.append(m.name);
    return names;
}

// The filter is applied before the grouping, so with "ME" the quantities, values and receivers
// cover the user's drops only. Price and time come from the latest drop that passed the filter.
QList<ConsolidatedDropRow> DatabaseManager::get_session_drops_consolidated(SessionId id,
                                                                           const DropQuery& query) {
    const Snapshot s = snapshot(id, false);
    const People people(s, query.my_name);
    const DropFilter filter(query, people);

    struct Group {
        ItemTally tally;
        bool trash;
        std::vector<std::pair<int, qint64>> receivers; // key -> quantity, in order of first row
    };
    std::vector<Group> groups;
    std::unordered_map<qint64, size_t> index; // item * 2 + trash
    for (const Drop& d : s.drops) {
        const int key = people.key(d);
        if (!filter.accepts(d, key)) continue;
        // Makes one number of item and trash flag: item 3 gives 6 for counted drops and 7 for
        // trash, so an item booked both ways gets two rows.
        const qint64 gkey = qint64(d.item) * 2 + (d.trash ? 1 : 0);
        auto it = index.find(gkey);
        if (it == index.end()) {
            it = index.emplace(gkey, groups.size()).first;
            groups.push_back(Group{ItemTally{d.item}, d.trash, {}});
        }
        // Taken after the push_back above, which may move the groups in memory.
        Group& g = groups[it->second];
        g.tally.count = core::sat_add(g.tally.count, d.quantity);
        g.tally.value = core::sat_add(g.tally.value, d.value());
        g.tally.unit = d.unit;
        g.tally.last = d.at;
        // Without the user's name the user's rows keep the name they were booked under.
        const int who = (key == USER && query.my_name.isEmpty()) ? d.member : key;
        auto r = std::find_if(g.receivers.begin(), g.receivers.end(),
                              [who](const auto& e) { return e.first == who; });
        if (r == g.receivers.end())
            g.receivers.emplace_back(who, d.quantity);
        else
            r->second = core::sat_add(r->second, d.quantity);
    }

    // Counted drops first, trash after, each by value.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) {
        if (x.trash != y.trash) return !x.trash;
        if (x.tally.value != y.tally.value) return x.tally.value > y.tally.value;
        return x.tally.count > y.tally.count;
    });

    QList<ConsolidatedDropRow> rows;
    rows.reserve(qsizetype(groups.size()));
    for (Group& g : groups) {
        // Puts the user first in the breakdown and keeps the others in order. Without a user name
        // no receiver has the key USER, and the order stays that of the first rows.
        std::stable_partition(g.receivers.begin(), g.receivers.end(),
                              [](const auto& e) { return e.first == USER; });
        QStringList parts;
        for (const auto& [who, qty] : g.receivers)
            parts.append(people.label(who) + u" x"_s + QString::number(qty));
        // The date and the blank after it take 11 characters, so mid(11) leaves the time alone.
        rows.append(ConsolidatedDropRow{s.texts.at(g.tally.item), g.tally.count, parts.join(u", "_s),
                                        g.tally.unit, g.tally.value, stamp_text(g.tally.last).mid(11),
                                        g.trash});
    }
    return rows;
}

// The filter decides which drops are summed, not who is listed: a member whose drops are all
// filtered out still appears with zeros. The order of members is carried by the "members" list,
// since a QVariantMap sorts by its keys.
QVariantMap DatabaseManager::get_party_matrix_data(SessionId id, const MatrixQuery& query) {
    const Snapshot s = snapshot(id, true);
    const People people(s, query.my_name);
    Members members(people);
    for (const QString& name : query.registered_members)
        members.add_name(name);
    members.add_session_members(s);

    // Mode "ALL" leaves only the trash flag to decide.
    const DropFilter filter(DropQuery{u"ALL"_s, query.is_filtered, query.my_name}, people);
    std::unordered_map<int, MemberTally> tallies;
    for (const Drop& d : s.drops) {
        const int key = people.key(d);
        if (filter.accepts(d, key)) tallies[key].add(d);
    }

    QVariantList pairs;
    QVariantMap totals;
    QVariantMap item_lists;
    for (const auto& m : members.list()) {
        pairs.append(QVariant(QVariantList{m.name, m.key == USER}));
        const auto it = tallies.find(m.key);
        // Stands in for members without a tally, including registered names with the key -2, so
        // they get zero totals and an empty item list.
        const MemberTally empty;
        const MemberTally& t = it == tallies.end() ? empty : it->second;
        totals.insert(m.name, QVariantMap{{u"count"_s, t.count}, {u"val"_s, t.value}});
        QVariantList list;
        for (const ItemTally& item : t.items.by_count())
            list.append(QVariantMap{{u"item"_s, s.texts.at(item.item)}, {u"count"_s, item.count}});
        item_lists.insert(m.name, list);
    }
    return {{u"members"_s, pairs}, {u"member_totals"_s, totals}, {u"member_item_lists"_s, item_lists}};
}

QVariantMap DatabaseManager::get_session_member_coins(SessionId id, const QString& my_name) {
    const Snapshot s = snapshot(id, true);
    const People people(s, my_name);
    std::unordered_map<int, qint64> sums;
    for (const Coin& c : s.coins) {
        // Without the user's name every row keeps the name it was booked under.
        const int key = my_name.isEmpty() ? c.member : people.key(c);
        sums[key] = core::sat_add(sums[key], c.amount);
    }
    QVariantMap out;
    // Walks the sums in no particular order, which does not show because the result map is sorted
    // by name. An amount is added to what the name already holds, so two keys with the same name
    // would be summed and not overwritten.
    for (const auto& [key, amount] : sums) {
        const QString name = my_name.isEmpty() ? s.texts.at(key) : people.label(key);
        out.insert(name, core::sat_add(core::to_int(out.value(name), 0), amount));
    }
    return out;
}

// Rows are ordered by summed value, which the rows themselves do not carry. The unit price is that
// of the item's latest counted drop.
QVariantList DatabaseManager::get_share_items_summary(SessionId id) {
    const Snapshot s = snapshot(id, false);
    ItemTallies items;
    for (const Drop& d : s.drops)
        if (!d.trash) items.add(d);
    QVariantList rows;
    for (const ItemTally& t : items.by_value())
        rows.append(QVariantMap{
            {u"item_name"_s, s.texts.at(t.item)}, {u"quantity"_s, t.count}, {u"unit_price"_s, t.unit}});
    return rows;
}

// Lists the user and the registered members only, which is why add_session_members is not called:
// trash of other members is summed but gets no row.
QVariantList DatabaseManager::get_party_trash_summary(SessionId id, const QStringList& registered_members,
                                                      const QString& my_name) {
    const Snapshot s = snapshot(id, false);
    const People people(s, my_name);
    Members members(people);
    for (const QString& name : registered_members)
        members.add_name(name);
    std::unordered_map<int, std::pair<qint64, qint64>> trash; // key -> (count, value)
    for (const Drop& d : s.drops) {
        if (!d.trash) continue;
        auto& t = trash[people.key(d)];
        t.first = core::sat_add(t.first, d.quantity);
        t.second = core::sat_add(t.second, d.value());
    }
    QVariantList rows;
    for (const auto& m : members.list()) {
        const auto it = trash.find(m.key);
        const auto t = it == trash.end() ? std::pair<qint64, qint64>{0, 0} : it->second;
        rows.append(QVariantMap{{u"name"_s, m.name},
                                {u"is_me"_s, m.key == USER},
                                {u"trash_count"_s, t.first},
                                {u"trash_value"_s, t.second}});
    }
    return rows;
}

// Counted drops and trash are summed together here. Coins are loaded only to list members who have
// no drops; their count is 0 and their detail text empty.
QVariantList DatabaseManager::get_party_summary(SessionId id, const QString& my_name) {
    const Snapshot s = snapshot(id, true);
    const People people(s, my_name);
    Members members(people);
    members.add_session_members(s);
    std::unordered_map<int, MemberTally> tallies;
    for (const Drop& d : s.drops)
        tallies[people.key(d)].add(d);

    QVariantList rows;
    for (const auto& m : members.list()) {
        const auto it = tallies.find(m.key);
        const MemberTally empty;
        const MemberTally& t = it == tallies.end() ? empty : it->second;
        // Largest count first, in the form "3x A, 1x B".
        QStringList detail;
        for (const ItemTally& item : t.items.by_count())
            detail.append(QString::number(item.count) + u"x "_s + s.texts.at(item.item));
        rows.append(QVariantMap{{u"name"_s, m.name},
                                {u"is_me"_s, m.key == USER},
                                {u"count"_s, t.count},
                                {u"total_val"_s, t.value},
                                {u"items_detail"_s, detail.join(u", "_s)}});
    }
    return rows;
}

// People is used for the filter alone: each row shows the member name it was booked under, even
// where the row counts as the user's.
QList<FarmDropRow> DatabaseManager::get_session_drops(SessionId id, const DropQuery& query) {
    const Snapshot s = snapshot(id, false);
    const People people(s, query.my_name);
    const DropFilter filter(query, people);
    QList<FarmDropRow> rows;
    rows.reserve(qsizetype(s.drops.size()));
    for (const Drop& d : s.drops)
        if (filter.accepts(d, people.key(d)))
            rows.append(FarmDropRow{s.texts.at(d.item), d.quantity, s.texts.at(d.member), d.unit, d.trash,
                                    stamp_text(d.at)});
    return rows;
}

} // namespace database
