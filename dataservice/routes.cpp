// The one route table of the service: method, path pattern, flags and handler of every request.
#include "dataservice/books/books.h"
#include "dataservice/service_impl.h"

#include "core/keys.h"
#include "merchant/dates.h"

#include <QDir>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice {

using wire::Reply;

namespace detail {

namespace {

// The flags decide what happens before a handler runs. With SharedData, Service::handle first
// offers the request to the node's forward and answers here only if that returns nothing. Without
// PeerMay, resolve refuses with 403 a caller that is not local or that names a PC.
constexpr unsigned DATA = SharedData | PeerMay; // reads of the shared data
constexpr unsigned WRITE = SharedData | PeerMay | ChangesData;

// ---------------------------------------------------------------- reads and special paths

Reply serve_state(Service::Impl& d, const Args& a) {
    // Must come before published(), so that a commit made by another process is already in the
    // snapshot being answered.
    d.catch_up_with_disk();
    return d.state_reply(a.request, d.published(), QVariantMap());
}

// The catch-up has to finish before state_lock is taken: it may publish on the watch thread, which
// needs that lock exclusively, while this thread waits for it.
Reply serve_version(Service::Impl& d, const Args&) {
    d.catch_up_with_disk();
    std::shared_lock lk(d.state_lock);
    return Reply::json(QVariantMap{{K::state_version, d.version}});
}

Reply serve_health(Service::Impl& d, const Args&) {
    // Read before state_lock is taken, so the node's own work never runs under that lock. The
    // version below is the last published one, since this route does not look at the disk.
    const QVariantMap info = d.local_node()->info();
    std::shared_lock lk(d.state_lock);
    return Reply::json(QVariantMap{{u"ok"_s, true},
                                   {u"service"_s, u"tolvane-data"_s},
                                   {K::state_version, d.version},
                                   {u"pc_id"_s, info.value(u"pc_id"_s)},
                                   {u"pc_name"_s, info.value(u"pc_name"_s)},
                                   {u"role"_s, info.value(u"active_role"_s)},
                                   {u"time"_s, merchant::now_str()}});
}

Reply serve_export(Service::Impl& d, const Args&) {
    return d.export_json();
}
Reply serve_backup(Service::Impl& d, const Args&) {
    return d.backup_now();
}
// local_node() hands out a shared_ptr copy, so a node swapped out by set_local_node during the
// call stays alive until the call returns. The other node routes rely on the same thing.
Reply serve_discover(Service::Impl& d, const Args&) {
    return d.local_node()->discover();
}
Reply serve_config(Service::Impl& d, const Args&) {
    return Reply::json(d.local_node()->config_answer());
}
Reply save_config(Service::Impl& d, const Args& a) {
    return d.local_node()->save_config(a.body);
}
Reply serve_connect(Service::Impl& d, const Args& a) {
    return d.local_node()->connect(a.body);
}

Reply open_folder(Service::Impl& d, const Args&) {
    Service::FolderOpener opener;
    {
        // The opener is copied under the lock and called after it is released. Every local_node()
        // call takes node_lock, so a slow opener called inside the lock would hold up other
        // requests.
        std::lock_guard<std::mutex> lk(d.node_lock);
        opener = d.opener;
    }
    const QString folder = QDir::toNativeSeparators(d.data_dir);
    if (!opener)
        return Reply::error(501, u"Klasör bu ortamda açılamıyor (masaüstü yok). Veri klasörü: "_s + folder);
    // The opener gets the path as stored; the form with native separators is only for the texts
    // and the answer.
    if (!opener(d.data_dir)) return Reply::error(500, u"Klasör açılamadı: "_s + folder);
    return Reply::json(QVariantMap{{u"ok"_s, true}, {u"path"_s, folder}});
}

// ---------------------------------------------------------------- writes

template <Kind kind> void drop(Work& w, const Args& a) {
    drop_record(w, kind, a.ids[0]);
}

// Runs on the request's thread before the write's transaction begins. A Refusal thrown by the
// check becomes the answer, and no backup or change is made. Returning true keeps the backup that
// BackupFirst asks for.
bool reset_before(const Args& a, const QString&) {
    check_reset(a.body);
    return true;
}

bool import_before(const Args& a, const QString& unit) {
    check_import(a.body, unit);
    // The body is checked against the unit published at this moment, but another write may change
    // it before the import runs. The unit is kept so that the import row can compare it with
    // w.unit() and tell import_data whether the check still holds.
    a.checked_unit = unit;
    // Service::write combines this result with the BackupFirst flag: with replace_all false, the
    // import goes ahead without a backup.
    return Input(a.body, unit, nullptr).boolean(u"replace_all"_s);
}

// Each row is method, pattern, flags, write handler, serve handler, check before the write.
// Service::handle calls the write handler if there is one and the serve handler otherwise, so a
// row needs one of the two. Where POST and PUT share a save function, POST passes 0 in place of
// the id. Row order does not decide between patterns, as match_route prefers the one with more
// literal parts.
QList<Route> make_table() {
    return {
        {u"GET", u"state", DATA, nullptr, &serve_state},
        {u"GET", u"state/version", DATA, nullptr, &serve_version},
        {u"GET", u"health", PeerMay, nullptr, &serve_health},
        {u"GET", u"export/json", DATA, nullptr, &serve_export},
        {u"POST", u"backup-now", DATA, nullptr, &serve_backup},
        {u"GET", u"local/config", LocalOnly, nullptr, &serve_config},
        {u"POST", u"local/config", LocalOnly, nullptr, &save_config},
        {u"GET", u"local/discover", LocalOnly, nullptr, &serve_discover},
        {u"POST", u"local/connect", LocalOnly, nullptr, &serve_connect},
        {u"POST", u"system/open-folder", LocalOnly, nullptr, &open_folder},

        {u"POST", u"inventory", WRITE, [](Work& w, const Args& a) { post_inventory(w, a.body); }},
        {u"POST", u"inventory/quick-flip", WRITE, [](Work& w, const Args& a) { quick_flip(w, a.body); }},
        {u"PUT", u"inventory/{id}", WRITE,
         [](Work& w, const Args& a) { put_inventory(w, a.ids[0], a.body); }},
        {u"DELETE", u"inventory/{id}", WRITE, &drop<Inventory>},
        {u"POST", u"inventory/{id}/sell", WRITE,
         [](Work& w, const Args& a) { sell_inventory(w, a.ids[0], a.body); }},
        {u"POST", u"inventory/{id}/assign", WRITE,
         [](Work& w, const Args& a) { assign_inventory(w, a.ids[0], a.body); }},
        {u"PUT", u"sales/{id}", WRITE, [](Work& w, const Args& a) { put_sale(w, a.ids[0], a.body); }},
        {u"DELETE", u"sales/{id}", WRITE, [](Work& w, const Args& a) { delete_sale(w, a.ids[0]); }},

        {u"POST", u"merchant-chars", WRITE, [](Work& w, const Args& a) { post_char(w, a.body); }},
        {u"PUT", u"merchant-chars/{id}", WRITE,
         [](Work& w, const Args& a) { put_char(w, a.ids[0], a.body); }},
        {u"DELETE", u"merchant-chars/{id}", WRITE, &drop<MerchantChars>},

        {u"POST", u"upgrades", WRITE, [](Work& w, const Args& a) { post_upgrade(w, a.body); }},
        {u"PUT", u"upgrades/{id}", WRITE, [](Work& w, const Args& a) { put_upgrade(w, a.ids[0], a.body); }},
        {u"DELETE", u"upgrades/{id}", WRITE, [](Work& w, const Args& a) { delete_upgrade(w, a.ids[0]); }},
        {u"POST", u"losses", WRITE, [](Work& w, const Args& a) { save_loss(w, 0, a.body); }},
        {u"PUT", u"losses/{id}", WRITE, [](Work& w, const Args& a) { save_loss(w, a.ids[0], a.body); }},
        {u"DELETE", u"losses/{id}", WRITE, &drop<Losses>},

        {u"POST", u"upgrade-sessions", WRITE, [](Work& w, const Args& a) { post_session(w, a.body); }},
        {u"PUT", u"upgrade-sessions/{id}", WRITE,
         [](Work& w, const Args& a) { put_session(w, a.ids[0], a.body); }},
        {u"DELETE", u"upgrade-sessions/{id}", WRITE, &drop<UpgradeSessions>},
        {u"POST", u"upgrade-sessions/{id}/items", WRITE,
         [](Work& w, const Args& a) { post_item(w, a.ids[0], a.body); }},
        {u"PUT", u"upgrade-sessions/{id}/items/{id}", WRITE,
         [](Work& w, const Args& a) { put_item(w, a.ids[0], a.ids[1], a.body); }},
        {u"DELETE", u"upgrade-sessions/{id}/items/{id}", WRITE,
         [](Work& w, const Args& a) { delete_item(w, a.ids[0], a.ids[1]); }},
        {u"POST", u"upgrade-sessions/{id}/bulk-status", WRITE,
         [](Work& w, const Args& a) { bulk_status(w, a.ids[0], a.body); }},
        {u"POST", u"upgrade-sessions/{id}/clone", WRITE,
         [](Work& w, const Args& a) { clone_session(w, a.ids[0]); }},
        {u"POST", u"upgrade-sessions/{id}/finalize", WRITE,
         [](Work& w, const Args& a) { finalize_session(w, a.ids[0], a.body); }},
        {u"POST", u"upgrade-sessions/{id}/reopen", WRITE,
         [](Work& w, const Args& a) { reopen_session(w, a.ids[0]); }},

        {u"POST", u"capital-logs", WRITE, [](Work& w, const Args& a) { save_capital(w, 0, a.body); }},
        {u"PUT", u"capital-logs/{id}", WRITE,
         [](Work& w, const Args& a) { save_capital(w, a.ids[0], a.body); }},
        {u"DELETE", u"capital-logs/{id}", WRITE, &drop<CapitalLogs>},
        {u"POST", u"price-history", WRITE, [](Work& w, const Args& a) { save_price(w, 0, a.body); }},
        {u"PUT", u"price-history/{id}", WRITE,
         [](Work& w, const Args& a) { save_price(w, a.ids[0], a.body); }},
        {u"DELETE", u"price-history/{id}", WRITE, &drop<PriceHistory>},
        {u"POST", u"watchlist", WRITE, [](Work& w, const Args& a) { save_watch(w, 0, a.body); }},
        {u"PUT", u"watchlist/{id}", WRITE, [](Work& w, const Args& a) { save_watch(w, a.ids[0], a.body); }},
        {u"DELETE", u"watchlist/{id}", WRITE, &drop<Watchlist>},
        {u"POST", u"custom-items", WRITE, [](Work& w, const Args& a) { save_custom(w, 0, a.body); }},
        {u"PUT", u"custom-items/{id}", WRITE,
         [](Work& w, const Args& a) { save_custom(w, a.ids[0], a.body); }},
        {u"DELETE", u"custom-items/{id}", WRITE, &drop<CustomItems>},

        {u"POST", u"settings", WRITE, [](Work& w, const Args& a) { post_settings(w, a.body); }},
        {u"PUT", u"settings", WRITE, [](Work& w, const Args& a) { post_settings(w, a.body); }},
        {u"POST", u"reset-data", WRITE | BackupFirst, [](Work& w, const Args& a) { reset_data(w, a.body); },
         nullptr, &reset_before},
        // The backup is made when the import replaces the data.
        {u"POST", u"import", WRITE | BackupFirst,
         [](Work& w, const Args& a) { import_data(w, a.body, a.checked_unit == w.unit()); }, nullptr,
         &import_before},
    };
}

struct Pattern {
    QStringList parts;
    // Parts other than {id}, used to rank patterns that fit the same path: inventory/quick-flip
    // has 2, inventory/{id} has 1.
    int literals = 0;
};

// Built once from route_table() and kept parallel to it: entry i here describes row i there, and
// match_route indexes both with the same number.
const QList<Pattern>& patterns() {
    static const QList<Pattern> all = [] {
        QList<Pattern> out;
        for (const Route& r : route_table()) {
            Pattern p;
            p.parts = QString::fromUtf16(r.pattern).split(u'/');
            for (const QString& part : p.parts)
                if (part != u"{id}"_s) ++p.literals;
            out.append(p);
        }
        return out;
    }();
    return all;
}

// A {id} part accepts any segment, even text or an empty one, so inventory/abc fits
// inventory/{id}. Whether it is a usable id is left to parse_id. Literal parts must match exactly,
// including case.
bool fits(const Pattern& p, const QStringList& seg) {
    if (p.parts.size() != seg.size()) return false;
    for (qsizetype i = 0; i < seg.size(); ++i)
        if (p.parts.at(i) != u"{id}"_s && p.parts.at(i) != seg.at(i)) return false;
    return true;
}

} // namespace

// The list is built on first use and never changed, so the row pointers put into Match stay valid
// after the call.
const QList<Route>& route_table() {
    static const QList<Route> table = make_table();
    return table;
}

// Table patterns carry no prefix; the full /api/ form is made here for the node's forward and
// admit_peer and for route_infos.
RouteInfo info_of(const Route& r) {
    return RouteInfo{QString::fromUtf16(r.method), u"/api/"_s + QString::fromUtf16(r.pattern), r.flags};
}

// Works in two passes: the first finds the highest literal count among fitting patterns of any
// method, the second looks for the method among those only. PUT inventory/quick-flip thus ends as
// NoMethod, because the 2-literal pattern only has POST, and never reaches PUT inventory/{id} with
// "quick-flip" as its id. The method must come in upper case, as resolve passes it.
Match match_route(const QString& method, const QStringList& seg) {
    const QList<Route>& table = route_table();
    const QList<Pattern>& pats = patterns();
    // Starts below zero so that "nothing fits" stays distinct from a fitting pattern with no
    // literal part.
    int best = -1;
    for (qsizetype i = 0; i < table.size(); ++i)
        if (fits(pats.at(i), seg)) best = std::max(best, pats.at(i).literals);
    Match m;
    if (best < 0) return m;
    // The path is known from here on; this answer stands unless a row with the right method turns
    // up below.
    m.kind = Match::NoMethod;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (pats.at(i).literals != best || !fits(pats.at(i), seg) ||
            method != QString::fromUtf16(table.at(i).method))
            continue;
        m.kind = Match::Found;
        m.route = &table.at(i);
        int n = 0;
        // Ids are filled from left to right: upgrade-sessions/7/items/12 gives ids[0] = 7 and
        // ids[1] = 12. Service::handle passes on just these two, so a pattern with a third {id}
        // would need changes there too. Parsing waits until the method has matched, so a wrong
        // method is reported before a bad id; a Refusal from here is turned into an answer by
        // resolve.
        for (qsizetype j = 0; j < seg.size(); ++j)
            if (pats.at(i).parts.at(j) == u"{id}"_s) m.ids[n++] = parse_id(seg.at(j));
        return m;
    }
    return m;
}

} // namespace detail

// Gives callers outside detail a copy in table order, without the handlers.
QList<RouteInfo> route_infos() {
    QList<RouteInfo> out;
    for (const detail::Route& r : detail::route_table())
        out.append(detail::info_of(r));
    return out;
}

} // namespace dataservice
