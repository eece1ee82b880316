// find_canonical_item over 1,000 OCR-like misreadings of catalog names, against the whole catalog.
#include "itemindex/itemindex.h"
#include "noisy_names.h"

#include <benchmark/benchmark.h>

namespace {

// The list is built on the first call and kept. Each benchmark calls this before its timed loop,
// so generating the names is never measured.
const QStringList& names() {
    static const QStringList list = itemindex_testing::noisy_names(1000);
    return list;
}

// What the chat scanner asks: strict, with the active slot's lower-cased names.
const QStringList& slot_names() {
    static const QStringList list = [] {
        QStringList s;
        // Takes indices 0, 61, 122 and so on up to 427, spreading the eight names over the
        // catalog; at() needs at least 428 entries there.
        for (qsizetype i = 0; i < 8; ++i)
            s.append(itemindex::KO_ITEMS_DATA().at(i * 61).name.toLower());
        return s;
    }();
    return list;
}

// Average time of one call, shown in microseconds.
void per_name(benchmark::State& state, qsizetype calls_per_iteration) {
    // Must run after the timed loop, because iterations() is still zero before it.
    state.SetItemsProcessed(state.iterations() * calls_per_iteration);
    // The rate is calls per second and kInvert turns it into seconds per call: 1,000 calls in 0.05
    // s give 20,000/s, then 0.00005 s, printed as 50u.
    state.counters["us_per_name"] = benchmark::Counter(
        double(state.iterations() * calls_per_iteration),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_find_canonical_item(benchmark::State& state) {
    const QStringList& list = names();
    for (auto _ : state) {
        for (const QString& n : list)
            benchmark::DoNotOptimize(itemindex::find_canonical_item(n, {}, {}, true));
    }
    per_name(state, list.size());
}
BENCHMARK(BM_find_canonical_item)->Unit(benchmark::kMillisecond);

void BM_find_canonical_item_slot(benchmark::State& state) {
    const QStringList& list = names();
    const QStringList& slot = slot_names();
    for (auto _ : state) {
        for (const QString& n : list)
            benchmark::DoNotOptimize(itemindex::find_canonical_item(n, {}, slot, true));
    }
    per_name(state, list.size());
}
BENCHMARK(BM_find_canonical_item_slot)->Unit(benchmark::kMillisecond);

// The plain scoring of every candidate, on the first 50 names, for comparison.
void BM_find_canonical_item_reference(benchmark::State& state) {
    // One iteration here covers at most 50 names, so compare us_per_name with the other
    // benchmarks, not the time per iteration.
    const QStringList list = names().mid(0, 50);
    for (auto _ : state) {
        for (const QString& n : list)
            benchmark::DoNotOptimize(itemindex::find_canonical_item_reference(n, {}, {}, true));
    }
    per_name(state, list.size());
}
BENCHMARK(BM_find_canonical_item_reference)->Unit(benchmark::kMillisecond);

void BM_ratio(benchmark::State& state) {
    // The pair differs by two dropped letters, 20 characters against 22. Both strings are built
    // outside the loop to keep their allocation out of the timing.
    const std::u32string a = U"blesed upgrade scrol";
    const std::u32string b = U"blessed upgrade scroll";
    for (auto _ : state)
        benchmark::DoNotOptimize(itemindex::ratio(a, b));
}
BENCHMARK(BM_ratio);

} // namespace

BENCHMARK_MAIN();
