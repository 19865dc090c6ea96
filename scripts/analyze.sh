#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy, compile commands from
# the normal build) and cppcheck, over the library, the wrapper, and the
# reliability tests and scale benchmark. Exits non-zero on any finding.
#
#   bash scripts/analyze.sh [build-dir]     (default: build)
set -euo pipefail
usage() { echo "usage: bash scripts/analyze.sh [build-dir]    (default: build)"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "analyze.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "analyze.sh: one build directory at most, not $#: $*" >&2; usage >&2; exit 2
fi
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)

bash scripts/setup.sh tidy
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Generated sources must exist before clang-tidy reads the commands.
cmake --build "$build" -j "$jobs" >/dev/null

# Product sources and this repository's reliability code, as listed in the
# compile database (so every file is analysed with its real flags).
mapfile -t files < <(
  grep -o '"file": *"[^"]*"' "$build/compile_commands.json" |
    sed 's/^"file": *"//; s/"$//' | sed "s|^$PWD/||" |
    grep -E '^(support|search|relocate|pex|wrapper|tests/reliability)/|^bench/scale' |
    sort -u)
[ "${#files[@]}" -gt 0 ] || { echo "analyze.sh: no sources in $build" >&2; exit 1; }

echo "clang-tidy: ${#files[@]} files"
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
# One file a process: clang-tidy 14 carries analyser state from one file to
# the next within a process (after search.cc it takes the va_list
# parameters of concat.cc for uninitialised), so its findings would depend
# on how the list happens to be cut.
if ! printf '%s\n' "${files[@]}" |
    xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet >"$tidy_log" 2>&1; then
  grep -E 'warning:|error:' -A3 "$tidy_log" >&2 || cat "$tidy_log" >&2
  echo "clang-tidy: findings above" >&2
  exit 1
fi

echo "cppcheck: support search relocate pex wrapper tests/reliability bench"
# --library=posix knows vfork/_exit/dup2, --library=googletest the test
# macros. readdirCalled is off: it recommends readdir_r, which glibc has
# deprecated; readdir on a stream of one's own is the safe call. Inline
# suppressions must carry their reason in the comment beside them.
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++20 --language=c++ \
  --library=posix --library=googletest --suppress=readdirCalled \
  --enable=warning,performance,portability \
  --suppress=missingIncludeSystem -I . -j "$jobs" \
  support search relocate pex wrapper tests/reliability \
  $(ls bench/scale*.cc 2>/dev/null)
echo "analyze.sh: clean"
