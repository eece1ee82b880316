#!/usr/bin/env bash
# Set up, build and start the merchant desk; arguments go to the program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
for arg in "$@"; do
    if [ "$arg" = "--help" ] || [ "$arg" = "-h" ]; then
        # Help installs, builds and writes nothing.
        if [ -x "$build/bin/tolvane" ]; then
            exec "$build/bin/tolvane" --help
        fi
        echo "Kullanım / Usage: scripts/run.sh [--data-dir KLASÖR] [--port N] [--serve]"
        echo "Eksik paketleri kurar, $build/ içine derler ve Tüccar Masası'nı başlatır."
        echo "Installs missing packages, builds into $build/ and starts the merchant desk."
        echo "Programın kendi yardımı derlendikten sonra / the program's own help, once built: scripts/run.sh --help"
        exit 0
    fi
done
scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
exec "$build/bin/tolvane" "$@"
