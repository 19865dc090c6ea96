# The library compiled with link-time optimisation, as distributions build
# it, in a build of its own under this build's directory (lto-<kind>/, kept
# between runs):
#   gcc    g++ with -flto=auto -ffat-lto-objects (what dpkg-buildflags gives
#          for optimize=+lto)
#   clang  clang++ with -flto: LLVM bitcode, no fat objects
# Only the library and its unit tests (tests/support, search, relocate and
# pex) are built; the unit tests must pass. Then libkiln.a and libkiln.so,
# installed into a fresh prefix, meet the checks of library_names.sh: their
# symbols, and the programs that link them, built without and with -flto.
# Usage: lto_library_test.sh gcc|clang
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/library_names.sh"
new_workdir

kind=${1:-}
case $kind in
  gcc) cc=gcc cxx=g++ flags="-flto=auto -ffat-lto-objects" symbols=elf ;;
  clang) cc=clang cxx=clang++ flags=-flto symbols=bitcode ;;
  *) fail "usage: lto_library_test.sh gcc|clang" ;;
esac
for tool in "$cc" "$cxx"; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh clang)"
done

# Four jobs: the test declares as many processors (tests/package/CMakeLists.txt).
jobs=4
build=$KILN_BUILD_DIR/lto-$kind
subsystems="support search relocate pex"
"$KILN_CMAKE" -S "$KILN_SOURCE_DIR" -B "$build" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DKILN_BUILD_BENCH=OFF -DKILN_ASAN_COPIES=OFF >"$WORK/configure.log" 2>&1 ||
  { cat "$WORK/configure.log"; fail "configure the $kind LTO build"; }
# The libraries and the man pages that their install component holds,
# then every program of the unit-test folders.
make -C "$build" -j "$jobs" kiln kiln_shared kiln_library_man >"$WORK/build.log" 2>&1 ||
  { tail -50 "$WORK/build.log"; fail "build libkiln with $cxx $flags"; }
for sub in $subsystems; do
  make -C "$build/tests/$sub" -j "$jobs" all >>"$WORK/build.log" 2>&1 ||
    { tail -50 "$WORK/build.log"; fail "build the unit tests of $sub with $cxx $flags"; }
done
# The library's sources are kept free of warnings in this build too (the
# tests' own code may draw the optimiser's false alarms, which are not the
# library's).
warnings=$(grep -E "^$KILN_SOURCE_DIR/(support|search|relocate|pex)/[^:]*:[0-9]+:[0-9]+: (warning|error):" \
  "$WORK/build.log" || true)
[ -z "$warnings" ] || fail "warnings in the library's sources, $kind LTO build:
$warnings"

for sub in $subsystems; do
  ctest --test-dir "$build/tests/$sub" -j "$jobs" --output-on-failure --no-tests=error \
    >"$WORK/ctest-$sub.log" 2>&1 ||
    { cat "$WORK/ctest-$sub.log"; fail "unit tests of $sub, built with $cxx $flags"; }
  grep -q '100% tests passed' "$WORK/ctest-$sub.log" ||
    { cat "$WORK/ctest-$sub.log"; fail "unit tests of $sub: not all passed"; }
done
unit=$(cat "$WORK"/ctest-*.log | sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' |
  awk '{ n += $1 } END { print n + 0 }')

prefix=$WORK/prefix
for component in libkiln-dev libkiln0; do
  "$KILN_CMAKE" --install "$build" --prefix "$prefix" --component "$component" \
    >>"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "install $component"; }
done
summary=$(check_library "$prefix" "$build" "$cc" "$cxx" "$symbols" "$KILN_LIBDIR")
echo "PASS ($unit unit tests; $summary)"
