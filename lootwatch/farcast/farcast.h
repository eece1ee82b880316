#pragma once
// The farm window's live share: a read-only HTTP server on the loopback interface with its live
// page and JSON feed behind a per-run access token, and the manager of the quick-tunnel client
// that publishes it on a public HTTPS link.
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace farcast {

// Process creation flag that keeps the tunnel client's console hidden on Windows; no flag elsewhere.
#ifdef Q_OS_WIN
inline constexpr unsigned CREATE_NO_WINDOW = 0x08000000;
#else
inline constexpr unsigned CREATE_NO_WINDOW = 0;
#endif

// The vendor's release downloads of the tunnel client; "{version}" is the pinned release.
extern const char CLOUDFLARED_WIN_URL[];
extern const char CLOUDFLARED_LINUX_URL[];
// The vendor's release data (GitHub's releases API): the latest release, one release by its tag.
extern const char CLOUDFLARED_RELEASE_LATEST[];
extern const char CLOUDFLARED_RELEASE_TAG[];

// The live page (live_page.html: its style and script inline, every payload text escaped or set
// as plain text), UTF-8, served unchanged for "/" and "/index.html".
extern const char HTML_TEMPLATE[];

// A failure of this module; what() is the UTF-8 form of message().
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Builds the live payload (normally an ordered map, written in its own member order). Called once
// per feed request on that request's thread, possibly on several at once. An exception becomes
// {"error": its text}; an invalid QVariant is written as null.
using DataProvider = std::function<QVariant()>;

class LiveFarcast {
public:
    // `host` is accepted for the callers' sake: the server always listens on 127.0.0.1.
    explicit LiveFarcast(DataProvider data_provider, const QString& host = QStringLiteral("127.0.0.1"),
                         int port = 8780, std::optional<int> start_port = std::nullopt);
    ~LiveFarcast(); // stops
    LiveFarcast(const LiveFarcast&) = delete;
    LiveFarcast& operator=(const LiveFarcast&) = delete;

    // The port a run started now would use: the first of 50 from port() that binds, else port().
    // Throws Error for a port outside 0..65535.
    int find_available_port() const;
    // Opens the server unless it runs, on the first of 50 ports from port() that it can open;
    // returns the port in use. Throws Error when none opens (port() then is unchanged and
    // access_token() holds the new token).
    int start();
    // Closes the server and empties the token. Returns once no request thread runs any more: an
    // answer in progress may finish, and the data provider is never called after stop returns.
    void stop();
    // "http://127.0.0.1:<port>/?k=<token>" while running, else empty.
    QString get_local_url() const;

    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    const QString& access_token() const { return m_access_token; }
    bool is_running() const { return m_is_running; }

    // Connections served at once. A further one makes room by closing the oldest connection that
    // is still sending its head or lingering after its answer; only while every one of them is
    // being answered does it get 503.
    static constexpr int max_connections = 128;
    // A client must send its request line and headers within this time.
    static constexpr int read_timeout_ms = 10000;

private:
    struct Run;
    DataProvider m_data_provider;
    QString m_host = QStringLiteral("127.0.0.1");
    int m_port = 8780;
    bool m_is_running = false;
    QString m_access_token;
    std::unique_ptr<Run> m_server; // the current run: its server on the suite's HTTP server
};

// Where the tunnel client comes from and how the public address is checked. The first six are
// read from tunel_ayarlari.json in the data folder; the rest are fixed in code.
//
// The client runs only when its SHA-256 matches a digest: the one pinned here when there is one,
// else the digest the vendor publishes for the release file in its release data (GitHub's releases
// API, the asset's "digest"), read over HTTPS, or the one remembered from such a check beside the
// downloaded client.
struct TunnelSettings {
    QString client_version;      // the release to use; empty: the latest one
    QString client_sha256;       // a pinned SHA-256 of that release's file; wins over the release data
    QString download_url;        // https only; "{version}" becomes the release
    QString release_data_url;    // https only; "{version}" as above; empty: the vendor's releases API
    QString quick_tunnel_domain; // domain of the public quick-tunnel addresses
    QString dns_resolver_url;    // DNS-over-HTTPS resolver with a JSON answer, https only

    QString asset_name;    // the release file of this platform
    QString settings_path; // the file these were read from, for messages
    QString extra_ca_file; // certificates trusted besides the system's ones
    double fallback_seconds = 8.0;
    int dns_attempts = 10;
    double dns_timeout_seconds = 3.0;
    double dns_pause_seconds = 1.0;
    double dns_resolved_wait_seconds = 2.5;
    double stop_wait_seconds = 2.0;
    int download_timeout_seconds = 60;
};

TunnelSettings default_tunnel_settings();
// The settings file in `data_dir`; without one in the per-user "TolvaneSuite" folder.
QString tunnel_settings_path(const QString& data_dir = QString());
// A missing or unreadable file, or a missing key, means the default.
TunnelSettings load_tunnel_settings(const QString& path = tunnel_settings_path());

// The release of the tunnel client as the vendor's release data describes it.
struct ClientRelease {
    QString version;      // the release's tag
    QString sha256;       // lower-case hex digest of the platform's file
    QString download_url; // the file's own address in the release data
};
// Reads the release data over HTTPS (redirects https only). Throws Error, naming what was missing.
ClientRelease fetch_client_release(const TunnelSettings& settings);
// The address of the release data for `settings`.
QString release_data_url(const TunnelSettings& settings);

// Per-user cache path of the tunnel client ("TolvaneSuite"/"bin" under LOCALAPPDATA, else under the
// per-user data folder, ~/.local/share); creates the folder. Throws Error when it cannot be created.
QString _get_user_cloudflared_cache_path();

// One callback text: the public link, an error or a progress text.
using TextCallback = std::function<void(const QString&)>;

// What the tunnel manager's threads share, with its lock (inside of the manager).
struct TunnelShared;

class CloudflareTunnelManager {
public:
    // Runs the lookup of the client (file checks only) and reads the settings file.
    explicit CloudflareTunnelManager(int local_port = 8780, const QString& access_token = QString(),
                                     const QString& exe_dir = QString());
    CloudflareTunnelManager(int local_port, const QString& access_token, const QString& exe_dir,
                            TunnelSettings settings);
    ~CloudflareTunnelManager(); // stops
    CloudflareTunnelManager(const CloudflareTunnelManager&) = delete;
    CloudflareTunnelManager& operator=(const CloudflareTunnelManager&) = delete;

    // Returns at once. A background worker obtains and verifies the client, runs it and reports on
    // its own threads: the link once, or one error, and progress texts. While running, a repeated
    // start only hands the known link to this call's on_url_ready on the caller's thread.
    // The callbacks must return quickly and never wait for the thread that calls stop.
    void start(TextCallback on_url_ready, TextCallback on_error = {}, TextCallback on_status = {});
    // Ends the client (terminate, then kill after stop_wait_seconds) and clears the link. No
    // callback of an earlier start is called after stop returns.
    void stop();

    QString tunnel_url() const; // empty while no link was reported
    bool is_running() const;
    int local_port() const { return m_local_port; }
    const QString& access_token() const { return m_access_token; }
    const QString& exe_dir() const { return m_exe_dir; }
    QString exe_path() const;
    const TunnelSettings& settings() const { return m_settings; }

    // First acceptable client (cache folder, exe_dir, its parent, the search path), else the cache
    // path. Acceptable: a regular file larger than 500000 bytes.
    QString _resolve_exe_path() const;
    // Path of a client whose SHA-256 matches the pinned or published digest (see TunnelSettings),
    // downloading it into the cache folder when none does. Throws Error. The download only goes on
    // while a start is running.
    QString _ensure_cloudflared_binary(const TextCallback& on_status = {});

    // Waits until the worker of the latest start has ended; true when it has (or none was started).
    bool wait_for_worker(int timeout_ms) const;

private:
    int m_local_port;
    QString m_access_token;
    QString m_exe_dir;
    TunnelSettings m_settings;
    std::shared_ptr<TunnelShared> m_shared;
};

} // namespace farcast
