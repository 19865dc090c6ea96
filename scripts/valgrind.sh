#!/usr/bin/env bash
# Run the process-execution tests (and the reliability tests of the library)
# under valgrind memcheck with descriptor tracking, on the normal build.
#
#   bash scripts/valgrind.sh [build-dir]     (default: build)
#
# Fails on any memcheck error, any definite or indirect leak, a test that
# fails, and any descriptor other than 0, 1 and 2 still open when a test
# program exits (valgrind only reports those, so its log is read here).
# Children started by the tests run natively; forked children that do not
# exec (death tests, the vfork child) are not reported on.
set -euo pipefail
usage() { echo "usage: bash scripts/valgrind.sh [build-dir]    (default: build)"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "valgrind.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "valgrind.sh: one build directory at most, not $#: $*" >&2; usage >&2; exit 2
fi
cd "$(dirname "$0")/.."
build=${1:-build}

bash scripts/setup.sh valgrind
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

mapfile -t programs < <(
  find "$build/tests/pex" "$build/tests/reliability" -maxdepth 1 -type f \
    -perm -u+x -name '*_test' 2>/dev/null | sort)
# Tests that need many processes or long waits are covered by the normal and
# sanitizer runs; here they would only multiply valgrind's slowness.
# WaitGoesOnAfterInterruptions drives a 5 ms SIGALRM timer; valgrind delays
# signal delivery, so a tick still pending when the test restores the
# default disposition can end the whole program.
# BadDescriptorFailsInChildAndInParent counts on vfork holding the parent
# until the child has written its report; valgrind runs vfork as fork, so
# the parent may stop the child before it writes. NoChildOutlivesItsContext
# sends SIGTERM to a child that, under valgrind's fork, may not have reached
# exec yet; the signal is lost there and the test waits out "sleep 300".
# PipeFailingPartWayLeavesNothingOpen and
# StreamsOfInputFileAndReadOutputStayOutOfChildren lower the descriptor
# limit with setrlimit, which valgrind refuses (it keeps descriptors of its
# own above the program's limit).
filter=${VALGRIND_GTEST_FILTER:--*Load*:*Scale*:*VforkFailsEveryAttempt*:*WaitGoesOnAfterInterruptions*:*BadDescriptorFailsInChildAndInParent*:*NoChildOutlivesItsContext*:*PipeFailingPartWayLeavesNothingOpen*:*StreamsOfInputFileAndReadOutputStayOutOfChildren*}
[ "${#programs[@]}" -gt 0 ] || { echo "valgrind.sh: no test programs in $build" >&2; exit 1; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0
for prog in "${programs[@]}"; do
  name=$(basename "$prog")
  # Close every inherited descriptor above 2, so that whatever is open at
  # exit was opened by the program itself.
  if ! (
    for fd in /proc/self/fd/*; do
      n=${fd##*/}
      [ "$n" -gt 2 ] && eval "exec $n>&-" 2>/dev/null
    done
    # Wrapper processes started by these tests run with leak checking off
    # under ASan only; nothing to do here.
    exec valgrind --tool=memcheck --error-exitcode=97 --track-fds=yes \
      --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --show-leak-kinds=definite,indirect --child-silent-after-fork=yes \
      --log-file="$logs/$name.%p.log" \
      "$prog" --gtest_filter="$filter" --gtest_brief=1
  ) >"$logs/$name.out" 2>&1; then
    echo "valgrind.sh: $name failed" >&2
    tail -n 40 "$logs/$name.out" >&2
    cat "$logs/$name".*.log >&2
    failed=1
    continue
  fi
  # Descriptors left open at exit, apart from the standard three and
  # valgrind's own log file.
  leaked=$(grep -hE '^==[0-9]+== Open (file descriptor|AF_UNIX socket) [0-9]+' \
      "$logs/$name".*.log |
    awk -v logs="$logs/" '{
      n = $5; sub(":", "", n)
      if (n + 0 > 2 && index($0, logs) == 0) print
    }' || true)
  if [ -n "$leaked" ]; then
    echo "valgrind.sh: $name leaves descriptors open:" >&2
    echo "$leaked" >&2
    failed=1
    continue
  fi
  summary=$(grep -h 'ERROR SUMMARY' "$logs/$name".*.log | head -n 1)
  echo "valgrind: $name ok (${summary#*== })"
done
exit "$failed"
