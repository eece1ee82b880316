#pragma once
// What a run on a real desktop (an X server such as Xvfb) needs: the other program that shows the
// game's chat, driven through its standard input.
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

namespace desktopkit {

class ChatView {
public:
    explicit ChatView(const QString& program) {
        m_process.setProgram(program);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~ChatView() {
        if (m_process.state() == QProcess::NotRunning) return;
        send("quit");
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool started() { return m_process.waitForStarted(10000); }

    // Sends one command and waits until it is on the screen; false on an error or no answer.
    bool send(const QByteArray& command, int timeout_ms = 10000) {
        m_process.write(command + '\n');
        m_process.waitForBytesWritten(timeout_ms);
        const QByteArray want = "ok " + command.split(' ').value(0);
        while (true) {
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(timeout_ms)) return false;
            const QByteArray line = m_process.readLine().trimmed();
            if (line == want) return true;
            if (line.startsWith("error")) return false;
        }
    }
    bool place(const QRect& r) { return send(rect_command("chat", r)); }
    bool cover(const QRect& r) { return send(rect_command("cover", r)); }
    bool uncover() { return send("uncover"); }
    bool raise() { return send("raise"); }
    // Writes the picture into the folder and shows it.
    bool show(const QImage& image) {
        const QString path = m_dir.filePath(QStringLiteral("frame%1.png").arg(++m_frames));
        if (!image.save(path)) return false;
        return send("image " + path.toLocal8Bit());
    }

private:
    static QByteArray rect_command(const char* cmd, const QRect& r) {
        return QByteArray(cmd) + ' ' + QByteArray::number(r.x()) + ' ' + QByteArray::number(r.y()) + ' ' +
               QByteArray::number(r.width()) + ' ' + QByteArray::number(r.height());
    }
    QProcess m_process;
    QTemporaryDir m_dir;
    int m_frames = 0;
};

} // namespace desktopkit
