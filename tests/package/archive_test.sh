# The release archives: cpack makes the .tar.gz (TGZ) or the .deb (DEB);
# it is unpacked into a fresh directory, the stub plug-in takes the place of
# the plug-in entry, and the wrappers run from there against the host's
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
    # One package per component; together they hold the whole install.
    version=$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$KILN_SOURCE_DIR/CMakeLists.txt")
    arch=$(dpkg --print-architecture)
    # Built with KILN_PLUGIN, the plug-in entry is a package of its own,
    # kiln-plugin-<provider of the file> (kiln-plugin-local for a file that
    # no package ships).
    pkgs="kiln libkiln0 libkiln-dev kiln-dbg"
    plugin_pkg=""
    if [ -n "${KILN_PLUGIN:-}" ]; then
      plugin_debs=("$WORK"/out/kiln-plugin-*_"${version}_$arch.deb")
      [ ${#plugin_debs[@]} = 1 ] && [ -f "${plugin_debs[0]}" ] || fail "no single plug-in package in $(ls "$WORK/out")"
      plugin_pkg=$(basename "${plugin_debs[0]}" "_${version}_$arch.deb")
      pkgs="$pkgs $plugin_pkg"
    fi
    expect_eq "packages" "$(for p in $pkgs; do echo "${p}_${version}_$arch.deb"; done | sort | tr '\n' ' ' | sed 's/ $//')" \
      "$(cd "$WORK/out" && ls -- *.deb | sort | tr '\n' ' ' | sed 's/ $//')"
    for pkg in $pkgs; do
      deb=$WORK/out/${pkg}_${version}_$arch.deb
      expect_eq "$pkg: Package" "$pkg" "$(dpkg-deb -f "$deb" Package)"
      expect_eq "$pkg: Version" "$version" "$(dpkg-deb -f "$deb" Version)"
      expect_eq "$pkg: Architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
      dpkg-deb -x "$deb" "$WORK/unpacked"
    done
    deb=$WORK/out/kiln_${version}_$arch.deb
    expect_contains "kiln: Depends" binutils "$(dpkg-deb -f "$deb" Depends)"
    # The target-prefixed names are symbolic links in the package itself.
    expect_contains "kiln: contents" "./usr/bin/$T-kiln-ar -> kiln-ar" "$(dpkg-deb -c "$deb")"
    expect_eq "libkiln-dev: Depends" "libkiln0 (= $version)" \
      "$(dpkg-deb -f "$WORK/out/libkiln-dev_${version}_$arch.deb" Depends)"
    expect_eq "libkiln0: shlibs" "libkiln 0 libkiln0 (>= $version)" \
      "$(dpkg-deb --ctrl-tarfile "$WORK/out/libkiln0_${version}_$arch.deb" | tar -xO ./shlibs)"
    expect_eq "libkiln0: triggers" "activate-noawait ldconfig" \
      "$(dpkg-deb --ctrl-tarfile "$WORK/out/libkiln0_${version}_$arch.deb" | tar -xO ./triggers)"
    if [ -n "$plugin_pkg" ]; then
      deb=$WORK/out/${plugin_pkg}_${version}_$arch.deb
      expect_contains "$plugin_pkg: Depends" "kiln (= $version)" "$(dpkg-deb -f "$deb" Depends)"
      for field in Provides Conflicts Replaces; do
        expect_eq "$plugin_pkg: $field" kiln-plugin "$(dpkg-deb -f "$deb" $field)"
      done
      expect_eq "kiln: Recommends" "$plugin_pkg | kiln-plugin" \
        "$(dpkg-deb -f "$WORK/out/kiln_${version}_$arch.deb" Recommends)"
      # The entry is in the plug-in package, not in kiln.
      expect_contains "$plugin_pkg: contents" "./usr/$KILN_PLUGIN_DIR/libkeel_plugin.so" "$(dpkg-deb -c "$deb")"
      ! grep -q libkeel_plugin <<<"$(dpkg-deb -c "$WORK/out/kiln_${version}_$arch.deb")" ||
        fail "kiln holds the plug-in entry"
    else
      expect_eq "kiln: Recommends" "" "$(dpkg-deb -f "$WORK/out/kiln_${version}_$arch.deb" Recommends)"
    fi
    prefix=$WORK/unpacked/usr
    ;;
  *) fail "unknown generator $generator" ;;
esac

# The unpacked tree holds everything an install holds; the packages, whose
# root is /usr, all but the Bazel repository files of the tree's root.
not_packaged='^$'
[ "$generator" = DEB ] && not_packaged='^\./(BUILD\.bazel|WORKSPACE|MODULE\.bazel|kiln\.bzl)$'
expect_eq "files of the archive" \
  "$(cd "$KILN_INSTALL_TREE/prefix" && find . | sort | grep -Ev "$not_packaged")" \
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
