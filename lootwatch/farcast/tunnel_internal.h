#pragma once
// Inside of the tunnel manager: the verified client executable, its download, and the state that the
// manager's threads share.
#include "farcast/child_process.h"
#include "farcast/farcast.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace farcast {

// Size a client file must exceed to count as one.
inline constexpr qint64 min_client_size = 500000;
inline constexpr qint64 download_chunk = 262144;

// File name of the vendor's client on this platform.
QString client_file_name();

// An open file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A client whose bytes, read from `fd`, matched the pinned digest; run it from `fd`.
struct VerifiedClient {
    QString path;
    UniqueFd fd;
};

// The pinned digest as 64 lower-case hex digits, or empty when the setting holds none.
QString pinned_digest(const TunnelSettings& settings);
// The download address with `version` filled in (a null text: the setting's client_version).
QString client_download_url(const TunnelSettings& settings, const QString& version = QString());

// A regular file larger than min_client_size.
bool is_acceptable_client(const QString& path);
// Acceptable candidates in lookup order: cache, exe_dir, the parent of exe_dir, the search path.
QStringList client_candidates(const QString& exe_dir);

// The first candidate whose SHA-256 matches the pin (or, without one, the digest remembered for
// the cache path or published in the release data), else a verified download into the cache path.
// `keep_going` is asked before every chunk of a download. Throws Error.
VerifiedClient ensure_client(const QString& exe_dir, const TunnelSettings& settings,
                             const std::function<bool()>& keep_going, const TextCallback& on_status);

// Streams `url` into `target` through a temporary file that replaces `target` in one rename only
// after its size and SHA-256 passed; a failure or a cancel leaves no new file. Throws Error.
void download_client(const QString& url, const QString& expected_sha256, const QString& target,
                     const TunnelSettings& settings, const std::function<bool()>& keep_going,
                     const TextCallback& on_status);

// One start of the manager: its callbacks, flags and the fallback timer.
struct StartState {
    TextCallback on_url_ready, on_error, on_status;
    std::atomic<bool> running{true};

    // Callbacks run one at a time, only while the gate is open; stop closes it, waiting for a
    // callback under way unless it is that callback's own thread that stops.
    std::mutex gate;
    std::atomic<bool> gate_open{true};
    std::atomic<std::thread::id> in_callback{}; // the thread running a callback, while one runs

    QRegularExpression url_pattern;
    QString pending_url; // written by the worker before any other thread reads it
    std::atomic<bool> emitted{false};
    std::mutex emit_lock;

    std::mutex wait_lock; // sleeps of this start end early once running is false
    std::condition_variable wait_cv;
    bool timer_cancelled = false;

    bool sleep_for(double seconds);  // false when the start was stopped meanwhile
    bool wait_timer(double seconds); // true when the fallback timer fires
    void wake();
    void cancel_timer();
    void call(const TextCallback& cb, const QString& text);
    void close_gate();
};

struct TunnelShared {
    std::mutex lock; // current start, tunnel_url, process, exe_path
    std::shared_ptr<StartState> current;
    QString tunnel_url;
    std::shared_ptr<ChildProcess> process;
    QString exe_path;

    std::mutex alive_lock;
    std::condition_variable alive_cv;
    int alive = 0; // worker and timer threads still running
};

} // namespace farcast
