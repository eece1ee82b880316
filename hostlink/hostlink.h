#pragma once
// The LAN runtime of one PC: its LAN settings file, its role (host or client of another PC), UDP
// discovery of hosts and the responder that answers it, the health probe of a host, the forwarding
// of a client's requests to its host, the list of PCs online and the change counter of the shared
// data. No user interface; the local data service embeds it.
#include "core/http_client.h"
#include "core/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace hostlink {

// ---------------------------------------------------------------- constants

inline constexpr int DISCOVERY_UDP_PORT = 18765;
inline constexpr int DEFAULT_HTTP_PORT = 8765;
inline constexpr const char* DISCOVER_MAGIC = "TOLVANE_DISCOVER_V1";
inline constexpr const char* REPLY_MAGIC = "TOLVANE_HOST_HERE_V1";
inline constexpr double LAN_IP_CACHE_TTL = 120.0;
inline constexpr double PEER_EXPIRY_SECONDS = 20.0;
inline constexpr const char* SETTINGS_FILE_NAME = "ag_ayarlari.json";
// The host's refusals of a PIN, as its data service words them.
inline constexpr const char* PIN_WRONG_TEXT = "Ağ PIN şifresi hatalı!";
inline constexpr const char* PIN_BLOCKED_TEXT =
    "Çok fazla hatalı PIN denemesi; bir dakika sonra yeniden deneyin.";
// Both 429 refusals of the PIN limits start with this.
inline constexpr const char* PIN_LIMIT_PREFIX = "Çok fazla hatalı PIN denemesi";
// A host without a PIN serves no other PC.
inline constexpr const char* PIN_NOT_SET_TEXT =
    "Ana Sunucuda ağ PIN'i ayarlanmamış: PIN belirlenene kadar diğer bilgisayarlara veri sunulmuyor. "
    "Ana Sunucuda \"🌐 Ağ / LAN\" penceresinden bir PIN belirleyin ve bu bilgisayara da aynı PIN'i girin.";

// Wrong PINs: per source address, and for the whole host a budget that refills slowly and is
// kept across restarts (every address together), so that the 10,000 PINs of four digits take
// months. A PC whose PIN passed before has a small budget of its own for its mistakes, so it stays
// served while others guess.
inline constexpr int PIN_TRIES = 5;                     // distinct wrong PINs of one address per window
inline constexpr double PIN_WINDOW = 60.0;              // seconds
inline constexpr double WRONG_PIN_MEMORY = 86400.0;     // a wrong PIN sent again within this is no new guess
inline constexpr double HOST_PIN_BURST = 10.0;          // wrong PINs the whole host takes at once ...
inline constexpr double HOST_PIN_REFILL = 900.0;        // ... and one more every this many seconds
inline constexpr double KNOWN_PC_WRONG_PINS = 5.0;      // a known PC's own mistakes ...
inline constexpr double KNOWN_PC_REFILL = 86400.0 / 5;  // ... five a day
inline constexpr double KNOWN_PC_MEMORY = 90 * 86400.0; // a PC whose PIN passed is remembered this long
inline constexpr size_t KNOWN_PCS_MAX = 256;            // PCs whose PIN passed, at most
// The LAN runtime's counters kept across restarts: the wrong-PIN budget, the PCs whose PIN passed
// and the highest change counter it may announce.
inline constexpr const char* GUARD_FILE_NAME = "ag_sayaclari.json";
inline constexpr qint64 VERSION_RESERVE = 1000; // change counters written down ahead of use

// What the peer table and the LAN headers hold at most.
inline constexpr int MAX_PEERS = 32;            // other PCs listed at once
inline constexpr qsizetype MAX_PC_ID = 64;      // characters of a PC id
inline constexpr qsizetype MAX_PC_NAME = 64;    // characters of a PC name
inline constexpr qsizetype MAX_CHAR_NAME = 256; // characters of a bound character's name
inline constexpr qsizetype MAX_PIN = 256;       // characters of a PIN

// ---------------------------------------------------------------- seams

// Monotonic seconds; tests replace the clock (an empty function restores the real one).
using MonotonicFn = std::function<double()>;
double monotonic_now();
MonotonicFn set_monotonic_clock(MonotonicFn fn);

// The public address whose route names the interface of the default route; nothing is sent to it.
void set_route_probe_public_address(const QString& address);
QString route_probe_public_address();

// ---------------------------------------------------------------- addresses and host URLs

// This PC's IPv4 addresses, primary first, never empty ("127.0.0.1" alone when none is found);
// cached for 120 seconds unless a refresh is forced.
QStringList get_local_ipv4_addresses(bool force_refresh = false);
QString get_primary_lan_ip(bool force_refresh = false);

// The address list that the route probes and the host name give, without the cache (for tests
// that run it inside a network namespace of their own).
QStringList compute_local_ipv4_addresses();

// "192.168.1.42" -> "http://192.168.1.42:8765"; "" for an empty address.
QString normalize_host_url(const QString& raw_addr, int default_port = DEFAULT_HTTP_PORT);

// Percent-encoding of the LAN headers: UTF-8 bytes, only the unreserved characters kept.
QByteArray percent_encode(const QString& text);

// At most `max` UTF-16 units of a text, never half of a character that takes two: longer names
// of PCs and characters are cut to their limit, not refused.
QString cut_text(const QString& text, qsizetype max);

struct ProbeResult {
    bool ok = false;
    QVariantMap health;       // the host's health answer when ok
    QString message;          // the Turkish reason when not ok
    int status = 0;           // the host's HTTP status, 0 without an answer
    bool pin_refused = false; // the host refused the PIN (wrong, or too many wrong ones)
};

using HeaderList = core::http::Headers;

// GET "/api/health" of a host with this PC's PIN; never throws. `identity` adds the headers that
// name this PC, so that the host checks the PIN even over loopback.
ProbeResult probe_remote_host(const QString& host_url, const QString& pin = QString(), double timeout = 2.0,
                              const HeaderList& identity = {});

// Whether an answer of a host is its refusal of the PIN that was sent.
bool is_pin_refusal(int status, const QByteArray& body);

// ---------------------------------------------------------------- discovery

// The discovery socket could not be opened, configured or bound.
class DiscoveryError : public std::exception {
public:
    explicit DiscoveryError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// "255.255.255.255" and one "a.b.c.255" per non-loopback local address.
QStringList broadcast_targets(const QStringList& local_ips);

QByteArray discovery_request(const QString& own_pc_id);

// Broadcasts the request twice and collects the hosts that answer (hosts with data first, then by
// name). `targets` replaces the broadcast targets when not empty. Throws DiscoveryError when the
// socket cannot be set up.
QList<core::OrderedMap> discover_lan_hosts(double timeout = 0.75, const QString& own_pc_id = QString(),
                                           int udp_port = DISCOVERY_UDP_PORT,
                                           const QStringList& targets = {});

// A DiscoveredHost from one reply datagram and its source address; nullopt for anything else.
std::optional<core::OrderedMap> parse_discovery_reply(const QByteArray& datagram, const QString& source_ip);

// Private (10/8, 172.16/12, 192.168/16), link-local (169.254/16) or loopback (127/8) IPv4.
bool is_lan_source_address(const QString& ipv4);

// ---------------------------------------------------------------- forwarding answer

struct ProxyAnswer {
    int status = 0;
    HeaderList headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

// ---------------------------------------------------------------- the runtime

// Outcome of a PIN check of a peer request: passed, wrong, this address blocked, no PIN set on
// this PC (nobody is served), or the whole host locked for PCs whose PIN never passed.
enum class PeerPin { Ok, Wrong, Blocked, NotSet, HostLocked };

// The runtime is shared by the data service's request threads, the discovery responder's thread
// and the thread that switches roles. Its state is private and guarded by one plain mutex held
// only inside its members (never across a network exchange); members whose names end in
// `_unlocked` run with it held. The address cache of addresses.cpp has a lock of its own, taken
// after this one when both are needed.
class NetworkRuntime {
public:
    explicit NetworkRuntime(const QString& data_dir, bool standalone_mode = false);
    ~NetworkRuntime(); // stops and joins the responder
    NetworkRuntime(const NetworkRuntime&) = delete;
    NetworkRuntime& operator=(const NetworkRuntime&) = delete;

    // ---- settings
    void set_data_dir(const QString& new_data_dir);
    void enable_standalone_mode();
    core::OrderedMap update_config(const QVariantMap& updates);
    core::OrderedMap get_config() const;

    // ---- peers, PIN and counter
    qint64 bump_state_version(const QString& pc_name = QString(),
                              const QString& action = QStringLiteral("Güncelleme"));
    void register_peer_heartbeat(const QString& pc_id, const QString& pc_name, const QString& bound_char,
                                 const QString& client_ip);
    QList<core::OrderedMap> get_active_peers(const QString& requester_pc_id = QString());
    // False whenever no PIN is set: an empty PIN lets nobody in.
    bool check_pin_valid(const QString& supplied_pin) const;
    // The PIN check of a request from another PC, limited per source address and for the whole
    // host. A PC (address and id) whose PIN passed before is still checked while the host is locked.
    PeerPin check_peer_pin(const QString& peer_address, const QString& supplied_pin,
                           const QString& pc_id = QString());
    // Seconds until the whole host looks at a PIN of a new PC again; 0 when it does now.
    double host_pin_lock_left() const;
    // The change counter to announce for the database whose committed writes number `stored`.
    // Never a number announced before for other data, also after a restart or a backup copied
    // back: the numbers that may be announced are written to the data folder before any is.
    qint64 announce_state_version(qint64 stored);
    // A change of the shared data by `pc_name`: bump_state_version and announce_state_version
    // at once, so that nobody reads the counter between the two.
    qint64 note_change(const QString& pc_name, const QString& action, qint64 stored);

    // ---- roles
    QPair<bool, QString> switch_role(const QString& mode, const QString& host_address = QString(),
                                     const std::optional<QString>& lan_pin = std::nullopt);
    QPair<bool, QString> auto_configure_on_startup(bool has_local_data, bool force_join_if_found = false);

    // ---- discovery responder
    void start_udp_beacon(int http_port, std::function<bool()> has_data_fn,
                          int udp_port = DISCOVERY_UDP_PORT);
    void stop_udp_beacon(); // sets the stop flag and joins the responder thread
    bool beacon_running() const;
    QString beacon_error() const; // why the last start could not bind its port, empty otherwise
    // The data service's port, announced by the responder and shown in the summary.
    void set_http_port(int port);

    // Where this runtime's discoveries are sent (empty: the broadcast targets); tests point them at
    // loopback.
    void set_discovery_targets(const QStringList& targets, int udp_port = DISCOVERY_UDP_PORT);
    QList<core::OrderedMap> discover(double timeout = 0.75);

    // ---- summary and forwarding
    core::OrderedMap get_local_network_summary(bool force_refresh_ip = false);
    // `state_since` names the state the caller holds ("X-Tolvane-State-Since"); an answer's
    // "X-Tolvane-State" comes back with it.
    ProxyAnswer proxy_to_master(const QString& method, const QString& path_with_query,
                                const std::optional<QByteArray>& body = std::nullopt,
                                const QString& content_type = QStringLiteral("application/json"),
                                const QByteArray& accept_encoding = QByteArray(),
                                const QByteArray& request_id = QByteArray(),
                                const QByteArray& state_since = QByteArray());

    // The stored PIN could not be unprotected (another user or computer, a damaged file): the
    // Turkish report, empty otherwise. Such a PIN counts as set, and no peer passes it until a new
    // one is saved.
    QString pin_problem() const;
    // Why the last save of the settings file failed, empty after a good one.
    QString last_save_error() const;

    // ---- the runtime's state, each a copy taken under the lock
    QString data_dir() const;
    bool standalone_mode() const;
    core::OrderedMap config() const; // the same copy as get_config
    int http_port() const;
    QString active_role() const;
    QString master_url() const;
    QVariantMap master_info() const;
    std::optional<core::OrderedMap> discovered_other_host() const;
    qint64 state_version() const;
    core::OrderedMap last_change_by() const;
    QHash<QString, core::OrderedMap> peers() const; // pc_id -> peer entry

private:
    core::OrderedMap _default_config() const;
    core::OrderedMap _load_config_unlocked();
    bool _save_config_unlocked(const core::OrderedMap& cfg); // false when the file was not written
    void _refresh_self_peer_unlocked(const std::optional<QString>& primary_ip = std::nullopt);
    bool _check_pin_valid_unlocked(const QString& supplied_pin) const;
    qint64 _bump_state_version_unlocked(const QString& pc_name, const QString& action);
    qint64 _announce_state_version_unlocked(qint64 stored);
    void _loop(int fd);
    QString _host_name_or_default() const;
    QByteArray _reply_for(const QByteArray& datagram, const QString& source_ip);
    void _apply_loaded_pin_unlocked(core::OrderedMap* cfg);
    ProbeResult _probe(const QString& url, const QString& pin, double timeout);
    // Runs the responder while this PC is host (once a start asked for it) and stops it otherwise.
    void _sync_beacon();

    mutable std::mutex _lock; // guards every member below that is not atomic or the switch's own
    QString m_data_dir;
    std::atomic<bool> m_standalone{false};
    QString m_config_path;
    core::OrderedMap m_config;
    int m_http_port = DEFAULT_HTTP_PORT;
    QString m_active_role = QStringLiteral("host");
    QString m_master_url;
    QVariantMap m_master_info;
    std::optional<core::OrderedMap> m_discovered_other_host;
    qint64 m_state_version = 1;
    core::OrderedMap m_last_change_by;
    QStringList m_peer_order;                 // the peer table's keys in table order
    QHash<QString, core::OrderedMap> m_peers; // pc_id -> peer entry
    std::function<bool()> _has_data_fn;
    QStringList m_discovery_targets;
    int m_discovery_port = DISCOVERY_UDP_PORT;
    QString m_pin_problem;
    QVariant m_unreadable_pin; // the stored form of a PIN that could not be unprotected
    QString m_last_save_error;
    QString m_beacon_error;
    bool m_beacon_wanted = false; // a start asked for the responder; it runs while this PC is host
    int m_beacon_udp_port = DISCOVERY_UDP_PORT;

    // The responder: started, stopped and joined only under m_beacon_switch (taken before _lock).
    std::mutex m_beacon_switch;
    std::thread _beacon_thread;
    std::atomic<bool> _beacon_stop{false};
    std::atomic<bool> m_beacon_alive{false};

    // Wrong PINs of one address (salted digests, with when each came first).
    struct PinFailures {
        QList<QPair<QByteArray, double>> wrong;
        double last = 0.0;
    };
    std::unordered_map<std::string, PinFailures> m_pin_failures;
    // A PC (address + "|" + PC id) whose PIN passed: when, and its own budget for wrong PINs.
    struct KnownPc {
        double passed = 0.0;
        double tokens = KNOWN_PC_WRONG_PINS;
        double tokens_at = 0.0;
    };
    QHash<QString, KnownPc> m_known;
    double m_host_tokens = HOST_PIN_BURST;
    double m_host_tokens_at = 0.0;
    QByteArray m_guard_pin;                 // digest of the PIN the wrong-PIN memories are about
    double m_guard_saved_at = 0.0;          // when the counters file was last written
    std::optional<qint64> m_version_offset; // announced = stored + offset, fixed at the first announce
    qint64 m_version_ceiling = 0;           // the highest counter written down
    qint64 m_last_stored = -1;
    QString _guard_path() const;
    void _load_guard_unlocked();
    void _save_guard_unlocked();
    QByteArray m_pin_salt; // keys the digests of wrong PINs, so none can be looked up; set once
    // The host's last refusal of this PC's PIN: requests with that PIN to that host are answered
    // here, without the network, until the PIN or host changes or the hold runs out.
    struct PinRefusal {
        QString url;
        QByteArray pin_digest;
        double at = 0.0;
        int status = 0;
        QByteArray body;
    };
    std::optional<PinRefusal> m_refusal;
    QByteArray _pin_digest(const QString& pin) const;
};

// ---------------------------------------------------------------- PIN at rest

// The per-user key lives in a file only this user can read, in this folder (default: the user's
// configuration folder + "/TolvaneSuite"). Tests point it at a temporary folder.
void set_key_dir(const QString& dir);
QString key_dir();

// The stored form of a PIN: Base64 of the protected bytes, or why the key cannot be made or read.
struct ProtectedPin {
    QString stored; // empty when it failed
    QString error;
};
ProtectedPin protect_pin(const QString& pin);
// The PIN back, or nullopt when it cannot be decoded or unprotected.
std::optional<QString> unprotect_pin(const QString& stored);

// Constant-time equality of two texts (their UTF-8 bytes).
bool constant_time_equal(const QString& a, const QString& b);

} // namespace hostlink
