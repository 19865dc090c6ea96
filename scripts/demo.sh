#!/usr/bin/env bash
# The main job: build Kiln, install it into a fresh temporary tree with a
# stand-in libkeel_plugin.so, and run kiln-ar, kiln-nm and kiln-ranlib on a
# real archive with the host's ar, nm and ranlib. The temporary tree is
# removed at the end, also on failure.
#
#   bash scripts/demo.sh          (build directory: build-demo, or $KILN_DEMO_BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${KILN_DEMO_BUILD:-$src/build-demo}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

say "Installing what the machine lacks"
bash scripts/setup.sh

say "Building (in $build)"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
triple=$(sed -n 's/^BUILD_TARGET_TRIPLE:[A-Z]*=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^BUILD_TARGET_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "target $triple, version $version"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kiln-demo.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/toolchain
work=$tmp/work
mkdir -p "$work"

say "Installing into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
# The tool-chain drops its plug-in into libexec/kiln/<triple>/<version>/;
# here the stand-in from the build, whose onload() announces itself.
cp "$build/wrapper/plugin-stub/libkeel_plugin.so" "$prefix/libexec/kiln/$triple/$version/"
(cd "$prefix" && find . -path ./include -prune -o -path ./share -prune -o -print | sort)

say "Compiling a few objects"
cat >"$work/greet.c" <<'EOF'
int greet_count(const char *s) { int n = 0; while (s[n]) n++; return n; }
EOF
cat >"$work/shout.c" <<'EOF'
int greet_count(const char *s);
int shout_twice(const char *s) { return 2 * greet_count(s); }
EOF
cat >"$work/main.c" <<'EOF'
#include <stdio.h>
int shout_twice(const char *s);
int main(void) { printf("shout_twice(\"kiln\") = %d\n", shout_twice("kiln")); return 0; }
EOF
cd "$work"
show cc -c greet.c shout.c main.c

say "kiln-ar: make the archive (the key letters get their dash, ar loads the plug-in)"
show "$prefix/bin/kiln-ar" rcs libdemo.a greet.o shout.o
echo "exit status $?"
show ar t libdemo.a

say "kiln-nm: list its symbols"
show "$prefix/bin/kiln-nm" libdemo.a

say "kiln-ranlib: add the index to an archive made without one"
has_index() { case "$(nm -s "$1")" in *"Archive index:"*) echo present ;; *) echo none ;; esac; }
show ar rcS libplain.a greet.o shout.o
echo "index before: $(has_index libplain.a)"
show "$prefix/bin/kiln-ranlib" libplain.a
echo "index after:  $(has_index libplain.a)"
show nm -s libplain.a

say "The archive links"
show cc -o demo main.o -L. -ldemo
show ./demo

say "The tree moved elsewhere, the program reached through a symbolic link"
mv "$prefix" "$tmp/moved"
mkdir -p "$tmp/links"
ln -s "$tmp/moved/bin/kiln-nm" "$tmp/links/nm-wrapper"
show "$tmp/links/nm-wrapper" --defined-only libdemo.a

say "A tool exit status is passed on"
set +e
"$tmp/moved/bin/kiln-nm" no-such-archive.a
echo "exit status $?"
set -e

say "Done; removing $tmp"
