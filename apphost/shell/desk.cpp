#include "shell/desk.h"

#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

namespace shell {

namespace {
const QString SERVICE_FAILED = u"Veri Servisi Başlatılamadı"_s;

std::atomic<int> g_openers_running{0};

// One run of the folder opener, shared by its waiter and the process on the GUI thread.
struct FolderOpen {
    enum class Stage { Queued, Running, Done, Abandoned };
    std::mutex lock;
    std::condition_variable changed;
    Stage stage = Stage::Queued;
    bool ok = false;
    QEventLoop* loop = nullptr; // a waiter on the GUI thread

    void finish(bool result) {
        std::lock_guard<std::mutex> lk(lock);
        stage = Stage::Done;
        ok = result;
        changed.notify_all();
        if (loop) loop->quit();
    }
};

// On the GUI thread. The process may outlive the wait; it deletes itself when it ends.
void launch_opener(const std::shared_ptr<FolderOpen>& op, const QString& program, const QString& path) {
    {
        std::lock_guard<std::mutex> lk(op->lock);
        if (op->stage != FolderOpen::Stage::Queued) return; // its waiter has given up
        op->stage = FolderOpen::Stage::Running;
        op->changed.notify_all();
    }
    auto* proc = new QProcess();
    ++g_openers_running;
    proc->setProgram(program);
    proc->setArguments({path});
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setProcessChannelMode(QProcess::ForwardedChannels);
    auto ended = std::make_shared<bool>(false);
    const auto end = [proc, op, ended](bool ok) {
        if (*ended) return;
        *ended = true;
        op->finish(ok);
        --g_openers_running;
        proc->deleteLater();
    };
    QObject::connect(proc, &QProcess::finished, proc, [end](int code, QProcess::ExitStatus status) {
        end(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(proc, &QProcess::errorOccurred, proc, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) end(false);
    });
    proc->start();
}
} // namespace

bool open_folder_with(const QString& program, const QString& path, int timeout_ms) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || program.isEmpty()) return false;
    auto op = std::make_shared<FolderOpen>();
    using Stage = FolderOpen::Stage;
    if (QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        op->loop = &loop;
        launch_opener(op, program, path);
        bool done = false;
        {
            std::lock_guard<std::mutex> lk(op->lock);
            done = op->stage == Stage::Done;
        }
        if (!done) {
            QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        std::lock_guard<std::mutex> lk(op->lock);
        op->loop = nullptr;
        return op->stage == Stage::Done ? op->ok : true;
    }
    QMetaObject::invokeMethod(
        app, [op, program, path] { launch_opener(op, program, path); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lk(op->lock);
    // A GUI thread this busy (or shutting down the front that waits for this request) does not
    // start it: given up, and it will not start later.
    if (!op->changed.wait_for(lk, std::chrono::seconds(5), [&] { return op->stage != Stage::Queued; })) {
        op->stage = Stage::Abandoned;
        return false;
    }
    op->changed.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return op->stage == Stage::Done; });
    return op->stage == Stage::Done ? op->ok : true;
}

int folder_openers_running() {
    return g_openers_running.load();
}

// The parts that start off the GUI thread, and what became of them.
struct Desk::Boot {
    DeskOptions options;
    std::shared_ptr<dataservice::Service> service;
    std::unique_ptr<dataservice::HttpFront> front;
    std::unique_ptr<dataservice::LanShare> lan;
    QString lan_note; // the LAN runtime's start-up decision
    QString fail_title;
    QString fail_text;
    bool ok = false;
    bool taken = false; // handed over to the desk

    void run() {
        try {
            open_parts();
        } catch (const std::exception& e) {
            close();
            fail(SERVICE_FAILED,
                 u"Veri servisi başlatılamadı, program kapanacak.\n\n"_s + QString::fromUtf8(e.what()));
        }
    }

    void open_parts() {
        if (options.boot_hook) options.boot_hook();
        QString why;
        service = dataservice::Service::open(options.data_dir, &why);
        if (!service) {
            fail(SERVICE_FAILED, u"Veri servisi başlatılamadı, program kapanacak.\n\n"_s + why +
                                     u"\n\nVeri klasörü: "_s + options.data_dir);
            return;
        }
        // Its exit code tells whether the folder opened: xdg-open answers 3 without a file manager.
        service->set_folder_opener([program = options.folder_opener](const QString& path) {
            return open_folder_with(program, path);
        });
        if (options.port < 0) {
            ok = true;
            return;
        }
        front = std::make_unique<dataservice::HttpFront>(service);
        QString where = options.host;
        if (options.lan) {
            const dataservice::LanShare::Options lan_opts =
                dataservice::LanShare::options_from_environment(options.port);
            where = lan_opts.bind;
            lan = dataservice::LanShare::start(service, *front, lan_opts, &why, &lan_note);
        }
        if (options.lan ? !lan : !front->start(options.host, options.port, &why)) {
            close();
            fail(SERVICE_FAILED,
                 u"Veri servisi "_s + where + u":"_s + QString::number(options.port) +
                     u" adresinde açılamadı, program kapanacak.\n\n"_s + why +
                     u"\n\nProgram zaten açık olabilir; değilse başka bir port seçin (--port)."_s);
            return;
        }
        service->set_http_port(front->port());
        ok = true;
    }

    void fail(const QString& title, const QString& text) {
        ok = false;
        fail_title = title;
        fail_text = text;
    }

    // In the order of shut-down: no other PC writes once the front is stopped.
    void close() {
        if (front) front->stop();
        lan.reset();
        front.reset();
        service.reset();
    }
};

void Desk::build_window(const DeskOptions& options) {
    WindowOptions wopts = options.window;
    wopts.data_dir = options.data_dir;
    m_window = std::make_unique<MerchantWindow>(nullptr, wopts);
}

std::unique_ptr<Desk> Desk::begin(const DeskOptions& options, FailureHandler on_failure) {
    std::unique_ptr<Desk> desk(new Desk());
    desk->m_on_failure = std::move(on_failure);
    desk->m_boot = std::make_shared<Boot>();
    desk->m_boot->options = options;
    // The service starts first, the window is built beside it. The context outlives the thread
    // (shutdown() joins it first); a call queued to it is dropped when it goes.
    desk->m_context = std::make_unique<QObject>();
    QObject* context = desk->m_context.get();
    Desk* self = desk.get();
    desk->m_boot_thread = std::thread([boot = desk->m_boot, context, self] {
        boot->run();
        QMetaObject::invokeMethod(
            context, [self] { self->on_boot_done(); }, Qt::QueuedConnection);
    });
    desk->build_window(options);
    return desk;
}

void Desk::on_boot_done() {
    if (!m_window) {
        // Events ran while the window was still being built: once it is there.
        QMetaObject::invokeMethod(
            m_context.get(), [this] { on_boot_done(); }, Qt::QueuedConnection);
        return;
    }
    QString title;
    QString text;
    if (finish(&title, &text)) return;
    m_failed = true;
    m_window->hide();
    if (m_on_failure) m_on_failure(title, text);
}

std::unique_ptr<Desk> Desk::open(const DeskOptions& options, QString* error_title, QString* error) {
    std::unique_ptr<Desk> desk(new Desk());
    desk->m_boot = std::make_shared<Boot>();
    desk->m_boot->options = options;
    desk->build_window(options);
    desk->m_boot->run();
    QString title;
    QString text;
    if (!desk->finish(&title, &text)) {
        desk->shutdown();
        if (error_title) *error_title = title;
        if (error) *error = text;
        return nullptr;
    }
    return desk;
}

bool Desk::finish(QString* title, QString* text) {
    join_boot();
    if (m_ready || m_failed || !m_boot || m_boot->taken) return m_ready;
    Boot& boot = *m_boot;
    if (!boot.ok) {
        *title = boot.fail_title;
        *text = boot.fail_text;
        return false;
    }
    boot.taken = true;
    m_service = std::move(boot.service);
    m_front = std::move(boot.front);
    m_lan = std::move(boot.lan);
    m_api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(m_service));
    if (!m_window || m_window->is_shut_down())
        return true; // closed while the service started: nothing to show
    m_window->api = m_api.get();
    m_window->set_lan_note(boot.lan_note);
    QString why;
    if (!m_window->start(&why)) {
        // The window stays (hidden) until shutdown(); the parts close now, in order.
        if (m_front) m_front->stop();
        m_window->api = nullptr;
        m_api.reset();
        m_lan.reset();
        m_front.reset();
        m_service.reset();
        *title = u"Veriler Yüklenemedi"_s;
        *text = why + (boot.lan_note.isEmpty() ? QString() : u"\n\nYerel ağ: "_s + boot.lan_note) +
                u"\n\nProgram kapanacak."_s;
        return false;
    }
    m_ready = true;
    return true;
}

void Desk::join_boot() {
    if (m_boot_thread.joinable()) m_boot_thread.join();
}

std::unique_ptr<Desk> Desk::open_or_report(const DeskOptions& options) {
    QString title;
    QString text;
    std::unique_ptr<Desk> desk = open(options, &title, &text);
    if (!desk) uikit::critical(nullptr, title, text);
    return desk;
}

Desk::~Desk() {
    shutdown();
}

int Desk::http_port() const {
    return m_front ? m_front->port() : 0;
}

void Desk::shutdown() {
    join_boot(); // a start still under way finishes first: its parts close below, in order
    if (m_boot && m_boot->ok && !m_boot->taken) {
        m_boot->taken = true;
        m_service = std::move(m_boot->service);
        m_front = std::move(m_boot->front);
        m_lan = std::move(m_boot->lan);
    }
    if (m_window)
        m_window->prepare_shutdown(); // in-place edits and strips saved while the service still answers
    if (m_front) m_front->stop();     // no other PC writes from here on
    m_window.reset();
    m_context.reset();
    m_api.reset();
    m_lan.reset();
    m_front.reset();
    m_service.reset(); // the last holder: the database is closed
}

void apply_app_font(QApplication& app) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QStringList families{u"Segoe UI"_s, u"Noto Sans"_s, u"DejaVu Sans"_s, u"Arial"_s};
    families << font.family() << u"Noto Color Emoji"_s << u"Segoe UI Emoji"_s;
    families.removeDuplicates();
    font.setFamilies(families);
    font.setPointSize(10);
    app.setFont(font);
}

} // namespace shell
