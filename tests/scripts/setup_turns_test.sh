#!/usr/bin/env bash
# Two runs of scripts/setup.sh at once both install what is missing: they
# take turns at apt's locks instead of one failing with "Could not get
# lock". The runs use the real apt-get on a private copy of apt's and
# dpkg's state (APT_CONFIG: package lists, cache, dpkg's status and locks,
# sources, all under this test's directory) with a local archive of
# stand-in packages, and a stand-in dpkg that only records what it is asked
# to unpack. The machine's apt and dpkg state is neither read for packages
# nor changed. An update hook and the stand-in dpkg each take a second, so
# that the two runs' updates and installs overlap unless they wait. The
# same holds for a set-up started while another program's apt-get install
# holds dpkg's lock.
set -uo pipefail
# The cases set KILN_NO_APT themselves (a package build sets it for all).
unset KILN_NO_APT
here=$(cd "$(dirname "$0")" && pwd)
setup=$here/../../scripts/setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{bin,archive,deb/DEBIAN,state/lists/partial,cache/archives/partial,dpkg}
mkdir -p "$work"/etc/{apt.conf.d,sources.list.d,preferences.d,trusted.gpg.d}
: >"$work/dpkg/status"

# The archive: cmake, the one package the runs find missing (their PATH
# has every other program that setup.sh looks for).
printf 'Package: cmake\nVersion: 99.0\nArchitecture: all\nMaintainer: Kiln tests <tests@kiln.invalid>\nDescription: stand-in\n' \
  >"$work/deb/DEBIAN/control"
dpkg-deb --build "$work/deb" "$work/archive/cmake_99.0_all.deb" >/dev/null || exit 1
{
  sed '/^Description/d' "$work/deb/DEBIAN/control"
  echo "Filename: ./cmake_99.0_all.deb"
  echo "Size: $(stat -c %s "$work/archive/cmake_99.0_all.deb")"
  echo "SHA256: $(sha256sum <"$work/archive/cmake_99.0_all.deb" | cut -d' ' -f1)"
  echo "Description: stand-in"
  echo
} >"$work/archive/Packages"
echo "deb [trusted=yes] file:$work/archive ./" >"$work/etc/sources.list"

# The stand-in dpkg: answers apt's queries, records each unpack with its
# start and end.
cat >"$work/dpkg-stand-in" <<EOF
#!/bin/sh
case "\$1" in --print-foreign-architectures|--assert-*) exit 0 ;; esac
case " \$* " in
  *" --unpack "*) echo "start \$PPID" >>"$work/unpacks"; /bin/sleep "\${UNPACK_SECONDS:-1}"
                  echo "end \$PPID" >>"$work/unpacks" ;;
esac
exit 0
EOF
chmod +x "$work/dpkg-stand-in"
cat >"$work/apt.conf" <<EOF
Dir::State "$work/state";
Dir::State::status "$work/dpkg/status";
Dir::Cache "$work/cache";
Dir::Etc "$work/etc";
Dir::Bin::dpkg "$work/dpkg-stand-in";
APT::Sandbox::User "$(id -un)";
APT::Update::Pre-Invoke { "/bin/sleep 1"; };
EOF
for tool in awk sed tr gcc g++ make ar nm pkg-config apt-get apt-config flock; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool" || exit 1
done

failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }
apt_env=(APT_CONFIG="$work/apt.conf" PATH="$work/bin")
# case | what runs first, in the background | then the set-up
cases=(
  "two set-ups at once|/bin/bash $setup|/bin/bash $setup"
  "a set-up while apt-get installs|UNPACK_SECONDS=3 apt-get install -y -qq cmake|/bin/bash $setup"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case first second <<<"$row"
  rm -f "$work/unpacks"
  # shellcheck disable=SC2086  # the commands are lists of words
  env "${apt_env[@]}" $first >"$work/out1" 2>&1 &
  pid=$!
  sleep 0.3
  # shellcheck disable=SC2086
  env "${apt_env[@]}" $second >"$work/out2" 2>&1 || fail "the set-up exited with $?: $(cat "$work/out2")"
  wait "$pid" || fail "the first exited with $?: $(cat "$work/out1")"
  grep -q 'installing cmake' "$work/out2" || fail "the set-up did not install cmake: $(cat "$work/out2")"
  # Each unpacked cmake once, one after the other.
  unpacks=$(cut -d' ' -f1 "$work/unpacks" 2>/dev/null | tr '\n' ' ')
  [ "$unpacks" = "start end start end " ] || fail "unpacks not in turn: $(cat "$work/unpacks" 2>/dev/null)"
done

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "setup turns: set-ups side by side with each other and with apt-get all installed, in turn"
