#!/usr/bin/env bash
# Builds the HTTP front's fuzz target in the benchmarks' build and runs it for a bounded time.
# Usage: bench/fuzz_http/run_fuzz.sh [seconds]   (default 120; BUILD_DIR defaults to build-bench)
# Inputs that crash or hang the front are written to out/fuzz_http/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-120}
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=ON -DTOLVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target fuzz_http
mkdir -p out/fuzz_http/corpus
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$build/bin/fuzz_http" \
    -max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1 \
    -dict=bench/fuzz_http/http.dict -artifact_prefix=out/fuzz_http/ \
    out/fuzz_http/corpus bench/fuzz_http/seeds
