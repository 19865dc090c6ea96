#!/usr/bin/env bash
# Run every benchmark and write their results to docs/benchmarks.md, with a
# plot of the scaling runs in docs/benchmarks-scaling.png.
#
#   bash scripts/bench-all.sh            all benchmarks, results to docs/
#   bash scripts/bench-all.sh name ...   only these; the report goes to
#                                        stdout and docs/ stay as they are
#
# What counts as a benchmark:
#   - every program built from bench/ that no other benchmark target depends
#     on (helpers are attached with add_dependencies()); the build lists them
#     in <build>/bench/benchmarks.txt. Each is run without arguments.
#   - every script bench/*.sh holding the line "# bench-all: run"; it is run
#     as "bash bench/X.sh" from the top of the work tree.
# What a benchmark writes:
#   - stdout goes into docs/benchmarks.md under its name: markdown (any line
#     starting with '|') is copied as it is, other text is kept in a fenced
#     block. stderr is shown only when the benchmark fails.
#   - scaling runs: files <series>.dat in the directory $KILN_BENCH_DATA_DIR,
#     two columns "n ns-per-element", '#' lines are comments and the first
#     one is the series' title. Plain tables on stdout of the form
#         <title line>
#         n  <unit>
#         <n> <value>
#         ...
#     are taken as scaling series too.
# Environment: KILN_BENCH_BUILD (build directory, default build-bench),
# KILN_BENCH_TIMEOUT (seconds per benchmark, default 900).
set -euo pipefail
usage() { echo "usage: bash scripts/bench-all.sh [benchmark...]    (default: all, results to docs/)"; }
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "bench-all.sh: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD
build=${KILN_BENCH_BUILD:-build-bench}
limit=${KILN_BENCH_TIMEOUT:-900}
out_md=docs/benchmarks.md
out_png=docs/benchmarks-scaling.png
wanted=("$@")
# A name must be a program declared under bench/ (a name built from a
# variable stands for its pattern) or a benchmark script, before anything
# is built; which programs are benchmarks rather than helpers the
# configured build tells (below).
mapfile -t known < <(
  sed -n 's/^ *add_executable(\([^ )]*\).*/\1/p' bench/CMakeLists.txt bench/*.cmake |
    sed 's/\${[^}]*}/*/g'
  for script in bench/*.sh; do
    [ -f "$script" ] && grep -qx '# bench-all: run' "$script" && basename "$script" .sh
  done)
for name in "${wanted[@]}"; do
  found=0
  for pattern in "${known[@]}"; do
    # shellcheck disable=SC2053
    [[ $name == $pattern ]] && { found=1; break; }
  done
  [ $found = 1 ] || { echo "bench-all.sh: no benchmark named '$name' under bench/" >&2; usage >&2; exit 2; }
done
if [ ${#wanted[@]} -gt 0 ]; then
  out_md=/dev/stdout
  out_png=
fi

bash scripts/setup.sh >/dev/null
# clang and LLVM's gold plug-in for the wrapper benchmark's LTO sets.
bash scripts/setup.sh lto >/dev/null 2>&1 || true
have_gnuplot=1
bash scripts/setup.sh gnuplot >/dev/null 2>&1 || true
command -v gnuplot >/dev/null || have_gnuplot=0

work=$(mktemp -d "${TMPDIR:-/tmp}/kiln-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "bench-all: configuring $build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_SANITIZE=OFF \
  -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }

selected() { # name
  [ ${#wanted[@]} = 0 ] && return 0
  local w
  for w in "${wanted[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}

# name<TAB>command, in a stable order.
: >"$work/list"
if [ -f "$build/bench/benchmarks.txt" ]; then
  sort "$build/bench/benchmarks.txt" >>"$work/list"
fi
for script in bench/*.sh; do
  [ -f "$script" ] && grep -qx '# bench-all: run' "$script" || continue
  printf '%s\tbash %s\n' "$(basename "$script" .sh)" "$script" >>"$work/list"
done

failed=()
ran=()
mkdir -p "$work/results" "$work/data"
while IFS=$'\t' read -r name command; do
  [ -n "$name" ] && selected "$name" || continue
  if [[ $command != bash\ * ]]; then
    echo "bench-all: building $name" >&2
    if ! cmake --build "$build" -j 4 --target "$name" >"$work/build-$name.log" 2>&1; then
      cat "$work/build-$name.log" >&2
      failed+=("$name (build)")
      continue
    fi
  fi
  echo "bench-all: running $name" >&2
  mkdir -p "$work/data/$name"
  status=0
  # shellcheck disable=SC2086
  KILN_BENCH_DATA_DIR=$work/data/$name timeout "$limit" $command \
    >"$work/results/$name.out" 2>"$work/results/$name.err" || status=$?
  if [ $status != 0 ]; then
    echo "bench-all: $name failed with status $status" >&2
    tail -20 "$work/results/$name.err" >&2
    failed+=("$name (exit $status)")
  fi
  echo "$status" >"$work/results/$name.status"
  echo "$command" >"$work/results/$name.command"
  ran+=("$name")
done <"$work/list"

# Scaling series found in plain output: a title line, a header whose first
# word is "n", then rows that begin with two numbers.
for name in "${ran[@]}"; do
  awk -v dir="$work/data/$name" -v name="$name" '
    function close_series() { if (file != "") close(file); file = "" }
    $1 == "n" && NF >= 2 && prev != "" {
      close_series(); k++
      file = sprintf("%s/parsed-%02d.dat", dir, k)
      printf "# %s: %s (%s)\n", name, prev, $2 > file
      next
    }
    file != "" && $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9.eE+-]+$/ { print $1, $2 > file; next }
    { close_series(); if (NF > 0) prev = $0 }
  ' "$work/results/$name.out"
done

# ---- The plot ---------------------------------------------------------------
series=()
while IFS= read -r f; do
  [ "$(grep -cv '^#' "$f")" -ge 2 ] && series+=("$f")
done < <(find "$work/data" -name '*.dat' | sort)
plotted=0
if [ ${#series[@]} -gt 0 ] && [ $have_gnuplot = 1 ] && [ -n "$out_png" ]; then
  {
    echo "set terminal png size 1000,800"
    echo "set output '$root/$out_png'"
    echo "set title 'Cost per element against n (lower and flat is better)'"
    echo "set logscale xy"
    echo "set xlabel 'n'"
    echo "set ylabel 'ns per element (unit in the key)'"
    echo "set key below left Left reverse"
    echo "set termoption noenhanced"
    echo "set format x '10^%T'"
    echo "set grid"
    printf 'plot '
    sep=
    for f in "${series[@]}"; do
      title=$(grep -m1 '^#' "$f" | sed 's/^# *//; s/'"'"'//g')
      [ -n "$title" ] || title=$(basename "$f" .dat)
      printf "%s'%s' using 1:2 with linespoints title '%s'" "$sep" "$f" "$title"
      sep=', '
    done
    echo
  } >"$work/plot.gp"
  if gnuplot "$work/plot.gp" 2>"$work/gnuplot.err"; then
    plotted=1
  else
    cat "$work/gnuplot.err" >&2
  fi
fi

# ---- docs/benchmarks.md -------------------------------------------------------
{
  echo "# Benchmarks"
  echo
  echo "For contributors: the figures of the benchmarks under \`bench/\`, with the"
  echo "commit, date and machine they were measured on. Written by"
  echo "\`bash scripts/bench-all.sh\`; do not edit by hand."
  echo
  echo "- commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ' (with local changes)')"
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- machine: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "- build: RelWithDebInfo, $build"
  echo
  if [ $plotted = 1 ]; then
    echo "## Scaling"
    echo
    echo "![cost per element against n]($(basename "$out_png"))"
    echo
  elif [ ${#series[@]} -gt 0 ] && [ -n "$out_png" ]; then
    echo "(No plot: gnuplot could not be installed or failed.)"
    echo
  fi
  for name in "${ran[@]}"; do
    echo "## $name"
    echo
    echo "Command: \`$(cat "$work/results/$name.command")\`"
    echo
    status=$(cat "$work/results/$name.status")
    if [ "$status" != 0 ]; then
      echo "**Failed with status $status.**"
      echo
    fi
    if grep -q '^|' "$work/results/$name.out"; then
      cat "$work/results/$name.out"
    elif [ -s "$work/results/$name.out" ]; then
      echo '```text'
      cat "$work/results/$name.out"
      echo '```'
    else
      echo "(no output)"
    fi
    echo
  done
  if [ ${#ran[@]} = 0 ]; then
    echo "No benchmark was found."
  fi
} >"$out_md"

echo "bench-all: wrote $out_md$([ $plotted = 1 ] && echo " and $out_png")" >&2
if [ ${#wanted[@]} -gt 0 ] && [ ${#ran[@]} = 0 ] && [ ${#failed[@]} = 0 ]; then
  echo "bench-all: no benchmark named ${wanted[*]} (see $build/bench/benchmarks.txt)" >&2
  exit 2
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench-all: failed: ${failed[*]}" >&2
  exit 1
fi
