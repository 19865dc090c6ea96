# The Debian packages (made by debian/, built by sbuild) from the outside:
# hardening-check and the properties it cannot see in static programs, the
# split, the control fields and relations, the debug files of the -dbgsym
# packages (a debugger finds them by build-id), no build path anywhere;
# then the packages unpacked into a scratch root, the wrappers run from
# there with the stub plug-in and with LLVM's gold plug-in on clang -flto
# objects, and C and C++ programs built against libkiln-dev. (lintian runs
# in scripts/release.sh, on the source package too.)
# Usage: deb_test.sh <dir with the .deb files> [<path that must not appear>...]
source "$(dirname "$0")/common.sh"
new_workdir
debs=$(realpath "$1")
shift
src=$(realpath "$(dirname "$0")/../..")
for cmd in hardening-check dpkg-deb readelf objdump; do
  command -v $cmd >/dev/null || skip "$cmd is not installed (bash scripts/setup.sh package)"
done
# The machine's target name as its binutils carry it (clang's -dumpmachine
# would say x86_64-pc-linux-gnu).
T=${KILN_TRIPLE:-$(dpkg-architecture -qDEB_HOST_GNU_TYPE 2>/dev/null ||
                   ${KILN_CC:-cc} -dumpmachine)}
CC=${KILN_CC:-cc}
CXX=${KILN_CXX:-c++}
arch=$(dpkg --print-architecture)
version=$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
kiln_deb=$(echo "$debs"/kiln_"$version"-*_"$arch".deb)
[ -f "$kiln_deb" ] || fail "no kiln_$version-*_$arch.deb in $debs"
debversion=$(dpkg-deb -f "$kiln_deb" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo "$T")
packages="kiln libkiln0 libkiln-dev kiln-dbgsym libkiln0-dbgsym"
plugin_pkg=kiln-plugin-llvm-14-linker-tools
deb_of() { echo "$debs/${1}_${debversion}_$arch.deb"; }
expect_eq "the packages" \
  "$(for p in $packages $plugin_pkg; do basename "$(deb_of $p)"; done | sort)" \
  "$(cd "$debs" && ls -- *.deb | sort)"

# ---- What goes where -----------------------------------------------------------
root=$WORK/root
mkdir "$root"
declare -A contents
for pkg in $packages; do
  deb=$(deb_of "$pkg")
  contents[$pkg]=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  dpkg-deb -x "$deb" "$root"
done
lib=usr/lib/$multiarch
# package path (a path, or a pattern for grep -E)
while read -r pkg path; do
  grep -qE "^\./$path\$" <<<"${contents[$pkg]}" || fail "$pkg does not hold $path"
  for other in $packages; do
    [ "$other" = "$pkg" ] && continue
    ! grep -qE "^\./$path\$" <<<"${contents[$other]}" || fail "$other holds $path too"
  done
done <<EOF_SPLIT
kiln usr/bin/kiln-ar
kiln usr/bin/$T-kiln-nm
kiln usr/share/man/man1/kiln-ranlib.1.gz
kiln usr/share/man/man1/$T-kiln-ar.1.gz
kiln usr/lib/kiln/$T/8/
kiln usr/libexec/kiln/$T/8/
kiln usr/$T/bin/
libkiln0 $lib/libkiln.so.0
libkiln0 $lib/libkiln.so.0.1.0
libkiln-dev $lib/libkiln.so
libkiln-dev $lib/libkiln.a
libkiln-dev usr/include/kiln/pex.h
libkiln-dev $lib/cmake/Kiln/KilnConfig.cmake
libkiln-dev $lib/pkgconfig/kiln.pc
libkiln-dev usr/share/man/man3/kiln_pex\.3kiln\.gz
libkiln-dev usr/share/man/man3/pex_one\.3kiln\.gz
kiln usr/share/kiln/kiln\.cmake
EOF_SPLIT
# Each -dbgsym package holds the debug files of its package, by build-id.
for case in "kiln-dbgsym 3" "libkiln0-dbgsym 1"; do
  read -r pkg want <<<"$case"
  expect_eq "$pkg: debug files" "$want" \
    "$(grep -cE '^\./usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]{38}\.debug$' <<<"${contents[$pkg]}")"
done
# The Bazel files belong to the .tar.gz's tree only.
! grep -E '\.bazel$|/WORKSPACE$|\.bzl$' <<<"$(printf '%s\n' "${contents[@]}")" ||
  fail "a package holds Bazel files"
for pkg in kiln libkiln0 libkiln-dev; do
  expect_eq "$pkg: copyright format" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$(head -1 "$root/usr/share/doc/$pkg/copyright")"
  expect_contains "$pkg: changelog" "kiln ($debversion)" "$(zcat "$root/usr/share/doc/$pkg/changelog.Debian.gz" | head -1)"
done
# The relations: exact versions between the packages of one build, the
# library's symbols file for the packages built against it.
while IFS='|' read -r pkg field want; do
  expect_eq "$pkg: $field" "$want" "$(dpkg-deb -f "$(deb_of "$pkg")" "$field")"
done <<EOF_FIELDS
kiln|Depends|binutils
kiln|Recommends|$plugin_pkg | kiln-plugin
libkiln-dev|Depends|libkiln0 (= $debversion)
$plugin_pkg|Depends|kiln (= $debversion), llvm-14-linker-tools
$plugin_pkg|Provides|kiln-plugin
$plugin_pkg|Conflicts|kiln-plugin
$plugin_pkg|Replaces|kiln-plugin
EOF_FIELDS
expect_contains "kiln: Built-Using" "glibc (= " "$(dpkg-deb -f "$(deb_of kiln)" Built-Using)"
control=$(dpkg-deb --ctrl-tarfile "$(deb_of libkiln0)" | tar -xO ./symbols)
expect_contains "libkiln0: symbols" "libkiln.so.0 libkiln0 #MINVER#" "$control"
expect_contains "libkiln0: symbols" " pex_run@Base $version" "$control"
expect_eq "libkiln0: triggers" "activate-noawait ldconfig" \
  "$(dpkg-deb --ctrl-tarfile "$(deb_of libkiln0)" | tar -xO ./triggers | grep -v '^#')"

# Every program name has its man page, compressed, dated like the release.
man_date=""
[ -z "${SOURCE_DATE_EPOCH:-}" ] || man_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
for prog in "$root"/usr/bin/*; do
  page=$root/usr/share/man/man1/$(basename "$prog").1.gz
  [ -e "$page" ] || fail "no man page for $(basename "$prog")"
  gzip -t "$page" || fail "$page is not gzip"
  [ -z "$man_date" ] || expect_contains "$page: date" "\"$man_date\"" "$(zcat "$page" | grep '^\.TH')"
done

# ---- The plug-in package ----------------------------------------------------------
# Only the link and its documents; a relative link from /usr/libexec/kiln/T/8
# to a file that its provider (a dependency) ships on this machine.
deb=$(deb_of "$plugin_pkg")
entry=./usr/libexec/kiln/$T/8/libkeel_plugin.so
listing=$(dpkg-deb -c "$deb")
expect_eq "$plugin_pkg: entries" \
  "$(printf '%s\n' ./ ./usr/ ./usr/libexec/ ./usr/libexec/kiln/ "./usr/libexec/kiln/$T/" "./usr/libexec/kiln/$T/8/" \
     "$entry" ./usr/share/ ./usr/share/doc/ "./usr/share/doc/$plugin_pkg/" \
     "./usr/share/doc/$plugin_pkg/changelog.Debian.gz" "./usr/share/doc/$plugin_pkg/copyright" \
     ./usr/share/lintian/ ./usr/share/lintian/overrides/ "./usr/share/lintian/overrides/$plugin_pkg" | sort)" \
  "$(awk '{ print $6 }' <<<"$listing" | sort)"
target=$(awk -v e="$entry" '$6 == e { print $8 }' <<<"$listing")
case $target in
  ../../../../*) ;;
  *) fail "$plugin_pkg: link $entry -> [$target] is not relative within /usr" ;;
esac
plugin=$(realpath -m "/usr/libexec/kiln/$T/8/$target")
provider=$(dpkg-query -S "$plugin" 2>/dev/null | sed -n 's/^\([^:,]*\).*/\1/p' | head -1)
expect_eq "$plugin_pkg: the package shipping the link's target $plugin" llvm-14-linker-tools "$provider"

# ---- Hardening ---------------------------------------------------------------
# hardening-check reads imports and notes: it sees everything in the shared
# library, and relro and immediate binding in the static programs.
# ("Control flow integrity" stays "no": Debian 12's crt1.o/crti.o carry no
# IBT/SHSTK note, so no program linked here gets one; "Stack clash" is
# "unknown" where no function has a frame large enough to need probes.)
expect_hardening() { # file items...
  local file=$1 report item
  shift
  report=$(hardening-check "$file" 2>&1 || true)
  for item in "$@"; do
    grep -qE "^ $item: yes" <<<"$report" || fail "hardening-check $file: $item is not yes:"$'\n'"$report"
  done
}
expect_hardening "$root/$lib/libkiln.so.0.1.0" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"
debug_of() { # file -> its debug file in the scratch root
  local id
  id=$(readelf -n "$1" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -n "$id" ] || fail "$1 has no build-id"
  echo "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
}
for prog in kiln-ar kiln-nm kiln-ranlib; do
  f=$root/usr/bin/$prog
  expect_hardening "$f" "Read-only relocations" "Immediate binding"
  # A static position-independent executable: ELF type DYN, no interpreter.
  expect_contains "$prog: ELF type" "DYN (" "$(readelf -h "$f" | grep 'Type:')"
  ! grep -q INTERP <<<"$(readelf -lW "$f")" || fail "$prog is linked dynamically"
  # What hardening-check cannot see in a static program: the fortified
  # calls, from the symbols in its debug file (the C library's own code
  # brings none; the flags themselves are checked below).
  dbg=$(debug_of "$f")
  [ -f "$dbg" ] || fail "$prog: no debug file $dbg"
  grep -qE '^__[a-z_]+_chk$' <<<"$(readelf -sW "$dbg" | awk '{ print $8 }')" \
    || fail "$prog: no fortified function"
done
# The compiler records its options in every compilation unit of the debug
# information (the C library brings none of its own): each one was built
# with the stack protector, stack-clash and control-flow protection, and as
# position-independent code. Checked in the debug files, since the static
# programs import nothing that hardening-check could see.
# The producer records of a debug file's compilation units. dh_dwz moves
# strings that several files share into a common file
# (/usr/lib/debug/.dwz/<multiarch>/<package>.debug, named by the file's
# .gnu_debugaltlink); such a record reads "(alt indirect string, offset: N)"
# and is looked up in that file's string table.
producers_of() { # debug file
  local alt
  alt=$(readelf -p .gnu_debugaltlink "$1" 2>/dev/null | sed -n 's/^ *\[ *0\]  //p')
  readelf --debug-dump=info "$1" 2>/dev/null | sed -n 's/.*DW_AT_producer *: //p' |
    awk -v strings=<(if [ -n "$alt" ]; then readelf -z -p .debug_str "$root$alt" 2>/dev/null; fi) '
      function hex(h,   i, n) { h = tolower(h); sub(/^0x/, "", h); n = 0
        for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
        return n }
      BEGIN { while ((getline line < strings) > 0)
                if (match(line, /^ *\[ *[0-9a-f]+\]  /)) {
                  off = line; sub(/^ *\[ */, "", off); sub(/\].*/, "", off)
                  alt_str[hex(off)] = substr(line, RLENGTH + 1) } }
      /^\(alt indirect string, offset: 0x[0-9a-f]+\)/ {
        off = $0; sub(/.*offset: /, "", off); sub(/\).*/, "", off)
        print alt_str[hex(off)]; next }
      { sub(/^\(indirect [a-z ]*string, offset: 0x[0-9a-f]+\): /, ""); print }'
}
for f in "$root"/usr/bin/kiln-ar "$root"/usr/bin/kiln-nm "$root"/usr/bin/kiln-ranlib \
         "$root/$lib/libkiln.so.0.1.0"; do
  producers=$(producers_of "$(debug_of "$f")")
  [ -n "$producers" ] || fail "$f: no compilation unit in its debug file"
  for flag in -fstack-protector-strong -fstack-clash-protection "-fcf-protection=full" "-f(PIC|PIE)" "-O[1-3s]"; do
    missing=$(grep -vE -- " $flag( |\$)" <<<"$producers" || true)
    [ -z "$missing" ] || fail "$f: compiled without $flag: $(head -1 <<<"$missing")"
  done
done

# ---- Stripped, debug information apart ------------------------------------------
for f in "$root"/usr/bin/kiln-ar "$root"/usr/bin/kiln-nm "$root"/usr/bin/kiln-ranlib \
         "$root/$lib/libkiln.so.0.1.0"; do
  ! grep -qE '\.(symtab|debug_info) ' <<<"$(readelf -SW "$f")" || fail "$f is not stripped"
  dbg=$(debug_of "$f")
  [ -f "$dbg" ] || fail "$f: no debug file $dbg"
  expect_contains "$f: debug link" "$(basename "$dbg")" "$(readelf -p .gnu_debuglink "$f")"
  grep -q '\.debug_info ' <<<"$(readelf -SW "$dbg")" || fail "$dbg holds no debug information"
done
# A debugger finds the lines of the sources through the build-id.
if command -v gdb >/dev/null; then
  for case in "usr/bin/kiln-ar main wrapper.cc" "$lib/libkiln.so.0.1.0 pex_init pex_unix.cc"; do
    read -r file func source <<<"$case"
    out=$(gdb -nx -batch -iex "set debug-file-directory $root/usr/lib/debug" \
      -ex "info line $func" "$root/$file" 2>&1)
    expect_contains "gdb on $file" "$source\"" "$out"
  done
fi
# No path of the build machine in any file.
for path in "$src" "$@"; do
  hits=$(grep -rlF -- "$path" "$root" || true)
  [ -z "$hits" ] || fail "$path appears in: $hits"
done

# ---- The wrappers from the scratch root ------------------------------------------
export KILN_PLUGIN_DIR=libexec/kiln/$T/8 KILN_TOOL_DIR=$T/bin KILN_TRIPLE=$T
prefix=$root/usr
"$CC" -shared -fPIC -O2 -o "$prefix/$KILN_PLUGIN_DIR/libkeel_plugin.so" "$src/tests/package/stub_plugin.c"
link_host_tools "$prefix"
printf 'int one(void) { return 1; }\n' >"$WORK/one.c"
printf 'int two(void) { return 2; }\n' >"$WORK/two.c"
"$CC" -c -o "$WORK/one.o" "$WORK/one.c"
"$CC" -c -o "$WORK/two.o" "$WORK/two.c"
cd "$WORK"
export KILN_PLUGIN_LOG=$WORK/plugin.log
"$prefix/bin/$T-kiln-ar" rc libnum.a one.o two.o || fail "kiln-ar exited with $?"
"$prefix/bin/kiln-ranlib" libnum.a || fail "kiln-ranlib exited with $?"
symbols=$("$prefix/bin/kiln-nm" --defined-only libnum.a) || fail "kiln-nm exited with $?"
expect_contains "nm output" "T one" "$symbols"
expect_contains "archive index" "one in one.o" "$(nm --print-armap libnum.a)"
expect_log_through_wrapper "$KILN_PLUGIN_LOG" "$prefix" 3
unset KILN_PLUGIN_LOG

# With a real plug-in: LLVM's gold plug-in reads clang -flto objects
# (LLVM bitcode), which the tools alone cannot.
gold=/usr/lib/llvm-14/lib/LLVMgold.so
clang=$(command -v clang-14 || command -v clang || true)
if [ -f "$gold" ] && [ -n "$clang" ]; then
  rm -f "$prefix/$KILN_PLUGIN_DIR/libkeel_plugin.so"  # replaced, not written through
  cp "$gold" "$prefix/$KILN_PLUGIN_DIR/libkeel_plugin.so"
  "$clang" -flto -O2 -c -o lto1.o one.c
  "$clang" -flto -O2 -c -o lto2.o two.c
  "$prefix/bin/kiln-ar" rcs liblto.a lto1.o lto2.o || fail "kiln-ar on bitcode exited with $?"
  symbols=$("$prefix/bin/kiln-nm" liblto.a) || fail "kiln-nm on bitcode exited with $?"
  expect_contains "nm through LLVMgold" "T one" "$symbols"
  expect_contains "nm through LLVMgold" "T two" "$symbols"
  expect_contains "archive index through LLVMgold" "two in lto2.o" "$(nm --print-armap liblto.a 2>/dev/null || true)"
fi

# ---- C and C++ programs against libkiln-dev ---------------------------------------
consumer=$src/tests/package/consumer
expected=$'KILN PIPELINE\nkiln lib/kiln\n/nonexistent-kiln-dir/'
for lang in C CXX; do
  b=$WORK/consumer-$lang
  cmake -S "$consumer" -B "$b" -DCONSUMER_LANGUAGE=$lang -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" >"$WORK/log" 2>&1 \
    || { cat "$WORK/log"; fail "find_package $lang: configure"; }
  cmake --build "$b" >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "find_package $lang: build"; }
  for link in static shared; do
    out=$(LD_LIBRARY_PATH=$prefix/lib/$multiarch "$b/pipeline_$link") || fail "$lang $link: exit $?"
    expect_eq "find_package $lang $link: output" "$expected" "$out"
  done
  # The shared one takes libkiln.so.0 from the package.
  expect_contains "$lang shared: library" "$prefix/lib/$multiarch/libkiln.so.0" \
    "$(LD_LIBRARY_PATH=$prefix/lib/$multiarch ldd "$b/pipeline_shared")"
done
export PKG_CONFIG_PATH=$prefix/lib/$multiarch/pkgconfig
expect_eq "pkg-config version" "$version" "$(pkg-config --modversion kiln)"
# shellcheck disable=SC2046
"$CC" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags kiln) -o pc-c "$consumer/pipeline.c" \
  $(pkg-config --static --libs kiln | sed 's/-lkiln\b/-l:libkiln.a/') || fail "pkg-config C build"
expect_eq "pkg-config C static: output" "$expected" "$(./pc-c)"
# shellcheck disable=SC2046
"$CXX" -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags kiln) -o pc-cxx "$consumer/pipeline.cc" \
  $(pkg-config --libs kiln) || fail "pkg-config C++ build"
expect_eq "pkg-config C++ shared: output" "$expected" "$(LD_LIBRARY_PATH=$prefix/lib/$multiarch ./pc-cxx)"
echo "PASS"
