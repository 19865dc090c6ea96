# The library as a package: a C11 and a C++ program that run a pipeline
# build against a moved copy of the installed tree, through find_package
# and through pkg-config, linked statically and dynamically, and run.
source "$(dirname "$0")/common.sh"
new_workdir
src=$(dirname "$(realpath "$0")")/consumer
tree=$WORK/moved/kiln
moved_tree "$tree"
expected=$'KILN PIPELINE\nkiln lib/kiln\n/nonexistent-kiln-dir/'

# run_consumer <case> <program>: run it and compare its output.
run_consumer() {
  local out status=0
  out=$("$2") || status=$?
  expect_eq "$1: exit status" 0 "$status"
  expect_eq "$1: output" "$expected" "$out"
}

# ---- find_package(Kiln) -----------------------------------------------------
for lang in C CXX; do
  build=$WORK/cmake-$lang
  cmake -S "$src" -B "$build" -DCONSUMER_LANGUAGE=$lang \
    -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_C_COMPILER="$KILN_CC" \
    -DCMAKE_CXX_COMPILER="$KILN_CXX" >"$WORK/log" 2>&1 \
    || { cat "$WORK/log"; fail "find_package $lang: configure"; }
  cmake --build "$build" >"$WORK/log" 2>&1 \
    || { cat "$WORK/log"; fail "find_package $lang: build"; }
  for link in static shared; do
    expect_linkage "find_package $lang $link" "$build/pipeline_$link" $link
    run_consumer "find_package $lang $link" "$build/pipeline_$link"
  done
done

# ---- pkg-config ---------------------------------------------------------------
export PKG_CONFIG_PATH=$tree/$KILN_LIBDIR/pkgconfig
expect_eq "pkg-config version" "$(cat "$KILN_SOURCE_DIR/CMakeLists.txt" |
  sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p')" "$(pkg-config --modversion kiln)"
cflags=$(pkg-config --cflags kiln)
libs=$(pkg-config --libs kiln)
# The static archive explicitly, with what Libs.private adds for it.
static_libs=$(pkg-config --static --libs kiln | sed 's/-lkiln\b/-l:libkiln.a/')
# compiler-language source
while read -r compiler std source; do
  for link in static shared; do
    case=pkg-config-$std-$link
    if [ $link = static ]; then l=$static_libs; else l="$libs -Wl,-rpath,$tree/$KILN_LIBDIR"; fi
    # shellcheck disable=SC2086
    "$compiler" -std=$std -Wall -Wextra -Wpedantic -Werror $cflags \
      -o "$WORK/$case" "$src/$source" $l 2>"$WORK/log" \
      || { cat "$WORK/log"; fail "$case: build"; }
    expect_linkage "$case" "$WORK/$case" $link
    run_consumer "$case" "$WORK/$case"
  done
done <<EOF_CASES
$KILN_CC c11 pipeline.c
$KILN_CXX c++17 pipeline.cc
EOF_CASES
echo "PASS"
