// Booking chat events, session control and the clock, and the settings tab's handlers.
#include "fixture.h"

#include "areapick/areapick.h"
#include "core/fixed_clock.h"
#include "core/records.h"
#include "core/text.h"
#include "harvestdesk/worker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <condition_variable>

using namespace Qt::StringLiterals;
using farmtest::Farm;
using harvestdesk::MainWindow;

namespace {

// Drives the farm window as the scanner and the user would, and checks what it books, shows and
// saves. Tests pass events straight to the window or, where the worker's timing matters, give it
// made-up recognition results to read. The outcome is then read back from the session's counters,
// the store, the widgets and the saved settings. The fixture records message boxes, beeps and
// closed sessions, and can make store calls fail. Session state builds up within a test, so the
// order of its steps matters, while each test or data row opens a farm of its own.
const QDateTime kStart(QDate(2024, 5, 1), QTime(21, 0, 0));

// A window running a session: Kaan is the player, the region is set, the scanner sees nothing.
struct Running : Farm {
    // The session is already running when the constructor returns. The throttle timer is stopped,
    // so a pending refresh stays pending until a test handles it.
    explicit Running(QVariantMap settings = {}) : Farm(with_defaults(settings)) {
        MainWindow& w = open();
        w.ui_throttle_timer()->stop();
        w.start_session();
    }
    // Fills in only what is missing, so a test can give its own name or region. It is static
    // because it runs before the base class is built.
    static QVariantMap with_defaults(QVariantMap s) {
        if (!s.contains(u"user_name"_s)) s.insert(u"user_name"_s, u"Kaan"_s);
        if (!s.contains(u"roi"_s)) s.insert(u"roi"_s, farmtest::region());
        return s;
    }
    // Needs a session id, so a session must have been started; it still works after a stop, which
    // keeps the id.
    QList<database::FarmDropRow> drops() {
        return window->session().db().get_session_drops(*window->session().session_id(),
                                                        database::DropQuery{});
    }
};

// A file that cannot be opened reads as empty text, so a missing log fails the check on its
// content.
QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class SessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The alert goes by quantity times unit price: 2 × 500,000 is exactly a million and beeps, 2 ×
    // 499,999 is 999,998 and does not. Trash worth 4,500,000 stays quiet. A price stored under
    // "relic" does not match "Relic", which then gets the fallback of 100,000.
    void drops_are_priced_and_only_a_million_or_more_beeps_data() {
        QTest::addColumn<chatreader::ChatEvent>("event");
        QTest::addColumn<QVariantMap>("prices");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<qint64>("unit");
        QTest::addColumn<int>("beeps");
        using farmtest::drop;
        const QVariantMap half{{u"Relic"_s, 500000}};
        QTest::newRow("exactly a million beeps")
            << drop(u"Relic"_s, 2) << half << true << qint64(500000) << 1;
        QTest::newRow("just under stays quiet")
            << drop(u"Relic"_s, 2) << QVariantMap{{u"Relic"_s, 499999}} << true << qint64(499999) << 0;
        QTest::newRow("trash never beeps")
            << drop(u"Relic"_s, 9, true, QString(), false) << half << true << qint64(500000) << 0;
        QTest::newRow("a member's drop beeps")
            << drop(u"Relic"_s, 2, false, u"Ali"_s) << half << true << qint64(500000) << 1;
        QTest::newRow("sound off") << drop(u"Relic"_s, 2) << half << false << qint64(500000) << 0;
        QTest::newRow("price keys are case-sensitive")
            << drop(u"Relic"_s) << QVariantMap{{u"relic"_s, 7}} << true << qint64(100000) << 0;
        QTest::newRow("a stored 0 is a price")
            << drop(u"Black Pearl"_s) << QVariantMap{{u"Black Pearl"_s, 0}} << true << qint64(0) << 0;
        // The blanks around the name must be gone before the price is looked up, or the catalog
        // entry would not be found.
        QTest::newRow("catalog price")
            << drop(u"  Black Pearl "_s) << QVariantMap() << true << itemindex_price(u"Black Pearl"_s) << 0;
    }
    void drops_are_priced_and_only_a_million_or_more_beeps() {
        QFETCH(chatreader::ChatEvent, event);
        QFETCH(QVariantMap, prices);
        QFETCH(bool, sound);
        QFETCH(qint64, unit);
        QFETCH(int, beeps);
        Running farm({{u"item_prices"_s, prices}, {u"sound_alerts"_s, sound}});
        farm.window->handle_event(event);
        const auto rows = farm.drops();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().estimated_value, unit);
        QCOMPARE(rows.first().item_name, core::strip(event.item));
        // Only whether it beeped is compared, as one alert may be made of several beeps.
        QCOMPARE(farm.beeps->count() > 0 ? 1 : 0, beeps);
    }

    void bad_events_and_a_stopped_session_book_nothing() {
        Running farm;
        MainWindow& w = *farm.window;
        // Zero, negative and missing amounts are all dropped, but the window still asks for a
        // refresh.
        w.handle_event(farmtest::coin(0));
        w.handle_event(farmtest::coin(-5));
        w.handle_event(farmtest::event({{u"type"_s, u"COIN"_s}}));
        QCOMPARE(w.session().counters().total_coins, 0);
        QVERIFY(w.pending_ui_refresh()); // nothing booked, still a refresh
        // A member's coins go to the store under their name and leave the player's total alone.
        w.handle_event(farmtest::coin(700, false, u"Ali"_s));
        QCOMPARE(w.session().counters().total_coins, 0);
        QCOMPARE(
            w.session().db().get_session_member_coins(*w.session().session_id()).value(u"Ali"_s).toLongLong(),
            700);
        w.handle_event(
            farmtest::event({{u"type"_s, u"COIN"_s}, {u"amount"_s, 250.9}})); // no is_me: the player's own
        // A fraction is cut off, not rounded: 250.9 books 250.
        QCOMPARE(w.session().counters().total_coins, 250);

        // A quantity that is zero, negative or missing counts as one piece, so these three events
        // make three Opals. The blank name and the unknown event type after them add nothing.
        w.handle_event(farmtest::drop(u"Opal"_s, 0));
        w.handle_event(farmtest::drop(u"Opal"_s, -3));
        w.handle_event(farmtest::event({{u"type"_s, u"DROP"_s}, {u"item"_s, u"Opal"_s}}));
        w.handle_event(farmtest::drop(u"   "_s));
        w.handle_event(farmtest::event({{u"type"_s, u"LEVEL_UP"_s}}));
        QCOMPARE(w.session().counters().my_drops_count, 3);
        QCOMPARE(farm.drops().size(), 3);
        QCOMPARE(w.session().last_drop_text(), u"Opal (Ben)"_s);

        // The text shows a quantity only above 1, then the member in square brackets or (Ben) for
        // the player; trash gets a bin in front.
        w.handle_event(farmtest::drop(u"Relic"_s, 3, false, u"Ali"_s));
        QCOMPARE(w.session().last_drop_text(), u"Relic x3 [Ali]"_s);
        w.handle_event(farmtest::drop(u"Relic"_s, 1, true, QString(), false));
        QCOMPARE(w.session().last_drop_text(), u"🗑️ Relic (Ben)"_s);
        // Trash has a counter of its own, so my_drops_count does not grow with it.
        QCOMPARE(w.session().counters().trash_my_count, 1);

        // Member learning.
        QCOMPARE(w.session().party_members(), QStringList{u"Ali"_s});
        // Ali and the player.
        QCOMPARE(farmtest::spin_share_members(w)->value(), 2);
        // None of these adds a member: Ali is known already, KAAN is the player in other letter
        // case, and "Stone Golem" is not taken as a party name. The scanner's list must stay equal
        // to the session's.
        w.handle_event(farmtest::drop(u"Relic"_s, 1, false, u"Ali"_s));
        w.handle_event(farmtest::drop(u"Relic"_s, 1, false, u"KAAN"_s));
        w.handle_event(farmtest::drop(u"Relic"_s, 1, false, u"Stone Golem"_s));
        QCOMPARE(w.session().party_members(), QStringList{u"Ali"_s});
        QCOMPARE(w.scanner()->party_members(), QStringList{u"Ali"_s});

        // Stopped: nothing is booked and nothing asks for a refresh.
        w.stop_session();
        // The stop may leave a refresh waiting. Without clearing it, the check below could not
        // tell that mark from one set by the dropped event.
        w.process_pending_ui_refresh(); // the mark cleared
        const qsizetype before = farm.drops().size();
        w.handle_event(farmtest::drop(u"Opal"_s));
        QCOMPARE(farm.drops().size(), before);
        QVERIFY(!w.pending_ui_refresh());
    }

    // The counters must follow the store: when an insert throws, the figures, the last drop and
    // the refresh mark stay as they were, and the error does not leave the handler.
    void a_failed_insert_changes_no_counter() {
        Running farm;
        MainWindow& w = *farm.window;
        farm.store->fail_add_drop = true;
        farm.store->fail_add_coin = true;
        // Clears any mark left by the start, so that one found later could only come from the
        // failed events.
        w.process_pending_ui_refresh(); // the mark cleared
        farmtest::StdoutCatcher out;
        w.handle_event(farmtest::drop(u"Opal"_s, 2));
        w.handle_event(farmtest::coin(500));
        QCOMPARE(out.text(), u"handle_event hatası: disk dolu\nhandle_event hatası: disk dolu\n"_s);
        QCOMPARE(w.session().counters().my_drops_count, 0);
        QCOMPARE(w.session().counters().total_coins, 0);
        QCOMPARE(w.session().last_drop_text(), u"Henüz drop yok"_s);
        QVERIFY(!w.pending_ui_refresh());
        // Each failure is also written to the crash log, one entry for each event, with the
        // error's type and text.
        const QString log = read(QDir(farm.dir.path()).filePath(u"farm_crash_error.log"_s));
        QCOMPARE(log.count(u"] handle_event Hatası:\n"_s), 2);
        QVERIFY(log.contains(u"database::DatabaseError: disk dolu\n\n"_s));
        farm.store->fail_add_drop = false;
        w.handle_event(farmtest::drop(u"Opal"_s, 2)); // the next event goes through
        QCOMPARE(w.session().counters().my_drops_count, 2);
    }

    // Numbers are held between 0.35 and 0.85, so 0.1 becomes 0.35 and 2 becomes 0.85. Zero counts
    // as not set: it gives the default 0.75, where plain clamping would give 0.35.
    void scan_interval_is_clamped_and_unreadable_values_give_the_default_data() {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<double>("interval");
        QTest::newRow("under the range") << QVariant(0.1) << 0.35;
        QTest::newRow("over the range") << QVariant(2) << 0.85;
        QTest::newRow("inside") << QVariant(0.5) << 0.5;
        QTest::newRow("missing") << QVariant() << 0.75;
        QTest::newRow("zero") << QVariant(0) << 0.75;
        QTest::newRow("empty text") << QVariant(u""_s) << 0.75;
        QTest::newRow("numeric text") << QVariant(u"0.6"_s) << 0.6;
    }
    void scan_interval_is_clamped_and_unreadable_values_give_the_default() {
        QFETCH(QVariant, setting);
        QFETCH(double, interval);
        // An invalid variant stands for a missing key, so the setting is left out altogether.
        Farm farm(setting.isValid() ? QVariantMap{{u"scan_interval"_s, setting}} : QVariantMap{});
        QCOMPARE(farm.open().scan_interval(), interval);
    }

    // A region on none of the screens is said at the start, not left to read nothing.
    void a_region_off_the_screens_is_refused_at_the_start() {
        Farm farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region(2500, 1300, 600, 250)}});
        // The one screen is 1920×1080, so a region starting at x 2500, y 1300 lies wholly outside
        // it.
        farm.scan.screen->desktop = QRect(0, 0, 1920, 1080);
        MainWindow& w = farm.open();
        w.start_session();
        QCOMPARE(farm.boxes.last()->title, u"Chat Alanı Ekranda Değil"_s);
        QVERIFY(farm.boxes.last()->text.contains(u"x 2500, y 1300, 600×250"_s));
        QVERIFY(!w.session().is_active() && !w.worker());
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● BEKLEMEDE"_s);
        // Partly on a screen: the part on it is read.
        w.set_roi(farmtest::region(1800, 900, 600, 250));
        w.start_session();
        QVERIFY(w.session().is_active());
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);
        w.stop_session();
    }

    // While the scan cannot read, the status says why (the tool tip in full); reading again
    // brings the running state back.
    void worker_notices_show_in_the_status() {
        Running farm;
        MainWindow& w = *farm.window;
        w._on_worker_notice(u"⏸ Chat alanının üzerinde programın penceresi var: 📌 Mini Bar"_s);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"⏸ OKUMA DURDU"_s);
        QVERIFY(farmtest::lbl_status(w)->toolTip().contains(u"📌 Mini Bar"_s));
        w._on_worker_notice(u"⚠️ Chat alanı yakalanamıyor: alan ekranların dışında olabilir"_s);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"⚠️ ALAN GÖRÜNMÜYOR"_s);
        // An empty notice means the worker reads again: the running text returns and the tool tip
        // is cleared.
        w._on_worker_notice(QString());
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);
        QVERIFY(farmtest::lbl_status(w)->toolTip().isEmpty());
        w.stop_session();
        // A notice can still arrive after the stop; it must not replace the stopped status.
        w._on_worker_notice(u"⏸ geç gelen"_s);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● DURDURULDU"_s);
    }

    void a_start_that_cannot_start_leaves_the_window_idle() {
        // This interval is text that is no number. The region is checked first, so the missing
        // region is what the first two starts report.
        Farm farm({{u"scan_interval"_s, u"hızlı"_s}});
        MainWindow& w = farm.open();
        w.start_session();
        QCOMPARE(farm.boxes.last()->title, u"ROI Eksik"_s);
        QVERIFY(!w.session().session_id());  // no session made
        // A position alone is not enough: the region is still refused, with a second warning.
        w.set_roi(QVariantMap{{u"x"_s, 5}}); // a region without a size is none
        w.start_session();
        QCOMPARE(farm.boxes.count(uikit::MsgKind::Warning), 2);
        w.set_roi(farmtest::region());
        // With a usable region the start gets past that check and fails later, so everything begun
        // by then must be undone: no active session, no worker, no running timer, and the buttons
        // as before.
        w.start_session();
        QCOMPARE(farm.boxes.last()->title, u"Oturum Başlatılamadı"_s);
        QVERIFY(!w.session().is_active() && !w.worker());
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● BEKLEMEDE"_s);
        QVERIFY(farmtest::btn_start(w)->isEnabled() && !farmtest::btn_stop(w)->isEnabled());
        QVERIFY(!w.timer()->isActive());
    }

    void start_stop_start_books_into_one_session() {
        // The fixed clock has to be in place before the session starts, so that start and ticks
        // use the same time.
        core::FixedClock clock(kStart);
        Running farm;
        MainWindow& w = *farm.window;
        const qint64 id = *w.session().session_id();
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● ÇALIŞIYOR"_s);
        QVERIFY(w.worker() && w.timer()->isActive() && !farmtest::btn_start(w)->isEnabled());
        w.handle_event(farmtest::drop(u"Opal"_s, 2));
        w.handle_event(farmtest::drop(u"Opal"_s, 3, false, u"Ali"_s));
        w.handle_event(farmtest::drop(u"Rag"_s, 4, true, QString(), false));
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
        clock.advance_ms(3725 * 1000);
        w.update_timer_tick();
        QCOMPARE(farmtest::lbl_timer(w)->text(), u"01:02:05"_s);
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::timer), u"01:02:05"_s);
        w.stop_session();
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● DURDURULDU"_s);
        QVERIFY(!w.worker() && !w.timer()->isActive() && farmtest::btn_start(w)->isEnabled());
        QCOMPARE(farm.store->ended.size(), 1);
        QCOMPARE(farm.store->ended[0].second.duration_seconds, 3725);
        // Own 2 and Ali's 3 make 5; the 4 pieces of trash are not in the total.
        QCOMPARE(farm.store->ended[0].second.total_drops, 5);    // trash left out
        QCOMPARE(farmtest::lbl_timer(w)->text(), u"01:02:05"_s); // the clock keeps the last time

        // A start after a stop goes on with the same open session: the id and the counters stay,
        // but the clock begins at zero. The second close therefore records 1 second and not 3726.
        w.start_session();
        QCOMPARE(*w.session().session_id(), id);
        QCOMPARE(w.session().counters().my_drops_count, 2);
        clock.advance_ms(1000);
        w.update_timer_tick();
        QCOMPARE(farmtest::lbl_timer(w)->text(), u"00:00:01"_s);
        w.stop_session();
        QCOMPARE(farm.store->ended[1].second.duration_seconds, 1);
    }

    // The start takes up the open session it finds in the store, even if this window did not make
    // it. Counters, members and head count must then come from that session's rows, and nothing of
    // the earlier one may remain: no trash, no last drop, no price overrides.
    void a_start_switches_to_another_open_session() {
        Running farm;
        MainWindow& w = *farm.window;
        w.handle_event(farmtest::drop(u"Rag"_s, 4, true, QString(), false));
        w.session().set_share_override(harvestdesk::ShareField::item_price, u"Opal"_s, 5);
        w.stop_session();
        // Made directly in the store, so the window does not know of it until the next start.
        const qint64 other = w.session().db().start_new_session(); // another PC or run left this one open
        database::DropBooking d;
        d.quantity = 6;
        d.party_member = u"Veli"_s;
        d.is_me = false;
        d.estimated_value = 10;
        w.session().db().add_drop(other, u"Opal"_s, d);
        w.start_session();
        QCOMPARE(*w.session().session_id(), other);
        QCOMPARE(w.session().counters().party_drops_count, 6);
        QCOMPARE(w.session().party_members(), QStringList{u"Veli"_s});
        // The player and Veli, who is known only from the stored drop.
        QCOMPARE(w.session().share_members_count(), 2);
        QCOMPARE(w.session().counters().trash_my_count, 0);
        QCOMPARE(w.session().last_drop_text(), u"Henüz drop yok"_s);
        QVERIFY(w.session().share_overrides().item_prices.isEmpty());
        w.stop_session();
    }

    void reset_asks_first_and_starts_a_clean_session() {
        Running farm;
        MainWindow& w = *farm.window;
        const qint64 first = *w.session().session_id();
        w.handle_event(farmtest::drop(u"Opal"_s, 2, false, u"Ali"_s));
        w.refresh_farm_tab();
        // The first question is answered with no, so the reset must leave the session and its
        // figures alone.
        farm.boxes.answers = {false};
        w.reset_session();
        QCOMPARE(*w.session().session_id(), first);
        QCOMPARE(w.session().counters().party_drops_count, 2);

        w.reset_session(); // answered yes
        // The old session is closed under its own id and a new one takes its place. It runs at
        // once, because the old one was running.
        QVERIFY(*w.session().session_id() != first);
        QCOMPARE(farm.store->ended.first().first, first);
        QVERIFY(w.session().is_active() && w.worker());
        QCOMPARE(w.session().counters().party_drops_count, 0);
        QVERIFY(w.session().party_members().isEmpty());
        QCOMPARE(farmtest::spin_share_members(w)->value(), 1);
        QCOMPARE(farmtest::drops_model(w)->rowCount(), 0);
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::drops), u"0 Adet"_s);
        // The filter goes back to ALL, as the members it could have named are gone.
        QCOMPARE(farmtest::farm_tab(w)->active_member_filter(), u"ALL"_s);

        // Resetting a stopped session clears the clock but must not start a scan.
        w.stop_session();
        w.reset_session();
        QVERIFY(!w.session().is_active() && !w.worker());
        QCOMPARE(farmtest::lbl_timer(w)->text(), u"00:00:00"_s);
        QCOMPARE(w.session().last_timer_str(), u"00:00:00"_s);
    }

    void worker_errors_show_as_a_warning() {
        Running farm;
        MainWindow& w = *farm.window;
        w._on_worker_error(u"<b>motor</b> yok"_s);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"⚠️ OCR Uyarısı"_s);
        // The error text is escaped, because a tool tip would otherwise read the tags as
        // formatting. The warning does not end the session.
        QVERIFY(farmtest::lbl_status(w)->toolTip().contains(u"&lt;b&gt;motor&lt;/b&gt; yok"_s));
        QVERIFY(w.session().is_active());
        w.stop_session();
    }

    void a_failed_close_of_the_session_still_stops() {
        Running farm;
        MainWindow& w = *farm.window;
        // Only the closing entry in the store fails. The window must still come to rest with Start
        // enabled, and a box tells the user about the failure.
        farm.store->fail_end_session = true;
        w.stop_session();
        QVERIFY(!w.session().is_active());
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● DURDURULDU"_s);
        QVERIFY(farmtest::btn_start(w)->isEnabled());
        QCOMPARE(farm.boxes.last()->title, u"Oturum Kapatılamadı"_s);
    }

    // A worker inside a long recognition does not hold the window; it is kept until it ends, its
    // late events are dropped, and a new start waits for it.
    void a_slow_worker_is_left_to_finish() {
        // A gate for the worker thread: its recognition call waits on the condition until the test
        // sets open.
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> calls{0};
        Farm farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region()}});
        *farm.scan.lines = [&](const cv::Mat&) {
            // The first read finds nothing. The second hangs until the gate opens and then returns
            // 500 coins, which come too late to be booked.
            if (++calls == 2) {
                std::unique_lock l(m);
                cv.wait(l, [&] { return open; });
                return QList<chatreader::OcrEngineLine>{
                    {u"You picked up 500 Coins"_s, 0.99, {QRectF(10, 10, 200, 20)}}};
            }
            return QList<chatreader::OcrEngineLine>{};
        };
        // The stop waits this long for the worker before leaving it to itself. It is set before
        // the window is opened.
        farm.worker_stop_wait_ms = 200;
        MainWindow& w = farm.open();
        w.start_session();
        // The stop must meet the worker inside the blocked call, or there would be nothing to
        // leave behind.
        QTRY_VERIFY(calls >= 2);
        QElapsedTimer t;
        t.start();
        w.stop_session();
        // The limit is far above the 200 ms wait, so a slow machine passes but a stop that waits
        // for the worker does not.
        QVERIFY(t.elapsed() < 2000);
        QCOMPARE(w.lingering_workers(), 1);
        // While the old worker is still busy, the start is only noted and no second worker runs
        // beside it.
        w.start_session();
        QVERIFY(w.launch_pending());
        QVERIFY(!w.worker());
        {
            // Changed under the mutex the worker waits with, so the wake-up cannot slip between
            // its check and its wait.
            std::lock_guard l(m);
            open = true;
        }
        cv.notify_all();
        // The waiting start goes through by itself once the old worker has ended; the test does
        // not call start_session again.
        QTRY_COMPARE(w.lingering_workers(), 0);
        QTRY_VERIFY(w.worker());
        QCOMPARE(w.session().counters().total_coins, 0); // the old worker's event never booked
        w.stop_session();
    }

    void name_and_party_are_trimmed_saved_and_capped_at_eight() {
        Farm farm;
        MainWindow& w = farm.open();
        // A name of blanks is ignored without a box, and the name stays as it was.
        farmtest::txt_my_name(w)->setText(u"   "_s);
        w.save_user_name();
        QCOMPARE(farm.boxes.boxes.size(), 0);
        QCOMPARE(w.session().my_name(), u"Ben"_s);
        farmtest::txt_my_name(w)->setText(u"  Kaan  "_s);
        w.save_user_name();
        QCOMPARE(w.session().my_name(), u"Kaan"_s);
        QCOMPARE(w.scanner()->user_name(), u"Kaan"_s);
        QCOMPARE(farmtest::lbl_char_badge(w)->text(), u"👤 Kaan"_s);
        QCOMPARE(farm.boxes.last()->text, u"Kullanıcı adı 'Kaan' olarak güncellendi."_s);
        QCOMPARE(config::load_config().value(u"user_name"_s).toString(), u"Kaan"_s);

        // Commas and semicolons both separate names, blanks are trimmed and empty parts dropped. A
        // name typed twice is kept twice, so three entries and the player make a head count of 4.
        farmtest::txt_party_members(w)->setText(u" Ali,,; Veli\n\r ,  Ali ;"_s);
        w.save_party_members();
        QCOMPARE(w.session().party_members(), (QStringList{u"Ali"_s, u"Veli"_s, u"Ali"_s}));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 4);
        QCOMPARE(farm.boxes.last()->text, u"Toplam 3 parti üyesi kaydedildi:\nAli, Veli, Ali"_s);
        QCOMPARE(config::load_config().value(u"party_members"_s).toStringList(), w.session().party_members());
        // Nine names and the player would be ten; the head count stops at 8.
        farmtest::txt_party_members(w)->setText(u"a,b,c,d,e,f,g,h,i"_s);
        w.save_party_members();
        QCOMPARE(farmtest::spin_share_members(w)->value(), 8);
        farmtest::txt_party_members(w)->clear();
        // Saving an empty field is allowed and still confirmed, with a count of 0.
        w.save_party_members();
        QCOMPARE(farm.boxes.last()->text, u"Toplam 0 parti üyesi kaydedildi:\n"_s);
        const int boxes = int(farm.boxes.boxes.size());
        farmtest::txt_party_members(w)->setText(u"Ali"_s);
        // Unlike saving, clearing asks and confirms nothing, so the number of boxes stays the
        // same.
        w.clear_party_members();
        QVERIFY(farmtest::txt_party_members(w)->text().isEmpty());
        QCOMPARE(farmtest::spin_share_members(w)->value(), 1);
        QCOMPARE(farm.boxes.boxes.size(), boxes); // no box
    }

    // Saving or clearing the party field never drops a member who holds loot from the share: the
    // head count keeps them, and the box names them.
    void saving_the_party_keeps_those_who_hold_loot() {
        Running farm;
        MainWindow& w = *farm.window;
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Ali"_s));
        w.handle_event(farmtest::drop(u"Crystal"_s, 1, false, u"Veli"_s));
        w.handle_event(farmtest::coin(5000, false, u"Zeynep"_s));
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Zeynep"_s));
        QCOMPARE(w.session().party_members(), (QStringList{u"Ali"_s, u"Veli"_s, u"Zeynep"_s}));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 4);
        // Members learned from events join the session but are not written into the text field, so
        // a save there works only with what the user typed.
        QVERIFY(farmtest::txt_party_members(w)->text().isEmpty()); // as the session started

        farmtest::txt_party_members(w)->setText(u"Ali, Mehmet"_s);
        w.save_party_members();
        // The typed names come first, then those who hold loot but were left out. Four members and
        // the player make 5.
        QCOMPARE(w.session().party_members(), (QStringList{u"Ali"_s, u"Mehmet"_s, u"Veli"_s, u"Zeynep"_s}));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 5);
        // Only the typed names are saved; Veli and Zeynep stay for this session's share alone.
        QCOMPARE(config::load_config().value(u"party_members"_s).toStringList(),
                 (QStringList{u"Ali"_s, u"Mehmet"_s}));
        QVERIFY(farm.boxes.last()->text.contains(u"paylaşımda kalanlar: Veli, Zeynep"_s));
        QCOMPARE(w.scanner()->party_members(), w.session().party_members());
        w.refresh_share_tab();
        QCOMPARE(farmtest::share_settlement_model(w)->rowCount(), 5);

        // Mehmet holds nothing, so he goes. The other three hold drops and stay, which makes 4
        // with the player.
        w.clear_party_members();
        QCOMPARE(w.session().party_members(), (QStringList{u"Ali"_s, u"Veli"_s, u"Zeynep"_s}));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 4);
    }

    // The reader decides who is in the party: a reading it refuses as a misreading never joins,
    // nor is another name booked under it later.
    void a_refused_reading_never_joins_the_party() {
        Running farm({{u"party_members"_s, QStringList{u"Işık"_s}}});
        MainWindow& w = *farm.window;
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Işık"_s));
        QCOMPARE(w.session().party_members(), QStringList{u"Işık"_s});
        QCOMPARE(farmtest::spin_share_members(w)->value(), 2);
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Ikık"_s)); // as a reading the reader refuses
        QCOMPARE(w.session().party_members(), QStringList{u"Işık"_s});
        QCOMPARE(w.scanner()->party_members(), QStringList{u"Işık"_s});
        QCOMPARE(farmtest::spin_share_members(w)->value(), 2);
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Velij"_s));
        QVERIFY(!w.session().party_members().contains(u"Velij"_s));
        // The refused "Velij" must leave no trace in the scanner, or "Veli" would be matched to it
        // here.
        QCOMPARE(w.scanner()->find_party_member(u"Veli"_s).first, u"Veli"_s);
    }

    // With the party configured, a reading the reader refuses as plainly a misreading never joins;
    // a name far from every member joins as a new one.
    void with_a_configured_party_a_plain_misreading_never_joins() {
        // With a party in the settings, new names are held to a stricter rule than without one,
        // where Ali joins at his first drop in the tests above.
        Running farm({{u"party_members"_s, QStringList{u"Büşra"_s, u"Müge"_s, u"Şule"_s}}});
        MainWindow& w = *farm.window;
        for (const QString& m : {u"Büşra"_s, u"Müge"_s, u"Şule"_s})
            w.handle_event(farmtest::drop(u"Opal"_s, 1, false, m));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 4);
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Mie"_s)); // as near Müge as Şule
        QCOMPARE(w.session().party_members(), (QStringList{u"Büşra"_s, u"Müge"_s, u"Şule"_s}));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 4);
        // A new name joins at its second drop: one reading alone may be a misreading.
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Kerem"_s));
        QCOMPARE(w.session().party_members(), (QStringList{u"Büşra"_s, u"Müge"_s, u"Şule"_s}));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 4);
        // The second drop is of another item, and with it the name joins at the end of the list.
        w.handle_event(farmtest::drop(u"Gem"_s, 1, false, u"Kerem"_s));
        QCOMPARE(w.session().party_members(), (QStringList{u"Büşra"_s, u"Müge"_s, u"Şule"_s, u"Kerem"_s}));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 5);
        // A name the reader booked from a line read badly joins only once a clean line names it.
        QVERIFY(w.scanner()->parse_line(u"Zeynephas obtained Opal."_s).has_value());
        // The name stands in the store by now, yet holding a drop is not enough to join while the
        // reader knows it only from a badly read line.
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Zeynep"_s));
        QVERIFY(!w.session().party_members().contains(u"Zeynep"_s));
        QCOMPARE(farmtest::spin_share_members(w)->value(), 5);
        QVERIFY(w.scanner()->parse_line(u"Zeynep has obtained Opal."_s).has_value());
        // The drop booked before the clean line does not count towards the two a new name needs,
        // so this one is the first and the Gem below is the second.
        w.handle_event(farmtest::drop(u"Opal"_s, 1, false, u"Zeynep"_s));
        QVERIFY(!w.session().party_members().contains(u"Zeynep"_s));
        w.handle_event(farmtest::drop(u"Gem"_s, 1, false, u"Zeynep"_s));
        QVERIFY(w.session().party_members().contains(u"Zeynep"_s));
    }

    // A nick change during a session: the lines on screen, booked under the old name, are not booked
    // again under the new one; a new line is booked once, under the new name; the share holds both.
    void a_nick_change_books_no_line_twice() {
        // The worker thread reads these lines while the test changes them, so both sides take the
        // lock.
        std::mutex lock;
        QStringList screen;
        std::atomic<int> frames{0};
        // The shortest interval keeps the waits short, and without the slot filter the pearl
        // counts whatever slot is set. The new nick is in the party list on purpose: it must leave
        // that list once it becomes the player's name.
        Farm farm({{u"user_name"_s, u"Kaan"_s},
                   {u"roi"_s, farmtest::region()},
                   {u"scan_interval"_s, 0.35},
                   {u"party_members"_s, QStringList{u"KaanYeni"_s}},
                   {u"slot_filter_enabled"_s, false}});
        *farm.scan.lines = [&](const cv::Mat&) {
            QList<chatreader::OcrEngineLine> out;
            {
                std::lock_guard l(lock);
                // Each line gets its own box 24 pixels below the one before, at 10, 34 and 58, so
                // they read as separate rows.
                for (int i = 0; i < screen.size(); ++i)
                    out.append({screen.at(i), 0.99, {QRectF(10, 10 + 24 * i, 260, 18)}});
            }
            // Counted after the lines have been copied, so a higher count means a read has taken
            // its lines.
            ++frames;
            return out;
        };
        const auto show = [&](const QStringList& lines) {
            std::lock_guard l(lock);
            screen = lines;
        };
        // Waits for n more reads. The first may have copied its lines before the last change, so
        // with at least 2 one of them has seen the new screen.
        const auto scanned_more = [&](int n) {
            const int seen = frames;
            QTRY_VERIFY_WITH_TIMEOUT(frames >= seen + n, 10000);
        };
        MainWindow& w = farm.open();
        w.ui_throttle_timer()->stop();
        w.start_session();
        // The worker reads an empty chat first; the lines then appear one at a time, and each is
        // waited for before the next is shown.
        scanned_more(2);
        const QString coin1 = u"You picked up 1,000 Coins"_s, pearl = u"You picked up Black Pearl"_s,
                      coin2 = u"You picked up 2,000 Coins"_s;
        show({coin1});
        QTRY_COMPARE_WITH_TIMEOUT(w.session().counters().total_coins, 1000, 10000);
        show({coin1, pearl});
        QTRY_COMPARE_WITH_TIMEOUT(w.session().counters().my_drops_count, 1, 10000);

        // The nick changes while both lines are still on the screen, which is when they could be
        // taken for new ones.
        farmtest::txt_my_name(w)->setText(u"KaanYeni"_s);
        w.save_user_name();
        QCOMPARE(w.scanner()->user_name(), u"KaanYeni"_s);
        QVERIFY(!w.session().party_members().contains(u"KaanYeni"_s)); // the player, no member
        // Several more reads of the same two lines must add nothing under the new name.
        scanned_more(3);
        QCOMPARE(w.session().counters().total_coins, 1000);
        QCOMPARE(w.session().counters().my_drops_count, 1);

        // Only the third line is new: 1000 and 2000 make 3000. The further reads afterwards show
        // that it is not booked again.
        show({coin1, pearl, coin2});
        QTRY_COMPARE_WITH_TIMEOUT(w.session().counters().total_coins, 3000, 10000);
        scanned_more(2);
        QCOMPARE(w.session().counters().total_coins, 3000);
        w.stop_session();

        // Each booking keeps the name the player had at the time, so the store holds the coins
        // under both nicks and the pearl under the old one.
        const QVariantMap booked = w.session().db().get_session_member_coins(*w.session().session_id());
        QCOMPARE(booked, (QVariantMap{{u"Kaan"_s, qint64(1000)}, {u"KaanYeni"_s, qint64(2000)}}));
        const auto drops = w.session().db().get_session_drops(*w.session().session_id());
        QCOMPARE(drops.size(), 1);
        QCOMPARE(drops.first().party_member, u"Kaan"_s);

        // On the share tab the two nicks are one person: a single row with the full 3,000 coins
        // and a head count of 1.
        farmtest::tabs(w)->setCurrentIndex(1);
        const uikit::CellsModel* members = farmtest::share_trash_model(w);
        QCOMPARE(members->rowCount(), 1);
        QCOMPARE(members->text(0, 0), u"🟢 KaanYeni (Ben)"_s);
        QCOMPARE(members->text(0, 3), u"3,000"_s);
        QCOMPARE(farmtest::spin_share_members(w)->value(), 1);
    }

    // A slot that does not exist is not replaced silently: the badge keeps the stored name, while
    // the list, which cannot show it, stands on its first entry. The empty item set means no
    // limit.
    void an_unknown_slot_counts_every_item_and_slot_choices_are_saved() {
        Farm farm({{u"selected_slot"_s, u"Yok Böyle"_s}});
        MainWindow& w = farm.open();
        QCOMPARE(farmtest::combo_slot(w)->currentText(), config::DEFAULT_SLOTS().keys().first());
        QCOMPARE(farmtest::lbl_slot_badge(w)->text(), u"🎯 Yok Böyle"_s);
        QVERIFY(w.scanner()->allowed_slot_items().isEmpty()); // every item counts
        farmtest::combo_slot(w)->setCurrentText(u"Troll"_s);
        QCOMPARE(w.selected_slot(), u"Troll"_s);
        QCOMPARE(farmtest::lbl_slot_badge(w)->text(), u"🎯 Troll"_s);
        // The scanner's set holds item names in lower case, so it is asked in lower case.
        QVERIFY(w.scanner()->allowed_slot_items().contains(u"troll blood"_s));
        QVERIFY(!w.scanner()->allowed_slot_items().contains(u"troll horn"_s));
        farmtest::chk_slot_filter(w)->setChecked(false);
        QVERIFY(!w.scanner()->slot_filter_enabled());
        farmtest::chk_sound(w)->setChecked(false);
        // Each change is saved as it is made: there is no save button to press and no box to
        // confirm it.
        const QVariantMap saved = config::load_config();
        QCOMPARE(saved.value(u"selected_slot"_s).toString(), u"Troll"_s);
        QCOMPARE(saved.value(u"slot_filter_enabled"_s).toBool(), false);
        QCOMPARE(saved.value(u"sound_alerts"_s).toBool(), false);
        QCOMPARE(farm.boxes.boxes.size(), 0);
    }

    void a_new_region_is_saved_and_handed_to_the_worker() {
        Running farm;
        MainWindow& w = *farm.window;
        w.on_roi_selected(farmtest::region(120, 640, 480, 220));
        // The running worker gets the new region at once, without a stop and a new start.
        QCOMPARE(w.worker()->roi(), farmtest::region(120, 640, 480, 220));
        QCOMPARE(config::load_config().value(u"roi"_s).toMap(), farmtest::region(120, 640, 480, 220));
        QCOMPARE(farm.boxes.last()->title, u"Alan Seçildi"_s);
        QCOMPARE(farm.boxes.last()->text,
                 u"Chat tarama alanı başarıyla kaydedildi:\nx 120, y 640, 480×220"_s);
        w.open_areapick();
        QVERIFY(w.selector() && w.selector()->isVisible());
        w.stop_session();
    }

    void a_failed_save_is_shown_and_not_confirmed() {
        Farm farm;
        MainWindow& w = farm.open();
        // A plain file stands where the data folder's parent would have to be, so the folder
        // cannot be made and the save must fail whatever rights the user has.
        QFile blocker(QDir(farm.dir.path()).filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        config::set_data_dir(blocker.fileName() + u"/inside"_s);
        farmtest::txt_my_name(w)->setText(u"Kaan"_s);
        w.save_user_name();
        // The warning is the only box: a confirmation beside it would tell the user that the name
        // had been saved.
        QCOMPARE(farm.boxes.boxes.size(), 1);
        QCOMPARE(farm.boxes.last()->title, u"Ayarlar Kaydedilemedi"_s);
        QCOMPARE(farm.boxes.last()->kind, uikit::MsgKind::Warning);
    }

private:
    // Takes the expected price from the item catalog, so the data row stays right when the
    // catalog's price changes.
    static qint64 itemindex_price(const QString& name);
};

#include "itemindex/itemindex.h"
qint64 SessionTest::itemindex_price(const QString& name) {
    return itemindex::get_default_price(name);
}

QTEST_MAIN(SessionTest)
#include "test_session.moc"
