#!/usr/bin/env bash
# A cross tool-chain end to end. Kiln is configured for another target
# (aarch64-linux-gnu) with LLVM's gold plug-in as KILN_PLUGIN, built and
# installed into a fresh tree; the tool directory T/bin/ holds no tool (only its README), so the wrappers must find the cross binutils along PATH under
# their target-prefixed names. Those are copies of aarch64-linux-gnu-ar,
# -nm and -ranlib in a directory of their own: binutils loads by itself
# every plug-in in <its prefix>/lib/bfd-plugins, which for the copies does
# not exist, so they behave like the tools of a system without one and
# only a plug-in passed on the command line gets loaded.
#
# Checked: the installed names (the T-kiln-* links carry the target's
# name); the plain cross ar writes an archive of bitcode members without an
# index and the gold link fails on it; T-kiln-ar writes one whose index
# holds exactly the defined global symbols of the members, and the link
# succeeds; T-kiln-nm lists the members' symbols; T-kiln-ranlib adds the
# index to the plain archive; without the cross tools on PATH the wrapper
# names the target-prefixed tool it looked for.
#
# Environment (set by CTest): KILN_SOURCE_DIR, KILN_CROSS_BUILD (build
# directory of the cross configuration, kept between runs), KILN_CMAKE,
# KILN_CC, KILN_CXX.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
# shellcheck source-path=SCRIPTDIR source=../e2e/common.sh
source "$here/../e2e/common.sh"

T=aarch64-linux-gnu
plugin=$E2E_PLUGIN
src=$here/lto

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_eq() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# ---- What the test needs: cross binutils, clang, the LLVM plug-in --------
have_all() {
  local t
  for t in ar nm ranlib ld.gold readelf; do
    command -v "$T-$t" >/dev/null || return 1
  done
  [ -z "$(e2e_missing)" ]
}
if ! have_all; then
  if ! bash "$KILN_SOURCE_DIR/scripts/setup.sh" lto cross >&2; then
    echo "SKIP: binutils-$T, clang or llvm-14-linker-tools are missing and cannot be installed here"
    exit 77
  fi
  have_all || fail "scripts/setup.sh lto cross ran, yet the cross binutils, clang or $plugin are still missing"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kiln-cross.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# ---- Build and install the cross configuration -------------------------
build=$KILN_CROSS_BUILD
tc=$WORK/tc
{
  "$KILN_CMAKE" -S "$KILN_SOURCE_DIR" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$KILN_CC" -DCMAKE_CXX_COMPILER="$KILN_CXX" \
    -DBUILD_TARGET_TRIPLE=$T -DKILN_PLUGIN="$plugin" -DKILN_SANITIZE=OFF \
    -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF &&
    "$KILN_CMAKE" --build "$build" -j 4 &&
    "$KILN_CMAKE" --install "$build" --prefix "$tc"
} >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; fail "configure, build or install for $T"; }

# The programs under their own names and under the target's.
expect_eq "bin/" "$(printf '%s\n' kiln-ar kiln-nm kiln-ranlib $T-kiln-ar $T-kiln-nm $T-kiln-ranlib | sort)" \
  "$(cd "$tc/bin" && printf '%s\n' * | sort)"
for tool in ar nm ranlib; do
  [ -L "$tc/bin/$T-kiln-$tool" ] || fail "bin/$T-kiln-$tool is not a symbolic link"
  expect_eq "bin/$T-kiln-$tool points to" "kiln-$tool" "$(readlink "$tc/bin/$T-kiln-$tool")"
done
for dir in "lib/kiln/$T/8" "libexec/kiln/$T/8" "$T/bin"; do
  [ -d "$tc/$dir" ] || fail "the install has no $dir/"
done
expect_eq "files in the tool directory $T/bin/" "README" "$(ls -A "$tc/$T/bin")"
# The release archive of this configuration is named after the target, so
# that it cannot overwrite the native one.
expect_eq "release archive name" "kiln-$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$KILN_SOURCE_DIR/CMakeLists.txt")-Linux-$(uname -m)-for-$T" \
  "$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
# KILN_PLUGIN put the plug-in in place.
expect_eq "installed plug-in" "$(realpath "$plugin")" \
  "$(realpath "$tc/libexec/kiln/$T/8/libkeel_plugin.so")"

# ---- The isolated cross tools, and traps for the wrong ones -------------
tools=$WORK/cross-tools/bin
mkdir -p "$tools"
for tool in ar nm ranlib; do
  cp "$(command -v "$T-$tool")" "$tools/$T-$tool"
done
# A wrapper that ran the plain name or the host's prefixed name would
# reach one of these and fail loudly.
# The build machine's own target name as its binutils carry it (clang's
# -dumpmachine spells it x86_64-pc-linux-gnu).
host=${KILN_HOST_TRIPLE:-$("$KILN_CC" -dumpmachine)}
for tool in ar nm ranlib; do
  for name in "$tool" "$host-$tool"; do
    # shellcheck disable=SC2016 # $0 is the trap script's own
    printf '#!/bin/sh\necho "wrong tool run: $0" >&2\nexit 99\n' >"$tools/$name"
    chmod +x "$tools/$name"
  done
done
# Only the copies, the traps and the installed wrappers are on PATH: the
# cross tools in /usr/bin load the machine's own plug-ins by themselves and
# would hide a wrapper that does not pass one.
run() { env -i HOME="$WORK" PATH="$tools:$tc/bin" "$@"; }

# ---- Bitcode for the target ---------------------------------------------
cd "$WORK"
for unit in count scale start; do
  # shellcheck disable=SC2086 # the flags are words
  "$E2E_CC" --target=$T $E2E_CFLAGS -c "$src/$unit.c" -o $unit.o
  e2e_is_bitcode $unit.o || fail "$unit.o is not LLVM bitcode"
done

# The archive index as the file holds it, read by the plain cross nm
# (which does not understand the members, only the index).
index_of() { e2e_armap "$1" "$tools/$T-nm"; }
want_index=$(printf '%s\n' "count_up count.o" "scale_by scale.o" "tally count.o")
link() { # archive program
  "$T-ld.gold" -plugin "$plugin" -static -e _start -o "$2" start.o "$1"
}

# ---- Plain cross ar: exits 0, writes no index, the link fails ------------
run "$T-ar" rcs plain.a count.o scale.o || fail "the plain $T-ar failed"
expect_eq "index written by the plain $T-ar" "" "$(index_of plain.a)"
if link plain.a plain-prog 2>"$WORK/link.err"; then
  fail "the gold link succeeded with the plain archive: the cross tools loaded a plug-in by themselves"
fi
grep -q "no archive symbol table" "$WORK/link.err" ||
  fail "the link with the plain archive failed otherwise than expected: $(cat "$WORK/link.err")"

# ---- T-kiln-ar: the index, the link -------------------------------------
run "$T-kiln-ar" rcs lib.a count.o scale.o || fail "$T-kiln-ar rcs failed"
expect_eq "index written by $T-kiln-ar" "$want_index" "$(index_of lib.a)"
e2e_check_index lib.a "$tools/$T-nm" || fail "the index of $T-kiln-ar differs from the members' defined globals"
link lib.a prog || fail "the gold link with the archive of $T-kiln-ar failed"
"$T-readelf" -h prog | grep -q 'Machine: *AArch64' ||
  fail "the program is not an AArch64 executable: $("$T-readelf" -h prog)"
expect_eq "members listed by $T-kiln-ar t" "$(printf 'count.o\nscale.o')" "$(run "$T-kiln-ar" t lib.a)"

# ---- T-kiln-nm: the members' symbols ------------------------------------
nm_out=$(run "$T-kiln-nm" lib.a) || fail "$T-kiln-nm failed"
for sym in count_up scale_by; do
  grep -Eq "^[0-9a-f]+ T $sym\$" <<<"$nm_out" || fail "$T-kiln-nm does not list $sym as defined: $nm_out"
done
grep -Eq "^ +U tally\$" <<<"$nm_out" || fail "$T-kiln-nm does not list scale.o's reference to tally: $nm_out"

# ---- T-kiln-ranlib: the index added to the plain archive -----------------
cp plain.a fixed.a
run "$T-kiln-ranlib" fixed.a || fail "$T-kiln-ranlib failed"
expect_eq "index added by $T-kiln-ranlib" "$want_index" "$(index_of fixed.a)"
link fixed.a fixed-prog || fail "the gold link with the archive indexed by $T-kiln-ranlib failed"

# ---- Without the cross tools on PATH: the name looked for ----------------
status=0
env -i PATH="$tc/bin" "$T-kiln-ar" t lib.a >/dev/null 2>"$WORK/err" || status=$?
expect_eq "exit status without the cross tools" 1 "$status"
expect_eq "message without the cross tools" "$T-kiln-ar: Cannot find binary '$T-ar'" \
  "$(cat "$WORK/err")"

echo "PASS: $T tool-chain: wrappers found $T-ar, -nm, -ranlib along PATH and passed the plug-in"
