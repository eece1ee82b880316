// The check of an import document, whole before anything is written: every record as a write
// would store it, and every booking reference against the records of the same document.
#include "dataservice/books/books.h"

#include "dataservice/books/booking.h"
#include "dataservice/threads.h"

#include "core/keys.h"
#include "core/records.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace merchant;
namespace K = core::keys;

namespace dataservice::detail {

namespace {

const QString BAD = u"Yedek dosyası geçersiz: "_s;

// The records of a document by kind and id, for the checks of links and bookings.
struct Index {
    QHash<qint64, QVariantMap> records[KindCount];
    QSet<qint64> doubled[KindCount]; // ids that more than one record of a list carries
    QSet<qint64> claimed[KindCount]; // named by a booking already
};

QString where_of(Kind k, qsizetype i) {
    return BAD + u"'%1' listesinin %2. kaydı"_s.arg(kind_key(k)).arg(i + 1);
}

void check_import_id(qint64 id, const QString& where) {
    if (id > MAX_IMPORT_ID)
        refuse(where + u": kayıt numarası %1 çok büyük (en fazla %2)."_s.arg(id).arg(MAX_IMPORT_ID));
}

qint64 link_of(const QVariantMap& r, const QString& key) {
    return core::integer(r, key);
}

// One booking of the document (an upgrade's or a session's booked_refs) against the records of the
// same document: what it names that the document holds must be what that owner booked.
class BookingCheck {
public:
    BookingCheck(Index& index, Kind owner_kind, const QVariantMap& owner, const QString& where)
        : x(index), kind(owner_kind), owner(owner), where(where) {
        owner_id = core::integer(owner, K::id);
        link_key = kind == Upgrades ? u"source_upgrade_id"_s : u"upgrade_session_id"_s;
    }

    void run(const Booking& bk) {
        // Links to an owner whose id two records carry could name either of them.
        const bool empty = bk.lots.isEmpty() && bk.sales.isEmpty() && bk.losses.isEmpty() &&
                           bk.upgrades.isEmpty() && bk.archive.isEmpty() && bk.taken.isEmpty() &&
                           bk.cash.isEmpty();
        if (!empty && x.doubled[kind].contains(owner_id))
            fail(u"işlemin %1 numarası listede birden çok kayıtta var."_s.arg(owner_id));
        for (const QVariant& v : bk.lots)
            linked(Inventory, v.toMap().value(K::id).toLongLong(), u"stok kaydı"_s);
        for (qint64 id : bk.sales)
            linked(Sales, id, u"satış kaydı"_s);
        for (qint64 id : bk.losses)
            linked(Losses, id, u"zarar kaydı"_s);
        if (kind == Upgrades && !bk.upgrades.isEmpty())
            fail(u"tek upgrade kaydı başka upgrade kaydı işleyemez."_s);
        for (qint64 id : bk.upgrades)
            linked(Upgrades, id, u"upgrade kaydı"_s);
        check_archive(bk);
        check_taken(bk);
        check_cash(bk);
    }

private:
    [[noreturn]] void fail(const QString& why) const { refuse(where + u": booked_refs geçersiz, "_s + why); }

    // A record of the document that the booking names: it must carry the owner's link and be named
    // by no other booking. Absent ids name nothing (the user deleted that record).
    std::optional<QVariantMap> present(Kind k, qint64 id) {
        check_import_id(id, where);
        auto it = x.records[k].constFind(id);
        if (it == x.records[k].constEnd()) return std::nullopt;
        if (x.doubled[k].contains(id)) fail(u"adı geçen %1 numarası listede birden çok kez var."_s.arg(id));
        if (x.claimed[k].contains(id))
            fail(u"%1 numaralı kayıt birden çok kez ya da başka bir işlemde de geçiyor."_s.arg(id));
        x.claimed[k].insert(id);
        return *it;
    }
    std::optional<QVariantMap> linked(Kind k, qint64 id, const QString& what) {
        auto r = present(k, id);
        if (r && (owner_id <= 0 || link_of(*r, link_key) != owner_id))
            fail(u"%1 numaralı %2 bu işleme ait değil."_s.arg(id).arg(what));
        return r;
    }

    // Sales sold at once that the owner's own fields show (fields that stay as booked): a single
    // upgrade passed and sold at once makes one; a session, one per passed item sold at once.
    qsizetype sold_at_once() const {
        auto sold = [](const QVariantMap& r) {
            return core::text(r, u"sell_disposition"_s) == u"sold_immediately"_s;
        };
        if (kind == Upgrades) return core::boolean(owner, u"is_success"_s) && sold(owner) ? 1 : 0;
        qsizetype n = 0;
        for (const QVariant& v : owner.value(K::items).toList())
            if (core::text(v.toMap(), K::status) == u"passed"_s && sold(v.toMap())) ++n;
        return n;
    }

    // An archive entry made by a booking carries the owner's link; older ones carry none and are
    // at most one per sale sold at once.
    void check_archive(const Booking& bk) {
        qsizetype unlinked = 0;
        for (qint64 id : bk.archive) {
            auto a = present(PriceHistory, id);
            if (!a) continue;
            if (!has(*a, link_key)) {
                ++unlinked;
                continue;
            }
            if (owner_id <= 0 || link_of(*a, link_key) != owner_id)
                fail(u"%1 numaralı fiyat arşivi kaydı bu işleme ait değil."_s.arg(id));
        }
        if (unlinked > sold_at_once())
            fail(u"işlemin hemen satılan itemlerinden fazla fiyat arşivi kaydı var."_s);
    }

    // Pieces taken out of a lot: a single upgrade takes one of its own source lot, a session one
    // per tried item pulled from that lot.
    void check_taken(const Booking& bk) {
        QHash<qint64, qint64> taken;
        for (const QVariant& v : bk.taken) {
            const QVariantMap t = v.toMap();
            const qint64 lot = t.value(u"inventory_id"_s).toLongLong();
            check_import_id(lot, where);
            if (x.doubled[Inventory].contains(lot))
                fail(u"adı geçen %1 numaralı stok kaydı listede birden çok kez var."_s.arg(lot));
            taken[lot] += t.value(K::qty).toLongLong();
        }
        QHash<qint64, qint64> pulled;
        if (kind == Upgrades) {
            if (const qint64 src = link_of(owner, u"source_inventory_id"_s); src > 0) pulled.insert(src, 1);
        } else {
            for (const QVariant& v : owner.value(K::items).toList()) {
                const QVariantMap it = v.toMap();
                const QString st = core::text(it, K::status);
                if (st != u"passed"_s && st != u"burned"_s) continue;
                if (const qint64 src = link_of(it, u"source_inventory_id"_s); src > 0) pulled[src] += 1;
            }
        }
        for (auto it = taken.constBegin(); it != taken.constEnd(); ++it)
            if (it.value() > pulled.value(it.key()))
                fail(
                    u"%1 numaralı stok kaydından %2 adet geri verilecek, ama işlem oradan en fazla %3 adet almış."_s
                        .arg(it.key())
                        .arg(it.value())
                        .arg(pulled.value(it.key())));
    }

    // Cash goes to a character only with a sale sold at once, one payment per sale. (What a sale
    // paid cannot be told from the data any more: booked sales stay editable.)
    void check_cash(const Booking& bk) {
        if (kind == Upgrades && !bk.cash.isEmpty()) fail(u"tek upgrade kaydı çar nakitine para işlemez."_s);
        if (bk.cash.size() > sold_at_once())
            fail(u"işlemin hemen satılan itemlerinden fazla nakit kaydı var."_s);
        for (const QVariant& v : bk.cash) {
            const qint64 id = v.toMap().value(u"char_id"_s).toLongLong();
            check_import_id(id, where);
            if (x.doubled[MerchantChars].contains(id))
                fail(u"adı geçen %1 numaralı çar listede birden çok kez var."_s.arg(id));
        }
    }

    Index& x;
    Kind kind;
    const QVariantMap& owner;
    QString where;
    qint64 owner_id = 0;
    QString link_key;
};

} // namespace

void in_parts(qsizetype n, const std::function<void(qsizetype, qsizetype)>& part) {
    constexpr qsizetype PART = 2048;
    const qsizetype threads =
        std::min<qsizetype>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u), (n + PART - 1) / PART);
    if (threads <= 1) {
        if (n > 0) part(0, n);
        return;
    }
    std::atomic<qsizetype> next{0};
    std::atomic<qsizetype> first_failed{n};
    std::mutex lock;
    std::map<qsizetype, std::exception_ptr> failures; // by the part's first record
    const auto work = [&] {
        for (qsizetype from = 0; (from = next.fetch_add(PART)) < n;) {
            if (from > first_failed.load()) return;
            try {
                part(from, std::min(n, from + PART));
            } catch (...) {
                std::lock_guard<std::mutex> lk(lock);
                failures.emplace(from, std::current_exception());
                qsizetype seen = first_failed.load();
                while (from < seen && !first_failed.compare_exchange_weak(seen, from)) {
                }
            }
        }
    };
    run_on_threads(unsigned(threads), work);
    if (!failures.empty()) std::rethrow_exception(failures.begin()->second);
}

namespace {

// Runs check(i) for every record of a list: refuses what the first record of the list that fails
// would refuse.
void check_each(const QVariantList& list, const std::function<void(qsizetype)>& check) {
    in_parts(list.size(), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            check(i);
    });
}

} // namespace

void check_import(const Body& doc, const QString& unit) {
    // Any other JSON object would, with replace_all, wipe the data and put nothing in its place.
    bool known = doc.contains(K::settings);
    for (int k = 0; k < KindCount && !known; ++k)
        known = doc.contains(kind_key(Kind(k)));
    if (!known)
        refuse(
            BAD +
            u"içinde hiçbir veri listesi (inventory, sales, merchant_chars ...) veya ayar yok; bu dosya bir "
            u"veri yedeği değil."_s);
    if (doc.contains(u"replace_all"_s) && !doc.value(u"replace_all"_s).isNull() &&
        doc.value(u"replace_all"_s).typeId() != QMetaType::Bool)
        refuse(BAD + u"'replace_all' true veya false olmalı."_s);

    qsizetype total = 0;
    for (int k = 0; k < KindCount; ++k) {
        const QVariant& v = doc.value(kind_key(Kind(k)));
        if (v.isNull() || !v.isValid()) continue;
        if (v.typeId() != QMetaType::QVariantList)
            refuse(BAD + u"'%1' bir liste olmalı."_s.arg(kind_key(Kind(k))));
        total += v.toList().size();
        if (k == UpgradeSessions)
            for (const QVariant& s : v.toList())
                total += s.toMap().value(K::items).toList().size();
    }
    if (total > MAX_IMPORT_RECORDS)
        refuse(BAD + u"%1 kayıt var, bir içe aktarma en fazla %2 kayıt alabilir."_s.arg(total).arg(
                         MAX_IMPORT_RECORDS));

    Index x;
    for (int k = 0; k < KindCount; ++k) {
        const Kind kind = Kind(k);
        const QVariantList list = doc.value(kind_key(kind)).toList();
        check_each(list, [&](qsizetype i) {
            const QString where = where_of(kind, i);
            if (list.at(i).typeId() != QMetaType::QVariantMap)
                refuse(where + u": kayıt bir JSON nesnesi olmalı."_s);
            const QVariantMap r = list.at(i).toMap();
            check_record(record_kind(kind), r, Place{where, true}, unit);
            check_import_id(core::integer(r, K::id), where);
            for (const Link& l : links())
                check_import_id(link_of(r, l.key), where);
            if (kind == UpgradeSessions)
                for (const QVariant& it : r.value(K::items).toList()) {
                    check_import_id(link_of(it.toMap(), u"source_inventory_id"_s), where);
                    check_import_id(link_of(it.toMap(), K::id), where);
                }
        });
        for (const QVariant& v : list) {
            const QVariantMap r = v.toMap();
            const qint64 id = core::integer(r, K::id);
            if (id <= 0) continue;
            if (x.records[k].contains(id))
                x.doubled[k].insert(id);
            else
                x.records[k].insert(id, r);
        }
    }
    const QVariant settings = doc.value(K::settings);
    if (!settings.isNull() && settings.isValid()) {
        if (settings.typeId() != QMetaType::QVariantMap) refuse(BAD + u"'settings' bir nesne olmalı."_s);
        check_settings(settings.toMap(), BAD, true, unit);
    }

    for (Kind owner : {Upgrades, UpgradeSessions}) {
        const QVariantList list = doc.value(kind_key(owner)).toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QVariantMap r = list.at(i).toMap();
            if (!has(r, u"booked_refs"_s)) continue;
            BookingCheck(x, owner, r, where_of(owner, i)).run(Booking::from(r.value(u"booked_refs"_s)));
        }
    }
}

} // namespace dataservice::detail
