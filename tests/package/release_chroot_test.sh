#!/usr/bin/env bash
# The release with LLVM's gold plug-in; release.sh --plugin ends with
# tests/package/chroot_test.sh (the packages installed with apt into a
# clean Debian root, a real LTO archive job there, and a purge).
#
#   release_chroot_test.sh BUILD-DIR
#
# The release build and packages go to BUILD-DIR/release-chroot-build and
# BUILD-DIR/release-chroot-out. Skips (77) without the plug-in.
set -euo pipefail
gold=/usr/lib/llvm-14/lib/LLVMgold.so
if [ ! -f "$gold" ]; then
  echo "SKIP: $gold is missing (bash scripts/setup.sh lto)"
  exit 77
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
exec bash "$src/scripts/release.sh" --plugin "$gold" --no-ports \
  --build "$1/release-chroot-build" --out "$1/release-chroot-out"
