#include "dataservice/dataservice.h"

#include "dataservice/books.h"
#include "dataservice/store.h"
#include "dataservice/validate.h"
#include "dataservice/work.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/records.h"
#include "forgeboard/core/session_metrics.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace dataservice {

using namespace detail;
using datadesk::Reply;
using datadesk::Request;

namespace {

// Runs jobs one at a time on a thread of its own; the SQLite connection lives there.
class DbThread {
public:
    DbThread() : m_thread([this] { loop(); }) {}
    ~DbThread() {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void run(const std::function<void()>& job) {
        if (std::this_thread::get_id() == m_thread.get_id()) {
            job();
            return;
        }
        std::mutex done_mutex;
        std::condition_variable done_cv;
        bool done = false;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_jobs.push_back([&] {
                job();
                std::lock_guard<std::mutex> dl(done_mutex);
                done = true;
                done_cv.notify_all();
            });
        }
        m_cv.notify_one();
        std::unique_lock<std::mutex> dl(done_mutex);
        done_cv.wait(dl, [&] { return done; });
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lk(m_mutex);
                m_cv.wait(lk, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

QAtomicInteger<quint64> g_connection_counter;

bool default_open_folder(const QString& path) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() == u"offscreen"_s || QGuiApplication::platformName() == u"minimal"_s)
        return false;
    // The desktop's handler is reached on the GUI thread whatever thread the request came on.
    QMetaObject::invokeMethod(app, [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }, Qt::QueuedConnection);
    return true;
}

QString unique_backup_path(const QString& dir) {
    const QString stamp = core::now().toString(u"yyyyMMdd_HHmmss"_s);
    QString path = dir + u"/tolvane_yedek_"_s + stamp + u".db"_s;
    for (int n = 2; QFileInfo::exists(path); ++n) path = dir + u"/tolvane_yedek_"_s + stamp + u"_"_s + QString::number(n) + u".db"_s;
    return path;
}

} // namespace

struct Service::Impl {
    QString data_dir;
    QString db_path;
    std::unique_ptr<DbThread> thread;
    std::unique_ptr<Db> db;   // used on `thread` only
    Data data;                // owned by `thread`

    mutable std::shared_mutex state_lock;
    QVariantMap state;        // published after each commit
    qint64 version = 0;

    std::mutex node_lock;
    std::shared_ptr<LocalNode> node;
    FolderOpener opener = default_open_folder;

    QVariantMap build_state() const {
        QVariantMap s;
        s.insert(u"settings"_s, effective_settings(data.settings));
        for (int k = 0; k < KindCount; ++k) s.insert(kind_key(Kind(k)), data.lists[k]);
        s.insert(u"state_version"_s, data.state_version);
        s.insert(u"db_path"_s, db_path);
        return s;
    }

    // `by` made the change that is published (none: a load or another process's commit).
    void publish(const datadesk::Caller* by = nullptr, const QString& action = QString()) {
        auto nd = local_node();
        const qint64 v = by ? nd->note_change(*by, action, data.state_version) : nd->state_version(data.state_version);
        QVariantMap s = build_state();
        s.insert(u"state_version"_s, v);
        std::unique_lock lk(state_lock);
        state = std::move(s);
        version = v;
    }

    std::shared_ptr<LocalNode> local_node() {
        std::lock_guard<std::mutex> lk(node_lock);
        return node;
    }

    // A backup into "yedekler"; runs on the database thread outside any transaction.
    QString make_backup(QString* error) {
        const QString dir = data_dir + u"/yedekler"_s;
        if (!QDir().mkpath(dir)) {
            *error = u"Yedek klasörü oluşturulamadı: "_s + QDir::toNativeSeparators(dir);
            return QString();
        }
        const QString path = unique_backup_path(dir);
        QString err;
        if (!db->backup_to(path, &err)) {
            *error = u"Veritabanı yedeği alınamadı: "_s + err;
            return QString();
        }
        return QDir::toNativeSeparators(path);
    }

    // Another process on the same data folder may have written since our last look; the write
    // then starts from what is on disk, never from a stale copy. Runs inside the transaction.
    void sync_with_disk() {
        if (db->stored_version() == data.state_version) return;
        Data fresh;
        QString err;
        if (!db->load(&fresh, &err)) throw DbFailure{err};
        data = std::move(fresh);
        publish();
    }

    // Before answering the state or its version: take in what another process on the same data
    // folder has committed, so a poll of the version sees its writes. One cheap query otherwise.
    void catch_up_with_disk() {
        thread->run([&] {
            try {
                db->begin_read();
                if (db->stored_version() != data.state_version) {
                    Data fresh;
                    QString err;
                    if (db->load(&fresh, &err)) {
                        data = std::move(fresh);
                        publish();
                    }
                }
                db->commit();
            } catch (const DbFailure&) {
                db->rollback(); // a busy or unreadable file: answer what is held
            }
        });
    }

    Reply write(const Request& req, const QStringList& seg, const QVariantMap& body);
    Reply read(const Request& req, const QStringList& seg);
    Reply export_json() const;
};

Reply Service::Impl::write(const Request& req, const QStringList& seg, const QVariantMap& body) {
    WriteRoute route;
    try {
        route = route_write(req.method, seg, body);
    } catch (const Refusal& r) {
        return Reply::error(r.status, r.message);
    }
    if (route.match == WriteRoute::NoPath) return Reply::error(404, u"Endpoint bulunamadı: "_s + req.path);
    if (route.match == WriteRoute::NoMethod)
        return Reply::error(405, u"Endpoint bulunamadı: "_s + req.path + u" ("_s + req.method + u")"_s);

    Reply reply;
    thread->run([&] {
        QString backup_path;
        if (route.backup_first) {
            QString err;
            backup_path = make_backup(&err);
            if (backup_path.isEmpty()) {
                reply = Reply::error(500, err + u" İşlem yapılmadı."_s);
                return;
            }
        }
        std::optional<Work> work;
        try {
            db->begin();
            sync_with_disk();
            work.emplace(*db, data, data_dir);
            Work& w = *work;
            route.run(w);
            if (route.bumps_version) {
                w.d.state_version += 1;
                db->set_meta(u"state_version"_s, w.d.state_version);
            }
            db->commit();
        } catch (const Refusal& r) {
            db->rollback();
            reply = Reply::error(r.status, r.message);
            return;
        } catch (const DbFailure& f) {
            db->rollback();
            reply = Reply::error(500, u"Veritabanı hatası, değişiklik kaydedilmedi: "_s + f.message);
            return;
        } catch (const forgeboard::MetricsError& e) {
            db->rollback();
            reply = Reply::error(400, u"Seans kaydı hatalı, işlem yapılmadı: "_s + e.message());
            return;
        } catch (const std::exception& e) {
            db->rollback();
            reply = Reply::error(500, u"Beklenmeyen hata, değişiklik kaydedilmedi: "_s + QString::fromUtf8(e.what()));
            return;
        }
        Work& w = *work;
        data = std::move(w.d);
        publish(&req.caller, req.method + u' ' + req.path);
        QVariantMap answer;
        {
            std::shared_lock lk(state_lock);
            answer = state;
        }
        for (auto it = w.extras.constBegin(); it != w.extras.constEnd(); ++it) answer.insert(it.key(), it.value());
        if (route.backup_first) answer.insert(u"backup_path"_s, backup_path);
        reply = Reply::json(answer);
    });
    return reply;
}

Reply Service::Impl::export_json() const {
    QVariantMap st;
    {
        std::shared_lock lk(state_lock);
        st = state;
    }
    core::OrderedMap doc;
    doc.insert(u"format"_s, u"tolvane-merchant-data"_s);
    doc.insert(u"format_version"_s, 1);
    doc.insert(u"exported_at"_s, datadesk::now_str());
    doc.insert(u"settings"_s, st.value(u"settings"_s));
    for (int k = 0; k < KindCount; ++k) doc.insert(kind_key(Kind(k)), st.value(kind_key(Kind(k))));
    doc.insert(u"state_version"_s, st.value(u"state_version"_s));
    Reply r;
    r.raw = core::write_json(QVariant::fromValue(doc));
    r.content_type = "application/json; charset=utf-8";
    r.headers.append(qMakePair(QByteArrayLiteral("Content-Disposition"), QByteArrayLiteral("attachment; filename=\"do_zadoz_yedek.json\"")));
    return r;
}

Reply Service::Impl::read(const Request& req, const QStringList& seg) {
    const QString head = seg.value(0);
    const qsizetype n = seg.size();
    if (head == u"state"_s && (n == 1 || (n == 2 && seg.at(1) == u"version"_s))) catch_up_with_disk();
    if (head == u"state"_s && n == 1) {
        std::shared_lock lk(state_lock);
        return Reply::json(state);
    }
    if (head == u"state"_s && n == 2 && seg.at(1) == u"version"_s) {
        std::shared_lock lk(state_lock);
        return Reply::json(QVariantMap{{u"state_version"_s, version}});
    }
    if (head == u"health"_s && n == 1) {
        auto nd = local_node();
        const QVariantMap info = nd->info();
        std::shared_lock lk(state_lock);
        return Reply::json(QVariantMap{{u"ok"_s, true},
                                       {u"service"_s, u"tolvane-data"_s},
                                       {u"state_version"_s, version},
                                       {u"pc_id"_s, info.value(u"pc_id"_s)},
                                       {u"pc_name"_s, info.value(u"pc_name"_s)},
                                       {u"role"_s, info.value(u"active_role"_s)},
                                       {u"time"_s, datadesk::now_str()}});
    }
    if (head == u"export"_s && n == 2 && seg.at(1) == u"json"_s) return export_json();
    if (head == u"local"_s && n == 2 && seg.at(1) == u"discover"_s) return local_node()->discover();
    if (head == u"local"_s && n == 2 && seg.at(1) == u"config"_s) return Reply::json(local_node()->config_answer());
    return Reply::error(404, u"Endpoint bulunamadı: "_s + req.path);
}

Service::Service() : d(std::make_unique<Impl>()) {}

Service::~Service() {
    if (d->thread) {
        d->thread->run([this] { d->db.reset(); });
        d->thread.reset();
    }
}

std::shared_ptr<Service> Service::open(const QString& data_dir, QString* error) {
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
    d.node = make_standalone_node(dir);
    d.thread = std::make_unique<DbThread>();
    bool ok = false;
    d.thread->run([&] {
        d.db = std::make_unique<Db>(u"tolvane_data_"_s + QString::number(++g_connection_counter));
        if (!d.db->open(d.db_path, error) || !d.db->load(&d.data, error)) {
            d.db.reset();
            return;
        }
        d.publish();
        ok = true;
    });
    if (!ok) return nullptr;
    return svc;
}

Reply Service::handle(const Request& req) {
    try {
        QString path = req.path;
        if (!path.startsWith(u"/api/"_s)) return Reply::error(404, u"Endpoint bulunamadı: "_s + path);
        QStringList seg = path.mid(5).split(u'/');
        while (!seg.isEmpty() && seg.last().isEmpty()) seg.removeLast();
        const QString method = req.method.toUpper();

        // Who may ask, and whether a client PC hands the request to its host.
        const QString head = seg.value(0);
        RouteInfo info{method, path, 0};
        if (head == u"local"_s || head == u"system"_s) info.flags = LocalOnly;
        else if (head == u"health"_s) info.flags = PeerMay;
        else info.flags = SharedData | PeerMay | (method == u"GET"_s ? 0u : unsigned(ChangesData));
        auto nd = d->local_node();
        // A request that names another PC (a client's service forwarding to this host) is a
        // peer's, over loopback too.
        if (!req.caller.local || !req.caller.pc_id.isEmpty()) {
            if ((info.flags & LocalOnly) || !(info.flags & PeerMay))
                return Reply::error(403, u"Bu istek yalnızca bu bilgisayardan yapılabilir."_s);
            if (auto refusal = nd->admit_peer(req.caller, info)) return *refusal;
        }
        if (info.flags & SharedData)
            if (auto answer = nd->forward(req, info)) return *answer;

        if (method == u"GET"_s) return d->read(req, seg);
        if (method != u"POST"_s && method != u"PUT"_s && method != u"DELETE"_s)
            return Reply::error(405, u"Endpoint bulunamadı: "_s + path + u" ("_s + method + u")"_s);

        QVariantMap body;
        if (req.body.isValid() && !req.body.isNull()) {
            if (req.body.typeId() != QMetaType::QVariantMap)
                return Reply::error(400, seg.value(0) == u"import"_s
                                             ? u"Yedek dosyası geçersiz: en üst düzey bir JSON nesnesi olmalı."_s
                                             : u"İstek gövdesi bir JSON nesnesi olmalı."_s);
            body = req.body.toMap();
        }

        if (head == u"backup-now"_s && seg.size() == 1 && method == u"POST"_s) {
            QString path_out, err;
            d->thread->run([&] { path_out = d->make_backup(&err); });
            if (path_out.isEmpty()) return Reply::error(500, err);
            return Reply::json(QVariantMap{{u"ok"_s, true}, {u"backup_path"_s, path_out}});
        }
        if (head == u"system"_s && seg.size() == 2 && seg.at(1) == u"open-folder"_s && method == u"POST"_s) {
            FolderOpener opener;
            {
                std::lock_guard<std::mutex> lk(d->node_lock);
                opener = d->opener;
            }
            const QString folder = QDir::toNativeSeparators(d->data_dir);
            const bool opened = opener && opener(d->data_dir);
            QVariantMap answer{{u"ok"_s, opened}, {u"path"_s, folder}};
            if (!opened) answer.insert(u"message"_s, u"Klasör açılamadı (masaüstü yok): "_s + folder);
            return Reply::json(answer);
        }
        if (head == u"local"_s && seg.size() == 2) {
            auto nd = d->local_node();
            if (seg.at(1) == u"config"_s && method == u"POST"_s) return nd->save_config(body);
            if (seg.at(1) == u"connect"_s && method == u"POST"_s) return nd->connect(body);
            return Reply::error(405, u"Endpoint bulunamadı: "_s + path + u" ("_s + method + u")"_s);
        }
        Request r = req;
        r.method = method;
        return d->write(r, seg, body);
    } catch (const std::exception& e) {
        return Reply::error(500, u"Beklenmeyen hata: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        return Reply::error(500, u"Beklenmeyen hata."_s);
    }
}

QVariantMap Service::state() const {
    std::shared_lock lk(d->state_lock);
    return d->state;
}

qint64 Service::state_version() const {
    std::shared_lock lk(d->state_lock);
    return d->version;
}

QString Service::data_dir() const { return d->data_dir; }
QString Service::db_path() const { return d->db_path; }

void Service::set_local_node(std::shared_ptr<LocalNode> node) {
    std::lock_guard<std::mutex> lk(d->node_lock);
    if (node) d->node = std::move(node);
}

void Service::set_http_port(int port) { d->local_node()->set_http_port(port); }

void Service::set_folder_opener(FolderOpener opener) {
    std::lock_guard<std::mutex> lk(d->node_lock);
    d->opener = std::move(opener);
}

} // namespace dataservice
