#!/usr/bin/env bash
# Fails when a product source file (not tests, not benchmarks) is over 900 lines; the length of
# functions is checked by scripts/tidy.sh.
#   --report  the files over the limit are printed but do not fail (to see them while splitting)
set -euo pipefail
cd "$(dirname "$0")/.."
limit=900
mode=fail
for arg in "$@"; do
    case "$arg" in
    --report) mode=report ;;
    *)
        echo "Usage: scripts/check_sizes.sh [--report]" >&2
        exit 2
        ;;
    esac
done
over=$(git ls-files -- '*.cpp' '*.h' | grep -vE '(^|/)tests/|^bench/' |
    while IFS= read -r f; do
        n=$(wc -l <"$f")
        if [ "$n" -gt "$limit" ]; then echo "$f: $n lines"; fi
    done)
if [ -n "$over" ]; then
    printf '%s\n' "$over"
    echo "check_sizes: $(printf '%s\n' "$over" | wc -l) files above are over $limit lines" >&2
    if [ "$mode" = fail ]; then exit 1; fi
    exit 0
fi
echo "check_sizes: no product file is over $limit lines"
