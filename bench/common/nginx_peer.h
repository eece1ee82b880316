/*
 * Runs one nginx child process that lives entirely in a temporary folder: served files,
 * configuration, pid file and logs. start() fills that folder, launches the process and polls the
 * port until a connection succeeds, so after a true result requests can go to port(). stop() ends
 * the process and sets the port back to 0; start() calls it first, and so does the destructor. The
 * folder stays until the next start() or the end of the object, so nginx has it while shutting
 * down.
 */
#pragma once
// nginx from Debian (apt-get install nginx-light) as the floor beside our HTTP servers: started on
// a loopback port with a configuration written into a folder of its own, one worker, Debian's
// defaults for sending files (sendfile, tcp_nopush), serving the files it is given with the same
// bytes our servers answer. Stopped with the object.
#include "dataservice/tests/lan_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

namespace bench {

class NginxPeer {
public:
    NginxPeer() = default;
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;
    ~NginxPeer() { stop(); }

    // Serves `files` (a path such as "/api/state", and its bytes) as application/json. False with
    // *why when nginx is missing or does not answer.
    bool start(const std::map<QString, QByteArray>& files, QString* why) {
        // A second start() on the same object must end the running nginx before the new
        // QTemporaryDir below deletes the folder it serves from.
        stop();
        const QString nginx = program();
        if (nginx.isEmpty()) {
            *why = QStringLiteral("nginx not found (apt-get install nginx-light)");
            return false;
        }
        m_dir = std::make_unique<QTemporaryDir>();
        const QString dir = m_dir->path();
        // The worker runs as "nobody" when started by root: the folder must be readable by it.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // Keys must begin with a slash, as they are appended to the web root: "/api/state" becomes
        // www/api/state, with www/api made first. A key that is also the parent of another ("/a"
        // and "/a/b") fails here, because a file cannot be a folder too.
        for (const auto& [path, bytes] : files) {
            const QString file = dir + QStringLiteral("/www") + path;
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
                *why = QStringLiteral("cannot write %1").arg(file);
                return false;
            }
        }
        m_port = lantest::free_port(SOCK_STREAM);
        // "daemon off" keeps the master as our direct child, so that stop() reaches it. The empty
        // types block makes default_type apply whatever a file's extension. The temp paths move
        // into our folder because the built-in ones may not be writable. After 1000 requests nginx
        // closes a connection, so a long run must reconnect.
        const QString conf = QStringLiteral("worker_processes 1;\n"
                                            "daemon off;\n"
                                            "pid %1/nginx.pid;\n"
                                            "error_log %1/error.log;\n"
                                            "events { worker_connections 1024; }\n"
                                            "http {\n"
                                            "  access_log off;\n"
                                            "  sendfile on;\n"
                                            "  tcp_nopush on;\n"
                                            "  default_type application/json;\n"
                                            "  types { }\n"
                                            "  keepalive_requests 1000;\n"
                                            "  client_body_temp_path %1/body;\n"
                                            "  proxy_temp_path %1/proxy;\n"
                                            "  fastcgi_temp_path %1/fastcgi;\n"
                                            "  uwsgi_temp_path %1/uwsgi;\n"
                                            "  scgi_temp_path %1/scgi;\n"
                                            "  server { listen 127.0.0.1:%2; root %1/www; }\n"
                                            "}\n")
                                 .arg(dir)
                                 .arg(m_port);
        QFile c(dir + QStringLiteral("/nginx.conf"));
        if (!c.open(QIODevice::WriteOnly) || c.write(conf.toUtf8()) < 0) {
            *why = QStringLiteral("cannot write the nginx configuration");
            return false;
        }
        // QFile buffers its writes: without this close nginx could read a configuration that is
        // still incomplete.
        c.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(nginx,
                        {QStringLiteral("-p"), dir, QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf"),
                         QStringLiteral("-e"), dir + QStringLiteral("/error.log")});
        if (!m_process.waitForStarted(5000)) {
            *why = QStringLiteral("nginx did not start");
            return false;
        }
        // Up to 500 tries 10 ms apart, about 5 seconds. If nginx exits early, on a bad
        // configuration for example, the loop ends at once instead of waiting them out.
        for (int i = 0; i < 500; ++i) {
            if (answers()) return true;
            if (m_process.state() != QProcess::Running) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QFile log(dir + QStringLiteral("/error.log"));
        *why = QStringLiteral("nginx does not answer: %1 %2")
                   .arg(QString::fromLocal8Bit(m_process.readAll()),
                        log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
        stop();
        return false;
    }

    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate(); // the master stops its worker
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        m_port = 0;
    }

    int port() const { return m_port; }

private:
    static QString program() {
        QString p = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        // Debian puts nginx in /usr/sbin, which is often not on an ordinary user's PATH.
        if (p.isEmpty())
            p = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        return p;
    }

    // Only connects and sends no request: it shows that something listens on the port, not that
    // the files are served.
    bool answers() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    // Declared before m_process, so it is destroyed after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace bench
