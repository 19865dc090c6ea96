# The release archive: cpack makes the .tar.gz (the Debian packages come
# from debian/, not from CPack); it is unpacked into a fresh directory, the
# stub plug-in takes the place of the plug-in entry, and the wrappers run
# from there against the host's tools.
source "$(dirname "$0")/common.sh"
new_workdir
T=$KILN_TRIPLE

# cpack compiles nothing in the build directory, where other tests run at
# the same time: what it packs is built before the tests run (a build of
# the product alone is configured with CMAKE_SKIP_INSTALL_ALL_DEPENDENCY,
# or cpack's preinstall step builds target all, the tests too).
touch "$WORK/before-cpack"
cpack -G TGZ --config "$KILN_BUILD_DIR/CPackConfig.cmake" \
  -B "$WORK/out" >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "cpack -G TGZ"; }
# Only the build's own objects count (CMakeFiles/<target>.dir/), not those
# of builds of their own under it or of files that other tests compile in
# their temporary directories there. Those directories come and go while
# find runs: what vanished held none of the build's objects, so find's
# complaints about them are not heeded.
compiled=$({ find "$KILN_BUILD_DIR" -mindepth 1 -type d -exec test -e '{}/CMakeCache.txt' ';' -prune \
  -o -path '*/CMakeFiles/*.dir/*' -name '*.o' -newer "$WORK/before-cpack" -print 2>/dev/null || true; } |
  awk 'NR <= 3')
[ -z "$compiled" ] || fail "cpack compiled in the build directory: $compiled ..."
mkdir "$WORK/unpacked"
archives=("$WORK"/out/kiln-*.tar.gz)
[ ${#archives[@]} = 1 ] && [ -f "${archives[0]}" ] || fail "no single .tar.gz in $(ls "$WORK/out")"
tar -xzf "${archives[0]}" -C "$WORK/unpacked"
tops=("$WORK"/unpacked/*)
[ ${#tops[@]} = 1 ] || fail "the archive has more than one top directory"
expect_eq "top directory" "$(basename "${archives[0]}" .tar.gz)" "$(basename "${tops[0]}")"
prefix=${tops[0]}

# The unpacked tree holds everything an install holds, the Bazel
# repository files of its root too.
expect_eq "files of the archive" \
  "$(cd "$KILN_INSTALL_TREE/prefix" && find . | sort)" \
  "$(cd "$prefix" && find . | sort)"

put_file "$KILN_INSTALL_TREE/stub/libkeel_plugin.so" "$prefix/$KILN_PLUGIN_DIR/libkeel_plugin.so"
link_host_tools "$prefix"
printf 'int one(void) { return 1; }\n' >"$WORK/one.c"
printf 'int two(void) { return 2; }\n' >"$WORK/two.c"
"$KILN_CC" -c -o "$WORK/one.o" "$WORK/one.c"
"$KILN_CC" -c -o "$WORK/two.o" "$WORK/two.c"
export KILN_PLUGIN_LOG=$WORK/plugin.log
cd "$WORK"
"$prefix/bin/$T-kiln-ar" rc libnum.a one.o two.o || fail "kiln-ar exited with $?"
"$prefix/bin/kiln-ranlib" libnum.a || fail "kiln-ranlib exited with $?"
symbols=$("$prefix/bin/kiln-nm" --defined-only libnum.a) || fail "kiln-nm exited with $?"
expect_contains "nm output" "T one" "$symbols"
expect_contains "nm output" "T two" "$symbols"
# ranlib wrote the index that nm shows.
expect_contains "archive index" "one in one.o" "$(nm --print-armap libnum.a)"
expect_log_through_wrapper "$KILN_PLUGIN_LOG" "$prefix" 3
echo "PASS"
