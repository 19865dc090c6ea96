#!/usr/bin/env bash
# Build Kiln and run every test: once in a normal build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer; then short fuzzing runs,
# the process-execution tests under valgrind, and static analysis. Exits
# non-zero when any stage finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh clang valgrind tidy lto meson autotools cross

run_suite() { # build-dir cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 \
    | tee "$dir/ctest-summary.log"
  # ctest only gets here when every test passed (pipefail): count them.
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' \
      "$dir/ctest-summary.log")
  passed=$((passed + ${n:-0}))
}
passed=0

echo "== normal build =="
run_suite build
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DKILN_SANITIZE=ON -DKILN_BUILD_BENCH=OFF
echo "== fuzzing, short runs (scripts/fuzz.sh --short) =="
bash scripts/fuzz.sh --short
echo "== valgrind memcheck, descriptors tracked (scripts/valgrind.sh) =="
bash scripts/valgrind.sh build
echo "== static analysis: clang-tidy, cppcheck (scripts/analyze.sh) =="
bash scripts/analyze.sh build
echo "== summary: both test builds, fuzzing, valgrind and analysis passed =="
echo "tests: $passed passed, 0 failed"

