// Ratcliff/Obershelp block matching over code points.
#include "itemindex/itemindex.h"
#include "itemindex/textprep.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace itemindex {

namespace {

// Inline storage for the short texts of the matcher, the heap only for long ones.
template <typename T, size_t N> class ScratchBuf {
public:
    // While the inline storage is used, m_ptr points into the object itself, so a buffer has to
    // stay where it was built and must not be copied or moved.
    explicit ScratchBuf(size_t n) {
        if (n > N) {
            m_heap.assign(n, T{});
            m_ptr = m_heap.data();
        } else {
            std::fill_n(m_inline, n, T{});
            m_ptr = m_inline;
        }
    }
    T* data() { return m_ptr; }
    T& operator[](size_t i) { return m_ptr[i]; }

private:
    T m_inline[N];
    std::vector<T> m_heap;
    T* m_ptr = nullptr;
};

struct Range {
    int alo, ahi, blo, bhi;
};

// Takes the longest common block, counts it, then repeats on what lies to its left and right, with
// an explicit stack in place of recursion. `popular` is read only when Popular is true, so the
// other instantiation can be given null.
template <bool Popular>
int matched_chars_impl(const char32_t* a, int la, const char32_t* b, int lb, const char* popular) {
    ScratchBuf<int, 2 * 72> rows(2 * size_t(lb + 1));
    // Pending ranges never overlap and each holds at least one character of both texts, so no more
    // than min(la, lb) can wait at once.
    ScratchBuf<Range, 72> stack(size_t(std::min(la, lb)) + 2);
    int depth = 0;
    stack[depth++] = Range{0, la, 0, lb};
    int total = 0;
    while (depth > 0) {
        const Range r = stack[--depth];
        const int width = r.bhi - r.blo;
        int* prev = rows.data();
        int* cur = rows.data() + (lb + 1);
        std::fill_n(prev, width + 1, 0);
        cur[0] = 0;
        int besti = r.alo, bestj = r.blo, bestk = 0;
        // No block can be longer than the shorter side and a tie never replaces the first find, so
        // the scan can stop at this length.
        const int cap = std::min(r.ahi - r.alo, width);
        // Longest common block; only a strictly longer one replaces the first found, which keeps
        // the earliest start in `a`, then in `b`.
        for (int i = r.alo; i < r.ahi && bestk < cap; ++i) {
            const char32_t ca = a[i];
            for (int j = r.blo; j < r.bhi; ++j) {
                int k = 0;
                if (ca == b[j] && (!Popular || !popular[j])) {
                    // Columns are shifted by one and column 0 stays zero in both rows, so a run
                    // starting at r.blo needs no special case.
                    k = prev[j - r.blo] + 1;
                    if (k > bestk) {
                        besti = i - k + 1;
                        bestj = j - k + 1;
                        bestk = k;
                    }
                }
                cur[j - r.blo + 1] = k;
            }
            std::swap(prev, cur);
        }
        if (Popular) {
            // Frequent characters did not seed the block; let it grow over any equal neighbours.
            while (besti > r.alo && bestj > r.blo && a[besti - 1] == b[bestj - 1]) {
                --besti;
                --bestj;
                ++bestk;
            }
            while (besti + bestk < r.ahi && bestj + bestk < r.bhi && a[besti + bestk] == b[bestj + bestk])
                ++bestk;
        }
        if (bestk == 0) continue;
        total += bestk;
        if (r.alo < besti && r.blo < bestj) stack[depth++] = Range{r.alo, besti, r.blo, bestj};
        if (besti + bestk < r.ahi && bestj + bestk < r.bhi)
            stack[depth++] = Range{besti + bestk, r.ahi, bestj + bestk, r.bhi};
    }
    return total;
}

} // namespace

int matched_chars(std::u32string_view a, std::u32string_view b) {
    const int la = int(a.size());
    const int lb = int(b.size());
    if (la == 0 || lb == 0) return 0;
    if (lb < 200) return matched_chars_impl<false>(a.data(), la, b.data(), lb, nullptr);
    std::unordered_map<char32_t, int> counts;
    for (char32_t c : b)
        ++counts[c];
    // At lb = 200 the limit is 3, so a character found four or more times in b cannot seed a
    // block.
    const int limit = lb / 100 + 1;
    std::vector<char> popular(size_t(lb), 0);
    for (int j = 0; j < lb; ++j)
        popular[size_t(j)] = counts[b[size_t(j)]] > limit ? 1 : 0;
    return matched_chars_impl<true>(a.data(), la, b.data(), lb, popular.data());
}

// Two empty texts count as equal, which also avoids dividing by zero. Swapping the arguments can
// change the result: ties go to the earliest block in a, and the frequency rule looks only at b.
double ratio(std::u32string_view a, std::u32string_view b) {
    const size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    return 2.0 * matched_chars(a, b) / double(total);
}

double ratio(const QString& a, const QString& b) {
    return ratio(to_u32(a), to_u32(b));
}

} // namespace itemindex
