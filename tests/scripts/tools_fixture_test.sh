#!/usr/bin/env bash
# The fixtures that install the tests' tools fail when the tools cannot be
# had, so that the tests needing them do not run and the run fails; with
# KILN_ALLOW_SKIPS=1 they pass, saying so, and those tests skip. The tools
# "cannot be had" here through a PATH without compilers and KILN_NO_APT=1
# (scripts/setup.sh then names what is missing and installs nothing).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tests=$(cd "$here/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in bash dirname awk sed tr; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool" || exit 1
done

failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }
# fixture (under tests/) and its arguments | KILN_ALLOW_SKIPS | exit status | text
cases=(
  "e2e/tools_setup.sh||1|FAIL: the tools of the end-to-end tests cannot be installed here"
  "e2e/tools_setup.sh|1|0|the tools of the end-to-end tests cannot be installed here; the tests that need them skip"
  "e2e/tools_setup.sh bazel||1|FAIL: the Debian packages of Bazel cannot be installed here"
  "e2e/tools_setup.sh bazel|1|0|the Debian packages of Bazel cannot be installed here; the tests that need them skip"
  "e2e/tools_setup.sh cross||1|FAIL: the aarch64 binutils cannot be installed here"
  "e2e/tools_setup.sh cross|1|0|the aarch64 binutils cannot be installed here; the tests that need them skip"
  "package/tools_setup.sh||1|FAIL: the tools of the package tests cannot be installed here"
  "package/tools_setup.sh|1|0|the tools of the package tests cannot be installed here; the tests that need them skip"
)
for row in "${cases[@]}"; do
  IFS='|' read -r fixture allow want_status want_text <<<"$row"
  name="$fixture${allow:+ KILN_ALLOW_SKIPS=$allow}"
  # shellcheck disable=SC2086  # the fixture and its arguments
  out=$(KILN_NO_APT=1 KILN_ALLOW_SKIPS=$allow PATH=$work/bin bash $tests/$fixture 2>&1)
  status=$?
  [ "$status" = "$want_status" ] || fail "$name" "exit status $status, not $want_status: $out"
  grep -qF "$want_text" <<<"$out" || fail "$name" "no '$want_text': $out"
done

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "tools fixtures: fail when the tools cannot be had, pass with KILN_ALLOW_SKIPS=1"
