#!/usr/bin/env bash
# Build the libFuzzer targets (clang++, ASan + UBSan) in build-fuzz and run
# them against the seed corpus in fuzz/corpus/<target>/.
#
#   bash scripts/fuzz.sh --short   about 30 s per target, all targets at once;
#                                  new inputs go to a scratch directory (CI)
#   bash scripts/fuzz.sh --long    10 minutes per target (FUZZ_SECONDS to
#                                  change it); afterwards the inputs that add
#                                  coverage are merged into fuzz/corpus
#
# Exits non-zero when a target fails to build or finds a crash, a leak or a
# model mismatch; the reproducer is left in build-fuzz/artifacts/.
set -euo pipefail
usage() { echo "usage: bash scripts/fuzz.sh [--short|--long]    (default: --short)"; }
mode=${1:---short}
case "$mode" in
  -h|--help) usage; exit 0 ;;
  --short) seconds=${FUZZ_SECONDS:-30} ;;
  --long) seconds=${FUZZ_SECONDS:-600} ;;
  *) echo "fuzz.sh: unknown argument '$mode'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "fuzz.sh: one mode at most, not $#: $*" >&2; usage >&2; exit 2
fi
cd "$(dirname "$0")/.."

bash scripts/setup.sh clang
targets=(prefix_from_string relative_prefix basename concat)
build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ! cmake --build "$build" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" \
    >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

artifacts=$build/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

# One job per target, all in parallel; with fewer cores than targets libFuzzer
# simply gets less time each, which a short run can afford.
run_target() { # name
  local name=$1 work=$scratch/$1
  mkdir -p "$work"
  # The first corpus directory receives new inputs: a scratch one, so that
  # the committed seeds change only through the --long merge below.
  "$build/fuzz_$name" "$work" "fuzz/corpus/$name" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$name-" -print_final_stats=1 \
    >"$scratch/$name.log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.log")
    echo "fuzz_$t: ok, ${runs:-?} inputs in ${seconds}s"
  else
    failed=1
    echo "fuzz_$t: FAILED; log follows, reproducer in $artifacts/" >&2
    tail -n 60 "$scratch/$t.log" >&2
  fi
done
[ "$failed" = 0 ] || exit 1

if [ "$mode" = --long ]; then
  # Keep the committed corpus small: only inputs that add coverage.
  for t in "${targets[@]}"; do
    "$build/fuzz_$t" -merge=1 -max_len=4096 "fuzz/corpus/$t" "$scratch/$t" \
      >"$scratch/$t.merge.log" 2>&1
    echo "fuzz_$t: corpus now $(find "fuzz/corpus/$t" -type f | wc -l) files," \
      "$(du -sb "fuzz/corpus/$t" | cut -f1) bytes"
  done
fi
