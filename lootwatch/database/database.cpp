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

using namespace Qt::StringLiterals;

namespace database {

namespace {

constexpr int SCHEMA_VERSION = 1;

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

QString now_text() {
    return core::now().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

QString column_text(sqlite3_stmt* st, int col) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st, col));
    return QString::fromUtf8(data, sqlite3_column_bytes(st, col));
}

void bind_text(sqlite3_stmt* st, int index, const QString& value, QByteArray* keep) {
    *keep = value.toUtf8();
    sqlite3_bind_text(st, index, keep->constData(), int(keep->size()), SQLITE_TRANSIENT);
}

// "yyyy-MM-dd HH:mm:ss" -> "HH:mm:ss"
QString clock_part(const QString& stamp) {
    const qsizetype space = stamp.indexOf(u' ');
    return space < 0 ? stamp : stamp.mid(space + 1);
}

// Rows of the user: booked as the user's own, or under the user's name in another letter case.
struct MeTest {
    explicit MeTest(const QString& my_name) : lowered(core::lower(my_name)) {}
    bool name_is_me(const QString& name) const { return !lowered.isEmpty() && core::lower(name) == lowered; }
    QString lowered;
};

QString user_label(const QString& my_name) {
    return my_name.isEmpty() ? u"Ben"_s : my_name;
}

// Members in order of first appearance, without duplicates.
class MemberOrder {
public:
    bool add(const QString& name) {
        if (name.isEmpty() || m_seen.contains(name)) return false;
        m_seen.insert(name);
        m_names.append(name);
        return true;
    }
    bool contains(const QString& name) const { return m_seen.contains(name); }
    const QStringList& names() const { return m_names; }

private:
    QSet<QString> m_seen;
    QStringList m_names;
};

// Per-key sums in order of first appearance.
struct ItemTally {
    QString item;
    qint64 count = 0;
    qint64 value = 0;
    qint64 first = 0; // position of the first row
};

void sort_by_value(std::vector<ItemTally>& items) {
    std::stable_sort(items.begin(), items.end(), [](const ItemTally& a, const ItemTally& b) {
        if (a.value != b.value) return a.value > b.value;
        if (a.count != b.count) return a.count > b.count;
        return a.first < b.first;
    });
}

void sort_by_count(std::vector<ItemTally>& items) {
    std::stable_sort(items.begin(), items.end(), [](const ItemTally& a, const ItemTally& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.first < b.first;
    });
}

} // namespace

DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

QVariantList ConsolidatedDropRow::to_list() const {
    return {item_name, quantity, breakdown, unit_price, total_value, last_seen, is_trash};
}

QVariantList FarmDropRow::to_list() const {
    return {item_name, quantity, party_member, estimated_value, is_filtered, dropped_at};
}

struct DatabaseManager::Drop {
    QString item;
    qint64 quantity;
    QString member;
    bool is_me;
    qint64 unit;
    int filtered;
    QString at;
    qint64 value() const { return core::sat_mul(quantity, unit); }
};

struct DatabaseManager::Coin {
    qint64 amount;
    QString member;
    bool is_me;
};

namespace {

// A read of several statements sees one state of the file, also when another process writes it.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : m_db(db) {
        m_open = sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ReadTransaction() {
        if (m_open) sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* m_db;
    bool m_open = false;
};

bool matches_filter(const DropQuery& q, const MeTest& me, bool row_is_me, const QString& member, int filtered) {
    if (q.is_filtered && (filtered != 0) != (*q.is_filtered != 0)) return false;
    if (q.filter_mode == u"ALL"_s) return true;
    if (q.filter_mode == u"ME"_s) return row_is_me;
    if (q.filter_mode == u"PARTY"_s) return !row_is_me;
    if (me.name_is_me(q.filter_mode)) return row_is_me;
    return !row_is_me && member == q.filter_mode;
}

} // namespace

DatabaseManager::DatabaseManager(const QString& database_path) {
    const QString wanted = database_path.trimmed().isEmpty() ? QString::fromLatin1(DEFAULT_DB_NAME) : database_path;
    const QFileInfo info(wanted);
    m_path = QDir::cleanPath(info.isAbsolute() ? wanted : QDir(config::DATA_DIR()).absoluteFilePath(wanted));

    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) throw DatabaseError(u"Farm veritabanı klasörü oluşturulamadı: "_s + folder);

    const QByteArray native = QFile::encodeName(m_path);
    const int rc = sqlite3_open_v2(native.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString why = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError(u"Farm veritabanı açılamadı (%1): %2"_s.arg(m_path, why));
    }
    try {
        sqlite3_busy_timeout(m_db, 5000);
        sqlite3_extended_result_codes(m_db, 1);
        exec("PRAGMA foreign_keys = ON");
        // WAL keeps each booking cheap; a folder that cannot hold it simply stays on the rollback journal.
        sqlite3_exec(m_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        exec("PRAGMA synchronous = NORMAL");
        exec("BEGIN IMMEDIATE");
        try {
            exec(SCHEMA);
            sqlite3_stmt* v = statement("PRAGMA user_version");
            const int version = sqlite3_step(v) == SQLITE_ROW ? sqlite3_column_int(v, 0) : 0;
            sqlite3_reset(v);
            if (version > SCHEMA_VERSION)
                throw DatabaseError(u"Farm veritabanı bu sürümden yeni bir programla yazılmış: "_s + m_path);
            if (version < SCHEMA_VERSION) exec("PRAGMA user_version = 1");
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (...) {
        for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
        m_statements.clear();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

DatabaseManager::~DatabaseManager() {
    std::lock_guard guard(m_lock);
    for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
    m_statements.clear();
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

void DatabaseManager::fail(const QString& what) {
    throw DatabaseError(u"Farm veritabanı hatası (%1): %2"_s.arg(what, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

sqlite3_stmt* DatabaseManager::statement(const char* sql) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) fail(QString::fromUtf8(sql).simplified());
    m_statements.emplace(sql, st);
    return st;
}

void DatabaseManager::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        const QString why = msg ? QString::fromUtf8(msg) : QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_free(msg);
        throw DatabaseError(u"Farm veritabanı hatası: "_s + why + u" ("_s + m_path + u")"_s);
    }
}

std::optional<SessionId> DatabaseManager::first_id(const char* sql) {
    sqlite3_stmt* st = statement(sql);
    const int rc = sqlite3_step(st);
    std::optional<SessionId> id;
    if (rc == SQLITE_ROW) id = sqlite3_column_int64(st, 0);
    else if (rc != SQLITE_DONE) fail(u"oturum okuma"_s);
    sqlite3_reset(st);
    return id;
}

void DatabaseManager::require_session(SessionId id) {
    sqlite3_stmt* st = statement("SELECT 1 FROM farm_sessions WHERE id = ?");
    sqlite3_bind_int64(st, 1, id);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) throw DatabaseError(u"Farm oturumu bulunamadı: #%1"_s.arg(id));
    if (rc != SQLITE_ROW) fail(u"oturum okuma"_s);
}

std::vector<DatabaseManager::Drop> DatabaseManager::load_drops(SessionId id) {
    sqlite3_stmt* st = statement(
        "SELECT item_name, quantity, party_member, is_me, estimated_value, is_filtered, dropped_at "
        "FROM farm_drops WHERE session_id = ? ORDER BY id");
    sqlite3_bind_int64(st, 1, id);
    std::vector<Drop> rows;
    // Names repeat from row to row: one shared text per distinct name.
    QHash<QByteArray, QString> names;
    const auto shared = [&names, st](int col) {
        const QByteArray raw(static_cast<const char*>(sqlite3_column_blob(st, col)), sqlite3_column_bytes(st, col));
        auto it = names.find(raw);
        if (it == names.end()) it = names.insert(raw, QString::fromUtf8(raw));
        return *it;
    };
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        rows.push_back(Drop{shared(0), sqlite3_column_int64(st, 1), shared(2), sqlite3_column_int(st, 3) != 0,
                            sqlite3_column_int64(st, 4), sqlite3_column_int(st, 5) != 0 ? 1 : 0, column_text(st, 6)});
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"drop okuma"_s);
    return rows;
}

std::vector<DatabaseManager::Coin> DatabaseManager::load_coins(SessionId id) {
    sqlite3_stmt* st = statement("SELECT amount, party_member, is_me FROM farm_coins WHERE session_id = ? ORDER BY id");
    sqlite3_bind_int64(st, 1, id);
    std::vector<Coin> rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        rows.push_back(Coin{sqlite3_column_int64(st, 0), column_text(st, 1), sqlite3_column_int(st, 2) != 0});
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"coin okuma"_s);
    return rows;
}

std::optional<SessionId> DatabaseManager::get_active_or_latest_session_id() {
    std::lock_guard guard(m_lock);
    if (auto id = first_id("SELECT id FROM farm_sessions WHERE is_active = 1 ORDER BY id DESC LIMIT 1")) return id;
    return first_id("SELECT id FROM farm_sessions ORDER BY id DESC LIMIT 1");
}

std::optional<SessionId> DatabaseManager::get_active_session_id() {
    std::lock_guard guard(m_lock);
    return first_id("SELECT id FROM farm_sessions WHERE is_active = 1 ORDER BY id DESC LIMIT 1");
}

SessionId DatabaseManager::start_new_session() {
    std::lock_guard guard(m_lock);
    sqlite3_stmt* st = statement("INSERT INTO farm_sessions (started_at, is_active) VALUES (?, 1)");
    QByteArray keep;
    bind_text(st, 1, now_text(), &keep);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"oturum açma"_s);
    return sqlite3_last_insert_rowid(m_db);
}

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

QVariantMap DatabaseManager::get_session_stats(SessionId id) {
    std::lock_guard guard(m_lock);
    ReadTransaction tx(m_db);
    qint64 coins = 0, my_drops = 0, party_drops = 0, my_val = 0, party_val = 0;
    for (const Coin& c : load_coins(id))
        if (c.is_me) coins = core::sat_add(coins, c.amount);
    for (const Drop& d : load_drops(id)) {
        if (d.filtered) continue;
        if (d.is_me) {
            my_drops = core::sat_add(my_drops, d.quantity);
            my_val = core::sat_add(my_val, d.value());
        } else {
            party_drops = core::sat_add(party_drops, d.quantity);
            party_val = core::sat_add(party_val, d.value());
        }
    }
    return {{u"coins"_s, coins},
            {u"my_drops"_s, my_drops},
            {u"party_drops"_s, party_drops},
            {u"my_val"_s, my_val},
            {u"party_val"_s, party_val}};
}

QStringList DatabaseManager::get_session_party_members(SessionId id, const QString& my_name) {
    std::lock_guard guard(m_lock);
    ReadTransaction tx(m_db);
    const MeTest me(my_name);
    MemberOrder order;
    // Drops and coins interleave by time only loosely; drops come first, then coin-only members.
    for (const Drop& d : load_drops(id))
        if (!d.is_me && !me.name_is_me(d.member)) order.add(d.member);
    for (const Coin& c : load_coins(id))
        if (!c.is_me && !me.name_is_me(c.member)) order.add(c.member);
    return order.names();
}

void DatabaseManager::add_coin(SessionId id, qint64 amount, const QString& party_member, bool is_me) {
    if (amount <= 0) throw DatabaseError(u"Geçersiz coin miktarı: %1"_s.arg(amount));
    std::lock_guard guard(m_lock);
    require_session(id);
    sqlite3_stmt* st =
        statement("INSERT INTO farm_coins (session_id, amount, party_member, is_me, picked_at) VALUES (?, ?, ?, ?, ?)");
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
    sqlite3_bind_int(st, 7, drop.is_filtered != 0 ? 1 : 0);
    bind_text(st, 8, now_text(), &keep_time);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) fail(u"drop kaydı"_s);
}

QList<ConsolidatedDropRow> DatabaseManager::get_session_drops_consolidated(SessionId id, const DropQuery& query) {
    std::vector<Drop> drops;
    {
        std::lock_guard guard(m_lock);
        drops = load_drops(id);
    }
    const MeTest me(query.my_name);
    const QString my_label = user_label(query.my_name);

    struct Group {
        ItemTally tally;
        bool trash = false;
        qint64 unit = 0;
        QString last;
        MemberOrder who;            // receivers, the user first when present
        QHash<QString, qint64> per; // receiver -> quantity
        bool user_seen = false;
    };
    std::vector<Group> groups;
    QHash<QPair<QString, int>, size_t> index;
    qint64 pos = 0;
    for (const Drop& d : drops) {
        ++pos;
        const bool row_me = d.is_me || me.name_is_me(d.member);
        if (!matches_filter(query, me, row_me, d.member, d.filtered)) continue;
        const auto key = qMakePair(d.item, d.filtered);
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.insert(key, groups.size());
            Group g;
            g.tally.item = d.item;
            g.tally.first = pos;
            g.trash = d.filtered != 0;
            groups.push_back(std::move(g));
        }
        Group& g = groups[*it];
        g.tally.count = core::sat_add(g.tally.count, d.quantity);
        g.tally.value = core::sat_add(g.tally.value, d.value());
        g.unit = d.unit;
        g.last = d.at;
        // Without the user's name the user's rows keep the name they were booked under.
        const bool as_user = row_me && !query.my_name.isEmpty();
        const QString who = as_user ? my_label : d.member;
        if (as_user) g.user_seen = true;
        g.who.add(who);
        g.per[who] = core::sat_add(g.per.value(who), d.quantity);
    }

    // Counted drops first, trash after, each by value.
    std::vector<size_t> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&groups](size_t a, size_t b) {
        const Group& x = groups[a];
        const Group& y = groups[b];
        if (x.trash != y.trash) return !x.trash;
        if (x.tally.value != y.tally.value) return x.tally.value > y.tally.value;
        if (x.tally.count != y.tally.count) return x.tally.count > y.tally.count;
        return x.tally.first < y.tally.first;
    });

    QList<ConsolidatedDropRow> rows;
    rows.reserve(qsizetype(order.size()));
    for (size_t i : order) {
        const Group& g = groups[i];
        QStringList parts;
        if (g.user_seen) parts.append(my_label + u" x"_s + QString::number(g.per.value(my_label)));
        for (const QString& name : g.who.names()) {
            if (g.user_seen && name == my_label) continue;
            parts.append(name + u" x"_s + QString::number(g.per.value(name)));
        }
        rows.append(ConsolidatedDropRow{g.tally.item, g.tally.count, parts.join(u", "_s), g.unit, g.tally.value,
                                        clock_part(g.last), g.trash});
    }
    return rows;
}

QVariantMap DatabaseManager::get_party_matrix_data(SessionId id, const MatrixQuery& query) {
    std::vector<Drop> drops;
    std::vector<Coin> coins;
    {
        std::lock_guard guard(m_lock);
        ReadTransaction tx(m_db);
        drops = load_drops(id);
        coins = load_coins(id);
    }
    const MeTest me(query.my_name);
    const QString my_label = user_label(query.my_name);

    MemberOrder members;
    members.add(my_label);
    for (const QString& name : query.registered_members) {
        const QString n = core::strip(name);
        if (!me.name_is_me(n)) members.add(n);
    }
    for (const Drop& d : drops)
        if (!d.is_me && !me.name_is_me(d.member)) members.add(d.member);
    for (const Coin& c : coins)
        if (!c.is_me && !me.name_is_me(c.member)) members.add(c.member);

    struct MemberTally {
        qint64 count = 0;
        qint64 value = 0;
        std::vector<ItemTally> items;
        QHash<QString, size_t> index;
    };
    QHash<QString, MemberTally> tallies;
    const DropQuery filter{u"ALL"_s, query.is_filtered, query.my_name};
    qint64 pos = 0;
    for (const Drop& d : drops) {
        ++pos;
        const bool row_me = d.is_me || me.name_is_me(d.member);
        if (!matches_filter(filter, me, row_me, d.member, d.filtered)) continue;
        MemberTally& t = tallies[row_me ? my_label : d.member];
        t.count = core::sat_add(t.count, d.quantity);
        t.value = core::sat_add(t.value, d.value());
        auto it = t.index.find(d.item);
        if (it == t.index.end()) {
            it = t.index.insert(d.item, t.items.size());
            t.items.push_back(ItemTally{d.item, 0, 0, pos});
        }
        t.items[*it].count = core::sat_add(t.items[*it].count, d.quantity);
    }

    QVariantList member_pairs;
    QVariantMap totals;
    QVariantMap item_lists;
    for (const QString& name : members.names()) {
        const bool is_me = name == my_label;
        member_pairs.append(QVariant(QVariantList{name, is_me}));
        MemberTally t = tallies.value(name);
        totals.insert(name, QVariantMap{{u"count"_s, t.count}, {u"val"_s, t.value}});
        sort_by_count(t.items);
        QVariantList list;
        for (const ItemTally& item : t.items)
            list.append(QVariantMap{{u"item"_s, item.item}, {u"count"_s, item.count}});
        item_lists.insert(name, list);
    }
    return {{u"members"_s, member_pairs}, {u"member_totals"_s, totals}, {u"member_item_lists"_s, item_lists}};
}

QVariantMap DatabaseManager::get_session_member_coins(SessionId id) {
    std::vector<Coin> coins;
    {
        std::lock_guard guard(m_lock);
        coins = load_coins(id);
    }
    QHash<QString, qint64> sums;
    for (const Coin& c : coins) sums[c.member] = core::sat_add(sums.value(c.member), c.amount);
    QVariantMap out;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it) out.insert(it.key(), it.value());
    return out;
}

QVariantList DatabaseManager::get_share_items_summary(SessionId id) {
    std::vector<Drop> drops;
    {
        std::lock_guard guard(m_lock);
        drops = load_drops(id);
    }
    std::vector<ItemTally> items;
    QHash<QString, size_t> index;
    QHash<QString, qint64> unit;
    qint64 pos = 0;
    for (const Drop& d : drops) {
        ++pos;
        if (d.filtered) continue;
        auto it = index.find(d.item);
        if (it == index.end()) {
            it = index.insert(d.item, items.size());
            items.push_back(ItemTally{d.item, 0, 0, pos});
        }
        items[*it].count = core::sat_add(items[*it].count, d.quantity);
        items[*it].value = core::sat_add(items[*it].value, d.value());
        unit[d.item] = d.unit;
    }
    sort_by_value(items);
    QVariantList rows;
    for (const ItemTally& t : items)
        rows.append(QVariantMap{{u"item_name"_s, t.item}, {u"quantity"_s, t.count}, {u"unit_price"_s, unit.value(t.item)}});
    return rows;
}

QVariantList DatabaseManager::get_party_trash_summary(SessionId id, const QStringList& registered_members,
                                                      const QString& my_name) {
    std::vector<Drop> drops;
    {
        std::lock_guard guard(m_lock);
        drops = load_drops(id);
    }
    const MeTest me(my_name);
    const QString my_label = user_label(my_name);
    MemberOrder members;
    members.add(my_label);
    for (const QString& name : registered_members) {
        const QString n = core::strip(name);
        if (!me.name_is_me(n)) members.add(n);
    }
    QHash<QString, QPair<qint64, qint64>> trash; // member -> (count, value)
    for (const Drop& d : drops) {
        if (!d.filtered) continue;
        const QString who = (d.is_me || me.name_is_me(d.member)) ? my_label : d.member;
        if (!members.contains(who)) continue;
        auto& t = trash[who];
        t.first = core::sat_add(t.first, d.quantity);
        t.second = core::sat_add(t.second, d.value());
    }
    QVariantList rows;
    for (const QString& name : members.names()) {
        const auto t = trash.value(name);
        rows.append(QVariantMap{{u"name"_s, name},
                                {u"is_me"_s, name == my_label},
                                {u"trash_count"_s, t.first},
                                {u"trash_value"_s, t.second}});
    }
    return rows;
}

QVariantList DatabaseManager::get_party_summary(SessionId id, const QString& my_name) {
    std::vector<Drop> drops;
    std::vector<Coin> coins;
    {
        std::lock_guard guard(m_lock);
        ReadTransaction tx(m_db);
        drops = load_drops(id);
        coins = load_coins(id);
    }
    const MeTest me(my_name);
    const QString my_label = user_label(my_name);
    MemberOrder members;
    members.add(my_label);
    for (const Drop& d : drops)
        if (!d.is_me && !me.name_is_me(d.member)) members.add(d.member);
    for (const Coin& c : coins)
        if (!c.is_me && !me.name_is_me(c.member)) members.add(c.member);

    struct MemberTally {
        qint64 count = 0;
        qint64 value = 0;
        std::vector<ItemTally> items;
        QHash<QString, size_t> index;
    };
    QHash<QString, MemberTally> tallies;
    qint64 pos = 0;
    for (const Drop& d : drops) {
        ++pos;
        MemberTally& t = tallies[(d.is_me || me.name_is_me(d.member)) ? my_label : d.member];
        t.count = core::sat_add(t.count, d.quantity);
        t.value = core::sat_add(t.value, d.value());
        auto it = t.index.find(d.item);
        if (it == t.index.end()) {
            it = t.index.insert(d.item, t.items.size());
            t.items.push_back(ItemTally{d.item, 0, 0, pos});
        }
        t.items[*it].count = core::sat_add(t.items[*it].count, d.quantity);
    }
    QVariantList rows;
    for (const QString& name : members.names()) {
        MemberTally t = tallies.value(name);
        sort_by_count(t.items);
        QStringList detail;
        for (const ItemTally& item : t.items) detail.append(QString::number(item.count) + u"x "_s + item.item);
        rows.append(QVariantMap{{u"name"_s, name},
                                {u"is_me"_s, name == my_label},
                                {u"count"_s, t.count},
                                {u"total_val"_s, t.value},
                                {u"items_detail"_s, detail.join(u", "_s)}});
    }
    return rows;
}

QList<FarmDropRow> DatabaseManager::get_session_drops(SessionId id, const DropQuery& query) {
    std::vector<Drop> drops;
    {
        std::lock_guard guard(m_lock);
        drops = load_drops(id);
    }
    const MeTest me(query.my_name);
    QList<FarmDropRow> rows;
    rows.reserve(qsizetype(drops.size()));
    for (const Drop& d : drops) {
        const bool row_me = d.is_me || me.name_is_me(d.member);
        if (!matches_filter(query, me, row_me, d.member, d.filtered)) continue;
        rows.append(FarmDropRow{d.item, d.quantity, d.member, d.unit, d.filtered != 0, d.at});
    }
    return rows;
}

} // namespace database
