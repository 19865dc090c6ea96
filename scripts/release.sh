#!/usr/bin/env bash
# The release check: the release artefacts made and checked the way a
# distribution makes and checks them.
#   1. the relocatable .tar.gz (CMake and CPack; unpacks anywhere, Bazel's
#      http_archive takes it);
#   2. the Debian source package: kiln_<version>.orig.tar.gz from git (the
#      committed tree, without debian/) and debian/ (dpkg-buildpackage -S);
#   3. its binary packages, built by sbuild in a clean Debian 12 root
#      (unshare mode, a buildd root made once with mmdebstrap and cached),
#      with the tests of the package build; twice, side by side, and the
#      two builds must give byte-identical .deb files; then reprotest
#      builds the source package twice more on this machine, the second
#      time with the time, build path, kernel name, CPU count, file order,
#      locale, time zone, umask, host name, home and PATH varied, and those
#      .deb files must be byte-identical too;
#   4. lintian -I -E --pedantic on the source and the binary packages: no
#      error, no warning (docs/packaging.md lists the tags that only an
#      archive upload clears, which are let through by name);
#   5. tests/package/deb_test.sh on the binary packages (hardening, the
#      split, the wrappers and the library used from an unpacked root);
#   6. scripts/autopkgtest.sh on them: autopkgtest (debian/tests) and the
#      install and purge check (piuparts), in the same clean root;
#   7. the arm64 packages cross-built from the same source package, beside
#      the two builds (sbuild --host=arm64, profiles cross,nocheck);
#   8. with --ports, scripts/ports.sh (the other architectures under
#      qemu-user; long).
# Everything is made under the build directory; at the end the artefacts
# are copied into the output directory, next to whatever else it holds:
# the only files ever removed there are those that an earlier run wrote
# (listed with their checksums in kiln-release.sha256 there, and unchanged
# since). A file of another's under one of the new names stops the copy.
#
# sbuild and autopkgtest in unshare mode need a subordinate id range for
# the user who runs them; for root without one in /etc/subuid, they run in
# a private mount namespace where files of this run's own, with a range,
# are bound over /etc/subuid and /etc/subgid. The machine's files are not
# touched. Needs the network for the root and the build dependencies.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/release.sh [options]
  --out DIR          where the artefacts go (default: release/); files there
                     that this command did not write stay
  --build DIR        work directory (default: build-release/)
  --cache DIR        the cached clean root (default: $XDG_CACHE_HOME/kiln,
                     i.e. ~/.cache/kiln)
  --mirror URL       Debian archive of the clean root
                     (default: http://deb.debian.org/debian)
  --jobs N           parallel jobs of each build (default: the CPUs)
  --tarball-only     make the .tar.gz only (no source package, no sbuild)
  --no-test          make the artefacts with one package build; leave out
                     the second build, lintian, the package tests,
                     autopkgtest, the cross build and the ports
  --no-autopkgtest   leave out autopkgtest
  --no-cross         leave out the arm64 cross build
  --ports            also run scripts/ports.sh (about half an hour an
                     architecture)
  --no-ports         do not run scripts/ports.sh (the default)
  -h, --help         this text
EOF
}

cd "$(dirname "$0")/.."
src=$PWD
out=$src/release
build=$src/build-release
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kiln
mirror=http://deb.debian.org/debian
jobs=$(nproc)
tarball_only=0
test=1
autopkgtest=1
cross=1
ports=0
# Options are all read before anything is built or installed.
need_value() { [ $# -ge 2 ] && [ -n "$2" ] || { echo "release.sh: $1 needs a value" >&2; usage >&2; exit 2; }; }
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --out) need_value "$@"; out=$(realpath -ms -- "$2"); shift 2 ;;
    --build) need_value "$@"; build=$(realpath -m -- "$2"); shift 2 ;;
    --cache) need_value "$@"; cache=$(realpath -m -- "$2"); shift 2 ;;
    --mirror) need_value "$@"; mirror=${2%/}; shift 2 ;;
    --jobs) need_value "$@"; jobs=$2; shift 2
            [[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "release.sh: --jobs needs a number" >&2; exit 2; } ;;
    --tarball-only) tarball_only=1; shift ;;
    --no-test) test=0; shift ;;
    --no-autopkgtest) autopkgtest=0; shift ;;
    --no-cross) cross=0; shift ;;
    --ports) ports=1; shift ;;
    --no-ports) ports=0; shift ;;
    *) echo "release.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done

# ---- The output directory: checked before anything is built --------------------
manifest_name=kiln-release.sha256
if [ -L "$out" ] || { [ -e "$out" ] && [ ! -d "$out" ]; }; then
  echo "release.sh: --out $out is no directory (a link or a file): choose another" >&2
  exit 2
fi
case $out/ in
  "$build"/*|"$src"/debian/*) echo "release.sh: --out $out lies inside the work or debian directory" >&2; exit 2 ;;
esac

# Nothing of the builder's environment goes into the artefacts.
export LC_ALL=C TZ=UTC
umask 022
git -C "$src" rev-parse --verify -q HEAD >/dev/null ||
  { echo "release.sh: $src is no git work tree with a commit: the sources come from git" >&2; exit 2; }
# The source package's sources: the committed tree, plus the changes to
# tracked files not yet committed (git stash create records them without
# touching anything).
rev=$(git -C "$src" stash create)
rev=${rev:-HEAD}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct HEAD)
fi
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
mkdir -p "$build"
products=$build/products
rm -rf "$products"
mkdir -p "$products"
t_start=$(date +%s)
step() { echo "== $* ($(($(date +%s) - t_start)) s)"; }

# ---- 1. The .tar.gz -------------------------------------------------------------------
step "the .tar.gz (CMake, CPack)"
# From the work tree itself, so that a later run rebuilds only what changed;
# the source and build paths are mapped out of the objects.
cmake -S "$src" -B "$build/tarball" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF -DKILN_HARDEN=ON -DKILN_REPRODUCIBLE=ON \
  >"$build/tarball.log" 2>&1 || { cat "$build/tarball.log"; exit 1; }
cmake --build "$build/tarball" -j "$jobs" >>"$build/tarball.log" 2>&1 || { tail -40 "$build/tarball.log"; exit 1; }
rm -rf "$build/tarball/cpack"
(cd "$build/tarball" && cpack -G TGZ -B "$build/tarball/cpack") >>"$build/tarball.log" 2>&1 ||
  { tail -40 "$build/tarball.log"; exit 1; }
cp "$build"/tarball/cpack/*.tar.gz "$products/"

if [ $tarball_only = 0 ]; then
  bash "$src/scripts/setup.sh" package autopkgtest >&2
  arch=$(dpkg --print-architecture)
  debversion=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
  upstream=${debversion%-*}
  [ "$upstream" = "$version" ] ||
    { echo "release.sh: debian/changelog says $debversion, CMakeLists.txt $version" >&2; exit 1; }

  # ---- 2. The source package --------------------------------------------------------
  step "the source package"
  srcdir=$build/source
  rm -rf "$srcdir"
  mkdir -p "$srcdir"
  git -C "$src" archive --prefix="kiln-$version/" "$rev" -- . ':!debian' | gzip -n9 >"$srcdir/kiln_$version.orig.tar.gz"
  tar -xzf "$srcdir/kiln_$version.orig.tar.gz" -C "$srcdir"
  git -C "$src" archive "$rev" debian | tar -x -C "$srcdir/kiln-$version"
  (cd "$srcdir/kiln-$version" && dpkg-buildpackage -S -us -uc -d) >"$build/source.log" 2>&1 ||
    { cat "$build/source.log"; exit 1; }
  dsc=$srcdir/kiln_$debversion.dsc
  cp "$srcdir/kiln_$version.orig.tar.gz" "$srcdir/kiln_$debversion.debian.tar.xz" "$dsc" "$products/"

  # ---- The clean root and the namespace that sbuild and autopkgtest run in ----------
  ns=()
  if ! awk -F: -v u="$(id -un)" -v i="$(id -u)" '$1 == u || $1 == i { f = 1 } END { exit !f }' /etc/subuid 2>/dev/null; then
    [ "$(id -u)" = 0 ] ||
      { echo "release.sh: $(id -un) has no subordinate id range in /etc/subuid (usermod --add-subuids)" >&2; exit 1; }
    [ -f /etc/subuid ] && [ -f /etc/subgid ] ||
      { echo "release.sh: no /etc/subuid or /etc/subgid to give root a range in (package uidmap)" >&2; exit 1; }
    # A range above every one that is handed out already.
    start=$(cat /etc/subuid /etc/subgid | awk -F: 'NF == 3 && $2 + $3 > m { m = $2 + $3 } END { print (m > 100000 ? m : 100000) }')
    mkdir -p "$build/ids"
    for f in subuid subgid; do
      rm -f "$build/ids/$f"
      { cat "/etc/$f"; echo "root:$start:65536"; } >"$build/ids/$f"
    done
    ns=(unshare --mount --propagation private -- bash -c
        'mount --bind "$1" /etc/subuid && mount --bind "$2" /etc/subgid && shift 2 && exec "$@"'
        ns "$build/ids/subuid" "$build/ids/subgid")
  fi
  proxy=$(apt-config dump Acquire::http::Proxy | sed -n 's/^Acquire::http::Proxy "\(.*\)";/\1/p')
  [ -z "$proxy" ] || export http_proxy=$proxy
  mkdir -p "$cache"
  # The same file as scripts/autopkgtest.sh's (given the same --mirror),
  # named after its mirror: one root serves the builds and the tests.
  root_tar=$cache/bookworm-$arch-buildd-$(printf '%s' "$mirror" | sha256sum | cut -c1-12).tar
  if [ ! -f "$root_tar" ]; then
    step "the clean root: mmdebstrap --variant=buildd bookworm from $mirror (kept as $root_tar)"
    # The Debian archive's own suites only, signed by debian-archive-keyring.
    security=${mirror%/debian}/debian-security
    [ "$security" != "$mirror/debian-security" ] || security=http://deb.debian.org/debian-security
    rm -f "$root_tar.new.tar"
    "${ns[@]}" mmdebstrap --mode=unshare --variant=buildd bookworm "$root_tar.new.tar" \
      "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
      "deb $security bookworm-security main" >"$build/mmdebstrap.log" 2>&1 ||
      { tail -30 "$build/mmdebstrap.log"; rm -f "$root_tar.new.tar"; exit 1; }
    mv "$root_tar.new.tar" "$root_tar"
  fi
  # sbuild reads this configuration and no user's ~/.sbuildrc.
  printf '1;\n' >"$build/sbuildrc"
  sbuild_run() { # dir log sbuild-arguments...
    local dir=$1 log=$2
    shift 2
    rm -rf "$dir"
    mkdir -p "$dir"
    SBUILD_CONFIG=$build/sbuildrc "${ns[@]}" sbuild --chroot-mode=unshare --chroot="$root_tar" \
      --dist=bookworm --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
      --build-dir="$dir" --jobs="$jobs" "$@" "$dsc" >"$log" 2>&1 ||
      { tail -60 "$log"; echo "release.sh: sbuild $* failed (log: $log)" >&2; exit 1; }
  }

  # ---- 3. The binary packages, built twice, and the arm64 ones -----------------------
  # The builds run side by side, each in a root of its own; the arm64 cross
  # build (step 7) starts with them and is checked later.
  builds=1
  [ $test = 0 ] || builds=2
  pids=()
  names=()
  for n in $(seq 1 $builds); do
    step "sbuild, build $n of $builds (log: $build/sbuild-$n.log)"
    (t0=$(date +%s); sbuild_run "$build/sbuild-$n" "$build/sbuild-$n.log"
     echo "build $n: $(($(date +%s) - t0)) s") &
    pids+=($!)
    names+=("build $n")
  done
  if [ $test = 1 ] && [ $cross = 1 ]; then
    step "sbuild --host=arm64 (profiles cross,nocheck; log: $build/sbuild-arm64.log)"
    (t0=$(date +%s)
     sbuild_run "$build/sbuild-arm64" "$build/sbuild-arm64.log" --host=arm64 --profiles=cross,nocheck
     echo "cross build: $(($(date +%s) - t0)) s") &
    pids+=($!)
    names+=("arm64 cross build")
  fi
  failed=0
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { echo "release.sh: the ${names[$i]} failed" >&2; failed=1; }
  done
  [ $failed = 0 ] || exit 1
  debs=$build/sbuild-1
  cp "$debs"/*.deb "$debs/kiln_${debversion}_$arch.buildinfo" "$products/"
  if [ $builds = 2 ]; then
    status=0
    for f in "$build"/sbuild-1/*.deb; do
      name=$(basename "$f")
      if cmp -s "$f" "$build/sbuild-2/$name"; then
        echo "identical: $name $(sha256sum <"$f" | cut -d' ' -f1)"
      else
        echo "DIFFERENT: $name"
        diffoscope --text - "$f" "$build/sbuild-2/$name" | head -200 || true
        status=1
      fi
    done
    [ "$(cd "$build/sbuild-1" && ls -- *.deb)" = "$(cd "$build/sbuild-2" && ls -- *.deb)" ] ||
      { echo "the two builds made different files"; status=1; }
    [ $status = 0 ] || { echo "release.sh: the two package builds differ" >&2; exit 1; }
  fi

  if [ $test = 1 ]; then
    # ---- 3b. reprotest ----------------------------------------------------------
    # On this machine (the null testbed), in a private mount namespace: the
    # file-order variation mounts disorderfs, which goes with the namespace.
    # The user and group are not varied: that would add users to the
    # machine's /etc/passwd. The tests were run by the builds above. PATH
    # holds the system's directories only, so that reprotest and the build
    # run with Debian's python3 and tools, not a user's.
    step "reprotest (log: $build/reprotest.log)"
    rt=$build/reprotest
    rm -rf "$rt"
    mkdir -p "$rt/tmp"
    dpkg-source -x "$dsc" "$rt/src" >"$build/reprotest.log" 2>&1 ||
      { cat "$build/reprotest.log"; exit 1; }
    (cd "$rt" && TMPDIR=$rt/tmp unshare --mount --propagation private -- \
       env PATH=/usr/sbin:/usr/bin:/sbin:/bin reprotest --vary=-user_group --min-cpus 2 \
       --store-dir "$rt/store" \
       -c "DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage --no-sign -b" \
       src '../*.deb' -- null) >>"$build/reprotest.log" 2>&1 ||
      { tail -60 "$build/reprotest.log"; echo "release.sh: reprotest found differences (log: $build/reprotest.log)" >&2; exit 1; }
    sed -n '/^Reproduction successful/,$p' "$build/reprotest.log" | grep -v '^=*$'
    rm -rf "$rt"

    # ---- 4. lintian ---------------------------------------------------------------
    step "lintian -I -E --pedantic"
    # Tags that only an archive upload clears: the initial upload closes no
    # ITP bug (there is none outside the archive). docs/packaging.md says why.
    allowed='^W: [a-z0-9.+-]+( source)?: initial-upload-closes-no-bugs '
    mkdir -p "$build/lintian-tmp"
    lint=$(TMPDIR=$build/lintian-tmp lintian -I -E --pedantic --tag-display-limit 0 \
      "$srcdir/kiln_${debversion}_source.changes" "$debs/kiln_${debversion}_$arch.changes" 2>&1 |
      grep -v 'running with root privileges' || true)
    rm -rf "$build/lintian-tmp"
    printf '%s\n' "$lint" | tee "$build/lintian.txt"
    bad=$(grep -E '^(E|W): ' <<<"$lint" | grep -Ev "$allowed" || true)
    [ -z "$bad" ] || { echo "release.sh: lintian errors or warnings:"$'\n'"$bad" >&2; exit 1; }

    # ---- 5. The packages from the outside -----------------------------------------
    step "tests/package/deb_test.sh"
    bash "$src/tests/package/deb_test.sh" "$debs" "$build" "$src"

    # ---- 6. autopkgtest -------------------------------------------------------------
    if [ $autopkgtest = 1 ]; then
      step "scripts/autopkgtest.sh: autopkgtest and piuparts in the clean root"
      [ -f "$srcdir/kiln-$version/debian/tests/control" ] ||
        { echo "release.sh: debian/tests/control is missing: no autopkgtest to run (--no-autopkgtest leaves it out)" >&2; exit 1; }
      rm -rf "$build/autopkgtest" "$build/autopkgtest-input"
      mkdir "$build/autopkgtest-input"
      cp "$dsc" "$srcdir/kiln_$version.orig.tar.gz" "$srcdir/kiln_$debversion.debian.tar.xz" \
         "$debs"/*.deb "$build/autopkgtest-input/"
      bash "$src/scripts/autopkgtest.sh" --cache "$cache" --mirror "$mirror" --out "$build/autopkgtest" \
        "$build/autopkgtest-input"
    fi

    # ---- 7. The arm64 packages, cross-built ---------------------------------------
    if [ $cross = 1 ]; then
      step "the arm64 packages"
      n=0
      for f in "$build"/sbuild-arm64/*_arm64.deb; do
        got=$(dpkg-deb -f "$f" Architecture)
        [ "$got" = arm64 ] || { echo "release.sh: $f has Architecture $got" >&2; exit 1; }
        n=$((n + 1))
      done
      [ $n -ge 4 ] || { echo "release.sh: $n arm64 packages made" >&2; exit 1; }
      cp "$build"/sbuild-arm64/*_arm64.deb "$products/"
    fi
    if [ $ports = 1 ]; then
      step "scripts/ports.sh"
      bash "$src/scripts/ports.sh"
    fi
  fi
fi

# ---- Into the output directory ------------------------------------------------------------
step "into $out"
mkdir -p "$out"
manifest=$out/$manifest_name
[ ! -L "$manifest" ] && { [ ! -e "$manifest" ] || [ -f "$manifest" ]; } ||
  { echo "release.sh: $manifest is not a file of its own" >&2; exit 1; }
# The files an earlier run wrote and nobody changed since.
ours=()
if [ -f "$manifest" ]; then
  while read -r sum name; do
    f=$out/$name
    [[ $name != */* ]] && [ -f "$f" ] && [ ! -L "$f" ] || continue
    [ "$(sha256sum <"$f" | cut -d' ' -f1)" = "$sum" ] && ours+=("$name")
  done <"$manifest"
fi
is_ours() { local o; for o in "${ours[@]}"; do [ "$o" = "$1" ] && return 0; done; return 1; }
# A new name that someone else's file holds stops the copy before it starts.
for f in "$products"/*; do
  name=$(basename "$f")
  if { [ -e "$out/$name" ] || [ -L "$out/$name" ]; } && ! is_ours "$name"; then
    echo "release.sh: $out/$name is not a file of an earlier release: not replaced (artefacts are in $products)" >&2
    exit 1
  fi
done
for name in "${ours[@]}"; do
  rm -f -- "$out/$name"
done
rm -f -- "$manifest"
for f in "$products"/*; do
  name=$(basename "$f")
  cp -- "$f" "$out/.$name.new"
  mv -f -- "$out/.$name.new" "$out/$name"
done
(cd "$products" && sha256sum -- *) >"$out/.$manifest_name.new"
mv -f -- "$out/.$manifest_name.new" "$manifest"
echo "artefacts in $out ($(($(date +%s) - t_start)) s in all):"
cat "$manifest"
