// Pictures of the progress dialog of long work over the desk on DIR: while a backup file is read
// (cancel offered, a count of bytes) and while the data is sent to the service (no cancel).
// Run under Xvfb: progress_shots DIR OUT_PREFIX  (writes OUT_PREFIX_reading.png, _sending.png).
#include "../common/desk_run.h"
#include "uikit/long_work.h"

#include <QApplication>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    shell::apply_app_font(app);
    benchdesk::report_boxes();
    std::unique_ptr<shell::Desk> desk = benchdesk::open_shown_desk(QString::fromLocal8Bit(argv[1]));
    if (!desk) return 1;
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    std::atomic<int> shot{0};
    // The window's side: a picture of the screen once the dialog shows what the work said.
    QTimer look;
    int taken = 0;
    QObject::connect(&look, &QTimer::timeout, &app, [&] {
        QWidget* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"dlg_long_work"_s && w->isVisible()) dialog = w;
        if (!dialog || shot <= taken) return;
        QCoreApplication::processEvents();
        const QString name = taken == 0 ? u"_reading.png"_s : u"_sending.png"_s;
        QGuiApplication::primaryScreen()->grabWindow(0).save(prefix + name);
        ++taken;
    });
    look.start(300);
    const auto wait_taken = [&](int n) {
        for (int i = 0; i < 300 && taken < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    const uikit::WorkOutcome out =
        uikit::run_long_work(desk->window(), u"JSON Yedek Yükle"_s, [&](uikit::WorkProgress& p) {
            p.step(2, 3,
                   u"Yedek dosyası çözümleniyor (%1)…"_s.arg(
                       QLocale(QLocale::Turkish).formattedDataSize(93'400'000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            shot = 1;
            wait_taken(1);
            p.step(3, 3, u"Veriler veri servisine yükleniyor…"_s);
            p.no_way_back();
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            shot = 2;
            wait_taken(2);
        });
    desk->shutdown();
    return out.done() && taken == 2 ? 0 : 1;
}
