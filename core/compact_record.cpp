/*
 * Keeps a record of named values in one memory block behind a single pointer: a Data header, then
 * the values in the order of their keys. The sorted key list lives in a Layout, shared by records
 * with equal keys through a table of weak pointers. Copies share the block and count references;
 * the last one destroys it by hand. Both make() functions leave the block without values, and
 * their callers then build them one by one. Comparison recurses between operator==() and
 * same_record(), so nested compact records and plain maps can be mixed.
 */
#include "core/compact_record.h"

#include <QHash>
#include <QStringList>

#include <mutex>
#include <new>

namespace core {

// The sorted keys of a key set, made once and kept while a record uses them.
struct CompactRecord::Layout {
    QStringList keys;
};

struct CompactRecord::Data {
    QAtomicInt ref;
    // Counts the values built so far, not the slots. It grows with each construction, and the
    // destructor destroys exactly this many.
    qsizetype n = 0;
    std::shared_ptr<const Layout> layout;
    // The values start right behind the header, in memory that make() allocates along with it.
    QVariant* values() { return reinterpret_cast<QVariant*>(this + 1); }
    const QVariant* values() const { return reinterpret_cast<const QVariant*>(this + 1); }
};
static_assert(sizeof(CompactRecord) == sizeof(void*));
// Plain operator new guarantees no more than this alignment, and the values sit directly in its
// memory.
static_assert(alignof(QVariant) <= alignof(std::max_align_t));

namespace {

// Key sets in use, so that records with the same keys share one list. Entries whose records are
// all gone are dropped when the table has doubled since the last sweep.
struct Layouts {
    std::mutex lock;
    QHash<QStringList, std::weak_ptr<const void>> sets;
    qsizetype swept_at = 64;
};

Layouts& layouts() {
    static Layouts l;
    return l;
}

} // namespace

// The static makes the registration happen once, whichever thread gets here first. It lets a
// QVariant holding a record convert to a QVariantMap.
void CompactRecord::register_type() {
    static const bool done = [] {
        QMetaType::registerConverter<CompactRecord, QVariantMap>(&CompactRecord::to_map);
        return true;
    }();
    (void)done;
}

// The keys must be in ascending order without duplicates, since find() searches them by halves and
// comparisons walk them in step.
void CompactRecord::make(QStringList keys) {
    register_type();
    std::shared_ptr<const Layout> layout;
    {
        Layouts& all = layouts();
        std::lock_guard<std::mutex> lk(all.lock);
        auto it = all.sets.find(keys);
        // The entry may outlive its layout; lock() then gives null, and the insert below replaces
        // the expired pointer.
        if (it != all.sets.end()) layout = std::static_pointer_cast<const Layout>(it->lock());
        if (!layout) {
            auto made = std::make_shared<Layout>();
            made->keys = std::move(keys);
            layout = made;
            all.sets.insert(made->keys, std::weak_ptr<const void>(made));
            // The set just added survives the sweep because `layout` holds it. If 50 of 65 sets
            // are still in use, the next sweep comes once there are more than 100.
            if (all.sets.size() > all.swept_at) {
                all.sets.removeIf([](const auto& e) { return e.value().expired(); });
                all.swept_at = std::max<qsizetype>(64, 2 * all.sets.size());
            }
        }
    }
    make(std::move(layout));
}

void CompactRecord::make(std::shared_ptr<const Layout> layout) {
    const qsizetype n = layout->keys.size();
    void* mem = ::operator new(sizeof(Data) + size_t(n) * sizeof(QVariant));
    d = new (mem) Data;
    // Relaxed is enough here: no other thread knows the block yet.
    d->ref.storeRelaxed(1);
    d->layout = std::move(layout);
}

CompactRecord::CompactRecord(const QVariantMap& map) {
    make(map.keys());
    QVariant* v = d->values();
    // A QVariantMap iterates in ascending key order, the same as keys(), so each value lands in
    // the slot of its key.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        new (v + d->n++) QVariant(it.value());
}

// `values` must hold as many elements as `keys`; they are moved from, so the caller's array keeps
// no usable content. Passing a record with the same keys as `like` reuses its layout without
// taking the table's lock.
CompactRecord CompactRecord::from_sorted(const QStringList& keys, QVariant* values,
                                         const CompactRecord* like) {
    CompactRecord r;
    if (like && like->d && like->d->layout->keys == keys)
        r.make(like->d->layout);
    else
        r.make(keys);
    QVariant* v = r.d->values();
    for (qsizetype i = 0; i < keys.size(); ++i)
        new (v + r.d->n++) QVariant(std::move(values[i]));
    return r;
}

CompactRecord::CompactRecord(const CompactRecord& o) noexcept : d(o.d) {
    if (d) d->ref.ref();
}

CompactRecord::~CompactRecord() {
    // deref() returns false when the count reaches zero, so the last owner alone goes on. Values
    // and header were built with placement new and need explicit destructor calls before the
    // memory is freed.
    if (!d || d->ref.deref()) return;
    QVariant* v = d->values();
    for (qsizetype i = 0; i < d->n; ++i)
        v[i].~QVariant();
    d->~Data();
    ::operator delete(static_cast<void*>(d));
}

qsizetype CompactRecord::size() const {
    return d ? d->n : 0;
}

// Needs a record with a block and an index below size(), as does value_at(). size(), find() and
// to_map() also accept a record without one.
const QString& CompactRecord::key_at(qsizetype i) const {
    return d->layout->keys.at(i);
}

const QVariant& CompactRecord::value_at(qsizetype i) const {
    return d->values()[i];
}

const QVariant* CompactRecord::find(const QString& key) const {
    if (!d) return nullptr;
    const QStringList& keys = d->layout->keys;
    // Finds the first key not less than the wanted one. For "c" in a, c, e the range shrinks from
    // 0..3 to 0..1 to 1..1, and slot 1 matches. The result points into the block and is valid
    // while a record holds it.
    qsizetype lo = 0, hi = keys.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (keys.at(mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < keys.size() && keys.at(lo) == key ? d->values() + lo : nullptr;
}

QVariantMap CompactRecord::to_map() const {
    QVariantMap out;
    if (!d) return out;
    const QStringList& keys = d->layout->keys;
    // Keys come sorted: each goes in at the end without a search.
    for (qsizetype i = 0; i < d->n; ++i)
        out.insert(out.constEnd(), keys.at(i), d->values()[i]);
    return out;
}

bool CompactRecord::operator==(const CompactRecord& o) const {
    // Copies of one record are equal without a look at their values. A record without a block
    // equals one with no keys.
    if (d == o.d) return true;
    if (size() != o.size()) return false;
    for (qsizetype i = 0; i < size(); ++i)
        if (key_at(i) != o.key_at(i) || !same_record(value_at(i), o.value_at(i))) return false;
    return true;
}

QVariant CompactRecord::hold(const QVariantMap& map) {
    return QVariant::fromValue(CompactRecord(map));
}

const CompactRecord* compact_of(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<CompactRecord>()
               ? static_cast<const CompactRecord*>(v.constData())
               : nullptr;
}

bool is_record(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantMap || compact_of(v);
}

// Copies of a map that still share their data have the same first value at the same address, so
// they yield the same identity. constBegin() does not detach the map. The address says nothing
// once the record is gone, as it may be used again.
const void* record_identity(const QVariant& v) {
    if (const CompactRecord* c = compact_of(v)) return c->identity();
    if (v.typeId() != QMetaType::QVariantMap) return nullptr;
    const QVariantMap& m = *static_cast<const QVariantMap*>(v.constData());
    return m.isEmpty() ? nullptr : static_cast<const void*>(&m.constBegin().value());
}

bool same_record(const QVariant& a, const QVariant& b) {
    const bool ca = compact_of(a) != nullptr, cb = compact_of(b) != nullptr;
    if (!ca && !cb) {
        // Lists and maps are walked here instead of being left to QVariant's own comparison,
        // because a compact record deeper inside one side may face a plain map in the other.
        if (a.typeId() == QMetaType::QVariantList && b.typeId() == QMetaType::QVariantList) {
            const QVariantList& la = *static_cast<const QVariantList*>(a.constData());
            const QVariantList& lb = *static_cast<const QVariantList*>(b.constData());
            if (la.size() != lb.size()) return false;
            for (qsizetype i = 0; i < la.size(); ++i)
                if (!same_record(la.at(i), lb.at(i))) return false;
            return true;
        }
        if (a.typeId() == QMetaType::QVariantMap && b.typeId() == QMetaType::QVariantMap) {
            const QVariantMap& ma = *static_cast<const QVariantMap*>(a.constData());
            const QVariantMap& mb = *static_cast<const QVariantMap*>(b.constData());
            if (ma.size() != mb.size()) return false;
            // Equal sizes were checked first, so `j` cannot run past its end.
            for (auto i = ma.constBegin(), j = mb.constBegin(); i != ma.constEnd(); ++i, ++j)
                if (i.key() != j.key() || !same_record(i.value(), j.value())) return false;
            return true;
        }
        return a == b;
    }
    if (ca && cb) return *compact_of(a) == *compact_of(b);
    // One of each: compared field by field, as the map the compact one reads as.
    const CompactRecord& c = ca ? *compact_of(a) : *compact_of(b);
    const QVariant& other = ca ? b : a;
    if (other.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap& m = *static_cast<const QVariantMap*>(other.constData());
    if (m.size() != c.size()) return false;
    qsizetype i = 0;
    // Both sides are in ascending key order, so one pass in step is enough and the first differing
    // key settles it.
    for (auto it = m.constBegin(); it != m.constEnd(); ++it, ++i)
        if (it.key() != c.key_at(i) || !same_record(it.value(), c.value_at(i))) return false;
    return true;
}

} // namespace core
