#include "dataservice/work.h"

#include "merchant/schema.h"
#include "merchant/validate.h"

#include "core/keys.h"
#include "core/rules.h"

#include "datadesk/servers.h"

#include <algorithm>

using namespace Qt::StringLiterals;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

QVariantMap without_items(const QVariantMap& rec) {
    QVariantMap m = rec;
    m.remove(K::items);
    return m;
}

void check(const Work& w, Kind k, const QVariantMap& rec) {
    const RecordKind& kind = record_kind(k);
    check_record(kind, rec, Place{kind.name, false}, w.unit());
}

void check_item(const Work& w, const QVariantMap& item) {
    check_record(bag_kind(), item, Place{bag_kind().name, false}, w.unit());
}

qint64 next_of(qint64& counter) {
    if (counter > MAX_ID) refuse(u"Kayıt numaraları tükendi; yeni kayıt eklenemiyor."_s, 507);
    return counter++;
}

} // namespace

QVariantMap default_settings() {
    const QStringList& builtin = datadesk::builtin_servers();
    return QVariantMap{
        {K::display_unit, u"M"_s},
        {K::default_server, builtin.isEmpty() ? u"Atlas"_s : builtin.first()},
        {K::active_server_filter, u"ALL"_s},
        {K::default_tax_rate, core::rules::DEFAULT_TAX_RATE},
        {u"kc_3200_tl_rate"_s, 1280.0},
        {u"gb_tl_rate"_s, datadesk::DEFAULT_GB_TL},
        {u"server_gb_rates"_s, QVariantMap()},
        {u"custom_servers"_s, QVariantList()},
        {u"starting_capital_coins"_s, 0},
    };
}

QVariantMap effective_settings(const QVariantMap& stored) {
    QVariantMap s = default_settings();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) s.insert(it.key(), it.value());
    return s;
}

std::optional<QVariantMap> Work::find(Kind k, qint64 id) const {
    const qsizetype i = find_index(d.lists[k], id);
    if (i < 0) return std::nullopt;
    return d.lists[k].at(i).toMap();
}

QVariantMap Work::need(Kind k, qint64 id) const {
    auto r = find(k, id);
    if (!r) refuse(u"%1 bulunamadı (no: %2)."_s.arg(record_kind(k).name).arg(id), 404);
    return *r;
}

qint64 Work::add(Kind k, QVariantMap rec) {
    rec.remove(K::id);
    check(*this, k, rec);
    const qint64 id = next_of(d.next_id[k]);
    rec.insert(K::id, id);
    if (k == UpgradeSessions) {
        rec.insert(K::items, QVariantList());
        m_db.insert(k, id, without_items(rec));
    } else {
        m_db.insert(k, id, rec);
    }
    d.lists[k].prepend(rec);
    return id;
}

void Work::put(Kind k, const QVariantMap& rec) {
    const qint64 id = rec.value(K::id).toLongLong();
    const qsizetype i = find_index(d.lists[k], id);
    if (i < 0) refuse(u"%1 bulunamadı (no: %2)."_s.arg(record_kind(k).name).arg(id), 404);
    check(*this, k, rec);
    m_db.update(k, id, k == UpgradeSessions ? without_items(rec) : rec);
    d.lists[k][i] = rec;
}

void Work::insert_with_id(Kind k, QVariantMap rec) {
    const qint64 id = rec.value(K::id).toLongLong();
    if (k == UpgradeSessions) {
        m_db.insert(k, id, without_items(rec));
        rec.insert(K::items, QVariantList());
    } else {
        m_db.insert(k, id, rec);
    }
    d.lists[k].append(rec);
    d.next_id[k] = std::max(d.next_id[k], id + 1);
}

void Work::sort_lists() {
    for (QVariantList& list : d.lists)
        std::stable_sort(list.begin(), list.end(), [](const QVariant& a, const QVariant& b) { return record_id(a) > record_id(b); });
}

void Work::reserve_ids(Kind k, qint64 id) {
    if (id < d.next_id[k]) return;
    d.next_id[k] = id + 1;
    m_db.raise_seq(kind_key(k), id + 1);
}

void Work::drop(Kind k, qint64 id) {
    const qsizetype i = find_index(d.lists[k], id);
    if (i < 0) return;
    m_db.remove(k, id);
    d.lists[k].removeAt(i);
}

void Work::clear(Kind k) {
    m_db.clear(k);
    d.lists[k].clear();
}

qint64 Work::add_item(qint64 sid, QVariantMap item) {
    const qsizetype si = find_index(d.lists[UpgradeSessions], sid);
    if (si < 0) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    item.remove(K::id);
    check_item(*this, item);
    const qint64 id = next_of(d.next_item_id);
    item.insert(K::id, id);
    m_db.insert_item(id, sid, item);
    QVariantMap sess = d.lists[UpgradeSessions].at(si).toMap();
    QVariantList items = sess.value(K::items).toList();
    items.append(item);
    sess.insert(K::items, items);
    d.lists[UpgradeSessions][si] = sess;
    return id;
}

void Work::insert_item_with_id(qint64 sid, const QVariantMap& item) {
    const qsizetype si = find_index(d.lists[UpgradeSessions], sid);
    if (si < 0) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    const qint64 id = item.value(K::id).toLongLong();
    m_db.insert_item(id, sid, item);
    d.next_item_id = std::max(d.next_item_id, id + 1);
    QVariantMap sess = d.lists[UpgradeSessions].at(si).toMap();
    QVariantList items = sess.value(K::items).toList();
    items.append(item);
    sess.insert(K::items, items);
    d.lists[UpgradeSessions][si] = sess;
}

void Work::put_item(qint64 sid, const QVariantMap& item) {
    const qsizetype si = find_index(d.lists[UpgradeSessions], sid);
    if (si < 0) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    const qint64 iid = item.value(K::id).toLongLong();
    QVariantMap sess = d.lists[UpgradeSessions].at(si).toMap();
    QVariantList items = sess.value(K::items).toList();
    for (QVariant& v : items) {
        if (record_id(v) != iid) continue;
        check_item(*this, item);
        m_db.update_item(iid, item);
        v = item;
        sess.insert(K::items, items);
        d.lists[UpgradeSessions][si] = sess;
        return;
    }
    refuse(u"Çanta itemi bulunamadı (no: %1)."_s.arg(iid), 404);
}

void Work::drop_item(qint64 sid, qint64 iid) {
    const qsizetype si = find_index(d.lists[UpgradeSessions], sid);
    if (si < 0) refuse(u"Upgrade seansı bulunamadı (no: %1)."_s.arg(sid), 404);
    QVariantMap sess = d.lists[UpgradeSessions].at(si).toMap();
    QVariantList items = sess.value(K::items).toList();
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (record_id(items.at(i)) != iid) continue;
        m_db.remove_item(iid);
        items.removeAt(i);
        sess.insert(K::items, items);
        d.lists[UpgradeSessions][si] = sess;
        return;
    }
    refuse(u"Çanta itemi bulunamadı (no: %1)."_s.arg(iid), 404);
}

QVariantMap Work::settings() const { return effective_settings(d.settings); }

QString Work::unit() const { return core::rules::strict_display_unit(settings()); }

void Work::set_setting(const QString& key, const QVariant& value) {
    m_db.set_setting(key, value);
    d.settings.insert(key, value);
}

void Work::clear_settings() {
    m_db.clear_settings();
    d.settings.clear();
}

} // namespace dataservice::detail
