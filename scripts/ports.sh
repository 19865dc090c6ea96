#!/usr/bin/env bash
# Builds Kiln for the other architectures a distribution builds it for and
# runs the unit suites there: i386 as a multilib build (-m32; its programs
# run on the build machine, or under qemu-i386 where the kernel has no
# 32-bit support), arm64, armhf, s390x, ppc64el and riscv64 with Debian's
# cross compilers, their test programs run under qemu-user.
#
#   bash scripts/ports.sh [arch...]     default: all of them
#
# Everything goes to build-ports/<arch>/ (KILN_PORTS_DIR overrides). For
# each architecture GoogleTest is built from /usr/src/googletest with the
# target's compiler, then Kiln with its tests (no benchmarks: they are not
# run under emulation; under qemu no sanitized copies of the unit tests
# either: LeakSanitizer cannot work there), and ctest runs every test but
# those labelled
#   native-only   they hold only on the machine the build is for (the test
#                 says why: qemu-user's own behaviour, or a plug-in built
#                 for the target that the build machine's ar cannot load),
#   package, e2e  they install the product and run the build machine's
#                 compilers and tools on it: the native builds run them,
#   stress        under qemu only: scale and load runs of thousands of
#                 children, each of which is a whole emulator start there.
# The test programs start children built for the target, so the script
# registers a binfmt_misc handler per emulated architecture (mounting
# binfmt_misc first when it is not) and removes them, and what it mounted,
# when it ends, however it ends.
#
# Prints one line per architecture; exits non-zero when any build or test
# failed. (The Debian packages of another architecture are cross-built from
# the source package by scripts/release.sh, with sbuild --host.)
# Long: about half an hour an emulated
# architecture with -j4 (KILN_PORTS_JOBS) on a shared 8-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=${KILN_PORTS_DIR:-$src/build-ports}
jobs=${KILN_PORTS_JOBS:-4}

bash scripts/setup.sh ports

# arch -> GNU triplet of the compiler, qemu's name of the machine
declare -A triple=([i386]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu
  [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu
  [ppc64el]=powerpc64le-linux-gnu [riscv64]=riscv64-linux-gnu)
declare -A qemu=([arm64]=aarch64 [armhf]=arm [s390x]=s390x
  [ppc64el]=ppc64le [riscv64]=riscv64)
# binfmt_misc magic and mask of the architecture's ELF executables: class,
# byte order, version, type (executable or shared object) and machine.
elf_le_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
elf_be_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff'
declare -A magic=(
  [i386]='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  [arm64]='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  [armhf]='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
  [s390x]='\x7fELF\x02\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x16'
  [ppc64el]='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x15\x00'
  [riscv64]='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xf3\x00')
declare -A mask=([i386]=$elf_le_mask [arm64]=$elf_le_mask [armhf]=$elf_le_mask [s390x]=$elf_be_mask
  [ppc64el]=$elf_le_mask [riscv64]=$elf_le_mask)

if [ $# -gt 0 ]; then arches=("$@"); else
  arches=(i386 arm64 armhf s390x ppc64el riscv64); fi
for a in "${arches[@]}"; do
  [ -n "${triple[$a]:-}" ] || { echo "ports.sh: unknown architecture '$a'" >&2; exit 2; }
done

# One run at a time in a build directory: a run unmounts at its end what it
# mounted.
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9

# ---- binfmt_misc: set up here, removed on exit ---------------------------------
binfmt=/proc/sys/fs/binfmt_misc
mounted=0
registered=()
cleanup() {
  local name
  for name in "${registered[@]}"; do
    [ -e "$binfmt/$name" ] && echo -1 >"$binfmt/$name"
  done
  if [ "$mounted" = 1 ]; then umount "$binfmt"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# i386 runs on the build machine itself unless its kernel was built without
# 32-bit support: then it is emulated as the others are.
m32_probe=$out/m32-probe
for a in "${arches[@]}"; do
  [ "$a" = i386 ] || continue
  printf 'int main(void) { return 0; }\n' | gcc -m32 -static -x c - -o "$m32_probe"
  "$m32_probe" 2>/dev/null || qemu[i386]=i386
done
need_binfmt=0
for a in "${arches[@]}"; do [ -n "${qemu[$a]:-}" ] && need_binfmt=1; done
if [ "$need_binfmt" = 1 ] && [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
  mounted=1
fi

# The handler is a small program of the build machine's, registered with
# the flags P (it is given the program's own argv[0]) and F (opened now):
# it runs qemu with the target's libraries (-L) and that argv[0] (-0), so
# that a child started with any environment, or none, and any argv[0] runs
# as it would on the target.
register() { # arch dir
  local a=$1 dir=$2 name=kiln-ports-$1
  local q=/usr/bin/qemu-${qemu[$a]} root=/usr/${triple[$a]}
  [ "$a" = i386 ] && root=/  # multilib: the libraries of the build machine
  [ -e "$binfmt/$name" ] && echo -1 >"$binfmt/$name"
  cc -O2 -Wall -Wextra -static -o "$dir/binfmt-handler" \
     -DQEMU="\"$q\"" -DSYSROOT="\"$root\"" -x c - <<'EOF'
#include <stdio.h>
#include <unistd.h>
/* argv: this handler, the program's file, its own argv[0], its arguments. */
int main(int argc, char **argv) {
  char *args[argc + 6];
  int n = 0;
  if (argc < 2) return 126;
  args[n++] = (char *)QEMU;
  args[n++] = (char *)"-L";
  args[n++] = (char *)SYSROOT;
  if (argc >= 3) {
    args[n++] = (char *)"-0";
    args[n++] = argv[2];
  }
  args[n++] = argv[1];
  for (int i = 3; i < argc; ++i) args[n++] = argv[i];
  args[n] = NULL;
  execv(QEMU, args);
  perror(QEMU);
  return 127;
}
EOF
  # The kernel decodes the \x escapes itself: they are written as text (a
  # NUL byte would cut the entry short and make it match far more).
  printf ':%s:M::%s:%s:%s:PF' "$name" "${magic[$a]}" "${mask[$a]}" \
    "$dir/binfmt-handler" >"$binfmt/register"
  registered+=("$name")
  if ! /bin/true; then
    echo -1 >"$binfmt/$name"
    echo "ports.sh: the handler for $a caught the build machine's programs" >&2
    exit 1
  fi
}

toolchain() { # arch file gtest-prefix
  local a=$1 f=$2 t=${triple[$1]}
  if [ "$a" = i386 ]; then
    # <asm/...>: the kernel headers of x86 serve both word sizes; Debian's
    # gcc-multilib links them as /usr/include/asm, which g++-12-multilib
    # (the one that can live beside the cross compilers) does not.
    local inc
    inc=$(dirname "$f")/m32-include
    mkdir -p "$inc"
    rm -f "$inc/asm"
    ln -s /usr/include/x86_64-linux-gnu/asm "$inc/asm"
    cat >"$f" <<EOF
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -isystem $inc")
set(CMAKE_CXX_FLAGS_INIT "-m32 -isystem $inc")
set(CMAKE_PREFIX_PATH "$3")
EOF
    return
  fi
  cat >"$f" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${t%%-*})
set(CMAKE_C_COMPILER $t-gcc)
set(CMAKE_CXX_COMPILER $t-g++)
set(CMAKE_FIND_ROOT_PATH /usr/$t "$3")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${qemu[$a]} -L /usr/$t)
EOF
}

status=0
for a in "${arches[@]}"; do
  dir=$out/$a
  mkdir -p "$dir"
  log=$dir/ports.log
  : >"$log"
  start=$SECONDS
  toolchain "$a" "$dir/toolchain.cmake" "$dir/gtest"
  asan_copies=
  leave_out='^(native-only|package|e2e)$'
  if [ -n "${qemu[$a]:-}" ]; then
    leave_out='^(native-only|package|e2e|stress)$'
    register "$a" "$dir"
    # LeakSanitizer cannot stop the threads of a program under qemu-user.
    asan_copies=-DKILN_ASAN_COPIES=OFF
  fi
  step=gtest
  {
    { [ -e "$dir/gtest/include/gtest/gtest.h" ] ||
      { rm -rf "$dir/gtest-build" &&
        cmake -S /usr/src/googletest -B "$dir/gtest-build" \
          -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/gtest" &&
        cmake --build "$dir/gtest-build" -j "$jobs" &&
        cmake --install "$dir/gtest-build"; }; } &&
    step=configure &&
    cmake -S . -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BUILD_BENCH=OFF $asan_copies \
      -DGTest_DIR="$dir/gtest/lib/cmake/GTest" &&
    step=build && cmake --build "$dir/build" -j "$jobs" &&
    step=test && ctest --test-dir "$dir/build" -j "$jobs" --timeout 2400 \
      --output-on-failure -LE "$leave_out"
  } >>"$log" 2>&1 || { status=1; failed=$step; }
  total=$(ctest --test-dir "$dir/build" -N 2>/dev/null |
          sed -n 's/^Total Tests: //p' || true)
  left=$(ctest --test-dir "$dir/build" -N -L "$leave_out" \
           2>/dev/null | sed -n 's/^Total Tests: //p' || true)
  native=$(ctest --test-dir "$dir/build" -N -L '^native-only$' 2>/dev/null |
           sed -n 's/^Total Tests: //p' || true)
  summary=$(grep -E 'tests passed, [0-9]+ tests failed' "$log" | tail -n 1 || true)
  triple_built=$(sed -n 's/^BUILD_TARGET_TRIPLE:STRING=//p' \
                 "$dir/build/CMakeCache.txt" 2>/dev/null || true)
  link=$(grep -o 'Wrapper programs linked with -static[-a-z]*' "$log" | tail -n 1 |
         sed 's/Wrapper programs linked with //' || true)
  if [ -n "${failed:-}" ]; then
    printf '%-8s FAILED at %s (%s)  see %s\n' "$a" "$failed" "${summary:-no tests run}" "$log"
  else
    printf '%-8s ok  target %s, wrappers %s, %s; left out %s of %s (native-only %s, package/e2e%s %s)  %ds\n' \
      "$a" "$triple_built" "$link" "$summary" "$left" "$total" "$native" \
      "$([ -n "${qemu[$a]:-}" ] && echo /stress)" "$((left - native))" "$((SECONDS - start))"
  fi
  unset failed
done
exit $status
