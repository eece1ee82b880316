#pragma once
// The tunnel client as a child process: run from an already verified open file, in a process group
// of its own, standard output to the null device, its error stream on a pipe.
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include <sys/types.h>

namespace farcast {

class ChildProcess {
public:
    // Runs the file open as `exe_fd` (the very bytes that were verified) with argv[0] = `path`.
    // Throws farcast::Error when it cannot be started.
    static std::shared_ptr<ChildProcess> spawn(int exe_fd, const QString& path, const QStringList& args);
    ~ChildProcess(); // a child still running is killed

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Read end of the child's error stream; owned by this object.
    int error_fd() const { return m_err_fd; }
    void close_error_stream();

    // Signals go to the child's whole process group while the child is not reaped.
    bool terminate();
    bool kill();
    // True once the child has exited (reaped); waits at most `timeout_ms`.
    bool wait_for_exit(int timeout_ms);
    bool exited();

private:
    ChildProcess() = default;
    bool signal_group(int sig);
    bool reap_locked();

    std::mutex m_lock; // guards m_reaped against the pid being reused after the reap
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_err_fd = -1;
};

} // namespace farcast
