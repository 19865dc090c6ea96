#!/usr/bin/env bash
# The clean Debian 12 root that scripts/release.sh builds the packages in
# (sbuild) and scripts/autopkgtest.sh tests them in: a tarball made once by
# mmdebstrap --mode=unshare --variant=buildd and kept in a cache directory
# that every run of the user's shares. Prints the tarball's path.
#
#   bash scripts/clean-root.sh [--cache DIR] [--mirror URL] [--log FILE]
#
# The Debian archive is --mirror, else the machine's own: the first deb
# entry of its apt sources (apt-get indextargets, which reads
# sources.list, sources.list.d/*.list and *.sources the way apt does) for
# bookworm with the component main. The security archive is the machine's
# entry for bookworm-security, or, for a --mirror URL ending in /debian,
# the same host's /debian-security. mmdebstrap takes the keys of
# debian-archive-keyring, so an archive that Debian did not sign fails.
#
# The cache is DIR (--cache, else $KILN_CHROOT_CACHE, else
# ${XDG_CACHE_HOME:-~/.cache}/kiln); the tarball is
# bookworm-<arch>-buildd-<12 hex digits of the archives' sha256>.tar.
# Runs at once take turns on a lock beside it (flock): the first makes the
# tarball under a name of its own and renames it when complete, the others
# wait and then find it. What a killed run left there under such a name is
# removed by the next run that holds the lock. mmdebstrap's log goes to
# --log (default: standard error).
set -euo pipefail

usage_text="usage: bash scripts/clean-root.sh [--cache DIR] [--mirror URL] [--log FILE]"
usage() { # [message]: the usage on standard error, exit 2
  [ $# = 0 ] || echo "clean-root.sh: $1" >&2
  echo "$usage_text" >&2
  exit 2
}
# An option's value: present, not empty, and not the next option.
value() { [ $# -ge 2 ] && [ -n "$2" ] && [[ $2 != --* ]] || usage "$1 needs a value"; }
suite=bookworm
cache=${KILN_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kiln}
mirror=""
log=""
while [ $# -gt 0 ]; do
  case $1 in
    --cache) value "$@"; cache=$2; shift 2 ;;
    --mirror) value "$@"; mirror=${2%/}; shift 2 ;;
    --log) value "$@"; log=$2; shift 2 ;;
    -h|--help) echo "$usage_text"; exit 0 ;;
    *) usage "unknown argument '$1'" ;;
  esac
done

# The machine's first deb entry for the suite $1 with the component main.
machine_archive() {
  apt-get indextargets --no-release-info --format '$(TARGET_OF) $(RELEASE) $(COMPONENT) $(REPO_URI)' |
    awk -v s="$1" '$1 == "deb" && $2 == s && $3 == "main" { sub("/+$", "", $4); print $4; exit }'
}
derived_security() { case $1 in */debian) echo "${1%/debian}/debian-security" ;; esac; }
if [ -n "$mirror" ]; then
  security=$(derived_security "$mirror")
  [ -n "$security" ] || security=$(machine_archive "$suite-security")
else
  mirror=$(machine_archive "$suite")
  [ -n "$mirror" ] ||
    { echo "clean-root.sh: the machine's apt sources have no deb entry for $suite main: give --mirror URL" >&2; exit 2; }
  security=$(machine_archive "$suite-security")
  [ -n "$security" ] || security=$(derived_security "$mirror")
fi
[ -n "$security" ] ||
  { echo "clean-root.sh: no security archive for $mirror: the machine's apt sources have no deb entry for $suite-security main" >&2; exit 2; }

arch=$(dpkg --print-architecture)
mkdir -p "$cache"
cache=$(realpath "$cache")
tarball=$cache/$suite-$arch-buildd-$(printf '%s %s' "$mirror" "$security" | sha256sum | cut -c1-12).tar
# The lock is held until this script exits.
exec {lock}>>"$tarball.lock"
flock "$lock"
if [ ! -f "$tarball" ]; then
  # Under the lock no other run is making one: these are killed runs'.
  rm -f -- "$tarball".partial-*.tar
  partial=$(mktemp --suffix=.tar "$tarball.partial-XXXXXX")
  chmod 644 "$partial"
  trap 'rm -f -- "$partial"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  echo "clean-root.sh: mmdebstrap --variant=buildd $suite from $mirror and $security (kept as $tarball)" >&2
  if [ -n "$log" ]; then exec {out}>>"$log"; else exec {out}>&2; fi
  proxy=$(apt-config dump Acquire::http::Proxy | sed -n 's/^Acquire::http::Proxy "\(.*\)";/\1/p')
  [ -z "$proxy" ] || export http_proxy=$proxy
  rc=0
  mmdebstrap --mode=unshare --variant=buildd "$suite" "$partial" \
    "deb $mirror $suite main" "deb $mirror $suite-updates main" \
    "deb $security $suite-security main" >&"$out" 2>&1 || rc=$?
  if [ $rc != 0 ]; then
    [ -z "$log" ] || tail -30 "$log" >&2
    echo "clean-root.sh: mmdebstrap failed, exit status $rc${log:+ (log: $log)}" >&2
    exit 1
  fi
  mv -T -- "$partial" "$tarball"
  trap - EXIT
fi
echo "$tarball"
