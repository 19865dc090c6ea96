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
#     on PATH: the archive is byte-identical and the decoy never runs
#     (e2e.bazel_remote_exec runs them on a real worker; this stays for
#     the Debian package build, which leaves that test out, and for the
#     empty PATH, which a real worker's actions never have);
#   - the same workspace with the tree's plain ar copy as the archiver
#     fails at the link; a tree without its copy of ar is refused before
#     anything runs, and so are tool-chains with an empty compiler_files or
#     a compiler other than the one kiln_compiler() described;
#   - after bazel clean, a build from the disk cache: the archive actions
#     are cache hits and the archives byte-identical to the first build's.
# Everything Bazel writes (output base, disk cache, its JVM's temporary
# files) stays in the work directory; the server is stopped at the end.
# Usage: bazel_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
source "$here/bazel_common.sh"
new_workdir
bazel_need_tools

T=$KILN_TRIPLE
W=$WORK
ws=$W/ws
started=$SECONDS

bz() { bazel_in "$W/bazel" "$ws" "$@"; }
stop_bazel() {
  set +e
  bazel_stop "$W/bazel" "$ws"
  rm -rf "$W"
}
trap stop_bazel EXIT

# ---- The Kiln tree and the workspace ----------------------------------------
tree=$W/kiln
e2e_tree "$KILN_INSTALL_TREE/prefix" "$tree" real || fail "cannot make the tree"
for f in BUILD.bazel WORKSPACE MODULE.bazel kiln.bzl; do
  [ -f "$tree/$f" ] || fail "the installed tree has no $f"
done
mkdir -p "$ws"
bazel_workspace "$ws" "$tree" "$(command -v "$E2E_CC")" "build --disk_cache=$W/disk-cache"
archives=$BAZEL_ARCHIVES
nm_plain=$tree/$KILN_TOOL_DIR/nm
archive_spawns() { bazel_archive_spawns "$@"; }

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

# Every compile and link has the compiler's files among its inputs: the
# driver as the tool-chain names it, the libraries it loads, its version.
cc_path=$(command -v "$E2E_CC")
checked=0
while IFS=$'\t' read -r mnemonic out inputs; do
  checked=$((checked + 1))
  for want in "root$cc_path" version.txt $(ldd "$cc_path" | awk '$2 == "=>" { print "root" $3 }' | head -3); do
    [[ " $inputs " == *" external/kiln_e2e_cc/$want "* ]] || fail "$mnemonic of $out: input external/kiln_e2e_cc/$want missing"
  done
done < <(jq -r 'select(.mnemonic == "CppCompile" or (.mnemonic == "CppLink" and all(.listedOutputs[]; endswith(".a") | not)))
                | [.mnemonic, .listedOutputs[0], ([.inputs[].path] | join(" "))] | @tsv' "$W/exec1.json")
expect_eq "compiles and links checked for the compiler's files" 8 "$checked"
echo "compiler files in each compile and link: $(jq -r 'select(.mnemonic == "CppCompile") | [.inputs[].path | select(startswith("external/kiln_e2e_cc/"))] | length' "$W/exec1.json" | sort -u | tr '\n' ' ')"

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

# ---- 4. A tree without its own ar ---------------------------------------------
# Its kiln-ar would run the T-ar of each machine's PATH, which no key holds.
bare=$W/kiln-bare
cp -a "$tree" "$bare"
rm "$bare/$KILN_TOOL_DIR/ar"
if bz build --override_repository=kiln="$bare" //app:shapes_demo >"$W/bare.out" 2>&1; then
  fail "the build with a tree without its copy of ar ran"
fi
expect_contains "tree without ar" "has no copy of ar in its tool directory" "$(cat "$W/bare.out")"
echo "tree without its ar: refused ($(grep -o 'Error in fail: the Kiln tree [^ ]* has no copy of ar' "$W/bare.out" | head -1))"

# ---- 5. Tool-chains whose compiler would be in no key, or the wrong one -------
# Each case: a kiln_cc_toolchain() of its own in a package made for this
# step, and the message its analysis must fail with (none: it must pass).
mkdir -p "$ws/cases"
echo 'int unused;' >"$ws/cases/file.c"
cat >"$ws/cases/BUILD" <<EOF
load("@kiln//:kiln.bzl", "kiln_cc_toolchain")
filegroup(name = "nothing")
filegroup(name = "own", srcs = ["file.c"])
kiln_cc_toolchain(name = "other_compiler", compiler = "/bin/true", compiler_files = "@kiln_e2e_cc//:files")
kiln_cc_toolchain(name = "empty_files", compiler = "$(command -v "$E2E_CC")", compiler_files = ":nothing")
kiln_cc_toolchain(name = "no_compiler", compiler_files = ":own")
kiln_cc_toolchain(name = "own_files", compiler = "$(command -v "$E2E_CC")", compiler_files = ":own")
kiln_cc_toolchain(name = "same_compiler", compiler = "$(command -v "$E2E_CC")", compiler_files = "@kiln_e2e_cc//:files")
EOF
while read -r case message; do
  if bz build --nobuild "//cases:${case}_config" >"$W/case.out" 2>&1; then
    [ -z "$message" ] || fail "tool-chain $case: accepted, expected [$message]"
  else
    [ -n "$message" ] || { tail -20 "$W/case.out"; fail "tool-chain $case: refused"; }
    expect_contains "tool-chain $case" "$message" "$(cat "$W/case.out")"
  fi
done <<'EOF'
other_compiler '/bin/true' is not the compiler
empty_files holds no file: the compiler would be in no action's key
no_compiler holds no kiln_compiler() description: give compiler as well
own_files
same_compiler
EOF
rm -r "$ws/cases"
echo "tool-chains with an empty compiler_files or another compiler than described: refused"

# ---- 6. From the disk cache after bazel clean --------------------------------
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
