#!/usr/bin/env bash
# The test command's counts (scripts/ctest-counts.sh) on ctest's results of
# a small project of this test's own: a skipped test is counted as skipped,
# not passed, and fails the run unless KILN_ALLOW_SKIPS=1; a failed test,
# and one that did not run (its fixture failed, its program is missing),
# count as failed and fail the run whatever KILN_ALLOW_SKIPS says.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
counts=$here/../../scripts/ctest-counts.sh
cmake=${1:-cmake} ctest=${2:-ctest}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cat >"$work/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(counts NONE)
enable_testing()
add_test(NAME ok COMMAND sh -c "exit 0")
add_test(NAME ok_too COMMAND sh -c "exit 0")
add_test(NAME skips COMMAND sh -c "echo SKIP: no tool; exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME says_skip COMMAND sh -c "echo SKIP-THIS")
set_tests_properties(says_skip PROPERTIES SKIP_REGULAR_EXPRESSION SKIP-THIS)
add_test(NAME off COMMAND sh -c "exit 0")
set_tests_properties(off PROPERTIES DISABLED TRUE)
add_test(NAME fails COMMAND sh -c "exit 1")
add_test(NAME tools COMMAND sh -c "exit 1")
set_tests_properties(tools PROPERTIES FIXTURES_SETUP tools)
add_test(NAME needs_tools COMMAND sh -c "exit 0")
set_tests_properties(needs_tools PROPERTIES FIXTURES_REQUIRED tools)
add_test(NAME no_program COMMAND ${CMAKE_CURRENT_BINARY_DIR}/no-such-program)
EOF
"$cmake" -S "$work/src" -B "$work/build" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }

failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }
# tests run (ctest -R) | KILN_ALLOW_SKIPS | counts | status | a line of the listing
cases=(
  "^ok|||2 passed, 0 failed, 0 skipped|0|"
  "^ok$|^skips$||1 passed, 0 failed, 1 skipped|1|skipped skips (SKIP_RETURN_CODE=77)"
  "^ok$|^skips$|1|1 passed, 0 failed, 1 skipped|0|skipped skips (SKIP_RETURN_CODE=77)"
  "^says_skip$||0|0 passed, 0 failed, 1 skipped|1|skipped says_skip (SKIP_REGULAR_EXPRESSION_MATCHED)"
  "^off$|^ok$|1|1 passed, 0 failed, 1 skipped|0|skipped off (disabled)"
  "^fails$|^ok$|1|1 passed, 1 failed, 0 skipped|1|failed fails (failed)"
  "^tools$|^needs_tools$|1|0 passed, 2 failed, 0 skipped|1|failed needs_tools (did not run: Fixture dependency failed)"
  "^no_program$||1|0 passed, 1 failed, 0 skipped|1|failed no_program (did not run: Unable to find executable)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r first second allow want_counts want_status want_line <<<"$row"
  name="$first $second${allow:+ KILN_ALLOW_SKIPS=$allow}"
  rm -f "$work/results.xml"
  "$ctest" --test-dir "$work/build" -R "${first}${second:+|$second}" \
    --output-junit "$work/results.xml" >"$work/ctest.log" 2>&1
  out=$(KILN_ALLOW_SKIPS=$allow bash -c 'set -euo pipefail; source "$1"
    ctest_counts "$2" case && status=0 || status=$?
    ctest_counts_line; exit "$status"' - "$counts" "$work/results.xml" 2>&1)
  status=$?
  [ "$status" = "$want_status" ] || fail "$name" "exit status $status, not $want_status: $out"
  [ "$(head -1 <<<"$out")" = "case: $want_counts" ] || fail "$name" "counts: $out"
  [ "$(tail -1 <<<"$out")" = "$want_counts" ] || fail "$name" "totals line: $out"
  [ -z "$want_line" ] || grep -qxF "  $want_line" <<<"$out" || fail "$name" "no line '$want_line': $out"
done

# Results added up over runs; no results at all fail.
out=$(bash -c 'source "$1"; ctest_counts "$2" a >/dev/null; ctest_counts "$2" b >/dev/null
  ctest_counts_line' - "$counts" "$work/results.xml" 2>&1)
[ "$out" = "0 passed, 2 failed, 0 skipped" ] || fail "two runs" "totals: $out"
out=$(bash -c 'source "$1"; ctest_counts "$2" none' - "$counts" "$work/missing.xml" 2>&1) &&
  fail "no results" "passed: $out"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "counts: passed, failed, skipped and not run told apart; skips fail unless allowed"
