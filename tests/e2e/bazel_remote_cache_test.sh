# A remote cache shared by two machines, simulated: nginx with WebDAV on
# 127.0.0.1 (a free port) as Bazel's HTTP cache, and two machines, each
# with its own copy of the Kiln tree and its own workspace at different
# absolute paths, its own output base, HOME and PATH. Both build with
# --incompatible_strict_action_env, and both run the compiler by the same
# path, a script around clang that stands for the machine's clang. Checks:
#   1. machine 1 builds everything and fills the cache;
#   2. machine 2 gets every compile, archive and link from the cache; its
#      archives are byte-identical to machine 1's and carry their index;
#      the decoy T-ar first on its PATH never runs;
#   3. machine 2's plug-in differs by one byte: exactly its archive actions
#      miss and run again;
#   4. machine 2's compiler differs (the script passes -Qn, which leaves
#      out the compiler's name in each object, as another release of the
#      compiler names itself otherwise), after bazel clean: no action is
#      served from the cache, and its archives differ from machine 1's;
#   5. the compiler back as it was, without clean: Bazel sees the change,
#      and every action is a cache hit again, archives equal to machine 1's.
# Prints the hits per mnemonic (CppLink split into archives and links), the
# times and the archives' digests. nginx and both Bazel servers are stopped
# by their PID or output base at the end, also on failure or when the script
# is killed (a watcher process); everything lives in the work directory.
# Usage: bazel_remote_cache_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
source "$here/bazel_common.sh"
new_workdir
nginx=/usr/sbin/nginx
bazel_need_tools "$nginx"

T=$KILN_TRIPLE
W=$WORK
started=$SECONDS
cc=$(command -v "$E2E_CC")

# ---- The two machines ----------------------------------------------------------
# mN: the machine's Bazel directories; treeN, wsN its Kiln tree and its
# workspace, at paths of different lengths and depths.
m1=$W/one
m2=$W/two
tree1=$W/one/opt/kiln
tree2=$W/two/srv/tools/kiln-0
ws1=$W/one/home/alice/project
ws2=$W/two/work/checkout/project
nginx_pid=
watchdog_pid=

# nginx goes first: it holds the test's standard output and error, which
# ctest reads to their end.
stop_servers() {
  if [ -n "$nginx_pid" ]; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    # The watcher cannot wait for it: it is not the watcher's child.
    local i
    for i in $(seq 50); do process_running "$nginx_pid" || break; sleep 0.1; done
  fi
  bazel_stop "$m1" "$ws1"
  bazel_stop "$m2" "$ws2"
  return 0
}
# Every step runs, whatever an earlier one gave.
cleanup() {
  set +e
  [ -z "$watchdog_pid" ] || kill "$watchdog_pid" 2>/dev/null
  stop_servers
  rm -rf "$W"
}
trap cleanup EXIT
# start_watchdog: should this script be killed outright (no trap runs), a
# watcher stops nginx and the Bazel servers and removes the work directory.
start_watchdog() {
  local me=$$
  (
    trap - EXIT
    set +e
    while process_running "$me"; do sleep 1; done
    stop_servers
    rm -rf "$W"
  ) >/dev/null 2>&1 &
  watchdog_pid=$!
}

# ---- The cache: nginx with WebDAV -----------------------------------------------
# Bazel's HTTP cache protocol is GET and PUT of /ac/<digest> and
# /cas/<digest> below the cache's URL; nginx's built-in WebDAV module takes
# the PUTs. Every file nginx writes lies in $N. It runs in the foreground
# as a child of this script, so that $! is its master process.
N=$W/nginx
mkdir -p "$N/store" "$N/tmp"
start_nginx() { # port
  cat >"$N/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $N/nginx.pid;
error_log $N/error.log;
user $(id -un) $(id -gn);
events { worker_connections 64; }
http {
  access_log $N/access.log;
  client_body_temp_path $N/tmp/body;
  proxy_temp_path $N/tmp/proxy;
  fastcgi_temp_path $N/tmp/fastcgi;
  uwsgi_temp_path $N/tmp/uwsgi;
  scgi_temp_path $N/tmp/scgi;
  server {
    listen 127.0.0.1:$1;
    location /cache/ {
      root $N/store;
      dav_methods PUT;
      create_full_put_path on;
      dav_access user:rw;
      client_max_body_size 0;
    }
  }
}
EOF
  "$nginx" -p "$N" -c "$N/nginx.conf" -e "$N/error.log" 2>>"$N/start.log" &
  nginx_pid=$!
  local i
  for i in $(seq 50); do
    process_running "$nginx_pid" || { wait "$nginx_pid" 2>/dev/null; nginx_pid=; return 1; }
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# A port nothing listens on; nginx stops at once when another process takes
# it first, and the next one is tried.
port=
for attempt in $(seq 10); do
  candidate=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && continue
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { cat "$N/start.log" "$N/error.log" 2>/dev/null; fail "nginx does not start"; }
url=http://127.0.0.1:$port/cache
start_watchdog
echo "cache: nginx (PID $nginx_pid) at $url"

# ---- Compiler, trees, workspaces ------------------------------------------------
# The compiler both machines run, by one path: a script around clang.
# compiler_script <extra-flags>: replaces it (a new name, as a package
# upgrade does) by one that adds <extra-flags>.
compiler=$W/cc/clang
compiler_script() {
  mkdir -p "$W/cc"
  rm -f "$compiler"
  printf '#!/bin/sh\nexec %s %s"$@"\n' "$cc" "$1" >"$compiler"
  chmod +x "$compiler"
}
compiler_script ""

rc="build --remote_cache=$url
build --incompatible_strict_action_env"
for m in 1 2; do
  if [ $m = 1 ]; then tree=$tree1 ws=$ws1; else tree=$tree2 ws=$ws2; fi
  e2e_tree "$KILN_INSTALL_TREE/prefix" "$tree" real || fail "cannot make tree $m"
  mkdir -p "$ws"
  bazel_workspace "$ws" "$tree" "$compiler" "$rc"
done
nm_plain=$tree1/$KILN_TOOL_DIR/nm

# Machine 2's PATH begins with a decoy T-ar, which must never run: the
# actions' PATH is the fixed one of --incompatible_strict_action_env, and
# kiln-ar runs the tree's own ar.
mkdir -p "$m2/bin" "$m1/home" "$m2/home"
printf '#!/bin/sh\necho "$0 $*" >>"%s"\nexit 1\n' "$W/decoy.log" >"$m2/bin/$T-ar"
chmod +x "$m2/bin/$T-ar"
on1() { HOME=$m1/home bazel_in "$m1" "$ws1" "$@"; }
on2() { HOME=$m2/home PATH=$m2/bin:/usr/local/bin:/usr/bin:/bin bazel_in "$m2" "$ws2" "$@"; }

# build <machine> <step>: bazel build //... with its execution log in
# $W/<step>.json; prints the hits per kind and the time.
build() {
  local m=$1 step=$2 t0=$SECONDS
  "on$m" build --execution_log_json_file="$W/$step.json" //... >"$W/$step.out" 2>&1 ||
    { tail -40 "$W/$step.out"; fail "$step: the build on machine $m failed"; }
  echo "$step (machine $m, $((SECONDS - t0)) s): $(bazel_kinds "$W/$step.json" | sort | uniq -c |
    awk '{ n[$2] += $1; if ($3 == "true") h[$2] += $1 }
         END { for (k in n) printf "%s %d/%d hits\n", k, h[k], n[k] }' | sort | paste -sd, | sed 's/,/, /g')"
  grep -q 'WARNING: .*[Rr]emote' "$W/$step.out" &&
    { grep 'WARNING: .*[Rr]emote' "$W/$step.out" | head -3; fail "$step: Bazel warns about the remote cache"; }
  return 0
}
# expect_kinds <step> <kind> <spawns> <hits>
expect_kinds() {
  local all hits
  all=$(bazel_kinds "$W/$1.json" | awk -v k="$2" '$1 == k' | wc -l)
  hits=$(bazel_kinds "$W/$1.json" | awk -v k="$2" '$1 == k && $2 == "true"' | wc -l)
  expect_eq "$1: $2 spawns" "$3" "$all"
  expect_eq "$1: $2 remote cache hits" "$4" "$hits"
}
# expect_only_kinds <step> <kind...>: no spawn of any other kind.
expect_only_kinds() {
  local step=$1 others
  shift
  others=$(bazel_kinds "$W/$step.json" | awk '{ print $1 }' | sort -u | grep -vxF -f <(printf '%s\n' "$@") || true)
  [ -z "$others" ] || fail "$step: unexpected spawns: $others"
}
# check_archives <machine> <step> same|differ: each archive indexed, its
# members bitcode, and byte-identical to (or different from) machine 1's;
# the program prints its lines.
check_archives() {
  local m=$1 step=$2 want=$3 bin a member
  bin=$("on$m" info bazel-bin 2>/dev/null)
  for a in $BAZEL_ARCHIVES; do
    e2e_check_index "$bin/$a" "$nm_plain" || fail "$step: $a has a wrong index"
    for member in $(ar t "$bin/$a"); do
      ar p "$bin/$a" "$member" >"$W/member.o"
      e2e_is_bitcode "$W/member.o" || fail "$step: $a: $member is not bitcode"
    done
    if [ "$m" = 1 ]; then
      cp "$bin/$a" "$W/first-${a##*/}"
    elif [ "$want" = same ]; then
      cmp -s "$W/first-${a##*/}" "$bin/$a" || fail "$step: $a differs from machine 1's"
    else
      ! cmp -s "$W/first-${a##*/}" "$bin/$a" || fail "$step: $a is machine 1's, made by another compiler"
    fi
    echo "  $a: sha256 $(sha256sum <"$bin/$a" | cut -c1-64)"
  done
  expect_eq "$step: program output" $'area 12 cm\nperimeter 14 cm' "$("$bin/app/shapes_demo")"
}

# ---- 1. Machine 1 fills the cache ------------------------------------------------
build 1 fill
expect_only_kinds fill CppCompile CppLink/archive CppLink/link
expect_kinds fill CppCompile 6 0
expect_kinds fill CppLink/archive 2 0
expect_kinds fill CppLink/link 2 0
check_archives 1 fill same
stored=$(find "$N/store/cache/ac" -type f 2>/dev/null | wc -l)
[ "$stored" -ge 10 ] || fail "the cache holds $stored action results after machine 1's build"

# ---- 2. Machine 2 takes everything from it ---------------------------------------
build 2 share
expect_only_kinds share CppCompile CppLink/archive CppLink/link
expect_kinds share CppCompile 6 6
expect_kinds share CppLink/archive 2 2
expect_kinds share CppLink/link 2 2
check_archives 2 share same
[ ! -e "$W/decoy.log" ] || fail "the decoy $T-ar on machine 2's PATH ran: $(cat "$W/decoy.log")"

# ---- 3. Another plug-in on machine 2 ---------------------------------------------
# A copy of the real plug-in with one byte more, which loads and works the
# same: the archive actions' key changes, nothing else's.
plugin2=$tree2/$KILN_PLUGIN_DIR/libkeel_plugin.so
rm -f "$plugin2"
cp "$E2E_PLUGIN" "$plugin2"
printf '\0' >>"$plugin2"
build 2 plugin
expect_only_kinds plugin CppLink/archive CppLink/link
expect_kinds plugin CppLink/archive 2 0
# The links' inputs are unchanged (the archives are the same bytes): when
# Bazel looks them up again they are hits.
[ -z "$(bazel_kinds "$W/plugin.json" | awk '$1 == "CppLink/link" && $2 != "true"')" ] ||
  fail "plugin: a link ran again though its inputs are the same"
check_archives 2 plugin same

# ---- 4. Another compiler on machine 2 ---------------------------------------------
compiler_script "-Qn "
"on2" clean >/dev/null 2>&1 || fail "bazel clean on machine 2"
build 2 compiler
expect_only_kinds compiler CppCompile CppLink/archive CppLink/link
expect_kinds compiler CppCompile 6 0
expect_kinds compiler CppLink/archive 2 0
expect_kinds compiler CppLink/link 2 0
check_archives 2 compiler differ

# ---- 5. The compiler as before, no clean -------------------------------------------
compiler_script ""
build 2 back
expect_only_kinds back CppCompile CppLink/archive CppLink/link
expect_kinds back CppCompile 6 6
expect_kinds back CppLink/archive 2 2
expect_kinds back CppLink/link 2 2
check_archives 2 back same

echo "cache: $(find "$N/store/cache/ac" -type f | wc -l) action results, $(find "$N/store/cache/cas" -type f | wc -l) blobs"
echo "PASS ($((SECONDS - started)) s)"
