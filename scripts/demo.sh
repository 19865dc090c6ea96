#!/usr/bin/env bash
# The main job: link-time optimised objects in a static archive. Builds
# Kiln with LLVM's gold plug-in as its libkeel_plugin.so (KILN_PLUGIN),
# installs it into a fresh temporary tree, and shows side by side what the
# plain ar does with clang -flto objects (an archive without index, a gold
# link that fails) and what kiln-ar, kiln-nm and kiln-ranlib do (an index
# listing the bitcode members' symbols, a link that works); then moves the
# tree and runs a wrapper through a symbolic link. When the real plug-in
# cannot be installed, the project's stand-in plug-in and ordinary objects
# stand in for it, and the output says so. The temporary tree is removed
# at the end, also on failure.
#
#   bash scripts/demo.sh          (build directory: build-demo, or $KILN_DEMO_BUILD)
set -euo pipefail
usage() { echo "usage: bash scripts/demo.sh    (no arguments; build directory: build-demo, or \$KILN_DEMO_BUILD)"; }
case "${1:-}" in
  '') ;;
  -h|--help) usage; exit 0 ;;
  *) echo "demo.sh: takes no arguments, not '$1'" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
src=$PWD
build=${KILN_DEMO_BUILD:-$src/build-demo}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
source "$src/tests/e2e/common.sh"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }
# show_fails <command...>: shows a command that is expected to fail.
show_fails() {
  printf '$ %s\n' "$*"
  if "$@"; then echo "(unexpectedly succeeded)"; else echo "(exit status $?)"; fi
}

say "What the demo needs: g++, CMake, clang, LLVM's gold plug-in, gold"
# setup.sh with KILN_NO_APT only checks: it names what is missing and fails.
if KILN_NO_APT=1 bash scripts/setup.sh >/dev/null 2>&1 && [ -z "$(e2e_missing)" ]; then
  echo "all installed, nothing to install"
else
  echo "installing what the machine lacks:"
  bash scripts/setup.sh
fi
real=1
if ! e2e_require_lto; then
  real=0
  echo "NOTE: the real plug-in ($E2E_PLUGIN, package llvm-14-linker-tools) cannot be"
  echo "      had here: this run uses the project's stand-in plug-in, which only"
  echo "      announces itself, and ordinary objects instead of bitcode."
fi

say "Building (in $build)"
plugin_setting=
[ $real = 1 ] && plugin_setting=$E2E_PLUGIN
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF -DKILN_PLUGIN="$plugin_setting" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
triple=$(sed -n 's/^BUILD_TARGET_TRIPLE:[A-Z]*=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^BUILD_TARGET_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "target $triple, version $version, KILN_PLUGIN=${plugin_setting:-(none)}"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kiln-demo.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/toolchain
work=$tmp/work
plain=$tmp/plain/bin
mkdir -p "$work"

say "Installing into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
plugin_dir=libexec/kiln/$triple/$version
if [ $real = 0 ]; then
  rm -f "$prefix/$plugin_dir/libkeel_plugin.so"
  cp "$build/wrapper/plugin-stub/libkeel_plugin.so" "$prefix/$plugin_dir/libkeel_plugin.so"
fi
# The tool-chain's own ar, nm and ranlib belong in T/bin. Copies of the
# host's: binutils loads every plug-in in <its prefix>/lib/bfd-plugins by
# itself, so /usr/bin/ar may read bitcode without being told and hide the
# problem; a copy elsewhere finds no such directory, like an ar on a system
# without one. The "plain" tools below are such copies too.
e2e_isolated_tools "$prefix/$triple/bin"
e2e_isolated_tools "$plain"
(cd "$prefix" && find bin libexec "$triple" share/kiln lib/kiln \( -type f -o -type l -o -empty \) | sort)
printf '%s -> %s\n' "$plugin_dir/libkeel_plugin.so" \
  "$(readlink "$prefix/$plugin_dir/libkeel_plugin.so" || echo '(a file)')"

cd "$work"
cat >greet.c <<'EOF'
int greet_count(const char *s) { int n = 0; while (s[n]) n++; return n; }
EOF
cat >shout.c <<'EOF'
int greet_count(const char *s);
int shout_twice(const char *s) { return 2 * greet_count(s); }
EOF
cat >main.c <<'EOF'
#include <stdio.h>
int shout_twice(const char *s);
int main(void) { printf("shout_twice(\"kiln\") = %d\n", shout_twice("kiln")); return 0; }
EOF
if [ $real = 1 ]; then
  say "Compiling link-time optimised objects (LLVM bitcode)"
  show "$E2E_CC" $E2E_CFLAGS -c greet.c shout.c main.c
  e2e_is_bitcode greet.o && echo "greet.o is LLVM bitcode"
  link() { show "$E2E_CC" $E2E_LDFLAGS -flto -o "$1" main.o -L. "-l$2"; }
else
  say "Compiling a few objects (stand-in run: ordinary objects)"
  show cc -c greet.c shout.c main.c
  link() { show cc -o "$1" main.o -L. "-l$2"; }
fi
has_index() {
  local n
  n=$(e2e_armap "$1" "$plain/nm" | wc -l)
  if [ "$n" -gt 0 ]; then echo "present, $n symbols"; else echo "none"; fi
}

say "Without Kiln: the plain ar (an isolated copy of the host's, $plain/ar)"
echo "This ar is a copy of $E2E_HOST_AR in a directory of its own. binutils"
echo "loads by itself every plug-in in its own prefix's lib/bfd-plugins/; on"
echo "Debian, llvm-14-linker-tools puts LLVMgold-14.so into /usr/lib/bfd-plugins/,"
echo "so $E2E_HOST_AR may index these objects with nothing set. The copy"
echo "finds no lib/bfd-plugins/ beside it, like the ar of a tool-chain in a tree"
echo "of its own (relocated, copied, cross), a hermetic build, or a machine"
echo "without that package: the case Kiln is for (README: When do I need Kiln?)."
if [ $real = 1 ]; then
  show "$plain/ar" rcs libplain.a greet.o shout.o
  echo "exit status $?, not a word; index: $(has_index libplain.a)"
else
  # Ordinary objects need no plug-in; S leaves the index out, for
  # kiln-ranlib to add below.
  show "$plain/ar" rcS libplain.a greet.o shout.o
  echo "index: $(has_index libplain.a)"
fi
if [ $real = 1 ]; then
  show_fails "$E2E_CC" $E2E_LDFLAGS -flto -o demo-plain main.o -L. -lplain
fi

say "kiln-ar: the same archive (the key letters get their dash, ar loads the plug-in)"
show "$prefix/bin/kiln-ar" rcs libdemo.a greet.o shout.o
echo "index: $(has_index libdemo.a)"
show "$plain/nm" --print-armap libdemo.a 2>/dev/null | sed -n '/^Archive index:/,/^$/p'

say "kiln-nm: its symbols, read through the plug-in"
show "$prefix/bin/kiln-nm" libdemo.a

say "kiln-ranlib: the index for the archive the plain ar made"
echo "index before: $(has_index libplain.a)"
show "$prefix/bin/kiln-ranlib" libplain.a
echo "index after:  $(has_index libplain.a)"

say "The archives link, the program runs"
link demo demo
show ./demo
link demo-plain plain
show ./demo-plain

say "The tree moved elsewhere, the program reached through a symbolic link"
mv "$prefix" "$tmp/moved"
mkdir -p "$tmp/links"
ln -s "$tmp/moved/bin/kiln-nm" "$tmp/links/nm-wrapper"
show "$tmp/links/nm-wrapper" --defined-only libdemo.a

say "A tool exit status is passed on"
show_fails "$tmp/moved/bin/kiln-nm" no-such-archive.a

if [ $real = 0 ]; then
  say "Done with the STAND-IN plug-in (the real one could not be installed); removing $tmp"
else
  say "Done; removing $tmp"
fi
