#pragma once
// The service's insides, shared by service.cpp and the route table.
#include "dataservice/changes.h"
#include "dataservice/dataservice.h"
#include "dataservice/state_bytes.h"
#include "dataservice/store.h"
#include "dataservice/work.h"
#include "merchant/validate.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

namespace dataservice {

namespace detail {

// Runs jobs one at a time on a thread of its own; a SQLite connection lives there.
class DbThread {
public:
    DbThread();
    ~DbThread();
    void run(const std::function<void()>& job); // waits for the job
    void post(std::function<void()> job);       // does not wait; runs before any job given later
    // From a job: work that runs on this thread once the job's caller has been let go (freeing
    // what a write replaced, so its answer does not wait for it).
    void after(std::function<void()> work);
    // From any thread: gives what malloc holds freed back to the system a moment from now, jobs or
    // not. Large work (an import, an export) frees most of its memory only once its answer is out.
    void trim_soon();

private:
    void loop();
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::optional<std::chrono::steady_clock::time_point> m_trim_at;
    bool m_trim_again = false;
    std::vector<std::function<void()>> m_after; // on the thread only
    bool m_stop = false;
    std::thread m_thread;
};

// The folder of the service's backups, and whether it holds any.
QString backup_dir(const QString& data_dir);
bool has_backups(const QString& data_dir);

struct Route;

// What a handler of the route table gets.
struct Args {
    const wire::Request& request;
    const merchant::Body& body;
    qint64 ids[2] = {0, 0}; // the path's ids, in order
    // The display unit a route's `before` checked the whole body under; the write checks it again
    // only when the data's unit is another by then.
    mutable QString checked_unit;
};

using WriteFn = void (*)(Work&, const Args&);
using ServeFn = wire::Reply (*)(Service::Impl&, const Args&);
// Runs before the backup and the transaction: refuses what can be told from the body alone, and
// answers whether a route with BackupFirst needs its backup this time.
using BeforeFn = bool (*)(const Args&, const QString& unit);

struct Route {
    const char16_t* method;
    const char16_t* pattern; // below "/api/", "{id}" for a record id: "inventory/{id}/sell"
    unsigned flags;
    WriteFn write = nullptr; // a write of the shared data, run in one transaction
    ServeFn serve = nullptr; // anything else
    BeforeFn before = nullptr;
};

struct Match {
    enum { NoPath, NoMethod, Found } kind = NoPath;
    const Route* route = nullptr;
    qint64 ids[2] = {0, 0};
};

// Finds the route of a request; `seg` are the path segments after "/api/". A literal segment
// beats "{id}". Throws Refusal (400) for an id that is not canonical decimal.
Match match_route(const QString& method, const QStringList& seg);
const QList<Route>& route_table();
RouteInfo info_of(const Route& r);

// One published state: the data it was made from, its version and its token. Never changed once
// published; readers keep it as long as they need while writes go on.
struct Snapshot : StateParts {
    Data data;
    QVariantMap settings; // with the defaults filled in
    qint64 version = 0;   // its state_version
    QString lineage;
    QString db_path;

    QVariantMap to_map() const override; // lists of its own, for a client that changes them in place
    QVariantMap whole() const;           // lists kept with the tables, for callers that only read them
    QString token() const override { return make_token(lineage, version); }
    QList<QPair<QString, const Table*>> tables() const override;
    QVariantMap members() const override;
    bool holds_records() const;
};

} // namespace detail

struct Service::Impl {
    QString data_dir;
    QString db_path;
    std::unique_ptr<detail::DbThread> thread;
    std::unique_ptr<detail::Db> db;               // used on `thread` only
    detail::Data data;                            // owned by `thread`
    bool compact = false;                         // records of most kinds kept as stored (Keep::Compact)
    QString damage;                               // set when the quick check failed: no more writes
    QString lost;                                 // set when the file was deleted or moved: no more writes
    bool rescued = false;                         // what the open file held since is in a backup
    std::map<QString, QByteArray> backup_digests; // of the backups' data, by path; on `thread`
    // What a backup reads of the data (its quick check passed, its digest), read while the write
    // that needs it is checked; good while neither this process nor another wrote since. On `thread`.
    struct BackupReads {
        qint64 state_version = 0;
        qint64 data_version = 0;
        QByteArray digest;
    };
    std::optional<BackupReads> backup_reads;

    // A second connection, on its own thread, that notices what another process committed.
    std::unique_ptr<detail::DbThread> watch_thread;
    std::unique_ptr<detail::Db> watch_db; // used on `watch_thread` only
    std::mutex watch_lock;

    // Guards what follows it.
    mutable std::shared_mutex state_lock;
    std::shared_ptr<const detail::Snapshot> snap; // the published state
    qint64 stored_version = -1;                   // the database version `snap` was made from
    qint64 version = 0;                           // its `state_version`
    detail::ChangeLog log;                        // what the writes that led to `snap` changed
    QString lineage;                              // of `snap` and the log

    std::mutex node_lock;
    std::shared_ptr<LocalNode> node;
    FolderOpener opener;

    std::mutex backup_lock;
    std::optional<std::chrono::steady_clock::time_point> last_on_demand_backup;

    std::shared_ptr<LocalNode> local_node();
    // Publishes the state made from `from` unless a newer one is out already, and answers it.
    // `changes` tell what a write changed since the data of database version `base`; without
    // them the new state has no past (clients holding an older one get it whole).
    std::shared_ptr<const detail::Snapshot> publish(const detail::Data& from, const wire::Caller* by,
                                                    const QString& action,
                                                    const detail::Changes* changes = nullptr,
                                                    qint64 base = -1);
    std::shared_ptr<const detail::Snapshot> published() const;
    QString unit() const;
    // The answer that carries the state `s` with `extras` beside it: what changed since the
    // state the caller holds when the service still knows that, the whole state otherwise.
    wire::Reply state_reply(const wire::Request& req, const std::shared_ptr<const detail::Snapshot>& s,
                            const QVariantMap& extras) const;

    // Takes in what another process on the same folder committed, before a read is answered.
    void catch_up_with_disk();

    QString make_backup(QString* error); // on `thread`, outside any transaction
    void read_for_backup();              // on `thread`: fills `backup_reads`
    // On `thread`: the open file is gone from the data folder; refuses this write and every later one.
    wire::Reply refuse_lost();
    // The answer to a write that was stored before under the same request id.
    wire::Reply replayed(const wire::Request& req, const QVariantMap& extras) const;
    QString way_back() const; // the latest backup that passes the quick check, for messages
    QByteArray backup_digest(const QString& path); // on `thread`
    void keep_what_is_open();                      // on `thread`, at the stop
    wire::Reply write(const detail::Route& route, const detail::Args& args);
    wire::Reply backup_now();
    wire::Reply export_json() const;
    mutable std::atomic<qsizetype> last_export_size{0}; // the next export's buffer is made this large at once
};

} // namespace dataservice
