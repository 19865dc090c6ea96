# scripts/release.sh and the directories it is given.
#   - --help prints the usage and exits 0; an unknown argument, or an option
#     without its value, exits 2; neither builds nor installs anything.
#   - --out naming a link or a file is refused, and nothing behind it is
#     touched.
#   - A release into a directory holding the user's own files (a .deb and a
#     .tar.gz among them) leaves them as they were, also when run again;
#     the files of the earlier run are replaced. A file under one of the
#     release's names that is not the earlier run's (changed since) stops
#     the copy and stays.
# The releases are of the .tar.gz alone (--tarball-only), in one build
# directory: the second and third runs rebuild nothing.
. "$(dirname "$0")/common.sh"
new_workdir
release=$KILN_SOURCE_DIR/scripts/release.sh

# apt-get and sudo on PATH that only record being called.
mkdir "$WORK/stubs"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/installs.log"\nexit 1\n' "$tool" "$WORK" >"$WORK/stubs/$tool"
  chmod +x "$WORK/stubs/$tool"
done
run_release() { # arguments... ; sets rc and msg
  set +e
  msg=$(PATH=$WORK/stubs:$PATH bash "$release" "$@" 2>&1)
  rc=$?
  set -e
}

# ---- Arguments: nothing built, nothing installed ------------------------------------
# arguments | exit status | text in the output
while IFS='|' read -r args want_rc want_text; do
  # shellcheck disable=SC2086
  run_release --build "$WORK/build-args" --out "$WORK/out-args" $args
  expect_eq "exit status of release.sh $args" "$want_rc" "$rc"
  expect_contains "output of release.sh $args" "$want_text" "$msg"
  [ ! -e "$WORK/build-args" ] || fail "release.sh $args: a build was started"
  [ ! -e "$WORK/out-args" ] || fail "release.sh $args: the output directory was made"
done <<'EOF_CASES'
--help|0|usage: bash scripts/release.sh
-h|0|--tarball-only
--bogus|2|unknown argument '--bogus'
--tarball-only extra|2|unknown argument 'extra'
--jobs|2|--jobs needs a value
--jobs many|2|--jobs needs a number
--cache|2|--cache needs a value
EOF_CASES
[ ! -e "$WORK/installs.log" ] || fail "release.sh installed packages: $(cat "$WORK/installs.log")"

# ---- --out that is not a directory ------------------------------------------------
mkdir "$WORK/empty"
ln -s "$WORK/empty" "$WORK/link"
echo keep >"$WORK/file"
for name in link file; do
  run_release --tarball-only --out "$WORK/$name" --build "$WORK/build-$name"
  expect_eq "exit status for --out $name" 2 "$rc"
  expect_contains "message for --out $name" "is no directory" "$msg"
  [ ! -e "$WORK/build-$name" ] || fail "--out $name: a build was started"
done
expect_eq "the link's target" "" "$(ls -A "$WORK/empty")"
[ -L "$WORK/link" ] || fail "the link was replaced"
expect_eq "the file" keep "$(cat "$WORK/file")"

# ---- A directory with the user's own files ------------------------------------------
dir=$WORK/downloads
mkdir -p "$dir/sub"
echo "own tool" >"$dir/my-own-tool_1.0_amd64.deb"
echo "photos" >"$dir/photos-2023.tar.gz"
echo "notes" >"$dir/sub/notes.txt"
user_files() { (cd "$dir" && find . \( -name 'my-own-tool*' -o -name 'photos*' -o -path ./sub \
  -o -path './sub/*' \) -exec sha256sum {} + 2>/dev/null; find . -path './sub*' | sort); }
before=$(user_files)
for n in 1 2; do
  run_release --tarball-only --jobs 4 --out "$dir" --build "$WORK/build"
  [ "$rc" = 0 ] || { echo "$msg"; fail "release $n into a directory with the user's files: exit $rc"; }
  expect_eq "the user's files after release $n" "$before" "$(user_files)"
  tarballs=("$dir"/kiln-*.tar.gz)
  expect_eq "the release's archives after release $n" 1 "${#tarballs[@]}"
  (cd "$dir" && sha256sum --quiet -c kiln-release.sha256) || fail "release $n: the manifest does not match"
  expect_eq "the manifest after release $n" "$(basename "${tarballs[0]}")" \
    "$(awk '{ print $2 }' "$dir/kiln-release.sha256")"
done
# The release's archive changed by the user since: no longer the release's.
ours=${tarballs[0]}
echo "edited by the user" >"$ours"
run_release --tarball-only --jobs 4 --out "$dir" --build "$WORK/build"
expect_eq "exit status with a changed file under the release's name" 1 "$rc"
expect_contains "message with a changed file" "is not a file of an earlier release" "$msg"
expect_eq "the changed file" "edited by the user" "$(cat "$ours")"
expect_eq "the user's files at the end" "$before" "$(user_files)"
[ ! -e "$WORK/installs.log" ] || fail "release.sh --tarball-only installed packages: $(cat "$WORK/installs.log")"
echo "PASS: release.sh --help, bad arguments, --out and the user's files"
