#pragma once
// The local data service of the merchant side: one SQLite file in the data folder, every merchant
// request behind one route table, and an HTTP front that serves the same routes to other processes.
//
// Threads: handle() may be called from any thread at once. Reads of the state are answered from
// the last published state and never wait behind a write; every write runs on the service's own
// database thread, which owns the SQLite connection, so writes are serialised in arrival order.
//
// An answer that carries the state is the whole state, or, for a caller that names the state it
// holds (Request::state_since), what changed since (see changes.h); either names the state it
// leaves the caller with in the header wire::STATE_HEADER.
#include "wire/protocol.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace dataservice {

// What a request does and who may send it.
enum RouteFlag : unsigned {
    LocalOnly = 1u << 0,   // only callers on this PC
    PeerMay = 1u << 1,     // another PC of the LAN may call it, once the node admits it
    SharedData = 1u << 2,  // the shared merchant data: a client PC hands it to its host
    ChangesData = 1u << 3, // a write of the shared data; the change counter moves
    BackupFirst = 1u << 4, // a backup of the database is made before the write
};

struct RouteInfo {
    QString method;  // "POST"
    QString pattern; // "/api/inventory/{id}/sell"
    unsigned flags = 0;
};

// Every request the service answers.
QList<RouteInfo> route_infos();

// This PC's side of the LAN as the service sees it: the single-PC node below, or the LAN runtime.
class LocalNode {
public:
    virtual ~LocalNode() = default;
    virtual QVariantMap info() = 0;                               // a LocalNodeInfo record
    virtual wire::Reply save_config(const QVariantMap& body) = 0; // POST "/api/local/config"
    virtual wire::Reply discover() = 0;                           // GET "/api/local/discover"
    virtual wire::Reply connect(const QVariantMap& body) = 0;     // POST "/api/local/connect"
    // GET "/api/local/config": the summary under "local", and the PCs online under "peers" on a
    // node that keeps a peer list.
    virtual QVariantMap config_answer() { return QVariantMap{{QStringLiteral("local"), info()}}; }

    // A request from another PC (caller.local false) to a route that peers may call, before it is
    // served: the node checks the PIN and notes the PC as seen. nullopt lets it through; otherwise
    // the answer to send (403 for a wrong PIN).
    virtual std::optional<wire::Reply> admit_peer(const wire::Caller& caller, const RouteInfo& route) = 0;

    // A request of the shared data, before it is served here: on a client PC the node hands it to
    // the host and answers the host's reply; nullopt when this PC serves it itself.
    virtual std::optional<wire::Reply> forward(const wire::Request& request, const RouteInfo& route) = 0;

    // The change counter that answers carry as `state_version`. `stored` is the version of the
    // data in the database (one more per committed write, also another process's); a node without
    // a counter of its own answers it as it is.
    virtual qint64 state_version(qint64 stored) = 0;
    // After each committed change of the shared data (`by` made it, `action` names the request):
    // answers the new `state_version`.
    virtual qint64 note_change(const wire::Caller& by, const QString& action, qint64 stored) = 0;

    virtual void set_http_port(int port) = 0;
};

// The single-PC node: role "host", no peers, no discovery. Other PCs are refused, and the LAN
// settings cannot be saved (there is no LAN runtime to use them).
std::shared_ptr<LocalNode> make_standalone_node(const QString& data_dir);

class Service : public wire::Handler {
public:
    // How records are held in memory: decoded (what an in-process desk shares with the service),
    // or compact, as stored, and read when asked (a fraction of the memory, for a service that
    // answers other processes only, as "--serve" does).
    enum class Keep { Decoded, Compact };

    // Creates the folder and "tolvane.db" when needed. A database that cannot be opened, read,
    // migrated or that fails SQLite's quick check answers nullptr and a Turkish message in *error
    // (for a damaged file, with the latest backup that passes the check).
    static std::shared_ptr<Service> open(const QString& data_dir, QString* error, Keep keep = Keep::Decoded);
    ~Service() override;

    wire::Reply handle(const wire::Request& request) override;
    // What handle() refuses before it looks at the body: an unknown path, or a PC that may not send
    // the request (HttpFront::Admission). nullopt when the request may go on.
    std::optional<wire::Reply> admit(const wire::Request& head);

    QVariantMap state() const;  // the whole AppState, made for the caller (every record)
    bool holds_records() const; // any record in any list
    qint64 state_version() const;
    QString data_dir() const;
    QString db_path() const;

    void set_local_node(std::shared_ptr<LocalNode> node);
    void set_http_port(int port);

    // Opens the data folder for "/api/system/open-folder"; the shell hands in the desktop's way.
    // Without one that request is refused. Called on the thread of the request.
    using FolderOpener = std::function<bool(const QString& path)>;
    void set_folder_opener(FolderOpener opener);

    struct Impl;

private:
    Service();
    std::unique_ptr<Impl> d;
};

// Serves a Handler over HTTP/1.1 (JSON in and out, UTF-8) on the suite's one HTTP server
// (httpserver, on libmicrohttpd). The caller's identity comes from the "X-Tolvane-*" headers and
// the peer address.
//
// Only whole requests reach the handler, so a slow or stalled client holds no handler call. A
// request must name this PC (a loopback name or address, its host name, with ".local" too, or one
// of set_extra_hosts) in its Host header and carry no foreign Origin, and a POST or PUT (or a
// DELETE with a body) must be "Content-Type: application/json"; no answer carries CORS headers.
// Refusals are a JSON error with a Turkish message, and close the connection. A gzip body is
// refused unread when it would inflate past its cap, or far more than an export compresses.
class HttpFront {
public:
    struct Limits {
        int head_timeout_ms = 5000;         // a head, from the accept (kept alive: from its request line)
        int idle_timeout_ms = 10000;        // a kept-alive connection between two requests
        int body_grace_ms = 5000;           // a body or an answer may lag the rate floor by this much
        qint64 min_rate = 64 * 1024;        // bytes per second, reading a body and writing an answer
        qint64 max_body = 64 * 1024 * 1024; // a heavy year's import with pictures fits several times
        // POST "/api/import": the largest export the service writes. A body this large is taken from
        // this PC as it is; from another PC gzip-compressed (Content-Encoding: gzip, as its forwarding
        // sends it) within max_body on the wire, and inflated only once the PC is admitted.
        qint64 max_import_body = 1024LL * 1024 * 1024;
        qint64 max_head = 64 * 1024;
        int max_header_lines = 100;
        int max_header_value = 8 * 1024; // bytes of one header's value
        int max_conns_per_addr = 32;
        int max_conns = 512;
        int workers = 0;                     // handler calls at once; 0: one per core, at least 4, at most 16
        qint64 large_body = 2 * 1024 * 1024; // bodies above this many bytes ...
        int max_large_bodies = 1;            // ... are read and parsed this many at a time
    };

    // `body_dir` takes an import's body as it comes (empty: the temporary folder); a service's own
    // front puts it in the data folder, beside the data it replaces.
    explicit HttpFront(std::shared_ptr<wire::Handler> handler, const QString& body_dir = QString());
    explicit HttpFront(const std::shared_ptr<Service>& service) : HttpFront(service, service->data_dir()) {}
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Takes effect at the next start.
    void set_limits(const Limits& limits);
    Limits limits() const;

    // Names or addresses of this PC that a request may use besides the loopback ones (its LAN
    // addresses once it shares its data). Takes effect at once.
    void set_extra_hosts(const QStringList& hosts);

    // Asked on the head of every request from another PC (or naming one), before any of its body
    // is read, whether that PC may send it at all (its PIN, the route); a refusal is answered as
    // it is and the body never read. A PC let in is not asked again after its body, and only its
    // compressed body may inflate above max_body. Without one, the handler decides after the body.
    using Admission = std::function<std::optional<wire::Reply>(const wire::Request& head)>;
    void set_admission(Admission admission);

    // Binds, listens and starts serving on threads of its own; port 0 picks a free one. Returns
    // once the listener accepts connections, or false with a Turkish message when the address
    // cannot be bound (a port already taken, for instance).
    bool start(const QString& host, int port, QString* error);
    // Closes every connection at once; waits only for handler calls already running.
    void stop();
    int port() const;
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

inline constexpr int DEFAULT_HTTP_PORT = 8765;

class HttpFront;

// This PC's LAN sharing for a service and its front: the LAN runtime of the data folder as the
// service's node, the front listening on the LAN (with this PC's LAN addresses as allowed hosts
// while it is the host), the start-up decision between host and client, and the discovery
// responder. Stopped and joined when destroyed, which must come before the front's end.
class LanShare {
public:
    struct Options {
        QString bind = QStringLiteral("0.0.0.0"); // where the front listens
        int port = DEFAULT_HTTP_PORT;
        QStringList discovery_targets; // empty: the LAN broadcast
        int udp_port = 18765;
    };
    // Starts the front; nullptr with a Turkish message when it cannot listen. *startup gets the
    // start-up decision's message.
    static std::unique_ptr<LanShare> start(std::shared_ptr<Service> service, HttpFront& front,
                                           const Options& options, QString* error,
                                           QString* startup = nullptr);
    // Options from the environment: TOLVANE_BIND (listen address) and TOLVANE_DISCOVERY
    // ("ADDRESS:PORT", where discovery requests go and the port the responder listens on).
    static Options options_from_environment(int port);
    ~LanShare();

    struct Impl;

private:
    LanShare() = default;
    std::unique_ptr<Impl> d;
};

// The launcher's "--serve" mode: opens the service and serves it until SIGINT or SIGTERM, then
// shuts down; with `lan` it shares the data on the LAN (LanShare), otherwise it listens on
// 127.0.0.1 only. Answers the process exit code.
int run_headless(const QString& data_dir, int port, bool lan = false);

} // namespace dataservice
