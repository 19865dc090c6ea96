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
#      two builds must give byte-identical .deb files;
#   4. lintian -I -E --pedantic on the source and the binary packages: no
#      error, no warning (docs/packaging.md lists the tags that only an
#      archive upload clears, which are let through by name), and lintian's
#      own exit status 0; then reprotest builds the source package twice
#      more on this machine, the second time with the time, build path,
#      kernel name, CPU count, file order, locale, time zone, umask, host
#      name, home and PATH varied, and those .deb files must be
#      byte-identical too;
#   5. tests/package/deb_test.sh on the binary packages (hardening, the
#      split, the wrappers and the library used from an unpacked root);
#   6. scripts/autopkgtest.sh on them: autopkgtest (debian/tests) and the
#      install and purge check (piuparts), in the same clean root;
#   7. the arm64 packages cross-built from the same source package, beside
#      the two builds (sbuild --host=arm64, profiles cross,nocheck);
#   8. with --ports, scripts/ports.sh (the other architectures under
#      qemu-user; long).
# Nothing is written into a directory that the run did not make: its work
# goes into a new directory under the build directory (build-release/ or
# --build: run.XXXXXX, kept with its logs), every temporary file of every
# step (sbuild's unpacked roots, mmdebstrap's, lintian's) under that
# directory's tmp/, and at the end the artefacts into a new directory,
# --out (which must not exist yet) or else a new release/kiln-<version>.XXXXXX
# in the source tree, with SHA256SUMS written last. A run that fails
# removes what it copied there and the directory; one that is killed
# leaves its work directory and, if killed while copying, an output
# directory without SHA256SUMS. The clean root is shared with every other
# run through the cache (scripts/clean-root.sh).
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
  --out DIR          where the artefacts go: a new directory, which the run
                     makes (DIR must not exist; default: a new
                     release/kiln-<version>.XXXXXX)
  --build DIR        work directory: each run works in a new run.XXXXXX
                     there (default: build-release/)
  --cache DIR        the cached clean root (default: $XDG_CACHE_HOME/kiln,
                     i.e. ~/.cache/kiln)
  --mirror URL       Debian archive of the clean root (default: the
                     machine's, from its apt sources)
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
out=""
build=$src/build-release
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kiln
mirror=""
jobs=$(nproc)
tarball_only=0
test=1
autopkgtest=1
cross=1
ports=0
# Options are all read before anything is built or installed. A value is
# present, not empty, and not the next option (--out --no-test).
need_value() {
  [ $# -ge 2 ] && [ -n "$2" ] && [[ $2 != --* ]] ||
    { echo "release.sh: $1 needs a value" >&2; usage >&2; exit 2; }
}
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

# ---- Where the artefacts go: checked before anything is built -------------------
if [ -n "$out" ]; then
  if [ -e "$out" ] || [ -L "$out" ]; then
    echo "release.sh: --out $out exists: the artefacts go into a new directory, which the run makes" >&2
    exit 2
  fi
  [ -d "$(dirname -- "$out")" ] ||
    { echo "release.sh: --out $out: its parent directory does not exist" >&2; exit 2; }
  case $out/ in
    "$build"/*|"$src"/debian/*) echo "release.sh: --out $out lies inside the work or debian directory" >&2; exit 2 ;;
  esac
elif [ -L "$src/release" ] || { [ -e "$src/release" ] && [ ! -d "$src/release" ]; }; then
  echo "release.sh: $src/release is no directory (a link or a file): give --out" >&2
  exit 2
fi

# Nothing of the builder's environment goes into the artefacts.
export LC_ALL=C TZ=UTC
umask 022
git -C "$src" rev-parse --verify -q HEAD >/dev/null ||
  { echo "release.sh: $src is no git work tree with a commit: the sources come from git" >&2; exit 2; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct HEAD)
fi
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

# ---- The run's own directory ------------------------------------------------------
mkdir -p "$build"
work=$(mktemp -d "$build/run.XXXXXX")
# Searchable by the subordinate ids that sbuild's and mmdebstrap's
# unshare modes run as.
chmod 755 "$work"
mkdir "$work/tmp" "$work/products"
export TMPDIR=$work/tmp TMP=$work/tmp TEMP=$work/tmp
products=$work/products
made_out=""
copied=()
finished=0
on_exit() {
  [ $finished = 0 ] || return 0
  # Only what this run copied, and the directory it made if nothing else
  # has come into it.
  if [ -n "$made_out" ]; then
    [ ${#copied[@]} = 0 ] || rm -f -- "${copied[@]}"
    rmdir -- "$out" 2>/dev/null || true
  fi
  echo "release.sh: failed; the run's work and logs are in $work" >&2
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
t_start=$(date +%s)
step() { echo "== $* ($(($(date +%s) - t_start)) s)"; }
step "working in $work"

# The source package's sources: the committed tree, plus the changes to
# tracked files not yet committed, recorded through a copy of the work
# tree's index (the index itself is neither locked nor rewritten, so runs
# at once do not collide on it). A tree other than HEAD's becomes a commit
# dated SOURCE_DATE_EPOCH, the files' time in git archive.
git_index=$(git -C "$src" rev-parse --path-format=absolute --git-path index)
[ ! -f "$git_index" ] || cp -- "$git_index" "$work/git-index"
GIT_INDEX_FILE=$work/git-index git -C "$src" add -u
tree=$(GIT_INDEX_FILE=$work/git-index git -C "$src" write-tree)
if [ "$tree" = "$(git -C "$src" rev-parse 'HEAD^{tree}')" ]; then
  rev=HEAD
else
  rev=$(GIT_AUTHOR_DATE="@$SOURCE_DATE_EPOCH" GIT_COMMITTER_DATE="@$SOURCE_DATE_EPOCH" \
        git -C "$src" -c user.name=release.sh -c user.email=release@kiln.invalid \
        commit-tree "$tree" -p HEAD -m "release.sh: the work tree's changes" </dev/null)
fi

# ---- 1. The .tar.gz -------------------------------------------------------------------
step "the .tar.gz (CMake, CPack)"
# The source and build paths are mapped out of the objects.
cmake -S "$src" -B "$work/tarball" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF -DKILN_HARDEN=ON -DKILN_REPRODUCIBLE=ON \
  >"$work/tarball.log" 2>&1 || { cat "$work/tarball.log"; exit 1; }
cmake --build "$work/tarball" -j "$jobs" >>"$work/tarball.log" 2>&1 || { tail -40 "$work/tarball.log"; exit 1; }
(cd "$work/tarball" && cpack -G TGZ -B "$work/tarball/cpack") >>"$work/tarball.log" 2>&1 ||
  { tail -40 "$work/tarball.log"; exit 1; }
cp "$work"/tarball/cpack/*.tar.gz "$products/"

if [ $tarball_only = 0 ]; then
  bash "$src/scripts/setup.sh" package autopkgtest >&2
  arch=$(dpkg --print-architecture)
  debversion=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
  upstream=${debversion%-*}
  [ "$upstream" = "$version" ] ||
    { echo "release.sh: debian/changelog says $debversion, CMakeLists.txt $version" >&2; exit 1; }

  # ---- 2. The source package --------------------------------------------------------
  step "the source package"
  srcdir=$work/source
  mkdir "$srcdir"
  git -C "$src" archive --prefix="kiln-$version/" "$rev" -- . ':!debian' | gzip -n9 >"$srcdir/kiln_$version.orig.tar.gz"
  tar -xzf "$srcdir/kiln_$version.orig.tar.gz" -C "$srcdir"
  git -C "$src" archive "$rev" debian | tar -x -C "$srcdir/kiln-$version"
  (cd "$srcdir/kiln-$version" && dpkg-buildpackage -S -us -uc -d) >"$work/source.log" 2>&1 ||
    { cat "$work/source.log"; exit 1; }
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
    mkdir "$work/ids"
    for f in subuid subgid; do
      { cat "/etc/$f"; echo "root:$start:65536"; } >"$work/ids/$f"
    done
    ns=(unshare --mount --propagation private -- bash -c
        'mount --bind "$1" /etc/subuid && mount --bind "$2" /etc/subgid && shift 2 && exec "$@"'
        ns "$work/ids/subuid" "$work/ids/subgid")
  fi
  proxy=$(apt-config dump Acquire::http::Proxy | sed -n 's/^Acquire::http::Proxy "\(.*\)";/\1/p')
  [ -z "$proxy" ] || export http_proxy=$proxy
  # The same file as scripts/autopkgtest.sh's (given the same --mirror):
  # one root serves the builds and the tests.
  step "the clean root (scripts/clean-root.sh; log: $work/mmdebstrap.log)"
  root_tar=$("${ns[@]}" bash "$src/scripts/clean-root.sh" --cache "$cache" ${mirror:+--mirror "$mirror"} \
               --log "$work/mmdebstrap.log")
  echo "root: $root_tar"
  # sbuild reads this configuration and no user's ~/.sbuildrc; it unpacks
  # its roots under the run's tmp/, not under /tmp. (A Perl string in
  # single quotes: \ and ' escaped.)
  sbuild_tmp=$work/tmp/tmp.sbuild.XXXXXXXXXX
  sbuild_tmp=${sbuild_tmp//\\/\\\\}
  sbuild_tmp=${sbuild_tmp//\'/\\\'}
  printf "\$unshare_tmpdir_template = '%s';\n1;\n" "$sbuild_tmp" >"$work/sbuildrc"
  sbuild_run() { # dir log sbuild-arguments...
    local dir=$1 log=$2 buildlog
    shift 2
    mkdir "$dir"
    SBUILD_CONFIG=$work/sbuildrc "${ns[@]}" sbuild --chroot-mode=unshare --chroot="$root_tar" \
      --dist=bookworm --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
      --build-dir="$dir" --jobs="$jobs" "$@" "$dsc" >"$log" 2>&1 && return 0
    # sbuild's own output says little more than that the build failed;
    # the build's log is the .build file in its directory.
    buildlog=$(find "$dir" -maxdepth 1 -type f -name '*.build' | head -1)
    if [ -n "$buildlog" ]; then
      tail -60 "$buildlog"
      echo "release.sh: sbuild${*:+ $*} failed (build log: $buildlog; sbuild's: $log)" >&2
    else
      tail -60 "$log"
      echo "release.sh: sbuild${*:+ $*} failed (log: $log)" >&2
    fi
    exit 1
  }

  # ---- 3. The binary packages, built twice, and the arm64 ones -----------------------
  # The builds run side by side, each in a root of its own; the arm64 cross
  # build (step 7) starts with them and is checked later.
  builds=1
  [ $test = 0 ] || builds=2
  pids=()
  names=()
  for n in $(seq 1 $builds); do
    step "sbuild, build $n of $builds (log: $work/sbuild-$n.log)"
    (t0=$(date +%s); sbuild_run "$work/sbuild-$n" "$work/sbuild-$n.log"
     echo "build $n: $(($(date +%s) - t0)) s") &
    pids+=($!)
    names+=("build $n")
  done
  if [ $test = 1 ] && [ $cross = 1 ]; then
    step "sbuild --host=arm64 (profiles cross,nocheck; log: $work/sbuild-arm64.log)"
    (t0=$(date +%s)
     sbuild_run "$work/sbuild-arm64" "$work/sbuild-arm64.log" --host=arm64 --profiles=cross,nocheck
     echo "cross build: $(($(date +%s) - t0)) s") &
    pids+=($!)
    names+=("arm64 cross build")
  fi
  failed=0
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { echo "release.sh: the ${names[$i]} failed" >&2; failed=1; }
  done
  [ $failed = 0 ] || exit 1
  debs=$work/sbuild-1
  cp "$debs"/*.deb "$debs/kiln_${debversion}_$arch.buildinfo" "$products/"
  if [ $builds = 2 ]; then
    status=0
    for f in "$work"/sbuild-1/*.deb; do
      name=$(basename "$f")
      if cmp -s "$f" "$work/sbuild-2/$name"; then
        echo "identical: $name $(sha256sum <"$f" | cut -d' ' -f1)"
      else
        echo "DIFFERENT: $name"
        diffoscope --text - "$f" "$work/sbuild-2/$name" | head -200 || true
        status=1
      fi
    done
    [ "$(cd "$work/sbuild-1" && ls -- *.deb)" = "$(cd "$work/sbuild-2" && ls -- *.deb)" ] ||
      { echo "the two builds made different files"; status=1; }
    [ $status = 0 ] || { echo "release.sh: the two package builds differ" >&2; exit 1; }
  fi

  if [ $test = 1 ]; then
    # ---- 4. lintian ---------------------------------------------------------------
    step "lintian -I -E --pedantic"
    # Tags that only an archive upload clears: the initial upload closes no
    # ITP bug (there is none outside the archive). docs/packaging.md says why.
    allowed='^W: [a-z0-9.+-]+( source)?: initial-upload-closes-no-bugs '
    rc=0
    lintian -I -E --pedantic --tag-display-limit 0 \
      "$srcdir/kiln_${debversion}_source.changes" "$debs/kiln_${debversion}_$arch.changes" \
      >"$work/lintian.txt" 2>&1 || rc=$?
    grep -v 'running with root privileges' "$work/lintian.txt" || true
    bad=$(grep -E '^(E|W): ' "$work/lintian.txt" | grep -Ev "$allowed" || true)
    [ -z "$bad" ] || { echo "release.sh: lintian errors or warnings:"$'\n'"$bad" >&2; exit 1; }
    # Without an error tag lintian exits 0; anything else means that it did
    # not check the packages (2: it could not run, 1: nothing to check).
    [ $rc = 0 ] || { echo "release.sh: lintian failed, exit status $rc (log: $work/lintian.txt)" >&2; exit 1; }

    # ---- 4b. reprotest ----------------------------------------------------------
    # On this machine (the null testbed), in a private mount namespace: the
    # file-order variation mounts disorderfs, which goes with the namespace.
    # The user and group are not varied: that would add users to the
    # machine's /etc/passwd. The tests were run by the builds above. PATH
    # holds the system's directories only, so that reprotest and the build
    # run with Debian's python3 and tools, not a user's.
    step "reprotest (log: $work/reprotest.log)"
    rt=$work/reprotest
    mkdir -p "$rt/tmp"
    dpkg-source -x "$dsc" "$rt/src" >"$work/reprotest.log" 2>&1 ||
      { cat "$work/reprotest.log"; exit 1; }
    (cd "$rt" && TMPDIR=$rt/tmp unshare --mount --propagation private -- \
       env PATH=/usr/sbin:/usr/bin:/sbin:/bin reprotest --vary=-user_group --min-cpus 2 \
       --store-dir "$rt/store" \
       -c "DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage --no-sign -b" \
       src '../*.deb' -- null) >>"$work/reprotest.log" 2>&1 ||
      { tail -60 "$work/reprotest.log"; echo "release.sh: reprotest found differences (log: $work/reprotest.log)" >&2; exit 1; }
    sed -n '/^Reproduction successful/,$p' "$work/reprotest.log" | grep -v '^=*$'
    rm -rf "$rt"

    # ---- 5. The packages from the outside -----------------------------------------
    step "tests/package/deb_test.sh"
    bash "$src/tests/package/deb_test.sh" "$debs" "$build" "$src"

    # ---- 6. autopkgtest -------------------------------------------------------------
    if [ $autopkgtest = 1 ]; then
      step "scripts/autopkgtest.sh: autopkgtest and piuparts in the clean root"
      [ -f "$srcdir/kiln-$version/debian/tests/control" ] ||
        { echo "release.sh: debian/tests/control is missing: no autopkgtest to run (--no-autopkgtest leaves it out)" >&2; exit 1; }
      mkdir "$work/autopkgtest-input"
      cp "$dsc" "$srcdir/kiln_$version.orig.tar.gz" "$srcdir/kiln_$debversion.debian.tar.xz" \
         "$debs"/*.deb "$work/autopkgtest-input/"
      bash "$src/scripts/autopkgtest.sh" --cache "$cache" ${mirror:+--mirror "$mirror"} \
        --out "$work/autopkgtest" "$work/autopkgtest-input"
    fi

    # ---- 7. The arm64 packages, cross-built ---------------------------------------
    if [ $cross = 1 ]; then
      step "the arm64 packages"
      n=0
      for f in "$work"/sbuild-arm64/*_arm64.deb; do
        got=$(dpkg-deb -f "$f" Architecture)
        [ "$got" = arm64 ] || { echo "release.sh: $f has Architecture $got" >&2; exit 1; }
        n=$((n + 1))
      done
      [ $n -ge 4 ] || { echo "release.sh: $n arm64 packages made" >&2; exit 1; }
      cp "$work"/sbuild-arm64/*_arm64.deb "$products/"
    fi
    if [ $ports = 1 ]; then
      step "scripts/ports.sh"
      bash "$src/scripts/ports.sh"
    fi
  fi
fi

# ---- Into a new output directory -------------------------------------------------------
if [ -n "$out" ]; then
  mkdir -- "$out" ||
    { echo "release.sh: --out $out could not be made (did it appear meanwhile?): the artefacts are in $products" >&2; exit 1; }
else
  mkdir -p "$src/release"
  out=$(mktemp -d "$src/release/kiln-$version.XXXXXX")
  chmod 755 "$out"
fi
made_out=1
step "into $out"
for f in "$products"/*; do
  copied+=("$out/${f##*/}")
  cp -- "$f" "$out/"
done
# Written last: a directory without it is one that a killed run left.
copied+=("$out/SHA256SUMS")
(cd "$products" && sha256sum -- *) >"$out/SHA256SUMS"
finished=1
echo "artefacts in $out ($(($(date +%s) - t_start)) s in all):"
cat "$out/SHA256SUMS"
