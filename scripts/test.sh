#!/usr/bin/env bash
# Build Kiln and run every test: once in a normal build (g++), once in a
# normal build configured with a real plug-in (KILN_PLUGIN; every plug-in
# file must stay byte-identical), once with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang); then short fuzzing runs,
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

# No test may change a plug-in file: the host's LLVM gold plug-in, nor the
# read-only copy of it that the build configured with KILN_PLUGIN installs
# links to. Their checksums, taken now, are compared after each build's run.
system_plugin=/usr/lib/llvm-14/lib/LLVMgold.so
plugin_build=build-plugin
mkdir -p "$plugin_build"
rm -f "$plugin_build/LLVMgold-copy.so"
cp "$system_plugin" "$plugin_build/LLVMgold-copy.so"
chmod a-w "$plugin_build/LLVMgold-copy.so"
plugin_sums=$(sha256sum "$system_plugin" "$PWD/$plugin_build/LLVMgold-copy.so")
check_plugins() {
  sha256sum --quiet -c <<<"$plugin_sums" ||
    { echo "FAIL: the tests changed a plug-in file (see above)" >&2; exit 1; }
}

echo "== normal build =="
run_suite build
check_plugins
echo "== normal build configured as the README advises: KILN_PLUGIN, a real plug-in =="
# Without the sanitized test copies and the library's LTO builds: they test
# library code that does not depend on the plug-in setting, and the first
# build ran them already.
run_suite "$plugin_build" -DKILN_PLUGIN="$PWD/$plugin_build/LLVMgold-copy.so" -DKILN_BUILD_BENCH=OFF \
  -DKILN_ASAN_COPIES=OFF -DKILN_TEST_LTO_BUILDS=OFF
check_plugins
# The sanitizer build uses clang, so that both compilers build and pass
# every test on every run (the normal build is g++'s).
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (clang) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DKILN_SANITIZE=ON -DKILN_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
echo "== fuzzing, short runs (scripts/fuzz.sh --short) =="
bash scripts/fuzz.sh --short
echo "== valgrind memcheck, descriptors tracked (scripts/valgrind.sh) =="
bash scripts/valgrind.sh build
echo "== static analysis: clang-tidy, cppcheck (scripts/analyze.sh) =="
bash scripts/analyze.sh build
check_plugins
echo "== summary: the three test builds, fuzzing, valgrind and analysis passed; plug-in files unchanged =="
echo "tests: $passed passed, 0 failed"

