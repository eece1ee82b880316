// A farm session on a virtual desktop, run by bench/farm_desktop/run.sh under Xvfb.
//
// Another program (tolvane-chatview) shows the game's chat as pictures that change as new lines
// arrive; the real farm window reads that region of the screen with Tesseract. Along the way the
// chat is covered by another program's window, hidden (another chat tab), scrolled back and forth,
// and the farm window's own mini bar is dragged over it. At the end the lines booked, the window's
// cards, the mini bar and the live page (fetched over loopback) are compared with the lines that
// appeared. Prints the report, writes report.json and a picture of the screen into --out.
//
//   bench_farm_desktop --seconds 90 --out DIR [--chatview PATH] [--seed N]
#include "chat_corpus.h"
#include "desktop_kit.h"
#include "fixture.h"

#include "config/config.h"
#include "core/json.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "farcast/farcast.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/share.h"
#include "harvestdesk/share_tab.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/worker.h"
#include "uikit/messages.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QColor kPickup(255, 214, 74);
const QColor kParty(96, 200, 255);
const QColor kDamage(236, 84, 70);
const QColor kNotice(228, 228, 228);
// The chat region: 600 x 250 at the primary screen's bottom left, 40 px above its edge.
QRect g_chat(20, 790, 600, 250);
// Session fills the box with this many lines before the start, and the report subtracts the same
// number from its line count.
constexpr int kShownLines = 8;

const QStringList kItems{u"Black Pearl"_s,  u"Chitin Shield"_s, u"Opal"_s,        u"Crystal"_s,
                         u"Gold Bar"_s,     u"Ibex Potion"_s,   u"Golden Fish"_s, u"Fragment of Greed"_s,
                         u"Elixir Staff"_s, u"Gold Ring"_s};
// --world: the chat drawn over the game's moving world, the party with Turkish names.
bool g_world = false;

// The settings saved in main and the party lines of the chat both take their names from here, so
// g_world must be set before either is made; otherwise the window would be told of another party
// than the one that appears.
const QStringList& members() {
    static const QStringList plain{u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s};
    static const QStringList turkish{u"Büşra"_s, u"Gökhan"_s, u"Müge"_s, u"Tuğba"_s, u"Işık"_s, u"Çağrı"_s};
    return g_world ? turkish : plain;
}

// A picture of the chat box: over a world that moves from picture to picture with --world.
QImage chat_picture(const QList<corpus::Line>& lines, quint32 seed) {
    return g_world ? corpus::render_over_world(lines, seed) : corpus::render(lines, seed);
}

// Flushed line by line, so progress shows at once even when the output goes to a file or a pipe.
void out(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// "COIN Kaan 12500", "DROP Kaan Opal x2", "PARTY_DROP Ahmet Crystal x1".
QString key_of(const QString& type, const QString& member, const QString& item, qint64 amount, qint64 qty) {
    // Expected and booked events meet only through this text, so both sides must build it here. A
    // coin key leaves out item and quantity, the others leave out the amount. Names are compared
    // as written: another case or a misread letter makes another key.
    return type == u"COIN"_s ? u"COIN %1 %2"_s.arg(member).arg(amount)
                             : u"%1 %2 %3 x%4"_s.arg(type, member, item).arg(qty);
}

// The script of the chat. One seeded generator serves both next_line and noise_line, so the same
// seed gives the same chat only as long as the calls come in the same order; an additional draw
// anywhere shifts all lines after it.
class Session {
public:
    explicit Session(quint32 seed) : m_rng(seed) {
        // The chat box is full from the start with lines that book nothing.
        for (int i = 0; i < kShownLines; ++i)
            m_lines.append(noise_line());
    }

    // The next line of the chat with the events it should give.
    corpus::Line next_line() {
        // Out of ten: 0 to 2 are coins, 3 and 4 own drops, 5 to 7 party drops, 8 and 9 lines that
        // book nothing.
        const int kind = int(m_rng.bounded(10));
        corpus::Line line;
        line.pixel_size = 14;
        line.clean = true;
        if (kind < 3) {
            // A few amounts come back: the same pick-up twice is booked twice.
            static const QList<qint64> amounts{850, 12500, 40000, 75, 9999, 2750000, 310400, 1250000};
            // One time in three an amount from the list, else 100 to 900099. The chat shows it
            // grouped, while the expected event below holds the plain number.
            const qint64 amount = m_rng.bounded(3) == 0 ? amounts.at(int(m_rng.bounded(amounts.size())))
                                                        : qint64(100 + m_rng.bounded(900000));
            line.text = u"You picked up %1 Coins"_s.arg(harvestdesk::grouped(amount));
            line.color = kPickup;
            line.expected = {{u"COIN"_s, corpus::kPlayer, QString(), amount, 1}};
        } else if (kind < 5) {
            const QString item = kItems.at(int(m_rng.bounded(kItems.size())));
            // One time in three 2 to 5 pieces, else a single one. A single piece is written
            // without a number, "You picked up Opal", against "You picked up 3 x Opal".
            const qint64 qty = m_rng.bounded(3) == 0 ? qint64(2 + m_rng.bounded(4)) : 1;
            line.text = qty > 1 ? u"You picked up %1 x %2"_s.arg(qty).arg(item) : u"You picked up "_s + item;
            line.color = kPickup;
            line.expected = {{u"DROP"_s, corpus::kPlayer, item, 0, qty}};
        } else if (kind < 8) {
            // Party lines carry no quantity, so one piece is expected. The full stop belongs to
            // the sentence and not to the item in the expected event.
            const QString who = members().at(int(m_rng.bounded(members().size())));
            const QString item = kItems.at(int(m_rng.bounded(kItems.size())));
            line.text = who + u" has obtained "_s + item + u"."_s;
            line.color = kParty;
            line.expected = {{u"PARTY_DROP"_s, who, item, 0, 1}};
        } else {
            line = noise_line();
        }
        return line;
    }

    // `expected` is left empty, so anything the window books from such a line turns up in the
    // report as extra.
    corpus::Line noise_line() {
        corpus::Line line;
        line.pixel_size = 14;
        line.clean = true;
        if (m_rng.bounded(2) == 0) {
            line.text = u"You gave %1 damage to Troll"_s.arg(100 + m_rng.bounded(3000));
            line.color = kDamage;
        } else {
            line.text = u"You received %1 experience points"_s.arg(100 + m_rng.bounded(5000));
            line.color = kNotice;
        }
        return line;
    }

    // What the chat box shows: the newest lines, `back` lines scrolled up.
    QList<corpus::Line> shown(int back = 0) const {
        const int end = int(m_lines.size()) - back;
        return m_lines.mid(std::max(0, end - kShownLines), kShownLines);
    }

    QList<corpus::Line> m_lines;
    QRandomGenerator m_rng;
};

// GET over loopback; the body, empty on failure.
QByteArray loopback_get(int port, const QByteArray& target) {
    // The waits block this thread without running its event loop, so the server has to answer from
    // another thread; if it needed this one, the calls would run into their 5 s limits.
    QTcpSocket sock;
    sock.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!sock.waitForConnected(5000)) {
        out(u"bağlanılamadı: "_s + sock.errorString());
        return {};
    }
    sock.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray got;
    // Ends when the server closes, which the request asks for, or after 5 s without data.
    while (sock.waitForReadyRead(5000))
        got += sock.readAll();
    got += sock.readAll(); // what came with the close
    if (got.isEmpty()) out(u"yanıt yok: "_s + sock.errorString());
    // The header ends at the first empty line. The status code is not looked at, so the body of an
    // error page comes back like any other and has to fail later, as JSON.
    const qsizetype body = got.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : got.mid(body + 4);
}

// Drops everything but digits, so grouping marks and words do not matter: "1.250.000 Coins" gives
// 1250000. A sign is lost as well, and a text without digits gives 0.
qint64 number_in(QString text) {
    QString digits;
    for (QChar c : text)
        if (c.isDigit()) digits.append(c);
    return digits.toLongLong();
}

// The booked rows of the session, keyed as the expected events are: each drop and each coin
// pick-up (read from the store's file, where the coins are kept one by one).
QMap<QString, int> booked_events(const harvestdesk::MainWindow& w) {
    // Counts rows per key instead of collecting them in a set, since the same pick-up twice must
    // be booked twice.
    QMap<QString, int> booked;
    const qint64 id = w.session().session_id().value_or(0);
    for (const database::FarmDropRow& d : w.session().db().get_session_drops(id, database::DropQuery{})) {
        // The comparison ignores case, but the key keeps the name as stored.
        const bool me = core::lower(d.party_member) == core::lower(corpus::kPlayer);
        booked[key_of(me ? u"DROP"_s : u"PARTY_DROP"_s, d.party_member, d.item_name, 0, d.quantity)] += 1;
    }
    {
        // The inner block ends the life of the query and the connection object before
        // removeDatabase, which Qt requires; the connection is read-only because the window has
        // the same file in use.
        QSqlDatabase raw = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"report"_s);
        raw.setDatabaseName(w.session().db().db_path());
        raw.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        // If the file or the query fails, no coin rows are added and every expected coin line is
        // reported as missing.
        if (raw.open()) {
            QSqlQuery q(raw);
            q.prepare(u"SELECT amount, party_member FROM farm_coins WHERE session_id = ?"_s);
            q.addBindValue(id);
            if (q.exec())
                while (q.next())
                    booked[key_of(u"COIN"_s, q.value(1).toString(), QString(), q.value(0).toLongLong(), 1)] +=
                        1;
        }
    }
    QSqlDatabase::removeDatabase(u"report"_s);
    return booked;
}

// Adds up the counts and not the keys: one key booked twice and another once make 3 rows.
qint64 row_count(const QMap<QString, int>& rows) {
    qint64 n = 0;
    for (int v : rows)
        n += v;
    return n;
}

class Harness {
public:
    // Except for Line and Probe the steps come in pairs, a disturbance and its end; plan()
    // schedules both halves together.
    enum class Step { Line, Cover, Uncover, Hide, Unhide, ScrollBack, ScrollHome, MiniOver, MiniAway, Probe };

    Harness(int seconds, quint32 seed, const QString& data_dir, desktopkit::ChatView& view)
        : m_seconds(seconds), m_session(seed), m_view(view), m_window(data_dir) {
        plan(seed);
    }

    // The chat is on the screen before the window begins to read it. Without an OCR engine nothing
    // could be booked, so the run ends here instead of reporting every line as missing.
    bool start() {
        show_chat();
        m_window.show();
        // To the right of the chat, whose region ends at x = 619, so the window itself does not
        // cover what it has to read.
        m_window.move(700, 20);
        if (!m_window.scanner()->has_ocr_engine()) {
            out(u"OCR motoru yok: "_s + m_window.scanner()->ocr_engine_error());
            return false;
        }
        m_window.toggle_mini_bar();
        m_window.start_session();
        // Kept for the report, which fetches the page with this port and token.
        m_live = m_window.start_farcast();
        out(u"Oturum başladı: %1 s, canlı sayfa %2"_s.arg(m_seconds).arg(m_live.local_url));
        return true;
    }

    // Runs the plan in real time, then stops the session.
    void run() {
        QEventLoop loop; // not the application's: quitting that would close the windows
        QElapsedTimer clock;
        clock.start();
        auto next = m_plan.begin();
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            // A loop and not a single check: when the event loop was held up for longer than a
            // tick, all steps now due run one after the other, in their planned order.
            while (next != m_plan.end() && next->first <= clock.elapsed()) {
                step(next->first, next->second);
                ++next;
            }
            if (clock.elapsed() >= qint64(m_seconds) * 1000) loop.quit();
        });
        tick.start();
        loop.exec();
        // The session stops before anything is compared, so the totals no longer move. The report
        // reads texts out of the widgets, hence the refresh and one pass over the queued events.
        m_window.stop_session();
        m_window.findChild<QTabWidget*>(u"tabs"_s)->setCurrentIndex(1);
        m_window.refresh_active_tab();
        QCoreApplication::processEvents();
    }

    // Prints the report and writes report.json; true when every line was booked once and all views agree.
    bool report(const QString& out_dir, const uikit::MessageRecorder& boxes);

    harvestdesk::MainWindow& window() { return m_window; }

private:
    // A new line every 3 to 6 s; every `period` one disturbance, in turn, and a look 4 s after it.
    void plan(quint32 seed) {
        // A generator of its own, so changing the timetable does not change what the lines say.
        QRandomGenerator rng(seed + 1);
        // The last 12 s bring no new line, which leaves the window time to read the final one. For
        // 90 s the lines end before 78000 ms.
        const qint64 last = qint64(m_seconds - 12) * 1000;
        for (qint64 t = 4000; t < last; t += 3000 + rng.bounded(3000))
            m_plan.emplace(t, Step::Line);
        // 600 s give a period of 30 s and 20 disturbances, five of each kind; 90 s give the
        // minimum of 18 s and four, one of each. The longest disturbance with its probe takes 9 s,
        // so one is over before the next begins.
        const qint64 period = std::max<qint64>(18000, qint64(m_seconds) * 1000 / 20);
        const QList<std::tuple<Step, Step, qint64>> kinds{{Step::Cover, Step::Uncover, 3000},
                                                          {Step::MiniOver, Step::MiniAway, 4000},
                                                          {Step::Hide, Step::Unhide, 5000},
                                                          {Step::ScrollBack, Step::ScrollHome, 4000}};
        int kind = 0;
        // The margin of 6 s lets even the last disturbance end and be probed before the run is
        // over: its probe comes at least 9 s before the end.
        for (qint64 t = 10000; t + 6000 < last; t += period) {
            const auto& [on, off, length] = kinds.at(kind++ % kinds.size());
            // Steps planned for the same millisecond keep the order in which they were added, so a
            // line comes before a disturbance.
            m_plan.emplace(t, on);
            m_plan.emplace(t + length, off);
            m_plan.emplace(t + length + 4000, Step::Probe);
        }
    }

    void show_chat() {
        // While the chat is hidden new lines are only stored; Unhide draws them later. At most two
        // can arrive in those 5 s, fewer than the box holds, so none scrolls past unseen. Each
        // picture gets a new seed, even when its lines are the same.
        if (!m_hidden) m_view.show(chat_picture(m_session.shown(m_scrolled ? 3 : 0), ++m_frame_seed));
    }

    // The short name labels the next probe in the timeline, the long text is what the report
    // counts by.
    void disturb(const QString& name, const QString& text) {
        m_last_disturbance = name;
        ++m_disturbances[text];
    }

    void add_line() {
        const corpus::Line line = m_session.next_line();
        m_session.m_lines.append(line);
        for (const corpus::Expected& e : line.expected) {
            // One row per event here, but pieces in the totals below: a drop of three Opals adds 1
            // to its key and 3 to m_expected_my. The report compares the keys with the stored rows
            // and the totals with the session's counters.
            m_expected[key_of(e.type, e.member, e.item, e.amount, e.quantity)] += 1;
            if (e.type == u"COIN"_s)
                m_expected_coins += e.amount;
            else if (e.type == u"DROP"_s)
                m_expected_my += e.quantity;
            else
                m_expected_party += e.quantity;
        }
        if (!line.expected.isEmpty()) ++m_lines_with_events;
        show_chat();
    }

    void step(qint64 at, Step s) {
        // Null when there is no mini bar; the two steps that drag it then do nothing.
        harvestdesk::MiniWidget* mini = m_window.mini_window();
        switch (s) {
        case Step::Line:
            add_line();
            break;
        case Step::Probe: {
            // Booked minus expected rows, and the timeline shows the change since the last probe:
            // 12 booked against 11 expected after a difference of 0 gives 1 more, laid to the last
            // disturbance. A line that has just appeared and is not read yet counts as -1 and is
            // made good at a later probe.
            const qint64 extra = row_count(booked_events(m_window)) - row_count(m_expected);
            m_timeline << u"  %1 s, %2 sonrası: %3 fazla satır (toplam fazla %4)"_s.arg(at / 1000)
                              .arg(m_last_disturbance)
                              .arg(extra - m_extra_seen)
                              .arg(extra);
            m_extra_seen = extra;
            break;
        }
        case Step::Cover:
            disturb(u"başka pencere"_s, u"başka pencere chatin üstünde (3 s)"_s);
            // A strip of 400 x 50 inside the chat region, ending 11 px above its lower edge, so
            // part of the text stays readable.
            m_view.cover(QRect(g_chat.x() + 100, g_chat.bottom() - 60, 400, 50));
            break;
        case Step::Uncover:
            m_view.uncover();
            break;
        case Step::Hide:
            disturb(u"gizli chat"_s, u"chat gizli / başka sekme (5 s)"_s);
            m_hidden = true;
            // Drawn directly, because show_chat does nothing while m_hidden is set. These two
            // lines never enter m_lines, so they are neither expected nor counted, but they do
            // take draws from the session's generator.
            m_view.show(chat_picture({m_session.noise_line(), m_session.noise_line()}, ++m_frame_seed));
            break;
        case Step::Unhide:
            // Cleared first, or show_chat would leave the other tab's picture standing.
            m_hidden = false;
            show_chat();
            break;
        case Step::ScrollBack:
            disturb(u"geri kaydırma"_s, u"chat 3 satır geri kaydırıldı (4 s)"_s);
            // Older lines come back into view and, at ScrollHome, the newer ones return; none of
            // them may be booked a second time. A line that arrives meanwhile moves the scrolled
            // view on by one as well.
            m_scrolled = true;
            show_chat();
            break;
        case Step::ScrollHome:
            m_scrolled = false;
            show_chat();
            break;
        case Step::MiniOver:
            disturb(u"mini bar"_s, u"mini bar chatin üstüne sürüklendi (4 s)"_s);
            // Where the program placed the bar (by now also after the window's own placement):
            // the user drags it back there afterwards.
            if (mini && !m_mini_home) m_mini_home = mini->frameGeometry().topLeft();
            if (mini) farmtest::drag_mini_bar(*mini, QPoint(g_chat.x() + 40, g_chat.bottom() - 45));
            break;
        case Step::MiniAway:
            // Without a remembered place there is nowhere to drag the bar back to, so it stays
            // where it is.
            if (mini && m_mini_home) farmtest::drag_mini_bar(*mini, *m_mini_home);
            break;
        }
    }

    int m_seconds;
    Session m_session;
    // Owned by main, which creates it before the harness and so destroys it after.
    desktopkit::ChatView& m_view;
    harvestdesk::MainWindow m_window;
    harvestdesk::MainWindow::FarcastStart m_live;
    std::multimap<qint64, Step> m_plan; // milliseconds from the start
    std::optional<QPoint> m_mini_home;
    quint32 m_frame_seed = 1;
    bool m_hidden = false;
    bool m_scrolled = false;
    // How often each key should have been booked by now; it grows with every line, also while the
    // chat is covered or hidden.
    QMap<QString, int> m_expected;
    // Coins as a sum of amounts, the other two as numbers of pieces.
    qint64 m_expected_coins = 0, m_expected_my = 0, m_expected_party = 0;
    int m_lines_with_events = 0;
    QMap<QString, int> m_disturbances;
    QString m_last_disturbance;
    QStringList m_timeline;
    // The difference found by the last probe, from which the next one measures.
    qint64 m_extra_seen = 0;
};

bool Harness::report(const QString& out_dir, const uikit::MessageRecorder& boxes) {
    harvestdesk::MainWindow& w = m_window;
    const harvestdesk::FarmSession& session = w.session();
    const harvestdesk::FarmCounters& counters = session.counters();
    const QMap<QString, int> booked = booked_events(w);
    // The sum the store itself gives for the player, 0 when it has none; the single coin rows in
    // `booked` are checked apart from it.
    const qint64 booked_coins =
        core::to_int(session.db()
                         .get_session_member_coins(session.session_id().value_or(0), session.my_name())
                         .value(corpus::kPlayer),
                     0);
    // A key lands in one list at most. An item read wrongly therefore shows up twice: its right
    // name as missing and the wrong one as extra.
    QStringList missing, extra;
    for (auto e = m_expected.constBegin(); e != m_expected.constEnd(); ++e)
        if (booked.value(e.key()) < e.value())
            missing << u"%1 (%2 kez bekleniyordu, %3 kez kaydedildi)"_s.arg(e.key()).arg(e.value()).arg(
                booked.value(e.key()));
    // A key that was never expected looks up as 0, so rows out of nowhere are caught here too.
    for (auto b = booked.constBegin(); b != booked.constEnd(); ++b)
        if (b.value() > m_expected.value(b.key()))
            extra << u"%1 (%2 kez bekleniyordu, %3 kez kaydedildi)"_s.arg(b.key())
                         .arg(m_expected.value(b.key()))
                         .arg(b.value());

    // The live page over loopback, with the token, as a party member's browser polls it.
    const QByteArray body =
        loopback_get(m_live.port, "/api/live?k=" + m_live.access_token.toLatin1() + "&t=1");
    const QVariantMap page = core::parse_json(body).toMap();
    if (page.isEmpty()) out(u"Canlı sayfa okunamadı: "_s + QString::fromUtf8(body.left(300)));
    const QVariantMap page_share = page.value(u"share_data"_s).toMap();
    // The page's figures default to -1, which no total can equal, so a page that could not be read
    // fails the comparison instead of passing as zero.
    const qint64 page_coins = core::to_int(page.value(u"total_coins"_s), -1);
    const qint64 page_drops = core::to_int(page.value(u"total_drops"_s), -1);
    const qint64 page_share_each = core::to_int(page_share.value(u"per_person"_s), -1);

    const harvestdesk::CardsRow* cards = w.findChild<harvestdesk::CardsRow*>();
    const qint64 window_coins = number_in(cards->value_text(harvestdesk::CardsRow::Card::coin));
    const qint64 window_drops = number_in(cards->value_text(harvestdesk::CardsRow::Card::drops));
    const qint64 mini_coins =
        w.mini_window() ? number_in(w.mini_window()->findChild<QLabel*>(u"lbl_coins"_s)->text()) : -1;
    const qint64 window_share = number_in(w.findChild<harvestdesk::ShareTab*>()->per_person_text());

    QStringList r;
    r << u"== Sanal masaüstünde farm oturumu (%1 s%2) =="_s.arg(m_seconds).arg(
        g_world ? u", chat oyun dünyasının üstünde, parti: "_s + members().join(u", "_s) : QString());
    // The lines that filled the box at the start are taken off, since they appeared before the
    // session began.
    r << u"Chate gelen satır: %1 (olaylı: %2)"_s.arg(m_session.m_lines.size() - kShownLines)
             .arg(m_lines_with_events);
    for (auto d = m_disturbances.constBegin(); d != m_disturbances.constEnd(); ++d)
        r << u"  %1: %2 kez"_s.arg(d.key()).arg(d.value());
    r << u"Beklenen: %1 Coins, kendi drop %2, parti drop %3"_s.arg(harvestdesk::grouped(m_expected_coins))
             .arg(m_expected_my)
             .arg(m_expected_party);
    r << u"Kaydedilen (depo): %1 Coins, kendi drop %2, parti drop %3"_s
             .arg(harvestdesk::grouped(booked_coins))
             .arg(counters.my_drops_count)
             .arg(counters.party_drops_count);
    r << u"Pencere kartı: %1 Coins, %2 Adet; mini bar: %3 Coins; canlı sayfa: %4 Coins, %5 drop"_s
             .arg(harvestdesk::grouped(window_coins))
             .arg(window_drops)
             .arg(harvestdesk::grouped(mini_coins))
             .arg(harvestdesk::grouped(page_coins))
             .arg(page_drops);
    r << u"Kişi başı pay: pencere %1, canlı sayfa %2 (%3 kişi)"_s.arg(harvestdesk::grouped(window_share))
             .arg(harvestdesk::grouped(page_share_each))
             .arg(core::to_int(page_share.value(u"members_count"_s), -1));
    if (!m_timeline.isEmpty())
        r << u"Rahatsızlıklardan 4 s sonra (kaydedilen - beklenen satır):"_s << m_timeline;
    if (!missing.isEmpty()) r << u"Eksik kalan olaylar:"_s << missing;
    if (!extra.isEmpty()) r << u"Fazladan kaydedilen olaylar:"_s << extra;
    for (const uikit::MsgRecord& b : boxes.boxes)
        r << u"Mesaj kutusu: "_s + b.title + u": "_s + b.text;

    // Three independent looks at the same lines: the stored rows key by key, the store's coin sum
    // and the session's running counters. Errors that cancel out in a total still fail by key.
    const bool lines_right = missing.isEmpty() && extra.isEmpty() && booked_coins == m_expected_coins &&
                             counters.my_drops_count == m_expected_my &&
                             counters.party_drops_count == m_expected_party;
    // Measured against the session's counters and not against the expected lines. After a misread
    // amount the first verdict fails while this one can hold, which tells reading errors from
    // display errors.
    const bool views_agree = window_coins == counters.total_coins && mini_coins == counters.total_coins &&
                             page_coins == counters.total_coins &&
                             window_drops == counters.my_drops_count + counters.party_drops_count &&
                             page_drops == window_drops && page_share_each == window_share;
    r << (lines_right ? u"SONUÇ: chate gelen her satır bir kez kaydedildi."_s
                      : u"SONUÇ: kaydedilenler chate gelenlerle aynı değil."_s);
    r << (views_agree ? u"SONUÇ: pencere, mini bar ve canlı sayfa aynı toplamları gösteriyor."_s
                      : u"SONUÇ: pencere, mini bar ve canlı sayfa toplamları farklı."_s);
    for (const QString& line : std::as_const(r))
        out(line);

    core::OrderedMap json{{u"seconds"_s, m_seconds},
                          {u"lines"_s, m_session.m_lines.size() - kShownLines},
                          {u"lines_with_events"_s, m_lines_with_events},
                          {u"expected_coins"_s, m_expected_coins},
                          {u"booked_coins"_s, booked_coins},
                          {u"expected_my_drops"_s, m_expected_my},
                          {u"booked_my_drops"_s, counters.my_drops_count},
                          {u"expected_party_drops"_s, m_expected_party},
                          {u"booked_party_drops"_s, counters.party_drops_count},
                          {u"window_coins"_s, window_coins},
                          {u"mini_bar_coins"_s, mini_coins},
                          {u"live_page_coins"_s, page_coins},
                          {u"window_per_person"_s, window_share},
                          {u"live_page_per_person"_s, page_share_each},
                          {u"after_disturbances"_s, m_timeline},
                          {u"missing"_s, missing},
                          {u"extra"_s, extra},
                          {u"lines_right"_s, lines_right},
                          {u"views_agree"_s, views_agree}};
    // If the file cannot be opened the report is still printed and the verdict does not change.
    QFile f(QDir(out_dir).filePath(u"report.json"_s));
    if (f.open(QIODevice::WriteOnly)) f.write(core::write_json(QVariant::fromValue(json)));
    // Window 0 is the whole screen; it is taken here because main closes the farm window right
    // after the report.
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(out_dir).filePath(u"screen_end.png"_s));
    return lines_right && views_agree;
}

} // namespace

// The exit code is 0 when every line was booked once and the views agree, 1 when they do not, and
// 2 when the run could not start.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOptions(
        {{u"seconds"_s, u"Session length."_s, u"s"_s, u"600"_s},
         {u"out"_s, u"Folder of the report."_s, u"dir"_s, u"."_s},
         {u"chatview"_s, u"The chat viewer program."_s, u"path"_s,
          QCoreApplication::applicationDirPath() + u"/tolvane-chatview"_s},
         {u"seed"_s, u"Seed of the chat lines."_s, u"n"_s, u"7"_s},
         {u"world"_s, u"The chat over the game's moving world, the party with Turkish names."_s}});
    args.process(app);
    g_world = args.isSet(u"world"_s);
    // A text that is no number becomes 0 and so 30 s as well. With 30 s the plan still has room
    // for one disturbance, while below 12 s its end would lie before its beginning.
    const int seconds = std::max(30, args.value(u"seconds"_s).toInt());
    const QString out_dir = args.value(u"out"_s);
    QDir().mkpath(out_dir);
    if (QGuiApplication::platformName() != u"xcb"_s) {
        out(u"Bu ölçüm bir X masaüstünde çalışır (run.sh, Xvfb)."_s);
        return 2;
    }

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Has to come before the settings are saved and the viewer is placed, as both take the region
    // from g_chat. On a screen 1080 high the bottom moves to 1079 - 40 = 1039 and the top to 790;
    // the size stays.
    g_chat.moveBottom(screen.bottom() - 40);
    // The folder is deleted when this object goes. It is declared before the harness, so the
    // window and its database are gone by then.
    QTemporaryDir data;
    // Set before save_config and before the window is built, so that the run uses settings of its
    // own and not those of the user.
    config::set_data_dir(data.path());
    config::save_config({{u"user_name"_s, corpus::kPlayer},
                         {u"party_members"_s, members()},
                         {u"slot_filter_enabled"_s, false},
                         {u"sound_alerts"_s, false},
                         {u"roi"_s, QVariantMap{{u"x"_s, g_chat.x()},
                                                {u"y"_s, g_chat.y()},
                                                {u"width"_s, g_chat.width()},
                                                {u"height"_s, g_chat.height()}}}});
    uikit::MessageRecorder boxes(true); // a box would stop the run; each one is reported

    desktopkit::ChatView view(args.value(u"chatview"_s));
    // Both the program and its place matter: a picture elsewhere on the screen would leave the
    // configured region empty.
    if (!view.started() || !view.place(g_chat)) {
        out(u"Sohbet gösterici başlatılamadı: "_s + args.value(u"chatview"_s));
        return 2;
    }
    Harness harness(seconds, args.value(u"seed"_s).toUInt(), data.path(), view);
    if (!harness.start()) return 2;
    harness.run();
    const bool right = harness.report(out_dir, boxes);
    // Only after the report, which still fetches the live page from this server.
    harness.window().stop_farcast();
    harness.window().close();
    return right ? 0 : 1;
}
