// Canonical item names for recognised chat text.
#include "itemindex/itemindex.h"
#include "itemindex/textprep.h"

#include "core/text.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace itemindex {

namespace {

constexpr qsizetype kMinInputLength = 2;
constexpr double kCatalogWeight = 1.0;
constexpr double kSlotWeight = 1.2;
constexpr double kExistingWeight = 1.35;
constexpr double kNospaceGate = 0.82;  // whitespace-free ratio when the input has fewer words
constexpr double kCandWordHit = 0.7;   // a candidate word counts as present
constexpr double kCandWordShare = 0.6; // share of candidate words that must be present
constexpr double kCoverageExponent = 0.35;
constexpr double kTargetWordHit = 0.8; // an input word counts as matched
constexpr double kMetricWeight = 0.7;
constexpr double kWordWeight = 0.3;
constexpr double kAccept = 0.65;

// Character histograms in 64 buckets bound the matched count from above: any matching pairs equal
// characters, and merging characters into buckets only raises the sum of minima.
using Hist = std::array<std::uint8_t, 64>;
constexpr size_t kHistMaxLength = 255;

inline int bucket(char32_t c) {
    if (c >= 'a' && c <= 'z') return int(c - 'a');
    if (c >= '0' && c <= '9') return 26 + int(c - '0');
    if (c == ' ') return 36;
    return 37 + int(c % 27);
}

inline int hist_inter(const Hist& a, const Hist& b) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (size_t k = 0; k < a.size(); k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + k));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + k));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(x, y), _mm_setzero_si128()));
    }
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
#else
    int sum = 0;
    for (size_t k = 0; k < a.size(); ++k)
        sum += std::min(a[k], b[k]);
    return sum;
#endif
}

Hist make_hist(std::u32string_view s) {
    Hist h{};
    for (char32_t c : s)
        ++h[size_t(bucket(c))];
    return h;
}

// What the first bound of a candidate reads, kept small and contiguous for the pass over all.
struct BoundKey {
    Hist hist{};
    std::uint32_t length = 0;
    std::uint32_t word_count = 0;
    bool hist_ok = false;
};

// A lower-cased text with everything the scoring reads of it.
struct Prepared {
    std::u32string norm;
    std::vector<std::u32string> words;
    std::vector<Hist> word_hists; // empty when a word is too long for a histogram
    std::u32string nospace;
    BoundKey key;
};

Prepared prepare(const QString& lowered) {
    Prepared p;
    p.norm = to_u32(lowered);
    p.words = split_words(p.norm);
    p.nospace = without_space(p.norm);
    p.key.length = std::uint32_t(p.norm.size());
    p.key.word_count = std::uint32_t(p.words.size());
    p.key.hist_ok = p.norm.size() <= kHistMaxLength;
    if (p.key.hist_ok) {
        // A word is never longer than the text.
        p.key.hist = make_hist(p.norm);
        for (const std::u32string& w : p.words)
            p.word_hists.push_back(make_hist(w));
    }
    return p;
}

// The catalog side of every call, prepared once: distinct names in the place of their first row.
struct CatalogIndex {
    std::vector<QString> names;
    std::vector<Prepared> prepared;
    std::vector<BoundKey> keys;
    QHash<QString, int> by_name;
    QHash<QString, QString> exact; // lower-cased name -> first catalog name with it
    QHash<QString, QString> alike; // the same under look_alike -> first catalog name with it
};

// A lower-cased name as the engine may read it: "rn" and "m" look alike in the chat's fonts
// ("Hom Bow" is "Horn Bow").
QString look_alike(QString lowered) {
    return lowered.replace(u"rn"_s, u"m"_s);
}

const CatalogIndex& catalog_index() {
    static const CatalogIndex index = [] {
        CatalogIndex idx;
        for (const FarmCatalogRow& row : KO_ITEMS_DATA()) {
            const QString lowered = core::lower(row.name);
            if (!idx.exact.contains(lowered)) idx.exact.insert(lowered, row.name);
            if (const QString a = look_alike(lowered); !idx.alike.contains(a)) idx.alike.insert(a, row.name);
            if (idx.by_name.contains(row.name)) continue;
            idx.by_name.insert(row.name, int(idx.names.size()));
            idx.names.push_back(row.name);
            idx.prepared.push_back(prepare(lowered));
            idx.keys.push_back(idx.prepared.back().key);
        }
        return idx;
    }();
    return index;
}

// (a / b) ** 0.35 for the small lengths of catalog names, computed once by the same expression.
double coverage(size_t part, size_t whole) {
    constexpr size_t kSide = 96;
    static const std::vector<double> table = [] {
        std::vector<double> t(kSide * kSide, 0.0);
        for (size_t a = 1; a < kSide; ++a)
            for (size_t b = a; b < kSide; ++b)
                t[a * kSide + b] = std::pow(double(a) / double(b), kCoverageExponent);
        return t;
    }();
    if (whole < kSide) return table[part * kSide + whole];
    return std::pow(double(part) / double(whole), kCoverageExponent);
}

// The candidate table of one call: catalog names (weights raised by the caller's lists) followed by
// the caller's names the catalog lacks, in the order they first came.
class Candidates {
public:
    explicit Candidates(const CatalogIndex& idx)
        : m_idx(idx), m_catalog_weights(idx.names.size(), kCatalogWeight) {}

    void add(const QStringList& entries, double weight) {
        for (const QString& entry : entries) {
            const QString name = core::strip(entry);
            if (name.isEmpty()) continue;
            const auto hit = m_idx.by_name.constFind(name);
            if (hit != m_idx.by_name.cend()) {
                double& w = m_catalog_weights[size_t(*hit)];
                w = std::max(w, weight);
                continue;
            }
            const auto extra = std::find(m_extra_names.begin(), m_extra_names.end(), name);
            if (extra != m_extra_names.end()) {
                double& w = m_extra_weights[size_t(extra - m_extra_names.begin())];
                w = std::max(w, weight);
                continue;
            }
            m_extra_names.push_back(name);
            m_extra_prepared.push_back(prepare(core::lower(name)));
            m_extra_keys.push_back(m_extra_prepared.back().key);
            m_extra_weights.push_back(std::max(kCatalogWeight, weight));
        }
    }

    size_t size() const { return m_idx.names.size() + m_extra_names.size(); }
    const QString& name(size_t i) const {
        return i < m_idx.names.size() ? m_idx.names[i] : m_extra_names[i - m_idx.names.size()];
    }
    const Prepared& text(size_t i) const {
        return i < m_idx.names.size() ? m_idx.prepared[i] : m_extra_prepared[i - m_idx.names.size()];
    }
    double weight(size_t i) const {
        return i < m_idx.names.size() ? m_catalog_weights[i] : m_extra_weights[i - m_idx.names.size()];
    }
    size_t catalog_size() const { return m_idx.names.size(); }
    const std::vector<BoundKey>& catalog_keys() const { return m_idx.keys; }
    const std::vector<BoundKey>& extra_keys() const { return m_extra_keys; }
    const std::vector<double>& catalog_weights() const { return m_catalog_weights; }
    const std::vector<double>& extra_weights() const { return m_extra_weights; }

private:
    const CatalogIndex& m_idx;
    std::vector<double> m_catalog_weights;
    std::vector<QString> m_extra_names;
    std::vector<Prepared> m_extra_prepared;
    std::vector<BoundKey> m_extra_keys;
    std::vector<double> m_extra_weights;
};

double blend(double metric, double word_ratio, double weight) {
    return (metric * kMetricWeight + word_ratio * kWordWeight) * weight;
}

double word_share(size_t matched, size_t nt, size_t nc) {
    return double(matched) / double(std::max(nt, nc));
}

// The plain score of one candidate; nothing when the multi-word gate turns it away.
std::optional<double> score_plain(const Prepared& t, const Prepared& c, double weight) {
    const size_t nt = t.words.size();
    const size_t nc = c.words.size();
    if (nc >= 2) {
        if (nt < nc && ratio(t.nospace, c.nospace) < kNospaceGate) return std::nullopt;
        size_t present = 0;
        for (const std::u32string& w : c.words) {
            for (const std::u32string& tw : t.words) {
                if (ratio(tw, w) >= kCandWordHit) {
                    ++present;
                    break;
                }
            }
        }
        if (double(present) / double(nc) < kCandWordShare) return std::nullopt;
    }
    const double full = ratio(t.norm, c.norm);
    const size_t lt = t.norm.size();
    const size_t lc = c.norm.size();
    const std::u32string_view tn = t.norm;
    const std::u32string_view cn = c.norm;
    double slice_score = full;
    if (lt < lc) {
        double best = 0.0;
        for (size_t i = 0; i + lt <= lc; ++i)
            best = std::max(best, ratio(tn, cn.substr(i, lt)));
        slice_score = best * std::pow(double(lt) / double(lc), kCoverageExponent);
    } else if (lt > lc) {
        double best = 0.0;
        for (size_t i = 0; i + lc <= lt; ++i)
            best = std::max(best, ratio(tn.substr(i, lc), cn));
        slice_score = best * std::pow(double(lc) / double(lt), kCoverageExponent);
    }
    size_t matched = 0;
    for (const std::u32string& tw : t.words) {
        for (const std::u32string& w : c.words) {
            if (ratio(tw, w) >= kTargetWordHit) {
                ++matched;
                break;
            }
        }
    }
    return blend(std::max(full, slice_score), word_share(matched, nt, nc), weight);
}

// Index of the winning candidate, or -1: the first in table order with the highest score, when
// that score reaches the acceptance.
qsizetype best_plain(const Prepared& target, const Candidates& cands) {
    double best_score = 0.0;
    qsizetype best = -1;
    for (size_t i = 0; i < cands.size(); ++i) {
        const std::optional<double> s = score_plain(target, cands.text(i), cands.weight(i));
        if (s && *s > best_score) {
            best_score = *s;
            best = qsizetype(i);
        }
    }
    return best_score >= kAccept ? best : -1;
}

// The largest window ratio that can still change max(full, ratio x cov); windows whose histogram
// bound cannot beat the running maximum, or cannot lift the window score over `full`, are skipped.
double slice_ratio_pruned(const Prepared& t, const Prepared& c, double cov, double full) {
    const bool windows_of_candidate = t.norm.size() < c.norm.size();
    const std::u32string_view moving = windows_of_candidate ? std::u32string_view(c.norm) : t.norm;
    const std::u32string_view fixed = windows_of_candidate ? std::u32string_view(t.norm) : c.norm;
    const size_t wl = fixed.size();
    const auto window_ratio = [&](size_t i) {
        const std::u32string_view w = moving.substr(i, wl);
        return windows_of_candidate ? ratio(fixed, w) : ratio(w, fixed);
    };
    double best = 0.0;
    if (wl > kHistMaxLength) {
        for (size_t i = 0; i + wl <= moving.size(); ++i)
            best = std::max(best, window_ratio(i));
        return best;
    }
    const Hist& fixed_hist = windows_of_candidate ? t.key.hist : c.key.hist;
    Hist wh = make_hist(moving.substr(0, wl));
    for (size_t i = 0; i + wl <= moving.size(); ++i) {
        if (i > 0) {
            --wh[size_t(bucket(moving[i - 1]))];
            ++wh[size_t(bucket(moving[i + wl - 1]))];
        }
        const double bound = 2.0 * hist_inter(fixed_hist, wh) / double(wl + wl);
        if (bound <= best || bound * cov <= full) continue;
        best = std::max(best, window_ratio(i));
    }
    return best;
}

struct Survivor {
    double bound;
    size_t index;
    double full_bound;
    double slice_bound;
    double cov;
};

// Same winner as best_plain. Every candidate first gets an upper bound on its score from
// character histograms and word counts (each bound is built from the exact formula with larger
// inputs, so rounding keeps it above the exact value); candidates are then scored in falling
// bound order and dropped as soon as a tighter bound shows they can neither beat nor tie-win
// against the best so far. Scores below the acceptance never decide the result, so bounds under
// it are dropped at once.
qsizetype best_fast(const Prepared& t, const Candidates& cands) {
    const size_t lt = t.norm.size();
    const size_t nt = t.words.size();
    std::vector<Survivor> survivors;
    survivors.reserve(256);
    const auto bound_pass = [&](const std::vector<BoundKey>& keys, const std::vector<double>& weights,
                                size_t first_index) {
        for (size_t k = 0; k < keys.size(); ++k) {
            const BoundKey& c = keys[k];
            const size_t lc = c.length;
            const size_t inter =
                (t.key.hist_ok && c.hist_ok) ? size_t(hist_inter(t.key.hist, c.hist)) : std::min(lt, lc);
            const double full_bound = 2.0 * double(inter) / double(lt + lc);
            double slice_bound = full_bound;
            double cov = 1.0;
            if (lt != lc) {
                const size_t shorter = std::min(lt, lc);
                cov = coverage(shorter, std::max(lt, lc));
                slice_bound = (2.0 * double(std::min(inter, shorter)) / double(shorter + shorter)) * cov;
            }
            // At most every input word is matched.
            const double bound =
                blend(std::max(full_bound, slice_bound), word_share(nt, nt, c.word_count), weights[k]);
            if (bound < kAccept) continue;
            survivors.push_back(Survivor{bound, first_index + k, full_bound, slice_bound, cov});
        }
    };
    bound_pass(cands.catalog_keys(), cands.catalog_weights(), 0);
    bound_pass(cands.extra_keys(), cands.extra_weights(), cands.catalog_size());
    // A heap: usually only a handful of the highest bounds is ever looked at.
    const auto lower_priority = [](const Survivor& a, const Survivor& b) {
        return a.bound < b.bound || (a.bound == b.bound && a.index > b.index);
    };
    std::make_heap(survivors.begin(), survivors.end(), lower_priority);

    double best_score = -1.0;
    size_t best = 0;
    bool have_best = false;
    const auto can_win = [&](double score, size_t index) {
        return !have_best || score > best_score || (score == best_score && index < best);
    };
    while (!survivors.empty()) {
        std::pop_heap(survivors.begin(), survivors.end(), lower_priority);
        const Survivor s = survivors.back();
        survivors.pop_back();
        if (have_best && s.bound < best_score) break;
        if (!can_win(s.bound, s.index)) continue;
        const Prepared& c = cands.text(s.index);
        const size_t nc = c.words.size();
        const double weight = cands.weight(s.index);
        // Word pairs are compared at most once; both word tests read the same ratios. A pair's
        // length and histogram bound settles most of them without block matching.
        constexpr double kUnknown = -1.0;
        std::vector<double> pair_bound(nt * nc, kUnknown);
        std::vector<double> pair_ratio(nt * nc, kUnknown);
        const auto pair_reaches = [&](size_t ti, size_t ci, double threshold) {
            const size_t at = ti * nc + ci;
            const std::u32string& a = t.words[ti];
            const std::u32string& b = c.words[ci];
            if (pair_bound[at] == kUnknown) {
                size_t inter = std::min(a.size(), b.size());
                if (!t.word_hists.empty() && !c.word_hists.empty())
                    inter = size_t(hist_inter(t.word_hists[ti], c.word_hists[ci]));
                pair_bound[at] = 2.0 * double(inter) / double(a.size() + b.size());
            }
            if (pair_bound[at] < threshold) return false;
            if (pair_ratio[at] == kUnknown) pair_ratio[at] = ratio(a, b);
            return pair_ratio[at] >= threshold;
        };
        if (nc >= 2) {
            size_t present = 0;
            for (size_t ci = 0; ci < nc; ++ci) {
                for (size_t ti = 0; ti < nt; ++ti) {
                    if (pair_reaches(ti, ci, kCandWordHit)) {
                        ++present;
                        break;
                    }
                }
            }
            if (double(present) / double(nc) < kCandWordShare) continue;
        }
        size_t matched = 0;
        for (size_t ti = 0; ti < nt; ++ti) {
            for (size_t ci = 0; ci < nc; ++ci) {
                if (pair_reaches(ti, ci, kTargetWordHit)) {
                    ++matched;
                    break;
                }
            }
        }
        const double word_ratio = word_share(matched, nt, nc);
        if (!can_win(blend(std::max(s.full_bound, s.slice_bound), word_ratio, weight), s.index)) continue;
        if (nc >= 2 && nt < nc && ratio(t.nospace, c.nospace) < kNospaceGate) continue;

        const double full = ratio(t.norm, c.norm);
        if (!can_win(blend(std::max(full, s.slice_bound), word_ratio, weight), s.index)) continue;
        double metric = full;
        // A window score never above `full` leaves the metric at `full`.
        if (c.norm.size() != lt && s.slice_bound > full)
            metric = std::max(full, slice_ratio_pruned(t, c, s.cov, full) * s.cov);
        const double score = blend(metric, word_ratio, weight);
        if (can_win(score, s.index)) {
            best_score = score;
            best = s.index;
            have_best = true;
        }
    }
    return have_best && best_score >= kAccept ? qsizetype(best) : -1;
}

template <typename Pick>
std::optional<QString> match(const std::optional<QString>& detected_name, const QStringList& existing_items,
                             const QStringList& slot_items, bool strict, Pick pick) {
    if (!detected_name || detected_name->isEmpty()) return strict ? std::nullopt : detected_name;
    const std::u32string raw_text = to_u32(*detected_name);
    const std::u32string_view raw = trim(raw_text);
    if (qsizetype(raw.size()) < kMinInputLength) {
        if (strict) return std::nullopt;
        return QString(u""_s);
    }

    // Punctuation runs at either end go; inside the text they stay.
    std::u32string_view v = raw;
    size_t b = 0, e = v.size();
    while (b < e && !is_word(v[b]) && !is_space(v[b]))
        ++b;
    while (e > b && !is_word(v[e - 1]) && !is_space(v[e - 1]))
        --e;
    v = trim(v.substr(b, e - b));
    // A list marker: one ASCII lower-case letter or digit, then full stops, colons or blanks.
    if (v.size() >= 2 && ((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= '0' && v[0] <= '9'))) {
        size_t k = 1;
        while (k < v.size() && (v[k] == '.' || v[k] == ':' || is_space(v[k])))
            ++k;
        if (k > 1) v = trim(v.substr(k));
    }
    const QString cleaned = from_u32(v.empty() ? raw : v);
    const QString norm = core::lower(cleaned);

    for (const QStringList* list : {&existing_items, &slot_items}) {
        for (const QString& entry : *list) {
            const QString name = core::strip(entry);
            if (!name.isEmpty() && core::lower(name) == norm) return name;
        }
    }
    const CatalogIndex& idx = catalog_index();
    const auto exact = idx.exact.constFind(norm);
    if (exact != idx.exact.cend()) return *exact;
    // A name read with look-alike letters is the name, before any fuzzy guess.
    const QString alike = look_alike(norm);
    for (const QStringList* list : {&existing_items, &slot_items}) {
        for (const QString& entry : *list) {
            const QString name = core::strip(entry);
            if (!name.isEmpty() && look_alike(core::lower(name)) == alike) return name;
        }
    }
    const auto alike_hit = idx.alike.constFind(alike);
    if (alike_hit != idx.alike.cend()) return *alike_hit;

    Candidates cands(idx);
    if (!slot_items.isEmpty()) cands.add(slot_items, kSlotWeight);
    if (!existing_items.isEmpty()) cands.add(existing_items, kExistingWeight);
    const qsizetype winner = pick(prepare(norm), cands);
    if (winner >= 0) return cands.name(size_t(winner));
    if (strict) return std::nullopt;
    return cleaned;
}

} // namespace

QStringList item_entry_names(const QVariantList& entries) {
    QStringList names;
    names.reserve(entries.size());
    for (const QVariant& entry : entries) {
        const int type = entry.typeId();
        if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
            const QVariantList parts = entry.toList();
            if (parts.isEmpty()) throw std::invalid_argument("item list entry without a name");
            names.append(parts.first().toString());
        } else {
            names.append(entry.toString());
        }
    }
    return names;
}

std::optional<QString> find_canonical_item(const std::optional<QString>& detected_name,
                                           const QStringList& existing_items, const QStringList& slot_items,
                                           bool strict) {
    return match(detected_name, existing_items, slot_items, strict, best_fast);
}

std::optional<QString> find_canonical_item_reference(const std::optional<QString>& detected_name,
                                                     const QStringList& existing_items,
                                                     const QStringList& slot_items, bool strict) {
    return match(detected_name, existing_items, slot_items, strict, best_plain);
}

} // namespace itemindex
