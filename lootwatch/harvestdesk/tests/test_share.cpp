// The share tab: its refresh from the store, the recalculation behind edits, the two fills and
// the report.
#include "fixture.h"

#include "apphost/testsupport/fixed_clock.h"
#include "harvestdesk/cellmodel.h"
#include "harvestdesk/format.h"
#include "harvestdesk/share.h"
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
using harvestdesk::CellModel;
using harvestdesk::MainWindow;

namespace {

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

int row_of(const CellModel* m, const QString& name) {
    for (int r = 0; r < m->rows(); ++r)
        if (harvestdesk::clean_member_name(m->text(r, 0)) == name) return r;
    return -1;
}

// A session of Kaan with Ali: Opal x3 at 300 and Crystal x1 at 1000 counted, Ali's trash worth 40
// and 700 coins picked up by Ali, shown on the share page.
struct ShareFarm : Farm {
    explicit ShareFarm(QVariantMap settings = {}) : Farm(with_name(settings)) {
        auto db = raw_store();
        id = db->start_new_session();
        book(*db, id, u"Opal"_s, 3, u"Kaan"_s, true, 300);
        book(*db, id, u"Crystal"_s, 1, u"Ali"_s, false, 1000);
        book(*db, id, u"Rag"_s, 4, u"Ali"_s, false, 10, 1);
        db->add_coin(id, 700, u"Ali"_s, false);
        db.reset();
        MainWindow& w = open();
        w.ui_throttle_timer->stop();
        w.tabs->setCurrentIndex(1);
    }
    static QVariantMap with_name(QVariantMap s) {
        s.insert(u"user_name"_s, u"Kaan"_s);
        return s;
    }
    qint64 id = 0;
};

void edit(CellModel* model, int row, int column, const QString& text) {
    QVERIFY(model->setData(model->index(row, column), text, Qt::EditRole));
}

} // namespace

class ShareTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refresh_fills_both_tables_and_settles() {
        ShareFarm farm;
        MainWindow& w = *farm.window;
        CellModel* items = w.share_items_model;
        QCOMPARE(items->rows(), 2);
        const int opal = row_of(items, u"Opal"_s);
        QCOMPARE(farmtest::row_texts(items, opal),
                 (QStringList{u"Opal"_s, u"3"_s, u"300"_s, u"300"_s, u"900 Coins"_s}));
        QVERIFY(items->cell(opal, 3)->editable && !items->cell(opal, 2)->editable);
        QVERIFY(!items->flags(items->index(opal, 4)).testFlag(Qt::ItemIsEditable));

        CellModel* members = w.share_trash_model;
        const int ali = row_of(members, u"Ali"_s);
        QCOMPARE(farmtest::row_texts(members, ali),
                 (QStringList{u"🟠 Ali"_s, u"4 adet"_s, u"40"_s, u"700"_s, u"740 Coins"_s}));
        QCOMPARE(members->cell(row_of(members, u"Kaan"_s), 0)->text, u"🟢 Kaan (Ben)"_s);
        QCOMPARE(members->cell(row_of(members, u"Kaan"_s), 0)->color->name(), u"#38bdf8"_s);

        // Items 900 + 1000 are the player's; Ali holds 740; two people share 2,640.
        QCOMPARE(w.lbl_share_total_pool->text(), u"2,640 Coins"_s);
        QCOMPARE(w.lbl_share_per_person->text(), u"1,320 Coins"_s);
        CellModel* settle = w.share_settlement_model;
        const int me = row_of(settle, u"Kaan"_s);
        QCOMPARE(settle->text(me, 3), u"🔴 Borçlu (-580)"_s);
        QCOMPARE(settle->text(me, 4), u"👉 Ali'e 580 Coins vermeli"_s);
        QCOMPARE(w._share_members_count, 2);
        QCOMPARE(w.share_item_custom_prices.value(u"Crystal"_s), 1000);
    }

    void edits_and_overrides_survive_a_refresh() {
        ShareFarm farm({{u"item_prices"_s, QVariantMap{{u"Opal"_s, 0}}}});
        MainWindow& w = *farm.window;
        CellModel* items = w.share_items_model;
        const int opal = row_of(items, u"Opal"_s);
        QCOMPARE(items->text(opal, 2), u"0"_s); // a configured 0 is the reference price
        QCOMPARE(items->text(opal, 4), u"0 Coins"_s);

        edit(items, opal, 3, u"1.250"_s); // read as its digits
        QCOMPARE(items->text(opal, 4), u"3,750 Coins"_s);
        QCOMPARE(items->text(opal, 3), u"1.250"_s); // the typed text stays until the next refresh
        QCOMPARE(w.share_item_custom_prices.value(u"Opal"_s), 1250);

        CellModel* members = w.share_trash_model;
        const int ali = row_of(members, u"Ali"_s);
        edit(members, ali, 3, u"0"_s);
        QCOMPARE(members->text(ali, 4), u"40 Coins"_s);
        const QString pool = w.lbl_share_total_pool->text();
        QVERIFY(!members->setData(members->index(ali, 1), u"99"_s, Qt::EditRole)); // not editable
        QCOMPARE(w.lbl_share_total_pool->text(), pool);

        w.refresh_share_tab();
        QCOMPARE(items->text(row_of(items, u"Opal"_s), 2), u"0"_s);
        QCOMPARE(items->text(row_of(items, u"Opal"_s), 3), u"1,250"_s);
        QCOMPARE(members->text(row_of(members, u"Ali"_s), 3), u"0"_s); // the override of 0 wins
    }

    void refresh_without_a_session() {
        ShareFarm farm;
        MainWindow& w = *farm.window;
        w.session_id.reset();
        const int reads = farm.store->consolidated_reads;
        w.refresh_share_tab();
        QCOMPARE(farm.store->consolidated_reads.load(), reads);
        QCOMPARE(w.share_items_model->rows(), 0);
        QCOMPARE(w.share_trash_model->rows(), 0);
        QCOMPARE(w.share_settlement_model->rows(), 1);
        QCOMPARE(farmtest::row_texts(w.share_settlement_model, 0),
                 (QStringList{u"🟢 Kaan (Ben)"_s, u"0 Coins"_s, u"0 Coins"_s, u"⚪ Dengeli (0)"_s,
                              u"✅ Bakiye eşitlendi."_s}));
    }

    void the_head_count_is_held_in_range() {
        Farm farm({{u"user_name"_s, u"Kaan"_s}});
        {
            auto db = farm.raw_store();
            const qint64 id = db->start_new_session();
            for (int i = 0; i < 8; ++i)
                book(*db, id, u"Opal"_s, 1, u"Üye%1"_s.arg(i), false, 10);
        }
        MainWindow& w = farm.open();
        QCOMPARE(w.spin_share_members->value(), 8);
        QCOMPARE(w._share_members_count, 9); // the spin box shows at most 8
        w.tabs->setCurrentIndex(1);
        QCOMPARE(w._share_members_count, 8);
    }

    void market_fill_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QVariantMap>("prices");
        QTest::addColumn<qint64>("price");
        QTest::newRow("neither configured nor in the catalog")
            << u"Zzz Unknown"_s << QVariantMap() << qint64(100000);
        QTest::newRow("configured 0") << u"Opal"_s << QVariantMap{{u"Opal"_s, 0}} << qint64(0);
        QTest::newRow("configured key is case-sensitive")
            << u"Opal"_s << QVariantMap{{u"opal"_s, 5}} << itemindex::get_default_price(u"opal"_s);
    }
    void market_fill() {
        QFETCH(QString, item);
        QFETCH(QVariantMap, prices);
        QFETCH(qint64, price);
        ShareFarm farm({{u"item_prices"_s, prices}});
        MainWindow& w = *farm.window;
        CellModel* items = w.share_items_model;
        // A name cell with blanks around it is looked up trimmed.
        items->set_cell(0, 0, harvestdesk::Cell{u"  "_s + item + u" "_s});
        w.fill_market_prices_for_share();
        QCOMPARE(items->text(0, 3), harvestdesk::grouped(price));
        QCOMPARE(w.share_item_custom_prices.value(item), price);
    }

    void npc_fill() {
        ShareFarm farm;
        MainWindow& w = *farm.window;
        CellModel* members = w.share_trash_model;
        for (int r = 0; r < members->rows(); ++r) {
            harvestdesk::Cell c = *members->cell(r, 2);
            c.text = u"999"_s;
            members->set_cell(r, 2, c);
        }
        // The store writes the name in another case than the table.
        members->set_cell(row_of(members, u"Ali"_s), 0, harvestdesk::Cell{u"🟠 ALİ"_s});
        members->set_cell(row_of(members, u"Kaan"_s), 0, harvestdesk::Cell{u"🟠 ali"_s});
        w.fill_npc_trash_for_share();
        QCOMPARE(members->text(row_of(members, u"ali"_s), 2), u"40"_s);
        QCOMPARE(members->text(row_of(members, u"ALİ"_s), 2), u"0"_s); // "ALİ" lower-cases to "ali̇"

        w.session_id.reset();
        w.fill_npc_trash_for_share();
        for (int r = 0; r < members->rows(); ++r)
            QCOMPARE(members->text(r, 2), u"0"_s);
    }

    void report_text() {
        testsupport::FixedClock clock(QDateTime(QDate(2024, 5, 1), QTime(21, 7, 33)));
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
        QCOMPARE(QApplication::clipboard()->text().split(u'\n'), expected.split(u'\n'));
        QCOMPARE(farm.boxes.last()->title, u"Kopyalandı"_s);
        QCOMPARE(farm.boxes.last()->text,
                 u"Paylaşım ve trade raporu panoya kopyalandı!\nDiscord veya chatte yapıştırabilirsiniz."_s);

        w.share_settlement_model->clear_rows();
        const QStringList lines = w.share_report().split(u'\n');
        QCOMPARE(lines.size(), 11); // the nine opening lines (one is empty) and the closing rule
        QCOMPARE(lines.last(), eq);
    }
};

QTEST_MAIN(ShareTest)
#include "test_share.moc"
