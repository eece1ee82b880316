/*
 * Starts a program from an open file descriptor and looks after the process until it is reaped.
 * spawn prepares arguments and pipes, forks, and learns over a close-on-exec status pipe whether
 * the exec failed; it then returns the object or throws. The object owns the read end of the error
 * stream and the duty to reap the child. Signalling and reaping take the same mutex, so a signal
 * cannot go to a pid this object has already reaped.
 */
#include "farcast/child_process.h"

#include "farcast/farcast.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace farcast {

namespace {

// The loop is the fallback for systems where close_range is not defined at build time or fails at
// run time; 1024 stands in when the descriptor limit is unknown.
void close_from(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (max > 0 ? max : 1024); ++fd)
        ::close(fd);
}

} // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(int exe_fd, const QString& path, const QStringList& args) {
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<QByteArray> storage;
    storage.push_back(path.toLocal8Bit());
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // argv points into the buffers of storage, so storage must stay alive and unchanged until the
    // exec.
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0)
        throw Error(QStringLiteral("/dev/null açılamadı: ") + QString::fromLocal8Bit(std::strerror(errno)));
    int err_pipe[2];
    int status_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // errno is saved first because the close calls below may overwrite it.
        const int e = errno;
        ::close(null_fd);
        throw Error(QStringLiteral("Tünel için boru açılamadı: ") + QString::fromLocal8Bit(std::strerror(e)));
    }
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(null_fd);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        throw Error(QStringLiteral("Tünel için boru açılamadı: ") + QString::fromLocal8Bit(std::strerror(e)));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // The tunnel goes down with this program, even when it ends without a stop.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers a parent that ends after prctl. If it ended before, the child
        // already has another parent, which this comparison catches.
        if (::getppid() != parent) ::_exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        // A blocked signal stays blocked across exec, so the mask is emptied; otherwise the client
        // might never see SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Sources move above the targets first, so that no dup2 overwrites one still needed.
        const int src_null = ::fcntl(null_fd, F_DUPFD, 10);
        const int src_err = ::fcntl(err_pipe[1], F_DUPFD, 10);
        const int src_status = ::fcntl(status_pipe[1], F_DUPFD, 10);
        const int src_exe = ::fcntl(exe_fd, F_DUPFD, 10);
        if (src_null < 0 || src_err < 0 || src_status < 0 || src_exe < 0) ::_exit(127);
        ::dup2(src_null, 0);
        ::dup2(src_null, 1);
        ::dup2(src_err, 2);
        ::dup2(src_status, 4);
        ::dup2(src_exe, 3); // dup2 clears close-on-exec: an interpreter can read /dev/fd/3
        ::fcntl(4, F_SETFD, FD_CLOEXEC);
        // Drops the copies from 10 up and whatever else was inherited; 3 and 4 are still needed
        // for the exec and its error report.
        close_from(5);
        ::fexecve(3, argv.data(), environ);
        const int e = errno;
        [[maybe_unused]] const ssize_t w = ::write(4, &e, sizeof e);
        ::_exit(127);
    }
    // Kept for the message below, since the closes in between may change errno. The parent must
    // close its own status write end, or the read would never see the end of the pipe.
    const int fork_errno = errno;
    ::close(null_fd);
    ::close(err_pipe[1]);
    ::close(status_pipe[1]);
    if (pid < 0) {
        ::close(err_pipe[0]);
        ::close(status_pipe[0]);
        throw Error(QStringLiteral("Tünel istemcisi başlatılamadı: ") +
                    QString::fromLocal8Bit(std::strerror(fork_errno)));
    }
    // The status pipe closes on a successful exec; otherwise it carries the errno of the exec.
    int exec_errno = 0;
    // Zero bytes mean the write end closed without a report, and the child counts as started; a
    // positive count means exec_errno was filled.
    ssize_t n;
    do {
        n = ::read(status_pipe[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    std::shared_ptr<ChildProcess> child(new ChildProcess);
    child->m_pid = pid;
    child->m_err_fd = err_pipe[0];
    if (n > 0) {
        // Reaps the child, which exits right after its report; the throw then destroys the object,
        // which closes the error pipe.
        child->wait_for_exit(5000);
        throw Error(QStringLiteral("%1 çalıştırılamadı: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(exec_errno))));
    }
    return child;
}

// Can block for up to five seconds while the killed child is reaped.
ChildProcess::~ChildProcess() {
    if (!exited()) {
        kill();
        wait_for_exit(5000);
    }
    close_error_stream();
}

void ChildProcess::close_error_stream() {
    std::lock_guard guard(m_lock);
    if (m_err_fd >= 0) ::close(m_err_fd);
    m_err_fd = -1;
}

// spawn returns only after the status pipe has closed or reported, so the child has already made
// its setpgid call by the time a caller can signal it. True means at least one of the two signals
// was delivered.
bool ChildProcess::signal_group(int sig) {
    std::lock_guard guard(m_lock);
    if (m_reaped || m_pid <= 0) return false;
    // The group first (helpers the client started), then the child itself in case it left the group.
    const bool group = ::kill(-m_pid, sig) == 0;
    const bool self = ::kill(m_pid, sig) == 0;
    return group || self;
}

bool ChildProcess::terminate() {
    return signal_group(SIGTERM);
}

bool ChildProcess::kill() {
    return signal_group(SIGKILL);
}

// The caller must hold m_lock. waitpid gives 0 while the child runs; ECHILD means there is no such
// child left to wait for, so it counts as reaped too.
bool ChildProcess::reap_locked() {
    if (m_reaped) return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD)) m_reaped = true;
    return m_reaped;
}

bool ChildProcess::exited() {
    std::lock_guard guard(m_lock);
    return reap_locked();
}

// Polls every 5 ms and holds the lock just during each check, so another thread can signal
// meanwhile. The exit check comes before the deadline, so a timeout of 0 still checks once.
bool ChildProcess::wait_for_exit(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (exited()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace farcast
