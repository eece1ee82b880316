/*
 * A test makes a Farm, which points the configuration at a temporary folder, writes the given
 * settings and swaps in the recording beeper; open() then builds the window from the factories of
 * seams(). What the engine recognizes and the screen shows is held behind shared pointers, so a
 * test can still steer both after the window exists. Values such as live_port and
 * worker_stop_wait_ms are copied when seams() runs and must be set before open(). The free
 * functions then feed events, wait for the worker and reach widgets by object name. Teardown goes
 * backwards: window, beeper, data folder.
 */
#pragma once
// What the farm window's tests share: a farm data folder of its own, a scanner without a real
// engine or screen, a store that counts its reads and fails on request, a beeper that records,
// message boxes answered in code and standard output caught as text.
#include "chatreader/scanner.h"
#include "config/config.h"
#include "core/beeper/beeper.h"
#include "database/database.h"
#include "farcast/farcast.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/farm_tab.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/settings_tab.h"
#include "harvestdesk/share_tab.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/worker.h"
#include "uikit/messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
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
    // The function is shared, not copied: a test that assigns a new one to FakeScan::lines also
    // changes the answers of engines already handed out.
    explicit Engine(std::shared_ptr<LinesFn> fn) : m_fn(std::move(fn)) {}
    QList<chatreader::OcrEngineLine> recognize(const cv::Mat& bgr) override {
        // Calling an empty std::function throws, so it is tested first and an empty one reads as a
        // picture without text. The shared pointer itself is not tested and must not be null.
        return *m_fn ? (*m_fn)(bgr) : QList<chatreader::OcrEngineLine>{};
    }

private:
    std::shared_ptr<LinesFn> m_fn;
};

// Offers one recognizer language and makes an Engine for whatever language is asked for, so the
// engine comes from the language road and not from the user's profile.
class Platform : public chatreader::OcrPlatform {
public:
    explicit Platform(std::shared_ptr<LinesFn> fn) : m_fn(std::move(fn)) {}
    QStringList available_recognizer_languages() override { return {QStringLiteral("en-US")}; }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_language(const QString&) override {
        return std::make_unique<Engine>(m_fn);
    }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_user_profile_languages() override {
        // Null means no engine by this road; a scanner that got one for the listed language has no
        // need of it.
        return nullptr;
    }
    QString unavailable_reason() override { return QString(); }

private:
    std::shared_ptr<LinesFn> m_fn;
};

// What the fake screen gives: a frame for each grab (a dark image of the asked size by default).
struct Screen {
    // Guards `frame` and `grabs`. A test that changes or reads them while a scan runs takes it as
    // well.
    std::mutex lock;
    std::function<cv::Mat(const QRect&)> frame;
    // The asked rectangles in order, noted before the picture is made, so a grab whose `frame`
    // function throws is in the list too.
    QList<QRect> grabs;
    QRect desktop{0, 0, 1920, 1080};
};

class Grabber : public chatreader::ScreenGrabber {
public:
    explicit Grabber(std::shared_ptr<Screen> screen) : m_screen(std::move(screen)) {}
    QRect desktop() override { return m_screen->desktop; }
    cv::Mat grab(const QRect& rect) override {
        // The function is copied out under the lock and called after its release. A `frame`
        // function may therefore take the lock itself, which would hang on this non-recursive
        // mutex otherwise, and a slow one does not hold up a test that reads `grabs`.
        std::function<cv::Mat(const QRect&)> fn;
        {
            std::lock_guard l(m_screen->lock);
            m_screen->grabs.append(rect);
            fn = m_screen->frame;
        }
        if (fn) return fn(rect);
        // cv::Mat takes rows before columns: a 600x250 rectangle gives 250 rows of 600 pixels. The
        // four channels are blue, green, red and an opaque alpha.
        return cv::Mat(rect.height(), rect.width(), CV_8UC4, cv::Scalar(12, 14, 20, 255));
    }
    void close() override {}

private:
    std::shared_ptr<Screen> m_screen;
};

// The test's handles on the false scanner. A copy shares the same function and screen, because
// just the pointers are copied; Farm::seams() relies on that.
struct FakeScan {
    std::shared_ptr<LinesFn> lines = std::make_shared<LinesFn>();
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();

    // Builds a fresh set on each call, since the platform is held by a unique_ptr and goes to one
    // scanner. The grabber factory holds its own reference to the screen, so it keeps working when
    // this FakeScan is gone.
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

    // Counted before the failure check, so a read that was made to fail is in the number as well.
    std::atomic<int> consolidated_reads{0};
    // The four flags are looked at on each call: while one is set its calls throw, and clearing it
    // lets the next call through to the real store. They are atomic so that a test can flip them
    // during a session.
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
        // Thrown before the real store is reached, so a refused drop leaves nothing behind in the
        // database.
        if (fail_add_drop) throw database::DatabaseError(QStringLiteral("disk dolu"));
        database::DatabaseManager::add_drop(id, item, d);
    }
    void add_coin(database::SessionId id, qint64 amount, const QString& who, bool is_me) override {
        if (fail_add_coin) throw database::DatabaseError(QStringLiteral("disk dolu"));
        database::DatabaseManager::add_coin(id, amount, who, is_me);
    }
    void end_session(database::SessionId id, const database::SessionTotals& t) override {
        if (fail_end_session) throw database::DatabaseError(QStringLiteral("kilitli"));
        // The real store goes first: a session is entered in `ended` when its end was written, and
        // an exception from either place leaves the list as it was.
        database::DatabaseManager::end_session(id, t);
        std::lock_guard l(ended_lock);
        ended.append({id, t});
    }
    // Guards `ended`; taken after the database call, so it is not held while the store works.
    std::mutex ended_lock;
    QList<std::pair<database::SessionId, database::SessionTotals>> ended;
};

// Every tone asked for, in order.
class RecordingBeeper : public beeper::Beeper {
public:
    bool available() override { return true; }
    // Returns at once and drops the duration, so a test does not sit through the sound; the
    // frequency alone is kept. Pauses succeed too but leave no entry.
    bool tone(int freq, int) override {
        std::lock_guard l(lock);
        tones.append(freq);
        return true;
    }
    bool pause(int) override { return true; }
    int count() {
        // Waits for the outstanding beeps before taking the lock. In the other order tone() would
        // wait for the lock while this method waits for tone(), and neither would go on.
        beeper::wait_idle();
        std::lock_guard l(lock);
        return int(tones.size());
    }
    std::mutex lock;
    QList<int> tones;
};

// A farm data folder, a settings file written before the window is made, and the window's seams.
struct Farm {
    // The folder is set before the settings are saved, so they land in the temporary folder and
    // not in the user's own. With an empty map no file is written, and the window starts without
    // one. The beeper in use until now is kept for the destructor.
    explicit Farm(const QVariantMap& settings = {}) {
        config::set_data_dir(dir.path());
        if (!settings.isEmpty()) config::save_config(settings);
        previous_beeper = beeper::set_beeper(beeps);
    }
    // The order matters. The window goes first, while its store, folder and beeper still stand;
    // outstanding tones then end on the recorder before the earlier beeper comes back. The data
    // folder setting is released last, and the folder itself is deleted afterwards with the
    // members.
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
        // The address of the member is captured, not its value, because the database is made
        // later, when the window calls the factory. The Farm must therefore outlive the use of
        // these seams.
        Store** out = &store;
        s.make_database = [out](const QString& path) {
            auto db = std::make_unique<Store>(path);
            *out = db.get();
            // The raw pointer was taken before this move, as `db` is empty afterwards. Ownership
            // goes to the caller; `store` merely watches.
            return std::unique_ptr<database::DatabaseManager>(std::move(db));
        };
        s.worker_stop_wait_ms = worker_stop_wait_ms;
        // With 0 the factory stays unset and the window picks its server itself. With a port the
        // server is bound to the loopback interface, and the port is copied so that a later change
        // of the member does not reach this factory.
        if (live_port > 0) {
            const int port = live_port;
            s.make_live_server = [port](farcast::DataProvider provider) {
                return std::make_unique<farcast::LiveFarcast>(std::move(provider),
                                                              QStringLiteral("127.0.0.1"), port);
            };
        }
        return s;
    }
    harvestdesk::MainWindow& open(std::function<void()> on_closed = {}) {
        // On a second call the new window is built before the old one is destroyed, since the
        // assignment follows the construction. References from the earlier call are then dead, and
        // `store` points to the newer database.
        window = std::make_unique<harvestdesk::MainWindow>(dir.path(), std::move(on_closed), seams());
        return *window;
    }
    // A store opened before the window, to prepare sessions; closed again by the caller.
    std::unique_ptr<database::DatabaseManager> raw_store() {
        // A plain DatabaseManager, not a Store: its reads are not counted, the failure flags do
        // not touch it and `store` stays as it is.
        return std::make_unique<database::DatabaseManager>(QStringLiteral("lootwatch.db"));
    }

    // Declared first, so it is destroyed last and the folder outlives the members that may have
    // files in it.
    QTemporaryDir dir;
    int live_port = 0; // the first port the live server tries; 0: the window's own choice
    int worker_stop_wait_ms = 3000;
    FakeScan scan;
    // Not owned. Null until the window has asked for its database, and usable for as long as the
    // owner keeps that database.
    Store* store = nullptr;
    std::shared_ptr<RecordingBeeper> beeps = std::make_shared<RecordingBeeper>();
    std::shared_ptr<beeper::Beeper> previous_beeper;
    uikit::MessageRecorder boxes{true};
    std::unique_ptr<harvestdesk::MainWindow> window;
};

// The farm window of `farm` reading the real screen with Tesseract.
inline harvestdesk::MainWindow& open_on_screen(Farm& farm) {
    harvestdesk::Seams seams = farm.seams();
    // Drops the scanner factory alone, so the window makes its real scanner while the counting
    // store and the other seams stay. The window is still kept in the Farm, whose destructor then
    // tears it down in the usual order.
    seams.scanner_seams = {};
    farm.window = std::make_unique<harvestdesk::MainWindow>(farm.dir.path(), std::function<void()>{}, seams);
    return *farm.window;
}

// The running worker has made `n` more passes over the region.
inline bool passes(const harvestdesk::MainWindow& w, int n) {
    // Without a worker there is nothing to wait for, so the answer comes at once and not after the
    // full minute.
    if (!w.worker()) return false;
    // The goal counts from the moment of the call: with 7 passes done and `n` 2, the wait ends at
    // 9.
    const quint64 until = w.worker()->passes() + quint64(n);
    const QDeadlineTimer deadline(60000);
    // The worker is fetched anew on each turn, as the events handled below may end the session and
    // take it away. The loop then runs on to the deadline and gives false, unless a worker with
    // enough passes turns up.
    while (!(w.worker() && w.worker()->passes() >= until)) {
        if (deadline.hasExpired()) return false;
        // Keeps the window alive during the wait: what is queued for this thread, such as signals
        // from the worker, is delivered here. Sleeping alone would hold it back.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The mini bar dragged by the user to `to` with the left button: pressed at its corner, moved, let go.
inline void drag_mini_bar(harvestdesk::MiniWidget& bar, const QPoint& to) {
    const auto send = [&bar](QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                             Qt::MouseButtons buttons) {
        // Worked out anew for each event, because the bar moves in between. Dragged from (100,100)
        // to (300,200), the press is at local (0,0) and the move at (200,100); if the bar has
        // followed, the release is at (0,0) again.
        const QPointF local = QPointF(global - bar.frameGeometry().topLeft());
        QMouseEvent ev(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&bar, &ev);
    };
    send(QEvent::MouseButtonPress, bar.frameGeometry().topLeft(), Qt::LeftButton, Qt::LeftButton);
    // In Qt `button` names the button that caused the event and `buttons` those held down: a move
    // has no cause but the left one held, the release has the left one as cause and none held.
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

inline QVariantMap region(int x = 0, int y = 0, int w = 600, int h = 250) {
    // The keys are those of the "roi" setting, so the map can go straight into the settings of a
    // Farm.
    return {{QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), w},
            {QStringLiteral("height"), h}};
}

// The capture rectangle of a region.
inline QRect capture(const QVariantMap& region) {
    // A region for which the scanner gives no rectangle becomes a null QRect, which a test can
    // compare without unpacking an optional.
    return chatreader::capture_rect(region).value_or(QRect());
}

// A coin event; no member: the player's own.
inline chatreader::ChatEvent coin(qint64 amount, bool is_me = true, const QString& member = QString()) {
    // `is_me` and `member` are set apart from each other: for another player's coins pass both, as
    // in coin(4000, false, name).
    chatreader::ChatEvent e;
    e.type = chatreader::ev::COIN;
    e.amount = amount;
    e.is_me = is_me;
    e.member = member;
    return e;
}

inline chatreader::ChatEvent drop(const QString& item, qint64 qty = 1, bool is_me = true,
                                  const QString& member = QString(), bool allowed = true) {
    // The event type follows from `is_me`, so the two cannot disagree. A party drop needs its
    // member's name as well: drop(item, 1, false, name).
    return chatreader::ChatEvent::item_of(is_me ? chatreader::ev::DROP : chatreader::ev::PARTY_DROP, member,
                                          is_me, item, qty, QString(), allowed);
}

// An event read from a record with the event handler's rules.
inline chatreader::ChatEvent event(const QVariantMap& record) {
    return chatreader::ChatEvent::from_record(record);
}

// ---- the window's widgets, found by their object names

// The one object of type T named `name` under `root`; the test stops when there is none or more.
template <class T = QWidget> T* named(const QObject* root, const QString& name) {
    // The search goes through all levels below `root`, so a test need not know the layout. An
    // object with the name but of another type counts as missing.
    const QList<T*> found = root->findChildren<T*>(name);
    // Ends the whole test program, so the callers below use the result without a null check.
    if (found.size() != 1) qFatal("%d objects named %s", int(found.size()), qPrintable(name));
    return found.first();
}

inline harvestdesk::TopBar* top_bar(const harvestdesk::MainWindow& w) {
    return named<harvestdesk::TopBar>(&w, QStringLiteral("top_bar"));
}
inline harvestdesk::CardsRow* cards(const harvestdesk::MainWindow& w) {
    return named<harvestdesk::CardsRow>(&w, QStringLiteral("cards_row"));
}
inline harvestdesk::FarmTab* farm_tab(const harvestdesk::MainWindow& w) {
    return named<harvestdesk::FarmTab>(&w, QStringLiteral("tab_farm"));
}
inline harvestdesk::ShareTab* share_tab(const harvestdesk::MainWindow& w) {
    return named<harvestdesk::ShareTab>(&w, QStringLiteral("tab_share"));
}
inline harvestdesk::SettingsTab* settings_tab(const harvestdesk::MainWindow& w) {
    return named<harvestdesk::SettingsTab>(&w, QStringLiteral("tab_settings"));
}
inline QTabWidget* tabs(const harvestdesk::MainWindow& w) {
    return named<QTabWidget>(&w, QStringLiteral("tabs"));
}
// The model of the table view named `table` under `root`.
inline uikit::CellsModel* model(const QObject* root, const QString& table) {
    // The cast is unchecked: the view must hold a CellsModel directly, with no proxy model in
    // between.
    return static_cast<uikit::CellsModel*>(named<QTableView>(root, table)->model());
}
inline QString card_text(const harvestdesk::MainWindow& w, harvestdesk::CardsRow::Card card) {
    return cards(w)->value_text(card);
}
inline QString card_caption(const harvestdesk::MainWindow& w, harvestdesk::CardsRow::Card card) {
    return cards(w)->caption_text(card);
}

// By the names the window gives them.
inline QLabel* lbl_status(const harvestdesk::MainWindow& w) {
    // Searched under the top bar and not the whole window, so the same name elsewhere does not
    // make the lookup ambiguous. The helpers below narrow the search to a tab in the same way.
    return named<QLabel>(top_bar(w), QStringLiteral("lbl_status"));
}
inline QLabel* lbl_timer(const harvestdesk::MainWindow& w) {
    return named<QLabel>(top_bar(w), QStringLiteral("timer_label"));
}
inline QLabel* lbl_char_badge(const harvestdesk::MainWindow& w) {
    return named<QLabel>(top_bar(w), QStringLiteral("lbl_char_badge"));
}
inline QLabel* lbl_slot_badge(const harvestdesk::MainWindow& w) {
    return named<QLabel>(top_bar(w), QStringLiteral("lbl_slot_badge"));
}
inline QPushButton* btn_start(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(top_bar(w), QStringLiteral("btn_start"));
}
inline QPushButton* btn_stop(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(top_bar(w), QStringLiteral("btn_stop"));
}
inline QPushButton* btn_reset(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(top_bar(w), QStringLiteral("btn_reset"));
}
inline QPushButton* btn_roi(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(top_bar(w), QStringLiteral("btn_roi"));
}
inline QPushButton* btn_mini(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(top_bar(w), QStringLiteral("btn_mini"));
}
inline QPushButton* btn_web_share(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(top_bar(w), QStringLiteral("btn_web_share"));
}
inline QPushButton* btn_f_all(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(farm_tab(w), QStringLiteral("btn_f_all"));
}
inline QPushButton* btn_f_me(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(farm_tab(w), QStringLiteral("btn_f_me"));
}
inline QPushButton* btn_f_party(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(farm_tab(w), QStringLiteral("btn_f_party"));
}
inline QPushButton* btn_view_summary(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(farm_tab(w), QStringLiteral("btn_view_summary"));
}
inline QPushButton* btn_view_columns(const harvestdesk::MainWindow& w) {
    return named<QPushButton>(farm_tab(w), QStringLiteral("btn_view_columns"));
}
inline QCheckBox* chk_show_trash(const harvestdesk::MainWindow& w) {
    return named<QCheckBox>(farm_tab(w), QStringLiteral("chk_show_trash"));
}
inline QLineEdit* txt_search_drops(const harvestdesk::MainWindow& w) {
    return named<QLineEdit>(farm_tab(w), QStringLiteral("txt_search_drops"));
}
inline QLabel* badge_active_filter(const harvestdesk::MainWindow& w) {
    return named<QLabel>(farm_tab(w), QStringLiteral("badge_active_filter"));
}
inline QStackedWidget* stack_party_views(const harvestdesk::MainWindow& w) {
    return named<QStackedWidget>(farm_tab(w), QStringLiteral("stack_party_views"));
}
inline QTableView* table_drops(const harvestdesk::MainWindow& w) {
    return named<QTableView>(farm_tab(w), QStringLiteral("table_drops"));
}
inline QTableView* table_party_summary(const harvestdesk::MainWindow& w) {
    return named<QTableView>(farm_tab(w), QStringLiteral("table_party_summary"));
}
inline QTableView* table_party_columns(const harvestdesk::MainWindow& w) {
    return named<QTableView>(farm_tab(w), QStringLiteral("table_party_columns"));
}
inline QSpinBox* spin_share_members(const harvestdesk::MainWindow& w) {
    return named<QSpinBox>(share_tab(w), QStringLiteral("spin_share_members"));
}
inline QTableView* table_share_items(const harvestdesk::MainWindow& w) {
    return named<QTableView>(share_tab(w), QStringLiteral("table_share_items"));
}
inline QTableView* table_share_trash(const harvestdesk::MainWindow& w) {
    return named<QTableView>(share_tab(w), QStringLiteral("table_share_trash"));
}
inline QTableView* table_share_settlement(const harvestdesk::MainWindow& w) {
    return named<QTableView>(share_tab(w), QStringLiteral("table_share_settlement"));
}
inline QLineEdit* txt_my_name(const harvestdesk::MainWindow& w) {
    return named<QLineEdit>(settings_tab(w), QStringLiteral("txt_my_name"));
}
inline QLineEdit* txt_party_members(const harvestdesk::MainWindow& w) {
    return named<QLineEdit>(settings_tab(w), QStringLiteral("txt_party_members"));
}
inline QComboBox* combo_slot(const harvestdesk::MainWindow& w) {
    return named<QComboBox>(settings_tab(w), QStringLiteral("combo_slot"));
}
inline QCheckBox* chk_slot_filter(const harvestdesk::MainWindow& w) {
    return named<QCheckBox>(settings_tab(w), QStringLiteral("chk_slot_filter"));
}
inline QCheckBox* chk_sound(const harvestdesk::MainWindow& w) {
    return named<QCheckBox>(settings_tab(w), QStringLiteral("chk_sound"));
}
inline uikit::CellsModel* drops_model(const harvestdesk::MainWindow& w) {
    // Looked up on each call and not kept, so a test gets the model the view has at that moment.
    return model(farm_tab(w), QStringLiteral("table_drops"));
}
inline uikit::CellsModel* party_summary_model(const harvestdesk::MainWindow& w) {
    return model(farm_tab(w), QStringLiteral("table_party_summary"));
}
inline uikit::CellsModel* party_columns_model(const harvestdesk::MainWindow& w) {
    return model(farm_tab(w), QStringLiteral("table_party_columns"));
}
inline uikit::CellsModel* share_items_model(const harvestdesk::MainWindow& w) {
    return model(share_tab(w), QStringLiteral("table_share_items"));
}
inline uikit::CellsModel* share_trash_model(const harvestdesk::MainWindow& w) {
    return model(share_tab(w), QStringLiteral("table_share_trash"));
}
inline uikit::CellsModel* share_settlement_model(const harvestdesk::MainWindow& w) {
    return model(share_tab(w), QStringLiteral("table_share_settlement"));
}

// The texts of one model row.
inline QStringList row_texts(const uikit::CellsModel* model, int row) {
    QStringList out;
    // The texts come in the model's column order; a model without columns gives an empty list.
    for (int c = 0; c < model->columnCount(); ++c)
        out.append(model->text(row, c));
    return out;
}

// Standard output of the enclosed code, read back as text.
class StdoutCatcher {
public:
    StdoutCatcher() {
        // Text printed earlier may still sit in the buffer; it is flushed to the real output
        // first, or it would end up in the caught text.
        std::fflush(stdout);
        m_file.open();
        // A duplicate keeps the real output reachable while its descriptor points to the file.
        // Redirecting the descriptor and not the stream also catches what is written past stdio.
        m_saved = dup(fileno(stdout));
        dup2(m_file.handle(), fileno(stdout));
    }
    QString text() {
        // The first call ends the catching and keeps the text; later calls, the destructor's
        // included, find -1 and return the same text. Output printed after the first call goes to
        // the real output.
        if (m_saved >= 0) {
            // Flushed while the descriptor still points to the file; after the switch back the
            // rest would go to the real output and be missing here.
            std::fflush(stdout);
            dup2(m_saved, fileno(stdout));
            close(m_saved);
            m_saved = -1;
            // The redirected descriptor shares the file's position, which stands at the end after
            // the writes; without the seek nothing would be read.
            m_file.seek(0);
            m_text = QString::fromUtf8(m_file.readAll());
        }
        return m_text;
    }
    // Gives standard output back even when a failed check leaves the test before text() was
    // called.
    ~StdoutCatcher() { text(); }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};

} // namespace farmtest
