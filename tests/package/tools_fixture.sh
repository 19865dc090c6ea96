# shellcheck shell=bash
# Sourced by the fixtures that install the tests' tools (tools_setup.sh
# here and in tests/e2e): $src is the source tree.
#
# tools_fixture <what> <extra...>: scripts/setup.sh with those extras. When
# it fails, says so; the fixture then fails at tools_fixture_end, unless
# KILN_ALLOW_SKIPS=1, when the tests that need the tools skip instead.
# shellcheck disable=SC2154  # src is the sourcing fixture's
tools_missing=0
tools_fixture() { # what extra...
  local what=$1; shift
  bash "$src/scripts/setup.sh" "$@" && return 0
  tools_missing=1
  if [ "${KILN_ALLOW_SKIPS:-}" = 1 ]; then
    echo "$what cannot be installed here; the tests that need them skip (KILN_ALLOW_SKIPS=1)"
  else
    echo "FAIL: $what cannot be installed here (KILN_ALLOW_SKIPS=1 lets the tests that need them skip)"
  fi
}
tools_fixture_end() {
  [ "$tools_missing" = 0 ] || [ "${KILN_ALLOW_SKIPS:-}" = 1 ]
  exit
}
