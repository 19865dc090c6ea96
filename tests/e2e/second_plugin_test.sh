# A second --plugin from the build: the project in second_plugin/ has a
# configure script that appends the compiler's own LTO plug-in to AR and
# RANLIB, as some copies of libtool's macros do. The compiler here is clang
# behind a script that names, for its plug-in, a copy of the project's
# stand-in (which reads no bitcode; no other plug-in file of the machine is
# loaded). Through the wrappers of a tree with LLVM's gold plug-in:
#   as configured: AR = kiln-ar --plugin <copy>, the archive gets no index
#                  and the link fails; make AR=... RANLIB=... does not help;
#   with the fix of docs/build-systems.md after configure: the build
#                  links, the program runs, and the archive's index holds
#                  its bitcode symbols.
# Usage: second_plugin_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
new_workdir
e2e_skip_without_lto
for c in autoreconf automake libtoolize make; do
  command -v "$c" >/dev/null || skip "$c is not installed and could not be installed (scripts/setup.sh autotools)"
done

tree=$WORK/tree
e2e_tree "$KILN_INSTALL_TREE/prefix" "$tree" real || fail "cannot make the tree"
mkdir "$WORK/own" "$WORK/cc"
cp "$KILN_INSTALL_TREE/stub/libkeel_plugin.so" "$WORK/own/libcompiler-lto.so"
cat >"$WORK/cc/clang" <<SH
#!/bin/sh
# clang, naming a plug-in of its own for its link-time optimisation.
for a in "\$@"; do
  case \$a in -print-prog-name=libcompiler-lto.so) echo "$WORK/own/libcompiler-lto.so"; exit 0 ;; esac
done
exec "$(command -v "$E2E_CC")" "\$@"
SH
chmod +x "$WORK/cc/clang"
cp -r "$here/second_plugin" "$WORK/src"
(cd "$WORK/src" && autoreconf -fi) >"$WORK/autoreconf.out" 2>&1 ||
  { cat "$WORK/autoreconf.out"; fail "autoreconf"; }

# fails_at_link <label> [make arguments]: the build in $b fails at the
# link, with an archive that has no index.
b=$WORK/build
fails_at_link() {
  local label=$1
  shift
  make -C "$b" CFLAGS="$E2E_CFLAGS" "$@" >"$b.make" 2>&1 && fail "$label: the build linked"
  expect_contains "$label" "$E2E_NO_INDEX_MESSAGE" "$(cat "$b.make")"
  [ -z "$(e2e_armap "$b/.libs/libanswer.a" "$tree/$KILN_TOOL_DIR/nm")" ] ||
    fail "$label: the archive has an index"
  make -C "$b" clean >/dev/null
}

# -flto only for make: configure's many test programs link much faster
# without it, and nothing it finds depends on it.
mkdir "$b" && (cd "$b" && "$WORK/src/configure" CC="$WORK/cc/clang" CFLAGS=-O2 \
  LDFLAGS="$E2E_LDFLAGS" AR="$tree/bin/kiln-ar" NM="$tree/bin/kiln-nm" \
  RANLIB="$tree/bin/kiln-ranlib") >"$b.configure" 2>&1 ||
  { cat "$b.configure"; fail "configure"; }

# What libtool detects through the wrappers (docs/build-systems.md says so).
for line in "checking the archiver ($tree/bin/kiln-ar) interface... ar" \
  "checking the name lister ($tree/bin/kiln-nm) interface... BSD nm" \
  "checking for archiver @FILE support... @"; do
  expect_contains "configure output" "$line" "$(cat "$b.configure")"
done

# The symptom.
expect_contains "configure output" "checking for the compiler's LTO plug-in... $WORK/own/libcompiler-lto.so" \
  "$(cat "$b.configure")"
expect_eq "AR in the Makefile" "AR = $tree/bin/kiln-ar --plugin $WORK/own/libcompiler-lto.so" \
  "$(grep '^AR = ' "$b/Makefile")"
# The documented way to see it (README, docs/build-systems.md).
expect_eq "grep -e --plugin" \
  "$(printf '%s\n' "Makefile:AR = $tree/bin/kiln-ar --plugin $WORK/own/libcompiler-lto.so" \
    "Makefile:RANLIB = $tree/bin/kiln-ranlib --plugin $WORK/own/libcompiler-lto.so" \
    "libtool:AR=\"$tree/bin/kiln-ar --plugin $WORK/own/libcompiler-lto.so\"" \
    "libtool:RANLIB=\"$tree/bin/kiln-ranlib --plugin $WORK/own/libcompiler-lto.so\"")" \
  "$(cd "$b" && grep -e --plugin Makefile libtool)"
fails_at_link "as configured"
fails_at_link "make AR=kiln-ar RANLIB=kiln-ranlib" AR="$tree/bin/kiln-ar" RANLIB="$tree/bin/kiln-ranlib"

# The fix, as docs/build-systems.md gives it, in the build directory.
(cd "$b" && bash -e -c "$(readme_block second-plugin-fix docs/build-systems.md)") || fail "the documented fix failed"
expect_eq "--plugin after the fix" "" "$(cd "$b" && grep -e --plugin Makefile libtool)"
expect_eq "AR in the Makefile" "AR = $tree/bin/kiln-ar" "$(grep '^AR = ' "$b/Makefile")"
expect_eq "RANLIB in libtool" "RANLIB=\"$tree/bin/kiln-ranlib\"" "$(grep '^RANLIB=' "$b/libtool")"
make -C "$b" CFLAGS="$E2E_CFLAGS" >"$b.make" 2>&1 || { tail -20 "$b.make"; fail "the fixed build failed"; }
expect_eq "program output" 42 "$("$b/ask")"
e2e_check_index "$b/.libs/libanswer.a" "$tree/$KILN_TOOL_DIR/nm" || fail "fixed: wrong index"
echo PASS
