// The mini bar and its pin dialog.
#include "fixture.h"

#include "core/fixed_clock.h"
#include "core/records.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/table_view.h"
#include "itemindex/itemindex.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using farmtest::Farm;
using harvestdesk::MainWindow;
using harvestdesk::MiniPinDialog;

namespace {

// Reads the badge captions in layout order. Layout items without a widget, such as spacers or
// stretches, are skipped, but each widget found must hold a QLabel, since the result of findChild
// is used without a null check.
QStringList badge_texts(harvestdesk::MiniWidget* bar) {
    QStringList out;
    for (int i = 0; i < farmtest::named<QWidget>(bar, QStringLiteral("pinned_container"))->layout()->count();
         ++i)
        if (QWidget* pill = farmtest::named<QWidget>(bar, QStringLiteral("pinned_container"))
                                ->layout()
                                ->itemAt(i)
                                ->widget())
            out << pill->findChild<QLabel*>()->text();
    return out;
}

// Delivers a hand-made mouse event straight to the widget. sendEvent returns only after the
// handler has run, so a test can compare the position on its next line without turning the event
// loop.
void mouse(QWidget* w, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    // The local point is measured from the frame's corner, which matches the widget's own origin
    // only for a window without a frame, as the mini bar is.
    const QPointF local = QPointF(global - w->frameGeometry().topLeft());
    QMouseEvent ev(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

// Collects the names of the ticked rows in table order: column 0 carries the check state and
// column 2 the name. It asks the model and not the view, so rows hidden by the search are
// included.
QStringList checked(MiniPinDialog& d) {
    QStringList out;
    for (int r = 0; r < farmtest::model(&d, QStringLiteral("table"))->rowCount(); ++r)
        if (farmtest::model(&d, QStringLiteral("table"))->cell_at(r, 0)->check == Qt::Checked)
            out << farmtest::model(&d, QStringLiteral("table"))->text(r, 2);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for its namesake. Tests that need a window build their own Farm, so the configuration they start
// from is visible in their first lines.
class MiniTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shorten_counts_code_points_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("twenty whole") << u"12345678901234567890"_s << u"12345678901234567890"_s;
        // The limit of twenty includes the two dots: a text of 21 characters keeps its first 18,
        // and 18 + 2 is 20 again.
        QTest::newRow("twenty-one cut") << u"123456789012345678901"_s << u"123456789012345678.."_s;
        QTest::newRow("start-up text") << u"Henüz drop yok"_s << u"Henüz drop yok"_s;
        QTest::newRow("emoji count once") << u"🗑️ Relic x3 [Ali]"_s << u"🗑️ Relic x3 [Ali]"_s;
        // Each stone takes two UTF-16 units, so counting or cutting by QChar would keep fewer
        // stones than expected and could leave half of one at the end.
        QTest::newRow("never cut inside an emoji")
            << u"🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨"_s
            << u"🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨🪨.."_s;
    }
    void shorten_counts_code_points() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(harvestdesk::shorten(text), shown);
    }

    // Rectangles are x, y, width, height. The expected points leave a gap of 8 pixels between bar
    // and chat, and the rows step through the order of preference: stay, above, below, beside, and
    // finally a corner.
    void placed_clear_of_the_chat_data() {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("not over the chat: stays")
            << QRect(900, 100, 500, 40) << QRect(10, 600, 600, 250) << QPoint(900, 100);
        // Above the chat means its top less the bar's height and the gap: 600 - 40 - 8 = 552. The
        // x position is kept.
        QTest::newRow("over the chat: just above it")
            << QRect(100, 700, 500, 40) << QRect(10, 600, 600, 250) << QPoint(100, 552);
        // There is no space above a chat that starts at 0, so the bar goes under it: 250 + 8 =
        // 258.
        QTest::newRow("chat at the top: below it")
            << QRect(100, 50, 500, 40) << QRect(10, 0, 600, 250) << QPoint(100, 258);
        // A chat of full height leaves no place above or below. The bar keeps its y and moves to
        // the right of the chat: 700 + 8 = 708.
        QTest::newRow("chat as high as the screen: beside it")
            << QRect(100, 500, 500, 40) << QRect(0, 0, 700, 1040) << QPoint(708, 500);
        // No position avoids a chat that fills the screen, yet a point inside the screen must
        // still be returned.
        QTest::newRow("chat over the whole screen: farthest corner")
            << QRect(100, 500, 500, 40) << QRect(0, 0, 1920, 1040) << QPoint(0, 0);
        // The right edge would lie at 2100 on a screen 1920 wide, so x is drawn back to 1920 - 500
        // = 1420.
        QTest::newRow("past the screen's edge: pushed inside")
            << QRect(1600, 100, 500, 40) << QRect(10, 600, 600, 250) << QPoint(1420, 100);
        // The result needs both corrections: x comes back to 1420, where the bar still lies on the
        // chat, and y then rises to 600 - 40 - 8 = 552. A bar kept inside the screen must still be
        // tested against the chat.
        QTest::newRow("pushed inside onto the chat: above it")
            << QRect(1500, 700, 500, 40) << QRect(1200, 600, 700, 250) << QPoint(1420, 552);
        // A default QRect is null and stands for no chat. Only the limits of the screen act: x
        // goes from -50 to 0 and y from 1020 to 1040 - 40 = 1000.
        QTest::newRow("no chat region: only kept inside")
            << QRect(-50, 1020, 500, 40) << QRect() << QPoint(0, 1000);
    }
    void placed_clear_of_the_chat() {
        QFETCH(QRect, window);
        QFETCH(QRect, region);
        QFETCH(QPoint, expected);
        const QRect avail(0, 0, 1920, 1040);
        const QPoint at = harvestdesk::place_clear_of(window, region, avail);
        QCOMPARE(at, expected);
        QVERIFY(avail.contains(QRect(at, window.size())));
        if (!avail.contains(region)) QVERIFY(!QRect(at, window.size()).intersects(region));
    }

    // Where the program puts the bar: off the chat, then off the farm window where the screen has
    // room, else off its header (the title and the top bar's controls); the chat comes first.
    void placed_clear_of_the_farm_window_data() {
        // In the row with room, a bar 1000 wide at the corner would cross the farm window, which
        // starts at x 700. Below that window is y = 20 + 740 + 8 = 768. There the bar would reach
        // down into the chat, which starts at 790, so x becomes 20 + 600 + 8 = 628.
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("farm");
        QTest::addColumn<QRect>("head");
        QTest::addColumn<QRect>("avail");
        QTest::addColumn<QPoint>("expected");
        const QRect full_hd(0, 0, 1920, 1080), hd(0, 0, 1280, 720);
        QTest::newRow("clear of the chat and the window: stays")
            << QRect(0, 0, 600, 40) << QRect(20, 790, 600, 250) << QRect(700, 20, 1120, 740)
            << QRect(700, 20, 1120, 70) << full_hd << QPoint(0, 0);
        // The bar at the screen's corner reached over the window's header at 1920 x 1080.
        QTest::newRow("over the header with room: nearest place clear of both")
            << QRect(0, 0, 1000, 40) << QRect(20, 790, 600, 250) << QRect(700, 20, 1120, 740)
            << QRect(700, 20, 1120, 70) << full_hd << QPoint(628, 768);
        // The farm window fills the screen's height and leaves only 160 pixels beside it, too few
        // for a bar of 760. Avoiding the whole window is given up and only the header counts: 90 +
        // 8 = 98.
        QTest::newRow("window as large as the screen: just below its header")
            << QRect(0, 0, 760, 40) << QRect(20, 470, 455, 190) << QRect(0, 0, 1120, 720)
            << QRect(0, 0, 1120, 90) << hd << QPoint(0, 98);
        // Just below the header would be y 88 to 128, which meets the chat starting at 90. The
        // next free place is under the chat: 90 + 300 + 8 = 398.
        QTest::newRow("below the header is the chat: below the chat")
            << QRect(0, 0, 700, 40) << QRect(0, 90, 560, 300) << QRect(0, 0, 1120, 720)
            << QRect(0, 0, 1120, 80) << hd << QPoint(0, 398);
        // Above the chat is y = 60 - 40 - 8 = 12, but at x 100 that is on the header. Moving right
        // of the header gives 600 + 8 = 608, and the bar's end at 1208 is still on the screen.
        QTest::newRow("pushed off the chat onto the header: off both")
            << QRect(100, 500, 600, 40) << QRect(0, 60, 1280, 660) << QRect(0, 0, 1280, 720)
            << QRect(0, 0, 600, 50) << hd << QPoint(608, 12);
        // The header is the only strip the chat leaves free, so the bar may cover the header.
        // Covering the chat instead would be the worse choice.
        QTest::newRow("no room off the chat and the header: off the chat")
            << QRect(0, 0, 760, 40) << QRect(0, 100, 1280, 620) << QRect(0, 0, 1280, 720)
            << QRect(0, 0, 1280, 100) << hd << QPoint(0, 0);
        // With farm and head both null, the answer is the one the chat alone gives: 600 - 40 - 8 =
        // 552.
        QTest::newRow("no farm window: off the chat alone")
            << QRect(100, 700, 500, 40) << QRect(10, 600, 600, 250) << QRect() << QRect() << full_hd
            << QPoint(100, 552);
    }
    void placed_clear_of_the_farm_window() {
        QFETCH(QRect, window);
        QFETCH(QRect, region);
        QFETCH(QRect, farm);
        QFETCH(QRect, head);
        QFETCH(QRect, avail);
        QFETCH(QPoint, expected);
        const QPoint at = harvestdesk::place_mini_bar(window, region, farm, head, avail);
        QCOMPARE(at, expected);
        QVERIFY(avail.contains(QRect(at, window.size())));
        // This holds without a condition because every row leaves a strip outside the chat that is
        // high enough for the bar.
        QVERIFY(!QRect(at, window.size()).intersects(region));
    }

    // The mini bar never opens over the chat region: shown, it is moved off it.
    void the_mini_bar_opens_off_the_chat() {
        Farm farm({{u"roi"_s, farmtest::region(0, 0, 800, 600)}});
        MainWindow& w = farm.open();
        w.toggle_mini_bar();
        QVERIFY(w.mini_window()->isVisible());
        const QRect chat = *harvestdesk::logical_region(*w.roi());
        // The check is repeated while events are processed, because the window system may report
        // the bar's final size and position only after it has been shown.
        QTRY_VERIFY(!w.mini_window()->frameGeometry().intersects(chat));
        QTRY_VERIFY(w.own_windows()->over(farmtest::capture(*w.roi())).isEmpty());
        // A region picked later under the bar moves it off again.
        const QRect bar = w.mini_window()->frameGeometry();
        // The new region starts at the bar's own corner, so the bar has to move for the next check
        // to pass.
        w.on_roi_selected(farmtest::region(bar.x(), bar.y(), 300, 200));
        QTRY_VERIFY(!w.mini_window()->frameGeometry().intersects(*harvestdesk::logical_region(*w.roi())));
    }

    // Placed flush with the screen's edge at a size the window manager reported late, the bar that
    // then reaches its full width goes back inside the screen, still off the chat.
    void the_mini_bar_grown_past_the_screen_edge_comes_back() {
        // No pinned items: the bar at its full width fits on the test screen.
        Farm farm({{u"roi"_s, farmtest::region(0, 300, 800, 300)}, {u"mini_pinned_items"_s, QStringList()}});
        MainWindow& w = farm.open();
        w.toggle_mini_bar();
        harvestdesk::MiniWidget* bar = w.mini_window();
        const QRect chat = *harvestdesk::logical_region(*w.roi());
        const QRect avail = bar->screen()->availableGeometry();
        // Waits for both the position and the full size. Measuring earlier could take a width that
        // still changes, and the growth worked out from it would be wrong.
        QTRY_VERIFY(!bar->frameGeometry().intersects(chat) && bar->size() == bar->sizeHint());
        // Half of the free width is used: with 1000 pixels available and a bar of 600, the growth
        // is 200 and the grown bar of 800 still fits.
        const int growth = (avail.width() - bar->frameGeometry().width()) / 2;
        QVERIFY(growth > 0); // the grown bar still fits on the screen
        // QRect::right() is the last column inside the rectangle, so 1 is added to put the bar
        // flush with the edge. The top of the screen is used because the chat starts lower, at y
        // 300.
        bar->move(avail.right() + 1 - bar->frameGeometry().width(), avail.top());
        QVERIFY(avail.contains(bar->frameGeometry()));
        // A resize keeps the left edge in place, so the right edge now passes the screen's edge by
        // the full growth.
        bar->resize(bar->width() + growth, bar->height());
        QTRY_VERIFY(avail.contains(bar->frameGeometry()));
        QVERIFY(!bar->frameGeometry().intersects(chat));
    }

    void mini_bar_shows_live_figures_and_a_hidden_bar_catches_up_when_shown() {
        // Declared before the Farm, the clock is destroyed after it and so outlives the window
        // whose timer text follows it.
        core::FixedClock clock(QDateTime(QDate(2024, 5, 1), QTime(20, 0, 0)));
        Farm farm({{u"user_name"_s, u"Kaan"_s}, {u"roi"_s, farmtest::region()}});
        MainWindow& w = farm.open();
        // A pending tick of this timer could refresh the figures between two steps, and the checks
        // would no longer show which call wrote them.
        w.ui_throttle_timer()->stop();
        w.update_mini_data(); // before the first toggle nothing happens
        QVERIFY(!w.mini_window());
        w.start_session();
        clock.advance_ms(3000);
        // This tick comes before the bar exists, so its three seconds do not reach the bar's label
        // until a later tick.
        w.update_timer_tick();

        w.toggle_mini_bar();
        harvestdesk::MiniWidget* bar = w.mini_window();
        QVERIFY(bar && bar->isVisible());
        QVERIFY(core::boolean(config::load_config(), u"mini_window_visible"_s));
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_timer"))->text(),
                 u"⏱️ 00:00:00"_s); // written by the clock's next tick
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_coins"))->text(), u"💰 0 Coins"_s);
        // The configuration names no pinned items here, so these two badges are the default set.
        QCOMPARE(badge_texts(bar), (QStringList{u"📜 BUS: 0"_s, u"🪨 MS: 0"_s}));
        QVERIFY(bar->testAttribute(Qt::WA_TranslucentBackground));
        // The mask limits the comparison to the three required flags; other flags Qt may have set
        // do not matter.
        QCOMPARE(bar->windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
                 Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);

        w.handle_event(farmtest::coin(1000000));
        w.handle_event(farmtest::drop(u"Monster Stone"_s, 2));
        // The name differs in case and the drop belongs to another player. It therefore counts for
        // the party figure (1) and not for the player's own (2 + 5 = 7), while the badge adds both
        // to 8.
        w.handle_event(farmtest::drop(u"monster stone"_s, 1, false, u"Ali"_s));
        w.handle_event(farmtest::drop(u"Monster Stone "_s, 5)); // trimmed when booked: it counts
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_coins"))->text(), u"💰 1,000,000 Coins"_s);
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_my"))->text(), u"🟢 Ben: 7"_s);
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_party"))->text(), u"🟠 Parti: 1"_s);
        // The icon stands outside the limit of twenty: "Monster Stone x5 (" is 18 characters, and
        // the two dots fill the rest.
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_last_drop"))->text(),
                 u"📦 Monster Stone x5 (.."_s);
        QCOMPARE(badge_texts(bar), (QStringList{u"📜 BUS: 0"_s, u"🪨 MS: 8"_s}));

        w.toggle_mini_bar();
        QVERIFY(!bar->isVisible());
        QVERIFY(!core::boolean(config::load_config(), u"mini_window_visible"_s));
        w.handle_event(farmtest::coin(5));
        clock.advance_ms(2000);
        w.update_timer_tick();
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_coins"))->text(),
                 u"💰 1,000,000 Coins"_s); // hidden: not refreshed
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_timer"))->text(),
                 u"⏱️ 00:00:05"_s); // but the clock still writes
        w.toggle_mini_bar();
        // Showing the bar refreshes it at once, so the 5 coins booked while it was hidden appear
        // without a further event.
        QCOMPARE(farmtest::named<QLabel>(bar, QStringLiteral("lbl_coins"))->text(), u"💰 1,000,005 Coins"_s);
        w.stop_session();
    }

    void badges_sum_quantities_by_lower_case_name() {
        // The same item is pinned twice on purpose: duplicates are kept, and each badge shows the
        // full sum.
        Farm farm({{u"user_name"_s, u"Kaan"_s}, {u"mini_pinned_items"_s, QStringList{u"Opal"_s, u"Opal"_s}}});
        {
            // The drop is written directly to the store before the window opens, under a spelling
            // that differs from the pinned name. The block ends this test's hold on the store
            // before the window uses it.
            auto db = farm.raw_store();
            const qint64 id = db->start_new_session();
            database::DropBooking d;
            d.quantity = 2;
            d.party_member = u"Kaan"_s;
            db->add_drop(id, u"OPAL"_s, d);
        }
        MainWindow& w = farm.open();
        w.toggle_mini_bar();
        QCOMPARE(badge_texts(w.mini_window()), (QStringList{u"📦 Opal: 2"_s, u"📦 Opal: 2"_s}));
        // Without a session there is nothing to sum, but the badges must stay and show 0.
        w.session().set_session_id(std::nullopt);
        w.update_mini_data();
        // Widgets released with deleteLater go away only when their DeferredDelete events are
        // delivered. No event loop turns here, so the events are sent by hand before the badges
        // are read again.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(badge_texts(w.mini_window()), (QStringList{u"📦 Opal: 0"_s, u"📦 Opal: 0"_s}));
    }

    void dragging_follows_the_left_button_alone() {
        Farm farm;
        MainWindow& w = farm.open();
        w.toggle_mini_bar();
        harvestdesk::MiniWidget* bar = w.mini_window();
        bar->move(100, 100);
        // The grab point is 10, 5 inside the bar. A drag must keep this offset, otherwise the
        // bar's corner would jump to the pointer.
        const QPoint grab = bar->frameGeometry().topLeft() + QPoint(10, 5);
        mouse(bar, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        // With the right button also held, the move must be ignored. A move event has no button
        // that caused it, hence NoButton; the held buttons are in the last argument.
        mouse(bar, QEvent::MouseMove, grab + QPoint(50, 20), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
        QCOMPARE(bar->frameGeometry().topLeft(), QPoint(100, 100));
        mouse(bar, QEvent::MouseMove, grab + QPoint(50, 20), Qt::NoButton, Qt::LeftButton);
        // The ignored move left the drag intact, so the offset from the press still applies: 100 +
        // 50 = 150 and 100 + 20 = 120.
        QCOMPARE(bar->frameGeometry().topLeft(), QPoint(150, 120));
    }

    void pin_dialog_lists_pinned_items_first() {
        Farm farm({{u"mini_pinned_items"_s,
                    QStringList{u"Blessed Upgrade Scroll"_s, u"Kendi İtemim"_s, u"Monster Stone"_s}}});
        MainWindow& w = farm.open();
        MiniPinDialog d(&w);
        QCOMPARE(d.windowTitle(), u"📌 Mini Ekran Drop Takibi"_s);
        QCOMPARE(checked(d),
                 (QStringList{u"Blessed Upgrade Scroll"_s, u"Kendi İtemim"_s, u"Monster Stone"_s}));
        QCOMPARE(farmtest::model(&d, QStringLiteral("table"))->text(0, 1), u"📜 BUS"_s);
        QCOMPARE(farmtest::model(&d, QStringLiteral("table"))->cell_at(0, 1)->color.color().name(),
                 u"#38bdf8"_s);
        // The comparison is exact, so the check cell must be neither selectable nor editable as
        // text.
        QCOMPARE(farmtest::model(&d, QStringLiteral("table"))
                     ->flags(farmtest::model(&d, QStringLiteral("table"))->index(0, 0)),
                 Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QStringList names;
        for (int r = 0; r < farmtest::model(&d, QStringLiteral("table"))->rowCount(); ++r)
            names << farmtest::model(&d, QStringLiteral("table"))->text(r, 2);
        QCOMPARE(names.count(u"Monster Stone"_s), 1);
        QStringList first80;
        // The first 80 index entries must all be offered. Repeated names are gathered once, and
        // at() requires the index to hold at least 80 entries.
        for (qsizetype i = 0; i < 80; ++i)
            if (!first80.contains(itemindex::KO_ITEMS_DATA().at(i).name))
                first80 << itemindex::KO_ITEMS_DATA().at(i).name;
        QSet<QString> listed(names.begin(), names.end());
        for (const QString& n : first80)
            QVERIFY2(listed.contains(n), qPrintable(n));
        // A set drops duplicates, so equal sizes prove that no name is listed twice, even when a
        // pinned item is also in the index.
        QCOMPARE(names.size(), QSet<QString>(names.begin(), names.end()).size());

        // Spaces around the search text and its case must not matter: this has to match like
        // "fragment".
        farmtest::named<QLineEdit>(&d, QStringLiteral("txt_search"))->setText(u"  FRAGMENT "_s);
        int shown = 0;
        for (int r = 0; r < farmtest::model(&d, QStringLiteral("table"))->rowCount(); ++r) {
            const bool match =
                farmtest::model(&d, QStringLiteral("table"))->text(r, 2).toLower().contains(u"fragment"_s);
            // The filter hides rows in the view and leaves them in the model, so row numbers stay
            // valid while a search is active.
            QCOMPARE(farmtest::named<QTableView>(&d, QStringLiteral("table"))->isRowHidden(r), !match);
            shown += match;
        }
        // Without this, a filter that hid every row of a table with no match would pass. It also
        // guarantees that the search loop below ends, as that loop has no bound of its own.
        QVERIFY(shown > 0);
        // A checked row hidden by the filter is saved like a visible one; new ones follow in table order.
        int fragment = 0;
        while (!farmtest::model(&d, QStringLiteral("table"))
                    ->text(fragment, 2)
                    .toLower()
                    .contains(u"fragment"_s))
            ++fragment;
        farmtest::model(&d, QStringLiteral("table"))
            ->setData(farmtest::model(&d, QStringLiteral("table"))->index(fragment, 0), int(Qt::Checked),
                      Qt::CheckStateRole);
        // Row 0 holds a pinned item that the search has hidden. Clearing its tick through the
        // model must take effect all the same.
        farmtest::model(&d, QStringLiteral("table"))
            ->setData(farmtest::model(&d, QStringLiteral("table"))->index(0, 0), int(Qt::Unchecked),
                      Qt::CheckStateRole);
        farmtest::named<QLineEdit>(&d, QStringLiteral("txt_search"))->clear();
        d.save_and_apply();
        // The two pins that remain keep their earlier order, and the newly ticked row comes after
        // them.
        const QStringList expect{u"Kendi İtemim"_s, u"Monster Stone"_s,
                                 farmtest::model(&d, QStringLiteral("table"))->text(fragment, 2)};
        QCOMPARE(w.mini_pinned_items(), expect);
        QCOMPARE(config::load_config().value(u"mini_pinned_items"_s).toStringList(), expect);
        QCOMPARE(d.result(), int(QDialog::Accepted));

        MiniPinDialog none(&w);
        for (int r = 0; r < farmtest::model(&none, QStringLiteral("table"))->rowCount(); ++r)
            farmtest::model(&none, QStringLiteral("table"))
                ->setData(farmtest::model(&none, QStringLiteral("table"))->index(r, 0), int(Qt::Unchecked),
                          Qt::CheckStateRole);
        // Saving with nothing ticked must store an empty list, which is a valid choice and must
        // not bring back the default pins.
        none.save_and_apply();
        QVERIFY(w.mini_pinned_items().isEmpty());
        QVERIFY(config::load_config().value(u"mini_pinned_items"_s).toList().isEmpty());
    }

    void a_cancelled_pin_dialog_changes_nothing() {
        Farm farm;
        MainWindow& w = farm.open();
        w.toggle_mini_bar();
        const QStringList before = w.mini_pinned_items();
        // The handler stands in for the user while the dialog is open: it changes a tick, rejects
        // the dialog and hands back the result.
        const auto prev = uikit::set_dialog_handler([](QDialog* d) {
            auto* pins = qobject_cast<MiniPinDialog*>(d);
            // Pinned items come first, so row 0 is a ticked one. If the rejected change were
            // saved, the list would be shorter and the comparison below would fail.
            farmtest::model(pins, QStringLiteral("table"))
                ->setData(farmtest::model(pins, QStringLiteral("table"))->index(0, 0), int(Qt::Unchecked),
                          Qt::CheckStateRole);
            d->reject();
            return d->result();
        });
        farmtest::named<QPushButton>(w.mini_window(), QStringLiteral("btn_pin"))->click();
        // The earlier handler is put back before the checks, because a failing QCOMPARE leaves the
        // function at once and later tests would then inherit this handler.
        uikit::set_dialog_handler(prev);
        QCOMPARE(w.mini_pinned_items(), before);
        QCOMPARE(badge_texts(w.mini_window()).size(), 2);
    }
};

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included here, after the declaration.
QTEST_MAIN(MiniTest)
#include "test_mini.moc"
