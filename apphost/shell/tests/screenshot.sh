#!/usr/bin/env bash
# Saves pictures of the merchant desk on an empty data set, under Xvfb: the window, a refused
# form opened again with its input, and a confirmation box in Turkish.
# Usage: apphost/shell/tests/screenshot.sh [FOLDER] (default /tmp/tolvane_shell);
# BUILD_DIR picks the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/../../.."
# A sanitizer build would report what the X11 and D-Bus libraries keep at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
build=${BUILD_DIR:-build}
out=${1:-/tmp/tolvane_shell}
cmake --build "$build" --target shell_screenshot
exec xvfb-run -a -s "-screen 0 1600x900x24" "$build/bin/shell_screenshot" "$out"
