/*
 * Runs a headless Chromium as a child process and speaks NUL-terminated JSON with it over two
 * pipes. launch() has to succeed first: it builds the pipes, spawns the browser and stores the
 * session id that page commands carry. Everything else goes through call(), which writes one
 * command and reads messages until the answer with its id arrives. Events met on the way go to
 * handle_event(), so script errors are collected only while some call is waiting. The destructor
 * ends the process and closes the pipes.
 */
#include "chrome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; it hands our environment on to the browser.
extern char** environ;

namespace testkit {

QString Chrome::find() {
    const QString set = qEnvironmentVariable("TOLVANE_CHROMIUM");
    // A set variable is final: if it names no executable file the result is empty and PATH is not
    // searched.
    if (!set.isEmpty()) return QFileInfo(set).isExecutable() ? set : QString();
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty()) return found;
    }
    return QString();
}

Chrome::~Chrome() {
    close();
}

QString Chrome::browser_log() const {
    QFile f(m_profile.filePath(QStringLiteral("browser.log")));
    // Only the last 4000 bytes, as this text ends up in failure messages. A log that cannot be
    // opened reads as empty text.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
}

QString Chrome::launch(const QString& program, int width, int height) {
    if (!m_profile.isValid()) return QStringLiteral("no temporary profile folder");
    int to_browser[2], from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0)
        return QStringLiteral("pipe failed");
    // Sources above the targets, so that the dup2 actions never overwrite one another.
    const int child_in = ::fcntl(to_browser[0], F_DUPFD_CLOEXEC, 10);
    const int child_out = ::fcntl(from_browser[1], F_DUPFD_CLOEXEC, 10);
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    m_to = to_browser[1];
    m_from = from_browser[0];

    QStringList args{program, QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                     QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                     QStringLiteral("--user-data-dir=") + m_profile.filePath(QStringLiteral("profile")),
                     QStringLiteral("--remote-debugging-pipe"),
                     QStringLiteral("--window-size=%1,%2").arg(width).arg(height),
                     QStringLiteral("--hide-scrollbars"), QStringLiteral("--mute-audio"),
                     QStringLiteral("--disable-dev-shm-usage"),
                     // Names never resolve: the page's font service is out of reach, nothing leaves loopback.
                     QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                     QStringLiteral("about:blank")};
    // Chromium refuses to run as root with its sandbox on. Position 1 keeps the program itself as
    // argv[0].
    if (::geteuid() == 0) args.insert(1, QStringLiteral("--no-sandbox"));
    // argv points into these buffers, so they must all be filled before the first pointer is taken
    // and must outlive the spawn.
    std::vector<QByteArray> storage;
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const QByteArray log = QFile::encodeName(m_profile.filePath(QStringLiteral("browser.log")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A dup2 copy loses the close-on-exec flag, so 3 and 4 survive into the browser while the
    // original pipe ends vanish there.
    posix_spawn_file_actions_adddup2(&actions, child_in, 3);
    posix_spawn_file_actions_adddup2(&actions, child_out, 4);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the open of 1, so that both output streams land in browser.log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new group whose id is its pid. close() relies on
    // this when it kills the whole group through the negative pid.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(child_in);
    ::close(child_out);
    // posix_spawn returns the error number itself. m_pid is reset because close() would otherwise
    // wait for and signal a process that never started; the pipe ends stay open until close().
    if (rc != 0) {
        m_pid = -1;
        return QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(rc)));
    }

    // Also serves as the wait for startup, hence the longer limit. It goes to the browser and not
    // to a page, since there is no session yet.
    QJsonObject targets = call(QStringLiteral("Target.getTargets"), {}, false, 60000);
    if (targets.contains(QStringLiteral("error")))
        return QStringLiteral("no answer from the browser: ") + browser_log();
    QString target;
    for (const QJsonValue& t : targets.value(QStringLiteral("targetInfos")).toArray())
        if (t[QStringLiteral("type")].toString() == u"page")
            target = t[QStringLiteral("targetId")].toString();
    // The browser may list no page yet, in which case one is created.
    if (target.isEmpty())
        target = call(QStringLiteral("Target.createTarget"),
                      {{QStringLiteral("url"), QStringLiteral("about:blank")}}, false)
                     .value(QStringLiteral("targetId"))
                     .toString();
    // With flatten, page messages travel over the same pipe and are told apart by their sessionId,
    // which is what call() adds for in_page.
    const QJsonObject attached =
        call(QStringLiteral("Target.attachToTarget"),
             {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}}, false);
    m_session = attached.value(QStringLiteral("sessionId")).toString();
    if (m_session.isEmpty()) return QStringLiteral("cannot attach to the page");
    // Without this the browser sends no exceptionThrown events and script_errors() would stay
    // empty.
    call(QStringLiteral("Runtime.enable"));
    call(QStringLiteral("Page.enable"));
    // At scale factor 1 a CSS pixel is one image pixel, so a width of 1280 gives screenshots 1280
    // pixels wide.
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"), {{QStringLiteral("width"), width},
                                                                {QStringLiteral("height"), height},
                                                                {QStringLiteral("deviceScaleFactor"), 1},
                                                                {QStringLiteral("mobile"), false}});
    return QString();
}

// Can be called repeatedly: the pid and both descriptors go back to -1 once dealt with.
void Chrome::close() {
    if (m_pid > 0) {
        // The answer is ignored, because the kill below ends a browser that does not react.
        call(QStringLiteral("Browser.close"), {}, false, 5000);
        QElapsedTimer t;
        t.start();
        int status = 0;
        // waitpid gives 0 while the child still runs, so this leaves it up to five seconds to exit
        // by itself before the group is killed.
        while (::waitpid(m_pid, &status, WNOHANG) == 0 && t.elapsed() < 5000)
            QThread::msleep(20);
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // Stands outside the pid check so that the pipes of a failed spawn are closed too.
    for (int* fd : {&m_to, &m_from})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// Takes one message off the stream. False means timeout, end of file or a read error, and the
// bytes received so far stay in m_in for the next call.
bool Chrome::read_message(QJsonObject* out, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        // One read may bring several messages or a part of one. With {A}, NUL, {B in the buffer,
        // {A} is returned and {B waits for its rest.
        const qsizetype end = m_in.indexOf('\0');
        if (end >= 0) {
            const QByteArray one = m_in.left(end);
            m_in.remove(0, end + 1);
            *out = QJsonDocument::fromJson(one).object();
            return true;
        }
        // Recomputed each round, so interrupted or partial reads do not extend the limit. A
        // complete message already in the buffer is returned even when the time is up.
        const qint64 left = timeout_ms - t.elapsed();
        if (left <= 0) return false;
        pollfd p{m_from, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[65536];
        const ssize_t n = ::read(m_from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file: the browser's end of the pipe is closed.
        if (n <= 0) return false;
        m_in.append(buf, n);
    }
}

void Chrome::handle_event(const QJsonObject& msg) {
    if (msg.value(QStringLiteral("method")).toString() == u"Runtime.exceptionThrown") {
        const QJsonObject d = msg[QStringLiteral("params")][QStringLiteral("exceptionDetails")].toObject();
        // A thrown value without a description falls back to the general text.
        m_script_errors << d[QStringLiteral("exception")][QStringLiteral("description")].toString(
            d[QStringLiteral("text")].toString());
    }
}

QJsonObject Chrome::call(const QString& method, const QJsonObject& params, bool in_page, int timeout_ms) {
    if (m_to < 0) return {{QStringLiteral("error"), QStringLiteral("not running")}};
    // Ids start at 1, while an event without an id reads as 0 below and so cannot pass for an
    // answer.
    const int id = m_next_id++;
    QJsonObject msg{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (in_page) msg.insert(QStringLiteral("sessionId"), m_session);
    const QByteArray bytes = QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\0';
    qsizetype sent = 0;
    // A pipe may accept only a part of a long command; sent marks where the next write goes on.
    while (sent < bytes.size()) {
        const ssize_t n = ::write(m_to, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {{QStringLiteral("error"), QStringLiteral("pipe closed")}};
        sent += n;
    }
    QElapsedTimer t;
    t.start();
    for (;;) {
        QJsonObject answer;
        if (!read_message(&answer, static_cast<int>(std::max<qint64>(1, timeout_ms - t.elapsed()))))
            return {{QStringLiteral("error"), QStringLiteral("no answer to ") + method}};
        // An answer that arrives after its own call timed out fails this test in a later call and
        // is dropped by handle_event(), as it has no method.
        if (answer.value(QStringLiteral("id")).toInt() == id) {
            // The protocol's error object is reduced to its message, giving the same shape as the
            // local failures above.
            if (answer.contains(QStringLiteral("error")))
                return {{QStringLiteral("error"),
                         answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"))}};
            return answer.value(QStringLiteral("result")).toObject();
        }
        handle_event(answer);
    }
}

// returnByValue brings the result back as JSON instead of a handle to a browser object. An
// expression that yields undefined has no value member and so also reads as Undefined.
QJsonValue Chrome::eval(const QString& expression) {
    const QJsonObject r =
        call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                  {QStringLiteral("returnByValue"), true},
                                                  {QStringLiteral("awaitPromise"), true}});
    if (r.contains(QStringLiteral("exceptionDetails")) || r.contains(QStringLiteral("error")))
        return QJsonValue(QJsonValue::Undefined);
    return r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool Chrome::navigate(const QString& url) {
    const QJsonObject r = call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    // A failed load comes back as an ordinary result with errorText. True does not mean that the
    // page has drawn anything.
    return !r.contains(QStringLiteral("error")) && !r.contains(QStringLiteral("errorText"));
}

void Chrome::type_text(const QString& text) {
    for (const QChar c : text) {
        const QString s(c);
        // The text member is what makes the key insert a character; the keyUp after it triggers
        // the page's keyup handlers.
        call(QStringLiteral("Input.dispatchKeyEvent"), {{QStringLiteral("type"), QStringLiteral("keyDown")},
                                                        {QStringLiteral("text"), s},
                                                        {QStringLiteral("key"), s}});
        call(QStringLiteral("Input.dispatchKeyEvent"),
             {{QStringLiteral("type"), QStringLiteral("keyUp")}, {QStringLiteral("key"), s}});
    }
}

QByteArray Chrome::screenshot_png() {
    const QJsonObject r =
        call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
    // A failed call has no data member and gives an empty array.
    return QByteArray::fromBase64(r.value(QStringLiteral("data")).toString().toLatin1());
}

} // namespace testkit
