// Every path builder against the real data service: the text is the route's, and the service knows it.
#include "wire/paths.h"
#include "wire/protocol.h"

#include "dataservice/dataservice.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
namespace paths = wire::paths;

// Checks the builders in two steps: first how ids are written, then each table row's path, as text
// and as a request to a real service. Qt Test runs `every_path_is_a_route` once per row of the
// function with the same name plus "_data", so the two names must change together. Each row opens
// its own service in its own temporary folder, so what one request writes can't reach the next.
class TestPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ids_are_canonical_decimals() {
        QCOMPARE(paths::id_text(12), u"12"_s);
        QCOMPARE(paths::id_text(0), u"0"_s);
        QCOMPARE(paths::id_text(-3), u"-3"_s);
        // The largest qint64 must keep all 19 digits; a detour through int or double on the way to
        // text would show here.
        QCOMPARE(paths::id_text(std::numeric_limits<qint64>::max()), u"9223372036854775807"_s);
        // Two different ids, so that swapping session and item would change the text.
        QCOMPARE(paths::session_item(7, 42), u"/api/upgrade-sessions/7/items/42"_s);
    }

    // The column names are the keys that QFETCH looks up, and each row must supply its values in
    // this same order and type.
    void every_path_is_a_route_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        // The row's name is what a failure is reported under. The expected text is spelled out by
        // hand in every row, so a mistake in a shared helper such as `under` can't slip into both
        // sides of the comparison.
        const auto row = [](const char* name, const char* method, const QString& path, const char* text) {
            QTest::newRow(name) << QString::fromLatin1(method) << path << QString::fromLatin1(text);
        };
        row("state", "GET", paths::state(), "/api/state");
        row("state version", "GET", paths::state_version(), "/api/state/version");
        row("health", "GET", paths::health(), "/api/health");
        row("new stock", "POST", paths::inventory(), "/api/inventory");
        // The ids in these rows are arbitrary: no record is created first, and a refusal because
        // the record is missing still passes.
        row("stock entry", "PUT", paths::inventory(5), "/api/inventory/5");
        row("sell stock", "POST", paths::inventory_sell(5), "/api/inventory/5/sell");
        row("assign stock", "POST", paths::inventory_assign(5), "/api/inventory/5/assign");
        // The fixed word stands where the rows above have an id, so the service has to tell
        // "/api/inventory/quick-flip" from "/api/inventory/5".
        row("quick flip", "POST", paths::inventory_quick_flip(), "/api/inventory/quick-flip");
        row("sale", "PUT", paths::sale(6), "/api/sales/6");
        row("new character", "POST", paths::merchant_chars(), "/api/merchant-chars");
        row("character", "DELETE", paths::merchant_char(7), "/api/merchant-chars/7");
        row("new upgrade", "POST", paths::upgrades(), "/api/upgrades");
        row("upgrade", "PUT", paths::upgrade(8), "/api/upgrades/8");
        row("new loss", "POST", paths::losses(), "/api/losses");
        row("loss", "DELETE", paths::loss(9), "/api/losses/9");
        row("new session", "POST", paths::upgrade_sessions(), "/api/upgrade-sessions");
        row("session", "PUT", paths::upgrade_session(3), "/api/upgrade-sessions/3");
        row("new bag item", "POST", paths::session_items(3), "/api/upgrade-sessions/3/items");
        // Session 3 and item 4 differ on purpose of order: swapped, they would read
        // "/api/upgrade-sessions/4/items/3".
        row("bag item", "PUT", paths::session_item(3, 4), "/api/upgrade-sessions/3/items/4");
        row("bulk status", "POST", paths::session_bulk_status(3), "/api/upgrade-sessions/3/bulk-status");
        row("clone", "POST", paths::session_clone(3), "/api/upgrade-sessions/3/clone");
        row("reopen", "POST", paths::session_reopen(3), "/api/upgrade-sessions/3/reopen");
        row("finalize", "POST", paths::session_finalize(3), "/api/upgrade-sessions/3/finalize");
        row("new archived price", "POST", paths::price_history(), "/api/price-history");
        row("archived price", "DELETE", paths::price_history(2), "/api/price-history/2");
        row("new reference price", "POST", paths::watchlist(), "/api/watchlist");
        row("reference price", "PUT", paths::watchlist(2), "/api/watchlist/2");
        row("new custom item", "POST", paths::custom_items(), "/api/custom-items");
        row("custom item", "DELETE", paths::custom_item(2), "/api/custom-items/2");
        row("new capital movement", "POST", paths::capital_logs(), "/api/capital-logs");
        row("capital movement", "DELETE", paths::capital_log(2), "/api/capital-logs/2");
        row("settings", "POST", paths::settings(), "/api/settings");
        row("backup", "POST", paths::backup_now(), "/api/backup-now");
        row("export", "GET", paths::export_json(), "/api/export/json");
        row("import", "POST", paths::import_data(), "/api/import");
        row("reset", "POST", paths::reset_data(), "/api/reset-data");
        row("LAN summary", "GET", paths::local_config(), "/api/local/config");
        row("LAN discovery", "GET", paths::local_discover(), "/api/local/discover");
        row("LAN connect", "POST", paths::local_connect(), "/api/local/connect");
        row("open folder", "POST", paths::open_folder(), "/api/system/open-folder");
    }

    // A refusal of the empty body or of an unknown record is fine; an unknown route is not.
    void every_path_is_a_route() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, text);
        // A wrong text ends the row here, before any service is opened.
        QCOMPARE(path, text);
        // Declared ahead of the service because locals are destroyed in reverse order: the folder
        // is removed only after `service` has gone out of scope.
        QTemporaryDir dir;
        QString err;
        const auto service = dataservice::Service::open(dir.path(), &err);
        // Must come before the call below: a failed open ends the row with the reason in `err`
        // instead of using a null service.
        QVERIFY2(service, qPrintable(err));
        wire::Request req;
        req.method = method;
        req.path = path;
        // An empty map is still a valid body, unlike a default QVariant, so writes arrive as the
        // map that Request promises. The caller stays at its defaults, a local one in-process.
        req.body = QVariantMap();
        const wire::Reply reply = service->handle(req);
        // An answer without "error" gives an empty string here and so passes the check below.
        const QString answer = reply.body.toMap().value(u"error"_s).toString();
        // Tells an unknown route by the wording of the error, not by the status, and this text
        // must therefore follow the service's message if that changes. The match starts at the
        // second letter, so a capital or small first letter makes no difference.
        QVERIFY2(!answer.contains(u"ndpoint bulunamad"_s), qPrintable(answer));
    }
};

// Runs under a QCoreApplication, so no display is needed. The include after it brings in moc's
// output, which a Q_OBJECT class defined in a .cpp needs in order to link.
QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
