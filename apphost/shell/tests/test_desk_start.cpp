// The desk as the launcher starts it: the window first, the data service beside it; and a client
// PC whose host is down, against a real host process started later on loopback.
#include "core/files.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "setupforms/setupforms.h"
#include "shell/desk.h"
#include "shell/shell.h"
#include "testsupport/named.h"
#include "uikit/messages.h"

#include "stallbook/stallbook.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Holds the start-up thread before the service opens until released.
class Gate {
public:
    // Called on the start-up thread through boot_hook. It marks the gate as reached before it
    // sleeps, and the condition variable gives the mutex back during the sleep, so the test's
    // thread can still call reached() and open(). If open() came first, it returns at once.
    void wait() {
        std::unique_lock<std::mutex> lk(m_mutex);
        m_reached = true;
        m_cv.notify_all();
        m_cv.wait(lk, [this] { return m_open; });
    }
    // One-way: nothing sets m_open back to false, so a wait() that comes after this does not
    // block.
    void open() {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool reached() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_reached;
    }

private:
    // Guards both flags, which one thread writes while another reads them.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_reached = false;
};

// Event filter that notes that a paint event reached the watched window.
struct PaintSeen : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        // False lets the event go on to the window, so watching does not keep it from being
        // painted.
        return false;
    }
};

// Stands in for the launcher's error box: it counts the reports and keeps the last title and text.
// The handler holds a pointer to this object, so each test declares it before the desk and it is
// destroyed after it.
struct Failure {
    int calls = 0;
    QString title;
    QString text;
    shell::Desk::FailureHandler handler() {
        return [this](const QString& t, const QString& x) {
            ++calls;
            title = t;
            text = x;
        };
    }
};

// Port 0 makes the system pick an unused number. The socket is local and closes on return, which
// frees the number for the code under test. UDP and TCP numbers are separate, hence the flag.
int free_port(bool udp) {
    if (udp) {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0);
        return s.localPort();
    }
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Must run before the desk or host that uses the folder starts. The folder is made first because
// it may not exist yet: in the wrong PIN test neither the host's nor the client's does.
void write_lan_settings(const QString& dir, const QString& json) {
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(core::write_file_atomic(dir + u"/ag_ayarlari.json"_s, json.toUtf8()));
}

// Duplicates are kept, so a comparison with a one-name list also proves that there is no second
// character.
QStringList char_names(const QVariantMap& state) {
    QStringList out;
    for (const QVariant& c : core::list(state, u"merchant_chars"_s))
        out << core::text(c.toMap(), u"name"_s);
    return out;
}

// What needs the state cannot be clicked without it; what does not stays usable.
void verify_state_controls(shell::MerchantWindow* win, bool have_state) {
    // With the state loaded there must be tabs, or the loop below would pass without checking
    // anything.
    QVERIFY(win->tabs->count() > 0 || !win->has_state());
    for (int i = 0; i < win->tabs->count(); ++i)
        QCOMPARE(win->tabs->widget(i)->isEnabled(), have_state);
    // btn_network is left to the callers because it does not follow the state: it is off while the
    // service starts, but on while a client waits for its host.
    QCOMPARE(testsupport::named<QPushButton>(win, "btn_settings")->isEnabled(), have_state);
    QCOMPARE(testsupport::named<QComboBox>(win, "ServerCombo")->isEnabled(), have_state);
    QCOMPARE(testsupport::named<QComboBox>(win, "cmb_server_filter")->isEnabled(), have_state);
    QVERIFY(testsupport::named<QComboBox>(win, "cmb_theme")->isEnabled());
    QVERIFY(win->tabs->tabBar()->isEnabled()); // the tabs can still be looked through
}

} // namespace

// The tests go through Desk::begin, let the event loop run with the QTRY macros until the start-up
// has an outcome, then look at the window. Two of them hold the start-up at a Gate to see the time
// in between; the client tests also run a host process.
class TestDeskStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void window_paints_while_the_service_starts();
    void closed_while_starting_shuts_down_in_order();
    void failed_start_hides_the_window_and_reports_data();
    void failed_start_hides_the_window_and_reports();
    void client_opens_while_its_host_is_down();
    void client_with_a_wrong_pin_is_asked_for_it();

private:
    // A member because XDG_CONFIG_HOME points here during all the tests; a local folder would be
    // deleted when initTestCase returns.
    QTemporaryDir m_keys;
};

// Qt Test runs this once before the first test, so the variables are set before any desk opens.
// The host processes inherit them through systemEnvironment().
void TestDeskStart::initTestCase() {
    // LAN sharing stays on loopback, and its key file in a folder of the test's own.
    qputenv("XDG_CONFIG_HOME", m_keys.path().toUtf8());
    qputenv("TOLVANE_BIND", "127.0.0.1");
    qputenv("TOLVANE_DISCOVERY", u"127.0.0.1:%1"_s.arg(free_port(true)).toUtf8());
}

void TestDeskStart::window_paints_while_the_service_starts() {
    QTemporaryDir dir;
    // Shared because the hook runs on another thread; the lambda's copy keeps the gate alive for
    // as long as the hook exists.
    auto gate = std::make_shared<Gate>();
    shell::DeskOptions opts;
    opts.data_dir = dir.path();
    opts.port = 0;
    opts.window.with_strips = false;
    opts.window.poll_interval_ms = 0;
    opts.boot_hook = [gate] { gate->wait(); };
    uikit::MessageRecorder boxes;
    Failure failure;
    // Returns while the start-up is still held at the gate, so the window has to exist without the
    // service.
    std::unique_ptr<shell::Desk> desk = shell::Desk::begin(opts, failure.handler());
    shell::MerchantWindow* win = desk->window();
    QVERIFY(win);
    PaintSeen paint;
    // Installed before show() so that the first paint is not missed.
    win->installEventFilter(&paint);
    win->show();
    // Once both hold, the start-up cannot move on until gate->open(), so the checks up to there
    // see a steady state.
    QTRY_VERIFY(paint.painted && gate->reached());

    // Painted with its top bar and tabs, the service not yet there.
    QVERIFY(!desk->ready());
    QVERIFY(!win->has_state());
    QCOMPARE(win->statusBar()->currentMessage(), u"⏳ Veriler yükleniyor…"_s);
    QVERIFY(qobject_cast<stallbook::StockTab*>(win->tabs->widget(0)));
    verify_state_controls(win, false);
    QVERIFY(!testsupport::named<QPushButton>(win, "btn_network")->isEnabled()); // no data client yet
    win->poll_state_version(); // nothing to poll, nothing breaks
    QCOMPARE(boxes.boxes.size(), 0);

    gate->open();
    QTRY_VERIFY(desk->ready());
    QVERIFY(win->has_state());
    QVERIFY(!win->waiting_for_host());
    QVERIFY(win->state.contains(u"settings"_s));
    verify_state_controls(win, true);
    QVERIFY(testsupport::named<QPushButton>(win, "btn_network")->isEnabled());
    QVERIFY(testsupport::named<QFrame>(win, "LanBanner")->isHidden());
    auto* stock = qobject_cast<stallbook::StockTab*>(win->tabs->widget(0));
    // Awaited rather than read once, so a refresh that comes a little after ready() still counts.
    QTRY_COMPARE(stock->refresh_count(), quint64(1));
    QVERIFY(desk->http_port() > 0);
    QCOMPARE(failure.calls, 0);
    QCOMPARE(boxes.boxes.size(), 0);
    // The filter was declared after the desk and is destroyed before it, so it is taken off while
    // both still exist.
    win->removeEventFilter(&paint);
}

void TestDeskStart::closed_while_starting_shuts_down_in_order() {
    QTemporaryDir dir;
    auto gate = std::make_shared<Gate>();
    shell::DeskOptions opts;
    opts.data_dir = dir.path();
    opts.port = 0;
    opts.window.with_strips = false;
    opts.window.poll_interval_ms = 0;
    opts.boot_hook = [gate] { gate->wait(); };
    uikit::MessageRecorder boxes;
    Failure failure;
    std::unique_ptr<shell::Desk> desk = shell::Desk::begin(opts, failure.handler());
    desk->window()->show();
    QTRY_VERIFY(gate->reached());
    desk->window()->close();
    // Has to come before shutdown(): until the gate opens, the start-up thread stays blocked in
    // wait().
    gate->open();
    QTest::qWait(0); // the start-up's answer, if it came, finds the window closed
    desk->shutdown();
    // After shutdown() the desk hands out neither window nor service, so window pointers taken
    // earlier must not be used any more.
    QVERIFY(!desk->window());
    QVERIFY(!desk->service());
    QCOMPARE(failure.calls, 0);
    QCOMPARE(boxes.boxes.size(), 0);
    // The database was closed cleanly.
    QString err;
    QVERIFY2(dataservice::Service::open(dir.path(), &err), qPrintable(err));
}

void TestDeskStart::failed_start_hides_the_window_and_reports_data() {
    // Chooses the failure: true spoils the database file, false occupies the port. "mentions" is
    // the word the report must contain, in upper or lower case.
    QTest::addColumn<bool>("broken_db");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("unreadable database") << true << u"tolvane.db"_s;
    QTest::newRow("port already taken") << false << u"port"_s;
}

void TestDeskStart::failed_start_hides_the_window_and_reports() {
    QFETCH(bool, broken_db);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    QTcpServer squatter;
    shell::DeskOptions opts;
    opts.data_dir = dir.path();
    opts.window.with_strips = false;
    opts.window.poll_interval_ms = 0;
    if (broken_db) {
        // 4096 equal bytes are no database. The size is compared again at the end to show that the
        // failed start left the file as it was.
        QVERIFY(core::write_file_atomic(dir.filePath(u"tolvane.db"_s), QByteArray(4096, '\x5a')));
        opts.port = -1;
    } else {
        // The listener lives until the test returns, so the port is still taken when the desk
        // tries the same number.
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        opts.port = squatter.serverPort();
    }
    uikit::MessageRecorder boxes;
    Failure failure;
    std::unique_ptr<shell::Desk> desk = shell::Desk::begin(opts, failure.handler());
    desk->window()->show();
    QTRY_COMPARE(failure.calls, 1);
    QVERIFY(desk->failed());
    QVERIFY(!desk->ready());
    QCOMPARE(failure.title, u"Veri Servisi Başlatılamadı"_s);
    QVERIFY2(failure.text.contains(mentions, Qt::CaseInsensitive), qPrintable(failure.text));
    QVERIFY2(failure.text.contains(u"program kapanacak"_s), qPrintable(failure.text));
    // Hidden but not destroyed: window() still answers after a failed start, and shutdown() is
    // still called as usual.
    QVERIFY(desk->window()->isHidden());
    QVERIFY(!desk->service());
    QCOMPARE(boxes.boxes.size(), 0); // the caller shows it
    desk->shutdown();
    if (broken_db) QCOMPARE(QFile(dir.filePath(u"tolvane.db"_s)).size(), qint64(4096)); // nothing written
}

void TestDeskStart::client_opens_while_its_host_is_down() {
    QTemporaryDir root;
    const QString host_dir = root.filePath(u"host"_s);
    const QString client_dir = root.filePath(u"client"_s);
    // Picked this early because the client's settings must name the host's address long before the
    // host process runs.
    const int host_port = free_port(false);
    {
        // The inner block ends the seeding service's scope before the host process opens the same
        // folder.
        QString err;
        auto seed = dataservice::Service::open(host_dir, &err);
        QVERIFY2(seed, qPrintable(err));
        datadesk::Datadesk(std::make_shared<datadesk::InProcessTransport>(seed))
            .post(u"/api/merchant-chars"_s, {{u"name"_s, u"Merkez Çarı"_s}, {u"server_name"_s, u"Atlas"_s}});
    }
    // A host serves other PCs only once a PIN is set.
    write_lan_settings(host_dir,
                       u"{\"pc_name\": \"Merkez\", \"network_mode\": \"host\", \"lan_pin\": \"1234\"}"_s);
    // The PIN matches the host's, so the only obstacle is that nobody listens on host_port yet.
    write_lan_settings(client_dir,
                       u"{\"pc_name\": \"Salon PC\", \"network_mode\": \"client\", \"lan_pin\": \"1234\", "
                       u"\"host_address\": \"127.0.0.1:%1\"}"_s.arg(host_port));

    shell::DeskOptions opts;
    opts.data_dir = client_dir;
    opts.port = 0;
    opts.lan = true;
    opts.window.with_strips = false;
    opts.window.poll_interval_ms = 100;
    uikit::MessageRecorder boxes;
    Failure failure;
    std::unique_ptr<shell::Desk> desk = shell::Desk::begin(opts, failure.handler());
    shell::MerchantWindow* win = desk->window();
    win->show();
    // Waits for either outcome, so a failed start ends the wait early and the next check prints
    // its reason.
    QTRY_VERIFY_WITH_TIMEOUT(desk->ready() || failure.calls > 0, 15000);
    QVERIFY2(failure.calls == 0, qPrintable(failure.text));

    // Open, saying why, read-only, with the network dialog at hand.
    QVERIFY(win->waiting_for_host());
    QVERIFY(win->isVisible());
    QVERIFY(testsupport::named<QFrame>(win, "LanBanner")->isVisible());
    const QString banner = testsupport::named<QLabel>(win, "lbl_lan_banner")->text();
    QVERIFY2(banner.contains(u"Ana Sunucuya (http://127.0.0.1:%1) ulaşılamıyor."_s.arg(host_port)),
             qPrintable(banner));
    QVERIFY2(banner.contains(u"Kayıtlı Ana Sunucuya şu an ulaşılamıyor."_s), qPrintable(banner));
    verify_state_controls(win, false);
    QVERIFY(testsupport::named<QPushButton>(win, "btn_network")->isEnabled());
    int dialogs = 0;
    // Answers the dialog at once in place of a user. The handler refers to the local counter, so
    // the previous one is put back right after the click.
    const uikit::DialogHandler prev = uikit::set_dialog_handler([&dialogs](QDialog* d) {
        if (qobject_cast<setupforms::NetworkSystemDialog*>(d)) ++dialogs;
        return int(QDialog::Rejected);
    });
    testsupport::named<QPushButton>(win, "btn_network")->click();
    uikit::set_dialog_handler(prev);
    QCOMPARE(dialogs, 1);
    QCOMPARE(boxes.boxes.size(), 0);
    QVERIFY(win->waiting_for_host()); // polls meanwhile found nobody

    // The host comes up: the window loads its data by itself.
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Turns off the leak check in the child only; the test's own environment stays unchanged.
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(TOLVANE_BIN),
               {u"--serve"_s, u"--data-dir"_s, host_dir, u"--port"_s, QString::number(host_port)});
    QByteArray out;
    // Each try appends what has arrived, so a "LAN: " split over two reads is still found. A host
    // that exits early ends the wait, and the next check prints its output.
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += host.readAll()).contains("LAN: ") || host.state() == QProcess::NotRunning, 20000);
    QVERIFY2(out.contains("Ana Sunucu (Master) modunda"), out.constData());

    // Nothing is clicked here: the window's own polling has to find the host.
    QTRY_VERIFY_WITH_TIMEOUT(win->has_state(), 15000);
    // This name was stored only in the host's folder, so it proves that the data came over the
    // network and not from the client's folder.
    QCOMPARE(char_names(win->state), QStringList{u"Merkez Çarı"_s});
    QVERIFY(!win->waiting_for_host());
    QVERIFY(testsupport::named<QFrame>(win, "LanBanner")->isHidden());
    verify_state_controls(win, true);
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(failure.calls, 0);

    // The client goes first, while its host still answers.
    desk->shutdown();
    host.terminate();
    QVERIFY(host.waitForFinished(20000));
}

// The host is up and refuses the client's PIN: the banner asks for the PIN, not for patience.
void TestDeskStart::client_with_a_wrong_pin_is_asked_for_it() {
    QTemporaryDir root;
    const QString host_dir = root.filePath(u"host"_s);
    const QString client_dir = root.filePath(u"client"_s);
    const int host_port = free_port(false);
    write_lan_settings(host_dir,
                       u"{\"pc_name\": \"Merkez\", \"network_mode\": \"host\", \"lan_pin\": \"1234\"}"_s);
    // The PIN is 1111 against the host's 1234, while the address is right. Here the host is up
    // before the desk starts, so the client meets a refusal and not silence.
    write_lan_settings(client_dir,
                       u"{\"pc_name\": \"Salon PC\", \"network_mode\": \"client\", \"lan_pin\": \"1111\", "
                       u"\"host_address\": \"127.0.0.1:%1\"}"_s.arg(host_port));
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(TOLVANE_BIN),
               {u"--serve"_s, u"--data-dir"_s, host_dir, u"--port"_s, QString::number(host_port)});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += host.readAll()).contains("LAN: ") || host.state() == QProcess::NotRunning, 20000);
    QVERIFY2(out.contains("Ana Sunucu (Master) modunda"), out.constData());

    shell::DeskOptions opts;
    opts.data_dir = client_dir;
    opts.port = 0;
    opts.lan = true;
    opts.window.with_strips = false;
    opts.window.poll_interval_ms = 100;
    uikit::MessageRecorder boxes;
    Failure failure;
    std::unique_ptr<shell::Desk> desk = shell::Desk::begin(opts, failure.handler());
    shell::MerchantWindow* win = desk->window();
    win->show();
    QTRY_VERIFY_WITH_TIMEOUT(desk->ready() || failure.calls > 0, 15000);
    QVERIFY2(failure.calls == 0, qPrintable(failure.text));
    // True for a refused PIN as well as for a host that is down, so only the banner's text tells
    // the two apart.
    QVERIFY(win->waiting_for_host());
    QVERIFY(testsupport::named<QFrame>(win, "LanBanner")->isVisible());
    const QString banner = testsupport::named<QLabel>(win, "lbl_lan_banner")->text();
    QVERIFY2(banner.startsWith(u"⚠️ Ağ PIN şifresi hatalı!"_s), qPrintable(banner));
    QVERIFY2(banner.contains(u"PIN'ini kabul etmedi"_s), qPrintable(banner));
    QVERIFY2(banner.contains(u"Doğru PIN'i 🌐 Ağ / LAN düğmesinden girin."_s), qPrintable(banner));
    // The button is named exactly once, so the hint is not repeated.
    QCOMPARE(banner.count(u"🌐 Ağ / LAN"_s), 1);
    // The banner must not claim a connection, nor tell the user to wait until the host is opened,
    // since waiting does not cure a wrong PIN.
    QVERIFY2(!banner.contains(u"bağlandı"_s), qPrintable(banner));
    QVERIFY2(!banner.contains(u"Ana Sunucu açıldığında"_s), qPrintable(banner));
    QVERIFY(testsupport::named<QPushButton>(win, "btn_network")->isEnabled());
    QCOMPARE(boxes.boxes.size(), 0);

    desk->shutdown();
    host.terminate();
    QVERIFY(host.waitForFinished(20000));
}

// Creates the application object the widgets need and runs the slots in the order declared; a slot
// ending in _data supplies the rows for the test of the same name.
QTEST_MAIN(TestDeskStart)
#include "test_desk_start.moc"
