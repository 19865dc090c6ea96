# The client projects as real link-time-optimised builds: compiled with
# clang -flto, linked with the gold linker, their archives made
#   kiln:  through the wrappers of an installed tree whose plug-in is LLVM's
#          gold plug-in and whose tools are isolated copies of the host's
#          (Meson: once with AR in the environment, once from a native file);
#          the build links, the program prints the right lines, every tool
#          call carried the plug-in, and each archive's index holds exactly
#          the defined global symbols of its bitcode members;
#   plain: by isolated copies of the host's tools, as a build without the
#          wrappers (or with a wrapper that does not pass the plug-in) does:
#          the archives get no index and the link fails;
#   stub:  (make only) through wrappers whose plug-in is the stand-in that
#          reads no bitcode: the link fails as well.
# Usage: client_test.sh cmake|cmake-ipo|make|autotools|meson
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
new_workdir
kind=$1
src=$here/../package/client

e2e_skip_without_lto
need() { for c in "$@"; do command -v "$c" >/dev/null || skip "$c is not installed and could not be installed (scripts/setup.sh $kind)"; done; }
case $kind in
  cmake | cmake-ipo) need cmake ;;
  make) need make ;;
  autotools) need autoreconf automake libtoolize make ;;
  meson) need meson ninja ;;
  *) fail "unknown client $kind" ;;
esac

expected=$'area 12 cm\nsquare 25 cm\nperimeter 14 cm'
cp -r "$src" "$WORK/src"
if [ "$kind" = autotools ]; then
  (cd "$WORK/src" && autoreconf -fi) >"$WORK/autoreconf.out" 2>&1 ||
    { cat "$WORK/autoreconf.out"; fail "autoreconf"; }
fi
# Calls of bare ar, nm or ranlib bypass the wrappers: these copies, first on
# PATH, log them and, having no plug-in, could not make an index either.
e2e_isolated_tools "$WORK/bypass/bin" || fail "cannot make isolated copies of the tools"
e2e_log_tool_calls "$WORK/bypass/bin" "$WORK/bypass.log"
export PATH="$WORK/bypass/bin:$PATH"

# build <name> <ar> <nm> <ranlib> [extra cmake args]: builds the client in
# $WORK/<name> with the given tools (cmake-ipo: extra arguments instead),
# its output in $WORK/<name>.out; the status is the build's.
build() {
  local name=$1 ar=$2 nm=$3 ranlib=$4 b=$WORK/$1
  shift 4
  local cc=$E2E_CC cflags=$E2E_CFLAGS ldflags=$E2E_LDFLAGS
  # Each step chained with &&: set -e does not act inside a function called
  # where its status is tested.
  (
    case $kind in
      cmake)
        cmake -S "$WORK/src" -B "$b" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
          -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
          -DCMAKE_AR="$ar" -DCMAKE_NM="$nm" -DCMAKE_RANLIB="$ranlib" &&
          cmake --build "$b" -j 2 ;;
      cmake-ipo)
        # No -flto of our own: the switch adds its -flto=thin.
        cmake "$@" -S "$WORK/src" -B "$b" -DCMAKE_C_COMPILER="$cc" \
          -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCMAKE_EXE_LINKER_FLAGS="$ldflags" &&
          cmake --build "$b" -j 2 ;;
      make)
        mkdir -p "$b" && cp "$WORK/src"/*.c "$WORK/src"/*.h "$WORK/src/plain.mk" "$b" &&
          make -C "$b" -f plain.mk -j 2 CC="$cc" CFLAGS="$cflags" LDFLAGS="$ldflags" \
            AR="$ar" ARFLAGS="${E2E_ARFLAGS-rc}" NM="$nm" RANLIB="$ranlib" ;;
      autotools)
        mkdir -p "$b" && cd "$b" &&
          "$WORK/src/configure" CC="$cc" CFLAGS="$cflags" LDFLAGS="$ldflags" \
            AR="$ar" NM="$nm" RANLIB="$ranlib" &&
          make -j 2 ;;
      meson)
        AR="$ar" CC="$cc" CFLAGS="$cflags" LDFLAGS="$ldflags" meson setup "$b" "$WORK/src" &&
          ninja -C "$b" ;;
    esac
  ) >"$WORK/$name.out" 2>&1
}
archives_of() { # build directory
  case $kind in
    autotools) echo "$1/.libs/libshapes.a $1/.libs/libformat.a" ;;
    *) echo "$1/libshapes.a $1/libformat.a" ;;
  esac
}

# expect_link_fails <name>: the build failed at the link of the program,
# with gold's complaint, after its archives had been made without an index.
expect_link_fails() {
  local name=$1 out archive
  out=$(cat "$WORK/$name.out")
  expect_contains "$name build output" "$E2E_NO_INDEX_MESSAGE" "$out"
  [ ! -e "$WORK/$name/shapes_demo" ] || fail "$name: the program was linked"
  for archive in $(archives_of "$WORK/$name"); do
    [ -f "$archive" ] || fail "$name: $archive was not made"
    [ -z "$(e2e_armap "$archive" "$WORK/bypass/bin.real/nm")" ] ||
      fail "$name: $archive has an index: $(e2e_armap "$archive" "$WORK/bypass/bin.real/nm")"
  done
  echo "$name: link failed as expected: $(grep -m1 -F "$E2E_NO_INDEX_MESSAGE" "$WORK/$name.out")"
}

# ---- through the wrappers, real plug-in ----
T=$KILN_TRIPLE
tree=$WORK/tree
e2e_tree "$KILN_INSTALL_TREE/prefix" "$tree" real || fail "cannot make the tree"
e2e_log_tool_calls "$tree/$KILN_TOOL_DIR" "$WORK/tools.log"
case $kind in
  make) # Target-prefixed names found along PATH, key letters in AR itself.
    export PATH="$tree/bin:$PATH"
    E2E_ARFLAGS='' build kiln "$T-kiln-ar rc" "$T-kiln-nm" "$T-kiln-ranlib" ;;
  autotools)
    export PATH="$tree/bin:$PATH"
    build kiln kiln-ar kiln-nm kiln-ranlib ;;
  cmake-ipo)
    build kiln "" "" "" -C "$tree/share/kiln/kiln.cmake" ;;
  *) build kiln "$tree/bin/kiln-ar" "$tree/bin/kiln-nm" "$tree/bin/kiln-ranlib" ;;
esac || { tail -40 "$WORK/kiln.out"; fail "the build through the wrappers failed"; }

# expect_kiln_build <name>: the build in $WORK/<name> linked, its program
# runs, its objects are bitcode, each archive was made through kiln-ar and
# its index holds exactly the members' defined globals, every tool call
# carried the real plug-in and none bypassed the wrappers.
expect_kiln_build() {
  local name=$1 b=$WORK/$1 program object archive line given plugin_real
  program=$(find "$b" -name shapes_demo -type f -perm -u+x | grep -v '\.libs/' | head -1)
  [ -n "$program" ] || fail "$name: no program built"
  expect_eq "$name: program output" "$expected" "$("$program")"
  object=$(find "$b" -name 'area*.o' | head -1)
  [ -n "$object" ] && e2e_is_bitcode "$object" ||
    fail "$name: no bitcode object ($object): the build is not link-time optimised"
  plugin_real=$(realpath "$E2E_PLUGIN")
  for archive in $(archives_of "$b"); do
    e2e_check_index "$archive" "$WORK/bypass/bin.real/nm" || fail "$name: $archive: wrong index"
    grep -q -E "^ar --plugin \\S+ -?[a-zA-Z]*[rq][a-zA-Z]* (\\S*/)?${archive##*/} " "$WORK/tools.log" ||
      fail "$name: $archive was not made through kiln-ar: $(cat "$WORK/tools.log")"
  done
  while IFS= read -r line; do
    given=$(awk '$2 == "--plugin" { print $3 }' <<<"$line")
    [ -n "$given" ] || fail "$name: tool call without --plugin: $line"
    expect_eq "$name: plug-in of [$line]" "$plugin_real" "$(realpath "$given")"
  done <"$WORK/tools.log"
  [ ! -s "$WORK/bypass.log" ] || fail "$name: calls that bypassed the wrappers: $(cat "$WORK/bypass.log")"
  if [ "$kind" = cmake-ipo ]; then
    expect_eq "$name: CMAKE_C_COMPILER_AR" "$tree/bin/kiln-ar" \
      "$(sed -n 's/^CMAKE_C_COMPILER_AR:[A-Z]*=//p' "$b/CMakeCache.txt")"
  fi
  echo "$name: linked, ran, indexes match ($(wc -l <"$WORK/tools.log") tool calls through the wrappers)"
}
expect_kiln_build kiln

if [ "$kind" = cmake-ipo ]; then
  # kiln.cmake included from a toolchain file works as with -C.
  printf 'include("%s")\n' "$tree/share/kiln/kiln.cmake" >"$WORK/toolchain.cmake"
  : >"$WORK/tools.log"
  build toolchain "" "" "" -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" ||
    { tail -40 "$WORK/toolchain.out"; fail "the build with the toolchain file failed"; }
  expect_kiln_build toolchain
fi

if [ "$kind" = meson ]; then
  # The archiver named in a native file instead of the environment.
  printf "[binaries]\nar = '%s'\n" "$tree/bin/kiln-ar" >"$WORK/kiln.ini"
  : >"$WORK/tools.log"
  (CC="$E2E_CC" CFLAGS="$E2E_CFLAGS" LDFLAGS="$E2E_LDFLAGS" \
    meson setup --native-file "$WORK/kiln.ini" "$WORK/native" "$WORK/src" &&
    ninja -C "$WORK/native") >"$WORK/native.out" 2>&1 ||
    { tail -40 "$WORK/native.out"; fail "the build with the native file failed"; }
  expect_kiln_build native
fi

# ---- isolated plain tools ----
p=$WORK/bypass/bin.real
case $kind in
  cmake-ipo) # The switch's own variables; CMAKE_AR alone would not reach it.
    build plain "" "" "" -DCMAKE_C_COMPILER_AR="$p/ar" -DCMAKE_C_COMPILER_RANLIB="$p/ranlib" ;;
  *) build plain "$p/ar" "$p/nm" "$p/ranlib" ;;
esac && { tail -20 "$WORK/plain.out"; fail "the build with the plain tools succeeded"; }
expect_link_fails plain

# ---- wrappers with the stand-in plug-in ----
if [ "$kind" = make ]; then
  e2e_tree "$KILN_INSTALL_TREE/prefix" "$WORK/stubtree" "stub=$KILN_INSTALL_TREE/stub/libkeel_plugin.so" ||
    fail "cannot make the tree"
  build stub "$WORK/stubtree/bin/kiln-ar" "$WORK/stubtree/bin/kiln-nm" "$WORK/stubtree/bin/kiln-ranlib" &&
    { tail -20 "$WORK/stub.out"; fail "the build with the stand-in plug-in succeeded"; }
  expect_link_fails stub
fi
echo PASS
