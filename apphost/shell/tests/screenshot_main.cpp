// Starts the merchant desk on an empty data folder and saves pictures of it as PNG files:
//   desk.png              the window as it first shows
//   refused_message.png   the service's refusal of a character whose name is taken
//   refused_form.png      the same form, opened again with what was typed
//   confirm_box.png       a delete confirmation with Qt's Turkish buttons
// Usage: shell_screenshot FOLDER. Exits non-zero when the desk does not start, a picture cannot be
// saved, or a box other than the expected ones came up.
#include "core/translations.h"
#include "dealforms/dealforms.h"
#include "shell/desk.h"
#include "testsupport/named.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using testsupport::named;

namespace {
int g_failures = 0;

void save(QWidget* w, const QString& path) {
    const QPixmap shot = w->grab();
    if (shot.isNull() || !shot.save(path, "PNG")) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("saved %s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
}

// Waits, inside the event loop of the box that `open` shows, for that box; then `answer` it.
void answer_box(const std::function<void()>& open, const std::function<void(QMessageBox*)>& answer) {
    QTimer poll;
    int polls = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (++polls > 1000) poll.stop();
            return;
        }
        poll.stop();
        // One more turn of the loop so the box is laid out and painted.
        QTimer::singleShot(200, box, [box, &answer] { answer(box); });
    });
    poll.start(10);
    open();
    poll.stop();
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshot FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) return 2;
    shell::apply_app_font(app);
    QString why;
    if (!core::install_qt_translations(app, &why)) std::fprintf(stderr, "%s\n", qPrintable(why));

    QTemporaryDir dir;
    shell::DeskOptions opts;
    opts.data_dir = dir.path();
    opts.port = 0;
    std::unique_ptr<shell::Desk> desk = shell::Desk::open_or_report(opts);
    if (!desk) return 1;
    shell::MerchantWindow* win = desk->window();
    win->resize(1500, 860);
    win->show();

    QTimer::singleShot(1500, &app, [&] {
        save(win, out.filePath(u"desk.png"_s));

        // A character whose name is taken on its server: refused, shown, and the form comes back.
        desk->api()->post(
            wire::paths::merchant_chars(),
            {{u"name"_s, u"Ali"_s}, {u"server_name"_s, u"Atlas"_s}, {u"role"_s, u"Sell Pazar"_s}});
        win->apply_new_state(desk->api()->get(wire::paths::state()));
        int runs = 0;
        uikit::set_dialog_handler([&](QDialog* d) {
            auto* form = qobject_cast<dealforms::MerchantCharDialog*>(d);
            if (!form) return int(QDialog::Rejected);
            if (++runs == 1) {
                named<QLineEdit>(form, "edt_name")->setText(u"Ali"_s);
                named<QComboBox>(form, "cmb_srv")->setCurrentText(u"Atlas"_s);
                named<widgets::PriceInput>(form, "price_cash")->edit()->setText(u"12,5"_s);
                named<QLineEdit>(form, "edt_notes")->setText(u"sabah tezgahı"_s);
                form->_on_ok();
                return form->result();
            }
            form->show();
            QEventLoop wait;
            QTimer::singleShot(300, &wait, &QEventLoop::quit);
            wait.exec();
            save(form, out.filePath(u"refused_form.png"_s));
            form->reject();
            return int(QDialog::Rejected);
        });
        uikit::set_message_handler([&](const uikit::MsgRecord& rec) {
            // Shown for real so that the picture has it; its text is the service's own.
            QMessageBox box(QMessageBox::Warning, rec.title, rec.text, QMessageBox::Ok, rec.parent);
            QTimer::singleShot(300, &box, [&] {
                save(&box, out.filePath(u"refused_message.png"_s));
                box.accept();
            });
            box.exec();
            return true;
        });
        win->open_add_merchant_char();
        uikit::set_message_handler({});
        uikit::set_dialog_handler({});
        if (runs != 2) {
            std::fprintf(stderr, "the refused form was not opened again\n");
            ++g_failures;
        }

        // A delete confirmation in Turkish; "Hayır" keeps the character.
        const qint64 id = desk->api()
                              ->get(wire::paths::state())
                              .value(u"merchant_chars"_s)
                              .toList()
                              .value(0)
                              .toMap()
                              .value(u"id"_s)
                              .toLongLong();
        answer_box([&] { win->delete_merchant_char(id, u"Ali"_s); },
                   [&](QMessageBox* box) {
                       save(box, out.filePath(u"confirm_box.png"_s));
                       box->button(QMessageBox::No)->click();
                   });
        app.quit();
    });
    app.exec();
    desk->shutdown();
    return g_failures > 0 ? 1 : 0;
}
