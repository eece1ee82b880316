#include "uikit/long_work.h"

#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace uikit {

namespace {

struct WorkCancelled {};

constexpr int LOOK_MS = 20; // how often the window looks at the work

} // namespace

// Written by the work, read by the window's thread, which looks every few milliseconds: the
// locks stay where the thread checker sees them, and a burst of counts costs one repaint.
struct WorkProgress::Shared {
    mutable std::mutex lock;
    QString text;
    qint64 done = 0;
    qint64 total = 0;
    bool cancellable = true;
    bool cancel_asked = false;
    quint64 seen_version = 0; // the window's side: the version it shows
    quint64 version = 0;      // counts every change above
    bool ended = false;
};

WorkProgress::WorkProgress() : shared(std::make_shared<Shared>()) {}
WorkProgress::~WorkProgress() = default;

void WorkProgress::step(int index, int steps, const QString& text) {
    {
        std::lock_guard<std::mutex> lk(shared->lock);
        shared->text = u"Adım %1 / %2: %3"_s.arg(index).arg(steps).arg(text);
        shared->done = 0;
        shared->total = 0;
        ++shared->version;
    }
}

void WorkProgress::count(qint64 done, qint64 total) {
    {
        std::lock_guard<std::mutex> lk(shared->lock);
        shared->done = done;
        shared->total = total;
        ++shared->version;
    }
}

void WorkProgress::no_way_back() {
    {
        std::lock_guard<std::mutex> lk(shared->lock);
        if (shared->cancel_asked) throw WorkCancelled();
        shared->cancellable = false;
        ++shared->version;
    }
}

bool WorkProgress::cancelled() const {
    std::lock_guard<std::mutex> lk(shared->lock);
    return shared->cancel_asked;
}

void WorkProgress::stop_if_cancelled() const {
    if (cancelled()) throw WorkCancelled();
}

namespace {

// The progress dialog: closing it (the title bar's button, Escape) asks to cancel, as the button does.
class WorkDialog : public QDialog {
public:
    WorkDialog(QWidget* parent, const QString& title, std::shared_ptr<WorkProgress::Shared> shared)
        : QDialog(parent), m_shared(std::move(shared)) {
        setObjectName(u"dlg_long_work"_s);
        setWindowTitle(title);
        setWindowModality(Qt::ApplicationModal);
        setMinimumWidth(420);
        auto* lay = new QVBoxLayout(this);
        m_step = new QLabel(this);
        m_step->setObjectName(u"lbl_work_step"_s);
        m_step->setTextFormat(Qt::PlainText);
        m_step->setWordWrap(true);
        lay->addWidget(m_step);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(u"bar_work"_s);
        lay->addWidget(m_bar);
        auto* row = new QHBoxLayout();
        row->addStretch();
        m_cancel = new QPushButton(u"❌ İptal"_s, this);
        m_cancel->setObjectName(u"btn_work_cancel"_s);
        m_cancel->setAutoDefault(false);
        row->addWidget(m_cancel);
        lay->addLayout(row);
        connect(m_cancel, &QPushButton::clicked, this, [this] { ask_cancel(); });
        show_progress();
    }

    void show_progress() {
        QString text;
        qint64 done = 0, total = 0;
        bool cancellable = false, asked = false;
        {
            std::lock_guard<std::mutex> lk(m_shared->lock);
            text = m_shared->text;
            done = m_shared->done;
            total = m_shared->total;
            cancellable = m_shared->cancellable;
            asked = m_shared->cancel_asked;
        }
        m_step->setText(text.isEmpty() ? u"Hazırlanıyor…"_s : text);
        if (total > 0) {
            // A count of bytes may pass what an int holds: the bar shows it in parts of a thousand.
            const bool scaled = total > 1'000'000'000;
            m_bar->setRange(0, scaled ? 1000 : int(total));
            m_bar->setValue(scaled ? int(done * 1000 / total) : int(std::min(done, total)));
            const QLocale tr(QLocale::Turkish);
            m_bar->setFormat(tr.toString(done) + u" / "_s + tr.toString(total));
        } else {
            m_bar->setRange(0, 0);
            m_bar->setFormat(QString());
        }
        m_cancel->setVisible(cancellable);
        m_cancel->setEnabled(!asked);
        if (asked) m_cancel->setText(u"İptal ediliyor…"_s);
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        ask_cancel();
        e->ignore(); // the dialog goes when the work has ended
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape)
            ask_cancel();
        else
            QDialog::keyPressEvent(e);
    }
    void reject() override { ask_cancel(); }

private:
    void ask_cancel() {
        {
            std::lock_guard<std::mutex> lk(m_shared->lock);
            if (!m_shared->cancellable) return;
            m_shared->cancel_asked = true;
        }
        show_progress();
    }

    std::shared_ptr<WorkProgress::Shared> m_shared;
    QLabel* m_step = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace

WorkOutcome run_long_work(QWidget* parent, const QString& title,
                          const std::function<void(WorkProgress&)>& work, int show_after_ms) {
    WorkProgress progress;
    const std::shared_ptr<WorkProgress::Shared> shared = progress.shared;
    WorkOutcome outcome; // written by the work before it ends, read after the join
    std::thread worker([&progress, &outcome, &work, shared] {
        try {
            work(progress);
        } catch (const WorkCancelled&) {
            outcome.end = WorkOutcome::End::Cancelled;
        } catch (const std::exception& e) {
            outcome.end = WorkOutcome::End::Failed;
            outcome.error = QString::fromUtf8(e.what());
        } catch (...) {
            outcome.end = WorkOutcome::End::Failed;
            outcome.error = u"Beklenmeyen bir hata oluştu."_s;
        }
        std::lock_guard<std::mutex> lk(shared->lock);
        shared->ended = true;
    });

    QEventLoop loop;
    QPointer<WorkDialog> dialog;
    QElapsedTimer since;
    since.start();
    bool ended = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        bool changed = false;
        {
            std::lock_guard<std::mutex> lk(shared->lock);
            ended = shared->ended;
            changed = shared->version != shared->seen_version;
            shared->seen_version = shared->version;
        }
        if (ended)
            loop.quit();
        else if (dialog && changed)
            dialog->show_progress();
        else if (!dialog && since.elapsed() >= show_after_ms)
            loop.quit(); // time for the dialog
    });
    look.start(LOOK_MS);
    // Until the dialog shows, the window paints but keeps the user's input for later: nothing
    // typed is lost, and nothing clicked starts other work meanwhile.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!ended) {
        dialog = new WorkDialog(parent, title, shared);
        dialog->show();
        while (!ended)
            loop.exec();
    }
    look.stop();
    worker.join();
    delete dialog.data();
    return outcome;
}

} // namespace uikit
