#!/usr/bin/env bash
# Install with apt-get whatever this machine lacks for building, testing and
# running Kiln. Does nothing when everything is present; packages already
# installed are not upgraded (apt-get still upgrades an installed package
# when a new one needs a newer version of it, and says which first).
#
#   bash scripts/setup.sh [extra...]
#
# With KILN_NO_APT set (to anything), it only names what is missing and
# fails when something is.
set -euo pipefail
extras=(clang valgrind gnuplot hyperfine autotools tidy man lto meson cross ports bazel package autopkgtest)
usage() {
  echo "usage: bash scripts/setup.sh [extra...]    extra: ${extras[*]}"
}
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "setup.sh: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
  esac
  case " ${extras[*]} " in
    *" $arg "*) ;;
    *) echo "setup.sh: unknown extra '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done

# command-or-file -> Debian package
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

have_cmd g++ || need+=(g++)
have_cmd cmake || need+=(cmake)
have_cmd make || need+=(make)
have_cmd ar || need+=(binutils)
have_cmd nm || need+=(binutils)
have_cmd pkg-config || need+=(pkg-config)
have_file /usr/include/gtest/gtest.h || need+=(libgtest-dev)
have_file /usr/include/gmock/gmock.h || need+=(libgmock-dev)
have_file /usr/include/benchmark/benchmark.h || need+=(libbenchmark-dev)
# The machine's own multiarch library directory (x86_64-linux-gnu, ...).
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null ||
            gcc -print-multiarch 2>/dev/null || true)
have_file "/usr/lib/$multiarch/libc.a" || need+=(libc6-dev)
for extra in "$@"; do
  case "$extra" in
    # libFuzzer's run-time, named after the machine (x86_64, aarch64, ...).
    clang) have_cmd clang++ || need+=(clang)
           have_file "$(clang -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ||
             need+=(libclang-rt-14-dev) ;;
    valgrind) have_cmd valgrind || need+=(valgrind) ;;
    gnuplot) have_cmd gnuplot || need+=(gnuplot-nox) ;;
    hyperfine) have_cmd hyperfine || need+=(hyperfine) ;;
    autotools) have_cmd autoreconf || need+=(autoconf automake); have_cmd libtoolize || need+=(libtool) ;;
    tidy) have_cmd clang-tidy || need+=(clang-tidy); have_cmd cppcheck || need+=(cppcheck) ;;
    man) have_cmd man || need+=(man-db) ;;
    # Link-time optimisation with a real plug-in: clang -flto objects, LLVM's
    # gold plug-in and the gold linker (part of binutils on Debian 12).
    lto) have_cmd clang || need+=(clang); have_file /usr/lib/llvm-14/lib/LLVMgold.so || need+=(llvm-14-linker-tools); have_cmd ld.gold || need+=(binutils) ;;
    meson) have_cmd meson || need+=(meson); have_cmd ninja || need+=(ninja-build) ;;
    # A cross tool-chain for aarch64 (with lto for the compiler and plug-in).
    cross) have_cmd aarch64-linux-gnu-ar || need+=(binutils-aarch64-linux-gnu) ;;
    # scripts/ports.sh: multilib and cross compilers, qemu-user.
    ports) have_file /usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.a || need+=(g++-12-multilib)
           for t in aarch64-linux-gnu arm-linux-gnueabihf s390x-linux-gnu powerpc64le-linux-gnu riscv64-linux-gnu; do
             have_cmd "$t-g++" || need+=("g++-$t")
           done
           have_cmd qemu-aarch64 || need+=(qemu-user)
           # i386's binutils under their target name (the wrappers' tools).
           have_cmd i686-linux-gnu-ar || need+=(binutils-i686-linux-gnu) ;;
    # Debian's Bazel with the rule sets its C++ rules load (an offline set-up;
    # see docs/bazel.md), jq for its execution logs, nginx (built with its
    # WebDAV module, which takes Bazel's PUTs) as the remote cache of the
    # shared-cache test, and Bazel's sources, whose remote worker the
    # remote-execution test compiles.
    bazel) have_cmd bazel || need+=(bazel-bootstrap); have_cmd jq || need+=(jq)
           have_file /usr/share/bazel/rules/cc/WORKSPACE || need+=(bazel-rules-cc)
           have_file /usr/share/bazel/rules/java/WORKSPACE || need+=(bazel-rules-java)
           have_file /usr/src/bazel-bootstrap/src/tools/remote/src/main/java || need+=(bazel-bootstrap-source)
           have_file /usr/sbin/nginx || need+=(nginx-light) ;;
    # scripts/release.sh: the source package (dpkg-dev, debhelper), the
    # clean-root builds and tests (sbuild, mmdebstrap, autopkgtest; uidmap's
    # newuidmap for their unshare mode), lintian, hardening-check
    # (devscripts), diffoscope for a difference between builds, reprotest
    # with faketime and disorderfs for the varied builds; gdb and the
    # plug-in for the package tests.
    package) have_cmd lintian || need+=(lintian); have_cmd hardening-check || need+=(devscripts)
             have_cmd diffoscope || need+=(diffoscope-minimal)
             have_cmd reprotest || need+=(reprotest); have_cmd faketime || need+=(faketime)
             have_cmd disorderfs || need+=(disorderfs)
             have_cmd dpkg-buildpackage || need+=(dpkg-dev)
             have_cmd dh || need+=(debhelper)
             have_cmd sbuild || need+=(sbuild)
             have_cmd mmdebstrap || need+=(mmdebstrap)
             have_cmd autopkgtest || need+=(autopkgtest)
             have_cmd newuidmap || need+=(uidmap)
             have_cmd gdb || need+=(gdb)
             have_cmd clang || need+=(clang); have_file /usr/lib/llvm-14/lib/LLVMgold.so || need+=(llvm-14-linker-tools) ;;
    # scripts/autopkgtest.sh: the unshare testbed (uidmap's newuidmap maps
    # the subordinate ids), the root tarball, the install and purge test.
    autopkgtest) have_cmd autopkgtest || need+=(autopkgtest); have_cmd mmdebstrap || need+=(mmdebstrap)
                 have_cmd newuidmap || need+=(uidmap); have_cmd piuparts || need+=(piuparts) ;;
    *) echo "setup.sh: unknown extra '$extra'" >&2; exit 2 ;;
  esac
done

if [ ${#need[@]} -gt 0 ]; then
  # De-duplicate while keeping order.
  mapfile -t need < <(printf '%s\n' "${need[@]}" | awk '!seen[$0]++')
  # A package build must not reach the network (debian/rules sets this for
  # its tests): say what is missing, install nothing.
  if [ -n "${KILN_NO_APT:-}" ]; then
    echo "setup.sh: missing ${need[*]}; KILN_NO_APT is set, nothing is installed" >&2
    exit 1
  fi
  echo "setup.sh: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Set-ups run side by side (two clones' test commands, the tests'
  # fixtures) take turns. apt-get install waits for dpkg's lock
  # (DPkg::Lock::Timeout), and takes the download directory's lock only once
  # it holds dpkg's; apt-get update waits for no lock and fails at once when
  # another update holds the package lists' lock. So each set-up also holds
  # an flock on that lock file, apt's own, for its whole turn: apt's locks
  # are fcntl locks, which flock locks do not conflict with, so apt-get
  # still takes its lock while the set-up holds the flock. A turn may take
  # long (a cross tool-chain, Bazel), hence the wide limit.
  lock_wait=1800
  lists=
  eval "$(apt-config shell lists Dir::State::lists/d)"
  if ! { exec {turn}<>"${lists:-/var/lib/apt/lists/}lock"; } || ! flock -w "$lock_wait" "$turn"; then
    echo "setup.sh: no turn at apt within $lock_wait s (lock ${lists:-/var/lib/apt/lists/}lock)" >&2
    exit 1
  fi
  apt=(apt-get -o DPkg::Lock::Timeout="$lock_wait")
  "${apt[@]}" update -qq
  # --no-upgrade: a package named here that is installed already (found
  # missing by the checks above through a file of another package's) stays
  # as it is. A new package may still need a newer version of an installed
  # one (g++-12-multilib brings libc6-i386, which needs libc6 of exactly its
  # own version, and with it libc-bin and locales): those are shown first.
  upgrades=$("${apt[@]}" install -s --no-install-recommends --no-upgrade "${need[@]}" |
             sed -n 's/^Inst \([^ ]*\) \[.*/\1/p' | tr '\n' ' ')
  [ -z "$upgrades" ] ||
    echo "setup.sh: the new packages need newer versions of: $upgrades(upgraded with them)"
  "${apt[@]}" install -y -qq --no-install-recommends --no-upgrade "${need[@]}"
fi
