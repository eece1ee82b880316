#pragma once
// What the farm window's tests share: a farm data folder of its own, a scanner without a real
// engine or screen, a store that counts its reads and fails on request, a beeper that records,
// message boxes answered in code and standard output caught as text.
#include "chatreader/scanner.h"
#include "config/config.h"
#include "core/beeper/beeper.h"
#include "database/database.h"
#include "farcast/farcast.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/worker.h"
#include "uikit/messages.h"

#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace farmtest {

using LinesFn = std::function<QList<chatreader::OcrEngineLine>(const cv::Mat&)>;

// An engine that answers what the test's function says (nothing by default).
class Engine : public chatreader::OcrEngine {
public:
    explicit Engine(std::shared_ptr<LinesFn> fn) : m_fn(std::move(fn)) {}
    QList<chatreader::OcrEngineLine> recognize(const cv::Mat& bgr) override {
        return *m_fn ? (*m_fn)(bgr) : QList<chatreader::OcrEngineLine>{};
    }

private:
    std::shared_ptr<LinesFn> m_fn;
};

class Platform : public chatreader::OcrPlatform {
public:
    explicit Platform(std::shared_ptr<LinesFn> fn) : m_fn(std::move(fn)) {}
    QStringList available_recognizer_languages() override { return {QStringLiteral("en-US")}; }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_language(const QString&) override {
        return std::make_unique<Engine>(m_fn);
    }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_user_profile_languages() override {
        return nullptr;
    }
    QString unavailable_reason() override { return QString(); }

private:
    std::shared_ptr<LinesFn> m_fn;
};

// What the fake screen gives: a frame for each grab (a dark image of the asked size by default).
struct Screen {
    std::mutex lock;
    std::function<cv::Mat(const QRect&)> frame;
    QList<QRect> grabs;
    QRect desktop{0, 0, 1920, 1080};
};

class Grabber : public chatreader::ScreenGrabber {
public:
    explicit Grabber(std::shared_ptr<Screen> screen) : m_screen(std::move(screen)) {}
    QRect desktop() override { return m_screen->desktop; }
    cv::Mat grab(const QRect& rect) override {
        std::function<cv::Mat(const QRect&)> fn;
        {
            std::lock_guard l(m_screen->lock);
            m_screen->grabs.append(rect);
            fn = m_screen->frame;
        }
        if (fn) return fn(rect);
        return cv::Mat(rect.height(), rect.width(), CV_8UC4, cv::Scalar(12, 14, 20, 255));
    }
    void close() override {}

private:
    std::shared_ptr<Screen> m_screen;
};

struct FakeScan {
    std::shared_ptr<LinesFn> lines = std::make_shared<LinesFn>();
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();

    chatreader::ScannerSeams seams() const {
        chatreader::ScannerSeams s;
        s.ocr_platform = std::make_unique<Platform>(lines);
        auto scr = screen;
        s.make_grabber = [scr] { return std::make_unique<Grabber>(scr); };
        return s;
    }
};

// The real store, counting reads and failing writes when told.
class Store : public database::DatabaseManager {
public:
    using database::DatabaseManager::DatabaseManager;

    std::atomic<int> consolidated_reads{0};
    std::atomic<bool> fail_add_drop{false};
    std::atomic<bool> fail_add_coin{false};
    std::atomic<bool> fail_reads{false};
    std::atomic<bool> fail_end_session{false};

    QList<database::ConsolidatedDropRow>
    get_session_drops_consolidated(database::SessionId id, const database::DropQuery& q) override {
        ++consolidated_reads;
        if (fail_reads) throw database::DatabaseError(QStringLiteral("okuma hatası"));
        return database::DatabaseManager::get_session_drops_consolidated(id, q);
    }
    void add_drop(database::SessionId id, const QString& item, const database::DropBooking& d) override {
        if (fail_add_drop) throw database::DatabaseError(QStringLiteral("disk dolu"));
        database::DatabaseManager::add_drop(id, item, d);
    }
    void add_coin(database::SessionId id, qint64 amount, const QString& who, bool is_me) override {
        if (fail_add_coin) throw database::DatabaseError(QStringLiteral("disk dolu"));
        database::DatabaseManager::add_coin(id, amount, who, is_me);
    }
    void end_session(database::SessionId id, const database::SessionTotals& t) override {
        if (fail_end_session) throw database::DatabaseError(QStringLiteral("kilitli"));
        database::DatabaseManager::end_session(id, t);
        std::lock_guard l(ended_lock);
        ended.append({id, t});
    }
    std::mutex ended_lock;
    QList<std::pair<database::SessionId, database::SessionTotals>> ended;
};

// Every tone asked for, in order.
class RecordingBeeper : public beeper::Beeper {
public:
    bool available() override { return true; }
    bool tone(int freq, int) override {
        std::lock_guard l(lock);
        tones.append(freq);
        return true;
    }
    bool pause(int) override { return true; }
    int count() {
        beeper::wait_idle();
        std::lock_guard l(lock);
        return int(tones.size());
    }
    std::mutex lock;
    QList<int> tones;
};

// A farm data folder, a settings file written before the window is made, and the window's seams.
struct Farm {
    explicit Farm(const QVariantMap& settings = {}) {
        config::set_data_dir(dir.path());
        if (!settings.isEmpty()) config::save_config(settings);
        previous_beeper = beeper::set_beeper(beeps);
    }
    ~Farm() {
        window.reset();
        beeper::wait_idle();
        beeper::set_beeper(previous_beeper);
        config::set_data_dir(QString());
    }
    harvestdesk::Seams seams() {
        harvestdesk::Seams s;
        auto scan_copy = scan;
        s.scanner_seams = [scan_copy] { return scan_copy.seams(); };
        Store** out = &store;
        s.make_database = [out](const QString& path) {
            auto db = std::make_unique<Store>(path);
            *out = db.get();
            return std::unique_ptr<database::DatabaseManager>(std::move(db));
        };
        if (live_port > 0) {
            const int port = live_port;
            s.make_live_server = [port](std::function<QVariant()> provider) {
                return std::make_unique<farcast::LiveFarcast>(std::move(provider),
                                                              QStringLiteral("127.0.0.1"), port);
            };
        }
        return s;
    }
    harvestdesk::MainWindow& open(std::function<void()> on_closed = {}) {
        window = std::make_unique<harvestdesk::MainWindow>(dir.path(), std::move(on_closed), seams());
        return *window;
    }
    // A store opened before the window, to prepare sessions; closed again by the caller.
    std::unique_ptr<database::DatabaseManager> raw_store() {
        return std::make_unique<database::DatabaseManager>(QStringLiteral("lootwatch.db"));
    }

    QTemporaryDir dir;
    int live_port = 0; // the first port the live server tries; 0: the window's own choice
    FakeScan scan;
    Store* store = nullptr;
    std::shared_ptr<RecordingBeeper> beeps = std::make_shared<RecordingBeeper>();
    std::shared_ptr<beeper::Beeper> previous_beeper;
    uikit::MessageRecorder boxes{true};
    std::unique_ptr<harvestdesk::MainWindow> window;
};

// The farm window of `farm` reading the real screen with Tesseract.
inline harvestdesk::MainWindow& open_on_screen(Farm& farm) {
    harvestdesk::Seams seams = farm.seams();
    seams.scanner_seams = {};
    farm.window = std::make_unique<harvestdesk::MainWindow>(farm.dir.path(), std::function<void()>{}, seams);
    return *farm.window;
}

// The running worker has made `n` more passes over the region.
inline bool passes(const harvestdesk::MainWindow& w, int n) {
    if (!w.worker) return false;
    const quint64 until = w.worker->passes() + quint64(n);
    const QDeadlineTimer deadline(60000);
    while (!(w.worker && w.worker->passes() >= until)) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The mini bar dragged by the user to `to`, as its mouse handlers move it.
inline void drag_mini_bar(harvestdesk::MiniWidget& bar, const QPoint& to) {
    bar.drag_position = QPoint();
    bar.move(to);
    bar.drag_position.reset();
}

inline QVariantMap region(int x = 0, int y = 0, int w = 600, int h = 250) {
    return {{QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), w},
            {QStringLiteral("height"), h}};
}

// The capture rectangle of a region.
inline QRect capture(const QVariantMap& region) {
    return chatreader::capture_rect(region).value_or(QRect());
}

inline chatreader::ChatEvent coin(qint64 amount, bool is_me = true, const QString& member = QString()) {
    chatreader::ChatEvent e{{QStringLiteral("type"), QStringLiteral("COIN")},
                            {QStringLiteral("amount"), amount},
                            {QStringLiteral("is_me"), is_me}};
    if (!member.isEmpty()) e.insert(QStringLiteral("member"), member);
    return e;
}

inline chatreader::ChatEvent drop(const QString& item, qint64 qty = 1, bool is_me = true,
                                  const QString& member = QString(), bool allowed = true) {
    chatreader::ChatEvent e{
        {QStringLiteral("type"), is_me ? QStringLiteral("DROP") : QStringLiteral("PARTY_DROP")},
        {QStringLiteral("is_me"), is_me},
        {QStringLiteral("item"), item},
        {QStringLiteral("quantity"), qty},
        {QStringLiteral("is_allowed"), allowed}};
    if (!member.isEmpty()) e.insert(QStringLiteral("member"), member);
    return e;
}

// The texts of one model row.
inline QStringList row_texts(const uikit::CellsModel* model, int row) {
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c)
        out.append(model->text(row, c));
    return out;
}

// Standard output of the enclosed code, read back as text.
class StdoutCatcher {
public:
    StdoutCatcher() {
        std::fflush(stdout);
        m_file.open();
        m_saved = dup(fileno(stdout));
        dup2(m_file.handle(), fileno(stdout));
    }
    QString text() {
        if (m_saved >= 0) {
            std::fflush(stdout);
            dup2(m_saved, fileno(stdout));
            close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_text = QString::fromUtf8(m_file.readAll());
        }
        return m_text;
    }
    ~StdoutCatcher() { text(); }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};

} // namespace farmtest
