// The live page of a running farm session, opened in headless Chromium over loopback: it shows the
// session's drops and follows a new one.
#include "chrome.h"
#include "fixture.h"

#include "farcast/farcast.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using testkit::Chrome;

namespace {

// Milliseconds a retried check may wait. The page fetches its data by polling, so a value can lag
// behind the window by a poll interval.
constexpr int kWait = 30000;

} // namespace

// One browser serves the class: initTestCase starts it and the test slot steers it. The helpers
// run a script in the page at every call, so a retried check sees the page as it is then.
class LivePageBrowserTest : public QObject {
    Q_OBJECT

    Chrome m_chrome;

    // The id is pasted into the script unescaped, so it must be a plain one without quotes, and
    // the element must exist because its textContent is read directly.
    QString text(const QString& id) {
        return m_chrome.eval(u"document.getElementById('%1').textContent.trim()"_s.arg(id)).toString();
    }
    // First cells of the table rows from top to bottom, mark included; a table without rows gives
    // an empty list.
    QStringList drop_names() {
        QStringList out;
        const QJsonArray rows =
            m_chrome
                .eval(u"[...document.querySelectorAll('#drops-body tr')].map(r => r.cells[0].textContent)"_s)
                .toArray();
        for (const QJsonValue& v : rows)
            out << v.toString().trimmed();
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString program = Chrome::find();
        // QFAIL leaves the slot at once, so the launch is not tried with an empty path, and QtTest
        // then skips the test slots.
        if (program.isEmpty())
            QFAIL(
                "Chromium not found: run scripts/deps.sh (Debian package chromium) or set TOLVANE_CHROMIUM.");
        const QString failure = m_chrome.launch(program, 1280, 900);
        if (!failure.isEmpty()) QFAIL(qPrintable(u"Chromium did not start: "_s + failure));
    }

    void the_page_shows_the_running_session() {
        farmtest::Farm farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region()}});
        farm.live_port = 9520;
        harvestdesk::MainWindow& w = farm.open();
        w.ui_throttle_timer()->stop();
        w.start_session();
        w.handle_event(farmtest::coin(12500));
        w.handle_event(farmtest::drop(u"Black Pearl"_s, 2));
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Ahmet"_s));
        w.handle_event(farmtest::drop(u"Iron Bar"_s, 3, false, u"Ayşe"_s, false));

        const auto started = w.start_farcast();
        QVERIFY(m_chrome.navigate(started.local_url));
        QTRY_VERIFY_WITH_TIMEOUT(text(u"lbl-updated"_s).startsWith(u"Güncel: "_s), kWait);
        QCOMPARE(text(u"val-coins"_s), u"12,500"_s);
        // Own 2 is the Black Pearl pair; party 4 is 1 Opal plus 3 Iron Bars, so a bin-marked item
        // counts too.
        QCOMPARE(text(u"sub-drops"_s), u"Ben: 2 • Parti: 4"_s);
        QCOMPARE(drop_names(), (QStringList{u"📦 Black Pearl"_s, u"📦 Opal"_s, u"🗑️ Iron Bar"_s}));
        QVERIFY(text(u"sub-last-drop"_s).contains(u"Iron Bar x3 [Ayşe]"_s));

        // A drop booked while the page is open shows at its next poll.
        w.handle_event(farmtest::drop(u"Monster Stone"_s, 4));
        QTRY_VERIFY_WITH_TIMEOUT(drop_names().contains(u"📦 Monster Stone"_s), kWait);
        // 2 + 4 = 6 own pieces while the party's 4 stay, so the new drop went to the player.
        QTRY_COMPARE_WITH_TIMEOUT(text(u"sub-drops"_s), u"Ben: 6 • Parti: 4"_s, kWait);

        const QByteArray png = m_chrome.screenshot_png();
        QVERIFY(!png.isEmpty());
        const QString dir = qEnvironmentVariable("TOLVANE_SHOT_DIR", QDir::tempPath());
        QFile out(QDir(dir).filePath(u"farm_live_page.png"_s));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(png);
        qInfo().noquote() << "live page picture:" << out.fileName();

        w.stop_farcast();
        // Read last, so that errors from the first load and from the later update both count.
        QVERIFY(m_chrome.script_errors().isEmpty());
        w.stop_session();
    }
};

QTEST_MAIN(LivePageBrowserTest)
#include "test_live_page_browser.moc"
