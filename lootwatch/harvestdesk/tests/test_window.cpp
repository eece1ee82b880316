// The farm window's construction, frame, refresh throttle and farm tab.
#include "fixture.h"

#include "core/records.h"
#include "harvestdesk/table_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using farmtest::Farm;
using harvestdesk::MainWindow;

namespace {

// The style of the chosen filter button, compared as a whole string. Any change to it in the farm
// tab, even a space, has to be made here too.
const QString kLargeActive =
    u"background-color: #0284c7; color: white; font-weight: bold; padding: 4px 10px; border-radius: 4px;"_s;
// The chosen style for the view buttons. It differs from the large one in padding and font size,
// so the two cannot be mixed up in a comparison.
const QString kSmallActive =
    u"background-color: #0284c7; color: white; font-weight: bold; padding: 3px 8px; border-radius: 4px; font-size: 11px;"_s;

// Writes a drop straight into the store, past the window and its counters. The value is for one
// piece: two Opal at 500 show up as 1,000 Coins.
void book(database::DatabaseManager& db, qint64 id, const QString& item, qint64 qty, const QString& who,
          bool me, qint64 unit, int trash = 0) {
    database::DropBooking d;
    d.quantity = qty;
    d.party_member = who;
    d.is_me = me;
    d.estimated_value = unit;
    // 1 marks the drop as trash, which the farm tab leaves out until its box is ticked.
    d.is_filtered = trash;
    db.add_drop(id, item, d);
}

// The text colour as "#rrggbb", or an empty string when the cell is missing or has no colour of
// its own, so a comparison fails instead of crashing.
QString color_of(const uikit::CellsModel* m, int r, int c) {
    const uikit::Cell* cell = m->cell_at(r, c);
    return cell && cell->color.style() != Qt::NoBrush ? cell->color.color().name() : QString();
}

// A window over a session in which the user Kaan, Ali and the registered Zed took part.
struct SessionFarm : Farm {
    // Fills the store first and opens the window afterwards, because the window reads its session
    // while it is built. Without trash, Kaan has 2 pieces worth 1,000 and Ali has 4 worth 2,030.
    SessionFarm() : Farm({{u"user_name"_s, u"Kaan"_s}}) {
        auto db = raw_store();
        id = db->start_new_session();
        book(*db, id, u"Opal"_s, 2, u"Kaan"_s, true, 500);
        book(*db, id, u"Black Pearl"_s, 1, u"Ali"_s, false, 2000);
        book(*db, id, u"Abc Fang"_s, 3, u"Ali"_s, false, 10);
        // The one trash drop: 4 pieces at 5, which makes Rag the row that appears and disappears
        // with the trash box.
        book(*db, id, u"Rag"_s, 4, u"Kaan"_s, true, 5, 1);
        db->add_coin(id, 800, u"Ali"_s, false);
        // Gives up this handle on the database before the window opens its own.
        db.reset();
        MainWindow& w = open();
        // With the timer stopped, a refresh comes only from the test's own calls, so the read
        // counts below are exact.
        w.ui_throttle_timer()->stop();
        // Zed is added to the members already known and has neither drops nor coins, which gives
        // the party views someone with an empty row.
        w.session().set_party_members(w.session().party_members() + QStringList{u"Zed"_s});
    }
    qint64 id = 0;
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void empty_settings_give_the_defaults() {
        Farm farm;
        MainWindow& w = farm.open();
        QCOMPARE(w.windowTitle(), u"⚔️ Knight Online Gleanview (OBS Chat Overlay)"_s);
        // The documented size, or the screen's area where that is smaller (the test screen is 800 wide).
        QCOMPARE(w.size(),
                 QSize(1120, 740).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
        QCOMPARE(w.minimumSize(), QSize(680, 440));
        QCOMPARE(w.session().db().db_path(), QDir(farm.dir.path()).filePath(u"lootwatch.db"_s));
        QCOMPARE(w.session().my_name(), u"Ben"_s);
        QVERIFY(!w.session().session_id());
        QVERIFY(w.session().party_members().isEmpty() && w.ref_party_members().isEmpty());
        QCOMPARE(w.slots().keys(), config::DEFAULT_SLOTS().keys());
        QCOMPARE(w.selected_slot(), u"Stone Golem"_s);
        QVERIFY(w.slot_filter_enabled());
        QCOMPARE(w.mini_pinned_items(), (QStringList{u"Blessed Upgrade Scroll"_s, u"Monster Stone"_s}));
        QVERIFY(!w.roi());
        QVERIFY(!w.mini_window());
        QCOMPARE(w.session().share_members_count(), 1);
        QCOMPARE(w.session().counters().total_coins + w.session().counters().my_drops_count +
                     w.session().counters().party_drops_count,
                 0);
        QCOMPARE(w.session().last_drop_text(), u"Henüz drop yok"_s);
        QCOMPARE(farm.store->consolidated_reads.load(), 0); // no session: nothing read
        // The pinned names appear here in lower case and the whole list is alphabetical. The
        // comparison includes the order, so a new default item has to be put in its sorted place.
        QCOMPARE(w.scanner()->allowed_slot_items(),
                 (QStringList{u"blessed upgrade scroll"_s, u"golem core"_s, u"monster stone"_s,
                              u"stone golem heart"_s, u"upgrade scroll"_s}));
        // The refresh timer runs from the start, while the one-second timer waits for a session.
        QVERIFY(w.ui_throttle_timer()->isActive() && w.ui_throttle_timer()->interval() == 300);
        QVERIFY(!w.timer()->isActive() && w.timer()->interval() == 1000);
        QCOMPARE(farmtest::lbl_status(w)->text(), u"● BEKLEMEDE"_s);
        QVERIFY(farmtest::btn_start(w)->isEnabled() && !farmtest::btn_stop(w)->isEnabled());
        QCOMPARE(farmtest::tabs(w)->count(), 3);
        // Qt takes a single "&" in a tab's text as the mark of a shortcut key, so it has to be
        // doubled to be shown.
        QCOMPARE(farmtest::tabs(w)->tabText(1), u"⚖️ Parti Paylaşım && Hesaplaşma"_s); // a literal "&"
    }

    // Qt Test pairs this with the test of the same name without "_data" and runs that test once
    // for each row.
    void player_name_falls_back_from_user_to_character_to_ben_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("name");
        QTest::newRow("user name") << QVariantMap{{u"user_name"_s, u"Kaan"_s},
                                                  {u"character_name"_s, u"Eski"_s}}
                                   << u"Kaan"_s;
        // An empty user name counts as a missing one, so the character name is used.
        QTest::newRow("empty user name")
            << QVariantMap{{u"user_name"_s, u""_s}, {u"character_name"_s, u"Eski"_s}} << u"Eski"_s;
        // Here the user name is absent and the character name empty, which leaves the built-in
        // "Ben".
        QTest::newRow("neither") << QVariantMap{{u"character_name"_s, u""_s}} << u"Ben"_s;
    }
    void player_name_falls_back_from_user_to_character_to_ben() {
        // The name and type must match a column added in the data function, or the fetch fails
        // when the test runs.
        QFETCH(QVariantMap, settings);
        QFETCH(QString, name);
        Farm farm(settings);
        MainWindow& w = farm.open();
        QCOMPARE(w.session().my_name(), name);
        QCOMPARE(farmtest::lbl_char_badge(w)->text(), u"👤 "_s + name);
    }

    void latest_closed_session_is_shown_idle() {
        Farm farm({{u"user_name"_s, u"Kaan"_s}, {u"mini_window_visible"_s, true}});
        {
            // The inner block closes this handle before the window opens the same database.
            auto db = farm.raw_store();
            const qint64 id = db->start_new_session();
            book(*db, id, u"Opal"_s, 2, u"Kaan"_s, true, 500);
            book(*db, id, u"Rag"_s, 3, u"Kaan"_s, true, 5, 1);
            for (const QString& who : {u"Ali"_s, u"Veli"_s, u"Ayşe"_s})
                book(*db, id, u"Crystal"_s, 1, who, false, 100);
            db->add_coin(id, 1500, u"Kaan"_s, true);
            // The totals passed in are empty, so the figures checked below have to come from the
            // booked drops and coins.
            db->end_session(id, {});
        }
        MainWindow& w = farm.open();
        QVERIFY(w.session().session_id() && !w.session().is_active());
        QCOMPARE(w.session().counters().total_coins, 1500);
        // 2 and not 5: the three Rag are trash and stay out of the count.
        QCOMPARE(w.session().counters().my_drops_count, 2);
        // Three members with one Crystal each at 100.
        QCOMPARE(w.session().counters().party_drops_value, 300);
        QCOMPARE(w.session().counters().trash_my_count, 0); // trash is not restored
        // Kaan and the three others who have drops in the session. The spin box has to take over
        // the same number.
        QCOMPARE(w.session().share_members_count(), 4);
        QCOMPARE(farmtest::spin_share_members(w)->value(), 4);
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::coin), u"1,500 Coins"_s);
        QCOMPARE(farm.store->consolidated_reads.load(), 1); // the farm page's one fill while building
        // The bar comes up by itself because the saved setting says it was showing; the check
        // below makes sure that opening it did not change the setting.
        QVERIFY(w.mini_window() && w.mini_window()->isVisible());
        QVERIFY(core::boolean(config::load_config(), u"mini_window_visible"_s));
    }

    void an_empty_data_folder_keeps_the_settings_folder() {
        Farm farm;
        // The window gets an empty path. It must not point the data folder at some other place,
        // such as the current directory.
        MainWindow w(QString(), {}, farm.seams());
        QCOMPARE(config::DATA_DIR(), QDir(farm.dir.path()).absolutePath());
    }

    void throttle_ten_events_one_refresh() {
        SessionFarm farm;
        MainWindow& w = *farm.window;
        w.set_roi(farmtest::region());
        w.start_session();
        // Counted after start_session(), so reads made by the start itself do not matter. One
        // consolidated read stands for one refresh of the farm page.
        const int before = farm.store->consolidated_reads;
        for (int i = 0; i < 10; ++i)
            w.handle_event(farmtest::drop(u"Opal"_s));
        // Handling an event only sets the mark. Ten drops have cost no read so far, and the next
        // call makes a single one for all of them.
        QCOMPARE(farm.store->consolidated_reads.load(), before);
        w.process_pending_ui_refresh();
        QCOMPARE(farm.store->consolidated_reads.load(), before + 1);
        w.process_pending_ui_refresh();
        QCOMPARE(farm.store->consolidated_reads.load(), before + 1); // an idle tick costs nothing

        // Booked while the settings page shows: the tick clears the mark, the switch back refreshes.
        farmtest::tabs(w)->setCurrentIndex(2);
        // A new starting point, taken after the switch, so the counts below start from the
        // settings page.
        const int on_settings = farm.store->consolidated_reads;
        w.handle_event(farmtest::drop(u"Opal"_s));
        w.process_pending_ui_refresh();
        QVERIFY(!w.pending_ui_refresh());
        // The tick finds the mark but the farm page is not showing, so it reads nothing. The
        // change is not lost, as switching back reads anyway.
        QCOMPARE(farm.store->consolidated_reads.load(), on_settings);
        farmtest::tabs(w)->setCurrentIndex(0);
        QCOMPARE(farm.store->consolidated_reads.load(), on_settings + 1);

        // A direct refresh leaves a pending mark for the next tick.
        w.handle_event(farmtest::drop(u"Opal"_s));
        // The direct refresh shows the new drop but does not touch the mark, so the tick after it
        // reads once more.
        w.refresh_active_tab();
        QVERIFY(w.pending_ui_refresh());
        w.process_pending_ui_refresh();
        // Three reads since the settings page: the switch back, the direct refresh and the tick.
        QCOMPARE(farm.store->consolidated_reads.load(), on_settings + 3);
        w.stop_session();
    }

    void farm_tab_hides_trash_searches_the_breakdown_and_filters_by_member() {
        SessionFarm farm;
        MainWindow& w = *farm.window;
        // The cards take their figures from these counters and the tables from the store. That is
        // why 1234 drops on the card can stand beside three rows in the table.
        harvestdesk::FarmCounters counters = w.session().counters();
        counters.total_coins = 1000000;
        counters.my_drops_count = 1200;
        counters.party_drops_count = 34;
        counters.trash_my_count = 4;
        counters.trash_my_value = 20;
        w.session().set_counters(counters);
        w.refresh_farm_tab();
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::coin), u"1,000,000 Coins"_s);
        // 1200 + 34. The count is shown without a thousands separator, unlike the coins.
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::drops), u"1234 Adet"_s);
        QCOMPARE(farmtest::card_caption(w, harvestdesk::CardsRow::Card::drops), u"Ben: 1200 • Parti: 34"_s);

        uikit::CellsModel* drops = farmtest::drops_model(w);
        QCOMPARE(drops->rowCount(), 3); // trash hidden
        // The item with the highest total comes first, 1 x 2,000, although it has the fewest
        // pieces.
        QCOMPARE(farmtest::row_texts(drops, 0), (QStringList{u"📦 Black Pearl"_s, u"1 adet"_s, u"Ali x1"_s}));
        QCOMPARE(drops->cell_at(0, 1)->align, int(Qt::AlignCenter));
        QCOMPARE(color_of(drops, 0, 2), u"#fbbf24"_s);

        farmtest::chk_show_trash(w)->setChecked(true);
        // The four trash pieces join the user's own count, 1200 + 4. The box takes effect at once,
        // without a tick.
        QCOMPARE(farmtest::card_caption(w, harvestdesk::CardsRow::Card::drops), u"Ben: 1204 • Parti: 34"_s);
        QCOMPARE(drops->rowCount(), 4);
        QCOMPARE(drops->text(3, 0), u"🗑️ Rag"_s);
        QCOMPARE(color_of(drops, 3, 0), u"#94a3b8"_s);
        farmtest::chk_show_trash(w)->setChecked(false);

        // Blanks around the text and upper or lower case make no difference: this finds "Abc
        // Fang".
        farmtest::txt_search_drops(w)->setText(u"  ABC "_s);
        QCOMPARE(drops->rowCount(), 1);
        QCOMPARE(drops->text(0, 0), u"📦 Abc Fang"_s);
        farmtest::txt_search_drops(w)->setText(u"ali"_s); // the breakdown is searched too
        // Neither item has "ali" in its name. Black Pearl and Abc Fang are found through the
        // member's name in their last column.
        QCOMPARE(drops->rowCount(), 2);
        farmtest::txt_search_drops(w)->clear();

        uikit::CellsModel* summary = farmtest::party_summary_model(w);
        QCOMPARE(summary->rowCount(), 3);
        QCOMPARE(farmtest::row_texts(summary, 0),
                 (QStringList{u"🟢 Kaan (Ben)"_s, u"2 adet"_s, u"0"_s, u"1,000 Coins"_s, u"2x Opal"_s}));
        // The cell carries the plain name beside the decorated text, so a row can be tied to its
        // member without taking the icon and "(Ben)" apart.
        QCOMPARE(summary->cell_at(0, 0)->user.toString(), u"Kaan"_s);
        QCOMPARE(color_of(summary, 1, 0), u"#f59e0b"_s);
        // The order of Ali and Zed is left open, so Zed's row is looked for in both places.
        const QStringList zed = farmtest::row_texts(summary, 1).first() == u"🟠 Zed"_s
                                    ? farmtest::row_texts(summary, 1)
                                    : farmtest::row_texts(summary, 2);
        QCOMPARE(zed, (QStringList{u"🟠 Zed"_s, u"0 adet"_s, u"0"_s, u"0 Coins"_s, u"-"_s}));

        uikit::CellsModel* columns = farmtest::party_columns_model(w);
        QCOMPARE(columns->columnCount(), 3);
        // The longest column sets the number of rows. Kaan has one item, so the second row of his
        // column is filled with "-".
        QCOMPARE(columns->rowCount(), 2); // Ali's two items
        QCOMPARE(columns->headerData(0, Qt::Horizontal).toString(),
                 u"🟢 Kaan (Ben)\n(2 Drop • 1,000 Coins)"_s);
        QVERIFY(columns->text(0, 0).startsWith(u"📦 2x Opal"_s));
        QCOMPARE(columns->text(1, 0), u"-"_s);
        QCOMPARE(color_of(columns, 1, 0), u"#475569"_s);
        QCOMPARE(farmtest::table_party_columns(w)->horizontalHeader()->sectionResizeMode(1),
                 QHeaderView::Stretch);

        // A click anywhere in a member's row filters the drops to that member.
        int ali = 0;
        // The loop has no end of its own: Ali has to be in the table.
        while (summary->cell_at(ali, 0)->user.toString() != u"Ali"_s)
            ++ali;
        // Column 4 on purpose: the name must be taken from the row's first cell, wherever the
        // click falls.
        w.on_party_member_clicked(ali, 4);
        QCOMPARE(farmtest::farm_tab(w)->active_member_filter(), u"Ali"_s);
        // The window is never shown in this test, so isVisible() would be false in any case.
        // isVisibleTo() tells whether the badge would show together with the window.
        QVERIFY(farmtest::badge_active_filter(w)->isVisibleTo(&w));
        QCOMPARE(farmtest::badge_active_filter(w)->text(),
                 u"🎯 Filtrelenen Oyuncu: Ali (Tümünü görmek için '🔘 Tümü' butonuna tıklayın)"_s);
        QCOMPARE(drops->rowCount(), 2);
        QCOMPARE(summary->rowCount(), 3); // the party views still show everyone
        // A member picked from the table has no button of its own, so the button for all stays
        // marked while the badge names the filter.
        QCOMPARE(farmtest::btn_f_all(w)->styleSheet(), kLargeActive);
        farmtest::btn_f_me(w)->click();
        // The user's own filter is a fixed word instead of the player's name, and it needs no
        // badge because its button is marked.
        QCOMPARE(farmtest::farm_tab(w)->active_member_filter(), u"ME"_s);
        QVERIFY(!farmtest::badge_active_filter(w)->isVisibleTo(&w));
        QCOMPARE(farmtest::btn_f_me(w)->styleSheet(), kLargeActive);
        QVERIFY(farmtest::btn_f_all(w)->styleSheet() != kLargeActive);
        // Only Opal: Kaan's Rag is still hidden as trash.
        QCOMPARE(drops->rowCount(), 1);
        farmtest::btn_f_all(w)->click();
        QCOMPARE(drops->rowCount(), 3);

        farmtest::btn_view_columns(w)->click();
        QCOMPARE(farmtest::stack_party_views(w)->currentIndex(), 1);
        QCOMPARE(farmtest::btn_view_columns(w)->styleSheet(), kSmallActive);
        QVERIFY(farmtest::btn_view_summary(w)->styleSheet() != kSmallActive);
    }

    void items_past_three_are_summed_up_and_short_columns_padded() {
        Farm farm({{u"user_name"_s, u"Kaan"_s}});
        {
            auto db = farm.raw_store();
            const qint64 id = db->start_new_session();
            for (int i = 0; i < 5; ++i)
                book(*db, id, u"Item %1"_s.arg(i), 5 - i, u"Ali"_s, false, 10);
            for (int i = 0; i < 2; ++i)
                book(*db, id, u"Mine %1"_s.arg(i), 1, u"Kaan"_s, true, 10);
        }
        MainWindow& w = farm.open();
        int ali = 0;
        while (farmtest::party_summary_model(w)->cell_at(ali, 0)->user.toString() != u"Ali"_s)
            ++ali;
        QCOMPARE(farmtest::party_summary_model(w)->text(ali, 4),
                 u"5x Item 0, 4x Item 1, 3x Item 2 (+2 diğer)"_s);
        QCOMPARE(farmtest::party_columns_model(w)->rowCount(), 5);
        // Column 0 is Kaan's. His two items fill rows 0 and 1, and rows 2 to 4 are padded to the
        // length of Ali's five.
        for (int r = 2; r < 5; ++r)
            QCOMPARE(farmtest::party_columns_model(w)->text(r, 0), u"-"_s);
    }

    void a_failed_read_keeps_the_tables() {
        SessionFarm farm;
        MainWindow& w = *farm.window;
        const QStringList before = farmtest::row_texts(farmtest::drops_model(w), 0);
        const int summary_rows = farmtest::party_summary_model(w)->rowCount();
        farm.store->fail_reads = true;
        harvestdesk::FarmCounters counters = w.session().counters();
        // A new coin total that needs no read, to show that the cards are still updated when the
        // tables cannot be.
        counters.total_coins = 42;
        w.session().set_counters(counters);
        // Created just before the refresh, so the text compared below holds nothing printed by the
        // setup.
        farmtest::StdoutCatcher out;
        w.refresh_farm_tab();
        QCOMPARE(out.text(), u"refresh_farm_tab hatası: okuma hatası\n"_s);
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::coin), u"42 Coins"_s);
        // The old rows must still be there: a refresh that cleared the tables before reading would
        // leave them empty after the error.
        QCOMPARE(farmtest::row_texts(farmtest::drops_model(w), 0), before);
        QCOMPARE(farmtest::party_summary_model(w)->rowCount(), summary_rows);
        farm.store->fail_reads = false;
        // Once reads work again an ordinary refresh is enough; the failure leaves nothing behind
        // that has to be reset.
        w.refresh_farm_tab();
        QCOMPARE(farmtest::drops_model(w)->rowCount(), 3);
    }

    void no_session_reads_nothing() {
        SessionFarm farm;
        MainWindow& w = *farm.window;
        // Noted beforehand, because without a session the rows are cleared but the party columns
        // stay.
        const int columns = farmtest::party_columns_model(w)->columnCount();
        w.session().set_session_id(std::nullopt);
        harvestdesk::FarmCounters counters = w.session().counters();
        counters.my_drops_count = 7;
        counters.party_drops_count = 0;
        w.session().set_counters(counters);
        const int reads = farm.store->consolidated_reads;
        w.refresh_farm_tab();
        QCOMPARE(farm.store->consolidated_reads.load(), reads);
        // 7 + 0 from the counters, which are shown even when there is no session to read.
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::drops), u"7 Adet"_s);
        QCOMPARE(farmtest::drops_model(w)->rowCount(), 0);
        QCOMPARE(farmtest::party_summary_model(w)->rowCount(), 0);
        QCOMPARE(farmtest::party_columns_model(w)->columnCount(), columns);
    }

    void names_from_chat_stay_plain() {
        SessionFarm farm;
        MainWindow& w = *farm.window;
        {
            // Goes through the window's own database, as the window is already open, and writes
            // into the session the fixture started.
            auto& db = w.session().db();
            book(db, farm.id, u"<b>Opal</b>"_s, 1, u"<i>Ali</i>"_s, false, 10);
        }
        w.refresh_farm_tab();
        int row = 0;
        // Finds the row by the tag in its text. The member was booked just above, so the loop
        // comes to an end.
        while (!farmtest::party_summary_model(w)->text(row, 0).contains(u"<i>"_s))
            ++row;
        w.on_party_member_clicked(row, 0);
        // By default a QLabel guesses the format and would draw this name in italics. text()
        // returns the same string either way, so only the format shows that the tags are displayed
        // as typed.
        QCOMPARE(farmtest::badge_active_filter(w)->textFormat(), Qt::PlainText);
        QVERIFY(farmtest::badge_active_filter(w)->text().contains(u"<i>Ali</i>"_s));
    }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
