// The live broadcast: the window's server and tunnel control, the web share dialog and the close.
#include "fixture.h"

#include "core/records.h"
#include "farcast/farcast.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/webshare.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <thread>

using namespace Qt::StringLiterals;
using farmtest::Farm;
using harvestdesk::MainWindow;
using harvestdesk::TextCallback;
using harvestdesk::WebShareDialog;

namespace {

// What the fake tunnels saw: one entry a tunnel, its callbacks kept for the test to call.
struct Tunnels {
    struct Entry {
        // The port and token are stored when the tunnel is built, so a test can check what the
        // window asked for even if start() is never called.
        int port = 0;
        QString token;
        // These stay unset until start() hands them over. A test may call them only after the
        // window has started the tunnel.
        TextCallback url, error, status;
        bool stopped = false;
        // What tunnel_url() returns. The fake never fills it in, so it is empty unless a test sets
        // it.
        QString link;
    };
    // Guards the list, the event log and the writes that start() and stop() make to an entry.
    std::mutex lock;
    // Shared ownership keeps an entry alive after the window has dropped its tunnel, so a test can
    // still read its stopped flag or send a late report through it.
    QList<std::shared_ptr<Entry>> all;
    QStringList events; // "start <n>", "stop <n>" in order

    // The tunnel built last, whether or not it was started; null when none was built. The copied
    // pointer stays valid after the lock is released.
    std::shared_ptr<Entry> last() {
        std::lock_guard l(lock);
        return all.isEmpty() ? nullptr : all.last();
    }
};

// Replaces the real tunnel without any process or network. An entry joins the log on construction,
// while an event is added only by start() or stop(), so the length of the list counts tunnels
// built and the events tell what was done with them.
class FakeTunnel : public harvestdesk::TunnelControl {
public:
    FakeTunnel(std::shared_ptr<Tunnels> log, int port, const QString& token) : m_log(std::move(log)) {
        m_entry = std::make_shared<Tunnels::Entry>();
        m_entry->port = port;
        m_entry->token = token;
        std::lock_guard l(m_log->lock);
        // Taken before the append and under the same lock, so the number equals the entry's
        // position in the list: the first tunnel is 0.
        m_index = int(m_log->all.size());
        m_log->all.append(m_entry);
    }
    // Only stores the callbacks and reports nothing. The dialog therefore stays in its waiting
    // state until the test makes a report itself.
    void start(TextCallback on_url, TextCallback on_error, TextCallback on_status) override {
        std::lock_guard l(m_log->lock);
        m_entry->url = std::move(on_url);
        m_entry->error = std::move(on_error);
        m_entry->status = std::move(on_status);
        m_log->events << u"start %1"_s.arg(m_index);
    }
    // Leaves the callbacks in place, which is what lets a test send reports from a tunnel that has
    // already ended.
    void stop() override {
        std::lock_guard l(m_log->lock);
        m_entry->stopped = true;
        m_log->events << u"stop %1"_s.arg(m_index);
    }
    QString tunnel_url() const override { return m_entry->link; }

private:
    std::shared_ptr<Tunnels> m_log;
    std::shared_ptr<Tunnels::Entry> m_entry;
    int m_index = 0;
};

// Calls a callback the way the tunnel does: from a thread of its own.
void from_thread(const TextCallback& cb, const QString& text) {
    // The join means the callback has returned before the helper does. What it queued for the
    // window's thread still needs the event loop, so a check on the dialog has to wait with
    // QTRY_COMPARE or QTRY_VERIFY.
    std::thread t([cb, text] { cb(text); });
    t.join();
}

// A farm whose window gets fake tunnels and a recorded link opener. The seams have to be complete
// before the window is built, so the constructor builds the window itself instead of leaving that
// to the test.
struct Broadcast : Farm {
    Broadcast() : Farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region()}}) {
        live_port = 9480;
        harvestdesk::Seams s = seams();
        // The factory holds its own share of the log. Members of this struct are destroyed before
        // the window, which belongs to the base, and a tunnel stopped that late still needs
        // somewhere to write.
        auto log = tunnels;
        s.make_tunnel = [log](int port, const QString& token) {
            return std::make_unique<FakeTunnel>(log, port, token);
        };
        // Records the link and answers true, as a successful open would, so that no browser starts
        // during the tests.
        s.open_url = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        window = std::make_unique<MainWindow>(
            dir.path(),
            [this] {
                // Looked up at the moment of the call, so a test can set it long after the window
                // was built. Left empty, closing does nothing extra.
                if (closed) closed();
            },
            s);
        // Without its ticks, no periodic refresh can run between two checks of a test.
        window->ui_throttle_timer()->stop();
    }
    // Asks the window to open the dialog on each call, so it also serves to bring a closed dialog
    // back.
    WebShareDialog* dialog() {
        window->open_web_share_dialog();
        return window->web_share_dialog();
    }
    std::shared_ptr<Tunnels> tunnels = std::make_shared<Tunnels>();
    QStringList opened;
    std::function<void()> closed; // what the window's close callback runs
};

// The live page over loopback: its status line's code.
struct testkit_answer {
    // Stays 0 when there was no connection or no readable status line, which no real HTTP status
    // equals.
    int status = 0;
};
// Sends one raw GET and reads the reply with blocking calls. The calling thread's event loop does
// not run meanwhile, so the page has to be served from another thread.
testkit_answer fetch(int port, const QString& token) {
    QTcpSocket sock;
    sock.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!sock.waitForConnected(5000)) return {};
    // The token travels in the k parameter, as in the links the dialog shows. The empty line at
    // the end completes the request; without it the server would go on waiting for headers.
    sock.write("GET /?k=" + token.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray got;
    // Reads until the server closes the connection or five seconds pass without data. A connection
    // left open would cost that wait but not the bytes already read.
    while (sock.waitForReadyRead(5000))
        got += sock.readAll();
    got += sock.readAll(); // what came with the close
    // "HTTP/1.1 200 OK" splits into three pieces and the second gives 200. An empty reply splits
    // into a single empty piece, so the size check returns 0 instead of reading past the end.
    const QList<QByteArray> first = got.left(got.indexOf("\r\n")).split(' ');
    return {first.size() > 1 ? first.at(1).toInt() : 0};
}

// The toggle's text while nothing is broadcast. It is compared whole, so a new wording in the
// dialog has to be repeated here.
const QString kStart = u"▶️ Cloudflare Canlı Web Yayınını Başlat"_s;

} // namespace

// Qt Test runs each private slot as a test. Each one builds its own farm, so none depends on what
// an earlier one left behind.
class WebShareTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_live_server_starts_once_per_broadcast() {
        Broadcast farm;
        MainWindow& w = *farm.window;
        w.stop_farcast(); // nothing runs: only the flag
        QVERIFY(!w.is_web_broadcasting());
        const auto a = w.start_farcast();
        // Starting again while the server runs must return the running broadcast: same port, same
        // token. A fresh token here would break the link already given out.
        const auto b = w.start_farcast();
        QVERIFY(w.is_web_broadcasting());
        QCOMPARE(b.port, a.port);
        QCOMPARE(b.access_token, a.access_token);
        QCOMPARE(a.access_token.size(), 22);
        QCOMPARE(a.local_url, u"http://127.0.0.1:%1/?k=%2"_s.arg(a.port).arg(a.access_token));
        w.stop_farcast();
        QVERIFY(!w.farcast());
        const auto c = w.start_farcast();
        QVERIFY(c.access_token != a.access_token); // links handed out before stop opening
        w.stop_farcast();

        // A second tunnel stops the first before it starts.
        w.start_cloudflare_tunnel(1, u"t"_s, [](const QString&) {});
        // The fake opens no connection, so ports 1 and 2 and the one-letter tokens are only
        // fillers.
        w.start_cloudflare_tunnel(2, u"u"_s, [](const QString&) {});
        // The numbers are positions in the log, not ports: the tunnel for port 1 is 0 and the one
        // for port 2 is 1. The whole list is compared, so the stop must fall between the two
        // starts.
        QCOMPARE(farm.tunnels->events, (QStringList{u"start 0"_s, u"stop 0"_s, u"start 1"_s}));
        // No start_farcast() came before these tunnels, so this also shows that a tunnel is ended
        // when it was started on its own.
        w.stop_farcast();
        QVERIFY(!w.tunnel_manager());
    }

    void a_new_dialog_is_closed_and_one_per_window() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        // The second call must return the same pointer: the window reuses its dialog and does not
        // stack a second one.
        QCOMPARE(farm.dialog(), d);
        // Lower bounds instead of exact sizes, as fonts and layout may make the dialog wider.
        QVERIFY(d->minimumWidth() >= 640 && d->width() >= 640);
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"⚪ Yayın Durumu: Kapalı"_s);
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_port"))->text(), u"Yerel Port: —"_s);
        QVERIFY(farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->text().isEmpty() &&
                !farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->placeholderText().isEmpty());
        QVERIFY(!farmtest::named<QPushButton>(d, QStringLiteral("btn_copy"))->isEnabled() &&
                !farmtest::named<QPushButton>(d, QStringLiteral("btn_open"))->isEnabled());
        QVERIFY(farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isEnabled() &&
                !farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isChecked());
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(), kStart);
    }

    void local_only_broadcast_runs_no_tunnel_and_outlives_its_dialog() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->setChecked(true);
        // click() runs the whole local start before it returns, so the checks below need no
        // waiting, unlike those for a tunnel.
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        QVERIFY(farm.window->is_web_broadcasting());
        // Checks that no tunnel was even built, which is stricter than finding no start event.
        QVERIFY(farm.tunnels->all.isEmpty());
        // The port is asked from the running server instead of assuming the one the fixture set.
        const int port = farm.window->farcast()->port();
        QCOMPARE(farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->text(),
                 u"http://127.0.0.1:%1/?k=%2"_s.arg(port).arg(farm.window->farcast()->access_token()));
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"🟢 YEREL YAYIN AKTİF (Sadece Kendi PC / OBS)"_s);
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_port"))->text(),
                 u"Yerel Port: 127.0.0.1:%1"_s.arg(port));
        // The mode is locked while a broadcast runs; it opens again after the stop below.
        QVERIFY(!farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isEnabled());
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(),
                 u"⏹️ Canlı Yayını Durdur"_s);

        // Closing the dialog leaves the broadcast on; it comes back as it was.
        d->close();
        QVERIFY(farm.window->is_web_broadcasting());
        // The same pointer after close() shows that closing only hides the dialog, so d can still
        // be used below.
        QCOMPARE(farm.dialog(), d);
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(),
                 u"⏹️ Canlı Yayını Durdur"_s);

        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        QVERIFY(!farm.window->is_web_broadcasting() && !farm.window->farcast());
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"⚪ Yayın Durumu: Kapalı"_s);
        // Stopping clears the link but keeps the user's choice of local only, ready for the next
        // start.
        QVERIFY(farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isEnabled() &&
                farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isChecked());
        QVERIFY(farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->text().isEmpty());
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(), kStart);
    }

    void tunnel_reports_reach_the_dialog() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        // The entry is kept because the last check reads its stopped flag after the window has let
        // go of the tunnel.
        const auto tunnel = farm.tunnels->last();
        QVERIFY(tunnel);
        // The tunnel must lead to the port and token the server really has, so the server has to
        // be up before the tunnel is built.
        QCOMPARE(tunnel->port, farm.window->farcast()->port());
        QCOMPARE(tunnel->token, farm.window->farcast()->access_token());
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"🟡 Kendi bilgisayarınızdan Cloudflare HTTPS tüneli kuruluyor..."_s);
        // The font size tells the two looks apart: 13px for the dialog's own waiting text, 12.5px
        // once a report from the tunnel replaces it.
        QVERIFY(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))
                    ->styleSheet()
                    .contains(u"font-size: 13px"_s));
        // Locked while the tunnel comes up, so a second press cannot interfere. A link or an error
        // unlocks it again.
        QVERIFY(!farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->isEnabled());
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(),
                 u"⏳ Cloudflare Tüneli Başlatılıyor..."_s);

        from_thread(tunnel->status, u"🟡 Cloudflare DNS yayılımı doğrulanıyor..."_s);
        // The report came from another thread and reaches the label only through the event loop,
        // which QTRY_COMPARE runs while it waits.
        QTRY_COMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                     u"🟡 Cloudflare DNS yayılımı doğrulanıyor..."_s);
        QVERIFY(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))
                    ->styleSheet()
                    .contains(u"font-size: 12.5px"_s));

        const QString link = u"https://abc-def.trycloudflare.com/?k="_s + tunnel->token;
        from_thread(tunnel->url, link);
        // Only this check waits. The plain ones after it rely on one delivery setting the link,
        // the status and the buttons together.
        QTRY_COMPARE(farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->text(), link);
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"🟢 CLOUDFLARE CANLI WEB YAYINI AKTİF (Kendi PC'nizden)"_s);
        QVERIFY(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->isEnabled() &&
                farmtest::named<QPushButton>(d, QStringLiteral("btn_copy"))->isEnabled());

        farmtest::named<QPushButton>(d, QStringLiteral("btn_copy"))->click();
        QCOMPARE(QApplication::clipboard()->text(), link);
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_copy"))->text(),
                 u"✅ Link Kopyalandı!"_s);
        // The text goes back by itself after a moment. The 4000 ms are an upper limit for the
        // wait, not the time the dialog has to take.
        QTRY_COMPARE_WITH_TIMEOUT(farmtest::named<QPushButton>(d, QStringLiteral("btn_copy"))->text(),
                                  u"📋 Linki Kopyala"_s, 4000);

        farmtest::named<QPushButton>(d, QStringLiteral("btn_open"))->click();
        // A list with exactly one link also shows that the press opened it only once.
        QCOMPARE(farm.opened, QStringList{link});

        // The toggle follows the window's flag, not its own text.
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->setText(kStart);
        // The button now reads as if nothing were running. A toggle that trusted its text would
        // try to start; the flag makes it stop.
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        QVERIFY(!farm.window->is_web_broadcasting());
        QVERIFY(tunnel->stopped);
    }

    void only_web_links_open() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        // Two schemes that must not reach the system's opener, a blank field, and ftp, which is a
        // network address but not a web page.
        for (const QString& bad :
             {u"javascript:alert(1)"_s, u"file:///etc/passwd"_s, u"  "_s, u"ftp://x.org/"_s}) {
            farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->setText(bad);
            // Called directly because the button is disabled while nothing is broadcast, and
            // click() does nothing on a disabled button.
            d->open_in_browser();
        }
        QVERIFY(farm.opened.isEmpty());
        farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))
            ->setText(u"  http://127.0.0.1:8780/?k=abc  "_s);
        d->open_in_browser();
        // The spaces around the link are gone: the field is trimmed before its scheme is checked
        // and the link is opened.
        QCOMPARE(farm.opened, QStringList{u"http://127.0.0.1:8780/?k=abc"_s});
    }

    void a_tunnel_error_fails_the_broadcast() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        from_thread(farm.tunnels->last()->error, u"Tünel başlatılamadı: indirme yok"_s);
        // The dialog puts its own prefix before the tunnel's text, so the report has to arrive
        // without one.
        QTRY_COMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                     u"❌ Hata: Tünel başlatılamadı: indirme yok"_s);
        // An error ends the server along with the tunnel. These checks do not wait, so the
        // teardown must be finished by the time the error text shows.
        QVERIFY(!farm.window->is_web_broadcasting() && !farm.window->farcast() &&
                !farm.window->tunnel_manager());
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_port"))->text(), u"Yerel Port: —"_s);
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(),
                 u"▶️ Tekrar Dene"_s);
        QVERIFY(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->isEnabled() &&
                farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isEnabled());
        // isHidden() asks for the button's own flag, so the answer does not depend on whether the
        // dialog itself is on screen.
        QVERIFY(!farmtest::named<QPushButton>(d, QStringLiteral("btn_local_fallback"))
                     ->isHidden());                                             // the local page is offered
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click(); // a new attempt from scratch
        // A second entry means the retry built a new tunnel and did not restart the failed one.
        QCOMPARE(farm.tunnels->all.size(), 2);
        QVERIFY(farm.window->is_web_broadcasting());
        // The offer belongs to the failed attempt and must vanish as soon as a new one begins.
        QVERIFY(farmtest::named<QPushButton>(d, QStringLiteral("btn_local_fallback"))->isHidden());
        d->stop_broadcast();
    }

    // After a failed tunnel the same page opens on this PC with one press, without a tunnel.
    void a_failed_tunnel_offers_the_local_page() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        from_thread(farm.tunnels->last()->error, u"Tünel başlatılamadı: bağlantı yok"_s);
        QTRY_VERIFY(!farmtest::named<QPushButton>(d, QStringLiteral("btn_local_fallback"))->isHidden());
        farmtest::named<QPushButton>(d, QStringLiteral("btn_local_fallback"))->click();
        QVERIFY(farm.window->is_web_broadcasting() && farm.window->farcast() &&
                !farm.window->tunnel_manager());
        // Still the one failed tunnel: the local start must not build another.
        QCOMPARE(farm.tunnels->all.size(), 1);
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"🟢 YEREL YAYIN AKTİF (Sadece Kendi PC / OBS)"_s);
        QCOMPARE(farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->text(),
                 farm.window->farcast()->get_local_url());
        // The fallback ticks the box too, so the dialog shows the mode that is really running.
        QVERIFY(farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isChecked());
        QVERIFY(farmtest::named<QPushButton>(d, QStringLiteral("btn_local_fallback"))->isHidden());
        // A real request, since the flags alone would not show that the page is served again with
        // the new port and token.
        const testkit_answer page =
            fetch(farm.window->farcast()->port(), farm.window->farcast()->access_token());
        QCOMPARE(page.status, 200);
        d->stop_broadcast();
    }

    // The tunnel's settings come from the farm window's data folder.
    void tunnel_settings_live_in_the_data_folder() {
        // No window is needed. farm_tunnel_settings() takes no path, so it can find the file only
        // because the fixture has pointed the data folder at its own directory.
        Farm farm;
        QFile f(QDir(farm.dir.path()).filePath(u"tunel_ayarlari.json"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The raw string ends just after the opening quote of the second value. The 64 letters,
        // the length of a SHA-256 in hex, follow, and the last piece closes the quote and the
        // object.
        f.write(QByteArray(R"({"client_version": "2099.9.9", "client_sha256": ")") + QByteArray(64, 'a') +
                "\"}");
        // Closing writes out what is still buffered; before that the reader could find an empty
        // file.
        f.close();
        const farcast::TunnelSettings s = harvestdesk::farm_tunnel_settings();
        QCOMPARE(s.client_version, u"2099.9.9"_s);
        QCOMPARE(s.client_sha256, QString(64, u'a'));
        QCOMPARE(s.settings_path, f.fileName());
    }

    void late_reports_of_an_ended_tunnel_are_dropped() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        const auto old = farm.tunnels->last();
        // Queued just before the stop; delivered after it.
        Q_EMIT d->bridge()->url_ready(u"https://old.trycloudflare.com/?k=x"_s);
        // The join ensures the report was made while the tunnel was still the current one. Only
        // its delivery comes after the stop.
        std::thread([old] { old->url(u"https://old.trycloudflare.com/?k=y"_s); }).join();
        std::thread([old] { old->status(u"🟡 eski"_s); }).join();
        d->stop_broadcast();
        // Delivers whatever is still queued. A QTRY_COMPARE would prove nothing here, because the
        // expected text is already in place and it would pass before the late reports arrive.
        QCoreApplication::processEvents();
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"⚪ Yayın Durumu: Kapalı"_s);
        QVERIFY(farmtest::named<QLineEdit>(d, QStringLiteral("txt_url"))->text().isEmpty());
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(), kStart);

        // Reports of a replaced tunnel do not reach the new broadcast either.
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        // The old tunnel's error comes while a new one is starting. If it were taken for the new
        // one's, it would tear the running broadcast down as in the error test.
        std::thread([old] { old->error(u"eski hata"_s); }).join();
        QCoreApplication::processEvents();
        QCOMPARE(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text(),
                 u"🟡 Kendi bilgisayarınızdan Cloudflare HTTPS tüneli kuruluyor..."_s);
        QVERIFY(farm.window->is_web_broadcasting());
        d->stop_broadcast();
    }

    void a_live_server_that_cannot_start_shows_the_failed_look() {
        // A plain Farm, because the server seam has to be replaced before the window is built and
        // Broadcast builds its window at once.
        Farm farm;
        harvestdesk::Seams s = farm.seams();
        s.make_live_server = [](std::function<QVariant()> provider) {
            // 70000 lies above 65535, the highest TCP port, so the start fails on any machine,
            // whichever ports are free.
            return std::make_unique<farcast::LiveFarcast>(std::move(provider), u"127.0.0.1"_s, 70000);
        };
        farm.window = std::make_unique<MainWindow>(farm.dir.path(), std::function<void()>{}, s);
        farm.window->open_web_share_dialog();
        WebShareDialog* d = farm.window->web_share_dialog();
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        // Only the prefix is compared, as the rest is the server's own message. There is no
        // waiting: the failure shows before click() returns.
        QVERIFY(farmtest::named<QLabel>(d, QStringLiteral("lbl_status"))->text().startsWith(u"❌ Hata: "_s));
        QVERIFY(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->isEnabled() &&
                farmtest::named<QCheckBox>(d, QStringLiteral("chk_local_only"))->isEnabled());
        QCOMPARE(farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->text(),
                 u"▶️ Tekrar Dene"_s);
        QVERIFY(!farm.window->is_web_broadcasting());
        QVERIFY(farmtest::named<QPushButton>(d, QStringLiteral("btn_local_fallback"))
                    ->isHidden()); // the page itself cannot be served
    }

    // Close: the session is booked and everything is down before the shell hears of it.
    void closing_the_window_shuts_down_in_order() {
        Broadcast farm;
        MainWindow& w = *farm.window;
        w.start_session();
        // The two pieces counted here must turn up as my_drops == 2 in the session that the close
        // books.
        w.handle_event(farmtest::drop(u"Opal"_s, 2));
        // Brings the bar up, so that the close has one to hide.
        w.toggle_mini_bar();
        WebShareDialog* d = farm.dialog();
        farmtest::named<QPushButton>(d, QStringLiteral("btn_toggle"))->click();
        const auto tunnel = farm.tunnels->last();
        QStringList seen;
        // Runs inside w.close() and notes the state at that moment. Checks made after close()
        // could not tell whether the shutdown came before the callback or after it.
        farm.closed = [&] {
            seen << (w.session().is_active() ? u"active"_s : u"stopped"_s);
            seen << (w.ui_throttle_timer()->isActive() || w.timer()->isActive() ? u"timers"_s
                                                                                : u"no timers"_s);
            seen << (d->isVisible() ? u"dialog"_s : u"no dialog"_s);
            seen << (w.mini_window()->isVisible() ? u"bar"_s : u"no bar"_s);
            // All three must be down for "not live": the flag, the server and the tunnel. The
            // tunnel is read from the log because the window no longer holds it.
            seen << (w.is_web_broadcasting() || w.farcast() || !tunnel->stopped ? u"live"_s : u"not live"_s);
            // Exactly one ended session, with the drop in it, so booking twice or with empty
            // totals would be noticed.
            seen << (farm.store->ended.size() == 1 && farm.store->ended[0].second.my_drops == 2
                         ? u"booked"_s
                         : u"unbooked"_s);
            // Qt does not support exceptions passing through its event handling, so the window has
            // to catch this one itself for close() to return true.
            throw std::runtime_error("kabuk hatası"); // does not keep the window open
        };
        // The window is shown first; otherwise the isVisible() check at the end would hold without
        // any close.
        w.show();
        QVERIFY(w.close());
        // Six entries and no more also show that the callback ran exactly once.
        QCOMPARE(seen, (QStringList{u"stopped"_s, u"no timers"_s, u"no dialog"_s, u"no bar"_s, u"not live"_s,
                                    u"booked"_s}));
        QVERIFY(!w.isVisible());
        QVERIFY(core::boolean(config::load_config(), u"mini_window_visible"_s)); // comes back next time
    }
};

// Supplies main() with the application object. The moc include after it is needed because the
// Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(WebShareTest)
#include "test_webshare.moc"
