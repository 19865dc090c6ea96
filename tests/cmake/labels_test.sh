# Labels set by kiln_label_tests() on the project in labels/: a program
# that is not built leaves its tests out of the labelling and stops
# nothing, everything built runs; a label naming a test that a built
# program lacks stops CTest with the name.
#   labels_test.sh <cmake> <ctest> <c++ compiler>
set -euo pipefail
cmake=$1 ctest=$2 cxx=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kiln-labels.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build

fail() { echo "FAIL: $*" >&2; exit 1; }
# expect <what> <status wanted> <text wanted> <command...>: runs the
# command in the build directory, output to $work/out.
expect() {
  local what=$1 want_status=$2 want_text=$3 status=0
  shift 3
  (cd "$build" && "$@") >"$work/out" 2>&1 || status=$?
  [ "$status" = "$want_status" ] ||
    { cat "$work/out" >&2; fail "$what: exit $status, not $want_status"; }
  grep -qF -- "$want_text" "$work/out" ||
    { cat "$work/out" >&2; fail "$what: no [$want_text] in the output"; }
}
count() { # ctest -N arguments: the number of tests listed
  (cd "$build" && "$ctest" -N "$@") | sed -n 's/^Total Tests: //p'
}

"$cmake" -S "$(dirname "$0")/labels" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "configure"; }
"$cmake" --build "$build" --target first >"$work/out" 2>&1 ||
  { cat "$work/out" >&2; fail "build of first"; }

# Only `first` is built: its tests run, `second` shows as not built.
expect "ctest -R on the built program" 0 \
  "100% tests passed, 0 tests failed out of 2" "$ctest" -R '^First\.'
expect "the list with one program built" 0 "second_NOT_BUILT" "$ctest" -N
[ "$(count)" = 3 ] || fail "$(count) tests listed, not First.* and second_NOT_BUILT"
[ "$(count -L native-only)" = 1 ] || fail "native-only: $(count -L native-only) tests, not 1"
[ "$(count -L stress)" = 0 ] || fail "stress: $(count -L stress) tests of an unbuilt program"
expect "everything with one program not built" 8 "second_NOT_BUILT" "$ctest"
grep -qF "First.Plain" "$work/out" && grep -qF "First.Native" "$work/out" ||
  { cat "$work/out" >&2; fail "the tests of first did not run beside the unbuilt one"; }

# Both built: every label in place, everything passes.
"$cmake" --build "$build" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "build"; }
expect "ctest with both built" 0 "100% tests passed, 0 tests failed out of 4" "$ctest"
expect "native-only" 0 "First.Native" "$ctest" -N -L native-only
[ "$(count -L native-only)" = 1 ] || fail "native-only: $(count -L native-only) tests, not 1"
[ "$(count -L stress)" = 2 ] || fail "stress: $(count -L stress) tests, not Second.*"

# A misspelt test name in a label of a built program stops CTest, naming it.
"$cmake" -S "$(dirname "$0")/labels" -B "$build" -DMISSPELT=ON >"$work/out" 2>&1 ||
  { cat "$work/out" >&2; fail "configure with the misspelt name"; }
expect "misspelt name, list" 8 "native-only: first has no test First.Natve" "$ctest" -N
expect "misspelt name, run" 8 "native-only: first has no test First.Natve" "$ctest" -R '^Second\.'
echo PASS
