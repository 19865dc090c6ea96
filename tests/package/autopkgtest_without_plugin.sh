#!/usr/bin/env bash
# The autopkgtest lto-archive must catch wrappers that do not pass
# --plugin. Debian's ar, nm and ranlib load /usr/lib/bfd-plugins/LLVMgold-14.so
# by themselves, so such wrappers still work with the host's tools; the test
# runs them on plain tool copies as well, and that run must fail.
#
# Builds the packages from the committed tree (git archive HEAD) with the
# wrappers changed to leave out "--plugin <plug-in>", runs
# scripts/autopkgtest.sh on them (without piuparts) and expects: lto-archive
# fails, and fails in the run with the tool copies while the run with the
# host's tools passes; libkiln-dev passes.
#
# Usage: autopkgtest_without_plugin.sh [--cache DIR]   (needs root, as
# scripts/autopkgtest.sh). Everything is built in a temporary directory,
# removed at the end.
source "$(dirname "$0")/common.sh"
src=$(realpath "$(dirname "$0")/../..")
cache_args=()
[ $# = 0 ] || { [ $# = 2 ] && [ "$1" = --cache ]; } ||
  { echo "usage: autopkgtest_without_plugin.sh [--cache DIR]" >&2; exit 2; }
[ $# = 0 ] || cache_args=(--cache "$2")
[ "$(id -u)" = 0 ] || fail "needs root, as scripts/autopkgtest.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kiln-without-plugin.XXXXXX")
trap 'rm -rf --one-file-system "$WORK"' EXIT
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
upstream=${version%-*}
tree=$WORK/kiln-$upstream
git -C "$src" archive --prefix="kiln-$upstream/" HEAD | tar -C "$WORK" -x

# The wrapper's argument vector without "--plugin" and the plug-in's path.
wrapper=$tree/wrapper/wrapper.cc
perl -0pi -e 's/\n  run\.tool_argv\[1\] = const_cast<char \*>\("--plugin"\);\n  run\.tool_argv\[2\] = run\.plugin_path;//;
              s/run\.tool_argv\[i \+ 2\] = argv\[i\];/run.tool_argv[i] = argv[i];/' "$wrapper"
if grep -q 'tool_argv\[.*"--plugin"' "$wrapper" || ! grep -q 'run.tool_argv\[i\] = argv\[i\];' "$wrapper"; then
  fail "wrapper/wrapper.cc no longer has the lines this test changes: update it"
fi

tar -C "$WORK" --exclude="kiln-$upstream/debian" -czf "$WORK/kiln_$upstream.orig.tar.gz" "kiln-$upstream"
echo "autopkgtest_without_plugin: building the packages without --plugin in the wrappers"
(cd "$tree" && dpkg-buildpackage -us -uc -Pnocheck --build=source,binary -j4) >"$WORK/build.log" 2>&1 ||
  { tail -20 "$WORK/build.log"; fail "dpkg-buildpackage failed"; }
mkdir "$WORK/debs"
mv "$WORK"/*.deb "$WORK"/*.dsc "$WORK"/*.orig.tar.gz "$WORK"/*.debian.tar.* "$WORK/debs/"

rc=0
bash "$src/scripts/autopkgtest.sh" --no-piuparts "${cache_args[@]}" --out "$WORK/out" "$WORK/debs" || rc=$?
expect_eq "scripts/autopkgtest.sh exit status" 1 "$rc"
summary=$(cat "$WORK/out/autopkgtest.summary")
expect_contains "summary" "lto-archive          FAIL" "$summary"
expect_contains "summary" "libkiln-dev          PASS" "$summary"
log=$(cat "$WORK/out/autopkgtest.log")
expect_contains "lto-archive with the host's tools" "ok: installed:" "$log"
expect_contains "lto-archive with the tool copies" "FAIL: copies:" "$log"
expect_contains "lto-archive with the tool copies" "gold link against libdemo.a failed" "$log"
echo "autopkgtest_without_plugin: lto-archive fails for wrappers without --plugin"
echo PASS
