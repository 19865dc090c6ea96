# The release packages as a distribution tests them: installed with apt into
# a clean, minimal Debian 12 root (debootstrap --variant=minbase, from the
# registry this machine's apt uses), where apt brings in what they depend
# on; there, with nothing else set, a real link-time optimised archive job
# (clang -flto objects, /usr/bin/kiln-ar, a gold link, the program run) and
# a C program built against libkiln-dev with pkg-config; then every package
# of ours purged, which must leave the root as it was before the install:
# the same files, no new dangling link, the same packages, dpkg --audit
# clean.
#
# Usage: chroot_test.sh <dir with the .deb files> <cache dir>
#
# The made root is kept as a tarball in the cache directory, and the
# packages apt downloads beside it, so that later runs need neither
# debootstrap nor the downloads again. Every run unpacks a fresh root into
# a temporary directory and removes it at the end. Nothing is mounted in the
# root (neither apt, dpkg nor clang need /proc there) and nothing outside it
# is written but the cache. Needs root (chroot). Exit 77 only when the
# package registry cannot be reached.
source "$(dirname "$0")/common.sh"
[ $# = 2 ] || { echo "usage: chroot_test.sh <dir with the .deb files> <cache dir>" >&2; exit 2; }
debs=$(realpath "$1")
cache=$(realpath -m "$2")
here=$(realpath "$(dirname "$0")")
suite=bookworm
[ "$(id -u)" = 0 ] || fail "chroot needs root (release.sh --no-chroot leaves this test out)"
for cmd in debootstrap chroot dpkg-deb; do
  command -v $cmd >/dev/null || fail "$cmd is not installed (bash scripts/setup.sh package)"
done
arch=$(dpkg --print-architecture)
version=$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
mapfile -t ours < <(for f in "$debs"/*_"${version}_$arch".deb; do [ -f "$f" ] && dpkg-deb -f "$f" Package; done)
[ ${#ours[@]} -gt 0 ] || fail "no packages of version $version in $debs"

# ---- The registry: the Debian archive of this machine's apt -------------------
# The first URI that serves the suite (one-line .list or deb822 .sources),
# and every suite of the same release it serves (updates, security).
sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    # deb [option=value ...] URI suite components...
    [ -f "$f" ] && awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                                      print $i, $(i + 1) }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && awk 'function flush() { if (types ~ /(^| )deb( |$)/) { n = split(uris, U, " "); m = split(suites, S, " ")
                                              for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print U[i], S[j] }
                                            types = uris = suites = "" }
                        /^[ \t]*$/ { flush(); next }
                        /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
                        /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
                        /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
                        END { flush() }' "$f"
  done
  return 0
}
mirror=$(sources | awk -v s=$suite '$2 == s { print $1; exit }')
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}
# Sources of the root: the same URIs for every suite of the release.
root_sources=$(sources | awk -v s=$suite '$2 == s || index($2, s "-") == 1 { print "deb", $1, $2, "main" }' | sort -u)
root_sources=${root_sources:-"deb $mirror $suite main"}
# The machine's apt may be told to accept Release files past their
# validity (an archive snapshot); the root's apt then needs the same.
apt_opts=(-o "Acquire::Check-Valid-Until=$(apt-config dump Acquire::Check-Valid-Until | sed -n 's/.*"\(.*\)";/\1/p' | head -1)")
[ "${apt_opts[1]}" != "Acquire::Check-Valid-Until=" ] || apt_opts=()
proxy=$(apt-config dump Acquire::http::Proxy | sed -n 's/^Acquire::http::Proxy "\(.*\)";/\1/p')
[ -z "$proxy" ] || export http_proxy=$proxy

registry_unreachable() { # log: did the failure come from the network?
  grep -qE "Failed getting release file|Couldn't download|Could not resolve|Temporary failure resolving|Failed to fetch|Unable to connect|Connection (refused|timed out)|Network is unreachable" "$1"
}

# ---- A fresh root from the cached tarball ---------------------------------------
# Fresh work directory; whatever happens, nothing stays mounted in it (this
# test mounts nothing; the check guards the removal) and it goes.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kiln-chroot.XXXXXX")
cleanup() {
  if awk -v w="$WORK/" 'index($2 "/", w) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "chroot_test: something is mounted under $WORK; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT
root=$WORK/root
mkdir -p "$cache" "$cache/archives"
key=$(printf '%s' "$mirror" | sha256sum | cut -c1-12)
tarball=$cache/debian-$suite-minbase-$arch-$key.tar
t0=$(date +%s)
if [ ! -f "$tarball" ]; then
  echo "chroot_test: debootstrap --variant=minbase $suite from $mirror (kept as $tarball)"
  mkdir "$WORK/made"
  if ! debootstrap --variant=minbase "$suite" "$WORK/made/root" "$mirror" >"$WORK/debootstrap.log" 2>&1; then
    tail -20 "$WORK/debootstrap.log"
    registry_unreachable "$WORK/debootstrap.log" && skip "debootstrap cannot reach the package registry $mirror"
    fail "debootstrap failed"
  fi
  # The packages it fetched go to the download cache, not into the tarball.
  find "$WORK/made/root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec mv -t "$cache/archives" {} +
  tar --numeric-owner -C "$WORK/made/root" -cf "$tarball.$$" .
  mv "$tarball.$$" "$tarball"
  rm -rf --one-file-system "$WORK/made"
fi
mkdir "$root"
tar --numeric-owner -xpf "$tarball" -C "$root"
echo "chroot_test: root ready in $(($(date +%s) - t0)) s"

# ---- apt inside the root ---------------------------------------------------------
in_root() { # command... : run in the root with a clean environment
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
apt_in_root() { # apt-get arguments... (log in $WORK/apt.log)
  in_root apt-get -q -y "${apt_opts[@]}" "$@" >"$WORK/apt.log" 2>&1 && return 0
  tail -30 "$WORK/apt.log"
  registry_unreachable "$WORK/apt.log" && skip "apt in the root cannot reach the package registry $mirror"
  fail "apt-get $* in the root failed"
}
# Names in the root are replaced, never written through: a link there
# could point anywhere on this machine.
rm -f "$root/etc/apt/sources.list" "$root/etc/resolv.conf"
printf '%s\n' "$root_sources" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp -- "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
apt_in_root update
mkdir "$root/tmp/kiln-debs"
files=()
for pkg in "${ours[@]}"; do
  cp "$debs/${pkg}_${version}_$arch.deb" "$root/tmp/kiln-debs/"
  files+=("/tmp/kiln-debs/${pkg}_${version}_$arch.deb")
done

# What the packages bring in on a clean system: apt's plan for them alone.
apt_in_root install -s "${files[@]}"
plan=$(grep '^Inst ' "$WORK/apt.log" | awk '{ print $2 }')
for dep in binutils llvm-14-linker-tools; do
  grep -qx "$dep" <<<"$plan" || fail "installing ${ours[*]} on a clean system does not bring in $dep:"$'\n'"$plan"
done

# The test's own tools (clang brings binutils and llvm-14-linker-tools as
# well), then the state to come back to.
apt_in_root install --no-install-recommends clang pkg-config
cp -n -- "$root"/var/cache/apt/archives/*.deb "$cache/archives/"
# Every name but the scratch, run-time, download and log places; the
# dangling links (found inside the root, so that links resolve there); the
# packages with their versions and states.
state() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/cache/apt -o -path /var/lib/apt/lists -o -path /var/log \) -prune -o -print | LC_ALL=C sort
  echo "---- dangling links"
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp \) -prune -o -xtype l -print | LC_ALL=C sort
  echo "---- packages"
  in_root dpkg-query -W -f '${Package} ${Version} ${db:Status-Abbrev}\n' | LC_ALL=C sort
}
state >"$WORK/before"

# ---- Install ours, as a user would --------------------------------------------------
apt_in_root install "${files[@]}"
for pkg in "${ours[@]}"; do
  expect_eq "$pkg installed" "ii " "$(in_root dpkg-query -W -f '${db:Status-Abbrev}' "$pkg")"
done
in_root dpkg -L "${ours[@]}" | LC_ALL=C sort -u >"$WORK/our-files"

# ---- The jobs, with nothing else set ----------------------------------------------
mkdir "$root/tmp/kiln-job"
cp "$here/chroot_job.sh" "$here/consumer/pipeline.c" "$here/consumer/run_pipeline.h" "$root/tmp/kiln-job/"
in_root /bin/bash /tmp/kiln-job/chroot_job.sh "$version" || fail "the jobs in the root failed"
rm -rf "$root/tmp/kiln-job" "$root/tmp/kiln-debs"

# ---- Purge: no trace ----------------------------------------------------------------
apt_in_root purge "${ours[@]}"
apt_in_root autoremove --purge
state >"$WORK/after"
if ! cmp -s "$WORK/before" "$WORK/after"; then
  diff "$WORK/before" "$WORK/after" | head -40 || true
  fail "the root after the purge differs from the root before the install (above: < before, > after)"
fi
left=$(while read -r f; do
  [ -e "$root$f" ] || [ -L "$root$f" ] || continue
  [ "$f" = /. ] || grep -qxF "$f" "$WORK/before" || echo "$f"
done <"$WORK/our-files")
[ -z "$left" ] || fail "files of the packages left after the purge: $left"
audit=$(in_root dpkg --audit 2>&1) || fail "dpkg --audit failed: $audit"
[ -z "$audit" ] || fail "dpkg --audit: $audit"
echo "chroot_test: installed ${ours[*]} with apt, ran the jobs, purged without a trace ($(($(date +%s) - t0)) s)"
echo PASS
