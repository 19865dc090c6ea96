#!/usr/bin/env bash
# Fixture of the package tests: installs man-db, the autotools and the
# release tools (lintian, devscripts, diffoscope, debootstrap) when
# missing, so that the tests using them need not run apt-get themselves
# and can run side by side. It never fails: a test whose tools cannot be
# had skips, saying so.
src=$(cd "$(dirname "$0")/../.." && pwd)
bash "$src/scripts/setup.sh" man autotools package ||
  echo 'the tools of the package tests cannot be installed here; those missing are skipped'
exit 0
