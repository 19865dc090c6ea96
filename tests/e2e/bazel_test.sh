# The installed tree as a Bazel repository (Debian's Bazel, offline): a
# workspace made here adds a copy of the tree (real plug-in, isolated tool
# copies) with local_repository and makes its tool-chain with the tree's
# kiln_cc_toolchain(): clang -flto, gold, kiln-ar as the archiver. Checks:
#   - a C and a C++ library (two sources each), a program and a cc_test
#     build and pass in a sandbox (linux-sandbox, or processwrapper-sandbox
#     where the kernel refuses namespaces; the log says which ran); every
#     archive was made by kiln-ar, its members are bitcode and its index
#     holds exactly their defined globals; the program prints its lines;
#   - a remote worker, simulated: each archive action of the execution log
#     rerun in a fresh directory that holds only its declared inputs, as
#     regular files, with an empty PATH, and again with a decoy T-ar first
#     on PATH: the archive is byte-identical and the decoy never runs;
#   - the same workspace with the tree's plain ar copy as the archiver
#     fails at the link;
#   - after bazel clean, a build from the disk cache: the archive actions
#     are cache hits and the archives byte-identical to the first build's.
# Everything Bazel writes (output base, disk cache, its JVM's temporary
# files) stays in the work directory; the server is stopped at the end.
# Usage: bazel_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
new_workdir

e2e_skip_without_lto
rules=/usr/share/bazel/rules
for need in bazel jq "$rules/cc/WORKSPACE" "$rules/java/WORKSPACE"; do
  [ -e "$need" ] || command -v "$need" >/dev/null ||
    skip "$need is missing: Debian's Bazel packages cannot be installed here (scripts/setup.sh bazel)"
done

T=$KILN_TRIPLE
W=$WORK
ws=$W/ws
started=$SECONDS

# ---- Bazel, kept inside the work directory --------------------------------
mkdir -p "$W/tmp" "$ws"
bz() {
  (cd "$ws" && bazel --nohome_rc --output_user_root="$W/bazel-root" \
    --output_base="$W/bazel-base" --max_idle_secs=300 \
    --host_jvm_args=-Djava.io.tmpdir="$W/tmp" --host_jvm_args=-XX:-UsePerfData "$@")
}
stop_bazel() {
  [ -d "$W/bazel-base" ] && bz shutdown >/dev/null 2>&1
  rm -rf "$W"
}
trap stop_bazel EXIT

# ---- The Kiln tree and the workspace ----------------------------------------
tree=$W/kiln
e2e_tree "$KILN_INSTALL_TREE/prefix" "$tree" real || fail "cannot make the tree"
for f in BUILD.bazel WORKSPACE MODULE.bazel kiln.bzl; do
  [ -f "$tree/$f" ] || fail "the installed tree has no $f"
done
# Bazel 4's own C++ rules load @rules_cc, whose Debian copy is newer than
# that Bazel: a copy in the workspace, with the tool-chain type named the
# way Bazel 4 can.
mkdir -p "$ws/third_party"
cp -r "$rules/cc" "$ws/third_party/rules_cc"
chmod -R u+w "$ws/third_party/rules_cc"
for f in cc_flags_supplier compiler_flag; do
  sed -i -e 's/, "use_cpp_toolchain")/)/' \
    -e 's|toolchains = use_cpp_toolchain(),|toolchains = ["@bazel_tools//tools/cpp:toolchain_type"],|' \
    "$ws/third_party/rules_cc/cc/private/rules_impl/$f.bzl"
done
grep -rq use_cpp_toolchain "$ws/third_party/rules_cc" && fail "rules_cc still needs use_cpp_toolchain"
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
local_repository(name = "rules_cc", path = "third_party/rules_cc")
local_repository(name = "rules_java", path = "$rules/java")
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
build --disk_cache=$W/disk-cache
build --jobs=4 --color=no --curses=no --show_progress_rate_limit=30
test --test_output=errors
EOF

# The compiler's include directories, which Bazel must know.
includes=$(echo | "$E2E_CC" -E -xc++ - -v 2>&1 |
  sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' | sed '1d;$d')
[ -n "$includes" ] || fail "cannot read the include directories of $E2E_CC"
mkdir -p "$ws/toolchain"
{
  echo 'load("@kiln//:kiln.bzl", "kiln_cc_toolchain")'
  echo 'kiln_cc_toolchain('
  echo '    name = "lto",'
  echo "    compiler = \"$(command -v "$E2E_CC")\","
  echo '    compile_flags = ["-O2", "-flto"],'
  echo '    link_flags = ["-fuse-ld=gold", "-flto", "-lstdc++"],'
  echo '    include_directories = ['
  while read -r dir; do echo "        \"$(realpath -ms "$dir")\","; done <<<"$includes"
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
archives="shapes/libshapes.a label/liblabel.a"
nm_plain=$tree/$KILN_TOOL_DIR/nm

# The archive actions of an execution log (Bazel writes one JSON object a
# spawn), one compact line each.
archive_spawns() { # log
  jq -c 'select(any(.listedOutputs[]?; endswith(".a")))' "$1"
}

# ---- 1. Build and test through kiln-ar ---------------------------------------
t0=$SECONDS
bz test --execution_log_json_file="$W/exec1.json" //... >"$W/build1.out" 2>&1 ||
  { tail -60 "$W/build1.out"; fail "bazel test through kiln-ar failed"; }
echo "build and test: $((SECONDS - t0)) s (Bazel's start included)"
expect_contains "bazel test" "//app:shapes_test" "$(grep PASSED "$W/build1.out")"
bin=$(bz info bazel-bin 2>/dev/null)
execroot=$(bz info execution_root 2>/dev/null)
expect_eq "program output" $'area 12 cm\nperimeter 14 cm' "$("$bin/app/shapes_demo")"
runners=$(jq -r '.runner' "$W/exec1.json" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')
echo "spawns ran in: $runners"
bad=$(jq -r 'select(.runner != "linux-sandbox" and .runner != "processwrapper-sandbox") | .mnemonic + " " + .runner' "$W/exec1.json")
[ -z "$bad" ] || fail "spawns outside a sandbox: $bad"

mkdir "$W/first"
expect_eq "archive actions" 2 "$(archive_spawns "$W/exec1.json" | wc -l)"
for a in $archives; do
  cp "$bin/$a" "$W/first/${a##*/}"
  e2e_check_index "$bin/$a" "$nm_plain" || fail "$a: wrong index"
  for member in $(ar t "$bin/$a"); do
    ar p "$bin/$a" "$member" >"$W/member.o"
    e2e_is_bitcode "$W/member.o" || fail "$a: $member is not bitcode"
  done
  spawn=$(archive_spawns "$W/exec1.json" | jq -c --arg out "${a##*/}" 'select(any(.listedOutputs[]; endswith("/" + $out)))')
  # kiln-ar @<archive>-2.params, the file holding rcsD, the archive, the
  # objects.
  expect_eq "$a: archiver" "external/kiln/bin/kiln-ar" "$(jq -r '.commandArgs[0]' <<<"$spawn")"
  params=$(jq -r '.commandArgs[1:] | join(" ")' <<<"$spawn")
  [[ $params == @*/${a##*/}-2.params ]] || fail "$a: archiver arguments [$params]"
  expect_eq "$a: parameter file" "rcsD $(jq -r '.listedOutputs[0]' <<<"$spawn")" \
    "$(head -2 "$execroot/${params#@}" | tr '\n' ' ' | sed 's/ $//')"
  echo "$a: $(sha256sum <"$bin/$a" | cut -c1-64) $(e2e_armap "$bin/$a" "$nm_plain" | wc -l) indexed symbols"
done

# ---- 2. A remote worker ------------------------------------------------------
# It receives the declared inputs of the action, files only, and runs the
# logged command in their directory with the logged environment, PATH set
# as it has it.
decoy=$W/decoy/bin
mkdir -p "$decoy"
printf '#!/bin/sh\necho "$0 $*" >>"%s"\nexec "%s" "$@"\n' "$W/decoy.log" "$tree/$KILN_TOOL_DIR/ar" >"$decoy/$T-ar"
chmod +x "$decoy/$T-ar"
n=0
while IFS= read -r spawn; do
  n=$((n + 1))
  box=$W/worker$n
  mkdir "$box"
  while IFS=$'\t' read -r path hash; do
    mkdir -p "$(dirname "$box/$path")"
    cp -L "$execroot/$path" "$box/$path" || fail "input $path cannot be copied"
    expect_eq "digest of input $path" "$hash" "$(sha256sum <"$box/$path" | cut -c1-64)"
  done < <(jq -r '.inputs[] | [.path, .digest.hash] | @tsv' <<<"$spawn")
  out=$(jq -r '.actualOutputs[0].path' <<<"$spawn")
  want=$(jq -r '.actualOutputs[0].digest.hash' <<<"$spawn")
  mapfile -t cmd < <(jq -r '.commandArgs[]' <<<"$spawn")
  mapfile -t envs < <(jq -r '.environmentVariables[] | select(.name != "PATH") | .name + "=" + .value' <<<"$spawn")
  for path_value in "" "$decoy:/usr/bin:/bin"; do
    rm -f "$box/$out"
    mkdir -p "$(dirname "$box/$out")"
    (cd "$box" && env -i "${envs[@]}" PATH="$path_value" "${cmd[@]}") >"$W/worker.out" 2>&1 ||
      { cat "$W/worker.out"; fail "worker: ${cmd[*]} with PATH='$path_value' failed; the tree's files it received: $(cd "$box" && find external -type f | sort | tr '\n' ' ')"; }
    [ ! -e "$W/decoy.log" ] || fail "worker: the decoy $T-ar on PATH ran: $(cat "$W/decoy.log")"
    expect_eq "worker: ${out##*/} with PATH='$path_value'" "$want" "$(sha256sum <"$box/$out" | cut -c1-64)"
  done
  echo "remote worker: ${out##*/} byte-identical from $(jq '.inputs | length' <<<"$spawn") declared inputs (empty PATH; decoy first on PATH not run)"
done < <(archive_spawns "$W/exec1.json")

# ---- 3. The tree's plain ar as the archiver ----------------------------------
plain=$W/kiln-plain
cp -a "$tree" "$plain"
rm "$plain/bin/kiln-ar"
cp "$tree/$KILN_TOOL_DIR/ar" "$plain/bin/kiln-ar"
if bz build --override_repository=kiln="$plain" //app:shapes_demo >"$W/plain.out" 2>&1; then
  fail "the build with the plain ar as archiver linked"
fi
expect_contains "plain ar build" "$E2E_NO_INDEX_MESSAGE" "$(cat "$W/plain.out")"
[ -z "$(e2e_armap "$bin/shapes/libshapes.a" "$nm_plain")" ] || fail "the plain ar made an index"
echo "plain ar as archiver: link failed: $(grep -m1 -F "$E2E_NO_INDEX_MESSAGE" "$W/plain.out" | sed 's/^.*: //')"

# ---- 4. From the disk cache after bazel clean --------------------------------
bz clean >/dev/null 2>&1 || fail "bazel clean"
t0=$SECONDS
bz build --execution_log_json_file="$W/exec2.json" //... >"$W/build2.out" 2>&1 ||
  { tail -40 "$W/build2.out"; fail "the build from the disk cache failed"; }
misses=$(archive_spawns "$W/exec2.json" | jq -r 'select(.remoteCacheHit != true) | .listedOutputs[0]')
[ -z "$misses" ] || fail "archive actions not taken from the disk cache: $misses"
expect_eq "archive actions from the cache" 2 "$(archive_spawns "$W/exec2.json" | wc -l)"
for a in $archives; do
  cmp "$W/first/${a##*/}" "$bin/$a" || fail "$a differs from the first build's"
done
echo "after bazel clean: $(jq -s 'map(select(.remoteCacheHit == true)) | length' "$W/exec2.json") of $(jq -s length "$W/exec2.json") spawns from the disk cache, archives byte-identical ($((SECONDS - t0)) s)"

echo "PASS ($((SECONDS - started)) s)"
