#pragma once
// The local data service of the merchant side: one SQLite file in the data folder, every merchant
// request behind one router, and an HTTP front that serves the same router to other processes.
//
// Threads: handle() may be called from any thread at once. Reads are answered from the in-memory
// state under a lock; every write runs on the service's own database thread, which owns the one
// SQLite connection, so SQL never leaves that thread and writes are serialised in arrival order.
#include "datadesk/datadesk.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace dataservice {

// This PC's LAN side as the service sees it. Single-PC answers until the LAN runtime plugs in.
class LocalNode {
public:
    virtual ~LocalNode() = default;
    virtual QVariantMap info() = 0;                            // a LocalNodeInfo record
    virtual QVariantMap save_config(const QVariantMap& body) = 0; // answer of "/api/local/config"
    virtual QVariantMap discover() = 0;                        // answer of "/api/local/discover"
    virtual QVariantMap connect(const QVariantMap& body) = 0;  // answer of "/api/local/connect"
    virtual bool check_pin(const QString& pin) = 0;            // "/api/health" and peers
    virtual void set_http_port(int port) = 0;
};

// The single-PC node: role "host", no peers, no discovery, no PIN.
std::shared_ptr<LocalNode> make_standalone_node(const QString& data_dir);

class Service : public datadesk::Handler {
public:
    // Creates the folder and "tolvane.db" when needed. A database that cannot be opened, read or
    // migrated answers nullptr and a Turkish message in *error.
    static std::shared_ptr<Service> open(const QString& data_dir, QString* error);
    ~Service() override;

    datadesk::Reply handle(const datadesk::Request& request) override;

    QVariantMap state() const;  // the whole AppState (cheap: implicitly shared)
    qint64 state_version() const;
    QString data_dir() const;
    QString db_path() const;

    void set_local_node(std::shared_ptr<LocalNode> node);
    void set_http_port(int port);

    // Opens the data folder for "/api/system/open-folder"; the default hands the folder to the
    // desktop's handler on the GUI thread and does nothing without a desktop. Tests replace it.
    using FolderOpener = std::function<bool(const QString& path)>;
    void set_folder_opener(FolderOpener opener);

    struct Impl;

private:
    Service();
    std::unique_ptr<Impl> d;
};

// Serves a Handler over HTTP/1.1 (JSON in and out, UTF-8). The caller's identity comes from the
// "X-Tolvane-*" headers and the peer address.
class HttpFront {
public:
    explicit HttpFront(std::shared_ptr<datadesk::Handler> handler);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and starts serving on a thread of its own; port 0 picks a free one. False with a
    // Turkish message when the address cannot be bound (a port already taken, for instance).
    bool start(const QString& host, int port, QString* error);
    void stop();
    int port() const;
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

inline constexpr int DEFAULT_HTTP_PORT = 8765;

// The launcher's "--serve" mode: opens the service, serves it on 127.0.0.1:port until SIGINT or
// SIGTERM, then shuts down. Answers the process exit code.
int run_headless(const QString& data_dir, int port);

} // namespace dataservice
