// What the service stores adds up: every state it accepted exports and re-imports to the same
// state, and imports, writes and paths that do not add up are refused whole, leaving the state
// byte-identical. Also the storage's own guards: backups kept in bounds, damaged and read-only
// files reported with the way back, reads that never wait behind a write.
#include "dataservice/dataservice.h"

#include "core/clock.h"
#include "core/json.h"

#include <QCborValue>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using dataservice::Service;
using wire::Reply;

namespace {

// The record lists a state holds, by key. sizes() counts them and the merge test walks them;
// settings is a map, not a list, so the round-trip test adds it by hand.
const QStringList LISTS{u"inventory"_s,    u"sales"_s,       u"merchant_chars"_s, u"upgrade_sessions"_s,
                        u"upgrades"_s,     u"losses"_s,      u"price_history"_s,  u"watchlist"_s,
                        u"capital_logs"_s, u"custom_items"_s};

// Unlike data_of(), this keeps the version and the path, so refused() also notices a request that
// was turned down but still moved state_version.
QByteArray dump(const QVariantMap& st) {
    return core::write_json(st);
}

// The data of a state: what an export carries, without the version and the file's path.
QByteArray data_of(const QVariantMap& st) {
    // A copy, so the caller's state keeps both keys. Two services in different folders differ in
    // db_path, and their versions count different histories, so neither may take part in a
    // comparison.
    QVariantMap m = st;
    m.remove(u"state_version"_s);
    m.remove(u"db_path"_s);
    return core::write_json(m);
}

// Hands the request straight to Service::handle, with no network between. The service is a
// parameter because several tests drive two at once; the member call() of the test class forwards
// here with m_svc.
Reply call(Service& svc, const QString& method, const QString& path, const QVariant& body = QVariant()) {
    wire::Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    return svc.handle(r);
}

// The newest record when called right after a write that adds one, since the service puts new
// records in front. An empty or absent list gives an empty map, from which id_of() then reads 0.
QVariantMap first(const QVariantMap& st, const QString& list) {
    return st.value(list).toList().value(0).toMap();
}

// A record without an id reads as 0, which the import test below expects to be refused as an id.
qint64 id_of(const QVariant& rec) {
    return rec.toMap().value(u"id"_s).toLongLong();
}

// Looks a record up by id rather than by place, because merges add records in front and shift the
// rest. An empty map means no such record.
QVariantMap by_id(const QVariantMap& st, const QString& list, qint64 id) {
    for (const QVariant& v : st.value(list).toList())
        if (v.toMap().value(u"id"_s).toLongLong() == id) return v.toMap();
    return {};
}

// Random but repeatable writes of every family, with extra fields a newer peer might send.
class Writer {
public:
    // The seed fixes the random sequence, so a failing seed can be run again. The standard leaves
    // the mapping of std::uniform_int_distribution to the library, so another standard library may
    // give other writes for the same seed.
    Writer(Service& svc, unsigned seed) : m_svc(svc), m_rng(seed) {}

    // A step is one draw of the switch in step(). It can send several requests or none, so steps
    // and accepted requests are not the same number.
    void run(int steps) {
        for (int i = 0; i < steps; ++i)
            step();
    }
    // Counts replies with status 200. Refusals are expected and pass without notice, so the caller
    // checks this figure to be sure enough writes took effect.
    int accepted = 0;

private:
    // Gives 0 to n - 1, both included. n must be at least 1: with 0 the range would run from 0 to
    // -1, which the distribution does not allow.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // From 0 to 5,000,000, and one time in four a thousandfold, so up to 5,000,000,000. That is
    // past 32 bits, hence qint64 throughout. Callers that need a price above zero add 1.
    qint64 amount() {
        return std::uniform_int_distribution<qint64>(0, 5'000'000)(m_rng) * (pick(4) == 0 ? 1000 : 1);
    }
    bool coin() { return pick(2) == 0; }
    // The list must not be empty. A value listed twice is drawn twice as often, which
    // session_story() uses for "passed".
    template <typename T> T one(const QList<T>& l) { return l.at(pick(int(l.size()))); }

    // Reads the state anew at every call, so ids are picked from what the service holds after the
    // previous write.
    QVariantList list(const QString& key) { return m_svc.state().value(key).toList(); }
    // With an empty list it gives a number from 1 to 5 that names no record there, so requests for
    // records that do not exist are part of the mix too.
    qint64 any_id(const QString& key) {
        const QVariantList l = list(key);
        return l.isEmpty() ? 1 + pick(5) : id_of(l.at(pick(int(l.size()))));
    }
    // A lot with pieces left, when there is one.
    qint64 open_lot() {
        // Lots sold out or used up are left out so that sales and upgrades often succeed. With no
        // open lot it falls back to any_id(), and the request may then be refused.
        QList<qint64> ids;
        for (const QVariant& v : list(u"inventory"_s))
            if (v.toMap().value(u"remaining_qty"_s).toLongLong() > 0) ids.append(id_of(v));
        return ids.isEmpty() ? any_id(u"inventory"_s) : ids.at(pick(int(ids.size())));
    }

    // A bulk session from start to finish, sometimes with items pulled from stock.
    void session_story() {
        // Uses call() rather than send() because the reply is needed for the new session's id. The
        // random steps of step() rarely carry one session through items, results and finalize in
        // order, so this does it in one go.
        const Reply r = call(m_svc, u"POST"_s, u"/api/upgrade-sessions"_s,
                             QVariantMap{{u"title"_s, u"S%1"_s.arg(pick(9))},
                                         {u"scroll_bought_qty"_s, 10 + pick(10)},
                                         {u"scroll_unit_coins"_s, amount()},
                                         {u"default_target_char"_s, char_name()},
                                         {u"server_name"_s, server()},
                                         {u"cost_allocation_mode"_s,
                                          coin() ? u"absorb_into_passed"_s : u"split_burn_to_loss"_s}});
        if (r.status != 200) return;
        ++accepted;
        // The new session stands first in the list of the returned state.
        const qint64 sid = id_of(first(r.body.toMap(), u"upgrade_sessions"_s));
        // n is drawn once in the loop's initializer, 1 to 3 items. Drawn in the condition it would
        // change on every round.
        for (int i = 0, n = 1 + pick(3); i < n; ++i)
            send(u"POST"_s, u"/api/upgrade-sessions/%1/items"_s.arg(sid),
                 {{u"item_name"_s, name()},
                  {u"qty"_s, 1 + pick(2)},
                  {u"base_cost_coins"_s, amount()},
                  {u"target_sell_coins"_s, amount() + 1},
                  {u"target_merchant_char"_s, char_name()},
                  {u"sell_disposition"_s, coin() ? u"sold_immediately"_s : u"list_on_market"_s},
                  {u"source_inventory_id"_s, coin() ? QVariant(open_lot()) : QVariant()}});
        // The item ids come from the stored session, since send() gives no reply back. toList()
        // yields a copy, so the updates inside the loop do not disturb the iteration. "passed"
        // stands twice among four values, so about half the items pass.
        for (const QVariant& it : first(m_svc.state(), u"upgrade_sessions"_s).value(u"items"_s).toList())
            send(u"PUT"_s, u"/api/upgrade-sessions/%1/items/%2"_s.arg(sid).arg(id_of(it)),
                 {{u"status"_s, one<QString>({u"passed"_s, u"passed"_s, u"burned"_s, u"skipped"_s})}});
        // The leftover is 0 to 4 of 20 bought, so these two figures always agree; an import with
        // more left than bought is refused in a test below.
        send(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid),
             {{u"scroll_bought_qty"_s, 20},
              {u"scroll_leftover_qty"_s, pick(5)},
              {u"sync_char_cash"_s, coin()}});
    }
    // A small pool, so names repeat and records of the same item meet. The letters outside ASCII
    // take several bytes in UTF-8, which the export and the import must carry unchanged.
    QString name() { return one<QString>({u"Kılıç"_s, u"Kalkan"_s, u"Zırh ✨"_s, u"Yüzük"_s, u"Kolye"_s}); }
    // The empty name stands for a record without a character and also makes some requests to add a
    // character that the service may turn down.
    QString char_name() { return one<QString>({u"Ali"_s, u"Veli"_s, u"Can"_s, u""_s}); }
    QString server() { return one<QString>({u"Atlas"_s, u"Zero"_s}); }

    // Keys the service keeps as they came.
    void extras(QVariantMap& b) {
        // One body in five gets no extra key. The others get a text, a coin amount, a nested map
        // or a null, so that kinds of value the service has no field for take part in the round
        // trip.
        switch (pick(5)) {
        case 0:
            b.insert(u"peer_note"_s, u"yeni sürüm alanı"_s);
            break;
        case 1:
            // Must be a whole number: the same key given as text is refused in the table of writes
            // that do not add up.
            b.insert(u"bonus_coins"_s, amount());
            break;
        case 2:
            // A list, a map and a map inside the list, with whole, fractional, true and text
            // values. This stays far below the nesting of 17 lists that a later test expects to be
            // refused.
            b.insert(u"meta"_s, QVariantMap{{u"a"_s, QVariantList{1, u"x"_s, QVariantMap{{u"b"_s, true}}}},
                                            {u"r"_s, 2.5}});
            break;
        case 3:
            // The key is present with a null value, which differs from a missing key and must
            // still be there after export and import.
            b.insert(u"flag"_s, QVariant::fromValue(nullptr));
            break;
        default:
            break;
        }
    }

    // The body is taken by value because extras() may add to it. The extra key goes along with any
    // method, DELETE included. A refusal is no error here; it just does not count.
    void send(const QString& method, const QString& path, QVariantMap body = QVariantMap()) {
        extras(body);
        if (call(m_svc, method, path, body).status == 200) ++accepted;
    }

    void step() {
        // The ids are drawn before the branch is known, from the state as it is now. A branch that
        // sends two requests uses ids that may be out of date for the second.
        const qint64 lot = open_lot(), sale = any_id(u"sales"_s), ch = any_id(u"merchant_chars"_s);
        const qint64 up = any_id(u"upgrades"_s), ses = any_id(u"upgrade_sessions"_s);
        // Values 0 to 26. Kinds with two labels come up twice as often, and 23 has no label of its
        // own, so it ends in the default branch with the settings.
        switch (pick(27)) {
        case 0:
        case 1:
            // Cash reaches 50,000,000,000 here, ten times the largest amount(). The note has
            // blanks around it, so whatever form the service stores must be the form that comes
            // back from an import.
            send(u"POST"_s, u"/api/merchant-chars"_s,
                 {{u"name"_s, char_name()},
                  {u"server_name"_s, server()},
                  {u"cash_coins"_s, amount() * 10},
                  {u"notes"_s, u" n "_s}});
            break;
        case 2:
        case 3:
            // The image is either a short data URL or an empty string, so both forms of the field
            // go through the export.
            send(u"POST"_s, u"/api/inventory"_s,
                 {{u"item_name"_s, name()},
                  {u"upgrade_level"_s, u"+7"_s},
                  {u"qty"_s, 1 + pick(6)},
                  {u"buy_unit_coins"_s, amount()},
                  {u"merchant_char"_s, char_name()},
                  {u"server_name"_s, server()},
                  {u"deduct_char_cash"_s, coin()},
                  {u"custom_image"_s, coin() ? u"data:image/png;base64,AAAA"_s : QString()}});
            break;
        case 4:
        case 5:
            // One or two pieces may be asked of a lot that has one left, so some of these sales
            // ask for more than there is.
            send(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                 {{u"qty"_s, 1 + pick(2)},
                  {u"sell_unit_coins"_s, amount() + 1},
                  {u"tax_rate"_s, double(pick(4))},
                  {u"sync_char_cash"_s, coin()}});
            break;
        case 6:
            send(u"POST"_s, u"/api/inventory/quick-flip"_s,
                 {{u"item_name"_s, name()},
                  {u"qty"_s, 1 + pick(3)},
                  {u"buy_unit_coins"_s, amount()},
                  {u"sell_unit_coins"_s, amount() + 1},
                  {u"merchant_char"_s, char_name()},
                  {u"sync_char_profit"_s, coin()}});
            break;
        case 7:
            send(u"POST"_s, u"/api/inventory/%1/assign"_s.arg(lot),
                 {{u"merchant_char"_s, char_name()}, {u"qty"_s, 1 + pick(3)}});
            break;
        case 8:
            // Remaining is 0 to 3 and total 3 to 6, so the two never contradict each other. They
            // may still disagree with sales already made from the lot, which is for the service to
            // judge.
            send(u"PUT"_s, u"/api/inventory/%1"_s.arg(lot),
                 {{u"buy_unit_coins"_s, amount()},
                  {u"remaining_qty"_s, pick(4)},
                  {u"total_qty"_s, 3 + pick(4)}});
            break;
        case 9:
            // Edits and deletions of sales matter to the round trip because a sale can be tied to
            // a lot or to a booking.
            if (coin())
                send(u"PUT"_s, u"/api/sales/%1"_s.arg(sale),
                     {{u"qty"_s, 1 + pick(3)}, {u"sell_unit_coins"_s, amount()}});
            else
                send(u"DELETE"_s, u"/api/sales/%1"_s.arg(sale));
            break;
        case 10: {
            // Drawn into a variable of its own, and the case has braces: without them the jump to
            // a later label would cross this initialization, which C++ does not allow.
            const bool ok = coin();
            send(u"POST"_s, u"/api/upgrades"_s,
                 {{u"item_name"_s, name()},
                  {u"is_success"_s, ok},
                  {u"sell_disposition"_s, coin() ? u"sold_immediately"_s : u"list_on_market"_s},
                  {u"target_or_sell_coins"_s, amount() + 1},
                  {u"item_base_cost_coins"_s, amount()},
                  {u"scroll_qty"_s, pick(5)},
                  {u"scroll_unit_coins"_s, amount()},
                  {u"source_inventory_id"_s, coin() ? QVariant(lot) : QVariant()}});
            break;
        }
        case 11:
            if (coin())
                send(u"PUT"_s, u"/api/upgrades/%1"_s.arg(up), {{u"extra_material_coins"_s, amount()}});
            else
                send(u"DELETE"_s, u"/api/upgrades/%1"_s.arg(up));
            break;
        case 12:
            // The loss may be 0 coins, while the capital entry below is at least 1.
            send(u"POST"_s, u"/api/losses"_s, {{u"item_name"_s, name()}, {u"loss_coins"_s, amount()}});
            send(u"POST"_s, u"/api/capital-logs"_s,
                 {{u"log_type"_s, coin() ? u"giris"_s : u"cikis"_s}, {u"amount_coins"_s, amount() + 1}});
            break;
        case 13:
            send(u"POST"_s, u"/api/price-history"_s,
                 {{u"item_name"_s, name()},
                  {u"buy_unit_coins"_s, amount()},
                  {u"sell_unit_coins"_s, amount()},
                  {u"tax_rate"_s, 2.5}});
            send(u"POST"_s, u"/api/watchlist"_s, {{u"item_name"_s, name()}, {u"ref_sell_coins"_s, amount()}});
            send(u"POST"_s, u"/api/custom-items"_s, {{u"name"_s, name()}, {u"kc_price"_s, pick(100)}});
            break;
        case 14:
            // Leaves a session open with no items, for the cases below to fill, finalize, reopen
            // or clone. session_story() on the other hand finishes what it starts.
            send(u"POST"_s, u"/api/upgrade-sessions"_s,
                 {{u"title"_s, u"S%1"_s.arg(pick(9))},
                  {u"scroll_bought_qty"_s, 10 + pick(10)},
                  {u"scroll_unit_coins"_s, amount()},
                  {u"default_target_char"_s, char_name()},
                  {u"server_name"_s, server()},
                  {u"cost_allocation_mode"_s, coin() ? u"absorb_into_passed"_s : u"split_burn_to_loss"_s}});
            break;
        case 15:
        case 16:
            // The session is any stored one, finalized ones included, and one time in three the
            // item is to come from a lot.
            send(u"POST"_s, u"/api/upgrade-sessions/%1/items"_s.arg(ses),
                 {{u"item_name"_s, name()},
                  {u"qty"_s, 1 + pick(3)},
                  {u"base_cost_coins"_s, amount()},
                  {u"target_sell_coins"_s, amount() + 1},
                  {u"target_merchant_char"_s, char_name()},
                  {u"sell_disposition"_s, coin() ? u"sold_immediately"_s : u"list_on_market"_s},
                  {u"source_inventory_id"_s, pick(3) == 0 ? QVariant(lot) : QVariant()}});
            break;
        case 17:
            send(u"POST"_s, u"/api/upgrade-sessions/%1/bulk-status"_s.arg(ses),
                 {{u"mode"_s, one<QString>({u"burn_pending"_s, u"pass_pending"_s, u"reset_all"_s})}});
            break;
        case 18:
            send(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(ses),
                 {{u"scroll_bought_qty"_s, 20},
                  {u"scroll_leftover_qty"_s, pick(5)},
                  {u"sync_char_cash"_s, coin()}});
            break;
        case 19:
            // The path ends in reopen or clone. Reopening undoes a booking, so the records around
            // it change again after they were linked.
            send(u"POST"_s, u"/api/upgrade-sessions/%1/"_s.arg(ses) + (coin() ? u"reopen"_s : u"clone"_s));
            break;
        case 20: {
            const QVariantList sessions = list(u"upgrade_sessions"_s);
            // Both breaks in this case leave the switch, so a step that finds no session or an
            // empty bag sends nothing.
            if (sessions.isEmpty()) break;
            const QVariantMap s = sessions.at(pick(int(sessions.size()))).toMap();
            const QVariantList bag = s.value(u"items"_s).toList();
            if (bag.isEmpty()) break;
            const qint64 iid = id_of(bag.at(pick(int(bag.size()))));
            // Both ids are read from the same copy of the state, so the item does belong to the
            // session in the path.
            const QString path = u"/api/upgrade-sessions/%1/items/%2"_s.arg(id_of(s)).arg(iid);
            if (coin())
                send(u"PUT"_s, path, {{u"status"_s, one<QString>({u"passed"_s, u"burned"_s, u"skipped"_s})}});
            else
                send(u"DELETE"_s, path);
            break;
        }
        case 21:
            send(u"PUT"_s, u"/api/merchant-chars/%1"_s.arg(ch),
                 {{u"name"_s, char_name() + u"2"_s}, {u"cash_coins"_s, amount()}});
            break;
        case 22:
            // Deleting what a booking made leaves the booking naming nothing.
            send(u"DELETE"_s,
                 one<QString>({u"/api/inventory/%1"_s.arg(lot), u"/api/merchant-chars/%1"_s.arg(ch),
                               u"/api/upgrade-sessions/%1"_s.arg(ses)}));
            break;
        case 24:
        case 25:
            session_story();
            break;
        case 26: {
            // This PC's own export merged in once more (kept small: records changed since are added again).
            if (list(u"inventory"_s).size() + list(u"sales"_s).size() + list(u"upgrades"_s).size() > 30)
                break;
            // The export comes back as bytes in raw, not in body, and is parsed as a peer would
            // parse a file.
            const Reply ex = call(m_svc, u"GET"_s, u"/api/export/json"_s);
            QVariantMap doc = core::parse_json(ex.raw).toMap();
            // false asks for a merge: records the service already holds should stay, and those
            // missing are added.
            doc.insert(u"replace_all"_s, false);
            // Not through send(), which could put an extra key at the top level of the document.
            // The size check above runs before the merge, so one merge can take the lists past 30
            // and the later ones are then skipped.
            if (call(m_svc, u"POST"_s, u"/api/import"_s, doc).status == 200) ++accepted;
            break;
        }
        default:
            // The tax rate is given as text, as a fraction and as a whole number, so the kind of
            // the stored value must survive as well.
            send(u"POST"_s, u"/api/settings"_s,
                 {{u"display_unit"_s, one<QString>({u"M"_s, u"GB"_s, u"COIN"_s})},
                  {u"default_tax_rate"_s, one<QVariant>({QVariant(u"0.0"_s), QVariant(5.5), QVariant(3)})},
                  {u"custom_servers"_s, QVariantList{u"Benim"_s}}});
            break;
        }
    }

    // Not owned: the service must outlive the writer.
    Service& m_svc;
    std::mt19937 m_rng;
};

QVariant parse(const QByteArray& json) {
    return core::parse_json(json);
}

// The immutable attribute: what keeps even the superuser from writing a file or into a folder.
bool set_immutable(const QString& path, bool on) {
    // Read-only access is enough for the flag calls and works for a folder too. O_NONBLOCK keeps
    // the open from waiting on a special file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags are read first and written back with one bit changed, so other attributes of
        // the file stay as they are.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // false also covers file systems without these attributes and processes lacking the right to
    // set this one. The caller then skips its test instead of failing it.
    return ok;
}

} // namespace

// Every test function starts with a service of its own in an empty temporary folder and a fixed
// clock, set up by init() and taken down by cleanup(). The helpers act on whatever service m_svc
// holds at the time, and their checks mark the running test as failed.
class TestIntegrity : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    // Some tests reset it to close the database before they touch the file, and one swaps it for a
    // second service so that the helpers fill that one.
    std::shared_ptr<Service> m_svc;

    // Opens the database in a folder, creating a new one where there is none. Tests that expect
    // the opening to fail call Service::open directly instead.
    std::shared_ptr<Service> open_at(const QString& path) {
        QString err;
        auto svc = Service::open(path, &err);
        // The macro leaves its function with a plain return, which does not compile in a function
        // that returns a value, so it sits in a lambda. The same goes for the checks in ok(),
        // refused() and exported().
        [&] { QVERIFY2(svc, qPrintable(err)); }();
        return svc;
    }
    // Hides the free function of the same name, which is why tests with a second service write
    // ::call.
    Reply call(const QString& method, const QString& path, const QVariant& body = QVariant()) {
        return ::call(*m_svc, method, path, body);
    }
    // For writes the returned body is the state after the write, so callers read new records from
    // it without another request. The service's error text is logged first, as the comparison
    // would show just two numbers.
    QVariantMap ok(const QString& method, const QString& path, const QVariant& body = QVariant()) {
        const Reply r = call(method, path, body);
        if (r.status != 200)
            qWarning() << method << path << r.status << r.body.toMap().value(u"error"_s).toString();
        [&] { QCOMPARE(r.status, 200); }();
        return r.body.toMap();
    }
    // Takes the whole state as text before the request and compares it byte for byte afterwards,
    // so a partial write fails the test even when the status is right. The error text goes back to
    // the caller, who checks that the refusal has the expected reason.
    QString refused(const QString& method, const QString& path, const QVariant& body, int status = 400) {
        const QByteArray before = dump(m_svc->state());
        const Reply r = call(method, path, body);
        [&] {
            QCOMPARE(r.status, status);
            QCOMPARE(dump(m_svc->state()), before);
        }();
        return r.body.toMap().value(u"error"_s).toString();
    }
    // Returns the id of the new character, taken from the front of the list in the reply.
    qint64 add_char(const QString& name, qint64 cash) {
        return first(ok(u"POST"_s, u"/api/merchant-chars"_s,
                        QVariantMap{{u"name"_s, name}, {u"cash_coins"_s, cash}}),
                     u"merchant_chars"_s)
            .value(u"id"_s)
            .toLongLong();
    }
    // The lot is bought at 10 coins a piece and belongs to no character. Tests also call it just
    // to have something stored, so that an unchanged state means more than an empty one.
    qint64 add_lot(const QString& name, qint64 qty) {
        return first(ok(u"POST"_s, u"/api/inventory"_s,
                        QVariantMap{{u"item_name"_s, name}, {u"qty"_s, qty}, {u"buy_unit_coins"_s, 10}}),
                     u"inventory"_s)
            .value(u"id"_s)
            .toLongLong();
    }
    // Goes through the JSON text as a file would, so the tests work on what another PC would read.
    // The result has no replace_all key set by the caller yet; each import adds its own.
    QVariantMap exported() {
        const Reply r = call(u"GET"_s, u"/api/export/json"_s);
        [&] { QCOMPARE(r.status, 200); }();
        return parse(r.raw).toMap();
    }

private Q_SLOTS:
    void init() {
        // With one fixed moment, records made by different services in the same test carry the
        // same times. The backup test also relies on this date being long after its January 2023
        // files.
        core::set_clock([] { return QDateTime(QDate(2024, 6, 1), QTime(12, 30, 45)); });
        m_dir = new QTemporaryDir();
        m_svc = open_at(m_dir->path());
    }
    void cleanup() {
        // The service goes first: deleting the QTemporaryDir removes the folder with the database
        // that the service still has open.
        m_svc.reset();
        delete m_dir;
        m_dir = nullptr;
        core::set_clock({});
    }

    // ---------------------------------------------------------------- accepted state re-imports

    void accepted_states_reimport_to_the_same_state() {
        // 24 different histories of 70 steps, each with its own folder and service; the one made
        // by init() is not used here.
        for (unsigned seed = 1; seed <= 24; ++seed) {
            QTemporaryDir dir;
            auto svc = open_at(dir.path());
            Writer writer(*svc, seed);
            writer.run(70);
            // Guards against a round trip that proves little: if the service refused nearly
            // everything, two almost empty states would match.
            QVERIFY(writer.accepted > 30);
            const Reply ex = ::call(*svc, u"GET"_s, u"/api/export/json"_s);
            QCOMPARE(ex.status, 200);
            QVariantMap doc = parse(ex.raw).toMap();
            // Replaces everything in the target, so ids are kept and the two states can be
            // compared as text. A merge may renumber records.
            doc.insert(u"replace_all"_s, true);

            QTemporaryDir other;
            auto copy = open_at(other.path());
            const Reply in = ::call(*copy, u"POST"_s, u"/api/import"_s, doc);
            // Accepting a write and then refusing its own export is the failure looked for here,
            // so the message names the seed that leads to it.
            QVERIFY2(in.status == 200, qPrintable(u"seed %1: %2"_s.arg(seed).arg(
                                           in.body.toMap().value(u"error"_s).toString())));
            // Before the comparison fails, prints just the lists that differ, cut to 3000 bytes.
            // The full states are too long to find the difference in.
            if (data_of(copy->state()) != data_of(svc->state())) {
                for (const QString& k : LISTS + QStringList{u"settings"_s})
                    if (core::write_json(copy->state().value(k)) != core::write_json(svc->state().value(k)))
                        qWarning().noquote()
                            << "seed" << seed << k << core::write_json(copy->state().value(k)).left(3000)
                            << core::write_json(svc->state().value(k)).left(3000);
            }
            // Compares sorted-key JSON of whole states, so a changed id, a lost extra key or a
            // different order of records all count as a difference.
            QCOMPARE(data_of(copy->state()), data_of(svc->state()));
        }
    }

    // ---------------------------------------------------------------- writes that would not re-import

    void writes_that_do_not_add_up_are_refused_data() {
        // names is a piece of the expected message. It makes sure that a body is refused for the
        // fault it was built with and not for something else.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariantMap>("body");
        QTest::addColumn<QString>("names");
        // A 1 inside 17 lists, later set as the unknown field x of a lot that is otherwise fine.
        QVariant deep = 1;
        for (int i = 0; i < 17; ++i)
            deep = QVariantList{deep};
        const QVariantMap lot{{u"item_name"_s, u"Kılıç"_s}, {u"qty"_s, 1}};
        // Takes the map by value, so lot stays as it is and each row differs from a good body in
        // one field.
        auto with = [](QVariantMap m, const QString& k, const QVariant& v) {
            m.insert(k, v);
            return m;
        };
        QTest::newRow("nested_17_deep") << u"/api/inventory"_s << with(lot, u"x"_s, deep) << u"çok derin"_s;
        // Writer::extras() sends this same key as a number and the service is to keep it; as text
        // it must be refused.
        QTest::newRow("coins_as_text")
            << u"/api/inventory"_s << with(lot, u"bonus_coins"_s, u"12"_s) << u"bonus_coins"_s;
        QTest::newRow("negative_coins")
            << u"/api/inventory"_s << with(lot, u"fee_coins"_s, -5) << u"fee_coins"_s;
        QTest::newRow("status_number") << u"/api/inventory"_s << with(lot, u"status"_s, 5) << u"metin"_s;
        // 500 lies outside the range of 0 to 100 that the message names.
        QTest::newRow("lot_tax_500") << u"/api/inventory"_s << with(lot, u"tax_rate"_s, 500)
                                     << u"0 ile 100"_s;
        // 100,000 characters in a field the service does not know; the next row does the same to a
        // note. Both must meet a length limit.
        QTest::newRow("long_unknown_text")
            << u"/api/inventory"_s << with(lot, u"memo"_s, QString(100'000, u'a')) << u"çok uzun"_s;
        QTest::newRow("long_note") << u"/api/inventory"_s << with(lot, u"notes"_s, QString(100'000, u'a'))
                                   << u"çok uzun"_s;
        // The text is refused although a character record has no use for a quantity: the field is
        // judged by its name.
        QTest::newRow("char_qty_many")
            << u"/api/merchant-chars"_s << QVariantMap{{u"name"_s, u"Ali"_s}, {u"qty"_s, u"many"_s}}
            << u"qty"_s;
        // Even an empty items list is refused outside a session, as the message says.
        QTest::newRow("capital_items")
            << u"/api/capital-logs"_s
            << QVariantMap{{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 5}, {u"items"_s, QVariantList()}}
            << u"seanslarda"_s;
        // 40 texts of 60,000 characters, 2,400,000 in all. The expected message is about the size
        // of the record, not about a single long text, so each field has to stay within its own
        // limit.
        QTest::newRow("record_too_big") << u"/api/watchlist"_s << [] {
            QVariantMap m{{u"item_name"_s, u"x"_s}};
            for (int i = 0; i < 40; ++i)
                m.insert(u"f%1"_s.arg(i), QString(60'000, u'b'));
            return m;
        }() << u"çok büyük"_s;
        // Written as a JSON escape because a C++ string literal may not name half of a surrogate
        // pair. Such text has no valid UTF-8 form, so it could not be exported faithfully.
        QTest::newRow("lone_surrogate")
            << u"/api/losses"_s << parse(R"({"item_name": "K\ud800ılıç"})").toMap() << u"vekil"_s;
        // The same fault in a key instead of a value, with a message of its own.
        QTest::newRow("lone_surrogate_key")
            << u"/api/losses"_s << parse(R"({"item_name": "x", "n\udc00": 1})").toMap()
            << u"geçersiz bir karakter"_s;
    }
    void writes_that_do_not_add_up_are_refused() {
        QFETCH(QString, path);
        QFETCH(QVariantMap, body);
        QFETCH(QString, names);
        // Gives the state a record, so that the comparison in refused() has something to lose.
        add_lot(u"Var"_s, 2);
        const QString msg = refused(u"POST"_s, path, body);
        QVERIFY2(msg.contains(names), qPrintable(msg));
    }

    void settings_past_their_length_count_or_range_caps_are_refused_whole() {
        // A single text past the length limit, under a key the service does not know.
        QVERIFY(refused(u"POST"_s, u"/api/settings"_s, QVariantMap{{u"theme_note"_s, QString(100'000, u'a')}})
                    .contains(u"çok uzun"_s));
        // No element is long here, but 70,000 ones with their commas and brackets make 140,001
        // characters of compact JSON. A limit on texts alone would miss this.
        QVERIFY(refused(u"POST"_s, u"/api/settings"_s, QVariantMap{{u"blob"_s, QVariantList(70'000, 1)}})
                    .contains(u"çok uzun"_s));
        // The message carries the label the user sees for the setting rather than its key.
        QVERIFY(refused(u"POST"_s, u"/api/settings"_s, QVariantMap{{u"default_tax_rate"_s, 500}})
                    .contains(u"Varsayılan Vergi (%)"_s));
        QVariantMap many;
        for (int i = 0; i < 300; ++i)
            many.insert(u"k%1"_s.arg(i), i);
        // 300 new keys are accepted in one request.
        ok(u"POST"_s, u"/api/settings"_s, many);
        many.clear();
        // 220 more keys, k300 to k519. That is fewer than the batch just accepted, so the refusal
        // has to come from the total of stored and new keys.
        for (int i = 300; i < 520; ++i)
            many.insert(u"k%1"_s.arg(i), i);
        QVERIFY(refused(u"POST"_s, u"/api/settings"_s, many).contains(u"Çok fazla"_s));
    }

    // ---------------------------------------------------------------- paths and ids

    void ids_in_paths_are_canonical_data() {
        // Spellings that a lenient reader would take for 1, such as a leading zero, a sign,
        // blanks, percent codes, hex, an exponent or an Arabic digit, and two numbers that are too
        // large. The list holds UTF-8, so fromUtf8 is needed for the last one.
        QTest::addColumn<QString>("segment");
        for (const char* s : {"01", "%31", "1%2fsell", "+1", " 1", "1 ", "1e0", "0x1", "12345678901234567",
                              "9007199254740992", "١"})
            QTest::newRow(s) << QString::fromUtf8(s);
    }
    void ids_in_paths_are_canonical() {
        QFETCH(QString, segment);
        // The first lot in a fresh database has id 1, so a lenient reading of most segments would
        // delete or sell it.
        add_lot(u"Kılıç"_s, 3);
        const QString msg = refused(u"DELETE"_s, u"/api/inventory/"_s + segment, QVariant());
        QVERIFY2(msg.contains(u"kayıt numarası"_s), qPrintable(msg));
        // The same segment in the middle of a path, where an encoded slash could shift the parts
        // behind it.
        refused(u"POST"_s, u"/api/inventory/"_s + segment + u"/sell"_s,
                QVariantMap{{u"sell_unit_coins"_s, 5}});
        // The plain spelling works on the same lot, so what was refused above was the way the
        // number was written.
        QCOMPARE(ok(u"DELETE"_s, u"/api/inventory/1"_s).value(u"inventory"_s).toList().size(), 0);
    }

    // Numbers outside what an import may bring in. A record stored under one of them could be
    // listed but not reached by a path afterwards.
    void imported_ids_the_paths_can_address_data() {
        QTest::addColumn<QVariant>("id");
        QTest::newRow("int64_max") << QVariant(std::numeric_limits<qint64>::max());
        QTest::newRow("nineteen_digits") << QVariant(1'000'000'000'000'000'000LL);
        QTest::newRow("above_import_range") << QVariant(10'000'000'000'000LL);
        QTest::newRow("zero") << QVariant(0);
    }
    void imported_ids_the_paths_can_address() {
        QFETCH(QVariant, id);
        add_lot(u"Kalsın"_s, 1);
        // Both modes, because a merge may give records new numbers while a replacement keeps them;
        // neither may accept such an id.
        for (bool replace : {true, false}) {
            const QVariantMap doc{
                {u"replace_all"_s, replace},
                {u"losses"_s, QVariantList{QVariantMap{{u"id"_s, id}, {u"item_name"_s, u"x"_s}}}}};
            QVERIFY(!refused(u"POST"_s, u"/api/import"_s, doc).isEmpty());
            // The same number as a link to a lot instead of the record's own id. Links have to
            // pass the same check.
            const QVariantMap link{
                {u"replace_all"_s, replace},
                {u"sales"_s, QVariantList{QVariantMap{{u"item_name"_s, u"x"_s}, {u"inventory_id"_s, id}}}}};
            refused(u"POST"_s, u"/api/import"_s, link);
        }
    }

    void ids_do_not_run_out_silently() {
        // An import may take ids up to its range; the next record still gets an id the paths address.
        ok(u"POST"_s, u"/api/import"_s,
           QVariantMap{{u"replace_all"_s, true},
                       {u"losses"_s,
                        QVariantList{QVariantMap{{u"id"_s, 999'999'999'999LL}, {u"item_name"_s, u"x"_s}}}}});
        // New ids continue after the largest one: 999,999,999,999 + 1 = 1,000,000,000,000, which
        // has one digit more than the imported id.
        const qint64 next =
            first(ok(u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"y"_s}}), u"losses"_s)
                .value(u"id"_s)
                .toLongLong();
        QCOMPARE(next, 1'000'000'000'000LL);
        // Deleting by path shows that the longer id can still be addressed.
        ok(u"DELETE"_s, u"/api/losses/%1"_s.arg(next));
    }

    // ---------------------------------------------------------------- forged bookings

    // A small completed single upgrade and session, as the service books them, exported.
    QVariantMap booked_document() {
        // The character has to exist before the session below, which refers to it by name. The
        // returned id is not needed.
        const qint64 ali = add_char(u"Ali"_s, 0);
        Q_UNUSED(ali);
        const qint64 lot = add_lot(u"Kalkan"_s, 5);
        // Comes before the session so that it ends up as the oldest upgrade record; the forging
        // test finds it at the end of the list.
        ok(u"POST"_s, u"/api/upgrades"_s,
           QVariantMap{{u"item_name"_s, u"Kalkan"_s},
                       {u"source_inventory_id"_s, lot},
                       {u"is_success"_s, true},
                       {u"sell_disposition"_s, u"sold_immediately"_s},
                       {u"target_or_sell_coins"_s, 1000}});
        const qint64 sid = first(ok(u"POST"_s, u"/api/upgrade-sessions"_s,
                                    QVariantMap{{u"title"_s, u"S"_s}, {u"default_target_char"_s, u"Ali"_s}}),
                                 u"upgrade_sessions"_s)
                               .value(u"id"_s)
                               .toLongLong();
        // Draws on the same lot as the single upgrade, so both bookings hold a claim to pieces of
        // it.
        ok(u"POST"_s, u"/api/upgrade-sessions/%1/items"_s.arg(sid),
           QVariantMap{{u"item_name"_s, u"Kalkan"_s},
                       {u"source_inventory_id"_s, lot},
                       {u"target_sell_coins"_s, 5000},
                       {u"sell_disposition"_s, u"sold_immediately"_s}});
        // The item starts as pending and has to be marked as passed before finalize, or there
        // would be no sale to book.
        ok(u"POST"_s, u"/api/upgrade-sessions/%1/bulk-status"_s.arg(sid),
           QVariantMap{{u"mode"_s, u"pass_pending"_s}});
        // With the cash in step, the session's booking also refers to Ali, which the tests on
        // merged and forged cash depend on.
        ok(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid),
           QVariantMap{{u"sync_char_cash"_s, true}});
        return exported();
    }

    void forged_booking_references_are_refused_data() {
        // forge selects the branch that alters the document, names is a piece of the message
        // expected for it.
        QTest::addColumn<QString>("forge");
        QTest::addColumn<QString>("names");
        QTest::newRow("upgrade_gives_back_1000_pieces") << u"taken"_s << u"en fazla 1 adet"_s;
        QTest::newRow("upgrade_takes_character_cash") << u"cash"_s << u"nakitine"_s;
        QTest::newRow("upgrade_deletes_unrelated_sale") << u"sale"_s << u"bu işleme ait değil"_s;
        QTest::newRow("negative_cash") << u"negative"_s << u"booked_refs"_s;
        QTest::newRow("one_sale_named_twice") << u"twice"_s << u"birden çok"_s;
        QTest::newRow("owner_id_given_twice") << u"owner_twice"_s << u"birden çok kayıtta"_s;
    }
    void forged_booking_references_are_refused() {
        QFETCH(QString, forge);
        QFETCH(QString, names);
        QVariantMap doc = booked_document();
        // Stored after the export, so the document lacks it. An import that replaced the data
        // despite its refusal would show by this loss being gone.
        ok(u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"sonra"_s}});
        QVariantList ups = doc.value(u"upgrades"_s).toList();
        // The single upgrade is the oldest upgrade record (the session's attempt came later).
        QVariantMap single = ups.last().toMap();
        // A copy of the booking's list of what it made and took. The branches below alter it, and
        // it is put back into the record after them.
        QVariantMap refs = single.value(u"booked_refs"_s).toMap();
        const QVariantList sales = doc.value(u"sales"_s).toList();
        // The lists run from newest to oldest, so the last lot is the one made by
        // booked_document().
        const qint64 lot = doc.value(u"inventory"_s).toList().last().toMap().value(u"id"_s).toLongLong();
        const qint64 ali =
            doc.value(u"merchant_chars"_s).toList().first().toMap().value(u"id"_s).toLongLong();
        if (forge == u"taken"_s) {
            // The upgrade used one piece, yet claims 1000 to give back when it is undone.
            refs.insert(u"taken"_s, QVariantList{QVariantMap{{u"inventory_id"_s, lot}, {u"qty"_s, 1000}}});
        } else if (forge == u"cash"_s) {
            // The single upgrade booked no cash. With this entry its undo would reach into Ali's.
            refs.insert(u"cash"_s, QVariantList{QVariantMap{{u"char_id"_s, ali}, {u"coins"_s, 4850}}});
        } else if (forge == u"sale"_s) {
            // The session's sale, made by another booking.
            QVariantList s = refs.value(u"sales"_s).toList();
            // Sales made by a session carry upgrade_session_id, which tells them from the sale of
            // the single upgrade.
            for (const QVariant& v : sales)
                if (v.toMap().contains(u"upgrade_session_id"_s)) s.append(id_of(v));
            refs.insert(u"sales"_s, s);
        } else if (forge == u"twice"_s) {
            // The upgrade's own sale listed a second time: each entry alone is right, the
            // repetition is not.
            QVariantList s = refs.value(u"sales"_s).toList();
            s.append(s.first());
            refs.insert(u"sales"_s, s);
        } else if (forge == u"owner_twice"_s) {
            // Another upgrade record with the single upgrade's id: the links could name either.
            QVariantMap twin = single;
            // Without booked_refs the twin is faultless but for its id. It goes to the front so
            // that ups.last() below is still the single upgrade.
            twin.remove(u"booked_refs"_s);
            ups.prepend(twin);
        } else if (forge == u"negative"_s) {
            // Forges the session instead of the upgrade, so the single upgrade is written back
            // unchanged below. The smallest qint64 is used because its sign cannot be turned
            // around without overflow.
            QVariantList sess = doc.value(u"upgrade_sessions"_s).toList();
            QVariantMap s0 = sess.first().toMap();
            QVariantMap srefs = s0.value(u"booked_refs"_s).toMap();
            srefs.insert(u"cash"_s,
                         QVariantList{QVariantMap{{u"char_id"_s, ali},
                                                  {u"coins"_s, std::numeric_limits<qint64>::min()}}});
            s0.insert(u"booked_refs"_s, srefs);
            sess[0] = s0;
            doc.insert(u"upgrade_sessions"_s, sess);
        }
        single.insert(u"booked_refs"_s, refs);
        ups.last() = single;
        doc.insert(u"upgrades"_s, ups);
        // A reference has to be checked before anything is replaced or renumbered, so both kinds
        // of import must refuse it with the same reason.
        for (bool replace : {true, false}) {
            doc.insert(u"replace_all"_s, replace);
            const QString msg = refused(u"POST"_s, u"/api/import"_s, doc);
            QVERIFY2(msg.contains(names), qPrintable(msg));
        }
    }

    // A merge whose character shares a name with one of this PC's never reaches that character's
    // cash: reopening the merged session leaves it as it was.
    void merged_booking_keeps_off_this_pcs_characters() {
        QVariantMap doc = booked_document();
        const QVariantMap st = m_svc->state();
        const qint64 ali = first(st, u"merchant_chars"_s).value(u"id"_s).toLongLong();
        // Sets the cash to a figure no booking leads to, so any change by the reopen below is
        // plain to see.
        ok(u"PUT"_s, u"/api/merchant-chars/%1"_s.arg(ali), QVariantMap{{u"cash_coins"_s, 7'000'000}});
        // The session as another PC holds it: not stored here, so the merge adds it.
        QVariantList sess = doc.value(u"upgrade_sessions"_s).toList();
        QVariantMap s0 = sess.first().toMap();
        // The changed title is enough to make the session differ from the stored one; otherwise
        // the merge would find it present and add nothing.
        s0.insert(u"title"_s, u"Başka PC"_s);
        sess[0] = s0;
        doc.insert(u"upgrade_sessions"_s, sess);
        doc.insert(u"replace_all"_s, false);
        const QVariantMap merged = ok(u"POST"_s, u"/api/import"_s, doc);
        // The document's Ali is recognized as already stored and is not added a second time.
        QCOMPARE(merged.value(u"merchant_chars"_s).toList().size(), 1);
        const QVariantMap session = first(merged, u"upgrade_sessions"_s);
        // The copy's claim on cash is dropped in the merge, since the coins were booked to the
        // character of another data set.
        QCOMPARE(session.value(u"booked_refs"_s).toMap().value(u"cash"_s).toList().size(), 0);
        // The merged session's own records name it, so its reopen takes back exactly them.
        const qint64 sid = session.value(u"id"_s).toLongLong();
        const QVariantList booked = session.value(u"booked_refs"_s).toMap().value(u"sales"_s).toList();
        // The session had one sold item, so the merged copy refers to one sale, by the number that
        // sale received here.
        QCOMPARE(booked.size(), 1);
        // Checks the link from the other side: the sale must name the merged session, not the
        // stored one it was exported from.
        for (const QVariant& v : merged.value(u"sales"_s).toList())
            if (id_of(v) == booked.first().toLongLong())
                QCOMPARE(v.toMap().value(u"upgrade_session_id"_s).toLongLong(), sid);
        const QVariantMap reopened =
            ok(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid), QVariantMap());
        // The reopen undoes the copy's sale, yet the cash still reads 7,000,000.
        QCOMPARE(first(reopened, u"merchant_chars"_s).value(u"cash_coins"_s).toLongLong(), 7'000'000);
        // The export of the merged data restores.
        QVariantMap again = exported();
        // A merge that left a dangling or doubled link would show here, because the import checks
        // the references again.
        again.insert(u"replace_all"_s, true);
        ok(u"POST"_s, u"/api/import"_s, again);
    }

    // Bookings of older versions made archive entries without a link to their owner; such a file,
    // even with a booked sale deleted since, imports, merges and exports to a file that imports.
    void older_bookings_import_and_export_again() {
        QVariantMap doc = booked_document();
        QVariantList archive = doc.value(u"price_history"_s).toList();
        // Walks the list by reference and writes the changed map back, since toMap() gives a copy.
        for (QVariant& v : archive) {
            QVariantMap a = v.toMap();
            a.remove(u"source_upgrade_id"_s);
            a.remove(u"upgrade_session_id"_s);
            v = a;
        }
        doc.insert(u"price_history"_s, archive);
        QVariantList sales = doc.value(u"sales"_s).toList();
        // Removes the session's sale but leaves the session's reference to it, as happens when a
        // user deletes a booked sale.
        sales.removeIf([](const QVariant& v) { return v.toMap().contains(u"upgrade_session_id"_s); });
        doc.insert(u"sales"_s, sales);
        // The merge comes first, on top of the data booked_document() left behind. The other way
        // round, the merge would meet the altered data it had just stored.
        for (bool replace : {false, true}) {
            doc.insert(u"replace_all"_s, replace);
            ok(u"POST"_s, u"/api/import"_s, doc);
            QVariantMap again = exported();
            again.insert(u"replace_all"_s, true);
            // A new empty target in each round, so the comparison covers what the export holds and
            // nothing from the round before.
            QTemporaryDir other;
            auto copy = open_at(other.path());
            QCOMPARE(::call(*copy, u"POST"_s, u"/api/import"_s, again).status, 200);
            QCOMPARE(data_of(copy->state()), data_of(m_svc->state()));
        }
    }

    // ---------------------------------------------------------------- merges

    // Records of every kind outside any booking: two lots (one sold from), a quick sale, a loss and
    // one entry of each reference list.
    void add_plain_records(const QString& tag) {
        // The tag ends every name, so two data sets filled with different tags share no record
        // even where their ids are the same.
        add_char(u"Ayşe"_s + tag, 3);
        const qint64 lot = add_lot(u"Yüzük"_s + tag, 4);
        add_lot(u"Kolye"_s + tag, 2);
        // One of four pieces is sold, which leaves one lot with a sale and the other, Kolye,
        // untouched for the test that removes it.
        ok(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
           QVariantMap{{u"qty"_s, 1}, {u"sell_unit_coins"_s, 40}});
        ok(u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"Zırh"_s + tag}, {u"loss_coins"_s, 7}});
        ok(u"POST"_s, u"/api/price-history"_s,
           QVariantMap{{u"item_name"_s, u"Kalkan"_s + tag}, {u"price_coins"_s, 90}});
        ok(u"POST"_s, u"/api/watchlist"_s,
           QVariantMap{{u"item_name"_s, u"Kalkan"_s + tag}, {u"target_buy_coins"_s, 80}});
        ok(u"POST"_s, u"/api/custom-items"_s, QVariantMap{{u"name"_s, u"Özel"_s + tag}});
        // This entry has no name to carry the tag, so the tag's length goes into the amount: 500
        // without a tag, 502 for " B".
        ok(u"POST"_s, u"/api/capital-logs"_s,
           QVariantMap{{u"log_type"_s, u"giris"_s}, {u"amount_coins"_s, 500 + tag.size()}});
    }
    // Record counts per list in a form that can be compared and corrected as a whole.
    static QMap<QString, qsizetype> sizes(const QVariantMap& st) {
        QMap<QString, qsizetype> n;
        for (const QString& k : LISTS)
            n.insert(k, st.value(k).toList().size());
        return n;
    }

    // A merge adds only what this PC does not hold yet: the same record (same id and fields, or
    // renumbered by an earlier merge) is not added again, and a booking is kept or added whole.
    void merge_adds_only_what_is_missing_data() {
        // change names the scenario. It selects both the preparation before the merge and the
        // changes in counts expected from it.
        QTest::addColumn<QString>("change");
        QTest::newRow("own_export_changes_nothing") << u"own"_s;
        QTest::newRow("one_more_sale_one_less_lot_adds_the_lot") << u"sale_and_lot"_s;
        QTest::newRow("another_data_set_is_added_whole") << u"other"_s;
        QTest::newRow("another_data_set_merged_twice_adds_once") << u"other_twice"_s;
        QTest::newRow("edited_session_added_without_taking_pieces_again") << u"edited_session"_s;
    }
    void merge_adds_only_what_is_missing() {
        QFETCH(QString, change);
        // Called for the records it books; its export is replaced below, once the plain records
        // are stored as well.
        QVariantMap doc = booked_document();
        add_plain_records(QString());
        doc = exported();
        doc.insert(u"replace_all"_s, false);

        if (change == u"other"_s || change == u"other_twice"_s) {
            // The folder is declared before the service, so at the end of the block the service
            // closes before the folder is removed.
            QTemporaryDir dir;
            auto other = open_at(dir.path());
            // add_plain_records() and exported() work on m_svc, so the second service takes its
            // place for a moment and is swapped back afterwards.
            std::swap(m_svc, other);
            add_plain_records(u" B"_s);
            doc = exported();
            std::swap(m_svc, other);
            doc.insert(u"replace_all"_s, false);
        }
        QVariantMap removed_lot;
        if (change == u"sale_and_lot"_s) {
            // A sale made after the export, which the document does not know. The merge must leave
            // it alone.
            ok(u"POST"_s, u"/api/inventory/quick-flip"_s,
               QVariantMap{
                   {u"item_name"_s, u"Pelerin"_s}, {u"buy_unit_coins"_s, 5}, {u"sell_unit_coins"_s, 9}});
            // Kolye is the lot no sale refers to, so it can be removed and come back without
            // touching other records. Its fields are kept for the comparison below.
            for (const QVariant& v : m_svc->state().value(u"inventory"_s).toList())
                if (v.toMap().value(u"item_name"_s) == u"Kolye"_s) removed_lot = v.toMap();
            QVERIFY(!removed_lot.isEmpty());
            ok(u"DELETE"_s, u"/api/inventory/%1"_s.arg(id_of(removed_lot)));
        }
        if (change == u"edited_session"_s) {
            QVariantList sess = doc.value(u"upgrade_sessions"_s).toList();
            QVariantMap s0 = sess.first().toMap();
            s0.insert(u"title"_s, u"Başka PC"_s);
            sess[0] = s0;
            doc.insert(u"upgrade_sessions"_s, sess);
        }

        // Taken after the preparation, so the expected counts start from what the merge really
        // meets.
        const QVariantMap before = m_svc->state();
        QVariantMap st = ok(u"POST"_s, u"/api/import"_s, doc);
        if (change == u"other_twice"_s) {
            const QVariantMap once = st;
            // The second merge of the same document must recognize records that the first one
            // stored under new numbers.
            st = ok(u"POST"_s, u"/api/import"_s, doc);
            QCOMPARE(data_of(st), data_of(once));
        }
        // Starts from the counts before the merge; each scenario adds what it expects, and a list
        // not mentioned must keep its count.
        QMap<QString, qsizetype> want = sizes(before);
        if (change == u"own"_s) QCOMPARE(data_of(st), data_of(before));
        if (change == u"sale_and_lot"_s) {
            ++want[u"inventory"_s];
            // Everything stored stays as it was; the lot comes back as it was exported.
            for (const QString& k : LISTS)
                if (k != u"inventory"_s)
                    QCOMPARE(core::write_json(st.value(k)), core::write_json(before.value(k)));
            QVariantMap back = first(st, u"inventory"_s);
            // The lot returns under a new number instead of the freed one.
            QVERIFY(id_of(back) > id_of(removed_lot));
            // With the number put back, the remaining fields can be compared in one go with the
            // lot as it was before its deletion.
            back.insert(u"id"_s, id_of(removed_lot));
            QCOMPARE(core::write_json(back), core::write_json(removed_lot));
        }
        // Nothing in the other data set is stored here, so every one of its records counts as new
        // even where its id is already in use.
        if (change == u"other"_s || change == u"other_twice"_s)
            for (const QString& k : LISTS)
                want[k] += doc.value(k).toList().size();
        if (change == u"edited_session"_s) {
            const QVariantMap source = before.value(u"upgrade_sessions"_s).toList().first().toMap();
            const QVariantMap copy = first(st, u"upgrade_sessions"_s);
            QCOMPARE(copy.value(u"title"_s).toString(), u"Başka PC"_s);
            ++want[u"upgrade_sessions"_s];
            // The copied session brings copies of its own records, so each stored record linked to
            // the source is expected once more. Lists without such a record keep their count.
            for (const QString& k :
                 {u"sales"_s, u"price_history"_s, u"upgrades"_s, u"inventory"_s, u"losses"_s})
                for (const QVariant& v : before.value(k).toList())
                    if (v.toMap().value(u"upgrade_session_id"_s).toLongLong() == id_of(source)) ++want[k];
            // The stored lot shows the piece taken once, for the stored session: the copy gives none back.
            QCOMPARE(copy.value(u"booked_refs"_s).toMap().value(u"taken"_s).toList().size(), 0);
            // Adding the copy must not alter the session it came from, down to the last byte.
            QCOMPARE(core::write_json(by_id(st, u"upgrade_sessions"_s, id_of(source))),
                     core::write_json(source));
            QCOMPARE(sizes(st), want);
            const qint64 lot = doc.value(u"inventory"_s).toList().last().toMap().value(u"id"_s).toLongLong();
            const qint64 left = by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong();
            st = ok(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(id_of(copy)), QVariantMap());
            // Reopening the copy gives no piece back to the lot, since the one missing piece
            // belongs to the stored session.
            QCOMPARE(by_id(st, u"inventory"_s, lot).value(u"remaining_qty"_s).toLongLong(), left);
            // The counts were compared before the reopen, which removes records again, so the
            // common check at the end would not fit here.
            return;
        }
        QCOMPARE(sizes(st), want);
    }

    // Undo arithmetic is checked: pieces given back past the count limit refuse the reopen.
    void reopen_giving_back_pieces_past_the_count_limit_is_refused() {
        // Raises the lot to 1,000,000,000 pieces, total and remaining alike, so the import itself
        // is in order. Undoing the session would then make 1,000,000,001.
        QVariantMap doc = booked_document();
        QVariantList inv = doc.value(u"inventory"_s).toList();
        QVariantMap l = inv.last().toMap();
        l.insert(u"total_qty"_s, 1'000'000'000LL);
        l.insert(u"remaining_qty"_s, 1'000'000'000LL);
        inv.last() = l;
        doc.insert(u"inventory"_s, inv);
        doc.insert(u"replace_all"_s, true);
        const QVariantMap st = ok(u"POST"_s, u"/api/import"_s, doc);
        const qint64 sid = first(st, u"upgrade_sessions"_s).value(u"id"_s).toLongLong();
        // Answered with 409 rather than 400: the request is well formed, but the stored state does
        // not allow it. refused() also checks that no part of the undo was kept.
        QVERIFY(refused(u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(sid), QVariantMap(), 409)
                    .contains(u"geçersiz"_s));
    }

    // ---------------------------------------------------------------- imports that do not add up

    void imports_that_do_not_add_up_are_refused_data() {
        // Each document has one fault, and names is the piece of the message that has to mention
        // it.
        QTest::addColumn<QVariantMap>("doc");
        QTest::addColumn<QString>("names");
        // Five pieces left of a lot of one.
        QTest::newRow("remaining_above_total")
            << QVariantMap{{u"inventory"_s,
                            QVariantList{QVariantMap{
                                {u"item_name"_s, u"x"_s}, {u"total_qty"_s, 1}, {u"remaining_qty"_s, 5}}}}}
            << u"toplam adetten"_s;
        // Four scrolls left over from one bought.
        QTest::newRow("leftover_above_bought")
            << QVariantMap{{u"upgrade_sessions"_s, QVariantList{QVariantMap{{u"scroll_bought_qty"_s, 1},
                                                                            {u"scroll_leftover_qty"_s, 4},
                                                                            {u"items"_s, QVariantList()}}}}}
            << u"Kalan BUS"_s;
        QTest::newRow("settings_tax_500")
            << QVariantMap{{u"settings"_s, QVariantMap{{u"default_tax_rate"_s, 500}}}}
            << u"default_tax_rate"_s;
        QTest::newRow("settings_value_too_long")
            << QVariantMap{{u"settings"_s, QVariantMap{{u"x"_s, QString(100'000, u'a')}}}} << u"çok uzun"_s;
        QTest::newRow("status_number")
            << QVariantMap{{u"upgrade_sessions"_s, QVariantList{QVariantMap{{u"status"_s, 5}}}}}
            << u"status"_s;
        // The status sits in an item of the session's bag, one level below the session, and the
        // message must say so.
        QTest::newRow("bag_status_unknown")
            << QVariantMap{{u"upgrade_sessions"_s,
                            QVariantList{QVariantMap{
                                {u"items"_s, QVariantList{QVariantMap{{u"item_name"_s, u"x"_s},
                                                                      {u"status"_s, u"melted"_s}}}}}}}}
            << u"çanta itemi"_s;
        // Even an empty booked_refs is refused on a lot, which is not a record that makes
        // bookings.
        QTest::newRow("booked_refs_on_a_lot")
            << QVariantMap{{u"inventory"_s, QVariantList{QVariantMap{{u"booked_refs"_s, QVariantMap()}}}}}
            << u"booked_refs"_s;
        QTest::newRow("lone_surrogate")
            << parse(R"({"losses": [{"item_name": "\ud800"}]})").toMap() << u"vekil"_s;
        // The mode itself is wrong here. A text must not be read as yes or no, since one of the
        // two wipes the stored data.
        QTest::newRow("replace_all_text")
            << QVariantMap{{u"losses"_s, QVariantList()}, {u"replace_all"_s, u"yes"_s}} << u"replace_all"_s;
        // One record more than the 500,000 allowed. The entries share one map through Qt's
        // implicit sharing, so the list costs little memory.
        QTest::newRow("too_many_records")
            << QVariantMap{{u"watchlist"_s, QVariantList(500'001, QVariantMap{{u"item_name"_s, u"x"_s}})}}
            << u"en fazla 500000"_s;
    }
    void imports_that_do_not_add_up_are_refused() {
        QFETCH(QVariantMap, doc);
        QFETCH(QString, names);
        add_lot(u"Kalsın"_s, 1);
        for (bool replace : {true, false}) {
            QVariantMap d = doc;
            // A row that brings its own replace_all keeps it and is sent unchanged in both rounds.
            if (!d.contains(u"replace_all"_s)) d.insert(u"replace_all"_s, replace);
            const QString msg = refused(u"POST"_s, u"/api/import"_s, d);
            QVERIFY2(msg.contains(names), qPrintable(msg));
        }
    }

    // ---------------------------------------------------------------- storage

    // Generations: the newest few, the newest of each of the last days and weeks; files of the
    // older naming count by the time in their names, whatever their file times say.
    void backups_are_kept_in_bounds() {
        // The folder is filled before the service makes its first backup, as if older versions had
        // been at work there.
        const QString dir = m_dir->path() + u"/yedekler"_s;
        QVERIFY(QDir().mkpath(dir));
        // One backup a day from 1 to 25 January 2023, the file times all alike, and a file that is not a
        // backup.
        for (int day = 1; day <= 25; ++day) {
            // The day is padded to two digits, so the names read 20230101 to 20230125, followed by
            // the time.
            QFile f(dir + u"/tolvane_yedek_202301%1_120000.db"_s.arg(day, 2, 10, QChar(u'0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            // With the same file time on each of them, the order can be told from the names alone.
            QVERIFY(
                f.setFileTime(QDateTime(QDate(2023, 2, 1), QTime(0, 0)), QFileDevice::FileModificationTime));
            f.close();
        }
        // The clean-up must pass over files that do not follow the backup naming.
        QFile other(dir + u"/not_a_backup.txt"_s);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        add_lot(u"Kılıç"_s, 1);
        const QString made = ok(u"POST"_s, u"/api/backup-now"_s).value(u"backup_path"_s).toString();
        QStringList left = QDir(dir).entryList({u"tolvane_yedek_*.db"_s}, QDir::Files);
        QVERIFY(left.contains(QFileInfo(made).fileName()));
        // New backups carry a running number at the end of the name, which the older names lack.
        QVERIFY2(QFileInfo(made).fileName().endsWith(u"_000001.db"_s), qPrintable(made)); // numbered
        // Days 25 down to 13 are the thirteen newest. Of the older ones, 8 January 2023 is a
        // Sunday and closes its ISO week, so 2 to 7 go, and 1 January closes the week before. Days
        // 9 to 12 go as well, because their week already has the 15th.
        QStringList kept_days;
        for (int day = 1; day <= 25; ++day)
            if (left.contains(u"tolvane_yedek_202301%1_120000.db"_s.arg(day, 2, 10, QChar(u'0'))))
                kept_days << QString::number(day);
        // Thirteen more days (14 with today's), and the newest of the older ISO weeks (8, 1).
        QCOMPARE(kept_days.join(u','), u"1,8,13,14,15,16,17,18,19,20,21,22,23,24,25"_s);
        QVERIFY(QFile::exists(other.fileName()));
        // No half-written backup is left behind under its temporary name.
        QVERIFY(QDir(dir).entryList({u"*.part"_s}, QDir::Files).isEmpty());

        // A backup on demand right after another is refused; no file is added.
        QVERIFY(call(u"POST"_s, u"/api/backup-now"_s).status == 429);
        QCOMPARE(QDir(dir).entryList({u"tolvane_yedek_*.db"_s}, QDir::Files).size(), left.size());
    }

    void reset_refused_when_its_backup_fails() {
        add_lot(u"Kılıç"_s, 1);
        QFile blocker(m_dir->path() + u"/yedekler"_s); // a file where the backup folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Selects the lots, so a reset that went ahead without its backup would show as an empty
        // inventory.
        QVariantMap sel{{u"inventory"_s, true}};
        // Answered with 500, as the fault lies with the storage and not with the request;
        // refused() checks that the lot is still there.
        QVERIFY(refused(u"POST"_s, u"/api/reset-data"_s, sel, 500).contains(u"İşlem yapılmadı"_s));
        QVERIFY(blocker.remove());
        // The same request works once the folder can be made, so the failed backup alone was what
        // held it back.
        const QVariantMap st = ok(u"POST"_s, u"/api/reset-data"_s, sel);
        QVERIFY(QFile::exists(st.value(u"backup_path"_s).toString()));
        QVERIFY(st.value(u"inventory"_s).toList().isEmpty());
    }

    void damaged_file_is_refused_with_the_way_back() {
        add_lot(u"Kılıç"_s, 3);
        // Made while the file is still whole. The error below has to name this path as the way
        // back.
        const QString backup = ok(u"POST"_s, u"/api/backup-now"_s).value(u"backup_path"_s).toString();
        // At least 60,000 characters of records, so the file has many pages and page 3 lies well
        // inside it.
        for (int i = 0; i < 200; ++i)
            ok(u"POST"_s, u"/api/losses"_s,
               QVariantMap{{u"item_name"_s, QString(300, QChar(u'a' + i % 26))}});
        // Closes the service's connection before the file is changed by hand.
        m_svc.reset();
        const QString db = m_dir->path() + u"/tolvane.db"_s;
        {
            // Fold the write-ahead log in, then break the b-tree of page 3.
            sqlite3* h = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &h), SQLITE_OK);
            // Without this, intact copies of pages could still stand in the write-ahead log and
            // hide the damage made to the main file.
            sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            sqlite3_close(h);
            QFile f(db);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Pages count from 1, so with 4096 bytes each the third starts at 2 * 4096 = 8192. The
            // 3 skips the page type and the free block pointer and lands on the cell count in the
            // b-tree header.
            QVERIFY(f.seek(2 * 4096 + 3));
            f.write(QByteArray(200, '\xff'));
            f.close();
        }
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The damaged bytes, kept to show afterwards that the failed opening did not try to repair
        // or change them.
        const QByteArray broken = f.readAll();
        f.close();
        QString err;
        QVERIFY(!Service::open(m_dir->path(), &err));
        // The message must say that the file is damaged and give the backup's path as the user's
        // system writes it.
        QVERIFY2(err.contains(u"bozuk"_s) && err.contains(QDir::toNativeSeparators(backup)), qPrintable(err));
        // Nothing was written on it, not even to its write-ahead log.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), broken);
        f.close();
        // QFileInfo gives size 0 for a missing file too, so both an empty log and no log pass.
        QVERIFY(QFileInfo(db + u"-wal"_s).size() == 0);
    }

    // A stored session whose figures cannot be read (an older or hand-edited file) is refused as
    // the session's fault, with the field named, not answered as a failure of the service.
    void finalize_of_an_unreadable_stored_session_is_refused() {
        const qint64 sid = id_of(first(ok(u"POST"_s, u"/api/upgrade-sessions"_s,
                                          QVariantMap{{u"title"_s, u"Eski"_s}, {u"scroll_unit_coins"_s, 10}}),
                                       u"upgrade_sessions"_s));
        // The record is changed behind the service's back, so its connection has to be closed
        // first.
        m_svc.reset();
        {
            sqlite3* h = nullptr;
            const QByteArray db = QFile::encodeName(m_dir->path() + u"/tolvane.db"_s);
            QCOMPARE(sqlite3_open(db.constData(), &h), SQLITE_OK);
            sqlite3_stmt* q = nullptr;
            // Records are stored as CBOR in the data column, one row per id.
            QCOMPARE(sqlite3_prepare_v2(h, "SELECT data FROM upgrade_sessions WHERE id = ?", -1, &q, nullptr),
                     SQLITE_OK);
            sqlite3_bind_int64(q, 1, sid);
            QCOMPARE(sqlite3_step(q), SQLITE_ROW);
            // SQLite owns the blob's memory and takes it back when the statement ends, so the
            // record is decoded into a map of its own before sqlite3_finalize.
            QVariantMap rec =
                QCborValue::fromCbor(QByteArray(static_cast<const char*>(sqlite3_column_blob(q, 0)),
                                                sqlite3_column_bytes(q, 0)))
                    .toVariant()
                    .toMap();
            sqlite3_finalize(q);
            // Text where a number belongs. A write through the service would be refused, which is
            // why the file is edited directly.
            rec.insert(u"scroll_unit_coins"_s, u"on bin"_s);
            const QByteArray blob = QCborValue::fromVariant(rec).toCbor();
            QCOMPARE(
                sqlite3_prepare_v2(h, "UPDATE upgrade_sessions SET data = ? WHERE id = ?", -1, &q, nullptr),
                SQLITE_OK);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes at the bind.
            sqlite3_bind_blob(q, 1, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(q, 2, sid);
            QCOMPARE(sqlite3_step(q), SQLITE_DONE);
            sqlite3_finalize(q);
            sqlite3_close(h);
        }
        // The service must still open with such a record; the fault is to be reported when the
        // session is used.
        m_svc = open_at(m_dir->path());
        const QString says =
            refused(u"POST"_s, u"/api/upgrade-sessions/%1/finalize"_s.arg(sid), QVariantMap());
        // The beginning says whose fault it is and that nothing was done, and the field's name
        // tells the user what to correct.
        QVERIFY2(says.startsWith(u"Seans kaydı hatalı, işlem yapılmadı: "_s) &&
                     says.contains(u"scroll_unit_coins"_s),
                 qPrintable(says));
    }

    void read_only_folder_is_reported_as_such() {
        add_lot(u"Kılıç"_s, 1);
        // Closed before the folder is locked, so the opening below has to set up its access to the
        // database anew.
        m_svc.reset();
        const QString dir = m_dir->path();
        // The superuser is not held back by permission bits, so a different lock is needed when
        // the tests run as root.
        const bool root = ::geteuid() == 0;
        // For ordinary users, write permission is taken from the folder, and no file can be
        // created beside the database. For root, both the database and the folder are marked
        // immutable.
        auto lock = [&](bool on) {
            if (!root)
                return QFile::setPermissions(dir, on ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
            return set_immutable(dir + u"/tolvane.db"_s, on) && set_immutable(dir, on);
        };
        if (!lock(true)) QSKIP("the folder cannot be made read-only here");
        QString err;
        // The result is kept and the folder unlocked before anything is checked: a failing check
        // returns at once and would leave a folder that cleanup() cannot delete.
        const bool opened = Service::open(dir, &err) != nullptr;
        lock(false);
        QVERIFY(!opened);
        QVERIFY2(err.contains(u"salt okunur"_s), qPrintable(err));
        // With the lock gone the same folder opens again, and the lot shows that the failed
        // attempt cost no data.
        m_svc = open_at(dir);
        QCOMPARE(m_svc->state().value(u"inventory"_s).toList().size(), 1);
    }

    // A write held up by another process's lock does not hold up reads of the state or its version.
    void reads_do_not_wait_behind_a_write() {
        add_lot(u"Kılıç"_s, 1);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_dir->path() + u"/tolvane.db"_s).constData(), &other),
                 SQLITE_OK);
        // Takes SQLite's write lock at once, without waiting for a first write, and holds it until
        // the rollback below.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // The two flags are shared between running threads and so are atomic. status is a plain
        // int because it is read after join(), which orders the two threads.
        std::atomic<bool> sent{false}, done{false};
        int status = 0;
        std::thread writer([&] {
            // Set just before the call, so it tells that the thread is running, not that its write
            // has reached the lock.
            sent = true;
            status = ::call(*m_svc, u"POST"_s, u"/api/losses"_s, QVariantMap{{u"item_name"_s, u"bekleyen"_s}})
                         .status;
            done = true;
        });
        QTRY_VERIFY(sent.load());
        // Ten rounds, so that some of the reads fall into the time the write is waiting. A round
        // of two reads must stay below half a second.
        for (int i = 0; i < 10; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            QCOMPARE(call(u"GET"_s, u"/api/state/version"_s).status, 200);
            QCOMPARE(call(u"GET"_s, u"/api/state"_s).status, 200);
            QVERIFY(std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(500));
        }
        QVERIFY(!done.load()); // the write was waiting all along
        // The lock has to be released before the join; the other way round, the join would wait
        // for a write that cannot proceed.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        writer.join();
        // The write was held up, not refused: once the lock is gone it succeeds and its record is
        // stored.
        QCOMPARE(status, 200);
        QCOMPARE(first(m_svc->state(), u"losses"_s).value(u"item_name"_s).toString(), u"bekleyen"_s);
    }
};

// Runs with a QCoreApplication, as no test needs a window. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIntegrity)
#include "test_integrity.moc"
