#pragma once
// What the dialog tests share: a data service double that answers chosen shapes and notes every
// request, a shell window that is also the App, and answers for the Yes/No/Cancel question.
#include "datadesk/datadesk.h"
#include "testsupport/fake_app.h"
#include "uikit/messages.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

namespace support {

using namespace Qt::StringLiterals;

// Answers each request with `answer` (404 when unset) and keeps what was asked.
class FakeService : public wire::Handler {
public:
    std::function<wire::Reply(const wire::Request&)> answer;
    QList<wire::Request> seen;

    wire::Reply handle(const wire::Request& r) override {
        seen.append(r);
        if (answer) return answer(r);
        return wire::Reply::error(404, u"Endpoint bulunamadı: "_s + r.path);
    }
    QList<wire::Request> to(const QString& path) const {
        QList<wire::Request> out;
        for (const auto& r : seen)
            if (r.path == path) out.append(r);
        return out;
    }
};

// A client over a FakeService.
struct FakeDesk {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    datadesk::Datadesk desk{std::make_shared<datadesk::InProcessTransport>(service)};
    datadesk::Datadesk* api() { return &desk; }
};

// A shell window that is the App itself, as the real one is.
class AppWindow : public QWidget, public testsupport::FakeApp {
public:
    QWidget* window_widget() override { return this; }
};

// Answers the Yes/No/Cancel question box by clicking `pick`; other dialogs are rejected.
class QuestionAnswer {
public:
    explicit QuestionAnswer(QMessageBox::StandardButton pick) {
        m_prev = uikit::set_dialog_handler([this, pick](QDialog* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            if (!box) {
                d->reject();
                return d->result();
            }
            ++asked;
            title = box->windowTitle();
            text = box->text();
            if (QAbstractButton* b = box->button(pick)) b->click();
            return box->result();
        });
    }
    ~QuestionAnswer() { uikit::set_dialog_handler(m_prev); }
    int asked = 0;
    QString title;
    QString text;

private:
    uikit::DialogHandler m_prev;
};

inline QPushButton* button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

} // namespace support
