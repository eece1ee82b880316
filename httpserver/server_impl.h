#pragma once
// Inside of the server: the table of connections and the state the library's calls, the server's
// threads and start/stop share.
//
// The I/O role (watch.cpp) accepts, reads each connection's first head in the lobby before the
// library sees it, drives the library (external select mode: the library reads a socket only when
// we tell it that it is readable, so a kept-alive connection's next head is checked in the socket
// first), and walks the deadlines. One of the server's threads holds the role at a time (it
// leads). A leader with a request to handle runs the handler itself, while its connection is
// suspended, and the role goes on: to a waiting thread called at once for a writer's request, and
// for a reader's it is left open for the leader to take back, the keeper calling a waiting thread
// when the handler takes longer than LOOK_MS. The thread that made an answer gives it to the
// library itself. So a request meets no other thread on its way (a thread's wake-up costs more
// than most requests), and no handler holds up the I/O for long. The library's calls (requests.cpp)
// run under io_m.
#include "httpserver/framing.h"

#include <QTemporaryFile>

#include <microhttpd.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace httpserver {

using detail::Clock;
using detail::Failure;
using detail::Millis;

namespace detail {

// Where a connection is. Handling has no deadline (its handler runs); Draining has answered on the
// socket and swallows input until its deadline; Closing waits for its owner to notice its shut
// socket.
enum class Phase { Opened, Head, Admitting, Body, Handling, Writing, Idle, Draining, Closing };

// Who holds the descriptor: the I/O role while the first head comes (the lobby), then the library.
enum class Owner { Lobby, Library };

// One request: the I/O role's, and its handler's thread's while the connection is suspended.
struct Exchange {
    Request req;
    Framing framing;
    MHD_Connection* connection = nullptr;
    bool admitted = false;
    bool writer = false;
    bool dispatched = false;  // handed to a worker
    bool large = false;       // holds a large-body slot (guarded by Impl::m)
    bool reuse = false;       // its answer keeps the connection for the next request
    bool refuse_next = false; // the next head did not pass: refused once this answer is out
    qint64 max_body = 0;
    std::unique_ptr<QTemporaryFile> file;
    // Guarded by Impl::m: the worker's answer, or the note that the stop dropped the call.
    std::optional<Answer> answer;
    bool abandoned = false;
};

struct Conn {
    int fd = -1;
    quint64 serial = 0;
    QByteArray addr;
    bool loopback = false;
    sockaddr_storage sa{};
    socklen_t sa_len = 0;
    qint64 drained = 0; // bytes swallowed after a refusal of ours
    // ... at most this many: a body refused on its head is swallowed, never kept, at the rate
    // floor, so that its sender reads the refusal instead of a reset; other rests 1 MiB.
    qint64 swallow = detail::DRAIN_MAX;
    int requests = 0; // answered on this connection
    // After an answer that ends the connection: our own descriptor of its socket, so that the
    // library's close sends no reset over what the caller still sends (swallowed in the lobby).
    int linger_fd = -1;
    // A kept-alive connection whose next head is checked in the socket (held in our poller and
    // not shown readable to the library meanwhile).
    bool held = false;
    bool polled = false; // in our poller
    // The connection's bytes as the library reads them, request by request: the library reads no
    // head that did not pass check_raw_head, so none that it would refuse in words of its own.
    std::deque<qint64> ends; // where each request checked and not yet answered ends; -1: not known
    qint64 next_head = 0;    // where the first head not checked begins; -1: not known
    Failure next_failure;    // that head's, when it came whole and did not pass
    // Guarded by Impl::m.
    Owner owner = Owner::Lobby;
    Phase phase = Phase::Opened;
    Clock::time_point since;
    qint64 bytes = 0;     // body bytes read, or answer bytes to write
    bool counted = false; // counts against the caps (not refused, evicted or timed out)
    bool trusted = false; // on this PC, or from an address that an admission vouched for
    std::unique_ptr<Exchange> ex;
};

// The server whose I/O role this thread holds, and the one whose io_m it holds (its leader, or a
// thread giving an answer to the library).
inline thread_local const void* t_leading = nullptr;
inline thread_local const void* t_io = nullptr;

} // namespace detail

using detail::Conn;
using detail::Exchange;
using detail::Owner;
using detail::Phase;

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
    std::unordered_map<QByteArray, int> per_addr;                    // counted connections per address
    std::unordered_map<QByteArray, Clock::time_point> trusted_addrs; // vouched for, until
    int counted = 0;
    int large_in_use = 0;
    quint64 next_serial = 1;
    Clock::time_point planned = Clock::time_point::max(); // when the leader looks again
    bool lobby_closed = false;                            // no more hand-overs (stopping)
    bool watch_stop = false;                              // the leader leaves the I/O role for good

    // The I/O role's state and every call into the library: held by the leader but while it
    // polls, and by a thread giving its handler's answer to the library meanwhile. Taken before m
    // and job_m, never while holding them.
    std::mutex io_m;
    std::atomic<bool> leader_waits{false}; // the leader has polled and waits for io_m
    QByteArray peek_buf;
    std::vector<pollfd> fds; // the leader's poll: our poller, the wake-up, the listener, then the library's
    std::vector<epoll_event> events;
    std::vector<char> polled;          // by descriptor, while the leader polls: 1 read, 2 write
    Clock::time_point accept_resume{}; // accepting paused while out of descriptors
    bool accept_paused = false;
    Conn* adding = nullptr;     // the connection being handed to the library
    std::vector<char> held_fds; // by descriptor: not shown readable to the library
    std::vector<int> ready_now; // shown readable to the library this round

    // The threads: `workers` handler calls at once (one thread more, to lead, and the keeper),
    // writers never the last free one, readers first.
    std::mutex job_m;
    std::condition_variable job_cv; // a waiting thread may lead, or run a job
    std::condition_variable job_done;
    std::deque<Exchange*> reads;
    std::deque<Exchange*> writes;
    std::atomic<int> busy{0}; // handler calls under way (changed under job_m)
    int busy_writers = 0;
    int waiting = 0;      // threads waiting on job_cv
    bool leading = false; // a thread holds the I/O role, or was called to
    // A leader that took a reader's request left the role open instead of calling a thread: it
    // takes the role back once done, and the keeper calls a waiting thread when its handler takes
    // longer (not the answer's write after it, which is short and only delayed by the machine).
    Clock::time_point open_since = Clock::time_point::max();
    const Exchange* open_for = nullptr; // the request whose handler the role was left open for
    // The keeper reads these without job_m, which every request takes: its ticks hold up no
    // request. open_hint is open_since's copy; the keeper looks while last_open is recent.
    std::atomic<Clock::rep> open_hint{Clock::time_point::max().time_since_epoch().count()};
    std::atomic<Clock::rep> last_open{0};
    std::mutex keeper_m;
    std::condition_variable keeper_cv; // with keeper_m
    std::atomic<bool> keeper_asleep{false};
    bool keeper_stop = false; // guarded by keeper_m
    bool jobs_stop = false;
    bool threads_stop = false;
    std::vector<std::thread> threads;

    // ------------------------------------------------ watch.cpp: accounting (under m)
    void uncount(Conn& c);
    void close_soon(Conn& c);
    void answer_and_drain(Conn& c, int status, const QString& message, Clock::time_point now);
    void send_and_drain(Conn& c, const Answer& a, Clock::time_point now, qint64 swallow = detail::DRAIN_MAX);
    // The connection that gives its place to `newcomer` (of its address only, with `addr`), or
    // nullptr; `counted` leaves out those the caps no longer count.
    Conn* victim(const Conn& newcomer, const QByteArray* addr, bool counted) const;
    bool evict_for(const Conn& newcomer, const QByteArray* addr, bool counted);
    bool is_trusted_addr(const QByteArray& addr, Clock::time_point now);
    void vouch(Conn& c, Clock::time_point now);
    int open_entries() const; // the table's entries that are not closing
    Clock::time_point deadline(const Conn& c) const;
    void on_deadline(Conn& c, Clock::time_point now);
    // After a phase change: wakes the leader when the connection's deadline came nearer.
    void moved(const Conn& c);
    void wake();

    // ------------------------------------------------ watch.cpp: the I/O role (under io_m)
    // Leads until it takes a job, handing the role on, or until the stop (nullptr).
    Exchange* lead();
    Exchange* pass_on(); // a job for this thread, the role handed on; or nullptr
    bool is_leader() const;
    void walk_deadlines(Clock::time_point now, Clock::time_point* next); // under m
    void run_round(std::unique_lock<std::mutex>& io, int timeout);
    struct Waits {
        fd_set read, write, except;
        MHD_socket top = -1;
    };
    Waits library_waits() const; // the descriptors the library waits on now
    // Lets the library write what it newly wants to write (an answer just queued).
    void run_fresh_writes(const fd_set& waited_write);
    void our_events();
    // Our poller, edge-triggered, for a connection whose head is peeked at.
    void watch_conn(Conn& c);
    void unwatch(Conn& c);
    void accept_all(Clock::time_point now);
    void lobby_event(Conn* c, unsigned events);
    void lobby_head(Conn* c, bool peer_done);
    void lobby_refuse(Conn* c, const Failure& f);
    void lobby_drain(Conn* c);
    void lobby_close(Conn* c);
    void hand_over(Conn* c);
    void close_lobby(); // under m
    // A kept-alive connection's next head, checked in the socket before the library reads it.
    void hold(Conn& c);
    void held_event(Conn* c, unsigned events);
    void release(Conn& c);

    // ------------------------------------------------ server.cpp: the threads
    void post(Exchange* ex); // under io_m; the thread that drives the library looks at the jobs after
    void serve();
    void set_open(Clock::time_point since, const Exchange* ex); // under job_m
    void keep_lead();
    Exchange* take_job(); // under job_m
    // The handler's call, then its answer given to the library and sent as far as the socket takes it.
    void run_handler(Exchange& ex);
    // After a thread that does not lead drove the library: wakes the leader when the library now
    // wants what its poll does not watch.
    void after_foreign_run();
    // gzip of an answer that asked for it, when the caller takes gzip and it is worth it.
    static void compress(Answer& a, const Request& r);
    // Waits for the handler calls under way; those not started are dropped and their connections
    // given back to the library, which closes them.
    void stop_jobs();
    void stop_threads(); // every thread joined
    void normalise();    // the limits in force, from the configured ones

    // ------------------------------------------------ requests.cpp: the library's calls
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

    // ------------------------------------------------ requests.cpp: one request
    std::optional<Answer> refusal(int status, const QString& message);
    MHD_Result refuse(MHD_Connection* connection, int status, const QString& message);
    // A refusal of an admitted head whose body has not come yet: answered on the socket and the
    // body swallowed, so the caller reads the answer instead of a reset of its unread bytes.
    MHD_Result refuse_head(MHD_Connection* connection, Conn& c, Exchange& ex, std::optional<Answer> a);
    bool set_phase(Conn& c, Phase from, Phase to);
    bool take_large(Exchange& ex);
    void read_head(MHD_Connection* connection, Exchange& ex, const char* method, const char* version);
    MHD_Result first_call(MHD_Connection* connection, Conn& c, Exchange& ex, const char* method,
                          const char* version);
    MHD_Result refuse_body(Conn& c, const Failure& f);
    MHD_Result body_piece(Conn& c, Exchange& ex, const char* data, size_t n);
    MHD_Result final_call(MHD_Connection* connection, Conn& c, Exchange& ex);
    MHD_Result answer(MHD_Connection* connection, Conn& c, Exchange& ex);
    // Answers on the socket while the library does not speak on it, shuts our side and lets the
    // caller's rest be swallowed until the drain's deadline.
    void answer_raw(Conn& c, const Failure& f);
    // A request cut short by the caller's half-close, told so before the library closes.
    void answer_cut(Conn& c);
    // Whether the library may read on after this answer: the next head passed already, or the
    // library holds none of its bytes, so that it can be checked in the socket (hold).
    bool may_go_on(Conn& c);
};

} // namespace httpserver
