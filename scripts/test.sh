#!/usr/bin/env bash
# Set up, build with AddressSanitizer and UndefinedBehaviorSanitizer, and run every test; then build
# the tests marked TSAN with ThreadSanitizer in a second folder and run them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_TSAN=OFF -DTOLVANE_TESTS=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
tsan_build=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=OFF -DTOLVANE_TSAN=ON -DTOLVANE_TESTS=ON
cmake --build "$tsan_build" -j"$(nproc)" --target tsan_tests
ctest --test-dir "$tsan_build" --output-on-failure -j"$(nproc)" -L tsan "$@"
