// Not a test: another program on the desktop, driven line by line on standard input. It shows
// pictures of the game's chat in a frameless window and can lay a plain window of its own over
// them, the way the game and other programs sit on a player's screen.
//
//   chat X Y W H     place the chat window
//   image PATH       show this picture in it
//   cover X Y W H    show the other window there, above everything
//   uncover          hide the other window
//   raise            bring the chat window above every window
//   quit
//
// Every command is answered with "ok <command>" once it is on the screen, or "error <text>".
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSocketNotifier>
#include <QTextStream>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

class Picture : public QWidget {
public:
    Picture() { setWindowFlags(Qt::FramelessWindowHint | Qt::Window); }
    void set_image(const QImage& image) {
        m_image = image;
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(12, 14, 20));
        if (!m_image.isNull()) p.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

class Cover : public QWidget {
public:
    Cover() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::Window | Qt::WindowStaysOnTopHint);
        setWindowTitle(QStringLiteral("Başka Program"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(70, 74, 82));
        p.setPen(QColor(230, 230, 230));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Not Defteri — alışveriş listesi"));
    }
};

void answer(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Once the windows have been drawn and the X server has taken the drawing.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QGuiApplication::sync();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Picture chat;
    chat.setWindowTitle(QStringLiteral("Knight Online"));
    Cover cover;
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl).trimmed();
            pending.remove(0, nl + 1);
            const QList<QByteArray> words = line.split(' ');
            const QByteArray cmd = words.value(0);
            const auto number = [&](int i) { return words.value(i).toInt(); };
            if (cmd == "chat" && words.size() == 5) {
                chat.setGeometry(number(1), number(2), number(3), number(4));
                chat.show();
            } else if (cmd == "image" && words.size() >= 2) {
                const QImage image(QString::fromLocal8Bit(line.mid(6)));
                if (image.isNull()) {
                    answer("error " + line);
                    continue;
                }
                chat.set_image(image);
            } else if (cmd == "cover" && words.size() == 5) {
                cover.setGeometry(number(1), number(2), number(3), number(4));
                cover.show();
                cover.raise();
            } else if (cmd == "uncover") {
                cover.hide();
            } else if (cmd == "raise") {
                chat.raise();
            } else if (cmd == "quit") {
                answer("ok quit");
                app.quit();
                return;
            } else if (!cmd.isEmpty()) {
                answer("error " + line);
                continue;
            }
            settle();
            answer("ok " + cmd);
        }
    });
    return app.exec();
}
