# Real build systems as clients of the installed wrappers: a CMake project
# (CMAKE_AR, CMAKE_NM, CMAKE_RANLIB), a plain make project (AR=, NM=,
# RANLIB=) and an autotools + libtool project, each building two static
# libraries from several sources and a program linked against them, which
# then runs. The stub plug-in logs every tool process that loads it; plain
# ar, nm and ranlib first on PATH log every call that bypasses the
# wrappers. Usage: client_test.sh cmake|make|autotools
source "$(dirname "$0")/common.sh"
new_workdir
kind=$1
T=$KILN_TRIPLE
src=$(dirname "$(realpath "$0")")/client

if [ "$kind" = autotools ]; then
  have_autotools() {
    command -v autoreconf >/dev/null && command -v automake >/dev/null &&
      command -v libtoolize >/dev/null
  }
  if ! have_autotools; then
    bash "$KILN_SOURCE_DIR/scripts/setup.sh" autotools >&2 || true
    have_autotools || skip "autoconf, automake and libtool are not installed and cannot be installed here"
  fi
fi

tree=$WORK/moved/kiln
moved_tree "$tree"
mkdir "$WORK/shims"
for tool in ar nm ranlib; do
  real=$(command -v "$tool")
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec "%s" "$@"\n' \
    "$tool" "$WORK/direct.log" "$real" >"$WORK/shims/$tool"
  chmod +x "$WORK/shims/$tool"
done
export PATH="$WORK/shims:$tree/bin:$PATH"
export KILN_PLUGIN_LOG=$WORK/plugin.log
cp -r "$src" "$WORK/project"
cd "$WORK/project"

# The two archives, as the build system names them.
case $kind in
  cmake)
    cmake -S . -B build -DCMAKE_C_COMPILER="$KILN_CC" \
      -DCMAKE_AR="$tree/bin/kiln-ar" -DCMAKE_NM="$tree/bin/kiln-nm" \
      -DCMAKE_RANLIB="$tree/bin/kiln-ranlib" >"$WORK/out" 2>&1 \
      || { cat "$WORK/out"; fail "cmake configure"; }
    cmake --build build -j 4 >"$WORK/out" 2>&1 || { cat "$WORK/out"; fail "cmake build"; }
    program=build/shapes_demo symbols=build/symbols.txt
    archives=(build/libshapes.a build/libformat.a)
    calls=5 # ar and ranlib per archive, nm once
    ;;
  make)
    # Target-prefixed names, found along PATH, as a cross build uses them.
    make -f plain.mk -j 4 CC="$KILN_CC" AR="$T-kiln-ar" NM="$T-kiln-nm" \
      RANLIB="$T-kiln-ranlib" >"$WORK/out" 2>&1 || { cat "$WORK/out"; fail "make"; }
    program=./shapes_demo symbols=symbols.txt
    archives=(libshapes.a libformat.a)
    calls=5
    ;;
  autotools)
    autoreconf -fi >"$WORK/out" 2>&1 || { cat "$WORK/out"; fail "autoreconf"; }
    ./configure CC="$KILN_CC" AR=kiln-ar NM=kiln-nm RANLIB=kiln-ranlib \
      >"$WORK/out" 2>&1 || { cat "$WORK/out"; fail "configure"; }
    make -j 4 >"$WORK/out" 2>&1 || { cat "$WORK/out"; fail "make"; }
    kiln-nm -g --defined-only .libs/libshapes.a >symbols.txt
    program=./shapes_demo symbols=symbols.txt
    archives=(.libs/libshapes.a .libs/libformat.a)
    calls= # configure runs the tools on test files too
    ;;
  *) fail "unknown client $kind" ;;
esac

expect_eq "program output" $'area 12 cm\nsquare 25 cm\nperimeter 14 cm' "$("$program")"
for sym in rect_area square_area rect_perimeter; do
  grep -q " T $sym\$" "$symbols" || fail "$sym not in the symbol list"
done
[ ! -s "$WORK/direct.log" ] || fail "calls that bypassed the wrappers: $(cat "$WORK/direct.log")"
if [ -n "$calls" ]; then
  expect_log_through_wrapper "$KILN_PLUGIN_LOG" "$tree" "$calls"
else
  expect_log_through_wrapper "$KILN_PLUGIN_LOG" "$tree" "$(log_calls "$KILN_PLUGIN_LOG" | wc -l)"
fi
for archive in "${archives[@]}"; do
  # Processes that made it and indexed it (kiln-ar put the '-' in front of
  # "rc", "cr" or "qc").
  made=$(log_lines_of ar "$KILN_PLUGIN_LOG" | grep -c -E " -[a-zA-Z]*[rq][a-zA-Z]* (\\S*/)?${archive##*/} " || true)
  indexed=$(log_lines_of ranlib "$KILN_PLUGIN_LOG" | grep -c -E " (\\S*/)?${archive##*/} \$" || true)
  [ "$made" -ge 1 ] && [ "$indexed" -ge 1 ] ||
    fail "$archive: made by $made ar calls, indexed by $indexed ranlib calls through a wrapper"
  if [ -n "$calls" ]; then
    expect_eq "$archive: ar calls" 1 "$made"
    expect_eq "$archive: ranlib calls" 1 "$indexed"
  fi
  index=$(nm --print-armap "$archive")
  expect_contains "$archive: index" "Archive index:" "$index"
done
echo "PASS"
