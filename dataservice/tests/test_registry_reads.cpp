// Records that the service stored, read through the registry of record kinds, give what the
// plain record readers give; and every request the registry names for a kind is one the service
// answers.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"

#include "merchant/registry.h"
#include "wire/paths.h"

#include "core/keys.h"
#include "core/records.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
namespace K = core::keys;
namespace paths = wire::paths;
using merchant::Kind;

// Both tests share one service, opened and filled once in initTestCase, and neither writes to it,
// so they can run in either order or alone. The first test reads the stored state; the second
// needs just the route table and the registry.
class TestRegistryReads : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after the folder, so it is destroyed first and lets go of its store before the
    // folder is removed.
    std::shared_ptr<dataservice::Service> m_svc;

    // Reads the id of the record at the front of a list. A missing list, record or id gives 0 and
    // no failure, so the list must have been written before this is called.
    qint64 first_id(const QString& list) {
        return m_svc->state().value(list).toList().value(0).toMap().value(K::id).toLongLong();
    }

private Q_SLOTS:
    void initTestCase() {
        QString err;
        m_svc = dataservice::Service::open(m_dir.path(), &err);
        QVERIFY2(m_svc, qPrintable(err));
        datadesk::Datadesk api(std::make_shared<datadesk::InProcessTransport>(m_svc));
        // One record of every kind, made by the service's own writes (a refusal throws).
        api.post(paths::merchant_chars(), {{K::name, u"Ayşe"_s}, {K::cash_coins, 5'000'000}});
        // Four pieces, so the sale of one below does not use the lot up. The character named here
        // is the one made by the write before.
        api.post(paths::inventory(), {{K::item_name, u"Kılıç"_s},
                                      {K::upgrade_level, u"+7"_s},
                                      {K::qty, 4},
                                      {K::buy_unit_coins, 1'000'000},
                                      {K::merchant_char, u"Ayşe"_s},
                                      {K::custom_image, u"data:image/png;base64,AA=="_s}});
        // A rate with a fraction: a reader that cut it to a whole number would give 2 and fail
        // against 2.5.
        api.post(paths::inventory_sell(first_id(K::inventory)),
                 {{K::qty, 1}, {K::sell_unit_coins, 2'500'000}, {K::tax_rate, 2.5}});
        api.post(paths::upgrades(), {{K::item_name, u"Zırh"_s},
                                     {K::from_level, u"+6"_s},
                                     {K::to_level, u"+7"_s},
                                     {u"is_success"_s, false},
                                     {u"item_base_cost_coins"_s, 700}});
        api.post(paths::losses(), {{K::item_name, u"Kalkan"_s}, {K::loss_coins, 300}});
        api.post(paths::upgrade_sessions(), {{u"title"_s, u"Seans"_s}, {u"scroll_bought_qty"_s, 5}});
        // The session must exist by now, since its id is part of the path.
        api.post(paths::session_items(first_id(K::upgrade_sessions)),
                 {{K::item_name, u"Yay"_s},
                  {K::from_level, u"+3"_s},
                  {K::to_level, u"+7"_s},
                  {u"source_inventory_id"_s, first_id(K::inventory)}});
        api.post(paths::watchlist(), {{K::item_name, u"Balta"_s}, {u"ref_buy_coins"_s, 10}});
        api.post(paths::capital_logs(), {{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 90}});
        api.post(paths::custom_items(), {{K::name, u"Sandık"_s}, {u"kc_price"_s, 120}});
    }

    void stored_records_read_as_the_plain_readers_read_them() {
        const QVariantMap st = m_svc->state();
        // Counts the comparisons really made, across every call of check.
        int fields = 0;
        // The QtTest macros return from this lambda and not from the test, so a mismatch ends the
        // check of that one record; the test is marked failed while the loops go on.
        auto check = [&](Kind kind, const QVariantMap& rec) {
            const merchant::Record r(kind, rec);
            QCOMPARE(r.id(), core::integer(rec, K::id));
            // A field that a write of this kind always stores reads as stored; one it leaves out
            // (a sale's buy type, a price book entry's picture) reads as the plain reader reads it.
            for (const merchant::Field& f : merchant::record_kind(kind).fields) {
                // Kept in a named variable because the macros take a bare pointer into it.
                const QByteArray where = (merchant::kind_key(kind) + u'/' + f.key).toUtf8();
                switch (f.type) {
                case merchant::Type::Text:
                case merchant::Type::Image:
                case merchant::Type::Choice:
                    QVERIFY2(r.text(f.key) == core::text(rec, f.key), where.constData());
                    break;
                case merchant::Type::Coins:
                case merchant::Type::SignedCoins:
                case merchant::Type::Count:
                case merchant::Type::Link:
                    QVERIFY2(r.whole(f.key) == core::integer(rec, f.key), where.constData());
                    break;
                case merchant::Type::Rate:
                    // Compared without a tolerance: both sides read the same stored value.
                    QVERIFY2(r.real(f.key) == core::real(rec, f.key), where.constData());
                    break;
                case merchant::Type::Bool:
                    QVERIFY2(r.flag(f.key) == core::boolean(rec, f.key), where.constData());
                    break;
                default:
                    // Goes on to the next field of the loop, past the count, so a type with no
                    // case here does not pass for a checked one.
                    continue;
                }
                ++fields;
            }
        };
        for (int k = 0; k < merchant::KindCount; ++k) {
            const QVariantList list = st.value(merchant::kind_key(Kind(k))).toList();
            // Without this, a kind with no stored record would pass unread. A kind added to the
            // registry needs a write in initTestCase that stores one.
            QVERIFY2(!list.isEmpty(), qPrintable(merchant::kind_key(Kind(k))));
            for (const QVariant& v : list)
                check(Kind(k), v.toMap());
        }
        // Bag items lie inside their session and not in a list of the state's own, so the loop
        // above does not reach them.
        const QVariantList bag =
            st.value(K::upgrade_sessions).toList().value(0).toMap().value(K::items).toList();
        QCOMPARE(bag.size(), 1);
        check(merchant::BagItems, bag.first().toMap());
        // Guards against a registry that names few fields, or types that fall to the default case:
        // the comparisons would then pass by not being made.
        QVERIFY(fields > 100);
    }

    void every_route_of_the_registry_is_answered() {
        // Keyed as method, space, pattern, such as "POST /api/" followed by an add route; the
        // registry's routes lack the "/api/" prefix.
        QSet<QString> routes;
        for (const dataservice::RouteInfo& r : dataservice::route_infos())
            routes.insert(r.method + u' ' + r.pattern);
        for (int k = 0; k < merchant::EntryCount; ++k) {
            const merchant::RecordKind& kind = merchant::record_kind(Kind(k));
            QVERIFY2(!kind.add_route.isEmpty(), qPrintable(kind.key));
            QVERIFY2(routes.contains(u"POST /api/"_s + kind.add_route), qPrintable(kind.add_route));
            // A kind with no route for a single record has no edit or delete to look for.
            if (kind.record_route.isEmpty()) continue;
            QVERIFY2(routes.contains(u"PUT /api/"_s + kind.record_route), qPrintable(kind.record_route));
            QVERIFY2(routes.contains(u"DELETE /api/"_s + kind.record_route), qPrintable(kind.record_route));
        }
        // The paths the desk builds from them are the protocol's.
        QCOMPARE(paths::of(merchant::record_kind(merchant::Sales).add_route, {5}), paths::inventory_sell(5));
        // Two different numbers, so session and item put in the wrong order would give another
        // path.
        QCOMPARE(paths::of(merchant::record_kind(merchant::BagItems).record_route, {7, 42}),
                 paths::session_item(7, 42));
        QCOMPARE(paths::of(merchant::record_kind(merchant::MerchantChars).record_route, {3}),
                 paths::merchant_char(3));
        QCOMPARE(paths::of(merchant::record_kind(merchant::Settings).add_route), paths::settings());
    }
};

QTEST_GUILESS_MAIN(TestRegistryReads)
#include "test_registry_reads.moc"
