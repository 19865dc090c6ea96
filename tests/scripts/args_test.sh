#!/usr/bin/env bash
# Every script under scripts/ reads its arguments before it installs or
# builds anything: --help prints its usage and exits 0, an unknown argument
# fails with a message naming it. The scripts run with stand-ins first on
# PATH for the programs that install or build (apt-get, cmake, compilers,
# mount, ...), which only record that they were called; none may be.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)

# script | arguments | exit status | text expected (stdout for 0, stderr otherwise)
cases=(
  "analyze.sh|--help|0|usage: bash scripts/analyze.sh"
  "analyze.sh|--bogus-option|2|'--bogus-option'"
  "analyze.sh|build extra|2|one build directory at most"
  "autopkgtest.sh|--help|0|usage: bash scripts/autopkgtest.sh"
  "autopkgtest.sh|--bogus-option|2|'--bogus-option'"
  "autopkgtest.sh|debs more|2|one directory of packages at most"
  "autopkgtest.sh|--inside-namespace bogus --out results debs|2|unknown option '--inside-namespace'"
  "autopkgtest.sh|--out --no-piuparts debs|2|--out needs a value"
  "bench-all.sh|--help|0|usage: bash scripts/bench-all.sh"
  "bench-all.sh|--bogus-option|2|'--bogus-option'"
  "bench-all.sh|bench_scael|2|no benchmark named 'bench_scael'"
  "bench-all.sh|bench_scale --help|0|usage: bash scripts/bench-all.sh"
  "clean-root.sh|--help|0|usage: bash scripts/clean-root.sh"
  "clean-root.sh|--bogus-option|2|'--bogus-option'"
  "clean-root.sh|--cache --mirror http://archive.kiln-test.invalid/debian|2|--cache needs a value"
  "demo.sh|--help|0|usage: bash scripts/demo.sh"
  "demo.sh|--bogus-option|2|'--bogus-option'"
  "demo.sh|now|2|'now'"
  "fuzz.sh|--help|0|usage: bash scripts/fuzz.sh"
  "fuzz.sh|--bogus-option|2|'--bogus-option'"
  "fuzz.sh|--short --long|2|one mode at most"
  "ports.sh|--help|0|usage: bash scripts/ports.sh"
  "ports.sh|--bogus-option|2|'--bogus-option'"
  "ports.sh|arm64 arm46|2|unknown architecture 'arm46'"
  "ports.sh|arm64 --help|0|usage: bash scripts/ports.sh"
  "setup.sh|--help|0|usage: bash scripts/setup.sh"
  "setup.sh|--bogus-option|2|'--bogus-option'"
  "setup.sh|lto no-such-extra|2|unknown extra 'no-such-extra'"
  "test.sh|--help|0|usage: bash scripts/test.sh"
  "test.sh|--bogus-option|2|'--bogus-option'"
  "test.sh|all|2|'all'"
  "valgrind.sh|--help|0|usage: bash scripts/valgrind.sh"
  "valgrind.sh|--bogus-option|2|'--bogus-option'"
  "valgrind.sh|build extra|2|one build directory at most"
)
# Not commands: release.sh reads its arguments in its own test
# (tests/package), binfmt.sh is sourced by ports.sh, ctest-counts.sh by
# test.sh.
not_here="release.sh binfmt.sh ctest-counts.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"
for tool in apt-get apt apt-cache dpkg sudo cmake ctest cpack make ninja \
    gcc g++ cc c++ clang clang++ ld valgrind clang-tidy cppcheck gnuplot \
    mount umount unshare flock; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }
covered=" "
for row in "${cases[@]}"; do
  IFS='|' read -r script args want text <<<"$row"
  covered+="$script "
  name="$script $args"
  read -r -a argv <<<"$args"
  rm -f "$work/called"
  (cd "$work" && PATH="$work/bin:$PATH" TMPDIR="$work/tmp" \
     KILN_PORTS_DIR="$work/out" KILN_DEMO_BUILD="$work/out" KILN_BENCH_BUILD="$work/out" \
     bash "$scripts/$script" "${argv[@]}" >"$work/stdout" 2>"$work/stderr")
  got=$?
  [ "$got" = "$want" ] || fail "$name" "exit status $got, expected $want"
  if [ "$want" = 0 ]; then
    grep -qF -- "$text" "$work/stdout" || fail "$name" "no '$text' on stdout: $(cat "$work/stdout")"
    [ ! -s "$work/stderr" ] || fail "$name" "stderr: $(cat "$work/stderr")"
  else
    grep -qF -- "$text" "$work/stderr" || fail "$name" "no '$text' on stderr: $(cat "$work/stderr")"
    grep -q '^usage: ' "$work/stderr" || fail "$name" "no usage on stderr"
  fi
  [ ! -e "$work/called" ] || fail "$name" "ran: $(tr '\n' ';' <"$work/called")"
  [ ! -e "$work/out" ] || fail "$name" "made its build directory"
  [ -z "$(ls -A "$work/tmp")" ] || fail "$name" "left files in TMPDIR: $(ls -A "$work/tmp")"
done

# Every script has its rows.
for path in "$scripts"/*.sh; do
  script=${path##*/}
  case " $not_here $covered" in
    *" $script "*) ;;
    *) fail "$script" "no cases in this test's table" ;;
  esac
done

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "args: ${#cases[@]} cases passed"
