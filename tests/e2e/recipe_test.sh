# The README's build-and-install recipe, run as written on a copy of the
# sources into a temporary prefix: the installed tree links LLVM's gold
# plug-in, and kiln-nm -s lists the index of a bitcode archive that kiln-ar
# made, also once the tree's tools are isolated copies of the host's (so
# the index comes from the tree's plug-in, not from a plug-in directory
# that the host's ar loads by itself); an isolated plain ar makes none.
# The README's CMake configure builds a project whose archives have the
# bitcode symbols in their index. A plug-in that cannot be loaded gives
# exit status 0 and no index, which kiln-nm -s shows. Configured without
# KILN_PLUGIN, the build warns and names the setting.
# Usage: recipe_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
new_workdir
e2e_skip_without_lto
prefix=$WORK/opt/kiln
# recipe <name>: the README's block with the temporary prefix for /opt/kiln.
recipe() { readme_block "$1" | sed "s|/opt/kiln|$prefix|g"; }

# A clone's files: the tracked ones (and new ones not ignored), or, outside
# a git checkout, the tree without build directories.
mkdir "$WORK/src"
if git -C "$KILN_SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$KILN_SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$WORK/src") || fail "copy of the sources"
else
  tar -C "$KILN_SOURCE_DIR" --exclude='./build*' -cf - . | tar -C "$WORK/src" -xf - ||
    fail "copy of the sources"
fi

(cd "$WORK/src" && bash -e -c "$(recipe recipe-install)") >"$WORK/install.out" 2>&1 ||
  { tail -40 "$WORK/install.out"; fail "the recipe's build and install failed"; }
! grep -q "KILN_PLUGIN is not set" "$WORK/install.out" || fail "configured with KILN_PLUGIN, yet it warns"
expect_eq "plug-in entry" "$E2E_PLUGIN" "$(readlink "$prefix/$KILN_PLUGIN_DIR/libkeel_plugin.so")"
[ ! -d "$WORK/src/build/tests" ] || fail "the install-only build built the tests"

# check <label>: the README's check in a fresh directory; the listing must
# show the index with the bitcode member's symbol.
check() {
  local dir=$WORK/check-$1 out
  mkdir "$dir"
  out=$(cd "$dir" && bash -e -c "$(recipe recipe-check)" 2>&1) || { echo "$out"; fail "$1: the check failed"; }
  expect_contains "$1: kiln-nm -s" $'Archive index:\nanswer in answer.o' "$out"
}
check "as installed"
e2e_isolated_tools "$prefix/$KILN_TOOL_DIR" || fail "isolated tools in the tree"
check "isolated tools"
# The check tells the two apart: an isolated plain ar makes no index.
e2e_isolated_tools "$WORK/plain" || fail "isolated plain tools"
(cd "$WORK/check-as installed" && "$WORK/plain/ar" rcs libplain.a answer.o) || fail "plain ar"
case $("$WORK/plain/nm" -s "$WORK/check-as installed/libplain.a" 2>&1) in
  *"Archive index:"*) fail "the plain ar made an index: the check cannot tell" ;;
esac

# The README's CMake configure on the client project, then its build: the
# archives are made by the tree's wrappers (the tree's tools are isolated
# copies now, so the index comes from the tree's plug-in), their index
# lists the bitcode members' symbols, and the program links and runs.
cp -r "$KILN_SOURCE_DIR/tests/package/client" "$WORK/cmake-client" || fail "copy of the client project"
(cd "$WORK/cmake-client" && PATH=$prefix/bin:$PATH bash -e -c "$(recipe recipe-cmake)" &&
  cmake --build build) >"$WORK/cmake.out" 2>&1 ||
  { tail -40 "$WORK/cmake.out"; fail "the README's CMake configure and build failed"; }
lib=$WORK/cmake-client/build/libshapes.a
expect_contains "CMake's archive command" "$prefix/bin/kiln-ar" \
  "$(cat "$WORK/cmake-client/build/CMakeFiles/shapes.dir/link.txt")"
e2e_is_bitcode "$WORK/cmake-client/build/CMakeFiles/shapes.dir/area.c.o" || fail "CMake's objects are not bitcode"
index=$(e2e_armap "$lib" "$WORK/plain/nm")
[ -n "$index" ] || fail "the CMake archive has no index"
expect_eq "index of the CMake archive" "$(e2e_defined_globals "$lib" "$WORK/plain/nm")" "$index"
"$WORK/cmake-client/build/shapes_demo" >/dev/null || fail "the CMake-built program does not run"

# A plug-in that is found but cannot be loaded (here an empty file in place
# of the link): ar says so, still exits with 0, and kiln-nm -s shows that
# the archive has no index, as the README and the man page say.
rm -f "$prefix/$KILN_PLUGIN_DIR/libkeel_plugin.so" && : >"$prefix/$KILN_PLUGIN_DIR/libkeel_plugin.so"
dir="$WORK/check-as installed"
out=$(cd "$dir" && "$prefix/bin/kiln-ar" rcs libbroken.a answer.o 2>&1) ||
  fail "kiln-ar with a plug-in that cannot be loaded exited with $?: $out"
expect_contains "plug-in that cannot be loaded" "Failed to load plugin" "$out"
case $("$prefix/bin/kiln-nm" -s "$dir/libbroken.a" 2>&1) in
  *"Archive index:"*) fail "an index without a loadable plug-in" ;;
esac

# Without KILN_PLUGIN: a warning that says what the tree lacks and the fix.
cmake -S "$WORK/src" -B "$WORK/none" -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF \
  >"$WORK/none.out" 2>&1 || { cat "$WORK/none.out"; fail "configure without KILN_PLUGIN"; }
warning=$(tr -s ' \n' ' ' <"$WORK/none.out")
expect_contains "warning" "CMake Warning" "$warning"
expect_contains "warning" "KILN_PLUGIN is not set: the installed tree will have no libkeel_plugin.so in $KILN_PLUGIN_DIR/" "$warning"
expect_contains "warning" "-DKILN_PLUGIN=<plug-in file>" "$warning"
# Without one on purpose (KILN_NO_PLUGIN, as in the test command's builds):
# a note, and no warning.
cmake -S "$WORK/src" -B "$WORK/none" -DKILN_NO_PLUGIN=ON \
  >"$WORK/none.out" 2>&1 || { cat "$WORK/none.out"; fail "configure with KILN_NO_PLUGIN"; }
note=$(tr -s ' \n' ' ' <"$WORK/none.out")
expect_contains "note" "-- Note: no plug-in installed (KILN_NO_PLUGIN): the installed tree's $KILN_PLUGIN_DIR/ is left for one" "$note"
case $note in *"CMake Warning"*) fail "KILN_NO_PLUGIN: a warning: $note" ;; esac
echo PASS
