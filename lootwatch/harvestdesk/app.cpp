// The farm window as a program of its own, and the launcher's --farm start.
#include "core/translations.h"
#include "harvestdesk/crashlog.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/ui_util.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// An exception that reaches the event dispatch is reported instead of ending the program.
class FarmApplication : public QApplication {
public:
    FarmApplication(int& argc, char** argv, bool hook) : QApplication(argc, argv), m_hook(hook) {}
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            const QString where =
                receiver ? QString::fromLatin1(receiver->metaObject()->className()) : u"?"_s;
            if (m_hook)
                report_exception(std::current_exception(), where);
            else
                default_handler(u"hata"_s, error_report(std::current_exception()), QString());
        }
        return false;
    }

private:
    bool m_hook;
};

} // namespace

int run_farm_window(int argc, char** argv, const QString& data_dir, bool install_hook,
                    const std::function<void(QApplication&)>& prepare) {
    qputenv("QT_STYLE_OVERRIDE", "Fusion");
    FarmApplication app(argc, argv, install_hook);
    if (!install_hook && argc > 1) {
        // The program's own start: what Qt did not take as one of its options is refused before a
        // window opens or the data folder is made.
        const QString text = u"Bilinmeyen seçenek / unknown option: "_s + QString::fromLocal8Bit(argv[1]) +
                             u"\nYardım / help: "_s + QString::fromLocal8Bit(argv[0]) + u" --help\n"_s;
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 2;
    }
    if (install_hook) install_exception_hook();
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    QApplication::setFont(QFont(u"Segoe UI"_s, 9));
    if (prepare) prepare(app);
    QString why;
    if (!core::install_qt_translations(app, &why)) print_line(why);
    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>(data_dir);
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        print_line(u"Farm penceresi açılamadı: "_s + what);
        uikit::critical(nullptr, u"Farm Penceresi Açılamadı"_s, box_text(what));
        return 1;
    }
    window->show();
    return app.exec();
}

} // namespace harvestdesk
