// The region picker on its own: one picker; a selection is only saved in the farm settings.
// --help prints what it does and touches nothing.
#include "areapick/areapick.h"
#include "config/config.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// The picker is a tool window, which does not count for quitting on the last window closed.
class QuitOnClose : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
        const QString text =
            QStringLiteral("Kullanım / Usage: ") + QString::fromLocal8Bit(argv[0]) +
            QStringLiteral(
                " [Qt seçenekleri / Qt options]\n"
                "\n"
                "Chat alanı seçici: masaüstünü karartır; chat satırlarının üzerine bir dikdörtgen\n"
                "sürükleyin (30 × 30 pikselden büyük), Escape vazgeçer. Seçilen alan farm\n"
                "ayarlarına (farm_ayarlari.json, \"roi\") fiziksel piksel olarak kaydedilir.\n"
                "Chat region picker: dims the desktop; drag a rectangle over the chat lines (more\n"
                "than 30 × 30 pixels), Escape cancels. The region is saved in the farm settings in\n"
                "physical pixels. Veri klasörü / data folder:\n  ") +
            config::default_data_dir() +
            QStringLiteral("\n"
                           "\n"
                           "  -h, --help   Bu yardım; pencere açılmaz, hiçbir şey yazılmaz.\n"
                           "               This help; no window opens, nothing is written.\n");
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    try {
        areapick::Areapick picker;
        QuitOnClose quit;
        picker.installEventFilter(&quit);
        picker.show();
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
