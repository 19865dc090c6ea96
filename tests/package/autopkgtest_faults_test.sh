#!/usr/bin/env bash
# scripts/autopkgtest.sh must catch faulty packages. For each case the
# packages are built from the committed tree (git archive HEAD) with one
# fault put in, and the run must fail where the case says:
#
#   without-plugin  wrapper/wrapper.cc leaves out "--plugin <plug-in>".
#                   Debian's ar, nm and ranlib load
#                   /usr/lib/bfd-plugins/LLVMgold-14.so by themselves, so
#                   such wrappers still work with the host's tools:
#                   lto-archive must fail in its run with plain tool copies
#                   (and pass with the host's tools); libkiln-dev passes.
#   leftover        kiln's postinst writes a file that nothing removes:
#                   piuparts must fail the purge.
#
# Usage: autopkgtest_faults_test.sh [--cache DIR] [CASE...]   (needs root,
# as scripts/autopkgtest.sh; all cases by default). Everything is built in
# a temporary directory, removed at the end.
source "$(dirname "$0")/common.sh"
src=$(realpath "$(dirname "$0")/../..")
cache_args=()
if [ "${1:-}" = --cache ]; then
  [ $# -ge 2 ] || { echo "usage: autopkgtest_faults_test.sh [--cache DIR] [CASE...]" >&2; exit 2; }
  cache_args=(--cache "$2")
  shift 2
fi
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(without-plugin leftover)
[ "$(id -u)" = 0 ] || fail "needs root, as scripts/autopkgtest.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kiln-autopkgtest-faults.XXXXXX")
trap 'rm -rf --one-file-system "$WORK"' EXIT
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
upstream=${version%-*}

# The fault of each case, put into the tree $1.
fault_without_plugin() {
  local wrapper=$1/wrapper/wrapper.cc
  perl -0pi -e 's/\n  run\.tool_argv\[1\] = const_cast<char \*>\("--plugin"\);\n  run\.tool_argv\[2\] = run\.plugin_path;//;
                s/run\.tool_argv\[i \+ 2\] = argv\[i\];/run.tool_argv[i] = argv[i];/' "$wrapper"
  if grep -q 'tool_argv\[.*"--plugin"' "$wrapper" || ! grep -q 'run.tool_argv\[i\] = argv\[i\];' "$wrapper"; then
    fail "wrapper/wrapper.cc no longer has the lines this test changes: update it"
  fi
}
fault_leftover() {
  [ ! -e "$1/debian/kiln.postinst" ] || fail "debian/kiln.postinst exists: update this test"
  cat >"$1/debian/kiln.postinst" <<'SH'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
  echo left >/var/lib/kiln-leftover
fi
#DEBHELPER#
SH
}

# build <case>: the packages with the fault, in $WORK/<case>/debs
build() {
  local dir=$WORK/$1 tree=$WORK/$1/kiln-$upstream
  mkdir "$dir"
  git -C "$src" archive --prefix="kiln-$upstream/" HEAD | tar -C "$dir" -x
  "fault_${1//-/_}" "$tree"
  tar -C "$dir" --exclude="kiln-$upstream/debian" -czf "$dir/kiln_$upstream.orig.tar.gz" "kiln-$upstream"
  (cd "$tree" && dpkg-buildpackage -us -uc -Pnocheck --build=source,binary -j4) >"$dir/build.log" 2>&1 ||
    { tail -20 "$dir/build.log"; fail "$1: dpkg-buildpackage failed"; }
  mkdir "$dir/debs"
  mv "$dir"/*.deb "$dir"/*.dsc "$dir"/*.orig.tar.gz "$dir"/*.debian.tar.* "$dir/debs/"
}

for c in "${cases[@]}"; do
  case $c in
    without-plugin) only=(--no-piuparts) ;;
    leftover) only=(--no-autopkgtest) ;;
    *) echo "autopkgtest_faults_test: no case '$c'" >&2; exit 2 ;;
  esac
  echo "autopkgtest_faults_test: $c: building the packages"
  build "$c"
  rc=0
  bash "$src/scripts/autopkgtest.sh" "${only[@]}" "${cache_args[@]}" --out "$WORK/$c/out" "$WORK/$c/debs" || rc=$?
  expect_eq "$c: scripts/autopkgtest.sh exit status" 1 "$rc"
  case $c in
    without-plugin)
      summary=$(cat "$WORK/$c/out/autopkgtest.summary")
      expect_contains "$c: summary" "lto-archive          FAIL" "$summary"
      expect_contains "$c: summary" "libkiln-dev          PASS" "$summary"
      log=$(cat "$WORK/$c/out/autopkgtest.log")
      expect_contains "$c: lto-archive with the host's tools" "ok: installed:" "$log"
      expect_contains "$c: lto-archive with the tool copies" "FAIL: copies:" "$log"
      expect_contains "$c: lto-archive with the tool copies" "gold link against libdemo.a failed" "$log" ;;
    leftover)
      log=$(cat "$WORK/$c/out/piuparts.log")
      expect_contains "$c: piuparts" "FAIL: Package purging left files on system" "$log"
      expect_contains "$c: piuparts" "/var/lib/kiln-leftover" "$log" ;;
  esac
  echo "autopkgtest_faults_test: $c: caught"
done
echo PASS
