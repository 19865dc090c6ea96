# The commands of docs/installed-tree.md for linking a program against
# the library, run as written against a moved copy of the installed tree
# (for /opt/kiln), with the consumer program for prog.c: shared with an
# rpath, the static archive by name, and fully static; each program runs.
# Also the failures the document warns of: without the rpath the program
# cannot find libkiln.so.0 (and runs with LD_LIBRARY_PATH), and
# pkg-config --static alone still links libkiln.so.
source "$(dirname "$0")/common.sh"
new_workdir
src=$(dirname "$(realpath "$0")")/consumer
tree=$WORK/moved/kiln
moved_tree "$tree"
cp "$src/pipeline.c" "$WORK/prog.c" && cp "$src/run_pipeline.h" "$WORK/" || fail "consumer sources"
export PKG_CONFIG_PATH=$tree/$KILN_LIBDIR/pkgconfig
doc=docs/installed-tree.md
expected=$'KILN PIPELINE\nkiln lib/kiln\n/nonexistent-kiln-dir/'

# build <name>: the document's block <name> in the work directory, with the
# tree for /opt/kiln (and the build's library directory, lib/<multiarch> in
# a Debian build, for /opt/kiln/lib) and the test's C compiler for cc.
build() {
  rm -f "$WORK/prog"
  (cd "$WORK" && bash -e -c "$(readme_block "$1" "$doc" |
    sed -e "s|/opt/kiln/lib/|$tree/$KILN_LIBDIR/|g" -e "s|/opt/kiln|$tree|g" \
      -e "s|^cc |\"$KILN_CC\" |")") >"$WORK/log" 2>&1 ||
    { cat "$WORK/log"; fail "$1: the commands of $doc failed"; }
}
# runs <case> <program> [env...]: runs it from another directory and
# compares its output.
runs() {
  local out status=0
  out=$(cd / && env "${@:3}" "$2" 2>&1) || status=$?
  expect_eq "$1: exit status ($out)" 0 "$status"
  expect_eq "$1: output" "$expected" "$out"
}

build link-shared
expect_linkage link-shared "$WORK/prog" shared
runs link-shared "$WORK/prog"

build link-static
expect_linkage link-static "$WORK/prog" static
runs link-static "$WORK/prog"

build link-full-static
[ -z "$(readelf -d "$WORK/prog" 2>/dev/null | grep NEEDED)" ] || fail "link-full-static: the program needs shared libraries"
runs link-full-static "$WORK/prog"

# Without the rpath: the loader does not find libkiln.so.0 in the tree,
# unless LD_LIBRARY_PATH names the directory.
# shellcheck disable=SC2046
"$KILN_CC" -o "$WORK/norpath" "$WORK/prog.c" $(pkg-config --cflags --libs kiln) || fail "link without rpath"
out=$("$WORK/norpath" 2>&1) && fail "ran without the rpath: $out"
expect_contains "without rpath" "libkiln.so.0: cannot open shared object file" "$out"
runs "LD_LIBRARY_PATH" "$WORK/norpath" LD_LIBRARY_PATH="$tree/$KILN_LIBDIR"

# pkg-config --static alone: -lkiln takes libkiln.so all the same.
# shellcheck disable=SC2046
"$KILN_CC" -o "$WORK/pcstatic" "$WORK/prog.c" $(pkg-config --cflags --static --libs kiln) \
  -Wl,-rpath,"$tree/$KILN_LIBDIR" || fail "link with pkg-config --static"
expect_linkage "pkg-config --static alone" "$WORK/pcstatic" shared
echo PASS
