#pragma once
// Every request path of the data service, built in one place. Ids are written as canonical
// decimals ("12", "-3"), never with signs, blanks or leading zeros of their own.
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <initializer_list>

namespace wire::paths {

QString id_text(qint64 id);

// A route of the service's table ("inventory/{id}/sell") as a path, each "{id}" in turn taking the
// next of `ids`: of(u"upgrade-sessions/{id}/items/{id}", {7, 42}) == "/api/upgrade-sessions/7/items/42".
QString of(QStringView route, std::initializer_list<qint64> ids = {});

QString state();         // GET the whole AppState
QString state_version(); // GET {"state_version": n}
QString health();

QString inventory();                 // POST a new stock entry
QString inventory(qint64 id);        // PUT, DELETE
QString inventory_sell(qint64 id);   // POST a sale of that entry
QString inventory_assign(qint64 id); // POST a move to a merchant character
QString inventory_quick_flip();      // POST a quick buy-and-sell
QString sale(qint64 id);             // PUT, DELETE
QString merchant_chars();            // POST
QString merchant_char(qint64 id);    // PUT, DELETE
QString upgrades();                  // POST a single upgrade attempt
QString upgrade(qint64 id);          // PUT, DELETE
QString losses();                    // POST
QString loss(qint64 id);             // PUT, DELETE

QString upgrade_sessions();                              // POST
QString upgrade_session(qint64 id);                      // PUT, DELETE
QString session_items(qint64 session_id);                // POST a bag item
QString session_item(qint64 session_id, qint64 item_id); // PUT, DELETE
QString session_bulk_status(qint64 session_id);          // POST
QString session_clone(qint64 session_id);                // POST
QString session_reopen(qint64 session_id);               // POST
QString session_finalize(qint64 session_id);             // POST

QString price_history();          // POST
QString price_history(qint64 id); // PUT, DELETE
QString watchlist();              // POST
QString watchlist(qint64 id);     // PUT, DELETE
QString custom_items();           // POST
QString custom_item(qint64 id);   // PUT, DELETE
QString capital_logs();           // POST
QString capital_log(qint64 id);   // PUT, DELETE

QString settings();       // POST the changed settings
QString backup_now();     // POST
QString export_json();    // GET
QString import_data();    // POST
QString reset_data();     // POST
QString local_config();   // GET this PC's LAN summary, POST its settings
QString local_discover(); // GET
QString local_connect();  // POST
QString open_folder();    // POST

} // namespace wire::paths
