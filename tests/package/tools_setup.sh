#!/usr/bin/env bash
# Fixture of the package tests: installs man-db and the autotools when
# missing, so that the tests using them need not run apt-get themselves and
# can run side by side (the release tools are scripts/release.sh's own). It never fails: a test whose tools cannot be
# had skips, saying so.
src=$(cd "$(dirname "$0")/../.." && pwd)
bash "$src/scripts/setup.sh" man autotools ||
  echo 'the tools of the package tests cannot be installed here; those missing are skipped'
exit 0
