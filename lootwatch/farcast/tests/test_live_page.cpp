/*
 * Tests the live page in a real browser against a farcast::LiveFarcast server on loopback. A test
 * puts a payload into m_payload, the server's provider callback hands it out, the page polls for
 * it and redraws, and the test reads the result from the DOM through Chrome::eval(). One browser
 * and one server serve the whole run, so init() brings the server and the payload back to a known
 * state before each test. Drawing lags behind set_payload() by up to a poll, which is why changes
 * are awaited and not checked at once. One test uses its own small HTTP server to record the polls
 * themselves.
 */
#include "farcast/farcast.h"

#include "chrome.h"
#include "core/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

using testkit::Chrome;

namespace {

// Upper limit for each wait on the page. The waits end as soon as their condition holds, so only a
// failing run uses it up.
constexpr int wait_ms = 30000;

// A fixture that cannot be opened gives an invalid QVariant, which initTestCase() checks for.
QVariant fixture() {
    QFile f(QStringLiteral(FARCAST_FIXTURES "/live_payload.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return core::parse_json(f.readAll());
}

// Makes a quoted JavaScript literal. QJsonDocument accepts only arrays and objects at the top, so
// the text goes in as a one-element array and the brackets are cut off: ab"c becomes ["ab\"c"] and
// then "ab\"c".
QString js_string(const QString& s) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

class LivePageTest : public QObject {
    Q_OBJECT

    Chrome m_chrome;
    // Guards m_payload, which the tests replace while the provider callback reads it.
    std::mutex m_lock;
    QVariant m_payload;
    // Counts how often the provider was asked; the lost-server test uses it to show that refused
    // polls do not get that far.
    std::atomic<int> m_calls{0};
    // Declared after the lock, the payload and the counter, so it is destroyed before them; its
    // callback uses all three.
    std::unique_ptr<farcast::LiveFarcast> m_live;

    // Takes effect on the page only with its next poll or a fresh load.
    void set_payload(const QVariant& p) {
        std::lock_guard g(m_lock);
        m_payload = p;
    }
    QVariant payload() {
        std::lock_guard g(m_lock);
        return m_payload;
    }

    // An unknown id throws in the page, so eval() gives Undefined and this returns an empty
    // string; the comparison then fails instead of the helper.
    QString text(const QString& id) {
        return m_chrome
            .eval(QStringLiteral("document.getElementById(%1).textContent.trim()").arg(js_string(id)))
            .toString();
    }
    // The result is an array of rows, each an array of cell texts. The id is pasted into a
    // selector as it stands, so it must be a plain one.
    QJsonArray rows(const QString& body_id) {
        return m_chrome
            .eval(
                QStringLiteral(
                    "[...document.querySelectorAll('#%1 tr')].map(r => [...r.cells].map(c => c.textContent))")
                    .arg(body_id))
            .toArray();
    }
    // A row index past the end yields an empty list, which shows up as a failed comparison.
    QStringList row(const QString& body_id, int i) {
        QStringList out;
        for (const QJsonValue& c : rows(body_id).at(i).toArray())
            out << c.toString();
        return out;
    }
    // Reads the computed style, so it does not matter whether a style sheet or an inline style
    // hides the banner.
    bool banner_shown() {
        return m_chrome
            .eval(QStringLiteral(
                "getComputedStyle(document.getElementById('offline-banner')).display !== 'none'"))
            .toBool();
    }
    // The label starts out as "Son: --:--:--" and gets this prefix with a drawing, so the prefix
    // tells a drawn page from a merely loaded one.
    bool drawn() { return text(QStringLiteral("lbl-updated")).startsWith(QStringLiteral("Güncel: ")); }
    QString page_url(const QString& query) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_live->port()).arg(query);
    }
    // Opens the page with the server's token and waits for its first drawing.
    bool open_page() {
        // The address is asked for on every call because a restarted server has a new token.
        if (!m_chrome.navigate(m_live->get_local_url())) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < wait_ms) {
            if (drawn()) return true;
            // Runs the Qt event loop for 50 ms between two looks at the page.
            QTest::qWait(50);
        }
        return false;
    }
    // The next poll has drawn when the provider was asked again and the page shows `expected`.
    void wait_for_text(const QString& id, const QString& expected) {
        // A failed comparison returns only from this helper. The test is marked as failed, but the
        // caller carries on with its next line.
        QTRY_COMPARE_WITH_TIMEOUT(text(id), expected, wait_ms);
    }

private Q_SLOTS:
    // A failure here keeps the tests from running at all, so a missing browser is reported once
    // and not by every test.
    void initTestCase() {
        const QString program = Chrome::find();
        if (program.isEmpty())
            QFAIL("Chromium not found: run scripts/deps.sh (Debian package chromium) or set TOLVANE_CHROMIUM "
                  "to the browser program.");
        const QString failure = m_chrome.launch(program, 1280, 1000);
        if (!failure.isEmpty()) QFAIL(qPrintable(QStringLiteral("Chromium did not start: ") + failure));
        // Checked before the server starts, so that a missing fixture is not mistaken for a page
        // that draws wrong figures.
        QVERIFY(fixture().isValid());
        m_live = std::make_unique<farcast::LiveFarcast>(
            [this] {
                // Counts before fetching the payload, so every request that reaches the provider
                // is included.
                ++m_calls;
                return payload();
            },
            QStringLiteral("127.0.0.1"), 8780 + 600);
        m_live->start();
    }

    void cleanupTestCase() {
        // The server goes first, which ends the use of the callback into this object.
        m_live.reset();
        // The list gathers uncaught errors from all the tests, so a script error that disturbed no
        // single check still fails the run here.
        QVERIFY2(m_chrome.script_errors().isEmpty(), qPrintable(m_chrome.script_errors().join(u'\n')));
    }

    void init() {
        // Runs before every test and every data row. A test that failed between stop() and start()
        // leaves the server down, and the next one must not suffer from it.
        if (!m_live->is_running()) m_live->start();
        set_payload(fixture());
    }

    // The page is built in from its file byte for byte: nothing cut at a byte that needs escaping.
    void page_built_in_whole_from_its_file() {
        QFile f(QStringLiteral(FARCAST_FIXTURES "/../../live_page.html"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file is opened without text conversion, so line endings are compared as well.
        QCOMPARE(QByteArray(farcast::HTML_TEMPLATE), f.readAll());
    }

    // Each row leaves out different parts of the payload, and the expected texts are the same for
    // all of them except the timer.
    void empty_payloads_draw_zeros_and_the_waiting_texts_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("timer");
        QTest::newRow("empty object") << QByteArray("{}") << "00:00:00";
        QTest::newRow("waiting") << QByteArray(R"({"status": "waiting"})") << "00:00:00";
        // An error payload can still carry a timer, and the page has to show that one instead of
        // zeros.
        QTest::newRow("failure form")
            << QByteArray(R"({"error": "kilit", "timer_str": "00:12:00"})") << "00:12:00";
        // Here the count is an explicit 0, where the other rows have none at all.
        QTest::newRow("share without members")
            << QByteArray(R"({"share_data": {"members_count": 0}, "party_summary": [],)"
                          R"( "party_matrix": {"members": []}})")
            << "00:00:00";
    }

    void empty_payloads_draw_zeros_and_the_waiting_texts() {
        QFETCH(QByteArray, json);
        QFETCH(QString, timer);
        set_payload(core::parse_json(json));
        QVERIFY(open_page());
        // A payload with an error in it is still an answered poll, so it does not count as
        // offline.
        QVERIFY(!banner_shown());
        QCOMPARE(text(QStringLiteral("lbl-timer")), timer);
        QCOMPARE(text(QStringLiteral("val-coins")), QStringLiteral("0"));
        QCOMPARE(text(QStringLiteral("val-drops")), QStringLiteral("0 Adet"));
        QCOMPARE(text(QStringLiteral("sub-drops")), QStringLiteral("Ben: 0 • Parti: 0"));
        QCOMPARE(text(QStringLiteral("val-total")), QStringLiteral("0 Coins"));
        // The member count never shows less than one, even for the row whose members_count is 0.
        QCOMPARE(text(QStringLiteral("val-members")), QStringLiteral("1 Kişi"));
        QCOMPARE(text(QStringLiteral("sub-last-drop")), QStringLiteral("Son: -"));
        QCOMPARE(text(QStringLiteral("drops-counter")), QStringLiteral("0 Çeşit • 0 Adet"));
        QCOMPARE(text(QStringLiteral("drops-body")),
                 QStringLiteral("Henüz drop kaydı yok — drop düştükçe anlık listelenir"));
        QCOMPARE(text(QStringLiteral("party-body")), QStringLiteral("Henüz üye verisi yok"));
        QCOMPARE(text(QStringLiteral("member-cards-container")), QStringLiteral("Henüz üye verisi yok"));
        QCOMPARE(text(QStringLiteral("share-per-person")), QStringLiteral("0 Coins"));
        QCOMPARE(text(QStringLiteral("share-summary-sub")), QStringLiteral("Toplam Havuz: 0 Coins • 1 Kişi"));
        QCOMPARE(text(QStringLiteral("share-body")), QStringLiteral("Henüz değerli drop yok"));
    }

    void full_payload_draws_every_figure_and_shows_markup_as_text() {
        QVERIFY(open_page());
        QVERIFY(!banner_shown());
        QCOMPARE(text(QStringLiteral("lbl-timer")), QStringLiteral("01:23:45"));
        // The time of drawing depends on the clock, so only its form is checked.
        QVERIFY(QRegularExpression(QStringLiteral("^Güncel: \\d\\d:\\d\\d:\\d\\d$"))
                    .match(text(QStringLiteral("lbl-updated")))
                    .hasMatch());
        QCOMPARE(text(QStringLiteral("lbl-live-state")), QStringLiteral("CANLI YAYIN"));
        QCOMPARE(text(QStringLiteral("val-coins")), QStringLiteral("1,000,000"));
        // The total is 1000 + 3, with a thousands separator; the split on the line below it has
        // none.
        QCOMPARE(text(QStringLiteral("val-drops")), QStringLiteral("1,003 Adet"));
        QCOMPARE(text(QStringLiteral("sub-drops")), QStringLiteral("Ben: 1000 • Parti: 3"));
        QCOMPARE(text(QStringLiteral("val-total")), QStringLiteral("45,250,000 Coins"));
        QCOMPARE(text(QStringLiteral("val-members")), QStringLiteral("3 Kişi"));
        QCOMPARE(text(QStringLiteral("sub-last-drop")), QStringLiteral("Son: Kılıç <b>+7</b>"));
        // The three kinds add up as 2 swords + 1 item with markup in its name + 1000 bones =
        // 1,003.
        QCOMPARE(text(QStringLiteral("drops-counter")), QStringLiteral("3 Çeşit • 1,003 Adet"));

        QCOMPARE(rows(QStringLiteral("drops-body")).size(), 3);
        QCOMPARE(row(QStringLiteral("drops-body"), 0),
                 (QStringList{QStringLiteral("📦 Şövalye Kılıç"), QStringLiteral("2 adet"),
                              QStringLiteral("40,000,000 C"), QStringLiteral("Ben: 1, Ayşe: 1")}));
        // Markup in names is shown as text and never runs.
        QCOMPARE(row(QStringLiteral("drops-body"), 1).at(0),
                 QStringLiteral("📦 <img src=x onerror=\"window.__pwned=1\">"));
        QCOMPARE(row(QStringLiteral("drops-body"), 1).at(3), QStringLiteral("Tom & \"Jerry\" 'x'"));
        // Looks for the elements that the names would have produced had they been inserted as
        // HTML: img, i, script and b. Equal text alone would not rule out extra elements
        // elsewhere.
        QCOMPARE(m_chrome
                     .eval(QStringLiteral("document.querySelectorAll('img, #share-body i, #party-body "
                                          "script, #sub-last-drop b').length"))
                     .toInt(),
                 0);
        // The markup in the fixture sets this variable when it runs. typeof gives a plain string
        // even when the variable does not exist, so the check itself cannot throw.
        QCOMPARE(m_chrome.eval(QStringLiteral("typeof window.__pwned")).toString(),
                 QStringLiteral("undefined"));
        // A trash drop: its icon and a muted name, the amount still green.
        QCOMPARE(row(QStringLiteral("drops-body"), 2).at(0), QStringLiteral("🗑️ Kırık Kemik"));
        // Computed colours come back in rgb() form whatever notation the style sheet uses.
        QCOMPARE(m_chrome
                     .eval(QStringLiteral(
                         "getComputedStyle(document.querySelector('#drops-body tr:nth-child(3) b')).color"))
                     .toString(),
                 QStringLiteral("rgb(148, 163, 184)"));
        QCOMPARE(m_chrome
                     .eval(QStringLiteral("getComputedStyle(document.querySelector('#drops-body "
                                          "tr:nth-child(3) td:nth-child(3)')).color"))
                     .toString(),
                 QStringLiteral("rgb(16, 185, 129)"));

        QCOMPARE(row(QStringLiteral("party-body"), 0),
                 (QStringList{QStringLiteral("🟢 Ben (Ben)"), QStringLiteral("2 adet"),
                              QStringLiteral("750,000"), QStringLiteral("20,250,000 Coins"),
                              QStringLiteral("Şövalye Kılıç x1, Kırık Kemik x1000")}));
        // Green marks the own member and orange the others.
        QCOMPARE(row(QStringLiteral("party-body"), 1).at(0), QStringLiteral("🟠 Ayşe"));
        QCOMPARE(row(QStringLiteral("party-body"), 2).at(2), QStringLiteral("0"));
        QCOMPARE(row(QStringLiteral("party-body"), 2).at(4),
                 QStringLiteral("<script>window.__pwned=2</script>"));
        QCOMPARE(m_chrome
                     .eval(QStringLiteral(
                         "getComputedStyle(document.querySelector('#party-body .member-me')).color"))
                     .toString(),
                 QStringLiteral("rgb(56, 189, 248)"));
        QCOMPARE(m_chrome
                     .eval(QStringLiteral(
                         "getComputedStyle(document.querySelector('#party-body .member-other')).color"))
                     .toString(),
                 QStringLiteral("rgb(245, 158, 11)"));

        // All cards are read in one expression, so a redraw by a poll cannot mix texts of two
        // drawings.
        const QJsonArray cards =
            m_chrome
                .eval(QStringLiteral("[...document.querySelectorAll('.member-card')].map(c => "
                                     "[c.querySelector('.member-name').textContent, "
                                     "c.querySelector('.qty-badge').textContent, "
                                     "c.querySelector('.member-line').textContent, "
                                     "c.querySelector('.item-list').textContent])"))
                .toArray();
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.at(0).toArray().at(0).toString(), QStringLiteral("🟢 Ben (Ben)"));
        // The card adds up pieces, 1 sword + 1000 bones, while the same member's table row says "2
        // adet".
        QCOMPARE(cards.at(0).toArray().at(1).toString(), QStringLiteral("1001 Drop"));
        // textContent joins neighbouring elements without a separator, hence no blank between the
        // amount and the next icon.
        QCOMPARE(cards.at(0).toArray().at(2).toString(),
                 QStringLiteral("💰 Coin: 750,000💎 Değer: 20,250,000"));
        QCOMPARE(cards.at(0).toArray().at(3).toString(), QStringLiteral("Şövalye Kılıçx1Kırık Kemikx1000"));
        // A member the matrix lists without totals, items or coins (and whose name is an Object property).
        QCOMPARE(cards.at(2).toArray().at(0).toString(), QStringLiteral("🟠 constructor"));
        // In JavaScript a plain object finds an inherited function under the name constructor. The
        // zeros show that the page does not take it for this member's data.
        QCOMPARE(cards.at(2).toArray().at(1).toString(), QStringLiteral("0 Drop"));
        QCOMPARE(cards.at(2).toArray().at(2).toString(), QStringLiteral("💰 Coin: 0💎 Değer: 0"));
        QCOMPARE(cards.at(2).toArray().at(3).toString(), QStringLiteral("Henüz drop almadı"));

        QCOMPARE(text(QStringLiteral("share-per-person")), QStringLiteral("15,000,000 Coins"));
        // The three parts in brackets add up to the pool of 45,000,000, and over 3 persons that is
        // the 15,000,000 checked above.
        QCOMPARE(
            text(QStringLiteral("share-summary-sub")),
            QStringLiteral(
                "Toplam Havuz: 45,000,000 Coins (İtem 44,000,000 + Çöp 250,000 + Yerden 750,000) • 3 Kişi"));
        QCOMPARE(row(QStringLiteral("share-body"), 1),
                 (QStringList{QStringLiteral("<i>Rune</i>"), QStringLiteral("1 adet"),
                              QStringLiteral("5,000,000"), QStringLiteral("5,000,000 Coins")}));
    }

    void search_ignores_case_and_blanks_and_survives_the_next_poll_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("shown");
        QTest::newRow("blanks and mixed case") << "  ŞÖVALYE kILIÇ "
                                               << "1 Çeşit • 2 Adet" << 1;
        // No item is called this; the sword row matches through its breakdown "Ben: 1, Ayşe: 1".
        QTest::newRow("member name in the breakdown") << "ayşe"
                                                      << "1 Çeşit • 2 Adet" << 1;
        QTest::newRow("markup characters") << "<IMG"
                                           << "1 Çeşit • 1 Adet" << 1;
        // Matches the sword with 2 pieces and the bones with 1000, together 1,002; the row with
        // markup has no k.
        QTest::newRow("several rows") << "k"
                                      << "2 Çeşit • 1,002 Adet" << 2;
        QTest::newRow("nothing matches") << "yok böyle"
                                         << "0 Çeşit • 0 Adet" << 0;
    }

    // The search redraws from the last payload at once, without a poll.
    void search_ignores_case_and_blanks_and_survives_the_next_poll() {
        QFETCH(QString, query);
        QFETCH(QString, counter);
        QFETCH(int, shown);
        QVERIFY(open_page());
        // Setting the text, sending keyup and reading the table happen in one expression. No poll
        // can redraw in between, so the result comes from the key handler alone.
        const QJsonArray result =
            m_chrome
                .eval(QStringLiteral(
                          "(() => { const el = document.getElementById('drop-search'); el.value = %1;"
                          " el.dispatchEvent(new KeyboardEvent('keyup'));"
                          " return [document.getElementById('drops-counter').textContent,"
                          " [...document.querySelectorAll('#drops-body tr')].map(r => r.textContent)]; })()")
                          .arg(js_string(query)))
                .toArray();
        QCOMPARE(result.at(0).toString(), counter);
        const QJsonArray shown_rows = result.at(1).toArray();
        if (shown == 0) {
            // An empty result is drawn as a single row holding a message, so the table has one row
            // and not none.
            QCOMPARE(shown_rows.size(), 1);
            QCOMPARE(shown_rows.at(0).toString(), QStringLiteral("Aramaya uygun drop bulunamadı"));
        } else {
            QCOMPARE(shown_rows.size(), shown);
        }
        // A later poll keeps the search.
        QVariantMap next = fixture().toMap();
        // Only the timer changes. Once it shows the new value the poll has been drawn, and the
        // counter below must still be the filtered one.
        next.insert(QStringLiteral("timer_str"), QStringLiteral("09:09:09"));
        set_payload(next);
        wait_for_text(QStringLiteral("lbl-timer"), QStringLiteral("09:09:09"));
        QCOMPARE(text(QStringLiteral("drops-counter")), counter);
        // Clearing it shows every row again at once.
        QCOMPARE(m_chrome
                     .eval(QStringLiteral(
                         "(() => { const el = document.getElementById('drop-search'); el.value = '';"
                         " el.dispatchEvent(new KeyboardEvent('keyup'));"
                         " return document.querySelectorAll('#drops-body tr').length; })()"))
                     .toInt(),
                 3);
    }

    // The search test sets the field by script; here the characters arrive as key events, which go
    // to whatever has the focus, so the field is focused first.
    void typed_keys_filter_the_drops() {
        QVERIFY(open_page());
        m_chrome.eval(QStringLiteral("document.getElementById('drop-search').focus()"));
        m_chrome.type_text(QStringLiteral("kemik"));
        QCOMPARE(text(QStringLiteral("drops-counter")), QStringLiteral("1 Çeşit • 1,000 Adet"));
    }

    void tabs_switch_and_the_hidden_tab_keeps_redrawing() {
        QVERIFY(open_page());
        auto visible = [this](const QString& id) {
            return m_chrome
                .eval(QStringLiteral("getComputedStyle(document.getElementById('%1')).display !== 'none'")
                          .arg(id))
                .toBool();
        };
        // After a load the drops tab is the open one, and the steps below start from that.
        QVERIFY(visible(QStringLiteral("tab-drops")));
        QVERIFY(!visible(QStringLiteral("tab-party")));
        m_chrome.eval(QStringLiteral("document.getElementById('btn-tab-party').click()"));
        QVERIFY(visible(QStringLiteral("tab-party")));
        QVERIFY(!visible(QStringLiteral("tab-drops")));
        QCOMPARE(m_chrome.eval(QStringLiteral("document.querySelector('.tab-btn.active').id")).toString(),
                 QStringLiteral("btn-tab-party"));
        // The hidden drops tab is redrawn by the polls too.
        QVariantMap changed = fixture().toMap();
        QVariantList drops = changed.value(QStringLiteral("drops")).toList();
        // Takes away the bones, leaving 2 kinds with 2 + 1 = 3 pieces.
        drops.removeLast();
        changed.insert(QStringLiteral("drops"), drops);
        set_payload(changed);
        // The selector also finds rows in a hidden tab, so the redraw can be awaited without
        // opening it.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_chrome.eval(QStringLiteral("document.querySelectorAll('#drops-body tr').length")).toInt(), 2,
            wait_ms);
        m_chrome.eval(QStringLiteral("document.getElementById('btn-tab-drops').click()"));
        QVERIFY(visible(QStringLiteral("tab-drops")));
        QCOMPARE(text(QStringLiteral("drops-counter")), QStringLiteral("2 Çeşit • 3 Adet"));
        // The button of each tab has the tab's id with btn- in front.
        for (const char* t : {"tab-cards", "tab-share"}) {
            m_chrome.eval(QStringLiteral("document.getElementById('btn-%1').click()").arg(QLatin1String(t)));
            QVERIFY(visible(QLatin1String(t)));
        }
    }

    // Every poll carries the page's token percent-encoded and a new time, in the query only. The page
    // comes from a twin server that serves it for any address and refuses every poll, as the live
    // server does for a wrong or missing token.
    void polls_carry_the_encoded_token_and_a_new_time_in_the_query_only_data() {
        // The second column is a regular expression, so the question mark is escaped. Its one
        // group captures the time, 13 digits in milliseconds.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("poll");
        // The token holds a blank, an ampersand and a letter outside ASCII. An ampersand sent bare
        // would end the k parameter early.
        QTest::newRow("token with reserved characters") << "?k=a%20b%26c%C3%B6"
                                                        << "/api/live\\?k=a%20b%26c%C3%B6&t=(\\d{13})";
        // Without a token the k parameter must be missing altogether, not sent empty.
        QTest::newRow("no token") << ""
                                  << "/api/live\\?t=(\\d{13})";
    }

    void polls_carry_the_encoded_token_and_a_new_time_in_the_query_only() {
        QFETCH(QString, query);
        QFETCH(QString, poll);
        httplib::Server twin;
        std::mutex lock;
        QStringList targets;
        bool token_header = false;
        twin.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(farcast::HTML_TEMPLATE, "text/html; charset=utf-8");
        });
        twin.Get("/api/live", [&](const httplib::Request& req, httplib::Response& res) {
            // The handlers run on the server's own threads, so the lock covers both the list and
            // the flag.
            std::lock_guard g(lock);
            // target is the request line's address before decoding; the decoded parameters would
            // not show how the token was encoded.
            targets << QString::fromStdString(req.target);
            // Stays true once a single poll has sent the header.
            token_header = token_header || req.has_header("X-Live-Token");
            res.status = 403;
            res.set_content("Yetkisiz", "text/plain; charset=utf-8");
        });
        // Closes every connection after one request, so that no idle connection holds up the join
        // at the end.
        twin.set_keep_alive_max_count(1);
        // The socket is bound before the thread starts, so the port is known and the browser can
        // be sent there right away.
        const int port = twin.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { twin.listen_after_bind(); });
        auto polls = [&] {
            std::lock_guard g(lock);
            return targets.size();
        };
        QVERIFY(m_chrome.navigate(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(query)));
        // With fewer than two polls the check for differing times would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(polls() >= 2, wait_ms);
        QVERIFY(banner_shown());
        // The start texts stay while every poll fails.
        QCOMPARE(text(QStringLiteral("lbl-updated")), QStringLiteral("Son: --:--:--"));
        // The start texts differ from those an empty payload draws, here "Son Drop: -" against
        // "Son: -", so a drawing made by mistake would show.
        QCOMPARE(text(QStringLiteral("sub-last-drop")), QStringLiteral("Son Drop: -"));
        QCOMPARE(text(QStringLiteral("drops-counter")), QStringLiteral("0 Çeşit İtem"));
        QCOMPARE(text(QStringLiteral("drops-body")), QStringLiteral("Henüz drop kaydı yok"));
        QCOMPARE(text(QStringLiteral("member-cards-container")), QStringLiteral("Henüz drop alan üye yok"));
        QCOMPARE(text(QStringLiteral("lbl-timer")), QStringLiteral("00:00:00"));
        // Leaving the page ends its polling before the server stops. After the join no handler is
        // running, so the list is read below without the lock.
        m_chrome.navigate(QStringLiteral("about:blank"));
        twin.stop();
        serving.join();
        // Anchored at both ends, so any further parameter makes the match fail.
        const QRegularExpression form(QLatin1Char('^') + poll + QLatin1Char('$'));
        QStringList times;
        for (const QString& t : targets) {
            const auto m = form.match(t);
            QVERIFY2(m.hasMatch(), qPrintable(t));
            times << m.captured(1);
        }
        // A set drops duplicates, so equal sizes mean that no two polls carried the same time.
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), times.size());
        QVERIFY(!token_header);
    }

    // The server goes away: the banner comes, the last drawing stays; a new run has a new token.
    void lost_server_shows_the_banner_keeps_the_drawing_and_the_old_token_stays_refused() {
        QVERIFY(open_page());
        QVERIFY(!banner_shown());
        m_live->stop();
        QTRY_VERIFY_WITH_TIMEOUT(banner_shown(), wait_ms);
        QCOMPARE(text(QStringLiteral("val-coins")), QStringLiteral("1,000,000"));
        // Polls are counted as the page's fetches settle: a refused poll's body is never read, so
        // the browser lists no resource timing entry for it.
        m_chrome.eval(QStringLiteral(
            "window.settled_polls = 0; const plain_fetch = window.fetch;"
            "window.fetch = (...a) => plain_fetch(...a).finally(() => ++window.settled_polls); 1"));
        // The counter above is installed before the restart, and the page is not reloaded, so it
        // goes on polling with the token of the previous run.
        m_live->start();
        const int calls = m_calls.load();
        const QString polls = QStringLiteral("window.settled_polls");
        const int before = m_chrome.eval(polls).toInt();
        // Two more polls are awaited because the first to settle may have been under way already
        // at the restart.
        QTRY_VERIFY_WITH_TIMEOUT(m_chrome.eval(polls).toInt() >= before + 2,
                                 wait_ms); // two polls with the old token
        QVERIFY(banner_shown());
        // An unchanged count shows that the server refused the polls without asking the provider.
        QCOMPARE(m_calls.load(), calls);
        // This loads the page anew, which also discards the wrapped fetch.
        QVERIFY(open_page()); // the new link draws again
        QVERIFY(!banner_shown());
    }

    void page_is_drawn_in_its_dark_base_not_left_blank() {
        QVERIFY(open_page());
        const QByteArray png = m_chrome.screenshot_png();
        QImage img;
        QVERIFY(img.loadFromData(png, "PNG"));
        // The width given to launch(), at one image pixel per CSS pixel.
        QCOMPARE(img.width(), 1280);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
        QDir().mkpath(dir);
        QFile out(dir + QStringLiteral("/farcast_live_page.png"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(png);
        qInfo("screenshot: %s", qPrintable(QFileInfo(out).absoluteFilePath()));
        out.close();
        // The first picture shows the drops tab; these two are only saved, and no check reads
        // them.
        for (const char* tab : {"cards", "share"}) {
            m_chrome.eval(
                QStringLiteral("document.getElementById('btn-tab-%1').click()").arg(QLatin1String(tab)));
            QFile shot(dir + QStringLiteral("/farcast_live_page_%1.png").arg(QLatin1String(tab)));
            QVERIFY(shot.open(QIODevice::WriteOnly));
            shot.write(m_chrome.screenshot_png());
        }
        // The page is drawn in its dark base colour, not left blank.
        const QColor base = img.pixelColor(4, img.height() - 4);
        // The pixel lies near the bottom left corner of the first picture. Each channel may be off
        // by 2 from (9, 13, 22), while a blank white page would give 255 in all three.
        QVERIFY2(std::abs(base.red() - 0x09) <= 2 && std::abs(base.green() - 0x0d) <= 2 &&
                     std::abs(base.blue() - 0x16) <= 2,
                 qPrintable(base.name()));
    }
};

// A QCoreApplication is enough here: QImage decodes without a display and qWait() needs only an
// event loop.
QTEST_GUILESS_MAIN(LivePageTest)
#include "test_live_page.moc"
