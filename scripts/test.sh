#!/usr/bin/env bash
# Build Kiln and run every test: once in a normal build (g++); the tests of
# the installed product once more in a build configured with a real
# plug-in (KILN_PLUGIN; every plug-in file must stay byte-identical); once
# with AddressSanitizer and UndefinedBehaviorSanitizer (clang); then short
# fuzzing runs, the process-execution tests under valgrind, and static
# analysis. Exits non-zero when any stage finds something. Ends with the
# time each stage took.
set -euo pipefail
usage() { echo "usage: bash scripts/test.sh    (no arguments)"; }
case "${1:-}" in
  '') ;;
  -h|--help) usage; exit 0 ;;
  *) echo "test.sh: takes no arguments, not '$1'" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh clang valgrind tidy lto meson autotools cross

# Each stage's time, for the summary: where the time of the command goes.
times=()
stage() { # title
  [ -z "${stage_title:-}" ] || times+=("$((SECONDS - stage_start)) s  $stage_title")
  stage_title=$1 stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1 =="
}

# A test's time limit only catches a hang: the longest tests (builds of
# client projects, of Kiln itself) take up to about ten minutes on a busy
# 2-core machine, so the limit is far above that.
test_timeout=2400

run_suite() { # build-dir build-target ctest-args -- cmake-args...
  local dir=$1 target=$2 selection=$3; shift 4
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
  # shellcheck disable=SC2086  # the selection is a list of ctest arguments
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure \
    --timeout "$test_timeout" $selection | tee "$dir/ctest-summary.log"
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

stage "normal build"
run_suite build all "" --
check_plugins
# The programs, libraries and tests of the plug-in build are compiled
# exactly as in the first build (KILN_PLUGIN reaches only the install
# rules), so it builds only the product and runs the tests of the
# installed tree: the package tests, without those that build Kiln in a
# directory of their own with settings of their own (label own-build).
# The end-to-end tests replace the installed plug-in entry with the one
# they test (tests/e2e/common.sh, e2e_tree), so the setting does not reach
# them either; they ran in the first build.
stage "normal build configured as the README advises: KILN_PLUGIN, a real plug-in; the tests of the installed tree"
run_suite "$plugin_build" kiln_product "-L ^package$ -LE ^own-build$" -- \
  -DKILN_PLUGIN="$PWD/$plugin_build/LLVMgold-copy.so" -DKILN_BUILD_BENCH=OFF \
  -DKILN_ASAN_COPIES=OFF
check_plugins
# The sanitizer build uses clang, so that both compilers build and pass
# every test on every run (the normal build is g++'s).
stage "AddressSanitizer + UndefinedBehaviorSanitizer build (clang)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan all "" -- -DKILN_SANITIZE=ON -DKILN_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
stage "fuzzing, short runs (scripts/fuzz.sh --short)"
bash scripts/fuzz.sh --short
stage "valgrind memcheck, descriptors tracked (scripts/valgrind.sh)"
bash scripts/valgrind.sh build
stage "static analysis: clang-tidy, cppcheck (scripts/analyze.sh)"
bash scripts/analyze.sh build
check_plugins
stage ""
echo "== summary: the three test builds, fuzzing, valgrind and analysis passed; plug-in files unchanged =="
printf '%s\n' "${times[@]}"
echo "$SECONDS s  in all, $jobs cores"
echo "tests: $passed passed, 0 failed"
