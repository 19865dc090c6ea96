#!/usr/bin/env bash
# Test built Debian packages as a distribution does, in a clean Debian 12
# root that is thrown away afterwards:
#   1. autopkgtest with the unshare testbed (autopkgtest-virt-unshare): the
#      tests of debian/tests/control, taken from the .dsc, run on the
#      installed .debs;
#   2. piuparts: all .debs installed together into a clean root, then
#      removed and purged with what they brought in; no file or link may
#      be left behind.
#
#   bash scripts/autopkgtest.sh [--cache DIR] [--mirror URL] [--out DIR] [--no-autopkgtest | --no-piuparts] DEBS
#
# DEBS is a directory holding one .dsc (with the files it names) and the
# .deb files built from it (dpkg-buildpackage writes both). The root is the
# tarball of scripts/clean-root.sh (made by mmdebstrap from the Debian
# archive of the machine's apt sources, or --mirror, and cached in --cache,
# else $KILN_CHROOT_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/kiln): the same
# file as the clean root of scripts/release.sh, whose sbuild builds need
# the buildd variant. The logs and autopkgtest's results go to --out (a
# directory that must not exist yet; default: a new
# build-autopkgtest/results.XXXXXX in the source tree).
#
# Needs root (piuparts chroots; the bind mounts below). Everything runs in a
# private mount namespace of the run's own: a tmpfs over /var/tmp holds the
# unpacked roots, and when root has no subordinate id range in /etc/subuid
# (autopkgtest's unshare testbed maps one), copies of /etc/subuid and
# /etc/subgid with a range added are bind-mounted over the real ones. All of
# it vanishes with the namespace, also when the run is killed; the machine's
# files are never written. The part that runs in the namespace is a
# function of this script, started by unshare itself: no argument of the
# script's leads there. Exit status: 0 when every test passed, 1 when one
# failed, 2 on a usage error.
set -euo pipefail

usage_text="usage: bash scripts/autopkgtest.sh [--cache DIR] [--mirror URL] [--out DIR] [--no-autopkgtest | --no-piuparts] DEBS"
usage() { # [message]: the usage on standard error, exit 2
  [ $# = 0 ] || echo "autopkgtest.sh: $1" >&2
  echo "$usage_text" >&2
  exit 2
}
# An option's value: present, not empty, and not the next option.
value() { [ $# -ge 2 ] && [ -n "$2" ] && [[ $2 != --* ]] || usage "$1 needs a value"; }
cache=${KILN_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kiln}
mirror=""
out=""
autopkgtest=1
piuparts=1
while [ $# -gt 0 ]; do
  case $1 in
    --cache) value "$@"; cache=$2; shift 2 ;;
    --mirror) value "$@"; mirror=${2%/}; shift 2 ;;
    --out) value "$@"; out=$2; shift 2 ;;
    --no-autopkgtest) autopkgtest=0; shift ;;
    --no-piuparts) piuparts=0; shift ;;
    -h|--help) echo "$usage_text"; exit 0 ;;
    -*) usage "unknown option '$1'" ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage "one directory of packages at most, not '$*'"
[ $# = 1 ] || usage "no directory of packages given"
[ $((autopkgtest + piuparts)) -gt 0 ] || usage "--no-autopkgtest and --no-piuparts leave nothing to run"
debs=$1
src=$(realpath "$(dirname "$0")/..")

[ "$(id -u)" = 0 ] || { echo "autopkgtest.sh: needs root (piuparts, bind mounts in a private namespace)" >&2; exit 2; }
bash "$src/scripts/setup.sh" autopkgtest >&2
[ -d "$debs" ] || { echo "autopkgtest.sh: $debs is no directory" >&2; exit 2; }
debs=$(realpath "$debs")
cache=$(realpath -m "$cache")
[ -z "$out" ] || out=$(realpath -m "$out")
# /var/tmp is covered by the namespace's tmpfs: nothing of the run may lie there.
for d in "$debs" "$cache" "$out"; do
  case $d/ in
    /var/tmp/*) echo "autopkgtest.sh: $d lies under /var/tmp, which the run covers with its own tmpfs" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ]; then
  mkdir -p "$src/build-autopkgtest"
  out=$(mktemp -d "$src/build-autopkgtest/results.XXXXXX")
else
  { [ -e "$out" ] || [ -L "$out" ]; } && { echo "autopkgtest.sh: --out $out exists: choose a new directory" >&2; exit 2; }
  mkdir -p "$out"
fi

# ---- Inside the private mount namespace -------------------------------------
# in_namespace src debs cache mirror out autopkgtest piuparts: run by
# unshare in a mount namespace of its own, where the mounts below vanish
# with it.
in_namespace() {
  local src=$1 debs=$2 cache=$3 mirror=$4 out=$5 autopkgtest=$6 piuparts=$7
  local suite=bookworm arch t_start t0 rc status tarball f start
  mount -t tmpfs -o mode=1777,size=16g kiln-autopkgtest /var/tmp
  export TMPDIR=/var/tmp
  log() { echo "autopkgtest.sh: $*" | tee -a "$out/summary"; }
  arch=$(dpkg --print-architecture)
  t_start=$(date +%s)

  local dscs files
  mapfile -t dscs < <(find "$debs" -maxdepth 1 -name '*.dsc')
  [ ${#dscs[@]} = 1 ] || { echo "autopkgtest.sh: $debs must hold exactly one .dsc, holds ${#dscs[@]}" >&2; exit 2; }
  mapfile -t files < <(find "$debs" -maxdepth 1 \( -name "*_$arch.deb" -o -name '*_all.deb' \) | LC_ALL=C sort)
  [ ${#files[@]} -gt 0 ] || { echo "autopkgtest.sh: no _$arch.deb or _all.deb in $debs" >&2; exit 2; }

  # A subordinate id range for root, if it has none: the first 65536 ids past
  # every range already given out.
  ids_for_root() { # file
    awk -F: '$1 == "root" || $1 == "0" { found = 1 } END { exit !found }' "$1" 2>/dev/null
  }
  if ! ids_for_root /etc/subuid || ! ids_for_root /etc/subgid; then
    mkdir /var/tmp/ids
    for f in subuid subgid; do
      { cat "/etc/$f" 2>/dev/null || true; } >"/var/tmp/ids/$f"
      start=$(awk -F: 'BEGIN { s = 1000000 } NF == 3 && $2 + $3 > s { s = $2 + $3 } END { print s }' "/var/tmp/ids/$f")
      echo "root:$start:65536" >>"/var/tmp/ids/$f"
      [ -e "/etc/$f" ] || { echo "autopkgtest.sh: /etc/$f is missing (package uidmap)" >&2; exit 2; }
      mount --bind "/var/tmp/ids/$f" "/etc/$f"
    done
  fi

  # ---- The root: a tarball made once, shared with scripts/release.sh ----------
  t0=$(date +%s)
  tarball=$(bash "$src/scripts/clean-root.sh" --cache "$cache" ${mirror:+--mirror "$mirror"} \
              --log "$out/mmdebstrap.log") ||
    { log "no clean root (log: $out/mmdebstrap.log)"; exit 1; }
  log "root $tarball ($(($(date +%s) - t0)) s)"

  status=0
  # ---- 1. autopkgtest ---------------------------------------------------------
  if [ "$autopkgtest" = 1 ]; then
    t0=$(date +%s)
    log "autopkgtest $(basename "${dscs[0]}") with ${#files[@]} packages, unshare testbed"
    rc=0
    autopkgtest --apt-upgrade --output-dir "$out/autopkgtest" --summary-file "$out/autopkgtest.summary" \
      "${dscs[0]}" "${files[@]}" -- unshare --release "$suite" --arch "$arch" --tarball "$tarball" \
      >"$out/autopkgtest.log" 2>&1 || rc=$?
    sed 's/^/  /' "$out/autopkgtest.summary" 2>/dev/null | tee -a "$out/summary" || true
    # Only 0 (every test ran and passed) passes: 2 means a test was skipped,
    # 8 that there was no test at all.
    case $rc in
      0) log "autopkgtest: PASS ($(($(date +%s) - t0)) s)" ;;
      *) log "autopkgtest: FAIL, exit status $rc ($(($(date +%s) - t0)) s; log: $out/autopkgtest.log)"; status=1 ;;
    esac
  fi

  # ---- 2. piuparts: install and purge in a clean root ------------------------
  if [ "$piuparts" = 1 ]; then
    t0=$(date +%s)
    log "piuparts: install and purge of ${#files[@]} packages"
    mkdir /var/tmp/base
    tar --numeric-owner -C /var/tmp/base -xpf "$tarball"
    # The root's own sources (the suite with its updates and security), and
    # no upgrade test: the packages are in no archive to upgrade from.
    rc=0
    piuparts --existing-chroot /var/tmp/base --tmpdir /var/tmp --keep-sources-list \
      --distribution "$suite" --no-upgrade-test --fail-on-broken-symlinks \
      "${files[@]}" >"$out/piuparts.log" 2>&1 || rc=$?
    grep -E '^[0-9.ms]+ (INFO|ERROR): (PASS|FAIL)|^[0-9.ms]+ ERROR' "$out/piuparts.log" | tail -5 |
      sed 's/^/  /' | tee -a "$out/summary" || true
    if [ $rc = 0 ]; then
      log "piuparts: PASS ($(($(date +%s) - t0)) s)"
    else
      log "piuparts: FAIL, exit status $rc ($(($(date +%s) - t0)) s; log: $out/piuparts.log)"
      status=1
    fi
  fi

  log "done in $(($(date +%s) - t_start)) s; results in $out"
  exit $status
}

# The function's text is the program of the bash that unshare starts.
exec unshare --mount --propagation private -- \
  bash -c "set -euo pipefail; $(declare -f in_namespace); in_namespace \"\$@\"" autopkgtest.sh \
  "$src" "$debs" "$cache" "$mirror" "$out" "$autopkgtest" "$piuparts"
