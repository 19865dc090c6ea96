# The release archives: cpack makes the .tar.gz (TGZ) or the .deb (DEB);
# it is unpacked into a fresh directory, the stub plug-in is dropped into
# the plug-in directory, and the wrappers run from there against the host's
# tools. Usage: archive_test.sh TGZ|DEB
source "$(dirname "$0")/common.sh"
new_workdir
generator=$1
T=$KILN_TRIPLE

cpack -G "$generator" --config "$KILN_BUILD_DIR/CPackConfig.cmake" \
  -B "$WORK/out" >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "cpack -G $generator"; }
mkdir "$WORK/unpacked"
case $generator in
  TGZ)
    archives=("$WORK"/out/kiln-*.tar.gz)
    [ ${#archives[@]} = 1 ] && [ -f "${archives[0]}" ] || fail "no single .tar.gz in $(ls "$WORK/out")"
    tar -xzf "${archives[0]}" -C "$WORK/unpacked"
    tops=("$WORK"/unpacked/*)
    [ ${#tops[@]} = 1 ] || fail "the archive has more than one top directory"
    expect_eq "top directory" "$(basename "${archives[0]}" .tar.gz)" "$(basename "${tops[0]}")"
    prefix=${tops[0]}
    ;;
  DEB)
    archives=("$WORK"/out/kiln_*.deb)
    [ ${#archives[@]} = 1 ] && [ -f "${archives[0]}" ] || fail "no single .deb in $(ls "$WORK/out")"
    deb=${archives[0]}
    expect_eq "Package" kiln "$(dpkg-deb -f "$deb" Package)"
    expect_eq "Version" "$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$KILN_SOURCE_DIR/CMakeLists.txt")" \
      "$(dpkg-deb -f "$deb" Version)"
    expect_eq "Architecture" "$(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Architecture)"
    expect_contains "Depends" binutils "$(dpkg-deb -f "$deb" Depends)"
    # The target-prefixed names are symbolic links in the package itself.
    expect_contains "contents" "./usr/bin/$T-kiln-ar -> kiln-ar" "$(dpkg-deb -c "$deb")"
    dpkg-deb -x "$deb" "$WORK/unpacked"
    prefix=$WORK/unpacked/usr
    ;;
  *) fail "unknown generator $generator" ;;
esac

# The unpacked tree holds everything an install holds.
expect_eq "files of the archive" \
  "$(cd "$KILN_INSTALL_TREE/prefix" && find . | sort)" "$(cd "$prefix" && find . | sort)"

cp "$KILN_INSTALL_TREE/stub/libkeel_plugin.so" "$prefix/$KILN_PLUGIN_DIR/"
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
