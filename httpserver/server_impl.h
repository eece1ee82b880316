#pragma once
// Inside of the server: the table of connections and the state the library's calls, the watch
// thread and start/stop share. server.cpp holds the library's calls and one request; watch.cpp
// the watch thread (the listening socket, the lobby where a connection's first head is read
// before the library sees it, the deadlines, the caps and eviction).
#include "httpserver/framing.h"

#include <QTemporaryFile>

#include <microhttpd.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace httpserver {

using detail::Clock;
using detail::Failure;
using detail::Millis;

namespace detail {

// Where a connection is. Admitting and Handling belong to the connection's thread and have no
// deadline; Draining has answered on the socket and swallows input until its deadline; Closing
// waits for its owner to notice its shut socket.
enum class Phase { Opened, Head, Admitting, Body, Handling, Writing, Idle, Draining, Closing };

// Who holds the descriptor: the watch thread while the first head comes (the lobby), nobody
// between the hand-over and the library's notice, then the library.
enum class Owner { Lobby, Handing, Library };

// One request, touched by its connection's thread only.
struct Exchange {
    Request req;
    Framing framing;
    bool admitted = false;
    bool writer = false;
    bool large = false;       // holds a large-body slot (guarded by Impl::m)
    bool reuse = false;       // its answer keeps the connection for the next request
    bool refuse_next = false; // the next head did not pass: refused once this answer is out
    qint64 max_body = 0;
    std::unique_ptr<QTemporaryFile> file;
};

struct Conn {
    int fd = -1;
    quint64 serial = 0;
    QByteArray addr;
    bool loopback = false;
    sockaddr_storage sa{};
    socklen_t sa_len = 0;
    qint64 drained = 0; // bytes swallowed in the lobby after a refusal (watch thread only)
    // The connection's bytes as the library reads them, request by request (the watch thread's
    // until the hand-over, then the connection thread's): the library reads no head that did not
    // pass check_raw_head, so none that it would refuse in words of its own.
    std::deque<qint64> ends; // where each request checked and not yet answered ends; -1: not known
    qint64 next_head = 0;    // where the first head not checked begins; -1: not known
    Failure next_failure;    // that head's, when it came whole and did not pass
    // Guarded by Impl::m.
    Owner owner = Owner::Lobby;
    Phase phase = Phase::Opened;
    Clock::time_point since;
    qint64 bytes = 0;     // body bytes read, or answer bytes to write
    bool counted = false; // counts against the caps (not refused, evicted or timed out)
    std::unique_ptr<Exchange> ex;
};

} // namespace detail

struct Server::Impl {
    using Conn = detail::Conn;
    using Phase = detail::Phase;
    using Owner = detail::Owner;
    using Exchange = detail::Exchange;

    Admit admit;
    Handle handle;
    Refusals refusals;
    Limits configured; // what set_limits gave
    Limits limits;     // what the running server uses
    int workers = 4;

    MHD_Daemon* daemon = nullptr;
    int listen_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    std::atomic<int> port{0};
    std::atomic<bool> serving{false};
    std::atomic<bool> stopping{false};

    mutable std::mutex m;
    std::condition_variable changed; // a connection ended or moved on, or the lobby closed
    std::unordered_map<Conn*, std::unique_ptr<Conn>> conns;
    std::unordered_map<QByteArray, int> per_addr; // counted connections per address
    std::unordered_map<int, Conn*> handing;       // by descriptor, until the library's notice
    int counted = 0;
    int large_in_use = 0;
    quint64 next_serial = 1;
    Clock::time_point planned = Clock::time_point::max(); // the watch thread's next wake-up
    bool lobby_closed = false;                            // no more hand-overs (stopping)
    bool watch_stop = false;
    std::thread watcher;

    // Watch thread only.
    QByteArray peek_buf;
    Clock::time_point accept_resume{}; // accepting paused while out of descriptors
    bool accept_paused = false;

    // The worker gate: handler calls at once, writers never the last free one, readers first.
    std::mutex gate_m;
    std::condition_variable gate_cv;
    int busy = 0;
    int busy_writers = 0;
    int waiting_readers = 0;
    bool gate_stop = false;

    // ------------------------------------------------ watch.cpp: accounting (under m)
    void uncount(Conn& c);
    void close_soon(Conn& c);
    void answer_and_drain(Conn& c, int status, const QString& message, Clock::time_point now);
    bool evict_one(const QByteArray* addr);
    Clock::time_point deadline(const Conn& c) const;
    void on_deadline(Conn& c, Clock::time_point now);
    // After a phase change: wakes the watch thread when the connection's deadline came nearer.
    void moved(const Conn& c);
    void wake();

    // ------------------------------------------------ watch.cpp: the watch thread
    void watch();
    void accept_all(Clock::time_point now);
    void lobby_event(Conn* c, unsigned events);
    void lobby_head(Conn* c, bool peer_done);
    void lobby_refuse(Conn* c, const Failure& f);
    void lobby_drain(Conn* c);
    void lobby_close(Conn* c);
    void hand_over(Conn* c);
    void close_lobby(); // under m

    // ------------------------------------------------ server.cpp: the worker gate
    bool enter_gate(bool writer);
    void leave_gate(bool writer);

    // ------------------------------------------------ server.cpp: the library's calls
    static Conn* conn_of(MHD_Connection* connection);
    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode code);
    static void* on_uri(void* cls, const char* uri, MHD_Connection* connection);
    static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                             MHD_RequestTerminationCode code);
    static MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* upload_data, size_t* upload_data_size,
                                void** con_cls);
    void opened(MHD_Connection* connection, void** socket_context);
    void closed(Conn* c);

    // ------------------------------------------------ server.cpp: one request
    std::optional<Answer> refusal(int status, const QString& message);
    MHD_Result refuse(MHD_Connection* connection, int status, const QString& message);
    bool set_phase(Conn& c, Phase from, Phase to);
    bool take_large(Exchange& ex);
    void read_head(MHD_Connection* connection, Exchange& ex, const char* method, const char* version);
    MHD_Result first_call(MHD_Connection* connection, Conn& c, Exchange& ex, const char* method,
                          const char* version);
    MHD_Result refuse_body(Conn& c, const Failure& f);
    MHD_Result body_piece(Conn& c, Exchange& ex, const char* data, size_t n);
    MHD_Result final_call(MHD_Connection* connection, Conn& c, Exchange& ex);
    // A request cut short by the caller's half-close, told so before the library closes.
    void answer_cut(Conn& c);
    // Whether the library may read on after this answer: the next head passed already, or the
    // library holds none of its bytes, so that it can be checked as it comes (check_next).
    bool may_go_on(Conn& c);
    // On a kept-alive connection, before the library reads again: waits for the next head in the
    // socket and checks it; one that fails is answered and the connection ends.
    void check_next(Conn& c);

    void normalise();
};

} // namespace httpserver
