#!/usr/bin/env bash
# Set up, check the format of the changed lines and the size of the product files, build with
# AddressSanitizer and UndefinedBehaviorSanitizer (warnings as errors) and run every test; lint the
# product code; then build the tests marked TSAN with ThreadSanitizer in a second folder and run
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check_format.sh
scripts/check_sizes.sh
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_TSAN=OFF -DTOLVANE_TESTS=ON \
    -DTOLVANE_WERROR=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
# The lint fails on any finding.
BUILD_DIR="$build" scripts/tidy.sh
tsan_build=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=OFF -DTOLVANE_TSAN=ON -DTOLVANE_TESTS=ON \
    -DTOLVANE_WERROR=ON
cmake --build "$tsan_build" -j"$(nproc)" --target tsan_tests
ctest --test-dir "$tsan_build" --output-on-failure -j"$(nproc)" -L tsan "$@"
