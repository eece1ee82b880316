// Starts the merchant desk on an empty data folder, shows the window and saves it as a PNG.
// Usage: shell_screenshot OUT.png. Exits non-zero when the desk does not start or any message box
// came up (an error on a fresh machine).
#include "shell/desk.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshot OUT.png\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    shell::apply_app_font(app);

    int boxes = 0;
    widgets::set_message_handler([&boxes](const widgets::MsgRecord& rec) {
        ++boxes;
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(rec.title), qPrintable(rec.text));
        return false;
    });

    QTemporaryDir dir;
    shell::DeskOptions opts;
    opts.data_dir = dir.path();
    opts.port = 0;
    std::unique_ptr<shell::Desk> desk = shell::Desk::open_or_report(opts);
    if (!desk) return 1;
    desk->window()->resize(1500, 860);
    desk->window()->show();

    int rc = 0;
    QTimer::singleShot(1500, &app, [&] {
        const QPixmap shot = desk->window()->grab();
        if (shot.isNull() || !shot.save(out, "PNG")) {
            std::fprintf(stderr, "cannot save %s\n", qPrintable(out));
            rc = 1;
        } else {
            std::printf("saved %s (%dx%d)\n", qPrintable(out), shot.width(), shot.height());
        }
        if (boxes > 0) rc = 1;
        app.quit();
    });
    app.exec();
    desk->shutdown();
    return rc;
}
