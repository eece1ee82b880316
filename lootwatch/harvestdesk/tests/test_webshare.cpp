// The live broadcast: the window's server and tunnel control, the web share dialog and the close.
#include "fixture.h"

#include "core/records.h"
#include "harvestdesk/mini.h"
#include "farcast/farcast.h"
#include "harvestdesk/webshare.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
        int port = 0;
        QString token;
        TextCallback url, error, status;
        bool stopped = false;
        QString link;
    };
    std::mutex lock;
    QList<std::shared_ptr<Entry>> all;
    QStringList events; // "start <n>", "stop <n>" in order

    std::shared_ptr<Entry> last() {
        std::lock_guard l(lock);
        return all.isEmpty() ? nullptr : all.last();
    }
};

class FakeTunnel : public harvestdesk::TunnelControl {
public:
    FakeTunnel(std::shared_ptr<Tunnels> log, int port, const QString& token) : m_log(std::move(log)) {
        m_entry = std::make_shared<Tunnels::Entry>();
        m_entry->port = port;
        m_entry->token = token;
        std::lock_guard l(m_log->lock);
        m_index = int(m_log->all.size());
        m_log->all.append(m_entry);
    }
    void start(TextCallback on_url, TextCallback on_error, TextCallback on_status) override {
        std::lock_guard l(m_log->lock);
        m_entry->url = std::move(on_url);
        m_entry->error = std::move(on_error);
        m_entry->status = std::move(on_status);
        m_log->events << u"start %1"_s.arg(m_index);
    }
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
    std::thread t([cb, text] { cb(text); });
    t.join();
}

struct Broadcast : Farm {
    Broadcast() : Farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region()}}) {
        live_port = 9480;
        harvestdesk::Seams s = seams();
        auto log = tunnels;
        s.make_tunnel = [log](int port, const QString& token) {
            return std::make_unique<FakeTunnel>(log, port, token);
        };
        s.open_url = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        window = std::make_unique<MainWindow>(dir.path(), std::function<void()>{}, s);
        window->ui_throttle_timer->stop();
    }
    WebShareDialog* dialog() {
        window->open_web_share_dialog();
        return window->web_share_dialog;
    }
    std::shared_ptr<Tunnels> tunnels = std::make_shared<Tunnels>();
    QStringList opened;
};

// The live page over loopback: its status line's code.
struct testkit_answer {
    int status = 0;
};
testkit_answer fetch(int port, const QString& token) {
    QTcpSocket sock;
    sock.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!sock.waitForConnected(5000)) return {};
    sock.write("GET /?k=" + token.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray got;
    while (sock.waitForReadyRead(5000))
        got += sock.readAll();
    got += sock.readAll(); // what came with the close
    const QList<QByteArray> first = got.left(got.indexOf("\r\n")).split(' ');
    return {first.size() > 1 ? first.at(1).toInt() : 0};
}

const QString kStart = u"▶️ Cloudflare Canlı Web Yayınını Başlat"_s;

} // namespace

class WebShareTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_live_server_starts_once_per_broadcast() {
        Broadcast farm;
        MainWindow& w = *farm.window;
        w.stop_farcast(); // nothing runs: only the flag
        QVERIFY(!w.is_web_broadcasting);
        const auto a = w.start_farcast();
        const auto b = w.start_farcast();
        QVERIFY(w.is_web_broadcasting);
        QCOMPARE(b.port, a.port);
        QCOMPARE(b.access_token, a.access_token);
        QCOMPARE(a.access_token.size(), 22);
        QCOMPARE(a.local_url, u"http://127.0.0.1:%1/?k=%2"_s.arg(a.port).arg(a.access_token));
        w.stop_farcast();
        QVERIFY(!w.farcast);
        const auto c = w.start_farcast();
        QVERIFY(c.access_token != a.access_token); // links handed out before stop opening
        w.stop_farcast();

        // A second tunnel stops the first before it starts.
        w.start_cloudflare_tunnel(1, u"t"_s, [](const QString&) {});
        w.start_cloudflare_tunnel(2, u"u"_s, [](const QString&) {});
        QCOMPARE(farm.tunnels->events, (QStringList{u"start 0"_s, u"stop 0"_s, u"start 1"_s}));
        w.stop_farcast();
        QVERIFY(!w.tunnel_manager);
    }

    void a_new_dialog_is_closed_and_one_per_window() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        QCOMPARE(farm.dialog(), d);
        QVERIFY(d->minimumWidth() >= 640 && d->width() >= 640);
        QCOMPARE(d->lbl_status->text(), u"⚪ Yayın Durumu: Kapalı"_s);
        QCOMPARE(d->lbl_port->text(), u"Yerel Port: —"_s);
        QVERIFY(d->txt_url->text().isEmpty() && !d->txt_url->placeholderText().isEmpty());
        QVERIFY(!d->btn_copy->isEnabled() && !d->btn_open->isEnabled());
        QVERIFY(d->chk_local_only->isEnabled() && !d->chk_local_only->isChecked());
        QCOMPARE(d->btn_toggle->text(), kStart);
    }

    void local_only_broadcast_runs_no_tunnel_and_outlives_its_dialog() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        d->chk_local_only->setChecked(true);
        d->btn_toggle->click();
        QVERIFY(farm.window->is_web_broadcasting);
        QVERIFY(farm.tunnels->all.isEmpty());
        const int port = farm.window->farcast->port();
        QCOMPARE(d->txt_url->text(),
                 u"http://127.0.0.1:%1/?k=%2"_s.arg(port).arg(farm.window->farcast->access_token()));
        QCOMPARE(d->lbl_status->text(), u"🟢 YEREL YAYIN AKTİF (Sadece Kendi PC / OBS)"_s);
        QCOMPARE(d->lbl_port->text(), u"Yerel Port: 127.0.0.1:%1"_s.arg(port));
        QVERIFY(!d->chk_local_only->isEnabled());
        QCOMPARE(d->btn_toggle->text(), u"⏹️ Canlı Yayını Durdur"_s);

        // Closing the dialog leaves the broadcast on; it comes back as it was.
        d->close();
        QVERIFY(farm.window->is_web_broadcasting);
        QCOMPARE(farm.dialog(), d);
        QCOMPARE(d->btn_toggle->text(), u"⏹️ Canlı Yayını Durdur"_s);

        d->btn_toggle->click();
        QVERIFY(!farm.window->is_web_broadcasting && !farm.window->farcast);
        QCOMPARE(d->lbl_status->text(), u"⚪ Yayın Durumu: Kapalı"_s);
        QVERIFY(d->chk_local_only->isEnabled() && d->chk_local_only->isChecked());
        QVERIFY(d->txt_url->text().isEmpty());
        QCOMPARE(d->btn_toggle->text(), kStart);
    }

    void tunnel_reports_reach_the_dialog() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        d->btn_toggle->click();
        const auto tunnel = farm.tunnels->last();
        QVERIFY(tunnel);
        QCOMPARE(tunnel->port, farm.window->farcast->port());
        QCOMPARE(tunnel->token, farm.window->farcast->access_token());
        QCOMPARE(d->lbl_status->text(),
                 u"🟡 Kendi bilgisayarınızdan Cloudflare HTTPS tüneli kuruluyor..."_s);
        QVERIFY(d->lbl_status->styleSheet().contains(u"font-size: 13px"_s));
        QVERIFY(!d->btn_toggle->isEnabled());
        QCOMPARE(d->btn_toggle->text(), u"⏳ Cloudflare Tüneli Başlatılıyor..."_s);

        from_thread(tunnel->status, u"🟡 Cloudflare DNS yayılımı doğrulanıyor..."_s);
        QTRY_COMPARE(d->lbl_status->text(), u"🟡 Cloudflare DNS yayılımı doğrulanıyor..."_s);
        QVERIFY(d->lbl_status->styleSheet().contains(u"font-size: 12.5px"_s));

        const QString link = u"https://abc-def.trycloudflare.com/?k="_s + tunnel->token;
        from_thread(tunnel->url, link);
        QTRY_COMPARE(d->txt_url->text(), link);
        QCOMPARE(d->lbl_status->text(), u"🟢 CLOUDFLARE CANLI WEB YAYINI AKTİF (Kendi PC'nizden)"_s);
        QVERIFY(d->btn_toggle->isEnabled() && d->btn_copy->isEnabled());

        d->btn_copy->click();
        QCOMPARE(QApplication::clipboard()->text(), link);
        QCOMPARE(d->btn_copy->text(), u"✅ Link Kopyalandı!"_s);
        QTRY_COMPARE_WITH_TIMEOUT(d->btn_copy->text(), u"📋 Linki Kopyala"_s, 4000);

        d->btn_open->click();
        QCOMPARE(farm.opened, QStringList{link});

        // The toggle follows the window's flag, not its own text.
        d->btn_toggle->setText(kStart);
        d->btn_toggle->click();
        QVERIFY(!farm.window->is_web_broadcasting);
        QVERIFY(tunnel->stopped);
    }

    void only_web_links_open() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        for (const QString& bad :
             {u"javascript:alert(1)"_s, u"file:///etc/passwd"_s, u"  "_s, u"ftp://x.org/"_s}) {
            d->txt_url->setText(bad);
            d->open_in_browser();
        }
        QVERIFY(farm.opened.isEmpty());
        d->txt_url->setText(u"  http://127.0.0.1:8780/?k=abc  "_s);
        d->open_in_browser();
        QCOMPARE(farm.opened, QStringList{u"http://127.0.0.1:8780/?k=abc"_s});
    }

    void a_tunnel_error_fails_the_broadcast() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        d->btn_toggle->click();
        from_thread(farm.tunnels->last()->error, u"Tünel başlatılamadı: indirme yok"_s);
        QTRY_COMPARE(d->lbl_status->text(), u"❌ Hata: Tünel başlatılamadı: indirme yok"_s);
        QVERIFY(!farm.window->is_web_broadcasting && !farm.window->farcast && !farm.window->tunnel_manager);
        QCOMPARE(d->lbl_port->text(), u"Yerel Port: —"_s);
        QCOMPARE(d->btn_toggle->text(), u"▶️ Tekrar Dene"_s);
        QVERIFY(d->btn_toggle->isEnabled() && d->chk_local_only->isEnabled());
        QVERIFY(!d->btn_local_fallback->isHidden()); // the local page is offered
        d->btn_toggle->click(); // a new attempt from scratch
        QCOMPARE(farm.tunnels->all.size(), 2);
        QVERIFY(farm.window->is_web_broadcasting);
        QVERIFY(d->btn_local_fallback->isHidden());
        d->stop_broadcast();
    }

    // After a failed tunnel the same page opens on this PC with one press, without a tunnel.
    void a_failed_tunnel_offers_the_local_page() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        d->btn_toggle->click();
        from_thread(farm.tunnels->last()->error, u"Tünel başlatılamadı: bağlantı yok"_s);
        QTRY_VERIFY(!d->btn_local_fallback->isHidden());
        d->btn_local_fallback->click();
        QVERIFY(farm.window->is_web_broadcasting && farm.window->farcast && !farm.window->tunnel_manager);
        QCOMPARE(farm.tunnels->all.size(), 1);
        QCOMPARE(d->lbl_status->text(), u"🟢 YEREL YAYIN AKTİF (Sadece Kendi PC / OBS)"_s);
        QCOMPARE(d->txt_url->text(), farm.window->farcast->get_local_url());
        QVERIFY(d->chk_local_only->isChecked());
        QVERIFY(d->btn_local_fallback->isHidden());
        const testkit_answer page = fetch(farm.window->farcast->port(), farm.window->farcast->access_token());
        QCOMPARE(page.status, 200);
        d->stop_broadcast();
    }

    // The tunnel's settings come from the farm window's data folder.
    void tunnel_settings_live_in_the_data_folder() {
        Farm farm;
        QFile f(QDir(farm.dir.path()).filePath(u"tunel_ayarlari.json"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(R"({"client_version": "2099.9.9", "client_sha256": ")") + QByteArray(64, 'a') + "\"}");
        f.close();
        const farcast::TunnelSettings s = harvestdesk::farm_tunnel_settings();
        QCOMPARE(s.client_version, u"2099.9.9"_s);
        QCOMPARE(s.client_sha256, QString(64, u'a'));
        QCOMPARE(s.settings_path, f.fileName());
    }

    void late_reports_of_an_ended_tunnel_are_dropped() {
        Broadcast farm;
        WebShareDialog* d = farm.dialog();
        d->btn_toggle->click();
        const auto old = farm.tunnels->last();
        // Queued just before the stop; delivered after it.
        Q_EMIT d->bridge->url_ready(u"https://old.trycloudflare.com/?k=x"_s);
        std::thread([old] { old->url(u"https://old.trycloudflare.com/?k=y"_s); }).join();
        std::thread([old] { old->status(u"🟡 eski"_s); }).join();
        d->stop_broadcast();
        QCoreApplication::processEvents();
        QCOMPARE(d->lbl_status->text(), u"⚪ Yayın Durumu: Kapalı"_s);
        QVERIFY(d->txt_url->text().isEmpty());
        QCOMPARE(d->btn_toggle->text(), kStart);

        // Reports of a replaced tunnel do not reach the new broadcast either.
        d->btn_toggle->click();
        std::thread([old] { old->error(u"eski hata"_s); }).join();
        QCoreApplication::processEvents();
        QCOMPARE(d->lbl_status->text(),
                 u"🟡 Kendi bilgisayarınızdan Cloudflare HTTPS tüneli kuruluyor..."_s);
        QVERIFY(farm.window->is_web_broadcasting);
        d->stop_broadcast();
    }

    void a_live_server_that_cannot_start_shows_the_failed_look() {
        Farm farm;
        harvestdesk::Seams s = farm.seams();
        s.make_live_server = [](std::function<QVariant()> provider) {
            return std::make_unique<farcast::LiveFarcast>(std::move(provider), u"127.0.0.1"_s, 70000);
        };
        farm.window = std::make_unique<MainWindow>(farm.dir.path(), std::function<void()>{}, s);
        farm.window->open_web_share_dialog();
        WebShareDialog* d = farm.window->web_share_dialog;
        d->btn_toggle->click();
        QVERIFY(d->lbl_status->text().startsWith(u"❌ Hata: "_s));
        QVERIFY(d->btn_toggle->isEnabled() && d->chk_local_only->isEnabled());
        QCOMPARE(d->btn_toggle->text(), u"▶️ Tekrar Dene"_s);
        QVERIFY(!farm.window->is_web_broadcasting);
        QVERIFY(d->btn_local_fallback->isHidden()); // the page itself cannot be served
    }

    // Close: the session is booked and everything is down before the shell hears of it.
    void closing_the_window_shuts_down_in_order() {
        Broadcast farm;
        MainWindow& w = *farm.window;
        w.start_session();
        w.handle_event(farmtest::drop(u"Opal"_s, 2));
        w.toggle_mini_bar();
        WebShareDialog* d = farm.dialog();
        d->btn_toggle->click();
        const auto tunnel = farm.tunnels->last();
        QStringList seen;
        w._on_closed_cb = [&] {
            seen << (w.is_active ? u"active"_s : u"stopped"_s);
            seen << (w.ui_throttle_timer->isActive() || w.timer->isActive() ? u"timers"_s : u"no timers"_s);
            seen << (d->isVisible() ? u"dialog"_s : u"no dialog"_s);
            seen << (w.mini_window->isVisible() ? u"bar"_s : u"no bar"_s);
            seen << (w.is_web_broadcasting || w.farcast || !tunnel->stopped ? u"live"_s : u"not live"_s);
            seen << (farm.store->ended.size() == 1 && farm.store->ended[0].second.my_drops == 2
                         ? u"booked"_s
                         : u"unbooked"_s);
            throw std::runtime_error("kabuk hatası"); // does not keep the window open
        };
        w.show();
        QVERIFY(w.close());
        QCOMPARE(seen, (QStringList{u"stopped"_s, u"no timers"_s, u"no dialog"_s, u"no bar"_s, u"not live"_s,
                                    u"booked"_s}));
        QVERIFY(!w.isVisible());
        QVERIFY(core::boolean(config::load_config(), u"mini_window_visible"_s)); // comes back next time
    }
};

QTEST_MAIN(WebShareTest)
#include "test_webshare.moc"
