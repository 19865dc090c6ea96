# Helpers of the Bazel tests (sourced after tests/package/common.sh and
# common.sh): Debian's Bazel run offline, everything it writes kept in a
# directory of the test's, and a workspace whose tool-chain archives with
# the kiln-ar of a Kiln tree: a C library and a C++ library of two sources
# each, a program and a cc_test.

BAZEL_RULES=/usr/share/bazel/rules

# bazel_need_tools: skips the test, saying what is missing, without the
# real plug-in or Debian's Bazel packages.
bazel_need_tools() {
  e2e_skip_without_lto
  local need
  for need in bazel jq "$BAZEL_RULES/cc/WORKSPACE" "$BAZEL_RULES/java/WORKSPACE" "$@"; do
    [ -e "$need" ] || command -v "$need" >/dev/null ||
      skip "$need is missing: Debian's packages cannot be installed here (scripts/setup.sh bazel)"
  done
}

# bazel_startup <dir>: Bazel's startup options for an output user root,
# output base and JVM temporary files under <dir>, in BAZEL_STARTUP. The
# server stops by itself after 30 idle seconds, should the test be killed
# before bazel_stop.
bazel_startup() {
  BAZEL_STARTUP=(--nohome_rc --output_user_root="$1/root" --output_base="$1/base"
    --max_idle_secs=30 --host_jvm_args=-Djava.io.tmpdir="$1/tmp"
    --host_jvm_args=-XX:-UsePerfData)
}

# bazel_in <dir> <workspace> <bazel arguments...>: Bazel in <workspace>
# with the startup options of bazel_startup <dir>.
bazel_in() {
  local dir=$1 ws=$2
  shift 2
  mkdir -p "$dir/tmp"
  bazel_startup "$dir"
  (cd "$ws" && exec bazel "${BAZEL_STARTUP[@]}" "$@")
}

# process_running <pid>: the process exists and has not ended (kill -0 also
# holds for a zombie). A process that has ended but is not reaped yet counts
# as ended: where nothing reaps orphans, as in the PID namespace of sbuild's
# unshare mode, whose first process never waits for them, an ended server
# or nginx stays a zombie.
process_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# bazel_stop <dir> <workspace>: stops the server of that output base, when
# there is one; never fails, as it runs in the tests' cleanup. The Bazel
# client waits for the server's process to go, which a zombie never does,
# so the wait ends as soon as the server has ended, whether reaped or not
# (at most 60 s).
bazel_stop() {
  local pid client i
  [ -d "$1/base" ] || return 0
  pid=$(cat "$1/base/server/server.pid.txt" 2>/dev/null) || pid=
  # Started here, not through bazel_in, so that $! is the client itself.
  bazel_startup "$1"
  (cd "$2" && exec bazel "${BAZEL_STARTUP[@]}" shutdown) >/dev/null 2>&1 &
  client=$!
  for i in $(seq 600); do
    process_running "$client" || break
    if [ -n "$pid" ] && ! process_running "$pid"; then break; fi
    sleep 0.1
  done
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  return 0
}

# bazel_compiler_includes: the compiler's include directories, one a line,
# without "..".
bazel_compiler_includes() {
  local dir
  echo | "$E2E_CC" -E -xc++ - -v 2>&1 |
    sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' | sed '1d;$d' |
    while read -r dir; do realpath -ms "$dir"; done
}

# bazel_workspace <workspace> <tree> <compiler> <rc-lines>: the workspace,
# with the Kiln <tree> as @kiln, the compiler <compiler> described by
# kiln_compiler() (with gold and the real plug-in as extra files) and the
# tool-chain //toolchain:lto. <rc-lines> end the .bazelrc.
bazel_workspace() {
  local ws=$1 tree=$2 compiler=$3 rc=$4 includes dir
  includes=$(bazel_compiler_includes)
  [ -n "$includes" ] || fail "cannot read the include directories of $E2E_CC"
  mkdir -p "$ws/third_party"
  # Bazel 4's own C++ rules load @rules_cc, whose Debian copy is newer than
  # that Bazel: a copy in the workspace, with the tool-chain type named the
  # way Bazel 4 can.
  cp -r "$BAZEL_RULES/cc" "$ws/third_party/rules_cc"
  chmod -R u+w "$ws/third_party/rules_cc"
  local f
  for f in cc_flags_supplier compiler_flag; do
    sed -i -e 's/, "use_cpp_toolchain")/)/' \
      -e 's|toolchains = use_cpp_toolchain(),|toolchains = ["@bazel_tools//tools/cpp:toolchain_type"],|' \
      "$ws/third_party/rules_cc/cc/private/rules_impl/$f.bzl"
  done
  ! grep -rq use_cpp_toolchain "$ws/third_party/rules_cc" || fail "rules_cc still needs use_cpp_toolchain"
  # cc_test refers to the coverage tools, never run here.
  mkdir -p "$ws/third_party/coverage"
  echo 'workspace(name = "remote_coverage_tools")' >"$ws/third_party/coverage/WORKSPACE"
  cat >"$ws/third_party/coverage/BUILD" <<'EOF'
package(default_visibility = ["//visibility:public"])
filegroup(name = "coverage_report_generator")
filegroup(name = "lcov_merger")
EOF
  echo third_party >"$ws/.bazelignore"

  cat >"$ws/WORKSPACE" <<EOF
workspace(name = "kiln_e2e")
local_repository(name = "kiln", path = "$tree")
load("@kiln//:kiln.bzl", "kiln_compiler")
kiln_compiler(
    name = "kiln_e2e_cc",
    compiler = "$compiler",
    extra_files = ["$(command -v ld.gold)", "$E2E_PLUGIN"],
)
local_repository(name = "rules_cc", path = "third_party/rules_cc")
local_repository(name = "rules_java", path = "$BAZEL_RULES/java")
local_repository(name = "remote_coverage_tools", path = "third_party/coverage")
register_toolchains("//toolchain:lto")
EOF
  # The system's configuration turns --sandbox_debug on, which keeps every
  # sandbox. "sandboxed" is the best sandbox Bazel registered here:
  # linux-sandbox, or processwrapper-sandbox where namespaces are refused (a
  # package build's root); naming linux-sandbox there is an error.
  cat >"$ws/.bazelrc" <<EOF
build --incompatible_enable_cc_toolchain_resolution
build --repo_env=BAZEL_DO_NOT_DETECT_CPP_TOOLCHAIN=1
build --nosandbox_debug
build --spawn_strategy=sandboxed
build --jobs=4 --color=no --curses=no --show_progress_rate_limit=30
test --test_output=errors
$rc
EOF

  mkdir -p "$ws/toolchain"
  {
    echo 'load("@kiln//:kiln.bzl", "kiln_cc_toolchain")'
    echo 'kiln_cc_toolchain('
    echo '    name = "lto",'
    echo '    compiler_files = "@kiln_e2e_cc//:files",'
    echo '    compile_flags = ["-O2", "-flto"],'
    echo '    link_flags = ["-fuse-ld=gold", "-flto", "-lstdc++"],'
    echo '    include_directories = ['
    while read -r dir; do echo "        \"$dir\","; done <<<"$includes"
    echo '    ],'
    echo ')'
  } >"$ws/toolchain/BUILD"

  mkdir -p "$ws/shapes" "$ws/label" "$ws/app"
  cat >"$ws/shapes/BUILD" <<'EOF'
cc_library(
    name = "shapes",
    srcs = ["area.c", "perimeter.c"],
    hdrs = ["shapes.h"],
    visibility = ["//visibility:public"],
)
EOF
  cat >"$ws/shapes/shapes.h" <<'EOF'
#ifdef __cplusplus
extern "C" {
#endif
int shape_area(int w, int h);
int shape_perimeter(int w, int h);
extern int shape_calls;
#ifdef __cplusplus
}
#endif
EOF
  cat >"$ws/shapes/area.c" <<'EOF'
#include "shapes/shapes.h"
int shape_calls = 0;
int shape_area(int w, int h) { shape_calls++; return w * h; }
EOF
  cat >"$ws/shapes/perimeter.c" <<'EOF'
#include "shapes/shapes.h"
static int twice(int x) { return 2 * x; }
int shape_perimeter(int w, int h) { shape_calls++; return twice(w + h); }
EOF
  cat >"$ws/label/BUILD" <<'EOF'
cc_library(
    name = "label",
    srcs = ["label.cc", "unit.cc"],
    hdrs = ["label.h"],
    visibility = ["//visibility:public"],
)
EOF
  cat >"$ws/label/label.h" <<'EOF'
#include <string>
namespace label {
std::string text(const std::string& what, int value);
std::string unit();
}
EOF
  cat >"$ws/label/label.cc" <<'EOF'
#include "label/label.h"
namespace label {
std::string text(const std::string& what, int value) {
  return what + " " + std::to_string(value) + " " + unit();
}
}
EOF
  cat >"$ws/label/unit.cc" <<'EOF'
#include "label/label.h"
namespace label {
std::string unit() { return "cm"; }
}
EOF
  cat >"$ws/app/BUILD" <<'EOF'
cc_binary(name = "shapes_demo", srcs = ["main.cc"], deps = ["//label", "//shapes"])
cc_test(name = "shapes_test", srcs = ["shapes_test.cc"], deps = ["//label", "//shapes"])
EOF
  cat >"$ws/app/main.cc" <<'EOF'
#include <cstdio>
#include "label/label.h"
#include "shapes/shapes.h"
int main() {
  std::printf("%s\n", label::text("area", shape_area(3, 4)).c_str());
  std::printf("%s\n", label::text("perimeter", shape_perimeter(3, 4)).c_str());
  return 0;
}
EOF
  cat >"$ws/app/shapes_test.cc" <<'EOF'
#include "label/label.h"
#include "shapes/shapes.h"
int main() {
  if (shape_area(2, 5) != 10 || shape_perimeter(2, 5) != 14) return 1;
  if (label::text("side", 2) != "side 2 cm") return 1;
  return shape_calls == 2 ? 0 : 1;
}
EOF
}

# The archives the workspace makes, below bazel-bin.
BAZEL_ARCHIVES="shapes/libshapes.a label/liblabel.a"

# bazel_archive_spawns <log>: the archive actions of an execution log
# (Bazel writes one JSON object a spawn), one compact line each.
bazel_archive_spawns() {
  jq -c 'select(any(.listedOutputs[]?; endswith(".a")))' "$1"
}

# bazel_kinds <log>: "<kind> <hit>" a spawn, kind the mnemonic, with
# CppLink split by its output (Bazel 4 names archive actions CppLink too):
# CppLink/archive for a static library, CppLink/link otherwise; hit is
# true when the remote cache served it.
bazel_kinds() {
  jq -r '(if .mnemonic == "CppLink" then
            (if any(.listedOutputs[]?; endswith(".a")) then "CppLink/archive" else "CppLink/link" end)
          else .mnemonic end) + " " + ((.remoteCacheHit // false) | tostring)' "$1"
}
