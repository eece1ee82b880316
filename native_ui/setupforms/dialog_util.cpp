/*
 * Gives the setup dialogs their shared buttons, boxes and key handling, plus two longer flows: a
 * backup run as long work, and the step from a dialog to the reset form. The box helpers pass
 * their text through app::box_text, and errors raised by the backup or by opening the reset form
 * are worded by error_text and shown as a warning.
 */
#include "setupforms/dialog_util.h"

#include "appapi/save.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "uikit/long_work.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace setupforms::detail {

QPushButton* button(const QString& text, const QString& variant, const QString& size) {
    return widgets::styled_btn(text, widgets::btn_opts(variant, size));
}

namespace {
// The field is the filter's QObject parent, so the filter is deleted with it and nobody has to
// keep a pointer to it.
class EnterAction : public QObject {
public:
    EnterAction(QWidget* field, std::function<void()> action) : QObject(field), m_action(std::move(action)) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        // False lets other keys reach the field as usual. True below swallows Enter, even when no
        // action was given, so the dialog's default button does not see it.
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        if (m_action) m_action();
        return true;
    }

private:
    std::function<void()> m_action;
};
} // namespace

void enter_runs(QWidget* field, std::function<void()> action) {
    if (field) new EnterAction(field, std::move(action));
}

QGroupBox* group(const QString& title) {
    QString shown = title;
    // "A & B" becomes "A && B", which Qt paints as "A & B".
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return new QGroupBox(shown);
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    uikit::warning(parent, title, app::box_text(text));
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    uikit::information(parent, title, app::box_text(text));
}

Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, app::box_text(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    uikit::fit_title(box);
    const int code = uikit::exec_dialog(&box);
    // The clicked button decides. When the box recorded none, the code returned by exec_dialog
    // stands in for it, and whatever is neither Yes nor No ends as Cancel.
    QMessageBox::StandardButton picked = QMessageBox::NoButton;
    if (box.clickedButton()) picked = box.standardButton(box.clickedButton());
    if (picked == QMessageBox::NoButton) picked = static_cast<QMessageBox::StandardButton>(code);
    if (picked == QMessageBox::Yes) return Answer::Yes;
    if (picked == QMessageBox::No) return Answer::No;
    return Answer::Cancel;
}

datadesk::Datadesk& service(datadesk::Datadesk* api) {
    if (!api) throw datadesk::ApiError(QStringLiteral("Veri servisine bağlantı yok."));
    return *api;
}

QString error_text(const std::exception& e) {
    if (auto* api_error = dynamic_cast<const datadesk::ApiError*>(&e)) return api_error->message();
    return QString::fromUtf8(e.what());
}

void backup_now(QWidget* parent, datadesk::Datadesk* api, const QString& fail_title, const QString& saved) {
    QVariantMap answer;
    try {
        // Only the sending runs inside the long work: the call is prepared before it, and finish()
        // reads the reply after it, once the outcome is known to be Done.
        datadesk::Datadesk::Call call = service(api).call(QStringLiteral("POST"), wire::paths::backup_now());
        wire::Reply reply;
        const uikit::WorkOutcome out =
            uikit::run_long_work(parent, QStringLiteral("Yedek Alınıyor"), [&](uikit::WorkProgress& p) {
                p.step(1, 1, QStringLiteral("Veritabanının yedeği alınıyor…"));
                p.no_way_back();
                reply = call.send();
            });
        // Turned into an exception so that work that did not complete takes the same warning path
        // as a refused or unreachable service.
        if (out.end != uikit::WorkOutcome::End::Done) throw datadesk::ApiError(out.error);
        answer = service(api).finish(reply);
    } catch (const std::exception& e) {
        warn(parent, fail_title, error_text(e));
        return;
    }
    inform(parent, QStringLiteral("Yedek Alındı"),
           saved + core::text(answer, QStringLiteral("backup_path"), QStringLiteral("yedekler/")));
}

void hand_over_to_reset(QDialog* dialog, const std::function<void()>& open_reset) {
    // A dialog may refuse reject(), and still being visible afterwards is how that shows. The
    // dialog is used again in the catch below, so it must outlive open_reset().
    dialog->reject();
    if (!open_reset || dialog->isVisible()) return; // kept open: its changes were not to be thrown away
    try {
        open_reset();
    } catch (const std::exception& e) {
        warn(dialog->parentWidget(), QStringLiteral("Hata"), error_text(e));
    }
}

} // namespace setupforms::detail
