# Kiln built with KILN_PLUGIN: cmake --install and the release archive put
# the plug-in in place, and the installed tree runs a real link-time
# optimised archive job with nothing else set (no -B, no environment, no
# plug-in placed by hand; the tool directory holds isolated copies of the
# host's tools, as a tool-chain's own binutils would be).
#   absolute plug-in outside the tree       -> absolute link
#   relative to the prefix / absolute under -> relative link, tree movable
#   KILN_PLUGIN_COPY=ON                     -> a copy
# Usage: plugin_install_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
new_workdir
e2e_skip_without_lto

T=$KILN_TRIPLE
b=$WORK/build
configure() {
  cmake -S "$KILN_SOURCE_DIR" -B "$b" -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF \
    -DBUILD_TARGET_TRIPLE="$T" "$@" >"$WORK/configure.out" 2>&1 ||
    { cat "$WORK/configure.out"; fail "configure $*"; }
}
install_to() { # prefix
  cmake --install "$b" --prefix "$1" >"$WORK/install.out" 2>&1 ||
    { cat "$WORK/install.out"; fail "install to $1"; }
  e2e_isolated_tools "$1/$KILN_TOOL_DIR" || fail "isolated tools in $1"
}

# A few bitcode objects and a program using them.
mkdir "$WORK/job" && cd "$WORK/job" || fail "no work directory"
cat >greet.c <<'C'
int greet_count(const char *s) { int n = 0; while (s[n]) n++; return n; }
int greet_calls = 0;
static int hidden(void) { return 1; }
int greet_hidden(void) { return hidden(); }
C
cat >shout.c <<'C'
int greet_count(const char *s);
int shout_twice(const char *s) { return 2 * greet_count(s); }
C
cat >main.c <<'C'
#include <stdio.h>
int shout_twice(const char *s);
int main(void) { printf("%d\n", shout_twice("kiln")); return 0; }
C
$E2E_CC $E2E_CFLAGS -c greet.c shout.c main.c || fail "compile"
e2e_is_bitcode greet.o || fail "greet.o is not bitcode"

# lto_job <prefix> <label>: kiln-ar makes an indexed archive, kiln-nm lists
# it, gold links against it and the program runs.
lto_job() {
  local prefix=$1 label=$2
  rm -f libdemo.a demo
  env -i PATH=/usr/bin:/bin "$prefix/bin/kiln-ar" rcs libdemo.a greet.o shout.o ||
    fail "$label: kiln-ar failed"
  e2e_check_index libdemo.a "$prefix/$KILN_TOOL_DIR/nm" || fail "$label: wrong index"
  expect_contains "$label: kiln-nm" "T shout_twice" \
    "$(env -i PATH=/usr/bin:/bin "$prefix/bin/kiln-nm" libdemo.a)"
  $E2E_CC $E2E_LDFLAGS -flto -o demo main.o -L. -ldemo || fail "$label: link"
  expect_eq "$label: program output" 8 "$(./demo)"
}

# Without the setting the install has no plug-in and the job cannot run.
configure -DKILN_PLUGIN=
cmake --build "$b" -j 2 >"$WORK/build.out" 2>&1 || { cat "$WORK/build.out"; fail "build"; }
install_to "$WORK/none"
[ ! -e "$WORK/none/$KILN_PLUGIN_DIR/libkeel_plugin.so" ] || fail "a plug-in was installed without KILN_PLUGIN"
out=$("$WORK/none/bin/kiln-ar" rcs libnone.a greet.o 2>&1) && fail "kiln-ar ran without a plug-in"
expect_contains "kiln-ar without a plug-in" "Cannot find plugin 'libkeel_plugin.so'" "$out"

# Absolute, outside the tree: an absolute link.
configure -DKILN_PLUGIN="$E2E_PLUGIN"
install_to "$WORK/abs"
expect_eq "link of the absolute plug-in" "$E2E_PLUGIN" \
  "$(readlink "$WORK/abs/$KILN_PLUGIN_DIR/libkeel_plugin.so")"
lto_job "$WORK/abs" "absolute link"

# Inside the tree (relative to the prefix, and absolute under it): a
# relative link, which still holds when the tree is moved.
mkdir -p "$WORK/in/lib/plugins"
cp "$E2E_PLUGIN" "$WORK/in/lib/plugins/LLVMgold.so"
for setting in lib/plugins/LLVMgold.so "$WORK/in/lib/plugins/LLVMgold.so"; do
  configure -DKILN_PLUGIN="$setting"
  install_to "$WORK/in"
  target=$(readlink "$WORK/in/$KILN_PLUGIN_DIR/libkeel_plugin.so")
  case $target in
    /*) fail "KILN_PLUGIN=$setting: absolute link $target" ;;
  esac
  expect_eq "KILN_PLUGIN=$setting: link target" "$(realpath "$WORK/in/lib/plugins/LLVMgold.so")" \
    "$(realpath "$WORK/in/$KILN_PLUGIN_DIR/libkeel_plugin.so")"
done
mv "$WORK/in" "$WORK/moved"
lto_job "$WORK/moved" "relative link, tree moved"

# A copy.
configure -DKILN_PLUGIN="$E2E_PLUGIN" -DKILN_PLUGIN_COPY=ON
install_to "$WORK/copy"
[ -f "$WORK/copy/$KILN_PLUGIN_DIR/libkeel_plugin.so" ] && [ ! -L "$WORK/copy/$KILN_PLUGIN_DIR/libkeel_plugin.so" ] ||
  fail "KILN_PLUGIN_COPY: no copy"
cmp -s "$E2E_PLUGIN" "$WORK/copy/$KILN_PLUGIN_DIR/libkeel_plugin.so" || fail "KILN_PLUGIN_COPY: copy differs"
lto_job "$WORK/copy" "copy"

# A plug-in that is not there is refused when configuring.
cmake -S "$KILN_SOURCE_DIR" -B "$WORK/bad" -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF \
  -DKILN_PLUGIN="$WORK/no/such.so" >"$WORK/bad.out" 2>&1 && fail "configure accepted a missing plug-in"
expect_contains "missing plug-in" "names no file" "$(cat "$WORK/bad.out")"

# The release archive: the .tar.gz, unpacked anywhere, links to the plug-in
# by its absolute name.
configure -DKILN_PLUGIN="$E2E_PLUGIN" -DKILN_PLUGIN_COPY=OFF
(cd "$b" && cpack -G TGZ >"$WORK/cpack.out" 2>&1) || { cat "$WORK/cpack.out"; fail "cpack TGZ"; }
mkdir "$WORK/unpacked" && tar -xzf "$b"/kiln-*.tar.gz -C "$WORK/unpacked" || fail "unpack"
top=$(echo "$WORK"/unpacked/*)
expect_eq "link in the .tar.gz" "$E2E_PLUGIN" "$(readlink "$top/$KILN_PLUGIN_DIR/libkeel_plugin.so")"
e2e_isolated_tools "$top/$KILN_TOOL_DIR" || fail "isolated tools in the unpacked tree"
lto_job "$top" "unpacked .tar.gz"
echo PASS
