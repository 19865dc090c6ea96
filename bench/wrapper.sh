#!/usr/bin/env bash
# Build and run the wrapper benchmark: kiln-ar (static and dynamic) against
# a bare vfork+execv+waitpid launcher, a two-line shell script and the tool
# alone, with a tiny static tool and with the host's ar. Prints a table.
#
#   bash bench/wrapper.sh [rounds-tiny [rounds-ar]]      (defaults 2000 300)
#
# Build directory: $KILN_BENCH_BUILD, default build-bench-wrapper.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KILN_BENCH_BUILD:-build-bench-wrapper}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BUILD_TESTS=OFF \
  -DKILN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target wrapper_bench >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
exec "$build/bench/wrapper_bench" "$@"
