/*
 * Drives CloudflareTunnelManager with shell scripts in the role of the tunnel client and one local
 * TLS server in the roles of the download site, the release data and the DNS resolver. The server
 * is set up once, while each test gets a new home folder, a short PATH and reset counters.
 * Typically a test writes a script that prints the log it wants, passes the script's digest to
 * settings(), starts the manager through a Recorder and compares the recorded events and their
 * times. Scripts and tests signal each other through small files in that folder. The server's
 * handlers run on other threads, so the state they share with tests is atomic or under a mutex.
 */
#include "farcast/farcast.h"
#include "farcast/tunnel_internal.h"

#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <signal.h>
#include <thread>

using farcast::CloudflareTunnelManager;
using farcast::TunnelSettings;
using namespace std::chrono_literals;

namespace {

// The host lies under the default quick tunnel domain, which is what the manager looks for in the
// client's log.
const QString address = QStringLiteral("https://kirmizi-ejder-42.trycloudflare.com");
const QString marker =
    QStringLiteral("2026-01-01T10:00:01Z INF Registered tunnel connection connIndex=0 location=ist01");
// This text and those after it are compared letter for letter with what the manager reports, so a
// change of wording there has to be made here as well.
const QString installing =
    QStringLiteral("🟡 Kendi bilgisayarınızdan Cloudflare HTTPS tüneli kuruluyor...");
const QString link_found =
    QStringLiteral("🟡 Cloudflare linki alındı, edge sunucu kaydı tamamlanıyor...");
const QString dns_text = QStringLiteral("🟡 Cloudflare DNS yayılımı doğrulanıyor...");
const QString no_address =
    QStringLiteral("Cloudflare tünel adresi alınamadı. İnternet bağlantınızı kontrol edip tekrar deneyin.");
const QString announce = QStringLiteral(
    "⬇️ Resmi Cloudflare tünel bileşeni indiriliyor (yalnızca ilk kullanımda 1 kez)...");
// The number follows directly after the percent sign, so the download test can cut this prefix off
// and read the rest as an integer.
const QString percent_prefix = QStringLiteral("⬇️ Cloudflare tünel bileşeni indiriliyor... %");

// The address stands inside a frame, with padding and a bar after it, so the manager has to cut it
// out of the line and cannot take everything up to the line's end.
QString address_line() {
    return QStringLiteral("2026-01-01T10:00:00Z INF |  ") + address +
           QStringLiteral("                         |");
}

// What the callbacks heard, with the time and thread of each.
struct Recorder {
    struct Event {
        QString kind, text;
        qint64 ms;
        std::thread::id thread;
    };
    std::mutex m;
    QList<Event> events;
    QElapsedTimer clock;

    Recorder() { clock.start(); }
    // The returned callback keeps a pointer to this recorder, so the recorder has to live until
    // the manager's threads have ended. That is why tests wait for the worker before they return.
    // Calls may come from several threads, hence the lock.
    farcast::TextCallback cb(const QString& kind) {
        return [this, kind](const QString& text) {
            std::lock_guard g(m);
            events.append({kind, text, clock.elapsed(), std::this_thread::get_id()});
        };
    }
    // start() takes the callbacks in the order url, error, status. All three feed one list, so the
    // order between different kinds is kept too.
    void start(CloudflareTunnelManager& t) {
        t.start(cb(QStringLiteral("url")), cb(QStringLiteral("error")), cb(QStringLiteral("status")));
    }
    // Gives each event as "kind:text" in order of arrival, so a whole run can be compared with a
    // list of strings.
    QStringList list() {
        std::lock_guard g(m);
        QStringList out;
        for (const Event& e : events)
            out << e.kind + QLatin1Char(':') + e.text;
        return out;
    }
    bool has(const QString& kind) {
        std::lock_guard g(m);
        for (const Event& e : events)
            if (e.kind == kind) return true;
        return false;
    }
    // A null text, the default, counts every event of the kind. An empty text that is not null
    // would match empty messages alone.
    int count(const QString& kind, const QString& text = QString()) {
        std::lock_guard g(m);
        int n = 0;
        for (const Event& e : events)
            if (e.kind == kind && (text.isNull() || e.text == text)) ++n;
        return n;
    }
    // Gives the time of the first match in milliseconds since the recorder was made, or -1 when
    // there is none. Differences between two such times measure the manager's waits.
    qint64 time_of(const QString& kind, const QString& text = QString()) {
        std::lock_guard g(m);
        for (const Event& e : events)
            if (e.kind == kind && (text.isNull() || e.text == text)) return e.ms;
        return -1;
    }
};

// The fake resolver's answers.
enum class Dns { Resolved, Unresolved, Silent, NotJson };

// Signal 0 delivers nothing and just asks whether the process exists. A child that has ended but
// has not been waited for still exists, so this becomes true after the manager has collected it.
// An error other than "no such process" counts as alive.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

class TunnelTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_certs;
    testkit::TestCert m_cert;
    // Held by pointer because the server needs the certificate, which initTestCase makes first.
    std::unique_ptr<testkit::TlsServer> m_tls; // download files and the DNS resolver

    std::atomic<int> m_dns_mode{int(Dns::Resolved)};
    std::atomic<int> m_dns_queries{0};
    std::mutex m_dns_lock;
    QStringList m_dns_seen; // "name type accept agent" of each query
    std::mutex m_file_lock;
    // The bytes are not changed in place; set_file puts a new block here. A transfer still under
    // way holds the old block through its own pointer and finishes with consistent data.
    std::shared_ptr<const QByteArray> m_file_bytes = std::make_shared<QByteArray>(); // the client download

    void set_file(const QByteArray& bytes) {
        std::lock_guard g(m_file_lock);
        m_file_bytes = std::make_shared<QByteArray>(bytes);
    }
    std::shared_ptr<const QByteArray> file() {
        std::lock_guard g(m_file_lock);
        return m_file_bytes;
    }
    // Counts the slow downloads in which a write failed because the client had gone, which shows
    // that a cancelled download really closes its connection.
    std::atomic<int> m_slow_gone{0};

    // The vendor's release data as the fake releases API gives it.
    enum class Release { Published, NoDigest, NoAsset, NotJson, Failing };
    std::atomic<int> m_release_mode{int(Release::Published)};
    std::atomic<int> m_release_hits{0};
    std::mutex m_release_lock;
    QString m_release_digest; // what the release data publishes for this platform's file
    QString m_release_seen;   // "accept agent" of the last request
    // Digest and mode change under one lock, and the handler reads both under the same lock, so an
    // answer does not mix an old mode with a new digest.
    void publish(const QString& digest, Release mode = Release::Published) {
        std::lock_guard g(m_release_lock);
        m_release_digest = digest;
        m_release_mode = int(mode);
    }

    std::unique_ptr<QTemporaryDir> m_home; // LOCALAPPDATA of one test
    QString m_app_dir;                     // exe_dir of one test
    QByteArray m_saved_path;

    QString dir() const { return m_home->path(); }
    // This is where the manager keeps a downloaded client, below the folder that LOCALAPPDATA
    // names. The client placed beside the program has its own path in client_path().
    QString cache_path() const { return dir() + QStringLiteral("/TolvaneSuite/bin/cloudflared"); }
    QString client_path() const { return m_app_dir + QStringLiteral("/cloudflared"); }

    // Starts from the real defaults and points each network address at the local server, whose
    // certificate is accepted through the extra CA file. An empty digest leaves the client
    // unpinned. The {version} part is filled in later, so the download becomes
    // /cloudflared/2099.1.0.
    TunnelSettings settings(const QString& digest) const {
        TunnelSettings s = farcast::default_tunnel_settings();
        s.client_version = QStringLiteral("2099.1.0");
        s.client_sha256 = digest;
        s.download_url = m_tls->url(QStringLiteral("/cloudflared/{version}"));
        s.release_data_url = m_tls->url(QStringLiteral("/releases/{version}"));
        s.dns_resolver_url = m_tls->url(QStringLiteral("/dns-query"));
        s.extra_ca_file = m_cert.cert_path;
        // The waits are cut down to keep the tests quick, and several checks are computed from
        // them: 0.4 s of fallback explains the 350 ms border in the log order test, and 0.2 s of
        // settling explains its 190 ms.
        s.fallback_seconds = 0.4;
        s.dns_timeout_seconds = 1.0;
        s.dns_pause_seconds = 0.05;
        s.dns_resolved_wait_seconds = 0.2;
        s.stop_wait_seconds = 0.5;
        s.download_timeout_seconds = 10;
        return s;
    }

    // A fake client that notes its pid and arguments, then runs `steps`.
    QString fake_client(const QStringList& steps, const QString& path = QString()) {
        // The process id and the arguments are written before any other step. Once a test has seen
        // something from the script's log, both files are there to be read.
        QStringList body{
            QStringLiteral("echo $$ > %1").arg(testkit::sh_quote(dir() + QStringLiteral("/pid"))),
            QStringLiteral("printf '%s\\n' \"$@\" > %1")
                .arg(testkit::sh_quote(dir() + QStringLiteral("/args")))};
        body << steps;
        // Gives back the script's digest, so a call can be passed straight to settings() and the
        // script is then the pinned client. Without a path the script lies beside the program.
        return testkit::write_fake_client(path.isEmpty() ? client_path() : path,
                                          body.join(QLatin1Char('\n')));
    }

    QString flag(const QString& name) const { return dir() + QLatin1Char('/') + name; }
    // An empty file is enough: the script waits for the name to appear, not for any content.
    void touch(const QString& name) const {
        QFile f(flag(name));
        f.open(QIODevice::WriteOnly);
    }
    // Gives 0 while the script has not yet written its file. With that value process_gone() is
    // false, since signalling process 0 addresses the caller's own group and succeeds.
    pid_t client_pid() const {
        QFile f(flag(QStringLiteral("pid")));
        return f.open(QIODevice::ReadOnly) ? static_cast<pid_t>(f.readAll().trimmed().toInt()) : 0;
    }

    // The link is the address plus the token as k, so tests that compare with it must build their
    // manager with the same token.
    static QString link() { return address + QStringLiteral("/?k=Tok3n_-x"); }

    // Every test ends with the manager stopped and its threads gone.
    static void finish(CloudflareTunnelManager& t) {
        // The two calls do different work: stop() ends the client, while the worker thread may
        // still be on its way out and is waited for separately.
        t.stop();
        QVERIFY(t.wait_for_worker(20000));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_certs.isValid());
        m_cert = testkit::make_test_cert(m_certs.path());
        m_tls = std::make_unique<testkit::TlsServer>(m_cert);
        auto& svr = m_tls->server();
        svr.Get("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted on arrival and before any delay, so a query that the manager gives up on is
            // included.
            ++m_dns_queries;
            {
                std::lock_guard g(m_dns_lock);
                m_dns_seen << QString::fromStdString(
                    req.get_param_value("name") + " " + req.get_param_value("type") + " " +
                    req.get_header_value("Accept") + " " + req.get_header_value("User-Agent"));
            }
            switch (Dns(m_dns_mode.load())) {
            // Status 0 with a non-empty answer list means that the name resolves. The next case
            // sends status 3, which is DNS for a name that does not exist, with an empty list.
            case Dns::Resolved:
                res.set_content(
                    R"({"Status": 0, "Answer": [{"name": "x", "type": 1, "data": "104.16.0.1"}]})",
                    "application/dns-json");
                break;
            case Dns::Unresolved:
                res.set_content(R"({"Status": 3, "Answer": []})", "application/dns-json");
                break;
            case Dns::Silent:
                // Sleeps longer than the 0.3 s that the resolver test allows, then sends what
                // would be a good answer. If the time limit were not kept, the name would count as
                // resolved.
                std::this_thread::sleep_for(700ms);
                res.set_content(R"({"Status": 0, "Answer": [1]})", "application/dns-json");
                break;
            case Dns::NotJson:
                res.set_content("<html>", "text/html");
                break;
            }
        });
        svr.Get(R"(/releases/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++m_release_hits;
            std::lock_guard g(m_release_lock);
            m_release_seen = QString::fromStdString(req.get_header_value("Accept") + " " +
                                                    req.get_header_value("User-Agent"));
            const std::string asset = farcast::default_tunnel_settings().asset_name.toStdString();
            const std::string digest = "sha256:" + m_release_digest.toStdString();
            switch (Release(m_release_mode.load())) {
            case Release::Published:
                // Another file with a different digest is listed first, so the manager has to find
                // the entry by this platform's file name; taking the first one would give 64 times
                // b.
                res.set_content(
                    R"({"tag_name": "2099.1.0", "assets": [{"name": "other.exe", "digest": "sha256:)" +
                        std::string(64, 'b') + R"("}, {"name": ")" + asset + R"(", "digest": ")" + digest +
                        R"(", "browser_download_url": "https://x.invalid/c"}]})",
                    "application/json");
                break;
            case Release::NoDigest:
                // The right file is listed but without a digest, which has to be told apart from
                // the next case, where the file itself is not listed.
                res.set_content(R"({"tag_name": "2099.1.0", "assets": [{"name": ")" + asset + R"("}]})",
                                "application/json");
                break;
            case Release::NoAsset:
                res.set_content(R"({"tag_name": "2099.1.0", "assets": []})", "application/json");
                break;
            case Release::NotJson:
                res.set_content("<html>rate limited</html>", "text/html");
                break;
            case Release::Failing:
                res.status = 500;
                break;
            }
        });
        svr.Get(R"(/cloudflared/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // The server knows this one version, so a test gets a 404 just by asking for another.
            if (req.matches[1] != "2099.1.0") {
                res.status = 404;
                return;
            }
            res.set_content(file()->toStdString(), "application/octet-stream");
        });
        svr.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            auto bytes = file();
            // Sent in chunks and without a total length, so the receiver has no basis for
            // percentages. The captured pointer keeps the bytes alive after the handler has
            // returned.
            res.set_chunked_content_provider(
                "application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
                    if (offset >= size_t(bytes->size())) {
                        sink.done();
                        return true;
                    }
                    // At most 100000 bytes go out per call, so a file of 600000 takes six calls
                    // and a seventh, at the end offset, finishes the answer.
                    const size_t n = std::min<size_t>(100000, size_t(bytes->size()) - offset);
                    return sink.write(bytes->constData() + offset, n);
                });
        });
        svr.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            auto bytes = file();
            res.set_content_provider(size_t(bytes->size()), "application/octet-stream",
                                     [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                         // With 16384 bytes every 30 ms, the 2,000,000 bytes of
                                         // the cancel test take 123 pieces and about 3.7 seconds,
                                         // long enough to stop in the middle.
                                         std::this_thread::sleep_for(30ms);
                                         const size_t n =
                                             std::min<size_t>(16384, size_t(bytes->size()) - offset);
                                         // A write fails once the client has closed the
                                         // connection. Returning false then ends the transfer.
                                         if (!sink.write(bytes->constData() + offset, n)) {
                                             ++m_slow_gone;
                                             return false;
                                         }
                                         return true;
                                     });
        });
        svr.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            // Counts down by one per redirect and then points at the file: /hop/3 leads through 2,
            // 1 and 0, four redirects in all, while /hop/12 needs thirteen. The steps between use
            // a relative location, the last one an absolute address.
            const int left = std::stoi(req.matches[1]);
            res.status = 302;
            res.set_header("Location",
                           left > 0 ? "/hop/" + std::to_string(left - 1)
                                    : m_tls->url(QStringLiteral("/cloudflared/2099.1.0")).toStdString());
        });
        svr.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            // Points at the same port and file but with plain http, so the scheme is the one thing
            // that can make the manager refuse it.
            res.set_header("Location",
                           "http://127.0.0.1:" + std::to_string(m_tls->port()) + "/cloudflared/2099.1.0");
        });
        m_tls->start();
        // Kept because each test sets its own PATH, and cleanup() puts this one back.
        m_saved_path = qgetenv("PATH");
    }

    // The handlers use members that are declared after the server and would therefore be destroyed
    // before it. Ending the server here keeps those members alive for as long as it can run.
    void cleanupTestCase() { m_tls.reset(); }

    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // The manager takes its data folder from this variable, so all it writes stays in the
        // test's temporary folder and disappears with it.
        qputenv("LOCALAPPDATA", QFile::encodeName(dir()));
        m_app_dir = dir() + QStringLiteral("/app/bin");
        QDir().mkpath(m_app_dir);
        // The search path is a place where the manager looks for a client. With this short one, a
        // client installed elsewhere on the machine is not picked up.
        qputenv("PATH", "/usr/bin:/bin");
        m_dns_mode = int(Dns::Resolved);
        m_dns_queries = 0;
        m_release_hits = 0;
        // By default the release data publishes a digest that belongs to none of the scripts, so a
        // test that wants an unpinned client to run has to publish the right one itself.
        publish(QString(64, u'c'));
        std::lock_guard g(m_dns_lock);
        m_dns_seen.clear();
    }

    void cleanup() {
        qputenv("PATH", m_saved_path);
        m_home.reset();
    }

    void cache_path_falls_back_to_home_and_fails_when_a_file_blocks_the_folder() {
        QCOMPARE(farcast::_get_user_cloudflared_cache_path(), cache_path());
        // Asking for the path also creates the folder, which is why other tests can write to the
        // returned path at once.
        QVERIFY(QFileInfo(dir() + QStringLiteral("/TolvaneSuite/bin")).isDir());
        const QByteArray home = qgetenv("HOME");
        const QByteArray xdg = qgetenv("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_HOME");
        // A variable that is not set and one that is set but empty are different states, told
        // apart below by the null check. Both must lead to the folder under HOME.
        for (const QByteArray& local : {QByteArray(), QByteArray("")}) {
            if (local.isNull())
                qunsetenv("LOCALAPPDATA");
            else
                qputenv("LOCALAPPDATA", local);
            qputenv("HOME", QFile::encodeName(dir() + QStringLiteral("/home")));
            QCOMPARE(farcast::_get_user_cloudflared_cache_path(),
                     dir() + QStringLiteral("/home/.local/share/TolvaneSuite/bin/cloudflared"));
        }
        // The variables belong to the whole process, so they are put back before the next check
        // and before later tests run.
        qputenv("HOME", home);
        if (!xdg.isNull()) qputenv("XDG_DATA_HOME", xdg);
        // A file in the way of the folder is an error of the caller's.
        qputenv("LOCALAPPDATA", QFile::encodeName(dir() + QStringLiteral("/blocked")));
        // A plain file takes the name that the data folder would need, so the folders below it
        // cannot be created.
        QFile(dir() + QStringLiteral("/blocked")).open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(farcast::Error, farcast::_get_user_cloudflared_cache_path());
    }

    void client_lookup_prefers_the_cache_and_skips_small_files_and_folders_data() {
        QTest::addColumn<qint64>("cache"); // size, 0 = absent, -1 = a folder of that name
        QTest::addColumn<qint64>("exe_dir");
        QTest::addColumn<qint64>("parent");
        QTest::addColumn<QString>("winner"); // cache, exe_dir, parent
        // When no place has a usable client, the answer is still the cache path, since that is
        // where a download would go.
        QTest::newRow("nothing: the cache path") << 0LL << 0LL << 0LL << "cache";
        QTest::newRow("cache wins") << 600000LL << 600000LL << 600000LL << "cache";
        QTest::newRow("small cache: exe_dir") << 4000LL << 600000LL << 0LL << "exe_dir";
        // A file must be larger than 500000 bytes to count, so exactly that size is skipped and
        // one byte more is taken.
        QTest::newRow("exactly the limit is skipped") << 500000LL << 500001LL << 0LL << "exe_dir";
        QTest::newRow("a folder is skipped") << 0LL << -1LL << 500001LL << "parent";
        QTest::newRow("all too small: the cache path") << 10LL << 500000LL << 1LL << "cache";
    }

    void client_lookup_prefers_the_cache_and_skips_small_files_and_folders() {
        QFETCH(qint64, cache);
        QFETCH(qint64, exe_dir);
        QFETCH(qint64, parent);
        QFETCH(QString, winner);
        const QString cache_file = farcast::_get_user_cloudflared_cache_path();
        // The places are listed in order of preference. The last is the folder above the
        // program's, written with "..", so both sides are cleaned before they are compared.
        const QString paths[] = {cache_file, client_path(), m_app_dir + QStringLiteral("/../cloudflared")};
        const qint64 sizes[] = {cache, exe_dir, parent};
        for (int i = 0; i < 3; ++i) {
            if (sizes[i] < 0) QDir().mkpath(paths[i]);
            if (sizes[i] > 0) {
                QFile f(paths[i]);
                QVERIFY(f.open(QIODevice::WriteOnly));
                // Resizing gives the file its length without writing content, which is enough
                // because this lookup goes by size and nothing is run.
                QVERIFY(f.resize(sizes[i]));
            }
        }
        CloudflareTunnelManager t(8780, QString(), m_app_dir, settings(QString()));
        const QString expected = winner == u"cache"     ? cache_file
                                 : winner == u"exe_dir" ? client_path()
                                                        : QDir::cleanPath(paths[2]);
        // Both the lookup itself and the public accessor must name the same file.
        QCOMPARE(QDir::cleanPath(t._resolve_exe_path()), expected);
        QCOMPARE(QDir::cleanPath(t.exe_path()), expected);
    }

    void new_manager_keeps_its_arguments_runs_nothing_and_defaults_to_its_module_folder() {
        CloudflareTunnelManager t(8791, QStringLiteral("abc"), m_app_dir, settings(QString()));
        QCOMPARE(t.local_port(), 8791);
        QCOMPARE(t.access_token(), QStringLiteral("abc"));
        QCOMPARE(t.exe_dir(), m_app_dir);
        QVERIFY(!t.is_running());
        QVERIFY(t.tunnel_url().isEmpty());
        // The default folder is the module's own.
        CloudflareTunnelManager d(8780, QString(), QString(), settings(QString()));
        // With no folder given, the manager uses the one its own library lies in, so the library
        // file must be found there.
        QVERIFY(QFileInfo(d.exe_dir() + QStringLiteral("/libfarcast.so")).exists());
        t.stop(); // stop with no client only clears
        QVERIFY(!t.is_running());
    }

    void settings_file_fills_defaults_for_wrong_types_and_never_widens_trust() {
        // A settings file that does not exist is no error and gives the defaults, in which no
        // digest is pinned and the download address uses https.
        const TunnelSettings defaults = farcast::load_tunnel_settings(dir() + QStringLiteral("/none.json"));
        QCOMPARE(defaults.quick_tunnel_domain, QStringLiteral("trycloudflare.com"));
        QVERIFY(defaults.download_url.startsWith(QStringLiteral("https://")));
        QVERIFY(defaults.client_sha256.isEmpty());
        QCOMPARE(farcast::tunnel_settings_path(),
                 dir() + QStringLiteral("/TolvaneSuite/tunel_ayarlari.json"));
        QCOMPARE(farcast::tunnel_settings_path(dir() + QStringLiteral("/veri")),
                 dir() + QStringLiteral("/veri/tunel_ayarlari.json")); // the data folder's
        // The path is remembered even when there is no file, so a later error text can tell the
        // user where to put a digest.
        QCOMPARE(
            farcast::load_tunnel_settings(dir() + QStringLiteral("/veri/tunel_ayarlari.json")).settings_path,
            dir() + QStringLiteral("/veri/tunel_ayarlari.json"));
        // Without a version the release data of the latest release is asked for. With one, as
        // further down, the address names that version's tag.
        QCOMPARE(farcast::release_data_url(defaults),
                 QStringLiteral("https://api.github.com/repos/cloudflare/cloudflared/releases/latest"));
        QDir().mkpath(dir() + QStringLiteral("/TolvaneSuite"));
        QFile f(farcast::tunnel_settings_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each entry tests one rule: text is taken over, the blanks around the digest are trimmed,
        // a number in place of a text leaves the default, and the CA file is ignored altogether.
        f.write(
            "{\"client_version\": \"2099.1.0\", \"client_sha256\": \" ABCDEF \", \"quick_tunnel_domain\": 5, "
            "\"dns_resolver_url\": \"https://dns.example/dns-query\", \"extra_ca_file\": \"/tmp/x\"}");
        f.close();
        const TunnelSettings s = farcast::load_tunnel_settings();
        QCOMPARE(s.client_version, QStringLiteral("2099.1.0"));
        QCOMPARE(
            farcast::release_data_url(s),
            QStringLiteral("https://api.github.com/repos/cloudflare/cloudflared/releases/tags/2099.1.0"));
        QCOMPARE(s.client_sha256, QStringLiteral("ABCDEF"));
        QCOMPARE(s.quick_tunnel_domain, QStringLiteral("trycloudflare.com")); // not a text: the default
        QCOMPARE(s.dns_resolver_url, QStringLiteral("https://dns.example/dns-query"));
        QVERIFY(s.extra_ca_file.isEmpty()); // trust is never widened from the file
        // A manager built without settings reads the same file by itself.
        QCOMPARE(CloudflareTunnelManager(8780, QString(), m_app_dir).settings().client_version,
                 QStringLiteral("2099.1.0"));
    }

    // Each order of log lines, with a client that ends when told to.
    void link_is_reported_once_whatever_the_order_of_log_lines_and_exit_data() {
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("exits"); // the client ends by itself right after the log
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("by_timer"); // the DNS wait starts from the fallback timer
        const QString url = QStringLiteral("url:") + link();
        // The normal course has four events: installing, link found, DNS check, link. The rows
        // share this list and differ in what leads to it.
        const QStringList full{QStringLiteral("status:") + installing, QStringLiteral("status:") + link_found,
                               QStringLiteral("status:") + dns_text, url};
        QTest::newRow("address, then marker")
            << QStringList{QStringLiteral("INF Starting tunnel"), address_line(), marker} << false << full
            << false;
        QTest::newRow("several markers")
            << QStringList{address_line(), marker, marker, QStringLiteral("connIndex=0 again")} << false
            << full << false;
        // A marker counts when it comes after the address on a line of its own. The last marker
        // here shares the address's line, so none of the three counts and the DNS check begins
        // with the timer.
        QTest::newRow("markers before the address are ignored")
            << QStringList{marker, QStringLiteral("INF connIndex=0"),
                           address_line() + QStringLiteral(" connIndex=0")}
            << false << full << true;
        QTest::newRow("no marker: the fallback timer")
            << QStringList{address_line()} << false << full << true;
        // A client that has ended will register nothing more, so the link is reported without a
        // DNS check and the list has no line for one.
        QTest::newRow("exit after the address: at once")
            << QStringList{address_line()} << true << QStringList{full.at(0), full.at(1), url} << false;
        QTest::newRow("exit before the address")
            << QStringList{QStringLiteral("ERR failed to request quick Tunnel")} << true
            << QStringList{full.at(0), QStringLiteral("error:") + no_address} << false;
        // A carriage return alone must also end a line. Otherwise the marker would sit on the
        // address's own line, be ignored, and leave the start of the DNS check to the timer.
        QTest::newRow("address after CR line ends")
            << QStringList{QStringLiteral("a\rb\r\n") + address_line() + QStringLiteral("\r") + marker}
            << false << full << false;
    }

    void link_is_reported_once_whatever_the_order_of_log_lines_and_exit() {
        QFETCH(QStringList, log);
        QFETCH(bool, exits);
        QFETCH(QStringList, events);
        QFETCH(bool, by_timer);
        QStringList steps;
        for (const QString& line : log)
            steps << testkit::sh_log(line);
        // A client that should not end by itself waits for a file. The test creates it once the
        // outcome is known, so the exit cannot get in before the marker or the timer.
        if (!exits) steps << testkit::sh_wait_file(flag(QStringLiteral("end")));
        CloudflareTunnelManager t(8790, QStringLiteral("Tok3n_-x"), m_app_dir, settings(fake_client(steps)));
        Recorder rec;
        rec.start(t);
        // Already true when start() returns, whatever the script has done by then.
        QVERIFY(t.is_running());
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")) || rec.has(QStringLiteral("error")), 20000);
        touch(QStringLiteral("end"));
        // The list is compared after the worker has ended, so an event that came late or twice
        // would be in it.
        QVERIFY(t.wait_for_worker(20000));
        QCOMPARE(rec.list(), events);
        if (rec.has(QStringLiteral("url"))) {
            QCOMPARE(t.tunnel_url(), link());
            QVERIFY(t.is_running()); // the client's exit after the link changes nothing
        } else {
            QVERIFY(!t.is_running());
            QVERIFY(t.tunnel_url().isEmpty());
        }
        // The time between the two status texts shows what started the DNS check. The fallback
        // timer takes 400 ms, so a gap of 350 ms or more points to the timer and a shorter one to
        // the marker.
        if (events.contains(QStringLiteral("status:") + dns_text)) {
            const qint64 dns_at = rec.time_of(QStringLiteral("status"), dns_text);
            const qint64 found_at = rec.time_of(QStringLiteral("status"), link_found);
            if (by_timer)
                QVERIFY2(dns_at - found_at >= 350, qPrintable(QString::number(dns_at - found_at)));
            else
                QVERIFY2(dns_at - found_at < 350, qPrintable(QString::number(dns_at - found_at)));
            // A resolved answer is reported only after the settling wait.
            QVERIFY(rec.time_of(QStringLiteral("url")) - dns_at >= 190);
            // The resolver's thread appends to this list under the same lock. The first query must
            // ask for the bare host, without scheme or token, and for an A record.
            std::lock_guard g(m_dns_lock);
            QCOMPARE(
                m_dns_seen.value(0),
                QStringLiteral("kirmizi-ejder-42.trycloudflare.com A application/dns-json TolvaneSuite/4.0"));
        } else {
            // On these paths the resolver must not have been asked even once.
            QCOMPARE(m_dns_queries.load(), 0);
        }
        finish(t);
    }

    void command_line_and_no_orphan() {
        CloudflareTunnelManager t(8793, QStringLiteral("Tok3n_-x"), m_app_dir,
                                  settings(fake_client({testkit::sh_log(address_line()),
                                                        testkit::sh_log(marker), testkit::sh_stay()})));
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        QFile args(flag(QStringLiteral("args")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The script wrote one argument per line, so this checks their number and order as well.
        // The client is pointed at the given local port on loopback.
        QCOMPARE(args.readAll(),
                 QByteArray("tunnel\n--url\nhttp://127.0.0.1:8793\n--protocol\nhttp2\n--no-autoupdate\n"));
        const pid_t pid = client_pid();
        QVERIFY(pid > 0);
        QVERIFY(!process_gone(pid));
        QElapsedTimer timer;
        timer.start();
        t.stop();
        // settings() allows the client half a second to end after the request to terminate. Coming
        // back sooner shows that it obeyed and did not have to be killed.
        QVERIFY(timer.elapsed() < 500); // the client took its termination
        QVERIFY(process_gone(pid));
        // A negative number addresses the whole process group. Programs that the script started
        // may take a moment longer to disappear, so this is polled, while the script itself must
        // be gone when stop() returns.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-pid, 0) != 0, 5000); // nothing of its process group is left
        QVERIFY(t.tunnel_url().isEmpty());
        QVERIFY(!t.is_running());
        QVERIFY(t.wait_for_worker(10000));
        t.stop(); // a second stop changes nothing
    }

    void client_ignoring_termination_is_killed() {
        // The empty trap makes the script ignore the termination request, and the programs it
        // starts inherit that.
        TunnelSettings s =
            settings(fake_client({QStringLiteral("trap '' TERM"), testkit::sh_log(address_line()),
                                  testkit::sh_log(marker), testkit::sh_stay()}));
        s.stop_wait_seconds = 2.0;
        CloudflareTunnelManager t(8794, QStringLiteral("Tok3n_-x"), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        const pid_t pid = client_pid();
        QElapsedTimer timer;
        timer.start();
        t.stop();
        // stop() has to wait out the full two seconds before it kills, less 100 ms for timer
        // error, and must not take much longer than that.
        QVERIFY2(timer.elapsed() >= 1900 && timer.elapsed() < 4000,
                 qPrintable(QString::number(timer.elapsed())));
        QVERIFY(process_gone(pid));
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-pid, 0) != 0, 5000);
        QVERIFY(t.wait_for_worker(10000));
    }

    void timer_then_marker_reports_once() {
        m_dns_mode = int(Dns::Unresolved);
        // The script stops between address and marker, so the timer starts the first DNS wait. The
        // marker then starts a second one on the worker, and both are running at the same time.
        TunnelSettings s = settings(
            fake_client({testkit::sh_log(address_line()), testkit::sh_wait_file(flag(QStringLiteral("go"))),
                         testkit::sh_log(marker), testkit::sh_wait_file(flag(QStringLiteral("end")))}));
        s.dns_pause_seconds = 0.3;
        CloudflareTunnelManager t(8795, QStringLiteral("Tok3n_-x"), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        // The DNS text is reported once for each wait, so counting it tells which of the two have
        // begun.
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("status"), dns_text) == 1,
                                 20000); // the timer's wait
        touch(QStringLiteral("go"));
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("status"), dns_text) == 2,
                                 20000); // the worker's wait
        // Both waits can now succeed, and the first to finish must keep the other from reporting
        // the link again.
        m_dns_mode = int(Dns::Resolved);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        touch(QStringLiteral("end"));
        QVERIFY(t.wait_for_worker(20000));
        QCOMPARE(rec.count(QStringLiteral("url")), 1);
        QCOMPARE(rec.count(QStringLiteral("error")), 0);
        finish(t);
    }

    void resolver_failures_still_report_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("no answer in time") << int(Dns::Silent);
        QTest::newRow("not resolved") << int(Dns::Unresolved);
        QTest::newRow("not JSON") << int(Dns::NotJson);
    }

    void resolver_failures_still_report() {
        QFETCH(int, mode);
        m_dns_mode = mode;
        TunnelSettings s = settings(
            fake_client({testkit::sh_log(address_line()), testkit::sh_log(marker), testkit::sh_stay()}));
        s.dns_attempts = 3;
        // Shorter than the 700 ms that the silent resolver sleeps, so each of those queries runs
        // into its time limit.
        s.dns_timeout_seconds = 0.3;
        CloudflareTunnelManager t(8796, QStringLiteral("Tok3n_-x"), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        // All attempts are used up, and the link is still reported, since a resolver that cannot
        // confirm the name is no reason to withhold it.
        QCOMPARE(m_dns_queries.load(), 3);
        const qint64 waited =
            rec.time_of(QStringLiteral("url")) - rec.time_of(QStringLiteral("status"), dns_text);
        // The least time follows from the settings. Silent queries take 3 × 300 ms plus 3 pauses
        // of 50 ms, 1050 in all; the other cases answer at once and leave the pauses, 150. Twenty
        // milliseconds are allowed for timer error.
        const qint64 least = Dns(mode) == Dns::Silent ? 3 * 300 + 3 * 50 : 3 * 50;
        QVERIFY2(waited >= least - 20, qPrintable(QString::number(waited)));
        finish(t);
    }

    void stop_during_dns_wait_reports_nothing() {
        m_dns_mode = int(Dns::Unresolved);
        TunnelSettings s = settings(
            fake_client({testkit::sh_log(address_line()), testkit::sh_log(marker), testkit::sh_stay()}));
        s.dns_pause_seconds = 0.2;
        CloudflareTunnelManager t(8797, QStringLiteral("Tok3n_-x"), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        // A query must have arrived, so that the stop falls into the DNS wait and not before it.
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("status")) && m_dns_queries.load() >= 1, 20000);
        t.stop();
        // The name resolves from here on. A wait that had missed the stop would now succeed and
        // report a link, which the checks below would catch.
        m_dns_mode = int(Dns::Resolved);
        QVERIFY(t.wait_for_worker(20000));
        QVERIFY(!rec.has(QStringLiteral("url")));
        QVERIFY(!rec.has(QStringLiteral("error")));
        QVERIFY(t.tunnel_url().isEmpty());
    }

    // The share's window may end the broadcast from inside a callback, on the tunnel's own
    // thread: that stop does not wait for itself, and nothing is reported after it.
    void stop_from_inside_a_callback_ends_the_tunnel() {
        CloudflareTunnelManager t(8796, QStringLiteral("Tok3n_-x"), m_app_dir,
                                  settings(fake_client({testkit::sh_log(address_line()),
                                                        testkit::sh_log(marker), testkit::sh_stay()})));
        Recorder rec;
        const farcast::TextCallback status = rec.cb(QStringLiteral("status"));
        // The event is recorded first and the tunnel stopped after it, so the text that caused the
        // stop is in the list and must remain its last entry.
        t.start(rec.cb(QStringLiteral("url")), rec.cb(QStringLiteral("error")), [&](const QString& text) {
            status(text);
            if (text.contains(QStringLiteral("linki alındı"))) t.stop();
        });
        QVERIFY(t.wait_for_worker(20000));
        QVERIFY(!t.is_running());
        QVERIFY(t.tunnel_url().isEmpty());
        QVERIFY(!rec.has(QStringLiteral("url")));
        QVERIFY(!rec.has(QStringLiteral("error")));
        QVERIFY2(rec.list().last().contains(QStringLiteral("linki alındı")),
                 qPrintable(rec.list().join(u'|')));
        // Polled, because a stop on the tunnel's own thread need not have seen the client end by
        // the time it returns.
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(client_pid()), 5000);
    }

    void repeated_start_runs_no_second_client_and_replays_the_link() {
        // The script logs nothing until it is told to, which keeps the manager running without a
        // link for as long as the test needs.
        CloudflareTunnelManager t(8798, QStringLiteral("Tok3n_-x"), m_app_dir,
                                  settings(fake_client({testkit::sh_wait_file(flag(QStringLiteral("go"))),
                                                        testkit::sh_log(address_line()),
                                                        testkit::sh_log(marker), testkit::sh_stay()})));
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("status")), 20000);
        Recorder second;
        second.start(t); // running without a link: nothing happens
        touch(QStringLiteral("go"));
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        QVERIFY(second.list().isEmpty());
        Recorder third;
        // With a link at hand, start() reports it to the new callbacks at once and on the calling
        // thread. The list can therefore be read right away, and the first recorder hears nothing
        // more.
        third.start(t);
        QCOMPARE(third.list(), QStringList{QStringLiteral("url:") + link()});
        QVERIFY(third.events.first().thread == std::this_thread::get_id());
        QCOMPARE(rec.count(QStringLiteral("url")), 1);
        finish(t);
    }

    void empty_token_links_the_bare_address_and_a_restart_runs_a_new_client() {
        CloudflareTunnelManager t(8799, QString(), m_app_dir,
                                  settings(fake_client({testkit::sh_log(address_line()),
                                                        testkit::sh_log(marker), testkit::sh_stay()})));
        Recorder first;
        first.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(first.has(QStringLiteral("url")), 20000);
        // Without a token the link is the address itself, with no path and no k.
        QCOMPARE(first.list().last(), QStringLiteral("url:") + address);
        const pid_t pid = client_pid();
        t.stop();
        QVERIFY(process_gone(pid));
        Recorder second;
        second.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(second.has(QStringLiteral("url")), 20000);
        QCOMPARE(t.tunnel_url(), address);
        // The new script overwrites the pid file before it logs the address, so the number read
        // here belongs to the second client.
        QVERIFY(client_pid() != pid);
        t.stop();
        QVERIFY(t.wait_for_worker(20000));
        // The callbacks of the first start are not used for the second run, so the first recorder
        // still holds a single link.
        QCOMPARE(first.count(QStringLiteral("url")), 1);
    }

    // Without a pinned digest the client is checked against the digest the vendor's release data
    // publishes for this platform's file, read over HTTPS; a client that does not match, or a
    // release without a digest, never runs.
    void unpinned_client_checked_against_release_data_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("published_is_client"); // the release data gives the client's digest
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("error");
        QTest::newRow("published digest matches") << int(Release::Published) << true << true << QString();
        // Neither the client on disk nor the download has the published digest. Both are refused,
        // and the error names the release it was compared with.
        QTest::newRow("published digest differs: the download is refused too")
            << int(Release::Published) << false << false
            << QStringLiteral("Cloudflare'ın 2099.1.0 sürümü için yayımladığı");
        QTest::newRow("no digest published")
            << int(Release::NoDigest) << true << false << QStringLiteral("SHA-256 özeti yayımlanmamış");
        QTest::newRow("no file for this platform")
            << int(Release::NoAsset) << true << false << QStringLiteral("dosyası yok");
        QTest::newRow("release data not JSON")
            << int(Release::NotJson) << true << false << QStringLiteral("yanıt JSON nesnesi değil");
        QTest::newRow("release data refused")
            << int(Release::Failing) << true << false << QStringLiteral("HTTP 500");
    }
    void unpinned_client_checked_against_release_data() {
        QFETCH(int, mode);
        QFETCH(bool, published_is_client);
        QFETCH(bool, runs);
        QFETCH(QString, error);
        // The script leaves a mark when it runs, so the test can show that a refused client was
        // not started even for a moment.
        const QString digest =
            fake_client({QStringLiteral("touch %1").arg(testkit::sh_quote(flag(QStringLiteral("ran")))),
                         testkit::sh_log(address_line()), testkit::sh_log(marker), testkit::sh_stay()});
        set_file(QByteArray(600000, 'w')); // the download, which never matches here
        publish(published_is_client ? digest : QString(64, u'd'), Release(mode));
        TunnelSettings s = settings(QString());
        // With the version cleared, the release data has to supply it. The error for the differing
        // digest shows this by naming 2099.1.0, the tag in the answer.
        s.client_version.clear(); // the latest release
        s.settings_path = dir() + QStringLiteral("/data/tunel_ayarlari.json");
        CloudflareTunnelManager t(8780, QString(), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        if (runs) {
            QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
            QVERIFY(QFile::exists(flag(QStringLiteral("ran"))));
            // The client beside the program matched, so it is used where it lies and nothing is
            // downloaded in its place.
            QCOMPARE(t.exe_path(), client_path());
            finish(t);
        } else {
            QVERIFY(t.wait_for_worker(20000));
            QCOMPARE(rec.count(QStringLiteral("error")), 1);
            const QString text = rec.list().last();
            QVERIFY2(text.startsWith(QStringLiteral("error:Tünel başlatılamadı: ")) && text.contains(error),
                     qPrintable(text));
            // When the release data gives no usable digest, the text names the settings file,
            // where a digest can be pinned by hand. A digest that differs does not get that
            // advice.
            if (mode != int(Release::Published))
                QVERIFY2(text.contains(QDir::toNativeSeparators(s.settings_path)),
                         qPrintable(text)); // where to pin
            QVERIFY(!QFile::exists(flag(QStringLiteral("ran"))));
            QVERIFY(!t.is_running());
        }
        // One start asks for the release data once, even when it checks both the file on disk and
        // a download.
        QCOMPARE(m_release_hits.load(), 1);
        std::lock_guard g(m_release_lock);
        QCOMPARE(m_release_seen, QStringLiteral("application/vnd.github+json TolvaneSuite/4.0.0"));
    }

    // The download checked against the published digest is remembered beside it: the next start
    // runs it without asking the release data again, and a changed file is checked anew.
    void release_checked_download_is_remembered() {
        // The script is written outside the folders that are searched, and its bytes are what the
        // server hands out. The manager can get it by downloading alone.
        QTemporaryDir scratch;
        const QString digest = testkit::write_fake_client(
            scratch.path() + QStringLiteral("/c"),
            QStringList{testkit::sh_log(address_line()), testkit::sh_log(marker), testkit::sh_stay()}.join(
                u'\n'));
        QFile f(scratch.path() + QStringLiteral("/c"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        set_file(f.readAll());
        publish(digest);
        {
            CloudflareTunnelManager t(8780, QString(), m_app_dir, settings(QString()));
            Recorder rec;
            rec.start(t);
            QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
            QCOMPARE(t.exe_path(), cache_path());
            QCOMPARE(rec.count(QStringLiteral("status"), announce), 1);
            finish(t);
        }
        QCOMPARE(m_release_hits.load(), 1);
        // From here on any question to the release data would fail with a 500, so the next start
        // can succeed with the remembered digest and in no other way.
        publish(QString(), Release::Failing); // the release data is out of reach now
        {
            CloudflareTunnelManager t(8780, QString(), m_app_dir, settings(QString()));
            Recorder rec;
            rec.start(t);
            QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
            QCOMPARE(rec.count(QStringLiteral("status"), announce), 0);
            finish(t);
        }
        QCOMPARE(m_release_hits.load(), 1);
        // A client changed on disk no longer matches what was remembered: the release data decides.
        QFile changed(cache_path());
        // The added comment line leaves the script able to run. It is the changed digest alone
        // that stops it.
        QVERIFY(changed.open(QIODevice::Append));
        changed.write("\n# changed\n");
        changed.close();
        CloudflareTunnelManager t(8780, QString(), m_app_dir, settings(QString()));
        Recorder rec;
        rec.start(t);
        QVERIFY(t.wait_for_worker(20000));
        QVERIFY(rec.list().last().contains(QStringLiteral("HTTP 500")));
        // The count goes from one to two: the changed file is what made the manager ask again.
        QCOMPARE(m_release_hits.load(), 2);
    }

    // A pinned digest wins: the release data is not asked, and a client of another digest never runs.
    void pinned_digest_wins_over_release_data() {
        // The script ends right after the address, the shortest way to a link, since no marker,
        // timer or DNS check is needed.
        const QString digest = fake_client({testkit::sh_log(address_line()), QStringLiteral("exit 0")});
        // The release data publishes a different digest, so asking it would refuse this client.
        // Success and a count of zero both show that the pin decides.
        publish(QString(64, u'e'));
        CloudflareTunnelManager t(8780, QString(), m_app_dir, settings(digest));
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        finish(t);
        QCOMPARE(m_release_hits.load(), 0);
    }

    // A client whose digest is not the pinned one never runs, wherever it lies; the download is
    // tried instead, and here it fails.
    void wrong_digest_never_runs() {
        const QString run_mark =
            QStringLiteral("touch %1").arg(testkit::sh_quote(flag(QStringLiteral("ran"))));
        // A client that does not match is put in each place that is searched: beside the program,
        // in the cache and on the search path. Any of them would leave the mark if it ran.
        fake_client({run_mark});
        fake_client({run_mark}, farcast::_get_user_cloudflared_cache_path());
        fake_client({run_mark}, dir() + QStringLiteral("/path/cloudflared"));
        qputenv("PATH", QFile::encodeName(dir() + QStringLiteral("/path:/usr/bin:/bin")));
        TunnelSettings s = settings(QString(64, u'a'));
        s.client_version = QStringLiteral("1999.0.0"); // the server has no such file
        CloudflareTunnelManager t(8780, QString(), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        QVERIFY(t.wait_for_worker(20000));
        // The announcement shows that the manager went on to the download after it had turned the
        // files down.
        QCOMPARE(rec.count(QStringLiteral("status"), announce), 1);
        QCOMPARE(rec.count(QStringLiteral("error")), 1);
        QVERIFY(rec.list().last().contains(QStringLiteral("HTTP 404")));
        QVERIFY(!QFile::exists(flag(QStringLiteral("ran"))));
    }

    void pinned_client_on_the_search_path_is_found_and_run() {
        const QString digest = fake_client({testkit::sh_log(address_line()), QStringLiteral("exit 0")},
                                           dir() + QStringLiteral("/path/cloudflared"));
        qputenv("PATH", QFile::encodeName(dir() + QStringLiteral("/path:/usr/bin:/bin")));
        CloudflareTunnelManager t(8780, QString(), m_app_dir, settings(digest));
        // The cache and the program's folders hold no client in this test, so the lookup goes on
        // to the search path.
        QCOMPARE(t.exe_path(), dir() + QStringLiteral("/path/cloudflared"));
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        finish(t);
    }

    void download_replaces_a_small_cached_client_reports_progress_in_tens_and_runs_it() {
        QTemporaryDir scratch;
        const QString digest = testkit::write_fake_client(
            scratch.path() + QStringLiteral("/c"),
            QStringList{testkit::sh_log(address_line()), testkit::sh_log(marker), testkit::sh_stay()}.join(
                u'\n'));
        QFile f(scratch.path() + QStringLiteral("/c"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        set_file(f.readAll());
        // A too-small client in the cache is replaced.
        QFile small(farcast::_get_user_cloudflared_cache_path());
        // Three bytes are far below the size limit, so this file neither counts as a client nor
        // keeps the download from taking its place.
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("old");
        small.close();
        CloudflareTunnelManager t(8780, QString(), m_app_dir, settings(digest));
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        // The cached file must have the downloaded content and be marked executable, since the
        // manager runs it from there.
        QCOMPARE(testkit::sha256_file(cache_path()), digest);
        QVERIFY(QFileInfo(cache_path()).isExecutable());
        QCOMPARE(t.exe_path(), cache_path());
        const QStringList all = rec.list();
        QCOMPARE(all.first(), QStringLiteral("status:") + announce);
        QList<int> pcts;
        for (const QString& e : all)
            if (e.startsWith(QStringLiteral("status:") + percent_prefix))
                pcts << e.mid(QStringLiteral("status:").size() + percent_prefix.size()).toInt();
        // The first percentage is at least 9 and each later one at least 10 higher. The closest
        // series is 9, 19 and so on to 99, which makes ten reports at the most.
        QVERIFY(!pcts.isEmpty() && pcts.size() <= 10);
        QVERIFY(pcts.first() >= 9);
        for (int i = 1; i < pcts.size(); ++i)
            QVERIFY(pcts.at(i) >= pcts.at(i - 1) + 10);
        // No part file may stay beside the client after the download.
        QCOMPARE(QDir(dir() + QStringLiteral("/TolvaneSuite/bin")).entryList(QDir::Files),
                 QStringList{QStringLiteral("cloudflared")});
        finish(t);
    }

    void download_refusals_leave_the_earlier_client_untouched_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("right_digest");
        QTest::addColumn<QString>("error");
        // This column tells how many progress texts are expected. It is 0 where no percentage can
        // be computed or no file content arrives, and -1 where the number depends on how the data
        // comes in.
        QTest::addColumn<int>("statuses"); // progress texts besides the announcement, -1: any
        QTest::newRow("redirects followed") << "/hop/3" << 600000 << true << QString() << -1;
        QTest::newRow("no length: no percentages") << "/chunked" << 600000 << true << QString() << 0;
        QTest::newRow("digest differs")
            << "/cloudflared/{version}" << 600000 << false
            << QStringLiteral("SHA-256 özeti, ayarlarda sabitlenen 2099.1.0") << -1;
        // The digest is right here, so the size is checked on its own: 400000 bytes are refused
        // although the content matches.
        QTest::newRow("too small") << "/cloudflared/{version}" << 400000 << true
                                   << QStringLiteral("İndirilen tünel dosyası eksik görünüyor.") << -1;
        QTest::newRow("too many redirects")
            << "/hop/12" << 600000 << true << QStringLiteral("Çok fazla yönlendirme") << 0;
        QTest::newRow("redirect to http")
            << "/to-plain" << 600000 << true << QStringLiteral("Güvenli olmayan yönlendirme reddedildi") << 0;
        QTest::newRow("missing file")
            << "/cloudflared/0.0" << 600000 << true << QStringLiteral("HTTP 404") << 0;
    }

    void download_refusals_leave_the_earlier_client_untouched() {
        QFETCH(QString, url);
        QFETCH(int, size);
        QFETCH(bool, right_digest);
        QFETCH(QString, error);
        QFETCH(int, statuses);
        set_file(QByteArray(size, 'z'));
        TunnelSettings s = settings(right_digest ? testkit::sha256_bytes(*file()) : QString(64, u'0'));
        const QString target = farcast::_get_user_cloudflared_cache_path();
        QFile old(target);
        // Stands for a client from an earlier download. Its content is checked again after each
        // refusal, so a new file may replace it when all checks have passed and not sooner.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
        old.close();
        QStringList seen;
        QString failure;
        try {
            // Calls the download directly, without a manager. The first lambda tells it to go on,
            // and the second collects the progress texts.
            farcast::download_client(
                m_tls->url(url).replace(QStringLiteral("{version}"), s.client_version),
                farcast::pinned_digest(s), target, s, [] { return true; },
                [&](const QString& t) { seen << t; });
        } catch (const farcast::Error& e) {
            failure = e.message();
        }
        if (error.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(testkit::sha256_file(target), testkit::sha256_bytes(*file()));
        } else {
            QVERIFY2(failure.contains(error), qPrintable(failure));
            QCOMPARE(testkit::sha256_file(target), testkit::sha256_bytes("earlier")); // untouched
        }
        if (statuses >= 0) QCOMPARE(seen.size(), statuses);
        // Success or refusal, the folder must hold the client and nothing else, so a partial
        // download is removed as well.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files),
                 QStringList{QStringLiteral("cloudflared")});
    }

    // Plain http is refused for the download and for the resolver: such a server never hears a request.
    void plain_http_addresses_refused() {
        httplib::Server plain;
        std::atomic<int> hits{0};
        // Answers any path and counts each request. The answer would pass as a resolved name, so a
        // manager that did ask would not notice anything odd.
        plain.Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(R"({"Status": 0, "Answer": [1]})", "application/dns-json");
        });
        const int port = plain.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { plain.listen_after_bind(); });
        TunnelSettings s = settings(
            fake_client({testkit::sh_log(address_line()), testkit::sh_log(marker), testkit::sh_stay()}));
        const QString pinned = s.client_sha256;
        s.client_sha256 = QString(64, u'0');
        s.download_url = QStringLiteral("http://127.0.0.1:%1/cloudflared/{version}").arg(port);
        try {
            // Runs the search and the download without a manager. The status callback may be left
            // empty.
            farcast::ensure_client(m_app_dir, s, [] { return true; }, {});
            QFAIL("no error");
        } catch (const farcast::Error& e) {
            QVERIFY2(
                e.message().startsWith(QStringLiteral("Güvenli olmayan adres reddedildi (yalnızca https)")),
                qPrintable(e.message()));
        }
        QVERIFY(!QFile::exists(cache_path()));

        // The client may run again, and the resolver is now the plain http address. Both attempts
        // are refused before anything is sent, and the link is reported as with any other resolver
        // failure.
        s.client_sha256 = pinned;
        s.dns_resolver_url = QStringLiteral("http://127.0.0.1:%1/dns-query").arg(port);
        s.dns_attempts = 2;
        CloudflareTunnelManager t(8780, QString(), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        QTRY_VERIFY_WITH_TIMEOUT(rec.has(QStringLiteral("url")), 20000);
        finish(t);
        // The server's loop has to be ended before the join, which would otherwise wait for it
        // without end.
        plain.stop();
        serving.join();
        QCOMPARE(hits.load(), 0);
    }

    // A stop during the download ends it at the next chunk and leaves no file.
    void stop_cancels_download() {
        set_file(QByteArray(2000000, 'q'));
        m_slow_gone = 0;
        TunnelSettings s = settings(testkit::sha256_bytes(*file()));
        s.download_url = m_tls->url(QStringLiteral("/slow"));
        CloudflareTunnelManager t(8780, QString(), m_app_dir, s);
        Recorder rec;
        rec.start(t);
        // The first status is the announcement, so a second one means that data is already
        // arriving and the stop falls into the transfer.
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(QStringLiteral("status")) >= 2, 20000); // a percentage arrived
        t.stop();
        QVERIFY(t.wait_for_worker(20000));
        QVERIFY(!QFile::exists(cache_path()));
        // Hidden files are listed too, so a part file with a leading dot would be found.
        QCOMPARE(QDir(dir() + QStringLiteral("/TolvaneSuite/bin")).entryList(QDir::Files | QDir::Hidden),
                 QStringList());
        QVERIFY(!rec.has(QStringLiteral("error"))); // nothing is reported after stop
        // The server notices the end at its next write. This shows that the connection was closed
        // and not left to run on unread.
        QTRY_VERIFY_WITH_TIMEOUT(m_slow_gone.load() == 1, 10000);
        // Called while no start runs, the download stops at once with the cancel text.
        try {
            t._ensure_cloudflared_binary();
            QFAIL("no error");
        } catch (const farcast::Error& e) {
            QCOMPARE(e.message(), QStringLiteral("İndirme kullanıcı tarafından iptal edildi."));
        }
        QVERIFY(!QFile::exists(cache_path()));
    }
};

// As with the server tests, no display is needed, and the generated code is included here because
// the class is declared in this source file.
QTEST_GUILESS_MAIN(TunnelTest)
#include "test_tunnel.moc"
