// The share tab: its refresh from the store, the recalculation behind edits, the two fills and
// the report.
#include "fixture.h"

#include "core/fixed_clock.h"
#include "core/json.h"
#include "harvestdesk/format.h"
#include "harvestdesk/share.h"
#include "harvestdesk/table_view.h"
#include "itemindex/itemindex.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using farmtest::Farm;
using harvestdesk::MainWindow;
using uikit::CellsModel;

namespace {

// Books one pick-up straight into the store, past the window. The unit value is per piece: Rag x4
// at 10 shows up as 40 of trash money. A non-zero trash marks the drop as filtered, which moves it
// from the item table to its finder's trash money.
void book(database::DatabaseManager& db, qint64 id, const QString& item, qint64 qty, const QString& who,
          bool me, qint64 unit, int trash = 0) {
    database::DropBooking d;
    d.quantity = qty;
    d.party_member = who;
    d.is_me = me;
    d.estimated_value = unit;
    d.is_filtered = trash;
    db.add_drop(id, item, d);
}

// Looks a row up by its bare name, since member cells carry a coloured mark and the player also
// "(Ben)": Kaan is found in the cell "🟢 Kaan (Ben)". Gives -1 when no row matches.
int row_of(const uikit::CellsModel* m, const QString& name) {
    for (int r = 0; r < m->rowCount(); ++r)
        if (harvestdesk::clean_member_name(m->text(r, 0)) == name) return r;
    return -1;
}

// A session of Kaan with Ali: Opal x3 at 300 and Crystal x1 at 1000 counted, Ali's trash worth 40
// and 700 coins picked up by Ali, shown on the share page.
struct ShareFarm : Farm {
    // The store is filled and its handle released before open(), so the window starts on a session
    // that already has its drops. No test has to refresh first to see the starting numbers.
    explicit ShareFarm(QVariantMap settings = {}) : Farm(with_name(settings)) {
        auto db = raw_store();
        id = db->start_new_session();
        book(*db, id, u"Opal"_s, 3, u"Kaan"_s, true, 300);
        book(*db, id, u"Crystal"_s, 1, u"Ali"_s, false, 1000);
        book(*db, id, u"Rag"_s, 4, u"Ali"_s, false, 10, 1);
        db->add_coin(id, 700, u"Ali"_s, false);
        db.reset();
        MainWindow& w = open();
        // With the timer stopped, no throttled refresh can land between an edit and its check; the
        // tests trigger the refreshes themselves.
        w.ui_throttle_timer()->stop();
        farmtest::tabs(w)->setCurrentIndex(1);
    }
    // Static because it runs while the Farm base is still to be built. The name is inserted last,
    // so it replaces a user_name given by the test; the bookings for Kaan rely on that.
    static QVariantMap with_name(QVariantMap s) {
        s.insert(u"user_name"_s, u"Kaan"_s);
        return s;
    }
    // Kept so that a test can book more drops into the same session once the window is open.
    qint64 id = 0;
};

// Types into a cell the way an editor does, through setData with the edit role. QVERIFY returns
// from this helper only, so after a failed edit the calling test still runs on.
void edit(uikit::CellsModel* model, int row, int column, const QString& text) {
    QVERIFY(model->setData(model->index(row, column), text, Qt::EditRole));
}

} // namespace

// The live page's share, as the session's live payload gives it.
struct PageShare {
    qint64 pool = 0, per_person = 0, count = 0;
};
// Unpacks the nested share_data map of the payload, so that a test can hold the page's numbers
// against the window's own labels.
PageShare page_share(const MainWindow& w) {
    const auto share = w.session()
                           .get_live_data_payload()
                           .value<core::OrderedMap>()
                           .value(u"share_data"_s)
                           .value<core::OrderedMap>();
    return {share.value(u"total_pool"_s).toLongLong(), share.value(u"per_person"_s).toLongLong(),
            share.value(u"members_count"_s).toLongLong()};
}

// Turns a label such as "2,640 Coins" back into 2640 with the desk's own reader. The text is taken
// by value because remove() changes it in place. An unreadable label becomes -1, which no pool of
// non-negative amounts can equal.
qint64 shown_amount(QString text) {
    return harvestdesk::read_share_amount(text.remove(u" Coins"_s)).value_or(-1);
}

// QtTest runs each private slot as a test and feeds a slot from the one of the same name ending in
// _data. Each test builds its own farm, so amounts typed in one do not reach the next.
class ShareTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refresh_fills_both_tables_and_settles() {
        ShareFarm farm;
        MainWindow& w = *farm.window;
        uikit::CellsModel* items = farmtest::share_items_model(w);
        QCOMPARE(items->rowCount(), 2);
        const int opal = row_of(items, u"Opal"_s);
        QCOMPARE(farmtest::row_texts(items, opal),
                 (QStringList{u"Opal"_s, u"3"_s, u"300"_s, u"300"_s, u"900 Coins"_s}));
        // Of the two price columns only the sale price in column 3 takes typing. The reference
        // price beside it and the row total are for reading.
        QVERIFY(items->cell_at(opal, 3)->editable && !items->cell_at(opal, 2)->editable);
        QVERIFY(!items->flags(items->index(opal, 4)).testFlag(Qt::ItemIsEditable));

        uikit::CellsModel* members = farmtest::share_trash_model(w);
        const int ali = row_of(members, u"Ali"_s);
        QCOMPARE(farmtest::row_texts(members, ali),
                 (QStringList{u"🟠 Ali"_s, u"4 adet"_s, u"40"_s, u"700"_s, u"740 Coins"_s}));
        QCOMPARE(members->cell_at(row_of(members, u"Kaan"_s), 0)->text, u"🟢 Kaan (Ben)"_s);
        QCOMPARE(members->cell_at(row_of(members, u"Kaan"_s), 0)->color.color().name(), u"#38bdf8"_s);

        // Items 900 + 1000 are the player's; Ali holds 740; two people share 2,640.
        QCOMPARE(farmtest::share_tab(w)->total_pool_text(), u"2,640 Coins"_s);
        // Half of 2,640. The count of two comes from the people seen in the session, Kaan and Ali.
        QCOMPARE(farmtest::share_tab(w)->per_person_text(), u"1,320 Coins"_s);
        uikit::CellsModel* settle = farmtest::share_settlement_model(w);
        const int me = row_of(settle, u"Kaan"_s);
        // Counted items are held by the player whoever picked them up, so Ali's Crystal is on
        // Kaan's side: he holds 1,900 against a share of 1,320 and owes 580. Ali holds 740 and is
        // short by the same 580.
        QCOMPARE(settle->text(me, 3), u"🔴 Borçlu (-580)"_s);
        QCOMPARE(settle->text(me, 4), u"👉 Ali'e 580 Coins vermeli"_s);
        QCOMPARE(w.session().share_members_count(), 2);
        // Showing amounts types none: the store's amounts keep applying.
        QVERIFY(w.session().share_overrides().item_prices.isEmpty() &&
                w.session().share_overrides().trash.isEmpty() &&
                w.session().share_overrides().ground.isEmpty());
    }

    void edits_and_overrides_survive_a_refresh() {
        // The configured price of 0 differs from the booked 300, so the test can tell a setting of
        // zero from no setting at all.
        ShareFarm farm({{u"item_prices"_s, QVariantMap{{u"Opal"_s, 0}}}});
        MainWindow& w = *farm.window;
        uikit::CellsModel* items = farmtest::share_items_model(w);
        const int opal = row_of(items, u"Opal"_s);
        QCOMPARE(items->text(opal, 2), u"0"_s); // a configured 0 is the reference price
        QCOMPARE(items->text(opal, 4), u"0 Coins"_s);

        edit(items, opal, 3, u"1.250"_s); // dotted thousands, as the desk reads coins
        QCOMPARE(items->text(opal, 4), u"3,750 Coins"_s);
        QCOMPARE(items->text(opal, 3), u"1,250"_s); // shown as read
        // The override is stored as the number read, not as the typed text, and 3 x 1,250 gives
        // the 3,750 above.
        QCOMPARE(w.session().share_overrides().item_prices.value(u"Opal"_s), 1250);

        uikit::CellsModel* members = farmtest::share_trash_model(w);
        const int ali = row_of(members, u"Ali"_s);
        // A typed 0 is an amount like any other: it replaces Ali's 700 ground coins and leaves his
        // 40 of trash as the total. Treating 0 as nothing typed would bring the 700 back.
        edit(members, ali, 3, u"0"_s);
        QCOMPARE(members->text(ali, 4), u"40 Coins"_s);
        const QString pool = farmtest::share_tab(w)->total_pool_text();
        QVERIFY(!members->setData(members->index(ali, 1), u"99"_s, Qt::EditRole)); // not editable
        QCOMPARE(farmtest::share_tab(w)->total_pool_text(), pool);

        w.refresh_share_tab();
        // Rows are looked up again after a refresh, which fills the tables anew, so an index taken
        // earlier need not fit any more.
        QCOMPARE(items->text(row_of(items, u"Opal"_s), 2), u"0"_s);
        QCOMPARE(items->text(row_of(items, u"Opal"_s), 3), u"1,250"_s);
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 3), u"0"_s); // the typed 0 wins
        // Each amount typed here was readable, so no message box may have opened.
        QCOMPARE(farm.boxes.boxes.size(), 0);
    }

    // A typed amount the desk's fields would not take is refused: a box names the field, the typed
    // text stays in its cell (also through a refresh), and the split keeps the amount in use.
    void unreadable_amounts_are_refused_data() {
        QTest::addColumn<int>("table"); // 0 items, 1 members
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("reason");
        QTest::newRow("letters as a price")
            << 0 << 3 << u"abc"_s << u"Gerçek Satış Fiyatı"_s << u"okunamadı"_s;
        QTest::newRow("negative trash money")
            << 1 << 2 << u"-200"_s << u"Çöp Parası"_s << u"negatif olamaz"_s;
        // Twenty digits are past the largest qint64, which has nineteen, so this text is made of
        // digits only and still cannot be held as an amount.
        QTest::newRow("ground coins beyond any amount")
            << 1 << 3 << u"99999999999999999999"_s << u"Yerden Coin"_s << u"çok büyük"_s;
    }
    void unreadable_amounts_are_refused() {
        QFETCH(int, table);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, field);
        QFETCH(QString, reason);
        ShareFarm farm;
        MainWindow& w = *farm.window;
        uikit::CellsModel* model =
            table == 0 ? farmtest::share_items_model(w) : farmtest::share_trash_model(w);
        const int row = row_of(model, table == 0 ? u"Crystal"_s : u"Ali"_s);
        // The pool and the page are noted before the edit, as the amounts that must stay in use
        // after the refusal.
        const QString pool = farmtest::share_tab(w)->total_pool_text();
        const PageShare page = page_share(w);

        // The model itself takes the text, as edit() demands that setData succeeds. The refusal
        // comes from the recalculation behind the edit, which is why the bad text can stay in its
        // cell, in red.
        edit(model, row, column, typed);
        QCOMPARE(farm.boxes.boxes.size(), 1);
        QCOMPARE(farm.boxes.last()->title, u"Geçersiz Tutar"_s);
        QVERIFY2(farm.boxes.last()->text.contains(u"'"_s + field + u"' alanındaki tutar "_s + reason),
                 qPrintable(farm.boxes.last()->text));
        QVERIFY(farm.boxes.last()->text.contains(typed));
        QCOMPARE(model->text(row, column), typed);
        QCOMPARE(model->cell_at(row, column)->color.color().name(), u"#ef4444"_s);
        QCOMPARE(farmtest::share_tab(w)->total_pool_text(), pool);
        // A refused text must leave no override behind, not even a 0, or the split would use it in
        // place of the store's amount.
        QVERIFY(w.session().share_overrides().item_prices.isEmpty() &&
                w.session().share_overrides().trash.isEmpty() &&
                w.session().share_overrides().ground.isEmpty());
        QCOMPARE(page_share(w).pool, page.pool);

        w.refresh_share_tab();
        QCOMPARE(model->text(row_of(model, table == 0 ? u"Crystal"_s : u"Ali"_s), column), typed);

        // Typed again as an amount, it is taken.
        edit(model, row, column, u"1,5M"_s);
        // The comma is read as a decimal mark and M as million, so 1,5M is one and a half million;
        // the cell then shows it grouped.
        QCOMPARE(model->text(row, column), u"1,500,000"_s);
        // The red must go with the refusal. Either no brush at all or one of another colour will
        // do, as the cell's normal look is not the point here.
        QVERIFY(model->cell_at(row, column)->color.style() == Qt::NoBrush ||
                model->cell_at(row, column)->color.color().name() != u"#ef4444"_s);
        // Still the one box from the refusal: neither the refresh in between nor the accepted
        // amount opens another.
        QCOMPARE(farm.boxes.boxes.size(), 1);
        QVERIFY(farmtest::share_tab(w)->total_pool_text() != pool);
    }

    // While the share page is open, new pick-ups reach its ground coins, the cards above the tabs
    // and the live page, which splits exactly as the window does.
    void share_page_follows_the_session_and_the_live_page_agrees() {
        ShareFarm farm({{u"roi"_s, farmtest::region()}});
        MainWindow& w = *farm.window;
        w.start_session();
        farmtest::tabs(w)->setCurrentIndex(1);
        uikit::CellsModel* members = farmtest::share_trash_model(w);
        // The 700 booked before the start is still there, so starting carries on the open session
        // instead of beginning an empty one.
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 3), u"700"_s);

        w.handle_event(farmtest::coin(300, false, u"Ali"_s));
        w.handle_event(farmtest::coin(2500));
        w.handle_event(farmtest::drop(u"Rag"_s, 2, false, u"Ali"_s, false));
        // Events only mark the page for an update; running the pending refresh by hand saves
        // waiting for a timer.
        w.process_pending_ui_refresh();
        // A live drop is worth its catalog price, asked for here rather than written down, so the
        // test holds when the catalog changes.
        const qint64 rag = itemindex::get_default_price(u"Rag"_s);
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 3), u"1,000"_s);
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 2), harvestdesk::grouped(40 + 2 * rag));
        QCOMPARE(members->text(row_of(members, u"Kaan"_s), 3), u"2,500"_s);
        // The card counts the player's own coins only: Ali's 1,000 is in the members table and in
        // the pool but not here.
        QCOMPARE(farmtest::card_text(w, harvestdesk::CardsRow::Card::coin), u"2,500 Coins"_s);

        // Items 1,900, Ali's trash and 1,000, Kaan 2,500; the page says the same, trash counted alike.
        QCOMPARE(farmtest::share_tab(w)->total_pool_text(),
                 harvestdesk::coins_text(1900 + 40 + 2 * rag + 1000 + 2500));
        PageShare page = page_share(w);
        QCOMPARE(page.pool, shown_amount(farmtest::share_tab(w)->total_pool_text()));
        QCOMPARE(page.per_person, shown_amount(farmtest::share_tab(w)->per_person_text()));
        QCOMPARE(page.count, qint64(farmtest::spin_share_members(w)->value()));

        // A typed trash amount and a larger head count: still the same on both.
        edit(members, row_of(members, u"Ali"_s), 2, u"5000"_s);
        // The pool is now 1,900 + 5,000 + 1,000 + 2,500 = 10,400, which three people cannot split
        // evenly, so the window and the page must also round alike.
        farmtest::spin_share_members(w)->setValue(3);
        page = page_share(w);
        QCOMPARE(page.pool, shown_amount(farmtest::share_tab(w)->total_pool_text()));
        QCOMPARE(page.per_person, shown_amount(farmtest::share_tab(w)->per_person_text()));
        QCOMPARE(page.count, qint64(3));
        QCOMPARE(farmtest::share_settlement_model(w)->rowCount(),
                 3); // the third person, unlisted, is owed a share
        w.stop_session();
    }

    void no_session_reads_nothing_and_settles_the_player_alone() {
        ShareFarm farm;
        MainWindow& w = *farm.window;
        w.session().set_session_id(std::nullopt);
        // The store counts its consolidated reads. The number is taken after the window has
        // loaded, so a difference can only come from the refresh below.
        const int reads = farm.store->consolidated_reads;
        w.refresh_share_tab();
        QCOMPARE(farm.store->consolidated_reads.load(), reads);
        QCOMPARE(farmtest::share_items_model(w)->rowCount(), 0);
        QCOMPARE(farmtest::share_trash_model(w)->rowCount(), 0);
        // The player and, for the second person of the head count, one who is not listed.
        QCOMPARE(farmtest::share_settlement_model(w)->rowCount(), 2);
        QCOMPARE(farmtest::row_texts(farmtest::share_settlement_model(w), 0),
                 (QStringList{u"🟢 Kaan (Ben)"_s, u"0 Coins"_s, u"0 Coins"_s, u"⚪ Dengeli (0)"_s,
                              u"✅ Bakiye eşitlendi."_s}));
        QCOMPARE(farmtest::share_settlement_model(w)->text(1, 0),
                 u"🟠 "_s + harvestdesk::unlisted_person(1));
    }

    // Everybody listed shares: the head count cannot go below the people listed, and goes above 8
    // when more are listed.
    void the_head_count_starts_at_the_people_listed() {
        // A plain Farm, because the party of ShareFarm would add Ali to the list. Eight members
        // and Kaan, who is listed without a drop of his own, make nine.
        Farm farm({{u"user_name"_s, u"Kaan"_s}});
        {
            auto db = farm.raw_store();
            const qint64 id = db->start_new_session();
            for (int i = 0; i < 8; ++i)
                book(*db, id, u"Opal"_s, 1, u"Üye%1"_s.arg(i), false, 10);
        }
        MainWindow& w = farm.open();
        // The count is right before the share page is first shown, so it does not depend on the
        // spin box having been filled.
        QCOMPARE(w.session().share_members_count(), 9);
        farmtest::tabs(w)->setCurrentIndex(1);
        QCOMPARE(farmtest::spin_share_members(w)->value(), 9);
        QCOMPARE(farmtest::spin_share_members(w)->minimum(), 9);
        QCOMPARE(w.session().share_members_count(), 9);
        QCOMPARE(page_share(w).count, qint64(9));
        // The spin box pulls a value below its minimum up to it, so 4 ends as 9.
        farmtest::spin_share_members(w)->setValue(4);
        QCOMPARE(farmtest::spin_share_members(w)->value(), 9);
        farmtest::spin_share_members(w)->setValue(11); // a party holds 8; here the 9 listed are the most
        QCOMPARE(w.session().share_members_count(), 9);
        QCOMPARE(farmtest::share_settlement_model(w)->rowCount(), 9);
    }

    void market_fill_takes_the_configured_then_the_catalog_price_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QVariantMap>("prices");
        QTest::addColumn<qint64>("price");
        QTest::newRow("neither configured nor in the catalog")
            << u"Zzz Unknown"_s << QVariantMap() << qint64(100000);
        // A configured 0 must win over the catalog; a check for a non-zero price would skip it.
        QTest::newRow("configured 0") << u"Opal"_s << QVariantMap{{u"Opal"_s, 0}} << qint64(0);
        // The key "opal" does not match the item "Opal", so its 5 is ignored and the catalog
        // decides. Asking the catalog for "opal" also requires it to price both spellings alike.
        QTest::newRow("configured key is case-sensitive")
            << u"Opal"_s << QVariantMap{{u"opal"_s, 5}} << itemindex::get_default_price(u"opal"_s);
    }
    void market_fill_takes_the_configured_then_the_catalog_price() {
        QFETCH(QString, item);
        QFETCH(QVariantMap, prices);
        QFETCH(qint64, price);
        ShareFarm farm({{u"item_prices"_s, prices}});
        {
            auto db = farm.raw_store();
            book(*db, farm.id, item, 1, u"Kaan"_s, true, 7);
        }
        MainWindow& w = *farm.window;
        // The window filled its tables when it opened, before this drop was booked, so the new
        // item has no row until a refresh.
        w.refresh_share_tab();
        uikit::CellsModel* items = farmtest::share_items_model(w);
        edit(items, row_of(items, item), 3, u"abc"_s); // a refused text goes with the fill
        w.fill_market_prices_for_share();
        QCOMPARE(items->text(row_of(items, item), 3), harvestdesk::grouped(price));
        // The fill stores its prices as overrides, just like typed ones, and a price of 0 is
        // stored too.
        QCOMPARE(w.session().share_overrides().item_prices.value(item), price);
    }

    // The NPC fill drops typed trash money: the store's values apply again and follow new trash.
    void npc_fill_replaces_typed_trash_coins_and_reads_nothing_without_a_session() {
        ShareFarm farm;
        MainWindow& w = *farm.window;
        uikit::CellsModel* members = farmtest::share_trash_model(w);
        edit(members, row_of(members, u"Ali"_s), 2, u"999"_s);
        edit(members, row_of(members, u"Kaan"_s), 2, u"x"_s);
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 2), u"999"_s);
        {
            auto db = farm.raw_store();
            // Booked without a refresh, so the 50 expected below (40 + 1 x 10) can only appear if
            // the fill itself reads the store.
            book(*db, farm.id, u"Rag"_s, 1, u"Ali"_s, false, 10, 1);
        }
        w.fill_npc_trash_for_share();
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 2), u"50"_s);
        // Kaan has no trash, so his refused "x" gives way to the store's 0.
        QCOMPARE(members->text(row_of(members, u"Kaan"_s), 2), u"0"_s);
        QVERIFY(w.session().share_overrides().trash.isEmpty());

        // Without a session the fill leaves the tables as they stand, unlike refresh_share_tab(),
        // which empties them.
        w.session().set_session_id(std::nullopt);
        w.fill_npc_trash_for_share();
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 2), u"50"_s); // nothing read without a session
    }

    void copied_report_matches_line_for_line() {
        // The clock is not handed to anything: being alive is what fixes the time in the report.
        // It is declared first so that it outlives the farm and its window.
        core::FixedClock clock(QDateTime(QDate(2024, 5, 1), QTime(21, 7, 33)));
        ShareFarm farm;
        MainWindow& w = *farm.window;
        w.copy_share_report_to_clipboard();
        const QString eq(50, QLatin1Char('='));
        const QString expected =
            eq + u"\n⚔️ KNIGHT ONLINE - FARM PAYLAŞIM RAPORU ⚔️\n"_s + eq +
            u"\n📅 Tarih: 2024-05-01 21:07:33\n👥 Paylaşılan Kişi Sayısı: 2 Kişi\n"
            u"💰 TOPLAM FARM HAVUZU   : 2,640 Coins\n💎 KİŞİ BAŞI DÜŞEN NET PAY : 1,320 Coins\n"_s +
            QString(50, QLatin1Char('-')) +
            u"\n\n🤝 TRADE HESAPLAŞMA TALİMATLARI:\n"
            u" • 🟢 Kaan (Ben): 👉 Ali'e 580 Coins vermeli\n"
            u" • 🟠 Ali: 👈 Kaan'den 580 Coins alacak\n"_s +
            eq;
        // Comparing lists of lines makes a failure point at the first line that differs instead of
        // printing two whole reports.
        QCOMPARE(QApplication::clipboard()->text().split(u'\n'), expected.split(u'\n'));
        QCOMPARE(farm.boxes.last()->title, u"Kopyalandı"_s);
        QCOMPARE(farm.boxes.last()->text,
                 u"Paylaşım ve trade raporu panoya kopyalandı!\nDiscord veya chatte yapıştırabilirsiniz."_s);

        farmtest::share_settlement_model(w)->clear();
        const QStringList lines = w.share_report().split(u'\n');
        QCOMPARE(lines.size(), 11); // the nine opening lines (one is empty) and the closing rule
        QCOMPARE(lines.last(), eq);
    }
};

// Supplies the main function with the QApplication that the widgets and the clipboard need. The
// moc file is included below because the Q_OBJECT class lives in a source file.
QTEST_MAIN(ShareTest)
#include "test_share.moc"
