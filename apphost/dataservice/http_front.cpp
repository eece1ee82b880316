#include "dataservice/dataservice.h"

#include "core/json.h"

#include <httplib.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace dataservice {

namespace {

constexpr size_t MAX_BODY = 64u * 1024u * 1024u; // an export of many years with pictures fits

QString header(const httplib::Request& req, const char* name) {
    return QString::fromUtf8(QByteArray::fromStdString(req.get_header_value(name)));
}

bool is_loopback(const std::string& addr) {
    return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1" || addr.rfind("127.", 0) == 0;
}

void send(httplib::Response& res, const datadesk::Reply& reply) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k.toStdString(), v.toStdString());
    if (!reply.raw.isEmpty() || !reply.content_type.isEmpty()) {
        const QByteArray type = reply.content_type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : reply.content_type;
        res.set_content(reply.raw.toStdString(), type.toStdString());
        return;
    }
    static const core::JsonStyle compact{-1, QStringLiteral(","), QStringLiteral(":"), false};
    const QByteArray json = core::write_json(reply.body.isValid() ? reply.body : QVariant(QVariantMap()), compact);
    // What set_content does, with one copy of the bytes.
    res.body.assign(json.constData(), static_cast<std::size_t>(json.size()));
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", "application/json; charset=utf-8");
}

} // namespace

struct HttpFront::Impl {
    std::shared_ptr<datadesk::Handler> handler;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<int> port{0};

    void serve(const httplib::Request& req, httplib::Response& res) {
        datadesk::Request r;
        r.method = QString::fromStdString(req.method);
        r.path = QString::fromUtf8(QByteArray::fromStdString(req.path));
        for (const auto& [k, v] : req.params)
            r.query.insert(QString::fromUtf8(QByteArray::fromStdString(k)), QString::fromUtf8(QByteArray::fromStdString(v)));
        r.caller.pc_id = header(req, "X-Tolvane-PC-ID");
        r.caller.pc_name = header(req, "X-Tolvane-PC");
        r.caller.char_name = header(req, "X-Tolvane-Char");
        // The PIN travels percent-encoded so that any text survives the header.
        r.caller.pin = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromStdString(req.get_header_value("X-Tolvane-Pin"))));
        r.caller.remote_addr = QString::fromStdString(req.remote_addr);
        r.caller.local = is_loopback(req.remote_addr);
        if (!req.body.empty()) {
            QString err;
            const QVariant body = core::parse_json(QByteArray::fromStdString(req.body), &err);
            if (!body.isValid()) {
                send(res, datadesk::Reply::error(400, u"İstek gövdesi geçerli bir JSON değil: "_s + err));
                return;
            }
            r.body = body;
        }
        send(res, handler->handle(r));
    }
};

HttpFront::HttpFront(std::shared_ptr<datadesk::Handler> handler) : d(std::make_unique<Impl>()) {
    d->handler = std::move(handler);
}

HttpFront::~HttpFront() { stop(); }

bool HttpFront::start(const QString& host, int port, QString* error) {
    QString dummy;
    if (!error) error = &dummy;
    stop();
    auto server = std::make_unique<httplib::Server>();
    // The library's default also sets SO_REUSEPORT, which lets a second service bind a port that is
    // already serving; address reuse alone still lets a restart bind at once.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
    });
    server->set_payload_max_length(MAX_BODY);
    server->set_read_timeout(30, 0);
    server->set_write_timeout(30, 0);
    Impl* impl = d.get();
    auto route = [impl](const httplib::Request& req, httplib::Response& res) {
        try {
            impl->serve(req, res);
        } catch (...) {
            send(res, datadesk::Reply::error(500, u"Beklenmeyen sunucu hatası."_s));
        }
    };
    server->Get(R"(/.*)", route);
    server->Post(R"(/.*)", route);
    server->Put(R"(/.*)", route);
    server->Delete(R"(/.*)", route);
    server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send(res, datadesk::Reply::error(500, u"Beklenmeyen sunucu hatası."_s));
    });

    const std::string h = host.isEmpty() ? std::string("127.0.0.1") : host.toStdString();
    int bound = port;
    if (port == 0) {
        bound = server->bind_to_any_port(h);
        if (bound < 0) bound = 0;
    } else if (!server->bind_to_port(h, port)) {
        bound = 0;
    }
    if (bound <= 0) {
        *error = u"HTTP sunucusu başlatılamadı: %1:%2 adresi kullanılamıyor (port başka bir program tarafından "
                 u"kullanılıyor olabilir)."_s.arg(QString::fromStdString(h)).arg(port);
        return false;
    }
    d->port = bound;
    d->server = std::move(server);
    httplib::Server* srv = d->server.get();
    d->thread = std::thread([srv] { srv->listen_after_bind(); });
    for (int i = 0; i < 400 && !srv->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

void HttpFront::stop() {
    if (d->server) d->server->stop();
    if (d->thread.joinable()) d->thread.join();
    d->server.reset();
    d->port = 0;
}

int HttpFront::port() const { return d->port; }

bool HttpFront::running() const { return d->server && d->server->is_running(); }

} // namespace dataservice
