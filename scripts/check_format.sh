#!/usr/bin/env bash
# Checks that the C++ lines a change brought follow the repository's .clang-format (clang-format-14).
# The change is what HEAD holds against FORMAT_BASE; by default its first parent, so a landing merge
# is checked for everything its branch brought and a single commit for its own lines. Only changed
# lines are checked: a file touched by a change is not reformatted wholesale. Prints the diff that
# would format them and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${FORMAT_BASE:-HEAD^1}
# A tree without its history (an exported tree, a shallow clone) has no change to check: said, not failed.
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1 || ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
    echo "check_format: skipped, no commit $base to compare with (an exported tree or a shallow clone; fetch the parent or set FORMAT_BASE)" >&2
    exit 0
fi
formatter=$(command -v clang-format-diff-14 || command -v clang-format-diff || true)
if [ -z "$formatter" ]; then
    echo "check_format: clang-format-diff-14 is missing (Debian package clang-format-14)" >&2
    exit 2
fi
changed=$(git diff -U0 --no-color --diff-filter=AMR "$base" HEAD -- '*.cpp' '*.h')
if [ -z "$changed" ]; then
    echo "check_format: no C++ lines changed against $base"
    exit 0
fi
fix=$(printf '%s\n' "$changed" | "$formatter" -p1 -binary clang-format-14)
if [ -n "$fix" ]; then
    printf '%s\n' "$fix"
    echo "check_format: the lines above are not formatted (clang-format-14; git clang-format-14 $base fixes them)" >&2
    exit 1
fi
echo "check_format: the C++ lines changed against $base are formatted"
