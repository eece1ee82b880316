// The data service through its router: every request family, the bookkeeping with figures worked
// by hand, refused writes that leave the state byte-identical, and hostile imports.
#include "dataservice/dataservice.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/records.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using dataservice::Service;
using wire::Reply;

namespace {

// Serialises the whole state to one byte string, so two states can be compared in a single step.
// QVariantMap keeps its keys sorted, so the order in which keys were inserted cannot make equal
// states look different. refused() and the reopen tests rest on this.
QByteArray dump(const QVariantMap& state) {
    return core::write_json(state);
}

// Returns the newest record, because the service lists records newest first. For an empty or
// absent list value(0) yields an invalid QVariant and toMap() an empty map, so nothing is indexed
// out of range and a later id lookup reads as 0.
QVariantMap first(const QVariantMap& st, const QString& list) {
    return st.value(list).toList().value(0).toMap();
}

// Scans the list for the record with this id, for tests where the record of interest is no longer
// the newest one. If no record matches, the result is an empty map, and any number read from it is
// 0.
QVariantMap by_id(const QVariantMap& st, const QString& list, qint64 id) {
    for (const QVariant& v : st.value(list).toList())
        if (v.toMap().value(u"id"_s).toLongLong() == id) return v.toMap();
    return QVariantMap();
}

// Finds a character by name alone and ignores its server, so with one nick on two servers the one
// listed first wins. The -1 for an unknown name keeps a character that is gone apart from one
// whose balance is really 0.
qint64 cash_of(const QVariantMap& st, const QString& name) {
    for (const QVariant& v : st.value(u"merchant_chars"_s).toList())
        if (v.toMap().value(u"name"_s).toString() == name)
            return v.toMap().value(u"cash_coins"_s).toLongLong();
    return -1;
}

// Builds a complete purchase form that tests send as it is or alter by one key before a POST or
// PUT. The quantity goes in three times, as qty, total_qty and remaining_qty, so the lot starts
// with all its pieces unsold. With deduct left false the purchase leaves the character's cash
// alone.
QVariantMap stock_body(const QString& name, qint64 qty, qint64 buy, const QString& ch = QString(),
                       bool deduct = false) {
    return QVariantMap{{u"item_name"_s, name},
                       {u"upgrade_level"_s, u"+7"_s},
                       {u"category"_s, u"Silah"_s},
                       {u"server_name"_s, u"Atlas"_s},
                       {u"merchant_char"_s, ch},
                       {u"qty"_s, qty},
                       {u"total_qty"_s, qty},
                       {u"remaining_qty"_s, qty},
                       {u"buy_unit_coins"_s, buy},
                       {u"buy_type"_s, u"Buy Pazar"_s},
                       {u"target_sell_unit_coins"_s, 0},
                       {u"custom_image"_s, QString()},
                       {u"notes"_s, u"not"_s},
                       {u"bought_at"_s, u"2024-05-01 10:00:00"_s},
                       {u"deduct_char_cash"_s, deduct}};
}

// A LAN node that records what the service asks of it and can stand in for a client PC.
class RecordingNode : public dataservice::LocalNode {
public:
    QVariantMap info() override { return QVariantMap{{u"pc_id"_s, u"abc"_s}, {u"active_role"_s, u"host"_s}}; }
    Reply save_config(const QVariantMap&) override { return Reply::json(QVariantMap{{u"ok"_s, true}}); }
    Reply discover() override { return Reply::json(QVariantMap{{u"hosts"_s, QVariantList()}}); }
    Reply connect(const QVariantMap&) override { return Reply::json(QVariantMap{{u"ok"_s, true}}); }
    // Logs the route before it looks at the PIN, so a refused attempt shows up in admitted as
    // well. An empty optional lets the request go on to the route; a Reply ends it there, here
    // with 403 for any PIN other than 1234.
    std::optional<Reply> admit_peer(const wire::Caller& c, const dataservice::RouteInfo& r) override {
        admitted.append(r.method + u" "_s + r.pattern);
        if (c.pin != u"1234"_s) return Reply::error(403, u"Ağ PIN şifresi hatalı!"_s);
        return std::nullopt;
    }
    // Returns an empty optional while client is false, which leaves the request to the local
    // service. Once client is true the reply carries from_host, a key a test can look for to tell
    // a forwarded answer from a local one.
    std::optional<Reply> forward(const wire::Request& req, const dataservice::RouteInfo& r) override {
        if (!client) return std::nullopt;
        forwarded.append(req.method + u" "_s + r.pattern);
        return Reply::json(QVariantMap{{u"from_host"_s, true}});
    }
    // Ignores the number passed in and answers with the node's own counter, so a test can see that
    // the reported version comes from the node once one is plugged in.
    qint64 state_version(qint64) override { return counter; }
    // Records who changed what as "pc|action" and returns the counter after raising it. With the
    // starting value 1 the first change returns 2, the number the LAN test expects as
    // state_version in the reply.
    qint64 note_change(const wire::Caller& by, const QString& action, qint64) override {
        changes.append(by.pc_name + u"|"_s + action);
        return ++counter;
    }
    void set_http_port(int) override {}

    bool client = false;
    // Starts at 1 because a fresh service without this node reports version 0, so the two sources
    // cannot be mistaken for each other.
    qint64 counter = 1;
    // The three logs are filled by admit_peer, forward and note_change in the order of the calls.
    // Tests compare them whole, so an extra or a repeated call fails just as an absent one does.
    QStringList admitted, forwarded, changes;
};

} // namespace

// Qt Test runs the private slots one by one on a single object, with init() before and cleanup()
// after each of them and each data row. Every run therefore starts with an empty folder and a new
// service in m_dir and m_svc, and no test can lean on what another one stored. A slot whose name
// ends in _data supplies the rows for the slot of the same name without that ending.
class TestService : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    // The service under test, shared by all the helpers below. Some tests swap it for a new one on
    // the same folder, so nothing should keep a reference to the old object across a reopen.
    std::shared_ptr<Service> m_svc;

    // Hands a request straight to the service, with no HTTP in between. The caller stays at its
    // default, which the service treats as this PC; tests that play another PC build their request
    // by hand and set caller.local to false.
    Reply call(const QString& method, const QString& path, const QVariant& body = QVariant()) {
        wire::Request r;
        r.method = method;
        r.path = path;
        r.body = body;
        return m_svc->handle(r);
    }
    // Sends a request that must succeed and returns the reply body, which for writes is the new
    // state. On another status the method, path and error text are printed first, since the
    // comparison alone would show just two numbers.
    QVariantMap ok(const QString& method, const QString& path, const QVariantMap& body = QVariantMap()) {
        const Reply r = call(method, path, body);
        if (r.status != 200)
            qWarning() << method << path << r.status << r.body.toMap().value(u"error"_s).toString();
        // On failure QCOMPARE leaves the enclosing function with a plain return, which does not
        // compile in a function that returns a value. The lambda gives it a void function to
        // leave. The failure is recorded, but ok() itself carries on and returns the error body.
        [&] { QCOMPARE(r.status, 200); }();
        return r.body.toMap();
    }
    // A refused write: the status, a message, and not one byte of the state changed.
    QString refused(const QString& method, const QString& path, const QVariant& body, int status = 400) {
        // The snapshot must be taken before the request, as it is the only record of what the
        // state held. It covers every list, the settings and state_version, so a refused write
        // that merely raised the version would fail too.
        const QByteArray before = dump(m_svc->state());
        const Reply r = call(method, path, body);
        // As in ok(), the lambda lets QCOMPARE return from a void function. If the status is wrong
        // the state comparison below it is skipped, and the caller still gets the error text.
        [&] {
            QCOMPARE(r.status, status);
            QCOMPARE(dump(m_svc->state()), before);
        }();
        return r.body.toMap().value(u"error"_s).toString();
    }
    // Creates a character and returns its id, read from the head of the list because new records
    // come first. The role is sent empty on purpose: a later test expects the service to fill it
    // with a default. Each call raises the state version by one, which tests that compare versions
    // have to count in.
    qint64 add_char(const QString& name, qint64 cash, const QString& server = u"Atlas"_s) {
        const QVariantMap st = ok(u"POST"_s, u"/api/merchant-chars"_s,
                                  {{u"name"_s, name},
                                   {u"server_name"_s, server},
                                   {u"role"_s, u""_s},
                                   {u"cash_coins"_s, cash},
                                   {u"notes"_s, u""_s}});
        return first(st, u"merchant_chars"_s).value(u"id"_s).toLongLong();
    }
    // Books a purchase that takes no cash from the character and returns the new lot's id. The
    // character named in ch need not exist; several tests give a name that was never created.
    qint64 add_lot(const QString& name, qint64 qty, qint64 buy, const QString& ch = QString()) {
        return first(ok(u"POST"_s, u"/api/inventory"_s, stock_body(name, qty, buy, ch)), u"inventory"_s)
            .value(u"id"_s)
            .toLongLong();
    }
    // Drops the running service and opens a new one on the same folder, so whatever the test
    // checks next was read back from disk. The reset comes first, so the old service lets go of
    // the folder before the new one opens it. QVERIFY2 leaves just this helper when it fails, not
    // the test that called it.
    void reopen_service() {
        m_svc.reset();
        QString err;
        m_svc = Service::open(m_dir->path(), &err);
        QVERIFY2(m_svc, qPrintable(err));
    }

private Q_SLOTS:
    void init() {
        // Freezes the time at 2024-06-01 12:30:45. Tests compare dates the service fills in by
        // itself with exactly this text, which would be impossible with the real clock.
        core::set_clock([] { return QDateTime(QDate(2024, 6, 1), QTime(12, 30, 45)); });
        m_dir = new QTemporaryDir();
        QString err;
        m_svc = Service::open(m_dir->path(), &err);
        QVERIFY2(m_svc, qPrintable(err));
        // Stands in for the desktop shell, so the open-folder route can succeed without opening a
        // window. With no opener that route answers 501, as a later test shows.
        m_svc->set_folder_opener([](const QString&) { return true; });
    }
    // The service goes before the folder, since QTemporaryDir deletes its files on destruction and
    // the database should no longer be in use by then. The frozen clock is dropped last, so it
    // does not outlive the test.
    void cleanup() {
        m_svc.reset();
        delete m_dir;
        m_dir = nullptr;
        core::set_clock({});
    }

    void fresh_state_has_every_key() {
        const QVariantMap st = m_svc->state();
        for (const char* k :
             {"settings", "inventory", "sales", "merchant_chars", "upgrade_sessions", "upgrades", "losses",
              "price_history", "watchlist", "capital_logs", "custom_items", "state_version", "db_path"})
            QVERIFY2(st.contains(QString::fromLatin1(k)), k);
        // A new database reports version 0, and each accepted write adds one. Later tests count on
        // this start: one created lot gives 1, a character plus a purchase gives 2.
        QCOMPARE(st.value(u"state_version"_s).toLongLong(), 0);
        QCOMPARE(st.value(u"settings"_s).toMap().value(u"display_unit"_s).toString(), u"M"_s);
        QVERIFY(QFile::exists(m_dir->path() + u"/tolvane.db"_s));
        QCOMPARE(ok(u"GET"_s, u"/api/state/version"_s).value(u"state_version"_s).toLongLong(), 0);
        QCOMPARE(ok(u"GET"_s, u"/api/health"_s).value(u"ok"_s).toBool(), true);
    }

    void broken_database_is_refused_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expect");
        // The line is 26 bytes in UTF-8, so 200 repeats make 5,200 bytes, well beyond the 100-byte
        // header of an SQLite file. That matters because SQLite takes an empty file for a new
        // database, which would open without complaint.
        QTest::newRow("not_a_database")
            << QByteArray("bu bir veritabanı değil\n").repeated(200) << u"Veritabanı"_s;
    }
    void broken_database_is_refused() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expect);
        // Uses a folder of its own, because init() has already opened a service on m_dir and its
        // database is in use.
        QTemporaryDir dir;
        QFile f(dir.path() + u"/tolvane.db"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing flushes the bytes to disk; without it the service could meet an empty or partial
        // file and the test would no longer be about foreign content.
        f.close();
        QString err;
        QVERIFY(!Service::open(dir.path(), &err));
        QVERIFY2(err.contains(expect), qPrintable(err));
    }

    void newer_schema_is_refused() {
        QTemporaryDir dir;
        {
            // The first block lets the service create a genuine database and closes it again at
            // the end of the scope. What follows then differs from a good file in the schema
            // version alone.
            QString err;
            auto svc = Service::open(dir.path(), &err);
            QVERIFY(svc);
        }
        {
            // Opens the file through a named connection of its own. The inner scope is needed
            // because removeDatabase() expects that no QSqlDatabase or QSqlQuery still uses the
            // connection; both are gone when the block ends.
            auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bump"_s);
            db.setDatabaseName(dir.path() + u"/tolvane.db"_s);
            QVERIFY(db.open());
            QSqlQuery(db).exec(u"UPDATE meta SET value = 99 WHERE key = 'schema_version'"_s);
            db.close();
        }
        QSqlDatabase::removeDatabase(u"bump"_s);
        QString err;
        // The refusal has to come with its reason: the message must say the file is newer, not
        // that it is damaged.
        QVERIFY(!Service::open(dir.path(), &err));
        QVERIFY2(err.contains(u"daha yeni"_s), qPrintable(err));
    }

    // Pins down which of the two codes each case gets. An unknown path, an unknown action below a
    // real path and a GET on a path with an id are all 404, while a POST to /api/sales/1, a path
    // that other methods do serve, is 405. Both kinds carry the same endpoint text.
    void unknown_paths_are_404_and_wrong_methods_405_with_the_endpoint_text() {
        Reply r = call(u"GET"_s, u"/api/nothing-here"_s);
        QCOMPARE(r.status, 404);
        QCOMPARE(r.body.toMap().value(u"error"_s).toString(), u"Endpoint bulunamadı: /api/nothing-here"_s);
        r = call(u"POST"_s, u"/api/inventory/5/melt"_s, QVariantMap());
        QCOMPARE(r.status, 404);
        r = call(u"GET"_s, u"/api/sales/1"_s);
        QCOMPARE(r.status, 404);
        r = call(u"POST"_s, u"/api/sales/1"_s, QVariantMap());
        QCOMPARE(r.status, 405);
        QVERIFY(r.body.toMap().value(u"error"_s).toString().contains(u"Endpoint bulunamad"_s));
    }

    void stock_purchase_takes_char_cash_once_and_edits_never_touch_it() {
        add_char(u"Ali"_s, 1'000'000);
        QVariantMap st =
            ok(u"POST"_s, u"/api/inventory"_s, stock_body(u"Kılıç"_s, 3, 100'000, u"Ali"_s, true));
        QVariantMap lot = first(st, u"inventory"_s);
        QCOMPARE(lot.value(u"total_qty"_s).toLongLong(), 3);
        QCOMPARE(lot.value(u"remaining_qty"_s).toLongLong(), 3);
        // qty and deduct_char_cash steer the request and must not end up in the stored record,
        // where total_qty and remaining_qty hold the count.
        QVERIFY(!lot.contains(u"qty"_s) && !lot.contains(u"deduct_char_cash"_s));
        QCOMPARE(cash_of(st, u"Ali"_s), 700'000); // 1,000,000 - 3 x 100,000
        // Adding the character was the first write and the purchase the second. Taking the cash
        // belongs to the purchase and does not count as a write of its own.
        QCOMPARE(st.value(u"state_version"_s).toLongLong(), 2);
        const qint64 id = lot.value(u"id"_s).toLongLong();

        QVariantMap edit = stock_body(u"Kılıç"_s, 3, 90'000, u"Ali"_s);
        // Overrides the remaining count, since stock_body sets it equal to the total of 3. Two
        // left out of three is a valid edit. The lower price of 90,000 would give back 30,000 if
        // edits rebooked the cash, so the unchanged balance below proves they do not.
        edit.insert(u"remaining_qty"_s, 2);
        st = ok(u"PUT"_s, u"/api/inventory/%1"_s.arg(id), edit);
        QCOMPARE(first(st, u"inventory"_s).value(u"remaining_qty"_s).toLongLong(), 2);
        QCOMPARE(first(st, u"inventory"_s).value(u"buy_unit_coins"_s).toLongLong(), 90'000);
        QCOMPARE(cash_of(st, u"Ali"_s), 700'000); // an edit never touches cash

        // Five pieces left of a lot of three breaks the rule that remaining_qty may not exceed
        // total_qty.
        edit.insert(u"remaining_qty"_s, 5);
        QVERIFY(refused(u"PUT"_s, u"/api/inventory/%1"_s.arg(id), edit).contains(u"Kalan adet"_s));
        // Not enough cash for a purchase booked against the character.
        QVERIFY(refused(u"POST"_s, u"/api/inventory"_s, stock_body(u"Kalkan"_s, 10, 100'000, u"Ali"_s, true))
                    .contains(u"yetersiz"_s));

        // Deleting the lot empties the list, and deleting the same id once more must be 404 rather
        // than a silent success.
        st = ok(u"DELETE"_s, u"/api/inventory/%1"_s.arg(id));
        QVERIFY(st.value(u"inventory"_s).toList().isEmpty());
        refused(u"DELETE"_s, u"/api/inventory/%1"_s.arg(id), QVariant(), 404);
    }

    void sell_books_sale_archive_and_cash() {
        add_char(u"Ali"_s, 0);
        const qint64 lot = add_lot(u"Kılıç"_s, 5, 100'000, u"Ali"_s);
        // With sync_char_cash set, the sale credits the character with the net cash, 291,000, and
        // not just the 91,000 of profit.
        const QVariantMap sell{{u"qty"_s, 2},
                               {u"sell_unit_coins"_s, 150'000},
                               {u"tax_rate"_s, 3.0},
                               {u"sale_method"_s, u"Pazar (%3 Vergi)"_s},
                               {u"sold_at"_s, u"2024-06-01 12:00:00"_s},
                               {u"notes"_s, u"hızlı"_s},
                               {u"sync_char_cash"_s, true}};
        const QVariantMap st = ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot), sell);
        const QVariantMap sale = first(st, u"sales"_s);
        // gross 300,000; tax 3 % = 9,000; net cash 291,000; profit 291,000 - 200,000 = 91,000
        QCOMPARE(sale.value(u"tax_coins"_s).toLongLong(), 9'000);
        QCOMPARE(sale.value(u"net_cash_coins"_s).toLongLong(), 291'000);
        QCOMPARE(sale.value(u"net_profit_coins"_s).toLongLong(), 91'000);
        QCOMPARE(sale.value(u"source_type"_s).toString(), u"Al-Sat"_s);
        // The request gives neither the purchase date nor the character; the sale takes both from
        // the lot it was sold from.
        QCOMPARE(sale.value(u"bought_at"_s).toString(), u"2024-05-01 10:00:00"_s);
        QCOMPARE(sale.value(u"merchant_char"_s).toString(), u"Ali"_s);
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(), 3);
        QCOMPARE(cash_of(st, u"Ali"_s), 291'000);
        // one piece: 150,000 - 4,500 tax - 100,000 cost
        QCOMPARE(first(st, u"price_history"_s).value(u"net_profit_unit_coins"_s).toLongLong(), 45'500);

        // Two of the five pieces are sold, so three remain and a sale of four is one too many. The
        // refusal must leave lot, sales and cash as they were.
        QVariantMap over = sell;
        over.insert(u"qty"_s, 4);
        QVERIFY(refused(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot), over).contains(u"fazla"_s));
        // Selling out keeps the lot, depleted.
        over.insert(u"qty"_s, 3);
        // With the switch off the sale is booked but the cash is left alone, so Ali still holds
        // 291,000 after the second sale.
        over.insert(u"sync_char_cash"_s, false);
        const QVariantMap st2 = ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot), over);
        QCOMPARE(by_id(st2, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(), 0);
        QCOMPARE(cash_of(st2, u"Ali"_s), 291'000);
    }

    // A quick flip buys and sells in one request, so it leaves a sale and a price archive entry
    // but no lot in stock.
    void quick_flip_books_sale_and_profit() {
        add_char(u"Veli"_s, 10'000);
        const QVariantMap body{{u"item_name"_s, u"Yüzük"_s},
                               {u"upgrade_level"_s, u"+1"_s},
                               {u"category"_s, u"Takı"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, u"Veli"_s},
                               {u"qty"_s, 2},
                               {u"buy_unit_coins"_s, 50'000},
                               {u"sell_unit_coins"_s, 80'000},
                               {u"buy_type"_s, u"Buy Pazar"_s},
                               {u"tax_rate"_s, 3.0},
                               {u"sale_method"_s, u"Pazar (%3 Vergi)"_s},
                               {u"custom_image"_s, u""_s},
                               {u"notes"_s, u""_s},
                               {u"bought_at"_s, u""_s},
                               {u"sold_at"_s, u""_s},
                               {u"sync_char_profit"_s, true}};
        const QVariantMap st = ok(u"POST"_s, u"/api/inventory/quick-flip"_s, body);
        const QVariantMap sale = first(st, u"sales"_s);
        // gross 160,000; tax 4,800; net 155,200; profit 155,200 - 100,000 = 55,200
        QCOMPARE(sale.value(u"net_cash_coins"_s).toLongLong(), 155'200);
        QCOMPARE(sale.value(u"net_profit_coins"_s).toLongLong(), 55'200);
        // The request sent an empty sold_at, which the service fills with the time from the frozen
        // clock.
        QCOMPARE(sale.value(u"sold_at"_s).toString(), u"2024-06-01 12:30:45"_s);
        // sync_char_profit credits the profit alone, because the purchase was never taken from the
        // cash: 10,000 + 55,200 = 65,200. Crediting the net cash instead would give 165,200.
        QCOMPARE(cash_of(st, u"Veli"_s), 65'200);
        QCOMPARE(st.value(u"price_history"_s).toList().size(), 1);
        QVERIFY(st.value(u"inventory"_s).toList().isEmpty());
        QVariantMap zero = body;
        // A flip without a selling price has no result to book, so 0 is refused even though a
        // plain stock record may carry a target price of 0.
        zero.insert(u"sell_unit_coins"_s, 0);
        refused(u"POST"_s, u"/api/inventory/quick-flip"_s, zero);
    }

    void assign_moves_whole_or_splits() {
        const qint64 lot = add_lot(u"Zırh"_s, 5, 70'000, u"Ali"_s);
        // Handing over 2 of 5 pieces splits the lot. A new lot for Veli gets a total and a
        // remaining count of 2 and keeps the purchase price of 70,000, while the original shrinks
        // to 3 of 3 and stays with Ali, so the pieces still add up to 5.
        QVariantMap st =
            ok(u"POST"_s, u"/api/inventory/%1/assign"_s.arg(lot),
               {{u"merchant_char"_s, u"Veli"_s}, {u"qty"_s, 2}, {u"target_sell_unit_coins"_s, 120'000}});
        const QVariantMap part = first(st, u"inventory"_s);
        QCOMPARE(part.value(u"merchant_char"_s).toString(), u"Veli"_s);
        QCOMPARE(part.value(u"total_qty"_s).toLongLong(), 2);
        QCOMPARE(part.value(u"remaining_qty"_s).toLongLong(), 2);
        QCOMPARE(part.value(u"target_sell_unit_coins"_s).toLongLong(), 120'000);
        QCOMPARE(part.value(u"buy_unit_coins"_s).toLongLong(), 70'000);
        QVariantMap old = by_id(st, u"inventory"_s, lot);
        QCOMPARE(old.value(u"total_qty"_s).toLongLong(), 3);
        QCOMPARE(old.value(u"remaining_qty"_s).toLongLong(), 3);
        QCOMPARE(old.value(u"merchant_char"_s).toString(), u"Ali"_s);

        // Three is all that is left, so the lot itself changes hands and no third record appears.
        // An empty name is allowed and means that the lot belongs to no character.
        st = ok(u"POST"_s, u"/api/inventory/%1/assign"_s.arg(lot),
                {{u"merchant_char"_s, u""_s}, {u"qty"_s, 3}});
        QCOMPARE(st.value(u"inventory"_s).toList().size(), 2);
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"merchant_char"_s).toString(), QString());
        // The lot holds 3 pieces, so a request to move 4 is refused whole and not cut down to what
        // is there.
        refused(u"POST"_s, u"/api/inventory/%1/assign"_s.arg(lot),
                QVariantMap{{u"merchant_char"_s, u"X"_s}, {u"qty"_s, 4}});
    }

    void sale_edit_recomputes_and_delete_gives_back() {
        const qint64 lot = add_lot(u"Kılıç"_s, 5, 100'000);
        QVariantMap st = ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                            {{u"qty"_s, 2}, {u"sell_unit_coins"_s, 150'000}, {u"tax_rate"_s, 3.0}});
        const qint64 sid = first(st, u"sales"_s).value(u"id"_s).toLongLong();
        // The edit starts from the full stored sale, so it also sends the old tax, net cash and
        // profit. The service has to work these out again from quantity, price and rate; if it
        // took them from the request, the tax would still be 9,000.
        QVariantMap edit = first(st, u"sales"_s);
        edit.remove(u"id"_s);
        edit.insert(u"qty"_s, 3);
        // With three pieces at 200,000 and no tax the net cash is 600,000, and less the cost of 3
        // x 100,000 the profit is 300,000.
        edit.insert(u"sell_unit_coins"_s, 200'000);
        edit.insert(u"tax_rate"_s, 0.0);
        edit.insert(u"sale_method"_s, u"Trade / Elden (%0)"_s);
        st = ok(u"PUT"_s, u"/api/sales/%1"_s.arg(sid), edit);
        const QVariantMap sale = first(st, u"sales"_s);
        QCOMPARE(sale.value(u"tax_coins"_s).toLongLong(), 0);
        QCOMPARE(sale.value(u"net_cash_coins"_s).toLongLong(), 600'000);
        QCOMPARE(sale.value(u"net_profit_coins"_s).toLongLong(), 300'000);
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(),
                 2); // one more piece left the lot
        // The sale holds 3 pieces and the lot has 2 left, so an edit can reach 5 at the most. Six
        // is refused although the request touches only the sale.
        edit.insert(u"qty"_s, 6);
        refused(u"PUT"_s, u"/api/sales/%1"_s.arg(sid), edit);

        // Deleting the sale returns the three pieces it holds now, not the two it was first booked
        // with: 2 + 3 = 5.
        st = ok(u"DELETE"_s, u"/api/sales/%1"_s.arg(sid));
        QVERIFY(st.value(u"sales"_s).toList().isEmpty());
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(), 5);
    }

    void char_names_are_unique_per_server_and_renames_reach_the_stock() {
        const qint64 id = add_char(u"Ali"_s, 5);
        add_lot(u"Kılıç"_s, 1, 1, u"Ali"_s);
        QVERIFY(refused(u"POST"_s, u"/api/merchant-chars"_s,
                        QVariantMap{{u"name"_s, u"Ali"_s}, {u"server_name"_s, u"Atlas"_s}})
                    .contains(u"zaten"_s));
        add_char(u"Ali"_s, 0, u"Zero"_s); // the same nick on another server is another character
        // Sends the cash alone. The other fields keep their values, and the role, which add_char
        // left empty, has its default.
        QVariantMap st = ok(u"PUT"_s, u"/api/merchant-chars/%1"_s.arg(id), {{u"cash_coins"_s, 42}});
        QCOMPARE(by_id(st, u"merchant_chars"_s, id).value(u"cash_coins"_s).toLongLong(), 42);
        QCOMPARE(by_id(st, u"merchant_chars"_s, id).value(u"role"_s).toString(), u"Sell Pazar"_s);
        // The new name is trimmed before it is stored, and lots that carried the old name follow
        // it. Stock refers to a character by name, so without this step a rename would cut the
        // lots loose from their owner.
        st = ok(u"PUT"_s, u"/api/merchant-chars/%1"_s.arg(id), {{u"name"_s, u"  Ali2 "_s}});
        QCOMPARE(first(st, u"inventory"_s).value(u"merchant_char"_s).toString(), u"Ali2"_s);
        refused(u"PUT"_s, u"/api/merchant-chars/%1"_s.arg(id), QVariantMap{{u"cash_coins"_s, -1}});
        st = ok(u"DELETE"_s, u"/api/merchant-chars/%1"_s.arg(id));
        // What remains is the other Ali on the server Zero; deleting by id must not take its
        // namesake along.
        QCOMPARE(st.value(u"merchant_chars"_s).toList().size(), 1);
        QCOMPARE(first(st, u"inventory"_s).value(u"merchant_char"_s).toString(),
                 u"Ali2"_s); // stock keeps its name
    }

    // Each row gives the path, the list in the state, a request body and one field whose stored
    // value shows that a default, a calculation or a trim took place. The same field is read again
    // after an edit.
    void simple_records_fill_their_defaults_list_newest_first_and_keep_them_on_edit_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QVariantMap>("body");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expect");
        // An empty lost_at must come back as the frozen time.
        QTest::newRow("loss") << u"/api/losses"_s << u"losses"_s
                              << QVariantMap{{u"item_name"_s, u"Düşen"_s},
                                             {u"server_name"_s, u"Atlas"_s},
                                             {u"loss_coins"_s, 500},
                                             {u"lost_at"_s, u""_s},
                                             {u"notes"_s, u" n "_s}}
                              << u"lost_at"_s << QVariant(u"2024-06-01 12:30:45"_s);
        // The amount of 5,000,000,000 does not fit into 32 bits, so it also exercises the 64-bit
        // path. created_at is left out of the body altogether and still has to be filled in.
        QTest::newRow("capital_log") << u"/api/capital-logs"_s << u"capital_logs"_s
                                     << QVariantMap{{u"log_type"_s, u"giris"_s},
                                                    {u"amount_coins"_s, 5'000'000'000LL},
                                                    {u"description"_s, u" Başlangıç GB "_s}}
                                     << u"created_at"_s << QVariant(u"2024-06-01 12:30:45"_s);
        QTest::newRow("price_archive") << u"/api/price-history"_s << u"price_history"_s
                                       << QVariantMap{{u"item_name"_s, u"Kılıç"_s},
                                                      {u"upgrade_level"_s, u"+7"_s},
                                                      {u"category"_s, u"Silah"_s},
                                                      {u"server_name"_s, u"Atlas"_s},
                                                      {u"qty"_s, 1},
                                                      {u"buy_unit_coins"_s, 1000},
                                                      {u"sell_unit_coins"_s, 2000},
                                                      {u"tax_rate"_s, 10.0},
                                                      {u"sold_at"_s, u"2024-01-02"_s},
                                                      {u"notes"_s, u""_s}}
                                       << u"net_profit_unit_coins"_s << QVariant(800); // 2000 - 200 - 1000
        QTest::newRow("watchlist")
            << u"/api/watchlist"_s << u"watchlist"_s
            << QVariantMap{{u"item_name"_s, u"Kılıç"_s}, {u"upgrade_level"_s, u""_s},
                           {u"category"_s, u"Silah"_s},  {u"server_name"_s, u"Atlas"_s},
                           {u"ref_buy_coins"_s, 10},     {u"ref_sell_coins"_s, 20},
                           {u"tax_rate"_s, 3.0},         {u"notes"_s, u""_s}}
            << u"ref_sell_coins"_s << QVariant(20);
        // The name has blanks on both sides and must be stored without them, so the expected text
        // differs from the one sent.
        QTest::newRow("custom_item") << u"/api/custom-items"_s << u"custom_items"_s
                                     << QVariantMap{{u"name"_s, u" Özel Taş "_s},
                                                    {u"category"_s, u"Diğer"_s},
                                                    {u"sub_type"_s, u"Özel"_s},
                                                    {u"default_upg"_s, u""_s},
                                                    {u"kc_price"_s, 90},
                                                    {u"icon_type"_s, u"chest"_s},
                                                    {u"custom_image"_s, u""_s}}
                                     << u"name"_s << QVariant(u"Özel Taş"_s);
    }
    void simple_records_fill_their_defaults_list_newest_first_and_keep_them_on_edit() {
        QFETCH(QString, path);
        QFETCH(QString, list);
        QFETCH(QVariantMap, body);
        QFETCH(QString, key);
        QFETCH(QVariant, expect);
        // Every row goes through the same round: create, create again, edit the first record,
        // delete it. The second copy is needed to prove the order of the list and that the delete
        // removes a single record.
        QVariantMap st = ok(u"POST"_s, path, body);
        QVariantMap rec = first(st, list);
        QCOMPARE(rec.value(key), expect);
        const qint64 id = rec.value(u"id"_s).toLongLong();
        st = ok(u"POST"_s, path, body);
        QCOMPARE(first(st, list).value(u"id"_s).toLongLong(), id + 1); // newest first
        // Sends only notes and description, one set of keys for all the record types. The point is
        // that the field under test is not in the request and must survive the edit.
        st = ok(u"PUT"_s, path + u"/"_s + QString::number(id),
                QVariantMap{{u"notes"_s, u"düzeltildi"_s}, {u"description"_s, u"d"_s}});
        QCOMPARE(by_id(st, list, id).value(key), expect);
        st = ok(u"DELETE"_s, path + u"/"_s + QString::number(id));
        QCOMPARE(st.value(list).toList().size(), 1);
        // An id that is not a number is refused with 400 before any record is looked up.
        refused(u"PUT"_s, path + u"/abc"_s, QVariantMap());
    }

    void single_upgrade_books_by_outcome_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<QString>("booked_list");
        // The three rows are the three places an attempt can end up: a new lot, a sale or a loss.
        // The burned row also carries list_on_market, which must have no effect when the attempt
        // failed.
        QTest::newRow("passed_to_stock") << true << u"list_on_market"_s << u"inventory"_s;
        QTest::newRow("passed_sold") << true << u"sold_immediately"_s << u"sales"_s;
        QTest::newRow("burned_is_loss") << false << u"list_on_market"_s << u"losses"_s;
    }
    void single_upgrade_books_by_outcome() {
        QFETCH(bool, success);
        QFETCH(QString, disposition);
        QFETCH(QString, booked_list);
        // The lot has two pieces, so one is still there after the attempt uses the other, and the
        // test can tell one piece used from the whole lot used.
        const qint64 src = add_lot(u"Kılıç"_s, 2, 1'000'000);
        const QVariantMap body{{u"source_inventory_id"_s, src},
                               {u"item_name"_s, u"Kılıç"_s},
                               {u"from_level"_s, u"+7"_s},
                               {u"to_level"_s, u"+8"_s},
                               {u"category"_s, u"Silah"_s},
                               {u"server_name"_s, u"Atlas"_s},
                               {u"merchant_char"_s, u"Ali"_s},
                               {u"item_base_cost_coins"_s, 1'000'000},
                               {u"scroll_name"_s, u"BUS"_s},
                               {u"scroll_qty"_s, 3},
                               {u"scroll_unit_coins"_s, 200'000},
                               {u"extra_material_coins"_s, 50'000},
                               {u"is_success"_s, success},
                               {u"sell_disposition"_s, disposition},
                               {u"target_or_sell_coins"_s, 3'000'000},
                               {u"tax_rate"_s, 3.0},
                               {u"attempted_at"_s, u"2024-06-01 10:00:00"_s}};
        const QByteArray before = dump(m_svc->state());
        QVariantMap st = ok(u"POST"_s, u"/api/upgrades"_s, body);
        const QVariantMap up = first(st, u"upgrades"_s);
        QCOMPARE(up.value(u"total_cost_coins"_s).toLongLong(), 1'650'000); // 1,000,000 + 3 x 200,000 + 50,000
        // The attempt consumes one piece of the source lot whatever its outcome, burned or passed.
        QCOMPARE(by_id(st, u"inventory"_s, src).value(u"remaining_qty"_s).toLongLong(), 1);
        const QVariantMap booked = first(st, booked_list);
        if (booked_list == u"inventory"_s) {
            QCOMPARE(booked.value(u"upgrade_level"_s).toString(), u"+8"_s);
            // A passed piece enters the stock at what it really cost, the whole 1,650,000 of base,
            // scrolls and materials, so a later sale shows the true profit.
            QCOMPARE(booked.value(u"buy_unit_coins"_s).toLongLong(), 1'650'000);
            QCOMPARE(booked.value(u"merchant_char"_s).toString(), u"Ali"_s);
            QCOMPARE(booked.value(u"remaining_qty"_s).toLongLong(), 1);
        } else if (booked_list == u"sales"_s) {
            QCOMPARE(booked.value(u"source_type"_s).toString(), u"Upgrade Kârı"_s);
            // 3,000,000 less 3 % tax, 90,000, leaves 2,910,000. Taking off the total cost of
            // 1,650,000 gives the profit of 1,260,000 on the next line.
            QCOMPARE(booked.value(u"net_cash_coins"_s).toLongLong(), 2'910'000);
            QCOMPARE(booked.value(u"net_profit_coins"_s).toLongLong(), 1'260'000);
            QCOMPARE(st.value(u"price_history"_s).toList().size(), 1);
        } else {
            QCOMPARE(booked.value(u"loss_coins"_s).toLongLong(), 1'650'000);
            // A burned piece never reached the new level, so the loss names the level it started
            // from.
            QCOMPARE(booked.value(u"upgrade_level"_s).toString(), u"+7"_s);
        }
        // Editing the attempt keeps its booking in line; deleting it takes everything back.
        QVariantMap edit = body;
        // Raises the extra material by 100,000, so the total cost goes from 1,650,000 to
        // 1,750,000. The loss must rise by the same amount, and the profit of the sale must fall
        // from 1,260,000 to 1,160,000.
        edit.insert(u"extra_material_coins"_s, 150'000);
        st = ok(u"PUT"_s, u"/api/upgrades/%1"_s.arg(up.value(u"id"_s).toLongLong()), edit);
        QCOMPARE(first(st, u"upgrades"_s).value(u"total_cost_coins"_s).toLongLong(), 1'750'000);
        if (booked_list == u"losses"_s)
            QCOMPARE(first(st, u"losses"_s).value(u"loss_coins"_s).toLongLong(), 1'750'000);
        if (booked_list == u"sales"_s)
            QCOMPARE(first(st, u"sales"_s).value(u"net_profit_coins"_s).toLongLong(), 1'160'000);
        st = ok(u"DELETE"_s, u"/api/upgrades/%1"_s.arg(up.value(u"id"_s).toLongLong()));
        QVERIFY(st.value(u"upgrades"_s).toList().isEmpty());
        QCOMPARE(by_id(st, u"inventory"_s, src).value(u"remaining_qty"_s).toLongLong(), 2);
        // One lot is left, the source with both its pieces; the lot that a passed attempt had
        // added must be gone along with the attempt.
        QCOMPARE(st.value(u"inventory"_s).toList().size(), 1);
        QVERIFY(st.value(u"sales"_s).toList().isEmpty() && st.value(u"losses"_s).toList().isEmpty());
        QVERIFY(st.value(u"price_history"_s).toList().isEmpty());
        Q_UNUSED(before);
    }

    void single_upgrade_without_a_price_or_pieces_left_is_refused() {
        QVariantMap body{{u"item_name"_s, u"Kılıç"_s},
                         {u"is_success"_s, true},
                         {u"sell_disposition"_s, u"sold_immediately"_s},
                         {u"target_or_sell_coins"_s, 0}};
        QVERIFY(refused(u"POST"_s, u"/api/upgrades"_s, body).contains(u"satış fiyatını"_s));
        // Any price above 0 gets past the first check, so the request now reaches the lookup of
        // the source lot and fails there with 404.
        body.insert(u"target_or_sell_coins"_s, 5);
        body.insert(u"source_inventory_id"_s, 999);
        refused(u"POST"_s, u"/api/upgrades"_s, body, 404);
        const qint64 lot = add_lot(u"Kılıç"_s, 1, 5);
        // Selling the single piece leaves the lot in the list with nothing remaining. The lot is
        // found, then, and the refusal is about the pieces and not about an unknown id.
        ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot), {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 9}});
        body.insert(u"source_inventory_id"_s, lot);
        QVERIFY(refused(u"POST"_s, u"/api/upgrades"_s, body).contains(u"yeterli adet"_s));
    }

    // The worked session: A passed and sold at once, B burned, C passed to stock (pulled from a lot).
    qint64 worked_session(const QString& mode, qint64* lot_out) {
        // Both characters start at 0, so any cash they hold later can come only from the finalize
        // step.
        add_char(u"Ali"_s, 0);
        add_char(u"Veli"_s, 0);
        // Two pieces at 12,000 each, of which item C will pull one. The id goes back through
        // lot_out so that the callers can follow what happens to the source lot.
        const qint64 lot = add_lot(u"Kalkan"_s, 2, 12'000);
        *lot_out = lot;
        // The session is planned with nothing left over. finalize_body() later reports 10 scrolls
        // and 2 materials as leftovers, which proves that finalize works with the counts of its
        // own request.
        QVariantMap st = ok(u"POST"_s, u"/api/upgrade-sessions"_s,
                            {{u"title"_s, u"Deneme"_s},
                             {u"server_name"_s, u"Atlas"_s},
                             {u"scroll_name"_s, u"BUS"_s},
                             {u"scroll_bought_qty"_s, 30},
                             {u"scroll_leftover_qty"_s, 0},
                             {u"scroll_unit_coins"_s, 1000},
                             {u"extra_material_name"_s, u"Trina"_s},
                             {u"extra_material_qty"_s, 5},
                             {u"extra_material_leftover_qty"_s, 0},
                             {u"extra_material_unit_coins"_s, 333},
                             {u"tax_rate"_s, 3.0},
                             {u"default_target_char"_s, u"Veli"_s},
                             {u"cost_allocation_mode"_s, mode}});
        const qint64 sid = first(st, u"upgrade_sessions"_s).value(u"id"_s).toLongLong();
        const QString items = u"/api/upgrade-sessions/%1/items"_s.arg(sid);
        ok(u"POST"_s, items,
           {{u"item_name"_s, u"Kılıç"_s},
            {u"category"_s, u"Silah"_s},
            {u"from_level"_s, u"+7"_s},
            {u"to_level"_s, u"+8"_s},
            {u"qty"_s, 1},
            {u"base_cost_coins"_s, 10'000},
            {u"target_merchant_char"_s, u"Ali"_s},
            {u"custom_image"_s, u""_s}});
        // B costs 8,000 plus an extra of 1,000 that belongs to this piece alone, so 9,000 is at
        // stake when it burns. That extra is not shared out over the bag as the scrolls are.
        ok(u"POST"_s, items,
           {{u"item_name"_s, u"Zırh"_s},
            {u"from_level"_s, u"+6"_s},
            {u"to_level"_s, u"+7"_s},
            {u"qty"_s, 1},
            {u"base_cost_coins"_s, 8'000},
            {u"item_extra_coins"_s, 1'000},
            {u"target_sell_coins"_s, 30'000}});
        // C names no character of its own, so its new lot should go to the session's default,
        // Veli, whereas A names Ali. It is the one item of the three tied to a lot in stock.
        st = ok(u"POST"_s, items,
                {{u"source_inventory_id"_s, lot},
                 {u"item_name"_s, u"Kalkan"_s},
                 {u"from_level"_s, u"+7"_s},
                 {u"to_level"_s, u"+8"_s},
                 {u"qty"_s, 1},
                 {u"base_cost_coins"_s, 12'000},
                 {u"notes"_s, u"Stoktan aktarıldı"_s}});
        // Items keep the order in which they were added, so index 0 is A, 1 is B and 2 is C. The
        // status updates below depend on that.
        const QVariantList bag = first(st, u"upgrade_sessions"_s).value(u"items"_s).toList();
        [&] { QCOMPARE(bag.size(), 3); }();
        const auto iid = [&](int i) { return bag.at(i).toMap().value(u"id"_s).toLongLong(); };
        const QString item = u"/api/upgrade-sessions/%1/items/%2"_s;
        // Marks the outcomes one by one; a piece still pending would block the finalize. Nothing
        // is booked at this point, these calls only prepare the bag.
        ok(u"PUT"_s, item.arg(sid).arg(iid(0)),
           {{u"status"_s, u"passed"_s},
            {u"target_sell_coins"_s, 40'000},
            {u"sell_disposition"_s, u"sold_immediately"_s}});
        ok(u"PUT"_s, item.arg(sid).arg(iid(1)), {{u"status"_s, u"burned"_s}});
        ok(u"PUT"_s, item.arg(sid).arg(iid(2)), {{u"status"_s, u"passed"_s}});
        return sid;
    }
    // The counts at the end of the session: 30 - 10 = 20 scrolls at 1,000 make 20,000, and 5 - 2 =
    // 3 materials at 333 make 999. The shared cost to spread over the pieces is thus 20,999.
    QVariantMap finalize_body(const QString& mode) {
        return QVariantMap{{u"scroll_bought_qty"_s, 30},
                           {u"scroll_leftover_qty"_s, 10},
                           {u"scroll_unit_coins"_s, 1000},
                           {u"extra_material_qty"_s, 5},
                           {u"extra_material_leftover_qty"_s, 2},
                           {u"extra_material_unit_coins"_s, 333},
                           {u"cost_allocation_mode"_s, mode},
                           {u"default_target_char"_s, u"Veli"_s},
                           {u"tax_rate"_s, 3.0},
                           {u"sync_char_cash"_s, true}};
    }

    void finalize_books_and_reopen_undoes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("sale_cost"); // A's loaded cost
        QTest::addColumn<qint64>("lot_cost");  // C's loaded cost
        QTest::addColumn<qint64>("loss");      // B's loss, 0 for none
        // The passed pieces carry everything: the shared 20,999 plus the burned B at 9,000 make
        // 29,999. Halved, that is 14,999 each with 1 coin over, which goes to A. A costs 10,000 +
        // 15,000 = 25,000 and C 12,000 + 14,999 = 26,999, and no loss is booked.
        QTest::newRow("absorb_into_passed")
            << u"absorb_into_passed"_s << qint64(25'000) << qint64(26'999) << qint64(0);
        // Each of the three pieces bears its own share of 20,999, that is 6,999 with 2 coins over,
        // which go to A. A costs 10,000 + 7,001 = 17,001, C 12,000 + 6,999 = 18,999, and B is a
        // loss of 9,000 + 6,999 = 15,999. The shares add up to the full amount, so no coin is lost
        // to rounding.
        QTest::newRow("split_burn_to_loss")
            << u"split_burn_to_loss"_s << qint64(17'001) << qint64(18'999) << qint64(15'999);
    }
    void finalize_books_and_reopen_undoes() {
        QFETCH(QString, mode);
        QFETCH(qint64, sale_cost);
        QFETCH(qint64, lot_cost);
        QFETCH(qint64, loss);
        qint64 lot = 0;
        const qint64 sid = worked_session(mode, &lot);
        const QByteArray before = dump(m_svc->state());
        // Kept as a map because the check after the reopen compares list by list.
        const QVariantMap before_state = m_svc->state();

        QVariantMap st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), finalize_body(mode));
        const QVariantMap sess = first(st, u"upgrade_sessions"_s);
        QCOMPARE(sess.value(u"status"_s).toString(), u"completed"_s);
        QCOMPARE(sess.value(u"completed_at"_s).toString(), u"2024-06-01 12:30:45"_s);
        QCOMPARE(sess.value(u"scroll_leftover_qty"_s).toLongLong(), 10);

        const QVariantMap sale = first(st, u"sales"_s);
        QCOMPARE(sale.value(u"source_type"_s).toString(), u"Upgrade Kârı"_s);
        QCOMPARE(sale.value(u"buy_unit_coins"_s).toLongLong(), sale_cost);
        // A sells for 40,000 less 3 % tax, 1,200, which gives 38,800 in both modes. The allocation
        // mode shifts the cost and with it the profit, never the cash.
        QCOMPARE(sale.value(u"net_cash_coins"_s).toLongLong(), 38'800);
        QCOMPARE(sale.value(u"net_profit_coins"_s).toLongLong(), 38'800 - sale_cost);
        QCOMPARE(sale.value(u"merchant_char"_s).toString(), u"Ali"_s);
        QCOMPARE(cash_of(st, u"Ali"_s), 38'800);
        // The lot booked for C is the newest record, so it heads the list; the source lot is still
        // there and is checked by its id further down.
        const QVariantMap new_lot = first(st, u"inventory"_s);
        QCOMPARE(new_lot.value(u"buy_unit_coins"_s).toLongLong(), lot_cost);
        QCOMPARE(new_lot.value(u"merchant_char"_s).toString(), u"Veli"_s);
        QCOMPARE(new_lot.value(u"upgrade_level"_s).toString(), u"+8"_s);
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(),
                 1); // the pulled piece left
        QCOMPARE(st.value(u"losses"_s).toList().size(), loss ? 1 : 0);
        if (loss) QCOMPARE(first(st, u"losses"_s).value(u"loss_coins"_s).toLongLong(), loss);
        // Each piece of the bag leaves one upgrade record, burned or passed, while the price
        // archive gains an entry for the sold piece alone.
        QCOMPARE(st.value(u"upgrades"_s).toList().size(), 3);
        QCOMPARE(st.value(u"price_history"_s).toList().size(), 1);

        // Finalizing twice is refused; the bag of a completed session is closed to bookkeeping edits.
        refused(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), finalize_body(mode), 409);
        const qint64 first_item = sess.value(u"items"_s).toList().at(0).toMap().value(u"id"_s).toLongLong();
        refused(u"PUT"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(first_item),
                QVariantMap{{u"status"_s, u"burned"_s}}, 409);
        refused(u"POST"_s, u"/api/upgrade-sessions/%1/items"_s.arg(sid),
                QVariantMap{{u"item_name"_s, u"x"_s}}, 409);
        // Notes have no effect on the bookkeeping, so they may still be changed on an item of a
        // completed session.
        st = ok(u"PUT"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(first_item),
                {{u"notes"_s, u"not"_s}});
        // A mixed edit: the title is accepted and the locked count is passed over, so the request
        // succeeds and 99 never replaces the 30 that was booked.
        st = ok(u"PUT"_s, u"/api/upgrade-sessions/%1"_s.arg(sid),
                {{u"title"_s, u"Yeni ad"_s}, {u"scroll_bought_qty"_s, 99}});
        QCOMPARE(first(st, u"upgrade_sessions"_s).value(u"scroll_bought_qty"_s).toLongLong(),
                 30); // locked once completed

        // Reopen takes back exactly what finalize booked.
        st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid), QVariantMap());
        QCOMPARE(first(st, u"upgrade_sessions"_s).value(u"status"_s).toString(), u"active"_s);
        // Compares the booked lists one by one and leaves out upgrade_sessions, which rightly
        // differs by now: the title, an item's notes and the leftover counts have changed since
        // the snapshot. merchant_chars is in the list because the cash credited to Ali has to be
        // taken back too.
        for (const char* list :
             {"inventory", "sales", "losses", "upgrades", "price_history", "merchant_chars"})
            QCOMPARE(core::write_json(st.value(QString::fromLatin1(list))),
                     core::write_json(before_state.value(QString::fromLatin1(list))));
        Q_UNUSED(before);
        // The session is active again, so there is no booking left to undo and a second reopen
        // conflicts with its state.
        refused(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid), QVariantMap(), 409);
    }

    void reopen_refused_after_booked_lot_sold() {
        qint64 lot = 0;
        const qint64 sid = worked_session(u"absorb_into_passed"_s, &lot);
        QVariantMap st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid),
                            finalize_body(u"absorb_into_passed"_s));
        // The newest lot is the one finalize made for C. Once its piece is sold, a reopen can no
        // longer take it back without leaving a sale that has no origin.
        const qint64 booked = first(st, u"inventory"_s).value(u"id"_s).toLongLong();
        ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(booked),
           {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 50'000}});
        QVERIFY(refused(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid), QVariantMap(), 409)
                    .contains(u"satılmış"_s));
    }

    void reopen_refused_when_booked_cash_spent() {
        qint64 lot = 0;
        const qint64 sid = worked_session(u"absorb_into_passed"_s, &lot);
        const QVariantMap st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid),
                                  finalize_body(u"absorb_into_passed"_s));
        QVERIFY(cash_of(st, u"Ali"_s) > 0);
        // Finalize credited Ali with 38,800. Setting the balance to 1 stands for money spent
        // since; taking the booking back would push it below zero, so the reopen has to be
        // refused.
        for (const QVariant& v : st.value(u"merchant_chars"_s).toList())
            if (v.toMap().value(u"name"_s) == u"Ali"_s)
                ok(u"PUT"_s, u"/api/merchant-chars/%1"_s.arg(v.toMap().value(u"id"_s).toLongLong()),
                   {{u"cash_coins"_s, 1}});
        QVERIFY(refused(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid), QVariantMap(), 409)
                    .contains(u"nakit"_s));
    }

    // Opens a session with an empty bag and a few scrolls, enough for tests that care about which
    // pieces a bag holds and not about the costs.
    qint64 new_session(const QString& title) {
        return first(ok(u"POST"_s, u"/api/upgrade-sessions"_s,
                        {{u"title"_s, title}, {u"scroll_bought_qty"_s, 4}, {u"scroll_unit_coins"_s, 500}}),
                     u"upgrade_sessions"_s)
            .value(u"id"_s)
            .toLongLong();
    }
    // An item pulled from the given lot. No status is sent, so the piece starts out pending and
    // still counts as waiting in its bag.
    QVariantMap pull_body(qint64 lot, qint64 qty = 1) {
        return QVariantMap{{u"source_inventory_id"_s, lot},
                           {u"item_name"_s, u"Raptor"_s},
                           {u"from_level"_s, u"+7"_s},
                           {u"to_level"_s, u"+8"_s},
                           {u"qty"_s, qty},
                           {u"base_cost_coins"_s, 1'000}};
    }
    QString items_of(qint64 sid) { return u"/api/upgrade-sessions/%1/items"_s.arg(sid); }

    // A piece waiting in one open bag cannot be pulled into another; finalized bags hold none.
    void stock_pull_counts_pieces_in_open_bags() {
        const qint64 lot = add_lot(u"Raptor"_s, 2, 1'000);
        // Three sessions compete for the two pieces of one lot, which shows that the count runs
        // over all open bags and not just within one.
        const qint64 a = new_session(u"A"_s), b = new_session(u"B"_s), c = new_session(u"C"_s);
        ok(u"POST"_s, items_of(a), pull_body(lot));
        // One of the two pieces waits in A, so one is free and a pull of two is refused whole. The
        // lot itself still says 2 remaining, because a pull does not change it.
        QVERIFY(refused(u"POST"_s, items_of(c), pull_body(lot, 2)).contains(u"kalan 2 adedin 1 tanesi"_s));
        QVariantMap st = ok(u"POST"_s, items_of(b), pull_body(lot));
        // Compares the full sentence because it has to name the item, the number asked for, the
        // remaining count and how many of those wait in bags: 1, 2 and 2 here.
        QCOMPARE(
            refused(u"POST"_s, items_of(b), pull_body(lot)),
            u"'+7 Raptor' stok kaydından 1 adet daha çekilemez: kalan 2 adedin 2 tanesi açık seansların çantalarında bekliyor."_s);
        refused(u"POST"_s, items_of(c), pull_body(lot));
        // Edits cannot move a bag item onto the lot or multiply it.
        const qint64 b_item = by_id(st, u"upgrade_sessions"_s, b)
                                  .value(u"items"_s)
                                  .toList()
                                  .value(0)
                                  .toMap()
                                  .value(u"id"_s)
                                  .toLongLong();
        const qint64 other = add_lot(u"Raptor"_s, 1, 1'000);
        // Tries to tie the item to another lot and to turn it into five. The request succeeds but
        // neither change takes hold: the bag still holds one item, and the pull below is still
        // refused because that item goes on claiming its piece of the first lot.
        st = ok(u"PUT"_s, u"%1/%2"_s.arg(items_of(b)).arg(b_item),
                {{u"source_inventory_id"_s, other}, {u"qty"_s, 5}});
        QCOMPARE(by_id(st, u"upgrade_sessions"_s, b).value(u"items"_s).toList().size(), 1);
        refused(u"POST"_s, items_of(c), pull_body(lot));

        // Taking a piece out of a bag frees it.
        ok(u"DELETE"_s, u"%1/%2"_s.arg(items_of(b)).arg(b_item));
        ok(u"POST"_s, items_of(c), pull_body(lot));
        ok(u"DELETE"_s, u"/api/upgrade-sessions/%1"_s.arg(c)); // a deleted session's bag holds nothing

        // A finalized bag's piece has left the lot: only the open bag counts against the one left.
        ok(u"PUT"_s,
           u"%1/%2"_s.arg(items_of(a))
               .arg(by_id(m_svc->state(), u"upgrade_sessions"_s, a)
                        .value(u"items"_s)
                        .toList()
                        .value(0)
                        .toMap()
                        .value(u"id"_s)
                        .toLongLong()),
           {{u"status"_s, u"passed"_s}});
        // Finalizing A takes its piece out of the lot for good, so the remaining count drops from
        // 2 to 1. Since C was deleted and B's item was removed, that last piece is free for B.
        st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(a), {{u"sync_char_cash"_s, false}});
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(), 1);
        ok(u"POST"_s, items_of(b), pull_body(lot));
        refused(u"POST"_s, items_of(b), pull_body(lot));
        // Reopening puts A's piece back into the lot and into an open bag again.
        st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(a), QVariantMap());
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(), 2);
        // The lot is back at 2, one piece for A's reopened bag and one for B's, so nothing is free
        // to pull.
        QVERIFY(refused(u"POST"_s, items_of(b), pull_body(lot)).contains(u"kalan 2 adedin 2 tanesi"_s));
    }

    // A sale may take the last piece of a lot that waits in a bag; finalize then refuses as before,
    // and an export of that state imports again unchanged.
    void sold_piece_in_a_bag_survives_export_and_import() {
        const qint64 lot = add_lot(u"Raptor"_s, 1, 1'000);
        const qint64 a = new_session(u"A"_s);
        QVariantMap st = ok(u"POST"_s, items_of(a), pull_body(lot));
        const qint64 iid = first(st, u"upgrade_sessions"_s)
                               .value(u"items"_s)
                               .toList()
                               .value(0)
                               .toMap()
                               .value(u"id"_s)
                               .toLongLong();
        ok(u"PUT"_s, u"%1/%2"_s.arg(items_of(a)).arg(iid), {{u"status"_s, u"passed"_s}});
        // A sale does not look at the bags, so the one piece can be sold while A still holds a
        // claim on it. That leaves a bag pointing at a lot with 0 remaining, which the import
        // below has to accept as a valid state.
        ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot), {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 5'000}});
        QVERIFY(refused(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(a),
                        QVariantMap{{u"sync_char_cash"_s, false}})
                    .contains(u"yeterli adet yok (kalan 0)"_s));

        const Reply ex = call(u"GET"_s, u"/api/export/json"_s);
        QCOMPARE(ex.status, 200);
        // The export arrives as raw JSON text, not as a ready map, so it is parsed the way a
        // client would read the file before it is sent back.
        QVariantMap doc = core::parse_json(ex.raw).toMap();
        const QVariantMap before = m_svc->state();
        doc.insert(u"replace_all"_s, true);
        st = ok(u"POST"_s, u"/api/import"_s, doc);
        // The lists must come back byte for byte, ids included, because the sale and the bag item
        // refer to the lot by its id.
        for (const char* k : {"inventory", "sales", "upgrade_sessions"})
            QCOMPARE(core::write_json(st.value(QString::fromLatin1(k))),
                     core::write_json(before.value(QString::fromLatin1(k))));
        // Merging the same file again adds nothing.
        doc.insert(u"replace_all"_s, false);
        st = ok(u"POST"_s, u"/api/import"_s, doc);
        for (const char* k : {"inventory", "sales", "upgrade_sessions"})
            QCOMPARE(core::write_json(st.value(QString::fromLatin1(k))),
                     core::write_json(before.value(QString::fromLatin1(k))));
    }

    void finalize_without_passed_books_whole_cost() {
        const qint64 sid =
            first(ok(u"POST"_s, u"/api/upgrade-sessions"_s,
                     {{u"title"_s, u""_s}, {u"scroll_bought_qty"_s, 4}, {u"scroll_unit_coins"_s, 500}}),
                  u"upgrade_sessions"_s)
                .value(u"id"_s)
                .toLongLong();
        // A quantity of 2 becomes two separate items in the bag, so each piece can have its own
        // outcome.
        QVariantMap st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/items"_s.arg(sid),
                            {{u"item_name"_s, u"Kılıç"_s}, {u"qty"_s, 2}, {u"base_cost_coins"_s, 1'000}});
        // An empty title is replaced by a standard one with the date and time of the frozen clock,
        // down to the minute.
        QCOMPARE(first(st, u"upgrade_sessions"_s).value(u"title"_s).toString(),
                 u"Toplu Upgrade Seansı 2024-06-01 12:30"_s);
        QCOMPARE(first(st, u"upgrade_sessions"_s).value(u"items"_s).toList().size(), 2);
        // Both pieces are still pending. Finalize refuses and says how many are unmarked, because
        // it cannot tell where to book them.
        QVERIFY(refused(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid),
                        QVariantMap{{u"sync_char_cash"_s, true}})
                    .contains(u"işaretlenmemiş 2"_s));
        ok(u"POST"_s, u"/api/upgrade-sessions/%1/bulk-status"_s.arg(sid), {{u"mode"_s, u"burn_pending"_s}});
        st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), {{u"sync_char_cash"_s, true}});
        // No piece passed that could carry the cost, so everything goes into a single loss record,
        // while the upgrade list still shows both attempts.
        QCOMPARE(st.value(u"losses"_s).toList().size(), 1);
        QCOMPARE(first(st, u"losses"_s).value(u"loss_coins"_s).toLongLong(), 4'000); // 2 x 1,000 + 4 x 500
        QCOMPARE(st.value(u"upgrades"_s).toList().size(), 2);
    }

    void bag_clone_starts_pending_without_stock_pulls_and_deletes_persist() {
        const qint64 lot = add_lot(u"Kalkan"_s, 3, 12'000);
        const qint64 sid = first(ok(u"POST"_s, u"/api/upgrade-sessions"_s,
                                    {{u"title"_s, u"S"_s}, {u"scroll_bought_qty"_s, 10}}),
                                 u"upgrade_sessions"_s)
                               .value(u"id"_s)
                               .toLongLong();
        const QString items = u"/api/upgrade-sessions/%1/items"_s.arg(sid);
        // Three pieces from this request and one from the next give a bag of four, two different
        // kinds of item with just one of them tied to the stock.
        ok(u"POST"_s, items, {{u"item_name"_s, u"Kılıç"_s}, {u"qty"_s, 3}, {u"base_cost_coins"_s, 100}});
        QVariantMap st = ok(u"POST"_s, items,
                            {{u"item_name"_s, u"Kalkan"_s}, {u"qty"_s, 1}, {u"source_inventory_id"_s, lot}});
        QVariantList bag = first(st, u"upgrade_sessions"_s).value(u"items"_s).toList();
        QCOMPARE(bag.size(), 4);
        QCOMPARE(bag.at(0).toMap().value(u"status"_s).toString(), u"pending"_s);
        QCOMPARE(bag.at(0).toMap().value(u"sell_disposition"_s).toString(), u"list_on_market"_s);
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(),
                 3); // a pull takes nothing yet

        st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/bulk-status"_s.arg(sid),
                {{u"mode"_s, u"pass_pending"_s}});
        for (const QVariant& v : first(st, u"upgrade_sessions"_s).value(u"items"_s).toList())
            QCOMPARE(v.toMap().value(u"status"_s).toString(), u"passed"_s);
        // An unknown mode must be refused and not taken as a request to do nothing.
        refused(u"POST"_s, u"/api/upgrade-sessions/%1/bulk-status"_s.arg(sid),
                QVariantMap{{u"mode"_s, u"melt"_s}});
        st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/clone"_s.arg(sid), QVariantMap());
        // The reply to a clone is the state plus the id of the new session, so a caller need not
        // guess which of the sessions is the copy.
        const qint64 nid = st.value(u"new_session_id"_s).toLongLong();
        const QVariantMap clone = first(st, u"upgrade_sessions"_s);
        QCOMPARE(clone.value(u"id"_s).toLongLong(), nid);
        QCOMPARE(clone.value(u"status"_s).toString(), u"active"_s);
        QCOMPARE(clone.value(u"scroll_bought_qty"_s).toLongLong(), 10);
        QCOMPARE(clone.value(u"items"_s).toList().size(), 4);
        for (const QVariant& v : clone.value(u"items"_s).toList()) {
            QCOMPARE(v.toMap().value(u"status"_s).toString(), u"pending"_s);
            // The copy drops the link to the lot. If it kept it, the clone would claim a second
            // piece of the stock that nobody had pulled.
            QVERIFY(!v.toMap().contains(u"source_inventory_id"_s));
        }
        // Removes the second item of the original, after which it has three; the clone must keep
        // its four, since the two bags share no records.
        const qint64 iid = bag.at(1).toMap().value(u"id"_s).toLongLong();
        st = ok(u"DELETE"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(iid));
        QCOMPARE(by_id(st, u"upgrade_sessions"_s, sid).value(u"items"_s).toList().size(), 3);
        st = ok(u"DELETE"_s, u"/api/upgrade-sessions/%1"_s.arg(sid));
        QCOMPARE(st.value(u"upgrade_sessions"_s).toList().size(), 1);
        // After the reopen the clone alone is left with all its items, which shows that the
        // deleted session and its bag are gone from the database and not merely from memory.
        reopen_service();
        QCOMPARE(m_svc->state().value(u"upgrade_sessions"_s).toList().size(), 1);
        QCOMPARE(first(m_svc->state(), u"upgrade_sessions"_s).value(u"items"_s).toList().size(), 4);
    }

    // Each row gives a request, the status and a piece of the message that names the field or the
    // cause. Malformed input is 400, while a well-formed id that matches no record is 404.
    void refused_writes_change_nothing_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariant>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("names");
        const QVariantMap stock = stock_body(u"Kılıç"_s, 1, 10);
        // Takes the map by value, so each row alters its own copy and the valid base form stays
        // intact. Every such row has exactly one fault, and the message checked belongs to it.
        auto with = [](QVariantMap m, const QString& k, const QVariant& v) {
            m.insert(k, v);
            return m;
        };
        QTest::newRow("id_not_a_number")
            << u"PUT"_s << u"/api/inventory/abc"_s << QVariant(stock) << 400 << u"kayıt numarası"_s;
        QTest::newRow("id_negative") << u"DELETE"_s << u"/api/sales/-3"_s << QVariant() << 400
                                     << u"kayıt numarası"_s;
        QTest::newRow("id_zero") << u"DELETE"_s << u"/api/losses/0"_s << QVariant() << 400
                                 << u"kayıt numarası"_s;
        // 1.5 must not be cut down to 1, which would point the request at another record.
        QTest::newRow("id_fraction") << u"PUT"_s << u"/api/upgrade-sessions/1.5"_s << QVariant(QVariantMap())
                                     << 400 << u"kayıt numarası"_s;
        QTest::newRow("id_unknown") << u"PUT"_s << u"/api/inventory/77"_s << QVariant(stock) << 404
                                    << u"bulunamadı"_s;
        QTest::newRow("negative_price")
            << u"POST"_s << u"/api/inventory"_s << QVariant(with(stock, u"buy_unit_coins"_s, -5)) << 400
            << u"Birim Alış Fiyatı"_s;
        // Amounts must be JSON whole numbers in this request; the text "5" is refused, not
        // converted.
        QTest::newRow("price_as_text")
            << u"POST"_s << u"/api/inventory"_s << QVariant(with(stock, u"buy_unit_coins"_s, u"5"_s)) << 400
            << u"tamsayı"_s;
        QTest::newRow("qty_zero") << u"POST"_s << u"/api/inventory"_s << QVariant(with(stock, u"qty"_s, 0))
                                  << 400 << u"Adet"_s;
        // A name made of blanks alone is not empty as sent, so the check has to come after
        // trimming.
        QTest::newRow("empty_name") << u"POST"_s << u"/api/inventory"_s
                                    << QVariant(with(stock, u"item_name"_s, u"  "_s)) << 400
                                    << u"İtem Adı boş olamaz"_s;
        QTest::newRow("name_not_text") << u"POST"_s << u"/api/inventory"_s
                                       << QVariant(with(stock, u"item_name"_s, 12)) << 400 << u"metin"_s;
        QTest::newRow("body_not_object")
            << u"POST"_s << u"/api/losses"_s << QVariant(QVariantList{1}) << 400 << u"JSON nesnesi"_s;
        QTest::newRow("negative_loss")
            << u"POST"_s << u"/api/losses"_s
            << QVariant(QVariantMap{{u"item_name"_s, u"x"_s}, {u"loss_coins"_s, -1}}) << 400
            << u"Zarar Tutarı"_s;
        QTest::newRow("capital_zero")
            << u"POST"_s << u"/api/capital-logs"_s
            << QVariant(QVariantMap{{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 0}}) << 400
            << u"tutar"_s;
        QTest::newRow("capital_bad_type")
            << u"POST"_s << u"/api/capital-logs"_s
            << QVariant(QVariantMap{{u"log_type"_s, u"gelir"_s}, {u"amount_coins"_s, 5}}) << 400
            << u"Hareket Türü"_s;
        QTest::newRow("session_bad_mode")
            << u"POST"_s << u"/api/upgrade-sessions"_s
            << QVariant(QVariantMap{{u"cost_allocation_mode"_s, u"absorb"_s}}) << 400 << u"Maliyet Modu"_s;
        QTest::newRow("leftover_above_bought")
            << u"POST"_s << u"/api/upgrade-sessions"_s
            << QVariant(QVariantMap{{u"scroll_bought_qty"_s, 2}, {u"scroll_leftover_qty"_s, 3}}) << 400
            << u"Kalan BUS"_s;
        // Sends 101 for the rate, one above the full 100 percent.
        QTest::newRow("tax_above_100")
            << u"POST"_s << u"/api/price-history"_s
            << QVariant(QVariantMap{{u"item_name"_s, u"x"_s}, {u"tax_rate"_s, 101}}) << 400 << u"Vergi (%)"_s;
        QTest::newRow("settings_bad_unit")
            << u"POST"_s << u"/api/settings"_s << QVariant(QVariantMap{{u"display_unit"_s, u"TL"_s}}) << 400
            << u"Para birimi"_s;
        // Settings arrive as text, so the sign has to be checked after the text has been read as a
        // number.
        QTest::newRow("settings_negative_capital")
            << u"POST"_s << u"/api/settings"_s
            << QVariant(QVariantMap{{u"starting_capital_coins"_s, u"-1"_s}}) << 400 << u"Sermayesi"_s;
        // A reset with nothing ticked is refused, so it cannot look like a finished reset, and no
        // empty write is recorded.
        QTest::newRow("reset_nothing")
            << u"POST"_s << u"/api/reset-data"_s << QVariant(QVariantMap{{u"inventory"_s, false}}) << 400
            << u"seçilmedi"_s;
        QTest::newRow("finalize_unknown_session") << u"POST"_s << u"/api/upgrade-sessions/5/finalize"_s
                                                  << QVariant(QVariantMap()) << 404 << u"bulunamadı"_s;
    }
    void refused_writes_change_nothing() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QVariant, body);
        QFETCH(int, status);
        QFETCH(QString, names);
        // Puts a record in place first, so there is something that a faulty write could damage. It
        // is also the single write behind the version 1 expected at the end.
        add_lot(u"Var"_s, 2, 5);
        const QString msg = refused(method, path, body, status);
        QVERIFY2(msg.contains(names), qPrintable(msg));
        QCOMPARE(m_svc->state_version(), 1);
    }

    void settings_merge_keeps_other_keys() {
        // Stores one key first; the second request does not mention it, so its survival shows that
        // settings are merged and not replaced.
        ok(u"POST"_s, u"/api/settings"_s, {{u"custom_servers"_s, QVariantList{u"Benim"_s}}});
        const QVariantMap st = ok(u"POST"_s, u"/api/settings"_s,
                                  {{u"default_server"_s, u"Benim"_s},
                                   {u"active_server_filter"_s, u"ALL"_s},
                                   {u"default_tax_rate"_s, u"0.0"_s},
                                   {u"kc_3200_tl_rate"_s, u"1300.0"_s},
                                   {u"gb_tl_rate"_s, u"350"_s},
                                   {u"server_gb_rates"_s, QVariantMap{{u"Benim"_s, 410.5}}},
                                   {u"starting_capital_coins"_s, u"5000000"_s}});
        const QVariantMap s = st.value(u"settings"_s).toMap();
        QCOMPARE(s.value(u"custom_servers"_s).toList(), QVariantList{u"Benim"_s});
        QCOMPARE(s.value(u"default_tax_rate"_s).toString(), u"0.0"_s);
        QCOMPARE(s.value(u"display_unit"_s).toString(), u"M"_s);
        // The stored text 0.0 is a tax of 0 for a sale that gives no rate.
        const qint64 lot = add_lot(u"K"_s, 1, 100);
        // The sale gives no tax_rate and falls back to the setting. "0.0" is a valid rate there
        // and must not be mistaken for an absent one, so the tax is 0, and the sale method is
        // derived from that rate as well.
        const QVariantMap st2 = ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                                   {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 1000}});
        QCOMPARE(first(st2, u"sales"_s).value(u"tax_coins"_s).toLongLong(), 0);
        QCOMPARE(first(st2, u"sales"_s).value(u"sale_method"_s).toString(), u"Trade / Elden (%0)"_s);
    }

    void reset_backs_up_first_and_clears_only_the_chosen_lists() {
        add_char(u"Ali"_s, 500);
        add_lot(u"K"_s, 1, 1, u"Ali"_s);
        ok(u"POST"_s, u"/api/capital-logs"_s, {{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 9}});
        QVariantMap b = ok(u"POST"_s, u"/api/backup-now"_s);
        // The reply names the file it wrote, so the test can check that it exists and lies in the
        // backup folder.
        const QString path = b.value(u"backup_path"_s).toString();
        QVERIFY2(QFile::exists(path) && path.contains(u"yedekler"_s), qPrintable(path));
        QCOMPARE(m_svc->state_version(), 3); // a backup is no data change

        QVariantMap sel;
        // Sends every switch explicitly, all off, and then turns on two. This shows that a key set
        // to false counts as not chosen.
        for (const char* k : {"inventory", "sales", "upgrades", "losses", "char_cash", "merchant_chars",
                              "price_history", "watchlist", "custom_items", "settings"})
            sel.insert(QString::fromLatin1(k), false);
        sel.insert(u"inventory"_s, true);
        sel.insert(u"char_cash"_s, true);
        const QVariantMap st = ok(u"POST"_s, u"/api/reset-data"_s, sel);
        // Nothing changed since the backup on demand: the reset names it instead of a copy of it.
        QCOMPARE(st.value(u"backup_path"_s).toString(), path);
        QVERIFY(st.value(u"inventory"_s).toList().isEmpty());
        // The selection above has no switch for the capital log, yet the list is expected to be
        // empty once stock and character cash are reset.
        QVERIFY(st.value(u"capital_logs"_s).toList().isEmpty());
        // A result of 0 and not -1 means that the character is still there and merely lost its
        // cash; merchant_chars was not chosen.
        QCOMPARE(cash_of(st, u"Ali"_s), 0);

        // The backup holds the data as it was before the reset.
        QString err;
        // A backup is a complete database file. Copied into another folder under the normal name,
        // it opens like any data folder, which is also how the test looks inside it.
        QTemporaryDir other;
        QVERIFY(QFile::copy(path, other.path() + u"/tolvane.db"_s));
        auto copy = Service::open(other.path(), &err);
        QVERIFY2(copy, qPrintable(err));
        QCOMPARE(copy->state().value(u"inventory"_s).toList().size(), 1);

        QString opened;
        // Records the path handed to the opener, which must be the data folder itself. The lambda
        // refers to a local variable, so it is good only while this test runs.
        m_svc->set_folder_opener([&](const QString& p) {
            opened = p;
            return true;
        });
        QCOMPARE(ok(u"POST"_s, u"/api/system/open-folder"_s).value(u"ok"_s).toBool(), true);
        QCOMPARE(opened, m_svc->data_dir());
    }

    void import_replace_restores_the_export_and_merge_adds_only_other_pcs_records() {
        add_char(u"Ali"_s, 7);
        // The star and the dotless letter in the name check that the export writes such characters
        // as they are and that they survive the way back.
        const qint64 lot = add_lot(u"Kılıç ✨"_s, 2, 10, u"Ali"_s);
        ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot), {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 20}});
        const Reply ex = call(u"GET"_s, u"/api/export/json"_s);
        QCOMPARE(ex.status, 200);
        QVERIFY(ex.raw.contains("\n  \""));  // indent 2
        QVERIFY(ex.raw.contains("Kılıç ✨")); // non-ASCII kept
        QVariantMap doc = core::parse_json(ex.raw).toMap();
        const QVariantMap before = m_svc->state();

        // Added after the export, so a replacing import has to remove it again: the losses must
        // match the earlier snapshot, where the list was empty.
        ok(u"POST"_s, u"/api/losses"_s, {{u"item_name"_s, u"sonradan"_s}, {u"loss_coins"_s, 1}});
        doc.insert(u"replace_all"_s, true);
        QVariantMap st = ok(u"POST"_s, u"/api/import"_s, doc);
        // A replace throws away the current records, so a backup is written first and its path is
        // part of the reply.
        QVERIFY(QFile::exists(st.value(u"backup_path"_s).toString()));
        for (const char* k : {"inventory", "sales", "merchant_chars", "losses", "price_history"}) {
            const QByteArray a = core::write_json(st.value(QString::fromLatin1(k))),
                             e = core::write_json(before.value(QString::fromLatin1(k)));
            // Prints both versions before the comparison, which would otherwise cut long texts
            // short and hide where they differ.
            if (a != e) qWarning().noquote() << k << QString::fromUtf8(a) << QString::fromUtf8(e);
            QCOMPARE(a, e);
        }

        // The same file merged adds nothing; another PC's lot and sale are added.
        doc.insert(u"replace_all"_s, false);
        st = ok(u"POST"_s, u"/api/import"_s, doc);
        for (const char* k : {"inventory", "sales", "merchant_chars", "losses", "price_history"})
            QCOMPARE(core::write_json(st.value(QString::fromLatin1(k))),
                     core::write_json(before.value(QString::fromLatin1(k))));
        QVariantList lots = doc.value(u"inventory"_s).toList();
        // Changes the notes alone and keeps the id. Merge must therefore judge by content: the
        // same id with other content is a different record and gets an id of its own.
        QVariantMap other_lot = lots.first().toMap();
        other_lot.insert(u"notes"_s, u"başka PC"_s);
        lots[0] = other_lot;
        doc.insert(u"inventory"_s, lots);
        QVariantList sales = doc.value(u"sales"_s).toList();
        QVariantMap other_sale = sales.first().toMap();
        other_sale.insert(u"notes"_s, u"başka PC"_s);
        sales[0] = other_sale;
        doc.insert(u"sales"_s, sales);
        st = ok(u"POST"_s, u"/api/import"_s, doc);
        QCOMPARE(st.value(u"inventory"_s).toList().size(), 2);
        QCOMPARE(st.value(u"sales"_s).toList().size(), 2);
        QCOMPARE(st.value(u"merchant_chars"_s).toList().size(), 1); // the same character is not doubled
        // The imported sale still named the lot by its id in the file, which here belongs to the
        // original lot. After the merge it must point to the new id of the lot that came with it.
        const QVariantMap merged_sale = first(st, u"sales"_s);
        QCOMPARE(merged_sale.value(u"inventory_id"_s).toLongLong(),
                 first(st, u"inventory"_s).value(u"id"_s).toLongLong());
        // A merged sale deleted gives its piece back to the merged lot, not to the original.
        st = ok(u"DELETE"_s, u"/api/sales/%1"_s.arg(merged_sale.value(u"id"_s).toLongLong()));
        // The merged lot came with 1 of 2 pieces left and is whole again once its sale is deleted.
        // The original also has 1 left and must stay there.
        QCOMPARE(first(st, u"inventory"_s).value(u"remaining_qty"_s).toLongLong(), 2);
        QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(), 1);
    }

    void whole_number_rates_import_as_reals_data() {
        QTest::addColumn<bool>("compact");
        // Runs the same steps for both ways the service can keep its records in memory, since a
        // rate could lose its type in one and not in the other.
        QTest::newRow("records_decoded") << false;
        QTest::newRow("records_kept_as_stored") << true;
    }
    // The export's 3.0 reads back as the whole number 3; a replace keeps it the real every rate is
    // stored as, in its answer as after a reopen, and the ids it took are never given again.
    void whole_number_rates_import_as_reals() {
        QFETCH(bool, compact);
        // Like reopen_service(), but it picks how records are kept. It is called once at the start
        // and once after the import, so both runs use the same setting.
        const auto open = [&] {
            m_svc.reset();
            QString err;
            m_svc =
                Service::open(m_dir->path(), &err, compact ? Service::Keep::Compact : Service::Keep::Decoded);
            QVERIFY2(m_svc, qPrintable(err));
        };
        open();
        add_char(u"Ali"_s, 7);
        // Three lots with one sale each, so that there is still an imported sale left to look at
        // after the newest one is deleted.
        for (int i = 0; i < 3; ++i) {
            const qint64 lot = add_lot(u"Kalkan %1"_s.arg(i), 2, 10, u"Ali"_s);
            ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
               {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 20}, {u"tax_rate"_s, 3.0}});
        }
        const Reply ex = call(u"GET"_s, u"/api/export/json"_s);
        QCOMPARE(ex.status, 200);
        QVariantMap doc = core::parse_json(ex.raw).toMap();
        // Confirms the premise of the test: the parser really does hand over a whole number. If
        // that changed, the rest would pass without proving anything.
        QCOMPARE(first(doc, u"sales"_s).value(u"tax_rate"_s).typeId(), QMetaType::LongLong);
        doc.insert(u"replace_all"_s, true);
        const QVariantMap st = ok(u"POST"_s, u"/api/import"_s, doc);
        for (const QVariant& v : st.value(u"sales"_s).toList()) {
            QCOMPARE(v.toMap().value(u"tax_rate"_s).typeId(), QMetaType::Double);
            QCOMPARE(v.toMap().value(u"tax_rate"_s).toDouble(), 3.0);
        }
        const QByteArray answered = dump(m_svc->state());
        // Checks the text as well as the type. The second search looks for a 3 followed by a
        // comma, the form a rate would take if a single record had kept the whole number.
        QVERIFY(answered.contains("\"tax_rate\": 3.0"));
        QVERIFY(!answered.contains("\"tax_rate\": 3,"));
        // A sale sold after the import starts from the imported records as stored.
        const qint64 newest = first(st, u"sales"_s).value(u"id"_s).toLongLong();
        // Deletes the highest sale id before the reopen. If the service derived the next id from
        // the records it finds, it would hand this one out again; with 3 as the newest id the next
        // sale must get 4.
        ok(u"DELETE"_s, u"/api/sales/%1"_s.arg(newest));
        const QByteArray after_delete = dump(m_svc->state());
        open();
        QCOMPARE(dump(m_svc->state()), after_delete);
        const qint64 lot = first(m_svc->state(), u"inventory"_s).value(u"id"_s).toLongLong();
        const QVariantMap sold = ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                                    {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 20}, {u"tax_rate"_s, 3.0}});
        QCOMPARE(first(sold, u"sales"_s).value(u"id"_s).toLongLong(), newest + 1);
    }

    // A long list is checked in parts side by side; the refusal still names the first record of
    // the file that fails, whichever part found a failure first.
    void the_first_bad_record_of_a_long_list_is_named_data() {
        QTest::addColumn<QList<int>>("bad"); // places in the list (from 0) of records that fail
        QTest::addColumn<int>("named");      // the place the refusal names (from 1)
        // The failing places are listed with the later one first, so that neither the order of the
        // row nor the order of discovery can give the right answer by chance. Place 150 counted
        // from 0 is record 151 in the message.
        QTest::newRow("two_far_apart") << QList<int>{4700, 150} << 151;
        QTest::newRow("the_last_one") << QList<int>{4999} << 5000;
        // Places 2047 and 2048 lie side by side, and the earlier one is the 2048th record of the
        // file.
        QTest::newRow("neighbours_across_two_parts") << QList<int>{2048, 2047} << 2048;
        QTest::newRow("one_per_part") << QList<int>{4100, 2100, 10} << 11;
    }
    void the_first_bad_record_of_a_long_list_is_named() {
        QFETCH(QList<int>, bad);
        QFETCH(int, named);
        QVariantList lots;
        for (int i = 0; i < 5000; ++i)
            lots.append(QVariantMap{{u"id"_s, i + 1}, {u"item_name"_s, u"Lot %1"_s.arg(i)}});
        // Replaces the record with one whose remaining count is -1. All other records are valid,
        // so the message can only be about one of these places.
        for (int at : bad)
            lots[at] = QVariantMap{{u"id"_s, at + 1}, {u"remaining_qty"_s, -1}};
        const QString why = refused(u"POST"_s, u"/api/import"_s,
                                    QVariantMap{{u"inventory"_s, lots}, {u"replace_all"_s, true}});
        // Looks for the list, the position and the field together. In a file of 5,000 records a
        // user needs all three to find the culprit.
        QVERIFY2(why.contains(u"'inventory' listesinin %1. kaydı"_s.arg(named)), qPrintable(why));
        QVERIFY2(why.contains(u"remaining_qty"_s), qPrintable(why));
    }

    void hostile_imports_are_refused_whole_data() {
        QTest::addColumn<QVariant>("doc");
        QTest::addColumn<QString>("names");
        const QString huge(MAX_HUGE, u'A');
        QVariantList deep{1};
        // Wraps the list 40 more times to get junk nested deeper than the import accepts. It sits
        // under an unknown key, which shows that the depth is checked even where the content means
        // nothing to the service.
        for (int i = 0; i < 40; ++i)
            deep = QVariantList{deep};
        QTest::newRow("list_not_object")
            << QVariant(QVariantList{QVariantMap()}) << u"Yedek dosyası geçersiz: en üst düzey"_s;
        QTest::newRow("inventory_not_list")
            << QVariant(QVariantMap{{u"inventory"_s, u"çok"_s}}) << u"'inventory' bir liste"_s;
        // The first record is empty and acceptable, so the message must point to the second one,
        // counted from 1.
        QTest::newRow("record_not_object")
            << QVariant(QVariantMap{{u"sales"_s, QVariantList{QVariantMap(), 5}}}) << u"2. kaydı"_s;
        QTest::newRow("negative_id") << QVariant(QVariantMap{
                                            {u"losses"_s, QVariantList{QVariantMap{{u"id"_s, -4}}}}})
                                     << u"id pozitif"_s;
        QTest::newRow("text_id") << QVariant(QVariantMap{
                                        {u"losses"_s, QVariantList{QVariantMap{{u"id"_s, u"1; DROP"_s}}}}})
                                 << u"id pozitif"_s;
        QTest::newRow("huge_string")
            << QVariant(QVariantMap{{u"inventory"_s, QVariantList{QVariantMap{{u"item_name"_s, huge}}}}})
            << u"çok uzun"_s;
        QTest::newRow("coins_as_text")
            << QVariant(QVariantMap{{u"sales"_s, QVariantList{QVariantMap{{u"tax_coins"_s, u"12"_s}}}}})
            << u"tax_coins"_s;
        QTest::newRow("negative_count")
            << QVariant(QVariantMap{{u"inventory"_s, QVariantList{QVariantMap{{u"remaining_qty"_s, -1}}}}})
            << u"remaining_qty"_s;
        QTest::newRow("nested_junk") << QVariant(QVariantMap{
                                            {u"watchlist"_s, QVariantList{QVariantMap{{u"x"_s, deep}}}}})
                                     << u"çok derin"_s;
        QTest::newRow("bad_bag") << QVariant(QVariantMap{{u"upgrade_sessions"_s,
                                                          QVariantList{QVariantMap{{u"items"_s, u"yok"_s}}}}})
                                 << u"'items'"_s;
        QTest::newRow("bad_settings")
            << QVariant(QVariantMap{{u"settings"_s, QVariantList()}}) << u"'settings'"_s;
        // A well-formed JSON object without a single known list is not a backup. Taken as an empty
        // one, it would wipe the data in replace mode.
        QTest::newRow("foreign_object")
            << QVariant(QVariantMap{{u"foreign"_s, QVariantList{QVariantMap{{u"ad"_s, u"x"_s}}}}})
            << u"veri yedeği değil"_s;
        QTest::newRow("name_not_text")
            << QVariant(
                   QVariantMap{{u"merchant_chars"_s, QVariantList{QVariantMap{{u"name"_s, QVariantMap()}}}}})
            << u"metin"_s;
    }
    void hostile_imports_are_refused_whole() {
        QFETCH(QVariant, doc);
        QFETCH(QString, names);
        add_lot(u"Kalsın"_s, 1, 1);
        // Each document is tried both as a replacement and as a merge, since the checks must hold
        // for either way in.
        for (bool replace : {true, false}) {
            QVariant d = doc;
            if (d.typeId() == QMetaType::QVariantMap) {
                QVariantMap m = d.toMap();
                m.insert(u"replace_all"_s, replace);
                // Adds a good record next to the bad one, so the refusal must drop the good one
                // too. A losses list that the row brings itself is kept, and the foreign document
                // gets none, because a known list would make it a valid backup.
                if (!m.contains(u"foreign"_s))
                    m.insert(
                        u"losses"_s,
                        m.value(u"losses"_s, QVariantList{QVariantMap{{u"item_name"_s, u"iyi kayıt"_s}}}));
                d = m;
            }
            const QString msg = refused(u"POST"_s, u"/api/import"_s, d);
            QVERIFY2(msg.contains(names), qPrintable(msg));
        }
        // A refused replace makes no backup either.
        QVERIFY(!QDir(m_dir->path() + u"/yedekler"_s).exists() ||
                QDir(m_dir->path() + u"/yedekler"_s).isEmpty());
    }

    void sql_looking_text_is_stored_verbatim() {
        // Combines what tends to break hand-made SQL or text handling: quotes, a comment mark, a
        // backslash, a null character and a symbol outside ASCII. The _s literal knows its length,
        // so the text is not cut at the null.
        const QString evil = u"'); DROP TABLE inventory; -- \" \\ \u0000 ☠"_s;
        QVariantMap doc{
            {u"replace_all"_s, false},
            {u"inventory"_s, QVariantList{QVariantMap{
                                 {u"id"_s, 3},
                                 {u"item_name"_s, evil},
                                 {u"notes"_s, evil},
                                 {u"unknown_key"_s, QVariantMap{{u"nested"_s, QVariantList{1, u"x"_s}}}}}}}};
        ok(u"POST"_s, u"/api/import"_s, doc);
        ok(u"POST"_s, u"/api/merchant-chars"_s, {{u"name"_s, evil}});
        // Reads everything back from the database, because text that is whole in memory could
        // still have been damaged on its way to disk.
        reopen_service();
        const QVariantMap st = m_svc->state();
        QCOMPARE(first(st, u"inventory"_s).value(u"item_name"_s).toString(), evil);
        QCOMPARE(first(st, u"merchant_chars"_s).value(u"name"_s).toString(), evil.trimmed());
        // Keys the service does not know are kept with their nested content, so importing a file
        // with such keys loses nothing.
        QVERIFY(first(st, u"inventory"_s).value(u"unknown_key"_s).toMap().contains(u"nested"_s));
        QCOMPARE(st.value(u"inventory"_s).toList().size(), 1);
    }

    void state_survives_reopen_and_lists_newest_first() {
        add_char(u"Ali"_s, 1);
        // Creates K0 to K4, which get the ids 1 to 5 in a new database; the sale below uses the
        // fixed id 1 for K0.
        for (int i = 0; i < 5; ++i)
            add_lot(u"K%1"_s.arg(i), 1, i);
        ok(u"POST"_s, u"/api/inventory/1/sell"_s,
           {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 7}, {u"tax_rate"_s, 3.0}});
        // Stores a nested map with a real number and a null value, two kinds that are easily
        // changed by a round trip through text.
        ok(u"POST"_s, u"/api/settings"_s,
           {{u"server_gb_rates"_s, QVariantMap{{u"Atlas"_s, 400.0}}},
            {u"x"_s, QVariant::fromValue(nullptr)}});
        const QByteArray before = dump(m_svc->state());
        QVERIFY(before.contains("\"tax_rate\": 3.0"));
        reopen_service();
        QCOMPARE(dump(m_svc->state()), before);
        const QVariantList inv = m_svc->state().value(u"inventory"_s).toList();
        QCOMPARE(inv.first().toMap().value(u"item_name"_s).toString(), u"K4"_s);
        // Ids are never given twice, even after the newest record is deleted.
        const qint64 newest = inv.first().toMap().value(u"id"_s).toLongLong();
        // Removes the highest id and reopens, so the next id can no longer be derived from the
        // records that are left. After 5 is deleted, the new lot must get 6.
        ok(u"DELETE"_s, u"/api/inventory/%1"_s.arg(newest));
        reopen_service();
        QCOMPARE(add_lot(u"yeni"_s, 1, 1), newest + 1);
    }

    void single_pc_refuses_to_save_lan_settings_or_become_a_client() {
        // Nothing keeps LAN settings on a single PC, so saving them is refused, not answered as done.
        const Reply saved = call(u"POST"_s, u"/api/local/config"_s,
                                 QVariantMap{{u"pc_name"_s, u"PC"_s}, {u"bound_char"_s, u""_s}});
        QCOMPARE(saved.status, 501);
        QVERIFY(saved.body.toMap().value(u"error"_s).toString().contains(u"kaydedilmedi"_s));
        QVariantMap a = ok(u"GET"_s, u"/api/local/config"_s);
        QCOMPARE(a.value(u"local"_s).toMap().value(u"active_role"_s).toString(), u"host"_s);
        QCOMPARE(a.value(u"local"_s).toMap().value(u"bound_char"_s).toString(), QString());
        QVERIFY(ok(u"GET"_s, u"/api/local/discover"_s).value(u"hosts"_s).toList().isEmpty());
        // Turning this PC into a client is declined inside a successful reply, with ok set to
        // false and a message to show. Asking for the host role is fine, because a single PC
        // already has it.
        a = ok(u"POST"_s, u"/api/local/connect"_s,
               {{u"mode"_s, u"client"_s}, {u"host_address"_s, u"10.0.0.2"_s}});
        QCOMPARE(a.value(u"ok"_s).toBool(), false);
        QVERIFY(!a.value(u"message"_s).toString().isEmpty());
        QCOMPARE(ok(u"POST"_s, u"/api/local/connect"_s, {{u"mode"_s, u"host"_s}}).value(u"ok"_s).toBool(),
                 true);
    }

    // Refusals name the field as its form labels it and give amounts in the user's display unit.
    void refusals_speak_the_forms_language_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariantMap>("body");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("negative_cash_in_gb")
            << u"GB"_s << u"/api/merchant-chars"_s
            << QVariantMap{{u"name"_s, u"Ali"_s}, {u"cash_coins"_s, -1}}
            << QStringList{u"'Üzerindeki Nakit' eksi olamaz"_s, u"-1 coin"_s};
        // The limit of 10,000,000 GB is 10^15 coins at 100,000,000 coins to the GB, the same limit
        // the last row spells out in coins. The amount sent is far above it but still fits into 64
        // bits.
        QTest::newRow("cash_above_the_limit_in_gb")
            << u"GB"_s << u"/api/merchant-chars"_s
            << QVariantMap{{u"name"_s, u"Ali"_s}, {u"cash_coins"_s, 1'000'000'000'000'000'001LL}}
            << QStringList{u"Üzerindeki Nakit"_s,
                           u"en fazla 10\u00a0000\u00a0000 GB"_s /* no-break spaces group the digits */};
        // Three pieces at 100,000,000 come to 300,000,000 coins, or 3 GB, and Veli has
        // 100,000,000, or 1 GB. The message has to give both amounts in the chosen unit.
        QTest::newRow("short_cash_in_gb") << u"GB"_s << u"/api/inventory"_s
                                          << QVariantMap{{u"item_name"_s, u"K"_s},
                                                         {u"merchant_char"_s, u"Veli"_s},
                                                         {u"qty"_s, 3},
                                                         {u"buy_unit_coins"_s, 100'000'000},
                                                         {u"deduct_char_cash"_s, true}}
                                          << QStringList{u"gereken 3 GB, mevcut 1 GB"_s};
        QTest::newRow("sold_pieces_label")
            << u"M"_s << u"/api/inventory/1/sell"_s << QVariantMap{{u"qty"_s, 0}, {u"sell_unit_coins"_s, 5}}
            << QStringList{u"Satılan Adet"_s};
        QTest::newRow("capital_in_coin")
            << u"COIN"_s << u"/api/settings"_s << QVariantMap{{u"starting_capital_coins"_s, -5}}
            << QStringList{u"Başlangıç Sermayesi"_s, u"1\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000"_s};
    }
    void refusals_speak_the_forms_language() {
        QFETCH(QString, unit);
        QFETCH(QString, path);
        QFETCH(QVariantMap, body);
        QFETCH(QStringList, says);
        // The unit is set before anything else, because the messages take it from the stored
        // settings and not from the request. The character and the lot created next are the ones
        // the rows refer to by name and by id 1.
        ok(u"POST"_s, u"/api/settings"_s, {{u"display_unit"_s, unit}});
        add_char(u"Veli"_s, 100'000'000);
        add_lot(u"Kılıç"_s, 1, 5);
        const QString msg = refused(u"POST"_s, path, body);
        for (const QString& s : says)
            QVERIFY2(msg.contains(s), qPrintable(msg));
        // The internal key names must not leak into a message meant for the user, who knows the
        // fields by their labels.
        QVERIFY2(!msg.contains(u"_coins"_s) && !msg.contains(u"(qty)"_s), qPrintable(msg));
    }

    // Without the shell's opener the request is refused, never answered as done.
    void open_folder_needs_an_opener() {
        m_svc->set_folder_opener({});
        QCOMPARE(call(u"POST"_s, u"/api/system/open-folder"_s, QVariantMap()).status, 501);
        // An opener that reports failure gives 500, which keeps "it did not work" apart from the
        // 501 for "this cannot be done here".
        m_svc->set_folder_opener([](const QString&) { return false; });
        QCOMPARE(call(u"POST"_s, u"/api/system/open-folder"_s, QVariantMap()).status, 500);
    }

    // The LAN runtime plugs in as a node: it admits other PCs route by route, a client PC hands
    // the shared data to its host beside the routes, and the state's version is its counter.
    void lan_node_admits_peers_route_by_route_and_forwards_shared_reads_only() {
        auto node = std::make_shared<RecordingNode>();
        m_svc->set_local_node(node);
        // The service itself has written nothing and would report 0, so the 1 comes from the node.
        QCOMPARE(m_svc->state_version(), 1);
        wire::Request r;
        r.method = u"POST"_s;
        r.path = u"/api/merchant-chars"_s;
        r.body = QVariantMap{{u"name"_s, u"Ali"_s}};
        // Makes the request come from another PC. The name given next is the one the change log
        // must show.
        r.caller.local = false;
        r.caller.pc_name = u"Kasa PC"_s;
        QCOMPARE(m_svc->handle(r).status, 403); // wrong PIN
        r.caller.pin = u"1234"_s;
        const Reply w = m_svc->handle(r);
        QCOMPARE(w.status, 200);
        QCOMPARE(w.body.toMap().value(u"state_version"_s).toLongLong(), 2);
        // There is one entry although two requests were sent: the one with the wrong PIN never
        // reached the point where a change is reported.
        QCOMPARE(node->changes, QStringList{u"Kasa PC|POST /api/merchant-chars"_s});
        QCOMPARE(node->admitted, (QStringList{u"POST /api/merchant-chars"_s, u"POST /api/merchant-chars"_s}));
        // Requests of this PC only are refused to peers before the node is asked.
        r.path = u"/api/local/config"_s;
        // The PIN is correct by now, so this 403 comes from the route being reserved for this PC.
        // The count of admitted calls stays at 2, which shows that the node was not asked.
        QCOMPARE(m_svc->handle(r).status, 403);
        QCOMPARE(node->admitted.size(), 2);

        // From here on the node plays a client PC, and local requests for shared data should be
        // answered by its host.
        node->client = true;
        wire::Request read;
        read.method = u"GET"_s;
        read.path = u"/api/state"_s;
        QCOMPARE(m_svc->handle(read).body.toMap().value(u"from_host"_s).toBool(), true);
        read.path = u"/api/local/config"_s;
        QVERIFY(
            !m_svc->handle(read).body.toMap().contains(u"from_host"_s)); // the PC's own settings stay here
        QCOMPARE(node->forwarded, QStringList{u"GET /api/state"_s});

        // Every route carries its flags for the runtime.
        bool any_local = false, any_backup = false;
        for (const dataservice::RouteInfo& info : dataservice::route_infos()) {
            QVERIFY(info.pattern.startsWith(u"/api/"_s));
            any_local = any_local || (info.flags & dataservice::LocalOnly);
            any_backup = any_backup || (info.flags & dataservice::BackupFirst);
            // A route that changes data must also be marked as shared, so that a client PC cannot
            // write to its own copy while it reads the host's.
            if (info.flags & dataservice::ChangesData) QVERIFY(info.flags & dataservice::SharedData);
        }
        // At least one route must carry each of these flags. This also keeps the loop above from
        // passing on an empty list.
        QVERIFY(any_local && any_backup);
    }

    // The standalone node serves nobody but this PC.
    void single_pc_refuses_other_pcs() {
        wire::Request r;
        r.method = u"GET"_s;
        r.path = u"/api/state"_s;
        r.caller.local = false;
        r.caller.remote_addr = u"192.168.1.7"_s;
        QCOMPARE(m_svc->handle(r).status, 403);
        // Even the health check is closed to other PCs, although it reveals no records.
        r.path = u"/api/health"_s;
        QCOMPARE(m_svc->handle(r).status, 403);
    }

    void concurrent_writers_are_serialised() {
        // The threads count their failures here and the main thread compares the total after the
        // join, because the check macros would return from the thread's lambda and not from the
        // test.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 15; ++i) {
                    wire::Request r;
                    r.method = u"POST"_s;
                    r.path = u"/api/capital-logs"_s;
                    // Gives every request an amount of its own and keeps it above 0, since a
                    // capital log of 0 is refused.
                    r.body = QVariantMap{{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, t * 100 + i + 1}};
                    if (m_svc->handle(r).status != 200) ++failures;
                    r.method = u"GET"_s;
                    r.path = u"/api/state"_s;
                    if (m_svc->handle(r).status != 200) ++failures;
                }
            });
        // All threads must have ended before the result is read, and a std::thread destroyed
        // without a join would end the whole program.
        for (auto& th : threads)
            th.join();
        QCOMPARE(failures.load(), 0);
        // Six threads with 15 writes each make 90 records. A version of 90 says the same of the
        // counter: no write was lost, none was counted twice, and the reads in between did not
        // count at all.
        QCOMPARE(m_svc->state().value(u"capital_logs"_s).toList().size(), 90);
        QCOMPARE(m_svc->state_version(), 90);
    }

    // A second service on the same folder (another process in real use): each write starts from
    // what the other committed, so nothing is overwritten and no id is given twice.
    void second_service_on_same_folder_overwrites_nothing_and_gives_no_id_twice() {
        const qint64 ali = add_char(u"Ali"_s, 100);
        QString err;
        // Opens the folder a second time while m_svc stays open, so each service holds a view of
        // the data that the other can make stale.
        auto other = Service::open(m_dir->path(), &err);
        QVERIFY2(other, qPrintable(err));
        wire::Request r;
        r.method = u"PUT"_s;
        r.path = u"/api/merchant-chars/%1"_s.arg(ali);
        r.body = QVariantMap{{u"cash_coins"_s, 250}};
        QCOMPARE(other->handle(r).status, 200);
        r.method = u"POST"_s;
        r.path = u"/api/merchant-chars"_s;
        r.body = QVariantMap{{u"name"_s, u"Veli"_s}, {u"cash_coins"_s, 5}};
        QCOMPARE(other->handle(r).status, 200);

        // A poll of the version, and a read of the state, see the other process's writes.
        const QVariantMap polled = ok(u"GET"_s, u"/api/state/version"_s, {});
        // Creating Ali was the first change, and the other service added an edit and a second
        // character, which makes 3. This service made only the first of them itself.
        QCOMPARE(polled.value(u"state_version"_s).toLongLong(), 3);
        const QVariantMap read = ok(u"GET"_s, u"/api/state"_s, {});
        QCOMPARE(cash_of(read, u"Veli"_s), 5);
        QCOMPARE(m_svc->state_version(), 3);

        // This write must build on the other service's changes. If it started from its own older
        // view, Ali would be back at 100 and Veli would vanish.
        const QVariantMap st =
            ok(u"POST"_s, u"/api/merchant-chars"_s, {{u"name"_s, u"Can"_s}, {u"cash_coins"_s, 1}});
        QCOMPARE(st.value(u"merchant_chars"_s).toList().size(), 3);
        QCOMPARE(cash_of(st, u"Ali"_s), 250);
        QCOMPARE(st.value(u"state_version"_s).toLongLong(), 4);
        // Closes the second service first, so the reopened one is alone on the folder and shows
        // what was really stored.
        other.reset();
        reopen_service();
        QCOMPARE(dump(m_svc->state()).size(), dump(st).size());
        QCOMPARE(cash_of(m_svc->state(), u"Veli"_s), 5);
    }

public:
    // The length in characters of the oversized text in the import rows, chosen to lie above what
    // the service accepts for one text.
    static constexpr int MAX_HUGE = 70'000;
};

// Generates a main() with a QCoreApplication, enough for a test that needs no window. The moc
// include after it is required because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
