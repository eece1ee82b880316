// Merchant characters: unique per server, and a new nick follows into the records that name it.
#include "dataservice/books/books.h"

#include "dataservice/books/booking.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const RecordKind& chars() {
    return record_kind(MerchantChars);
}

constexpr const char16_t* CHAR_FIELDS[] = {u"name", u"server_name", u"role", u"cash_coins", u"notes"};

// Name and server together form the key, so the same name may stand on two servers. A record being
// edited passes its own id as except and so does not collide with itself; a new one has no id yet
// and passes 0.
void check_unique_char(const Work& w, const QString& name, const QString& server, qint64 except) {
    for (const QVariant& v : w.list(MerchantChars)) {
        const Record c(MerchantChars, v.toMap());
        if (c.id() != except && c.text(K::name) == name && c.text(K::server_name) == server)
            refuse(core::rules::field_taken(chars().labels.value(K::name), name,
                                            u"'%1' sunucusunda bu adla bir pazar çarı var"_s.arg(server)));
    }
}

// Records name a character by text, not by id, so a new nick has to be written into them one by
// one. Matching on the server as well leaves the rows of a namesake on another server alone.
void rename_char(Work& w, const QString& from, const QString& to, const QString& server) {
    for (Kind k : {Inventory, Sales}) {
        // A local list keeps the loop steady while w.put changes the stored records.
        const QVariantList list = w.list(k);
        for (const QVariant& v : list) {
            QVariantMap r = v.toMap();
            const Record rec(k, r);
            if (rec.text(K::merchant_char) != from || rec.text(K::server_name) != server) continue;
            r.insert(K::merchant_char, to);
            w.put(k, r);
        }
    }
    const QVariantList sessions = w.list(UpgradeSessions);
    for (const QVariant& v : sessions) {
        QVariantMap s = v.toMap();
        const Record session(UpgradeSessions, s);
        // The server is tested once for the whole session; the bag items below are then matched by
        // name alone.
        if (session.text(K::server_name) != server) continue;
        const qint64 sid = session.id();
        if (session.text(u"default_target_char"_s) == from) {
            s.insert(u"default_target_char"_s, to);
            w.put(UpgradeSessions, s);
        }
        for (const QVariant& iv : s.value(K::items).toList()) {
            QVariantMap it = iv.toMap();
            if (Record(BagItems, it).text(u"target_merchant_char"_s) != from) continue;
            it.insert(u"target_merchant_char"_s, to);
            w.put_item(sid, it);
        }
    }
}

} // namespace

void post_char(Work& w, const Body& b) {
    const Input in = input_for(w, b, MerchantChars);
    QVariantMap c = without_worked(chars(), b);
    read_fields(chars(), in, c, true, CHAR_FIELDS, w.settings());
    // put_char applies the same default, but only when the body sends a blank role.
    if (Record(MerchantChars, c).text(u"role"_s).isEmpty()) c.insert(u"role"_s, u"Sell Pazar"_s);
    check_unique_char(w, c.value(K::name).toString(), c.value(K::server_name).toString(), 0);
    w.add(MerchantChars, c);
}

void put_char(Work& w, qint64 id, const Body& b) {
    const Input in = input_for(w, b, MerchantChars);
    QVariantMap c = w.need(MerchantChars, id);
    const Record before(MerchantChars, c);
    const QString old_name = before.text(K::name);
    const QString old_server = before.text(K::server_name);
    const Body clean = without_worked(chars(), b);
    for (auto it = clean.constBegin(); it != clean.constEnd(); ++it)
        c.insert(it.key(), it.value());
    read_fields(chars(), in, c, false, CHAR_FIELDS, w.settings());
    if (in.contains(u"role"_s) && Record(MerchantChars, c).text(u"role"_s).isEmpty())
        c.insert(u"role"_s, u"Sell Pazar"_s);
    // The body's keys were merged in above, so the id is set again to keep the put on the record
    // that was asked for.
    c.insert(K::id, id);
    const Record now(MerchantChars, c);
    const QString name = now.text(K::name);
    const QString server = now.text(K::server_name);
    // Edits that leave name and server as they were skip the check.
    if (name != old_name || server != old_server) check_unique_char(w, name, server, id);
    w.put(MerchantChars, c);
    // The dependent rows still carry the server stored before this edit, so they are looked up by
    // that one.
    if (name != old_name) rename_char(w, old_name, name, old_server);
}

} // namespace dataservice::detail
