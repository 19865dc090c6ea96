#!/usr/bin/env bash
# scripts/release.sh past the .tar.gz and the source package (both made
# for real), and scripts/clean-root.sh, with stand-ins for the steps that
# take minutes first on PATH (tests/package/standins: sbuild, mmdebstrap,
# lintian) and a private apt configuration (APT_CONFIG) whose sources name
# archives of this test's own under .invalid:
#   - the clean root's archives: the machine's deb entries for bookworm and
#     bookworm-security, in either form of apt's sources, or --mirror;
#   - two release runs at once, in one work tree with changes not yet
#     committed (a clone of the sources with these scripts), on an empty
#     cache, both succeed: the root is made once, complete, and both source
#     packages hold the changes, byte for byte the same, while the work
#     tree's index stays as it was;
#   - a failing mmdebstrap leaves no partial root;
#   - a run killed while making the root leaves a partial file that the
#     next run removes; a run killed during sbuild leaves nothing in its
#     TMPDIR, sbuild's unpacked root lies under --build;
#   - a lintian that fails to run fails the check;
#   - a failed sbuild build shows the end of the build's own log.
# Every release run gets a TMPDIR of its own, which must stay empty.
. "$(dirname "$0")/common.sh"
new_workdir
# A work tree with changes not yet committed: these scripts, and a line
# added to README.md.
git clone -q "$KILN_SOURCE_DIR" "$WORK/src"
cp "$KILN_SOURCE_DIR"/scripts/*.sh "$WORK/src/scripts/"
echo "A line not yet committed." >>"$WORK/src/README.md"
index=$(git -C "$WORK/src" rev-parse --path-format=absolute --git-path index)
index_before=$(sha256sum <"$index")
release=$WORK/src/scripts/release.sh
clean_root=$KILN_SOURCE_DIR/scripts/clean-root.sh
standins=$(cd "$(dirname "$0")/standins" && pwd)
version=$(dpkg-parsechangelog -l "$KILN_SOURCE_DIR/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)

# apt-get and sudo that only record being called: nothing is installed.
mkdir "$WORK/stubs" "$WORK/log"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/installs.log"\nexit 1\n' "$tool" "$WORK" >"$WORK/stubs/$tool"
  chmod +x "$WORK/stubs/$tool"
done
# apt-get indextargets is the real one's: the stub passes it on.
printf '#!/bin/sh\n[ "$1" = indextargets ] && exec /usr/bin/apt-get "$@"\necho "apt-get $*" >>"%s/installs.log"\nexit 1\n' \
  "$WORK" >"$WORK/stubs/apt-get"
export PATH=$standins:$WORK/stubs:$PATH KILN_NO_APT=1 STANDIN_LOG=$WORK/log STANDIN_ALLOWED=$WORK
pids=()
# Release runs started in sessions of their own, killed with their
# processes if the test ends first.
trap '[ ${#pids[@]} = 0 ] || kill -KILL ${pids[@]/#/-} 2>/dev/null; rm -rf "$WORK"' EXIT

# A private apt configuration <dir>/apt.conf whose sources are <one-line
# sources.list> and <deb822 file> (printf %b escapes).
apt_config() { # dir list sources
  mkdir -p "$1/sources.list.d"
  printf '%b' "$2" >"$1/sources.list"
  [ -z "$3" ] || printf '%b\n' "$3" >"$1/sources.list.d/debian.sources"
  printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\nDir::State::lists "%s";\n' \
    "$1/sources.list" "$1/sources.list.d" "$1/lists" >"$1/apt.conf"
}
expect_empty_dir() { # what dir
  expect_eq "$1" "" "$(ls -A "$2")"
}

# ---- The archives of the clean root ---------------------------------------------------
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
lines="deb http://other.kiln-test.invalid/x nodistro main\n"
lines+="deb [signed-by=$keyring] http://archive.kiln-test.invalid/debian bookworm main contrib\n"
lines+="deb http://archive.kiln-test.invalid/debian bookworm-updates main\n"
lines+="deb http://security.kiln-test.invalid/debian-security bookworm-security main\n"
deb822="Types: deb\nURIs: http://d822.kiln-test.invalid/debian/\nSuites: bookworm bookworm-updates\n"
deb822+="Components: main\nSigned-By: $keyring\n\n"
deb822+="Types: deb\nURIs: http://d822-sec.kiln-test.invalid/debian-security\nSuites: bookworm-security\n"
deb822+="Components: main\nSigned-By: $keyring"
A=http://archive.kiln-test.invalid/debian
S=http://security.kiln-test.invalid/debian-security
G=http://given.kiln-test.invalid
# case | sources.list | sources.list.d/debian.sources | arguments | exit status | archive | security archive or message
while IFS='|' read -r name list sources args want_rc want_mirror want_security; do
  dir=$WORK/mirror-$name
  apt_config "$dir" "$list" "$sources"
  set +e
  # shellcheck disable=SC2086
  got=$(APT_CONFIG=$dir/apt.conf bash "$clean_root" --cache "$dir/cache" --log "$dir/log" $args 2>"$dir/stderr")
  rc=$?
  set -e
  expect_eq "$name: exit status ($(cat "$dir/stderr"))" "$want_rc" "$rc"
  if [ "$want_rc" = 0 ]; then
    expect_eq "$name: the archives given to mmdebstrap" \
      "[deb $want_mirror bookworm main] [deb $want_mirror bookworm-updates main] [deb $want_security bookworm-security main]" \
      "$(tail -1 "$WORK/log/mmdebstrap.log" | grep -o '\[.*')"
    expect_eq "$name: the root" "$(printf 'stand-in root of bookworm\ncomplete')" "$(cat "$got")"
    expect_eq "$name: the root's mode" 644 "$(stat -c %a "$got")"
    expect_eq "$name: the cache" "$(basename "$got") $(basename "$got").lock" "$(cd "$dir/cache" && echo *.tar*)"
  else
    expect_contains "$name: message" "$want_security" "$(cat "$dir/stderr")"
    [ ! -e "$dir/cache" ] || expect_empty_dir "$name: the cache" "$dir/cache"
  fi
done <<EOF_CASES
one-line|$lines|||0|$A|$S
deb822||$deb822||0|http://d822.kiln-test.invalid/debian|http://d822-sec.kiln-test.invalid/debian-security
both forms, the list first|$lines|$deb822||0|$A|$S
mirror ending in /debian|$lines||--mirror $G/debian/|0|$G/debian|$G/debian-security
mirror elsewhere|$lines||--mirror $G/pub|0|$G/pub|$S
no security entry|deb $A bookworm main\n|||0|$A|$A-security
no entry for bookworm main|deb $A trixie main\ndeb-src $A bookworm main\ndeb $A bookworm contrib\n|||2||no deb entry for bookworm main: give --mirror
mirror elsewhere, no security entry|deb $A bookworm main\n||--mirror $G/pub|2||no security archive for $G/pub
value that is an option|$lines||--mirror --log|2||--mirror needs a value
EOF_CASES

# ---- A failing mmdebstrap; a run killed while making the root, and the next ----------
apt_config "$WORK/apt" "$lines" ""
export APT_CONFIG=$WORK/apt/apt.conf
cache=$WORK/failed-cache
set +e
STANDIN_MMDEBSTRAP_STATUS=3 bash "$clean_root" --cache "$cache" --log "$WORK/failed.log" >"$WORK/failed.out" 2>&1
rc=$?
set -e
expect_eq "exit status with a failing mmdebstrap" 1 "$rc"
expect_contains "message with a failing mmdebstrap" "mmdebstrap failed, exit status 3" "$(cat "$WORK/failed.out")"
expect_contains "mmdebstrap's log shown" "stand-in mmdebstrap: E: failed" "$(cat "$WORK/failed.out")"
expect_eq "the cache after a failing mmdebstrap" "$(cd "$cache" && echo *.lock)" "$(cd "$cache" && echo *)"

cache=$WORK/kill-cache
STANDIN_MMDEBSTRAP_SECONDS=600 setsid bash "$clean_root" --cache "$cache" --log "$WORK/kill.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  partial=$(find "$cache" -name '*.partial-*.tar' 2>/dev/null || true)
  [ -z "$partial" ] || break
  sleep 0.1
done
[ -n "$partial" ] || fail "clean-root.sh made no partial root within a minute"
kill -KILL -- "-${pids[0]}"
{ wait "${pids[0]}"; } 2>/dev/null || true
pids=()
[ -f "$partial" ] || fail "the killed run's partial root is gone already: this case shows nothing"
got=$(bash "$clean_root" --cache "$cache" --log "$WORK/kill.log")
expect_eq "the root after a killed run" "$(printf 'stand-in root of bookworm\ncomplete')" "$(cat "$got")"
expect_eq "the cache after a killed run and the next" "$(basename "$got") $(basename "$got").lock" \
  "$(cd "$cache" && echo *.tar*)"

# ---- Release runs ---------------------------------------------------------------------
# start_release <name> <arguments...>: a release run in a session of its
# own, with the TMPDIR $WORK/tmp-<name>, --build $WORK/build-<name>, --out
# $WORK/out-<name>; its output in $WORK/<name>.txt, its exit status in
# $WORK/<name>.rc.
start_release() {
  local name=$1
  shift
  mkdir "$WORK/tmp-$name"
  TMPDIR=$WORK/tmp-$name setsid bash -c 'bash "$@" >"$0.txt" 2>&1; echo $? >"$0.rc"' "$WORK/$name" \
    "$release" --jobs 4 --build "$WORK/build-$name" --out "$WORK/out-$name" "$@" &
  pids+=($!)
}
finish_release() { # name: waits for it; sets rc and msg
  wait "${pids[0]}" || true
  pids=("${pids[@]:1}")
  rc=$(cat "$WORK/$1.rc")
  msg=$(cat "$WORK/$1.txt")
  expect_empty_dir "$1: its TMPDIR" "$WORK/tmp-$1"
}

# Two at once on an empty cache.
cache=$WORK/cache
: >"$WORK/log/mmdebstrap.log"
for n in 1 2; do
  STANDIN_MMDEBSTRAP_SECONDS=5 start_release "at-once-$n" --no-test --cache "$cache"
done
for n in 1 2; do
  finish_release "at-once-$n"
  [ "$rc" = 0 ] || { echo "$msg"; fail "release at-once-$n beside another: exit status $rc"; }
  out=$WORK/out-at-once-$n
  (cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "at-once-$n: SHA256SUMS does not match"
  expect_contains "at-once-$n: the artefacts" "kiln_${version}_$arch.deb" "$(ls "$out")"
  expect_contains "at-once-$n: the artefacts" "kiln_${version}.dsc" "$(ls "$out")"
  expect_contains "at-once-$n: sbuild's unpack directory" "template=$WORK/build-at-once-$n/run." \
    "$(cat "$WORK/log/sbuild.log")"
  expect_eq "at-once-$n: README.md's last line in the source package" "A line not yet committed." \
    "$(tar -xzOf "$out/kiln_${version%-*}.orig.tar.gz" "kiln-${version%-*}/README.md" | tail -1)"
done
cmp "$WORK/out-at-once-1/kiln_${version%-*}.orig.tar.gz" "$WORK/out-at-once-2/kiln_${version%-*}.orig.tar.gz" ||
  fail "the two runs' orig tarballs differ"
expect_eq "the work tree's index after two runs" "$index_before" "$(sha256sum <"$index")"
expect_eq "mmdebstrap runs for two releases at once" 1 "$(wc -l <"$WORK/log/mmdebstrap.log")"
expect_contains "the archives of the release's root" "[deb $A bookworm main] [deb $A bookworm-updates main] [deb $S bookworm-security main]" \
  "$(cat "$WORK/log/mmdebstrap.log")"
expect_contains "mmdebstrap's TMPDIR" "TMPDIR=$WORK/build-at-once-" "$(cat "$WORK/log/mmdebstrap.log")"
root=$(echo "$cache"/*.tar)
expect_eq "the shared root" "$(printf 'stand-in root of bookworm\ncomplete')" "$(cat "$root")"
expect_eq "the cache" "$(basename "$root") $(basename "$root").lock" "$(cd "$cache" && echo *.tar*)"

# Killed during sbuild: sbuild's unpacked root stays under --build.
STANDIN_SBUILD=block start_release killed --no-test --cache "$cache"
for _ in $(seq 1200); do
  [ ! -e "$WORK/log/sbuild-started" ] && [ ! -e "$WORK/killed.rc" ] || break
  sleep 0.1
done
[ -e "$WORK/log/sbuild-started" ] || { cat "$WORK/killed.txt"; fail "the run to kill never reached sbuild"; }
kill -KILL -- "-${pids[0]}"
{ wait "${pids[0]}"; } 2>/dev/null || true
pids=()
expect_empty_dir "the killed run's TMPDIR" "$WORK/tmp-killed"
left=$(find "$WORK/build-killed" -name unpacked-root)
expect_contains "sbuild's root after the kill" "$WORK/build-killed/run." "$left"
[ ! -e "$WORK/out-killed" ] || fail "the killed run made its output directory"

# lintian that cannot do its work: exit status | its output
while IFS='|' read -r status text; do
  STANDIN_LINTIAN_STATUS=$status STANDIN_LINTIAN_TEXT=$text \
    start_release "lintian-$status" --no-cross --no-autopkgtest --cache "$cache"
  finish_release "lintian-$status"
  expect_eq "exit status with lintian's $status" 1 "$rc"
  expect_contains "message with lintian's $status" "lintian failed, exit status $status" "$msg"
  case $msg in *"== reprotest"*) fail "lintian's $status: the run went on past lintian" ;; esac
  [ ! -e "$WORK/out-lintian-$status" ] || fail "lintian's $status: the output directory was made"
done <<'EOF_CASES'
2|internal error: cannot unpack kiln_0.1.0-1_amd64.deb
1|No packages selected
EOF_CASES

# sbuild fails: the build log's end is shown, not sbuild's one line.
STANDIN_SBUILD=fail start_release sbuild-fails --no-test --cache "$cache"
finish_release sbuild-fails
expect_eq "exit status with a failed build" 1 "$rc"
expect_contains "output with a failed build" "stand-in: the real build log's end" "$msg"
[ ! -e "$WORK/out-sbuild-fails" ] || fail "a failed build made the output directory"

[ ! -e "$WORK/installs.log" ] || fail "a run installed packages: $(cat "$WORK/installs.log")"
echo "PASS: the clean root's archives and cache, release runs at once, killed, with a failing lintian and sbuild"
