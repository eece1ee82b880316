#include "setupforms/dialog_util.h"

#include "appapi/save.h"
#include "widgets/messages.h"
#include "widgets/widgets.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>

namespace setupforms::detail {

QPushButton* button(const QString& text, const QString& variant, const QString& size) {
    widgets::BtnOpts opts;
    opts.variant = variant;
    opts.size = size;
    return widgets::styled_btn(text, opts);
}

QGroupBox* group(const QString& title) {
    QString shown = title;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return new QGroupBox(shown);
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    widgets::warning(parent, title, app::box_text(text));
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    widgets::information(parent, title, app::box_text(text));
}

Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, app::box_text(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    const int code = widgets::exec_dialog(&box);
    QMessageBox::StandardButton picked = QMessageBox::NoButton;
    if (box.clickedButton()) picked = box.standardButton(box.clickedButton());
    if (picked == QMessageBox::NoButton) picked = static_cast<QMessageBox::StandardButton>(code);
    if (picked == QMessageBox::Yes) return Answer::Yes;
    if (picked == QMessageBox::No) return Answer::No;
    return Answer::Cancel;
}

} // namespace setupforms::detail
