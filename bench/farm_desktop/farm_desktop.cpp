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

#include "config/config.h"
#include "core/json.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "farcast/farcast.h"
#include "harvestdesk/cellmodel.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/share.h"
#include "harvestdesk/worker.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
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

using namespace Qt::StringLiterals;

namespace {

const QColor kPickup(255, 214, 74);
const QColor kParty(96, 200, 255);
const QColor kDamage(236, 84, 70);
const QColor kNotice(228, 228, 228);
const QRect kChat(20, 790, 600, 250);
constexpr int kShownLines = 8;

const QStringList kItems{u"Black Pearl"_s,  u"Chitin Shield"_s, u"Opal"_s,        u"Crystal"_s,
                         u"Gold Bar"_s,     u"Ibex Potion"_s,   u"Golden Fish"_s, u"Fragment of Greed"_s,
                         u"Elixir Staff"_s, u"Gold Ring"_s};
const QStringList kMembers{u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s};

void out(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// "COIN Kaan 12500", "DROP Kaan Opal x2", "PARTY_DROP Ahmet Crystal x1".
QString key_of(const QString& type, const QString& member, const QString& item, qint64 amount, qint64 qty) {
    return type == u"COIN"_s ? u"COIN %1 %2"_s.arg(member).arg(amount)
                             : u"%1 %2 %3 x%4"_s.arg(type, member, item).arg(qty);
}

class Session {
public:
    Session(int seconds, quint32 seed) : m_seconds(seconds), m_rng(seed) {
        // The chat box is full from the start with lines that book nothing.
        for (int i = 0; i < kShownLines; ++i)
            m_lines.append(noise_line());
    }

    // The next line of the chat with the events it should give.
    corpus::Line next_line() {
        const int kind = int(m_rng.bounded(10));
        corpus::Line line;
        line.pixel_size = 14;
        line.clean = true;
        if (kind < 3) {
            // A few amounts come back: the same pick-up twice is booked twice.
            static const QList<qint64> amounts{850, 12500, 40000, 75, 9999, 2750000, 310400, 1250000};
            const qint64 amount = m_rng.bounded(3) == 0 ? amounts.at(int(m_rng.bounded(amounts.size())))
                                                        : qint64(100 + m_rng.bounded(900000));
            line.text = u"You picked up %1 Coins"_s.arg(harvestdesk::grouped(amount));
            line.color = kPickup;
            line.expected = {{u"COIN"_s, corpus::kPlayer, QString(), amount, 1}};
        } else if (kind < 5) {
            const QString item = kItems.at(int(m_rng.bounded(kItems.size())));
            const qint64 qty = m_rng.bounded(3) == 0 ? qint64(2 + m_rng.bounded(4)) : 1;
            line.text = qty > 1 ? u"You picked up %1 x %2"_s.arg(qty).arg(item) : u"You picked up "_s + item;
            line.color = kPickup;
            line.expected = {{u"DROP"_s, corpus::kPlayer, item, 0, qty}};
        } else if (kind < 8) {
            const QString who = kMembers.at(int(m_rng.bounded(kMembers.size())));
            const QString item = kItems.at(int(m_rng.bounded(kItems.size())));
            line.text = who + u" has obtained "_s + item + u"."_s;
            line.color = kParty;
            line.expected = {{u"PARTY_DROP"_s, who, item, 0, 1}};
        } else {
            line = noise_line();
        }
        return line;
    }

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
    int m_seconds;
    QRandomGenerator m_rng;
};

// GET over loopback; the body, empty on failure.
QByteArray loopback_get(int port, const QByteArray& target) {
    QTcpSocket sock;
    sock.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!sock.waitForConnected(5000)) {
        out(u"bağlanılamadı: "_s + sock.errorString());
        return {};
    }
    sock.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray got;
    while (sock.waitForReadyRead(5000))
        got += sock.readAll();
    got += sock.readAll(); // what came with the close
    if (got.isEmpty()) out(u"yanıt yok: "_s + sock.errorString());
    const qsizetype body = got.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : got.mid(body + 4);
}

qint64 number_in(QString text) {
    QString digits;
    for (QChar c : text)
        if (c.isDigit()) digits.append(c);
    return digits.toLongLong();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOptions({{u"seconds"_s, u"Session length."_s, u"s"_s, u"600"_s},
                     {u"out"_s, u"Folder of the report."_s, u"dir"_s, u"."_s},
                     {u"chatview"_s, u"The chat viewer program."_s, u"path"_s,
                      QCoreApplication::applicationDirPath() + u"/tolvane-chatview"_s},
                     {u"seed"_s, u"Seed of the chat lines."_s, u"n"_s, u"7"_s}});
    args.process(app);
    const int seconds = std::max(30, args.value(u"seconds"_s).toInt());
    const QString out_dir = args.value(u"out"_s);
    QDir().mkpath(out_dir);
    if (QGuiApplication::platformName() != u"xcb"_s) {
        out(u"Bu ölçüm bir X masaüstünde çalışır (run.sh, Xvfb)."_s);
        return 2;
    }

    QTemporaryDir data;
    config::set_data_dir(data.path());
    const QVariantMap roi{{u"x"_s, kChat.x()}, {u"y"_s, kChat.y()}, {u"width"_s, kChat.width()},
                          {u"height"_s, kChat.height()}};
    config::save_config({{u"user_name"_s, corpus::kPlayer},
                         {u"party_members"_s, kMembers},
                         {u"slot_filter_enabled"_s, false},
                         {u"sound_alerts"_s, false},
                         {u"roi"_s, roi}});
    widgets::MessageRecorder boxes(true); // a box would stop the run; each one is reported

    desktopkit::ChatView view(args.value(u"chatview"_s));
    if (!view.started() || !view.place(kChat)) {
        out(u"Sohbet gösterici başlatılamadı: "_s + args.value(u"chatview"_s));
        return 2;
    }
    Session session(seconds, args.value(u"seed"_s).toUInt());
    quint32 frame_seed = 1;
    const auto show_chat = [&](int back = 0) { return view.show(corpus::render(session.shown(back), ++frame_seed)); };
    show_chat();

    harvestdesk::MainWindow w(data.path());
    w.show();
    w.move(700, 20);
    if (!w.scanner->has_ocr_engine()) {
        out(u"OCR motoru yok: "_s + w.scanner->ocr_engine_error());
        return 2;
    }
    w.toggle_mini_bar();
    w.start_session();
    const harvestdesk::MainWindow::FarcastStart live = w.start_farcast();

    // The plan: a new line every 3 to 6 s; every `period` seconds one disturbance, in turn.
    enum class Step { Line, Cover, Uncover, Hide, Unhide, ScrollBack, ScrollHome, MiniOver, MiniAway, Probe };
    std::multimap<qint64, Step> plan; // milliseconds from the start
    QRandomGenerator rng(args.value(u"seed"_s).toUInt() + 1);
    for (qint64 t = 4000; t < qint64(seconds - 12) * 1000; t += 3000 + rng.bounded(3000))
        plan.emplace(t, Step::Line);
    const qint64 period = std::max<qint64>(18000, qint64(seconds) * 1000 / 20);
    const QList<std::tuple<Step, Step, qint64>> kinds{{Step::Cover, Step::Uncover, 3000},
                                                      {Step::MiniOver, Step::MiniAway, 4000},
                                                      {Step::Hide, Step::Unhide, 5000},
                                                      {Step::ScrollBack, Step::ScrollHome, 4000}};
    int next_kind = 0;
    QMap<QString, int> disturbances;
    for (qint64 t = 10000; t + 6000 < qint64(seconds - 12) * 1000; t += period) {
        const auto& [on, off, length] = kinds.at(next_kind++ % kinds.size());
        plan.emplace(t, on);
        plan.emplace(t + length, off);
        plan.emplace(t + length + 4000, Step::Probe); // what the disturbance left behind
    }

    // Rows booked so far: each drop and each coin pick-up.
    const auto booked_rows = [&]() -> qint64 {
        qint64 rows = w.db->get_session_drops(w.session_id.value_or(0), database::DropQuery{}).size();
        QSqlDatabase raw = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"count"_s);
        raw.setDatabaseName(w.db->db_path());
        raw.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        if (raw.open()) {
            QSqlQuery q(raw);
            q.prepare(u"SELECT COUNT(*) FROM farm_coins WHERE session_id = ?"_s);
            q.addBindValue(w.session_id.value_or(0));
            if (q.exec() && q.next()) rows += q.value(0).toLongLong();
        }
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"count"_s);
        return rows;
    };
    qint64 expected_rows = 0, extra_seen = 0;
    QString last_disturbance;
    QStringList timeline;

    QMap<QString, int> expected;
    qint64 expected_coins = 0, expected_my = 0, expected_party = 0;
    int lines_with_events = 0;
    bool hidden = false, scrolled = false;
    const QPoint mini_home = w.mini_window ? w.mini_window->pos() : QPoint();

    QEventLoop session_loop; // not the application's: quitting that would close the windows
    QElapsedTimer clock;
    clock.start();
    auto it = plan.begin();
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        while (it != plan.end() && it->first <= clock.elapsed()) {
            switch (it->second) {
            case Step::Line: {
                const corpus::Line line = session.next_line();
                session.m_lines.append(line);
                for (const corpus::Expected& e : line.expected) {
                    ++expected_rows;
                    expected[key_of(e.type, e.member, e.item, e.amount, e.quantity)] += 1;
                    if (e.type == u"COIN"_s) expected_coins += e.amount;
                    else if (e.type == u"DROP"_s) expected_my += e.quantity;
                    else expected_party += e.quantity;
                }
                if (!line.expected.isEmpty()) ++lines_with_events;
                if (!hidden) show_chat(scrolled ? 3 : 0);
                break;
            }
            case Step::Probe: {
                const qint64 extra_now = booked_rows() - expected_rows;
                timeline << u"  %1 s, %2 sonrası: %3 fazla satır (toplam fazla %4)"_s
                                .arg(it->first / 1000)
                                .arg(last_disturbance)
                                .arg(extra_now - extra_seen)
                                .arg(extra_now);
                extra_seen = extra_now;
                break;
            }
            case Step::Cover:
                last_disturbance = u"başka pencere"_s;
                ++disturbances[u"başka pencere chatin üstünde (3 s)"_s];
                view.cover(QRect(kChat.x() + 100, kChat.bottom() - 60, 400, 50));
                break;
            case Step::Uncover:
                view.uncover();
                break;
            case Step::Hide:
                last_disturbance = u"gizli chat"_s;
                ++disturbances[u"chat gizli / başka sekme (5 s)"_s];
                hidden = true;
                view.show(corpus::render({session.noise_line(), session.noise_line()}, ++frame_seed));
                break;
            case Step::Unhide:
                hidden = false;
                show_chat(scrolled ? 3 : 0);
                break;
            case Step::ScrollBack:
                last_disturbance = u"geri kaydırma"_s;
                ++disturbances[u"chat 3 satır geri kaydırıldı (4 s)"_s];
                scrolled = true;
                show_chat(3);
                break;
            case Step::ScrollHome:
                scrolled = false;
                show_chat(0);
                break;
            case Step::MiniOver:
                last_disturbance = u"mini bar"_s;
                ++disturbances[u"mini bar chatin üstüne sürüklendi (4 s)"_s];
                if (w.mini_window) w.mini_window->move(kChat.x() + 40, kChat.bottom() - 45);
                break;
            case Step::MiniAway:
                if (w.mini_window) w.mini_window->move(mini_home);
                break;
            }
            ++it;
        }
        if (clock.elapsed() >= qint64(seconds) * 1000) {
            tick.stop();
            session_loop.quit();
        }
    });
    tick.start();
    out(u"Oturum başladı: %1 s, canlı sayfa %2"_s.arg(seconds).arg(live.local_url));
    session_loop.exec();

    // The last line has been on the screen for the closing seconds; now everything is compared.
    w.stop_session();
    w.tabs->setCurrentIndex(1);
    w.refresh_active_tab();
    app.processEvents();

    QMap<QString, int> booked;
    const qint64 id = w.session_id.value_or(0);
    for (const database::FarmDropRow& d : w.db->get_session_drops(id, database::DropQuery{})) {
        const bool me = core::lower(d.party_member) == core::lower(corpus::kPlayer);
        booked[key_of(me ? u"DROP"_s : u"PARTY_DROP"_s, d.party_member, d.item_name, 0, d.quantity)] += 1;
    }
    // The coin pick-ups one by one, read from the store's file.
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"report"_s);
        raw.setDatabaseName(w.db->db_path());
        raw.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        if (raw.open()) {
            QSqlQuery q(raw);
            q.prepare(u"SELECT amount, party_member FROM farm_coins WHERE session_id = ?"_s);
            q.addBindValue(id);
            if (q.exec())
                while (q.next())
                    booked[key_of(u"COIN"_s, q.value(1).toString(), QString(), q.value(0).toLongLong(), 1)] += 1;
        }
    }
    QSqlDatabase::removeDatabase(u"report"_s);
    const QVariantMap member_coins = w.db->get_session_member_coins(id, w.my_name);
    const qint64 booked_coins = core::to_int(member_coins.value(corpus::kPlayer), 0);

    QStringList missing, extra;
    for (auto e = expected.constBegin(); e != expected.constEnd(); ++e)
        if (booked.value(e.key()) < e.value())
            missing << u"%1 (%2 kez bekleniyordu, %3 kez kaydedildi)"_s.arg(e.key()).arg(e.value()).arg(booked.value(e.key()));
    for (auto b = booked.constBegin(); b != booked.constEnd(); ++b)
        if (b.value() > expected.value(b.key()))
            extra << u"%1 (%2 kez bekleniyordu, %3 kez kaydedildi)"_s.arg(b.key()).arg(expected.value(b.key())).arg(b.value());

    // The live page over loopback, with the token, as a party member's browser polls it.
    const QByteArray body = loopback_get(live.port, "/api/live?k=" + live.access_token.toLatin1() + "&t=1");
    const QVariantMap page = core::parse_json(body).toMap();
    if (page.isEmpty()) out(u"Canlı sayfa okunamadı: "_s + QString::fromUtf8(body.left(300)));
    const QVariantMap page_share = page.value(u"share_data"_s).toMap();

    const qint64 window_coins = number_in(w.lbl_card_coin->text());
    const qint64 window_drops = number_in(w.lbl_card_drops->text());
    const qint64 mini_coins = w.mini_window ? number_in(w.mini_window->lbl_coins->text()) : -1;
    const qint64 window_share = number_in(w.lbl_share_per_person->text());
    const qint64 booked_drops = w.my_drops_count + w.party_drops_count;

    QStringList report;
    report << u"== Sanal masaüstünde farm oturumu (%1 s) =="_s.arg(seconds);
    report << u"Chate gelen satır: %1 (olaylı: %2)"_s.arg(session.m_lines.size() - kShownLines).arg(lines_with_events);
    for (auto d = disturbances.constBegin(); d != disturbances.constEnd(); ++d)
        report << u"  %1: %2 kez"_s.arg(d.key()).arg(d.value());
    report << u"Beklenen: %1 Coins, kendi drop %2, parti drop %3"_s.arg(harvestdesk::grouped(expected_coins))
                  .arg(expected_my)
                  .arg(expected_party);
    report << u"Kaydedilen (depo): %1 Coins, kendi drop %2, parti drop %3"_s.arg(harvestdesk::grouped(booked_coins))
                  .arg(w.my_drops_count)
                  .arg(w.party_drops_count);
    report << u"Pencere kartı: %1 Coins, %2 Adet; mini bar: %3 Coins; canlı sayfa: %4 Coins, %5 drop"_s
                  .arg(harvestdesk::grouped(window_coins))
                  .arg(window_drops)
                  .arg(harvestdesk::grouped(mini_coins))
                  .arg(harvestdesk::grouped(core::to_int(page.value(u"total_coins"_s), -1)))
                  .arg(core::to_int(page.value(u"total_drops"_s), -1));
    report << u"Kişi başı pay: pencere %1, canlı sayfa %2 (%3 kişi)"_s.arg(harvestdesk::grouped(window_share))
                  .arg(harvestdesk::grouped(core::to_int(page_share.value(u"per_person"_s), -1)))
                  .arg(core::to_int(page_share.value(u"members_count"_s), -1));
    if (!timeline.isEmpty()) report << u"Rahatsızlıklardan 4 s sonra (kaydedilen - beklenen satır):"_s << timeline;
    if (!missing.isEmpty()) report << u"Eksik kalan olaylar:"_s << missing;
    if (!extra.isEmpty()) report << u"Fazladan kaydedilen olaylar:"_s << extra;
    for (const widgets::MsgRecord& b : boxes.boxes)
        report << u"Mesaj kutusu: "_s + b.title + u": "_s + b.text;

    const bool lines_right = missing.isEmpty() && extra.isEmpty() && booked_coins == expected_coins &&
                             w.my_drops_count == expected_my && w.party_drops_count == expected_party;
    const bool views_agree = window_coins == w.total_coins && mini_coins == w.total_coins &&
                             core::to_int(page.value(u"total_coins"_s), -1) == w.total_coins &&
                             window_drops == booked_drops &&
                             core::to_int(page_share.value(u"per_person"_s), -1) == window_share;
    report << (lines_right ? u"SONUÇ: chate gelen her satır bir kez kaydedildi."_s
                           : u"SONUÇ: kaydedilenler chate gelenlerle aynı değil."_s);
    report << (views_agree ? u"SONUÇ: pencere, mini bar ve canlı sayfa aynı toplamları gösteriyor."_s
                           : u"SONUÇ: pencere, mini bar ve canlı sayfa toplamları farklı."_s);
    for (const QString& line : std::as_const(report))
        out(line);

    core::OrderedMap json{{u"seconds"_s, seconds},
                          {u"lines"_s, session.m_lines.size() - kShownLines},
                          {u"lines_with_events"_s, lines_with_events},
                          {u"expected_coins"_s, expected_coins},
                          {u"booked_coins"_s, booked_coins},
                          {u"expected_my_drops"_s, expected_my},
                          {u"booked_my_drops"_s, w.my_drops_count},
                          {u"expected_party_drops"_s, expected_party},
                          {u"booked_party_drops"_s, w.party_drops_count},
                          {u"window_coins"_s, window_coins},
                          {u"mini_bar_coins"_s, mini_coins},
                          {u"live_page_coins"_s, page.value(u"total_coins"_s)},
                          {u"window_per_person"_s, window_share},
                          {u"live_page_per_person"_s, page_share.value(u"per_person"_s)},
                          {u"missing"_s, missing},
                          {u"extra"_s, extra},
                          {u"lines_right"_s, lines_right},
                          {u"views_agree"_s, views_agree}};
    QFile f(QDir(out_dir).filePath(u"report.json"_s));
    if (f.open(QIODevice::WriteOnly)) f.write(core::write_json(QVariant::fromValue(json)));
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(out_dir).filePath(u"screen_end.png"_s));
    w.stop_farcast();
    w.close();
    return lines_right && views_agree ? 0 : 1;
}
