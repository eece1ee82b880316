#include "dataservice/store.h"

#include "dataservice/record_bytes.h"

#include "core/keys.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <cstring>
#include <new>

#include <sys/mman.h>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

// Rows of one statement, read into blocks of bytes: a year of records is read in a blink, with no
// value or byte array made for a cell. A block never grows once made, so nothing is copied while
// reading and nothing left behind.
struct RawRow {
    qint64 id = 0;
    qint64 owner = 0;         // a bag item's session
    const char* at = nullptr; // the blob, in one of the blocks
    qsizetype size = 0;
};

// A block of read bytes mapped straight from the system: given back whole when it goes, whatever
// the heap's thresholds (a decoded load frees the blocks of a decade, tens of megabytes, at once).
struct Block {
    char* data = nullptr;
    qsizetype size = 0;
    qsizetype used = 0;
    explicit Block(qsizetype n) : size(n) {
        void* p = ::mmap(nullptr, size_t(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data = static_cast<char*>(p);
    }
    ~Block() { ::munmap(data, size_t(size)); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

struct RawRows {
    static constexpr qsizetype BLOCK = 1 << 20;
    std::vector<std::shared_ptr<Block>> blocks;
    std::vector<RawRow> rows;
    // A blob as a view into its block, which must outlive it.
    static QByteArray blob(const RawRow& r) { return QByteArray::fromRawData(r.at, r.size); }
    const char* keep(const char* p, qsizetype n) {
        if (blocks.empty() || blocks.back()->used + n > blocks.back()->size)
            blocks.push_back(std::make_shared<Block>(std::max(BLOCK, n)));
        Block& b = *blocks.back();
        char* at = b.data + b.used;
        std::memcpy(at, p, size_t(n));
        b.used += n;
        return at;
    }
};

bool read_rows(sqlite3* db, const char* sql, bool with_owner, RawRows* out, QString* error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    int rc = SQLITE_ROW;
    const int data_col = with_owner ? 2 : 1;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        RawRow r;
        r.id = sqlite3_column_int64(st, 0);
        if (with_owner) r.owner = sqlite3_column_int64(st, 1);
        const void* p = sqlite3_column_blob(st, data_col);
        r.size = sqlite3_column_bytes(st, data_col);
        r.at = r.size > 0 ? out->keep(static_cast<const char*>(p), r.size) : "";
        out->rows.push_back(r);
    }
    if (rc != SQLITE_DONE) *error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// A blob as the store writes a record: a CBOR map (its first byte says so).
bool looks_like_record(const QByteArray& blob) {
    return !blob.isEmpty() && (uchar(blob.front()) >> 5) == 5;
}

// One kind's rows as read, and the rows it becomes.
struct KindLoad {
    Kind kind = Inventory;
    bool keep_compact = false; // every record stays as read
    bool compact = false;      // the service holds records compact
    RawRows raw;
    std::vector<Row> rows;
    QString failure;
};

// A run of one kind's rows to decode (for the sessions, with their bags), done beside the others.
struct Slice {
    KindLoad* load = nullptr;
    size_t from = 0, to = 0;
    const RawRows* items = nullptr; // the sessions' bags, grouped by session, in bag order

    void run() {
        if (items) {
            sessions();
            return;
        }
        TextPool pool;
        KindLoad& l = *load;
        for (size_t i = from; i < to; ++i) {
            const RawRow& r = l.raw.rows[i];
            Row& row = l.rows[i];
            row.id = r.id;
            const QByteArray blob = RawRows::blob(r);
            if (l.keep_compact) {
                if (!looks_like_record(blob)) {
                    l.failure =
                        u"%1 tablosundaki %2 numaralı kayıt okunamadı"_s.arg(kind_key(l.kind)).arg(r.id);
                    return;
                }
                row.blob = blob;
                continue;
            }
            bool read = false;
            if (Row::held_compact(l.kind)) {
                read = decode_compact(blob, r.id, &row.rec, &pool);
            } else {
                QVariantMap m;
                read = decode_record(blob, r.id, &m, &pool);
                row.rec = std::move(m);
            }
            if (!read) {
                l.failure = u"%1 tablosundaki %2 numaralı kayıt okunamadı"_s.arg(kind_key(l.kind)).arg(r.id);
                return;
            }
        }
    }

    // The sessions with their bags; a compact service keeps the completed ones as CBOR joined
    // from the stored bytes, without reading them.
    void sessions() {
        TextPool pool;
        KindLoad& l = *load;
        QHash<qint64, QList<QPair<qint64, QByteArray>>> bags;
        for (const RawRow& it : items->rows)
            bags[it.owner].append({it.id, RawRows::blob(it)});
        for (size_t i = from; i < to; ++i) {
            const RawRow& r = l.raw.rows[i];
            Row& row = l.rows[i];
            row.id = r.id;
            const QList<QPair<qint64, QByteArray>> bag = bags.value(r.id);
            bool open = true;
            if (l.compact && session_blob(RawRows::blob(r), bag, &row.blob, &open) && !open) continue;
            row.blob = QByteArray();
            QVariantMap session;
            if (!decode_record(RawRows::blob(r), r.id, &session, &pool)) {
                l.failure = u"%1 tablosundaki %2 numaralı kayıt okunamadı"_s.arg(kind_key(l.kind)).arg(r.id);
                return;
            }
            QVariantList decoded;
            for (const auto& [iid, blob] : bag) {
                QVariantMap m;
                if (!decode_record(blob, iid, &m, &pool)) {
                    l.failure = u"session_items tablosundaki %1 numaralı kayıt okunamadı"_s.arg(iid);
                    return;
                }
                decoded.append(m);
            }
            session.insert(K::items, decoded);
            row.set(l.kind, session);
        }
    }
};

// Slices handed to a few threads as the tables are read, so that decoding goes on beside reading.
class Decoders {
public:
    Decoders() {
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
        try {
            for (unsigned i = 0; i < n; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
    }
    ~Decoders() { finish(); }
    void add(const Slice& s) {
        if (m_threads.empty()) {
            Slice copy = s;
            copy.run();
            return;
        }
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_todo.push_back(s);
        }
        m_cv.notify_one();
    }
    void finish() {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work() {
        for (;;) {
            Slice s;
            {
                std::unique_lock<std::mutex> lk(m_lock);
                m_cv.wait(lk, [this] { return m_done || !m_todo.empty(); });
                if (m_todo.empty()) return;
                s = m_todo.front();
                m_todo.pop_front();
            }
            s.run();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Slice> m_todo;
    bool m_done = false;
    std::vector<std::thread> m_threads;
};

constexpr size_t SLICE_ROWS = 8192;

} // namespace

bool Db::load(Data* out, QString* error, bool compact) {
    Data d;
    try {
        sqlite3* h = m_db.get();
        if (!h) throw DbFailure(u"SQLite bağlantısına erişilemedi"_s);
        QString err;
        QHash<QString, qint64> seq;
        {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, "SELECT key, value FROM meta", -1, &st, nullptr) != SQLITE_OK)
                throw DbFailure(QString::fromUtf8(sqlite3_errmsg(h)));
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                seq.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                           sqlite3_column_int64(st, 1));
            const QString msg = QString::fromUtf8(sqlite3_errmsg(h));
            sqlite3_finalize(st);
            if (rc != SQLITE_DONE) throw DbFailure(msg);
        }
        d.state_version = seq.value(u"state_version"_s);

        std::vector<KindLoad> loads(KindCount);
        RawRows items;
        {
            Decoders decoders;
            // Every list of the registry, the sessions last: their bags are read just before them.
            std::vector<int> order;
            for (int k = 0; k < KindCount; ++k)
                if (k != UpgradeSessions) order.push_back(k);
            order.push_back(UpgradeSessions);
            for (int k : order) {
                KindLoad& l = loads[size_t(k)];
                l.kind = Kind(k);
                l.compact = compact;
                l.keep_compact = compact && Kind(k) != MerchantChars && Kind(k) != UpgradeSessions;
                if (k == UpgradeSessions) {
                    if (!read_rows(h,
                                   "SELECT id, session_id, data FROM session_items ORDER BY session_id, id",
                                   true, &items, &err))
                        throw DbFailure(err);
                    qint64 max_item = 0;
                    for (const RawRow& r : items.rows)
                        max_item = std::max(max_item, r.id);
                    d.next_item_id = std::max(max_item + 1, seq.value(u"seq_session_items"_s, 1));
                }
                const QByteArray sql =
                    "SELECT id, data FROM " + kind_key(Kind(k)).toUtf8() + " ORDER BY id DESC";
                if (!read_rows(h, sql.constData(), false, &l.raw, &err)) throw DbFailure(err);
                qint64 max_id = 0;
                for (const RawRow& r : l.raw.rows)
                    max_id = std::max(max_id, r.id);
                d.next_id[k] = std::max(max_id + 1, seq.value(u"seq_"_s + kind_key(Kind(k)), 1));
                const size_t n = l.raw.rows.size();
                l.rows.resize(n);
                if (k == UpgradeSessions) {
                    decoders.add(Slice{&l, 0, n, &items});
                    continue;
                }
                for (size_t from = 0; from < n; from += SLICE_ROWS)
                    decoders.add(Slice{&l, from, std::min(n, from + SLICE_ROWS), nullptr});
            }
            decoders.finish();
        }
        for (KindLoad& l : loads) {
            if (!l.failure.isEmpty()) throw DbFailure(l.failure);
            if (l.keep_compact)
                for (std::shared_ptr<Block>& b : l.raw.blocks)
                    d.stored.push_back(std::move(b));
            l.raw = RawRows();
            d.tables[l.kind] = Table::from_rows(std::move(l.rows));
        }

        core::sqlite::Statement qs(h, "SELECT key, value FROM settings");
        if (!qs) throw DbFailure(m_db.error());
        int rc = SQLITE_ROW;
        while ((rc = qs.step()) == SQLITE_ROW) {
            const QVariant v = decode_value(qs.blob(1).toByteArray());
            if (!v.isValid()) throw DbFailure(u"ayar okunamadı: "_s + qs.text(0));
            d.settings.insert(qs.text(0), v);
        }
        if (rc != SQLITE_DONE) throw DbFailure(m_db.error());
    } catch (const DbFailure& f) {
        *error = u"Veritabanı okunamadı: "_s + f.message();
        return false;
    }
    *out = std::move(d);
    return true;
}

} // namespace dataservice::detail
