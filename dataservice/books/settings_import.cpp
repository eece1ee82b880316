// Settings, the selective data reset, and the import of an exported document (replacing the data
// or merged into it), once import_check.cpp has checked it whole.
#include "dataservice/books/books.h"

#include "dataservice/books/booking.h"
#include "dataservice/record_bytes.h"

#include "core/json.h"
#include "core/keys.h"
#include "core/records.h"
#include "merchant/servers.h"

#include <QSet>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const QStringList RESET_FLAGS{u"inventory"_s,    u"sales"_s,          u"upgrades"_s,      u"losses"_s,
                              u"char_cash"_s,    u"merchant_chars"_s, u"price_history"_s, u"watchlist"_s,
                              u"custom_items"_s, u"settings"_s};

} // namespace

void post_settings(Work& w, const Body& b) {
    check_settings(b, QString(), false, w.unit());
    qsizetype added = 0;
    for (auto it = b.constBegin(); it != b.constEnd(); ++it)
        if (!w.stored_settings().contains(it.key())) ++added;
    if (w.stored_settings().size() + added > MAX_SETTINGS)
        refuse(u"Çok fazla ayar anahtarı (en fazla %1)."_s.arg(MAX_SETTINGS));
    const QVariantMap values = settings_as_stored(b);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        w.set_setting(it.key(), it.value());
}

void check_reset(const Body& b) {
    const Input in(b, u"M"_s, nullptr);
    bool any = false;
    for (const QString& f : RESET_FLAGS)
        if (in.boolean(f)) any = true;
    if (!any) refuse(u"Sıfırlanacak veri seçilmedi."_s);
}

void reset_data(Work& w, const Body& b) {
    const Input in(b, w.unit(), nullptr);
    QHash<QString, bool> on;
    for (const QString& f : RESET_FLAGS)
        on.insert(f, in.boolean(f));
    if (on.value(K::inventory)) w.clear(Inventory);
    if (on.value(K::sales)) w.clear(Sales);
    if (on.value(K::upgrades)) {
        w.clear(Upgrades);
        w.clear(UpgradeSessions); // the bags go with their sessions
    }
    if (on.value(K::losses)) w.clear(Losses);
    if (on.value(u"char_cash"_s)) {
        const QVariantList chars = w.list(MerchantChars);
        for (const QVariant& v : chars) {
            QVariantMap c = v.toMap();
            if (core::integer(c, K::cash_coins) == 0) continue;
            c.insert(K::cash_coins, 0);
            w.put(MerchantChars, c);
        }
        w.clear(CapitalLogs);
        w.set_setting(u"starting_capital_coins"_s, 0);
    }
    if (on.value(K::merchant_chars)) w.clear(MerchantChars);
    if (on.value(K::price_history)) w.clear(PriceHistory);
    if (on.value(K::watchlist)) w.clear(Watchlist);
    if (on.value(K::custom_items)) w.clear(CustomItems);
    if (on.value(K::settings)) w.clear_settings();
}

// ---------------------------------------------------------------- import

namespace {

using IdMap = QHash<qint64, qint64>;

// The real a record's tax rate is kept as, when it is not one already.
std::optional<double> real_rate(const QVariantMap& r) {
    const auto it = r.constFind(K::tax_rate);
    if (it == r.cend() || it->isNull() || it->typeId() == QMetaType::Double) return std::nullopt;
    bool ok = false;
    const double d = core::to_real(*it, 0.0, &ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// A JSON file writes 3.0 as it likes; a tax rate is kept a real like every rate the service stores.
void normalise_rate(QVariantMap& r) {
    // Looked up without writing first: a record shared with the document is copied only to change it.
    if (const std::optional<double> d = real_rate(r)) r.insert(K::tax_rate, *d);
}

QVariant remap(const QVariant& v, const IdMap& map) {
    auto it = map.constFind(v.toLongLong());
    return it == map.constEnd() ? QVariant::fromValue(nullptr) : QVariant(*it);
}

// What a merge finds already stored. A record counts as stored when this PC holds one of the same
// kind with the same id and the same fields, or, for records outside any booking, one with the
// same fields apart from the id (ids an earlier merge renumbered; links compared after remapping).
// A booking's owner, the records it names and the records that name it are kept only all
// together, so no booking is ever shared between a stored owner and an added one.
class Stored {
public:
    Stored(const Work& w, const Body& doc) {
        for (int k = 0; k < KindCount; ++k) {
            if (k == MerchantChars) continue; // matched by name
            QHash<qint64, int> count;
            const QVariantList list = doc.value(kind_key(Kind(k))).toList();
            for (const QVariant& v : list)
                ++count[record_id(v)];
            for (const QVariant& v : list) {
                const QVariantMap r = v.toMap();
                const qint64 id = record_id(v);
                if (id <= 0 || count.value(id) != 1) continue;
                node(Kind(k), id);
                if (auto s = w.find(Kind(k), id); s && as_stored(r) == *s) same_id[k].insert(id);
            }
        }
        group_bookings(doc);
        for (int k = 0; k < KindCount; ++k) {
            if (!TWIN_KINDS.contains(Kind(k))) continue;
            for (const QVariant& v : w.list(Kind(k))) {
                const QVariantMap r = v.toMap();
                if (!same_id[k].contains(record_id(v)) && outside_bookings(r))
                    pool[k].insert(content(r), record_id(v));
            }
        }
    }

    // The stored id a record of the document is already held under, or 0. `r` carries its links
    // remapped as the merge would store them.
    qint64 match(Kind k, qint64 old, const QVariantMap& r) {
        qint64 id = 0;
        if (old > 0 && same_id[k].contains(old))
            id = old;
        else if (TWIN_KINDS.contains(k) && outside_bookings(r) && !(old > 0 && booked[k].contains(old))) {
            auto it = pool[k].find(content(r));
            if (it != pool[k].end()) {
                id = *it;
                pool[k].erase(it); // each stored record stands for one record of the document
            }
        }
        if (id > 0) kept[k].insert(id);
        return id;
    }
    bool kept_id(Kind k, qint64 stored_id) const { return kept[k].contains(stored_id); }

private:
    static inline const QList<Kind> TWIN_KINDS{PriceHistory, CustomItems, Watchlist, CapitalLogs,
                                               Inventory,    Losses,      Sales,     Upgrades};

    static QVariantMap as_stored(QVariantMap r) {
        normalise_rate(r);
        if (r.contains(K::items)) {
            QVariantList bag = r.value(K::items).toList();
            for (QVariant& it : bag) {
                QVariantMap m = it.toMap();
                normalise_rate(m);
                it = m;
            }
            r.insert(K::items, bag);
        }
        return r;
    }
    static QByteArray content(QVariantMap r) {
        r.remove(K::id);
        return core::write_json(as_stored(r));
    }
    static bool outside_bookings(const QVariantMap& r) {
        return !has(r, u"booked_refs"_s) && !has(r, u"upgrade_session_id"_s) &&
               !has(r, u"source_upgrade_id"_s);
    }

    qsizetype node(Kind k, qint64 id) {
        const qint64 key = qint64(k) * (MAX_IMPORT_ID + 1) + id;
        auto it = nodes.constFind(key);
        if (it != nodes.constEnd()) return *it;
        nodes.insert(key, parent.size());
        parent.append(parent.size());
        members.append({k, id});
        return parent.size() - 1;
    }
    std::optional<qsizetype> known(Kind k, qint64 id) const {
        auto it = nodes.constFind(qint64(k) * (MAX_IMPORT_ID + 1) + id);
        if (id <= 0 || it == nodes.constEnd()) return std::nullopt;
        return *it;
    }
    qsizetype root(qsizetype i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(std::optional<qsizetype> a, std::optional<qsizetype> b) {
        if (a && b) parent[root(*a)] = root(*b);
    }

    void group_bookings(const Body& doc) {
        for (Kind owner : {Upgrades, UpgradeSessions}) {
            const QString link = owner == Upgrades ? u"source_upgrade_id"_s : u"upgrade_session_id"_s;
            for (const QVariant& v : doc.value(kind_key(owner)).toList()) {
                const QVariantMap r = v.toMap();
                if (!has(r, u"booked_refs"_s)) continue;
                const auto me = known(owner, record_id(v));
                const Booking bk = Booking::from(r.value(u"booked_refs"_s));
                bk.for_each_made([&](Kind k, qint64 id) {
                    booked[k].insert(id);
                    join(me, known(k, id));
                });
            }
            for (Kind k : {Inventory, Sales, Losses, Upgrades, PriceHistory})
                for (const QVariant& v : doc.value(kind_key(k)).toList()) {
                    if (!has(v.toMap(), link)) continue;
                    const auto me = known(k, record_id(v)), of = known(owner, core::integer(v.toMap(), link));
                    join(me, of);
                    if (!me && of) unsure.append(*of); // a record without an id of its own is always added
                }
        }
        QSet<qsizetype> broken;
        for (qsizetype i : unsure)
            broken.insert(root(i));
        for (qsizetype i = 0; i < members.size(); ++i)
            if (!same_id[members[i].first].contains(members[i].second)) broken.insert(root(i));
        for (qsizetype i = 0; i < members.size(); ++i)
            if (broken.contains(root(i))) same_id[members[i].first].remove(members[i].second);
    }

    QSet<qint64> same_id[KindCount];                // ids of the document stored as they are
    QSet<qint64> booked[KindCount];                 // ids a booking of the document names
    QSet<qint64> kept[KindCount];                   // stored ids the merge maps records onto
    QMultiHash<QByteArray, qint64> pool[KindCount]; // stored records outside bookings, by content
    QHash<qint64, qsizetype> nodes;
    QList<qsizetype> parent;
    QList<QPair<Kind, qint64>> members;
    QList<qsizetype> unsure;
};

// A merged booking names the merged records; what names nothing of the document is dropped, and so
// is cash of a character that the merge matched to one of this PC's (that cash never arrived here).
// Pieces taken out of a lot that the merge found already stored are dropped as well: that lot
// shows the taking once already, for its own booking.
QVariantMap remap_booking(const QVariantMap& refs, const IdMap maps[], const IdMap& new_chars,
                          const Stored& stored) {
    Booking bk = Booking::from(refs);
    auto ids = [](const QList<qint64>& l, const IdMap& m) {
        QList<qint64> out;
        for (qint64 v : l)
            if (m.contains(v)) out.append(m.value(v));
        return out;
    };
    QVariantList lots;
    for (const QVariant& v : bk.lots) {
        QVariantMap l = v.toMap();
        if (!maps[Inventory].contains(l.value(K::id).toLongLong())) continue;
        l.insert(K::id, maps[Inventory].value(l.value(K::id).toLongLong()));
        lots.append(l);
    }
    bk.lots = lots;
    bk.sales = ids(bk.sales, maps[Sales]);
    bk.losses = ids(bk.losses, maps[Losses]);
    bk.upgrades = ids(bk.upgrades, maps[Upgrades]);
    bk.archive = ids(bk.archive, maps[PriceHistory]);
    QVariantList taken;
    for (const QVariant& v : bk.taken) {
        QVariantMap t = v.toMap();
        const auto lot = maps[Inventory].constFind(t.value(u"inventory_id"_s).toLongLong());
        if (lot == maps[Inventory].constEnd() || stored.kept_id(Inventory, *lot)) continue;
        t.insert(u"inventory_id"_s, maps[Inventory].value(t.value(u"inventory_id"_s).toLongLong()));
        taken.append(t);
    }
    bk.taken = taken;
    QVariantList cash;
    for (const QVariant& v : bk.cash) {
        QVariantMap c = v.toMap();
        if (!new_chars.contains(c.value(u"char_id"_s).toLongLong())) continue;
        c.insert(u"char_id"_s, new_chars.value(c.value(u"char_id"_s).toLongLong()));
        cash.append(c);
    }
    bk.cash = cash;
    return bk.to_map();
}

// The highest id that anything of the document names, per kind: records, links and booking references.
void note_named_ids(const Body& doc, qint64 high[]) {
    std::mutex lock;
    for (int k = 0; k < KindCount; ++k) {
        const QVariantList list = doc.value(kind_key(Kind(k))).toList();
        in_parts(list.size(), [&](qsizetype from, qsizetype to) {
            qint64 part[KindCount] = {};
            auto note = [&](Kind kind, qint64 id) { part[kind] = std::max(part[kind], id); };
            for (qsizetype i = from; i < to; ++i) {
                const QVariantMap r = list.at(i).toMap();
                note(Kind(k), core::integer(r, K::id));
                for (const Link& l : links())
                    note(l.target, core::integer(r, l.key));
                for (const QVariant& it : r.value(K::items).toList())
                    note(Inventory, core::integer(it.toMap(), u"source_inventory_id"_s));
                if (!has(r, u"booked_refs"_s)) continue;
                const Booking bk = Booking::from(r.value(u"booked_refs"_s));
                bk.for_each_made(note);
                for (const QVariant& t : bk.taken)
                    note(Inventory, t.toMap().value(u"inventory_id"_s).toLongLong());
                for (const QVariant& c : bk.cash)
                    note(MerchantChars, c.toMap().value(u"char_id"_s).toLongLong());
            }
            std::lock_guard<std::mutex> lk(lock);
            for (int j = 0; j < KindCount; ++j)
                high[j] = std::max(high[j], part[j]);
        });
    }
}

// Records go in oldest first, so that new ids keep the file's order (lists are newest first).
QVariantList oldest_first(const Body& doc, Kind k) {
    const QVariantList l = doc.value(kind_key(k)).toList();
    std::vector<std::pair<qint64, qsizetype>> order; // ids read once, not at every comparison
    order.reserve(size_t(l.size()));
    bool all_ids = true;
    for (qsizetype i = 0; i < l.size(); ++i) {
        const qint64 id = record_id(l.at(i));
        if (id <= 0) all_ids = false;
        order.emplace_back(id, i);
    }
    QVariantList out;
    out.reserve(l.size());
    if (all_ids) {
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [id, i] : order)
            out.append(l.at(i));
    } else {
        for (qsizetype i = l.size(); i-- > 0;)
            out.append(l.at(i));
    }
    return out;
}

// Archive entries that a booking names get the owner's link when they have none (bookings of
// older versions made them without), so that the data itself shows what each booking made.
using ArchiveOwners = QHash<qint64, QPair<QString, qint64>>;
ArchiveOwners archive_owners(const Body& doc) {
    ArchiveOwners owners;
    for (Kind owner : {Upgrades, UpgradeSessions}) {
        const QString link = owner == Upgrades ? u"source_upgrade_id"_s : u"upgrade_session_id"_s;
        for (const QVariant& v : doc.value(kind_key(owner)).toList()) {
            const QVariantMap r = v.toMap();
            const qint64 id = core::integer(r, K::id);
            if (id <= 0 || !has(r, u"booked_refs"_s)) continue;
            for (qint64 a : Booking::from(r.value(u"booked_refs"_s)).archive)
                if (!owners.contains(a)) owners.insert(a, {link, id});
        }
    }
    return owners;
}

// A list's records as a replace stores them, oldest first, each with its stored bytes, which the
// data after the import is then made from. A record whose tax rate the store keeps as a real is
// not copied to change it (a copy of every record shared with the document): its bytes say it.
struct Ready {
    std::vector<QVariantMap> records;
    std::vector<QByteArray> blobs;
    std::vector<bool> raw; // the record's rate is as the document wrote it; its bytes hold the real
};

Ready ready_to_store(const Body& doc, Kind k, const ArchiveOwners& owners) {
    const QVariantList list = oldest_first(doc, k);
    Ready out;
    out.records.reserve(size_t(list.size()));
    out.blobs.reserve(size_t(list.size()));
    out.raw.reserve(size_t(list.size()));
    for (const QVariant& v : list) {
        QVariantMap r = v.toMap();
        if (k == PriceHistory) {
            auto owner = owners.constFind(core::integer(r, K::id));
            if (owner != owners.constEnd() && !has(r, owner->first)) r.insert(owner->first, owner->second);
        }
        const std::optional<double> rate = real_rate(r);
        out.blobs.push_back(rate ? encode_record_with(r, K::tax_rate, *rate) : record_blob(r));
        out.raw.push_back(rate.has_value());
        out.records.push_back(std::move(r));
    }
    return out;
}

// One import of a checked document, step by step in the order the records depend on each other.
class Importer {
public:
    Importer(Work& w, const Body& doc)
        : w(w), doc(doc), replace(Input(doc, w.unit(), nullptr).boolean(u"replace_all"_s)) {
        if (!replace) stored.emplace(w, doc);
    }

    void run() {
        if (replace)
            replace_settings_and_reserve_ids();
        else
            merge_custom_servers();
        const ArchiveOwners owners = archive_owners(doc);
        if (replace) {
            // Nothing of these lists changes on the way in: each goes in as made ready.
            for (Kind k : {MerchantChars, PriceHistory, CustomItems, Watchlist, CapitalLogs, Inventory,
                           Losses, Sales, Upgrades}) {
                Ready ready = ready_to_store(doc, k, owners);
                for (size_t i = 0; i < ready.records.size(); ++i) {
                    const qint64 old = ready.records[i].value(K::id).toLongLong();
                    const qint64 id =
                        insert(k, std::move(ready.records[i]), std::move(ready.blobs[i]), ready.raw[i]);
                    if (k == MerchantChars && old > 0) new_chars.insert(old, id);
                }
            }
        } else {
            import_chars();
            import_archive(owners);
            for (Kind k : {CustomItems, Watchlist, CapitalLogs, Inventory, Losses})
                for (const QVariant& v : oldest_first(doc, k))
                    insert(k, v.toMap());
            import_sales();
            import_upgrades();
        }
        import_bag_items(import_sessions());
        if (!replace) link_merged_owners();
    }

private:
    using Bags = QList<QPair<qint64, QVariantList>>;

    void replace_settings_and_reserve_ids() {
        for (int k = 0; k < KindCount; ++k)
            w.clear(Kind(k));
        if (doc.value(K::settings).typeId() == QMetaType::QVariantMap) {
            w.clear_settings();
            const QVariantMap st = settings_as_stored(doc.value(K::settings).toMap());
            for (auto it = st.constBegin(); it != st.constEnd(); ++it)
                w.set_setting(it.key(), it.value());
        }
        // A reference to a record the user had deleted keeps naming nothing: no later record gets its id.
        qint64 high[KindCount] = {};
        note_named_ids(doc, high);
        for (int k = 0; k < KindCount; ++k)
            w.reserve_ids(Kind(k), high[k]);
    }

    // A merge keeps this PC's settings and only learns the other's custom servers.
    void merge_custom_servers() {
        if (doc.value(K::settings).typeId() != QMetaType::QVariantMap) return;
        QStringList servers = merchant::get_custom_servers(w.settings());
        for (const QVariant& v : doc.value(K::settings).toMap().value(u"custom_servers"_s).toList())
            if (v.typeId() == QMetaType::QString && !v.toString().trimmed().isEmpty() &&
                !servers.contains(v.toString()))
                servers.append(v.toString());
        if (servers != merchant::get_custom_servers(w.settings())) {
            QVariantList out;
            for (const QString& s : servers)
                out.append(s);
            w.set_setting(u"custom_servers"_s, out);
        }
    }

    // In a replace, a record keeps its id unless another record of the file took it first.
    // `blob`: the stored bytes of a record made ready; `raw`: its rate is still to be made a real.
    qint64 insert(Kind k, QVariantMap r, QByteArray blob = {}, bool raw = false) {
        if (blob.isEmpty()) normalise_rate(r);
        const qint64 old = r.value(K::id).toLongLong();
        qint64 id = 0;
        if (stored && (id = stored->match(k, old, r)) > 0) {
            if (old > 0 && !maps[k].contains(old)) maps[k].insert(old, id);
            return id;
        }
        if (replace && old > 0 && !used[k].contains(old)) {
            id = old;
            if (r.value(K::id).typeId() != QMetaType::LongLong) r.insert(K::id, id);
            w.insert_with_id(k, std::move(r), std::move(blob), raw);
        } else {
            if (raw) normalise_rate(r);
            r.remove(K::id);
            id = w.add(k, r);
        }
        used[k].insert(id);
        if (old > 0 && !maps[k].contains(old)) maps[k].insert(old, id);
        return id;
    }

    void import_chars() {
        for (const QVariant& v : oldest_first(doc, MerchantChars)) {
            QVariantMap c = v.toMap();
            const qint64 old = c.value(K::id).toLongLong();
            if (!replace) {
                const qsizetype same = find_char(w, core::text(c, K::name), core::text(c, K::server_name));
                if (same >= 0 && core::text(w.list(MerchantChars).at(same).toMap(), K::server_name) ==
                                     core::text(c, K::server_name)) {
                    if (old > 0) maps[MerchantChars].insert(old, record_id(w.list(MerchantChars).at(same)));
                    continue;
                }
            }
            const qint64 id = insert(MerchantChars, c);
            if (old > 0) new_chars.insert(old, id);
        }
    }

    void import_archive(const ArchiveOwners& owners) {
        for (const QVariant& v : oldest_first(doc, PriceHistory)) {
            QVariantMap a = v.toMap();
            auto owner = owners.constFind(core::integer(a, K::id));
            if (owner != owners.constEnd() && !has(a, owner->first)) a.insert(owner->first, owner->second);
            insert(PriceHistory, a);
        }
    }

    void import_sales() {
        for (const QVariant& v : oldest_first(doc, Sales)) {
            QVariantMap s = v.toMap();
            if (!replace && s.contains(u"inventory_id"_s))
                s.insert(u"inventory_id"_s, remap(s.value(u"inventory_id"_s), maps[Inventory]));
            insert(Sales, s);
        }
    }

    void import_upgrades() {
        for (const QVariant& v : oldest_first(doc, Upgrades)) {
            QVariantMap u = v.toMap();
            if (!replace) {
                if (has(u, u"source_inventory_id"_s))
                    u.insert(u"source_inventory_id"_s,
                             remap(u.value(u"source_inventory_id"_s), maps[Inventory]));
                if (has(u, u"booked_refs"_s))
                    u.insert(u"booked_refs"_s,
                             remap_booking(u.value(u"booked_refs"_s).toMap(), maps, new_chars, *stored));
            }
            insert(Upgrades, u);
        }
    }

    // The sessions go in without their bags; the bags of the sessions written come back by new id.
    Bags import_sessions() {
        Bags bags;
        for (const QVariant& v : oldest_first(doc, UpgradeSessions)) {
            QVariantMap s = v.toMap();
            const QVariantList bag = s.value(K::items).toList();
            s.remove(K::items);
            const qint64 old = core::integer(s, K::id);
            if (stored) {
                // A stored session keeps its own bag.
                if (const qint64 id = stored->match(UpgradeSessions, old, v.toMap()); id > 0) {
                    if (!maps[UpgradeSessions].contains(old)) maps[UpgradeSessions].insert(old, id);
                    continue;
                }
            }
            if (!replace && has(s, u"booked_refs"_s))
                s.insert(u"booked_refs"_s,
                         remap_booking(s.value(u"booked_refs"_s).toMap(), maps, new_chars, *stored));
            bags.append({insert(UpgradeSessions, s), bag});
        }
        return bags;
    }

    // In a replace, bag items keep their ids too (in bag order, each id once).
    void import_bag_items(Bags bags) {
        QSet<qint64> item_ids;
        for (auto& [sid, bag] : bags) {
            if (replace)
                std::stable_sort(bag.begin(), bag.end(), [](const QVariant& a, const QVariant& b) {
                    const qint64 x = record_id(a), y = record_id(b);
                    return x > 0 && (y <= 0 || x < y);
                });
            for (const QVariant& iv : bag) {
                QVariantMap it = iv.toMap();
                normalise_rate(it);
                const qint64 old = core::integer(it, K::id);
                if (replace && old > 0 && !item_ids.contains(old)) {
                    item_ids.insert(old);
                    w.insert_item_with_id(sid, it);
                    continue;
                }
                it.remove(K::id);
                if (!replace && has(it, u"source_inventory_id"_s))
                    it.insert(u"source_inventory_id"_s,
                              remap(it.value(u"source_inventory_id"_s), maps[Inventory]));
                w.add_item(sid, it);
            }
        }
    }

    // Merged records that a booking made name their merged owner.
    void link_merged_owners() {
        for (Kind k : {Inventory, Sales, Losses, Upgrades, PriceHistory}) {
            for (auto m = maps[k].constBegin(); m != maps[k].constEnd(); ++m) {
                if (stored->kept_id(k, m.value())) continue;
                auto rec = w.find(k, m.value());
                if (!rec) continue;
                bool changed = false;
                for (const auto& [key, target] : {std::pair{u"upgrade_session_id"_s, UpgradeSessions},
                                                  std::pair{u"source_upgrade_id"_s, Upgrades}}) {
                    if (!has(*rec, key)) continue;
                    rec->insert(key, remap(rec->value(key), maps[target]));
                    changed = true;
                }
                if (changed) w.put(k, *rec);
            }
        }
    }

    Work& w;
    const Body& doc;
    const bool replace;
    std::optional<Stored> stored; // what a merge finds already stored; none in a replace
    IdMap maps[KindCount];        // ids of the document -> ids written or matched
    IdMap new_chars;              // characters of the document written anew
    QSet<qint64> used[KindCount]; // ids written in this import
};

} // namespace

void import_data(Work& w, const Body& doc, bool checked) {
    if (!checked) check_import(doc, w.unit());
    Importer(w, doc).run();
}

} // namespace dataservice::detail
