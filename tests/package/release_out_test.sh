# scripts/release.sh and the directories it is given: it writes only into
# directories that it makes.
#   - --help prints the usage and exits 0; an unknown argument, an option
#     without its value or with the next option as its value, exits 2;
#     neither builds nor installs anything.
#   - --out naming anything that exists (a directory of the user's, one
#     holding a link out of it under a name an older release.sh wrote
#     through, a link, a file, a dangling link) or lying in a directory
#     that does not exist is refused before anything is built, and nothing
#     there is touched.
#   - --build holding the user's own directories (under the names the
#     steps use inside a run's directory) leaves them as they were: each
#     run works in a new directory of its own there, and the artefacts go
#     into the new --out beside the user's files.
#   - Without --out, each run makes a new directory under release/ of its
#     source tree (in a clone of the sources, with these scripts).
# The releases are of the .tar.gz alone (--tarball-only).
. "$(dirname "$0")/common.sh"
new_workdir
release=$KILN_SOURCE_DIR/scripts/release.sh
version=$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$KILN_SOURCE_DIR/CMakeLists.txt")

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
--out --no-test|2|--out needs a value
--build --tarball-only|2|--build needs a value
--mirror --out|2|--mirror needs a value
EOF_CASES
[ ! -e "$WORK/installs.log" ] || fail "release.sh installed packages: $(cat "$WORK/installs.log")"

# ---- --out that exists, or has no parent --------------------------------------------
# Everything under $WORK/given, with the contents of files and the targets
# of links.
given_state() { (cd "$WORK/given" && find . -printf '%p %y %l\n' | sort && find . -type f -exec sha256sum {} + | sort); }
mkdir -p "$WORK/given/empty" "$WORK/given/downloads"
echo victim >"$WORK/given/victim.txt"
ln -s "$WORK/given/empty" "$WORK/given/link"
ln -s "$WORK/given/nowhere" "$WORK/given/dangling"
echo keep >"$WORK/given/file"
# A directory with the user's files, hidden ones under the names that an
# older release.sh wrote through, and a link out of it.
echo "own tool" >"$WORK/given/downloads/my-own-tool_1.0_amd64.deb"
echo "user's own" >"$WORK/given/downloads/.kiln-0.1.0-Linux-x86_64.tar.gz.new"
ln -s "$WORK/given/victim.txt" "$WORK/given/downloads/.kiln-release.sha256.new"
before=$(given_state)
# --out | message
while IFS='|' read -r name want_text; do
  run_release --tarball-only --out "$WORK/given/$name" --build "$WORK/build-given"
  expect_eq "exit status for --out $name" 2 "$rc"
  expect_contains "message for --out $name" "$want_text" "$msg"
  [ ! -e "$WORK/build-given" ] || fail "--out $name: a build was started"
done <<'EOF_CASES'
downloads|exists: the artefacts go into a new directory
link|exists
file|exists
dangling|exists
missing/new|its parent directory does not exist
EOF_CASES
expect_eq "what --out named, after the refusals" "$before" "$(given_state)"

# ---- --build holding the user's directories ------------------------------------------------
build=$WORK/build
for d in products source sbuild-1 reprotest tarball/cpack tmp run.keep; do
  mkdir -p "$build/$d"
  echo "the user's $d" >"$build/$d/important.txt"
done
user_files() { (cd "$build" && find . -path './run.*' -prune -o -type f -print0 | sort -z | xargs -0 sha256sum); }
users_build=$(user_files)
users_downloads=$(cd "$WORK/given/downloads" && ls -A)
for n in 1 2; do
  out=$WORK/given/downloads/kiln-$n
  run_release --tarball-only --jobs 4 --out "$out" --build "$build"
  [ "$rc" = 0 ] || { echo "$msg"; fail "release $n with the user's directories in --build: exit $rc"; }
  expect_eq "the user's files in --build after release $n" "$users_build" "$(user_files)"
  expect_eq "the runs' directories in --build after release $n" "$n" "$(find "$build" -maxdepth 1 -name 'run.??????' | wc -l)"
  expect_eq "the artefacts of release $n" "SHA256SUMS kiln-$version-Linux-$(uname -m).tar.gz" "$(cd "$out" && echo *)"
  (cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "release $n: SHA256SUMS does not match"
  users_downloads=$(printf '%s\n' "$users_downloads" "kiln-$n" | LC_ALL=C sort)
  expect_eq "the directory holding --out after release $n" "$users_downloads" "$(cd "$WORK/given/downloads" && ls -A | LC_ALL=C sort)"
done
expect_eq "the victim" victim "$(cat "$WORK/given/victim.txt")"

# ---- Without --out: a new directory under release/ each time ---------------------------
git clone -q "$KILN_SOURCE_DIR" "$WORK/clone"
cp "$KILN_SOURCE_DIR"/scripts/*.sh "$WORK/clone/scripts/"
for n in 1 2; do
  set +e
  msg=$(PATH=$WORK/stubs:$PATH bash "$WORK/clone/scripts/release.sh" --tarball-only --jobs 4 --build "$WORK/build-default" 2>&1)
  rc=$?
  set -e
  [ "$rc" = 0 ] || { echo "$msg"; fail "release $n without --out: exit $rc"; }
done
mapfile -t outs < <(find "$WORK/clone/release" -mindepth 1 -maxdepth 1)
expect_eq "the directories under release/ after two runs" 2 "${#outs[@]}"
for out in "${outs[@]}"; do
  expect_contains "a directory under release/" "/release/kiln-$version." "$out"
  (cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "$out: SHA256SUMS does not match"
done
[ ! -e "$WORK/installs.log" ] || fail "release.sh --tarball-only installed packages: $(cat "$WORK/installs.log")"
echo "PASS: release.sh --help, bad arguments, --out, --build and the user's files"
