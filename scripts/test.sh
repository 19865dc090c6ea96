#!/usr/bin/env bash
# Build Kiln and run every test: once in a normal build (g++); the tests of
# the installed product once more in a build configured with a real
# plug-in (KILN_PLUGIN; every plug-in file must stay byte-identical); once
# with AddressSanitizer and UndefinedBehaviorSanitizer (clang); then short
# fuzzing runs, the process-execution tests under valgrind, and static
# analysis. Exits non-zero when any stage finds something. Ends with the
# time each stage took and, as its last line, the counts of the tests ctest
# ran in the three builds: "N passed, M failed, K skipped".
#
# A skipped test fails the command, as a failed one or one that did not run
# does: a test skips when a tool it needs cannot be had, and the command is
# to show that every test ran. KILN_ALLOW_SKIPS=1 lets such tests skip (the
# fixtures that install the tools then let the tests go on without them),
# for a machine where a tool cannot be installed; CI never sets it.
set -euo pipefail
usage() {
  echo "usage: bash scripts/test.sh    (no arguments)"
  echo "  KILN_ALLOW_SKIPS=1: skipped tests (tools that cannot be had) do not fail the run"
}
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

# The counts come from ctest's results of each test (scripts/ctest-counts.sh);
# whatever ends the command, its last line gives them for the builds run so
# far.
source scripts/ctest-counts.sh
stage_counts=()
finish() {
  local status=$?
  if [ "$status" != 0 ]; then
    echo "FAIL: ${stage_title:-set-up} (exit status $status)"
  fi
  ctest_counts_line
}
trap finish EXIT

run_suite() { # build-dir build-target ctest-args -- cmake-args...
  local dir=$1 target=$2 selection=$3 status=0; shift 4
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
  local results=$PWD/$dir/ctest-results.xml
  rm -f "$results"
  # shellcheck disable=SC2086  # the selection is a list of ctest arguments
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure \
    --timeout "$test_timeout" --output-junit "$results" $selection || status=$?
  ctest_counts "$results" "tests of $dir" >"$dir/ctest-counts.log" || status=1
  cat "$dir/ctest-counts.log"
  stage_counts+=("$(head -1 "$dir/ctest-counts.log")")
  return "$status"
}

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

# The normal and sanitizer builds install no plug-in, on purpose (the
# tests put the one they test in place): a note, once, not the warning a
# user's configure without one gets.
echo "note: the normal and sanitizer builds are configured without a plug-in (-DKILN_NO_PLUGIN=ON); the second build installs a copy of LLVM's gold plug-in"
stage "normal build"
run_suite build all "" -- -DKILN_NO_PLUGIN=ON
check_plugins
# The programs, libraries and tests of the plug-in build are compiled
# exactly as in the first build (KILN_PLUGIN reaches only the install
# rules), so it builds only the product and runs the tests of the
# installed tree: the package tests, without those that build Kiln in a
# directory of their own with settings of their own (label own-build).
# CMAKE_SKIP_INSTALL_ALL_DEPENDENCY keeps it so: cpack's preinstall step
# (package.archive_tgz) would otherwise build target all, the tests too, in
# this directory while the other tests run.
# The end-to-end tests replace the installed plug-in entry with the one
# they test (tests/e2e/common.sh, e2e_tree), so the setting does not reach
# them either; they ran in the first build.
stage "normal build configured as the README advises: KILN_PLUGIN, a real plug-in; the tests of the installed tree"
run_suite "$plugin_build" kiln_product "-L ^package$ -LE ^own-build$" -- \
  -DKILN_PLUGIN="$PWD/$plugin_build/LLVMgold-copy.so" -DKILN_BUILD_BENCH=OFF \
  -DKILN_ASAN_COPIES=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
check_plugins
# The sanitizer build uses clang, so that both compilers build and pass
# every test on every run (the normal build is g++'s).
stage "AddressSanitizer + UndefinedBehaviorSanitizer build (clang)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan all "" -- -DKILN_SANITIZE=ON -DKILN_BUILD_BENCH=OFF -DKILN_NO_PLUGIN=ON \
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
printf '%s\n' "${stage_counts[@]}"
