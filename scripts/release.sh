#!/usr/bin/env bash
# Make the release packages: a hardened, stripped, reproducible build
# (RelWithDebInfo, installed under /usr), then with cpack the .tar.gz and
# one .deb per package (kiln, libkiln0, libkiln-dev, kiln-dbg), and test
# them from the outside (tests/package/deb_test.sh: lintian,
# hardening-check, install into a scratch root, wrappers with a plug-in,
# consumers of libkiln-dev); then the builds and unit suites for the other
# architectures (scripts/ports.sh, long: about half an hour an emulated
# architecture; --no-ports skips them).
#
#   bash scripts/release.sh [--plugin FILE] [--out DIR] [--build DIR] [--no-test] [--no-chroot] [--no-ports]
#   bash scripts/release.sh [--plugin FILE] --check-reproducible
#
# --plugin FILE (e.g. /usr/lib/llvm-14/lib/LLVMgold.so, a file of an
# installed Debian package) adds the package kiln-plugin-<provider>: the
# link libexec/kiln/T/V/libkeel_plugin.so -> FILE, depending on the package
# that ships FILE. With it, the tests end with tests/package/chroot_test.sh:
# the packages installed with apt into a clean Debian root, a real LTO
# archive job there, and a purge that leaves no trace (--no-chroot leaves
# that out). The root it makes is kept in chroot-cache/ of the build
# directory, or in $KILN_CHROOT_CACHE.
#
# Packages go to DIR (default release/), the build to build-release/.
# Dates come from SOURCE_DATE_EPOCH, by default the time of the last
# commit. --check-reproducible builds the current commit twice, from two
# clones in different directories, some seconds apart, and compares the
# packages byte for byte (diffoscope shows the differences, if any).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=$src/release
build=$src/build-release
test=1
ports=1
chroot=1
check=0
plugin=""
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(realpath -ms "$2"); shift 2 ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --no-test) test=0; shift ;;
    --no-ports) ports=0; shift ;;
    --no-chroot) chroot=0; shift ;;
    --plugin) plugin=$2; shift 2 ;;
    --check-reproducible) check=1; shift ;;
    *) echo "usage: release.sh [--plugin FILE] [--out DIR] [--build DIR] [--no-test] [--no-chroot] [--no-ports] | [--plugin FILE] --check-reproducible" >&2; exit 2 ;;
  esac
done
# The plug-in package links to a file of another package and depends on
# that package: a file that no package ships cannot go into a release.
if [ -n "$plugin" ]; then
  case $plugin in
    /*) ;;
    *) echo "release.sh: --plugin needs an absolute file name, not '$plugin'" >&2; exit 2 ;;
  esac
  [ -f "$plugin" ] || { echo "release.sh: --plugin $plugin: no such file" >&2; exit 2; }
  dpkg-query -S "$plugin" >/dev/null 2>&1 || dpkg-query -S "$(realpath "$plugin")" >/dev/null 2>&1 ||
    { echo "release.sh: --plugin $plugin: no installed Debian package ships this file" >&2; exit 2; }
fi
# DIR may be a directory of the user's: only the files of an earlier
# release go; a directory holding anything else, or a link, is refused.
if [ $check = 0 ] && { [ -e "$out" ] || [ -L "$out" ]; }; then
  if [ -L "$out" ] || [ ! -d "$out" ]; then
    echo "release.sh: --out $out is no directory of its own: choose another" >&2
    exit 2
  fi
  others=$(find "$out" -mindepth 1 -maxdepth 1 ! \( -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name SHA256SUMS \) \) -print -quit)
  if [ -n "$others" ]; then
    echo "release.sh: $out holds more than packages ($others): choose another --out" >&2
    exit 2
  fi
fi
jobs=$(nproc)
bash scripts/setup.sh package >&2

if ! git -C "$src" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  if [ $check = 1 ]; then
    echo "release.sh: --check-reproducible builds from git clones: $src is no git work tree" >&2
    exit 77
  fi
  [ -n "${SOURCE_DATE_EPOCH:-}" ] || { echo "release.sh: no git history: set SOURCE_DATE_EPOCH" >&2; exit 2; }
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# Nothing of the builder's environment goes into the packages.
export LC_ALL=C TZ=UTC
umask 022

if [ $check = 1 ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kiln-repro.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  commit=$(git -C "$src" rev-parse HEAD)
  for n in 1 2; do
    # Different depths too, so that no path length lines up by chance.
    dir=$work/build-$n
    [ $n = 1 ] || dir=$dir/second/place
    mkdir -p "$dir"
    git clone --quiet --no-checkout "$src" "$dir/kiln"
    git -C "$dir/kiln" checkout --quiet "$commit"
    echo "== build $n in $dir (commit $commit) =="
    bash "$dir/kiln/scripts/release.sh" --out "$work/out-$n" --build "$dir/build" --no-test \
      ${plugin:+--plugin "$plugin"} >"$work/log-$n" 2>&1 \
      || { cat "$work/log-$n"; echo "release.sh: build $n failed" >&2; exit 1; }
    [ $n = 2 ] || sleep 3
  done
  status=0
  for f in "$work"/out-1/*; do
    name=$(basename "$f")
    if cmp -s "$f" "$work/out-2/$name"; then
      echo "identical: $name $(sha256sum <"$f" | cut -c1-16)"
    else
      echo "DIFFERENT: $name"
      diffoscope --text - "$f" "$work/out-2/$name" | head -200 || true
      status=1
    fi
  done
  expect=$(cd "$work/out-1" && ls | sort)
  [ "$expect" = "$(cd "$work/out-2" && ls | sort)" ] || { echo "the two builds made different files"; status=1; }
  [ -n "$expect" ] || { echo "no packages made"; status=1; }
  exit $status
fi

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF -DKILN_HARDEN=ON -DKILN_REPRODUCIBLE=ON \
  -DKILN_STRIP_ON_INSTALL=ON -DKILN_PLUGIN="$plugin" -DKILN_PLUGIN_COPY=OFF -DKILN_PLUGIN_PROVIDER= >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -rf "$build/cpack"
mkdir -p "$out"
find "$out" -mindepth 1 -maxdepth 1 -type f -delete
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >"$build/cpack.log" 2>&1 \
  || { cat "$build/cpack.log"; exit 1; }

# CPack's .deb of a shared library gets postinst and postrm scripts that
# call ldconfig; the package's ldconfig trigger does that job (Debian
# policy 8.1.1), so they are taken out and the package rebuilt, the same
# way (dpkg-deb clamps the times to SOURCE_DATE_EPOCH; root owners).
repack_without_ldconfig_scripts() { # deb
  local deb=$1 dir
  dir=$(mktemp -d "$build/repack.XXXXXX")
  dpkg-deb -R "$deb" "$dir/root"
  for script in postinst postrm; do
    f=$dir/root/DEBIAN/$script
    if [ -f "$f" ]; then
      # Only a script that does nothing but ldconfig goes.
      if grep -vE '^(#!/bin/sh|set -e|if \[ "\$1" = "(configure|remove)" \]; then|[[:space:]]*ldconfig|fi|)$' "$f" | grep -q .; then
        echo "release.sh: $deb: $script does more than ldconfig" >&2
        exit 1
      fi
      rm "$f"
    fi
  done
  dpkg-deb --root-owner-group -Zgzip --build "$dir/root" "$deb" >/dev/null
  rm -rf "$dir"
}
for deb in "$build"/cpack/*.deb; do
  repack_without_ldconfig_scripts "$deb"
done
cp "$build"/cpack/*.deb "$build"/cpack/*.tar.gz "$out/"
(cd "$out" && sha256sum -- * >SHA256SUMS)
echo "packages in $out:"
(cd "$out" && ls -l)

if [ $test = 1 ]; then
  bash "$src/tests/package/deb_test.sh" "$out" "$build"
  if [ -n "$plugin" ] && [ $chroot = 1 ]; then
    bash "$src/tests/package/chroot_test.sh" "$out" "${KILN_CHROOT_CACHE:-$build/chroot-cache}"
  fi
fi
if [ $test = 1 ] && [ $ports = 1 ]; then
  echo "== other architectures (scripts/ports.sh) =="
  bash "$src/scripts/ports.sh"
fi
