#!/usr/bin/env bash
# Set up, build and start the merchant desk; arguments go to the program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
exec "$build/bin/tolvane" "$@"
