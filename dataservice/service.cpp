#include "dataservice/dataservice.h"

#include "dataservice/record_bytes.h"
#include "dataservice/service_impl.h"
#include "merchant/schema.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "merchant/dates.h"
#include "merchant/session_metrics.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <malloc.h>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice {

using namespace detail;
using wire::Reply;
using wire::Request;

namespace {

constexpr qsizetype LARGE_WRITE = 1000;         // records changed by a write that frees much

QString action_of(const Route& r) {
    return QString::fromUtf16(r.method) + u" /api/"_s + QString::fromUtf16(r.pattern);
}

// A service that decodes its records makes a few hundred thousand small blocks at start, most of
// them on threads of their own: glibc would grow each heap a page run at a time. While it loads, a
// large top pad lets the heaps grow in big steps (untouched pages of a pad cost no memory), and the
// trim and mmap thresholds keep what the heaps have for the load's next blocks: a tenth off a
// decade's load. The load over, the pad and the trim threshold are glibc's own again: past the
// largest heap of a thread (64 MiB) the free top of such a heap never went back, not even to
// malloc_trim, and an import left the desk holding a third more than before.
// A compact service allocates little and gains nothing from it, so it keeps glibc's own choices,
// which give the most back.
class LoadMalloc {
public:
    explicit LoadMalloc(Service::Keep keep) : m_on(keep == Service::Keep::Decoded) {
        if (!m_on) return;
        mallopt(M_TOP_PAD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
    }
    ~LoadMalloc() {
        if (!m_on) return;
        mallopt(M_TOP_PAD, GLIBC_TOP_PAD);
        mallopt(M_TRIM_THRESHOLD, GLIBC_TRIM_THRESHOLD);
    }
    LoadMalloc(const LoadMalloc&) = delete;
    LoadMalloc& operator=(const LoadMalloc&) = delete;

private:
    static constexpr int GLIBC_TOP_PAD = 128 << 10;        // glibc's DEFAULT_TOP_PAD
    static constexpr int GLIBC_TRIM_THRESHOLD = 128 << 10; // glibc's DEFAULT_TRIM_THRESHOLD
    bool m_on;
};

} // namespace

std::shared_ptr<LocalNode> Service::Impl::local_node() {
    std::lock_guard<std::mutex> lk(node_lock);
    return node;
}

namespace detail {

namespace {

QVariantMap with_lists(const Snapshot& s, bool kept) {
    QVariantMap m = s.members();
    for (int k = 0; k < KindCount; ++k) {
        const Table& t = s.data.tables[k];
        m.insert(kind_key(Kind(k)), kept ? t.kept_records() : t.records());
    }
    return m;
}

} // namespace

QVariantMap Snapshot::to_map() const {
    return with_lists(*this, false);
}

QVariantMap Snapshot::whole() const {
    return with_lists(*this, true);
}

QList<QPair<QString, const Table*>> Snapshot::tables() const {
    QList<QPair<QString, const Table*>> out;
    for (int k = 0; k < KindCount; ++k)
        out.append({kind_key(Kind(k)), &data.tables[k]});
    return out;
}

QVariantMap Snapshot::members() const {
    return QVariantMap{{K::settings, settings}, {K::state_version, version}, {K::db_path, db_path}};
}

bool Snapshot::holds_records() const {
    for (const Table& t : data.tables)
        if (!t.isEmpty()) return true;
    return false;
}

} // namespace detail

std::shared_ptr<const Snapshot> Service::Impl::publish(const Data& from, const wire::Caller* by,
                                                       const QString& action, const Changes* changes,
                                                       qint64 base) {
    auto nd = local_node();
    const qint64 v =
        by ? nd->note_change(*by, action, from.state_version) : nd->state_version(from.state_version);
    auto s = std::make_shared<Snapshot>();
    s->data = from;
    s->settings = effective_settings(from.settings);
    s->version = v;
    s->db_path = db_path;
    std::unique_lock lk(state_lock);
    // Never back in time: the watcher may have published a later commit of another process.
    if (from.state_version < stored_version) {
        s->lineage = new_lineage(); // a state nobody else is told of: it has no past either
        return s;
    }
    // A write whose changes start from the published state continues its past; anything else
    // starts a new one, so that no client applies changes to a state they do not start from.
    if (changes && snap && stored_version == base && v != version) {
        log.append(version, v, *changes);
    } else if (!(changes && snap && stored_version == base && v == version && changes->empty())) {
        log.clear();
        lineage = new_lineage();
    }
    s->lineage = lineage;
    snap = s;
    stored_version = from.state_version;
    version = v;
    return s;
}

std::shared_ptr<const Snapshot> Service::Impl::published() const {
    std::shared_lock lk(state_lock);
    return snap;
}

QString Service::Impl::unit() const {
    std::shared_lock lk(state_lock);
    return core::rules::strict_display_unit(snap ? snap->settings : effective_settings(QVariantMap()));
}

Reply Service::Impl::state_reply(const Request& req, const std::shared_ptr<const Snapshot>& s,
                                 const QVariantMap& extras) const {
    Reply r;
    r.headers.append({QByteArray(wire::STATE_HEADER), s->token().toLatin1()});
    QString lineage_held;
    qint64 version_held = 0;
    if (!req.state_since.isEmpty() && read_token(req.state_since, &lineage_held, &version_held) &&
        lineage_held == s->lineage) {
        std::optional<Changes> changed;
        {
            std::shared_lock lk(state_lock);
            if (lineage == s->lineage) changed = log.since(version_held, s->version);
        }
        if (changed) {
            if (std::optional<QVariantMap> delta =
                    delta_of(s->data, s->settings, *changed, req.state_since, s->token())) {
                QVariantMap body = extras;
                body.insert(u"state_delta"_s, *delta);
                body.insert(K::state_version, s->version);
                r.body = body;
                return r;
            }
        }
    }
    r.state = s;
    r.body = extras;
    return r;
}

void Service::Impl::catch_up_with_disk() {
    std::unique_lock<std::mutex> one(watch_lock, std::try_to_lock);
    if (!one.owns_lock() || !watch_thread) return; // another reader is at it: answer what is published
    watch_thread->run([&] {
        try {
            watch_db->begin_read();
            const qint64 on_disk = watch_db->stored_version();
            qint64 seen = 0;
            {
                std::shared_lock lk(state_lock);
                seen = stored_version;
            }
            if (on_disk > seen) {
                Data fresh;
                QString err;
                if (watch_db->load(&fresh, &err, compact)) {
                    const wire::Caller other{
                        QString(), u"Başka bir program"_s, QString(), QString(), QString(), true};
                    publish(fresh, &other, u"Veri dosyası başka bir programca değiştirildi"_s);
                }
            }
            watch_db->commit();
        } catch (const DbFailure&) {
            watch_db->rollback(); // a busy or unreadable file: answer what is published
        }
    });
}

Reply Service::Impl::replayed(const Request& req, const QVariantMap& extras) const {
    QVariantMap answer = extras;
    answer.insert(u"replayed"_s, true);
    return state_reply(req, published(), answer);
}

Reply Service::Impl::write(const Route& route, const Args& args) {
    const QString request_id = args.request.request_id;
    static const QRegularExpression id_shape(u"^[A-Za-z0-9_-]{1,64}$"_s);
    if (!request_id.isEmpty() && !id_shape.match(request_id).hasMatch())
        return Reply::error(400, u"İstek kimliği geçersiz (X-Tolvane-Request-ID)."_s);
    bool backup = (route.flags & BackupFirst) != 0;
    // What the backup reads of the data is read while the body is checked here.
    if (backup && route.before) thread->post([this] { read_for_backup(); });
    if (route.before) {
        try {
            backup = route.before(args, unit()) && backup;
        } catch (const Refusal& r) {
            return Reply::error(r.status().value_or(400), r.message());
        }
    }
    Reply reply;
    thread->run([&] {
        if (!damage.isEmpty()) {
            reply = Reply::error(
                503, u"Veritabanı bozuk (SQLite denetimi: %1); değişiklik kaydedilmiyor. "_s.arg(damage) +
                         way_back());
            return;
        }
        if (!lost.isEmpty() || db->has_moved()) {
            reply = refuse_lost();
            return;
        }
        // A retry of a write that was stored already: its answer again, nothing booked twice.
        if (!request_id.isEmpty()) {
            std::optional<QVariantMap> done;
            try {
                done = db->find_request(request_id, qint64(core::epoch_seconds()));
            } catch (const DbFailure& f) {
                reply = Reply::error(500, u"Veritabanı hatası, değişiklik kaydedilmedi: "_s + f.message());
                return;
            }
            if (done) {
                reply = replayed(args.request, *done);
                return;
            }
        }
        QString backup_path;
        if (backup) {
            QString err;
            backup_path = make_backup(&err);
            if (backup_path.isEmpty()) {
                reply = Reply::error(500, err + u" İşlem yapılmadı."_s);
                return;
            }
        }
        std::optional<Work> work;
        QVariantMap work_extras;
        try {
            db->begin();
            // Another process on the same folder may have written since: start from the file.
            if (db->stored_version() != data.state_version) {
                Data fresh;
                QString err;
                if (!db->load(&fresh, &err, compact)) throw DbFailure(err);
                data = std::move(fresh);
            }
            work.emplace(*db, data);
            route.write(*work, args);
            db->set_meta(K::state_version, data.state_version + 1);
            if (!request_id.isEmpty()) {
                QVariantMap extras = work->extras();
                if (backup) extras.insert(u"backup_path"_s, backup_path);
                db->note_request(request_id, extras, qint64(core::epoch_seconds()));
            }
            if (db->has_moved()) {
                db->rollback();
                reply = refuse_lost();
                return;
            }
            db->commit();
            work_extras = work->extras();
        } catch (const Refusal& r) {
            db->rollback();
            // Without a status it is a stored session whose figures cannot be read.
            reply = r.status() ? Reply::error(*r.status(), r.message())
                               : Reply::error(400, u"Seans kaydı hatalı, işlem yapılmadı: "_s + r.message());
            return;
        } catch (const DbFailure& f) {
            db->rollback();
            // A full or failing disk is told as such, with the folder to make room in; nothing of
            // the write is kept, in the file or here.
            int status = 500;
            const QString disk = storage_failure(f.code(), data_dir, &status);
            reply = disk.isEmpty()
                        ? Reply::error(500, u"Veritabanı hatası, değişiklik kaydedilmedi: "_s + f.message())
                        : Reply::error(status, disk);
            return;
        } catch (const std::exception& e) {
            db->rollback();
            reply = Reply::error(500, u"Beklenmeyen hata, değişiklik kaydedilmedi: "_s +
                                          QString::fromUtf8(e.what()));
            return;
        }
        // Gone between the check and the commit: the write went into a file that is no longer there.
        if (db->has_moved()) {
            reply = refuse_lost();
            return;
        }
        const qint64 base = data.state_version;
        const Changes changes = work->changes();
        Data next = work->result(compact);
        next.state_version = base + 1;
        // What the write held (every record it touched, sharing the request's maps) goes before
        // the answer, on this thread, while the request's sender waits: its maps are then let go
        // by the sender alone.
        work.reset();
        auto replaced = std::make_shared<Data>(std::move(data));
        data = std::move(next);
        std::shared_ptr<const Snapshot> before = published();
        const std::shared_ptr<const Snapshot> s =
            publish(data, &args.request.caller, action_of(route), &changes, base);
        // What the write replaced goes once its answer is out.
        thread->after([replaced = std::move(replaced), before = std::move(before)]() mutable {
            replaced.reset();
            before.reset();
        });
        if (changes.size() > LARGE_WRITE) thread->trim_soon();
        QVariantMap extras = std::move(work_extras);
        if (backup) extras.insert(u"backup_path"_s, backup_path);
        reply = state_reply(args.request, s, extras);
    });
    return reply;
}

// The export is written straight from what the state holds of each record (for records kept as
// stored, their bytes), in the layout core::write_json gives the whole document (indent 2), with
// no map of the state made first.
Reply Service::Impl::export_json() const {
    const std::shared_ptr<const Snapshot> s = published();
    QByteArray out;
    out.reserve(last_export_size.load(std::memory_order_relaxed) + (1 << 20));
    bool first = true;
    const auto member = [&](const QString& key) {
        out.append(first ? "{\n  " : ",\n  ");
        first = false;
        out.append(core::write_json(key));
        out.append(": ");
    };
    const auto small = [&](const QString& key, const QVariant& value) {
        member(key);
        append_nested(core::write_json(value), 1, &out);
    };
    small(u"format"_s, u"tolvane-merchant-data"_s);
    small(u"format_version"_s, 1);
    small(u"exported_at"_s, merchant::now_str());
    small(K::settings, s->settings);
    for (int k = 0; k < KindCount; ++k) {
        const Table& t = s->data.tables[k];
        member(kind_key(Kind(k)));
        if (t.isEmpty()) {
            out.append("[]");
            continue;
        }
        out.append('[');
        bool first_row = true;
        bool read = true;
        t.for_each([&](const Row& r) {
            if (!read) return;
            out.append(first_row ? "\n    " : ",\n    ");
            first_row = false;
            read = r.append_json(&out, 2);
        });
        if (!read)
            return Reply::error(500, u"Veritabanındaki bir kayıt okunamadı; dışa aktarma yapılmadı."_s);
        out.append("\n  ]");
    }
    small(K::state_version, s->version);
    out.append("\n}");
    last_export_size.store(out.size(), std::memory_order_relaxed);
    thread->trim_soon(); // what the answer's bytes take goes back once it is sent
    Reply r;
    r.raw = std::move(out);
    r.content_type = "application/json; charset=utf-8";
    r.headers.append(qMakePair(QByteArrayLiteral("Content-Disposition"),
                               QByteArrayLiteral("attachment; filename=\"do_zadoz_yedek.json\"")));
    return r;
}

Service::Service() : d(std::make_unique<Impl>()) {}

Service::~Service() {
    if (d->watch_thread) {
        d->watch_thread->run([this] { d->watch_db.reset(); });
        d->watch_thread.reset();
    }
    if (d->thread) {
        d->thread->run([this] {
            d->keep_what_is_open();
            d->db.reset();
        });
        d->thread.reset();
    }
}

std::shared_ptr<Service> Service::open(const QString& data_dir, QString* error, Keep keep) {
    const LoadMalloc load_malloc(keep);
    QString dummy;
    if (!error) error = &dummy;
    const QString dir = QDir(data_dir).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = u"Veri klasörü oluşturulamadı: "_s + QDir::toNativeSeparators(dir);
        return nullptr;
    }
    std::shared_ptr<Service> svc(new Service());
    Impl& d = *svc->d;
    d.data_dir = dir;
    d.db_path = dir + u"/tolvane.db"_s;
    d.compact = keep == Keep::Compact;
    d.node = make_standalone_node(dir);

    // A data file gone from beside its backups, or from beside its -wal, was deleted or moved: an
    // empty new one would hide that (and would take the old file's -wal in as its own), so the
    // start stops and names the way back.
    if (!QFileInfo::exists(d.db_path) && (has_backups(dir) || QFileInfo(d.db_path + u"-wal"_s).size() > 0)) {
        *error = u"Veritabanı dosyası bulunamadı: %1. Veri klasöründe yedekler veya eski dosyanın "
                 u"tolvane.db-wal dosyası olduğu için boş bir veritabanıyla başlanmadı. "_s.arg(
                     QDir::toNativeSeparators(d.db_path)) +
                 d.way_back() +
                 u" Gerçekten boş bir veritabanıyla başlamak için yedekler klasörünü (%1) ve tolvane.db-wal "
                 u"dosyasını başka bir yere taşıyın."_s.arg(QDir::toNativeSeparators(backup_dir(dir)));
        return nullptr;
    }

    // The quick check of an existing file runs beside the load; a file that fails it is never written on.
    bool sound = true;
    bool unreadable = false;
    QString problem;
    std::thread checker;
    if (QFileInfo::exists(d.db_path))
        checker = std::thread([&] { sound = quick_check_file(d.db_path, &problem, &unreadable); });

    d.thread = std::make_unique<DbThread>();
    bool ok = false;
    QString load_error;
    d.thread->run([&] {
        d.db = std::make_unique<Db>();
        if (!d.db->open(d.db_path, &load_error) || !d.db->load(&d.data, &load_error, d.compact)) {
            d.db.reset();
            return;
        }
        ok = true;
    });
    if (checker.joinable()) checker.join();
    // A full disk or a failing read is no damage: the file is left as it is and opens once the
    // disk answers again.
    if (!sound && unreadable && unwritable_reason(dir, d.db_path).isEmpty()) {
        if (ok) d.thread->run([&] { d.db.reset(); });
        *error = u"Veritabanı okunamadı (disk hatası — SQLite: %1): %2. Bu, dosyanın bozuk olduğu anlamına "
                 u"gelmez; "
                 u"dosyaya hiçbir şey yazılmadı. "_s.arg(problem, QDir::toNativeSeparators(d.db_path)) +
                 disk_advice(dir);
        return nullptr;
    }
    if (!sound && unwritable_reason(dir, d.db_path).isEmpty()) {
        if (ok) d.thread->run([&] { d.db.reset(); });
        *error = u"Veritabanı bozuk (SQLite denetimi: %1): %2. Dosyaya hiçbir şey yazılmadı. "_s.arg(
                     problem, QDir::toNativeSeparators(d.db_path)) +
                 d.way_back();
        return nullptr;
    }
    if (!ok) {
        *error = load_error;
        if (disk_is_full(dir)) *error += u" "_s + disk_advice(dir);
        return nullptr;
    }
    d.publish(d.data, nullptr, QString());

    d.watch_thread = std::make_unique<DbThread>();
    d.watch_thread->run([&] {
        d.watch_db = std::make_unique<Db>();
        QString err;
        if (!d.watch_db->open_reader(d.db_path, &err)) d.watch_db.reset();
    });
    if (!d.watch_db) d.watch_thread.reset(); // reads then answer what this process published
    // What the load read and decoded besides the records (the blobs of decoded records) goes back.
    malloc_trim(0);
    return svc;
}

namespace {

// The route of a request, once its path is known and its sender may send it; otherwise the refusal.
std::optional<Reply> resolve(Service::Impl& d, const Request& req, Match* m, QStringList* seg) {
    const QString path = req.path;
    if (!path.startsWith(u"/api/"_s)) return Reply::error(404, u"Endpoint bulunamadı: "_s + path);
    *seg = path.mid(5).split(u'/');
    while (!seg->isEmpty() && seg->last().isEmpty())
        seg->removeLast();
    const QString method = req.method.toUpper();
    const QString not_found = u"Endpoint bulunamadı: "_s + path;
    try {
        *m = match_route(method, *seg);
    } catch (const Refusal& r) {
        return Reply::error(r.status().value_or(400), r.message());
    }
    // A read of a path that only writes is a path that does not exist.
    if (m->kind == Match::NoPath || (m->kind == Match::NoMethod && method == u"GET"_s))
        return Reply::error(404, not_found);
    if (m->kind == Match::NoMethod) return Reply::error(405, not_found + u" ("_s + method + u")"_s);
    const Route& route = *m->route;
    // A request that names another PC (a client's service forwarding to this host) is a peer's,
    // over loopback too.
    if (!req.caller.local || !req.caller.pc_id.isEmpty()) {
        if ((route.flags & LocalOnly) || !(route.flags & PeerMay))
            return Reply::error(403, u"Bu istek yalnızca bu bilgisayardan yapılabilir."_s);
        // Checked once, on the head, when the front let it in there.
        if (!req.caller.admitted)
            if (auto refusal = d.local_node()->admit_peer(req.caller, info_of(route))) return *refusal;
    }
    return std::nullopt;
}

} // namespace

std::optional<Reply> Service::admit(const Request& head) {
    try {
        Match m;
        QStringList seg;
        return resolve(*d, head, &m, &seg);
    } catch (const std::exception& e) {
        return Reply::error(500, u"Beklenmeyen hata: "_s + QString::fromUtf8(e.what()));
    }
}

Reply Service::handle(const Request& req) {
    try {
        Match m;
        QStringList seg;
        if (auto refusal = resolve(*d, req, &m, &seg)) return *refusal;
        const QString method = req.method.toUpper();
        const Route& route = *m.route;
        const RouteInfo info = info_of(route);
        auto nd = d->local_node();
        if (route.flags & SharedData)
            if (auto answer = nd->forward(req, info)) return *answer;

        QVariantMap body;
        if (method != u"GET"_s && req.body.isValid() && !req.body.isNull()) {
            if (req.body.typeId() != QMetaType::QVariantMap)
                return Reply::error(400,
                                    seg.value(0) == u"import"_s
                                        ? u"Yedek dosyası geçersiz: en üst düzey bir JSON nesnesi olmalı."_s
                                        : u"İstek gövdesi bir JSON nesnesi olmalı."_s);
            body = req.body.toMap();
        }
        Args args{req, body, {m.ids[0], m.ids[1]}, {}};
        Reply reply = route.write ? d->write(route, args) : route.serve(*d, args);
        if (reply.state && !req.state_by_reference) {
            // Written out for a caller that reads the body: the whole state and the extras beside it.
            const auto* snap = dynamic_cast<const Snapshot*>(reply.state.get());
            QVariantMap whole = snap ? snap->whole() : reply.state->to_map();
            const QVariantMap extras = reply.body.toMap();
            for (auto it = extras.cbegin(); it != extras.cend(); ++it)
                whole.insert(it.key(), it.value());
            reply.body = whole;
            reply.state.reset();
        }
        return reply;
    } catch (const std::exception& e) {
        return Reply::error(500, u"Beklenmeyen hata: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        return Reply::error(500, u"Beklenmeyen hata."_s);
    }
}

QVariantMap Service::state() const {
    return d->published()->whole();
}

bool Service::holds_records() const {
    return d->published()->holds_records();
}

qint64 Service::state_version() const {
    std::shared_lock lk(d->state_lock);
    return d->version;
}

QString Service::data_dir() const {
    return d->data_dir;
}
QString Service::db_path() const {
    return d->db_path;
}

void Service::set_local_node(std::shared_ptr<LocalNode> node) {
    if (!node) return;
    {
        std::lock_guard<std::mutex> lk(d->node_lock);
        d->node = std::move(node);
    }
    // The published version is now the node's.
    d->thread->run([this] {
        std::unique_lock lk(d->state_lock);
        d->stored_version = -1;
        lk.unlock();
        d->publish(d->data, nullptr, QString());
    });
}

void Service::set_http_port(int port) {
    d->local_node()->set_http_port(port);
}

void Service::set_folder_opener(FolderOpener opener) {
    std::lock_guard<std::mutex> lk(d->node_lock);
    d->opener = std::move(opener);
}

} // namespace dataservice