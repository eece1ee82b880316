#!/bin/sh
# Renders both strips (and the durations dialog) to PNG files under a virtual X display.
#   snapshot.sh <build dir> [output folder, default /tmp]
# Leak checking is off: the X and D-Bus client libraries keep allocations until exit.
set -eu
build=${1:?build dir}
out=${2:-/tmp}
mkdir -p "$out"
ASAN_OPTIONS=detect_leaks=0 LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1600x900x24" "$build/bin/spawnstrip_snapshot" "$out"
echo "written: $out/spawnstrip_strips.png $out/spawnstrip_grude.png $out/spawnstrip_durations.png"
