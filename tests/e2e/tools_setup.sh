#!/usr/bin/env bash
# Fixture of the end-to-end tests: installs clang, the plug-in, gold, Meson,
# the autotools and the aarch64 binutils when missing, and apart from them
# Debian's Bazel. It never fails: a test whose tools cannot be had skips,
# saying so.
src=$(cd "$(dirname "$0")/../.." && pwd)
bash "$src/scripts/setup.sh" lto meson autotools cross ||
  echo 'the tools of the end-to-end tests cannot be installed here; those missing are skipped'
bash "$src/scripts/setup.sh" bazel ||
  echo 'the Debian packages of Bazel cannot be installed here; e2e.bazel is skipped'
exit 0
