# Run by chroot_test.sh inside the clean Debian root, after the release
# packages were installed with apt, with a bare environment (PATH, HOME,
# LC_ALL): the installed programs and files alone must do the work.
#   1. kiln-ar rcs on two clang -flto objects (LLVM bitcode): an archive
#      whose index lists their symbols; kiln-nm lists them; gold links a
#      program against the archive and it runs.
#   2. A C program built against libkiln-dev with pkg-config, linked with
#      the shared library (found through the ld.so cache) and statically.
# Usage: chroot_job.sh <version>
set -euo pipefail
version=$1
cd "$(dirname "$0")"
fail() { echo "FAIL (in the root): $*" >&2; exit 1; }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"; }
expect_contains() {
  case "$3" in *"$2"*) ;; *) fail "$1: [$2] not found in [$3]" ;; esac
}

# ---- 1. The LTO archive job ------------------------------------------------------
cat >greet.c <<'C'
int greet_count(const char *s) { int n = 0; while (s[n]) n++; return n; }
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
clang -flto -O2 -c greet.c shout.c main.c || fail "clang -flto"
# Bitcode, not ELF: the tools can read it only through the plug-in.
expect_eq "greet.o" "BC" "$(head -c 2 greet.o)"
/usr/bin/kiln-ar rcs libdemo.a greet.o shout.o || fail "kiln-ar rcs exited with $?"
index=$(nm --print-armap libdemo.a 2>/dev/null | sed -n '/^Archive index:/,/^$/p')
expect_contains "archive index" "greet_count in greet.o" "$index"
expect_contains "archive index" "shout_twice in shout.o" "$index"
expect_contains "kiln-nm" "T shout_twice" "$(/usr/bin/kiln-nm libdemo.a)"
/usr/bin/kiln-ranlib libdemo.a || fail "kiln-ranlib exited with $?"
clang -flto -O2 -fuse-ld=gold -o demo main.o -L. -ldemo || fail "gold link against the archive"
expect_eq "program output" 8 "$(./demo)"

# ---- 2. A C program against libkiln-dev, with pkg-config ---------------------------
expect_eq "pkg-config version" "$version" "$(pkg-config --modversion kiln)"
expected=$'KILN PIPELINE\nkiln lib/kiln\n/nonexistent-kiln-dir/'
# shellcheck disable=SC2046
clang -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags kiln) -o pc-shared pipeline.c \
  $(pkg-config --libs kiln) || fail "pkg-config shared build"
lib=$(ldd pc-shared | awk '$1 == "libkiln.so.0" { print $3 }')
[ -n "$lib" ] && [ -e "$lib" ] || fail "shared: libkiln.so.0 not found: $(ldd pc-shared)"
expect_eq "shared: library's package" "libkiln0" "$(dpkg-query -S "$(realpath "$lib")" | cut -d: -f1)"
expect_eq "shared: output" "$expected" "$(./pc-shared)"
# The static archive with the C++ run-time that --static adds.
# shellcheck disable=SC2046
clang -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags kiln) -o pc-static pipeline.c \
  $(pkg-config --static --libs kiln | sed 's/-lkiln\b/-l:libkiln.a/') || fail "pkg-config static build"
! ldd pc-static | grep -q libkiln || fail "static: needs libkiln.so"
expect_eq "static: output" "$expected" "$(./pc-static)"
echo "jobs in the root: PASS"
