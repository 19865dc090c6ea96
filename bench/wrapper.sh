#!/usr/bin/env bash
# Build and run the wrapper benchmark: kiln-ar (static and dynamic) against
# a bare vfork+execv+waitpid launcher, a two-line shell script and the tool
# alone, with a tiny static tool and with the host's ar; then with LLVM's
# gold plug-in on LTO objects (ar t, ar rcs of 15 objects) and a clean LTO
# build of a client project through the wrappers against AR="ar --plugin P".
# Prints the tables; method and figures: docs/bench-wrapper.md.
#
#   bash bench/wrapper.sh [rounds-tiny [rounds-ar [rounds-create [rounds-build]]]]
#                                          (defaults 2000 300 200 30)
#
# Build directory: $KILN_BENCH_BUILD, default build-bench-wrapper.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KILN_BENCH_BUILD:-build-bench-wrapper}
# clang and LLVM's gold plug-in for the LTO sets (skipped when they cannot
# be had).
bash scripts/setup.sh lto >/dev/null 2>&1 || echo "(clang or LLVM's gold plug-in cannot be installed)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BUILD_TESTS=OFF \
  -DKILN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target wrapper_bench >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
exec "$build/bench/wrapper_bench" "$@"
