#!/usr/bin/env bash
# Builds the fuzz targets of the JSON reader and of the data service's import with clang, in a
# benchmarks' build of their own, and runs each for a bounded time. Findings (inputs that crashed
# or broke a check) are left in <build>/fuzz/<target>/findings and listed at the end.
#   bench/fuzz/run.sh [seconds per target, default 60]
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BENCH=ON -DTOLVANE_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" -j8 --target fuzz_json fuzz_import || exit 1
status=0
for target in json import; do
    work="$build/fuzz/$target"
    mkdir -p "$work/corpus" "$work/findings"
    cp -n bench/fuzz/corpus/"$target"/* "$work/corpus/" 2>/dev/null
    echo "== fuzz_$target for ${seconds}s"
    ASAN_OPTIONS=detect_leaks=0 "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
        -dict="bench/fuzz/$target.dict" -artifact_prefix="$work/findings/" -print_final_stats=1 "$work/corpus" 2>&1 |
        grep -E "^#[0-9]+ +DONE|stat::number_of_executed_units|SUMMARY|ERROR|abort|differs|does not|changed|refuses|accepts" || true
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
echo "== findings"
ls -1 "$build"/fuzz/*/findings/ 2>/dev/null
exit $status
