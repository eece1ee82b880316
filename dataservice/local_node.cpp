// This PC's LAN side of the data service: the single-PC node, and the node on the LAN runtime
// (hostlink) that admits peers, hands a client PC's requests to its host and counts changes.
#include "dataservice/dataservice.h"

#include "core/json.h"
#include "core/records.h"
#include "core/text.h"
#include "hostlink/hostlink.h"

#include <QDir>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace dataservice {

using wire::Reply;

namespace {

// Shared opening of the standalone node's 501 and 403 answers. Each caller appends one more
// sentence with its own leading space, so this text has to stay a complete sentence.
const QString SINGLE_PC = u"Bu bilgisayar tek başına çalışıyor (yerel ağ paylaşımı açık değil)."_s;

// One PC on its own: it is its own host, sees no peers and takes no other PC's requests.
class StandaloneNode : public LocalNode {
public:
    explicit StandaloneNode(QString data_dir) : m_data_dir(std::move(data_dir)) {}

    // Only the port and the data folder vary here. What a lone PC lacks is still given under its
    // key, as an empty string, an empty list, false or null, so a reader finds the key rather than
    // a gap.
    QVariantMap info() override {
        return QVariantMap{{u"standalone_mode"_s, true},
                           {u"pc_id"_s, u"local"_s},
                           {u"pc_name"_s, u"Yerel"_s},
                           {u"bound_char"_s, QString()},
                           {u"auto_open_bound_char"_s, false},
                           {u"network_mode"_s, u"host"_s},
                           {u"active_role"_s, u"host"_s},
                           {u"master_url"_s, QString()},
                           {u"host_address"_s, QString()},
                           {u"lan_pin_set"_s, false},
                           {u"keep_running_in_tray"_s, false},
                           {u"http_port"_s, m_port.load()},
                           {u"lan_ips"_s, QVariantList()},
                           {u"lan_url"_s, QString()},
                           {u"discovered_other_host"_s, QVariant::fromValue(nullptr)},
                           {u"data_dir"_s, QDir::toNativeSeparators(m_data_dir)}};
    }

    QVariantMap config_answer() override {
        return QVariantMap{{u"local"_s, info()}, {u"peers"_s, QVariantList()}};
    }

    // Nothing here keeps LAN settings, so nothing is said to be saved.
    Reply save_config(const QVariantMap&) override {
        return Reply::error(501, SINGLE_PC + u" Ağ ayarları kaydedilmedi."_s);
    }

    Reply discover() override { return Reply::json(QVariantMap{{u"hosts"_s, QVariantList()}}); }

    // Only the exact mode "client" is refused. Any other value, a missing one included, reads as
    // staying the host and succeeds without changing anything.
    Reply connect(const QVariantMap& body) override {
        if (body.value(u"mode"_s).toString() != u"client"_s)
            return Reply::json(
                QVariantMap{{u"ok"_s, true},
                            {u"local"_s, info()},
                            {u"message"_s, u"Bu bilgisayar Ana Sunucu (Master) olarak çalışıyor."_s},
                            {u"error"_s, QString()}});
        const QString msg = u"Bu bilgisayar tek başına çalışıyor; başka bir bilgisayara bağlanamaz."_s;
        // The refusal keeps the same four keys as the success answer, with ok false and the text
        // under both message and error, so one reader can handle both.
        return Reply::json(
            QVariantMap{{u"ok"_s, false}, {u"local"_s, info()}, {u"message"_s, msg}, {u"error"_s, msg}});
    }

    // A returned Reply is the final answer to the peer, so neither the caller nor the route is
    // looked at. In forward() below, the empty optional means the opposite: no other PC has
    // answered this request.
    std::optional<Reply> admit_peer(const wire::Caller&, const RouteInfo&) override {
        return Reply::error(403, SINGLE_PC + u" Başka bilgisayarlardan gelen istekler kabul edilmiyor."_s);
    }
    std::optional<Reply> forward(const wire::Request&, const RouteInfo&) override { return std::nullopt; }
    // With no peers to keep in step, the stored number is passed back unchanged, here and in
    // note_change().
    qint64 state_version(qint64 stored) override { return stored; }
    qint64 note_change(const wire::Caller&, const QString&, qint64 stored) override { return stored; }
    void set_http_port(int port) override { m_port = port; }

private:
    QString m_data_dir;
    // Atomic because info() reads it without a lock while set_http_port() may be storing a new
    // port. Until then the default port is reported.
    std::atomic<int> m_port{DEFAULT_HTTP_PORT};
};

// Turns the runtime's ordered map into a QVariantMap for the JSON replies. QVariantMap sorts by
// key, so the original order of the fields is lost.
QVariantMap plain(const core::OrderedMap& m) {
    return core::to_plain(QVariant::fromValue(m)).toMap();
}

QVariantList plain_list(const QList<core::OrderedMap>& rows) {
    QVariantList out;
    for (const auto& r : rows)
        out.append(plain(r));
    return out;
}

// The path and query of a request as they go on the wire.
QString target_of(const wire::Request& req) {
    // Slashes are exempt from the encoding so that the path keeps its segments, while a space or a
    // question mark inside a segment is escaped. The encoded result is plain ASCII, so the Latin-1
    // conversion loses nothing.
    QString t = QString::fromLatin1(QUrl::toPercentEncoding(req.path, "/"));
    QByteArray q;
    for (auto it = req.query.cbegin(); it != req.query.cend(); ++it) {
        // A single value is wrapped in a list so that one loop serves both cases, and a list
        // becomes a repeated key. For example, path "/a b" with x = [1, 2] gives "/a%20b?x=1&x=2".
        // An empty list adds nothing, and without pairs there is no question mark.
        const QVariantList values =
            it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList{it.value()};
        for (const QVariant& v : values) {
            if (!q.isEmpty()) q += '&';
            q += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(v.toString());
        }
    }
    if (!q.isEmpty()) t += u'?' + QString::fromLatin1(q);
    return t;
}

// The node on the LAN runtime.
class LanNode : public LocalNode {
public:
    explicit LanNode(std::shared_ptr<hostlink::NetworkRuntime> rt) : m_rt(std::move(rt)) {}

    // Called with this PC's LAN addresses while it serves peers, and with none otherwise.
    void set_hosts_listener(std::function<void(const QStringList&)> fn) {
        std::lock_guard<std::mutex> lk(m_hosts_lock);
        m_hosts = std::move(fn);
    }

    // Tells the listener which LAN addresses apply to the current role. It reads the role when
    // called and is not triggered by the runtime, so code that may change the role has to call it
    // afterwards, as save_config(), connect() and LanShare::start() do.
    void roles_changed() {
        std::function<void(const QStringList&)> fn;
        {
            std::lock_guard<std::mutex> lk(m_hosts_lock);
            // The listener is copied under the lock and called after its release. The mutex is not
            // recursive, so a listener that came back into info() or set_listen() while it was
            // held would deadlock.
            fn = m_hosts;
        }
        if (!fn) return;
        const bool host = m_rt->active_role() == u"host"_s;
        // A PC that is not the host passes an empty list, which replaces the addresses handed over
        // while it was one.
        fn(host ? hostlink::get_local_ipv4_addresses() : QStringList());
    }

    // Where the front listens, so the network dialog shows what other PCs can reach.
    void set_listen(const QString& address, int udp_port) {
        std::lock_guard<std::mutex> lk(m_hosts_lock);
        m_listen = address;
        m_udp_port = udp_port;
    }

    // The runtime's summary, and where this PC's service can be reached from: `listen_address`
    // (what it is bound to), `lan_reachable` (other PCs can reach it) and `udp_port` (discovery).
    QVariantMap info() override {
        QVariantMap m = plain(m_rt->get_local_network_summary());
        QString listen;
        int udp = hostlink::DISCOVERY_UDP_PORT;
        {
            // Both values are copied under one lock, so the address and the UDP port come from the
            // same set_listen() call. The runtime's summary is fetched before, outside the lock.
            std::lock_guard<std::mutex> lk(m_hosts_lock);
            listen = m_listen;
            udp = m_udp_port;
        }
        m.insert(u"listen_address"_s, listen);
        m.insert(u"lan_reachable"_s, !is_loopback_bind(listen));
        m.insert(u"udp_port"_s, udp);
        return m;
    }

    QVariantMap config_answer() override {
        QVariantMap a{{u"local"_s, info()}, {u"peers"_s, plain_list(m_rt->get_active_peers())}};
        const QString problem = m_rt->pin_problem();
        // The warning key exists only when the runtime reports a PIN problem, so its presence is
        // itself the signal.
        if (!problem.isEmpty()) a.insert(u"warning"_s, problem);
        return a;
    }

    Reply save_config(const QVariantMap& body) override {
        // Names travel in every request to the host, which takes them only this long.
        if (core::strip(core::text(body, u"pc_name"_s)).size() > hostlink::MAX_PC_NAME)
            return Reply::error(
                400, u"Bilgisayar adı en fazla %1 karakter olabilir."_s.arg(hostlink::MAX_PC_NAME));
        // Both length checks come before update_config(), so a name that is too long leaves the
        // whole configuration untouched. Surrounding spaces are not counted, and a name of exactly
        // the limit passes.
        if (core::strip(core::text(body, u"bound_char"_s)).size() > hostlink::MAX_CHAR_NAME)
            return Reply::error(400, u"Bu PC'ye bağlanan çarın adı en fazla %1 karakter olabilir."_s.arg(
                                         hostlink::MAX_CHAR_NAME));
        m_rt->update_config(body);
        roles_changed();
        // A failed save is looked up only after the new settings have been applied and the
        // listener told. The 500 therefore means "in force for this session but not on disk", not
        // that the change was rejected.
        const QString failed = m_rt->last_save_error();
        if (!failed.isEmpty())
            return Reply::error(500,
                                u"Ayarlar bu oturumda geçerli, ancak dosyaya kaydedilemedi: "_s + failed);
        return Reply::json(
            QVariantMap{{u"ok"_s, true}, {u"local"_s, info()}, {u"message"_s, u"Kaydedildi."_s}});
    }

    Reply discover() override {
        try {
            return Reply::json(QVariantMap{{u"hosts"_s, plain_list(m_rt->discover(0.75))}});
        } catch (const hostlink::DiscoveryError& e) {
            return Reply::error(500, e.message());
        }
    }

    Reply connect(const QVariantMap& body) override {
        // The optional keeps "no PIN sent" apart from "an empty PIN sent"; switch_role() receives
        // that difference.
        std::optional<QString> pin;
        if (body.contains(u"lan_pin"_s)) pin = core::text(body, u"lan_pin"_s);
        if (pin && core::strip(*pin).size() > hostlink::MAX_PIN) {
            const QString msg = u"Ağ PIN'i en fazla %1 karakter olabilir."_s.arg(hostlink::MAX_PIN);
            return Reply::json(
                QVariantMap{{u"ok"_s, false}, {u"local"_s, info()}, {u"message"_s, msg}, {u"error"_s, msg}});
        }
        QPair<bool, QString> r;
        // A discovery failure is turned into the same pair that switch_role() returns, so it
        // reaches the dialog as an ordinary ok = false answer. discover() reports the same
        // exception as a 500 instead.
        try {
            r = m_rt->switch_role(core::text(body, u"mode"_s), core::text(body, u"host_address"_s), pin);
        } catch (const hostlink::DiscoveryError& e) {
            r = {false, e.message()};
        }
        // Runs after a failed switch too, so the listener follows whatever role the runtime ended
        // up with. The info() below is also read after the attempt and shows that role.
        roles_changed();
        return Reply::json(QVariantMap{{u"ok"_s, r.first},
                                       {u"local"_s, info()},
                                       {u"message"_s, r.second},
                                       {u"error"_s, r.first ? QString() : r.second}});
    }

    std::optional<Reply> admit_peer(const wire::Caller& caller, const RouteInfo&) override {
        // The role is checked before the PIN, so a client PC answers 409 without passing the
        // peer's PIN to the runtime.
        if (m_rt->active_role() != u"host"_s)
            return Reply::error(
                409, u"Bu bilgisayar Ana Sunucu değil; istemci PC'ler başka PC'lere veri sunmaz."_s);
        // The PIN first: a PC that fails it is neither listed nor served.
        switch (m_rt->check_peer_pin(caller.remote_addr, caller.pin, caller.pc_id)) {
        case hostlink::PeerPin::NotSet:
            // Shares status 403 with a wrong PIN; the pin_required field and the text tell the two
            // apart.
            return Reply::json(QVariantMap{{u"ok"_s, false},
                                           {u"error"_s, QString::fromUtf8(hostlink::PIN_NOT_SET_TEXT)},
                                           {u"pin_required"_s, true}},
                               403);
        case hostlink::PeerPin::Wrong:
            return Reply::json(
                QVariantMap{{u"ok"_s, false}, {u"error"_s, QString::fromUtf8(hostlink::PIN_WRONG_TEXT)}},
                403);
        case hostlink::PeerPin::Blocked:
            return Reply::error(429, QString::fromUtf8(hostlink::PIN_BLOCKED_TEXT));
        case hostlink::PeerPin::HostLocked: {
            // The remaining seconds are rounded up to whole minutes, so the text doesn't promise a
            // retry too early: 61 seconds gives 2. The lower bound of 1 covers a lock that runs
            // out between the check and this call, which would otherwise read as 0 minutes.
            const int minutes = std::max(1, int(std::ceil(m_rt->host_pin_lock_left() / 60.0)));
            return Reply::error(429,
                                QString::fromUtf8(hostlink::PIN_LIMIT_PREFIX) +
                                    u" (bu Ana Sunucuya, tüm bilgisayarlardan): daha önce bağlanmamış "
                                    u"bilgisayarlar %1 dakika sonra yeniden deneyebilir. Önceden bağlanmış "
                                    u"PC'ler çalışmaya devam eder."_s.arg(minutes));
        }
        case hostlink::PeerPin::Ok:
            break;
        }
        // Reached only after PeerPin::Ok, so each admitted request also refreshes the peer's
        // entry. The empty optional then lets the request go on.
        m_rt->register_peer_heartbeat(caller.pc_id, caller.pc_name, caller.char_name, caller.remote_addr);
        return std::nullopt;
    }

    std::optional<Reply> forward(const wire::Request& req, const RouteInfo&) override {
        // Only a client hands requests on. In any other role the empty optional says that nothing
        // was sent and the request is still to be answered here.
        if (m_rt->active_role() != u"client"_s) return std::nullopt;
        std::optional<QByteArray> body;
        // A request without a body keeps the optional empty instead of sending the JSON text
        // "null". Other bodies are written again as compact JSON, which matches the fixed content
        // type passed below.
        if (req.body.isValid() && !req.body.isNull()) {
            body = core::write_json(core::to_plain(req.body), core::compact_style());
        }
        const hostlink::ProxyAnswer a =
            m_rt->proxy_to_master(req.method, target_of(req), body, QStringLiteral("application/json"),
                                  QByteArray(), req.request_id.toLatin1(), req.state_since.toLatin1());
        Reply r;
        r.status = a.status;
        r.raw = a.body;
        for (const auto& [k, v] : a.headers) {
            // Header names are case-insensitive in HTTP, so "content-type" has to match as well.
            // It goes into its own field and is left out of the list, where it would be a second
            // copy; the other headers keep their order and repeats.
            if (k.compare("Content-Type", Qt::CaseInsensitive) == 0)
                r.content_type = v;
            else
                r.headers.append({k, v});
        }
        if (r.content_type.isEmpty()) r.content_type = QByteArrayLiteral("application/json; charset=utf-8");
        return r;
    }

    // The counter follows the database (one more per committed write), above every number this
    // folder announced before, so a client never sees an old number for other data.
    qint64 state_version(qint64 stored) override { return m_rt->announce_state_version(stored); }

    qint64 note_change(const wire::Caller& by, const QString& action, qint64 stored) override {
        // A change made on this PC without a PC id is recorded under an empty name. A local caller
        // that does have an id, and each remote one, goes by its pc_name.
        return m_rt->note_change(by.local && by.pc_id.isEmpty() ? QString() : by.pc_name, action, stored);
    }

    void set_http_port(int port) override { m_rt->set_http_port(port); }

    std::shared_ptr<hostlink::NetworkRuntime> runtime() const { return m_rt; }

private:
    static bool is_loopback_bind(const QString& address) {
        const QString a = address.trimmed().toLower();
        return a == u"localhost"_s || a == u"::1"_s || a.startsWith(u"127."_s);
    }

    std::shared_ptr<hostlink::NetworkRuntime> m_rt;
    // Guards m_hosts, m_listen and m_udp_port. The runtime pointer is set once in the constructor
    // and is read without it.
    std::mutex m_hosts_lock;
    std::function<void(const QStringList&)> m_hosts;
    QString m_listen = u"0.0.0.0"_s;
    int m_udp_port = hostlink::DISCOVERY_UDP_PORT;
};

} // namespace

std::shared_ptr<LocalNode> make_standalone_node(const QString& data_dir) {
    return std::make_shared<StandaloneNode>(data_dir);
}

// ---------------------------------------------------------------- LanShare

struct LanShare::Impl {
    std::shared_ptr<hostlink::NetworkRuntime> rt;
    std::shared_ptr<LanNode> node;
    // Stays null until the front has started; the destructor uses that to tell whether there is an
    // admission hook to remove. It is not owned, so the front has to outlive the LanShare.
    HttpFront* front = nullptr;
};

LanShare::Options LanShare::options_from_environment(int port) {
    Options o;
    o.port = port;
    const QString bind = qEnvironmentVariable("TOLVANE_BIND").trimmed();
    if (!bind.isEmpty()) o.bind = bind;
    const QString disc = qEnvironmentVariable("TOLVANE_DISCOVERY").trimmed();
    // The last colon separates the port, so a target that itself contains colons stays whole. A
    // colon in first place means there is no target, and the setting is ignored.
    const qsizetype colon = disc.lastIndexOf(u':');
    if (colon > 0) {
        bool ok = false;
        const int p = disc.mid(colon + 1).toInt(&ok);
        if (ok && p > 0 && p < 65536) {
            o.discovery_targets = QStringList{disc.left(colon)};
            o.udp_port = p;
        }
    }
    return o;
}

// Brings LAN sharing up in dependent steps: runtime and node, the listening front, the role, then
// the beacon. A null result means the front could not start, with the reason left to front.start()
// through error and startup not written. Otherwise startup, if given, receives the text to show,
// and the returned object must be kept, since destroying it ends the sharing.
std::unique_ptr<LanShare> LanShare::start(std::shared_ptr<Service> service, HttpFront& front,
                                          const Options& options, QString* error, QString* startup) {
    std::unique_ptr<LanShare> share(new LanShare());
    share->d = std::make_unique<Impl>();
    Impl& d = *share->d;
    d.rt = std::make_shared<hostlink::NetworkRuntime>(service->data_dir());
    d.rt->set_discovery_targets(options.discovery_targets, options.udp_port);
    d.node = std::make_shared<LanNode>(d.rt);
    d.node->set_listen(options.bind, options.udp_port);
    service->set_local_node(d.node);
    if (!front.start(options.bind, options.port, error)) return nullptr;
    // The port is taken from the running front, not from the options, so the node reports the one
    // actually in use.
    d.node->set_http_port(front.port());
    d.node->set_hosts_listener([&front](const QStringList& hosts) { front.set_extra_hosts(hosts); });
    d.front = &front;
    // Another PC's request is let in or refused on its head: nothing of its body is read before.
    const std::weak_ptr<Service> admitting = service;
    // The hook holds the service weakly, so the front does not keep it alive. Once it is gone, a
    // request that still arrives gets a 503.
    front.set_admission([admitting](const wire::Request& head) -> std::optional<Reply> {
        const auto svc = admitting.lock();
        if (!svc) return Reply::error(503, u"Veri servisi kapanıyor."_s);
        return svc->admit(head);
    });

    const std::weak_ptr<Service> weak = service;
    // The runtime gets this test in two forms: its result at once for choosing the role, and the
    // function itself for the beacon, which can ask again as records come and go. A service that
    // has gone counts as holding none.
    const auto has_data = [weak] {
        const auto svc = weak.lock();
        return svc && svc->holds_records();
    };
    QPair<bool, QString> decided;
    try {
        decided = d.rt->auto_configure_on_startup(has_data());
    } catch (const hostlink::DiscoveryError& e) {
        decided = {false, e.message()};
    }
    // The role was settled after the listener was installed, so this call gives the front its
    // first list of addresses.
    d.node->roles_changed();
    d.rt->start_udp_beacon(front.port(), has_data, options.udp_port);
    QString message = decided.second;
    if (!d.rt->beacon_error().isEmpty()) message += u"\n"_s + d.rt->beacon_error();
    if (!d.rt->pin_problem().isEmpty()) message += u"\n"_s + d.rt->pin_problem();
    const core::OrderedMap cfg = d.rt->get_config();
    // The hint is for a host without a PIN; one made only of spaces counts as missing. It is held
    // back when pin_problem() has text, because that was already added above.
    if (d.rt->active_role() == u"host"_s && core::strip(cfg.value(u"lan_pin"_s).toString()).isEmpty() &&
        d.rt->pin_problem().isEmpty())
        message += u"\n🔒 Ağ PIN'i ayarlanmadı: PIN belirlenene kadar diğer bilgisayarlara veri sunulmuyor "
                   u"(🌐 Ağ / LAN penceresinden bir PIN belirleyin)."_s;
    if (startup) *startup = message;
    return share;
}

LanShare::~LanShare() {
    // The hooks come off before the beacon stops. The hosts listener refers to the front, and the
    // service may still hold the node after this object is gone, so a later roles_changed() must
    // find no listener. The null checks cover a start that ended early.
    if (d && d->front) d->front->set_admission({});
    if (d && d->node) d->node->set_hosts_listener({});
    if (d && d->rt) d->rt->stop_udp_beacon();
}

} // namespace dataservice
