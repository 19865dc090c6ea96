#!/usr/bin/env bash
# Fixture of the package tests: installs man-db and the autotools when
# missing, so that the tests using them need not run apt-get themselves and
# can run side by side (the release tools are scripts/release.sh's own).
# When they cannot be installed it fails, and with it the tests that need
# them, unless KILN_ALLOW_SKIPS=1 lets those tests skip, saying so.
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/tests/package/tools_fixture.sh"
tools_fixture "the tools of the package tests" man autotools
tools_fixture_end
