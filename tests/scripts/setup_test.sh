#!/usr/bin/env bash
# scripts/setup.sh asks apt-get for the missing packages only, never
# upgrades the ones it names that are installed already, and says which
# installed packages the new ones pull newer versions of. It runs with a
# PATH of a few real programs (g++ among them, cmake not) and a stand-in
# apt-get that records its calls and simulates an upgrade of libc6.
# (tests/scripts/setup_turns_test.sh runs the real apt-get on a private
# state.)
set -uo pipefail
# The cases set KILN_NO_APT themselves (a package build sets it for all).
unset KILN_NO_APT
here=$(cd "$(dirname "$0")" && pwd)
setup=$here/../../scripts/setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in awk sed tr g++ flock; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
# apt's package lists (whose lock file set-ups take turns at) in here.
mkdir "$work/lists"
printf '#!/bin/sh\necho "lists=%s/lists/"\n' "$work" >"$work/bin/apt-config"
chmod +x "$work/bin/apt-config"
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$work/called"
case " \$* " in
  *" -s "*) echo "Inst libc6 [2.36-1] (2.36-2 Debian:12/stable [amd64])"
            echo "Inst cmake (3.25.1-1 Debian:12/stable [amd64])" ;;
esac
EOF
chmod +x "$work/bin/apt-get"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
out=$(PATH=$work/bin /bin/bash "$setup" 2>&1) || fail "setup.sh failed: $out"
called=$(cat "$work/called" 2>/dev/null)
install=$(grep -- ' -y ' <<<"$called")
[ "$(grep -c '^apt-get .* update ' <<<"$called")" = 1 ] || fail "no single apt-get update: $called"
[ -n "$install" ] || fail "nothing installed: $called"
case " $install " in *" cmake "*) ;; *) fail "cmake (missing) not installed: $install" ;; esac
case " $install " in *" g++ "*) fail "g++ (present) installed again: $install" ;; esac
case " $install " in *" --no-upgrade "*) ;; *) fail "installed without --no-upgrade: $install" ;; esac
grep -q 'need newer versions of: libc6 ' <<<"$out" || fail "the libc6 upgrade was not named: $out"
grep -q 'versions of:.*cmake' <<<"$out" && fail "a new package was named as an upgrade: $out"

# With KILN_NO_APT set: apt-get is not called, what is missing is named,
# and the run fails.
rm -f "$work/called"
out=$(KILN_NO_APT=1 PATH=$work/bin /bin/bash "$setup" 2>&1) && fail "KILN_NO_APT: setup.sh succeeded with cmake missing"
[ ! -e "$work/called" ] || fail "KILN_NO_APT: apt-get was called: $(cat "$work/called")"
grep -q 'missing .*cmake.*KILN_NO_APT is set' <<<"$out" || fail "KILN_NO_APT: cmake not named as missing: $out"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "setup: installs only what is missing, upgrades named; with KILN_NO_APT nothing"
