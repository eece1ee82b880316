#!/usr/bin/env bash
# Lints the product code (not tests, not benchmarks) with clang-tidy-16 and the checks of
# .clang-tidy: data members of classes kept private, and no function body over 150 lines. Every
# finding is printed once (a header's finding once, not per file that includes it) and fails.
#   --report  the findings, and files clang cannot read, are printed and counted but do not fail
#             (CI, while other branches are still sealing their rooms and splitting long functions).
# Needs the compile database of a configured build (BUILD_DIR, default build-test) whose generated
# sources exist (build it first). Runs TIDY_JOBS clang-tidy processes at once (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=fail
for arg in "$@"; do
    case "$arg" in
    --report) mode=report ;;
    *)
        echo "Usage: scripts/tidy.sh [--report]" >&2
        exit 2
        ;;
    esac
done
build=${BUILD_DIR:-build-test}
db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
    echo "tidy: $db is missing; configure and build $build first" >&2
    exit 2
fi
# 16, not Debian's default 14: clang 14 cannot read lambdas that capture structured bindings.
tidy=$(command -v clang-tidy-16 || true)
if [ -z "$tidy" ]; then
    echo "tidy: clang-tidy-16 is missing (Debian package clang-tidy-16)" >&2
    exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The product translation units of the database: under the source tree, outside tests/, bench/ and
# the build folders (their generated moc files are not ours to lint).
python3 - "$db" "$root" >"$out/files" <<'PY'
import json, os, sys
db, root = sys.argv[1], os.path.realpath(sys.argv[2])
seen = set()
for entry in json.load(open(db)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    parts = rel.split(os.sep)
    if rel.startswith("..") or parts[0].startswith("build") or parts[0] == "bench" or "tests" in parts:
        continue
    if path not in seen:
        seen.add(path)
        print(path)
PY
count=$(wc -l <"$out/files")
start=$(date +%s)
# Each unit's findings go to a file of its own, so parallel runs never interleave their lines.
xargs -a "$out/files" -P "${TIDY_JOBS:-$(nproc)}" -I{} sh -c \
    'f="$1"; log="$4/$(printf %s "$f" | md5sum | cut -c1-16).log"; echo "$f" >"$log"; "$2" -p "$3" --quiet "$f" >>"$log" 2>&1 || true' \
    _ {} "$tidy" "$build" "$out"
# A unit that clang could not parse is not a clean file: it is named and fails the check (the
# findings of what clang did read are still counted).
unread=0
for log in "$out"/*.log; do
    if grep -q ' error: ' "$log"; then
        unread=$((unread + 1))
        echo "tidy: clang could not read $(head -1 "$log" | sed "s|^$root/||"):" >&2
        grep ' error: ' "$log" | sort -u | sed 's/^/    /' >&2
    fi
done
# Findings in product files only (a header of tests or of the build folder is not ours here), each
# once: a header reached through two include roots ("a/../b/x.h") is one file.
cat "$out"/*.log | python3 -c '
import os, re, sys
root = os.path.realpath(sys.argv[1])
seen = set()
for line in sys.stdin:
    m = re.match(r"^(/[^:]+):(\d+):(\d+): (warning: .*\[[a-z-]+\])$", line.rstrip("\n"))
    if not m:
        continue
    rel = os.path.relpath(os.path.realpath(m.group(1)), root)
    parts = rel.split(os.sep)
    if rel.startswith("..") or parts[0].startswith("build") or parts[0] == "bench" or "tests" in parts:
        continue
    seen.add((rel, int(m.group(2)), int(m.group(3)), m.group(4)))
for rel, line, col, text in sorted(seen):
    print(f"{rel}:{line}:{col}: {text}")
' "$root" >"$out/findings"
member_re='\[misc-non-private-member-variables-in-classes\]$'
n_members=$(grep -cE "$member_re" "$out/findings" || true)
n_other=$(grep -vcE "$member_re" "$out/findings" || true)
cat "$out/findings"
echo "tidy: $count files in $(($(date +%s) - start)) s; $n_members non-private data members, $n_other other findings, $unread files not read"
if [ "$mode" = fail ] && [ $((n_members + n_other + unread)) -gt 0 ]; then exit 1; fi
exit 0
