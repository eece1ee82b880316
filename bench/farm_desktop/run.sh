#!/usr/bin/env bash
# A farm session on a virtual desktop: Xvfb at 1920x1080, the chat shown by a second program and
# read by the real farm window; at the end the booked lines, the window's cards, the mini bar and
# the live page are compared with what appeared in the chat.
#
#   bench/farm_desktop/run.sh            # ten minutes
#   bench/farm_desktop/run.sh --short    # 90 seconds
#   bench/farm_desktop/run.sh --seconds N [--seed N] [--out DIR] [--world]
#
# --world draws the chat over the game's moving world, with a party of Turkish names.
#
# Builds what it needs in build-bench (Release, -DTOLVANE_BENCH=ON). The report is printed and
# written with a picture of the screen at the end into the output folder (default
# build-bench/farm_desktop). Exit code 0 when every line was booked once and all views agree.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=600
seed=7
out=build-bench/farm_desktop
world=()
while [ $# -gt 0 ]; do
    case "$1" in
        --short) seconds=90 ;;
        --seconds) seconds="$2"; shift ;;
        --seed) seed="$2"; shift ;;
        --out) out="$2"; shift ;;
        --world) world=(--world) ;;
        *) echo "usage: $0 [--short | --seconds N] [--seed N] [--out DIR] [--world]" >&2; exit 2 ;;
    esac
    shift
done
build=${BENCH_BUILD_DIR:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=ON
fi
cmake --build "$build" -j"${JOBS:-6}" --target bench_farm_desktop tolvane-chatview
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$build/bin/bench_farm_desktop" --seconds "$seconds" --seed "$seed" --out "$out" \
    --chatview "$build/bin/tolvane-chatview" "${world[@]}"
