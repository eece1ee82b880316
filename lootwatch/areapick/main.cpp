// The region picker on its own: one picker; a selection is only saved in the farm settings.
// --help prints what it does and touches nothing.
#include "areapick/areapick.h"
#include "config/config.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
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
    if (config::print_help_if_asked(
            argc, argv,
            QStringLiteral(
                "Chat alanı seçici: masaüstünü karartır; chat satırlarının üzerine bir dikdörtgen\n"
                "sürükleyin (30 × 30 pikselden büyük), Escape vazgeçer. Seçilen alan farm\n"
                "ayarlarına (farm_ayarlari.json, \"roi\") fiziksel piksel olarak kaydedilir.\n"
                "Chat region picker: dims the desktop; drag a rectangle over the chat lines (more\n"
                "than 30 × 30 pixels), Escape cancels. The region is saved in the farm settings in\n"
                "physical pixels.\n")))
        return 0;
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
