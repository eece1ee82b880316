// Saves a picture of each trading tab of the desk, each list scrolled to its middle.
// Usage: desk_shots DATA_DIR OUT_PREFIX [--seed]. With --seed the folder first receives a heavy
// year of data. Pictures are OUT_PREFIX-0.png (stock), -1.png (characters), -2.png (sales).
#include "shell/desk.h"
#include "stallbook/stallbook.h"
#include "testsupport/heavy_year.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_NO_SUBTRACTOPAQUESIBLINGS"))
        qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: desk_shots DATA_DIR OUT_PREFIX [--seed]\n");
        return 2;
    }
    const QString dir = args.at(1);
    const QString prefix = args.at(2);
    if (args.contains(u"--seed"_s)) {
        QString why;
        if (!testsupport::seed_heavy_year(dir, 1, &why)) {
            std::fprintf(stderr, "seed failed: %s\n", qPrintable(why));
            return 1;
        }
    }
    shell::apply_app_font(app);
    widgets::set_message_handler([](const widgets::MsgRecord& rec) {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(rec.title), qPrintable(rec.text));
        return false;
    });

    QElapsedTimer clock;
    clock.start();
    shell::DeskOptions opts;
    opts.data_dir = dir;
    opts.port = -1;
    std::unique_ptr<shell::Desk> desk = shell::Desk::open_or_report(opts);
    if (!desk) return 1;
    shell::MerchantWindow* win = desk->window();
    win->resize(1500, 860);
    win->show();
    // The desk fills its tabs once it has painted itself.
    auto* stock = win->tabs->count() > 0 ? qobject_cast<stallbook::StockTab*>(win->tabs->widget(0)) : nullptr;
    while (stock && stock->refresh_count() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle(300);
    std::printf("open and show: %lld ms\n", static_cast<long long>(clock.elapsed()));

    int rc = 0;
    for (int page = 0; page < 3 && page < win->tabs->count(); ++page) {
        win->tabs->setCurrentIndex(page);
        settle(200);
        QWidget* tab = win->tabs->widget(page);
        const QList<QTableView*> views = tab->findChildren<QTableView*>();
        for (QTableView* v : views) {
            v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum() / 2);
        }
        settle(400);
        const QString out = prefix + u"-%1.png"_s.arg(page);
        const QPixmap shot = win->grab();
        if (shot.isNull() || !shot.save(out, "PNG")) {
            std::fprintf(stderr, "cannot save %s\n", qPrintable(out));
            rc = 1;
        } else {
            std::printf("saved %s\n", qPrintable(out));
        }
    }
    desk->shutdown();
    return rc;
}
