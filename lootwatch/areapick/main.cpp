// The region picker on its own: one picker; a selection is only saved in the farm settings.
#include "areapick/areapick.h"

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
