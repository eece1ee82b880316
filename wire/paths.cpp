/*
 * Builds request paths as plain text, without touching the network or checking that a record
 * exists. Fixed routes are a constant word after the shared "/api/" prefix; routes about one
 * record go through `under`, which puts the id after a collection name and, if asked, an action
 * after that. `of` takes the other way, filling the holes of a route text given by the caller.
 * Both write ids with `id_text`, so an id looks the same whichever way its path was made.
 */
#include "wire/paths.h"

using namespace Qt::StringLiterals;

namespace wire::paths {
namespace {
QString api() {
    return u"/api/"_s;
}

// `head` has no slash at either end, since both are added here: under("sales", 6) gives
// "/api/sales/6".
QString under(const QString& head, qint64 id) {
    return api() + head + u'/' + id_text(id);
}
QString under(const QString& head, qint64 id, const QString& tail) {
    return under(head, id) + u'/' + tail;
}
} // namespace

QString id_text(qint64 id) {
    return QString::number(id);
}

// Copies the route piece by piece, swapping each "{id}" for the next id in order. The caller must
// pass as many ids as there are holes, and a route without a leading slash, as the prefix ends in
// one.
QString of(QStringView route, std::initializer_list<qint64> ids) {
    QString out = api();
    const qint64* next = ids.begin();
    for (qsizetype at = 0; at < route.size();) {
        const qsizetype hole = route.indexOf(u"{id}", at);
        if (hole < 0) {
            // No hole is left, so the rest is copied as it stands; a route without holes comes
            // here on the first pass.
            out += route.mid(at);
            break;
        }
        out += route.mid(at, hole - at);
        Q_ASSERT(next != ids.end());
        // With asserts compiled out, a hole with no id left becomes 0 rather than reading past the
        // end of the list.
        out += id_text(next != ids.end() ? *next++ : 0);
        // Steps over the four characters of "{id}". For "inventory/{id}/sell" the hole is at 10,
        // so the next search starts at 14, on "/sell".
        at = hole + 4;
    }
    Q_ASSERT(next == ids.end());
    return out;
}

QString state() {
    return api() + u"state"_s;
}
QString state_version() {
    return api() + u"state/version"_s;
}
QString health() {
    return api() + u"health"_s;
}

QString inventory() {
    return api() + u"inventory"_s;
}
QString inventory(qint64 id) {
    return under(u"inventory"_s, id);
}
QString inventory_sell(qint64 id) {
    return under(u"inventory"_s, id, u"sell"_s);
}
QString inventory_assign(qint64 id) {
    return under(u"inventory"_s, id, u"assign"_s);
}
QString inventory_quick_flip() {
    return api() + u"inventory/quick-flip"_s;
}
QString sale(qint64 id) {
    return under(u"sales"_s, id);
}
QString merchant_chars() {
    return api() + u"merchant-chars"_s;
}
QString merchant_char(qint64 id) {
    return under(u"merchant-chars"_s, id);
}
QString upgrades() {
    return api() + u"upgrades"_s;
}
QString upgrade(qint64 id) {
    return under(u"upgrades"_s, id);
}
QString losses() {
    return api() + u"losses"_s;
}
QString loss(qint64 id) {
    return under(u"losses"_s, id);
}

QString upgrade_sessions() {
    return api() + u"upgrade-sessions"_s;
}
QString upgrade_session(qint64 id) {
    return under(u"upgrade-sessions"_s, id);
}
QString session_items(qint64 session_id) {
    return under(u"upgrade-sessions"_s, session_id, u"items"_s);
}
// `under` takes a single id, so the second one is appended to the path of the session's items: 7
// and 42 give "/api/upgrade-sessions/7/items/42".
QString session_item(qint64 session_id, qint64 item_id) {
    return session_items(session_id) + u'/' + id_text(item_id);
}
QString session_bulk_status(qint64 session_id) {
    return under(u"upgrade-sessions"_s, session_id, u"bulk-status"_s);
}
QString session_clone(qint64 session_id) {
    return under(u"upgrade-sessions"_s, session_id, u"clone"_s);
}
QString session_reopen(qint64 session_id) {
    return under(u"upgrade-sessions"_s, session_id, u"reopen"_s);
}
QString session_finalize(qint64 session_id) {
    return under(u"upgrade-sessions"_s, session_id, u"finalize"_s);
}

QString price_history() {
    return api() + u"price-history"_s;
}
QString price_history(qint64 id) {
    return under(u"price-history"_s, id);
}
QString watchlist() {
    return api() + u"watchlist"_s;
}
QString watchlist(qint64 id) {
    return under(u"watchlist"_s, id);
}
QString custom_items() {
    return api() + u"custom-items"_s;
}
QString custom_item(qint64 id) {
    return under(u"custom-items"_s, id);
}
QString capital_logs() {
    return api() + u"capital-logs"_s;
}
QString capital_log(qint64 id) {
    return under(u"capital-logs"_s, id);
}

QString settings() {
    return api() + u"settings"_s;
}
QString backup_now() {
    return api() + u"backup-now"_s;
}
QString export_json() {
    return api() + u"export/json"_s;
}
QString import_data() {
    return api() + u"import"_s;
}
QString reset_data() {
    return api() + u"reset-data"_s;
}
QString local_config() {
    return api() + u"local/config"_s;
}
QString local_discover() {
    return api() + u"local/discover"_s;
}
QString local_connect() {
    return api() + u"local/connect"_s;
}
QString open_folder() {
    return api() + u"system/open-folder"_s;
}

} // namespace wire::paths
