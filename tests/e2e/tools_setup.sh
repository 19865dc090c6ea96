#!/usr/bin/env bash
# Fixtures of the end-to-end tests: installs clang, the plug-in, gold,
# Meson, the autotools and the aarch64 binutils when missing, or with the
# argument "bazel" Debian's Bazel. When they cannot be installed it fails,
# and with it the tests that need them (ctest: "Not Run"), unless
# KILN_ALLOW_SKIPS=1 lets those tests skip, saying so (scripts/test.sh).
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/tests/package/tools_fixture.sh"
if [ "${1:-}" = bazel ]; then
  tools_fixture "the Debian packages of Bazel" bazel
else
  tools_fixture "the tools of the end-to-end tests" lto meson autotools cross
fi
tools_fixture_end
