#!/usr/bin/env bash
# scripts/release.sh --out DIR on directories that are not its own: a
# directory holding other files, a link to a directory, a file. Each is
# refused before anything is built, and nothing in it, or behind it, is
# touched. (An earlier release.sh removed DIR whole.)
. "$(dirname "$0")/common.sh"
new_workdir
release=$KILN_SOURCE_DIR/scripts/release.sh

mkdir "$WORK/notes" "$WORK/empty" "$WORK/old-release"
echo keep >"$WORK/notes/todo.txt"
echo old >"$WORK/old-release/kiln_0.0.1_amd64.deb"
echo keep >"$WORK/old-release/notes.txt"
ln -s "$WORK/empty" "$WORK/link"
echo keep >"$WORK/file"

# name | expected message
cases=(
  "notes|holds more than packages"
  "old-release|holds more than packages"
  "link|is no directory of its own"
  "file|is no directory of its own"
)
for c in "${cases[@]}"; do
  name=${c%%|*} want=${c#*|}
  set +e
  msg=$(bash "$release" --out "$WORK/$name" --build "$WORK/build-$name" --no-test 2>&1)
  rc=$?
  set -e
  expect_eq "exit status for --out $name" 2 "$rc"
  expect_contains "message for --out $name" "$want" "$msg"
  [ ! -e "$WORK/build-$name" ] || fail "--out $name: a build was started"
done
expect_eq "file in notes/" keep "$(cat "$WORK/notes/todo.txt")"
expect_eq "old package" old "$(cat "$WORK/old-release/kiln_0.0.1_amd64.deb")"
expect_eq "file beside it" keep "$(cat "$WORK/old-release/notes.txt")"
expect_eq "the link's target" "" "$(ls -A "$WORK/empty")"
[ -L "$WORK/link" ] || fail "the link was replaced"
expect_eq "the file" keep "$(cat "$WORK/file")"
echo "PASS: release.sh refuses an --out that is not its own"
