/*
 * Turns price history, sales, losses and catalog records into the figures the pages show. At its
 * centre is an index that keeps the price history in numbered slots, oldest first: update() takes
 * in a new list and reads just the part that changed, groups() sorts the slots by item for one
 * server and search, and figures() or patch_figures() gives a group's statistics and date orders.
 * update() has to run before the others, and its generation number tells a caller whether slot
 * numbers held from earlier still apply. The reports, catalog search, conversions and prefills are
 * separate functions that keep nothing between calls.
 */
#include "pricelens/logic.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/text.h"
#include "merchant/dates.h"
#include "merchant/money.h"

#include <QTimeZone>

#include <algorithm>
#include <iterator>
#include <limits>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace pricelens {

namespace {

const QString SEP = u"||"_s;
const QString ALL = u"ALL"_s;

// Code point order: UTF-16 order except that surrogates sort above U+E000..U+FFFF.
inline char16_t cp_rank(char16_t u) {
    // Needed because a character beyond U+FFFF is stored as surrogates: one starting with 0xD83D
    // ranks at 0xF83D, above U+FFFD at 0xF7FD, although its raw unit is the smaller number.
    if (u < 0xD800) return u;
    return u < 0xE000 ? char16_t(u + 0x2000) : char16_t(u - 0x800);
}

// Returns -1, 0 or 1. A text that is the beginning of another sorts first, so "2025-01" comes
// before "2025-01-05".
int cp_compare(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = pa[i].unicode();
        const char16_t y = pb[i].unicode();
        if (x != y) return cp_rank(x) < cp_rank(y) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A record's field under the server filter: every record under "ALL", else only those whose
// stored server name equals the filter.
bool passes_server(core::RecordRef rec, const QString& srv_f) {
    // This text comparison serves the reports; the archive index compares server numbers instead.
    if (srv_f == ALL) return true;
    if (core::is_missing(rec, core::keys::server_name)) return false;
    return core::text(rec, core::keys::server_name) == srv_f;
}

qint64 sat_sub(qint64 a, qint64 b) {
    qint64 r = 0;
    // Overflow leaves no usable value in r, and the sign of b alone says which way the difference
    // ran out.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

// Brings a 128-bit average back to 64 bits, stopping at the limits instead of cutting off high
// bits.
qint64 clamp128(__int128 v) {
    if (v > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
    if (v < std::numeric_limits<qint64>::min()) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(v);
}

} // namespace

// ---------------------------------------------------------------- price archive

QString group_key(const QString& item_name, const QString& upgrade_level) {
    return item_name + SEP + upgrade_level;
}

QString group_key(const QVariantMap& rec) {
    return group_key(core::text(rec, core::keys::item_name), core::text(rec, core::keys::upgrade_level));
}

QPair<QString, QString> split_key(const QString& key) {
    // The first separator splits the key, so whatever follows it, even another "||", belongs to
    // the level.
    const qsizetype at = key.indexOf(SEP);
    if (at < 0) return {key, QString()};
    return {key.left(at), key.mid(at + SEP.size())};
}

// Gives a written date a number that sorts as its text does, and 0 to any other text. It checks
// the shape, not the calendar: "2025-13-45" gets a rank too.
quint64 date_rank(const QString& t) {
    const qsizetype n = t.size();
    // These are the lengths of a day, a day with hour and minute, and a day with seconds; each is
    // a prefix of the shape below, so one pattern serves for all three.
    if (n != 10 && n != 16 && n != 19) return 0;
    static constexpr char SHAPE[] = "dddd-dd-dd dd:dd:dd";
    const QChar* c = t.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        if (SHAPE[i] == 'd' ? (u < u'0' || u > u'9') : u != char16_t(SHAPE[i])) return 0;
    }
    const auto num = [c](qsizetype at, int len) {
        quint64 v = 0;
        for (int k = 0; k < len; ++k)
            v = v * 10 + (c[at + k].unicode() - u'0');
        return v;
    };
    // The day becomes one decimal number: "2025-03-07" gives 20250307.
    const quint64 day = num(0, 4) * 10000 + num(5, 2) * 100 + num(8, 2);
    // A part that is absent sorts before any digits: the shorter text is a prefix of the longer.
    const quint64 hh = n >= 16 ? num(11, 2) + 1 : 0;
    const quint64 mm = n >= 16 ? num(14, 2) + 1 : 0;
    const quint64 ss = n == 19 ? num(17, 2) + 1 : 0;
    // Each time part is 0 when absent or its two digits plus 1, at most 100, hence the base of
    // 101. The added 1 keeps even "0000-00-00" apart from 0, the mark for no written date. The
    // largest rank stays below 2 to the 47th.
    return 1 + ((day * 101 + hh) * 101 + mm) * 101 + ss;
}

namespace {

// Date order (rank, then text in code point order where either is not a written date).
template <typename Rank, typename Date>
int compare_dates(qsizetype a, qsizetype b, Rank rank_of, Date date_of) {
    const quint64 ra = rank_of(a), rb = rank_of(b);
    // Both rules agree where they meet: between two written dates rank order is also text order,
    // so a list mixing written dates with other texts still has one consistent order, as the sorts
    // require.
    if (ra != 0 && rb != 0) return ra < rb ? -1 : (ra > rb ? 1 : 0);
    return cp_compare(date_of(a), date_of(b));
}

// The newest-first order from the oldest-first one: the runs of equal dates in reverse order,
// each run keeping its own order.
template <typename Rank, typename Date>
QList<qsizetype> newest_first(const QList<qsizetype>& oldest, Rank rank_of, Date date_of) {
    // Rank 0 covers every text that is not a written date, so two zeros are equal dates only if
    // their texts match as well.
    const auto same = [&](qsizetype a, qsizetype b) {
        const quint64 ra = rank_of(a), rb = rank_of(b);
        return ra == rb && (ra != 0 || date_of(a) == date_of(b));
    };
    QList<qsizetype> out;
    out.reserve(oldest.size());
    qsizetype end = oldest.size();
    // Walks back run by run. If items 0 to 3 are dated 1, 2, 2 and 3 May, the result is 3, 1, 2,
    // 0: the days are turned round but 1 still stands before 2. This takes one pass instead of a
    // second sort.
    while (end > 0) {
        qsizetype start = end - 1;
        while (start > 0 && same(oldest.at(start - 1), oldest.at(end - 1)))
            --start;
        for (qsizetype k = start; k < end; ++k)
            out.append(oldest.at(k));
        end = start;
    }
    return out;
}

// Date orders of n items, read through `rank_of(i)` and `date_of(i)`; items of one date keep the
// order of their indexes, or its reverse with `ties_backward`. Written dates are sorted by their
// rank alone (radix, three passes of 16 bits); any other text among them sends the whole set to
// a comparison sort that compares such texts in code point order.
template <typename Rank, typename Date>
DateOrder order_by_date(qsizetype n, Rank rank_of, Date date_of, bool ties_backward) {
    // Positions are held in 32 bits, which keeps the arrays the radix passes move small.
    std::vector<quint32> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), quint32(0));
    // The sorts below are stable, so reversing the input beforehand is all it takes to reverse the
    // order within a date.
    if (ties_backward) std::reverse(idx.begin(), idx.end());
    bool all_ranked = true;
    quint64 top = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const quint64 r = rank_of(i);
        all_ranked = all_ranked && r != 0;
        top = std::max(top, r);
    }
    // For a short list, clearing and summing 65537 counters in every pass would cost more than
    // comparing.
    if (all_ranked && n > 64) {
        std::vector<quint64> keys(static_cast<size_t>(n));
        // Ranks are copied out once, as each pass reads every one of them twice.
        for (qsizetype i = 0; i < n; ++i)
            keys[static_cast<size_t>(i)] = rank_of(i);
        std::vector<quint32> tmp(idx.size());
        // One counter more than there are 16-bit values: the number of items with value v is
        // gathered at v + 1, so that after the running sum count[v] is the place where v's items
        // begin.
        std::vector<quint32> count(65537);
        // Passes go from the low bits up and stop once the highest rank has no bits left, which is
        // after three at most. Testing the shift first avoids shifting a 64-bit value by 64, which
        // C++ leaves undefined.
        for (int shift = 0; shift < 64 && (top >> shift) != 0; shift += 16) {
            std::fill(count.begin(), count.end(), 0);
            for (const quint32 i : idx)
                ++count[((keys[i] >> shift) & 0xFFFF) + 1];
            for (size_t b = 1; b < count.size(); ++b)
                count[b] += count[b - 1];
            // Items are placed in their present order and the counter moves on by one, so equal
            // digits keep the order of the pass before. Without that, sorting by the higher bits
            // would undo the work on the lower ones.
            for (const quint32 i : idx)
                tmp[count[(keys[i] >> shift) & 0xFFFF]++] = i;
            idx.swap(tmp);
        }
    } else if (all_ranked) {
        std::stable_sort(idx.begin(), idx.end(),
                         [&](quint32 a, quint32 b) { return rank_of(a) < rank_of(b); });
    } else {
        // One text without a rank is enough to come here, since a rank of 0 says nothing about
        // where that text belongs.
        std::stable_sort(idx.begin(), idx.end(),
                         [&](quint32 a, quint32 b) { return compare_dates(a, b, rank_of, date_of) < 0; });
    }

    DateOrder out;
    out.oldest_first.reserve(n);
    for (const quint32 i : idx)
        out.oldest_first.append(i);
    // Derived from the finished order, so both directions treat items of one date alike.
    out.newest_first = newest_first(out.oldest_first, rank_of, date_of);
    return out;
}

// The two lists run in parallel, one entry per record, and must have the same length: sells is
// read at the positions of buys.
ArchiveStats stats_of(const QList<qint64>& buys, const QList<qint64>& sells) {
    ArchiveStats s;
    s.n = buys.size();
    // An empty group keeps the default figures; the division and the extremes below need at least
    // one record.
    if (buys.isEmpty()) return s;
    // Wide enough that adding up 64-bit prices cannot overflow on the way to the average.
    __int128 sum_buy = 0, sum_sell = 0;
    qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < buys.size(); ++i) {
        sum_buy += buys.at(i);
        sum_sell += sells.at(i);
        lo = std::min(lo, buys.at(i));
        hi = std::max(hi, sells.at(i));
    }
    // Integer division truncates toward zero, as the average is shown.
    s.avg_buy = clamp128(sum_buy / s.n);
    s.avg_sell = clamp128(sum_sell / s.n);
    s.min_buy = lo;
    s.max_sell = hi;
    return s;
}

} // namespace

// Gives equal texts one number, their position in the list, so records can be grouped and filtered
// by comparing integers. The hash and the list must grow together; a number stays valid until
// forget_texts().
int ArchiveIndex::intern(QHash<QString, int>& ids, QStringList& texts, const QString& text) {
    auto it = ids.constFind(text);
    if (it != ids.constEnd()) return *it;
    const int id = static_cast<int>(texts.size());
    texts.append(text);
    ids.insert(text, id);
    return id;
}

// Every number handed out by intern() loses its meaning here, so update() calls this only once the
// facts and group numbers holding them are gone. The lowered keys go too, as they are matched to
// the keys by position.
void ArchiveIndex::forget_texts() {
    m_odd_dates.clear();
    m_key_ids.clear();
    m_server_ids.clear();
    m_category_ids.clear();
    m_keys.clear();
    m_servers.clear();
    m_categories.clear();
    m_lower_keys.clear();
}

namespace {

// A text field as core::text() reads it, and whether it is missing as core::is_missing() tells;
// a stored text without a conversion, which would cost most of a first fill's reading of ten
// thousands of records.
QString text_field(core::RecordRef rec, const QString& key, bool* missing = nullptr) {
    // A null pointer means the field is not there. A field that is there but invalid or null also
    // counts as missing, though its text may still be read.
    const QVariant* it = rec.find(key);
    if (missing) *missing = !it || !it->isValid() || it->isNull();
    if (!it) return QString();
    // A stored QString is copied straight from the variant, which merely shares its data; any
    // other type goes the general way.
    if (it->metaType() == QMetaType::fromType<QString>())
        return *static_cast<const QString*>(it->constData());
    return core::text(rec, key);
}

} // namespace

// Reads one list value into the compact facts the figures need. A value that is no record still
// fills a slot, with group numbers of -1, so slots and list positions keep matching.
ArchiveFact ArchiveIndex::read(const QVariant& value, QVariant* kept, std::pair<int, int>* group_of) {
    ArchiveFact f;
    *group_of = {-1, -1};
    const core::RecordRef rec(value);
    if (!rec.is_record()) return f;
    *kept = value;
    group_of->first =
        intern(m_key_ids, m_keys,
               group_key(text_field(rec, core::keys::item_name), text_field(rec, core::keys::upgrade_level)));
    // A missing server name leaves the number at -1, distinct from an empty name, which gets a
    // number of its own.
    bool no_server = true;
    const QString server = text_field(rec, core::keys::server_name, &no_server);
    if (!no_server) group_of->second = intern(m_server_ids, m_servers, server);
    f.category = intern(m_category_ids, m_categories, text_field(rec, core::keys::category));
    const QString date = text_field(rec, core::keys::sold_at);
    f.rank = date_rank(date);
    // Only a text that its rank cannot reproduce is stored. An empty date needs no entry, since
    // rank 0 without one already reads back as empty.
    if (f.rank == 0 && !date.isEmpty()) {
        f.odd_date = static_cast<int>(m_odd_dates.size());
        m_odd_dates.append(date);
    }
    f.buy = core::integer(rec, core::keys::buy_unit_coins, 0);
    f.sell = core::integer(rec, core::keys::sell_unit_coins, 0);
    return f;
}

// Returns the date as it was written. Texts are rebuilt on demand because for a written date the
// index keeps just the rank.
QString ArchiveIndex::date_text(qsizetype slot) const {
    const ArchiveFact& f = fact(slot);
    if (f.odd_date >= 0) return m_odd_dates.at(f.odd_date);
    if (f.rank == 0) return QString();
    // The written text again from its rank: the day's digits, then the hour and minute and the
    // seconds where the text had them.
    quint64 r = f.rank - 1;
    // Undoes date_rank() from the last part up, dividing r on the way, so the order of these
    // declarations matters. For "2025-03-07 14:05" it yields seconds 0, minute 6, hour 15 and day
    // 20250307; taking 1 off the time parts gives back 14:05.
    const quint64 ss = r % 101, mm = (r /= 101) % 101, hh = (r /= 101) % 101, day = r / 101;
    QString out = u"%1-%2-%3"_s.arg(day / 10000, 4, 10, QChar(u'0'))
                      .arg(day / 100 % 100, 2, 10, QChar(u'0'))
                      .arg(day % 100, 2, 10, QChar(u'0'));
    if (hh != 0) out += u" %1:%2"_s.arg(hh - 1, 2, 10, QChar(u'0')).arg(mm - 1, 2, 10, QChar(u'0'));
    if (ss != 0) out += u":%1"_s.arg(ss - 1, 2, 10, QChar(u'0'));
    return out;
}

// Brings the index in line with a new list and returns false if nothing changed. The list runs
// newest first and the slots oldest first, so list value j belongs in slot m - 1 - j.
bool ArchiveIndex::update(const QVariantList& list) {
    static const QMetaType MAP = QMetaType::fromType<QVariantMap>();
    static const QMetaType COMPACT = QMetaType::fromType<core::CompactRecord>();
    const qsizetype n = size(), m = list.size();
    // The record in slot i and the list's value j are one record data: compared without
    // reading either.
    const auto same = [&](qsizetype i, qsizetype j) {
        // A slot whose value was no record has nothing to compare and counts as changed.
        if (m_group_of[size_t(i)].first < 0) return false;
        const QVariant& v = list.at(j);
        const QVariant& mine = m_records[size_t(i)];
        const QMetaType type = v.metaType();
        // Equal content stored apart counts as different, which costs a second reading but gives
        // no wrong result. The opposite error cannot arise for maps: the index holds its own
        // reference, so writing to a shared map elsewhere first makes a copy.
        if (type != mine.metaType()) return false;
        if (type == COMPACT)
            return static_cast<const core::CompactRecord*>(v.constData())
                ->is_shared_with(*static_cast<const core::CompactRecord*>(mine.constData()));
        return type == MAP && static_cast<const QVariantMap*>(v.constData())
                                  ->isSharedWith(*static_cast<const QVariantMap*>(mine.constData()));
    };
    // The head is the newest end of the list (its front, the last slots), the tail the oldest.
    qsizetype p = 0;
    // With five slots and a list of six that has one new record in front, nothing matches here,
    // the tail loop below matches five, and a single record is read.
    while (p < n && p < m && same(n - 1 - p, p))
        ++p;
    if (p == n && p == m) {
        // The generation stays as it is, so slot numbers and views held from before remain valid.
        m_last_read = 0;
        return false;
    }
    qsizetype s = 0;
    // Both limits leave out the head already matched; otherwise a record could be counted at both
    // ends and the middle would get a negative length.
    while (s < n - p && s < m - p && same(s, m - 1 - s))
        ++s;
    m_gone_keys.clear();
    if (p + s == 0) {
        // Nothing kept (a new data set): the names met before go with the old records.
        m_records.clear();
        m_facts.clear();
        m_group_of.clear();
        forget_texts();
    } else {
        // Notes which groups lose records, so that groups() can mend them. Collecting stops one
        // past the limit, which is enough for groups() to see that the run is too long.
        for (qsizetype i = s; i < n - p && m_gone_keys.size() <= MAX_PATCHED_RUN; ++i)
            m_gone_keys.push_back(m_group_of[size_t(i)].first);
    }
    // Slots [0, s) hold the kept tail, [size() - p, size()) the kept head; the records between
    // are replaced by the list's, oldest first.
    const auto from = static_cast<std::ptrdiff_t>(s), to = static_cast<std::ptrdiff_t>(size() - p);
    // The three vectors describe the same slots and must lose the same range. Its ends were fixed
    // beforehand, because size() changes once erasing begins.
    m_records.erase(m_records.begin() + from, m_records.begin() + to);
    m_facts.erase(m_facts.begin() + from, m_facts.begin() + to);
    m_group_of.erase(m_group_of.begin() + from, m_group_of.begin() + to);
    // The new records are gathered apart and put in with one insert, so the kept head is moved
    // once and not for every record.
    std::vector<QVariant> records(static_cast<size_t>(m - s - p));
    std::vector<ArchiveFact> facts;
    std::vector<std::pair<int, int>> group_of;
    facts.reserve(records.size());
    group_of.resize(records.size());
    // j counts down through the changed part of the list while k counts up, which turns newest
    // first into oldest first.
    for (qsizetype j = m - s - 1, k = 0; j >= p; --j, ++k)
        facts.push_back(
            read(list.at(j), &records[static_cast<size_t>(k)], &group_of[static_cast<size_t>(k)]));
    m_records.insert(m_records.begin() + from, std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
    m_facts.insert(m_facts.begin() + from, std::make_move_iterator(facts.begin()),
                   std::make_move_iterator(facts.end()));
    m_group_of.insert(m_group_of.begin() + from, group_of.begin(), group_of.end());
    // Texts of records gone stay in the pool until it holds twice those still met.
    if (m_odd_dates.size() > 64) {
        // Counts the odd texts still in use. With 100 texts in the pool, 40 in use lead to a
        // clean-up and 60 do not, so the cost of rewriting the pool is spread over many updates.
        qsizetype live = 0;
        for (const ArchiveFact& f : m_facts)
            live += f.odd_date >= 0;
        if (m_odd_dates.size() > 2 * live) {
            QStringList kept_dates;
            kept_dates.reserve(live);
            for (ArchiveFact& f : m_facts) {
                if (f.odd_date < 0) continue;
                kept_dates.append(m_odd_dates.at(f.odd_date));
                // Each fact is pointed at its text's new position in the same walk, so the old
                // pool must stay in place until the loop ends.
                f.odd_date = static_cast<int>(kept_dates.size() - 1);
            }
            m_odd_dates = std::move(kept_dates);
        }
    }
    // These counts describe the latest update alone. That is why the methods below can bridge one
    // generation and no more.
    m_last_read = m - s - p;
    m_kept_head = p;
    m_kept_tail = s;
    m_before = n;
    ++m_generation;
    return true;
}

// Tells whether records still held have the slot numbers they had at generation gen. The tail
// never moves; the head moves by the change in size, so it stays put only if that change is zero.
bool ArchiveIndex::slots_stay(quint64 gen) const {
    if (gen == m_generation) return true;
    // The newest records, if any were kept, not moved.
    return gen + 1 == m_generation && (m_kept_head == 0 || size() == m_before);
}

bool ArchiveIndex::slots_kept(quint64 gen) const {
    // Asks for more than slots_stay(): besides not moving, no record may have been taken out. The
    // difference is the number of slots that were neither head nor tail.
    return slots_stay(gen) && (gen == m_generation || m_before - m_kept_head - m_kept_tail == 0);
}

// Translates slot numbers from the generation before. A slot whose record is gone becomes -1, and
// a gap of more than one generation gives no answer, so the caller has to start afresh.
std::optional<QList<qsizetype>> ArchiveIndex::carry(const QList<qsizetype>& slots, quint64 gen) const {
    if (slots_kept(gen)) return slots;
    if (gen + 1 != m_generation) return std::nullopt;
    QList<qsizetype> out(slots.size());
    // Say 10 slots became 12 with a tail of 6 and a head of 3: the shift is 2 and the old head
    // began at 7. Slot 4 stays 4, slot 6 becomes -1 and slot 8 becomes 10.
    const qsizetype shift = size() - m_before, head_from = m_before - m_kept_head;
    for (qsizetype i = 0; i < slots.size(); ++i) {
        const qsizetype at = slots.at(i);
        out[i] = at >= 0 && at < m_kept_tail ? at : (at >= head_from && at < m_before ? at + shift : -1);
    }
    return out;
}

// Lists the keys by their newest record, latest first. Each group must be non-empty with its slots
// ascending, as the last entry is read without a check. No two groups share a slot, so there are
// no ties.
void ArchiveIndex::order_first_met(ArchiveGroups& groups) {
    // A key is first met at its newest record, the last slot of its group.
    std::vector<std::pair<qsizetype, QString>> newest;
    newest.reserve(size_t(groups.by_key.size()));
    for (auto it = groups.by_key.cbegin(); it != groups.by_key.cend(); ++it)
        newest.emplace_back(it->constLast(), it.key());
    std::sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    groups.first_met.clear();
    groups.first_met.reserve(qsizetype(newest.size()));
    for (const auto& k : newest)
        groups.first_met.append(k.second);
}

// Returns the view for one server and search, from the cache if nothing changed, mended after a
// small change at the newest end, or built anew. The reference is to the cache itself, so a later
// call for another view or generation changes what it shows.
const ArchiveGroups& ArchiveIndex::groups(const QString& srv_f, const QString& q) {
    const bool same_view = m_groups_gen != 0 && srv_f == m_groups_srv && q == m_groups_q;
    if (same_view && m_groups_gen == m_generation) return m_groups;
    const bool all_servers = srv_f == ALL;
    // An unknown server gets -2, which matches neither a real number nor the -1 of a record
    // without a server name, so the view comes out empty instead of listing those records.
    const int server = all_servers ? -1 : m_server_ids.value(srv_f, -2);
    // The search runs over each key once, not over each record.
    if (!q.isEmpty())
        for (qsizetype k = m_lower_keys.size(); k < m_keys.size(); ++k)
            m_lower_keys.append(core::lower(m_keys.at(k)));
    // Decides whether a slot belongs in the view. Slots that hold no record have a negative key
    // and are ruled out first, before the key is used as a position.
    const auto listed = [&](int key, int srv) {
        return key >= 0 && (all_servers || srv == server) &&
               (q.isEmpty() || m_lower_keys.at(key).contains(q));
    };

    // A run taken out and put in at the newest end, the older records where they were: only the
    // groups of those records change.
    const qsizetype added = size() - m_kept_tail - m_kept_head;
    // The number of gone keys must equal the number of slots lost; a smaller number means update()
    // stopped counting, and some affected groups would be missed.
    if (same_view && m_groups_gen + 1 == m_generation && m_kept_head == 0 && m_kept_tail > 0 &&
        qsizetype(m_gone_keys.size()) == m_before - m_kept_tail &&
        m_gone_keys.size() <= size_t(MAX_PATCHED_RUN) && added <= MAX_PATCHED_RUN) {
        for (const int key : m_gone_keys) {
            if (key < 0) continue;
            // The key numbers are still good here: a kept tail means update() did not forget the
            // texts.
            auto it = m_groups.by_key.find(m_keys.at(key));
            if (it == m_groups.by_key.end()) continue;
            // Slots ascend within a group, so those gone are at its end. A key listed twice does
            // no harm, as the first round has already taken them out.
            while (!it->isEmpty() && it->constLast() >= m_kept_tail)
                it->removeLast();
            // An emptied group must go, or order_first_met() would read the last entry of an empty
            // list.
            if (it->isEmpty()) m_groups.by_key.erase(it);
        }
        // New slots are numbered above everything kept, so appending them keeps each group
        // ascending.
        for (qsizetype slot = m_kept_tail; slot < size(); ++slot) {
            const auto [key, srv] = m_group_of[size_t(slot)];
            if (listed(key, srv)) m_groups.by_key[m_keys.at(key)].append(slot);
        }
        order_first_met(m_groups);
        m_groups_gen = m_generation;
        return m_groups;
    }

    // Maps a key's number to its place in members, so sorting the slots into groups takes an array
    // lookup for each record and no hashing of text.
    std::vector<int> group_at(static_cast<size_t>(m_keys.size()), -1);
    std::vector<QList<qsizetype>> members;
    std::vector<int> slot_key;
    for (qsizetype slot = 0; slot < size(); ++slot) {
        const auto [key, srv] = m_group_of[size_t(slot)];
        if (!listed(key, srv)) continue;
        // A reference into group_at, not into members, so it stays valid when members grows below.
        int& at = group_at[static_cast<size_t>(key)];
        if (at < 0) {
            at = static_cast<int>(members.size());
            members.emplace_back();
            // The group's size before, so that its list grows once.
            const auto before = m_groups.by_key.constFind(m_keys.at(key));
            if (before != m_groups.by_key.constEnd()) members.back().reserve(before->size() + 16);
            slot_key.push_back(key);
        }
        members[static_cast<size_t>(at)].append(slot);
    }
    // Built apart from m_groups, whose old sizes are still being read in the loop above.
    ArchiveGroups out;
    out.by_key.reserve(qsizetype(members.size()));
    for (size_t g = 0; g < members.size(); ++g)
        out.by_key.insert(m_keys.at(slot_key[g]), std::move(members[g]));
    order_first_met(out);
    m_groups = std::move(out);
    m_groups_srv = srv_f;
    m_groups_q = q;
    m_groups_gen = m_generation;
    return m_groups;
}

// Works out a group's statistics and date orders from scratch. The orders hold positions within
// the given slot list, not slot numbers.
GroupFigures ArchiveIndex::figures(const QList<qsizetype>& slots) const {
    GroupFigures g;
    const qsizetype n = slots.size();
    // One walk over the group's facts in slot order; the sorts then read these lists only.
    g.ranks.resize(n);
    g.buys.resize(n);
    g.sells.resize(n);
    for (qsizetype i = 0; i < n; ++i) {
        const ArchiveFact& f = fact(slots.at(i));
        g.ranks[i] = f.rank;
        g.buys[i] = f.buy;
        g.sells[i] = f.sell;
    }
    g.stats = stats_of(g.buys, g.sells);
    // Slots run oldest first: records of one date keep the archive's order the other way round.
    g.order = order_by_date(
        n, [&](qsizetype i) { return g.ranks.at(i); }, [&](qsizetype i) { return date_text(slots.at(i)); },
        true);
    return g;
}

// Finds how much two slot lists share at the front and at the back; what lies between is the
// changed run. From 1, 2, 3 to 1, 2, 3, 7 the head is 3 and the tail 0, so one entry was added at
// position 3.
ChangedRun changed_run(const QList<qsizetype>& before, const QList<qsizetype>& after) {
    const qsizetype n = before.size(), m = after.size();
    ChangedRun r;
    while (r.head < n && r.head < m && before.at(r.head) == after.at(r.head))
        ++r.head;
    // The tail may not reach into the head: for 4, 4 and 4 the head takes the one shared entry and
    // the tail stays 0.
    while (r.tail < n - r.head && r.tail < m - r.head &&
           before.at(n - 1 - r.tail) == after.at(m - 1 - r.tail))
        ++r.tail;
    return r;
}

// Changes figures made for one slot list into those for another without sorting again. Lists are
// compared by slot number, so numbers from an older generation have to go through carry() first;
// otherwise a new record in a reused slot would pass as unchanged. On false nothing has been
// touched and the caller needs figures().
bool ArchiveIndex::patch_figures(const QList<qsizetype>& before, const QList<qsizetype>& members,
                                 GroupFigures& fig, std::vector<OrderEdit>* edits) const {
    const qsizetype n = before.size(), m = members.size();
    // Figures of another length were not made from this list, and the positions below would not
    // fit them.
    if (fig.ranks.size() != n) return false;
    const auto [p, e] = changed_run(before, members);
    const qsizetype removed = n - p - e, added = m - p - e;
    // Past the limit, or with nothing in common, a fresh calculation is the way. An empty list
    // before is allowed, as there is then nothing to carry over.
    if (removed + added > MAX_PATCHED_RUN || (p + e == 0 && n > 0)) return false;

    // The group's own lists: the run taken out, the new records' values put in.
    fig.ranks.remove(p, removed);
    fig.buys.remove(p, removed);
    fig.sells.remove(p, removed);
    fig.ranks.insert(p, added, 0);
    fig.buys.insert(p, added, 0);
    fig.sells.insert(p, added, 0);
    for (qsizetype t = p; t < p + added; ++t) {
        const ArchiveFact& f = fact(members.at(t));
        fig.ranks[t] = f.rank;
        fig.buys[t] = f.buy;
        fig.sells[t] = f.sell;
    }
    // Both readers use the new numbering, so they give right answers only once the lists above are
    // patched and the orders below renumbered.
    const auto rank_of = [&](qsizetype i) { return fig.ranks.at(i); };
    const auto date_of = [&](qsizetype i) { return date_text(members.at(i)); };

    // Both orders without the run taken out, their indexes moved past the run put in.
    const auto carry_order = [&](QList<qsizetype>& order, bool newest) {
        // With nothing removed and the new entries at the end, the old positions still hold.
        if (removed == 0 && (added == 0 || p == n)) return; // nothing to take out or move
        if (e == 0 && removed <= 4) {
            // The run was the group's end: no index moves, the few taken out are found.
            for (qsizetype i = p; i < p + removed; ++i) {
                // The position is taken after earlier removals, so the edits have to be replayed
                // in the order they were noted.
                const qsizetype at = order.indexOf(i);
                if (edits) edits->push_back({false, at, i, newest});
                order.remove(at);
            }
            return;
        }
        QList<qsizetype> kept;
        kept.reserve(m);
        for (const qsizetype i : std::as_const(order)) {
            if (i >= p && i < p + removed) {
                // kept.size() is where the entry stands once those before it have been taken out,
                // the same meaning as in the short way above. The index noted is the old one.
                if (edits) edits->push_back({false, kept.size(), i, newest});
                continue;
            }
            // With p at 2, one entry removed and three added, index 1 stays 1 and index 5 becomes
            // 7. Such renumbering is not noted among the edits.
            kept.append(i < p ? i : i - removed + added);
        }
        order = std::move(kept);
    };
    // Both orders are renumbered before anything is placed, since placing compares a new index
    // with those already there.
    carry_order(fig.order.oldest_first, false);
    carry_order(fig.order.newest_first, true);
    // Each new record goes among the records of its date by the archive's order, which runs
    // against the group's indexes: oldest first by date, newest first by date descending.
    for (qsizetype t = p; t < p + added; ++t) {
        const auto place = [&](QList<qsizetype>& order, int sign, bool newest) {
            const auto at = std::upper_bound(order.cbegin(), order.cend(), t, [&](qsizetype a, qsizetype b) {
                const int c = compare_dates(a, b, rank_of, date_of) * sign;
                // Within one date the higher index comes first, in both directions, because the
                // sign turns the date comparison alone. Index 1 put into 2, 0 of the same date
                // lands between them, as a full sort with ties backward would have it.
                return c < 0 || (c == 0 && a > b);
            });
            const qsizetype q = at - order.cbegin();
            order.insert(q, t);
            if (edits) edits->push_back({true, q, t, newest});
        };
        place(fig.order.oldest_first, 1, false);
        place(fig.order.newest_first, -1, true);
    }
    // Calculated over the whole lists again, as the record taken out may have held the lowest or
    // highest price.
    fig.stats = stats_of(fig.buys, fig.sells);
    return true;
}

// Groups a list once through a temporary index. The groups hold slot numbers counted from the
// oldest record, so slot 0 is the last value of the list. The result is a copy and outlives the
// index.
ArchiveGroups group_archive(const QVariantList& price_history, const QString& srv_f, const QString& q) {
    ArchiveIndex index;
    index.update(price_history);
    return index.groups(srv_f, q);
}

QStringList ordered_keys(const ArchiveGroups& groups) {
    std::vector<std::pair<qsizetype, qsizetype>> sized; // (size, first-met position)
    sized.reserve(static_cast<size_t>(groups.first_met.size()));
    for (qsizetype i = 0; i < groups.first_met.size(); ++i)
        sized.emplace_back(groups.by_key.value(groups.first_met.at(i)).size(), i);
    // Larger groups first; equal sizes stay in first-met order, so the item with the more recent
    // record leads.
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList keys;
    keys.reserve(groups.first_met.size());
    for (const auto& s : sized)
        keys.append(groups.first_met.at(s.second));
    return keys;
}

QString group_row_text(const QString& key, qsizetype count) {
    const auto [name, level] = split_key(key);
    // An empty level leaves a leading space, which the stripping removes.
    return core::strip(level + u' ' + name) + u"  ("_s + merchant::format_count(count) + u')';
}

ArchiveStats archive_stats(const QList<QVariantMap>& records) {
    QVariantList list;
    list.reserve(records.size());
    for (const QVariantMap& r : records)
        list.append(r);
    ArchiveIndex index;
    index.update(list);
    // Selects every slot. The index holds the records in reverse, which makes no difference to
    // averages and extremes; with no records the statistics stay at their defaults.
    QList<qsizetype> all(index.size());
    std::iota(all.begin(), all.end(), qsizetype(0));
    return index.figures(all).stats;
}

// Orders plain date texts. Unlike the group figures, equal dates keep their input order, since
// here the positions follow the caller's list and not the reversed slots.
DateOrder date_order(const QStringList& dates) {
    std::vector<quint64> ranks(static_cast<size_t>(dates.size()));
    for (qsizetype i = 0; i < dates.size(); ++i)
        ranks[static_cast<size_t>(i)] = date_rank(dates.at(i));
    return order_by_date(
        dates.size(), [&](qsizetype i) { return ranks[static_cast<size_t>(i)]; },
        [&](qsizetype i) -> const QString& { return dates.at(i); }, false);
}

QString head(const QString& text, int n) {
    // A text that already fits is returned as it is; a longer one is cut by UTF-16 units.
    return text.size() <= n ? text : text.left(n);
}

// ---------------------------------------------------------------- profit reports

Period period_of(const QString& mode) {
    if (mode == u"DAILY"_s) return Period::Daily;
    if (mode == u"WEEKLY"_s) return Period::Weekly;
    // The fallback for every other mode text.
    return Period::Monthly;
}

namespace {

// Days on which the local clock changes; only there can a written time fail to exist.
class ClockChanges {
public:
    // Answers from a table kept by Julian day, so the time zone is asked once for each distinct
    // day however many records fall on it.
    bool on(const QDate& d) {
        const qint64 jd = d.toJulianDay();
        auto it = m_days.constFind(jd);
        if (it != m_days.constEnd()) return *it;
        const QTimeZone zone = QTimeZone::systemTimeZone();
        bool changes = true; // unknown: check each time in full
        if (zone.isValid() && zone.hasTransitions()) {
            // The span runs from one day before the date's UTC midnight to two days after it,
            // because a local day begins and ends some hours away from the UTC one. A change just
            // outside the day merely causes a needless full check.
            const QDateTime from = d.startOfDay(Qt::UTC).addDays(-1);
            changes = !zone.transitions(from, from.addDays(3)).isEmpty();
        } else if (zone.isValid()) {
            changes = false;
        }
        m_days.insert(jd, changes);
        return changes;
    }

private:
    QHash<qint64, bool> m_days;
};

// The date of a text that has exactly the data client's written shape, "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" in ASCII digits with nothing around it, checked
// as parse_dt_safe checks it; *shaped stays false for any other text, which goes to
// parse_dt_safe itself. A report reads ten thousand dates, and a pattern match and a time zone
// lookup for each would cost most of its time.
std::optional<QDate> canonical_date(const QString& t, bool* shaped, ClockChanges& clock) {
    *shaped = false;
    const qsizetype n = t.size();
    if (n != 10 && n != 16 && n != 19) return std::nullopt;
    const QChar* c = t.constData();
    static constexpr char SHAPE[] = "dddd-dd-dd dd:dd:dd";
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        if (SHAPE[i] == 'd' ? (u < u'0' || u > u'9') : u != char16_t(SHAPE[i])) return std::nullopt;
    }
    *shaped = true;
    const auto num = [c](qsizetype i, int len) {
        int v = 0;
        for (int k = 0; k < len; ++k)
            v = v * 10 + (c[i + k].unicode() - u'0');
        return v;
    };
    // Right digits can still be a wrong date: "2025-02-30" has the shape but fails here. Since
    // shaped is already set, it is not handed on to the general parser.
    const QDate d(num(0, 4), num(5, 2), num(8, 2));
    if (!d.isValid()) return std::nullopt;
    // Absent parts count as zero, so a bare day is checked as midnight.
    const QTime time(n >= 16 ? num(11, 2) : 0, n >= 16 ? num(14, 2) : 0, n == 19 ? num(17, 2) : 0);
    if (!time.isValid()) return std::nullopt;
    // The cheap lookup comes first; a QDateTime, which needs the time zone, is built only for days
    // on which the clock may change.
    if (clock.on(d) && !QDateTime(d, time).isValid()) return std::nullopt;
    return d;
}

std::optional<QDate> report_date(const QString& date_str, ClockChanges& clock) {
    bool shaped = false;
    const std::optional<QDate> fast = canonical_date(date_str, &shaped, clock);
    // For a text of the written shape this answer is final, even when it is empty. Only other
    // texts pay for the general parser.
    if (shaped) return fast;
    const std::optional<QDateTime> dt = merchant::parse_dt_safe(date_str);
    if (!dt) return std::nullopt;
    return dt->date();
}

QString two(int v) {
    return QString::number(v).rightJustified(2, u'0');
}

} // namespace

namespace {

QString bucket_key_of(const QString& date_str, Period period, ClockChanges& clock) {
    const std::optional<QDate> date = report_date(date_str, clock);
    // Records whose date cannot be read share one bucket, so their amounts still appear in the
    // report.
    if (!date) return UNKNOWN_PERIOD;
    const QDate d = *date;
    switch (period) {
    case Period::Daily:
        // Year, month and day are padded, so comparing the keys as text compares the dates. 7
        // March 2025 gives "2025-03-07" here, "2025-H10" by week and "2025-03" by month.
        return QString::number(d.year()).rightJustified(4, u'0') + u'-' + two(d.month()) + u'-' +
               two(d.day());
    case Period::Weekly: {
        int year = 0;
        // A week belongs to the year weekNumber() reports, which may differ from the date's own:
        // 2021-01-03 falls in week 53 of 2020 and becomes "2020-H53".
        const int week = d.weekNumber(&year);
        return QString::number(year) + u"-H"_s + two(week);
    }
    case Period::Monthly:
        break;
    }
    return QString::number(d.year()).rightJustified(4, u'0') + u'-' + two(d.month());
}

} // namespace

QString bucket_key(const QString& date_str, Period period) {
    // A single date gains nothing from the day table; build_report() shares one across its whole
    // run instead.
    ClockChanges clock;
    return bucket_key_of(date_str, period, clock);
}

qint64 PeriodBucket::net() const {
    // Profit 100 and losses 130 give -30; at the 64-bit limits the result stops instead of
    // wrapping.
    return sat_sub(sales_profit, losses);
}

qint64 report_amount(const QVariant& value) {
    // A stored false means no amount and is settled before the number conversion.
    if (core::is_false(value)) return 0;
    return core::to_int(value, 0);
}

Report build_report(const QVariantList& sales, const QVariantList& losses, const QString& srv_f,
                    Period period) {
    Report rep;
    // Shared by both loops, so a day with many sales and losses looks up its clock changes once,
    // and a new report starts without answers from an earlier time zone.
    ClockChanges clock;
    const auto bucket = [&rep](const QString& key) -> PeriodBucket& {
        auto it = rep.buckets.find(key);
        if (it == rep.buckets.end()) it = rep.buckets.insert(key, PeriodBucket());
        return *it;
    };
    for (const QVariant& v : sales) {
        const core::RecordRef s(v);
        if (!s.is_record()) continue; // no record, no sale
        if (!passes_server(s, srv_f)) continue;
        // The bucket is created after the filter has passed, so another server's sales leave no
        // empty periods behind. The reference is used before the next lookup can move the entries.
        PeriodBucket& b = bucket(bucket_key_of(core::text(s, core::keys::sold_at), period, clock));
        b.sales_cnt = core::sat_add(b.sales_cnt, 1);
        b.sales_profit = core::sat_add(b.sales_profit, report_amount(s.value(u"net_profit_coins"_s)));
        b.tax = core::sat_add(b.tax, report_amount(s.value(u"tax_coins"_s)));
    }
    for (const QVariant& v : losses) {
        const core::RecordRef l(v);
        if (!l.is_record()) continue;
        if (!passes_server(l, srv_f)) continue;
        // Losses count by the day they were lost and may open a period in which nothing was sold.
        PeriodBucket& b = bucket(bucket_key_of(core::text(l, u"lost_at"_s), period, clock));
        b.losses = core::sat_add(b.losses, report_amount(l.value(u"loss_coins"_s)));
    }
    bool unknown = false;
    for (auto it = rep.buckets.constBegin(); it != rep.buckets.constEnd(); ++it) {
        if (it.key() == UNKNOWN_PERIOD)
            unknown = true;
        else
            rep.keys.append(it.key());
    }
    // Descending text order puts the newest period first, which is the order report_bars() relies
    // on.
    std::sort(rep.keys.begin(), rep.keys.end(),
              [](const QString& a, const QString& b) { return cp_compare(a, b) > 0; });
    // Undated records come after every real period, whatever letters their label begins with.
    if (unknown) rep.keys.append(UNKNOWN_PERIOD);
    return rep;
}

QList<QPair<QString, qint64>> report_bars(const Report& report) {
    QList<QPair<QString, qint64>> bars;
    const qsizetype n = std::min<qsizetype>(MAX_BARS, report.keys.size());
    // Takes the first MAX_BARS keys and adds them backwards: March, February, January in the keys
    // become January, February, March in the chart.
    for (qsizetype i = n - 1; i >= 0; --i) {
        const QString& key = report.keys.at(i);
        bars.append({key, report.buckets.value(key).net()});
    }
    return bars;
}

// ---------------------------------------------------------------- item catalog

QString catalog_search_text(const QVariantMap& row) {
    return core::lower(core::text(row, core::keys::name) + u' ' + core::text(row, core::keys::category) +
                       u' ' + core::text(row, u"sub"_s));
}

// Returns positions in catalog order, so the caller can cut off a page before copying rows. The
// query has to be in lower case, and an empty one matches every row.
QList<qsizetype> match_catalog(const QVariantList& all_items, const QString& cat_f, const QString& q) {
    QList<qsizetype> out;
    for (qsizetype i = 0; i < all_items.size(); ++i) {
        const QVariantMap row = all_items.at(i).toMap();
        if (cat_f != ALL) {
            // A row without a category is left out of a category view, whatever text() would
            // return for it.
            if (core::is_missing(row, core::keys::category) || core::text(row, core::keys::category) != cat_f)
                continue;
        }
        if (!q.isEmpty() && !catalog_search_text(row).contains(q)) continue;
        out.append(i);
    }
    return out;
}

double kc_to_tl(qint64 kc, double kc3200) {
    // The floating point division keeps amounts below 3200: 400 KC at a rate of 1280 come to 160
    // TL, where an integer division would give 0.
    return static_cast<double>(kc) / 3200.0 * kc3200;
}

double kc3200_rate(const QVariantMap& settings) {
    return core::real_or(settings, u"kc_3200_tl_rate"_s, 1280.0);
}

QVariantMap catalog_stock_prefill(const QVariantMap& row) {
    // The keys on the left belong to the stock entry, those on the right to the catalog row, which
    // calls its level "upg".
    return {{core::keys::item_name, core::text(row, core::keys::name)},
            {core::keys::category, core::text(row, core::keys::category)},
            {core::keys::upgrade_level, core::text(row, u"upg"_s)},
            {core::keys::custom_image, core::text(row, core::keys::custom_image)}};
}

QVariantMap catalog_watch_prefill(const QVariantMap& row) {
    return {{core::keys::item_name, core::text(row, core::keys::name)},
            {core::keys::category, core::text(row, core::keys::category)},
            {core::keys::upgrade_level, core::text(row, u"upg"_s)}};
}

// ---------------------------------------------------------------- calculators

PusCost pus_cost(qint64 kc, double kc3200, double gb_tl) {
    PusCost c;
    c.cost_tl = kc_to_tl(kc, kc3200);
    // Keeps the divisor at 1 or above, also for a zero, negative or undefined rate. With a cost of
    // 640 TL and a rate of 64 the result is ten times COIN_PER_GB.
    const double d = gb_tl > 1.0 ? gb_tl : 1.0;
    c.cost_coins = core::round_half_even(c.cost_tl / d * static_cast<double>(merchant::COIN_PER_GB));
    return c;
}

// ---------------------------------------------------------------- reference prices

double watch_tax_rate(const QVariantMap& entry) {
    // Used by watch_net_profit() below, with 3.0 as the fallback rate handed to real_or().
    return core::real_or(entry, core::keys::tax_rate, 3.0);
}

qint64 watch_net_profit(const QVariantMap& entry) {
    const qint64 b = report_amount(entry.value(u"ref_buy_coins"_s));
    const qint64 s = report_amount(entry.value(u"ref_sell_coins"_s));
    // Goes through the shared sale preview, so the tax is taken by the same calculation as for its
    // other callers.
    return merchant::calc_sale_preview(b, s, 1, watch_tax_rate(entry)).net_profit;
}

QVariantMap watch_stock_prefill(const QVariantMap& entry) {
    // The server name is carried over as well, which the catalog prefills leave out because they
    // are built from item fields alone.
    return {{core::keys::item_name, core::text(entry, core::keys::item_name)},
            {core::keys::category, core::text(entry, core::keys::category)},
            {core::keys::upgrade_level, core::text(entry, core::keys::upgrade_level)},
            {core::keys::server_name, core::text(entry, core::keys::server_name)},
            {core::keys::buy_unit_coins, report_amount(entry.value(u"ref_buy_coins"_s))},
            {core::keys::target_sell_unit_coins, report_amount(entry.value(u"ref_sell_coins"_s))}};
}

} // namespace pricelens
