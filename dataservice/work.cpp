/*
 * Each change goes to the database at once and is kept by id in m_touched, while the base data
 * stays as it was. Reads lay the two over each other: a touched entry wins over the base row, and
 * m_cleared hides the base rows of its kind. A list once read is cached in m_view, which set()
 * keeps in step. When the write is done, result() applies the touched rows to a copy of the base,
 * and changes() reports the ids and cleared kinds.
 */
#include "dataservice/work.h"

#include "dataservice/record_bytes.h"
#include "merchant/schema.h"
#include "merchant/validate.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"

#include "merchant/servers.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

QVariantMap without_items(const QVariantMap& rec) {
    QVariantMap m = rec;
    m.remove(K::items);
    return m;
}

// The unit is taken from the settings as this write has left them, so a unit changed earlier in
// the same write already counts here.
void check(const Work& w, Kind k, const QVariantMap& rec) {
    const RecordKind& kind = record_kind(k);
    check_record(kind, rec, Place{kind.name, false}, w.unit());
}

void check_item(const Work& w, const QVariantMap& item) {
    check_record(record_kind(BagItems), item, Place{record_kind(BagItems).name, false}, w.unit());
}

// result() uses the same limit for reading decoded rows back. Both tests are strict, so exactly
// 256 rows still take the small path.
constexpr qsizetype PACKED_ROWS = 256; // rows kept as stored that a write packs into one block

// MAX_ID itself can still be given out; the counter then stands one above it and the next call
// refuses. A refusal leaves the counter unchanged.
qint64 next_of(qint64& counter) {
    if (counter > MAX_ID) refuse(u"Kayıt numaraları tükendi; yeni kayıt eklenemiyor."_s, 507);
    return counter++;
}

// The first place in a newest-first list whose id is not above `id`.
qsizetype place_of(const QVariantList& list, qint64 id) {
    // Halves the range until it closes on the first id not above the one sought. With ids 9, 7, 4,
    // looking for 7 gives 1 and looking for 5 gives 2, the place where 5 would go in. An id below
    // all of them gives size(), so the result must be checked before it is used as an index.
    qsizetype lo = 0, hi = list.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (record_id(list.at(mid)) > id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

QVariantMap default_settings() {
    const QStringList& builtin = merchant::builtin_servers();
    return QVariantMap{
        {K::display_unit, u"M"_s},
        {K::default_server, builtin.isEmpty() ? u"Atlas"_s : builtin.first()},
        {K::active_server_filter, u"ALL"_s},
        {K::default_tax_rate, core::rules::DEFAULT_TAX_RATE},
        {u"kc_3200_tl_rate"_s, 1280.0},
        {u"gb_tl_rate"_s, merchant::DEFAULT_GB_TL},
        {u"server_gb_rates"_s, QVariantMap()},
        {u"custom_servers"_s, QVariantList()},
        {u"starting_capital_coins"_s, 0},
    };
}

// A stored key replaces its default whatever its value, and a stored key without a default is
// passed on as it is.
QVariantMap effective_settings(const QVariantMap& stored) {
    QVariantMap s = default_settings();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

// Settings and counters are copied because the write changes them. The base and the database are
// held by reference and must outlive this object.
Work::Work(Db& db, const Data& base)
    : m_db(db), m_base(base), m_settings(base.settings), m_next_item_id(base.next_item_id) {
    std::copy(std::begin(base.next_id), std::end(base.next_id), std::begin(m_next_id));
}

// Merges two sequences that both run from high id to low. With base rows 5, 3, 1 and touched 4
// (new) and 3 (dropped), 5 comes first, 4 is taken before row 3 is looked at, 3 is skipped, and
// the result is 5, 4, 1. The reference returned is to the cache: set() changes it in place and
// clear() destroys it, so a caller that writes while walking the list needs its own copy.
const QVariantList& Work::list(Kind k) const {
    std::optional<QVariantList>& view = m_view[k];
    if (view) return *view;
    QVariantList out;
    const auto& touched = m_touched[k];
    auto t = touched.crbegin(); // newest first, as the table
    const auto take_touched_above = [&](qint64 id) {
        for (; t != touched.crend() && t->first > id; ++t)
            if (t->second.rec) out.append(*record_of(t->second, t->first));
    };
    if (!m_cleared[k]) {
        out.reserve(m_base.tables[k].size() + qsizetype(touched.size()));
        TextPool pool;
        m_base.tables[k].for_each([&](const Row& r) {
            take_touched_above(r.id);
            if (t != touched.crend() && t->first == r.id) {
                if (t->second.rec) out.append(*record_of(t->second, t->first));
                ++t;
                return;
            }
            if (!r.compact()) {
                out.append(r.rec);
                return;
            }
            QVariantMap m;
            decode_record(r.blob, r.id, &m, &pool);
            out.append(std::move(m));
        });
    }
    // Takes what lies below the last base row, or every touched record when the kind was cleared
    // and no base row was walked.
    take_touched_above(std::numeric_limits<qint64>::min());
    view = std::move(out);
    return *view;
}

// The same merge as list(), but it neither uses nor fills the cached view. Touched sessions are
// read straight from rec because insert_with_id() does not pass raw on for them.
QVariantList Work::open_sessions() const {
    const auto open = [](core::RecordRef s) {
        const QVariant* status = s.find(K::status);
        return status && status->toString() == u"active"_s;
    };
    QVariantList out;
    const auto& touched = m_touched[UpgradeSessions];
    auto t = touched.crbegin();
    const auto take_touched_above = [&](qint64 id) {
        for (; t != touched.crend() && t->first > id; ++t)
            if (t->second.rec && open(*t->second.rec)) out.append(*t->second.rec);
    };
    if (!m_cleared[UpgradeSessions]) {
        m_base.tables[UpgradeSessions].for_each([&](const Row& r) {
            take_touched_above(r.id);
            // The touched version alone decides: a session completed by this write is left out
            // even though its base row is still active.
            if (t != touched.crend() && t->first == r.id) {
                if (t->second.rec && open(*t->second.rec)) out.append(*t->second.rec);
                ++t;
                return;
            }
            // A session kept as stored is a completed one (kept_compact): no need to read it.
            if (!r.compact() && open(r.rec)) out.append(r.rec);
        });
    }
    take_touched_above(std::numeric_limits<qint64>::min());
    return out;
}

// Touched entries are looked at before m_cleared, since records put after a clear live only there.
// A dropped record ends the search here, so its base row does not show through.
std::optional<QVariantMap> Work::find(Kind k, qint64 id) const {
    if (auto it = m_touched[k].find(id); it != m_touched[k].end()) return record_of(it->second, id);
    if (m_cleared[k]) return std::nullopt;
    const Row* r = m_base.tables[k].find(id);
    if (!r) return std::nullopt;
    return r->record();
}

QVariantMap Work::need(Kind k, qint64 id) const {
    auto r = find(k, id);
    if (!r) refuse(u"%1 bulunamadı (no: %2)."_s.arg(record_kind(k).name).arg(id), 404);
    return *r;
}

bool Work::exists(Kind k, qint64 id) const {
    if (auto it = m_touched[k].find(id); it != m_touched[k].end()) return it->second.rec.has_value();
    return !m_cleared[k] && m_base.tables[k].find(id);
}

// A raw entry whose bytes can't be decoded falls back to rec, and a dropped one gives nullopt.
std::optional<QVariantMap> Work::record_of(const Touched& t, qint64 id) {
    if (!t.rec || !t.raw) return t.rec;
    QVariantMap m;
    if (!decode_record(t.blob, id, &m)) return t.rec;
    return m;
}

void Work::set(Kind k, qint64 id, std::optional<QVariantMap> rec, QByteArray blob, bool raw) {
    raw = raw && rec && !blob.isEmpty();
    // The view is updated before the map, because the map entry below takes rec and blob by move.
    // A view nobody has read yet is left unmade.
    if (std::optional<QVariantList>& view = m_view[k]) {
        // A list read already shows the record as stored.
        const std::optional<QVariantMap> shown = raw ? record_of(Touched{rec, blob, true}, id) : rec;
        const qsizetype at = place_of(*view, id);
        const bool there = at < view->size() && record_id(view->at(at)) == id;
        if (shown && there)
            (*view)[at] = *shown;
        else if (shown)
            view->insert(at, *shown);
        else if (there)
            view->removeAt(at);
    }
    auto& touched = m_touched[k];
    // An import puts ids in ascending order: each goes in at the end without a search.
    const auto hint =
        !touched.empty() && touched.rbegin()->first < id ? touched.end() : touched.lower_bound(id);
    // The hint is the entry itself or the one just after where the id belongs, so it serves both
    // for replacing and for inserting. Replacing takes the whole entry, so no bytes of an earlier
    // version remain.
    if (hint != touched.end() && hint->first == id)
        hint->second = Touched{std::move(rec), std::move(blob), raw};
    else
        touched.emplace_hint(hint, id, Touched{std::move(rec), std::move(blob), raw});
}

// An id sent by the caller is discarded. The check comes before next_of(), so a refused record
// uses up no number.
qint64 Work::add(Kind k, QVariantMap rec) {
    rec.remove(K::id);
    check(*this, k, rec);
    const qint64 id = next_of(m_next_id[k]);
    rec.insert(K::id, id);
    if (k == UpgradeSessions) rec.insert(K::items, QVariantList());
    write_row(k, id, rec, false);
    return id;
}

// A record without an id reads as id 0. A session must be passed with its items: the record in
// memory is replaced whole, while the item rows on disk are not touched here.
void Work::put(Kind k, const QVariantMap& rec) {
    const qint64 id = rec.value(K::id).toLongLong();
    if (!exists(k, id)) refuse(u"%1 bulunamadı (no: %2)."_s.arg(record_kind(k).name).arg(id), 404);
    check(*this, k, rec);
    write_row(k, id, rec, true);
}

void Work::write_row(Kind k, qint64 id, const QVariantMap& rec, bool stored) {
    // A session is stored without its bag, so its bytes are not those of the record kept.
    const bool session = k == UpgradeSessions;
    QByteArray blob = record_blob(session ? without_items(rec) : rec);
    if (stored)
        m_db.update(k, id, blob);
    else
        m_db.insert(k, id, blob);
    set(k, id, rec, session ? QByteArray() : std::move(blob));
}

// A session goes in with an empty bag, and any blob given for it is ignored; its items follow
// through insert_item_with_id(), which needs the session to be there already.
void Work::insert_with_id(Kind k, QVariantMap rec, QByteArray blob, bool raw) {
    const qint64 id = rec.value(K::id).toLongLong();
    if (k == UpgradeSessions) {
        m_db.insert(k, id, record_blob(without_items(rec)));
        rec.insert(K::items, QVariantList());
        set(k, id, rec);
    } else {
        // Must be settled before the next line fills an empty blob: bytes made here from rec hold
        // nothing that differs from it.
        raw = raw && !blob.isEmpty();
        if (blob.isEmpty()) blob = record_blob(rec);
        m_db.insert(k, id, blob);
        set(k, id, rec, std::move(blob), raw);
    }
    // The counter only moves up: at 10, importing id 7 leaves 10 and importing id 15 makes it 16.
    m_next_id[k] = std::max(m_next_id[k], id + 1);
}

// No row brings the id here, so the database is given the new counter explicitly.
void Work::reserve_ids(Kind k, qint64 id) {
    if (id < m_next_id[k]) return;
    m_next_id[k] = id + 1;
    m_db.raise_seq(kind_key(k), id + 1);
}

// An unknown id is passed over in silence, unlike in put(). The empty entry left behind is what
// hides the base row and later removes it from the table.
void Work::drop(Kind k, qint64 id) {
    if (!exists(k, id)) return;
    m_db.remove(k, id);
    set(k, id, std::nullopt);
}

// Earlier changes of the kind are forgotten, while later ones gather in m_touched on top of an
// empty table. The id counter is kept, so old numbers are not given out again.
void Work::clear(Kind k) {
    m_db.clear(k);
    m_cleared[k] = true;
    m_touched[k].clear();
    m_view[k].reset(); // made again from what is put from now on, once someone reads it
}

// The item gets its own row, and the session is copied, extended and set again in memory only; its
// own row is not rewritten. Item ids come from one counter shared by all sessions.
qint64 Work::add_item(qint64 sid, QVariantMap item) {
    std::optional<QVariantMap> sess = find(UpgradeSessions, sid);
    if (!sess) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    item.remove(K::id);
    check_item(*this, item);
    const qint64 id = next_of(m_next_item_id);
    item.insert(K::id, id);
    m_db.insert_item(id, sid, record_blob(item));
    QVariantList items = sess->value(K::items).toList();
    items.append(item);
    sess->insert(K::items, items);
    set(UpgradeSessions, sid, std::move(sess));
    return id;
}

// Nothing is checked here beyond the session being present, so the item must have been checked
// before.
void Work::insert_item_with_id(qint64 sid, const QVariantMap& item) {
    std::optional<QVariantMap> sess = find(UpgradeSessions, sid);
    if (!sess) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    const qint64 id = item.value(K::id).toLongLong();
    m_db.insert_item(id, sid, record_blob(item));
    m_next_item_id = std::max(m_next_item_id, id + 1);
    QVariantList items = sess->value(K::items).toList();
    items.append(item);
    sess->insert(K::items, items);
    set(UpgradeSessions, sid, std::move(sess));
}

void Work::put_item(qint64 sid, const QVariantMap& item) {
    std::optional<QVariantMap> sess = find(UpgradeSessions, sid);
    if (!sess) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    const qint64 iid = item.value(K::id).toLongLong();
    QVariantList items = sess->value(K::items).toList();
    for (QVariant& v : items) {
        // The item is looked up before it is checked, so an unknown id answers 404 even if the new
        // contents are invalid too.
        if (record_id(v) != iid) continue;
        check_item(*this, item);
        m_db.update_item(iid, record_blob(item));
        v = item;
        sess->insert(K::items, items);
        set(UpgradeSessions, sid, std::move(sess));
        return;
    }
    refuse(u"Çanta itemi bulunamadı (no: %1)."_s.arg(iid), 404);
}

void Work::drop_item(qint64 sid, qint64 iid) {
    std::optional<QVariantMap> sess = find(UpgradeSessions, sid);
    if (!sess) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    QVariantList items = sess->value(K::items).toList();
    // Returning right after the removal keeps the shifted positions from being used.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (record_id(items.at(i)) != iid) continue;
        m_db.remove_item(iid);
        items.removeAt(i);
        sess->insert(K::items, items);
        set(UpgradeSessions, sid, std::move(sess));
        return;
    }
    refuse(u"Çanta itemi bulunamadı (no: %1)."_s.arg(iid), 404);
}

QVariantMap Work::settings() const {
    return effective_settings(m_settings);
}

QString Work::unit() const {
    return core::rules::strict_display_unit(settings());
}

void Work::set_setting(const QString& key, const QVariant& value) {
    m_db.set_setting(key, value);
    m_settings.insert(key, value);
    m_settings_changed = true;
}

void Work::clear_settings() {
    m_db.clear_settings();
    m_settings.clear();
    m_settings_changed = true;
}

// Works in three passes: count the rows kept as stored, pack their bytes if there are many, then
// build the tables. Packing and building must walk kinds and ids in the same ascending order and
// agree on kept_compact(), because packed places are handed out by position.
Data Work::result(bool compact) const {
    Data out = m_base;
    // With every list emptied, no row of the data before is left to point into its stored bytes.
    if (std::all_of(std::begin(m_cleared), std::end(m_cleared), [](bool c) { return c; })) out.stored.clear();
    // The rows a large write keeps as stored get their bytes in one block: a block each would
    // scatter them among what the write frees, which then could not go back to the system.
    // What the write stored is taken as it was stored; only what it stored otherwise (a session,
    // kept with its bag) is encoded again.
    qsizetype kept = 0, bytes = 0, touched = 0;
    for (int k = 0; k < KindCount; ++k)
        for (const auto& [id, t] : m_touched[k]) {
            touched += t.rec ? 1 : 0;
            if (t.rec && kept_compact(Kind(k), *t.rec, compact)) {
                ++kept;
                // Rows without a blob add nothing, so the sum is only a starting size and the
                // block may grow past it.
                bytes += t.blob.size();
            }
        }
    std::shared_ptr<QByteArray> pack;
    std::vector<std::pair<qsizetype, qsizetype>> placed; // where each packed row's bytes lie
    if (kept > PACKED_ROWS) {
        pack = std::make_shared<QByteArray>();
        pack->reserve(bytes);
        placed.reserve(size_t(kept));
        for (int k = 0; k < KindCount; ++k)
            for (const auto& [id, t] : m_touched[k])
                if (t.rec && kept_compact(Kind(k), *t.rec, compact)) {
                    // Offsets are noted instead of pointers because the block can move while it
                    // grows. Rows of 40 and 25 bytes are placed at (0, 40) and (40, 25).
                    const qsizetype at = pack->size();
                    if (t.blob.isEmpty())
                        append_record_cbor(*t.rec, pack.get());
                    else
                        pack->append(t.blob);
                    placed.emplace_back(at, pack->size() - at);
                }
        pack->squeeze();
        // Packed rows point into this block without owning it, so it has to live in out.stored as
        // long as they do, and its bytes must not move after this.
        out.stored.push_back(pack);
    }
    // A large write's decoded rows are read back from their stored bytes, as a load reads them:
    // texts shared among the records and made apart from the request's own maps, which would be
    // kept scattered among what the write frees at nearly twice the size.
    const bool reread = touched - kept > PACKED_ROWS;
    TextPool pool;
    QByteArray scratch;
    size_t next = 0;
    // Must be called once for each record and not for a dropped one: it reads t.rec, and each
    // packed row moves `next` on.
    const auto row_of = [&](Kind k, qint64 id, const Touched& t) {
        Row r;
        r.id = id;
        if (!kept_compact(k, *t.rec, compact)) {
            bool read = false;
            if (reread) {
                const QByteArray* stored = &t.blob;
                if (t.blob.isEmpty()) { // a session, stored apart from its bag
                    scratch.clear();
                    append_record_cbor(*t.rec, &scratch);
                    stored = &scratch;
                }
                if (Row::held_compact(k)) {
                    read = decode_compact(*stored, id, &r.rec, &pool);
                } else {
                    QVariantMap m;
                    read = decode_record(*stored, id, &m, &pool);
                    if (read) r.rec = std::move(m);
                }
            }
            // Reached when nothing was read back or the decoding failed; the row is then made from
            // the record in memory.
            if (!read) r.set(k, *record_of(t, id));
        } else if (pack) {
            const auto [at, size] = placed[next++];
            r.blob = QByteArray::fromRawData(pack->constData() + at, size);
        } else {
            r.blob = t.blob.isEmpty() ? record_blob(*t.rec) : t.blob;
        }
        return r;
    };
    for (int k = 0; k < KindCount; ++k) {
        Table& t = out.tables[k];
        // Comes before the test for touched rows, so a kind cleared and not written again ends up
        // empty.
        if (m_cleared[k]) t.clear();
        if (m_touched[k].empty()) continue;
        if (m_cleared[k]) {
            // Every row is this write's: the table is made from them at once, newest first.
            std::vector<Row> rows;
            rows.reserve(m_touched[k].size());
            for (const auto& [id, touch] : m_touched[k])
                if (touch.rec) rows.push_back(row_of(Kind(k), id, touch));
            // The rows are gathered upward to match the packed places and only then turned round.
            std::reverse(rows.begin(), rows.end());
            t = Table::from_rows(std::move(rows));
            continue;
        }
        // An empty entry stands for a dropped row. A record both added and dropped in this write
        // leaves one too, for an id the base table did not have.
        Table::Changes rows;
        for (const auto& [id, touch] : m_touched[k]) {
            if (!touch.rec)
                rows.emplace_hint(rows.end(), id, std::nullopt);
            else
                rows.emplace_hint(rows.end(), id, row_of(Kind(k), id, touch));
        }
        t.apply(rows);
    }
    out.settings = m_settings;
    // The counters are taken over even if the newest records were dropped again, so their ids are
    // not reused.
    std::copy(std::begin(m_next_id), std::end(m_next_id), std::begin(out.next_id));
    out.next_item_id = m_next_item_id;
    return out;
}

// Dropped ids are listed together with written ones, in ascending order. For a cleared kind only
// the ids touched since the clear appear.
Changes Work::changes() const {
    Changes c;
    for (int k = 0; k < KindCount; ++k) {
        c.cleared[k] = m_cleared[k];
        c.ids[k].reserve(qsizetype(m_touched[k].size()));
        for (const auto& entry : m_touched[k])
            c.ids[k].append(entry.first);
    }
    c.settings = m_settings_changed;
    return c;
}

} // namespace dataservice::detail
