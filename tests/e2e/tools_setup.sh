#!/usr/bin/env bash
# Fixtures of the end-to-end tests: installs clang, the plug-in, gold, Meson
# and the autotools when missing; with the argument "bazel" Debian's Bazel,
# with "cross" the aarch64 binutils (e2e.cross_aarch64). When they cannot
# be installed it fails, and with it the tests that need them (ctest: "Not
# Run"), unless KILN_ALLOW_SKIPS=1 lets those tests skip, saying so
# (scripts/test.sh).
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/tests/package/tools_fixture.sh"
case "${1:-}" in
  bazel) tools_fixture "the Debian packages of Bazel" bazel ;;
  cross) tools_fixture "the aarch64 binutils" lto cross ;;
  *) tools_fixture "the tools of the end-to-end tests" lto meson autotools ;;
esac
tools_fixture_end
