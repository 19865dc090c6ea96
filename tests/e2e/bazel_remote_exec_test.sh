# Kiln's tool-chain under real remote execution: Bazel's own remote worker,
# compiled here from Debian's bazel-bootstrap-source, runs every action on
# a worker machine of its own (tests/e2e/remote_worker.sh: its own root
# file system, no /usr/lib/bfd-plugins, every ar, nm and ranlib of /usr/bin
# covered by a program that fails), each action in linux-sandbox with
# only its declared inputs and no network. Two clients, with their own
# Kiln trees, workspaces, output bases, HOME and PATH, build with
# --spawn_strategy=remote --noremote_local_fallback and
# --incompatible_strict_action_env. Checks:
#   1. client 1's clean build and test: every spawn ran remotely; each
#      archive's members are bitcode and its index holds exactly their
#      defined globals; the program prints its lines, the test passes;
#   2. client 2 gets every action from the worker's cache, archives
#      byte-identical to client 1's;
#   3. a tree whose ar_files lack the plug-in: the archive actions fail on
#      the worker with the wrapper's "Cannot find plugin", which reaches
#      the client, and nothing runs locally;
#   4. the tree's plain ar as the archiver: the archives come back without
#      an index and the link fails on the worker.
# Prints the spawns per mnemonic (CppLink split into archives and links),
# where they ran and the cache hits, the archive actions' inputs from the
# tree and the times.
#
# Everything runs in namespaces of the test's own: a network namespace
# with only the loopback interface (the worker listens on every address
# of its namespace, which has no other), and a PID namespace, so that
# when the test ends or is killed the kernel ends every process it
# started (worker, Bazel servers). A watcher removes the work directory
# when the test is killed outright.
# Usage: bazel_remote_exec_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
source "$here/bazel_common.sh"

worker_src=/usr/src/bazel-bootstrap/src/tools/remote/src/main/java
server_jar=/usr/share/bazel/A-server.jar
linux_sandbox=/usr/libexec/x86_64-linux-gnu/bazel/linux-sandbox

# ---- Outside: the namespaces ---------------------------------------------------
if [ "${1:-}" != --inside ]; then
  bazel_need_tools javac java ip unshare setpriv pivot_root "$worker_src" "$server_jar" "$linux_sandbox"
  # As root the namespaces need no user namespace; another user gets one
  # in which it is root (a Debian package build allows neither).
  ns=(--net --pid --fork --kill-child=KILL --mount --mount-proc)
  [ "$(id -u)" = 0 ] || ns=(--user --map-root-user "${ns[@]}")
  unshare "${ns[@]}" unshare --mount true 2>/dev/null ||
    skip "this user cannot make network, PID and mount namespaces (unshare ${ns[*]})"
  new_workdir
  W=$WORK
  inner=
  outside_cleanup() {
    set +e
    [ -z "$inner" ] || { kill -KILL "$inner" 2>/dev/null; wait "$inner" 2>/dev/null; }
    rm -rf "$W"
  }
  trap outside_cleanup EXIT
  # Killed outright, this script runs no trap: unshare then dies of its
  # parent's death (setpriv --pdeathsig), the namespace's first process of
  # unshare's (--kill-child), and with it every process of the namespace.
  # A watcher reads a pipe that this script and its processes hold open,
  # and removes the work directory when the last of them has ended.
  exec 9> >(exec >/dev/null 2>&1; cat; rm -rf "$W")
  setpriv --pdeathsig KILL unshare "${ns[@]}" bash "$0" --inside "$W" &
  inner=$!
  status=0
  wait "$inner" || status=$?
  inner=
  exit "$status"
fi

# ---- Inside: the first process of the PID namespace ----------------------------
W=$2
T=$KILN_TRIPLE
started=$SECONDS
cc=$(command -v "$E2E_CC")
worker_pid=

ip link set lo up
links=$(ip -o link show | awk -F': ' '{ print $2 }' | sed 's/@.*//' | paste -sd' ')
expect_eq "network interfaces of the test's namespace" lo "$links"

c1=$W/one
c2=$W/two
tree1=$c1/opt/kiln
tree2=$c2/srv/tools/kiln-0
ws1=$c1/home/alice/project
ws2=$c2/work/checkout/project

stop_all() {
  if [ -n "$worker_pid" ]; then
    kill -TERM "$worker_pid" 2>/dev/null || true
    wait "$worker_pid" 2>/dev/null || true
  fi
  bazel_stop "$c1" "$ws1"
  bazel_stop "$c2" "$ws2"
  return 0
}
trap 'set +e; stop_all' EXIT

# ---- The worker -------------------------------------------------------------------
S=$W/worker
mkdir -p "$S/classes/main/tools"
t0=$SECONDS
mapfile -t sources < <(find "$worker_src" -name '*.java')
javac -nowarn -d "$S/classes" -cp "$server_jar" "${sources[@]}" >"$W/javac.out" 2>&1 ||
  { cat "$W/javac.out"; fail "the remote worker does not compile"; }
cp "$linux_sandbox" "$S/classes/main/tools/linux-sandbox"
echo "worker compiled: ${#sources[@]} sources, $((SECONDS - t0)) s"

# The worker on its machine. No other process listens in this network
# namespace yet (the Bazel servers come later); the port is picked at
# random all the same.
port=$((20000 + RANDOM % 40000))
t0=$SECONDS
unshare --mount --propagation private bash "$here/remote_worker.sh" "$S" "$port" \
  --sandboxing --sandboxing_block_network --sandboxing_tmpfs_dir=/tmp --jobs=4 \
  >"$W/worker.log" 2>&1 &
worker_pid=$!
for i in $(seq 600); do
  process_running "$worker_pid" || { tail -30 "$W/worker.log"; fail "the remote worker ended before it listened"; }
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  [ "$i" != 600 ] || { tail -30 "$W/worker.log"; fail "the remote worker does not listen after 60 s"; }
  sleep 0.1
done
echo "worker (PID $worker_pid) listening on port $port, $((SECONDS - t0)) s"

# The worker's machine as its process sees it.
wroot=/proc/$worker_pid/root
# Every name in /usr/bin that is the host's ar, nm or ranlib (the same
# file, by device and inode: nothing is run or read), and every other ar,
# nm and ranlib there, is the worker's cover program on its machine.
cover=$(stat -L -c '%d:%i' "$wroot/srv/worker/no-such-tool")
host_tools=" $(stat -L -c '%d:%i' /usr/bin/ar /usr/bin/nm /usr/bin/ranlib | paste -sd' ') "
n=0 host_names=
for name in /usr/bin/*; do
  id=$(stat -L -c '%d:%i' "$name" 2>/dev/null) || continue
  case ${name##*/} in
    ar | nm | ranlib | *-ar | *-nm | *-ranlib | *-ar-[0-9]* | *-nm-[0-9]* | *-ranlib-[0-9]*) ;;
    *) [[ $host_tools == *" $id "* ]] || continue ;;
  esac
  [[ $host_tools != *" $id "* ]] || host_names+=" ${name##*/}"
  expect_eq "worker: $name covered" "$cover" "$(stat -L -c '%d:%i' "$wroot$name")"
  n=$((n + 1))
done
[ -z "$(ls -A "$wroot/usr/lib/bfd-plugins")" ] || fail "worker: /usr/lib/bfd-plugins is not empty"
[ ! -e "$wroot$W" ] || fail "worker: the client's directory $W is there"
env_of_worker=$(tr '\0' '\n' <"/proc/$worker_pid/environ" | grep -E '^(HOME|PATH)=' | sort | paste -sd' ')
expect_eq "worker: HOME and PATH" "HOME=/home/worker PATH=/usr/bin:/bin" "$env_of_worker"
echo "worker machine: $n names of ar, nm and ranlib in /usr/bin covered (the host's:$host_names), /usr/lib/bfd-plugins empty, $env_of_worker"

# ---- The clients ---------------------------------------------------------------------
rc="build --remote_executor=grpc://127.0.0.1:$port
build --spawn_strategy=remote
build --noremote_local_fallback
build --incompatible_strict_action_env"
for m in 1 2; do
  if [ $m = 1 ]; then tree=$tree1 ws=$ws1; else tree=$tree2 ws=$ws2; fi
  e2e_tree "$KILN_INSTALL_TREE/prefix" "$tree" real || fail "cannot make tree $m"
  mkdir -p "$ws"
  bazel_workspace "$ws" "$tree" "$cc" "$rc"
  # An action that reports the machine it runs on: the identity of its
  # /usr/bin/ar and of the worker's cover program (stat only: nothing
  # runs), the automatic plug-in directory, its network namespace, and
  # whether it can write outside its own directory.
  mkdir -p "$ws/probe"
  cat >"$ws/probe/BUILD" <<'EOF'
genrule(
    name = "machine",
    outs = ["machine.txt"],
    cmd = """{
  echo "ar $$(stat -L -c %d:%i /usr/bin/ar)"
  echo "cover $$(stat -L -c %d:%i /srv/worker/no-such-tool)"
  echo "plugins $$(ls -A /usr/lib/bfd-plugins | wc -l)"
  echo "net $$(readlink /proc/self/ns/net)"
  if touch /srv/worker/probe 2>/dev/null; then echo "outside writable"; else echo "outside read-only"; fi
} >$@""",
)
EOF
done
nm_plain=$tree1/$KILN_TOOL_DIR/nm
mkdir -p "$c1/home" "$c2/home" "$c2/bin"
on1() { HOME=$c1/home bazel_in "$c1" "$ws1" "$@"; }
on2() { HOME=$c2/home PATH=$c2/bin:/usr/bin:/bin bazel_in "$c2" "$ws2" "$@"; }

# table <step>: the spawns of the step's execution log per kind, where
# they ran and the cache hits.
table() {
  paste <(bazel_kinds "$W/$1.json") <(jq -r .runner "$W/$1.json") |
    awk -F'\t' '{ split($1, kh, " "); k = kh[1]; n[k]++; r[k "\t" $2]++; if (kh[2] == "true") h[k]++ }
      END { for (k in n) { where = ""
                           for (x in r) { split(x, p, "\t"); if (p[1] == k) where = where (where ? ", " : "") p[2] " " r[x] }
                           printf "  %-16s %2d spawns (%s), %d cache hits\n", k, n[k], where, h[k] } }' | sort
}
# expect_kind <step> <kind> <spawns> <runner> <hits>: <spawns> spawns of
# <kind>, all run by <runner>, <hits> of them cache hits.
expect_kind() {
  local kinds
  kinds=$(paste <(bazel_kinds "$W/$1.json") <(jq -r .runner "$W/$1.json") | awk -F'\t' -v k="$2" '$1 ~ ("^" k " ")')
  expect_eq "$1: $2 spawns" "$3" "$(grep -c . <<<"$kinds" || true)"
  expect_eq "$1: $2 spawns not run by $4" "" "$(awk -F'\t' -v r="$4" '$2 != r' <<<"$kinds")"
  expect_eq "$1: $2 cache hits" "$5" "$(grep -c ' true'$'\t' <<<"$kinds" || true)"
}
# expect_only_kinds <step> <kind...>: no spawn of any other kind.
expect_only_kinds() {
  local step=$1 others
  shift
  others=$(bazel_kinds "$W/$step.json" | awk '{ print $1 }' | sort -u | grep -vxF -f <(printf '%s\n' "$@") || true)
  [ -z "$others" ] || fail "$step: unexpected spawns: $others"
}

# ---- 1. Client 1: clean build and test, every spawn remote ------------------------
t0=$SECONDS
on1 test --execution_log_json_file="$W/client1.json" //... >"$W/client1.out" 2>&1 ||
  { tail -60 "$W/client1.out"; tail -30 "$W/worker.log"; fail "client 1: remote build and test failed"; }
echo "client 1: clean build and test, $((SECONDS - t0)) s (Bazel's start included): $(grep -E '^INFO: [0-9]+ processes' "$W/client1.out" | sed 's/^INFO: //')"
table client1
expect_contains "client 1: bazel test" "//app:shapes_test" "$(grep PASSED "$W/client1.out")"
expect_only_kinds client1 CppCompile CppLink/archive CppLink/link TestRunner Genrule
expect_kind client1 CppCompile 6 remote 0
expect_kind client1 CppLink/archive 2 remote 0
expect_kind client1 CppLink/link 2 remote 0
# The test, and the spawn that writes its test.xml.
expect_kind client1 TestRunner 2 remote 0
expect_kind client1 Genrule 1 remote 0
bin1=$(on1 info bazel-bin 2>/dev/null)
expect_eq "client 1: program output" $'area 12 cm\nperimeter 14 cm' "$("$bin1/app/shapes_demo")"
for a in $BAZEL_ARCHIVES; do
  e2e_check_index "$bin1/$a" "$nm_plain" || fail "client 1: $a has a wrong index"
  for member in $(ar t "$bin1/$a"); do
    ar p "$bin1/$a" "$member" >"$W/member.o"
    e2e_is_bitcode "$W/member.o" || fail "client 1: $a: $member is not bitcode"
  done
  cp "$bin1/$a" "$W/first-${a##*/}"
  echo "  $a: $(e2e_armap "$bin1/$a" "$nm_plain" | wc -l) indexed symbols, members bitcode"
done
probe=$(cat "$bin1/probe/machine.txt" 2>/dev/null) || probe=
expect_contains "probe: /usr/bin/ar of the action" "ar $cover" "$probe"
expect_contains "probe: the cover program" "cover $cover" "$probe"
expect_contains "probe: /usr/lib/bfd-plugins" "plugins 0" "$probe"
expect_contains "probe: writing outside its directory" "outside read-only" "$probe"
net=$(sed -n 's/^net //p' <<<"$probe")
[ -n "$net" ] && [ "$net" != "$(readlink "/proc/$worker_pid/ns/net")" ] && [ "$net" != "$(readlink /proc/self/ns/net)" ] ||
  fail "probe: the action's network namespace [$net] is not one of its own"
echo "  probe action: ran on the worker machine (its /usr/bin/ar the cover, no bfd-plugins), read-only outside its directory, network namespace of its own"
# What the tree sends with each archive action.
spawn=$(bazel_archive_spawns "$W/client1.json" | jq -s -c 'first')
tree_inputs=$(jq -r '.inputs[] | select(.path | startswith("external/kiln/")) | [.path, .digest.sizeBytes] | @tsv' <<<"$spawn")
echo "  archive action inputs from the tree: $(wc -l <<<"$tree_inputs") files, $(awk -F'\t' '{ s += $2 } END { print s }' <<<"$tree_inputs") bytes:" \
  "$(awk -F'\t' '{ sub("external/kiln/", "", $1); printf "%s%s (%d)", sep, $1, $2; sep = ", " }' <<<"$tree_inputs")"

# ---- 2. Client 2: everything from the worker's cache ------------------------------
t0=$SECONDS
on2 test --execution_log_json_file="$W/client2.json" //... >"$W/client2.out" 2>&1 ||
  { tail -60 "$W/client2.out"; fail "client 2: build and test failed"; }
echo "client 2: clean build and test, $((SECONDS - t0)) s: $(grep -E '^INFO: [0-9]+ processes' "$W/client2.out" | sed 's/^INFO: //')"
table client2
expect_only_kinds client2 CppCompile CppLink/archive CppLink/link TestRunner Genrule
expect_kind client2 CppCompile 6 "remote cache hit" 6
expect_kind client2 CppLink/archive 2 "remote cache hit" 2
expect_kind client2 CppLink/link 2 "remote cache hit" 2
expect_kind client2 TestRunner 2 "remote cache hit" 2
expect_kind client2 Genrule 1 "remote cache hit" 1
bin2=$(on2 info bazel-bin 2>/dev/null)
for a in $BAZEL_ARCHIVES; do
  cmp -s "$W/first-${a##*/}" "$bin2/$a" || fail "client 2: $a differs from client 1's"
done
expect_eq "client 2: program output" $'area 12 cm\nperimeter 14 cm' "$("$bin2/app/shapes_demo")"

# ---- 3. ar_files without the plug-in ------------------------------------------------
# A copy of client 1's tree whose ar_files leave out the plug-in's
# directory: kiln-ar arrives on the worker without it.
noplugin=$c1/opt/kiln-noplugin
cp -a "$tree1" "$noplugin"
sed -i 's|\[_LIB_DIR + "/\*", _PLUGIN_DIR + "/\*", _TOOL_DIR + "/\*"\]|[_LIB_DIR + "/*", _TOOL_DIR + "/*"]|' "$noplugin/BUILD.bazel"
! grep -q '_PLUGIN_DIR + "/\*"' "$noplugin/BUILD.bazel" || fail "the plug-in is still in the copy's ar_files"
if on1 build --override_repository=kiln="$noplugin" --execution_log_json_file="$W/noplugin.json" //app:shapes_demo >"$W/noplugin.out" 2>&1; then
  fail "the build whose ar_files lack the plug-in passed"
fi
expect_contains "ar_files without the plug-in" "kiln-ar: Cannot find plugin 'libkeel_plugin.so'" "$(cat "$W/noplugin.out")"
local_runs=$(jq -r 'select(.runner != "remote" and .runner != "remote cache hit") | .mnemonic + " " + .runner' "$W/noplugin.json")
[ -z "$local_runs" ] || fail "ar_files without the plug-in: spawns ran elsewhere than on the worker: $local_runs"
failed=$(bazel_archive_spawns "$W/noplugin.json" | jq -r 'select(.runner == "remote" and (.exitCode // 0) != 0) | .listedOutputs[0]')
[ -n "$failed" ] || fail "ar_files without the plug-in: no archive action failed on the worker"
echo "ar_files without the plug-in: failed remotely, not run locally: $(grep -m1 -o "kiln-ar: Cannot find plugin '[^']*'" "$W/noplugin.out") ($(wc -l <<<"$failed") archive actions)"

# ---- 4. The tree's plain ar as the archiver -------------------------------------------
plain=$c1/opt/kiln-plain
cp -a "$tree1" "$plain"
rm "$plain/bin/kiln-ar"
cp "$tree1/$KILN_TOOL_DIR/ar" "$plain/bin/kiln-ar"
if on1 build --override_repository=kiln="$plain" --execution_log_json_file="$W/plain.json" //app:shapes_demo >"$W/plain.out" 2>&1; then
  fail "the build with the plain ar as archiver linked"
fi
expect_contains "plain ar as archiver" "$E2E_NO_INDEX_MESSAGE" "$(cat "$W/plain.out")"
local_runs=$(jq -r 'select(.runner != "remote" and .runner != "remote cache hit") | .mnemonic + " " + .runner' "$W/plain.json")
[ -z "$local_runs" ] || fail "plain ar as archiver: spawns ran elsewhere than on the worker: $local_runs"
expect_eq "plain ar as archiver: archives made remotely" 2 \
  "$(bazel_archive_spawns "$W/plain.json" | jq -r 'select(.runner == "remote" and (.exitCode // 0) == 0)' | jq -s length)"
expect_eq "plain ar as archiver: link failed remotely" 1 \
  "$(jq -r 'select(.mnemonic == "CppLink" and .runner == "remote" and (.exitCode // 0) != 0 and all(.listedOutputs[]; endswith(".a") | not))' "$W/plain.json" | jq -s length)"
for a in $BAZEL_ARCHIVES; do
  [ -z "$(e2e_armap "$bin1/$a" "$nm_plain")" ] || fail "plain ar as archiver: $a has an index"
done
echo "plain ar as archiver: archives without index, link failed remotely: $(grep -m1 -F "$E2E_NO_INDEX_MESSAGE" "$W/plain.out" | sed 's/^.*: //')"

process_running "$worker_pid" || fail "the worker has ended"
echo "worker: $(find "$S/cas" -type f | wc -l) blobs in its cache"
echo "PASS ($((SECONDS - started)) s)"
