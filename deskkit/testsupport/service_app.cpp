/*
 * Runs the shell double against a data service opened in a temporary folder. User operations go
 * through write, which shows a refusal as a warning and otherwise hands the answer to
 * apply_new_state. Seeding goes through must, which lets a refusal escape as an exception and only
 * replaces `state`, without rendering. Both use the same client, which is created only if the
 * service opened, so check ok() before calling either.
 */
#include "testsupport/service_app.h"

#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "uikit/messages.h"

using namespace Qt::StringLiterals;

namespace testsupport {

ServiceApp::ServiceApp() {
    m_service = dataservice::Service::open(m_dir.path(), &m_open_error);
    // Without a service there is no client: `api` is not set here, ok() is false and open_error()
    // holds the reason.
    if (!m_service) return;
    m_desk = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(m_service));
    api = m_desk.get();
    state = m_desk->get(u"/api/state"_s);
}

ServiceApp::~ServiceApp() {
    // `api` is a plain pointer into m_desk, so it is cleared before the client goes; the client
    // goes before this object's hold on the service.
    api = nullptr;
    m_desk.reset();
    m_service.reset();
}

// Runs fn, which sends one request and returns the new state. Only an ApiError is caught; the
// early return leaves `state` as it was. `what` titles the warning and is also passed on with the
// answer.
template <typename Fn> void ServiceApp::write(const QString& what, Fn&& fn) {
    QVariantMap answer;
    try {
        answer = fn();
    } catch (const datadesk::ApiError& e) {
        uikit::warning(&window, what, e.message());
        return;
    }
    apply_new_state(answer, what);
}

void ServiceApp::assign_inventory_char(qint64 inv_id, const QVariantMap& payload) {
    // Recorded before the request is sent, so the call is on record even when the service refuses
    // it.
    record(u"assign_inventory_char", {inv_id, payload});
    write(u"Çar Atama"_s, [&] { return m_desk->post(u"/api/inventory/%1/assign"_s.arg(inv_id), payload); });
}

void ServiceApp::update_merchant_char(qint64 char_id, const QVariantMap& changes) {
    record(u"update_merchant_char", {char_id, changes});
    write(u"Güncelleme Hatası"_s,
          [&] { return m_desk->put(u"/api/merchant-chars/%1"_s.arg(char_id), changes); });
}

void ServiceApp::sell_lot(const QVariantMap& inv) {
    const qint64 id = core::integer(inv, u"id"_s);
    // The price is the lot's own target; quantity, tax rate and date are fixed, so results do not
    // depend on the day of the run.
    const QVariantMap body{{u"qty"_s, 1},
                           {u"sell_unit_coins"_s, core::integer(inv, u"target_sell_unit_coins"_s)},
                           {u"tax_rate"_s, 3.0},
                           {u"sold_at"_s, u"2024-06-01 12:00:00"_s}};
    write(u"Satış"_s, [&] { return m_desk->post(u"/api/inventory/%1/sell"_s.arg(id), body); });
}

void ServiceApp::delete_lot(qint64 id) {
    write(u"Silme Hatası"_s, [&] { return m_desk->del(u"/api/inventory/%1"_s.arg(id)); });
}

void ServiceApp::delete_char(qint64 id, const QString&) {
    write(u"Silme Hatası"_s, [&] { return m_desk->del(u"/api/merchant-chars/%1"_s.arg(id)); });
}

void ServiceApp::delete_sale_record(qint64 id) {
    write(u"Silme Hatası"_s, [&] { return m_desk->del(u"/api/sales/%1"_s.arg(id)); });
}

// Any method other than POST and PUT is sent as a delete, and its body is dropped. An ApiError is
// not caught here, so a refused seed stops the test that asked for it.
QVariantMap ServiceApp::must(const QString& method, const QString& path, const QVariantMap& body) {
    QVariantMap st;
    if (method == u"POST"_s)
        st = m_desk->post(path, body);
    else if (method == u"PUT"_s)
        st = m_desk->put(path, body);
    else
        st = m_desk->del(path);
    return st;
}

qint64 ServiceApp::add_char(const QString& name, const QString& server, qint64 cash) {
    state = must(u"POST"_s, u"/api/merchant-chars"_s,
                 {{u"name"_s, name},
                  {u"server_name"_s, server},
                  {u"role"_s, u"Satıcı"_s},
                  {u"cash_coins"_s, cash},
                  {u"notes"_s, u""_s}});
    // The answer is the whole state, not the new id, so the id is looked up by name and server. If
    // two characters share both, the first in the list is returned.
    for (const QVariant& v : state.value(u"merchant_chars"_s).toList())
        if (v.toMap().value(u"name"_s).toString() == name &&
            v.toMap().value(u"server_name"_s).toString() == server)
            return v.toMap().value(u"id"_s).toLongLong();
    return -1;
}

qint64 ServiceApp::add_lot(const QString& name, qint64 qty, qint64 buy, const QString& ch,
                           const QVariantMap& extra) {
    QVariantMap body{{u"item_name"_s, name},
                     {u"upgrade_level"_s, u"+7"_s},
                     {u"category"_s, u"Silah"_s},
                     {u"server_name"_s, u"Atlas"_s},
                     {u"merchant_char"_s, ch},
                     {u"qty"_s, qty},
                     {u"buy_unit_coins"_s, buy},
                     {u"buy_type"_s, u"Buy Pazar"_s},
                     {u"target_sell_unit_coins"_s, 0},
                     {u"notes"_s, u""_s},
                     {u"bought_at"_s, u"2024-05-01 10:00:00"_s}};
    // Entries of `extra` replace the defaults above or add new keys; for example {"qty": 5}
    // overrides the qty argument.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body[it.key()] = it.value();
    state = must(u"POST"_s, u"/api/inventory"_s, body);
    // Stored newest first.
    return state.value(u"inventory"_s).toList().first().toMap().value(u"id"_s).toLongLong();
}

void ServiceApp::sell(qint64 lot, qint64 qty, qint64 unit_price) {
    state = must(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                 {{u"qty"_s, qty},
                  {u"sell_unit_coins"_s, unit_price},
                  {u"tax_rate"_s, 3.0},
                  {u"sold_at"_s, u"2024-06-01 12:00:00"_s}});
}

void ServiceApp::behind_the_back(const QString& method, const QString& path, const QVariantMap& body) {
    // A second client on the same service makes the change, so m_desk does not see the answer and
    // `state` stays behind until it is next fetched.
    datadesk::Datadesk other(std::make_shared<datadesk::InProcessTransport>(m_service));
    if (method == u"POST"_s)
        other.post(path, body);
    else if (method == u"PUT"_s)
        other.put(path, body);
    else
        other.del(path);
}

} // namespace testsupport
